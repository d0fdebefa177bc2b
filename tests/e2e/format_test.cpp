// Findings for editors and tools (--format=gnu, --format=json): the lines
// written, every position checked against the file itself, the findings
// those of a -a run, several files, and the vim recipe of the README.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "e2e/e2e_support.h"
#include "support/process.h"
#include "support/test_support.h"

namespace qlt::test {
namespace {

const std::string kCorpus = QLT_CORPUS_DIR;

// --- A reader for the JSON lines qlt writes ------------------------------------

// A JSON value: a number, a string or an object (all qlt writes).
struct Json {
  enum Kind { Number, String, Object } kind = Number;
  long long number = 0;
  std::string text;
  std::map<std::string, Json> members;

  const Json& operator[](const std::string& name) const {
    static const Json missing;
    auto found = members.find(name);
    return found == members.end() ? missing : found->second;
  }
};

class JsonReader {
 public:
  explicit JsonReader(const std::string& text) : text_(text) {}

  bool read(Json* value) {
    if (!parseValue(value)) return false;
    skipBlanks();
    return at_ == text_.size();
  }

 private:
  void skipBlanks() {
    while (at_ < text_.size() && text_[at_] == ' ') ++at_;
  }
  bool take(char c) {
    skipBlanks();
    if (at_ >= text_.size() || text_[at_] != c) return false;
    ++at_;
    return true;
  }
  bool parseString(std::string* out) {
    if (!take('"')) return false;
    while (at_ < text_.size() && text_[at_] != '"') {
      char c = text_[at_++];
      if (static_cast<unsigned char>(c) < 0x20) return false;  // must be escaped
      if (c != '\\') {
        out->push_back(c);
        continue;
      }
      if (at_ >= text_.size()) return false;
      char e = text_[at_++];
      switch (e) {
        case '"':
        case '\\':
        case '/':
          out->push_back(e);
          break;
        case 'n':
          out->push_back('\n');
          break;
        case 'r':
          out->push_back('\r');
          break;
        case 't':
          out->push_back('\t');
          break;
        case 'u': {
          if (at_ + 4 > text_.size()) return false;
          unsigned code = static_cast<unsigned>(std::stoul(text_.substr(at_, 4), nullptr, 16));
          at_ += 4;
          if (code >= 0x80) return false;  // qlt escapes control characters only
          out->push_back(static_cast<char>(code));
          break;
        }
        default:
          return false;
      }
    }
    return take('"');
  }
  bool parseValue(Json* value) {
    skipBlanks();
    if (at_ >= text_.size()) return false;
    if (text_[at_] == '"') {
      value->kind = Json::String;
      return parseString(&value->text);
    }
    if (text_[at_] == '{') {
      ++at_;
      value->kind = Json::Object;
      for (bool first = true; !take('}'); first = false) {
        if (!first && !take(',')) return false;
        std::string name;
        if (!parseString(&name) || !take(':')) return false;
        if (!parseValue(&value->members[name])) return false;
      }
      return true;
    }
    size_t end = at_;
    while (end < text_.size() && (std::isdigit(static_cast<unsigned char>(text_[end])) ||
                                  (end == at_ && text_[end] == '-')))
      ++end;
    if (end == at_) return false;
    value->number = std::stoll(text_.substr(at_, end - at_));
    at_ = end;
    return true;
  }

