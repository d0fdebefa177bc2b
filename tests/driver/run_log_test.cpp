#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "driver/driver.h"
#include "support/fake_console.h"
#include "support/test_support.h"
#include "text/text.h"

namespace qlt {
namespace {

using test::cp;

const std::string kSeparator(66, '=');

std::string headerOf(const std::string& name, const char* date = "1.2.2027") {
  return "\r\n\r\n" + cp("Quillet </> Квиллет  v1.2\t Файл: ") + name +
         (name.size() <= 8 ? "\t" : " ") + date + "\r\n" + kSeparator + "\r\n";
}

std::string trailerOf(unsigned lines, unsigned start = 0, unsigned words = 0) {
  return "\r\n" + kSeparator + "\r\n" + cp("Строк: ") + std::to_string(lines) + cp("  Начало: ") +
         std::to_string(start) + cp("  Слов: ") + std::to_string(words) +
         cp("      Срабатываний: 0  Записано: 0") + "\r\n";
}

std::string runOf(const std::string& name, unsigned lines) {
  return headerOf(name) + trailerOf(lines);
}

TEST(RunLogFrame, HeaderAndTrailerBytes) {
  FILE* log = std::tmpfile();
  ASSERT_EQ(writeRunHeaderDated(log, "abcd.txt", 1, 2, 2027), 0);
  ASSERT_EQ(writeRunHeaderDated(log, "abcde.txt", 21, 12, 2026), 0);
  RunCounters c;
  c.lineNumber = 120;
  c.startLine = 7;
  c.wordNumber = 950;
  c.findings = 4;
  c.written = -1;  // written as unsigned
  ASSERT_EQ(writeRunTrailer(log, c), 0);
  EXPECT_EQ(
      test::contentsOf(log),
      "\r\n\r\n" + cp("Quillet </> Квиллет  v1.2\t Файл: abcd.txt\t1.2.2027\r\n") + kSeparator +
          "\r\n" + "\r\n\r\n" + cp("Quillet </> Квиллет  v1.2\t Файл: abcde.txt 21.12.2026\r\n") +
          kSeparator + "\r\n" + "\r\n" + kSeparator + "\r\n" +
          cp("Строк: 120  Начало: 7  Слов: 950      Срабатываний: 4  Записано: 4294967295\r\n"));
  std::fclose(log);
}

TEST(RunLogFrame, HeaderCarriesTodaysDate) {
  FILE* log = std::tmpfile();
  std::time_t now = std::time(nullptr);
  ASSERT_EQ(writeRunHeader(log, "a.txt"), 0);
  std::tm t{};
  localtime_r(&now, &t);
  std::string date = std::to_string(t.tm_mday) + "." + std::to_string(t.tm_mon + 1) + "." +
                     std::to_string(t.tm_year + 1900);
  EXPECT_EQ(test::contentsOf(log), headerOf("a.txt", date.c_str()));
  std::fclose(log);
}

// checkResume in a fresh directory holding `log` as quillet.log (when given)
// and `input` as the open input stream.
class ResumeTest : public ::testing::Test {
 protected:
  void SetUp() override { test::resetAllState(); }
  void TearDown() override {
    if (input_ != nullptr) std::fclose(input_);
  }

  int32_t resume(const std::string* log, const std::string& input) {
    if (log != nullptr) test::writeFile(dir.file("quillet.log"), *log);
    if (input_ != nullptr) std::fclose(input_);
    inputStream = input_ = test::streamOf(input);
    test::ScopedCurrentDir cwd(dir.path());
    return checkResume();
  }

  static std::string numberedLines(int n) {
    std::string s;
    for (int i = 1; i <= n; ++i) s += "line " + std::to_string(i) + "\n";
    return s;
  }

  test::TempDir dir;
  test::ScopedFakeConsole console;

