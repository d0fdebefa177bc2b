#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "reading.h"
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

}  // namespace

// The bytes the cursor holds are taken a run at a time, each byte as add
// takes it: every byte of a CP866 text passes here.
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

namespace {

// Takes the line end that follows a full line whose file line may go on in
// pieces: the line ended exactly there.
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

// Gives the characters after character j back to the input, so that they
// begin the next line, with the marks that belong to character j staying.
// Returns the raw bytes that stay with the line.
int cutAfter(LineBuilder& line, InputCursor& in, int64_t rawOffset, int32_t j) {
  const int backTo = line.place() != nullptr ? line.place()->to[j] : j + 1;
  in.seek(rawOffset + backTo);
  line.cut(j + 1);
  return backTo;
}

// Cuts a line that filled its limit after its last blank or tab. A line
// that ends in a blank or holds none stays whole. Returns the raw bytes that
// stay with the line.
int breakAtLastBlank(LineBuilder& line, InputCursor& in, int64_t rawOffset, int rawLength) {
  const char* text = line.text();
  const int32_t length = line.length();
  if (isBlankOrTab(text[length - 1])) return rawLength;
  for (int32_t j = length - 1; j-- > 0;)
    if (isBlankOrTab(text[j])) return cutAfter(line, in, rawOffset, j);
  return rawLength;
}

// Whether the character at the input's offset goes on the word that a line
// cut before it ends in: a letter, or a mark, which belongs to the letter
// before it. The input stays where it is.
bool continuesWord(InputCursor& in, const TextEncoding& encoding) {
  const int64_t back = in.offset;
  unsigned char bytes[4];
  size_t n = 0;
  for (int c; n < sizeof bytes && (c = in.next()) >= 0;) bytes[n++] = static_cast<unsigned char>(c);
  in.seek(back);
  if (n == 0) return false;
  const Character c = encoding.decode(bytes, n);
  if (c.length == 0) return false;
  const int mapped = mappedByteOf(c.code);
  if (mapped == kDroppedCharacter) return true;
  const char byte = static_cast<char>(mapped);
  return isLetter(&byte) != 0;
}

// Cuts a piece of a long file line (one that filled its limit, or its raw
// bytes with marks) that would end inside a word: after its last character
// that is no letter, such as a no-break space, so that the word begins the
// next piece whole and the rules, which see no piece breaks, read it as one.
// A piece that holds no such character (a run of letters longer than a line)
// stays whole. Returns the raw bytes that stay with the line.
int keepWordWhole(LineBuilder& line, InputCursor& in, int64_t rawOffset, int rawLength,
                  const TextEncoding& encoding) {
  const char* text = line.text();
  const int32_t length = line.length();
  if (length == 0 || !isLetter(text + length - 1) || !continuesWord(in, encoding)) return rawLength;
  for (int32_t j = length - 1; j-- > 0;)
    if (!isLetter(text + j)) return cutAfter(line, in, rawOffset, j);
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
  const TextEncoding* encoding;  // whose readCharacters reads the line
  bool longLines;                // long lines come in pieces
};

struct ReadResult {
  bool line = false;
  bool complete = true;   // the file line ends with this line
  int consumed = 0;       // raw bytes that belong to the line
  bool endTaken = false;  // the line end after a full line was taken as well
  // The line holds nothing but marks, more than its raw bytes hold, and the
  // input goes on after them.
  bool marksOnly = false;
};

// How a read line ended, before the rules of long lines decide what it keeps.
struct LineShape {
  int64_t rawOffset;  // where its raw bytes start in the input
  int rawLength;      // how many were read
  bool lineFeed;      // it ended in a line feed
  bool filled;        // the read filled the limit
  bool stripped;      // a line end was taken off it
  bool full;          // without its end, it fills the limit
  bool zero;          // a zero byte read from the file ended it
};

// The rules of a text whose long lines come in pieces: whether the file line
// ends with this one, and how many of the raw bytes the piece keeps.
void endLongLine(InputCursor& in, LineBuilder& line, const TextEncoding& encoding,
                 const LineShape& shape, ReadResult& result) {
  if (shape.lineFeed) {
    result.complete = true;
  } else if (shape.filled) {
    // A file line of exactly 254 characters is one line; a longer one
    // goes on in pieces, each broken after its last blank.
    if (takeLineEnd(in)) {
      result.endTaken = true;
    } else {
      result.complete = false;
      if (!shape.stripped && shape.full) {
        // A piece with no blank or tab to break at keeps its last word
        // whole all the same.
        const int kept = breakAtLastBlank(line, in, shape.rawOffset, shape.rawLength);
        result.consumed = kept < shape.rawLength
                              ? kept
                              : keepWordWhole(line, in, shape.rawOffset, shape.rawLength, encoding);
      }
    }
  } else {
    // Short of the limit without a line feed: the end of the input, or a
    // line too full of marks, which goes on.
    result.complete = in.eof || in.error != 0;
    if (!result.complete && !shape.stripped && !shape.zero)
      result.consumed = keepWordWhole(line, in, shape.rawOffset, shape.rawLength, encoding);
  }
}

// One line by the reader's rules into `line`, its bytes into `raw`.
ReadResult readOne(InputCursor& in, LineBuilder& line, char* raw, const ReadRequest& request) {
  ReadResult result;
  const int64_t rawOffset = in.offset;
  int rawLength = 0;
  const bool got = request.encoding->readCharacters(in, line, raw, request.limit, &rawLength);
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
  // Nothing but marks is a line of no characters.
  const bool lineFeed = read > 0 && line.text()[read - 1] == '\n';
  const bool filled = read == request.limit - 1;
  // A zero byte read from the file ends the line here, like the terminator.
  const void* zero = std::memchr(line.text(), '\0', static_cast<size_t>(read));
  if (zero != nullptr) line.cut(static_cast<int32_t>(static_cast<const char*>(zero) - line.text()));
  bool stripped = false;
  while (line.length() > 0 &&
         (line.text()[line.length() - 1] == '\n' || line.text()[line.length() - 1] == '\r')) {
    line.cut(line.length() - 1);
    stripped = true;
  }
  const bool full = line.length() == request.limit - 1;
  result.marksOnly = read == 0 && in.peek() >= 0;

  if (request.longLines) {
    const LineShape shape{rawOffset, rawLength, lineFeed, filled, stripped, full, zero != nullptr};
    endLongLine(in, line, *request.encoding, shape, result);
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
  return ReadRequest{.limit = readLimit(options, logScan),
                     .breakable = options.wordMode && !logScan,
                     .cleanups = options.wordMode != 0,
                     .encoding = options.encoding,
                     .longLines = linesComeInPieces(options) && !logScan};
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
  TextPosition start = state.position;
  ReadResult result;
  for (;;) {
    LineBuilder line(buffer, &place);
    result = readOne(state.in, line, place.raw, request);
    if (!result.line) {
      if (state.in.error) place.rawLength = 0;
      return false;
    }
    if (!result.marksOnly) break;
    // Marks beyond what a line holds (a character with thousands of them)
    // vanish from the mapped line: they are read past rather than kept as
    // lines of their own, which would push the words before them out of the
    // kept lines. They are shown with no line.
    start = options.encoding->advance(start, place.raw, static_cast<size_t>(result.consumed));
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
        options.encoding->advance(place.start, place.raw, static_cast<size_t>(result.consumed));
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

// --- Reading ---------------------------------------------------------------

bool linesComeInPieces(const ReaderOptions& options) {
  return options.encoding->unicodeRules() && !options.wordMode;
}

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
    position = cp866Encoding().advance(position, &byte, 1);
  }
  position.offset = start;
  const char* mark = reader.options.encoding->byteOrderMark();
  const size_t markLength = std::strlen(mark);
  if (markLength > 0) {
    in.seek(start);
    bool marked = true;
    for (size_t i = 0; i < markLength; ++i)
      marked = marked && in.next() == static_cast<unsigned char>(mark[i]);
    // Editors hide the mark: it is no column.
    if (marked) position.offset += static_cast<int64_t>(markLength);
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
  request.encoding = &cp866Encoding();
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
  // The pieces of a long line are one line of the file.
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
  if (!linesComeInPieces(reader.options) || lines.currentLinePlace().complete) {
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
  TextReader::ReadAhead& copy = reader.readAhead;
  copy.input = reader.input;
  TextPosition position = reader.position;
  while (readInputLine(reader.options, false, InputState{copy.input, position, lastComplete},
                       copy.line, copy.place)) {
    if (copy.place.piece) continue;
    return copy.line[0] == '\0' ? FollowingLine::Empty : FollowingLine::Text;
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
