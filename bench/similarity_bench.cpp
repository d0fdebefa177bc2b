// Word similarity on the word pairs a real run scores: each word of a text
// against the 9 words before it, as the context window does at the default
// context length.
//
//   similarity_bench [benchmark flags] TEXT [WORDS]
//
// TEXT is a CP866 file; its first WORDS words (default 20000) are used. Words
// are the runs of letters of the program's own letter classes, lower-cased
// and cut after 32 letters as the tokenizer cuts them.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "score.h"
#include "text.h"

namespace {

constexpr int kContext = 9;

struct Word {
  char text[qlt::kMaxWordLetters + 1] = {};
};

std::vector<Word> readWords(const char* path, size_t limit) {
  std::vector<Word> words;
  FILE* file = std::fopen(path, "rb");
  if (file == nullptr) return words;
  Word word;
  int letters = 0;
  auto endWord = [&] {
    if (letters == 0) return;
    word.text[letters] = '\0';
    words.push_back(word);
    letters = 0;
  };
  for (int c; words.size() < limit && (c = std::fgetc(file)) != EOF;) {
    char byte = static_cast<char>(c);
    if (!qlt::isLetter(&byte)) {
      endWord();
      continue;
    }
    qlt::toLower(&byte);
    word.text[letters++] = byte;
    if (letters == qlt::kMaxWordLetters) endWord();
  }
  if (words.size() < limit) endWord();
  std::fclose(file);
  return words;
}

struct Pair {
  const char* earlier;
  const char* later;
};

// Counts the findings of the window benchmarks, so that they stay observable.
class CountingSink final : public qlt::FindingSink {
 public:
  qlt::Verdict onFinding(const qlt::Finding&) override {
    ++findings;
    return qlt::Verdict::Continue;
  }
  int64_t findings = 0;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: %s [benchmark flags] TEXT [WORDS]\n", argv[0]);
    return 2;
  }
  const char* path = argv[1];
  long limit = argc == 3 ? std::strtol(argv[2], nullptr, 10) : 20000;
  if (limit <= kContext) {
    std::fprintf(stderr, "WORDS must be above %d\n", kContext);
    return 2;
  }

  std::vector<Word> words = readWords(path, static_cast<size_t>(limit));
  if (words.size() <= static_cast<size_t>(kContext)) {
    std::fprintf(stderr, "%s: cannot read, or fewer than %d words\n", path, kContext + 1);
    return 1;
  }
  std::vector<Pair> pairs;
  for (size_t i = kContext; i < words.size(); ++i)
    for (size_t back = kContext; back >= 1; --back)
      pairs.push_back({words[i - back].text, words[i].text});

  // The sum keeps every call observable, and its mean shows that the pairs
  // are real text (most pairs score low, a few high).
  uint64_t scoreSum = 0;
  for (const Pair& p : pairs) scoreSum += qlt::similarity(p.earlier, p.later);
  const double meanScore = static_cast<double>(scoreSum) / static_cast<double>(pairs.size());

  std::printf("text: %s\nwords: %zu, pairs: %zu, mean similarity: %.1f\n", path, words.size(),
              pairs.size(), meanScore);
  std::fflush(stdout);

  benchmark::RegisterBenchmark("similarity/text_pairs", [&pairs](benchmark::State& state) {
    for (auto _ : state) {
      uint32_t sum = 0;
      for (const Pair& p : pairs) sum += qlt::similarity(p.earlier, p.later);
      benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(pairs.size()));
  })->Unit(benchmark::kMillisecond);

  // The fast path's similarity of the same pairs, every pair's letters
  // matched that its bound does not rule out at a threshold below any score.
  benchmark::RegisterBenchmark("fast_similarity/text_pairs", [&pairs](benchmark::State& state) {
    for (auto _ : state) {
      uint32_t sum = 0;
      for (const Pair& p : pairs) sum += qlt::fastSimilarity(p.earlier, p.later).sim;
      benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(pairs.size()));
  })->Unit(benchmark::kMillisecond);

  // Whole words through the context window at the default settings (no
  // wordcount weights, a gap of 1 before every word): the reference checkWord
  // and the fast scorer, each word against the 9 before it.
  const qlt::ScoreOptions options = qlt::scoreOptions(kContext, 600, 0);
  auto windowRun = [&words, &options](benchmark::State& state, bool fast) {
    CountingSink sink;
    for (auto _ : state) {
      qlt::ContextWindow window;
      qlt::FastScorer scorer(options, nullptr);
      scorer.startPass(window);
      qlt::CurrentWord current;
      for (const Word& w : words) {
        std::memcpy(current.text, w.text, sizeof current.text);
        current.gapWeight = 1;
        if (fast) {
          scorer.checkWord(window, current, sink);
          scorer.shiftWindow(window, current);
        } else {
          qlt::checkWord(window, current, options, nullptr, sink);
          qlt::shiftWindow(window, current, options);
        }
      }
    }
    benchmark::DoNotOptimize(sink.findings);
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(words.size()) * kContext);
  };
  benchmark::RegisterBenchmark("check_word/text_words", [&](benchmark::State& state) {
    windowRun(state, false);
  })->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("fast_scorer/text_words", [&](benchmark::State& state) {
    windowRun(state, true);
  })->Unit(benchmark::kMillisecond);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
