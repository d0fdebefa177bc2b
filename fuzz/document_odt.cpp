// The .odt reader: the rest of the input is content.xml of an archive
// built here (the first byte odd), or the archive itself (even).
#include "document_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace qlt;
  fuzz::ByteReader in(data, size);
  const bool built = in.byte() % 2 == 1;
  const std::string rest(reinterpret_cast<const char*>(in.rest()), in.restSize());
  const std::string file =
      built ? fuzz::zipInMemory(
                  {{"mimetype", "application/vnd.oasis.opendocument.text"}, {"content.xml", rest}})
            : rest;
  const document::Options options = fuzz::smallLimits();
  document::Extracted doc;
  std::string detail;
  const document::Status status =
      document::extract(document::Format::Odt, file, options, &doc, &detail);
  fuzz::checkExtracted(status, doc, detail,
                       {built ? rest.size() : static_cast<size_t>(options.limits.maxEntryBytes)});
  if (status == document::Status::Ok && !doc.text.empty()) QLT_FUZZ_CHECK(!doc.lines.empty());
  return 0;
}
