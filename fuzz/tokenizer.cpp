// The line reader and the tokenizer on arbitrary bytes, in both reading modes.
// Leading bytes choose the settings; the rest is the input text:
//   byte 0  bit 0 word-processor mode, bit 1 keep proper names, bit 2 the
//           counting mode of the wordcount pass, bit 3 read as UTF-8 (the
//           bytes need not be valid), bit 4 peek at the next line
//           between words, bit 5 keys typed ahead follow, bit 6 Ctrl-C comes,
//           bit 7 no progress is told of the words
//   byte 1  page width 2..255
//   byte 2  the number of words read before Ctrl-C comes
//   then, with bit 5, a count 0..4 and that many keys.
#include <cstring>

#include "console.h"
#include "harness.h"
#include "support/fake_console.h"
#include "text.h"

namespace {

using namespace qlt;

constexpr int kEsc = 27;

void checkLineBuffers(const LineStore& lines) {
  QLT_FUZZ_CHECK(fuzz::terminatedWithin(lines.currentLine, kLineSize));
  QLT_FUZZ_CHECK(fuzz::terminatedWithin(lines.lookAhead, kLineSize));
  for (const char* line : lines.history) QLT_FUZZ_CHECK(fuzz::terminatedWithin(line, kLineSize));
  QLT_FUZZ_CHECK(lines.lookAheadState == LookAhead::Nothing ||
                 lines.lookAheadState == LookAhead::Held || lines.lookAheadState == LookAhead::End);
}

// Every character of a kept line comes from bytes of its raw line, and the
// reader knows where in the file it stands.
void checkPlaces(const TextReader& reader) {
  const LineStore& lines = reader.lineStore;
  const LinePlace& place = lines.currentLinePlace();
  QLT_FUZZ_CHECK(place.rawLength >= 0 && place.rawLength <= kRawLineSize);
  const auto length = static_cast<int32_t>(strnlen(lines.currentLine, kLineSize));
  for (int32_t i = 0; i < length; ++i) {
    QLT_FUZZ_CHECK(place.from[i] <= place.at[i] && place.at[i] < place.to[i]);
    QLT_FUZZ_CHECK(place.to[i] <= place.rawLength);
    if (i > 0) QLT_FUZZ_CHECK(place.at[i - 1] < place.at[i]);
    // A plain line is shown as one stretch of raw: each character its own
    // bytes, one after the other.
    if (place.plain) {
      QLT_FUZZ_CHECK(place.from[i] == place.at[i]);
      if (i > 0) QLT_FUZZ_CHECK(place.to[i - 1] == place.from[i]);
    }
  }
  QLT_FUZZ_CHECK(reader.position.offset == reader.input.offset);
}

void checkWordDelivered(const TextReader& reader) {
  const char* text = reader.currentWord.text;
  const size_t letters = strnlen(text, sizeof reader.currentWord.text);
  QLT_FUZZ_CHECK(letters >= 1 && letters <= static_cast<size_t>(kMaxWordLetters));
  for (size_t i = 0; i < letters; ++i) QLT_FUZZ_CHECK(isLower(text + i));
  QLT_FUZZ_CHECK(reader.tokenizer.cursor >= 1 &&
                 reader.tokenizer.cursor <=
                     static_cast<int32_t>(std::strlen(reader.lineStore.currentLine)));
}

// Polls for Esc on the scripted keys as the run's progress line does, and
// remembers what it was told.
class Progress final : public WordProgress {
 public:
  explicit Progress(test::FakeConsole& console) : console_(console) {}

  bool wordRead(const RunCounters& counters) override {
    ++calls;
    lastWordNumber = counters.wordNumber;
    escGiven = !console_.typedAhead.empty() && console_.typedAhead.front() == kEsc;
    const bool esc = escPressed(console_);
    QLT_FUZZ_CHECK(esc == escGiven);
    return esc;
  }

  int32_t calls = 0;
  int32_t lastWordNumber = 0;
  bool escGiven = false;

