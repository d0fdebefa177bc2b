// Resuming a file after the last complete run that the run log records.
#include <gtest/gtest.h>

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
  std::string appended;  // with @DATE@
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
  EXPECT_EQ(r.errors, "");
  EXPECT_EQ(r.output.find(cp("Продолжить")), std::string::npos) << utf8(r.output);
  EXPECT_TRUE(logMatches(readFile(dir.file("quillet.log")), c.seedLog + c.appended, r));
}

const std::string kShortInputFrame =
    logHeader("text.txt", "@DATE@") +
    // Four lines, and the read that met the end of the input.
    logTrailer({.lines = 5, .start = 10, .words = 0, .findings = 0, .written = 0});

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
                      // The unfinished run is closed by the other file's header separator,
                      // and the (empty) line after that gives 0.
                      ResumeCase{"RunWithoutTrailerClosedByAnotherFilesRun",
                                 completeRun("text.txt", 1) + unfinishedRun("text.txt") +
                                     completeRun("other.txt", 3),
                                 {"-a", "-c0", "-ry"},
                                 "text.txt",
                                 textFrame("text.txt", 0)},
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
                                 kShortInputFrame},
                      ResumeCase{"InputShorterThanTheLoggedCountWithWordcount",
                                 completeRun("text.txt", 10),
                                 {"-a", "-ry"},
                                 "text.txt",
                                 kShortInputFrame}),
    [](const auto& info) { return std::string(info.param.name); });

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
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qlt::test
