// The checker behind qlt --lsp: the findings of --format=json on the same
// text, each told as the same word, the same stem or a similar word, also
// in the editor's mode and under a project file; a document read as UTF-8
// whatever its bytes; a check that is cancelled or that fails.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "driver.h"
#include "driver/in_process_run.h"
#include "lsp.h"
#include "support/test_support.h"

namespace qlt {
namespace {

using lsp::CheckOutcome;
using lsp::CheckSettings;
using lsp::FindingKind;

// A document that is no file: no project is looked for.
constexpr const char* kUnsaved = "untitled:Untitled-1";

CheckOutcome checkDocument(const std::string& text, const CheckSettings& settings,
                           void* (*allocate)(size_t) = std::malloc, bool cancelled = false,
                           const std::string& uri = kUnsaved) {
  const std::unique_ptr<lsp::DocumentChecker> checker = documentChecker(allocate);
  const std::atomic<bool> flag{cancelled};
  return checker->check(uri, text, settings, flag);
}

// The findings of `qlt --format=json ARGS doc.txt` on `text` in `dir`.
std::vector<lsp::Json> formatJson(const test::TempDir& dir, const std::string& text,
                                  std::vector<std::string> args) {
  test::writeFile(dir.file("doc.txt"), text);
  args.insert(args.begin(), "--format=json");
  args.push_back("doc.txt");
  const test::InProcessRun run = test::runIn(dir, args);
  EXPECT_EQ(run.err, "");
  std::vector<lsp::Json> found;
  std::istringstream lines(run.out);
  for (std::string line; std::getline(lines, line);) found.push_back(lsp::Json::parse(line));
  return found;
}

// The checker found what --format=json found, in the same order.
void expectSameFindings(const std::string& text, const CheckOutcome& outcome,
                        const std::vector<lsp::Json>& expected) {
  ASSERT_FALSE(expected.empty()) << "the text must have findings";
  ASSERT_EQ(outcome.status, CheckOutcome::Status::Done) << outcome.error;
  ASSERT_EQ(outcome.findings.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(expected[i].dump());
    const lsp::LocatedFinding& found = outcome.findings[i];
    EXPECT_EQ(found.later.offset, expected[i]["offset"].get<size_t>());
    EXPECT_EQ(text.substr(found.later.offset, found.later.length),
              expected[i]["word"].get<std::string>());
    EXPECT_EQ(found.earlier.offset, expected[i]["earlier"]["offset"].get<size_t>());
    EXPECT_EQ(text.substr(found.earlier.offset, found.earlier.length),
              expected[i]["earlier"]["word"].get<std::string>());
    EXPECT_EQ(found.sim, expected[i]["sim"].get<int32_t>());
    EXPECT_EQ(found.dist, expected[i]["dist"].get<int32_t>());
    EXPECT_EQ(found.badness, expected[i]["badness"].get<int32_t>());
  }
}

// The numbers as a client gives them, each given.
CheckSettings settings(int32_t threshold, int32_t contextLength, int32_t coefficient) {
  CheckSettings check;
  check.threshold = threshold;
  check.contextLength = contextLength;
  check.coefficient = coefficient;
  check.thresholdGiven = check.contextLengthGiven = check.coefficientGiven = true;
  return check;
}

CheckSettings editorMode(std::vector<std::string> neverFlag = {}) {
  CheckSettings check;
  check.editorMode = true;
  check.neverFlag = std::move(neverFlag);
  return check;
}

std::string bytesAt(const std::string& text, const lsp::WordSpan& span) {
  return text.substr(span.offset, span.length);
}

// The document's settings as the command line of a --format run gives them.
std::vector<std::string> argsOf(const CheckSettings& settings) {
  return {"-s" + std::to_string(settings.threshold), "-l" + std::to_string(settings.contextLength),
          "-c" + std::to_string(settings.coefficient)};
}

TEST(DocumentCheckerTest, FindsWhatFormatJsonFindsInTheSameText) {
  const std::string sad = test::readFile(std::string(QLT_SOURCE_DIR) + "/sample/sad.txt");
  ASSERT_FALSE(sad.empty());
  // A byte order mark, a character beyond the BMP and CR LF line ends: the
  // offsets are the document's bytes all the same.
  const std::string own =
      "\xEF\xBB\xBF\xF0\x9F\x8C\xB2 Лес шумел, лес\r\nстоял. Лесник шёл лесом, и лес молчал.\r\n";
  struct Row {
    const char* name;
    const std::string& text;
    CheckSettings settings;
  };
  const Row rows[] = {
      {"the defaults", sad, {}},
      {"another threshold and context, no wordcount", sad, settings(500, 15, 0)},
      {"a higher coefficient", sad, settings(550, 9, 100)},
      {"a mark, a wide character and CR LF", own, settings(400, 9, 50)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    test::TempDir dir;
    expectSameFindings(row.text, checkDocument(row.text, row.settings),
                       formatJson(dir, row.text, argsOf(row.settings)));
  }
}

// In the editor's mode, and with a project file beside the document, the
// checker takes what a --format run takes from them: the mode's own numbers
// where the client gave none, the project's settings and word list, the
// client's numbers over the project's, and the client's words as the word
// list's, each with its other forms («серый» drops «серым ~ серые»).
TEST(DocumentCheckerTest, TakesTheEditorsModeAndTheProjectAsARunDoes) {
  const std::string sad = test::readFile(std::string(QLT_SOURCE_DIR) + "/sample/sad.txt");
  ASSERT_FALSE(sad.empty());
  const std::string project = "editor = true\nthreshold = 500\ncontext_length = 12\n";
  CheckSettings overProject;
  overProject.threshold = 700;
  overProject.thresholdGiven = true;
  struct Row {
    const char* name;
    CheckSettings settings;
    std::string project;            // .quillet.toml beside the document, if any
    std::string wordList;           // .quillet-words beside it, if any
    std::vector<std::string> args;  // the --format run's
    std::string listForRun;         // .quillet-words of the --format run only
  };
  const Row rows[] = {
      {"the mode's own numbers", editorMode(), "", "", {"--editor"}, ""},
      {"the client's numbers over the mode's",
       [] {
         CheckSettings check = settings(450, 20, 0);
         check.editorMode = true;
         return check;
       }(),
       "",
       "",
       {"--editor", "-s450", "-l20", "-c0"},
       ""},
      {"the project turns the mode on", {}, project, "", {"--config=.quillet.toml"}, ""},
      {"the client's threshold over the project's",
       overProject,
       project,
       "",
       {"--config=.quillet.toml", "-s700"},
       ""},
      {"the project's word list", editorMode(), "", "серый\n", {"--editor"}, "серый\n"},
      {"the client's words as the word list's",
       editorMode({"серый", "Яблоня"}),
       "",
       "",
       {"--editor"},
       "серый\nяблоня\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    test::TempDir document, run;
    test::writeFile(document.file("doc.txt"), sad);
    if (!row.project.empty()) {
      test::writeFile(document.file(".quillet.toml"), row.project);
      test::writeFile(run.file(".quillet.toml"), row.project);
    }
    if (!row.wordList.empty()) test::writeFile(document.file(".quillet-words"), row.wordList);
    if (!row.listForRun.empty()) test::writeFile(run.file(".quillet-words"), row.listForRun);
    const std::string uri = "file://" + document.file("doc.txt");
    expectSameFindings(sad, checkDocument(sad, row.settings, std::malloc, false, uri),
                       formatJson(run, sad, row.args));
  }
  // The word list drops what the mode shows without it.
  const CheckOutcome all = checkDocument(sad, editorMode());
  const CheckOutcome fewer = checkDocument(sad, editorMode({"серый"}));
  EXPECT_LT(fewer.findings.size(), all.findings.size());
}

// A project that cannot be read checks nothing, and says where it is wrong;
// the escapes of a uri name the folder that holds it.
TEST(DocumentCheckerTest, AProjectThatCannotBeReadFailsTheCheck) {
  test::TempDir dir;
  std::filesystem::create_directory(dir.file("Кому на Руси"));
  const std::string folder = dir.file("Кому на Руси");
  test::writeFile(folder + "/.quillet.toml", "threshold = 0\n");
  const CheckOutcome outcome = checkDocument(
      "рама рама", {}, std::malloc, false,
      "file://" + dir.path() +
          "/%D0%9A%D0%BE%D0%BC%D1%83%20%D0%BD%D0%B0%20%D0%A0%D1%83%D1%81%D0%B8/doc.txt");
  EXPECT_EQ(outcome.status, CheckOutcome::Status::Failed);
  EXPECT_NE(outcome.error.find(folder + "/.quillet.toml:1: threshold"), std::string::npos)
      << outcome.error;
  EXPECT_TRUE(outcome.findings.empty());
}

TEST(DocumentCheckerTest, TellsTheKindOfEachRepetition) {
  struct Row {
    const char* text;
    FindingKind kind;
  };
  const Row rows[] = {
      {"рама рама", FindingKind::SameWord},    {"Рама рама", FindingKind::SameWord},
      {"ёлка, елка", FindingKind::SameWord},   {"ВОДА вода", FindingKind::SameWord},
      {"дом домой", FindingKind::SameStem},    {"вода воду", FindingKind::SameStem},
      {"рама рана", FindingKind::SimilarWord}, {"дом том", FindingKind::SimilarWord},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    const CheckOutcome outcome = checkDocument(row.text, settings(100, 9, 0));
    ASSERT_EQ(outcome.status, CheckOutcome::Status::Done);
    ASSERT_EQ(outcome.findings.size(), 1u);
    EXPECT_EQ(outcome.findings[0].kind, row.kind);
  }
}

// The protocol sends UTF-8: a document with a byte that is no UTF-8 (which
// would make the detector read it as CP866) is still read as UTF-8, the
// byte a separator.
TEST(DocumentCheckerTest, ReadsADocumentAsUtf8WhateverItsBytes) {
  const std::string text = "рама рама \xFF\n";
  const CheckOutcome outcome = checkDocument(text, settings(600, 9, 0));
  ASSERT_EQ(outcome.status, CheckOutcome::Status::Done);
  ASSERT_EQ(outcome.findings.size(), 1u);
  EXPECT_EQ(outcome.findings[0].earlier.offset, 0u);
  EXPECT_EQ(bytesAt(text, outcome.findings[0].earlier), "рама");
  EXPECT_EQ(outcome.findings[0].later.offset, 9u);
  EXPECT_EQ(bytesAt(text, outcome.findings[0].later), "рама");
}

void* noMemory(size_t) {
  return nullptr;
}

TEST(DocumentCheckerTest, ACancelledOrFailedCheckGivesNoFindings) {
  std::string text;
  for (int i = 0; i < 200; ++i) text += "рама рама стол стол\n";
  for (const int32_t coefficient : {50, 0}) {
    SCOPED_TRACE(coefficient);
    const CheckOutcome cancelled =
        checkDocument(text, settings(600, 9, coefficient), std::malloc, true);
    EXPECT_EQ(cancelled.status, CheckOutcome::Status::Cancelled);
    EXPECT_TRUE(cancelled.findings.empty());
  }
  const CheckOutcome failed = checkDocument(text, {}, noMemory);
  EXPECT_EQ(failed.status, CheckOutcome::Status::Failed);
  EXPECT_EQ(failed.error, "wordcount table of 60000 bytes: Cannot allocate memory");
  EXPECT_TRUE(failed.findings.empty());
  // Without the wordcount pass there is no table to obtain.
  EXPECT_EQ(checkDocument(text, settings(600, 9, 0), noMemory).status, CheckOutcome::Status::Done);
}

// A client that closed its end of standard output: the server's reply
// fails with EPIPE and ends the session, where the signal would have ended
// the process. The input stays open, so nothing else can end it.
TEST(LanguageServerTest, AClosedOutputEndsTheSessionRatherThanTheProcess) {
  int input[2], output[2];
  ASSERT_EQ(pipe(input), 0);
  ASSERT_EQ(pipe(output), 0);
  close(output[0]);
  const std::string body = R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{}})";
  const std::string message = "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  ASSERT_EQ(write(input[1], message.data(), message.size()), static_cast<ssize_t>(message.size()));
  signal(SIGPIPE, SIG_DFL);
  EXPECT_EQ(runLanguageServer(input[0], output[1]), 1);
  for (int fd : {input[0], input[1], output[1]}) close(fd);
}

}  // namespace
}  // namespace qlt
