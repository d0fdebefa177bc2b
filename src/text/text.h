// Text input, the bottom layer: which CP866 bytes are letters, the
// encodings a text is read in, the line reader with its seven kept lines,
// and the word tokenizer with the gap weights.
//
// Offers:
//   - the letter tests and CP866 <-> Unicode (used by every layer above);
//   - the encodings of the input, each one entry of one list
//     (textEncodings): an entry decodes a character, maps the text to the
//     CP866 bytes that the rules score, shows a stretch of a kept line in
//     what the program writes, advances a position over the text's bytes,
//     and names itself, with the line rules it is read by (CP866's, or the
//     Unicode rules of every other). UTF-8 (utf8.cpp), CP866 (cp866.cpp),
//     Windows-1251 and KOI8-R (SingleByteEncoding entries in
//     windows1251.cpp and koi8r.cpp) are the list: a code page of one byte a
//     character is one such entry with its table, in a file of its own, and
//     one line in the list (encodings.cpp). encodingFor gives the entry that
//     reads a kind of text that TextSniffer names (classifyInput over a
//     file or a source). The layers above ask the entry and never compare
//     encodings;
//   - Encoding and Phrase: the two encodings that the program writes in (the
//     run log, standard output, the screen), which the caller chooses apart
//     from the text's;
//   - what a file holds (TextSniffer, classifyText): UTF-8, damaged UTF-8,
//     UTF-16, Windows-1251, KOI8-R or CP866, or no text at all, with the
//     decoders of Windows-1251 and KOI8-R;
//   - RunCounters, the run's counters: the reader counts lines and words
//     into them, the layers above count findings and records;
//   - TextReader, the records of reading (LineStore, CurrentWord,
//     Tokenizer) and the operations over them: readLine, nextLine, peekLine,
//     startPass, nextWord; the tokenizer alone keeps the paragraph state
//     (breakAge) that the paragraph rule reads;
//   - the input as a file or any InputCursor::Source, such as a text held in
//     memory (MemorySource), and classifyInput over either.
// Needs from its caller (set in the TextReader before the first read):
//   - the input stream, open for binary reading, or a source, which the
//     caller owns, and the entry of the encoding it is read in;
//   - the RunCounters to count into;
//   - the Ctrl-C flag, which its reading loops look at;
//   - a WordProgress, told of every word of a checking pass: it shows the
//     progress line and polls for Esc.
#pragma once

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>

namespace qlt {

// What the program writes in: the run log, standard output and error, and
// the screen. Each is chosen apart from the others and from the text's
// encoding (TextEncoding): the run log is CP866 for a CP866 text and UTF-8
// for any other; the output is chosen by the run flow.
enum class Encoding { Cp866, Utf8 };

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
  char utf8Bytes[N] = {};  // the literal as written
  // The CP866 byte of a Russian letter, else -1.
  static constexpr int cyrillicByte(char32_t u) {
    return u >= 0x410 && u <= 0x42F   ? 0x80 + static_cast<int>(u - 0x410)
           : u >= 0x430 && u <= 0x43F ? 0xA0 + static_cast<int>(u - 0x430)
           : u >= 0x440 && u <= 0x44F ? 0xE0 + static_cast<int>(u - 0x440)
           : u == 0x401               ? 0xF0
           : u == 0x451               ? 0xF1
                                      : -1;
  }
  consteval Cp866Literal(const char (&utf8)[N]) {
    for (size_t i = 0; i < N; ++i) utf8Bytes[i] = utf8[i];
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
      int b = cyrillicByte(u);
      if (b < 0) throw "only ASCII and Cyrillic";
      bytes[out++] = static_cast<char>(b);
      i += 2;
    }
  }
};
template <Cp866Literal L>
inline constexpr const char* cp866 = L.bytes;

// A fixed text of the program in both encodings it writes in; in(encoding)
// is chosen by where the text goes (the log's encoding, the output's), never
// by the text's.
struct Phrase {
  const char* cp866Text;
  const char* utf8Text;
  const char* in(Encoding encoding) const {
    return encoding == Encoding::Utf8 ? utf8Text : cp866Text;
  }
};
// phrase<"Слово">.in(encoding): the text as it is written in that encoding.
template <Cp866Literal L>
inline constexpr Phrase phrase{L.bytes, L.utf8Bytes};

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

