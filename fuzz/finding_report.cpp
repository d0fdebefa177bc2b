// The finding record on arbitrary kept lines. Leading bytes choose the
// settings, the finding's numbers, where the cursor stands and the answer;
// then come the current line, the seven kept lines and the read-ahead line;
// the rest is the input that a read ahead takes its line from.
#include <cstring>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "harness.h"
#include "report/report.h"
#include "text/text.h"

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
int32_t chooseCursor(uint32_t choice, bool afterLetter) {
  if (afterLetter) {
    std::vector<int32_t> places;
    const auto length = static_cast<int32_t>(std::strlen(lineStore.currentLine));
    for (int32_t i = 1; i <= length; ++i)
      if (isLetter(lineStore.currentLine + i - 1)) places.push_back(i);
    if (!places.empty()) return places[choice % places.size()];
  }
  return static_cast<int32_t>(choice % (kLineSize + 16)) - 8;
}

std::string contentsOf(FILE* stream) {
  std::string bytes;
  std::rewind(stream);
  char chunk[4096];
  size_t n = 0;
  while ((n = std::fread(chunk, 1, sizeof chunk, stream)) > 0) bytes.append(chunk, n);
  return bytes;
}

// The numbers are written unsigned, whatever their type.
std::string numbersLine(int32_t badness, uint32_t sim, int32_t dist) {
  char line[128];
  std::snprintf(line, sizeof line, "%24sline %u   sim = %u  dist = %u  badness = %u", "",
                static_cast<unsigned>(counters.lineNumber), static_cast<unsigned>(sim),
                static_cast<unsigned>(dist), static_cast<unsigned>(badness));
  return line;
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

void checkRecord(const std::string& record, const std::string& expectedNumbers) {
  QLT_FUZZ_CHECK(record.size() >= 4);
  QLT_FUZZ_CHECK(record.compare(0, 2, "\r\n") == 0);
  QLT_FUZZ_CHECK(record.compare(record.size() - 2, 2, "\r\n") == 0);
  const std::vector<std::string> pieces = piecesOf(record);
  // "", a text line, its marker, ..., the numbers line, "".
  QLT_FUZZ_CHECK(pieces.size() >= 5 && pieces.size() <= kMaxRecordPieces);
  for (const std::string& piece : pieces) QLT_FUZZ_CHECK(piece.size() <= kLineBytes);
  QLT_FUZZ_CHECK(pieces.front().empty() && pieces.back().empty());
  const std::string& numbers = pieces[pieces.size() - 2];
  QLT_FUZZ_CHECK(numbers == expectedNumbers);

  const std::string current(lineStore.currentLine, strnlen(lineStore.currentLine, kLineBytes));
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
  fuzz::resetAll();
  fuzz::ByteReader in(data, size);
  const uint8_t modes = in.byte();
  const bool afterLetter = (modes & 1) != 0;
  // Most runs record without asking; the others answer with a key.
  settings.autoMode = (modes >> 1 & 3) != 0 ? 1 : 0;
  const bool wasAuto = settings.autoMode != 0;
  const uint8_t keyByte = in.byte();
  const int key = keyByte == 0xFF ? kNoKey : keyByte;
  if (!wasAuto && key != kNoKey) fuzz::fuzzConsole().typeLater(key);

  settings.contextLength = in.inRange(1, 30);
  const int32_t slotIndex = in.inRange(0, settings.contextLength - 1);
  tokenizer.breakAge = in.inRange(0, 31);
  lineStore.lookAheadState = in.inRange(0, 2);
  counters.lineNumber = static_cast<int32_t>(in.word32());
  const auto badness = static_cast<int32_t>(in.word32());
  const uint32_t sim = in.word32();
  const auto dist = static_cast<int32_t>(in.word32());
  const uint32_t cursorChoice = in.word32();

  fillLine(in, lineStore.currentLine);
  for (char* line : lineStore.history) fillLine(in, line);
  fillLine(in, lineStore.lookAhead);
  tokenizer.cursor = chooseCursor(cursorChoice, afterLetter);

  inputStream = fuzz::streamOver(in.rest(), in.restSize());
  logStream = std::tmpfile();
  QLT_FUZZ_CHECK(logStream != nullptr);

  const fuzz::FuzzConsole& console = fuzz::fuzzConsole();
  int result = -1;
  try {
    result = reportFinding(slotIndex, badness, sim, dist);
  } catch (const fuzz::ProcessEnded& ended) {
    // Only the question ends the process, and only for want of a keyboard.
    QLT_FUZZ_CHECK(!wasAuto && key == kNoKey && ended.status == 1);
  }
  QLT_FUZZ_CHECK(fuzz::terminatedWithin(lineStore.currentLine, kLineSize));
  QLT_FUZZ_CHECK(fuzz::terminatedWithin(lineStore.lookAhead, kLineSize));
  QLT_FUZZ_CHECK(counters.findings == 0 || counters.findings == 1);
  QLT_FUZZ_CHECK(counters.written == 0 || counters.written == counters.findings);

  const std::string record = contentsOf(logStream);
  if (result != -1) {
    QLT_FUZZ_CHECK(result == 0 || result == 1);
    if (counters.findings == 0) {
      // A pair that is dropped leaves no trace.
      QLT_FUZZ_CHECK(result == 0 && console.written() == 0);
    } else if (wasAuto) {
      QLT_FUZZ_CHECK(result == 0 && counters.written == counters.findings);
      QLT_FUZZ_CHECK(console.written() == 0);
    } else {
      const Answer answer = classifyKey(key);
      QLT_FUZZ_CHECK(result == (answer == Quit || answer == Other ? 1 : 0));
      QLT_FUZZ_CHECK(counters.written == (answer == Yes || answer == All ? 1 : 0));
      QLT_FUZZ_CHECK(settings.autoMode == (answer == All ? 1 : 0));
    }
  }
  // The display: up to eight lines, a tab written as one byte, the numbers
  // line and the question.
  QLT_FUZZ_CHECK(console.written() <= 8 * (kLineBytes + 2) + 200);
  if (counters.written == 1)
    checkRecord(record, numbersLine(badness, sim, dist));
  else
    QLT_FUZZ_CHECK(record.empty());

  std::fclose(logStream);
  logStream = nullptr;
  std::fclose(inputStream);
  inputStream = nullptr;
  return 0;
}
