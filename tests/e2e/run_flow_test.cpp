// How a whole run of the qlt binary ends: exit status, what standard output
// shows after the banner, and what the run log keeps.
//
// "!  Cannot allocate memory" is brought about from outside only by a limit
// of the address space, which the sanitizers do not start under:
// bad_input_test.cpp runs the build without them for it, and
// tests/driver/run_flow_test.cpp runs the run flow in-process.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <string>
#include <vector>

#include "e2e/e2e_support.h"
#include "support/process.h"
#include "support/test_support.h"

namespace qlt::test {
namespace {

const std::string kOtherRun =
    logHeader("other.txt", "1.2.2027") +
    logTrailer({.lines = 3, .start = 0, .words = 6, .findings = 0, .written = 0});
const std::string kTextRunToLine2 =
    logHeader("text.txt", "1.2.2027") +
    logTrailer({.lines = 2, .start = 0, .words = 4, .findings = 0, .written = 0});

struct EndCase {
  const char* name;
  std::string seedLog;  // quillet.log before the run
  std::vector<std::string> args;
  int status;
  std::string shown;     // standard output after the banner, CP866
  std::string appended;  // what the run log gains, with @DATE@
  std::string errors{};  // standard error
};

void PrintTo(const EndCase& c, std::ostream* os) {
  *os << c.name;
}

class RunEnd : public ::testing::TestWithParam<EndCase> {};

TEST_P(RunEnd, StatusOutputAndLog) {
  const EndCase& c = GetParam();
  TempDir dir;
  writeFile(dir.file("text.txt"), cp(kText));
  std::filesystem::create_directory(dir.file("folder"));
  writeFile(dir.file("quillet.log"), c.seedLog);

  RunResult r = runQlt(dir, c.args);

  EXPECT_EQ(r.status, c.status);
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.errors, c.errors);
  EXPECT_TRUE(startsWithBanner(r.output)) << utf8(r.output);
  EXPECT_EQ(utf8(afterBanner(r.output)), utf8(c.shown));
  EXPECT_TRUE(logMatches(readFile(dir.file("quillet.log")), c.seedLog + c.appended, r));
}

INSTANTIATE_TEST_SUITE_P(
    RunFlow, RunEnd,
    ::testing::Values(
        EndCase{"NoArguments", kOtherRun, {}, 0, kUsageText, ""},
        EndCase{
            "UsageAskedAfterValidOptions", kOtherRun, {"-a", "text.txt", "-?"}, 0, kUsageText, ""},
        EndCase{"BadArgument",
                kOtherRun,
                {"text.txt", "-x"},
                1,
                "!  Bad argument\n",
                "",
                "qlt: -x: unknown option\n"},
        EndCase{"MissingInput",
                kOtherRun,
                {"missing.txt"},
                1,
                "!  Cannot open file\n",
                "",
                "qlt: missing.txt: No such file or directory\n"},
        EndCase{"DirectoryAsInput",
                kOtherRun,
                {"folder"},
                1,
                "!  Cannot open file\n",
                "",
                "qlt: folder: Is a directory\n"},
        EndCase{"OptionsWithoutFileName",
                kOtherRun,
                {"-a", "-c0"},
                1,
                "!  Cannot open file\n",
                "",
                "qlt: no file name given\n"},
        // Without a controlling terminal there is no keyboard to answer with:
        // the run says why it ends, and what to do instead.
        EndCase{"NoKeyboardAtResumeQuestion",
                kTextRunToLine2,
                {"-c0", "text.txt"},
                1,
                cp("!  Файл text.txt проверен до строки 2.\r\n"
                   "   Продолжить (Y) или начать сначала (N)? \n"
                   "!  No terminal to ask on: use -ry or -rn\n"),
                ""},
        EndCase{"NoKeyboardAtResumeQuestionInAutoMode",
                kTextRunToLine2,
                {"-a", "text.txt"},
                1,
                cp("!  Файл text.txt проверен до строки 2.\r\n"
                   "   Продолжить (Y) или начать сначала (N)? \n"
                   "!  No terminal to ask on: use -ry or -rn\n"),
                ""},
        // The finding's lines go straight to the console, which is missing;
        // standard output gets the rest of the question.
        EndCase{"NoKeyboardAtFindingQuestion",
                kOtherRun,
                {"-c0", "text.txt"},
                1,
                cp("\rСлово 1  \rСлово 2  \r? (y/n/all) \n!  No terminal to ask on: use -a\n"),
                logHeader("text.txt", "@DATE@")},
        EndCase{"NormalEnd",
                kOtherRun,
                {"-a", "-c0", "text.txt"},
                0,
                cp("\rСлово 1   Срабатываний 0\rСлово 2   Срабатываний 0"
                   "\rСлово 3   Срабатываний 1\rСлово 4   Срабатываний 1"
                   "\rСлово 5   Срабатываний 2\rСлово 6   Срабатываний 2"
                   "\rСлово 7   Срабатываний 3\rСлово 8   Срабатываний 3"),
                logHeader("text.txt", "@DATE@") + pairRecord(1) + pairRecord(2) + pairRecord(3) +
                    pairRecord(4) +
                    logTrailer({.lines = 4, .start = 0, .words = 8, .findings = 4, .written = 4})}),
    [](const auto& row) { return std::string(row.param.name); });

// Root may write anywhere, so a directory stands in for a log that cannot be
// opened for appending.
TEST(RunFlow, LogThatCannotBeOpenedEndsTheRunBeforeAnyCheck) {
  TempDir dir;
  writeFile(dir.file("text.txt"), cp(kText));
  std::filesystem::create_directory(dir.file("quillet.log"));

  RunResult r = runQlt(dir, {"-a", "-c0", "text.txt"});

  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.errors, "qlt: quillet.log: Is a directory\n");
  EXPECT_EQ(afterBanner(r.output), "!  Cannot open log file\n");
  EXPECT_TRUE(std::filesystem::is_empty(dir.file("quillet.log")));
}

