// The checking of one text, shared by every kind of run: the input, its
// encoding, the reader set up from the settings, the wordcount pass and the
// checking loop into the located findings' output.
#include <unistd.h>

#include <cstring>
#include <optional>
#include <utility>

#include "driver.h"

namespace qlt {

namespace {

constexpr int64_t kWordProcessorHeaderBytes = 128;

// Scoring runs ahead of the checking loop on the CPUs the process may use;
// with one, the loop scores by itself and no thread is started.
int scoringThreads() {
  return usableCpus();
}

}  // namespace

Run::~Run() {
  if (input >= 0) close(input);
  if (log >= 0) close(log);
}

int64_t textStartOf(const Settings& settings) {
  return settings.wordMode ? kWordProcessorHeaderBytes : 0;
}

RunOptions runOptionsOf(const Settings& settings, const TextEncoding& encoding,
                        void* (*allocate)(size_t)) {
  ScoreOptions scoring =
      scoreOptions(settings.contextLength, settings.threshold, settings.useWordCount);
  // Every pair with a function word in it but a stutter would be dropped.
  if (settings.editorMode && settings.filters.has(Filter::FunctionWords))
    scoring.silentWord = [](const char* word) { return isFunctionWord(word); };
  return RunOptions{
      .textStart = textStartOf(settings),
      .reading = ReaderOptions{.wordMode = settings.wordMode,
                               .pageWidth = settings.pageWidth,
                               .keepProperNames = settings.keepProperNames,
                               .encoding = &encoding},
      .useWordCount = settings.useWordCount,
      // Only a run on the screen keeps a log for the dump.
      .counting = WordCountOptions{.coefficient = settings.coefficient,
                                   .dumpWordCount = settings.dumpWordCount &&
                                                    settings.format == OutputFormat::Screen,
                                   .allocate = allocate},
      .scoring = scoring};
}

CheckResult checkText(Run& run, RunStages& stages, InputCursor::Source* memory) {
  const Settings& settings = run.settings;
  TextReader& reader = run.reader;

  if (memory == nullptr) {
    int openError = 0;
    bool copied = false;
    const InputStatus status =
        openInput(settings.fileName, &run.input, &openError, kInputCopyLimit, &copied);
    if (status != InputStatus::Ready) return endOf(status, openError);
    run.stream = copied || std::strcmp(settings.fileName, "-") == 0;
    // Checking the run log would read its own records back without end.
    if (isRunLog(run.input)) return CheckResult::failure(Fault::InputIsRunLog);
    // A document is checked as its prose, from memory.
    if (std::optional<CheckResult> end = readDocument(run)) return *end;
    if (run.document != nullptr) memory = &run.document->source();
  }
  TextReading reading;
  if (run.document != nullptr) {
    // The prose is UTF-8 whatever the file's own encoding.
    reading.encoding = &utf8Encoding();
  } else {
    reading = chooseReading(settings, run.input, memory);
    if (reading.refusal) return *reading.refusal;
    run.readingNote = std::move(reading.note);
  }

  const RunOptions options = runOptionsOf(settings, *reading.encoding, run.allocate);
  reader.options = options.reading;
  reader.counters = &run.counters;
  reader.interrupt = run.interrupt;
  reader.input.source = memory;
  setInput(reader, run.input, options.textStart);

  if (std::optional<CheckResult> end = stages.textReady(run)) return *end;

  // Ctrl-C, a keyboard that fails and an input that cannot be read end the
  // checking at once; what the output took so far stays taken.
  if (options.useWordCount) {
    const CountStatus status = runWordCount(run.wordCountTable, reader, options.counting,
                                            stages.countingHooks(), stages.dumpLog());
    CheckResult counted = endOf(status, reader.readError());
    if (counted.end != CheckEnd::Checked) return counted;
  }
  const WordCountTable* weights = options.useWordCount ? &run.wordCountTable : nullptr;
  FindingLocator locator(reader, stages.output(), run.document.get());
  reader.progress = stages.progress();
  const int threads = run.scoringThreads > 0 ? run.scoringThreads : scoringThreads();
  const LoopEnd end =
      fastCheckingLoop(reader, run.contextWindow, options.scoring, weights, locator, threads);
  reader.progress = nullptr;
  return endOf(end, reader.readError());
}

}  // namespace qlt
