#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include "report.h"

namespace qlt {

namespace {

constexpr int kCurrentPosition = KeptLines::kCurrent;

// Shows characters [from, to) of a kept line, in the console's encoding.
// Tabs go through standard output so that the terminal expands them; the
// rest goes straight to the console, where a CP866 byte shows as its glyph.
void showChars(Console& console, const char* line, const LinePlace& place, int32_t from, int32_t to,
               const TextEncoding& text, std::string& scratch) {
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
    text.appendShown(scratch, line, place, i, end, console.outputEncoding());
    console.writeDirect(scratch.data(), scratch.size());
    i = end;
  }
}

// A whole kept line, with the runs [a, aEnd) and [b, bEnd) set apart (an
// empty run sets nothing apart).
void showLine(Console& console, const KeptLines& lines, int position, const TextEncoding& text,
              int32_t a, int32_t aEnd, int32_t b, int32_t bEnd, std::string& scratch) {
  const char* line = lines.text(position);
  const LinePlace& place = lines.place(position);
  const int32_t length = lines.length(position);
  int32_t i = 0;
  for (auto [start, end] : {std::pair{a, aEnd}, std::pair{b, bEnd}}) {
    if (start >= end || start < i) continue;
    showChars(console, line, place, i, start, text, scratch);
    console.emphasis(true);
    showChars(console, line, place, start, end, text, scratch);
    console.emphasis(false);
    i = end;
  }
  showChars(console, line, place, i, length, text, scratch);
}

// A whole kept line and its line end, written in `target`.
void appendLine(std::string& out, const KeptLines& lines, int position, const TextEncoding& text,
                Encoding target) {
  text.appendShown(out, lines.text(position), lines.place(position), 0, lines.length(position),
                   target);
  out.append("\r\n");
}

void showFinding(Console& console, const LocatedFinding& finding, std::string& scratch) {
  const KeptLines& lines = finding.lines;
  const TextEncoding& text = *finding.encoding;
  const LocatedWord& earlier = finding.earlier;
  const LocatedWord& current = finding.current;
  stdoutWrite(console, "\r");
  if (earlier.position != kCurrentPosition) {
    showLine(console, lines, earlier.position, text, earlier.start, earlier.end, 0, 0, scratch);
    stdoutWrite(console, "\r\n");
    for (int position = earlier.position + 1; position < kCurrentPosition; ++position) {
      scratch.clear();
      appendLine(scratch, lines, position, text, console.outputEncoding());
      console.writeStdout(scratch.data(), scratch.size());
    }
    showLine(console, lines, kCurrentPosition, text, current.start, current.end, 0, 0, scratch);
  } else {
    showLine(console, lines, kCurrentPosition, text, earlier.start, earlier.end, current.start,
             current.end, scratch);
  }
}

// The marker line keeps the text's tabs, so that the carets stand under the
// letters when both lines are shown with the same tab stops.
void appendFiller(std::string& out, const char* line, const LinePlace& place, int32_t from,
                  int32_t to, const TextEncoding& text) {
  if (place.plain) {
    // A column a byte: the filler is the line's bytes, all but the tabs
    // made blanks, laid down at once.
    if (to <= from) return;
    const size_t at = out.size();
    out.resize(at + static_cast<size_t>(to - from));
    for (int32_t i = from; i < to; ++i)
      out[at + static_cast<size_t>(i - from)] = line[i] == '\t' ? '\t' : ' ';
    return;
  }
  for (int32_t i = from; i < to; ++i) {
    out.push_back(line[i] == '\t' ? '\t' : ' ');
    out.append(static_cast<size_t>(markerColumns(place, i, text) - 1), ' ');
  }
}

void appendCarets(std::string& out, const LinePlace& place, int32_t from, int32_t to,
                  const TextEncoding& text) {
  if (place.plain) {
    if (to > from) out.append(static_cast<size_t>(to - from), '^');
    return;
  }
  for (int32_t i = from; i < to; ++i)
    out.append(static_cast<size_t>(markerColumns(place, i, text)), '^');
}

void appendDecimal(std::string& out, unsigned long long value) {
  char digits[24];
  const std::to_chars_result r = std::to_chars(digits, digits + sizeof digits, value);
  out.append(digits, r.ptr);
}

// The record of a finding, written in `target`: the log's encoding.
void formatRecord(std::string& out, const LocatedFinding& finding, Encoding target) {
  const KeptLines& lines = finding.lines;
  const TextEncoding& text = *finding.encoding;
  const LocatedWord& earlier = finding.earlier;
  const LocatedWord& current = finding.current;
  const char* currentLine = lines.text(kCurrentPosition);
  const LinePlace& currentPlace = lines.place(kCurrentPosition);
  const char* earlierLine = lines.text(earlier.position);
  const LinePlace& earlierPlace = lines.place(earlier.position);

  out.assign("\r\n");
  appendLine(out, lines, earlier.position, text, target);
  appendFiller(out, earlierLine, earlierPlace, 0, earlier.start, text);
  appendCarets(out, earlierPlace, earlier.start, earlier.end, text);
  if (earlier.position == kCurrentPosition) {
    appendFiller(out, currentLine, currentPlace, earlier.end, current.start, text);
  } else {
    out.append("\r\n");
    for (int position = earlier.position + 1; position < kCurrentPosition; ++position)
      appendLine(out, lines, position, text, target);
    appendLine(out, lines, kCurrentPosition, text, target);
    appendFiller(out, currentLine, currentPlace, 0, current.start, text);
  }
  appendCarets(out, currentPlace, current.start, current.end, text);
  // "\r\n", 24 blanks and "%s %llu   sim = %u  dist = %u  badness = %u\r\n", put together
  // without the formatting library, which costs more than all the rest.
  const Finding& scores = finding.scores;
  const RecordPlace place = recordPlaceOf(finding);
  out.append("\r\n                        ");
  out.append(place.unit);
  out.append(" ");
  appendDecimal(out, static_cast<unsigned long long>(place.number));
  out.append("   sim = ");
  appendDecimal(out, static_cast<unsigned>(scores.sim));
  out.append("  dist = ");
  appendDecimal(out, static_cast<unsigned>(scores.dist));
  out.append("  badness = ");
  appendDecimal(out, static_cast<unsigned>(scores.badness));
  out.append("\r\n");
}

// The later word of the pair in UTF-8, as the word list keeps it: its
// letters as the rules read them.
std::string laterWordOf(const LocatedFinding& finding) {
  const char* line = finding.lines.text(finding.current.position);
  std::string word;
  for (int32_t i = finding.current.start; i < finding.current.end; ++i)
    appendUtf8(word, unicodeOfCp866(static_cast<unsigned char>(line[i])));
  return word;
}

// The editor's question, on a line of its own under the numbers.
Answer askEditor(Console& console, const InterruptFlag* interrupt) {
  return askEditorQuestion(
      console,
      phrase<"\r\nЗапомнить? (y/n/a, i: больше не отмечать слово, Esc: стоп) ">.in(
          console.outputEncoding()),
      interrupt);
}

}  // namespace

