// The run flow in-process: the statuses of the layers below become the
// messages and exit statuses of a run. The end-to-end tests run the real
// binary for everything else; these cover what a process cannot be made to
// do from outside.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "driver.h"
#include "support/fake_console.h"
#include "support/process.h"
#include "support/test_support.h"

namespace qlt {
namespace {

void* noMemory(size_t) {
  return nullptr;
}

struct InProcessRun {
  int status = -1;
  std::string out;
  std::string err;
  std::string log;
};

InProcessRun runIn(const test::TempDir& dir, std::vector<std::string> args,
                   void* (*allocate)(size_t) = std::malloc, test::FakeConsole* given = nullptr) {
  test::ScopedCurrentDir here(dir.path());
  std::vector<char*> argv;
  std::string program = "qlt";
  argv.push_back(program.data());
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  test::FakeConsole own;
  test::FakeConsole& console = given != nullptr ? *given : own;
  InProcessRun result;
  result.status = runMain(static_cast<int>(args.size() + 1), argv.data(), console, allocate);
  result.out = console.out;
  result.err = console.err;
  result.log = test::readFile(dir.file("quillet.log"));
  return result;
}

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

// Ctrl-C at the first look for Esc of the run, the wordcount pass's at its
// first word (a run started from a terminal meets it there only by chance).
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

// Breaks the run's input when the run first looks at the keyboard (at a
// question, or at the Esc poll of a reading pass): a directory takes the
// place of the input's descriptor, so that every later read of it fails, as
// a disk that fails under a run does.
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
    if (broken_) return;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
      std::error_code error;
      if (std::filesystem::read_symlink(entry.path(), error) != input_) continue;
      int fd = std::stoi(entry.path().filename().string());
      int directory = open(directory_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      broken_ = directory >= 0 && dup2(directory, fd) == fd;
      close(directory);
      return;
    }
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
    // The detail names the text, whatever pass met the error.
    EXPECT_EQ(run.err, "qlt: text.txt: Input/output error\n");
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

}  // namespace
}  // namespace qlt
