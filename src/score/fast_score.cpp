// The fast path of scoring. It finds exactly what checkWord and similarity
// find; this comment proves it step by step, and the tests compare the two
// on random words, on every pair of a novel and on whole runs.
//
// Notation. A pair is a shorter word s of n letters and a longer word l of m
// letters (n <= m; on equal lengths s is the earlier word), A[i][j] the
// letter similarity of s[i] (row) and l[j] (column). similarity places
// pieces of k letters at ps in s and j in l, sums L = A[ps][j] + ... +
// A[ps+k-1][j+k-1], turns the sum into h by the start penalties and the
// boundary bonus, takes best[k], the largest h of a length, and adds
// term(k, best[k]) over the lengths whose best[k] / k > 6, that is
// best[k] >= 7k. The total is scaled by the letter weight average w and the
// two lengths. All values are integers, non-negative unless said, and every
// division of them truncates, so it is the floor.
//
// Facts of the table (checked by the tests): A[x][x] = 9, every other entry
// is 0..3. A "match" is a cell of two equal letters.
//
// (1) h <= g(L) with g(L) = L + (2L) / 3, and g is non-decreasing. The two
//     penalties subtract floors of non-negative products: h1 = L - (L ps) /
//     (3n) with ps < n keeps 0 <= h1 <= L, and h2 = h1 - (h1 j) / (3m)
//     keeps 0 <= h2 <= h1. The bonus for e < 3 (e >= 0: it counts letters)
//     adds ((2 - e) h2) / 3 <= (2 h2) / 3, so h <= g(h2) <= g(L).
// (2) A piece with h >= 7k has 5L >= 21k, since 3h <= 5L by (1).
// (3) A piece without a match never counts: its entries are at most 3, so
//     L <= 3k and h <= g(3k) = 5k < 7k.
// (4) term(k, x) = x + ((k - c) x) / (2 lim) for x >= 7k, else 0, is
//     non-decreasing in x and never negative: where it counts it is above
//     x / 2, since |k - c| < lim (1 <= k, c <= n, c <= lim); for k >= c it
//     adds a non-negative floor, and for k < c it is x - ((c - k) x) /
//     (2 lim) with (c - k) / (2 lim) < 1/2, whose subtracted floor grows by
//     at most one when x does. Also 2 lim term(k, x) <= t2(k, x) =
//     (2 lim + k - c) x, plus 2 lim - 1 for k < c, where x >= 7k: the
//     quotient q = ((k - c) x) / (2 lim) is a floor for k >= c, so 2 lim q
//     <= (k - c) x; for k < c it truncates a negative value toward zero, so
//     q < (k - c) x / (2 lim) + 1 and 2 lim q <= (k - c) x + 2 lim - 1. t2
//     is non-decreasing in x, as 2 lim + k - c > lim > 0.
// (5) The scaling is non-decreasing in the total for a fixed w >= 0, n, m:
//     s1 = (w total) / D with D = 9 n (n + 1) / 2 grows with the total; s2 =
//     s1 - ((m - n) s1) / (2m) does too, as (m - n) / (2m) < 1; so does the
//     similarity s3 = (s2 n m) / (N(n) N(m)), N being lengthNorm. No step
//     leaves 32 bits: best[k] <= g(9k) = 15k, each term is below 5/3 of it,
//     so total < 25 n (n + 1) / 2 <= 13200, w <= 3986 (the largest first
//     weight; a missing letter adds at most 2000 - 454), w total < 2^26, and
//     s2 n m < 2^24. The 32-bit unsigned steps are exact, in the reference
//     and here alike.
// (6) From s1 <= w total / D, s2 < s1 (m + n) / (2m) + 1 (a floor is above
//     its argument less one) and s3 <= s2 n m / (N(n) N(m)): with w = sum /
//     count (the letter weight sum and count, sum > 0) and 2 lim total <= T2,
//     s3 < X / Y for X = (sum T2 (m + n) + count 2lim 2m D) n m and Y =
//     count 2lim 2m D N(n) N(m). A pair whose sum is not positive has w <= 0
//     and scores 0.
//
// Exact matching. By (2) and (3) a piece can count only when it lies on a
// diagonal (j - ps constant) that holds a match and has 5L >= 21k; on a
// diagonal summing S_d at most, no piece longer than g(S_d) / 7 counts. The
// fast path computes h exactly, with the reference's own expressions, for
// those pieces and no other. Where best[k] >= 7k the piece that reaches it
// is among them, so best[k] comes out the same; where best[k] < 7k what is
// found is below 7k too, and the length adds nothing either way. The total,
// and so the similarity, are the reference's.
//
// The bounds. A piece of k letters that can count lies on a diagonal that
// holds a match (3), and its entries are a part of that diagonal's, 9 at
// most each. So for any S at least the sum of every diagonal that holds a
// match, every piece of k letters that can count sums at most B(k) =
// min(S, 9k); by (1) best[k] < 7k or best[k] <= U(k) = g(B(k)); by (4)
// 2 lim total <= T2(S) = the sum of t2(k, U(k)) over the k with U(k) >= 7k;
// by (6) the similarity is below X / Y (worked out in 64 bits, far from
// their end). U(k) >= 7k exactly up to k = g(S) / 7, as U is 15k while
// 9k <= S (g(9k) = 15k) and g(S) after, and no piece is longer than n; so
// T2(S) sums over k = 1..b, b = min(g(S) / 7, n), U(k) = 15k up to
// a = min(S / 9, b) and g(S) after, which diagonalT2 adds up in closed
// form. T2(S) grows with S. The bounds take S from the lengths alone, from
// all the diagonals, and from those that hold a match:
//   Length bound: S = 9n, as a diagonal has at most n cells.
//   Sum bound: S = the largest sum over the diagonals of the table made
//   symmetric, A'[x][y] = max(A[x][y], A[y][x]) (A is symmetric but for
//   two entries). Every diagonal sums at least as much under A', and the
//   diagonals with a match are among all of them. The sums are added up
//   in bytes that stop at 255, sixteen diagonals at a time, from the
//   entries of the current word under A' laid out a letter of the alphabet
//   at a time (LetterRows); a largest sum of 255 or more (only a pair of
//   more than 28 letters each can have one) is taken as 9n.
//   Diagonal bound: S = the largest sum of a diagonal that holds a match.
//   Piece bound: the diagonal bound, diagonal by diagonal. A piece of k
//   letters on diagonal d (j - ps = d) sums at most min(S_d, 9k), S_d that
//   diagonal's sum, and lies on a diagonal of at least k cells. Its e is
//   (n - ps - k) + j = n - k + d, or (m - j - k) + ps = m - k - d where the
//   earlier word is the longer: fixed by d and k. Where e >= 3 there is no
//   bonus and h = h2 <= L by (1); only where e < 3 is h <= g(L). So
//   best[k] < 7k or best[k] <= U(k) = the largest over the diagonals of at
//   least k cells of min(S_d, 9k), or of g of it where e < 3; U(k) <= the
//   diagonal bound's, and T2 is the sum of t2(k, U(k)) over the k with
//   U(k) >= 7k, as above.
// The threshold asks for a similarity of at least `need` (badnessOf grows
// with the similarity: a product with a non-negative factor, then a cut), so
// a pair with X <= need Y cannot be a finding and is passed over. A listed
// set phrase scores 0 and is passed over as well.
//
// The tests, cheapest first, each before the letters are matched:
//   No shared letter: by (3) the pair scores 0.
//   W for w. (6) holds with the letter weight average w replaced by any W
//   >= w (sum W, count 1), as the scaling grows with w for a total >= 0 as
//   it does with the total (5). An average is at most the largest of its
//   terms, and each term of the sum (weightSum below) is one letter's: at
//   the first position of s its first weight, its inner weight or the
//   complement of the first weight to 2000, at the first position of l that
//   complement, and elsewhere the inner weight or its complement. So W, the
//   largest of those over the letters of both words (WordFacts::mostWeight,
//   worked out once a word), is at least w.
//   The length bound with W, from a table by the lengths.
//   The sum bound with W; then, the pair's own w worked out, with w.
//   The piece bound, from the diagonals that hold a match, read with their
//   entries. The diagonal bound is not tested on the way: the sum bound
//   before it leaves hardly a pair that it would rule out (43 of the 69,000
//   that reach it on the corpus novel), and the piece bound is tighter.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "rules.h"
#include "score.h"
#include "text.h"

