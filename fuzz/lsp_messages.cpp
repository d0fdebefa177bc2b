// The language server on an arbitrary byte stream: the message reader, the
// JSON, the dispatch of every method with params of any shape, and the
// publishing of findings at any offsets.
//   byte 0  the most bytes one read hands out, 1..64 (0: all at once)
//   byte 1  bit 0 small limits (messages of 512 bytes, headers of 128),
//           bit 1 the checker's findings point at arbitrary bytes too
//   then the stream the server reads.
// Every message written must be framed, be JSON, be JSON-RPC 2.0, and put
// every range of a diagnostic in order; the server must end with 0 or 1.
#include <string>
#include <string_view>

#include "harness.h"
#include "lsp.h"

namespace {

using namespace qlt;
using namespace qlt::lsp;

// Pairs every two neighbouring words (runs of bytes other than blanks), and
// with `wild`, also spans that the text's first bytes choose, wherever
// they fall: inside a character, past the end.
class AnyPairs final : public DocumentChecker {
 public:
  explicit AnyPairs(bool wild) : wild_(wild) {}
  CheckOutcome check(std::string_view, std::string_view text, const CheckSettings&,
                     const std::atomic<bool>& cancelled) override {
    CheckOutcome outcome;
    WordSpan previous;
    bool havePrevious = false;
    for (size_t at = 0; at < text.size() && !cancelled;) {
      if (text[at] == ' ' || text[at] == '\n') {
        ++at;
        continue;
      }
      WordSpan word{at, 0, {}};
      while (at < text.size() && text[at] != ' ' && text[at] != '\n') ++at;
      word.length = at - word.offset;
      word.word = std::string(text.substr(word.offset, word.length));
      if (havePrevious)
        outcome.findings.push_back({previous, word, 1, 2, 3, FindingKind::SameStem});
      previous = word;
      havePrevious = true;
    }
    if (wild_ && text.size() >= 4) {
      const auto byte = [&](size_t i) {
        return static_cast<size_t>(static_cast<unsigned char>(text[i]));
      };
      outcome.findings.push_back(
          {{byte(0), byte(1), "x"}, {byte(2), byte(3), "y"}, 4, 5, 6, FindingKind::SimilarWord});
    }
    return outcome;
  }

 private:
  bool wild_;
};

class NoList final : public UserWordList {
 public:
  bool addWord(std::string_view, std::string_view, std::string*) override { return true; }
};

bool inOrder(const Json& range) {
  const Json& start = range["start"];
  const Json& end = range["end"];
  for (const Json* position : {&start, &end}) {
    if (!(*position)["line"].is_number_integer() || (*position)["line"].get<int64_t>() < 0 ||
        !(*position)["character"].is_number_integer() ||
        (*position)["character"].get<int64_t>() < 0) {
      return false;
    }
  }
  const auto key = [](const Json& p) {
    return std::make_pair(p["line"].get<int64_t>(), p["character"].get<int64_t>());
  };
  return !(key(end) < key(start));
}

class CheckedSink final : public MessageSink {
 public:
  bool write(std::string_view framed) override {
    constexpr std::string_view kHead = "Content-Length: ";
    QLT_FUZZ_CHECK(framed.substr(0, kHead.size()) == kHead);
    const size_t end = framed.find("\r\n\r\n");
    QLT_FUZZ_CHECK(end != std::string_view::npos);
    const std::string length(framed.substr(kHead.size(), end - kHead.size()));
    QLT_FUZZ_CHECK(std::stoul(length) == framed.size() - end - 4);
    const Json message = Json::parse(framed.substr(end + 4), nullptr, false);
    QLT_FUZZ_CHECK(message.is_object());
    QLT_FUZZ_CHECK(message.value("jsonrpc", "") == "2.0");
    if (message.contains("id")) {
      const Json& id = message["id"];
      QLT_FUZZ_CHECK(id.is_null() || id.is_number_integer() || id.is_string());
      QLT_FUZZ_CHECK(message.contains("result") != message.contains("error"));
    } else {
      QLT_FUZZ_CHECK(message["method"].is_string());
    }
    if (message.value("method", "") == "textDocument/publishDiagnostics") {
      for (const Json& diagnostic : message["params"]["diagnostics"]) {
        QLT_FUZZ_CHECK(inOrder(diagnostic["range"]));
        QLT_FUZZ_CHECK(inOrder(diagnostic["relatedInformation"][0]["location"]["range"]));
      }
    }
    return true;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::ByteReader in(data, size);
  const size_t chunk = in.byte() % 65;
  const uint8_t flags = in.byte();
  ServerOptions options;
  if ((flags & 1) != 0) options.limits = {.maxMessageBytes = 512, .maxHeaderBytes = 128};
  lsp::MemorySource source(std::string(reinterpret_cast<const char*>(in.rest()), in.restSize()),
                           chunk == 0 ? SIZE_MAX : chunk);
  CheckedSink sink;
  AnyPairs checker((flags & 2) != 0);
  NoList words;
  const int status = Server(source, sink, checker, words, options).run();
  QLT_FUZZ_CHECK(status == 0 || status == 1);
  return 0;
}
