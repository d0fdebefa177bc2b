// FictionBook, Word .docx and OpenDocument .odt: what each reads as prose,
// and where each word stands, on documents of our own words.
#include <gtest/gtest.h>

#include <string>

#include "document.h"
#include "document_support.h"

namespace qlt::document {
namespace {

using test::readOk;
using test::zipOf;

// Feeds small FictionBook, Word and OpenDocument files to the reader and compares the whole
// extracted text, then follows words back to the bytes they came from. The Word and OpenDocument
// files are assembled from XML fragments by docxOf and odtOf, while the book is one literal that
// is also re-encoded and zipped. Offsets into the extracted text count UTF-8 bytes; a span's
// offset counts bytes of the source, which for a zipped file is the inflated entry. Fixtures and
// expected texts depend on each other, so a changed word, space or paragraph has to be carried
// into the expected text, the places and the offsets.
const std::string kBook = R"(<?xml version="1.0" encoding="UTF-8"?>
<FictionBook xmlns="http://www.gribuser.ru/xml/fictionbook/2.0" xmlns:l="http://www.w3.org/1999/xlink">
<description><title-info><book-title>Название</book-title>
<annotation><p>Аннотация</p></annotation></title-info></description>
<body><title><p>Глава первая</p></title>
<epigraph><p>Эпиграф &#8212; слова</p><text-author>Автор</text-author></epigraph>
<section><title><p>Часть</p></title>
<p>Рама стоит у ра<emphasis>мы</emphasis>.<a l:href="#n1" type="note">[1]</a> Она
   у окна.</p>
<empty-line/>
<poem><stanza><v>Стих один,</v><v>стих <strong>два</strong>.</v></stanza>
<text-author>Поэт</text-author></poem>
<subtitle>* * *</subtitle>
<table><tr><th>а</th><td>б</td></tr></table>
<image l:href="#pic"/></section></body>
<body name="notes"><section id="n1"><title><p>1</p></title><p>Примечание.</p></section></body>
<binary id="pic" content-type="image/png">UmFtYQ==</binary>
</FictionBook>
)";

// What kBook must give: one line for each paragraph, verse, subtitle or table cell. The
// description, the empty line, the image and the binary leave no trace, inline markup joins
// without a gap, and the line break with its indent after "Она" folds into one space. The notes
// come last because their body stands last in the book.
const char kBookProse[] =
    "Глава первая\n"
    "Эпиграф — слова\n"
    "Автор\n"
    "Часть\n"
    "Рама стоит у рамы.[1] Она у окна.\n"
    "Стих один,\n"
    "стих два.\n"
    "Поэт\n"
    "* * *\n"
    "а\n"
    "б\n"
    "1\n"
    "Примечание.\n";

// Each word of the prose, looked up in `source` at its span, reads as
// itself (in the source's encoding) when no markup stands inside it.
void expectWordsLeadToThemselves(const Extracted& doc, const std::string& source,
                                 const char* encoding) {
  // Counts the words really compared, so that a text whose words are all skipped cannot pass.
  size_t checked = 0;
  for (const test::Word& word : test::wordsOf(doc.text)) {
    const Span span = spanOf(doc, word.begin, word.end);
    // Must come before substr, which throws when the offset lies past the end. A failed assertion
    // leaves this helper but not the test that called it.
    ASSERT_LE(span.offset + span.length, source.size());
    const std::string inFile = source.substr(span.offset, span.length);
    // A split word such as "рамы" covers the emphasis tag as well and cannot equal its plain text.
    // Looking for these two characters in raw bytes works in the encodings used here, as they keep
    // ASCII and place Cyrillic letters at 0x80 and above.
    if (inFile.find('<') != std::string::npos || inFile.find('&') != std::string::npos) continue;
    const std::string wanted = doc.text.substr(word.begin, word.end - word.begin);
    // A null encoding means that the source is UTF-8 like the extracted text, so the bytes are
    // compared directly.
    EXPECT_EQ(inFile, encoding == nullptr ? wanted : test::encoded(wanted, encoding)) << wanted;
    ++checked;
  }
  EXPECT_GT(checked, 0u);
}

// The expected text has neither "Название" nor "Аннотация", which stand in the description, ahead
// of the first body.
TEST(FictionBookTest, ReadsTheBodiesOnly) {
  const Extracted doc = readOk(Format::FictionBook, kBook);
  EXPECT_EQ(doc.text, kBookProse);
  EXPECT_EQ(doc.sourceEncoding, "UTF-8");
  test::expectRunsCoverText(doc);
  expectWordsLeadToThemselves(doc, kBook, nullptr);
}

TEST(FictionBookTest, ReadsTheEncodingItsDeclarationNames) {
  for (const char* encoding : {"windows-1251", "KOI8-R", "CP866"}) {
    std::string book = kBook;
    // The first "UTF-8" in the book is the one in its declaration. The edit comes before the
    // conversion, so the name declared and the bytes agree.
    book.replace(book.find("UTF-8"), 5, encoding);
    // The book writes its dash as a numeric reference, which keeps it convertible: KOI8-R and
    // CP866 have no em dash. The extracted text has the real dash all the same.
    const std::string bytes = test::encoded(book, encoding);
    const Extracted doc = readOk(Format::FictionBook, bytes);
    EXPECT_EQ(doc.text, kBookProse) << encoding;
    // The name is reported as the declaration spells it, case included.
    EXPECT_EQ(doc.sourceEncoding, encoding);
    test::expectRunsCoverText(doc);
    expectWordsLeadToThemselves(doc, bytes, encoding);
    // A word that markup splits covers the markup, in the file's bytes.
    const size_t at = doc.text.find("рамы");
    // The two sides count differently: "рамы" is 8 bytes in the UTF-8 text, while its span in the
    // file is 14 single-byte characters, 2 + 10 for the tag + 2.
    const Span span = spanOf(doc, at, at + std::string("рамы").size());
    EXPECT_EQ(bytes.substr(span.offset, span.length), test::encoded("ра<emphasis>мы", encoding));
  }
}

TEST(FictionBookTest, ReadsTheBookInsideAZip) {
  const std::string zip = zipOf({{"Автор - Книга.fb2", kBook}});
  ASSERT_EQ(recognise("book.fb2.zip", zip), Format::FictionBook);
  const Extracted doc = readOk(Format::FictionBook, zip);
  EXPECT_EQ(doc.text, kBookProse);
  // The one part is the book's entry, and its name comes back with the Cyrillic letters unchanged.
  ASSERT_EQ(doc.parts.size(), 1u);
  EXPECT_EQ(doc.parts[0], "Автор - Книга.fb2");
  EXPECT_EQ(doc.book, kBook) << "the spans point into the book as it inflated";
  // The source passed is the book and not the zip, since the offsets count from the start of the
  // inflated entry.
  expectWordsLeadToThemselves(doc, kBook, nullptr);
}

TEST(FictionBookTest, AnotherRootIsNoBook) {
  Extracted doc;
  std::string detail;
  // The input is well-formed XML, so it is the check of the root element that fails. It calls
  // extract directly because readOk is for files that must read.
  EXPECT_EQ(
      extract(Format::FictionBook, "<html><body><p>текст</p></body></html>", {}, &doc, &detail),
      Status::Damaged);
  EXPECT_EQ(detail, "not a FictionBook: its root element is <html>");
  EXPECT_TRUE(doc.text.empty());
}

// A minimal .docx: the parts Word needs to open it, and those we read.
std::string docxOf(const std::string& body, const std::string& footnotes = "",
                   const std::string& endnotes = "") {
  // Fragments passed in rely on these prefixes. The notes parts below bind w alone, so a fragment
  // with mc elements would not be well-formed by namespace there.
  const std::string w = "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"";
  const std::string mc = "xmlns:mc=\"http://schemas.openxmlformats.org/markup-compatibility/2006\"";
  test::Entries entries = {
      {"[Content_Types].xml", "<Types/>"},
      {"word/document.xml",
       "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
       "<w:document " +
           w + " " + mc + "><w:body>" + body + "</w:body></w:document>"},
  };
  // An empty string leaves the part out of the archive altogether, which is how a document without
  // notes is made.
  if (!footnotes.empty())
    entries.push_back(
        {"word/footnotes.xml", "<w:footnotes " + w + ">" + footnotes + "</w:footnotes>"});
  if (!endnotes.empty())
    entries.push_back({"word/endnotes.xml", "<w:endnotes " + w + ">" + endnotes + "</w:endnotes>"});
  return zipOf(entries);
}

// Takes finished XML, not text; plain words go through run first.
std::string paragraph(const std::string& runs) {
  return "<w:p>" + runs + "</w:p>";
}
// The preserve attribute keeps spaces at the ends, as in "Рама ", which separate words across
// runs. The text is not escaped, so a caller has to write markup characters as references.
std::string run(const std::string& text) {
  return "<w:r><w:t xml:space=\"preserve\">" + text + "</w:t></w:r>";
}

// Paragraph numbers in the places follow the XML and not the lines of the text. The empty second
// paragraph makes "Поле" the third, and the text box is paragraph 10 while "после" goes back to
// paragraph 9 at character 4, after the three characters of "До ". A break counts as one
// character, which puts "строка" at 8. Neither the Fallback copy nor the separator notes take a
// number, so the first footnote is 11.
TEST(DocxTest, ReadsTheParagraphsAReaderSees) {
  // Pairs what must show with what must not. The tab stop and the vanish in the paragraph's own
  // properties neither add a tab nor hide its runs. A field gives its result 7 and not its
  // instruction; deleted and moved-away text goes, inserted text stays. A vanish with the value 0
  // hides nothing.
  const std::string body =
      paragraph(
          "<w:pPr><w:tabs><w:tab w:val=\"left\" w:pos=\"720\"/></w:tabs>"
          "<w:rPr><w:vanish/></w:rPr></w:pPr>" +
          run("Рама ") + "<w:r><w:rPr><w:b/></w:rPr><w:t>ра</w:t></w:r>" + run("ма") +
          "<w:r><w:tab/></w:r>" + run("стоит.")) +
      paragraph("") +  // an empty paragraph: counted, no line
      paragraph(run("Поле: ") +
                "<w:r><w:fldChar w:fldCharType=\"begin\"/></w:r>"
                "<w:r><w:instrText> PAGE \\* MERGEFORMAT </w:instrText></w:r>"
                "<w:r><w:fldChar w:fldCharType=\"separate\"/></w:r>" +
                run("7") + "<w:r><w:fldChar w:fldCharType=\"end\"/></w:r>") +
      paragraph(run("Было ") +
                "<w:del w:id=\"1\"><w:r><w:delText>удалено </w:delText></w:r></w:del>" +
                "<w:ins w:id=\"2\">" + run("вставлено") + "</w:ins>" +
                "<w:commentRangeStart w:id=\"0\"/>" + run(" тут") +
                "<w:commentRangeEnd w:id=\"0\"/><w:r><w:commentReference w:id=\"0\"/></w:r>") +
      paragraph(run("Видно") + "<w:r><w:rPr><w:vanish/></w:rPr><w:t>скрыто</w:t></w:r>" +
                "<w:r><w:rPr><w:vanish w:val=\"0\"/></w:rPr><w:t> и это</w:t></w:r>" +
                "<w:moveFrom w:id=\"3\">" + run("ушло") + "</w:moveFrom>") +
      paragraph(run("Строка") + "<w:r><w:br/></w:r>" + run("строка") +
                "<w:r><w:noBreakHyphen/></w:r>" + run("два") +
                "<w:r><w:footnoteReference w:id=\"1\"/></w:r>") +
      "<w:tbl><w:tr><w:tc>" + paragraph(run("ячейка")) + "</w:tc><w:tc>" +
      paragraph(run("вторая")) + "</w:tc></w:tr></w:tbl>" +
      paragraph(run("До ") +
                "<w:r><mc:AlternateContent><mc:Choice Requires=\"wps\"><w:drawing><w:txbxContent>" +
                paragraph(run("в рамке")) +
                "</w:txbxContent></w:drawing></mc:Choice><mc:Fallback><w:pict><w:txbxContent>" +
                paragraph(run("в рамке")) +
                "</w:txbxContent></w:pict></mc:Fallback></mc:AlternateContent></w:r>" +
                run("после"));
  // The two separator notes are told by their type, and "продолжение" must not appear although it
  // is ordinary text. The real note has two paragraphs and gives two lines.
  const std::string footnotes =
      "<w:footnote w:type=\"separator\" w:id=\"-1\">" + paragraph("<w:r><w:separator/></w:r>") +
      "</w:footnote><w:footnote w:type=\"continuationSeparator\" w:id=\"0\">" +
      paragraph(run("продолжение")) + "</w:footnote><w:footnote w:id=\"1\">" +
      paragraph("<w:r><w:footnoteRef/></w:r>" + run("Сноска.")) +
      paragraph(run("Её второй абзац.")) + "</w:footnote>";
  const std::string endnotes =
      "<w:endnote w:id=\"1\">" + paragraph(run("Концевая.")) + "</w:endnote>";
  const std::string file = docxOf(body, footnotes, endnotes);
  // The name says .doc, yet the content decides that this is a .docx.
  ASSERT_EQ(recognise("book.doc", file), Format::Docx);
  const Extracted doc = readOk(Format::Docx, file);
  // The text box cuts its paragraph in three lines, and "в рамке" comes once because just one of
  // Choice and Fallback is read. The space after "До" stays at the end of its line. Footnotes
  // follow the body, and endnotes follow them.
  EXPECT_EQ(doc.text,
            "Рама рама\tстоит.\n"
            "Поле: 7\n"
            "Было вставлено тут\n"
            "Видно и это\n"
            "Строка\n"
            "строка\u2011два\n"
            "ячейка\n"
            "вторая\n"
            "До \n"
            "в рамке\n"
            "после\n"
            "Сноска.\n"
            "Её второй абзац.\n"
            "Концевая.\n");
  test::expectRunsCoverText(doc);
  // The parts are the document, the footnotes and the endnotes; a span's part is an index into
  // this list.
  ASSERT_EQ(doc.parts.size(), 3u);
  EXPECT_EQ(doc.parts[1], "word/footnotes.xml");

  // Paragraph and character of a word: every <w:p> of the body counts,
  // then those of the notes.
  test::expectPlaces(doc, {
                              {"Рама", 1, 1},
                              {"стоит", 1, 11},
                              {"Поле", 3, 1},
                              {"тут", 4, 16},
                              {"Строка", 6, 1},
                              {"строка", 6, 8},
                              {"два", 6, 15},
                              {"ячейка", 7, 1},
                              {"вторая", 8, 1},
                              {"До", 9, 1},
                              {"в рамке", 10, 1},
                              {"после", 9, 4},
                              {"Сноска", 11, 1},
                              {"второй", 12, 4},
                              {"Концевая", 13, 1},
                          });
  // The span of a word split into two runs covers both, in the XML.
  const size_t split = doc.text.find("рама");
  const Span span = spanOf(doc, split, split + std::string("рама").size());
  EXPECT_EQ(span.part, 0u);
}

TEST(DocxTest, SpansLeadIntoTheXml) {
  const std::string file =
      docxOf(paragraph(run("Рама ") + "<w:r><w:t>ра</w:t></w:r><w:r><w:t>ма</w:t></w:r>"),
             "<w:footnote w:id=\"1\">" + paragraph(run("Сноска тут")) + "</w:footnote>");
  const Extracted doc = readOk(Format::Docx, file);
  ASSERT_EQ(doc.text, "Рама рама\nСноска тут\n");
  // Spans are offsets into the inflated XML, so the entry is unpacked before it is cut.
  const std::string body = test::entryOf(file, "word/document.xml");
  const std::string notes = test::entryOf(file, "word/footnotes.xml");
  // "Рама" is bytes 0 to 8 of the text, four letters of two bytes; the space is byte 8, and "рама"
  // runs from 9 to 17.
  const Span first = spanOf(doc, 0, 8);
  EXPECT_EQ(body.substr(first.offset, first.length), "Рама");
  const Span split = spanOf(doc, 9, 17);
  // The span runs from the first letter to the last and takes in the tags between the two runs.
  EXPECT_EQ(body.substr(split.offset, split.length), "ра</w:t></w:r><w:r><w:t>ма");
  const size_t tut = doc.text.find("тут");
  const Span note = spanOf(doc, tut, tut + 6);
  // The offset is good for the footnotes alone; using it on the document's XML would cut out
  // something else.
  EXPECT_EQ(note.part, 1u);
  EXPECT_EQ(notes.substr(note.offset, note.length), "тут");
}

std::string odtOf(const std::string& text) {
  // The paragraph "стиль" stands outside the body and must not come out as text. The xlink prefix
  // is not bound here, so a fragment with a link has to declare it itself.
  const std::string content =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<office:document-content "
      "xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
      "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\" "
      "xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\" "
      "xmlns:draw=\"urn:oasis:names:tc:opendocument:xmlns:drawing:1.0\" "
      "xmlns:svg=\"urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0\" "
      "xmlns:dc=\"http://purl.org/dc/elements/1.1/\">"
      "<office:automatic-styles><text:p>стиль</text:p></office:automatic-styles>"
      "<office:body><office:text>" +
      text + "</office:text></office:body></office:document-content>";
  return zipOf({{"mimetype", "application/vnd.oasis.opendocument.text"},
                {"META-INF/manifest.xml", "<manifest/>"},
                {"content.xml", content}});
}

TEST(OdtTest, ReadsParagraphsHeadingsAndThenTheNotes) {
  // Three typed spaces fold into one, while the s element with a count of 3 gives three. The
  // deleted paragraph in the tracked changes, the annotation, the frame's title and the numbers
  // that cite the notes are all left out.
  const std::string file = odtOf(
      "<text:tracked-changes><text:changed-region text:id=\"c1\"><text:deletion>"
      "<text:p>удалено</text:p></text:deletion></text:changed-region></text:tracked-changes>"
      "<text:h text:outline-level=\"1\">Глава</text:h>"
      "<text:p>Рама   стоит<text:s text:c=\"3\"/>у ра<text:span>мы</text:span><text:tab/>тут."
      "<text:note text:note-class=\"footnote\"><text:note-citation>1</text:note-citation>"
      "<text:note-body><text:p>Сноска.</text:p></text:note-body></text:note>"
      "<office:annotation><dc:creator>Редактор</dc:creator><text:p>Замечание</text:p>"
      "</office:annotation> Дальше<text:line-break/>строка"
      "<text:change-start text:change-id=\"c1\"/><text:change-end text:change-id=\"c1\"/></text:p>"
      "<text:p/>"
      "<text:list><text:list-item><text:p>пункт</text:p>"
      "<text:list><text:list-item><text:p>вложенный</text:p></text:list-item></text:list>"
      "</text:list-item></text:list>"
      "<table:table><table:table-row><table:table-cell><text:p>ячейка</text:p></table:table-cell>"
      "</table:table-row></table:table>"
      "<text:p>До <draw:frame><svg:title>рисунок</svg:title><draw:text-box>"
      "<text:p>в рамке</text:p></draw:text-box></draw:frame>после "
      "<text:a xlink:href=\"http://example.com\" xmlns:xlink=\"http://www.w3.org/1999/xlink\">"
      "ссылка</text:a></text:p>"
      "<text:p>Вторая<text:note><text:note-citation>2</text:note-citation><text:note-body>"
      "<text:p>Ещё сноска.</text:p></text:note-body></text:note></text:p>");
  // The name has no extension, so the format is told from the archive's content.
  ASSERT_EQ(recognise("book", file), Format::Odt);
  const Extracted doc = readOk(Format::Odt, file);
  // Both notes move behind the body in their order, so "Сноска." comes after "Вторая". The empty
  // paragraph gives no line but keeps its number, which makes "пункт" the fourth. The space after
  // "До" is dropped at the line's end, yet it still counts in the place of "после", character 4.
  EXPECT_EQ(doc.text,
            "Глава\n"
            "Рама стоит   у рамы\tтут. Дальше\n"
            "строка\n"
            "пункт\n"
            "вложенный\n"
            "ячейка\n"
            "До\n"
            "в рамке\n"
            "после ссылка\n"
            "Вторая\n"
            "Сноска.\n"
            "Ещё сноска.\n");
  test::expectRunsCoverText(doc);
  test::expectPlaces(doc, {
                              {"Глава", 1, 1},
                              {"стоит", 2, 6},
                              {"рамы", 2, 16},
                              {"Дальше", 2, 26},
                              {"строка", 2, 33},
                              {"пункт", 4, 1},
                              {"вложенный", 5, 1},
                              {"ячейка", 6, 1},
                              {"в рамке", 8, 1},
                              {"после", 7, 4},
                              {"Вторая", 9, 1},
                              {"Сноска", 10, 1},
                              {"Ещё", 11, 1},
                          });
  const std::string content = test::entryOf(file, "content.xml");
  const size_t split = doc.text.find("рамы");
  // The word starts before the span element and ends inside it, so its source includes the opening
  // tag but not the closing one.
  const Span span = spanOf(doc, split, split + std::string("рамы").size());
  EXPECT_EQ(content.substr(span.offset, span.length), "ра<text:span>мы");
}

}  // namespace
}  // namespace qlt::document
