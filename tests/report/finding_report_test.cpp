#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "report/report.h"
#include "support/fake_console.h"
#include "support/test_support.h"
#include "text/text.h"

namespace qlt {
namespace {

using test::cp;

// The numbers line of a finding record: 24 blanks before the text.
std::string numbers(const std::string& text) {
  return "\r\n" + std::string(24, ' ') + text + "\r\n";
}

std::string letters(int count) {
  std::string s;
  for (int i = 0; i < count; ++i) s += "ж";
  return s;
}

class FindingReportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::resetAllState();
    settings.autoMode = 1;
    logStream = std::tmpfile();
    inputStream = test::streamOf("");
  }
  void TearDown() override {
    if (inputStream != nullptr) std::fclose(inputStream);
    if (logStream != nullptr) std::fclose(logStream);
    test::resetAllState();
  }

  // The last of `lines` (UTF-8) becomes currentLine and the others the kept
  // lines just before it; the cursor stands after the last letter of the
  // current line. The input holds `following`, the lines after it.
  void setLines(const std::vector<std::string>& lines, const std::string& following = "") {
    const int earlier = static_cast<int>(lines.size()) - 1;
    for (int i = 0; i < earlier; ++i)
      std::strcpy(lineStore.history[kHistoryLines - earlier + i], cp(lines[i]).c_str());
    std::strcpy(lineStore.currentLine, cp(lines.back()).c_str());
    int32_t end = static_cast<int32_t>(std::strlen(lineStore.currentLine));
    while (end > 0 && !isLetter(lineStore.currentLine + end - 1)) --end;
    tokenizer.cursor = end;
    std::fclose(inputStream);
    inputStream = test::streamOf(cp(following));
  }

  std::string log() { return test::utf8(test::contentsOf(logStream)); }

  test::ScopedFakeConsole console;
};

