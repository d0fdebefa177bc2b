// Run driver, the top layer: the command line and its settings, the run
// log's frame with resuming, and the run flow from banner to exit status.
//
// Offers: runMain, one whole run from the arguments to the exit status, and
// its pieces: Settings with parseCommandLine (and why an argument was
// refused), the banner, usage and version, the log frame, checkResume.
// Needs: the process's arguments and a console. This is the only layer that
// prints a fatal message or ends the process (by handing the exit status
// back to main); everything below returns a status. A fatal message is its
// fixed "!  " line on standard output and a "qlt: " detail line on standard
// error (under --format the detail line only).
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "freq.h"
#include "report.h"
#include "text.h"

namespace qlt {

// Longest input file name we accept. The header line of the run log must fit
// one 254-byte log line so that resuming can find it again.
constexpr int kFileNameMax = 200;

// How findings are given: on the screen, with questions and the run log, or
// (--format) one line per finding for an editor or a tool, with messages on
// standard error only.
enum class OutputFormat { Screen, Gnu, Json };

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
  // --encoding: the text's encoding as given; without it, it is detected.
  std::optional<Encoding> encoding;
  OutputFormat format = OutputFormat::Screen;
  // Every file name given, as typed and in order, each of at most
  // kFileNameMax bytes; more than one only under --format.
  std::vector<std::string> fileNames;
  char fileName[kFileNameMax + 1] = {};  // the file of this run: zero-terminated, as typed
};

// Makes `name` (at most kFileNameMax bytes) the file of the run: its name,
// and word-processor mode when -w was given or the name ends in .doc.
void chooseFile(Settings& settings, const std::string& name);

// --- Command line ------------------------------------------------------------

enum class ParseResult {
  Run,          // settings complete
  Usage,        // the usage text was asked for, or there were no arguments
  Version,      // the version line was asked for
  BadArgument,  // an argument was refused; later ones were not looked at
  NameTooLong,  // a file name has more than kFileNameMax bytes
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
  EncodingName,      // --encoding without utf-8 or cp866
  FormatName,        // --format without gnu or json
  SecondFileName,    // two file names without --format
  NameTooLong,       // a name of more than kFileNameMax bytes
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

// The detail line of a refusal without its "qlt: " and line end, such as
// "-l31: context length must be 1..30".
std::string refusalText(const ParseDetail& detail);

// Reads an optionally signed decimal after leading white space, accumulating
// in 32 bits with wrap-around. No digits give 0.
int32_t readNumber(const char* text);

// The banner and the empty line after it on standard output; the usage
// text on standard output, or on standard error (under --format, whose
// standard output holds findings only); the version line, "qlt 1.21".
void writeBanner(Console& console, Encoding encoding = Encoding::Cp866);
void printUsage(Console& console, bool onStandardError = false);
void printVersion(Console& console);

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
class FileLogSink final : public RunLogSink {
 public:
  explicit FileLogSink(int fd) : fd_(fd) {}
  bool append(const char* bytes, size_t n) override;
  bool failed() const { return failed_; }
  int error() const { return error_; }  // errno of the first failed write

 private:
  static constexpr int64_t kNotRegular = -2;  // a device: nothing to cut back
  int fd_;                                    // not owned
  bool failed_ = false;
  int error_ = 0;
  int64_t end_ = -1;  // the size of the log before the next block; -1 not known yet
};

// Header line (with today's local date) and separator, in the encoding of
// the run; the title "Quillet </> Квиллет" opens every header line. False
// when the write failed.
bool writeRunHeader(RunLogSink& log, const char* fileName, Encoding encoding = Encoding::Cp866);
// Same, with the three integers of the header line given.
bool writeRunHeaderDated(RunLogSink& log, const char* fileName, int day, int month, int year,
                         Encoding encoding = Encoding::Cp866);
// Trailer with the counters.
bool writeRunTrailer(RunLogSink& log, const RunCounters& counters,
                     Encoding encoding = Encoding::Cp866);

enum class ResumeStatus {
  Go,           // check from startLine on
  Quit,         // Esc at the question: the run ends, status 0
  NoKeyboard,   // the question could not be asked
  Interrupted,  // Ctrl-C at the question
  ReadError,    // the input could not be read up to the start line
};
struct ResumeResult {
  ResumeStatus status = ResumeStatus::Go;
  int32_t startLine = 0;
};

// Reads the run log at `logPath` back (unless forceAnew), may ask on
// `console` whether to continue after the last complete run of this file in
// the reader's encoding (a header in the other one is another file's),
// and skips that many lines of the reader's input; lineNumber counts them.
// The log's lines pass through the reader's currentLine.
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
// *error the errno of a failure (0 when there is none to tell).
InputStatus openInput(const char* name, int* fd, int* error, int64_t copyLimit = kInputCopyLimit);

// True when `fd` is the file at `logPath` (the same device and inode):
// checking the run log would read its own records back without end.
bool isRunLog(int fd, const char* logPath = logFileName);

// --- Run flow --------------------------------------------------------------

// One whole run on `console`, from fresh records; returns the exit status.
// `allocate` obtains the wordcount table's block (tests make it fail).
int runMain(int argc, char** argv, Console& console, void* (*allocate)(size_t bytes));
// The same on the process's terminal.
int runMain(int argc, char** argv);

}  // namespace qlt
