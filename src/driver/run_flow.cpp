#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>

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
  int log = -1;  // the run log, locked while it is open

  Run() = default;
  Run(const Run&) = delete;
  Run& operator=(const Run&) = delete;
  ~Run() {
    if (input >= 0) close(input);
    if (log >= 0) close(log);
  }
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
      : console_(console), report_(report), encoding_(encoding) {}

  bool wordRead(const RunCounters& counters) override {
    stdoutPrintf(console_, "\r%s %u  ", phrase<"Слово">.in(encoding_),
                 static_cast<unsigned>(counters.wordNumber));
    if (report_.autoMode())
      stdoutPrintf(console_, " %s %u", phrase<"Срабатываний">.in(encoding_),
                   static_cast<unsigned>(counters.findings));
    return qlt::escPressed(console_) != 0;
  }
  void countingBegins() override { installInterruptHandler(); }
  void say(const char* text) override { stdoutWrite(console_, text); }
  bool escPressed() override { return qlt::escPressed(console_) != 0; }

 private:
  Console& console_;
  const FindingReport& report_;
  Encoding encoding_;
};

int fatal(Console& console, const char* message) {
  stdoutPrintf(console, "!  %s\n", message);
  return 1;
}

// A fatal message once the run has begun: the progress line or a question
// may have left the screen's line open.
int fatalInRun(Console& console, const char* message) {
  stdoutWrite(console, "\n");
  return fatal(console, message);
}

// Closes the run log; a record lost on the way must not pass as success.
int closeLog(Console& console, Run& r, const FileLogSink& sink) {
  bool failed = sink.failed();
  failed = close(r.log) != 0 || failed;
  r.log = -1;
  if (!failed) return 0;
  return fatalInRun(console, "Cannot write log file");
}

// A run stopped inside line N has checked the lines before it only: the
// trailer says N - 1, so that the next run offers line N again, and never
// less than where this run started.
void countOnlyWholeLines(RunCounters& counters) {
  const int64_t before = static_cast<int64_t>(static_cast<uint32_t>(counters.lineNumber)) - 1;
  const int64_t start = static_cast<uint32_t>(counters.startLine);
  counters.lineNumber =
      static_cast<int32_t>(static_cast<uint32_t>(before > start ? before : start));
}

// The run from the opened input on. The log is open and locked from before
// the resume scan to the trailer; the run's records close it on every other
// way out.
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

  // Locked from before the resume scan to the trailer: another run in this
  // folder neither reads a frame half written nor writes into this one.
  r.log = openRunLog(console);
  if (r.log < 0) return fatal(console, "Cannot open log file");
  ResumeResult resume = checkResume(reader, settings, console);
  switch (resume.status) {
    case ResumeStatus::Go:
      break;
    case ResumeStatus::Quit:
      return 0;
    case ResumeStatus::NoKeyboard:
      return fatalInRun(console, "No terminal to ask on: use -ry or -rn");
    case ResumeStatus::Interrupted:
      return 1;
    case ResumeStatus::ReadError:
      return fatal(console, "Cannot read file");
  }
  r.counters.startLine = resume.startLine;

  FileLogSink log(r.log);
  const Encoding encoding = reader.options.encoding;
  writeRunHeader(log, settings.fileName, encoding);

  FindingReport report(reader, console, log, settings.autoMode != 0);
  RunHooks hooks(console, report, encoding);
  reader.progress = &hooks;

  // Ctrl-C, a keyboard that fails and an input that cannot be read end the
  // run at once, without a trailer: the log keeps the header and the records
  // written so far, and the run does not count as complete.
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
        // Nothing was checked: the next run starts where this one did.
        r.counters.lineNumber = r.counters.startLine;
        break;
      case CountStatus::Interrupted:
        status = 1;
        break;
      case CountStatus::OutOfMemory:
        status = fatal(console, "Cannot allocate memory");
        break;
      case CountStatus::ReadError:
        status = fatalInRun(console, "Cannot read file");
        break;
    }
  }
  if (status < 0 && checking) {
    const WordCountTable* weights = settings.useWordCount ? &r.wordCountTable : nullptr;
    switch (checkingLoop(reader, r.contextWindow, scoring, weights, report)) {
      case LoopEnd::EndOfInput:
        break;
      case LoopEnd::Esc:
      case LoopEnd::EndedByReport:
        countOnlyWholeLines(r.counters);
        break;
      case LoopEnd::NoKeyboard:
        status = fatalInRun(console, "No terminal to ask on: use -a");
        break;
      case LoopEnd::Interrupted:
        status = 1;
        break;
      case LoopEnd::ReadError:
        status = fatalInRun(console, "Cannot read file");
        break;
    }
  }
  reader.progress = nullptr;
  if (status >= 0) return status;
  writeRunTrailer(log, r.counters, encoding);
  return closeLog(console, r, log);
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

  // A run that reads no text writes its banner in CP866.
  switch (openInput(r.settings.fileName, &r.input)) {
    case InputStatus::Ready:
      break;
    case InputStatus::CannotOpen:
      writeBanner(console);
      return fatal(console, "Cannot open file");
    case InputStatus::CannotRead:
      writeBanner(console);
      return fatal(console, "Cannot read file");
    case InputStatus::TooLong:
      static_assert(kInputCopyLimit == int64_t{256} << 20, "the message names the limit");
      writeBanner(console);
      return fatal(console, "Input stream over 256 MB: save it to a file first");
    case InputStatus::CannotCopy:
      writeBanner(console);
      return fatal(console, "Cannot write temporary file");
  }
  if (isRunLog(r.input)) {
    writeBanner(console);
    return fatal(console, "Input is the run log");
  }
  const int64_t textStart = r.settings.wordMode ? kWordProcessorHeaderBytes : 0;
  bool readFailed = false;
  const Encoding encoding = detectEncoding(r.input, textStart, &readFailed);
  if (readFailed) {
    writeBanner(console);
    return fatal(console, "Cannot read file");
  }
  r.reader.options.encoding = encoding;
  console.setTextEncoding(encoding);
  writeBanner(console, encoding);
  setInput(r.reader, r.input, textStart);
  return runChecking(r, console, allocate);
}

namespace {

// A descriptor among 0, 1 and 2 that the process was started without would
// be taken by the next file opened: the input would become standard input,
// the run log standard output, and the screen's text would go into the log.
void openMissingStandardDescriptors() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    int opened = open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    if (opened >= 0 && opened != fd) {
      dup2(opened, fd);
      close(opened);
    }
  }
}

}  // namespace

int runMain(int argc, char** argv) {
  openMissingStandardDescriptors();
  // A log that reaches the file-size limit must fail as a full disk does,
  // not end the process in the middle of a record.
  signal(SIGXFSZ, SIG_IGN);
  return runMain(argc, argv, terminalConsole(), std::malloc);
}

}  // namespace qlt
