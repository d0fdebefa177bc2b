// Signals against the real binary, started from a terminal as a shell starts
// a job: how the run ends, what the run log keeps, and the terminal's
// settings given back on every way out.
//
// The terminal layer's own handling of each signal is in
// tests/console/terminal_test.cpp; Ctrl-C through a pipe in run_flow_test.cpp.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>
#include <vector>

#include "e2e/e2e_support.h"
#include "support/process.h"
#include "support/test_support.h"

namespace qlt::test {
namespace {

// Run as a shell runs a job, so that Ctrl-Z stops it.
Run qltJob(const TempDir& dir, std::vector<std::string> args, std::vector<Step> script) {
  Run run = qltRun(dir, std::move(args), std::move(script));
  run.asJob = true;
  return run;
}

const char* const kNoLog = "(none)";

Step atQuestion(const std::string& keys, int signal = 0) {
  return {.waitFor = kQuestion, .untilAsked = true, .send = keys, .signal = signal};
}

// While the text is checked: "all" answers the first finding, and Ctrl-S
// holds the screen, so that the run, going on without questions, waits at
// its next write, between two words. There `then` acts.
std::vector<Step> whileChecking(Step then) {
  then.untilHeld = true;
  return {atQuestion("a\x13"), then};
}

// Ctrl-C, then Ctrl-Q to let the screen go on.
const Step kCtrlCAndGoOn{.send = "\x03\x11"};
// The signal, then Ctrl-Q: a program under ThreadSanitizer takes the signal
// only once its write has returned.
Step signalAndGoOn(int signal) {
  return {.send = "\x11", .signal = signal};
}

std::string numbersLine(unsigned line, unsigned sim, unsigned dist, unsigned badness) {
  return "\r\n" + std::string(24, ' ') + "line " + std::to_string(line) +
         "   sim = " + std::to_string(sim) + "  dist = " + std::to_string(dist) +
         "  badness = " + std::to_string(badness) + "\r\n";
}

// Two lines, each one pair of equal neighbours.
const char* const kText = "рама рама\nстол стол\n";

// The first pair's record. With the wordcount, рама weighs 85 (half of the
// words), which stretches the distance from 1 to 11.
std::string firstRecord(bool wordcount) {
  return "\r\n" + cp("рама рама") + "\r\n^^^^ ^^^^" +
         (wordcount ? numbersLine(1, 750, 11, 715) : numbersLine(1, 750, 1, 749));
}

struct SignalCase {
  const char* name;
  std::string seedLog;
  std::vector<std::string> args;
  std::vector<Step> script;
  int status;  // when it exits
  int signal;  // when it dies of a signal
  // The run log afterwards, with @DATE@.
  std::string log;
};

void PrintTo(const SignalCase& c, std::ostream* os) {
  *os << c.name;
}

class Signal : public ::testing::TestWithParam<SignalCase> {};

TEST_P(Signal, EndsTheRunAndGivesTheTerminalBack) {
  const SignalCase& c = GetParam();
  TempDir dir;
  writeFile(dir.file("text.txt"), cp(kText));
  if (c.seedLog != kNoLog) writeFile(dir.file("quillet.log"), c.seedLog);

  RunResult r = runInTerminal(qltJob(dir, c.args, c.script));

  ASSERT_FALSE(r.timedOut);
  EXPECT_EQ(r.stepsDone, c.script.size());
  EXPECT_EQ(r.signal, c.signal);
  if (c.signal == 0) {
    EXPECT_EQ(r.status, c.status);
  }
  EXPECT_TRUE(sameTerminalSettings(r.termiosBefore, r.termiosAfter));
  EXPECT_TRUE(logMatches(readFile(dir.file("quillet.log")), c.log, r));
}

const std::string kTextRunToLine1 =
    logHeader("text.txt", "1.2.2027") +
    logTrailer({.lines = 1, .start = 0, .words = 2, .findings = 0, .written = 0});

const std::string kFirstRecordKept = logHeader("text.txt", "@DATE@") + firstRecord(true);
const std::string kFirstRecordKeptWithoutWordcount =
    logHeader("text.txt", "@DATE@") + firstRecord(false);

INSTANTIATE_TEST_SUITE_P(Reliability, Signal,
                         ::testing::Values(
                             // Before the wordcount pass installs its handler, Ctrl-C has its
                             // default effect.
                             SignalCase{"CtrlCAtTheResumeQuestion",
                                        kTextRunToLine1,
                                        {"text.txt"},
                                        {{.waitFor = "(N)? ", .untilAsked = true, .send = "\x03"}},
                                        0,
                                        SIGINT,
                                        kTextRunToLine1},
                             // A run that ends between its header and its trailer leaves the
                             // header and the records written so far, also when it dies of a
                             // signal.
                             SignalCase{"CtrlCAtAFindingQuestionWithoutWordcount",
                                        kNoLog,
                                        {"-c0", "text.txt"},
                                        {atQuestion("y"), atQuestion("\x03")},
                                        0,
                                        SIGINT,
                                        kFirstRecordKeptWithoutWordcount},
                             SignalCase{"CtrlCAtAFindingQuestion",
                                        kNoLog,
                                        {"text.txt"},
                                        {atQuestion("y"), atQuestion("\x03")},
                                        1,
                                        0,
                                        kFirstRecordKept},
                             SignalCase{"CtrlCWhileChecking",
                                        kNoLog,
                                        {"text.txt"},
                                        whileChecking(kCtrlCAndGoOn),
                                        1,
                                        0,
                                        kFirstRecordKept},
                             SignalCase{"CtrlCWhileCheckingWithoutWordcount",
                                        kNoLog,
                                        {"-c0", "text.txt"},
                                        whileChecking(kCtrlCAndGoOn),
                                        0,
                                        SIGINT,
                                        kFirstRecordKeptWithoutWordcount},
                             SignalCase{"SigtermAtAFindingQuestion",
                                        kNoLog,
                                        {"text.txt"},
                                        {atQuestion("y"), atQuestion("", SIGTERM)},
                                        0,
                                        SIGTERM,
                                        kFirstRecordKept},
                             SignalCase{"SighupAtAFindingQuestion",
                                        kNoLog,
                                        {"-c0", "text.txt"},
                                        {atQuestion("y"), atQuestion("", SIGHUP)},
                                        0,
                                        SIGHUP,
                                        kFirstRecordKeptWithoutWordcount},
                             // Signals the program has no use for end it as well, and the terminal
                             // comes back (the terminal layer's tests go through all of them).
                             SignalCase{"SigalrmAtAFindingQuestion",
                                        kNoLog,
                                        {"-c0", "text.txt"},
                                        {atQuestion("y"), atQuestion("", SIGALRM)},
                                        0,
                                        SIGALRM,
                                        kFirstRecordKeptWithoutWordcount},
                             SignalCase{"Sigusr1AtAFindingQuestion",
                                        kNoLog,
                                        {"-c0", "text.txt"},
                                        {atQuestion("y"), atQuestion("", SIGUSR1)},
                                        0,
                                        SIGUSR1,
                                        kFirstRecordKeptWithoutWordcount},
                             SignalCase{"Sigusr2WhileChecking",
                                        kNoLog,
                                        {"-c0", "text.txt"},
                                        whileChecking(signalAndGoOn(SIGUSR2)),
                                        0,
                                        SIGUSR2,
                                        kFirstRecordKeptWithoutWordcount}),
                         [](const auto& row) { return std::string(row.param.name); });

// Stopped at a question, the terminal is as the shell had it; continued, the
// question takes its answer and the run ends normally.
TEST(Reliability, CtrlZAtAQuestionThenContinue) {
  TempDir dir;
  writeFile(dir.file("text.txt"), cp(kText));

  RunResult r = runInTerminal(qltJob(dir, {"-c0", "text.txt"},
                                     {atQuestion("\x1a"),
                                      {.untilStopped = true, .signal = SIGCONT},
                                      {.untilAsked = true, .send = "a"}}));

  ASSERT_FALSE(r.timedOut);
  EXPECT_EQ(r.stepsDone, 3u);
  EXPECT_EQ(r.stops, 1);
  EXPECT_TRUE(sameTerminalSettings(r.termiosBefore, r.termiosStopped)) << "while stopped";
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(sameTerminalSettings(r.termiosBefore, r.termiosAfter));
  EXPECT_TRUE(logMatches(readFile(dir.file("quillet.log")),
                         logHeader("text.txt", "@DATE@") + firstRecord(false) + "\r\n" +
                             cp("стол стол") + "\r\n^^^^ ^^^^" + numbersLine(2, 656, 1, 655) +
                             logTrailer({.lines = 2, .words = 4, .findings = 2, .written = 2}),
                         r));
}

// Started in the background (`qlt text.txt -a > /dev/null &`), a run that
// asks nothing leaves the terminal alone and ends without stopping.
TEST(Reliability, AutoModeRunsToItsEndInTheBackground) {
  TempDir dir;
  writeFile(dir.file("text.txt"), cp(kText));
  qlt::test::Run run = qltJob(dir, {"-a", "-c0", "text.txt"}, {});
  run.background = true;
  run.stdoutPath = "/dev/null";

  RunResult r = runInTerminal(run);

  ASSERT_FALSE(r.timedOut) << "stopped " << r.stops << " times, last by " << r.stopSignal;
  EXPECT_EQ(r.stops, 0);
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(sameTerminalSettings(r.termiosBefore, r.termiosAfter));
  EXPECT_TRUE(logMatches(readFile(dir.file("quillet.log")),
                         logHeader("text.txt", "@DATE@") + firstRecord(false) + "\r\n" +
                             cp("стол стол") + "\r\n^^^^ ^^^^" + numbersLine(2, 656, 1, 655) +
                             logTrailer({.lines = 2, .words = 4, .findings = 2, .written = 2}),
                         r));
}

// A question in the background stops the run as any program reading the
// terminal is stopped, with the terminal as the shell had it; brought to the
// foreground, the question takes its answer.
TEST(Reliability, QuestionInTheBackgroundGoesOnAfterFg) {
  TempDir dir;
  writeFile(dir.file("text.txt"), cp(kText));
  Step stopped{.untilStopped = true};
  Step fg{.foreground = true};
  Step answered{.untilAsked = true, .send = "a"};
  qlt::test::Run run = qltJob(dir, {"-c0", "text.txt"}, {stopped, fg, answered});
  run.background = true;

  RunResult r = runInTerminal(run);

  ASSERT_FALSE(r.timedOut);
  EXPECT_EQ(r.stepsDone, 3u);
  EXPECT_EQ(r.stops, 1);
  EXPECT_EQ(r.stopSignal, SIGTTOU);
  EXPECT_TRUE(sameTerminalSettings(r.termiosBefore, r.termiosStopped)) << "while stopped";
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(sameTerminalSettings(r.termiosBefore, r.termiosAfter));
  EXPECT_TRUE(logMatches(readFile(dir.file("quillet.log")),
                         logHeader("text.txt", "@DATE@") + firstRecord(false) + "\r\n" +
                             cp("стол стол") + "\r\n^^^^ ^^^^" + numbersLine(2, 656, 1, 655) +
                             logTrailer({.lines = 2, .words = 4, .findings = 2, .written = 2}),
                         r));
}

}  // namespace
}  // namespace qlt::test
