#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <ctime>

#include "driver.h"

namespace qlt {

const char separatorLine[] = "==================================================================";
static_assert(sizeof separatorLine == 66 + 1);
const char logFileName[] = "quillet.log";

namespace {

constexpr Phrase kTitle = phrase<"Quillet </> Квиллет">;
constexpr Phrase kFileLabel = phrase<"Файл:">;
// "Строк: " before the number of the trailer: seven bytes in CP866.
constexpr size_t kLinesLabelBytes = 7;
constexpr Phrase kLinesLabel = phrase<"Строк: ">;

bool beginsWith(const char* line, const char* prefix) {
  return std::strncmp(line, prefix, std::strlen(prefix)) == 0;
}

// A header line of an earlier run on `fileName` in the run's own encoding:
// the name stands one byte after the first "Файл:" and reaches up to the
// blank or tab before the date that ends the line. It must equal fileName:
// a run of ch1.txt.orig is no run of ch1.txt.
bool isHeaderOf(const char* line, const char* fileName, Encoding encoding) {
  if (!beginsWith(line, kTitle.in(encoding))) return false;
  const char* label = std::strstr(line, kFileLabel.in(encoding));
  if (label == nullptr) return false;
  const char* afterLabel = label + std::strlen(kFileLabel.in(encoding));
  // The byte after the label is passed over; it must exist, or the name
  // would be looked for beyond the end of the line.
  if (*afterLabel == '\0') return fileName[0] == '\0';
  const char* name = afterLabel + 1;
  const char* end = nullptr;
  for (const char* c = name; *c != '\0'; ++c)
    if (*c == ' ' || *c == '\t') end = c;
  if (end == nullptr) return false;
  const size_t length = std::strlen(fileName);
  return static_cast<size_t>(end - name) == length && std::strncmp(name, fileName, length) == 0;
}

// Reads `log` and returns the line count of the last complete run of
// fileName in it, or 0. The lines pass through the reader's currentLine.
// The number of a trailer line, in either encoding; a line of another kind
// gives what stands from its eighth byte on.
int32_t trailerLines(const char* line) {
  const char* utf8Label = kLinesLabel.in(Encoding::Utf8);
  if (beginsWith(line, utf8Label)) return readNumber(line + std::strlen(utf8Label));
  return std::strlen(line) > kLinesLabelBytes ? readNumber(line + kLinesLabelBytes) : 0;
}

int32_t lastCompleteRun(TextReader& reader, InputCursor& log, const char* fileName) {
  char* line = reader.lineStore.currentLine;
  int32_t found = 0;
  // Where the scan stands in a run of this file: outside one, after its
  // header line, or after the separator that opens its records.
  enum class Frame { Outside, Header, Records };
  Frame frame = Frame::Outside;
  reader.logScan = 1;
  while (readLine(reader, line, log) != nullptr) {
    if (isHeaderOf(line, fileName, reader.options.encoding)) frame = Frame::Header;
    if (frame == Frame::Outside || !beginsWith(line, separatorLine)) continue;
    if (frame == Frame::Header) {
      frame = Frame::Records;
      continue;
    }
    // The separator that closes the run: the trailer follows it.
    frame = Frame::Outside;
    if (readLine(reader, line, log) == nullptr) break;
    found = trailerLines(line);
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

// The null device takes a log that is thrown away; the full device stands
// for a full disk, whose writes fail and are reported.
bool isUsableLog(const struct stat& info) {
  if (S_ISREG(info.st_mode)) return true;
  return S_ISCHR(info.st_mode) && (info.st_rdev == makedev(1, 3) || info.st_rdev == makedev(1, 7));
}

}  // namespace

int openRunLog(Console& console, int* error, const char* path) {
  *error = kNotALogFile;
  struct stat info {};
  if (stat(path, &info) == 0 && !isUsableLog(info)) {
    if (S_ISDIR(info.st_mode)) *error = EISDIR;
    return -1;
  }
  int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0666);
  if (fd < 0) {
    *error = errno;
    return -1;
  }
  // Looked at again on what was opened, in case the name changed hands.
  if (fstat(fd, &info) != 0 || !isUsableLog(info) ||
      fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
    close(fd);
    return -1;
  }
  if (!S_ISREG(info.st_mode) || flock(fd, LOCK_EX | LOCK_NB) == 0) return fd;
  // A file system without locks is used as it was before there were any.
  if (errno != EWOULDBLOCK) return fd;
  stdoutWrite(console, "Waiting for another run in this folder to end...\n");
  console.flushStdout();
  while (flock(fd, LOCK_EX) != 0) {
    if (errno != EINTR) {
      *error = errno;
      close(fd);
      return -1;
    }
  }
  return fd;
}

bool FileLogSink::append(const char* bytes, size_t n) {
  // After a lost block nothing more goes in: a later record, or a trailer,
  // after it would make the log look whole.
  if (failed_) return false;
  // Where the log ends, looked at once: the run holds the log's lock, so
  // nothing else appends to it, and every block after that only adds its
  // own bytes.
  if (end_ < 0) {
    struct stat info {};
    end_ = fstat(fd_, &info) == 0 && S_ISREG(info.st_mode) ? info.st_size : kNotRegular;
  }
  for (size_t done = 0; done < n;) {
    ssize_t written = ::write(fd_, bytes + done, n - done);
    if (written > 0) {
      done += static_cast<size_t>(written);
      continue;
    }
    if (written < 0 && errno == EINTR) continue;
    failed_ = true;
    error_ = written < 0 && errno != 0 ? errno : EIO;
    // What reached the file of this block goes again (the file-size limit
    // takes a block in part). Should that fail too, the run still ends as a
    // failed one.
    if (end_ >= 0) static_cast<void>(ftruncate(fd_, end_) == 0);
    return false;
  }
  if (end_ >= 0) end_ += static_cast<int64_t>(n);
  return true;
}

bool writeRunHeaderDated(RunLogSink& log, const char* fileName, int day, int month, int year,
                         Encoding encoding) {
  const char* afterName = std::strlen(fileName) <= 8 ? "\t" : " ";
  // "v1.2" is the version of the log's format, not of the program.
  return appendFormatted(log, "\r\n\r\n%s  v1.2\t %s %s%s%i.%i.%i\r\n%s\r\n", kTitle.in(encoding),
                         kFileLabel.in(encoding), fileName, afterName, day, month, year,
                         separatorLine);
}

bool writeRunHeader(RunLogSink& log, const char* fileName, Encoding encoding) {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return writeRunHeaderDated(log, fileName, local.tm_mday, local.tm_mon + 1, local.tm_year + 1900,
                             encoding);
}

bool writeRunTrailer(RunLogSink& log, const RunCounters& c, Encoding encoding) {
  return appendFormatted(log, "\r\n%s\r\n%s %u  %s %u  %s %u      %s %u  %s %u\r\n", separatorLine,
                         phrase<"Строк:">.in(encoding), static_cast<unsigned>(c.lineNumber),
                         phrase<"Начало:">.in(encoding), static_cast<unsigned>(c.startLine),
                         phrase<"Слов:">.in(encoding), static_cast<unsigned>(c.wordNumber),
                         phrase<"Срабатываний:">.in(encoding), static_cast<unsigned>(c.findings),
                         phrase<"Записано:">.in(encoding), static_cast<unsigned>(c.written));
}

ResumeResult checkResume(TextReader& reader, const Settings& settings, Console& console,
                         const char* logPath) {
  if (settings.forceAnew) return {};
  // Only a regular file is a log that ends: a device such as /dev/zero in its
  // place would be read for ever. The type is looked at before the log is
  // opened, since opening a FIFO waits for a writer.
  struct stat info {};
  if (stat(logPath, &info) != 0 || !S_ISREG(info.st_mode)) return {};
  int fd = open(logPath, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return {};
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    close(fd);
    return {};
  }
  // Large: not on the stack.
  static InputCursor log;
  log = InputCursor{};
  log.fd = fd;
  int32_t found = lastCompleteRun(reader, log, settings.fileName);
  close(fd);
  // A count below 1 means start from the beginning; a negative one can only
  // come from a damaged log and must not reach the trailer as a start line.
  if (found < 1) return {};

  if (!settings.forceResume) {
    constexpr Phrase kQuestion =
        phrase<"!  Файл %s проверен до строки %u.\r\n   Продолжить (Y) или начать сначала (N)? ">;
    stdoutPrintf(console, kQuestion.in(reader.options.encoding), settings.fileName,
                 static_cast<unsigned>(found));
    switch (readAnswer(console, reader.interrupt)) {
      case Answer::No:
        directByte(console, 'N');
        stdoutWrite(console, "\r\n\r\n");
        return {};
      case Answer::Quit:
        return {ResumeStatus::Quit, 0};
      case Answer::NoKeyboard:
        return {ResumeStatus::NoKeyboard, 0};
      case Answer::Interrupted:
        return {ResumeStatus::Interrupted, 0};
      default:
        directByte(console, 'Y');
    }
  }
  reader.counters->lineNumber += skipLines(reader, found);
  if (!settings.forceResume) stdoutWrite(console, "\r\n\r\n");
  if (reader.readFailed()) return {ResumeStatus::ReadError, 0};
  return {ResumeStatus::Go, found};
}

}  // namespace qlt
