#include <cstdint>
#include <cstdio>
#include <cstring>

#include "driver/driver.h"
#include "report/report.h"
#include "text/text.h"

namespace qlt {

namespace {

// Line positions: history slot k is position k, the current line position 7.
constexpr int kCurrentPosition = kHistoryLines;

struct WordPlace {
  int position;   // line position of the word's line
  int32_t start;  // index of its first letter in that line
};

const char* lineAt(int position) {
  return position == kCurrentPosition ? lineStore.currentLine : lineStore.history[position];
}

int32_t lengthOf(const char* line) {
  return static_cast<int32_t>(strnlen(line, kLineSize - 1));
}

// Letters of the run that begins at `start`, also those beyond the 32 that
// the tokenizer takes into one word.
int32_t runLength(const char* line, int32_t start) {
  int32_t end = start;
  const int32_t length = lengthOf(line);
  while (end < length && isLetter(line + end)) ++end;
  return end - start;
}

int32_t currentWordStart() {
  const char* line = lineStore.currentLine;
  int32_t start = tokenizer.cursor;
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
bool findEarlierWord(int32_t wordsBack, int32_t currentStart, WordPlace* place) {
  int32_t runsMet = 0;
  for (int position = kCurrentPosition; position >= 0; --position) {
    const char* line = lineAt(position);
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

// A pair across a paragraph break is no repetition when the break is marked
// by an empty line before the earlier word's line or after the current line.
bool droppedAtParagraphBreak(int32_t wordsBack, const WordPlace& earlier) {
  if (tokenizer.breakAge == 0 || wordsBack < tokenizer.breakAge) return false;
  if (earlier.position >= 1 && lineAt(earlier.position - 1)[0] == '\0') return true;
  const char* following = peekLine();
  return following != nullptr && following[0] == '\0';
}

// Tabs go through standard output so that the terminal expands them; every
// other byte goes straight to the console, where it shows as a CP866 glyph.
void showLine(const char* line) {
  const int32_t length = lengthOf(line);
  for (int32_t i = 0; i < length; ++i) {
    if (line[i] == '\t')
      stdoutWrite("\t");
    else
      directByte(line[i]);
  }
}

void showFinding(const WordPlace& earlier) {
  stdoutWrite("\r");
  if (earlier.position != kCurrentPosition) {
    showLine(lineAt(earlier.position));
    stdoutWrite("\r\n");
    for (int position = earlier.position + 1; position < kCurrentPosition; ++position)
      stdoutPrintf("%.*s\r\n", static_cast<int>(lengthOf(lineAt(position))), lineAt(position));
  }
  showLine(lineStore.currentLine);
}

// The marker line keeps the text's tabs, so that the carets stand under the
// letters when both lines are shown with the same tab stops.
void writeFiller(const char* line, int32_t from, int32_t to) {
  for (int32_t i = from; i < to; ++i) std::fputc(line[i] == '\t' ? '\t' : ' ', logStream);
}

void writeCarets(int32_t count) {
  for (int32_t i = 0; i < count; ++i) std::fputc('^', logStream);
}

void writeLine(const char* line) {
  std::fprintf(logStream, "%.*s\r\n", static_cast<int>(lengthOf(line)), line);
}

void writeRecord(const WordPlace& earlier, int32_t currentStart, int32_t badness, uint32_t sim,
                 int32_t dist) {
  const char* current = lineStore.currentLine;
  const char* earlierLine = lineAt(earlier.position);
  const int32_t earlierEnd = earlier.start + runLength(earlierLine, earlier.start);

  std::fputs("\r\n", logStream);
  writeLine(earlierLine);
  writeFiller(earlierLine, 0, earlier.start);
  writeCarets(earlierEnd - earlier.start);
  if (earlier.position == kCurrentPosition) {
    writeFiller(current, earlierEnd, currentStart);
  } else {
    std::fputs("\r\n", logStream);
    for (int position = earlier.position + 1; position < kCurrentPosition; ++position)
      writeLine(lineAt(position));
    writeLine(current);
    writeFiller(current, 0, currentStart);
  }
  writeCarets(runLength(current, currentStart));
  std::fprintf(logStream,
               "\r\n                        line %u   sim = %u  dist = %u  badness = %u\r\n",
               static_cast<unsigned>(counters.lineNumber), static_cast<unsigned>(sim),
               static_cast<unsigned>(dist), static_cast<unsigned>(badness));
}

int32_t plusOne(int32_t value) {
  return static_cast<int32_t>(static_cast<uint32_t>(value) + 1u);
}

}  // namespace

int reportFinding(int32_t slotIndex, int32_t badness, uint32_t sim, int32_t dist) {
  const int32_t currentStart = currentWordStart();
  const int32_t wordsBack = settings.contextLength - slotIndex;
  WordPlace earlier{};
  if (!findEarlierWord(wordsBack, currentStart, &earlier)) return 0;
  if (droppedAtParagraphBreak(wordsBack, earlier)) return 0;
  counters.findings = plusOne(counters.findings);

  const bool wasAuto = settings.autoMode != 0;
  Answer answer = Yes;
  if (!wasAuto) {
    showFinding(earlier);
    directPrintf("\r\n                         line %u   sim = %u  dist = %u  badness = %u",
                 static_cast<unsigned>(counters.lineNumber), static_cast<unsigned>(sim),
                 static_cast<unsigned>(dist), static_cast<unsigned>(badness));
    answer = askYesNoAll(cp866<"\rЗапомнить">);
    if (answer == No) {
      directByte('N');
      stdoutWrite("\n\n");
      return 0;
    }
    if (answer != Yes && answer != All) return 1;
  }

  counters.written = plusOne(counters.written);
  writeRecord(earlier, currentStart, badness, sim, dist);
  // Each record goes out whole before the run goes on: a process killed by a
  // signal must not lose what the user confirmed or leave half a record. The
  // run driver checks the log's error state when it closes it.
  std::fflush(logStream);
  if (wasAuto) return 0;

  if (answer == All) {
    settings.autoMode = 1;
    directByte('A');
  } else {
    directByte('Y');
  }
  stdoutWrite("\n\n");
  return 0;
}

}  // namespace qlt
