// The list of encodings, and a code page of one byte a character read
// through the real line reader.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/test_support.h"
#include "text.h"

namespace qlt {
namespace {

TEST(EncodingList, NamesAndKindsFindTheirEntry) {
  ASSERT_EQ(textEncodings().size(), 4u);
  EXPECT_EQ(textEncodings()[0], &utf8Encoding());
  EXPECT_EQ(textEncodings()[1], &cp866Encoding());
  const TextEncoding* windows1251 = textEncodings()[2];
  const TextEncoding* koi8r = textEncodings()[3];
  EXPECT_STREQ(windows1251->name(), "Windows-1251");
  EXPECT_STREQ(koi8r->name(), "KOI8-R");
  const struct {
    const char* name;
    const TextEncoding* entry;
  } names[] = {
      {"utf-8", &utf8Encoding()},
      {"UTF8", &utf8Encoding()},
      {"Utf-8", &utf8Encoding()},
      {"cp866", &cp866Encoding()},
      {"CP866", &cp866Encoding()},
      {"cp1251", windows1251},
      {"Windows-1251", windows1251},
      {"WINDOWS-1251", windows1251},
      {"koi8-r", koi8r},
      {"KOI8-R", koi8r},
      {"utf", nullptr},
      {"utf-8 ", nullptr},
      {"utf-8 utf8", nullptr},
      {"", nullptr},
      {"cp1251 windows-1251", nullptr},
      {"koi8-u", nullptr},
      {"windows-1252", nullptr},
  };
  for (const auto& row : names) EXPECT_EQ(encodingNamed(row.name), row.entry) << row.name;
  EXPECT_EQ(utf8Encoding().firstName(), "utf-8");
  EXPECT_EQ(windows1251->firstName(), "cp1251");

  const struct {
    TextKind kind;
    const TextEncoding* entry;
  } kinds[] = {
      {TextKind::Utf8, &utf8Encoding()},
      {TextKind::DamagedUtf8, &utf8Encoding()},
      {TextKind::Cp866, &cp866Encoding()},
      {TextKind::Windows1251, windows1251},
      {TextKind::Koi8r, koi8r},
      {TextKind::Utf16Le, nullptr},
      {TextKind::Utf16Be, nullptr},
      {TextKind::NotText, nullptr},
  };
  for (const auto& row : kinds) EXPECT_EQ(encodingFor(row.kind), row.entry) << nameOf(row.kind);
  // The code pages are read by the Unicode rules, and logged in UTF-8.
  for (const TextEncoding* page : {windows1251, koi8r}) {
    EXPECT_TRUE(page->unicodeRules()) << page->name();
    EXPECT_EQ(page->logEncoding(), Encoding::Utf8) << page->name();
  }
}

TEST(EncodingList, AnAddedEncodingIsListedUntilItIsTakenOff) {
  const TextEncoding& toy = test::toyEncoding();
  {
    const test::ListedEncoding listed(toy);
    ASSERT_TRUE(listed.listed());
    EXPECT_TRUE(addTextEncoding(toy)) << "listed once, again";
    ASSERT_EQ(textEncodings().size(), 5u);
    EXPECT_EQ(textEncodings()[4], &toy);
    EXPECT_EQ(encodingNamed("TOY8"), &toy);
    EXPECT_STREQ(toy.name(), "TOY-8");
    EXPECT_EQ(toy.logEncoding(), Encoding::Utf8);
  }
  EXPECT_EQ(encodingNamed("toy-8"), nullptr);
  // The program's own stay.
  removeTextEncoding(utf8Encoding());
  EXPECT_EQ(textEncodings().size(), 4u);
  EXPECT_EQ(encodingNamed("utf-8"), &utf8Encoding());
}

// Each line as the layers above see it: its mapped characters, its flags,
// what it shows in each encoding written, and each character's place (the
// offsets aside, which are the file's own bytes).
std::vector<std::string> linesOf(const TextEncoding& encoding, const std::string& bytes,
                                 int64_t start, bool wordMode) {
  test::TestRun run;
  run.reader.options.encoding = &encoding;
  run.reader.options.wordMode = wordMode;
  run.reader.options.pageWidth = 20;
  run.input(bytes, start);
  std::vector<std::string> lines;
  while (nextLine(run.reader) != nullptr) {
    const char* line = run.reader.lineStore.currentLine;
    const LinePlace& place = run.reader.lineStore.currentLinePlace();
    const auto length = static_cast<int32_t>(std::strlen(line));
    std::string seen = test::utf8(line) + (place.piece ? " |piece" : "") +
                       (place.complete ? "" : " |goes on") + (place.plain ? "" : " |uneven");
    seen += " |shown ";
    encoding.appendShown(seen, line, place, 0, length, Encoding::Utf8);
    seen += " |in CP866 ";
    std::string cp866;
    encoding.appendShown(cp866, line, place, 0, length, Encoding::Cp866);
    seen += test::utf8(cp866) + " |at";
    for (int32_t i = 0; i < length; ++i) {
      const TextPosition at = positionOf(place, i, encoding);
      seen += " " + std::to_string(at.fileLine) + ":" + std::to_string(at.column) + ":" +
              std::to_string(at.screenColumn) + "x" +
              std::to_string(markerColumns(place, i, encoding));
    }
    lines.push_back(seen);
  }
  lines.push_back("lines " + std::to_string(run.counters.lineNumber));
  return lines;
}

// The reference is the UTF-8 reading of the same characters: the rules of
// the Unicode texts (mapping, marks, pieces) are the same for both, and the
// code page's reader takes its own fast path through the buffer. A byte
// that begins no UTF-8 character (0xFF) stands for the toy byte that
// stands for none.
TEST(SingleByteEncoding, ReadsItsTextAsTheUtf8FormIsRead) {
  const std::string accent = "\u0301";
  std::string blanks, full, accentedFull;
  for (int i = 0; i < 60; ++i) blanks += "Ёлка у дома, ёлка во дворе. ";
  for (int i = 0; i < 254; ++i) full += "я";
  for (int i = 0; i < 254; ++i) accentedFull += "а" + accent;
  const struct {
    const char* name;
    std::string text;
    bool wordMode;
  } rows[] = {
      {"letters, quotes, dashes and blanks", "«Рама» — рама…\tЁж\u00A0и ёж.\r\nвсё её\n", false},
      {"marks within and before words", accent + "за" + accent + "мок пере\u00ADнос\n" + accent,
       false},
      {"a wide character and a byte that stands for none", "слово 中 \xFF слово\n", false},
      {"a file line read in pieces", blanks + "\nконец\n", false},
      {"a line of exactly 254 characters", full + "\n" + full, false},
      {"marks after a full line stay with it", accentedFull + accent + "\u00AD" + "дальше\n",
       false},
      {"a long line without a blank", full + full + "\n", false},
      {"word-processor mode", std::string(128, 'h') + ".cmd.текст\x1F на странице " + blanks, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const int64_t start = row.wordMode ? 128 : 0;
    const std::vector<std::string> expected =
        linesOf(utf8Encoding(), row.text, start, row.wordMode);
    std::string withReplacement;
    for (char c : row.text) withReplacement += c == '\xFF' ? "\uFFFD" : std::string(1, c);
    EXPECT_EQ(linesOf(test::toyEncoding(), test::toyForm(withReplacement), start, row.wordMode),
              expected);
  }
}

}  // namespace
}  // namespace qlt
