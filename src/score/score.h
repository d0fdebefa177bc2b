// Similarity and scoring: the built-in letter tables, the similarity of two
// words, the context window in which each word is scored against the words
// before it, and the checking loop that drives them.
//
// Offers: the tables; similarity; ContextWindow with checkWord and
// shiftWindow; checkingLoop, the main pass of a run.
// Needs from its caller: the ScoreOptions (derived once from the settings),
// the TextReader that delivers the words, the WordCountTable when the
// wordcount pass ran, and a FindingSink that takes every pair above the
// threshold and says whether the run goes on.
#pragma once

#include <cstdint>

#include "freq.h"
#include "text.h"

namespace qlt {

// --- Letter tables (constant data) ------------------------------------------

constexpr int kAlphabet = 32;

// LetterSimilarity[row][column], both in letterIndex order; the row letter
// comes from the shorter word.
extern const int16_t LetterSimilarity[kAlphabet][kAlphabet];

struct LetterWeight {
  int32_t innerWeight;  // anywhere but the first position
  int32_t firstWeight;  // as the first letter of a word
};
extern const LetterWeight LetterWeights[kAlphabet];

// Ordered pairs of set phrases that never count as a finding.
struct ExceptionPair {
  const char* left;   // the earlier word
  const char* right;  // the later word
};
constexpr int kExceptionPairCount = 63;
extern const ExceptionPair ExceptionPairs[kExceptionPairCount];

// 1 when (earlier, later) is listed, whole words compared byte for byte.
int isExceptionPair(const char* earlier, const char* later);

// --- Word similarity ------------------------------------------------------

// How alike the earlier word (from the window) and the later (current) word
// are. REQUIRES: both are 1..32 lower-case CP866 letters, zero-terminated.
uint32_t similarity(const char* earlier, const char* later);
// Average significance of the letters of the shorter and the longer word.
int32_t letterWeightAverage(const char* shorter, const char* longer);
// Length normalisation for a word length 1..32.
int32_t lengthNorm(int32_t x);

// --- Context window ---------------------------------------------------------

constexpr int kWindowSlots = 30;
// A slot holds a whole word of the tokenizer (up to 32 letters) and its zero,
// so that a long earlier word is compared in full, as the current word is.
constexpr int kWindowSlotSize = 33;

struct ContextWindow {
  // Slot 0 the oldest, slot contextLength-1 the word right before the current
  // one; first byte 0 for an empty slot.
  char words[kWindowSlots][kWindowSlotSize] = {};
  // gaps[t]: weight of the gap after the word in slot t.
  int32_t gaps[kWindowSlots] = {};
};

// A word whose every pair the sink drops, but for a pair of it twice in a
// row: the caller's rule on a lower-case word, zero-terminated (in the
// editor's mode, a function word: such a pair is dropped unless it is a
// slip of the pen, «что что-то»). Scoring leaves such pairs out, so that
// what the sink would never keep costs nothing.
using SilentWord = bool (*)(const char* word);

// What scoring takes from the settings. Made by scoreOptions, which keeps the
// context length within the window and derives the divisor from it.
struct ScoreOptions {
  int32_t contextLength = 9;  // 1..30
  int32_t threshold = 600;
  int32_t useWordCount = 1;
  int32_t distanceDivisor = 32 * 9 * 9;  // 32 * contextLength^2
  SilentWord silentWord = nullptr;       // null: every word pairs
};
ScoreOptions scoreOptions(int32_t contextLength, int32_t threshold, int32_t useWordCount);

struct Finding {
  int32_t slotIndex;  // slot of the earlier word, 0 = oldest
  int32_t wordsBack;  // 1 = the word right before the current one
  int32_t badness;
  uint32_t sim;
  int32_t dist;
  bool operator==(const Finding&) const = default;
};

// How a finding was taken; anything but Continue ends the run.
enum class Verdict {
  Continue,
  EndRun,       // Esc or another key at the question
  NoKeyboard,   // a question could not be asked
  Interrupted,  // Ctrl-C at the question
  OutputLost,   // the finding could not be written out, nor can any later one
};

// Takes each pair above the threshold, in the order they are found.
class FindingSink {
 public:
  virtual ~FindingSink() = default;
  virtual Verdict onFinding(const Finding& finding) = 0;
};

// Scores the current word against every earlier word of the window, oldest
// first, and hands the pairs above the threshold to `sink`; with a
// silentWord, not a pair with such a word in it, unless it is the same word
// twice in a row. Stores the word's gap weight as the window's newest gap first. `weights` is the
// table of a complete wordcount pass, or null when useWordCount is clear.
// Stops at the first verdict other than Continue and returns it.
Verdict checkWord(ContextWindow& window, const CurrentWord& word, const ScoreOptions& options,
                  const WordCountTable* weights, FindingSink& sink);
// Moves the current word into the window.
void shiftWindow(ContextWindow& window, const CurrentWord& word, const ScoreOptions& options);

// The badness of a pair: sim * e^(-dist^2 / divisor), truncated toward zero.
int32_t badnessOf(uint32_t sim, int32_t dist, int32_t divisor);
// The distance damped by the word weights of the two words (1..1000 each).
int32_t dampedDistance(int32_t dist, int32_t weightEarlier, int32_t weightLater);

// --- Fast scoring ------------------------------------------------------------
// The same pairs, scores and findings as checkWord in a fraction of the
// time: what scoring needs of a word is worked out once, when it is read,
// and most pairs are ruled out by an upper bound of their similarity before
// their letters are matched. fast_score.cpp proves each step; checkWord and
// similarity stay the reference that the tests hold the fast path to. The
// rules both apply are kept once, in the library's own rules.h.

// What scoring needs of one word.
struct WordFacts {
  int32_t length = 0;     // letters; 0 for an empty slot
  int32_t share = 1;      // length / 3 + 1, what it adds to the distance of a pair across it
  int32_t weight = 1000;  // its wordWeight, when the weights are used
  uint32_t letters = 0;   // bit letterIndex(x) for each letter x of the word
  // Every byte is a lower-case CP866 letter, so that letterIndex applies.
  // Otherwise the word is scored by the reference similarity.
  bool indexable = true;
  uint8_t index[kMaxWordLetters] = {};  // letterIndex of each letter
  // For the letter weight average: how often each letter stands after the
  // first position, and the sum of 2000 - innerWeight over those positions.
  uint8_t innerCount[kAlphabet] = {};
  int32_t missingInner = 0;
  // The most one letter of the word can add to the letter weight sum of a
  // pair it is in, whichever word of the pair it is and whatever the other.
  int32_t mostWeight = 0;
  // The options' silentWord says so: it pairs only with itself right before it.
  bool silent = false;
};

// What each letter of the alphabet scores against each letter of one word
// under the letter table made symmetric: row x holds it in bytes
// [kMaxWordLetters, 2 kMaxWordLetters), 0 past the word's end, between
// zeros, so that the sums of a pair can read a row at any shift. They are
// laid out when a pair of the word first needs them.
struct LetterRows {
  alignas(16) uint8_t row[kAlphabet][3 * kMaxWordLetters] = {};
  int32_t width = 0;  // of the part of each row written last
  bool made = false;
};

// `weights`: the table when the wordcount weights are used, else null.
void describeWord(WordFacts& facts, const char* word, const WordCountTable* weights);

// The fast path's similarity of a pair and the upper bounds it checks
// before matching the letters (see fast_score.cpp), worked out in full:
// sim always equals similarity(earlier, later) and never exceeds a bound.
// Same REQUIRES as similarity.
struct FastSimilarity {
  // From the lengths and the heaviest letter of either word alone.
  uint32_t lengthBound = 0;
  // The largest sum of the letter similarities along a diagonal of the pair
  // (the letters s[i] and l[i + d] for one d), under the table made
  // symmetric; 9 times the shorter length where it is 255 or more.
  int32_t largestSum = 0;
  // From the lengths, the heaviest letter and largestSum.
  uint32_t sumBound = 0;
  uint32_t weightedSumBound = 0;  // the same with the pair's own letter weight average
  uint32_t diagonalBound = 0;     // from the diagonals that hold a pair of equal letters
  // The same diagonal by diagonal, with the boundary bonus only where it can
  // be given.
  uint32_t pieceBound = 0;
  uint32_t sim = 0;
};
FastSimilarity fastSimilarity(const char* earlier, const char* later);

// The damping of badnessOf split in two: the factor e^(-dist^2 / divisor),
// and the badness of a similarity under it. badnessFromFactor(sim,
// distanceFactor(dist, divisor)) is badnessOf(sim, dist, divisor), bit for bit.
double distanceFactor(int32_t dist, int32_t divisor);
int32_t badnessFromFactor(uint32_t sim, double factor);

// checkWord and shiftWindow for one pass, with the facts of every word of
// the window kept in step with it: the window must change only through
// this scorer's shiftWindow between startPass and the pass's end.
class FastScorer {
 public:
  // `weights`: the table of a complete wordcount pass, or null; used only
  // when options.useWordCount is set, as checkWord uses it.
  FastScorer(const ScoreOptions& options, const WordCountTable* weights);

