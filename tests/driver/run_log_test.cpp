#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "driver.h"
#include "support/fake_console.h"
#include "support/process.h"
#include "support/test_support.h"

namespace qlt {

static void PrintTo(ResumeStatus status, std::ostream* os) {
  const char* const names[] = {"Go", "Quit", "NoKeyboard", "Interrupted", "ReadError"};
  *os << names[static_cast<int>(status)];
}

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
  test::StringLogSink log;
  ASSERT_TRUE(writeRunHeaderDated(log, "abcd.txt", 1, 2, 2027));
  ASSERT_TRUE(writeRunHeaderDated(log, "abcde.txt", 21, 12, 2026));
  RunCounters c;
  c.lineNumber = 120;
  c.startLine = 7;
  c.wordNumber = 950;
  c.findings = 4;
  c.written = -1;  // written as unsigned
  ASSERT_TRUE(writeRunTrailer(log, c));
  EXPECT_EQ(
      log.text,
      "\r\n\r\n" + cp("Quillet </> Квиллет  v1.2\t Файл: abcd.txt\t1.2.2027\r\n") + kSeparator +
          "\r\n" + "\r\n\r\n" + cp("Quillet </> Квиллет  v1.2\t Файл: abcde.txt 21.12.2026\r\n") +
          kSeparator + "\r\n" + "\r\n" + kSeparator + "\r\n" +
          cp("Строк: 120  Начало: 7  Слов: 950      Срабатываний: 4  Записано: 4294967295\r\n"));
  EXPECT_EQ(log.appends, 3) << "each block in one append, so that it reaches the file whole";
}

TEST(RunLogFrame, HeaderOfTheLongestFileName) {
  test::StringLogSink log;
  const std::string name(kFileNameMax, 'n');
  ASSERT_TRUE(writeRunHeaderDated(log, name.c_str(), 31, 12, 2026));
  EXPECT_EQ(log.text, headerOf(name, "31.12.2026"));
}

TEST(RunLogFrame, HeaderCarriesTodaysDate) {
  test::StringLogSink log;
  std::string before = test::logDate();
  ASSERT_TRUE(writeRunHeader(log, "a.txt"));
  std::string after = test::logDate();  // the test may cross midnight
  EXPECT_TRUE(log.text == headerOf("a.txt", before.c_str()) ||
              log.text == headerOf("a.txt", after.c_str()))
      << test::utf8(log.text);
}

TEST(RunLogFrame, AFailedWriteIsReported) {
  test::StringLogSink log;
  log.failing = true;
  EXPECT_FALSE(writeRunHeaderDated(log, "a.txt", 1, 2, 2027));
  EXPECT_FALSE(writeRunHeader(log, "a.txt"));
  EXPECT_FALSE(writeRunTrailer(log, RunCounters{}));
}

// The run flow's sink over the log file: a block is in the file as soon as it
// is appended.
TEST(FileLogSink, EveryBlockReachesTheFileAtOnce) {
  test::TempDir dir;
  const std::string path = dir.file("quillet.log");
  int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT, 0600);
  ASSERT_GE(fd, 0);
  FileLogSink log(fd);
  ASSERT_TRUE(writeRunHeaderDated(log, "a.txt", 1, 2, 2027));
  EXPECT_EQ(test::readFile(path), headerOf("a.txt"));
  RunCounters c;
  c.lineNumber = 50;
  ASSERT_TRUE(writeRunTrailer(log, c));
  EXPECT_EQ(test::readFile(path), runOf("a.txt", 50));
  EXPECT_FALSE(log.failed());
  close(fd);
}

TEST(FileLogSink, AFullDiskIsKeptAsFailed) {
  int fd = open("/dev/full", O_WRONLY);
  ASSERT_GE(fd, 0);
  FileLogSink log(fd);
  EXPECT_FALSE(writeRunHeaderDated(log, "a.txt", 1, 2, 2027));
  EXPECT_TRUE(log.failed());
  close(fd);
}

// The file-size limit takes a block in part: the part is cut off again, and
// a later block that would fit is not written after the lost one.
TEST(FileLogSink, ABlockWrittenInPartIsCutOffAndNothingFollows) {
  test::TempDir dir;
  const std::string path = dir.file("quillet.log");
  const std::string before = runOf("a.txt", 3);
  test::writeFile(path, before);
  int fd = open(path.c_str(), O_WRONLY | O_APPEND);
  ASSERT_GE(fd, 0);
  FileLogSink log(fd);

  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  rlimit limited = saved;
  limited.rlim_cur = before.size() + 100;
  struct sigaction ignore {
  }, previous{};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGXFSZ, &ignore, &previous);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
  const std::string block(300, 'x');
  const bool bigAppended = log.append(block.data(), block.size());
  const bool smallAppended = log.append("yy", 2);
  setrlimit(RLIMIT_FSIZE, &saved);
  sigaction(SIGXFSZ, &previous, nullptr);
  close(fd);

  EXPECT_FALSE(bigAppended);
  EXPECT_FALSE(smallAppended);
  EXPECT_TRUE(log.failed());
  EXPECT_EQ(test::readFile(path), before);
}

