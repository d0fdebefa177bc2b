// A file read as a document, in the driver: the bound on what is read into
// memory, and the opening words that name a paragraph of a .docx or .odt.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>

#include "driver.h"
#include "support/test_support.h"

namespace qlt {
namespace {

constexpr int64_t kLimit = int64_t{1} << 20;

// readDocument on `bytes` as the file `name`, under a limit of 1 MB.
std::optional<CheckResult> readUnderLimit(const std::string& name, const std::string& bytes,
                                          qlt::Run& run) {
  test::TempDir dir;
  const std::string path = dir.file(name);
  test::writeFile(path, bytes);
  chooseFile(run.settings, path);
  run.input = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  EXPECT_GE(run.input, 0);
  return readDocument(run, kLimit);
}

TEST(DocumentInputTest, ADocumentOverTheLimitIsRefusedAndATextIsNot) {
  const std::string large(kLimit + 1, 'a');
  const std::string zipStart = std::string("PK\3\4", 4) + std::string(22, '\0') +
                               std::string("\21\0\0\0", 4) + "word/document.xml";
  struct Row {
    const char* what;
    const char* name;
    std::string bytes;
    bool refused;
  } rows[] = {
      {"a Markdown file by its name", "a.md", large, true},
      {"a zip by its first entry", "a.zip", zipStart + large, true},
      {"a plain text: the line reader's, of any size", "a.txt", large, false},
      {"a Markdown file just within", "a.md", large.substr(1), false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    auto run = std::make_unique<qlt::Run>();
    const std::optional<CheckResult> end = readUnderLimit(row.name, row.bytes, *run);
    EXPECT_EQ(end.has_value(), row.refused);
    if (end) {
      EXPECT_EQ(end->fault, Fault::CannotReadDocument);
      EXPECT_EQ(end->detail, "a document over 1 MB, more than is read into memory");
      EXPECT_EQ(run->document, nullptr);
    }
  }
}

// -w leaves the name out, not the content; and the word-processor reading
// is off for what is read as a document.
TEST(DocumentInputTest, TheWordProcessorReadingIsForPlainText) {
  const std::string html = "<!DOCTYPE html><p>Рама</p>";
  struct Row {
    const char* name;
    std::string bytes;
    bool wordMode;
    bool document;
  } rows[] = {
      {"a.md", "Рама *рама*\n", true, false},
      {"a.doc", html, false, true},
      {"a.html", html, true, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto run = std::make_unique<qlt::Run>();
    run->settings.wordModeAsked = row.wordMode;
    EXPECT_FALSE(readUnderLimit(row.name, row.bytes, *run).has_value());
    EXPECT_EQ(run->document != nullptr, row.document);
    EXPECT_EQ(run->settings.wordMode, !row.document);
  }
}

// A .docx paragraph whose text box (paragraph 2) stands inside it: each
// paragraph is named by the start of its own first line.
TEST(DocumentInputTest, AParagraphIsNamedByItsOpeningWords) {
  document::Extracted prose;
  prose.format = document::Format::Docx;
  const std::string first = "Рама стояла у окна, и за окном шёл долгий осенний дождь.\n";
  const std::string box = "Надпись в рамке\n";
  const std::string rest = "и после рамки  \n";
  prose.text = first + box + rest;
  prose.lines = {{0, 1, 1},
                 {static_cast<uint32_t>(first.size()), 2, 1},
                 {static_cast<uint32_t>(first.size() + box.size()), 1, 58}};
  const DocumentText document("", std::move(prose));
  struct Row {
    uint32_t paragraph;
    std::string opening;
  } rows[] = {
      // Forty characters, cut back to the last whole word.
      {1, "Рама стояла у окна, и за окном шёл\u2026"},
      {2, "Надпись в рамке"},
      {3, ""},  // no prose of its own
  };
  for (const Row& row : rows) {
    std::string out = "(";
    document.appendOpening(out, row.paragraph);
    EXPECT_EQ(out, "(" + row.opening) << row.paragraph;
  }
}

}  // namespace
}  // namespace qlt
