// The console on a Linux terminal: the keyboard and the screen are the
// controlling terminal (/dev/tty), whatever standard input and output are.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "terminal.h"

namespace qlt {

namespace {

// --- The terminal's settings -------------------------------------------------

void onFatalSignal(int signalNumber);
void onStop(int signalNumber);
void onContinue(int signalNumber);
void restoreAtExit();

// Every signal whose default action ends the process (the real-time ones
// too, see forEachFatalSignal): the terminal must not stay in key mode after
// any of them.
constexpr int kFatalSignals[] = {SIGHUP,  SIGINT,  SIGQUIT,   SIGILL,  SIGTRAP, SIGABRT,
                                 SIGBUS,  SIGFPE,  SIGUSR1,   SIGSEGV, SIGUSR2, SIGPIPE,
                                 SIGALRM, SIGTERM, SIGSTKFLT, SIGXCPU, SIGXFSZ, SIGVTALRM,
                                 SIGPROF, SIGIO,   SIGPWR,    SIGSYS};

template <typename Action>
void forEachFatalSignal(Action action) {
  for (int s : kFatalSignals) action(s);
  for (int s = SIGRTMIN; s <= SIGRTMAX; ++s) action(s);
}

// Our handlers run one at a time, so that none breaks into another's
// restoring; interrupted reads and writes go on. SIGTTOU is held off while
// they run: a process in the background may then set the terminal, so that
// restoring never stops it.
struct sigaction actionOf(void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  forEachFatalSignal([&action](int s) { sigaddset(&action.sa_mask, s); });
  sigaddset(&action.sa_mask, SIGTSTP);
  sigaddset(&action.sa_mask, SIGCONT);
  sigaddset(&action.sa_mask, SIGTTOU);
  action.sa_flags = SA_RESTART;
  return action;
}

// The one owner of the terminal's settings. It saves them when single-key
// mode is first entered and puts them back on every way out of the process:
// the normal end and exit() through atexit, the fatal signals before the
// process dies of them, and Ctrl-Z before it stops (entering the mode again
// when it goes on). Plain static data with a trivial destructor, because the
// signal handlers and the atexit function read it.
class TerminalModeGuard {
 public:
  // Puts the terminal into single-key mode; the first call saves the
  // settings and arranges their restoring. False when the terminal refuses.
  bool enter(int fd) {
    if (applied_) return true;
    if (!saved_) {
      if (tcgetattr(fd, &previous_) != 0) return false;
      keys_ = previous_;
      // Enter arrives as 13 and UTF-8 arrives whole; output processing stays
      // as the terminal had it.
      keys_.c_iflag &= ~static_cast<tcflag_t>(ICRNL | INLCR | IGNCR | ISTRIP);
      keys_.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
      keys_.c_lflag |= ISIG;
      keys_.c_cc[VMIN] = 1;
      keys_.c_cc[VTIME] = 0;
      fd_ = fd;
      saved_ = 1;
      // One of the three registrations of this file; 32 always succeed.
      static_cast<void>(std::atexit(restoreAtExit));
      installHandlers();
    }
    wanted_ = 1;
    // Marked before the change, so that a signal arriving in between
    // restores.
    applied_ = 1;
    if (tcsetattr(fd_, TCSANOW, &keys_) != 0) {
      applied_ = 0;
      return false;
    }
    return true;
  }

  // The previous settings back, when the terminal may hold ours.
  // Async-signal-safe; called with SIGTTOU blocked.
  void restore() {
    if (applied_) tcsetattr(fd_, TCSANOW, &previous_);
    applied_ = 0;
  }

  // For good: nothing enters the mode again, not even a SIGCONT.
  void finish() {
    wanted_ = 0;
    sigset_t ttou, old;
    sigemptyset(&ttou);
    sigaddset(&ttou, SIGTTOU);
    pthread_sigmask(SIG_BLOCK, &ttou, &old);
    restore();
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
  }

  bool applied() const { return applied_ != 0; }

  // Single-key mode again after the process went on, when it is still wanted
  // and the process is in the foreground (in the background tcsetattr would
  // stop it; the next key call enters the mode then). Async-signal-safe.
  void reenter() {
    if (!wanted_ || applied_) return;
    if (tcgetpgrp(fd_) != getpgrp()) return;
    applied_ = 1;
    if (tcsetattr(fd_, TCSANOW, &keys_) != 0) applied_ = 0;
  }

 private:
  // A signal gets our handler only when it still has the default action: a
  // handler the program installed, or an ignored signal, stays as it is.
  static void installIfDefault(int signalNumber, void (*handler)(int)) {
    struct sigaction current {};
    if (sigaction(signalNumber, nullptr, &current) != 0) return;
    if ((current.sa_flags & SA_SIGINFO) != 0 || current.sa_handler != SIG_DFL) return;
    struct sigaction action = actionOf(handler);
    sigaction(signalNumber, &action, nullptr);
  }

