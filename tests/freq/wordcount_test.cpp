#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "freq/freq.h"
#include "support/fake_console.h"
#include "support/test_support.h"
#include "text/text.h"

namespace qlt {
namespace {

using test::cp;

class WordCountTest : public ::testing::Test {
 protected:
  void SetUp() override { test::resetAllState(); }
  void TearDown() override {
    closeStreams();
    test::resetAllState();
  }
  void closeStreams() {
    if (inputStream != nullptr) std::fclose(inputStream);
    if (logStream != nullptr) std::fclose(logStream);
    inputStream = logStream = nullptr;
  }

  // Runs the pass over `text` (CP866 bytes) with a fresh log.
  int count(const std::string& text) {
    closeStreams();
    inputStream = test::streamOf(text);
    logStream = std::tmpfile();
    return runWordCount();
  }

  std::string log() { return test::contentsOf(logStream); }

  // The count of the slot holding `word`, or -1.
  static int countOf(const std::string& word) {
    for (int i = 0; i < wordCountTable.usedSlots; ++i)
      if (word == wordCountTable.slots[i]) return wordCountTable.counts[i];
    return -1;
  }

  test::ScopedFakeConsole console;
};

std::string repeat(const std::string& words, int times) {
  std::string s;
  for (int i = 0; i < times; ++i) s += words + " ";
  return s + "\n";
}

TEST_F(WordCountTest, FormsOfAStemShareTheFirstSlot) {
  ASSERT_EQ(count(cp("Слово, слова и словом.\nДом, домик, домики.\n")), 0);
  EXPECT_EQ(countOf(cp("слово")), 3) << "the form seen first keeps the slot";
  EXPECT_EQ(countOf(cp("слова")), -1);
  // домик is counted on дом; домики shares a stem with домик but not with
  // the stored дом (lengths 3 and 6), so it gets a slot of its own.
  EXPECT_EQ(countOf(cp("дом")), 2);
  EXPECT_EQ(countOf(cp("домики")), 1);
  EXPECT_EQ(countOf(cp("и")), 1);
  EXPECT_EQ(wordCountTable.usedSlots, 4);
}

TEST_F(WordCountTest, LongWordsAddToTheTotalOnly) {
  settings.dumpWordCount = 1;
  const std::string twenty = cp("абвгдежзийклмнопрсту");  // 20 letters
  ASSERT_EQ(twenty.size(), 20u);
  ASSERT_EQ(count(twenty + " " + twenty + cp(" кот кот\n")), 0);
  EXPECT_EQ(countOf(twenty), -1);
  EXPECT_EQ(wordCountTable.usedSlots, 1);
  EXPECT_NE(log().find("=== Word occurrences: 4\r\n"), std::string::npos) << test::utf8(log());
}

TEST_F(WordCountTest, DumpBlockLayoutAndOrder) {
  settings.dumpWordCount = 1;
  // Equal counts are ordered by first byte: д, к, п. The tabs put every
  // count in column 25 for words of 16, 8 and 7 letters.
  ASSERT_EQ(count(repeat(cp("пароход карандаш достопримечатель"), 2) + cp("был был был\n")), 0);
  EXPECT_EQ(log(),
            "=== WORDCOUNT\r\n"
            "=== Lines: 2 \r\n"
            "=== Word occurrences: 9\r\n"
            "=== Words listed: 4\r\n" +
                cp("был") + "\t\t\t 3\r\n" + cp("достопримечатель") + "\t 2\r\n" + cp("карандаш") +
                "\t\t 2\r\n" + cp("пароход") + "\t\t\t 2\r\n" + "=== END WORDCOUNT\r\n\r\n");
}

TEST_F(WordCountTest, SortByCountThenFirstByte) {
  ASSERT_EQ(count(repeat(cp("тот все"), 5) + repeat(cp("был"), 7) + cp("один\n")), 0);
  ASSERT_EQ(wordCountTable.listedCount, 3) << "a word seen once is not listed";
  EXPECT_EQ(std::string(wordCountTable.listed[0].word), cp("был"));
  EXPECT_EQ(std::string(wordCountTable.listed[1].word), cp("все"));
  EXPECT_EQ(std::string(wordCountTable.listed[2].word), cp("тот"));
  EXPECT_EQ(wordWeight(cp("один").c_str()), 1000);
}

TEST_F(WordCountTest, WeightsFollowTheFrequency) {
  // c of N for a word, filled up with the one-letter word я.
  const struct {
    int c, n, coefficient, weight;
  } rows[] = {
      {5, 5, 50, 1},
      {2, 4, 50, 85},
      {3, 30, 50, 281},
      {2, 200, 50, 561},
      {2, 1000, 50, 757},
      {2, 8000, 50, 1000},
      // K x f is formed in double from the float f: a float product would give 751.
      {2, 1024, 52, 750},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::to_string(row.c) + " of " + std::to_string(row.n) +
                 " K=" + std::to_string(row.coefficient));
    test::resetAllState();
    settings.coefficient = row.coefficient;
    std::string text = repeat(cp("кот"), row.c) + repeat(cp("я"), row.n - row.c);
    ASSERT_EQ(count(text), 0);
    EXPECT_EQ(wordWeight(cp("кот").c_str()), row.weight);
    EXPECT_EQ(wordWeight(cp("код").c_str()), row.weight) << "looked up by stem";
    EXPECT_EQ(wordWeight(cp("собака").c_str()), 1000);
  }
}

TEST_F(WordCountTest, TextWithoutLetters) {
  settings.dumpWordCount = 1;
  ASSERT_EQ(count("123 ... !!!\n\n"), 0);
  EXPECT_EQ(wordCountTable.listedCount, 0);
  EXPECT_EQ(wordWeight(cp("кот").c_str()), 1000);
  EXPECT_EQ(log(),
            "=== WORDCOUNT\r\n=== Lines: 2 \r\n=== Word occurrences: 0\r\n"
            "=== Words listed: 0\r\n=== END WORDCOUNT\r\n\r\n");
}

TEST_F(WordCountTest, FullTableStopsTheCounting) {
  settings.dumpWordCount = 1;
  // Four-letter words whose first three letters differ pairwise never share
  // a stem (it takes a common beginning of 3), so each needs a slot.
  auto letter = [](int k) { return static_cast<char>(k < 16 ? 0xA0 + k : 0xE0 + k - 16); };
  std::string text;
  for (int i = 0; i <= kCountSlots; ++i) {
    text += {letter(i % 32), letter(i / 32 % 32), letter(i / 1024), letter(0)};
    text += i % 10 == 9 ? "\n" : " ";
  }
  text += cp(" кот кот кот\n");
  ASSERT_EQ(count(text), 0);
  EXPECT_EQ(wordCountTable.incomplete, 1);
  EXPECT_EQ(wordCountTable.usedSlots, kCountSlots);
  EXPECT_NE(log().find(" (could not process all of file)\r\n=== Word occurrences: 3001\r\n"),
            std::string::npos)
      << "the 3001st word is counted in the total";
  EXPECT_EQ(wordWeight(cp("кот").c_str()), 1000) << "words after the stop are not counted";
}

TEST_F(WordCountTest, EscStopsThePassAndOtherKeysDoNot) {
  settings.dumpWordCount = 1;
  console.fake.typedAhead = {'x'};
  ASSERT_EQ(count(repeat(cp("кот"), 10)), 0) << "another key is consumed and ignored";
  EXPECT_TRUE(console.fake.typedAhead.empty());

  test::resetAllState();
  settings.dumpWordCount = 1;
  console.fake.typedAhead = {27};
  counters.startLine = 3;
  EXPECT_EQ(count(repeat(cp("кот"), 10)), 1);
  EXPECT_EQ(counters.lineNumber, 0);
  EXPECT_EQ(counters.wordNumber, 0);
  EXPECT_EQ(log(), "") << "no dump after Esc";
}

TEST_F(WordCountTest, ConsoleMessages) {
  ASSERT_EQ(count(cp("кот\n")), 0);
  EXPECT_EQ(console.fake.out,
            "Compiling the wordcount...\rSorting...                \rCalculating... \r");
}

TEST_F(WordCountTest, ReturnsToTheStartLine) {
  counters.startLine = 2;
  ASSERT_EQ(count("first\nsecond\nthird\n"), 0);
  EXPECT_EQ(counters.lineNumber, 2);
  EXPECT_EQ(counters.wordNumber, 0);
  EXPECT_EQ(std::string(lineStore.currentLine), "second");
  EXPECT_EQ(tokenizer.countingMode, 0);

  // Beyond the end: the read that meets the end is counted too.
  test::resetAllState();
  counters.startLine = 10;
  ASSERT_EQ(count("first\nsecond\n"), 0);
  EXPECT_EQ(counters.lineNumber, 3);
}

TEST_F(WordCountTest, WordProcessorModeReturnsBehindTheHeader) {
  settings.wordMode = 1;
  counters.startLine = 1;
  std::string header(128, 'H');
  header[60] = '\n';
  closeStreams();
  inputStream = test::streamOf(header + "first line\r\nsecond\r\n");
  logStream = std::tmpfile();
  std::fseek(inputStream, 128, SEEK_SET);
  ASSERT_EQ(runWordCount(), 0);
  EXPECT_EQ(std::string(lineStore.currentLine), "first line");
}

TEST_F(WordCountTest, AllocationFailureIsAFailure) {
  test::ChildResult r = test::runInChild([] {
    allocateCountBlock = [](size_t) -> void* { return nullptr; };
    inputStream = test::streamOf("x\n");
    runWordCount();
  });
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.output, "!  Cannot allocate memory\n");
}

