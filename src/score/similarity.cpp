#include <algorithm>
#include <cassert>
#include <cstring>

#include "rules.h"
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

// What the letter adds where the other word lacks it.
int32_t missingWeight(unsigned char letter, bool first) {
  const LetterWeight& w = LetterWeights[letterIndex(letter)];
  return rules::lackedLetterWeight(first ? w.firstWeight : w.innerWeight);
}

}  // namespace

uint32_t similarity(const char* earlier, const char* later) {
  if (isExceptionPair(earlier, later)) return 0;

  const auto* a = reinterpret_cast<const unsigned char*>(earlier);
  const auto* b = reinterpret_cast<const unsigned char*>(later);
  const rules::PairShape p = rules::pairShape(static_cast<int32_t>(std::strlen(earlier)),
                                              static_cast<int32_t>(std::strlen(later)));
  const unsigned char* s = p.swapped ? b : a;
  const unsigned char* l = p.swapped ? a : b;
  assert(p.n >= 1 && p.m <= kMaxWordLetters);

  // best[k]: the best score of a placement of pieces of length k. Each
  // placement is reached through its two starts, and the piece grows one
  // letter at a time, so that its letter sum for length k is the one for
  // length k - 1 plus a single entry. The maximum does not depend on the
  // order in which the placements are visited.
  int32_t best[kMaxWordLetters + 1] = {};
  for (int32_t ps = 0; ps < p.n; ++ps) {
    for (int32_t j = 0; j < p.m; ++j) {
      int32_t letterSum = 0;
      for (int32_t k = 1; ps + k <= p.n && j + k <= p.m; ++k) {
        letterSum += letterSimilarity(s[ps + k - 1], l[j + k - 1]);
        best[k] = std::max(best[k], rules::pieceScore(letterSum, ps, j, k, p));
      }
    }
  }

  const int32_t total = rules::pieceTotal(best, p.n, p);
  const int32_t weight =
      letterWeightAverage(reinterpret_cast<const char*>(s), reinterpret_cast<const char*>(l));
  return rules::scaledSimilarity(weight, total, p, lengthNorm(p.n) * lengthNorm(p.m));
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
  return rules::weightAverage(sum, count);
}

int32_t lengthNorm(int32_t x) {
  if (x == 2) return 5;
  const auto quotient = static_cast<int32_t>(4.1 / x);
  const int32_t steps = (x - 1) / 6;
  return x + quotient - steps * steps;
}

}  // namespace qlt
