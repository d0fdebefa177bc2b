// The finding stream: what the locator hands the outputs, and a filter on
// the stream between the locator and the finding report.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "report.h"
#include "score.h"
#include "support/fake_console.h"
#include "support/test_support.h"
#include "text.h"

namespace qlt {
namespace {

using test::cp;

// Drops the first finding, the third, and so on; hands the others on.
class DropEveryOther final : public FindingOutput {
 public:
  explicit DropEveryOther(FindingOutput& next) : next_(next) {}
  Verdict take(const LocatedFinding& finding) override {
    if (++seen_ % 2 == 1) return Verdict::Continue;
    return next_.take(finding);
  }

 private:
  FindingOutput& next_;
  int seen_ = 0;
};

// The records of a run log, each ending with its numbers line.
std::vector<std::string> recordsOf(const std::string& log) {
  std::vector<std::string> records;
  size_t from = 0;
  for (size_t at = log.find("badness = "); at != std::string::npos;
       at = log.find("badness = ", from)) {
    const size_t end = log.find("\r\n", at) + 2;
    records.push_back(log.substr(from, end - from));
    from = end;
  }
  return records;
}

// One run's records and what its finding report wrote.
struct ReportedRun {
  test::TestRun run;
  test::FakeConsole console;
  test::StringLogSink log;

