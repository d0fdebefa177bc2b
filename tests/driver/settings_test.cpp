#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "driver.h"
#include "support/fake_console.h"
#include "support/test_support.h"

namespace qlt {

static void PrintTo(ParseResult result, std::ostream* os) {
  const char* const names[] = {"Run", "Usage", "BadArgument", "NameTooLong"};
  *os << names[static_cast<int>(result)];
}

namespace {

using test::cp;

// Runs parseCommandLine on "qlt" followed by `args`.
ParseResult parse(const std::vector<std::string>& args, Settings& settings) {
  std::vector<std::string> owned{"qlt"};
  owned.insert(owned.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : owned) argv.push_back(a.data());
  argv.push_back(nullptr);
  return parseCommandLine(static_cast<int>(owned.size()), argv.data(), settings);
}

ParseResult parse(const std::vector<std::string>& args) {
  Settings settings;
  return parse(args, settings);
}

std::string join(const std::vector<std::string>& args) {
  std::string s;
  for (const auto& a : args) s += "[" + a + "]";
  return s;
}

struct Accepted {
  std::vector<std::string> args;
  Settings expected;
};

Settings with(void (*change)(Settings&)) {
  Settings s;
  change(s);
  return s;
}

TEST(CommandLine, AcceptedArgumentsSetTheSettings) {
  const std::vector<Accepted> rows = {
      {{"a.txt"}, with([](Settings& s) { std::strcpy(s.fileName, "a.txt"); })},
      {{"-L12", "a"}, with([](Settings& s) {
         s.contextLength = 12;
         std::strcpy(s.fileName, "a");
       })},
      {{"-l30"}, with([](Settings& s) { s.contextLength = 30; })},
      {{"-l1"}, with([](Settings& s) { s.contextLength = 1; })},
      {{"-l+7"}, with([](Settings& s) { s.contextLength = 7; })},
      {{"-l12abc"}, with([](Settings& s) { s.contextLength = 12; })},
      // 4294967305 wraps around to 9.
      {{"-l4294967305"}, with([](Settings& s) { s.contextLength = 9; })},
      {{"-s-5"}, with([](Settings& s) { s.threshold = -5; })},
      {{"-s-2147483648"}, with([](Settings& s) { s.threshold = INT32_MIN; })},
      {{"-s99999999999"}, with([](Settings& s) { s.threshold = 1215752191; })},
      {{"-c0"}, with([](Settings& s) {
         s.coefficient = 0;
         s.useWordCount = 0;
       })},
      {{"-cx"}, with([](Settings& s) {
         s.coefficient = 0;
         s.useWordCount = 0;
       })},
      {{"-c0", "-c50"}, with([](Settings& s) { s.useWordCount = 0; })},
      {{"-c100", "-d"}, with([](Settings& s) {
         s.coefficient = 100;
         s.dumpWordCount = 1;
       })},
      {{"-c1000"}, with([](Settings& s) { s.coefficient = 1000; })},
      {{"-w"}, with([](Settings& s) { s.wordMode = 1; })},
      {{"-w65"}, with([](Settings& s) {
         s.wordMode = 1;
         s.pageWidth = 65;
       })},
      {{"-w12x"}, with([](Settings& s) {
         s.wordMode = 1;
         s.pageWidth = 12;
       })},
      {{"-w2"}, with([](Settings& s) {
         s.wordMode = 1;
         s.pageWidth = 2;
       })},
      {{"-W255"}, with([](Settings& s) {
         s.wordMode = 1;
         s.pageWidth = 255;
       })},
      {{"-RN"}, with([](Settings& s) { s.forceAnew = 1; })},
      {{"-ryes"}, with([](Settings& s) { s.forceResume = 1; })},
      {{"-rn", "-ry"}, with([](Settings& s) {
         s.forceAnew = 1;
         s.forceResume = 1;
       })},
      {{"-axyz", "-p", "-d"}, with([](Settings& s) {
         s.autoMode = 1;
         s.keepProperNames = 1;
         s.dumpWordCount = 1;
       })},
      {{"a.txt", "b.txt"}, with([](Settings& s) { std::strcpy(s.fileName, "b.txt"); })},
      {{"TEXT.DOC"}, with([](Settings& s) {
         s.wordMode = 1;
         std::strcpy(s.fileName, "TEXT.DOC");
       })},
      {{"x.Doc"}, with([](Settings& s) {
         s.wordMode = 1;
         std::strcpy(s.fileName, "x.Doc");
       })},
      {{".doc"}, with([](Settings& s) {
         s.wordMode = 1;
         std::strcpy(s.fileName, ".doc");
       })},
      {{"doc"}, with([](Settings& s) { std::strcpy(s.fileName, "doc"); })},
      {{"a.docx"}, with([](Settings& s) { std::strcpy(s.fileName, "a.docx"); })},
      {{"file.do"}, with([](Settings& s) { std::strcpy(s.fileName, "file.do"); })},
      // Standard input.
      {{"-a", "-"}, with([](Settings& s) {
         s.autoMode = 1;
         std::strcpy(s.fileName, "-");
       })},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(join(row.args));
    Settings settings;
    ASSERT_EQ(parse(row.args, settings), ParseResult::Run);
    const Settings& e = row.expected;
    EXPECT_EQ(settings.contextLength, e.contextLength);
    EXPECT_EQ(settings.autoMode, e.autoMode);
    EXPECT_EQ(settings.useWordCount, e.useWordCount);
    EXPECT_EQ(settings.dumpWordCount, e.dumpWordCount);
    EXPECT_EQ(settings.coefficient, e.coefficient);
    EXPECT_EQ(settings.threshold, e.threshold);
    EXPECT_EQ(settings.wordMode, e.wordMode);
    EXPECT_EQ(settings.pageWidth, e.pageWidth);
    EXPECT_EQ(settings.forceAnew, e.forceAnew);
    EXPECT_EQ(settings.forceResume, e.forceResume);
    EXPECT_EQ(settings.keepProperNames, e.keepProperNames);
    EXPECT_STREQ(settings.fileName, e.fileName);
  }
}

TEST(CommandLine, FileNameUpTo200BytesIsKept) {
  std::string name(kFileNameMax, 'n');
  Settings settings;
  ASSERT_EQ(parse({name}, settings), ParseResult::Run);
  EXPECT_EQ(std::string(settings.fileName), name);
}

TEST(CommandLine, RefusedArgumentsAreBadArguments) {
  const std::vector<std::vector<std::string>> rows = {
      {"-l0"},
      {"-l31"},
      {"-l-1"},
      {"-lx"},
      {"-l"},
      {"-l", "5"},
      {"-s0"},
      {"-s"},
      {"-s4294967296"},
      {"-c0", "-d"},
      {"-d", "-c0"},
      {"-c-1"},
      {"-c-2147483648"},
      {"-wx"},
      {"-w-5"},
      {"-w1"},
      {"-w0"},
      {"-w256"},
      {"-w 5"},
      {"-r"},
      {"-rx"},
      {"-r1"},
      {"--"},
      {"-b"},
      {"-" + cp("д")},
      {"-?", "-x"},
      // The first refused argument ends the parse, before a later -?.
      {"-l0", "-?"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(parse(row), ParseResult::BadArgument) << join(row);
  }
}

TEST(CommandLine, OverlongFileNameIsRefused) {
  std::string name(kFileNameMax + 1, 'n');
  // Refused as it is met: the bad argument after it is not looked at.
  EXPECT_EQ(parse({name, "-l0"}), ParseResult::NameTooLong);
}

TEST(CommandLine, NoArgumentsOrAQuestionMarkAskForTheUsage) {
  for (const auto& args : std::vector<std::vector<std::string>>{{}, {"a.txt", "-l5", "-?", "-a"}})
    EXPECT_EQ(parse(args), ParseResult::Usage) << join(args);
}

TEST(Usage, TextOnStandardOutput) {
  test::FakeConsole console;
  printUsage(console);
  EXPECT_EQ(console.out, test::kUsageText);
  EXPECT_EQ(console.direct, "");
}

TEST(Banner, FirstLineAndEmptyLineAfter) {
  test::FakeConsole console;
  writeBanner(console);
  EXPECT_EQ(console.direct, "");
  const std::string& out = console.out;
  const std::string start = cp("Quillet \x11/\x10 Квиллет  v1.21  ");
  EXPECT_EQ(out.substr(0, start.size()), start);
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 3) << "two lines, then an empty one";
  EXPECT_EQ(out.substr(out.size() - 2), "\n\n");
}

TEST(NumberReading, WrapsAroundIn32Bits) {
  const struct {
    const char* text;
    int32_t value;
  } rows[] = {
      {"12", 12},
      {"  +7", 7},
      {"-5", -5},
      {"", 0},
      {"x", 0},
      {" \t\n\v\f\r3", 3},
      {"12abc", 12},
      {"+-3", 0},
      {"- 3", 0},
      {"2147483647", INT32_MAX},
      {"2147483648", INT32_MIN},
      {"-2147483648", INT32_MIN},
      {"4294967295", -1},
      {"4294967296", 0},
      {"99999999999", 1215752191},
  };
  for (const auto& row : rows) EXPECT_EQ(readNumber(row.text), row.value) << "[" << row.text << "]";
}

}  // namespace
}  // namespace qlt
