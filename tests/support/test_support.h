// Helpers shared by the tests of every subsystem, the end-to-end tests and
// the fuzz targets.
#pragma once

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "freq.h"
#include "score.h"
#include "text.h"

namespace qlt::test {

// The usage text, as qlt writes it to standard output.
extern const char kUsageText[];

// The records of one run below the driver, wired as the run flow wires
// them: the reader counts into `counters` and looks at `interrupt`. The
// input is a temporary file over bytes given by input(); it is closed with
// the object.
struct TestRun {
  // The reader first, its current line at the object's start: a read before
  // that line's first byte meets AddressSanitizer's guard around the object.
  TextReader reader;
  RunCounters counters;
  ContextWindow window;
  WordCountTable table;
  InterruptFlag interrupt = 0;

  TestRun();
  ~TestRun();
  TestRun(const TestRun&) = delete;
  TestRun& operator=(const TestRun&) = delete;

  // A new input of `bytes` in place of the last, its text starting at byte
  // `start`, and a new pass over it (startPass); the other records keep
  // their state. The reader's options.encoding says how it is read.
  void input(const std::string& bytes, int64_t start = 0);
  // The file behind the input, for a test that changes it under the reader.
  FILE* file() const { return file_; }

 private:
  FILE* file_ = nullptr;
};

// An input that fails: it gives `bytes` up to `failFrom` and a read error
// (errno `failWith`) for anything from there on, and for everything once
// `failing` is set. It hands out at most 64 bytes a read, so that a pass
// that goes back to the start reads again.
class FailingSource final : public InputCursor::Source {
 public:
  explicit FailingSource(std::string text, int64_t from = INT64_MAX)
      : bytes(std::move(text)), failFrom(from) {}
  long readAt(int64_t offset, char* buffer, size_t n) override;

  std::string bytes;
  int64_t failFrom;
  bool failing = false;
  int failWith = EIO;
};

// A run log in memory, in the encoding given (CP866 unless told): what was
// appended, and a switch that makes every later append fail (a full disk).
class StringLogSink final : public RunLogSink {
 public:
  StringLogSink() = default;
  explicit StringLogSink(Encoding encoding) : RunLogSink(encoding) {}
  bool append(const char* bytes, size_t n) override {
    if (failing) return false;
    text.append(bytes, n);
    ++appends;
    return true;
  }
  std::string text;
  int appends = 0;
  bool failing = false;
};

// Takes every finding; from the `endAt`-th on it answers `verdict`.
class RecordingSink final : public FindingSink {
 public:
  Verdict onFinding(const Finding& finding) override {
    findings.push_back(finding);
    return static_cast<int>(findings.size()) >= endAt ? verdict : Verdict::Continue;
  }
  std::vector<Finding> findings;
  int endAt = 1 << 30;
  Verdict verdict = Verdict::Continue;
};

// A finding with what an output of the findings sees of the run as it is
// handed on: the two words, the reader's kept lines and place, and the
// paragraph state on which the paragraph rule decides.
struct SeenFinding {
  Finding finding{};
  std::string earlier;  // the window's word in the finding's slot
  std::string later;    // the current word
  int32_t lineNumber = 0;
  int32_t breakAge = 0;
  // The file line after the current one, looked at as the paragraph rule
  // looks at it: only when the break lies within the pair (breakAge != 0 and
  // wordsBack >= breakAge).
  std::optional<FollowingLine> following;
  std::string keptLines;  // the kept lines and the current one as shown, one a line
  int32_t cursor = 0;
  bool operator==(const SeenFinding&) const = default;
};

// Takes every finding, noting what an output sees with it; from the
// `endAt`-th on it answers `verdict`. Reads ahead in the text where the
// paragraph rule would, so that the loop meets a sink that does.
class WatchingSink final : public FindingSink {
 public:
  WatchingSink(TextReader& reader, const ContextWindow& window)
      : reader_(reader), window_(window) {}
  Verdict onFinding(const Finding& finding) override;
  std::vector<SeenFinding> seen;
  int endAt = 1 << 30;
  Verdict verdict = Verdict::Continue;

