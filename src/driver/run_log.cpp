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
#include <memory>

#include "driver.h"

namespace qlt {

const char separatorLine[] = "==================================================================";
static_assert(sizeof separatorLine == 66 + 1);
const char logFileName[] = "quillet.log";

namespace {

constexpr Phrase kTitle = phrase<"Quillet </> Квиллет">;
constexpr Phrase kFileLabel = phrase<"Файл:">;
constexpr Phrase kLinesLabel = phrase<"Строк: ">;

bool beginsWith(const char* line, const char* prefix) {
  return std::strncmp(line, prefix, std::strlen(prefix)) == 0;
}

// A header line of an earlier run on `fileName` in the log's encoding:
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

// The separator line, whole: a line that only begins with it is text.
bool isSeparator(const char* line) {
  return std::strcmp(line, separatorLine) == 0;
}

// The header line of a run of any file, in either encoding.
bool isAnyHeader(const char* line) {
  return beginsWith(line, kTitle.in(Encoding::Cp866)) ||
         beginsWith(line, kTitle.in(Encoding::Utf8));
}

// The counters line of a trailer, in either encoding: *count receives its
// line count.
bool isCountersLine(const char* line, int32_t* count) {
  for (Encoding encoding : {Encoding::Cp866, Encoding::Utf8}) {
    const char* label = kLinesLabel.in(encoding);
    if (!beginsWith(line, label)) continue;
    *count = readNumber(line + std::strlen(label));
    return true;
  }
  return false;
}

// Reads `log` and returns the line count of the last complete run of
// fileName in it, or 0. The lines pass through the reader's currentLine.
//
// A record quotes lines of the text, and a text may hold anything: a line
// of equals signs, a header, a counters line. So a frame line counts only
// where it stands as in a real frame. A header counts when the separator
// follows it. The separator that closes a run counts when the counters line
// follows it, and that trailer when only empty lines follow it, up to the
// next run's header and separator or the end of the log: in a record the
// marker line or more of the text would. Otherwise the lines are scanned
// as any others, and the frame goes on. A header of another run ends a
// frame of this file that had no trailer: that run did not complete, and
// the run before it stands. Only a whole line of the log is a frame line,
// never the rest of a line too long for one read.
int32_t lastCompleteRun(TextReader& reader, InputCursor& log, const char* fileName) {
  char* line = reader.lineStore.currentLine;
  int32_t found = 0;
  bool inRun = false;  // after the header and separator of a run of this file
  // A trailer of this file's run, until what follows it shows it real.
  bool trailerRead = false;
  int32_t trailerCount = 0;
  // What the line before was, when it counts only with this one.
  enum class Before { Other, HeaderOfThisFile, HeaderOfAnotherRun, ClosingSeparator };
  Before before = Before::Other;
  bool whole = true;  // the line begins a line of the log
  reader.logScan = 1;
  while (readLine(reader, line, log) != nullptr) {
    const bool lineIsWhole = whole;
    // A read that filled the buffer leaves the rest of its line to the next.
    whole = std::strlen(line) < static_cast<size_t>(kLineSize - 1);
    const Before previous = before;
    before = Before::Other;
    const bool headerBefore =
        previous == Before::HeaderOfThisFile || previous == Before::HeaderOfAnotherRun;
    if (!lineIsWhole) {
      // The rest of a line too long for one read: a header line of a long
      // name in UTF-8 goes on here and still waits for its separator; the
      // rest of any other line is text.
      if (headerBefore) {
        before = previous;
      } else {
        trailerRead = false;
      }
      continue;
    }
    const bool separator = isSeparator(line);
    int32_t count = 0;
    if (headerBefore && separator) {
      if (trailerRead) found = trailerCount;
      trailerRead = false;
      inRun = previous == Before::HeaderOfThisFile;
      continue;
    }
    if (previous == Before::ClosingSeparator && isCountersLine(line, &count)) {
      trailerRead = true;
      trailerCount = count;
      continue;
    }
    // After a trailer only empty lines, or a header that its separator
    // follows; anything else shows it to be text quoted in a record.
    if (trailerRead && (headerBefore || (line[0] != '\0' && !isAnyHeader(line))))
      trailerRead = false;
    if (isHeaderOf(line, fileName, reader.options.encoding->logEncoding())) {
      before = Before::HeaderOfThisFile;
    } else if (isAnyHeader(line)) {
      before = Before::HeaderOfAnotherRun;
    } else if (inRun && separator) {
      before = Before::ClosingSeparator;
    }
  }
  if (trailerRead) found = trailerCount;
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

int FileLogSink::stillTheLog() const {
  struct stat opened {
  }, named{};
  if (fstat(fd_, &opened) != 0) return 0;  // nothing to compare: the write tells
  if (stat(path_, &named) != 0) return errno == ENOENT ? kLogRemoved : kLogReplaced;
  return opened.st_dev == named.st_dev && opened.st_ino == named.st_ino ? 0 : kLogReplaced;
}

void FileLogSink::cutBack(size_t written) const {
  // The end is looked at now, not remembered: someone else may have emptied
  // or cut the log during the run, and cutting back to an old end would fill
  // it up with zero bytes and keep the half block.
  struct stat info {};
  if (written == 0 || fstat(fd_, &info) != 0 || !S_ISREG(info.st_mode)) return;
  const off_t start =
      info.st_size > static_cast<off_t>(written) ? info.st_size - static_cast<off_t>(written) : 0;
  // Should that fail too, the run still ends as a failed one.
  static_cast<void>(ftruncate(fd_, start) == 0);
}

bool FileLogSink::append(const char* bytes, size_t n) {
  // After a lost block nothing more goes in: a later record, or a trailer,
  // after it would make the log look whole.
  if (failed_) return false;
  if (const int gone = stillTheLog(); gone != 0) {
    failed_ = true;
    error_ = gone;
    return false;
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
    // takes a block in part).
    cutBack(done);
    return false;
  }
  return true;
}

bool writeRunHeaderDated(RunLogSink& log, const char* fileName, int day, int month, int year) {
  const Encoding encoding = log.encoding();
  const char* afterName = std::strlen(fileName) <= 8 ? "\t" : " ";
  // "v1.2" is the version of the log's format, not of the program.
  return appendFormatted(log, "\r\n\r\n%s  v1.2\t %s %s%s%i.%i.%i\r\n%s\r\n", kTitle.in(encoding),
                         kFileLabel.in(encoding), fileName, afterName, day, month, year,
                         separatorLine);
}

bool writeRunHeader(RunLogSink& log, const char* fileName) {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return writeRunHeaderDated(log, fileName, local.tm_mday, local.tm_mon + 1, local.tm_year + 1900);
}

bool writeRunTrailer(RunLogSink& log, const RunCounters& c) {
  const Encoding encoding = log.encoding();
  return appendFormatted(log, "\r\n%s\r\n%s %u  %s %u  %s %u      %s %u  %s %u\r\n", separatorLine,
                         phrase<"Строк:">.in(encoding), static_cast<unsigned>(c.lineNumber),
                         phrase<"Начало:">.in(encoding), static_cast<unsigned>(c.startLine),
                         phrase<"Слов:">.in(encoding), static_cast<unsigned>(c.wordNumber),
                         phrase<"Срабатываний:">.in(encoding), static_cast<unsigned>(c.findings),
                         phrase<"Записано:">.in(encoding), static_cast<unsigned>(c.written));
}

namespace {

// Skips up to `count` lines of the input. Returns the reads made, the read
// that met the end counted too, as the trailer's count has always had it;
// *textLines receives the lines the input really held among them.
int32_t skipCheckedLines(TextReader& reader, int32_t count, int32_t* textLines) {
  int32_t reads = 0;
  *textLines = 0;
  while (reads < count) {
    const int64_t from = reader.input.offset;
    const int32_t n = skipLines(reader, 1);
    if (n == 0) break;
    reads += n;
    // A read that took no byte found the end and no line.
    if (reader.input.offset != from) ++*textLines;
  }
  return reads;
}

}  // namespace

ResumeResult checkResume(TextReader& reader, const Settings& settings, Console& console,
                         const char* logPath) {
  if (settings.forceAnew) return {};
  // Only a regular file is a log that ends: a device such as /dev/zero in its
  // place would be read for ever. The type is looked at before the log is
  // opened, since opening a FIFO waits for a writer.
  struct stat info {};
  if (stat(logPath, &info) != 0 || !S_ISREG(info.st_mode)) return {};
  // A log that is there but cannot be read may hold this file's runs:
  // starting anew over it would record every finding a second time.
  int fd = open(logPath, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return {.status = ResumeStatus::LogUnreadable, .error = errno};
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    close(fd);
    return {};
  }
  // Large (it holds its buffer): not on the stack.
  const auto log = std::make_unique<InputCursor>();
  log->fd = fd;
  int32_t found = lastCompleteRun(reader, *log, settings.fileName);
  close(fd);
  if (log->error != 0) return {.status = ResumeStatus::LogUnreadable, .error = log->error};
  // A count below 1 means start from the beginning; a negative one can only
  // come from a damaged log and must not reach the trailer as a start line.
  if (found < 1) return {};

  if (!settings.forceResume) {
    constexpr Phrase kQuestion =
        phrase<"!  Файл %s проверен до строки %u.\r\n   Продолжить (Y) или начать сначала (N)? ">;
    // Keys typed before the question do not answer it; one typed as soon as
    // it shows does.
    flushKeyboard(console);
    stdoutPrintf(console, kQuestion.in(console.outputEncoding()), settings.fileName,
                 static_cast<unsigned>(found));
    switch (readAnswer(console, reader.interrupt)) {
      case Answer::No:
        directByte(console, 'N');
        stdoutWrite(console, "\r\n\r\n");
        return {};
      case Answer::Quit:
        return {.status = ResumeStatus::Quit};
      case Answer::NoKeyboard:
        return {.status = ResumeStatus::NoKeyboard};
      case Answer::Interrupted:
        return {.status = ResumeStatus::Interrupted};
      default:
        directByte(console, 'Y');
    }
  }
  int32_t textLines = 0;
  reader.counters->lineNumber += skipCheckedLines(reader, found, &textLines);
  if (!settings.forceResume) stdoutWrite(console, "\r\n\r\n");
  if (reader.readFailed()) return {.status = ResumeStatus::ReadError};
  // The file got shorter since it was checked: nothing of it is left to
  // check, and the run counts the line it started after, so that the file
  // restored is taken up where it was left.
  if (textLines < found)
    stderrPrintf(console, "qlt: %s: %u lines, fewer than the %u checked before: nothing to check\n",
                 settings.fileName, static_cast<unsigned>(textLines), static_cast<unsigned>(found));
  return {.status = ResumeStatus::Go, .startLine = found};
}

}  // namespace qlt
