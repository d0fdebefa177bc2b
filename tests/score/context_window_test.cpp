#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "freq/freq.h"
#include "report/report.h"
#include "score/score.h"
#include "support/fake_console.h"
#include "support/test_support.h"
#include "text/text.h"

namespace qlt {

// Internal to the context window: the wordcount damping with the two weights
// given.
int32_t dampedDistance(int32_t dist, int32_t weightEarlier, int32_t weightLater);

namespace {

using test::cp;

// The numbers line of a finding record: 24 blanks before the text.
std::string numbers(const std::string& text) {
  return "\r\n" + std::string(24, ' ') + text + "\r\n";
}

class ContextWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::resetAllState();
    settings.useWordCount = 0;
    settings.autoMode = 1;
    logStream = std::tmpfile();
  }
  void TearDown() override {
    if (inputStream != nullptr) std::fclose(inputStream);
    if (logStream != nullptr) std::fclose(logStream);
    test::resetAllState();
  }

  void useContextLength(int32_t length) {
    settings.contextLength = length;
    distanceDivisor = 32 * length * length;
  }

  void feed(const std::string& text) {
    inputStream = test::streamOf(text);
    startPass();
  }

  // The checking loop over the input. Returns 1 when a report ended it.
  int checkAll() {
    while (nextWord()) {
      if (checkWord() != 0) return 1;
      shiftWindow();
    }
    return 0;
  }

  std::string log() { return test::contentsOf(logStream); }

  test::ScopedFakeConsole console;
};

TEST(BadnessTest, DecaysWithTheSquareOfTheDistance) {
  struct Row {
    uint32_t sim;
    int32_t dist;
    int32_t divisor;
    int32_t badness;
  };
  const Row rows[] = {
      {750, 0, 2592, 750},
      {750, 1, 2592, 749},
      {750, 10, 2592, 721},
      {750, 23, 2592, 611},
      {750, 24, 2592, 600},
      {750, 25, 2592, 589},
      {750, 100, 2592, 15},
      {750, 1, 32, 726},
      {1118, 3, 2592, 1114},
      // dist * dist leaves the 32-bit range here.
      {750, 50000, 2592, 0},
      {750, std::numeric_limits<int32_t>::max(), 28800, 0},
  };
  for (const Row& row : rows)
    EXPECT_EQ(badnessOf(row.sim, row.dist, row.divisor), row.badness)
        << "sim " << row.sim << " dist " << row.dist << " divisor " << row.divisor;
}

TEST(DampingTest, ScalesByTheWordWeights) {
  struct Row {
    int32_t dist, weightEarlier, weightLater, damped;
  };
  const int32_t maxInt = std::numeric_limits<int32_t>::max();
  const Row rows[] = {
      {1, 1000, 1000, 1},
      {1, 100, 100, 10},
      {10, 100, 100, 100},
      {0, 1, 1, 0},
      {7, 1, 2, 4666},
      {25, 1000, 1, 49},
      {3, 1000, 999, 3},
      // 2000 * dist does not fit 32 bits; the quotient is kept within them.
      {3000000, 1000, 1000, 3000000},
      {maxInt, 1, 1, maxInt},
  };
  for (const Row& row : rows)
    EXPECT_EQ(dampedDistance(row.dist, row.weightEarlier, row.weightLater), row.damped)
        << "dist " << row.dist << " weights " << row.weightEarlier << ", " << row.weightLater;
}

// Findings of whole texts in autoMode, as the run log records them.
TEST_F(ContextWindowTest, FindingsOfSmallTexts) {
  // Eight words that share no letter with рама and hardly any with each other:
  // each adds 2 to the distance of the two рама.
  const std::string eight = " слово книги носок волки тесто пенек сутки ключи ";
  struct Row {
    const char* name;
    std::string text;
    int32_t contextLength;
    int32_t threshold;
    std::string log;  // UTF-8
  };
  const std::vector<Row> rows = {
      {"neighbours", "рама рама\n", 9, 600,
       "\r\nрама рама\r\n^^^^ ^^^^" + numbers("line 1   sim = 750  dist = 1  badness = 749")},
      {"one short word between", "рама и рама\n", 9, 600,
       "\r\nрама и рама\r\n^^^^   ^^^^" + numbers("line 1   sim = 750  dist = 3  badness = 747")},
      {"line change of weight 0", "рама\nрама\n", 9, 600,
       "\r\nрама\r\n^^^^\r\nрама\r\n^^^^" + numbers("line 2   sim = 750  dist = 0  badness = 750")},
      {"distance 25 at the default threshold", "рама" + eight + "рама\n", 9, 600, ""},
      {"distance 25 at a threshold equal to the badness", "рама" + eight + "рама\n", 9, 589, ""},
      {"distance 25 below 589", "рама" + eight + "рама\n", 9, 588,
       "\r\nрама" + eight + "рама\r\n^^^^" + std::string(49, ' ') + "^^^^" +
           numbers("line 1   sim = 750  dist = 25  badness = 589")},
      // Any pair with a similarity above 0 would be reported; the empty slots
      // are passed over without being scored.
      {"empty slots are never scored", "рама рама\n", 9, -1000,
       "\r\nрама рама\r\n^^^^ ^^^^" + numbers("line 1   sim = 750  dist = 1  badness = 749")},
      {"oldest first", "рама рама рама\n", 9, 600,
       "\r\nрама рама рама\r\n^^^^ ^^^^" + numbers("line 1   sim = 750  dist = 1  badness = 749") +
           "\r\nрама рама рама\r\n^^^^      ^^^^" +
           numbers("line 1   sim = 750  dist = 4  badness = 745") +
           "\r\nрама рама рама\r\n     ^^^^ ^^^^" +
           numbers("line 1   sim = 750  dist = 1  badness = 749")},
      {"context of one word", "рама рама рама\n", 1, 600,
       "\r\nрама рама рама\r\n^^^^ ^^^^" + numbers("line 1   sim = 750  dist = 1  badness = 726") +
           "\r\nрама рама рама\r\n     ^^^^ ^^^^" +
           numbers("line 1   sim = 750  dist = 1  badness = 726")},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TearDown();
    SetUp();
    useContextLength(row.contextLength);
    settings.threshold = row.threshold;
    feed(cp(row.text));
    EXPECT_EQ(checkAll(), 0);
    EXPECT_EQ(test::utf8(log()), row.log);
  }
}

