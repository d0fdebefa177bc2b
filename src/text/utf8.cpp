#include <unistd.h>
#include <utf8proc.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

#include "reading.h"
#include "text.h"

namespace qlt {

namespace {

bool inRange(char32_t code, char32_t low, char32_t high) {
  return code >= low && code <= high;
}

bool isContinuation(unsigned char byte) {
  return (byte & 0xC0) == 0x80;
}

// Marks that vanish from the mapped line: they change how a letter looks or
// where a line may break, never which word it belongs to.
bool isDropped(char32_t code) {
  return inRange(code, 0x0300, 0x036F)     // combining accents and stress marks
         || code == 0x00AD                 // soft hyphen
         || inRange(code, 0x200B, 0x200F)  // zero-width space, joiners, direction marks
         || inRange(code, 0x2060, 0x2064)  // word joiner and invisible operators
         || code == 0xFEFF;                // zero-width no-break space
}

}  // namespace

int mappedByteOf(char32_t code) {
  if (code < 0x80) return static_cast<int>(code);
  if (inRange(code, 0x0410, 0x042F)) return 0x80 + static_cast<int>(code - 0x0410);
  if (inRange(code, 0x0430, 0x043F)) return 0xA0 + static_cast<int>(code - 0x0430);
  if (inRange(code, 0x0440, 0x044F)) return 0xE0 + static_cast<int>(code - 0x0440);
  // Ё and ё are scored as Е and е, as Russian typography mostly prints them.
  if (code == 0x0401) return 0x85;
  if (code == 0x0451) return 0xA5;
  if (isDropped(code)) return kDroppedCharacter;
  switch (code) {
    case 0x2212:  // minus sign
      return '-';
    case 0x00AB:  // « »
    case 0x00BB:
    case 0x201C:  // “ ” „ ‟
    case 0x201D:
    case 0x201E:
    case 0x201F:
      return '"';
    case 0x2018:  // ‘ ’ ‚ ‛
    case 0x2019:
    case 0x201A:
    case 0x201B:
      return '\'';
    case 0x2026:  // …
      return '.';
    case 0x00A0:  // the no-break spaces
    case 0x2007:
    case 0x202F:
      return static_cast<unsigned char>(kNoBreakSpace);
    case 0x205F:
    case 0x3000:
      return ' ';
    default:
      break;
  }
  if (inRange(code, 0x2010, 0x2015)) return '-';  // hyphens and dashes
  if (inRange(code, 0x2000, 0x200A)) return ' ';  // the fixed-width spaces
  int byte = cp866OfUnicode(code);
  if (byte >= 0x80) return byte;
  return static_cast<unsigned char>(kOtherCharacter);
}

Utf8Char decodeUtf8(const unsigned char* bytes, size_t n) {
  if (n == 0) return {};
  unsigned char lead = bytes[0];
  if (lead < 0x80) return {lead, 1};
  int length = 0;
  char32_t code = 0;
  // The second byte's range rules out overlong forms, surrogates and code
  // points beyond U+10FFFF.
  unsigned char low = 0x80, high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    code = lead & 0x1Fu;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    code = lead & 0x0Fu;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    code = lead & 0x07u;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return {};
  }
  if (n < static_cast<size_t>(length)) return {};
  if (bytes[1] < low || bytes[1] > high) return {};
  for (int i = 1; i < length; ++i) {
    if (!isContinuation(bytes[i])) return {};
    code = (code << 6) | (bytes[i] & 0x3Fu);
  }
  return {code, length};
}

void appendUtf8(char* out, size_t* length, char32_t code) {
  size_t& n = *length;
  if (code < 0x80) {
    out[n++] = static_cast<char>(code);
  } else if (code < 0x800) {
    out[n++] = static_cast<char>(0xC0 | (code >> 6));
    out[n++] = static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out[n++] = static_cast<char>(0xE0 | (code >> 12));
    out[n++] = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out[n++] = static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out[n++] = static_cast<char>(0xF0 | (code >> 18));
    out[n++] = static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out[n++] = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out[n++] = static_cast<char>(0x80 | (code & 0x3F));
  }
}

void appendUtf8(std::string& out, char32_t code) {
  char bytes[4];
  size_t n = 0;
  appendUtf8(bytes, &n, code);
  out.append(bytes, n);
}

