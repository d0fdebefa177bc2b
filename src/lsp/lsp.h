// The language server's protocol side: JSON-RPC 2.0 messages in the
// Language Server Protocol's framing, the open documents and their
// positions, the client's settings, and the server that checks each open
// document on a worker thread and publishes its findings as diagnostics.
//
// Offers:
//   - ByteSource and MessageSink, the two ends of the byte stream, with a
//     file descriptor's source and sink and an in-memory source;
//     MessageReader, which finds each message in the stream, and frame(),
//     which writes one;
//   - parseMessage and classifyMessage: one message's JSON, with bytes that
//     are no UTF-8 mended, and what kind of JSON-RPC message it is;
//   - TextDocument: a document's UTF-8 text, its changes applied and its
//     byte offsets turned into positions in the agreed encoding;
//   - ClientSettings and readClientSettings: the JSON shape of the settings;
//   - Server: one session, from initialize to exit.
// Needs from its caller (the driver):
//   - a DocumentChecker that finds the located repetitions of a UTF-8 text;
//   - a UserWordList that keeps the words a user never wants flagged;
//   - the byte source and the sink (standard input and output for --lsp).
//     Nothing but protocol messages goes to the sink.
// Uses the text layer for UTF-8 decoding and nlohmann-json for JSON.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qlt::lsp {

using Json = nlohmann::json;

// --- The byte stream -------------------------------------------------------

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Up to `size` bytes into `buffer`: the number read, 0 at the end of the
  // input, -1 on a read error. Blocks until at least one byte is there.
  virtual ptrdiff_t read(char* buffer, size_t size) = 0;
};

// Reads a file descriptor (standard input for the server); the caller owns it.
class FdSource final : public ByteSource {
 public:
  explicit FdSource(int fd) : fd_(fd) {}
  ptrdiff_t read(char* buffer, size_t size) override;

 private:
  int fd_;
};

// Hands out bytes held in memory, at most `chunk` a read, so that a test or
// a fuzz target can cut a message anywhere.
class MemorySource final : public ByteSource {
 public:
  explicit MemorySource(std::string bytes, size_t chunk = SIZE_MAX)
      : bytes_(std::move(bytes)), chunk_(chunk == 0 ? 1 : chunk) {}
  ptrdiff_t read(char* buffer, size_t size) override;

 private:
  std::string bytes_;
  size_t chunk_;
  size_t at_ = 0;
};

class MessageSink {
 public:
  virtual ~MessageSink() = default;
  // One whole framed message. false when it could not be written: the
  // client is gone. The server calls it from one thread at a time.
  virtual bool write(std::string_view framed) = 0;
};

// Writes to a file descriptor (standard output for the server), retrying
// short writes; the caller owns it.
class FdSink final : public MessageSink {
 public:
  explicit FdSink(int fd) : fd_(fd) {}
  bool write(std::string_view framed) override;

 private:
  int fd_;
};

// The message `body` with its header: "Content-Length: N\r\n\r\n" + body.
std::string frame(std::string_view body);

// --- Finding the messages --------------------------------------------------

struct ReaderLimits {
  // A message longer than this is read past without being kept. A 1 MB
  // document escaped as \u sequences takes 6 MB, so this leaves room.
  size_t maxMessageBytes = size_t{64} << 20;
  // A header block longer than this ends the stream: no client writes one.
  size_t maxHeaderBytes = 8192;
};

// What MessageReader::next found.
enum class ReadStatus {
  Message,    // `body` holds one whole message
  TooLarge,   // over maxMessageBytes: `body` holds its first kKeptPrefix
              // bytes, the rest was read past; the stream goes on
  BadHeader,  // a header the reader cannot take (a line with no colon, a
              // charset other than UTF-8); the body, of a known length, was
              // read past and the stream goes on
  Unframed,   // the next message cannot be found: no or a bad
              // Content-Length, or an endless header. Nothing more can be read
  End,        // the input ended between two messages
  Truncated,  // the input ended inside a message
  ReadError,  // the source failed
};

// Reads LSP framing: header lines ended by "\r\n" (a bare "\n" is taken
// too), "Content-Length" required, "Content-Type" optional with a UTF-8
// charset (the protocol's "utf8" spelling included), other fields ignored,
// names in any case; an empty line; then exactly Content-Length bytes.
class MessageReader {
 public:
  // Bytes of an oversized message kept for the server to learn whose it was.
  static constexpr size_t kKeptPrefix = 4096;

  explicit MessageReader(ByteSource& source, ReaderLimits limits = {});
  // The next message into `body`. For every status but Message and End,
  // `error` says what was wrong, as a client would want to read it.
  ReadStatus next(std::string& body, std::string& error);

