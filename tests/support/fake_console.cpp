/*
 * Plays a scripted keyboard and records output. Direct and stdout writes are kept apart in direct
 * and out but share screen in order of arrival, and text appearing there can queue a key that
 * readKey returns before typedLater.
 */
#include "support/fake_console.h"

namespace qlt::test {

int FakeConsole::readKey(int timeoutMs) {
  if (!typedAhead.empty()) {
    int key = typedAhead.front();
    typedAhead.pop_front();
    return key;
  }
  if (!typedLater.empty()) {
    int key = typedLater.front();
    typedLater.pop_front();
    return key;
  }
  // Out of script: with a time limit the wait just ends, without one there
  // is nobody at the keyboard.
  return timeoutMs >= 0 ? kKeyTimeout : kKeyNone;
}

// Searches the whole screen, so the awaited text may span several writes. Clearing it makes the
// key fire once.
void FakeConsole::typeOnSight() {
  if (typedOnSight.empty() || screen.find(typedOnSight) == std::string::npos) return;
  typedAhead.push_back(keyOnSight);
  typedOnSight.clear();
}

void FakeConsole::writeDirect(const char* bytes, size_t n) {
  direct.append(bytes, n);
  screen.append(bytes, n);
  typeOnSight();
}

void FakeConsole::emphasis(bool on) {
  if (!showEmphasis) return;
  const std::string mark = on ? kEmphasisOn : kEmphasisOff;
  direct += mark;
  screen += mark;
}

void FakeConsole::writeStdout(const char* bytes, size_t n) {
  if (stdoutClosed) {
    wroteAfterClose = true;
    return;
  }
  if (failStdoutWith != 0) {
    // Only the first error is kept, for closeStdout to return; the failed bytes reach neither out
    // nor screen.
    if (stdoutError_ == 0) stdoutError_ = failStdoutWith;
    return;
  }
  out.append(bytes, n);
  screen.append(bytes, n);
  typeOnSight();
}

int FakeConsole::closeStdout() {
  stdoutClosed = true;
  return stdoutError_;
}

}  // namespace qlt::test
