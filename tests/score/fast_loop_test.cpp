// The fast checking loop, in the loop and on threads, against the reference
// checkingLoop: the same pairs handed on in the same order, each with the
// same words, kept lines, reader place and paragraph state for the outputs;
// the same counters, window and end, whatever the text, the settings and
// what the user does.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "freq.h"
#include "score.h"
#include "support/test_support.h"
#include "text.h"

namespace qlt {
namespace {

using test::cp;

using test::madeUpText;

// What the user does during a pass: Esc or Ctrl-C while the words are read,
// or a verdict other than Continue on a pair, as a report gives for an
// answer.
struct Script {
  int32_t escAtWord = 0;  // 0: never
  int32_t interruptAtWord = 0;
  int endAt = 1 << 30;  // the pair whose verdict, and every later one's, is `verdict`
  Verdict verdict = Verdict::Continue;
};

class ScriptedProgress final : public WordProgress {
 public:
  ScriptedProgress(const Script& script, InterruptFlag& interrupt)
      : script_(script), interrupt_(interrupt) {}
  bool wordRead(const RunCounters& counters) override {
    if (counters.wordNumber == script_.interruptAtWord) interrupt_ = 1;
    return counters.wordNumber == script_.escAtWord;
  }

 private:
  const Script& script_;
  InterruptFlag& interrupt_;
};

class SilentHooks final : public CountingHooks {
 public:
  void countingBegins() override {}
  void say(const char*) override {}
  bool escPressed() override { return false; }
};

struct Settings {
  int32_t contextLength = 9;
  int32_t threshold = 600;
  bool wordCount = false;
  ReaderOptions reader;
  SilentWord silentWord = nullptr;
  int32_t startLine = 0;  // a run resumed after this line
};

// A whole checking pass, the wordcount pass first when asked for.
struct Pass {
  test::TestRun run;
  test::WatchingSink sink{run.reader, run.window};
  LoopEnd end = LoopEnd::EndOfInput;

