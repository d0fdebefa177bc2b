// Run driver, the top layer: the command line and its settings, the run
// log's frame with resuming, and the run flow from banner to exit status.
//
// Offers: runMain, one whole run from the arguments to the exit status, and
// its pieces: Settings with parseCommandLine (and why an argument was
// refused), the banner, usage and version, the log frame, checkResume; the
// run's records (Run) and the options its layers take from the settings
// (runOptionsOf); checkText, the checking of one text that every kind of run
// shares; the faults a run ends with and their messages (Messages); the
// CPUs the process may use.
// Needs: the process's arguments and a console. This is the only layer that
// prints a fatal message or ends the process (by handing the exit status
// back to main); everything below returns a status. A fatal message is its
// fixed "!  " line on standard output and a "qlt: " detail line on standard
// error (under --format the detail line only).
#pragma once

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "document.h"
#include "freq.h"
#include "report.h"
#include "text.h"

namespace qlt {

// Longest input file name a run on the screen accepts. The header line of
// the run log must fit one 254-byte log line so that resuming can find it
// again.
constexpr int kFileNameMax = 200;
// Longest name --format checks, which writes no log: the longest path the
// system opens. A longer one names no file that could be opened.
constexpr int kPathNameMax = PATH_MAX - 1;

struct Settings {
  int32_t contextLength = 9;  // 1..30
  bool autoMode = false;
  bool useWordCount = true;
  bool dumpWordCount = false;
  int32_t coefficient = 50;  // never negative
  int32_t threshold = 600;
  bool wordMode = false;   // for the file of this run: -w, or a name ending in .doc
  int32_t pageWidth = 70;  // 2..255
  bool forceAnew = false;
  bool forceResume = false;
  bool keepProperNames = false;
  bool wordModeAsked = false;  // -w: word-processor mode whatever the file's name
  // --encoding: the text's encoding as given (an entry of textEncodings);
  // null: it is detected.
  const TextEncoding* encoding = nullptr;
  // --input: how every file of the run is read (a document format, or plain
  // text); nothing: each file's content decides, then its name.
  std::optional<document::Format> input;
  // --format; its messages go to standard error only.
  OutputFormat format = OutputFormat::Screen;
  // -q, --quiet: no banner and no progress lines, for scripts.
  bool quiet = false;
  // --lsp: a language server on standard input and output, which takes
  // nothing else from the command line; its messages go to standard error.
  bool languageServer = false;
  // Every file name given, as typed and in order, each of at most
  // kFileNameMax bytes on the screen; more than one only under --format.
  std::vector<std::string> fileNames;
  // The file of this run: zero-terminated, as typed.
  char fileName[kPathNameMax + 1] = {};

