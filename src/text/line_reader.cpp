#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "text.h"

namespace qlt {

namespace {

static_assert(kLineSize == 255, "a line is 254 bytes and its zero");
static_assert(kHistoryLines == 7);
static_assert(kRawLineSize >= 4 * (kLineSize - 1), "254 characters of up to four bytes");
static_assert(kRawLineSize <= UINT16_MAX);

bool isBlankOrTab(char byte) {
  return byte == ' ' || byte == '\t';
}

// Bounded copy between two line buffers: whatever the source holds, the
// destination gets at most 254 bytes and its zero.
void copyLine(char* destination, const char* source) {
  size_t length = strnlen(source, kLineSize - 1);
  std::memmove(destination, source, length);
  destination[length] = '\0';
}

// The length limit of a read, the terminating zero included. The command
// line keeps pageWidth within 2..255, but any other value must still neither
// overrun the buffer nor leave a read with no room for a character.
int readLimit(const ReaderOptions& options, bool logScan) {
  if (!options.wordMode || logScan) return kLineSize;
  int32_t width = options.pageWidth;
  if (width < 2) return 2;
  if (width > kLineSize) return kLineSize;
  return width;
}

// The mapped bytes of U+0400..U+047F, by the second byte of their UTF-8
// form after D0 and after D1: Cyrillic is most of a Russian text.
struct CyrillicTable {
  unsigned char bytes[2][64];
  CyrillicTable() {
    for (unsigned row = 0; row < 2; ++row)
      for (unsigned trail = 0; trail < 64; ++trail)
        bytes[row][trail] = static_cast<unsigned char>(mappedByteOf(((0x10u + row) << 6) | trail));
  }
};
const CyrillicTable kCyrillicTable;
const auto& kCyrillic = kCyrillicTable.bytes;

// A line being read: the mapped characters and, when its place is kept,
// where each came from.
class LineBuilder {
 public:
  LineBuilder(char* text, LinePlace* place) : text_(text), place_(place) {}

  int32_t length() const { return length_; }
  char* text() { return text_; }
  LinePlace* place() { return place_; }

  void add(char mapped, int rawAt, int rawFrom, int rawTo) {
    if (place_ != nullptr) {
      place_->at[length_] = static_cast<uint16_t>(rawAt);
      place_->from[length_] = static_cast<uint16_t>(rawFrom);
      place_->to[length_] = static_cast<uint16_t>(rawTo);
    }
    text_[length_++] = mapped;
  }
  // `count` bytes that are each a character of their own, the first at
  // rawAt: as add for each of them, in one go.
  void addRun(const char* bytes, int count, int rawAt) {
    if (place_ != nullptr) {
      uint16_t* at = place_->at + length_;
      uint16_t* from = place_->from + length_;
      uint16_t* to = place_->to + length_;
      for (int k = 0; k < count; ++k) at[k] = static_cast<uint16_t>(rawAt + k);
      for (int k = 0; k < count; ++k) from[k] = static_cast<uint16_t>(rawAt + k);
      for (int k = 0; k < count; ++k) to[k] = static_cast<uint16_t>(rawAt + k + 1);
    }
    std::memcpy(text_ + length_, bytes, static_cast<size_t>(count));
    length_ += count;
  }
  // Takes from `bytes` the characters of a UTF-8 text that most of a Russian
  // text is made of, ASCII and two-byte Cyrillic, as add would for each,
  // until `limit` characters, a line feed, another character, or `end`.
  // Copies their bytes to raw[*rawLength..]; the first takes the marks from
  // `leading` (or -1). Returns the bytes taken.
  size_t addCommonUtf8(const unsigned char* bytes, const unsigned char* end, int32_t limit,
                       char* raw, int* rawLength, int leading) {
    const unsigned char* p = bytes;
    const int n = *rawLength;
    int32_t length = length_;
    // Each character needs its bytes in raw, with room left for a longer
    // one: no more than two bytes a character are taken here.
    const int rawRoom = (kRawLineSize - 4 - n) / 2 + 1;
    const int32_t last = std::min(limit, length + std::max(rawRoom, 0));
    // Locals, so that the stores of characters (which may alias anything)
    // do not make the compiler fetch the pointers again for each one.
    char* const text = text_;
    uint16_t* const at = place_->at;
    uint16_t* const from = place_->from;
    uint16_t* const to = place_->to;
    const int32_t first = length;
    int rawAt = n;
    while (length < last && p < end) {
      const unsigned char lead = p[0];
      int size = 1;
      int mapped = lead;
      if (lead >= 0x80) {
        // D0 and D1 begin U+0400..U+047F, the Cyrillic of Russian.
        const unsigned row = lead - 0xD0u;
        if (row > 1 || p + 1 >= end || (p[1] & 0xC0) != 0x80) break;
        mapped = kCyrillic[row][p[1] & 0x3F];
        size = 2;
      }
      at[length] = static_cast<uint16_t>(rawAt);
      from[length] = static_cast<uint16_t>(rawAt);
      to[length] = static_cast<uint16_t>(rawAt + size);
      text[length++] = static_cast<char>(mapped);
      rawAt += size;
      p += size;
      if (mapped == '\n') break;
    }
    // These characters are their own bytes.
    std::memcpy(raw + n, bytes, static_cast<size_t>(p - bytes));
    // The marks before the line's first character are its own.
    if (leading >= 0 && length > first) from[first] = static_cast<uint16_t>(leading);
    length_ = length;
    *rawLength = rawAt;
    return static_cast<size_t>(p - bytes);
  }

