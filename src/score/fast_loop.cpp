#include "score.h"
#include "text.h"

namespace qlt {

namespace {

LoopEnd endOf(Verdict verdict) {
  switch (verdict) {
    case Verdict::EndRun:
      return LoopEnd::EndedByReport;
    case Verdict::NoKeyboard:
      return LoopEnd::NoKeyboard;
    case Verdict::Interrupted:
    case Verdict::Continue:
      break;
  }
  return LoopEnd::Interrupted;
}

// checkingLoop with the fast scorer in the loop.
LoopEnd sequentialLoop(TextReader& reader, ContextWindow& window, FastScorer& scorer,
                       FindingSink& sink) {
  for (;;) {
    switch (nextWord(reader)) {
      case ReadStatus::Word:
        break;
      case ReadStatus::End:
        return LoopEnd::EndOfInput;
      case ReadStatus::Esc:
        return LoopEnd::Esc;
      case ReadStatus::Interrupted:
        return LoopEnd::Interrupted;
    }
    const Verdict verdict = scorer.checkWord(window, reader.currentWord, sink);
    if (verdict != Verdict::Continue) return endOf(verdict);
    scorer.shiftWindow(window, reader.currentWord, reader.tokenizer);
  }
}

}  // namespace

LoopEnd fastCheckingLoop(TextReader& reader, ContextWindow& window, const ScoreOptions& options,
                         const WordCountTable* weights, FindingSink& sink, int threads) {
  (void)threads;
  startPass(reader);
  FastScorer scorer(options, weights);
  scorer.startPass(window);
  return sequentialLoop(reader, window, scorer, sink);
}

}  // namespace qlt