// --- Encodings -------------------------------------------------------------

// What a character of a text read by the Unicode rules becomes for the
// rules: its CP866 byte, kDroppedCharacter for the marks that vanish from the
// mapped line (combining accents, the soft hyphen, zero-width characters), or
// kOtherCharacter.
constexpr int kDroppedCharacter = -1;
constexpr char kOtherCharacter = '\x1A';  // a separator that weighs as a Latin letter does
constexpr char kNoBreakSpace = '\xFF';
int mappedByteOf(char32_t code);

// The UTF-8 character at the front of bytes[0..n): its code point and
// length, or length 0 when the bytes begin no valid character (an invalid
// byte, an overlong or surrogate form, or a character cut off by n).
struct Utf8Char {
  char32_t code = 0;
  int length = 0;
};
Utf8Char decodeUtf8(const unsigned char* bytes, size_t n);
// How far bytes are well-formed UTF-8: `valid` bytes from the start are
// whole characters, and whether any of them is beyond ASCII. scanUtf8 is
// the one used, eight bytes at a time; scanUtf8ByCharacter, one character
// at a time through decodeUtf8, gives the same answer more plainly.
struct Utf8Scan {
  size_t valid = 0;
  bool beyondAscii = false;
};
Utf8Scan scanUtf8(const unsigned char* bytes, size_t n);
Utf8Scan scanUtf8ByCharacter(const unsigned char* bytes, size_t n);
// The UTF-8 byte order mark: a text that begins with it is UTF-8, and it is
// neither mapped, shown nor logged.
inline constexpr unsigned char kByteOrderMark[] = {0xEF, 0xBB, 0xBF};
// Appends the UTF-8 form of a code point.
void appendUtf8(char* out, size_t* length, char32_t code);
void appendUtf8(std::string& out, char32_t code);

// CP866 bytes, such as the mapped text the rules work on, written in
// `target`: as they are, or in UTF-8 each byte beyond ASCII as its character.
void appendMappedText(std::string& out, const char* bytes, size_t n, Encoding target);

// Screen columns of a character, as utf8proc's Unicode tables give them: 0
// for combining marks and zero-width characters, 2 for wide ones (East Asian
// wide and fullwidth characters, emoji), 1 for every other, a control
// character too.
int screenWidth(char32_t code);

// The characters of the two other code pages Russian texts come in: ASCII
// as itself, and kNoCharacter for a byte that stands for none (0x98 in
// Windows-1251), which a reading takes as a bad byte.
constexpr char32_t kNoCharacter = 0xFFFFFFFF;
char32_t unicodeOfWindows1251(unsigned char byte);
char32_t unicodeOfKoi8r(unsigned char byte);

// --- What a file holds ------------------------------------------------------

enum class TextKind {
  Utf8,         // begins with the byte order mark, or is valid UTF-8 beyond ASCII
  DamagedUtf8,  // UTF-8 but for a few bad bytes: badBytes, firstBadOffset
  Utf16Le,      // begins with a UTF-16 byte order mark
  Utf16Be,
  Windows1251,  // the detector's answer, and the text reads as Russian in it
  Koi8r,
  Cp866,    // every other text: ASCII only, weak evidence, another answer
  NotText,  // an archive, a document, a program, binary data: looksLike
};

struct TextVerdict {
  TextKind kind = TextKind::Cp866;
  // Bytes that begin no valid UTF-8 character, each taken alone, and the file
  // offset of the first; for DamagedUtf8 only.
  int64_t badBytes = 0;
  int64_t firstBadOffset = -1;
  // For Cp866: what the detector said when it named another encoding, as
  // iconv spells it ("MACCYRILLIC", or "KOI8-R" when the text does not read
  // as Russian in it); empty when it named CP866, ASCII or nothing.
  std::string detectorSaid;
  // For NotText: what the file looks like, worded to follow "qlt: NAME: "
  // ("a Word document (zip)"). A static string.
  const char* looksLike = nullptr;
};

