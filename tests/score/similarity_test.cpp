#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>

#include "score.h"
#include "support/test_support.h"
#include "text.h"

namespace qlt {
namespace {

using test::cp;
using test::utf8;

uint32_t similarityOf(const std::string& earlier, const std::string& later) {
  return similarity(cp(earlier).c_str(), cp(later).c_str());
}

TEST(SimilarityTest, KnownPairs) {
  struct Row {
    const char* earlier;
    const char* later;
    uint32_t expected;
  };
  const Row rows[] = {
      {"дом", "домой", 683},
      // The shared piece stands at the start of the earlier word, far from the
      // boundary between the two.
      {"домой", "дом", 468},
      {"стол", "столом", 704},
      {"столом", "стол", 504},
      {"рама", "рама", 750},
      {"стол", "стол", 656},
      {"мама", "мама", 755},
      {"переработка", "переработка", 1118},
      {"о", "о", 56},
      {"а", "а", 63},
      {"а", "б", 0},
      {"стол", "стул", 599},
      // Set phrases, whatever their letters; на на is not one.
      {"больше", "больше", 0},
      {"не", "не", 0},
      {"на", "на", 174},
      // е against э and э against е are not alike to the same degree.
      {"еж", "эж", 146},
      {"эж", "еж", 158},
      // The exception list keeps text order.
      {"белым", "бело", 0},
      {"бело", "белым", 772},
      // No letter in common: related letters alone never make a piece count.
      {"в", "с", 0},
      {"кот", "гид", 0},
      {"шкаф", "лес", 0},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(similarityOf(row.earlier, row.later), row.expected)
        << row.earlier << " then " << row.later;
  }
}

TEST(LengthNormTest, EveryWordLength) {
  const int32_t expected[33] = {0,  5,  5,  4,  5,  5,  6,  6,  7, 8,  9,  10, 11, 9,  10, 11, 12,
                                13, 14, 10, 11, 12, 13, 14, 15, 9, 10, 11, 12, 13, 14, 6,  7};
  for (int32_t x = 1; x <= 32; ++x) EXPECT_EQ(lengthNorm(x), expected[x]) << "length " << x;
}

TEST(LetterWeightAverageTest, KnownPairs) {
  struct Row {
    const char* shorter;
    const char* longer;
    int32_t expected;
  };
  const Row rows[] = {
      // д begins both (951), о 695, м 1053, й missing from дом 2000 - 1329.
      {"дом", "домой", 842},
      // Every position counts, the first weight only where both words begin.
      {"мама", "мама", 900},
      {"ы", "ы", 3986},
      // ы first and missing from the other word: 2000 - 3986.
      {"да", "ыда", -40},
      // The quotient of a negative sum truncates toward zero: -379 / 3.
      {"не", "ыне", -126},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(letterWeightAverage(cp(row.shorter).c_str(), cp(row.longer).c_str()), row.expected)
        << row.shorter << " with " << row.longer;
  }
}

// The similarity as the definition reads: every piece length, every placement,
// the letter sum formed afresh, in 64-bit arithmetic. `largest` is the largest
// magnitude of any product or sum formed on the way.
struct Plain {
  int64_t value = 0;
  int64_t pieces = 0;  // the total over the piece lengths
  int64_t largest = 0;
};

Plain plainSimilarity(const std::string& earlier, const std::string& later) {
  Plain out;
  if (isExceptionPair(earlier.c_str(), later.c_str())) return out;
  const bool swapped = earlier.size() > later.size();
  const std::string& s = swapped ? later : earlier;
  const std::string& l = swapped ? earlier : later;
  const int64_t n = static_cast<int64_t>(s.size());
  const int64_t m = static_cast<int64_t>(l.size());
  auto note = [&out](int64_t v) {
    out.largest = std::max(out.largest, std::abs(v));
    return v;
  };
  auto sim = [](char x, char y) {
    return LetterSimilarity[letterIndex(static_cast<unsigned char>(x))]
                           [letterIndex(static_cast<unsigned char>(y))];
  };
  const int64_t lim = (3 * (n + m)) / 8 + 1;
  const int64_t c = std::min(lim, n);
  int64_t total = 0;
  for (int64_t k = 1; k <= n; ++k) {
    int64_t best = 0;
    for (int64_t ps = 0; ps <= n - k; ++ps) {
      for (int64_t j = 0; j <= m - k; ++j) {
        int64_t h = 0;
        for (int64_t i = 0; i < k; ++i)
          h += sim(s[static_cast<size_t>(ps + i)], l[static_cast<size_t>(j + i)]);
        h = h - note(h * ps) / (3 * n);
        h = h - note(h * j) / (3 * m);
        const int64_t e = swapped ? (m - j - k) + ps : (n - ps - k) + j;
        if (e < 3) h = h + note((2 - e) * h) / 3;
        best = std::max(best, h);
      }
    }
    if (best / k > 6) total = note(total + best + note((k - c) * best) / (2 * lim));
  }
  out.pieces = total;
  const int64_t w = letterWeightAverage(s.c_str(), l.c_str());
  if (w < 0) return out;
  total = note(w * total) / (9 * n * (n + 1) / 2);
  total = total - note((m - n) * total) / (2 * m);
  out.value = note(total * n * m) /
              (lengthNorm(static_cast<int32_t>(n)) * lengthNorm(static_cast<int32_t>(m)));
  return out;
}

void expectAsPlain(const std::string& earlier, const std::string& later) {
  const Plain plain = plainSimilarity(earlier, later);
  EXPECT_EQ(similarity(earlier.c_str(), later.c_str()), plain.value)
      << utf8(earlier) << " then " << utf8(later);
  EXPECT_LE(plain.largest, INT32_MAX) << utf8(earlier) << " then " << utf8(later);
}

TEST(SimilarityTest, NegativeLetterWeightScoresNothing) {
  // A word that begins with ы, as a torn-off piece of a word can, against one
  // without ы: the pieces count, but the letter weight is negative.
  for (const auto& [earlier, later] : {std::pair{"да", "ыда"}, std::pair{"ыда", "да"}}) {
    const Plain plain = plainSimilarity(cp(earlier), cp(later));
    EXPECT_GT(plain.pieces, 0) << earlier << " then " << later;
    EXPECT_EQ(similarityOf(earlier, later), 0u) << earlier << " then " << later;
  }
}

TEST(SimilarityTest, LongestWordsOfEveryLetterStayInRange) {
  for (int i = 0; i < kAlphabet; ++i) {
    const char letter = static_cast<char>(i < 16 ? 0xA0 + i : 0xD0 + i);
    const std::string word(kMaxWordLetters, letter);
    expectAsPlain(word, word);
    expectAsPlain(word.substr(1), word);
    expectAsPlain(word, std::string(1, letter));
  }
  // ъ weighs the most; its 32-letter word scores the most of these.
  const std::string hardSigns(kMaxWordLetters, cp("ъ")[0]);
  EXPECT_EQ(similarity(hardSigns.c_str(), hardSigns.c_str()), 60645u);
}

// Words over a few letters, with the heavy first letters and related letters
// among them, so that most pairs share pieces.
std::string randomWord(std::mt19937& rng, const std::string& letters, int maxLength) {
  std::uniform_int_distribution<int> length(1, maxLength);
  std::uniform_int_distribution<size_t> pick(0, letters.size() - 1);
  std::string word(static_cast<size_t>(length(rng)), ' ');
  for (char& ch : word) ch = letters[pick(rng)];
  return word;
}

// A near form of a word: a few letters changed, added or dropped.
std::string variantOf(std::mt19937& rng, std::string word, const std::string& letters) {
  std::uniform_int_distribution<int> edits(1, 3);
  std::uniform_int_distribution<size_t> pick(0, letters.size() - 1);
  for (int e = edits(rng); e > 0; --e) {
    const size_t at = std::uniform_int_distribution<size_t>(0, word.size() - 1)(rng);
    switch (std::uniform_int_distribution<int>(0, 2)(rng)) {
      case 0:
        word[at] = letters[pick(rng)];
        break;
      case 1:
        if (word.size() < kMaxWordLetters) word.insert(at, 1, letters[pick(rng)]);
        break;
      default:
        if (word.size() > 1) word.erase(at, 1);
        break;
    }
  }
  return word;
}

TEST(SimilarityTest, AgreesWithThePlainDefinitionOverManyPairs) {
  std::mt19937 rng(20240611);
  const std::string few = cp("аоыъьэеийнмдтбп");
  const std::string all = cp("абвгдежзийклмнопрстуфхцчшщъыьэюя");
  int scored = 0;
  for (int round = 0; round < 6000; ++round) {
    const std::string& letters = round % 3 == 0 ? all : few;
    const int maxLength = round % 10 == 0 ? kMaxWordLetters : 10;
    const std::string a = randomWord(rng, letters, maxLength);
    const std::string b =
        round % 2 == 0 ? variantOf(rng, a, letters) : randomWord(rng, letters, maxLength);
    expectAsPlain(a, b);
    expectAsPlain(b, a);
    scored += similarity(a.c_str(), b.c_str()) != 0;
  }
  // Guards the sample itself: most pairs must share pieces to test anything.
  EXPECT_GT(scored, 3000);
}

}  // namespace
}  // namespace qlt
