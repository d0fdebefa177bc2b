#include "support/process.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utmp.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "support/test_support.h"

namespace qlt::test {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr int kPollMs = 10;
constexpr int kWrappedSlowdown = 20;
// Once the program has ended, its output is read to its end: the pipes to
// their end of file, a terminal until it says that no writer is left. Only
// a process that kept them open would make us wait this long.
constexpr milliseconds kOutputEndLimit{20000};

void fail(const char* what) {
  throw std::runtime_error(std::string(what) + ": " + strerror(errno));
}

// Writing to a program that has ended must give EPIPE, not end the tests.
void ignoreSigpipe() {
  static const bool done = [] {
    signal(SIGPIPE, SIG_IGN);
    return true;
  }();
  (void)done;
}

// The words of the command line: the wrapper's, the program, its arguments.
class CommandLine {
 public:
  explicit CommandLine(const Run& run)
      : dir_(run.dir),
        stdoutPath_(run.stdoutPath),
        ignoreHangup_(run.ignoreHangup),
        closed_(run.closedDescriptors),
        fileSizeLimit_(run.fileSizeLimit),
        stackLimit_(run.stackLimit),
        addressSpaceLimit_(run.addressSpaceLimit) {
    if (const char* wrapper = std::getenv("QLT_TEST_WRAPPER")) {
      std::string all = wrapper;
      for (size_t at = 0; at < all.size();) {
        size_t end = all.find(' ', at);
        if (end == std::string::npos) end = all.size();
        if (end > at) words_.push_back(all.substr(at, end - at));
        at = end + 1;
      }
    }
    wrapped_ = !words_.empty();
    words_.push_back(run.program);
    words_.insert(words_.end(), run.args.begin(), run.args.end());
    for (std::string& w : words_) argv_.push_back(w.data());
    argv_.push_back(nullptr);
    // The environment is made here, before the fork: the child may only make
    // async-signal-safe calls.
    auto nameOf = [](const std::string& entry) { return entry.substr(0, entry.find('=')); };
    // The program writes in the user's locale; the byte-exact tests expect
    // the C locale's output, whatever the shell that started them has, unless
    // a test asks for a locale of its own.
    std::vector<std::string> changes = run.environment;
    bool localeAsked = false;
    for (const std::string& change : changes) {
      const std::string name = nameOf(change);
      localeAsked = localeAsked || name == "LC_ALL" || name == "LC_CTYPE" || name == "LANG";
    }
    if (!localeAsked) changes.push_back("LC_ALL=C");
    for (char** e = environ; *e != nullptr; ++e) {
      std::string entry = *e;
      bool changed = false;
      for (const std::string& change : changes)
        changed = changed || nameOf(change) == nameOf(entry);
      if (!changed) environment_.push_back(entry);
    }
    for (const std::string& change : changes)
      if (change.find('=') != std::string::npos) environment_.push_back(change);
    for (std::string& e : environment_) envp_.push_back(e.data());
    envp_.push_back(nullptr);
  }

  bool wrapped() const { return wrapped_; }

  // In the child: the program starts with every signal at its default and
  // none blocked, whatever the test process had. Async-signal-safe calls
  // only: it runs after fork.
  [[noreturn]] void exec() const {
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int s = 1; s < NSIG; ++s) signal(s, SIG_DFL);
    if (ignoreHangup_) signal(SIGHUP, SIG_IGN);
    // A program killed by Ctrl-\ leaves no core file behind.
    rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    if (!stdoutPath_.empty()) {
      int fd = open(stdoutPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (fd < 0 || dup2(fd, STDOUT_FILENO) < 0) _exit(124);
      close(fd);
    }
    if (!dir_.empty() && chdir(dir_.c_str()) != 0) _exit(126);
    if (fileSizeLimit_ >= 0) {
      rlimit size{static_cast<rlim_t>(fileSizeLimit_), static_cast<rlim_t>(fileSizeLimit_)};
      if (setrlimit(RLIMIT_FSIZE, &size) != 0) _exit(120);
    }
    if (stackLimit_ >= 0) {
      rlimit stack{static_cast<rlim_t>(stackLimit_), static_cast<rlim_t>(stackLimit_)};
      if (setrlimit(RLIMIT_STACK, &stack) != 0) _exit(120);
    }
    if (addressSpaceLimit_ >= 0) {
      rlimit space{static_cast<rlim_t>(addressSpaceLimit_),
                   static_cast<rlim_t>(addressSpaceLimit_)};
      if (setrlimit(RLIMIT_AS, &space) != 0) _exit(120);
    }
    for (int fd : closed_) close(fd);
    // A wrapper is looked for on the PATH; the program is given by its path.
    if (wrapped_)
      execvpe(argv_[0], argv_.data(), envp_.data());
    else
      execve(argv_[0], argv_.data(), envp_.data());
    _exit(127);
  }

