// The lines and the map every reader builds, and the small text helpers they
// share.
#include "builder.h"

#include <iconv.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <limits>
#include <new>
#include <vector>

namespace qlt::document {

namespace {

bool isBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

constexpr uint64_t kAddressable = std::numeric_limits<uint32_t>::max();

// The end of the stretch of blanks or of the rest that starts at i. Blanks
// that do not collapse come one at a time: a line end is its own event.
size_t stretchEnd(std::string_view utf8, size_t i, bool collapse) {
  const bool blank = isBlank(utf8[i]);
  if (!collapse && blank) return i + 1;
  size_t j = i;
  while (j < utf8.size() && isBlank(utf8[j]) == blank) ++j;
  return j;
}

bool isAscii(std::string_view s) {
  for (char c : s)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

// Prose that goes on where the last run ended, in the same way, extends it
// (then true). ASCII read one to one is also a character per byte, so a
// blank between two words of a single-byte text does not break their run.
// `text` is the prose before `bytes`, the prose of `next`.
bool extendLastRun(std::vector<SourceRun>& runs, std::string_view text, std::string_view bytes,
                   const SourceRun& next) {
  if (runs.empty() || next.kind == SourceRun::Kind::Whole) return false;
  SourceRun& last = runs.back();
  if (last.kind == SourceRun::Kind::Whole || last.part != next.part ||
      last.text + last.textLength != next.text || last.source + last.sourceLength != next.source)
    return false;
  SourceRun::Kind merged = next.kind;
  if (last.kind != next.kind) {
    const bool lastSame = last.kind == SourceRun::Kind::Same;
    merged = SourceRun::Kind::PerCharacter;
    if (lastSame ? !isAscii(text.substr(last.text, last.textLength)) : !isAscii(bytes))
      return false;
  }
  last.kind = merged;
  last.textLength += next.textLength;
  last.sourceLength += next.sourceLength;
  return true;
}

}  // namespace

void Builder::same(std::string_view utf8, uint64_t source) {
  append(utf8, source, utf8.size(), Map::Same);
}

void Builder::perCharacter(std::string_view utf8, uint64_t source) {
  append(utf8, source, 0, Map::PerCharacter);
}

void Builder::whole(std::string_view utf8, uint64_t source, uint64_t length) {
  append(utf8, source, length, Map::Whole);
}

// Splits the prose into stretches of blanks and of the rest. A stretch keeps
// its place in the source: by its bytes (Same), by its characters
// (PerCharacter), or the whole span (Whole).
void Builder::append(std::string_view utf8, uint64_t source, uint64_t length, Map map) {
  size_t i = 0;
  uint64_t at = source;  // the source of utf8[i], for Same and PerCharacter
  while (i < utf8.size()) {
    const bool blank = isBlank(utf8[i]);
    const size_t j = stretchEnd(utf8, i, collapse_);
    const std::string_view piece = utf8.substr(i, j - i);
    const uint64_t pieceLength = map == Map::Same           ? piece.size()
                                 : map == Map::PerCharacter ? codePoints(piece)
                                                            : length;
    const uint64_t pieceSource = map == Map::Whole ? source : at;
    if (blank && collapse_) {
      if (lineHasProse_ && !blankPending_) {
        blankPending_ = true;
        blankSource_ = pieceSource;
        blankLength_ = pieceLength;
      }
    } else if (blank && (piece[0] == '\n' || piece[0] == '\r')) {
      if (piece[0] == '\n') lineBreak(pieceSource);
    } else {
      flushBlank();
      emit(piece, pieceSource, pieceLength, map);
      if (!blank) lineHasProse_ = true;
    }
    if (map != Map::Whole) at += pieceLength;
    i = j;
  }
}

void Builder::flushBlank() {
  if (!blankPending_) return;
  blankPending_ = false;
  emit(" ", blankSource_, blankLength_, blankLength_ == 1 ? Map::Same : Map::Whole);
}

void Builder::emit(std::string_view bytes, uint64_t source, uint64_t length, Map map) {
  if (bytes.empty()) return;
  std::string& text = out_->text;
  if (text.size() + bytes.size() >= kAddressable || source + length >= kAddressable) {
    overflow_ = true;
    return;
  }
  if (paragraphs_ && text.size() == lineStart_ &&
      (out_->lines.empty() || out_->lines.back().text != lineStart_)) {
    out_->lines.push_back({static_cast<uint32_t>(lineStart_), paragraph_, character_ + 1});
  }
  const auto at = static_cast<uint32_t>(text.size());
  const auto from = static_cast<uint32_t>(source);
  const auto textLength = static_cast<uint32_t>(bytes.size());
  const auto sourceLength = static_cast<uint32_t>(length);
  const SourceRun::Kind kind = map == Map::Same           ? SourceRun::Kind::Same
                               : map == Map::PerCharacter ? SourceRun::Kind::PerCharacter
                                                          : SourceRun::Kind::Whole;
  const SourceRun run{at, textLength, from, sourceLength, part_, kind};
  if (!extendLastRun(out_->runs, text, bytes, run)) out_->runs.push_back(run);
  text.append(bytes);
  character_ += static_cast<uint32_t>(codePoints(bytes));
}

void Builder::endLine(uint64_t source) {
  blankPending_ = false;
  std::string& text = out_->text;
  if (!lineHasProse_) {
    // A line of blanks only (kept where blanks do not collapse) is no line.
    text.resize(lineStart_);
    // Every run of the line begins after the line end before it, a run of its own.
    while (!out_->runs.empty() && out_->runs.back().text >= lineStart_) out_->runs.pop_back();
    if (!out_->lines.empty() && out_->lines.back().text >= lineStart_) out_->lines.pop_back();
    return;
  }
  emit("\n", source, 0, Map::Whole);
  lineStart_ = text.size();
  lineHasProse_ = false;
}

void Builder::boundary(uint64_t source) {
  endLine(source);
}

void Builder::lineBreak(uint64_t source) {
  const bool had = lineHasProse_;
  endLine(source);
  // The break is a character of the paragraph; the "\n" that ended the line
  // already counted as one.
  if (!had) ++character_;
}

void Builder::openParagraph(uint64_t source) {
  // A blank waiting to be written is a character of the outer paragraph.
  if (!open_.empty()) open_.back().character = character_ + (blankPending_ ? 1 : 0);
  open_.push_back({++lastParagraph_, 0});
  resumeParagraph(lastParagraph_, 0, source);
}

void Builder::closeParagraph(uint64_t source) {
  endLine(source);
  if (open_.empty()) return;
  open_.pop_back();
  if (!open_.empty()) resumeParagraph(open_.back().number, open_.back().character, source);
}

void Builder::resumeParagraph(uint32_t number, uint32_t character, uint64_t source) {
  endLine(source);
  paragraphs_ = true;
  paragraph_ = number;
  character_ = character;
}

bool Builder::finish(uint64_t source) {
  endLine(source);
  return !overflow_;
}

Builder::Mark Builder::mark() const {
  const bool any = !out_->runs.empty();
  return {out_->text.size(),
          out_->runs.size(),
          out_->lines.size(),
          lineStart_,
          any ? out_->runs.back().textLength : 0,
          any ? out_->runs.back().sourceLength : 0,
          lineHasProse_,
          blankPending_,
          blankSource_,
          blankLength_,
          character_};
}

void Builder::rollback(const Mark& mark) {
  out_->text.resize(mark.text);
  out_->runs.resize(mark.runs);
  if (!out_->runs.empty()) {
    out_->runs.back().textLength = mark.lastTextLength;
    out_->runs.back().sourceLength = mark.lastSourceLength;
  }
  out_->lines.resize(mark.lines);
  lineStart_ = mark.lineStart;
  lineHasProse_ = mark.lineHasProse;
  blankPending_ = mark.blankPending;
  blankSource_ = mark.blankSource;
  blankLength_ = mark.blankLength;
  character_ = mark.character;
}

namespace {

// The code points before each offset of a UTF-8 text, from a count kept
// every kStride bytes.
class CodePointIndex {
 public:
  explicit CodePointIndex(std::string_view utf8) : text_(utf8) {
    size_t count = 0;
    for (size_t at = 0; at < utf8.size(); at += kStride) {
      counts_.push_back(count);
      count += codePoints(utf8.substr(at, kStride));
    }
    counts_.push_back(count);
  }
  uint64_t at(uint64_t offset) const {
    const size_t block = offset / kStride;
    const size_t from = block * kStride;
    return counts_[block] + codePoints(text_.substr(from, offset - from));
  }

