// Whole runs over the real texts of the shared corpus, when it is present:
// every run must end normally and leave a log whose records agree with the
// badness rule and with the trailer.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "support/process.h"
#include "support/test_support.h"

namespace qlt::test {
namespace {

const std::string kCorpus = QLT_CORPUS_DIR;

struct Record {
  unsigned line, sim, dist, badness;
};

struct LogSummary {
  std::vector<Record> records;
  unsigned lines = 0, start = 0, words = 0, findings = 0, written = 0;
  bool trailerFound = false;
};

// Reads back the numbers lines of the records and the trailer of a log that
// holds one run.
LogSummary summarise(const std::string& log) {
  LogSummary s;
  const std::string numbers = "\r\n" + std::string(24, ' ') + "line ";
  for (size_t at = log.find(numbers); at != std::string::npos; at = log.find(numbers, at + 1)) {
    Record r{};
    if (std::sscanf(log.c_str() + at + numbers.size(), "%u   sim = %u  dist = %u  badness = %u\r\n",
                    &r.line, &r.sim, &r.dist, &r.badness) == 4)
      s.records.push_back(r);
  }
  const std::string trailer = "\r\n" + std::string(66, '=') + "\r\n" + cp("Строк: ");
  size_t at = log.rfind(trailer);
  if (at != std::string::npos) {
    std::string format = "%u" + cp("  Начало: ") + "%u" + cp("  Слов: ") + "%u" +
                         cp("      Срабатываний: ") + "%u" + cp("  Записано: ") + "%u\r\n";
    s.trailerFound = std::sscanf(log.c_str() + at + trailer.size(), format.c_str(), &s.lines,
                                 &s.start, &s.words, &s.findings, &s.written) == 5;
  }
  return s;
}

LogSummary checkText(const std::string& file, const std::vector<std::string>& options) {
  TempDir dir;
  Run run;
  run.program = QLT_BINARY;
  run.dir = dir.path();
  run.args = options;
  run.args.push_back(kCorpus + "/" + file);
  run.timeoutMs = 300000;
  RunResult r = runPiped(run);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.errors, "");
  LogSummary s = summarise(readFile(dir.file("quillet.log")));
  EXPECT_TRUE(s.trailerFound);
  EXPECT_EQ(s.records.size(), s.written);
  EXPECT_EQ(s.findings, s.written) << "in -a mode every finding is recorded";
  EXPECT_GT(s.words, 0u);
  unsigned previousLine = 0;
  for (const Record& rec : s.records) {
    // The badness of the record, recomputed from its own numbers at the
    // default context length (divisor 32 * 9 * 9).
    auto expected =
        static_cast<unsigned>(rec.sim * std::exp(-double(rec.dist) * rec.dist / 2592.0));
    EXPECT_EQ(rec.badness, expected) << "line " << rec.line;
    EXPECT_GT(rec.badness, 600u);
    EXPECT_GE(rec.line, previousLine);
    EXPECT_LE(rec.line, s.lines);
    previousLine = rec.line;
  }
  return s;
}

class CorpusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fileExists(kCorpus)) GTEST_SKIP() << "the shared corpus is not here: " << kCorpus;
  }
};

TEST_F(CorpusTest, EveryTextRunsToItsEnd) {
  for (const char* file : {"gogol_mertvye_dushi.txt", "pushkin_evgeny_onegin.txt",
                           "maint_guide_ch1.txt", "chekhov_dama.doc"}) {
    SCOPED_TRACE(file);
    checkText(file, {"-a", "-rn"});
  }
}

TEST_F(CorpusTest, TheWordcountPassLeavesTheCheckingUnchanged) {
  // The pass reads the whole novel and returns to its start: the checking
  // loop then reads the same lines and words as without the pass.
  LogSummary with = checkText("tolstoy_anna_karenina.txt", {"-a", "-rn"});
  LogSummary without = checkText("tolstoy_anna_karenina.txt", {"-a", "-rn", "-c0"});
  EXPECT_EQ(with.lines, without.lines);
  EXPECT_EQ(with.words, without.words);
  EXPECT_LT(with.written, without.written) << "frequent words are damped";
}

}  // namespace
}  // namespace qlt::test
