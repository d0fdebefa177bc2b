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

// The header line of a run, without its line end.
std::string headerLine(const std::string& name, const char* date = "1.2.2027") {
  return cp("Quillet </> Квиллет  v1.2\t Файл: ") + name + (name.size() <= 8 ? "\t" : " ") + date;
}

std::string headerOf(const std::string& name, const char* date = "1.2.2027") {
  return "\r\n\r\n" + headerLine(name, date) + "\r\n" + kSeparator + "\r\n";
}

std::string trailerOf(unsigned lines, unsigned start = 0, unsigned words = 0) {
  return "\r\n" + kSeparator + "\r\n" + cp("Строк: ") + std::to_string(lines) + cp("  Начало: ") +
         std::to_string(start) + cp("  Слов: ") + std::to_string(words) +
         cp("      Срабатываний: 0  Записано: 0") + "\r\n";
}

// The header of a run on a UTF-8 text.
std::string utf8Header(const std::string& name) {
  return "\r\n\r\nQuillet </> Квиллет  v1.2\t Файл: " + name + "\t1.2.2027\r\n" + kSeparator +
         "\r\n";
}

std::string runOf(const std::string& name, unsigned lines) {
  return headerOf(name) + trailerOf(lines);
}

// The file-size limit of `ulimit -f` while it lives, its signal ignored as
// the run ignores it.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(size_t bytes) {
    getrlimit(RLIMIT_FSIZE, &saved_);
    rlimit limited = saved_;
    limited.rlim_cur = bytes;
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGXFSZ, &ignore, &previous_);
    EXPECT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &saved_);
    sigaction(SIGXFSZ, &previous_, nullptr);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit saved_{};
  struct sigaction previous_ {};
};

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
  FileLogSink log(fd, Encoding::Cp866, path.c_str());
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
  FileLogSink log(fd, Encoding::Cp866, "/dev/full");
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
  FileLogSink log(fd, Encoding::Cp866, path.c_str());

  bool bigAppended = true, smallAppended = true;
  {
    FileSizeLimit limit(before.size() + 100);
    const std::string block(300, 'x');
    bigAppended = log.append(block.data(), block.size());
    smallAppended = log.append("yy", 2);
  }
  close(fd);

  EXPECT_FALSE(bigAppended);
  EXPECT_FALSE(smallAppended);
  EXPECT_TRUE(log.failed());
  EXPECT_EQ(test::readFile(path), before);
}

// Someone else empties the log during the run, and then a block is taken
// in part: it is cut off at the log's end as it is now, not at the end it
// had, which would leave the part there or fill the log up with zero bytes.
TEST(FileLogSink, ABlockTakenInPartIsCutOffAtTheEndTheLogHasNow) {
  test::TempDir dir;
  const std::string path = dir.file("quillet.log");
  test::writeFile(path, runOf("a.txt", 3));
  int fd = open(path.c_str(), O_WRONLY | O_APPEND);
  ASSERT_GE(fd, 0);
  FileLogSink log(fd, Encoding::Cp866, path.c_str());
  ASSERT_TRUE(writeRunHeaderDated(log, "b.txt", 1, 2, 2027));
  ASSERT_EQ(truncate(path.c_str(), 10), 0);

  bool appended = true;
  {
    FileSizeLimit limit(100);
    const std::string block(300, 'x');
    appended = log.append(block.data(), block.size());
  }
  close(fd);

  EXPECT_FALSE(appended);
  EXPECT_TRUE(log.failed());
  EXPECT_EQ(test::readFile(path), runOf("a.txt", 3).substr(0, 10));
}

