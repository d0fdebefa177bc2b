// Not built yet: placeholder so that the tree links.
#include <cstdlib>
#include "text/text.h"
namespace qlt {
LineStore lineStore;
int logScan = 0;
void resetLineStore() { lineStore = LineStore{}; logScan = 0; }
char* readLine(char*, FILE*) { std::abort(); }
char* nextLine() { std::abort(); }
char* peekLine() { std::abort(); }
}  // namespace qlt
