// Hostile and broken inputs, run logs and options against the real binary:
// every run either completes its frame in the run log or ends with a "!  "
// message and status 1, and none crashes, hangs or leaves a broken record.
//
// A directory as the input and as the run log is in run_flow_test.cpp.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "e2e/e2e_support.h"
#include "support/process.h"
#include "support/test_support.h"
#include "support/zip_files.h"

namespace qlt::test {
namespace {

bool isLetter(unsigned char b) {
  return (b >= 0x80 && b <= 0xAF) || (b >= 0xE0 && b <= 0xEF);
}

// Bytes from a fixed seed, the same on every run.
std::string randomBytes(size_t size, unsigned seed) {
  std::mt19937 gen(seed);
  std::string bytes(size, '\0');
  for (char& b : bytes) b = static_cast<char>(gen() & 0xFF);
  return bytes;
}

// Random text of a few letters, blanks, tabs, full stops and line ends, and
// now and then any byte: many words alike, so many findings, some of them
// across lines and next to tabs.
std::string randomText(size_t size, unsigned seed) {
  const std::string letters = cp("аеорст");
  std::mt19937 gen(seed);
  std::string text(size, '\0');
  for (char& b : text) {
    unsigned pick = gen() % 16;
    b = pick == 0   ? static_cast<char>(gen() & 0xFF)
        : pick == 1 ? '\t'
        : pick <= 3 ? ' '
        : pick == 4 ? '\n'
        : pick == 5 ? '.'
                    : letters[gen() % letters.size()];
  }
  return text;
}

// Ten megabytes without a line end: Latin words, and now and then a word of
// Cyrillic letters, so that words come out and a few of them pair up.
std::string tenMegabyteLine() {
  const size_t kSize = size_t{10} << 20;
  std::mt19937 gen(1222);
  std::string text;
  text.reserve(kSize + 16);
  while (text.size() < kSize) {
    bool cyrillic = gen() % 30 == 0;
    for (unsigned n = 2 + gen() % 8; n > 0; --n) {
      unsigned k = gen() % 32;
      text += cyrillic ? static_cast<char>(k < 16 ? 0xA0 + k : 0xE0 + k - 16)
                       : static_cast<char>('a' + k % 26);
    }
    text += ' ';
  }
  text.resize(kSize);
  return text;
}

// What a plain-mode run counts in `bytes`: reads of at most 254 bytes that
// end after a line feed, each cut at a zero byte; a run of letters gives a
// word per 32 letters begun.
Trailer countAsRead(const std::string& bytes) {
  Trailer t;
  for (size_t at = 0; at < bytes.size();) {
    size_t end = at;
    while (end < bytes.size() && end - at < 254 && bytes[end] != '\n') ++end;
    if (end < bytes.size() && end - at < 254) ++end;  // the line feed
    std::string line = bytes.substr(at, end - at);
    at = end;
    ++t.lines;
    line.resize(std::min(line.size(), line.find('\0')));
    size_t run = 0;
    for (size_t i = 0; i <= line.size(); ++i) {
      if (i < line.size() && isLetter(static_cast<unsigned char>(line[i]))) {
        ++run;
        continue;
      }
      t.words += static_cast<unsigned>((run + 31) / 32);
      run = 0;
    }
  }
  return t;
}

// A marker line stands under `text`: a tab under a tab and a blank under any
// other byte, and carets under whole runs of letters. Returns the number of
// caret runs, or -1 when the marker does not fit the text.
int caretRuns(const std::string& marker, const std::string& text) {
  if (marker.empty() || marker.size() > text.size() || marker.back() != '^') return -1;
  int runs = 0;
  for (size_t i = 0; i < marker.size(); ++i) {
    bool letter = isLetter(static_cast<unsigned char>(text[i]));
    if (marker[i] != '^') {
      if (marker[i] != (text[i] == '\t' ? '\t' : ' ')) return -1;
      continue;
    }
    if (!letter) return -1;
    bool starts = i == 0 || marker[i - 1] != '^';
    bool ends = i + 1 == marker.size() || marker[i + 1] != '^';
    // A marked run takes every letter of the run in the line.
    if (starts && i > 0 && isLetter(static_cast<unsigned char>(text[i - 1]))) return -1;
    if (ends && i + 1 < text.size() && isLetter(static_cast<unsigned char>(text[i + 1]))) return -1;
    if (starts) ++runs;
  }
  return runs;
}

std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  for (size_t at = 0;;) {
    size_t end = text.find("\r\n", at);
    lines.push_back(text.substr(at, end - at));
    if (end == std::string::npos) return lines;
    at = end + 2;
  }
}

struct Frame {
  Trailer trailer;
  unsigned records = 0;
};

// `appended` is one whole frame of a run on `fileName` without a wordcount
// dump: the header, finding records each complete and fitting its lines, and
// the trailer, which `frame` receives.
::testing::AssertionResult wholeFrame(const std::string& appended, const std::string& fileName,
                                      const RunResult& run, Frame* frame) {
  std::string header = logHeader(fileName, run.dateBefore);
  if (appended.rfind(header, 0) != 0) {
    header = logHeader(fileName, run.dateAfter);
    if (appended.rfind(header, 0) != 0)
      return ::testing::AssertionFailure() << "no header: " << utf8(appended.substr(0, 300));
  }
  const std::string separator = "\r\n" + std::string(66, '=') + "\r\n";
  size_t trailerAt = appended.rfind(separator);
  if (trailerAt == std::string::npos || trailerAt < header.size())
    return ::testing::AssertionFailure() << "no trailer: " << utf8(appended.substr(header.size()));
  Trailer& t = frame->trailer;
  std::string counters = appended.substr(trailerAt + separator.size());
  if (std::sscanf(counters.c_str(),
                  cp("Строк: %u  Начало: %u  Слов: %u      Срабатываний: %u  Записано: %u").c_str(),
                  &t.lines, &t.start, &t.words, &t.findings, &t.written) != 5 ||
      appended.substr(trailerAt) != logTrailer(t))
    return ::testing::AssertionFailure() << "bad trailer: " << utf8(appended.substr(trailerAt));

  const std::string body = appended.substr(header.size(), trailerAt - header.size());
  const std::string numbersStart = "\r\n" + std::string(24, ' ') + "line ";
  for (size_t at = 0; at < body.size(); ++frame->records) {
    auto broken = [&](const char* why) {
      return ::testing::AssertionFailure() << "record " << frame->records + 1 << " " << why << ":\n"
                                           << utf8(body.substr(at, 2000));
    };
    size_t numbersAt = body.find(numbersStart, at);
    size_t end = numbersAt == std::string::npos ? numbersAt : body.find("\r\n", numbersAt + 2);
    if (body.compare(at, 2, "\r\n") != 0 || end == std::string::npos) return broken("is cut short");
    unsigned line = 0, sim = 0, dist = 0, badness = 0;
    std::string numbers = body.substr(numbersAt, end + 2 - numbersAt);
    if (std::sscanf(numbers.c_str() + numbersStart.size() - 5,
                    "line %u   sim = %u  dist = %u  badness = %u", &line, &sim, &dist,
                    &badness) != 4 ||
        numbers != numbersLine(line, sim, dist, badness) || badness > sim)
      return broken("has a bad numbers line");
    std::vector<std::string> lines = splitLines(body.substr(at + 2, numbersAt - at - 2));
    for (const std::string& l : lines)
      if (l.size() > 254 || l.find('\0') != std::string::npos) return broken("holds no line");
    size_t n = lines.size();
    bool oneLine = n == 2 && caretRuns(lines[1], lines[0]) == 2;
    bool twoLines = n >= 4 && n <= 10 && caretRuns(lines[1], lines[0]) == 1 &&
                    caretRuns(lines[n - 1], lines[n - 2]) == 1;
    if (!oneLine && !twoLines) return broken("has no marked words");
    at = end + 2;
  }
  return ::testing::AssertionSuccess();
}

const std::string kNoLog = "(none)";

struct BadCase {
  const char* name = "";
  std::string input{};  // file name
  std::string text{};   // its bytes (CP866)
  std::vector<std::string> args{};
  int status = 0;
  std::string message{};  // status 1: what standard output shows after the banner
  std::string errors{};   // status 1: the detail line on standard error
  // Status 0: the frame appended (with @DATE@); empty: counted from the text
  // as plain-mode lines and words, every finding recorded.
  std::string frame{};
  std::string seedLog = kNoLog;         // quillet.log before the run
  std::string (*generate)() = nullptr;  // the text, when too large to spell out
  unsigned leastRecords = 0;            // findings expected at the least
  int timeoutMs = 30000;
};

void PrintTo(const BadCase& c, std::ostream* os) {
  *os << c.name;
}

class BadInput : public ::testing::TestWithParam<BadCase> {};

TEST_P(BadInput, CompleteFrameOrMessage) {
  const BadCase& c = GetParam();
  TempDir dir;
  const std::string text = c.generate ? c.generate() : c.text;
  writeFile(dir.file(c.input), text);
  if (c.seedLog != kNoLog) writeFile(dir.file("quillet.log"), c.seedLog);

  RunResult r = runQlt(dir, c.args, {}, c.timeoutMs);

  ASSERT_FALSE(r.timedOut);
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.errors, c.errors);
  EXPECT_EQ(r.status, c.status);
  EXPECT_TRUE(startsWithBanner(r.output)) << utf8(r.output.substr(0, 500));
  bool logThere = std::filesystem::exists(dir.file("quillet.log"));
  std::string log = logThere ? readFile(dir.file("quillet.log")) : kNoLog;
  if (c.status != 0) {
    EXPECT_EQ(afterBanner(r.output), c.message + "\n");
    EXPECT_EQ(log, c.seedLog) << "the run log is left alone";
    return;
  }
  EXPECT_EQ(r.output.find("!  "), std::string::npos) << utf8(r.output.substr(0, 2000));
  ASSERT_TRUE(logThere);
  std::string seed = c.seedLog == kNoLog ? "" : c.seedLog;
  ASSERT_EQ(log.substr(0, seed.size()), seed) << "the run log is only appended to";
  std::string appended = log.substr(seed.size());
  Frame frame;
  ASSERT_TRUE(wholeFrame(appended, c.input, r, &frame));
  EXPECT_EQ(frame.trailer.findings, frame.records);
  EXPECT_EQ(frame.trailer.written, frame.records);
  if (!c.frame.empty()) {
    EXPECT_TRUE(logMatches(appended, c.frame, r));
  } else {
    Trailer read = countAsRead(text);
    EXPECT_EQ(frame.trailer.lines, read.lines);
    EXPECT_EQ(frame.trailer.start, 0u);
    EXPECT_EQ(frame.trailer.words, read.words);
  }
  EXPECT_GE(frame.records, c.leastRecords);
}

