// Runs under a real terminal, answered with real keys: the finding questions
// and Esc while the text is read.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "e2e/e2e_support.h"
#include "support/process.h"
#include "support/test_support.h"

namespace qlt::test {
namespace {

Step answer(const std::string& keys) {
  return {.waitFor = kQuestion, .untilAsked = true, .send = keys};
}

std::string textOf(int lines) {
  std::string text;
  for (int i = 0; i < lines; ++i) text += std::string(kPairs[i].word) + " " + kPairs[i].word + "\n";
  return cp(text);
}

// The screen row of a question: the prompt over the start of the numbers line,
// the echoed letter in the first of the four blanks left.
std::string questionRow(int line, const std::string& echo) {
  const LinePair& p = kPairs[line - 1];
  return "Запомнить? (y/n/all) " + (echo.empty() ? " " : echo) + "   line " + std::to_string(line) +
         "   sim = " + std::to_string(p.sim) + "  dist = 1  badness = " + std::to_string(p.badness);
}

TEST(FindingQuestion, YesNoAndAllThenTheRestWithoutAsking) {
  TempDir dir;
  writeFile(dir.file("text.txt"), textOf(4));

  RunResult r =
      runInTerminal(qltRun(dir, {"-c0", "text.txt"}, {answer("y"), answer("n"), answer("a")}));

  EXPECT_EQ(r.stepsDone, 3u);
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(sameTerminalSettings(r.termiosBefore, r.termiosAfter));
  EXPECT_TRUE(
      logMatches(readFile(dir.file("quillet.log")),
                 logHeader("text.txt", "@DATE@") + pairRecord(1) + pairRecord(3) + pairRecord(4) +
                     logTrailer({.lines = 4, .start = 0, .words = 8, .findings = 4, .written = 3}),
                 r));

  std::vector<std::string> rows = screenRows(r.output);
  ASSERT_EQ(rows.size(), 13u) << r.output;
  EXPECT_EQ(rows[0].rfind("Quillet ◄/► Квиллет  v1.21", 0), 0u) << rows[0];
  EXPECT_EQ(rows[2], "");
  // Each finding's line overwrites the progress line; the fourth finding,
  // after "all", is neither shown nor asked about, and the progress line
  // shows the findings count from the word after "all" on.
  std::vector<std::string> expected = {"рама рама",
                                       questionRow(1, "Y"),
                                       "",
                                       "стол стол",
                                       questionRow(2, "N"),
                                       "",
                                       "бег бег",
                                       questionRow(3, "A"),
                                       "",
                                       "Слово 8   Срабатываний 3"};
  EXPECT_EQ(std::vector<std::string>(rows.begin() + 3, rows.end()), expected) << r.output;
}

// -q on a terminal: the questions and their findings stay, the banner and
// the progress line go; the log is the same.
TEST(FindingQuestion, QuietLeavesTheQuestionsAndNothingElse) {
  TempDir dir;
  writeFile(dir.file("text.txt"), textOf(4));

  RunResult r = runInTerminal(
      qltRun(dir, {"-q", "-c0", "text.txt"}, {answer("y"), answer("n"), answer("a")}));

  EXPECT_EQ(r.stepsDone, 3u);
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(
      logMatches(readFile(dir.file("quillet.log")),
                 logHeader("text.txt", "@DATE@") + pairRecord(1) + pairRecord(3) + pairRecord(4) +
                     logTrailer({.lines = 4, .start = 0, .words = 8, .findings = 4, .written = 3}),
                 r));
  const std::vector<std::string> expected = {"рама рама", questionRow(1, "Y"), "",
                                             "стол стол", questionRow(2, "N"), "",
                                             "бег бег",   questionRow(3, "A")};
  EXPECT_EQ(screenRows(r.output), expected) << r.output;
}

// Each question is answered the moment it shows, as a quick user answers:
// the keys typed ahead are dropped before a question is written, so none of
// these answers is lost and the run never waits for a key already given.
// (They were once dropped after the question was on the screen; a run then
// stalled now and then, when the key came before the program went on to
// read it.)
TEST(FindingQuestion, KeysTypedAsSoonAsEachQuestionShowsAnswerIt) {
  TempDir dir;
  std::string text;
  for (int i = 0; i < 41; ++i)
    text += std::string(kPairs[i % 4].word) + " " + kPairs[i % 4].word + "\n";
  writeFile(dir.file("text.txt"), cp(text));
  const std::string seed =
      logHeader("text.txt", "1.2.2027") +
      logTrailer({.lines = 1, .start = 0, .words = 2, .findings = 1, .written = 1});
  writeFile(dir.file("quillet.log"), seed);
  // The resume question, then one finding a line: with a context of one
  // word only the two words of each line pair up.
  std::vector<Step> script = {{.waitFor = "(N)? ", .send = "y"}};
  for (int line = 2; line <= 41; ++line) script.push_back({.waitFor = kQuestion, .send = "y"});

  RunResult r = runInTerminal(qltRun(dir, {"-c0", "-l1", "text.txt"}, script));

  ASSERT_FALSE(r.timedOut) << "a key that answered was dropped";
  EXPECT_EQ(r.stepsDone, script.size());
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(sameTerminalSettings(r.termiosBefore, r.termiosAfter));
  const std::string log = readFile(dir.file("quillet.log"));
  ASSERT_EQ(log.substr(0, seed.size()), seed);
  const std::string frame = log.substr(seed.size());
  size_t records = 0;
  for (size_t at = frame.find("badness = "); at != std::string::npos;
       at = frame.find("badness = ", at + 1))
    ++records;
  EXPECT_EQ(records, 40u) << utf8(frame);
  EXPECT_NE(
      frame.find(logTrailer({.lines = 41, .start = 1, .words = 80, .findings = 40, .written = 40})),
      std::string::npos)
      << utf8(frame);
}

// The first of two findings answered by one key; the second, if asked, by n.
struct KeyCase {
  const char* name;
  const char* keys;  // UTF-8 for Cyrillic, escape sequences for cursor keys
  const char* echo;  // empty: the run ends without an echo
  bool recorded;
};

void PrintTo(const KeyCase& c, std::ostream* os) {
  *os << c.name;
}

class FindingAnswerKey : public ::testing::TestWithParam<KeyCase> {};

TEST_P(FindingAnswerKey, RecordsGoesOnOrEndsTheRun) {
  const KeyCase& c = GetParam();
  TempDir dir;
  writeFile(dir.file("text.txt"), textOf(2));
  bool ends = *c.echo == '\0';

  RunResult r = runInTerminal(qltRun(dir, {"-c0", "text.txt"}, {answer(c.keys), answer("n")}));

  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.stepsDone, ends ? 1u : 2u);
  EXPECT_TRUE(sameTerminalSettings(r.termiosBefore, r.termiosAfter));
  // A run ended at a question on line 1 has checked no line to its end: the
  // trailer says 0, so that the next run offers line 1 again.
  Trailer trailer =
      ends
          ? Trailer{.lines = 0, .start = 0, .words = 2, .findings = 1, .written = 0}
          : Trailer{
                .lines = 2, .start = 0, .words = 4, .findings = 2, .written = c.recorded ? 1u : 0u};
  EXPECT_TRUE(logMatches(
      readFile(dir.file("quillet.log")),
      logHeader("text.txt", "@DATE@") + (c.recorded ? pairRecord(1) : "") + logTrailer(trailer),
      r));

