// The command line: the data split at zero bytes into arguments.
#include <cstring>
#include <string>
#include <vector>

#include "driver.h"
#include "harness.h"

namespace {

using qlt::ParseResult;
using qlt::Settings;

constexpr size_t kMaxArguments = 24;

bool isFlag(int32_t value) {
  return value == 0 || value == 1;
}

// "-" alone is a file name: standard input.
bool isOption(const std::string& argument) {
  return argument.size() > 1 && argument[0] == '-';
}

bool endsWithDoc(const std::string& name) {
  if (name.size() < 4) return false;
  std::string tail = name.substr(name.size() - 4);
  for (char& c : tail)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return tail == ".doc";
}

void checkSettings(const Settings& settings, const std::vector<std::string>& arguments) {
  QLT_FUZZ_CHECK(settings.contextLength >= 1 && settings.contextLength <= 30);
  QLT_FUZZ_CHECK(settings.pageWidth >= 2 && settings.pageWidth <= 255);
  QLT_FUZZ_CHECK(settings.coefficient >= 0);
  QLT_FUZZ_CHECK(settings.threshold != 0);
  QLT_FUZZ_CHECK(isFlag(settings.autoMode) && isFlag(settings.useWordCount) &&
                 isFlag(settings.dumpWordCount) && isFlag(settings.wordMode) &&
                 isFlag(settings.forceAnew) && isFlag(settings.forceResume) &&
                 isFlag(settings.keepProperNames));
  QLT_FUZZ_CHECK(!settings.dumpWordCount || settings.useWordCount);

  // The last argument that is no option names the file, exactly as typed.
  std::string expectedName;
  for (size_t i = 1; i < arguments.size(); ++i)
    if (!isOption(arguments[i])) expectedName = arguments[i];
  QLT_FUZZ_CHECK(expectedName == settings.fileName);
  QLT_FUZZ_CHECK(!endsWithDoc(expectedName) || settings.wordMode);
}

// Each refusal needs an argument of its kind: the usage no arguments or a
// "-?", a long name a name over the limit, a bad argument an option.
void checkRefusal(ParseResult result, const std::vector<std::string>& arguments) {
  bool usageAsked = arguments.size() == 1;
  bool longName = false;
  bool optionGiven = false;
  for (size_t i = 1; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (isOption(argument)) {
      optionGiven = true;
      if (argument.size() >= 2 && argument[1] == '?') usageAsked = true;
    } else if (argument.size() > static_cast<size_t>(qlt::kFileNameMax)) {
      longName = true;
    }
  }
  switch (result) {
    case ParseResult::Run:
      QLT_FUZZ_CHECK(!usageAsked && !longName);
      break;
    case ParseResult::Usage:
      QLT_FUZZ_CHECK(usageAsked);
      break;
    case ParseResult::BadArgument:
      QLT_FUZZ_CHECK(optionGiven);
      break;
    case ParseResult::NameTooLong:
      QLT_FUZZ_CHECK(longName);
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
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

  Settings settings;
  const ParseResult result =
      qlt::parseCommandLine(static_cast<int>(arguments.size()), argv.data(), settings);
  // Whatever stopped the parse, the name field stays terminated.
  QLT_FUZZ_CHECK(qlt::fuzz::terminatedWithin(settings.fileName, sizeof settings.fileName));
  checkRefusal(result, arguments);
  if (result == ParseResult::Run) checkSettings(settings, arguments);
  return 0;
}
