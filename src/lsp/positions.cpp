// Positions in a document's text: lines as the protocol ends them, and
// characters counted in UTF-16 code units or in UTF-8 bytes.
#include <algorithm>

#include "lsp.h"
#include "text.h"

namespace qlt::lsp {

namespace {

// The character at text[at]: its bytes (a byte that begins none counts as
// one, so a walk always moves on) and its units in `encoding`.
struct Step {
  size_t bytes;
  int64_t units;
};

Step stepAt(std::string_view text, size_t at, PositionEncoding encoding) {
  const Utf8Char c =
      decodeUtf8(reinterpret_cast<const unsigned char*>(text.data()) + at, text.size() - at);
  const size_t bytes = c.length > 0 ? static_cast<size_t>(c.length) : 1;
  if (encoding == PositionEncoding::Utf8) return {bytes, static_cast<int64_t>(bytes)};
  return {bytes, c.length > 0 && c.code >= 0x10000 ? 2 : 1};
}

// The offset just past the line break that begins at `at`.
size_t pastBreak(std::string_view text, size_t at) {
  return text[at] == '\r' && at + 1 < text.size() && text[at + 1] == '\n' ? at + 2 : at + 1;
}

}  // namespace

int64_t unitsOf(std::string_view text, PositionEncoding encoding) {
  int64_t units = 0;
  for (size_t at = 0; at < text.size();) {
    const Step step = stepAt(text, at, encoding);
    units += step.units;
    at += step.bytes;
  }
  return units;
}

size_t TextDocument::offsetOf(Position position, PositionEncoding encoding) const {
  size_t at = 0;
  for (int64_t line = 0; line < position.line; ++line) {
    const size_t lineBreak = text_.find_first_of("\r\n", at);
    if (lineBreak == std::string::npos) return text_.size();
    at = pastBreak(text_, lineBreak);
  }
  const size_t lineEnd = std::min(text_.find_first_of("\r\n", at), text_.size());
  int64_t units = 0;
  while (at < lineEnd) {
    const Step step = stepAt(text_, at, encoding);
    if (units + step.units > position.character) break;
    units += step.units;
    at += step.bytes;
  }
  return std::min(at, lineEnd);
}

void TextDocument::apply(const TextChange& change, PositionEncoding encoding) {
  if (!change.range) {
    text_ = change.text;
    return;
  }
  size_t from = offsetOf(change.range->start, encoding);
  size_t to = offsetOf(change.range->end, encoding);
  if (to < from) std::swap(from, to);
  text_.replace(from, to - from, change.text);
}

PositionMap::PositionMap(std::string_view text, PositionEncoding encoding)
    : text_(text), encoding_(encoding) {
  lineStarts_.push_back(0);
  for (size_t at = text.find_first_of("\r\n"); at != std::string_view::npos;
       at = text.find_first_of("\r\n", at)) {
    at = pastBreak(text, at);
    lineStarts_.push_back(at);
  }
}

Position PositionMap::at(size_t offset) const {
  offset = std::min(offset, text_.size());
  const auto next = std::upper_bound(lineStarts_.begin(), lineStarts_.end(), offset);
  const auto line = static_cast<size_t>(next - lineStarts_.begin()) - 1;
  const size_t start = lineStarts_[line];
  return {static_cast<int64_t>(line), unitsOf(text_.substr(start, offset - start), encoding_)};
}

}  // namespace qlt::lsp
