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

}  // namespace

void startPass(TextReader& reader) {
  LineStore& lines = reader.lineStore;
  lines.currentLine[0] = '\0';
  // An empty line of its own: the line before a pass counts as empty.
  LinePlace& place = lines.places[lines.currentPlace];
  place.piece = 0;
  place.complete = 1;
  place.rawLength = 0;
  reader.tokenizer.cursor = 0;
}

int charWeight(Tokenizer& tokenizer, unsigned char byte) {
  if (tokenizer.countingMode) return 0;
  // A quote marks a sentence start only for a word that follows it directly.
  if (tokenizer.quoteSeen && tokenizer.sentenceEnd) {
    tokenizer.quoteSeen = 0;
    tokenizer.sentenceEnd = 0;
  }
  switch (byte) {
    case '.':
    case '!':
    case '?':
      tokenizer.sentenceEnd = 1;
      return 4;
    case '"':
      tokenizer.sentenceEnd = 1;
      tokenizer.quoteSeen = 1;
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
      tokenizer.spaceSeen = 1;
      return 1;
  }
}

ReadStatus nextWord(TextReader& reader) {
  if (reader.interrupted()) return ReadStatus::Interrupted;
  Tokenizer& tokenizer = reader.tokenizer;
  CurrentWord& currentWord = reader.currentWord;
  currentWord.gapWeight = 0;
  tokenizer.spaceSeen = 0;
  bool lineChanged = false;
  bool paragraphBreak = false;

  const char* line = reader.lineStore.currentLine;
  int32_t length = lineLength(reader.lineStore);
  if (tokenizer.cursor < 0 || tokenizer.cursor > length) tokenizer.cursor = length;
  for (;;) {
    while (tokenizer.cursor < length && !isLetter(line + tokenizer.cursor)) {
      int weight = charWeight(tokenizer, static_cast<unsigned char>(line[tokenizer.cursor]));
      currentWord.gapWeight = wrappingAdd(currentWord.gapWeight, weight);
      ++tokenizer.cursor;
    }
    if (tokenizer.cursor < length) break;
    // A text of nothing but line ends must still answer Ctrl-C.
    if (reader.interrupted()) return ReadStatus::Interrupted;
    if (nextLine(reader) == nullptr)
      return reader.readFailed() ? ReadStatus::ReadError : ReadStatus::End;
    // The pieces of a long line of a UTF-8 text are one line for the rules.
    if (reader.lineStore.currentLinePlace().piece) {
      length = lineLength(reader.lineStore);
      tokenizer.cursor = 0;
      continue;
    }
    if (!lineChanged) {
      lineChanged = true;
    } else {
      paragraphBreak = true;
      tokenizer.breakAge = 1;
    }
    length = lineLength(reader.lineStore);
    tokenizer.cursor = 0;
  }
  if (paragraphBreak || (reader.options.wordMode && lineChanged))
    currentWord.gapWeight = wrappingAdd(currentWord.gapWeight, kLineChangeWeight);

  char* text = currentWord.text;
  int letters = 0;
  while (letters < kMaxWordLetters && tokenizer.cursor < length &&
         isLetter(line + tokenizer.cursor))
    text[letters++] = line[tokenizer.cursor++];
  text[letters] = '\0';

  tokenizer.quoteSeen = 0;
  if (tokenizer.sentenceEnd) {
    tokenizer.sentenceEnd = 0;
  } else if (!tokenizer.countingMode && !reader.options.keepProperNames && isUpper(text) &&
             isLower(text + 1)) {
    text[0] = kNeutralWord;
    text[1] = '\0';
  }
  for (char* letter = text; *letter != '\0'; ++letter) toLower(letter);

  reader.counters->wordNumber = plusOne(reader.counters->wordNumber);
  if (tokenizer.countingMode) return ReadStatus::Word;
  if (reader.progress != nullptr && reader.progress->wordRead(*reader.counters))
    return ReadStatus::Esc;
  return ReadStatus::Word;
}

}  // namespace qlt
