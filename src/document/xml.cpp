// Expat, guarded. Expat itself reads no file: an external entity is loaded
// only by a handler for it, and this library installs none, so a reference
// to one reads as nothing.
// Debian builds expat with DTD support, and only then does it declare the
// guard against entity expansion.
#define XML_DTD 1
#include "xml.h"

#include <expat.h>

#include <array>
#include <cctype>
#include <cstring>

namespace qlt::document {

namespace {

constexpr char kSeparator = '|';

// Expat joins namespace and local name with the separator. A local name cannot hold '|', so the
// last bar is the joint even when the namespace has bars of its own: "a|b|p" gives space "a|b" and
// local "p". Both views point into expat's string and last no longer than the callback.
XmlName split(const char* name) {
  const std::string_view full(name);
  const size_t bar = full.rfind(kSeparator);
  if (bar == std::string_view::npos) return {{}, full};
  return {full.substr(0, bar), full.substr(bar + 1)};
}

struct Parse {
  // Created and freed in parseXml; the callbacks use it to ask for the current byte position and
  // to stop the parse.
  XML_Parser parser = nullptr;
  XmlHandler* handler = nullptr;
  // The same bytes that go to XML_Parse, so an offset from expat indexes this view directly.
  std::string_view bytes;
  int depth = 0;
  int maxDepth = 0;
  bool tooDeep = false;
  std::string declared;  // the encoding the declaration names
};

Parse& of(void* data) {
  return *static_cast<Parse*>(data);
}

uint64_t eventOffset(const Parse& parse) {
  const XML_Index index = XML_GetCurrentByteIndex(parse.parser);
  // Expat gives -1 when it has no position; that must not turn into a huge unsigned offset.
  return index < 0 ? 0 : static_cast<uint64_t>(index);
}

void XMLCALL onStart(void* data, const XML_Char* name, const XML_Char** attributes) {
  Parse& parse = of(data);
  // With maxDepth 2, a third nested element makes depth 3 and stops the parse before the handler
  // sees that element. The flag tells parseXml why, since expat itself reports only an aborted
  // parse.
  if (++parse.depth > parse.maxDepth) {
    parse.tooDeep = true;
    XML_StopParser(parse.parser, XML_FALSE);
    return;
  }
  parse.handler->start(split(name), attributes, eventOffset(parse));
}

void XMLCALL onEnd(void* data, const XML_Char* name) {
  Parse& parse = of(data);
  --parse.depth;
  parse.handler->end(split(name), eventOffset(parse));
}

// Expat reports each stretch of data, each line end and each reference as an
// event of its own, with the bytes the event spans; inside an internal
// entity the event spans nothing and stands at the reference.
void XMLCALL onText(void* data, const XML_Char* text, int length) {
  Parse& parse = of(data);
  const std::string_view utf8(text, static_cast<size_t>(length));
  const uint64_t offset = eventOffset(parse);
  const int count = XML_GetCurrentByteCount(parse.parser);
  XmlSource source{offset, static_cast<uint64_t>(count), SourceRun::Kind::Whole};
  // No span means text from an internal entity, so the span is measured in the bytes: "&ab;" at
  // offset 10 has its semicolon at 13, giving 13 + 1 - 10 = 4.
  if (count == 0) {
    // The reference "&name;" that the text came from.
    const size_t semicolon = parse.bytes.find(';', offset);
    source.length = semicolon == std::string_view::npos ? 0 : semicolon + 1 - offset;
  } else if (static_cast<size_t>(count) == utf8.size()) {
    // Equal lengths mean the text stands in the file byte for byte. This is tested before the code
    // points, so plain ASCII lands here though it would fit both.
    source.kind = SourceRun::Kind::Same;
  } else if (static_cast<size_t>(count) == codePoints(utf8)) {
    // One source byte for each character, as in a single-byte code page: two Cyrillic letters span
    // 2 bytes there and 4 in UTF-8. What fits neither test, such as "&amp;" with 5 bytes for one
    // character, stays Whole.
    source.kind = SourceRun::Kind::PerCharacter;
  }
  parse.handler->text(utf8, source);
}

void XMLCALL onDeclaration(void* data, const XML_Char*, const XML_Char* encoding, int) {
  // The encoding is null when the declaration names none, and declared then stays empty.
  if (encoding != nullptr) of(data).declared = encoding;
}

// An encoding expat does not know itself, by a table of its bytes.
int XMLCALL onUnknownEncoding(void*, const XML_Char* name, XML_Encoding* info) {
  std::array<int32_t, 256> table;
  if (!singleByteTable(name, &table)) return XML_STATUS_ERROR;
  // To expat -1 is a byte that stands for no character, while -2 to -4 would announce sequences of
  // several bytes. Every negative entry therefore becomes -1, which also lets convert stay null.
  for (size_t b = 0; b < table.size(); ++b) info->map[b] = table[b] < 0 ? -1 : table[b];
  info->data = nullptr;
  info->convert = nullptr;
  info->release = nullptr;
  return XML_STATUS_OK;
}

}  // namespace

Status parseXml(std::string_view bytes, const Limits& limits, XmlHandler* handler,
                std::string* detail, std::string* encoding) {
  // XML_Parse takes its length as an int, so a longer document could not be passed in one call.
  if (bytes.size() > static_cast<size_t>(INT32_MAX)) {
    *detail = "too large a document";
    return Status::Refused;
  }
  Parse parse;
  parse.parser = XML_ParserCreateNS(nullptr, kSeparator);
  // The lines below use the parser without another check, so they rely on failAllocation not
  // returning.
  if (parse.parser == nullptr) failAllocation();
  parse.handler = handler;
  parse.bytes = bytes;
  parse.maxDepth = limits.maxDepth;
  XML_SetUserData(parse.parser, &parse);
  XML_SetElementHandler(parse.parser, onStart, onEnd);
  XML_SetCharacterDataHandler(parse.parser, onText);
  XML_SetXmlDeclHandler(parse.parser, onDeclaration);
  XML_SetUnknownEncodingHandler(parse.parser, onUnknownEncoding, nullptr);
  XML_SetParamEntityParsing(parse.parser, XML_PARAM_ENTITY_PARSING_NEVER);
  // Both limits must be in place before the first byte is parsed. The amplification factor is
  // enforced only once the activation threshold of processed bytes is reached, so small documents
  // with a few entities pass.
  if (!XML_SetBillionLaughsAttackProtectionMaximumAmplification(parse.parser,
                                                                limits.maxAmplification) ||
      !XML_SetBillionLaughsAttackProtectionActivationThreshold(parse.parser,
                                                               limits.entityActivation)) {
    XML_ParserFree(parse.parser);
    *detail = "the XML parser has no guard against entity expansion";
    return Status::Unsupported;
  }

  Status status = Status::Ok;
  // The document goes in as one final piece: positions count from its start, and a document that
  // breaks off early is an error instead of a wait for more.
  if (XML_Parse(parse.parser, bytes.data(), static_cast<int>(bytes.size()), XML_TRUE) !=
      XML_STATUS_OK) {
    const XML_Error error = XML_GetErrorCode(parse.parser);
    // Tested first, so that a lack of memory is never reported as a damaged document.
    if (error == XML_ERROR_NO_MEMORY) {
      XML_ParserFree(parse.parser);
      failAllocation();
    }
    const std::string line = "line " + std::to_string(XML_GetCurrentLineNumber(parse.parser));
    // Asked before the error code, which for a stopped parse would name only the abort and not the
    // nesting.
    if (parse.tooDeep) {
      *detail = line + ": elements nested deeper than " + std::to_string(limits.maxDepth);
      status = Status::Refused;
    } else if (error == XML_ERROR_AMPLIFICATION_LIMIT_BREACH) {
      *detail = line + ": entities expand past " +
                std::to_string(static_cast<int>(limits.maxAmplification)) + " times the document";
      status = Status::Refused;
    } else if (error == XML_ERROR_UNKNOWN_ENCODING || error == XML_ERROR_INCORRECT_ENCODING) {
      *detail = line + ": " + XML_ErrorString(error) +
                (parse.declared.empty() ? std::string() : " " + parse.declared);
      // An unknown encoding is one for which onUnknownEncoding had no table, so the file may be
      // sound; an incorrect one contradicts the bytes themselves.
      status = error == XML_ERROR_UNKNOWN_ENCODING ? Status::Unsupported : Status::Damaged;
    } else {
      *detail = line + ": " + XML_ErrorString(error);
      status = Status::Damaged;
    }
  }
  XML_ParserFree(parse.parser);
  // The upper-case copy serves only the comparison: "utf-8" is given back as "UTF-8", while
  // "windows-1251" keeps its own spelling. This runs after a failed parse too, but not after the
  // early returns above.
  std::string declared = parse.declared;
  for (char& c : declared) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  *encoding = declared.empty() || declared == "UTF-8" ? "UTF-8" : parse.declared;
  return status;
}

// The array holds name and value in turn, hence the step of two up to the null name. Namespaces
// are ignored, so "x|id" and "id" both match "id" and the first wins. The value is expat's memory,
// good only during the start call.
const char* attributeOf(const char** attributes, std::string_view local) {
  for (const char** a = attributes; a[0] != nullptr; a += 2) {
    if (split(a[0]).local == local) return a[1];
  }
  return nullptr;
}

// Only whole() needs the length passed; for the other two kinds it follows from the text, as its
// bytes or its code points.
void addXmlText(Builder& builder, std::string_view utf8, const XmlSource& source) {
  switch (source.kind) {
    case SourceRun::Kind::Same:
      builder.same(utf8, source.offset);
      break;
    case SourceRun::Kind::PerCharacter:
      builder.perCharacter(utf8, source.offset);
      break;
    case SourceRun::Kind::Whole:
      builder.whole(utf8, source.offset, source.length);
      break;
  }
}

}  // namespace qlt::document