  std::vector<std::string> rows = screenRows(r.output);
  std::vector<std::string> expected = {"рама рама", questionRow(1, c.echo)};
  if (!ends) expected.insert(expected.end(), {"", "стол стол", questionRow(2, "N")});
  ASSERT_GE(rows.size(), 3 + expected.size()) << r.output;
  EXPECT_EQ(std::vector<std::string>(rows.begin() + 3, rows.end()), expected) << r.output;
}

INSTANTIATE_TEST_SUITE_P(
    FindingQuestion, FindingAnswerKey,
    ::testing::Values(KeyCase{"Esc", "\x1b", "", false}, KeyCase{"OtherLetter", "x", "", false},
                      KeyCase{"CursorUp", "\x1b[A", "", false},
                      KeyCase{"CyrillicEn", "н", "", false}, KeyCase{"Enter", "\r", "Y", true},
                      KeyCase{"CyrillicDe", "д", "Y", true}, KeyCase{"CapitalDe", "Д", "Y", true},
                      KeyCase{"Blank", " ", "N", false}),
    [](const auto& row) { return std::string(row.param.name); });

// True from `gap` after its first call on: a wait that must last at least
// that long, for the program's own clock, never one for the program to get
// somewhere.
std::function<bool()> atLeast(std::chrono::milliseconds gap) {
  auto since = std::make_shared<std::optional<std::chrono::steady_clock::time_point>>();
  return [since, gap] {
    const auto now = std::chrono::steady_clock::now();
    if (!*since) *since = now;
    return now - **since >= gap;
  };
}

// Esc is looked for after every word read; the word it follows is counted
// but not scored. Typed with "all", the answer to the first finding, it
// waits in the keyboard for the next look, at the next word.
TEST(Reading, EscEndsTheRunWithACompleteFrame) {
  TempDir dir;
  // The first finding ends line 1; the word after it, which would pair with
  // the finding's words, begins line 2.
  writeFile(dir.file("text.txt"), cp("рама рама\nрама стол бег\nжук дуб\n"));
  // The pass looks for Esc at most every few milliseconds, and it looked
  // last before the question: answered no sooner than this after the
  // question, the next word's look is due.
  Step answered = answer("a\x1b");
  answered.until = atLeast(std::chrono::milliseconds(50));

  RunResult r = runInTerminal(qltRun(dir, {"-c0", "text.txt"}, {answered}));

  EXPECT_EQ(r.stepsDone, 1u);
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(sameTerminalSettings(r.termiosBefore, r.termiosAfter));
  std::vector<std::string> rows = screenRows(r.output);
  ASSERT_FALSE(rows.empty());
  EXPECT_EQ(rows.back(), "Слово 3   Срабатываний 1") << r.output;
  // The last word read stands in line 2, which was not checked to its end:
  // the trailer counts the line before it.
  EXPECT_TRUE(
      logMatches(readFile(dir.file("quillet.log")),
                 logHeader("text.txt", "@DATE@") + pairRecord(1) +
                     logTrailer({.lines = 1, .start = 0, .words = 3, .findings = 1, .written = 1}),
                 r));
}

// On a terminal the two words of a finding are set apart (reverse video);
// not for a terminal that cannot show it or a user who does not want it,
// and never in the log.
TEST(FindingDisplay, SetsTheTwoWordsApartWhereTheScreenShowsIt) {
  const std::string marked = "\x1b[7mрама\x1b[27m \x1b[7mрама\x1b[27m";
  struct Row {
    const char* name;
    std::vector<std::string> environment;
    bool setApart;
  } rows[] = {
      {"a terminal", {"TERM=xterm-256color", "NO_COLOR"}, true},
      {"NO_COLOR", {"TERM=xterm-256color", "NO_COLOR=1"}, false},
      {"TERM=dumb", {"TERM=dumb", "NO_COLOR"}, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TempDir dir;
    writeFile(dir.file("text.txt"), cp("рама рама\n"));
    test::Run run = qltRun(dir, {"-c0", "text.txt"}, {answer("y")});
    run.environment = row.environment;
    RunResult r = runInTerminal(run);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.output.find(marked) != std::string::npos, row.setApart) << r.output;
    EXPECT_EQ(r.output.find("\x1b[7m") != std::string::npos, row.setApart) << r.output;
    EXPECT_EQ(screenRows(r.output)[3], "рама рама") << r.output;
    EXPECT_EQ(readFile(dir.file("quillet.log")).find('\x1b'), std::string::npos);
  }
  // With standard output redirected the screen shows the lines as they are.
  // The question's second half goes to the file; its prompt is on the screen.
  TempDir dir;
  writeFile(dir.file("text.txt"), cp("рама рама\n"));
  test::Run run =
      qltRun(dir, {"-c0", "text.txt"}, {{.waitFor = "Запомнить", .untilAsked = true, .send = "y"}});
  run.environment = {"TERM=xterm-256color", "NO_COLOR"};
  run.stdoutPath = dir.file("out.txt");
  RunResult r = runInTerminal(run);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.output.find("\x1b[7m"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("рама рама"), std::string::npos) << r.output;
}

// Esc during the wordcount pass checks nothing: the trailer keeps the line
// where this run started, so that the next run still resumes there. Typed
// with the answer to the resume question, Esc waits in the keyboard for the
// pass's first look for it, at its first word.
TEST(Reading, EscWhileCountingKeepsTheStartLine) {
  TempDir dir;
  std::string text;
  for (int i = 0; i < 10; ++i) text += "рама рама стол бег жук дуб лес пух сад кит гриб луч\n";
  writeFile(dir.file("long.txt"), cp(text));
  const std::string seed =
      logHeader("long.txt", "1.2.2027") +
      logTrailer({.lines = 5, .start = 0, .words = 60, .findings = 5, .written = 5});
  writeFile(dir.file("quillet.log"), seed);

  RunResult r = runInTerminal(
      qltRun(dir, {"-a", "long.txt"}, {{.waitFor = "(N)? ", .untilAsked = true, .send = "y\x1b"}}));

  EXPECT_EQ(r.stepsDone, 1u);
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(sameTerminalSettings(r.termiosBefore, r.termiosAfter));
  EXPECT_TRUE(logMatches(
      readFile(dir.file("quillet.log")),
      seed + logHeader("long.txt", "@DATE@") + logTrailer({.lines = 5, .start = 5, .words = 0}),
      r));
}

}  // namespace
}  // namespace qlt::test
