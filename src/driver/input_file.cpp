// The input as the reader needs it: a regular file that can be read at any
// offset, as many times as the passes of a run read it.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "driver.h"

namespace qlt {

namespace {

// An unnamed file under TMPDIR (or /tmp), gone with its last descriptor.
int openTemporaryFile() {
  // NOLINTNEXTLINE(concurrency-mt-unsafe): nothing in the program changes its environment
  const char* dir = std::getenv("TMPDIR");
  if (dir == nullptr || *dir == '\0') dir = "/tmp";
  int fd = open(dir, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
  // Not every file system has unnamed files: a named one, unlinked at once.
  std::string path = std::string(dir) + "/qlt-XXXXXX";
  fd = mkostemp(path.data(), O_CLOEXEC);
  if (fd < 0) return -1;
  unlink(path.c_str());
  return fd;
}

bool writeAll(int fd, const char* bytes, size_t n) {
  while (n > 0) {
    ssize_t written = ::write(fd, bytes, n);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    bytes += written;
    n -= static_cast<size_t>(written);
  }
  return true;
}

// Reads `from` to its end into a temporary file, which *copy receives.
InputStatus copyToTemporaryFile(int from, int* copy, int* error, int64_t limit) {
  int to = openTemporaryFile();
  if (to < 0) {
    *error = errno;
    return InputStatus::CannotCopy;
  }
  static char buffer[1 << 16];
  int64_t total = 0;
  InputStatus status = InputStatus::Ready;
  for (;;) {
    ssize_t got = ::read(from, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // Standard input may have been left non-blocking by whoever opened it.
      pollfd ready{from, POLLIN, 0};
      poll(&ready, 1, -1);
      continue;
    }
    if (got < 0) {
      *error = errno;
      status = InputStatus::CannotRead;
      break;
    }
    if (got == 0) break;
    total += got;
    if (total > limit) {
      status = InputStatus::TooLong;
      break;
    }
    if (!writeAll(to, buffer, static_cast<size_t>(got))) {
      *error = errno != 0 ? errno : ENOSPC;
      status = InputStatus::CannotCopy;
      break;
    }
  }
  if (status != InputStatus::Ready) {
    close(to);
    return status;
  }
  *copy = to;
  return status;
}

}  // namespace

InputStatus openInput(const char* name, int* fd, int* error, int64_t copyLimit, bool* copied) {
  *fd = -1;
  *error = 0;
  if (copied != nullptr) *copied = false;
  int in = std::strcmp(name, "-") == 0 ? fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 0)
                                       : open(name, O_RDONLY | O_CLOEXEC);
  if (in < 0) {
    *error = errno;
    return InputStatus::CannotOpen;
  }
  struct stat info {};
  // A directory, or a file whose first read fails, is refused like a missing
  // one rather than checked as an empty text.
  if (fstat(in, &info) != 0 || S_ISDIR(info.st_mode)) {
    *error = S_ISDIR(info.st_mode) ? EISDIR : errno;
    close(in);
    return InputStatus::CannotOpen;
  }
  if (S_ISREG(info.st_mode)) {
    char first;
    if (pread(in, &first, 1, 0) >= 0) {
      *fd = in;
      return InputStatus::Ready;
    }
    if (errno != ESPIPE) {
      *error = errno;
      close(in);
      return InputStatus::CannotOpen;
    }
  }
  // A pipe, a FIFO, a device or a socket is read once, to its end; the
  // passes then read the copy.
  if (copied != nullptr) *copied = true;
  InputStatus status = copyToTemporaryFile(in, fd, error, copyLimit);
  close(in);
  return status;
}

bool isRunLog(int fd, const char* logPath) {
  struct stat input {};
  struct stat log {};
  return fstat(fd, &input) == 0 && stat(logPath, &log) == 0 && input.st_dev == log.st_dev &&
         input.st_ino == log.st_ino;
}

}  // namespace qlt
