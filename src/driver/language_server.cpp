// qlt --lsp: the checker behind the language server's protocol side. Each
// document's UTF-8 text is checked from memory as a --format run checks a
// file, with the document's settings and its project file, through the
// editor's filters in the editor's mode; no run log is read or written, no
// Ctrl-C handler is installed, and nothing but the protocol's messages
// reaches standard output. The "never flag" action writes to the project's
// word list.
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

// In the editor's mode the findings pass its filters first, as those of a
// --format run do.
class DocumentStages final : public RunStages {
 public:
  DocumentStages(const Run& r, const std::atomic<bool>& cancelled,
                 std::vector<lsp::LocatedFinding>& findings)
      : poll_(cancelled), findings_(findings) {
    if (r.settings.editorMode) filters_.emplace(r.settings.filters, r.wordList, findings_);
  }

  std::optional<CheckResult> textReady(Run&) override { return std::nullopt; }
  CountingHooks& countingHooks() override { return poll_; }
  RunLogSink& dumpLog() override { return log_; }
  WordProgress* progress() override { return &poll_; }
  FindingOutput& output() override {
    return filters_ ? static_cast<FindingOutput&>(*filters_) : findings_;
  }

  bool outOfMemory() const { return findings_.outOfMemory(); }

 private:
  CancelPoll poll_;
  NoLog log_;
  DocumentFindings findings_;
  std::optional<EditorFilterChain> filters_;
};

// The file a document's uri names: "file://" with no host (or localhost)
// and the path, its %XX escapes decoded; nothing for any other uri (an
// editor's buffer that was never saved).
std::optional<std::string> fileOfUri(std::string_view uri) {
  constexpr std::string_view kScheme = "file://";
  if (uri.substr(0, kScheme.size()) != kScheme) return std::nullopt;
  uri.remove_prefix(kScheme.size());
  if (uri.substr(0, 9) == "localhost") uri.remove_prefix(9);
  if (uri.empty() || uri[0] != '/') return std::nullopt;
  std::string path;
  for (size_t i = 0; i < uri.size(); ++i) {
    if (uri[i] != '%') {
      path.push_back(uri[i]);
      continue;
    }
    const auto hex = [&](size_t at) -> int {
      if (at >= uri.size()) return -1;
      const char c = uri[at];
      if (c >= '0' && c <= '9') return c - '0';
      if (c >= 'a' && c <= 'f') return c - 'a' + 10;
      if (c >= 'A' && c <= 'F') return c - 'A' + 10;
      return -1;
    };
    const int high = hex(i + 1), low = hex(i + 2);
    // A broken escape, or a zero byte, names no file.
    if (high < 0 || low < 0 || (high == 0 && low == 0)) return std::nullopt;
    path.push_back(static_cast<char>(high * 16 + low));
    i += 2;
  }
  return path;
}

// A check's settings as the command line and the project give them to a
// run: the client's numbers where it gave them, else the project file's
// (the nearest .quillet.toml above the document, read as --config reads
// one), else the editor's mode's own, when the client or the project turns
// it on; the project's word list, with the client's words and pairs, for the
// filters. False, with the file and line of the fault in *error, when the
// project cannot be read.
bool readDocumentSettings(Run& r, std::string_view uri, const lsp::CheckSettings& given,
                          std::string* error) {
  Settings& s = r.settings;
  s.threshold = given.threshold;
  s.thresholdGiven = given.thresholdGiven;
  s.contextLength = given.contextLength;
  s.contextLengthGiven = given.contextLengthGiven;
  s.coefficient = given.coefficient;
  s.coefficientGiven = given.coefficientGiven;
  s.useWordCount = given.coefficient != 0;
  s.editorMode = given.editorMode;
  const std::optional<std::string> file = fileOfUri(uri);
  // NOLINTNEXTLINE(concurrency-mt-unsafe): nothing in the program changes its environment
  if (file) s.configFile = findProjectFile(*file, std::getenv("HOME"));
  // A document that is no file has no project and no word list file.
  if (!loadProject(s, file.value_or(""), r.stemmer, r.wordList, error)) return false;
  if (s.editorMode) {
    for (const std::string& word : given.neverFlag) r.wordList.addWord(r.stemmer, word);
    for (const auto& [a, b] : given.neverPair) r.wordList.addPair(r.stemmer, a, b);
  }
  return true;
}

class TextChecker final : public lsp::DocumentChecker {
 public:
  explicit TextChecker(void* (*allocate)(size_t)) : allocate_(allocate) {}

