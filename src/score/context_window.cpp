#include <cmath>
#include <cstdint>
#include <cstring>

#include "rules.h"
#include "score.h"

namespace qlt {

static_assert(kWindowSlotSize == kMaxWordLetters + 1, "a slot holds a whole word and its zero");
static_assert(kWindowSlots == 30, "contextLength is 1..30");

namespace {

int32_t letterCount(const char* slot) {
  return static_cast<int32_t>(strnlen(slot, kWindowSlotSize - 1));
}

// The gaps from the earlier word to the current one, and for every word
// standing between them a share of its length. Summed in 64 bits: the 30
// gap weights could together leave the 32-bit range.
int32_t distanceFrom(const ContextWindow& window, int32_t slot, int32_t length) {
  int64_t dist = 0;
  for (int32_t t = slot; t < length; ++t) dist += window.gaps[t];
  for (int32_t t = slot + 1; t < length; ++t)
    dist += rules::wordShare(letterCount(window.words[t]));
  return rules::clampToInt32(dist);
}

}  // namespace

ScoreOptions scoreOptions(int32_t contextLength, int32_t threshold, int32_t useWordCount) {
  // The window is indexed by the length, so it stays within the slots
  // whatever the caller passes.
  if (contextLength < 1) contextLength = 1;
  if (contextLength > kWindowSlots) contextLength = kWindowSlots;
  return ScoreOptions{.contextLength = contextLength,
                      .threshold = threshold,
                      .useWordCount = useWordCount,
                      .distanceDivisor = 32 * contextLength * contextLength};
}

int32_t dampedDistance(int32_t dist, int32_t weightEarlier, int32_t weightLater) {
  int64_t weights = static_cast<int64_t>(weightEarlier) + weightLater;
  // Weights are 1..1000; a sum of 0 would only come from a broken table.
  if (weights == 0) return dist;
  // C++ division truncates toward zero, as the damping requires.
  return rules::clampToInt32(static_cast<int64_t>(dist) * rules::kUnlistedWeightSum / weights);
}

int32_t badnessOf(uint32_t sim, int32_t dist, int32_t divisor) {
  const double d = static_cast<double>(dist);
  return rules::badnessClamp(static_cast<double>(sim) *
                             std::exp(-(d * d) / static_cast<double>(divisor)));
}

Verdict checkWord(ContextWindow& window, const CurrentWord& word, const ScoreOptions& options,
                  const WordCountTable* weights, FindingSink& sink) {
  const int32_t length = options.contextLength;
  window.gaps[length - 1] = word.gapWeight;
  const bool laterSilent = options.silentWord != nullptr && options.silentWord(word.text);
  for (int32_t slot = 0; slot < length; ++slot) {
    const char* earlier = window.words[slot];
    if (earlier[0] == '\0') continue;
    if (options.silentWord != nullptr && (laterSilent || options.silentWord(earlier)) &&
        !rules::twiceInARow(slot, length, earlier, word.text))
      continue;
    const uint32_t sim = similarity(earlier, word.text);
    if (sim == 0) continue;

    int32_t dist = distanceFrom(window, slot, length);
    if (options.useWordCount && weights != nullptr)
      dist = dampedDistance(dist, wordWeight(*weights, earlier), wordWeight(*weights, word.text));

    const int32_t badness = badnessOf(sim, dist, options.distanceDivisor);
    if (badness <= options.threshold) continue;
    Verdict verdict = sink.onFinding(Finding{.slotIndex = slot,
                                             .wordsBack = length - slot,
                                             .badness = badness,
                                             .sim = sim,
                                             .dist = dist});
    if (verdict != Verdict::Continue) return verdict;
  }
  return Verdict::Continue;
}

void shiftWindow(ContextWindow& window, const CurrentWord& word, const ScoreOptions& options) {
  const int32_t length = options.contextLength;
  // The slots move whole, each in one fixed-size copy: this is done for
  // every word of a run. (One overlapping move of them all is slow where
  // the copy runs backwards by less than a cache line.)
  for (int32_t t = 0; t + 1 < length; ++t) {
    std::memcpy(window.words[t], window.words[t + 1], kWindowSlotSize);
    // A slot filled by hand may lack its zero; a moved one never does.
    window.words[t][kWindowSlotSize - 1] = '\0';
    window.gaps[t] = window.gaps[t + 1];
  }
  static_assert(sizeof word.text == kWindowSlotSize);
  std::memcpy(window.words[length - 1], word.text, kWindowSlotSize);
  window.words[length - 1][kWindowSlotSize - 1] = '\0';
}

LoopEnd loopEndOf(ReadStatus status) {
  switch (status) {
    case ReadStatus::End:
      return LoopEnd::EndOfInput;
    case ReadStatus::Esc:
      return LoopEnd::Esc;
    case ReadStatus::ReadError:
      return LoopEnd::ReadError;
    case ReadStatus::Interrupted:
    case ReadStatus::Word:
      break;
  }
  return LoopEnd::Interrupted;
}

LoopEnd loopEndOf(Verdict verdict) {
  switch (verdict) {
    case Verdict::EndRun:
      return LoopEnd::EndedByReport;
    case Verdict::NoKeyboard:
      return LoopEnd::NoKeyboard;
    case Verdict::OutputLost:
      return LoopEnd::OutputLost;
    case Verdict::Interrupted:
    case Verdict::Continue:
      break;
  }
  return LoopEnd::Interrupted;
}

namespace {

// checkWord and shiftWindow with the settings of one pass.
class ReferenceScorer {
 public:
  ReferenceScorer(const ScoreOptions& options, const WordCountTable* weights)
      : options_(options), weights_(weights) {}
  Verdict checkWord(ContextWindow& window, const CurrentWord& word, FindingSink& sink) const {
    return qlt::checkWord(window, word, options_, weights_, sink);
  }
  void shiftWindow(ContextWindow& window, const CurrentWord& word) const {
    qlt::shiftWindow(window, word, options_);
  }

 private:
  const ScoreOptions& options_;
  const WordCountTable* weights_;
};

}  // namespace

LoopEnd checkingLoop(TextReader& reader, ContextWindow& window, const ScoreOptions& options,
                     const WordCountTable* weights, FindingSink& sink) {
  startPass(reader);
  ReferenceScorer scorer(options, weights);
  if (reader.counters->startLine == 0) return rules::scoreEachWord(reader, window, scorer, sink);
  const ReadStatus status = rules::passOverCheckedLines(reader, window, options);
  if (status != ReadStatus::Word) return loopEndOf(status);
  return rules::scoreEachWord(reader, window, scorer, sink, true);
}

}  // namespace qlt
