// Reporting: showing, confirming and recording a finding, or writing it out
// for an editor.
//
// Offers: FindingReport, the FindingSink of an ordinary run, and
// FormatReport, that of a --format run; EditorFilterChain, the editor's
// filters in front of either.
// Needs from its caller: the TextReader whose kept lines and cursor the
// report reads (with its counters and Ctrl-C flag), the console to show and
// ask on, and the RunLogSink that takes the records; in the editor's mode
// the user's word list and a WordListSink that keeps what the "never flag"
// key adds to it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "console.h"
#include "editor.h"
#include "freq.h"
#include "score.h"
#include "text.h"

namespace qlt {

// --- The editor's mode ------------------------------------------------------

// Where a word that the user will never have flagged again is kept: the
// project's word list. False, with the reason, when it could not be written.
class WordListSink {
 public:
  virtual ~WordListSink() = default;
  virtual bool add(const std::string& utf8Word, std::string* reason) = 0;
};

// The "never flag" key of the editor's question: the word goes into the
// run's list, which the filters read, and into the sink.
struct NeverFlagKey {
  WordList* list = nullptr;
  Stemmer* stemmer = nullptr;
  WordListSink* sink = nullptr;
};

// The editor's filters as decorators in front of a report: each drops the
// pairs its rule tells, in the order of kAllFilters, and hands on the rest;
// a stutter passes every filter. A dropped pair reaches no report, so it is
// neither shown, asked about, recorded nor counted. The pair is located once
// for all of them, as the report locates it; one the report would drop
// anyway is handed on untouched.
class EditorFilterChain final : public FindingSink {
 public:
  EditorFilterChain(TextReader& reader, FilterSet filters, const WordList& list,
                    FindingSink& report);
  ~EditorFilterChain() override;

  Verdict onFinding(const Finding& finding) override;

  // The findings each filter dropped, by Filter.
  int64_t dropped(Filter filter) const;

 private:
  struct Stages;
  std::unique_ptr<Stages> stages_;
};

// --- Finding report ---------------------------------------------------------

struct Pair;  // where the two words of a finding stand (internal to the library)

// Shows, asks about and records the pairs above the threshold. Keeps its own
// "all from now on" state, which starts as the -a option sets it. With a
// NeverFlagKey, it asks the editor's question.
class FindingReport final : public FindingSink {
 public:
  FindingReport(TextReader& reader, Console& console, RunLogSink& log, bool autoMode,
                NeverFlagKey neverFlag = {})
      : reader_(reader), console_(console), log_(log), autoMode_(autoMode), neverFlag_(neverFlag) {}

  Verdict onFinding(const Finding& finding) override;

  // Every finding is recorded without a question: -a, or the answer All.
  bool autoMode() const { return autoMode_; }

 private:
  TextReader& reader_;
  Console& console_;
  RunLogSink& log_;
  bool autoMode_;
  void neverFlagAgain(const Pair& pair);

  NeverFlagKey neverFlag_;
  std::string record_;  // kept between findings, so that its room is reused
};

// --- Findings for editors and tools ------------------------------------------

enum class FindingFormat { Gnu, Json };

// Writes each pair above the threshold that the report's rules keep as one
// line on standard output (UTF-8, whatever the text's encoding), with where
// both words stand in the file: no display, no question, no record. The
// pairs are those the FindingReport records in auto mode. Once standard
// output has lost a line, the verdict is OutputLost.
class FormatReport final : public FindingSink {
 public:
  FormatReport(TextReader& reader, Console& console, const char* fileName, FindingFormat format);

  Verdict onFinding(const Finding& finding) override;

 private:
  TextReader& reader_;
  Console& console_;
  FindingFormat format_;
  std::string lineStart_;  // what every line begins with: the file's name
  std::string line_;       // kept between findings, so that its room is reused
};

}  // namespace qlt
