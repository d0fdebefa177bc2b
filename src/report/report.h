// Reporting: the stream of findings from the checking loop to the outputs,
// and the outputs themselves.
//
// Offers:
//   - the finding stream: FindingLocator, the FindingSink of the checking
//     loop, turns each pair above the threshold into a LocatedFinding (both
//     words in the kept lines and in the file, the line number, the scores)
//     and applies the paragraph rule; what it keeps goes to a FindingOutput;
//   - FindingReport, the output of a run on the screen: it shows, asks
//     about, records and counts each finding it is handed;
//   - FormatReport, the output of a --format run: one line per finding for
//     an editor or a tool.
// A filter is a FindingOutput that hands what it keeps on to the next one.
// The outputs count what reaches them (FindingReport the findings of the
// trailer and the progress line), so a finding that a filter drops is
// neither shown, asked about, recorded nor counted.
// Needs from its caller: the TextReader that the locator reads (its kept
// lines, cursor and line number, and the line after the current one for the
// paragraph rule); for the FindingReport the console, the RunLogSink that
// takes the records, the RunCounters it counts into and the Ctrl-C flag; for
// the FormatReport the console and the file's name. No output sees the
// reader: what it shows comes with the located finding. In the editor's
// mode: EditorFilterChain, the editor's filters on the stream, with the
// user's word list; and for the "never flag" key of the FindingReport, the
// list and a WordListSink that keeps what the key adds to it.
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

// How findings are given: on the screen, with questions and the run log, or
// one line per finding for an editor or a tool (--format), in the form
// editors read (FILE:LINE:COLUMN: ...) or as JSON Lines.
enum class OutputFormat { Screen, Gnu, Json };

// --- The finding stream -------------------------------------------------------

// The reader's kept lines as an output reads them: the seven lines before
// the current one, oldest first (positions 0..6), and the current line
// (kCurrent), each with where it stands in the file. A view of the
// LineStore, valid while the finding it comes with is handed on.
class KeptLines {
 public:
  static constexpr int kCurrent = kHistoryLines;

  explicit KeptLines(const LineStore& store) : store_(&store) {}
  // The line as the rules read it (CP866 bytes), zero-terminated.
  const char* text(int position) const {
    return position == kCurrent ? store_->currentLine : store_->history[position];
  }
  const LinePlace& place(int position) const {
    return position == kCurrent ? store_->currentLinePlace() : store_->historyLinePlace(position);
  }
  int32_t length(int position) const;

 private:
  const LineStore* store_;
};

// One word of a located finding.
struct LocatedWord {
  int position = KeptLines::kCurrent;  // the kept line that holds it
  // Its run of letters [start, end) in that line: the word with the letters
  // beyond the 32 that the tokenizer takes into one word. Never empty for a
  // pair that the checking loop found.
  int32_t start = 0;
  int32_t end = 0;
  TextPosition at;  // of its first letter in the file
  // The run as the file holds it: from its first letter's first byte to its
  // last letter's last, in the line's place.
  const char* bytes = nullptr;
  size_t byteCount = 0;
};

// Where a word stands in the file the user keeps, as the outputs name it.
// For a plain text (and the prose of Markdown, HTML or FictionBook): the
// line from 1, the column in characters from 1, the screen column from 1
// and the byte offset of its first character; for a .docx or .odt, whose
// file is an archive, the paragraph and the character in it, from 1.
// `length` is what JSON gives: the word's characters in a plain text and in
// a paragraph; in the prose of a text format, the bytes of its whole span
// in the file, so that markup or an entity inside the word is part of it.
struct WordPlace {
  bool inParagraph = false;
  uint64_t line = 0;
  uint64_t column = 0;
  uint64_t screenColumn = 0;
  uint64_t offset = 0;
  uint32_t paragraph = 0;
  uint32_t character = 0;
  uint64_t length = 0;
};

// Where the words of a text stand in the file, when the text checked is the
// prose drawn from a document rather than the file itself: the map back to
// the file, which the driver supplies. The outputs reach it only through
// placeOf below, so every output names the same place.
class DocumentPlaces {
 public:
  virtual ~DocumentPlaces() = default;
  // `word` as the locator found it in the prose (its position and bytes).
  virtual WordPlace placeOf(const LocatedWord& word) const = 0;
  // Appends the first words of paragraph `paragraph` (a .docx or .odt), as
  // a reader sees them, in UTF-8: what a user searches the document for.
  virtual void appendOpening(std::string& out, uint32_t paragraph) const = 0;
};

