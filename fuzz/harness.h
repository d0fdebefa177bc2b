// What every fuzz target shares: a console of its own that never touches the
// terminal, the end of the process turned into an exception, the reset of
// every record between inputs, and a reader over the fuzz data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "report/report.h"

namespace qlt::fuzz {

// Thrown by the endProcess hook: an ordinary end of the process (usage, bad
// argument, Esc at a question) is no crash.
struct ProcessEnded {
  int status;
};

// Stops the fuzzer with the reason on standard error.
[[noreturn]] void violated(const char* what, const char* file, int line);

#define QLT_FUZZ_CHECK(condition) \
  ((condition) ? void(0) : ::qlt::fuzz::violated(#condition, __FILE__, __LINE__))

class FuzzConsole : public Console {
 public:
  static constexpr int kMaxKeys = 16;
  // Output kept for the targets to look at; the rest is only counted.
  static constexpr size_t kKeptBytes = 64 * 1024;

  // Keys already typed (keyWaiting sees them), then keys that come only while
  // the program waits. Past the script there is no keyboard.
  void typeAhead(int key);
  void typeLater(int key);

  bool keyWaiting() override { return aheadUsed_ < aheadCount_; }
  int readKey(int timeoutMs) override;
  void writeDirect(const char* bytes, size_t n) override { take(bytes, n); }
  void writeStdout(const char* bytes, size_t n) override { take(bytes, n); }
  void flushStdout() override {}

  void clear();
  // Bytes written to either stream since clear(), and the first kKeptBytes.
  size_t written() const { return written_; }
  const std::string& kept() const { return kept_; }

 private:
  void take(const char* bytes, size_t n);

  int ahead_[kMaxKeys] = {};
  int later_[kMaxKeys] = {};
  int aheadCount_ = 0;
  int aheadUsed_ = 0;
  int laterCount_ = 0;
  int laterUsed_ = 0;
  size_t written_ = 0;
  std::string kept_;
};

FuzzConsole& fuzzConsole();

// Puts every record back to its start value and clears the console. Call at
// the start of every input.
void resetAll();

// Sequential reads over the fuzz data; past its end every read gives 0.
class ByteReader {
 public:
  ByteReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  uint8_t byte() { return pos_ < size_ ? data_[pos_++] : 0; }
  // A value in lo..hi taken from one byte.
  int32_t inRange(int32_t lo, int32_t hi) {
    return lo + static_cast<int32_t>(byte() % static_cast<uint32_t>(hi - lo + 1));
  }
  uint32_t word32() {
    uint32_t value = 0;
    for (int i = 0; i < 4; ++i) value = value << 8 | byte();
    return value;
  }
  const uint8_t* rest() const { return data_ + pos_; }
  size_t restSize() const { return size_ - pos_; }
  void skip(size_t n) { pos_ = n < restSize() ? pos_ + n : size_; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

// A read stream over a copy of `bytes`; the caller closes it. Never null.
FILE* streamOver(const uint8_t* bytes, size_t n);

// 1 when `buffer` holds a zero within its first n bytes.
bool terminatedWithin(const char* buffer, size_t n);

}  // namespace qlt::fuzz