namespace qlt {

namespace {

using rules::PairShape;

constexpr int32_t kMatchEntry = 9;
constexpr int32_t kNoTableWeight = 1000;
// Diagonals d = j - ps run from -(n - 1) to m - 1: 63 of them at most.
constexpr int kDiagonalOffset = kMaxWordLetters - 1;
constexpr int kDiagonals = 2 * kMaxWordLetters - 1;
// Above every similarity (5): a need beyond it is never met.
constexpr uint32_t kNeverMet = 1u << 25;

bool indexableLetter(unsigned char byte) {
  return (byte >= 0xA0 && byte <= 0xAF) || (byte >= 0xE0 && byte <= 0xEF);
}

int32_t g(int32_t sum) {
  return sum + (2 * sum) / 3;
}

int64_t t2(int32_t k, int32_t u, const PairShape& p) {
  return int64_t{2 * p.lim + k - p.c} * u + (k < p.c ? 2 * p.lim - 1 : 0);
}

// T2(S) of the bounds above for a pair of this shape, in closed form: with
// t2(k, u) = (q + k) u + [k < c] (2 lim - 1), q = 2 lim - c, the sum of
// t2(k, 15k) over k = 1..a and of t2(k, g(S)) over k = a + 1..b is
// 15 (q a(a+1)/2 + a(a+1)(2a+1)/6) + g(S) (q (b - a) + b(b+1)/2 - a(a+1)/2)
// + min(b, c - 1) (2 lim - 1).
// The terms of diagonalT2 that depend on S alone, or on a length, by table:
// its divisions cost more than the rest of it.
struct SumTerms {
  static constexpr int32_t kLargest = kMatchEntry * kMaxWordLetters;
  int32_t gOf[kLargest + 1] = {};
  int32_t longest[kLargest + 1] = {};  // g(S) / 7
  int32_t full[kLargest + 1] = {};     // S / 9
  int64_t triangle[kMaxWordLetters + 1] = {};
  int64_t squares[kMaxWordLetters + 1] = {};
  SumTerms() {
    for (int32_t sum = 0; sum <= kLargest; ++sum) {
      gOf[sum] = g(sum);
      longest[sum] = g(sum) / 7;
      full[sum] = sum / kMatchEntry;
    }
    for (int64_t k = 0; k <= kMaxWordLetters; ++k) {
      triangle[k] = k * (k + 1) / 2;
      squares[k] = k * (k + 1) * (2 * k + 1) / 6;
    }
  }
};
const SumTerms sumTerms;

// REQUIRES: 0 <= largestSum <= 9 * 32.
int64_t diagonalT2(const PairShape& p, int32_t largestSum) {
  const int64_t gs = sumTerms.gOf[largestSum];
  const int32_t b = std::min(sumTerms.longest[largestSum], p.n);
  const int32_t a = std::min(sumTerms.full[largestSum], b);
  const int64_t q = 2 * p.lim - p.c;
  const int64_t ta = sumTerms.triangle[a];
  return 15 * (q * ta + sumTerms.squares[a]) + gs * (q * (b - a) + sumTerms.triangle[b] - ta) +
         int64_t{std::min(b, p.c - 1)} * (2 * p.lim - 1);
}

// What the fast path reads of the tables, worked out once.
struct Tables {
  int32_t lengthNorm[kMaxWordLetters + 1] = {};
  // The most letter x adds to the letter weight sum of a pair: at the first
  // position of a word, and at any other.
  int32_t mostFirst[kAlphabet] = {};
  int32_t mostInner[kAlphabet] = {};
  // For the pairs of n <= m letters, the factors of (6) that depend on the
  // lengths alone: 2 lim 2m D, N(n) N(m), n m and m + n.
  // X = sum T2 byT2 + count bySpread, Y = count byNeed.
  struct Shape {
    int64_t byT2 = 0;      // (m + n) n m
    int64_t bySpread = 0;  // 2 lim 2m D n m
    int64_t byNeed = 0;    // 2 lim 2m D N(n) N(m)
  };
  Shape shapes[kMaxWordLetters + 1][kMaxWordLetters + 1];
  // T2 of the length bound by n <= m.
  int64_t lengthT2[kMaxWordLetters + 1][kMaxWordLetters + 1] = {};
  // The letter table made symmetric (the sum bound).
  uint8_t symmetric[kAlphabet][kAlphabet] = {};

