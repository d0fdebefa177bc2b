// The classifier and the positions over a file or a source, read in pieces
// as pread reads: a text of any size is never held whole.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "text.h"

namespace qlt {

namespace {

constexpr size_t kPiece = 1 << 16;

// readAt(bytes, n, offset) reads as pread does; EINTR is read again, and a
// failure without an errno is EIO.
template <typename ReadAt>
long readPiece(ReadAt& readAt, unsigned char* bytes, size_t n, int64_t offset, int* error) {
  for (;;) {
    errno = 0;
    const long got = readAt(bytes, n, offset);
    if (got >= 0) return got;
    if (errno == EINTR) continue;
    *error = errno != 0 ? errno : EIO;
    return -1;
  }
}

template <typename ReadAt>
TextVerdict classifyFrom(ReadAt readAt, int64_t textStart, bool wordProcessorText, int* readError) {
  int error = 0;
  TextSniffer sniffer(textStart, wordProcessorText);
  std::string buffer(kPiece, '\0');
  auto* bytes = reinterpret_cast<unsigned char*>(buffer.data());
  for (int64_t offset = 0; !sniffer.decided();) {
    const long got = readPiece(readAt, bytes, kPiece, offset, &error);
    if (got <= 0) break;
    sniffer.take(bytes, static_cast<size_t>(got));
    offset += got;
  }
  if (readError != nullptr) *readError = error;
  return sniffer.finish();
}

// The position after the bytes [from, to), which begin at `at`. Lines are
// advanced over whole, so that no character is cut by a piece.
template <typename ReadAt>
TextPosition advanceOver(ReadAt& readAt, const TextEncoding& encoding, TextPosition at,
                         int64_t from, int64_t to, int* error) {
  std::string held;  // the bytes after the last line feed advanced over
  std::string buffer(kPiece, '\0');
  auto* bytes = reinterpret_cast<unsigned char*>(buffer.data());
  for (int64_t read = from; read < to && *error == 0;) {
    const size_t want = static_cast<size_t>(std::min<int64_t>(to - read, kPiece));
    const long got = readPiece(readAt, bytes, want, read, error);
    if (got <= 0) break;
    held.append(buffer.data(), static_cast<size_t>(got));
    read += got;
    const size_t lineEnd = held.rfind('\n');
    if (lineEnd == std::string::npos) continue;
    at = encoding.advance(at, held.data(), lineEnd + 1);
    held.erase(0, lineEnd + 1);
  }
  return encoding.advance(at, held.data(), held.size());
}

// A word-processor header is counted as the reader counts it: by the
// CP866 rules.
template <typename ReadAt>
TextPosition positionFrom(ReadAt readAt, const TextEncoding& encoding, int64_t textStart,
                          int64_t offset, int* readError) {
  int error = 0;
  const int64_t header = std::min(textStart, offset);
  TextPosition at = advanceOver(readAt, cp866Encoding(), TextPosition{}, 0, header, &error);
  at = advanceOver(readAt, encoding, at, header, offset, &error);
  if (readError != nullptr) *readError = error;
  return at;
}

auto fileReader(int fd) {
  return [fd](unsigned char* bytes, size_t n, int64_t offset) -> long {
    return pread(fd, bytes, n, offset);
  };
}

auto sourceReader(InputCursor::Source& source) {
  return [&source](unsigned char* bytes, size_t n, int64_t offset) -> long {
    return source.readAt(offset, reinterpret_cast<char*>(bytes), n);
  };
}

}  // namespace

TextVerdict classifyInput(int fd, int64_t textStart, bool wordProcessorText, int* readError) {
  return classifyFrom(fileReader(fd), textStart, wordProcessorText, readError);
}

TextVerdict classifyInput(InputCursor::Source& source, int64_t textStart, bool wordProcessorText,
                          int* readError) {
  return classifyFrom(sourceReader(source), textStart, wordProcessorText, readError);
}

TextPosition positionInInput(int fd, const TextEncoding& encoding, int64_t textStart,
                             int64_t offset, int* readError) {
  return positionFrom(fileReader(fd), encoding, textStart, offset, readError);
}

TextPosition positionInInput(InputCursor::Source& source, const TextEncoding& encoding,
                             int64_t textStart, int64_t offset, int* readError) {
  return positionFrom(sourceReader(source), encoding, textStart, offset, readError);
}

}  // namespace qlt
