#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "driver/driver.h"
#include "freq/freq.h"
#include "report/report.h"
#include "text/text.h"

namespace qlt {

WordCountTable wordCountTable;
void* (*allocateCountBlock)(size_t bytes) = std::malloc;

namespace {

// The nearest float to 1/13, taken as that float: the weights depend on it.
constexpr float kCoefficientScale = 1.0f / 13.0f;
static_assert(std::bit_cast<uint32_t>(kCoefficientScale) == 0x3D9D89D9);

constexpr int32_t kUnlistedWeight = 1000;
constexpr int kNoEntry = -1;

// sameStem never matches words with different first bytes, so both searches
// walk only the entries that share the word's first byte, in the order the
// plain search would visit them. The first match is therefore the same.
struct FirstByteIndex {
  int16_t head[256];
  int16_t tail[256];
  int16_t next[kCountSlots];
  uint8_t length[kCountSlots];  // up to 19 for slots; clamped for listed words

  void clear() {
    std::fill(std::begin(head), std::end(head), kNoEntry);
    std::fill(std::begin(tail), std::end(tail), kNoEntry);
  }
  void append(int entry, const char* word) {
    unsigned first = static_cast<unsigned char>(word[0]);
    next[entry] = kNoEntry;
    length[entry] = static_cast<uint8_t>(std::min<size_t>(std::strlen(word), 255));
    if (tail[first] == kNoEntry)
      head[first] = static_cast<int16_t>(entry);
    else
      next[tail[first]] = static_cast<int16_t>(entry);
    tail[first] = static_cast<int16_t>(entry);
  }
  // The first entry in order whose word shares a stem with `word`.
  template <typename WordOf>
  int find(const char* word, WordOf wordOf) const {
    size_t len = std::strlen(word);
    for (int e = head[static_cast<unsigned char>(word[0])]; e != kNoEntry; e = next[e]) {
      // Lengths more than 2 apart never share a stem.
      if (len > length[e] + 2u || length[e] > len + 2u) continue;
      if (sameStem(wordOf(e), word)) return e;
    }
    return kNoEntry;
  }
};

FirstByteIndex slotIndex;
FirstByteIndex listedIndex;

const char* slotWord(int slot) {
  return wordCountTable.slots[slot];
}
const char* listedWord(int entry) {
  return wordCountTable.listed[entry].word;
}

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
bool countWord(const char* word) {
  WordCountTable& t = wordCountTable;
  int slot = slotIndex.find(word, slotWord);
  if (slot != kNoEntry) {
    ++t.counts[slot];
    return true;
  }
  if (t.usedSlots == kCountSlots) return false;
  slot = t.usedSlots++;
  std::memcpy(t.slots[slot], word, std::strlen(word) + 1);  // the caller keeps it under 20 bytes
  t.counts[slot] = 1;
  slotIndex.append(slot, word);
  return true;
}

void listAndSort() {
  WordCountTable& t = wordCountTable;
  for (int slot = 0; slot < t.usedSlots; ++slot)
    if (t.counts[slot] >= 2) t.listed[t.listedCount++] = ListedWord{t.counts[slot], t.slots[slot]};
  stdoutWrite("\rSorting...                ");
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

void writeDump(FILE* log, int32_t linesRead, int32_t occurrences) {
  const WordCountTable& t = wordCountTable;
  std::fprintf(log, "=== WORDCOUNT\r\n");
  std::fprintf(log, "=== Lines: %i %s\r\n=== Word occurrences: %i\r\n=== Words listed: %i\r\n",
               linesRead, t.incomplete ? "(could not process all of file)" : "", occurrences,
               t.listedCount);
  for (int i = 0; i < t.listedCount; ++i) {
    size_t len = std::strlen(t.listed[i].word);
    std::fprintf(log, "%s\t%s%s%i\r\n", t.listed[i].word, len <= 7 ? "\t" : "",
                 len <= 15 ? "\t " : " ", t.listed[i].value);
  }
  std::fprintf(log, "=== END WORDCOUNT\r\n\r\n");
}

}  // namespace

void resetWordCountTable() {
  std::free(wordCountTable.slots);
  wordCountTable = WordCountTable{};
  slotIndex.clear();
  listedIndex.clear();
}

int runWordCount() {
  WordCountTable& t = wordCountTable;
  t.listedCount = 0;
  t.usedSlots = 0;
  void* block = allocateCountBlock(kCountBlockBytes);
  // Not being able to count is a failure, so it must not end with status 0.
  if (block == nullptr) fatal("Cannot allocate memory", 1);
  std::memset(block, 0, kCountBlockBytes);
  std::free(t.slots);
  t.slots = static_cast<char(*)[kCountSlotSize]>(block);
  slotIndex.clear();
  listedIndex.clear();
  installInterruptHandler();
  stdoutWrite("Compiling the wordcount...");

  tokenizer.countingMode = 1;
  startPass();
  while (nextWord()) {
    if (std::strlen(currentWord.text) >= kCountSlotSize) continue;
    if (!countWord(currentWord.text)) {
      t.incomplete = 1;
      break;
    }
    if (escPressed()) {
      tokenizer.countingMode = 0;
      counters.wordNumber = 0;
      counters.lineNumber = 0;
      return 1;
    }
  }
  int32_t occurrences = counters.wordNumber;

  listAndSort();
  stdoutWrite("\rCalculating... ");
  if (settings.dumpWordCount) {
    writeDump(logStream, counters.lineNumber, occurrences);
    std::fflush(logStream);
  }
  std::fseek(inputStream, settings.wordMode ? 128 : 0, SEEK_SET);
  for (int i = 0; i < t.listedCount; ++i) {
    t.listed[i].value = weightOf(t.listed[i].value, occurrences, settings.coefficient);
    listedIndex.append(i, t.listed[i].word);
  }
  tokenizer.countingMode = 0;
  counters.lineNumber = 0;
  counters.wordNumber = 0;
  stdoutWrite("\r");

  // Back to where the checking starts: after the lines resuming skipped.
  while (counters.lineNumber < counters.startLine && !std::feof(inputStream) &&
         !std::ferror(inputStream)) {
    readLine(lineStore.currentLine, inputStream);
    ++counters.lineNumber;
  }
  return 0;
}

int32_t wordWeight(const char* word) {
  if (wordCountTable.listedCount == 0 || word[0] == '\0') return kUnlistedWeight;
  int entry = listedIndex.find(word, listedWord);
  return entry == kNoEntry ? kUnlistedWeight : wordCountTable.listed[entry].value;
}

}  // namespace qlt
