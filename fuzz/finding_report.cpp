// The finding record on arbitrary kept lines, the pair located as a run
// locates it. Leading bytes choose the
// settings, the finding's numbers, where the cursor stands and the answer;
// then come the current line, the seven kept lines and the read-ahead line;
// the rest is the input that a read ahead takes its line from:
//   byte 0     bit 0 the cursor just after a letter, bits 1-2 not both clear:
//              record without asking (-a), bit 3 Ctrl-C already came, bit 4
//              the run log refuses every record (a full disk)
//   byte 1     the key that answers the question; 0xFF for no keyboard
//   bytes 2-5  context length 1..30, the earlier word's slot in it, the age
//              of the paragraph break 0..31, the read-ahead state 0..2
//   then four bytes each: line number, badness, similarity, distance, and
//   where the cursor stands
//   then each line: its length 0..254 and its bytes.
#include <cstring>
#include <string>
#include <vector>

#include "harness.h"
#include "report.h"
#include "support/fake_console.h"
#include "text.h"

namespace {

using namespace qlt;

constexpr int kNoKey = -100;
constexpr size_t kLineBytes = kLineSize - 1;
// Leading blank, up to eight text lines and two marker lines, the numbers
// line, and the empty rest after the last line end.
constexpr size_t kMaxRecordPieces = 1 + 8 + 2 + 1 + 1;

// A kept line of up to 254 bytes. A line read from a text never holds a line
// feed, so none is put in: the record can then be cut at its line ends.
void fillLine(fuzz::ByteReader& in, char* line) {
  const int32_t length = in.inRange(0, static_cast<int32_t>(kLineBytes));
  for (int32_t i = 0; i < length; ++i) {
    const char byte = static_cast<char>(in.byte());
    line[i] = byte == '\n' ? ' ' : byte;
  }
  line[length] = '\0';
}

// A cursor just after a letter of currentLine when there is one, or anywhere
// around the line.
int32_t chooseCursor(const char* currentLine, uint32_t choice, bool afterLetter) {
  if (afterLetter) {
    std::vector<int32_t> places;
    const auto length = static_cast<int32_t>(std::strlen(currentLine));
    for (int32_t i = 1; i <= length; ++i)
      if (isLetter(currentLine + i - 1)) places.push_back(i);
    if (!places.empty()) return places[choice % places.size()];
  }
  return static_cast<int32_t>(choice % (kLineSize + 16)) - 8;
}

std::vector<std::string> piecesOf(const std::string& record) {
  std::vector<std::string> pieces;
  size_t from = 0;
  for (;;) {
    const size_t end = record.find("\r\n", from);
    if (end == std::string::npos) {
      pieces.push_back(record.substr(from));
      return pieces;
    }
    pieces.push_back(record.substr(from, end - from));
    from = end + 2;
  }
}

// A marker line under `text`: carets under letters only, and under every
// other byte before the marked word a tab for a tab and a blank for the rest.
void checkMarker(const std::string& marker, const std::string& text, bool caretNeeded) {
  QLT_FUZZ_CHECK(marker.size() <= text.size());
  bool caretSeen = false;
  for (size_t i = 0; i < marker.size(); ++i) {
    if (marker[i] == '^') {
      caretSeen = true;
      QLT_FUZZ_CHECK(isLetter(text.data() + i));
    } else {
      QLT_FUZZ_CHECK(marker[i] == (text[i] == '\t' ? '\t' : ' '));
    }
  }
  QLT_FUZZ_CHECK(caretSeen || !caretNeeded);
}

void checkRecord(const std::string& record, const std::string& numbersLine,
                 const char* currentLine) {
  QLT_FUZZ_CHECK(record.size() >= 4);
  QLT_FUZZ_CHECK(record.compare(0, 2, "\r\n") == 0);
  QLT_FUZZ_CHECK(record.compare(record.size() - 2, 2, "\r\n") == 0);
  const std::vector<std::string> pieces = piecesOf(record);
  // "", a text line, its marker, ..., the numbers line, "".
  QLT_FUZZ_CHECK(pieces.size() >= 5 && pieces.size() <= kMaxRecordPieces);
  for (const std::string& piece : pieces) QLT_FUZZ_CHECK(piece.size() <= kLineBytes);
  QLT_FUZZ_CHECK(pieces.front().empty() && pieces.back().empty());
  // The numbers line without the line ends around it.
  QLT_FUZZ_CHECK("\r\n" + pieces[pieces.size() - 2] + "\r\n" == numbersLine);

  const std::string current(currentLine, strnlen(currentLine, kLineBytes));
  if (pieces.size() == 5) {
    // Both words on the current line, under one marker line.
    QLT_FUZZ_CHECK(pieces[1] == current);
    checkMarker(pieces[2], pieces[1], true);
  } else {
    checkMarker(pieces[2], pieces[1], true);
    QLT_FUZZ_CHECK(pieces[pieces.size() - 4] == current);
    checkMarker(pieces[pieces.size() - 3], current, false);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::ByteReader in(data, size);
  const uint8_t modes = in.byte();
  const bool afterLetter = (modes & 1) != 0;
  // Most runs record without asking; the others answer with a key.
  const bool wasAuto = (modes >> 1 & 3) != 0;
  const bool interrupted = (modes >> 3 & 1) != 0;
  const bool logFull = (modes >> 4 & 1) != 0;
  const uint8_t keyByte = in.byte();
  const int key = keyByte == 0xFF ? kNoKey : keyByte;
  test::FakeConsole console;
  if (!wasAuto) console.typedLater.push_back(key == kNoKey ? kKeyNone : key);

  test::TestRun run;
  LineStore& lines = run.reader.lineStore;
  RunCounters& counters = run.counters;
  const int32_t contextLength = in.inRange(1, 30);
  const int32_t slotIndex = in.inRange(0, contextLength - 1);
  run.reader.tokenizer.breakAge = in.inRange(0, 31);
  lines.lookAheadState = static_cast<LookAhead>(in.inRange(0, 2));
  counters.lineNumber = static_cast<int32_t>(in.word32());
  const auto badness = static_cast<int32_t>(in.word32());
  const uint32_t sim = in.word32();
  const auto dist = static_cast<int32_t>(in.word32());
  const uint32_t cursorChoice = in.word32();

  fillLine(in, lines.currentLine);
  for (char* line : lines.history) fillLine(in, line);
  fillLine(in, lines.lookAhead);
  // What peekLine reads after the kept lines.
  MemorySource following(reinterpret_cast<const char*>(in.rest()), in.restSize());
  run.reader.input.source = &following;
  run.reader.tokenizer.cursor = chooseCursor(lines.currentLine, cursorChoice, afterLetter);
  if (interrupted) run.interrupt = 1;

  test::StringLogSink log;
  log.failing = logFull;
  FindingReport report(console, log, run.counters, &run.interrupt, wasAuto);
  FindingLocator locator(run.reader, report);
  // The words back as the context window counts them from the slot.
  const Verdict verdict = locator.onFinding(Finding{.slotIndex = slotIndex,
                                                    .wordsBack = contextLength - slotIndex,
                                                    .badness = badness,
                                                    .sim = sim,
                                                    .dist = dist});
  QLT_FUZZ_CHECK(fuzz::terminatedWithin(lines.currentLine, kLineSize));
  QLT_FUZZ_CHECK(fuzz::terminatedWithin(lines.lookAhead, kLineSize));
  QLT_FUZZ_CHECK(counters.findings == 0 || counters.findings == 1);
  QLT_FUZZ_CHECK(counters.written == 0 || counters.written == counters.findings);

  if (counters.findings == 0) {
    // A pair that is dropped leaves no trace.
    QLT_FUZZ_CHECK(verdict == Verdict::Continue && console.screen.empty());
  } else if (wasAuto) {
    QLT_FUZZ_CHECK(verdict == Verdict::Continue && counters.written == 1);
    QLT_FUZZ_CHECK(console.screen.empty());
  } else if (interrupted) {
    // Ctrl-C comes before any key.
    QLT_FUZZ_CHECK(verdict == Verdict::Interrupted && counters.written == 0);
  } else if (key == kNoKey) {
    QLT_FUZZ_CHECK(verdict == Verdict::NoKeyboard && counters.written == 0);
  } else {
    const Answer answer = classifyKey(key);
    QLT_FUZZ_CHECK(
        verdict ==
        (answer == Answer::Quit || answer == Answer::Other ? Verdict::EndRun : Verdict::Continue));
    QLT_FUZZ_CHECK(counters.written == (answer == Answer::Yes || answer == Answer::All ? 1 : 0));
  }
  // Only the answer All turns questions off.
  QLT_FUZZ_CHECK(report.autoMode() ==
                 (wasAuto || (counters.findings == 1 && !interrupted && key != kNoKey &&
                              classifyKey(key) == Answer::All)));
  // The display: up to eight lines, a tab written as one byte, the numbers
  // line and the question.
  QLT_FUZZ_CHECK(console.screen.size() <= 8 * (kLineBytes + 2) + 200);
  // A record is appended whole, or not at all when the log refuses it.
  if (counters.written == 1 && !logFull) {
    QLT_FUZZ_CHECK(log.appends == 1);
    checkRecord(log.text,
                test::numbersLine(static_cast<unsigned>(counters.lineNumber), sim,
                                  static_cast<unsigned>(dist), static_cast<unsigned>(badness)),
                lines.currentLine);
  } else {
    QLT_FUZZ_CHECK(log.text.empty());
  }
  return 0;
}
