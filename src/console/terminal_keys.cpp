#include "terminal.h"
#include "text.h"

namespace qlt {

namespace {

constexpr unsigned char kEsc = 27;

// Bytes of the UTF-8 character that `lead` begins; 0 when it begins none
// (ASCII, a continuation byte, an overlong or out-of-range lead).
size_t utf8Length(unsigned char lead) {
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

bool isContinuation(unsigned char byte) {
  return (byte & 0xC0) == 0x80;
}

// REQUIRES: utf8Length(bytes[0]) > 0.
DecodedKey decodeUtf8(const unsigned char* bytes, size_t n, bool nothingMoreCame) {
  size_t wanted = utf8Length(bytes[0]);
  size_t have = 1;
  while (have < wanted && have < n && isContinuation(bytes[have])) ++have;
  if (have < wanted) {
    // Broken off by a byte that cannot continue it, or by the wait: the
    // fragment is one key, and the next byte is read on its own.
    if (have < n || nothingMoreCame) return {kKeySpecial, have};
    return {};
  }
  // Every Cyrillic letter has the two-byte form; a longer form of the same
  // code point would be overlong and is no letter.
  if (wanted == 2) {
    char32_t code = (static_cast<char32_t>(bytes[0] & 0x1Fu) << 6) | (bytes[1] & 0x3Fu);
    int byte = code >= 0x400 && code <= 0x4FF ? cp866OfUnicode(code) : -1;
    if (byte >= 0) return {byte, 2};
  }
  return {kKeySpecial, wanted};
}

// The parameter, intermediate and final bytes of ESC [ or ESC O, from
// bytes[start]. A byte that cannot belong to a sequence ends it before that
// byte, so that a cut-off sequence never swallows the next key.
DecodedKey decodeSequence(const unsigned char* bytes, size_t n, size_t start,
                          bool nothingMoreCame) {
  for (size_t i = start; i < n; ++i) {
    unsigned char b = bytes[i];
    if (b >= 0x40 && b <= 0x7E) return {kKeySpecial, i + 1};
    if (b < 0x20 || b > 0x3F) return {kKeySpecial, i};
  }
  if (nothingMoreCame) return {kKeySpecial, n};
  return {};
}

// REQUIRES: bytes[0] is Esc.
DecodedKey decodeEscape(const unsigned char* bytes, size_t n, bool nothingMoreCame) {
  if (n == 1) {
    if (nothingMoreCame) return {kEsc, 1};
    return {};
  }
  unsigned char second = bytes[1];
  if (second == kEsc) return {kEsc, 1};
  if (second == '[') {
    // The Linux console sends its F1..F5 as ESC [ [ A .. ESC [ [ E.
    if (n >= 3 && bytes[2] == '[') {
      if (n == 3) {
        if (nothingMoreCame) return {kKeySpecial, 3};
        return {};
      }
      return {kKeySpecial, bytes[3] >= 0x40 && bytes[3] <= 0x7E ? size_t{4} : size_t{3}};
    }
    return decodeSequence(bytes, n, 2, nothingMoreCame);
  }
  if (second == 'O') return decodeSequence(bytes, n, 2, nothingMoreCame);
  // Alt and a key: Esc followed by that key's bytes.
  if (utf8Length(second) > 0) {
    DecodedKey character = decodeUtf8(bytes + 1, n - 1, nothingMoreCame);
    if (character.length == 0) return {};
    return {kKeySpecial, 1 + character.length};
  }
  return {kKeySpecial, 2};
}

}  // namespace

DecodedKey decodeKey(const unsigned char* bytes, size_t n, bool nothingMoreCame) {
  unsigned char first = bytes[0];
  if (first == kEsc) return decodeEscape(bytes, n, nothingMoreCame);
  if (utf8Length(first) > 0) return decodeUtf8(bytes, n, nothingMoreCame);
  // ASCII, and bytes that begin no UTF-8 character: a terminal that sends
  // single-byte text still answers.
  return {first, 1};
}

void appendScreenText(std::string& out, const char* bytes, size_t n, ScreenStream stream,
                      Encoding encoding) {
  const auto* b = reinterpret_cast<const unsigned char*>(bytes);
  for (size_t i = 0; i < n;) {
    unsigned char c = b[i];
    bool passed = c == '\r' || c == '\n' || (c == '\t' && stream == ScreenStream::Stdout);
    if (passed || (c >= 0x20 && c < 0x7F)) {
      out.push_back(static_cast<char>(c));
      ++i;
    } else if (c == 0) {
      out.push_back(' ');
      ++i;
    } else if (c < 0x80 || encoding == Encoding::Cp866) {
      appendUtf8(out, unicodeOfCp866(c));
      ++i;
    } else {
      // A UTF-8 text shows as it is, but for what a terminal could take for
      // a control: the C1 controls and broken sequences.
      Utf8Char character = decodeUtf8(b + i, n - i);
      if (character.length == 0 || character.code < 0xA0) {
        appendUtf8(out, 0xFFFD);
        i += character.length == 0 ? 1 : static_cast<size_t>(character.length);
      } else {
        out.append(bytes + i, static_cast<size_t>(character.length));
        i += static_cast<size_t>(character.length);
      }
    }
  }
}

}  // namespace qlt
