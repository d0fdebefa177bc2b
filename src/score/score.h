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

// What scoring takes from the settings. Made by scoreOptions, which keeps the
// context length within the window and derives the divisor from it.
struct ScoreOptions {
  int32_t contextLength = 9;  // 1..30
  int32_t threshold = 600;
  int32_t useWordCount = 1;
  int32_t distanceDivisor = 32 * 9 * 9;  // 32 * contextLength^2
};
ScoreOptions scoreOptions(int32_t contextLength, int32_t threshold, int32_t useWordCount);

struct Finding {
  int32_t slotIndex;  // slot of the earlier word, 0 = oldest
  int32_t wordsBack;  // 1 = the word right before the current one
  int32_t badness;
  uint32_t sim;
  int32_t dist;
};

// How a finding was taken; anything but Continue ends the run.
enum class Verdict {
  Continue,
  EndRun,       // Esc or another key at the question
  NoKeyboard,   // a question could not be asked
  Interrupted,  // Ctrl-C at the question
};

// Takes each pair above the threshold, in the order they are found.
class FindingSink {
 public:
  virtual ~FindingSink() = default;
  virtual Verdict onFinding(const Finding& finding) = 0;
};

// Scores the current word against every earlier word of the window, oldest
// first, and hands the pairs above the threshold to `sink`. Stores the
// word's gap weight as the window's newest gap first. `weights` is the
// table of a complete wordcount pass, or null when useWordCount is clear.
// Stops at the first verdict other than Continue and returns it.
Verdict checkWord(ContextWindow& window, const CurrentWord& word, const ScoreOptions& options,
                  const WordCountTable* weights, FindingSink& sink);
// Moves the current word into the window and advances breakAge.
void shiftWindow(ContextWindow& window, const CurrentWord& word, const ScoreOptions& options,
                 Tokenizer& tokenizer);

// The badness of a pair: sim * e^(-dist^2 / divisor), truncated toward zero.
int32_t badnessOf(uint32_t sim, int32_t dist, int32_t divisor);
// The distance damped by the word weights of the two words (1..1000 each).
int32_t dampedDistance(int32_t dist, int32_t weightEarlier, int32_t weightLater);

// --- The checking loop ---------------------------------------------------------

enum class LoopEnd {
  EndOfInput,
  Esc,  // pressed while the words were read
  EndedByReport,
  NoKeyboard,
  Interrupted,
  ReadError,  // a read of the input failed
};

// The main pass of a run: a new pass over the reader's input from where it
// stands, every word scored against the window and then moved into it.
LoopEnd checkingLoop(TextReader& reader, ContextWindow& window, const ScoreOptions& options,
                     const WordCountTable* weights, FindingSink& sink);

}  // namespace qlt
