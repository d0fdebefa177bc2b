// Running a built program (qlt, or the terminal probe) as a separate
// process: with pipes and no controlling terminal, or under a
// pseudo-terminal with scripted keystrokes.
#pragma once

#include <gtest/gtest.h>
#include <termios.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace qlt::test {

// One moment of a script: wait until the output shows `waitFor` (looked for
// after the place where the previous step's text was found) and everything
// else the step asks for holds, then act. Every wait is for something the
// program does, never for a time: a loaded machine only makes it longer.
struct Step {
  std::string waitFor = "";  // empty: act at once
  // Terminal only: once the text has come, wait also until the program waits
  // for a key: the terminal in single-key mode and the program asleep in
  // its wait for the key (a key typed then is taken as it is, neither
  // edited as a line nor echoed).
  bool untilAsked = false;
  // Wait also until the program is held at a write: its output does not go
  // on (Ctrl-S on a terminal, holdOutput through pipes) and it has more to
  // write. It stays there, at a known point of its run, until its output
  // goes on.
  bool untilHeld = false;
  // Wait until the program has stopped (a job run), not for a text.
  bool untilStopped = false;
  // Set: the step also waits until this returns true (another program's
  // progress, for instance).
  std::function<bool()> until = nullptr;
  // The step acts: first `signal` (0 for none) is sent to the program, then
  // `send` is typed at the keyboard (terminal) or written to standard input
  // (pipes). A signal that a sanitizer holds back until the program's
  // system call returns is thus already there when keys let it return.
  std::string send = "";
  int signal = 0;
  // Terminal only: after the signal and the keys, hang the terminal up, as
  // a closed terminal window does. Nothing more is received from it.
  bool hangUp = false;
  // Pipes only: after the keys, close standard input, so that the program
  // reads its end.
  bool endInput = false;
  // Job runs only: then make the program the terminal's foreground job and
  // continue it, as the shell's `fg` does.
  bool foreground = false;
  // Pipes only: from this step on, standard output is no longer read, as by
  // a pager that waits for its user; once the pipe is full, the program's
  // next write waits. releaseOutput reads it again (and all that waited).
  bool holdOutput = false;
  bool releaseOutput = false;
  // Set: called when the step acts, after everything else it does.
  std::function<void()> then = nullptr;
};

struct Run {
  std::string program;            // path of the binary (the tests have QLT_BINARY)
  std::string dir;                // the current directory of the program; empty: the test's
  std::vector<std::string> args;  // the arguments after the program name
  std::vector<Step> script;
  int timeoutMs = 30000;  // then the program is killed
  // runInTerminal only: start the program as a job-control shell does, in a
  // process group of its own in the terminal's foreground. Then Ctrl-Z stops
  // it; the group of a session leader is orphaned, and the system does not
  // stop an orphaned group on Ctrl-Z.
  bool asJob = false;
  // With asJob: the job starts in the background (`program &`); the
  // terminal's foreground stays with the shell's group.
  bool background = false;
  // Of the descriptors 0, 1 and 2: those the program starts without.
  std::vector<int> closedDescriptors;
  // runPiped only, not -1: the program's standard input in place of the
  // pipe (the script's bytes then go nowhere).
  int stdinFd = -1;
  // Not -1: the largest file the program may write (ulimit -f), in bytes.
  long fileSizeLimit = -1;
  // Not -1: the size of the program's stack (ulimit -s), in bytes; its
  // threads get stacks of that size too.
  long stackLimit = -1;
  // Not -1: the program's address space (ulimit -v), in bytes. The loader
  // itself needs several megabytes, and a sanitizer's runtime far more.
  long addressSpaceLimit = -1;
  // The program starts with SIGHUP ignored, as under nohup; every other
  // signal starts at its default.
  bool ignoreHangup = false;
  // Not empty: standard output goes to this file (created or emptied) in
  // place of the pipe or the terminal.
  std::string stdoutPath;
  // runInTerminal only: changes to the system's default settings of the
  // terminal before the program starts.
  std::function<void(termios&)> terminalSetup;
  // Changes to the environment the program starts with: "NAME=value" sets a
  // variable, "NAME" removes it. Unless they name LC_ALL, LC_CTYPE or LANG,
  // LC_ALL=C is among them: the program writes in the user's locale.
  std::vector<std::string> environment;
};

// How things stood when a step of the script acted.
struct StepSeen {
  size_t outputBytes = 0;  // the size of RunResult::output then
  termios settings{};      // terminal only: the terminal's settings then
};

struct RunResult {
  int status = -1;              // exit status, or -1 when the program did not exit
  int signal = 0;               // the signal that ended it, or 0
  bool timedOut = false;        // killed at the time limit
  size_t stepsDone = 0;         // script steps carried out
  std::vector<StepSeen> steps;  // one for each step carried out
  std::string output;        // pipes: standard output; terminal: every byte the terminal received
  std::string errors;        // pipes: standard error (under a terminal it goes to the screen)
  termios termiosBefore{};   // terminal only: the settings as the program found them...
  termios termiosAfter{};    // ...and as it left them
  int stops = 0;             // job runs: how often the program stopped...
  int stopSignal = 0;        // ...the signal that stopped it last...
  termios termiosStopped{};  // ...and the terminal settings then
  // Pipes: the largest resident size the program reached, in kilobytes (0
  // when it did not end by itself).
  long peakKilobytes = 0;
  // logDate() just before and just after the run, for the run log's header.
  std::string dateBefore, dateAfter;
  // From the start of the program to its end, as the harness saw them: at
  // least as long as the program ran.
  long long elapsedMs = 0;
};

// Both run the program under the command in QLT_TEST_WRAPPER when it is set
// (words split at blanks, for instance "valgrind -q --error-exitcode=97"),
// and then allow it twenty times its time limit.

// Standard input, output and error are pipes; the program runs in a session
// of its own, so it has no controlling terminal and no keyboard.
RunResult runPiped(const Run& run);

// The program's controlling terminal, standard input, output and error are a
// fresh pseudo-terminal (80 x 24, the system's default settings unless
// terminalSetup changes them). The script's texts are looked for in what the
// terminal received (UTF-8). After a hang-up, termiosAfter cannot be read and
// stays empty.
RunResult runInTerminal(const Run& run);

// The rows of text that terminal output leaves on the screen: carriage
// return, line feed, backspace and tab move the cursor, other characters
// overwrite the cell under it, escape sequences are passed over. Rows are
// not wrapped at the terminal's width; trailing blanks and empty rows at the
// end are dropped.
std::vector<std::string> screenRows(const std::string& terminalBytes);

// The two terminal settings agree in everything a program can set: modes,
// line discipline, control characters and speeds.
::testing::AssertionResult sameTerminalSettings(const termios& expected, const termios& actual);

// --- Run log texts ---------------------------------------------------------
// CP866, as quillet.log holds them.

// Today's date as the header line of the run log shows it: 22.12.2026.
std::string logDate();

// The header line and separator of a run on `fileName`, dated `date`.
std::string logHeader(const std::string& fileName, const std::string& date);

struct Trailer {
  unsigned lines = 0, start = 0, words = 0, findings = 0, written = 0;
};
std::string logTrailer(const Trailer& trailer);

// `actual` equals `expected` once its "@DATE@" placeholders are replaced by
// the date before or the date after `run` (which may cross midnight). The
// failure message shows both texts as UTF-8.
::testing::AssertionResult logMatches(const std::string& actual, const std::string& expected,
                                      const RunResult& run);

}  // namespace qlt::test