// Tells from a file's bytes what it holds, without holding the file. Take
// the bytes in order from byte 0 of the file, in pieces of any size, then
// finish. What it looks at:
//   - the first 64 KB of the file for the signatures of binary formats
//     (zip, PDF, RTF, a compound file, gzip, ELF, ...), whatever textStart;
//   - the first 64 KB of the text for its control bytes: more than 1% that
//     are neither tab, LF, FF, CR nor 0x1A (nor 0x1F in a word-processor
//     text, which that mode drops) make it binary;
//   - the whole text for UTF-8 validity, as a text is UTF-8 only when all
//     of it is (and a damaged one is told by its count of bad bytes);
//   - up to 64 KB of the text's lines that hold a byte beyond ASCII, for
//     the charset detector (enca), which only a text that is not UTF-8
//     needs.
// The text starts at textStart: 128 behind a word-processor header.
class TextSniffer {
 public:
  explicit TextSniffer(int64_t textStart = 0, bool wordProcessorText = false);
  void take(const unsigned char* bytes, size_t n);
  // True once the bytes taken decide the verdict whatever follows, so that
  // a caller may stop reading: a signature, a byte order mark or binary
  // data; or a text that cannot be UTF-8 (a run of four bad bytes) once the
  // detector's sample is full.
  bool decided() const;
  // The verdict on the bytes taken. Call once.
  TextVerdict finish();

  static constexpr size_t kHeadBytes = 64 << 10;
  static constexpr size_t kSampleBytes = 64 << 10;

 private:
  void takeHead(const unsigned char* bytes, size_t n);
  void checkHead();
  void takeSample(const unsigned char* bytes, size_t n);
  void scanText(bool atEnd);

  int64_t textStart_;
  bool wordProcessorText_;
  int64_t taken_ = 0;  // bytes of the file so far
  std::optional<TextVerdict> early_;
  bool headChecked_ = false;
  std::string head_;  // the file's first bytes, up to textStart_ + kHeadBytes
  // The text's UTF-8, scanned through a window that keeps a character cut
  // off by one piece for the next.
  std::string window_;
  int64_t windowOffset_ = 0;  // of window_[0] in the file
  bool beyondAscii_ = false;
  int64_t multibyte_ = 0;  // valid characters beyond ASCII
  int64_t badBytes_ = 0;
  int64_t firstBad_ = -1;
  int64_t lastBad_ = -2;
  int64_t badRun_ = 0;
  int64_t longestBadRun_ = 0;
  bool utf8RuledOut_ = false;
  // The lines for the detector: whole lines that hold a byte beyond ASCII.
  std::string sample_;
  size_t lineStart_ = 0;  // in sample_, of the line being taken
  bool lineBeyondAscii_ = false;
  bool skippingLine_ = false;  // the sample filled inside an ASCII line
};

// The kind's name as messages and tables give it: "UTF-8", "damaged UTF-8",
// "UTF-16LE", "UTF-16BE", "Windows-1251", "KOI8-R", "CP866", "not a text".
const char* nameOf(TextKind kind);

// The verdict on a whole file in memory.
TextVerdict classifyText(const unsigned char* bytes, size_t n, int64_t textStart = 0,
                         bool wordProcessorText = false);

// --- Reading the input ---------------------------------------------------------

// Reads a file at explicit offsets through a buffer of its own, so that two
// cursors can read one file at different places. eof is what stdio's feof
// says: a read met the end of the file. A seek clears it.
struct InputCursor {
  static constexpr int kBufferSize = 1 << 14;
  // Where the bytes come from in place of the file, for tests: up to n bytes
  // at `offset`, 0 at the end, -1 on an error with errno saying which (EIO
  // when it says none). Two threads may read at once (a checking pass reads
  // ahead on a thread of its own).
  class Source {
   public:
    virtual ~Source() = default;
    virtual long readAt(int64_t offset, char* bytes, size_t n) = 0;
  };

  int fd = -1;               // not owned
  Source* source = nullptr;  // not owned; read instead of fd when set
  int64_t offset = 0;        // of the next byte
  int eof = 0;
  int error = 0;  // the errno of a read that failed, 0 while none has; the input ends there
  int64_t bufferStart = 0;
  int32_t bufferLength = 0;
  char buffer[kBufferSize];

