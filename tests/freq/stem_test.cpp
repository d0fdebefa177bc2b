#include <gtest/gtest.h>

#include <string>

#include "freq.h"
#include "support/test_support.h"

namespace qlt {
namespace {

using test::cp;

TEST(SameStemTest, CasesInBothOrders) {
  struct Row {
    const char* a;
    const char* b;
    int expected;
  };
  const Row rows[] = {
      // Equal lengths: the common beginning must be longer than half.
      {"слово", "слова", 1},
      {"кот", "код", 1},
      {"кот", "кит", 0},
      {"стол", "стоп", 1},
      {"стол", "стул", 0},
      {"дом", "дым", 0},
      {"рама", "рама", 1},
      // Lengths 3 and 4, or two apart: the shorter word must begin the longer.
      {"дом", "дома", 1},
      {"дом", "домик", 1},
      {"кот", "коты", 1},
      {"кот", "кода", 0},
      {"рука", "руками", 1},
      {"мама", "малина", 0},
      {"слово", "словами", 0},
      // One apart from 4 letters on: half the shorter word is enough to pass.
      {"рукой", "руками", 1},
      {"рука", "рукой", 1},
      {"рука", "русой", 0},
      // More than two apart never matches.
      {"вода", "водитель", 0},
      {"дом", "домики", 0},
      // The first letters must agree.
      {"дом", "лом", 0},
      {"окно", "окна", 1},
      // Words of one or two letters match only themselves.
      {"он", "она", 0},
      {"он", "он", 1},
      {"он", "ой", 0},
      {"о", "о", 1},
      {"о", "об", 0},
      {"о", "ода", 0},
      // Raw bytes: no case folding.
      {"Дом", "дом", 0},
      {"дОм", "дом", 0},
      // Any length: a long word against a listed one.
      {"переработкам", "переработками", 1},
      {"достопримечательностями", "достопримечательность", 0},
      {"достопримечательностям", "достопримечательностями", 1},
  };
  for (const Row& row : rows) {
    const std::string a = cp(row.a), b = cp(row.b);
    EXPECT_EQ(sameStem(a.c_str(), b.c_str()), row.expected) << row.a << " with " << row.b;
    EXPECT_EQ(sameStem(b.c_str(), a.c_str()), row.expected) << row.b << " with " << row.a;
  }
}

}  // namespace
}  // namespace qlt
