// The CP866 entry: a text read by the CP866 rules, whose bytes are the bytes
// the rules score.
#include "reading.h"
#include "text.h"

namespace qlt {

namespace {

class Cp866Encoding final : public TextEncoding {
 public:
  Cp866Encoding()
      : TextEncoding({.name = "CP866",
                      .names = "cp866",
                      .unicodeRules = false,
                      .byteOrderMark = "",
                      .kinds = kindBits({TextKind::Cp866})}) {}

  // The control bytes stand for themselves here; the screen shows them as
  // the code page's glyphs (unicodeOfCp866), which is the console's affair.
  Character decode(const unsigned char* bytes, size_t) const override {
    return {bytes[0] < 0x80 ? char32_t{bytes[0]} : unicodeOfCp866(bytes[0]), 1};
  }

  // Every byte is a character of one column. A finding's place is worked
  // out from its line's start, so the runs between tabs and line feeds are
  // taken whole: walk would take them a byte at a time.
  TextPosition advance(TextPosition from, const char* bytes, size_t n) const override {
    const auto* b = reinterpret_cast<const unsigned char*>(bytes);
    TextPosition p = from;
    for (size_t i = 0; i < n;) {
      size_t end = i;
      // Neither a tab (9) nor a line feed (10).
      while (end<n&& static_cast<unsigned char>(b[end] - '\t')> 1) ++end;
      const auto run = static_cast<int32_t>(end - i);
      p.offset += static_cast<int64_t>(end - i);
      p.column += run;
      p.screenColumn += run;
      if (end == n) break;
      p = walk(p, b + end, 1, [](const unsigned char*, size_t) { return Step{1, 1}; });
      i = end + 1;
    }
    return p;
  }

  void appendShown(std::string& out, const char* line, const LinePlace&, int32_t from, int32_t to,
                   Encoding target) const override {
    appendMappedText(out, line + from, static_cast<size_t>(to - from), target);
  }

  bool readCharacters(InputCursor& in, LineBuilder& line, char* raw, int limit,
                      int* rawLength) const override {
    return readBytes(in, line, raw, limit, rawLength);
  }
};

}  // namespace

const TextEncoding& cp866Encoding() {
  static const Cp866Encoding encoding;
  return encoding;
}

}  // namespace qlt
