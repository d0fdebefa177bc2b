#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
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
    return escPressed();
  }
  void countingBegins() override { installInterruptHandler(); }
  void say(const char* text) override { stdoutWrite(console_, text); }
  bool escPressed() override { return escPollDue() && qlt::escPressed(console_); }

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

// "NAME: reason" of a detail line, the reason as the system words it.
std::string failedOn(const char* name, int error) {
  return std::string(name) + ": " + std::strerror(error);
}

// Where a fatal message goes. On the screen its fixed line goes to standard
// output, byte for byte as scripts and the run's screen know it, and the
// detail to standard error in the usual "qlt: ..." form; under --format
// standard output holds findings only, so only the detail is written.
class Messages {
 public:
  Messages(Console& console, bool detailOnly) : console_(console), detailOnly_(detailOnly) {}

  // Returns the exit status, 1.
  int fatal(const char* message, const std::string& detail) const {
    if (!detailOnly_) stdoutPrintf(console_, "!  %s\n", message);
    if (!detail.empty()) stderrPrintf(console_, "qlt: %s\n", detail.c_str());
    return 1;
  }

  // A fatal message once the run has begun: the progress line or a question
  // may have left the screen's line open.
  int fatalInRun(const char* message, const std::string& detail) const {
    if (!detailOnly_) stdoutWrite(console_, "\n");
    return fatal(message, detail);
  }

  // Standard output lost what was the run's result. Nothing more is said
  // there: it takes no more.
  int outputLost(int error) const {
    stderrPrintf(console_, "qlt: %s\n", failedOn("standard output", error).c_str());
    return 1;
  }

  // The end of a run whose standard output is its result: it must have
  // reached its place whole. Returns `status`, or 1 when it did not.
  int finishOutput(int status) const {
    const int error = console_.closeStdout();
    return error != 0 ? outputLost(error) : status;
  }

 private:
  Console& console_;
  bool detailOnly_;
};

// Opens the input, or says on `messages` why it cannot be had. Returns
// the descriptor, or -1.
int openText(const char* name, const Messages& messages, const std::function<void()>& before) {
  int fd = -1;
  int error = 0;
  const InputStatus status = openInput(name, &fd, &error);
  const char* message = nullptr;
  std::string detail;
  switch (status) {
    case InputStatus::Ready:
      if (!isRunLog(fd)) return fd;
      close(fd);
      message = "Input is the run log";
      detail = std::string(name) + ": is the run log " + logFileName;
      break;
    case InputStatus::CannotOpen:
      message = "Cannot open file";
      detail = failedOn(name, error);
      break;
    case InputStatus::CannotRead:
      message = "Cannot read file";
      detail = failedOn(name, error);
      break;
    case InputStatus::TooLong:
      static_assert(kInputCopyLimit == int64_t{256} << 20, "the message and detail name the limit");
      message = "Input stream over 256 MB: save it to a file first";
      detail = std::string(name) + ": more than 256 MB to copy from a stream";
      break;
    case InputStatus::CannotCopy:
      message = "Cannot write temporary file";
      detail = std::string(name) + ": copying it to a temporary file: " + std::strerror(error);
      break;
  }
  before();
  messages.fatal(message, detail);
  return -1;
}

// Scoring runs ahead of the checking loop on the machine's threads; one
// thread scores in the loop itself.
int scoringThreads() {
  const unsigned threads = std::thread::hardware_concurrency();
  return threads == 0 ? 1 : static_cast<int>(threads);
}