 private:
  enum class Fill { Some, End, Error };
  Fill fill();
  size_t buffered() const { return end_ - start_; }
  // The steps of next(): each answers Message when it read its part whole.
  struct Header;
  ReadStatus readHeader(Header& header, std::string& error);
  ReadStatus readBody(size_t length, size_t kept, std::string& body, std::string& error);

  ByteSource& source_;
  ReaderLimits limits_;
  std::vector<char> buffer_;
  size_t start_ = 0;  // unread bytes are buffer_[start_, end_)
  size_t end_ = 0;
};

// --- JSON-RPC messages -----------------------------------------------------

// Bytes that begin no valid UTF-8 character become U+FFFD, and so does a
// \u escape of a lone surrogate (which editors send for a broken document,
// and a strict parser refuses); everything else is left as it is. The
// replacement keeps positions where they were for the client: a lone
// surrogate and U+FFFD are one UTF-16 unit each and three UTF-8 bytes each.
std::string mendUtf8(std::string_view body);

// The message's JSON, mended as above; nullopt with `error` set when it is
// no JSON.
std::optional<Json> parseMessage(std::string_view body, std::string* error);

enum class MessageKind { Request, Notification, Response, Invalid };

// NOLINTNEXTLINE(bugprone-exception-escape): Json's moves do not throw; the check cannot see it
struct Message {
  MessageKind kind = MessageKind::Invalid;
  Json id;             // the message's id when it is a number or a string, else null
  std::string method;  // requests and notifications
  Json params;         // null when there were none
  std::string error;   // why an Invalid message is no JSON-RPC 2.0 message
};

// What a parsed JSON value is as a JSON-RPC 2.0 message. A batch (an array)
// is Invalid: the protocol has none.
Message classifyMessage(Json&& value);

// What an oversized message's first bytes tell: its id and method, and the
// document it is about, as far as they stand in those bytes.
// NOLINTNEXTLINE(bugprone-exception-escape): Json's moves do not throw; the check cannot see it
struct OversizedMessage {
  Json id;
  std::string method;
  std::string uri;
};
OversizedMessage inspectPrefix(std::string_view prefix);

// The error codes the server answers with.
namespace error_code {
constexpr int kParseError = -32700;
constexpr int kInvalidRequest = -32600;
constexpr int kMethodNotFound = -32601;
constexpr int kInvalidParams = -32602;
constexpr int kInternalError = -32603;
constexpr int kServerNotInitialized = -32002;
}  // namespace error_code

// --- Documents and positions -----------------------------------------------

// How the client counts the characters of a line: the protocol's default
// is UTF-16 code units (a character beyond the BMP takes two); "utf-8"
// counts bytes.
enum class PositionEncoding { Utf16, Utf8 };

struct Position {
  int64_t line = 0;
  int64_t character = 0;
  bool operator==(const Position&) const = default;
};

struct Range {
  Position start;
  Position end;
  bool operator==(const Range&) const = default;
};

// One entry of didChange's contentChanges: the whole text when there is no
// range, else the text that takes the range's place.
struct TextChange {
  std::optional<Range> range;
  std::string text;
};

// The offsets at which the lines of `text` begin, the first 0. Lines end
// at "\n", "\r\n" or "\r", as the protocol counts them.
std::vector<size_t> lineStartsOf(std::string_view text);

// A document's UTF-8 text, and where its lines begin: kept up to date
// change by change, so that a change to a long document costs the change's
// lines and a shift, not a walk through the text.
class TextDocument {
 public:
  TextDocument() : lineStarts_{0} {}
  explicit TextDocument(std::string text)
      : text_(std::move(text)), lineStarts_(lineStartsOf(text_)) {}

  const std::string& text() const { return text_; }
  const std::vector<size_t>& lineStarts() const { return lineStarts_; }

  // The byte offset of a position. A position beyond its line stands at
  // the line's end (the protocol's own rule), one beyond the last line at
  // the end of the text, and one inside a character (between the two
  // units of a surrogate pair, or inside a UTF-8 sequence) before that
  // character. Negative numbers count as 0.
  size_t offsetOf(Position position, PositionEncoding encoding) const;
  // Applies one change. A range is clamped as offsetOf clamps its ends,
  // and a range whose end comes before its start is taken from the
  // earlier end to the later.
  void apply(const TextChange& change, PositionEncoding encoding);

 private:
  std::string text_;
  std::vector<size_t> lineStarts_;
};

// Byte offsets of one text as positions; built once for the findings of
// one check. REQUIRES: the text outlives the map and does not change.
class PositionMap {
 public:
  PositionMap(std::string_view text, PositionEncoding encoding);
  // The position of the byte offset `offset` (at most the text's size).
  Position at(size_t offset) const;

 private:
  std::string_view text_;
  PositionEncoding encoding_;
  std::vector<size_t> lineStarts_;
};

