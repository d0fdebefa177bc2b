#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "driver/driver.h"
#include "freq/freq.h"
#include "report/report.h"
#include "score/score.h"
#include "text/text.h"

namespace qlt {

ContextWindow contextWindow;

void resetContextWindow() {
  contextWindow = ContextWindow{};
}

static_assert(kWindowSlotSize == kMaxWordLetters + 1, "a slot holds a whole word and its zero");
static_assert(kWindowSlots == 30, "contextLength is 1..30");

// Twice the weight of a word that no wordcount entry matches: two such words
// keep their distance.
constexpr int32_t kUnlistedWeightSum = 2000;

// The damping of a distance by the word weights of the two words (1..1000
// each). Kept apart from checkWord so that the arithmetic can be tested with
// any weights.
int32_t dampedDistance(int32_t dist, int32_t weightEarlier, int32_t weightLater);

namespace {

// The settings keep contextLength within 1..30; the window is indexed by it,
// so a value outside would still have to stay within the slots.
int32_t windowLength() {
  int32_t length = settings.contextLength;
  if (length < 1) return 1;
  if (length > kWindowSlots) return kWindowSlots;
  return length;
}

int32_t clampToInt32(int64_t value) {
  if (value > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  if (value < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(value);
}

int32_t letterCount(const char* slot) {
  return static_cast<int32_t>(strnlen(slot, kWindowSlotSize - 1));
}

void copyIntoSlot(char* slot, const char* word) {
  size_t length = strnlen(word, kWindowSlotSize - 1);
  std::memmove(slot, word, length);
  slot[length] = '\0';
}

// The gaps from the earlier word to the current one, and for every word
// standing between them a share of its length. Summed in 64 bits: the 30
// gap weights could together leave the 32-bit range.
int32_t distanceFrom(int32_t slot, int32_t length) {
  int64_t dist = 0;
  for (int32_t t = slot; t < length; ++t) dist += contextWindow.gaps[t];
  for (int32_t t = slot + 1; t < length; ++t) dist += letterCount(contextWindow.words[t]) / 3 + 1;
  return clampToInt32(dist);
}

}  // namespace

int32_t dampedDistance(int32_t dist, int32_t weightEarlier, int32_t weightLater) {
  int64_t weights = static_cast<int64_t>(weightEarlier) + weightLater;
  // Weights are 1..1000; a sum of 0 would only come from a broken table.
  if (weights == 0) return dist;
  // C++ division truncates toward zero, as the damping requires.
  return clampToInt32(static_cast<int64_t>(dist) * kUnlistedWeightSum / weights);
}

int32_t badnessOf(uint32_t sim, int32_t dist, int32_t divisor) {
  double d = static_cast<double>(dist);
  double badness = static_cast<double>(sim) * std::exp(-(d * d) / static_cast<double>(divisor));
  // Cut toward zero; a similarity above the 32-bit range cannot be told apart
  // from the largest badness anyway.
  if (badness >= static_cast<double>(std::numeric_limits<int32_t>::max()))
    return std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(badness);
}

int checkWord() {
  const int32_t length = windowLength();
  for (int32_t slot = 0; slot < length; ++slot) {
    const char* earlier = contextWindow.words[slot];
    if (earlier[0] == '\0') continue;
    const uint32_t sim = similarity(earlier, currentWord.text);
    if (sim == 0) continue;

    int32_t dist = distanceFrom(slot, length);
    if (settings.useWordCount)
      dist = dampedDistance(dist, wordWeight(earlier), wordWeight(currentWord.text));

    const int32_t badness = badnessOf(sim, dist, distanceDivisor);
    if (badness > settings.threshold && reportFinding(slot, badness, sim, dist) != 0) return 1;
  }
  return 0;
}

void shiftWindow() {
  const int32_t length = windowLength();
  for (int32_t t = 0; t + 1 < length; ++t) {
    copyIntoSlot(contextWindow.words[t], contextWindow.words[t + 1]);
    contextWindow.gaps[t] = contextWindow.gaps[t + 1];
  }
  // The break stays followed until the first word after it reaches slot 0;
  // from then on no word of the window stands before it.
  if (tokenizer.breakAge != 0) ++tokenizer.breakAge;
  if (tokenizer.breakAge > length) tokenizer.breakAge = 0;
  copyIntoSlot(contextWindow.words[length - 1], currentWord.text);
}

}  // namespace qlt