  // The editor's mode (--editor, or `editor = true` in a project file named
  // with --config) and its filters: those named by --editor=LIST, else by
  // the project file, else all, less those of --no-filter.
  bool editorMode = false;
  std::optional<FilterSet> filtersGiven;  // --editor=LIST
  FilterSet filtersRemoved = FilterSet::none();
  FilterSet filters = FilterSet::all();  // the result, once the project is read
  // What the command line set itself, which neither the mode nor a project
  // file changes.
  bool contextLengthGiven = false;
  bool thresholdGiven = false;
  bool coefficientGiven = false;
  std::string configFile;  // --config=FILE
  bool noConfig = false;   // --no-config
  // The project's word list file, once the project is read: read when it
  // exists, and written by the "never flag" key.
  std::string wordListFile;
};

// The editor's mode sets its own reach, weighting and threshold where
// neither the command line nor the project file does: a sentence or two;
// no weighting by the text's own counts, which silences the words of a
// short text; and a threshold a little lower, for the filters take out far
// more than it lets in (the figures are in bench/editor/README.md).
constexpr int32_t kEditorContextLength = 15;
constexpr int32_t kEditorCoefficient = 0;
constexpr int32_t kEditorThreshold = 550;

// Makes `name` (at most kPathNameMax bytes) the file of the run: its name,
// and word-processor mode when -w was given or the name ends in .doc.
void chooseFile(Settings& settings, const std::string& name);

// --- Command line ------------------------------------------------------------

enum class ParseResult {
  Run,          // settings complete
  Usage,        // the usage text was asked for, or there were no arguments
  Version,      // the version line was asked for
  BadArgument,  // an argument was refused; later ones were not looked at
  NameTooLong,  // a file name of a run on the screen has more than kFileNameMax bytes
};

// The rule by which an argument was refused.
enum class Refusal {
  None,
  UnknownOption,     // -x, --name
  ContextLength,     // -l outside 1..30
  Threshold,         // -s of 0
  Coefficient,       // -c below 0
  PageWidth,         // -w with a value that is no number in 2..255
  ResumeChoice,      // -r without y or n
  DumpWithoutCount,  // -d with the wordcount pass off
  ValueNotAllowed,   // --help=x, --version=x
  EncodingName,      // --encoding without the name of an encoding
  FormatName,        // --format without gnu or json
  SecondFileName,    // two file names without --format
  NameTooLong,       // a name of more than kFileNameMax bytes, on the screen
  FilterName,        // --editor=x or --no-filter=x with a name that is no filter
  ConfigName,        // --config without a file name
  DumpInEditorMode,  // -d in the editor's mode, which turns the wordcount pass off
  NotWithLsp,        // an argument beside --lsp, whose settings come from the editor
  InputName,         // --input without one of the readings' names
};

// What the detail line on standard error says about a refusal.
struct ParseDetail {
  Refusal refusal = Refusal::None;
  std::string argument;   // the refused argument as typed
  std::string firstName;  // SecondFileName: the name given before it
};

// Fills `settings` from the arguments; a refused argument stops the parse,
// and `detail` (when given) says which one and why. --format and --encoding
// are taken from the whole command line before that (up to a "--"), for
// they decide how even a refusal is written.
ParseResult parseCommandLine(int argc, char** argv, Settings& settings,
                             ParseDetail* detail = nullptr);
// That first step alone, which allocates nothing.
void takeOutputOptions(int argc, char** argv, Settings& settings);

// The detail line of a refusal without its "qlt: " and line end, such as
// "-l31: context length must be 1..30".
std::string refusalText(const ParseDetail& detail);

// Reads an optionally signed decimal after leading white space, accumulating
// in 32 bits with wrap-around. No digits give 0.
int32_t readNumber(const char* text);

// The banner and the empty line after it on standard output, in the
// console's output encoding; the usage text on standard output, or on
// standard error (under --format, whose standard output holds findings
// only); the version line, "qlt 1.21".
void writeBanner(Console& console);
const char* bannerText(Encoding encoding);  // the banner's lines, without the empty one
void printUsage(Console& console, bool onStandardError = false);
void printVersion(Console& console);

// --- The project file ----------------------------------------------------------

extern const char projectFileName[];   // ".quillet.toml"
extern const char wordListFileName[];  // ".quillet-words"

// The project file of a text: the nearest `.quillet.toml` in the text's
// folder or above it, up to the home folder `home` (null: none) or the
// root; empty when there is none.
std::string findProjectFile(const std::string& textName, const char* home);

// Reads what the run of `textName` takes from its project into `settings`
// and `list`: the project file (--config, or the one found in the editor's
// mode unless --no-config), and in the editor's mode the word list file,
// whose words join the file's never_flag. Then the mode's own reach and
// weighting where nothing gave them. A run neither in the editor's mode nor
// with --config reads nothing. False, with "FILE:LINE: KEY: reason" in
// *error, when a file cannot be read or holds what it may not; nothing of
// it is then taken. A text with an empty name (a language server's
// document that is no file) has no project but the one --config names, and
// no word list file.
bool loadProject(Settings& settings, const std::string& textName, Stemmer& stemmer, WordList& list,
                 std::string* error);

// The project's word list file as the "never flag" key writes it: one line
// appended for each word, the file made (with a line that says what it is)
// when it is not there yet; what the user wrote in it stays as it is.
class WordListFile final : public WordListSink {
 public:
  explicit WordListFile(std::string path) : path_(std::move(path)) {}
  bool add(const std::string& utf8Word, std::string* reason) override;

