#include <errno.h>
#include <fcntl.h>
#include <langinfo.h>
#include <locale.h>
#include <signal.h>
#include <strings.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>

#include "driver.h"
#include "freq.h"
#include "report.h"
#include "score.h"
#include "text.h"

namespace qlt {

namespace {

// Set by the Ctrl-C handler once the wordcount pass has installed it; the
// loops look at it and return "interrupted".
InterruptFlag interruptRequested = 0;

void onInterrupt(int) {
  interruptRequested = 1;
}

// Memory held back for the end of a run whose memory ran out. A throw needs
// memory of its own: the C++ runtime takes it from the heap, or else from an
// emergency pool that it sets aside at the start, unless memory was already
// too short then, and without either the process aborts. So the allocation
// that fails first gives this block back and throws std::bad_alloc, and the
// exception, the unwinding and the message live on what it leaves.
constexpr size_t kMemoryReserveBytes = size_t{64} << 10;
std::atomic<void*> memoryReserve{nullptr};

void releaseMemoryReserve() {
  std::free(memoryReserve.exchange(nullptr));
  throw std::bad_alloc();
}

// Holds the reserve back again (after a file of a --format run that memory
// failed); false when it cannot be had.
bool takeMemoryReserve() {
  if (memoryReserve.load() == nullptr) {
    void* block = std::malloc(kMemoryReserveBytes);
    if (block == nullptr) return false;
    // Touched, so that it is memory the system has given, not only promised.
    std::memset(block, 0, kMemoryReserveBytes);
    if (void* held = memoryReserve.exchange(block)) std::free(held);
  }
  std::set_new_handler(releaseMemoryReserve);
  return true;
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
// of the wordcount pass and the Esc poll, all on the run's console, in its
// output encoding. Under -q nothing of it is written: Esc is still looked
// for.
class RunHooks final : public WordProgress, public CountingHooks {
 public:
  RunHooks(Console& console, const FindingReport& report, bool quiet)
      : console_(console), report_(report), quiet_(quiet) {
    // "\r%s %u  " and, in auto mode, " %s %u": the texts between the numbers.
    const Encoding output = console.outputEncoding();
    word_.add("\r").add(phrase<"Слово">.in(output)).add(" ");
    findings_.add("  ").add(" ").add(phrase<"Срабатываний">.in(output)).add(" ");
    plain_.add("  ");
  }

  // The progress line, formatted by hand for every word of the text.
  bool wordRead(const RunCounters& counters) override {
    if (quiet_) return escPressed();
    // Room for each piece copied whole after any text before it.
    char line[4 * kPieceSize];
    size_t n = word_.copyTo(line);
    n += wordNumber_.copyTo(line + n, static_cast<uint32_t>(counters.wordNumber));
    if (report_.autoMode()) {
      n += findings_.copyTo(line + n);
      n += findingCount_.copyTo(line + n, static_cast<uint32_t>(counters.findings));
    } else {
      n += plain_.copyTo(line + n);
    }
    console_.writeProgress(line, n);
    return escPressed();
  }
  void countingBegins() override { installInterruptHandler(); }
  void say(const char* text) override {
    if (!quiet_) stdoutWrite(console_, text);
  }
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

  // A number in decimal, kept from one line to the next: the word number
  // grows by one a word and the findings seldom change, so the digits are
  // mostly carried on in place rather than worked out anew.
  struct Decimal {
    static constexpr size_t kRoom = 16;  // copied whole; 10 digits at most
    char digits[kRoom] = {};
    size_t length = 0;
    uint32_t value = 0;

    // Copies the digits of `to`, a copy of fixed size; the text is the
    // length returned.
    size_t copyTo(char* out, uint32_t to) {
      if (length == 0 || to != value) {
        if (length == 0 || to != value + 1 || value == UINT32_MAX || !carryOn()) spell(to);
        value = to;
      }
      std::memcpy(out, digits, kRoom);
      return length;
    }
    // Adds one in place; false where the number would gain a digit.
    bool carryOn() {
      for (size_t i = length; i-- > 0;) {
        if (digits[i] != '9') {
          ++digits[i];
          return true;
        }
        digits[i] = '0';
      }
      return false;
    }
    void spell(uint32_t v) {
      char reversed[10];
      size_t count = 0;
      do {
        reversed[count++] = static_cast<char>('0' + v % 10);
        v /= 10;
      } while (v != 0);
      for (length = 0; count > 0;) digits[length++] = reversed[--count];
    }
  };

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
  bool quiet_;
  Piece word_;      // "\rСлово "
  Piece findings_;  // "   Срабатываний "
  Piece plain_;     // "  "
  Decimal wordNumber_;
  Decimal findingCount_;
  bool polled_ = false;
  long long lastPollMs_ = 0;
};

// What the run takes from its project (loadProject): nothing checked under
// a project that cannot be read whole. The editor's mode turns the
// wordcount pass off, which -d needs. Fault::None, or the fault and its
// detail.
Fault readProject(Run& r, const std::string& textName, std::string* detail) {
  if (!loadProject(r.settings, textName, r.stemmer, r.wordList, detail))
    return Fault::BadProjectFile;
  if (r.settings.dumpWordCount && !r.settings.useWordCount) {
    ParseDetail refused;
    refused.refusal = Refusal::DumpInEditorMode;
    refused.argument = "-d";
    *detail = refusalText(refused);
    return Fault::BadArgument;
  }
  return Fault::None;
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

// What standard output, standard error and the screen get, decided here
// alone: UTF-8 under a UTF-8 locale, whose terminal and pipes take UTF-8,
// and under --format, whose lines are UTF-8 whatever the text; else, on the
// screen, the encoding that the text's run log is written in (CP866 for a
// CP866 text, UTF-8 for any other), and before the text is known, that of
// the encoding --encoding names, or else CP866.
Encoding outputEncoding(const Settings& settings, const TextEncoding* text, bool utf8Locale) {
  if (utf8Locale || settings.format != OutputFormat::Screen) return Encoding::Utf8;
  if (text == nullptr) text = settings.encoding;
  return text != nullptr ? text->logEncoding() : Encoding::Cp866;
}

// The fault of a run log that failed: sink.error() says why.
Fault faultOfLog(int error) {
  switch (error) {
    case FileLogSink::kLogReplaced:
      return Fault::LogReplaced;
    case FileLogSink::kLogRemoved:
      return Fault::LogRemoved;
    default:
      return Fault::CannotWriteLog;
  }
}

// Ends the run at the first record that the log did not take (a full disk,
// the file-size limit, the log replaced or removed): every later record
// would be lost too, and each question asked for nothing. A finding that
// comes once the log has failed (at the wordcount dump) is not shown at all.
class UntilTheLogFails final : public FindingOutput {
 public:
  UntilTheLogFails(FindingOutput& next, const FileLogSink& log) : next_(next), log_(log) {}

  Verdict take(const LocatedFinding& finding) override {
    if (log_.failed()) return Verdict::OutputLost;
    const Verdict verdict = next_.take(finding);
    return verdict == Verdict::Continue && log_.failed() ? Verdict::OutputLost : verdict;
  }

 private:
  FindingOutput& next_;
  const FileLogSink& log_;
};

// How the text is read, when the user may want to read it otherwise.
void sayReading(Console& console, const Run& r) {
  if (!r.readingNote.empty())
    stderrPrintf(console, "qlt: %s: %s\n", r.settings.fileName, r.readingNote.c_str());
}

// A run on the screen around the checking: the banner in the output's
// encoding, the run log and its frame in the log's, resuming, the progress
// line, and the finding report that shows, asks and records. The log is open and locked
// from before the resume scan to the trailer; the run's records close it on
// every other way out.
class ScreenStages final : public RunStages {
 public:
  ScreenStages(Console& console, bool utf8Locale) : console_(console), utf8Locale_(utf8Locale) {}

  std::optional<CheckResult> textReady(Run& r) override {
    // The output follows the text's encoding, now known; the banner is
    // written in it.
    const TextEncoding& text = *r.reader.options.encoding;
    console_.setOutputEncoding(outputEncoding(r.settings, &text, utf8Locale_));
    if (!r.settings.quiet) writeBanner(console_);
    bannerWritten_ = true;
    sayReading(console_, r);
    // Locked from before the resume scan to the trailer: another run in this
    // folder neither reads a frame half written nor writes into this one.
    int logError = 0;
    r.log = openRunLog(console_, &logError);
    if (r.log < 0)
      return CheckResult::failure(
          logError == kNotALogFile ? Fault::NotALogFile : Fault::CannotOpenLog, logError);
    // A stream's name ("-", a FIFO's) says nothing of what it held this
    // time: a run of it is never taken up again.
    if (r.stream) {
      if (r.settings.forceResume && !r.settings.forceAnew)
        stderrPrintf(console_, "qlt: %s: a stream is never resumed: checking it from the start\n",
                     r.settings.fileName);
    } else {
      const ResumeResult resume = checkResume(r.reader, r.settings, console_);
      const CheckResult resumed =
          endOf(resume.status,
                resume.status == ResumeStatus::LogUnreadable ? resume.error : r.reader.readError());
      if (resumed.end != CheckEnd::Checked) return resumed;
      r.counters.startLine = resume.startLine;
    }

    log_.emplace(r.log, text.logEncoding());
    // A log that takes no header takes no record either: nothing is read
    // for it.
    if (!writeRunHeader(*log_, r.settings.fileName)) return logFailure();
    NeverFlagKey neverFlag{};
    if (r.settings.editorMode) {
      wordListFile_.emplace(r.settings.wordListFile);
      neverFlag = {&r.wordList, &r.stemmer, &*wordListFile_};
    }
    report_.emplace(console_, *log_, r.counters, r.interrupt, r.settings.autoMode, neverFlag);
    if (r.settings.editorMode) filters_.emplace(r.settings.filters, r.wordList, *report_);
    kept_.emplace(filters_ ? static_cast<FindingOutput&>(*filters_) : *report_, *log_);
    hooks_.emplace(console_, *report_, r.settings.quiet);
    return std::nullopt;
  }
  CountingHooks& countingHooks() override { return *hooks_; }
  RunLogSink& dumpLog() override { return *log_; }
  WordProgress* progress() override { return &*hooks_; }
  FindingOutput& output() override { return *kept_; }

  bool bannerWritten() const { return bannerWritten_; }
  // The run log failed (from textReady on), and how the run ends for it.
  bool logFailed() const { return log_.has_value() && log_->failed(); }
  CheckResult logFailure() const {
    return CheckResult::failure(faultOfLog(log_->error()), log_->error());
  }
  // The run log, from textReady on.
  const FileLogSink& log() const { return *log_; }
  FileLogSink& log() { return *log_; }

 private:
  Console& console_;
  bool utf8Locale_;
  bool bannerWritten_ = false;
  std::optional<FileLogSink> log_;
  std::optional<WordListFile> wordListFile_;
  std::optional<FindingReport> report_;
  std::optional<EditorFilterChain> filters_;  // the editor's mode: in front of the report
  std::optional<UntilTheLogFails> kept_;      // in front of them all
  std::optional<RunHooks> hooks_;
};

// Closes the run log; a record lost on the way must not pass as success.
int closeLog(const Messages& messages, Run& r, const FileLogSink& sink) {
  int error = sink.failed() ? sink.error() : 0;
  if (close(r.log) != 0 && error == 0) error = errno;
  r.log = -1;
  return error == 0 ? 0 : messages.fail(faultOfLog(error), "", error);
}

// A run on the screen, from the parsed settings on. What fails before the
// text's encoding is known comes after a banner in the output's encoding
// known so far. Ctrl-C, a keyboard that fails and an input that cannot be
// read end the run at once, without a trailer: the log keeps the header and
// the records written so far, and the run does not count as complete.
int checkOnScreen(Run& r, ScreenStages& stages, Console& console, const Messages& messages) {
  CheckResult result = checkText(r, stages);
  switch (result.end) {
    case CheckEnd::Checked:
      break;
    case CheckEnd::StoppedInText:
      countOnlyWholeLines(r.counters);
      break;
    case CheckEnd::EscWhileCounting:
      // Nothing was checked: the next run starts where this one did.
      r.counters.lineNumber = r.counters.startLine;
      break;
    case CheckEnd::Quit:
      return 0;
    case CheckEnd::Interrupted:
      return 1;
    case CheckEnd::Failed: {
      if (!stages.bannerWritten() && !r.settings.quiet) writeBanner(console);
      // The output of a run on the screen is its log: a record it did not
      // take ends the run. A screen line that standard output lost does
      // not; should the finding report ever say so, the run lost what it
      // was for all the same.
      if (result.fault == Fault::OutputLost && stages.logFailed()) result = stages.logFailure();
      const int error = result.fault == Fault::OutputLost ? console.stdoutError() : result.error;
      return messages.fail(result.fault, r.settings.fileName, error, result.detail);
    }
  }
  // An input shorter than the line this run started after has nothing after
  // it; the run still counts that line, never less.
  if (static_cast<uint32_t>(r.counters.lineNumber) < static_cast<uint32_t>(r.counters.startLine))
    r.counters.lineNumber = r.counters.startLine;
  writeRunTrailer(stages.log(), r.counters);
  return closeLog(messages, r, stages.log());
}

// Memory that runs out anywhere in the run (operator new throws) ends it
// with a message; the log keeps what it took, without a trailer.
int runOnScreen(Run& r, Console& console, const Messages& messages, bool utf8Locale) {
  ScreenStages stages(console, utf8Locale);
  try {
    return checkOnScreen(r, stages, console, messages);
  } catch (const std::bad_alloc&) {
    if (!stages.bannerWritten() && !r.settings.quiet) writeBanner(console);
    return messages.fail(Fault::NoMemory, "", ENOMEM);
  }
}

// The wordcount pass of a --format run: nothing on the screen, no key read;
// Ctrl-C counts from the pass on, as in a run on the screen.
class QuietHooks final : public CountingHooks {
 public:
  void countingBegins() override { installInterruptHandler(); }
  void say(const char*) override {}
  bool escPressed() override { return false; }
};

// A run that keeps no log: the dump goes nowhere.
class NoLog final : public RunLogSink {
 public:
  bool append(const char*, size_t) override { return true; }
};

// Counts the findings it hands on to the next output.
class CountingOutput final : public FindingOutput {
 public:
  explicit CountingOutput(FindingOutput& next) : next_(next) {}
  Verdict take(const LocatedFinding& finding) override {
    ++taken_;
    return next_.take(finding);
  }
  bool tookAny() const { return taken_ != 0; }

 private:
  FindingOutput& next_;
  int64_t taken_ = 0;
};

// One text of a --format run around the checking: nothing shown, asked or
// logged; every finding goes to `output`.
class EditorStages final : public RunStages {
 public:
  EditorStages(Console& console, FindingOutput& output) : console_(console), output_(output) {}

  std::optional<CheckResult> textReady(Run& r) override {
    sayReading(console_, r);
    return std::nullopt;
  }
  CountingHooks& countingHooks() override { return hooks_; }
  RunLogSink& dumpLog() override { return log_; }
  WordProgress* progress() override { return nullptr; }
  FindingOutput& output() override { return output_; }

 private:
  Console& console_;
  FindingOutput& output_;
  QuietHooks hooks_;
  NoLog log_;
};

// The status of a --format file with findings; one without has 0.
constexpr int kFindingsStatus = 1;

// One file of a --format run, from fresh records as if qlt had been started
// for it alone. Returns the exit status for this file (0 no findings, 1
// findings, kEditorFailureStatus an error), or -1 when the run must end at
// once (Ctrl-C, or standard output takes no more).
int checkFileForEditors(const Settings& given, const std::string& name, Console& console,
                        const Messages& messages, void* (*allocate)(size_t)) {
  auto run = std::make_unique<Run>();
  Run& r = *run;
  r.settings = given;
  chooseFile(r.settings, name);
  r.interrupt = &interruptRequested;
  r.allocate = allocate;
  std::string detail;
  if (const Fault fault = readProject(r, name, &detail); fault != Fault::None)
    return messages.fail(fault, "", 0, detail);
  FormatReport report(console, r.settings.fileName, r.settings.format);
  // What the filters keep is what the status counts.
  CountingOutput written(report);
  std::optional<EditorFilterChain> filters;
  if (r.settings.editorMode) filters.emplace(r.settings.filters, r.wordList, written);
  EditorStages stages(console, filters ? static_cast<FindingOutput&>(*filters) : written);
  const CheckResult result = checkText(r, stages);
  switch (result.end) {
    case CheckEnd::Interrupted:
      return -1;
    case CheckEnd::Failed:
      // A lost line is said once, at the end of the run (finishOutput).
      if (result.fault == Fault::OutputLost) return -1;
      return messages.fail(result.fault, r.settings.fileName, result.error, result.detail);
    case CheckEnd::Checked:
    case CheckEnd::StoppedInText:
    case CheckEnd::EscWhileCounting:
    case CheckEnd::Quit:
      break;
  }
  return written.tookAny() ? kFindingsStatus : 0;
}

// The same, for a name of any length. With no log header to fit, the only
// limit is the system's; memory that runs out fails this file, and the
// others are still checked, as after a read error.
int checkOneForEditors(const Settings& given, const std::string& name, Console& console,
                       const Messages& messages, void* (*allocate)(size_t)) {
  if (name.size() > static_cast<size_t>(kPathNameMax))
    return messages.fail(Fault::CannotOpenFile, name.c_str(), ENAMETOOLONG);
  try {
    return checkFileForEditors(given, name, console, messages, allocate);
  } catch (const std::bad_alloc&) {
    const int status = messages.fail(Fault::NoMemory, name.c_str(), ENOMEM);
    // This file's records are gone; the next file may well have room.
    takeMemoryReserve();
    return status;
  }
}

// --format: every file checked in turn, each finding one line on standard
// output in UTF-8, nothing asked and no run log. A file that cannot be read
// is reported on standard error and the others are still checked. The
// findings are the run's result: one that standard output lost fails the
// run, and the files after it are not checked; so does Ctrl-C, as the
// result is then not known. The status is a linter's: the highest of the
// files', an error above findings.
int runForEditors(const Settings& settings, Console& console, const Messages& messages,
                  void* (*allocate)(size_t)) {
  int status = 0;
  for (const std::string& name : settings.fileNames) {
    const int fileStatus = checkOneForEditors(settings, name, console, messages, allocate);
    if (fileStatus < 0) {
      status = kEditorFailureStatus;
      break;
    }
    status = std::max(status, fileStatus);
  }
  return messages.finishOutput(status);
}

// A whole run from the arguments, parsed into `settings`.
int runWithSettings(int argc, char** argv, Console& console, void* (*allocate)(size_t),
                    bool utf8Locale, Settings& settings) {
  // The banner comes first. It is written in the output's encoding, which
  // follows the text's, so the text is looked at before it. Whatever is
  // written before a text is read is in CP866, unless --encoding=utf-8 says
  // that this user's texts and screen are UTF-8.
  ParseDetail refused;
  const ParseResult parsed = parseCommandLine(argc, argv, settings, &refused);
  const bool onScreen = settings.format == OutputFormat::Screen && !settings.languageServer;
  const Messages messages(console, onScreen ? MessageStreams::Screen : MessageStreams::Editor);
  console.setOutputEncoding(outputEncoding(settings, nullptr, utf8Locale));
  const bool banner = onScreen && !settings.quiet;
  auto failBeforeText = [&](Fault fault, const std::string& detail) {
    if (banner) writeBanner(console);
    return messages.fail(fault, "", 0, detail);
  };
  switch (parsed) {
    case ParseResult::Run:
      break;
    case ParseResult::Usage:
      if (banner) writeBanner(console);
      printUsage(console, !onScreen);
      return messages.finishOutput(0);
    case ParseResult::Version:
      printVersion(console);
      return messages.finishOutput(0);
    case ParseResult::BadArgument:
      return failBeforeText(Fault::BadArgument, refusalText(refused));
    case ParseResult::NameTooLong:
      return failBeforeText(Fault::NameTooLong, refusalText(refused));
  }
  if (settings.languageServer) return runLanguageServer(STDIN_FILENO, STDOUT_FILENO, allocate);
  if (settings.fileNames.empty()) return failBeforeText(Fault::NoFileName, "");

  if (!onScreen) return runForEditors(settings, console, messages, allocate);
  // Large (the wordcount table, the kept lines): not on the stack.
  auto run = std::make_unique<Run>();
  Run& r = *run;
  r.settings = settings;
  // Nothing is checked under settings read in part: a project that cannot
  // be read whole ends the run before the text is opened.
  std::string detail;
  if (const Fault fault = readProject(r, r.settings.fileName, &detail); fault != Fault::None)
    return failBeforeText(fault, detail);
  r.interrupt = &interruptRequested;
  r.allocate = allocate;
  return runOnScreen(r, console, messages, utf8Locale);
}

}  // namespace

int runMain(int argc, char** argv, Console& console, void* (*allocate)(size_t), bool utf8Locale) {
  interruptRequested = 0;
  // Memory may run out before the run's records exist (they are the
  // largest block a run asks for), or at any later point. Where the message
  // goes is known once the command line's --format and --encoding are read,
  // which comes first: so the settings are read apart from the records.
  Settings settings;
  try {
    return runWithSettings(argc, argv, console, allocate, utf8Locale, settings);
  } catch (const std::bad_alloc&) {
    const bool onScreen = settings.format == OutputFormat::Screen && !settings.languageServer;
    // Whatever wrote a banner on the screen before has ended the run itself.
    if (onScreen && !settings.quiet) {
      console.setOutputEncoding(outputEncoding(settings, nullptr, utf8Locale));
      writeBanner(console);
    }
    return Messages(console, onScreen ? MessageStreams::Screen : MessageStreams::Editor)
        .fail(Fault::NoMemory, "", ENOMEM);
  }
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

// The character set that a locale's name gives after its dot ("ru_RU.UTF-8",
// "en_US.utf8@euro"), for a locale the system does not have installed.
bool namedUtf8(const char* name) {
  const char* dot = std::strchr(name, '.');
  if (dot == nullptr) return false;
  std::string set(dot + 1, std::strcspn(dot + 1, "@"));
  for (char& c : set) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return set == "utf-8" || set == "utf8";
}

const char* localeVariable() {
  for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    // NOLINTNEXTLINE(concurrency-mt-unsafe): nothing in the program changes its environment
    const char* value = std::getenv(name);
    if (value != nullptr && value[0] != '\0') return value;
  }
  return nullptr;
}

}  // namespace

bool localeIsUtf8() {
  bool utf8 = false;
  // NOLINTNEXTLINE(concurrency-mt-unsafe): called once at the start, before any thread
  if (setlocale(LC_ALL, "") != nullptr || setlocale(LC_CTYPE, "") != nullptr) {
    // NOLINTNEXTLINE(concurrency-mt-unsafe): the same
    const char* set = nl_langinfo(CODESET);
    utf8 = set != nullptr && (strcasecmp(set, "UTF-8") == 0 || strcasecmp(set, "UTF8") == 0);
  } else if (const char* name = localeVariable()) {
    utf8 = namedUtf8(name);
  }
  // The rest of the program keeps the C locale: the system's words for a
  // failure (strerror) and every byte written stay as scripts know them.
  // The C locale always exists, so this cannot fail.
  // NOLINTNEXTLINE(concurrency-mt-unsafe): still before any thread
  static_cast<void>(setlocale(LC_ALL, "C"));
  return utf8;
}

// Memory too short for the reserve already: no allocation may fail any
// more, so the run's end is written straight to the descriptors, as the run
// flow writes memory that ran out. A terminal shows the banner in UTF-8, as
// the console would.
int endWithoutMemory(int argc, char** argv) {
  Settings settings;
  takeOutputOptions(argc, argv, settings);
  auto say = [](int fd, const char* text) {
    for (size_t left = std::strlen(text); left > 0;) {
      const ssize_t n = write(fd, text, left);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      text += n;
      left -= static_cast<size_t>(n);
    }
  };
  // A language server writes nothing but its messages on standard output.
  const bool onScreen = settings.format == OutputFormat::Screen && !settings.languageServer;
  if (onScreen) {
    const bool utf8 = isatty(STDOUT_FILENO) || localeIsUtf8();
    if (!settings.quiet) say(STDOUT_FILENO, bannerText(outputEncoding(settings, nullptr, utf8)));
    say(STDOUT_FILENO,
        settings.quiet ? "\n!  Cannot allocate memory\n" : "\n\n!  Cannot allocate memory\n");
  }
  say(STDERR_FILENO, "qlt: ");
  // NOLINTNEXTLINE(concurrency-mt-unsafe): no thread has started yet
  say(STDERR_FILENO, std::strerror(ENOMEM));
  say(STDERR_FILENO, "\n");
  return onScreen ? 1 : kEditorFailureStatus;
}

int runMain(int argc, char** argv) {
  openMissingStandardDescriptors();
  if (!takeMemoryReserve()) return endWithoutMemory(argc, argv);
  // A log that reaches the file-size limit must fail as a full disk does,
  // not end the process in the middle of a record. (Only an unknown signal
  // makes this fail.)
  static_cast<void>(signal(SIGXFSZ, SIG_IGN));
  return runMain(argc, argv, terminalConsole(), std::malloc, localeIsUtf8());
}

}  // namespace qlt