  static void installHandlers() {
    // SIGPIPE too: with standard output piped into a program that ends
    // early, the next write kills the process.
    forEachFatalSignal([](int s) { installIfDefault(s, onFatalSignal); });
    installIfDefault(SIGTSTP, onStop);
    installIfDefault(SIGCONT, onContinue);
  }

  int fd_ = -1;
  int saved_ = 0;
  termios previous_{};
  termios keys_{};
  volatile sig_atomic_t wanted_ = 0;   // from the first key call to the end
  volatile sig_atomic_t applied_ = 0;  // the terminal holds keys_, or is about to
};

TerminalModeGuard modeGuard;

void restoreAtExit() {
  modeGuard.finish();
}

// Lets the signal take its default action now, from inside its handler.
void raiseWithDefaultAction(int signalNumber) {
  // A handler has no one to tell of a failure: the process ends either way.
  static_cast<void>(signal(signalNumber, SIG_DFL));
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signalNumber);
  pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  static_cast<void>(raise(signalNumber));
}

void onFatalSignal(int signalNumber) {
  modeGuard.restore();
  raiseWithDefaultAction(signalNumber);
}

void onStop(int signalNumber) {
  int savedErrno = errno;
  modeGuard.restore();
  raiseWithDefaultAction(signalNumber);
  // Stopped until SIGCONT.
  struct sigaction action = actionOf(onStop);
  sigaction(SIGTSTP, &action, nullptr);
  modeGuard.reenter();
  errno = savedErrno;
}

void onContinue(int) {
  int savedErrno = errno;
  modeGuard.reenter();
  errno = savedErrno;
}

// --- Standard output ---------------------------------------------------------

int stdoutTerminal = -1;  // -1: not decided yet

// Writes all of it, going on after a signal. Returns 0, or the errno of the
// error it gave up on; a write that takes nothing counts as one, so that it
// is never tried for ever.
int writeAll(int fd, const char* bytes, size_t n) {
  while (n > 0) {
    ssize_t written = ::write(fd, bytes, n);
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) return errno != 0 ? errno : EIO;
    if (written == 0) return EIO;
    bytes += written;
    n -= static_cast<size_t>(written);
  }
  return 0;
}

long long nowMs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<long long>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// To a few milliseconds, read in a few nanoseconds.
long long coarseNowMs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC_COARSE, &t);
  return static_cast<long long>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// --- The console -------------------------------------------------------------

void endScreenLineAtExit();
void passOnProgressAtExit();

class TerminalConsole final : public Console {
 public:
  bool keyWaiting() override {
    if (!keyboardReady(false)) return false;
    if (pendingCount_ > 0) return true;
    pollfd p{fd_, POLLIN, 0};
    // A key typed while another job has the terminal is that job's; reading
    // it would stop this process.
    return poll(&p, 1, 0) > 0 && inForeground();
  }

  int readKey(int timeoutMs) override {
    if (timeoutMs != 0) flushStdout();
    if (!keyboardReady(timeoutMs != 0)) return keyboardGone_ ? kKeyNone : kKeyTimeout;
    long long deadline = timeoutMs > 0 ? nowMs() + timeoutMs : 0;
    for (;;) {
      if (pendingCount_ > 0) {
        bool full = pendingCount_ == sizeof pending_;
        DecodedKey decoded = decodeKey(pending_, pendingCount_, full);
        if (decoded.length > 0) return take(decoded);
        // The bytes so far begin a longer key: its rest comes at once or not
        // at all, whatever the caller's time limit.
        switch (readMore(kKeyContinuationMs)) {
          case Arrival::Bytes:
            continue;
          case Arrival::Nothing:
            return take(decodeKey(pending_, pendingCount_, true));
          case Arrival::Signal:
            return kKeyTimeout;
          case Arrival::Gone:
            return kKeyNone;
        }
      }
      int wait = -1;
      if (timeoutMs == 0) {
        wait = 0;
      } else if (timeoutMs > 0) {
        long long left = deadline - nowMs();
        wait = left > 0 ? static_cast<int>(left) : 0;
      }
      switch (readMore(wait)) {
        case Arrival::Bytes:
          continue;
        case Arrival::Nothing:
        case Arrival::Signal:
          return kKeyTimeout;
        case Arrival::Gone:
          return kKeyNone;
      }
    }
  }

  void writeDirect(const char* bytes, size_t n) override {
    flushStdout();
    if (!terminalOpen()) return;
    screen_.clear();
    appendScreenText(screen_, bytes, n, ScreenStream::Direct, outputEncoding());
    // A terminal that takes no more has hung up; its keyboard is gone too,
    // and the next key read says so.
    writeAll(fd_, screen_.data(), screen_.size());
    noteScreenEnd(bytes, n);
  }

