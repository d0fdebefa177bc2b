// The rules of scoring that the reference (similarity.cpp, context_window.cpp)
// and the fast path (fast_score.cpp, fast_loop.cpp) both apply, each kept
// here once so that the two cannot drift apart. Internal to the score
// library.
//
// The arithmetic is signed 32-bit with truncation toward zero, but for the
// scaling, whose steps are 32-bit unsigned; the order of the operations is
// part of each rule.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>

#include "score.h"
#include "text.h"

namespace qlt::rules {

inline int32_t clampToInt32(int64_t value) {
  if (value > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  if (value < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(value);
}

// A badness worked out in double, cut toward zero; one beyond the 32-bit
// range (a similarity that large) cannot be told apart from the largest.
inline int32_t badnessClamp(double badness) {
  if (badness >= static_cast<double>(std::numeric_limits<int32_t>::max()))
    return std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(badness);
}

// Twice the weight of a word that no wordcount entry matches: two such words
// keep their distance.
inline constexpr int32_t kUnlistedWeightSum = 2000;

// A silent word still pairs with itself right before it: the word in the
// newest slot, the same word.
inline bool twiceInARow(int32_t slot, int32_t contextLength, const char* earlier,
                        const char* later) {
  return slot == contextLength - 1 && std::strcmp(earlier, later) == 0;
}

// What a word adds to the distance of a pair that stands across it.
inline int32_t wordShare(int32_t letters) {
  return letters / 3 + 1;
}

// What a letter that the other word lacks adds to the letter weight sum: the
// complement of its weight to 2000, negative for the first-position weights
// of ъ, ы and ь.
inline int32_t lackedLetterWeight(int32_t weight) {
  return 2000 - weight;
}

// The letter weight average from its sum and count.
inline int32_t weightAverage(int32_t sum, int32_t count) {
  return count == 0 ? 0 : sum / count;
}

// How similarity sets up a pair: the shorter word s of n letters, the longer
// word l of m letters (n <= m; on equal lengths s is the earlier word).
struct PairShape {
  bool swapped;  // the earlier word is the longer one
  int32_t n;
  int32_t m;
  int32_t lim;  // the reach of the length term
  int32_t c;    // the piece length whose term is neither raised nor lowered
};

inline PairShape pairShape(int32_t earlierLength, int32_t laterLength) {
  PairShape p{};
  p.swapped = earlierLength > laterLength;
  p.n = p.swapped ? laterLength : earlierLength;
  p.m = p.swapped ? earlierLength : laterLength;
  p.lim = (3 * (p.n + p.m)) / 8 + 1;
  p.c = p.lim < p.n ? p.lim : p.n;
  return p;
}

// The score of a piece of k letters at ps in s and j in l whose letter
// similarities sum to letterSum: the later a piece starts in either word,
// the less it counts, and a piece close to the boundary between the earlier
// word's end and the later word's start counts more.
inline int32_t pieceScore(int32_t letterSum, int32_t ps, int32_t j, int32_t k, const PairShape& p) {
  int32_t h = letterSum - (letterSum * ps) / (3 * p.n);
  h -= (h * j) / (3 * p.m);
  // Letters between the two pieces across the end of the earlier word and
  // the start of the later one.
  const int32_t e = p.swapped ? (p.m - j - k) + ps : (p.n - ps - k) + j;
  if (e < 3) h += ((2 - e) * h) / 3;
  return h;
}

// The sum over the piece lengths 1..longest of the best piece score of each
// length (best[k]), where that best is high enough to count. The lengths
// beyond `longest` must have no piece that counts.
// REQUIRES: every best[k] >= 0.
inline int32_t pieceTotal(const int32_t* best, int32_t longest, const PairShape& p) {
  int32_t total = 0;
  for (int32_t k = 1; k <= longest; ++k) {
    // best / k > 6, for a best that is never negative.
    if (best[k] < 7 * k) continue;
    // Never negative: |k - c| is below lim, so each addition keeps more than
    // half of its best. (k - c) * best truncates toward zero for k < c.
    total += best[k] + ((k - p.c) * best[k]) / (2 * p.lim);
  }
  return total;
}

// The similarity of a pair from its piece total, scaled by the letter
// weight average and the two lengths; normProduct is lengthNorm(n) *
// lengthNorm(m).
inline uint32_t scaledSimilarity(int32_t weight, int32_t total, const PairShape& p,
                                 int32_t normProduct) {
  // The scaling below is unsigned; a negative weight taken as unsigned would
  // make a huge false finding of a pair whose words hardly share a letter, so
  // such a pair scores nothing.
  if (weight < 0) return 0;
  const auto un = static_cast<uint32_t>(p.n);
  const auto um = static_cast<uint32_t>(p.m);
  const uint32_t pieceDivisor = 9u * un * (un + 1u) / 2u;
  uint32_t score = static_cast<uint32_t>(weight) * static_cast<uint32_t>(total) / pieceDivisor;
  score -= ((um - un) * score) / (2u * um);
  return score * un * um / static_cast<uint32_t>(normProduct);
}

// The set phrases by the first bytes of their two words: bit i stands for
// ExceptionPairs[i]. Every pair is asked about, and few have a listed phrase
// with both first bytes, so that most are answered without a comparison.
struct PhraseIndex {
  uint64_t byEarlier[256] = {};
  uint64_t byLater[256] = {};
};
extern const PhraseIndex kPhraseIndex;

// True when (earlier, later) is a listed set phrase, whole words compared
// byte for byte.
inline bool listedPhrase(const char* earlier, const char* later) {
  uint64_t candidates = kPhraseIndex.byEarlier[static_cast<unsigned char>(earlier[0])] &
                        kPhraseIndex.byLater[static_cast<unsigned char>(later[0])];
  for (; candidates != 0; candidates &= candidates - 1) {
    const ExceptionPair& pair = ExceptionPairs[std::countr_zero(candidates)];
    if (std::strcmp(earlier, pair.left) == 0 && std::strcmp(later, pair.right) == 0) return true;
  }
  return false;
}

// Where a checking pass takes up a text resumed after counters.startLine:
// from the start of the text, the words of the lines up to the start line
// are read and moved into the window with their gaps, as the pass would
// read them, so that the tokenizer's sentence and paragraph state, the kept
// lines and the window stand as in an unbroken run; but they are neither
// scored, counted nor told to the progress. Returns the status of the read
// that went past the start line: Word with the first word after it in hand,
// counted and told to the progress as the pass tells every word.
inline ReadStatus passOverCheckedLines(TextReader& reader, ContextWindow& window,
                                       const ScoreOptions& options) {
  RunCounters& counters = *reader.counters;
  const auto startLine = static_cast<uint32_t>(counters.startLine);
  rewindInput(reader);
  counters.lineNumber = 0;
  const int32_t wordsBefore = counters.wordNumber;
  WordProgress* const progress = reader.progress;
  reader.progress = nullptr;
  ReadStatus status = ReadStatus::Word;
  for (;;) {
    status = nextWord(reader);
    if (status != ReadStatus::Word || static_cast<uint32_t>(counters.lineNumber) > startLine) break;
    window.gaps[options.contextLength - 1] = reader.currentWord.gapWeight;
    shiftWindow(window, reader.currentWord, options);
  }
  reader.progress = progress;
  counters.wordNumber = wordsBefore;
  if (status != ReadStatus::Word) return status;
  counters.wordNumber = plusOne(wordsBefore);
  if (progress != nullptr && progress->wordRead(counters)) return ReadStatus::Esc;
  return ReadStatus::Word;
}

// The checking loop, over any scorer that offers checkWord(window, word,
// sink) and shiftWindow(window, word): each word is read, scored
// against the window and then moved into it, until a read gives no word or
// a verdict ends the pass. With `wordInHand` the reader's current word has
// been read but not yet scored, and is the first.
template <typename Scorer>
LoopEnd scoreEachWord(TextReader& reader, ContextWindow& window, Scorer& scorer, FindingSink& sink,
                      bool wordInHand = false) {
  for (;; wordInHand = false) {
    if (!wordInHand) {
      const ReadStatus status = nextWord(reader);
      if (status != ReadStatus::Word) return loopEndOf(status);
    }
    const Verdict verdict = scorer.checkWord(window, reader.currentWord, sink);
    if (verdict != Verdict::Continue) return loopEndOf(verdict);
    scorer.shiftWindow(window, reader.currentWord);
  }
}

}  // namespace qlt::rules
