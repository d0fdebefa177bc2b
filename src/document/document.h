// Documents as writers keep them, the bottom layer beside the text: which
// format a file is, and the prose that a reader of it sees, with a map from
// every byte of that prose back to the place in the file.
//
// Offers:
//   - Format and its names (the values a reading option takes);
//   - recognise: the format of a file, from its content first, then its name;
//   - extract: the prose of a document as UTF-8 text with one line per block
//     (paragraph, heading, list item, table cell, verse line, title), markup
//     between two words counting as nothing, and the SourceMap back to the
//     file; a damaged or hostile file gives a status and a detail that names
//     the fault, never a half result;
//   - spanOf, LineIndex, paragraphOf: where a word of that text stands in
//     the file.
// Needs nothing of ours. Parses with libzip (zip archives), expat (XML), md4c
// (Markdown) and gumbo (HTML); the file's bytes are the caller's, in memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qlt::document {

// Plain text is every file that is none of the others: the line reader's own
// reading, which this library leaves alone.
enum class Format { Text, Markdown, Html, FictionBook, Docx, Odt };

// "text", "markdown", "html", "fb2", "docx", "odt".
std::string_view formatName(Format format);
// The format of one of those names (any case), or nothing.
std::optional<Format> formatNamed(std::string_view name);

// How much of a file's start recognise() looks at when the file is no zip.
constexpr size_t kHeadBytes = 4096;

// True when `head` (the file's first bytes) begins a zip archive. Such a file
// is told apart by its entries, so recognise() then needs the whole file.
bool isZip(std::string_view head);

// The format of a file named `name` (a path; only its last part counts) whose
// bytes begin with `bytes`: the whole file when isZip(), else at least its
// first kHeadBytes or all of it. `forced` wins when given. Otherwise the
// content decides, then the name:
//   - a zip holding word/document.xml is Docx; one whose `mimetype` entry is
//     application/vnd.oasis.opendocument.text, or holding content.xml with a
//     name ending in .odt, is Odt; one holding a single .fb2 entry is
//     FictionBook; a zip that cannot be opened is judged by its first entry,
//     then by its name, so that a truncated .docx still reads as one (and
//     fails as a damaged one);
//   - XML whose root element is FictionBook is FictionBook;
//   - first bytes such as `<!DOCTYPE html` or `<html` are Html;
//   - then the name: .md and .markdown are Markdown; .html, .htm and .xhtml
//     are Html; .fb2 is FictionBook; .docx and .odt their own;
//   - everything else is Text.
Format recognise(std::string_view name, std::string_view bytes,
                 std::optional<Format> forced = std::nullopt);

// Bounds against hostile files, for memory and time. Tests lower them.
struct Limits {
  // An entry of a zip may inflate to this many bytes at most; the sizes the
  // zip's directory gives can lie, so the reading itself stops there.
  uint64_t maxEntryBytes = uint64_t{512} << 20;
  // An entry that has inflated past ratioFrom bytes may be at most maxRatio
  // times larger than its compressed bytes.
  uint64_t ratioFrom = uint64_t{16} << 20;
  uint32_t maxRatio = 100;
  // Elements nested deeper than this in an XML document are refused.
  int maxDepth = 256;
  // An HTML page may hold at most this many elements open at once, counted
  // as start tags less end tags (elements that need no end tag aside). The
  // HTML parser's time grows with the square of the nesting.
  int maxHtmlOpen = 4096;
  // Text that entities expand to may be at most this many times the
  // document's own bytes (expat's amplification guard), counted from
  // entityActivation bytes of expansion on.
  float maxAmplification = 100.0f;
  uint64_t entityActivation = uint64_t{1} << 20;
};

struct Options {
  Limits limits;
  // How a Markdown or HTML file whose bytes are not valid UTF-8 is read: a
  // single-byte encoding by its iconv name.
  std::string fallbackEncoding = "CP866";
};

enum class Status {
  Ok,
  Damaged,      // not a complete or well-formed file of its format
  Refused,      // past a limit: a zip bomb, deep nesting, entity expansion
  Unsupported,  // an encoding or a variant this library does not read
};

