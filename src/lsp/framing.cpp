// The byte stream's two ends and the framing of its messages.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "lsp.h"

namespace qlt::lsp {

ptrdiff_t FdSource::read(char* buffer, size_t size) {
  for (;;) {
    const ssize_t n = ::read(fd_, buffer, size);
    if (n >= 0) return n;
    if (errno != EINTR) return -1;
  }
}

ptrdiff_t MemorySource::read(char* buffer, size_t size) {
  const size_t n = std::min({size, chunk_, bytes_.size() - at_});
  std::memcpy(buffer, bytes_.data() + at_, n);
  at_ += n;
  return static_cast<ptrdiff_t>(n);
}

bool FdSink::write(std::string_view framed) {
  while (!framed.empty()) {
    const ssize_t n = ::write(fd_, framed.data(), framed.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    framed.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

std::string frame(std::string_view body) {
  std::string framed = "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
  framed += body;
  return framed;
}

namespace {

constexpr size_t kReadChunk = size_t{64} * 1024;

std::string lowerAscii(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// Content-Length as decimal digits alone, no sign, no overflow.
std::optional<size_t> lengthOf(std::string_view value) {
  if (value.empty() || value.size() > 19) return std::nullopt;
  size_t length = 0;
  for (char c : value) {
    if (c < '0' || c > '9') return std::nullopt;
    length = length * 10 + static_cast<size_t>(c - '0');
  }
  return length;
}

// A Content-Type's charset: the protocol's default is UTF-8, and early
// clients wrote it "utf8".
bool charsetIsUtf8(std::string_view contentType) {
  const std::string lower = lowerAscii(contentType);
  const size_t at = lower.find("charset=");
  if (at == std::string::npos) return true;
  std::string_view charset = std::string_view(lower).substr(at + 8);
  charset = charset.substr(0, charset.find(';'));
  charset = trimmed(charset);
  if (charset.size() >= 2 && charset.front() == '"' && charset.back() == '"') {
    charset = charset.substr(1, charset.size() - 2);
  }
  return charset == "utf-8" || charset == "utf8";
}

}  // namespace

MessageReader::MessageReader(ByteSource& source, ReaderLimits limits)
    : source_(source), limits_(limits), buffer_(std::max(kReadChunk, limits.maxHeaderBytes + 1)) {}

MessageReader::Fill MessageReader::fill() {
  if (start_ > 0) {
    std::memmove(buffer_.data(), buffer_.data() + start_, buffered());
    end_ -= start_;
    start_ = 0;
  }
  if (end_ == buffer_.size()) return Fill::Some;
  const ptrdiff_t n = source_.read(buffer_.data() + end_, buffer_.size() - end_);
  if (n < 0) return Fill::Error;
  if (n == 0) return Fill::End;
  end_ += static_cast<size_t>(n);
  return Fill::Some;
}

// What the header block said.
struct MessageReader::Header {
  std::optional<size_t> length;
  bool lengthBad = false;
  std::string fault;  // the first fault of the block, if any

  // One header line, its line end taken off.
  void take(std::string_view line) {
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) {
      if (fault.empty()) fault = "a header line without a colon";
      return;
    }
    const std::string name = lowerAscii(trimmed(line.substr(0, colon)));
    const std::string_view value = trimmed(line.substr(colon + 1));
    if (name == "content-length") {
      const std::optional<size_t> given = lengthOf(value);
      if (!given || (length && *length != *given)) lengthBad = true;
      length = given;
    } else if (name == "content-type" && !charsetIsUtf8(value)) {
      if (fault.empty()) fault = "a charset other than UTF-8";
    }
  }
};

// The header block, line by line; each line is taken from the buffer whole,
// so a line is never longer than the buffer.
ReadStatus MessageReader::readHeader(Header& header, std::string& error) {
  size_t headerBytes = 0;
  for (;;) {
    const char* from = buffer_.data() + start_;
    const void* newline = std::memchr(from, '\n', buffered());
    if (newline == nullptr) {
      if (headerBytes + buffered() > limits_.maxHeaderBytes) {
        error = "message header over " + std::to_string(limits_.maxHeaderBytes) + " bytes";
        return ReadStatus::Unframed;
      }
      const bool nothingYet = headerBytes == 0 && buffered() == 0;
      switch (fill()) {
        case Fill::Some:
          continue;
        case Fill::End:
          if (nothingYet) return ReadStatus::End;
          error = "the input ended inside a message header";
          return ReadStatus::Truncated;
        case Fill::Error:
          error = "the input could not be read";
          return ReadStatus::ReadError;
      }
    }
    const size_t lineBytes = static_cast<size_t>(static_cast<const char*>(newline) - from) + 1;
    headerBytes += lineBytes;
    if (headerBytes > limits_.maxHeaderBytes) {
      error = "message header over " + std::to_string(limits_.maxHeaderBytes) + " bytes";
      return ReadStatus::Unframed;
    }
    std::string_view line(from, lineBytes - 1);
    start_ += lineBytes;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) return ReadStatus::Message;
    header.take(line);
  }
}

// The body's `length` bytes, of which the first `kept` go into `body`.
ReadStatus MessageReader::readBody(size_t length, size_t kept, std::string& body,
                                   std::string& error) {
  size_t remaining = length;
  while (remaining > 0) {
    if (buffered() == 0) {
      const Fill got = fill();
      if (got == Fill::End) {
        error = "the input ended inside a message";
        return ReadStatus::Truncated;
      }
      if (got == Fill::Error) {
        error = "the input could not be read";
        return ReadStatus::ReadError;
      }
    }
    const size_t take = std::min(remaining, buffered());
    if (body.size() < kept) {
      body.append(buffer_.data() + start_, std::min(take, kept - body.size()));
    }
    start_ += take;
    remaining -= take;
  }
  return ReadStatus::Message;
}

ReadStatus MessageReader::next(std::string& body, std::string& error) {
  body.clear();
  error.clear();
  Header header;
  const ReadStatus headerRead = readHeader(header, error);
  if (headerRead != ReadStatus::Message) return headerRead;
  if (header.lengthBad || !header.length) {
    error = header.lengthBad ? "a Content-Length that is no byte count" : "no Content-Length";
    return ReadStatus::Unframed;
  }
  const size_t length = *header.length;

  // The body: kept whole, or (for a fault or a size over the limit) read
  // past, with only its beginning kept for an oversized one.
  const bool tooLarge = length > limits_.maxMessageBytes;
  const bool keep = header.fault.empty() && !tooLarge;
  const size_t kept = keep ? length : tooLarge ? kKeptPrefix : 0;
  body.reserve(std::min(kept, length));
  const ReadStatus bodyRead = readBody(length, kept, body, error);
  if (bodyRead != ReadStatus::Message) return bodyRead;
  if (!header.fault.empty()) {
    body.clear();
    error = "message header with " + header.fault;
    return ReadStatus::BadHeader;
  }
  if (tooLarge) {
    error = "message of " + std::to_string(length) + " bytes, over the limit of " +
            std::to_string(limits_.maxMessageBytes);
    return ReadStatus::TooLarge;
  }
  return ReadStatus::Message;
}

}  // namespace qlt::lsp
