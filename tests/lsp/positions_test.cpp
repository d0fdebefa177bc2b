#include <iterator>
#include <random>
#include <string>

#include "lsp_test_support.h"

namespace qlt::lsp {
namespace {

// Three line ends of three kinds, and two characters beyond the BMP (four
// bytes, two UTF-16 units each). Byte offsets: "𝔸" 0, "рама" 5..13, "\r\n"
// 13, "дом" 15, "😀" 21, "x" 25, "\r" 26, "y" 27, "\n" 28, the end 29.
const std::string kText = "𝔸 рама\r\nдом😀x\ry\n";

TEST(Positions, PositionsBecomeByteOffsets) {
  struct Case {
    Position position;
    PositionEncoding encoding;
    size_t offset;
  };
  constexpr auto kUtf16 = PositionEncoding::Utf16;
  constexpr auto kUtf8 = PositionEncoding::Utf8;
  const Case cases[] = {
      {{0, 0}, kUtf16, 0},
      {{0, 2}, kUtf16, 4},
      {{0, 3}, kUtf16, 5},
      {{1, 0}, kUtf16, 15},
      {{1, 3}, kUtf16, 21},
      {{1, 5}, kUtf16, 25},
      {{2, 1}, kUtf16, 28},
      {{3, 0}, kUtf16, 29},
      {{0, 4}, kUtf8, 4},
      {{1, 10}, kUtf8, 25},
      {{2, 0}, kUtf8, 27},
      // Between the two units of a surrogate pair, or inside a UTF-8
      // sequence: before the character.
      {{0, 1}, kUtf16, 0},
      {{1, 4}, kUtf16, 21},
      {{0, 2}, kUtf8, 0},
      {{0, 6}, kUtf8, 5},
      // Beyond the line: its end, before "\r\n" or "\r"; beyond the last
      // line: the end of the text; negative: the start.
      {{0, 7}, kUtf16, 13},
      {{0, 100}, kUtf16, 13},
      {{1, 6}, kUtf16, 26},
      {{1, 100}, kUtf8, 26},
      {{4, 0}, kUtf16, 29},
      {{99, 99}, kUtf8, 29},
      {{-1, -5}, kUtf16, 0},
      {{1, -1}, kUtf16, 15},
  };
  const TextDocument document(kText);
  for (const Case& row : cases) {
    EXPECT_EQ(document.offsetOf(row.position, row.encoding), row.offset)
        << row.position.line << ":" << row.position.character
        << (row.encoding == kUtf8 ? " utf-8" : " utf-16");
  }
}

TEST(Positions, ByteOffsetsBecomePositions) {
  struct Case {
    size_t offset;
    Position utf16;
    Position utf8;
  };
  const Case cases[] = {
      {0, {0, 0}, {0, 0}},   {4, {0, 2}, {0, 4}},  {5, {0, 3}, {0, 5}},
      {13, {0, 7}, {0, 13}}, {15, {1, 0}, {1, 0}}, {21, {1, 3}, {1, 6}},
      {25, {1, 5}, {1, 10}}, {27, {2, 0}, {2, 0}}, {29, {3, 0}, {3, 0}},
  };
  const PositionMap utf16(kText, PositionEncoding::Utf16);
  const PositionMap utf8(kText, PositionEncoding::Utf8);
  for (const Case& row : cases) {
    EXPECT_EQ(utf16.at(row.offset), row.utf16) << row.offset;
    EXPECT_EQ(utf8.at(row.offset), row.utf8) << row.offset;
  }
  EXPECT_EQ(unitsOf("a😀б", PositionEncoding::Utf16), 4);
  EXPECT_EQ(unitsOf("a😀б", PositionEncoding::Utf8), 7);
}

TEST(Positions, ChangesApplyInOrder) {
  struct Step {
    std::optional<Range> range;
    std::string text;
    std::string after;
  };
  struct Case {
    const char* name;
    PositionEncoding encoding;
    std::string text;
    std::vector<Step> steps;
  };
  const Case cases[] = {
      {"UTF-16",
       PositionEncoding::Utf16,
       "𝔸 рама\nдом",
       {
           {Range{{0, 2}, {0, 2}}, "X", "𝔸X рама\nдом"},
           {Range{{0, 4}, {0, 8}}, "дом", "𝔸X дом\nдом"},
           {Range{{0, 7}, {1, 0}}, "", "𝔸X домдом"},
           // An end before the start: the range between them.
           {Range{{0, 7}, {0, 4}}, "", "𝔸X дом"},
           // A range beyond the text: its end.
           {Range{{5, 0}, {9, 9}}, "!", "𝔸X дом!"},
           {std::nullopt, "новый\r\nтекст", "новый\r\nтекст"},
           {Range{{1, 0}, {1, 1}}, "Т", "новый\r\nТекст"},
       }},
      {"UTF-8",
       PositionEncoding::Utf8,
       "рама\nрама",
       {
           {Range{{0, 3}, {0, 3}}, "X", "рXама\nрама"},
           {Range{{1, 2}, {1, 8}}, "ека", "рXама\nрека"},
       }},
  };
  for (const Case& row : cases) {
    TextDocument document(row.text);
    for (const Step& step : row.steps) {
      document.apply({step.range, step.text}, row.encoding);
      EXPECT_EQ(document.text(), step.after) << row.name;
    }
  }
}

// The lines a document keeps change by change against the lines found anew
// in its text, on random edits among line ends of every kind, where a "\r"
// and a "\n" meet and part.
TEST(Positions, LinesKeptChangeByChangeAreTheLinesOfTheText) {
  const char* pieces[] = {"a", "б", "😀", "\r", "\n", "\r\n", " "};
  std::mt19937 random(24);
  const auto text = [&](int most) {
    std::string made;
    for (int n = static_cast<int>(random() % static_cast<unsigned>(most + 1)); n > 0; --n) {
      made += pieces[random() % std::size(pieces)];
    }
    return made;
  };
  for (int round = 0; round < 50; ++round) {
    TextDocument document(text(40));
    for (int edit = 0; edit < 60; ++edit) {
      const auto lines = static_cast<unsigned>(document.lineStarts().size() + 1);
      const auto position = [&] {
        return Position{static_cast<int64_t>(random() % lines), static_cast<int64_t>(random() % 6)};
      };
      const TextChange change{Range{position(), position()}, text(4)};
      const auto encoding = edit % 2 == 0 ? PositionEncoding::Utf16 : PositionEncoding::Utf8;
      TextDocument reference(document.text());
      reference.apply(change, encoding);
      document.apply(change, encoding);
      ASSERT_EQ(document.text(), reference.text()) << "round " << round << ", edit " << edit;
      ASSERT_EQ(document.lineStarts(), lineStartsOf(document.text()))
          << "round " << round << ", edit " << edit;
    }
  }
}

}  // namespace
}  // namespace qlt::lsp
