// Markdown through md4c, whose text callbacks point into the source: the
// prose of paragraphs, headings, list items, quotes and table cells, with
// link text and image descriptions. Code, raw HTML (comments among it), the
// addresses of links and autolinks, reference definitions and a front
// matter block are no prose.
#include <md4c.h>

#include <array>
#include <vector>

#include "builder.h"

namespace qlt::document {

namespace {

struct Link {
  Builder::Mark mark;
  std::string href;
};

struct Parse {
  explicit Parse(Extracted* out) : builder(out) {}
  std::string_view source;  // what md4c parses
  uint64_t base = 0;        // its offset in the text the spans count in
  Builder builder;
  References references;
  std::vector<Link> links;
  uint64_t lastEnd = 0;  // where the last text that md4c reported ended
};

Parse& of(void* userdata) {
  return *static_cast<Parse*>(userdata);
}

int onBlock(MD_BLOCKTYPE, void*, void* userdata) {
  Parse& parse = of(userdata);
  parse.builder.boundary(parse.lastEnd);
  return 0;
}

int onEnterSpan(MD_SPANTYPE type, void* detail, void* userdata) {
  Parse& parse = of(userdata);
  if (type == MD_SPAN_A) {
    const auto* a = static_cast<const MD_SPAN_A_DETAIL*>(detail);
    parse.links.push_back({parse.builder.mark(), std::string(a->href.text, a->href.size)});
  }
  return 0;
}

// A link whose text is its own address (an autolink, a bare address) is no
// prose: the address goes again.
int onLeaveSpan(MD_SPANTYPE type, void*, void* userdata) {
  Parse& parse = of(userdata);
  if (type != MD_SPAN_A || parse.links.empty()) return 0;
  const Link link = parse.links.back();
  parse.links.pop_back();
  std::string_view text = parse.builder.textSince(link.mark);
  // The blank before the link, written when its text came.
  if (!text.empty() && text[0] == ' ' && link.mark.blankPending) text.remove_prefix(1);
  if (text.empty()) return 0;
  for (std::string_view scheme : {"", "mailto:", "http://"}) {
    if (link.href.size() == scheme.size() + text.size() &&
        link.href.compare(0, scheme.size(), scheme) == 0 &&
        link.href.compare(scheme.size(), std::string::npos, text) == 0) {
      parse.builder.rollback(link.mark);
      break;
    }
  }
  return 0;
}

int onText(MD_TEXTTYPE type, const MD_CHAR* text, MD_SIZE size, void* userdata) {
  Parse& parse = of(userdata);
  const std::string_view source = parse.source;
  // Where md4c's text stands in the source; a few pieces (a soft break, a
  // replaced NUL) come from md4c's own constants and stand where the last
  // piece ended.
  const bool inSource = text >= source.data() && text + size <= source.data() + source.size();
  const uint64_t at =
      inSource ? parse.base + static_cast<uint64_t>(text - source.data()) : parse.lastEnd;
  if (inSource) parse.lastEnd = at + size;
  Builder& builder = parse.builder;
  switch (type) {
    case MD_TEXT_NORMAL:
      if (inSource) builder.same(std::string_view(text, size), at);
      break;
    case MD_TEXT_NULLCHAR:
      builder.whole("\xEF\xBF\xBD", at, 1);
      break;
    case MD_TEXT_BR:
      builder.lineBreak(at);
      break;
    case MD_TEXT_SOFTBR:
      builder.whole(" ", at, 1);
      break;
    case MD_TEXT_ENTITY: {
      const std::string_view reference(text, size);
      builder.whole(parse.references.decode(reference), at, size);
      break;
    }
    case MD_TEXT_CODE:
    case MD_TEXT_HTML:
    case MD_TEXT_LATEXMATH:
      break;
  }
  return 0;
}

// The length of a front matter block at the start: a line "---", then lines
// up to one that is "---" or "..." (blanks after either allowed). 0 when
// there is none: without its closing line a "---" is a rule.
size_t frontMatter(std::string_view text) {
  auto lineEnd = [&](size_t from) {
    const size_t end = text.find('\n', from);
    return end == std::string_view::npos ? text.size() : end;
  };
  auto isFence = [&](size_t from, size_t end, bool opening) {
    std::string_view line = text.substr(from, end - from);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r'))
      line.remove_suffix(1);
    return line == "---" || (!opening && line == "...");
  };
  size_t end = lineEnd(0);
  if (!isFence(0, end, true)) return 0;
  while (end < text.size()) {
    const size_t from = end + 1;
    end = lineEnd(from);
    if (isFence(from, end, false)) return end < text.size() ? end + 1 : end;
  }
  return 0;
}

}  // namespace

Status readMarkdown(std::string_view bytes, const Options& options, Extracted* out,
                    std::string* detail) {
  std::string decoded;
  std::string_view text;
  if (!textOfFile(bytes, options, &decoded, &text, out, detail)) return Status::Unsupported;
  const bool utf8 = text.data() == bytes.data();
  out->parts = {""};
  Parse parse(out);
  parse.base = text.substr(0, 3) == "\xEF\xBB\xBF" ? 3 : 0;
  parse.base += frontMatter(text.substr(parse.base));
  parse.source = text.substr(parse.base);
  parse.lastEnd = parse.base;

  MD_PARSER parser{};
  parser.flags =
      MD_FLAG_TABLES | MD_FLAG_STRIKETHROUGH | MD_FLAG_TASKLISTS | MD_FLAG_PERMISSIVEAUTOLINKS;
  parser.enter_block = onBlock;
  parser.leave_block = onBlock;
  parser.enter_span = onEnterSpan;
  parser.leave_span = onLeaveSpan;
  parser.text = onText;
  if (parse.source.size() >= UINT32_MAX) {
    *detail = "too large a text";
    return Status::Refused;
  }
  // The callbacks never stop it: only memory that ran out does.
  if (md_parse(parse.source.data(), static_cast<MD_SIZE>(parse.source.size()), &parser, &parse) !=
      0)
    failAllocation();
  if (!parse.builder.finish(text.size())) {
    *detail = "too large a text";
    return Status::Refused;
  }
  if (!utf8) spansToSingleByte(text, out);
  return Status::Ok;
}

}  // namespace qlt::document
