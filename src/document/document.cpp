// Which format a file is, the one entry to the readers, and the look-ups
// over what they return.
#include <algorithm>
#include <array>
#include <cctype>

#include "builder.h"

namespace qlt::document {

namespace {

// Read in both directions: formatName looks up by format, formatNamed by name. The names must stay
// in lower case, because formatNamed lowers only its argument before comparing.
constexpr std::array<std::pair<Format, std::string_view>, 6> kNames = {{
    {Format::Text, "text"},
    {Format::Markdown, "markdown"},
    {Format::Html, "html"},
    {Format::FictionBook, "fb2"},
    {Format::Docx, "docx"},
    {Format::Odt, "odt"},
}};

constexpr std::string_view kOdtMime = "application/vnd.oasis.opendocument.text";

std::string lowered(std::string_view text) {
  std::string out(text);
  // The cast to unsigned char is needed because std::tolower is undefined for negative values,
  // which bytes of 0x80 and above are where char is signed.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool endsWith(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

// Only `text` is lowered, so `head` has to be given in lower case.
bool startsWithNoCase(std::string_view text, std::string_view head) {
  return text.size() >= head.size() && lowered(text.substr(0, head.size())) == head;
}

// The name of the root element of markup: past a byte order mark, blanks,
// the XML declaration, processing instructions, comments and a DOCTYPE.
// "!doctype html" stands for the root itself, as HTML writes it.
std::string rootElement(std::string_view text) {
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  // Each pass either returns or cuts one whole construct off the front, so the loop ends. A
  // construct that is not closed within `text` gives an empty name, and recognise() then goes by
  // the file name.
  for (;;) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text[0])) != 0)
      text.remove_prefix(1);
    if (text.empty() || text[0] != '<') return {};
    if (text.substr(0, 4) == "<!--") {
      const size_t end = text.find("-->");
      if (end == std::string_view::npos) return {};
      text.remove_prefix(end + 3);
    } else if (text.substr(0, 2) == "<?") {
      const size_t end = text.find("?>");
      if (end == std::string_view::npos) return {};
      text.remove_prefix(end + 2);
    } else if (startsWithNoCase(text, "<!doctype")) {
      if (startsWithNoCase(text, "<!doctype html")) return "!doctype html";
      const size_t end = text.find('>');
      if (end == std::string_view::npos) return {};
      text.remove_prefix(end + 1);
    } else {
      // The name runs from after '<' to the first blank, '>' or '/': "<FictionBook xmlns=..."
      // gives "FictionBook". A namespace prefix stays part of it.
      size_t n = 1;
      while (n < text.size() && std::isspace(static_cast<unsigned char>(text[n])) == 0 &&
             text[n] != '>' && text[n] != '/')
        ++n;
      return std::string(text.substr(1, n - 1));
    }
  }
}

// The kind of a zip by its entries, or by its first entry and its name when
// it cannot be opened.
Format zipFormat(std::string_view name, std::string_view bytes) {
  ZipArchive zip;
  std::string detail;
  if (zip.open(bytes, &detail)) {
    if (zip.has("word/document.xml")) return Format::Docx;
    if (zip.has("mimetype")) {
      std::string mime;
      Limits small;
      // 1 MiB is ample for a media type and keeps recognition from inflating a huge entry. A
      // failed read is no error here; the tests below still get their turn.
      small.maxEntryBytes = 1 << 20;
      // Only the beginning is compared, so a trailing line end or a longer type such as
      // "...opendocument.text-template" matches too.
      if (zip.read("mimetype", small, &mime, &detail) == Status::Ok &&
          mime.substr(0, kOdtMime.size()) == kOdtMime)
        return Format::Odt;
    }
    if (zip.has("content.xml") && endsWith(name, ".odt")) return Format::Odt;
    size_t books = 0;
    // Each comparison adds 0 or 1. An archive with two books gives 2 and is not taken for a
    // FictionBook, since nothing says which one to read.
    for (size_t i = 0; i < zip.entries(); ++i) books += endsWith(lowered(zip.nameAt(i)), ".fb2");
    if (books == 1) return Format::FictionBook;
    return Format::Text;
  }
  const std::string first = firstEntryName(bytes);
  // A zip local header has 30 fixed bytes, then the name; "mimetype" takes 8, so with no extra
  // field the content starts at 38. The test finds the type only when the entry is stored
  // uncompressed.
  if (first == "mimetype" && bytes.substr(38, kOdtMime.size()) == kOdtMime) return Format::Odt;
  if (first == "[Content_Types].xml" || first.substr(0, 5) == "word/") return Format::Docx;
  if (endsWith(lowered(first), ".fb2")) return Format::FictionBook;
  if (endsWith(name, ".docx")) return Format::Docx;
  if (endsWith(name, ".odt")) return Format::Odt;
  if (endsWith(name, ".fb2.zip")) return Format::FictionBook;
  return Format::Text;
}

