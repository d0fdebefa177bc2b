// Similarity and scoring: the built-in letter tables, the similarity of two
// words, and the context window in which each word is scored against the
// words before it.
#pragma once

#include <cstdint>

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

extern ContextWindow contextWindow;

void resetContextWindow();

struct Finding {
  int32_t slotIndex;
  int32_t badness;
  uint32_t sim;
  int32_t dist;
};

// Scores currentWord against every earlier word of the window and reports the
// pairs above the threshold. Returns 1 when the report ended the run, else 0.
int checkWord();
// Moves currentWord into the window and advances the tokenizer's breakAge.
void shiftWindow();

// The badness of a pair: sim * e^(-dist^2 / divisor), truncated toward zero.
int32_t badnessOf(uint32_t sim, int32_t dist, int32_t divisor);

}  // namespace qlt