 private:
  std::string dir_;
  std::string stdoutPath_;
  bool ignoreHangup_;
  std::vector<int> closed_;
  long fileSizeLimit_;
  long stackLimit_;
  long addressSpaceLimit_;
  std::vector<std::string> words_;
  std::vector<char*> argv_;
  std::vector<std::string> environment_;
  std::vector<char*> envp_;
  bool wrapped_ = false;
};

// The system calls a program waits in for a key, and those it is held in
// while its output does not go on.
const std::initializer_list<long> kKeyWaits = {
#ifdef SYS_poll
    SYS_poll,
#endif
#ifdef SYS_select
    SYS_select,
#endif
    SYS_ppoll, SYS_pselect6};
const std::initializer_list<long> kWrites = {SYS_write, SYS_writev, SYS_pwrite64};

// The program's main thread (which takes its keys and writes its screen) is
// asleep in one of `calls`. Where the system does not show the call (no
// /proc/PID/syscall), being asleep is taken as enough.
bool asleepIn(pid_t pid, std::initializer_list<long> calls) {
  const std::string proc = "/proc/" + std::to_string(pid);
  std::string stat;
  if (!std::getline(std::ifstream(proc + "/stat"), stat)) return false;
  // "PID (NAME) STATE ...": the name may hold blanks and parentheses.
  const size_t nameEnd = stat.rfind(')');
  if (nameEnd == std::string::npos || nameEnd + 2 >= stat.size() || stat[nameEnd + 2] != 'S')
    return false;
  std::ifstream syscallFile(proc + "/syscall");
  std::string first;
  if (!(syscallFile >> first)) return true;
  // "running" (not asleep after all) or the number of the call it is in.
  char* end = nullptr;
  const long call = std::strtol(first.c_str(), &end, 10);
  if (end == first.c_str() || *end != '\0') return false;
  return std::find(calls.begin(), calls.end(), call) != calls.end();
}

// What the supervisor of a job reports through its pipe.
struct JobEvent {
  int kind = 0;  // 'p' started (value: pid), 's' stopped, 'c' continued, 'e' ended (wait status)
  int value = 0;
};

void sendEvent(int fd, int kind, int value) {
  JobEvent event{kind, value};
  if (::write(fd, &event, sizeof event) != sizeof event) _exit(123);
}

// Set in the supervisor of a job by SIGUSR1: bring the job to the
// foreground and continue it.
volatile sig_atomic_t foregroundWanted = 0;

void onForegroundWanted(int) {
  foregroundWanted = 1;
}

// In the child that is the terminal's session leader, in the part of a
// job-control shell: starts the program in a process group of its own, in
// the foreground unless `background`, and reports what becomes of it;
// SIGUSR1 brings it to the foreground. It outlives a hang-up of the
// terminal, so that it can tell how the program met it. Async-signal-safe
// calls only: it runs after fork.
[[noreturn]] void superviseJob(const CommandLine& command, int report, bool background) {
  signal(SIGHUP, SIG_IGN);
  // Taking the foreground from the background would stop us otherwise.
  sigset_t ttou;
  sigemptyset(&ttou);
  sigaddset(&ttou, SIGTTOU);
  sigprocmask(SIG_BLOCK, &ttou, nullptr);
  pid_t child = fork();
  if (child < 0) _exit(121);
  if (child == 0) {
    setpgid(0, 0);
    if (!background) tcsetpgrp(STDIN_FILENO, getpid());
    command.exec();
  }
  setpgid(child, child);
  signal(SIGUSR1, onForegroundWanted);
  sendEvent(report, 'p', child);
  for (;;) {
    if (foregroundWanted) {
      foregroundWanted = 0;
      tcsetpgrp(STDIN_FILENO, child);
      kill(-child, SIGCONT);
    }
    int status = 0;
    pid_t changed = waitpid(child, &status, WUNTRACED | WCONTINUED | WNOHANG);
    if (changed < 0) {
      if (errno == EINTR) continue;
      _exit(122);
    }
    if (changed == 0) {
      timespec pause{0, 2 * 1000 * 1000};
      nanosleep(&pause, nullptr);
      continue;
    }
    if (WIFSTOPPED(status)) {
      sendEvent(report, 's', WSTOPSIG(status));
    } else if (WIFCONTINUED(status)) {
      sendEvent(report, 'c', 0);
    } else {
      sendEvent(report, 'e', status);
      _exit(0);
    }
  }
}

void setNonBlocking(int fd) {
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
}

void writeAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
      std::this_thread::sleep_for(milliseconds(1));
    } else {
      return;  // the program is gone
    }
  }
}