 private:
  std::string path_;
};

// --- Run log frame and resume ---------------------------------------------

extern const char separatorLine[];  // 66 '='
extern const char logFileName[];    // "quillet.log", in the current directory

// Opens the run log for appending and holds an exclusive lock (flock) on it
// until the descriptor is closed, so that the runs in one folder write their
// frames one after the other; while another run holds it, says so on
// `console` and waits. The log must be a regular file, or the null device
// (the log thrown away) or the full device (every write fails); anything
// else, and a log that cannot be opened, gives -1. Its type is looked at
// before it is opened: opening a FIFO would wait for a writer.
// *error receives the errno of a failure, or kNotALogFile for a log of
// another kind.
constexpr int kNotALogFile = -1;
int openRunLog(Console& console, int* error, const char* path = logFileName);

// The run log as a sink: every block is written at once, so that it reaches
// the file whole before the run goes on. A block that cannot be written
// whole is cut off again (a record is in the log whole or not at all), and
// from then on nothing more is written; the failure is kept in failed().
// Before each block the open log is compared with the file at `path`: a log
// replaced there (as editors save a file, by renaming a new one over it) or
// removed would take the records where no one sees them, and the lock on it
// no longer keeps another run out, so that fails the block too.
class FileLogSink final : public RunLogSink {
 public:
  FileLogSink(int fd, Encoding encoding, const char* path = logFileName)
      : RunLogSink(encoding), fd_(fd), path_(path) {}
  bool append(const char* bytes, size_t n) override;
  bool failed() const { return failed_; }
  // Why the first block failed: the errno of its write, or kLogReplaced or
  // kLogRemoved.
  int error() const { return error_; }

  static constexpr int kLogReplaced = -1;
  static constexpr int kLogRemoved = -2;

 private:
  // 0 while the file at path_ is the open log, else kLogReplaced or
  // kLogRemoved.
  int stillTheLog() const;
  // Cuts off the `written` bytes that reached the file of a failed block.
  void cutBack(size_t written) const;

