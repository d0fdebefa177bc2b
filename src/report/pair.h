// Internal to the report library: where the two words of a finding stand in
// the kept lines, and the rules that drop a pair before it is counted.
#pragma once

#include <cstdint>

#include "score.h"
#include "text.h"

namespace qlt {

// Line positions: history slot k is position k, the current line position 7.
constexpr int kCurrentPosition = kHistoryLines;

struct WordPlace {
  int position;   // line position of the word's line
  int32_t start;  // index of its first letter in that line
};

// Where the two words of a finding stand in the kept lines: each word's run
// of letters, also the letters beyond the 32 that the tokenizer takes into
// one word.
struct Pair {
  WordPlace earlier;
  int32_t earlierEnd;  // after the earlier word's run
  int32_t currentStart;
  int32_t currentEnd;
};

// Finds the pair and applies the report's rules: false when the finding is
// dropped (the earlier word beyond the kept lines, or the paragraph rule).
// May read the next line ahead.
bool locatePair(TextReader& reader, const Finding& finding, Pair* pair);

const char* lineAt(const LineStore& lines, int position);
const LinePlace& placeAt(const LineStore& lines, int position);
int32_t lengthOf(const char* line);
// Letters of the run of letters that begins at `start`.
int32_t runLength(const char* line, int32_t start);

}  // namespace qlt
