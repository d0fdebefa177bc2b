// The run flow in-process: the statuses of the layers below become the
// messages and exit statuses of a run. The end-to-end tests run the real
// binary for everything else; these cover what a process cannot be made to
// do from outside.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <new>
#include <regex>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "driver.h"
#include "driver/in_process_run.h"
#include "support/fake_console.h"
#include "support/process.h"
#include "support/test_support.h"

namespace qlt {
namespace {

void* noMemory(size_t) {
  return nullptr;
}

using test::InProcessRun;
using test::runIn;

TEST(RunFlowTest, NoMemoryForTheWordcountIsAFailureAfterTheHeader) {
  test::TempDir dir;
  test::writeFile(dir.file("text.txt"), test::cp("рама рама\n"));
  InProcessRun run = runIn(dir, {"text.txt", "-a"}, noMemory);
  EXPECT_EQ(run.status, 1);
  const std::string message = "!  Cannot allocate memory\n";
  ASSERT_GE(run.out.size(), message.size());
  EXPECT_EQ(run.out.substr(run.out.size() - message.size()), message);
  EXPECT_EQ(run.err, "qlt: wordcount table of 60000 bytes: Cannot allocate memory\n");
  // The header and its separator, and nothing after them: no trailer.
  EXPECT_NE(run.log.find(test::cp("Файл: text.txt")), std::string::npos);
  EXPECT_EQ(run.log.substr(run.log.size() - 68), std::string(66, '=') + "\r\n");
}

// Memory that runs out where operator new throws: the hook throws as it
// does, here in the wordcount pass, in the middle of a run. The run ends
// with a message, not by std::terminate: status 1 on the screen, whose log
// keeps its header and no trailer; 2 under --format, where every file is
// said and the others are still looked at.
void* throwBadAlloc(size_t) {
  throw std::bad_alloc();
}

TEST(RunFlowTest, MemoryThatRunsOutEndsTheRunWithAMessage) {
  const struct {
    const char* what;
    std::vector<std::string> args;
    int status;
    std::string outEnd, err;
  } rows[] = {
      {"on the screen",
       {"-a", "a.txt"},
       1,
       "\n!  Cannot allocate memory\n",
       "qlt: Cannot allocate memory\n"},
      {"for editors",
       {"--format=gnu", "a.txt", "b.txt"},
       2,
       "",
       "qlt: a.txt: Cannot allocate memory\nqlt: b.txt: Cannot allocate memory\n"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    test::TempDir dir;
    test::writeFile(dir.file("a.txt"), test::cp("рама рама\n"));
    test::writeFile(dir.file("b.txt"), test::cp("стол стол\n"));
    InProcessRun run = runIn(dir, row.args, throwBadAlloc);
    EXPECT_EQ(run.status, row.status);
    EXPECT_EQ(run.err, row.err);
    if (row.outEnd.empty()) {
      EXPECT_EQ(run.out, "");
      EXPECT_EQ(run.log, "");
      continue;
    }
    ASSERT_GE(run.out.size(), row.outEnd.size());
    EXPECT_EQ(run.out.substr(run.out.size() - row.outEnd.size()), row.outEnd);
    EXPECT_NE(run.log.find(test::cp("Файл: a.txt")), std::string::npos);
    EXPECT_EQ(run.log.substr(run.log.size() - 68), std::string(66, '=') + "\r\n") << "no trailer";
  }
}

TEST(RunFlowTest, EachRunStartsFromFreshRecords) {
  test::TempDir dir;
  test::writeFile(dir.file("a.txt"), test::cp("рама рама\n"));
  InProcessRun first = runIn(dir, {"a.txt", "-a", "-rn", "-c0"});
  InProcessRun second = runIn(dir, {"a.txt", "-a", "-rn", "-c0"});
  ASSERT_EQ(first.status, 0);
  ASSERT_EQ(second.status, 0);
  // The same output, and a log of two equal frames: nothing of the first
  // run (settings, counters, window) reached the second.
  EXPECT_EQ(first.out, second.out);
  const std::string frame = first.log;
  EXPECT_EQ(second.log, frame + frame);
}

// Ctrl-C at the run's first look for Esc, the wordcount pass's at its first
// word: from outside, nothing can hold a run inside that pass.
class InterruptingConsole final : public test::FakeConsole {
 public:
  bool keyWaiting() override {
    if (!raised_) {
      raised_ = true;
      raise(SIGINT);
    }
    return FakeConsole::keyWaiting();
  }
  bool raised() const { return raised_; }

 private:
  bool raised_ = false;
};

// Once the wordcount pass has set up its handler, Ctrl-C ends the run with
// status 1: the log keeps the header, gets no trailer, and nothing is checked.
TEST(RunFlowTest, CtrlCDuringTheWordcountPassEndsWithStatusOneAndNoTrailer) {
  test::TempDir dir;
  test::writeFile(dir.file("text.txt"), test::cp("рама рама\nстол стол\n"));
  struct sigaction before {};
  sigaction(SIGINT, nullptr, &before);
  InterruptingConsole console;
  const std::string dateBefore = test::logDate();

  InProcessRun run = runIn(dir, {"-a", "text.txt"}, std::malloc, &console);

  const std::string dateAfter = test::logDate();
  sigaction(SIGINT, &before, nullptr);
  ASSERT_TRUE(console.raised());
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "");
  EXPECT_NE(run.out.find("Compiling the wordcount..."), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find("Calculating"), std::string::npos) << "the pass did not end";
  EXPECT_EQ(run.out.find("!  "), std::string::npos) << run.out;
  EXPECT_TRUE(run.log == test::logHeader("text.txt", dateBefore) ||
              run.log == test::logHeader("text.txt", dateAfter))
      << test::utf8(run.log);
}

// Puts the directory in the place of the descriptor that holds `input`, so
// that every later read of it fails (with EISDIR), as a disk that fails
// under a run does. False when the input is not open.
bool breakInput(const std::string& input, const std::string& directory) {
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    if (std::filesystem::read_symlink(entry.path(), error) != input) continue;
    int fd = std::stoi(entry.path().filename().string());
    int opened = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const bool broken = opened >= 0 && dup2(opened, fd) == fd;
    close(opened);
    return broken;
  }
  return false;
}

// Breaks the run's input when the run first looks at the keyboard (at a
// question, or at the Esc poll of a reading pass).
class InputBreakingConsole final : public test::FakeConsole {
 public:
  InputBreakingConsole(std::string input, std::string directory, bool atPoll)
      : input_(std::move(input)), directory_(std::move(directory)), atPoll_(atPoll) {}

