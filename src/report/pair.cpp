// Where the two words of a pair stand, in the kept lines and in the file, and
// the rules that drop a pair before any output sees it.
#include <cstring>

#include "report.h"

namespace qlt {

int32_t KeptLines::length(int position) const {
  return static_cast<int32_t>(strnlen(text(position), kLineSize - 1));
}

namespace {

constexpr int kCurrentPosition = KeptLines::kCurrent;

// Letters of the run of letters that begins at `start`.
int32_t runLength(const KeptLines& lines, int position, int32_t start) {
  const char* line = lines.text(position);
  int32_t end = start;
  const int32_t length = lines.length(position);
  while (end < length && isLetter(line + end)) ++end;
  return end - start;
}

int32_t currentWordStart(const TextReader& reader, const KeptLines& lines) {
  const char* line = lines.text(kCurrentPosition);
  int32_t start = reader.tokenizer.cursor;
  const int32_t length = lines.length(kCurrentPosition);
  if (start > length) start = length;
  if (start < 0) start = 0;
  while (start > 0 && isLetter(line + start - 1)) --start;
  return start;
}

// The d-th run of letters before the current word, counted backwards through
// the current line and then the kept lines. A run ends at the start of its
// line, so one that begins at byte 0 of the oldest kept line is still found.
// False when the run lies further back than the kept lines reach.
bool findEarlierWord(const KeptLines& lines, int32_t wordsBack, int32_t currentStart,
                     LocatedWord* word) {
  int32_t runsMet = 0;
  for (int position = kCurrentPosition; position >= 0; --position) {
    const char* line = lines.text(position);
    int32_t i = position == kCurrentPosition ? currentStart : lines.length(position);
    bool inRun = false;
    while (i-- > 0) {
      if (isLetter(line + i)) {
        inRun = true;
        continue;
      }
      if (inRun && ++runsMet == wordsBack) {
        word->position = position;
        word->start = i + 1;
        return true;
      }
      inRun = false;
    }
    if (inRun && ++runsMet == wordsBack) {
      word->position = position;
      word->start = 0;
      return true;
    }
  }
  return false;
}

// The line before the earlier word's is empty. Where lines come in pieces
// of file lines, it is the file line before the earlier word's that counts:
// the line before the first piece of it, when that is a whole file line of
// its own.
bool emptyLineBefore(const TextReader& reader, const KeptLines& lines, const LocatedWord& earlier) {
  int position = earlier.position;
  const bool pieces = linesComeInPieces(reader.options);
  if (pieces)
    while (position > 0 && lines.place(position).piece) --position;
  if (position < 1) return false;
  if (pieces && lines.place(position).piece) return false;
  return lines.text(position - 1)[0] == '\0' && !lines.place(position - 1).piece;
}

// A pair across a paragraph break is no repetition when the break is marked
// by an empty line before the earlier word's line or after the current line.
bool droppedAtParagraphBreak(TextReader& reader, const KeptLines& lines, int32_t wordsBack,
                             const LocatedWord& earlier) {
  const int32_t breakAge = reader.tokenizer.breakAge;
  if (breakAge == 0 || wordsBack < breakAge) return false;
  if (emptyLineBefore(reader, lines, earlier)) return true;
  return followingFileLine(reader) == FollowingLine::Empty;
}

// Where the word's run stands in the file, and its bytes there.
void placeInFile(LocatedWord& word, const LinePlace& place, const TextEncoding& encoding) {
  const int32_t rawLength = place.rawLength;
  size_t from = place.at[word.start];
  size_t to = from;
  if (word.end > word.start) {
    to = place.at[word.end - 1] + 1u;
    // The last letter's own bytes; the marks after it are not inside the word.
    const size_t last = place.at[word.end - 1];
    if (static_cast<size_t>(rawLength) > last) {
      const Character c = encoding.decode(reinterpret_cast<const unsigned char*>(place.raw) + last,
                                          static_cast<size_t>(rawLength) - last);
      if (c.length > 0) to = last + static_cast<size_t>(c.length);
    }
  }
  // Within what the line was read from, whatever the place holds.
  const auto limit = static_cast<size_t>(rawLength > 0 ? rawLength : 0);
  if (to > limit) to = limit;
  if (from > to) from = to;
  word.at = positionOf(place, word.start, encoding);
  word.bytes = place.raw + from;
  word.byteCount = to - from;
}

// The characters of a word's bytes, a byte that begins no character
// counting as one.
uint64_t charactersOf(const LocatedWord& word, const TextEncoding& encoding) {
  const auto* b = reinterpret_cast<const unsigned char*>(word.bytes);
  uint64_t characters = 0;
  for (size_t i = 0; i < word.byteCount; ++characters) {
    const Character c = encoding.decode(b + i, word.byteCount - i);
    i += c.length > 0 ? static_cast<size_t>(c.length) : 1u;
  }
  return characters;
}

}  // namespace

WordPlace placeOf(const LocatedFinding& finding, const LocatedWord& word) {
  if (finding.document != nullptr) return finding.document->placeOf(word);
  WordPlace place;
  place.line = static_cast<uint64_t>(word.at.fileLine);
  place.column = static_cast<uint64_t>(word.at.column) + 1;
  place.screenColumn = static_cast<uint64_t>(word.at.screenColumn) + 1;
  place.offset = static_cast<uint64_t>(word.at.offset);
  place.length = charactersOf(word, *finding.encoding);
  return place;
}

RecordPlace recordPlaceOf(const LocatedFinding& finding) {
  if (finding.document == nullptr) return {"line", static_cast<unsigned>(finding.lineNumber)};
  const WordPlace place = finding.document->placeOf(finding.current);
  return place.inParagraph ? RecordPlace{"paragraph", place.paragraph}
                           : RecordPlace{"line", place.line};
}

Verdict FindingLocator::onFinding(const Finding& finding) {
  const KeptLines lines(reader_.lineStore);
  LocatedWord earlier;
  LocatedWord current;
  current.start = currentWordStart(reader_, lines);
  if (!findEarlierWord(lines, finding.wordsBack, current.start, &earlier)) return Verdict::Continue;
  if (droppedAtParagraphBreak(reader_, lines, finding.wordsBack, earlier)) return Verdict::Continue;
  earlier.end = earlier.start + runLength(lines, earlier.position, earlier.start);
  current.end = current.start + runLength(lines, kCurrentPosition, current.start);
  const TextEncoding& encoding = *reader_.options.encoding;
  placeInFile(earlier, lines.place(earlier.position), encoding);
  placeInFile(current, lines.place(kCurrentPosition), encoding);
  const LocatedFinding located{.scores = finding,
                               .lineNumber = reader_.counters->lineNumber,
                               .earlier = earlier,
                               .current = current,
                               .lines = lines,
                               .encoding = &encoding,
                               .document = document_};
  return output_.take(located);
}

}  // namespace qlt