size_t runAt(const Extracted& doc, size_t byte) {
  // upper_bound finds the first run that begins after `byte`, and the one before it holds the
  // byte: with runs at 0, 5 and 9, byte 7 finds index 2 and returns 1. Some run must begin at or
  // before `byte`, or the subtraction wraps.
  const auto it = std::upper_bound(doc.runs.begin(), doc.runs.end(), byte,
                                   [](size_t b, const SourceRun& run) { return b < run.text; });
  return static_cast<size_t>(it - doc.runs.begin()) - 1;
}

// Where the character at `byte` begins and ends in the source, by its run.
uint64_t sourceStart(const Extracted& doc, const SourceRun& run, size_t byte) {
  switch (run.kind) {
    case SourceRun::Kind::Same:
      return run.source + (byte - run.text);
    case SourceRun::Kind::PerCharacter:
      // Characters of the prose are counted because each was one source byte. With run.text 10,
      // run.source 100 and two-byte letters, byte 14 is two characters in and gives 102.
      return run.source + codePoints(std::string_view(doc.text).substr(run.text, byte - run.text));
    case SourceRun::Kind::Whole:
      break;
  }
  return run.source;
}

// The end is exclusive, and `byte` is the last byte of its character, hence the + 1 in both
// counted cases. In the example of sourceStart, byte 15 closes the third letter and gives 103.
uint64_t sourceEnd(const Extracted& doc, const SourceRun& run, size_t byte) {
  switch (run.kind) {
    case SourceRun::Kind::Same:
      return run.source + (byte - run.text) + 1;
    case SourceRun::Kind::PerCharacter:
      return run.source +
             codePoints(std::string_view(doc.text).substr(run.text, byte - run.text + 1));
    case SourceRun::Kind::Whole:
      break;
  }
  return run.source + run.sourceLength;
}

}  // namespace

std::string_view formatName(Format format) {
  for (const auto& [f, name] : kNames)
    if (f == format) return name;
  return "text";
}

std::optional<Format> formatNamed(std::string_view name) {
  const std::string wanted = lowered(name);
  for (const auto& [f, known] : kNames)
    if (known == wanted) return f;
  return std::nullopt;
}

bool isZip(std::string_view head) {
  // The signatures of a local file header and of the end record, with which an archive without
  // entries begins.
  return head.substr(0, 4) == std::string_view("PK\3\4", 4) ||
         head.substr(0, 4) == std::string_view("PK\5\6", 4);
}

Format recognise(std::string_view path, std::string_view bytes, std::optional<Format> forced) {
  if (forced) return *forced;
  const size_t slash = path.rfind('/');
  const std::string name = lowered(slash == std::string_view::npos ? path : path.substr(slash + 1));
  // Zips go first, as the markup scan below could tell nothing from their bytes.
  if (isZip(bytes)) return zipFormat(name, bytes);
  const std::string root = lowered(rootElement(bytes.substr(0, kHeadBytes)));
  if (root == "fictionbook") return Format::FictionBook;
  if (root == "html" || root == "!doctype html") return Format::Html;
  // Names count only once the content has decided nothing, so a .md file that opens with "<html"
  // is read as Html.
  if (endsWith(name, ".md") || endsWith(name, ".markdown")) return Format::Markdown;
  if (endsWith(name, ".html") || endsWith(name, ".htm") || endsWith(name, ".xhtml"))
    return Format::Html;
  if (endsWith(name, ".fb2")) return Format::FictionBook;
  if (endsWith(name, ".docx")) return Format::Docx;
  if (endsWith(name, ".odt")) return Format::Odt;
  return Format::Text;
}

