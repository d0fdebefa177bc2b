// Word frequency: the stem rule, and the optional first pass that counts the
// words of the text by stem and turns their frequencies into weights.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qlt {

// 1 when the two words count as forms of one word. Symmetric; any lengths.
int sameStem(const char* a, const char* b);

constexpr int kCountSlots = 3000;
constexpr int kCountSlotSize = 20;  // up to 19 bytes and the zero
constexpr int kCountBlockBytes = kCountSlots * kCountSlotSize;
static_assert(kCountBlockBytes == 60000);

struct ListedWord {
  int32_t value;     // the count until the weights are computed, then the weight
  const char* word;  // points into the table's slot block
};

struct WordCountTable {
  char (*slots)[kCountSlotSize] = nullptr;  // the one 60000-byte block, kept to the end
  int32_t counts[kCountSlots] = {};
  int32_t usedSlots = 0;
  int32_t incomplete = 0;
  ListedWord listed[kCountSlots] = {};
  int32_t listedCount = 0;
};

extern WordCountTable wordCountTable;

// Frees the block and clears the table (for tests).
void resetWordCountTable();

// Obtains the table's block; tests replace it to see the pass fail.
extern void* (*allocateCountBlock)(size_t bytes);

// The counting pass over inputStream from where it stands. Returns 0 when the
// weights are ready and the input stands after the first startLine lines of
// the text again; 1 when the user pressed Esc (lineNumber and wordNumber 0).
int runWordCount();

// Weight 1..1000 of a word; 1000 when it matches no listed word.
int32_t wordWeight(const char* word);

}  // namespace qlt
