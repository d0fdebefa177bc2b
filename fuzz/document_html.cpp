// The Html reader on arbitrary bytes:
//   byte 0  the encoding a file that is no UTF-8 reads in: even CP866, odd
//           CP1251
//   then the file.
#include "document_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace qlt;
  fuzz::ByteReader in(data, size);
  document::Options options;
  options.fallbackEncoding = in.byte() % 2 == 0 ? "CP866" : "CP1251";
  const std::string file(reinterpret_cast<const char*>(in.rest()), in.restSize());
  document::Extracted doc;
  std::string detail;
  const document::Status status =
      document::extract(document::Format::Html, file, options, &doc, &detail);
  fuzz::checkExtracted(status, doc, detail, {file.size()});
  if (status == document::Status::Ok) QLT_FUZZ_CHECK(doc.parts.size() == 1);
  return 0;
}