  int fd_;            // not owned
  const char* path_;  // the log's name, as it was opened
  bool failed_ = false;
  int error_ = 0;
};

// Header line (with today's local date) and separator, in the log's
// encoding; the title "Quillet </> Квиллет" opens every header line. False
// when the write failed.
bool writeRunHeader(RunLogSink& log, const char* fileName);
// Same, with the three integers of the header line given.
bool writeRunHeaderDated(RunLogSink& log, const char* fileName, int day, int month, int year);
// Trailer with the counters.
bool writeRunTrailer(RunLogSink& log, const RunCounters& counters);

enum class ResumeStatus {
  Go,           // check from startLine on
  Quit,         // Esc at the question: the run ends, status 0
  NoKeyboard,   // the question could not be asked
  Interrupted,  // Ctrl-C at the question
  ReadError,    // the input could not be read up to the start line
  // The run log is there but cannot be read (error says why): where it
  // cannot be read whole, its runs of this file are not known.
  LogUnreadable,
};
struct ResumeResult {
  ResumeStatus status = ResumeStatus::Go;
  int32_t startLine = 0;
  int error = 0;  // LogUnreadable: the errno
};

// Reads the run log at `logPath` back (unless forceAnew), may ask on
// `console` whether to continue after the last complete run of this file
// logged in the encoding of the reader's text's log (a header in the other
// one is another file's), and skips that many lines of the reader's input;
// lineNumber counts them. An input now shorter than that is said on
// standard error; the run then checks nothing. The log's lines pass through
// the reader's currentLine.
ResumeResult checkResume(TextReader& reader, const Settings& settings, Console& console,
                         const char* logPath = logFileName);

// --- The input ---------------------------------------------------------------

// How much of an input that is no regular file is copied before it is
// checked: an endless one (/dev/zero, the output of `yes`) must neither fill
// the disk nor be read for ever.
constexpr int64_t kInputCopyLimit = int64_t{256} << 20;

enum class InputStatus {
  Ready,       // the fd is a regular file: the input itself or a copy of it
  CannotOpen,  // missing, a directory, or a file whose first read fails
  CannotRead,  // a read failed while the input was copied
  TooLong,     // more than the copy limit
  CannotCopy,  // no temporary file could take the copy
};

// Opens the input `name` ("-" is standard input) so that it can be read at
// any offset: a regular file as it is; anything else (a pipe, a FIFO, a
// device, a socket) is read to its end into an unlinked temporary file under
// TMPDIR, or /tmp, and the copy is checked. *fd receives the descriptor,
// *error the errno of a failure (0 when there is none to tell), and *copied
// (when given) whether the input was copied.
InputStatus openInput(const char* name, int* fd, int* error, int64_t copyLimit = kInputCopyLimit,
                      bool* copied = nullptr);

// True when `fd` is the file at `logPath` (the same device and inode):
// checking the run log would read its own records back without end.
bool isRunLog(int fd, const char* logPath = logFileName);

// --- Documents ------------------------------------------------------------------

// A document is read whole into memory, so that its archive can be opened
// and its prose drawn from it before anything is checked; a larger one is
// refused rather than held.
constexpr int64_t kDocumentLimit = int64_t{256} << 20;

// A file read as a document: its bytes, the prose a reader sees in it (the
// text that is checked, from memory, as UTF-8), and where each word of that
// prose stands in the file. Never moved: the source and the line index point
// into its own strings.
class DocumentText final : public DocumentPlaces {
 public:
  DocumentText(std::string file, document::Extracted prose);
  DocumentText(const DocumentText&) = delete;
  DocumentText& operator=(const DocumentText&) = delete;

  const document::Extracted& prose() const { return prose_; }
  InputCursor::Source& source() { return source_; }

  WordPlace placeOf(const LocatedWord& word) const override;
  void appendOpening(std::string& out, uint32_t paragraph) const override;

 private:
  std::string file_;
  document::Extracted prose_;
  MemorySource source_;
  // The bytes the spans point into: the file, or the book a zip held.
  std::string_view spanned_;
  bool spannedUtf8_ = true;                       // else one byte a character
  std::optional<document::LineIndex> lineIndex_;  // the text formats
  // A .docx or .odt: the first of prose_.lines of each paragraph, or kNoLine
  // for one without prose.
  static constexpr uint32_t kNoLine = UINT32_MAX;
  std::vector<uint32_t> firstLines_;
};

// --- The CPUs of the process --------------------------------------------------

// The CPUs this process may run on: those of its affinity mask, fewer when a
// cgroup CPU quota grants less time than that. At least 1. The run never
// starts more scoring threads than this: on one CPU it starts none.
int usableCpus();

// The CPUs that the cgroup CPU quota of this process grants, rounded up:
// the tightest quota of its cgroup and the cgroups above it, version 2
// (cpu.max) and version 1 (cpu.cfs_quota_us over cpu.cfs_period_us). The
// cgroup is the one /proc/self/cgroup names, found under the mount points
// that /proc/self/mountinfo gives; `root` stands before every path read
// ("" for the system's own, a folder of test files otherwise). 0 when no
// quota is set or none can be read.
int cgroupCpuQuota(const std::string& root = "");

// --- A run's records and options ------------------------------------------

// What the layers take from a run's settings, for a text read in `encoding`.
struct RunOptions {
  int64_t textStart = 0;  // where the text begins: behind a word-processor header
  ReaderOptions reading;
  bool useWordCount = true;
  WordCountOptions counting;  // with the dump only for a run that keeps a log
  ScoreOptions scoring;
};

// Where the text of a file begins: 128 bytes in, behind the header of a
// word-processor file; else at byte 0.
int64_t textStartOf(const Settings& settings);
RunOptions runOptionsOf(const Settings& settings, const TextEncoding& encoding,
                        void* (*allocate)(size_t));

// The records of one run, one of each: a run on the screen has one Run, and
// each text of a --format run or of a language server has its own. checkText
// wires the reader to the counters and the Ctrl-C flag; the stages of a run
// are handed the Run and reach the records through it.
struct Run {
  Settings settings;
  RunCounters counters;
  TextReader reader;
  ContextWindow contextWindow;
  WordCountTable wordCountTable;
  // The editor's mode: the user's word list, and the stemmer that reads it.
  Stemmer stemmer;
  WordList wordList;
  int input = -1;  // the text's descriptor, owned; -1 for a text in memory
  // The document the text was drawn from, when the file is one (readDocument);
  // then the text is its prose, read from memory.
  std::unique_ptr<DocumentText> document;
  // The input is standard input or no regular file (a pipe, a FIFO): its
  // name says nothing of what it held, so no later run takes it up again.
  bool stream = false;
  int log = -1;  // the run log, locked while it is open; owned
  // The Ctrl-C flag that the reading loops and the questions look at; null:
  // never interrupted.
  const InterruptFlag* interrupt = nullptr;
  // Obtains the wordcount table's block as malloc does (tests make it fail,
  // or throw std::bad_alloc as operator new does when memory runs out).
  void* (*allocate)(size_t bytes) = std::malloc;
  // Set by checkText: what the stages say on standard error about how the
  // text is read, so that the user can override it (TextReading::note).
  std::string readingNote;
  // The threads the checking loop scores on; 0: one for each of the CPUs
  // the process may use.
  int scoringThreads = 0;