// A log renamed over or removed while the run holds it would take the
// records where no one reads them: the next block fails, and says why.
TEST(FileLogSink, ALogReplacedOrRemovedFailsTheNextBlock) {
  const struct {
    const char* what;
    bool replaced;
    int error;
  } rows[] = {{"renamed over", true, FileLogSink::kLogReplaced},
              {"removed", false, FileLogSink::kLogRemoved}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    test::TempDir dir;
    const std::string path = dir.file("quillet.log");
    int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    FileLogSink log(fd, Encoding::Cp866, path.c_str());
    ASSERT_TRUE(writeRunHeaderDated(log, "a.txt", 1, 2, 2027));
    if (row.replaced) {
      test::writeFile(dir.file("new.log"), "");
      ASSERT_EQ(rename(dir.file("new.log").c_str(), path.c_str()), 0);
    } else {
      ASSERT_EQ(unlink(path.c_str()), 0);
    }
    EXPECT_FALSE(log.append("record\r\n", 8));
    EXPECT_FALSE(writeRunTrailer(log, RunCounters{}));
    close(fd);
    EXPECT_TRUE(log.failed());
    EXPECT_EQ(log.error(), row.error);
    if (row.replaced) {
      EXPECT_EQ(test::readFile(path), "") << "nothing goes to the new file";
    }
  }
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
      // The header of another run ends the run that has no trailer, which
      // did not complete: the run before it stands. (The next separator,
      // b.txt's, once closed it, and the empty line after that gave 0.)
      {"unfinished run ended by another file's run",
       a50 + headerOf("a.txt") + runOf("b.txt", 70),
       "a.txt",
       {'y'},
       50},
      {"unfinished run ended by a run in the other encoding",
       a50 + headerOf("a.txt") + cp("\r\n") + utf8Header("a.txt") + trailerOf(70),
       "a.txt",
       {'y'},
       50},
      // A record quotes the text's lines, and a text may hold lines of
      // equals signs: only a whole separator followed by the counters line
      // closes a run. (A line that began with the separator once counted, and
      // the line after it gave the count.)
      {"a line that begins with the separator is text",
       headerOf("a.txt") + "\r\n" + kSeparator + "==== " + cp("и") + "\r\n" + cp("Год 1861") +
           "\r\n" + trailerOf(40),
       "a.txt",
       {'y'},
       40},
      {"a quoted separator not followed by the counters line is text",
       headerOf("a.txt") + "\r\n" + kSeparator + "\r\n" + cp("Год 1861, повторов") + "\r\n" +
           trailerOf(40),
       "a.txt",
       {'y'},
       40},
      {"a quoted separator before the marker line is text",
       headerOf("a.txt") + "\r\n" + kSeparator + cp("рама") + "\r\n" + std::string(66, ' ') +
           "^^^^\r\n" + trailerOf(40),
       "a.txt",
       {'y'},
       40},
      // The marker line after them shows them to be text.
      {"a quoted separator and counters line are text",
       headerOf("a.txt") + "\r\n" + kSeparator + "\r\n" + cp("Строк: 17  повторов") + "\r\n" +
           std::string(20, ' ') + "^^^^^^^^" + test::numbersLine(3, 1152, 6, 1136) + trailerOf(40),
       "a.txt",
       {'y'},
       40},
      {"a trailer followed by empty lines and the end counts",
       runOf("a.txt", 40) + "\r\n\r\n",
       "a.txt",
       {'y'},
       40},
      {"a trailer followed by a header without its separator is text",
       headerOf("a.txt") + "\r\n" + kSeparator + "\r\n" + cp("Строк: 9") + "\r\n\r\n" +
           headerLine("b.txt") + "\r\n^^^^" + trailerOf(40),
       "a.txt",
       {'y'},
       40},
      {"the rest of a line too long for one read is no frame line",
       a50 + headerOf("a.txt") + "\r\n" + std::string(254, 'x') + kSeparator + "\r\n" +
           cp("Строк: 9") + "\r\n",
       "a.txt",
       {'y'},
       50},
      // A header counts only with its separator after it: one quoted in a
      // record of another run neither opens a run nor ends one.
      {"a quoted header of this file is text",
       a50 + headerOf("b.txt") + "\r\n" + headerLine("a.txt") + "\r\n^^^^" + trailerOf(30) +
           runOf("c.txt", 7),
       "a.txt",
       {'y'},
       50},
      {"a quoted header of another file is text",
       headerOf("a.txt") + "\r\n" + headerLine("b.txt") + "\r\n^^^^" + trailerOf(60),
       "a.txt",
       {'y'},
       60},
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

// The keys typed ahead are dropped before the question is written: a key
// typed as soon as it shows answers it.
TEST_F(ResumeTest, AKeyTypedAsSoonAsTheQuestionShowsAnswersIt) {
  const std::string log = runOf("a.txt", 120);
  for (const char* shown : {"!  Файл", "(N)? "}) {
    SCOPED_TRACE(shown);
    setUpFor("a.txt");
    answerWith({});
    console.typedAhead = {'n'};
    console.typedOnSight = cp(shown);
    console.keyOnSight = 'y';
    const ResumeResult r = resume(&log, numberedLines(200));
    EXPECT_EQ(r.status, ResumeStatus::Go);
    EXPECT_EQ(r.startLine, 120);
    EXPECT_TRUE(answerRead()) << "no later key was waited for";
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

// A file that got shorter than the line the last run stopped at: it is said
// on standard error, with the lines the file holds now. The reads are
// counted as they always were, the one that met the end too; the run flow
// keeps the start line as the trailer's count.
TEST_F(ResumeTest, InputShorterThanTheRecordedCount) {
  const std::string log = runOf("a.txt", 10);
  const std::string shorter =
      "qlt: a.txt: %u lines, fewer than the 10 checked before: nothing to check\n";
  const struct {
    const char* what;
    std::string input;
    int32_t reads;
    int holds;  // the lines the message names; -1 for no message
  } rows[] = {
      {"three lines", numberedLines(3), 4, 3},
      {"three lines, the last without a line end", "one\ntwo\nthree", 3, 3},
      // The tenth read meets the end: the count is reached, but the file
      // holds only nine lines.
      {"one line short", numberedLines(9), 10, 9},
      {"one line short, without the last line end", numberedLines(8) + "nine", 9, 9},
      {"an empty file", "", 1, 0},
      {"exactly as long", numberedLines(10), 10, -1},
      {"as long, without the last line end", numberedLines(9) + "ten", 10, -1},
      {"longer", numberedLines(11), 10, -1},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    setUpFor("a.txt");
    settings.forceResume = true;
    const ResumeResult r = resume(&log, row.input);
    EXPECT_EQ(r.status, ResumeStatus::Go);
    EXPECT_EQ(r.startLine, 10);
    EXPECT_EQ(run->counters.lineNumber, row.reads);
    char message[128] = "";
    if (row.holds >= 0) std::snprintf(message, sizeof message, shorter.c_str(), row.holds);
    EXPECT_EQ(console.err, message);
  }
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

// The header line of a UTF-8 run on a name of 200 bytes takes more than one
// read of the log: it is still a header, and its separator opens the run.
TEST_F(ResumeTest, AHeaderLineLongerThanOneReadOpensItsRun) {
  const std::string name(kFileNameMax, 'n');
  setUpFor(name.c_str());
  options.encoding = &utf8Encoding();
  settings.forceResume = true;
  const std::string header = "Quillet </> Квиллет  v1.2\t Файл: " + name + " 22.12.2026";
  ASSERT_GT(header.size(), static_cast<size_t>(kLineSize - 1));
  const std::string log = "\r\n\r\n" + header + "\r\n" + kSeparator + "\r\n\r\n" + kSeparator +
                          "\r\nСтрок: 7  Начало: 0\r\n";
  EXPECT_EQ(resume(&log, numberedLines(10)).startLine, 7);
}

// The log's lines are read as they were written: a record line that begins
// with a formatting command of the word processor is not cut down, which
// could make it a separator.
TEST_F(ResumeTest, WordProcessorCommandsStayInTheLogsLines) {
  setUpFor("a.doc");
  options.wordMode = true;
  settings.forceResume = true;
  const std::string log = runOf("a.doc", 40) + headerOf("a.doc") + "\r\n.b." + kSeparator + "\r\n" +
                          cp("Строк: 9") + "\r\n";
  EXPECT_EQ(resume(&log, numberedLines(50)).startLine, 40);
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