  // A mark that belongs to the last character.
  void extendLast(int rawTo) {
    plain_ = false;
    if (place_ != nullptr && length_ > 0) place_->to[length_ - 1] = static_cast<uint16_t>(rawTo);
  }
  // A character shown otherwise than as its own bytes: marks before the
  // line's first one, a broken sequence.
  void markUneven() { plain_ = false; }
  bool plain() const { return plain_; }
  // Ends the text at `length`, which is no more than what it holds.
  void cut(int32_t length) { length_ = length; }
  void finish() { text_[length_] = '\0'; }

  // Removes every character that is `byte`, with its place, in one pass.
  void removeEvery(char byte) {
    int32_t kept = 0;
    for (int32_t i = 0; i < length_; ++i) {
      if (text_[i] == byte) continue;
      text_[kept] = text_[i];
      if (place_ != nullptr) {
        place_->at[kept] = place_->at[i];
        place_->from[kept] = place_->from[i];
        place_->to[kept] = place_->to[i];
      }
      ++kept;
    }
    if (kept < length_) plain_ = false;
    length_ = kept;
  }

  // Removes the characters [from, from + count), with their places.
  void remove(int32_t from, int32_t count) {
    plain_ = false;
    std::memmove(text_ + from, text_ + from + count, static_cast<size_t>(length_ - from - count));
    if (place_ != nullptr) {
      size_t n = static_cast<size_t>(length_ - from - count) * sizeof(uint16_t);
      std::memmove(place_->at + from, place_->at + from + count, n);
      std::memmove(place_->from + from, place_->from + from + count, n);
      std::memmove(place_->to + from, place_->to + from + count, n);
    }
    length_ -= count;
  }

