#include <libstemmer.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

#include "editor.h"

namespace qlt {

namespace {

// The shortest stem whose last letter may be one that alternates: below it,
// the letters before the last are too few to tell a root (тебе, тепер-ь).
constexpr size_t kAlternatingStem = 5;

}  // namespace

Stemmer::Stemmer() : stemmer_(sb_stemmer_new("russian", "UTF_8")) {
  // Only a failed allocation makes it fail: the algorithm and the encoding
  // are built into the library.
  if (stemmer_ == nullptr) throw std::bad_alloc();
}

Stemmer::~Stemmer() {
  sb_stemmer_delete(stemmer_);
}

std::string_view Stemmer::stem(std::string_view lowerWord) {
  size_t n = 0;
  for (size_t i = 0; i < lowerWord.size() && i < kMaxWordLetters; ++i)
    appendUtf8(utf8_, &n, unicodeOfCp866(static_cast<unsigned char>(lowerWord[i])));
  const sb_symbol* stemmed =
      sb_stemmer_stem(stemmer_, reinterpret_cast<const sb_symbol*>(utf8_), static_cast<int>(n));
  if (stemmed == nullptr) return lowerWord;  // out of memory: the word stands for its stem
  const auto* bytes = reinterpret_cast<const unsigned char*>(stemmed);
  const size_t length = static_cast<size_t>(sb_stemmer_length(stemmer_));
  size_t out = 0;
  for (size_t i = 0; i < length && out < kMaxWordLetters;) {
    const Utf8Char c = decodeUtf8(bytes + i, length - i);
    if (c.length == 0) break;
    const int byte = cp866OfUnicode(c.code);
    if (byte >= 0) stem_[out++] = static_cast<char>(byte);
    i += static_cast<size_t>(c.length);
  }
  stem_[out] = '\0';
  return {stem_, out};
}

Stem stemOf(Stemmer& stemmer, std::string_view lowerWord) {
  Stem out;
  const std::string_view s = stemmer.stem(lowerWord);
  out.length = static_cast<int32_t>(std::min(s.size(), sizeof out.text - 1));
  std::memcpy(out.text, s.data(), static_cast<size_t>(out.length));
  out.text[out.length] = '\0';
  return out;
}

namespace {

bool sameStart(std::string_view stemA, std::string_view stemB) {
  if (stemA.size() > stemB.size()) std::swap(stemA, stemB);
  if (stemA.empty()) return false;
  if (stemB.starts_with(stemA)) return true;
  // The stemmer leaves a letter that alternates between the forms of one
  // word at the end of a longer stem: a fleeting vowel (платок, платк-ом),
  // a consonant of the suffix (тревожим-ая, тревожн-о), ответ and отвеч-ал.
  return stemA.size() >= kAlternatingStem && stemB.starts_with(stemA.substr(0, stemA.size() - 1));
}

// The prefixes of Russian verbs and the words made from them. The stemmer
// keeps them, so that вышел and шел, уехал and поехал have stems of which
// neither begins the other.
constexpr const char* kVerbPrefixes[] = {
    cp866<"в">,   cp866<"во">,  cp866<"вз">,   cp866<"взо">,  cp866<"вс">,   cp866<"вы">,
    cp866<"до">,  cp866<"за">,  cp866<"из">,   cp866<"изо">,  cp866<"ис">,   cp866<"на">,
    cp866<"над">, cp866<"о">,   cp866<"об">,   cp866<"обо">,  cp866<"от">,   cp866<"ото">,
    cp866<"по">,  cp866<"под">, cp866<"подо">, cp866<"пере">, cp866<"пред">, cp866<"при">,
    cp866<"про">, cp866<"раз">, cp866<"рас">,  cp866<"с">,    cp866<"со">,   cp866<"у">,
};
// What is left of a stem without its prefix must still hold a root.
constexpr size_t kShortestRoot = 3;

// Calls `visit` with the stem and with each of its remainders after a
// prefix that leaves a root.
template <typename Visit>
bool anyRemainder(std::string_view stem, Visit visit) {
  if (visit(stem, false)) return true;
  for (const char* prefix : kVerbPrefixes) {
    const std::string_view p(prefix);
    if (stem.size() >= p.size() + kShortestRoot && stem.starts_with(p) &&
        visit(stem.substr(p.size()), true))
      return true;
  }
  return false;
}

}  // namespace

bool stemsRelated(std::string_view stemA, std::string_view stemB) {
  if (sameStart(stemA, stemB)) return true;
  // The same root under another prefix, or under one on one side only.
  return anyRemainder(stemA, [&](std::string_view a, bool aStripped) {
    return anyRemainder(stemB, [&](std::string_view b, bool bStripped) {
      return (aStripped || bStripped) && a.size() >= kShortestRoot && b.size() >= kShortestRoot &&
             sameStart(a, b);
    });
  });
}

}  // namespace qlt
