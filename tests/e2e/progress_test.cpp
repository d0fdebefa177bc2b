// The progress line on a terminal: the screen shows only some of the lines,
// but always the latest one before a question and at the end, while
// redirected output keeps every one.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "e2e/e2e_support.h"
#include "support/process.h"
#include "support/test_support.h"

namespace qlt::test {
namespace {

size_t count(const std::string& text, const std::string& piece) {
  size_t n = 0;
  for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
  return n;
}

// Twelve words a line, one finding a line (its first two words).
const char* const kLine = "рама рама стол бег жук дуб лес пух сад кит гриб луч\n";
constexpr unsigned kLines = 12500;

std::string longText() {
  std::string text;
  for (unsigned i = 0; i < kLines; ++i) text += kLine;
  return cp(text);
}

TEST(ProgressOnAScreen, EndsWithTheLastWordAfterFarFewerWritesThanWords) {
  TempDir dir;
  writeFile(dir.file("long.txt"), longText());

  RunResult r = runInTerminal(qltRun(dir, {"-a", "-c0", "long.txt"}));

  ASSERT_EQ(r.status, 0);
  const unsigned words = 12 * kLines;
  std::vector<std::string> rows = screenRows(r.output);
  ASSERT_FALSE(rows.empty());
  EXPECT_EQ(rows.back(),
            "Слово " + std::to_string(words) + "   Срабатываний " + std::to_string(kLines));
  // A line is shown at most every 30 ms of the run (to the few milliseconds
  // of the clock it reads), and once more at its end.
  const size_t shown = count(r.output, "Слово ");
  EXPECT_GE(shown, 1u);
  EXPECT_LE(shown, static_cast<size_t>(r.elapsedMs / 30 + 3))
      << "progress lines shown in " << r.elapsedMs << " ms";
  const std::string log = readFile(dir.file("quillet.log"));
  EXPECT_NE(
      log.find(logTrailer(
          {.lines = kLines, .start = 0, .words = words, .findings = kLines, .written = kLines})),
      std::string::npos);
}

TEST(ProgressOnAScreen, RedirectedOutputKeepsEveryLine) {
  TempDir dir;
  writeFile(dir.file("text.txt"), cp(kText));
  writeFile(dir.file("long.txt"), longText());

  test::Run run = qltRun(dir, {"-a", "-c0", "text.txt"});
  run.stdoutPath = dir.file("out.txt");
  RunResult r = runInTerminal(run);
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(afterBanner(readFile(dir.file("out.txt"))),
            cp("\rСлово 1   Срабатываний 0\rСлово 2   Срабатываний 0"
               "\rСлово 3   Срабатываний 1\rСлово 4   Срабатываний 1"
               "\rСлово 5   Срабатываний 2\rСлово 6   Срабатываний 2"
               "\rСлово 7   Срабатываний 3\rСлово 8   Срабатываний 3"));

  run = qltRun(dir, {"-a", "-rn", "-c0", "long.txt"});
  run.stdoutPath = dir.file("out.txt");
  r = runInTerminal(run);
  ASSERT_EQ(r.status, 0);
  const std::string out = readFile(dir.file("out.txt"));
  EXPECT_EQ(count(out, cp("\rСлово ")), 12 * kLines);
  EXPECT_NE(out.find(cp("\rСлово 150000   Срабатываний 12500")), std::string::npos);
}

// The first finding comes at word 9992, long after the run began: the
// screen shows the progress line of that very word before the finding.
TEST(ProgressOnAScreen, ShowsTheWordOfAFindingBeforeItsQuestion) {
  TempDir dir;
  std::string text;
  // Ten words a line, each repeated only ten words later, beyond the
  // context: no finding until the last line.
  for (int i = 0; i < 999; ++i) text += "стол бег жук дуб лес пух сад кит гриб луч\n";
  text += "рама рама\n";
  writeFile(dir.file("text.txt"), cp(text));

  RunResult r = runInTerminal(
      qltRun(dir, {"-c0", "text.txt"}, {{.waitFor = kQuestion, .untilAsked = true, .send = "y"}}));

  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(r.stepsDone, 1u);
  const size_t question = r.output.find("Запомнить");
  ASSERT_NE(question, std::string::npos) << r.output;
  const size_t lastProgress = r.output.rfind("Слово ", question);
  ASSERT_NE(lastProgress, std::string::npos);
  EXPECT_EQ(r.output.compare(lastProgress, 16, "Слово 9992 "), 0)
      << r.output.substr(lastProgress, 40);
  std::vector<std::string> rows = screenRows(r.output);
  ASSERT_FALSE(rows.empty());
  EXPECT_EQ(rows.back().rfind("Запомнить? (y/n/all) Y   line 1000", 0), 0u) << rows.back();
}

}  // namespace
}  // namespace qlt::test