  // The next byte, or -1 at the end of the file or after an error.
  int next() {
    const int c = peek();
    if (c >= 0) ++offset;
    return c;
  }
  // The next byte without taking it, or -1. Inline: it is asked for every
  // byte of the text.
  int peek() {
    if (held() > 0) return static_cast<unsigned char>(buffer[offset - bufferStart]);
    return refill();
  }
  // How many bytes from the offset on the buffer holds (then they begin at
  // buffer + offset - bufferStart); 0 when it holds none of them.
  int64_t held() const {
    if (offset < bufferStart) return 0;
    const int64_t n = bufferStart + bufferLength - offset;
    return n > 0 ? n : 0;
  }
  void seek(int64_t to);

 private:
  // peek when the buffer does not hold the next byte: reads at the offset.
  int refill();
};

// A text held in memory as the reader's source: a language server's
// document, or a test's. The bytes are not owned; they stay valid and
// unchanged while the text is read, by any number of threads at once.
class MemorySource final : public InputCursor::Source {
 public:
  MemorySource(const char* bytes, size_t size) : bytes_(bytes), size_(size) {}
  long readAt(int64_t offset, char* bytes, size_t n) override;

 private:
  const char* bytes_;
  size_t size_;
};

// A place in the input file.
struct TextPosition {
  int64_t offset = 0;    // bytes from byte 0 of the file
  int32_t fileLine = 1;  // 1 + the line feeds before it
  // Characters since the last line feed, as the text's encoding decodes
  // them (bytes for CP866, code points for UTF-8); a byte order mark is
  // none. And the screen columns they take: a tab goes to the next multiple
  // of 8, a wide character takes two, a combining or zero-width one none.
  int32_t column = 0;
  int32_t screenColumn = 0;
};

// --- Line reader -----------------------------------------------------------

// A line holds at most 254 bytes and its terminating zero.
constexpr int kLineSize = 255;
constexpr int kHistoryLines = 7;
// Bytes of the file a line is read from: 254 characters of up to four bytes,
// and marks that belong to them.
constexpr int kRawLineSize = 2048;

// Where a kept line stands in the file and what its characters were there.
struct LinePlace {
  TextPosition start;  // of raw[0]
  // The line goes on the file line of the line before it: the second and
  // later pieces of a file line longer than 254 characters, in a text read
  // by the Unicode rules.
  bool piece = false;
  // The line reaches the end of its file line (a later piece does not follow).
  bool complete = true;
  // Its characters stand in raw one after the other, each shown as its own
  // valid bytes: no marks, no broken sequence, nothing taken out between
  // them. Then what is shown is a stretch of raw as it is.
  bool plain = true;
  int32_t rawLength = 0;
  char raw[kRawLineSize];
  // For each character of the line: where its own bytes start in raw, and the
  // span it shows as (with the marks that belong to it).
  uint16_t at[kLineSize];
  uint16_t from[kLineSize];
  uint16_t to[kLineSize];
};

// --- Encodings of the input ---------------------------------------------------

// A character at the front of a text's bytes: its code point and the bytes
// it takes; length 0 when they begin no character of the encoding (a reading
// takes such a byte alone, as a separator shown as U+FFFD).
struct Character {
  char32_t code = 0;
  int length = 0;
};

class LineBuilder;  // a line being read: internal to this library

