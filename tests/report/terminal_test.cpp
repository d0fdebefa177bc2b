// The real terminal console, run in qlt_tty_probe under a pseudo-terminal the
// way a person at a terminal emulator meets it, and with no terminal at all.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>
#include <utmp.h>

#include <cstdio>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace qlt {
namespace {

const std::string kProbe = std::string(QLT_TEST_HELPERS_DIR) + "/qlt_tty_probe";

// Generous: the machine may be loaded. A failing wait fails the test, it
// never hangs it.
constexpr int kWaitMs = 15000;
// After a question is on the screen and the terminal in key mode, the probe
// still drops typed-ahead keys; a key typed in that moment would be lost.
constexpr int kSettleMs = 300;

long long nowMs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<long long>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

void sleepMs(int ms) {
  usleep(static_cast<useconds_t>(ms) * 1000);
}

std::string describe(const termios& t) {
  std::ostringstream s;
  s << std::hex << "iflag=" << t.c_iflag << " oflag=" << t.c_oflag << " cflag=" << t.c_cflag
    << " lflag=" << t.c_lflag << " line=" << static_cast<int>(t.c_line) << " cc=";
  for (cc_t c : t.c_cc) s << static_cast<int>(c) << ',';
  s << " ispeed=" << cfgetispeed(&t) << " ospeed=" << cfgetospeed(&t);
  return s.str();
}

// What the supervisor of the probe reports through its pipe.
struct Event {
  int kind = 0;  // 'p' started (value: pid), 's' stopped, 'e' exited, 'k' killed; 0: none came
  int value = 0;
};

void sendEvent(int fd, int kind, int value) {
  int record[2] = {kind, value};
  if (write(fd, record, sizeof record) != sizeof record) _exit(123);
}

// Runs in the child that owns the pseudo-terminal as its controlling
// terminal. Like a job-control shell it starts the probe in a process group
// of its own in the foreground (so that Ctrl-Z can stop it), and reports
// what becomes of it. Only async-signal-safe calls: it runs after fork.
[[noreturn]] void supervise(char* const* argv, int report, const char* stdoutPath,
                            bool ignoreHangup) {
  signal(SIGHUP, SIG_IGN);
  pid_t child = fork();
  if (child < 0) _exit(121);
  if (child == 0) {
    if (!ignoreHangup) signal(SIGHUP, SIG_DFL);
    setpgid(0, 0);
    sigset_t ttou, old;
    sigemptyset(&ttou);
    sigaddset(&ttou, SIGTTOU);
    sigprocmask(SIG_BLOCK, &ttou, &old);
    tcsetpgrp(STDIN_FILENO, getpid());
    sigprocmask(SIG_SETMASK, &old, nullptr);
    rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    if (stdoutPath != nullptr) {
      int fd = open(stdoutPath, O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (fd < 0 || dup2(fd, STDOUT_FILENO) < 0) _exit(124);
      close(fd);
    }
    execv(argv[0], argv);
    _exit(127);
  }
  setpgid(child, child);
  sendEvent(report, 'p', child);
  for (;;) {
    int status = 0;
    if (waitpid(child, &status, WUNTRACED) < 0) {
      if (errno == EINTR) continue;
      _exit(122);
    }
    if (WIFSTOPPED(status)) {
      sendEvent(report, 's', WSTOPSIG(status));
      continue;
    }
    if (WIFEXITED(status))
      sendEvent(report, 'e', WEXITSTATUS(status));
    else
      sendEvent(report, 'k', WTERMSIG(status));
    _exit(0);
  }
}

// The probe as the foreground job of a fresh pseudo-terminal whose settings
// are those of a user's cooked terminal with a few unusual values, so that a
// restore to defaults would show.
class PtyProbe {
 public:
  // `stdoutPath` empty: standard output is the terminal. `ignoreHangup`: the
  // probe starts with SIGHUP ignored.
  explicit PtyProbe(const std::vector<std::string>& args, const std::string& stdoutPath = "",
                    bool ignoreHangup = false) {
    winsize size{24, 80, 0, 0};
    if (openpty(&master_, &slave_, nullptr, nullptr, &size) != 0) return;
    termios start{};
    tcgetattr(slave_, &start);
    start.c_iflag |= IUTF8;
    start.c_iflag &= ~static_cast<tcflag_t>(IXON);
    start.c_cc[VERASE] = 0x08;
    start.c_cc[VMIN] = 4;
    start.c_cc[VTIME] = 3;
    tcsetattr(slave_, TCSANOW, &start);
    tcgetattr(slave_, &initial_);

    std::vector<std::string> owned{kProbe};
    owned.insert(owned.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : owned) argv.push_back(a.data());
    argv.push_back(nullptr);
    const char* outPath = stdoutPath.empty() ? nullptr : stdoutPath.c_str();

    int events[2];
    if (pipe2(events, O_CLOEXEC) != 0) return;
    std::fflush(nullptr);
    supervisor_ = fork();
    if (supervisor_ == 0) {
      close(master_);
      close(events[0]);
      if (login_tty(slave_) != 0) _exit(120);
      supervise(argv.data(), events[1], outPath, ignoreHangup);
    }
    close(events[1]);
    events_ = events[0];
    Event started = nextEvent();
    if (started.kind == 'p') probe_ = started.value;
  }

  ~PtyProbe() {
    if (probe_ > 0) kill(probe_, SIGKILL);
    if (supervisor_ > 0) {
      kill(supervisor_, SIGKILL);
      waitpid(supervisor_, nullptr, 0);
    }
    for (int fd : {master_, slave_, events_})
      if (fd >= 0) close(fd);
  }

  PtyProbe(const PtyProbe&) = delete;
  PtyProbe& operator=(const PtyProbe&) = delete;

  bool started() const { return probe_ > 0; }
  pid_t pid() const { return probe_; }
  const termios& initial() const { return initial_; }
  const std::string& screen() const { return screen_; }

  termios current() const {
    termios t{};
    tcgetattr(slave_, &t);
    return t;
  }

  void type(const std::string& bytes) {
    ASSERT_EQ(write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }

  void hangUp() {
    close(master_);
    master_ = -1;
  }

  // Reads the screen until `text` shows at or after `from`; false on time out.
  bool waitFor(const std::string& text, size_t from = 0, int ms = kWaitMs) {
    long long deadline = nowMs() + ms;
    while (screen_.find(text, from) == std::string::npos) {
      long long left = deadline - nowMs();
      if (left <= 0 || !readScreen(static_cast<int>(left))) return false;
    }
    return true;
  }

  // Whatever the probe has written so far.
  void drainScreen() {
    while (readScreen(100)) {
    }
  }

  bool inKeyMode() const { return (current().c_lflag & ICANON) == 0; }

  bool waitForKeyMode() {
    for (long long deadline = nowMs() + kWaitMs; nowMs() < deadline; sleepMs(10))
      if (inKeyMode()) return true;
    return false;
  }

  // The nth question is on the screen and the probe waits for its key.
  bool waitForQuestion(int nth) {
    size_t from = 0;
    for (int i = 0; i < nth; ++i) {
      if (!waitFor("? (y/n/all) ", from)) return false;
      from = screen_.find("? (y/n/all) ", from) + 1;
    }
    if (!waitForKeyMode()) return false;
    sleepMs(kSettleMs);
    return true;
  }

  // The value the probe wrote after "answer<nth>=", or "" on time out.
  std::string answer(int nth) {
    std::string label = "answer" + std::to_string(nth) + "=";
    if (!waitFor(label) || !waitFor("\n", screen_.find(label))) return "";
    size_t start = screen_.find(label) + label.size();
    size_t end = screen_.find_first_of("\r\n", start);
    return screen_.substr(start, end - start);
  }

  Event nextEvent(int ms = kWaitMs) {
    pollfd p{events_, POLLIN, 0};
    Event event;
    int record[2];
    if (poll(&p, 1, ms) > 0 && read(events_, record, sizeof record) == sizeof record) {
      event.kind = record[0];
      event.value = record[1];
    }
    return event;
  }

  // Waits for the probe to end: "exit <status>" or "signal <number>".
  std::string outcome() {
    for (;;) {
      Event event = nextEvent();
      if (event.kind == 'e') return "exit " + std::to_string(event.value);
      if (event.kind == 'k') return "signal " + std::to_string(event.value);
      if (event.kind == 0) return "none within the time limit";
    }
  }

 private:
  bool readScreen(int ms) {
    pollfd p{master_, POLLIN, 0};
    if (poll(&p, 1, ms) <= 0) return false;
    char buf[4096];
    ssize_t n = read(master_, buf, sizeof buf);
    if (n <= 0) return false;
    screen_.append(buf, static_cast<size_t>(n));
    return true;
  }

  int master_ = -1;
  int slave_ = -1;
  int events_ = -1;
  pid_t supervisor_ = -1;
  pid_t probe_ = -1;
  termios initial_{};
  std::string screen_;
};

std::string signalOutcome(int signalNumber) {
  return "signal " + std::to_string(signalNumber);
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
  PtyProbe probe({"ask", std::to_string(count)});
  ASSERT_TRUE(probe.started());
  for (int i = 0; i < count; ++i) {
    const Row& row = rows[i];
    ASSERT_TRUE(probe.waitForQuestion(i + 1)) << row.name << "\n" << probe.screen();
    probe.type(row.keys);
    EXPECT_EQ(probe.answer(i + 1), std::to_string(row.answer)) << row.name;
    // Nothing echoed between the question and the probe's next line.
    EXPECT_NE(probe.screen().find("? (y/n/all) \r\nanswer" + std::to_string(i + 1) + "="),
              std::string::npos)
        << row.name;
  }
  EXPECT_EQ(probe.outcome(), "exit 0");
  EXPECT_NE(probe.screen().find("\rЗапомнить? (y/n/all) "), std::string::npos) << probe.screen();
}

TEST(TerminalTest, KeyModeChangesOnlyInputAndReturnsAfterANormalEnd) {
  PtyProbe probe({"ask", "1"});
  ASSERT_TRUE(probe.started());
  ASSERT_TRUE(probe.waitForQuestion(1)) << probe.screen();
  termios before = probe.initial();
  termios keys = probe.current();
  EXPECT_EQ(keys.c_lflag & (ICANON | ECHO), 0u);
  EXPECT_NE(keys.c_lflag & ISIG, 0u);
  EXPECT_EQ(keys.c_iflag & ICRNL, 0u);
  EXPECT_EQ(keys.c_oflag, before.c_oflag);
  EXPECT_EQ(keys.c_cflag, before.c_cflag);
  EXPECT_EQ(keys.c_cc[VINTR], before.c_cc[VINTR]);
  probe.type("y");
  EXPECT_EQ(probe.answer(1), "1");
  EXPECT_EQ(probe.outcome(), "exit 0");
  EXPECT_EQ(describe(probe.current()), describe(before));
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
      {"Ctrl-C, program's handler installed before the keyboard's first use", "handler-first",
       "\x03", 0, "exit 1"},
      {"Ctrl-C, program's handler installed after it", "handler-later", "\x03", 0, "exit 1"},
  };
  for (const Row& row : rows) {
    PtyProbe probe({"ask", "1", row.handler});
    ASSERT_TRUE(probe.started()) << row.name;
    ASSERT_TRUE(probe.waitForQuestion(1)) << row.name << "\n" << probe.screen();
    if (!row.keys.empty()) probe.type(row.keys);
    if (row.signalSent != 0) kill(probe.pid(), row.signalSent);
    EXPECT_EQ(probe.outcome(), row.outcome) << row.name;
    EXPECT_EQ(describe(probe.current()), describe(probe.initial())) << row.name;
  }
}

TEST(TerminalTest, CtrlZStopsWithTheSettingsBackAndTheQuestionGoesOn) {
  PtyProbe probe({"ask", "1"});
  ASSERT_TRUE(probe.started());
  ASSERT_TRUE(probe.waitForQuestion(1)) << probe.screen();
  probe.type("\x1a");
  Event stopped = probe.nextEvent();
  ASSERT_EQ(stopped.kind, 's');
  EXPECT_EQ(stopped.value, SIGTSTP);
  EXPECT_EQ(describe(probe.current()), describe(probe.initial())) << "while stopped";

  kill(probe.pid(), SIGCONT);
  ASSERT_TRUE(probe.waitForKeyMode());
  sleepMs(kSettleMs);
  probe.type("\xD0\xB4");
  EXPECT_EQ(probe.answer(1), "1");
  EXPECT_EQ(probe.outcome(), "exit 0");
  EXPECT_EQ(describe(probe.current()), describe(probe.initial()));
}

TEST(TerminalTest, KeysTypedBeforeTheQuestionAreDiscarded) {
  PtyProbe probe({"typeahead", "1500"});
  ASSERT_TRUE(probe.started());
  ASSERT_TRUE(probe.waitFor("ready")) << probe.screen();
  probe.type("n\x1b[A\xD0\xB4");
  ASSERT_TRUE(probe.waitForQuestion(1)) << probe.screen();
  probe.type("a");
  EXPECT_EQ(probe.answer(1), "3");
  EXPECT_EQ(probe.outcome(), "exit 0");
}

TEST(TerminalTest, OnlyTheEscKeyStopsAReadingPass) {
  PtyProbe probe({"esc"});
  ASSERT_TRUE(probe.started());
  ASSERT_TRUE(probe.waitFor("polling\r\n")) << probe.screen();
  ASSERT_TRUE(probe.waitForKeyMode());
  probe.type("\x1b[A");
  probe.type("\x1bOP");
  probe.type("x");
  EXPECT_FALSE(probe.waitFor("esc", 0, 800)) << "a key that is no Esc: " << probe.screen();
  probe.type("\x1b");
  EXPECT_TRUE(probe.waitFor("esc\r\n")) << probe.screen();
  EXPECT_EQ(probe.outcome(), "exit 0");
}

TEST(TerminalTest, HangUpAtAQuestionEndsWithStatusOne) {
  PtyProbe probe({"ask", "1"}, "", true);
  ASSERT_TRUE(probe.started());
  ASSERT_TRUE(probe.waitForQuestion(1)) << probe.screen();
  probe.hangUp();
  EXPECT_EQ(probe.outcome(), "exit 1");
}

// Every byte shown as a character: faces, arrows, DEL, NUL as blank, tab as
// its glyph on the console; 0x9B would be a control sequence if sent raw.
const std::string kShownBytes = "\x01\x10\x11\x1b\x7f" + std::string(1, '\0') + "\t\xA4\x9B";
const std::string kShownHex = "0110111b7f0009a49b";

TEST(TerminalTest, BytesOnTheScreenAppearAsCharactersInTheOrderWritten) {
  PtyProbe probe({"show", kShownHex});
  ASSERT_TRUE(probe.started());
  EXPECT_EQ(probe.outcome(), "exit 0");
  probe.drainScreen();
  EXPECT_EQ(probe.screen(), "out:☺►◄←⌂ \tдЫ|direct:☺►◄←⌂ ○дЫ|end\r\n");
}

TEST(TerminalTest, StandardOutputToAFileKeepsTheBytes) {
  test::TempDir dir;
  std::string path = dir.file("out");
  PtyProbe probe({"show", kShownHex}, path);
  ASSERT_TRUE(probe.started());
  EXPECT_EQ(probe.outcome(), "exit 0");
  probe.drainScreen();
  // The program left the cursor inside a line of the screen: the line is
  // ended at exit, so the shell's prompt starts on a line of its own.
  EXPECT_EQ(probe.screen(), "|direct:☺►◄←⌂ ○дЫ\r\r\n");
  EXPECT_EQ(test::readFile(path), "out:" + kShownBytes + "|end\n");
}

struct PlainRun {
  std::string outcome;
  std::string output;
};

// The probe in a session of its own without a controlling terminal (as under
// cron or CI), standard input and output pipes.
PlainRun runWithoutTerminal(std::vector<std::string> args) {
  std::vector<std::string> owned{kProbe};
  owned.insert(owned.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : owned) argv.push_back(a.data());
  argv.push_back(nullptr);
  int in[2], out[2];
  if (pipe(in) != 0 || pipe(out) != 0) return {"no pipe", ""};
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    if (setsid() < 0) _exit(120);
    dup2(in[0], STDIN_FILENO);
    dup2(out[1], STDOUT_FILENO);
    close(in[0]);
    close(in[1]);
    close(out[0]);
    close(out[1]);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  PlainRun run;
  long long deadline = nowMs() + kWaitMs;
  char buf[4096];
  for (;;) {
    long long left = deadline - nowMs();
    pollfd p{out[0], POLLIN, 0};
    if (left <= 0 || poll(&p, 1, static_cast<int>(left)) <= 0) break;
    ssize_t n = read(out[0], buf, sizeof buf);
    if (n <= 0) break;
    run.output.append(buf, static_cast<size_t>(n));
  }
  int status = 0;
  pid_t ended = 0;
  while ((ended = waitpid(pid, &status, WNOHANG)) == 0 && nowMs() < deadline) sleepMs(10);
  if (ended != pid) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    run.outcome = "none within the time limit";
  } else if (WIFEXITED(status)) {
    run.outcome = "exit " + std::to_string(WEXITSTATUS(status));
  } else {
    run.outcome = signalOutcome(WTERMSIG(status));
  }
  close(in[1]);
  close(out[0]);
  return run;
}

TEST(TerminalTest, WithoutATerminalAQuestionEndsWithStatusOne) {
  PlainRun run = runWithoutTerminal({"ask", "1"});
  EXPECT_EQ(run.outcome, "exit 1");
  EXPECT_EQ(run.output, "? (y/n/all) ") << "the prompt goes to no console";
}

TEST(TerminalTest, WithoutATerminalStandardOutputKeepsTheBytes) {
  PlainRun run = runWithoutTerminal({"show", kShownHex});
  EXPECT_EQ(run.outcome, "exit 0");
  EXPECT_EQ(run.output, "out:" + kShownBytes + "|end\n");
}

}  // namespace
}  // namespace qlt
