// The line reader and the tokenizer on arbitrary bytes, in both reading modes.
// Leading bytes choose the settings; the rest is the input text.
#include <cstring>

#include "driver/driver.h"
#include "harness.h"
#include "score/score.h"
#include "text/text.h"

namespace {

using namespace qlt;

void checkLineBuffers() {
  QLT_FUZZ_CHECK(fuzz::terminatedWithin(lineStore.currentLine, kLineSize));
  QLT_FUZZ_CHECK(fuzz::terminatedWithin(lineStore.lookAhead, kLineSize));
  for (const char* line : lineStore.history)
    QLT_FUZZ_CHECK(fuzz::terminatedWithin(line, kLineSize));
  QLT_FUZZ_CHECK(lineStore.lookAheadState >= 0 && lineStore.lookAheadState <= 2);
}

void checkWordDelivered() {
  const size_t letters = strnlen(currentWord.text, sizeof currentWord.text);
  QLT_FUZZ_CHECK(letters >= 1 && letters <= static_cast<size_t>(kMaxWordLetters));
  for (size_t i = 0; i < letters; ++i) QLT_FUZZ_CHECK(isLower(currentWord.text + i));
  QLT_FUZZ_CHECK(tokenizer.cursor >= 1 &&
                 tokenizer.cursor <= static_cast<int32_t>(std::strlen(lineStore.currentLine)));
}

// The tokenizer writes only the newest gap; the window is never shifted here,
// so every other entry must still be untouched.
void checkWindow() {
  for (int t = 0; t < kWindowSlots; ++t) {
    QLT_FUZZ_CHECK(contextWindow.words[t][0] == '\0');
    if (t != settings.contextLength - 1) QLT_FUZZ_CHECK(contextWindow.gaps[t] == 0);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::resetAll();
  fuzz::ByteReader in(data, size);
  const uint8_t modes = in.byte();
  settings.wordMode = modes & 1;
  settings.keepProperNames = modes >> 1 & 1;
  tokenizer.countingMode = modes >> 2 & 1;
  settings.autoMode = modes >> 3 & 1;
  const bool peekBetween = (modes >> 4 & 1) != 0;
  const bool keysTyped = (modes >> 5 & 1) != 0;
  settings.pageWidth = in.inRange(2, 255);
  settings.contextLength = in.inRange(1, 30);
  if (keysTyped) {
    const int keys = in.inRange(0, 4);
    for (int k = 0; k < keys; ++k) fuzz::fuzzConsole().typeAhead(in.byte());
  }

  const size_t textBytes = in.restSize();
  inputStream = fuzz::streamOver(in.rest(), textBytes);
  startPass();

  const fuzz::FuzzConsole& console = fuzz::fuzzConsole();
  int32_t lines = counters.lineNumber;
  int32_t words = counters.wordNumber;
  try {
    for (;;) {
      const int delivered = nextWord();
      checkLineBuffers();
      checkWindow();
      QLT_FUZZ_CHECK(counters.lineNumber >= lines && counters.wordNumber >= words);
      // Every line takes at least one byte of the text, every word a letter.
      QLT_FUZZ_CHECK(static_cast<size_t>(counters.lineNumber) <= textBytes);
      QLT_FUZZ_CHECK(static_cast<size_t>(counters.wordNumber) <= textBytes);
      lines = counters.lineNumber;
      if (!delivered) break;
      QLT_FUZZ_CHECK(counters.wordNumber == words + 1);
      words = counters.wordNumber;
      checkWordDelivered();
      QLT_FUZZ_CHECK(contextWindow.gaps[settings.contextLength - 1] == currentWord.gapWeight);
      // The progress line is the only output, once per word.
      QLT_FUZZ_CHECK(console.written() <= static_cast<size_t>(words) * 64);
      if (tokenizer.countingMode) QLT_FUZZ_CHECK(console.written() == 0);

      if (peekBetween && (static_cast<unsigned char>(currentWord.text[0]) & 1) != 0) {
        const char* next = peekLine();
        QLT_FUZZ_CHECK(next == nullptr
                           ? lineStore.lookAheadState == 2
                           : next == lineStore.lookAhead && lineStore.lookAheadState == 1);
        checkLineBuffers();
      }
    }
  } catch (const fuzz::ProcessEnded&) {
    // Without an interrupt nothing in reading a text ends the process.
    QLT_FUZZ_CHECK(!"the process ended while reading");
  }
  std::fclose(inputStream);
  inputStream = nullptr;
  return 0;
}