// A pair made ready for the outputs. Everything an output or a filter needs
// is here: the scores, both words as the text has them and where they stand,
// and the kept lines, which hold what stands between the two words and
// around them (dashes at line starts, sentence ends).
struct LocatedFinding {
  Finding scores;      // sim, dist, badness, and how many words back
  int32_t lineNumber;  // of the current line: the line the record names
  LocatedWord earlier;
  LocatedWord current;  // always on the current line
  KeptLines lines;
  const TextEncoding* encoding;  // of the text: how its kept lines are decoded and shown
  // The map back to the document the text was drawn from; null when the
  // file is the text itself.
  const DocumentPlaces* document = nullptr;
};

// Where `word`, one of the finding's two, stands in the file.
WordPlace placeOf(const LocatedFinding& finding, const LocatedWord& word);

// What the record and the screen name the finding's place by: the line the
// record has always named in a plain text (the reader's line number); in
// the prose of a text format, the file's line of the later word; in a
// .docx or .odt, its paragraph.
struct RecordPlace {
  const char* unit;  // "line" or "paragraph"
  uint64_t number;
};
RecordPlace recordPlaceOf(const LocatedFinding& finding);

// Takes each located finding, in the order they are found, and says whether
// the run goes on.
class FindingOutput {
 public:
  virtual ~FindingOutput() = default;
  virtual Verdict take(const LocatedFinding& finding) = 0;
};

// Locates each pair the checking loop hands on, in the reader's kept lines
// and in the file, and applies the rules that drop a pair: the earlier word
// beyond the kept lines, and the paragraph rule (a pair across a paragraph
// break marked by an empty line before the earlier word's line or after the
// current line), for which it may read the next line ahead. What it keeps
// goes to `output`, whose verdict it returns; a dropped pair is Continue.
// Builds nothing on the heap: a finding is located in place.
class FindingLocator final : public FindingSink {
 public:
  // `document`: the map back to the document the reader's text was drawn
  // from, handed on with each finding; null for a plain text.
  FindingLocator(TextReader& reader, FindingOutput& output,
                 const DocumentPlaces* document = nullptr)
      : reader_(reader), output_(output), document_(document) {}

  Verdict onFinding(const Finding& finding) override;

 private:
  TextReader& reader_;
  FindingOutput& output_;
  const DocumentPlaces* document_;
};

// --- The editor's mode ------------------------------------------------------

// The editor's filters on the stream: each drops the findings its rule
// tells, in the order of kAllFilters, and hands the rest on to the next, the
// last to `next`; a stutter passes every filter. Each filter is a
// FindingOutput of its own. The word list is the caller's and may grow
// while the run goes on (the "never flag" key).
class EditorFilterChain final : public FindingOutput {
 public:
  EditorFilterChain(FilterSet filters, const WordList& list, FindingOutput& next);
  ~EditorFilterChain() override;

  Verdict take(const LocatedFinding& finding) override;

  // The findings each filter dropped.
  int64_t dropped(Filter filter) const;

 private:
  struct Stages;
  std::unique_ptr<Stages> stages_;
};

// The rules' view of a located finding: its kept lines and its two words.
PairText pairTextOf(const LocatedFinding& finding);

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

// --- Finding report ---------------------------------------------------------

// Shows, asks about and records each finding, and counts it (findings, and
// written for each record). Keeps its own "all from now on" state, which
// starts as the -a option sets it. With a NeverFlagKey (the editor's mode)
// it asks the editor's question, which names its keys.
class FindingReport final : public FindingOutput {
 public:
  FindingReport(Console& console, RunLogSink& log, RunCounters& counters,
                const InterruptFlag* interrupt, bool autoMode, NeverFlagKey neverFlag = {})
      : console_(console),
        log_(log),
        counters_(counters),
        interrupt_(interrupt),
        autoMode_(autoMode),
        neverFlag_(neverFlag) {}

  Verdict take(const LocatedFinding& finding) override;

  // Every finding is recorded without a question: -a, or the answer All.
  bool autoMode() const { return autoMode_; }

 private:
  Console& console_;
  RunLogSink& log_;
  RunCounters& counters_;
  const InterruptFlag* interrupt_;
  bool autoMode_;
  NeverFlagKey neverFlag_;
  std::string record_;  // kept between findings, so that its room is reused
};

// --- Findings for editors and tools ------------------------------------------

// Writes each finding as one line on standard output (UTF-8, whatever the
// text's encoding), with where both words stand in the file: no display, no
// question, no record. Handed the findings of the locator, it writes those
// that the FindingReport records in auto mode. Once standard output has lost
// a line, the verdict is OutputLost.
class FormatReport final : public FindingOutput {
 public:
  // REQUIRES: format is Gnu or Json.
  FormatReport(Console& console, const char* fileName, OutputFormat format);

  Verdict take(const LocatedFinding& finding) override;

 private:
  Console& console_;
  OutputFormat format_;
  std::string lineStart_;  // what every line begins with: the file's name
  std::string line_;       // kept between findings, so that its room is reused
  std::string scratch_;    // the same, for a paragraph's opening words
};

}  // namespace qlt
