#include <sys/stat.h>

#include <cstring>
#include <ctime>

#include "driver/driver.h"
#include "report/report.h"
#include "text/text.h"

namespace qlt {

const char* const logTitle = cp866<"Quillet </> Квиллет">;
const char separatorLine[] = "==================================================================";
static_assert(sizeof separatorLine == 66 + 1);
const char logFileName[] = "quillet.log";

namespace {

const char* const kFileLabel = cp866<"Файл:">;
constexpr size_t kFileLabelBytes = 5;
constexpr size_t kLinesLabelBytes = 7;  // "Строк: " before the number of the trailer

bool beginsWith(const char* line, const char* prefix) {
  return std::strncmp(line, prefix, std::strlen(prefix)) == 0;
}

// A header line of an earlier run on `fileName`: the name stands one byte
// after the first "Файл:", compared over the length of fileName only.
bool isHeaderOf(const char* line, const char* fileName) {
  if (!beginsWith(line, logTitle)) return false;
  const char* label = std::strstr(line, kFileLabel);
  if (label == nullptr) return false;
  const char* afterLabel = label + kFileLabelBytes;
  // The byte after the label is passed over; it must exist, or the name
  // would be looked for beyond the end of the line.
  if (*afterLabel == '\0') return fileName[0] == '\0';
  return beginsWith(afterLabel + 1, fileName);
}

// Reads `log` and returns the line count of the last complete run of
// fileName in it, or 0.
int32_t lastCompleteRun(FILE* log, const char* fileName) {
  char* line = lineStore.currentLine;
  int32_t found = 0;
  int state = 0;  // 0 outside a run of this file, 2 after its header, 1 after its first separator
  logScan = 1;
  while (readLine(line, log) != nullptr) {
    if (isHeaderOf(line, fileName)) state = 2;
    if (state != 0 && beginsWith(line, separatorLine) && --state == 0) {
      if (readLine(line, log) == nullptr) break;
      found = std::strlen(line) > kLinesLabelBytes ? readNumber(line + kLinesLabelBytes) : 0;
    }
  }
  logScan = 0;
  return found;
}

// Reads up to `count` lines of the input into currentLine, stopping at its
// end or at a read error. Returns the number of reads made.
int32_t skipLines(int32_t count) {
  int32_t reads = 0;
  while (reads < count && !std::feof(inputStream) && !std::ferror(inputStream)) {
    readLine(lineStore.currentLine, inputStream);
    ++reads;
  }
  return reads;
}

}  // namespace

int writeRunHeaderDated(FILE* log, const char* fileName, int day, int month, int year) {
  const char* afterName = std::strlen(fileName) <= 8 ? "\t" : " ";
  int a = std::fprintf(log, "\r\n\r\n%s  v1.2\t %s %s%s%i.%i.%i\r\n", logTitle, kFileLabel,
                       fileName, afterName, day, month, year);
  int b = std::fprintf(log, "%s\r\n", separatorLine);
  return a < 0 || b < 0 ? -1 : 0;
}

int writeRunHeader(FILE* log, const char* fileName) {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return writeRunHeaderDated(log, fileName, local.tm_mday, local.tm_mon + 1, local.tm_year + 1900);
}

int writeRunTrailer(FILE* log, const RunCounters& c) {
  int n = std::fprintf(
      log, "\r\n%s\r\n%s %u  %s %u  %s %u      %s %u  %s %u\r\n", separatorLine, cp866<"Строк:">,
      static_cast<unsigned>(c.lineNumber), cp866<"Начало:">, static_cast<unsigned>(c.startLine),
      cp866<"Слов:">, static_cast<unsigned>(c.wordNumber), cp866<"Срабатываний:">,
      static_cast<unsigned>(c.findings), cp866<"Записано:">, static_cast<unsigned>(c.written));
  return n < 0 ? -1 : 0;
}

int32_t checkResume() {
  if (settings.forceAnew) return 0;
  FILE* log = std::fopen(logFileName, "rb");
  if (log == nullptr) return 0;
  // Only a regular file is a log that ends: a device such as /dev/zero in its
  // place would be read for ever.
  struct stat info {};
  if (fstat(fileno(log), &info) != 0 || !S_ISREG(info.st_mode)) {
    std::fclose(log);
    return 0;
  }
  int32_t found = lastCompleteRun(log, settings.fileName);
  std::fclose(log);
  // A count below 1 means start from the beginning; a negative one can only
  // come from a damaged log and must not reach the trailer as a start line.
  if (found < 1) return 0;

  if (!settings.forceResume) {
    stdoutPrintf(
        cp866<"!  Файл %s проверен до строки %u.\r\n   Продолжить (Y) или начать сначала (N)? ">,
        settings.fileName, static_cast<unsigned>(found));
    switch (readAnswer()) {
      case No:
        directByte('N');
        stdoutWrite("\r\n\r\n");
        return 0;
      case Quit:
        endProcess(0);
      default:
        directByte('Y');
    }
  }
  counters.lineNumber += skipLines(found);
  if (!settings.forceResume) stdoutWrite("\r\n\r\n");
  return found;
}

}  // namespace qlt
