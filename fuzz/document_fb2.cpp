// The FictionBook reader on arbitrary bytes: the book itself, or (with the
// first byte odd) the rest written into a zip as its one book. Limits are
// lowered so that the guards are reached on small inputs.
#include "document_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace qlt;
  fuzz::ByteReader in(data, size);
  const bool zipped = in.byte() % 2 == 1;
  const std::string book(reinterpret_cast<const char*>(in.rest()), in.restSize());
  const std::string file = zipped ? fuzz::zipInMemory({{"book.fb2", book}}) : book;
  const document::Options options = fuzz::smallLimits();
  document::Extracted doc;
  std::string detail;
  const document::Status status =
      document::extract(document::Format::FictionBook, file, options, &doc, &detail);
  fuzz::checkExtracted(status, doc, detail, {book.size()});
  QLT_FUZZ_CHECK(!zipped || document::recognise("book", file) != document::Format::Docx);
  return 0;
}