std::string emptyFrame(const std::string& name, Trailer t) {
  return logHeader(name, "@DATE@") + logTrailer(t);
}

const std::string kLetters254(254, '\xA0');  // а
const std::string kCarets254(254, '^');

// Two 254-letter reads of one run: every word of the second read pairs with
// the word before it, and the earlier word is the whole run of the first.
std::string longRunsFrame() {
  std::string frame = logHeader("long.txt", "@DATE@");
  // 32 letters after 30, six times 32 after 32, then 30 after 32: no gap, so
  // the badness is the similarity.
  const unsigned sims[] = {10706, 23781, 23781, 23781, 23781, 23781, 23781, 10540};
  for (unsigned sim : sims)
    frame += "\r\n" + kLetters254 + "\r\n" + kCarets254 + "\r\n" + kLetters254 + "\r\n" +
             kCarets254 + numbersLine(2, sim, 0, sim);
  return frame + logTrailer({.lines = 3, .start = 0, .words = 16, .findings = 8, .written = 8});
}

// A -a -c0 run on kText after a 128-byte header, in word-processor mode.
const std::string kDocText = std::string(128, 'h') + cp(kText);

const std::string kTextRun =
    logHeader("text.txt", "1.2.2027") +
    logTrailer({.lines = 2, .start = 0, .words = 4, .findings = 1, .written = 1});

const std::string kRunWithARecord =
    logHeader("text.txt", "1.2.2027") + pairRecord(1) +
    logTrailer({.lines = 1, .start = 0, .words = 2, .findings = 1, .written = 1});

std::string cutAfter(const std::string& log, const std::string& tail) {
  return log.substr(0, log.rfind(tail) + tail.size());
}

// One pair far apart (50 commas between), one pair of neighbours.
const std::string kFarPairText = cp("рама" + std::string(50, ',') + " рама\nстол стол\n");

BadCase bad(const char* name, std::string option, const char* rule) {
  return {.name = name,
          .input = "text.txt",
          .text = cp(kText),
          .args = {"-a", option, "text.txt"},
          .status = 1,
          .message = "!  Bad argument",
          .errors = "qlt: " + option + ": " + rule + "\n"};
}

BadCase works(const char* name, std::vector<std::string> args, std::string frame,
              std::string text = cp(kText)) {
  args.push_back("text.txt");
  return {.name = name,
          .input = "text.txt",
          .text = std::move(text),
          .args = std::move(args),
          .frame = std::move(frame)};
}