// The counting and the weight lookup search only the entries that share the
// word's first byte; they must find what a plain search from entry 0 finds.
TEST_F(WordCountTest, IndexedSearchesMatchThePlainSearch) {
  std::mt19937 rng(7);
  // Few letters, so that stems collide often.
  const std::string letters = cp("аомнрс");
  auto randomWord = [&] {
    std::string w;
    int len = 1 + static_cast<int>(rng() % 6);
    for (int i = 0; i < len; ++i) w.push_back(letters[rng() % letters.size()]);
    return w;
  };
  std::vector<std::string> text;
  std::string bytes;
  for (int i = 0; i < 20000; ++i) {
    text.push_back(randomWord());
    bytes += text.back() + (i % 12 == 11 ? "\n" : " ");
  }
  ASSERT_EQ(count(bytes), 0);
  ASSERT_EQ(wordCountTable.incomplete, 0) << "the text must fit the table";

  std::vector<std::string> slots;
  std::vector<int> counts;
  for (const auto& w : text) {
    size_t s = 0;
    while (s < slots.size() && !sameStem(slots[s].c_str(), w.c_str())) ++s;
    if (s == slots.size()) {
      slots.push_back(w);
      counts.push_back(0);
    }
    ++counts[s];
  }
  ASSERT_EQ(wordCountTable.usedSlots, static_cast<int>(slots.size()));
  for (size_t s = 0; s < slots.size(); ++s) {
    EXPECT_EQ(std::string(wordCountTable.slots[s]), slots[s]);
    EXPECT_EQ(wordCountTable.counts[s], counts[s]);
  }
  for (int i = 0; i < 2000; ++i) {
    std::string probe = randomWord() + (i % 3 == 0 ? randomWord() : "");
    int32_t expected = 1000;
    for (int e = 0; e < wordCountTable.listedCount; ++e)
      if (sameStem(wordCountTable.listed[e].word, probe.c_str())) {
        expected = wordCountTable.listed[e].value;
        break;
      }
    EXPECT_EQ(wordWeight(probe.c_str()), expected) << test::utf8(probe);
  }
}

}  // namespace
}  // namespace qlt
