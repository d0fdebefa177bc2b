// Reporting: showing, confirming and recording a finding, or writing it out
// for an editor.
//
// Offers: FindingReport, the FindingSink of an ordinary run, and
// FormatReport, that of a --format run.
// Needs from its caller: the TextReader whose kept lines and cursor the
// report reads (with its counters and Ctrl-C flag), the console to show and
// ask on, and the RunLogSink that takes the records.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "console.h"
#include "freq.h"
#include "score.h"
#include "text.h"

namespace qlt {

// --- Finding report ---------------------------------------------------------

// Shows, asks about and records the pairs above the threshold. Keeps its own
// "all from now on" state, which starts as the -a option sets it.
class FindingReport final : public FindingSink {
 public:
  FindingReport(TextReader& reader, Console& console, RunLogSink& log, bool autoMode)
      : reader_(reader), console_(console), log_(log), autoMode_(autoMode) {}

  Verdict onFinding(const Finding& finding) override;

  // Every finding is recorded without a question: -a, or the answer All.
  bool autoMode() const { return autoMode_; }

 private:
  TextReader& reader_;
  Console& console_;
  RunLogSink& log_;
  bool autoMode_;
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
