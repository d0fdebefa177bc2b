// Code pages of one byte a character, read by the Unicode rules: each byte's
// character, mapped byte and width looked up in tables made once.
#include "reading.h"
#include "text.h"

namespace qlt {

namespace {

// In the table of mapped bytes: a byte that stands for no character.
constexpr int16_t kBadByte = -2;
static_assert(kDroppedCharacter == -1 && kBadByte != kDroppedCharacter);

struct SingleByteReading {
  const int16_t* mapped;  // of each byte: its mapped byte, kDroppedCharacter or kBadByte

  static constexpr int kRunBytes = 1;

  // The bytes that are characters of their own, neither marks nor bad bytes.
  int common(const unsigned char* p, const unsigned char*, int*) const { return mapped[*p]; }

  bool next(InputCursor& in, char* raw, int* n, int* mappedByte, bool* broken) const {
    const int c = in.next();
    if (c < 0) return false;
    raw[(*n)++] = static_cast<char>(c);
    const int16_t byte = mapped[c];
    *broken = byte == kBadByte;
    *mappedByte = *broken ? static_cast<unsigned char>(kOtherCharacter) : byte;
    return true;
  }
};

}  // namespace

SingleByteEncoding::SingleByteEncoding(const char* name, const char* names, uint32_t kinds,
                                       char32_t (*unicodeOf)(unsigned char))
    : TextEncoding({.name = name,
                    .names = names,
                    .unicodeRules = true,
                    .byteOrderMark = "",
                    .kinds = kinds}) {
  for (unsigned byte = 0; byte < 256; ++byte) {
    // The lower half is ASCII, as the line rules take it: line feeds, tabs,
    // blanks.
    const char32_t code = byte < 0x80 ? byte : unicodeOf(static_cast<unsigned char>(byte));
    unicode_[byte] = code;
    if (code == kNoCharacter) {
      mapped_[byte] = kBadByte;
      width_[byte] = static_cast<uint8_t>(screenWidth(0xFFFD));
      continue;
    }
    mapped_[byte] = static_cast<int16_t>(mappedByteOf(code));
    width_[byte] = static_cast<uint8_t>(code < 0x80 ? 1 : screenWidth(code));
  }
}

Character SingleByteEncoding::decode(const unsigned char* bytes, size_t) const {
  const char32_t code = unicode_[bytes[0]];
  if (code == kNoCharacter) return {};
  return {code, 1};
}

TextPosition SingleByteEncoding::advance(TextPosition from, const char* bytes, size_t n) const {
  return walk(from, reinterpret_cast<const unsigned char*>(bytes), n,
              [this](const unsigned char* b, size_t) {
                return Step{1, width_[b[0]]};
              });
}

bool SingleByteEncoding::readCharacters(InputCursor& in, LineBuilder& line, char* raw, int limit,
                                        int* rawLength) const {
  return readMappedLine(in, line, raw, limit, rawLength, SingleByteReading{mapped_});
}

}  // namespace qlt
