// Internal to the text library: the line being read, and what the readers
// of the encodings share: the byte reader of the CP866 rules (which reads
// the run log too), the character loop of the Unicode rules, and the walk
// of a position over a text's characters.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "text.h"

namespace qlt {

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
  // The characters up to `length` were written in place, through text()
  // and place(), by a reader that takes many at a time.
  void grow(int32_t length) { length_ = length; }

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

// As the line read of the C library: at most limit - 1 bytes, each a
// character as it is, stopping after a line feed; nothing at the end of the
// input or after a read error. The reading of the CP866 rules, and of the
// run log.
bool readBytes(InputCursor& in, LineBuilder& line, char* raw, int limit, int* rawLength);

// Adds to `line`, from bytes that the input's buffer holds, the characters
// that most of a text is made of (Reading::common), until `limit`
// characters, a line feed, another character or `end`, and copies their
// bytes to raw[*rawLength..], leaving room there for a character of four
// bytes. The first takes the marks from `leading` (or -1). Returns the
// bytes taken, 0 when the first is none of those characters.
template <typename Reading>
size_t takeRun(LineBuilder& line, const Reading& reading, const unsigned char* bytes,
               const unsigned char* end, int32_t limit, char* raw, int* rawLength, int leading) {
  const int n = *rawLength;
  int32_t length = line.length();
  // No more than kRunBytes bytes a character are taken here.
  const int rawRoom = (kRawLineSize - 4 - n) / Reading::kRunBytes + 1;
  const int32_t last = std::min(limit, length + std::max(rawRoom, 0));
  // Locals, so that the stores of characters (which may alias anything)
  // do not make the compiler fetch the pointers again for each one.
  char* const text = line.text();
  uint16_t* const at = line.place()->at;
  uint16_t* const from = line.place()->from;
  uint16_t* const to = line.place()->to;
  const int32_t first = length;
  int rawAt = n;
  const unsigned char* p = bytes;
  while (length < last && p < end) {
    int size = 1;
    const int mapped = reading.common(p, end, &size);
    if (mapped < 0) break;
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
  line.grow(length);
  *rawLength = rawAt;
  return static_cast<size_t>(p - bytes);
}

// The marks after the last character of a full line are still its own: a
// line of 254 accented characters is one line, and a piece cut there does
// not begin with the accent of the piece before. `n` counts raw bytes as in
// readMappedLine.
template <typename Reading>
void takeTrailingMarks(InputCursor& in, LineBuilder& line, char* raw, int limit, int* n,
                       const Reading& reading) {
  int mapped = 0;
  bool broken = false;
  while (line.length() == limit - 1 && line.text()[line.length() - 1] != '\n' &&
         *n <= kRawLineSize - 4) {
    const int64_t back = in.offset;
    const int start = *n;
    if (!reading.next(in, raw, n, &mapped, &broken)) break;
    if (broken || mapped != kDroppedCharacter) {
      in.seek(back);
      *n = start;
      break;
    }
    line.extendLast(*n);
  }
}

// Reads up to limit - 1 characters of a text read by the Unicode rules,
// stopping after a line feed, mapped to CP866 bytes as they come. Marks that
// vanish belong to the character before them, or at the start of a line to
// the one after. `Reading` takes the encoding's characters:
//   - common(p, end, &size): the mapped byte of the character at p, when it
//     is one that most of a text is made of (its own bytes, of at most
//     kRunBytes, neither a mark nor broken) and lies whole before `end`,
//     with its bytes in size; else -1, and the character is read by next;
//   - next(in, raw, &n, &mapped, &broken) reads one character into raw[n..]
//     (false at the end): its mapped byte, or kDroppedCharacter for a mark,
//     and whether its bytes begin no character (then mapped is
//     kOtherCharacter and one byte is taken).
template <typename Reading>
bool readMappedLine(InputCursor& in, LineBuilder& line, char* raw, int limit, int* rawLength,
                    const Reading& reading) {
  int n = 0;
  int leading = -1;  // raw start of marks that wait for the line's first character
  bool any = false;
  int mapped = 0;
  bool broken = false;
  while (line.length() < limit - 1) {
    // A line holds its characters' bytes in full; a text that would overflow
    // it (a character with thousands of marks) goes on in the next line.
    if (n > kRawLineSize - 4) break;
    const int start = n;
    // Most characters are taken in runs straight from the buffer; the rest
    // one at a time.
    const int64_t held = in.held();
    if (line.place() != nullptr && held > 0) {
      const auto* at =
          reinterpret_cast<const unsigned char*>(in.buffer + (in.offset - in.bufferStart));
      const size_t taken = takeRun(line, reading, at, at + held, limit - 1, raw, &n, leading);
      if (taken > 0) {
        in.offset += static_cast<int64_t>(taken);
        any = true;
        leading = -1;
        if (line.text()[line.length() - 1] == '\n') break;
        continue;
      }
    }
    if (!reading.next(in, raw, &n, &mapped, &broken)) break;
    any = true;
    if (broken) line.markUneven();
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
  takeTrailingMarks(in, line, raw, limit, &n, reading);
  *rawLength = n;
  return gotLine;
}

// What one character adds to a position: its bytes and screen columns.
struct Step {
  size_t length;
  int32_t width;
};

// The position after bytes[0..n), which stand at `p`. Every encoding keeps
// ASCII as it is: a line feed starts a line, a tab goes to the next
// multiple of 8, and any other byte below 0x80 is a character of one
// column. A character that begins with a byte beyond ASCII is one column of
// the width that stepAt(bytes + i, n - i) gives, as are its bytes.
template <typename StepAt>
TextPosition walk(TextPosition p, const unsigned char* bytes, size_t n, StepAt stepAt) {
  for (size_t i = 0; i < n;) {
    const unsigned char byte = bytes[i];
    if (byte >= 0x80) {
      const Step step = stepAt(bytes + i, n - i);
      i += step.length;
      p.offset += static_cast<int64_t>(step.length);
      ++p.column;
      p.screenColumn += step.width;
      continue;
    }
    ++i;
    ++p.offset;
    if (byte == '\n') {
      ++p.fileLine;
      p.column = 0;
      p.screenColumn = 0;
      continue;
    }
    ++p.column;
    p.screenColumn = byte == '\t' ? (p.screenColumn / 8 + 1) * 8 : p.screenColumn + 1;
  }
  return p;
}

}  // namespace qlt
