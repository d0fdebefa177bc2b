// Not built yet: placeholder so that the tree links.
#include <cstdlib>
#include "report/report.h"
namespace qlt {
int reportFinding(int32_t, int32_t, uint32_t, int32_t) { std::abort(); }
}  // namespace qlt