  // threads 0: the reference checkingLoop.
  void check(const std::string& bytes, const Settings& settings, const Script& script,
             int threads) {
    run.reader.options = settings.reader;
    run.input(bytes, settings.reader.wordMode ? 128 : 0);
    run.counters.startLine = settings.startLine;
    if (settings.wordCount) {
      SilentHooks hooks;
      test::StringLogSink log;
      ASSERT_EQ(
          runWordCount(run.table, run.reader, WordCountOptions{.coefficient = 50}, hooks, log),
          CountStatus::Done);
    }
    ScoreOptions options =
        scoreOptions(settings.contextLength, settings.threshold, settings.wordCount);
    options.silentWord = settings.silentWord;
    const WordCountTable* weights = settings.wordCount ? &run.table : nullptr;
    ScriptedProgress progress(script, run.interrupt);
    run.reader.progress = &progress;
    sink.endAt = script.endAt;
    sink.verdict = script.verdict;
    end = threads == 0 ? checkingLoop(run.reader, run.window, options, weights, sink)
                       : fastCheckingLoop(run.reader, run.window, options, weights, sink, threads);
    run.reader.progress = nullptr;
  }
};

void expectSamePass(const Pass& reference, const Pass& fast) {
  EXPECT_EQ(fast.end, reference.end);
  const std::vector<test::SeenFinding>& a = reference.sink.seen;
  const std::vector<test::SeenFinding>& b = fast.sink.seen;
  EXPECT_EQ(b.size(), a.size()) << "pairs handed on";
  const size_t differ =
      static_cast<size_t>(std::mismatch(a.begin(), a.end(), b.begin(), b.end()).first - a.begin());
  if (differ < a.size() && differ < b.size()) {
    ADD_FAILURE() << "pair " << differ << " differs:\n  reference " << test::describe(a[differ])
                  << ", cursor " << a[differ].cursor << "\n"
                  << test::utf8(a[differ].keptLines) << "\n  fast " << test::describe(b[differ])
                  << ", cursor " << b[differ].cursor << "\n"
                  << test::utf8(b[differ].keptLines);
  }
  const RunCounters& x = reference.run.counters;
  const RunCounters& y = fast.run.counters;
  EXPECT_EQ(y.lineNumber, x.lineNumber);
  EXPECT_EQ(y.wordNumber, x.wordNumber);
  EXPECT_EQ(fast.run.reader.tokenizer.breakAge, reference.run.reader.tokenizer.breakAge);
  for (int t = 0; t < kWindowSlots; ++t) {
    EXPECT_STREQ(fast.run.window.words[t], reference.run.window.words[t]) << "slot " << t;
    EXPECT_EQ(fast.run.window.gaps[t], reference.run.window.gaps[t]) << "slot " << t;
  }
}

const int kThreadCounts[] = {1, 2, 3, 6};

struct Case {
  const char* name;
  Settings settings;
  Script script;
  bool utf8 = false;
};

Settings withLength(int32_t length) {
  Settings out;
  out.contextLength = length;
  return out;
}

// Whole passes over a text of many chunks of words, at the settings of the
// end-to-end runs and others, with what a user may do.
TEST(FastCheckingLoopTest, GivesTheReferenceRunWhateverTheSettings) {
  const std::string text = madeUpText(12000, 15);
  ReaderOptions keepNames;
  keepNames.keepProperNames = 1;
  ReaderOptions wordMode;
  wordMode.wordMode = 1;
  wordMode.pageWidth = 40;
  auto settings = [](int32_t length, int32_t threshold, bool wordCount, ReaderOptions reader = {},
                     int32_t startLine = 0) {
    Settings out;
    out.contextLength = length;
    out.threshold = threshold;
    out.wordCount = wordCount;
    out.reader = reader;
    out.startLine = startLine;
    return out;
  };
  auto reading = [](int32_t esc, int32_t interrupt) {
    Script out;
    out.escAtWord = esc;
    out.interruptAtWord = interrupt;
    return out;
  };
  auto verdictAt = [](int endAt, Verdict verdict) {
    Script out;
    out.endAt = endAt;
    out.verdict = verdict;
    return out;
  };
  const Script none;
  Settings silent = settings(15, 550, false);
  silent.silentWord = [](const char* w) { return w[0] == cp866<"о">[0] || w[1] == '\0'; };
  const Case cases[] = {
      {"default", settings(9, 600, false), none},
      {"silent words", silent, none},
      {"wordcount", settings(9, 600, true), none},
      {"long context, low threshold", settings(30, 300, false), none},
      {"context of one", settings(1, 600, false), none},
      {"negative threshold", settings(3, -5, false), none},
      {"names kept, wordcount", settings(9, 600, true, keepNames), none},
      {"word-processor mode", settings(9, 450, true, wordMode), none},
      {"utf-8", settings(9, 600, true), none, true},
      {"esc while reading", settings(9, 600, false), reading(7001, 0)},
      {"ctrl-c while reading", settings(9, 600, true), reading(0, 5003)},
      {"the run ended at a pair", settings(9, 600, false), verdictAt(4, Verdict::EndRun)},
      {"no keyboard at a pair", settings(20, 600, false), verdictAt(2, Verdict::NoKeyboard)},
      {"ctrl-c at a pair", settings(9, 600, true), verdictAt(700, Verdict::Interrupted)},
      // The lines up to the start line pass into the window unscored; the
      // first word after them is scored in the loop, before any thread.
      {"resumed", settings(9, 600, false, {}, 301), none},
      {"resumed, wordcount", settings(30, 300, true, {}, 77), none},
      {"resumed, word-processor mode", settings(9, 450, false, wordMode, 120), none},
      {"resumed, utf-8", settings(9, 600, false, {}, 250), none, true},
      {"resumed, esc at the first word after the start line", settings(9, 600, false, {}, 40),
       reading(1, 0)},
      {"resumed, the run ended at the first pair", settings(30, 300, false, {}, 40),
       verdictAt(1, Verdict::EndRun)},
      {"resumed, ctrl-c while reading", settings(9, 600, false, {}, 40), reading(0, 3000)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Settings given = c.settings;
    std::string bytes = cp(text);
    if (c.utf8) {
      bytes = test::utf8(bytes);
      given.reader.encoding = &utf8Encoding();
    }
    if (given.reader.wordMode) bytes = std::string(128, 'x') + bytes;
    Pass reference;
    reference.check(bytes, given, c.script, 0);
    // Esc at the first word leaves no pair to compare, but the counters and
    // the window.
    if (c.script.escAtWord != 1) {
      ASSERT_FALSE(reference.sink.seen.empty());
    }
    if (c.script.verdict != Verdict::Continue) {
      ASSERT_EQ(reference.sink.seen.size(), static_cast<size_t>(c.script.endAt));
    }
    const bool stopped = c.script.verdict != Verdict::Continue || c.script.escAtWord != 0 ||
                         c.script.interruptAtWord != 0;
    ASSERT_EQ(reference.end != LoopEnd::EndOfInput, stopped) << "the script came to pass";
    for (int threads : kThreadCounts) {
      SCOPED_TRACE(std::to_string(threads) + " threads");
      Pass fast;
      fast.check(bytes, given, c.script, threads);
      expectSamePass(reference, fast);
      if (HasFailure()) return;
    }
  }
}

// Short texts: fewer words than a chunk, or than the context, or none.
TEST(FastCheckingLoopTest, GivesTheReferenceRunOnShortTexts) {
  const char* const texts[] = {"",
                               "\n\n\n",
                               "рама",
                               "рама рама",
                               "рама и рама\n\nрама рама рама\n",
                               "Рама рама. \"Рама\" рама - рама-рама\tрама\n"};
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    for (int32_t length : {1, 9, 30}) {
      SCOPED_TRACE("context of " + std::to_string(length));
      Pass reference;
      reference.check(cp(text), withLength(length), {}, 0);
      for (int threads : kThreadCounts) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        Pass fast;
        fast.check(cp(text), withLength(length), {}, threads);
        expectSamePass(reference, fast);
      }
    }
  }
}

// The window carries over from pass to pass, as it does after resuming: a
// second pass starts from what the first left in it.
TEST(FastCheckingLoopTest, StartsFromTheWindowAsItStands) {
  const std::string first = cp(madeUpText(700, 3));
  const std::string second = cp(madeUpText(3000, 4));
  Pass reference;
  reference.check(first, {}, {}, 0);
  const ScoreOptions options = scoreOptions(9, 600, 0);
  reference.run.input(second);
  const size_t firstPairs = reference.sink.seen.size();
  ASSERT_EQ(
      checkingLoop(reference.run.reader, reference.run.window, options, nullptr, reference.sink),
      LoopEnd::EndOfInput);
  ASSERT_GT(reference.sink.seen.size(), firstPairs);
  for (int threads : kThreadCounts) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    Pass fast;
    fast.check(first, {}, {}, threads);
    fast.run.input(second);
    ASSERT_EQ(
        fastCheckingLoop(fast.run.reader, fast.run.window, options, nullptr, fast.sink, threads),
        LoopEnd::EndOfInput);
    expectSamePass(reference, fast);
  }
}