  bool keyWaiting() override {
    if (atPoll_) breakInput();
    return FakeConsole::keyWaiting();
  }
  int readKey(int timeoutMs) override {
    breakInput();
    return FakeConsole::readKey(timeoutMs);
  }
  bool broken() const { return broken_; }

 private:
  void breakInput() {
    if (!broken_) broken_ = qlt::breakInput(input_, directory_);
  }

  std::string input_, directory_;
  bool atPoll_;
  bool broken_ = false;
};

// A read error of the input at any point ends the run with a message and
// status 1; the run gets no trailer, so it never counts as complete.
TEST(RunFlowTest, AReadErrorOfTheInputEndsTheRun) {
  const std::string header = "\r\n\r\n" + test::cp("Quillet </> Квиллет  v1.2\t Файл: text.txt");
  const std::string separator(66, '=');
  const std::string resumable = header + "\t1.2.2027\r\n" + separator + "\r\n\r\n" + separator +
                                "\r\n" + test::cp("Строк: 3000  Начало: 0") + "\r\n";
  const struct {
    const char* what;
    std::vector<std::string> args;
    bool atPoll;  // else at the first question
    std::string seedLog;
    std::vector<std::string> logHas;  // besides the header
  } rows[] = {
      {"while checking", {"-c0", "text.txt"}, false, "", {test::cp("рама рама\r\n^^^^ ^^^^")}},
      {"while counting", {"-a", "text.txt"}, true, "", {}},
      {"while skipping to the start line", {"-c0", "text.txt"}, false, resumable, {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    test::TempDir dir;
    // A finding in the first line, then lines without a word, well beyond
    // what one read of the input takes.
    std::string text = test::cp("рама рама\n");
    for (int i = 0; i < 5000; ++i) text += "0123456789\n";
    text += test::cp("стол стол\n");
    test::writeFile(dir.file("text.txt"), text);
    if (!row.seedLog.empty()) test::writeFile(dir.file("quillet.log"), row.seedLog);
    std::filesystem::create_directory(dir.file("folder"));
    InputBreakingConsole console(std::filesystem::canonical(dir.file("text.txt")).string(),
                                 dir.file("folder"), row.atPoll);
    console.typedLater = {'y', kKeyNone};

    InProcessRun run = runIn(dir, row.args, std::malloc, &console);

    ASSERT_TRUE(console.broken());
    EXPECT_EQ(run.status, 1);
    const std::string message = "!  Cannot read file\n";
    ASSERT_GE(run.out.size(), message.size());
    EXPECT_EQ(run.out.substr(run.out.size() - message.size()), message) << test::utf8(run.out);
    EXPECT_EQ(run.out.find("!  Cannot"), run.out.size() - message.size()) << "one message only";
    // The detail names the text and the read's own reason, whatever pass
    // met the error.
    EXPECT_EQ(run.err, "qlt: text.txt: Is a directory\n");
    if (!row.seedLog.empty()) {
      EXPECT_EQ(run.log, row.seedLog) << "the run log is untouched";
      continue;
    }
    EXPECT_EQ(run.log.rfind(header, 0), 0u) << test::utf8(run.log);
    for (const std::string& part : row.logHas)
      EXPECT_NE(run.log.find(part), std::string::npos) << test::utf8(run.log);
    EXPECT_EQ(run.log.find(test::cp("Строк:")), std::string::npos) << "no trailer";
  }
}

// The wordcount pass obtains its table before it reads a byte: the input
// breaks then, so that the pass meets the error. A plain function takes no
// capture, hence the two paths here.
std::string inputToBreak, folderForInput;

void* breakInputThenAllocate(size_t bytes) {
  breakInput(inputToBreak, folderForInput);
  return std::malloc(bytes);
}

TEST(RunFlowTest, AReadErrorUnderFormatNamesTheTextAndTheReason) {
  for (const char* format : {"--format=gnu", "--format=json"}) {
    SCOPED_TRACE(format);
    test::TempDir dir;
    std::string text = test::cp("рама рама\n");
    for (int i = 0; i < 5000; ++i) text += "0123456789\n";
    test::writeFile(dir.file("text.txt"), text);
    std::filesystem::create_directory(dir.file("folder"));
    inputToBreak = std::filesystem::canonical(dir.file("text.txt")).string();
    folderForInput = dir.file("folder");
    InProcessRun run = runIn(dir, {format, "text.txt"}, breakInputThenAllocate);
    EXPECT_EQ(run.status, kEditorFailureStatus);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "qlt: text.txt: Is a directory\n");
  }
}

// Standard output that takes nothing (a full disk): where it holds the
// run's result, the run fails and says why on standard error; a run on the
// screen keeps its log, which is its result, and ends as it would.
TEST(RunFlowTest, LostStandardOutputFailsARunWhoseResultItIs) {
  const struct {
    const char* what;
    std::vector<std::string> args;
    int failure;  // the status of the lost output; 0: the run ends as it would
  } rows[] = {
      // Were the second file looked at, its message would follow.
      {"gnu findings", {"--format=gnu", "a.txt", "missing.txt"}, kEditorFailureStatus},
      {"json findings", {"--format=json", "a.txt", "missing.txt"}, kEditorFailureStatus},
      {"no finding", {"--format=gnu", "plain.txt"}, 0},
      {"version", {"--version"}, 1},
      {"usage", {"--help"}, 1},
      {"usage on standard error", {"--format=gnu", "--help"}, 0},
      {"a run on the screen", {"-a", "-rn", "a.txt"}, 0},
  };
  // Findings on many lines, more than any buffer of standard output holds.
  std::string text;
  for (int i = 0; i < 2000; ++i) text += test::cp("рама рама\n");
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    test::TempDir dir, reference;
    for (const test::TempDir* d : {&dir, &reference}) {
      test::writeFile(d->file("a.txt"), text);
      test::writeFile(d->file("plain.txt"), test::cp("рама\n"));
    }
    const InProcessRun whole = runIn(reference, row.args);
    test::FakeConsole console;
    console.failStdoutWith = ENOSPC;
    const InProcessRun run = runIn(dir, row.args, std::malloc, &console);
    EXPECT_FALSE(console.wroteAfterClose);
    if (row.failure != 0) {
      EXPECT_EQ(run.status, row.failure);
      // Once it is lost, nothing more is checked: one message only.
      EXPECT_EQ(run.err, "qlt: standard output: No space left on device\n");
      continue;
    }
    EXPECT_EQ(run.status, whole.status);
    EXPECT_EQ(run.err, whole.err);
    EXPECT_EQ(run.log, whole.log);
  }
}

// An encoding added to the list (a code page of our own, one table and one
// line) is read through whole runs as the UTF-8 form of the same text is:
// the same screen, log (frame, dump, records, resuming) and editor lines.
// Nothing above the text layer tells the two apart.
TEST(RunFlowTest, AnAddedEncodingReadsAsTheUtf8FormOfItsText) {
  const test::ListedEncoding toy(test::toyEncoding());
  ASSERT_TRUE(toy.listed());
  std::string longLine;  // a paragraph on one line, read in pieces
  for (int i = 0; i < 12; ++i) longLine += "Мама мыла раму, рама была мыта мамой. ";
  const std::string text =
      "Рама стояла у окна, и рама была «старая» — очень старая…\n"
      "Ёлка у дома, ёлка во дворе; всё её: ёж и ёжик.\n"
      "За\u0301мок на горе, замок на двери. Пере\u00ADнос и перенос.\n"
      "\n"
      "Слово\u00A0за словом, слово 中 слово \uFFFD слово.\n" +
      longLine + "\n\tКонец главы, конец текста.\n";
  const std::string more = "Новая строка, новая глава.\n";
  struct Form {
    std::string name;
    std::vector<std::string> encoding;  // what the run is told
    std::string text, more;
  };
  const Form utf8{"UTF-8", {}, text, more};
  const Form toyForm{"toy", {"--encoding=toy-8"}, test::toyForm(text), test::toyForm(more)};
  ASSERT_NE(toyForm.text, utf8.text);

  // The header's date is the day's, which two runs may see change.
  const auto undated = [](const std::string& log) {
    return std::regex_replace(log, std::regex("[0-9]+\\.[0-9]+\\.[0-9]+\r\n"), "D\r\n");
  };
  struct Runs {
    InProcessRun screen, resumed, gnu, json;
  };
  const auto runsOf = [&](const Form& form) {
    test::TempDir dir;
    test::writeFile(dir.file("chapter.txt"), form.text);
    auto withEncoding = [&](std::vector<std::string> args) {
      args.insert(args.begin(), form.encoding.begin(), form.encoding.end());
      return args;
    };
    Runs runs;
    runs.screen = runIn(dir, withEncoding({"chapter.txt", "-a", "-d", "-rn"}));
    test::writeFile(dir.file("chapter.txt"), form.text + form.more);
    runs.resumed = runIn(dir, withEncoding({"chapter.txt", "-a", "-ry"}));
    runs.gnu = runIn(dir, withEncoding({"--format=gnu", "chapter.txt"}));
    runs.json = runIn(dir, withEncoding({"--format=json", "chapter.txt"}));
    return runs;
  };
  const Runs expected = runsOf(utf8);
  const Runs got = runsOf(toyForm);

  // The text gives findings of every kind to compare: on one line, across
  // lines and pieces, with ё, marks and the wide character about.
  ASSERT_EQ(expected.screen.status, 0) << expected.screen.err;
  EXPECT_GE(std::count(expected.gnu.out.begin(), expected.gnu.out.end(), '\n'), 10)
      << expected.gnu.out;
  EXPECT_NE(expected.screen.log.find("ёлка"), std::string::npos) << expected.screen.log;
  EXPECT_NE(expected.screen.log.find("=== WORDCOUNT"), std::string::npos);
  EXPECT_NE(expected.resumed.log.find("Начало: 7"), std::string::npos) << expected.resumed.log;

  for (const auto& [what, want, have] : {std::tuple{"screen", &expected.screen, &got.screen},
                                         std::tuple{"resumed", &expected.resumed, &got.resumed},
                                         std::tuple{"gnu", &expected.gnu, &got.gnu}}) {
    SCOPED_TRACE(what);
    EXPECT_EQ(have->status, want->status);
    EXPECT_EQ(have->out, want->out);
    EXPECT_EQ(have->err, want->err);
    EXPECT_EQ(undated(have->log), undated(want->log));
  }

  // JSON gives the file's own byte offsets, which differ; everything else
  // is the same, and each word stands at its offset in the toy file.
  const std::regex offset("\"offset\": ([0-9]+), \"length\": [0-9]+, \"word\": \"([^\"]*)\"");
  EXPECT_EQ(std::regex_replace(got.json.out, offset, "$2"),
            std::regex_replace(expected.json.out, offset, "$2"));
  const std::string toyText = toyForm.text + toyForm.more;
  int words = 0;
  for (std::sregex_iterator m(got.json.out.begin(), got.json.out.end(), offset), end; m != end;
       ++m, ++words) {
    const std::string word = test::toyForm((*m)[2].str());
    EXPECT_EQ(toyText.substr(std::stoul((*m)[1].str()), word.size()), word) << (*m)[0].str();
  }
  EXPECT_GE(words, 20);

  // The refusal of an unknown name lists the encodings there are.
  test::TempDir dir;
  EXPECT_EQ(runIn(dir, {"--encoding=koi8-u", "chapter.txt"}).err,
            "qlt: --encoding=koi8-u: encoding must be utf-8, cp866, cp1251, koi8-r or toy-8\n");
}

}  // namespace
}  // namespace qlt
