/*
 * Parses word lists, one word or pair to a line with '#' comments, and answers membership
 * questions about them. Both the built-in function words and a list read by readWordList go
 * through the same line splitter and through lowerWordOfUtf8, which turns UTF-8 into lower-case
 * CP866, so lookups must be given words in that form. Function words are kept whole, sorted once
 * on first use and then indexed by a hash table. A WordList keeps stems instead, so its queries
 * take stems, and it stays sorted as words are added.
 */
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "editor.h"

namespace qlt {

// The built-in list, compiled in from function_words.txt (UTF-8, as there).
extern const char* const kFunctionWordsText;

namespace {

// The carriage return counts as blank so that a line ending in CRLF does not leave it stuck to its
// last word.
bool isBlankByte(char c) {
  return c == ' ' || c == '\t' || c == '\r';
}

// The words of one line of a list's text, up to a '#'.
std::vector<std::string_view> wordsOfLine(std::string_view line) {
  const size_t hash = line.find('#');
  if (hash != std::string_view::npos) line = line.substr(0, hash);
  std::vector<std::string_view> words;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && isBlankByte(line[i])) ++i;
    size_t j = i;
    while (j < line.size() && !isBlankByte(line[j])) ++j;
    if (j > i) words.push_back(line.substr(i, j - i));
    i = j;
  }
  return words;
}

// Numbers lines from 1 and stops early once `visit` returns false. A newline at the very end of
// the text does not produce an extra empty line.
template <typename Visit>
void forEachLine(std::string_view text, Visit visit) {
  int number = 0;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    if (!visit(++number, line)) return;
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
}

const std::vector<std::string>& functionWords() {
  static const std::vector<std::string> words = [] {
    std::vector<std::string> list;
    forEachLine(kFunctionWordsText, [&](int, std::string_view line) {
      for (std::string_view w : wordsOfLine(line))
        if (std::optional<LowerWord> lower = lowerWordOfUtf8(w)) list.emplace_back(lower->view());
      return true;
    });
    // Sorting comes first because std::unique drops only adjacent duplicates, and
    // isFunctionWordBySearch needs the order.
    std::sort(list.begin(), list.end());
    list.erase(std::unique(list.begin(), list.end()), list.end());
    return list;
  }();
  return words;
}

// The list again as an open-addressing table of indices into it: the scorer
// asks of every word of the text, and a search of the sorted list compares
// nine or ten strings a word.
class FunctionWordTable {
 public:
  explicit FunctionWordTable(const std::vector<std::string>& words) : words_(words) {
    // The size is a power of two, so `& mask_` can stand for a modulo, and at least four times the
    // word count: 100 words give 512 slots. The empty slots this leaves are what ends the probing
    // in has() for an absent word.
    size_t size = 16;
    while (size < 4 * words.size()) size *= 2;
    slots_.assign(size, kEmpty);
    mask_ = size - 1;
    for (size_t i = 0; i < words.size(); ++i) {
      size_t s = hashOf(words[i]) & mask_;
      while (slots_[s] != kEmpty) s = (s + 1) & mask_;
      slots_[s] = static_cast<int32_t>(i);
    }
  }
  bool has(std::string_view word) const {
    for (size_t s = hashOf(word) & mask_; slots_[s] != kEmpty; s = (s + 1) & mask_)
      if (words_[static_cast<size_t>(slots_[s])] == word) return true;
    return false;
  }

 private:
  static constexpr int32_t kEmpty = -1;
  static size_t hashOf(std::string_view word) {
    uint32_t hash = 2166136261u;
    // The cast keeps CP866 letters, whose bytes are above 127, from being sign-extended where char
    // is signed.
    for (char c : word) hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
    return hash ^ hash >> 15;
  }
  // Held by reference, and the slots are indices into it: the vector must outlive the table and
  // not change.
  const std::vector<std::string>& words_;
  std::vector<int32_t> slots_;
  size_t mask_ = 0;
};

}  // namespace