  Tables() {
    for (int32_t x = 1; x <= kMaxWordLetters; ++x) lengthNorm[x] = qlt::lengthNorm(x);
    for (int x = 0; x < kAlphabet; ++x) {
      const LetterWeight& w = LetterWeights[x];
      mostInner[x] = std::max(w.innerWeight, rules::lackedLetterWeight(w.innerWeight));
      mostFirst[x] =
          std::max({mostInner[x], w.firstWeight, rules::lackedLetterWeight(w.firstWeight)});
    }
    for (int32_t n = 1; n <= kMaxWordLetters; ++n) {
      for (int32_t m = n; m <= kMaxWordLetters; ++m) {
        const PairShape p = rules::pairShape(n, m);
        Shape& shape = shapes[n][m];
        const int64_t spread = int64_t{2} * p.lim * 2 * m * (9 * n * (n + 1) / 2);
        shape.byT2 = int64_t{m + n} * n * m;
        shape.bySpread = spread * n * m;
        shape.byNeed = spread * lengthNorm[n] * lengthNorm[m];
        lengthT2[n][m] = diagonalT2(p, kMatchEntry * n);
      }
    }
    for (int x = 0; x < kAlphabet; ++x)
      for (int y = 0; y < kAlphabet; ++y)
        symmetric[x][y] =
            static_cast<uint8_t>(std::max(LetterSimilarity[x][y], LetterSimilarity[y][x]));
  }
};
const Tables tables;

int32_t normProduct(const PairShape& p) {
  return tables.lengthNorm[p.n] * tables.lengthNorm[p.m];
}

// The steps of pairSimilarity below that fastSimilarity takes as well are
// forced inline: with a second caller the compiler keeps them out of line,
// and the calls cost pairSimilarity, which runs for nearly every pair, some
// 10% more instructions.

// The sum and count of letterWeightAverage(s, l), from the facts: position
// 0 of each word as the reference treats it, the other positions by letter.
struct WeightSum {
  int32_t sum;
  int32_t count;
};

[[gnu::always_inline]] inline WeightSum weightSum(const WordFacts& s, const WordFacts& l,
                                                  uint32_t common) {
  const uint8_t x0 = s.index[0];
  const uint8_t y0 = l.index[0];
  const LetterWeight& wx = LetterWeights[x0];
  int32_t sum = (l.letters >> x0 & 1u) != 0 ? (y0 == x0 ? wx.firstWeight : wx.innerWeight)
                                            : rules::lackedLetterWeight(wx.firstWeight);
  int32_t count = s.length + (l.length - 1);
  if ((s.letters >> y0 & 1u) == 0) {
    sum += rules::lackedLetterWeight(LetterWeights[y0].firstWeight);
    ++count;
  }
  // The facts count every inner letter as lacked. Of the letters both words
  // have, those of s count their weight instead, and those of l were
  // counted with s.
  sum += s.missingInner + l.missingInner;
  for (uint32_t bits = common; bits != 0; bits &= bits - 1) {
    const int x = std::countr_zero(bits);
    const int32_t inner = LetterWeights[x].innerWeight;
    const int32_t lacked = rules::lackedLetterWeight(inner);
    sum += s.innerCount[x] * (inner - lacked) - l.innerCount[x] * lacked;
    count -= l.innerCount[x];
  }
  return {sum, count};
}

// A pair of words as similarity sets it up. One without a shared letter
// scores 0, by (3).
struct PairStart {
  PairShape p;
  const WordFacts* s;
  const WordFacts* l;
  uint32_t common;         // the letters of both words
  WeightSum weights = {};  // set once the bounds that do without it are passed
};

[[gnu::always_inline]] inline PairStart startPair(const WordFacts& earlier,
                                                  const WordFacts& later) {
  PairStart pair;
  pair.common = earlier.letters & later.letters;
  pair.p = rules::pairShape(earlier.length, later.length);
  pair.s = pair.p.swapped ? &later : &earlier;
  pair.l = pair.p.swapped ? &earlier : &later;
  return pair;
}

// X and Y of (6) for a weight sum and count and a bound T2 on 2 lim total,
// worked out in 64 bits.
struct BoundRatio {
  int64_t x;
  int64_t y;
};

[[gnu::always_inline]] inline BoundRatio boundRatio(const PairShape& p, int64_t sum, int64_t count,
                                                    int64_t t2) {
  const Tables::Shape& shape = tables.shapes[p.n][p.m];
  return {sum * t2 * shape.byT2 + count * shape.bySpread, count * shape.byNeed};
}

// The (6) test: true when the bound T2 leaves room for a similarity of `need`.
[[gnu::always_inline]] inline bool mayReach(const PairShape& p, int64_t sum, int64_t count,
                                            int64_t t2, uint32_t need) {
  const BoundRatio r = boundRatio(p, sum, count, t2);
  return r.x > static_cast<int64_t>(need) * r.y;
}

// floor(X / Y) of (6), for the tests' view of a bound.
uint32_t boundValue(const PairShape& p, int64_t sum, int64_t count, int64_t t2) {
  const BoundRatio r = boundRatio(p, sum, count, t2);
  return static_cast<uint32_t>(r.x / r.y);
}

// W: the most one letter of either word adds to the weight sum.
int32_t mostWeight(const PairStart& pair) {
  return std::max(pair.s->mostWeight, pair.l->mostWeight);
}

// Where the later word's letters stand: bit q of positions[x] when its
// letter q is x, and the same in bit 31 - q of reversed[x]; both 0 for a
// letter the word lacks.
struct LetterPositions {
  const uint32_t* positions;
  const uint32_t* reversed;
};

// Where the entries of a row begin (LetterRows).
constexpr int kRowStart = kMaxWordLetters;

#if defined(__SSE2__)
// The rows of 16 letters of the alphabet at the positions q0..q0 + 15 of
// `word` (0 past its end), from the table's rows of its letters: a 16 x 16
// transpose, in four rounds that each interleave register i with i + 8.
void transposeSixteen(LetterRows& rows, const WordFacts& word, int32_t q0, int32_t x0) {
  __m128i r[16];
  __m128i o[16];
  for (int32_t k = 0; k < 16; ++k)
    r[k] = q0 + k < word.length ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(
                                      &tables.symmetric[word.index[q0 + k]][x0]))
                                : _mm_setzero_si128();
  for (int round = 0; round < 4; ++round) {
    for (size_t i = 0; i < 8; ++i) {
      o[2 * i] = _mm_unpacklo_epi8(r[i], r[i + 8]);
      o[2 * i + 1] = _mm_unpackhi_epi8(r[i], r[i + 8]);
    }
    for (int i = 0; i < 16; ++i) r[i] = o[i];
  }
  for (int32_t x = 0; x < 16; ++x)
    _mm_storeu_si128(reinterpret_cast<__m128i*>(rows.row[x0 + x] + kRowStart + q0), r[x]);
}

// The same for the positions 0..7 of a word of at most 8 letters: three
// rounds that interleave register i with i + 4 leave in register k the
// rows of letters x0 + 2k and x0 + 2k + 1, one in each half.
void transposeEight(LetterRows& rows, const WordFacts& word, int32_t x0) {
  __m128i r[8];
  __m128i o[8];
  for (int32_t k = 0; k < 8; ++k)
    r[k] = k < word.length ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(
                                 &tables.symmetric[word.index[k]][x0]))
                           : _mm_setzero_si128();
  for (int round = 0; round < 3; ++round) {
    for (size_t i = 0; i < 4; ++i) {
      o[2 * i] = _mm_unpacklo_epi8(r[i], r[i + 4]);
      o[2 * i + 1] = _mm_unpackhi_epi8(r[i], r[i + 4]);
    }
    for (int i = 0; i < 8; ++i) r[i] = o[i];
  }
  for (int32_t k = 0; k < 8; ++k) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(rows.row[x0 + 2 * k] + kRowStart), r[k]);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(rows.row[x0 + 2 * k + 1] + kRowStart),
                     _mm_srli_si128(r[k], 8));
  }
}
#endif

