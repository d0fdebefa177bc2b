// FictionBook: the prose of every body (the notes body among them), each
// paragraph, verse line, subtitle, author line and table cell a block. The
// description and the pictures are no prose. A .fb2.zip is read from the
// one book it holds.
#include <array>
#include <cctype>
#include <utility>

#include "xml.h"

namespace qlt::document {

namespace {

// Inside a block these are only a look of the text.
bool isInline(std::string_view name) {
  // Every other element inside a body breaks the text, so a name missing here would split a
  // sentence where its tags stand.
  static constexpr std::array<std::string_view, 8> kInline = {
      "strong", "emphasis", "style", "a", "strikethrough", "sub", "sup", "code"};
  for (std::string_view known : kInline)
    if (name == known) return true;
  return false;
}

class Book final : public XmlHandler {
 public:
  explicit Book(Extracted* out) : builder_(out) {}

  void start(const XmlName& name, const char**, uint64_t offset) override {
    if (depth_++ == 0) root_ = std::string(name.local);
    // Only a direct child of the root counts as a body. The flag is set before the next line, so
    // the body's own start tag is a boundary too.
    if (depth_ == 2 && name.local == "body") inBody_ = true;
    if (inBody_ && !isInline(name.local)) builder_.boundary(offset);
  }
  void end(const XmlName& name, uint64_t offset) override {
    // Before the depth drops, so that the body's end tag still closes its last block.
    if (inBody_ && !isInline(name.local)) builder_.boundary(offset);
    if (--depth_ == 1) inBody_ = false;
  }
  void text(std::string_view utf8, const XmlSource& source) override {
    if (inBody_) addXmlText(builder_, utf8, source);
  }

  Builder& builder() { return builder_; }
  const std::string& root() const { return root_; }

 private:
  Builder builder_;
  int depth_ = 0;
  bool inBody_ = false;
  std::string root_;
};

}  // namespace

Status readFictionBook(std::string_view bytes, const Options& options, Extracted* out,
                       std::string* detail) {
  std::string inflated;
  std::string_view book = bytes;
  out->parts = {""};
  if (isZip(bytes)) {
    ZipArchive zip;
    if (!zip.open(bytes, detail)) return Status::Damaged;
    // The number of entries is no valid index and so means that no book was found yet; a second
    // match finds it changed and is refused.
    size_t found = zip.entries();
    for (size_t i = 0; i < zip.entries(); ++i) {
      std::string name = zip.nameAt(i);
      // Works on a copy, so "Book.FB2" matches while the part keeps its name as the archive spells
      // it. The cast to unsigned char is needed because tolower is undefined for negative values.
      for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (name.size() > 4 && name.compare(name.size() - 4, 4, ".fb2") == 0) {
        if (found != zip.entries()) {
          *detail = "the zip archive holds more than one .fb2 book";
          return Status::Unsupported;
        }
        found = i;
      }
    }
    if (found == zip.entries()) {
      *detail = "the zip archive holds no .fb2 book";
      return Status::Damaged;
    }
    const Status status = zip.readAt(found, options.limits, &inflated, detail);
    if (status != Status::Ok) return status;
    out->parts = {zip.nameAt(found)};
    // From here `book` points into `inflated`, which must stay unchanged until the parse and
    // finish() are done.
    book = inflated;
  }
  Book handler(out);
  const Status status = parseXml(book, options.limits, &handler, detail, &out->sourceEncoding);
  if (status != Status::Ok) return status;
  // The root's name is known only after the parse, so other well-formed XML is read in full before
  // it is turned down here.
  if (handler.root() != "FictionBook") {
    *detail = "not a FictionBook: its root element is <" + handler.root() + ">";
    return Status::Damaged;
  }
  if (!handler.builder().finish(book.size())) {
    *detail = "too large a text";
    return Status::Refused;
  }
  // Moved last, since `book` may still view it above. The offsets of a zipped book count in this
  // inflated text, not in the archive.
  out->book = std::move(inflated);
  return Status::Ok;
}

}  // namespace qlt::document