// How a text's bytes hold its characters and by which rules it is read: one
// entry of the list of encodings. A text is read by one of two sets of line
// rules:
//   - the CP866 rules: a line holds up to 254 bytes, every byte is a
//     character and is scored as it is (so ё, 0xF1, is a separator), and a
//     line is shown as its bytes;
//   - the Unicode rules, for every other encoding: each character is mapped
//     to the CP866 byte the rules score (mappedByteOf: ё a letter, dashes and
//     quotes as their ASCII kin), the marks that vanish from the mapped line
//     belong to the character before them (at the start of a line, to the
//     one after), a file line of more than 254 characters is read in pieces
//     broken after a blank, and a line is shown as its own characters.
// Every entry keeps ASCII as it is: a byte below 0x80 is that character, so
// that line ends, tabs and blanks are found in the bytes themselves; UTF-16
// does not, and is no entry. An entry is a static object that lives as long
// as the program.
class TextEncoding {
 public:
  struct Traits {
    const char* name;   // as messages name it: "UTF-8"
    const char* names;  // what --encoding takes, blank-separated: "utf-8 utf8"
    bool unicodeRules;
    // Bytes that open a text and are no part of it, neither read nor shown
    // nor counted as a column (UTF-8's byte order mark); empty when none.
    const char* byteOrderMark;
    // The kinds of text (TextSniffer's verdicts) that it reads, as kindBits
    // gives them.
    uint32_t kinds;
  };
  explicit TextEncoding(const Traits& traits) : traits_(traits) {}
  virtual ~TextEncoding() = default;
  TextEncoding(const TextEncoding&) = delete;
  TextEncoding& operator=(const TextEncoding&) = delete;

  const char* name() const { return traits_.name; }
  // The first of the names --encoding takes ("utf-8").
  std::string firstName() const;
  // Whether --encoding=value names it, ASCII letters compared without case.
  bool isNamed(const char* value) const;
  bool unicodeRules() const { return traits_.unicodeRules; }
  const char* byteOrderMark() const { return traits_.byteOrderMark; }
  bool reads(TextKind kind) const { return (traits_.kinds & kindBits({kind})) != 0; }
  // The run log of a run on such a text: CP866 under the CP866 rules, which
  // show a line as its CP866 bytes, and UTF-8 under the Unicode rules. A run
  // resumes only from a run logged in its own.
  Encoding logEncoding() const { return traits_.unicodeRules ? Encoding::Utf8 : Encoding::Cp866; }

  static constexpr uint32_t kindBits(std::initializer_list<TextKind> kinds) {
    uint32_t bits = 0;
    for (TextKind kind : kinds) bits |= 1u << static_cast<unsigned>(kind);
    return bits;
  }

  // The character at the front of bytes[0..n), n >= 1.
  virtual Character decode(const unsigned char* bytes, size_t n) const = 0;
  // The position after `bytes`, which stand at `from` in a text of this
  // encoding: a line feed starts a line, a tab goes to the next multiple of
  // 8, every other character is a column and takes its screen columns (a
  // byte that begins no character, one).
  virtual TextPosition advance(TextPosition from, const char* bytes, size_t n) const = 0;
  // The characters [from, to) of a kept line, written in `target`: under the
  // Unicode rules a line's own characters with the marks that belong to
  // them, a byte that begins no character as U+FFFD (in CP866, a character
  // that the code page lacks as its mapped byte, a mark not at all, and
  // anything else as '?'); under the CP866 rules its bytes as read, without
  // what word-processor mode drops.
  virtual void appendShown(std::string& out, const char* line, const LinePlace& place, int32_t from,
                           int32_t to, Encoding target) const;
  // Reads up to limit - 1 characters, stopping after a line feed, into
  // `line` and their bytes into raw, by the encoding's line rules; *rawLength
  // gets the bytes read. False at the end of the input or after an error.
  // The reader calls it once a line.
  virtual bool readCharacters(InputCursor& in, LineBuilder& line, char* raw, int limit,
                              int* rawLength) const = 0;

 private:
  Traits traits_;
};

// A code page of one byte a character, read by the Unicode rules, as
// Windows-1251 and KOI8-R texts are: an encoding of this kind is one such
// object with its table, in a file of its own, and one line in the list.
class SingleByteEncoding final : public TextEncoding {
 public:
  // unicodeOf gives the character of each byte, or kNoCharacter for a byte
  // that stands for none (read as a byte that begins no character).
  SingleByteEncoding(const char* name, const char* names, uint32_t kinds,
                     char32_t (*unicodeOf)(unsigned char));

  Character decode(const unsigned char* bytes, size_t n) const override;
  TextPosition advance(TextPosition from, const char* bytes, size_t n) const override;
  bool readCharacters(InputCursor& in, LineBuilder& line, char* raw, int limit,
                      int* rawLength) const override;

 private:
  char32_t unicode_[256];
  // What each byte is for the rules: its mapped byte, or kDroppedCharacter
  // for a mark; and the screen columns it takes.
  int16_t mapped_[256];
  uint8_t width_[256];
};