// Lays out the rows of `word` (LetterRows). The table's row of each of its
// letters holds what that letter scores against every letter x, so the
// rows are those rows transposed; a row is written as far as the word
// reaches in steps of 8, 16 or 32 letters, and what a longer word wrote
// beyond that is cleared.
void makeRows(LetterRows& rows, const WordFacts& word) {
  const int32_t width = word.length <= 8 ? 8 : word.length <= 16 ? 16 : kMaxWordLetters;
#if defined(__SSE2__)
  for (int32_t x0 = 0; x0 < kAlphabet; x0 += 16) {
    if (width == 8) {
      transposeEight(rows, word, x0);
    } else {
      for (int32_t q0 = 0; q0 < width; q0 += 16) transposeSixteen(rows, word, q0, x0);
    }
  }
#else
  for (int x = 0; x < kAlphabet; ++x)
    for (int32_t q = 0; q < width; ++q)
      rows.row[x][kRowStart + q] = q < word.length ? tables.symmetric[x][word.index[q]] : 0;
#endif
  if (rows.width > width) {
    // What the longer word wrote is at most 24 bytes; 32 zeros from the
    // end of this one stay within the row, whose bytes there are all zero.
    static_assert(kRowStart + 16 + 32 <= 3 * kMaxWordLetters);
    for (int x = 0; x < kAlphabet; ++x) {
#if defined(__SSE2__)
      uint8_t* at = rows.row[x] + kRowStart + width;
      _mm_storeu_si128(reinterpret_cast<__m128i*>(at), _mm_setzero_si128());
      _mm_storeu_si128(reinterpret_cast<__m128i*>(at + 16), _mm_setzero_si128());
#else
      std::memset(rows.row[x] + kRowStart + width, 0, static_cast<size_t>(rows.width - width));
#endif
    }
  }
  rows.width = width;
  rows.made = true;
}

