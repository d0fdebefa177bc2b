// Internal to the document library: what every reader shares. The Builder
// that turns the prose a parser reports into lines with their map, the
// single-byte decoding tables, the HTML references, the zip entries and the
// XML parser's guard.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "document.h"

namespace qlt::document {

// Collects the prose of one document into `out`: text, runs, line origins.
// Every call names where in the current part its text comes from. Blanks
// collapse (where the format does) into one blank that is written only
// between two pieces of prose on one line, so markup between two words
// counts as nothing and no line begins or ends with a blank.
class Builder {
 public:
  explicit Builder(Extracted* out) : out_(out) {}

  // While true (the default), runs of blanks, tabs and line ends read as one
  // blank; while false, each is kept, a line end ends the line and a CR
  // vanishes.
  void setCollapse(bool collapse) { collapse_ = collapse; }
  // The part the next sources are offsets in.
  void setPart(uint16_t part) { part_ = part; }

  // Prose that is the source's own bytes, from `source` on.
  void same(std::string_view utf8, uint64_t source);
  // Prose decoded from a single-byte encoding: one character per source byte.
  void perCharacter(std::string_view utf8, uint64_t source);
  // Prose that stands for the source span as a whole.
  void whole(std::string_view utf8, uint64_t source, uint64_t length);

  // A block begins or ends at `source`: the line ends if it holds prose.
  void boundary(uint64_t source);
  // A line break inside a block: ends the line as a boundary does, and
  // counts one character of the paragraph.
  void lineBreak(uint64_t source);

  // For .docx and .odt: a paragraph opens, numbered after the last one,
  // its lines counted from its first character; or it closes. A paragraph
  // inside another (in a text box) has its own number, after which the
  // outer one goes on where it stood.
  void openParagraph(uint64_t source);
  void closeParagraph(uint64_t source);
  bool inParagraph() const { return !open_.empty(); }

  // The state at one point, to take back what was added since (a link that
  // turns out to be a bare address).
  struct Mark {
    size_t text, runs, lines, lineStart;
    uint32_t lastTextLength, lastSourceLength;
    bool lineHasProse, blankPending;
    uint64_t blankSource, blankLength;
    uint32_t character;
  };
  Mark mark() const;
  void rollback(const Mark& mark);
  std::string_view textSince(const Mark& mark) const {
    return std::string_view(out_->text).substr(mark.text);
  }

  // Ends the last line. False when the text grew past what the map can
  // address.
  bool finish(uint64_t source);

 private:
  enum class Map { Same, PerCharacter, Whole };
  void append(std::string_view utf8, uint64_t source, uint64_t length, Map map);
  void emit(std::string_view bytes, uint64_t source, uint64_t length, Map map);
  void flushBlank();
  void endLine(uint64_t source);

  Extracted* out_;
  bool collapse_ = true;
  uint16_t part_ = 0;
  size_t lineStart_ = 0;
  bool lineHasProse_ = false;
  bool blankPending_ = false;
  uint64_t blankSource_ = 0;
  uint64_t blankLength_ = 0;
  struct Open {
    uint32_t number;
    uint32_t character;  // where an outer paragraph stood when an inner one opened
  };
  void resumeParagraph(uint32_t number, uint32_t character, uint64_t source);
  bool paragraphs_ = false;
  uint32_t paragraph_ = 0;
  uint32_t character_ = 0;  // characters of the paragraph so far
  uint32_t lastParagraph_ = 0;
  std::vector<Open> open_;
  bool overflow_ = false;
};

// The text a Markdown or HTML reader parses: `bytes` themselves when they
// are UTF-8, else `bytes` decoded from the fallback encoding into `*decoded`
// (and `out` says so). False, with the detail, when that encoding is no
// single-byte one iconv knows.
bool textOfFile(std::string_view bytes, const Options& options, std::string* decoded,
                std::string_view* text, Extracted* out, std::string* detail);

// Turns the spans of `out`, taken over `utf8` (a single-byte file decoded
// to UTF-8), into spans of the file's own bytes: one byte per character.
void spansToSingleByte(std::string_view utf8, Extracted* out);

// The code points of a UTF-8 string, counting each byte that begins no
// character as one.
size_t codePoints(std::string_view utf8);
bool isValidUtf8(std::string_view bytes);
// `bytes` with each byte that begins no valid character as U+FFFD.
std::string repairedUtf8(std::string_view bytes);
void appendUtf8(char32_t code, std::string* out);

// A single-byte encoding as the code point of each byte (-1 where it has
// none), built with iconv; false when iconv does not know the name or the
// encoding is not single-byte.
bool singleByteTable(const std::string& name, std::array<int32_t, 256>* table);
// The bytes of `text` decoded by `table`, each byte one character (U+FFFD
// where the table has none).
std::string decodeSingleByte(std::string_view text, const std::array<int32_t, 256>& table);

// What HTML character references read as, by the HTML parser's own table:
// "&mdash;" is "—", "&#1072;" is "а", "&bogus;" stays itself. Each distinct
// reference is parsed once.
class References {
 public:
  const std::string& decode(std::string_view reference);

 private:
  std::map<std::string, std::string, std::less<>> known_;
};

// The length of the character reference that begins at `text` ('&' and then
// a name or '#' and digits, and ';' when it follows), 1 for a lone '&'.
size_t referenceLength(std::string_view text);

// The entries of a zip archive in memory, read under the limits.
class ZipArchive {
 public:
  ZipArchive() = default;
  ~ZipArchive();
  ZipArchive(const ZipArchive&) = delete;
  ZipArchive& operator=(const ZipArchive&) = delete;

  // False, with the fault in `detail`, when `bytes` (which must outlive the
  // object) is not a complete archive.
  bool open(std::string_view bytes, std::string* detail);
  bool has(const std::string& name) const;
  size_t entries() const;
  std::string nameAt(size_t index) const;
  // The entry inflated into `out`, under the limits.
  Status read(const std::string& name, const Limits& limits, std::string* out,
              std::string* detail) const;
  Status readAt(size_t index, const Limits& limits, std::string* out, std::string* detail) const;

 private:
  struct zip* zip_ = nullptr;
};

// The name of the first entry of a zip from its first local header, for an
// archive that cannot be opened whole (a truncated one); empty when even
// that is not there.
std::string firstEntryName(std::string_view bytes);

// The readers, one per format. Each fills `out` (format, text, runs, lines,
// parts, encoding) and returns its status with the detail.
Status readMarkdown(std::string_view bytes, const Options& options, Extracted* out,
                    std::string* detail);
Status readHtml(std::string_view bytes, const Options& options, Extracted* out,
                std::string* detail);
Status readFictionBook(std::string_view bytes, const Options& options, Extracted* out,
                       std::string* detail);
Status readDocx(std::string_view bytes, const Options& options, Extracted* out,
                std::string* detail);
Status readOdt(std::string_view bytes, const Options& options, Extracted* out, std::string* detail);

// Memory that ran out in a parser's own allocations, said as operator new
// says it: the new handler first (the program may hold memory back for its
// message), then std::bad_alloc. No fault of the document.
[[noreturn]] void failAllocation();

}  // namespace qlt::document
