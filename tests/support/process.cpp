#include "support/process.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utmp.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <stdexcept>
#include <thread>

#include "support/test_support.h"

namespace qlt::test {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// How long the output must stay quiet after the program ended before we take
// it as complete: what a terminal received is handed on asynchronously.
constexpr milliseconds kQuietAfterExit{100};
constexpr int kPollMs = 10;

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

// In the child: the program starts with every signal at its default and none
// blocked, whatever the test process had.
[[noreturn]] void execProgram(const Run& run) {
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  for (int s = 1; s < NSIG; ++s) signal(s, SIG_DFL);
  if (chdir(run.dir.c_str()) != 0) _exit(126);
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(run.program.c_str()));
  for (const std::string& a : run.args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  execv(run.program.c_str(), argv.data());
  _exit(127);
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
  int input = -1;    // where the script's bytes go
  int watched = -1;  // collected into output; the script's texts are looked for here
  int errors = -1;   // collected into errors; -1 when there is none
};

// Carries out the script while collecting the output, until the program has
// ended (or is killed at the time limit) and its output is complete.
void drive(pid_t pid, const Run& run, const Channels& ch, RunResult& result) {
  auto deadline = Clock::now() + milliseconds(run.timeoutMs);
  bool found = false;  // the current step's text has come
  Clock::time_point foundAt;
  size_t searchFrom = 0;  // the current step looks here and after
  size_t scanFrom = 0;    // nothing before this can begin its text
  bool watchedOpen = true;
  bool errorsOpen = ch.errors >= 0;
  int wstatus = 0;
  bool ended = false;

  auto collect = [&](int timeoutMs) {
    pollfd fds[2];
    nfds_t n = 0;
    if (watchedOpen) fds[n++] = {ch.watched, POLLIN, 0};
    if (errorsOpen) fds[n++] = {ch.errors, POLLIN, 0};
    if (n == 0) return false;
    int ready = poll(fds, n, timeoutMs);
    if (ready <= 0) return false;
    if (watchedOpen) watchedOpen = readReady(ch.watched, result.output);
    if (errorsOpen) errorsOpen = readReady(ch.errors, result.errors);
    return true;
  };

  while (!ended) {
    auto now = Clock::now();
    while (result.stepsDone < run.script.size()) {
      const Step& step = run.script[result.stepsDone];
      if (!found) {
        size_t at = std::string::npos;
        if (step.waitFor.empty()) {
          at = searchFrom;
        } else {
          at = result.output.find(step.waitFor, std::max(searchFrom, scanFrom));
          if (at == std::string::npos && result.output.size() >= step.waitFor.size())
            scanFrom = result.output.size() - step.waitFor.size() + 1;
        }
        if (at == std::string::npos) break;
        found = true;
        foundAt = now;
        searchFrom = scanFrom = at + step.waitFor.size();
      }
      if (now < foundAt + milliseconds(step.settleMs)) break;
      if (!step.send.empty()) writeAll(ch.input, step.send);
      if (step.signal != 0) kill(pid, step.signal);
      ++result.stepsDone;
      found = false;
    }
    if (waitpid(pid, &wstatus, WNOHANG) == pid) {
      ended = true;
    } else if (now >= deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &wstatus, 0);
      result.timedOut = true;
      ended = true;
    } else if (!collect(kPollMs) && !watchedOpen && !errorsOpen) {
      std::this_thread::sleep_for(milliseconds(kPollMs));
    }
  }
  while (collect(static_cast<int>(kQuietAfterExit.count()))) {
  }
  if (WIFEXITED(wstatus)) result.status = WEXITSTATUS(wstatus);
  if (WIFSIGNALED(wstatus)) result.signal = WTERMSIG(wstatus);
}

}  // namespace

RunResult runPiped(const Run& run) {
  ignoreSigpipe();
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
    dup2(in[0], STDIN_FILENO);
    dup2(out[1], STDOUT_FILENO);
    dup2(err[1], STDERR_FILENO);
    execProgram(run);
  }
  close(in[0]);
  close(out[1]);
  close(err[1]);
  setNonBlocking(out[0]);
  setNonBlocking(err[0]);
  // Standard input stays open to the end: the program never reads it, and
  // one that did would wait rather than see an end of file.
  drive(pid, run, Channels{in[1], out[0], err[0]}, result);
  result.dateAfter = logDate();
  close(in[1]);
  close(out[0]);
  close(err[0]);
  return result;
}

RunResult runInTerminal(const Run& run) {
  ignoreSigpipe();
  int master = -1, slave = -1;
  winsize size{};
  size.ws_row = 24;
  size.ws_col = 80;
  if (openpty(&master, &slave, nullptr, nullptr, &size) != 0) fail("openpty");
  fcntl(master, F_SETFD, FD_CLOEXEC);
  RunResult result;
  tcgetattr(slave, &result.termiosBefore);
  result.dateBefore = logDate();
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid < 0) fail("fork");
  if (pid == 0) {
    if (login_tty(slave) != 0) _exit(125);
    execProgram(run);
  }
  // Our end of the terminal's program side stays open: its settings can be
  // read after the program ended, and nothing it wrote is lost to a hangup.
  setNonBlocking(master);
  drive(pid, run, Channels{master, master, -1}, result);
  result.dateAfter = logDate();
  tcgetattr(slave, &result.termiosAfter);
  close(master);
  close(slave);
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

::testing::AssertionResult sameTerminalSettings(const termios& expected, const termios& actual) {
  bool same =
      expected.c_iflag == actual.c_iflag && expected.c_oflag == actual.c_oflag &&
      expected.c_cflag == actual.c_cflag && expected.c_lflag == actual.c_lflag &&
      std::equal(std::begin(expected.c_cc), std::end(expected.c_cc), std::begin(actual.c_cc));
  if (same) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << std::hex << "terminal settings differ: iflag " << expected.c_iflag << " / "
         << actual.c_iflag << ", oflag " << expected.c_oflag << " / " << actual.c_oflag
         << ", cflag " << expected.c_cflag << " / " << actual.c_cflag << ", lflag "
         << expected.c_lflag << " / " << actual.c_lflag << ", VMIN " << std::dec
         << int{expected.c_cc[VMIN]} << " / " << int{actual.c_cc[VMIN]};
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
