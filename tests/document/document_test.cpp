// Which format a file is, and what the Markdown and HTML readers take as
// prose, with the map from the prose back to the file.
#include "document.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "document_support.h"

namespace qlt::document {
namespace {

using test::readOk;
using test::zipOf;

// Name and content often disagree in these rows, so each such row shows which of the two decides.
// Recognisable content wins: a docx called book.doc is still Docx, and a FictionBook root inside
// book.txt is still FictionBook. The name counts when the bytes tell nothing, as with "текст" in
// page.HTM, and then only its last component does: dir.md/notes.markdown is Markdown, but
// notes.md/text is Text. What neither settles is Text.
TEST(RecogniseTest, ContentFirstThenName) {
  const std::string docx =
      zipOf({{"[Content_Types].xml", "<Types/>"}, {"word/document.xml", "<w:document/>"}});
  // An OpenDocument package names its own media type in the mimetype entry, so this archive can be
  // told from other zips even under the name book.zip.
  const std::string odt = zipOf({{"mimetype", "application/vnd.oasis.opendocument.text"},
                                 {"content.xml", "<office:document-content/>"}},
                                true);
  const std::string fb2zip = zipOf({{"book.fb2", "<FictionBook/>"}});
  const std::string otherZip = zipOf({{"notes.txt", "текст"}});
  // A zip keeps its central directory at the end, so half the file has lost the list of entries.
  // Only what stands at the front can still identify it, which is why the row is named x.bin: the
  // extension gives no help.
  const std::string truncatedDocx = docx.substr(0, docx.size() / 2);
  // The reason is the failure message, as the name alone would not tell which rule a row stands
  // for.
  struct Row {
    const char* why;
    std::string name;
    std::string bytes;
    Format format;
  } rows[] = {
      {"a docx by its entries, whatever its name", "book.doc", docx, Format::Docx},
      {"an odt by its mimetype", "book.zip", odt, Format::Odt},
      {"a zip holding one book", "book.fb2.zip", fb2zip, Format::FictionBook},
      {"a zip of something else stays text", "notes.zip", otherZip, Format::Text},
      {"a truncated docx by its first entry", "x.bin", truncatedDocx, Format::Docx},
      {"FictionBook by its root", "book.txt",
       "<?xml version=\"1.0\" encoding=\"windows-1251\"?>\n<!-- c -->\n<FictionBook xmlns=\"x\">",
       Format::FictionBook},
      {"HTML by its doctype", "page", "\xEF\xBB\xBF<!DOCTYPE html>\n<html>", Format::Html},
      {"HTML by its root", "page.txt", "  <HTML lang=ru><body>", Format::Html},
      {"XHTML after a declaration", "page", "<?xml version=\"1.0\"?>\n<html xmlns=\"x\">",
       Format::Html},
      {"Markdown by its name", "READ.ME.md", "# Заголовок", Format::Markdown},
      {"Markdown by its long name", "dir.md/notes.markdown", "текст", Format::Markdown},
      {"HTML by its name", "page.HTM", "текст", Format::Html},
      {"XHTML by its name", "page.xhtml", "текст", Format::Html},
      {"FictionBook by its name", "book.fb2", "\xFF\xFEtext", Format::FictionBook},
      {"the folder's name does not count", "notes.md/text", "текст", Format::Text},
      {"plain text", "book.txt", "Рама стоит.\n", Format::Text},
      {"a word-processor file stays text", "book.doc", std::string(128, '\0') + "текст",
       Format::Text},
      {"markup that is no root of ours", "a.xml", "<root><p>текст</p></root>", Format::Text},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(recognise(row.name, row.bytes), row.format) << row.why;
  }
  // A format given as the third argument overrides both name and content: book.md would be
  // Markdown by its name, yet the result is Text.
  EXPECT_EQ(recognise("book.md", "текст", Format::Text), Format::Text) << "forced";
  EXPECT_EQ(recognise("book.txt", "<p>", Format::Html), Format::Html) << "forced";
}

// Each format's name must lead back to the same format, so a new format needs its name known in
// both directions and a place in this list.
TEST(RecogniseTest, FormatNamesReadBack) {
  for (Format format : {Format::Text, Format::Markdown, Format::Html, Format::FictionBook,
                        Format::Docx, Format::Odt}) {
    EXPECT_EQ(formatNamed(formatName(format)), format) << formatName(format);
  }
  // Capitals are accepted. An unknown or empty name gives nullopt and not a default format, so a
  // caller can tell a mistyped name from a real choice.
  EXPECT_EQ(formatNamed("FB2"), Format::FictionBook);
  EXPECT_EQ(formatNamed("rtf"), std::nullopt);
  EXPECT_EQ(formatNamed(""), std::nullopt);
}

// Text is a result recognise can give but not a format extract takes: the status is Unsupported
// and the output stays empty, so a caller has to handle plain text by another path.
TEST(ExtractTest, PlainTextIsNoDocument) {
  Extracted doc;
  std::string detail;
  EXPECT_EQ(extract(Format::Text, "текст", {}, &doc, &detail), Status::Unsupported);
  EXPECT_TRUE(doc.text.empty());
}

// One reader case: the source goes in whole, and the prose is compared whole, so a stray blank or
// an extra line end fails the row.
struct Snippet {
  const char* what;
  std::string source;
  std::string prose;  // every line, each with its '\n'
};

// Besides comparing the prose, this checks the source map of each row, so a new snippet tests both
// at once. The checks do not end the loop: the ASSERTs in expectRunsCoverText return from that
// helper alone, and the remaining rows still run.
void expectProse(Format format, const std::vector<Snippet>& rows) {
  for (const Snippet& row : rows) {
    const Extracted doc = readOk(format, row.source);
    EXPECT_EQ(doc.text, row.prose) << row.what << "\n" << row.source;
    test::expectRunsCoverText(doc);
  }
}

// Dropped markup can leave blanks on both sides, and these collapse into one: "Слово `код код`
// слово." becomes "Слово слово.". A single blank stays even before a full stop, as in "Пишите .".
// An unknown entity such as &bogus; is kept as typed. Opening dashes start front matter when
// fields follow, but in the row where a blank line follows them they are a rule and the text after
// it is kept.
TEST(MarkdownTest, ReadsProseOnly) {
  expectProse(
      Format::Markdown,
      {
          {"paragraphs, one line each", "Рама стоит.\n\n\nРама упала.\n",
           "Рама стоит.\nРама упала.\n"},
          {"a soft break is a blank", "Рама\nупала.\n", "Рама упала.\n"},
          {"a hard break ends the line", "Строка один  \nстрока два\\\nтри\n",
           "Строка один\nстрока два\nтри\n"},
          {"a fenced code block", "Текст.\n\n```\nкод код\n```\n", "Текст.\n"},
          {"an indented code block", "Текст.\n\n    код код\n", "Текст.\n"},
          {"inline code", "Слово `код код` слово.\n", "Слово слово.\n"},
          {"link text, not its address", "[текст ссылки](http://example.com/путь) дальше\n",
           "текст ссылки дальше\n"},
          {"autolinks and bare addresses", "См. <http://example.com> и www.example.com тут\n",
           "См. и тут\n"},
          {"an e-mail autolink", "Пишите <author@example.com>.\n", "Пишите .\n"},
          {"image description", "![рама на стене](pic.png \"подпись\")\n", "рама на стене\n"},
          {"entities", "Рама&nbsp;&mdash; рама &amp; &#1088;&#x430;ма &bogus;\n",
           "Рама\u00a0— рама & рама &bogus;\n"},
          {"an HTML comment", "Текст <!-- правка правка --> дальше\n", "Текст дальше\n"},
          {"a raw HTML block", "<div>\nправка\n</div>\n\nТекст\n", "Текст\n"},
          {"inline HTML splits no word", "ра<i>ма</i> и ра<span class=\"x\">ма</span>\n",
           "рама и рама\n"},
          {"front matter", "---\ntitle: Заголовок\nautor: правка\n---\nТекст\n", "Текст\n"},
          {"a rule at the start is no front matter", "---\n\nТекст\n", "Текст\n"},
          {"reference definitions", "[рама][1]\n\n[1]: http://example.com \"заголовок\"\n",
           "рама\n"},
          {"nested lists", "- один\n  - два\n    - три\n- четыре\n\n1. пять\n",
           "один\nдва\nтри\nчетыре\nпять\n"},
          {"a word split by emphasis", "ра*ма* и **ра**ма\n", "рама и рама\n"},
          {"no emphasis inside a word with _", "ра_ма_ и snake_case\n", "ра_ма_ и snake_case\n"},
          {"a table, a cell a line", "| а | б |\n|---|:-:|\n| в | **г** |\n", "а\nб\nв\nг\n"},
          {"headings", "# Глава\nТекст\n\nЧасть\n=====\n", "Глава\nТекст\nЧасть\n"},
          {"a quote", "> цитата\n> дальше\n>\n> ещё\n", "цитата дальше\nещё\n"},
          {"escapes", "\\*не курсив\\* \\# нет\n", "*не курсив* # нет\n"},
          {"blanks collapse", "один   два\t три\n", "один два три\n"},
          {"a byte order mark", "\xEF\xBB\xBFТекст\n", "Текст\n"},
          {"nothing", "", ""},
      });
}

// Line ends never pile up here: two <br> in a row still give one '\n', and the blank line closing
// a <pre> leaves no empty line, though the blanks inside its lines stay. A non-breaking space is
// not collapsed like an ordinary blank. Numeric references past U+10FFFF become U+FFFD; the long
// one also exceeds 32 bits, so a parser that let the number wrap could yield some other character.
TEST(HtmlTest, ReadsTheTextOfTheBody) {
  expectProse(
      Format::Html,
      {
          {"not the head, scripts or styles",
           "<html><head><title>Заголовок</title><style>p{}</style></head>"
           "<body><p>Текст</p><script>var слово;</script><noscript>нет</noscript></body></html>",
           "Текст\n"},
          {"named entities", "<p>Рама&nbsp;&mdash; рама</p>", "Рама\u00a0— рама\n"},
          {"numeric references", "<p>&#1088;&#x430;ма</p>", "рама\n"},
          {"a lone ampersand stays", "<p>а &amp; б &x; в & г</p>", "а & б &x; в & г\n"},
          {"line breaks", "<p>строка<br>строка<br><br>ещё</p>", "строка\nстрока\nещё\n"},
          {"a word split by markup", "<p>ра<i>ма</i> и ра<span>ма</span></p>", "рама и рама\n"},
          {"blocks", "<h1>Глава</h1><div>один<p>два</p>три</div>", "Глава\nодин\nдва\nтри\n"},
          {"nested lists", "<ul><li>один<ul><li>два</li></ul></li><li>три<ol><li>четыре</ol></ul>",
           "один\nдва\nтри\nчетыре\n"},
          {"a table, a cell a line",
           "<table><tr><th>а</th><td>б</td></tr><tr><td>в</td></tr></table>", "а\nб\nв\n"},
          {"a comment", "<p>Текст<!-- правка --> дальше</p>", "Текст дальше\n"},
          {"no attributes", "<p title=\"заголовок\"><img alt=\"рама\">Текст</p>", "Текст\n"},
          {"blanks collapse", "<p>  один\n   два  </p>\n\n<p> три </p>", "один два\nтри\n"},
          {"a preformatted block keeps its blanks",
           "<pre>\nстих  один\n  стих два\n\n</pre><p>дальше</p>",
           "стих  один\n  стих два\nдальше\n"},
          {"paragraphs left open", "<p>один<p>два<li>три", "один\nдва\nтри\n"},
          {"bare text", "Текст", "Текст\n"},
          {"CR LF", "<p>один\r\nдва</p>", "один два\n"},
          {"a soft hyphen stays in the word", "<p>ра&shy;ма</p>", "ра\u00adма\n"},
          {"SVG text is no prose", "<p>до<svg><text>рисунок</text></svg> после</p>", "до после\n"},
          {"a byte order mark", "\xEF\xBB\xBF<p>Текст</p>", "Текст\n"},
          {"a reference past Unicode", "<p>а&#8888888888988888;б &#x110000; в</p>",
           "а\uFFFDб \uFFFD в\n"},
      });
}

// The file's bytes that a stretch of the prose stands on.
std::string fileBytesOf(const std::string& file, const Extracted& doc, size_t begin, size_t end) {
  // The range counts bytes of the prose, while the span counts bytes of the file; the two lengths
  // differ wherever markup, entities or another encoding lie between.
  const Span span = spanOf(doc, begin, end);
  // A Markdown or HTML file is its own single part, so the offset can be applied to the file
  // directly.
  EXPECT_EQ(span.part, 0u);
  // substr cuts a length that runs past the end, so without this check an overlong span could pass
  // for a correct one.
  EXPECT_LE(span.offset + span.length, file.size());
  return file.substr(span.offset, span.length);
}

// A span runs from the first byte of the first character to the last byte of the last one, with
// whatever lies between. In "ра*ма*" the inner asterisk is covered and the closing one is not. An
// entity counts as a whole: the dash is 3 bytes in the prose and stands on the 7 bytes of
// "&mdash;". For an escaped character the span leaves the backslash out.
TEST(SourceMapTest, AWordCoversItsMarkupAndEntities) {
  struct Row {
    const char* what;
    Format format;
    std::string file;
    std::string word;       // as the prose has it
    std::string inTheFile;  // the bytes it covers
  } rows[] = {
      {"emphasis inside a word", Format::Markdown, "Вот ра*ма* тут\n", "рама", "ра*ма"},
      {"markup inside a word", Format::Html, "<p>Вот ра<b>ма</b> тут", "рама", "ра<b>ма"},
      {"a soft hyphen entity", Format::Html, "<p>ра&shy;ма", "ра\u00adма", "ра&shy;ма"},
      {"an entity as a whole", Format::Html, "<p>Рама&nbsp;&mdash; рама", "—", "&mdash;"},
      {"a Markdown entity", Format::Markdown, "Рама &mdash; рама\n", "—", "&mdash;"},
      {"a plain word", Format::Markdown, "# Глава\n\nРама *стоит*\n", "стоит", "стоит"},
      {"after a collapsed blank", Format::Html, "<p>один  \n  два", "два", "два"},
      {"an escaped character", Format::Markdown, "а \\*б\n", "*", "*"},
  };
  for (const Row& row : rows) {
    const Extracted doc = readOk(row.format, row.file);
    // The first occurrence is taken, so a row's word must not appear earlier in its prose.
    const size_t at = doc.text.find(row.word);
    ASSERT_NE(at, std::string::npos) << row.what << ": " << doc.text;
    EXPECT_EQ(fileBytesOf(row.file, doc, at, at + row.word.size()), row.inTheFile) << row.what;
  }
}

TEST(SourceMapTest, ACollapsedBlankCoversItsBlanks) {
  const std::string file = "<p>один \n\t два</p>";
  const Extracted doc = readOk(Format::Html, file);
  ASSERT_EQ(doc.text, "один два\n");
  // The four letters of "один" take 8 bytes, so the blank is byte 8 of the prose. That one byte
  // stands on all four blanks of the file.
  EXPECT_EQ(fileBytesOf(file, doc, 8, 9), " \n\t ");
}

// A range that cuts through characters is widened to whole ones: bytes 1 to 3 touch two letters of
// two bytes each, and the span covers all 4 bytes.
TEST(SourceMapTest, AByteInsideACharacterStandsOnThatCharacter) {
  const std::string file = "Рама\n";
  const Extracted doc = readOk(Format::Markdown, file);
  // The second byte of "Р" and the first of "а".
  EXPECT_EQ(fileBytesOf(file, doc, 1, 3), "Ра");
}

// A Markdown or HTML file that is no UTF-8 reads in the fallback encoding,
// and its spans count the file's own bytes.
TEST(SourceMapTest, ASingleByteFileMapsOneByteACharacter) {
  // The entity is there to shift the offsets: &nbsp; takes 6 bytes in the file but 2 in the prose,
  // while each Cyrillic letter takes 1 and 2. The word "окна" after it is found only if both
  // differences are counted.
  const std::string markdown = test::encoded("# Глава\n\nРама *стоит* у&nbsp;окна.\n", "CP866");
  const std::string html = test::encoded("<p>Рама <i>сто</i>ит у&nbsp;окна.</p>", "CP1251");
  struct Row {
    Format format;
    std::string file;
    // The same name encodes the file, goes to the reader as the fallback and encodes the expected
    // bytes, so it must be one that both iconv and the reader accept.
    const char* encoding;
  } rows[] = {{Format::Markdown, markdown, "CP866"}, {Format::Html, html, "CP1251"}};
  for (const Row& row : rows) {
    Options options;
    options.fallbackEncoding = row.encoding;
    const Extracted doc = readOk(row.format, row.file, options);
    EXPECT_EQ(doc.sourceEncoding, row.encoding);
    for (const char* word : {"Рама", "окна"}) {
      const size_t at = doc.text.find(word);
      ASSERT_NE(at, std::string::npos) << doc.text;
      EXPECT_EQ(fileBytesOf(row.file, doc, at, at + std::strlen(word)),
                test::encoded(word, row.encoding))
          << row.encoding << " " << word;
    }
    const size_t split = doc.text.find("стоит");
    ASSERT_NE(split, std::string::npos) << doc.text;
    // Five Cyrillic letters make 10 bytes of UTF-8 prose. In the HTML file they stand on 9 bytes,
    // 5 letters and the 4 of "</i>"; in the Markdown file on 5, since the asterisks lie outside
    // the word.
    const std::string covered = fileBytesOf(row.file, doc, split, split + 10);
    EXPECT_EQ(covered,
              test::encoded(row.format == Format::Html ? "сто</i>ит" : "стоит", row.encoding));
  }
}

TEST(SourceMapTest, AnUnknownFallbackEncodingIsRefused) {
  Options options;
  options.fallbackEncoding = "NO-SUCH-ENCODING";
  Extracted doc;
  std::string detail;
  // These bytes are not valid UTF-8, as 0xA0 cannot begin a character, so the reader has to turn
  // to the fallback encoding.
  EXPECT_EQ(extract(Format::Markdown, "\xA0\xE0", options, &doc, &detail), Status::Unsupported);
  // The detail must name the encoding, so that the user can see which setting was refused.
  EXPECT_NE(detail.find("NO-SUCH-ENCODING"), std::string::npos) << detail;
  options.fallbackEncoding = "UTF-16";  // no single-byte encoding: markup would not read
  EXPECT_EQ(extract(Format::Html, "\xA0\xE0", options, &doc, &detail), Status::Unsupported);
}

TEST(LineIndexTest, LinesAndColumnsOfOffsets) {
  const std::string utf8 = "а\nбв гд\n\nе";
  const LineIndex index(utf8, true);
  struct Row {
    uint64_t offset;
    uint64_t line;
    uint64_t column;
  } rows[] = {{0, 1, 1}, {2, 1, 2}, {3, 2, 1}, {8, 2, 4}, {13, 3, 1}, {14, 4, 1}, {16, 4, 2}};
  for (const Row& row : rows) {
    const FilePlace place = index.place(row.offset);
    EXPECT_EQ(place.line, row.line) << row.offset;
    EXPECT_EQ(place.column, row.column) << row.offset;
  }
  const std::string bytes = "\xA0\n\xA1\xA2 \xA3";  // a single-byte text
  const LineIndex single(bytes, false);
  EXPECT_EQ(single.place(5).line, 2u);
  EXPECT_EQ(single.place(5).column, 4u);
}

}  // namespace
}  // namespace qlt::document
