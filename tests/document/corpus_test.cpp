// A chapter of a real novel from the shared corpus, written by the test in
// each format (Markdown by our code, the others by pandoc from it), reads
// back as the chapter's paragraphs, and every word leads to itself in the
// file.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "document.h"
#include "document_support.h"

namespace qlt::document {
namespace {

const std::string kCorpus = std::string(QLT_CORPUS_DIR) + "/gogol_mertvye_dushi.txt";

class CorpusChapter : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!qlt::test::fileExists(kCorpus))
      GTEST_SKIP() << "the shared corpus is not here: " << kCorpus;
    paragraphs_ =
        qlt::test::chapterParagraphs(qlt::test::readFile(kCorpus), "ГЛАВА ПЕРВАЯ", "ГЛАВА ВТОРАЯ");
    ASSERT_EQ(paragraphs_.size(), 9u);  // the heading and eight paragraphs
    markdown_ = qlt::test::markdownOf(paragraphs_);
    qlt::test::writeFile(dir_.file("chapter.md"), markdown_);
  }

  // The chapter written by pandoc as `extension`, or empty without pandoc.
  std::string byPandoc(const std::string& extension, const std::string& extra = "") {
    if (std::system("command -v pandoc >/dev/null 2>&1") != 0) return {};
    const std::string out = dir_.file("chapter." + extension);
    const std::string command = "pandoc -f markdown-smart " + extra + " -o '" + out + "' '" +
                                dir_.file("chapter.md") + "' 2>/dev/null";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return qlt::test::readFile(out);
  }

  void expectParagraphs(const Extracted& doc) {
    const std::vector<std::string> lines = test::linesOf(doc.text);
    ASSERT_EQ(lines.size(), paragraphs_.size());
    for (size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(lines[i], paragraphs_[i]) << "line " << i;
    test::expectRunsCoverText(doc);
  }

  // Every word whose span holds no markup reads as itself there, in the
  // encoding of `bytes`; at least `share` of all words are such.
  void expectWordsLead(const Extracted& doc, const std::vector<std::string>& parts,
                       const char* encoding = nullptr) {
    const std::vector<test::Word> words = test::wordsOf(doc.text);
    ASSERT_GT(words.size(), 3000u);
    size_t plain = 0;
    for (const test::Word& word : words) {
      const Span span = spanOf(doc, word.begin, word.end);
      ASSERT_LT(span.part, parts.size());
      const std::string& bytes = parts[span.part];
      ASSERT_LE(span.offset + span.length, bytes.size());
      const std::string inFile = bytes.substr(span.offset, span.length);
      const std::string wanted = doc.text.substr(word.begin, word.end - word.begin);
      if (inFile.find_first_of("<&\\") != std::string::npos) {
        // Markup inside the word: the span still begins on its first letter.
        const std::string first = wanted.substr(0, (wanted[0] & 0x80) != 0 ? 2 : 1);
        EXPECT_EQ(inFile.substr(0, encoding == nullptr ? first.size() : 1),
                  encoding == nullptr ? first : test::encoded(first, encoding))
            << wanted;
        continue;
      }
      EXPECT_EQ(inFile, encoding == nullptr ? wanted : test::encoded(wanted, encoding));
      ++plain;
    }
    EXPECT_GT(plain, words.size() * 9 / 10);
  }

  // For .docx and .odt: each line is one paragraph of the document.
  void expectParagraphNumbers(const Extracted& doc) {
    size_t line = 0;
    for (size_t at = 0; at < doc.text.size(); at = doc.text.find('\n', at) + 1, ++line) {
      const ParagraphPlace place = paragraphOf(doc, at);
      EXPECT_EQ(place.paragraph, line + 1);
      EXPECT_EQ(place.character, 1u);
    }
    // A word inside the last paragraph: the characters before it, plus one.
    const size_t lineStart = doc.text.rfind('\n', doc.text.size() - 2) + 1;
    const size_t word = doc.text.find(' ', lineStart + 100) + 1;
    const std::string before = doc.text.substr(lineStart, word - lineStart);
    EXPECT_EQ(paragraphOf(doc, word).character, 1 + qlt::test::codePoints(before).size());
  }

  qlt::test::TempDir dir_;
  std::vector<std::string> paragraphs_;
  std::string markdown_;
};

TEST_F(CorpusChapter, Markdown) {
  ASSERT_EQ(recognise("chapter.md", markdown_), Format::Markdown);
  const Extracted doc = test::readOk(Format::Markdown, markdown_);
  expectParagraphs(doc);
  expectWordsLead(doc, {markdown_});
}

TEST_F(CorpusChapter, Html) {
  const std::string html = byPandoc("html", "-s --metadata pagetitle=Заглавие");
  if (html.empty()) GTEST_SKIP() << "pandoc is not installed";
  ASSERT_EQ(recognise("chapter", html), Format::Html);
  const Extracted doc = test::readOk(Format::Html, html);
  expectParagraphs(doc);
  EXPECT_EQ(doc.text.find("Заглавие"), std::string::npos) << "the head is no prose";
  expectWordsLead(doc, {html});
}

TEST_F(CorpusChapter, FictionBook) {
  const std::string book = byPandoc("fb2");
  if (book.empty()) GTEST_SKIP() << "pandoc is not installed";
  ASSERT_EQ(recognise("chapter", book), Format::FictionBook);
  const Extracted utf8 = test::readOk(Format::FictionBook, book);
  expectParagraphs(utf8);
  expectWordsLead(utf8, {book});

  // The same book in Windows-1251, as its declaration then says.
  std::string declared = book;
  const size_t encoding = declared.find("encoding=\"UTF-8\"");
  ASSERT_NE(encoding, std::string::npos);
  declared.replace(encoding, 16, "encoding=\"windows-1251\"");
  const std::string cp1251 = test::encoded(declared, "CP1251");
  const Extracted doc = test::readOk(Format::FictionBook, cp1251);
  EXPECT_EQ(doc.text, utf8.text);
  EXPECT_EQ(doc.sourceEncoding, "windows-1251");
  expectWordsLead(doc, {cp1251}, "CP1251");
}

TEST_F(CorpusChapter, Docx) {
  const std::string docx = byPandoc("docx");
  if (docx.empty()) GTEST_SKIP() << "pandoc is not installed";
  ASSERT_EQ(recognise("chapter.doc", docx), Format::Docx);
  const Extracted doc = test::readOk(Format::Docx, docx);
  expectParagraphs(doc);
  expectParagraphNumbers(doc);
  ASSERT_EQ(doc.parts[0], "word/document.xml");  // then the notes pandoc always writes
  expectWordsLead(doc, {test::entryOf(docx, "word/document.xml")});
}

TEST_F(CorpusChapter, Odt) {
  const std::string odt = byPandoc("odt");
  if (odt.empty()) GTEST_SKIP() << "pandoc is not installed";
  ASSERT_EQ(recognise("chapter", odt), Format::Odt);
  const Extracted doc = test::readOk(Format::Odt, odt);
  expectParagraphs(doc);
  expectParagraphNumbers(doc);
  expectWordsLead(doc, {test::entryOf(odt, "content.xml")});
}

}  // namespace
}  // namespace qlt::document
