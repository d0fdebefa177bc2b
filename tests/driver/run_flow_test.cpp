// The run flow in-process: the statuses of the layers below become the
// messages and exit statuses of a run. The end-to-end tests run the real
// binary for everything else; these cover what a process cannot be made to
// do from outside.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver.h"
#include "support/fake_console.h"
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
                   void* (*allocate)(size_t) = std::malloc) {
  test::ScopedCurrentDir here(dir.path());
  std::vector<char*> argv;
  std::string program = "qlt";
  argv.push_back(program.data());
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  test::FakeConsole console;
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

}  // namespace
}  // namespace qlt
