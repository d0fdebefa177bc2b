#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "freq.h"
#include "support/test_support.h"
#include "text.h"

namespace qlt {
namespace {

using test::cp;
using Events = std::vector<std::string>;

// What the pass told the screen, in order, and Esc answers from a script
// (no answer left: no Esc). Can raise the Ctrl-C flag on a given poll.
class RecordingHooks final : public CountingHooks {
 public:
  void countingBegins() override { events.push_back("<counting begins>"); }
  void say(const char* text) override {
    events.emplace_back(text);
    if (onSay) onSay(text);
  }
  bool escPressed() override {
    ++polls;
    if (polls == interruptOnPoll) *interrupt = 1;
    if (escAnswers.empty()) return false;
    bool esc = escAnswers.front();
    escAnswers.pop_front();
    return esc;
  }

  Events events;
  std::deque<bool> escAnswers;
  int polls = 0;
  int interruptOnPoll = 0;  // 0: never
  InterruptFlag* interrupt = nullptr;
  std::function<void(const std::string&)> onSay;  // called with each message
};

// One wordcount pass and what it needs, wired as the run flow wires them.
struct CountingRun {
  test::TestRun run;
  WordCountOptions options;
  RecordingHooks hooks;
  test::StringLogSink log;

  CountingRun() { hooks.interrupt = &run.interrupt; }

  // Runs the pass over `text` (CP866 bytes).
  CountStatus count(const std::string& text) {
    run.input(text);
    return runWordCount(run.table, run.reader, options, hooks, log);
  }

  // The count of the slot holding `word`, or -1.
  int countOf(const std::string& word) const {
    for (int i = 0; i < run.table.usedSlots; ++i)
      if (word == run.table.slots[static_cast<size_t>(i)]) return run.table.counts[i];
    return -1;
  }

