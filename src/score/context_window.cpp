// Not built yet: placeholder so that the tree links.
#include <cstdlib>
#include "score/score.h"
namespace qlt {
ContextWindow contextWindow;
void resetContextWindow() { contextWindow = ContextWindow{}; }
int checkWord() { std::abort(); }
void shiftWindow() { std::abort(); }
int32_t badnessOf(uint32_t, int32_t, int32_t) { std::abort(); }
}  // namespace qlt
