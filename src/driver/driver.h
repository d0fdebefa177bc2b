// Run driver, the top layer: the command line and its settings, the run
// log's frame with resuming, and the run flow from banner to exit status.
//
// Offers: runMain, one whole run from the arguments to the exit status, and
// its pieces: Settings with parseCommandLine, the banner and usage, the log
// frame, checkResume.
// Needs: the process's arguments and a console. This is the only layer that
// prints a fatal message or ends the process (by handing the exit status
// back to main); everything below returns a status.
#pragma once

#include <cstdint>
#include <cstdio>

#include "freq.h"
#include "report.h"
#include "text.h"

namespace qlt {

// Longest input file name we accept. The header line of the run log must fit
// one 254-byte log line so that resuming can find it again.
constexpr int kFileNameMax = 200;

struct Settings {
  int32_t contextLength = 9;  // 1..30
  int32_t autoMode = 0;
  int32_t useWordCount = 1;
  int32_t dumpWordCount = 0;
  int32_t coefficient = 50;  // never negative
  int32_t threshold = 600;
  int32_t wordMode = 0;
  int32_t pageWidth = 70;  // 2..255
  int32_t forceAnew = 0;
  int32_t forceResume = 0;
  int32_t keepProperNames = 0;
  char fileName[kFileNameMax + 1] = {};  // zero-terminated, as typed
};

// --- Command line ------------------------------------------------------------

enum class ParseResult {
  Run,          // settings complete
  Usage,        // the usage text was asked for, or there were no arguments
  BadArgument,  // an argument was refused; later ones were not looked at
  NameTooLong,  // the file name has more than kFileNameMax bytes
};

// Fills `settings` from the arguments; a refused argument stops the parse.
ParseResult parseCommandLine(int argc, char** argv, Settings& settings);

// Reads an optionally signed decimal after leading white space, accumulating
// in 32 bits with wrap-around. No digits give 0.
int32_t readNumber(const char* text);

// The banner and the empty line after it, and the usage text, on standard
// output.
void writeBanner(Console& console, Encoding encoding = Encoding::Cp866);
void printUsage(Console& console);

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
int openRunLog(Console& console, const char* path = logFileName);

// The run log as a sink: every block is written at once, so that it reaches
// the file whole before the run goes on. A block that cannot be written
// whole is cut off again (a record is in the log whole or not at all), and
// from then on nothing more is written; the failure is kept in failed().
class FileLogSink final : public RunLogSink {
 public:
  explicit FileLogSink(int fd) : fd_(fd) {}
  bool append(const char* bytes, size_t n) override;
  bool failed() const { return failed_; }

 private:
  int fd_;  // not owned
  bool failed_ = false;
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
// TMPDIR, or /tmp, and the copy is checked. *fd receives the descriptor.
InputStatus openInput(const char* name, int* fd, int64_t copyLimit = kInputCopyLimit);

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
