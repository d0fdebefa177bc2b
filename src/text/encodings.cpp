// The list of encodings a text can be read in, and what every entry shares.
#include <cstring>

#include "text.h"

namespace qlt {

// The encodings, one line each: the function that gives the entry, defined
// in the entry's own file. --encoding and the detection look at them in
// this order.
#define QLT_EACH_TEXT_ENCODING(X) \
  X(utf8Encoding)                 \
  X(cp866Encoding)                \
  X(windows1251Encoding)          \
  X(koi8rEncoding)

#define QLT_DECLARE_TEXT_ENCODING(entry) const TextEncoding& entry();
QLT_EACH_TEXT_ENCODING(QLT_DECLARE_TEXT_ENCODING)
#undef QLT_DECLARE_TEXT_ENCODING

namespace {

constexpr size_t kMaxEncodings = 32;

struct EncodingList {
  const TextEncoding* entries[kMaxEncodings] = {};
  size_t count = 0;
  size_t builtIn = 0;  // the program's own, before the added ones

  EncodingList() {
#define QLT_LIST_TEXT_ENCODING(entry) entries[count++] = &entry();
    QLT_EACH_TEXT_ENCODING(QLT_LIST_TEXT_ENCODING)
#undef QLT_LIST_TEXT_ENCODING
    builtIn = count;
  }
};

EncodingList& encodingList() {
  static EncodingList list;
  return list;
}

char asciiLower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Writes one character in `target`. A character that CP866 lacks is the
// byte it is mapped to (a dash '-', a quote '"'), nothing for a mark that
// vanishes, or else '?'.
void appendCharacter(std::string& out, char32_t code, Encoding target) {
  if (target == Encoding::Utf8) {
    appendUtf8(out, code);
    return;
  }
  int byte = cp866OfUnicode(code);
  if (byte < 0) byte = mappedByteOf(code);
  if (byte == kDroppedCharacter) return;
  out.push_back(byte == static_cast<unsigned char>(kOtherCharacter) ? '?'
                                                                    : static_cast<char>(byte));
}

}  // namespace

void appendMappedText(std::string& out, const char* bytes, size_t n, Encoding target) {
  if (target == Encoding::Cp866) {
    out.append(bytes, n);
    return;
  }
  for (size_t i = 0; i < n; ++i) {
    const auto byte = static_cast<unsigned char>(bytes[i]);
    if (byte < 0x80)
      out.push_back(static_cast<char>(byte));
    else
      appendUtf8(out, unicodeOfCp866(byte));
  }
}

std::string TextEncoding::firstName() const {
  const char* names = traits_.names;
  return std::string(names, std::strcspn(names, " "));
}

bool TextEncoding::isNamed(const char* value) const {
  const size_t length = std::strlen(value);
  for (const char* name = traits_.names; *name != '\0';) {
    const size_t n = std::strcspn(name, " ");
    bool same = n == length;
    for (size_t i = 0; same && i < n; ++i) same = asciiLower(name[i]) == asciiLower(value[i]);
    if (same) return true;
    name += n;
    if (*name == ' ') ++name;
  }
  return false;
}

// The Unicode rules: the characters' own bytes in raw, with their marks,
// each decoded and written again in `target`.
void TextEncoding::appendShown(std::string& out, const char*, const LinePlace& place, int32_t from,
                               int32_t to, Encoding target) const {
  const auto* raw = reinterpret_cast<const unsigned char*>(place.raw);
  for (int32_t i = from; i < to;) {
    // The characters whose spans follow each other are one stretch of the
    // raw line.
    const size_t begin = place.from[i];
    size_t end = place.to[i];
    for (++i; i < to && place.from[i] == end; ++i) end = place.to[i];
    for (size_t at = begin; at < end;) {
      const Character c = decode(raw + at, end - at);
      appendCharacter(out, c.length > 0 ? c.code : char32_t{0xFFFD}, target);
      at += c.length > 0 ? static_cast<size_t>(c.length) : 1u;
    }
  }
}

std::span<const TextEncoding* const> textEncodings() {
  const EncodingList& list = encodingList();
  return {list.entries, list.count};
}

bool addTextEncoding(const TextEncoding& encoding) {
  EncodingList& list = encodingList();
  for (size_t i = 0; i < list.count; ++i)
    if (list.entries[i] == &encoding) return true;
  if (list.count == kMaxEncodings) return false;
  list.entries[list.count++] = &encoding;
  return true;
}

void removeTextEncoding(const TextEncoding& encoding) {
  EncodingList& list = encodingList();
  for (size_t i = list.builtIn; i < list.count; ++i) {
    if (list.entries[i] != &encoding) continue;
    for (size_t k = i + 1; k < list.count; ++k) list.entries[k - 1] = list.entries[k];
    --list.count;
    return;
  }
}

const TextEncoding* encodingNamed(const char* name) {
  for (const TextEncoding* encoding : textEncodings())
    if (encoding->isNamed(name)) return encoding;
  return nullptr;
}

const TextEncoding* encodingFor(TextKind kind) {
  for (const TextEncoding* encoding : textEncodings())
    if (encoding->reads(kind)) return encoding;
  return nullptr;
}

int32_t markerColumns(const LinePlace& place, int32_t i, const TextEncoding& encoding) {
  if (place.plain) return 1;
  int32_t columns = 1;
  // The soft hyphens among the marks before and after the character.
  const auto* raw = reinterpret_cast<const unsigned char*>(place.raw);
  for (size_t at = place.from[i]; at < place.to[i];) {
    const Character c = encoding.decode(raw + at, place.to[i] - at);
    if (at != place.at[i] && c.length > 0 && c.code == 0x00AD) ++columns;
    at += c.length > 0 ? static_cast<size_t>(c.length) : 1u;
  }
  return columns;
}

TextPosition positionOf(const LinePlace& place, int32_t i, const TextEncoding& encoding) {
  return encoding.advance(place.start, place.raw, place.at[i]);
}

}  // namespace qlt
