// Word similarity, its fast path and the stem rule on arbitrary words of
// lower-case letters:
//   byte 0  low four bits clear: a listed set phrase, chosen by byte 1
//   else, for each of the two words, its length 1..32 and a byte for each
//   letter.
#include <cstring>

#include "freq.h"
#include "harness.h"
#include "score.h"
#include "text.h"

namespace {

using namespace qlt;

// CP866 byte of the lower-case letter with alphabet position 0..31.
char letterAt(int index) {
  return static_cast<char>(index < 16 ? 0xA0 + index : 0xE0 + index - 16);
}

// The largest value one letter can add to the letter weight average: a
// first-position weight of a letter that begins both words (3986 for ъ, ы
// and ь), every complement 2000 - weight being at most 2000 - 454.
constexpr int32_t kMaxLetterWeight = 3986;
constexpr int32_t kMinLetterWeight = 2000 - 3986;

// Upper bound of similarity for a shorter word of n and a longer word of m
// letters (n <= m), from the rules of the score:
// - a piece of k letters sums at most 9 per letter (the table's largest
//   entry), the start penalties only subtract, and the boundary bonus adds at
//   most two thirds: best(k) <= 15k;
// - the length term adds (k - c) * best / (2 * lim); it is positive only for
//   k > c = lim, and then k - c <= n - lim while lim > 3 * (n + m) / 8 >=
//   3n / 4, so it adds less than best / 6: each piece length adds at most
//   7/6 * 15k = 17.5k, and the sum over k = 1..n is at most 35 n (n + 1) / 4;
// - divided by 9 n (n + 1) / 2 and scaled by the weight average, at most
//   kMaxLetterWeight * 35 / 18 = 7750 (truncated);
// - the length difference step only lowers it, and the last step scales it
//   by n * m / (lengthNorm(n) * lengthNorm(m)).
uint32_t similarityBound(int32_t n, int32_t m) {
  const uint64_t beforeLengths = static_cast<uint64_t>(kMaxLetterWeight) * 35 / 18;
  return static_cast<uint32_t>(beforeLengths * static_cast<uint64_t>(n) * static_cast<uint64_t>(m) /
                               static_cast<uint64_t>(lengthNorm(n) * lengthNorm(m)));
}

// A word of 1..32 letters made of the next bytes; its length comes first.
void takeWord(fuzz::ByteReader& in, char (&word)[kMaxWordLetters + 1]) {
  const int letters = in.inRange(1, kMaxWordLetters);
  for (int i = 0; i < letters; ++i) word[i] = letterAt(in.byte() % kAlphabet);
  word[letters] = '\0';
}

void checkPair(const char* earlier, const char* later) {
  const auto la = static_cast<int32_t>(std::strlen(earlier));
  const auto lb = static_cast<int32_t>(std::strlen(later));
  const uint32_t sim = similarity(earlier, later);
  if (isExceptionPair(earlier, later)) QLT_FUZZ_CHECK(sim == 0);
  const bool earlierShorter = la <= lb;
  const int32_t n = earlierShorter ? la : lb;
  const int32_t m = earlierShorter ? lb : la;
  QLT_FUZZ_CHECK(sim <= similarityBound(n, m));

  const int32_t average =
      earlierShorter ? letterWeightAverage(earlier, later) : letterWeightAverage(later, earlier);
  QLT_FUZZ_CHECK(average >= kMinLetterWeight && average <= kMaxLetterWeight);

  // The fast path finds the same similarity, below each of its bounds, and
  // each bound is at least as tight as the one it follows.
  const FastSimilarity fast = fastSimilarity(earlier, later);
  QLT_FUZZ_CHECK(fast.sim == sim);
  QLT_FUZZ_CHECK(fast.lengthBound >= fast.sumBound);
  QLT_FUZZ_CHECK(fast.sumBound >= fast.weightedSumBound);
  QLT_FUZZ_CHECK(fast.weightedSumBound >= fast.diagonalBound);
  QLT_FUZZ_CHECK(fast.diagonalBound >= fast.pieceBound);
  QLT_FUZZ_CHECK(fast.pieceBound >= sim);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  for (int32_t x = 1; x <= kMaxWordLetters; ++x) QLT_FUZZ_CHECK(lengthNorm(x) > 0);

  fuzz::ByteReader in(data, size);
  const uint8_t mode = in.byte();
  char a[kMaxWordLetters + 1] = {};
  char b[kMaxWordLetters + 1] = {};
  if ((mode & 0x0F) == 0) {
    // A listed set phrase now and then: random letters hardly ever hit one.
    const ExceptionPair& pair = ExceptionPairs[in.byte() % kExceptionPairCount];
    std::strncpy(a, pair.left, kMaxWordLetters);
    std::strncpy(b, pair.right, kMaxWordLetters);
  } else {
    takeWord(in, a);
    takeWord(in, b);
  }

  checkPair(a, b);
  checkPair(b, a);
  checkPair(a, a);

  QLT_FUZZ_CHECK(sameStem(a, b) == sameStem(b, a));
  QLT_FUZZ_CHECK(sameStem(a, a) == 1);
  QLT_FUZZ_CHECK(sameStem(b, b) == 1);
  return 0;
}