  // The facts of the words the window holds as a pass begins.
  void startPass(const ContextWindow& window);
  // As checkWord: the same findings, in the same order, and the same window.
  Verdict checkWord(ContextWindow& window, const CurrentWord& word, FindingSink& sink);
  // As shiftWindow; the facts of the word just checked move in with it.
  void shiftWindow(ContextWindow& window, const CurrentWord& word);

 private:
  static constexpr int32_t kFactorTable = 1024;
  struct Current {
    WordFacts facts;
    // Bit q where the word's letter q is this letter, and the same in bit
    // 31 - q; 0 for the letters it lacks.
    uint32_t positions[kAlphabet] = {};
    uint32_t reversed[kAlphabet] = {};
    LetterRows rows;
    char text[kMaxWordLetters + 1] = {};
    bool described = false;
  };
  // The weights of the words met lately, by a hash of their letters: the
  // words of a text repeat, and wordWeight searches the table by stem.
  struct KnownWeight {
    int32_t length;  // -1: none yet
    int32_t weight;
    char text[kMaxWordLetters];
  };
  static constexpr int kKnownWeights = 2048;
  void describeCurrent(const char* text);
  int32_t weightOf(const char* text, int32_t letters);
  bool isSilent(const char* word) const;
  template <bool kGated>
  Verdict checkWordIn(ContextWindow& window, const CurrentWord& word, FindingSink& sink);
  // distanceFactor of a distance, and the least similarity that passes at
  // it, from the tables when the distance is below their size.
  double factorOf(int32_t dist) const;
  uint32_t needOf(int32_t dist) const;

