// Whole runs of the qlt binary with -a: the run log they leave, byte for byte.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/e2e_support.h"
#include "support/process.h"
#include "support/test_support.h"

namespace qlt::test {
namespace {

const std::string kFixtures = std::string(QLT_SOURCE_DIR) + "/tests/e2e/fixtures/";

bool endsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() &&
         text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// A finding whose two words stand on one line, as the run log records it.
std::string oneLineRecord(const std::string& line, const std::string& marks, int lineNumber,
                          int sim, int dist, int badness) {
  return "\r\n" + cp(line) + "\r\n" + marks + "\r\n" + std::string(24, ' ') + "line " +
         std::to_string(lineNumber) + "   sim = " + std::to_string(sim) +
         "  dist = " + std::to_string(dist) + "  badness = " + std::to_string(badness) + "\r\n";
}

struct FixtureCase {
  const char* name;
  const char* text;     // fixture file with the input
  const char* runName;  // the name it is checked under
  std::vector<std::string> options;
  const char* log;         // fixture file with the expected run log
  const char* stdoutTail;  // how standard output ends (UTF-8)
};

void PrintTo(const FixtureCase& c, std::ostream* os) {
  *os << c.name;
}

class FixtureRun : public ::testing::TestWithParam<FixtureCase> {};

TEST_P(FixtureRun, LeavesTheExpectedLog) {
  const FixtureCase& c = GetParam();
  TempDir dir;
  writeFile(dir.file(c.runName), readFile(kFixtures + c.text));
  std::vector<std::string> args = c.options;
  args.push_back(c.runName);

  RunResult r = runQlt(dir, args);

  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.errors, "");
  EXPECT_TRUE(logMatches(readFile(dir.file("quillet.log")), readFile(kFixtures + c.log), r));
  EXPECT_TRUE(endsWith(r.output, cp(c.stdoutTail))) << utf8(r.output);
}

INSTANTIATE_TEST_SUITE_P(
    AutoMode, FixtureRun,
    ::testing::Values(
        FixtureCase{"WordsOnOneLine",
                    "one_line.txt",
                    "line.txt",
                    {"-a", "-c0"},
                    "one_line.log",
                    "\rСлово 5   Срабатываний 1"},
        FixtureCase{"WordsAcrossLines",
                    "across_lines.txt",
                    "across_lines.txt",
                    {"-a", "-c0"},
                    "across_lines.log",
                    "\rСлово 6   Срабатываний 1"},
        // One pair across an empty line is kept; the others lose to an empty
        // line before the earlier word or after the current one.
        FixtureCase{"AcrossParagraphs",
                    "paragraph.txt",
                    "paragraph.txt",
                    {"-a", "-c0"},
                    "paragraph.log",
                    "\rСлово 7   Срабатываний 1"},
        FixtureCase{"CapitalisedWordInsideSentenceIsSetAside",
                    "proper_names.txt",
                    "proper_names.txt",
                    {"-a", "-c0"},
                    "proper_names.log",
                    "\rСлово 3   Срабатываний 0"},
        FixtureCase{"ProperNamesKept",
                    "proper_names.txt",
                    "proper_names.txt",
                    {"-a", "-c0", "-p"},
                    "proper_names_kept.log",
                    "\rСлово 3   Срабатываний 1"},
        // The 128-byte header holds words and a line end; both paragraphs are
        // wider than the page, one breaking mid-word, one at a blank.
        FixtureCase{"WordProcessorFile",
                    "text.doc",
                    "text.doc",
                    {"-a", "-c0"},
                    "text.log",
                    "\rСлово 4   Срабатываний 1"},
        FixtureCase{"WordcountDump",
                    "wordcount.txt",
                    "wordcount.txt",
                    {"-a", "-d"},
                    "wordcount_dump.log",
                    "Compiling the wordcount...\rSorting...                \rCalculating... \r"
                    "\rСлово 1   Срабатываний 0\rСлово 2   Срабатываний 0"
                    "\rСлово 3   Срабатываний 1\rСлово 4   Срабатываний 1"}),
    [](const auto& row) { return std::string(row.param.name); });

// "рама рама и и": both words are listed twice out of four, so the
// coefficient sets their weight and thereby the damped distance.
struct CoefficientCase {
  const char* option;  // empty: the default 50
  int dist, badness;
};

class Coefficient : public ::testing::TestWithParam<CoefficientCase> {};

TEST_P(Coefficient, SetsTheDamping) {
  const CoefficientCase& c = GetParam();
  TempDir dir;
  writeFile(dir.file("wordcount.txt"), readFile(kFixtures + "wordcount.txt"));
  std::vector<std::string> args{"-a"};
  if (*c.option != '\0') args.push_back(c.option);
  args.push_back("wordcount.txt");

  RunResult r = runQlt(dir, args);

  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.errors, "");
  std::string expected =
      logHeader("wordcount.txt", "@DATE@") +
      oneLineRecord("рама рама и и", "^^^^ ^^^^", 1, 750, c.dist, c.badness) +
      logTrailer({.lines = 1, .start = 0, .words = 4, .findings = 1, .written = 1});
  EXPECT_TRUE(logMatches(readFile(dir.file("quillet.log")), expected, r));
}

INSTANTIATE_TEST_SUITE_P(AutoMode, Coefficient,
                         ::testing::Values(CoefficientCase{"-c0", 1, 749},  // no wordcount pass
                                           CoefficientCase{"-c1", 8, 731},
                                           CoefficientCase{"", 11, 715},
                                           CoefficientCase{"-c100", 15, 687}),
                         [](const auto& row) {
                           return *row.param.option ? std::string(row.param.option + 1)
                                                    : std::string("default");
                         });

// "рама и в с рама": the two рама stand four words apart at distance 7.
struct WindowCase {
  const char* name;
  const char* option;
  int badness;  // 0: no finding
};

void PrintTo(const WindowCase& c, std::ostream* os) {
  *os << c.name;
}

class ContextAndThreshold : public ::testing::TestWithParam<WindowCase> {};

TEST_P(ContextAndThreshold, DecideTheFinding) {
  const WindowCase& c = GetParam();
  TempDir dir;
  writeFile(dir.file("context.txt"), cp("рама и в с рама\n"));
  std::vector<std::string> args{"-a", "-c0"};
  if (*c.option != '\0') args.push_back(c.option);
  args.push_back("context.txt");

  RunResult r = runQlt(dir, args);

  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.errors, "");
  unsigned found = c.badness > 0 ? 1 : 0;
  std::string expected =
      logHeader("context.txt", "@DATE@") +
      (found ? oneLineRecord("рама и в с рама", "^^^^       ^^^^", 1, 750, 7, c.badness) : "") +
      logTrailer({.lines = 1, .start = 0, .words = 5, .findings = found, .written = found});
  EXPECT_TRUE(logMatches(readFile(dir.file("quillet.log")), expected, r));
}

INSTANTIATE_TEST_SUITE_P(
    AutoMode, ContextAndThreshold,
    ::testing::Values(WindowCase{"ContextTooShort", "-l3", 0},
                      WindowCase{"ContextJustLongEnough", "-l4", 681},  // divisor 512
                      WindowCase{"DefaultContext", "", 735},            // divisor 2592
                      WindowCase{"LongestContext", "-l30", 748},        // divisor 28800
                      WindowCase{"ThresholdEqualToBadness", "-s735", 0},
                      WindowCase{"ThresholdJustBelow", "-s734", 735}),
    [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace qlt::test
