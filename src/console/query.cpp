#include <cstring>
#include <optional>

#include "console.h"

namespace qlt {

namespace {

constexpr int kEsc = 27;
constexpr int kEnter = 13;
constexpr int kCyrillicDe = 0x84;       // Д
constexpr int kCyrillicDeLower = 0xA4;  // д
// The letters on the keys of y, n, a and i of a Russian layout.
constexpr int kCyrillicEn = 0x8D;  // Н
constexpr int kCyrillicEnLower = 0xAD;
constexpr int kCyrillicTe = 0x92;  // Т
constexpr int kCyrillicTeLower = 0xE2;
constexpr int kCyrillicEf = 0x94;  // Ф
constexpr int kCyrillicEfLower = 0xE4;
constexpr int kCyrillicSha = 0x98;  // Ш
constexpr int kCyrillicShaLower = 0xE8;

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

Answer classifyEditorKey(int key) {
  switch (key) {
    case kCyrillicEn:
    case kCyrillicEnLower:
      return Answer::Yes;
    case kCyrillicTe:
    case kCyrillicTeLower:
      return Answer::No;
    case kCyrillicEf:
    case kCyrillicEfLower:
      return Answer::All;
    case 'i':
    case 'I':
    case kCyrillicSha:
    case kCyrillicShaLower:
      return Answer::NeverFlag;
    default:
      return classifyKey(key);
  }
}

void flushKeyboard(Console& console) {
  while (console.keyWaiting()) console.readKey(0);
}

bool escPressed(Console& console) {
  return console.keyWaiting() && console.readKey(0) == kEsc;
}

namespace {

// Waits for keys until `classify` gives an answer other than `skip`.
Answer readKeys(Console& console, const InterruptFlag* interrupt, Answer (*classify)(int),
                std::optional<Answer> skip) {
  console.flushStdout();
  for (;;) {
    if (interrupt != nullptr && *interrupt != 0) return Answer::Interrupted;
    int key = console.readKey(kWaitSliceMs);
    if (key == kKeyTimeout) continue;
    if (key == kKeyNone) return Answer::NoKeyboard;
    const Answer answer = classify(key);
    if (answer != skip) return answer;
  }
}

}  // namespace

Answer readAnswer(Console& console, const InterruptFlag* interrupt) {
  return readKeys(console, interrupt, classifyKey, std::nullopt);
}

Answer askEditorQuestion(Console& console, const char* question, const InterruptFlag* interrupt) {
  // As askYesNoAll: keys typed ahead are dropped before the question shows.
  flushKeyboard(console);
  console.writeDirect(question, std::strlen(question));
  return readKeys(console, interrupt, classifyEditorKey, Answer::Other);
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
