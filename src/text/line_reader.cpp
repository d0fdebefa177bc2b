#include <cstdint>
#include <cstring>

#include "text.h"

namespace qlt {

namespace {

static_assert(kLineSize == 255, "a line is 254 bytes and its zero");
static_assert(kHistoryLines == 7);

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

// The byte limit handed to fgets. The command line keeps pageWidth within
// 2..255, but any other value must still neither overrun the buffer nor leave
// a read with no room for a byte.
int readLimit(const TextReader& reader) {
  if (!reader.options.wordMode || reader.logScan) return kLineSize;
  int32_t width = reader.options.pageWidth;
  if (width < 2) return 2;
  if (width > kLineSize) return kLineSize;
  return width;
}

// A paragraph of a word-processor file has no line ends within it: cut the
// read at its last blank or tab and give the cut-off bytes back to the stream
// so that they begin the next line.
void breakAtLastBlank(char* text, size_t length, FILE* stream) {
  if (isBlankOrTab(text[length - 1])) return;
  for (size_t j = length - 1; j-- > 0;) {
    if (!isBlankOrTab(text[j])) continue;
    long cutOff = static_cast<long>(length - 1 - j);
    // If the stream cannot go back the bytes would be lost; the line is then
    // kept whole instead.
    if (std::fseek(stream, -cutOff, SEEK_CUR) == 0) text[j + 1] = '\0';
    return;
  }
}

void removeUnitSeparators(char* text) {
  char* out = text;
  for (const char* in = text; *in != '\0'; ++in)
    if (*in != '\x1F') *out++ = *in;
  *out = '\0';
}

// A line that opens with ".xx." carries a formatting command of the word
// processor; its text starts after the second full stop.
void dropDotCommand(char* text) {
  if (text[0] != '.') return;
  char* second = std::strchr(text + 1, '.');
  if (second == nullptr) return;
  std::memmove(text, second + 1, std::strlen(second + 1) + 1);
}

}  // namespace

char* readLine(const TextReader& reader, char* buffer, FILE* stream) {
  int limit = readLimit(reader);
  if (std::fgets(buffer, limit, stream) == nullptr) {
    // After a read error the buffer's contents are undefined; leave a line
    // that can be read safely.
    if (std::ferror(stream)) buffer[0] = '\0';
    return nullptr;
  }
  // A zero byte read from the file ends the line here, like the terminator.
  size_t length = std::strlen(buffer);

  bool stripped = false;
  while (length > 0 && (buffer[length - 1] == '\n' || buffer[length - 1] == '\r')) {
    buffer[--length] = '\0';
    stripped = true;
  }

  if (reader.options.wordMode) {
    if (!reader.logScan && !stripped && length == static_cast<size_t>(limit - 1))
      breakAtLastBlank(buffer, length, stream);
    removeUnitSeparators(buffer);
    dropDotCommand(buffer);
  }
  return buffer;
}

char* nextLine(TextReader& reader) {
  LineStore& lineStore = reader.lineStore;
  for (int slot = 0; slot + 1 < kHistoryLines; ++slot)
    copyLine(lineStore.history[slot], lineStore.history[slot + 1]);
  copyLine(lineStore.history[kHistoryLines - 1], lineStore.currentLine);

  if (lineStore.lookAheadState == 2) return nullptr;
  if (lineStore.lookAheadState == 1) {
    copyLine(lineStore.currentLine, lineStore.lookAhead);
    lineStore.lookAheadState = 0;
  } else if (readLine(reader, lineStore.currentLine, reader.input) == nullptr) {
    return nullptr;
  }
  reader.counters->lineNumber = plusOne(reader.counters->lineNumber);
  return lineStore.currentLine;
}

char* peekLine(TextReader& reader) {
  LineStore& lineStore = reader.lineStore;
  if (lineStore.lookAheadState == 0)
    lineStore.lookAheadState =
        readLine(reader, lineStore.lookAhead, reader.input) != nullptr ? 1 : 2;
  return lineStore.lookAheadState == 1 ? lineStore.lookAhead : nullptr;
}

int32_t skipLines(TextReader& reader, int32_t count) {
  int32_t reads = 0;
  while (reads < count && !std::feof(reader.input) && !std::ferror(reader.input)) {
    readLine(reader, reader.lineStore.currentLine, reader.input);
    ++reads;
  }
  return reads;
}

}  // namespace qlt
