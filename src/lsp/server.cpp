// The session: the reading thread answers each message in order; a worker
// thread checks the documents that changed and publishes their diagnostics.
//
// Both threads share the documents, the settings and the word lists under
// one mutex. Each document counts its changes (`generation`), and so do new
// settings, word lists and ignored words, which recheck every document they
// touch: a check works on a copy of the text, its diagnostics are made from
// a copy of the lists without the mutex (the reading thread goes on
// answering meanwhile, however long the document), and they are published
// only if the count did not move in between, so a newer text is never shown
// an older text's diagnostics. They are handed to the writer before the
// mutex is given back, so that a close, which clears them, cannot come
// between a check's end and its publish.
#include <algorithm>
#include <condition_variable>
#include <limits>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "lsp.h"
#include "text.h"

namespace qlt::lsp {

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kMessageError = 1;
constexpr int kMessageWarning = 2;
constexpr int kSeverityInformation = 3;
constexpr int kIncrementalSync = 2;

// A request's params that do not have the shape the method needs.
struct BadParams {
  std::string what;
};
// A request that was understood but could not be carried out.
struct RequestFailed {
  std::string what;
};

// A word as the lists match it: Cyrillic and Latin capitals in lower case,
// and ё as е, since writers spell the same word both ways.
std::string foldedWord(std::string_view word) {
  std::string folded;
  const auto* bytes = reinterpret_cast<const unsigned char*>(word.data());
  for (size_t at = 0; at < word.size();) {
    const Utf8Char c = decodeUtf8(bytes + at, word.size() - at);
    if (c.length == 0) {
      folded += word[at++];
      continue;
    }
    char32_t code = c.code;
    if ((code >= U'A' && code <= U'Z') || (code >= U'А' && code <= U'Я')) code += 0x20;
    if (code == U'Ё' || code == U'ё') code = U'е';
    appendUtf8(folded, code);
    at += static_cast<size_t>(c.length);
  }
  return folded;
}

// The word of a span: as the checker named it, else as the text has it.
// REQUIRES: the span lies within the text.
std::string_view wordOf(const WordSpan& span, std::string_view text) {
  if (!span.word.empty()) return span.word;
  return text.substr(span.offset, span.length);
}

const Json* member(const Json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  const auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

const Json& required(const Json& object, const char* key, const char* where) {
  const Json* value = member(object, key);
  if (value == nullptr) throw BadParams{std::string(where) + "." + key + " is missing"};
  return *value;
}

std::string stringAt(const Json& object, const char* key, const char* where) {
  const Json& value = required(object, key, where);
  if (!value.is_string()) throw BadParams{std::string(where) + "." + key + " must be a string"};
  return value.get<std::string>();
}

int64_t integerOf(const Json& value, const char* what) {
  if (!value.is_number_integer()) throw BadParams{std::string(what) + " must be an integer"};
  if (value.is_number_unsigned() &&
      value.get<uint64_t>() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
    return std::numeric_limits<int64_t>::max();
  }
  return value.get<int64_t>();
}

Position positionOf(const Json& value) {
  return {integerOf(required(value, "line", "position"), "position.line"),
          integerOf(required(value, "character", "position"), "position.character")};
}

Range rangeOf(const Json& value) {
  return {positionOf(required(value, "start", "range")),
          positionOf(required(value, "end", "range"))};
}

Json toJson(Position position) {
  return {{"line", position.line}, {"character", position.character}};
}

Json toJson(const Range& range) {
  return {{"start", toJson(range.start)}, {"end", toJson(range.end)}};
}

bool before(Position a, Position b) {
  return a.line < b.line || (a.line == b.line && a.character < b.character);
}

// Ranges that overlap or touch: a cursor just after a word still asks
// about that word.
bool meet(const Range& a, const Range& b) {
  return !before(a.end, b.start) && !before(b.end, a.start);
}

}  // namespace

const char* codeOf(FindingKind kind) {
  switch (kind) {
    case FindingKind::SameWord:
      return "same-word";
    case FindingKind::SameStem:
      return "same-stem";
    case FindingKind::SimilarWord:
      return "similar-word";
  }
  return "similar-word";
}

class Server::Impl {
 public:
  Impl(ByteSource& input, MessageSink& output, DocumentChecker& checker, UserWordList& words,
       ServerOptions options)
      : output_(output),
        checker_(checker),
        words_(words),
        options_(std::move(options)),
        reader_(input, options_.limits) {}

