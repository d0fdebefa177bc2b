#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include "pair.h"
#include "report.h"

namespace qlt {

namespace {

// Shows characters [from, to) of a kept line. Tabs go through standard
// output so that the terminal expands them; the rest goes straight to the
// console, where a CP866 byte shows as its glyph.
void showChars(Console& console, const char* line, const LinePlace& place, int32_t from, int32_t to,
               Encoding encoding, std::string& scratch) {
  int32_t i = from;
  while (i < to) {
    if (line[i] == '\t') {
      stdoutWrite(console, "\t");
      ++i;
      continue;
    }
    int32_t end = i;
    while (end < to && line[end] != '\t') ++end;
    scratch.clear();
    appendShownText(scratch, line, place, i, end, encoding);
    console.writeDirect(scratch.data(), scratch.size());
    i = end;
  }
}

// A whole line, with the runs [a, aEnd) and [b, bEnd) set apart (an empty
// run sets nothing apart).
void showLine(Console& console, const char* line, const LinePlace& place, Encoding encoding,
              int32_t a, int32_t aEnd, int32_t b, int32_t bEnd, std::string& scratch) {
  const int32_t length = lengthOf(line);
  int32_t i = 0;
  for (auto [start, end] : {std::pair{a, aEnd}, std::pair{b, bEnd}}) {
    if (start >= end || start < i) continue;
    showChars(console, line, place, i, start, encoding, scratch);
    console.emphasis(true);
    showChars(console, line, place, start, end, encoding, scratch);
    console.emphasis(false);
    i = end;
  }
  showChars(console, line, place, i, length, encoding, scratch);
}

void appendLine(std::string& out, const char* line, const LinePlace& place, Encoding encoding) {
  appendShownText(out, line, place, 0, lengthOf(line), encoding);
  out.append("\r\n");
}

void showFinding(Console& console, const LineStore& lines, const Pair& pair, Encoding encoding,
                 std::string& scratch) {
  const WordPlace& earlier = pair.earlier;
  stdoutWrite(console, "\r");
  if (earlier.position != kCurrentPosition) {
    showLine(console, lineAt(lines, earlier.position), placeAt(lines, earlier.position), encoding,
             earlier.start, pair.earlierEnd, 0, 0, scratch);
    stdoutWrite(console, "\r\n");
    for (int position = earlier.position + 1; position < kCurrentPosition; ++position) {
      scratch.clear();
      appendLine(scratch, lineAt(lines, position), placeAt(lines, position), encoding);
      console.writeStdout(scratch.data(), scratch.size());
    }
    showLine(console, lines.currentLine, lines.currentLinePlace(), encoding, pair.currentStart,
             pair.currentEnd, 0, 0, scratch);
  } else {
    showLine(console, lines.currentLine, lines.currentLinePlace(), encoding, earlier.start,
             pair.earlierEnd, pair.currentStart, pair.currentEnd, scratch);
  }
}

// The marker line keeps the text's tabs, so that the carets stand under the
// letters when both lines are shown with the same tab stops.
void appendFiller(std::string& out, const char* line, const LinePlace& place, int32_t from,
                  int32_t to, Encoding encoding) {
  for (int32_t i = from; i < to; ++i) {
    out.push_back(line[i] == '\t' ? '\t' : ' ');
    out.append(static_cast<size_t>(markerColumns(place, i, encoding) - 1), ' ');
  }
}

void appendCarets(std::string& out, const LinePlace& place, int32_t from, int32_t to,
                  Encoding encoding) {
  for (int32_t i = from; i < to; ++i)
    out.append(static_cast<size_t>(markerColumns(place, i, encoding)), '^');
}

void formatRecord(std::string& out, const LineStore& lines, const Pair& pair,
                  const Finding& finding, int32_t lineNumber, Encoding encoding) {
  const char* current = lines.currentLine;
  const LinePlace& currentPlace = lines.currentLinePlace();
  const WordPlace& earlier = pair.earlier;
  const char* earlierLine = lineAt(lines, earlier.position);
  const LinePlace& earlierPlace = placeAt(lines, earlier.position);

  out.assign("\r\n");
  appendLine(out, earlierLine, earlierPlace, encoding);
  appendFiller(out, earlierLine, earlierPlace, 0, earlier.start, encoding);
  appendCarets(out, earlierPlace, earlier.start, pair.earlierEnd, encoding);
  if (earlier.position == kCurrentPosition) {
    appendFiller(out, current, currentPlace, pair.earlierEnd, pair.currentStart, encoding);
  } else {
    out.append("\r\n");
    for (int position = earlier.position + 1; position < kCurrentPosition; ++position)
      appendLine(out, lineAt(lines, position), placeAt(lines, position), encoding);
    appendLine(out, current, currentPlace, encoding);
    appendFiller(out, current, currentPlace, 0, pair.currentStart, encoding);
  }
  appendCarets(out, currentPlace, pair.currentStart, pair.currentEnd, encoding);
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
  const Encoding encoding = reader_.options.encoding;
  Pair pair{};
  if (!locatePair(reader_, finding, &pair)) return Verdict::Continue;
  counters.findings = plusOne(counters.findings);

  const bool wasAuto = autoMode_;
  Answer answer = Answer::Yes;
  if (!wasAuto) {
    showFinding(console_, reader_.lineStore, pair, encoding, record_);
    directPrintf(console_,
                 "\r\n                         line %u   sim = %u  dist = %u  badness = %u",
                 static_cast<unsigned>(counters.lineNumber), static_cast<unsigned>(finding.sim),
                 static_cast<unsigned>(finding.dist), static_cast<unsigned>(finding.badness));
    answer = askYesNoAll(console_, phrase<"\rЗапомнить">.in(encoding), reader_.interrupt);
    switch (answer) {
      case Answer::Yes:
      case Answer::All:
        break;
      case Answer::No:
        directByte(console_, 'N');
        stdoutWrite(console_, "\n\n");
        return Verdict::Continue;
      case Answer::NoKeyboard:
        return Verdict::NoKeyboard;
      case Answer::Interrupted:
        return Verdict::Interrupted;
      default:
        return Verdict::EndRun;
    }
  }

  counters.written = plusOne(counters.written);
  formatRecord(record_, reader_.lineStore, pair, finding, counters.lineNumber, encoding);
  // A record goes out whole before the run goes on: a process killed by a
  // signal must not lose what the user confirmed or leave half a record. The
  // sink keeps a failure for the run driver to report.
  log_.append(record_.data(), record_.size());
  if (wasAuto) return Verdict::Continue;

  if (answer == Answer::All) {
    autoMode_ = true;
    directByte(console_, 'A');
  } else {
    directByte(console_, 'Y');
  }
  stdoutWrite(console_, "\n\n");
  return Verdict::Continue;
}

}  // namespace qlt