// Closes the run log; a record lost on the way must not pass as success.
int closeLog(const Messages& messages, Run& r, const FileLogSink& sink) {
  int error = sink.failed() ? sink.error() : 0;
  if (close(r.log) != 0 && error == 0) error = errno;
  r.log = -1;
  if (error == 0) return 0;
  return messages.fatalInRun("Cannot write log file", failedOn(logFileName, error));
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
int runChecking(Run& r, Console& console, const Messages& messages, void* (*allocate)(size_t)) {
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
  int logError = 0;
  r.log = openRunLog(console, &logError);
  if (r.log < 0)
    return messages.fatal("Cannot open log file",
                          logError == kNotALogFile
                              ? std::string(logFileName) + ": neither a regular file nor /dev/null"
                              : failedOn(logFileName, logError));
  ResumeResult resume = checkResume(reader, settings, console);
  switch (resume.status) {
    case ResumeStatus::Go:
      break;
    case ResumeStatus::Quit:
      return 0;
    case ResumeStatus::NoKeyboard:
      return messages.fatalInRun("No terminal to ask on: use -ry or -rn", "");
    case ResumeStatus::Interrupted:
      return 1;
    case ResumeStatus::ReadError:
      // The input, read up to the start line, failed; the log was read whole.
      return messages.fatal("Cannot read file", failedOn(settings.fileName, reader.readError()));
  }
  r.counters.startLine = resume.startLine;

  FileLogSink log(r.log);
  const Encoding encoding = reader.options.encoding;
  writeRunHeader(log, settings.fileName, encoding);

  FindingReport report(reader, console, log, settings.autoMode);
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
        status = messages.fatal("Cannot allocate memory", "wordcount table of " +
                                                              std::to_string(kCountBlockBytes) +
                                                              " bytes: " + std::strerror(ENOMEM));
        break;
      case CountStatus::ReadError:
        status = messages.fatalInRun("Cannot read file",
                                     failedOn(settings.fileName, reader.readError()));
        break;
    }
  }
  if (status < 0 && checking) {
    const WordCountTable* weights = settings.useWordCount ? &r.wordCountTable : nullptr;
    switch (fastCheckingLoop(reader, r.contextWindow, scoring, weights, report, scoringThreads())) {
      case LoopEnd::EndOfInput:
        break;
      case LoopEnd::Esc:
      case LoopEnd::EndedByReport:
        countOnlyWholeLines(r.counters);
        break;
      case LoopEnd::NoKeyboard:
        status = messages.fatalInRun("No terminal to ask on: use -a", "");
        break;
      case LoopEnd::Interrupted:
        status = 1;
        break;
      case LoopEnd::ReadError:
        status = messages.fatalInRun("Cannot read file",
                                     failedOn(settings.fileName, reader.readError()));
        break;
      case LoopEnd::OutputLost:
        // This report never gives it: its records go to the log, and a
        // screen line that standard output lost does not end the run.
        // Should it come, the run lost what it was for all the same.
        status = messages.outputLost(console.stdoutError());
        break;
    }
  }
  reader.progress = nullptr;
  if (status >= 0) return status;
  writeRunTrailer(log, r.counters, encoding);
  return closeLog(messages, r, log);
}

// The wordcount pass of a --format run: nothing on the screen, no key read,
// no dump; Ctrl-C counts from the pass on, as in a run on the screen.
class QuietHooks final : public CountingHooks {
 public:
  void countingBegins() override { installInterruptHandler(); }
  void say(const char*) override {}
  bool escPressed() override { return false; }
};

// A run that keeps no log: the records and the dump go nowhere.
class NoLog final : public RunLogSink {
 public:
  bool append(const char*, size_t) override { return true; }
};

// One file of a --format run, from fresh records as if qlt had been started
// for it alone. Returns the exit status for this file, or -1 when the run
// must end at once (Ctrl-C, or standard output takes no more).
int checkOneForEditors(const Settings& given, const std::string& name, FindingFormat format,
                       Console& console, const Messages& messages, void* (*allocate)(size_t)) {
  auto run = std::make_unique<Run>();
  Run& r = *run;
  r.settings = given;
  chooseFile(r.settings, name);
  const Settings& settings = r.settings;
  r.input = openText(settings.fileName, messages, [] {});
  if (r.input < 0) return 1;
  const int64_t textStart = settings.wordMode ? kWordProcessorHeaderBytes : 0;
  TextReader& reader = r.reader;
  int readError = 0;
  const Encoding detected = detectEncoding(r.input, textStart, &readError);
  if (readError != 0)
    return messages.fatal("Cannot read file", failedOn(settings.fileName, readError));
  reader.options.encoding = settings.encoding ? *settings.encoding : detected;
  reader.options.wordMode = settings.wordMode;
  reader.options.pageWidth = settings.pageWidth;
  reader.options.keepProperNames = settings.keepProperNames;
  reader.counters = &r.counters;
  reader.interrupt = &interruptRequested;
  setInput(reader, r.input, textStart);

  FormatReport report(reader, console, settings.fileName, format);
  QuietHooks hooks;
  NoLog log;
  int status = 0;
  if (settings.useWordCount) {
    WordCountOptions counting{
        .coefficient = settings.coefficient, .dumpWordCount = 0, .allocate = allocate};
    switch (runWordCount(r.wordCountTable, reader, counting, hooks, log)) {
      case CountStatus::Done:
      case CountStatus::Esc:
        break;
      case CountStatus::Interrupted:
        status = -1;
        break;
      case CountStatus::ReadError:
        status =
            messages.fatal("Cannot read file", failedOn(settings.fileName, reader.readError()));
        break;
      case CountStatus::OutOfMemory:
        status = messages.fatal("Cannot allocate memory", std::string(settings.fileName) +
                                                              ": wordcount table of " +
                                                              std::to_string(kCountBlockBytes) +
                                                              " bytes: " + std::strerror(ENOMEM));
        break;
    }
  }
  if (status == 0) {
    const ScoreOptions scoring =
        scoreOptions(settings.contextLength, settings.threshold, settings.useWordCount);
    const WordCountTable* weights = settings.useWordCount ? &r.wordCountTable : nullptr;
    switch (fastCheckingLoop(reader, r.contextWindow, scoring, weights, report, scoringThreads())) {
      case LoopEnd::Interrupted:
      case LoopEnd::OutputLost:
        status = -1;
        break;
      case LoopEnd::ReadError:
        status =
            messages.fatal("Cannot read file", failedOn(settings.fileName, reader.readError()));
        break;
      default:
        break;
    }
  }
  return status;
}