  int run();

 private:
  // A finding as published: where the client shows it, and its diagnostic,
  // for the code actions asked about that place.
  struct Shown {
    Range range;
    std::string word;
    Json diagnostic;
  };
  struct Document {
    TextDocument text;
    int64_t version = 0;
    uint64_t generation = 0;
    bool pending = false;  // to be checked at `due`
    Clock::time_point due;
    std::set<std::string> ignored;  // folded words the user ignores here
    std::vector<Shown> shown;
  };
  // What a document's diagnostics depend on besides its text and findings,
  // as it stood when its check ended.
  struct PublishContext {
    PositionEncoding encoding = PositionEncoding::Utf16;
    std::set<std::string> neverWords;
    std::set<std::pair<std::string, std::string>> neverPairs;
    std::set<std::string> ignored;
  };
  // The diagnostics of one check, made ready to be written.
  struct Publication {
    std::vector<Shown> shown;
    std::string framed;
  };

  // The reading thread.
  void handle(std::string_view body);
  void handleOversized(std::string_view prefix, const std::string& error);
  void request(const Message& message);
  void notification(const Message& message);
  Json initialize(const Json& params);
  Json codeAction(const Json& params);
  Json executeCommand(const Json& params);
  void didOpen(const Json& params);
  void didChange(const Json& params);
  void didClose(const Json& params);
  void didChangeConfiguration(const Json& params);
  void stopWorker();

  // Either thread.
  void send(const Json& message);
  std::string framedMessage(const Json& message);
  void writeFramed(const std::string& framed);  // REQUIRES: writeMutex_ held
  void sendHandingOff(std::unique_lock<std::mutex>& lock, const Json& message);
  void writeHandingOff(std::unique_lock<std::mutex>& lock, const std::string& framed);
  void respond(const Json& id, Json result);
  void respondError(const Json& id, int code, const std::string& text);
  void notify(const char* method, Json params);
  void tell(int type, const std::string& text, const char* method = "window/showMessage");
  static Json windowMessage(const char* method, int type, const std::string& text);

  // Under mutex_.
  void recheckLocked(const std::string& uri, Document& document, Clock::time_point due);
  void recheckAllLocked();
  void cancelLocked(const std::string& uri);  // the check of `uri`, if one runs
  void applySettingsLocked(ClientSettings settings);
  CheckSettings checkSettingsLocked() const;
  PublishContext publishContextLocked(const Document& document) const;

  // Either thread, holding nothing.
  Publication publication(const std::string& uri, const PublishContext& context,
                          std::string_view text, int64_t version,
                          const std::vector<LocatedFinding>& findings);
  static bool dropped(const PublishContext& context, const LocatedFinding& finding,
                      std::string_view text);

  // The worker thread.
  void work();
  // One check of a due document, the lock held on entry and on return.
  void checkAndPublish(std::unique_lock<std::mutex>& lock, const std::string& uri,
                       Document& document);
  CheckOutcome check(const std::string& uri, const std::string& text,
                     const CheckSettings& settings);

  MessageSink& output_;
  DocumentChecker& checker_;
  UserWordList& words_;
  ServerOptions options_;
  MessageReader reader_;

  // Only the reading thread.
  bool initialized_ = false;
  bool shutdown_ = false;
  bool exit_ = false;
  std::string settingsWarning_;  // told once initialize is answered

  std::mutex writeMutex_;
  std::atomic<bool> writeFailed_{false};

