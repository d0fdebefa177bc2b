/*
 * Checks the score tables against separately written expectations: the letter similarity matrix,
 * the two weights of each letter, and the word pairs that isExceptionPair recognises. Expected
 * text is written in UTF-8, and cp converts it to the one-byte-per-letter form that letterIndex
 * and isExceptionPair take. indexOf and letterAt translate between letters and table positions,
 * the first for lookups, the second for failure messages. For the word pairs, one test compares
 * the stored table with the expected groups and another queries the lookup with the same words.
 */
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "score.h"
#include "support/test_support.h"
#include "text.h"

namespace qlt {
namespace {

using test::cp;
using test::utf8;

// The 32 letters in table order, without ё. Each takes two bytes in UTF-8, which letterAt relies
// on.
constexpr char kAlphabetUtf8[] = "абвгдежзийклмнопрстуфхцчшщъыьэюя";

// gtest's fatal ASSERT_ macros need a void function, so a wrong size is only recorded here and the
// lookup still goes on with the first byte.
int indexOf(const std::string& utf8Letter) {
  const std::string byte = cp(utf8Letter);
  EXPECT_EQ(byte.size(), 1u) << utf8Letter;
  return letterIndex(static_cast<unsigned char>(byte[0]));
}

// The index must lie in 0..31: index 2 starts at byte 4 and gives "в".
std::string letterAt(int index) {
  return std::string(kAlphabetUtf8 + 2 * index, 2);
}

// Each row letter with its non-zero entries off the diagonal, grouped by value.
struct SimilarityRow {
  const char* letter;
  // Groups of the form "value: letters", separated by semicolons. The row letter is the first
  // index of LetterSimilarity, so и listing й under 3 says nothing about й listing и, which stands
  // under 2.
  const char* entries;
};

const SimilarityRow kSimilarityRows[] = {
    {"а", "2: о я; 1: е и у ы э ю"},
    {"б", "3: п; 1: в ф"},
    {"в", "3: ф; 1: б г л м н п у"},
    {"г", "3: ж к; 1: в х"},
    {"д", "3: т; 1: з с ц"},
    {"е", "2: и э; 1: а о у ы ю я"},
    {"ж", "3: г з ч ш щ"},
    {"з", "3: ж с ц; 1: д т ч ш щ"},
    {"и", "3: й; 2: е ы; 1: а о у э ю я"},
    {"й", "2: и; 1: л м н р"},
    {"к", "3: г; 1: х"},
    {"л", "1: в й м н р"},
    {"м", "3: н; 1: в й л р"},
    {"н", "3: м; 1: в й л р"},
    {"о", "2: а; 1: е и у ы э ю я"},
    {"п", "3: б; 1: в ф"},
    {"р", "1: й л м н х"},
    {"с", "3: з ц; 1: д т ч"},
    {"т", "3: д; 1: з с ц ч"},
    {"у", "2: ю; 1: а в е и о ы э я"},
    {"ф", "3: в; 1: б п"},
    {"х", "1: г к р ч"},
    {"ц", "3: з с; 1: д т"},
    {"ч", "3: ж ш щ; 1: з с т х"},
    {"ш", "3: ж ч щ; 1: з"},
    {"щ", "3: ж ч ш; 1: з"},
    {"ъ", "3: ь"},
    {"ы", "2: и; 1: а е о у э ю я"},
    {"ь", "3: ъ"},
    {"э", "3: е; 1: а и о у ы ю я"},
    {"ю", "2: у; 1: а е и о ы э я"},
    {"я", "2: а; 1: е и о у ы э ю"},
};

// The full row of a letter: 9 on the diagonal, the listed entries, 0 elsewhere.
std::vector<int> parseRow(const SimilarityRow& row) {
  std::vector<int> expected(kAlphabet, 0);
  // Set before the entries are read, so a row that lists its own letter trips the duplicate check
  // below.
  expected[static_cast<size_t>(indexOf(row.letter))] = 9;
  std::string entries = row.entries;
  // Without this, "п;" would stay one token and reach indexOf as two characters. For б, "3: п; 1:
  // в ф" becomes the tokens 3:, п, 1:, в, ф, which put 3 in column 15 and 1 in columns 2 and 20,
  // beside the 9 in column 1.
  for (char& ch : entries) {
    if (ch == ';') ch = ' ';
  }
  std::istringstream tokens(entries);
  std::string token;
  // Not a usable value, so a letter that comes before any "value:" token fails the check in the
  // loop.
  int value = -1;
  while (tokens >> token) {
    if (token.back() == ':') {
      value = std::stoi(token.substr(0, token.size() - 1));
      continue;
    }
    EXPECT_GT(value, 0) << "letter before any value in " << row.entries;
    const auto column = static_cast<size_t>(indexOf(token));
    // Works because listed values are above zero: a column that is no longer 0 has already been
    // filled.
    EXPECT_EQ(expected[column], 0) << token << " listed twice in " << row.entries;
    expected[column] = value;
  }
  return expected;
}

TEST(LetterSimilarityTest, EveryRowMatchesItsListOfRelatedLetters) {
  // Fatal, because the loop indexes the rows up to kAlphabet and a shorter list would be read past
  // its end.
  ASSERT_EQ(std::size(kSimilarityRows), static_cast<size_t>(kAlphabet));
  for (int i = 0; i < kAlphabet; ++i) {
    const SimilarityRow& row = kSimilarityRows[i];
    ASSERT_EQ(indexOf(row.letter), i) << "rows out of alphabet order at " << row.letter;
    const std::vector<int> expected = parseRow(row);
    for (int j = 0; j < kAlphabet; ++j) {
      EXPECT_EQ(LetterSimilarity[i][j], expected[static_cast<size_t>(j)])
          << "row " << row.letter << ", column " << letterAt(j);
    }
  }
}

// Symmetry is tested without the row list, so a slip made alike in the table and in that list can
// still show up here. The set holds both orders of each exempt pair, since the loops visit {i, j}
// and {j, i} separately.
TEST(LetterSimilarityTest, DiagonalRangeAndTheTwoAsymmetricPairs) {
  const std::set<std::pair<int, int>> asymmetric = {
      {indexOf("е"), indexOf("э")},
      {indexOf("э"), indexOf("е")},
      {indexOf("и"), indexOf("й")},
      {indexOf("й"), indexOf("и")},
  };
  for (int i = 0; i < kAlphabet; ++i) {
    EXPECT_EQ(LetterSimilarity[i][i], 9) << letterAt(i);
    for (int j = 0; j < kAlphabet; ++j) {
      SCOPED_TRACE(letterAt(i) + " against " + letterAt(j));
      EXPECT_GE(LetterSimilarity[i][j], 0);
      EXPECT_LE(LetterSimilarity[i][j], 9);
      if (asymmetric.count({i, j}) == 0) {
        EXPECT_EQ(LetterSimilarity[i][j], LetterSimilarity[j][i]);
      }
    }
  }
  // The exempt pairs are skipped above, so their values are pinned here, row letter first.
  EXPECT_EQ(LetterSimilarity[indexOf("е")][indexOf("э")], 2);
  EXPECT_EQ(LetterSimilarity[indexOf("э")][indexOf("е")], 3);
  EXPECT_EQ(LetterSimilarity[indexOf("и")][indexOf("й")], 3);
  EXPECT_EQ(LetterSimilarity[indexOf("й")][indexOf("и")], 2);
}

TEST(LetterWeightsTest, EveryLetterHasItsTwoWeights) {
  struct Row {
    const char* letter;
    int32_t innerWeight, firstWeight;
  };
  const Row rows[] = {
      {"а", 802, 959},   {"б", 1232, 1129}, {"в", 944, 859},   {"г", 1253, 1193}, {"д", 1064, 951},
      {"е", 759, 1232},  {"ж", 1432, 1432}, {"з", 1193, 993},  {"и", 802, 767},   {"й", 1329, 1993},
      {"к", 1032, 929},  {"л", 967, 1276},  {"м", 1053, 944},  {"н", 848, 711},   {"о", 695, 853},
      {"п", 1088, 454},  {"р", 929, 1115},  {"с", 895, 793},   {"т", 848, 1002},  {"у", 1115, 1129},
      {"ф", 1793, 1022}, {"х", 1259, 1329}, {"ц", 1593, 1393}, {"ч", 1276, 1212}, {"ш", 1476, 1012},
      {"щ", 1676, 1676}, {"ъ", 1993, 3986}, {"ы", 1193, 3986}, {"ь", 1253, 3986}, {"э", 1676, 1232},
      {"ю", 1476, 1793}, {"я", 1159, 967},
  };
  // Rows may come in any order, and this set proves coverage: 32 rows with one letter repeated
  // would leave only 31 entries.
  std::set<int> seen;
  for (const Row& row : rows) {
    const int i = indexOf(row.letter);
    seen.insert(i);
    EXPECT_EQ(LetterWeights[i].innerWeight, row.innerWeight) << row.letter;
    EXPECT_EQ(LetterWeights[i].firstWeight, row.firstWeight) << row.letter;
  }
  EXPECT_EQ(seen.size(), static_cast<size_t>(kAlphabet));
}

// The limit matters because a letter missing from the other word adds 2000 minus its weight to the
// letter average. With 3986 that is -1986, so "да" with "ыда" averages (-1986 + 1064 + 802) / 3 =
// -40, while weights up to 1993 keep the term positive.
TEST(LetterWeightsTest, OnlyTheFirstWeightsOfHardSoftSignAndYeryExceed2000) {
  const std::set<int> heavy = {indexOf("ъ"), indexOf("ы"), indexOf("ь")};
  for (int i = 0; i < kAlphabet; ++i) {
    SCOPED_TRACE(letterAt(i));
    EXPECT_GE(LetterWeights[i].innerWeight, 454);
    EXPECT_LE(LetterWeights[i].innerWeight, 1993);
    if (heavy.count(i) != 0) {
      EXPECT_EQ(LetterWeights[i].firstWeight, 3986);
    } else {
      EXPECT_GE(LetterWeights[i].firstWeight, 454);
      EXPECT_LE(LetterWeights[i].firstWeight, 1993);
    }
  }
}

// Each left word with all of its right words.
const std::pair<const char*, std::vector<const char*>> kExceptionGroups[] = {
    {"белым", {"бело"}},
    {"больше", {"больше", "более", "меньше"}},
    {"более", {"больше"}},
    {"бы", {"бы", "был", "была", "были", "было", "вы"}},
    {"был", {"бы"}},
    {"была", {"бы"}},
    {"были", {"бы"}},
    {"было", {"бы"}},
    {"вины", {"виноватый"}},
    {"волей", {"неволей"}},
    {"время", {"времени"}},
    {"всего", {"навсего"}},
    {"вы", {"бы"}},
    {"даже", {"уже"}},
    {"друг", {"друга", "друге", "другом", "другу"}},
    {"дурак", {"дураком"}},
    {"если", {"если"}},
    {"звонка", {"звонка"}},
    {"или", {"или"}},
    {"как", {"так"}},
    {"конце", {"концов"}},
    {"корки", {"корки"}},
    {"кто", {"что"}},
    {"либо", {"либо"}},
    {"мало", {"помалу"}},
    {"меньше", {"больше"}},
    {"начать", {"сначала"}},
    {"не", {"на", "не", "ни"}},
    {"него", {"нет"}},
    {"ни", {"на", "не", "ни"}},
    {"но", {"на", "не", "ни"}},
    {"новые", {"новые"}},
    {"объять", {"необъятное"}},
    {"одному", {"тому"}},
    {"полным", {"полно"}},
    {"постольку", {"поскольку"}},
    {"так", {"как"}},
    {"тем", {"чем"}},
    {"то", {"то"}},
    {"тогда", {"когда"}},
    {"ха", {"ха"}},
    {"чем", {"тем"}},
    {"что", {"то"}},
    {"чуть", {"чуть"}},
    {"шаг", {"шагом"}},
    {"этой", {"что"}},
    {"этот", {"что"}},
};

TEST(ExceptionPairsTest, HoldsExactlyTheListedPairsOnce) {
  std::set<std::pair<std::string, std::string>> expected;
  for (const auto& [left, rights] : kExceptionGroups) {
    for (const char* right : rights) expected.insert({cp(left), cp(right)});
  }
  // Guards the expected list itself: the set swallows a pair typed twice, so a repeat or a dropped
  // word changes this count.
  ASSERT_EQ(expected.size(), 63u);

  std::set<std::pair<std::string, std::string>> stored;
  for (const ExceptionPair& pair : ExceptionPairs) {
    const std::pair<std::string, std::string> words{pair.left, pair.right};
    // A repeated pair must be caught at insertion, because the set comparison at the end can't see
    // it.
    EXPECT_TRUE(stored.insert(words).second)
        << "listed twice: " << utf8(pair.left) << " " << utf8(pair.right);
    EXPECT_EQ(expected.count(words), 1u)
        << "not a set phrase: " << utf8(pair.left) << " " << utf8(pair.right);
  }
  // The loop reports stored pairs that aren't expected; this also catches expected pairs that
  // aren't stored.
  EXPECT_EQ(stored, expected);
}

TEST(ExceptionPairsTest, MatchesWholeWordsInTextOrder) {
  struct Row {
    const char* earlier;
    const char* later;
    int expected;
  };
  const Row rows[] = {
      {"больше", "больше", 1},
      {"не", "на", 1},
      {"на", "не", 0},
      {"белым", "бело", 1},
      {"бело", "белым", 0},
      {"этот", "что", 1},
      {"что", "этот", 0},
      // Only beginnings of listed words, or a listed word with more letters.
      {"друг", "другой", 0},
      {"друга", "друг", 0},
      {"бы", "б", 0},
      {"б", "бы", 0},
      {"бык", "бы", 0},
      // Each word is listed, but not with the other.
      {"бы", "друга", 0},
      {"чем", "что", 0},
      // No case folding.
      {"Не", "на", 0},
      {"не", "На", 0},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(isExceptionPair(cp(row.earlier).c_str(), cp(row.later).c_str()), row.expected)
        << row.earlier << " then " << row.later;
  }
  // Every pair of the listed words, in either order: exactly the listed
  // pairs are found, however the lookup narrows its search.
  std::set<std::pair<std::string, std::string>> listed;
  // Both sets stay in UTF-8 and only the call arguments go through cp, so the listed.count lookup
  // compares like with like.
  std::set<std::string> words;
  for (const auto& [left, rights] : kExceptionGroups) {
    words.insert(left);
    for (const char* right : rights) {
      words.insert(right);
      listed.insert({left, right});
    }
  }
  // The product includes each word with itself and pairs in reverse order: не with не must give 1,
  // на with на 0, and не with на 1 but на with не 0.
  for (const std::string& earlier : words) {
    for (const std::string& later : words) {
      EXPECT_EQ(isExceptionPair(cp(earlier).c_str(), cp(later).c_str()),
                listed.count({earlier, later}) == 1 ? 1 : 0)
          << earlier << " then " << later;
    }
  }
}

}  // namespace
}  // namespace qlt