// Ctrl-C once the wordcount pass has set up its handler: the records so far
// stay in the run log, but the run gets no trailer. Standard output is not
// read from the first progress line of the checking on, so that the run
// waits at a write, with more of the text to check, when SIGINT comes.
TEST(RunFlow, InterruptDuringCheckingEndsWithStatusOneAndNoTrailer) {
  TempDir dir;
  const std::string line = "рама рама стол бег жук дуб лес пух сад кит гриб луч";
  // Its progress lines are many times what a pipe holds.
  const int lines = 2000;
  std::string text;
  for (int i = 0; i < lines; ++i) text += line + "\n";
  writeFile(dir.file("long.txt"), cp(text));

  RunResult r = runQlt(dir, {"-a", "long.txt"},
                       {{.waitFor = cp("\rСлово "), .holdOutput = true},
                        {.untilHeld = true, .signal = SIGINT, .releaseOutput = true}});

  EXPECT_EQ(r.stepsDone, 2u);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.errors, "");
  // Each line gives one finding, its two рама weighing 219 (2 of every 12
  // words), which stretches their distance from 1 to 4.
  std::string log = readFile(dir.file("quillet.log"));
  size_t records = 0;
  for (size_t at = 0; (at = log.find("badness = ", at)) != std::string::npos; ++at) ++records;
  std::string expected = logHeader("long.txt", "@DATE@");
  for (size_t n = 1; n <= records; ++n)
    expected += "\r\n" + cp(line) + "\r\n^^^^ ^^^^\r\n" + std::string(24, ' ') + "line " +
                std::to_string(n) + "   sim = 750  dist = 4  badness = 745\r\n";
  EXPECT_GT(records, 0u);
  EXPECT_LT(records, static_cast<size_t>(lines));
  EXPECT_TRUE(logMatches(log, expected, r));
}

}  // namespace
}  // namespace qlt::test
