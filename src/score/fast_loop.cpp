// The checking loop with the fast scorer, in the loop itself or ahead of it
// on threads of its own.
//
// Scoring a word is a pure function of the word, the words and gaps of the
// window before it and the weights, and the window after a word is a pure
// function of the window before it and the word. Every decision that
// depends on anything else (the report with its questions, the kept lines,
// the paragraph rule, the log, the progress line and the Esc poll) is taken
// in the one ordered loop, as checkingLoop takes it. So the words can be
// scored ahead:
//
//   - a scout, a copy of the reader made as the pass begins, reads on ahead
//     of the loop in a thread of its own (the reader reads its input at its
//     own offsets) and cuts the words and their gaps into chunks, each with
//     the window as it stands before the chunk's first word;
//   - workers score the chunks, every word against the words before it, and
//     keep the pairs above the threshold as checkWord would hand them on;
//     the loop scores a chunk itself when it needs it and no worker has
//     taken it yet, rather than wait;
//   - the ordered loop reads every word with the real reader, takes the
//     next word of the chunks in order, checks that it is the same word with
//     the same gap, hands its pairs to the sink in their order, stopping at
//     the first verdict other than Continue as checkWord does. It moves the
//     words into the real window only before a word with pairs (a sink may
//     look at the window) and when it ends: the window holds the last
//     contextLength words whatever came before them.
//
// Why the pairs are checkWord's: the first chunk starts from the real
// window, and each later one from the window the scout's words leave,
// shifted as the loop shifts. While every word so far was the loop's own
// word with its own gap, the window a worker scores a word against is the
// loop's window before that word, and a worker's FastScorer finds what
// checkWord finds against it (the tests hold it to that).
//
// Should a word of the scout ever differ from the loop's own (a file that
// changes under the run, a read that fails only once), or a thread or the
// chunks not be had, the loop scores in itself from that word on, from the
// real window. Memory is bounded by the chunks in flight; the text is never
// held. No thread but the loop's own receives a signal.
#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "rules.h"
#include "score.h"
#include "text.h"

namespace qlt {

namespace {

// Words of a chunk: enough that the threads meet rarely, few enough that
// the first findings come at once.
constexpr int32_t kChunkWords = 256;
// A worker scores a word in well under the time the loop takes for it, so
// more workers than these only take memory and threads.
constexpr int kMostWorkers = 16;

// Moves a word the loop has checked into `window`: its gap into the last
// slot, as checkWord leaves it, then the shift.
void moveIn(ContextWindow& window, const CurrentWord& word, const ScoreOptions& options) {
  window.gaps[options.contextLength - 1] = word.gapWeight;
  shiftWindow(window, word, options);
}

struct Chunk {
  enum class State { Free, Read, Scoring, Scored };
  State state = State::Free;
  int64_t sequence = 0;
  ContextWindow before;            // the window before the first word
  int32_t count = 0;               // words
  bool last = false;               // the scout's input ends after these words
  CurrentWord words[kChunkWords];  // written by the scout
  // Written by the worker, apart from the words so that their cache lines
  // stay as the scout left them: each word's findings, in order, and how
  // many it has.
  uint8_t findingCount[kChunkWords];
  Finding* findings = nullptr;  // room for contextLength a word
};

// Collects a word's findings into its chunk, all of them: the sink of a run
// decides later, in order.
class ChunkSink final : public FindingSink {
 public:
  Verdict onFinding(const Finding& finding) override {
    next_[count_++] = finding;
    return Verdict::Continue;
  }
  void start(Finding* at) {
    next_ = at;
    count_ = 0;
  }
  int32_t count() const { return count_; }

 private:
  Finding* next_ = nullptr;
  int32_t count_ = 0;
};

// The scout, the workers and the chunks between them and the loop.
class Pipeline {
 public:
  Pipeline(const TextReader& reader, const ContextWindow& window, const ScoreOptions& options,
           const WordCountTable* weights, int workers)
      : options_(options), weights_(weights), workers_(workers) {
    // A chunk for each worker in flight and as many read ahead or waiting
    // for the loop, which holds two.
    const size_t chunks = 2 * static_cast<size_t>(workers) + 2;
    const size_t room = kChunkWords * static_cast<size_t>(options.contextLength);
    chunks_.resize(chunks);
    // Left as it comes: a chunk's room is written before it is read, and
    // only as far as its findings go.
    findings_.reset(new Finding[chunks * room]);
    for (size_t i = 0; i < chunks; ++i) chunks_[i].findings = findings_.get() + i * room;
    // A worker's scorer is too large for a thread's stack, which may be
    // small (ulimit -s); made here, it is memory the loop can do without.
    for (int i = 0; i < workers; ++i)
      workerScorers_.push_back(std::make_unique<FastScorer>(options, weights));
    scout_ = std::make_unique<TextReader>(reader);
    scoutCounters_ = *reader.counters;
    scout_->counters = &scoutCounters_;
    scout_->progress = nullptr;
    scout_->interrupt = nullptr;
    scoutWindow_ = window;
  }