  std::mutex mutex_;  // guards everything below
  std::condition_variable wake_;
  PositionEncoding encoding_ = PositionEncoding::Utf16;
  ClientSettings settings_;
  std::vector<std::string> addedWords_;  // as the user chose them, for the checker
  std::set<std::string> neverWords_;     // folded: the settings' and the added
  std::set<std::pair<std::string, std::string>> neverPairs_;  // folded, both orders
  std::map<std::string, Document> documents_;
  bool stopping_ = false;
  std::string checking_;  // the document being checked, if any
  std::atomic<bool> cancelled_{false};
  std::thread worker_;
};

Server::Server(ByteSource& input, MessageSink& output, DocumentChecker& checker,
               UserWordList& words, ServerOptions options)
    : impl_(std::make_unique<Impl>(input, output, checker, words, std::move(options))) {}

Server::~Server() = default;

int Server::run() {
  return impl_->run();
}

int Server::Impl::run() {
  try {
    worker_ = std::thread(&Impl::work, this);
  } catch (const std::exception&) {
    return 1;
  }
  std::string body;
  std::string error;
  bool reading = true;
  while (reading && !exit_ && !writeFailed_) {
    ReadStatus status = ReadStatus::ReadError;
    try {
      status = reader_.next(body, error);
    } catch (const std::exception&) {
      // Memory ran out for a message's body: the stream's place is lost
      // with it.
      break;
    }
    try {
      switch (status) {
        case ReadStatus::Message:
          handle(body);
          break;
        case ReadStatus::TooLarge:
          handleOversized(body, error);
          break;
        case ReadStatus::BadHeader:
          respondError(nullptr, error_code::kParseError, error);
          break;
        case ReadStatus::Unframed:
          // The next message cannot be told from the bytes of this one, so
          // nothing that follows can be trusted: say why and end.
          respondError(nullptr, error_code::kParseError, error + "; the server ends");
          reading = false;
          break;
        case ReadStatus::End:
        case ReadStatus::Truncated:
        case ReadStatus::ReadError:
          reading = false;
          break;
      }
    } catch (const std::exception& e) {
      // Memory ran out while the message was handled (the handlers catch
      // the rest); the stream is intact, so the session goes on.
      try {
        respondError(nullptr, error_code::kInternalError, e.what());
      } catch (const std::exception&) {
      }
    }
  }
  stopWorker();
  return shutdown_ ? 0 : 1;
}

void Server::Impl::stopWorker() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    cancelled_ = true;
    cancelled_.notify_all();
  }
  wake_.notify_all();
  if (worker_.joinable()) worker_.join();
}

// --- Writing -------------------------------------------------------------------

// Strings that are no UTF-8 (a checker's word cut inside a character) are
// written with U+FFFD rather than refused.
std::string Server::Impl::framedMessage(const Json& message) {
  return frame(message.dump(-1, ' ', false, Json::error_handler_t::replace));
}

void Server::Impl::writeFramed(const std::string& framed) {
  if (!writeFailed_ && !output_.write(framed)) writeFailed_ = true;
}

void Server::Impl::send(const Json& message) {
  if (writeFailed_) return;
  const std::string framed = framedMessage(message);
  std::lock_guard lock(writeMutex_);
  writeFramed(framed);
}

// The worker's messages are made under the shared mutex, which it gives up
// only once it holds the writing one: so nothing the reading thread writes
// about the same document (a close's cleared diagnostics) can come first,
// and the reading thread goes on reading while the client takes the bytes.
void Server::Impl::sendHandingOff(std::unique_lock<std::mutex>& lock, const Json& message) {
  if (writeFailed_) return;
  writeHandingOff(lock, framedMessage(message));
}

void Server::Impl::writeHandingOff(std::unique_lock<std::mutex>& lock, const std::string& framed) {
  if (writeFailed_) return;
  std::unique_lock writing(writeMutex_);
  lock.unlock();
  writeFramed(framed);
  writing.unlock();
  lock.lock();
}

