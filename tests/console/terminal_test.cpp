// The real terminal console, run in qlt_tty_probe under a pseudo-terminal the
// way a person at a terminal emulator meets it, and with no terminal at all.
#include <gtest/gtest.h>
#include <signal.h>
#include <termios.h>

#include <cstdlib>
#include <iterator>
#include <string>
#include <vector>

#include "support/process.h"
#include "support/test_support.h"

namespace qlt {
namespace {

using test::RunResult;
using test::sameTerminalSettings;
using test::Step;

const std::string kProbe = std::string(QLT_TEST_HELPERS_DIR) + "/qlt_tty_probe";

const char* const kQuestion = "? (y/n/all) ";

// The probe as the foreground job of a fresh pseudo-terminal (so that Ctrl-Z
// stops it), whose settings are those of a user's cooked terminal with a few
// unusual values, so that a restore to defaults would show.
test::Run probeJob(std::vector<std::string> args, std::vector<Step> script = {}) {
  test::Run run;
  run.program = kProbe;
  run.args = std::move(args);
  run.script = std::move(script);
  run.asJob = true;
  run.terminalSetup = [](termios& t) {
    t.c_iflag |= IUTF8;
    t.c_iflag &= ~static_cast<tcflag_t>(IXON);
    t.c_cc[VERASE] = 0x08;
    t.c_cc[VMIN] = 4;
    t.c_cc[VTIME] = 3;
  };
  return run;
}

// The probe waits for the key of its next question: types `keys` then.
Step atQuestion(const std::string& keys, int signal = 0) {
  return {.waitFor = kQuestion, .untilAsked = true, .send = keys, .signal = signal};
}

// How the probe ended: "exit <status>" or "signal <number>".
std::string outcome(const RunResult& r) {
  if (r.timedOut) return "killed at the time limit";
  if (r.signal != 0) return "signal " + std::to_string(r.signal);
  return "exit " + std::to_string(r.status);
}

std::string signalOutcome(int signalNumber) {
  return "signal " + std::to_string(signalNumber);
}

// The value the probe wrote after "answer<nth>=", or "" when it did not.
std::string answer(const RunResult& r, int nth) {
  std::string label = "answer" + std::to_string(nth) + "=";
  size_t at = r.output.find(label);
  if (at == std::string::npos) return "";
  size_t start = at + label.size();
  size_t end = r.output.find_first_of("\r\n", start);
  return end == std::string::npos ? "" : r.output.substr(start, end - start);
}

TEST(TerminalTest, KeysAsTypedAnswerTheQuestions) {
  struct Row {
    const char* name;
    std::string keys;
    int answer;
  };
  const Row rows[] = {
      {"д", "\xD0\xB4", 1},
      {"Д", "\xD0\x94", 1},
      {"Enter", "\r", 1},
      {"y", "y", 1},
      {"n", "n", 0},
      {"a", "a", 3},
      {"cursor up", "\x1b[A", -1},
      {"F1", "\x1bOP", -1},
      {"F5", "\x1b[15~", -1},
      {"Alt-y", "\x1by", -1},
      {"Greek alpha", "\xCE\xB1", -1},
      {"lone Esc", "\x1b", 2},
  };
  const int count = static_cast<int>(std::size(rows));
  std::vector<Step> script;
  for (const Row& row : rows) script.push_back(atQuestion(row.keys));
  RunResult r = test::runInTerminal(probeJob({"ask", std::to_string(count)}, script));
  EXPECT_EQ(r.stepsDone, script.size()) << r.output;
  for (int i = 0; i < count; ++i) {
    const Row& row = rows[i];
    EXPECT_EQ(answer(r, i + 1), std::to_string(row.answer)) << row.name;
    // Nothing echoed between the question and the probe's next line.
    EXPECT_NE(r.output.find(kQuestion + std::string("\r\nanswer") + std::to_string(i + 1) + "="),
              std::string::npos)
        << row.name;
  }
  EXPECT_EQ(outcome(r), "exit 0");
  EXPECT_NE(r.output.find("\rЗапомнить? (y/n/all) "), std::string::npos) << r.output;
}

TEST(TerminalTest, KeyModeChangesOnlyInputAndReturnsAfterANormalEnd) {
  RunResult r = test::runInTerminal(probeJob({"ask", "1"}, {atQuestion("y")}));
  ASSERT_EQ(r.steps.size(), 1u) << r.output;
  const termios& before = r.termiosBefore;
  ASSERT_EQ(before.c_cc[VMIN], 4) << "the unusual settings are in place";
  const termios& keys = r.steps[0].settings;
  EXPECT_EQ(keys.c_lflag & (ICANON | ECHO), 0u);
  EXPECT_NE(keys.c_lflag & ISIG, 0u);
  EXPECT_EQ(keys.c_iflag & ICRNL, 0u);
  EXPECT_EQ(keys.c_oflag, before.c_oflag);
  EXPECT_EQ(keys.c_cflag, before.c_cflag);
  EXPECT_EQ(keys.c_cc[VINTR], before.c_cc[VINTR]);
  EXPECT_EQ(answer(r, 1), "1");
  EXPECT_EQ(outcome(r), "exit 0");
  EXPECT_TRUE(sameTerminalSettings(before, r.termiosAfter));
}

// A sanitizer's own handlers would take the fault signals first; its other
// options stay as the tests were given them.
std::string withoutFaultHandlers(const char* sanitizerOptions) {
  const char* given = std::getenv(sanitizerOptions);
  return std::string(sanitizerOptions) + "=" + (given != nullptr ? std::string(given) + ":" : "") +
         "handle_segv=0:handle_sigbus=0:handle_sigfpe=0";
}

TEST(TerminalTest, SettingsComeBackWhenTheProcessDiesAtAQuestion) {
  struct Row {
    const char* name;
    std::string handler;  // the probe's own Ctrl-C handler
    std::string keys;     // typed at the question, or
    int signalSent;       // sent to the probe
    std::string outcome;
  };
  const Row rows[] = {
      {"Ctrl-C", "", "\x03", 0, signalOutcome(SIGINT)},
      {"Ctrl-\\", "", "\x1c", 0, signalOutcome(SIGQUIT)},
      {"SIGTERM", "", "", SIGTERM, signalOutcome(SIGTERM)},
      {"SIGHUP", "", "", SIGHUP, signalOutcome(SIGHUP)},
      // Every other signal whose default action ends the process.
      {"SIGALRM", "", "", SIGALRM, signalOutcome(SIGALRM)},
      {"SIGUSR1", "", "", SIGUSR1, signalOutcome(SIGUSR1)},
      {"SIGUSR2", "", "", SIGUSR2, signalOutcome(SIGUSR2)},
      {"SIGXFSZ", "", "", SIGXFSZ, signalOutcome(SIGXFSZ)},
      {"SIGXCPU", "", "", SIGXCPU, signalOutcome(SIGXCPU)},
      {"SIGVTALRM", "", "", SIGVTALRM, signalOutcome(SIGVTALRM)},
      {"SIGPROF", "", "", SIGPROF, signalOutcome(SIGPROF)},
      {"SIGABRT", "", "", SIGABRT, signalOutcome(SIGABRT)},
      {"SIGSEGV", "", "", SIGSEGV, signalOutcome(SIGSEGV)},
      {"SIGBUS", "", "", SIGBUS, signalOutcome(SIGBUS)},
      {"SIGFPE", "", "", SIGFPE, signalOutcome(SIGFPE)},
      {"SIGSYS", "", "", SIGSYS, signalOutcome(SIGSYS)},
      {"SIGIO", "", "", SIGIO, signalOutcome(SIGIO)},
      {"SIGRTMIN", "", "", SIGRTMIN, signalOutcome(SIGRTMIN)},
      {"SIGRTMAX", "", "", SIGRTMAX, signalOutcome(SIGRTMAX)},
      {"Ctrl-C, program's handler installed before the keyboard's first use", "handler-first",
       "\x03", 0, "exit 1"},
      {"Ctrl-C, program's handler installed after it", "handler-later", "\x03", 0, "exit 1"},
  };
  const bool wrapped = std::getenv("QLT_TEST_WRAPPER") != nullptr;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // valgrind keeps these two for itself: the program never sees them.
    if (wrapped && (row.signalSent == SIGXFSZ || row.signalSent == SIGRTMAX)) continue;
    test::Run run = probeJob({"ask", "1", row.handler}, {atQuestion(row.keys, row.signalSent)});
    run.environment = {withoutFaultHandlers("ASAN_OPTIONS"), withoutFaultHandlers("TSAN_OPTIONS")};
    RunResult r = test::runInTerminal(run);
    EXPECT_EQ(r.stepsDone, 1u) << r.output;
    EXPECT_EQ(outcome(r), row.outcome);
    EXPECT_TRUE(sameTerminalSettings(r.termiosBefore, r.termiosAfter));
  }
}

TEST(TerminalTest, CtrlZStopsWithTheSettingsBackAndTheQuestionGoesOn) {
  Step continued{.untilStopped = true, .signal = SIGCONT};
  Step answered{.untilAsked = true, .send = "\xD0\xB4"};
  RunResult r =
      test::runInTerminal(probeJob({"ask", "1"}, {atQuestion("\x1a"), continued, answered}));
  EXPECT_EQ(r.stepsDone, 3u) << r.output;
  EXPECT_EQ(r.stops, 1);
  EXPECT_EQ(r.stopSignal, SIGTSTP);
  EXPECT_TRUE(sameTerminalSettings(r.termiosBefore, r.termiosStopped)) << "while stopped";
  EXPECT_EQ(answer(r, 1), "1");
  EXPECT_EQ(outcome(r), "exit 0");
  EXPECT_TRUE(sameTerminalSettings(r.termiosBefore, r.termiosAfter));
}

TEST(TerminalTest, KeysTypedBeforeTheQuestionAreDiscarded) {
  const std::string typedAhead = "n\x1b[A\xD0\xB4";
  RunResult r =
      test::runInTerminal(probeJob({"typeahead", std::to_string(typedAhead.size())},
                                   {{.waitFor = "ready", .send = typedAhead}, atQuestion("a")}));
  EXPECT_EQ(r.stepsDone, 2u) << r.output;
  EXPECT_EQ(answer(r, 1), "3");
  EXPECT_EQ(outcome(r), "exit 0");
}

TEST(TerminalTest, OnlyTheEscKeyStopsAReadingPass) {
  // Three keys that are no Esc, each typed once the probe has taken the one
  // before, then Esc.
  RunResult r = test::runInTerminal(probeJob({"esc"}, {{.waitFor = "polling\r\n", .send = "\x1b[A"},
                                                       {.waitFor = "other\r\n", .send = "\x1bOP"},
                                                       {.waitFor = "other\r\n", .send = "x"},
                                                       {.waitFor = "other\r\n", .send = "\x1b"}}));
  ASSERT_EQ(r.steps.size(), 4u) << r.output;
  const size_t escTyped = r.steps[3].outputBytes;
  EXPECT_EQ(r.output.substr(0, escTyped).find("esc"), std::string::npos)
      << "a key that is no Esc: " << r.output;
  EXPECT_NE(r.output.find("esc\r\n", escTyped), std::string::npos) << r.output;
  EXPECT_EQ(outcome(r), "exit 0");
}

TEST(TerminalTest, HangUpAtAQuestionEndsWithStatusOne) {
  Step hangUp = atQuestion("");
  hangUp.hangUp = true;
  test::Run run = probeJob({"ask", "1"}, {hangUp});
  run.ignoreHangup = true;
  RunResult r = test::runInTerminal(run);
  EXPECT_EQ(r.stepsDone, 1u) << r.output;
  EXPECT_EQ(outcome(r), "exit 1");
}

// Every byte shown as a character: faces, arrows, DEL, NUL as blank, tab as
// its glyph on the console; 0x9B would be a control sequence if sent raw.
const std::string kShownBytes = "\x01\x10\x11\x1b\x7f" + std::string(1, '\0') + "\t\xA4\x9B";
const std::string kShownHex = "0110111b7f0009a49b";

TEST(TerminalTest, BytesOnTheScreenAppearAsCharactersInTheOrderWritten) {
  RunResult r = test::runInTerminal(probeJob({"show", kShownHex}));
  EXPECT_EQ(outcome(r), "exit 0");
  EXPECT_EQ(r.output, "out:☺►◄←⌂ \tдЫ|direct:☺►◄←⌂ ○дЫ|end\r\n");
}

TEST(TerminalTest, StandardOutputToAFileKeepsTheBytes) {
  test::TempDir dir;
  test::Run run = probeJob({"show", kShownHex});
  run.stdoutPath = dir.file("out");
  RunResult r = test::runInTerminal(run);
  EXPECT_EQ(outcome(r), "exit 0");
  // The program left the cursor inside a line of the screen: the line is
  // ended at exit, so the shell's prompt starts on a line of its own.
  EXPECT_EQ(r.output, "|direct:☺►◄←⌂ ○дЫ\r\r\n");
  EXPECT_EQ(test::readFile(run.stdoutPath), "out:" + kShownBytes + "|end\n");
}

// The probe in a session of its own without a controlling terminal (as under
// cron or CI), standard input and output pipes.
RunResult runWithoutTerminal(std::vector<std::string> args) {
  test::Run run;
  run.program = kProbe;
  run.args = std::move(args);
  return test::runPiped(run);
}

TEST(TerminalTest, WithoutATerminalAQuestionEndsWithStatusOne) {
  RunResult r = runWithoutTerminal({"ask", "1"});
  EXPECT_EQ(outcome(r), "exit 1");
  EXPECT_EQ(r.output, kQuestion) << "the prompt goes to no console";
}

TEST(TerminalTest, WithoutATerminalStandardOutputKeepsTheBytes) {
  RunResult r = runWithoutTerminal({"show", kShownHex});
  EXPECT_EQ(outcome(r), "exit 0");
  EXPECT_EQ(r.output, "out:" + kShownBytes + "|end\n");
}

}  // namespace
}  // namespace qlt