// The two encodings the program names itself: UTF-8, and CP866, the reading
// of a text that shows no other.
const TextEncoding& utf8Encoding();
const TextEncoding& cp866Encoding();

// Every encoding a text can be read in: the program's list (encodings.cpp),
// then those added by addTextEncoding, in that order.
std::span<const TextEncoding* const> textEncodings();
// Adds an encoding after the program's list, for a program of its own (a
// test's), before any text is read; one listed already stays listed once.
// False when the list is full. removeTextEncoding takes an added one off
// again; the program's own stay.
bool addTextEncoding(const TextEncoding& encoding);
void removeTextEncoding(const TextEncoding& encoding);
// The first entry that --encoding=name names, or null.
const TextEncoding* encodingNamed(const char* name);
// The first entry that reads a text of `kind`, or null when none does.
const TextEncoding* encodingFor(TextKind kind);

// The columns character i of a kept line takes in a marker line: one, and
// one for each soft hyphen among its marks (the other marks take none).
int32_t markerColumns(const LinePlace& place, int32_t i, const TextEncoding& encoding);
// Where character i of a kept line stands in the file.
TextPosition positionOf(const LinePlace& place, int32_t i, const TextEncoding& encoding);

// What was read ahead of currentLine: nothing yet, the next line (in
// lookAhead), or the end of the input.
enum class LookAhead { Nothing, Held, End };

struct LineStore {
  char currentLine[kLineSize] = {};
  char history[kHistoryLines][kLineSize] = {};  // 0 oldest, 6 just before currentLine
  char lookAhead[kLineSize] = {};
  LookAhead lookAheadState = LookAhead::Nothing;

  // The places of the lines above; they move with their lines.
  LinePlace places[kHistoryLines + 2] = {};
  uint8_t currentPlace = kHistoryLines;
  uint8_t historyPlace[kHistoryLines] = {0, 1, 2, 3, 4, 5, 6};
  uint8_t lookAheadPlace = kHistoryLines + 1;

  const LinePlace& currentLinePlace() const { return places[currentPlace]; }
  const LinePlace& historyLinePlace(int slot) const { return places[historyPlace[slot]]; }
};

// What the reader takes from the settings.
struct ReaderOptions {
  bool wordMode = false;
  // Word-processor line length; the reader keeps the reads within 2..255
  // whatever it holds.
  int32_t pageWidth = 70;
  bool keepProperNames = false;
  const TextEncoding* encoding = &cp866Encoding();  // never null
};

// Whether a line of the input may be a piece of a longer file line: in a
// text read by the Unicode rules, outside word-processor mode.
bool linesComeInPieces(const ReaderOptions& options);

// --- Word tokenizer --------------------------------------------------------

constexpr int kMaxWordLetters = 32;

struct CurrentWord {
  char text[kMaxWordLetters + 1] = {};  // lower case, 1..32 letters
  int32_t gapWeight = 0;
};

struct Tokenizer {
  int32_t cursor = 0;  // index into currentLine, just after the last letter taken
  bool spaceSeen = false;
  bool sentenceEnd = true;
  bool quoteSeen = false;
  bool countingMode = false;
  // The words read since the pass's latest paragraph break, the first word
  // after it being 1; 0 while the pass has met none. A pair whose earlier
  // word stands breakAge or more words back spans the break (the paragraph
  // rule of the outputs). The reader alone sets it; it stops at its largest
  // value.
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
  InputCursor input;  // the text, from setInput
  // Where followingFileLine reads past the pieces of a long line: a copy of
  // the input and a line of its own. Here rather than on the stack, which
  // may be small (ulimit -s) and is the threads' too.
  struct ReadAhead {
    InputCursor input;
    LinePlace place;
    char line[kLineSize];
  } readAhead;
  TextPosition position;                     // of input.offset
  TextPosition textStart;                    // behind a word-processor header and a byte order mark
  int32_t lastLineComplete = 1;              // the last line read ended its file line
  RunCounters* counters = nullptr;           // REQUIRED before nextLine
  const InterruptFlag* interrupt = nullptr;  // null: never interrupted
  WordProgress* progress = nullptr;          // null: no progress, no Esc

