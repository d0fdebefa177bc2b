// A run resumed after a line checks the words after it as an unbroken run
// does: against the words before them, with the same sentence and
// paragraph state and the same kept lines. Whole runs in-process, each pair
// in a folder of its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "driver.h"
#include "driver/in_process_run.h"
#include "support/fake_console.h"
#include "support/process.h"
#include "support/test_support.h"

namespace qlt {
namespace {

using test::InProcessRun;
using test::runIn;

const std::string kSeparator = "\r\n" + std::string(66, '=') + "\r\n";

struct Record {
  unsigned line = 0;  // the line the record names
  std::string text;   // the whole record, as the log holds it
  bool operator==(const Record&) const = default;
};

void PrintTo(const Record& r, std::ostream* os) {
  *os << test::utf8(r.text);
}

// One run's frame in the log: its header line and separator, its records,
// and the numbers of its counters line (lines, start, words, findings,
// written).
struct Frame {
  std::string header;
  std::vector<Record> records;
  std::vector<unsigned> counters;
  std::string trailer;  // from the closing separator on
};

Frame frameOf(const std::string& log) {
  Frame frame;
  const size_t headerEnd = log.find(kSeparator);
  const size_t trailerAt = log.rfind(kSeparator);
  if (headerEnd == std::string::npos || trailerAt == headerEnd) {
    ADD_FAILURE() << "no whole frame in " << test::utf8(log);
    return frame;
  }
  frame.header = log.substr(0, headerEnd + kSeparator.size());
  frame.trailer = log.substr(trailerAt);
  const std::string marker = "\r\n" + std::string(24, ' ') + "line ";
  for (size_t from = headerEnd + kSeparator.size(), at = 0;
       (at = log.find(marker, from)) != std::string::npos && at < trailerAt;) {
    const size_t end = log.find("\r\n", at + marker.size()) + 2;
    frame.records.push_back({static_cast<unsigned>(std::stoul(log.substr(at + marker.size()))),
                             log.substr(from, end - from)});
    from = end;
  }
  const std::string counters = frame.trailer.substr(kSeparator.size());
  for (size_t i = 0; i < counters.size(); ++i) {
    if (counters[i] < '0' || counters[i] > '9') continue;
    size_t digits = 0;
    frame.counters.push_back(static_cast<unsigned>(std::stoul(counters.substr(i), &digits)));
    i += digits;
  }
  return frame;
}

// The frame closed after `lines` lines, as an earlier complete run of the
// same file leaves it: its header and its trailer with the count changed.
std::string closedAfter(const Frame& frame, unsigned lines) {
  const size_t first = frame.trailer.find_first_of("0123456789", kSeparator.size());
  const size_t after = frame.trailer.find_first_not_of("0123456789", first);
  return frame.header + frame.trailer.substr(0, first) + std::to_string(lines) +
         frame.trailer.substr(after);
}

// `text` checked whole, and resumed after a line drawn at random: the
// resumed run records the unbroken run's records whose later word lies
// after that line, each byte for byte (its lines, marks, sim, dist and
// badness), and nothing else.
void expectResumedAsUnbroken(const std::string& text, const std::vector<std::string>& options,
                             std::mt19937& random) {
  test::TempDir whole, resumed;
  test::writeFile(whole.file("text.txt"), text);
  test::writeFile(resumed.file("text.txt"), text);
  auto argumentsWith = [&](const char* resume) {
    std::vector<std::string> args = options;
    args.insert(args.end(), {"-a", "-c0", resume, "text.txt"});
    return args;
  };
  const InProcessRun unbroken = runIn(whole, argumentsWith("-rn"));
  ASSERT_EQ(unbroken.status, 0) << unbroken.err;
  const Frame all = frameOf(unbroken.log);
  ASSERT_EQ(all.counters.size(), 5u);
  const unsigned lines = all.counters[0];
  const unsigned start = std::uniform_int_distribution<unsigned>(1, std::max(lines, 1u))(random);
  SCOPED_TRACE("resumed after line " + std::to_string(start) + " of " + std::to_string(lines));
  const std::string seed = closedAfter(all, start);
  test::writeFile(resumed.file("quillet.log"), seed);

  const InProcessRun run = runIn(resumed, argumentsWith("-ry"));

  ASSERT_EQ(run.status, 0) << run.err;
  // Nothing said but what the unbroken run says of the text's reading.
  EXPECT_EQ(run.err, unbroken.err);
  ASSERT_EQ(run.log.substr(0, seed.size()), seed);
  const Frame after = frameOf(run.log.substr(seed.size()));
  std::vector<Record> expected;
  for (const Record& r : all.records)
    if (r.line > start) expected.push_back(r);
  EXPECT_EQ(after.records, expected);
  ASSERT_EQ(after.counters.size(), 5u);
  EXPECT_EQ(after.counters[0], lines);
  EXPECT_EQ(after.counters[1], start);
  EXPECT_EQ(after.counters[3], expected.size()) << "findings";
}

// The options of a run drawn at random: any context length and threshold,
// word-processor mode at any page width, names kept or not.
std::vector<std::string> randomOptions(std::mt19937& random) {
  auto pick = [&](int low, int high) {
    return std::uniform_int_distribution<int>(low, high)(random);
  };
  std::vector<std::string> options = {"-l" + std::to_string(pick(1, 30)),
                                      "-s" + std::to_string(pick(2, 9) * 100)};
  if (pick(0, 2) == 0)
    options.push_back(pick(0, 1) == 0 ? "-w" : "-w" + std::to_string(pick(20, 120)));
  if (pick(0, 3) == 0) options.push_back("-p");
  return options;
}

std::string describe(const std::vector<std::string>& options) {
  std::string out;
  for (const std::string& option : options) out += option + " ";
  return out;
}

TEST(ResumedRunTest, RecordsTheUnbrokenRunsFindingsAfterTheStartLine) {
  std::mt19937 random(2027);
  for (int i = 0; i < 40; ++i) {
    const uint32_t seed = static_cast<uint32_t>(random());
    const bool utf8 = i % 2 == 1;
    const std::string made =
        test::madeUpText(std::uniform_int_distribution<int>(60, 1500)(random), seed);
    const std::vector<std::string> options = randomOptions(random);
    SCOPED_TRACE("text " + std::to_string(seed) + (utf8 ? " in UTF-8" : " in CP866") + ", " +
                 describe(options));
    expectResumedAsUnbroken(utf8 ? made : test::cp(made), options, random);
    if (HasFailure()) return;
  }
}

TEST(ResumedRunTest, RecordsTheUnbrokenRunsFindingsAfterTheStartLineOfTheNovel) {
  const std::string novel = std::string(QLT_CORPUS_DIR) + "/tolstoy_anna_karenina.txt";
  if (!test::fileExists(novel)) GTEST_SKIP() << "the shared corpus is not here: " << novel;
  std::vector<std::string> lines;
  std::istringstream in(test::readFile(novel));
  for (std::string line; std::getline(in, line);) lines.push_back(line + "\n");
  std::mt19937 random(1877);
  for (int i = 0; i < 30; ++i) {
    const size_t count = std::uniform_int_distribution<size_t>(100, 400)(random);
    const size_t first = std::uniform_int_distribution<size_t>(0, lines.size() - count)(random);
    std::string slice;
    for (size_t l = first; l < first + count; ++l) slice += lines[l];
    const bool utf8 = i % 3 == 2;
    const std::vector<std::string> options = randomOptions(random);
    SCOPED_TRACE("lines " + std::to_string(first + 1) + ".." + std::to_string(first + count) +
                 (utf8 ? " in UTF-8, " : ", ") + describe(options));
    expectResumedAsUnbroken(utf8 ? test::utf8(slice) : slice, options, random);
    if (HasFailure()) return;
  }
}

// Esc at the only question, which stands on line 2 and pairs a word of line
// 1: the next run starts after line 1 and offers the finding again. (The
// resumed run once checked line 2 with an empty window, and the finding was
// lost for good.)
TEST(ResumedRunTest, OffersAFindingStoppedAcrossALineEndAgain) {
  const std::string text = test::cp("Старая рама\nрама скрипела.\n");
  test::TempDir dir, reference;
  test::writeFile(dir.file("text.txt"), text);
  test::writeFile(reference.file("text.txt"), text);
  const Frame unbroken = frameOf(runIn(reference, {"-a", "-c0", "-rn", "text.txt"}).log);
  ASSERT_EQ(unbroken.records.size(), 1u);
  ASSERT_EQ(unbroken.records[0].line, 2u);

  test::FakeConsole console;
  console.typedLater = {27};
  const InProcessRun stopped = runIn(dir, {"-c0", "text.txt"}, std::malloc, &console);
  ASSERT_EQ(stopped.status, 0);
  ASSERT_EQ(frameOf(stopped.log).counters.at(0), 1u) << "the stopped line is offered again";

  const InProcessRun resumed = runIn(dir, {"-ry", "-a", "-c0", "text.txt"});

  ASSERT_EQ(resumed.status, 0);
  const Frame again = frameOf(resumed.log.substr(stopped.log.size()));
  EXPECT_EQ(again.records, unbroken.records);
  EXPECT_EQ(again.counters, (std::vector<unsigned>{2, 1, 2, 1, 1}));
}

}  // namespace
}  // namespace qlt