// In autoMode: the record alone, nothing on the console.
TEST_F(FindingReportTest, RecordLayouts) {
  const std::string earlierRun = letters(35);
  const std::string currentRun = letters(40);
  struct Row {
    const char* name;
    std::vector<std::string> lines;
    int32_t slotIndex;
    int32_t cursor;  // -1: after the last letter
    std::string record;
  };
  const std::vector<Row> rows = {
      {"both words on one line", {"рама и рама"}, 7, -1, "\r\nрама и рама\r\n^^^^   ^^^^"},
      {"the line before",
       {"окно рама", "и рама"},
       7,
       -1,
       "\r\nокно рама\r\n     ^^^^\r\nи рама\r\n  ^^^^"},
      {"runs do not continue into the next line",
       {"окно рама", "дверь рама"},
       7,
       -1,
       "\r\nокно рама\r\n     ^^^^\r\nдверь рама\r\n      ^^^^"},
      {"three lines back, an empty line passed over",
       {"рама, окно", "", "дверь и стол", "рама"},
       4,
       -1,
       "\r\nрама, окно\r\n^^^^\r\n\r\nдверь и стол\r\nрама\r\n^^^^"},
      {"tabs on one line", {"рама\tи\tрама"}, 7, -1, "\r\nрама\tи\tрама\r\n^^^^\t \t^^^^"},
      {"tabs on two lines",
       {"а\tрама", "\t\tрама"},
       8,
       -1,
       "\r\nа\tрама\r\n \t^^^^\r\n\t\tрама\r\n\t\t^^^^"},
      {"the current word is the tail of a long run",
       {earlierRun + " " + currentRun},
       8,
       -1,
       "\r\n" + earlierRun + " " + currentRun + "\r\n" + std::string(35, '^') + " " +
           std::string(40, '^')},
      {"the current word is the head of a long run",
       {earlierRun + " " + currentRun},
       8,
       36 + 32,
       "\r\n" + earlierRun + " " + currentRun + "\r\n" + std::string(35, '^') + " " +
           std::string(40, '^')},
      {"seven lines back at byte 0",
       {"рама", "раз", "два", "три", "четыре", "пять", "шесть", "рама"},
       2,
       -1,
       "\r\nрама\r\n^^^^\r\nраз\r\nдва\r\nтри\r\nчетыре\r\nпять\r\nшесть\r\nрама\r\n^^^^"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TearDown();
    SetUp();
    setLines(row.lines);
    if (row.cursor >= 0) tokenizer.cursor = row.cursor;
    counters.lineNumber = 5;
    EXPECT_EQ(reportFinding(row.slotIndex, 749, 750, 1), 0);
    EXPECT_EQ(log(), row.record + numbers("line 5   sim = 750  dist = 1  badness = 749"));
    EXPECT_EQ(counters.findings, 1);
    EXPECT_EQ(counters.written, 1);
    EXPECT_EQ(console.fake.screen, "") << "autoMode shows nothing";
  }
}

TEST_F(FindingReportTest, AWordBeyondTheKeptLinesLeavesNoTrace) {
  setLines({"рама", "раз", "два", "три", "четыре", "пять", "шесть", "рама"});
  EXPECT_EQ(reportFinding(1, 749, 750, 1), 0);
  EXPECT_EQ(log(), "");
  EXPECT_EQ(counters.findings, 0);
  EXPECT_EQ(counters.written, 0);
}

TEST_F(FindingReportTest, NumbersAreWrittenUnsigned) {
  setLines({"рама рама"});
  counters.lineNumber = -1;
  reportFinding(8, 2000000000, 4000000000u, -2);
  EXPECT_EQ(log(), "\r\nрама рама\r\n^^^^ ^^^^" +
                       numbers("line 4294967295   sim = 4000000000  dist = 4294967294  "
                               "badness = 2000000000"));
}

TEST_F(FindingReportTest, ParagraphBreakNextToAnEmptyLine) {
  const std::vector<std::string> firstOfPass = {"рама", "и рама"};
  const std::vector<std::string> afterText = {"окно", "рама", "и рама"};
  const std::vector<std::string> sixBack = {"рама", "раз", "два", "три", "четыре", "пять", "рама"};
  const std::vector<std::string> sevenBack = {"рама",   "раз",  "два",   "три",
                                              "четыре", "пять", "шесть", "рама"};
  struct Row {
    const char* name;
    std::vector<std::string> lines;
    std::string following;
    int32_t breakAge;
    int32_t slotIndex;
    bool kept;
  };
  const std::vector<Row> rows = {
      {"earlier word on the first line of a pass", firstOfPass, "дальше\n", 2, 7, false},
      {"same, no break in the context", firstOfPass, "дальше\n", 0, 7, true},
      {"same, the break before the earlier word", firstOfPass, "дальше\n", 3, 7, true},
      {"current line followed by an empty line", afterText, "\nдальше\n", 2, 7, false},
      {"same, no break in the context", afterText, "\nдальше\n", 0, 7, true},
      {"same, the break before the earlier word", afterText, "\nдальше\n", 3, 7, true},
      {"current line followed by a line of blanks", afterText, "   \n", 2, 7, true},
      {"current line at the end of the input", afterText, "", 2, 7, true},
      {"earlier word on the first line of a pass, six lines back", sixBack, "дальше\n", 6, 3,
       false},
      {"earlier word in the oldest kept line", sevenBack, "дальше\n", 7, 2, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TearDown();
    SetUp();
    setLines(row.lines, row.following);
    tokenizer.breakAge = row.breakAge;
    EXPECT_EQ(reportFinding(row.slotIndex, 749, 750, 1), 0);
    EXPECT_EQ(counters.findings, row.kept ? 1 : 0);
    EXPECT_EQ(log().empty(), !row.kept);
  }
}

TEST_F(FindingReportTest, TheAnswerDecides) {
  struct Row {
    int key;
    int result;
    const char* echo;
    int32_t written;
    int32_t autoModeAfter;
  };
  const Row rows[] = {
      {'n', 0, "N", 0, 0}, {'y', 0, "Y", 1, 0}, {'a', 0, "A", 1, 1},
      {27, 1, "", 0, 0},   {'x', 1, "", 0, 0},  {kKeySpecial, 1, "", 0, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.key);
    TearDown();
    SetUp();
    settings.autoMode = 0;
    setLines({"рама и рама"});
    console.fake.screen.clear();
    console.fake.typedLater = {row.key};
    EXPECT_EQ(reportFinding(7, 747, 750, 3), row.result);
    EXPECT_EQ(counters.findings, 1);
    EXPECT_EQ(counters.written, row.written);
    EXPECT_EQ(settings.autoMode, row.autoModeAfter);
    const std::string ending = std::string("? (y/n/all) ") + row.echo + (*row.echo ? "\n\n" : "");
    const std::string& screen = console.fake.screen;
    ASSERT_GE(screen.size(), ending.size());
    EXPECT_EQ(screen.substr(screen.size() - ending.size()), ending);
    EXPECT_EQ(log().empty(), row.written == 0);
  }
}

TEST_F(FindingReportTest, AfterAllLaterFindingsAreRecordedWithoutAsking) {
  settings.autoMode = 0;
  setLines({"рама и рама"});
  console.fake.typedLater = {'a', 'n'};
  ASSERT_EQ(reportFinding(7, 747, 750, 3), 0);
  const std::string screenAfterFirst = console.fake.screen;
  EXPECT_EQ(reportFinding(7, 747, 750, 3), 0);
  EXPECT_EQ(console.fake.screen, screenAfterFirst);
  EXPECT_EQ(console.fake.typedLater.size(), 1u);
  EXPECT_EQ(counters.findings, 2);
  EXPECT_EQ(counters.written, 2);
  const std::string record =
      "\r\nрама и рама\r\n^^^^   ^^^^" + numbers("line 0   sim = 750  dist = 3  badness = 747");
  EXPECT_EQ(log(), record + record);
}

TEST_F(FindingReportTest, ConsoleTranscriptOfAYes) {
  settings.autoMode = 0;
  setLines({"окно\tрама", "и", "\tрама"});
  counters.lineNumber = 12;
  console.fake.typedLater = {'y'};
  ASSERT_EQ(reportFinding(7, 721, 750, 10), 0);

  const std::string numbersShown =
      "\r\n" + std::string(25, ' ') + "line 12   sim = 750  dist = 10  badness = 721";
  EXPECT_EQ(test::utf8(console.fake.screen),
            "\rокно\tрама\r\nи\r\n\tрама" + numbersShown + "\rЗапомнить? (y/n/all) Y\n\n");
  // Tabs and the line ends of the display go through standard output, the
  // text bytes straight to the console.
  EXPECT_EQ(console.fake.out, "\r\t\r\n" + cp("и") + "\r\n\t? (y/n/all) \n\n");
  EXPECT_EQ(test::utf8(console.fake.direct), "окнорамарама" + numbersShown + "\rЗапомнитьY");
  EXPECT_EQ(log(), "\r\nокно\tрама\r\n    \t^^^^\r\nи\r\n\tрама\r\n\t^^^^" +
                       numbers("line 12   sim = 750  dist = 10  badness = 721"));
}

}  // namespace
}  // namespace qlt
