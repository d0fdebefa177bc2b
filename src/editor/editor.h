// The editor's mode: the rules that tell a repetition a writer would change
// from one an author made on purpose or one the language cannot avoid, the
// Russian stemmer behind them, the built-in function words and the user's
// word lists.
//
// Offers: PairText, the two words of a finding in the lines around them;
// the rules over it (isStutter, isDoubling, isParallel, inDifferentTurns,
// isFunctionWord, stemsRelated); the filters by name (Filter, FilterSet);
// the Stemmer; WordList with its text form; EditorRules, which applies the
// chosen filters in order.
// Needs from its caller: the lines in the CP866 bytes the rules read (a
// UTF-8 text's lines as the reader maps them), and for the word list its
// text, which the caller reads from and writes to a file.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "text.h"

struct sb_stemmer;

namespace qlt {

// --- The pair in its lines -----------------------------------------------------

// The lines around a finding, oldest first, as zero-terminated CP866 bytes,
// and where its two words stand in them. The lines reach from a line or two
// before the earlier word's to the line after the later word's, when the
// caller has them.
struct PairText {
  static constexpr int kMaxLines = 10;
  struct Word {
    int line = 0;       // index into lines
    int32_t start = 0;  // first letter
    int32_t end = 0;    // after the last letter
  };
  const char* lines[kMaxLines] = {};
  // The line opens a line of the file: it is no later piece of a long line,
  // so its first character is where a dialogue line shows its dash.
  bool opensLine[kMaxLines] = {};
  int lineCount = 0;
  Word earlier;
  Word later;
};

// A word of the pair in lower case (ё as е), at most kMaxWordLetters letters:
// a run of letters longer than a word of the tokenizer is cut as it cuts it.
struct LowerWord {
  char text[kMaxWordLetters + 1] = {};
  int32_t length = 0;
  std::string_view view() const { return {text, static_cast<size_t>(length)}; }
};
LowerWord lowerWordAt(const PairText& pair, const PairText::Word& word);

// --- The rules -------------------------------------------------------------------

// The same word twice with nothing but blanks (a line end among them)
// between: a slip of the pen, whatever the word («что что-то»). Kept before
// every filter looks at it.
bool isStutter(const PairText& pair);
// The same word twice with punctuation and blanks only between («нет, нет»,
// «далеко-далеко»): doubling for emphasis.
bool isDoubling(const PairText& pair);
// The same word in the same place of two parallel segments: each heads a
// segment (it stands after , ; : a dash … ! or ?, the earlier word also at
// the start of a sentence or a line), or it has the same word beside it in
// both places («не слишком длинный, не слишком короткий»). Not when both
// words stand in the narration around the speech of dialogue lines: «—
// сказал он … — сказал он» is the slip of a draft, not a device.
bool isParallel(const PairText& pair);
// Both words are speech, in two different turns of a dialogue. A turn
// begins at a line that opens with a dash or a quote, and at a dash after a
// sentence end inside a line; a dash after a comma, or after a sentence end
// but before a lower-case word, leads into the narration around the speech
// («— Да, — сказал он. — Нет.» is speech, narration, speech).
bool inDifferentTurns(const PairText& pair);

// On the built-in list of Russian function words (pronouns, prepositions,
// conjunctions, particles, the forms of быть): lower-case CP866, ё as е.
bool isFunctionWord(std::string_view lowerWord);

// --- Stems -------------------------------------------------------------------------

// The Snowball Russian stemmer. Not for two threads at once.
class Stemmer {
 public:
  Stemmer();
  ~Stemmer();
  Stemmer(const Stemmer&) = delete;
  Stemmer& operator=(const Stemmer&) = delete;

  // The stem of a lower-case CP866 word (ё as е), in CP866. The view lasts
  // until the next call.
  std::string_view stem(std::string_view lowerWord);

