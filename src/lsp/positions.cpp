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

std::vector<size_t> lineStartsOf(std::string_view text) {
  std::vector<size_t> starts{0};
  for (size_t at = 0; at < text.size();) {
    if (text[at] == '\n' || text[at] == '\r') {
      at = pastBreak(text, at);
      starts.push_back(at);
    } else {
      ++at;
    }
  }
  return starts;
}

size_t TextDocument::offsetOf(Position position, PositionEncoding encoding) const {
  if (position.line >= static_cast<int64_t>(lineStarts_.size())) return text_.size();
  size_t at = lineStarts_[static_cast<size_t>(std::max<int64_t>(position.line, 0))];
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
    lineStarts_ = lineStartsOf(text_);
    return;
  }
  size_t from = offsetOf(change.range->start, encoding);
  size_t to = offsetOf(change.range->end, encoding);
  if (to < from) std::swap(from, to);
  text_.replace(from, to - from, change.text);

  // The lines are found anew from the line that holds the byte before the
  // change (a "\r" there may meet a "\n" the change brings) up to the
  // first line that begins two bytes or more past the change, whose line
  // break is made of bytes the change did not touch. The lines after that
  // only move.
  const auto first =
      std::upper_bound(lineStarts_.begin(), lineStarts_.end(), from == 0 ? 0 : from - 1) - 1;
  const auto kept = std::lower_bound(lineStarts_.begin(), lineStarts_.end(), to + 2);
  const size_t added = change.text.size();
  const size_t removed = to - from;
  const auto moved = [&](size_t start) { return start + added - removed; };
  const size_t stop = kept == lineStarts_.end() ? SIZE_MAX : moved(*kept);
  std::vector<size_t> found;
  for (size_t at = *first; at < text_.size();) {
    if (text_[at] != '\n' && text_[at] != '\r') {
      ++at;
      continue;
    }
    at = pastBreak(text_, at);
    if (at >= stop) break;
    found.push_back(at);
  }
  std::vector<size_t> tail;
  tail.reserve(static_cast<size_t>(lineStarts_.end() - kept));
  for (auto start = kept; start != lineStarts_.end(); ++start) tail.push_back(moved(*start));
  lineStarts_.erase(first + 1, lineStarts_.end());
  lineStarts_.insert(lineStarts_.end(), found.begin(), found.end());
  lineStarts_.insert(lineStarts_.end(), tail.begin(), tail.end());
}

PositionMap::PositionMap(std::string_view text, PositionEncoding encoding)
    : text_(text), encoding_(encoding), lineStarts_(lineStartsOf(text)) {}

Position PositionMap::at(size_t offset) const {
  offset = std::min(offset, text_.size());
  const auto next = std::upper_bound(lineStarts_.begin(), lineStarts_.end(), offset);
  const auto line = static_cast<size_t>(next - lineStarts_.begin()) - 1;
  const size_t start = lineStarts_[line];
  return {static_cast<int64_t>(line), unitsOf(text_.substr(start, offset - start), encoding_)};
}

}  // namespace qlt::lsp
