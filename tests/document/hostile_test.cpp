// Damaged and hostile files: each gets its status and a message that names
// the fault, and the readers stay within their bounds of memory and time
// (the limits stop them early; nothing here measures time).
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <string>

#include "document.h"
#include "document_support.h"

namespace qlt::document {
namespace {

using test::zipOf;

// Builds damaged, oversized and deeply nested documents in memory and checks that extract turns
// them down with the expected status and message. Refusals go through failureOf, which also
// demands that nothing half read is left behind, while the controls that must still read go
// through test::readOk. Word cases start from docxWith, whose archive some tests then alter byte
// by byte. Two tests compare the peak memory of the process before and after, so the first reading
// has to come once the input is built. Messages are compared word for word, line numbers included.
struct Failure {
  Status status;
  std::string detail;
};

// Runs extract into a fresh Extracted and hands back the status and the message. The expectation
// inside holds for each call: a reader that stops halfway must leave neither text nor runs, so
// this helper does not suit input that reads well and yields text.
Failure failureOf(Format format, const std::string& bytes, const Options& options = {}) {
  Extracted doc;
  std::string detail;
  const Status status = extract(format, bytes, options, &doc, &detail);
  EXPECT_TRUE(doc.text.empty() && doc.runs.empty()) << "a half result: " << doc.text;
  return {status, detail};
}

// The XML goes in as given, neither escaped nor checked, so a caller can pass a broken document or
// plain zero bytes.
std::string docxWith(const std::string& documentXml) {
  return zipOf({{"[Content_Types].xml", "<Types/>"}, {"word/document.xml", documentXml}});
}

// On Linux ru_maxrss is in kilobytes and is the highest resident size reached so far; it does not
// fall when memory is freed. The difference of two calls shows growth past the earlier peak, not
// what one call used.
long peakKilobytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

TEST(DamagedTest, EachFaultIsNamed) {
  const std::string docx = docxWith(
      "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\">"
      "<w:body><w:p><w:r><w:t>Рама</w:t></w:r></w:p></w:body></w:document>");
  // The deflated bytes of the document, past its local header.
  std::string corrupt = docx;
  // The first match is the name in the local header, as the central directory stands at the end of
  // the archive. Thirty fixed bytes precede the name there.
  const size_t header = corrupt.find("word/document.xml") - 30;
  // Length of the extra field, little-endian at offset 28. The casts keep a byte of 0x80 or more
  // from turning negative.
  const auto extra = static_cast<unsigned char>(corrupt[header + 28]) |
                     static_cast<unsigned char>(corrupt[header + 29]) << 8;
  // The name is 17 bytes long, so without an extra field the data starts 47 bytes after the header
  // does.
  const size_t data = header + 30 + 17 + static_cast<size_t>(extra);
  // Inverting changes each of the eight bytes whatever its value. The headers and the directory
  // stay intact, so the archive still opens and the fault lies in the entry.
  for (size_t i = data; i < data + 8; ++i) corrupt[i] = static_cast<char>(~corrupt[i]);
  struct Row {
    const char* what;
    Format format;
    std::string bytes;
    Status status;
    std::string detail;
  } rows[] = {
      {"a truncated zip", Format::Docx, docx.substr(0, docx.size() - 30), Status::Damaged,
       "not a complete zip archive"},
      {"no zip at all", Format::Odt, "Рама стоит.\n", Status::Damaged,
       "not a complete zip archive"},
      {"a zip without the document", Format::Docx, zipOf({{"word/other.xml", "<x/>"}}),
       Status::Damaged, "no Word document: the zip archive holds no word/document.xml"},
      {"an odt without its content", Format::Odt, zipOf({{"mimetype", "x"}}), Status::Damaged,
       "no OpenDocument text: the zip archive holds no content.xml"},
      {"a mismatched tag", Format::FictionBook,
       "<FictionBook>\n<body>\n<p>текст</section>\n</body></FictionBook>", Status::Damaged,
       "line 3: mismatched tag"},
      {"a truncated book", Format::FictionBook, "<FictionBook>\n<body><p>текст", Status::Damaged,
       "line 2: no element found"},
      {"bytes that are no XML", Format::FictionBook, "\x01\x02\x03", Status::Damaged,
       "line 1: not well-formed (invalid token)"},
      {"malformed XML inside a docx", Format::Docx,
       docxWith("<w:document xmlns:w=\"urn:x\"><w:body>"), Status::Damaged,
       "word/document.xml: line 1: no element found"},
      {"an encoding nobody knows", Format::FictionBook,
       "<?xml version=\"1.0\" encoding=\"x-no-such\"?><FictionBook/>", Status::Unsupported,
       "line 1: unknown encoding x-no-such"},
      {"a zip of two books", Format::FictionBook, zipOf({{"a.fb2", "<a/>"}, {"b.fb2", "<b/>"}}),
       Status::Unsupported, "the zip archive holds more than one .fb2 book"},
  };
  for (const Row& row : rows) {
    const Failure failure = failureOf(row.format, row.bytes);
    EXPECT_EQ(failure.status, row.status) << row.what;
    EXPECT_EQ(failure.detail, row.detail) << row.what;
  }
  // Kept out of the table because just a part of this message is compared.
  const Failure damaged = failureOf(Format::Docx, corrupt);
  EXPECT_EQ(damaged.status, Status::Damaged) << damaged.detail;
  EXPECT_NE(damaged.detail.find("damaged in the zip archive"), std::string::npos) << damaged.detail;
}

// An entry of zeros inflates a thousand times over: it is refused once it
// has inflated past the point where the ratio counts, long before its end.
TEST(HostileTest, AZipBombIsRefusedEarly) {
  const std::string zeros(std::size_t{64} << 20, '\0');
  const std::string bomb = docxWith(zeros);
  // Guards the premise: were the entry stored or poorly packed, the ratio limit would not be what
  // stops it.
  ASSERT_LT(bomb.size(), std::size_t{1} << 20);
  // Taken once both strings exist, so the 64 MB of zeros already count in the peak. The bound
  // below is 48 MB, less than holding the whole inflated entry would add.
  const long before = peakKilobytes();
  const Failure failure = failureOf(Format::Docx, bomb);
  EXPECT_EQ(failure.status, Status::Refused);
  EXPECT_EQ(failure.detail,
            "word/document.xml inflates to more than 100 times its compressed size");
  // Refused at 16 MB of its 64: the peak grew by far less than the entry.
  EXPECT_LT(peakKilobytes() - before, 48 * 1024);
}

TEST(HostileTest, AnEntryPastTheCapIsRefusedWhateverItsDirectorySays) {
  std::string text = "<w:document>";
  // The changing numbers keep the text from shrinking a hundredfold, so the size cap is met before
  // the ratio limit. The loop ends near i = 156000, where i * 7919 is about 1.24 billion and still
  // fits a 32-bit int.
  for (int i = 0; text.size() < (3u << 20); ++i)
    text += "<w:p>" + std::to_string(i * 7919) + "</w:p>";
  text += "</w:document>";
  std::string zip = docxWith(text);
  // The directory claims a tiny entry.
  const size_t directory = zip.rfind(std::string("PK\1\2", 4));
  ASSERT_NE(directory, std::string::npos);
  for (size_t at = 0; (at = zip.find(std::string("PK\1\2", 4), at)) != std::string::npos; at += 4) {
    // Offset 24 of a directory record holds the uncompressed size, four bytes little-endian, so
    // the record now claims 10 bytes. The local headers keep what they said.
    zip[at + 24] = 10, zip[at + 25] = zip[at + 26] = zip[at + 27] = 0;
  }
  Options options;
  options.limits.maxEntryBytes = 1u << 20;
  const Failure lying = failureOf(Format::Docx, zip, options);
  // Any status but Ok will do, since both the false size and the cap are grounds for turning the
  // file down.
  EXPECT_NE(lying.status, Status::Ok) << lying.detail;

  // The same text with a truthful directory: here the cap decides, and the message is fixed.
  const Failure capped = failureOf(Format::Docx, docxWith(text), options);
  EXPECT_EQ(capped.status, Status::Refused);
  EXPECT_EQ(capped.detail, "word/document.xml inflates past 1 MB");
}

TEST(HostileTest, EntityExpansionIsRefused) {
  std::string laughs = "<?xml version=\"1.0\"?>\n<!DOCTYPE FictionBook [\n<!ENTITY l0 \"ха\">\n";
  for (int i = 1; i <= 10; ++i) {
    laughs += "<!ENTITY l" + std::to_string(i) + " \"";
    for (int k = 0; k < 10; ++k) laughs += "&l" + std::to_string(i - 1) + ";";
    laughs += "\">\n";
  }
  laughs += "]>\n<FictionBook><body><p>&l10;</p></body></FictionBook>\n";
  const long before = peakKilobytes();
  const Failure failure = failureOf(Format::FictionBook, laughs);
  EXPECT_EQ(failure.status, Status::Refused);
  EXPECT_EQ(failure.detail, "line 15: entities expand past 100 times the document");
  EXPECT_LT(peakKilobytes() - before, 64 * 1024);

  // A little expansion is XML as any other, and maps to its reference.
  const std::string fine =
      "<!DOCTYPE FictionBook [<!ENTITY r \"рама\">]>\n<FictionBook><body><p>Вот &r; тут</p></body>"
      "</FictionBook>";
  const Extracted doc = test::readOk(Format::FictionBook, fine);
  EXPECT_EQ(doc.text, "Вот рама тут\n");
  const size_t at = doc.text.find("рама");
  // The word takes eight bytes of UTF-8 in the text, but its source is the three bytes of the
  // reference.
  const Span span = spanOf(doc, at, at + 8);
  EXPECT_EQ(fine.substr(span.offset, span.length), "&r;");
}

TEST(HostileTest, AnExternalEntityIsNeverLoaded) {
  qlt::test::TempDir dir;
  const std::string secret = dir.file("secret.txt");
  // The file exists and holds the word, so a text without it means that the entity was not loaded,
  // not that the path was wrong.
  qlt::test::writeFile(secret, "тайноеслово");
  const std::string book =
      "<?xml version=\"1.0\"?>\n<!DOCTYPE FictionBook [\n<!ENTITY xxe SYSTEM \"file://" + secret +
      "\">\n]>\n<FictionBook><body><p>до &xxe; после</p></body></FictionBook>\n";
  const Extracted doc = test::readOk(Format::FictionBook, book);
  // The entity gives nothing, and the spaces on its two sides fold into one.
  EXPECT_EQ(doc.text, "до после\n");
  EXPECT_EQ(doc.text.find("тайноеслово"), std::string::npos);

  // Nor through a parameter entity of the DTD.
  const std::string parameter = "<!DOCTYPE FictionBook [<!ENTITY % p SYSTEM \"file://" + secret +
                                "\"> %p;]><FictionBook><body><p>текст</p></body></FictionBook>";
  Extracted other;
  std::string detail;
  // The status is left open: the book may be read or turned down, as long as the word does not get
  // into the text.
  extract(Format::FictionBook, parameter, {}, &other, &detail);
  EXPECT_EQ(other.text.find("тайноеслово"), std::string::npos) << other.text;
}

TEST(HostileTest, DeepNestingIsRefused) {
  std::string sections;
  // The sections are not closed, which would be a mismatched tag at the end of the body. The depth
  // limit must stop the parser at an opening tag, before it gets there.
  for (int i = 0; i < 300; ++i) sections += "<section>";
  const std::string book = "<FictionBook>\n<body>" + sections + "<p>текст</p></body></FictionBook>";
  const Failure xml = failureOf(Format::FictionBook, book);
  EXPECT_EQ(xml.status, Status::Refused);
  EXPECT_EQ(xml.detail, "line 2: elements nested deeper than 256");

  std::string divs;
  for (int i = 0; i < 100000; ++i) divs += "<div><b>";
  const Failure html = failureOf(Format::Html, "<html><body>\n" + divs + "слово</body></html>");
  EXPECT_EQ(html.status, Status::Refused);
  EXPECT_EQ(html.detail, "line 2: more than 4096 elements open at once");

  // As deep as allowed still reads, and a page of paragraphs left open (no
  // depth at all) is no deep page.
  std::string open;
  // Stays below 4096 with room for the html and body elements around the divs.
  for (int i = 0; i < 4000; ++i) open += "<div>";
  EXPECT_EQ(test::readOk(Format::Html, open + "слово").text, "слово\n");
  std::string paragraphs;
  // In HTML a new paragraph closes the open one and a br holds nothing, so the depth does not
  // grow. The break at the end of a paragraph must not add an empty line, or the count would pass
  // 20000.
  for (int i = 0; i < 20000; ++i) paragraphs += "<p>абзац<br>";
  EXPECT_EQ(test::linesOf(test::readOk(Format::Html, paragraphs).text).size(), 20000u);
}

}  // namespace
}  // namespace qlt::document
