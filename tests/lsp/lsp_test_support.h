// What the language server's tests share: a byte stream the test feeds
// while the server reads it, a sink that unframes and keeps every message,
// a checker that finds equal neighbouring words, a word list, and a
// scripted client that drives a whole session over them.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "lsp.h"

namespace qlt::lsp::test {

// A wait for something the server does is for an event, never for a time;
// this bound only turns a server that hangs into a failed test.
inline constexpr std::chrono::seconds kHangLimit{120};

inline std::string framed(const Json& message) {
  return frame(message.dump());
}

inline Json request(int64_t id, const std::string& method, Json params = Json::object()) {
  return {{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", std::move(params)}};
}

inline Json notification(const std::string& method, Json params = Json::object()) {
  return {{"jsonrpc", "2.0"}, {"method", method}, {"params", std::move(params)}};
}

// Every key of `pattern` in `actual` with a matching value; arrays and
// scalars equal.
inline bool matches(const Json& actual, const Json& pattern) {
  if (!pattern.is_object()) return actual == pattern;
  if (!actual.is_object()) return false;
  for (const auto& [key, value] : pattern.items()) {
    const auto found = actual.find(key);
    if (found == actual.end() || !matches(*found, value)) return false;
  }
  return true;
}

// Bytes pushed by the test, read by the server; read blocks until some are
// there or the stream is closed.
class PipeSource final : public ByteSource {
 public:
  void push(const std::string& bytes) {
    std::lock_guard lock(mutex_);
    bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
    ready_.notify_all();
  }
  void close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    ready_.notify_all();
  }
  ptrdiff_t read(char* buffer, size_t size) override {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [&] { return !bytes_.empty() || closed_; });
    const size_t n = std::min(size, bytes_.size());
    std::copy_n(bytes_.begin(), n, buffer);
    bytes_.erase(bytes_.begin(), bytes_.begin() + static_cast<ptrdiff_t>(n));
    return static_cast<ptrdiff_t>(n);
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<char> bytes_;
  bool closed_ = false;
};

// A head, `fill` bytes of 'x' made as they are read, and a tail: a message
// of any size that the test never holds.
class GeneratedSource final : public ByteSource {
 public:
  GeneratedSource(std::string head, size_t fill, std::string tail)
      : head_(std::move(head)), fill_(fill), tail_(std::move(tail)) {}
  ptrdiff_t read(char* buffer, size_t size) override {
    size_t n = 0;
    while (n < size && at_ < head_.size() + fill_ + tail_.size()) {
      size_t take = 0;
      if (at_ < head_.size()) {
        take = std::min(size - n, head_.size() - at_);
        std::copy_n(head_.data() + at_, take, buffer + n);
      } else if (at_ < head_.size() + fill_) {
        take = std::min(size - n, head_.size() + fill_ - at_);
        std::fill_n(buffer + n, take, 'x');
      } else {
        const size_t inTail = at_ - head_.size() - fill_;
        take = std::min(size - n, tail_.size() - inTail);
        std::copy_n(tail_.data() + inTail, take, buffer + n);
      }
      n += take;
      at_ += take;
    }
    return static_cast<ptrdiff_t>(n);
  }

 private:
  std::string head_;
  size_t fill_;
  std::string tail_;
  size_t at_ = 0;
};

// Keeps each message the server writes, checking its framing.
class RecordingSink final : public MessageSink {
 public:
  bool write(std::string_view message) override {
    const std::string_view prefix = "Content-Length: ";
    const size_t headerEnd = message.find("\r\n\r\n");
    Json parsed;
    if (message.substr(0, prefix.size()) != prefix || headerEnd == std::string_view::npos ||
        std::stoul(std::string(message.substr(prefix.size(), headerEnd - prefix.size()))) !=
            message.size() - headerEnd - 4) {
      ADD_FAILURE() << "badly framed message: " << message;
    } else {
      parsed = Json::parse(message.substr(headerEnd + 4), nullptr, false);
      if (parsed.is_discarded()) ADD_FAILURE() << "no JSON written: " << message;
    }
    std::lock_guard lock(mutex_);
    if (failWrites) return false;
    messages_.push_back(std::move(parsed));
    arrived_.notify_all();
    return true;
  }

  std::vector<Json> messages() {
    std::lock_guard lock(mutex_);
    return messages_;
  }

  // The first message from `*from` on that matches; `*from` moves past it,
  // so that a later wait sees only later messages.
  Json waitFor(const std::function<bool(const Json&)>& match, size_t* from) {
    std::unique_lock lock(mutex_);
    const auto deadline = std::chrono::steady_clock::now() + kHangLimit;
    for (;;) {
      for (size_t i = *from; i < messages_.size(); ++i) {
        if (match(messages_[i])) {
          *from = i + 1;
          return messages_[i];
        }
      }
      if (arrived_.wait_until(lock, deadline) == std::cv_status::timeout) {
        ADD_FAILURE() << "the server did not send the message waited for";
        return Json();
      }
    }
  }

  bool failWrites = false;  // set under no lock before the server starts

 private:
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<Json> messages_;
};

// Finds every word that equals the word before it (exact bytes); a word is
// a run of bytes other than ASCII blanks and punctuation. It can hold a
// check until the test lets it go, or until the server cancels it.
class EqualNeighbours final : public DocumentChecker {
 public:
  enum class Hold { None, UntilReleased, UntilCancelled };

  CheckOutcome check(std::string_view uri, std::string_view text, const CheckSettings& settings,
                     const std::atomic<bool>& cancelled) override {
    Hold mode = Hold::None;
    {
      std::unique_lock lock(mutex_);
      ++calls_;
      uris_.emplace_back(uri);
      texts_.emplace_back(text);
      lastSettings_ = settings;
      changed_.notify_all();
      mode = hold_;
      if (mode == Hold::UntilReleased) {
        changed_.wait(lock, [&] { return released_; });
        released_ = false;
      }
    }
    if (mode == Hold::UntilCancelled) {
      cancelled.wait(false);
      return {CheckOutcome::Status::Cancelled, {}, {}};
    }
    CheckOutcome outcome;
    WordSpan previous;
    for (size_t at = 0; at < text.size();) {
      if (!isWordByte(text[at])) {
        ++at;
        continue;
      }
      WordSpan word{at, 0, {}};
      while (at < text.size() && isWordByte(text[at])) ++at;
      word.length = at - word.offset;
      word.word = std::string(text.substr(word.offset, word.length));
      if (!previous.word.empty() && previous.word == word.word) {
        outcome.findings.push_back({previous, word, 1000, 1, 1000, FindingKind::SameWord});
      }
      previous = word;
    }
    return outcome;
  }

  // How the checks that begin from now on are held.
  void setHold(Hold hold) {
    std::lock_guard lock(mutex_);
    hold_ = hold;
  }
  // Waits until `n` checks have begun.
  void waitForCalls(int n) {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, kHangLimit, [&] { return calls_ >= n; })) {
      ADD_FAILURE() << "the checker was not called " << n << " times";
    }
  }
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }
  int calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  std::vector<std::string> texts() {
    std::lock_guard lock(mutex_);
    return texts_;
  }
  std::vector<std::string> uris() {
    std::lock_guard lock(mutex_);
    return uris_;
  }
  CheckSettings lastSettings() {
    std::lock_guard lock(mutex_);
    return lastSettings_;
  }

 private:
  static bool isWordByte(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte >= 0x80 || (std::isalnum(byte) != 0);
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  Hold hold_ = Hold::None;
  int calls_ = 0;
  bool released_ = false;
  std::vector<std::string> texts_;
  std::vector<std::string> uris_;  // of each check's document
  CheckSettings lastSettings_;
};

