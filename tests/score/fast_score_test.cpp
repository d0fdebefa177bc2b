// The fast path of scoring against the reference: similarity and checkWord
// as they stand are what the fast path must find, pair for pair and
// finding for finding.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <unordered_set>
#include <vector>

#include "freq.h"
#include "score.h"
#include "support/test_support.h"
#include "text.h"

namespace qlt {
namespace {

using test::cp;
using test::RecordingSink;
using test::utf8;

const std::string kAlphabetLetters = cp("абвгдежзийклмнопрстуфхцчшщъыьэюя");

// The largest sum along a diagonal of the pair (s[i] against l[i + d] for
// one d, s the shorter word), added up plainly: under the table made
// symmetric over every diagonal, as the fast path adds them up sixteen
// diagonals at a time in bytes (a sum of 255 or more taken as 9n); or under
// the table itself over the diagonals that hold a pair of equal letters,
// as the diagonal bound takes them.
int32_t largestSumOf(const std::string& earlier, const std::string& later, bool symmetric) {
  const std::string& s = earlier.size() <= later.size() ? earlier : later;
  const std::string& l = earlier.size() <= later.size() ? later : earlier;
  const auto n = static_cast<int32_t>(s.size());
  const auto m = static_cast<int32_t>(l.size());
  int32_t largest = 0;
  for (int32_t d = -(n - 1); d < m; ++d) {
    int32_t sum = 0;
    bool matched = false;
    for (int32_t i = 0; i < n; ++i) {
      if (i + d < 0 || i + d >= m) continue;
      const int x = letterIndex(static_cast<unsigned char>(s[static_cast<size_t>(i)]));
      const int y = letterIndex(static_cast<unsigned char>(l[static_cast<size_t>(i + d)]));
      sum += symmetric ? std::max(LetterSimilarity[x][y], LetterSimilarity[y][x])
                       : LetterSimilarity[x][y];
      matched = matched || x == y;
    }
    if (symmetric || matched) largest = std::max(largest, sum);
  }
  return symmetric && largest >= 255 ? 9 * n : largest;
}

void expectAsReference(const std::string& earlier, const std::string& later) {
  const uint32_t reference = similarity(earlier.c_str(), later.c_str());
  const FastSimilarity fast = fastSimilarity(earlier.c_str(), later.c_str());
  EXPECT_EQ(fast.sim, reference) << utf8(earlier) << " then " << utf8(later);
  // Each bound holds, and each is at least as tight as the one before it.
  EXPECT_GE(fast.lengthBound, fast.sumBound) << utf8(earlier) << " then " << utf8(later);
  EXPECT_GE(fast.sumBound, fast.weightedSumBound) << utf8(earlier) << " then " << utf8(later);
  EXPECT_GE(fast.weightedSumBound, fast.diagonalBound) << utf8(earlier) << " then " << utf8(later);
  EXPECT_GE(fast.diagonalBound, fast.pieceBound) << utf8(earlier) << " then " << utf8(later);
  EXPECT_GE(fast.pieceBound, reference) << utf8(earlier) << " then " << utf8(later);
  EXPECT_EQ(fast.largestSum, largestSumOf(earlier, later, true))
      << utf8(earlier) << " then " << utf8(later);
  // Both bounds come from one sum in one way: where the sums agree, so do
  // they.
  if (fast.largestSum == largestSumOf(earlier, later, false)) {
    EXPECT_EQ(fast.weightedSumBound, fast.diagonalBound)
        << utf8(earlier) << " then " << utf8(later);
  }
}

// The bounds rest on these facts of the letter table (see fast_score.cpp).
TEST(FastSimilarityTest, TheLetterTableIsWhatTheBoundsAssume) {
  for (int x = 0; x < kAlphabet; ++x) {
    for (int y = 0; y < kAlphabet; ++y) {
      if (x == y) {
        EXPECT_EQ(LetterSimilarity[x][y], 9) << x;
      } else {
        EXPECT_GE(LetterSimilarity[x][y], 0) << x << " " << y;
        EXPECT_LE(LetterSimilarity[x][y], 3) << x << " " << y;
      }
    }
  }
}

TEST(FastSimilarityTest, KnownPairsAndTheirEdges) {
  const std::string hardSigns(kMaxWordLetters, cp("ъ")[0]);
  const std::pair<const char*, const char*> pairs[] = {
      {"дом", "домой"},
      {"домой", "дом"},
      {"рама", "рама"},
      {"а", "а"},
      {"а", "б"},
      {"не", "не"},
      {"на", "на"},
      {"белым", "бело"},
      {"бело", "белым"},
      {"да", "ыда"},
      {"ыда", "да"},
      {"еж", "эж"},
      {"эж", "еж"},
      {"и", "й"},
      {"й", "и"},
      {"шкаф", "лес"},
      {"переработка", "переработка"},
      {"постольку", "поскольку"},
  };
  for (const auto& [earlier, later] : pairs) expectAsReference(cp(earlier), cp(later));
  for (int i = 0; i < kAlphabet; ++i) {
    const std::string word(kMaxWordLetters, kAlphabetLetters[static_cast<size_t>(i)]);
    expectAsReference(word, word);
    expectAsReference(word.substr(1), word);
    expectAsReference(word, word.substr(0, 1));
  }
  expectAsReference(hardSigns, hardSigns);
}

// Random words over few letters (many shared pieces), over the whole
// alphabet, and near forms of one another, of every length.
TEST(FastSimilarityTest, AgreesWithTheReferenceOnRandomWords) {
  std::mt19937 rng(1515);
  const std::string few = cp("аоеинтсрлм");
  const std::string heavy = cp("ъыьйщэюфцжшч");
  auto word = [&rng](const std::string& letters, int maxLength) {
    const int length = std::uniform_int_distribution<int>(1, maxLength)(rng);
    std::uniform_int_distribution<size_t> pick(0, letters.size() - 1);
    std::string w;
    for (int i = 0; i < length; ++i) w.push_back(letters[pick(rng)]);
    return w;
  };
  auto variant = [&rng](std::string w, const std::string& letters) {
    std::uniform_int_distribution<size_t> pick(0, letters.size() - 1);
    for (int edits = std::uniform_int_distribution<int>(1, 3)(rng); edits > 0; --edits) {
      const size_t at = std::uniform_int_distribution<size_t>(0, w.size() - 1)(rng);
      const int kind = std::uniform_int_distribution<int>(0, 2)(rng);
      if (kind == 0)
        w[at] = letters[pick(rng)];
      else if (kind == 1 && w.size() < kMaxWordLetters)
        w.insert(at, 1, letters[pick(rng)]);
      else if (w.size() > 1)
        w.erase(at, 1);
    }
    return w;
  };
  int scored = 0;
  for (int round = 0; round < 40000; ++round) {
    const std::string& letters = round % 3 == 0 ? kAlphabetLetters : round % 3 == 1 ? few : heavy;
    const int maxLength = round % 7 == 0 ? kMaxWordLetters : 12;
    const std::string a = word(letters, maxLength);
    const std::string b = round % 2 == 0 ? variant(a, letters) : word(letters, maxLength);
    expectAsReference(a, b);
    expectAsReference(b, a);
    scored += similarity(a.c_str(), b.c_str()) != 0;
    if (HasFailure()) return;
  }
  EXPECT_GT(scored, 15000) << "most pairs must share pieces to test anything";
}

// Every pair the checking loop scores on the corpus novel at the default
// context of 9 words, each distinct pair once: the words as the tokenizer
// delivers them, proper names and all.
TEST(FastSimilarityTest, AgreesWithTheReferenceOnEveryPairOfTheNovel) {
  const std::string path = std::string(QLT_CORPUS_DIR) + "/tolstoy_anna_karenina.txt";
  if (!test::fileExists(path)) GTEST_SKIP() << "the shared corpus is not here: " << path;
  test::TestRun run;
  run.input(test::readFile(path));
  std::vector<std::string> window;
  std::unordered_set<std::string> seen;
  size_t pairs = 0;
  size_t above = 0;
  while (nextWord(run.reader) == ReadStatus::Word) {
    const std::string later = run.reader.currentWord.text;
    for (const std::string& earlier : window) {
      if (!seen.insert(earlier + '\0' + later).second) continue;
      ++pairs;
      const uint32_t reference = similarity(earlier.c_str(), later.c_str());
      const FastSimilarity fast = fastSimilarity(earlier.c_str(), later.c_str());
      above += reference > 600;
      if (fast.sim != reference || fast.lengthBound < fast.sumBound ||
          fast.sumBound < fast.weightedSumBound || fast.weightedSumBound < fast.diagonalBound ||
          fast.diagonalBound < fast.pieceBound || fast.pieceBound < reference ||
          fast.largestSum != largestSumOf(earlier, later, true)) {
        expectAsReference(earlier, later);
        return;
      }
    }
    window.push_back(later);
    if (window.size() > 9) window.erase(window.begin());
  }
  EXPECT_EQ(run.counters.wordNumber, 272333);
  EXPECT_GT(pairs, 1000000u);
  EXPECT_GT(above, 1000u);
}

TEST(FastSimilarityTest, BadnessFromTheFactorIsBadnessOf) {
  std::mt19937 rng(7);
  for (int32_t length = 1; length <= kWindowSlots; ++length) {
    const int32_t divisor = scoreOptions(length, 600, 0).distanceDivisor;
    for (int32_t dist = -3; dist < 2000; ++dist) {
      const uint32_t sim = std::uniform_int_distribution<uint32_t>(0, 300000)(rng);
      ASSERT_EQ(badnessFromFactor(sim, distanceFactor(dist, divisor)),
                badnessOf(sim, dist, divisor))
          << sim << " " << dist << " " << divisor;
    }
  }
  const uint32_t huge = 0xFFFFFFFFu;
  EXPECT_EQ(badnessFromFactor(huge, distanceFactor(0, 32)), badnessOf(huge, 0, 32));
  EXPECT_EQ(badnessFromFactor(750, distanceFactor(INT32_MAX, 32)), badnessOf(750, INT32_MAX, 32));
}

bool sameWindow(const ContextWindow& a, const ContextWindow& b) {
  for (int t = 0; t < kWindowSlots; ++t)
    if (std::strcmp(a.words[t], b.words[t]) != 0 || a.gaps[t] != b.gaps[t]) return false;
  return true;
}

// A table of weights from a real wordcount pass over words drawn like the
// ones checked, so that the damping meets listed and unlisted words.
class SilentHooks final : public CountingHooks {
 public:
  void countingBegins() override {}
  void say(const char*) override {}
  bool escPressed() override { return false; }
};

// checkWord and the fast scorer side by side over streams of random words
// with random gaps, at random settings: every finding, every verdict, and the
// window after every word must agree.
TEST(FastScorerTest, FindsWhatCheckWordFinds) {
  std::mt19937 rng(2718);
  const std::string letters = cp("аоеинтсрлмдкпвуяыьбгзжчшхйюэщцфъ");
  std::vector<std::string> vocabulary;
  for (int i = 0; i < 300; ++i) {
    const int length =
        std::uniform_int_distribution<int>(1, i % 50 == 0 ? kMaxWordLetters : 9)(rng);
    std::string w;
    for (int k = 0; k < length; ++k) {
      // Skewed towards the first letters, as real text is.
      const double u = std::uniform_real_distribution<double>(0, 1)(rng);
      w.push_back(letters[static_cast<size_t>(u * u * static_cast<double>(letters.size()))]);
    }
    vocabulary.push_back(w);
  }
  test::TestRun counted;
  std::string text;
  for (int i = 0; i < 4000; ++i)
    text += vocabulary[std::uniform_int_distribution<size_t>(0, 60)(rng)] + " ";
  counted.input(text);
  SilentHooks hooks;
  test::StringLogSink log;
  ASSERT_EQ(
      runWordCount(counted.table, counted.reader, WordCountOptions{.coefficient = 50}, hooks, log),
      CountStatus::Done);

  const int32_t thresholds[] = {-5, 1, 100, 300, 600, 900, 2000, INT32_MAX};
  int findings = 0;
  for (int round = 0; round < 240; ++round) {
    const int32_t length = 1 + round % kWindowSlots;
    const int32_t threshold = thresholds[static_cast<size_t>(round) % std::size(thresholds)];
    const int32_t useWordCount = round % 3 == 0 ? 0 : 1;
    ScoreOptions options = scoreOptions(length, threshold, useWordCount);
    // Every seventh round, the words that begin with а pair only with
    // themselves right before them.
    if (round % 7 == 3) options.silentWord = [](const char* w) { return w[0] == cp866<"а">[0]; };
    const WordCountTable* weights = round % 5 == 4 ? nullptr : &counted.table;
    SCOPED_TRACE("round " + std::to_string(round) + ": context " + std::to_string(length) +
                 ", threshold " + std::to_string(threshold) +
                 (useWordCount ? ", weights used" : ", weights not used") +
                 (weights != nullptr ? " (a table)" : " (no table)") +
                 (options.silentWord != nullptr ? ", silent words" : ""));
    ContextWindow plainWindow;
    ContextWindow fastWindow;
    FastScorer scorer(options, weights);
    scorer.startPass(fastWindow);
    // Some vocabularies are narrow, so that words repeat close together.
    const size_t spread = round % 2 == 0 ? 20 : vocabulary.size() - 1;
    for (int w = 0; w < 300; ++w) {
      CurrentWord word;
      const std::string& drawn = vocabulary[std::uniform_int_distribution<size_t>(0, spread)(rng)];
      std::memcpy(word.text, drawn.c_str(), drawn.size() + 1);
      const int gapKind = std::uniform_int_distribution<int>(0, 9)(rng);
      word.gapWeight = gapKind < 7 ? gapKind : gapKind == 7 ? 40 : gapKind == 8 ? 0 : 1 << 30;
      RecordingSink plain;
      RecordingSink fast;
      if (w % 17 == 16) plain.endAt = fast.endAt = 1;
      plain.verdict = fast.verdict = Verdict::EndRun;
      const Verdict plainVerdict = checkWord(plainWindow, word, options, weights, plain);
      const Verdict fastVerdict = scorer.checkWord(fastWindow, word, fast);
      ASSERT_EQ(plainVerdict, fastVerdict) << "word " << w;
      ASSERT_TRUE(plain.findings == fast.findings) << "word " << w;
      findings += static_cast<int>(plain.findings.size());
      if (plainVerdict != Verdict::Continue) {
        // As the loop does: the word is not moved in, and the next pass
        // starts from the window as it stands.
        scorer.startPass(fastWindow);
        continue;
      }
      shiftWindow(plainWindow, word, options);
      scorer.shiftWindow(fastWindow, word);
      ASSERT_TRUE(sameWindow(plainWindow, fastWindow)) << "word " << w;
    }
  }
  EXPECT_GT(findings, 3000);
}

}  // namespace
}  // namespace qlt