  void writeStdout(const char* bytes, size_t n) override {
    if (!stdoutIsTerminal()) {
      passOnProgress();
      toStream(bytes, n);
      return;
    }
    showProgress();
    writeScreen(bytes, n);
  }

  // On a screen a progress line is written when the last one is
  // kProgressMs old, and otherwise kept until then or until anything else
  // is written or read: the screen looks live, and a run does not wait for
  // the terminal after every word.
  void writeProgress(const char* bytes, size_t n) override {
    if (!stdoutIsTerminal()) {
      // Every word's line, gathered here and passed on to the stream in
      // blocks, before anything else is written and at exit.
      if (redirected_.size() + n > kRedirectedBlock) passOnProgress();
      if (!passOnRegistered_) {
        passOnRegistered_ = true;
        redirected_.reserve(kRedirectedBlock);
        static_cast<void>(std::atexit(passOnProgressAtExit));  // as restoreAtExit
      }
      redirected_.append(bytes, n);
      return;
    }
    progressLength_ = std::min(n, sizeof progress_);
    std::memcpy(progress_, bytes, progressLength_);
    progressPending_ = true;
    const long long now = coarseNowMs();
    if (progressShown_ && now - progressShownMs_ < kProgressMs) return;
    progressShown_ = true;
    progressShownMs_ = now;
    showProgress();
  }

  // The redirected progress lines gathered, to the stream.
  void passOnProgress() {
    if (redirected_.empty()) return;
    toStream(redirected_.data(), redirected_.size());
    redirected_.clear();
  }

  // The progress line kept back, if any.
  void showProgress() {
    if (!progressPending_) return;
    progressPending_ = false;
    writeScreen(progress_, progressLength_);
  }

  void writeStderr(const char* bytes, size_t n) override {
    flushStdout();
    // Standard error is where a failure would be told: one of its own has
    // nowhere to go. The write gives up, and the exit status still tells.
    writeAll(STDERR_FILENO, bytes, n);
  }

  // The progress line and a question leave the cursor inside a line; the
  // shell's prompt after the program must not land in it.
  void endScreenLine() {
    showProgress();
    if (!screenLineOpen_) return;
    screenLineOpen_ = false;
    if (opened_ && fd_ >= 0)
      writeAll(fd_, "\r\n", 2);
    else if (stdoutIsTerminal())
      toScreen("\r\n", 2);
  }

  void flushStdout() override {
    passOnProgress();
    showProgress();
    flushStream();
  }

  int stdoutError() const override { return stdoutError_; }

  int closeStdout() override {
    if (stdoutClosed_) return stdoutError_;
    flushStdout();
    stdoutClosed_ = true;
    // A failure that the stream noticed without telling which.
    if (std::ferror(stdout)) noteStdoutError(EIO);
    if (std::fclose(stdout) != 0) noteStdoutError(errno);
    return stdoutError_;
  }

  // Reverse video, on a screen that has it and a user who wants it: not with
  // standard output redirected, TERM=dumb or NO_COLOR.
  void emphasis(bool on) override {
    if (!emphasisWanted() || !terminalOpen()) return;
    flushStdout();
    const char* code = on ? "\x1b[7m" : "\x1b[27m";
    writeAll(fd_, code, std::strlen(code));
  }

 private:
  enum class Arrival { Bytes, Nothing, Signal, Gone };
  static constexpr long long kProgressMs = 30;
  // No more than the stream's own buffer holds.
  static constexpr size_t kRedirectedBlock = 4096;

  void writeScreen(const char* bytes, size_t n) {
    // Written at once, so that it never lags behind a direct write.
    flushStream();
    screen_.clear();
    appendScreenText(screen_, bytes, n, ScreenStream::Stdout, outputEncoding());
    toScreen(screen_.data(), screen_.size());
    noteScreenEnd(bytes, n);
  }

  // The three ways to standard output: stdio's buffer (redirected), pushing
  // it out, and straight to a screen. Each keeps the first failure; a write
  // after closeStdout is one.
  void toStream(const char* bytes, size_t n) {
    if (stdoutClosed_)
      noteStdoutError(EBADF);
    else if (std::fwrite(bytes, 1, n, stdout) != n)
      noteStdoutError(errno);
  }
  void flushStream() {
    if (!stdoutClosed_ && std::fflush(stdout) != 0) noteStdoutError(errno);
  }
  void toScreen(const char* bytes, size_t n) {
    const int error = stdoutClosed_ ? EBADF : writeAll(STDOUT_FILENO, bytes, n);
    if (error != 0) noteStdoutError(error);
  }
  void noteStdoutError(int error) {
    if (stdoutError_ == 0) stdoutError_ = error != 0 ? error : EIO;
  }

