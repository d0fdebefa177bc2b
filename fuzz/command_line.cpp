// The command line: the data split at zero bytes into arguments.
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "driver.h"
#include "harness.h"

namespace {

using qlt::ParseResult;
using qlt::Settings;

constexpr size_t kMaxArguments = 24;

// How the parser sees each argument: a file name, the "--" that ends the
// options, or an option.
enum class Kind { Name, EndOfOptions, Option };

std::vector<Kind> kinds(const std::vector<std::string>& arguments) {
  std::vector<Kind> result(arguments.size(), Kind::Name);
  bool ended = false;
  for (size_t i = 1; i < arguments.size(); ++i) {
    const std::string& a = arguments[i];
    // "-" alone is a file name: standard input.
    if (ended || a.size() < 2 || a[0] != '-') continue;
    result[i] = a == "--" ? Kind::EndOfOptions : Kind::Option;
    if (a == "--") ended = true;
  }
  return result;
}

bool endsWithDoc(const std::string& name) {
  if (name.size() < 4) return false;
  std::string tail = name.substr(name.size() - 4);
  for (char& c : tail)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return tail == ".doc";
}

std::string lower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

// The output options that stand, valid ones before any "--", the last one
// of each kind.
void checkOutputOptions(const Settings& settings, const std::vector<std::string>& arguments,
                        const std::vector<Kind>& kind) {
  qlt::OutputFormat format = qlt::OutputFormat::Screen;
  const qlt::TextEncoding* encoding = nullptr;
  for (size_t i = 1; i < arguments.size(); ++i) {
    if (kind[i] != Kind::Option) continue;
    const std::string& a = arguments[i];
    if (a.rfind("--format=", 0) == 0) {
      std::string value = lower(a.substr(9));
      if (value == "gnu") format = qlt::OutputFormat::Gnu;
      if (value == "json") format = qlt::OutputFormat::Json;
    } else if (a.rfind("--encoding=", 0) == 0) {
      std::string value = lower(a.substr(11));
      if (value == "utf-8" || value == "utf8") encoding = &qlt::utf8Encoding();
      if (value == "cp866") encoding = &qlt::cp866Encoding();
    }
  }
  QLT_FUZZ_CHECK(settings.format == format);
  QLT_FUZZ_CHECK(settings.encoding == encoding);
}

void checkSettings(const Settings& settings, const std::vector<std::string>& arguments,
                   const std::vector<Kind>& kind) {
  QLT_FUZZ_CHECK(settings.contextLength >= 1 && settings.contextLength <= 30);
  QLT_FUZZ_CHECK(settings.pageWidth >= 2 && settings.pageWidth <= 255);
  QLT_FUZZ_CHECK(settings.coefficient >= 0);
  QLT_FUZZ_CHECK(settings.threshold != 0);
  QLT_FUZZ_CHECK(!settings.dumpWordCount || settings.useWordCount);

  // Every name, exactly as typed and in order; the run's file is the first.
  std::vector<std::string> names;
  for (size_t i = 1; i < arguments.size(); ++i)
    if (kind[i] == Kind::Name) names.push_back(arguments[i]);
  QLT_FUZZ_CHECK(settings.fileNames == names);
  QLT_FUZZ_CHECK(names.size() <= 1 || settings.format != qlt::OutputFormat::Screen);
  const std::string first = names.empty() ? "" : names.front();
  QLT_FUZZ_CHECK(first.substr(0, qlt::kPathNameMax) == settings.fileName);
  QLT_FUZZ_CHECK(!endsWithDoc(first) || settings.wordMode);
}

// Each refusal needs an argument of its kind: the usage no arguments or a
// "-?", "-h" or "--help", the version a "-v" or "--version", a long name a
// name over the limit, a bad argument an option or a second name.
void checkRefusal(ParseResult result, const std::vector<std::string>& arguments,
                  const std::vector<Kind>& kind, const Settings& settings,
                  const qlt::ParseDetail& detail) {
  bool usageAsked = arguments.size() == 1;
  bool versionAsked = false;
  bool longName = false;
  bool optionGiven = false;
  size_t names = 0;
  for (size_t i = 1; i < arguments.size(); ++i) {
    const std::string& a = arguments[i];
    if (kind[i] == Kind::Option) {
      optionGiven = true;
      char letter = a.size() >= 2 ? a[1] : '\0';
      if (letter == '?' || letter == 'h' || letter == 'H' || a == "--help") usageAsked = true;
      if (letter == 'v' || letter == 'V' || a == "--version") versionAsked = true;
    } else if (kind[i] == Kind::Name) {
      ++names;
      // Only the run log's header limits a name; --format writes none.
      if (a.size() > static_cast<size_t>(qlt::kFileNameMax) &&
          settings.format == qlt::OutputFormat::Screen)
        longName = true;
    }
  }
  const bool secondName = names > 1 && settings.format == qlt::OutputFormat::Screen;
  const std::string text = qlt::refusalText(detail);
  switch (result) {
    case ParseResult::Run:
      QLT_FUZZ_CHECK(!usageAsked && !versionAsked && !longName && !secondName);
      QLT_FUZZ_CHECK(detail.refusal == qlt::Refusal::None && text.empty());
      break;
    case ParseResult::Usage:
      QLT_FUZZ_CHECK(usageAsked);
      break;
    case ParseResult::Version:
      QLT_FUZZ_CHECK(versionAsked);
      break;
    case ParseResult::BadArgument:
      QLT_FUZZ_CHECK(optionGiven || secondName);
      QLT_FUZZ_CHECK(detail.refusal != qlt::Refusal::None && !text.empty());
      break;
    case ParseResult::NameTooLong:
      QLT_FUZZ_CHECK(longName && detail.refusal == qlt::Refusal::NameTooLong);
      QLT_FUZZ_CHECK(detail.argument.size() > static_cast<size_t>(qlt::kFileNameMax));
      break;
  }
  // The detail names the refused argument as typed (or, for the -d rule,
  // the option).
  if (detail.refusal != qlt::Refusal::None && detail.refusal != qlt::Refusal::DumpWithoutCount) {
    bool typed = false;
    for (size_t i = 1; i < arguments.size(); ++i) typed = typed || arguments[i] == detail.argument;
    QLT_FUZZ_CHECK(typed);
    if (detail.refusal != qlt::Refusal::SecondFileName)
      QLT_FUZZ_CHECK(text.compare(0, detail.argument.size(), detail.argument) == 0);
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
  qlt::ParseDetail detail;
  const ParseResult result =
      qlt::parseCommandLine(static_cast<int>(arguments.size()), argv.data(), settings, &detail);
  // Whatever stopped the parse, the name field stays terminated.
  QLT_FUZZ_CHECK(qlt::fuzz::terminatedWithin(settings.fileName, sizeof settings.fileName));
  const std::vector<Kind> kind = kinds(arguments);
  checkOutputOptions(settings, arguments, kind);
  checkRefusal(result, arguments, kind, settings, detail);
  if (result == ParseResult::Run) checkSettings(settings, arguments, kind);
  return 0;
}