  Run() = default;
  Run(const Run&) = delete;
  Run& operator=(const Run&) = delete;
  ~Run();
};

// The system's words for an errno value, as strerror gives them but without
// its shared buffer: the language server's worker reports failures too. The
// text lives as long as the object (a temporary lasts its full expression).
struct ErrorText {
  explicit ErrorText(int error);
  char buffer[128];
  const char* text;
};

// --- How a run ends, and what it says -----------------------------------------
// The ends of the layers' statuses (endOf), each fault's fixed line and
// detail (faultDetail, Messages) are kept together in one table.

// Each end of a run that has a message of its own.
enum class Fault {
  None,
  BadArgument,  // the detail says which argument and why
  NameTooLong,  // the same
  NoFileName,
  BadProjectFile,  // the detail names the file, the line and the key
  CannotOpenFile,  // missing, a directory, or its first read failed
  InputIsRunLog,
  InputTooLong,     // a stream over the copy limit
  CannotCopyInput,  // no temporary file took the copy of a stream
  CannotReadFile,   // before the checking began: copying, detecting, resuming
  // A document that cannot be read whole: damaged, past a limit against
  // hostile files, or of a variant not read; the detail names the fault.
  CannotReadDocument,
  CannotOpenLog,
  NotALogFile,          // the log is neither a regular file nor /dev/null
  CannotReadLog,        // the log is there but cannot be read back
  NoTerminalToResume,   // the resume question could not be asked
  NoMemoryForCount,     // the wordcount table's block could not be had
  NoMemory,             // any other allocation failed (std::bad_alloc)
  CannotReadFileInRun,  // a read of the wordcount pass or the checking failed
  NoTerminalToAsk,      // a finding question could not be asked
  CannotWriteLog,
  LogReplaced,  // another file was put in the log's place during the run
  LogRemoved,   // the log was removed during the run
  OutputLost,   // standard output lost what the run was for
  NotText,      // an archive, a document, a program, binary data: the detail says which
  Utf16Text,    // a UTF-16 text, which the reading rules cannot take
};

// How the checking of a text, or a run, ended.
enum class CheckEnd {
  Checked,           // to the end of the text
  StoppedInText,     // Esc while the words were read, or the output ended the pass
  EscWhileCounting,  // the wordcount pass was left: nothing was checked
  Quit,              // the stages ended the run before anything was read
  Interrupted,       // Ctrl-C
  Failed,            // `fault` says why, `error` with the errno of a failed call
};

struct CheckResult {
  CheckEnd end = CheckEnd::Checked;
  Fault fault = Fault::None;
  int error = 0;
  // The detail of a fault whose text is given with it (what a refused file
  // looks like, the fault of a document); empty for the others.
  std::string detail;

