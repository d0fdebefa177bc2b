// A whole run of qlt in this process, in a folder of its own: what the
// driver's tests call runMain through.
#pragma once

#include <cstdlib>
#include <string>
#include <vector>

#include "driver.h"
#include "support/fake_console.h"
#include "support/test_support.h"

namespace qlt::test {

struct InProcessRun {
  int status = -1;
  std::string out;
  std::string err;
  std::string log;  // quillet.log after the run
};

// `qlt ARGS` in `dir` on `given` (or a console of its own, no key typed).
inline InProcessRun runIn(const TempDir& dir, std::vector<std::string> args,
                          void* (*allocate)(size_t) = std::malloc, FakeConsole* given = nullptr) {
  ScopedCurrentDir here(dir.path());
  std::vector<char*> argv;
  std::string program = "qlt";
  argv.push_back(program.data());
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  FakeConsole own;
  FakeConsole& console = given != nullptr ? *given : own;
  InProcessRun result;
  result.status = runMain(static_cast<int>(args.size() + 1), argv.data(), console, allocate);
  result.out = console.out;
  result.err = console.err;
  result.log = readFile(dir.file("quillet.log"));
  return result;
}

}  // namespace qlt::test