std::optional<LowerWord> lowerWordOfUtf8(std::string_view utf8Word) {
  LowerWord out;
  const auto* bytes = reinterpret_cast<const unsigned char*>(utf8Word.data());
  for (size_t i = 0; i < utf8Word.size();) {
    const Utf8Char c = decodeUtf8(bytes + i, utf8Word.size() - i);
    if (c.length == 0) return std::nullopt;
    char32_t code = c.code;
    // ё and Ё lie outside the а-я and А-Я ranges, so they have to become е before the range checks
    // below.
    if (code == U'ё' || code == U'Ё') code = U'е';
    if (code >= U'А' && code <= U'Я') code += U'а' - U'А';
    // A word longer than kMaxWordLetters is refused, not cut short; one of exactly that length
    // passes.
    if (code < U'а' || code > U'я' || out.length == kMaxWordLetters) return std::nullopt;
    out.text[out.length++] = static_cast<char>(cp866OfUnicode(code));
    i += static_cast<size_t>(c.length);
  }
  if (out.length == 0) return std::nullopt;
  out.text[out.length] = '\0';
  return out;
}

bool isFunctionWord(std::string_view lowerWord) {
  static const FunctionWordTable table(functionWords());
  return table.has(lowerWord);
}

bool isFunctionWordBySearch(std::string_view lowerWord) {
  const std::vector<std::string>& words = functionWords();
  return std::binary_search(words.begin(), words.end(), lowerWord,
                            [](std::string_view a, std::string_view b) { return a < b; });
}

bool WordList::addWord(Stemmer& stemmer, std::string_view utf8Word) {
  const std::optional<LowerWord> word = lowerWordOfUtf8(utf8Word);
  if (!word) return false;
  // Copied at once, because the view may point into the stemmer's own buffer, which the next
  // stem() call overwrites. In addPair the second call would otherwise change the first stem.
  std::string stem(stemmer.stem(word->view()));
  const auto at = std::lower_bound(words_.begin(), words_.end(), stem);
  // Inserting at the lower bound keeps the stems sorted and free of duplicates, as the binary
  // search in neverFlagged requires.
  if (at == words_.end() || *at != stem) words_.insert(at, std::move(stem));
  return true;
}

bool WordList::addPair(Stemmer& stemmer, std::string_view utf8First, std::string_view utf8Second) {
  const std::optional<LowerWord> first = lowerWordOfUtf8(utf8First);
  const std::optional<LowerWord> second = lowerWordOfUtf8(utf8Second);
  if (!first || !second) return false;
  std::string a(stemmer.stem(first->view()));
  std::string b(stemmer.stem(second->view()));
  pairs_.emplace_back(std::move(a), std::move(b));
  return true;
}

// One listed word is enough to exempt any pair it appears in, while a listed pair exempts only
// those two stems together, in either order.
bool WordList::neverFlagged(std::string_view stemA, std::string_view stemB) const {
  auto listed = [&](std::string_view stem) {
    return std::binary_search(words_.begin(), words_.end(), stem,
                              [](std::string_view a, std::string_view b) { return a < b; });
  };
  if (listed(stemA) || listed(stemB)) return true;
  for (const auto& [a, b] : pairs_)
    if ((a == stemA && b == stemB) || (a == stemB && b == stemA)) return true;
  return false;
}

// Stops at the first bad line and reports its number and reason; entries from the lines before it
// stay in `list`. Blank and comment-only lines add nothing and are not errors.
bool readWordList(std::string_view text, Stemmer& stemmer, WordList& list, WordListError* error) {
  bool ok = true;
  forEachLine(text, [&](int number, std::string_view line) {
    const std::vector<std::string_view> words = wordsOfLine(line);
    std::string reason;
    if (words.size() > 2) reason = "a line holds one word, or the two words of a pair";
    for (std::string_view w : words)
      if (reason.empty() && !lowerWordOfUtf8(w)) reason = "not a Russian word: " + std::string(w);
    if (reason.empty()) {
      if (words.size() == 1) list.addWord(stemmer, words[0]);
      if (words.size() == 2) list.addPair(stemmer, words[0], words[1]);
      return true;
    }
    if (error != nullptr) *error = {number, reason};
    ok = false;
    return false;
  });
  return ok;
}

}  // namespace qlt
