#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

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

// Opens the input for reading as stored bytes, or gives -1 with the errno
// in `error`. A directory, or a file whose first read fails, is refused like
// a missing one rather than checked as an empty text.
int openInput(const char* name, int* error) {
  int fd = open(name, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    *error = errno;
    return -1;
  }
  struct stat info {};
  char first;
  if (fstat(fd, &info) != 0) {
    *error = errno;
  } else if (S_ISDIR(info.st_mode)) {
    *error = EISDIR;
  } else if (pread(fd, &first, 1, 0) < 0) {
    *error = errno;
  } else {
    return fd;
  }
  close(fd);
  return -1;
}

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

 private:
  Console& console_;
  bool detailOnly_;
};

// Closes the run log; a record lost on the way must not pass as success.
int closeLog(const Messages& messages, Console& console, FILE* log, const FileLogSink& sink) {
  int error = sink.failed() ? sink.error() : std::ferror(log) != 0 ? EIO : 0;
  if (std::fclose(log) != 0 && error == 0) error = errno;
  if (error == 0) return 0;
  stdoutWrite(console, "\n");
  return messages.fatal("Cannot write log file", failedOn(logFileName, error));
}

// The run from the opened input on. The log is open from the header to the
// trailer; every way out closes it.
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
  if (r.logStream == nullptr)
    return messages.fatal("Cannot open log file", failedOn(logFileName, errno));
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
        status = messages.fatal("Cannot allocate memory", "wordcount table of " +
                                                              std::to_string(kCountBlockBytes) +
                                                              " bytes: " + std::strerror(ENOMEM));
        break;
    }
  }
  if (status < 0 && checking) {
    const WordCountTable* weights = settings.useWordCount ? &r.wordCountTable : nullptr;
    switch (checkingLoop(reader, r.contextWindow, scoring, weights, report)) {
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
  status = closeLog(messages, console, r.logStream, log);
  r.logStream = nullptr;
  return status;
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
// must end at once (Ctrl-C).
int checkOneForEditors(const Settings& given, const std::string& name, FindingFormat format,
                       Console& console, const Messages& messages, void* (*allocate)(size_t)) {
  auto run = std::make_unique<Run>();
  Run& r = *run;
  r.settings = given;
  chooseFile(r.settings, name);
  const Settings& settings = r.settings;
  int openError = 0;
  r.input = openInput(settings.fileName, &openError);
  if (r.input < 0)
    return messages.fatal("Cannot open file", failedOn(settings.fileName, openError));
  const int64_t textStart = settings.wordMode ? kWordProcessorHeaderBytes : 0;
  TextReader& reader = r.reader;
  reader.options.encoding =
      settings.encoding ? *settings.encoding : detectEncoding(r.input, textStart);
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
    if (checkingLoop(reader, r.contextWindow, scoring, weights, report) == LoopEnd::Interrupted)
      status = -1;
  }
  close(r.input);
  return status;
}

// --format: every file checked in turn, each finding one line on standard
// output in UTF-8, nothing asked and no run log. A file that cannot be read
// is reported on standard error and the others are still checked.
int runForEditors(const Settings& settings, Console& console, const Messages& messages,
                  void* (*allocate)(size_t)) {
  console.setTextEncoding(Encoding::Utf8);
  const FindingFormat format =
      settings.format == OutputFormat::Gnu ? FindingFormat::Gnu : FindingFormat::Json;
  int status = 0;
  for (const std::string& name : settings.fileNames) {
    const int fileStatus = checkOneForEditors(settings, name, format, console, messages, allocate);
    if (fileStatus < 0) return 1;
    if (fileStatus != 0) status = fileStatus;
  }
  return status;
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
      return 0;
    case ParseResult::Version:
      printVersion(console);
      return 0;
    case ParseResult::BadArgument:
      return failBeforeText("Bad argument", refusalText(refused));
    case ParseResult::NameTooLong:
      return failBeforeText("File name too long", refusalText(refused));
  }
  if (settings.fileNames.empty()) return failBeforeText("Cannot open file", "no file name given");

  if (!onScreen) return runForEditors(settings, console, messages, allocate);

  int openError = 0;
  r.input = openInput(settings.fileName, &openError);
  if (r.input < 0)
    return failBeforeText("Cannot open file", failedOn(settings.fileName, openError));
  const int64_t textStart = settings.wordMode ? kWordProcessorHeaderBytes : 0;
  const Encoding encoding =
      settings.encoding ? *settings.encoding : detectEncoding(r.input, textStart);
  r.reader.options.encoding = encoding;
  console.setTextEncoding(encoding);
  writeBanner(console, encoding);
  setInput(r.reader, r.input, textStart);
  int status = runChecking(r, console, messages, allocate);
  close(r.input);
  r.input = -1;
  return status;
}

int runMain(int argc, char** argv) {
  return runMain(argc, argv, terminalConsole(), std::malloc);
}

}  // namespace qlt