  bool interrupted() const { return interrupt != nullptr && *interrupt != 0; }
  // A read of the input failed: what was read so far is not known to be the
  // whole text. Stays set until the next setInput; readError() is its errno.
  bool readFailed() const { return input.error != 0; }
  int readError() const { return input.error; }
};

// The rule that told UTF-8 from CP866 alone, before the classifier
// (classifyInput) decided a run's reading; kept as the reference that the
// classifier's UTF-8 and CP866 verdicts are held against: the entry that
// reads UTF-8 when the text begins with the byte order mark, or is valid
// UTF-8 as a whole and holds a character outside ASCII; otherwise CP866's. Reads the
// file `fd` from `start` to its end; a read that fails gives CP866 and sets
// *readError (when given) to its errno. *readError is 0 when every read
// succeeded.
const TextEncoding& detectEncoding(int fd, int64_t start, int* readError = nullptr);
// The same for a text that `source` gives.
const TextEncoding& detectEncoding(InputCursor::Source& source, int64_t start,
                                   int* readError = nullptr);

// What the file `fd` holds (TextSniffer's verdict), read from byte 0 until
// the verdict is decided or the file ends; the text starts at textStart. A
// read that fails ends the reading there, with its errno in *readError
// (when given; 0 when every read succeeded), and the verdict is on the bytes
// read before it.
TextVerdict classifyInput(int fd, int64_t textStart, bool wordProcessorText,
                          int* readError = nullptr);
// The same for a text that `source` gives.
TextVerdict classifyInput(InputCursor::Source& source, int64_t textStart, bool wordProcessorText,
                          int* readError = nullptr);

// Where byte `offset` of the file `fd` stands, as the reader counts the
// bytes before it: those before textStart (a word-processor header) by the
// CP866 rules, the text's in `encoding`. A read that fails stops the count
// there, with its errno in *readError (when given).
TextPosition positionInInput(int fd, const TextEncoding& encoding, int64_t textStart,
                             int64_t offset, int* readError = nullptr);
TextPosition positionInInput(InputCursor::Source& source, const TextEncoding& encoding,
                             int64_t textStart, int64_t offset, int* readError = nullptr);

// Points the reader at the file `fd` (not owned), whose text starts at byte
// `start`: 128 behind a word-processor header, whose line feeds still count
// for the positions. A text that begins with its encoding's byte order mark
// (options.encoding) starts after it.
void setInput(TextReader& reader, int fd, int64_t start);
// The same for the input the reader already has (a file or a source).
void beginText(TextReader& reader, int64_t start);
// Back to the start of the text.
void rewindInput(TextReader& reader);

// Reads one line of `source` into `buffer` (room for kLineSize bytes) by the
// CP866 rules of the reader's mode, as the run log is read, but for the word
// processor's cleanups: a line stays as it was written. Returns buffer, or
// nullptr at end of input or on an error.
char* readLine(const TextReader& reader, char* buffer, InputCursor& source);
// Moves the store on by one line of the input. Returns currentLine, or
// nullptr at end of input.
char* nextLine(TextReader& reader);
// The line after currentLine, read once and kept for nextLine; nullptr when
// there is none.
char* peekLine(TextReader& reader);

// The file line after the one that holds currentLine, as the paragraph rule
// sees it: the line peekLine gives, or, where lines come in pieces
// (linesComeInPieces), the first line of the next file line, currentLine
// being perhaps one piece of a long one.
enum class FollowingLine { None, Empty, Text };
FollowingLine followingFileLine(TextReader& reader);

// Reads up to `count` lines of the input into currentLine, stopping at the
// input's end or a read error (readFailed then says so); the lines enter
// neither the history nor lineNumber. Where lines come in pieces a line is a
// file line, whatever its pieces. Returns the lines read. Resuming and the
// wordcount pass skip the lines already checked with it.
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
  ReadError,    // a read of the input failed: the text goes on unread
};

// Delivers the next word into currentWord with the weight of the gap before
// it, and counts it.
ReadStatus nextWord(TextReader& reader);

}  // namespace qlt