  const std::string& text_;
  size_t at_ = 0;
};

// --- Positions as the file itself gives them -------------------------------------

size_t codePointsIn(const std::string& utf8Text) {
  size_t n = 0;
  for (char c : utf8Text) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
  return n;
}

// The screen columns of the characters our texts hold: combining marks and
// zero-width characters none, a tab to the next multiple of 8, others one.
size_t screenColumns(const std::string& utf8Text) {
  size_t columns = 0;
  for (size_t i = 0; i < utf8Text.size();) {
    auto c = static_cast<unsigned char>(utf8Text[i]);
    size_t n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    const std::string character = utf8Text.substr(i, n);
    i += n;
    if (character == "\t")
      columns = (columns / 8 + 1) * 8;
    else if (character == "\xCC\x81" || character == "\xE2\x80\x8B")  // U+0301, U+200B
      continue;
    else
      ++columns;
  }
  return columns;
}

struct Expectation {
  std::string text;  // the file as UTF-8 (a CP866 file converted), for comparing
  bool utf8;
  bool byteOrderMark;
};

// The word at `offset` of the file, `length` characters long.
std::string wordAt(const std::string& file, bool isUtf8, size_t offset, size_t length) {
  if (!isUtf8) return utf8(file.substr(offset, length));
  size_t end = offset;
  for (size_t n = 0; n < length && end < file.size(); ++n) {
    auto c = static_cast<unsigned char>(file[end]);
    end += c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
  }
  return file.substr(offset, end - offset);
}

// The text from the last line feed before `offset` to it, as UTF-8, without
// a byte order mark that opens the file.
std::string lineBefore(const std::string& file, bool isUtf8, size_t offset) {
  size_t lineStart = 0;
  if (offset > 0) {
    size_t lineFeed = file.rfind('\n', offset - 1);
    if (lineFeed != std::string::npos) lineStart = lineFeed + 1;
  }
  if (lineStart == 0 && isUtf8 && file.compare(0, 3, "\xEF\xBB\xBF") == 0) lineStart = 3;
  std::string part = file.substr(lineStart, offset - lineStart);
  return isUtf8 ? part : utf8(part);
}

// The offsets of the line feeds of a file, to find a line by its offset.
std::vector<size_t> lineFeedsOf(const std::string& file) {
  std::vector<size_t> at;
  for (size_t i = 0; i < file.size(); ++i)
    if (file[i] == '\n') at.push_back(i);
  return at;
}

// Checks one word of a JSON finding against the file: the bytes at `offset`
// are the word, and line and column lead to the same place.
::testing::AssertionResult standsInTheFile(const Json& word, const std::string& file,
                                           const std::vector<size_t>& lineFeeds, bool isUtf8) {
  const auto offset = static_cast<size_t>(word["offset"].number);
  if (offset >= file.size()) return ::testing::AssertionFailure() << "offset beyond the file";
  const std::string there =
      wordAt(file, isUtf8, offset, static_cast<size_t>(word["length"].number));
  if (there != word["word"].text)
    return ::testing::AssertionFailure() << "the file holds [" << there << "] at " << offset
                                         << ", not [" << word["word"].text << "]";
  const long long line =
      1 + (std::lower_bound(lineFeeds.begin(), lineFeeds.end(), offset) - lineFeeds.begin());
  if (line != word["line"].number)
    return ::testing::AssertionFailure() << "line " << word["line"].number << ", file " << line;
  const long long column =
      1 + static_cast<long long>(codePointsIn(lineBefore(file, isUtf8, offset)));
  if (column != word["column"].number)
    return ::testing::AssertionFailure()
           << "column " << word["column"].number << ", file " << column;
  return ::testing::AssertionSuccess();
}

struct Outcome {
  int status;
  std::string out, errors;
  bool logWritten;
};

Outcome runIn(const TempDir& dir, std::vector<std::string> args) {
  RunResult r = runQlt(dir, args);
  return {r.status, r.output, r.errors, fileExists(dir.file("quillet.log"))};
}

Outcome runOn(const std::string& name, const std::string& bytes, std::vector<std::string> args) {
  TempDir dir;
  writeFile(dir.file(name), bytes);
  args.push_back(name);
  return runIn(dir, args);
}

// --- The lines ------------------------------------------------------------------

TEST(FormatOutput, GnuAndJsonLinesOfACp866Text) {
  Outcome gnu = runOn("t.txt", cp("рама рама\n"), {"--format=gnu", "-c0"});
  EXPECT_EQ(gnu.status, 1);
  EXPECT_EQ(gnu.out, "t.txt:1:6: рама ~ рама (1:1) badness 749, sim 750, dist 1\n");
  EXPECT_EQ(gnu.errors, "");
  EXPECT_FALSE(gnu.logWritten);
  Outcome json = runOn("t.txt", cp("рама рама\n"), {"--format=json", "-c0"});
  EXPECT_EQ(json.status, 1);
  EXPECT_EQ(json.out,
            "{\"file\": \"t.txt\", \"line\": 1, \"column\": 6, \"offset\": 5, \"length\": 4, "
            "\"word\": \"рама\", \"earlier\": {\"line\": 1, \"column\": 1, \"offset\": 0, "
            "\"length\": 4, \"word\": \"рама\"}, \"sim\": 750, \"dist\": 1, \"badness\": 749}\n");
}

// A UTF-8 text with a tab and CR LF line ends: JSON counts the tab as one
// character, the gnu line as the screen does; offsets count bytes.
TEST(FormatOutput, ColumnsOfAUtf8TextWithTabs) {
  const std::string text = "Он сказал:\r\n\tРама — рама\r\n";
  Outcome gnu = runOn("t.txt", text, {"--format=gnu", "-c0", "-p"});
  EXPECT_EQ(gnu.out, "t.txt:2:16: Рама ~ рама (2:9) badness 745, sim 750, dist 4\n");
  Outcome json = runOn("t.txt", text, {"--format=json", "-c0", "-p"});
  EXPECT_EQ(json.out,
            "{\"file\": \"t.txt\", \"line\": 2, \"column\": 9, \"offset\": 34, \"length\": 4, "
            "\"word\": \"рама\", \"earlier\": {\"line\": 2, \"column\": 2, \"offset\": 21, "
            "\"length\": 4, \"word\": \"Рама\"}, \"sim\": 750, \"dist\": 4, \"badness\": 745}\n");
}

// The gnu column is the screen's: a wide character takes two columns, a
// combining mark none, whatever block of Unicode it comes from.
TEST(FormatOutput, ColumnsAfterWideAndCombiningCharacters) {
  const struct Row {
    const char* before;
    const char* gnu;
  } rows[] = {
      {"😀 ", "t.txt:1:9: рама ~ рама (1:4) badness 749, sim 750, dist 1\n"},
      {"🚀 ", "t.txt:1:9: рама ~ рама (1:4) badness 749, sim 750, dist 1\n"},
      {"✅ ", "t.txt:1:9: рама ~ рама (1:4) badness 749, sim 750, dist 1\n"},
      {"❌ ", "t.txt:1:9: рама ~ рама (1:4) badness 749, sim 750, dist 1\n"},
      {"⚡ ", "t.txt:1:9: рама ~ рама (1:4) badness 749, sim 750, dist 1\n"},
      {"⌚ ", "t.txt:1:9: рама ~ рама (1:4) badness 749, sim 750, dist 1\n"},
      {"中文 ", "t.txt:1:11: рама ~ рама (1:6) badness 749, sim 750, dist 1\n"},
      // A combining mark of the kana, on a Latin letter.
      {"a\u3099 ", "t.txt:1:8: рама ~ рама (1:3) badness 749, sim 750, dist 1\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.before);
    Outcome gnu = runOn("t.txt", std::string(row.before) + "рама рама\n", {"--format=gnu", "-c0"});
    EXPECT_EQ(gnu.status, 1);
    EXPECT_EQ(gnu.out, row.gnu);
  }
}

TEST(FormatOutput, NothingButFindingsOnStandardOutput) {
  TempDir dir;
  writeFile(dir.file("a.txt"), cp("рама рама\nстол стол\n"));
  // A log already there is neither read nor written: no resume.
  writeFile(dir.file("quillet.log"), "");
  Outcome run = runIn(dir, {"--format=gnu", "-c0", "a.txt"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(linesOf(run.out).size(), 2u) << run.out;
  EXPECT_EQ(run.out.find("Quillet"), std::string::npos);
  EXPECT_EQ(run.out.find("Слово"), std::string::npos);
  EXPECT_EQ(run.out.find("Compiling"), std::string::npos);
  EXPECT_EQ(readFile(dir.file("quillet.log")), "");
}

TEST(FormatOutput, SeveralFilesEachFromAFreshStartAndAMissingOneReported) {
  TempDir dir;
  writeFile(dir.file("a.txt"), cp("рама рама\n"));
  writeFile(dir.file("b.txt"), "стол стол\n");
  Outcome run = runIn(dir, {"--format=gnu", "-c0", "a.txt", "missing.txt", "b.txt"});
  // The error wins over the findings of the other files.
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.out,
            "a.txt:1:6: рама ~ рама (1:1) badness 749, sim 750, dist 1\n"
            "b.txt:1:6: стол ~ стол (1:1) badness 655, sim 656, dist 1\n");
  EXPECT_EQ(run.errors, "qlt: missing.txt: No such file or directory\n");
  // Each file alone gives what it gives in the list: nothing carries over
  // (the window, the sentence marks, the wordcount table).
  Outcome b = runIn(dir, {"--format=gnu", "-c0", "b.txt"});
  EXPECT_EQ(linesOf(run.out)[1] + "\n", b.out);
}

// The status tells what was written: a finding that the editor's filters
// drop (the doubling of «Нет, нет») is none.
TEST(FormatOutput, TheStatusCountsWhatTheEditorsFiltersLeave) {
  TempDir dir;
  writeFile(dir.file("t.txt"), "Нет, нет, не надо.\n");
  Outcome plain = runIn(dir, {"--format=gnu", "-c0", "-l15", "-s550", "t.txt"});
  EXPECT_EQ(plain.status, 1);
  EXPECT_EQ(plain.out, "t.txt:1:6: Нет ~ нет (1:1) badness 569, sim 570, dist 3\n");
  Outcome filtered = runIn(dir, {"--format=gnu", "--editor", "--no-config", "t.txt"});
  EXPECT_EQ(filtered.status, 0);
  EXPECT_EQ(filtered.out, "");
  EXPECT_EQ(filtered.errors, "");
}

// A name over the 200 bytes that a log header holds is checked like any
// other, since --format writes no log; one longer than any path the system
// opens is said as such, and the others are still checked. (A name over 200
// bytes once refused the whole run.)
TEST(FormatOutput, ALongNameIsCheckedLikeTheOthers) {
  TempDir dir;
  const std::string folder(100, 'd');
  std::filesystem::create_directories(dir.file(folder + "/" + folder));
  const std::string longName = folder + "/" + folder + "/a.txt";
  ASSERT_GT(longName.size(), 200u);
  writeFile(dir.file(longName), cp("рама рама\n"));
  writeFile(dir.file("b.txt"), "стол стол\n");
  std::string overPath;
  while (overPath.size() <= 4096) overPath += "./";
  overPath += "b.txt";
  Outcome run = runIn(dir, {"--format=gnu", "-c0", longName, overPath, "b.txt"});
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.out, longName +
                         ":1:6: рама ~ рама (1:1) badness 749, sim 750, dist 1\n"
                         "b.txt:1:6: стол ~ стол (1:1) badness 655, sim 656, dist 1\n");
  EXPECT_EQ(run.errors, "qlt: " + overPath + ": File name too long\n");
}

// Standard output on a full disk: the findings are the run's result, so the
// run fails and says why, whether the loss shows while it writes (many
// findings) or only when the last line is pushed out (one). A -a run there
// loses only its screen: its log is whole and its status 0.
TEST(FormatOutput, FindingsLostOnAFullDiskFailTheRun) {
  TempDir dir;
  writeFile(dir.file("one.txt"), cp("рама рама\n"));
  std::string many;
  for (int i = 0; i < 2000; ++i) many += cp("рама рама\n");
  writeFile(dir.file("many.txt"), many);
  for (const char* format : {"--format=gnu", "--format=json"}) {
    for (const char* file : {"one.txt", "many.txt"}) {
      SCOPED_TRACE(std::string(format) + " " + file);
      test::Run run = qltRun(dir, {format, "-c0", file});
      run.stdoutPath = "/dev/full";
      RunResult r = runPiped(run);
      EXPECT_EQ(r.status, 2);
      EXPECT_EQ(r.errors, "qlt: standard output: No space left on device\n");
    }
  }
  writeFile(dir.file("t.txt"), cp(kText));
  test::Run screen = qltRun(dir, {"-a", "-rn", "-c0", "t.txt"});
  screen.stdoutPath = "/dev/full";
  RunResult r = runPiped(screen);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.errors, "");
  EXPECT_TRUE(logMatches(readFile(dir.file("quillet.log")), textFrame("t.txt"), r));
}

// --- Every position, and the same findings as -a ----------------------------------

struct CorpusCase {
  const char* file;
  std::vector<std::string> options;
};

void checkPositionsAndFindings(const std::string& name, const std::string& bytes, bool isUtf8,
                               const std::vector<std::string>& options) {
  SCOPED_TRACE(name);
  TempDir dir;
  writeFile(dir.file(name), bytes);
  std::vector<std::string> args = options;
  args.push_back(name);

  std::vector<std::string> json = args, gnu = args, logged = args;
  json.insert(json.begin(), "--format=json");
  gnu.insert(gnu.begin(), "--format=gnu");
  logged.insert(logged.begin(), {"-a", "-rn"});
  Outcome jsonRun = runIn(dir, json);
  Outcome gnuRun = runIn(dir, gnu);
  ASSERT_EQ(jsonRun.status, jsonRun.out.empty() ? 0 : 1) << jsonRun.errors;
  ASSERT_EQ(gnuRun.status, gnuRun.out.empty() ? 0 : 1) << gnuRun.errors;
  RunResult a = runQlt(dir, logged);
  ASSERT_EQ(a.status, 0);
  const std::string log = readFile(dir.file("quillet.log"));

  // The numbers of the records, in order: sim, dist and badness.
  std::vector<std::string> recorded;
  const std::string numbers = "\r\n" + std::string(24, ' ') + "line ";
  for (size_t at = log.find(numbers); at != std::string::npos; at = log.find(numbers, at + 1)) {
    size_t from = log.find("sim = ", at);
    recorded.push_back(log.substr(from, log.find("\r\n", from) - from));
  }

  const std::vector<size_t> lineFeeds = lineFeedsOf(bytes);
  const std::vector<std::string> jsonLines = linesOf(jsonRun.out);
  const std::vector<std::string> gnuLines = linesOf(gnuRun.out);
  ASSERT_EQ(jsonLines.size(), recorded.size());
  ASSERT_EQ(gnuLines.size(), recorded.size());
  for (size_t i = 0; i < jsonLines.size(); ++i) {
    Json finding;
    ASSERT_TRUE(JsonReader(jsonLines[i]).read(&finding)) << jsonLines[i];
    char expected[128];
    std::snprintf(expected, sizeof expected, "sim = %lld  dist = %lld  badness = %lld",
                  finding["sim"].number, finding["dist"].number, finding["badness"].number);
    ASSERT_EQ(recorded[i], expected) << "finding " << i;
    ASSERT_TRUE(standsInTheFile(finding, bytes, lineFeeds, isUtf8)) << jsonLines[i];
    ASSERT_TRUE(standsInTheFile(finding["earlier"], bytes, lineFeeds, isUtf8)) << jsonLines[i];
    // The gnu line: the same place, its column counted as the screen shows it.
    const std::string& line = gnuLines[i];
    const size_t offset = static_cast<size_t>(finding["offset"].number);
    const std::string place = name + ":" + std::to_string(finding["line"].number) + ":" +
                              std::to_string(1 + screenColumns(lineBefore(bytes, isUtf8, offset))) +
                              ": ";
    ASSERT_EQ(line.rfind(place, 0), 0u) << line << " is not at " << place;
    // The words as they stand, without the control bytes a word-processor
    // file holds inside them (0x1F), which the gnu line leaves out.
    auto shown = [](std::string word) {
      word.erase(std::remove_if(word.begin(), word.end(),
                                [](char c) { return static_cast<unsigned char>(c) < 0x20; }),
                 word.end());
      return word;
    };
    ASSERT_NE(
        line.find(shown(finding["earlier"]["word"].text) + " ~ " + shown(finding["word"].text)),
        std::string::npos)
        << line;
  }
}

TEST(FormatPositions, OurOwnTextsInEveryShape) {
  std::string longLine;
  for (int n = 0; n < 80; ++n) longLine += n % 7 == 3 ? "рама " : "туман над водой ";
  struct Row {
    const char* name;
    std::string bytes;
    bool isUtf8;
    std::vector<std::string> options;
  } rows[] = {
      {"tabs.txt", cp("\tрама\tрама\n  \t стол\tстол\r\n"), false, {"-c0"}},
      {"long.txt", cp(longLine + "\n" + longLine), false, {}},
      {"long-utf8.txt", longLine + "«" + longLine + "»\n", true, {"-c0"}},
      {"marks.txt", "за\u0301мок\u200B и за\u0301мок, пере\u00ADнос перенос\n", true, {"-c0"}},
      {"bom.txt", "\xEF\xBB\xBFрама рама\n\tрама\n", true, {"-c0"}},
      {"crlf.txt", "Стол,\r\nстол и\r\n\r\nстолом\r\n", true, {"-c0", "-l30", "-s300"}},
      // A word-processor file: a header with line feeds, 0x1F inside a word,
      // a formatting line, and paragraphs wrapped at the page width.
      {"text.doc",
       std::string(40, 'H') + "\n" + std::string(87, 'h') + cp(".pa.рама ра\x1Fма рама\r\n") +
           cp(longLine),
       false,
       {"-c0"}},
  };
  for (const Row& row : rows)
    checkPositionsAndFindings(row.name, row.bytes, row.isUtf8, row.options);
}

// Each corpus text with each option set of the corpus runs, side by side.
struct CorpusRun {
  const char* file;
  std::vector<std::string> options;
};

void PrintTo(const CorpusRun& run, std::ostream* os) {
  *os << run.file << (run.options.empty() ? "" : " -c0");
}

class FormatOnCorpus : public ::testing::TestWithParam<CorpusRun> {};

TEST_P(FormatOnCorpus, GivesTheFindingsOfTheLogAtTheirPlaces) {
  const std::string path = kCorpus + "/" + GetParam().file;
  if (!fileExists(path)) GTEST_SKIP() << "the shared corpus is not at " << kCorpus;
  checkPositionsAndFindings(GetParam().file, readFile(path), false, GetParam().options);
}

std::vector<CorpusRun> corpusRuns() {
  std::vector<CorpusRun> runs;
  for (const char* file : {"tolstoy_anna_karenina.txt", "gogol_mertvye_dushi.txt",
                           "pushkin_evgeny_onegin.txt", "maint_guide_ch1.txt", "chekhov_dama.doc"})
    for (const std::vector<std::string>& options :
         {std::vector<std::string>{}, std::vector<std::string>{"-c0"}})
      runs.push_back({file, options});
  return runs;
}

// tolstoy_anna_karenina_txt, tolstoy_anna_karenina_txt_c0, ...
std::string corpusRunName(const CorpusRun& run) {
  std::string name;
  for (const char* c = run.file; *c != '\0'; ++c)
    name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
  for (const std::string& option : run.options) name += "_" + option.substr(1);
  return name;
}

INSTANTIATE_TEST_SUITE_P(Texts, FormatOnCorpus, ::testing::ValuesIn(corpusRuns()),
                         [](const auto& row) { return corpusRunName(row.param); });

// --- The vim recipe ----------------------------------------------------------

std::string vimProgram() {
  for (const char* path : {"/usr/bin/vim", "/usr/local/bin/vim", "/bin/vim"})
    if (fileExists(path)) return path;
  return "";
}

// The README's recipe, as a user types it: makeprg runs qlt on the file
// (quoted with %:S, for a name with blanks), errorformat=%f:%l:%v:\ %m reads
// its lines, and :make must land on the first letter of the finding's later
// word, whatever the status qlt exits with for its findings.
TEST(EditorRecipe, VimJumpsToTheWord) {
  const std::string vim = vimProgram();
  if (vim.empty()) GTEST_SKIP() << "vim is not installed";
  struct Row {
    const char* name;
    std::string bytes;
    const char* encoding;  // vim's fileencodings
    std::string word;      // the word under the cursor, as vim holds it
  } rows[] = {
      {"cp866.txt", cp("Туман.\n\tстоял туман\n"), "cp866", "туман"},
      {"utf8.txt", "Туман — «туман»\n\tи\u0301 туман\n", "utf-8", "туман"},
      {"Кому на Руси.txt", "Туман — «туман»\n", "utf-8", "туман"},
      {"wide.txt", "🚀 ✅ ❌ ⚡ ⌚ 😀 中 туман туман\n", "utf-8", "туман"},
      // Documents: the place of the word's first letter as the file holds
      // it, whatever markup follows.
      {"a.md", "Туман — «*ту*ман»\n", "utf-8", "ту*ман"},
      {"a.html", "<p>Туман&nbsp;&mdash;\t<b>туман</b></p>\n", "utf-8", "туман</b>"},
      {"a.fb2",
       iconvConvert("<?xml version=\"1.0\" encoding=\"windows-1251\"?>\n<FictionBook><body>\n"
                    "<p>Туман\tи <emphasis>туман</emphasis></p></body></FictionBook>\n",
                    "UTF-8", "CP1251")
           .value_or(""),
       "cp1251", "туман</emphasis>"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TempDir dir;
    writeFile(dir.file(row.name), row.bytes);
    Outcome gnu = runIn(dir, {"--format=gnu", "-c0", row.name});
    ASSERT_EQ(gnu.status, 1);
    ASSERT_FALSE(gnu.out.empty());
    // The word under the cursor is written out as vim holds it in the
    // file's encoding.
    test::Run run;
    run.program = vim;
    run.dir = dir.path();
    run.args = {"-N", "-u", "NONE", "-i", "NONE", "-n", "-es",
                // Before the file is read.
                "--cmd", std::string("set encoding=utf-8 fileencodings=") + row.encoding, "-c",
                "set makeprg=" + std::string(QLT_BINARY) + "\\ --format=gnu\\ -c0\\ %:S", "-c",
                "set errorformat=%f:%l:%v:\\ %m", "-c", "silent make", "-c",
                "call writefile([line('.') . ':' . virtcol('.'), strpart(getline('.'), col('.') - "
                "1)], 'at.txt')",
                "-c", "qa!", row.name};
    RunResult r = runPiped(run);
    ASSERT_EQ(r.status, 0) << r.errors;
    const std::vector<std::string> at = linesOf(readFile(dir.file("at.txt")));
    ASSERT_EQ(at.size(), 2u);
    // The line and screen column vim went to are those of the gnu line...
    const std::string first = linesOf(gnu.out)[0];
    ASSERT_EQ(first.rfind(std::string(row.name) + ":", 0), 0u) << first;
    const size_t lineAt = std::string(row.name).size() + 1;
    const size_t columnEnd = first.find(':', first.find(':', lineAt) + 1);
    EXPECT_EQ(at[0], first.substr(lineAt, columnEnd - lineAt)) << first;
    // ...and the text there, which vim holds in UTF-8, begins with the word.
    EXPECT_EQ(at[1].rfind(row.word, 0), 0u) << at[1];
  }
}

}  // namespace
}  // namespace qlt::test
