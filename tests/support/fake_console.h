// A console for tests: keys are scripted, everything written is captured.
#pragma once

#include <deque>
#include <string>

#include "report.h"

namespace qlt::test {

class FakeConsole : public Console {
 public:
  // Keys already typed: keyWaiting() sees them, flushKeyboard() drops them.
  std::deque<int> typedAhead;
  // Keys that arrive only while the program waits for one.
  std::deque<int> typedLater;

  std::string out;     // standard output
  std::string direct;  // written straight to the console
  std::string screen;  // both, in the order written
  std::string err;     // standard error

  // When set, emphasis() writes kEmphasisOn and kEmphasisOff into `direct`
  // and `screen`, where the words are set apart.
  bool showEmphasis = false;
  static constexpr const char* kEmphasisOn = "<em>";
  static constexpr const char* kEmphasisOff = "</em>";

  bool keyWaiting() override { return !typedAhead.empty(); }
  int readKey(int timeoutMs) override;
  void writeDirect(const char* bytes, size_t n) override;
  void writeStdout(const char* bytes, size_t n) override;
  void writeStderr(const char* bytes, size_t n) override { err.append(bytes, n); }
  void flushStdout() override {}
  void emphasis(bool on) override;
};

}  // namespace qlt::test
