#include <algorithm>
#include <cstring>

#include "freq.h"

namespace qlt {

int sameStem(const char* a, const char* b) {
  if (a[0] != b[0]) return 0;
  const auto la = static_cast<int32_t>(std::strlen(a));
  const auto lb = static_cast<int32_t>(std::strlen(b));
  const int32_t d = la > lb ? la - lb : lb - la;
  const int32_t m = std::min(la, lb);
  if (d > 2) return 0;
  // Words of one or two letters are too short to have a stem of their own.
  if (m <= 2) return std::strcmp(a, b) == 0 ? 1 : 0;

  int32_t p = 0;
  while (p < m && a[p] == b[p]) ++p;
  // With lengths this far apart the shorter word must be the whole beginning
  // of the longer one.
  if ((d == 2 || (d == 1 && m <= 3)) && p < m) return 0;
  return p > m / 2 ? 1 : 0;
}

}  // namespace qlt
