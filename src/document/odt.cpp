// OpenDocument .odt: the paragraphs and headings of content.xml, then the
// paragraphs of its notes, which stand inside the paragraphs that cite them
// and are read in a second pass. Comments (annotations), the record of
// tracked changes (which holds the deleted text), the citation marks of
// the notes and the descriptions of pictures are no prose.
#include <cstdlib>
#include <string>
#include <vector>

#include "xml.h"

namespace qlt::document {

namespace {

constexpr std::string_view kText = "urn:oasis:names:tc:opendocument:xmlns:text:1.0";
constexpr std::string_view kOffice = "urn:oasis:names:tc:opendocument:xmlns:office:1.0";
constexpr std::string_view kSvg = "urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0";

class Content final : public XmlHandler {
 public:
  // The body's pass reads all but the notes; the notes' pass only those.
  Content(Builder* builder, bool notes) : builder_(*builder), notes_(notes) {}

  void start(const XmlName& name, const char** attributes, uint64_t offset) override {
    if (skipping_ > 0) {
      ++skipping_;
      return;
    }
    const bool text = name.space == kText;
    if (name.is(kOffice, "body")) inBody_ = true;
    if (!inBody_) return;
    if (text && name.local == "note") {
      if (!notes_) skipping_ = 1;
      return;
    }
    if (text && name.local == "note-body") ++inNote_;
    if (name.is(kOffice, "annotation") || name.space == kSvg ||
        (text && (name.local == "tracked-changes" || name.local == "note-citation"))) {
      skipping_ = 1;
      return;
    }
    if (!reading()) return;
    if (text && (name.local == "p" || name.local == "h")) {
      builder_.openParagraph(offset);
    } else if (text && builder_.inParagraph()) {
      startInParagraph(name, attributes, offset);
    }
  }

  void end(const XmlName& name, uint64_t offset) override {
    if (skipping_ > 0) {
      --skipping_;
      return;
    }
    if (name.is(kOffice, "body")) inBody_ = false;
    if (name.space != kText) return;
    if (name.local == "note-body") --inNote_;
    if (name.local == "p" || name.local == "h") {
      builder_.closeParagraph(offset);
    }
  }

  void text(std::string_view utf8, const XmlSource& source) override {
    if (skipping_ == 0 && reading() && builder_.inParagraph()) addXmlText(builder_, utf8, source);
  }

 private:
  // The blanks and breaks that a paragraph of the text namespace holds.
  void startInParagraph(const XmlName& name, const char** attributes, uint64_t offset) {
    if (name.local == "s") {
      const char* count = attributeOf(attributes, "c");
      const long n = count == nullptr ? 1 : std::strtol(count, nullptr, 10);
      kept(std::string(static_cast<size_t>(n < 1 ? 1 : n > 1024 ? 1024 : n), ' '), offset);
    } else if (name.local == "tab") {
      kept("\t", offset);
    } else if (name.local == "line-break") {
      builder_.lineBreak(offset);
    }
  }

  bool reading() const { return inBody_ && (notes_ ? inNote_ > 0 : true); }
  // Blanks that the element spells out, which do not collapse.
  void kept(const std::string& blanks, uint64_t offset) {
    builder_.setCollapse(false);
    builder_.whole(blanks, offset, 0);
    builder_.setCollapse(true);
  }

  Builder& builder_;
  bool notes_;
  int skipping_ = 0;
  int inNote_ = 0;
  bool inBody_ = false;
};

}  // namespace

Status readOdt(std::string_view bytes, const Options& options, Extracted* out,
               std::string* detail) {
  ZipArchive zip;
  if (!zip.open(bytes, detail)) return Status::Damaged;
  if (!zip.has("content.xml")) {
    *detail = "no OpenDocument text: the zip archive holds no content.xml";
    return Status::Damaged;
  }
  std::string xml;
  Status status = zip.read("content.xml", options.limits, &xml, detail);
  if (status != Status::Ok) return status;
  out->parts = {"content.xml"};
  Builder builder(out);
  for (bool notes : {false, true}) {
    Content content(&builder, notes);
    std::string encoding;
    status = parseXml(xml, options.limits, &content, detail, &encoding);
    if (status != Status::Ok) {
      *detail = "content.xml: " + *detail;
      return status;
    }
    builder.boundary(xml.size());
  }
  if (!builder.finish(xml.size())) {
    *detail = "too large a text";
    return Status::Refused;
  }
  return Status::Ok;
}

}  // namespace qlt::document
