// HTML through gumbo, an HTML5 parser: the text of the body as a browser
// lays it out in blocks, entities decoded. The head, scripts, styles,
// comments and attributes are no prose. Gumbo gives each text node its
// decoded text and the source it came from; the two are walked side by side
// to map every character to its bytes, each reference as a whole.
#include <gumbo.h>

#include <array>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "builder.h"

namespace qlt::document {

namespace {

bool isBlock(GumboTag tag) {
  switch (tag) {
    case GUMBO_TAG_ADDRESS:
    case GUMBO_TAG_ARTICLE:
    case GUMBO_TAG_ASIDE:
    case GUMBO_TAG_BLOCKQUOTE:
    case GUMBO_TAG_BODY:
    case GUMBO_TAG_CAPTION:
    case GUMBO_TAG_CENTER:
    case GUMBO_TAG_DD:
    case GUMBO_TAG_DETAILS:
    case GUMBO_TAG_DIR:
    case GUMBO_TAG_DIV:
    case GUMBO_TAG_DL:
    case GUMBO_TAG_DT:
    case GUMBO_TAG_FIELDSET:
    case GUMBO_TAG_FIGCAPTION:
    case GUMBO_TAG_FIGURE:
    case GUMBO_TAG_FOOTER:
    case GUMBO_TAG_FORM:
    case GUMBO_TAG_H1:
    case GUMBO_TAG_H2:
    case GUMBO_TAG_H3:
    case GUMBO_TAG_H4:
    case GUMBO_TAG_H5:
    case GUMBO_TAG_H6:
    case GUMBO_TAG_HEADER:
    case GUMBO_TAG_HGROUP:
    case GUMBO_TAG_HR:
    case GUMBO_TAG_LEGEND:
    case GUMBO_TAG_LI:
    case GUMBO_TAG_LISTING:
    case GUMBO_TAG_MAIN:
    case GUMBO_TAG_MENU:
    case GUMBO_TAG_NAV:
    case GUMBO_TAG_OL:
    case GUMBO_TAG_P:
    case GUMBO_TAG_PLAINTEXT:
    case GUMBO_TAG_PRE:
    case GUMBO_TAG_SECTION:
    case GUMBO_TAG_SUMMARY:
    case GUMBO_TAG_TABLE:
    case GUMBO_TAG_TBODY:
    case GUMBO_TAG_TD:
    case GUMBO_TAG_TFOOT:
    case GUMBO_TAG_TH:
    case GUMBO_TAG_THEAD:
    case GUMBO_TAG_TR:
    case GUMBO_TAG_UL:
    case GUMBO_TAG_XMP:
      return true;
    default:
      return false;
  }
}

// Elements whose content no reader sees as prose.
bool isSkipped(const GumboNode* node) {
  if (node->type == GUMBO_NODE_TEMPLATE) return true;
  if (node->v.element.tag_namespace != GUMBO_NAMESPACE_HTML) return true;  // SVG, MathML
  switch (node->v.element.tag) {
    case GUMBO_TAG_HEAD:
    case GUMBO_TAG_SCRIPT:
    case GUMBO_TAG_STYLE:
    case GUMBO_TAG_NOSCRIPT:
    case GUMBO_TAG_NOEMBED:
    case GUMBO_TAG_NOFRAMES:
    case GUMBO_TAG_TEXTAREA:
    case GUMBO_TAG_SELECT:
    case GUMBO_TAG_IFRAME:
    case GUMBO_TAG_OBJECT:
    case GUMBO_TAG_TITLE:
      return true;
    default:
      return false;
  }
}

bool keepsBlanks(GumboTag tag) {
  return tag == GUMBO_TAG_PRE || tag == GUMBO_TAG_LISTING || tag == GUMBO_TAG_PLAINTEXT ||
         tag == GUMBO_TAG_XMP;
}

class Walk {
 public:
  Walk(const char* file, Extracted* out) : file_(file), builder_(out) {}

  void run(const GumboNode* root);
  bool finish(uint64_t end) { return builder_.finish(end); }

