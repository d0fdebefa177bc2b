// The editor's mode as a writer meets it: the filters in every kind of run,
// the project file and its errors, the word list, and the keys of its
// question under a real terminal.
#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>

#include <cstddef>
#include <string>
#include <vector>

#include "e2e/e2e_support.h"
#include "support/process.h"
#include "support/test_support.h"

namespace qlt::test {
namespace {

// One line for each rule, in UTF-8: what the editor's mode drops and what it
// keeps (the slips, the stutter, the verb of the narration of one dialogue
// line twice).
const char* const kProse =
    "Он знал его, и его знали.\n"             // его ~ его: function words
    "Он ходил, ходил по саду.\n"              // doubling
    "Стол стоял, а на столе лежал хлеб.\n"    // стоял: sound-alikes; столе: slip
    "-- Как его звали? -- Его звали Петр.\n"  // two turns of a dialogue
    "-- Я видел его вчера и видел сегодня, -- сказал Петр.\n"  // one turn of speech
    "Ему показалось, что что-то не так.\n"                     // the stutter: kept
    // The narration's verb twice in one line: kept; after line 5's: attribution.
    "-- Да, -- сказал он. -- Нет, -- сказал он.\n"
    "Не слишком длинный, не слишком короткий.\n"               // parallel segments, function words
    "Судьба зависела от двух министерств и от двух евреев.\n"  // the same neighbour
    "-- Давай поговорим.\n"
    "И они говорили до утра.\n"                         // the narration's echo
    "Он думал о победе, о последствиях этой победы.\n"  // a demonstrative
    "Было весело, а потом еще веселее.\n";              // a comparison

// Every finding of the mode's scoring (-c0 -l15 -s550) on kProse, and every filter
// that drops it (none for one the mode keeps).
struct Expected {
  const char* line;
  std::vector<std::string> droppedBy;
};
const std::vector<Expected> kFindings = {
    {"prose.txt:1:16: его ~ его (1:9) badness 780, sim 783, dist 5", {"function-words"}},
    {"prose.txt:1:20: знал ~ знали (1:4) badness 845, sim 860, dist 11", {}},
    {"prose.txt:2:11: ходил ~ ходил (2:4) badness 1263, sim 1265, dist 3", {"doubling"}},
    {"prose.txt:3:6: Стол ~ стоял (3:1) badness 641, sim 642, dist 1", {"sound-alikes"}},
    {"prose.txt:3:18: Стол ~ столе (3:1) badness 801, sim 813, dist 10", {}},
    {"prose.txt:3:18: стоял ~ столе (3:6) badness 857, sim 863, dist 7", {"sound-alikes"}},
    {"prose.txt:4:12: знали ~ звали (1:20) badness 659, sim 1004, dist 55", {"sound-alikes"}},
    {"prose.txt:4:22: его ~ Его (4:8) badness 761, sim 783, dist 14",
     {"function-words", "dialogue"}},
    {"prose.txt:4:26: звали ~ звали (4:12) badness 1142, sim 1174, dist 14", {"dialogue"}},
    {"prose.txt:5:12: его ~ его (4:8) badness 673, sim 783, dist 33",
     {"function-words", "dialogue"}},
    {"prose.txt:5:12: Его ~ его (4:22) badness 752, sim 783, dist 17",
     {"function-words", "dialogue"}},
    {"prose.txt:5:24: видел ~ видел (5:6) badness 1147, sim 1160, dist 9", {"speech"}},
    {"prose.txt:5:30: Его ~ сегодня (4:22) badness 577, sim 644, dist 28",
     {"function-words", "dialogue", "sound-alikes"}},
    {"prose.txt:5:30: его ~ сегодня (5:12) badness 636, sim 644, dist 9",
     {"function-words", "sound-alikes"}},
    // One root under two prefixes.
    {"prose.txt:6:5: сказал ~ показалось (5:42) badness 802, sim 812, dist 9", {}},
    {"prose.txt:6:21: что ~ что (6:17) badness 677, sim 678, dist 1", {}},
    {"prose.txt:7:11: сказал ~ сказал (5:42) badness 865, sim 1147, dist 45", {"attribution"}},
    {"prose.txt:7:11: показалось ~ сказал (6:5) badness 643, sim 742, dist 32", {}},
    // The verb of line 7 stands between: its nearer pairs show it.
    {"prose.txt:7:33: сказал ~ сказал (5:42) badness 558, sim 1147, dist 72",
     {"attribution", "nearest"}},
    {"prose.txt:7:33: сказал ~ сказал (7:11) badness 1058, sim 1147, dist 24", {}},
    {"prose.txt:8:24: слишком ~ слишком (8:4) badness 1539, sim 1557, dist 9",
     {"function-words", "parallel"}},
    {"prose.txt:9:42: двух ~ двух (9:20) badness 837, sim 849, dist 10", {"parallel"}},
    {"prose.txt:11:7: поговорим ~ говорили (10:10) badness 874, sim 884, dist 9", {"echo"}},
    {"prose.txt:12:40: победе ~ победы (12:12) badness 920, sim 946, dist 14", {"demonstrative"}},
    {"prose.txt:13:26: весело ~ веселее (13:6) badness 1129, sim 1149, dist 11", {"comparison"}},
};

// The lines of kFindings that a run keeps with every filter on but `off`
// (empty: none off); all of them with `all`.
std::string expectedLines(const std::string& off, bool all = false) {
  std::string out;
  for (const Expected& e : kFindings) {
    bool dropped = false;
    for (const std::string& by : e.droppedBy) dropped = dropped || by != off;
    if (all || !dropped) out += std::string(e.line) + "\n";
  }
  return out;
}

TEST(EditorMode, EachFilterDropsItsFindingsAndCanBeTurnedOff) {
  TempDir dir;
  writeFile(dir.file("prose.txt"), kProse);
  RunResult plain = runQlt(dir, {"--format=gnu", "-c0", "-l15", "-s550", "prose.txt"});
  EXPECT_EQ(plain.output, expectedLines("", true));

  RunResult mode = runQlt(dir, {"--format=gnu", "--editor", "--no-config", "prose.txt"});
  EXPECT_EQ(mode.status, 1);
  EXPECT_EQ(mode.output, expectedLines(""));
  EXPECT_EQ(mode.errors, "");
  for (const char* filter :
       {"function-words", "doubling", "parallel", "dialogue", "speech", "attribution", "echo",
        "demonstrative", "comparison", "sound-alikes", "nearest"}) {
    RunResult r = runQlt(dir, {"--format=gnu", "--editor", "--no-config",
                               std::string("--no-filter=") + filter, "prose.txt"});
    EXPECT_EQ(r.output, expectedLines(filter)) << filter;
  }
  // --editor=LIST: those filters only; none, the mode's scoring alone.
  EXPECT_EQ(runQlt(dir, {"--format=gnu", "--editor=none", "--no-config", "prose.txt"}).output,
            expectedLines("", true));
  RunResult two =
      runQlt(dir, {"--format=gnu", "--editor=doubling,parallel", "--no-config", "prose.txt"});
  EXPECT_EQ(two.output.find("ходил ~ ходил"), std::string::npos);
  EXPECT_NE(two.output.find("его ~ его"), std::string::npos);
}

TEST(EditorMode, ADroppedFindingIsNeitherRecordedNorCounted) {
  TempDir dir;
  writeFile(dir.file("prose.txt"), cp(kProse));
  RunResult r = runQlt(dir, {"-a", "-rn", "--editor", "--no-config", "prose.txt"});
  ASSERT_EQ(r.status, 0) << r.errors;
  const std::string log = readFile(dir.file("quillet.log"));
  EXPECT_NE(
      log.find(logTrailer({.lines = 13, .start = 0, .words = 82, .findings = 6, .written = 6})),
      std::string::npos)
      << utf8(log);
  EXPECT_EQ(log.find(cp("ходил ходил")), std::string::npos);
  EXPECT_NE(log.find(cp("что что-то")), std::string::npos);
  // The same findings as --format, in the same order.
  RunResult json = runQlt(dir, {"--format=json", "--editor", "--no-config", "prose.txt"});
  size_t lines = 0;
  for (char c : json.output) lines += c == '\n';
  EXPECT_EQ(lines, 6u);
}

// Without the mode, a project file beside the text is never read: the run
// is the run it always was, even when the file is not valid.
TEST(EditorMode, ARunWithoutTheModeReadsNoProjectFile) {
  TempDir dir;
  writeFile(dir.file("prose.txt"), kProse);
  RunResult before = runQlt(dir, {"--format=gnu", "prose.txt"});
  writeFile(dir.file(".quillet.toml"), "threshold = [\n");
  writeFile(dir.file(".quillet-words"), "Anna\n");
  RunResult after = runQlt(dir, {"--format=gnu", "prose.txt"});
  EXPECT_EQ(after.status, 1);
  EXPECT_EQ(after.output, before.output);
  EXPECT_EQ(after.errors, "");
  // --no-config in the mode: the file is not read either.
  writeFile(dir.file(".quillet-words"), "");
  EXPECT_EQ(runQlt(dir, {"--format=gnu", "--editor", "--no-config", "prose.txt"}).status, 1);
}

std::string realPath(const std::string& path) {
  char buffer[PATH_MAX];
  return realpath(path.c_str(), buffer) != nullptr ? buffer : path;
}

TEST(ProjectFile, IsFoundInTheTextsFolderOrAboveUpToTheHomeFolder) {
  TempDir dir;
  const std::string home = dir.file("home");
  const std::string novel = home + "/novel/part1";
  ASSERT_EQ(system(("mkdir -p " + novel).c_str()), 0);
  writeFile(novel + "/ch1.txt", kProse);
  auto gnu = [&](std::vector<std::string> args) {
    args.insert(args.begin(), "--format=gnu");
    args.push_back("home/novel/part1/ch1.txt");
    test::Run run = qltRun(dir, args);
    run.environment = {"HOME=" + home};
    return runPiped(run).output;
  };
  const std::string all = gnu({"--editor", "--no-config"});
  ASSERT_NE(all, "");
  // Above the home folder: not looked at.
  writeFile(dir.file(".quillet.toml"), "threshold = 5000\n");
  EXPECT_EQ(gnu({"--editor"}), all);
  // In the home folder and above the text: found; the nearest wins.
  writeFile(home + "/.quillet.toml", "threshold = 5000\n");
  EXPECT_EQ(gnu({"--editor"}), "");
  EXPECT_EQ(gnu({"--editor", "--no-config"}), all);
  writeFile(home + "/novel/.quillet.toml", "# the novel\ncontext_length = 15\n");
  EXPECT_EQ(gnu({"--editor"}), all);
  // Named with --config, it is read in any run, and the command line wins.
  writeFile(dir.file("strict.toml"), "threshold = 5000\n");
  EXPECT_EQ(gnu({"--config=strict.toml"}), "");
  EXPECT_EQ(gnu({"--config=strict.toml", "-s600"}), gnu({}));
  EXPECT_NE(gnu({}), "");
}

TEST(ProjectFile, SetsTheModeItsFiltersAndTheWordsNeverFlagged) {
  TempDir dir;
  writeFile(dir.file("prose.txt"), kProse);
  writeFile(dir.file("project.toml"),
            "editor = true\n"
            "filters = [\"doubling\", \"word-list\"]   # only these\n"
            "never_flag = [\"знал\"]\n"
            "never_flag_pairs = [[\"стол\", \"стоял\"]]\n");
  RunResult r = runQlt(dir, {"--format=gnu", "--config=project.toml", "prose.txt"});
  EXPECT_EQ(r.status, 1) << r.errors;
  EXPECT_EQ(r.output.find("ходил ~ ходил"), std::string::npos);
  EXPECT_EQ(r.output.find("знал ~ знали"), std::string::npos) << "a listed word and its forms";
  EXPECT_EQ(r.output.find("Стол ~ стоял"), std::string::npos) << "a listed pair";
  EXPECT_NE(r.output.find("показалось ~ сказал"), std::string::npos) << "sound-alikes is off";
  EXPECT_NE(r.output.find("его ~ его"), std::string::npos) << "function-words is off";
  // --editor=LIST and --no-filter win over the file's filters.
  RunResult cl =
      runQlt(dir, {"--format=gnu", "--config=project.toml", "--editor=parallel", "prose.txt"});
  EXPECT_NE(cl.output.find("ходил ~ ходил"), std::string::npos);
  EXPECT_EQ(cl.output.find("слишком ~ слишком"), std::string::npos);
}

TEST(ProjectFile, BadContentNamesTheFileTheLineAndTheKey) {
  struct Bad {
    const char* content;
    const char* detail;  // after "qlt: FILE:"
  };
  const std::vector<Bad> cases = {
      {"threshold = 700\ncolour = \"red\"\n", "2: colour: unknown key"},
      {"context_length = 31\n", "1: context_length: must be 1..30"},
      {"\n\ncontext_length = \"long\"\n", "3: context_length: must be 1..30"},
      {"threshold = 0\n", "1: threshold: must be a number other than 0"},
      {"coefficient = -1\n", "1: coefficient: must be 0 or more (0 = off)"},
      {"editor = \"yes\"\n", "1: editor: must be true or false"},
      {"filters = [\"doubling\",\n  \"rhyme\"]\n",
       "2: filters: the filters are word-list, function-words, doubling, parallel, dialogue, "
       "speech, attribution, echo, demonstrative, comparison, sound-alikes, nearest"},
      {"never_flag = [\"Анна\", \"Anna\"]\n", "1: never_flag: not a Russian word: Anna"},
      {"never_flag_pairs = [[\"друг\"]]\n",
       "1: never_flag_pairs: each pair is two words: [\"друг\", \"другу\"]"},
      {"[editor]\nfilters = []\n", "1: editor: must be true or false"},
      {"\n[colours]\nred = 1\n", "2: colours: unknown key"},
  };
  for (const Bad& b : cases) {
    TempDir dir;
    writeFile(dir.file("prose.txt"), cp(kProse));
    writeFile(dir.file(".quillet.toml"), b.content);
    const std::string path = realPath(dir.file(".quillet.toml"));
    RunResult r = runQlt(dir, {"-a", "--editor", "prose.txt"});
    EXPECT_EQ(r.status, 1) << b.content;
    EXPECT_EQ(afterBanner(r.output), "!  Bad project file\n") << b.content;
    EXPECT_EQ(r.errors, "qlt: " + path + ":" + b.detail + "\n") << b.content;
    EXPECT_FALSE(fileExists(dir.file("quillet.log"))) << "nothing is checked: " << b.content;
  }
  // A TOML syntax error, and a file named but missing.
  TempDir dir;
  writeFile(dir.file("prose.txt"), kProse);
  writeFile(dir.file("bad.toml"), "threshold = 700\nthreshold = 800\n");
  RunResult twice = runQlt(dir, {"--format=gnu", "--config=bad.toml", "prose.txt"});
  EXPECT_EQ(twice.status, 2);
  EXPECT_EQ(twice.output, "");
  EXPECT_EQ(twice.errors.rfind("qlt: bad.toml:2: ", 0), 0u) << twice.errors;
  RunResult missing = runQlt(dir, {"--format=gnu", "--config=none.toml", "prose.txt"});
  EXPECT_EQ(missing.status, 2);
  EXPECT_EQ(missing.errors, "qlt: none.toml: No such file or directory\n");
  // The mode turns the wordcount pass off: -d then needs -c.
  RunResult dump = runQlt(dir, {"-a", "-d", "--editor", "--no-config", "prose.txt"});
  EXPECT_EQ(dump.status, 1);
  EXPECT_EQ(afterBanner(dump.output), "!  Bad argument\n");
  EXPECT_EQ(dump.errors,
            "qlt: -d: the wordcount dump needs the wordcount pass, which the editor's mode turns "
            "off (give -c too)\n");
  EXPECT_EQ(runQlt(dir, {"-a", "-d", "-c50", "--editor", "--no-config", "prose.txt"}).status, 0);
}

TEST(ProjectFile, TheWordListLivesBesideTheProjectFileOrTheText) {
  TempDir dir;
  writeFile(dir.file("prose.txt"), kProse);
  // No project file: the list in the text's folder is read.
  writeFile(dir.file(".quillet-words"), "# names\nзнал\n");
  RunResult r = runQlt(dir, {"--format=gnu", "--editor", "--no-config", "prose.txt"});
  EXPECT_EQ(r.output.find("знал ~ знали"), std::string::npos) << r.output;
  writeFile(dir.file(".quillet-words"), "знал\nстол стоял столе\n");
  RunResult bad = runQlt(dir, {"--format=gnu", "--editor", "--no-config", "prose.txt"});
  EXPECT_EQ(bad.status, 2);
  EXPECT_EQ(bad.errors,
            "qlt: ./.quillet-words:2: a line holds one word, or the two words of a pair\n");
  // A project file names its own list, beside it.
  writeFile(dir.file("p.toml"), "editor = true\nword_list = \"names.txt\"\n");
  writeFile(dir.file("names.txt"), "стол\n");
  RunResult named = runQlt(dir, {"--format=gnu", "--config=p.toml", "prose.txt"});
  EXPECT_EQ(named.status, 1) << named.errors;
  EXPECT_EQ(named.output.find("Стол ~ столе"), std::string::npos);
  EXPECT_NE(named.output.find("знал ~ знали"), std::string::npos);
}

// --- The keys, under a real terminal -----------------------------------------------

const char* const kEditorQuestion = "Esc: стоп) ";

// The numbers row of a finding on the screen.
std::string numbersRow(int line, unsigned sim, unsigned badness) {
  return std::string(25, ' ') + "line " + std::to_string(line) + "   sim = " + std::to_string(sim) +
         "  dist = 1  badness = " + std::to_string(badness);
}

std::string editorQuestion(const std::string& echo) {
  return "Запомнить? (y/n/a, i: больше не отмечать слово, Esc: стоп) " + echo;
}

Step key(const std::string& keys, const char* waitFor = kEditorQuestion) {
  return {.waitFor = waitFor, .untilAsked = true, .send = keys};
}

TEST(EditorKeys, RussianLayoutStrayKeysAndNeverFlag) {
  TempDir dir;
  writeFile(dir.file("text.txt"), cp(kText));
  // The user's list, with a comment and no line end after its last word.
  writeFile(dir.file(".quillet-words"), "# мои слова\nАнна");

  // A stray letter and a cursor key are no answer: the question waits on.
  RunResult r = runInTerminal(
      qltRun(dir, {"--editor", "--no-config", "text.txt"},
             {key("x"), key("\x1b[A", ""), key("т", ""), key("н"), key("i"), key("ф")}));

  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.stepsDone, 6u);
  EXPECT_TRUE(sameTerminalSettings(r.termiosBefore, r.termiosAfter));
  EXPECT_TRUE(
      logMatches(readFile(dir.file("quillet.log")),
                 logHeader("text.txt", "@DATE@") + pairRecord(2) + pairRecord(4) +
                     logTrailer({.lines = 4, .start = 0, .words = 8, .findings = 4, .written = 2}),
                 r));
  EXPECT_EQ(readFile(dir.file(".quillet-words")), "# мои слова\nАнна\nбег\n");