int screenWidth(char32_t code) {
  // A control character is a column, as the ASCII ones are where a position
  // is walked; utf8proc gives them none.
  const auto point = static_cast<utf8proc_int32_t>(code);
  if (utf8proc_category(point) == UTF8PROC_CATEGORY_CC) return 1;
  return utf8proc_charwidth(point);
}

Utf8Scan scanUtf8ByCharacter(const unsigned char* bytes, size_t n) {
  Utf8Scan scan;
  size_t i = 0;
  while (i < n) {
    Utf8Char c = decodeUtf8(bytes + i, n - i);
    if (c.length == 0) break;
    if (bytes[i] >= 0x80) scan.beyondAscii = true;
    i += static_cast<size_t>(c.length);
  }
  scan.valid = i;
  return scan;
}

namespace {

constexpr uint64_t kEveryByte(unsigned char byte) {
  return 0x0101010101010101ull * byte;
}

// The bytes of `word` that are zero, as their top bits: exact for each byte,
// as no step carries from one byte into the next.
uint64_t zeroBytes(uint64_t word) {
  const uint64_t low7 = kEveryByte(0x7F);
  return ~(((word & low7) + low7) | word) & kEveryByte(0x80);
}

}  // namespace

Utf8Scan scanUtf8(const unsigned char* bytes, size_t n) {
  // Eight bytes at a time while they hold only ASCII and two-byte
  // characters, as nearly all of a Russian text does. Within such a word
  // every byte is ASCII, a lead of two bytes (110xxxxx, but not C0 or C1,
  // which lead no valid character) or a continuation (10xxxxxx), and the
  // continuations are exactly the bytes after the leads; the first byte's
  // lead may be the last byte of the word before (`carry`). Bytes are taken
  // in little-endian order, so "the byte after" is eight bits up. Any other
  // word is left to decodeUtf8, one character at a time, until the words
  // can go on from a character's start.
  const uint64_t top = kEveryByte(0x80);
  Utf8Scan scan;
  size_t i = 0;
  for (;;) {
    uint64_t carry = 0;  // as a top bit of the word's first byte
    while (i + 8 <= n) {
      uint64_t word;
      std::memcpy(&word, bytes + i, 8);
      if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
      const uint64_t high = word & top;
      if ((high | carry) == 0) {
        i += 8;
        continue;
      }
      const uint64_t bit6 = (word << 1) & top;
      const uint64_t bit5 = (word << 2) & top;
      const uint64_t continuation = high & ~bit6;
      const uint64_t lead = high & bit6 & ~bit5;
      const uint64_t longer = high & bit6 & bit5;
      const uint64_t overlong = lead & zeroBytes(word & kEveryByte(0x1E));
      if ((longer | overlong) != 0 || continuation != ((lead << 8) | carry)) break;
      // A lead in the last byte counts once its character is found whole.
      if ((high & ~(uint64_t{0x80} << 56)) != 0 || carry != 0) scan.beyondAscii = true;
      carry = lead >> 56;
      i += 8;
    }
    // The character the words stopped in begins one byte back when the word
    // before ended with its lead.
    if (carry != 0) --i;
    if (i >= n) break;
    const Utf8Char c = decodeUtf8(bytes + i, n - i);
    if (c.length == 0) break;
    if (bytes[i] >= 0x80) scan.beyondAscii = true;
    i += static_cast<size_t>(c.length);
  }
  scan.valid = i;
  return scan;
}

namespace {

// What detectEncoding finds in a text, UTF-8 or the CP866 of every other,
// over `readAt(bytes, n, offset)`, which reads as pread does.
template <typename ReadAt>
TextKind kindOfText(ReadAt readAt, int64_t start, int* readError) {
  if (readError != nullptr) *readError = 0;
  // Large: off the stack, which may be small (ulimit -s) and is the
  // threads' too.
  std::vector<unsigned char> reads(size_t{1} << 16);
  unsigned char* const buffer = reads.data();
  const size_t size = reads.size();
  // A character may straddle two reads: its first bytes are kept over.
  size_t kept = 0;
  int64_t offset = start;
  bool first = true;
  bool beyondAscii = false;
  for (;;) {
    ssize_t got = readAt(buffer + kept, size - kept, offset);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      if (readError != nullptr) *readError = errno != 0 ? errno : EIO;
      return TextKind::Cp866;
    }
    offset += got;
    size_t n = kept + static_cast<size_t>(got);
    if (first && n >= sizeof kByteOrderMark &&
        std::memcmp(buffer, kByteOrderMark, sizeof kByteOrderMark) == 0)
      return TextKind::Utf8;
    first = false;
    const Utf8Scan scan = scanUtf8(buffer, n);
    beyondAscii = beyondAscii || scan.beyondAscii;
    const size_t i = scan.valid;
    // A character cut off by the end of this read is decided by the next.
    if (i < n && (got == 0 || n - i >= 4)) return TextKind::Cp866;
    if (got == 0) return beyondAscii ? TextKind::Utf8 : TextKind::Cp866;
    kept = n - i;
    for (size_t k = 0; k < kept; ++k) buffer[k] = buffer[i + k];
  }
}

}  // namespace

