/*
 * Classifies and changes the case of single Cyrillic bytes, and converts between CP866 bytes and
 * Unicode. The letter tests and case changes read the global codePage on each call, through
 * layout() or directly, so changing it changes their answers at once. The Unicode conversions
 * ignore codePage and use the CP866 tables. Case is handled for the alphabet's ranges alone: ASCII
 * letters count as no letters and pass through unchanged.
 */
#include <cstring>

#include "text.h"

namespace qlt {

int codePage = 0;

namespace {

// The alphabet's ranges under the selector. Every test is a comparison of the
// unsigned byte against these ranges.
struct Layout {
  unsigned upperLow, upperHigh;    // capitals
  unsigned lowerLow, lowerHigh;    // first run of lower case
  // An unused second run is stored as 1, 0, which no byte can satisfy in inRange.
  unsigned lower2Low, lower2High;  // second run of lower case (empty when lower2Low > lower2High)
};

constexpr Layout kCp866{0x80, 0x9F, 0xA0, 0xAF, 0xE0, 0xEF};
constexpr Layout kLayout1{0xB0, 0xCF, 0xD0, 0xEF, 1, 0};
constexpr Layout kLayout2{0x80, 0x9F, 0xA0, 0xBF, 1, 0};

const Layout* layout() {
  switch (codePage) {
    case 0:
      return &kCp866;
    case 1:
      return &kLayout1;
    case 2:
      return &kLayout2;
    default:
      // Any other selector has no alphabet: every byte tests as no letter, and the case functions
      // change nothing.
      return nullptr;
  }
}

bool inRange(unsigned b, unsigned low, unsigned high) {
  return b >= low && b <= high;
}

// Goes through unsigned char because a signed char of 0x80 or more would turn into a huge unsigned
// value and miss every range.
unsigned byteAt(const char* p) {
  return static_cast<unsigned char>(*p);
}

}  // namespace

int isUpper(const char* byte) {
  const Layout* l = layout();
  return l != nullptr && inRange(byteAt(byte), l->upperLow, l->upperHigh);
}

int isLetter(const char* byte) {
  const Layout* l = layout();
  if (l == nullptr) return 0;
  unsigned b = byteAt(byte);
  return inRange(b, l->upperLow, l->upperHigh) || inRange(b, l->lowerLow, l->lowerHigh) ||
         inRange(b, l->lower2Low, l->lower2High);
}

int isLower(const char* byte) {
  return isLetter(byte) && !isUpper(byte);
}

// CP866 splits its lower case around 0xB0 to 0xDF, so the two halves of the capitals move by
// different distances: 0x80 becomes 0xA0, but 0x90 becomes 0xE0. The other layouts keep one
// distance, 0x20.
void toLower(char* byte) {
  unsigned b = byteAt(byte);
  if (codePage == 0) {
    if (inRange(b, 0x80, 0x8F))
      *byte = static_cast<char>(b + 0x20);
    else if (inRange(b, 0x90, 0x9F))
      *byte = static_cast<char>(b + 0x50);
  } else if (isUpper(byte)) {
    *byte = static_cast<char>(b + 0x20);
  }
}

void toUpper(char* byte) {
  unsigned b = byteAt(byte);
  if (codePage == 0) {
    if (inRange(b, 0xA0, 0xAF))
      *byte = static_cast<char>(b - 0x20);
    else if (inRange(b, 0xE0, 0xEF))
      *byte = static_cast<char>(b - 0x50);
  } else if (isLower(byte)) {
    *byte = static_cast<char>(b - 0x20);
  }
}

// The else matters: a second separate test would see the byte just lowered and raise it again.
void swapCase(char* byte) {
  if (isUpper(byte))
    toLower(byte);
  else if (isLower(byte))
    toUpper(byte);
}

// With n of zero or less nothing is tested and the answer is 1.
int allLetters(const char* text, int n) {
  for (int i = n - 1; i >= 0; --i)
    if (!isLetter(text + i)) return 0;
  return 1;
}

namespace {

// The upper half of the code page; the lower half is ASCII, whose control
// bytes show as the glyphs below.
constexpr char16_t kUpperHalf[128] = {
    0x0410, 0x0411, 0x0412, 0x0413, 0x0414, 0x0415, 0x0416, 0x0417,  // 80
    0x0418, 0x0419, 0x041A, 0x041B, 0x041C, 0x041D, 0x041E, 0x041F,  // 88
    0x0420, 0x0421, 0x0422, 0x0423, 0x0424, 0x0425, 0x0426, 0x0427,  // 90
    0x0428, 0x0429, 0x042A, 0x042B, 0x042C, 0x042D, 0x042E, 0x042F,  // 98
    0x0430, 0x0431, 0x0432, 0x0433, 0x0434, 0x0435, 0x0436, 0x0437,  // A0
    0x0438, 0x0439, 0x043A, 0x043B, 0x043C, 0x043D, 0x043E, 0x043F,  // A8
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // B0
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,  // B8
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // C0
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,  // C8
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // D0
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,  // D8
    0x0440, 0x0441, 0x0442, 0x0443, 0x0444, 0x0445, 0x0446, 0x0447,  // E0
    0x0448, 0x0449, 0x044A, 0x044B, 0x044C, 0x044D, 0x044E, 0x044F,  // E8
    0x0401, 0x0451, 0x0404, 0x0454, 0x0407, 0x0457, 0x040E, 0x045E,  // F0
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x2116, 0x00A4, 0x25A0, 0x00A0,  // F8
};

constexpr char16_t kControlGlyphs[32] = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,  // 00
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,  // 08
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,  // 10
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,  // 18
};

}  // namespace

// Bytes below 0x20 and 0x7F come back as screen glyphs, so a caller that needs a real tab or line
// feed must keep bytes below 0x80 itself, as appendMappedText does.
char32_t unicodeOfCp866(unsigned char byte) {
  if (byte >= 0x80) return kUpperHalf[byte - 0x80];
  if (byte < 0x20) return kControlGlyphs[byte];
  if (byte == 0x7F) return 0x2302;
  return byte;
}

// Not a full inverse of unicodeOfCp866: the control glyphs are not searched, so 0x263A gives -1. A
// code in the upper half gives its index plus 0x80: 0x0451 is found at 0x71 and gives 0xF1.
int cp866OfUnicode(char32_t code) {
  if (code < 0x80) return static_cast<int>(code);
  for (int i = 0; i < 128; ++i)
    if (kUpperHalf[i] == code) return 0x80 + i;
  return -1;
}

}  // namespace qlt
