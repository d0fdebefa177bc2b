#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>

#include "driver.h"
#include "freq.h"
#include "report.h"
#include "score.h"
#include "text.h"

namespace qlt {

namespace {

constexpr long kWordProcessorHeaderBytes = 128;

// The run's records, one of each for a run. The run flow hands each layer
// the ones it works on.
struct Run {
  Settings settings;
  RunCounters counters;
  TextReader reader;
  ContextWindow contextWindow;
  WordCountTable wordCountTable;
  int input = -1;
  FILE* logStream = nullptr;
};

// Set by the Ctrl-C handler once the wordcount pass has installed it; the
// loops look at it and return "interrupted".
InterruptFlag interruptRequested = 0;

void onInterrupt(int) {
  interruptRequested = 1;
}

void installInterruptHandler() {
  struct sigaction action {};
  action.sa_handler = onInterrupt;
  sigemptyset(&action.sa_mask);
  // No SA_RESTART: a wait for a key must wake up and look at the flag.
  action.sa_flags = 0;
  sigaction(SIGINT, &action, nullptr);
}

// What the reading passes need from above: the progress line, the messages
// of the wordcount pass and the Esc poll, all on the run's console.
class RunHooks final : public WordProgress, public CountingHooks {
 public:
  RunHooks(Console& console, const FindingReport& report, Encoding encoding)
      : console_(console), report_(report) {
    // "\r%s %u  " and, in auto mode, " %s %u": the texts between the numbers.
    word_.add("\r").add(phrase<"Слово">.in(encoding)).add(" ");
    findings_.add("  ").add(" ").add(phrase<"Срабатываний">.in(encoding)).add(" ");
    plain_.add("  ");
  }

  // The progress line, formatted by hand for every word of the text.
  bool wordRead(const RunCounters& counters) override {
    // Room for each piece copied whole after any text before it.
    char line[4 * kPieceSize];
    size_t n = word_.copyTo(line);
    n = appendUnsigned(line, n, static_cast<uint32_t>(counters.wordNumber));
    if (report_.autoMode()) {
      n += findings_.copyTo(line + n);
      n = appendUnsigned(line, n, static_cast<uint32_t>(counters.findings));
    } else {
      n += plain_.copyTo(line + n);
    }
    console_.writeProgress(line, n);
    return escPollDue() && qlt::escPressed(console_) != 0;
  }
  void countingBegins() override { installInterruptHandler(); }
  void say(const char* text) override { stdoutWrite(console_, text); }
  bool escPressed() override { return escPollDue() && qlt::escPressed(console_) != 0; }

 private:
  // Each poll is a system call; a key is looked for every few milliseconds,
  // which still notices Esc at once for the user.
  static constexpr long long kEscPollMs = 8;
  static constexpr size_t kPieceSize = 48;

  // A fixed text of the line, long enough for either encoding.
  struct Piece {
    char bytes[kPieceSize] = {};
    size_t length = 0;
    Piece& add(const char* text) {
      const size_t n = std::min(std::strlen(text), kPieceSize - length);
      std::memcpy(bytes + length, text, n);
      length += n;
      return *this;
    }
    // Copies the whole piece, a copy of fixed size; the text is `length`.
    size_t copyTo(char* out) const {
      std::memcpy(out, bytes, kPieceSize);
      return length;
    }
  };

  static size_t appendUnsigned(char* line, size_t n, uint32_t value) {
    char digits[10];
    int count = 0;
    do {
      digits[count++] = static_cast<char>('0' + value % 10);
      value /= 10;
    } while (value != 0);
    while (count > 0) line[n++] = digits[--count];
    return n;
  }

  bool escPollDue() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
    const long long ms = static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
    if (polled_ && ms - lastPollMs_ < kEscPollMs) return false;
    polled_ = true;
    lastPollMs_ = ms;
    return true;
  }