 private:
  char* text_;
  LinePlace* place_;
  int32_t length_ = 0;
  bool plain_ = true;
};

// As the line read of the C library: at most limit - 1 bytes, stopping after
// a line feed; nothing at the end of the input or after a read error. The
// bytes the cursor holds are taken a run at a time, each byte as add takes
// it: every byte of the text passes here.
bool readBytes(InputCursor& in, LineBuilder& line, char* raw, int limit, int* rawLength) {
  int n = 0;
  while (n < limit - 1) {
    const int64_t held = in.held();
    if (held > 0) {
      const char* from = in.buffer + (in.offset - in.bufferStart);
      const auto room = static_cast<size_t>(limit - 1 - n);
      const size_t span = static_cast<size_t>(held) < room ? static_cast<size_t>(held) : room;
      const void* lineFeed = std::memchr(from, '\n', span);
      const size_t take = lineFeed != nullptr
                              ? static_cast<size_t>(static_cast<const char*>(lineFeed) - from) + 1
                              : span;
      std::memcpy(raw + n, from, take);
      line.addRun(from, static_cast<int>(take), n);
      in.offset += static_cast<int64_t>(take);
      n += static_cast<int>(take);
      if (lineFeed != nullptr) break;
      continue;
    }
    int c = in.next();
    if (c < 0) break;
    raw[n] = static_cast<char>(c);
    line.add(static_cast<char>(c), n, n, n + 1);
    ++n;
    if (c == '\n') break;
  }
  *rawLength = n;
  return n > 0 && !in.error;
}

// Reads one character of a UTF-8 text into raw[*n..]; false at the end. A
// byte that begins no valid character is taken alone.
bool readUtf8Char(InputCursor& in, char* raw, int* n, Utf8Char* c) {
  int first = in.next();
  if (first < 0) return false;
  unsigned char bytes[4] = {static_cast<unsigned char>(first)};
  size_t have = 1;
  if (first >= 0x80) {
    size_t wanted = first >= 0xF0 ? 4 : first >= 0xE0 ? 3 : 2;
    while (have < wanted) {
      int b = in.peek();
      if (b < 0 || (b & 0xC0) != 0x80) break;
      bytes[have++] = static_cast<unsigned char>(in.next());
    }
  }
  *c = decodeUtf8(bytes, have);
  if (c->length == 0) {
    // An invalid sequence: its first byte is one character, the rest is
    // read again.
    if (have > 1) in.seek(in.offset - static_cast<int64_t>(have - 1));
    have = 1;
    c->code = 0xFFFD;
    c->length = 0;
  }
  std::memcpy(raw + *n, bytes, have);
  *n += static_cast<int>(have);
  return true;
}

// Reads up to limit - 1 characters of a UTF-8 text, stopping after a line
// feed, mapped to CP866 bytes as they come. Marks that vanish belong to the
// character before them, or at the start of a line to the one after.
bool readUtf8(InputCursor& in, LineBuilder& line, char* raw, int limit, int* rawLength) {
  int n = 0;
  int leading = -1;  // raw start of marks that wait for the line's first character
  bool any = false;
  while (line.length() < limit - 1) {
    // A line holds its characters' bytes in full; a text that would overflow
    // it (a character with thousands of marks) goes on in the next line.
    if (n > kRawLineSize - 4) break;
    int start = n;
    // Most characters of a Russian text are ASCII or Cyrillic of two bytes,
    // taken here in runs straight from the buffer; the rest by readUtf8Char.
    const int64_t held = in.held();
    if (line.place() != nullptr && held > 0) {
      const auto* at =
          reinterpret_cast<const unsigned char*>(in.buffer + (in.offset - in.bufferStart));
      const size_t taken = line.addCommonUtf8(at, at + held, limit - 1, raw, &n, leading);
      if (taken > 0) {
        in.offset += static_cast<int64_t>(taken);
        any = true;
        leading = -1;
        if (line.text()[line.length() - 1] == '\n') break;
        continue;
      }
    }
    Utf8Char c;
    if (!readUtf8Char(in, raw, &n, &c)) break;
    any = true;
    if (c.length == 0) line.markUneven();
    int mapped = c.length == 0 ? static_cast<unsigned char>(kOtherCharacter) : mappedByteOf(c.code);
    if (mapped == kDroppedCharacter) {
      line.markUneven();
      if (line.length() > 0)
        line.extendLast(n);
      else if (leading < 0)
        leading = start;
      continue;
    }
    line.add(static_cast<char>(mapped), start, leading >= 0 ? leading : start, n);
    leading = -1;
    if (mapped == '\n') break;
  }
  // A read error met while looking for the marks below ends the input after
  // this line, as one met at the line end after it does.
  const bool gotLine = any && !in.error;
  // The marks after the last character of a full line are still its own: a
  // line of 254 accented characters is one line, and a piece cut there does
  // not begin with the accent of the piece before.
  while (line.length() == limit - 1 && line.text()[line.length() - 1] != '\n' &&
         n <= kRawLineSize - 4) {
    const int64_t back = in.offset;
    const int start = n;
    Utf8Char c;
    if (!readUtf8Char(in, raw, &n, &c)) break;
    if (c.length == 0 || mappedByteOf(c.code) != kDroppedCharacter) {
      in.seek(back);
      n = start;
      break;
    }
    line.extendLast(n);
  }
  *rawLength = n;
  return gotLine;
}

// Takes the line end that follows a full line of a UTF-8 text: the line
// ended exactly there.
bool takeLineEnd(InputCursor& in) {
  int64_t back = in.offset;
  int c = in.peek();
  while (c == '\r') {
    in.next();
    c = in.peek();
  }
  if (c == '\n') {
    in.next();
    return true;
  }
  if (c < 0) return true;
  in.seek(back);
  return false;
}

// Cuts a line that filled its limit after its last blank or tab, giving
// the characters after it back to the input, so that they begin the next
// line. A line that ends in a blank or holds none stays whole. Returns the
// raw bytes that stay with the line.
int breakAtLastBlank(LineBuilder& line, InputCursor& in, int64_t rawOffset, int rawLength) {
  const char* text = line.text();
  const int32_t length = line.length();
  if (isBlankOrTab(text[length - 1])) return rawLength;
  for (int32_t j = length - 1; j-- > 0;) {
    if (!isBlankOrTab(text[j])) continue;
    // What follows the blank and the marks that belong to it is read again.
    const int backTo = line.place() != nullptr ? line.place()->to[j] : j + 1;
    in.seek(rawOffset + backTo);
    line.cut(j + 1);
    return backTo;
  }
  return rawLength;
}

// A line that opens with ".xx." carries a formatting command of the word
// processor; its text starts after the second full stop.
void dropDotCommand(LineBuilder& line) {
  const char* text = line.text();
  if (line.length() == 0 || text[0] != '.') return;
  for (int32_t i = 1; i < line.length(); ++i) {
    if (text[i] == '.') {
      line.remove(0, i + 1);
      return;
    }
  }
}

struct ReadRequest {
  int limit;       // characters, the terminating zero included
  bool breakable;  // word-processor mode: cut at the last blank when the read filled the limit
  bool cleanups;   // word-processor mode: 0x1F and formatting commands
  bool utf8;
  bool longLines;  // a UTF-8 text outside word-processor mode: long lines come in pieces
};

struct ReadResult {
  bool line = false;
  bool complete = true;   // the file line ends with this line
  int consumed = 0;       // raw bytes that belong to the line
  bool endTaken = false;  // the line end after a full line was taken as well
};

// One line by the reader's rules into `line`, its bytes into `raw`.
ReadResult readOne(InputCursor& in, LineBuilder& line, char* raw, const ReadRequest& request) {
  ReadResult result;
  const int64_t rawOffset = in.offset;
  int rawLength = 0;
  bool got = request.utf8 ? readUtf8(in, line, raw, request.limit, &rawLength)
                          : readBytes(in, line, raw, request.limit, &rawLength);
  result.consumed = rawLength;
  if (!got) {
    // At the end of the input the buffer keeps what it held, as the C
    // library's line read leaves it; after a read error its contents would
    // be undefined, so it is left empty.
    if (in.error) {
      line.cut(0);
      line.finish();
    }
    return result;
  }
  result.line = true;
  const int32_t read = line.length();
  const bool lineFeed = line.text()[read - 1] == '\n';
  const bool filled = read == request.limit - 1;
  // A zero byte read from the file ends the line here, like the terminator.
  if (const void* zero = std::memchr(line.text(), '\0', static_cast<size_t>(read)))
    line.cut(static_cast<int32_t>(static_cast<const char*>(zero) - line.text()));
  bool stripped = false;
  while (line.length() > 0 &&
         (line.text()[line.length() - 1] == '\n' || line.text()[line.length() - 1] == '\r')) {
    line.cut(line.length() - 1);
    stripped = true;
  }
  const bool full = line.length() == request.limit - 1;

  if (request.longLines) {
    if (lineFeed) {
      result.complete = true;
    } else if (filled) {
      // A file line of exactly 254 characters is one line; a longer one
      // goes on in pieces, each broken after its last blank.
      if (takeLineEnd(in)) {
        result.endTaken = true;
      } else {
        result.complete = false;
        if (!stripped && full) result.consumed = breakAtLastBlank(line, in, rawOffset, rawLength);
      }
    } else {
      // Short of the limit without a line feed: the end of the input, or a
      // line too full of marks, which goes on.
      result.complete = in.eof || in.error != 0;
    }
  } else if (request.breakable && !stripped && full) {
    result.consumed = breakAtLastBlank(line, in, rawOffset, rawLength);
  }

  if (request.cleanups) {
    line.removeEvery('\x1F');
    dropDotCommand(line);
  }
  line.finish();
  if (line.place() != nullptr) line.place()->plain = line.plain();
  return result;
}

ReadRequest inputRequest(const ReaderOptions& options, bool logScan) {
  const bool utf8 = options.encoding == Encoding::Utf8;
  return ReadRequest{.limit = readLimit(options, logScan),
                     .breakable = options.wordMode && !logScan,
                     .cleanups = options.wordMode != 0,
                     .utf8 = utf8,
                     .longLines = utf8 && !options.wordMode && !logScan};
}

// Where the reading of the input stands: what a second reader needs to read
// on from the same place without disturbing the first.
struct InputState {
  InputCursor& in;
  TextPosition& position;
  int32_t& lastLineComplete;
};

// Reads the next line of the input into `buffer`, keeping where it stands in
// `place`.
bool readInputLine(const ReaderOptions& options, bool logScan, InputState state, char* buffer,
                   LinePlace& place) {
  const ReadRequest request = inputRequest(options, logScan);
  LineBuilder line(buffer, &place);
  const TextPosition start = state.position;
  ReadResult result = readOne(state.in, line, place.raw, request);
  if (!result.line) {
    if (state.in.error) place.rawLength = 0;
    return false;
  }
  place.start = start;
  place.rawLength = result.consumed;
  place.piece = request.longLines && !state.lastLineComplete;
  place.complete = result.complete;
  state.lastLineComplete = result.complete ? 1 : 0;
  if (result.endTaken || (result.consumed > 0 && place.raw[result.consumed - 1] == '\n')) {
    // Past a line feed (after a full line, or ending this one, which holds no
    // other): the next line starts a file line.
    state.position = TextPosition{.offset = state.in.offset, .fileLine = place.start.fileLine + 1};
  } else {
    state.position =
        advance(place.start, place.raw, static_cast<size_t>(result.consumed), options.encoding);
  }
  return true;
}

bool readInputLine(TextReader& reader, char* buffer, LinePlace& place) {
  return readInputLine(reader.options, reader.logScan != 0,
                       InputState{reader.input, reader.position, reader.lastLineComplete}, buffer,
                       place);
}

}  // namespace

// --- The input cursor --------------------------------------------------------

int InputCursor::refill() {
  if (error || (fd < 0 && source == nullptr)) {
    eof = 1;
    return -1;
  }
  long got;
  if (source != nullptr) {
    // A source that fails without saying why still fails.
    errno = 0;
    got = source->readAt(offset, buffer, sizeof buffer);
  } else {
    do {
      got = pread(fd, buffer, sizeof buffer, offset);
    } while (got < 0 && errno == EINTR);
  }
  if (got <= 0) {
    if (got < 0) error = errno != 0 ? errno : EIO;
    eof = 1;
    bufferLength = 0;
    return -1;
  }
  bufferStart = offset;
  bufferLength = static_cast<int32_t>(got);
  return static_cast<unsigned char>(buffer[0]);
}

void InputCursor::seek(int64_t to) {
  offset = to;
  eof = 0;
}

long MemorySource::readAt(int64_t offset, char* bytes, size_t n) {
  if (offset < 0) {
    errno = EINVAL;
    return -1;
  }
  if (static_cast<uint64_t>(offset) >= size_) return 0;
  const size_t at = static_cast<size_t>(offset);
  const size_t take = std::min(n, size_ - at);
  std::memcpy(bytes, bytes_ + at, take);
  return static_cast<long>(take);
}

TextPosition advance(TextPosition p, const char* bytes, size_t n, Encoding encoding) {
  const auto* b = reinterpret_cast<const unsigned char*>(bytes);
  for (size_t i = 0; i < n;) {
    char32_t code = b[i];
    size_t length = 1;
    // Cyrillic of two bytes, as most of a Russian text: one character, one
    // column.
    if (encoding == Encoding::Utf8 && (code == 0xD0 || code == 0xD1) && i + 1 < n &&
        (b[i + 1] & 0xC0) == 0x80) {
      i += 2;
      p.offset += 2;
      ++p.column;
      ++p.screenColumn;
      continue;
    }
    if (encoding == Encoding::Utf8 && code >= 0x80) {
      Utf8Char c = decodeUtf8(b + i, n - i);
      if (c.length > 0) {
        code = c.code;
        length = static_cast<size_t>(c.length);
      } else {
        code = 0xFFFD;
      }
    }
    i += length;
    p.offset += static_cast<int64_t>(length);
    if (code == '\n') {
      ++p.fileLine;
      p.column = 0;
      p.screenColumn = 0;
      continue;
    }
    ++p.column;
    if (code == '\t')
      p.screenColumn = (p.screenColumn / 8 + 1) * 8;
    else
      p.screenColumn += encoding == Encoding::Utf8 && code >= 0x80 ? screenWidth(code) : 1;
  }
  return p;
}

// --- Reading ---------------------------------------------------------------

void setInput(TextReader& reader, int fd, int64_t start) {
  InputCursor& in = reader.input;
  in.fd = fd;
  in.error = 0;
  in.bufferLength = 0;
  beginText(reader, start);
}

void beginText(TextReader& reader, int64_t start) {
  InputCursor& in = reader.input;
  // The header's bytes count for the positions of the text after it.
  in.seek(0);
  TextPosition position;
  while (in.offset < start) {
    int c = in.next();
    if (c < 0) break;
    const char byte = static_cast<char>(c);
    position = advance(position, &byte, 1, Encoding::Cp866);
  }
  position.offset = start;
  if (reader.options.encoding == Encoding::Utf8) {
    in.seek(start);
    bool mark = true;
    for (unsigned char b : kByteOrderMark) mark = mark && in.next() == b;
    // Editors hide the mark: it is no column.
    if (mark) position.offset += sizeof kByteOrderMark;
  }
  reader.textStart = position;
  rewindInput(reader);
}

void rewindInput(TextReader& reader) {
  reader.input.seek(reader.textStart.offset);
  reader.position = reader.textStart;
  reader.lastLineComplete = 1;
}

char* readLine(const TextReader& reader, char* buffer, InputCursor& source) {
  char raw[kLineSize];
  LineBuilder line(buffer, nullptr);
  // The bytes as they are, whatever the input's encoding: the run log. Its
  // record lines were cleaned of word-processor commands when the text was
  // read; cleaning them again could make one of them a frame line.
  ReadRequest request = inputRequest(reader.options, reader.logScan != 0);
  request.utf8 = false;
  request.longLines = false;
  request.cleanups = false;
  return readOne(source, line, raw, request).line ? buffer : nullptr;
}

char* nextLine(TextReader& reader) {
  LineStore& lines = reader.lineStore;
  const uint8_t freed = lines.historyPlace[0];
  const uint8_t previous = lines.currentPlace;
  for (int slot = 0; slot + 1 < kHistoryLines; ++slot) {
    copyLine(lines.history[slot], lines.history[slot + 1]);
    lines.historyPlace[slot] = lines.historyPlace[slot + 1];
  }
  copyLine(lines.history[kHistoryLines - 1], lines.currentLine);
  lines.historyPlace[kHistoryLines - 1] = previous;

  lines.currentPlace = freed;
  if (lines.lookAheadState == LookAhead::Held) {
    copyLine(lines.currentLine, lines.lookAhead);
    lines.currentPlace = lines.lookAheadPlace;
    lines.lookAheadPlace = freed;
    lines.lookAheadState = LookAhead::Nothing;
  } else if (lines.lookAheadState == LookAhead::End ||
             !readInputLine(reader, lines.currentLine, lines.places[freed])) {
    // At the end currentLine stays the last line, and so does its place.
    lines.places[freed] = lines.places[previous];
    return nullptr;
  }
  // In a UTF-8 text the pieces of a long line are one line of the file.
  if (!lines.places[lines.currentPlace].piece)
    reader.counters->lineNumber = plusOne(reader.counters->lineNumber);
  return lines.currentLine;
}

char* peekLine(TextReader& reader) {
  LineStore& lines = reader.lineStore;
  if (lines.lookAheadState == LookAhead::Nothing)
    lines.lookAheadState =
        readInputLine(reader, lines.lookAhead, lines.places[lines.lookAheadPlace]) ? LookAhead::Held
                                                                                   : LookAhead::End;
  return lines.lookAheadState == LookAhead::Held ? lines.lookAhead : nullptr;
}

FollowingLine followingFileLine(TextReader& reader) {
  LineStore& lines = reader.lineStore;
  if (reader.options.encoding == Encoding::Cp866 || reader.options.wordMode ||
      lines.currentLinePlace().complete) {
    const char* following = peekLine(reader);
    if (following == nullptr) return FollowingLine::None;
    return following[0] == '\0' ? FollowingLine::Empty : FollowingLine::Text;
  }
  // The current line is one piece of a long file line. Its other pieces are
  // read past on a copy of the input, which leaves the reader as it was.
  int32_t lastComplete = reader.lastLineComplete;
  if (lines.lookAheadState == LookAhead::End) return FollowingLine::None;
  if (lines.lookAheadState == LookAhead::Held) {
    const LinePlace& ahead = lines.places[lines.lookAheadPlace];
    if (!ahead.piece)
      return lines.lookAhead[0] == '\0' ? FollowingLine::Empty : FollowingLine::Text;
  }
  InputCursor in = reader.input;
  LinePlace place;
  TextPosition position = reader.position;
  char text[kLineSize];
  while (
      readInputLine(reader.options, false, InputState{in, position, lastComplete}, text, place)) {
    if (place.piece) continue;
    return text[0] == '\0' ? FollowingLine::Empty : FollowingLine::Text;
  }
  return FollowingLine::None;
}

int32_t skipLines(TextReader& reader, int32_t count) {
  const bool pieces = inputRequest(reader.options, reader.logScan != 0).longLines;
  LineStore& store = reader.lineStore;
  int32_t lines = 0;
  while (lines < count && !reader.input.eof && !reader.input.error) {
    LinePlace& place = store.places[store.currentPlace];
    // The pieces of a long line are one line; the read that meets the end
    // counts as one, as it always has.
    if (!readInputLine(reader, store.currentLine, place) || !pieces || place.complete) ++lines;
  }
  return lines;
}

}  // namespace qlt