// checkResume over fresh records, with `log` as the run log (when given) in
// a fresh directory and `input` as the input.
class ResumeTest : public ::testing::Test {
 protected:
  ResumeResult resume(const std::string* log, const std::string& input) {
    if (log != nullptr) test::writeFile(logPath, *log);
    run = std::make_unique<test::TestRun>();
    run->reader.options = options;
    run->interrupt = ctrlC ? 1 : 0;
    run->input(input);
    return checkResume(run->reader, settings, console, logPath.c_str());
  }

  // The console's keys: `keys` at the question. A question beyond them finds
  // no keyboard instead of waiting for ever.
  void answerWith(std::vector<int> keys) {
    console = test::FakeConsole{};
    console.typedLater.assign(keys.begin(), keys.end());
    console.typedLater.push_back(kKeyNone);
  }

  // The scripted keys were taken up to the answer, and no further.
  bool answerRead() const { return console.typedLater.size() == 1; }

  void setUpFor(const char* fileName) {
    settings = Settings{};
    std::snprintf(settings.fileName, sizeof settings.fileName, "%s", fileName);
    answerWith({});
  }

  static std::string numberedLines(int n) {
    std::string s;
    for (int i = 1; i <= n; ++i) s += "line " + std::to_string(i) + "\n";
    return s;
  }

  std::string currentLine() const { return run->reader.lineStore.currentLine; }

  test::TempDir dir;
  const std::string logPath = dir.file("quillet.log");
  Settings settings;
  ReaderOptions options;
  bool ctrlC = false;  // the Ctrl-C flag is set before the resume
  test::FakeConsole console;
  std::unique_ptr<test::TestRun> run;  // the records of the last resume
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
      // The name in a header runs up to the blank or tab before the date, and
      // must be the file name exactly.
      {"a longer logged name is another file", runOf("a.txt", 30), "a.tx", {}, 0},
      {"the name with a suffix is another file", runOf("ch1.txt.orig", 30), "ch1.txt", {}, 0},
      {"a name with blanks", runOf("my book.txt", 30), "my book.txt", {'y'}, 30},
      {"a name of 8 bytes, then a tab", runOf("abcd.txt", 30), "abcd.txt", {'y'}, 30},
      {"a header cut before the date",
       cp("Quillet </> Квиллет  v1.2\t Файл: a.txt") + "\r\n" + kSeparator + "\r\n" + trailerOf(5),
       "a.txt",
       {},
       0},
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
    setUpFor(row.fileName);
    answerWith(row.keys);
    ResumeResult r = resume(&row.log, numberedLines(200));
    EXPECT_EQ(r.status, ResumeStatus::Go);
    EXPECT_EQ(r.startLine, row.expected);
    EXPECT_EQ(run->counters.lineNumber, row.expected);
    if (row.expected > 0) {
      EXPECT_EQ(currentLine(), "line " + std::to_string(row.expected));
      EXPECT_EQ(console.direct, "Y");
    } else {
      EXPECT_EQ(console.screen, "") << "no question without a complete run";
    }
    EXPECT_TRUE(answerRead());
  }
}

TEST_F(ResumeTest, QuestionAnswersAndEchoes) {
  const std::string log = runOf("a.txt", 120);
  const std::string question =
      cp("!  Файл a.txt проверен до строки 120.\r\n   Продолжить (Y) или начать сначала (N)? ");

  setUpFor("a.txt");
  answerWith({'Y'});
  console.typedAhead = {'n'};  // typed before the question: discarded
  ResumeResult r = resume(&log, numberedLines(200));
  EXPECT_EQ(r.status, ResumeStatus::Go);
  EXPECT_EQ(r.startLine, 120);
  EXPECT_EQ(console.screen, question + "Y\r\n\r\n");

  for (int no : {'n', 'N', ' '}) {
    SCOPED_TRACE(no);
    setUpFor("a.txt");
    answerWith({no});
    r = resume(&log, numberedLines(200));
    EXPECT_EQ(r.status, ResumeStatus::Go);
    EXPECT_EQ(r.startLine, 0);
    EXPECT_EQ(run->counters.lineNumber, 0);
    EXPECT_EQ(console.screen, question + "N\r\n\r\n");
  }
}

