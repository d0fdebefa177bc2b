#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "support/test_support.h"
#include "text.h"

namespace qlt {
namespace {

using Lines = std::vector<std::string>;

std::string repeat(char byte, size_t n) {
  return std::string(n, byte);
}

std::string show(const Lines& lines) {
  std::string out;
  for (const std::string& line : lines) out += "[" + test::utf8(line) + "]";
  return out;
}

// Every line nextLine delivers until the end of the input.
Lines allLines(TextReader& reader) {
  Lines lines;
  while (char* line = nextLine(reader)) {
    EXPECT_EQ(line, reader.lineStore.currentLine);
    lines.emplace_back(line);
  }
  return lines;
}

struct ReadCase {
  const char* name;
  int wordMode;
  int pageWidth;
  int logScan;
  std::string bytes;
  Lines expected;
};

TEST(LineReaderTest, LinesOfEachMode) {
  const std::string x60 = repeat('x', 60), y20 = repeat('y', 20);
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
    test::TestRun run;
    run.reader.options.wordMode = c.wordMode;
    run.reader.options.pageWidth = c.pageWidth;
    run.reader.logScan = c.logScan;
    run.input(c.bytes);
    Lines lines = allLines(run.reader);
    EXPECT_EQ(lines, c.expected) << show(lines);
    EXPECT_EQ(run.counters.lineNumber, static_cast<int32_t>(c.expected.size()));
  }
}

// readLine reads any stream in the reader's mode, but leaves the reader's
// own lines and counters alone.
TEST(LineReaderTest, ReadLineFillsTheGivenBufferAndReportsTheEnd) {
  test::TestRun run;
  run.reader.options.wordMode = 1;
  run.reader.options.pageWidth = 6;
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
  EXPECT_EQ(run.counters.lineNumber, 9);
  EXPECT_STREQ(store.history[6], "l9");
  EXPECT_STREQ(store.history[0], "l3");

  // A new pass pushes its empty starting line in front of the kept ones.
  rewindInput(run.reader);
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
  run.reader.options.pageWidth = 10;
  run.input("first\nabcd efgh ij\n");
  ASSERT_NE(nextLine(run.reader), nullptr);

  // The read ahead is cut at the page width like any line, and reading it
  // twice reads nothing more.
  char* peeked = peekLine(run.reader);
  ASSERT_EQ(peeked, store.lookAhead);
  EXPECT_STREQ(peeked, "abcd ");
  EXPECT_EQ(peekLine(run.reader), peeked);
  EXPECT_EQ(store.lookAheadState, 1);
  EXPECT_EQ(run.counters.lineNumber, 1);
  EXPECT_STREQ(store.currentLine, "first");

  EXPECT_EQ(allLines(run.reader), (Lines{"abcd ", "efgh ij"}));
  EXPECT_EQ(run.counters.lineNumber, 3);
  EXPECT_STREQ(store.history[4], "first");
  EXPECT_STREQ(store.history[5], "abcd ");
}

TEST(LineReaderTest, PeekLineAtTheEnd) {
  test::TestRun run;
  const LineStore& store = run.reader.lineStore;
  run.input("only\n");
  ASSERT_NE(nextLine(run.reader), nullptr);
  EXPECT_EQ(peekLine(run.reader), nullptr);
  EXPECT_EQ(store.lookAheadState, 2);
  EXPECT_EQ(peekLine(run.reader), nullptr);

  EXPECT_EQ(nextLine(run.reader), nullptr);
  EXPECT_STREQ(store.currentLine, "only");
  EXPECT_STREQ(store.history[6], "only");
  EXPECT_EQ(run.counters.lineNumber, 1);

  // The end once met stays, even if the file grows.
  FILE* input = run.file();
  std::fseek(input, 0, SEEK_END);
  std::fputs("more\n", input);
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
    run.reader.options.pageWidth = 6;
    run.input(row.bytes);
    EXPECT_EQ(skipLines(run.reader, row.count), row.reads);
    EXPECT_STREQ(run.reader.lineStore.currentLine, row.lastRead);
    EXPECT_EQ(run.counters.lineNumber, 0);
    EXPECT_STREQ(run.reader.lineStore.history[6], "");
  }
}

TEST(LineReaderTest, SkipLinesStopsAtAReadError) {
  test::TestRun run;
  test::FailingSource source("a\nb\nc\nd\n", 4);
  run.reader.input.source = &source;
  EXPECT_LT(skipLines(run.reader, 100), 100);
  EXPECT_TRUE(run.reader.readFailed());
  EXPECT_STREQ(run.reader.lineStore.currentLine, "") << "no line after the error";
  rewindInput(run.reader);
  EXPECT_TRUE(run.reader.readFailed()) << "going back does not make the input whole";
}

}  // namespace
}  // namespace qlt
