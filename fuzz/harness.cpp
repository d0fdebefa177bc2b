#include "harness.h"

#include <algorithm>
#include <cstring>

#include "text.h"

namespace qlt::fuzz {

void violated(const char* what, const char* file, int line) {
  std::fprintf(stderr, "\n==qlt-fuzz== invariant violated at %s:%d: %s\n", file, line, what);
  std::fflush(stderr);
  __builtin_trap();
}

void inputOver(test::TestRun& run, InputCursor::Source& source, int64_t start) {
  run.reader.input.source = &source;
  beginText(run.reader, start);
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
