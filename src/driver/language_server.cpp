// qlt --lsp: the checker behind the language server's protocol side. Each
// document's UTF-8 text is checked from memory as a --format run checks a
// file, with the document's settings; no run log is read or written, no
// Ctrl-C handler is installed, and nothing but the protocol's messages
// reaches standard output.
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <vector>

#include "driver.h"
#include "lsp.h"

namespace qlt {

namespace {

// A document below this size is scored on the checking loop's own thread.
// There the other threads save a few milliseconds on an idle machine, and on
// a loaded one, which the editor shares, cost more than they save and make
// the time of a check vary (bench/README.md); a longer document gains from
// them either way.
constexpr size_t kOneThreadBelow = size_t{256} << 10;

// A word of a finding as the rules read it: its run of letters in lower
// case, ё as е, zero-terminated.
struct FoldedRun {
  char text[kLineSize] = {};
};

FoldedRun foldedRun(const LocatedFinding& finding, const LocatedWord& word) {
  FoldedRun run;
  const char* line = finding.lines.text(word.position);
  const int32_t length = std::min(word.end - word.start, kLineSize - 1);
  for (int32_t i = 0; i < length; ++i) {
    char byte = line[word.start + i];
    // CP866 Ё and ё; in a UTF-8 text the reader already reads them as е.
    if (byte == '\xF0' || byte == '\xF1') byte = '\xA5';
    toLower(&byte);
    run.text[i] = byte;
  }
  return run;
}

lsp::FindingKind kindOf(const LocatedFinding& finding) {
  const FoldedRun earlier = foldedRun(finding, finding.earlier);
  const FoldedRun later = foldedRun(finding, finding.current);
  if (std::strcmp(earlier.text, later.text) == 0) return lsp::FindingKind::SameWord;
  if (sameStem(earlier.text, later.text) != 0) return lsp::FindingKind::SameStem;
  return lsp::FindingKind::SimilarWord;
}

// The word's place in the document: its bytes from its first letter to its
// last. The word itself is left to the server, which reads it there.
lsp::WordSpan spanOf(const LocatedWord& word) {
  lsp::WordSpan span;
  span.offset = static_cast<size_t>(word.at.offset);
  span.length = word.byteCount;
  return span;
}

// Keeps each located finding as the protocol side takes it. Memory that
// runs out ends the checking rather than unwinding through the checking
// loop's threads.
class DocumentFindings final : public FindingOutput {
 public:
  explicit DocumentFindings(std::vector<lsp::LocatedFinding>& findings) : findings_(findings) {}

  Verdict take(const LocatedFinding& finding) override {
    try {
      findings_.push_back(lsp::LocatedFinding{.earlier = spanOf(finding.earlier),
                                              .later = spanOf(finding.current),
                                              .sim = static_cast<int32_t>(finding.scores.sim),
                                              .dist = finding.scores.dist,
                                              .badness = finding.scores.badness,
                                              .kind = kindOf(finding)});
    } catch (const std::bad_alloc&) {
      outOfMemory_ = true;
      return Verdict::EndRun;
    }
    return Verdict::Continue;
  }
  bool outOfMemory() const { return outOfMemory_; }

 private:
  std::vector<lsp::LocatedFinding>& findings_;
  bool outOfMemory_ = false;
};

// A stale check ends soon: both reading passes ask after every word whether
// to stop, as they ask a screen run's keyboard for Esc.
class CancelPoll final : public WordProgress, public CountingHooks {
 public:
  explicit CancelPoll(const std::atomic<bool>& cancelled) : cancelled_(cancelled) {}

  bool wordRead(const RunCounters&) override { return stale(); }
  void countingBegins() override {}
  void say(const char*) override {}
  bool escPressed() override { return stale(); }

 private:
  bool stale() const { return cancelled_.load(std::memory_order_relaxed); }
  const std::atomic<bool>& cancelled_;
};

class NoLog final : public RunLogSink {
 public:
  bool append(const char*, size_t) override { return true; }
};

class DocumentStages final : public RunStages {
 public:
  DocumentStages(const std::atomic<bool>& cancelled, std::vector<lsp::LocatedFinding>& findings)
      : poll_(cancelled), findings_(findings) {}

  std::optional<CheckResult> textReady(Run&) override { return std::nullopt; }
  CountingHooks& countingHooks() override { return poll_; }
  RunLogSink& dumpLog() override { return log_; }
  WordProgress* progress() override { return &poll_; }
  FindingOutput& output() override { return findings_; }

  bool outOfMemory() const { return findings_.outOfMemory(); }

 private:
  CancelPoll poll_;
  NoLog log_;
  DocumentFindings findings_;
};

class TextChecker final : public lsp::DocumentChecker {
 public:
  explicit TextChecker(void* (*allocate)(size_t)) : allocate_(allocate) {}

  lsp::CheckOutcome check(std::string_view text, const lsp::CheckSettings& settings,
                          const std::atomic<bool>& cancelled) override {
    // Large (the wordcount table, the kept lines): not on the stack.
    auto run = std::make_unique<Run>();
    Run& r = *run;
    r.settings.threshold = settings.threshold;
    r.settings.contextLength = settings.contextLength;
    r.settings.coefficient = settings.coefficient;
    r.settings.useWordCount = settings.coefficient != 0;
    // The protocol sends UTF-8, whatever the detector would make of a text
    // that is ASCII throughout.
    r.settings.encoding = Encoding::Utf8;
    r.allocate = allocate_;
    r.scoringThreads = text.size() < kOneThreadBelow ? 1 : 0;
    lsp::CheckOutcome outcome;
    DocumentStages stages(cancelled, outcome.findings);
    MemorySource source(text.data(), text.size());
    const CheckResult result = checkText(r, stages, &source);
    if (cancelled.load()) {
      outcome.status = lsp::CheckOutcome::Status::Cancelled;
      outcome.findings.clear();
    } else if (result.end == CheckEnd::Failed || stages.outOfMemory()) {
      outcome.status = lsp::CheckOutcome::Status::Failed;
      outcome.error = stages.outOfMemory()
                          ? std::strerror(ENOMEM)
                          : faultDetail(result.fault, MessageStreams::Editor, "", result.error);
      outcome.findings.clear();
    }
    return outcome;
  }

 private:
  void* (*allocate_)(size_t);
};

// The never-flag action's words, for as long as the session lasts: the
// server drops them from every check from then on.
class SessionWordList final : public lsp::UserWordList {
 public:
  bool addWord(std::string_view, std::string*) override { return true; }
};

}  // namespace

std::unique_ptr<lsp::DocumentChecker> documentChecker(void* (*allocate)(size_t)) {
  return std::make_unique<TextChecker>(allocate);
}

int runLanguageServer(int input, int output, void* (*allocate)(size_t)) {
  // A client that goes away must end the session in order, through a
  // failed write, and not by the signal.
  signal(SIGPIPE, SIG_IGN);
  lsp::FdSource source(input);
  lsp::FdSink sink(output);
  const std::unique_ptr<lsp::DocumentChecker> checker = documentChecker(allocate);
  SessionWordList words;
  lsp::ServerOptions options;
  options.version = QLT_VERSION;
  lsp::Server server(source, sink, *checker, words, options);
  return server.run();
}

}  // namespace qlt