  lsp::CheckOutcome check(std::string_view uri, std::string_view text,
                          const lsp::CheckSettings& settings,
                          const std::atomic<bool>& cancelled) override {
    // Large (the wordcount table, the kept lines): not on the stack.
    auto run = std::make_unique<Run>();
    Run& r = *run;
    lsp::CheckOutcome outcome;
    if (!readDocumentSettings(r, uri, settings, &outcome.error)) {
      outcome.status = lsp::CheckOutcome::Status::Failed;
      return outcome;
    }
    // The protocol sends UTF-8, whatever the detector would make of a text
    // that is ASCII throughout.
    r.settings.encoding = &utf8Encoding();
    r.allocate = allocate_;
    r.scoringThreads = text.size() < kOneThreadBelow ? 1 : 0;
    DocumentStages stages(r, cancelled, outcome.findings);
    MemorySource source(text.data(), text.size());
    const CheckResult result = checkText(r, stages, &source);
    if (cancelled.load()) {
      outcome.status = lsp::CheckOutcome::Status::Cancelled;
      outcome.findings.clear();
    } else if (result.end == CheckEnd::Failed || stages.outOfMemory()) {
      outcome.status = lsp::CheckOutcome::Status::Failed;
      outcome.error = stages.outOfMemory()
                          ? ErrorText(ENOMEM).text
                          : faultDetail(result.fault, MessageStreams::Editor, "", result.error);
      outcome.findings.clear();
    }
    return outcome;
  }

 private:
  void* (*allocate_)(size_t);
};

// A word of a finding as the word list keeps it: its letters as the rules
// read them (ё as е, the stress marks and soft hyphens left out), in UTF-8;
// nothing when it holds a character that is no letter.
std::optional<std::string> listedFormOf(std::string_view word) {
  std::string letters;
  const auto* bytes = reinterpret_cast<const unsigned char*>(word.data());
  for (size_t at = 0; at < word.size();) {
    const Utf8Char c = decodeUtf8(bytes + at, word.size() - at);
    if (c.length == 0) return std::nullopt;
    at += static_cast<size_t>(c.length);
    const int mapped = mappedByteOf(c.code);
    if (mapped == kDroppedCharacter) continue;
    const char byte = static_cast<char>(mapped);
    if (isLetter(&byte) == 0) return std::nullopt;
    appendUtf8(letters, unicodeOfCp866(static_cast<unsigned char>(byte)));
  }
  if (letters.empty() || !lowerWordOfUtf8(letters)) return std::nullopt;
  return letters;
}

// The "never flag" action's word goes into the word list of the document's
// project, which the editor's mode reads at every check, as the key of a
// run on the screen puts it there; the server itself drops the word for the
// rest of the session. A document that is no file has no word list: the
// session's dropping is all.
class ProjectWordList final : public lsp::UserWordList {
 public:
  bool addWord(std::string_view word, std::string_view uri, std::string* error) override {
    const std::optional<std::string> file = fileOfUri(uri);
    if (!file) return true;
    const std::optional<std::string> listed = listedFormOf(word);
    if (!listed) {
      *error = "«" + std::string(word) + "» is no word the list can hold";
      return false;
    }
    // Where the project keeps its list: the project is read as a check in
    // the editor's mode reads it.
    Settings settings;
    settings.editorMode = true;
    // NOLINTNEXTLINE(concurrency-mt-unsafe): nothing in the program changes its environment
    settings.configFile = findProjectFile(*file, std::getenv("HOME"));
    Stemmer stemmer;
    WordList list;
    if (!loadProject(settings, *file, stemmer, list, error)) return false;
    return WordListFile(settings.wordListFile).add(*listed, error);
  }
};

}  // namespace

std::unique_ptr<lsp::DocumentChecker> documentChecker(void* (*allocate)(size_t)) {
  return std::make_unique<TextChecker>(allocate);
}

int runLanguageServer(int input, int output, void* (*allocate)(size_t)) {
  // A client that goes away must end the session in order, through a
  // failed write, and not by the signal.
  static_cast<void>(signal(SIGPIPE, SIG_IGN));  // SIG_IGN is always accepted
  lsp::FdSource source(input);
  lsp::FdSink sink(output);
  const std::unique_ptr<lsp::DocumentChecker> checker = documentChecker(allocate);
  ProjectWordList words;
  lsp::ServerOptions options;
  options.version = QLT_VERSION;
  lsp::Server server(source, sink, *checker, words, options);
  return server.run();
}

}  // namespace qlt
