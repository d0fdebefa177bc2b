#include <sys/stat.h>

#include <cstdarg>
#include <cstring>
#include <ctime>

#include "driver.h"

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
// fileName in it, or 0. The lines pass through the reader's currentLine.
int32_t lastCompleteRun(TextReader& reader, FILE* log, const char* fileName) {
  char* line = reader.lineStore.currentLine;
  int32_t found = 0;
  int state = 0;  // 0 outside a run of this file, 2 after its header, 1 after its first separator
  reader.logScan = 1;
  while (readLine(reader, line, log) != nullptr) {
    if (isHeaderOf(line, fileName)) state = 2;
    if (state != 0 && beginsWith(line, separatorLine) && --state == 0) {
      if (readLine(reader, line, log) == nullptr) break;
      found = std::strlen(line) > kLinesLabelBytes ? readNumber(line + kLinesLabelBytes) : 0;
    }
  }
  reader.logScan = 0;
  return found;
}

bool appendFormatted(RunLogSink& log, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

bool appendFormatted(RunLogSink& log, const char* format, ...) {
  // A frame line holds a file name of at most kFileNameMax bytes.
  char line[512];
  va_list args;
  va_start(args, format);
  int n = std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  if (n < 0 || static_cast<size_t>(n) >= sizeof line) return false;
  return log.append(line, static_cast<size_t>(n));
}

}  // namespace

bool FileLogSink::append(const char* bytes, size_t n) {
  bool ok = std::fwrite(bytes, 1, n, log_) == n;
  ok = std::fflush(log_) == 0 && ok;
  if (!ok) failed_ = true;
  return ok;
}

bool writeRunHeaderDated(RunLogSink& log, const char* fileName, int day, int month, int year) {
  const char* afterName = std::strlen(fileName) <= 8 ? "\t" : " ";
  // "v1.2" is the version of the log's format, not of the program.
  return appendFormatted(log, "\r\n\r\n%s  v1.2\t %s %s%s%i.%i.%i\r\n%s\r\n", logTitle, kFileLabel,
                         fileName, afterName, day, month, year, separatorLine);
}

bool writeRunHeader(RunLogSink& log, const char* fileName) {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return writeRunHeaderDated(log, fileName, local.tm_mday, local.tm_mon + 1, local.tm_year + 1900);
}

bool writeRunTrailer(RunLogSink& log, const RunCounters& c) {
  return appendFormatted(
      log, "\r\n%s\r\n%s %u  %s %u  %s %u      %s %u  %s %u\r\n", separatorLine, cp866<"Строк:">,
      static_cast<unsigned>(c.lineNumber), cp866<"Начало:">, static_cast<unsigned>(c.startLine),
      cp866<"Слов:">, static_cast<unsigned>(c.wordNumber), cp866<"Срабатываний:">,
      static_cast<unsigned>(c.findings), cp866<"Записано:">, static_cast<unsigned>(c.written));
}

ResumeResult checkResume(TextReader& reader, const Settings& settings, Console& console,
                         const char* logPath) {
  if (settings.forceAnew) return {};
  FILE* log = std::fopen(logPath, "rb");
  if (log == nullptr) return {};
  // Only a regular file is a log that ends: a device such as /dev/zero in its
  // place would be read for ever.
  struct stat info {};
  if (fstat(fileno(log), &info) != 0 || !S_ISREG(info.st_mode)) {
    std::fclose(log);
    return {};
  }
  int32_t found = lastCompleteRun(reader, log, settings.fileName);
  std::fclose(log);
  // A count below 1 means start from the beginning; a negative one can only
  // come from a damaged log and must not reach the trailer as a start line.
  if (found < 1) return {};

  if (!settings.forceResume) {
    stdoutPrintf(
        console,
        cp866<"!  Файл %s проверен до строки %u.\r\n   Продолжить (Y) или начать сначала (N)? ">,
        settings.fileName, static_cast<unsigned>(found));
    switch (readAnswer(console, reader.interrupt)) {
      case No:
        directByte(console, 'N');
        stdoutWrite(console, "\r\n\r\n");
        return {};
      case Quit:
        return {ResumeStatus::Quit, 0};
      case NoKeyboard:
        return {ResumeStatus::NoKeyboard, 0};
      case Interrupted:
        return {ResumeStatus::Interrupted, 0};
      default:
        directByte(console, 'Y');
    }
  }
  reader.counters->lineNumber += skipLines(reader, found);
  if (!settings.forceResume) stdoutWrite(console, "\r\n\r\n");
  return {ResumeStatus::Go, found};
}

}  // namespace qlt
