// The Windows-1251 entry: the commonest code page of Russian texts saved on
// Windows, read by the Unicode rules.
#include "text.h"

namespace qlt {

const TextEncoding& windows1251Encoding() {
  static const SingleByteEncoding encoding("Windows-1251", "cp1251 windows-1251",
                                           TextEncoding::kindBits({TextKind::Windows1251}),
                                           unicodeOfWindows1251);
  return encoding;
}

}  // namespace qlt
