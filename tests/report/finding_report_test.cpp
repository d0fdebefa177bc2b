#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "report.h"
#include "score.h"
#include "support/fake_console.h"
#include "support/test_support.h"
#include "text.h"

namespace qlt {
namespace {

using test::cp;
using test::numbersLine;

std::string letters(int count) {
  std::string s;
  for (int i = 0; i < count; ++i) s += "ж";
  return s;
}

// The finding of the word `wordsBack` words before the current one. The
// slot is that of a window of 9; the report must not need it.
Finding finding(int32_t wordsBack, int32_t badness, uint32_t sim, int32_t dist) {
  return Finding{.slotIndex = 9 - wordsBack,
                 .wordsBack = wordsBack,
                 .badness = badness,
                 .sim = sim,
                 .dist = dist};
}

// What a report sees of a run at one finding: the reader's kept lines with
// the cursor, the console and the run log.
struct Scene {
  test::TestRun run;
  test::FakeConsole console;
  test::StringLogSink log;

  // The last of `lines` (UTF-8) becomes currentLine and the others the kept
  // lines just before it; the cursor stands after the last letter of the
  // current line. The input holds `following`, the lines after it.
  explicit Scene(const std::vector<std::string>& lines, const std::string& following = "") {
    run.input(cp(following));
    LineStore& store = run.reader.lineStore;
    const int earlier = static_cast<int>(lines.size()) - 1;
    for (int i = 0; i < earlier; ++i)
      std::strcpy(store.history[kHistoryLines - earlier + i],
                  cp(lines[static_cast<size_t>(i)]).c_str());
    std::strcpy(store.currentLine, cp(lines.back()).c_str());
    int32_t end = static_cast<int32_t>(std::strlen(store.currentLine));
    while (end > 0 && !isLetter(store.currentLine + end - 1)) --end;
    run.reader.tokenizer.cursor = end;
  }