// Appends what `fd` has ready to `out`; false once it is at its end.
bool readReady(int fd, std::string& out) {
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      out.append(buf, static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && (errno == EINTR)) continue;
    if (n < 0 && errno == EAGAIN) return true;
    return false;  // end of file, or EIO from a terminal without a writer
  }
}

struct Channels {
  int input = -1;     // where the script's bytes go
  int watched = -1;   // collected into output; the script's texts are looked for here
                      // (for a terminal the same descriptor as input; closed by a hang-up)
  int errors = -1;    // collected into errors; -1 when there is none
  int events = -1;    // a job's supervisor reports here; -1: the program is our child
  int terminal = -1;  // the terminal's program side, for its settings; -1 for pipes
};

// The program as the driver sees it: its pid for signals, and the process
// to wait for (the program itself, or the supervisor of a job).
struct Started {
  pid_t program = -1;
  pid_t child = -1;
};

// Carries out the script while collecting the output, until the program has
// ended (or is killed at the time limit); then `ended` runs, and the output
// is read to its end.
void drive(Started started, const Run& run, bool wrapped, Channels& ch, RunResult& result,
           const std::function<void()>& ended = nullptr) {
  const pid_t pid = started.program;
  const auto startedAt = Clock::now();
  // A wrapper such as valgrind slows the program down many times.
  auto deadline = startedAt + milliseconds(run.timeoutMs) * (wrapped ? kWrappedSlowdown : 1);
  bool found = false;     // the current step's text has come
  size_t searchFrom = 0;  // the current step looks here and after
  size_t scanFrom = 0;    // nothing before this can begin its text
  int stopsBefore = 0;    // stops seen when the current step began
  bool watchedOpen = true;
  bool errorsOpen = ch.errors >= 0;
  bool outputHeld = false;  // holdOutput: the watched descriptor is not read
  int wstatus = 0;
  bool over = false;

  // A job's news; sets `over` with its status when the program is gone.
  auto readEvents = [&] {
    JobEvent events[64];
    ssize_t n;
    while ((n = ::read(ch.events, events, sizeof events)) > 0) {
      for (size_t i = 0; i < static_cast<size_t>(n) / sizeof(JobEvent); ++i) {
        if (events[i].kind == 's') {
          ++result.stops;
          result.stopSignal = events[i].value;
          tcgetattr(ch.terminal, &result.termiosStopped);
        } else if (events[i].kind == 'e') {
          wstatus = events[i].value;
          over = true;
        }
      }
    }
    if (n == 0) over = true;  // the supervisor is gone
  };

  auto collect = [&](int timeoutMs) {
    pollfd fds[3];
    nfds_t n = 0;
    const bool readWatched = watchedOpen && !outputHeld;
    if (readWatched) fds[n++] = {ch.watched, POLLIN, 0};
    if (errorsOpen) fds[n++] = {ch.errors, POLLIN, 0};
    if (ch.events >= 0 && !over) fds[n++] = {ch.events, POLLIN, 0};
    if (n == 0) return false;
    int ready = poll(fds, n, timeoutMs);
    if (ready <= 0) return false;
    if (readWatched) watchedOpen = readReady(ch.watched, result.output);
    if (errorsOpen) errorsOpen = readReady(ch.errors, result.errors);
    if (ch.events >= 0 && !over) readEvents();
    return true;
  };

  // Whether everything the step waits for has come. Its text (or stop),
  // once found, stays found while the rest is waited for.
  auto ready = [&](const Step& step) {
    if (!found) {
      if (step.untilStopped) {
        if (result.stops <= stopsBefore) return false;
      } else if (!step.waitFor.empty()) {
        size_t at = result.output.find(step.waitFor, std::max(searchFrom, scanFrom));
        if (at == std::string::npos) {
          if (result.output.size() >= step.waitFor.size())
            scanFrom = result.output.size() - step.waitFor.size() + 1;
          return false;
        }
        searchFrom = scanFrom = at + step.waitFor.size();
      }
      found = true;
    }
    if (step.untilAsked) {
      termios settings{};
      if (ch.terminal < 0 || tcgetattr(ch.terminal, &settings) != 0 ||
          (settings.c_lflag & ICANON) != 0 || !asleepIn(pid, kKeyWaits))
        return false;
    }
    if (step.untilHeld && !asleepIn(pid, kWrites)) return false;
    return !step.until || step.until();
  };

  while (!over) {
    while (result.stepsDone < run.script.size()) {
      const Step& step = run.script[result.stepsDone];
      if (!ready(step)) break;
      StepSeen seen;
      seen.outputBytes = result.output.size();
      if (ch.terminal >= 0) tcgetattr(ch.terminal, &seen.settings);
      result.steps.push_back(seen);
      if (step.signal != 0) kill(pid, step.signal);
      if (!step.send.empty() && ch.input >= 0) writeAll(ch.input, step.send);
      if (step.endInput && ch.terminal < 0 && ch.input >= 0) {
        close(ch.input);
        ch.input = -1;
      }
      if (step.foreground && ch.events >= 0) kill(started.child, SIGUSR1);
      if (step.hangUp && ch.terminal >= 0 && watchedOpen) {
        // Closing the terminal's other side hangs it up; what it still held
        // for us is taken first.
        readReady(ch.watched, result.output);
        close(ch.watched);
        ch.input = ch.watched = -1;
        watchedOpen = false;
      }
      if (step.holdOutput) outputHeld = true;
      if (step.releaseOutput) outputHeld = false;
      if (step.then) step.then();
      ++result.stepsDone;
      stopsBefore = result.stops;
      found = false;
    }
    rusage usage{};
    if (ch.events < 0 && wait4(pid, &wstatus, WNOHANG, &usage) == pid) {
      over = true;
      result.peakKilobytes = usage.ru_maxrss;
    } else if (Clock::now() >= deadline) {
      kill(pid, SIGKILL);
      if (ch.events < 0) {
        waitpid(pid, &wstatus, 0);
        over = true;
      } else {
        for (auto end = Clock::now() + milliseconds(5000); !over && Clock::now() < end;)
          collect(kPollMs);
        over = true;
      }
      result.timedOut = true;
    } else if (!collect(kPollMs) && (outputHeld || !watchedOpen) && !errorsOpen) {
      std::this_thread::sleep_for(milliseconds(kPollMs));
    }
  }
  result.elapsedMs = std::chrono::duration_cast<milliseconds>(Clock::now() - startedAt).count();
  if (ch.events >= 0) {
    kill(started.child, SIGKILL);  // the supervisor has nothing more to report
    waitpid(started.child, nullptr, 0);
  }
  if (ended) ended();
  outputHeld = false;
  for (auto end = Clock::now() + kOutputEndLimit;
       (watchedOpen || errorsOpen) && Clock::now() < end;)
    collect(kPollMs);
  if (WIFEXITED(wstatus)) result.status = WEXITSTATUS(wstatus);
  if (WIFSIGNALED(wstatus)) result.signal = WTERMSIG(wstatus);
}

}  // namespace

