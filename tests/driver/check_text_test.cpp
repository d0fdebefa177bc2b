// The checking of one text, as a language server would call it: a text held
// in memory, checked quietly into an output of the caller's.
#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "driver.h"
#include "driver/in_process_run.h"
#include "support/fake_console.h"
#include "support/test_support.h"

namespace qlt {
namespace {

// A wordcount pass that nobody watches; `escAt` the word at which Esc comes.
class QuietCounting final : public CountingHooks {
 public:
  void countingBegins() override {}
  void say(const char*) override {}
  bool escPressed() override { return ++words == escAt; }
  int words = 0;
  int escAt = 0;
};

// Stops the checking pass at word `escAt`, as a cancelled check would.
class StoppingProgress final : public WordProgress {
 public:
  bool wordRead(const RunCounters& counters) override { return counters.wordNumber == escAt; }
  int32_t escAt = 0;
};

// A check that shows, asks and logs nothing: every finding goes to `output`.
class QuietStages final : public RunStages {
 public:
  explicit QuietStages(FindingOutput& output) : output_(output) {}

  std::optional<CheckResult> textReady(Run& run) override {
    ++ready;
    if (source != nullptr) source->failing = failWhenReady;
    readyEncoding = run.reader.options.encoding;
    return std::nullopt;
  }
  CountingHooks& countingHooks() override { return counting; }
  RunLogSink& dumpLog() override { return dump; }
  WordProgress* progress() override { return &stopping; }
  FindingOutput& output() override { return output_; }

  QuietCounting counting;
  StoppingProgress stopping;
  test::StringLogSink dump;
  int ready = 0;
  const TextEncoding* readyEncoding = nullptr;
  // Makes `source` fail from textReady on.
  test::FailingSource* source = nullptr;
  bool failWhenReady = false;