  static CheckResult ending(CheckEnd end) {
    CheckResult result;
    result.end = end;
    return result;
  }
  static CheckResult failure(Fault fault, int error = 0, std::string detail = {}) {
    return CheckResult{
        .end = CheckEnd::Failed, .fault = fault, .error = error, .detail = std::move(detail)};
  }
};

// What each status of the layers below makes of a run; `error` is the errno
// that goes with it (for the reading passes the reader's readError(), for a
// log that cannot be read the resume's error). An end of Checked: the run
// goes on.
CheckResult endOf(InputStatus status, int error);
CheckResult endOf(ResumeStatus status, int readError);
CheckResult endOf(CountStatus status, int readError);
CheckResult endOf(LoopEnd end, int readError);

// Which streams a run's messages go to: on the screen the fixed line to
// standard output, byte for byte as scripts and the run's screen know it,
// and the detail to standard error; under --format (and for a language
// server) standard output holds findings only, and the detail names the
// text, as several are checked.
enum class MessageStreams { Screen, Editor };

// The detail line of a fault, without its "qlt: " and line end: what
// failed (`input` as typed, the run log, standard output), what was done,
// and `error` in the system's words; `given` is the detail of a refused
// argument. Empty when the fault has none.
std::string faultDetail(Fault fault, MessageStreams streams, const char* input, int error,
                        const std::string& given = "");

// The exit status of a --format run (and of a language server) that ends in
// an error; such a run exits 0 without findings and 1 with findings.
constexpr int kEditorFailureStatus = 2;

// Says why a run ends on the streams of its kind; each fault's fixed line
// and detail come from one table.
class Messages {
 public:
  Messages(Console& console, MessageStreams streams) : console_(console), streams_(streams) {}

  // The fault's fixed line (after a line end when the screen's line may
  // be open) and its detail line. Returns the exit status: 1 on the
  // screen, kEditorFailureStatus on the editors' streams.
  int fail(Fault fault, const char* input = "", int error = 0, const std::string& given = "") const;
  // The end of a run whose standard output is its result: it must have
  // reached its place whole. Returns `status`, or the status of a failure
  // (OutputLost said) when it did not.
  int finishOutput(int status) const;