  const WordFacts& slot(int32_t t) const { return ring_[head_ + t]; }

  ScoreOptions options_;
  const WordCountTable* weights_;
  // The facts of slot t stand at ring_[head_ + t]; they move only when the
  // end of the ring is reached.
  WordFacts ring_[2 * kWindowSlots];
  int32_t head_ = 0;
  Current current_;
  // For the distances below the table's size: distanceFactor, and the least
  // similarity whose badness exceeds the threshold.
  double factors_[kFactorTable];
  uint32_t needs_[kFactorTable];
  KnownWeight known_[kKnownWeights];
};

// --- The checking loop ---------------------------------------------------------

enum class LoopEnd {
  EndOfInput,
  Esc,  // pressed while the words were read
  EndedByReport,
  NoKeyboard,
  Interrupted,
  ReadError,   // a read of the input failed
  OutputLost,  // the report could not write a finding out
};

// How a pass ends when a word cannot be read (any status but Word), and when
// the sink's verdict on a pair stops it (any verdict but Continue).
LoopEnd loopEndOf(ReadStatus status);
LoopEnd loopEndOf(Verdict verdict);

// The main pass of a run: a new pass over the reader's input from where it
// stands, every word scored against the window and then moved into it.
// A run resumed after a line (counters.startLine above 0) is read from the
// start of the text instead: the words up to the end of the start line go
// into the window as the pass reads them, with the tokenizer's sentence and
// paragraph state and the kept lines, but are neither scored, counted nor
// told to the progress, so that the first words after the start line are
// checked against the words before them, as in an unbroken run.
// The reference: every pair scored by checkWord.
LoopEnd checkingLoop(TextReader& reader, ContextWindow& window, const ScoreOptions& options,
                     const WordCountTable* weights, FindingSink& sink);

// The same pass with the fast scorer: the same findings in the same order,
// the same verdicts, and the reader, counters and window left as
// checkingLoop leaves them. With `threads` above 1 the words are scored
// ahead of the loop on that many threads (see fast_loop.cpp); the loop
// itself still reads every word and hands the findings on in order.
LoopEnd fastCheckingLoop(TextReader& reader, ContextWindow& window, const ScoreOptions& options,
                         const WordCountTable* weights, FindingSink& sink, int threads);

}  // namespace qlt