const TextEncoding& detectEncoding(int fd, int64_t start, int* readError) {
  return *encodingFor(kindOfText(
      [fd](unsigned char* bytes, size_t n, int64_t offset) { return pread(fd, bytes, n, offset); },
      start, readError));
}

const TextEncoding& detectEncoding(InputCursor::Source& source, int64_t start, int* readError) {
  return *encodingFor(kindOfText(
      [&source](unsigned char* bytes, size_t n, int64_t offset) {
        // A source that fails without saying why still fails.
        errno = 0;
        return static_cast<ssize_t>(source.readAt(offset, reinterpret_cast<char*>(bytes), n));
      },
      start, readError));
}

// --- The UTF-8 entry ---------------------------------------------------------

namespace {

// The mapped bytes of U+0400..U+047F, by the second byte of their UTF-8
// form after D0 and after D1: Cyrillic is most of a Russian text.
struct CyrillicTable {
  unsigned char bytes[2][64];
  CyrillicTable() {
    for (unsigned row = 0; row < 2; ++row)
      for (unsigned trail = 0; trail < 64; ++trail)
        bytes[row][trail] = static_cast<unsigned char>(mappedByteOf(((0x10u + row) << 6) | trail));
  }
};
const CyrillicTable kCyrillicTable;
const auto& kCyrillic = kCyrillicTable.bytes;

// Reads one character of a UTF-8 text into raw[*n..]; false at the end. A
// byte that begins no valid character is taken alone.
bool readUtf8Char(InputCursor& in, char* raw, int* n, Utf8Char* c) {
  int first = in.next();
  if (first < 0) return false;
  unsigned char bytes[4] = {static_cast<unsigned char>(first)};
  size_t have = 1;
  if (first >= 0x80) {
    size_t wanted = first >= 0xF0 ? 4 : first >= 0xE0 ? 3 : 2;
    while (have < wanted) {
      int b = in.peek();
      if (b < 0 || (b & 0xC0) != 0x80) break;
      bytes[have++] = static_cast<unsigned char>(in.next());
    }
  }
  *c = decodeUtf8(bytes, have);
  if (c->length == 0) {
    // An invalid sequence: its first byte is one character, the rest is
    // read again.
    if (have > 1) in.seek(in.offset - static_cast<int64_t>(have - 1));
    have = 1;
    c->code = 0xFFFD;
    c->length = 0;
  }
  std::memcpy(raw + *n, bytes, have);
  *n += static_cast<int>(have);
  return true;
}

struct Utf8Reading {
  static constexpr int kRunBytes = 2;

  // The characters that most of a Russian text is made of: ASCII and
  // two-byte Cyrillic.
  int common(const unsigned char* p, const unsigned char* end, int* size) const {
    const unsigned char lead = p[0];
    if (lead < 0x80) return lead;
    // D0 and D1 begin U+0400..U+047F, the Cyrillic of Russian.
    const unsigned row = lead - 0xD0u;
    if (row > 1 || p + 1 >= end || (p[1] & 0xC0) != 0x80) return -1;
    *size = 2;
    return kCyrillic[row][p[1] & 0x3F];
  }

