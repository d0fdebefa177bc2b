// The resume scan of an arbitrary run log, against a small fixed text.
// Leading bytes choose the settings, the file name and the answer at the
// question; the rest is the run log.
#include <algorithm>
#include <cstring>

#include "driver/driver.h"
#include "harness.h"
#include "report/report.h"
#include "text/text.h"

namespace {

using namespace qlt;

// Ten lines, each ended by a line feed and far shorter than 254 bytes.
const char kText[] =
    "Over the lake the mist lay low,\n"
    "\n"
    "and the reeds stood still in the cold grey light.\n"
    "A boat,\tthen another.\n"
    "\n"
    "\n"
    "The far shore was a line of dark pines and one white house with a red roof.\n"
    "-\n"
    "   Nobody rowed.\n"
    "End.\n";
constexpr size_t kTextBytes = sizeof kText - 1;

constexpr int kNoKey = -100;

void writeLog(const uint8_t* bytes, size_t n) {
  FILE* log = std::fopen(logFileName, "wb");
  QLT_FUZZ_CHECK(log != nullptr);
  QLT_FUZZ_CHECK(std::fwrite(bytes, 1, n, log) == n);
  QLT_FUZZ_CHECK(std::fclose(log) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::resetAll();
  fuzz::ByteReader in(data, size);
  const uint8_t modes = in.byte();
  // Most runs resume without a question, so that the skip is reached often.
  settings.forceResume = (modes & 3) != 0 ? 1 : 0;
  settings.wordMode = modes >> 2 & 1;
  const bool keyTypedAhead = (modes >> 3 & 1) != 0;
  const bool logMissing = (modes >> 4 & 1) != 0;
  const uint8_t keyByte = in.byte();
  const int key = keyByte == 0xFF ? kNoKey : keyByte;
  settings.pageWidth = in.inRange(2, 255);
  const size_t nameBytes = static_cast<size_t>(in.inRange(0, 24));
  for (size_t i = 0; i < nameBytes; ++i) settings.fileName[i] = static_cast<char>(in.byte());

  // A key typed before the question must not answer it.
  if (keyTypedAhead) fuzz::fuzzConsole().typeAhead('y');
  if (key != kNoKey) fuzz::fuzzConsole().typeLater(key);
  if (logMissing)
    std::remove(logFileName);
  else
    writeLog(in.rest(), in.restSize());

  // Each read takes at least one byte of the text, and the read that meets
  // the end is counted too; in plain mode a read is one whole line.
  const int32_t linesOfText = static_cast<int32_t>(std::count(kText, kText + kTextBytes, '\n'));
  const int32_t possibleReads =
      settings.wordMode ? static_cast<int32_t>(kTextBytes) + 1 : linesOfText + 1;

  inputStream = fuzz::streamOver(reinterpret_cast<const uint8_t*>(kText), kTextBytes);
  const fuzz::FuzzConsole& console = fuzz::fuzzConsole();
  try {
    const int32_t start = checkResume();
    QLT_FUZZ_CHECK(start >= 0);
    QLT_FUZZ_CHECK(logScan == 0);
    QLT_FUZZ_CHECK(fuzz::terminatedWithin(lineStore.currentLine, kLineSize));
    QLT_FUZZ_CHECK(counters.lineNumber >= 0 && counters.lineNumber <= start &&
                   counters.lineNumber <= possibleReads);
    if (start == 0) QLT_FUZZ_CHECK(counters.lineNumber == 0);
    if (start > 0 && !settings.wordMode)
      QLT_FUZZ_CHECK(counters.lineNumber == std::min(start, possibleReads));
    if (settings.forceResume) {
      QLT_FUZZ_CHECK(console.written() == 0);
    } else {
      if (key != kNoKey && classifyKey(key) == No) QLT_FUZZ_CHECK(start == 0);
      QLT_FUZZ_CHECK(console.written() <= 160 + std::strlen(settings.fileName));
    }
  } catch (const fuzz::ProcessEnded& ended) {
    // Only the question ends the process: Esc with status 0, no keyboard with 1.
    QLT_FUZZ_CHECK(!settings.forceResume);
    QLT_FUZZ_CHECK(ended.status == (key == kNoKey ? 1 : 0));
    if (ended.status == 0) QLT_FUZZ_CHECK(classifyKey(key) == Quit);
    QLT_FUZZ_CHECK(console.written() <= 160 + std::strlen(settings.fileName));
  }
  std::fclose(inputStream);
  inputStream = nullptr;
  return 0;
}
