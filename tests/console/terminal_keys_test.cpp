/*
 * Checks the two translations between a terminal and the program's CP866: decodeKey takes one key
 * from the front of the raw input bytes, and appendScreenText turns CP866 text into UTF-8 for the
 * screen. Both work on plain buffers, so no terminal is needed. Tables give the expected result
 * for chosen inputs, and a broader test after each one checks a rule: input is always used up once
 * no more comes, and no byte is written as a control character that a terminal would obey.
 */
#include <gtest/gtest.h>

#include <string>

#include "support/test_support.h"
#include "terminal.h"

namespace qlt {
namespace {

using test::cp;

// The bytes are a std::string because one row holds a NUL, which would end a C string.
struct DecodeRow {
  const char* name;
  std::string bytes;
  // Settles a sequence that is still incomplete: a lone Esc is the key 27 when this is true, but
  // asks for more bytes when it is false.
  bool nothingMoreCame;
  int key;        // ignored when length is 0
  size_t length;  // 0: read on
};

// Bytes after the key must stay for the next call: in ESC [ 1 Enter the length is 3, which leaves
// the Enter, and in D0 y it is 1, which leaves the y. Letters outside CP866 still use up their
// whole character, so that their trailing bytes are not taken for keys. Here ё keeps its own code
// 0xF1, whereas mappedByteOf folds it into е.
TEST(DecodeKeyTest, OneKeyFromTheFrontOfTheBytes) {
  const std::string esc = "\x1b";
  const DecodeRow rows[] = {
      {"lone Esc", esc, true, 27, 1},
      {"Esc, the rest may still come", esc, false, 0, 0},
      {"Esc Esc", esc + esc, false, 27, 1},
      {"cursor up", esc + "[A", false, kKeySpecial, 3},
      {"cursor up, then y", esc + "[Ay", false, kKeySpecial, 3},
      {"F1 as ESC O P", esc + "OP", false, kKeySpecial, 3},
      {"F5 as ESC [ 1 5 ~", esc + "[15~", false, kKeySpecial, 5},
      {"Ctrl-cursor ESC [ 1 ; 5 C", esc + "[1;5C", false, kKeySpecial, 6},
      {"Linux console F1 ESC [ [ A", esc + "[[A", false, kKeySpecial, 4},
      {"ESC [ 1 5, not complete yet", esc + "[15", false, 0, 0},
      {"cut-off ESC [", esc + "[", true, kKeySpecial, 2},
      {"cut-off ESC [ 1 5", esc + "[15", true, kKeySpecial, 4},
      {"ESC [ cut by Enter", esc + "[1\r", false, kKeySpecial, 3},
      {"Alt-y", esc + "y", false, kKeySpecial, 2},
      {"Alt-д", esc + "\xD0\xB4", false, kKeySpecial, 3},
      {"д", "\xD0\xB4", false, 0xA4, 2},
      {"Д", "\xD0\x94", false, 0x84, 2},
      {"ё", "\xD1\x91", false, 0xF1, 2},
      {"д, then y", "\xD0\xB4y", false, 0xA4, 2},
      {"first byte of д, the rest may still come", "\xD0", false, 0, 0},
      {"first byte of д, cut off", "\xD0", true, kKeySpecial, 1},
      {"first byte of д, then y", "\xD0y", false, kKeySpecial, 1},
      {"Greek alpha", "\xCE\xB1", false, kKeySpecial, 2},
      {"Latin e acute", "\xC3\xA9", false, kKeySpecial, 2},
      {"CJK, three bytes", "\xE4\xB8\xAD", false, kKeySpecial, 3},
      {"emoji, four bytes", "\xF0\x9F\x98\x80", false, kKeySpecial, 4},
      {"overlong form of д", "\xE0\x90\xB4", false, kKeySpecial, 3},
      {"plain y", "y", false, 'y', 1},
      {"y, then n", "yn", false, 'y', 1},
      {"Enter", "\r", false, 13, 1},
      {"NUL", std::string(1, '\0'), false, 0, 1},
      {"byte that begins no UTF-8 character", "\xA4", false, 0xA4, 1},
      {"0xFF", "\xFF", false, 0xFF, 1},
  };
  for (const DecodeRow& row : rows) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(row.bytes.data());
    DecodedKey decoded = decodeKey(bytes, row.bytes.size(), row.nothingMoreCame);
    EXPECT_EQ(decoded.length, row.length) << row.name;
    // With length 0 there is no key yet, so the key field means nothing.
    if (row.length > 0) {
      EXPECT_EQ(decoded.key, row.key) << row.name;
    }
  }
}

TEST(DecodeKeyTest, AnyRunOfBytesIsUsedUpOnceNothingMoreComes) {
  // Every key takes at least one byte, so reading keys never stalls.
  const std::string inputs[] = {"\x1b[",    "\x1b[1;",      "\x1bO",
                                "\x1b\xD0", "\xF0\x9F\x98", "\x1b[" + std::string(60, '1')};
  for (const std::string& input : inputs) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(input.data());
    DecodedKey decoded = decodeKey(bytes, input.size(), true);
    // The whole input must go as one key. If only ESC [ were taken from ESC [ 1 ; the rest would
    // be read as typed characters.
    EXPECT_EQ(decoded.length, input.size()) << test::utf8(input);
    EXPECT_EQ(decoded.key, kKeySpecial) << test::utf8(input);
  }
}

