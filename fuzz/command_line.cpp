// The command line: the data split at zero bytes into arguments.
#include <cstring>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "harness.h"

namespace {

using qlt::settings;

constexpr size_t kMaxArguments = 24;

bool isFlag(int32_t value) {
  return value == 0 || value == 1;
}

bool endsWithDoc(const std::string& name) {
  if (name.size() < 4) return false;
  std::string tail = name.substr(name.size() - 4);
  for (char& c : tail)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return tail == ".doc";
}

void checkSettings(const std::vector<std::string>& arguments) {
  QLT_FUZZ_CHECK(settings.contextLength >= 1 && settings.contextLength <= 30);
  QLT_FUZZ_CHECK(settings.pageWidth >= 2 && settings.pageWidth <= 255);
  QLT_FUZZ_CHECK(settings.coefficient >= 0);
  QLT_FUZZ_CHECK(settings.threshold != 0);
  QLT_FUZZ_CHECK(isFlag(settings.autoMode) && isFlag(settings.useWordCount) &&
                 isFlag(settings.dumpWordCount) && isFlag(settings.wordMode) &&
                 isFlag(settings.forceAnew) && isFlag(settings.forceResume) &&
                 isFlag(settings.keepProperNames));
  QLT_FUZZ_CHECK(!settings.dumpWordCount || settings.useWordCount);
  QLT_FUZZ_CHECK(qlt::fuzz::terminatedWithin(settings.fileName, sizeof settings.fileName));

  // The last argument that is no option names the file, exactly as typed.
  std::string expectedName;
  for (size_t i = 1; i < arguments.size(); ++i)
    if (arguments[i].empty() || arguments[i][0] != '-') expectedName = arguments[i];
  QLT_FUZZ_CHECK(expectedName == settings.fileName);
  QLT_FUZZ_CHECK(!endsWithDoc(expectedName) || settings.wordMode);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qlt::fuzz::resetAll();
  std::vector<std::string> arguments{"qlt"};
  size_t start = 0;
  // No data is no argument at all; a zero byte ends one argument.
  for (size_t i = 0; size > 0 && i <= size && arguments.size() < kMaxArguments; ++i) {
    if (i == size || data[i] == 0) {
      arguments.emplace_back(reinterpret_cast<const char*>(data) + start, i - start);
      start = i + 1;
    }
  }
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);

  const qlt::fuzz::FuzzConsole& console = qlt::fuzz::fuzzConsole();
  try {
    qlt::parseCommandLine(static_cast<int>(arguments.size()), argv.data());
  } catch (const qlt::fuzz::ProcessEnded& ended) {
    // Refusals say so on one line; the usage is the only longer text.
    const std::string& out = console.kept();
    if (ended.status == 0) {
      QLT_FUZZ_CHECK(out.rfind("  Usage: qlt <filename>", 0) == 0);
      QLT_FUZZ_CHECK(console.written() < 1024);
    } else {
      QLT_FUZZ_CHECK(ended.status == 1);
      QLT_FUZZ_CHECK(out.rfind("!  ", 0) == 0 && out.find('\n') == out.size() - 1);
      QLT_FUZZ_CHECK(console.written() < 64);
    }
    return 0;
  }
  QLT_FUZZ_CHECK(console.written() == 0);
  checkSettings(arguments);
  return 0;
}
