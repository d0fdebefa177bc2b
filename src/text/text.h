// Text input, the bottom layer: which CP866 bytes are letters, the line
// reader with its seven kept lines, and the word tokenizer with the gap
// weights.
//
// Offers:
//   - the letter tests and CP866 <-> Unicode (used by every layer above);
//   - RunCounters, the run's counters: the reader counts lines and words
//     into them, the layers above count findings and records;
//   - TextReader, the records of reading (LineStore, CurrentWord,
//     Tokenizer) and the operations over them: readLine, nextLine, peekLine,
//     startPass, nextWord.
// Needs from its caller (set in the TextReader before the first read):
//   - the input stream, open for binary reading, which the caller owns;
//   - the RunCounters to count into;
//   - the Ctrl-C flag, which its reading loops look at;
//   - a WordProgress, told of every word of a checking pass: it shows the
//     progress line and polls for Esc.
#pragma once

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace qlt {

// --- Letters ---------------------------------------------------------------

// Byte layout of the alphabet: 0 is CP866 and is what the program uses; 1 and
// 2 are two further layouts kept behind the selector; any other value makes no
// byte a letter. Nothing in the program changes it; tests do.
extern int codePage;

// Each test takes the address of one byte of a text and returns 1 or 0.
int isLetter(const char* byte);
int isUpper(const char* byte);
int isLower(const char* byte);
// In-place case changes; bytes that are no letter of that case stay as they are.
void toLower(char* byte);
void toUpper(char* byte);
void swapCase(char* byte);
// 1 when each of the first n (0..255) bytes is a letter.
int allLetters(const char* text, int n);
// Alphabet position 0..31 of a lower-case CP866 letter.
// REQUIRES: isLower(&byte) under code page 0.
inline int letterIndex(unsigned char byte) {
  return byte < 0xE0 ? byte - 0xA0 : byte - 0xD0;
}

// CP866 <-> Unicode, used by the console and to write CP866 text readably in
// the source. unicodeOfCp866 covers all 256 bytes, with the code page's glyphs
// for the control bytes (0x10 is U+25BA, 0x11 is U+25C4, ...).
char32_t unicodeOfCp866(unsigned char byte);
// The CP866 byte of a Unicode character, or -1 when the code page has none.
int cp866OfUnicode(char32_t code);

// A CP866 string written in UTF-8 in the source: cp866<"рама"> is a pointer to
// static bytes "\xE0\xA0\xAC\xA0". Only ASCII and Cyrillic are allowed.
template <size_t N>
struct Cp866Literal {
  char bytes[N] = {};
  consteval Cp866Literal(const char (&utf8)[N]) {
    size_t out = 0;
    for (size_t i = 0; i + 1 < N;) {
      unsigned char c = static_cast<unsigned char>(utf8[i]);
      if (c < 0x80) {
        bytes[out++] = static_cast<char>(c);
        ++i;
        continue;
      }
      if ((c & 0xE0) != 0xC0 || i + 1 >= N - 1) throw "only ASCII and Cyrillic";
      char32_t u = ((c & 0x1Fu) << 6) | (static_cast<unsigned char>(utf8[i + 1]) & 0x3Fu);
      int b = u >= 0x410 && u <= 0x42F   ? 0x80 + static_cast<int>(u - 0x410)
              : u >= 0x430 && u <= 0x43F ? 0xA0 + static_cast<int>(u - 0x430)
              : u >= 0x440 && u <= 0x44F ? 0xE0 + static_cast<int>(u - 0x440)
              : u == 0x401               ? 0xF0
              : u == 0x451               ? 0xF1
                                         : -1;
      if (b < 0) throw "only ASCII and Cyrillic";
      bytes[out++] = static_cast<char>(b);
      i += 2;
    }
  }
};
template <Cp866Literal L>
inline constexpr const char* cp866 = L.bytes;

// --- The run's counters ----------------------------------------------------

// Signed 32-bit, wrapping as unsigned values do; written to the run log as
// unsigned decimals. lineNumber and wordNumber are counted by the reader,
// findings and written by the finding report, startLine is set once by the
// run driver.
struct RunCounters {
  int32_t lineNumber = 0;
  int32_t wordNumber = 0;
  int32_t findings = 0;
  int32_t written = 0;
  int32_t startLine = 0;
};

// Adds one as an unsigned 32-bit value, so that a counter wraps instead of
// overflowing.
inline int32_t plusOne(int32_t value) {
  return static_cast<int32_t>(static_cast<uint32_t>(value) + 1u);
}

// The Ctrl-C flag. Its handler (the run driver's) only sets it; the reading
// loops and the key wait look at it and return "interrupted".
using InterruptFlag = volatile std::sig_atomic_t;

// --- Line reader -----------------------------------------------------------

// A line holds at most 254 bytes and its terminating zero.
constexpr int kLineSize = 255;
constexpr int kHistoryLines = 7;

struct LineStore {
  char currentLine[kLineSize] = {};
  char history[kHistoryLines][kLineSize] = {};  // 0 oldest, 6 just before currentLine
  char lookAhead[kLineSize] = {};
  int32_t lookAheadState = 0;  // 0 nothing read ahead, 1 lookAhead holds it, 2 end met
};

// What the reader takes from the settings.
struct ReaderOptions {
  int32_t wordMode = 0;
  // Word-processor line length; the reader keeps the reads within 2..255
  // whatever it holds.
  int32_t pageWidth = 70;
  int32_t keepProperNames = 0;
};

// --- Word tokenizer --------------------------------------------------------

constexpr int kMaxWordLetters = 32;

struct CurrentWord {
  char text[kMaxWordLetters + 1] = {};  // lower case, 1..32 letters
  int32_t gapWeight = 0;
};

struct Tokenizer {
  int32_t cursor = 0;  // index into currentLine, just after the last letter taken
  int32_t spaceSeen = 0;
  int32_t sentenceEnd = 1;
  int32_t quoteSeen = 0;
  int32_t countingMode = 0;
  // Position of the current word after the latest paragraph break, 0 when no
  // break lies within the context. Set here, advanced by the context window.
  int32_t breakAge = 0;
};

// Told of every word of a checking pass, after it was counted. Shows the
// progress line; returns true when the user pressed Esc.
class WordProgress {
 public:
  virtual ~WordProgress() = default;
  virtual bool wordRead(const RunCounters& counters) = 0;
};

// The reading state of one run and what it reads.
struct TextReader {
  LineStore lineStore;
  CurrentWord currentWord;
  Tokenizer tokenizer;
  // Set only while the run log is read back: lines of up to 254 bytes, never
  // broken at the page width.
  int logScan = 0;

  ReaderOptions options;
  FILE* input = nullptr;                     // not owned
  RunCounters* counters = nullptr;           // REQUIRED before nextLine
  const InterruptFlag* interrupt = nullptr;  // null: never interrupted
  WordProgress* progress = nullptr;          // null: no progress, no Esc

  bool interrupted() const { return interrupt != nullptr && *interrupt != 0; }
};

// Reads one line of `stream` into `buffer` (room for kLineSize bytes) in the
// reader's mode. Returns buffer, or nullptr at end of input or on an error.
char* readLine(const TextReader& reader, char* buffer, FILE* stream);
// Moves the store on by one line of the input. Returns currentLine, or
// nullptr at end of input.
char* nextLine(TextReader& reader);
// The line after currentLine, read once and kept for nextLine; nullptr when
// there is none.
char* peekLine(TextReader& reader);

// Reads up to `count` lines of the input into currentLine with readLine,
// stopping at the input's end or a read error; the lines enter neither the
// history nor lineNumber. Returns the reads made. Resuming and the wordcount
// pass skip the lines already checked with it.
int32_t skipLines(TextReader& reader, int32_t count);

// Empties currentLine and puts the cursor at its start, so that the next
// nextWord() fetches a new line.
void startPass(TextReader& reader);

// Weight of one gap byte; updates spaceSeen, sentenceEnd and quoteSeen.
int charWeight(Tokenizer& tokenizer, unsigned char byte);

enum class ReadStatus {
  Word,         // currentWord holds the next word
  End,          // the input has no further word
  Esc,          // the user pressed Esc; the word was read and counted
  Interrupted,  // Ctrl-C
};

// Delivers the next word into currentWord with the weight of the gap before
// it, and counts it.
ReadStatus nextWord(TextReader& reader);

}  // namespace qlt
