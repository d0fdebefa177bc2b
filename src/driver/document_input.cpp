// A file that is a document (Markdown, HTML, FictionBook, .docx, .odt), read
// as the prose a reader sees in it: which format it is, the whole file read
// and its prose drawn from it before anything is checked, and where each
// word of that prose stands in the file.
#include <errno.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "document.h"
#include "driver.h"

namespace qlt {

namespace {

// How many characters of a paragraph name it: enough words to search for.
constexpr size_t kOpeningCharacters = 40;

enum class ReadEnd { Done, TooLarge, Failed };

// Up to `limit` bytes of `fd` from `offset` on, to its end, into *out; more
// than `limit` gives TooLarge when `refuseMore`, else stops there.
ReadEnd readFrom(int fd, int64_t offset, int64_t limit, bool refuseMore, std::string* out,
                 int* error) {
  // Read straight into the string, a piece at a time, and one byte past the
  // limit to tell a file of exactly `limit` bytes from a longer one.
  constexpr size_t kPiece = size_t{1} << 16;
  const auto wanted = static_cast<size_t>(limit) + 1;
  out->clear();
  for (;;) {
    const size_t have = out->size();
    out->resize(std::min(have + kPiece, wanted));
    const ssize_t got =
        pread(fd, out->data() + have, out->size() - have, offset + static_cast<int64_t>(have));
    if (got < 0 && errno == EINTR) {
      out->resize(have);
      continue;
    }
    if (got < 0) {
      *error = errno;
      out->resize(have);
      return ReadEnd::Failed;
    }
    out->resize(have + static_cast<size_t>(got));
    if (got == 0) return ReadEnd::Done;
    if (out->size() == wanted) {
      out->resize(static_cast<size_t>(limit));
      return refuseMore ? ReadEnd::TooLarge : ReadEnd::Done;
    }
  }
}

std::string lowered(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Whether the encoding a document's bytes are in (a FictionBook's
// declaration, or the fallback a Markdown or HTML file was read in) is
// UTF-8; every other reads one byte a character.
bool namesUtf8(std::string_view name) {
  const std::string lower = lowered(name);
  return lower == "utf-8" || lower == "utf8";
}

// How a Markdown or HTML file that is no valid UTF-8 is read: in the
// encoding --encoding names, else in the code page its bytes show.
std::string fallbackEncodingOf(const Settings& settings, std::string_view file) {
  if (settings.encoding != nullptr && settings.encoding != &utf8Encoding())
    return settings.encoding->name();
  const auto* bytes = reinterpret_cast<const unsigned char*>(file.data());
  // A file of valid UTF-8 is read as such, without a fallback.
  if (scanUtf8(bytes, file.size()).valid == file.size()) return cp866Encoding().name();
  const TextEncoding* shown = encodingFor(classifyText(bytes, file.size()).kind);
  // Damaged UTF-8 is no code page: CP866, the reading of a text that shows
  // no other.
  if (shown == nullptr || shown == &utf8Encoding()) shown = &cp866Encoding();
  return shown->name();
}

size_t codePointsOf(std::string_view utf8) {
  size_t n = 0;
  for (char c : utf8) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

bool inParagraphs(document::Format format) {
  return format == document::Format::Docx || format == document::Format::Odt;
}

}  // namespace

DocumentText::DocumentText(std::string file, document::Extracted prose)
    : file_(std::move(file)),
      prose_(std::move(prose)),
      source_(prose_.text.data(), prose_.text.size()) {
  spanned_ = prose_.book.empty() ? std::string_view(file_) : std::string_view(prose_.book);
  spannedUtf8_ = namesUtf8(prose_.sourceEncoding);
  if (!inParagraphs(prose_.format)) {
    lineIndex_.emplace(spanned_, spannedUtf8_);
    return;
  }
  // A paragraph's first line comes first among its lines, also when a text
  // box inside it put lines of other paragraphs between them.
  for (size_t i = 0; i < prose_.lines.size(); ++i) {
    const uint32_t paragraph = prose_.lines[i].paragraph;
    if (paragraph >= firstLines_.size()) firstLines_.resize(paragraph + size_t{1}, kNoLine);
    if (firstLines_[paragraph] == kNoLine) firstLines_[paragraph] = static_cast<uint32_t>(i);
  }
}

WordPlace DocumentText::placeOf(const LocatedWord& word) const {
  const std::string& text = prose_.text;
  WordPlace place;
  if (text.empty()) return place;
  const size_t begin = std::min(static_cast<size_t>(word.at.offset), text.size() - 1);
  const size_t end = std::min(begin + std::max<size_t>(word.byteCount, 1), text.size());
  if (!lineIndex_) {
    const document::ParagraphPlace at = document::paragraphOf(prose_, begin);
    place.inParagraph = true;
    place.paragraph = at.paragraph;
    place.character = at.character;
    place.length = codePointsOf(std::string_view(text).substr(begin, end - begin));
    return place;
  }
  const document::Span span = document::spanOf(prose_, begin, end);
  place.offset = span.offset;
  place.length = span.length;
  place.line = lineIndex_->place(span.offset).line;
  // The columns from the start of the line, a byte order mark counting as
  // none; a code page of one byte a character counts them as CP866 does.
  size_t lineStart = span.offset == 0 ? std::string_view::npos
                                      : spanned_.rfind('\n', static_cast<size_t>(span.offset - 1));
  lineStart = lineStart == std::string_view::npos ? 0 : lineStart + 1;
  if (lineStart == 0 && spannedUtf8_ && spanned_.substr(0, 3) == "\xEF\xBB\xBF" && span.offset >= 3)
    lineStart = 3;
  const TextEncoding& columns = spannedUtf8_ ? utf8Encoding() : cp866Encoding();
  const TextPosition at = columns.advance(TextPosition{}, spanned_.data() + lineStart,
                                          static_cast<size_t>(span.offset) - lineStart);
  place.column = static_cast<uint64_t>(at.column) + 1;
  place.screenColumn = static_cast<uint64_t>(at.screenColumn) + 1;
  return place;
}

void DocumentText::appendOpening(std::string& out, uint32_t paragraph) const {
  if (paragraph >= firstLines_.size() || firstLines_[paragraph] == kNoLine) return;
  const std::string_view text(prose_.text);
  std::string_view line = text.substr(prose_.lines[firstLines_[paragraph]].text);
  line = line.substr(0, line.find('\n'));
  size_t cut = 0;
  size_t characters = 0;
  while (cut < line.size() && characters < kOpeningCharacters) {
    ++cut;
    while (cut < line.size() && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) ++cut;
    ++characters;
  }
  const bool whole = cut == line.size();
  // Whole words, when a blank stands in what is shown; no blank at its end.
  if (!whole) {
    const size_t blank = line.substr(0, cut).rfind(' ');
    if (blank != std::string_view::npos && blank > 0) cut = blank;
  }
  while (cut > 0 && (line[cut - 1] == ' ' || line[cut - 1] == '\t')) --cut;
  out.append(line.substr(0, cut));
  if (!whole) out.append("\u2026");
}

std::optional<CheckResult> readDocument(Run& run, int64_t limit) {
  Settings& settings = run.settings;
  if (settings.input == document::Format::Text) return std::nullopt;
  const CheckResult tooLarge = CheckResult::failure(
      Fault::CannotReadDocument, 0,
      "a document over " + std::to_string(limit >> 20) + " MB, more than is read into memory");
  int error = 0;
  std::string file;
  // A zip is told apart by its entries, anything else by its first bytes.
  ReadEnd read = readFrom(run.input, 0, document::kHeadBytes, false, &file, &error);
  bool whole = file.size() < document::kHeadBytes;
  const bool zip = document::isZip(file);
  if (read != ReadEnd::Failed && !whole && (zip || settings.input)) {
    read = readFrom(run.input, 0, limit, true, &file, &error);
    whole = read == ReadEnd::Done;
  }
  if (read == ReadEnd::Failed) return CheckResult::failure(Fault::CannotReadFile, error);

  document::Format format = document::Format::Text;
  if (settings.input) {
    format = *settings.input;
  } else {
    // A zip past the limit is judged by its first entry, as a damaged one is.
    if (read == ReadEnd::TooLarge) {
      file.resize(document::kHeadBytes);
      file.shrink_to_fit();
    }
    // -w asks for the word-processor reading whatever the name: then only
    // the content makes a document.
    format = document::recognise(settings.wordModeAsked ? "" : settings.fileName, file);
    if (format == document::Format::Text) return std::nullopt;
  }
  if (read == ReadEnd::TooLarge) return tooLarge;
  if (!whole) {
    read = readFrom(run.input, 0, limit, true, &file, &error);
    if (read == ReadEnd::Failed) return CheckResult::failure(Fault::CannotReadFile, error);
    if (read == ReadEnd::TooLarge) return tooLarge;
  }

  document::Options options;
  if (format == document::Format::Markdown || format == document::Format::Html)
    options.fallbackEncoding = fallbackEncodingOf(settings, file);
  document::Extracted prose;
  std::string detail;
  if (document::extract(format, file, options, &prose, &detail) != document::Status::Ok)
    return CheckResult::failure(Fault::CannotReadDocument, 0, detail);
  run.document = std::make_unique<DocumentText>(std::move(file), std::move(prose));
  // The prose has no word-processor header, and its lines are its blocks.
  settings.wordMode = false;
  return std::nullopt;
}

}  // namespace qlt
