#include "console.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

namespace qlt {

namespace {

// Formats into a stack buffer, or a heap one when the text is longer, so that
// no output is ever cut short.
template <typename Sink>
void formatTo(Sink sink, const char* format, va_list args) {
  char small[512];
  va_list again;
  va_copy(again, args);
  int n = std::vsnprintf(small, sizeof small, format, args);
  if (n < 0) {
    va_end(again);
    return;
  }
  if (static_cast<size_t>(n) < sizeof small) {
    sink(small, static_cast<size_t>(n));
  } else {
    std::vector<char> big(static_cast<size_t>(n) + 1);
    // The length is known from the first pass.
    static_cast<void>(std::vsnprintf(big.data(), big.size(), format, again));
    sink(big.data(), static_cast<size_t>(n));
  }
  va_end(again);
}

}  // namespace

void stdoutPrintf(Console& console, const char* format, ...) {
  va_list args;
  va_start(args, format);
  formatTo([&console](const char* b, size_t n) { console.writeStdout(b, n); }, format, args);
  va_end(args);
}

void directPrintf(Console& console, const char* format, ...) {
  va_list args;
  va_start(args, format);
  formatTo([&console](const char* b, size_t n) { console.writeDirect(b, n); }, format, args);
  va_end(args);
}

void stderrPrintf(Console& console, const char* format, ...) {
  va_list args;
  va_start(args, format);
  formatTo([&console](const char* b, size_t n) { console.writeStderr(b, n); }, format, args);
  va_end(args);
}

void stdoutWrite(Console& console, const char* text) {
  console.writeStdout(text, std::strlen(text));
}

void directByte(Console& console, char byte) {
  console.writeDirect(&byte, 1);
}

}  // namespace qlt
