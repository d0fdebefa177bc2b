#include <cstdint>
#include <cstring>

#include "text.h"

namespace qlt {

namespace {

static_assert(sizeof(CurrentWord::text) == kMaxWordLetters + 1);

// Weight added once per gap for a paragraph break, or for any line change of
// a word-processor file (whose lines are cut at the page width).
constexpr int32_t kLineChangeWeight = 8;

// The one-letter word "о" that stands in for a proper name.
constexpr char kNeutralWord = '\xAE';

// Counters and sums wrap around as 32-bit values do instead of overflowing.
int32_t wrappingAdd(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

// Length of currentLine; the cursor is kept within it so that it never
// points past the line's zero.
int32_t lineLength(const LineStore& lineStore) {
  return static_cast<int32_t>(strnlen(lineStore.currentLine, kLineSize - 1));
}

// The letter tests of one word's reading: inline for the program's own code
// page, the general tests for any other.
struct LetterTest {
  bool cp866 = codePage == 0;
  bool letter(const char* byte) const {
    if (!cp866) return isLetter(byte) != 0;
    const auto b = static_cast<unsigned char>(*byte);
    return (b >= 0x80 && b <= 0xAF) || (b >= 0xE0 && b <= 0xEF);
  }
  bool upper(const char* byte) const {
    if (!cp866) return isUpper(byte) != 0;
    const auto b = static_cast<unsigned char>(*byte);
    return b >= 0x80 && b <= 0x9F;
  }
  bool lower(const char* byte) const {
    if (!cp866) return isLower(byte) != 0;
    const auto b = static_cast<unsigned char>(*byte);
    return (b >= 0xA0 && b <= 0xAF) || (b >= 0xE0 && b <= 0xEF);
  }
};

}  // namespace

void startPass(TextReader& reader) {
  LineStore& lines = reader.lineStore;
  lines.currentLine[0] = '\0';
  // An empty line of its own: the line before a pass counts as empty.
  LinePlace& place = lines.places[lines.currentPlace];
  place.piece = false;
  place.complete = true;
  place.plain = true;
  place.rawLength = 0;
  reader.tokenizer.cursor = 0;
  reader.tokenizer.breakAge = 0;
}

int charWeight(Tokenizer& tokenizer, unsigned char byte) {
  if (tokenizer.countingMode) return 0;
  // A quote marks a sentence start only for a word that follows it directly.
  if (tokenizer.quoteSeen && tokenizer.sentenceEnd) {
    tokenizer.quoteSeen = false;
    tokenizer.sentenceEnd = false;
  }
  switch (byte) {
    case '.':
    case '!':
    case '?':
      tokenizer.sentenceEnd = true;
      return 4;
    case '"':
      tokenizer.sentenceEnd = true;
      tokenizer.quoteSeen = true;
      return 3;
    case ',':
      return 2;
    case '(':
    case ')':
    case ':':
    case ';':
      return 3;
    case '-':
      // A hyphen joined to the word before it weighs less than a dash.
      return tokenizer.spaceSeen ? 3 : 1;
    case '^':
      return 0;
    default:
      if (tokenizer.spaceSeen) return 0;
      tokenizer.spaceSeen = true;
      return 1;
  }
}

namespace {

// Where the reading of one word stands while the bytes before it are taken:
// kept apart from the reader (a store to the word could otherwise change
// them) and written back wherever the reading stops.
struct WordGap {
  const char* line;
  int32_t length;
  int32_t cursor;
  int32_t weight = 0;
  bool lineChanged = false;
  bool paragraphBreak = false;
};

// Steps over what stands before the next word, line after line: Word once a
// letter is under the cursor, else why the text gave none.
ReadStatus skipToWord(TextReader& reader, const LetterTest& letters, WordGap& gap) {
  Tokenizer& tokenizer = reader.tokenizer;
  for (;;) {
    while (gap.cursor < gap.length && !letters.letter(gap.line + gap.cursor)) {
      int weight = charWeight(tokenizer, static_cast<unsigned char>(gap.line[gap.cursor]));
      gap.weight = wrappingAdd(gap.weight, weight);
      ++gap.cursor;
    }
    if (gap.cursor < gap.length) return ReadStatus::Word;
    tokenizer.cursor = gap.cursor;
    reader.currentWord.gapWeight = gap.weight;
    // A text of nothing but line ends must still answer Ctrl-C.
    if (reader.interrupted()) return ReadStatus::Interrupted;
    if (nextLine(reader) == nullptr)
      return reader.readFailed() ? ReadStatus::ReadError : ReadStatus::End;
    // The pieces of a long line of a UTF-8 text are one line for the rules.
    if (!reader.lineStore.currentLinePlace().piece) {
      if (!gap.lineChanged) {
        gap.lineChanged = true;
      } else {
        gap.paragraphBreak = true;
        tokenizer.breakAge = 1;
      }
    }
    gap.line = reader.lineStore.currentLine;
    gap.length = lineLength(reader.lineStore);
    gap.cursor = 0;
  }
}

// A capitalised word that does not start a sentence is taken for a proper
// name and stands as the neutral word; then the word is lower-cased.
void normaliseWord(TextReader& reader, const LetterTest& letters, char* text) {
  Tokenizer& tokenizer = reader.tokenizer;
  tokenizer.quoteSeen = false;
  if (tokenizer.sentenceEnd) {
    tokenizer.sentenceEnd = false;
  } else if (!tokenizer.countingMode && !reader.options.keepProperNames && letters.upper(text) &&
             letters.lower(text + 1)) {
    text[0] = kNeutralWord;
    text[1] = '\0';
  }
  if (letters.cp866) {
    // toLower of CP866: the capitals 0x80..0x8F and 0x90..0x9F.
    for (char* letter = text; *letter != '\0'; ++letter) {
      const auto b = static_cast<unsigned char>(*letter);
      if (b >= 0x80 && b <= 0x8F)
        *letter = static_cast<char>(b + 0x20);
      else if (b >= 0x90 && b <= 0x9F)
        *letter = static_cast<char>(b + 0x50);
    }
  } else {
    for (char* letter = text; *letter != '\0'; ++letter) toLower(letter);
  }
}

}  // namespace

ReadStatus nextWord(TextReader& reader) {
  if (reader.interrupted()) return ReadStatus::Interrupted;
  Tokenizer& tokenizer = reader.tokenizer;
  CurrentWord& currentWord = reader.currentWord;
  tokenizer.spaceSeen = false;

  const LetterTest letters;
  WordGap gap{reader.lineStore.currentLine, lineLength(reader.lineStore), tokenizer.cursor};
  if (gap.cursor < 0 || gap.cursor > gap.length) gap.cursor = gap.length;
  const ReadStatus skipped = skipToWord(reader, letters, gap);
  if (skipped != ReadStatus::Word) return skipped;
  if (!gap.paragraphBreak && tokenizer.breakAge != 0 && tokenizer.breakAge < INT32_MAX)
    ++tokenizer.breakAge;
  if (gap.paragraphBreak || (reader.options.wordMode && gap.lineChanged))
    gap.weight = wrappingAdd(gap.weight, kLineChangeWeight);
  currentWord.gapWeight = gap.weight;

  const char* line = gap.line;
  const int32_t length = gap.length;
  int32_t cursor = gap.cursor;
  char* text = currentWord.text;
  int taken = 0;
  while (taken < kMaxWordLetters && cursor < length && letters.letter(line + cursor))
    text[taken++] = line[cursor++];
  text[taken] = '\0';
  tokenizer.cursor = cursor;
  normaliseWord(reader, letters, text);

  reader.counters->wordNumber = plusOne(reader.counters->wordNumber);
  if (tokenizer.countingMode) return ReadStatus::Word;
  if (reader.progress != nullptr && reader.progress->wordRead(*reader.counters))
    return ReadStatus::Esc;
  return ReadStatus::Word;
}

}  // namespace qlt