  FindingReport report(bool autoMode) {
    return FindingReport(console, log, run.counters, &run.interrupt, autoMode);
  }
  // Hands `finding` to `report` as a run does: through the locator.
  Verdict offer(FindingReport& report, const Finding& finding) {
    FindingLocator locator(run.reader, report);
    return locator.onFinding(finding);
  }
  std::string logText() const { return test::utf8(log.text); }
};

// In autoMode: the record alone, nothing on the console.
TEST(FindingReportTest, RecordLayouts) {
  const std::string earlierRun = letters(35);
  const std::string currentRun = letters(40);
  struct Row {
    const char* name;
    std::vector<std::string> lines;
    int32_t wordsBack;
    int32_t cursor;  // -1: after the last letter
    std::string record;
  };
  const std::vector<Row> rows = {
      {"both words on one line", {"рама и рама"}, 2, -1, "\r\nрама и рама\r\n^^^^   ^^^^"},
      {"the line before",
       {"окно рама", "и рама"},
       2,
       -1,
       "\r\nокно рама\r\n     ^^^^\r\nи рама\r\n  ^^^^"},
      {"runs do not continue into the next line",
       {"окно рама", "дверь рама"},
       2,
       -1,
       "\r\nокно рама\r\n     ^^^^\r\nдверь рама\r\n      ^^^^"},
      {"three lines back, an empty line passed over",
       {"рама, окно", "", "дверь и стол", "рама"},
       5,
       -1,
       "\r\nрама, окно\r\n^^^^\r\n\r\nдверь и стол\r\nрама\r\n^^^^"},
      {"tabs on one line", {"рама\tи\tрама"}, 2, -1, "\r\nрама\tи\tрама\r\n^^^^\t \t^^^^"},
      {"tabs on two lines",
       {"а\tрама", "\t\tрама"},
       1,
       -1,
       "\r\nа\tрама\r\n \t^^^^\r\n\t\tрама\r\n\t\t^^^^"},
      {"the current word is the tail of a long run",
       {earlierRun + " " + currentRun},
       1,
       -1,
       "\r\n" + earlierRun + " " + currentRun + "\r\n" + std::string(35, '^') + " " +
           std::string(40, '^')},
      {"the current word is the head of a long run",
       {earlierRun + " " + currentRun},
       1,
       36 + 32,
       "\r\n" + earlierRun + " " + currentRun + "\r\n" + std::string(35, '^') + " " +
           std::string(40, '^')},
      {"seven lines back at byte 0",
       {"рама", "раз", "два", "три", "четыре", "пять", "шесть", "рама"},
       7,
       -1,
       "\r\nрама\r\n^^^^\r\nраз\r\nдва\r\nтри\r\nчетыре\r\nпять\r\nшесть\r\nрама\r\n^^^^"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Scene scene(row.lines);
    if (row.cursor >= 0) scene.run.reader.tokenizer.cursor = row.cursor;
    scene.run.counters.lineNumber = 5;
    FindingReport report = scene.report(true);
    EXPECT_EQ(scene.offer(report, finding(row.wordsBack, 749, 750, 1)), Verdict::Continue);
    EXPECT_EQ(scene.logText(), row.record + numbersLine(5, 750, 1, 749));
    EXPECT_EQ(scene.log.appends, 1) << "a record is one append";
    EXPECT_EQ(scene.run.counters.findings, 1);
    EXPECT_EQ(scene.run.counters.written, 1);
    EXPECT_EQ(scene.console.screen, "") << "autoMode shows nothing";
  }
}

TEST(FindingReportTest, AWordBeyondTheKeptLinesLeavesNoTrace) {
  Scene scene({"рама", "раз", "два", "три", "четыре", "пять", "шесть", "рама"});
  scene.console.typedLater = {'y'};
  FindingReport report = scene.report(false);
  EXPECT_EQ(scene.offer(report, finding(8, 749, 750, 1)), Verdict::Continue);
  EXPECT_EQ(scene.log.appends, 0);
  EXPECT_EQ(scene.run.counters.findings, 0);
  EXPECT_EQ(scene.run.counters.written, 0);
  EXPECT_EQ(scene.console.screen, "") << "nothing is asked about it";
  EXPECT_EQ(scene.console.typedLater.size(), 1u);
}

TEST(FindingReportTest, NumbersAreWrittenUnsigned) {
  Scene scene({"рама рама"});
  scene.run.counters.lineNumber = -1;
  FindingReport report = scene.report(true);
  scene.offer(report, finding(1, 2000000000, 4000000000u, -2));
  EXPECT_EQ(scene.logText(), "\r\nрама рама\r\n^^^^ ^^^^" +
                                 numbersLine(4294967295u, 4000000000u, 4294967294u, 2000000000u));
}

TEST(FindingReportTest, ParagraphBreakNextToAnEmptyLine) {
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
    int32_t wordsBack;
    bool kept;
  };
  const std::vector<Row> rows = {
      {"earlier word on the first line of a pass", firstOfPass, "дальше\n", 2, 2, false},
      {"same, no break in the context", firstOfPass, "дальше\n", 0, 2, true},
      {"same, the break before the earlier word", firstOfPass, "дальше\n", 3, 2, true},
      {"current line followed by an empty line", afterText, "\nдальше\n", 2, 2, false},
      {"same, no break in the context", afterText, "\nдальше\n", 0, 2, true},
      {"same, the break before the earlier word", afterText, "\nдальше\n", 3, 2, true},
      {"current line followed by a line of blanks", afterText, "   \n", 2, 2, true},
      {"current line at the end of the input", afterText, "", 2, 2, true},
      {"earlier word on the first line of a pass, six lines back", sixBack, "дальше\n", 6, 6,
       false},
      {"earlier word in the oldest kept line", sevenBack, "дальше\n", 7, 7, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Scene scene(row.lines, row.following);
    scene.run.reader.tokenizer.breakAge = row.breakAge;
    FindingReport report = scene.report(true);
    EXPECT_EQ(scene.offer(report, finding(row.wordsBack, 749, 750, 1)), Verdict::Continue);
    EXPECT_EQ(scene.run.counters.findings, row.kept ? 1 : 0);
    EXPECT_EQ(scene.log.text.empty(), !row.kept);
  }
}

// A key that is no answer ends the run, as Esc does; a console without a
// keyboard and Ctrl-C at the question end it with their own verdicts.
TEST(FindingReportTest, TheAnswerDecides) {
  struct Row {
    const char* name;
    int key;
    bool ctrlC;
    Verdict verdict;
    const char* echo;
    int32_t written;
    bool autoModeAfter;
  };
  const Row rows[] = {
      {"n", 'n', false, Verdict::Continue, "N", 0, false},
      {"y", 'y', false, Verdict::Continue, "Y", 1, false},
      {"a", 'a', false, Verdict::Continue, "A", 1, true},
      {"Esc", 27, false, Verdict::EndRun, "", 0, false},
      {"x", 'x', false, Verdict::EndRun, "", 0, false},
      {"cursor key", kKeySpecial, false, Verdict::EndRun, "", 0, false},
      {"no keyboard", kKeyNone, false, Verdict::NoKeyboard, "", 0, false},
      {"Ctrl-C before y", 'y', true, Verdict::Interrupted, "", 0, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Scene scene({"рама и рама"});
    scene.console.typedLater = {row.key};
    scene.run.interrupt = row.ctrlC ? 1 : 0;
    FindingReport report = scene.report(false);
    EXPECT_EQ(scene.offer(report, finding(2, 747, 750, 3)), row.verdict);
    EXPECT_EQ(scene.run.counters.findings, 1);
    EXPECT_EQ(scene.run.counters.written, row.written);
    EXPECT_EQ(report.autoMode(), row.autoModeAfter);
    const std::string ending = std::string("? (y/n/all) ") + row.echo + (*row.echo ? "\n\n" : "");
    const std::string& screen = scene.console.screen;
    ASSERT_GE(screen.size(), ending.size());
    EXPECT_EQ(screen.substr(screen.size() - ending.size()), ending);
    EXPECT_EQ(scene.log.appends, row.written);
  }
}

TEST(FindingReportTest, AfterAllLaterFindingsAreRecordedWithoutAsking) {
  Scene scene({"рама и рама"});
  scene.console.typedLater = {'a', 'n'};
  FindingReport report = scene.report(false);
  ASSERT_EQ(scene.offer(report, finding(2, 747, 750, 3)), Verdict::Continue);
  EXPECT_TRUE(report.autoMode());
  const std::string screenAfterFirst = scene.console.screen;
  EXPECT_EQ(scene.offer(report, finding(2, 747, 750, 3)), Verdict::Continue);
  EXPECT_EQ(scene.console.screen, screenAfterFirst);
  EXPECT_EQ(scene.console.typedLater.size(), 1u);
  EXPECT_EQ(scene.run.counters.findings, 2);
  EXPECT_EQ(scene.run.counters.written, 2);
  const std::string record = "\r\nрама и рама\r\n^^^^   ^^^^" + numbersLine(0, 750, 3, 747);
  EXPECT_EQ(scene.logText(), record + record);
  EXPECT_EQ(scene.log.appends, 2);
}

TEST(FindingReportTest, ConsoleTranscriptOfAYes) {
  Scene scene({"окно\tрама", "и", "\tрама"});
  scene.run.counters.lineNumber = 12;
  scene.console.typedLater = {'y'};
  FindingReport report = scene.report(false);
  ASSERT_EQ(scene.offer(report, finding(2, 721, 750, 10)), Verdict::Continue);

  const std::string numbersShown =
      "\r\n" + std::string(25, ' ') + "line 12   sim = 750  dist = 10  badness = 721";
  EXPECT_EQ(test::utf8(scene.console.screen),
            "\rокно\tрама\r\nи\r\n\tрама" + numbersShown + "\rЗапомнить? (y/n/all) Y\n\n");
  // Tabs and the line ends of the display go through standard output, the
  // text bytes straight to the console.
  EXPECT_EQ(scene.console.out, "\r\t\r\n" + cp("и") + "\r\n\t? (y/n/all) \n\n");
  EXPECT_EQ(test::utf8(scene.console.direct), "окнорамарама" + numbersShown + "\rЗапомнитьY");
  EXPECT_EQ(scene.logText(), "\r\nокно\tрама\r\n    \t^^^^\r\nи\r\n\tрама\r\n\t^^^^" +
                                 numbersLine(12, 750, 10, 721));
}

// A log that takes nothing more does not end the run here: the sink keeps the
// failure for the run driver, which reports it when the run is over.
TEST(FindingReportTest, AFailingLogDoesNotEndTheRun) {
  Scene scene({"рама и рама"});
  scene.log.failing = true;
  FindingReport report = scene.report(true);
  EXPECT_EQ(scene.offer(report, finding(2, 747, 750, 3)), Verdict::Continue);
  EXPECT_EQ(scene.run.counters.written, 1);
  EXPECT_EQ(scene.log.text, "");
}

// --- UTF-8 texts ---------------------------------------------------------------

std::string times(const std::string& text, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += text;
  return out;
}

// A UTF-8 text read by the real reader up to its `words`-th word, as the
// checking loop hands the report a finding: the kept lines carry their
// places. breakAge is the context window's; it is set by each test.
struct Utf8Scene {
  test::TestRun run;
  test::FakeConsole console;
  test::StringLogSink log{Encoding::Utf8};

  Utf8Scene(const std::string& text, int words) {
    console.setOutputEncoding(Encoding::Utf8);
    run.reader.options.encoding = &utf8Encoding();
    run.input(text);
    for (int i = 0; i < words; ++i) EXPECT_EQ(nextWord(run.reader), ReadStatus::Word) << i;
    run.reader.tokenizer.breakAge = 0;
  }

  FindingReport report(bool autoMode) {
    return FindingReport(console, log, run.counters, &run.interrupt, autoMode);
  }
  Verdict offer(FindingReport& report, const Finding& finding) {
    FindingLocator locator(run.reader, report);
    return locator.onFinding(finding);
  }
};

// Record lines show the text's own characters; marker lines stand one blank
// or tab per shown character and one caret per character of a run, so that
// the carets stand under the words in a UTF-8 terminal.
TEST(FindingReportTest, RecordOfAUtf8Pair) {
  const std::string accent = "\xCC\x81", softHyphen = "\xC2\xAD", zeroWidth = "\xE2\x80\x8B";
  const std::string firstPiece = "ёлка " + times("слово ", 41);
  const std::string secondPiece = times("слово ", 9) + "ёлка.";
  struct Row {
    const char* name;
    std::string text;
    int words;
    int32_t wordsBack;
    std::string record;
    unsigned line;
  };
  const std::vector<Row> rows = {
      {"« », ё and both words on one line", "«Ёлка» и «ёлка».\n", 3, 2,
       "\r\n«Ёлка» и «ёлка».\r\n ^^^^     ^^^^", 1},
      {"tabs are kept", "ёлка\tи\tёлка\n", 3, 2, "\r\nёлка\tи\tёлка\r\n^^^^\t \t^^^^", 1},
      {"an accent takes no column", "за" + accent + "мок и за" + accent + "мок\n", 3, 2,
       "\r\nза" + accent + "мок и за" + accent + "мок\r\n^^^^^   ^^^^^", 1},
      {"an accent at the start of the line neither", accent + "ёлка ёлка\n", 2, 1,
       "\r\n" + accent + "ёлка ёлка\r\n^^^^ ^^^^", 1},
      {"a zero-width space takes no column", "сло" + zeroWidth + "во, сло" + zeroWidth + "во\n", 2,
       1, "\r\nсло" + zeroWidth + "во, сло" + zeroWidth + "во\r\n^^^^^  ^^^^^", 1},
      {"a soft hyphen in a run takes a caret",
       "пере" + softHyphen + "нос и пере" + softHyphen + "нос\n", 3, 2,
       "\r\nпере" + softHyphen + "нос и пере" + softHyphen + "нос\r\n^^^^^^^^   ^^^^^^^^", 1},
      {"a soft hyphen before a run takes a blank", "и" + softHyphen + " ёлка, ёлка\n", 3, 1,
       "\r\nи" + softHyphen + " ёлка, ёлка\r\n   ^^^^  ^^^^", 1},
      {"other scripts take a blank per character", "café ёлка αβ ёлка\n", 2, 1,
       "\r\ncafé ёлка αβ ёлка\r\n     ^^^^    ^^^^", 1},
      {"the line before", "«Ёлка» стоит,\nи ёлка\n", 4, 3,
       "\r\n«Ёлка» стоит,\r\n ^^^^\r\nи ёлка\r\n  ^^^^", 2},
      {"the lines between shown as they are", "ёлка,\n«всё» — да\nи ёлка\n", 5, 4,
       "\r\nёлка,\r\n^^^^\r\n«всё» — да\r\nи ёлка\r\n  ^^^^", 3},
      {"two pieces of one file line: its own line number", firstPiece + secondPiece + "\n", 52, 51,
       "\r\n" + firstPiece + "\r\n^^^^\r\n" + secondPiece + "\r\n" + std::string(54, ' ') + "^^^^",
       1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Utf8Scene scene(row.text, row.words);
    FindingReport report = scene.report(true);
    EXPECT_EQ(scene.offer(report, finding(row.wordsBack, 749, 750, 1)), Verdict::Continue);
    EXPECT_EQ(scene.log.text, row.record + numbersLine(row.line, 750, 1, 749));
    EXPECT_EQ(scene.log.appends, 1);
    EXPECT_EQ(scene.run.counters.written, 1);
  }
}

// The paragraph rule of a UTF-8 text looks at file lines: the file line
// before the earlier word's and the one after the current word's, whatever
// pieces they are read in.
TEST(FindingReportTest, ParagraphRuleOnTheFileLinesOfAUtf8Text) {
  // 60 words in two pieces: words 1..42 and 43..60 of the paragraph.
  const std::string paragraph = times("слово ", 60) + "\n";
  // A full piece that ends in a blank, then one that a zero byte empties.
  const std::string emptyPiece = times("слово ", 42) + "и " + std::string(1, '\0') +
                                 std::string(253, 'x') + times("слово ", 10);
  struct Row {
    const char* name;
    std::string text;
    int words;  // "окно" is word 1, the paragraph's words follow
    int32_t wordsBack;
    int32_t breakAge;
    bool kept;
  };
  const std::vector<Row> rows = {
      {"an empty line before the paragraph, both words on its second piece",
       "окно\n\n" + paragraph + "дальше\n", 55, 5, 5, false},
      {"same, no break in the context", "окно\n\n" + paragraph + "дальше\n", 55, 5, 0, true},
      {"same, the break before the earlier word", "окно\n\n" + paragraph + "дальше\n", 55, 5, 6,
       true},
      {"no empty line before the paragraph", "окно\n" + paragraph + "дальше\n", 55, 5, 5, true},
      {"an empty line after the paragraph, both words on its first piece",
       "окно\n" + paragraph + "\nдальше\n", 30, 5, 5, false},
      {"no empty line after the paragraph", "окно\n" + paragraph + "дальше\n", 30, 5, 5, true},
      {"an empty line after the paragraph, the current word on its last piece",
       "окно\n" + paragraph + "\nдальше\n", 55, 5, 5, false},
      {"the earlier word on a line after an empty one, the current word on a piece",
       "окно\n\nрама\n" + paragraph + "дальше\n", 50, 48, 48, false},
      {"the earlier word on the line before the paragraph, the current word on a piece",
       "окно\nрама\n" + paragraph + "дальше\n", 50, 48, 48, true},
      {"an empty piece is no empty line after the current one",
       "окно\n" + emptyPiece + "\nдальше\n", 40, 5, 5, true},
      {"nor before the earlier word", "окно\n" + emptyPiece + "\nдальше\n", 50, 2, 2, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Utf8Scene scene(row.text, row.words);
    scene.run.reader.tokenizer.breakAge = row.breakAge;
    FindingReport report = scene.report(true);
    EXPECT_EQ(scene.offer(report, finding(row.wordsBack, 749, 750, 1)), Verdict::Continue);
    EXPECT_EQ(scene.run.counters.findings, row.kept ? 1 : 0);
    EXPECT_EQ(scene.log.text.empty(), !row.kept);
  }
}

// On the console the two words are set apart: the emphasis is switched on
// just before each word's run and off just after it.
TEST(FindingReportTest, TheDisplaySetsTheTwoWordsApart) {
  const std::string accent = "\xCC\x81";
  struct Row {
    const char* name;
    Encoding encoding;
    std::string text;  // UTF-8; a CP866 scene takes it line by line
    int words;
    int32_t wordsBack;
    std::string shown;  // up to the numbers line
  };
  const std::vector<Row> rows = {
      {"CP866, both words on the current line", Encoding::Cp866, "рама и рама", 0, 2,
       "\r<em>рама</em> и <em>рама</em>"},
      {"CP866, on two lines", Encoding::Cp866, "окно\tрама\nи\n\tрама", 0, 2,
       "\rокно\t<em>рама</em>\r\nи\r\n\t<em>рама</em>"},
      {"UTF-8, both words on the current line", Encoding::Utf8, "«Ёлка» и\tёлка\n", 3, 2,
       "\r«<em>Ёлка</em>» и\t<em>ёлка</em>"},
      {"UTF-8, on two lines, with accents", Encoding::Utf8,
       "за" + accent + "мок,\nи за" + accent + "мок\n", 3, 2,
       "\r<em>за" + accent + "мок</em>,\r\nи <em>за" + accent + "мок</em>"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::string screen;
    if (row.encoding == Encoding::Cp866) {
      std::vector<std::string> lines;
      for (size_t at = 0, end; at <= row.text.size(); at = end + 1) {
        end = std::min(row.text.find('\n', at), row.text.size());
        lines.push_back(row.text.substr(at, end - at));
      }
      Scene scene(lines);
      scene.console.showEmphasis = true;
      scene.console.typedLater = {'n'};
      FindingReport report = scene.report(false);
      EXPECT_EQ(scene.offer(report, finding(row.wordsBack, 721, 750, 10)), Verdict::Continue);
      screen = test::utf8(scene.console.screen);
    } else {
      Utf8Scene scene(row.text, row.words);
      scene.console.showEmphasis = true;
      scene.console.typedLater = {'n'};
      FindingReport report = scene.report(false);
      EXPECT_EQ(scene.offer(report, finding(row.wordsBack, 721, 750, 10)), Verdict::Continue);
      screen = scene.console.screen;
      EXPECT_EQ(scene.log.text, "");
    }
    const std::string numbers = "\r\n" + std::string(25, ' ') + "line ";
    ASSERT_NE(screen.find(numbers), std::string::npos) << screen;
    EXPECT_EQ(screen.substr(0, screen.find(numbers)), row.shown);
  }
}

}  // namespace
}  // namespace qlt