// The expected text for both streams; in these rows they differ only for the tab, which is a
// visible sign on the direct screen and stays a tab on standard output.
struct ScreenRow {
  const char* name;
  std::string cp866;
  std::string direct;  // UTF-8 on the screen
  std::string stdoutText;
};

// Byte 0x1B becomes an arrow, so text cannot start an escape sequence, and only CR and LF keep
// their effect on both streams.
TEST(ScreenTextTest, Cp866BytesShowAsTheirCharacters) {
  const ScreenRow rows[] = {
      {"ASCII", "Abc 1!~", "Abc 1!~", "Abc 1!~"},
      {"Cyrillic", cp("Квиллет ёЁ"), "Квиллет ёЁ", "Квиллет ёЁ"},
      {"CR and LF move the cursor", "a\rb\nc\r\n", "a\rb\nc\r\n", "a\rb\nc\r\n"},
      {"arrows of the code page", "\x10\x11\x1b\x18", "►◄←↑", "►◄←↑"},
      {"faces, bell, backspace", "\x01\x02\x07\x08", "☺☻•◘", "☺☻•◘"},
      {"tab only kept on standard output", "a\tb", "a○b", "a\tb"},
      {"form feed, vertical tab", "\x0c\x0b", "♀♂", "♀♂"},
      {"DEL", "\x7f", "⌂", "⌂"},
      {"NUL as a blank", std::string("a\0b", 3), "a b", "a b"},
      {"C1 range is text", "\x9b\x90\x9d", "ЫРЭ", "ЫРЭ"},
      {"pseudographics", "\xb0\xc4\xdb", "░─█", "░─█"},
      {"last byte", "\xff", "\u00a0", "\u00a0"},
  };
  for (const ScreenRow& row : rows) {
    // The text already there shows that the function appends and does not overwrite.
    std::string direct = "kept:";
    appendScreenText(direct, row.cp866.data(), row.cp866.size(), ScreenStream::Direct);
    EXPECT_EQ(direct, "kept:" + row.direct) << row.name;
    std::string out;
    appendScreenText(out, row.cp866.data(), row.cp866.size(), ScreenStream::Stdout);
    EXPECT_EQ(out, row.stdoutText) << row.name;
  }
}

TEST(ScreenTextTest, NoByteReachesTheTerminalAsAControlCharacter) {
  for (int b = 0; b < 256; ++b) {
    char byte = static_cast<char>(b);
    std::string shown;
    appendScreenText(shown, &byte, 1, ScreenStream::Stdout);
    // An empty result would pass the loop below without a single check.
    ASSERT_FALSE(shown.empty()) << b;
    for (char c : shown) {
      unsigned char u = static_cast<unsigned char>(c);
      // Bytes from 0x80 up pass here as parts of UTF-8 characters; the C1 controls among them are
      // caught by the check that follows.
      bool allowed = u == '\r' || u == '\n' || u == '\t' || (u >= 0x20 && u != 0x7F);
      EXPECT_TRUE(allowed) << "byte " << b;
    }
    // UTF-8 of a C1 control (U+0080..U+009F) would be acted on by some terminals.
    bool c1Control =
        shown.size() == 2 && shown[0] == '\xC2' && static_cast<unsigned char>(shown[1]) < 0xA0;
    // Byte 0xFF lies just past the limit: it becomes U+00A0, which is C2 A0, while the last C1
    // control is C2 9F.
    EXPECT_FALSE(c1Control) << "byte " << b;
  }
}

}  // namespace
}  // namespace qlt
