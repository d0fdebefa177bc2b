// What every document reader's fuzz target checks on what it got back: a
// refused or damaged file gives a detail and nothing else; a read one gives
// UTF-8 lines, each ending in '\n', none empty, and runs that cover every
// byte of them in order with spans inside the parts they point into.
#pragma once

#include <zip.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "document.h"
#include "harness.h"

namespace qlt::fuzz {

inline bool validUtf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    const size_t n = b < 0x80             ? 0
                     : (b & 0xE0) == 0xC0 ? 1
                     : (b & 0xF0) == 0xE0 ? 2
                     : (b & 0xF8) == 0xF0 ? 3
                                          : 4;
    if (n == 4) return false;
    for (size_t k = 1; k <= n; ++k)
      if (i + k >= s.size() || (static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    i += n + 1;
  }
  return true;
}

// `parts` are the sizes of what the spans point into.
inline void checkExtracted(document::Status status, const document::Extracted& doc,
                           const std::string& detail, const std::vector<size_t>& parts) {
  using document::SourceRun;
  if (status != document::Status::Ok) {
    QLT_FUZZ_CHECK(!detail.empty());
    QLT_FUZZ_CHECK(doc.text.empty() && doc.runs.empty() && doc.lines.empty());
    return;
  }
  const std::string& text = doc.text;
  QLT_FUZZ_CHECK(validUtf8(text));
  QLT_FUZZ_CHECK(text.empty() || text.back() == '\n');
  QLT_FUZZ_CHECK(text.find("\n\n") == std::string::npos && (text.empty() || text[0] != '\n'));
  size_t at = 0;
  for (const SourceRun& run : doc.runs) {
    QLT_FUZZ_CHECK(run.text == at && run.textLength > 0);
    QLT_FUZZ_CHECK(run.part < doc.parts.size() && run.part < parts.size());
    QLT_FUZZ_CHECK(uint64_t{run.source} + run.sourceLength <= parts[run.part]);
    if (run.kind == SourceRun::Kind::Same) QLT_FUZZ_CHECK(run.textLength == run.sourceLength);
    at += run.textLength;
  }
  QLT_FUZZ_CHECK(at == text.size());
  for (size_t i = 0; i < doc.lines.size(); ++i) {
    const document::LineOrigin& line = doc.lines[i];
    QLT_FUZZ_CHECK(line.text < text.size() && (line.text == 0 || text[line.text - 1] == '\n'));
    QLT_FUZZ_CHECK(i == 0 || doc.lines[i - 1].text < line.text);
    QLT_FUZZ_CHECK(line.paragraph >= 1 && line.character >= 1);
  }
  // Every word-like stretch maps inside its part, whole characters.
  size_t begin = 0;
  for (size_t i = 0; i <= text.size(); ++i) {
    const bool end = i == text.size() || text[i] == ' ' || text[i] == '\n';
    if (!end) continue;
    if (i > begin) {
      const document::Span span = document::spanOf(doc, begin, i);
      QLT_FUZZ_CHECK(span.part < parts.size() && span.offset + span.length <= parts[span.part]);
      if (!doc.lines.empty()) {
        const document::ParagraphPlace place = document::paragraphOf(doc, begin);
        QLT_FUZZ_CHECK(place.paragraph >= 1 && place.character >= 1);
      }
    }
    begin = i + 1;
  }
}

// A Markdown or HTML input: byte 0 chooses the encoding a file that is no
// UTF-8 reads in (even CP866, odd CP1251); the rest is the file.
inline void fuzzTextFormat(document::Format format, const uint8_t* data, size_t size) {
  ByteReader in(data, size);
  document::Options options;
  options.fallbackEncoding = in.byte() % 2 == 0 ? "CP866" : "CP1251";
  const std::string file(reinterpret_cast<const char*>(in.rest()), in.restSize());
  document::Extracted doc;
  std::string detail;
  const document::Status status = document::extract(format, file, options, &doc, &detail);
  checkExtracted(status, doc, detail, {file.size()});
  if (status == document::Status::Ok) QLT_FUZZ_CHECK(doc.parts.size() == 1);
}

// Limits lowered so that small inputs reach them.
inline document::Options smallLimits() {
  document::Options options;
  options.limits.maxDepth = 64;
  options.limits.maxEntryBytes = 1 << 20;
  options.limits.ratioFrom = 1 << 16;
  options.limits.entityActivation = 4096;
  options.limits.maxAmplification = 8.0f;
  return options;
}

// A zip archive in memory holding `entries`, through libzip.
inline std::string zipInMemory(const std::vector<std::pair<std::string, std::string>>& entries) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
  zip_source_keep(buffer);
  zip_t* zip = zip_open_from_source(buffer, ZIP_TRUNCATE, &error);
  QLT_FUZZ_CHECK(zip != nullptr);
  for (const auto& [name, bytes] : entries) {
    zip_source_t* source = zip_source_buffer(zip, bytes.data(), bytes.size(), 0);
    QLT_FUZZ_CHECK(zip_file_add(zip, name.c_str(), source, 0) >= 0);
  }
  QLT_FUZZ_CHECK(zip_close(zip) == 0);
  std::string out;
  if (zip_source_open(buffer) == 0) {
    char chunk[1 << 14];
    zip_int64_t n;
    while ((n = zip_source_read(buffer, chunk, sizeof chunk)) > 0)
      out.append(chunk, static_cast<size_t>(n));
    zip_source_close(buffer);
  }
  zip_source_free(buffer);
  zip_error_fini(&error);
  return out;
}

}  // namespace qlt::fuzz
