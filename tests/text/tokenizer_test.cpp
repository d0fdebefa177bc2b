#include <gtest/gtest.h>
#include <sys/types.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <random>
#include <string>
#include <vector>

#include "support/test_support.h"
#include "text.h"

namespace qlt {
namespace {

using test::cp;
using Words = std::vector<std::string>;

// A delivered word as "text/gap weight/breakAge", readable in a failure.
std::string described(const TextReader& reader) {
  return test::utf8(reader.currentWord.text) + "/" + std::to_string(reader.currentWord.gapWeight) +
         "/" + std::to_string(reader.tokenizer.breakAge);
}

Words allWords(TextReader& reader) {
  Words words;
  while (nextWord(reader) == ReadStatus::Word) words.push_back(described(reader));
  return words;
}

Words textsOfAllWords(TextReader& reader) {
  Words words;
  while (nextWord(reader) == ReadStatus::Word) words.push_back(test::utf8(reader.currentWord.text));
  return words;
}

// Stands in for the progress line: the word numbers it was told, on which
// call it answers Esc (0: never), and whether it got the run's counters.
class RecordingProgress final : public WordProgress {
 public:
  explicit RecordingProgress(const RunCounters& runCounters) : runCounters_(runCounters) {}

  bool wordRead(const RunCounters& counters) override {
    EXPECT_EQ(&counters, &runCounters_) << "the progress shows the run's own counters";
    wordNumbers.push_back(counters.wordNumber);
    return wordNumbers.size() == escOnCall;
  }

  std::vector<int32_t> wordNumbers;
  size_t escOnCall = 0;

