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

// Ctrl-C while the long text is checked: after the first progress line of
// the checking and the next one.
std::vector<Step> whileChecking() {
  return {{.waitFor = "Слово 1 ", .settleMs = 0, .send = ""},
          {.waitFor = "Слово ", .settleMs = 0, .send = "\x03"}};
}

// The same moment, met by a signal sent to qlt rather than a key.
std::vector<Step> whileChecking(int signal) {
  return {{.waitFor = "Слово 1 ", .settleMs = 0, .send = ""},
          {.waitFor = "Слово ", .settleMs = 0, .send = "", .signal = signal}};
}

Step atQuestion(const std::string& keys, int signal = 0) {
  return {.waitFor = kQuestion, .settleMs = 250, .send = keys, .signal = signal};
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

// Twelve words a line, one finding a line (its first two words).
const char* const kLongLine = "рама рама стол бег жук дуб лес пух сад кит гриб луч";

std::string longText() {
  std::string line = cp(kLongLine) + "\n";
  std::string text;
  text.reserve(line.size() * 100000);
  for (int i = 0; i < 100000; ++i) text += line;
  return text;
}

// Header and the first `records` findings of the long text. Its two рама
// weigh 219 (2 of every 12 words) with the wordcount.
std::string longTextLog(size_t records, bool wordcount) {
  std::string log = logHeader("long.txt", "@DATE@");
  for (size_t n = 1; n <= records; ++n)
    log += "\r\n" + cp(kLongLine) + "\r\n^^^^ ^^^^" +
           numbersLine(static_cast<unsigned>(n), 750, wordcount ? 4 : 1, wordcount ? 745 : 749);
  return log;
}

// logMatches, with a failure message that shows only where the two differ.
::testing::AssertionResult sameLog(const std::string& actual, const std::string& expected,
                                   const RunResult& run) {
  ::testing::AssertionResult same = logMatches(actual, expected, run);
  if (same || actual.size() + expected.size() < 4000) return same;
  std::string dated = expected;
  for (size_t at; (at = dated.find("@DATE@")) != std::string::npos;)
    dated.replace(at, 6, run.dateBefore);
  size_t at = 0;
  while (at < actual.size() && at < dated.size() && actual[at] == dated[at]) ++at;
  size_t from = at < 300 ? 0 : at - 300;
  return ::testing::AssertionFailure()
         << "run log of " << actual.size() << " bytes differs from byte " << at
         << "\n--- expected from byte " << from << " ---\n"
         << utf8(dated.substr(from, 600)) << "\n--- actual ---\n"
         << utf8(actual.substr(from, 600)) << "\n---";
}

size_t recordsIn(const std::string& log) {
  size_t records = 0;
  for (size_t at = 0; (at = log.find("badness = ", at)) != std::string::npos; ++at) ++records;
  return records;
}

struct SignalCase {
  const char* name;
  bool longInput;  // long.txt, else text.txt with kText
  std::string seedLog;
  std::vector<std::string> args;
  std::vector<Step> script;
  int status;  // when it exits
  int signal;  // when it dies of a signal
  // The run log afterwards, with @DATE@. Empty: the header and every record
  // that was written, complete, and no trailer.
  std::string log;
  bool wordcount;  // the records are damped by the wordcount
};

void PrintTo(const SignalCase& c, std::ostream* os) {
  *os << c.name;
}

class Signal : public ::testing::TestWithParam<SignalCase> {};

TEST_P(Signal, EndsTheRunAndGivesTheTerminalBack) {
  const SignalCase& c = GetParam();
  TempDir dir;
  writeFile(dir.file(c.longInput ? "long.txt" : "text.txt"), c.longInput ? longText() : cp(kText));
  if (c.seedLog != kNoLog) writeFile(dir.file("quillet.log"), c.seedLog);

  RunResult r = runInTerminal(qltJob(dir, c.args, c.script));

  ASSERT_FALSE(r.timedOut);
  EXPECT_EQ(r.stepsDone, c.script.size());
  EXPECT_EQ(r.signal, c.signal);
  if (c.signal == 0) {
    EXPECT_EQ(r.status, c.status);
  }
  EXPECT_TRUE(sameTerminalSettings(r.termiosBefore, r.termiosAfter));
  std::string log = readFile(dir.file("quillet.log"));
  if (c.log.empty()) {
    size_t records = recordsIn(log);
    EXPECT_GT(records, 0u);
    EXPECT_TRUE(sameLog(log, longTextLog(records, c.wordcount), r));
  } else {
    EXPECT_TRUE(logMatches(log, c.log, r));
  }
}

const std::string kTextRunToLine1 =
    logHeader("text.txt", "1.2.2027") +
    logTrailer({.lines = 1, .start = 0, .words = 2, .findings = 0, .written = 0});

INSTANTIATE_TEST_SUITE_P(
    Reliability, Signal,
    ::testing::Values(
        // Before the wordcount pass installs its handler, Ctrl-C has its
        // default effect.
        SignalCase{"CtrlCAtTheResumeQuestion",
                   false,
                   kTextRunToLine1,
                   {"text.txt"},
                   {{.waitFor = "(N)? ", .settleMs = 250, .send = "\x03", .signal = 0}},
                   0,
                   SIGINT,
                   kTextRunToLine1,
                   false},
        // A run that ends between its header and its trailer leaves the
        // header and the records written so far, also when it dies of a
        // signal.
        SignalCase{"CtrlCAtAFindingQuestionWithoutWordcount",
                   false,
                   kNoLog,
                   {"-c0", "text.txt"},
                   {atQuestion("y"), atQuestion("\x03")},
                   0,
                   SIGINT,
                   logHeader("text.txt", "@DATE@") + firstRecord(false),
                   false},
        SignalCase{"CtrlCAtAFindingQuestion",
                   false,
                   kNoLog,
                   {"text.txt"},
                   {atQuestion("y"), atQuestion("\x03")},
                   1,
                   0,
                   logHeader("text.txt", "@DATE@") + firstRecord(true),
                   true},
        SignalCase{"CtrlCWhileCounting",
                   true,
                   kNoLog,
                   {"-a", "long.txt"},
                   {{.waitFor = "Compiling the wordcount...", .settleMs = 50, .send = "\x03"}},
                   1,
                   0,
                   logHeader("long.txt", "@DATE@"),
                   true},
        // A terminal shows the progress line at most every few milliseconds,
        // always the first: Ctrl-C comes with the next line shown, past the
        // first finding.
        SignalCase{"CtrlCWhileChecking",
                   true,
                   kNoLog,
                   {"-a", "long.txt"},
                   whileChecking(),
                   1,
                   0,
                   "",
                   true},
        SignalCase{"CtrlCWhileCheckingWithoutWordcount",
                   true,
                   kNoLog,
                   {"-a", "-c0", "long.txt"},
                   whileChecking(),
                   0,
                   SIGINT,
                   "",
                   false},
        SignalCase{"SigtermAtAFindingQuestion",
                   false,
                   kNoLog,
                   {"text.txt"},
                   {atQuestion("y"), atQuestion("", SIGTERM)},
                   0,
                   SIGTERM,
                   logHeader("text.txt", "@DATE@") + firstRecord(true),
                   true},
        SignalCase{"SighupAtAFindingQuestion",
                   false,
                   kNoLog,
                   {"-c0", "text.txt"},
                   {atQuestion("y"), atQuestion("", SIGHUP)},
                   0,
                   SIGHUP,
                   logHeader("text.txt", "@DATE@") + firstRecord(false),
                   false},
        // Signals the program has no use for end it as well, and the terminal
        // comes back (the terminal layer's tests go through all of them).
        SignalCase{"SigalrmAtAFindingQuestion",
                   false,
                   kNoLog,
                   {"-c0", "text.txt"},
                   {atQuestion("y"), atQuestion("", SIGALRM)},
                   0,
                   SIGALRM,
                   logHeader("text.txt", "@DATE@") + firstRecord(false),
                   false},
        SignalCase{"Sigusr1AtAFindingQuestion",
                   false,
                   kNoLog,
                   {"-c0", "text.txt"},
                   {atQuestion("y"), atQuestion("", SIGUSR1)},
                   0,
                   SIGUSR1,
                   logHeader("text.txt", "@DATE@") + firstRecord(false),
                   false},
        SignalCase{"Sigusr2WhileChecking",
                   true,
                   kNoLog,
                   {"-a", "-c0", "long.txt"},
                   whileChecking(SIGUSR2),
                   0,
                   SIGUSR2,
                   "",
                   false}),
    [](const auto& info) { return std::string(info.param.name); });

// Stopped at a question, the terminal is as the shell had it; continued, the
// question takes its answer and the run ends normally.
TEST(Reliability, CtrlZAtAQuestionThenContinue) {
  TempDir dir;
  writeFile(dir.file("text.txt"), cp(kText));

  RunResult r = runInTerminal(
      qltJob(dir, {"-c0", "text.txt"},
             {atQuestion("\x1a"),
              {.waitFor = "", .settleMs = 100, .send = "", .signal = SIGCONT, .untilStopped = true},
              {.waitFor = "", .settleMs = 500, .send = "a"}}));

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
  run.timeoutMs = 10000;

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
  Step stopped{.waitFor = "", .settleMs = 100, .send = "", .untilStopped = true};
  Step fg{.waitFor = "", .settleMs = 100, .send = "", .foreground = true};
  Step answered{.waitFor = "", .settleMs = 300, .send = "a", .untilKeyMode = true};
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
