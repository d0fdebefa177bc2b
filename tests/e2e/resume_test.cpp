// Resuming a file after the last complete run that the run log records.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "e2e/e2e_support.h"
#include "support/process.h"
#include "support/test_support.h"

namespace qlt::test {
namespace {

// Earlier runs, as the seed of the run log. The date never matters.
std::string completeRun(const std::string& name, unsigned lines) {
  return logHeader(name, "30.11.2026") + pairRecord(1) +
         logTrailer({.lines = lines, .start = 0, .words = 2 * lines, .findings = 1, .written = 1});
}
std::string unfinishedRun(const std::string& name) {
  return logHeader(name, "30.11.2026") + pairRecord(1);
}

struct ResumeCase {
  const char* name;
  std::string seedLog;
  std::vector<std::string> options;
  const char* runName;
  std::string appended;     // with @DATE@
  std::string errors = "";  // standard error
};

void PrintTo(const ResumeCase& c, std::ostream* os) {
  *os << c.name;
}

class ResumeSilently : public ::testing::TestWithParam<ResumeCase> {};

TEST_P(ResumeSilently, StartsWhereTheLogSays) {
  const ResumeCase& c = GetParam();
  TempDir dir;
  writeFile(dir.file(c.runName), cp(kText));
  writeFile(dir.file("quillet.log"), c.seedLog);
  std::vector<std::string> args = c.options;
  args.push_back(c.runName);

  RunResult r = runPiped(qltRun(dir, args));

  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.errors, c.errors);
  EXPECT_EQ(r.output.find(cp("Продолжить")), std::string::npos) << utf8(r.output);
  EXPECT_TRUE(logMatches(readFile(dir.file("quillet.log")), c.seedLog + c.appended, r));
}

// The file holds fewer lines than the run before checked: nothing is left to
// check, and the count stays at the start line, so that the file restored
// goes on after it. (The count once was the lines read, four and the read
// that met the end, and the file restored was then checked from line 6 a
// second time.)
const std::string kShortInputFrame =
    logHeader("text.txt", "@DATE@") +
    logTrailer({.lines = 10, .start = 10, .words = 0, .findings = 0, .written = 0});
const std::string kShortInputSaid =
    "qlt: text.txt: 4 lines, fewer than the 10 checked before: nothing to check\n";

INSTANTIATE_TEST_SUITE_P(
    Resume, ResumeSilently,
    ::testing::Values(ResumeCase{"ForcedResume",
                                 completeRun("text.txt", 2),
                                 {"-a", "-c0", "-ry"},
                                 "text.txt",
                                 textFrame("text.txt", 2)},
                      ResumeCase{"ForcedAnewIgnoresTheLog",
                                 completeRun("text.txt", 2),
                                 {"-a", "-c0", "-rn"},
                                 "text.txt",
                                 textFrame("text.txt", 0)},
                      ResumeCase{"AnewWinsOverResume",
                                 completeRun("text.txt", 2),
                                 {"-a", "-c0", "-ry", "-rn"},
                                 "text.txt",
                                 textFrame("text.txt", 0)},
                      ResumeCase{"TheLaterOfTwoRunsCounts",
                                 completeRun("text.txt", 2) + completeRun("text.txt", 1),
                                 {"-a", "-c0", "-ry"},
                                 "text.txt",
                                 textFrame("text.txt", 1)},
                      ResumeCase{"RunWithoutTrailerLeavesTheRunBefore",
                                 completeRun("text.txt", 1) + unfinishedRun("text.txt"),
                                 {"-a", "-c0", "-ry"},
                                 "text.txt",
                                 textFrame("text.txt", 1)},
                      // The other file's header ends the unfinished run, and the
                      // complete run before it stands. (Its separator once closed the
                      // unfinished run, and the empty line after it gave 0.)
                      ResumeCase{"RunWithoutTrailerEndedByAnotherFilesRun",
                                 completeRun("text.txt", 1) + unfinishedRun("text.txt") +
                                     completeRun("other.txt", 3),
                                 {"-a", "-c0", "-ry"},
                                 "text.txt",
                                 textFrame("text.txt", 1)},
                      ResumeCase{"LaterRunOfAnotherFileChangesNothing",
                                 completeRun("text.txt", 2) + completeRun("other.txt", 3),
                                 {"-a", "-c0", "-ry"},
                                 "text.txt",
                                 textFrame("text.txt", 2)},
                      // The logged name must be the typed one exactly: the run
                      // of text.txt is no run of text.tx.
                      ResumeCase{"LongerLoggedNameIsAnotherFile",
                                 completeRun("text.txt", 2),
                                 {"-a", "-c0", "-ry"},
                                 "text.tx",
                                 textFrame("text.tx", 0)},
                      ResumeCase{"LetterCaseOfTheNameCounts",
                                 completeRun("text.txt", 2),
                                 {"-a", "-c0", "-ry"},
                                 "TEXT.TXT",
                                 textFrame("TEXT.TXT", 0)},
                      ResumeCase{"ShorterLoggedNameDoesNotMatch",
                                 completeRun("text.tx", 2),
                                 {"-a", "-c0", "-ry"},
                                 "text.txt",
                                 textFrame("text.txt", 0)},
                      ResumeCase{"InputShorterThanTheLoggedCount",
                                 completeRun("text.txt", 10),
                                 {"-a", "-c0", "-ry"},
                                 "text.txt",
                                 kShortInputFrame,
                                 kShortInputSaid},
                      ResumeCase{"InputShorterThanTheLoggedCountWithWordcount",
                                 completeRun("text.txt", 10),
                                 {"-a", "-ry"},
                                 "text.txt",
                                 kShortInputFrame,
                                 kShortInputSaid}),
    [](const auto& row) { return std::string(row.param.name); });

// --- Texts that hold lines of the log's frame --------------------------------

// The counters of the last trailer in `log` (in the labels of either
// encoding), and the line numbers of the records before it.
struct LoggedRun {
  unsigned lines = 0, start = 0;
  std::vector<unsigned> recordLines;
};

LoggedRun lastRun(const std::string& log, bool utf8Text) {
  LoggedRun run;
  const std::string closing = "\r\n" + std::string(66, '=') + "\r\n";
  const size_t at = log.rfind(closing);
  if (at == std::string::npos) return run;
  const std::string counters = log.substr(at + closing.size());
  const std::string format = "Строк: %u  Начало: %u";
  std::sscanf(counters.c_str(), (utf8Text ? format : cp(format)).c_str(), &run.lines, &run.start);
  const std::string numbers = "\r\n" + std::string(24, ' ') + "line ";
  for (size_t n = log.find(numbers); n != std::string::npos && n < at; n = log.find(numbers, n + 1))
    run.recordLines.push_back(static_cast<unsigned>(std::atoi(log.c_str() + n + numbers.size())));
  return run;
}

struct FrameLineCase {
  const char* name;
  std::string opening;  // the text's first lines (UTF-8), one of them like a frame line
  bool utf8 = false;    // the text is UTF-8, else CP866
};

void PrintTo(const FrameLineCase& c, std::ostream* os) {
  *os << c.name;
}

class FrameLinesInTheText : public ::testing::TestWithParam<FrameLineCase> {};

// A record quotes the lines of its two words, and the lines between: a
// text line that looks like the log's separator, header or counters line
// then stands in the log. The resumed run still starts after the last line
// the run before it checked, and checks every line after that once.
TEST_P(FrameLinesInTheText, NeverMoveTheResumePoint) {
  const FrameLineCase& c = GetParam();
  TempDir dir;
  std::string text = c.opening;
  for (int i = 0; i < 10; ++i) text += kText;
  const std::string grown = std::string(kText) + kText;
  auto encode = [&](const std::string& t) { return c.utf8 ? t : cp(t); };
  writeFile(dir.file("ch1.txt"), encode(text));
  const unsigned firstLines = static_cast<unsigned>(std::count(text.begin(), text.end(), '\n'));

  RunResult first = runQlt(dir, {"-a", "-rn", "-c0", "ch1.txt"});
  ASSERT_EQ(first.status, 0) << first.errors;
  const std::string before = readFile(dir.file("quillet.log"));
  const LoggedRun checked = lastRun(before, c.utf8);
  ASSERT_EQ(checked.lines, firstLines);
  ASSERT_FALSE(checked.recordLines.empty());
  writeFile(dir.file("ch1.txt"), encode(text + grown));

  RunResult second = runQlt(dir, {"-a", "-ry", "-c0", "ch1.txt"});

  EXPECT_EQ(second.status, 0);
  EXPECT_EQ(second.errors, "");
  const std::string after = readFile(dir.file("quillet.log"));
  ASSERT_EQ(after.substr(0, before.size()), before);
  const LoggedRun resumed = lastRun(after.substr(before.size()), c.utf8);
  EXPECT_EQ(resumed.start, firstLines);
  EXPECT_EQ(resumed.lines, firstLines + 8);
  // Each of the eight lines added holds a finding of its own, and nothing
  // before them is recorded again.
  EXPECT_GE(resumed.recordLines.size(), 8u) << utf8(after.substr(before.size()));
  for (unsigned line : resumed.recordLines) EXPECT_GT(line, firstLines);
}

const std::string kEquals66(66, '=');

INSTANTIATE_TEST_SUITE_P(
    Resume, FrameLinesInTheText,
    ::testing::Values(
        // Quoted between "повторов" and "повторов": the scan once took it
        // for the closing separator and read the count from the next line.
        FrameLineCase{"LongerLineOfEqualsSigns", "Без повторов\n" + std::string(70, '=') + " и\n" +
                                                     "Год 1861, повторов не было.\n"},
        FrameLineCase{
            "LongerLineOfEqualsSignsInUtf8",
            "Без повторов\n" + std::string(70, '=') + " и\n" + "Год 1861, повторов не было.\n",
            true},
        // Its words are the finding's: the marker line follows it, and was
        // read as a count of 0.
        FrameLineCase{"SeparatorBeforeTheCurrentWord", kEquals66 + "рама рама\n"},
        // The header of this file, quoted: the scan once took the closing
        // separator for its separator.
        FrameLineCase{"HeaderLine",
                      "Без повторов\nQuillet </> Квиллет  v1.2\t Файл: ch1.txt 1.2.2027\n"
                      "Год 1861, повторов не было.\n"}),
    [](const auto& row) { return std::string(row.param.name); });

// A file cut short since its last run counts the line that run stopped at,
// so that the file restored is checked from there on, not a second time.
TEST(ResumeAfterChange, AFileCutShortAndRestoredGoesOnWhereItWasLeft) {
  TempDir dir;
  std::string whole;
  for (int i = 0; i < 5; ++i) whole += kText;  // 20 lines, one finding each
  const std::string cut = std::string(kText).substr(0, std::string(kText).find("бег"));
  writeFile(dir.file("text.txt"), cp(whole));
  ASSERT_EQ(runQlt(dir, {"-a", "-c0", "text.txt"}).status, 0);

  writeFile(dir.file("text.txt"), cp(cut));
  RunResult shortened = runQlt(dir, {"-a", "-c0", "-ry", "text.txt"});
  EXPECT_EQ(shortened.status, 0);
  EXPECT_EQ(shortened.errors,
            "qlt: text.txt: 2 lines, fewer than the 20 checked before: nothing to check\n");
  const std::string log = readFile(dir.file("quillet.log"));
  const LoggedRun nothing = lastRun(log, false);
  EXPECT_EQ(nothing.lines, 20u);
  EXPECT_EQ(nothing.start, 20u);

  writeFile(dir.file("text.txt"), cp(whole + kText));
  RunResult restored = runQlt(dir, {"-a", "-c0", "-ry", "text.txt"});
  EXPECT_EQ(restored.status, 0);
  EXPECT_EQ(restored.errors, "");
  const LoggedRun added = lastRun(readFile(dir.file("quillet.log")).substr(log.size()), false);
  EXPECT_EQ(added.start, 20u);
  EXPECT_EQ(added.lines, 24u);
  // Every line added, and none checked before, has its records; the words
  // before line 21 stand in the window, so a line may have several.
  std::vector<unsigned> lines = added.recordLines;
  lines.erase(std::unique(lines.begin(), lines.end()), lines.end());
  EXPECT_EQ(lines, (std::vector<unsigned>{21, 22, 23, 24}));
}

// The question under a real terminal, answered with real keys. Each run
// checks in -a mode after the answer, so no other question follows.
struct AnswerCase {
  const char* name;
  const char* keys;  // what the keyboard sends (UTF-8 for Cyrillic)
  const char* echo;  // the letter shown after the question; empty for Esc
  unsigned start;    // lines skipped
};

void PrintTo(const AnswerCase& c, std::ostream* os) {
  *os << c.name;
}

class ResumeQuestion : public ::testing::TestWithParam<AnswerCase> {};

TEST_P(ResumeQuestion, AnswerDecidesTheStart) {
  const AnswerCase& c = GetParam();
  TempDir dir;
  writeFile(dir.file("text.txt"), cp(kText));
  const std::string seed = completeRun("text.txt", 2);
  writeFile(dir.file("quillet.log"), seed);
  bool esc = *c.echo == '\0';

  RunResult r = runInTerminal(qltRun(dir, {"-a", "-c0", "text.txt"},
                                     {{.waitFor = "(N)? ", .untilAsked = true, .send = c.keys}}));

  EXPECT_EQ(r.stepsDone, 1u);
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(sameTerminalSettings(r.termiosBefore, r.termiosAfter));
  // Esc leaves the run log as it was.
  EXPECT_TRUE(logMatches(readFile(dir.file("quillet.log")),
                         esc ? seed : seed + textFrame("text.txt", c.start), r));

  std::vector<std::string> rows = screenRows(r.output);
  size_t q = 0;
  while (q < rows.size() && rows[q] != "!  Файл text.txt проверен до строки 2.") ++q;
  ASSERT_LT(q + 1, rows.size()) << r.output;
  EXPECT_EQ(rows[q + 1], std::string("   Продолжить (Y) или начать сначала (N)?") +
                             (esc ? "" : std::string(" ") + c.echo));
  if (esc) {
    EXPECT_EQ(rows.size(), q + 2) << r.output;
  } else {
    // Two empty lines, then the progress line, which ends at the last word.
    ASSERT_EQ(rows.size(), q + 4) << r.output;
    EXPECT_EQ(rows[q + 2], "");
    unsigned found = 4 - c.start;
    EXPECT_EQ(rows[q + 3], "Слово " + std::to_string(2 * found) + "   Срабатываний " +
                               std::to_string(found - 1));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Resume, ResumeQuestion,
    ::testing::Values(AnswerCase{"Y", "Y", "Y", 2}, AnswerCase{"n", "n", "N", 0},
                      AnswerCase{"CyrillicDe", "д", "Y", 2}, AnswerCase{"Blank", " ", "N", 0},
                      // Any other key continues too.
                      AnswerCase{"CursorUp", "\x1b[A", "Y", 2}, AnswerCase{"Esc", "\x1b", "", 0}),
    [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace qlt::test
