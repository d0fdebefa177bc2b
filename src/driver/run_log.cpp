// Not built yet: placeholder so that the tree links.
#include <cstdlib>
#include "driver/driver.h"
namespace qlt {
const char logTitle[] = "";
const char separatorLine[] = "";
const char logFileName[] = "quillet.log";
int writeRunHeader(FILE*, const char*) { std::abort(); }
int writeRunHeaderDated(FILE*, const char*, int, int, int) { std::abort(); }
int writeRunTrailer(FILE*, const RunCounters&) { std::abort(); }
int32_t checkResume() { std::abort(); }
}  // namespace qlt
