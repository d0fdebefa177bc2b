// One message's JSON: mending broken UTF-8, parsing, and telling requests,
// notifications and responses apart.
#include <algorithm>
#include <initializer_list>
#include <vector>

#include "lsp.h"
#include "text.h"

namespace qlt::lsp {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The code unit of a \uXXXX escape at body[at], or -1.
long escapedUnit(std::string_view body, size_t at) {
  // The length test comes first, so an offset past the end gives -1 instead of a bad read;
  // mendUtf8 relies on this when it looks six bytes ahead near the end of the body.
  if (at + 6 > body.size() || body[at] != '\\' || body[at + 1] != 'u') return -1;
  long unit = 0;
  for (size_t i = at + 2; i < at + 6; ++i) {
    const int digit = hexValue(body[i]);
    if (digit < 0) return -1;
    // Each digit shifts the earlier ones up by four bits: D83D grows as 0xD, 0xD8, 0xD83, 0xD83D.
    unit = unit * 16 + digit;
  }
  return unit;
}

bool isHighSurrogate(long unit) {
  return unit >= 0xD800 && unit <= 0xDBFF;
}
bool isLowSurrogate(long unit) {
  return unit >= 0xDC00 && unit <= 0xDFFF;
}

}  // namespace

std::string mendUtf8(std::string_view body) {
  std::string mended;
  mended.reserve(body.size());
  const auto* bytes = reinterpret_cast<const unsigned char*>(body.data());
  size_t at = 0;
  while (at < body.size()) {
    const unsigned char byte = bytes[at];
    if (byte == '\\') {
      const long unit = escapedUnit(body, at);
      if (isHighSurrogate(unit) && isLowSurrogate(escapedUnit(body, at + 6))) {
        mended.append(body.substr(at, 12));
        at += 12;
      } else if (isHighSurrogate(unit) || isLowSurrogate(unit)) {
        mended += "\\uFFFD";
        at += 6;
      } else {
        // Any other escape, "\\" among them, is two characters that no
        // surrogate check may split.
        mended.append(body.substr(at, at + 1 < body.size() ? 2 : 1));
        // After a lone backslash at the end this steps one past the body, which the loop condition
        // takes as finished.
        at += 2;
      }
      continue;
    }
    if (byte < 0x80) {
      mended += static_cast<char>(byte);
      ++at;
      continue;
    }
    const Utf8Char c = decodeUtf8(bytes + at, body.size() - at);
    if (c.length == 0) {
      mended += kReplacement;
      // Moving on by a single byte lets a good character right after the broken one still be
      // found.
      ++at;
    } else {
      mended.append(body.substr(at, static_cast<size_t>(c.length)));
      at += static_cast<size_t>(c.length);
    }
  }
  return mended;
}

std::optional<Json> parseMessage(std::string_view body, std::string* error) {
  try {
    // Mending comes first because the parser throws on ill-formed UTF-8 and on unpaired surrogate
    // escapes, which would lose the whole message.
    return Json::parse(mendUtf8(body));
  } catch (const Json::exception& e) {
    *error = e.what();
    return std::nullopt;
  }
}

// The error returns set only the error text and leave the kind as constructed; the kind is
// assigned once a message has passed its checks.
Message classifyMessage(Json&& value) {
  Message message;
  if (!value.is_object()) {
    message.error = value.is_array() ? "a batch, which the protocol does not use"
                                     : "the message is no JSON object";
    return message;
  }
  // The id is answered even when the rest is wrong, if it is one.
  const auto id = value.find("id");
  const bool hasId = id != value.end();
  if (hasId && (id->is_number_integer() || id->is_string())) message.id = *id;
  const auto version = value.find("jsonrpc");
  if (version == value.end() || *version != "2.0") {
    message.error = "\"jsonrpc\" is not \"2.0\"";
    return message;
  }
  // A null id passes and still counts as present, so {"id": null} with a method becomes a Request,
  // while 1.5 or true is refused.
  if (hasId && !id->is_number_integer() && !id->is_string() && !id->is_null()) {
    message.error = "the id is neither a number nor a string";
    return message;
  }
  const auto method = value.find("method");
  if (method == value.end()) {
    // This is reached only without a method; a message that has both a method and a result is
    // treated as a call.
    if (hasId && (value.contains("result") || value.contains("error"))) {
      message.kind = MessageKind::Response;
      return message;
    }
    message.error = "no method";
    return message;
  }
  if (!method->is_string()) {
    message.error = "the method is no string";
    return message;
  }
  message.method = method->get<std::string>();
  const auto params = value.find("params");
  if (params != value.end()) {
    if (!params->is_object() && !params->is_array() && !params->is_null()) {
      message.error = "params are neither an object nor an array";
      return message;
    }
    message.params = std::move(*params);
  }
  message.kind = hasId ? MessageKind::Request : MessageKind::Notification;
  return message;
}

namespace {

// Collects the id, the method and params.textDocument.uri from the events
// of a parse that stops where the kept prefix ends. `frames_` holds, for
// each object or array the parse is in, the key it is at ("[]" for an
// array), so a value's path is the whole stack.
class PrefixEvents final : public nlohmann::json_sax<Json> {
 public:
  explicit PrefixEvents(OversizedMessage& out) : out_(out) {}

  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  // The parser reports non-negative integers through number_unsigned and negative ones through
  // here, so both must feed the id.
  bool number_integer(number_integer_t value) override { return scalar(Json(value)); }
  bool number_unsigned(number_unsigned_t value) override { return scalar(Json(value)); }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t& value) override {
    if (at({"method"})) out_.method = value;
    if (at({"params", "textDocument", "uri"})) out_.uri = value;
    return scalar(Json(value));
  }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override {
    // The empty entry holds this object's place until key() names it; key() overwrites the top
    // entry, so the depth grows only with nesting.
    frames_.emplace_back();
    return true;
  }
  bool key(string_t& name) override {
    frames_.back() = name;
    return true;
  }
  bool end_object() override {
    frames_.pop_back();
    return true;
  }
  bool start_array(std::size_t) override {
    frames_.emplace_back("[]");
    return true;
  }
  bool end_array() override {
    frames_.pop_back();
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    // Returning false ends the parse without an exception, and what was collected before the cut
    // stays in out_.
    return false;
  }

 private:
  bool at(std::initializer_list<std::string_view> path) const {
    // Both lengths are compared too, so an id inside params, with the path params, id, does not
    // pass for the message's own.
    return std::equal(frames_.begin(), frames_.end(), path.begin(), path.end());
  }
  bool scalar(Json value) {
    if (at({"id"})) out_.id = std::move(value);
    return true;
  }

  OversizedMessage& out_;
  std::vector<std::string> frames_;
};

}  // namespace

OversizedMessage inspectPrefix(std::string_view prefix) {
  OversizedMessage found;
  const std::string mended = mendUtf8(prefix);
  PrefixEvents events(found);
  // The result is ignored because a cut prefix normally ends in a parse error; the events seen
  // until then are what counts.
  Json::sax_parse(mended, &events, nlohmann::json::input_format_t::json, false);
  // Any other kind of id becomes null, which handleOversized tests to decide whether a reply is
  // due.
  if (!found.id.is_number_integer() && !found.id.is_string()) found.id = nullptr;
  return found;
}

}  // namespace qlt::lsp
