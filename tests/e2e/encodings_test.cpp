// Every Russian text read right, or refused with a reason, end to end: the
// same chapter in every encoding a writer's file comes in gives the findings
// of its UTF-8 form; damaged UTF-8 is read, and says where; a file that is no
// text is refused without a log; the output follows the user's locale.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "e2e/e2e_support.h"
#include "support/process.h"
#include "support/test_support.h"

namespace qlt::test {
namespace {

const std::string kCorpus = QLT_CORPUS_DIR;

// A chapter of ours, in the characters that every one of the encodings has
// (no ё, no typographic quotes or dashes), in lines of at most 200
// characters, as the CP866 reading takes them.
const char* const kChapter =
    "Утром над рекой стоял туман, и туман этот был густой, белый, как молоко в крынке.\n"
    "Старый паромщик вышел на берег, постоял, посмотрел на воду и снова ушел в избу.\n"
    "В избе было тепло. На столе стоял самовар, рядом лежал хлеб, и хлеб был еще теплый.\n"
    "Паромщик сел к окну и стал ждать. Ждать он умел: всю жизнь он ждал то лодку, то весну,\n"
    "то письмо от сына, который давно уехал в город и писал редко, коротко, будто нехотя.\n"
    "К полудню туман поднялся. На том берегу показалась телега, за ней вторая, потом третья.\n"
    "Мужики махали руками, кричали что-то, но ветер уносил слова вниз по реке.\n"
    "Паромщик взял весло, проверил цепь и пошел к парому. Паром скрипел, вода плескалась у "
    "бортов.\n"
    "Первым на паром въехал рыжий мужик с рыжей бородой. Он долго рассказывал про ярмарку,\n"
    "про цены на овес, про соседа, который продал корову и купил лошадь, а лошадь оказалась "
    "хромая.\n"
    "Паромщик слушал и молчал. Он думал о сыне, о городе, о том, что город далеко, а река "
    "близко.\n"
    "Вечером пошел дождь. Дождь стучал по крыше, по ведрам, по старой лодке у причала.\n"
    "Паромщик зажег лампу, достал из сундука тетрадь и начал писать письмо. Писал он медленно,\n"
    "буква за буквой, слово за словом, и каждое слово было тяжелым, как мокрый песок.\n"
    "Дорогой сын, писал он, у нас все по-старому. Река стоит высокая, рыба ловится плохо,\n"
    "зато грибов в лесу много. Мать твоя жива, только ноги болят, и ходит она теперь с палкой.\n"
    "Приезжай летом, если сможешь. Приезжай хоть на неделю, хоть на два дня.\n"
    "Он перечитал письмо, вздохнул и положил его под самовар, чтобы утром отдать почтальону.\n"
    "Ночью ему снился город: высокие дома, шумные улицы, трамваи, люди, люди, люди.\n"
    "Среди людей он искал сына, но сына нигде не было, и город был чужой, холодный, пустой.\n"
    "Проснулся он рано. За окном снова стоял туман, такой же белый и густой, как вчера.\n"
    "Он вышел на крыльцо, посмотрел на реку и вдруг увидел лодку. В лодке сидел человек.\n"
    "Человек греб медленно, неумело, и лодку сносило течением к старой иве у поворота.\n"
    "Паромщик спустился к воде, крикнул, и человек в лодке поднял голову. Это был сын.\n";

// Two lines of it: some 300 bytes.
const char* const kShort =
    "Утром над рекой стоял туман, и туман этот был густой, белый, как молоко в крынке.\n"
    "Старый паромщик вышел на берег, постоял, посмотрел на воду и снова ушел в избу.\n";

// English with one Russian sentence.
const char* const kMostlyLatin =
    "This is a short note about the build. The program reads the text, compares every word\n"
    "with the words before it and prints what it finds. Run make test before each commit,\n"
    "and make check as well; the layering check keeps the libraries in their order.\n"
    "Проверка идет быстро, проверка полезна, и проверка простая.\n"
    "The rest of the note is about the benchmarks, which are kept in their own folder.\n";

struct Form {
  const char* name;
  const char* iconvName;
  bool byteOrderMark;
  const char* note;  // what standard error says of the reading, after "qlt: NAME: "
  bool cp866Log;
};
const Form kForms[] = {
    {"UTF-8", "UTF-8", false, "", false},
    {"UTF-8 with BOM", "UTF-8", true, "", false},
    {"Windows-1251", "WINDOWS-1251", false, "read as Windows-1251 (--encoding= reads it otherwise)",
     false},
    {"KOI8-R", "KOI8-R", false, "read as KOI8-R (--encoding= reads it otherwise)", false},
    {"CP866", "CP866", false, "", true},
};

std::string formOf(const Form& form, const std::string& utf8Text) {
  std::optional<std::string> bytes = iconvConvert(utf8Text, "UTF-8", form.iconvName);
  if (!bytes) throw std::runtime_error(std::string("iconv refused the text for ") + form.name);
  return (form.byteOrderMark ? "\xEF\xBB\xBF" : "") + *bytes;
}

std::string undated(const std::string& log) {
  return std::regex_replace(log, std::regex("[0-9]+\\.[0-9]+\\.[0-9]+\r\n"), "D\r\n");
}

// A JSON finding's offsets and the words they lead to.
const std::regex kOffset("\"offset\": ([0-9]+), \"length\": [0-9]+, \"word\": \"([^\"]*)\"");

struct FormRuns {
  RunResult json, screen;
  std::string log;  // the -a run's, in UTF-8
};

FormRuns runForm(const Form& form, const std::string& bytes, const std::vector<std::string>& args) {
  TempDir dir;
  writeFile(dir.file("chapter.txt"), bytes);
  FormRuns runs;
  std::vector<std::string> json = args;
  json.insert(json.begin(), "--format=json");
  json.push_back("chapter.txt");
  runs.json = runQlt(dir, json);
  std::vector<std::string> screen = args;
  screen.insert(screen.end(), {"-a", "-rn", "chapter.txt"});
  runs.screen = runQlt(dir, screen);
  const std::string log = readFile(dir.file("quillet.log"));
  runs.log = form.cp866Log ? utf8(log) : log;
  return runs;
}

// Each form of `utf8Text` is detected and gives the findings of the UTF-8
// form: the same words, lines, columns, sim, dist and badness, each word at
// its offset in the form's own bytes, and the same records in the log.
void expectSameFindingsInEveryForm(const std::string& utf8Text,
                                   const std::vector<std::string>& args, size_t leastFindings) {
  const FormRuns expected = runForm(kForms[0], formOf(kForms[0], utf8Text), args);
  // A --format run's status says whether it found anything.
  ASSERT_EQ(expected.json.status, expected.json.output.empty() ? 0 : 1) << expected.json.errors;
  ASSERT_GE(static_cast<size_t>(
                std::count(expected.json.output.begin(), expected.json.output.end(), '\n')),
            leastFindings)
      << expected.json.output;
  for (const Form& form : kForms) {
    SCOPED_TRACE(form.name);
    const std::string bytes = formOf(form, utf8Text);
    const FormRuns got = runForm(form, bytes, args);
    const std::string note =
        form.note[0] != '\0' ? std::string("qlt: chapter.txt: ") + form.note + "\n" : "";
    EXPECT_EQ(got.json.status, got.json.output.empty() ? 0 : 1);
    EXPECT_EQ(got.json.errors, note);
    EXPECT_EQ(std::regex_replace(got.json.output, kOffset, "$2"),
              std::regex_replace(expected.json.output, kOffset, "$2"));
    for (std::sregex_iterator m(got.json.output.begin(), got.json.output.end(), kOffset), end;
         m != end; ++m) {
      const std::string word = formOf({"", form.iconvName, false, "", false}, (*m)[2].str());
      EXPECT_EQ(bytes.substr(std::stoul((*m)[1].str()), word.size()), word) << (*m)[0].str();
    }
    EXPECT_EQ(got.screen.status, 0);
    EXPECT_EQ(got.screen.errors, note);
    EXPECT_EQ(undated(got.log), undated(expected.log));
  }
}

TEST(Encodings, EveryFormOfAChapterGivesTheFindingsOfItsUtf8Form) {
  expectSameFindingsInEveryForm(kChapter, {}, 20);
}

TEST(Encodings, ShortAndMostlyLatinTextsAreToldApartToo) {
  {
    SCOPED_TRACE("short");
    expectSameFindingsInEveryForm(kShort, {}, 1);
  }
  {
    SCOPED_TRACE("mostly Latin");
    expectSameFindingsInEveryForm(kMostlyLatin, {"-c0"}, 3);
  }
}

// A chapter of a corpus text: its first `bytes` bytes up to a line end, in
// UTF-8, with ё as е, every character that is neither ASCII nor a Russian
// letter as a blank, and lines broken at a blank before 200 characters.
std::string reducedChapter(const std::string& cp866Text, size_t bytes) {
  std::string head = cp866Text.substr(0, cp866Text.rfind('\n', bytes) + 1);
  std::u32string text;
  for (char32_t c : codePoints(utf8(head))) {
    if (c == 0x401) c = 0x415;
    if (c == 0x451) c = 0x435;
    const bool kept = (c >= 0x20 && c < 0x7F) || c == '\n' || c == '\r' || c == '\t' ||
                      (c >= 0x410 && c <= 0x44F);
    text.push_back(kept ? c : U' ');
  }
  std::u32string lines;
  size_t lineStart = 0, lastBlank = std::u32string::npos;
  for (char32_t c : text) {
    lines.push_back(c);
    if (c == '\n') {
      lineStart = lines.size();
      lastBlank = std::u32string::npos;
    } else if (c == ' ') {
      lastBlank = lines.size() - 1;
    }
    if (lines.size() - lineStart >= 200 && lastBlank != std::u32string::npos) {
      lines[lastBlank] = '\n';
      lineStart = lastBlank + 1;
      lastBlank = std::u32string::npos;
    }
  }
  return utf8Of(lines);
}

TEST(Encodings, CorpusChaptersInEveryFormGiveTheFindingsOfTheirUtf8Form) {
  if (!fileExists(kCorpus + "/gogol_mertvye_dushi.txt"))
    GTEST_SKIP() << "the shared corpus is not here: " << kCorpus;
  for (const char* name : {"gogol_mertvye_dushi.txt", "pushkin_evgeny_onegin.txt",
                           "tolstoy_anna_karenina.txt", "maint_guide_ch1.txt"}) {
    SCOPED_TRACE(name);
    expectSameFindingsInEveryForm(reducedChapter(readFile(kCorpus + "/" + name), 30000), {}, 10);
  }
}

// --- Damaged UTF-8 -----------------------------------------------------------

std::string repeated(const std::string& text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

// A bad byte is a separator that weighs as a Latin letter does: the text
// with 'x' in its place gives the same findings, and standard error names
// the count and the place of the first.
TEST(Encodings, DamagedUtf8IsReadAsUtf8AndSaysWhere) {
  const std::string clean = repeated(kChapter, 40);  // some 145 KB
  // Each bad byte takes the place of a blank, the first one's at line 3
  // after "В избе" (column 7).
  std::vector<size_t> blanks;
  for (size_t at = clean.find("избе ") + std::string("избе").size(); at != std::string::npos;
       at = clean.find(' ', at + 997))
    blanks.push_back(at);
  struct Row {
    int bad;
    const char* note;
  } rows[] = {
      {1,
       "read as UTF-8 with 1 byte that is no UTF-8, shown as U+FFFD; the first at line 3, "
       "column 7"},
      {10,
       "read as UTF-8 with 10 bytes that are no UTF-8, shown as U+FFFD; the first at line 3, "
       "column 7"},
      {100,
       "read as UTF-8 with 100 bytes that are no UTF-8, shown as U+FFFD; the first at line "
       "3, column 7"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.bad);
    ASSERT_GE(blanks.size(), static_cast<size_t>(row.bad));
    std::string damaged = clean, lettered = clean;
    for (size_t i = 0; i < static_cast<size_t>(row.bad); ++i) {
      damaged[blanks[i]] = '\xFF';
      lettered[blanks[i]] = 'x';
    }
    TempDir dir;
    writeFile(dir.file("damaged.txt"), damaged);
    writeFile(dir.file("lettered.txt"), lettered);
    const RunResult got = runQlt(dir, {"--format=gnu", "damaged.txt"});
    const RunResult want = runQlt(dir, {"--format=gnu", "lettered.txt"});
    EXPECT_EQ(got.status, 1);
    EXPECT_EQ(got.errors, std::string("qlt: damaged.txt: ") + row.note + "\n");
    EXPECT_EQ(std::regex_replace(got.output, std::regex("damaged"), "lettered"), want.output);
    EXPECT_GT(want.output.size(), 1000u);

    // The run on the screen says the same, and its log is UTF-8, with the
    // bad byte of a recorded line shown as U+FFFD.
    const RunResult screen = runQlt(dir, {"-a", "-rn", "damaged.txt"});
    EXPECT_EQ(screen.status, 0);
    EXPECT_EQ(screen.errors, got.errors);
    const std::string log = readFile(dir.file("quillet.log"));
    EXPECT_NE(log.find("\xEF\xBF\xBD"), std::string::npos);
    EXPECT_NE(log.find("туман"), std::string::npos);
  }
}

// More bad bytes than damage leaves (here 1 in 360) are no damaged UTF-8:
// the text stays CP866, and standard error says that the detector thought
// otherwise, so that the user can tell the run.
TEST(Encodings, TooManyBadBytesAreNoDamagedUtf8) {
  std::string text = kChapter;
  for (size_t at = text.find(' '), n = 0; at != std::string::npos && n < 10;
       at = text.find(' ', at + 1), ++n)
    text[at] = '\xFF';
  TempDir dir;
  writeFile(dir.file("text.txt"), text);
  const RunResult r = runQlt(dir, {"--format=gnu", "text.txt"});
  EXPECT_EQ(r.status, r.output.empty() ? 0 : 1);
  EXPECT_EQ(r.errors,
            "qlt: text.txt: read as CP866, though the detector said UTF-8 (--encoding= reads it "
            "otherwise)\n");
}

// --- Files that are no text --------------------------------------------------

std::string zipOf(const std::string& entry) {
  std::string zip = "PK\x03\x04";
  zip += std::string("\x14\x00\x00\x00\x00\x00", 6);  // version, flags, method
  zip += std::string(4, '\0');                        // time, date
  zip += std::string(12, '\0');                       // crc, sizes
  zip.push_back(static_cast<char>(entry.size()));
  zip += std::string(3, '\0');  // name length (high byte), extra length
  return zip + entry + std::string(200, '\0');
}

std::string randomBytes(size_t n, unsigned seed) {
  std::mt19937 random(seed);
  std::string out(n, '\0');
  for (char& c : out) c = static_cast<char>(random() & 0xFF);
  return out;
}

struct NoText {
  const char* name;
  std::string file;
  std::string bytes;
  const char* line;    // after "!  "
  std::string detail;  // after "qlt: FILE: "
};

std::vector<NoText> noTexts() {
  const std::string advice = "; save it as text, or see README";
  std::string utf16le = "\xFF\xFE", utf16be = "\xFE\xFF";
  for (char32_t c : codePoints(kShort)) {
    utf16le += {static_cast<char>(c & 0xFF), static_cast<char>(c >> 8)};
    utf16be += {static_cast<char>(c >> 8), static_cast<char>(c & 0xFF)};
  }
  return {
      // A zip that holds no document qlt reads (a .docx is read as one).
      {"Zip", "notes.zip", zipOf("notes.txt"), "Not a text file", "a zip archive" + advice},
      {"Pdf", "book.txt", "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n1 0 obj\n<< /Type /Catalog >>\nendobj\n",
       "Not a text file", "a PDF document" + advice},
      {"Elf", "qlt.txt",
       std::string("\x7F"
                   "ELF\x02\x01\x01",
                   7) +
           std::string(400, '\0'),
       "Not a text file", "a program (ELF)" + advice},
      {"CompoundFileNamedDoc", "book.doc",
       std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + std::string(504, '\0') +
           std::string("W\0o\0r\0d\0D\0o\0c\0u\0m\0e\0n\0t\0", 24),
       "Not a text file", "a Word 97-2003 document" + advice},
      {"RandomBytes", "random.txt", randomBytes(20000, 7), "Not a text file",
       "a binary file" + advice},
      {"Nuls", "nuls.txt", std::string(5000, '\0') + cp("рама рама\n"), "Not a text file",
       "a binary file" + advice},
      {"Utf16Le", "notepad.txt", utf16le, "UTF-16 text: save it as UTF-8",
       "a UTF-16 text (Windows' \"Unicode\"); save it as UTF-8, or see README"},
      {"Utf16Be", "notepad.txt", utf16be, "UTF-16 text: save it as UTF-8",
       "a UTF-16 text (Windows' \"Unicode\"); save it as UTF-8, or see README"},
  };
}

TEST(Encodings, AFileThatIsNoTextIsRefusedWithoutALog) {
  for (const NoText& c : noTexts()) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    writeFile(dir.file(c.file), c.bytes);
    const std::string detail = "qlt: " + c.file + ": " + c.detail + "\n";

    const RunResult screen = runQlt(dir, {"-a", c.file});
    EXPECT_EQ(screen.status, 1);
    EXPECT_TRUE(startsWithBanner(screen.output)) << screen.output;
    EXPECT_EQ(afterBanner(screen.output), std::string("!  ") + c.line + "\n");
    EXPECT_EQ(screen.errors, detail);
    EXPECT_FALSE(std::filesystem::exists(dir.file("quillet.log")));

    const RunResult gnu = runQlt(dir, {"--format=gnu", c.file});
    // A refused file is an error of a --format run.
    EXPECT_EQ(gnu.status, 2);
    EXPECT_EQ(gnu.output, "");
    EXPECT_EQ(gnu.errors, detail);

    // Told its encoding, the run reads the file as it is told.
    const RunResult told = runQlt(dir, {"-a", "--encoding=cp866", c.file});
    EXPECT_EQ(told.status, 0) << told.errors;
    EXPECT_TRUE(std::filesystem::exists(dir.file("quillet.log")));
  }
}

// --- The user's locale -------------------------------------------------------

RunResult runInLocale(const TempDir& dir, const std::string& locale, std::vector<std::string> args,
                      bool onTerminal = false) {
  test::Run run = qltRun(dir, std::move(args));
  run.environment = {"LC_ALL=" + locale};
  return onTerminal ? runInTerminal(run) : runPiped(run);
}

// Standard output of a CP866 run in UTF-8: every byte as its character, and
// the banner's two arrowheads (control bytes in CP866) as the glyphs.
std::string cp866OutputInUtf8(const std::string& out) {
  return std::regex_replace(utf8(out), std::regex("\x11/\x10"), "\u25C4/\u25BA");
}

TEST(Encodings, UnderAUtf8LocaleEverythingWrittenIsUtf8) {
  TempDir dir;
  writeFile(dir.file("text.txt"), cp(kText));
  const RunResult c = runInLocale(dir, "C", {"-a", "-rn", "-c0", "text.txt"});
  const std::string cLog = readFile(dir.file("quillet.log"));
  std::filesystem::remove(dir.file("quillet.log"));
  const RunResult utf = runInLocale(dir, "C.UTF-8", {"-a", "-rn", "-c0", "text.txt"});
  const std::string utfLog = readFile(dir.file("quillet.log"));

  // Under C the run is the CP866 run as it always was.
  ASSERT_EQ(c.status, 0);
  EXPECT_TRUE(startsWithBanner(c.output));
  EXPECT_TRUE(logMatches(cLog, textFrame("text.txt"), c));
  // Under C.UTF-8 the same run writes UTF-8, and the log stays CP866 for
  // resuming.
  EXPECT_EQ(utf.status, 0);
  EXPECT_EQ(utf.output, cp866OutputInUtf8(c.output));
  EXPECT_NE(utf.output.find("Квиллет"), std::string::npos);
  EXPECT_EQ(undated(utfLog), undated(cLog));

  // The usage text, and a message on standard error with the file's name.
  EXPECT_EQ(runInLocale(dir, "C.UTF-8", {"--help"}).output,
            cp866OutputInUtf8(runInLocale(dir, "C", {"--help"}).output));
  writeFile(dir.file("1251.txt"), *iconvConvert(kChapter, "UTF-8", "WINDOWS-1251"));
  EXPECT_EQ(runInLocale(dir, "C.UTF-8", {"--format=gnu", "1251.txt"}).errors,
            "qlt: 1251.txt: read as Windows-1251 (--encoding= reads it otherwise)\n");

  // A locale the system lacks is judged by its name; LANG counts when
  // nothing else is set.
  test::Run byName = qltRun(dir, {"--help"});
  byName.environment = {"LC_ALL", "LC_CTYPE", "LANG=xx_YY.utf8"};
  EXPECT_EQ(runPiped(byName).output, runInLocale(dir, "C.UTF-8", {"--help"}).output);
  byName.environment = {"LC_ALL", "LC_CTYPE", "LANG=xx_YY.KOI8-R"};
  EXPECT_EQ(runPiped(byName).output, runInLocale(dir, "C", {"--help"}).output);
}

// On a terminal Russian shows right whatever the locale: the screen is the
// same under both.
TEST(Encodings, OnATerminalTheScreenIsTheSameInEveryLocale) {
  TempDir dir;
  writeFile(dir.file("text.txt"), cp(kText));
  const RunResult c = runInLocale(dir, "C", {"-a", "-rn", "-c0", "text.txt"}, true);
  const RunResult utf = runInLocale(dir, "C.UTF-8", {"-a", "-rn", "-c0", "text.txt"}, true);
  EXPECT_EQ(c.status, 0);
  EXPECT_EQ(utf.status, 0);
  EXPECT_NE(utf.output.find("Квиллет"), std::string::npos);
  EXPECT_EQ(screenRows(utf.output), screenRows(c.output));
}

}  // namespace
}  // namespace qlt::test
