/*
 * Checks how the client's JSON settings become a ClientSettings value, or an error text when
 * something in them is unacceptable. Parsed JSON goes into readClientSettings, which returns an
 * optional and fills the caller's error string on failure. The first test covers accepted input
 * and defaults, the second the exact message for each rejected input.
 */
#include <string>

#include "lsp_test_support.h"

namespace qlt::lsp {
namespace {

TEST(Settings, TheQltSectionIsReadWhole) {
  std::string error;
  const std::optional<ClientSettings> read = readClientSettings(Json::parse(R"({"qlt": {
      "threshold": -5, "contextLength": 30, "coefficient": 0, "editorMode": true,
      "neverFlag": ["Анна", "Петербург"], "neverFlagPairs": [["друг", "другу"]],
      "debounceMs": 0}, "other": {"x": 1}})"),
                                                                &error);
  // ASSERT rather than EXPECT, because the optional is dereferenced below.
  ASSERT_TRUE(read.has_value()) << error;
  ClientSettings expected;
  // The last three flags record that threshold, contextLength and coefficient were given, in that
  // order. A coefficient of 0 still counts as given.
  expected.check = {-5, 30, 0, true, {"Анна", "Петербург"}, {{"друг", "другу"}}, true, true, true};
  expected.debounce = std::chrono::milliseconds(0);
  EXPECT_EQ(*read, expected);

  // What is left out has its default; so has everything without "qlt".
  for (const char* json : {R"({"qlt": {}})", R"({"qlt": null})", R"({})", "null", "[1]"}) {
    // A root that is null or an array gives the defaults too, whereas a "qlt" that is present but
    // neither null nor an object is a fault.
    const std::optional<ClientSettings> defaults = readClientSettings(Json::parse(json), &error);
    ASSERT_TRUE(defaults.has_value()) << json;
    EXPECT_EQ(*defaults, ClientSettings()) << json;
  }
  // Which numbers the client gave is kept: the editor's mode and a project
  // file set the others.
  EXPECT_EQ(readClientSettings(Json::parse(R"({"qlt": {"threshold": 800}})"), &error)->check,
            (CheckSettings{800, 9, 50, false, {}, {}, true, false, false}));
  // Both values equal the defaults, yet their flags are true: presence of the key decides, so the
  // flags cannot be worked out by comparing values.
  EXPECT_EQ(
      readClientSettings(Json::parse(R"({"qlt": {"contextLength": 9, "coefficient": 50}})"), &error)
          ->check,
      (CheckSettings{600, 9, 50, false, {}, {}, false, true, true}));
}

TEST(Settings, AFaultNamesTheKeyAndNothingIsTaken) {
  struct Case {
    const char* json;
    const char* error;
  };
  // 2147483648 is one above the largest 32-bit integer. 18446744073709551615 would turn into -1, a
  // permitted threshold, if it were narrowed before the range check.
  const Case cases[] = {
      {R"({"qlt": 5})", "qlt: the settings must be an object"},
      {R"({"qlt": {"threshold": 0}})", "qlt.threshold must not be 0"},
      {R"({"qlt": {"threshold": 2147483648}})",
       "qlt.threshold must be a 32-bit integer other than 0"},
      {R"({"qlt": {"threshold": 18446744073709551615}})",
       "qlt.threshold must be a 32-bit integer other than 0"},
      {R"({"qlt": {"threshold": "600"}})", "qlt.threshold must be an integer"},
      {R"({"qlt": {"threshold": 600.5}})", "qlt.threshold must be an integer"},
      {R"({"qlt": {"contextLength": 0}})", "qlt.contextLength must be 1..30"},
      {R"({"qlt": {"contextLength": 31}})", "qlt.contextLength must be 1..30"},
      {R"({"qlt": {"coefficient": -1}})", "qlt.coefficient must be 0 or more"},
      {R"({"qlt": {"editorMode": 1}})", "qlt.editorMode must be true or false"},
      {R"({"qlt": {"neverFlag": "Анна"}})", "qlt.neverFlag must be a list of words"},
      {R"({"qlt": {"neverFlag": ["Анна", 3]}})", "qlt.neverFlag must be a list of words"},
      {R"({"qlt": {"neverFlag": [""]}})", "qlt.neverFlag must be a list of words"},
      {R"({"qlt": {"neverFlagPairs": [["a"]]}})",
       "qlt.neverFlagPairs must be a list of pairs of words"},
      {R"({"qlt": {"neverFlagPairs": ["a", "b"]}})",
       "qlt.neverFlagPairs must be a list of pairs of words"},
      {R"({"qlt": {"debounceMs": 10001}})", "qlt.debounceMs must be 0..10000"},
      // A good key before a bad one is not taken either.
      {R"({"qlt": {"contextLength": 12, "treshold": 600}})", "qlt.treshold: no such setting"},
  };
  for (const Case& row : cases) {
    // Fresh for each row, so a message left by the previous row cannot satisfy the comparison.
    std::string error;
    EXPECT_FALSE(readClientSettings(Json::parse(row.json), &error).has_value()) << row.json;
    EXPECT_EQ(error, row.error) << row.json;
  }
}

}  // namespace
}  // namespace qlt::lsp