// Sums that reach this may have been cut: the largest is not known.
constexpr int32_t kCutSum = 255;

#if defined(__SSE2__)
// The sums of 16 * Vectors diagonals, in bytes that stop at 255, and the
// largest of them. Lane t of the sums is diagonal t - (length - 1) of the
// earlier word's letters against the row's; the lanes past the last
// diagonal read zeros.
template <size_t Vectors>
int32_t largestLaneSum(const LetterRows& rows, const WordFacts& earlier) {
  __m128i sums[Vectors];
  for (__m128i& v : sums) v = _mm_setzero_si128();
  const int32_t from = kRowStart - (earlier.length - 1);
  for (int32_t i = 0; i < earlier.length; ++i) {
    const uint8_t* at = rows.row[earlier.index[i]] + from + i;
    for (size_t v = 0; v < Vectors; ++v)
      sums[v] =
          _mm_adds_epu8(sums[v], _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 16 * v)));
  }
  __m128i most = sums[0];
  for (size_t v = 1; v < Vectors; ++v) most = _mm_max_epu8(most, sums[v]);
  most = _mm_max_epu8(most, _mm_srli_si128(most, 8));
  most = _mm_max_epu8(most, _mm_srli_si128(most, 4));
  most = _mm_max_epu8(most, _mm_srli_si128(most, 2));
  most = _mm_max_epu8(most, _mm_srli_si128(most, 1));
  return _mm_cvtsi128_si32(most) & 0xFF;
}
#endif

// S of the sum bound: the largest sum over the diagonals of the pair under
// the symmetric table, or 9n where it may reach 255.
// REQUIRES: the rows made for the later word.
[[gnu::always_inline]] inline int32_t largestSymmetricSum(const LetterRows& rows,
                                                          const WordFacts& earlier,
                                                          int32_t laterLength) {
  const int32_t diagonals = earlier.length + laterLength - 1;
  int32_t largest = 0;
#if defined(__SSE2__)
  if (diagonals <= 16)
    largest = largestLaneSum<1>(rows, earlier);
  else if (diagonals <= 32)
    largest = largestLaneSum<2>(rows, earlier);
  else if (diagonals <= 48)
    largest = largestLaneSum<3>(rows, earlier);
  else
    largest = largestLaneSum<4>(rows, earlier);
#else
  for (int32_t t = 0; t < diagonals; ++t) {
    int32_t sum = 0;
    for (int32_t i = 0; i < earlier.length; ++i)
      sum += rows.row[earlier.index[i]][kRowStart + i - (earlier.length - 1) + t];
    largest = std::max(largest, std::min(sum, kCutSum));
  }
#endif
  return largest >= kCutSum ? kMatchEntry * std::min(earlier.length, laterLength) : largest;
}

// One diagonal of the pair that holds a match.
struct Diagonal {
  int32_t d;       // j - ps
  int32_t start;   // ps of its first cell
  int32_t length;  // cells
  int32_t sum;     // of its entries
  uint8_t entries[kMaxWordLetters];
};

// The diagonals of a pair that hold a match, and the longest piece that can
// count on any of them.
struct Diagonals {
  Diagonal at[kDiagonals];
  int32_t count = 0;
  int32_t largestSum = 0;  // of the entries of one diagonal
  int32_t longest = 0;
};

// The diagonals with a match, as bits d + 31, from the letters the words
// share: the later word's letters q equal to the earlier word's letter i lie
// on d = q - i, or on d = i - q when the earlier word is the longer.
// A letter the later word lacks has no positions, and adds nothing.
uint64_t matchedDiagonals(const WordFacts& earlier, const PairStart& pair,
                          const LetterPositions& later) {
  uint64_t matched = 0;
  if (pair.p.swapped) {
    for (int32_t i = 0; i < earlier.length; ++i)
      matched |= uint64_t{later.reversed[earlier.index[i]]} << i;
  } else {
    for (int32_t i = 0; i < earlier.length; ++i)
      matched |= (uint64_t{later.positions[earlier.index[i]]} << kDiagonalOffset) >> i;
  }
  return matched;
}

// Every diagonal with a match, with its entries, into `out`; and the longest
// piece that can count on any of them, g(largestSum) / 7 and at most n.
[[gnu::always_inline]] inline void readDiagonals(const WordFacts& earlier, const PairStart& pair,
                                                 const LetterPositions& later, Diagonals* out) {
  const WordFacts& s = *pair.s;
  const WordFacts& l = *pair.l;
  const PairShape& p = pair.p;
  for (uint64_t matched = matchedDiagonals(earlier, pair, later); matched != 0;
       matched &= matched - 1) {
    Diagonal& dg = out->at[out->count++];
    dg.d = std::countr_zero(matched) - kDiagonalOffset;
    dg.start = dg.d < 0 ? -dg.d : 0;
    const int32_t end = p.n < p.m - dg.d ? p.n : p.m - dg.d;
    dg.length = end - dg.start;
    int32_t sum = 0;
    for (int32_t ps = dg.start; ps < end; ++ps) {
      const int32_t a = LetterSimilarity[s.index[ps]][l.index[ps + dg.d]];
      dg.entries[ps - dg.start] = static_cast<uint8_t>(a);
      sum += a;
    }
    dg.sum = sum;
    if (sum > out->largestSum) out->largestSum = sum;
  }
  out->longest = g(out->largestSum) / 7;
  if (out->longest > p.n) out->longest = p.n;
}

