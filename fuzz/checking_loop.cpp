// The checking loop of a whole run on arbitrary bytes: the tokenizer, the
// optional wordcount pass, the context window and the finding records, with
// every finding recorded without a question. Leading bytes choose the
// settings; the rest is the input text.
#include <cstdio>
#include <string>

#include "driver/driver.h"
#include "freq/freq.h"
#include "harness.h"
#include "score/score.h"
#include "text/text.h"

namespace {

using namespace qlt;

// What the log received from byte `from` on; the stream is left at its end
// for the next write.
std::string appendedSince(FILE* stream, long from) {
  std::fflush(stream);
  std::fseek(stream, from, SEEK_SET);
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, stream)) > 0) out.append(buf, n);
  std::fseek(stream, 0, SEEK_END);
  return out;
}

// The records a word added begin with a line change and end with the
// numbers line of the last of them, whose badness exceeds the threshold and
// never the similarity. (The text lines of a record may hold anything, even
// a copy of a numbers line, so only the ends are sure.)
void checkAppended(const std::string& added) {
  QLT_FUZZ_CHECK(added.compare(0, 2, "\r\n") == 0);
  const std::string numbers = "\r\n" + std::string(24, ' ') + "line ";
  const size_t at = added.rfind(numbers);
  QLT_FUZZ_CHECK(at != std::string::npos);
  unsigned line = 0, sim = 0, dist = 0, badness = 0;
  int end = 0;
  QLT_FUZZ_CHECK(std::sscanf(added.c_str() + at + numbers.size(),
                             "%u   sim = %u  dist = %u  badness = %u\r\n%n", &line, &sim, &dist,
                             &badness, &end) == 4);
  QLT_FUZZ_CHECK(at + numbers.size() + static_cast<size_t>(end) == added.size());
  QLT_FUZZ_CHECK(line == static_cast<unsigned>(counters.lineNumber));
  QLT_FUZZ_CHECK(static_cast<int32_t>(badness) > settings.threshold);
  QLT_FUZZ_CHECK(badness <= sim);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::resetAll();
  fuzz::ByteReader in(data, size);
  const uint8_t modes = in.byte();
  settings.wordMode = modes & 1;
  settings.keepProperNames = modes >> 1 & 1;
  settings.useWordCount = modes >> 2 & 1;
  settings.dumpWordCount = settings.useWordCount & (modes >> 3 & 1);
  settings.autoMode = 1;
  settings.pageWidth = in.inRange(2, 255);
  settings.contextLength = in.inRange(1, 30);
  settings.coefficient = in.inRange(0, 255);
  // Low thresholds, even negative ones, let most pairs through.
  settings.threshold = in.inRange(-300, 900);
  if (settings.threshold == 0) settings.threshold = 1;
  distanceDivisor = 32 * settings.contextLength * settings.contextLength;

  inputStream = fuzz::streamOver(in.rest(), in.restSize());
  logStream = std::tmpfile();
  QLT_FUZZ_CHECK(logStream != nullptr);
  try {
    if (!settings.useWordCount || runWordCount() == 0) {
      startPass();
      while (nextWord()) {
        const long before = std::ftell(logStream);
        const int32_t written = counters.written;
        // Without questions the report never ends the run.
        QLT_FUZZ_CHECK(checkWord() == 0);
        if (counters.written != written)
          checkAppended(appendedSince(logStream, before));
        else
          QLT_FUZZ_CHECK(std::ftell(logStream) == before);
        shiftWindow();
      }
    }
  } catch (const fuzz::ProcessEnded&) {
    QLT_FUZZ_CHECK(!"the process ended during a run");
  }
  QLT_FUZZ_CHECK(counters.findings == counters.written);
  std::fclose(logStream);
  std::fclose(inputStream);
  logStream = inputStream = nullptr;
  return 0;
}
