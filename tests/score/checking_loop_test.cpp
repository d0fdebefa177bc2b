#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "report.h"
#include "score.h"
#include "support/fake_console.h"
#include "support/test_support.h"
#include "text.h"

namespace qlt {
namespace {

using test::cp;
using test::numbersLine;
using test::RecordingSink;

// The checking loop of a run over a small text, with the real report in
// autoMode. Only рама against рама and стол against стол score above 0 here
// (similarity 750 and 656); every other pair of words shares no letter or is
// и against и.
TEST(CheckingLoopTest, RunLogOfASmallText) {
  test::TestRun run;
  test::FakeConsole console;
  test::StringLogSink log;
  FindingReport report(run.reader, console, log, true);
  run.input(
      cp("рама и стол, стол и рама\n"  // line 1
         "\tрама\n"                    // line 2
         "\n"                          // line 3
         "стол.\n"                     // line 4: a new paragraph
         "рама и рама\n"               // line 5
         "\n"                          // line 6
         "рама\n"));                   // line 7: a new paragraph, the last line
  // What resuming left in the current line is not checked again: the loop
  // starts a new pass.
  std::strcpy(run.reader.lineStore.currentLine, cp("стол стол").c_str());
  run.reader.tokenizer.cursor = 0;

  EXPECT_EQ(checkingLoop(run.reader, run.window, scoreOptions(9, 600, 0), nullptr, report),
            LoopEnd::EndOfInput);

  const std::string expected =
      // The second стол, gap ", " of 3.
      "\r\nрама и стол, стол и рама\r\n       ^^^^  ^^^^" + numbersLine(1, 656, 3, 653) +
      // The two рама of line 1: the gaps 1, 1, 3, 1 and 1, and the four words
      // between worth 1 + 2 + 2 + 1.
      "\r\nрама и стол, стол и рама\r\n^^^^                ^^^^" + numbersLine(1, 750, 13, 702) +
      // рама of line 2, after a line change of weight 0 and a tab: first
      // against the oldest рама, then against the one right before it.
      "\r\nрама и стол, стол и рама\r\n^^^^\r\n\tрама\r\n\t^^^^" + numbersLine(2, 750, 16, 679) +
      "\r\nрама и стол, стол и рама\r\n                    ^^^^\r\n\tрама\r\n\t^^^^" +
      numbersLine(2, 750, 1, 749) +
      // стол of line 4 scores 594 and 553 against those of line 1: below 600.
      // On line 5 the pairs across the break are dropped: those with a рама
      // of line 1 (the first line of the pass, with the empty line before
      // it), and those with рама of line 2, as line 5 is followed by an
      // empty line. The pair within line 5 stays.
      "\r\nрама и рама\r\n^^^^   ^^^^" + numbersLine(5, 750, 3, 747) +
      // Line 7 stands after a break and is the end of the input: both pairs
      // with line 5 are kept, the empty line 6 shown between.
      "\r\nрама и рама\r\n^^^^\r\n\r\nрама\r\n^^^^" + numbersLine(7, 750, 13, 702) +
      "\r\nрама и рама\r\n       ^^^^\r\n\r\nрама\r\n^^^^" + numbersLine(7, 750, 8, 731);
  EXPECT_EQ(test::utf8(log.text), expected);
  EXPECT_EQ(log.appends, 7);
  EXPECT_EQ(run.counters.findings, 7);
  EXPECT_EQ(run.counters.written, 7);
  EXPECT_EQ(run.counters.lineNumber, 7);
  EXPECT_EQ(run.counters.wordNumber, 12);
  EXPECT_EQ(console.screen, "") << "the report shows nothing in autoMode";
}

// The findings before a read error are handed on; the loop then says that
// the text was not read to its end.
TEST(CheckingLoopTest, AReadErrorEndsTheLoop) {
  test::TestRun run;
  test::FailingSource source(cp("рама рама\nстол стол\n"), 12);
  run.reader.input.source = &source;
  RecordingSink sink;
  sink.endAt = 100;
  EXPECT_EQ(checkingLoop(run.reader, run.window, scoreOptions(9, 600, 0), nullptr, sink),
            LoopEnd::ReadError);
  EXPECT_EQ(sink.findings.size(), 1u);
}

// Every pair above the threshold reaches the sink, oldest first, with the
// slot of the earlier word and how many words back it stands. A context of 5
// keeps the slots apart from the words back.
TEST(CheckingLoopTest, HandsOnEveryPairOldestFirst) {
  test::TestRun run;
  RecordingSink sink;
  run.input(cp("рама и рама рама\n"));
  // Divisor 32 * 5 * 5 = 800.
  ASSERT_EQ(checkingLoop(run.reader, run.window, scoreOptions(5, 600, 0), nullptr, sink),
            LoopEnd::EndOfInput);
  struct Expected {
    int32_t slotIndex, wordsBack, badness;
    uint32_t sim;
    int32_t dist;
  };
  // The third word against the first; the fourth against the first (gaps
  // 1 + 1 + 1, и and рама between worth 1 + 2) and the third.
  const Expected expected[] = {{3, 2, 741, 750, 3}, {2, 3, 716, 750, 6}, {4, 1, 749, 750, 1}};
  ASSERT_EQ(sink.findings.size(), std::size(expected));
  for (size_t i = 0; i < std::size(expected); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(sink.findings[i].slotIndex, expected[i].slotIndex);
    EXPECT_EQ(sink.findings[i].wordsBack, expected[i].wordsBack);
    EXPECT_EQ(sink.findings[i].badness, expected[i].badness);
    EXPECT_EQ(sink.findings[i].sim, expected[i].sim);
    EXPECT_EQ(sink.findings[i].dist, expected[i].dist);
  }
}

// The first verdict other than Continue ends the loop at once: no further
// pair of that word is scored, and the word does not enter the window.
TEST(CheckingLoopTest, EachVerdictEndsTheLoopItsOwnWay) {
  struct Row {
    const char* name;
    Verdict verdict;
    LoopEnd end;
    size_t findings;
    int32_t words;       // words read
    const char* newest;  // UTF-8, the word in the window's last slot
  };
  // Findings: the second рама against the first, then the third against the
  // first and the second; the second of them is answered with the verdict.
  const Row rows[] = {
      {"continue", Verdict::Continue, LoopEnd::EndOfInput, 3, 4, "окно"},
      {"end of the run", Verdict::EndRun, LoopEnd::EndedByReport, 2, 3, "рама"},
      {"no keyboard", Verdict::NoKeyboard, LoopEnd::NoKeyboard, 2, 3, "рама"},
      {"Ctrl-C", Verdict::Interrupted, LoopEnd::Interrupted, 2, 3, "рама"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    test::TestRun run;
    RecordingSink sink;
    sink.endAt = 2;
    sink.verdict = row.verdict;
    run.input(cp("рама рама рама окно\n"));
    EXPECT_EQ(checkingLoop(run.reader, run.window, scoreOptions(9, 600, 0), nullptr, sink),
              row.end);
    EXPECT_EQ(sink.findings.size(), row.findings);
    EXPECT_EQ(run.counters.wordNumber, row.words);
    EXPECT_EQ(test::utf8(run.window.words[8]), row.newest);
    const int filled = row.end == LoopEnd::EndOfInput ? 4 : 2;
    EXPECT_EQ(run.window.words[9 - filled - 1][0], '\0') << "only the words shifted are kept";
    EXPECT_NE(run.window.words[9 - filled][0], '\0');
  }
}

// Tells of every word read; at word `at` it answers Esc or raises the
// Ctrl-C flag, as the progress line and the signal handler would.
class StoppingProgress final : public WordProgress {
 public:
  StoppingProgress(int32_t at, bool esc, InterruptFlag& flag) : at_(at), esc_(esc), flag_(flag) {}
  bool wordRead(const RunCounters& counters) override {
    if (counters.wordNumber != at_) return false;
    if (esc_) return true;
    flag_ = 1;
    return false;
  }

 private:
  int32_t at_;
  bool esc_;
  InterruptFlag& flag_;
};

// Esc ends the loop before the word it came with is scored; Ctrl-C is seen
// when the next word is asked for, so the word it came with is scored and
// kept.
TEST(CheckingLoopTest, EscAndCtrlCWhileReading) {
  struct Row {
    const char* name;
    bool esc;
    LoopEnd end;
    size_t findings;
    int32_t wordsInWindow;
  };
  const Row rows[] = {
      {"Esc", true, LoopEnd::Esc, 1, 2},
      {"Ctrl-C", false, LoopEnd::Interrupted, 3, 3},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    test::TestRun run;
    RecordingSink sink;
    StoppingProgress progress(3, row.esc, run.interrupt);
    run.reader.progress = &progress;
    run.input(cp("рама рама рама рама\n"));
    EXPECT_EQ(checkingLoop(run.reader, run.window, scoreOptions(9, 600, 0), nullptr, sink),
              row.end);
    EXPECT_EQ(sink.findings.size(), row.findings);
    EXPECT_EQ(run.counters.wordNumber, 3);
    EXPECT_EQ(run.window.words[9 - row.wordsInWindow - 1][0], '\0');
    EXPECT_NE(run.window.words[9 - row.wordsInWindow][0], '\0');
  }
}

}  // namespace
}  // namespace qlt