 private:
  Console& console_;
  MessageStreams streams_;
};

// Reads the open input of `run` (run.input) as a document when it is one:
// the format --input names, else the one its content shows, then its name
// (document::recognise); under -w the name does not count, as -w asks for
// the word-processor reading whatever the name. A document is read whole
// and its prose kept in run.document, and the word-processor reading is off
// for it. Plain text leaves run.document empty, and the reader reads the
// input as ever. An end when the file cannot be read, is a document over
// `limit` bytes (a multiple of 1 MB; tests lower it), or a document that is
// damaged or hostile (CannotReadDocument, whose detail names the fault).
std::optional<CheckResult> readDocument(Run& run, int64_t limit = kDocumentLimit);

// --- Checking one text ----------------------------------------------------------

// How a text is read: in the encoding --encoding names, as told whatever
// its bytes; else as the classifier finds it (classifyInput), a text that
// shows too little of another encoding being CP866. A file that is no text,
// or a UTF-16 one, is refused.
struct TextReading {
  const TextEncoding* encoding = nullptr;  // set unless refused
  std::optional<CheckResult> refusal;      // NotText, Utf16Text, or CannotReadFile
  // What standard error says of a detected reading, without "qlt: NAME: ";
  // empty when there is nothing to say: the encoding taken when it is
  // neither UTF-8 nor CP866, what the detector said when the text stays
  // CP866 against it, and the count and first place of the bad bytes of a
  // damaged UTF-8 text.
  std::string note;
};
// The reading of the text in the file `fd`, or in `memory` when it is
// given, whose text begins at textStartOf(settings).
TextReading chooseReading(const Settings& settings, int fd, InputCursor::Source* memory);

// What a kind of run does around the checking of its text. The screen run
// shows the banner, opens the run log with its frame, resumes, shows the
// progress and asks about each finding; a --format run, and a language
// server, check quietly into an output of their own.
class RunStages {
 public:
  virtual ~RunStages() = default;
  // The text is open, its encoding known and the reader set up to read it
  // from its start; nothing of it has been checked. An end returned here
  // is the end of the checking.
  virtual std::optional<CheckResult> textReady(Run& run) = 0;
  // Asked from textReady on: the wordcount pass's hooks, the log its dump
  // goes to, what is told of each word of the checking pass (null: nobody),
  // and the output of the located findings.
  virtual CountingHooks& countingHooks() = 0;
  virtual RunLogSink& dumpLog() = 0;
  virtual WordProgress* progress() = 0;
  virtual FindingOutput& output() = 0;
};

// The checking of one text, as every kind of run does it:
//   1. the input: the file that run.settings.fileName names ("-" standard
//      input; a stream copied first, and run.stream set, the run log
//      refused), or the bytes of `memory` when it is given (the name then
//      names them in messages); a file that is a document (readDocument)
//      is checked as its prose;
//   2. its reading: UTF-8 for a document's prose; else (chooseReading) the
//      settings' encoding, else the classifier's; a file that is no text
//      ends here, refused, and the note on the reading is kept in
//      run.readingNote for the stages;
//   3. the reader set up by runOptionsOf and wired to run.counters and
//      run.interrupt, standing at the start of the text;
//   4. stages.textReady;
//   5. the wordcount pass, when the settings use it;
//   6. the checking loop, each pair located (FindingLocator) and handed to
//      stages.output().
// REQUIRES: `run` as constructed, but for its settings, interrupt and
// allocate; `memory`, when given, outlives the call and may be read by
// several threads at once. The input stays open in `run` (run.input) and
// the reader stands where the checking ended, so that the stages can finish
// the run (the screen run's trailer). Nothing is written but by the stages
// and the output; a Failed end leaves the message to the caller.
CheckResult checkText(Run& run, RunStages& stages, InputCursor::Source* memory = nullptr);

// --- The language server ------------------------------------------------------

namespace lsp {
class DocumentChecker;
}

// The checker of a language server's documents: each UTF-8 text checked
// from memory through checkText with the document's settings, as a
// --format run checks a file, and each located finding given as the
// protocol side takes it (both words' bytes in the text, the scores, and
// whether it is the same word, the same stem or a similar word). A check
// asked to stop ends within a word and says it was cancelled. `allocate`
// obtains the wordcount table's block (tests make it fail).
std::unique_ptr<lsp::DocumentChecker> documentChecker(void* (*allocate)(size_t) = std::malloc);

// qlt --lsp: one language server session over the descriptors `input` and
// `output` (standard input and output), with nothing but protocol messages
// written to `output`. Returns the exit status: 0 when the client asked for
// shutdown before the end, 1 otherwise.
int runLanguageServer(int input, int output, void* (*allocate)(size_t) = std::malloc);

// --- Run flow --------------------------------------------------------------

// One whole run on `console`, from fresh records; returns the exit status.
// `allocate` obtains the wordcount table's block (tests make it fail).
// utf8Locale: the user's locale takes UTF-8, so that everything written to
// standard output and standard error is UTF-8, whatever the text.
int runMain(int argc, char** argv, Console& console, void* (*allocate)(size_t bytes),
            bool utf8Locale = false);
// The same on the process's terminal, in the process's locale.
int runMain(int argc, char** argv);

// Whether the character set of the locale that the environment names
// (LC_ALL, LC_CTYPE, LANG, as setlocale reads them) is UTF-8; a locale the
// system lacks is judged by its name. The process is left in the C locale.
bool localeIsUtf8();

}  // namespace qlt