  ~Pipeline() { stop(); }

  Pipeline(const Pipeline&) = delete;
  Pipeline& operator=(const Pipeline&) = delete;

  // Starts the threads with every signal blocked, so that the loop's
  // thread alone takes them (Ctrl-C, the terminal's). False when they could
  // not be started; then none runs.
  bool start() {
    sigset_t all;
    sigset_t previous;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    bool started = true;
    try {
      threads_.emplace_back([this] { scout(); });
      for (int i = 0; i < workers_; ++i)
        threads_.emplace_back([this, i] { work(*workerScorers_[static_cast<size_t>(i)]); });
    } catch (const std::exception&) {
      started = false;
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (!started) stop();
    return started;
  }

  // Ends the threads and waits for them.
  void stop() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    stopFlag_.store(true, std::memory_order_relaxed);
    freeCv_.notify_all();
    readCv_.notify_all();
    scoredCv_.notify_all();
    for (std::thread& t : threads_) t.join();
    threads_.clear();
  }

  // The scout's next word, scored; null when the scout has none (its input
  // ended before the loop's). The pointers stay valid until the next call.
  const CurrentWord* next(const Finding** findings, int32_t* count) {
    if (loop_.current != nullptr && loop_.at == loop_.current->count) {
      if (loop_.current->last) return nullptr;
      // The chunk before stays taken a chunk longer: the words the loop has
      // yet to move into its window may lie in it.
      if (loop_.previous != nullptr) release(loop_.previous);
      loop_.previous = loop_.current;
      loop_.current = nullptr;
    }
    if (loop_.current == nullptr) {
      Chunk& chunk = chunkAt(loop_.consumed);
      bool scoreHere = false;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        scoredCv_.wait(lock, [&] {
          if (stopping_) return true;
          // The state first: the scout writes the rest of a chunk only
          // while it is free.
          if (chunk.state == Chunk::State::Scored) return chunk.sequence == loop_.consumed;
          // Read, and no worker has taken it yet: rather than wait for one,
          // the loop scores it (where there are fewer workers than the
          // loop's pace needs, on two CPUs, this keeps both busy).
          scoreHere = chunk.state == Chunk::State::Read && chunk.sequence == loop_.consumed &&
                      scored_ == loop_.consumed;
          return scoreHere;
        });
        if (stopping_) return nullptr;
        if (scoreHere) {
          chunk.state = Chunk::State::Scoring;
          ++scored_;
        }
      }
      if (scoreHere) scoreChunk(chunk, loopScorer_, loopSink_);
      loop_.current = &chunk;
      loop_.at = 0;
      loop_.nextFinding = 0;
      ++loop_.consumed;
      if (chunk.count == 0) return nullptr;
    }
    *findings = loop_.current->findings + loop_.nextFinding;
    *count = loop_.current->findingCount[loop_.at];
    loop_.nextFinding += *count;
    return &loop_.current->words[loop_.at++];
  }

 private:
  // The chunk of a sequence number: they go round the ring in order.
  Chunk& chunkAt(int64_t sequence) {
    return chunks_[static_cast<size_t>(sequence % static_cast<int64_t>(chunks_.size()))];
  }

