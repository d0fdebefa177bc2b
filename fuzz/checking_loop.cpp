// The checking loop of a whole run on arbitrary bytes, wired as the run flow
// wires it: the optional wordcount pass, then checkingLoop with the tokenizer
// and the context window, and the finding report recording every finding
// without a question. The same run with fastCheckingLoop, in the loop or on
// threads, must leave the same log, counters, window and end. Leading bytes
// choose the settings and what the user does; the rest is the input text
// (in word-processor mode behind a header of 128 bytes, as in a real file):
//   byte 0  bit 0 word-processor mode, bit 1 keep proper names, bit 2 the
//           wordcount pass, bit 3 its dump, bit 4 Esc comes, bit 5 Ctrl-C
//           comes (and not Esc), bit 6 the wordcount block cannot be had,
//           bit 7 Esc or Ctrl-C comes while the words are counted rather
//           than checked
//   byte 1  page width 2..255
//   byte 2  context length 1..30
//   byte 3  wordcount coefficient 0..255
//   byte 4  threshold -300..900 (0 taken as 1)
//   byte 5  bit 0 read the text as UTF-8 (valid or not); bits 1-2 the fast
//           loop run as well: 0 on 4 threads, 1 on one, 2 on 2, 3 none;
//           bits 3-7 the line 0..31 the run is resumed after
//   then, with bit 4 or 5, the number 1..256 of the word it comes at.
// A run resumed after a line, without the wordcount pass and with nobody
// pressing a key, records exactly the records of the unbroken run whose
// line lies after it.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "freq.h"
#include "harness.h"
#include "report.h"
#include "score.h"
#include "support/fake_console.h"
#include "text.h"

namespace {

using namespace qlt;

constexpr long kWordProcessorHeaderBytes = 128;
// Leading blank, up to eight text lines and two marker lines, the numbers
// line, and the empty rest after the last line end.
constexpr size_t kMaxRecordPieces = 1 + 8 + 2 + 1 + 1;

enum class Event { None, Esc, Interrupt };

// What the user does: Esc or Ctrl-C at the n-th word of one pass. Ctrl-C
// only sets the flag, as the run's handler does.
struct User {
  Event event = Event::None;
  bool whileCounting = false;
  int32_t atWord = 0;
  InterruptFlag* interrupt = nullptr;
  bool happened = false;

  // True for Esc; called once for each word of the pass.
  bool wordSeen(bool counting, int32_t word) {
    if (event == Event::None || counting != whileCounting || word != atWord) return false;
    happened = true;
    if (event == Event::Interrupt) *interrupt = 1;
    return event == Event::Esc;
  }
};

class Hooks final : public CountingHooks, public WordProgress {
 public:
  Hooks(User& user, const RunCounters& counters) : user_(user), counters_(counters) {}

  void countingBegins() override { ++countingBegun; }
  void say(const char*) override {}
  // Polled once for each word counted.
  bool escPressed() override { return user_.wordSeen(true, ++wordsCounted); }

  bool wordRead(const RunCounters& counters) override {
    // Told of every word of the checking pass once, after it was counted.
    QLT_FUZZ_CHECK(&counters == &counters_);
    QLT_FUZZ_CHECK(counters.wordNumber == ++wordsChecked);
    return user_.wordSeen(false, wordsChecked);
  }

  int countingBegun = 0;
  int32_t wordsCounted = 0;
  int32_t wordsChecked = 0;

 private:
  User& user_;
  const RunCounters& counters_;
};

void* noMemory(size_t) {
  return nullptr;
}

// The loop's sink: hands every finding to the real report, through the
// locator as a run does, and checks what the report made of it, one call at
// a time.
class CheckedReport final : public FindingSink {
 public:
  CheckedReport(FindingReport& report, test::TestRun& run, const test::StringLogSink& log,
                const test::FakeConsole& console, const ScoreOptions& options)
      : locator_(run.reader, report), run_(run), log_(log), console_(console), options_(options) {}

  Verdict onFinding(const Finding& finding) override {
    checkFinding(finding);
    const RunCounters& counters = run_.counters;
    lastWordScored = counters.wordNumber;
    const size_t logBefore = log_.text.size();
    const int32_t findingsBefore = counters.findings;
    const int32_t writtenBefore = counters.written;

    const Verdict verdict = locator_.onFinding(finding);
    // Without questions the report never ends the run, and shows nothing.
    QLT_FUZZ_CHECK(verdict == Verdict::Continue);
    QLT_FUZZ_CHECK(console_.screen.empty());
    // A finding is dropped without a trace, or counted, recorded and written.
    const int32_t found = counters.findings - findingsBefore;
    QLT_FUZZ_CHECK(found == 0 || found == 1);
    QLT_FUZZ_CHECK(counters.written - writtenBefore == found);
    if (found == 0) {
      QLT_FUZZ_CHECK(log_.text.size() == logBefore);
    } else {
      checkRecord(log_.text.substr(logBefore), finding);
      ++recorded;
      records.emplace_back(counters.lineNumber, log_.text.substr(logBefore));
    }
    return verdict;
  }

