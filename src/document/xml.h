// Internal to the document library: expat with the library's guards, for
// the XML formats (FictionBook, and the entries of .docx and .odt). No
// external entity is ever loaded, entity expansion and nesting are bounded,
// and a single-byte encoding that the XML declaration names is read through
// a table built with iconv.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "builder.h"

namespace qlt::document {

// An element's name: its namespace (empty for none) and its local name.
struct XmlName {
  std::string_view space;
  std::string_view local;
  bool is(std::string_view ns, std::string_view name) const { return local == name && space == ns; }
};

// Where character data came from: its span in the document's bytes, and how
// its UTF-8 maps onto that span.
struct XmlSource {
  uint64_t offset;
  uint64_t length;
  SourceRun::Kind kind;
};

class XmlHandler {
 public:
  virtual ~XmlHandler() = default;
  // `attributes` as expat gives them: name, value, ..., null; names with
  // their namespace before a '|'.
  virtual void start(const XmlName& name, const char** attributes, uint64_t offset) = 0;
  virtual void end(const XmlName& name, uint64_t offset) = 0;
  virtual void text(std::string_view utf8, const XmlSource& source) = 0;
};

// Parses the whole document, calling `handler`. On a fault `detail` says
// "line N: " and what is wrong. `encoding` gets the encoding the bytes read
// in ("UTF-8", or as the declaration names it).
Status parseXml(std::string_view bytes, const Limits& limits, XmlHandler* handler,
                std::string* detail, std::string* encoding);

// The value of the attribute with this local name, or null.
const char* attributeOf(const char** attributes, std::string_view local);

// Character data into the builder, mapped as its source says.
void addXmlText(Builder& builder, std::string_view utf8, const XmlSource& source);

}  // namespace qlt::document