Verdict FindingReport::take(const LocatedFinding& finding) {
  counters_.findings = plusOne(counters_.findings);

  const bool wasAuto = autoMode_;
  Answer answer = Answer::Yes;
  if (!wasAuto) {
    const Finding& scores = finding.scores;
    showFinding(console_, finding, record_);
    const RecordPlace place = recordPlaceOf(finding);
    directPrintf(console_,
                 "\r\n                         %s %llu   sim = %u  dist = %u  badness = %u",
                 place.unit, static_cast<unsigned long long>(place.number),
                 static_cast<unsigned>(scores.sim), static_cast<unsigned>(scores.dist),
                 static_cast<unsigned>(scores.badness));
    answer = neverFlag_.list != nullptr
                 ? askEditor(console_, interrupt_)
                 : askYesNoAll(console_, phrase<"\rЗапомнить">.in(console_.outputEncoding()),
                               interrupt_);
    switch (answer) {
      case Answer::Yes:
      case Answer::All:
        break;
      case Answer::NeverFlag: {
        directByte(console_, 'I');
        stdoutWrite(console_, "\n\n");
        const std::string word = laterWordOf(finding);
        neverFlag_.list->addWord(*neverFlag_.stemmer, word);
        std::string reason;
        if (!neverFlag_.sink->add(word, &reason))
          stderrPrintf(console_, "qlt: %s\n", reason.c_str());
        return Verdict::Continue;
      }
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

  counters_.written = plusOne(counters_.written);
  formatRecord(record_, finding, log_.encoding());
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
