// The resume scan of an arbitrary run log, against a small fixed text; or
// of the log of a real run on a text whose lines look like the log's frame.
// Leading bytes choose the settings, the file name and the answer at the
// question; the rest is the run log, or the text:
//   byte 0  bits 0-1 not both clear: resume without a question (-ry),
//           bit 2 word-processor mode, bit 3 a key typed ahead of the
//           question, bit 4 no run log at all, bit 5 Ctrl-C already came,
//           bit 6 the rest makes a text that a run checks first (then
//           bit 7 the text is UTF-8, else CP866)
//   byte 1  the key that answers the question; 0xFF for no keyboard
//   byte 2  page width 2..255
//   byte 3  the length 0..24 of the file name, then its bytes.
// A text is made of pieces, one for each byte of the rest, by the byte's
// low three bits: a line of 66 equals signs, a longer one with a word, a
// counters line, a header line of the file, two words, a line end, a long
// word, or the byte itself.
#include <algorithm>
#include <cstring>
#include <string>

#include "driver.h"
#include "harness.h"
#include "report.h"
#include "score.h"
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

const std::string kSeparator(66, '=');

// The text of the pieces that `bytes` choose, for the file `name`, in
// UTF-8 or CP866; the name and a byte taken as it is stay as they are.
std::string frameLikeText(const uint8_t* bytes, size_t n, const char* name, bool utf8) {
  auto in = [utf8](const std::string& piece) { return utf8 ? piece : test::cp(piece); };
  const std::string title = in("Quillet </> Квиллет  v1.2\t Файл: ");
  const std::string counters = in("Строк: ");
  const std::string word = in(" повторов\n");
  const std::string words = in("рама повторов ");
  const std::string longWord = in("переповторениями ");
  std::string text;
  for (size_t i = 0; i < n; ++i) {
    const uint8_t b = bytes[i];
    switch (b & 7) {
      case 0:
        text += kSeparator + "\n";
        break;
      case 1:
        text += kSeparator + std::string(b >> 3 & 7, '=') + word;
        break;
      case 2:
        text += counters + std::to_string(b >> 3) + " " + word;
        break;
      case 3:
        text += title + name + " 1.2.2027\n";
        break;
      case 4:
        text += words;
        break;
      case 5:
        text += "\n";
        break;
      case 6:
        text += longWord;
        break;
      default:
        text += static_cast<char>(b);
    }
  }
  return text;
}

// True when a record of `log` quotes a header line. Behind a quoted
// separator and counters line, a text can quote a run's end and the next
// run's header whole, and the scan cannot tell those lines from the
// frame's own.
bool quotesAHeader(const std::string& log, size_t recordsEnd) {
  const std::string titles[] = {"\r\n" + test::cp("Quillet </> Квиллет"),
                                "\r\nQuillet </> Квиллет"};
  for (const std::string& title : titles) {
    const size_t at = log.find(title, 10);
    if (at != std::string::npos && at < recordsEnd) return true;
  }
  return false;
}

// A run in auto mode on a text that the input makes, then the scan of its
// log: it resumes after the last line the run checked, whatever the text's
// lines look like.
void resumeAfterARunOn(const uint8_t* bytes, size_t n, const Settings& given, bool utf8) {
  Settings settings = given;
  settings.forceResume = true;
  settings.forceAnew = false;
  // A name with a line end in it cannot stand in a header line.
  for (char& c : settings.fileName)
    if (c == '\r' || c == '\n') c = '_';
  const TextEncoding& encoding = utf8 ? utf8Encoding() : cp866Encoding();
  const std::string text = frameLikeText(bytes, n, settings.fileName, utf8);
  const ReaderOptions options{.wordMode = settings.wordMode,
                              .pageWidth = settings.pageWidth,
                              .keepProperNames = false,
                              .encoding = &encoding};

  test::TestRun first;
  first.reader.options = options;
  first.input(text);
  test::StringLogSink log(encoding.logEncoding());
  QLT_FUZZ_CHECK(writeRunHeaderDated(log, settings.fileName, 1, 2, 2027));
  test::FakeConsole quiet;
  FindingReport report(quiet, log, first.counters, &first.interrupt, true);
  FindingLocator locator(first.reader, report);
  const LoopEnd end =
      checkingLoop(first.reader, first.window, scoreOptions(9, 600, false), nullptr, locator);
  QLT_FUZZ_CHECK(end == LoopEnd::EndOfInput);
  const size_t recordsEnd = log.text.size();
  QLT_FUZZ_CHECK(writeRunTrailer(log, first.counters));
  const std::string logPath = fuzz::privateFile(logFileName);
  writeLog(logPath, reinterpret_cast<const uint8_t*>(log.text.data()), log.text.size());

  test::TestRun resumed;
  resumed.reader.options = options;
  resumed.input(text);
  test::FakeConsole console;
  const ResumeResult result = checkResume(resumed.reader, settings, console, logPath.c_str());
  QLT_FUZZ_CHECK(result.status == ResumeStatus::Go);
  QLT_FUZZ_CHECK(console.screen.empty());
  if (quotesAHeader(log.text, recordsEnd)) return;
  QLT_FUZZ_CHECK(result.startLine == std::max(first.counters.lineNumber, 0));
  // The file is as long as it was: nothing is said about it.
  QLT_FUZZ_CHECK(console.err.empty());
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
  if ((modes >> 6 & 1) != 0) {
    resumeAfterARunOn(in.rest(), in.restSize(), settings, (modes >> 7 & 1) != 0);
    return 0;
  }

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
      QLT_FUZZ_UNREACHABLE("a text in memory is always read");
    case ResumeStatus::LogUnreadable:
      QLT_FUZZ_UNREACHABLE("the log is a file of this process's own");
    case ResumeStatus::Go:
      break;
  }
  return 0;
}