Status extract(Format format, std::string_view bytes, const Options& options, Extracted* out,
               std::string* detail) {
  *out = Extracted();
  detail->clear();
  out->format = format;
  Status status = Status::Unsupported;
  switch (format) {
    case Format::Text:
      *detail = "plain text is read by the line reader";
      break;
    case Format::Markdown:
      status = readMarkdown(bytes, options, out, detail);
      break;
    case Format::Html:
      status = readHtml(bytes, options, out, detail);
      break;
    case Format::FictionBook:
      status = readFictionBook(bytes, options, out, detail);
      break;
    case Format::Docx:
      status = readDocx(bytes, options, out, detail);
      break;
    case Format::Odt:
      status = readOdt(bytes, options, out, detail);
      break;
  }
  // A reader may have filled part of `out` before it failed. Everything but the format is dropped,
  // so callers never see half a document.
  if (status != Status::Ok) {
    *out = Extracted();
    out->format = format;
  }
  return status;
}

Span spanOf(const Extracted& doc, size_t begin, size_t end) {
  // Whole characters: a byte inside one stands on all of it.
  const auto inside = [&](size_t at) {
    // UTF-8 continuation bytes have the form 10xxxxxx. The size check lets `end` equal the text
    // size. If a two-byte letter fills bytes 2 and 3, the range [2, 3) widens to [2, 4).
    return at < doc.text.size() && (static_cast<unsigned char>(doc.text[at]) & 0xC0) == 0x80;
  };
  while (begin > 0 && inside(begin)) --begin;
  while (inside(end)) ++end;
  const SourceRun& first = doc.runs[runAt(doc, begin)];
  // `end` is exclusive and may already belong to the next run, so the last run is looked up by end
  // - 1.
  const SourceRun& last = doc.runs[runAt(doc, end - 1)];
  Span span;
  span.part = first.part;
  span.offset = sourceStart(doc, first, begin);
  uint64_t stop = sourceEnd(doc, last, end - 1);
  // Prose gathered from elsewhere (a note, a cell moved by the parser) ends
  // where its first run does.
  if (last.part != first.part || stop < span.offset) stop = sourceEnd(doc, first, begin);
  span.length = stop - span.offset;
  return span;
}

LineIndex::LineIndex(std::string_view file, bool utf8) : file_(file), utf8_(utf8) {
  // The first line starts at 0 even in an empty file, so place() always finds a start at or before
  // the offset. "ab\ncd" gives the starts 0 and 3.
  starts_.push_back(0);
  for (size_t i = 0; i < file.size(); ++i)
    if (file[i] == '\n') starts_.push_back(i + 1);
}

FilePlace LineIndex::place(uint64_t offset) const {
  const auto it = std::upper_bound(starts_.begin(), starts_.end(), offset);
  const auto line = static_cast<uint64_t>(it - starts_.begin());
  const uint64_t start = *(it - 1);
  const std::string_view before = file_.substr(start, offset - start);
  return {line, 1 + (utf8_ ? codePoints(before) : before.size())};
}

ParagraphPlace paragraphOf(const Extracted& doc, size_t byte) {
  const auto it =
      std::upper_bound(doc.lines.begin(), doc.lines.end(), byte,
                       [](size_t b, const LineOrigin& origin) { return b < origin.text; });
  const LineOrigin& origin = it == doc.lines.begin() ? doc.lines.front() : *(it - 1);
  // A byte before the first line's origin falls back to that line; taking the minimum then makes
  // the distance 0 instead of letting it wrap.
  const size_t from = std::min<size_t>(origin.text, byte);
  return {origin.paragraph,
          origin.character + static_cast<uint32_t>(
                                 codePoints(std::string_view(doc.text).substr(from, byte - from)))};
}

}  // namespace qlt::document
