// qlt --lsp as an editor meets it: a scripted client drives the real binary
// through a session (open, an incremental change, new settings, a burst of
// changes with a cancel, close, shutdown) and checks every diagnostic
// against the --format=json findings of the same text; standard output
// holds nothing but protocol messages, and the run log is never touched.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "e2e/e2e_support.h"
#include "support/process.h"
#include "support/test_support.h"

namespace qlt::test {
namespace {

using Json = nlohmann::json;

std::string framed(const Json& message) {
  const std::string body = message.dump();
  return "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

Json notification(const std::string& method, Json params) {
  return {{"jsonrpc", "2.0"}, {"method", method}, {"params", std::move(params)}};
}

Json request(int id, const std::string& method, Json params) {
  return {{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", std::move(params)}};
}

// Every message on the server's standard output, which must hold nothing
// else: each a Content-Length header, an empty line and that many bytes.
std::vector<Json> messagesOf(const std::string& out) {
  std::vector<Json> messages;
  const std::string field = "Content-Length: ";
  for (size_t at = 0; at < out.size();) {
    const size_t headerEnd = out.find("\r\n\r\n", at);
    if (out.compare(at, field.size(), field) != 0 || headerEnd == std::string::npos) {
      ADD_FAILURE() << "not a message at byte " << at << ": " << out.substr(at, 80);
      break;
    }
    const size_t length = std::stoul(out.substr(at + field.size(), headerEnd - at - field.size()));
    const size_t body = headerEnd + 4;
    if (body + length > out.size()) {
      ADD_FAILURE() << "a message cut off at byte " << at;
      break;
    }
    messages.push_back(Json::parse(out.substr(body, length)));
    at = body + length;
  }
  return messages;
}

// Where a byte offset of `text` stands as the client counts: its line (a
// line ends at LF, CR LF or CR) and the UTF-16 units before it in the line,
// or its bytes when the client counts UTF-8.
Json positionAt(const std::string& text, size_t offset, bool utf8) {
  int64_t line = 0;
  size_t lineStart = 0;
  for (size_t i = 0; i < offset; ++i) {
    if (text[i] == '\n' || (text[i] == '\r' && (i + 1 >= text.size() || text[i + 1] != '\n'))) {
      ++line;
      lineStart = i + 1;
    }
  }
  int64_t character = 0;
  for (size_t i = lineStart; i < offset; ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (utf8) {
      ++character;
    } else if ((byte & 0xC0) != 0x80) {
      // Each character is one unit, one beyond the BMP (a four-byte
      // sequence) two.
      character += byte >= 0xF0 ? 2 : 1;
    }
  }
  return {{"line", line}, {"character", character}};
}

Json rangeOf(const std::string& text, const Json& word, bool utf8) {
  const size_t offset = word["offset"].get<size_t>();
  const size_t bytes = word["word"].get<std::string>().size();
  return {{"start", positionAt(text, offset, utf8)},
          {"end", positionAt(text, offset + bytes, utf8)}};
}

// The diagnostics of `text` in the order the server gives them: one per
// --format=json finding of the same text with the same options, on the
// later word, the earlier one in relatedInformation.
std::vector<Json> expectedDiagnostics(const std::string& text, std::vector<std::string> options,
                                      const std::string& uri, bool utf8) {
  TempDir dir;
  writeFile(dir.file("text.txt"), text);
  options.insert(options.begin(), "--format=json");
  options.push_back("text.txt");
  const RunResult run = runQlt(dir, options);
  EXPECT_EQ(run.errors, "");
  std::vector<Json> diagnostics;
  for (size_t at = 0; at < run.output.size();) {
    const size_t end = run.output.find('\n', at);
    const Json finding = Json::parse(run.output.substr(at, end - at));
    at = end + 1;
    const std::string earlier = finding["earlier"]["word"], later = finding["word"];
    diagnostics.push_back(
        {{"range", rangeOf(text, finding, utf8)},
         {"severity", 3},
         {"source", "qlt"},
         {"message", earlier + " ~ " + later + ": badness " +
                         std::to_string(finding["badness"].get<int>()) + ", sim " +
                         std::to_string(finding["sim"].get<int>()) + ", dist " +
                         std::to_string(finding["dist"].get<int>())},
         {"relatedInformation",
          {{{"location", {{"uri", uri}, {"range", rangeOf(text, finding["earlier"], utf8)}}},
            {"message", "earlier: " + earlier}}}}});
  }
  return diagnostics;
}

// The published diagnostics are the expected ones, each with a code that
// names its kind: the same word where both words are spelt alike.
void expectDiagnostics(const Json& published, const std::vector<Json>& expected) {
  ASSERT_FALSE(expected.empty()) << "each text must have findings";
  ASSERT_TRUE(published.is_array());
  ASSERT_EQ(published.size(), expected.size()) << published.dump(1);
  for (size_t i = 0; i < expected.size(); ++i) {
    Json diagnostic = published[i];
    const std::string code = diagnostic.value("code", "");
    EXPECT_TRUE(code == "same-word" || code == "same-stem" || code == "similar-word") << code;
    const std::string message = expected[i]["message"];
    const size_t tilde = message.find(" ~ ");
    if (message.substr(0, tilde) == message.substr(tilde + 3, message.find(':') - tilde - 3)) {
      EXPECT_EQ(code, "same-word") << message;
    }
    diagnostic.erase("code");
    EXPECT_EQ(diagnostic, expected[i]) << "diagnostic " << i;
  }
}

struct SessionRow {
  const char* name;
  bool offerUtf8;                         // the client offers UTF-8 positions
  Json firstSettings;                     // initializationOptions' "qlt"
  std::vector<std::string> firstOptions;  // the same as command-line options
  Json laterSettings;                     // then didChangeConfiguration's
  std::vector<std::string> laterOptions;
};

class LanguageServer : public ::testing::TestWithParam<SessionRow> {};

// `"version":N}}`: the end of a publishDiagnostics of version N, as the
// server writes its keys in order.
std::string publishedVersion(int version) {
  return "\"version\":" + std::to_string(version) + "}}";
}

TEST_P(LanguageServer, ASessionGivesTheFindingsOfFormatJson) {
  const SessionRow& row = GetParam();
  const std::string chapter =
      readFile(std::string(QLT_SOURCE_DIR) + "/tests/e2e/fixtures/lsp/chapter.txt");
  ASSERT_FALSE(chapter.empty());
  TempDir dir;
  // A run log already there stays as it is: the server neither reads nor
  // writes one.
  const std::string log = cp("a log of its own\r\n");
  writeFile(dir.file("quillet.log"), log);
  const std::string uri = "file://" + dir.path() + "/chapter.txt";

  // The second text: a line above the first, and words at the start of the
  // line that holds a character beyond the BMP (line 8 of the first text).
  const std::string inserted = "Новая строка.\n";
  std::string second = inserted + chapter;
  const size_t line8 = second.find("🌲 Вечером");
  ASSERT_NE(line8, std::string::npos);
  second.insert(line8, "Тихо. ");
  // The last text of a burst of changes, each the whole text.
  const std::string last = second + "Вода, вода и вода.\n";

  Json capabilities = Json::object();
  if (row.offerUtf8) capabilities = {{"general", {{"positionEncodings", {"utf-16", "utf-8"}}}}};
  const auto textDocument = [&](int version) { return Json{{"uri", uri}, {"version", version}}; };
  const auto atLineStart = [](int line) {
    return Json{{"start", {{"line", line}, {"character", 0}}},
                {"end", {{"line", line}, {"character", 0}}}};
  };
  std::string burst;
  for (int version = 3; version <= 12; ++version) {
    burst += framed(notification(
        "textDocument/didChange",
        {{"textDocument", textDocument(version)},
         {"contentChanges",
          {{{"text", second + std::string(static_cast<size_t>(version), 'x') + " вода\n"}}}}}));
  }
  // Every request is answered before the next is read: a cancel changes
  // nothing.
  burst += framed(notification("$/cancelRequest", {{"id", 1}}));
  burst += framed(notification("textDocument/didChange", {{"textDocument", textDocument(13)},
                                                          {"contentChanges", {{{"text", last}}}}}));

  test::Run run = qltRun(dir, {"--lsp"});
  run.timeoutMs = 120000;
  run.script = {
      {.waitFor = "",
       .send = framed(request(1, "initialize",
                              {{"processId", nullptr},
                               {"rootUri", nullptr},
                               {"capabilities", capabilities},
                               {"initializationOptions", {{"qlt", row.firstSettings}}}})) +
               framed(notification("initialized", Json::object())) +
               framed(notification("textDocument/didOpen", {{"textDocument",
                                                             {{"uri", uri},
                                                              {"languageId", "plaintext"},
                                                              {"version", 1},
                                                              {"text", chapter}}}}))},
      {.waitFor = publishedVersion(1),
       .send = framed(notification("textDocument/didChange",
                                   {{"textDocument", textDocument(2)},
                                    {"contentChanges",
                                     {{{"range", atLineStart(0)}, {"text", inserted}},
                                      {{"range", atLineStart(8)}, {"text", "Тихо. "}}}}}))},
      {.waitFor = publishedVersion(2),
       .send = framed(notification("workspace/didChangeConfiguration",
                                   {{"settings", {{"qlt", row.laterSettings}}}}))},
      {.waitFor = publishedVersion(2), .send = burst},
      {.waitFor = publishedVersion(13),
       .send = framed(notification("textDocument/didClose", {{"textDocument", {{"uri", uri}}}}))},
      {.waitFor = "\"diagnostics\":[],\"uri\":\"" + uri + "\"}}",
       .send = framed(request(2, "shutdown", nullptr)) + framed(notification("exit", nullptr)),
       .endInput = true},
  };
  const RunResult result = runPiped(run);
  ASSERT_FALSE(result.timedOut) << result.output.substr(0, 2000);
  EXPECT_EQ(result.signal, 0);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.errors, "");
  EXPECT_EQ(readFile(dir.file("quillet.log")), log);

  const std::vector<Json> messages = messagesOf(result.output);
  ASSERT_FALSE(messages.empty());
  EXPECT_EQ(messages[0]["id"], 1);
  EXPECT_EQ(messages[0]["result"]["capabilities"]["positionEncoding"],
            row.offerUtf8 ? "utf-8" : "utf-16");
  // The diagnostics of each text as they were published: the first text's,
  // the second's under the first settings and under the later ones, the
  // last text's, and the empty ones of the close.
  std::vector<Json> published;
  for (const Json& message : messages) {
    if (message.value("method", "") != "textDocument/publishDiagnostics") continue;
    EXPECT_EQ(message["params"]["uri"], uri);
    published.push_back(message["params"]);
  }
  ASSERT_GE(published.size(), 5u);
  const bool utf8 = row.offerUtf8;
  const Json& first = published[0];
  EXPECT_EQ(first["version"], 1);
  expectDiagnostics(first["diagnostics"],
                    expectedDiagnostics(chapter, row.firstOptions, uri, utf8));
  EXPECT_EQ(published[1]["version"], 2);
  expectDiagnostics(published[1]["diagnostics"],
                    expectedDiagnostics(second, row.firstOptions, uri, utf8));
  EXPECT_EQ(published[2]["version"], 2);
  expectDiagnostics(published[2]["diagnostics"],
                    expectedDiagnostics(second, row.laterOptions, uri, utf8));
  // The burst: perhaps a few of its texts were checked on the way, but the
  // last one's diagnostics come last, and nothing older after them.
  const Json& latest = published[published.size() - 2];
  EXPECT_EQ(latest["version"], 13);
  expectDiagnostics(latest["diagnostics"], expectedDiagnostics(last, row.laterOptions, uri, utf8));
  for (size_t i = 3; i + 2 < published.size(); ++i) {
    EXPECT_GE(published[i]["version"].get<int>(), 3);
    EXPECT_LE(published[i]["version"].get<int>(), 12);
  }
  EXPECT_EQ(published.back(), Json({{"uri", uri}, {"diagnostics", Json::array()}}));
  EXPECT_EQ(messages.back(), Json({{"jsonrpc", "2.0"}, {"id", 2}, {"result", nullptr}}));
}

INSTANTIATE_TEST_SUITE_P(
    Sessions, LanguageServer,
    ::testing::Values(SessionRow{"Utf16PositionsAndTheDefaultsFirst",
                                 false,
                                 Json::object(),
                                 {},
                                 {{"threshold", 500}, {"contextLength", 15}, {"coefficient", 0}},
                                 {"-s500", "-l15", "-c0"}},
                      SessionRow{"Utf8PositionsAndOwnSettingsFirst",
                                 true,
                                 {{"threshold", 450}, {"coefficient", 80}},
                                 {"-s450", "-c80"},
                                 {{"contextLength", 5}, {"threshold", 500}},
                                 {"-l5", "-s500"}}),
    [](const auto& row) { return std::string(row.param.name); });

// The "never flag" action in the editor's mode: offered at the finding, the
// word goes into the word list beside the document (the folder named by the
// uri's escapes), the document is checked again without any form of the
// word, and a later run of qlt reads the list too.
TEST(LanguageServer, NeverFlagPutsTheWordIntoTheProjectsWordList) {
  TempDir dir;
  const std::string folder = dir.file("Кому на Руси");
  std::filesystem::create_directory(folder);
  const std::string text =
      "Серые яблони стояли в саду, серая трава под ними, серое небо над крышей.\n";
  writeFile(folder + "/doc.txt", text);
  const std::string uri = "file://" + dir.path() +
                          "/%D0%9A%D0%BE%D0%BC%D1%83%20%D0%BD%D0%B0%20%D0%A0%D1%83%D1%81%D0%B8/"
                          "doc.txt";
  const Json wholeText = {{"start", {{"line", 0}, {"character", 0}}},
                          {"end", {{"line", 1}, {"character", 0}}}};
  test::Run run = qltRun(dir, {"--lsp"});
  run.script = {
      {.waitFor = "",
       .send =
           framed(request(1, "initialize",
                          {{"capabilities", Json::object()},
                           {"initializationOptions", {{"qlt", {{"editorMode", true}}}}}})) +
           framed(notification(
               "textDocument/didOpen",
               {{"textDocument",
                 {{"uri", uri}, {"languageId", "plaintext"}, {"version", 1}, {"text", text}}}}))},
      {.waitFor = publishedVersion(1),
       .send = framed(request(2, "textDocument/codeAction",
                              {{"textDocument", {{"uri", uri}}},
                               {"range", wholeText},
                               {"context", {{"diagnostics", Json::array()}}}})) +
               framed(request(3, "workspace/executeCommand",
                              {{"command", "qlt.neverFlag"}, {"arguments", {"серая", uri}}}))},
      {.waitFor = publishedVersion(1),
       .send = framed(request(4, "shutdown", nullptr)) + framed(notification("exit", nullptr)),
       .endInput = true},
  };
  const RunResult result = runPiped(run);
  ASSERT_FALSE(result.timedOut);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.errors, "");
  std::vector<Json> published;
  Json actions, added;
  for (const Json& message : messagesOf(result.output)) {
    if (message.value("method", "") == "textDocument/publishDiagnostics")
      published.push_back(message["params"]["diagnostics"]);
    if (message.value("id", 0) == 2) actions = message["result"];
    if (message.value("id", 0) == 3) added = message;
  }
  ASSERT_EQ(published.size(), 2u);
  // Every finding the mode leaves pairs two forms of «серый».
  ASSERT_FALSE(published[0].empty());
  for (const Json& diagnostic : published[0]) {
    const std::string message = diagnostic["message"];
    EXPECT_EQ(message.rfind(" ~ сер"), message.find(" ~ ")) << message;
    EXPECT_TRUE(message.rfind("сер", 0) == 0 || message.rfind("Сер", 0) == 0) << message;
  }
  const Json offered = {{"command", "qlt.neverFlag"}, {"arguments", {"серая", uri}}};
  bool found = false;
  for (const Json& action : actions)
    found = found || (action["command"]["command"] == offered["command"] &&
                      action["command"]["arguments"] == offered["arguments"]);
  EXPECT_TRUE(found) << actions.dump();
  EXPECT_EQ(added["result"], nullptr) << added.dump();
  EXPECT_EQ(published[1], Json::array());
  const std::string list = readFile(folder + "/.quillet-words");
  EXPECT_EQ(list.substr(list.size() - std::string("\nсерая\n").size()), "\nсерая\n") << list;
  test::Run later;
  later.program = QLT_BINARY;
  later.dir = folder;
  later.args = {"--format=gnu", "--editor", "doc.txt"};
  EXPECT_EQ(runPiped(later).output, "");
}

// A client that goes away: the end of the input without shutdown ends the
// server with status 1, and a write that fails (here a full disk) ends it
// at once; neither is a crash.
TEST(LanguageServer, AClientThatGoesAwayEndsTheSession) {
  TempDir dir;
  const std::string initialize =
      framed(request(1, "initialize", {{"capabilities", Json::object()}}));
  test::Run ended = qltRun(dir, {"--lsp"});
  ended.script = {{.waitFor = "", .send = initialize},
                  {.waitFor = "\"id\":1", .send = "", .endInput = true}};
  const RunResult a = runPiped(ended);
  EXPECT_FALSE(a.timedOut);
  EXPECT_EQ(a.signal, 0);
  EXPECT_EQ(a.status, 1);
  EXPECT_EQ(messagesOf(a.output).size(), 1u);

  // The input stays open: only the failed write can end the session.
  test::Run full = qltRun(dir, {"--lsp"});
  full.stdoutPath = "/dev/full";
  full.script = {{.waitFor = "", .send = initialize}};
  const RunResult b = runPiped(full);
  EXPECT_FALSE(b.timedOut);
  EXPECT_EQ(b.signal, 0);
  EXPECT_EQ(b.status, 1);
  EXPECT_FALSE(fileExists(dir.file("quillet.log")));
}

}  // namespace
}  // namespace qlt::test
