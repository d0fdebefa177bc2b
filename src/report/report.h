// Reporting: the console (keyboard and screen), single-key questions, and
// showing, confirming and recording a finding.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qlt {

// --- Console ---------------------------------------------------------------

// Key codes delivered by Console::readKey. 0..255 is a CP866 byte (Cyrillic
// typed on a UTF-8 terminal arrives decoded); the rest are not bytes.
constexpr int kKeySpecial = 0x100;  // cursor or function key, other character
constexpr int kKeyNone = -1;        // no keyboard, or it failed: no key will come
constexpr int kKeyTimeout = -2;     // the wait ended without a key (time or signal)

// The keyboard and the screen. Standard output and the direct console writes
// reach the same screen in the order written.
class Console {
 public:
  virtual ~Console() = default;
  // 1 when a key can be read without waiting. Never waits; consumes nothing.
  virtual bool keyWaiting() = 0;
  // Reads one key without echo, waiting up to timeoutMs (-1: no limit).
  // Returns a key code, kKeyTimeout, or kKeyNone when there is no keyboard.
  virtual int readKey(int timeoutMs) = 0;
  // Bytes straight to the console (CP866; CR and LF move the cursor).
  virtual void writeDirect(const char* bytes, size_t n) = 0;
  // Bytes to standard output (CP866).
  virtual void writeStdout(const char* bytes, size_t n) = 0;
  // Pushes out what standard output holds buffered.
  virtual void flushStdout() = 0;
};

// The console in use: the Linux terminal unless a test set another.
Console& console();
// Sets the console in use; nullptr returns to the terminal. The caller keeps
// ownership.
void setConsole(Console* replacement);

// Formatted writes through console(). Output of any length is written whole.
void stdoutPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
void directPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
void stdoutWrite(const char* text);  // zero-terminated
void directByte(char byte);

// --- Console query -----------------------------------------------------------

enum Answer : int { No = 0, Yes = 1, Quit = 2, All = 3, Other = -1 };

// Writes the prompt (when not null) straight to the console, then
// "? (y/n/all) " to standard output, and reads the answer.
Answer askYesNoAll(const char* prompt);
// Discards typed-ahead keys, waits for one key and classifies it. Ends the
// process with status 1 when there is no keyboard.
Answer readAnswer();
// Consumes a waiting key; 1 when it was Esc. Never waits.
int escPressed();
// Drops every waiting key. Never waits.
void flushKeyboard();
// The answer a key code stands for.
Answer classifyKey(int key);

// --- Finding report ---------------------------------------------------------

// Shows, asks about and records one pair above the threshold. Returns 1 when
// the run must end (Esc or another key at the question), else 0.
int reportFinding(int32_t slotIndex, int32_t badness, uint32_t sim, int32_t dist);

}  // namespace qlt