// Esc, a keyboard that is gone and Ctrl-C end the run at the question:
// nothing is skipped, echoed or written.
TEST_F(ResumeTest, AnswersThatEndTheRun) {
  const std::string log = runOf("a.txt", 120);
  const std::string question =
      cp("!  Файл a.txt проверен до строки 120.\r\n   Продолжить (Y) или начать сначала (N)? ");
  const struct {
    const char* what;
    std::vector<int> keys;
    bool interrupted;
    ResumeStatus status;
  } rows[] = {
      {"Esc", {27}, false, ResumeStatus::Quit},
      {"no keyboard", {kKeyNone}, false, ResumeStatus::NoKeyboard},
      {"Ctrl-C", {'y'}, true, ResumeStatus::Interrupted},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    setUpFor("a.txt");
    answerWith(row.keys);
    ctrlC = row.interrupted;
    ResumeResult r = resume(&log, numberedLines(200));
    EXPECT_EQ(r.status, row.status);
    EXPECT_EQ(r.startLine, 0);
    EXPECT_EQ(run->counters.lineNumber, 0);
    EXPECT_EQ(console.screen, question);
    EXPECT_EQ(test::readFile(logPath), log) << "the log is untouched";
  }
}

TEST_F(ResumeTest, ForcedResumeAndForcedStart) {
  const std::string log = runOf("a.txt", 120);
  setUpFor("a.txt");
  settings.forceResume = true;
  ResumeResult r = resume(&log, numberedLines(200));
  EXPECT_EQ(r.status, ResumeStatus::Go);
  EXPECT_EQ(r.startLine, 120);
  EXPECT_EQ(run->counters.lineNumber, 120);
  EXPECT_EQ(console.screen, "") << "-ry asks nothing and echoes nothing";

  setUpFor("a.txt");
  settings.forceAnew = true;
  settings.forceResume = true;
  r = resume(&log, numberedLines(200));
  EXPECT_EQ(r.status, ResumeStatus::Go);
  EXPECT_EQ(r.startLine, 0);
  EXPECT_EQ(run->counters.lineNumber, 0);
  EXPECT_EQ(console.screen, "");
}

TEST_F(ResumeTest, NoLogMeansFromTheBeginning) {
  setUpFor("a.txt");
  ResumeResult r = resume(nullptr, numberedLines(5));
  EXPECT_EQ(r.status, ResumeStatus::Go);
  EXPECT_EQ(r.startLine, 0);
  EXPECT_EQ(console.screen, "");
}

TEST_F(ResumeTest, ALogThatNeverEndsIsNoLog) {
  setUpFor("a.txt");
  ASSERT_EQ(symlink("/dev/zero", logPath.c_str()), 0);
  ResumeResult r = resume(nullptr, numberedLines(5));
  EXPECT_EQ(r.status, ResumeStatus::Go);
  EXPECT_EQ(r.startLine, 0);
  EXPECT_EQ(console.screen, "");
}

// Lines that cannot be read are not skipped: the run must not start behind
// them as if they had been.
TEST_F(ResumeTest, AReadErrorWhileSkippingEndsTheRun) {
  setUpFor("a.txt");
  settings.forceResume = true;
  test::writeFile(logPath, runOf("a.txt", 120));
  run = std::make_unique<test::TestRun>();
  test::FailingSource source(numberedLines(200), 300);
  run->reader.input.source = &source;
  ResumeResult r = checkResume(run->reader, settings, console, logPath.c_str());
  EXPECT_EQ(r.status, ResumeStatus::ReadError);
  EXPECT_EQ(r.startLine, 0);
}

TEST_F(ResumeTest, InputShorterThanTheRecordedCount) {
  const std::string log = runOf("a.txt", 10);
  setUpFor("a.txt");
  settings.forceResume = true;
  // Three lines: the fourth read meets the end and is counted.
  EXPECT_EQ(resume(&log, numberedLines(3)).startLine, 10);
  EXPECT_EQ(run->counters.lineNumber, 4);
  // Without a line end after the last line, the third read meets the end.
  EXPECT_EQ(resume(&log, "one\ntwo\nthree").startLine, 10);
  EXPECT_EQ(run->counters.lineNumber, 3);
}

TEST_F(ResumeTest, WordProcessorModeSkipsWrappedLines) {
  setUpFor("a.doc");
  options.wordMode = true;
  options.pageWidth = 10;
  settings.forceResume = true;
  const std::string log = runOf("a.doc", 2);
  // At width 10, "aaaa bbbb" wraps into "aaaa " and "bbbb": the second
  // line skipped is "bbbb", not "next". The log's own lines, longer than
  // that, are read whole.
  EXPECT_EQ(resume(&log, "aaaa bbbb\r\nnext\r\n").startLine, 2);
  EXPECT_EQ(currentLine(), "bbbb");
}

// Without a path, the run log is quillet.log in the current directory.
TEST_F(ResumeTest, TheLogInTheCurrentDirectoryByDefault) {
  setUpFor("a.txt");
  settings.forceResume = true;
  test::writeFile(logPath, runOf("a.txt", 7));
  run = std::make_unique<test::TestRun>();
  run->input(numberedLines(10));
  test::ScopedCurrentDir cwd(dir.path());
  EXPECT_EQ(checkResume(run->reader, settings, console).startLine, 7);
}

}  // namespace
}  // namespace qlt