  int32_t weight(const std::string& word) const { return wordWeight(run.table, word.c_str()); }
};

std::string repeat(const std::string& words, int times) {
  std::string s;
  for (int i = 0; i < times; ++i) s += words + " ";
  return s + "\n";
}

TEST(WordCountTest, FormsOfAStemShareTheFirstSlot) {
  CountingRun c;
  ASSERT_EQ(c.count(cp("Слово, слова и словом.\nДом, домик, домики.\n")), CountStatus::Done);
  EXPECT_EQ(c.countOf(cp("слово")), 3) << "the form seen first keeps the slot";
  EXPECT_EQ(c.countOf(cp("слова")), -1);
  // домик is counted on дом; домики shares a stem with домик but not with
  // the stored дом (lengths 3 and 6), so it gets a slot of its own.
  EXPECT_EQ(c.countOf(cp("дом")), 2);
  EXPECT_EQ(c.countOf(cp("домики")), 1);
  EXPECT_EQ(c.countOf(cp("и")), 1);
  EXPECT_EQ(c.run.table.usedSlots, 4);
}

TEST(WordCountTest, LongWordsAddToTheTotalOnly) {
  CountingRun c;
  c.options.dumpWordCount = 1;
  const std::string twenty = cp("абвгдежзийклмнопрсту");  // 20 letters
  ASSERT_EQ(twenty.size(), 20u);
  ASSERT_EQ(c.count(twenty + " " + twenty + cp(" кот кот\n")), CountStatus::Done);
  EXPECT_EQ(c.countOf(twenty), -1);
  EXPECT_EQ(c.run.table.usedSlots, 1);
  EXPECT_NE(c.log.text.find("=== Word occurrences: 4\r\n"), std::string::npos)
      << test::utf8(c.log.text);
}

TEST(WordCountTest, DumpBlockLayoutAndOrder) {
  CountingRun c;
  c.options.dumpWordCount = 1;
  // Equal counts are ordered by first byte: д, к, п. The tabs put every
  // count in column 25 for words of 16, 8 and 7 letters.
  ASSERT_EQ(c.count(repeat(cp("пароход карандаш достопримечатель"), 2) + cp("был был был\n")),
            CountStatus::Done);
  EXPECT_EQ(c.log.text,
            "=== WORDCOUNT\r\n"
            "=== Lines: 2 \r\n"
            "=== Word occurrences: 9\r\n"
            "=== Words listed: 4\r\n" +
                cp("был") + "\t\t\t 3\r\n" + cp("достопримечатель") + "\t 2\r\n" + cp("карандаш") +
                "\t\t 2\r\n" + cp("пароход") + "\t\t\t 2\r\n" + "=== END WORDCOUNT\r\n\r\n");
  EXPECT_EQ(c.log.appends, 1) << "the dump goes to the log as one block";
}

TEST(WordCountTest, NoDumpUnlessAsked) {
  CountingRun c;
  ASSERT_EQ(c.count(repeat(cp("кот"), 3)), CountStatus::Done);
  EXPECT_EQ(c.log.appends, 0);
}

TEST(WordCountTest, SortByCountThenFirstByte) {
  CountingRun c;
  ASSERT_EQ(c.count(repeat(cp("тот все"), 5) + repeat(cp("был"), 7) + cp("один\n")),
            CountStatus::Done);
  ASSERT_EQ(c.run.table.listedCount, 3) << "a word seen once is not listed";
  EXPECT_EQ(std::string(c.run.table.listed[0].word), cp("был"));
  EXPECT_EQ(std::string(c.run.table.listed[1].word), cp("все"));
  EXPECT_EQ(std::string(c.run.table.listed[2].word), cp("тот"));
  EXPECT_EQ(c.weight(cp("один")), 1000);
}

TEST(WordCountTest, WeightsFollowTheFrequency) {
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
    CountingRun c;
    c.options.coefficient = row.coefficient;
    std::string text = repeat(cp("кот"), row.c) + repeat(cp("я"), row.n - row.c);
    ASSERT_EQ(c.count(text), CountStatus::Done);
    EXPECT_EQ(c.weight(cp("кот")), row.weight);
    EXPECT_EQ(c.weight(cp("код")), row.weight) << "looked up by stem";
    EXPECT_EQ(c.weight(cp("собака")), 1000);
  }
}

TEST(WordCountTest, TextWithoutLetters) {
  CountingRun c;
  c.options.dumpWordCount = 1;
  ASSERT_EQ(c.count("123 ... !!!\n\n"), CountStatus::Done);
  EXPECT_EQ(c.run.table.listedCount, 0);
  EXPECT_EQ(c.weight(cp("кот")), 1000);
  EXPECT_EQ(c.log.text,
            "=== WORDCOUNT\r\n=== Lines: 2 \r\n=== Word occurrences: 0\r\n"
            "=== Words listed: 0\r\n=== END WORDCOUNT\r\n\r\n");
}

TEST(WordCountTest, FullTableStopsTheCounting) {
  CountingRun c;
  c.options.dumpWordCount = 1;
  // Four-letter words whose first three letters differ pairwise never share
  // a stem (it takes a common beginning of 3), so each needs a slot.
  auto letter = [](int k) { return static_cast<char>(k < 16 ? 0xA0 + k : 0xE0 + k - 16); };
  std::string text;
  for (int i = 0; i <= kCountSlots; ++i) {
    text += {letter(i % 32), letter(i / 32 % 32), letter(i / 1024), letter(0)};
    text += i % 10 == 9 ? "\n" : " ";
  }
  text += cp(" кот кот кот\n");
  ASSERT_EQ(c.count(text), CountStatus::Done);
  EXPECT_EQ(c.run.table.incomplete, 1);
  EXPECT_EQ(c.run.table.usedSlots, kCountSlots);
  EXPECT_NE(c.log.text.find(" (could not process all of file)\r\n=== Word occurrences: 3001\r\n"),
            std::string::npos)
      << "the 3001st word is counted in the total";
  EXPECT_EQ(c.weight(cp("кот")), 1000) << "words after the stop are not counted";
}

TEST(WordCountTest, EscIsPolledAfterEachWordAndStopsThePass) {
  {
    SCOPED_TRACE("no Esc");
    CountingRun c;
    c.hooks.escAnswers = {false, false};
    ASSERT_EQ(c.count(repeat(cp("кот"), 10)), CountStatus::Done);
    EXPECT_EQ(c.hooks.polls, 10);
  }
  {
    SCOPED_TRACE("Esc at the third word");
    CountingRun c;
    c.options.dumpWordCount = 1;
    c.hooks.escAnswers = {false, false, true};
    c.run.counters.startLine = 3;
    EXPECT_EQ(c.count(repeat(cp("кот"), 10)), CountStatus::Esc);
    EXPECT_EQ(c.hooks.polls, 3);
    EXPECT_EQ(c.run.counters.lineNumber, 0);
    EXPECT_EQ(c.run.counters.wordNumber, 0);
    EXPECT_EQ(c.run.reader.tokenizer.countingMode, 0) << "the checking pass may follow";
    EXPECT_EQ(c.log.text, "") << "no dump after Esc";
    EXPECT_EQ(c.hooks.events, (Events{"<counting begins>", "Compiling the wordcount..."}));
  }
}

TEST(WordCountTest, InterruptDuringTheCountingStopsThePass) {
  CountingRun c;
  c.options.dumpWordCount = 1;
  c.hooks.interruptOnPoll = 2;
  EXPECT_EQ(c.count(repeat(cp("кот"), 10)), CountStatus::Interrupted);
  EXPECT_EQ(c.hooks.polls, 2) << "the flag is seen before the next word";
  EXPECT_EQ(c.log.text, "");
  EXPECT_EQ(c.hooks.events, (Events{"<counting begins>", "Compiling the wordcount..."}));
}

// A read error ends the pass, in the counting and in the skip back to the
// start line after it; the table is of no use then.
TEST(WordCountTest, AReadErrorEndsThePass) {
  const std::string text = repeat(cp("кот пёс"), 20) + repeat(cp("дом"), 20);
  for (bool whileCounting : {true, false}) {
    SCOPED_TRACE(whileCounting ? "while counting" : "while going back to the start line");
    CountingRun c;
    c.options.dumpWordCount = 1;
    c.run.counters.startLine = 1;
    test::FailingSource source(text, whileCounting ? 100 : INT64_MAX);
    c.run.reader.input.source = &source;
    startPass(c.run.reader);
    c.hooks.onSay = [&](const std::string& said) {
      if (said == "\rCalculating... ") source.failing = true;
    };
    EXPECT_EQ(runWordCount(c.run.table, c.run.reader, c.options, c.hooks, c.log),
              CountStatus::ReadError);
    if (whileCounting) {
      EXPECT_EQ(c.log.text, "") << "no dump of a part of the text";
    }
  }
}

TEST(WordCountTest, MessagesOfThePass) {
  CountingRun c;
  ASSERT_EQ(c.count(cp("кот\n")), CountStatus::Done);
  EXPECT_EQ(c.hooks.events, (Events{"<counting begins>", "Compiling the wordcount...",
                                    "\rSorting...                ", "\rCalculating... ", "\r"}));
}

TEST(WordCountTest, ReturnsToTheStartLine) {
  {
    CountingRun c;
    c.run.counters.startLine = 2;
    ASSERT_EQ(c.count("first\nsecond\nthird\n"), CountStatus::Done);
    EXPECT_EQ(c.run.counters.lineNumber, 2);
    EXPECT_EQ(c.run.counters.wordNumber, 0);
    EXPECT_EQ(std::string(c.run.reader.lineStore.currentLine), "second");
    EXPECT_EQ(c.run.reader.tokenizer.countingMode, 0);
  }
  {
    // Beyond the end: the read that meets the end is counted too.
    CountingRun c;
    c.run.counters.startLine = 10;
    ASSERT_EQ(c.count("first\nsecond\n"), CountStatus::Done);
    EXPECT_EQ(c.run.counters.lineNumber, 3);
  }
}

TEST(WordCountTest, WordProcessorModeReturnsBehindTheHeader) {
  CountingRun c;
  c.run.reader.options.wordMode = 1;
  c.run.counters.startLine = 1;
  std::string header(128, 'H');
  header[60] = '\n';
  c.run.input(header + "first line\r\nsecond\r\n", 128);
  ASSERT_EQ(runWordCount(c.run.table, c.run.reader, c.options, c.hooks, c.log), CountStatus::Done);
  EXPECT_EQ(std::string(c.run.reader.lineStore.currentLine), "first line");
}

// Not being able to count must not look like a finished pass: the caller
// gets to say so, and nothing has begun.
TEST(WordCountTest, AllocationFailureIsReportedBeforeAnythingBegins) {
  static size_t asked = 0;
  CountingRun c;
  c.options.dumpWordCount = 1;
  c.options.allocate = [](size_t bytes) -> void* {
    asked = bytes;
    return nullptr;
  };
  EXPECT_EQ(c.count(repeat(cp("кот"), 3)), CountStatus::OutOfMemory);
  EXPECT_EQ(asked, static_cast<size_t>(kCountBlockBytes));
  EXPECT_TRUE(c.hooks.events.empty()) << "Ctrl-C handling is not set up, nothing is said";
  EXPECT_EQ(c.log.appends, 0);
  EXPECT_EQ(c.run.table.slots, nullptr);
  EXPECT_EQ(c.run.counters.wordNumber, 0);
  EXPECT_EQ(c.weight(cp("кот")), 1000);
}

// The counting and the weight lookup search only the entries that share the
// word's first byte; they must find what a plain search from entry 0 finds.
TEST(WordCountTest, IndexedSearchesMatchThePlainSearch) {
  CountingRun c;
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
  ASSERT_EQ(c.count(bytes), CountStatus::Done);
  ASSERT_EQ(c.run.table.incomplete, 0) << "the text must fit the table";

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
  ASSERT_EQ(c.run.table.usedSlots, static_cast<int>(slots.size()));
  for (size_t s = 0; s < slots.size(); ++s) {
    EXPECT_EQ(std::string(c.run.table.slots[s]), slots[s]);
    EXPECT_EQ(c.run.table.counts[s], counts[s]);
  }
  for (int i = 0; i < 2000; ++i) {
    std::string probe = randomWord() + (i % 3 == 0 ? randomWord() : "");
    int32_t expected = 1000;
    for (int e = 0; e < c.run.table.listedCount; ++e)
      if (sameStem(c.run.table.listed[e].word, probe.c_str())) {
        expected = c.run.table.listed[e].value;
        break;
      }
    EXPECT_EQ(c.weight(probe), expected) << test::utf8(probe);
  }
}

}  // namespace
}  // namespace qlt