 private:
  FindingOutput& output_;
};

// Takes the findings, counting them.
class CountingOutput final : public FindingOutput {
 public:
  Verdict take(const LocatedFinding&) override {
    ++taken;
    return Verdict::Continue;
  }
  int taken = 0;
};

// The settings of `qlt ARGS NAME`, as the command line gives them.
Settings settingsOf(std::vector<std::string> args, const std::string& name) {
  args.insert(args.begin(), "qlt");
  args.push_back(name);
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  Settings settings;
  EXPECT_EQ(parseCommandLine(static_cast<int>(args.size()), argv.data(), settings),
            ParseResult::Run);
  return settings;
}

// --format on a file, as a run of qlt gives it.
std::string formatOfFile(const std::string& bytes, std::vector<std::string> args,
                         const std::string& name) {
  test::TempDir dir;
  test::writeFile(dir.file(name), bytes);
  args.push_back(name);
  const test::InProcessRun run = test::runIn(dir, args);
  EXPECT_EQ(run.status, run.out.empty() ? 0 : 1);
  EXPECT_EQ(run.err, "");
  return run.out;
}

// The same bytes checked in memory: the findings are those of the file,
// line for line, with the same positions, words and scores.
TEST(CheckTextTest, ATextInMemoryGivesTheFindingsOfTheSameFile) {
  const std::string source = QLT_SOURCE_DIR;
  const std::string ozero = test::readFile(source + "/sample/ozero.txt");
  const std::string sad = test::readFile(source + "/sample/sad.txt");
  const std::string doc = test::readFile(source + "/tests/e2e/fixtures/text.doc");
  ASSERT_FALSE(ozero.empty());
  ASSERT_FALSE(sad.empty());
  ASSERT_FALSE(doc.empty());
  struct Row {
    const char* name;
    const std::string& bytes;
    std::vector<std::string> args;
    const char* fileName;
  };
  const std::vector<Row> rows = {
      {"CP866", ozero, {"--format=json"}, "ozero.txt"},
      {"CP866 without the wordcount, a longer context",
       ozero,
       {"--format=json", "-c0", "-l15"},
       "ozero.txt"},
      {"UTF-8", sad, {"--format=json"}, "sad.txt"},
      {"UTF-8 as gnu lines, names kept", sad, {"--format=gnu", "-p", "-s500"}, "sad.txt"},
      {"UTF-8 read as CP866", sad, {"--format=json", "--encoding=cp866"}, "sad.txt"},
      {"a word-processor file by its name", doc, {"--format=json", "-c0"}, "text.doc"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string expected = formatOfFile(row.bytes, row.args, row.fileName);
    ASSERT_NE(expected, "") << "the text must have findings";

    auto run = std::make_unique<qlt::Run>();
    run->settings = settingsOf(row.args, row.fileName);
    test::FakeConsole console;
    FormatReport report(console, run->settings.fileName, run->settings.format);
    QuietStages stages(report);
    MemorySource memory(row.bytes.data(), row.bytes.size());
    const CheckResult result = checkText(*run, stages, &memory);
    EXPECT_EQ(result.end, CheckEnd::Checked);
    EXPECT_EQ(stages.ready, 1);
    EXPECT_EQ(run->input, -1) << "no file was opened";
    EXPECT_EQ(console.out, expected);
    EXPECT_EQ(stages.dump.text, "") << "a run without a log dumps nothing";
  }
}

// How a check ends: at the text's end, stopped by its stages while the
// words are counted or checked (as a language server cancels a check), or
// failed with the fault and the errno of a read.
TEST(CheckTextTest, EachEndOfACheck) {
  const std::string utf8 = "рама рама стол стол\nокно окно дверь дверь\n";
  struct Row {
    const char* name;
    std::vector<std::string> args;
    // Else in CP866, which the encoding is told from without reading it to
    // its end.
    bool inUtf8;
    int64_t failFrom;  // the source fails from this offset on
    bool failWhenReady;
    int escWhileCounting;
    int32_t escWhileChecking;
    CheckEnd end;
    Fault fault;
    int taken;        // findings
    std::string err;  // what an editor's run says of the end
  };
  const std::vector<Row> rows = {
      {"to the end", {}, false, INT64_MAX, false, 0, 0, CheckEnd::Checked, Fault::None, 4, ""},
      {"stopped while counting",
       {},
       false,
       INT64_MAX,
       false,
       3,
       0,
       CheckEnd::EscWhileCounting,
       Fault::None,
       0,
       ""},
      {"stopped while checking",
       {"-c0"},
       false,
       INT64_MAX,
       false,
       0,
       5,
       CheckEnd::StoppedInText,
       Fault::None,
       2,
       ""},
      {"a read that fails while the encoding is told",
       {},
       true,
       20,
       false,
       0,
       0,
       CheckEnd::Failed,
       Fault::CannotReadFile,
       0,
       "qlt: text.txt: Input/output error\n"},
      {"a read that fails while counting",
       {},
       false,
       INT64_MAX,
       true,
       0,
       0,
       CheckEnd::Failed,
       Fault::CannotReadFileInRun,
       0,
       "qlt: text.txt: Input/output error\n"},
      {"a read that fails while checking",
       {"-c0"},
       false,
       INT64_MAX,
       true,
       0,
       0,
       CheckEnd::Failed,
       Fault::CannotReadFileInRun,
       0,
       "qlt: text.txt: Input/output error\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto run = std::make_unique<qlt::Run>();
    std::vector<std::string> args = row.args;
    args.insert(args.begin(), "--format=gnu");
    run->settings = settingsOf(args, "text.txt");
    CountingOutput output;
    QuietStages stages(output);
    test::FailingSource source(row.inUtf8 ? utf8 : test::cp(utf8), row.failFrom);
    stages.source = &source;
    stages.failWhenReady = row.failWhenReady;
    stages.counting.escAt = row.escWhileCounting;
    stages.stopping.escAt = row.escWhileChecking;

    const CheckResult result = checkText(*run, stages, &source);
    EXPECT_EQ(result.end, row.end);
    EXPECT_EQ(result.fault, row.fault);
    EXPECT_EQ(output.taken, row.taken);
    test::FakeConsole console;
    if (result.end == CheckEnd::Failed) {
      EXPECT_EQ(result.error, EIO);
      Messages(console, MessageStreams::Editor)
          .fail(result.fault, run->settings.fileName, result.error);
    }
    EXPECT_EQ(console.err, row.err);
    EXPECT_EQ(console.out, "");
  }
}

// How each kind of text is read, or why it is refused, and what standard
// error is to say of it.
TEST(CheckTextTest, TheReadingOfEachKindOfText) {
  std::string prose;
  for (int i = 0; i < 12; ++i)
    prose += "Старый паромщик вышел на берег, постоял, посмотрел на воду и снова ушел в избу.\n";
  const std::string windows1251 = *test::iconvConvert(prose, "UTF-8", "WINDOWS-1251");
  // A word-processor file: its header's line feeds and columns count for
  // the place of the bad byte, on the header's third line.
  const std::string header = "a\nb\n" + std::string(124, 'h');
  std::string damaged = header + "рама\xFF рама\n" + prose;
  const std::string zip = std::string("PK\x03\x04", 4) + std::string(200, '\0');
  struct Row {
    const char* name;
    std::string bytes;
    std::vector<std::string> args;
    std::string fileName;
    const char* encoding;  // the entry's name; null: refused
    Fault refusal;
    std::string detail;  // of the refusal
    std::string note;
  } rows[] = {
      {"CP866", test::cp(prose), {}, "a.txt", "CP866", Fault::None, "", ""},
      {"ASCII", "plain words\n", {}, "a.txt", "CP866", Fault::None, "", ""},
      {"UTF-8", prose, {}, "a.txt", "UTF-8", Fault::None, "", ""},
      {"Windows-1251",
       windows1251,
       {},
       "a.txt",
       "Windows-1251",
       Fault::None,
       "",
       "read as Windows-1251 (--encoding= reads it otherwise)"},
      {"Windows-1251 read as told",
       windows1251,
       {"--encoding=koi8-r"},
       "a.txt",
       "KOI8-R",
       Fault::None,
       "",
       ""},
      {"damaged UTF-8 behind a header",
       damaged,
       {},
       "a.doc",
       "UTF-8",
       Fault::None,
       "",
       "read as UTF-8 with 1 byte that is no UTF-8, shown as U+FFFD; the first at line 3, column "
       "129"},
      {"a zip",
       zip,
       {},
       "a.txt",
       nullptr,
       Fault::NotText,
       "a zip archive; save it as text, or see README",
       ""},
      {"a zip read as told", zip, {"--encoding=cp866"}, "a.txt", "CP866", Fault::None, "", ""},
      {"UTF-16",
       *test::iconvConvert(prose, "UTF-8", "UTF-16"),
       {},
       "a.txt",
       nullptr,
       Fault::Utf16Text,
       "",
       ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const Settings settings = settingsOf(row.args, row.fileName);
    MemorySource memory(row.bytes.data(), row.bytes.size());
    const TextReading reading = chooseReading(settings, -1, &memory);
    if (row.encoding == nullptr) {
      ASSERT_TRUE(reading.refusal.has_value());
      EXPECT_EQ(reading.refusal->fault, row.refusal);
      EXPECT_EQ(reading.refusal->detail, row.detail);
      continue;
    }
    EXPECT_FALSE(reading.refusal.has_value());
    ASSERT_NE(reading.encoding, nullptr);
    EXPECT_STREQ(reading.encoding->name(), row.encoding);
    EXPECT_EQ(reading.note, row.note);
  }
}

}  // namespace
}  // namespace qlt