// T2 of the diagonal bound. Every k up to g(largestSum) / 7 has U(k) >= 7k:
// 15k while 9k <= largestSum, and g(largestSum) after.
[[gnu::always_inline]] inline int64_t diagonalBound(const Diagonals& diagonals,
                                                    const PairShape& p) {
  const int32_t largest = diagonals.largestSum;
  int64_t bound = 0;
  for (int32_t k = 1; k <= diagonals.longest; ++k)
    bound += t2(k, g(largest < kMatchEntry * k ? largest : kMatchEntry * k), p);
  return bound;
}

// T2 of the piece bound: the largest U_d(k) of each length over the
// diagonals that hold a piece of k letters.
int64_t pieceBound(const Diagonals& diagonals, const PairShape& p) {
  int32_t most[kMaxWordLetters + 1] = {};
  for (int32_t t = 0; t < diagonals.count; ++t) {
    const Diagonal& dg = diagonals.at[t];
    const int32_t reach = dg.length < diagonals.longest ? dg.length : diagonals.longest;
    // From this length on, e < 3 for a piece on this diagonal.
    const int32_t bonusFrom = p.swapped ? p.m - dg.d - 2 : p.n + dg.d - 2;
    for (int32_t k = 1; k <= reach; ++k) {
      const int32_t b = dg.sum < kMatchEntry * k ? dg.sum : kMatchEntry * k;
      const int32_t u = k >= bonusFrom ? g(b) : b;
      if (u > most[k]) most[k] = u;
    }
  }
  int64_t bound = 0;
  for (int32_t k = 1; k <= diagonals.longest; ++k)
    if (most[k] >= 7 * k) bound += t2(k, most[k], p);
  return bound;
}

// The pieces that can count, each scored as the reference scores it, and
// the similarity they make.
[[gnu::always_inline]] inline uint32_t matchedSimilarity(const Diagonals& diagonals,
                                                         const PairStart& pair) {
  const PairShape& p = pair.p;
  int32_t best[kMaxWordLetters + 1] = {};
  for (int32_t t = 0; t < diagonals.count; ++t) {
    const Diagonal& dg = diagonals.at[t];
    for (int32_t from = 0; from < dg.length; ++from) {
      const int32_t ps = dg.start + from;
      int32_t letterSum = 0;
      for (int32_t k = 1; k <= diagonals.longest && from + k <= dg.length; ++k) {
        letterSum += dg.entries[from + k - 1];
        if (5 * letterSum < 21 * k) continue;
        const int32_t h = rules::pieceScore(letterSum, ps, ps + dg.d, k, p);
        if (h > best[k]) best[k] = h;
      }
    }
  }
  const int32_t total = rules::pieceTotal(best, diagonals.longest, p);
  if (total == 0) return 0;
  return rules::scaledSimilarity(rules::weightAverage(pair.weights.sum, pair.weights.count), total,
                                 p, normProduct(p));
}

// The length bound: true when the pair may reach `need` for all its
// lengths and its heaviest letter tell. This and the test for a shared
// letter are made in checkWord, before the call for the rest.
// REQUIRES: both words indexable and not empty.
[[gnu::always_inline]] inline bool lengthsMayReach(const WordFacts& earlier, const WordFacts& later,
                                                   uint32_t need) {
  const int32_t n = std::min(earlier.length, later.length);
  const int32_t m = std::max(earlier.length, later.length);
  const int64_t most = std::max(earlier.mostWeight, later.mostWeight);
  const Tables::Shape& shape = tables.shapes[n][m];
  return most * tables.lengthT2[n][m] * shape.byT2 + shape.bySpread >
         static_cast<int64_t>(need) * shape.byNeed;
}

// The later word of a pair: the current word, with where its letters stand
// and its rows.
struct LaterWord {
  const WordFacts& facts;
  const char* text;
  LetterPositions positions;
  LetterRows& rows;
};

// The similarity of the earlier word and the current one, or 0 when a bound
// shows it to be below `need`. fastSimilarity takes the same steps without
// passing over a pair.
// REQUIRES: both words indexable and not empty, a letter shared, and
// lengthsMayReach.
uint32_t pairSimilarity(const WordFacts& earlier, const char* earlierText, const LaterWord& later,
                        uint32_t need) {
  PairStart pair = startPair(earlier, later.facts);
  const PairShape& p = pair.p;
  if (!later.rows.made) makeRows(later.rows, later.facts);
  const int64_t sumT2 = diagonalT2(p, largestSymmetricSum(later.rows, earlier, later.facts.length));
  // With W for the weight average first.
  if (!mayReach(p, mostWeight(pair), 1, sumT2, need)) return 0;
  pair.weights = weightSum(*pair.s, *pair.l, pair.common);
  if (pair.weights.sum <= 0) return 0;
  if (!mayReach(p, pair.weights.sum, pair.weights.count, sumT2, need)) return 0;
  Diagonals diagonals;
  readDiagonals(earlier, pair, later.positions, &diagonals);
  if (!mayReach(p, pair.weights.sum, pair.weights.count, pieceBound(diagonals, p), need)) return 0;
  if (rules::listedPhrase(earlierText, later.text)) return 0;
  return matchedSimilarity(diagonals, pair);
}

}  // namespace