  int32_t recorded = 0;
  int32_t lastWordScored = 0;  // the word number of the latest finding
  // Each record as written, with the line it names.
  std::vector<std::pair<int32_t, std::string>> records;

 private:
  // The pair is one of the window's words and the current word, above the
  // threshold.
  void checkFinding(const Finding& finding) const {
    QLT_FUZZ_CHECK(finding.slotIndex >= 0 && finding.slotIndex < options_.contextLength);
    QLT_FUZZ_CHECK(finding.wordsBack == options_.contextLength - finding.slotIndex);
    const char* earlier = run_.window.words[finding.slotIndex];
    QLT_FUZZ_CHECK(earlier[0] != '\0');
    QLT_FUZZ_CHECK(finding.sim == similarity(earlier, run_.reader.currentWord.text));
    QLT_FUZZ_CHECK(finding.badness > options_.threshold);
    QLT_FUZZ_CHECK(finding.badness >= 0 && static_cast<uint32_t>(finding.badness) <= finding.sim);
  }

  // One record: a line change, the text and marker lines (which hold no line
  // feed, as no line read from a text does), and the numbers of this finding
  // on the current line.
  void checkRecord(const std::string& added, const Finding& finding) const {
    const std::string numbers = test::numbersLine(static_cast<unsigned>(run_.counters.lineNumber),
                                                  finding.sim, static_cast<unsigned>(finding.dist),
                                                  static_cast<unsigned>(finding.badness));
    QLT_FUZZ_CHECK(added.size() > numbers.size());
    QLT_FUZZ_CHECK(added.compare(0, 2, "\r\n") == 0);
    QLT_FUZZ_CHECK(added.compare(added.size() - numbers.size(), numbers.size(), numbers) == 0);
    size_t pieces = 1;
    for (size_t at = added.find("\r\n"); at != std::string::npos; at = added.find("\r\n", at + 2))
      ++pieces;
    QLT_FUZZ_CHECK(pieces >= 5 && pieces <= kMaxRecordPieces);
  }