RunResult runPiped(const Run& run) {
  ignoreSigpipe();
  CommandLine command(run);
  int in[2], out[2], err[2];
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0)
    fail("pipe");
  RunResult result;
  result.dateBefore = logDate();
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid < 0) fail("fork");
  if (pid == 0) {
    setsid();
    dup2(run.stdinFd >= 0 ? run.stdinFd : in[0], STDIN_FILENO);
    dup2(out[1], STDOUT_FILENO);
    dup2(err[1], STDERR_FILENO);
    command.exec();
  }
  close(in[0]);
  close(out[1]);
  close(err[1]);
  setNonBlocking(out[0]);
  setNonBlocking(err[0]);
  // Standard input stays open to the end: the program never reads it, and
  // one that did would wait rather than see an end of file.
  Channels channels{in[1], out[0], err[0], -1, -1};
  drive({pid, pid}, run, command.wrapped(), channels, result);
  result.dateAfter = logDate();
  if (channels.input >= 0) close(channels.input);
  close(out[0]);
  close(err[0]);
  return result;
}

RunResult runInTerminal(const Run& run) {
  ignoreSigpipe();
  CommandLine command(run);
  int master = -1, slave = -1;
  winsize size{};
  size.ws_row = 24;
  size.ws_col = 80;
  if (openpty(&master, &slave, nullptr, nullptr, &size) != 0) fail("openpty");
  fcntl(master, F_SETFD, FD_CLOEXEC);
  int events[2] = {-1, -1};
  if (run.asJob && pipe2(events, O_CLOEXEC) != 0) fail("pipe");
  RunResult result;
  if (run.terminalSetup) {
    termios settings{};
    if (tcgetattr(slave, &settings) != 0) fail("tcgetattr");
    run.terminalSetup(settings);
    if (tcsetattr(slave, TCSANOW, &settings) != 0) fail("tcsetattr");
  }
  tcgetattr(slave, &result.termiosBefore);
  result.dateBefore = logDate();
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid < 0) fail("fork");
  if (pid == 0) {
    close(master);
    if (events[0] >= 0) close(events[0]);
    if (login_tty(slave) != 0) _exit(125);
    if (run.asJob) superviseJob(command, events[1], run.background);
    command.exec();
  }
  Started started{pid, pid};
  if (run.asJob) {
    close(events[1]);
    JobEvent first;
    pollfd p{events[0], POLLIN, 0};
    if (poll(&p, 1, run.timeoutMs) <= 0 ||
        ::read(events[0], &first, sizeof first) != sizeof first || first.kind != 'p') {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
      fail("starting the job");
    }
    started.program = first.value;
    setNonBlocking(events[0]);
  }
  // Our end of the terminal's program side stays open while the program
  // runs: its settings can be read after the program ended, and nothing it
  // wrote is lost to a hangup. Then it is closed, so that the terminal says
  // when it has handed on the last byte the program wrote.
  setNonBlocking(master);
  Channels channels{master, master, -1, events[0], slave};
  drive(started, run, command.wrapped(), channels, result, [&] {
    tcgetattr(slave, &result.termiosAfter);
    close(slave);
    channels.terminal = -1;
  });
  result.dateAfter = logDate();
  if (channels.watched >= 0) close(channels.watched);
  if (events[0] >= 0) close(events[0]);
  return result;
}