void describeWord(WordFacts& facts, const char* word, const WordCountTable* weights) {
  const auto* w = reinterpret_cast<const unsigned char*>(word);
  int32_t n = 0;
  facts.letters = 0;
  facts.indexable = true;
  facts.missingInner = 0;
  facts.mostWeight = 0;
  std::memset(facts.innerCount, 0, sizeof facts.innerCount);
  for (; n < kMaxWordLetters && w[n] != 0; ++n) {
    if (!indexableLetter(w[n])) {
      facts.indexable = false;
      facts.index[n] = 0;
      continue;
    }
    const auto x = static_cast<uint8_t>(letterIndex(w[n]));
    facts.index[n] = x;
    facts.letters |= 1u << x;
    facts.mostWeight =
        std::max(facts.mostWeight, n == 0 ? tables.mostFirst[x] : tables.mostInner[x]);
    if (n > 0) {
      ++facts.innerCount[x];
      facts.missingInner += rules::lackedLetterWeight(LetterWeights[x].innerWeight);
    }
  }
  facts.length = n;
  facts.share = rules::wordShare(n);
  facts.weight = weights != nullptr ? wordWeight(*weights, word) : kNoTableWeight;
}

FastSimilarity fastSimilarity(const char* earlier, const char* later) {
  WordFacts e;
  WordFacts l;
  describeWord(e, earlier, nullptr);
  describeWord(l, later, nullptr);
  FastSimilarity out;
  if (!e.indexable || !l.indexable || e.length == 0 || l.length == 0) {
    out.sim = similarity(earlier, later);
    out.lengthBound = out.sumBound = out.weightedSumBound = out.diagonalBound = out.pieceBound =
        out.sim;
    return out;
  }
  uint32_t positions[kAlphabet] = {};
  uint32_t reversed[kAlphabet] = {};
  for (int32_t q = 0; q < l.length; ++q) {
    positions[l.index[q]] |= 1u << q;
    reversed[l.index[q]] |= 1u << (kMaxWordLetters - 1 - q);
  }
  // The steps of pairSimilarity, each bound worked out in full.
  PairStart pair = startPair(e, l);
  LetterRows rows;
  makeRows(rows, l);
  out.largestSum = largestSymmetricSum(rows, e, l.length);
  if (pair.common == 0) return out;
  const PairShape& p = pair.p;
  const int32_t most = mostWeight(pair);
  out.lengthBound = boundValue(p, most, 1, tables.lengthT2[p.n][p.m]);
  const int64_t sumT2 = diagonalT2(p, out.largestSum);
  out.sumBound = boundValue(p, most, 1, sumT2);
  pair.weights = weightSum(*pair.s, *pair.l, pair.common);
  if (pair.weights.sum <= 0) return out;
  out.weightedSumBound = boundValue(p, pair.weights.sum, pair.weights.count, sumT2);
  Diagonals diagonals;
  readDiagonals(e, pair, LetterPositions{positions, reversed}, &diagonals);
  out.diagonalBound =
      boundValue(p, pair.weights.sum, pair.weights.count, diagonalBound(diagonals, p));
  out.pieceBound = boundValue(p, pair.weights.sum, pair.weights.count, pieceBound(diagonals, p));
  out.sim = rules::listedPhrase(earlier, later) ? 0 : matchedSimilarity(diagonals, pair);
  return out;
}

double distanceFactor(int32_t dist, int32_t divisor) {
  double d = static_cast<double>(dist);
  return std::exp(-(d * d) / static_cast<double>(divisor));
}

int32_t badnessFromFactor(uint32_t sim, double factor) {
  return rules::badnessClamp(static_cast<double>(sim) * factor);
}

namespace {

// The least similarity whose badness under `factor` exceeds the threshold,
// or kNeverMet; found by halving, the badness growing with the similarity.
uint32_t leastPassing(double factor, int32_t threshold) {
  if (badnessFromFactor(kNeverMet - 1, factor) <= threshold) return kNeverMet;
  uint32_t low = 1;  // a similarity of 0 is never a finding
  uint32_t high = kNeverMet - 1;
  while (low < high) {
    const uint32_t mid = low + (high - low) / 2;
    if (badnessFromFactor(mid, factor) > threshold)
      high = mid;
    else
      low = mid + 1;
  }
  return low;
}

// A pair with a silent word is left out, unless the two words stand twice
// in a row.
bool silentPair(const WordFacts& earlier, const WordFacts& later, int32_t slot, int32_t length,
                const char* earlierText, const char* laterText) {
  return (earlier.silent || later.silent) &&
         !rules::twiceInARow(slot, length, earlierText, laterText);
}

}  // namespace

void FastScorer::startPass(const ContextWindow& window) {
  head_ = 0;
  for (int32_t t = 0; t < options_.contextLength; ++t) {
    describeWord(ring_[t], window.words[t], weights_);
    ring_[t].silent = isSilent(window.words[t]);
  }
  current_.described = false;
}

bool FastScorer::isSilent(const char* word) const {
  return options_.silentWord != nullptr && word[0] != '\0' && options_.silentWord(word);
}

FastScorer::FastScorer(const ScoreOptions& options, const WordCountTable* weights)
    : options_(options), weights_(options.useWordCount ? weights : nullptr) {
  for (int32_t d = 0; d < kFactorTable; ++d) {
    factors_[d] = distanceFactor(d, options_.distanceDivisor);
    needs_[d] = leastPassing(factors_[d], options_.threshold);
  }
  for (KnownWeight& known : known_) known.length = -1;
}

