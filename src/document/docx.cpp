// Word .docx: the paragraphs of the body, then those of the footnotes and
// the endnotes. Field codes, deleted revisions, text moved away, hidden text
// and the separators between the notes and the page are no prose, nor is the
// fallback copy of a text box that a newer copy stands for.
#include <string>
#include <vector>

#include "xml.h"

namespace qlt::document {

namespace {

// The same vocabulary has a transitional and a strict namespace, and a document may use either.
// Any other namespace fails here, so a foreign element with the local name "p" opens no paragraph.
bool isWord(std::string_view space) {
  return space == "http://schemas.openxmlformats.org/wordprocessingml/2006/main" ||
         space == "http://purl.oclc.org/ooxml/wordprocessingml/main";
}

constexpr std::string_view kCompatibility =
    "http://schemas.openxmlformats.org/markup-compatibility/2006";

bool isOff(const char* value) {
  // A switch written without a value is on: a bare vanish element hides its run, while one with
  // val="0" leaves it visible.
  if (value == nullptr) return false;
  const std::string_view v(value);
  return v == "0" || v == "false" || v == "off";
}

// The elements whose content is no prose.
bool skipsContent(const XmlName& name, const char** attributes) {
  // Only the fallback goes. Its sibling with the newer copy is no Word element, so start() passes
  // over it and still reads what it holds.
  if (name.space == kCompatibility) return name.local == "Fallback";
  if (!isWord(name.space)) return false;
  const std::string_view n = name.local;
  if (n == "del" || n == "moveFrom" || n == "instrText" || n == "delText" || n == "delInstrText")
    return true;
  if (n == "footnote" || n == "endnote") {
    const char* type = attributeOf(attributes, "type");
    // A note without a type is an ordinary one and is read; a type such as "separator" drops the
    // whole note.
    return type != nullptr && std::string_view(type) != "normal";
  }
  return false;
}

class Story final : public XmlHandler {
 public:
  explicit Story(Builder* builder) : builder_(*builder) {}

  void start(const XmlName& name, const char** attributes, uint64_t offset) override {
    if (skipping_ > 0 || skipsContent(name, attributes)) {
      // Counts depth, not skipped subtrees: a run with a text inside a deletion takes it from 1 to
      // 3, and end() brings it back to 0 at the deletion's own end tag. Skipped elements therefore
      // touch none of the flags below.
      ++skipping_;
      return;
    }
    if (!isWord(name.space)) return;
    const std::string_view n = name.local;
    if (n == "p") {
      builder_.openParagraph(offset);
    } else if (n == "r") {
      inRun_ = true;
      // Hiding holds for one run, so each run starts visible until its own properties say
      // otherwise.
      hidden_ = false;
    } else if (n == "rPr") {
      inProperties_ = true;
    } else if (n == "vanish" && inRun_ && inProperties_) {
      hidden_ = !isOff(attributeOf(attributes, "val"));
    } else if (n == "t" && inRun_) {
      inText_ = true;
    } else if (inRun_ && !inProperties_ && !hidden_) {
      // These characters stand for an element, not for text in the source, hence the length of 0
      // at the element's offset.
      if (n == "tab") builder_.whole("\t", offset, 0);
      if (n == "br" || n == "cr") builder_.lineBreak(offset);
      if (n == "noBreakHyphen") builder_.whole("\xE2\x80\x91", offset, 0);
      if (n == "softHyphen") builder_.whole("\xC2\xAD", offset, 0);
    }
  }

  void end(const XmlName& name, uint64_t offset) override {
    if (skipping_ > 0) {
      --skipping_;
      return;
    }
    if (!isWord(name.space)) return;
    const std::string_view n = name.local;
    if (n == "p") {
      builder_.closeParagraph(offset);
    } else if (n == "r") {
      inRun_ = false;
    } else if (n == "rPr") {
      inProperties_ = false;
    } else if (n == "t") {
      inText_ = false;
    }
  }

  void text(std::string_view utf8, const XmlSource& source) override {
    // A text element is entered even in a hidden run; its characters are held back here.
    if (skipping_ == 0 && inText_ && !hidden_ && builder_.inParagraph())
      addXmlText(builder_, utf8, source);
  }

 private:
  Builder& builder_;
  int skipping_ = 0;
  bool inRun_ = false;
  bool inProperties_ = false;
  bool hidden_ = false;
  bool inText_ = false;
};

}  // namespace

Status readDocx(std::string_view bytes, const Options& options, Extracted* out,
                std::string* detail) {
  ZipArchive zip;
  if (!zip.open(bytes, detail)) return Status::Damaged;
  if (!zip.has("word/document.xml")) {
    *detail = "no Word document: the zip archive holds no word/document.xml";
    return Status::Damaged;
  }
  Builder builder(out);
  builder.setCollapse(false);  // Word keeps every blank it shows
  uint64_t end = 0;
  for (const char* part : {"word/document.xml", "word/footnotes.xml", "word/endnotes.xml"}) {
    if (!zip.has(part)) continue;
    std::string xml;
    Status status = zip.read(part, options.limits, &xml, detail);
    if (status != Status::Ok) return status;
    // Must come before setPart: `end` is still an offset in the previous part, whose last block it
    // closes.
    builder.boundary(end);
    // The index the part is about to get. Without footnotes the endnotes get 1, not 2.
    builder.setPart(static_cast<uint16_t>(out->parts.size()));
    out->parts.emplace_back(part);
    // A new handler for each part, so no flag carries over, while the shared builder joins the
    // parts into one text.
    Story story(&builder);
    std::string encoding;
    status = parseXml(xml, options.limits, &story, detail, &encoding);
    if (status != Status::Ok) {
      *detail = std::string(part) + ": " + *detail;
      return status;
    }
    end = xml.size();
  }
  if (!builder.finish(end)) {
    *detail = "too large a text";
    return Status::Refused;
  }
  return Status::Ok;
}

}  // namespace qlt::document
