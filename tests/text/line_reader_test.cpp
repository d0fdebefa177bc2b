/*
 * Feeds byte sequences to the line reader and compares the delivered lines, the kept history and
 * look-ahead, the line counter and the file positions with expected values, for CP866 and for
 * UTF-8 input. Most tests loop over a table: each row gets a fresh test run, sets the reader's
 * options, passes the input and then calls nextLine until it returns null. The UTF-8 tests also
 * map the shown text back to single bytes, which ties the line the rules see to the characters a
 * user sees. Two tests with random input compare a single advance over many bytes with many small
 * steps, and the last ones use sources whose reads fail.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "support/test_support.h"
#include "text.h"

namespace qlt {
namespace {

using Lines = std::vector<std::string>;

std::string repeat(char byte, size_t n) {
  return std::string(n, byte);
}

// The brackets make empty lines and trailing blanks visible in a failure message.
std::string show(const Lines& lines) {
  std::string out;
  for (const std::string& line : lines) out += "[" + test::utf8(line) + "]";
  return out;
}

// Every line nextLine delivers until the end of the input.
Lines allLines(TextReader& reader) {
  Lines lines;
  while (char* line = nextLine(reader)) {
    // nextLine hands out the reader's own buffer and fills it again on the next call, so the text
    // is copied into `lines` before the loop goes on.
    EXPECT_EQ(line, reader.lineStore.currentLine);
    lines.emplace_back(line);
  }
  return lines;
}

struct ReadCase {
  const char* name;
  // With 1, a full read is cut after its last blank or tab, 0x1F bytes are removed and a leading
  // ".command." is dropped. With 0, none of this happens.
  int wordMode;
  // A read takes at most pageWidth - 1 bytes, the line feed included: 69 for a width of 70. Widths
  // below 2 act like 2 and widths above 255 like 255, so a read holds 1 to 254 bytes. Plain mode
  // ignores the width.
  int pageWidth;
  // With 1, reads take up to 254 bytes whatever the page width and are not cut at a blank. The
  // removal of 0x1F and of the leading command still depends on wordMode.
  int logScan;
  std::string bytes;
  Lines expected;
};

TEST(LineReaderTest, LinesOfEachMode) {
  // Together with a blank these make 81 bytes, too many for one read at width 70. The first read
  // gets the 60 x, the blank and 8 y; the cut after the blank gives the 8 y back, so the next line
  // has all 20.
  const std::string x60 = repeat('x', 60), y20 = repeat('y', 20);
  // The limit covers the line end too, which explains the empty lines. After 254 x the read is
  // full and the LF is left over, so the next read delivers "". With 253 x and CR LF the CR still
  // fits and is stripped, and again the LF stands alone. A zero byte ends the line's text, but the
  // read has already gone further: in "ab\0cd\n" the "cd" is lost. In the zero byte case of word
  // mode, 4 + 65 of the bytes are taken in one read, leaving 5 x for the next.
  const ReadCase cases[] = {
      {"plain: 300 bytes are cut at 254",
       0,
       70,
       0,
       repeat('x', 300) + "\n",
       {repeat('x', 254), repeat('x', 46)}},
      {"plain: 254 bytes leave the LF for an empty line",
       0,
       70,
       0,
       repeat('x', 254) + "\n",
       {repeat('x', 254), ""}},
      {"plain: 253 bytes and CR LF", 0, 70, 0, repeat('x', 253) + "\r\n", {repeat('x', 253), ""}},
      {"plain: pageWidth plays no part", 0, 10, 0, x60 + " " + y20 + "\n", {x60 + " " + y20}},
      {"plain: any mix of line ends goes", 0, 70, 0, "a\r\r\n\nb\n\r", {"a", "", "b", ""}},
      {"plain: a CR inside stays", 0, 70, 0, "\ra\rb\n", {"\ra\rb"}},
      {"plain: no cleanups", 0, 70, 0, ".x.abc\x1F\n", {".x.abc\x1F"}},
      {"plain: last line without LF", 0, 70, 0, "a\nb", {"a", "b"}},
      {"plain: empty input", 0, 70, 0, "", {}},
      {"a zero byte ends the line", 0, 70, 0, std::string("ab\0cd\nef\n", 9), {"ab", "ef"}},
      {"a line that is only a zero byte", 0, 70, 0, std::string("\0\nef", 4), {"", "ef"}},
      {"word processor: cut after the last blank",
       1,
       70,
       0,
       x60 + " " + y20 + "\r\n",
       {x60 + " ", y20}},
      {"word processor: cut after the last tab",
       1,
       70,
       0,
       "ab " + x60 + "\t" + y20,
       {"ab " + x60 + "\t", y20}},
      {"word processor: the 69th byte is a blank",
       1,
       70,
       0,
       repeat('x', 68) + " abc\n",
       {repeat('x', 68) + " ", "abc"}},
      {"word processor: no blank to cut at",
       1,
       70,
       0,
       repeat('x', 100) + "\n",
       {repeat('x', 69), repeat('x', 31)}},
      {"word processor: 68 bytes and CR LF",
       1,
       70,
       0,
       repeat('x', 68) + "\r\nab",
       {repeat('x', 68), "", "ab"}},
      {"word processor: a full read is cut though a LF follows",
       1,
       70,
       0,
       repeat('x', 40) + " " + repeat('x', 28) + "\n",
       {repeat('x', 40) + " ", repeat('x', 28)}},
      {"word processor: a zero byte prevents the cut",
       1,
       70,
       0,
       "a b" + std::string(1, '\0') + repeat('x', 70),
       {"a b", repeat('x', 5)}},
      {"word processor: 0x1F vanishes",
       1,
       70,
       0,
       "ab\x1F\x1F"
       "cd\x1F\n",
       {"abcd"}},
      {"word processor: .command.text", 1, 70, 0, ".pa.Text\n", {"Text"}},
      {"word processor: one full stop only", 1, 70, 0, ".abc\n", {".abc"}},
      {"word processor: two full stops and a letter", 1, 70, 0, "..a\n", {"a"}},
      {"word processor: full stop not first", 1, 70, 0, "a.b.c\n", {"a.b.c"}},
      {"word processor: the rule applies once", 1, 70, 0, ".a.b.c\n", {"b.c"}},
      {"word processor: 0x1F goes before the full stops", 1, 70, 0, "\x1F.a\x1F.b\n", {"b"}},
      {"word processor: the cut counts the 0x1F bytes",
       1,
       10,
       0,
       "ab\x1F\x1F"
       "cd efgh\n",
       {"abcd ", "efgh"}},
      {"word processor: width 2 reads a byte at a time",
       1,
       2,
       0,
       "ab c\n",
       {"a", "b", " ", "c", ""}},
      {"word processor: width 3", 1, 3, 0, "ab c d\n", {"ab", " ", "c ", "d"}},
      {"word processor: width 255",
       1,
       255,
       0,
       repeat('x', 300) + " y\n",
       {repeat('x', 254), repeat('x', 46) + " y"}},
      {"word processor: width above 255 reads like 255",
       1,
       100000,
       0,
       repeat('x', 300),
       {repeat('x', 254), repeat('x', 46)}},
      {"word processor: width below 2 reads like 2", 1, -5, 0, "ab", {"a", "b"}},
      {"log scan: 254 bytes, never cut",
       1,
       70,
       1,
       x60 + " " + repeat('y', 200) + "\r\n",
       {x60 + " " + repeat('y', 193), repeat('y', 7)}},
      {"log scan: cleanups stay",
       1,
       70,
       1,
       ".a.b\x1F"
       "c\r\n",
       {"bc"}},
      {"log scan in plain mode", 0, 70, 1, ".a.b\x1F\n", {".a.b\x1F"}},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A new run for each case, so that no history, look-ahead or counter of the case before can
    // influence the result.
    test::TestRun run;
    run.reader.options.wordMode = c.wordMode;
    run.reader.options.pageWidth = c.pageWidth;
    run.reader.logScan = c.logScan;
    run.input(c.bytes);
    Lines lines = allLines(run.reader);
    EXPECT_EQ(lines, c.expected) << show(lines);
    // For CP866 each delivered line counts, even when several come from one line of the file. The
    // UTF-8 tests below expect another count in plain mode, where pieces of a long line are not
    // counted.
    EXPECT_EQ(run.counters.lineNumber, static_cast<int32_t>(c.expected.size()));
  }
}

// readLine reads any stream in the reader's mode, but leaves the reader's
// own lines and counters alone.
TEST(LineReaderTest, ReadLineFillsTheGivenBufferAndReportsTheEnd) {
  test::TestRun run;
  run.reader.options.wordMode = 1;
  // Width 6 gives reads of five bytes: "abc d" is cut to "abc ", then "def g" to "def ", and "ghi"
  // with its LF fits whole.
  run.reader.options.pageWidth = 6;
  // The unique_ptr closes the stream when the test ends. The cursor only borrows its descriptor,
  // so the stream has to stay open for as long as the cursor is read.
  std::unique_ptr<FILE, int (*)(FILE*)> stream(test::streamOf("abc def ghi\n"), std::fclose);
  auto source = std::make_unique<InputCursor>();
  source->fd = fileno(stream.get());
  auto buffer = std::make_unique<char[]>(kLineSize);
  EXPECT_EQ(readLine(run.reader, buffer.get(), *source), buffer.get());
  EXPECT_STREQ(buffer.get(), "abc ");
  EXPECT_EQ(readLine(run.reader, buffer.get(), *source), buffer.get());
  EXPECT_STREQ(buffer.get(), "def ");
  EXPECT_EQ(readLine(run.reader, buffer.get(), *source), buffer.get());
  EXPECT_STREQ(buffer.get(), "ghi");
  EXPECT_EQ(readLine(run.reader, buffer.get(), *source), nullptr);
  // A line read this way must leave no trace in the reader: no count, no entry in the history and
  // no current line.
  EXPECT_EQ(run.counters.lineNumber, 0);
  EXPECT_EQ(run.reader.lineStore.history[6][0], '\0');
  EXPECT_EQ(run.reader.lineStore.currentLine[0], '\0');
}

TEST(LineReaderTest, HistoryKeepsTheSevenLinesBefore) {
  test::TestRun run;
  const LineStore& store = run.reader.lineStore;
  run.input("l1\nl2\nl3\nl4\nl5\nl6\nl7\nl8\nl9\n");
  for (int k = 1; k <= 9; ++k) {
    ASSERT_NE(nextLine(run.reader), nullptr);
    EXPECT_EQ(std::string(store.currentLine), "l" + std::to_string(k));
    EXPECT_EQ(run.counters.lineNumber, k);
    for (int slot = 0; slot < kHistoryLines; ++slot) {
      int back = kHistoryLines - slot;  // slot 6 is one line back
      std::string expected = k - back >= 1 ? "l" + std::to_string(k - back) : "";
      EXPECT_EQ(std::string(store.history[slot]), expected) << "line " << k << " slot " << slot;
    }
  }
  // The end of input still moves the history on.
  EXPECT_EQ(nextLine(run.reader), nullptr);
  // The call that met the end moved l9 into the history without counting a line, so the seven
  // slots now run from l3 to l9.
  EXPECT_EQ(run.counters.lineNumber, 9);
  EXPECT_STREQ(store.history[6], "l9");
  EXPECT_STREQ(store.history[0], "l3");

  // A new pass pushes its empty starting line in front of the kept ones.
  rewindInput(run.reader);
  // startPass empties the current line but keeps the history. The first nextLine of the new pass
  // therefore pushes an empty line, which drops l3 and leaves l4 as the oldest.
  startPass(run.reader);
  ASSERT_NE(nextLine(run.reader), nullptr);
  EXPECT_STREQ(store.currentLine, "l1");
  EXPECT_STREQ(store.history[6], "");
  EXPECT_STREQ(store.history[5], "l9");
  EXPECT_STREQ(store.history[0], "l4");
}

TEST(LineReaderTest, PeekLineKeepsTheLineForNextLine) {
  test::TestRun run;
  const LineStore& store = run.reader.lineStore;
  run.reader.options.wordMode = 1;
  // Reads take nine bytes: "abcd efgh" is full and is cut after its blank, then "efgh ij" with its
  // LF fits.
  run.reader.options.pageWidth = 10;
  run.input("first\nabcd efgh ij\n");
  ASSERT_NE(nextLine(run.reader), nullptr);

  // The read ahead is cut at the page width like any line, and reading it
  // twice reads nothing more.
  char* peeked = peekLine(run.reader);
  // The line read ahead sits in a buffer of its own, so peeking leaves the current line, the
  // history and the counter as they were until nextLine takes the line over.
  ASSERT_EQ(peeked, store.lookAhead);
  EXPECT_STREQ(peeked, "abcd ");
  EXPECT_EQ(peekLine(run.reader), peeked);
  EXPECT_EQ(store.lookAheadState, LookAhead::Held);
  EXPECT_EQ(run.counters.lineNumber, 1);
  EXPECT_STREQ(store.currentLine, "first");

  EXPECT_EQ(allLines(run.reader), (Lines{"abcd ", "efgh ij"}));
  EXPECT_EQ(run.counters.lineNumber, 3);
  // The history has moved three times since "first" became current: for each of the two lines and
  // for the call that met the end. That puts "first" in slot 4 and "abcd " in slot 5.
  EXPECT_STREQ(store.history[4], "first");
  EXPECT_STREQ(store.history[5], "abcd ");
}

TEST(LineReaderTest, PeekLineAtTheEnd) {
  test::TestRun run;
  const LineStore& store = run.reader.lineStore;
  run.input("only\n");
  ASSERT_NE(nextLine(run.reader), nullptr);
  EXPECT_EQ(peekLine(run.reader), nullptr);
  // Meeting the end is remembered as a state of its own, different from holding a line, so a
  // second peek again answers null.
  EXPECT_EQ(store.lookAheadState, LookAhead::End);
  EXPECT_EQ(peekLine(run.reader), nullptr);

  EXPECT_EQ(nextLine(run.reader), nullptr);
  // At the end there is no new line to copy in, so the old one stays current while it is also
  // pushed into the history; "only" is then found in both places.
  EXPECT_STREQ(store.currentLine, "only");
  EXPECT_STREQ(store.history[6], "only");
  EXPECT_EQ(run.counters.lineNumber, 1);

  // The end once met stays, even if the file grows.
  FILE* input = run.file();
  std::fseek(input, 0, SEEK_END);
  std::fputs("more\n", input);
  // Without the flush the added bytes could stay in the stream's buffer, and the check that
  // follows would pass without testing anything.
  std::fflush(input);
  EXPECT_EQ(nextLine(run.reader), nullptr);
}

// Resuming and the wordcount pass step over the lines already checked: the
// reads are cut like any line, and the steps are not counted as lines.
TEST(LineReaderTest, SkipLinesReadsPastLinesWithoutCountingThem) {
  struct Row {
    const char* name;
    int wordMode;
    std::string bytes;
    int32_t count;
    // What skipLines returns: the reads made, including the one that finds the end. Three lines
    // with a count of 10 therefore give 4, and an empty input gives 1.
    int32_t reads;
    const char* lastRead;  // currentLine afterwards
  } rows[] = {
      {"nothing to skip", 0, "a\nb\nc\n", 0, 0, ""},
      {"two of three", 0, "a\nb\nc\n", 2, 2, "b"},
      {"all three", 0, "a\nb\nc\n", 3, 3, "c"},
      // The read that meets the end is made and counted, and is the last.
      {"beyond the end", 0, "a\nb\nc\n", 10, 4, "c"},
      {"an empty input", 0, "", 5, 1, ""},
      {"cut at the page width", 1, "abc def ghi\n", 2, 2, "def "},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    test::TestRun run;
    run.reader.options.wordMode = row.wordMode;
    // Matters only for the row in word mode, where reads of five bytes turn "abc def ghi" into
    // "abc ", "def " and "ghi".
    run.reader.options.pageWidth = 6;
    run.input(row.bytes);
    EXPECT_EQ(skipLines(run.reader, row.count), row.reads);
    // Meeting the end leaves the last line that was read in place, so "c" is still current after
    // skipping too far.
    EXPECT_STREQ(run.reader.lineStore.currentLine, row.lastRead);
    EXPECT_EQ(run.counters.lineNumber, 0);
    // Skipped lines replace one another in currentLine without passing through the history, so the
    // newest slot is still empty.
    EXPECT_STREQ(run.reader.lineStore.history[6], "");
  }
}

// --- UTF-8 texts ---------------------------------------------------------------

std::string times(const std::string& text, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += text;
  return out;
}

// A UTF-8 text mapped character by character, as the rules see it.
std::string mappedOf(const std::string& utf8Text) {
  std::string out;
  const auto* bytes = reinterpret_cast<const unsigned char*>(utf8Text.data());
  for (size_t i = 0; i < utf8Text.size();) {
    Utf8Char c = decodeUtf8(bytes + i, utf8Text.size() - i);
    // A length of 0 marks a byte that begins no valid sequence. It becomes one separator and the
    // loop moves on by a single byte, so decoding picks up again at the next one.
    if (c.length == 0) {
      out.push_back(kOtherCharacter);
      ++i;
      continue;
    }
    const int mapped = mappedByteOf(c.code);
    // Dropped characters such as accents give no byte at all, so the mapped line can have fewer
    // bytes than the text has code points.
    if (mapped != kDroppedCharacter) out.push_back(static_cast<char>(mapped));
    i += static_cast<size_t>(c.length);
  }
  return out;
}

// The current line as a UTF-8 run shows it.
std::string shownLine(const TextReader& reader) {
  const LineStore& store = reader.lineStore;
  std::string shown;
  // The range is counted in bytes of the mapped line, one for each character the rules see, and
  // not in UTF-8 bytes. The place leads from these indexes to the original bytes.
  utf8Encoding().appendShown(shown, store.currentLine, store.currentLinePlace(), 0,
                             static_cast<int32_t>(std::strlen(store.currentLine)), Encoding::Utf8);
  return shown;
}

struct Utf8Lines {
  Lines shown;
  // Has one digit for each entry of `shown`: a line broken into three pieces and followed by
  // another line gives "0110".
  std::string pieces;  // '1' for a line that goes on the file line before it
};

// Every line of a UTF-8 text, checking that the mapped line and the shown
// characters stay in step.
Utf8Lines allUtf8Lines(TextReader& reader) {
  Utf8Lines lines;
  while (char* line = nextLine(reader)) {
    lines.shown.push_back(shownLine(reader));
    // Maps the shown text afresh and expects the reader's line. If an accent went to the wrong
    // piece or a character was lost on one side only, the two would differ here.
    EXPECT_EQ(mappedOf(lines.shown.back()), line) << "line " << lines.shown.size();
    lines.pieces.push_back(reader.lineStore.currentLinePlace().piece ? '1' : '0');
  }
  return lines;
}

std::string showShown(const Lines& lines) {
  // These lines are UTF-8 already, so they are not converted as in show.
  std::string out;
  for (const std::string& line : lines) out += "[" + line + "]";
  return out;
}

TEST(LineReaderTest, LinesOfAUtf8Text) {
  const std::string d254 = times("д", 254), d253 = times("д", 253);
  // A word and its blank take 6 characters. Of the 360, 42 words (252 characters) fit within the
  // limit of 254, and the other 18 form the next piece.
  const std::string words = times("слово ", 60);  // 360 characters
  const std::string accent = "\xCC\x81", softHyphen = "\xC2\xAD", noBreak = "\xC2\xA0";
  // Marks do not count towards the 254 characters, but they take up bytes. The letter а with 1022
  // accents fills 2 + 2 * 1022 = 2046 bytes, so 78 of the 1100 accents go on in the next piece.
  const std::string manyMarks = times(accent, 1100);
  // In contrast to CP866, a line of exactly 254 characters takes its line end with it, so no empty
  // line follows. A longer line is broken after its last blank or tab; failing that, a cut inside
  // a word moves back behind the last character that is no letter, and without such a character it
  // stays at the limit. With 8000 accents, 1022 stay with the а; of the remaining 6978, six fills
  // of 1023 are read past and 840 are shown before the б.
  struct Row {
    const char* name;
    // Where the text holds a zero byte its length is given through sizeof, since a string built
    // from the bare literal would stop at that byte.
    std::string bytes;
    Lines shown;
    std::string pieces;
    // Counts lines of the file rather than delivered pieces, so it equals the number of '0' digits
    // in `pieces`.
    int32_t fileLines;
  } rows[] = {
      {"short lines and their ends",
       "ёлка\r\nи «ёж»\n\r\n\nконец",
       {"ёлка", "и «ёж»", "", "", "конец"},
       "00000",
       5},
      {"a CR inside stays", "\rа\rб\n", {"\rа\rб"}, "0", 1},
      {"a zero byte ends the line",
       std::string("аб\0вг\nеж", sizeof "аб\0вг\nеж" - 1),
       {"аб", "еж"},
       "00",
       2},
      {"a byte order mark is not shown",
       "\xEF\xBB\xBF"
       "ёж\n",
       {"ёж"},
       "0",
       1},
      {"254 characters and LF", d254 + "\nx", {d254, "x"}, "00", 2},
      {"254 characters and CR LF", d254 + "\r\nx", {d254, "x"}, "00", 2},
      {"254 characters and CRs before the LF", d254 + "\r\r\nx", {d254, "x"}, "00", 2},
      {"253 characters and CR LF", d253 + "\r\nx", {d253, "x"}, "00", 2},
      {"254 characters at the end", d254, {d254}, "0", 1},
      {"254 characters, the marks not counted",
       times("а" + accent, 254) + "\nx",
       {times("а" + accent, 254), "x"},
       "00",
       2},
      {"254 characters, the last with an accent, and CR LF",
       d253 + "а" + accent + "\r\nx",
       {d253 + "а" + accent, "x"},
       "00",
       2},
      {"a cut at 254 keeps the accent with its letter",
       d253 + "а" + accent + "ж\n",
       {d253 + "а" + accent, "ж"},
       "01",
       1},
      {"255 characters without a blank are cut at 254", d254 + "ж\nx", {d254, "ж", "x"}, "010", 2},
      {"broken after the last blank within 254",
       words + "\n",
       {times("слово ", 42), times("слово ", 18)},
       "01",
       1},
      {"a blank as the 254th character keeps the piece whole",
       times("а ", 150),
       {times("а ", 127), times("а ", 23)},
       "01",
       1},
      {"a tab is a break point",
       times("д", 250) + "\t" + times("е", 10) + "\n",
       {times("д", 250) + "\t", times("е", 10)},
       "01",
       1},
      {"a no-break space is none",
       times("д", 200) + " " + times("е", 40) + noBreak + times("ж", 40),
       {times("д", 200) + " ", times("е", 40) + noBreak + times("ж", 40)},
       "01",
       1},
      {"three pieces and a line after",
       times("слово ", 100) + "\nконец\n",
       {times("слово ", 42), times("слово ", 42), times("слово ", 16), "конец"},
       "0110",
       2},
      {"an accent belongs to the character before",
       "за" + accent + "мок пере" + softHyphen + "нос\n",
       {"за" + accent + "мок пере" + softHyphen + "нос"},
       "0",
       1},
      {"at the start of a line to the one after", accent + "ёж\n", {accent + "ёж"}, "0", 1},
      {"a line of marks only", accent + softHyphen + "\n", {""}, "0", 1},
      {"more marks than a line holds go on in the next piece",
       "а" + manyMarks + "б\n",
       {"а" + times(accent, 1022), times(accent, 78) + "б"},
       "01",
       1},
      // A line of nothing but marks holds no character, whatever ends it.
      {"a last line of a lone soft hyphen", "рама\n" + softHyphen, {"рама", ""}, "00", 2},
      {"a last line of a zero-width no-break space", "рама\n\xEF\xBB\xBF", {"рама", ""}, "00", 2},
      {"a line of 1,023 accents",
       "рама\n" + times(accent, 1023) + "\nмама",
       {"рама", "", "мама"},
       "000",
       3},
      {"a last line of 1,023 accents", "рама\n" + times(accent, 1023), {"рама", ""}, "00", 2},
      // Marks beyond what the line holds are read past, not kept as lines of
      // their own that would push the words before them out of the kept lines.
      {"a character with more marks than the kept lines hold",
       "а" + times(accent, 8000) + "б\n",
       {"а" + times(accent, 1022), times(accent, 840) + "б"},
       "01",
       1},
      // A piece that would end inside a word, with no blank or tab to break
      // at, breaks after its last character that is no letter.
      {"words joined by no-break spaces",
       times("слово" + noBreak, 60) + "\n",
       {times("слово" + noBreak, 42), times("слово" + noBreak, 18)},
       "01",
       1},
      {"no blank, and the cut falls between two words",
       times("слово,", 42) + times("д", 2) + ",д\n",
       {times("слово,", 42) + times("д", 2), ",д"},
       "01",
       1},
      {"a word cut by the marks that fill the line",
       times("д", 10) + " ра" + times(accent, 1015) + "ма\n",
       {times("д", 10) + " ", "ра" + times(accent, 1015) + "ма"},
       "01",
       1},
      {"invalid bytes are separators shown as U+FFFD",
       "a\xFF"
       "b\xE2\x80x\xD0\n",
       {"a\xEF\xBF\xBD"
        "b\xEF\xBF\xBD\xEF\xBF\xBDx\xEF\xBF\xBD"},
       "0",
       1},
      {"an overlong form is two invalid bytes", "\xC0\x80z", {"\xEF\xBF\xBD\xEF\xBF\xBDz"}, "0", 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    test::TestRun run;
    // Set before the input is passed, so the text is treated as UTF-8 from its first byte, where a
    // byte order mark may stand.
    run.reader.options.encoding = &utf8Encoding();
    run.input(row.bytes);
    Utf8Lines lines = allUtf8Lines(run.reader);
    EXPECT_EQ(lines.shown, row.shown) << showShown(lines.shown);
    EXPECT_EQ(lines.pieces, row.pieces);
    EXPECT_EQ(run.counters.lineNumber, row.fileLines);
  }
}

// Bytes that end in a read error at `failAt`.
struct FailingSource final : InputCursor::Source {
  FailingSource(std::string text, size_t at) : bytes(std::move(text)), failAt(at) {}
  std::string bytes;
  size_t failAt;

  // A read that starts before failAt is shortened to end there and succeeds; only the next one
  // fails. The reader thus gets all the bytes in front of the error.
  long readAt(int64_t offset, char* buffer, size_t size) override {
    const auto at = static_cast<size_t>(offset);
    if (at >= failAt) return -1;
    const size_t n = std::min(size, std::min(failAt, bytes.size()) - at);
    std::memcpy(buffer, bytes.data() + at, n);
    return static_cast<long>(n);
  }
};

// A full line is delivered though the look for its marks met a read error;
// the input ends after it.
TEST(LineReaderTest, AReadErrorAfterAFullUtf8LineEndsTheInputAfterIt) {
  const std::string full = times("д", 254);
  // The source fails right behind the 254th letter, at byte 508. The reader has to look there for
  // marks belonging to that letter, and this look is what fails; the accent and the ж are never
  // delivered.
  FailingSource source(full + "\xCC\x81" + "ж\n", full.size());
  test::TestRun run;
  run.reader.options.encoding = &utf8Encoding();
  run.reader.input.source = &source;
  // The input is put in place by hand here, so the start of the text and the first pass are set up
  // by hand as well.
  beginText(run.reader, 0);
  startPass(run.reader);
  ASSERT_NE(nextLine(run.reader), nullptr);
  EXPECT_EQ(shownLine(run.reader), full);
  EXPECT_EQ(nextLine(run.reader), nullptr);
  EXPECT_EQ(run.counters.lineNumber, 1);
}

// Each character knows its own bytes and the marks that belong to it; each
// line knows where it starts in the file, a piece where the piece before it
// ended.
TEST(LineReaderTest, PlacesAndPositionsOfAUtf8Text) {
  const std::string accent = "\xCC\x81";
  test::TestRun run;
  run.reader.options.encoding = &utf8Encoding();
  // Line 1: an accent before ё, one after а, a tab, a wide character and
  // 247 more letters, so that the line is broken after the blank.
  const std::string line1 = accent + "ёж\tза" + accent + "мок 中 " + times("д", 247) + "\n";
  // The line has 11 characters up to the second blank and 247 after it, 258 in all. That is over
  // 254, so the first piece ends behind that blank.
  run.input("\xEF\xBB\xBF" + line1 + "ab\n");
  const LineStore& store = run.reader.lineStore;

  ASSERT_NE(nextLine(run.reader), nullptr);
  const LinePlace& place = store.currentLinePlace();
  EXPECT_EQ(shownLine(run.reader), accent + "ёж\tза" + accent + "мок 中 ");
  EXPECT_EQ(place.start.offset, 3) << "the byte order mark counts in the offset";
  EXPECT_EQ(place.start.column, 0) << "but is no column";
  EXPECT_EQ(place.start.fileLine, 1);
  // The piece ends inside its file line, so the line is not complete yet; the second piece will be
  // the one that completes it.
  EXPECT_EQ(place.complete, 0);
  // Adds up the bytes in order: accent, ёж, tab, за, accent, мок, blank, 中, blank. The sum is 24,
  // and the next piece starts that many bytes further on.
  EXPECT_EQ(place.rawLength, 2 + 4 + 1 + 4 + 2 + 6 + 1 + 3 + 1);
  struct Char {
    // The index in the mapped line, where marks have no place: the а is number 4 although an
    // accent stands in front of the ё.
    int32_t i;
    // `at` is the first byte of the character itself, while `from` and `to` enclose its marks as
    // well. For ё they are 2, 0 and 4, because the two bytes of the accent come first.
    uint16_t at, from, to;
    // The offset in the file is that of the piece plus `at`: 3 + 9 = 12 for the а.
    int64_t offset;
    // A column counts code points, marks included, so ё is in column 1 behind its accent. On the
    // screen the accent takes no room, the tab at 2 leads to 8, and 中 takes 14 and 15, which puts
    // the blank after it at 16.
    int32_t column, screenColumn;
  } chars[] = {
      {0, 2, 0, 4, 5, 1, 0},         // ё, with the accent before it
      {1, 4, 4, 6, 7, 2, 1},         // ж
      {2, 6, 6, 7, 9, 3, 2},         // the tab
      {4, 9, 9, 13, 12, 5, 9},       // а, with the accent after it
      {5, 13, 13, 15, 16, 7, 10},    // м
      {9, 20, 20, 23, 23, 11, 14},   // 中
      {10, 23, 23, 24, 26, 12, 16},  // the blank
  };
  for (const Char& c : chars) {
    SCOPED_TRACE(c.i);
    EXPECT_EQ(place.at[c.i], c.at);
    EXPECT_EQ(place.from[c.i], c.from);
    EXPECT_EQ(place.to[c.i], c.to);
    TextPosition at = positionOf(place, c.i, utf8Encoding());
    EXPECT_EQ(at.offset, c.offset);
    EXPECT_EQ(at.fileLine, 1);
    EXPECT_EQ(at.column, c.column);
    EXPECT_EQ(at.screenColumn, c.screenColumn);
  }

  ASSERT_NE(nextLine(run.reader), nullptr);
  const LinePlace& piece = store.currentLinePlace();
  EXPECT_EQ(shownLine(run.reader), times("д", 247));
  EXPECT_EQ(piece.piece, 1);
  EXPECT_EQ(piece.complete, 1);
  EXPECT_EQ(piece.start.offset, 3 + 24);
  EXPECT_EQ(piece.start.fileLine, 1);
  // The first piece had 11 characters and 2 accents, hence column 13. On the screen it ended with
  // the blank at 16, hence 17.
  EXPECT_EQ(piece.start.column, 13);
  EXPECT_EQ(piece.start.screenColumn, 17);
  EXPECT_EQ(positionOf(piece, 246, utf8Encoding()).column, 13 + 246);
  EXPECT_EQ(run.counters.lineNumber, 1);

  ASSERT_NE(nextLine(run.reader), nullptr);
  const LinePlace& next = store.currentLinePlace();
  EXPECT_EQ(next.piece, 0);
  // Counted from the start of the file, so the byte order mark is added to the bytes of the first
  // line, its LF included.
  EXPECT_EQ(next.start.offset, static_cast<int64_t>(3 + line1.size()));
  EXPECT_EQ(next.start.fileLine, 2);
  EXPECT_EQ(next.start.column, 0);
  EXPECT_EQ(run.counters.lineNumber, 2);
}

// Where the bytes of a text lead from a given place: CP866 counts bytes,
// UTF-8 code points; tabs go to the next multiple of 8 on the screen, wide
// characters take two columns and marks none.
TEST(LineReaderTest, AdvanceOverTheBytesOfEachEncoding) {
  const TextPosition lineStart{.offset = 100, .fileLine = 4, .column = 0, .screenColumn = 0};
  // Column and screen column differ on purpose: a tab has to go by the screen column. From 7, "x"
  // leads to 8 and the two tabs to 16 and 24, while the column only grows from 5 to 8.
  const TextPosition inLine{.offset = 100, .fileLine = 4, .column = 5, .screenColumn = 7};
  // The accent and the soft hyphen are both a column of the text, but only the accent takes no
  // room on the screen. An incomplete sequence counts byte by byte, so "\xFF\xE2\x80" makes three
  // columns.
  struct Row {
    const char* name;
    const TextEncoding* encoding;
    TextPosition from;
    std::string bytes;
    TextPosition expected;
  } rows[] = {
      {"CP866 letters", &cp866Encoding(), lineStart, test::cp("абв"), {103, 4, 3, 3}},
      {"CP866: a UTF-8 letter is two bytes", &cp866Encoding(), lineStart, "д", {102, 4, 2, 2}},
      {"CP866 tab", &cp866Encoding(), lineStart, "a\tb", {103, 4, 3, 9}},
      {"CP866 line feed", &cp866Encoding(), inLine, "ab\ncd", {105, 5, 2, 2}},
      {"UTF-8 letters", &utf8Encoding(), lineStart, "абв", {106, 4, 3, 3}},
      {"UTF-8 accent", &utf8Encoding(), lineStart, "а\xCC\x81", {104, 4, 2, 1}},
      {"UTF-8 soft hyphen", &utf8Encoding(), lineStart, "а\xC2\xAD", {104, 4, 2, 2}},
      {"UTF-8 wide character", &utf8Encoding(), lineStart, "中x", {104, 4, 2, 3}},
      {"UTF-8 emoji", &utf8Encoding(), lineStart, "\xF0\x9F\x98\x80", {104, 4, 1, 2}},
      {"UTF-8 tabs within a line", &utf8Encoding(), inLine, "x\t\t", {103, 4, 8, 24}},
      {"UTF-8 tab at a multiple of 8", &utf8Encoding(), lineStart, "12345678\t", {109, 4, 9, 16}},
      {"UTF-8 invalid bytes, one column each",
       &utf8Encoding(),
       lineStart,
       "\xFF\xE2\x80",
       {103, 4, 3, 3}},
      {"UTF-8 CR LF", &utf8Encoding(), inLine, "\xD0\xB0\r\n", {104, 5, 0, 0}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TextPosition at = row.encoding->advance(row.from, row.bytes.data(), row.bytes.size());
    EXPECT_EQ(at.offset, row.expected.offset);
    EXPECT_EQ(at.fileLine, row.expected.fileLine);
    EXPECT_EQ(at.column, row.expected.column);
    EXPECT_EQ(at.screenColumn, row.expected.screenColumn);
  }
}

// CP866 takes the runs between tabs and line feeds whole: over any bytes,
// from any place, it leads where a byte at a time leads.
TEST(LineReaderTest, Cp866AdvanceGoesWhereAByteAtATimeGoes) {
  // The fixed seed gives the same inputs on each run, so a failure can be repeated.
  std::mt19937 rng(11);
  // Tabs and line feeds appear twice in the choice and so come up often, which makes for many
  // short runs. The zero byte, 0x08, 0x0B and CR are there because they must advance one column
  // like a letter.
  const std::string some =
      "a\t\n\r " + test::cp("яЁ") + std::string(1, '\0') + "\x09\x0A\x0B\x08\xFF";
  for (int round = 0; round < 2000; ++round) {
    std::string bytes;
    const size_t length = rng() % 40;
    for (size_t i = 0; i < length; ++i) bytes.push_back(some[rng() % some.size()]);
    const TextPosition from{.offset = static_cast<int64_t>(rng() % 1000),
                            .fileLine = 1 + static_cast<int32_t>(rng() % 5),
                            .column = static_cast<int32_t>(rng() % 20),
                            .screenColumn = static_cast<int32_t>(rng() % 30)};
    // The model for comparison takes one step for each byte. A line feed puts both columns back to
    // 0 and is not counted in the new line; a tab at screen column 9 leads to (9 / 8 + 1) * 8 =
    // 16.
    TextPosition expected = from;
    for (const char c : bytes) {
      ++expected.offset;
      if (c == '\n') {
        ++expected.fileLine;
        expected.column = expected.screenColumn = 0;
        continue;
      }
      ++expected.column;
      expected.screenColumn =
          c == '\t' ? (expected.screenColumn / 8 + 1) * 8 : expected.screenColumn + 1;
    }
    const TextPosition at = cp866Encoding().advance(from, bytes.data(), bytes.size());
    SCOPED_TRACE(::testing::PrintToString(bytes));
    // ASSERT ends the test at the first wrong round, with its bytes in the trace, instead of
    // reporting up to 2000 of them.
    ASSERT_EQ(at.offset, expected.offset);
    ASSERT_EQ(at.fileLine, expected.fileLine);
    ASSERT_EQ(at.column, expected.column);
    ASSERT_EQ(at.screenColumn, expected.screenColumn);
  }
}

// UTF-8 counts the runs of ASCII and two-byte Cyrillic whole: over any
// sequence of characters it leads where one character at a time leads
// (each character's own step is held by the table above).
TEST(LineReaderTest, Utf8AdvanceGoesWhereACharacterAtATimeGoes) {
  std::mt19937 rng(13);
  // Each piece begins a character: none starts with a continuation byte.
  const char* pieces[] = {"a",        "\t",       "\n",       "\r",   " ",    "я",
                          "ё",        "Ѣ",        "\xD0",     "\xD1", "\xFF", "\xE2\x80",
                          "\xC2\xAD", "\xCC\x81", "\xD2\x83", "中",   "😀"};
  for (int round = 0; round < 2000; ++round) {
    const TextPosition from{.offset = static_cast<int64_t>(rng() % 1000),
                            .fileLine = 1 + static_cast<int32_t>(rng() % 5),
                            .column = static_cast<int32_t>(rng() % 20),
                            .screenColumn = static_cast<int32_t>(rng() % 30)};
    std::string bytes;
    TextPosition expected = from;
    const size_t count = rng() % 30;
    for (size_t i = 0; i < count; ++i) {
      const std::string piece = pieces[rng() % std::size(pieces)];
      bytes += piece;
      // The expected place comes from the same function, called for one piece at a time. This
      // shows only that splitting the text makes no difference, not that a single step is right.
      expected = utf8Encoding().advance(expected, piece.data(), piece.size());
    }
    const TextPosition at = utf8Encoding().advance(from, bytes.data(), bytes.size());
    SCOPED_TRACE(::testing::PrintToString(bytes));
    ASSERT_EQ(at.offset, expected.offset);
    ASSERT_EQ(at.fileLine, expected.fileLine);
    ASSERT_EQ(at.column, expected.column);
    ASSERT_EQ(at.screenColumn, expected.screenColumn);
  }
}

// A line of exactly 254 characters ends its file line: the next line starts
// the next file line, at its first byte.
TEST(LineReaderTest, PositionAfterAFullUtf8Line) {
  for (const char* end : {"\n", "\r\n", "\r\r\n"}) {
    SCOPED_TRACE(::testing::PrintToString(end));
    test::TestRun run;
    run.reader.options.encoding = &utf8Encoding();
    const std::string full = times("д", 254) + end;
    run.input(full + "ж\n");
    ASSERT_NE(nextLine(run.reader), nullptr);
    EXPECT_EQ(run.reader.lineStore.currentLinePlace().complete, 1);
    ASSERT_NE(nextLine(run.reader), nullptr);
    const LinePlace& place = run.reader.lineStore.currentLinePlace();
    EXPECT_EQ(place.piece, 0);
    // The CRs and the LF belong to the line they end: with "\r\r\n" the next line starts at 508 +
    // 3 = 511.
    EXPECT_EQ(place.start.offset, static_cast<int64_t>(full.size()));
    EXPECT_EQ(place.start.fileLine, 2);
    EXPECT_EQ(place.start.column, 0);
    EXPECT_EQ(place.start.screenColumn, 0);
  }
}

// Behind a word-processor header the text's positions go on from the
// header's own line feeds and bytes.
TEST(LineReaderTest, PositionsBehindAWordProcessorHeader) {
  std::string header(128, 'H');
  header[10] = '\n';
  header[100] = '\n';
  for (const bool mark : {false, true}) {
    SCOPED_TRACE(mark ? "with a byte order mark" : "without");
    test::TestRun run;
    run.reader.options.encoding = &utf8Encoding();
    run.reader.options.wordMode = 1;
    // The second argument is the offset at which the text begins, right behind the 128 bytes of
    // the header.
    run.input(header + (mark ? "\xEF\xBB\xBF" : "") + "ёлка\rx\nя", 128);
    ASSERT_NE(nextLine(run.reader), nullptr);
    EXPECT_EQ(shownLine(run.reader), "ёлка\rx");
    const LinePlace& place = run.reader.lineStore.currentLinePlace();
    // The mark moves the offset by its three bytes but not the column, which is 27 in both rounds.
    EXPECT_EQ(place.start.offset, mark ? 131 : 128);
    EXPECT_EQ(place.start.fileLine, 3);
    EXPECT_EQ(place.start.column, 27);
    EXPECT_EQ(positionOf(place, 5, utf8Encoding()).column, 27 + 5);
    ASSERT_NE(nextLine(run.reader), nullptr);
    const LinePlace& next = run.reader.lineStore.currentLinePlace();
    EXPECT_EQ(next.start.fileLine, 4);
    EXPECT_EQ(next.start.column, 0);
  }
}

// The paragraph rule asks what the next file line holds, also when the
// current line is one piece of a long one; asking leaves the reading as it
// was.
TEST(LineReaderTest, FollowingFileLineOfAUtf8Text) {
  // These give 360 and 600 characters, which are delivered as two and three pieces.
  const std::string twoPieces = times("слово ", 60);
  const std::string threePieces = times("слово ", 100);
  struct Row {
    const char* name;
    std::string bytes;
    int reads;  // lines read before asking
    bool peekFirst;
    // None stands for the end of the input. A final LF does not open another line, so a text that
    // stops right after it also expects None.
    FollowingLine expected;
  } rows[] = {
      {"a piece, then an empty line", twoPieces + "\n\nдальше\n", 1, false, FollowingLine::Empty},
      {"a piece, then a line of text", twoPieces + "\nдальше\n", 1, false, FollowingLine::Text},
      {"a piece at the end of the input", twoPieces, 1, false, FollowingLine::None},
      {"a piece, then the last line end", twoPieces + "\n", 1, false, FollowingLine::None},
      {"the first of three pieces", threePieces + "\n\nx", 1, false, FollowingLine::Empty},
      {"the second of three pieces", threePieces + "\nx", 2, false, FollowingLine::Text},
      {"the next piece already read ahead", threePieces + "\n\nx", 1, true, FollowingLine::Empty},
      {"the last piece", twoPieces + "\n\nx", 2, false, FollowingLine::Empty},
      {"the last piece, then text", twoPieces + "\nx", 2, false, FollowingLine::Text},
      {"a short line", "а\n\nб", 1, false, FollowingLine::Empty},
      {"a piece, then a full line", twoPieces + "\n" + times("д", 254) + "\n", 1, false,
       FollowingLine::Text},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A first run reads the whole text undisturbed. Its lines, pieces and line count are what the
    // second run must still deliver after being asked in the middle.
    test::TestRun fresh;
    fresh.reader.options.encoding = &utf8Encoding();
    fresh.input(row.bytes);
    const Utf8Lines expected = allUtf8Lines(fresh.reader);

    test::TestRun run;
    run.reader.options.encoding = &utf8Encoding();
    run.input(row.bytes);
    for (int k = 0; k < row.reads; ++k) ASSERT_NE(nextLine(run.reader), nullptr);
    // With the next piece already held as look-ahead, the answer has to come from beyond it: the
    // held piece still belongs to the current file line.
    if (row.peekFirst) {
      ASSERT_NE(peekLine(run.reader), nullptr);
    }
    EXPECT_EQ(followingFileLine(run.reader), row.expected);
    EXPECT_EQ(followingFileLine(run.reader), row.expected) << "asked twice";
    Utf8Lines rest = allUtf8Lines(run.reader);
    // Together with the lines read before asking, the rest must make up the full list, so asking
    // may neither swallow a piece nor deliver one twice.
    EXPECT_EQ(rest.shown, Lines(expected.shown.begin() + row.reads, expected.shown.end()));
    EXPECT_EQ(rest.pieces, expected.pieces.substr(static_cast<size_t>(row.reads)));
    EXPECT_EQ(run.counters.lineNumber, fresh.counters.lineNumber);
  }
}

// Resuming skips file lines, whatever their pieces; in word-processor mode
// the wrapped lines, as for CP866.
TEST(LineReaderTest, SkipLinesCountsFileLinesOfAUtf8Text) {
  const std::string text = times("слово ", 100) + "\nб\nв\n";  // three pieces, two lines
  struct Row {
    const char* name;
    int wordMode;
    // In plain mode one skip covers all the pieces of a long line. Skipping 1 therefore ends on
    // the third piece, with its 16 words, and nextLine goes on with "б".
    int32_t count;
    // As for CP866, the read that finds the end is included: three file lines and that read give
    // 4.
    int32_t skipped;
    std::string lastRead;
    std::string next;  // the line nextLine gives after
    // Stays 0 in word mode too: wrapped lines count as lines of their own there and not as pieces.
    int nextPiece;
  } rows[] = {
      {"the long line", 0, 1, 1, times("слово ", 16), "б", 0},
      {"and the next", 0, 2, 2, "б", "в", 0},
      {"beyond the end", 0, 10, 4, "в", "", 0},
      {"word processor: wrapped lines", 1, 2, 2, times("слово ", 11), times("слово ", 11), 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    test::TestRun run;
    run.reader.options.encoding = &utf8Encoding();
    run.reader.options.wordMode = row.wordMode;
    run.input(text);
    EXPECT_EQ(skipLines(run.reader, row.count), row.skipped);
    EXPECT_EQ(shownLine(run.reader), row.lastRead);
    EXPECT_EQ(run.counters.lineNumber, 0);
    // An empty `next` stands for the end of the input, not for an empty line.
    if (row.next.empty()) {
      EXPECT_EQ(nextLine(run.reader), nullptr);
      continue;
    }
    ASSERT_NE(nextLine(run.reader), nullptr);
    EXPECT_EQ(shownLine(run.reader), row.next);
    EXPECT_EQ(run.reader.lineStore.currentLinePlace().piece, row.nextPiece);
    EXPECT_EQ(run.counters.lineNumber, 1);
  }
}

// In word-processor mode a UTF-8 text is read as its CP866 form would be:
// the page width counts characters, and the 0x1F and full-stop rules see
// the mapped characters. The shown characters follow what is dropped.
TEST(LineReaderTest, WordProcessorModeOnAUtf8Text) {
  struct Row {
    const char* name;
    // As for CP866 one less than this is read, but in characters: width 6 takes the five letters
    // of "за́мок" although its accent adds a code point and two bytes.
    int pageWidth;
    std::string text;     // UTF-8
    // Written with the replacements the mapping makes: ё becomes е, the angle quotes become ", the
    // dash becomes - and the ellipsis a full stop.
    std::string asCp866;  // its CP866 form, in UTF-8 for readability
    Lines shown;
  } rows[] = {
      {"the width counts characters",
       10,
       "ёжик ёжик ёжик",
       "ежик ежик ежик",
       {"ёжик ", "ёжик ", "ёжик"}},
      {"marks are no characters", 6, "за\xCC\x81мок ёж", "замок еж", {"за\xCC\x81мок", " ёж"}},
      {"typographic punctuation", 8, "«ёж» — да", "\"еж\" - да", {"«ёж» — ", "да"}},
      {"0x1F vanishes",
       70,
       "ё\x1Fж\x1F\x1F"
       "ик\n",
       "е\x1Fж\x1F\x1F"
       "ик\n",
       {"ёжик"}},
      {"a formatting command", 70, ".pa.«Ёж»\n", ".pa.\"Еж\"\n", {"«Ёж»"}},
      {"an ellipsis is a full stop", 70, "…pa.Ёж\n", ".pa.Еж\n", {"Ёж"}},
      {"0x1F before the full stops", 70, "\x1F.а\x1F.«б»\n", "\x1F.а\x1F.\"б\"\n", {"«б»"}},
      {"the cut counts the 0x1F characters",
       10,
       "аб\x1F\x1Fвг ёжик\n",
       "аб\x1F\x1Fвг ежик\n",
       {"абвг ", "ёжик"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The CP866 reader serves as the measure: its lines for the mapped form are what the UTF-8 run
    // must produce byte for byte, with the same line count.
    test::TestRun cp866Run;
    cp866Run.reader.options.wordMode = 1;
    cp866Run.reader.options.pageWidth = row.pageWidth;
    cp866Run.input(test::cp(row.asCp866));
    const Lines expected = allLines(cp866Run.reader);

    test::TestRun run;
    run.reader.options.encoding = &utf8Encoding();
    run.reader.options.wordMode = 1;
    run.reader.options.pageWidth = row.pageWidth;
    run.input(row.text);
    Lines lines;
    Lines shown;
    while (char* line = nextLine(run.reader)) {
      lines.emplace_back(line);
      // Taken inside the loop, since the place of the current line is only valid until the next
      // call of nextLine.
      shown.push_back(shownLine(run.reader));
    }
    EXPECT_EQ(lines, expected) << show(lines);
    EXPECT_EQ(shown, row.shown) << showShown(shown);
    EXPECT_EQ(run.counters.lineNumber, cp866Run.counters.lineNumber);
  }
}

TEST(LineReaderTest, SkipLinesStopsAtAReadError) {
  test::TestRun run;
  test::FailingSource source("a\nb\nc\nd\n", 4);
  run.reader.input.source = &source;
  // Falling short of the count does not tell an error from a normal end, so readFailed is asked as
  // well.
  EXPECT_LT(skipLines(run.reader, 100), 100);
  EXPECT_TRUE(run.reader.readFailed());
  // At a normal end the last line read stays current; after an error an empty one is expected.
  EXPECT_STREQ(run.reader.lineStore.currentLine, "") << "no line after the error";
  rewindInput(run.reader);
  EXPECT_TRUE(run.reader.readFailed()) << "going back does not make the input whole";
}

// A failed read keeps its reason for the message that names it: the errno
// of the read, or EIO from a source that gives none (whatever errno held
// before).
TEST(LineReaderTest, AReadErrorKeepsItsReason) {
  struct SilentSource final : InputCursor::Source {
    long readAt(int64_t, char*, size_t) override { return -1; }
  };
  test::FailingSource failing("a\nb\n", 2);
  failing.failWith = ENXIO;
  SilentSource silent;
  const struct {
    const char* what;
    InputCursor::Source* source;
    int error;
  } rows[] = {{"a source's errno", &failing, ENXIO}, {"a source that says nothing", &silent, EIO}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    test::TestRun run;
    run.reader.input.source = row.source;
    // A stale value that must not show up as the reason: the silent source leaves errno alone, and
    // the reader still has to report EIO.
    errno = ENOENT;
    // The loop body is empty because only the error that ends the reading is of interest.
    while (nextLine(run.reader) != nullptr) {
    }
    EXPECT_EQ(run.reader.readError(), row.error);
  }

  // A real descriptor whose reads fail: a directory.
  test::TempDir dir;
  // Opening a directory for reading succeeds, and only the read itself fails, with EISDIR. This
  // covers the path through a real descriptor, which the sources above replace.
  const int fd = open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  test::TestRun run;
  setInput(run.reader, fd, 0);
  EXPECT_EQ(nextLine(run.reader), nullptr);
  EXPECT_EQ(run.reader.readError(), EISDIR);
  // The test opened the descriptor and closes it itself, after the last use by the reader.
  close(fd);
}

}  // namespace
}  // namespace qlt
