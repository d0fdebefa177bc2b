// The Html reader on arbitrary bytes:
//   byte 0  the encoding a file that is no UTF-8 reads in: even CP866, odd
//           CP1251
//   then the file.
#include "document_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qlt::fuzz::fuzzTextFormat(qlt::document::Format::Html, data, size);
  return 0;
}
