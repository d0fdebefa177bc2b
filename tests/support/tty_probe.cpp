// Drives the real terminal console for the terminal tests, which run it under
// a pseudo-terminal (or with none). Modes:
//   ask <count> [handler-first|handler-later]
//       asks <count> questions, writing "answer<i>=<Answer>" after each;
//       optionally with the program's own Ctrl-C handler installed before
//       the keyboard is first used, or after.
//   esc      looks for keys: writes "other" for each that escPressed
//            takes as no Esc, and "esc" for the first it takes as Esc
//            (then ends), or "no esc" after 20 s.
//   show <hex>
//       writes the CP866 bytes to standard output, then directly.
//   typeahead <bytes>
//       uses the keyboard, writes "ready", waits until <bytes> bytes are
//       typed (for at most 20 s), then asks once.
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "console.h"
#include "text.h"

namespace {

using namespace qlt;

Console& console = terminalConsole();

// The program's own Ctrl-C handler, as the run driver installs one: it only
// sets the flag that a question looks at.
InterruptFlag interrupted = 0;

void onInterrupt(int) {
  interrupted = 1;
}

void installInterruptHandler() {
  struct sigaction action {};
  action.sa_handler = onInterrupt;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
}

void ask(int count) {
  for (int i = 1; i <= count; ++i) {
    Answer answer = askYesNoAll(console, cp866<"\rЗапомнить">, &interrupted);
    // Ctrl-C, or no keyboard, ends the program with status 1, as it ends a
    // run.
    if (answer == Answer::Interrupted || answer == Answer::NoKeyboard) std::exit(1);
    stdoutPrintf(console, "\nanswer%d=%d\n", i, static_cast<int>(answer));
  }
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string bytesOfHex(const char* hex) {
  std::string bytes;
  for (size_t i = 0; hex[i] != '\0' && hex[i + 1] != '\0'; i += 2) {
    int high = hexDigit(hex[i]);
    int low = hexDigit(hex[i + 1]);
    if (high < 0 || low < 0) std::exit(3);
    bytes.push_back(static_cast<char>(high * 16 + low));
  }
  return bytes;
}

// Until the terminal holds `count` typed bytes that nobody has read.
void waitForTypedBytes(int count) {
  int fd = open("/dev/tty", O_RDONLY | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) std::exit(3);
  for (int i = 0; i < 20000; ++i) {
    int typed = 0;
    if (ioctl(fd, FIONREAD, &typed) != 0) std::exit(3);
    if (typed >= count) {
      close(fd);
      return;
    }
    usleep(1000);
  }
  std::exit(2);
}

[[noreturn]] void usage() {
  stdoutWrite(console, "usage: qlt_tty_probe ask|esc|show|typeahead ...\n");
  std::exit(3);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) usage();
  std::string mode = argv[1];
  if (mode == "ask" && argc >= 3) {
    std::string handler = argc >= 4 ? argv[3] : "";
    if (handler == "handler-first") installInterruptHandler();
    if (handler == "handler-later") {
      console.keyWaiting();
      installInterruptHandler();
    }
    ask(std::atoi(argv[2]));
  } else if (mode == "esc") {
    console.keyWaiting();
    stdoutWrite(console, "polling\n");
    for (int i = 0; i < 4000; ++i) {
      // Asked only with a key waiting, escPressed takes that key.
      if (console.keyWaiting()) {
        if (escPressed(console)) {
          stdoutWrite(console, "esc\n");
          std::exit(0);
        }
        stdoutWrite(console, "other\n");
      }
      usleep(5000);
    }
    stdoutWrite(console, "no esc\n");
    std::exit(2);
  } else if (mode == "show" && argc >= 3) {
    std::string bytes = bytesOfHex(argv[2]);
    stdoutWrite(console, "out:");
    console.writeStdout(bytes.data(), bytes.size());
    console.writeDirect("|direct:", 8);
    console.writeDirect(bytes.data(), bytes.size());
    stdoutWrite(console, "|end\n");
  } else if (mode == "typeahead" && argc >= 3) {
    console.keyWaiting();
    stdoutWrite(console, "ready\n");
    console.flushStdout();
    waitForTypedBytes(std::atoi(argv[2]));
    ask(1);
  } else {
    usage();
  }
  std::exit(0);
}
