#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <deque>
#include <random>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "score/score.h"
#include "support/fake_console.h"
#include "support/test_support.h"
#include "text/text.h"

namespace qlt {
namespace {

using test::cp;
using Words = std::vector<std::string>;

// A delivered word as "text/gap weight/breakAge", readable in a failure.
std::string described() {
  return test::utf8(currentWord.text) + "/" + std::to_string(currentWord.gapWeight) + "/" +
         std::to_string(tokenizer.breakAge);
}

class TokenizerTest : public ::testing::Test {
 protected:
  void SetUp() override { test::resetAllState(); }
  void TearDown() override { closeInput(); }

  void closeInput() {
    if (inputStream != nullptr) std::fclose(inputStream);
    inputStream = nullptr;
  }

  // A new pass over `bytes` (CP866).
  void input(const std::string& bytes) {
    closeInput();
    inputStream = test::streamOf(bytes);
    startPass();
  }

  Words allWords() {
    Words words;
    while (nextWord() == 1) words.push_back(described());
    return words;
  }

  Words textsOfAllWords() {
    Words words;
    while (nextWord() == 1) words.push_back(test::utf8(currentWord.text));
    return words;
  }

  test::ScopedFakeConsole console;
};

TEST_F(TokenizerTest, GapWeights) {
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
    test::resetAllState();
    input(cp("мама") + row.gap + cp("рама"));
    EXPECT_EQ(allWords(), (Words{"мама/0/0", "рама/" + std::to_string(row.weight) + "/0"}));
  }
}

TEST_F(TokenizerTest, LineChangesAndParagraphBreaks) {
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
      {"plain: breakAge is set to 1, not raised",
       0,
       70,
       5,
       "мама\n\nрама",
       {"мама/0/5", "рама/8/1"}},
      {"plain: no break leaves breakAge alone", 0, 70, 5, "мама\nрама", {"мама/0/5", "рама/0/5"}},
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
    test::resetAllState();
    settings.wordMode = row.wordMode;
    settings.pageWidth = row.pageWidth;
    tokenizer.breakAge = row.breakAgeBefore;
    input(cp(row.text));
    EXPECT_EQ(allWords(), row.expected);
  }
}

TEST_F(TokenizerTest, ProperNames) {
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
    test::resetAllState();
    settings.keepProperNames = row.keepProperNames;
    input(cp(row.text));
    EXPECT_EQ(textsOfAllWords(), row.expected);
  }
}

TEST_F(TokenizerTest, CharWeightChangesNothingInCountingMode) {
  tokenizer.countingMode = 1;
  tokenizer.sentenceEnd = 1;
  tokenizer.quoteSeen = 1;
  for (unsigned char byte : {'.', '"', ',', '-', ' ', 'x'}) EXPECT_EQ(charWeight(byte), 0) << byte;
  EXPECT_EQ(tokenizer.sentenceEnd, 1);
  EXPECT_EQ(tokenizer.quoteSeen, 1);
  EXPECT_EQ(tokenizer.spaceSeen, 0);
}

TEST_F(TokenizerTest, CountingMode) {
  tokenizer.countingMode = 1;
  console.fake.typedAhead = {27};
  input(cp("Петя, Вася. Коля\n\nмама"));
  EXPECT_EQ(allWords(), (Words{"петя/0/0", "вася/0/0", "коля/0/0", "мама/8/1"}));
  EXPECT_EQ(counters.wordNumber, 4);
  EXPECT_EQ(console.fake.out, "");
  EXPECT_EQ(console.fake.typedAhead.size(), 1u);  // the keyboard is not polled

  // No sentence mark was seen, so the main pass starts inside a sentence.
  tokenizer.countingMode = 0;
  console.fake.typedAhead.clear();
  std::rewind(inputStream);
  startPass();
  EXPECT_EQ(textsOfAllWords(), (Words{"о", "о", "коля", "мама"}));
}

TEST_F(TokenizerTest, LongWordsAreCutAt32Letters) {
  const std::string alphabet = "абвгдежзийклмнопрстуфхцчшщъыьэюя";
  input(cp("мама " + alphabet + "абвгдежз-мама"));
  EXPECT_EQ(allWords(), (Words{"мама/0/0", alphabet + "/1/0", "абвгдежз/0/0", "мама/1/0"}));
  EXPECT_EQ(std::strlen(currentWord.text), 4u);
}

TEST_F(TokenizerTest, GapWeightGoesToTheNewestGapOfTheWindow) {
  for (int32_t length : {1, 3, 9, 30}) {
    SCOPED_TRACE(length);
    test::resetAllState();
    settings.contextLength = length;
    input(cp("мама, рама"));
    ASSERT_EQ(nextWord(), 1);
    ASSERT_EQ(nextWord(), 1);
    for (int slot = 0; slot < kWindowSlots; ++slot)
      EXPECT_EQ(contextWindow.gaps[slot], slot == length - 1 ? 3 : 0) << "slot " << slot;
  }
}