 private:
  static constexpr size_t kStride = 4096;
  std::string_view text_;
  std::vector<size_t> counts_;
};

}  // namespace

void spansToSingleByte(std::string_view utf8, Extracted* out) {
  const CodePointIndex index(utf8);
  for (SourceRun& run : out->runs) {
    const uint64_t from = index.at(run.source);
    const uint64_t to = index.at(run.source + run.sourceLength);
    if (run.kind == SourceRun::Kind::Same && to - from != run.sourceLength)
      run.kind = SourceRun::Kind::PerCharacter;
    run.source = static_cast<uint32_t>(from);
    run.sourceLength = static_cast<uint32_t>(to - from);
  }
}

size_t codePoints(std::string_view utf8) {
  size_t n = 0;
  for (char c : utf8) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

namespace {

// The length of the valid character at `i`, or 0.
size_t validAt(std::string_view bytes, size_t i) {
  const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
  const unsigned char b = s[i];
  size_t n;
  char32_t min;
  char32_t code;
  if (b < 0x80) return 1;
  if ((b & 0xE0) == 0xC0) {
    n = 1, min = 0x80, code = b & 0x1F;
  } else if ((b & 0xF0) == 0xE0) {
    n = 2, min = 0x800, code = b & 0x0F;
  } else if ((b & 0xF8) == 0xF0) {
    n = 3, min = 0x10000, code = b & 0x07;
  } else {
    return 0;
  }
  if (i + n >= bytes.size()) return 0;
  for (size_t k = 1; k <= n; ++k) {
    if ((s[i + k] & 0xC0) != 0x80) return 0;
    code = code << 6 | (s[i + k] & 0x3F);
  }
  if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return n + 1;
}

}  // namespace

bool isValidUtf8(std::string_view bytes) {
  for (size_t i = 0; i < bytes.size();) {
    const size_t n = validAt(bytes, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string repairedUtf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size();) {
    const size_t n = validAt(bytes, i);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(bytes.substr(i, n));
      i += n;
    }
  }
  return out;
}

void appendUtf8(char32_t code, std::string* out) {
  if (code < 0x80) {
    out->push_back(static_cast<char>(code));
  } else if (code < 0x800) {
    out->push_back(static_cast<char>(0xC0 | code >> 6));
    out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else if (code < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | code >> 12));
    out->push_back(static_cast<char>(0x80 | (code >> 6 & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | code >> 18));
    out->push_back(static_cast<char>(0x80 | (code >> 12 & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (code >> 6 & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
  }
}

bool singleByteTable(const std::string& name, std::array<int32_t, 256>* table) {
  iconv_t cd = iconv_open("UTF-32LE", name.c_str());
  // NOLINTNEXTLINE(performance-no-int-to-ptr): iconv_open's own failure value
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  bool single = true;
  for (int b = 0; b < 256; ++b) {
    char in = static_cast<char>(b);
    unsigned char outBytes[8];
    char* inPtr = &in;
    size_t inLeft = 1;
    char* outPtr = reinterpret_cast<char*>(outBytes);
    size_t outLeft = sizeof outBytes;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    const size_t done = iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
    if (done == static_cast<size_t>(-1)) {
      // A byte that begins a longer sequence makes the encoding multi-byte.
      if (errno == EINVAL) single = false;
      (*table)[static_cast<size_t>(b)] = -1;
    } else if (sizeof outBytes - outLeft == 4) {
      (*table)[static_cast<size_t>(b)] = static_cast<int32_t>(
          static_cast<uint32_t>(outBytes[0] | outBytes[1] << 8 | outBytes[2] << 16) |
          static_cast<uint32_t>(outBytes[3]) << 24);
    } else {
      (*table)[static_cast<size_t>(b)] = -1;
    }
  }
  iconv_close(cd);
  // A table that reads ASCII other than as itself is no encoding for markup.
  for (int b = 0x20; b < 0x7F && single; ++b) single = (*table)[static_cast<size_t>(b)] == b;
  return single;
}

std::string decodeSingleByte(std::string_view text, const std::array<int32_t, 256>& table) {
  std::string out;
  out.reserve(text.size() * 2);
  for (char c : text) {
    const int32_t code = table[static_cast<unsigned char>(c)];
    appendUtf8(code < 0 ? char32_t{0xFFFD} : static_cast<char32_t>(code), &out);
  }
  return out;
}

size_t referenceLength(std::string_view text) {
  size_t n = 1;
  if (n < text.size() && text[n] == '#') {
    ++n;
    const bool hex = n < text.size() && (text[n] == 'x' || text[n] == 'X');
    if (hex) ++n;
    const size_t digits = n;
    while (n < text.size() && (hex ? std::isxdigit(static_cast<unsigned char>(text[n])) != 0
                                   : std::isdigit(static_cast<unsigned char>(text[n])) != 0))
      ++n;
    if (n == digits) return 1;
  } else {
    const size_t name = n;
    while (n < text.size() && std::isalnum(static_cast<unsigned char>(text[n])) != 0) ++n;
    if (n == name) return 1;
  }
  if (n < text.size() && text[n] == ';') ++n;
  return n;
}

bool textOfFile(std::string_view bytes, const Options& options, std::string* decoded,
                std::string_view* text, Extracted* out, std::string* detail) {
  *text = bytes;
  if (isValidUtf8(bytes)) return true;
  std::array<int32_t, 256> table;
  if (!singleByteTable(options.fallbackEncoding, &table)) {
    *detail = "not UTF-8, and " + options.fallbackEncoding + " is no single-byte encoding";
    return false;
  }
  *decoded = decodeSingleByte(bytes, table);
  *text = *decoded;
  out->sourceEncoding = options.fallbackEncoding;
  return true;
}

void failAllocation() {
  if (const std::new_handler handler = std::get_new_handler()) handler();
  throw std::bad_alloc();
}

}  // namespace qlt::document
