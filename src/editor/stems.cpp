#include <libstemmer.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

#include "editor.h"

namespace qlt {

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

// The shortest stem whose last letter may alternate: below it, the letters
// before the last are too few to tell a root (тебе, тепер-ь).
constexpr size_t kAlternatingStem = 5;
// From this length on, the letters before the last hold the root whatever
// the last one is (тревожн-о, тревожим-ая).
constexpr size_t kLongStem = 7;
// A shorter stem holds a short root, which begins many other words: it
// stands for a longer stem only when a suffix of a letter or two follows
// (люб-ил, любов-ь; not жен-а and женщин-а, мор-е and мороз-ный).
constexpr size_t kShortestStem = 3;
constexpr size_t kShortStemSuffix = 2;

// The letters that alternate at the end of a root between the forms of one
// word or of one root (ответ, отвеч-ал; вод-ить, вож-у; шумел-о, шумет-ь),
// each pair in either order.
constexpr const char* kAlternations[][2] = {
    {cp866<"т">, cp866<"ч">}, {cp866<"д">, cp866<"ж">}, {cp866<"з">, cp866<"ж">},
    {cp866<"г">, cp866<"ж">}, {cp866<"к">, cp866<"ч">}, {cp866<"с">, cp866<"ш">},
    {cp866<"х">, cp866<"ш">}, {cp866<"ц">, cp866<"ч">}, {cp866<"к">, cp866<"ц">},
    {cp866<"т">, cp866<"щ">}, {cp866<"д">, cp866<"т">}, {cp866<"л">, cp866<"т">},
};

bool isFleetingVowel(char c) {
  return c == cp866<"о">[0] || c == cp866<"е">[0];
}

// The last letter of the shorter stem against the letters of the longer at
// its place: an alternation of the list, or a fleeting vowel before it
// (платк-ом, платок).
bool alternates(std::string_view shorter, std::string_view longer) {
  const char last = shorter.back();
  const std::string_view rest = longer.substr(shorter.size() - 1);
  for (const auto& pair : kAlternations)
    for (int side = 0; side < 2; ++side)
      if (last == pair[side][0] && rest.starts_with(pair[1 - side])) return true;
  return rest.size() >= 2 && isFleetingVowel(rest[0]) && rest[1] == last;
}

bool sameStart(std::string_view stemA, std::string_view stemB) {
  if (stemA.size() > stemB.size()) std::swap(stemA, stemB);
  if (stemA.empty()) return false;
  if (stemA == stemB) return true;
  if (stemB.starts_with(stemA))
    return stemA.size() >= kAlternatingStem ||
           (stemA.size() >= kShortestStem && stemB.size() - stemA.size() <= kShortStemSuffix);
  // The stemmer leaves a letter that alternates between the forms of one
  // word at the end of a longer stem: a fleeting vowel, a consonant of the
  // root or the suffix.
  if (stemA.size() < kAlternatingStem || !stemB.starts_with(stemA.substr(0, stemA.size() - 1)))
    return false;
  return stemA.size() >= kLongStem || alternates(stemA, stemB);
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

// The endings of the verb's own forms: the past, the infinitive, the
// present and future but for the first person, the gerunds. A noun or an
// adverb made with a prefix is another word (вдруг and друг, наместо and
// место, очарование and разочарование); a verb under another prefix is the
// same action (вышел, шел).
constexpr const char* kVerbEndings[] = {
    cp866<"л">,    cp866<"ла">,    cp866<"ло">,    cp866<"ли">,   cp866<"лся">,   cp866<"лась">,
    cp866<"лось">, cp866<"лись">,  cp866<"ть">,    cp866<"ти">,   cp866<"чь">,    cp866<"ться">,
    cp866<"тись">, cp866<"ешь">,   cp866<"ишь">,   cp866<"ет">,   cp866<"ит">,    cp866<"ем">,
    cp866<"им">,   cp866<"ете">,   cp866<"ите">,   cp866<"ют">,   cp866<"ут">,    cp866<"ат">,
    cp866<"ят">,   cp866<"ешься">, cp866<"ишься">, cp866<"ется">, cp866<"ится">,  cp866<"ются">,
    cp866<"утся">, cp866<"ятся">,  cp866<"атся">,  cp866<"вши">,  cp866<"вшись">, cp866<"ясь">,
};

bool looksLikeAVerb(std::string_view word) {
  for (const char* ending : kVerbEndings)
    if (word.ends_with(ending)) return true;
  return false;
}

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

// Two alternations inside the root of common verbs, which the stemmer
// leaves in their stems: я of the perfective against им of the
// imperfective (поня-л, понима-л; заня-ть, занима-ть; приня-л, принима-л),
// and т of an infinitive in -йти against д of its present (пойт-и, пойд-ем;
// найт-и, найд-у). The letters before them hold the root.
constexpr size_t kShortestAlternatingRoot = 3;

bool verbRootAlternates(std::string_view stemA, std::string_view stemB) {
  for (int side = 0; side < 2; ++side, std::swap(stemA, stemB)) {
    if (stemA.ends_with(cp866<"я">)) {
      const std::string_view root = stemA.substr(0, stemA.size() - 1);
      if (root.size() >= kShortestAlternatingRoot && stemB.starts_with(root) &&
          stemB.substr(root.size()).starts_with(cp866<"им">))
        return true;
    }
    if (stemA.ends_with(cp866<"йт">) && stemB.ends_with(cp866<"йд">) &&
        stemA.size() == stemB.size() && stemA.size() > kShortestAlternatingRoot &&
        stemA.substr(0, stemA.size() - 1) == stemB.substr(0, stemB.size() - 1))
      return true;
  }
  return false;
}

}  // namespace

bool shareRoot(const StemmedWord& a, const StemmedWord& b) {
  if (sameStart(a.stem, b.stem)) return true;
  if (!looksLikeAVerb(a.word) || !looksLikeAVerb(b.word)) return false;
  if (verbRootAlternates(a.stem, b.stem)) return true;
  // The same root under another prefix, or under one on one side only.
  return anyRemainder(a.stem, [&](std::string_view ra, bool aStripped) {
    return anyRemainder(b.stem, [&](std::string_view rb, bool bStripped) {
      return (aStripped || bStripped) && ra.size() >= kShortestRoot && ra == rb;
    });
  });
}

}  // namespace qlt
