// The KOI8-R entry: the code page of Russian mail and old Unix texts, read
// by the Unicode rules.
#include "text.h"

namespace qlt {

const TextEncoding& koi8rEncoding() {
  static const SingleByteEncoding encoding(
      "KOI8-R", "koi8-r", TextEncoding::kindBits({TextKind::Koi8r}), unicodeOfKoi8r);
  return encoding;
}

}  // namespace qlt
