// Internal to the console library: the console of the real Linux terminal, and
// the pure pieces of it (key decoding, screen text) that tests reach directly.
#pragma once

#include <cstddef>
#include <string>

#include "console.h"

namespace qlt {

// Whether standard output is a terminal. Decided by isatty on first use;
// a test may decide it instead, before or after.
bool stdoutIsTerminal();
void setStdoutIsTerminal(bool isTerminal);

// --- Keys --------------------------------------------------------------------

// The key at the front of bytes read from the terminal.
struct DecodedKey {
  int key = 0;        // key code (0..255 or kKeySpecial), valid when length > 0
  size_t length = 0;  // bytes the key took; 0: they begin a longer key, read on
};

// How long a byte that may begin a longer key waits for the next byte before
// it is taken as it stands (a lone Esc, a cut-off sequence).
constexpr int kKeyContinuationMs = 30;

// Decodes one key from the front of bytes[0..n). `nothingMoreCame` says that
// no further byte arrived within kKeyContinuationMs; then the result always
// takes at least one byte. Keys: a plain byte as it is; the UTF-8 form of a
// Cyrillic letter as its CP866 byte; any other UTF-8 character, an escape
// sequence (ESC [ ... final, ESC O x) or an Alt key (ESC and a key) as one
// kKeySpecial; Esc alone as 27.
// REQUIRES: n >= 1.
DecodedKey decodeKey(const unsigned char* bytes, size_t n, bool nothingMoreCame);

// --- Screen ------------------------------------------------------------------

enum class ScreenStream { Direct, Stdout };

// Appends to `out` the UTF-8 that shows CP866 bytes on the terminal: every
// byte as its code page character, the control bytes and 0x7F as their
// glyphs, NUL as a blank. Carriage return and line feed stay as they are, and
// on standard output the tab too, so that no byte can act as a control
// sequence.
// A UTF-8 text passes as it is, but for control bytes (as their glyphs),
// C1 controls and broken sequences (U+FFFD).
void appendScreenText(std::string& out, const char* bytes, size_t n, ScreenStream stream,
                      Encoding encoding = Encoding::Cp866);

}  // namespace qlt