  bool emphasisWanted() {
    if (emphasisWanted_ < 0) {
      // NOLINTNEXTLINE(concurrency-mt-unsafe): nothing in the program changes its environment
      const char* term = std::getenv("TERM");
      bool dumb = term == nullptr || std::strcmp(term, "dumb") == 0;
      // NOLINTNEXTLINE(concurrency-mt-unsafe): nothing in the program changes its environment
      emphasisWanted_ = stdoutIsTerminal() && !dumb && std::getenv("NO_COLOR") == nullptr;
    }
    return emphasisWanted_ == 1;
  }

  bool terminalOpen() {
    if (!opened_) {
      opened_ = true;
      fd_ = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    }
    return fd_ >= 0;
  }

  // The terminal is open and in single-key mode; false when there is no
  // keyboard, for good. A look for a key that does not wait (the Esc poll of
  // a reading pass) leaves the terminal alone while the process is not in
  // its foreground: setting the mode from the background would stop the
  // process, and no key of ours can come then. A wait for an answer sets
  // it, and stops in the background as any program reading the terminal
  // does, until it is brought to the foreground.
  bool keyboardReady(bool mayStop) {
    if (keyboardGone_) return false;
    if (!terminalOpen()) {
      keyboardGone_ = true;
      return false;
    }
    if (!mayStop && !modeGuard.applied() && !inForeground()) return false;
    if (!modeGuard.enter(fd_)) keyboardGone_ = true;
    return !keyboardGone_;
  }

  bool inForeground() const {
    pid_t group = tcgetpgrp(fd_);
    return group < 0 || group == getpgrp();
  }

  // Waits up to waitMs (-1: no limit) for bytes and appends what came.
  Arrival readMore(int waitMs) {
    pollfd p{fd_, POLLIN, 0};
    int ready = poll(&p, 1, waitMs);
    if (ready < 0) return errno == EINTR ? Arrival::Signal : lose();
    if (ready == 0) return Arrival::Nothing;
    ssize_t got = ::read(fd_, pending_ + pendingCount_, sizeof pending_ - pendingCount_);
    if (got > 0) {
      pendingCount_ += static_cast<size_t>(got);
      return Arrival::Bytes;
    }
    if (got < 0 && errno == EINTR) return Arrival::Signal;
    if (got < 0 && errno == EAGAIN) return Arrival::Nothing;
    // End of file or an error: the terminal hung up.
    return lose();
  }

  void noteScreenEnd(const char* bytes, size_t n) {
    if (n == 0) return;
    if (!endRegistered_) {
      endRegistered_ = true;
      static_cast<void>(std::atexit(endScreenLineAtExit));  // as restoreAtExit
    }
    screenLineOpen_ = bytes[n - 1] != '\n';
  }

  Arrival lose() {
    keyboardGone_ = true;
    pendingCount_ = 0;
    return Arrival::Gone;
  }

  int take(DecodedKey decoded) {
    pendingCount_ -= decoded.length;
    std::memmove(pending_, pending_ + decoded.length, pendingCount_);
    return decoded.key;
  }

  int fd_ = -1;
  bool opened_ = false;
  bool keyboardGone_ = false;
  // Room for the longest key; a longer run without an end is cut here.
  unsigned char pending_[64] = {};
  size_t pendingCount_ = 0;
  std::string screen_;
  std::string redirected_;  // progress lines for redirected output, not yet passed on
  bool passOnRegistered_ = false;
  // The latest progress line, while progressPending_; a line of the run is
  // well within it.
  char progress_[256] = {};
  size_t progressLength_ = 0;
  bool progressPending_ = false;
  bool progressShown_ = false;
  long long progressShownMs_ = 0;
  bool screenLineOpen_ = false;
  bool endRegistered_ = false;
  int emphasisWanted_ = -1;  // -1: not decided yet
  int stdoutError_ = 0;      // errno of the first write to standard output that failed
  bool stdoutClosed_ = false;
};

}  // namespace

bool stdoutIsTerminal() {
  if (stdoutTerminal < 0) stdoutTerminal = isatty(STDOUT_FILENO) ? 1 : 0;
  return stdoutTerminal == 1;
}

void setStdoutIsTerminal(bool isTerminal) {
  stdoutTerminal = isTerminal ? 1 : 0;
}

namespace {

TerminalConsole& theTerminal() {
  static TerminalConsole console;
  return console;
}

void endScreenLineAtExit() {
  theTerminal().endScreenLine();
}

void passOnProgressAtExit() {
  theTerminal().passOnProgress();
}

}  // namespace

Console& terminalConsole() {
  return theTerminal();
}

}  // namespace qlt