INSTANTIATE_TEST_SUITE_P(
    Reliability, BadInput,
    ::testing::Values(
        BadCase{.name = "EmptyFile",
                .input = "empty.txt",
                .args = {"-a", "empty.txt"},
                .frame = emptyFrame("empty.txt", {})},
        // Bytes without a text's shape are refused, and the log is not
        // touched; told to read them as CP866, the run reads them so.
        BadCase{.name = "RandomBytes",
                .input = "random.txt",
                .text = randomBytes(64 << 10, 866),
                .args = {"-a", "random.txt"},
                .status = 1,
                .message = "!  Not a text file",
                .errors = "qlt: random.txt: a binary file; save it as text, or see README\n"},
        BadCase{.name = "RandomBytesReadAsTold",
                .input = "random.txt",
                .text = randomBytes(64 << 10, 866),
                .args = {"-a", "--encoding=cp866", "random.txt"}},
        BadCase{.name = "RandomText",
                .input = "random.txt",
                .text = randomText(64 << 10, 1125),
                .args = {"-a", "random.txt"},
                .leastRecords = 100},
        // A zero byte ends its line: what follows it never reaches a word or
        // the log. Two in so short a text make it binary data unless the
        // encoding is given.
        BadCase{.name = "ZeroBytesInsideLines",
                .input = "text.txt",
                .text = cp("рама рама") + std::string(1, '\0') + cp("стол стол\nжук") +
                        std::string(1, '\0') + cp("жук жук\n"),
                .args = {"-a", "-c0", "--encoding=cp866", "text.txt"},
                .frame = logHeader("text.txt", "@DATE@") + pairRecord(1) +
                         logTrailer({.lines = 2, .words = 3, .findings = 1, .written = 1})},
        BadCase{.name = "TenMegabyteLineWithoutLineEnd",
                .input = "big.txt",
                .args = {"-a", "big.txt"},
                .generate = tenMegabyteLine,
                .leastRecords = 10,
                .timeoutMs = 120000},
        // Eight words (seven of 32 letters and one of 30), but no pair: the
        // earlier word of one run is never found in the same run. Without the
        // wordcount pass, whose lines would stay among the kept ones.
        BadCase{.name = "LineOf254Letters",
                .input = "long.txt",
                .text = kLetters254 + "\n",
                .args = {"-a", "-c0", "long.txt"},
                .frame = emptyFrame("long.txt", {.lines = 2, .words = 8})},
        BadCase{.name = "RunOf508LettersReadAsTwoLines",
                .input = "long.txt",
                .text = kLetters254 + kLetters254 + "\n",
                .args = {"-a", "-c0", "long.txt"},
                .frame = longRunsFrame()},
        // Without a line feed it is all one line; the inner carriage return
        // is a gap byte and stays in the quoted line.
        BadCase{.name = "CarriageReturnLineEnds",
                .input = "text.txt",
                .text = cp("рама рама\rстол стол\r"),
                .args = {"-a", "-c0", "text.txt"},
                .frame = logHeader("text.txt", "@DATE@") + "\r\n" + cp("рама рама\rстол стол") +
                         "\r\n^^^^ ^^^^" + numbersLine(1, 750, 1, 749) + "\r\n" +
                         cp("рама рама\rстол стол") + "\r\n" + std::string(10, ' ') + "^^^^ ^^^^" +
                         numbersLine(1, 656, 1, 655) +
                         logTrailer({.lines = 1, .words = 4, .findings = 2, .written = 2})},
        BadCase{.name = "WordProcessorFileShorterThanItsHeader",
                .input = "short.doc",
                .text = cp("рама рама стол стол\r\n"),
                .args = {"-a", "short.doc"},
                .frame = emptyFrame("short.doc", {})},
        // Its own records would come back as new text, whose findings would
        // be recorded again, without end.
        BadCase{.name = "TheRunLogAsInput",
                .input = "quillet.log",
                .text = kRunWithARecord,
                .args = {"-a", "quillet.log"},
                .status = 1,
                .message = "!  Input is the run log",
                .errors = "qlt: quillet.log: is the run log quillet.log\n",
                .seedLog = kRunWithARecord},
        BadCase{.name = "TheRunLogAsInputByAnotherPath",
                .input = "./quillet.log",
                .text = kRunWithARecord,
                .args = {"-a", "./quillet.log"},
                .status = 1,
                .message = "!  Input is the run log",
                .errors = "qlt: ./quillet.log: is the run log quillet.log\n",
                .seedLog = kRunWithARecord},
        BadCase{
            .name = "FileNameOf201Bytes",
            .input = std::string(197, 'n') + ".txt",
            .text = cp(kText),
            .args = {"-a", std::string(197, 'n') + ".txt"},
            .status = 1,
            .message = "!  File name too long",
            .errors = "qlt: " + std::string(197, 'n') + ".txt: file name longer than 200 bytes\n"},
        // No run of the file can be found in it: the run starts anew, and a
        // question (which ends a run without a keyboard) is never asked.
        BadCase{.name = "LogOfRandomBytes",
                .input = "text.txt",
                .text = cp(kText),
                .args = {"-a", "-c0", "text.txt"},
                .frame = textFrame("text.txt"),
                .seedLog = randomBytes(16 << 10, 1251)},
        BadCase{.name = "LogWithHeaderButNoSeparator",
                .input = "text.txt",
                .text = cp(kText),
                .args = {"-a", "-c0", "text.txt"},
                .frame = textFrame("text.txt"),
                .seedLog = cutAfter(logHeader("text.txt", "1.2.2027"), "2027\r\n") + pairRecord(1) +
                           cp("Строк: 2  Начало: 0\r\n")},
        BadCase{.name = "LogWithCountersLineCutBeforeTheNumber",
                .input = "text.txt",
                .text = cp(kText),
                .args = {"-a", "-c0", "text.txt"},
                .frame = textFrame("text.txt"),
                .seedLog = cutAfter(kTextRun, cp("Стро"))},
        BadCase{.name = "LogWithCountersLineCutAfterTheNumber",
                .input = "text.txt",
                .text = cp(kText),
                .args = {"-a", "-c0", "-ry", "text.txt"},
                .frame = textFrame("text.txt", 2),
                .seedLog = cutAfter(kTextRun, cp("Строк: 2"))},
        // 4294967298 is 2 in 32 bits.
        BadCase{.name = "LogWithLineCountBeyond32Bits",
                .input = "text.txt",
                .text = cp(kText),
                .args = {"-a", "-c0", "-ry", "text.txt"},
                .frame = textFrame("text.txt", 2),
                .seedLog = logHeader("text.txt", "1.2.2027") + "\r\n" + std::string(66, '=') +
                           "\r\n" + cp("Строк: 4294967298  Начало: 0\r\n")},
        bad("ContextLength0", "-l0", "context length must be 1..30"),
        bad("ContextLength31", "-l31", "context length must be 1..30"),
        bad("PageWidth1", "-w1", "page width must be 2..255"),
        bad("PageWidth256", "-w256", "page width must be 2..255"),
        bad("NegativeCoefficient", "-c-1", "coefficient must be 0 or more"),
        // The distance divisor is 32: exp(-1/32) of each similarity.
        works("ContextLength1", {"-a", "-c0", "-l1"},
              logHeader("text.txt", "@DATE@") + pairRecord(1, 726) + pairRecord(2, 635) +
                  pairRecord(3, 750) + pairRecord(4, 854) +
                  logTrailer({.lines = 4, .words = 8, .findings = 4, .written = 4})),
        works("ContextLength30", {"-a", "-c0", "-l30"}, textFrame("text.txt")),
        // Each byte is a line of its own and each letter a word; one-letter
        // words are never similar enough.
        works("PageWidth2", {"-a", "-c0", "-w2"},
              emptyFrame("text.txt", {.lines = 36, .words = 28}), kDocText),
        works("PageWidth255", {"-a", "-c0", "-w255"}, textFrame("text.txt"), kDocText),
        // Every pair of similar words is above the lowest threshold, also the
        // one whose badness comes to 0 at distance 101.
        works("LowestThreshold", {"-a", "-c0", "-s-2147483648"},
              logHeader("text.txt", "@DATE@") + "\r\n" + kFarPairText.substr(0, 59) + "\r\n^^^^" +
                  std::string(51, ' ') + "^^^^" + numbersLine(1, 750, 101, 14) + pairRecord(2, 0) +
                  logTrailer({.lines = 2, .words = 4, .findings = 2, .written = 2}),
              kFarPairText),
        // 99999999999 wraps to 1215752191.
        works("ThresholdBeyond32Bits", {"-a", "-c0", "-s99999999999"},
              emptyFrame("text.txt", {.lines = 2, .words = 4}), kFarPairText)),
    [](const auto& row) { return std::string(row.param.name); });

// The longest name: its header line still fits one line of the log, so a
// later run resumes it.
TEST(Reliability, FileNameOf200BytesIsResumed) {
  TempDir dir;
  const std::string name = std::string(196, 'n') + ".txt";
  writeFile(dir.file(name), cp(kText));

  RunResult first = runQlt(dir, {"-a", "-c0", "-ry", name});
  ASSERT_EQ(first.status, 0);
  EXPECT_EQ(first.errors, "");
  std::string log = readFile(dir.file("quillet.log"));
  EXPECT_TRUE(logMatches(log, textFrame(name), first));

  RunResult second = runQlt(dir, {"-a", "-c0", "-ry", name});
  EXPECT_EQ(second.status, 0);
  EXPECT_EQ(second.errors, "");
  std::string both = readFile(dir.file("quillet.log"));
  ASSERT_EQ(both.substr(0, log.size()), log);
  EXPECT_TRUE(logMatches(both.substr(log.size()), textFrame(name, 4), second));
}

// In a UTF-8 run the header line of that name takes more than one read of
// the log, and is still found.
TEST(Reliability, FileNameOf200BytesIsResumedInAUtf8Run) {
  TempDir dir;
  const std::string name = std::string(196, 'n') + ".txt";
  writeFile(dir.file(name), kText);
  ASSERT_EQ(runQlt(dir, {"-a", "-c0", "-ry", name}).status, 0);
  const std::string log = readFile(dir.file("quillet.log"));

  RunResult second = runQlt(dir, {"-a", "-c0", "-ry", name});

  EXPECT_EQ(second.status, 0);
  EXPECT_EQ(second.errors, "");
  const std::string added = readFile(dir.file("quillet.log")).substr(log.size());
  EXPECT_NE(added.find("\r\nСтрок: 4  Начало: 4  Слов: 0"), std::string::npos) << added;
}