std::vector<std::string> screenRows(const std::string& bytes) {
  std::vector<std::vector<std::string>> cells(1);
  size_t row = 0, col = 0;
  auto put = [&](std::string ch) {
    std::vector<std::string>& line = cells[row];
    if (line.size() <= col) line.resize(col + 1, " ");
    line[col++] = std::move(ch);
  };
  for (size_t i = 0; i < bytes.size();) {
    unsigned char c = static_cast<unsigned char>(bytes[i]);
    if (c == '\r') {
      col = 0;
    } else if (c == '\n') {
      if (++row == cells.size()) cells.emplace_back();
    } else if (c == '\b') {
      if (col > 0) --col;
    } else if (c == '\t') {
      col = (col / 8 + 1) * 8;
    } else if (c == 0x1B) {
      // CSI: parameters up to a final byte; others: one byte after Esc.
      ++i;
      if (i < bytes.size() && bytes[i] == '[') {
        ++i;
        while (i < bytes.size() && !(bytes[i] >= 0x40 && bytes[i] <= 0x7E)) ++i;
      }
    } else if (c >= 0x20 && c != 0x7F) {
      size_t len = c < 0xC0 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
      put(bytes.substr(i, len));
      i += len;
      continue;
    }
    ++i;
  }
  std::vector<std::string> rows;
  for (const auto& line : cells) {
    std::string text;
    for (const std::string& ch : line) text += ch;
    text.erase(text.find_last_not_of(' ') + 1);
    rows.push_back(text);
  }
  while (!rows.empty() && rows.back().empty()) rows.pop_back();
  return rows;
}

