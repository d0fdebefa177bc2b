// UTF-8 texts, end to end. The property that proves the reading: a UTF-8
// text whose characters all have a CP866 form (or map to ASCII punctuation)
// and whose lines fit one CP866 line gives the run of its CP866 mapping,
// written in UTF-8 with its own characters in the records. Then what the
// property does not cover: ё as a letter, long paragraphs, marks, other
// scripts, a log of both encodings, the byte order mark.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "e2e/e2e_support.h"
#include "support/process.h"
#include "support/test_support.h"

namespace qlt::test {
namespace {

const std::string kCorpus = QLT_CORPUS_DIR;

// --- An independent form of the mapping, for the texts the property covers ---

// The typographic characters a writer's text holds and what they stand for.
struct Typographic {
  char32_t code;
  char ascii;
};
constexpr Typographic kTypographic[] = {
    {0x2014, '-'}, {0x2013, '-'}, {0x2010, '-'}, {0x2212, '-'},  {0x00AB, '"'},  {0x00BB, '"'},
    {0x201E, '"'}, {0x201C, '"'}, {0x201D, '"'}, {0x2018, '\''}, {0x2019, '\''}, {0x201A, '\''},
    {0x2026, '.'}, {0x2002, ' '}, {0x2003, ' '}, {0x2009, ' '},  {0x205F, ' '},  {0x3000, ' '},
};

// CP866 bytes of a text of ASCII, Cyrillic without ё, the typographic
// characters above, and the banner's two arrowheads.
std::string mapped(const std::string& utf8Text) {
  std::string out;
  for (char32_t u : codePoints(utf8Text)) {
    if (u < 0x80) {
      out.push_back(static_cast<char>(u));
    } else if (u >= 0x410 && u <= 0x43F) {
      out.push_back(static_cast<char>(0x80 + (u - 0x410)));
    } else if (u >= 0x440 && u <= 0x44F) {
      out.push_back(static_cast<char>(0xE0 + (u - 0x440)));
    } else if (u == 0x25C4 || u == 0x25BA) {
      out.push_back(u == 0x25C4 ? '\x11' : '\x10');
    } else {
      const Typographic* t =
          std::find_if(std::begin(kTypographic), std::end(kTypographic),
                       [u](const Typographic& entry) { return entry.code == u; });
      out.push_back(t != std::end(kTypographic) ? t->ascii : '?');
    }
  }
  return out;
}

std::vector<std::string> splitLines(const std::string& text, const std::string& end) {
  std::vector<std::string> lines;
  size_t at = 0;
  for (size_t next; (next = text.find(end, at)) != std::string::npos; at = next + end.size())
    lines.push_back(text.substr(at, next - at));
  lines.push_back(text.substr(at));
  return lines;
}

// What the run of T must log, made from the log of its CP866 mapping C: the
// frame and the dump in UTF-8, and in every record the lines of T in place
// of those of C. A record's lines end at the current line, whose number its
// numbers line gives; the earlier word's line and those between precede it.
std::string expectedLog(const std::string& logOfC, const std::vector<std::string>& linesOfT) {
  const std::vector<std::string> lines = splitLines(logOfC, "\r\n");
  std::vector<std::string> out;
  const std::string numbers = std::string(24, ' ') + "line ";
  // A record opens with the first line after the frame's separator, the
  // dump or the record before it that is not empty: its earlier word's line.
  size_t recordStart = 0;
  bool boundary = true;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (boundary && !lines[i].empty()) {
      recordStart = i;
      boundary = false;
    }
    if (lines[i] == std::string(66, '=') || lines[i] == "=== END WORDCOUNT") boundary = true;
    out.push_back(utf8(lines[i]));
    if (lines[i].rfind(numbers, 0) != 0) continue;
    boundary = true;
    const size_t current = static_cast<size_t>(std::stoul(lines[i].substr(numbers.size())));
    // [text, marker] or [text, marker, between..., text, marker].
    const size_t k = i - 1 - recordStart;
    std::vector<size_t> textAt = {recordStart};
    for (size_t j = recordStart + 2; k >= 3 && j < i - 1; ++j) textAt.push_back(j);
    const size_t firstLine = current + 1 - textAt.size();
    for (size_t t = 0; t < textAt.size(); ++t)
      out[textAt[t]] = firstLine + t - 1 < linesOfT.size() ? linesOfT[firstLine + t - 1] : "?";
  }
  std::string joined;
  for (size_t i = 0; i < out.size(); ++i) joined += (i > 0 ? "\r\n" : "") + out[i];
  return joined;
}

// --- Texts for the property ---------------------------------------------------

// Words of a CP866 corpus text as Unicode, ё written е (the property is about
// the characters both readings share).
std::vector<std::u32string> corpusWords(const std::string& file) {
  const std::string bytes = readFile(kCorpus + "/" + file);
  std::vector<std::u32string> words;
  std::u32string word;
  for (char b : bytes) {
    auto c = static_cast<unsigned char>(b);
    char32_t u = c < 0x80 ? c : unicodeOfCp866(c);
    if (u == 0x451) u = 0x435;
    if (u == 0x401) u = 0x415;
    bool keep = (u > 0x20 && u < 0x7F) || (u >= 0x410 && u <= 0x44F);
    if (keep) {
      word.push_back(u);
    } else if (!word.empty()) {
      words.push_back(word);
      word.clear();
    }
  }
  return words;
}

// A slice of words wrapped into lines of at most 252 characters, with
// paragraphs, and with typographic characters put in at random.
std::string generatedText(const std::vector<std::u32string>& words, std::mt19937& random) {
  std::uniform_int_distribution<size_t> startAt(0, words.size() - 400);
  size_t at = startAt(random);
  const size_t count = std::uniform_int_distribution<size_t>(20, 300)(random);
  const size_t width = std::uniform_int_distribution<size_t>(20, 252)(random);
  std::u32string text, line;
  auto typographic = [&random]() {
    return kTypographic[std::uniform_int_distribution<size_t>(0,
                                                              std::size(kTypographic) - 1)(random)]
        .code;
  };
  for (size_t n = 0; n < count; ++n) {
    std::u32string word = words[at + n];
    for (char32_t& u : word) {
      if ((u == '"' || u == '-' || u == '.' || u == '\'') && random() % 2 == 0) {
        for (const Typographic& t : kTypographic)
          if (t.ascii == static_cast<char>(u) && random() % 3 == 0) u = t.code;
      }
    }
    if (random() % 17 == 0) word = std::u32string(1, typographic()) + word;
    if (random() % 19 == 0) word += typographic();
    if (!line.empty() && line.size() + 1 + word.size() > width) {
      text += line + U'\n';
      if (random() % 9 == 0) text += U'\n';
      line.clear();
    }
    if (word.size() > width) word.resize(width);
    if (!line.empty()) line += random() % 23 == 0 ? typographic() : U' ';
    line += word;
  }
  text += line + (random() % 5 == 0 ? U"" : U"\n");
  return utf8Of(text);
}

std::vector<std::string> randomOptions(std::mt19937& random) {
  std::vector<std::string> options;
  if (random() % 8 != 0) options.push_back("-a");
  if (random() % 2 == 0) options.push_back("-l" + std::to_string(1 + random() % 30));
  if (random() % 2 == 0) options.push_back("-s" + std::to_string(100 + random() % 800));
  int coefficient = random() % 3 == 0 ? 0 : static_cast<int>(random() % 101);
  if (coefficient == 0 || random() % 2 == 0) options.push_back("-c" + std::to_string(coefficient));
  if (coefficient != 0 && random() % 3 == 0) options.push_back("-d");
  if (random() % 4 == 0) options.push_back("-p");
  return options;
}

struct Outcome {
  int status;
  std::string out, log;
};

Outcome runOn(const std::string& name, const std::string& bytes, std::vector<std::string> options) {
  TempDir dir;
  writeFile(dir.file(name), bytes);
  options.push_back(name);
  RunResult r = runQlt(dir, options);
  return {r.status, r.output, readFile(dir.file("quillet.log"))};
}

// Both runs, and what the property demands of them. The second run of each
// pair resumes the first (-ry), which reads the log back in its encoding.
::testing::AssertionResult propertyHolds(const std::string& text,
                                         const std::vector<std::string>& options) {
  const std::string c = mapped(text);
  Outcome runOfT = runOn("t.txt", text, options);
  Outcome runOfC = runOn("t.txt", c, options);
  auto failure = [&](const char* what) {
    std::string all;
    for (const std::string& o : options) all += o + " ";
    return ::testing::AssertionFailure() << what << " with options " << all << "on the text\n"
                                         << text;
  };
  if (runOfT.status != runOfC.status) return failure("the statuses differ");
  if (mapped(runOfT.out) != runOfC.out) return failure("standard output differs");
  std::vector<std::string> linesOfT = splitLines(text, "\n");
  std::string expected = expectedLog(runOfC.log, linesOfT);
  if (runOfT.log != expected)
    return failure("the log differs") << "\nexpected:\n" << expected << "\nactual:\n" << runOfT.log;
  return ::testing::AssertionSuccess();
}

// A text of our own with every kind of character the property covers.
const char kOwnText[] =
    "«Рама, рама!» — сказала мама. Мама мыла раму… Раму мыла мама.\n"
    "Он ответил: „Дом, домой — и домик“. ‘Стол’ и столом — не одно.\n"
    "\n"
    "Бег\u2003бег, жук\u2009жук; «кот» и «код» – почти одно.\n";

TEST(Utf8Property, OnAFixtureOfOurOwn) {
  for (const std::vector<std::string>& options :
       {std::vector<std::string>{"-a"}, {"-a", "-c0"}, {"-a", "-d", "-l3"}, {"-a", "-p", "-s300"}})
    EXPECT_TRUE(propertyHolds(kOwnText, options));
}

// 1,000 generated texts in twenty groups, so that they run side by side.
class Utf8PropertyOnCorpus : public ::testing::TestWithParam<int> {};

TEST_P(Utf8PropertyOnCorpus, HoldsOnGeneratedTexts) {
  struct stat info {};
  if (stat((kCorpus + "/gogol_mertvye_dushi.txt").c_str(), &info) != 0)
    GTEST_SKIP() << "the shared corpus is not at " << kCorpus;
  static const std::vector<std::u32string> gogol = corpusWords("gogol_mertvye_dushi.txt");
  static const std::vector<std::u32string> tolstoy = corpusWords("tolstoy_anna_karenina.txt");
  std::mt19937 random(static_cast<unsigned>(GetParam()) * 7919u + 17u);
  for (int n = 0; n < 50; ++n) {
    const std::string text = generatedText(n % 2 == 0 ? gogol : tolstoy, random);
    const std::vector<std::string> options = randomOptions(random);
    ASSERT_TRUE(propertyHolds(text, options)) << "group " << GetParam() << ", text " << n;
  }
}

INSTANTIATE_TEST_SUITE_P(Groups, Utf8PropertyOnCorpus, ::testing::Range(0, 20),
                         [](const auto& row) { return "Group" + std::to_string(row.param); });

// --- What the property does not cover ------------------------------------------

std::vector<std::string> numbersLines(const std::string& log) {
  std::vector<std::string> found;
  for (const std::string& line : splitLines(log, "\r\n"))
    if (line.rfind(std::string(24, ' ') + "line ", 0) == 0) found.push_back(line);
  return found;
}

// The sim, dist and badness of each record: what a reading must not change.
std::vector<std::string> scores(const std::string& log) {
  std::vector<std::string> found;
  for (const std::string& line : numbersLines(log)) found.push_back(line.substr(line.find("sim")));
  return found;
}

TEST(Utf8Text, YoIsALetterScoredAsYe) {
  Outcome run = runOn("yo.txt", "Она знала всё, всё.\n", {"-a", "-c0"});
  EXPECT_EQ(run.status, 0);
  // "всё" and "всё" are one pair of neighbours, scored as "все" and "все";
  // the record shows them as written.
  Outcome plain = runOn("ye.txt", "Она знала все, все.\n", {"-a", "-c0"});
  EXPECT_EQ(scores(run.log), scores(plain.log));
  ASSERT_EQ(scores(run.log).size(), 1u);
  EXPECT_NE(run.log.find("Она знала всё, всё.\r\n          ^^^  ^^^"), std::string::npos)
      << run.log;
}

// 400 words of a few kinds, some in quotes or before a comma, for a
// paragraph on one file line.
std::vector<std::string> paragraphWords() {
  const char* words[] = {"туман", "лежал", "над",  "тихой", "водой", "и",     "туманом", "была",
                         "вода",  "рыбак", "рыбы", "ждал",  "ждала", "лодка", "лодку"};
  std::mt19937 random(5);
  std::vector<std::string> paragraph;
  for (int n = 0; n < 400; ++n) {
    std::string word = words[random() % std::size(words)];
    if (n % 37 == 5) word = "«" + word + "»";
    if (n % 53 == 7) word += ",";
    paragraph.push_back(word);
  }
  return paragraph;
}

std::string joined(const std::vector<std::string>& words, const std::string& separator) {
  std::string text;
  for (const std::string& word : words) text += (text.empty() ? "" : separator) + word;
  return text;
}

// A paragraph as one long file line is read in pieces that the rules do not
// see: the words, gaps and scores are those of the same words in short lines
// that end in a blank (the blank weighs as between two words of a line, the
// single line change nothing), and the lines counted are the file's.
TEST(Utf8Text, LongParagraphsKeepWordsGapsAndLineNumbers) {
  const std::vector<std::string> words = paragraphWords();
  const std::string paragraph = joined(words, " ");
  std::vector<std::string> shortLines(1);
  for (const std::string& word : words) {
    if (shortLines.back().size() + word.size() > 120) shortLines.push_back("");
    shortLines.back() += (shortLines.back().empty() ? "" : " ") + word;
  }
  std::string wrapped;
  for (const std::string& line : shortLines) wrapped += line + " \n";
  ASSERT_GT(codePoints(paragraph).size(), 5u * 254u);

  for (const std::vector<std::string>& options :
       {std::vector<std::string>{"-a", "-c0"}, {"-a"}, {"-a", "-l30", "-s300"}}) {
    Outcome longRun = runOn("long.txt", paragraph + "\n", options);
    Outcome shortRun = runOn("short.txt", wrapped, options);
    EXPECT_EQ(scores(longRun.log), scores(shortRun.log));
    EXPECT_FALSE(scores(longRun.log).empty());
    for (const std::string& line : numbersLines(longRun.log))
      EXPECT_NE(line.find("line 1 "), std::string::npos) << line;
    EXPECT_NE(longRun.log.find("Строк: 1  Начало: 0  Слов: 400 "), std::string::npos);
  }
}

std::string times(const std::string& text, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += text;
  return out;
}

// The closing line of the last run in the log.
std::string trailerOf(const std::string& log) {
  const size_t at = log.rfind("Строк: ");
  return at == std::string::npos ? "" : log.substr(at);
}

// Shapes that the reading once got wrong: a line of nothing but marks read
// before its start, a piece with no blank that cut a word, marks that filled
// lines of their own until the earlier word fell out of the kept lines. Each
// text finds what its plain form finds (blanks for no-break spaces, no
// marks), with the same lines and words.
TEST(Utf8Text, HardShapesFindWhatTheirPlainFormsFind) {
  const std::string accent = "\u0301";
  const std::vector<std::string> words = paragraphWords();
  const struct Row {
    const char* name;
    std::string text, plain;
  } rows[] = {
      {"a last line of a lone soft hyphen", "рама мама рама\n\u00AD", "рама мама рама\n\n"},
      {"a final zero-width no-break space", "рама мама рама\n\uFEFF", "рама мама рама\n\n"},
      {"a line of 1,023 accents", "рама мама рама\n" + times(accent, 1023) + "\nрама\n",
       "рама мама рама\n\nрама\n"},
      {"400 words joined by no-break spaces", joined(words, "\u00A0") + "\n",
       joined(words, " ") + "\n"},
      {"a character with more marks than the kept lines hold",
       "мама рама" + times(accent, 20000) + " мама рама\n", "мама рама мама рама\n"},
      {"a word whose marks fill a piece",
       times("мама ", 40) + "ра" + times(accent, 1015) + "ма рама\n",
       times("мама ", 40) + "рама рама\n"},
  };
  for (const Row& row : rows) {
    for (const std::vector<std::string>& options :
         {std::vector<std::string>{"-a", "-c0"}, {"-a"}, {"-a", "-l30", "-s300"}}) {
      SCOPED_TRACE(::testing::Message() << row.name << ", " << options.back());
      const Outcome run = runOn("t.txt", row.text, options);
      const Outcome plain = runOn("t.txt", row.plain, options);
      EXPECT_EQ(run.status, 0) << run.out;
      EXPECT_EQ(scores(run.log), scores(plain.log));
      // The text's own counts weigh a short text's words down.
      if (std::find(options.begin(), options.end(), "-c0") != options.end()) {
        EXPECT_FALSE(scores(plain.log).empty());
      }
      EXPECT_EQ(trailerOf(run.log), trailerOf(plain.log));
    }
  }
}

// The paragraph rule looks at file lines: the empty line before the earlier
// word's file line, or after the current word's, wherever the pieces fall.
TEST(Utf8Text, TheParagraphRuleSeesFileLinesNotPieces) {
  // 540 characters without a letter of the alphabet: one gap.
  std::string filler;
  for (int n = 0; n < 45; ++n) filler += "lorem ipsum ";
  // The earlier word ends a long first paragraph, the current word opens the
  // next one. The file line before the first paragraph is the start of the
  // pass, which counts as empty: the pair is dropped, as one long line would
  // drop it.
  Outcome first = runOn("p.txt", filler + "рама\n\nрама " + filler + "\n", {"-a", "-c0"});
  EXPECT_TRUE(scores(first.log).empty()) << first.log;
  // With a line before the first paragraph, the pair stays when the second
  // paragraph ends the text...
  Outcome kept =
      runOn("p.txt", "Начало.\n" + filler + "рама\n\nрама " + filler + "\n", {"-a", "-c0"});
  EXPECT_EQ(scores(kept.log).size(), 1u) << kept.log;
  // ...and is dropped when an empty line follows the current word's file
  // line, however many pieces stand between.
  Outcome dropped = runOn("p.txt", "Начало.\n" + filler + "рама\n\nрама " + filler + "\n\nКонец.\n",
                          {"-a", "-c0"});
  EXPECT_TRUE(scores(dropped.log).empty()) << dropped.log;
}

TEST(Utf8Text, MarksStayInTheWordAndTakeNoColumn) {
  // An acute accent inside "за́мок", a soft hyphen inside "пере­нос".
  Outcome run = runOn("marks.txt", "Старый за\u0301мок, за\u0301мок и пере\u00ADнос перенос.\n",
                      {"-a", "-c0"});
  ASSERT_EQ(scores(run.log).size(), 2u) << run.log;
  EXPECT_NE(run.log.find("Старый за\u0301мок, за\u0301мок и пере\u00ADнос перенос.\r\n"
                         "       ^^^^^  ^^^^^"),
            std::string::npos)
      << run.log;
  // The soft hyphen takes a column of its own.
  EXPECT_NE(run.log.find("\r\n" + std::string(22, ' ') + "^^^^^^^^ ^^^^^^^\r\n"), std::string::npos)
      << run.log;
}

TEST(Utf8Text, OtherScriptsAreSeparatorsThatWeighAsLatinLetters) {
  Outcome greek = runOn("g.txt", "рама αβγ рама\n", {"-a", "-c0"});
  Outcome latin = runOn("l.txt", "рама abc рама\n", {"-a", "-c0"});
  EXPECT_EQ(scores(greek.log), scores(latin.log));
  ASSERT_EQ(scores(greek.log).size(), 1u);
  EXPECT_NE(greek.log.find("рама αβγ рама\r\n^^^^     ^^^^"), std::string::npos) << greek.log;
}

TEST(Utf8Text, TheByteOrderMarkIsNeitherShownNorLogged) {
  Outcome run = runOn("bom.txt", "\xEF\xBB\xBFрама рама\n", {"-a", "-c0"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.log.find("\xEF\xBB\xBF"), std::string::npos);
  EXPECT_NE(run.log.find("\r\nрама рама\r\n^^^^ ^^^^"), std::string::npos) << run.log;
  // A text of ASCII alone is CP866, but for the mark.
  Outcome ascii = runOn("a.txt", "\xEF\xBB\xBFno letters here\n", {"-a"});
  EXPECT_NE(ascii.log.find("Файл: a.txt"), std::string::npos) << "UTF-8 header";
}

// A log can hold runs of both encodings; each run resumes only from a
// header in its own encoding, the other one counting as another file's.
TEST(Utf8Text, ALogOfBothEncodingsResumesEachInItsOwn) {
  TempDir dir;
  const std::string utf8Text = "рама рама\nстол стол\nбег бег\nжук жук\n";
  auto runAt = [&dir](const std::string& bytes, std::vector<std::string> options) {
    writeFile(dir.file("t.txt"), bytes);
    options.push_back("t.txt");
    RunResult r = runQlt(dir, options);
    EXPECT_EQ(r.status, 0);
    return readFile(dir.file("quillet.log"));
  };
  // A CP866 run that stopped after line 2 of its text: its text ends there.
  runAt(cp("рама рама\nстол стол\n"), {"-a"});
  // A UTF-8 run of the same name does not resume from it.
  std::string log = runAt(utf8Text, {"-a", "-ry"});
  EXPECT_NE(log.rfind("Строк: 4  Начало: 0  Слов: 8"), std::string::npos) << log;
  // A UTF-8 run after it resumes the UTF-8 run...
  log = runAt(utf8Text + "кот кот\n", {"-a", "-ry"});
  EXPECT_NE(log.rfind("Строк: 5  Начало: 4  Слов: 2"), std::string::npos) << log;
  // ...and a CP866 run resumes the CP866 run, past the UTF-8 frames.
  log = runAt(cp("рама рама\nстол стол\nбег бег\n"), {"-a", "-ry"});
  EXPECT_NE(log.rfind(cp("Строк: 3  Начало: 2  Слов: 2")), std::string::npos) << utf8(log);
}

TEST(Utf8Text, StandardOutputIsUtf8WithTheBannerFirst) {
  Outcome run = runOn("t.txt", "рама рама\n", {"-a", "-c0"});
  EXPECT_EQ(run.out.rfind("Quillet ◄/► Квиллет  v1.21", 0), 0u) << run.out;
  EXPECT_NE(run.out.find("\rСлово 2   Срабатываний 0"), std::string::npos) << run.out;
}

}  // namespace
}  // namespace qlt::test