struct WriteFailureCase {
  const char* name;
  std::vector<std::string> args;
  int lines;  // of "рама рама", one record each
};

void PrintTo(const WriteFailureCase& c, std::ostream* os) {
  *os << c.name;
}

class LogWriteFailure : public ::testing::TestWithParam<WriteFailureCase> {};

// Root writes anywhere, so a full device stands in for a log that cannot be
// written. Read back, it is no regular file and no log.
TEST_P(LogWriteFailure, IsReportedWithStatusOne) {
  const WriteFailureCase& c = GetParam();
  TempDir dir;
  std::string text;
  for (int i = 0; i < c.lines; ++i) text += "рама рама\n";
  writeFile(dir.file("text.txt"), cp(text));
  std::filesystem::create_symlink("/dev/full", dir.file("quillet.log"));
  std::vector<std::string> args = c.args;
  args.push_back("text.txt");

  RunResult r = runQlt(dir, args);

  ASSERT_FALSE(r.timedOut);
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.errors, "qlt: quillet.log: No space left on device\n");
  EXPECT_EQ(r.status, 1);
  const std::string message = "\n!  Cannot write log file\n";
  ASSERT_GE(r.output.size(), message.size());
  EXPECT_EQ(r.output.substr(r.output.size() - message.size()), message) << utf8(r.output);
  EXPECT_EQ(r.output.find("!  "), r.output.size() - message.size() + 1) << "one message only";
  // The header is not taken, so no record would be: nothing is read for
  // them. (The whole text was once read and every finding counted first.)
  EXPECT_EQ(afterBanner(r.output), message) << utf8(r.output);
  EXPECT_TRUE(std::filesystem::is_symlink(dir.file("quillet.log")));
}

INSTANTIATE_TEST_SUITE_P(
    Reliability, LogWriteFailure,
    ::testing::Values(WriteFailureCase{"AnewLostAtTheHeader", {"-rn", "-a", "-c0"}, 4},
                      WriteFailureCase{"ResumeLooksAndLostAtTheHeader", {"-a", "-c0"}, 4},
                      WriteFailureCase{"LostAtTheHeaderWithWordcount", {"-rn", "-a"}, 1000},
                      WriteFailureCase{"LostAtTheHeaderWithQuestions", {"-rn", "-c0"}, 1000}),
    [](const auto& row) { return std::string(row.param.name); });

// --- Inputs that are no regular file ---------------------------------------

// How the text reaches qlt.
enum class Feed {
  PipeToStandardInput,  // a pipe, closed after the text
  FileAsStandardInput,  // standard input is the regular file stdin.txt (or the seed log)
  Fifo,                 // a FIFO made under the input's name, written to by the test
  HungUpTerminal,       // standard input is a pseudo-terminal that gives the text, then EIO
  Named,                // nothing: the input names a device
};

struct StreamCase {
  const char* name;
  Feed feed;
  std::string input;  // the name given to qlt
  std::vector<std::string> options;
  std::string text = cp(kText);
  // Set in qlt's environment; "@DIR@" stands for the test's directory.
  std::vector<std::pair<std::string, std::string>> environment{};
  long fileSizeLimit = -1;  // ulimit -f, in bytes
  int status = 0;
  std::string message{};  // status 1: what standard output shows after the banner
  std::string errors{};   // status 1: the detail line on standard error
  // Status 0: the run log equals that of a run on a regular file of this
  // name (but for the name in the header) holding the text.
  std::string referenceName = "ref.txt";
  // The run log before the run; a run that ends well adds its frame to it.
  std::string seedLog = kNoLog;
  bool logAsInput = false;           // FileAsStandardInput: the seed log is standard input
  const char* notWrapped = nullptr;  // why the row cannot run under QLT_TEST_WRAPPER
};

void PrintTo(const StreamCase& c, std::ostream* os) {
  *os << c.name;
}

// Writes `bytes` into the FIFO at `path` once a reader has opened it, or
// gives up when the run is `over` without having opened it.
void feedFifo(const std::string& path, const std::string& bytes, const std::atomic<bool>& over) {
  int fd = -1;
  while (fd < 0 && !over) {
    fd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (fd < 0) return;
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  for (size_t done = 0; done < bytes.size();) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  close(fd);
}

// The run log of a run with `args` on a regular file `name` holding `text`,
// its header made a placeholder for the header of a run on `asName`.
std::string referenceLog(const std::string& name, const std::string& text,
                         std::vector<std::string> args, const std::string& asName) {
  TempDir dir;
  writeFile(dir.file(name), text);
  args.push_back(name);
  RunResult r = runQlt(dir, args);
  EXPECT_EQ(r.status, 0) << "the reference run";
  std::string log = readFile(dir.file("quillet.log"));
  for (const std::string& date : {r.dateBefore, r.dateAfter}) {
    const std::string header = logHeader(name, date);
    if (log.rfind(header, 0) == 0) return logHeader(asName, "@DATE@") + log.substr(header.size());
  }
  ADD_FAILURE() << "no header in the reference log: " << utf8(log);
  return log;
}

class StreamInput : public ::testing::TestWithParam<StreamCase> {};

TEST_P(StreamInput, IsCheckedAsAFileWouldBe) {
  const StreamCase& c = GetParam();
  if (c.notWrapped != nullptr && std::getenv("QLT_TEST_WRAPPER") != nullptr)
    GTEST_SKIP() << c.notWrapped;
  TempDir dir;
  if (c.seedLog != kNoLog) writeFile(dir.file("quillet.log"), c.seedLog);
  std::vector<std::string> args = c.options;
  args.push_back(c.input);
  qlt::test::Run run = qltRun(dir, args);
  run.fileSizeLimit = c.fileSizeLimit;
  for (auto [key, value] : c.environment) {
    if (value.rfind("@DIR@", 0) == 0) value = dir.path() + value.substr(5);
    run.environment.push_back(key + "=" + value);
  }
  int given = -1;
  std::thread writer;
  std::atomic<bool> over{false};
  switch (c.feed) {
    case Feed::PipeToStandardInput:
      run.script = {{.send = c.text, .endInput = true}};
      break;
    case Feed::FileAsStandardInput:
      if (!c.logAsInput) writeFile(dir.file("stdin.txt"), c.text);
      given = open(dir.file(c.logAsInput ? "quillet.log" : "stdin.txt").c_str(), O_RDONLY);
      break;
    case Feed::Fifo:
      ASSERT_EQ(mkfifo(dir.file(c.input).c_str(), 0600), 0);
      writer = std::thread(feedFifo, dir.file(c.input), c.text, std::cref(over));
      break;
    case Feed::HungUpTerminal: {
      int side = -1;
      ASSERT_EQ(openpty(&given, &side, nullptr, nullptr, nullptr), 0);
      termios raw{};
      tcgetattr(side, &raw);
      cfmakeraw(&raw);
      tcsetattr(side, TCSANOW, &raw);
      ASSERT_EQ(::write(side, c.text.data(), c.text.size()), static_cast<ssize_t>(c.text.size()));
      close(side);
      break;
    }
    case Feed::Named:
      break;
  }
  run.stdinFd = given;

  RunResult r = runPiped(run);
  over = true;
  if (writer.joinable()) writer.join();
  if (given >= 0) close(given);

  ASSERT_FALSE(r.timedOut);
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.errors, c.errors);
  EXPECT_EQ(r.status, c.status);
  EXPECT_TRUE(startsWithBanner(r.output)) << utf8(r.output.substr(0, 500));
  bool logThere = std::filesystem::exists(dir.file("quillet.log"));
  std::string log = logThere ? readFile(dir.file("quillet.log")) : kNoLog;
  if (c.status != 0) {
    EXPECT_EQ(afterBanner(r.output), c.message + "\n");
    EXPECT_EQ(log, c.seedLog) << "the run log is left alone";
  } else {
    const std::string before = c.seedLog == kNoLog ? "" : c.seedLog;
    EXPECT_TRUE(
        logMatches(log, before + referenceLog(c.referenceName, c.text, c.options, c.input), r));
  }
  // The copy is gone with the run.
  for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
    EXPECT_EQ(entry.path().filename().string().rfind("qlt-", 0), std::string::npos);
}