// --format: every file checked in turn, each finding one line on standard
// output in UTF-8, nothing asked and no run log. A file that cannot be read
// is reported on standard error and the others are still checked. The
// findings are the run's result: one that standard output lost fails the
// run, and the files after it are not checked.
int runForEditors(const Settings& settings, Console& console, const Messages& messages,
                  void* (*allocate)(size_t)) {
  console.setTextEncoding(Encoding::Utf8);
  const FindingFormat format =
      settings.format == OutputFormat::Gnu ? FindingFormat::Gnu : FindingFormat::Json;
  int status = 0;
  for (const std::string& name : settings.fileNames) {
    const int fileStatus = checkOneForEditors(settings, name, format, console, messages, allocate);
    if (fileStatus < 0) {
      status = 1;
      break;
    }
    if (fileStatus != 0) status = fileStatus;
  }
  return messages.finishOutput(status);
}

}  // namespace

int runMain(int argc, char** argv, Console& console, void* (*allocate)(size_t)) {
  // Large (the wordcount table, the kept lines): not on the stack.
  auto run = std::make_unique<Run>();
  Run& r = *run;
  interruptRequested = 0;
  // The banner comes first. It is written in the encoding of the text, so
  // the text is looked at before it. Whatever is written before a text is
  // read is in CP866, unless --encoding=utf-8 says that this user's texts
  // and screen are UTF-8.
  ParseDetail refused;
  const ParseResult parsed = parseCommandLine(argc, argv, r.settings, &refused);
  const Settings& settings = r.settings;
  const bool onScreen = settings.format == OutputFormat::Screen;
  const Messages messages(console, !onScreen);
  const Encoding early = settings.encoding.value_or(Encoding::Cp866);
  if (early == Encoding::Utf8) console.setTextEncoding(Encoding::Utf8);
  auto failBeforeText = [&](const char* message, const std::string& detail) {
    if (onScreen) writeBanner(console, early);
    return messages.fatal(message, detail);
  };
  switch (parsed) {
    case ParseResult::Run:
      break;
    case ParseResult::Usage:
      if (onScreen) writeBanner(console, early);
      printUsage(console, !onScreen);
      return messages.finishOutput(0);
    case ParseResult::Version:
      printVersion(console);
      return messages.finishOutput(0);
    case ParseResult::BadArgument:
      return failBeforeText("Bad argument", refusalText(refused));
    case ParseResult::NameTooLong:
      return failBeforeText("File name too long", refusalText(refused));
  }
  if (settings.fileNames.empty()) return failBeforeText("Cannot open file", "no file name given");

  if (!onScreen) return runForEditors(settings, console, messages, allocate);

  r.input = openText(settings.fileName, messages, [&] { writeBanner(console, early); });
  if (r.input < 0) return 1;
  const int64_t textStart = settings.wordMode ? kWordProcessorHeaderBytes : 0;
  int readError = 0;
  const Encoding detected = detectEncoding(r.input, textStart, &readError);
  if (readError != 0)
    return failBeforeText("Cannot read file", failedOn(settings.fileName, readError));
  const Encoding encoding = settings.encoding ? *settings.encoding : detected;
  r.reader.options.encoding = encoding;
  console.setTextEncoding(encoding);
  writeBanner(console, encoding);
  setInput(r.reader, r.input, textStart);
  return runChecking(r, console, messages, allocate);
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
