// A document checked as a run checks it: the file recognised (or its reading
// forced), read and extracted by readDocument inside the real checkText, its
// prose checked, and each finding placed in the file through the document's
// map and written by the real FormatReport.
//   byte 0  the reading: 0 recognised by content and name, 1..6 --input=
//           text, markdown, html, fb2, docx, odt
//   byte 1  the file's name: a.md, a.html, a.fb2, a.docx, a.odt, a.txt,
//           a.fb2.zip
//   byte 2  bit 0: the rest is the XML of an archive built around it (the
//           document of a .docx, the content of an .odt, the book of a
//           .fb2.zip) instead of the file; bit 1: no wordcount pass; bit 2:
//           --format=gnu instead of json
//   then the bytes.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "document_checks.h"
#include "driver.h"
#include "support/fake_console.h"

namespace {

using qlt::document::Format;

constexpr const char* kNames[] = {"a.md",  "a.html", "a.fb2",    "a.docx",
                                  "a.odt", "a.txt",  "a.fb2.zip"};
constexpr std::optional<Format> kReadings[] = {std::nullopt, Format::Text,        Format::Markdown,
                                               Format::Html, Format::FictionBook, Format::Docx,
                                               Format::Odt};

bool validUtf8(const std::string& s) {
  return qlt::fuzz::validUtf8(s);
}

// Checks where each finding is said to stand against the document itself,
// and hands it on to the real output.
class PlaceChecks final : public qlt::FindingOutput {
 public:
  PlaceChecks(const qlt::Run& run, qlt::FindingOutput& next) : run_(run), next_(next) {}

  qlt::Verdict take(const qlt::LocatedFinding& finding) override {
    ++findings;
    const qlt::DocumentText* document = run_.document.get();
    QLT_FUZZ_CHECK(finding.document == document);
    if (document == nullptr) return next_.take(finding);
    for (const qlt::LocatedWord* word : {&finding.earlier, &finding.current}) check(*word, finding);
    const qlt::RecordPlace record = qlt::recordPlaceOf(finding);
    const qlt::WordPlace current = qlt::placeOf(finding, finding.current);
    QLT_FUZZ_CHECK(record.number == (current.inParagraph ? current.paragraph : current.line));
    return next_.take(finding);
  }

  int findings = 0;

 private:
  void check(const qlt::LocatedWord& word, const qlt::LocatedFinding& finding) const {
    const qlt::document::Extracted& prose = run_.document->prose();
    QLT_FUZZ_CHECK(word.at.offset >= 0 &&
                   static_cast<size_t>(word.at.offset) + word.byteCount <= prose.text.size());
    const qlt::WordPlace place = qlt::placeOf(finding, word);
    const bool paragraphs = prose.format == Format::Docx || prose.format == Format::Odt;
    QLT_FUZZ_CHECK(place.inParagraph == paragraphs);
    if (paragraphs) {
      QLT_FUZZ_CHECK(place.paragraph >= 1 && place.character >= 1 && place.length >= 1);
      std::string opening;
      run_.document->appendOpening(opening, place.paragraph);
      QLT_FUZZ_CHECK(validUtf8(opening) && opening.find('\n') == std::string::npos);
      return;
    }
    // The place stands inside the bytes its spans point into, on the line
    // that the line feeds before it give.
    const std::string& spanned = prose.book.empty() ? file : prose.book;
    QLT_FUZZ_CHECK(place.offset + place.length <= spanned.size() && place.length >= 1);
    size_t lineFeeds = 0;
    for (size_t i = 0; i < place.offset; ++i) lineFeeds += spanned[i] == '\n';
    QLT_FUZZ_CHECK(place.line == lineFeeds + 1);
    QLT_FUZZ_CHECK(place.column >= 1 && place.screenColumn >= 1);
    const size_t lineStart = spanned.rfind('\n', place.offset == 0 ? 0 : place.offset - 1);
    const size_t before = place.offset == 0 || lineStart == std::string::npos
                              ? place.offset
                              : place.offset - lineStart - 1;
    QLT_FUZZ_CHECK(place.column <= before + 1);
  }

 public:
  std::string file;

 private:
  const qlt::Run& run_;
  qlt::FindingOutput& next_;
};

class Quiet final : public qlt::CountingHooks {
 public:
  void countingBegins() override {}
  void say(const char*) override {}
  bool escPressed() override { return false; }
};

class Stages final : public qlt::RunStages {
 public:
  explicit Stages(qlt::FindingOutput& output) : output_(output) {}
  std::optional<qlt::CheckResult> textReady(qlt::Run&) override { return std::nullopt; }
  qlt::CountingHooks& countingHooks() override { return hooks_; }
  qlt::RunLogSink& dumpLog() override { return log_; }
  qlt::WordProgress* progress() override { return nullptr; }
  qlt::FindingOutput& output() override { return output_; }

 private:
  qlt::FindingOutput& output_;
  Quiet hooks_;
  qlt::test::StringLogSink log_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qlt::fuzz::ByteReader in(data, size);
  const std::optional<Format> reading = kReadings[in.byte() % 7];
  const std::string name = kNames[in.byte() % 7];
  const uint8_t flags = in.byte();
  const std::string rest(reinterpret_cast<const char*>(in.rest()), in.restSize());
  std::string file = rest;
  if ((flags & 1) != 0) {
    if (name == "a.docx")
      file = qlt::fuzz::zipInMemory(
          {{"[Content_Types].xml", "<Types/>"}, {"word/document.xml", rest}});
    else if (name == "a.odt")
      file = qlt::fuzz::zipInMemory(
          {{"mimetype", "application/vnd.oasis.opendocument.text"}, {"content.xml", rest}});
    else if (name == "a.fb2.zip")
      file = qlt::fuzz::zipInMemory({{"book.fb2", rest}});
  }
  const std::string path = qlt::fuzz::privateFile(name.c_str());
  qlt::test::writeFile(path, file);

  auto run = std::make_unique<qlt::Run>();
  qlt::Settings& settings = run->settings;
  settings.format = (flags & 4) != 0 ? qlt::OutputFormat::Gnu : qlt::OutputFormat::Json;
  settings.useWordCount = (flags & 2) == 0;
  settings.input = reading;
  qlt::chooseFile(settings, path);
  qlt::test::FakeConsole console;
  qlt::FormatReport report(console, settings.fileName, settings.format);
  PlaceChecks checks(*run, report);
  checks.file = file;
  Stages stages(checks);
  const qlt::CheckResult result = qlt::checkText(*run, stages);

  const bool plain = reading == Format::Text || run->document == nullptr;
  switch (result.end) {
    case qlt::CheckEnd::Checked:
      break;
    case qlt::CheckEnd::Failed:
      // A document that cannot be read is never half checked; what is read
      // as plain text may be no text (the classifier refuses it).
      QLT_FUZZ_CHECK((result.fault == qlt::Fault::CannotReadDocument && !result.detail.empty()) ||
                     result.fault == qlt::Fault::NotText || result.fault == qlt::Fault::Utf16Text);
      QLT_FUZZ_CHECK(run->document == nullptr);
      QLT_FUZZ_CHECK(checks.findings == 0 && console.out.empty());
      return 0;
    default:
      QLT_FUZZ_CHECK(false);
  }
  if (plain) return 0;
  // One line a finding, UTF-8 whatever the document.
  QLT_FUZZ_CHECK(validUtf8(console.out));
  size_t lines = 0;
  for (char c : console.out) lines += c == '\n';
  QLT_FUZZ_CHECK(lines == static_cast<size_t>(checks.findings));
  return 0;
}