  std::vector<std::string> rows = screenRows(r.output);
  const std::vector<std::string> expected = {
      "рама рама", numbersRow(1, 750, 749), editorQuestion("N"), "",
      "стол стол", numbersRow(2, 656, 655), editorQuestion("Y"), "",
      "бег бег",   numbersRow(3, 774, 773), editorQuestion("I"), "",
      "жук жук",   numbersRow(4, 882, 881), editorQuestion("A")};
  ASSERT_GE(rows.size(), 3 + expected.size()) << r.output;
  EXPECT_EQ(std::vector<std::string>(
                rows.begin() + 3, rows.begin() + 3 + static_cast<std::ptrdiff_t>(expected.size())),
            expected)
      << r.output;
}

TEST(EditorKeys, ANeverFlaggedWordIsDroppedForTheRestOfTheRunAndEscStops) {
  TempDir dir;
  writeFile(dir.file("text.txt"), cp("рама рама\nстол стол\nрамы видны рамы\nжук жук\n"));
  RunResult r = runInTerminal(
      qltRun(dir, {"--editor", "--no-config", "text.txt"}, {key("i"), key("n"), key("\x1b")}));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.stepsDone, 3u);
  // No list was there: it is made in the text's folder, with a line that
  // says what it is.
  const std::string list = readFile(dir.file(".quillet-words"));
  EXPECT_TRUE(list.ends_with("\nрама\n")) << list;
  EXPECT_EQ(list[0], '#');
  // рамы is another form of рама: not asked about; Esc at жук ends the run.
  std::vector<std::string> rows = screenRows(r.output);
  std::string screen;
  for (const std::string& row : rows) screen += row + "\n";
  EXPECT_EQ(screen.find("рамы видны рамы"), std::string::npos) << screen;
  EXPECT_NE(screen.find("жук жук"), std::string::npos) << screen;
  EXPECT_TRUE(
      logMatches(readFile(dir.file("quillet.log")),
                 logHeader("text.txt", "@DATE@") +
                     logTrailer({.lines = 3, .start = 0, .words = 9, .findings = 3, .written = 0}),
                 r));
}

}  // namespace
}  // namespace qlt::test