// An input that the scout reads otherwise than the loop: a file that changes
// under the run. The loop's own reading decides, and the scout's words are
// no longer used from the first that differs on.
class TwoFacedSource final : public InputCursor::Source {
 public:
  TwoFacedSource(std::string loop, std::string scout)
      : loop_(std::move(loop)), scout_(std::move(scout)), loopThread_(std::this_thread::get_id()) {}
  long readAt(int64_t offset, char* bytes, size_t n) override {
    const std::string& text = std::this_thread::get_id() == loopThread_ ? loop_ : scout_;
    if (offset < 0 || static_cast<size_t>(offset) >= text.size()) return 0;
    const size_t got = std::min(n, text.size() - static_cast<size_t>(offset));
    std::memcpy(bytes, text.data() + offset, got);
    return static_cast<long>(got);
  }

 private:
  const std::string loop_;
  const std::string scout_;
  const std::thread::id loopThread_;
};

TEST(FastCheckingLoopTest, TheLoopsOwnReadingDecidesWhenTheScoutReadsOtherwise) {
  const std::string text = cp(madeUpText(6000, 9));
  std::string changedText = text;
  // A word changed past the first chunks, and a gap.
  const size_t at = text.find(' ', text.size() / 2);
  changedText[at + 1] = changedText[at + 1] == '\xA0' ? '\xA1' : '\xA0';
  const std::string& changed = changedText;
  std::string gapText = text;
  gapText[text.find(' ', text.size() / 3)] = ',';
  const std::string& gap = gapText;
  const std::string shorter = text.substr(0, text.size() / 2);
  const std::string longer = text + cp("рама рама рама\n");
  struct Row {
    const char* name;
    const std::string& scoutSees;
  };
  const Row rows[] = {
      {"a word changed", changed}, {"a gap changed", gap},  {"the text cut short", shorter},
      {"the text grown", longer},  {"the same text", text},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Pass reference;
    reference.check(text, {}, {}, 0);
    for (int threads : {2, 4}) {
      SCOPED_TRACE(std::to_string(threads) + " threads");
      Pass fast;
      TwoFacedSource source(text, row.scoutSees);
      fast.run.reader.input.source = &source;
      beginText(fast.run.reader, 0);
      fast.end = fastCheckingLoop(fast.run.reader, fast.run.window, scoreOptions(9, 600, 0),
                                  nullptr, fast.sink, threads);
      expectSamePass(reference, fast);
    }
  }
}

}  // namespace
}  // namespace qlt
