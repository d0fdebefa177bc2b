// Not built yet: placeholder so that the tree links. Writes standard output
// as raw bytes and has no keyboard.
#include <cstdio>
#include "report/terminal.h"
namespace qlt {
namespace {
class PlainConsole : public Console {
 public:
  bool keyWaiting() override { return false; }
  int readKey(int) override { return kKeyNone; }
  void writeDirect(const char*, size_t) override {}
  void writeStdout(const char* b, size_t n) override { std::fwrite(b, 1, n, stdout); }
  void flushStdout() override { std::fflush(stdout); }
};
}  // namespace
Console& terminalConsole() { static PlainConsole c; return c; }
}  // namespace qlt
