// Not built yet: placeholder so that the tree links.
#include <cstdlib>
#include "freq/freq.h"
namespace qlt {
int sameStem(const char*, const char*) { std::abort(); }
}  // namespace qlt
