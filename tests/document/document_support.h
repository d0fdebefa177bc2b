// What the document tests share: archives written with libzip, text in
// other encodings through iconv, and the reading of a document that must
// succeed.
#pragma once

#include <gtest/gtest.h>
#include <iconv.h>
#include <zip.h>

#include <string>
#include <utility>
#include <vector>

#include "document.h"
#include "support/test_support.h"

namespace qlt::document::test {

using Entries = std::vector<std::pair<std::string, std::string>>;

// A zip archive holding `entries` in this order, deflated unless `stored`.
inline std::string zipOf(const Entries& entries, bool stored = false) {
  qlt::test::TempDir dir;
  const std::string path = dir.file("archive.zip");
  int error = 0;
  zip_t* zip = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  EXPECT_NE(zip, nullptr) << "libzip error " << error;
  if (zip == nullptr) return {};
  for (const auto& [name, bytes] : entries) {
    zip_source_t* source = zip_source_buffer(zip, bytes.data(), bytes.size(), 0);
    const zip_int64_t index = zip_file_add(zip, name.c_str(), source, ZIP_FL_ENC_UTF_8);
    EXPECT_GE(index, 0) << name;
    if (stored) zip_set_file_compression(zip, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0);
  }
  EXPECT_EQ(zip_close(zip), 0) << zip_strerror(zip);
  return qlt::test::readFile(path);
}

// The XML of an entry, for reading a span in it.
inline std::string entryOf(const std::string& zip, const std::string& name) {
  qlt::test::TempDir dir;
  qlt::test::writeFile(dir.file("a.zip"), zip);
  int error = 0;
  zip_t* archive = zip_open(dir.file("a.zip").c_str(), ZIP_RDONLY, &error);
  EXPECT_NE(archive, nullptr);
  if (archive == nullptr) return {};
  zip_stat_t stat;
  zip_stat(archive, name.c_str(), 0, &stat);
  std::string bytes(stat.size, '\0');
  zip_file_t* file = zip_fopen(archive, name.c_str(), 0);
  EXPECT_EQ(zip_fread(file, bytes.data(), bytes.size()), static_cast<zip_int64_t>(bytes.size()));
  zip_fclose(file);
  zip_close(archive);
  return bytes;
}

// `utf8` in the encoding `to`, by iconv.
inline std::string encoded(const std::string& utf8, const char* to) {
  iconv_t cd = iconv_open(to, "UTF-8");
  EXPECT_NE(cd, reinterpret_cast<iconv_t>(-1)) << to;
  std::string out(utf8.size() * 4 + 4, '\0');
  char* in = const_cast<char*>(utf8.data());
  size_t inLeft = utf8.size();
  char* at = out.data();
  size_t outLeft = out.size();
  EXPECT_NE(iconv(cd, &in, &inLeft, &at, &outLeft), static_cast<size_t>(-1)) << utf8;
  iconv_close(cd);
  out.resize(out.size() - outLeft);
  return out;
}

inline std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  size_t from = 0;
  while (from < text.size()) {
    const size_t end = text.find('\n', from);
    if (end == std::string::npos) {
      lines.push_back(text.substr(from));
      break;
    }
    lines.push_back(text.substr(from, end - from));
    from = end + 1;
  }
  return lines;
}

// The document read as `format`, which must succeed.
inline Extracted readOk(Format format, const std::string& bytes, const Options& options = {}) {
  Extracted doc;
  std::string detail;
  const Status status = extract(format, bytes, options, &doc, &detail);
  EXPECT_EQ(status, Status::Ok) << detail;
  return doc;
}

// Every byte of the text is mapped, by runs in order that touch end to end.
inline void expectRunsCoverText(const Extracted& doc) {
  size_t at = 0;
  for (const SourceRun& run : doc.runs) {
    ASSERT_EQ(run.text, at) << "a gap or overlap in the runs";
    ASSERT_GT(run.textLength, 0u);
    if (run.kind == SourceRun::Kind::Same) {
      ASSERT_EQ(run.textLength, run.sourceLength);
    }
    at += run.textLength;
  }
  EXPECT_EQ(at, doc.text.size());
}

// Each word of a UTF-8 text (a run of Cyrillic or ASCII letters and digits)
// with its byte range.
struct Word {
  size_t begin;
  size_t end;
};
inline std::vector<Word> wordsOf(const std::string& text) {
  std::vector<Word> words;
  const auto letterAt = [&](size_t i, size_t* length) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) {
      *length = 1;
      return std::isalnum(b) != 0;
    }
    *length = 1;
    while (i + *length < text.size() &&
           (static_cast<unsigned char>(text[i + *length]) & 0xC0) == 0x80)
      ++*length;
    return b == 0xD0 || b == 0xD1;  // U+0400..U+047F: Cyrillic
  };
  size_t i = 0;
  size_t from = 0;
  bool inWord = false;
  while (i < text.size()) {
    size_t length = 0;
    const bool letter = letterAt(i, &length);
    if (letter && !inWord) from = i;
    if (!letter && inWord) words.push_back({from, i});
    inWord = letter;
    i += length;
  }
  if (inWord) words.push_back({from, text.size()});
  return words;
}

// Where words of a .docx or .odt stand: the first place of each word in the
// text is the paragraph and character given.
struct Place {
  const char* word;
  uint32_t paragraph;
  uint32_t character;
};
inline void expectPlaces(const Extracted& doc, const std::vector<Place>& places) {
  for (const Place& place : places) {
    const size_t at = doc.text.find(place.word);
    ASSERT_NE(at, std::string::npos) << place.word;
    const ParagraphPlace found = paragraphOf(doc, at);
    EXPECT_EQ(found.paragraph, place.paragraph) << place.word;
    EXPECT_EQ(found.character, place.character) << place.word;
  }
}

}  // namespace qlt::document::test
