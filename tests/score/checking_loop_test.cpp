#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "score.h"
#include "support/test_support.h"
#include "text.h"

namespace qlt {
namespace {

using test::cp;
using test::describe;
using test::RecordingSink;

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The checking loop of a run over a small text, and what an output sees at
// each pair it is handed. Only рама against рама and стол against стол score
// above 0 here (similarity 750 and 656); every other pair of words shares no
// letter or is и against и.
TEST(CheckingLoopTest, WhatTheOutputsSeeOfASmallText) {
  const std::string text =
      "рама и стол, стол и рама\n"  // line 1
      "\tрама\n"                    // line 2
      "\n"                          // line 3
      "стол.\n"                     // line 4: a new paragraph
      "рама и рама\n"               // line 5
      "\n"                          // line 6
      "рама\n";                     // line 7: a new paragraph, the last line
  test::TestRun run;
  test::WatchingSink sink(run.reader, run.window);
  run.input(cp(text));
  // What resuming left in the current line is not checked again: the loop
  // starts a new pass.
  std::strcpy(run.reader.lineStore.currentLine, cp("стол стол").c_str());
  run.reader.tokenizer.cursor = 0;

  EXPECT_EQ(checkingLoop(run.reader, run.window, scoreOptions(9, 600, 0), nullptr, sink),
            LoopEnd::EndOfInput);

  const std::vector<std::string> expected = {
      // The second стол, gap ", " of 3.
      "line 1: стол ~ стол, 1 back: sim 656, dist 3, badness 653",
      // The two рама of line 1: the gaps 1, 1, 3, 1 and 1, and the four words
      // between worth 1 + 2 + 2 + 1.
      "line 1: рама ~ рама, 5 back: sim 750, dist 13, badness 702",
      // рама of line 2, after a line change of weight 0 and a tab: first
      // against the oldest рама, then against the one right before it.
      "line 2: рама ~ рама, 6 back: sim 750, dist 16, badness 679",
      "line 2: рама ~ рама, 1 back: sim 750, dist 1, badness 749",
      // стол of line 4 scores 594 and 553 against those of line 1: below 600.
      // It is the first word after the break of line 3, which the window
      // follows from there on. Line 5 is followed by an empty line, so that
      // the paragraph rule looks at the line after wherever the break lies
      // within the pair (it then drops the pair): for the first рама of line
      // 5 against those of lines 1 and 2, and for the second one against
      // them; the first рама of line 1 stands too far back by now.
      "line 5: рама ~ рама, 3 back: sim 750, dist 17, badness 670, break 2, then an empty line",
      "line 5: рама ~ рама, 2 back: sim 750, dist 14, badness 695, break 2, then an empty line",
      "line 5: рама ~ рама, 5 back: sim 750, dist 22, badness 622, break 4, then an empty line",
      "line 5: рама ~ рама, 4 back: sim 750, dist 19, badness 652, break 4, then an empty line",
      // The pair within line 5 stands after the break.
      "line 5: рама ~ рама, 2 back: sim 750, dist 3, badness 747, break 4",
      // Line 7 stands after a break and is the end of the input.
      "line 7: рама ~ рама, 3 back: sim 750, dist 13, badness 702, break 1, then the end",
      "line 7: рама ~ рама, 1 back: sim 750, dist 8, badness 731, break 1, then the end",
  };
  std::vector<std::string> seen;
  for (const test::SeenFinding& finding : sink.seen) seen.push_back(describe(finding));
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(run.counters.lineNumber, 7);
  EXPECT_EQ(run.counters.wordNumber, 12);

  // At every pair the reader keeps the text's lines up to the current one,
  // as an output shows them.
  const std::vector<std::string> lines = linesOf(text);
  for (const test::SeenFinding& finding : sink.seen) {
    SCOPED_TRACE(describe(finding));
    const std::vector<std::string> kept = linesOf(test::utf8(finding.keptLines));
    ASSERT_EQ(kept.size(), static_cast<size_t>(kHistoryLines + 1));
    const int first = std::max(1, finding.lineNumber - kHistoryLines);
    for (int line = first; line <= finding.lineNumber; ++line)
      EXPECT_EQ(kept[static_cast<size_t>(kHistoryLines - (finding.lineNumber - line))],
                lines[static_cast<size_t>(line - 1)])
          << "line " << line;
  }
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
    const char* name;
    Finding finding;
  };
  const Expected expected[] = {
      {"the third word against the first",
       {.slotIndex = 3, .wordsBack = 2, .badness = 741, .sim = 750, .dist = 3}},
      // Gaps 1 + 1 + 1, и and рама between worth 1 + 2.
      {"the fourth against the first",
       {.slotIndex = 2, .wordsBack = 3, .badness = 716, .sim = 750, .dist = 6}},
      {"the fourth against the third",
       {.slotIndex = 4, .wordsBack = 1, .badness = 749, .sim = 750, .dist = 1}},
  };
  ASSERT_EQ(sink.findings.size(), std::size(expected));
  for (size_t i = 0; i < std::size(expected); ++i) {
    SCOPED_TRACE(expected[i].name);
    const Finding& found = sink.findings[i];
    const Finding& want = expected[i].finding;
    EXPECT_EQ(found.slotIndex, want.slotIndex);
    EXPECT_EQ(found.wordsBack, want.wordsBack);
    EXPECT_EQ(found.badness, want.badness);
    EXPECT_EQ(found.sim, want.sim);
    EXPECT_EQ(found.dist, want.dist);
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
