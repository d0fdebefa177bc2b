#include <sys/stat.h>

#include "driver/driver.h"
#include "freq/freq.h"
#include "report/report.h"
#include "score/score.h"
#include "text/text.h"

namespace qlt {

namespace {

constexpr long kWordProcessorHeaderBytes = 128;

// Opens the input for reading as stored bytes. A directory, or a file whose
// first read fails, is refused like a missing one rather than checked as an
// empty text.
FILE* openInput(const char* name) {
  FILE* f = std::fopen(name, "rb");
  if (f == nullptr) return nullptr;
  struct stat info {};
  bool readable = fstat(fileno(f), &info) == 0 && !S_ISDIR(info.st_mode);
  if (readable) {
    std::fgetc(f);
    readable = !std::ferror(f);
    std::rewind(f);
  }
  if (!readable) {
    std::fclose(f);
    return nullptr;
  }
  return f;
}

void checkingLoop() {
  startPass();
  while (nextWord()) {
    if (checkWord() != 0) return;
    shiftWindow();
  }
}

// Closes the run log; a record lost on the way must not pass as success.
int closeLog() {
  bool failed = std::ferror(logStream) != 0;
  failed = std::fclose(logStream) != 0 || failed;
  logStream = nullptr;
  if (!failed) return 0;
  stdoutWrite("\n");
  stdoutPrintf("!  Cannot write log file\n");
  return 1;
}

}  // namespace

int runMain(int argc, char** argv) {
  writeBanner();
  parseCommandLine(argc, argv);

  inputStream = openInput(settings.fileName);
  if (inputStream == nullptr) fatal("Cannot open file", 1);
  if (settings.wordMode) std::fseek(inputStream, kWordProcessorHeaderBytes, SEEK_SET);
  distanceDivisor = 32 * settings.contextLength * settings.contextLength;

  counters.startLine = checkResume();

  logStream = std::fopen(logFileName, "ab");
  if (logStream == nullptr) fatal("Cannot open log file", 1);
  // Larger than any finding record, so that a record reaches the file only
  // by the flush after it, never in part.
  static char logBuffer[1 << 16];
  std::setvbuf(logStream, logBuffer, _IOFBF, sizeof logBuffer);
  writeRunHeader(logStream, settings.fileName);
  std::fflush(logStream);

  if (!settings.useWordCount || runWordCount() == 0) checkingLoop();

  writeRunTrailer(logStream, counters);
  return closeLog();
}

}  // namespace qlt