int32_t FastScorer::weightOf(const char* text, int32_t letters) {
  // A word of more letters than a slot holds is not kept (none comes from
  // the tokenizer).
  if (text[letters] != '\0') return wordWeight(*weights_, text);
  uint32_t hash = 2166136261u;
  for (int32_t i = 0; i < letters; ++i)
    hash = (hash ^ static_cast<unsigned char>(text[i])) * 16777619u;
  KnownWeight& known = known_[(hash ^ hash >> 16) % kKnownWeights];
  if (known.length != letters || std::memcmp(known.text, text, static_cast<size_t>(letters)) != 0) {
    known.weight = wordWeight(*weights_, text);
    std::memcpy(known.text, text, static_cast<size_t>(letters));
    known.length = letters;
  }
  return known.weight;
}

void FastScorer::describeCurrent(const char* text) {
  WordFacts& facts = current_.facts;
  // The entries of the word before, which this one may lack.
  for (int32_t q = 0; q < facts.length; ++q) {
    current_.positions[facts.index[q]] = 0;
    current_.reversed[facts.index[q]] = 0;
  }
  describeWord(facts, text, nullptr);
  current_.rows.made = false;
  if (weights_ != nullptr) facts.weight = weightOf(text, facts.length);
  facts.silent = isSilent(text);
  const auto letters = static_cast<size_t>(facts.length);
  std::memcpy(current_.text, text, letters);
  current_.text[letters] = '\0';
  if (facts.indexable) {
    for (size_t q = 0; q < letters; ++q) {
      current_.positions[facts.index[q]] |= 1u << q;
      current_.reversed[facts.index[q]] |= 1u << (kMaxWordLetters - 1 - q);
    }
  }
  current_.described = true;
}

double FastScorer::factorOf(int32_t dist) const {
  return dist >= 0 && dist < kFactorTable ? factors_[dist]
                                          : distanceFactor(dist, options_.distanceDivisor);
}

uint32_t FastScorer::needOf(int32_t dist) const {
  return dist >= 0 && dist < kFactorTable
             ? needs_[dist]
             : leastPassing(distanceFactor(dist, options_.distanceDivisor), options_.threshold);
}

Verdict FastScorer::checkWord(ContextWindow& window, const CurrentWord& word, FindingSink& sink) {
  // The loop of a run without silent words stays as lean as it was.
  return options_.silentWord != nullptr ? checkWordIn<true>(window, word, sink)
                                        : checkWordIn<false>(window, word, sink);
}

template <bool kGated>
Verdict FastScorer::checkWordIn(ContextWindow& window, const CurrentWord& word, FindingSink& sink) {
  const int32_t length = options_.contextLength;
  window.gaps[length - 1] = word.gapWeight;
  describeCurrent(word.text);
  const WordFacts& later = current_.facts;

  // The distance of each slot's pair, as distanceFrom sums it, newest first.
  int32_t dists[kWindowSlots];
  int64_t dist = 0;
  for (int32_t slot = length - 1; slot >= 0; --slot) {
    dist += window.gaps[slot];
    if (slot + 1 < length) dist += this->slot(slot + 1).share;
    dists[slot] = rules::clampToInt32(dist);
  }

  const bool laterIndexed = later.indexable && later.length > 0;
  const LaterWord laterWord{.facts = later,
                            .text = word.text,
                            .positions = {current_.positions, current_.reversed},
                            .rows = current_.rows};
  for (int32_t slot = 0; slot < length; ++slot) {
    const WordFacts& earlier = this->slot(slot);
    if (earlier.length == 0) continue;
    if (kGated && silentPair(earlier, later, slot, length, window.words[slot], word.text)) continue;
    const bool indexed = laterIndexed && earlier.indexable;
    // Without a shared letter no piece counts (3): the pair scores 0.
    if (indexed && (earlier.letters & later.letters) == 0) continue;
    int32_t d = dists[slot];
    // Weights that sum to that of two unlisted words leave the distance.
    if (weights_ != nullptr && earlier.weight + later.weight != rules::kUnlistedWeightSum)
      d = dampedDistance(d, earlier.weight, later.weight);
    uint32_t sim;
    if (indexed) {
      const uint32_t need = needOf(d);
      if (need == kNeverMet || !lengthsMayReach(earlier, later, need)) continue;
      sim = pairSimilarity(earlier, window.words[slot], laterWord, need);
    } else {
      sim = similarity(window.words[slot], word.text);
    }
    if (sim == 0) continue;
    const double factor = factorOf(d);
    const int32_t badness = badnessFromFactor(sim, factor);
    if (badness <= options_.threshold) continue;
    Verdict verdict = sink.onFinding(Finding{
        .slotIndex = slot, .wordsBack = length - slot, .badness = badness, .sim = sim, .dist = d});
    if (verdict != Verdict::Continue) return verdict;
  }
  return Verdict::Continue;
}

void FastScorer::shiftWindow(ContextWindow& window, const CurrentWord& word) {
  const int32_t length = options_.contextLength;
  qlt::shiftWindow(window, word, options_);
  ++head_;
  if (head_ + length > 2 * kWindowSlots) {
    for (int32_t t = 0; t + 1 < length; ++t) ring_[t] = ring_[head_ + t];
    head_ = 0;
  }
  // The facts checkWord worked out, when they are this word's.
  if (!current_.described || std::strcmp(current_.text, word.text) != 0) describeCurrent(word.text);
  ring_[head_ + length - 1] = current_.facts;
  current_.described = false;
}

}  // namespace qlt