 private:
  sb_stemmer* stemmer_;
  char utf8_[4 * kMaxWordLetters + 1] = {};
  char stem_[4 * kMaxWordLetters + 1] = {};
};

// Two stems of one word or of one root: one begins with the other
// («коридор» and «коридор» of «коридоре»; «замеча» of «замечал» and
// «замечан» of «замечание»), or a stem of five letters or more begins the
// other but for its last letter, which alternates between forms («платок»
// and «платк» of «платком»; «ответ» and «отвеча»); or so once a verb's
// prefix is taken off one or both, leaving three letters or more («вышел»
// and «шел», «уеха» and «поеха»).
bool stemsRelated(std::string_view stemA, std::string_view stemB);

// A stem kept beside its word, for the filters that compare stems.
struct Stem {
  char text[4 * kMaxWordLetters + 1] = {};
  int32_t length = 0;
  std::string_view view() const { return {text, static_cast<size_t>(length)}; }
};
Stem stemOf(Stemmer& stemmer, std::string_view lowerWord);

// --- The user's word list -----------------------------------------------------------

// Words never to flag (a character's name, a term) and pairs never to flag.
// A listed word stands for every word of its stem («Анна» for «Анны»,
// «Анне»); a pair, for either order.
class WordList {
 public:
  // A word as the user wrote it, in UTF-8, in any case; false when it is no
  // Russian word (letters of the Russian alphabet only).
  bool addWord(Stemmer& stemmer, std::string_view utf8Word);
  bool addPair(Stemmer& stemmer, std::string_view utf8First, std::string_view utf8Second);

  // The stems of the two words of a pair.
  bool neverFlagged(std::string_view stemA, std::string_view stemB) const;
  bool empty() const { return words_.empty() && pairs_.empty(); }

 private:
  std::vector<std::string> words_;  // stems, sorted
  std::vector<std::pair<std::string, std::string>> pairs_;
};

// The lower-case CP866 form of a word given in UTF-8; nullopt when it holds
// anything but Russian letters or is longer than a word of the tokenizer.
std::optional<LowerWord> lowerWordOfUtf8(std::string_view utf8Word);

// The text form of a word list, as a user keeps it in a file: one entry a
// line, a word or two words (a pair) separated by blanks; '#' begins a
// comment, and empty lines are skipped. Adds every entry to `list`; false
// on the first line that is none, with its number and what is wrong.
struct WordListError {
  int line = 0;
  std::string reason;
};
bool readWordList(std::string_view text, Stemmer& stemmer, WordList& list, WordListError* error);

// --- The filters ------------------------------------------------------------------------

// Each filter drops a kind of finding; the user names them to turn one off.
enum class Filter : uint8_t {
  WordList,       // "word-list": the user's words and pairs
  FunctionWords,  // "function-words"
  Doubling,       // "doubling"
  Parallel,       // "parallel"
  Dialogue,       // "dialogue"
  SoundAlikes,    // "sound-alikes": different words that share no stem
};
constexpr int kFilterCount = 6;
constexpr std::array<Filter, kFilterCount> kAllFilters = {Filter::WordList, Filter::FunctionWords,
                                                          Filter::Doubling, Filter::Parallel,
                                                          Filter::Dialogue, Filter::SoundAlikes};

const char* filterName(Filter filter);
std::optional<Filter> filterNamed(std::string_view name);
// Every filter's name in order, joined by ", ", as messages list them.
std::string filterNames();

class FilterSet {
 public:
  static FilterSet all() { return FilterSet((1u << kFilterCount) - 1); }
  static FilterSet none() { return FilterSet(0); }
  bool has(Filter f) const { return (bits_ & bit(f)) != 0; }
  void add(Filter f) { bits_ |= bit(f); }
  void remove(Filter f) { bits_ &= ~bit(f); }
  bool operator==(const FilterSet&) const = default;

 private:
  explicit FilterSet(uint32_t bits) : bits_(bits) {}
  static uint32_t bit(Filter f) { return 1u << static_cast<unsigned>(f); }
  uint32_t bits_;
};

// "doubling,parallel" (or "none"): the filters named; nullopt, and the name
// that is no filter in *unknown, when one is not.
std::optional<FilterSet> filtersNamed(std::string_view names, std::string* unknown = nullptr);

// The chosen filters in their order, after the stutter rule: what drops a
// pair, or nothing when it is kept. The word list is the caller's and may
// grow between two pairs.
class EditorRules {
 public:
  EditorRules(FilterSet filters, const WordList& userList) : filters_(filters), list_(userList) {}
  std::optional<Filter> drops(const PairText& pair);
  // One filter alone, as drops applies it after the stutter rule.
  bool dropsBy(Filter filter, const PairText& pair);
  const FilterSet& filters() const { return filters_; }

 private:
  FilterSet filters_;
  const WordList& list_;
  Stemmer stemmer_;
};

}  // namespace qlt
