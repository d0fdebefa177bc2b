#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "support/fake_console.h"
#include "support/test_support.h"
#include "text/text.h"

namespace qlt {
namespace {

using test::cp;

class CommandLineTest : public ::testing::Test {
 protected:
  void SetUp() override { test::resetAllState(); }

  // Runs parseCommandLine on "qlt" followed by `args`.
  static void parse(const std::vector<std::string>& args) {
    std::vector<std::string> owned{"qlt"};
    owned.insert(owned.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : owned) argv.push_back(a.data());
    argv.push_back(nullptr);
    parseCommandLine(static_cast<int>(owned.size()), argv.data());
  }

  // Parses in a child process; parsing that returns gives status 99.
  static test::ChildResult parseInChild(const std::vector<std::string>& args) {
    return test::runInChild([&] { parse(args); });
  }
};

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

TEST_F(CommandLineTest, AcceptedArgumentsSetTheSettings) {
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
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(join(row.args));
    test::resetAllState();
    parse(row.args);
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

TEST_F(CommandLineTest, FileNameUpTo200BytesIsKept) {
  std::string name(kFileNameMax, 'n');
  parse({name});
  EXPECT_EQ(std::string(settings.fileName), name);
}

TEST_F(CommandLineTest, RefusedArgumentsEndWithStatus1) {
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
      {"-"},
      {"--"},
      {"-b"},
      {"-" + cp("д")},
      {"-?", "-x"},
      // The first refused argument ends the parse, before a later -?.
      {"-l0", "-?"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(join(row));
    test::ChildResult r = parseInChild(row);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.output, "!  Bad argument\n");
  }
}

TEST_F(CommandLineTest, OverlongFileNameIsRefused) {
  std::string name(kFileNameMax + 1, 'n');
  test::ChildResult r = parseInChild({name, "-l0"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.output, "!  File name too long\n");
}

TEST_F(CommandLineTest, UsageTextEndsWithStatus0) {
  for (const auto& args : std::vector<std::vector<std::string>>{{}, {"a.txt", "-l5", "-?", "-a"}}) {
    SCOPED_TRACE(join(args));
    test::ChildResult r = parseInChild(args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.output, test::kUsageText);
  }
}

TEST(Banner, FirstLineAndEmptyLineAfter) {
  test::ScopedFakeConsole console;
  writeBanner();
  const std::string& out = console.fake.out;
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
