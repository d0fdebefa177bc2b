// Helpers shared by the tests of every subsystem.
#pragma once

#include <cstdio>
#include <string>

namespace qlt::test {

// The usage text, as qlt writes it to standard output.
extern const char kUsageText[];

// Puts every record of the program back to its start value and closes the
// streams the run flow would own. Call at the start of each test.
void resetAllState();

// CP866 bytes of a UTF-8 text (ASCII and Cyrillic; Ё/ё included).
std::string cp(const std::string& utf8);
// UTF-8 of CP866 bytes, for readable failure messages.
std::string utf8(const std::string& cp866Bytes);

// A temporary file holding `bytes`, positioned at its start. The caller
// closes it.
FILE* streamOf(const std::string& bytes);
// Everything in `stream` from its start; the position is left at its end.
std::string contentsOf(FILE* stream);

std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& bytes);

// A fresh directory, removed with everything in it at destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Runs the test body with the current directory set to a fresh TempDir.
class ScopedCurrentDir {
 public:
  explicit ScopedCurrentDir(const std::string& dir);
  ~ScopedCurrentDir();

 private:
  std::string previous_;
};

}  // namespace qlt::test

#include <functional>

namespace qlt::test {

struct ChildResult {
  int status = -1;     // exit status, or -1 when the child did not exit normally
  std::string output;  // what the child wrote to standard output through the console
};

// Runs `body` in a forked child whose console output is captured; the child
// ends with status 99 if `body` returns. For code that ends the process.
ChildResult runInChild(const std::function<void()>& body);

}  // namespace qlt::test
