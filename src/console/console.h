// The console: the keyboard and the screen, the Linux terminal behind them,
// and the single-key questions asked on them.
//
// Offers: Console, with the process's terminal as terminalConsole(); the
// formatted writes through a console; the questions (askYesNoAll,
// readAnswer, escPressed, flushKeyboard) and classifyKey.
// Needs from its caller: the encoding of what is written (CP866 unless
// told: setOutputEncoding), and the Ctrl-C flag that a wait for a key looks
// at.
#pragma once

#include <cstddef>

#include "text.h"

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
  // Bytes straight to the console, in the text encoding (CR and LF move the
  // cursor).
  virtual void writeDirect(const char* bytes, size_t n) = 0;
  // Bytes to standard output, in the text encoding.
  virtual void writeStdout(const char* bytes, size_t n) = 0;
  // Bytes to standard error as they are (a file name as typed, a reason),
  // after what standard output holds buffered, so that a message follows the
  // lines before it.
  virtual void writeStderr(const char* bytes, size_t n) = 0;
  // Pushes out what standard output holds buffered.
  virtual void flushStdout() = 0;
  // A progress line for standard output that stands in for the one before
  // it. Redirected output keeps every byte, as writeStdout writes it; a
  // console whose standard output is a screen may show only the latest of
  // the lines that come close together, but shows the latest before
  // anything else is written or read and when the program ends.
  virtual void writeProgress(const char* bytes, size_t n) { writeStdout(bytes, n); }
  // The errno of the first write to standard output that failed, or 0 while
  // none has. Bytes still held in a buffer count once they are pushed out.
  virtual int stdoutError() const = 0;
  // For a run whose standard output is its result: pushes it out and closes
  // it, so that nothing written there can be lost unseen at exit. Returns
  // the errno of the first write that failed, or else of the close, or 0.
  // Nothing is written to standard output after it.
  virtual int closeStdout() = 0;
  // The encoding of everything written to standard output, standard error
  // and the screen from now on, which the caller chooses: what it writes
  // through the console is in it, and a terminal shows it as such.
  void setOutputEncoding(Encoding encoding) { output_ = encoding; }
  Encoding outputEncoding() const { return output_; }
  // Sets the direct writes that follow apart (on) or back to plain (off),
  // where the screen can show it.
  virtual void emphasis(bool) {}

 private:
  Encoding output_ = Encoding::Cp866;
};

// The process's terminal: the keyboard and screen of /dev/tty, and standard
// output. Created on first use.
Console& terminalConsole();

// Formatted writes through a console. Output of any length is written whole.
void stdoutPrintf(Console& console, const char* format, ...) __attribute__((format(printf, 2, 3)));
void directPrintf(Console& console, const char* format, ...) __attribute__((format(printf, 2, 3)));
void stderrPrintf(Console& console, const char* format, ...) __attribute__((format(printf, 2, 3)));
void stdoutWrite(Console& console, const char* text);  // zero-terminated
void directByte(Console& console, char byte);

// --- Console query -----------------------------------------------------------

// The numbers are those a key's answer has always had (a test program
// prints them).
enum class Answer : int {
  No = 0,
  Yes = 1,
  Quit = 2,
  All = 3,
  NeverFlag = 4,  // the editor's mode: never flag this word again
  Other = -1,
  // No key answered: there is no keyboard, or Ctrl-C came first.
  NoKeyboard = -2,
  Interrupted = -3,
};

// Drops the keys typed ahead, writes the prompt (when not null) straight to
// the console, then "? (y/n/all) " to standard output, and reads the answer.
Answer askYesNoAll(Console& console, const char* prompt, const InterruptFlag* interrupt);
// Pushes out standard output, waits for one key and classifies it;
// NoKeyboard when the console has none, Interrupted when the flag is set
// while waiting. A question drops the keys typed ahead (flushKeyboard)
// before it is written, never after: a key typed as soon as the question
// shows is its answer.
Answer readAnswer(Console& console, const InterruptFlag* interrupt);
// Consumes a waiting key; true when it was Esc. Never waits.
bool escPressed(Console& console);
// Drops every waiting key. Never waits.
void flushKeyboard(Console& console);
// The answer a key code stands for.
Answer classifyKey(int key);

// The question of the editor's mode: drops the keys typed ahead, writes
// `question` (the keys named in it) straight to the console and reads keys
// until one answers. Besides the
// keys of askYesNoAll, н, т and ф (where y, n and a lie on a Russian
// layout) answer as those do, and i or ш is NeverFlag; any other key is no
// answer and the question waits on. Esc still stops.
Answer askEditorQuestion(Console& console, const char* question, const InterruptFlag* interrupt);
// The answer a key code stands for in the editor's mode; Other for a key
// that is no answer.
Answer classifyEditorKey(int key);

}  // namespace qlt
