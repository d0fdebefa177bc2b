#include "pair.h"

#include <cstring>

namespace qlt {

const char* lineAt(const LineStore& lines, int position) {
  return position == kCurrentPosition ? lines.currentLine : lines.history[position];
}

const LinePlace& placeAt(const LineStore& lines, int position) {
  return position == kCurrentPosition ? lines.currentLinePlace() : lines.historyLinePlace(position);
}

int32_t lengthOf(const char* line) {
  return static_cast<int32_t>(strnlen(line, kLineSize - 1));
}

int32_t runLength(const char* line, int32_t start) {
  int32_t end = start;
  const int32_t length = lengthOf(line);
  while (end < length && isLetter(line + end)) ++end;
  return end - start;
}

namespace {

int32_t currentWordStart(const TextReader& reader) {
  const char* line = reader.lineStore.currentLine;
  int32_t start = reader.tokenizer.cursor;
  const int32_t length = lengthOf(line);
  if (start > length) start = length;
  if (start < 0) start = 0;
  while (start > 0 && isLetter(line + start - 1)) --start;
  return start;
}

// The d-th run of letters before the current word, counted backwards through
// the current line and then the kept lines. A run ends at the start of its
// line, so one that begins at byte 0 of the oldest kept line is still found.
// False when the run lies further back than the kept lines reach.
bool findEarlierWord(const LineStore& lines, int32_t wordsBack, int32_t currentStart,
                     WordPlace* place) {
  int32_t runsMet = 0;
  for (int position = kCurrentPosition; position >= 0; --position) {
    const char* line = lineAt(lines, position);
    int32_t i = position == kCurrentPosition ? currentStart : lengthOf(line);
    bool inRun = false;
    while (i-- > 0) {
      if (isLetter(line + i)) {
        inRun = true;
        continue;
      }
      if (inRun && ++runsMet == wordsBack) {
        *place = {position, i + 1};
        return true;
      }
      inRun = false;
    }
    if (inRun && ++runsMet == wordsBack) {
      *place = {position, 0};
      return true;
    }
  }
  return false;
}

// The line before the earlier word's is empty. Where lines come in pieces
// of file lines, it is the file line before the earlier word's that counts:
// the line before the first piece of it, when that is a whole file line of
// its own.
bool emptyLineBefore(const TextReader& reader, const WordPlace& earlier) {
  const LineStore& lines = reader.lineStore;
  int position = earlier.position;
  const bool pieces = linesComeInPieces(reader.options);
  if (pieces)
    while (position > 0 && placeAt(lines, position).piece) --position;
  if (position < 1) return false;
  if (pieces && placeAt(lines, position).piece) return false;
  return lineAt(lines, position - 1)[0] == '\0' && !placeAt(lines, position - 1).piece;
}

// A pair across a paragraph break is no repetition when the break is marked
// by an empty line before the earlier word's line or after the current line.
bool droppedAtParagraphBreak(TextReader& reader, int32_t wordsBack, const WordPlace& earlier) {
  const int32_t breakAge = reader.tokenizer.breakAge;
  if (breakAge == 0 || wordsBack < breakAge) return false;
  if (emptyLineBefore(reader, earlier)) return true;
  return followingFileLine(reader) == FollowingLine::Empty;
}

}  // namespace

// Finds the pair and applies the report's rules: false when the finding is
// dropped (the earlier word beyond the kept lines, or the paragraph rule).
bool locatePair(TextReader& reader, const Finding& finding, Pair* pair) {
  const LineStore& lines = reader.lineStore;
  pair->currentStart = currentWordStart(reader);
  if (!findEarlierWord(lines, finding.wordsBack, pair->currentStart, &pair->earlier)) return false;
  if (droppedAtParagraphBreak(reader, finding.wordsBack, pair->earlier)) return false;
  const char* earlierLine = lineAt(lines, pair->earlier.position);
  pair->earlierEnd = pair->earlier.start + runLength(earlierLine, pair->earlier.start);
  pair->currentEnd = pair->currentStart + runLength(lines.currentLine, pair->currentStart);
  return true;
}

}  // namespace qlt
