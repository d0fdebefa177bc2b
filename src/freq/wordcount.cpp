// Not built yet: placeholder so that the tree links.
#include <cstdlib>
#include "freq/freq.h"
namespace qlt {
WordCountTable wordCountTable;
void resetWordCountTable() { std::free(wordCountTable.slots); wordCountTable = WordCountTable{}; }
int runWordCount() { std::abort(); }
int32_t wordWeight(const char*) { std::abort(); }
}  // namespace qlt