  FindingLocator locator_;
  const test::TestRun& run_;
  const test::StringLogSink& log_;
  const test::FakeConsole& console_;
  const ScoreOptions& options_;
};

// The log after a complete wordcount pass: the dump, one block, or nothing.
// Returns the word occurrences the dump gives when the whole text was
// counted, else -1.
int32_t checkDump(const std::string& log, bool dumped, bool incomplete) {
  if (!dumped) {
    QLT_FUZZ_CHECK(log.empty());
    return -1;
  }
  const std::string head = "=== WORDCOUNT\r\n=== Lines: ";
  const std::string cut = "(could not process all of file)";
  const std::string occurrences = "\r\n=== Word occurrences: ";
  const std::string tail = "=== END WORDCOUNT\r\n\r\n";
  QLT_FUZZ_CHECK(log.compare(0, head.size(), head) == 0);
  const size_t linesEnd = log.find(occurrences);
  QLT_FUZZ_CHECK(linesEnd != std::string::npos);
  const std::string linesLine = log.substr(head.size(), linesEnd - head.size());
  QLT_FUZZ_CHECK((linesLine.size() > cut.size() &&
                  linesLine.compare(linesLine.size() - cut.size(), cut.size(), cut) == 0) ==
                 incomplete);
  const char* number = log.c_str() + linesEnd + occurrences.size();
  char* numberEnd = nullptr;
  const long count = std::strtol(number, &numberEnd, 10);
  QLT_FUZZ_CHECK(numberEnd != number && std::strncmp(numberEnd, "\r\n", 2) == 0);
  QLT_FUZZ_CHECK(log.size() >= tail.size());
  QLT_FUZZ_CHECK(log.compare(log.size() - tail.size(), tail.size(), tail) == 0);
  return incomplete ? -1 : static_cast<int32_t>(count);
}

// The settings and the user of one input.
struct Params {
  uint8_t modes = 0;
  bool wordMode = false;
  bool useWordCount = false;
  bool dump = false;
  bool noMemoryForCount = false;
  int32_t pageWidth = 70;
  int32_t contextLength = 9;
  int32_t coefficient = 50;
  int32_t threshold = 600;
  bool utf8 = false;
  int threads = 0;  // of the fast loop; 0: the reference alone
  int32_t startLine = 0;
  Event event = Event::None;
  bool whileCounting = false;
  int32_t atWord = 0;
  std::string text;
};

// What a run leaves, for the comparison of the two loops.
struct Outcome {
  bool checked = false;  // the checking pass ran
  LoopEnd end = LoopEnd::EndOfInput;
  std::string log;
  RunCounters counters;
  ContextWindow window;
  int32_t breakAge = 0;
  int32_t recorded = 0;
  std::vector<std::pair<int32_t, std::string>> records;
};

// One whole run; `threads` 0 checks with checkingLoop, else with
// fastCheckingLoop on that many threads.
Outcome runOnce(const Params& p, int threads) {
  Outcome out;
  test::TestRun run;
  run.reader.options = ReaderOptions{
      .wordMode = p.wordMode, .pageWidth = p.pageWidth, .keepProperNames = (p.modes >> 1 & 1) != 0};
  const ScoreOptions options = scoreOptions(p.contextLength, p.threshold, p.useWordCount);
  if (p.utf8) run.reader.options.encoding = &utf8Encoding();

  User user;
  user.interrupt = &run.interrupt;
  user.event = p.event;
  user.whileCounting = p.whileCounting;
  user.atWord = p.atWord;

  // A real file, as in a run: the header skip and the wordcount pass seek
  // to byte 128, also past the end of a short text.
  run.input(p.text, p.wordMode ? kWordProcessorHeaderBytes : 0);

  test::FakeConsole console;
  test::StringLogSink log(run.reader.options.encoding->logEncoding());
  FindingReport report(console, log, run.counters, &run.interrupt, true);
  Hooks hooks(user, run.counters);
  run.reader.progress = &hooks;

  // The words of the whole text as the dump gives them, or -1.
  int32_t countedWords = -1;
  if (p.useWordCount) {
    WordCountOptions counting{.coefficient = p.coefficient, .dumpWordCount = p.dump ? 1 : 0};
    if (p.noMemoryForCount) counting.allocate = noMemory;
    const CountStatus counted = runWordCount(run.table, run.reader, counting, hooks, log);
    const bool escWhileCounting = user.happened && user.event == Event::Esc;
    const bool interruptWhileCounting = user.happened && user.event == Event::Interrupt;
    switch (counted) {
      case CountStatus::Done:
        QLT_FUZZ_CHECK(!p.noMemoryForCount && !user.happened && hooks.countingBegun == 1);
        // Back at the start of the text, with nothing counted yet.
        QLT_FUZZ_CHECK(run.counters.lineNumber == 0 && run.counters.wordNumber == 0);
        countedWords = checkDump(log.text, p.dump, run.table.incomplete != 0);
        break;
      case CountStatus::Esc:
        QLT_FUZZ_CHECK(escWhileCounting && hooks.countingBegun == 1);
        QLT_FUZZ_CHECK(run.counters.lineNumber == 0 && run.counters.wordNumber == 0);
        QLT_FUZZ_CHECK(log.text.empty());
        return out;
      case CountStatus::Interrupted:
        QLT_FUZZ_CHECK(interruptWhileCounting && hooks.countingBegun == 1);
        QLT_FUZZ_CHECK(log.text.empty());
        return out;
      case CountStatus::OutOfMemory:
        // Nothing began: no Ctrl-C handler, no word read, nothing written.
        QLT_FUZZ_CHECK(p.noMemoryForCount && hooks.countingBegun == 0);
        QLT_FUZZ_CHECK(hooks.wordsCounted == 0 && log.text.empty());
        return out;
      case CountStatus::ReadError:
        QLT_FUZZ_UNREACHABLE("a text in memory is always read");
        return out;
    }
  }

  run.counters.startLine = p.startLine;
  CheckedReport sink(report, run, log, console, options);
  const WordCountTable* weights = p.useWordCount ? &run.table : nullptr;
  const LoopEnd end =
      threads == 0 ? checkingLoop(run.reader, run.window, options, weights, sink)
                   : fastCheckingLoop(run.reader, run.window, options, weights, sink, threads);
  const bool checkedEvent = user.happened && !user.whileCounting;
  switch (end) {
    case LoopEnd::EndOfInput:
      QLT_FUZZ_CHECK(!checkedEvent);
      // Both passes read the same words: the count goes back to where the
      // text starts.
      if (countedWords >= 0 && p.startLine == 0) QLT_FUZZ_CHECK(hooks.wordsChecked == countedWords);
      break;
    case LoopEnd::Esc:
      // Esc stops the loop at the word it came at, before that word is scored.
      QLT_FUZZ_CHECK(checkedEvent && user.event == Event::Esc);
      QLT_FUZZ_CHECK(run.counters.wordNumber == user.atWord);
      QLT_FUZZ_CHECK(sink.lastWordScored < user.atWord);
      break;
    case LoopEnd::Interrupted:
      // Ctrl-C is seen when the next word is asked for.
      QLT_FUZZ_CHECK(checkedEvent && user.event == Event::Interrupt);
      QLT_FUZZ_CHECK(run.counters.wordNumber == user.atWord);
      break;
    case LoopEnd::EndedByReport:
    case LoopEnd::NoKeyboard:
    case LoopEnd::OutputLost:
      QLT_FUZZ_UNREACHABLE("the report ended a run without questions");
    case LoopEnd::ReadError:
      QLT_FUZZ_UNREACHABLE("a text in memory is always read");
  }
  QLT_FUZZ_CHECK(hooks.wordsChecked == run.counters.wordNumber);
  QLT_FUZZ_CHECK(run.counters.findings == run.counters.written);
  QLT_FUZZ_CHECK(run.counters.written == sink.recorded);
  out.checked = true;
  out.end = end;
  out.log = log.text;
  out.counters = run.counters;
  out.window = run.window;
  out.breakAge = run.reader.tokenizer.breakAge;
  out.recorded = sink.recorded;
  out.records = sink.records;
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::ByteReader in(data, size);
  Params p;
  p.modes = in.byte();
  p.wordMode = (p.modes & 1) != 0;
  p.useWordCount = (p.modes >> 2 & 1) != 0;
  p.dump = p.useWordCount && (p.modes >> 3 & 1) != 0;
  p.noMemoryForCount = (p.modes >> 6 & 1) != 0;
  p.pageWidth = in.inRange(2, 255);
  p.contextLength = in.inRange(1, 30);
  p.coefficient = in.inRange(0, 255);
  // Low thresholds, even negative ones, let most pairs through.
  p.threshold = in.inRange(-300, 900);
  if (p.threshold == 0) p.threshold = 1;
  const uint8_t reading = in.byte();
  p.utf8 = (reading & 1) != 0;
  constexpr int kFastThreads[] = {4, 1, 2, 0};
  p.threads = kFastThreads[reading >> 1 & 3];
  p.startLine = reading >> 3;
  if ((p.modes >> 4 & 3) != 0) {
    p.event = (p.modes >> 5 & 1) != 0 ? Event::Interrupt : Event::Esc;
    p.whileCounting = p.useWordCount && (p.modes >> 7 & 1) != 0;
    p.atWord = 1 + in.byte();
  }
  p.text.assign(reinterpret_cast<const char*>(in.rest()), in.restSize());

  const Outcome reference = runOnce(p, 0);
  if (p.startLine > 0 && !p.useWordCount && p.event == Event::None) {
    Params unbroken = p;
    unbroken.startLine = 0;
    const Outcome whole = runOnce(unbroken, 0);
    std::vector<std::pair<int32_t, std::string>> after;
    for (const auto& record : whole.records)
      if (record.first > p.startLine) after.push_back(record);
    QLT_FUZZ_CHECK(reference.records == after);
    QLT_FUZZ_CHECK(reference.counters.lineNumber == whole.counters.lineNumber);
  }
  if (p.threads == 0) return 0;
  const Outcome fast = runOnce(p, p.threads);
  QLT_FUZZ_CHECK(fast.checked == reference.checked);
  QLT_FUZZ_CHECK(fast.end == reference.end);
  QLT_FUZZ_CHECK(fast.log == reference.log);
  QLT_FUZZ_CHECK(fast.recorded == reference.recorded);
  QLT_FUZZ_CHECK(fast.counters.lineNumber == reference.counters.lineNumber);
  QLT_FUZZ_CHECK(fast.counters.wordNumber == reference.counters.wordNumber);
  QLT_FUZZ_CHECK(fast.counters.findings == reference.counters.findings);
  QLT_FUZZ_CHECK(fast.counters.written == reference.counters.written);
  QLT_FUZZ_CHECK(fast.breakAge == reference.breakAge);
  for (int t = 0; t < kWindowSlots; ++t) {
    QLT_FUZZ_CHECK(std::strcmp(fast.window.words[t], reference.window.words[t]) == 0);
    QLT_FUZZ_CHECK(fast.window.gaps[t] == reference.window.gaps[t]);
  }
  return 0;
}