// One pair in the first line, and the first byte is a letter of it.
const std::string kLetterFirst = cp("рама рама\nстол\n");

// A complete earlier run of a stream, up to line 2 of the four of kText.
const std::string kStandardInputRun =
    logHeader("-", "1.2.2027") + logTrailer({.lines = 2, .start = 0, .words = 4});
const std::string kNotResumed = "qlt: -: a stream is never resumed: checking it from the start\n";

INSTANTIATE_TEST_SUITE_P(
    Reliability, StreamInput,
    ::testing::Values(
        // The wordcount pass reads the input once more from its start.
        StreamCase{.name = "PipedIntoStandardInput",
                   .feed = Feed::PipeToStandardInput,
                   .input = "-",
                   .options = {"-a"}},
        StreamCase{.name = "PipedIntoStandardInputWithoutWordcount",
                   .feed = Feed::PipeToStandardInput,
                   .input = "-",
                   .options = {"-a", "-c0"},
                   .text = kLetterFirst},
        StreamCase{.name = "PipedAsDevStdin",
                   .feed = Feed::PipeToStandardInput,
                   .input = "/dev/stdin",
                   .options = {"-a"}},
        StreamCase{.name = "RegularFileAsStandardInput",
                   .feed = Feed::FileAsStandardInput,
                   .input = "-",
                   .options = {"-a"}},
        // Its header is skipped, not checked as text.
        StreamCase{.name = "WordProcessorFileThroughAFifo",
                   .feed = Feed::Fifo,
                   .input = "pipe.doc",
                   .options = {"-a"},
                   .text = kDocText,
                   .referenceName = "ref.doc"},
        StreamCase{.name = "TheRunLogAsStandardInput",
                   .feed = Feed::FileAsStandardInput,
                   .input = "-",
                   .options = {"-a"},
                   .status = 1,
                   .message = "!  Input is the run log",
                   .errors = "qlt: -: is the run log quillet.log\n",
                   .seedLog = kTextRun,
                   .logAsInput = true},
        // A stream's name says nothing of what it holds this time: it is
        // checked from its start, whatever the log says of a run by that
        // name, and -ry is told so. (Another text piped in once went on
        // after the count of the one before.)
        StreamCase{.name = "PipeIsNeverResumed",
                   .feed = Feed::PipeToStandardInput,
                   .input = "-",
                   .options = {"-a", "-ry"},
                   .errors = kNotResumed,
                   .seedLog = kStandardInputRun},
        StreamCase{.name = "PipeIsNotOfferedToResume",
                   .feed = Feed::PipeToStandardInput,
                   .input = "-",
                   .options = {"-a"},
                   .seedLog = kStandardInputRun},
        StreamCase{.name = "RegularFileAsStandardInputIsNeverResumed",
                   .feed = Feed::FileAsStandardInput,
                   .input = "-",
                   .options = {"-a", "-ry"},
                   .errors = kNotResumed,
                   .seedLog = kStandardInputRun},
        StreamCase{
            .name = "FifoIsNeverResumed",
            .feed = Feed::Fifo,
            .input = "pipe.txt",
            .options = {"-a", "-ry"},
            .errors = "qlt: pipe.txt: a stream is never resumed: checking it from the start\n",
            .seedLog = logHeader("pipe.txt", "1.2.2027") +
                       logTrailer({.lines = 2, .start = 0, .words = 4})},
        StreamCase{.name = "AnewWinsOverResumeAndNothingIsSaid",
                   .feed = Feed::PipeToStandardInput,
                   .input = "-",
                   .options = {"-a", "-ry", "-rn"},
                   .seedLog = kStandardInputRun},
        StreamCase{.name = "ReadErrorWhileTheInputIsCopied",
                   .feed = Feed::HungUpTerminal,
                   .input = "-",
                   .options = {"-a"},
                   .status = 1,
                   .message = "!  Cannot read file",
                   .errors = "qlt: -: Input/output error\n"},
        StreamCase{.name = "NoFolderForTheCopy",
                   .feed = Feed::PipeToStandardInput,
                   .input = "-",
                   .options = {"-a"},
                   .environment = {{"TMPDIR", "@DIR@/missing"}},
                   .status = 1,
                   .message = "!  Cannot write temporary file",
                   .errors = "qlt: -: copying it to a temporary file: No such file or directory\n",
                   .notWrapped = "valgrind keeps files of its own under TMPDIR"},
        // The file-size limit stands for a full disk.
        StreamCase{.name = "NoRoomForTheCopy",
                   .feed = Feed::PipeToStandardInput,
                   .input = "-",
                   .options = {"-a"},
                   .text = std::string(64 << 10, ' '),
                   .environment = {{"TMPDIR", "@DIR@"}},
                   .fileSizeLimit = 16 << 10,
                   .status = 1,
                   .message = "!  Cannot write temporary file",
                   .errors = "qlt: -: copying it to a temporary file: File too large\n"},
        // An endless device is copied up to the limit, and no further.
        StreamCase{.name = "EndlessDevice",
                   .feed = Feed::Named,
                   .input = "/dev/zero",
                   .options = {"-a"},
                   .environment = {{"TMPDIR", "@DIR@"}},
                   .status = 1,
                   .message = "!  Input stream over 256 MB: save it to a file first",
                   .errors = "qlt: /dev/zero: more than 256 MB to copy from a stream\n"}),
    [](const auto& row) { return std::string(row.param.name); });

// --- Run logs that are no regular file ---------------------------------------

struct LogKindCase {
  const char* name;
  void (*make)(const std::string& path);  // puts the log in place
  std::vector<std::string> options;
  int status;
  std::string message;  // status 1
  std::filesystem::file_type kind;
};

void PrintTo(const LogKindCase& c, std::ostream* os) {
  *os << c.name;
}

void makeFifo(const std::string& path) {
  ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
}
void makeSocket(const std::string& path) {
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  ASSERT_LT(path.size(), sizeof address.sun_path);
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  close(fd);
}
void linkToZero(const std::string& path) {
  std::filesystem::create_symlink("/dev/zero", path);
}
void linkToNull(const std::string& path) {
  std::filesystem::create_symlink("/dev/null", path);
}

class LogKind : public ::testing::TestWithParam<LogKindCase> {};

TEST_P(LogKind, IsRefusedUnlessItIsTheNullDevice) {
  const LogKindCase& c = GetParam();
  TempDir dir;
  writeFile(dir.file("text.txt"), cp(kText));
  c.make(dir.file("quillet.log"));
  std::vector<std::string> args = c.options;
  args.push_back("text.txt");

  RunResult r = runQlt(dir, args, {}, 10000);

  ASSERT_FALSE(r.timedOut);
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.errors,
            c.status != 0 ? "qlt: quillet.log: neither a regular file nor /dev/null\n" : "");
  EXPECT_EQ(r.status, c.status);
  if (c.status != 0) {
    EXPECT_EQ(afterBanner(r.output), c.message + "\n");
  } else {
    EXPECT_EQ(r.output.find("!  "), std::string::npos) << utf8(r.output);
  }
  EXPECT_EQ(std::filesystem::symlink_status(dir.file("quillet.log")).type(), c.kind);
}