// Where a stretch of the prose stands in the file. For the text formats
// (Markdown, HTML, FictionBook) `part` is 0 and the offsets are the file's
// bytes; for a zip `part` indexes Extracted::parts, and the offsets are the
// bytes of that XML entry as it inflates.
struct Span {
  uint32_t part = 0;
  uint64_t offset = 0;
  uint64_t length = 0;
};

// From every byte of the prose back to the file, as runs of bytes. A run maps
// its text one to one (the prose is the file's own bytes), a character to a
// byte (a single-byte encoding), or as a whole (an entity, a collapsed run
// of blanks, markup that stands for a character): then every byte of it
// covers the run's whole span. A plain paragraph is one run.
struct SourceRun {
  enum class Kind : uint8_t { Same, PerCharacter, Whole };
  uint32_t text;  // first byte of the run in the prose
  uint32_t textLength;
  uint32_t source;  // first byte of its span in the part
  uint32_t sourceLength;
  uint16_t part;
  Kind kind;
};

// For .docx and .odt: where each line of the prose begins, as a paragraph and
// a character in it. Paragraphs are numbered from 1, every paragraph and
// heading of the body in the order of the document (empty ones, and those of
// tables and text boxes, included; a list item is a paragraph), then those of
// the footnotes, then those of the endnotes, in the order of the notes. The
// character counts the characters a reader sees in the paragraph from 1, a
// tab and a line break one each.
struct LineOrigin {
  uint32_t text;  // first byte of the line in the prose
  uint32_t paragraph;
  uint32_t character;
};

struct Extracted {
  Format format = Format::Text;
  // The prose, UTF-8: one line per block, each ending in '\n', no empty line
  // and no blank at the start or end of a line where the format collapses
  // blanks (all but .docx, a preformatted block of HTML, and the blanks an
  // .odt spells out as elements).
  std::string text;
  std::vector<SourceRun> runs;    // in the order of the text, covering all of it
  std::vector<LineOrigin> lines;  // .docx and .odt only
  // The entries the spans of a zip point into; for the text formats one
  // empty name, the file itself.
  std::vector<std::string> parts;
  // A FictionBook read from a zip: the book as it inflated, which its spans
  // point into (the spans of the other text formats are the file's bytes).
  std::string book;
  // How the file's bytes read, for counting columns: "UTF-8", or the name of
  // the single-byte encoding (FictionBook's declaration, or Options).
  std::string sourceEncoding = "UTF-8";
};

// Reads the document `bytes` as `format` into `out` (replacing what it
// held). On any status but Ok, `out` is left empty and `detail` names the
// fault as a user reads it: "not a complete zip archive", "line 12:
// mismatched tag", "word/document.xml inflates past 512 MB". Text is no
// document: extracting it gives Unsupported.
Status extract(Format format, std::string_view bytes, const Options& options, Extracted* out,
               std::string* detail);

// The span in the file of the prose bytes [begin, end), widened to whole
// characters.
// REQUIRES: begin < end <= doc.text.size().
Span spanOf(const Extracted& doc, size_t begin, size_t end);

// Line and column of byte offsets in a file of a text format: the line is 1
// + the line feeds before the offset; the column 1 + the characters before
// it on its line (code points in UTF-8, bytes in a single-byte encoding).
// Built once per file (one number per line); `file` must outlive it.
struct FilePlace {
  uint64_t line = 1;
  uint64_t column = 1;
};
class LineIndex {
 public:
  LineIndex(std::string_view file, bool utf8);
  // REQUIRES: offset <= file.size().
  FilePlace place(uint64_t offset) const;

 private:
  std::string_view file_;
  bool utf8_;
  std::vector<uint64_t> starts_;  // the offset of each line's first byte
};

// For .docx and .odt: the paragraph and the character of a prose byte.
// REQUIRES: doc.lines is not empty and byte < doc.text.size().
struct ParagraphPlace {
  uint32_t paragraph = 0;
  uint32_t character = 0;
};
ParagraphPlace paragraphOf(const Extracted& doc, size_t byte);

}  // namespace qlt::document
