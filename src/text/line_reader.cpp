#include <cstdint>
#include <cstring>

#include "driver/driver.h"
#include "text/text.h"

namespace qlt {

LineStore lineStore;
int logScan = 0;

void resetLineStore() {
  lineStore = LineStore{};
  logScan = 0;
}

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
int readLimit() {
  if (!settings.wordMode || logScan) return kLineSize;
  int32_t width = settings.pageWidth;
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

int32_t plusOne(int32_t value) {
  return static_cast<int32_t>(static_cast<uint32_t>(value) + 1u);
}

}  // namespace

char* readLine(char* buffer, FILE* stream) {
  int limit = readLimit();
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

  if (settings.wordMode) {
    if (!logScan && !stripped && length == static_cast<size_t>(limit - 1))
      breakAtLastBlank(buffer, length, stream);
    removeUnitSeparators(buffer);
    dropDotCommand(buffer);
  }
  return buffer;
}

char* nextLine() {
  exitIfInterrupted();
  for (int slot = 0; slot + 1 < kHistoryLines; ++slot)
    copyLine(lineStore.history[slot], lineStore.history[slot + 1]);
  copyLine(lineStore.history[kHistoryLines - 1], lineStore.currentLine);

  if (lineStore.lookAheadState == 2) return nullptr;
  if (lineStore.lookAheadState == 1) {
    copyLine(lineStore.currentLine, lineStore.lookAhead);
    lineStore.lookAheadState = 0;
  } else if (readLine(lineStore.currentLine, inputStream) == nullptr) {
    return nullptr;
  }
  counters.lineNumber = plusOne(counters.lineNumber);
  return lineStore.currentLine;
}

char* peekLine() {
  if (lineStore.lookAheadState == 0)
    lineStore.lookAheadState = readLine(lineStore.lookAhead, inputStream) != nullptr ? 1 : 2;
  return lineStore.lookAheadState == 1 ? lineStore.lookAhead : nullptr;
}

}  // namespace qlt
