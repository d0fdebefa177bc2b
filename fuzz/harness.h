// What every fuzz target shares: the invariant check that stops the fuzzer,
// sequential reads over the fuzz data, and an input stream over it. The
// records of a run, the scripted console and the in-memory run log come from
// the test support (tests/support): each input gets fresh ones, so no state
// passes from one input to the next.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "support/test_support.h"

namespace qlt::fuzz {

// Stops the fuzzer with the reason on standard error.
[[noreturn]] void violated(const char* what, const char* file, int line);

#define QLT_FUZZ_CHECK(condition) \
  ((condition) ? void(0) : ::qlt::fuzz::violated(#condition, __FILE__, __LINE__))
// A branch the target must never reach, and why.
#define QLT_FUZZ_UNREACHABLE(why) ::qlt::fuzz::violated(why, __FILE__, __LINE__)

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

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

// Makes `source` the run's input (in memory, so that an input costs no
// file), its text starting at byte `start`, as TestRun::input does, and
// starts a pass.
void inputOver(test::TestRun& run, InputCursor::Source& source, int64_t start = 0);

// 1 when `buffer` holds a zero within its first n bytes.
bool terminatedWithin(const char* buffer, size_t n);

// A path in a directory of this process's own under TMPDIR, made on first
// use and removed at exit, for the targets that need a real file.
std::string privateFile(const char* name);

}  // namespace qlt::fuzz