// Units of `encoding` in the UTF-8 bytes `text` (a byte that begins no valid
// character counts as one unit).
int64_t unitsOf(std::string_view text, PositionEncoding encoding);

// --- Checking --------------------------------------------------------------

// What kind of repetition a finding is; a diagnostic's code names it, so
// that a client can group them.
enum class FindingKind { SameWord, SameStem, SimilarWord };
const char* codeOf(FindingKind kind);  // "same-word", "same-stem", "similar-word"

// A word as it stands in the checked text.
struct WordSpan {
  size_t offset = 0;  // bytes before it in the UTF-8 text
  size_t length = 0;  // its bytes
  std::string word;   // the word as in the text; when empty, the span's bytes
};

struct LocatedFinding {
  WordSpan earlier;
  WordSpan later;
  int32_t sim = 0;
  int32_t dist = 0;
  int32_t badness = 0;
  FindingKind kind = FindingKind::SimilarWord;
};

// What a check uses of the client's settings: the scoring's threshold,
// context length and coefficient, and the editor's mode with its lists.
struct CheckSettings {
  int32_t threshold = 600;
  int32_t contextLength = 9;
  int32_t coefficient = 50;
  bool editorMode = false;
  std::vector<std::string> neverFlag;                          // words
  std::vector<std::pair<std::string, std::string>> neverPair;  // pairs of words
  // Which of the three numbers the client gave itself: the editor's mode
  // and a project file set the others.
  bool thresholdGiven = false;
  bool contextLengthGiven = false;
  bool coefficientGiven = false;
  bool operator==(const CheckSettings&) const = default;
};

struct CheckOutcome {
  enum class Status { Done, Cancelled, Failed };
  Status status = Status::Done;
  std::vector<LocatedFinding> findings;  // in the text's order, when Done
  std::string error;                     // what failed, when Failed
};

// Finds the repetitions of a text; the driver supplies the real one. It is
// called on the server's worker thread, one check at a time.
class DocumentChecker {
 public:
  virtual ~DocumentChecker() = default;
  // The text of the document `uri` (which tells where its project is).
  // `cancelled` turns true when a newer text or new settings make this
  // check useless: a check that sees it may stop and return Cancelled.
  virtual CheckOutcome check(std::string_view uri, std::string_view text,
                             const CheckSettings& settings, const std::atomic<bool>& cancelled) = 0;
};

// The user's list of words never to flag, as the editor's mode keeps it.
// Called on the server's reading thread.
class UserWordList {
 public:
  virtual ~UserWordList() = default;
  // Adds `word`, flagged in the document `uri` (empty when the client did
  // not say); false with `error` set when the list could not be written.
  virtual bool addWord(std::string_view word, std::string_view uri, std::string* error) = 0;
};

// --- Settings ----------------------------------------------------------------

// The settings a client gives in initializationOptions and in
// workspace/didChangeConfiguration, both of the shape
//   {"qlt": {"threshold": 600, "contextLength": 9, "coefficient": 50,
//            "editorMode": false, "neverFlag": ["Анна"],
//            "neverFlagPairs": [["друг", "другу"]], "debounceMs": 20}}
// Every key may be left out; what is left out has its default.
struct ClientSettings {
  CheckSettings check;
  std::chrono::milliseconds debounce{20};
  bool operator==(const ClientSettings&) const = default;
};

// The settings that `options` (initializationOptions, or the settings of
// didChangeConfiguration) give. A missing or null "qlt" gives the defaults;
// an unknown key, a value of the wrong type or out of range gives nullopt
// and `error` naming the key, so that nothing runs on half-read settings.
std::optional<ClientSettings> readClientSettings(const Json& options, std::string* error);

// --- The server --------------------------------------------------------------

struct ServerOptions {
  std::string version;  // serverInfo.version
  ReaderLimits limits;
};

// The commands of the code actions (workspace/executeCommand): qlt.neverFlag
// takes the word and the document's uri (which may be left out),
// qlt.ignoreInDocument the uri and the word.
inline constexpr const char* kNeverFlagCommand = "qlt.neverFlag";
inline constexpr const char* kIgnoreInDocumentCommand = "qlt.ignoreInDocument";

// One session. Reads messages on the calling thread and answers each
// request before reading the next; checks run on a worker thread of its
// own, a short debounce after the latest change, and a newer change cancels
// a check in progress, so only the latest text's diagnostics are published.
class Server {
 public:
  Server(ByteSource& input, MessageSink& output, DocumentChecker& checker, UserWordList& words,
         ServerOptions options = {});
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Serves until the exit notification, the end of the input, a stream in
  // which the next message cannot be found, or a lost write. Returns the
  // exit status: 0 when shutdown came before the end, 1 otherwise.
  int run();

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace qlt::lsp
