/*
 * Checks, on tables of bodies, what happens to a message before it is acted on. Broken UTF-8 is
 * mended, the body is parsed as one JSON value, and that value is sorted into request,
 * notification, response or invalid. A message too big to take goes another way: its id, method
 * and uri are picked out of its beginning alone. EXPECT lets the later rows run after a failure,
 * which prints the row's name or input.
 */
#include <string>

#include "lsp_test_support.h"

namespace qlt::lsp {
namespace {

TEST(Message, BrokenUtf8IsMendedAndNothingElse) {
  struct Case {
    const char* name;
    std::string body;
    std::string mended;
  };
  const Case cases[] = {
      {"valid text stays", "{\"t\":\"рама 😀 \\u0434\\ud83d\\ude00\"}",
       "{\"t\":\"рама 😀 \\u0434\\ud83d\\ude00\"}"},
      {"a stray byte",
       "\"a\xFF"
       "b\"",
       "\"a\xEF\xBF\xBD"
       "b\""},
      {"a character cut off", "\"\xD0\"", "\"\xEF\xBF\xBD\""},
      {"an overlong form, byte by byte", "\"\xC0\x80\"", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},
      {"a lone high surrogate", "\"\\ud83dx\"", "\"\\uFFFDx\""},
      {"a lone low surrogate", "\"\\uDE00\"", "\"\\uFFFD\""},
      {"a high surrogate before another high", "\"\\ud83d\\ud83d\\ude00\"",
       "\"\\uFFFD\\ud83d\\ude00\""},
      {"an escaped backslash before u is no escape", "\"\\\\ud83d\"", "\"\\\\ud83d\""},
      {"a backslash at the very end", "\"\\", "\"\\"},
  };
  for (const Case& row : cases) EXPECT_EQ(mendUtf8(row.body), row.mended) << row.name;
}

TEST(Message, ADocumentInABrokenEncodingStillParses) {
  std::string error;
  // "дом" in CP866, and an escaped lone surrogate.
  const std::optional<Json> value = parseMessage("{\"text\":\"\xA4\xAE\xAC \\udc80\"}", &error);
  ASSERT_TRUE(value.has_value()) << error;
  EXPECT_EQ((*value)["text"].get<std::string>(), "\uFFFD\uFFFD\uFFFD \uFFFD");

  EXPECT_FALSE(parseMessage("{\"a\":", &error).has_value());
  EXPECT_FALSE(error.empty());
  // A second value after a complete one is refused, not ignored.
  EXPECT_FALSE(parseMessage("{} {}", &error).has_value());
  EXPECT_FALSE(parseMessage("", &error).has_value());
}

TEST(Message, KindsOfJsonRpcMessage) {
  struct Case {
    const char* json;
    MessageKind kind;
    Json id;  // the id an answer goes to
  };
  // An invalid message keeps an id that is a string or an integer, so that the error can be sent
  // to it. An object or 1.5 cannot serve as an id and gives null, as a missing id does.
  const Case cases[] = {
      {R"({"jsonrpc":"2.0","id":1,"method":"m","params":{}})", MessageKind::Request, 1},
      {R"({"jsonrpc":"2.0","id":"a","method":"m"})", MessageKind::Request, "a"},
      {R"({"jsonrpc":"2.0","method":"m","params":[1]})", MessageKind::Notification, nullptr},
      {R"({"jsonrpc":"2.0","id":3,"result":null})", MessageKind::Response, 3},
      {R"({"jsonrpc":"2.0","id":3,"error":{"code":1}})", MessageKind::Response, 3},
      {R"([{"jsonrpc":"2.0","method":"m"}])", MessageKind::Invalid, nullptr},
      {R"("text")", MessageKind::Invalid, nullptr},
      {R"({"id":4,"method":"m"})", MessageKind::Invalid, 4},
      {R"({"jsonrpc":"1.0","id":4,"method":"m"})", MessageKind::Invalid, 4},
      {R"({"jsonrpc":"2.0","id":{"x":1},"method":"m"})", MessageKind::Invalid, nullptr},
      {R"({"jsonrpc":"2.0","id":1.5,"method":"m"})", MessageKind::Invalid, nullptr},
      {R"({"jsonrpc":"2.0","id":5,"method":7})", MessageKind::Invalid, 5},
      {R"({"jsonrpc":"2.0","id":5})", MessageKind::Invalid, 5},
      {R"({"jsonrpc":"2.0","id":6,"method":"m","params":"p"})", MessageKind::Invalid, 6},
  };
  for (const Case& row : cases) {
    const Message message = classifyMessage(Json::parse(row.json));
    EXPECT_EQ(message.kind, row.kind) << row.json;
    EXPECT_EQ(message.id, row.id) << row.json;
    EXPECT_EQ(message.error.empty(), row.kind != MessageKind::Invalid) << row.json;
  }
  const Message message =
      classifyMessage(Json::parse(R"({"jsonrpc":"2.0","method":"m","params":[1]})"));
  EXPECT_EQ(message.method, "m");
  EXPECT_EQ(message.params, Json::parse("[1]"));
}

TEST(Message, AnOversizedMessageTellsWhoseItWasFromItsBeginning) {
  struct Case {
    std::string prefix;
    Json id;
    std::string method;
    std::string uri;
  };
  // A string counts only once its closing quote is in the prefix. The first row breaks off inside
  // the uri, which stays empty, and the third inside the id "r, which stays null.
  const Case cases[] = {
      {R"({"jsonrpc":"2.0","id":7,"method":"textDocument/codeAction","params":{"textDocument":{"uri":"file:///a)",
       7, "textDocument/codeAction", ""},
      {R"({"jsonrpc":"2.0","method":"textDocument/didChange","params":{"textDocument":{"uri":"file:///a","version":2},"contentChanges":[{"text":"рама рама)",
       nullptr, "textDocument/didChange", "file:///a"},
      // Values of the same names deeper down or in a list are not theirs.
      {R"({"params":{"id":1,"method":"x","list":[{"uri":"u"}],"textDocument":{"uri":"file:///b"}},"method":"textDocument/didOpen","id":"r)",
       nullptr, "textDocument/didOpen", "file:///b"},
      {"\xFF\xFE garbage", nullptr, "", ""},
      {"", nullptr, "", ""},
  };
  for (const Case& row : cases) {
    const OversizedMessage found = inspectPrefix(row.prefix);
    EXPECT_EQ(found.id, row.id) << row.prefix;
    EXPECT_EQ(found.method, row.method) << row.prefix;
    EXPECT_EQ(found.uri, row.uri) << row.prefix;
  }
}

}  // namespace
}  // namespace qlt::lsp