 private:
  const RunCounters& runCounters_;
};

TEST(TokenizerTest, GapWeights) {
  struct Row {
    std::string gap;  // CP866 bytes between "мама" and "рама"
    int32_t weight;
  } rows[] = {
      {" ", 1},         {"  ", 1},     {"\t", 1},
      {" \t ", 1},      {", ", 3},     {" - ", 4},
      {"-", 1},         {"- ", 2},     {"--", 2},
      {" --", 7},       {". ", 5},     {"!", 4},
      {"? ", 5},        {"...", 12},   {": ", 4},
      {";", 3},         {" (", 4},     {") ", 4},
      {"\"", 3},        {" 123 ", 1},  {"^", 0},
      {"^^ ^", 1},      {" word ", 1}, {cp("ё"), 1},
      {cp(" ё ё "), 1}, {cp("ё,"), 3}, {"\x01\xB0\xFF", 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE("gap [" + test::utf8(row.gap) + "]");
    test::TestRun run;
    run.input(cp("мама") + row.gap + cp("рама"));
    EXPECT_EQ(allWords(run.reader),
              (Words{"мама/0/0", "рама/" + std::to_string(row.weight) + "/0"}));
  }
}

TEST(TokenizerTest, LineChangesAndParagraphBreaks) {
  struct Row {
    const char* name;
    int wordMode;
    int pageWidth;
    int32_t breakAgeBefore;
    std::string text;  // UTF-8
    Words expected;
  } rows[] = {
      {"plain: a line change weighs nothing", 0, 70, 0, "мама\nрама", {"мама/0/0", "рама/0/0"}},
      {"plain: an empty line is a break", 0, 70, 0, "мама\n\nрама", {"мама/0/0", "рама/8/1"}},
      {"plain: so is a line of punctuation", 0, 70, 0, "мама\n,.\nрама", {"мама/0/0", "рама/14/1"}},
      {"plain: 8 once for many empty lines",
       0,
       70,
       0,
       "мама\n\n\r\n\n\nрама",
       {"мама/0/0", "рама/8/1"}},
      {"plain: the blank counts once across lines",
       0,
       70,
       0,
       "мама \n рама",
       {"мама/0/0", "рама/1/0"}},
      {"plain: an empty first line is a break", 0, 70, 0, "\nмама", {"мама/8/1"}},
      {"plain: the words since the latest break are counted",
       0,
       70,
       0,
       "кот\n\nпес лес\nдом\n\nюг",
       {"кот/0/0", "пес/8/1", "лес/1/2", "дом/0/3", "юг/8/1"}},
      {"plain: a pass starts with no break behind it",
       0,
       70,
       5,
       "мама рама",
       {"мама/0/0", "рама/1/0"}},
      {"word processor: the first word of a pass", 1, 70, 0, "мама", {"мама/8/0"}},
      {"word processor: first word after blanks", 1, 70, 0, "  мама", {"мама/9/0"}},
      {"word processor: a line change weighs 8", 1, 70, 0, "мама\nрама", {"мама/8/0", "рама/8/0"}},
      {"word processor: 8 once with a break",
       1,
       70,
       0,
       "мама, \n\n рама",
       {"мама/8/0", "рама/11/1"}},
      {"word processor: after a line broken at a blank",
       1,
       8,
       0,
       "мама рама",
       {"мама/8/0", "рама/9/0"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    test::TestRun run;
    run.reader.options.wordMode = row.wordMode;
    run.reader.options.pageWidth = row.pageWidth;
    run.reader.tokenizer.breakAge = row.breakAgeBefore;
    run.input(cp(row.text));
    EXPECT_EQ(allWords(run.reader), row.expected);
  }
}

TEST(TokenizerTest, ProperNames) {
  struct Row {
    std::string text;  // UTF-8
    int keepProperNames;
    Words expected;
  } rows[] = {
      {"мама Петя", 0, {"мама", "о"}},
      {"Петя мама", 0, {"петя", "мама"}},
      {"Петя Вася", 0, {"петя", "о"}},
      {"мама. Петя", 0, {"мама", "петя"}},
      {"мама? Петя", 0, {"мама", "петя"}},
      {"мама!Петя", 0, {"мама", "петя"}},
      {"мама., 12 Петя", 0, {"мама", "петя"}},
      {"мама. Петя Вася", 0, {"мама", "петя", "о"}},
      {"мама \"Петя", 0, {"мама", "петя"}},
      {"мама \"Петя Вася", 0, {"мама", "петя", "о"}},
      {"мама \"Петя. Вася", 0, {"мама", "петя", "вася"}},
      {"мама \" Петя", 0, {"мама", "о"}},
      {"мама.\" Петя", 0, {"мама", "о"}},
      {"мама\". Петя", 0, {"мама", "петя"}},
      {"мама\nПетя", 0, {"мама", "о"}},
      {"мама П", 0, {"мама", "п"}},
      {"мама ПЕТЯ", 0, {"мама", "петя"}},
      {"мама ПЕтя", 0, {"мама", "петя"}},
      {"мама Петя", 1, {"мама", "петя"}},
      {"мама Петя. Вася", 1, {"мама", "петя", "вася"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    test::TestRun run;
    run.reader.options.keepProperNames = row.keepProperNames;
    run.input(cp(row.text));
    EXPECT_EQ(textsOfAllWords(run.reader), row.expected);
  }
}

TEST(TokenizerTest, CharWeightChangesNothingInCountingMode) {
  Tokenizer tokenizer;
  tokenizer.countingMode = 1;
  tokenizer.sentenceEnd = 1;
  tokenizer.quoteSeen = 1;
  for (unsigned char byte : std::initializer_list<unsigned char>{'.', '"', ',', '-', ' ', 'x'})
    EXPECT_EQ(charWeight(tokenizer, byte), 0) << byte;
  EXPECT_EQ(tokenizer.sentenceEnd, 1);
  EXPECT_EQ(tokenizer.quoteSeen, 1);
  EXPECT_EQ(tokenizer.spaceSeen, 0);
}

TEST(TokenizerTest, CountingMode) {
  test::TestRun run;
  RecordingProgress progress(run.counters);
  progress.escOnCall = 1;
  run.reader.progress = &progress;
  run.reader.tokenizer.countingMode = 1;
  run.input(cp("Петя, Вася. Коля\n\nмама"));
  EXPECT_EQ(allWords(run.reader), (Words{"петя/0/0", "вася/0/0", "коля/0/0", "мама/8/1"}));
  EXPECT_EQ(run.counters.wordNumber, 4);
  EXPECT_TRUE(progress.wordNumbers.empty()) << "no progress and no Esc poll while counting";

  // No sentence mark was seen, so the main pass starts inside a sentence.
  run.reader.tokenizer.countingMode = 0;
  progress.escOnCall = 0;
  rewindInput(run.reader);
  startPass(run.reader);
  EXPECT_EQ(textsOfAllWords(run.reader), (Words{"о", "о", "коля", "мама"}));
}

TEST(TokenizerTest, LongWordsAreCutAt32Letters) {
  const std::string alphabet = "абвгдежзийклмнопрстуфхцчшщъыьэюя";
  test::TestRun run;
  run.input(cp("мама " + alphabet + "абвгдежз-мама"));
  EXPECT_EQ(allWords(run.reader),
            (Words{"мама/0/0", alphabet + "/1/0", "абвгдежз/0/0", "мама/1/0"}));
  EXPECT_EQ(std::strlen(run.reader.currentWord.text), 4u);
}

// The progress line shows the number of the word just read, so the progress
// is told after the word is counted, once per word, and never at the end.
TEST(TokenizerTest, ProgressIsToldOfEachWordAfterItIsCounted) {
  struct Row {
    const char* name;
    int32_t wordNumberBefore;
    const char* text;  // UTF-8
    std::vector<int32_t> told;
  } rows[] = {
      {"one call per word", 0, "мама, рама\n\nпапа", {1, 2, 3}},
      {"the count goes on from where it stands", 41, "мама", {42}},
      {"the count wraps", INT32_MAX, "мама рама", {INT32_MIN, INT32_MIN + 1}},
      {"from -1 to 0", -1, "мама", {0}},
      {"no word, no call", 0, "123 ...\n\n", {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    test::TestRun run;
    RecordingProgress progress(run.counters);
    run.reader.progress = &progress;
    run.counters.wordNumber = row.wordNumberBefore;
    run.input(cp(row.text));
    while (nextWord(run.reader) == ReadStatus::Word) {
    }
    EXPECT_EQ(progress.wordNumbers, row.told);
    EXPECT_EQ(nextWord(run.reader), ReadStatus::End);
    EXPECT_EQ(progress.wordNumbers.size(), row.told.size()) << "the end tells nothing";
  }
}

TEST(TokenizerTest, EscEndsThePassAfterTheWordIsCounted) {
  test::TestRun run;
  RecordingProgress progress(run.counters);
  progress.escOnCall = 2;
  run.reader.progress = &progress;
  run.input(cp("мама, рама папа"));
  ASSERT_EQ(nextWord(run.reader), ReadStatus::Word);
  EXPECT_EQ(nextWord(run.reader), ReadStatus::Esc);
  EXPECT_EQ(described(run.reader), "рама/3/0");
  EXPECT_EQ(run.counters.wordNumber, 2);
  EXPECT_EQ(progress.wordNumbers, (std::vector<int32_t>{1, 2}));
}

TEST(TokenizerTest, EndOfInputDuringAGap) {
  test::TestRun run;
  RecordingProgress progress(run.counters);
  run.reader.progress = &progress;
  run.input(cp("мама , \n\n\n"));
  ASSERT_EQ(nextWord(run.reader), ReadStatus::Word);
  EXPECT_EQ(nextWord(run.reader), ReadStatus::End);
  EXPECT_STREQ(run.reader.currentWord.text, cp866<"мама">);
  EXPECT_EQ(run.counters.wordNumber, 1);
  // The second line change of the gap marked the break before the end came.
  EXPECT_EQ(run.reader.tokenizer.breakAge, 1);
  EXPECT_EQ(progress.wordNumbers, std::vector<int32_t>{1});
  EXPECT_EQ(nextWord(run.reader), ReadStatus::End);

  run.input("");
  EXPECT_EQ(nextWord(run.reader), ReadStatus::End);
  EXPECT_EQ(run.counters.wordNumber, 1);
}

TEST(TokenizerTest, InterruptIsSeenBeforeTheNextWord) {
  for (int countingMode : {0, 1}) {
    SCOPED_TRACE(countingMode ? "counting" : "checking");
    test::TestRun run;
    RecordingProgress progress(run.counters);
    run.reader.progress = &progress;
    run.reader.tokenizer.countingMode = countingMode;
    run.input(cp("мама рама\nпапа"));
    ASSERT_EQ(nextWord(run.reader), ReadStatus::Word);
    run.interrupt = 1;
    EXPECT_EQ(nextWord(run.reader), ReadStatus::Interrupted);
    EXPECT_EQ(nextWord(run.reader), ReadStatus::Interrupted) << "the flag stays set";
    EXPECT_EQ(run.counters.wordNumber, 1);
    EXPECT_EQ(run.counters.lineNumber, 1);
    EXPECT_EQ(progress.wordNumbers.size(), countingMode ? 0u : 1u);
  }
}

// An input that hands out one byte per read and raises the Ctrl-C flag once
// `raiseAfter` bytes are out, as if the key came while the reader waited.
struct RaisingSource final : InputCursor::Source {
  RaisingSource(std::string text, size_t after, InterruptFlag* raised)
      : bytes(std::move(text)), raiseAfter(after), flag(raised) {}
  std::string bytes;
  size_t raiseAfter;
  InterruptFlag* flag;

  long readAt(int64_t offset, char* buffer, size_t size) override {
    auto at = static_cast<size_t>(offset);
    if (size == 0 || at >= bytes.size()) return 0;
    buffer[0] = bytes[at];
    if (at + 1 == raiseAfter) *flag = 1;
    return 1;
  }
};

// A gap of nothing but line ends must not outlast Ctrl-C: the flag is looked
// at before each line, not only when nextWord is called.
TEST(TokenizerTest, InterruptIsSeenBetweenTheLinesOfAGap) {
  test::TestRun run;
  RaisingSource source(cp("\n\n\n\nмама\n"), 1, &run.interrupt);
  run.reader.input.source = &source;
  startPass(run.reader);
  EXPECT_EQ(nextWord(run.reader), ReadStatus::Interrupted);
  EXPECT_EQ(run.counters.lineNumber, 1) << "no line is read once the flag is up";
  EXPECT_EQ(run.counters.wordNumber, 0);
}

// A read that fails is no end of the text: the words before it come, then
// the error, and it stays.
TEST(TokenizerTest, AReadErrorIsNoEndOfTheText) {
  test::TestRun run;
  test::FailingSource source(cp("рама рама\nстол стол\n"), 12);
  run.reader.input.source = &source;
  startPass(run.reader);
  EXPECT_EQ(nextWord(run.reader), ReadStatus::Word);
  EXPECT_EQ(nextWord(run.reader), ReadStatus::Word);
  EXPECT_EQ(nextWord(run.reader), ReadStatus::ReadError);
  EXPECT_EQ(nextWord(run.reader), ReadStatus::ReadError);
  EXPECT_TRUE(run.reader.readFailed());
  EXPECT_EQ(run.counters.wordNumber, 2);
}

// --- Robustness ----------------------------------------------------------------

std::string randomBytes(size_t n, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(n, '\0');
  for (char& byte : bytes) byte = static_cast<char>(random() & 0xFF);
  return bytes;
}

// Bytes drawn from the ones the reader treats specially, zero bytes included.
std::string trickyBytes(size_t n, unsigned seed) {
  static const char kPool[] = {'\0',   '\0',   '\n',   '\r',   ' ',    '\t',   '.',
                               '"',    '-',    '\x1F', '\x80', '\x8F', '\x90', '\x9F',
                               '\xA0', '\xAF', '\xE0', '\xEF', '\xF1', 'a'};
  std::mt19937 random(seed);
  std::string bytes(n, '\0');
  for (char& byte : bytes) byte = kPool[random() % sizeof kPool];
  return bytes;
}

// One line of words of 1..50 letters of both cases between blanks and tabs.
std::string megabyteLine(unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes;
  while (bytes.size() < (1u << 20)) {
    size_t letters = 1 + random() % 50;
    for (size_t i = 0; i < letters; ++i) {
      unsigned letter = random() % 64;
      bytes.push_back(static_cast<char>(letter < 48 ? 0x80 + letter : 0xE0 + letter - 48));
    }
    bytes.push_back(random() % 4 == 0 ? '\t' : ' ');
  }
  return bytes;
}

struct Mode {
  int wordMode;
  int pageWidth;
};
constexpr Mode kModes[] = {{0, 70}, {1, 2}, {1, 3}, {1, 70}, {1, 255}};

void expectLineFits(const char* line, const Mode& mode, const char* what) {
  size_t length = strnlen(line, kLineSize);
  ASSERT_LT(length, static_cast<size_t>(kLineSize)) << what;
  ASSERT_LE(length, static_cast<size_t>(mode.wordMode ? mode.pageWidth - 1 : kLineSize - 1))
      << what;
}

TEST(TokenizerTest, ArbitraryInputGivesOnlyWellFormedWords) {
  struct Input {
    const char* name;
    std::string bytes;
  } inputs[] = {
      {"random bytes", randomBytes(200000, 1)},
      {"zero bytes and line ends", trickyBytes(200000, 2)},
      {"a 1 MB line", megabyteLine(3)},
      {"a long run of letters", std::string(1u << 18, '\xA0')},
  };
  for (const Input& in : inputs) {
    for (const Mode& mode : kModes) {
      SCOPED_TRACE(::testing::Message() << in.name << ", word mode " << mode.wordMode
                                        << ", page width " << mode.pageWidth);
      test::TestRun run;
      run.reader.options.wordMode = mode.wordMode;
      run.reader.options.pageWidth = mode.pageWidth;
      run.input(in.bytes);
      const CurrentWord& word = run.reader.currentWord;
      const LineStore& store = run.reader.lineStore;
      int32_t words = 0;
      while (nextWord(run.reader) == ReadStatus::Word) {
        ++words;
        size_t length = strnlen(word.text, sizeof word.text);
        ASSERT_GE(length, 1u);
        ASSERT_LE(length, static_cast<size_t>(kMaxWordLetters));
        for (size_t i = 0; i < length; ++i)
          ASSERT_TRUE(isLower(word.text + i)) << test::utf8(word.text);
        expectLineFits(store.currentLine, mode, "current line");
        for (const char* kept : store.history) expectLineFits(kept, mode, "kept line");
        ASSERT_GE(run.reader.tokenizer.cursor, 0);
        ASSERT_LE(run.reader.tokenizer.cursor,
                  static_cast<int32_t>(std::strlen(store.currentLine)));
        if (words % 5 == 0 && peekLine(run.reader) != nullptr)
          expectLineFits(store.lookAhead, mode, "line read ahead");
      }
      EXPECT_EQ(run.counters.wordNumber, words);
      EXPECT_GT(words, 0);
    }
  }
}

TEST(TokenizerTest, BrokenLinesGiveBackEveryByte) {
  std::mt19937 random(4);
  std::string bytes;
  for (int i = 0; i < 100000; ++i) {
    unsigned r = static_cast<unsigned>(random() % 10);
    bytes.push_back(r == 0 ? ' ' : r == 1 ? '\t' : static_cast<char>(0xA0 + r));
  }
  for (const Mode& mode : kModes) {
    if (!mode.wordMode) continue;
    SCOPED_TRACE(mode.pageWidth);
    test::TestRun run;
    run.reader.options.wordMode = 1;
    run.reader.options.pageWidth = mode.pageWidth;
    run.input(bytes);
    std::string joined;
    while (char* line = nextLine(run.reader)) {
      expectLineFits(line, mode, "line");
      joined += line;
    }
    EXPECT_TRUE(joined == bytes) << "joined " << joined.size() << " of " << bytes.size();
  }
}

// --- UTF-8 texts ---------------------------------------------------------------

Words allUtf8Words(const std::string& text) {
  test::TestRun run;
  run.reader.options.encoding = &utf8Encoding();
  run.input(text);
  return allWords(run.reader);
}

Words allCp866Words(const std::string& textInUtf8) {
  test::TestRun run;
  run.input(cp(textInUtf8));
  return allWords(run.reader);
}

// A UTF-8 text gives the words and gaps of its CP866 form: ё is a letter
// scored as е, typographic punctuation weighs as its ASCII form, marks
// vanish and other characters weigh as a Latin letter does.
TEST(TokenizerTest, Utf8TextGivesTheWordsOfItsCp866Form) {
  struct Row {
    std::string text;
    std::string asCp866;  // in UTF-8 for readability; ё stands for the separator
  } rows[] = {
      {"всё её ёж", "все ее еж"},
      {"мама Ёлка ёлка", "мама Елка елка"},
      {"Всё. Ёлка", "Все. Елка"},
      {"«мама» — «Рама»", "\"мама\" - \"Рама\""},
      {"мама „рама“ ‘папа’", "мама \"рама\" 'папа'"},
      {"мама‑рама – папа", "мама-рама - папа"},
      {"мама… рама", "мама. рама"},
      {"мама\u00A0—\u00A0рама", "мама\u00A0-\u00A0рама"},
      {"мама\u2009\u3000рама", "мама  рама"},
      {"за\u0301мок пере\u00ADнос сло\u200Bво", "замок перенос слово"},
      {"\u0301мама \u00ADрама", "мама рама"},
      {"мама café рама", "мама caf\x1A рама"},
      {"мама中文рама 😀 папа", "мама\x1A\x1Aрама \x1A папа"},
      {"мама№5 ° рама", "мама№5 ° рама"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(allUtf8Words(row.text), allCp866Words(row.asCp866));
  }
  EXPECT_EQ(allUtf8Words("Всё её, ёж"), (Words{"все/0/0", "ее/1/0", "еж/3/0"}));
  // In a CP866 text ё is still a separator.
  EXPECT_EQ(allCp866Words("всё её"), (Words{"вс/0/0", "е/1/0"}));
}

// A piece of 254 characters without a blank breaks after its last
// character that is no letter, so that no word is cut; only a run of letters
// longer than a piece is, as a CP866 line is cut at 254 bytes.
TEST(TokenizerTest, APieceWithoutABlankCutsNoWord) {
  std::string text;
  for (int i = 0; i < 50; ++i) text += "слово,";  // 300 characters, no blank
  Words words = allUtf8Words(text);
  ASSERT_EQ(words.size(), 50u);
  EXPECT_EQ(words[0], "слово/0/0");
  for (size_t i = 1; i < words.size(); ++i) EXPECT_EQ(words[i], "слово/2/0") << i;

  // 300 letters: 7 words of 32 and one of 30 in the first piece, then the
  // rest of the run in the second, with an empty gap.
  auto letters = [](size_t n) {
    std::string run;
    for (size_t i = 0; i < n; ++i) run += "д";
    return run;
  };
  words = allUtf8Words(letters(300) + " конец");
  ASSERT_EQ(words.size(), 11u);
  EXPECT_EQ(words[7], letters(30) + "/0/0");
  EXPECT_EQ(words[8], letters(32) + "/0/0");
  EXPECT_EQ(words[9], letters(14) + "/0/0");
  EXPECT_EQ(words[10], "конец/1/0");
}

// A paragraph of one long UTF-8 line is read in pieces; the pieces must give
// the words and gaps of one line of unlimited length. The expectation comes
// from the paragraph's CP866 form wrapped into short lines, one line change
// per gap at most, which weighs nothing in plain mode.
TEST(TokenizerTest, LongParagraphInPiecesGivesTheWordsOfOneLine) {
  struct Piece {
    const char* utf8;
    const char* asCp866;
  };
  static const Piece kWords[] = {
      {"слово", "слово"},
      {"рама", "рама"},
      {"всё", "все"},
      {"её", "ее"},
      {"Ёлка", "Елка"},
      {"Петя", "Петя"},
      {"за\u0301мок", "замок"},
      {"пере\u00ADнос", "перенос"},
      {"сло\u200Bво", "слово"},
      {"ёж", "еж"},
      {"а", "а"},
      {"абвгдежзийклмнопрстуфхцчшщъыьэюяабв", "абвгдежзийклмнопрстуфхцчшщъыьэюяабв"},
  };
  static const Piece kGaps[] = {
      {" ", " "},
      {" ", " "},
      {" ", " "},
      {", ", ", "},
      {". ", ". "},
      {" — ", " - "},
      {"… ", ". "},
      {" «", " \""},
      {"» ", "\" "},
      {"\t", "\t"},
      {"! ", "! "},
      {"-", "-"},
      {": ", ": "},
      {" (", " ("},
      {") ", ") "},
      {"\u00A0—\u00A0", "\u00A0-\u00A0"},
      {"\u2009", " "},
      {"\n", "\n"},
      {" café ", " caf\x1A "},
  };
  std::mt19937 random(12);
  std::string text, asCp866;
  size_t cp866LineLength = 0;
  bool lineChangeInGap = false;
  auto addGap = [&](const std::string& utf8Gap, const std::string& cp866Gap) {
    text += utf8Gap;
    asCp866 += cp866Gap;
    cp866LineLength += cp866Gap.size();
    if (cp866Gap.find('\n') != std::string::npos) {
      lineChangeInGap = true;
      cp866LineLength = cp866Gap.size() - cp866Gap.rfind('\n') - 1;
    }
  };
  for (int word = 0; word < 2500; ++word) {
    lineChangeInGap = false;
    const unsigned r = static_cast<unsigned>(random() % 200);
    if (word == 0) {
      addGap("", "");
    } else if (r == 0) {
      addGap("\n\n", "\n\n");  // a paragraph break
    } else if (r < 4) {
      // Long runs of blanks break a gap into pieces more than once; in a
      // gap one blank weighs as any number of them.
      addGap(std::string(255 + random() % 400, ' '), " ");
    } else if (r < 6) {
      std::string noBreaks;
      for (unsigned k = 0, n = 255 + static_cast<unsigned>(random() % 100); k < n; ++k)
        noBreaks += "\u00A0";
      addGap(noBreaks, "\u00A0");
    } else {
      const Piece& gap = kGaps[random() % (sizeof kGaps / sizeof kGaps[0])];
      addGap(gap.utf8, gap.asCp866);
    }
    if (!lineChangeInGap && cp866LineLength >= 60) {
      asCp866 += "\n";
      cp866LineLength = 0;
    }
    const Piece& w = kWords[random() % (sizeof kWords / sizeof kWords[0])];
    text += w.utf8;
    asCp866 += w.asCp866;
    cp866LineLength += std::strlen(w.asCp866);
  }
  text += ".\n";
  asCp866 += ".\n";

  // The CP866 form must not meet the 254-byte limit of its own reader.
  const std::string cp866Text = cp(asCp866);
  size_t longest = 0;
  for (size_t at = 0, end; at < cp866Text.size(); at = end + 1) {
    end = cp866Text.find('\n', at);
    if (end == std::string::npos) end = cp866Text.size();
    longest = std::max(longest, end - at);
  }
  ASSERT_LT(longest, 254u);

  test::TestRun utf8Run;
  utf8Run.reader.options.encoding = &utf8Encoding();
  utf8Run.input(text);
  int pieces = 0;
  while (nextLine(utf8Run.reader) != nullptr)
    if (utf8Run.reader.lineStore.currentLinePlace().piece) ++pieces;
  ASSERT_GT(pieces, 100) << "the text must be read in pieces";

  // Piece breaks are no line changes: the gaps and the break ages are those
  // of the text read in whole lines.
  test::TestRun cp866Run;
  cp866Run.input(cp866Text);
  rewindInput(utf8Run.reader);
  startPass(utf8Run.reader);
  utf8Run.counters.lineNumber = 0;
  const Words expected = allWords(cp866Run.reader);
  const Words words = allWords(utf8Run.reader);
  ASSERT_GE(words.size(), 2500u);
  EXPECT_EQ(words, expected);
  for (size_t i = 0; i < words.size() && i < expected.size(); ++i)
    ASSERT_EQ(words[i], expected[i]) << "word " << i;
  // lineNumber counts the file's own lines.
  EXPECT_EQ(utf8Run.counters.lineNumber, std::count(text.begin(), text.end(), '\n'));
}

}  // namespace
}  // namespace qlt