TEST_F(TokenizerTest, ProgressLine) {
  struct Row {
    int autoMode;
    int32_t findings;
    int32_t wordNumberBefore;
    const char* text;
    const char* expected;  // UTF-8
  } rows[] = {
      {0, 5, 0, "мама рама", "\rСлово 1  \rСлово 2  "},
      {1, 3, 0, "мама", "\rСлово 1   Срабатываний 3"},
      {1, 0, 41, "мама", "\rСлово 42   Срабатываний 0"},
      {0, 0, INT32_MAX, "мама", "\rСлово 2147483648  "},
      {1, -1, -1, "мама", "\rСлово 0   Срабатываний 4294967295"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.expected);
    test::resetAllState();
    console.fake.out.clear();
    settings.autoMode = row.autoMode;
    counters.findings = row.findings;
    counters.wordNumber = row.wordNumberBefore;
    input(cp(row.text));
    while (nextWord() == 1) {
    }
    EXPECT_EQ(console.fake.out, cp(row.expected));
    EXPECT_EQ(console.fake.direct, "");
  }
}

TEST_F(TokenizerTest, EscEndsThePassAfterTheWordIsCounted) {
  settings.contextLength = 2;
  input(cp("мама, рама"));
  ASSERT_EQ(nextWord(), 1);
  console.fake.out.clear();
  console.fake.typedAhead = {27};
  EXPECT_EQ(nextWord(), 0);
  EXPECT_STREQ(currentWord.text, cp866<"рама">);
  EXPECT_EQ(contextWindow.gaps[1], 3);
  EXPECT_EQ(counters.wordNumber, 2);
  EXPECT_EQ(console.fake.out, cp("\rСлово 2  "));
  EXPECT_TRUE(console.fake.typedAhead.empty());
}

TEST_F(TokenizerTest, OtherKeysAreConsumedAndIgnored) {
  input(cp("мама рама папа"));
  console.fake.typedAhead = {'x', 27};
  EXPECT_EQ(nextWord(), 1);
  EXPECT_EQ(console.fake.typedAhead, std::deque<int>{27});
  EXPECT_EQ(nextWord(), 0);

  // A key that only comes while waiting is not waited for.
  console.fake.typedLater = {27};
  EXPECT_EQ(nextWord(), 1);
  EXPECT_STREQ(currentWord.text, cp866<"папа">);
  EXPECT_EQ(console.fake.typedLater.size(), 1u);
}

TEST_F(TokenizerTest, EndOfInputDuringAGap) {
  input(cp("мама , \n\n\n"));
  ASSERT_EQ(nextWord(), 1);
  contextWindow.gaps[settings.contextLength - 1] = 77;
  console.fake.out.clear();
  EXPECT_EQ(nextWord(), 0);
  EXPECT_STREQ(currentWord.text, cp866<"мама">);
  EXPECT_EQ(counters.wordNumber, 1);
  EXPECT_EQ(contextWindow.gaps[settings.contextLength - 1], 77);
  // The second line change of the gap marked the break before the end came.
  EXPECT_EQ(tokenizer.breakAge, 1);
  EXPECT_EQ(console.fake.out, "");
  EXPECT_EQ(nextWord(), 0);

  input("");
  EXPECT_EQ(nextWord(), 0);
  EXPECT_EQ(counters.wordNumber, 1);
}

TEST_F(TokenizerTest, InterruptEndsTheProcessAtTheNextWord) {
  input(cp("мама рама"));
  ASSERT_EQ(nextWord(), 1);
  interruptRequested = 1;
  EXPECT_EXIT(nextWord(), ::testing::ExitedWithCode(1), "");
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

TEST_F(TokenizerTest, ArbitraryInputGivesOnlyWellFormedWords) {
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
      test::resetAllState();
      settings.wordMode = mode.wordMode;
      settings.pageWidth = mode.pageWidth;
      input(in.bytes);
      int32_t words = 0;
      while (nextWord() == 1) {
        ++words;
        size_t length = strnlen(currentWord.text, sizeof currentWord.text);
        ASSERT_GE(length, 1u);
        ASSERT_LE(length, static_cast<size_t>(kMaxWordLetters));
        for (size_t i = 0; i < length; ++i)
          ASSERT_TRUE(isLower(currentWord.text + i)) << test::utf8(currentWord.text);
        expectLineFits(lineStore.currentLine, mode, "current line");
        for (const char* kept : lineStore.history) expectLineFits(kept, mode, "kept line");
        ASSERT_GE(tokenizer.cursor, 0);
        ASSERT_LE(tokenizer.cursor, static_cast<int32_t>(std::strlen(lineStore.currentLine)));
        if (words % 5 == 0 && peekLine() != nullptr)
          expectLineFits(lineStore.lookAhead, mode, "line read ahead");
        console.fake.out.clear();
      }
      EXPECT_EQ(counters.wordNumber, words);
      EXPECT_GT(words, 0);
    }
  }
}

TEST_F(TokenizerTest, BrokenLinesGiveBackEveryByte) {
  std::mt19937 random(4);
  std::string bytes;
  for (int i = 0; i < 100000; ++i) {
    unsigned r = random() % 10;
    bytes.push_back(r == 0 ? ' ' : r == 1 ? '\t' : static_cast<char>(0xA0 + r));
  }
  for (const Mode& mode : kModes) {
    if (!mode.wordMode) continue;
    SCOPED_TRACE(mode.pageWidth);
    test::resetAllState();
    settings.wordMode = 1;
    settings.pageWidth = mode.pageWidth;
    input(bytes);
    std::string joined;
    while (char* line = nextLine()) {
      expectLineFits(line, mode, "line");
      joined += line;
    }
    EXPECT_TRUE(joined == bytes) << "joined " << joined.size() << " of " << bytes.size();
  }
}

}  // namespace
}  // namespace qlt
