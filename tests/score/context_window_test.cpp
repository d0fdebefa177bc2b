#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "freq.h"
#include "score.h"
#include "support/test_support.h"
#include "text.h"

namespace qlt {
namespace {

using test::cp;

// One checking pass: the real loop, handing its pairs to a sink that notes
// what an output sees of each.
struct CheckingPass {
  test::TestRun run;
  test::WatchingSink sink{run.reader, run.window};
  ScoreOptions options = scoreOptions(9, 600, 0);

  // Checks `text` (UTF-8) against the window as it stands.
  LoopEnd check(const std::string& text) {
    run.input(cp(text));
    return checkRest(nullptr);
  }
  // Checks the reader's input from where it stands; `weights` is the table of
  // a wordcount pass.
  LoopEnd checkRest(const WordCountTable* weights) {
    return checkingLoop(run.reader, run.window, options, weights, sink);
  }
  // Each pair handed on, as test::describe puts it.
  std::vector<std::string> seen() const {
    std::vector<std::string> out;
    for (const test::SeenFinding& finding : sink.seen) out.push_back(test::describe(finding));
    return out;
  }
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

// The pairs of whole texts that reach the sink.
TEST(ContextWindowTest, FindingsOfSmallTexts) {
  // Eight words that share no letter with рама and hardly any with each other:
  // each adds 2 to the distance of the two рама.
  const std::string eight = " слово книги носок волки тесто пенек сутки ключи ";
  struct Row {
    const char* name;
    std::string text;
    int32_t contextLength;
    int32_t threshold;
    std::vector<std::string> seen;
  };
  const std::vector<Row> rows = {
      {"neighbours",
       "рама рама\n",
       9,
       600,
       {"line 1: рама ~ рама, 1 back: sim 750, dist 1, badness 749"}},
      {"one short word between",
       "рама и рама\n",
       9,
       600,
       {"line 1: рама ~ рама, 2 back: sim 750, dist 3, badness 747"}},
      {"line change of weight 0",
       "рама\nрама\n",
       9,
       600,
       {"line 2: рама ~ рама, 1 back: sim 750, dist 0, badness 750"}},
      {"distance 25 at the default threshold", "рама" + eight + "рама\n", 9, 600, {}},
      {"distance 25 at a threshold equal to the badness", "рама" + eight + "рама\n", 9, 589, {}},
      {"distance 25 below 589",
       "рама" + eight + "рама\n",
       9,
       588,
       {"line 1: рама ~ рама, 9 back: sim 750, dist 25, badness 589"}},
      // Any pair with a similarity above 0 would be handed on; the empty
      // slots are passed over without being scored.
      {"empty slots are never scored",
       "рама рама\n",
       9,
       -1000,
       {"line 1: рама ~ рама, 1 back: sim 750, dist 1, badness 749"}},
      {"oldest first",
       "рама рама рама\n",
       9,
       600,
       {"line 1: рама ~ рама, 1 back: sim 750, dist 1, badness 749",
        "line 1: рама ~ рама, 2 back: sim 750, dist 4, badness 745",
        "line 1: рама ~ рама, 1 back: sim 750, dist 1, badness 749"}},
      {"context of one word",
       "рама рама рама\n",
       1,
       600,
       {"line 1: рама ~ рама, 1 back: sim 750, dist 1, badness 726",
        "line 1: рама ~ рама, 1 back: sim 750, dist 1, badness 726"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    CheckingPass pass;
    pass.options = scoreOptions(row.contextLength, row.threshold, 0);
    EXPECT_EQ(pass.check(row.text), LoopEnd::EndOfInput);
    EXPECT_EQ(pass.seen(), row.seen);
  }
}

// A word of the caller's rule: рама and и, as a filter of the editor's mode
// would drop every pair of them.
bool silentRamaAndI(const char* word) {
  return std::strcmp(word, cp866<"рама">) == 0 || std::strcmp(word, cp866<"и">) == 0;
}

TEST(ContextWindowTest, ASilentWordPairsOnlyWithItselfRightBeforeIt) {
  struct Row {
    const char* text;
    std::vector<std::string> seen;
  };
  const std::vector<Row> rows = {
      {"рама рама\n", {"line 1: рама ~ рама, 1 back: sim 750, dist 1, badness 749"}},
      {"рама и рама\n", {}},
      {"рама, рама\n", {"line 1: рама ~ рама, 1 back: sim 750, dist 3, badness 747"}},
      {"рамы рама\n", {}},  // another word beside it
      {"рамы и рамы\n", {"line 1: рамы ~ рамы, 2 back: sim 828, dist 3, badness 825"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    CheckingPass pass;
    pass.options.silentWord = silentRamaAndI;
    EXPECT_EQ(pass.check(row.text), LoopEnd::EndOfInput);
    EXPECT_EQ(pass.seen(), row.seen);
  }
}

TEST(ContextWindowTest, ContextOfOneWordUsesSlotZeroOnly) {
  CheckingPass pass;
  pass.options = scoreOptions(1, 600, 0);
  pass.check("рама, окно\n");
  const ContextWindow& window = pass.run.window;
  EXPECT_STREQ(window.words[0], cp("окно").c_str());
  EXPECT_EQ(window.gaps[0], 3);
  for (int slot = 1; slot < kWindowSlots; ++slot) {
    EXPECT_EQ(window.words[slot][0], '\0');
    EXPECT_EQ(window.gaps[slot], 0);
  }
}

// The context length keeps to the window whatever the settings hold, and the
// divisor follows the length kept.
TEST(ContextWindowTest, ScoreOptionsKeepTheLengthWithinTheWindow) {
  struct Row {
    int32_t asked, kept;
  };
  const Row rows[] = {{-5, 1}, {0, 1}, {1, 1}, {9, 9}, {30, 30}, {31, 30}, {1000, 30}};
  for (const Row& row : rows) {
    const ScoreOptions options = scoreOptions(row.asked, 600, 1);
    EXPECT_EQ(options.contextLength, row.kept) << row.asked;
    EXPECT_EQ(options.distanceDivisor, 32 * row.kept * row.kept) << row.asked;
  }
}

TEST(ContextWindowTest, ASlotHoldsAWholeWordOf32Letters) {
  const std::string word(kMaxWordLetters, '\xA0');
  CurrentWord current;
  std::strcpy(current.text, word.c_str());
  ContextWindow window;
  shiftWindow(window, current, scoreOptions(9, 600, 0));
  EXPECT_EQ(std::string(window.words[8]), word);
}

TEST(ContextWindowTest, ALongEarlierWordIsComparedInFull) {
  CheckingPass pass;
  pass.options = scoreOptions(9, 0, 0);
  const std::string long25 = "переработкапереработкарам";
  ASSERT_EQ(cp(long25).size(), 25u);
  pass.check(long25 + " " + long25 + "\n");
  const std::string bytes = cp(long25);
  const uint32_t whole = similarity(bytes.c_str(), bytes.c_str());
  ASSERT_NE(whole, similarity(bytes.substr(0, 19).c_str(), bytes.c_str()));
  ASSERT_EQ(pass.sink.seen.size(), 1u);
  EXPECT_EQ(pass.sink.seen[0].earlier, bytes);
  EXPECT_EQ(pass.sink.seen[0].finding.sim, whole);
}

// A wordcount pass with nobody watching: no screen, no Esc.
class QuietCounting final : public CountingHooks {
 public:
  void countingBegins() override {}
  void say(const char*) override {}
  bool escPressed() override { return false; }
};

// The weights come from a real wordcount pass: рама is half of the four
// words, which with coefficient 27 weighs 1 + 1000 / (8 + 27 f) = 100.
TEST(ContextWindowTest, FrequentWordsStandFurtherApart) {
  struct Row {
    const char* name;
    std::string text;
    int32_t useWordCount;
    int32_t threshold;
    std::vector<std::string> seen;
  };
  const Row rows[] = {
      {"a frequent word next to itself",
       "рама рама лес кот\n",
       1,
       600,
       {"line 1: рама ~ рама, 1 back: sim 750, dist 10, badness 721"}},
      {"the same, three semicolons apart",
       "рама;;; рама лес кот\n",
       1,
       14,
       {"line 1: рама ~ рама, 1 back: sim 750, dist 100, badness 15"}},
      // The table is there, but the settings say not to use it.
      {"the table not used",
       "рама рама лес кот\n",
       0,
       600,
       {"line 1: рама ~ рама, 1 back: sim 750, dist 1, badness 749"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    CheckingPass pass;
    pass.options = scoreOptions(9, row.threshold, row.useWordCount);
    pass.run.input(cp(row.text));
    QuietCounting hooks;
    WordCountOptions counting;
    counting.coefficient = 27;
    test::StringLogSink log;
    ASSERT_EQ(runWordCount(pass.run.table, pass.run.reader, counting, hooks, log),
              CountStatus::Done);
    ASSERT_EQ(wordWeight(pass.run.table, cp("рама").c_str()), 100);
    ASSERT_EQ(log.text, "") << "no dump asked for";
    EXPECT_EQ(pass.checkRest(&pass.run.table), LoopEnd::EndOfInput);
    EXPECT_EQ(pass.seen(), row.seen);
  }
}

}  // namespace
}  // namespace qlt
