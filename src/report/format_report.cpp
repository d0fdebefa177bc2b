#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include "report.h"

namespace qlt {

namespace {

// One word of a pair as it stands in the file.
struct WordInFile {
  TextPosition at;    // of its first letter
  const char* bytes;  // from its first letter to its last, as in the file
  size_t byteCount;
  const TextEncoding* encoding;
};

WordInFile wordInFile(const LocatedWord& word, const TextEncoding* encoding) {
  return WordInFile{word.at, word.bytes, word.byteCount, encoding};
}

// Calls `take` with each character of the bytes: its code point, or U+FFFD
// for a byte that begins no valid character.
template <typename Take>
void eachCharacter(const WordInFile& word, Take take) {
  const auto* b = reinterpret_cast<const unsigned char*>(word.bytes);
  for (size_t i = 0; i < word.byteCount;) {
    const Character c = word.encoding->decode(b + i, word.byteCount - i);
    take(c.length > 0 ? c.code : char32_t{0xFFFD});
    i += c.length > 0 ? static_cast<size_t>(c.length) : 1u;
  }
}

// A string as JSON requires it: UTF-8, with quotes, backslashes and control
// characters escaped.
void appendJsonCode(std::string& out, char32_t code) {
  switch (code) {
    case '"':
      out.append("\\\"");
      return;
    case '\\':
      out.append("\\\\");
      return;
    case '\n':
      out.append("\\n");
      return;
    case '\r':
      out.append("\\r");
      return;
    case '\t':
      out.append("\\t");
      return;
    default:
      break;
  }
  if (code < 0x20 || code == 0x7F) {
    char escaped[8];
    static_cast<void>(
        std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(code)));
    out.append(escaped);
    return;
  }
  appendUtf8(out, code);
}

// `before`, the value in decimal and `after`: without the formatting
// library, which cost more than the rest of a line.
void appendNumber(std::string& out, const char* before, unsigned long long value,
                  const char* after = "") {
  char digits[24];
  const std::to_chars_result r = std::to_chars(digits, digits + sizeof digits, value);
  out.append(before);
  out.append(digits, r.ptr);
  out.append(after);
}

// A string's bytes as a JSON string, quotes included.
void appendJsonString(std::string& out, const WordInFile& text) {
  out.append("\"");
  eachCharacter(text, [&out](char32_t code) { appendJsonCode(out, code); });
  out.append("\"");
}

void appendJsonWord(std::string& out, const WordInFile& word, const WordPlace& place,
                    const DocumentPlaces* document, std::string& scratch) {
  if (place.inParagraph) {
    appendNumber(out, "\"paragraph\": ", place.paragraph);
    appendNumber(out, ", \"character\": ", place.character);
  } else {
    appendNumber(out, "\"line\": ", place.line);
    appendNumber(out, ", \"column\": ", place.column);
    appendNumber(out, ", \"offset\": ", place.offset);
  }
  appendNumber(out, ", \"length\": ", place.length);
  out.append(", \"word\": ");
  appendJsonString(out, word);
  if (place.inParagraph) {
    scratch.clear();
    document->appendOpening(scratch, place.paragraph);
    out.append(", \"opening\": ");
    appendJsonString(out, WordInFile{{}, scratch.data(), scratch.size(), &utf8Encoding()});
  }
}

// A word as it reads: its letters and marks, without the control bytes a
// word-processor file keeps inside words (0x1F), which would only be noise
// on the line, or could end it.
void appendShownWord(std::string& out, const WordInFile& word) {
  eachCharacter(word, [&out](char32_t code) {
    if (code >= 0x20 && code != 0x7F) appendUtf8(out, code);
  });
}

// The two numbers of a gnu place: line and screen column, or paragraph and
// character.
std::pair<unsigned long long, unsigned long long> gnuPlace(const WordPlace& place) {
  if (place.inParagraph) return {place.paragraph, place.character};
  return {place.line, place.screenColumn};
}

}  // namespace

FormatReport::FormatReport(Console& console, const char* fileName, OutputFormat format)
    : console_(console), format_(format) {
  // The file name is the same on every line: written out once. In JSON a
  // byte that begins no UTF-8 character becomes U+FFFD, since the string
  // must be UTF-8; the gnu line has it as typed.
  if (format_ == OutputFormat::Gnu) {
    lineStart_ = fileName;
  } else {
    lineStart_ = "{\"file\": \"";
    const WordInFile name{{}, fileName, std::strlen(fileName), &utf8Encoding()};
    eachCharacter(name, [this](char32_t code) { appendJsonCode(lineStart_, code); });
    lineStart_.append("\", ");
  }
}

Verdict FormatReport::take(const LocatedFinding& located) {
  const Finding& finding = located.scores;
  const WordInFile earlier = wordInFile(located.earlier, located.encoding);
  const WordInFile current = wordInFile(located.current, located.encoding);
  const WordPlace earlierPlace = placeOf(located, located.earlier);
  const WordPlace currentPlace = placeOf(located, located.current);

  line_.assign(lineStart_);
  if (format_ == OutputFormat::Gnu) {
    // FILE:LINE:COLUMN: with screen columns, as editors read such lines; in
    // a .docx or .odt, FILE:PARAGRAPH:CHARACTER:.
    const auto [at, column] = gnuPlace(currentPlace);
    appendNumber(line_, ":", at);
    appendNumber(line_, ":", column, ": ");
    appendShownWord(line_, earlier);
    line_.append(" ~ ");
    appendShownWord(line_, current);
    const auto [earlierAt, earlierColumn] = gnuPlace(earlierPlace);
    appendNumber(line_, " (", earlierAt);
    appendNumber(line_, ":", earlierColumn, ")");
    appendNumber(line_, " badness ", static_cast<unsigned>(finding.badness));
    appendNumber(line_, ", sim ", finding.sim);
    appendNumber(line_, ", dist ", static_cast<unsigned>(finding.dist));
    if (currentPlace.inParagraph) {
      // The paragraph's opening words, which a word processor can search
      // for.
      appendNumber(line_, ", paragraph ", currentPlace.paragraph, " \u00AB");
      scratch_.clear();
      located.document->appendOpening(scratch_, currentPlace.paragraph);
      appendShownWord(line_, WordInFile{{}, scratch_.data(), scratch_.size(), &utf8Encoding()});
      line_.append("\u00BB");
    }
    line_.append("\n");
  } else {
    appendJsonWord(line_, current, currentPlace, located.document, scratch_);
    line_.append(", \"earlier\": {");
    appendJsonWord(line_, earlier, earlierPlace, located.document, scratch_);
    appendNumber(line_, "}, \"sim\": ", finding.sim);
    appendNumber(line_, ", \"dist\": ", static_cast<unsigned>(finding.dist));
    appendNumber(line_, ", \"badness\": ", static_cast<unsigned>(finding.badness), "}\n");
  }
  console_.writeStdout(line_.data(), line_.size());
  // Standard output holds the run's result: a line it lost ends the run.
  return console_.stdoutError() == 0 ? Verdict::Continue : Verdict::OutputLost;
}

}  // namespace qlt