  Console& console_;
  const FindingReport& report_;
  Piece word_;      // "\rСлово "
  Piece findings_;  // "   Срабатываний "
  Piece plain_;     // "  "
  bool polled_ = false;
  long long lastPollMs_ = 0;
};

// Opens the input for reading as stored bytes. A directory, or a file whose
// first read fails, is refused like a missing one rather than checked as an
// empty text.
int openInput(const char* name) {
  int fd = open(name, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat info {};
  char first;
  bool readable = fstat(fd, &info) == 0 && !S_ISDIR(info.st_mode) && pread(fd, &first, 1, 0) >= 0;
  if (!readable) {
    close(fd);
    return -1;
  }
  return fd;
}

// Scoring runs ahead of the checking loop on the machine's threads; one
// thread scores in the loop itself.
int scoringThreads() {
  const unsigned threads = std::thread::hardware_concurrency();
  return threads == 0 ? 1 : static_cast<int>(threads);
}

int fatal(Console& console, const char* message) {
  stdoutPrintf(console, "!  %s\n", message);
  return 1;
}

// Closes the run log; a record lost on the way must not pass as success.
int closeLog(Console& console, FILE* log, const FileLogSink& sink) {
  bool failed = sink.failed() || std::ferror(log) != 0;
  failed = std::fclose(log) != 0 || failed;
  if (!failed) return 0;
  stdoutWrite(console, "\n");
  return fatal(console, "Cannot write log file");
}

// The run from the opened input on. The log is open from the header to the
// trailer; every way out closes it.
int runChecking(Run& r, Console& console, void* (*allocate)(size_t)) {
  Settings& settings = r.settings;
  TextReader& reader = r.reader;
  reader.options.wordMode = settings.wordMode;
  reader.options.pageWidth = settings.pageWidth;
  reader.options.keepProperNames = settings.keepProperNames;
  reader.counters = &r.counters;
  reader.interrupt = &interruptRequested;
  const ScoreOptions scoring =
      scoreOptions(settings.contextLength, settings.threshold, settings.useWordCount);

  ResumeResult resume = checkResume(reader, settings, console);
  switch (resume.status) {
    case ResumeStatus::Go:
      break;
    case ResumeStatus::Quit:
      return 0;
    case ResumeStatus::NoKeyboard:
    case ResumeStatus::Interrupted:
      return 1;
  }
  r.counters.startLine = resume.startLine;

  r.logStream = std::fopen(logFileName, "ab");
  if (r.logStream == nullptr) return fatal(console, "Cannot open log file");
  // Larger than any finding record, so that a record reaches the file only
  // by the flush after it, never in part.
  static char logBuffer[1 << 16];
  std::setvbuf(r.logStream, logBuffer, _IOFBF, sizeof logBuffer);
  FileLogSink log(r.logStream);
  const Encoding encoding = reader.options.encoding;
  writeRunHeader(log, settings.fileName, encoding);

  FindingReport report(reader, console, log, settings.autoMode != 0);
  RunHooks hooks(console, report, encoding);
  reader.progress = &hooks;

  // Ctrl-C and a keyboard that fails end the run at once, without a
  // trailer: the log keeps the header and the records written so far.
  int status = -1;
  bool checking = true;
  if (settings.useWordCount) {
    WordCountOptions counting{.coefficient = settings.coefficient,
                              .dumpWordCount = settings.dumpWordCount,
                              .allocate = allocate};
    switch (runWordCount(r.wordCountTable, reader, counting, hooks, log)) {
      case CountStatus::Done:
        break;
      case CountStatus::Esc:
        checking = false;
        break;
      case CountStatus::Interrupted:
        status = 1;
        break;
      case CountStatus::OutOfMemory:
        status = fatal(console, "Cannot allocate memory");
        break;
    }
  }
  if (status < 0 && checking) {
    const WordCountTable* weights = settings.useWordCount ? &r.wordCountTable : nullptr;
    switch (fastCheckingLoop(reader, r.contextWindow, scoring, weights, report, scoringThreads())) {
      case LoopEnd::EndOfInput:
      case LoopEnd::Esc:
      case LoopEnd::EndedByReport:
        break;
      case LoopEnd::NoKeyboard:
      case LoopEnd::Interrupted:
        status = 1;
        break;
    }
  }
  reader.progress = nullptr;
  if (status >= 0) {
    std::fclose(r.logStream);
    r.logStream = nullptr;
    return status;
  }
  writeRunTrailer(log, r.counters, encoding);
  status = closeLog(console, r.logStream, log);
  r.logStream = nullptr;
  return status;
}

}  // namespace

int runMain(int argc, char** argv, Console& console, void* (*allocate)(size_t)) {
  // Large (the wordcount table, the kept lines): not on the stack.
  auto run = std::make_unique<Run>();
  Run& r = *run;
  interruptRequested = 0;
  // The banner comes first. It is written in the encoding of the text, so
  // the text is looked at before it; a run that reads no text writes it in
  // CP866.
  const ParseResult parsed = parseCommandLine(argc, argv, r.settings);
  if (parsed != ParseResult::Run) writeBanner(console);
  switch (parsed) {
    case ParseResult::Run:
      break;
    case ParseResult::Usage:
      printUsage(console);
      return 0;
    case ParseResult::BadArgument:
      return fatal(console, "Bad argument");
    case ParseResult::NameTooLong:
      return fatal(console, "File name too long");
  }

  r.input = openInput(r.settings.fileName);
  if (r.input < 0) {
    writeBanner(console);
    return fatal(console, "Cannot open file");
  }
  const int64_t textStart = r.settings.wordMode ? kWordProcessorHeaderBytes : 0;
  const Encoding encoding = detectEncoding(r.input, textStart);
  r.reader.options.encoding = encoding;
  console.setTextEncoding(encoding);
  writeBanner(console, encoding);
  setInput(r.reader, r.input, textStart);
  int status = runChecking(r, console, allocate);
  close(r.input);
  r.input = -1;
  return status;
}

int runMain(int argc, char** argv) {
  return runMain(argc, argv, terminalConsole(), std::malloc);
}

}  // namespace qlt