TEST_F(ContextWindowTest, ContextOfOneWordUsesSlotZeroOnly) {
  useContextLength(1);
  feed(cp("рама, окно\n"));
  checkAll();
  EXPECT_STREQ(contextWindow.words[0], cp("окно").c_str());
  EXPECT_EQ(contextWindow.gaps[0], 3);
  for (int slot = 1; slot < kWindowSlots; ++slot) EXPECT_EQ(contextWindow.words[slot][0], '\0');
}

TEST_F(ContextWindowTest, BreakAgeFollowsTheBreakThroughTheWindow) {
  useContextLength(3);
  feed(cp("кот\n\nпес лес дом кит ель\n\nюг\n"));
  std::vector<int32_t> ages;
  while (nextWord()) {
    ages.push_back(tokenizer.breakAge);
    shiftWindow();
  }
  EXPECT_EQ(ages, (std::vector<int32_t>{0, 1, 2, 3, 0, 0, 1}));
}

TEST_F(ContextWindowTest, ASlotHoldsAWholeWordOf32Letters) {
  const std::string word(kMaxWordLetters, '\xA0');
  std::strcpy(currentWord.text, word.c_str());
  shiftWindow();
  EXPECT_EQ(std::string(contextWindow.words[8]), word);
}

TEST_F(ContextWindowTest, ALongEarlierWordIsComparedInFull) {
  settings.threshold = 0;
  const std::string long25 = cp("переработкапереработкарам");
  ASSERT_EQ(long25.size(), 25u);
  feed(long25 + " " + long25 + "\n");
  checkAll();
  const uint32_t whole = similarity(long25.c_str(), long25.c_str());
  ASSERT_NE(whole, similarity(long25.substr(0, 19).c_str(), long25.c_str()));
  EXPECT_NE(log().find("sim = " + std::to_string(whole) + " "), std::string::npos)
      << test::utf8(log());
}

TEST_F(ContextWindowTest, AReportThatEndsTheRunStopsTheScoring) {
  settings.autoMode = 0;
  // Yes for the first pair; Esc for the oldest pair of the third word.
  console.fake.typedLater = {'y', 27, 'y'};
  feed(cp("рама рама рама\n"));
  EXPECT_EQ(checkAll(), 1);
  EXPECT_EQ(counters.findings, 2);
  EXPECT_EQ(counters.written, 1);
  EXPECT_EQ(console.fake.typedLater.size(), 1u) << "the newest pair was scored and asked about";
  EXPECT_EQ(test::utf8(log()), "\r\nрама рама рама\r\n^^^^ ^^^^" +
                                   numbers("line 1   sim = 750  dist = 1  badness = 749"));
  // The word whose report ended the run did not enter the window.
  EXPECT_EQ(contextWindow.words[6][0], '\0');
}

// The weights come from a real wordcount pass: рама is half of the four
// words, which with coefficient 27 weighs 1 + 1000 / (8 + 27 f) = 100.
TEST_F(ContextWindowTest, FrequentWordsStandFurtherApart) {
  struct Row {
    std::string text;
    int32_t threshold;
    std::string log;
  };
  const Row rows[] = {
      {"рама рама лес кот\n", 600,
       "\r\nрама рама лес кот\r\n^^^^ ^^^^" +
           numbers("line 1   sim = 750  dist = 10  badness = 721")},
      {"рама;;; рама лес кот\n", 14,
       "\r\nрама;;; рама лес кот\r\n^^^^    ^^^^" +
           numbers("line 1   sim = 750  dist = 100  badness = 15")},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    TearDown();
    SetUp();
    settings.useWordCount = 1;
    settings.coefficient = 27;
    settings.threshold = row.threshold;
    inputStream = test::streamOf(cp(row.text));
    ASSERT_EQ(runWordCount(), 0);
    ASSERT_EQ(wordWeight(cp("рама").c_str()), 100);
    startPass();
    EXPECT_EQ(checkAll(), 0);
    EXPECT_EQ(test::utf8(log()), row.log);
  }
}

}  // namespace
}  // namespace qlt