 private:
  test::FakeConsole& console_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::ByteReader in(data, size);
  const uint8_t modes = in.byte();
  test::TestRun run;
  TextReader& reader = run.reader;
  const RunCounters& counters = run.counters;
  reader.options.wordMode = (modes & 1) != 0;
  reader.options.keepProperNames = (modes >> 1 & 1) != 0;
  reader.options.encoding = (modes >> 3 & 1) != 0 ? &utf8Encoding() : &cp866Encoding();
  reader.tokenizer.countingMode = (modes >> 2 & 1) != 0;
  const bool peekBetween = (modes >> 4 & 1) != 0;
  const bool keysTyped = (modes >> 5 & 1) != 0;
  const bool interruptComes = (modes >> 6 & 1) != 0;
  const bool progressTold = (modes >> 7 & 1) == 0;
  reader.options.pageWidth = in.inRange(2, 255);
  const int32_t wordsBeforeInterrupt = in.byte();

  test::FakeConsole console;
  if (keysTyped) {
    const int keys = in.inRange(0, 4);
    for (int k = 0; k < keys; ++k) console.typedAhead.push_back(in.byte());
  }
  Progress progress(console);
  if (progressTold) reader.progress = &progress;

  const size_t textBytes = in.restSize();
  // The encoding's scan eight bytes at a time against the one by character.
  {
    const Utf8Scan words = scanUtf8(in.rest(), textBytes);
    const Utf8Scan plain = scanUtf8ByCharacter(in.rest(), textBytes);
    QLT_FUZZ_CHECK(words.valid == plain.valid && words.beyondAscii == plain.beyondAscii);
  }
  MemorySource text(reinterpret_cast<const char*>(in.rest()), textBytes);
  fuzz::inputOver(run, text);

  int32_t lines = counters.lineNumber;
  int32_t words = counters.wordNumber;
  for (;;) {
    if (interruptComes && words == wordsBeforeInterrupt) run.interrupt = 1;
    const int32_t callsBefore = progress.calls;
    const ReadStatus status = nextWord(reader);
    checkLineBuffers(reader.lineStore);
    checkPlaces(reader);
    QLT_FUZZ_CHECK(counters.lineNumber >= lines && counters.wordNumber >= words);
    // Every line takes at least one byte of the text, every word a letter.
    QLT_FUZZ_CHECK(static_cast<size_t>(counters.lineNumber) <= textBytes);
    QLT_FUZZ_CHECK(static_cast<size_t>(counters.wordNumber) <= textBytes);
    lines = counters.lineNumber;
    if (status == ReadStatus::Interrupted) {
      // Ctrl-C is answered before anything is read.
      QLT_FUZZ_CHECK(run.interrupt != 0);
      QLT_FUZZ_CHECK(counters.wordNumber == words && progress.calls == callsBefore);
      break;
    }
    QLT_FUZZ_CHECK(run.interrupt == 0);
    if (status == ReadStatus::End) {
      QLT_FUZZ_CHECK(counters.wordNumber == words && progress.calls == callsBefore);
      break;
    }
    QLT_FUZZ_CHECK(status == ReadStatus::Word || status == ReadStatus::Esc);
    QLT_FUZZ_CHECK(counters.wordNumber == words + 1);
    words = counters.wordNumber;
    checkWordDelivered(reader);

    // The progress hears of every checked word once, after it was counted,
    // and only it can stop the reading with Esc. A pass that counts words
    // tells nobody.
    const bool told = progressTold && !reader.tokenizer.countingMode;
    QLT_FUZZ_CHECK(progress.calls == callsBefore + (told ? 1 : 0));
    if (told) QLT_FUZZ_CHECK(progress.lastWordNumber == words);
    QLT_FUZZ_CHECK((status == ReadStatus::Esc) == (told && progress.escGiven));
    // The reader stays usable after Esc: read on, to see it is.

    if (peekBetween && (static_cast<unsigned char>(reader.currentWord.text[0]) & 1) != 0) {
      const char* next = peekLine(reader);
      QLT_FUZZ_CHECK(next == nullptr ? reader.lineStore.lookAheadState == LookAhead::End
                                     : next == reader.lineStore.lookAhead &&
                                           reader.lineStore.lookAheadState == LookAhead::Held);
      // The look at the next file line leaves the reading where it was.
      const int64_t at = reader.input.offset;
      const int32_t lineNumber = counters.lineNumber;
      followingFileLine(reader);
      QLT_FUZZ_CHECK(reader.input.offset == at && counters.lineNumber == lineNumber);
      checkLineBuffers(reader.lineStore);
    }
  }
  return 0;
}