 private:
  void text(const GumboText& node);
  // The source and the decoded bytes that one reference took, or none.
  struct Taken {
    size_t source = 0;
    size_t decoded = 0;
  };
  Taken reference(std::string_view source, std::string_view decoded, uint64_t base);
  uint64_t offsetOf(const char* p) const { return static_cast<uint64_t>(p - file_); }
  uint64_t startOf(const GumboNode* node) const { return node->v.element.start_pos.offset; }
  uint64_t endOf(const GumboNode* node) const {
    const GumboElement& e = node->v.element;
    return e.original_end_tag.length > 0 ? e.end_pos.offset : e.start_pos.offset;
  }

  const char* file_;
  Builder builder_;
  References references_;
  int preformatted_ = 0;
};

// Depth first without recursion: a page may nest elements as deep as it
// likes.
void Walk::run(const GumboNode* root) {
  struct Step {
    const GumboNode* node;
    unsigned next;  // the next child to visit
  };
  std::vector<Step> stack;
  stack.push_back({root, 0});
  while (!stack.empty()) {
    Step& step = stack.back();
    const GumboNode* node = step.node;
    if (step.next == 0) {
      const GumboTag tag = node->v.element.tag;
      if (isBlock(tag)) builder_.boundary(startOf(node));
      if (tag == GUMBO_TAG_BR) builder_.lineBreak(startOf(node));
      if (keepsBlanks(tag) && preformatted_++ == 0) builder_.setCollapse(false);
    }
    const GumboVector& children = node->v.element.children;
    if (step.next < children.length) {
      const auto* child = static_cast<const GumboNode*>(children.data[step.next++]);
      if (child->type == GUMBO_NODE_ELEMENT) {
        if (!isSkipped(child)) stack.push_back({child, 0});
      } else if (child->type == GUMBO_NODE_TEXT || child->type == GUMBO_NODE_WHITESPACE ||
                 child->type == GUMBO_NODE_CDATA) {
        text(child->v.text);
      }
      continue;
    }
    const GumboTag tag = node->v.element.tag;
    if (keepsBlanks(tag) && --preformatted_ == 0) builder_.setCollapse(true);
    if (isBlock(tag)) builder_.boundary(endOf(node));
    stack.pop_back();
  }
}

// How many bytes from the start of both read alike (the first one does),
// up to what the source may write otherwise: a reference, a CR, a NUL.
size_t sameRun(std::string_view source, std::string_view decoded) {
  size_t n = 1;
  while (n < source.size() && n < decoded.size() && source[n] == decoded[n] && source[n] != '&' &&
         source[n] != '\r' && source[n] != '\0')
    ++n;
  return n;
}

// A reference at the start of `source` that the decoded text reads as
// decoded, as one whole stretch of the prose at `base`.
Walk::Taken Walk::reference(std::string_view source, std::string_view decoded, uint64_t base) {
  const size_t length = referenceLength(source);
  if (length <= 1) return {};
  const std::string& reads = references_.decode(source.substr(0, length));
  if (reads == source.substr(0, length) || decoded.substr(0, reads.size()) != reads) return {};
  builder_.whole(reads, base, length);
  return {length, reads.size()};
}

// Walks the node's source and its decoded text side by side. What differs
// between them: references, CR LF read as LF, a NUL, and a line end that the
// parser drops (the first one in <pre>).
void Walk::text(const GumboText& node) {
  const std::string_view source(node.original_text.data, node.original_text.length);
  // Gumbo writes a numeric reference past U+10FFFF as bytes that are no
  // UTF-8; they read as U+FFFD, here and in References alike.
  std::string repaired;
  std::string_view decoded(node.text);
  if (!isValidUtf8(decoded)) {
    repaired = repairedUtf8(decoded);
    decoded = repaired;
  }
  const uint64_t base =
      node.original_text.length > 0 ? offsetOf(node.original_text.data) : node.start_pos.offset;
  size_t i = 0;
  size_t j = 0;
  while (i < source.size() && j < decoded.size()) {
    const char c = source[i];
    if (c == '&') {
      const Taken taken = reference(source.substr(i), decoded.substr(j), base + i);
      if (taken.source > 0) {
        i += taken.source;
        j += taken.decoded;
        continue;
      }
    }
    if (c == '\r' && decoded[j] == '\n') {
      const size_t length = i + 1 < source.size() && source[i + 1] == '\n' ? 2 : 1;
      builder_.whole("\n", base + i, length);
      i += length;
      ++j;
      continue;
    }
    if (c == '\0' && decoded.substr(j, 3) == "\xEF\xBF\xBD") {
      builder_.whole("\xEF\xBF\xBD", base + i, 1);
      ++i;
      j += 3;
      continue;
    }
    if (c == decoded[j]) {
      const size_t n = sameRun(source.substr(i), decoded.substr(j));
      builder_.same(decoded.substr(j, n), base + i);
      i += n;
      j += n;
      continue;
    }
    if (c == '\n' || c == '\0') {  // dropped by the parser
      ++i;
      continue;
    }
    break;  // no longer in step: the rest stands for the rest
  }
  if (j < decoded.size()) {
    builder_.whole(decoded.substr(j), base + i, source.size() > i ? source.size() - i : 0);
  }
}

// The parser's memory, freed at once. Gumbo frees its tree node by node
// with a recursion as deep as the page nests its elements, which a hostile
// page can make deep enough to end the process; freeing the arena is flat.
class Arena {
 public:
  Arena() = default;
  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;
  ~Arena() {
    for (void* block : blocks_) std::free(block);
  }
  static void* allocate(void* arena, size_t size) { return static_cast<Arena*>(arena)->take(size); }
  static void release(void*, void*) {}

