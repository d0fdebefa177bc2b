#include <stdexcept>
#include <string>
#include <vector>

#include "lsp_test_support.h"

namespace qlt::lsp {
namespace {

using test::framed;
using test::matches;
using test::notification;
using test::request;
using test::ScriptedClient;

const Json kNoCapabilities = {{"capabilities", Json::object()}};

// Runs a session over `input` to its end; the messages written, less the
// worker's diagnostics (whose moment is the worker's own).
struct Exchange {
  // In the order written, with the server's own notifications, such as window/logMessage, among
  // the answers.
  std::vector<Json> replies;
  // What run() returned: 0 when the session was shut down first, 1 when it ended in another way.
  int status;
};

// A fixed version, so that the serverInfo of the initialize reply can be compared with a constant.
ServerOptions versioned() {
  ServerOptions options;
  options.version = "9.9";
  return options;
}

// Runs on the calling thread: run() comes back at exit, at the end of the input or when the
// session cannot go on, so the input needs no exit message of its own. The source, sink, checker
// and word list are declared before the server and so outlive it.
Exchange exchange(const std::string& input, ServerOptions options = versioned()) {
  MemorySource source(input);
  test::RecordingSink sink;
  test::EqualNeighbours checker;
  test::RecordingWordList words;
  Server server(source, sink, checker, words, options);
  Exchange result{{}, server.run()};
  for (const Json& message : sink.messages()) {
    // A response has no method, so value() gives the empty string and the response is kept.
    if (message.value("method", "") != "textDocument/publishDiagnostics") {
      result.replies.push_back(message);
    }
  }
  return result;
}

// Holds the code without the message text. The comparison goes by matches(), which lets the actual
// reply have members the expected one does not name, so the wording can change without breaking
// the tables.
Json errorReply(const Json& id, int code) {
  return {{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", code}}}};
}

Json resultReply(const Json& id, const Json& result) {
  return {{"jsonrpc", "2.0"}, {"id", id}, {"result", result}};
}

TEST(Server, RequestsAndTheirReplies) {
  const std::string init = framed(request(1, "initialize", kNoCapabilities));
  const std::string shutdown = framed(request(2, "shutdown", nullptr));
  const std::string exitNote = framed(notification("exit", nullptr));
  const Json shutdownReply = resultReply(2, nullptr);
  // A pattern, not the full reply: the empty capabilities object matches whatever capabilities the
  // server lists. The first row of the table spells them out.
  const Json initReply = {{"id", 1}, {"result", {{"capabilities", Json::object()}}}};
  // Well-formed params for a document that is not open. After shutdown they show that the refusal
  // comes from the state of the session and not from the shape of the request; the rows on wrong
  // shapes borrow the range.
  const Json codeActionParams = {
      {"textDocument", {{"uri", "file:///none"}}},
      {"range",
       {{"start", {{"line", 0}, {"character", 0}}}, {"end", {{"line", 0}, {"character", 1}}}}}};
  struct Case {
    const char* name;
    std::string input;
    // Patterns matched by position against the messages written. The number has to agree as well,
    // so a notification that should be ignored shows up as an extra message if it is answered.
    std::vector<Json> replies;
    int status;
  };
  // Several rows put a message after the point where the session should end, and its missing reply
  // is the proof: a shutdown after exit, or after a header without a usable length. Garbage before
  // a good Content-Length costs one parse error only, since the two bytes of the body can still be
  // skipped. The framed request inside brackets is a parse error because its inner header makes
  // the body no JSON, while the same request in a plain JSON array parses and is an invalid
  // request.
  const Case cases[] = {
      {"initialize: UTF-8 positions when offered, and what the server does",
       framed(request(
           1, "initialize",
           {{"capabilities", {{"general", {{"positionEncodings", {"utf-16", "utf-8"}}}}}}})) +
           shutdown + exitNote,
       {resultReply(1,
                    {{"capabilities",
                      {{"positionEncoding", "utf-8"},
                       {"textDocumentSync",
                        {{"openClose", true}, {"change", 2}, {"save", {{"includeText", false}}}}},
                       {"codeActionProvider", {{"codeActionKinds", {"quickfix"}}}},
                       {"executeCommandProvider",
                        {{"commands", {"qlt.neverFlag", "qlt.ignoreInDocument"}}}}}},
                     {"serverInfo", {{"name", "qlt"}, {"version", "9.9"}}}}),
        shutdownReply},
       0},
      {"initialize: UTF-16, the protocol's default, when UTF-8 is not offered",
       framed(request(1, "initialize",
                      {{"capabilities", {{"general", {{"positionEncodings", {"utf-32"}}}}}}})) +
           framed(request(2, "initialize", kNoCapabilities)),
       {{{"result", {{"capabilities", {{"positionEncoding", "utf-16"}}}}}},
        errorReply(2, error_code::kInvalidRequest)},
       1},
      {"before initialize: requests refused, notifications dropped, exit taken",
       framed(request(7, "shutdown")) +
           framed(notification("textDocument/didOpen", {{"textDocument", {{"uri", "a"}}}})) +
           exitNote + init,
       {errorReply(7, error_code::kServerNotInitialized)},
       1},
      {"unknown methods: requests answered, notifications ignored",
       init + framed(request(3, "qlt/unknown")) + framed(notification("qlt/unknown")) +
           framed({{"jsonrpc", "2.0"}, {"id", "$/x"}, {"method", "$/unknown"}}) +
           framed(notification("$/setTrace")) + shutdown + exitNote,
       {initReply, errorReply(3, error_code::kMethodNotFound),
        errorReply("$/x", error_code::kMethodNotFound), shutdownReply},
       0},
      {"exit without shutdown", init + exitNote + shutdown, {initReply}, 1},
      {"the input ends after shutdown", init + shutdown, {initReply, shutdownReply}, 0},
      {"the input ends without shutdown (the client died)", init, {initReply}, 1},
      {"requests after shutdown are refused",
       init + shutdown + framed(request(4, "textDocument/codeAction", codeActionParams)) + exitNote,
       {initReply, shutdownReply, errorReply(4, error_code::kInvalidRequest)},
       0},
      {"a cancel of a request already answered, a response from the client",
       init + framed(notification("$/cancelRequest", {{"id", 1}})) +
           framed({{"jsonrpc", "2.0"}, {"id", 99}, {"result", nullptr}}) + shutdown,
       {initReply, shutdownReply},
       0},
      {"malformed JSON: a parse error, and the session goes on",
       init + frame("{\"jsonrpc\":\"2.0\",") + frame("") + shutdown,
       {initReply, errorReply(nullptr, error_code::kParseError),
        errorReply(nullptr, error_code::kParseError), shutdownReply},
       0},
      {"no JSON-RPC message: invalid, answered at its id when it has one",
       init + frame("[" + framed(request(5, "shutdown")) + "]") +
           frame(R"([{"jsonrpc":"2.0","id":5,"method":"shutdown"}])") +
           frame(R"({"id":6,"method":"shutdown"})") +
           frame(R"({"jsonrpc":"2.0","id":7,"method":"shutdown","params":3})") + shutdown,
       {initReply, errorReply(nullptr, error_code::kParseError),
        errorReply(nullptr, error_code::kInvalidRequest),
        errorReply(6, error_code::kInvalidRequest), errorReply(7, error_code::kInvalidRequest),
        shutdownReply},
       0},
      {"params of the wrong shape",
       init + framed(request(3, "textDocument/codeAction", Json::object())) +
           framed(request(4, "textDocument/codeAction",
                          {{"textDocument", {{"uri", 5}}}, {"range", codeActionParams["range"]}})) +
           framed(request(5, "textDocument/codeAction",
                          {{"textDocument", {{"uri", "u"}}},
                           {"range", {{"start", {{"line", "0"}, {"character", 0}}}}}})) +
           framed(request(6, "workspace/executeCommand",
                          {{"command", "qlt.other"}, {"arguments", {}}})) +
           framed(request(7, "workspace/executeCommand",
                          {{"command", "qlt.neverFlag"}, {"arguments", {}}})) +
           framed(request(
               8, "workspace/executeCommand",
               {{"command", "qlt.ignoreInDocument"}, {"arguments", {"file:///none", "w"}}})) +
           shutdown,
       {initReply, errorReply(3, error_code::kInvalidParams),
        errorReply(4, error_code::kInvalidParams), errorReply(5, error_code::kInvalidParams),
        errorReply(6, error_code::kInvalidParams), errorReply(7, error_code::kInvalidParams),
        errorReply(8, error_code::kInvalidParams), shutdownReply},
       0},
      {"a notification of the wrong shape is logged",
       init +
           framed(notification(
               "textDocument/didChange",
               {{"textDocument", {{"uri", "file:///nope"}}}, {"contentChanges", Json::array()}})) +
           framed(notification("textDocument/didOpen", {{"textDocument", 3}})) + shutdown,
       {initReply,
        {{"method", "window/logMessage"},
         {"params",
          {{"type", 1}, {"message", "qlt: textDocument/didChange: file:///nope is not open"}}}},
        {{"method", "window/logMessage"},
         {"params",
          {{"type", 1}, {"message", "qlt: textDocument/didOpen: textDocument.uri is missing"}}}},
        shutdownReply},
       0},
      {"settings that cannot be taken are named, after the answer",
       framed(request(1, "initialize",
                      {{"capabilities", Json::object()},
                       {"initializationOptions", {{"qlt", {{"contextLength", 0}}}}}})) +
           framed(notification("workspace/didChangeConfiguration",
                               {{"settings", {{"qlt", {{"debounceMs", -1}}}}}})) +
           framed(notification("workspace/didChangeConfiguration", {{"settings", nullptr}})) +
           shutdown,
       {initReply,
        {{"method", "window/showMessage"},
         {"params",
          {{"type", 2},
           {"message", "qlt: settings not applied: qlt.contextLength must be 1..30"}}}},
        {{"method", "window/showMessage"},
         {"params",
          {{"type", 2},
           {"message", "qlt: settings not applied: qlt.debounceMs must be 0..10000"}}}},
        shutdownReply},
       0},
      {"a header with a fault: a parse error, and the session goes on",
       init + "Garbage\r\nContent-Length: 2\r\n\r\n{}" + shutdown,
       {initReply, errorReply(nullptr, error_code::kParseError), shutdownReply},
       0},
      {"no Content-Length: the next message cannot be found, so the server ends",
       init + "Content-Type: x\r\n\r\n{}" + shutdown,
       {initReply, errorReply(nullptr, error_code::kParseError)},
       1},
      {"a length that is no number ends the server too",
       init + "Content-Length: two\r\n\r\n{}" + shutdown,
       {initReply, errorReply(nullptr, error_code::kParseError)},
       1},
      {"the input ends inside a message", init + "Content-Length: 50\r\n\r\n{", {initReply}, 1},
      {"broken UTF-8 in a request is mended and answered",
       init +
           frame("{\"jsonrpc\":\"2.0\",\"id\":3,\"method\":\"textDocument/codeAction\",\"params\":"
                 "{\"textDocument\":{\"uri\":\"file:///\xFF\\udc80\"},\"range\":" +
                 codeActionParams["range"].dump() + "}}") +
           shutdown,
       {initReply, resultReply(3, Json::array()), shutdownReply},
       0},
  };
  for (const Case& row : cases) {
    // Each row gets a server of its own, so no state passes from one row to the next.
    const Exchange got = exchange(row.input);
    EXPECT_EQ(got.status, row.status) << row.name;
    // ASSERT, because the loop below indexes both lists up to the expected size. It leaves the
    // whole test, so the rows after a wrong count are not run.
    ASSERT_EQ(got.replies.size(), row.replies.size())
        << row.name << ": " << Json(got.replies).dump();
    for (size_t i = 0; i < row.replies.size(); ++i) {
      EXPECT_TRUE(matches(got.replies[i], row.replies[i]))
          << row.name << "\n  got  " << got.replies[i].dump() << "\n  want "
          << row.replies[i].dump();
    }
  }
}

TEST(Server, AnOversizedMessageIsAnsweredAndItsDocumentDropped) {
  ServerOptions options;
  // Low enough that the 400 bytes of padding alone go over it, while the initialize and shutdown
  // messages stay under it.
  options.limits.maxMessageBytes = 300;
  const std::string init = framed(request(1, "initialize", kNoCapabilities));
  const std::string big(400, 'x');
  // Three messages in a row are too big, and each is answered by what can be learnt of it: the
  // request at its id 2, the notification, which has no id, by a message to the user that names
  // the document, and the bare run of x by an error at the null id. The shutdown behind them shows
  // that the reader found the next header each time.
  const Exchange got = exchange(
      init + framed(request(2, "textDocument/codeAction", {{"padding", big}})) +
          framed(notification(
              "textDocument/didOpen",
              {{"textDocument", {{"uri", "file:///big"}, {"version", 1}, {"text", big}}}})) +
          frame(big) + framed(request(3, "shutdown")),
      options);
  EXPECT_EQ(got.status, 0);
  ASSERT_EQ(got.replies.size(), 5u) << Json(got.replies).dump();
  EXPECT_TRUE(matches(got.replies[1], errorReply(2, error_code::kInvalidRequest)));
  EXPECT_TRUE(matches(got.replies[2], {{"method", "window/showMessage"}}));
  // rfind with position 0 tries the very beginning only, so the result 0 means that the text
  // starts with this prefix. What follows gives the size and is left open.
  EXPECT_EQ(got.replies[2]["params"]["message"].get<std::string>().rfind(
                "qlt: file:///big is not checked: message of ", 0),
            0u)
      << got.replies[2].dump();
  EXPECT_TRUE(matches(got.replies[3], errorReply(nullptr, error_code::kInvalidRequest)));
  EXPECT_TRUE(matches(got.replies[4], resultReply(3, nullptr)));
}

TEST(Server, AHundredMegabyteDocumentLeavesTheSessionWorking) {
  // 104857600 bytes of document text, handed to the source as a count and not as a string built
  // here.
  constexpr size_t kSize = size_t{100} << 20;
  const std::string start = R"({"jsonrpc":"2.0","method":"textDocument/didOpen","params":)"
                            R"({"textDocument":{"uri":"file:///big","version":1,"text":")";
  const std::string end = "\"}}}";
  // The announced length has to be the exact sum of the opening JSON, the filler and the closing
  // JSON. One byte off, and the code action behind the document would not be found at a message
  // boundary.
  const std::string head = framed(request(1, "initialize", kNoCapabilities)) +
                           "Content-Length: " + std::to_string(start.size() + kSize + end.size()) +
                           "\r\n\r\n" + start;
  const Json codeAction = request(
      2, "textDocument/codeAction",
      {{"textDocument", {{"uri", "file:///big"}}},
       {"range",
        {{"start", {{"line", 0}, {"character", 0}}}, {"end", {{"line", 0}, {"character", 0}}}}}});
  // The tail first closes the string and the objects that the head left open, then goes on with
  // two ordinary requests.
  test::GeneratedSource source(head, kSize,
                               end + framed(codeAction) + framed(request(3, "shutdown")));
  test::RecordingSink sink;
  test::EqualNeighbours checker;
  test::RecordingWordList words;
  EXPECT_EQ(Server(source, sink, checker, words).run(), 0);
  const std::vector<Json> messages = sink.messages();
  // The initialize reply, the warning, the code actions and the shutdown reply. Nothing is
  // filtered out here, so the count also shows that no diagnostics were published.
  ASSERT_EQ(messages.size(), 4u);
  EXPECT_TRUE(matches(messages[1], {{"method", "window/showMessage"}, {"params", {{"type", 2}}}}));
  // An empty list and not an error, although the document was refused when it was opened.
  EXPECT_TRUE(matches(messages[2], resultReply(2, Json::array())));
  EXPECT_EQ(checker.calls(), 0);
}

TEST(Server, ALostWriteEndsTheSession) {
  MemorySource source(framed(request(1, "initialize", kNoCapabilities)) +
                      framed(request(2, "shutdown")));
  test::RecordingSink sink;
  sink.failWrites = true;
  test::EqualNeighbours checker;
  test::RecordingWordList words;
  // The input holds a shutdown, which would otherwise give 0; the failed write of the first reply
  // makes it 1.
  EXPECT_EQ(Server(source, sink, checker, words).run(), 1);
  EXPECT_TRUE(sink.messages().empty());
}

// --- Whole sessions ----------------------------------------------------------

Json range(int64_t line, int64_t from, int64_t to) {
  // Both ends lie on one line, and the end is exclusive. The numbers count units of whichever
  // encoding the session agreed on.
  return {{"start", {{"line", line}, {"character", from}}},
          {"end", {{"line", line}, {"character", to}}}};
}

// "😀" and "𝔸" lie beyond the BMP: four bytes and two UTF-16 units each.
const std::string kDocument = "😀 рама рама\n𝔸𝔸 дом дом";
const std::string kUri = "file:///chapter.txt";

struct EncodingCase {
  const char* name;
  // Sent as general.positionEncodings. The empty list leads to UTF-16.
  Json offered;
  const char* agreed;
  // Positions in the agreed encoding: where the two рама of line 0 and
  // the two дом of line 1 begin, and how long each word is.
  int64_t rama1, rama2, ramaLength, dom1, dom2, domLength;
};

const EncodingCase kEncodings[] = {
    {"UTF-16", Json::array(), "utf-16", 3, 8, 4, 5, 9, 3},
    {"UTF-8", {"utf-8", "utf-16"}, "utf-8", 5, 14, 8, 9, 16, 6},
};

// The complete diagnostic, compared with == and not with matches(), so an additional member would
// fail the test too. The later word of the pair carries the diagnostic, and the earlier one is
// found through relatedInformation.
Json diagnostic(const std::string& word, const Json& at, const Json& earlier) {
  return {{"range", at},
          {"severity", 3},
          {"source", "qlt"},
          {"code", "same-word"},
          {"message", word + " ~ " + word + ": badness 1000, sim 1000, dist 1"},
          {"relatedInformation",
           {{{"location", {{"uri", kUri}, {"range", earlier}}}, {"message", "earlier: " + word}}}}};
}

TEST(Session, OpenChangeConfigureActCloseAndShutDown) {
  for (const EncodingCase& row : kEncodings) {
    SCOPED_TRACE(row.name);
    ScriptedClient client;
    // The threshold of 700 differs from the default of 600, so that its arrival at the checker can
    // be seen. Without a debounce the checks need not wait for typing to pause.
    const Json init = client.initialize(
        {{"capabilities", {{"general", {{"positionEncodings", row.offered}}}}},
         {"initializationOptions", {{"qlt", {{"debounceMs", 0}, {"threshold", 700}}}}}});
    EXPECT_EQ(init["result"]["capabilities"]["positionEncoding"], row.agreed);

    client.open(kUri, kDocument);
    Json published = client.diagnostics(kUri, 1);
    ASSERT_EQ(published["diagnostics"].size(), 2u) << published.dump();
    EXPECT_EQ(published["diagnostics"][0],
              diagnostic("рама", range(0, row.rama2, row.rama2 + row.ramaLength),
                         range(0, row.rama1, row.rama1 + row.ramaLength)));
    EXPECT_EQ(published["diagnostics"][1],
              diagnostic("дом", range(1, row.dom2, row.dom2 + row.domLength),
                         range(1, row.dom1, row.dom1 + row.domLength)));
    EXPECT_EQ(client.checker.lastSettings().threshold, 700);

    // 12 in UTF-16 and 22 in UTF-8. An empty range here inserts without replacing anything.
    const int64_t domEnd = row.dom2 + row.domLength;  // the end of line 1
    // Two changes in one notification, in order: a third дом at the end
    // of line 1, and the first рама made another word.
    client.notify(
        "textDocument/didChange",
        {{"textDocument", {{"uri", kUri}, {"version", 2}}},
         {"contentChanges",
          {{{"range", range(1, domEnd, domEnd)}, {"text", " дом"}},
           {{"range", range(0, row.rama1, row.rama1 + row.ramaLength)}, {"text", "река"}}}}});
    published = client.diagnostics(kUri, 2);
    // One past the old end, because the inserted text begins with a space.
    const int64_t dom3 = domEnd + 1;
    ASSERT_EQ(published["diagnostics"].size(), 2u) << published.dump();
    // The рама pair is gone, as its first word is now река, and the third дом makes a new pair
    // with the second. Each word is thus compared with its nearest neighbour, not with the first
    // дом of the line.
    EXPECT_EQ(published["diagnostics"][0]["range"], range(1, row.dom2, domEnd));
    EXPECT_EQ(published["diagnostics"][1]["range"], range(1, dom3, dom3 + row.domLength));
    EXPECT_EQ(published["diagnostics"][1]["relatedInformation"][0]["location"]["range"],
              range(1, row.dom2, domEnd));
    EXPECT_EQ(client.checker.texts().back(), "😀 река рама\n𝔸𝔸 дом дом дом");

    // A cancel for a request long answered changes nothing.
    client.notify("$/cancelRequest", {{"id", 1}});

    // New settings reach the checker, and the document is checked again.
    client.notify(
        "workspace/didChangeConfiguration",
        {{"settings",
          {{"qlt", {{"debounceMs", 0}, {"contextLength", 15}, {"neverFlag", {"Рама"}}}}}}});
    // The version is 2 again, since new settings leave the text as it was. The call therefore has
    // to find the message after the one already taken.
    published = client.diagnostics(kUri, 2);
    EXPECT_EQ(published["diagnostics"].size(), 2u);
    const CheckSettings seen = client.checker.lastSettings();
    EXPECT_EQ(seen.contextLength, 15);
    // The 700 from initialize is not carried over: a new configuration replaces the earlier one
    // whole and is not merged into it.
    EXPECT_EQ(seen.threshold, 600) << "what the settings leave out has its default";
    EXPECT_EQ(seen.neverFlag, std::vector<std::string>{"Рама"});

    // The code actions at the second дом: one pair, for its word.
    const Json actions = client.call("textDocument/codeAction",
                                     {{"textDocument", {{"uri", kUri}}},
                                      {"range", range(1, row.dom2 + 1, row.dom2 + 1)},
                                      {"context", {{"diagnostics", Json::array()}}}})["result"];
    // Two actions for one diagnostic. The caret is inside the range of the first; in the other
    // pair this дом is only the earlier word, and the range of that diagnostic lies on the third.
    // In UTF-8 the column is 17, in the middle of the two bytes of д, and still finds the word.
    ASSERT_EQ(actions.size(), 2u) << actions.dump();
    EXPECT_EQ(actions[0]["title"], "Never flag «дом»");
    EXPECT_EQ(actions[0]["kind"], "quickfix");
    EXPECT_EQ(actions[0]["diagnostics"][0], published["diagnostics"][0]);
    EXPECT_EQ(actions[0]["command"]["command"], "qlt.neverFlag");
    // The two commands take their arguments in opposite order: the word and then the document
    // here, the document and then the word for ignoring.
    EXPECT_EQ(actions[0]["command"]["arguments"], Json({"дом", kUri}));
    EXPECT_EQ(actions[1]["title"], "Ignore «дом» in this document");
    EXPECT_EQ(actions[1]["command"]["arguments"], Json({kUri, "дом"}));
    // None where no finding is, or when only other kinds are asked for.
    EXPECT_EQ(client.call("textDocument/codeAction",
                          {{"textDocument", {{"uri", kUri}}}, {"range", range(0, 0, 1)}})["result"],
              Json::array());
    EXPECT_EQ(
        client.call("textDocument/codeAction", {{"textDocument", {{"uri", kUri}}},
                                                {"range", range(1, row.dom2, row.dom2)},
                                                {"context", {{"only", {"refactor"}}}}})["result"],
        Json::array());

    // "Never flag" goes to the user's list and takes effect at once.
    EXPECT_EQ(client.call("workspace/executeCommand", actions[0]["command"])["result"], nullptr);
    // The command was sent back just as the code action gave it, as an editor does, so this also
    // checks that its arguments are ones the server accepts.
    EXPECT_EQ(client.words.words, std::vector<std::string>{"дом"});
    EXPECT_EQ(client.words.uris, std::vector<std::string>{kUri});
    EXPECT_EQ(client.checker.uris().back(), kUri);
    published = client.diagnostics(kUri, 2);
    // Both remaining pairs were of дом, so the list is empty, yet it is published: that is what
    // removes the old marks from the editor.
    EXPECT_EQ(published["diagnostics"], Json::array());
    // The word added in the session joins those from the configuration and does not replace them.
    EXPECT_EQ(client.checker.lastSettings().neverFlag, (std::vector<std::string>{"Рама", "дом"}));

    // didSave needs nothing; didClose clears the diagnostics.
    client.notify("textDocument/didSave", {{"textDocument", {{"uri", kUri}}}});
    client.notify("textDocument/didClose", {{"textDocument", {{"uri", kUri}}}});
    // Asked for without a version, because the message that clears a closed document has none, as
    // the exact comparison below confirms.
    published = client.diagnostics(kUri);
    EXPECT_EQ(published, Json({{"uri", kUri}, {"diagnostics", Json::array()}}));

    EXPECT_EQ(client.call("shutdown")["result"], nullptr);
    client.notify("exit");
    EXPECT_EQ(client.finish(), 0);
  }
}

// Only initializes the session; the tests open their documents themselves. The reply is returned
// for those who want it.
Json openedWithoutDebounce(ScriptedClient& client) {
  return client.initialize({{"capabilities", Json::object()},
                            {"initializationOptions", {{"qlt", {{"debounceMs", 0}}}}}});
}

// A content change without a range replaces the whole text, so a test need not work out positions.
Json fullChange(const std::string& uri, int64_t version, const std::string& text) {
  return notification("textDocument/didChange",
                      {{"textDocument", {{"uri", uri}, {"version", version}}},
                       {"contentChanges", {{{"text", text}}}}});
}

// Whether any diagnostics of `version` were published.
bool published(ScriptedClient& client, int64_t version) {
  // Looks at what has been written so far and does not wait. A false answer means something only
  // after a later version has been waited for, as the callers do. Diagnostics without a version
  // count as -1 and so match no real one.
  for (const Json& message : client.sink.messages()) {
    if (message.value("method", "") == "textDocument/publishDiagnostics" &&
        message["params"].value("version", int64_t{-1}) == version) {
      return true;
    }
  }
  return false;
}

TEST(Session, ANewerChangeCancelsTheCheckInProgress) {
  ScriptedClient client;
  openedWithoutDebounce(client);
  // The order of these steps matters. The hold is set before the document is opened, so that the
  // first check cannot finish by itself; the change is sent only when that check is known to have
  // begun, or the two texts might make a single check; and the hold is lifted before the change,
  // so that the second check runs through.
  client.checker.setHold(test::EqualNeighbours::Hold::UntilCancelled);
  client.open(kUri, "рама рама");
  client.checker.waitForCalls(1);
  client.checker.setHold(test::EqualNeighbours::Hold::None);
  client.send(fullChange(kUri, 2, "дом дом"));
  const Json latest = client.diagnostics(kUri, 2);
  ASSERT_EQ(latest["diagnostics"].size(), 1u);
  EXPECT_EQ(latest["diagnostics"][0]["message"], "дом ~ дом: badness 1000, sim 1000, dist 1");
  // The cancelled check and the one of the new text.
  EXPECT_EQ(client.checker.calls(), 2);
  EXPECT_FALSE(published(client, 1));
}

// While one check runs, two thousand changes come: they make one check,
// of the last text, and the running check's findings, stale by then, are
// never shown.
TEST(Session, ThousandsOfChangesCoalesceIntoOneCheckOfTheLatestText) {
  ScriptedClient client;
  openedWithoutDebounce(client);
  // Unlike the hold above, this one does not end when the check is cancelled, so the worker stays
  // busy while the whole burst is read.
  client.checker.setHold(test::EqualNeighbours::Hold::UntilReleased);
  client.open(kUri, "рама рама");
  client.checker.waitForCalls(1);
  constexpr int kChanges = 2000;
  std::string burst;
  for (int version = 2; version <= kChanges + 1; ++version) {
    // The pair «и и» gives every version one finding, and the number tells which text the checker
    // was given.
    burst += framed(fullChange(kUri, version, "слово " + std::to_string(version) + " и и"));
  }
  client.sendBytes(burst);
  // Answered only once every change before it was read.
  client.call("textDocument/codeAction",
              {{"textDocument", {{"uri", kUri}}}, {"range", range(0, 0, 0)}});
  // Set before the release, or the second check could be held as well, with nobody to release it.
  client.checker.setHold(test::EqualNeighbours::Hold::None);
  client.checker.release();
  const Json latest = client.diagnostics(kUri, kChanges + 1);
  EXPECT_EQ(latest["diagnostics"].size(), 1u);
  // One check for version 1 and one for version 2001; the 1999 versions between them never reached
  // the checker.
  EXPECT_EQ(client.checker.calls(), 2);
  EXPECT_EQ(client.checker.texts().back(), "слово 2001 и и");
  EXPECT_FALSE(published(client, 1));
}

TEST(Session, IgnoringAWordInOneDocumentLeavesTheOthers) {
  ScriptedClient client;
  openedWithoutDebounce(client);
  const std::string other = "file:///other.txt";
  client.open(kUri, "рама рама, дом дом");
  client.open(other, "рама рама");
  EXPECT_EQ(client.diagnostics(kUri, 1)["diagnostics"].size(), 2u);
  EXPECT_EQ(client.diagnostics(other, 1)["diagnostics"].size(), 1u);
  // The user's capitals do not matter.
  EXPECT_EQ(client.call("workspace/executeCommand", {{"command", "qlt.ignoreInDocument"},
                                                     {"arguments", {kUri, "РАМА"}}})["result"],
            nullptr);
  // The command makes the server check the document again with the text unchanged, hence version 1
  // a second time.
  const Json left = client.diagnostics(kUri, 1)["diagnostics"];
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0]["message"], "дом ~ дом: badness 1000, sim 1000, dist 1");
  // Ignoring in one document stays in the session: nothing goes to the user's word list.
  EXPECT_TRUE(client.words.words.empty());
  // Another check of the other document still shows it; a document
  // opened anew forgets what was ignored in it.
  client.send(fullChange(other, 2, "рама рама"));
  EXPECT_EQ(client.diagnostics(other, 2)["diagnostics"].size(), 1u);
  client.notify("textDocument/didClose", {{"textDocument", {{"uri", kUri}}}});
  client.open(kUri, "рама рама", 3);
  EXPECT_EQ(client.diagnostics(kUri, 3)["diagnostics"].size(), 1u);
}

TEST(Session, AWordListThatCannotBeWrittenIsAnError) {
  ScriptedClient client;
  openedWithoutDebounce(client);
  client.words.failure = "read-only file system";
  client.open(kUri, "рама рама");
  client.diagnostics(kUri, 1);
  // The word stands without a document here, and the command is still accepted.
  const Json reply = client.call("workspace/executeCommand",
                                 {{"command", "qlt.neverFlag"}, {"arguments", {"рама"}}});
  EXPECT_EQ(reply["error"]["code"], error_code::kInternalError);
  EXPECT_EQ(reply["error"]["message"], "could not add the word: read-only file system");
  // The search starts at the first message, so the notice is found even if it was written before
  // the reply was read.
  size_t from = 0;
  const Json told = client.sink.waitFor(
      [](const Json& m) { return m.value("method", "") == "window/showMessage"; }, &from);
  EXPECT_EQ(told["params"]["message"],
            "qlt: could not add «рама» to the word list: read-only file system");
}

// Bytes that are no UTF-8 reach the checker as U+FFFD, one UTF-16 unit
// each, as an editor that shows such a file counts them.
TEST(Session, ADocumentInABrokenEncodingIsCheckedWhereTheClientSeesIt) {
  ScriptedClient client;
  openedWithoutDebounce(client);
  // The text is a mere placeholder, because dump() throws on a string that is not valid UTF-8. The
  // broken bytes are put into the finished JSON instead.
  const Json open =
      notification("textDocument/didOpen",
                   {{"textDocument",
                     {{"uri", kUri}, {"languageId", "plaintext"}, {"version", 1}, {"text", "@"}}}});
  std::string body = open.dump();
  // The three characters replaced are the @ with its quotes, and the new text brings quotes of its
  // own.
  body.replace(body.find("\"@\""), 3, "\"\xA4\xAE\xAC \\ud800 рама рама\"");
  client.sendBytes(frame(body));
  const Json diagnostics = client.diagnostics(kUri, 1)["diagnostics"];
  ASSERT_EQ(diagnostics.size(), 1u);
  // Three replaced bytes, a space, one replaced escape and another space make 6 units; the first
  // рама takes 6 to 10, and the second begins after a space at 11 and ends at 15.
  EXPECT_EQ(diagnostics[0]["range"], range(0, 11, 15));
  EXPECT_EQ(client.checker.texts().back(), "\uFFFD\uFFFD\uFFFD \uFFFD рама рама");
}

TEST(Session, FindingsBeyondTheTextAreDropped) {
  // A checker that points past the end of the text it was given.
  class Pointless final : public DocumentChecker {
   public:
    CheckOutcome check(std::string_view, std::string_view text, const CheckSettings&,
                       const std::atomic<bool>&) override {
      CheckOutcome outcome;
      // Starts at the very end of the text and is one long, so it reaches one byte beyond it.
      outcome.findings.push_back(
          {{0, 1, "a"}, {text.size(), 1, "b"}, 1, 1, 1, FindingKind::SameStem});
      // An offset of 1 plus SIZE_MAX wraps round to 0, so a bounds check that adds the two would
      // let this finding through.
      outcome.findings.push_back({{0, 1, "a"}, {1, SIZE_MAX, "b"}, 1, 1, 1, FindingKind::SameStem});
      // Ends at 2 + 1 = 3, exactly the size of "abc", and so is kept. The differing values 5, 6
      // and 7 show which field lands where in the message.
      outcome.findings.push_back({{0, 1, "a"}, {2, 1, "c"}, 5, 6, 7, FindingKind::SimilarWord});
      return outcome;
    }
  };
  test::PipeSource pipe;
  test::RecordingSink sink;
  Pointless checker;
  test::RecordingWordList words;
  Server server(pipe, sink, checker, words);
  pipe.push(
      framed(request(1, "initialize", kNoCapabilities)) +
      framed(notification("textDocument/didOpen",
                          {{"textDocument", {{"uri", kUri}, {"version", 1}, {"text", "abc"}}}})));
  size_t from = 0;
  std::thread reader([&] { server.run(); });
  const Json diagnostics = sink.waitFor(
      [](const Json& m) { return m.value("method", "") == "textDocument/publishDiagnostics"; },
      &from)["params"]["diagnostics"];
  // Closing the pipe ends the input, which lets run() return and join() finish. The ASSERT comes
  // after the join, because leaving the test with the thread still joinable would end the whole
  // program.
  pipe.close();
  reader.join();
  ASSERT_EQ(diagnostics.size(), 1u);
  EXPECT_EQ(diagnostics[0]["code"], "similar-word");
  EXPECT_EQ(diagnostics[0]["message"], "a ~ c: badness 7, sim 5, dist 6");
}

TEST(Session, ACheckThatFailsIsLoggedAndPublishesNothing) {
  // Fails the first text, throws on the second, finds nothing in the third.
  class Failing final : public DocumentChecker {
   public:
    CheckOutcome check(std::string_view, std::string_view, const CheckSettings&,
                       const std::atomic<bool>&) override {
      ++calls;
      if (calls == 1) return {CheckOutcome::Status::Failed, {}, "no memory"};
      if (calls == 2) throw std::runtime_error("broken");
      // A default outcome counts as a check that succeeded and found nothing.
      return {};
    }
    int calls = 0;
  };
  test::PipeSource pipe;
  test::RecordingSink sink;
  Failing checker;
  test::RecordingWordList words;
  Server server(pipe, sink, checker, words);
  std::thread reader([&] { server.run(); });
  pipe.push(framed(request(1, "initialize", kNoCapabilities)));
  size_t from = 0;
  // Skips the initialize reply, which has no method. The position is shared between the calls, so
  // each takes the next notification, and diagnostics published after a failed check would turn up
  // here in place of the expected message.
  const auto next = [&] {
    return sink.waitFor([](const Json& m) { return m.contains("method"); }, &from);
  };
  const auto open = [&](int64_t version) {
    pipe.push(framed(notification(
        "textDocument/didOpen",
        {{"textDocument", {{"uri", kUri}, {"version", version}, {"text", "рама рама"}}}})));
  };
  // Each opening waits for its message before the next is sent; otherwise a newer text could
  // overtake a check, and the calls counted by the checker would no longer go with the versions.
  open(1);
  EXPECT_EQ(next(),
            notification(
                "window/logMessage",
                {{"type", 1}, {"message", "qlt: " + kUri + " could not be checked: no memory"}}));
  open(2);
  EXPECT_EQ(next(), notification("window/logMessage",
                                 {{"type", 1},
                                  {"message", "qlt: " + kUri + " could not be checked: broken"}}));
  open(3);
  // The worker has outlived both a failed outcome and an exception. The empty list is published
  // with its version, which tells a finished check from one that failed.
  EXPECT_EQ(next()["params"],
            Json({{"uri", kUri}, {"version", 3}, {"diagnostics", Json::array()}}));
  pipe.close();
  reader.join();
}

}  // namespace
}  // namespace qlt::lsp