 private:
  TextReader& reader_;
  const ContextWindow& window_;
};

// One line for a seen finding, its words in UTF-8: "line 5: воду ~ вода, 1
// back: sim 654, dist 9, badness 633", then ", break 2" when a paragraph
// break stands in the window, and ", then an empty line" (", then a line",
// ", then the end") when the following line was looked at.
std::string describe(const SeenFinding& seen);

// The numbers line that ends a finding record in the run log.
std::string numbersLine(unsigned line, unsigned sim, unsigned dist, unsigned badness);

// The code points of a UTF-8 text (well-formed, up to U+FFFF), and back.
// Of our own, not the reader's decoder, so that tests do not check the
// reader against itself.
std::u32string codePoints(const std::string& utf8Text);
std::string utf8Of(const std::u32string& text);

// `bytes` converted by the C library's iconv between two encodings as it
// names them ("CP866", "WINDOWS-1251", "UTF-32LE"), or nothing when it
// refuses them: the reference the decoders are held to.
std::optional<std::string> iconvConvert(const std::string& bytes, const char* from, const char* to);

// The code points of UTF-32LE bytes, as iconv gives them.
std::u32string utf32Of(const std::string& utf32le);
// The characters the reader's decoder (decodeUtf8) takes one after the
// other, or nothing when a byte begins no valid character.
std::optional<std::u32string> decodedUtf8(const std::string& bytes);

// A made-up Russian text (UTF-8) of `words` words, the same for a seed: a
// skewed vocabulary, so that words repeat close together; sentences,
// quotes, names, hyphens, tabs and numbers; paragraphs apart by empty lines;
// now and then a word longer than 32 letters and a line longer than a line
// can hold.
std::string madeUpText(int words, uint32_t seed);

// CP866 bytes of a UTF-8 text (ASCII and Cyrillic; Ё/ё included).
std::string cp(const std::string& utf8);

// An encoding of our own, to show that one more is a table and a line: a
// code page of one byte a character, ASCII below 0x80; 0x80..0xBF are А..я
// in order, then Ё ё « » — … the soft hyphen, a combining acute accent, the
// no-break space and 中 (two screen columns); every other byte stands for
// no character. It is read by the Unicode rules, as Windows-1251 and KOI8-R
// texts are, and named "toy-8" (also "toy8"). A test puts it on the list of
// encodings with ListedEncoding.
const TextEncoding& toyEncoding();
// The toy form of a UTF-8 text of those characters; U+FFFD becomes a byte
// that stands for none (0xFF).
std::string toyForm(const std::string& utf8);

// An encoding on the list for as long as the object lives.
class ListedEncoding {
 public:
  explicit ListedEncoding(const TextEncoding& encoding)
      : encoding_(encoding), listed_(addTextEncoding(encoding)) {}
  ~ListedEncoding() { removeTextEncoding(encoding_); }
  ListedEncoding(const ListedEncoding&) = delete;
  ListedEncoding& operator=(const ListedEncoding&) = delete;
  bool listed() const { return listed_; }

 private:
  const TextEncoding& encoding_;
  bool listed_;
};
// UTF-8 of CP866 bytes, for readable failure messages.
std::string utf8(const std::string& cp866Bytes);

// The lines of a text, each without its line feed; a last line without one
// is a line too.
std::vector<std::string> linesOf(const std::string& text);

// A chapter of the corpus text `cp866Text` (its bytes) as its paragraphs,
// as a reader sees them: from the line `from` (its heading) up to the line
// `to`, each line with prose trimmed and its blanks collapsed.
std::vector<std::string> chapterParagraphs(const std::string& cp866Text, const std::string& from,
                                           const std::string& to);
// Markdown that reads as exactly these paragraphs: every ASCII punctuation
// character escaped, the first paragraph a heading.
std::string markdownOf(const std::vector<std::string>& paragraphs);

// A temporary file holding `bytes`, positioned at its start. The caller
// closes it.
FILE* streamOf(const std::string& bytes);
// Everything in `stream` from its start; the position is left at its end.
std::string contentsOf(FILE* stream);

bool fileExists(const std::string& path);
std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& bytes);

// A fresh directory, removed with everything in it at destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Runs the test body with the current directory set to a fresh TempDir.
class ScopedCurrentDir {
 public:
  explicit ScopedCurrentDir(const std::string& dir);
  ~ScopedCurrentDir();

 private:
  std::string previous_;
};

}  // namespace qlt::test