class RecordingWordList final : public UserWordList {
 public:
  bool addWord(std::string_view word, std::string_view uri, std::string* error) override {
    if (!failure.empty()) {
      *error = failure;
      return false;
    }
    words.emplace_back(word);
    uris.emplace_back(uri);
    return true;
  }
  std::vector<std::string> words;
  std::vector<std::string> uris;  // the document of each word
  std::string failure;            // when set, every addition fails with it
};

// A client driving one session: the server runs on a thread of its own and
// reads what the test sends, as an editor's server would.
class ScriptedClient {
 public:
  explicit ScriptedClient(ServerOptions options = {})
      : server_(pipe_, sink, checker, words, options) {
    thread_ = std::thread([this] { status_ = server_.run(); });
  }
  ~ScriptedClient() { finish(); }

  void send(const Json& message) { pipe_.push(framed(message)); }
  void sendBytes(const std::string& bytes) { pipe_.push(bytes); }

  // Sends a request and waits for its answer.
  Json call(const std::string& method, Json params = Json::object()) {
    const int64_t id = nextId_++;
    send(request(id, method, std::move(params)));
    size_t from = 0;
    return sink.waitFor(
        [&](const Json& m) { return m.contains("id") && m["id"] == id && !m.contains("method"); },
        &from);
  }
  void notify(const std::string& method, Json params = Json::object()) {
    send(notification(method, std::move(params)));
  }

  Json initialize(Json params = {{"capabilities", Json::object()}}) {
    Json reply = call("initialize", std::move(params));
    notify("initialized");
    return reply;
  }

  void open(const std::string& uri, const std::string& text, int64_t version = 1) {
    notify("textDocument/didOpen",
           {{"textDocument",
             {{"uri", uri}, {"languageId", "plaintext"}, {"version", version}, {"text", text}}}});
  }

  // The next diagnostics of `uri` (of `version`, unless it is negative)
  // after those of `uri` seen so far.
  Json diagnostics(const std::string& uri, int64_t version = -1) {
    return sink.waitFor(
        [&](const Json& m) {
          return m.value("method", "") == "textDocument/publishDiagnostics" &&
                 m["params"]["uri"] == uri &&
                 (version < 0 || m["params"].value("version", int64_t{-1}) == version);
        },
        &seen_[uri])["params"];
  }

  // Closes the input and waits for the server to end; its exit status.
  int finish() {
    pipe_.close();
    if (thread_.joinable()) thread_.join();
    return status_;
  }

  RecordingSink sink;
  EqualNeighbours checker;
  RecordingWordList words;

 private:
  PipeSource pipe_;
  Server server_;
  std::thread thread_;
  int status_ = -1;
  int64_t nextId_ = 1;
  std::map<std::string, size_t> seen_;
};

}  // namespace qlt::lsp::test
