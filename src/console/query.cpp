#include <cstring>

#include "console.h"

namespace qlt {

namespace {

constexpr int kEsc = 27;
constexpr int kEnter = 13;
constexpr int kCyrillicDe = 0x84;       // Д
constexpr int kCyrillicDeLower = 0xA4;  // д

// A wait for a key is cut into slices so that Ctrl-C (which only sets a flag)
// is acted on even if it arrived just before the wait began.
constexpr int kWaitSliceMs = 200;

}  // namespace

Answer classifyKey(int key) {
  if (key >= 'a' && key <= 'z') key -= 'a' - 'A';
  switch (key) {
    case 'Y':
    case kCyrillicDe:
    case kCyrillicDeLower:
    case kEnter:
      return Answer::Yes;
    case 'N':
    case ' ':
      return Answer::No;
    case kEsc:
      return Answer::Quit;
    case 'A':
      return Answer::All;
    default:
      return Answer::Other;
  }
}

void flushKeyboard(Console& console) {
  while (console.keyWaiting()) console.readKey(0);
}

bool escPressed(Console& console) {
  return console.keyWaiting() && console.readKey(0) == kEsc;
}

Answer readAnswer(Console& console, const InterruptFlag* interrupt) {
  console.flushStdout();
  for (;;) {
    if (interrupt != nullptr && *interrupt != 0) return Answer::Interrupted;
    int key = console.readKey(kWaitSliceMs);
    if (key == kKeyTimeout) continue;
    if (key == kKeyNone) return Answer::NoKeyboard;
    return classifyKey(key);
  }
}

Answer askYesNoAll(Console& console, const char* prompt, const InterruptFlag* interrupt) {
  // Before anything of the question is shown: a key typed once it is on the
  // screen answers it, and must not be dropped as one typed ahead.
  flushKeyboard(console);
  // The prompt is written as it stands: it holds no conversion, and a '%' in
  // it must not be taken for one.
  if (prompt != nullptr) console.writeDirect(prompt, std::strlen(prompt));
  stdoutWrite(console, "? (y/n/all) ");
  return readAnswer(console, interrupt);
}

}  // namespace qlt
