// Manuscripts as writers keep them, end to end: a chapter of the corpus
// written by the test in each format gives the findings of the same chapter
// saved as plain text, at places that lead to the words; markup counts as
// nothing; a damaged or hostile document ends the run with its fault named
// and no log; --input; resuming a document; the display of one.
#include <gtest/gtest.h>

#include <cstdlib>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "e2e/e2e_support.h"
#include "support/process.h"
#include "support/test_support.h"
#include "support/zip_files.h"

namespace qlt::test {
namespace {

using nlohmann::json;

const std::string kCorpus = QLT_CORPUS_DIR;

std::vector<json> findingsOf(const std::string& out) {
  std::vector<json> findings;
  for (const std::string& line : linesOf(out)) findings.push_back(json::parse(line));
  return findings;
}

// A finding as the two runs must agree on it: the words as a reader sees
// them and the scores.
std::string scored(const json& f) {
  return f["earlier"]["word"].get<std::string>() + " ~ " + f["word"].get<std::string>() + " sim " +
         std::to_string(f["sim"].get<long>()) + " dist " + std::to_string(f["dist"].get<long>()) +
         " badness " + std::to_string(f["badness"].get<long>());
}

std::vector<std::string> scoredAll(const std::string& out) {
  std::vector<std::string> all;
  for (const json& f : findingsOf(out)) all.push_back(scored(f));
  return all;
}

bool havePandoc() {
  return std::system("command -v pandoc >/dev/null 2>&1") == 0;
}

// --- A chapter of the corpus in every format ---------------------------------------

struct Chapter {
  const char* file;
  const char* from;  // the line that opens the chapter, its heading
  const char* to;    // the line after its end
};

struct Shape {
  const char* name;      // the file the test writes
  const char* pandoc;    // pandoc's options to write it from the Markdown; null: ours
  bool paragraphs;       // a .docx or .odt: places are paragraphs
  const char* encoding;  // the file's own encoding, as iconv names it
  bool zipped = false;   // the book in a zip of ours: places are in the book
};

constexpr Shape kShapes[] = {
    {"chapter.md", nullptr, false, "UTF-8"},
    // Not UTF-8: the code page its bytes show.
    {"chapter-1251.md", nullptr, false, "CP1251"},
    {"chapter-866.md", nullptr, false, "CP866"},
    {"chapter.html", "-s --metadata pagetitle=Глава", false, "UTF-8"},
    {"chapter.fb2", "", false, "UTF-8"},
    {"chapter-1251.fb2", "", false, "CP1251"},
    {"chapter.fb2.zip", "", false, "UTF-8", true},
    {"chapter.docx", "", true, "UTF-8"},
    {"chapter.odt", "", true, "UTF-8"},
};

struct ChapterCase {
  Chapter chapter;
  Shape shape;
};

void PrintTo(const ChapterCase& c, std::ostream* os) {
  *os << c.chapter.file << " as " << c.shape.name;
}

// Writes the chapter in `shape` into `dir`; false when pandoc is missing.
// *spanned receives the bytes a text format's places point into.
bool writeShape(const TempDir& dir, const Shape& shape, const std::string& markdown,
                std::string* spanned) {
  writeFile(dir.file("chapter.md"), markdown);
  if (shape.pandoc == nullptr) {
    *spanned = iconvConvert(markdown, "UTF-8", shape.encoding).value_or("");
    writeFile(dir.file(shape.name), *spanned);
    return true;
  }
  if (!havePandoc()) return false;
  // What pandoc writes, by its extension: the book that a zip of ours holds.
  std::string extension = std::string(shape.name).substr(std::string(shape.name).find('.'));
  if (shape.zipped) extension.resize(extension.rfind('.'));
  const std::string out = dir.file("pandoc" + extension);
  const std::string command = "pandoc -f markdown-smart " + std::string(shape.pandoc) + " -o '" +
                              out + "' '" + dir.file("chapter.md") + "' 2>/dev/null";
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  std::string bytes = readFile(out);
  if (std::string(shape.encoding) == "CP1251") {
    // The same book in Windows-1251, as its declaration then says.
    const size_t declared = bytes.find("encoding=\"UTF-8\"");
    EXPECT_NE(declared, std::string::npos);
    if (declared == std::string::npos) return true;
    bytes.replace(declared, 16, "encoding=\"windows-1251\"");
    bytes = iconvConvert(bytes, "UTF-8", "CP1251").value_or("");
  }
  *spanned = bytes;
  writeFile(dir.file(shape.name), shape.zipped ? zipOf({{"Гоголь - Глава.fb2", bytes}}) : bytes);
  return true;
}

size_t charactersOf(const std::string& bytes, bool utf8) {
  return utf8 ? codePoints(bytes).size() : bytes.size();
}

// The JSON word leads to itself in the file of a text format: the file holds
// it at its offset, on its line and at its column, and the gnu line's
// screen column is that of the same place.
void expectInFile(const json& word, const std::string& file, const char* encoding) {
  const bool utf8 = std::string(encoding) == "UTF-8";
  const auto offset = word["offset"].get<size_t>();
  const auto length = word["length"].get<size_t>();
  ASSERT_LE(offset + length, file.size()) << word;
  const std::string wanted =
      utf8 ? word["word"].get<std::string>()
           : iconvConvert(word["word"].get<std::string>(), "UTF-8", encoding).value_or("?");
  EXPECT_EQ(file.substr(offset, length), wanted) << word;
  const size_t lineStart = file.rfind('\n', offset == 0 ? 0 : offset - 1);
  const size_t from = lineStart == std::string::npos || offset == 0 ? 0 : lineStart + 1;
  size_t lineFeeds = 0;
  for (size_t i = 0; i < offset; ++i) lineFeeds += file[i] == '\n';
  EXPECT_EQ(word["line"].get<size_t>(), 1 + lineFeeds) << word;
  EXPECT_EQ(word["column"].get<size_t>(), 1 + charactersOf(file.substr(from, offset - from), utf8))
      << word;
}

// A word of a .docx or .odt: paragraph N is the chapter's paragraph N, and
// the word stands in it at its character.
void expectInParagraph(const json& word, const std::vector<std::string>& paragraphs) {
  const auto paragraph = word["paragraph"].get<size_t>();
  const auto character = word["character"].get<size_t>();
  ASSERT_GE(paragraph, 1u);
  ASSERT_LE(paragraph, paragraphs.size()) << word;
  const std::u32string text = codePoints(paragraphs[paragraph - 1]);
  ASSERT_GE(character, 1u);
  EXPECT_EQ(utf8Of(text.substr(character - 1, word["length"].get<size_t>())),
            word["word"].get<std::string>())
      << word;
  // The opening words are the paragraph's own first ones.
  std::string opening = word["opening"].get<std::string>();
  const std::string ellipsis = "\u2026";
  if (opening.size() >= ellipsis.size() &&
      opening.compare(opening.size() - ellipsis.size(), ellipsis.size(), ellipsis) == 0)
    opening.resize(opening.size() - ellipsis.size());
  EXPECT_FALSE(opening.empty());
  EXPECT_EQ(paragraphs[paragraph - 1].rfind(opening, 0), 0u) << word;
}

// The record bodies of a run log of one run: everything after its header
// line, with
// each numbers line's place ("line 12", "paragraph 7") taken out into
// `places`.
std::string logBody(const std::string& log, std::vector<std::string>* places) {
  std::string body = log.substr(log.find("\r\n", log.find("Quillet </>")));
  const std::string numbers = "\r\n" + std::string(24, ' ');
  for (size_t at = 0; (at = body.find(numbers, at)) != std::string::npos;) {
    at += numbers.size();
    const size_t end = body.find("   sim = ", at);
    if (end == std::string::npos || end - at > 24) continue;
    places->push_back(body.substr(at, end - at));
    body.replace(at, end - at, "#");
  }
  return body;
}

class DocumentChapter : public ::testing::TestWithParam<ChapterCase> {};

TEST_P(DocumentChapter, GivesTheFindingsOfItsPlainTextAtPlacesThatLeadToTheWords) {
  const ChapterCase& c = GetParam();
  if (!fileExists(kCorpus + "/" + c.chapter.file))
    GTEST_SKIP() << "the shared corpus is not at " << kCorpus;
  const std::vector<std::string> paragraphs =
      chapterParagraphs(readFile(kCorpus + "/" + c.chapter.file), c.chapter.from, c.chapter.to);
  ASSERT_GT(paragraphs.size(), 3u);
  TempDir dir;
  std::string file;
  if (!writeShape(dir, c.shape, markdownOf(paragraphs), &file))
    GTEST_SKIP() << "pandoc is not installed: it writes " << c.shape.name;
  std::string plain;
  for (const std::string& p : paragraphs) plain += p + "\n";
  writeFile(dir.file("chapter.txt"), plain);

  RunResult plainJson = runQlt(dir, {"--format=json", "chapter.txt"});
  RunResult jsonRun = runQlt(dir, {"--format=json", c.shape.name});
  RunResult gnu = runQlt(dir, {"--format=gnu", c.shape.name});
  ASSERT_EQ(jsonRun.status, 0) << jsonRun.errors;
  ASSERT_EQ(gnu.status, 0) << gnu.errors;
  EXPECT_EQ(jsonRun.errors, "");

  // The same findings: words, sim, dist and badness, in the same order.
  const std::vector<std::string> expected = scoredAll(plainJson.output);
  ASSERT_GT(expected.size(), 50u);
  ASSERT_EQ(scoredAll(jsonRun.output), expected);

  // Every place leads to its word; the gnu line names the same place.
  const std::vector<json> findings = findingsOf(jsonRun.output);
  const std::vector<std::string> gnuLines = linesOf(gnu.output);
  ASSERT_EQ(gnuLines.size(), findings.size());
  std::vector<std::string> places;
  for (size_t i = 0; i < findings.size(); ++i) {
    SCOPED_TRACE(gnuLines[i]);
    const json& f = findings[i];
    std::string place;
    if (c.shape.paragraphs) {
      expectInParagraph(f, paragraphs);
      expectInParagraph(f["earlier"], paragraphs);
      place = std::to_string(f["paragraph"].get<size_t>()) + ":" +
              std::to_string(f["character"].get<size_t>());
      places.push_back("paragraph " + std::to_string(f["paragraph"].get<size_t>()));
      EXPECT_NE(gnuLines[i].find(", paragraph " + std::to_string(f["paragraph"].get<size_t>()) +
                                 " \u00AB" + f["opening"].get<std::string>() + "\u00BB"),
                std::string::npos);
    } else {
      expectInFile(f, file, c.shape.encoding);
      expectInFile(f["earlier"], file, c.shape.encoding);
      // No tab or wide character in these files: the screen column is the
      // column.
      place =
          std::to_string(f["line"].get<size_t>()) + ":" + std::to_string(f["column"].get<size_t>());
      places.push_back("line " + std::to_string(f["line"].get<size_t>()));
    }
    ASSERT_EQ(gnuLines[i].rfind(std::string(c.shape.name) + ":" + place + ": ", 0), 0u);
  }

  // The run log: the records of the plain text, as a reader sees the lines,
  // each naming the place of its later word in the file.
  RunResult plainLog = runQlt(dir, {"-a", "-rn", "chapter.txt"});
  const std::string plainRecords = readFile(dir.file("quillet.log"));
  std::remove(dir.file("quillet.log").c_str());
  RunResult log = runQlt(dir, {"-a", "-rn", c.shape.name});
  ASSERT_EQ(log.status, 0) << log.errors;
  std::vector<std::string> plainPlaces, logPlaces;
  const std::vector<std::string> logged =
      linesOf(logBody(readFile(dir.file("quillet.log")), &logPlaces));
  const std::vector<std::string> plainLogged = linesOf(logBody(plainRecords, &plainPlaces));
  ASSERT_EQ(logged.size(), plainLogged.size());
  for (size_t i = 0; i < logged.size(); ++i)
    ASSERT_EQ(logged[i], plainLogged[i]) << "log line " << i;
  EXPECT_EQ(logPlaces, places);
  if (c.shape.paragraphs) {
    // One paragraph a line: paragraph N is the plain text's line N.
    for (std::string& place : logPlaces) place.replace(0, 9, "line");
    EXPECT_EQ(logPlaces, plainPlaces);
  }
}

std::vector<ChapterCase> chapterCases() {
  std::vector<ChapterCase> cases;
  for (const Chapter& chapter : {Chapter{"gogol_mertvye_dushi.txt", "ГЛАВА ПЕРВАЯ", "ГЛАВА ВТОРАЯ"},
                                 Chapter{"tolstoy_anna_karenina.txt", "I", "IV"}})
    for (const Shape& shape : kShapes) cases.push_back({chapter, shape});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Formats, DocumentChapter, ::testing::ValuesIn(chapterCases()));

// --- Markup counts as nothing ------------------------------------------------------

// A snippet of a format and what a reader sees in it: the findings of the
// one are those of the other, and reading the snippet as plain text would
// find what its markup hides or stretches.
struct Snippet {
  const char* what;
  const char* name;
  std::string bytes;
  std::string prose;
};

TEST(DocumentMarkup, FindsWhatAReaderSeesAndNothingOfTheMarkup) {
  const Snippet snippets[] = {
      {"a code block", "a.md", "Окно было.\n\n```\nкод код\n```\n\nИ окно.\n",
       "Окно было.\nИ окно.\n"},
      {"inline code", "a.md", "Слово `метка метка` и слово.\n", "Слово и слово.\n"},
      {"a link: its text is prose, its target not", "a.md",
       "[Берег реки](http://example.com/берег/берег) и берег.\n", "Берег реки и берег.\n"},
      {"a reference definition", "a.md", "Дом [дом][1].\n\n[1]: http://example.com/дом/дом\n",
       "Дом дом.\n"},
      {"an image: its description is prose", "a.md", "![Лес лес](лес.png)\n", "Лес лес\n"},
      {"an HTML comment", "a.md", "Правило. <!-- правка правка -->\nИ правило.\n",
       "Правило. И правило.\n"},
      {"front matter", "a.md", "---\ntitle: заглавие заглавие\n---\nЗаглавие и заглавие.\n",
       "Заглавие и заглавие.\n"},
      {"nested lists: each item a line", "a.md", "- Сад\n  - сад\n    - сад\n", "Сад\nсад\nсад\n"},
      {"a word that emphasis splits", "a.md", "Рама *ра*ма.\n", "Рама рама.\n"},
      {"entities: a no-break space and a dash", "a.html", "<p>Рама&nbsp;&mdash; рама</p>\n",
       "Рама\u00A0\u2014 рама\n"},
      {"the head, a script, a style and attributes", "a.html",
       "<!DOCTYPE html><html><head><title>Лампа</title><style>лампа{}</style></head>"
       "<body><h1 title=\"лампа\">Лампа</h1><script>лампа()</script><p>лампа горит</p></body>"
       "</html>\n",
       "Лампа\nлампа горит\n"},
      {"a soft hyphen as an entity", "a.html", "<p>Ра&shy;ма и рама</p>\n", "Ра\u00ADма и рама\n"},
  };
  for (const Snippet& s : snippets) {
    SCOPED_TRACE(s.what);
    TempDir dir;
    writeFile(dir.file(s.name), s.bytes);
    writeFile(dir.file("plain.txt"), s.prose);
    RunResult document = runQlt(dir, {"--format=json", "-c0", s.name});
    RunResult prose = runQlt(dir, {"--format=json", "-c0", "plain.txt"});
    RunResult asText = runQlt(dir, {"--format=json", "-c0", "--input=text", s.name});
    ASSERT_EQ(document.status, 0) << document.errors;
    EXPECT_FALSE(prose.output.empty());
    EXPECT_EQ(scoredAll(document.output), scoredAll(prose.output));
    EXPECT_NE(scoredAll(asText.output), scoredAll(prose.output));
  }
}

// A word that markup or an entity splits: JSON gives the bytes of its whole
// span in the file, and the word as a reader sees it.
TEST(DocumentMarkup, AWordSplitByMarkupSpansAllOfIt) {
  struct Row {
    const char* name;
    std::string bytes;
    std::string span;  // of the later word, in the file
    std::string word;
  } rows[] = {
      {"a.md", "Рама\n\n*ра*ма\n", "ра*ма", "рама"},
      {"a.html", "<p>рама</p><p>ра&shy;ма</p>", "ра&shy;ма", "ра\u00ADма"},
      {"a.fb2",
       "<?xml version=\"1.0\"?>\n<FictionBook><body>\n<p>рама <emphasis>ра</emphasis>ма</p>"
       "</body></FictionBook>\n",
       "ра</emphasis>ма", "рама"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TempDir dir;
    writeFile(dir.file(row.name), row.bytes);
    RunResult r = runQlt(dir, {"--format=json", "-c0", row.name});
    ASSERT_EQ(r.status, 0) << r.errors;
    const std::vector<json> findings = findingsOf(r.output);
    ASSERT_EQ(findings.size(), 1u) << r.output;
    const json& f = findings[0];
    EXPECT_EQ(f["word"], row.word);
    EXPECT_EQ(f["length"].get<size_t>(), row.span.size());
    EXPECT_EQ(row.bytes.substr(f["offset"].get<size_t>(), f["length"].get<size_t>()), row.span);
  }
}

// Tabs and a byte order mark in the file: JSON counts characters, the gnu
// line screen columns, as for a plain text.
TEST(DocumentMarkup, ColumnsAreTheFileLinesOwn) {
  TempDir dir;
  writeFile(dir.file("a.md"), "\xEF\xBB\xBFРама\tрама\n\nа\tрама\n");
  RunResult jsonRun = runQlt(dir, {"--format=json", "-c0", "a.md"});
  RunResult gnu = runQlt(dir, {"--format=gnu", "-c0", "a.md"});
  const std::vector<json> findings = findingsOf(jsonRun.output);
  ASSERT_EQ(findings.size(), 3u) << jsonRun.output;
  EXPECT_EQ(findings[0]["line"], 1);
  EXPECT_EQ(findings[0]["column"], 6);
  EXPECT_EQ(findings[0]["earlier"]["column"], 1);
  EXPECT_EQ(findings[0]["offset"], 3 + 8 + 1);
  EXPECT_EQ(findings[2]["line"], 3);
  EXPECT_EQ(findings[2]["column"], 3);
  EXPECT_EQ(findings[2]["earlier"]["column"], 6);
  const std::vector<std::string> lines = linesOf(gnu.output);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].rfind("a.md:1:9: Рама ~ рама (1:1) ", 0), 0u) << lines[0];
  EXPECT_EQ(lines[2].rfind("a.md:3:9: рама ~ рама (1:9) ", 0), 0u) << lines[2];
}

// --- Which reading a file gets -----------------------------------------------------

TEST(DocumentInput, TheContentDecidesThenTheNameAndInputForcesAReading) {
  const std::string html = "<html><body><p>Рама <b>ра</b>ма</p></body></html>\n";
  const std::string markdown = "Рама *ра*ма\n";
  struct Row {
    const char* what;
    const char* name;
    std::string bytes;
    std::vector<std::string> options;
    bool readAsProse;  // else as plain text, which the markup splits
  } rows[] = {
      {"HTML by its first bytes, whatever its name", "notes.txt", html, {}, true},
      {"a text that begins with < read as text", "notes.txt", html, {"--input=text"}, false},
      {"Markdown by its name", "notes.md", markdown, {}, true},
      {"a .md read as plain text", "notes.md", markdown, {"--input=text"}, false},
      {"a text read as Markdown", "notes.txt", markdown, {"--input=markdown"}, true},
      {"-w takes the name away, not the content", "notes.md", markdown, {"-w"}, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    TempDir dir;
    writeFile(dir.file(row.name), row.bytes);
    std::vector<std::string> args = {"--format=gnu", "-c0"};
    args.insert(args.end(), row.options.begin(), row.options.end());
    args.push_back(row.name);
    RunResult r = runQlt(dir, args);
    ASSERT_EQ(r.status, 0) << r.errors;
    // Read as plain text, the markup splits the second word: no pair.
    EXPECT_EQ(r.output.find(": Рама ~ рама (1:") != std::string::npos, row.readAsProse) << r.output;
  }

  // A Word document whatever its name, even one that -w or .doc asks to
  // read as a word-processor file.
  if (!havePandoc()) GTEST_SKIP() << "pandoc is not installed: it writes the .docx";
  TempDir dir;
  writeFile(dir.file("a.md"), "Рама *ра*ма\n");
  const std::string pandoc =
      "pandoc -t docx -o '" + dir.file("a.doc") + "' '" + dir.file("a.md") + "'";
  ASSERT_EQ(std::system(pandoc.c_str()), 0);
  for (const std::vector<std::string>& options :
       {std::vector<std::string>{}, std::vector<std::string>{"-w"}}) {
    std::vector<std::string> args = {"--format=gnu", "-c0"};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back("a.doc");
    RunResult r = runQlt(dir, args);
    EXPECT_EQ(r.output,
              "a.doc:1:6: Рама ~ рама (1:1) badness 749, sim 750, dist 1, paragraph 1 "
              "\u00ABРама рама\u00BB\n")
        << r.errors;
  }
}

TEST(DocumentInput, AnUnknownReadingIsABadArgument) {
  TempDir dir;
  writeFile(dir.file("a.txt"), "текст\n");
  RunResult r = runQlt(dir, {"--input=pdf", "a.txt"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(afterBanner(r.output), "!  Bad argument\n");
  EXPECT_EQ(r.errors, "qlt: --input=pdf: input must be text, markdown, html, fb2, docx or odt\n");
  EXPECT_FALSE(fileExists(dir.file("quillet.log")));
}

// --- Damaged and hostile documents --------------------------------------------------

std::string docxWith(const std::string& documentXml) {
  return zipOf({{"[Content_Types].xml", "<Types/>"}, {"word/document.xml", documentXml}});
}

const char* const kDocx =
    "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\">"
    "<w:body><w:p><w:r><w:t>Рама рама</w:t></w:r></w:p></w:body></w:document>";

std::string billionLaughs() {
  std::string laughs = "<?xml version=\"1.0\"?>\n<!DOCTYPE FictionBook [\n<!ENTITY l0 \"ха\">\n";
  for (int i = 1; i <= 10; ++i) {
    laughs += "<!ENTITY l" + std::to_string(i) + " \"";
    for (int k = 0; k < 10; ++k) laughs += "&l" + std::to_string(i - 1) + ";";
    laughs += "\">\n";
  }
  return laughs + "]>\n<FictionBook><body><p>&l10;</p></body></FictionBook>\n";
}

std::string mismatchedAtLine12() {
  std::string book = "<?xml version=\"1.0\"?>\n<FictionBook>\n<body>\n";
  for (int line = 4; line < 12; ++line) book += "<p>рама</p>\n";
  return book + "<p>рама</section>\n</body></FictionBook>\n";
}

std::string nestedSections(int depth) {
  std::string book = "<FictionBook>\n<body>";
  for (int i = 0; i < depth; ++i) book += "<section>";
  return book + "<p>рама рама</p></body></FictionBook>\n";
}

std::string nestedDivs(int depth) {
  std::string page = "<html><body>\n";
  for (int i = 0; i < depth; ++i) page += "<div><b>";
  return page + "рама рама</body></html>\n";
}

TEST(DocumentFaults, EachEndsTheRunWithItsFaultNamedAndNoLog) {
  const std::string docx = docxWith(kDocx);
  struct Row {
    const char* name;
    std::string bytes;
    std::string detail;
    bool bomb = false;
  } rows[] = {
      {"book.docx", docx.substr(0, docx.size() - 30), "not a complete zip archive"},
      {"book.fb2", mismatchedAtLine12(), "line 12: mismatched tag"},
      {"book.fb2", "<FictionBook>\n<body><p>рама", "line 2: no element found"},
      {"book.docx", docxWith(std::string(std::size_t{64} << 20, '\0')),
       "word/document.xml inflates to more than 100 times its compressed size", true},
      {"laughs.fb2", billionLaughs(), "line 15: entities expand past 100 times the document"},
      {"deep.fb2", nestedSections(300), "line 2: elements nested deeper than 256"},
      {"deep.html", nestedDivs(100000), "line 2: more than 4096 elements open at once"},
      {"empty.odt", zipOf({{"mimetype", "application/vnd.oasis.opendocument.text"}}),
       "no OpenDocument text: the zip archive holds no content.xml"},
  };
  // What a small document of the same kind takes, for the zip bomb's bound.
  TempDir small;
  writeFile(small.file("small.docx"), docx);
  RunResult fine = runQlt(small, {"-a", "small.docx"});
  ASSERT_EQ(fine.status, 0) << fine.errors;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.detail);
    TempDir dir;
    writeFile(dir.file(row.name), row.bytes);
    RunResult screen = runQlt(dir, {"-a", row.name});
    EXPECT_EQ(screen.status, 1);
    EXPECT_TRUE(startsWithBanner(screen.output)) << screen.output;
    EXPECT_EQ(afterBanner(screen.output), "!  Cannot read file\n");
    EXPECT_EQ(screen.errors, "qlt: " + std::string(row.name) + ": " + row.detail + "\n");
    EXPECT_FALSE(fileExists(dir.file("quillet.log"))) << "a log written";
    RunResult jsonRun = runQlt(dir, {"--format=json", row.name});
    EXPECT_EQ(jsonRun.status, 1);
    EXPECT_EQ(jsonRun.output, "");
    EXPECT_EQ(jsonRun.errors, screen.errors);
    if (row.bomb && std::getenv("QLT_TEST_WRAPPER") == nullptr) {
      // Refused at 16 MB of its 64: far less than the entry, on top of what
      // a small document takes.
      EXPECT_LT(screen.peakKilobytes - fine.peakKilobytes, 48 * 1024);
    }
  }
}

// An external entity is never loaded: the words of the file it names would
// be a finding.
TEST(DocumentFaults, AnExternalEntityIsNeverLoaded) {
  TempDir dir;
  writeFile(dir.file("secret.txt"), "тайна тайна");
  const std::string book =
      "<?xml version=\"1.0\"?>\n<!DOCTYPE FictionBook [\n<!ENTITY x SYSTEM \"file://" +
      dir.file("secret.txt") +
      "\">\n]>\n<FictionBook><body><p>Рама &x; рама</p></body></FictionBook>\n";
  writeFile(dir.file("book.fb2"), book);
  RunResult r = runQlt(dir, {"--format=gnu", "-c0", "book.fb2"});
  EXPECT_EQ(r.status, 0) << r.errors;
  EXPECT_EQ(r.output, "book.fb2:5:32: Рама ~ рама (5:23) badness 749, sim 750, dist 1\n");
}

// Every reader reads within the small stack that a plain text needs: the
// same run as on the usual stack.
TEST(DocumentFaults, ASmallStackReadsEveryFormat) {
  std::string paragraphs;
  for (int i = 0; i < 40; ++i) paragraphs += "<w:p><w:r><w:t>Рама стояла, и рама</w:t></w:r></w:p>";
  std::string markdown;
  for (int i = 0; i < 40; ++i) markdown += "- Рама *ра*ма, и [рама](http://example.com)\n";
  const struct {
    const char* name;
    std::string bytes;
  } files[] = {
      {"a.md", markdown},
      {"a.html", "<ul><li>" + markdown + "</li></ul>"},
      {"a.fb2",
       "<FictionBook><body><section><p>Рама &amp; рама</p></section></body></FictionBook>"},
      {"a.docx", docxWith("<w:document xmlns:w=\"http://schemas.openxmlformats.org/"
                          "wordprocessingml/2006/main\"><w:body>" +
                          paragraphs + "</w:body></w:document>")},
  };
  for (const auto& file : files) {
    SCOPED_TRACE(file.name);
    TempDir dir;
    writeFile(dir.file(file.name), file.bytes);
    qlt::test::Run small = qltRun(dir, {"--format=json", "-c0", file.name});
    small.stackLimit = 64 << 10;
    const RunResult r = runPiped(small);
    const RunResult usual = runQlt(dir, {"--format=json", "-c0", file.name});
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.status, usual.status);
    EXPECT_FALSE(usual.output.empty());
    EXPECT_EQ(r.output, usual.output);
  }
}

// --- Resuming, the display -----------------------------------------------------------

// A document resumes by the lines of its prose, one a block, as a text does
// by its lines: the run after the document grew checks only what came.
TEST(DocumentResume, GoesOnAfterTheBlocksCheckedBefore) {
  TempDir dir;
  const std::string first = "# Рама рама\n\nи стол стол.\n\n";
  writeFile(dir.file("book.md"), first);
  RunResult r1 = runQlt(dir, {"-a", "-rn", "-c0", "book.md"});
  ASSERT_EQ(r1.status, 0) << r1.errors;
  writeFile(dir.file("book.md"), first + "<!-- правка -->\nЖук *жук*.\n");
  RunResult r2 = runQlt(dir, {"-a", "-ry", "-c0", "book.md"});
  ASSERT_EQ(r2.status, 0) << r2.errors;
  const std::string log = readFile(dir.file("quillet.log"));
  const std::string second = log.substr(log.rfind(utf8Of(U"Quillet </>")));
  EXPECT_NE(log.find("Строк: 2  Начало: 0  Слов: 5      Срабатываний: 2  Записано: 2"),
            std::string::npos)
      << log;
  EXPECT_EQ(second.substr(second.find("\r\n") + 2),
            std::string(66, '=') + "\r\n\r\nЖук жук.\r\n^^^ ^^^\r\n" + std::string(24, ' ') +
                "line 6   sim = 882  dist = 1  badness = 881\r\n\r\n" + std::string(66, '=') +
                "\r\nСтрок: 3  Начало: 2  Слов: 2      Срабатываний: 1  Записано: 1\r\n");
}

// On the screen a document shows as a reader sees it, with no markup and
// its entities as their characters.
TEST(DocumentDisplay, ShowsTheTextAsAReaderSeesIt) {
  TempDir dir;
  writeFile(dir.file("a.html"), "<p>Рама&nbsp;&mdash; <i>рама</i></p>\n");
  RunResult r =
      runInTerminal(qltRun(dir, {"-c0", "a.html"}, {{.waitFor = kQuestion, .send = "y"}}));
  ASSERT_EQ(r.status, 0);
  const std::vector<std::string> rows = screenRows(r.output);
  bool shown = false;
  for (const std::string& row : rows) shown = shown || row == "Рама\u00A0— рама";
  EXPECT_TRUE(shown) << r.output;
  EXPECT_EQ(r.output.find("&mdash;"), std::string::npos);
  EXPECT_EQ(r.output.find("<i>"), std::string::npos);
  EXPECT_NE(readFile(dir.file("quillet.log"))
                .find("Рама\u00A0— рама\r\n^^^^   ^^^^\r\n" + std::string(24, ' ') + "line 1 "),
            std::string::npos);
}

}  // namespace
}  // namespace qlt::test
