/*
 * Checks how text moves between UTF-8, Unicode code points and the single CP866 bytes the program
 * works on. It covers the mapping of a code point to its byte, decoding and writing back, screen
 * widths, the choice of encoding for a file, and the fast scan for valid UTF-8. The last tests
 * follow whole lines: the reader keeps mapped bytes together with a place record, and from the two
 * come the shown text, the marker columns and the file positions. Most tests walk a table of rows
 * under SCOPED_TRACE, so a failure names its row.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "support/test_support.h"
#include "text.h"

namespace qlt {
namespace {

// Where plain char is signed, a byte above 0x7F would turn into a negative int and match no
// expected value from 0 to 255. The cast to unsigned char prevents that here and for kNoBreak.
constexpr int kOther = static_cast<unsigned char>(kOtherCharacter);
constexpr int kNoBreak = static_cast<unsigned char>(kNoBreakSpace);
// It has to differ from every byte value and from kDroppedCharacter too, or the rows of dropped
// characters would expect the code point itself.
constexpr int kItself = -2;  // in a row of the mapping: the code point is its own byte

// Gives each byte as two hex digits and a blank, so "\x1A!" becomes "1A 21 ". Control bytes and
// broken sequences can then be read in a failure message.
std::string hex(const std::string& bytes) {
  std::string out;
  // Exactly enough for two digits, the blank and the closing zero.
  char part[4];
  for (char c : bytes) {
    // Without the cast a negative char would widen to something like FFFFFFD0 and be cut to "FFF"
    // by the size limit.
    std::snprintf(part, sizeof part, "%02X ", static_cast<unsigned char>(c));
    out += part;
  }
  return out;
}

TEST(Utf8Test, EveryCharacterMapsByItsRule) {
  // The field mapped is a byte from 0 to 255, kItself, or kDroppedCharacter for a code point that
  // leaves no byte in the line.
  struct Row {
    const char* rule;
    std::vector<char32_t> codes;
    int mapped;
  } rows[] = {
      {"ASCII stays: letters", {'a', 'Z'}, kItself},
      {"ASCII stays: controls and punctuation",
       {0x00, 0x09, 0x0A, 0x0D, 0x1F, ' ', '.', 0x7F},
       kItself},
      {"А is the first capital", {0x0410}, 0x80},
      {"Я the last", {0x042F}, 0x9F},
      {"а the first small letter", {0x0430}, 0xA0},
      {"п before the gap of the box drawing", {0x043F}, 0xAF},
      {"р after it", {0x0440}, 0xE0},
      {"я the last small letter", {0x044F}, 0xEF},
      {"Ё is scored as Е", {0x0401}, 0x85},
      {"ё is scored as е", {0x0451}, 0xA5},
      {"hyphens, dashes and the minus sign",
       {0x2010, 0x2011, 0x2012, 0x2013, 0x2014, 0x2015, 0x2212},
       '-'},
      {"double quotes", {0x00AB, 0x00BB, 0x201C, 0x201D, 0x201E, 0x201F}, '"'},
      {"single quotes", {0x2018, 0x2019, 0x201A, 0x201B}, '\''},
      {"the ellipsis is one full stop", {0x2026}, '.'},
      {"fixed-width spaces",
       {0x2000, 0x2001, 0x2002, 0x2003, 0x2004, 0x2005, 0x2006, 0x2008, 0x2009, 0x200A, 0x205F,
        0x3000},
       ' '},
      {"no-break spaces", {0x00A0, 0x2007, 0x202F}, kNoBreak},
      {"other CP866 characters: №", {0x2116}, 0xFC},
      {"°", {0x00B0}, 0xF8},
      {"·", {0x00B7}, 0xFA},
      {"■", {0x25A0}, 0xFE},
      {"box drawing ░", {0x2591}, 0xB0},
      {"box drawing ─", {0x2500}, 0xC4},
      {"box drawing ═", {0x2550}, 0xCD},
      {"█", {0x2588}, 0xDB},
      {"Є", {0x0404}, 0xF2},
      {"ї", {0x0457}, 0xF5},
      {"ў", {0x045E}, 0xF7},
      {"combining accents and stress marks", {0x0300, 0x0301, 0x0308, 0x036F}, kDroppedCharacter},
      {"the soft hyphen", {0x00AD}, kDroppedCharacter},
      {"zero-width characters",
       {0x200B, 0x200C, 0x200D, 0x200E, 0x200F, 0x2060, 0x2064, 0xFEFF},
       kDroppedCharacter},
      {"Latin letters with accents", {0x00E9, 0x00C0, 0x0141}, kOther},
      {"Greek, CJK, emoji", {0x03B1, 0x4E2D, 0x1F600}, kOther},
      {"next to the mapped ranges",
       {0x0080, 0x009F, 0x02FF, 0x0370, 0x0400, 0x0450, 0x0452, 0x1FFF, 0x2016, 0x2017,
        0x2020, 0x2025, 0x2027, 0x2065, 0x2211, 0x2213, 0x2FFF, 0x3001, 0xFFFD, 0x10FFFF},
       kOther},
      // The glyphs CP866 shows for its control bytes are no characters of it.
      {"glyphs of the control bytes", {0x263A, 0x25BA, 0x25C4, 0x2302}, kOther},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.rule);
    for (char32_t code : row.codes) {
      // For 'Z' under kItself this is 0x5A, the code point's own value; for U+0410 it is the 0x80
      // of the row.
      const int expected = row.mapped == kItself ? static_cast<int>(code) : row.mapped;
      EXPECT_EQ(mappedByteOf(code), expected) << std::hex << "U+" << static_cast<uint32_t>(code);
    }
  }
  // Every letter of the alphabet but ё maps to the CP866 letter the program
  // has always read.
  for (char32_t code = 0x0410; code <= 0x044F; ++code) {
    const char byte = static_cast<char>(mappedByteOf(code));
    // Checks the two directions against each other: U+0440 goes to 0xE0 and must come back as
    // U+0440. The letter ё could not pass, since its byte 0xA5 is that of е and would come back as
    // U+0435.
    ASSERT_EQ(unicodeOfCp866(static_cast<unsigned char>(byte)), code);
    EXPECT_TRUE(isLetter(&byte));
  }
}

TEST(Utf8Test, DecodeTakesOnlyWellFormedCharacters) {
  // A length of 0 means the bytes must be refused, and code is then not looked at. The bytes are a
  // std::string, not a C string, so that the row with a zero byte keeps its size of 1.
  struct Row {
    const char* name;
    std::string bytes;
    char32_t code;
    int length;
  } rows[] = {
      {"ASCII", "a", 'a', 1},
      {"a zero byte", std::string(1, '\0'), 0, 1},
      {"the smallest two-byte form", "\xC2\x80", 0x80, 2},
      {"А", "\xD0\x90", 0x410, 2},
      {"the largest two-byte form", "\xDF\xBF", 0x7FF, 2},
      {"only the first character is taken", "\xD0\x90\xD0\x91", 0x410, 2},
      {"the smallest three-byte form", "\xE0\xA0\x80", 0x800, 3},
      {"—", "\xE2\x80\x94", 0x2014, 3},
      {"just below the surrogates", "\xED\x9F\xBF", 0xD7FF, 3},
      {"just above them", "\xEE\x80\x80", 0xE000, 3},
      {"the largest three-byte form", "\xEF\xBF\xBF", 0xFFFF, 3},
      {"the smallest four-byte form", "\xF0\x90\x80\x80", 0x10000, 4},
      {"an emoji", "\xF0\x9F\x98\x80", 0x1F600, 4},
      {"the last code point", "\xF4\x8F\xBF\xBF", 0x10FFFF, 4},
      {"overlong two bytes C0", "\xC0\x80", 0, 0},
      {"overlong two bytes C1", "\xC1\xBF", 0, 0},
      {"overlong three bytes", "\xE0\x80\x80", 0, 0},
      {"overlong three bytes, highest", "\xE0\x9F\xBF", 0, 0},
      {"overlong four bytes", "\xF0\x8F\xBF\xBF", 0, 0},
      {"the first surrogate", "\xED\xA0\x80", 0, 0},
      {"the last surrogate", "\xED\xBF\xBF", 0, 0},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", 0, 0},
      {"lead F5", "\xF5\x80\x80\x80", 0, 0},
      {"a five-byte form", "\xF8\x88\x80\x80\x80", 0, 0},
      {"FF", "\xFF", 0, 0},
      {"a lone continuation byte", "\x80", 0, 0},
      {"the last continuation byte", "\xBF", 0, 0},
      {"cut off after one of two", "\xD0", 0, 0},
      {"cut off after two of three", "\xE2\x80", 0, 0},
      {"cut off after three of four", "\xF0\x9F\x98", 0, 0},
      {"no continuation byte", "\xD0\x41", 0, 0},
      {"a broken second byte of three", "\xE2\x28\xA1", 0, 0},
      {"a broken third byte of three", "\xE2\x82\x28", 0, 0},
      {"a broken fourth byte of four", "\xF0\x9F\x98\x41", 0, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const auto* bytes = reinterpret_cast<const unsigned char*>(row.bytes.data());
    // The size of the whole row is passed, so the row D0 90 D0 91 offers four bytes and the
    // decoder must stop by itself after two.
    Utf8Char c = decodeUtf8(bytes, row.bytes.size());
    EXPECT_EQ(c.length, row.length);
    if (row.length == 0) continue;
    EXPECT_EQ(c.code, row.code);
    // A valid character decoded is written back as it stood.
    char out[4];
    // appendUtf8 writes at this index and moves it on, so it has to start at 0. Four bytes of room
    // are enough for the longest form.
    size_t n = 0;
    appendUtf8(out, &n, c.code);
    // Only the first character was decoded, so just its bytes are compared: D0 90 out of D0 90 D0
    // 91.
    EXPECT_EQ(std::string(out, n), row.bytes.substr(0, static_cast<size_t>(row.length)));
  }
  // Cut off by n, whatever follows in memory.
  const unsigned char dash[] = {0xE2, 0x80, 0x94};
  // The third byte, 0x94, does lie in the array, so a decoder that read past its limit of 2 would
  // find a complete dash and return 3.
  EXPECT_EQ(decodeUtf8(dash, 2).length, 0);
  EXPECT_EQ(decodeUtf8(dash, 0).length, 0);
}

// Width is a separate matter from mapping: the soft hyphen is dropped by mappedByteOf yet takes
// one column here, and a wide character takes two although it maps to a single byte.
TEST(Utf8Test, ScreenWidths) {
  struct Row {
    const char* name;
    std::vector<char32_t> codes;
    int width;
  } rows[] = {
      {"ASCII, Cyrillic, punctuation, Latin with accents",
       {'a', ' ', 0x0430, 0x0451, 0x2014, 0x00AB, 0x00E9, 0x00A0, 0x2116},
       1},
      {"the soft hyphen shows as a hyphen", {0x00AD}, 1},
      {"control characters, as the ASCII ones", {0x0080, 0x0085, 0x009F}, 1},
      {"combining marks",
       {0x0300, 0x0301, 0x036F, 0x0483, 0x0489, 0x1AB0, 0x1DC0, 0x20D7, 0xFE20, 0x3099},
       0},
      {"zero-width characters and variation selectors",
       {0x200B, 0x200D, 0x200F, 0x2060, 0xFEFF, 0xFE0F},
       0},
      {"wide and fullwidth characters",
       {0x1100, 0x3000, 0x3042, 0x4E2D, 0xAC00, 0xFF01, 0xFFE0, 0x20000},
       2},
      {"emoji", {0x1F300, 0x1F600, 0x1F923, 0x1F680, 0x2705, 0x274C, 0x26A1, 0x231A}, 2},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    for (char32_t code : row.codes)
      EXPECT_EQ(screenWidth(code), row.width) << std::hex << "U+" << static_cast<uint32_t>(code);
  }
}

// The text below starts at byte 0; kRead is the read size of the detection.
constexpr size_t kRead = 1 << 16;

TEST(Utf8Test, DetectEncoding) {
  const std::string bom = "\xEF\xBB\xBF";
  // 100 + 1 + 27 bytes make exactly 128, the start used by the rows below. The bytes are invalid
  // as UTF-8, so a detection that looked at them would answer CP866.
  const std::string header = std::string(100, '\xFF') + "\n" + std::string(27, '\x80');
  // The field start is the offset where the text begins. Rows built around kRead place a character
  // on the edge of a read: kRead - 1 letters and then "д" put 0xD0 at offset 65535 and 0xB4 at
  // 65536.
  struct Row {
    const char* name;
    std::string bytes;
    int64_t start;
    const TextEncoding* expected;
  } rows[] = {
      {"an empty file", "", 0, &cp866Encoding()},
      {"the byte order mark alone", bom, 0, &utf8Encoding()},
      {"the byte order mark before ASCII", bom + "text\n", 0, &utf8Encoding()},
      {"the byte order mark decides, whatever follows", bom + "\xFF\xFE\x80", 0, &utf8Encoding()},
      {"two bytes of the mark", "\xEF\xBB", 0, &cp866Encoding()},
      {"valid, with Cyrillic", "Мама мыла раму.\n", 0, &utf8Encoding()},
      {"valid, with a dash only", "a \xE2\x80\x94 b", 0, &utf8Encoding()},
      {"valid, with an emoji only", "a \xF0\x9F\x98\x80", 0, &utf8Encoding()},
      {"pure ASCII", "Just ASCII.\r\n\tAnd more.\n", 0, &cp866Encoding()},
      {"a CP866 Russian text", test::cp("Мама мыла раму.\nЁлка, ёж и съезд.\n"), 0,
       &cp866Encoding()},
      // The rule, not a guess: CP866 bytes that happen to be valid UTF-8 as a
      // whole ("рад" is E0 A0 A4, U+0824) are read as UTF-8.
      {"a CP866 word that is valid UTF-8", test::cp("рад"), 0, &utf8Encoding()},
      {"one invalid byte at the very end", "Мама мыла раму.\xFF", 0, &cp866Encoding()},
      {"a character cut off at the very end", "Мама мыла раму.\xD0", 0, &cp866Encoding()},
      {"a surrogate", "Мама \xED\xA0\x80", 0, &cp866Encoding()},
      {"a two-byte character across the read boundary", std::string(kRead - 1, 'a') + "д" + "b", 0,
       &utf8Encoding()},
      {"a three-byte character across it, one byte before",
       std::string(kRead - 1, 'a') + "\xE2\x80\x94", 0, &utf8Encoding()},
      {"a three-byte character across it, two bytes before",
       std::string(kRead - 2, 'a') + "\xE2\x80\x94", 0, &utf8Encoding()},
      {"a four-byte character across it", std::string(kRead - 3, 'a') + "\xF0\x9F\x98\x80", 0,
       &utf8Encoding()},
      {"a broken character across it", std::string(kRead - 1, 'a') + "\xD0" + "b", 0,
       &cp866Encoding()},
      {"a lead byte as the last byte of a full read", std::string(kRead - 1, 'a') + "\xD0", 0,
       &cp866Encoding()},
      {"the only non-ASCII character after the first read", std::string(kRead + 5, 'a') + "д", 0,
       &utf8Encoding()},
      {"an invalid byte after the first read", "д" + std::string(3 * kRead, 'a') + "\x80", 0,
       &cp866Encoding()},
      {"start 128 ignores the header's bytes", header + "Мама\n", 128, &utf8Encoding()},
      {"the same from byte 0", header + "Мама\n", 0, &cp866Encoding()},
      {"Cyrillic only in the header", "Мама\n" + std::string(119, ' ') + "text\n", 128,
       &cp866Encoding()},
      {"the byte order mark after the header", header + bom + "text", 128, &utf8Encoding()},
      {"start beyond the end", "Мама\n", 128, &cp866Encoding()},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The stream owns the descriptor that fileno hands out, so the descriptor must not be closed
    // separately. The deleter closes both at the end of each turn, also when an expectation has
    // failed.
    std::unique_ptr<FILE, int (*)(FILE*)> file(test::streamOf(row.bytes), std::fclose);
    // Names are compared rather than addresses so that a failure prints which encoding was chosen.
    EXPECT_STREQ(detectEncoding(fileno(file.get()), row.start).name(), row.expected->name());
    // The same text held in memory, and handed out 64 bytes a read.
    MemorySource memory(row.bytes.data(), row.bytes.size());
    EXPECT_STREQ(detectEncoding(memory, row.start).name(), row.expected->name()) << "in memory";
    // kRead is a multiple of 64, so the characters laid across its edge from start 0 fall across
    // the edge of a short read as well.
    test::FailingSource shortReads(row.bytes);
    EXPECT_STREQ(detectEncoding(shortReads, row.start).name(), row.expected->name())
        << "64 bytes a read";
  }
}

TEST(Utf8Test, DetectionTellsTheReasonOfAFailedRead) {
  std::unique_ptr<FILE, int (*)(FILE*)> file(test::streamOf("Мама\n"), std::fclose);
  // Set to a value other than 0 beforehand, so that the check for 0 proves that a successful
  // detection writes the variable.
  int error = ENOENT;
  EXPECT_EQ(&detectEncoding(fileno(file.get()), 0, &error), &utf8Encoding());
  EXPECT_EQ(error, 0) << "every read succeeded";
  test::TempDir dir;
  // A directory can be opened for reading, but read on it fails with EISDIR, which gives a real
  // failing descriptor without any special setup.
  const int fd = open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  // A failed read falls back to CP866, so the encoding alone does not tell a failure from a plain
  // CP866 text; only the error does.
  EXPECT_EQ(&detectEncoding(fd, 0, &error), &cp866Encoding());
  EXPECT_EQ(error, EISDIR);
  // No object owns this descriptor. The checks above are EXPECT, which do not leave the test, so
  // this line is reached even when they fail.
  close(fd);
  test::FailingSource source("Мама\n", 4);
  source.failWith = EACCES;
  // The same text gave UTF-8 above when every read succeeded; here the failure decides, and the
  // source's own error code is passed on.
  EXPECT_EQ(&detectEncoding(source, 0, &error), &cp866Encoding());
  EXPECT_EQ(error, EACCES);
}

// The scan eight bytes at a time against the plain one by character, on
// texts made of the pieces that trouble it: each kind of character, broken
// and overlong sequences, C0 and C1, surrogates, at every alignment.
TEST(Utf8Test, WordScanAgreesWithTheScanByCharacter) {
  // The order matters: the pieces that are valid by themselves come first, and the choice below
  // relies on that split.
  const std::string pieces[] = {
      "a", " ", "\n", "д", "Мама ", "ё", "\xC2\xAB", "\xDF\xBF", "\xE2\x80\x94", "\xEF\xBF\xBD",
      "\xF0\x9F\x98\x80", "\xF4\x8F\xBF\xBF",
      // never valid
      "\x80", "\xBF", "\xC0\x80", "\xC1\xBF", "\xD0", "\xD0\xD0", "\xE0\x80\x80", "\xED\xA0\x80",
      "\xF4\x90\x80\x80", "\xF5\x80\x80\x80", "\xFF", "\xE2\x80"};
  // Must equal the number of pieces before the comment inside the array; change it whenever a
  // valid piece is added or removed.
  constexpr size_t kValidPieces = 12;
  // The fixed seed gives the same texts on every run, so a failure can be repeated. The numbers
  // are reduced with % because the output of std::mt19937 is fixed by the standard, while that of
  // the library's distributions is not.
  std::mt19937 random(7);
  for (int round = 0; round < 4000; ++round) {
    // Mostly valid text, so that the trouble comes at every place.
    std::string text(random() % 9, 'x');
    // From 1 to 40 pieces follow a run of 0 to 8 letters x, which shifts the rest of the text
    // against the eight-byte words.
    const size_t count = 1 + random() % 40;
    for (size_t k = 0; k < count; ++k) {
      const bool broken = random() % 25 == 0;
      // A broken piece is taken from indexes 12 to 23, a valid one from 0 to 11. About one piece
      // in 25 is broken.
      const size_t which = broken ? kValidPieces + random() % (std::size(pieces) - kValidPieces)
                                  : random() % kValidPieces;
      text += pieces[which];
    }
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    // The expected result comes from the plain scan, not from the pieces chosen, because
    // neighbours can join: a lone D0 followed by a lone 80 forms a valid character.
    const Utf8Scan plain = scanUtf8ByCharacter(bytes, text.size());
    const Utf8Scan words = scanUtf8(bytes, text.size());
    // ASSERT stops at the first text on which the scans differ, rather than reporting thousands of
    // rounds.
    ASSERT_EQ(words.valid, plain.valid) << hex(text);
    ASSERT_EQ(words.beyondAscii, plain.beyondAscii) << hex(text);
  }
  // Every two-byte character there is, in one run: the words take them all.
  std::string all;
  // These are 1920 characters of two bytes each, 3840 bytes in all, or exactly 480 words of eight.
  for (char32_t code = 0x80; code < 0x800; ++code) {
    char encoded[4];
    // Starts again at 0 for each character, since appendUtf8 adds to it.
    size_t length = 0;
    appendUtf8(encoded, &length, code);
    all.append(encoded, length);
  }
  const Utf8Scan scan = scanUtf8(reinterpret_cast<const unsigned char*>(all.data()), all.size());
  // For a wholly valid text, valid is the number of its bytes.
  EXPECT_EQ(scan.valid, all.size());
  EXPECT_TRUE(scan.beyondAscii);
}

// A line as the reader keeps it gives the shown text, the marker columns and
// the file positions of its characters.
TEST(Utf8Test, ShownTextMarkerColumnsAndPositionsOfALine) {
  test::TestRun run;
  // Set before any input is read, since the reader maps the bytes of the line by this encoding.
  run.reader.options.encoding = &utf8Encoding();
  // « Ё ж » blank з а+accent м о к+soft hyphen tab 中 ! an invalid byte x
  const std::string text =
      "первая\n"
      "\xC2\xAB\xD0\x81\xD0\xB6\xC2\xBB"
      " "
      "\xD0\xB7\xD0\xB0\xCC\x81\xD0\xBC\xD0\xBE\xD0\xBA\xC2\xAD"
      "\t"
      "\xE4\xB8\xAD"
      "!\xFFx\n";
  run.input(text);
  ASSERT_NE(nextLine(run.reader), nullptr);
  ASSERT_NE(nextLine(run.reader), nullptr);
  const char* line = run.reader.lineStore.currentLine;
  const LinePlace& place = run.reader.lineStore.currentLinePlace();
  // The line holds one byte for each character kept, 15 in all. The accent and the soft hyphen
  // leave no byte, while 中 and the invalid byte both become 1A.
  EXPECT_EQ(hex(line), hex("\"\x85\xA6\" \xA7\xA0\xAC\xAE\xAA\t\x1A!\x1Ax"));

  struct Row {
    // Indexes into the 15 mapped bytes, not into the UTF-8 text; to is exclusive. A dropped
    // character goes with the byte before it, so 6 to 7 gives а together with its accent.
    int32_t from, to;
    std::string shown;
  } rows[] = {
      {0, 15, "«Ёж» за\xCC\x81мок\xC2\xAD\t中!\xEF\xBF\xBDx"},
      {1, 3, "Ёж"},
      {5, 10, "за\xCC\x81мок\xC2\xAD"},
      {6, 7, "а\xCC\x81"},
      {11, 13, "中!"},
      {12, 14, "!\xEF\xBF\xBD"},
      {3, 3, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::Message() << row.from << ".." << row.to);
    // The text put in beforehand shows that appendShown adds to the string and does not replace
    // it.
    std::string shown = "kept:";
    utf8Encoding().appendShown(shown, line, place, row.from, row.to, Encoding::Utf8);
    EXPECT_EQ(shown, "kept:" + row.shown);
  }
  // Written in CP866, a character the code page lacks is its mapped byte,
  // a mark vanishes, and the rest is '?'.
  std::string inCp866;
  // The characters come from the source text, not from the mapped bytes: Ё is stored as 0x85, the
  // byte of Е, and still comes out as Ё.
  utf8Encoding().appendShown(inCp866, line, place, 0, 15, Encoding::Cp866);
  EXPECT_EQ(test::utf8(inCp866), "\"Ёж\" замок\t?!?x");

  // A soft hyphen takes a column of the marker line, an accent none.
  for (int32_t i = 0; i < 15; ++i)
    EXPECT_EQ(markerColumns(place, i, utf8Encoding()), i == 9 ? 2 : 1) << i;

  // The offset counts bytes from the start of the file, column counts characters with the dropped
  // ones included, and screenColumn adds up widths. For м the accent before it counts in column,
  // 8, but not in screenColumn, 7. The tab at screen column 11 moves 中 on to 16, the next multiple
  // of 8, and 中 takes two columns, so ! stands at 18.
  struct Position {
    int32_t i;
    int64_t offset;
    int32_t column, screenColumn;
  } positions[] = {
      {0, 13, 0, 0},     // «, after the 13 bytes of the first line
      {1, 15, 1, 1},     // Ё
      {4, 21, 4, 4},     // the blank
      {7, 28, 8, 7},     // м, after а and its accent
      {10, 36, 12, 11},  // the tab, after к and the soft hyphen
      {11, 37, 13, 16},  // 中
      {12, 40, 14, 18},  // !
      {13, 41, 15, 19},  // the invalid byte
      {14, 42, 16, 20},  // x
  };
  for (const Position& p : positions) {
    SCOPED_TRACE(p.i);
    TextPosition at = positionOf(place, p.i, utf8Encoding());
    EXPECT_EQ(at.offset, p.offset);
    // Lines are counted from 1, unlike the two columns, which start at 0.
    EXPECT_EQ(at.fileLine, 2);
    EXPECT_EQ(at.column, p.column);
    EXPECT_EQ(at.screenColumn, p.screenColumn);
  }
}

// A CP866 line shows its own bytes, one column each, or their characters
// in UTF-8.
TEST(Utf8Test, ShownTextOfACp866Line) {
  test::TestRun run;
  // Each character is one byte in CP866, so an index into the line is also the offset and the
  // column in this file.
  run.input(test::cp("окно\tрама\n"));
  ASSERT_NE(nextLine(run.reader), nullptr);
  const char* line = run.reader.lineStore.currentLine;
  const LinePlace& place = run.reader.lineStore.currentLinePlace();
  std::string shown;
  // Indexes 2 to 6 are н, о, the tab, р and а. The result is turned back into UTF-8 only for the
  // comparison.
  cp866Encoding().appendShown(shown, line, place, 2, 7, Encoding::Cp866);
  EXPECT_EQ(test::utf8(shown), "но\tра");
  // Needed because appendShown would otherwise add to the text of the first call.
  shown.clear();
  cp866Encoding().appendShown(shown, line, place, 2, 7, Encoding::Utf8);
  EXPECT_EQ(shown, "но\tра");
  // The tab at index 4 counts as one marker column too; its wider step shows only in screenColumn.
  for (int32_t i = 0; i < 9; ++i) EXPECT_EQ(markerColumns(place, i, cp866Encoding()), 1);
  TextPosition at = positionOf(place, 5, cp866Encoding());
  EXPECT_EQ(at.offset, 5);
  EXPECT_EQ(at.column, 5);
  // The letter р follows four letters and a tab, and the tab moves from screen column 4 to 8.
  EXPECT_EQ(at.screenColumn, 8);
}

}  // namespace
}  // namespace qlt
