// Not built yet: placeholder so that the tree links.
#include <cstdlib>
#include "score/score.h"
namespace qlt {
uint32_t similarity(const char*, const char*) { std::abort(); }
int32_t letterWeightAverage(const char*, const char*) { std::abort(); }
int32_t lengthNorm(int32_t) { std::abort(); }
}  // namespace qlt
