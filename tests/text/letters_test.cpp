/*
 * Compares the letter classes, case changes, letter index and Unicode mapping of the text module
 * with expectations held in small tables. One test sets codePage to each selector of kLayouts and
 * derives the expected class and case partner of all 256 bytes from the runs of that layout; the
 * other tests use chosen words and bytes and leave codePage alone. Since codePage is shared by the
 * whole process, the fixture sets it back to 0 after each test, so one test's selector cannot
 * reach the next.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/test_support.h"
#include "text.h"

namespace qlt {
namespace {

using test::cp;

enum class Kind { Separator, Upper, Lower };

// One run of bytes of a layout; `otherCase` is what the case change makes of
// the run's first byte (0 for separators).
struct ByteRun {
  unsigned low, high;
  Kind kind;
  unsigned otherCase;
};

struct LayoutCase {
  int selector;
  std::vector<ByteRun> runs;  // every byte not in a run is a separator
};

// Selectors 7 and -1 have no runs: under them each byte must count as a separator and pass through
// the case changes untouched.
const LayoutCase kLayouts[] = {
    {0,
     {{0x80, 0x8F, Kind::Upper, 0xA0},
      {0x90, 0x9F, Kind::Upper, 0xE0},
      {0xA0, 0xAF, Kind::Lower, 0x80},
      {0xE0, 0xEF, Kind::Lower, 0x90}}},
    {1, {{0xB0, 0xCF, Kind::Upper, 0xD0}, {0xD0, 0xEF, Kind::Lower, 0xB0}}},
    {2, {{0x80, 0x9F, Kind::Upper, 0xA0}, {0xA0, 0xBF, Kind::Lower, 0x80}}},
    {7, {}},
    {-1, {}},
};

// The tests change the one process-wide setting of the letters; every test
// leaves the code page the program uses.
class LettersTest : public ::testing::Test {
 protected:
  void TearDown() override { codePage = 0; }
};

TEST_F(LettersTest, ClassesAndCaseChangesOfEveryByteUnderEachSelector) {
  for (const LayoutCase& layout : kLayouts) {
    codePage = layout.selector;
    for (unsigned b = 0; b < 256; ++b) {
      Kind kind = Kind::Separator;
      unsigned other = b;
      for (const ByteRun& run : layout.runs) {
        if (b >= run.low && b <= run.high) {
          kind = run.kind;
          // A byte keeps its distance from the start of its run. Under selector 0, 0x93 lies in
          // the run from 0x90, so its partner is 0xE0 + 3 = 0xE3.
          other = run.otherCase + (b - run.low);
        }
      }
      SCOPED_TRACE(::testing::Message()
                   << "selector " << layout.selector << " byte 0x" << std::hex << b);
      const char byte = static_cast<char>(b);
      EXPECT_EQ(isLetter(&byte), kind != Kind::Separator ? 1 : 0);
      EXPECT_EQ(isUpper(&byte), kind == Kind::Upper ? 1 : 0);
      EXPECT_EQ(isLower(&byte), kind == Kind::Lower ? 1 : 0);

      char lowered = byte, raised = byte, swapped = byte;
      toLower(&lowered);
      toUpper(&raised);
      swapCase(&swapped);
      // The casts matter where plain char is signed: 0xA0 would otherwise compare as a negative
      // number. For separators `other` is still b, so swapCase must leave them as they are.
      EXPECT_EQ(static_cast<unsigned char>(lowered), kind == Kind::Upper ? other : b);
      EXPECT_EQ(static_cast<unsigned char>(raised), kind == Kind::Lower ? other : b);
      EXPECT_EQ(static_cast<unsigned char>(swapped), other);
    }
  }
}

TEST_F(LettersTest, CaseChangesAtTheEdgesOfTheRuns) {
  // 0xF0 and 0xF1 lie outside the letter runs, so both calls must return them unchanged, as they
  // do Latin letters.
  struct Row {
    unsigned char byte;
    unsigned char lower, upper;
  } rows[] = {
      {0x80, 0xA0, 0x80}, {0x8F, 0xAF, 0x8F}, {0x90, 0xE0, 0x90}, {0x9F, 0xEF, 0x9F},
      {0xAF, 0xAF, 0x8F}, {0xE0, 0xE0, 0x90}, {0xF0, 0xF0, 0xF0}, {0xF1, 0xF1, 0xF1},
      {'A', 'A', 'A'},    {'z', 'z', 'z'},
  };
  for (const Row& row : rows) {
    char lower = static_cast<char>(row.byte), upper = static_cast<char>(row.byte);
    toLower(&lower);
    toUpper(&upper);
    EXPECT_EQ(static_cast<unsigned char>(lower), row.lower) << std::hex << int{row.byte};
    EXPECT_EQ(static_cast<unsigned char>(upper), row.upper) << std::hex << int{row.byte};
  }
}

TEST_F(LettersTest, AllLetters) {
  const std::string allOfThem(255, '\xA0');
  // Only the first n bytes count: "мама " passes with 4 and fails with 5, when the blank is
  // included. With n = 0 there is nothing to reject, so the result is 1.
  struct Row {
    std::string text;
    int n;
    int expected;
  } rows[] = {
      {"", 0, 1},
      {"123", 0, 1},
      {cp("мама"), 4, 1},
      {cp("МАМА"), 4, 1},
      {cp("мама "), 4, 1},
      {cp("мама "), 5, 0},
      {cp(" мама"), 5, 0},
      {cp("ма-ма"), 5, 0},
      {cp("ещё"), 3, 0},
      {cp("ещё"), 2, 1},
      {"Latin", 5, 0},
      {allOfThem, 255, 1},
      {allOfThem.substr(0, 254) + "\xF1", 255, 0},
  };
  for (const Row& row : rows)
    EXPECT_EQ(allLetters(row.text.c_str(), row.n), row.expected)
        << test::utf8(row.text) << " n=" << row.n;
}

TEST_F(LettersTest, LetterIndexRunsThroughTheAlphabet) {
  const std::string alphabet = cp("абвгдежзийклмнопрстуфхцчшщъыьэюя");
  ASSERT_EQ(alphabet.size(), 32u);
  // The index has to close the gap in the byte values: п is 0xAF with index 15, and р, the next
  // letter, is 0xE0 with index 16.
  for (int i = 0; i < 32; ++i)
    EXPECT_EQ(letterIndex(static_cast<unsigned char>(alphabet[static_cast<size_t>(i)])), i)
        << test::utf8(alphabet.substr(static_cast<size_t>(i), 1));
}

TEST_F(LettersTest, UnicodeOfTheUpperHalfRoundTrips) {
  for (unsigned b = 0x80; b <= 0xFF; ++b) {
    char32_t code = unicodeOfCp866(static_cast<unsigned char>(b));
    EXPECT_GE(code, 0x80u) << std::hex << b;
    // Coming back to the same byte also proves that no two upper bytes share a code.
    EXPECT_EQ(cp866OfUnicode(code), static_cast<int>(b)) << std::hex << b;
  }
}

TEST_F(LettersTest, UnicodeOfSelectedBytes) {
  struct Row {
    unsigned char byte;
    char32_t code;
  } rows[] = {
      {0x80, U'А'},   {0x9F, U'Я'},   {0xA0, U'а'},   {0xAF, U'п'},   {0xE0, U'р'},
      {0xEF, U'я'},   {0xF0, U'Ё'},   {0xF1, U'ё'},   {0xB0, 0x2591}, {0xDB, 0x2588},
      {0xFF, 0x00A0}, {0x10, 0x25BA}, {0x11, 0x25C4}, {'a', U'a'},    {' ', U' '},
  };
  for (const Row& row : rows)
    EXPECT_EQ(unicodeOfCp866(row.byte), row.code) << std::hex << int{row.byte};

  EXPECT_EQ(cp866OfUnicode(U'z'), 'z');
  EXPECT_EQ(cp866OfUnicode(0x20AC), -1);  // euro sign
  EXPECT_EQ(cp866OfUnicode(U'Ä'), -1);
}

TEST_F(LettersTest, SourceLiteralsAreCp866) {
  EXPECT_STREQ(cp866<"рама">, "\xE0\xA0\xAC\xA0");
  EXPECT_STREQ(cp866<"Ёё x">, "\xF0\xF1 x");
}

}  // namespace
}  // namespace qlt