  void release(Chunk* chunk) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      chunk->state = Chunk::State::Free;
    }
    // Only the scout waits for a free chunk.
    freeCv_.notify_one();
  }

  // Reads the chunks in order, each into the next free one.
  void scout() {
    const int32_t length = options_.contextLength;
    for (int64_t sequence = 0;; ++sequence) {
      Chunk& chunk = chunkAt(sequence);
      {
        std::unique_lock<std::mutex> lock(mutex_);
        freeCv_.wait(lock, [&] { return stopping_ || chunk.state == Chunk::State::Free; });
        if (stopping_) return;
      }
      chunk.sequence = sequence;
      chunk.before = scoutWindow_;
      chunk.count = 0;
      chunk.last = false;
      const CurrentWord& word = scout_->currentWord;
      while (chunk.count < kChunkWords) {
        if (stopFlag_.load(std::memory_order_relaxed)) return;
        if (nextWord(*scout_) != ReadStatus::Word) {
          chunk.last = true;
          break;
        }
        chunk.words[chunk.count++] = word;
      }
      // The window as the loop leaves it after these words; only the last
      // contextLength of them stay in it.
      for (int32_t i = std::max(0, chunk.count - length); i < chunk.count; ++i)
        moveIn(scoutWindow_, chunk.words[i], options_);
      {
        std::lock_guard<std::mutex> lock(mutex_);
        chunk.state = Chunk::State::Read;
      }
      readCv_.notify_one();
      // The loop may be waiting for this chunk, to score it itself.
      scoredCv_.notify_one();
      if (chunk.last) return;
    }
  }

  // Scores the words of `chunk`, every word against the words before it;
  // false when the pipeline stops first.
  bool scoreChunk(Chunk& chunk, FastScorer& scorer, ChunkSink& sink) {
    ContextWindow window = chunk.before;
    scorer.startPass(window);
    int32_t findings = 0;
    for (int32_t i = 0; i < chunk.count; ++i) {
      if (stopFlag_.load(std::memory_order_relaxed)) return false;
      const CurrentWord& word = chunk.words[i];
      sink.start(chunk.findings + findings);
      scorer.checkWord(window, word, sink);
      scorer.shiftWindow(window, word);
      chunk.findingCount[i] = static_cast<uint8_t>(sink.count());
      findings += sink.count();
    }
    return true;
  }

  // Scores the chunks the scout has read, any worker any chunk.
  void work(FastScorer& scorer) {
    ChunkSink sink;
    for (;;) {
      Chunk* chunk = nullptr;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        readCv_.wait(lock, [&] {
          if (stopping_) return true;
          Chunk& next = chunkAt(scored_);
          return next.state == Chunk::State::Read && next.sequence == scored_;
        });
        if (stopping_) return;
        chunk = &chunkAt(scored_);
        chunk->state = Chunk::State::Scoring;
        ++scored_;
      }
      if (!scoreChunk(*chunk, scorer, sink)) return;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        chunk->state = Chunk::State::Scored;
      }
      // Only the loop waits for a chunk to be scored.
      scoredCv_.notify_one();
    }
  }

  // Each thread's own state stands in cache lines of its own: a line that
  // one thread writes and another reads is handed between their caches on
  // every write.
  static constexpr size_t kLine = 64;

  // Set up before the threads start; read only.
  const ScoreOptions options_;
  const WordCountTable* const weights_;
  const int workers_;
  std::vector<Chunk> chunks_;
  std::unique_ptr<Finding[]> findings_;
  std::vector<std::unique_ptr<FastScorer>> workerScorers_;  // each worker's own
  std::unique_ptr<TextReader> scout_;
  std::vector<std::thread> threads_;  // the loop's thread alone changes it

  // The scout's alone.
  alignas(kLine) RunCounters scoutCounters_;
  ContextWindow scoutWindow_;

  alignas(kLine) std::mutex mutex_;
  std::condition_variable freeCv_;    // the scout waits for a free chunk
  std::condition_variable readCv_;    // the workers wait for a chunk read
  std::condition_variable scoredCv_;  // the loop waits for its chunk scored
  bool stopping_ = false;             // under mutex_
  int64_t scored_ = 0;                // under mutex_: the next chunk a worker takes

  // The same as stopping_, read without the lock.
  alignas(kLine) std::atomic<bool> stopFlag_{false};

  // The loop's alone; its size rounds up to whole lines.
  alignas(kLine) FastScorer loopScorer_{options_, weights_};
  ChunkSink loopSink_;
  struct alignas(kLine) LoopState {
    Chunk* current = nullptr;
    Chunk* previous = nullptr;
    int32_t at = 0;
    int32_t nextFinding = 0;
    int64_t consumed = 0;
  };
  LoopState loop_;
};

// strcmp(a, b) == 0 for two words, inline: it is asked for every word.
bool sameText(const char* a, const char* b) {
  for (int i = 0; i <= kMaxWordLetters; ++i) {
    if (a[i] != b[i]) return false;
    if (a[i] == '\0') return true;
  }
  return true;
}