INSTANTIATE_TEST_SUITE_P(
    Reliability, LogKind,
    ::testing::Values(
        // Opening a FIFO would wait for a writer, for the resume scan or for
        // appending.
        LogKindCase{"Fifo",
                    makeFifo,
                    {"-a", "-c0"},
                    1,
                    "!  Cannot open log file",
                    std::filesystem::file_type::fifo},
        LogKindCase{"FifoAnew",
                    makeFifo,
                    {"-a", "-c0", "-rn"},
                    1,
                    "!  Cannot open log file",
                    std::filesystem::file_type::fifo},
        LogKindCase{"Socket",
                    makeSocket,
                    {"-a", "-c0"},
                    1,
                    "!  Cannot open log file",
                    std::filesystem::file_type::socket},
        LogKindCase{"AnotherDevice",
                    linkToZero,
                    {"-a", "-c0"},
                    1,
                    "!  Cannot open log file",
                    std::filesystem::file_type::symlink},
        // The log thrown away. /dev/full (a write error) is in LogWriteFailure.
        LogKindCase{
            "NullDevice", linkToNull, {"-a", "-c0"}, 0, "", std::filesystem::file_type::symlink}),
    [](const auto& row) { return std::string(row.param.name); });

// --- The file-size limit ----------------------------------------------------

// The limit of `ulimit -f` reached by the log: the write fails and is
// reported at once, the log keeps whole records only and no trailer, and the
// terminal is given back. The run stops at the record that failed: no
// further question is asked, and the text is read no further. (The run once
// went on to the end of the text, asking every question, and only then said
// that the log had failed.)
TEST(Reliability, FileSizeLimitEndsTheRunAtTheFirstRecordLost) {
  struct Row {
    const char* what;
    size_t seedBytes;  // an earlier log of this size
    long limit;
    bool asking;  // each finding asked about, and answered y
  };
  const Row rows[] = {{"limit reached inside a record", 0, 4000, false},
                      {"limit reached inside a record, with questions", 0, 3000, true},
                      {"log already at the limit", 5000, 4000, false}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    TempDir dir;
    std::string text;
    for (int i = 0; i < 1000; ++i) text += "рама рама\n";
    writeFile(dir.file("text.txt"), cp(text));
    const std::string seed(row.seedBytes, 'x');
    if (row.seedBytes > 0) writeFile(dir.file("quillet.log"), seed);
    qlt::test::Run run =
        qltRun(dir, row.asking ? std::vector<std::string>{"-c0", "text.txt"}
                               : std::vector<std::string>{"-a", "-c0", "text.txt"});
    run.fileSizeLimit = row.limit;
    // More answers than records fit; a question beyond them would wait.
    if (row.asking)
      for (int i = 0; i < 60; ++i)
        run.script.push_back({.waitFor = kQuestion, .untilAsked = true, .send = "y"});

    RunResult r = runInTerminal(run);

    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(sameTerminalSettings(r.termiosBefore, r.termiosAfter));
    // Standard error is the screen too: the detail follows the message.
    std::vector<std::string> screen = screenRows(r.output);
    ASSERT_GE(screen.size(), 2u);
    EXPECT_EQ(screen[screen.size() - 2], "!  Cannot write log file") << r.output;
    EXPECT_EQ(screen.back(), "qlt: quillet.log: File too large") << r.output;
    std::string log = readFile(dir.file("quillet.log"));
    if (row.seedBytes > 0) {
      EXPECT_EQ(log, seed);
      EXPECT_EQ(r.output.find(cp("Слово")), std::string::npos) << "nothing read";
      continue;
    }
    // The log of the whole run, up to the end of the last record that fits.
    std::string whole = referenceLog("text.txt", cp(text), {"-a", "-c0"}, "text.txt");
    // Its header holds the placeholder of the date, which the log has.
    const size_t dateGrowth = r.dateBefore.size() - std::string("@DATE@").size();
    size_t fits = 0;
    unsigned records = 0;
    for (size_t at = 0; (at = whole.find("badness = ", at)) != std::string::npos; ++at) {
      size_t end = whole.find("\r\n", at) + 2;
      if (end + dateGrowth <= static_cast<size_t>(row.limit)) {
        fits = end;
        ++records;
      }
    }
    ASSERT_GT(fits, 0u);
    EXPECT_TRUE(logMatches(log, whole.substr(0, fits), r));
    // The finding whose record was lost was the last one met: no question
    // after it, and the progress line stands at its word (the first of the
    // line it names, or the second), with the findings before it.
    const size_t lostAt = whole.find("badness = ", fits);
    ASSERT_NE(lostAt, std::string::npos);
    const size_t lineAt = whole.rfind("line ", lostAt) + 5;
    const unsigned line = static_cast<unsigned>(std::stoul(whole.substr(lineAt)));
    if (row.asking) {
      size_t questions = 0;
      for (size_t at = 0; (at = r.output.find(kQuestion, at)) != std::string::npos; ++at)
        ++questions;
      EXPECT_EQ(questions, records + 1);
      continue;
    }
    unsigned word = 0, findings = 0;
    ASSERT_GE(screen.size(), 3u);
    ASSERT_EQ(std::sscanf(screen[screen.size() - 3].c_str(), "Слово %u   Срабатываний %u", &word,
                          &findings),
              2)
        << r.output;
    EXPECT_TRUE(word == 2 * line - 1 || word == 2 * line) << word << " words read, line " << line;
    EXPECT_LE(findings, records);
  }
}

// --- A small stack --------------------------------------------------------------

