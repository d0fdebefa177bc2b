// Text input: which CP866 bytes are letters, the line reader with its seven
// kept lines, and the word tokenizer with the gap weights.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace qlt {

// --- Letters ---------------------------------------------------------------

// Byte layout of the alphabet: 0 is CP866 and is what the program uses; 1 and
// 2 are two further layouts kept behind the selector; any other value makes no
// byte a letter.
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

extern LineStore lineStore;
// Set only while the run log is read back: lines of up to 254 bytes, never
// broken at the page width.
extern int logScan;

void resetLineStore();

// Reads one line of `stream` into `buffer` (room for kLineSize bytes) in the
// current mode. Returns buffer, or nullptr at end of input or on an error.
char* readLine(char* buffer, FILE* stream);
// Moves the store on by one line of inputStream. Returns currentLine, or
// nullptr at end of input.
char* nextLine();
// The line after currentLine, read once and kept for nextLine; nullptr when
// there is none.
char* peekLine();

// --- Word tokenizer --------------------------------------------------------

constexpr int kMaxWordLetters = 32;

struct CurrentWord {
  char text[kMaxWordLetters + 1] = {};  // lower case, 1..32 letters
  int32_t gapWeight = 0;
};

struct Tokenizer {
  int32_t cursor = 0;  // index into lineStore.currentLine
  int32_t spaceSeen = 0;
  int32_t sentenceEnd = 1;
  int32_t quoteSeen = 0;
  int32_t countingMode = 0;
  // Position of the current word after the latest paragraph break, 0 when no
  // break lies within the context.
  int32_t breakAge = 0;
};

extern CurrentWord currentWord;
extern Tokenizer tokenizer;

void resetTokenizer();  // also clears currentWord

// Empties currentLine and puts the cursor at its start, so that the next
// nextWord() fetches a new line.
void startPass();

// Weight of one gap byte; updates spaceSeen, sentenceEnd and quoteSeen.
int charWeight(unsigned char byte);

// Delivers the next word into currentWord and its gap weight into the newest
// gap of the context window. Returns 1, or 0 at end of input or on Esc.
int nextWord();

}  // namespace qlt
