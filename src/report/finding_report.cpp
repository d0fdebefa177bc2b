#include <cstdint>
#include <cstdio>
#include <cstring>

#include "report.h"

namespace qlt {

namespace {

// Line positions: history slot k is position k, the current line position 7.
constexpr int kCurrentPosition = kHistoryLines;

struct WordPlace {
  int position;   // line position of the word's line
  int32_t start;  // index of its first letter in that line
};

const char* lineAt(const LineStore& lines, int position) {
  return position == kCurrentPosition ? lines.currentLine : lines.history[position];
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

// A pair across a paragraph break is no repetition when the break is marked
// by an empty line before the earlier word's line or after the current line.
bool droppedAtParagraphBreak(TextReader& reader, int32_t wordsBack, const WordPlace& earlier) {
  const int32_t breakAge = reader.tokenizer.breakAge;
  if (breakAge == 0 || wordsBack < breakAge) return false;
  if (earlier.position >= 1 && lineAt(reader.lineStore, earlier.position - 1)[0] == '\0')
    return true;
  const char* following = peekLine(reader);
  return following != nullptr && following[0] == '\0';
}

// Tabs go through standard output so that the terminal expands them; every
// other byte goes straight to the console, where it shows as a CP866 glyph.
void showLine(Console& console, const char* line) {
  const int32_t length = lengthOf(line);
  for (int32_t i = 0; i < length; ++i) {
    if (line[i] == '\t')
      stdoutWrite(console, "\t");
    else
      directByte(console, line[i]);
  }
}

void showFinding(Console& console, const LineStore& lines, const WordPlace& earlier) {
  stdoutWrite(console, "\r");
  if (earlier.position != kCurrentPosition) {
    showLine(console, lineAt(lines, earlier.position));
    stdoutWrite(console, "\r\n");
    for (int position = earlier.position + 1; position < kCurrentPosition; ++position) {
      const char* line = lineAt(lines, position);
      stdoutPrintf(console, "%.*s\r\n", static_cast<int>(lengthOf(line)), line);
    }
  }
  showLine(console, lines.currentLine);
}

// The marker line keeps the text's tabs, so that the carets stand under the
// letters when both lines are shown with the same tab stops.
void appendFiller(std::string& out, const char* line, int32_t from, int32_t to) {
  for (int32_t i = from; i < to; ++i) out.push_back(line[i] == '\t' ? '\t' : ' ');
}

void appendLine(std::string& out, const char* line) {
  out.append(line, static_cast<size_t>(lengthOf(line)));
  out.append("\r\n");
}

void formatRecord(std::string& out, const LineStore& lines, const WordPlace& earlier,
                  int32_t currentStart, const Finding& finding, int32_t lineNumber) {
  const char* current = lines.currentLine;
  const char* earlierLine = lineAt(lines, earlier.position);
  const int32_t earlierEnd = earlier.start + runLength(earlierLine, earlier.start);

  out.assign("\r\n");
  appendLine(out, earlierLine);
  appendFiller(out, earlierLine, 0, earlier.start);
  out.append(static_cast<size_t>(earlierEnd - earlier.start), '^');
  if (earlier.position == kCurrentPosition) {
    appendFiller(out, current, earlierEnd, currentStart);
  } else {
    out.append("\r\n");
    for (int position = earlier.position + 1; position < kCurrentPosition; ++position)
      appendLine(out, lineAt(lines, position));
    appendLine(out, current);
    appendFiller(out, current, 0, currentStart);
  }
  out.append(static_cast<size_t>(runLength(current, currentStart)), '^');
  char numbers[128];
  int n =
      std::snprintf(numbers, sizeof numbers,
                    "\r\n                        line %u   sim = %u  dist = %u  badness = %u\r\n",
                    static_cast<unsigned>(lineNumber), static_cast<unsigned>(finding.sim),
                    static_cast<unsigned>(finding.dist), static_cast<unsigned>(finding.badness));
  out.append(numbers, static_cast<size_t>(n));
}

}  // namespace

Verdict FindingReport::onFinding(const Finding& finding) {
  RunCounters& counters = *reader_.counters;
  const int32_t currentStart = currentWordStart(reader_);
  WordPlace earlier{};
  if (!findEarlierWord(reader_.lineStore, finding.wordsBack, currentStart, &earlier))
    return Verdict::Continue;
  if (droppedAtParagraphBreak(reader_, finding.wordsBack, earlier)) return Verdict::Continue;
  counters.findings = plusOne(counters.findings);

  const bool wasAuto = autoMode_;
  Answer answer = Yes;
  if (!wasAuto) {
    showFinding(console_, reader_.lineStore, earlier);
    directPrintf(console_,
                 "\r\n                         line %u   sim = %u  dist = %u  badness = %u",
                 static_cast<unsigned>(counters.lineNumber), static_cast<unsigned>(finding.sim),
                 static_cast<unsigned>(finding.dist), static_cast<unsigned>(finding.badness));
    answer = askYesNoAll(console_, cp866<"\rЗапомнить">, reader_.interrupt);
    switch (answer) {
      case Yes:
      case All:
        break;
      case No:
        directByte(console_, 'N');
        stdoutWrite(console_, "\n\n");
        return Verdict::Continue;
      case NoKeyboard:
        return Verdict::NoKeyboard;
      case Interrupted:
        return Verdict::Interrupted;
      default:
        return Verdict::EndRun;
    }
  }

  counters.written = plusOne(counters.written);
  formatRecord(record_, reader_.lineStore, earlier, currentStart, finding, counters.lineNumber);
  // A record goes out whole before the run goes on: a process killed by a
  // signal must not lose what the user confirmed or leave half a record. The
  // sink keeps a failure for the run driver to report.
  log_.append(record_.data(), record_.size());
  if (wasAuto) return Verdict::Continue;

  if (answer == All) {
    autoMode_ = true;
    directByte(console_, 'A');
  } else {
    directByte(console_, 'Y');
  }
  stdoutWrite(console_, "\n\n");
  return Verdict::Continue;
}

}  // namespace qlt
