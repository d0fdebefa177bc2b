// What the end-to-end tests share: running qlt in a directory, reading its
// standard output past the banner, and a small text of four findings whose
// records are known.
#pragma once

#include <string>
#include <vector>

#include "support/process.h"
#include "support/test_support.h"

namespace qlt::test {

// A run of qlt with `args` in `dir`.
inline Run qltRun(const TempDir& dir, std::vector<std::string> args,
                  std::vector<Step> script = {}) {
  Run run;
  run.program = QLT_BINARY;
  run.dir = dir.path();
  run.args = std::move(args);
  run.script = std::move(script);
  return run;
}

// qlt with `args` in `dir`, through pipes and without a terminal.
inline RunResult runQlt(const TempDir& dir, std::vector<std::string> args,
                        std::vector<Step> script = {}, int timeoutMs = 30000) {
  Run run = qltRun(dir, std::move(args), std::move(script));
  run.timeoutMs = timeoutMs;
  return runPiped(run);
}

// What a finding question ends with on the screen.
inline const char* const kQuestion = "(y/n/all) ";

inline bool startsWithBanner(const std::string& out) {
  return out.rfind(cp("Quillet \x11/\x10 Квиллет  v1.21"), 0) == 0;
}

// Standard output after the banner and the empty line that follows it.
inline std::string afterBanner(const std::string& out) {
  size_t end = out.find("\n\n");
  return end == std::string::npos ? "(no banner)" : out.substr(end + 2);
}

// Four lines, each one pair of equal neighbours (UTF-8): one finding per
// line, and no word resembles a word of another line.
inline const char* const kText = "рама рама\nстол стол\nбег бег\nжук жук\n";

struct LinePair {
  const char* word;
  unsigned sim, badness;  // at distance 1 and the default context length
};
inline constexpr LinePair kPairs[] = {
    {"рама", 750, 749}, {"стол", 656, 655}, {"бег", 774, 773}, {"жук", 882, 881}};

// The record of line `line` (1..4) of kText; `badness` 0 for the one at the
// default context length.
inline std::string pairRecord(unsigned line, unsigned badness = 0) {
  const LinePair& p = kPairs[line - 1];
  std::string word = cp(p.word);
  std::string marks(word.size(), '^');
  return "\r\n" + word + " " + word + "\r\n" + marks + " " + marks +
         numbersLine(line, p.sim, 1, badness != 0 ? badness : p.badness);
}

// The frame that a -a run on kText (under `name`) leaves when it starts
// after `start` lines.
inline std::string textFrame(const std::string& name, unsigned start = 0) {
  std::string frame = logHeader(name, "@DATE@");
  for (unsigned line = start + 1; line <= 4; ++line) frame += pairRecord(line);
  unsigned found = 4 - start;
  return frame +
         logTrailer(
             {.lines = 4, .start = start, .words = 2 * found, .findings = found, .written = found});
}

}  // namespace qlt::test
