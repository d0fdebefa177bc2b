// Run driver: the command line and its settings, the run's counters, the run
// log's frame with resuming, and the run flow from banner to exit status.
#pragma once

#include <csignal>
#include <cstdint>
#include <cstdio>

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

// Signed 32-bit; written to the run log as unsigned decimals.
struct RunCounters {
  int32_t lineNumber = 0;
  int32_t wordNumber = 0;
  int32_t findings = 0;
  int32_t written = 0;
  int32_t startLine = 0;
};

extern Settings settings;
extern RunCounters counters;
// 32 * contextLength^2; set once by the run flow after parsing.
extern int32_t distanceDivisor;

// The two streams the run flow owns. Null when not open. Tests point them at
// temporary files.
extern FILE* inputStream;
extern FILE* logStream;

// Puts every record of this subsystem back to its start value (for tests).
void resetDriverState();

// Writes the banner and the empty line after it to standard output.
void writeBanner();

// Fills `settings` from the arguments. Returns only when all of them are
// acceptable; otherwise ends the process through printUsage (status 0),
// badArgument or the file name message (status 1).
void parseCommandLine(int argc, char** argv);
[[noreturn]] void printUsage();
[[noreturn]] void badArgument();

// Reads an optionally signed decimal after leading white space, accumulating
// in 32 bits with wrap-around. No digits give 0.
int32_t readNumber(const char* text);

// Ctrl-C once the wordcount pass has installed it: only records the request.
// The reading loops and the key wait call exitIfInterrupted().
void onInterrupt(int signalNumber);
void installInterruptHandler();
extern volatile std::sig_atomic_t interruptRequested;
// Ends the process with status 1 through the normal exit path when Ctrl-C was
// pressed after installInterruptHandler().
void exitIfInterrupted();

// Ends the process through the normal exit path: standard output flushed,
// open files closed, the terminal restored.
[[noreturn]] void endProcess(int status);
// When set, endProcess calls it (after flushing standard output) instead of
// exiting; it must not return. For harnesses that run the code in-process,
// such as fuzz targets.
extern void (*endProcessHook)(int status);

// Writes "!  <message>" and a line feed to standard output, then ends the
// process with `status`.
[[noreturn]] void fatal(const char* message, int status);

// --- Run log frame and resume ---------------------------------------------

extern const char* const logTitle;  // "Quillet </> Квиллет" in CP866; opens every header line
extern const char separatorLine[];  // 66 '='
extern const char logFileName[];    // "quillet.log", in the current directory

// Header line (with today's local date) and separator. Returns 0, or -1 when a
// write failed.
int writeRunHeader(FILE* log, const char* fileName);
// Same, with the three integers of the header line given.
int writeRunHeaderDated(FILE* log, const char* fileName, int day, int month, int year);
// Trailer with the counters. Returns 0, or -1 when a write failed.
int writeRunTrailer(FILE* log, const RunCounters& runCounters);

// Reads the run log back (unless forceAnew), may ask whether to continue
// after the last complete run of this file, and skips that many input lines.
// Returns the new startLine; lineNumber counts the lines skipped. Ends the
// process with status 0 on Esc at the question.
int32_t checkResume();

// --- Run flow --------------------------------------------------------------

// One whole run; returns the exit status.
int runMain(int argc, char** argv);

}  // namespace qlt