  explicit ReportedRun(const std::string& text) { run.input(cp(text)); }
  // The whole checking pass, the findings through `first` on the way to a
  // report.
  LoopEnd check(FindingOutput& first) {
    FindingLocator locator(run.reader, first);
    return checkingLoop(run.reader, run.window, scoreOptions(9, 600, 0), nullptr, locator);
  }
};

const char kText[] =
    "рама и рама, стол и стол.\n"
    "окно, окно; дверь и дверь.\n"
    "\n"
    "рама и стол, рама и стол.\n";

// A filter sits between the locator and the report: what it drops is never
// shown, asked about, recorded or counted, and the report takes the rest
// as it would without the filter.
TEST(FindingStreamTest, AFindingThatAFilterDropsReachesNoOutput) {
  ReportedRun all(kText);
  FindingReport everything(all.console, all.log, all.run.counters, &all.run.interrupt, true);
  ASSERT_EQ(all.check(everything), LoopEnd::EndOfInput);
  const std::vector<std::string> records = recordsOf(all.log.text);
  ASSERT_GE(records.size(), 6u) << test::utf8(all.log.text);
  ASSERT_EQ(all.run.counters.findings, static_cast<int32_t>(records.size()));

  ReportedRun filtered(kText);
  const size_t kept = records.size() / 2;
  // A yes for every question the kept findings ask, and one key beyond.
  filtered.console.typedLater.assign(kept, 'y');
  filtered.console.typedLater.push_back('n');
  FindingReport report(filtered.console, filtered.log, filtered.run.counters,
                       &filtered.run.interrupt, false);
  DropEveryOther filter(report);
  ASSERT_EQ(filtered.check(filter), LoopEnd::EndOfInput);

  std::string expected;
  for (size_t i = 1; i < records.size(); i += 2) expected += records[i];
  EXPECT_EQ(test::utf8(filtered.log.text), test::utf8(expected));
  EXPECT_EQ(filtered.run.counters.findings, static_cast<int32_t>(kept));
  EXPECT_EQ(filtered.run.counters.written, static_cast<int32_t>(kept));
  EXPECT_EQ(filtered.console.typedLater.size(), 1u) << "one question for each kept finding";
  size_t questions = 0;
  for (size_t at = filtered.console.out.find("? (y/n/all) "); at != std::string::npos;
       at = filtered.console.out.find("? (y/n/all) ", at + 1))
    ++questions;
  EXPECT_EQ(questions, kept);
}

// What an output sees of a located finding, copied out of the call.
struct Seen {
  LocatedFinding finding;
  std::string earlierRun;  // the kept line's letters of each word's run
  std::string currentRun;
  std::string earlierBytes;
  std::string currentBytes;
};

class Recording final : public FindingOutput {
 public:
  Verdict take(const LocatedFinding& finding) override {
    const KeptLines& lines = finding.lines;
    seen.push_back(Seen{
        .finding = finding,
        .earlierRun = std::string(lines.text(finding.earlier.position) + finding.earlier.start,
                                  static_cast<size_t>(finding.earlier.end - finding.earlier.start)),
        .currentRun = std::string(lines.text(KeptLines::kCurrent) + finding.current.start,
                                  static_cast<size_t>(finding.current.end - finding.current.start)),
        .earlierBytes = std::string(finding.earlier.bytes, finding.earlier.byteCount),
        .currentBytes = std::string(finding.current.bytes, finding.current.byteCount)});
    return Verdict::Continue;
  }
  std::vector<Seen> seen;
};

// The characters a position counts on its line: bytes in CP866, code points
// in UTF-8, where a byte order mark is none.
int32_t columnAt(const std::string& file, size_t offset, bool utf8) {
  size_t from = 0;
  for (size_t i = 0; i < offset; ++i)
    if (file[i] == '\n') from = i + 1;
  if (from == 0 && utf8 && file.compare(0, 3, "\xEF\xBB\xBF") == 0) from = 3;
  int32_t column = 0;
  for (size_t i = from; i < offset; ++i)
    if (!utf8 || (static_cast<unsigned char>(file[i]) & 0xC0) != 0x80) ++column;
  return column;
}

// The letters the rules read for a UTF-8 word: ё as е, the accents gone.
std::string mappedLetters(const std::string& utf8Word) {
  std::u32string letters;
  for (char32_t code : test::codePoints(utf8Word)) {
    if (code == U'\u0301') continue;
    letters += code == U'ё' ? U'е' : code == U'Ё' ? U'Е' : code;
  }
  return cp(test::utf8Of(letters));
}

void expectAtItsPlace(const std::string& file, const LocatedWord& word, const std::string& bytes,
                      bool utf8) {
  ASSERT_LE(static_cast<size_t>(word.at.offset) + bytes.size(), file.size());
  EXPECT_EQ(file.substr(static_cast<size_t>(word.at.offset), bytes.size()), bytes);
  const auto before = file.begin() + static_cast<std::ptrdiff_t>(word.at.offset);
  EXPECT_EQ(word.at.fileLine, 1 + std::count(file.begin(), before, '\n'));
  EXPECT_EQ(word.at.column, columnAt(file, static_cast<size_t>(word.at.offset), utf8));
}

// Each word of a located finding is its run of letters in a kept line, and
// stands in the file at its position with exactly its bytes, in every kind
// of text: CP866, a word-processor file behind its header, UTF-8 with a byte
// order mark, marks inside and after words, « », and a paragraph on one
// line longer than a kept line.
TEST(FindingLocatorTest, EachWordStandsInTheFileAtItsPosition) {
  const std::string accent = "\xCC\x81";
  std::string longLine;
  for (int i = 0; i < 60; ++i) longLine += i % 7 == 0 ? "рама " : "слово ";
  struct Row {
    const char* name;
    std::string file;
    const TextEncoding* encoding;
    bool wordMode;
    int64_t textStart;
  };
  const std::vector<Row> rows = {
      {"CP866", cp("Окно, окно;\tрама\nи рама, и стол.\n\nстол стол\n"), &cp866Encoding(), false,
       0},
      {"a word-processor file",
       std::string(128, '\x01') + cp("Окно и окно, рама и рама стол и стол.\n"), &cp866Encoding(),
       true, 128},
      {"UTF-8",
       "\xEF\xBB\xBF«Ёлка» и ёлка,\tза" + accent + "мок и за" + accent + "мок" + accent +
           "\nи\tёлка.\n",
       &utf8Encoding(), false, 0},
      {"a UTF-8 line longer than a kept line", "ёлка\n" + longLine + "ёлка\n", &utf8Encoding(),
       false, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    test::TestRun run;
    run.reader.options.encoding = row.encoding;
    const bool utf8 = row.encoding == &utf8Encoding();
    run.reader.options.wordMode = row.wordMode;
    run.input(row.file, row.textStart);
    Recording output;
    FindingLocator locator(run.reader, output);
    ASSERT_EQ(checkingLoop(run.reader, run.window, scoreOptions(9, 600, 0), nullptr, locator),
              LoopEnd::EndOfInput);
    ASSERT_GE(output.seen.size(), 3u);
    for (const Seen& seen : output.seen) {
      const LocatedFinding& f = seen.finding;
      SCOPED_TRACE(test::utf8(seen.earlierRun) + " ~ " + test::utf8(seen.currentRun));
      EXPECT_EQ(f.current.position, KeptLines::kCurrent);
      EXPECT_EQ(f.encoding, row.encoding);
      EXPECT_FALSE(seen.earlierRun.empty());
      EXPECT_FALSE(seen.currentRun.empty());
      EXPECT_TRUE(allLetters(seen.earlierRun.c_str(), static_cast<int>(seen.earlierRun.size())));
      EXPECT_TRUE(allLetters(seen.currentRun.c_str(), static_cast<int>(seen.currentRun.size())));
      expectAtItsPlace(row.file, f.earlier, seen.earlierBytes, utf8);
      expectAtItsPlace(row.file, f.current, seen.currentBytes, utf8);
      if (!utf8) {
        // The bytes as read are the kept line's.
        EXPECT_EQ(seen.earlierBytes, seen.earlierRun);
        EXPECT_EQ(seen.currentBytes, seen.currentRun);
      } else {
        // The text's own characters of the run, with the marks inside a word
        // but not those after its last letter.
        EXPECT_EQ(mappedLetters(seen.earlierBytes), seen.earlierRun);
        EXPECT_EQ(mappedLetters(seen.currentBytes), seen.currentRun);
        EXPECT_NE(seen.currentBytes.substr(seen.currentBytes.size() - 2), accent);
      }
      EXPECT_EQ(f.lineNumber, f.current.at.fileLine);
    }
  }
}

}  // namespace
}  // namespace qlt
