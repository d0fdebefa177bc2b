// The .docx reader: with the first byte even, the rest is the archive
// itself; odd, the rest is split at its first zero byte into
// word/document.xml and word/footnotes.xml of an archive built here.
#include <cstring>

#include "document_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace qlt;
  fuzz::ByteReader in(data, size);
  const bool built = in.byte() % 2 == 1;
  const std::string rest(reinterpret_cast<const char*>(in.rest()), in.restSize());
  std::string file = rest;
  std::vector<size_t> parts = {rest.size(), rest.size(), rest.size()};
  if (built) {
    const size_t zero = rest.find('\0');
    const std::string body = rest.substr(0, zero);
    const std::string notes = zero == std::string::npos ? std::string() : rest.substr(zero + 1);
    file = fuzz::zipInMemory({{"word/document.xml", body}, {"word/footnotes.xml", notes}});
    parts = {body.size(), notes.size()};
  }
  const document::Options options = fuzz::smallLimits();
  document::Extracted doc;
  std::string detail;
  const document::Status status =
      document::extract(document::Format::Docx, file, options, &doc, &detail);
  if (!built && status == document::Status::Ok) {
    // An archive of the fuzzer's own: its entries are at most the cap.
    parts.assign(doc.parts.size(), options.limits.maxEntryBytes);
  }
  fuzz::checkExtracted(status, doc, detail, parts);
  if (built) QLT_FUZZ_CHECK(document::recognise("book.bin", file) == document::Format::Docx);
  if (status == document::Status::Ok && !doc.text.empty()) QLT_FUZZ_CHECK(!doc.lines.empty());
  return 0;
}
