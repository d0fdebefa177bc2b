#include "harness.h"

#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "freq/freq.h"
#include "score/score.h"
#include "text/text.h"

namespace qlt::fuzz {

namespace {

std::string privateDir;
std::string startDir;

void endByThrowing(int status) {
  throw ProcessEnded{status};
}

void removePrivateDir() {
  if (privateDir.empty()) return;
  // Only the run log is ever written there.
  std::remove((privateDir + "/" + logFileName).c_str());
  rmdir(privateDir.c_str());
}

// Made on the first input rather than at start-up: a process that only runs
// workers (-jobs, -fork) must write their logs where it was started.
void enterPrivateDir() {
  if (!privateDir.empty()) return;
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern =
      std::string(tmp != nullptr && tmp[0] != '\0' ? tmp : "/tmp") + "/qlt-fuzz-XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  if (mkdtemp(name.data()) == nullptr || chdir(name.data()) != 0) {
    std::perror(name.data());
    violated("cannot make a private directory (is TMPDIR a directory?)", __FILE__, __LINE__);
  }
  privateDir = name.data();
  std::atexit(removePrivateDir);
}

std::string absolute(const std::string& path) {
  if (path.empty() || path[0] == '/') return path;
  return startDir + "/" + path;
}

// The process works in a private directory, so paths on the command line
// (corpus folders, inputs to run, where crash inputs go) are taken from where
// the fuzzer was started; without an artifact prefix the crash inputs land
// there too, as they would without the change of directory.
void anchorPaths(int* argc, char*** argv) {
  static std::vector<std::string> texts;
  static std::vector<char*> pointers;
  bool prefixGiven = false;
  for (int i = 0; i < *argc; ++i) {
    std::string arg = (*argv)[i];
    if (i == 0) {
      // The program's own name stays as it was started.
    } else if (arg[0] != '-') {
      arg = absolute(arg);
    } else {
      for (const char* flag : {"-artifact_prefix=", "-exact_artifact_path=", "-dict=",
                               "-merge_control_file=", "-features_dir="}) {
        size_t n = std::strlen(flag);
        if (arg.compare(0, n, flag) != 0) continue;
        arg = flag + absolute(arg.substr(n));
        if (std::strcmp(flag, "-artifact_prefix=") == 0) prefixGiven = true;
      }
    }
    texts.push_back(arg);
  }
  if (!prefixGiven) texts.insert(texts.begin() + 1, "-artifact_prefix=" + startDir + "/");
  for (std::string& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  *argc = static_cast<int>(texts.size());
  *argv = pointers.data();
}

}  // namespace

void violated(const char* what, const char* file, int line) {
  std::fprintf(stderr, "\n==qlt-fuzz== invariant violated at %s:%d: %s\n", file, line, what);
  std::fflush(stderr);
  __builtin_trap();
}

void FuzzConsole::typeAhead(int key) {
  if (aheadCount_ < kMaxKeys) ahead_[aheadCount_++] = key;
}

void FuzzConsole::typeLater(int key) {
  if (laterCount_ < kMaxKeys) later_[laterCount_++] = key;
}

int FuzzConsole::readKey(int) {
  if (aheadUsed_ < aheadCount_) return ahead_[aheadUsed_++];
  if (laterUsed_ < laterCount_) return later_[laterUsed_++];
  return kKeyNone;
}

void FuzzConsole::clear() {
  aheadCount_ = aheadUsed_ = laterCount_ = laterUsed_ = 0;
  written_ = 0;
  kept_.clear();
}

void FuzzConsole::take(const char* bytes, size_t n) {
  written_ += n;
  if (kept_.size() < kKeptBytes) kept_.append(bytes, std::min(n, kKeptBytes - kept_.size()));
}

FuzzConsole& fuzzConsole() {
  static FuzzConsole console;
  return console;
}

void resetAll() {
  enterPrivateDir();
  resetDriverState();
  resetLineStore();
  resetTokenizer();
  resetContextWindow();
  resetWordCountTable();
  codePage = 0;
  fuzzConsole().clear();
}

FILE* streamOver(const uint8_t* bytes, size_t n) {
  // fmemopen only reads through the pointer in read mode.
  FILE* stream = fmemopen(const_cast<uint8_t*>(bytes), n, "rb");
  QLT_FUZZ_CHECK(stream != nullptr);
  return stream;
}

bool terminatedWithin(const char* buffer, size_t n) {
  return std::memchr(buffer, 0, n) != nullptr;
}

}  // namespace qlt::fuzz

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  using namespace qlt::fuzz;
  char here[PATH_MAX];
  if (getcwd(here, sizeof here) == nullptr) violated("getcwd", __FILE__, __LINE__);
  startDir = here;
  anchorPaths(argc, argv);

  qlt::endProcessHook = endByThrowing;
  qlt::setConsole(&fuzzConsole());
  return 0;
}
