// A console for tests: keys are scripted, everything written is captured.
#pragma once

#include <deque>
#include <string>

#include "console.h"

namespace qlt::test {

class FakeConsole : public Console {
 public:
  // Keys already typed: keyWaiting() sees them, flushKeyboard() drops them.
  std::deque<int> typedAhead;
  // Keys that arrive only while the program waits for one.
  std::deque<int> typedLater;
  // A key typed the moment the screen first shows `typedOnSight`: waiting
  // from then on, as a quick user's key is while the program still works.
  std::string typedOnSight;
  int keyOnSight = 0;

  std::string out;     // standard output
  std::string direct;  // written straight to the console
  std::string screen;  // both, in the order written
  std::string err;     // standard error

  // When set, emphasis() writes kEmphasisOn and kEmphasisOff into `direct`
  // and `screen`, where the words are set apart.
  bool showEmphasis = false;
  static constexpr const char* kEmphasisOn = "<em>";
  static constexpr const char* kEmphasisOff = "</em>";

  // When set, every write to standard output from now on is lost with this
  // errno, as on a full disk.
  int failStdoutWith = 0;
  // closeStdout() was called; a write after it is dropped and noted.
  bool stdoutClosed = false;
  bool wroteAfterClose = false;

  bool keyWaiting() override { return !typedAhead.empty(); }
  int readKey(int timeoutMs) override;
  void writeDirect(const char* bytes, size_t n) override;
  void writeStdout(const char* bytes, size_t n) override;
  void writeStderr(const char* bytes, size_t n) override { err.append(bytes, n); }
  void flushStdout() override {}
  int stdoutError() const override { return stdoutError_; }
  int closeStdout() override;
  void emphasis(bool on) override;

 private:
  void typeOnSight();
  int stdoutError_ = 0;
};

}  // namespace qlt::test
