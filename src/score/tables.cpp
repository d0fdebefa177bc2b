// Not built yet: placeholder so that the tree links.
#include <cstdlib>
#include "score/score.h"
namespace qlt {
const int16_t LetterSimilarity[kAlphabet][kAlphabet] = {};
const LetterWeight LetterWeights[kAlphabet] = {};
const ExceptionPair ExceptionPairs[kExceptionPairCount] = {};
int isExceptionPair(const char*, const char*) { std::abort(); }
}  // namespace qlt
