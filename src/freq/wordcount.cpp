#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>

#include "freq.h"

namespace qlt {

namespace {

// The chain of a word's first two bytes.
int chainOf(const char* word) {
  const unsigned first = static_cast<unsigned char>(word[0]);
  const unsigned second = first == 0 ? 0 : static_cast<unsigned char>(word[1]);
  return static_cast<int>((first * 31u + second) % FirstByteIndex::kChains);
}

// The first four bytes of a word, byte i in bits 8i, zero past its end.
uint32_t prefixOf(const char* word) {
  uint32_t prefix = 0;
  for (int i = 0; i < 4 && word[i] != '\0'; ++i)
    prefix |= static_cast<uint32_t>(static_cast<unsigned char>(word[i])) << (8 * i);
  return prefix;
}

// The bytes of the prefix that two words must share to share a stem, by
// the shorter length m: more than half of it (at least two bytes) from three
// letters on, and the whole word below, which then has at most four (the
// lengths being at most 2 apart) and so stands whole in the prefix with its
// zero.
uint32_t stemPrefixMask(size_t m) {
  const size_t bytes = m <= 2 ? 4 : std::min<size_t>(m / 2 + 1, 4);
  return bytes == 4 ? 0xFFFFFFFFu : (1u << (8 * bytes)) - 1u;
}

}  // namespace

void FirstByteIndex::clear() {
  std::fill(std::begin(head), std::end(head), kNoEntry);
  std::fill(std::begin(tail), std::end(tail), kNoEntry);
}

void FirstByteIndex::append(int entry, const char* word) {
  const int chain = chainOf(word);
  next[entry] = kNoEntry;
  length[entry] = static_cast<uint8_t>(std::min<size_t>(std::strlen(word), 255));
  prefix[entry] = prefixOf(word);
  if (tail[chain] == kNoEntry)
    head[chain] = static_cast<int16_t>(entry);
  else
    next[tail[chain]] = static_cast<int16_t>(entry);
  tail[chain] = static_cast<int16_t>(entry);
}

template <typename WordOf>
int FirstByteIndex::find(const char* word, WordOf wordOf) const {
  size_t len = std::strlen(word);
  const uint32_t wordPrefix = prefixOf(word);
  for (int e = head[chainOf(word)]; e != kNoEntry; e = next[e]) {
    // Words of lengths more than 2 apart never share a stem, and neither
    // do words that differ within the prefix a stem needs (sameStem).
    if (len > length[e] + 2u || length[e] > len + 2u) continue;
    if (((prefix[e] ^ wordPrefix) & stemPrefixMask(std::min<size_t>(len, length[e]))) != 0)
      continue;
    if (sameStem(wordOf(e), word)) return e;
  }
  return kNoEntry;
}

WordCountTable::WordCountTable() {
  slotIndex.clear();
  listedIndex.clear();
}

namespace {

// The nearest float to 1/13, taken as that float: the weights depend on it.
constexpr float kCoefficientScale = 1.0f / 13.0f;
static_assert(std::bit_cast<uint32_t>(kCoefficientScale) == 0x3D9D89D9);

constexpr int32_t kUnlistedWeight = 1000;
constexpr int kNoEntry = FirstByteIndex::kNoEntry;

int32_t weightOf(int32_t count, int32_t total, int32_t coefficient) {
  double q = static_cast<double>(count) / static_cast<double>(total);
  double ln2 = std::log(2.0);
  double divisor =
      (static_cast<double>(coefficient) * static_cast<double>(kCoefficientScale) + 8.0) * ln2;
  double weight = 1.0 - (std::log(q) * 1000.0) / divisor;
  if (weight > 1000.0) return 1000;
  return static_cast<int32_t>(weight);
}

// Counts one word of the text. Returns false when the table is full.
bool countWord(WordCountTable& t, const char* word) {
  int slot = t.slotIndex.find(
      word, [&t](int e) -> const char* { return t.slots[static_cast<size_t>(e)]; });
  if (slot != kNoEntry) {
    ++t.counts[slot];
    return true;
  }
  if (t.usedSlots == kCountSlots) return false;
  slot = t.usedSlots++;
  std::memcpy(t.slots[static_cast<size_t>(slot)], word,
              std::strlen(word) + 1);  // the caller keeps it under 20 bytes
  t.counts[slot] = 1;
  t.slotIndex.append(slot, word);
  return true;
}

void listAndSort(WordCountTable& t, CountingHooks& hooks) {
  for (int slot = 0; slot < t.usedSlots; ++slot)
    if (t.counts[slot] >= 2)
      t.listed[t.listedCount++] = ListedWord{t.counts[slot], t.slots[static_cast<size_t>(slot)]};
  hooks.say("\rSorting...                ");
  // Larger counts first, then by first byte; ties keep slot order (the words
  // lie in the block in slot order), so the dump is the same on every run.
  std::sort(t.listed, t.listed + t.listedCount, [](const ListedWord& a, const ListedWord& b) {
    if (a.value != b.value) return a.value > b.value;
    unsigned fa = static_cast<unsigned char>(a.word[0]);
    unsigned fb = static_cast<unsigned char>(b.word[0]);
    if (fa != fb) return fa < fb;
    return a.word < b.word;
  });
}

void appendFormatted(std::string& out, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

void appendFormatted(std::string& out, const char* format, ...) {
  char line[256];
  va_list args;
  va_start(args, format);
  int n = std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  // Every line of the dump fits: a word of at most 19 bytes and a number.
  if (n > 0) out.append(line, std::min(static_cast<size_t>(n), sizeof line - 1));
}

// The dump goes to the log as one block, its words (CP866 bytes, as the
// rules keep them) in the log's encoding; the tabs after a word follow its
// number of letters.
void writeDump(const WordCountTable& t, RunLogSink& log, int32_t linesRead, int32_t occurrences) {
  std::string dump;
  appendFormatted(dump, "=== WORDCOUNT\r\n");
  appendFormatted(dump, "=== Lines: %i %s\r\n=== Word occurrences: %i\r\n=== Words listed: %i\r\n",
                  linesRead, t.incomplete ? "(could not process all of file)" : "", occurrences,
                  t.listedCount);
  std::string word;
  for (int i = 0; i < t.listedCount; ++i) {
    const size_t len = std::strlen(t.listed[i].word);
    word.clear();
    appendMappedText(word, t.listed[i].word, len, log.encoding());
    appendFormatted(dump, "%s\t%s%s%i\r\n", word.c_str(), len <= 7 ? "\t" : "",
                    len <= 15 ? "\t " : " ", t.listed[i].value);
  }
  appendFormatted(dump, "=== END WORDCOUNT\r\n\r\n");
  log.append(dump.data(), dump.size());
}

}  // namespace

CountStatus runWordCount(WordCountTable& t, TextReader& reader, const WordCountOptions& options,
                         CountingHooks& hooks, RunLogSink& log) {
  RunCounters& counters = *reader.counters;
  t.listedCount = 0;
  t.usedSlots = 0;
  void* block = options.allocate(kCountBlockBytes);
  if (block == nullptr) return CountStatus::OutOfMemory;
  std::memset(block, 0, kCountBlockBytes);
  t.slots.reset(static_cast<char(*)[kCountSlotSize]>(block));
  t.slotIndex.clear();
  t.listedIndex.clear();
  hooks.countingBegins();
  hooks.say("Compiling the wordcount...");

  reader.tokenizer.countingMode = true;
  startPass(reader);
  for (;;) {
    ReadStatus status = nextWord(reader);
    if (status == ReadStatus::Interrupted) return CountStatus::Interrupted;
    if (status == ReadStatus::ReadError) return CountStatus::ReadError;
    if (status != ReadStatus::Word) break;
    if (std::strlen(reader.currentWord.text) >= kCountSlotSize) continue;
    if (!countWord(t, reader.currentWord.text)) {
      t.incomplete = 1;
      break;
    }
    if (hooks.escPressed()) {
      reader.tokenizer.countingMode = false;
      counters.wordNumber = 0;
      counters.lineNumber = 0;
      return CountStatus::Esc;
    }
  }
  int32_t occurrences = counters.wordNumber;

  listAndSort(t, hooks);
  hooks.say("\rCalculating... ");
  if (options.dumpWordCount) writeDump(t, log, counters.lineNumber, occurrences);
  rewindInput(reader);
  for (int i = 0; i < t.listedCount; ++i) {
    t.listed[i].value = weightOf(t.listed[i].value, occurrences, options.coefficient);
    t.listedIndex.append(i, t.listed[i].word);
  }
  reader.tokenizer.countingMode = false;
  counters.wordNumber = 0;
  hooks.say("\r");

  // Back to where the checking starts: after the lines resuming skipped.
  counters.lineNumber = skipLines(reader, counters.startLine);
  return reader.readFailed() ? CountStatus::ReadError : CountStatus::Done;
}

int32_t wordWeight(const WordCountTable& t, const char* word) {
  if (t.listedCount == 0 || word[0] == '\0') return kUnlistedWeight;
  int entry = t.listedIndex.find(word, [&t](int e) -> const char* { return t.listed[e].word; });
  return entry == kNoEntry ? kUnlistedWeight : t.listed[entry].value;
}

}  // namespace qlt
