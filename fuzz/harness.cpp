#include "harness.h"

#include <cstring>

#include "text.h"

namespace qlt::fuzz {

void violated(const char* what, const char* file, int line) {
  std::fprintf(stderr, "\n==qlt-fuzz== invariant violated at %s:%d: %s\n", file, line, what);
  std::fflush(stderr);
  __builtin_trap();
}

FILE* streamOver(const uint8_t* bytes, size_t n) {
  // fmemopen only reads through the pointer in read mode.
  FILE* stream = fmemopen(const_cast<uint8_t*>(bytes), n, "rb");
  QLT_FUZZ_CHECK(stream != nullptr);
  return stream;
}

void inputOver(test::TestRun& run, const uint8_t* bytes, size_t n) {
  if (run.reader.input != nullptr) std::fclose(run.reader.input);
  run.reader.input = streamOver(bytes, n);
  startPass(run.reader);
}

bool terminatedWithin(const char* buffer, size_t n) {
  return std::memchr(buffer, 0, n) != nullptr;
}

std::string privateFile(const char* name) {
  // Made on the first input rather than at start-up, so that a process that
  // only runs workers (-jobs, -fork) makes none.
  static const test::TempDir dir;
  return dir.file(name);
}

}  // namespace qlt::fuzz