 private:
  void* take(size_t size) {
    size = (size + 15) & ~size_t{15};
    if (size > kBlock / 4) return keep(std::malloc(size));
    if (left_ < size) {
      current_ = static_cast<char*>(keep(std::malloc(kBlock)));
      left_ = kBlock;
    }
    void* p = current_;
    current_ += size;
    left_ -= size;
    return p;
  }
  void* keep(void* block) {
    if (block == nullptr) failAllocation();
    blocks_.push_back(block);
    return block;
  }
  static constexpr size_t kBlock = size_t{1} << 20;
  std::vector<void*> blocks_;
  char* current_ = nullptr;
  size_t left_ = 0;
};

// The tree lives as long as the arena; it is never destroyed by gumbo.
GumboOutput* parseHtml(std::string_view bytes, Arena* arena) {
  GumboOptions options = kGumboDefaultOptions;
  options.allocator = Arena::allocate;
  options.deallocator = Arena::release;
  options.userdata = arena;
  options.max_errors = 0;  // the parse errors are of no use here
  return gumbo_parse_with_options(&options, bytes.data(), bytes.size());
}

bool isNameStart(char c) {
  return std::isalpha(static_cast<unsigned char>(c)) != 0;
}

// Elements that stand without an end tag, or whose end the next of their
// kind implies: they do not deepen a page.
bool needsNoEnd(std::string_view name) {
  static constexpr std::array<std::string_view, 27> kNames = {
      "area", "base",  "br",     "col",    "embed",    "hr",    "img",   "input", "link",
      "meta", "param", "source", "track",  "wbr",      "p",     "li",    "dt",    "dd",
      "tr",   "td",    "th",     "option", "optgroup", "thead", "tbody", "tfoot", "colgroup"};
  std::string lower(name);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (std::string_view known : kNames)
    if (lower == known) return true;
  return false;
}

// Where the tag name that starts at `from` ends.
size_t nameEnd(std::string_view page, size_t from) {
  size_t to = from;
  while (to < page.size() && (std::isalnum(static_cast<unsigned char>(page[to])) != 0 ||
                              page[to] == '-' || page[to] == ':'))
    ++to;
  return to;
}

// A bound on how deep the page nests, before the parser sees it: start tags
// less end tags, comments left out. Returns the line where the count passes
// `limit`, or 0.
size_t tooDeepAt(std::string_view page, int limit) {
  long open = 0;
  size_t line = 1;
  for (size_t i = 0; i < page.size(); ++i) {
    const char c = page[i];
    if (c == '\n') ++line;
    if (c != '<' || i + 1 >= page.size()) continue;
    if (page.compare(i, 4, "<!--") == 0) {
      const size_t end = page.find("-->", i + 4);
      if (end == std::string_view::npos) break;
      for (size_t k = i; k < end; ++k) line += page[k] == '\n';
      i = end + 2;
      continue;
    }
    const bool closing = page[i + 1] == '/';
    const size_t from = i + (closing ? 2 : 1);
    if (from >= page.size() || !isNameStart(page[from])) continue;
    const size_t to = nameEnd(page, from);
    if (needsNoEnd(page.substr(from, to - from))) continue;
    const size_t gt = page.find('>', to);
    if (!closing && gt != std::string_view::npos && gt > 0 && page[gt - 1] == '/') continue;
    open += closing ? -1 : 1;
    if (open < 0) open = 0;
    if (open > limit) return line;
  }
  return 0;
}

}  // namespace

const std::string& References::decode(std::string_view reference) {
  const auto found = known_.find(reference);
  if (found != known_.end()) return found->second;
  const std::string page = "<p>" + std::string(reference);
  std::string reads(reference);
  Arena arena;
  GumboOutput* output = parseHtml(page, &arena);
  // html > body > p > text
  const GumboNode* node = output->root;
  for (int depth = 0; depth < 3 && node != nullptr; ++depth) {
    const GumboVector& children = node->v.element.children;
    const GumboNode* next = nullptr;
    for (unsigned k = 0; k < children.length && next == nullptr; ++k) {
      const auto* child = static_cast<const GumboNode*>(children.data[k]);
      if (child->type != GUMBO_NODE_ELEMENT) continue;
      const GumboTag tag = child->v.element.tag;
      if (tag == GUMBO_TAG_BODY || tag == GUMBO_TAG_P) next = child;
    }
    if (depth == 2) break;
    node = next;
  }
  if (node != nullptr && node->type == GUMBO_NODE_ELEMENT && node->v.element.tag == GUMBO_TAG_P &&
      node->v.element.children.length > 0) {
    const auto* child = static_cast<const GumboNode*>(node->v.element.children.data[0]);
    if (child->type == GUMBO_NODE_TEXT || child->type == GUMBO_NODE_WHITESPACE)
      reads = repairedUtf8(child->v.text.text);
  }
  return known_.emplace(std::string(reference), std::move(reads)).first->second;
}

Status readHtml(std::string_view bytes, const Options& options, Extracted* out,
                std::string* detail) {
  std::string decoded;
  std::string_view text;
  if (!textOfFile(bytes, options, &decoded, &text, out, detail)) return Status::Unsupported;
  const bool utf8 = text.data() == bytes.data();
  if (text.size() >= UINT32_MAX) {
    *detail = "too large a text";
    return Status::Refused;
  }
  if (const size_t line = tooDeepAt(text, options.limits.maxHtmlOpen)) {
    *detail = "line " + std::to_string(line) + ": more than " +
              std::to_string(options.limits.maxHtmlOpen) + " elements open at once";
    return Status::Refused;
  }
  out->parts = {""};
  // The parser would take a byte order mark for text of the body.
  const size_t start = text.substr(0, 3) == "\xEF\xBB\xBF" ? 3 : 0;
  Arena arena;
  GumboOutput* output = parseHtml(text.substr(start), &arena);
  Walk walk(text.data() + start, out);
  walk.run(output->root);
  const bool fits = walk.finish(text.size() - start);
  if (!fits) {
    *detail = "too large a text";
    return Status::Refused;
  }
  if (start > 0) {
    for (SourceRun& run : out->runs) run.source += static_cast<uint32_t>(start);
  }
  if (!utf8) spansToSingleByte(text, out);
  return Status::Ok;
}

}  // namespace qlt::document
