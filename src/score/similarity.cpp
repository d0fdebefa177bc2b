#include <algorithm>
#include <cassert>
#include <cstring>

#include "score.h"
#include "text.h"

namespace qlt {

namespace {

int32_t letterSimilarity(unsigned char rowLetter, unsigned char columnLetter) {
  return LetterSimilarity[letterIndex(rowLetter)][letterIndex(columnLetter)];
}

// Bit letterIndex(x) is set for every letter x that stands in the word.
uint32_t lettersOf(const unsigned char* word) {
  uint32_t set = 0;
  for (; *word != 0; ++word) set |= 1u << letterIndex(*word);
  return set;
}

bool contains(uint32_t letters, unsigned char letter) {
  return (letters >> letterIndex(letter) & 1u) != 0;
}

// What a letter that the other word lacks adds: the weight's complement to
// 2000, negative for the first-position weights of ъ, ы and ь.
int32_t missingWeight(unsigned char letter, bool first) {
  const LetterWeight& w = LetterWeights[letterIndex(letter)];
  return 2000 - (first ? w.firstWeight : w.innerWeight);
}

}  // namespace

uint32_t similarity(const char* earlier, const char* later) {
  if (isExceptionPair(earlier, later)) return 0;

  const auto* a = reinterpret_cast<const unsigned char*>(earlier);
  const auto* b = reinterpret_cast<const unsigned char*>(later);
  const auto la = static_cast<int32_t>(std::strlen(earlier));
  const auto lb = static_cast<int32_t>(std::strlen(later));
  const bool swapped = la > lb;
  const unsigned char* s = swapped ? b : a;
  const unsigned char* l = swapped ? a : b;
  const int32_t n = swapped ? lb : la;
  const int32_t m = swapped ? la : lb;
  assert(n >= 1 && m <= kMaxWordLetters);

  const int32_t lim = (3 * (n + m)) / 8 + 1;
  const int32_t c = std::min(lim, n);

  // best[k]: the best score of a placement of pieces of length k. Each
  // placement is reached through its two starts, and the piece grows one
  // letter at a time, so that its letter sum for length k is the one for
  // length k - 1 plus a single entry. The maximum does not depend on the
  // order in which the placements are visited.
  int32_t best[kMaxWordLetters + 1] = {};
  for (int32_t ps = 0; ps < n; ++ps) {
    for (int32_t j = 0; j < m; ++j) {
      int32_t letterSum = 0;
      for (int32_t k = 1; ps + k <= n && j + k <= m; ++k) {
        letterSum += letterSimilarity(s[ps + k - 1], l[j + k - 1]);
        int32_t h = letterSum - (letterSum * ps) / (3 * n);
        h -= (h * j) / (3 * m);
        // Letters between the two pieces across the end of the earlier word
        // and the start of the later one.
        const int32_t e = swapped ? (m - j - k) + ps : (n - ps - k) + j;
        if (e < 3) h += ((2 - e) * h) / 3;
        best[k] = std::max(best[k], h);
      }
    }
  }

  // Never negative: |k - c| is below lim, so each addition keeps more than
  // half of its best. (k - c) * best truncates toward zero for k < c.
  int32_t total = 0;
  for (int32_t k = 1; k <= n; ++k) {
    if (best[k] / k > 6) total += best[k] + ((k - c) * best[k]) / (2 * lim);
  }

  const int32_t weight =
      letterWeightAverage(reinterpret_cast<const char*>(s), reinterpret_cast<const char*>(l));
  // The scaling below is unsigned; a negative weight taken as unsigned would
  // make a huge false finding of a pair whose words hardly share a letter, so
  // such a pair scores nothing.
  if (weight < 0) return 0;

  const auto un = static_cast<uint32_t>(n);
  const auto um = static_cast<uint32_t>(m);
  const uint32_t pieceDivisor = 9u * un * (un + 1u) / 2u;
  uint32_t score = static_cast<uint32_t>(weight) * static_cast<uint32_t>(total) / pieceDivisor;
  score -= ((um - un) * score) / (2u * um);
  return score * un * um / static_cast<uint32_t>(lengthNorm(n) * lengthNorm(m));
}

int32_t letterWeightAverage(const char* shorter, const char* longer) {
  const auto* s = reinterpret_cast<const unsigned char*>(shorter);
  const auto* l = reinterpret_cast<const unsigned char*>(longer);
  const uint32_t inShorter = lettersOf(s);
  const uint32_t inLonger = lettersOf(l);

  int32_t sum = 0;
  int32_t count = 0;
  for (int32_t p = 0; s[p] != 0; ++p, ++count) {
    const unsigned char x = s[p];
    if (contains(inLonger, x)) {
      const LetterWeight& w = LetterWeights[letterIndex(x)];
      sum += p == 0 && l[0] == x ? w.firstWeight : w.innerWeight;
    } else {
      sum += missingWeight(x, p == 0);
    }
  }
  // Letters of the longer word that the shorter one has were counted above.
  for (int32_t q = 0; l[q] != 0; ++q) {
    if (!contains(inShorter, l[q])) {
      sum += missingWeight(l[q], q == 0);
      ++count;
    }
  }
  return count == 0 ? 0 : sum / count;
}

int32_t lengthNorm(int32_t x) {
  if (x == 2) return 5;
  const auto quotient = static_cast<int32_t>(4.1 / x);
  const int32_t steps = (x - 1) / 6;
  return x + quotient - steps * steps;
}

}  // namespace qlt