 private:
  FILE* input_ = nullptr;
};

struct ResumeCase {
  const char* what;
  std::string log;
  const char* fileName;
  std::vector<int> keys;
  int32_t expected;  // the start line returned, and the lines read
};

TEST_F(ResumeTest, FindsTheLastCompleteRunOfThisFile) {
  const std::string a50 = runOf("a.txt", 50);
  const std::vector<ResumeCase> rows = {
      {"complete run, yes", runOf("a.txt", 120), "a.txt", {'y'}, 120},
      {"complete run, Enter", runOf("a.txt", 120), "a.txt", {13}, 120},
      {"any other key continues", runOf("a.txt", 120), "a.txt", {'x'}, 120},
      {"two runs: the later wins", a50 + runOf("a.txt", 80), "a.txt", {'y'}, 80},
      {"a run that stopped at line 0", runOf("a.txt", 0), "a.txt", {}, 0},
      {"another file only", runOf("b.txt", 70), "a.txt", {}, 0},
      {"another file between", a50 + runOf("b.txt", 70), "a.txt", {'y'}, 50},
      {"name compared over its own length", runOf("a.txt", 30), "a.tx", {'y'}, 30},
      {"letter case counts", runOf("a.txt", 30), "A.TXT", {}, 0},
      {"header without a trailer at the end", a50 + headerOf("a.txt"), "a.txt", {'y'}, 50},
      // The unfinished run is closed by the next separator, the header
      // separator of b.txt; the empty line after it gives 0.
      {"unfinished run closed by another file",
       a50 + headerOf("a.txt") + runOf("b.txt", 70),
       "a.txt",
       {},
       0},
      {"a quoted separator inside a record counts",
       headerOf("a.txt") + "\r\n" + kSeparator + " quoted\r\n" + cp("Строк: 9") + "\r\n" +
           trailerOf(40),
       "a.txt",
       {'y'},
       9},
      {"counters line cut short",
       headerOf("a.txt") + "\r\n" + kSeparator + "\r\n" + cp("Строк:"),
       "a.txt",
       {},
       0},
      {"a number beyond 32 bits wraps",
       headerOf("a.txt") + "\r\n" + kSeparator + "\r\n" + cp("Строк: 4294967299") + "\r\n",
       "a.txt",
       {'y'},
       3},
      {"a negative count starts anew",
       headerOf("a.txt") + "\r\n" + kSeparator + "\r\n" + cp("Строк: -5") + "\r\n",
       "a.txt",
       {},
       0},
      {"label at the very end of a line",
       cp("Quillet </> Квиллет  v1.2\t Файл:") + "\r\n",
       "a.txt",
       {},
       0},
      {"title without a file label",
       cp("Quillet </> Квиллет") + "\r\n" + kSeparator + "\r\n" + trailerOf(5),
       "a.txt",
       {},
       0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    test::resetAllState();
    std::snprintf(settings.fileName, sizeof settings.fileName, "%s", row.fileName);
    console.fake = test::FakeConsole{};
    console.fake.typedLater.assign(row.keys.begin(), row.keys.end());
    EXPECT_EQ(resume(&row.log, numberedLines(200)), row.expected);
    EXPECT_EQ(counters.lineNumber, row.expected);
    if (row.expected > 0) {
      EXPECT_EQ(std::string(lineStore.currentLine), "line " + std::to_string(row.expected));
      EXPECT_EQ(console.fake.direct, "Y");
    } else {
      EXPECT_EQ(console.fake.screen, "") << "no question without a complete run";
    }
    EXPECT_TRUE(console.fake.typedLater.empty()) << "the answer was read";
  }
}

TEST_F(ResumeTest, QuestionAnswersAndEchoes) {
  std::snprintf(settings.fileName, sizeof settings.fileName, "a.txt");
  const std::string log = runOf("a.txt", 120);
  const std::string question =
      cp("!  Файл a.txt проверен до строки 120.\r\n   Продолжить (Y) или начать сначала (N)? ");

  console.fake.typedAhead = {'n'};  // typed before the question: discarded
  console.fake.typedLater = {'Y'};
  EXPECT_EQ(resume(&log, numberedLines(200)), 120);
  EXPECT_EQ(console.fake.screen, question + "Y\r\n\r\n");

  for (int no : {'n', 'N', ' '}) {
    test::resetAllState();
    std::snprintf(settings.fileName, sizeof settings.fileName, "a.txt");
    console.fake = test::FakeConsole{};
    console.fake.typedLater = {no};
    EXPECT_EQ(resume(&log, numberedLines(200)), 0);
    EXPECT_EQ(counters.lineNumber, 0);
    EXPECT_EQ(console.fake.screen, question + "N\r\n\r\n");
  }
}

TEST_F(ResumeTest, ForcedResumeAndForcedStart) {
  const std::string log = runOf("a.txt", 120);
  std::snprintf(settings.fileName, sizeof settings.fileName, "a.txt");
  settings.forceResume = 1;
  EXPECT_EQ(resume(&log, numberedLines(200)), 120);
  EXPECT_EQ(counters.lineNumber, 120);
  EXPECT_EQ(console.fake.screen, "") << "-ry asks nothing and echoes nothing";

  test::resetAllState();
  settings.forceAnew = 1;
  settings.forceResume = 1;
  std::snprintf(settings.fileName, sizeof settings.fileName, "a.txt");
  EXPECT_EQ(resume(&log, numberedLines(200)), 0);
  EXPECT_EQ(counters.lineNumber, 0);
  EXPECT_EQ(console.fake.screen, "");
}

TEST_F(ResumeTest, NoLogMeansFromTheBeginning) {
  std::snprintf(settings.fileName, sizeof settings.fileName, "a.txt");
  EXPECT_EQ(resume(nullptr, numberedLines(5)), 0);
  EXPECT_EQ(console.fake.screen, "");
}

TEST_F(ResumeTest, InputShorterThanTheRecordedCount) {
  std::snprintf(settings.fileName, sizeof settings.fileName, "a.txt");
  settings.forceResume = 1;
  const std::string log = runOf("a.txt", 10);
  // Three lines: the fourth read meets the end and is counted.
  EXPECT_EQ(resume(&log, numberedLines(3)), 10);
  EXPECT_EQ(counters.lineNumber, 4);
  // Without a line end after the last line, the third read meets the end.
  test::resetAllState();
  std::snprintf(settings.fileName, sizeof settings.fileName, "a.txt");
  settings.forceResume = 1;
  EXPECT_EQ(resume(&log, "one\ntwo\nthree"), 10);
  EXPECT_EQ(counters.lineNumber, 3);
}

TEST_F(ResumeTest, WordProcessorModeSkipsWrappedLines) {
  std::snprintf(settings.fileName, sizeof settings.fileName, "a.doc");
  settings.wordMode = 1;
  settings.pageWidth = 10;
  settings.forceResume = 1;
  const std::string log = runOf("a.doc", 2);
  // At width 10, "aaaa bbbb" wraps into "aaaa " and "bbbb": the second
  // line skipped is "bbbb", not "next".
  EXPECT_EQ(resume(&log, "aaaa bbbb\r\nnext\r\n"), 2);
  EXPECT_EQ(std::string(lineStore.currentLine), "bbbb");
}

TEST_F(ResumeTest, EscAtTheQuestionEndsWithStatus0) {
  std::snprintf(settings.fileName, sizeof settings.fileName, "a.txt");
  const std::string log = runOf("a.txt", 120);
  test::writeFile(dir.file("quillet.log"), log);
  test::ChildResult r = test::runInChild([&] {
    static test::FakeConsole keys;
    keys.typedLater = {27};
    setConsole(&keys);
    inputStream = test::streamOf(numberedLines(200));
    test::ScopedCurrentDir cwd(dir.path());
    checkResume();
  });
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(test::readFile(dir.file("quillet.log")), log) << "the log is untouched";
}

}  // namespace
}  // namespace qlt

namespace qlt {
namespace {

TEST(ResumeFromDevice, ALogThatNeverEndsIsNoLog) {
  test::resetAllState();
  test::TempDir dir;
  ASSERT_EQ(symlink("/dev/zero", dir.file("quillet.log").c_str()), 0);
  test::ScopedFakeConsole console;
  std::snprintf(settings.fileName, sizeof settings.fileName, "a.txt");
  test::ScopedCurrentDir cwd(dir.path());
  EXPECT_EQ(checkResume(), 0);
  EXPECT_EQ(console.fake.screen, "");
}

}  // namespace
}  // namespace qlt
