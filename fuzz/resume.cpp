// The resume scan of an arbitrary run log, against a small fixed text.
// Leading bytes choose the settings, the file name and the answer at the
// question; the rest is the run log:
//   byte 0  bits 0-1 not both clear: resume without a question (-ry),
//           bit 2 word-processor mode, bit 3 a key typed ahead of the
//           question, bit 4 no run log at all, bit 5 Ctrl-C already came
//   byte 1  the key that answers the question; 0xFF for no keyboard
//   byte 2  page width 2..255
//   byte 3  the length 0..24 of the file name, then its bytes.
#include <algorithm>
#include <cstring>
#include <string>

#include "driver.h"
#include "harness.h"
#include "report.h"
#include "support/fake_console.h"
#include "text.h"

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

void writeLog(const std::string& path, const uint8_t* bytes, size_t n) {
  FILE* log = std::fopen(path.c_str(), "wb");
  QLT_FUZZ_CHECK(log != nullptr);
  QLT_FUZZ_CHECK(std::fwrite(bytes, 1, n, log) == n);
  QLT_FUZZ_CHECK(std::fclose(log) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::ByteReader in(data, size);
  Settings settings;
  const uint8_t modes = in.byte();
  // Most runs resume without a question, so that the skip is reached often.
  settings.forceResume = (modes & 3) != 0;
  settings.wordMode = (modes >> 2 & 1) != 0;
  const bool keyTypedAhead = (modes >> 3 & 1) != 0;
  const bool logMissing = (modes >> 4 & 1) != 0;
  const bool interrupted = (modes >> 5 & 1) != 0;
  const uint8_t keyByte = in.byte();
  const int key = keyByte == 0xFF ? kNoKey : keyByte;
  settings.pageWidth = in.inRange(2, 255);
  const size_t nameBytes = static_cast<size_t>(in.inRange(0, 24));
  for (size_t i = 0; i < nameBytes; ++i) settings.fileName[i] = static_cast<char>(in.byte());

  test::FakeConsole console;
  // A key typed before the question must not answer it.
  if (keyTypedAhead) console.typedAhead.push_back('y');
  console.typedLater.push_back(key == kNoKey ? kKeyNone : key);
  const std::string logPath = fuzz::privateFile(logFileName);
  if (logMissing)
    std::remove(logPath.c_str());
  else
    writeLog(logPath, in.rest(), in.restSize());

  test::TestRun run;
  run.reader.options = ReaderOptions{.wordMode = settings.wordMode,
                                     .pageWidth = settings.pageWidth,
                                     .keepProperNames = settings.keepProperNames};
  MemorySource text(kText, kTextBytes);
  fuzz::inputOver(run, text);
  if (interrupted) run.interrupt = 1;
  const RunCounters& counters = run.counters;

  // Each read takes at least one byte of the text, and the read that meets
  // the end is counted too; in plain mode a read is one whole line.
  const int32_t linesOfText = static_cast<int32_t>(std::count(kText, kText + kTextBytes, '\n'));
  const int32_t possibleReads =
      settings.wordMode ? static_cast<int32_t>(kTextBytes) + 1 : linesOfText + 1;

  const ResumeResult result = checkResume(run.reader, settings, console, logPath.c_str());
  const int32_t start = result.startLine;
  QLT_FUZZ_CHECK(start >= 0);
  QLT_FUZZ_CHECK(run.reader.logScan == 0);
  QLT_FUZZ_CHECK(fuzz::terminatedWithin(run.reader.lineStore.currentLine, kLineSize));
  QLT_FUZZ_CHECK(counters.lineNumber >= 0 && counters.lineNumber <= start &&
                 counters.lineNumber <= possibleReads);
  if (start == 0) QLT_FUZZ_CHECK(counters.lineNumber == 0);
  if (start > 0 && !settings.wordMode)
    QLT_FUZZ_CHECK(counters.lineNumber == std::min(start, possibleReads));
  // The question, with the name and the line number, and the answer.
  QLT_FUZZ_CHECK(console.screen.size() <= 160 + std::strlen(settings.fileName));
  const bool asked = !console.screen.empty();
  if (settings.forceResume) QLT_FUZZ_CHECK(!asked);

  if (result.status == ResumeStatus::Go) {
    if (asked) {
      // The key answered, and "no" starts from the beginning.
      QLT_FUZZ_CHECK(!interrupted && key != kNoKey && classifyKey(key) != Answer::Quit);
      if (classifyKey(key) == Answer::No) QLT_FUZZ_CHECK(start == 0);
    }
    return 0;
  }
  // Only the question ends the run, as its answer says; nothing is skipped
  // then.
  QLT_FUZZ_CHECK(asked && start == 0 && counters.lineNumber == 0);
  switch (result.status) {
    case ResumeStatus::Quit:
      QLT_FUZZ_CHECK(!interrupted && key != kNoKey && classifyKey(key) == Answer::Quit);
      break;
    case ResumeStatus::NoKeyboard:
      QLT_FUZZ_CHECK(!interrupted && key == kNoKey);
      break;
    case ResumeStatus::Interrupted:
      QLT_FUZZ_CHECK(interrupted);
      break;
    case ResumeStatus::ReadError:
      QLT_FUZZ_CHECK(!"a text in memory is always read");
    case ResumeStatus::Go:
      break;
  }
  return 0;
}