void Server::Impl::respond(const Json& id, Json result) {
  send({{"jsonrpc", "2.0"}, {"id", id}, {"result", std::move(result)}});
}

void Server::Impl::respondError(const Json& id, int code, const std::string& text) {
  send({{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", code}, {"message", text}}}});
}

void Server::Impl::notify(const char* method, Json params) {
  send({{"jsonrpc", "2.0"}, {"method", method}, {"params", std::move(params)}});
}

Json Server::Impl::windowMessage(const char* method, int type, const std::string& text) {
  return {{"jsonrpc", "2.0"},
          {"method", method},
          {"params", {{"type", type}, {"message", "qlt: " + text}}}};
}

void Server::Impl::tell(int type, const std::string& text, const char* method) {
  send(windowMessage(method, type, text));
}

// --- The reading thread ----------------------------------------------------------

void Server::Impl::handle(std::string_view body) {
  std::string error;
  std::optional<Json> value = parseMessage(body, &error);
  if (!value) {
    respondError(nullptr, error_code::kParseError, error);
    return;
  }
  const Message message = classifyMessage(std::move(*value));
  switch (message.kind) {
    case MessageKind::Invalid:
      respondError(message.id, error_code::kInvalidRequest, message.error);
      break;
    case MessageKind::Request:
      request(message);
      break;
    case MessageKind::Notification:
      notification(message);
      break;
    case MessageKind::Response:
      break;  // the server sends no requests
  }
}

// An oversized message was read past unseen. A request among them is
// answered; a document that came in one is out of step with the client from
// now on, so it is no longer checked until it is opened again.
void Server::Impl::handleOversized(std::string_view prefix, const std::string& error) {
  const OversizedMessage found = inspectPrefix(prefix);
  const bool aboutDocument =
      (found.method == "textDocument/didOpen" || found.method == "textDocument/didChange") &&
      !found.uri.empty();
  if (aboutDocument && initialized_ && !shutdown_) {
    std::lock_guard lock(mutex_);
    const auto document = documents_.find(found.uri);
    if (document != documents_.end()) {
      cancelLocked(found.uri);
      documents_.erase(document);
      notify("textDocument/publishDiagnostics",
             {{"uri", found.uri}, {"diagnostics", Json::array()}});
    }
    tell(kMessageWarning, found.uri + " is not checked: " + error);
  }
  if (!found.id.is_null() || found.method.empty()) {
    respondError(found.id, error_code::kInvalidRequest, error);
  }
}

void Server::Impl::request(const Message& message) {
  const Json& id = message.id;
  if (!initialized_ && message.method != "initialize") {
    respondError(id, error_code::kServerNotInitialized, "the server is not initialized yet");
    return;
  }
  if (shutdown_) {
    respondError(id, error_code::kInvalidRequest, "the server is shutting down");
    return;
  }
  try {
    if (message.method == "initialize") {
      if (initialized_) {
        respondError(id, error_code::kInvalidRequest, "initialize came a second time");
        return;
      }
      respond(id, initialize(message.params));
      initialized_ = true;
      if (!settingsWarning_.empty()) tell(kMessageWarning, settingsWarning_);
    } else if (message.method == "shutdown") {
      stopWorker();
      shutdown_ = true;
      respond(id, nullptr);
    } else if (message.method == "textDocument/codeAction") {
      respond(id, codeAction(message.params));
    } else if (message.method == "workspace/executeCommand") {
      respond(id, executeCommand(message.params));
    } else {
      respondError(id, error_code::kMethodNotFound, "no such method: " + message.method);
    }
  } catch (const BadParams& e) {
    respondError(id, error_code::kInvalidParams, e.what);
  } catch (const RequestFailed& e) {
    respondError(id, error_code::kInternalError, e.what);
  } catch (const std::exception& e) {
    respondError(id, error_code::kInternalError, e.what());
  }
}

void Server::Impl::notification(const Message& message) {
  if (message.method == "exit") {
    exit_ = true;
    return;
  }
  if (!initialized_ || shutdown_) return;
  try {
    if (message.method == "textDocument/didOpen") {
      didOpen(message.params);
    } else if (message.method == "textDocument/didChange") {
      didChange(message.params);
    } else if (message.method == "textDocument/didClose") {
      didClose(message.params);
    } else if (message.method == "workspace/didChangeConfiguration") {
      didChangeConfiguration(message.params);
    }
    // initialized, didSave (the text is already the latest) and
    // $/cancelRequest (every request is answered before the next message
    // is read, so none is ever pending) need nothing; others are ignored.
  } catch (const BadParams& e) {
    tell(kMessageError, message.method + ": " + e.what, "window/logMessage");
  } catch (const std::exception& e) {
    tell(kMessageError, message.method + ": " + e.what(), "window/logMessage");
  }
}

Json Server::Impl::initialize(const Json& params) {
  const Json* capabilities = member(params, "capabilities");
  const Json* general = capabilities != nullptr ? member(*capabilities, "general") : nullptr;
  const Json* offered = general != nullptr ? member(*general, "positionEncodings") : nullptr;
  const bool utf8 = offered != nullptr && offered->is_array() &&
                    std::find(offered->begin(), offered->end(), Json("utf-8")) != offered->end();
  const PositionEncoding encoding = utf8 ? PositionEncoding::Utf8 : PositionEncoding::Utf16;
  std::optional<ClientSettings> settings;
  if (const Json* options = member(params, "initializationOptions")) {
    settings = readClientSettings(*options, &settingsWarning_);
    if (!settings) settingsWarning_ = "settings not applied: " + settingsWarning_;
  }
  {
    std::lock_guard lock(mutex_);
    encoding_ = encoding;
    if (settings) applySettingsLocked(*settings);
  }
  return {
      {"capabilities",
       {{"positionEncoding", encoding == PositionEncoding::Utf8 ? "utf-8" : "utf-16"},
        {"textDocumentSync",
         {{"openClose", true}, {"change", kIncrementalSync}, {"save", {{"includeText", false}}}}},
        {"codeActionProvider", {{"codeActionKinds", {"quickfix"}}}},
        {"executeCommandProvider", {{"commands", {kNeverFlagCommand, kIgnoreInDocumentCommand}}}}}},
      {"serverInfo", {{"name", "qlt"}, {"version", options_.version}}}};
}

void Server::Impl::didOpen(const Json& params) {
  const Json& item = required(params, "textDocument", "params");
  const std::string uri = stringAt(item, "uri", "textDocument");
  std::string text = stringAt(item, "text", "textDocument");
  const int64_t version = integerOf(required(item, "version", "textDocument"), "version");
  std::lock_guard lock(mutex_);
  Document& document = documents_[uri];
  document.text = TextDocument(std::move(text));
  document.version = version;
  document.ignored.clear();
  document.shown.clear();
  recheckLocked(uri, document, Clock::now());
}

void Server::Impl::didChange(const Json& params) {
  const Json& item = required(params, "textDocument", "params");
  const std::string uri = stringAt(item, "uri", "textDocument");
  const Json* version = member(item, "version");
  const Json& changes = required(params, "contentChanges", "params");
  if (!changes.is_array()) throw BadParams{"params.contentChanges must be a list"};
  // Every change is read before any is applied, so a malformed one leaves
  // the text as it was.
  std::vector<TextChange> parsed;
  parsed.reserve(changes.size());
  for (const Json& change : changes) {
    TextChange one;
    one.text = stringAt(change, "text", "contentChanges[]");
    if (const Json* range = member(change, "range")) one.range = rangeOf(*range);
    parsed.push_back(std::move(one));
  }
  std::lock_guard lock(mutex_);
  const auto found = documents_.find(uri);
  if (found == documents_.end()) throw BadParams{uri + " is not open"};
  Document& document = found->second;
  for (const TextChange& change : parsed) document.text.apply(change, encoding_);
  if (version != nullptr && version->is_number_integer())
    document.version = integerOf(*version, "version");
  recheckLocked(uri, document, Clock::now() + settings_.debounce);
}

void Server::Impl::didClose(const Json& params) {
  const std::string uri =
      stringAt(required(params, "textDocument", "params"), "uri", "textDocument");
  std::lock_guard lock(mutex_);
  const auto found = documents_.find(uri);
  if (found == documents_.end()) return;
  cancelLocked(uri);
  documents_.erase(found);
  notify("textDocument/publishDiagnostics", {{"uri", uri}, {"diagnostics", Json::array()}});
}

void Server::Impl::didChangeConfiguration(const Json& params) {
  // A client that has nothing for us sends no "qlt", or null settings:
  // then the settings stay as they are.
  const Json* settings = member(params, "settings");
  if (settings == nullptr || member(*settings, "qlt") == nullptr) return;
  std::string error;
  std::optional<ClientSettings> read = readClientSettings(*settings, &error);
  if (!read) {
    tell(kMessageWarning, "settings not applied: " + error);
    return;
  }
  std::lock_guard lock(mutex_);
  applySettingsLocked(std::move(*read));
  recheckAllLocked();
}

Json Server::Impl::codeAction(const Json& params) {
  const std::string uri =
      stringAt(required(params, "textDocument", "params"), "uri", "textDocument");
  const Range asked = rangeOf(required(params, "range", "params"));
  const Json* context = member(params, "context");
  if (const Json* only = context != nullptr ? member(*context, "only") : nullptr) {
    const bool wanted =
        only->is_array() && std::any_of(only->begin(), only->end(), [](const Json& kind) {
          return kind == "quickfix" || kind == "";
        });
    if (!wanted) return Json::array();
  }
  Json actions = Json::array();
  std::lock_guard lock(mutex_);
  const auto found = documents_.find(uri);
  if (found == documents_.end()) return actions;
  std::set<std::string> offered;
  for (const Shown& shown : found->second.shown) {
    if (!meet(shown.range, asked) || !offered.insert(foldedWord(shown.word)).second) continue;
    const std::string never = "Never flag «" + shown.word + "»";
    const std::string ignore = "Ignore «" + shown.word + "» in this document";
    actions.push_back(
        {{"title", never},
         {"kind", "quickfix"},
         {"diagnostics", {shown.diagnostic}},
         {"command",
          {{"title", never}, {"command", kNeverFlagCommand}, {"arguments", {shown.word, uri}}}}});
    actions.push_back({{"title", ignore},
                       {"kind", "quickfix"},
                       {"diagnostics", {shown.diagnostic}},
                       {"command",
                        {{"title", ignore},
                         {"command", kIgnoreInDocumentCommand},
                         {"arguments", {uri, shown.word}}}}});
  }
  return actions;
}

Json Server::Impl::executeCommand(const Json& params) {
  const std::string command = stringAt(params, "command", "params");
  const Json& arguments = required(params, "arguments", "params");
  const auto argument = [&](size_t i) {
    if (!arguments.is_array() || arguments.size() <= i || !arguments[i].is_string() ||
        arguments[i].get_ref<const std::string&>().empty()) {
      throw BadParams{command + ": argument " + std::to_string(i + 1) + " must be a word or a uri"};
    }
    return arguments[i].get<std::string>();
  };
  if (command == kNeverFlagCommand) {
    const std::string word = argument(0);
    std::string error;
    // The document the word was flagged in, when the client says.
    const std::string uri = arguments.is_array() && arguments.size() > 1 && arguments[1].is_string()
                                ? arguments[1].get<std::string>()
                                : std::string();
    if (!words_.addWord(word, uri, &error)) {
      tell(kMessageError, "could not add «" + word + "» to the word list: " + error);
      throw RequestFailed{"could not add the word: " + error};
    }
    std::lock_guard lock(mutex_);
    addedWords_.push_back(word);
    neverWords_.insert(foldedWord(word));
    recheckAllLocked();
    return nullptr;
  }
  if (command == kIgnoreInDocumentCommand) {
    const std::string uri = argument(0);
    const std::string word = argument(1);
    std::lock_guard lock(mutex_);
    const auto found = documents_.find(uri);
    if (found == documents_.end()) throw BadParams{uri + " is not open"};
    found->second.ignored.insert(foldedWord(word));
    recheckLocked(uri, found->second, Clock::now());
    return nullptr;
  }
  throw BadParams{"no such command: " + command};
}

// --- Shared state --------------------------------------------------------------

void Server::Impl::recheckLocked(const std::string& uri, Document& document,
                                 Clock::time_point due) {
  ++document.generation;
  document.pending = true;
  document.due = due;
  cancelLocked(uri);
  wake_.notify_all();
}

void Server::Impl::cancelLocked(const std::string& uri) {
  if (checking_ != uri) return;
  cancelled_ = true;
  cancelled_.notify_all();
}

void Server::Impl::recheckAllLocked() {
  for (auto& [uri, document] : documents_) recheckLocked(uri, document, Clock::now());
}

void Server::Impl::applySettingsLocked(ClientSettings settings) {
  settings_ = std::move(settings);
  neverWords_.clear();
  for (const std::string& word : settings_.check.neverFlag) neverWords_.insert(foldedWord(word));
  for (const std::string& word : addedWords_) neverWords_.insert(foldedWord(word));
  neverPairs_.clear();
  for (const auto& [a, b] : settings_.check.neverPair) {
    neverPairs_.emplace(foldedWord(a), foldedWord(b));
    neverPairs_.emplace(foldedWord(b), foldedWord(a));
  }
}

CheckSettings Server::Impl::checkSettingsLocked() const {
  CheckSettings check = settings_.check;
  check.neverFlag.insert(check.neverFlag.end(), addedWords_.begin(), addedWords_.end());
  return check;
}

Server::Impl::PublishContext Server::Impl::publishContextLocked(const Document& document) const {
  return {encoding_, neverWords_, neverPairs_, document.ignored};
}

bool Server::Impl::dropped(const PublishContext& context, const LocatedFinding& finding,
                           std::string_view text) {
  for (const WordSpan* span : {&finding.earlier, &finding.later}) {
    if (span->offset > text.size() || span->length > text.size() - span->offset) return true;
  }
  const std::string earlier = foldedWord(wordOf(finding.earlier, text));
  const std::string later = foldedWord(wordOf(finding.later, text));
  for (const std::string& word : {earlier, later}) {
    if (context.neverWords.count(word) != 0 || context.ignored.count(word) != 0) return true;
  }
  return context.neverPairs.count({earlier, later}) != 0;
}

Server::Impl::Publication Server::Impl::publication(const std::string& uri,
                                                    const PublishContext& context,
                                                    std::string_view text, int64_t version,
                                                    const std::vector<LocatedFinding>& findings) {
  const PositionMap positions(text, context.encoding);
  const auto rangeOfSpan = [&](const WordSpan& span) {
    return Range{positions.at(span.offset), positions.at(span.offset + span.length)};
  };
  Publication published;
  Json diagnostics = Json::array();
  for (const LocatedFinding& finding : findings) {
    if (dropped(context, finding, text)) continue;
    const std::string_view earlier = wordOf(finding.earlier, text);
    const std::string_view later = wordOf(finding.later, text);
    const Range range = rangeOfSpan(finding.later);
    const std::string message = std::string(earlier) + " ~ " + std::string(later) + ": badness " +
                                std::to_string(finding.badness) + ", sim " +
                                std::to_string(finding.sim) + ", dist " +
                                std::to_string(finding.dist);
    Json diagnostic = {
        {"range", toJson(range)},
        {"severity", kSeverityInformation},
        {"source", "qlt"},
        {"code", codeOf(finding.kind)},
        {"message", message},
        {"relatedInformation",
         {{{"location", {{"uri", uri}, {"range", toJson(rangeOfSpan(finding.earlier))}}},
           {"message", "earlier: " + std::string(earlier)}}}}};
    diagnostics.push_back(std::move(diagnostic));
    published.shown.push_back({range, std::string(later), Json()});
  }
  Json message = {
      {"jsonrpc", "2.0"},
      {"method", "textDocument/publishDiagnostics"},
      {"params", {{"uri", uri}, {"version", version}, {"diagnostics", std::move(diagnostics)}}}};
  published.framed = framedMessage(message);
  // Each diagnostic stays for the code actions, taken out of the message
  // written rather than copied: a long document has thousands.
  Json& written = message["params"]["diagnostics"];
  for (size_t i = 0; i < published.shown.size(); ++i) {
    published.shown[i].diagnostic = std::move(written[i]);
  }
  return published;
}

// --- The worker thread -------------------------------------------------------

CheckOutcome Server::Impl::check(const std::string& uri, const std::string& text,
                                 const CheckSettings& settings) {
  try {
    return checker_.check(uri, text, settings, cancelled_);
  } catch (const std::exception& e) {
    CheckOutcome failed;
    failed.status = CheckOutcome::Status::Failed;
    failed.error = e.what();
    return failed;
  }
}

void Server::Impl::work() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    auto next = documents_.end();
    for (auto at = documents_.begin(); at != documents_.end(); ++at) {
      if (at->second.pending && (next == documents_.end() || at->second.due < next->second.due)) {
        next = at;
      }
    }
    if (next == documents_.end()) {
      wake_.wait(lock);
      continue;
    }
    if (next->second.due > Clock::now()) {
      wake_.wait_until(lock, next->second.due);
      continue;
    }
    const std::string uri = next->first;
    Document& document = next->second;
    document.pending = false;
    try {
      checkAndPublish(lock, uri, document);
    } catch (const std::exception& e) {
      // Memory ran out for the copy or the diagnostics; the next change
      // checks the document again.
      if (!lock.owns_lock()) lock.lock();
      checking_.clear();
      try {
        sendHandingOff(lock, windowMessage("window/logMessage", kMessageError,
                                           uri + " could not be checked: " + e.what()));
      } catch (const std::exception&) {
        if (!lock.owns_lock()) lock.lock();
      }
    }
  }
}

void Server::Impl::checkAndPublish(std::unique_lock<std::mutex>& lock, const std::string& uri,
                                   Document& document) {
  // The worker's own copy: the reading thread goes on changing the text.
  const std::string text = document.text.text();
  const uint64_t generation = document.generation;
  const int64_t version = document.version;
  const CheckSettings settings = checkSettingsLocked();
  checking_ = uri;
  cancelled_ = false;
  lock.unlock();
  const CheckOutcome outcome = check(uri, text, settings);
  lock.lock();
  checking_.clear();
  const auto found = documents_.find(uri);
  if (stopping_ || found == documents_.end() || found->second.generation != generation) {
    return;  // a newer text or setting, or a close: its own check follows
  }
  if (outcome.status == CheckOutcome::Status::Failed) {
    sendHandingOff(lock, windowMessage("window/logMessage", kMessageError,
                                       uri + " could not be checked: " + outcome.error));
    return;
  }
  if (outcome.status != CheckOutcome::Status::Done) return;
  const PublishContext context = publishContextLocked(found->second);
  lock.unlock();
  Publication published = publication(uri, context, text, version, outcome.findings);
  lock.lock();
  const auto still = documents_.find(uri);
  if (stopping_ || still == documents_.end() || still->second.generation != generation) {
    return;  // changed while the diagnostics were made: its own check follows
  }
  // The diagnostics shown before go with `published`, and are freed once
  // the lock is given back: a long document has thousands.
  std::swap(still->second.shown, published.shown);
  writeHandingOff(lock, published.framed);
  lock.unlock();
  published = Publication();
  lock.lock();
}

}  // namespace qlt::lsp