  bool next(InputCursor& in, char* raw, int* n, int* mapped, bool* broken) const {
    Utf8Char c;
    if (!readUtf8Char(in, raw, n, &c)) return false;
    *broken = c.length == 0;
    *mapped = *broken ? static_cast<unsigned char>(kOtherCharacter) : mappedByteOf(c.code);
    return true;
  }
};

class Utf8Encoding final : public TextEncoding {
  // Cyrillic of two bytes: one character, one column.
  // REQUIRES: two bytes at b.
  static bool cyrillicOfTwo(const unsigned char* b) {
    return (b[0] == 0xD0 || b[0] == 0xD1) && (b[1] & 0xC0) == 0x80;
  }
  static Step stepAt(const unsigned char* b, size_t left) {
    if (left > 1 && cyrillicOfTwo(b)) return Step{2, 1};
    const Utf8Char c = decodeUtf8(b, left);
    if (c.length == 0) return Step{1, screenWidth(0xFFFD)};
    return Step{static_cast<size_t>(c.length), screenWidth(c.code)};
  }

 public:
  Utf8Encoding()
      : TextEncoding({.name = "UTF-8",
                      .names = "utf-8 utf8",
                      .unicodeRules = true,
                      .byteOrderMark = "\xEF\xBB\xBF",
                      .kinds = kindBits({TextKind::Utf8, TextKind::DamagedUtf8})}) {}

  Character decode(const unsigned char* bytes, size_t n) const override {
    const Utf8Char c = decodeUtf8(bytes, n);
    return {c.code, c.length};
  }

  // A finding's place, and each line's start, are worked out from the line
  // before: the runs of characters of one column and one or two bytes
  // (ASCII but tabs and line feeds, and Cyrillic of two bytes, as most of a
  // Russian text) are counted whole, and walk takes the others.
  TextPosition advance(TextPosition from, const char* bytes, size_t n) const override {
    const auto* b = reinterpret_cast<const unsigned char*>(bytes);
    TextPosition p = from;
    for (size_t i = 0; i < n;) {
      size_t end = i;
      int32_t characters = 0;
      for (;;) {
        if (end < n && b[end] < 0x80 && static_cast<unsigned char>(b[end] - '\t') > 1) {
          ++end;
        } else if (end + 1 < n && cyrillicOfTwo(b + end)) {
          end += 2;
        } else {
          break;
        }
        ++characters;
      }
      p.offset += static_cast<int64_t>(end - i);
      p.column += characters;
      p.screenColumn += characters;
      if (end == n) break;
      if (b[end] < 0x80) {
        // A tab or a line feed.
        p = walk(p, b + end, 1, stepAt);
        i = end + 1;
        continue;
      }
      // Any other character, as walk takes it.
      const Step step = stepAt(b + end, n - end);
      p.offset += static_cast<int64_t>(step.length);
      ++p.column;
      p.screenColumn += step.width;
      i = end + step.length;
    }
    return p;
  }

  void appendShown(std::string& out, const char* line, const LinePlace& place, int32_t from,
                   int32_t to, Encoding target) const override {
    if (target != Encoding::Utf8) {
      TextEncoding::appendShown(out, line, place, from, to, target);
      return;
    }
    if (place.plain && from < to) {
      out.append(place.raw + place.from[from], place.to[to - 1] - place.from[from]);
      return;
    }
    const auto* raw = reinterpret_cast<const unsigned char*>(place.raw);
    for (int32_t i = from; i < to;) {
      // The characters whose spans follow each other, as most do, are one
      // stretch of the raw line.
      const size_t begin = place.from[i];
      size_t end = place.to[i];
      for (++i; i < to && place.from[i] == end; ++i) end = place.to[i];
      size_t copied = begin;  // raw[begin, copied) is out already
      for (size_t at = begin; at < end;) {
        if (raw[at] < 0x80) {
          ++at;
          continue;
        }
        Utf8Char c = decodeUtf8(raw + at, end - at);
        if (c.length > 0) {
          at += static_cast<size_t>(c.length);
          continue;
        }
        out.append(place.raw + copied, at - copied);
        out.append("\xEF\xBF\xBD");  // U+FFFD for a byte that begins no character
        copied = ++at;
      }
      out.append(place.raw + copied, end - copied);
    }
  }

  bool readCharacters(InputCursor& in, LineBuilder& line, char* raw, int limit,
                      int* rawLength) const override {
    return readMappedLine(in, line, raw, limit, rawLength, Utf8Reading{});
  }
};

}  // namespace

const TextEncoding& utf8Encoding() {
  static const Utf8Encoding encoding;
  return encoding;
}

}  // namespace qlt