// `ulimit -s 64`: every kind of run does with a stack of 64 KB (its threads
// get as much), and does what it does with the usual one. Large buffers
// live elsewhere.
TEST(Reliability, AStackOf64KilobytesIsEnough) {
  const std::string sample = std::string(QLT_SOURCE_DIR) + "/sample/";
  const std::string doc = std::string(QLT_SOURCE_DIR) + "/tests/e2e/fixtures/text.doc";
  struct Row {
    const char* name;
    std::string file;
    std::vector<std::vector<std::string>> runs;  // one after the other, in one folder
  } rows[] = {
      {"a CP866 text with its wordcount dump, then resumed",
       sample + "ozero.txt",
       {{"-a", "-d", "t.txt"}, {"-a", "-ry", "t.txt"}}},
      {"a UTF-8 text with a paragraph on one line", sample + "sad.txt", {{"-a", "t.txt"}}},
      {"the editors' output", sample + "sad.txt", {{"--format=gnu", "t.txt"}}},
      {"the editor's mode", sample + "sad.txt", {{"--editor", "-a", "t.txt"}}},
      {"a word-processor text", doc, {{"-a", "-w", "t.txt"}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TempDir small, usual;
    for (const TempDir* dir : {&small, &usual}) writeFile(dir->file("t.txt"), readFile(row.file));
    for (const std::vector<std::string>& args : row.runs) {
      qlt::test::Run run = qltRun(small, args);
      run.stackLimit = 64 << 10;
      const RunResult r = runPiped(run);
      const RunResult expected = runQlt(usual, args);
      ASSERT_FALSE(r.timedOut);
      EXPECT_EQ(r.signal, 0);
      EXPECT_EQ(r.status, expected.status);
      EXPECT_EQ(r.errors, expected.errors);
      EXPECT_EQ(r.output, expected.output);
    }
    EXPECT_EQ(readFile(small.file("quillet.log")), readFile(usual.file("quillet.log")));
  }
}

// --- Memory that runs out --------------------------------------------------------

// The files of the runs, from our samples: as they are, converted, or as
// the prose of a document.
std::string sample(const char* name) {
  return readFile(std::string(QLT_SOURCE_DIR) + "/sample/" + name);
}
std::string cp866Sample() {
  return sample("ozero.txt");
}
std::string windows1251Sample() {
  std::optional<std::string> converted = iconvConvert(sample("ozero.txt"), "CP866", "WINDOWS-1251");
  return converted ? *converted : std::string();
}
std::string utf8Sample() {
  return sample("sad.txt");
}
std::vector<std::string> utf8Paragraphs() {
  std::vector<std::string> paragraphs{""};
  for (const std::string& line : linesOf(utf8Sample())) {
    if (line.empty()) {
      if (!paragraphs.back().empty()) paragraphs.emplace_back();
      continue;
    }
    paragraphs.back() += (paragraphs.back().empty() ? "" : " ") + line;
  }
  return paragraphs;
}
std::string markdownSample() {
  std::string text = "# Сад\n";
  for (const std::string& p : utf8Paragraphs()) text += "\n" + p + "\n";
  return text;
}
// As a word processor writes it, with its styles and settings beside the
// text (pandoc's, where it is installed), or else the text alone.
std::string docxSample() {
  TempDir dir;
  writeFile(dir.file("a.md"), markdownSample());
  const std::string command = "pandoc -f markdown-smart -o '" + dir.file("a.docx") + "' '" +
                              dir.file("a.md") + "' 2>/dev/null";
  if (std::system(command.c_str()) == 0 && fileExists(dir.file("a.docx")))
    return readFile(dir.file("a.docx"));
  std::string body;
  for (const std::string& p : utf8Paragraphs())
    body += "<w:p><w:r><w:t>" + p + "</w:t></w:r></w:p>";
  return zipOf({{"[Content_Types].xml", "<Types/>"},
                {"word/document.xml",
                 "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/"
                 "main\"><w:body>" +
                     body + "</w:body></w:document>"}});
}

struct TestFile {
  const char* extension;
  std::string (*bytes)();
};

struct MemoryCase {
  const char* name;
  std::vector<TestFile> files;    // written into the folder as t0.txt, t1.docx...
  std::vector<std::string> args;  // before the file names
  bool onScreen;
};

void PrintTo(const MemoryCase& c, std::ostream* os) {
  *os << c.name;
}

class AddressSpaceLimit : public ::testing::TestWithParam<MemoryCase> {};

bool contains(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Under `ulimit -v` of every size, a page apart, from the least that the
// program starts with to well past the least that it needs, the run does
// what it does without a limit, or ends with the message of memory that ran
// out and the status of an error (1, under --format 2); never by a signal.
// Memory once ran out where the C++
// runtime had no room to throw (below its emergency pool, set aside at the
// start) and inside the charset detector, which aborts on a failed
// allocation; both ended the process with SIGABRT. The build without
// sanitizers runs here: theirs do not start under such a limit.
TEST_P(AddressSpaceLimit, NeverEndsTheProcessBySignal) {
  if (std::getenv("QLT_TEST_WRAPPER") != nullptr)
    GTEST_SKIP() << "a wrapper such as valgrind needs more memory than the limit leaves";
  const MemoryCase& c = GetParam();
  TempDir usual, limited;
  std::vector<std::string> args = c.args;
  for (size_t i = 0; i < c.files.size(); ++i) {
    const std::string name = "t" + std::to_string(i) + c.files[i].extension;
    const std::string bytes = c.files[i].bytes();
    ASSERT_FALSE(bytes.empty()) << name;
    for (const TempDir* dir : {&usual, &limited}) writeFile(dir->file(name), bytes);
    args.push_back(name);
  }
  qlt::test::Run plain = qltRun(limited, args);
  plain.program = QLT_PLAIN_BINARY;
  qlt::test::Run unlimited = plain;
  unlimited.dir = usual.path();
  const RunResult expected = runPiped(unlimited);
  // A --format run exits 1 for its findings, as linters do, and 2 for an
  // error; a run on the screen 0, and 1 for an error.
  const int noMemoryStatus = c.onScreen ? 1 : 2;
  ASSERT_NE(expected.status, noMemoryStatus) << expected.errors;
  ASSERT_TRUE(expected.status == 0 || (!c.onScreen && expected.status == 1)) << expected.errors;
  const std::string expectedLog =
      fileExists(usual.file("quillet.log")) ? readFile(usual.file("quillet.log")) : "";

  auto runUnder = [&](long kilobytes) {
    std::filesystem::remove(limited.file("quillet.log"));
    plain.addressSpaceLimit = kilobytes << 10;
    return runPiped(plain);
  };
  // Below some megabytes the dynamic loader cannot map the libraries (status
  // 127), or the system cannot map the program and kills it, silent. Any
  // other end is the program's own: an abort among them.
  auto started = [](const RunResult& r) {
    const bool killedAtStart =
        (r.signal == SIGKILL || r.signal == SIGSEGV) && r.output.empty() && r.errors.empty();
    return r.status != 127 && !killedAtStart;
  };
  constexpr long kStep = 4, kCoarse = 256;
  long kb = 1024;
  while (kb < (1L << 20) && !started(runUnder(kb))) kb += kCoarse;
  ASSERT_LT(kb, 1L << 20) << "never started under a limit";
  kb -= kCoarse;
  while (!started(runUnder(kb))) kb += kStep;

  // From there on, up to 64 runs in a row that need no more.
  int failed = 0;
  for (int whole = 0; whole < 64; kb += kStep) {
    ASSERT_LT(kb, 1L << 20) << "memory still runs out under a limit of 1 GB";
    SCOPED_TRACE("ulimit -v " + std::to_string(kb));
    const RunResult r = runUnder(kb);
    ASSERT_FALSE(r.timedOut);
    ASSERT_EQ(r.signal, 0) << r.errors;
    if (r.status == expected.status) {
      ++whole;
      EXPECT_EQ(r.output, expected.output);
      EXPECT_EQ(r.errors, expected.errors);
      const std::string log =
          fileExists(limited.file("quillet.log")) ? readFile(limited.file("quillet.log")) : "";
      EXPECT_EQ(log, expectedLog);
      continue;
    }
    whole = 0;
    ++failed;
    ASSERT_EQ(r.status, noMemoryStatus) << r.errors;
    // Each line on standard error is one that the run without a limit
    // gives too (a note on the text's encoding), or the detail of memory
    // that ran out: "qlt: Cannot allocate memory", under --format with the
    // name of each file that it failed.
    bool said = false;
    for (const std::string& line : linesOf(r.errors)) {
      const bool noMemory = line.rfind("qlt: ", 0) == 0 && line.ends_with("Cannot allocate memory");
      said = said || noMemory;
      EXPECT_TRUE(noMemory || contains(linesOf(expected.errors), line)) << r.errors;
    }
    EXPECT_TRUE(said) << r.errors;
    if (c.onScreen) {
      // In CP866 until the text is known, then in the text's log encoding.
      EXPECT_TRUE(startsWithBanner(r.output) ||
                  r.output.rfind("Quillet \u25C4/\u25BA Квиллет  v" QLT_VERSION, 0) == 0)
          << r.output;
      const std::string message = "\n!  Cannot allocate memory\n";
      ASSERT_GE(r.output.size(), message.size());
      EXPECT_EQ(r.output.substr(r.output.size() - message.size()), message) << utf8(r.output);
    } else {
      // The lines of the files that were checked.
      for (const std::string& line : linesOf(r.output))
        EXPECT_TRUE(contains(linesOf(expected.output), line)) << line;
    }
  }
  EXPECT_GT(failed, 0) << "the sweep began where memory was enough";
}

INSTANTIATE_TEST_SUITE_P(
    Reliability, AddressSpaceLimit,
    ::testing::Values(
        MemoryCase{"Cp866Text", {{".txt", cp866Sample}}, {"-a"}, true},
        MemoryCase{"Cp866TextWithItsWordcountDump", {{".txt", cp866Sample}}, {"-a", "-d"}, true},
        MemoryCase{"Windows1251Text", {{".txt", windows1251Sample}}, {"-a"}, true},
        MemoryCase{"Utf8Text", {{".txt", utf8Sample}}, {"-a"}, true},
        MemoryCase{"EditorsMode", {{".txt", utf8Sample}}, {"--editor", "-a"}, true},
        MemoryCase{"WordDocument", {{".docx", docxSample}}, {"-a"}, true},
        MemoryCase{"GnuLinesOfThreeTexts",
                   {{".txt", cp866Sample}, {".txt", utf8Sample}, {".txt", windows1251Sample}},
                   {"--format=gnu"},
                   false},
        MemoryCase{"JsonLinesOfDocumentsInTheEditorsMode",
                   {{".md", markdownSample}, {".docx", docxSample}},
                   {"--format=json", "--editor"},
                   false}),
    [](const auto& row) { return std::string(row.param.name); });

// --- Standard descriptors closed at the start ----------------------------------

// `qlt book <&- >&-`: the input and the run log would take descriptors 0 and
// 1, and the progress lines (many words' worth, more than standard output
// buffers) would go into the log.
TEST(Reliability, ClosedStandardDescriptorsKeepTheScreenOutOfTheLog) {
  std::string text;
  for (int i = 0; i < 100; ++i) text += "рама рама стол бег жук дуб лес пух сад кит гриб луч\n";
  const std::string whole = referenceLog("text.txt", cp(text), {"-a", "-c0"}, "text.txt");
  for (std::vector<int> closed : {std::vector<int>{0, 1}, std::vector<int>{0, 1, 2}}) {
    SCOPED_TRACE(closed.size());
    // valgrind, as a wrapper, writes its reports to standard error.
    if (closed.size() == 3 && std::getenv("QLT_TEST_WRAPPER") != nullptr) continue;
    TempDir dir;
    writeFile(dir.file("text.txt"), cp(text));
    qlt::test::Run run = qltRun(dir, {"-a", "-c0", "text.txt"});
    run.closedDescriptors = closed;

    RunResult r = runPiped(run);

    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.output, "");
    EXPECT_TRUE(logMatches(readFile(dir.file("quillet.log")), whole, r));
  }
}

// --- Two runs in one folder ------------------------------------------------

// The first run holds the run log while it waits at a question; the second
// waits for it, saying so, and then appends its frame after the first one's.
TEST(Reliability, TwoRunsInOneFolderWriteTheirFramesOneAfterTheOther) {
  TempDir dir;
  writeFile(dir.file("a.txt"), cp(kText));
  writeFile(dir.file("b.txt"), cp(kText));
  std::atomic<bool> firstAsking{false}, secondWaiting{false}, firstOver{false};
  const std::string waiting = "Waiting for another run in this folder to end...";

  RunResult first;
  std::thread firstRun([&] {
    first = runInTerminal(
        qltRun(dir, {"-c0", "a.txt"},
               {{.waitFor = kQuestion, .untilAsked = true, .then = [&] { firstAsking = true; }},
                {.until = [&] { return secondWaiting.load(); }, .send = "a"}}));
    firstOver = true;
  });
  while (!firstAsking && !firstOver) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  RunResult second = runQlt(dir, {"-a", "-c0", "b.txt"},
                            {{.waitFor = waiting, .then = [&] { secondWaiting = true; }}});
  firstRun.join();

  EXPECT_EQ(first.stepsDone, 2u);
  EXPECT_EQ(first.status, 0);
  EXPECT_EQ(second.stepsDone, 1u);
  EXPECT_EQ(second.status, 0);
  EXPECT_EQ(second.errors, "");
  EXPECT_EQ(afterBanner(second.output).rfind(waiting + "\n", 0), 0u) << second.output;
  std::string log = readFile(dir.file("quillet.log"));
  const std::string firstFrame = textFrame("a.txt");
  ASSERT_GT(log.size(), firstFrame.size());
  size_t split = log.find("\r\n\r\n" + cp("Quillet"), 10);
  ASSERT_NE(split, std::string::npos) << utf8(log);
  EXPECT_TRUE(logMatches(log.substr(0, split), firstFrame, first));
  EXPECT_TRUE(logMatches(log.substr(split), textFrame("b.txt"), second));
}

// --- A log replaced or removed during the run ---------------------------------

// Editors save a file by renaming a new one over it. A run that holds the
// log meanwhile must neither write its records into the file that is gone
// nor end as if they were kept.
TEST(Reliability, ALogReplacedOrRemovedDuringTheRunFailsIt) {
  const struct {
    const char* what;
    bool replace;   // an empty file renamed over the log, else the log removed
    bool atResume;  // at the resume question, else at the first finding's
    const char* reason;
  } rows[] = {
      {"renamed over at a finding question", true, false, "replaced during the run"},
      {"removed at a finding question", false, false, "removed during the run"},
      {"renamed over at the resume question", true, true, "replaced during the run"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    TempDir dir;
    writeFile(dir.file("text.txt"), cp(kText));
    if (row.atResume) writeFile(dir.file("quillet.log"), kTextRun);
    writeFile(dir.file("new.log"), "");
    auto change = [&] {
      if (row.replace) {
        EXPECT_EQ(rename(dir.file("new.log").c_str(), dir.file("quillet.log").c_str()), 0);
      } else {
        EXPECT_EQ(unlink(dir.file("quillet.log").c_str()), 0);
      }
    };
    const char* question = row.atResume ? "(N)? " : kQuestion;
    RunResult r = runInTerminal(
        qltRun(dir,
               row.atResume ? std::vector<std::string>{"-a", "-c0", "text.txt"}
                            : std::vector<std::string>{"-c0", "text.txt"},
               {{.waitFor = question, .then = change}, {.send = row.atResume ? "y" : "a"}}));

    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(r.stepsDone, 2u);
    EXPECT_EQ(r.status, 1);
    std::vector<std::string> screen = screenRows(r.output);
    ASSERT_GE(screen.size(), 2u);
    EXPECT_EQ(screen[screen.size() - 2], "!  Cannot write log file") << r.output;
    EXPECT_EQ(screen.back(), std::string("qlt: quillet.log: ") + row.reason) << r.output;
    if (row.replace) {
      EXPECT_EQ(readFile(dir.file("quillet.log")), "") << "nothing went into the new file";
    } else {
      EXPECT_FALSE(fileExists(dir.file("quillet.log")));
    }
  }
}

// --- A log that cannot be read ------------------------------------------------

// A log that can be written but not read may hold runs of this file, and
// starting anew over it would record every finding a second time. -rn never
// reads it, and still runs. Root reads any file, so the test runs qlt as
// nobody when it is root.
TEST(Reliability, ALogThatCannotBeReadIsNotStartedAnewOver) {
  std::vector<std::string> asNobody;
  if (geteuid() == 0) {
    if (!fileExists("/usr/bin/setpriv"))
      GTEST_SKIP() << "root reads every log, and setpriv (util-linux) is not here to run qlt as "
                      "nobody";
    asNobody = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"};
  }
  const struct {
    const char* what;
    std::vector<std::string> options;
    int status;
  } rows[] = {{"resumed without asking", {"-a", "-c0", "-ry"}, 1},
              {"asked", {"-a", "-c0"}, 1},
              {"anew", {"-a", "-c0", "-rn"}, 0}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    TempDir dir;
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    writeFile(dir.file("text.txt"), cp(kText));
    writeFile(dir.file("quillet.log"), kTextRun);
    ASSERT_EQ(chmod(dir.file("text.txt").c_str(), 0644), 0);
    ASSERT_EQ(chmod(dir.file("quillet.log").c_str(), 0222), 0);
    std::vector<std::string> args = row.options;
    args.push_back("text.txt");
    qlt::test::Run run = qltRun(dir, args);
    if (!asNobody.empty()) {
      run.program = asNobody[0];
      run.args.assign(asNobody.begin() + 1, asNobody.end());
      run.args.push_back(QLT_BINARY);
      run.args.insert(run.args.end(), args.begin(), args.end());
    }

    RunResult r = runPiped(run);

    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(r.status, row.status);
    ASSERT_EQ(chmod(dir.file("quillet.log").c_str(), 0644), 0);
    const std::string log = readFile(dir.file("quillet.log"));
    if (row.status != 0) {
      EXPECT_EQ(afterBanner(r.output), "!  Cannot read log file\n");
      EXPECT_EQ(r.errors, "qlt: quillet.log: Permission denied\n");
      EXPECT_EQ(log, kTextRun) << "the log is left alone";
    } else {
      EXPECT_EQ(r.errors, "");
      EXPECT_TRUE(logMatches(log, kTextRun + textFrame("text.txt"), r));
    }
  }
}

}  // namespace
}  // namespace qlt::test
