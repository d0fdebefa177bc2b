#include <signal.h>

#include <cstdlib>
#include <cstring>

#include "driver/driver.h"
#include "report/report.h"
#include "text/text.h"

namespace qlt {

Settings settings;
RunCounters counters;
int32_t distanceDivisor = 32 * 9 * 9;
FILE* inputStream = nullptr;
FILE* logStream = nullptr;
volatile std::sig_atomic_t interruptRequested = 0;

void resetDriverState() {
  settings = Settings{};
  counters = RunCounters{};
  distanceDivisor = 32 * 9 * 9;
  inputStream = nullptr;
  logStream = nullptr;
  interruptRequested = 0;
}

void (*endProcessHook)(int status) = nullptr;

void endProcess(int status) {
  console().flushStdout();
  if (endProcessHook != nullptr) endProcessHook(status);
  std::exit(status);
}

void fatal(const char* message, int status) {
  stdoutPrintf("!  %s\n", message);
  endProcess(status);
}

namespace {

const char* const kUsage[] = {
    "  Usage: qlt <filename> [-{l<nn>|s<nn>|c<nn>|a|d|w[<nn>]|p|r{y|n}}]",
    "",
    "    -l<nn>    length of context (default = 9, max = 30)",
    "    -s<nn>    sensitivity threshold (default = 600)",
    "    -c<nn>    coefficient of using wordcount information",
    "              (0..100, 0 = off, default = 50)",
    "    -a        output into log file (quillet.log) without queries",
    "    -d        dump wordcount into log file",
    "    -w[<nn>]  MS Word mode (default for *.doc)",
    "              nn: page width (characters, default = 70)",
    "    -p        do not exclude proper names",
    "    -ry       resume processing the file",
    "    -rn       process the file anew from the beginning",
};

bool isBlankByte(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

char asciiUpper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

bool endsWithDoc(const char* name) {
  size_t n = std::strlen(name);
  if (n < 4) return false;
  const char* tail = name + n - 4;
  return tail[0] == '.' && asciiUpper(tail[1]) == 'D' && asciiUpper(tail[2]) == 'O' &&
         asciiUpper(tail[3]) == 'C';
}

void takeFileName(const char* arg) {
  size_t n = std::strlen(arg);
  if (n > static_cast<size_t>(kFileNameMax)) fatal("File name too long", 1);
  std::memcpy(settings.fileName, arg, n + 1);
}

// One argument that begins with '-'. Acts on the second byte (ASCII
// upper-cased) and ends the process at once when the argument is refused.
void takeOption(const char* arg, bool* usageWanted) {
  const char* rest = arg + 2;  // only read when arg[1] is not the terminator
  switch (asciiUpper(arg[1])) {
    case '?':
      *usageWanted = true;
      return;
    case 'A':
      settings.autoMode = 1;
      return;
    case 'C': {
      int32_t value = readNumber(rest);
      // The weight formula is built for coefficients of 0 and more.
      if (value < 0) badArgument();
      settings.coefficient = value;
      if (value == 0) settings.useWordCount = 0;
      return;
    }
    case 'D':
      settings.dumpWordCount = 1;
      return;
    case 'L': {
      int32_t value = readNumber(rest);
      if (value < 1 || value > 30) badArgument();
      settings.contextLength = value;
      return;
    }
    case 'P':
      settings.keepProperNames = 1;
      return;
    case 'R':
      switch (asciiUpper(rest[0])) {
        case 'Y':
          settings.forceResume = 1;
          return;
        case 'N':
          settings.forceAnew = 1;
          return;
        default:
          badArgument();
      }
    case 'S': {
      int32_t value = readNumber(rest);
      if (value == 0) badArgument();
      settings.threshold = value;
      return;
    }
    case 'W':
      settings.wordMode = 1;
      if (rest[0] != '\0') {
        if (rest[0] < '0' || rest[0] > '9') badArgument();
        int32_t value = readNumber(rest);
        // A line read needs room for one byte and the zero, and a line
        // holds at most 254 bytes.
        if (value < 2 || value > 255) badArgument();
        settings.pageWidth = value;
      }
      return;
    default:
      badArgument();
  }
}

}  // namespace

void writeBanner() {
  stdoutWrite(cp866<"Quillet \x11/\x10 Квиллет  v1.21  (c) 2026 the Quillet developers\n"
                    "Ищет близко стоящие похожие слова в русском тексте.\n">);
  stdoutWrite("\n");
}

int32_t readNumber(const char* text) {
  const char* p = text;
  while (isBlankByte(*p)) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  // Unsigned, so that an overlong number wraps around instead of overflowing.
  uint32_t value = 0;
  for (; *p >= '0' && *p <= '9'; ++p) value = value * 10u + static_cast<uint32_t>(*p - '0');
  if (negative) value = 0u - value;
  return static_cast<int32_t>(value);
}

void printUsage() {
  for (const char* line : kUsage) stdoutPrintf("%s\n", line);
  endProcess(0);
}

void badArgument() {
  fatal("Bad argument", 1);
}

void parseCommandLine(int argc, char** argv) {
  if (argc < 2) printUsage();
  bool usageWanted = false;
  for (int i = 1; i < argc; ++i) {
    if (argv[i][0] != '-')
      takeFileName(argv[i]);
    else
      takeOption(argv[i], &usageWanted);
  }
  if (usageWanted) printUsage();
  if (settings.dumpWordCount && !settings.useWordCount) badArgument();
  if (endsWithDoc(settings.fileName)) settings.wordMode = 1;
}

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

void exitIfInterrupted() {
  if (interruptRequested) endProcess(1);
}

}  // namespace qlt
