// What the document tests share: archives written with libzip
// (support/zip_files.h), text in other encodings through iconv, and the
// reading of a document that must succeed.
#pragma once

#include <gtest/gtest.h>
#include <iconv.h>

#include <string>
#include <utility>
#include <vector>

#include "document.h"
#include "support/test_support.h"
#include "support/zip_files.h"

namespace qlt::document::test {

using qlt::test::Entries;
using qlt::test::entryOf;
using qlt::test::zipOf;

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

using qlt::test::linesOf;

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
