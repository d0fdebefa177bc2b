// Word frequency: the stem rule, and the optional first pass that counts the
// words of the text by stem and turns their frequencies into weights.
//
// Offers: sameStem; WordCountTable, filled by runWordCount and read by
// wordWeight.
// Needs from its caller: the TextReader standing where the counting starts
// (its counters are reset by the pass), the options below, a CountingHooks
// for the screen, the Esc poll and the moment Ctrl-C starts to count, and a
// RunLogSink for the dump. The layers above append their records to the same
// kind of sink.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "text.h"

namespace qlt {

// 1 when the two words count as forms of one word. Symmetric; any lengths.
int sameStem(const char* a, const char* b);

// --- Where the run log's records go ------------------------------------------

// A sink takes the log's text in one encoding, which its maker chooses (the
// run flow: CP866 for a CP866 text, UTF-8 for any other); whatever is
// appended is written in it.
class RunLogSink {
 public:
  explicit RunLogSink(Encoding encoding = Encoding::Cp866) : encoding_(encoding) {}
  virtual ~RunLogSink() = default;
  // Appends one block of the log (a dump, a record, a frame line). Returns
  // false when the log could not take it.
  virtual bool append(const char* bytes, size_t n) = 0;
  // What the log's frame, dump and records are written in.
  Encoding encoding() const { return encoding_; }

 private:
  Encoding encoding_;
};

// --- The wordcount table -------------------------------------------------------

constexpr int kCountSlots = 3000;
constexpr int kCountSlotSize = 20;  // up to 19 bytes and the zero
constexpr int kCountBlockBytes = kCountSlots * kCountSlotSize;
static_assert(kCountBlockBytes == 60000);

struct ListedWord {
  int32_t value;     // the count until the weights are computed, then the weight
  const char* word;  // points into the table's slot block
};

// Entries chained by the first two bytes of their word, in the order they
// were added (a few pairs of bytes share a chain). sameStem never matches
// words whose first or second bytes differ (stem.cpp), so a search that
// walks only this chain finds the same first match as a search of every
// entry; it passes over the entries that lie too far from the word in length
// or differ within the prefix a stem needs.
struct FirstByteIndex {
  static constexpr int16_t kNoEntry = -1;
  static constexpr int kChains = 1024;
  int16_t head[kChains];
  int16_t tail[kChains];
  int16_t next[kCountSlots];
  uint8_t length[kCountSlots];   // up to 19 for slots; clamped for listed words
  uint32_t prefix[kCountSlots];  // the word's first four bytes, byte i in bits 8i, 0 past its end

  void clear();
  void append(int entry, const char* word);
  // The first entry in order whose word (wordOf(entry)) shares a stem with
  // `word`, or kNoEntry.
  template <typename WordOf>
  int find(const char* word, WordOf wordOf) const;
};

// Gives the table's block back: it comes from WordCountOptions::allocate,
// which obtains it as malloc does.
struct FreeCountBlock {
  void operator()(char (*block)[kCountSlotSize]) const { std::free(block); }
};

struct WordCountTable {
  // The one 60000-byte block, kept to the end of the run.
  std::unique_ptr<char[][kCountSlotSize], FreeCountBlock> slots;
  int32_t counts[kCountSlots] = {};
  int32_t usedSlots = 0;
  int32_t incomplete = 0;
  ListedWord listed[kCountSlots] = {};
  int32_t listedCount = 0;
  FirstByteIndex slotIndex;    // over slots, while counting
  FirstByteIndex listedIndex;  // over listed, once the weights are known

  WordCountTable();
  WordCountTable(const WordCountTable&) = delete;
  WordCountTable& operator=(const WordCountTable&) = delete;
};

struct WordCountOptions {
  int32_t coefficient = 50;  // never negative
  int32_t dumpWordCount = 0;
  // Obtains the table's block as malloc does (std::free gives it back);
  // tests replace it to see the pass fail.
  void* (*allocate)(size_t bytes) = std::malloc;
};

class CountingHooks {
 public:
  virtual ~CountingHooks() = default;
  // The table is obtained and the counting begins: from here on Ctrl-C
  // must end the run.
  virtual void countingBegins() = 0;
  // A message of the pass for standard output, as it stands.
  virtual void say(const char* text) = 0;
  // Consumes a waiting key; true when it was Esc. Never waits.
  virtual bool escPressed() = 0;
};

enum class CountStatus {
  Done,         // weights ready, the input stands after the first startLine lines
  Esc,          // the user pressed Esc; lineNumber and wordNumber are 0
  Interrupted,  // Ctrl-C
  OutOfMemory,  // the block could not be obtained; nothing was written
  ReadError,    // a read of the input failed; the weights are not known
};

// The counting pass over the reader's input from where it stands; at its
// end the input goes back to the start of the text.
CountStatus runWordCount(WordCountTable& table, TextReader& reader, const WordCountOptions& options,
                         CountingHooks& hooks, RunLogSink& log);

// Weight 1..1000 of a word; 1000 when it matches no listed word.
int32_t wordWeight(const WordCountTable& table, const char* word);

}  // namespace qlt