// The words the loop has taken but not yet moved into its window. The window
// is brought up to date only for a word with findings (a sink may look at
// it) and when the loop ends: of the words waiting, only the last
// contextLength decide what the window holds.
class PendingWords {
 public:
  explicit PendingWords(const ScoreOptions& options) : options_(options) {}

  // `word` stays valid until the window is brought up to date.
  void add(const CurrentWord* word) {
    words_[waiting_ % options_.contextLength] = word;
    ++waiting_;
  }

  void bringUp(ContextWindow& window) {
    const int32_t length = options_.contextLength;
    const int64_t from = waiting_ > length ? waiting_ - length : 0;
    for (int64_t i = from; i < waiting_; ++i) {
      moveIn(window, *words_[i % length], options_);
    }
    waiting_ = 0;
  }

 private:
  const ScoreOptions& options_;
  const CurrentWord* words_[kWindowSlots] = {};
  int64_t waiting_ = 0;
};

// checkingLoop with the words scored ahead. Returns false, with the reader
// and the window as they stand after the last word taken, when the loop must
// go on scoring in itself from the word just read; *end is set otherwise.
bool pipelinedLoop(TextReader& reader, ContextWindow& window, const ScoreOptions& options,
                   Pipeline& pipeline, FindingSink& sink, LoopEnd* end) {
  const int32_t length = options.contextLength;
  const CurrentWord& word = reader.currentWord;
  PendingWords pending(options);
  for (;;) {
    const ReadStatus status = nextWord(reader);
    if (status != ReadStatus::Word) {
      pending.bringUp(window);
      *end = loopEndOf(status);
      return true;
    }
    const Finding* findings = nullptr;
    int32_t count = 0;
    const CurrentWord* scouted = pipeline.next(&findings, &count);
    if (scouted == nullptr || scouted->gapWeight != word.gapWeight ||
        !sameText(scouted->text, word.text)) {
      pending.bringUp(window);
      return false;
    }
    if (count > 0) {
      // As checkWord leaves the window while it hands the pairs on.
      pending.bringUp(window);
      window.gaps[length - 1] = word.gapWeight;
      for (int32_t i = 0; i < count; ++i) {
        const Verdict verdict = sink.onFinding(findings[i]);
        if (verdict != Verdict::Continue) {
          *end = loopEndOf(verdict);
          return true;
        }
      }
    }
    pending.add(scouted);
  }
}

}  // namespace

LoopEnd fastCheckingLoop(TextReader& reader, ContextWindow& window, const ScoreOptions& options,
                         const WordCountTable* weights, FindingSink& sink, int threads) {
  startPass(reader);
  // Large: not on the stack, which may be small (ulimit -s).
  const auto loopScorer = std::make_unique<FastScorer>(options, weights);
  FastScorer& scorer = *loopScorer;
  if (reader.counters->startLine != 0) {
    const ReadStatus status = rules::passOverCheckedLines(reader, window, options);
    if (status != ReadStatus::Word) return loopEndOf(status);
    // The first word after the start line is scored here, the later ones
    // as in any pass.
    scorer.startPass(window);
    const Verdict verdict = scorer.checkWord(window, reader.currentWord, sink);
    if (verdict != Verdict::Continue) return loopEndOf(verdict);
    scorer.shiftWindow(window, reader.currentWord);
  }
  if (threads > 1) {
    std::unique_ptr<Pipeline> pipeline;
    try {
      // One thread reads ahead; the others, but the loop's own, score, up
      // to as many as can keep up with the loop many times over.
      const int workers = std::clamp(threads - 2, 1, kMostWorkers);
      pipeline = std::make_unique<Pipeline>(reader, window, options, weights, workers);
    } catch (const std::bad_alloc&) {
      // No room for the chunks: the loop scores in itself, below.
    }
    if (pipeline != nullptr && pipeline->start()) {
      LoopEnd end = LoopEnd::EndOfInput;
      const bool ended = pipelinedLoop(reader, window, options, *pipeline, sink, &end);
      pipeline.reset();
      if (ended) return end;
      // The word just read is scored here, and every later one.
      scorer.startPass(window);
      return rules::scoreEachWord(reader, window, scorer, sink, true);
    }
  }
  scorer.startPass(window);
  return rules::scoreEachWord(reader, window, scorer, sink);
}

}  // namespace qlt