namespace {

std::string describe(const termios& t) {
  std::ostringstream s;
  s << std::hex << "iflag " << t.c_iflag << ", oflag " << t.c_oflag << ", cflag " << t.c_cflag
    << ", lflag " << t.c_lflag << ", line " << int{t.c_line} << ", cc";
  for (cc_t c : t.c_cc) s << ' ' << int{c};
  s << std::dec << ", speeds " << cfgetispeed(&t) << '/' << cfgetospeed(&t);
  return s.str();
}

}  // namespace

::testing::AssertionResult sameTerminalSettings(const termios& expected, const termios& actual) {
  bool same =
      expected.c_iflag == actual.c_iflag && expected.c_oflag == actual.c_oflag &&
      expected.c_cflag == actual.c_cflag && expected.c_lflag == actual.c_lflag &&
      expected.c_line == actual.c_line &&
      std::equal(std::begin(expected.c_cc), std::end(expected.c_cc), std::begin(actual.c_cc)) &&
      cfgetispeed(&expected) == cfgetispeed(&actual) &&
      cfgetospeed(&expected) == cfgetospeed(&actual);
  if (same) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "terminal settings differ:\n  expected "
                                       << describe(expected) << "\n  actual   " << describe(actual);
}

std::string logDate() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return std::to_string(local.tm_mday) + "." + std::to_string(local.tm_mon + 1) + "." +
         std::to_string(local.tm_year + 1900);
}

std::string logHeader(const std::string& fileName, const std::string& date) {
  return "\r\n\r\n" + cp("Quillet </> Квиллет  v1.2\t Файл: ") + fileName +
         (fileName.size() <= 8 ? "\t" : " ") + date + "\r\n" + std::string(66, '=') + "\r\n";
}

std::string logTrailer(const Trailer& t) {
  return "\r\n" + std::string(66, '=') + "\r\n" + cp("Строк: ") + std::to_string(t.lines) +
         cp("  Начало: ") + std::to_string(t.start) + cp("  Слов: ") + std::to_string(t.words) +
         cp("      Срабатываний: ") + std::to_string(t.findings) + cp("  Записано: ") +
         std::to_string(t.written) + "\r\n";
}

::testing::AssertionResult logMatches(const std::string& actual, const std::string& expected,
                                      const RunResult& run) {
  auto dated = [&](const std::string& date) {
    std::string text = expected;
    for (size_t at; (at = text.find("@DATE@")) != std::string::npos;) text.replace(at, 6, date);
    return text;
  };
  std::string first = dated(run.dateBefore);
  if (actual == first || actual == dated(run.dateAfter)) return ::testing::AssertionSuccess();
  size_t at = 0;
  while (at < actual.size() && at < first.size() && actual[at] == first[at]) ++at;
  return ::testing::AssertionFailure()
         << "run log differs from byte " << at << "\n--- expected ---\n"
         << utf8(first) << "\n--- actual ---\n"
         << utf8(actual) << "\n---";
}

}  // namespace qlt::test
