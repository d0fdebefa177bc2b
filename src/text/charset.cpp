#include <enca.h>

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>

#include "text.h"

namespace qlt {

namespace {

using Bytes = std::string_view;

bool startsWith(Bytes bytes, Bytes prefix) {
  return bytes.substr(0, prefix.size()) == prefix;
}

uint32_t little16(Bytes b, size_t at) {
  // Both bytes widen to int; their sum of 16 bits is never negative.
  return static_cast<uint32_t>(static_cast<unsigned char>(b[at]) |
                               static_cast<unsigned char>(b[at + 1]) << 8);
}

uint32_t little32(Bytes b, size_t at) {
  return little16(b, at) | little16(b, at + 2) << 16;
}

// What a zip archive holds, from the names of its entries (and the
// "mimetype" entry that OpenDocument and EPUB store first, uncompressed).
// Reads only the local headers that stand within `head`.
const char* zipKind(Bytes head) {
  size_t at = 0;
  while (at + 30 <= head.size() && startsWith(head.substr(at), "PK\x03\x04")) {
    const uint32_t flags = little16(head, at + 6);
    const uint32_t stored = little32(head, at + 18);
    const size_t nameLength = little16(head, at + 26);
    const size_t extraLength = little16(head, at + 28);
    if (at + 30 + nameLength > head.size()) break;
    const Bytes name = head.substr(at + 30, nameLength);
    if (startsWith(name, "word/")) return "a Word document (zip)";
    if (startsWith(name, "xl/")) return "an Excel workbook (zip)";
    if (startsWith(name, "ppt/")) return "a PowerPoint presentation (zip)";
    if (name == "mimetype") {
      const Bytes type = head.substr(std::min(head.size(), at + 30 + nameLength + extraLength), 64);
      if (startsWith(type, "application/epub+zip")) return "an EPUB book (zip)";
      if (startsWith(type, "application/vnd.oasis.opendocument.text"))
        return "an OpenDocument text (zip)";
      if (startsWith(type, "application/vnd.oasis.opendocument.spreadsheet"))
        return "an OpenDocument spreadsheet (zip)";
      if (startsWith(type, "application/vnd.oasis.opendocument.presentation"))
        return "an OpenDocument presentation (zip)";
    }
    // With a data descriptor the sizes follow the data, and the next header
    // cannot be found without inflating.
    if ((flags & 0x08) != 0) break;
    at += 30 + nameLength + extraLength + stored;
  }
  return "a zip archive";
}

// The stream names of a compound file's directory are UTF-16LE; the
// directory often stands within the first sectors.
const char* compoundKind(Bytes head) {
  auto holds = [&](const char* name) {
    std::string wide;
    for (const char* c = name; *c != '\0'; ++c) {
      wide += *c;
      wide += '\0';
    }
    return head.find(wide) != Bytes::npos;
  };
  if (holds("WordDocument")) return "a Word 97-2003 document";
  if (holds("Workbook")) return "an Excel 97-2003 workbook";
  if (holds("PowerPoint Document")) return "a PowerPoint 97-2003 presentation";
  return "an Office 97-2003 document (compound file)";
}

bool windowsProgram(Bytes head) {
  if (!startsWith(head, "MZ") || head.size() < 0x40) return false;
  const size_t pe = little32(head, 0x3C);
  return pe + 4 <= head.size() && head.substr(pe, 4) == Bytes("PE\0\0", 4);
}

// The first bytes of the binary formats a writer is likely to have beside
// texts, and what each is.
struct Signature {
  Bytes magic;
  size_t at;
  const char* kind;
};
constexpr Signature kSignatures[] = {
    {"%PDF-", 0, "a PDF document"},
    {"{\\rtf", 0, "an RTF document"},
    {Bytes("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8), 0, nullptr},  // compound file: compoundKind
    {"\x1F\x8B", 0, "a gzip archive"},
    {Bytes("\xFD"
           "7zXZ\0",
           6),
     0, "an xz archive"},
    {"\x28\xB5\x2F\xFD", 0, "a zstd archive"},
    {"7z\xBC\xAF\x27\x1C", 0, "a 7-Zip archive"},
    {"Rar!\x1A\x07", 0, "a RAR archive"},
    {"ustar", 257, "a tar archive"},
    {"\x7F"
     "ELF",
     0, "a program (ELF)"},
    {"\x89PNG\r\n\x1A\n", 0, "a PNG image"},
    {"\xFF\xD8\xFF", 0, "a JPEG image"},
    {"GIF87a", 0, "a GIF image"},
    {"GIF89a", 0, "a GIF image"},
    {"AT&TFORM", 0, "a DjVu document"},
    {Bytes("SQLite format 3\0", 16), 0, "an SQLite database"},
};

// What the file is when its first bytes say it is no text; nullptr when
// they do not.
const char* binaryKind(Bytes head) {
  if (startsWith(head, "PK\x03\x04") || startsWith(head, "PK\x05\x06")) return zipKind(head);
  for (const Signature& s : kSignatures) {
    if (s.at > head.size() || !startsWith(head.substr(s.at), s.magic)) continue;
    return s.kind != nullptr ? s.kind : compoundKind(head);
  }
  // bzip2: "BZh", the block size, and the block magic (the digits of pi).
  if (head.size() >= 10 && startsWith(head, "BZh") && head[3] >= '1' && head[3] <= '9' &&
      head.substr(4, 6) == "\x31\x41\x59\x26\x53\x59")
    return "a bzip2 archive";
  if (windowsProgram(head)) return "a Windows program";
  return nullptr;
}

bool isControl(unsigned char byte, bool wordProcessorText) {
  if (byte >= 0x20) return false;
  switch (byte) {
    case '\t':
    case '\n':
    case '\f':
    case '\r':
    case 0x1A:  // the end-of-file mark of old editors
      return false;
    case 0x1F:
      return !wordProcessorText;
    default:
      return true;
  }
}

// What binary data the text's first bytes are, when more than 1% of them
// are control bytes; nullptr for a text.
const char* controlKind(Bytes text, bool wordProcessorText) {
  size_t even = 0, odd = 0;
  for (size_t i = 0; i < text.size(); ++i)
    if (isControl(static_cast<unsigned char>(text[i]), wordProcessorText))
      ++(i % 2 == 0 ? even : odd);
  const size_t controls = even + odd;
  if (controls * 100 <= text.size()) return nullptr;
  // In UTF-16, ASCII has a zero and Cyrillic a 4 as the high byte of its
  // code unit: control bytes in every other byte, and few in the others.
  if (controls * 5 >= text.size() && std::max(even, odd) >= controls / 10 * 9)
    return "a UTF-16 text without a byte order mark";
  return "a binary file";
}

bool isCyrillicLetter(char32_t code) {
  return (code >= 0x0410 && code <= 0x044F) || code == 0x0401 || code == 0x0451;
}

bool isUpperCyrillic(char32_t code) {
  return (code >= 0x0410 && code <= 0x042F) || code == 0x0401;
}

// The detector's answer held against the text: in that code page nearly
// every byte beyond ASCII must be a Russian letter, and most letters lower
// case, as in prose. A text in another code page read so comes out as
// pseudographics, or with the cases swapped.
bool readsAsRussian(Bytes sample, char32_t (*decode)(unsigned char)) {
  size_t high = 0, letters = 0, upper = 0;
  for (char c : sample) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x80) continue;
    ++high;
    const char32_t code = decode(byte);
    if (!isCyrillicLetter(code)) continue;
    ++letters;
    if (isUpperCyrillic(code)) ++upper;
  }
  return letters * 10 >= high * 9 && upper * 2 < letters;
}

// enca ends the process when an allocation of its own fails, and takes some
// 70 KB besides a copy of the sample. So the room for that, and for the
// heap's growth around it, is asked for first, and given back for enca to
// use; when it cannot be had, memory has run out here, and this says so as
// operator new does: the handler first (which may hold memory back for the
// message), then std::bad_alloc. The margin is wide: room for one sample and
// 256 KB was once found and enca's own allocation still failed, when a
// change elsewhere moved the heap. Asking costs a mapping, never a page.
constexpr size_t kDetectorRoomBytes = size_t{256} << 10;
constexpr size_t kDetectorRoomSamples = 4;

void makeRoomForDetector(size_t sampleBytes) {
  void* room = std::malloc(kDetectorRoomSamples * sampleBytes + kDetectorRoomBytes);
  if (room != nullptr) {
    std::free(room);
    return;
  }
  if (const std::new_handler handler = std::get_new_handler()) handler();
  throw std::bad_alloc();
}

// enca's answer on the sample, as iconv names it; empty when it found too
// little to go on, or ASCII only.
std::string detectorAnswer(Bytes sample) {
  makeRoomForDetector(sample.size());
  EncaAnalyser analyser = enca_analyser_alloc("ru");
  if (analyser == nullptr) return {};
  const EncaEncoding found = enca_analyse_const(
      analyser, reinterpret_cast<const unsigned char*>(sample.data()), sample.size());
  enca_analyser_free(analyser);
  if (found.charset == ENCA_CS_UNKNOWN) return {};
  const char* name = enca_charset_name(found.charset, ENCA_NAME_STYLE_ICONV);
  if (name == nullptr) name = enca_charset_name(found.charset, ENCA_NAME_STYLE_ENCA);
  if (name == nullptr || std::strcmp(name, "ASCII") == 0) return {};
  return name;
}

// How many bytes are C0..FF, which in valid UTF-8 begin the characters
// beyond ASCII: eight bytes at a time, as a whole novel passes here.
int64_t leadBytes(const unsigned char* bytes, size_t n) {
  constexpr uint64_t kTopBits = 0x8080808080808080ull;
  int64_t count = 0;
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t word;
    std::memcpy(&word, bytes + i, 8);
    // Bit 6 of each byte moves to bit 7 of the same byte.
    count += std::popcount(word & (word << 1) & kTopBits);
  }
  for (; i < n; ++i) count += bytes[i] >= 0xC0;
  return count;
}

// A UTF-16 byte order mark before a text rather than by chance ("яю" in
// Windows-1251): its code units include line ends, blanks or other ASCII,
// whose high byte is zero, where a text in a code page has no zero bytes.
bool utf16Plausible(Bytes units, bool littleEndian) {
  const size_t count = units.size() / 2;
  size_t ascii = 0;
  for (size_t k = 0; k < count; ++k) ascii += units[2 * k + (littleEndian ? 1 : 0)] == '\0';
  return ascii * 100 >= count;
}

TextVerdict verdictOf(TextKind kind) {
  TextVerdict v;
  v.kind = kind;
  return v;
}

}  // namespace

TextSniffer::TextSniffer(int64_t textStart, bool wordProcessorText)
    : textStart_(textStart < 0 ? 0 : textStart),
      wordProcessorText_(wordProcessorText),
      windowOffset_(textStart_) {
  sample_.reserve(kSampleBytes);
}

bool TextSniffer::decided() const {
  return early_.has_value() || (headChecked_ && utf8RuledOut_ && sample_.size() >= kSampleBytes);
}

void TextSniffer::take(const unsigned char* bytes, size_t n) {
  if (early_ || n == 0) return;
  takeHead(bytes, n);
  if (early_) return;
  // The text's part of these bytes.
  const int64_t end = taken_ + static_cast<int64_t>(n);
  if (end > textStart_) {
    const size_t skip = taken_ >= textStart_ ? 0 : static_cast<size_t>(textStart_ - taken_);
    const unsigned char* text = bytes + skip;
    const size_t length = n - skip;
    takeSample(text, length);
    // Through the window in pieces, so that it stays small.
    for (size_t done = 0; done < length && !utf8RuledOut_;) {
      const size_t piece = std::min(length - done, size_t{1} << 16);
      window_.append(reinterpret_cast<const char*>(text + done), piece);
      done += piece;
      scanText(false);
    }
  }
  taken_ = end;
}

void TextSniffer::takeHead(const unsigned char* bytes, size_t n) {
  const size_t limit = static_cast<size_t>(textStart_) + kHeadBytes;
  if (head_.size() < limit)
    head_.append(reinterpret_cast<const char*>(bytes), std::min(n, limit - head_.size()));
  if (head_.size() >= limit) checkHead();
}

// The signatures, the byte order marks and the control bytes, once the head
// is whole (or the file ends before).
void TextSniffer::checkHead() {
  if (headChecked_) return;
  headChecked_ = true;
  const Bytes head(head_);
  if (const char* kind = binaryKind(head)) {
    early_ = verdictOf(TextKind::NotText);
    early_->looksLike = kind;
    return;
  }
  const Bytes text = head.substr(std::min(head.size(), static_cast<size_t>(textStart_)));
  if (startsWith(text, Bytes(reinterpret_cast<const char*>(kByteOrderMark), 3))) {
    early_ = verdictOf(TextKind::Utf8);
    return;
  }
  if (startsWith(text, "\xFF\xFE") && utf16Plausible(text.substr(2), true)) {
    early_ = verdictOf(TextKind::Utf16Le);
    return;
  }
  if (startsWith(text, "\xFE\xFF") && utf16Plausible(text.substr(2), false)) {
    early_ = verdictOf(TextKind::Utf16Be);
    return;
  }
  if (const char* kind = controlKind(text, wordProcessorText_)) {
    early_ = verdictOf(TextKind::NotText);
    early_->looksLike = kind;
  }
}

void TextSniffer::takeSample(const unsigned char* bytes, size_t n) {
  const auto* end = bytes + n;
  for (const unsigned char* at = bytes; at < end && sample_.size() < kSampleBytes;) {
    const auto* lineEnd =
        static_cast<const unsigned char*>(std::memchr(at, '\n', static_cast<size_t>(end - at)));
    const unsigned char* stop = lineEnd != nullptr ? lineEnd + 1 : end;
    if (!skippingLine_) {
      const size_t room = kSampleBytes - sample_.size();
      const size_t length = std::min(static_cast<size_t>(stop - at), room);
      lineBeyondAscii_ = lineBeyondAscii_ ||
                         std::any_of(at, at + length, [](unsigned char b) { return b >= 0x80; });
      sample_.append(reinterpret_cast<const char*>(at), length);
      if (sample_.size() == kSampleBytes && !lineBeyondAscii_) {
        // Full inside a line of ASCII: that line says nothing, and room is
        // made for the next ones.
        sample_.resize(lineStart_);
        skippingLine_ = lineEnd == nullptr || at + length < stop;
      }
    }
    if (lineEnd != nullptr) {
      if (!lineBeyondAscii_) sample_.resize(lineStart_);
      lineStart_ = sample_.size();
      lineBeyondAscii_ = false;
      skippingLine_ = false;
    }
    at = stop;
  }
}

// Counts the valid characters and the bad bytes of window_, and keeps a
// character cut off at its end for the next piece.
void TextSniffer::scanText(bool atEnd) {
  if (utf8RuledOut_) return;
  const auto* bytes = reinterpret_cast<const unsigned char*>(window_.data());
  const size_t n = window_.size();
  size_t i = 0;
  while (i < n) {
    const Utf8Scan scan = scanUtf8(bytes + i, n - i);
    if (scan.beyondAscii) {
      beyondAscii_ = true;
      multibyte_ += leadBytes(bytes + i, scan.valid);
    }
    i += scan.valid;
    if (i >= n || (!atEnd && n - i < 4)) break;
    const int64_t offset = windowOffset_ + static_cast<int64_t>(i);
    ++badBytes_;
    if (firstBad_ < 0) firstBad_ = offset;
    badRun_ = lastBad_ == offset - 1 ? badRun_ + 1 : 1;
    longestBadRun_ = std::max(longestBadRun_, badRun_);
    lastBad_ = offset;
    ++i;
    // Four bad bytes in a row are no damage but a Cyrillic code page's
    // word: the rest of the text need not be scanned.
    if (longestBadRun_ > 3) {
      utf8RuledOut_ = true;
      window_.clear();
      return;
    }
  }
  window_.erase(0, i);
  windowOffset_ += static_cast<int64_t>(i);
}

TextVerdict TextSniffer::finish() {
  checkHead();
  if (early_) return *early_;
  scanText(true);
  if (badBytes_ == 0) return verdictOf(beyondAscii_ ? TextKind::Utf8 : TextKind::Cp866);
  if (!lineBeyondAscii_) sample_.resize(lineStart_);

  // A few bad bytes among many valid characters are damage to a UTF-8 text.
  // A Cyrillic code page's text is a run of bad bytes for every word of
  // three letters or more, and has few valid characters beyond ASCII (they
  // come about by chance), so neither rule lets it pass.
  const int64_t textBytes = windowOffset_ - textStart_;
  if (!utf8RuledOut_ && badBytes_ * 1000 <= textBytes && multibyte_ >= 4 * badBytes_) {
    TextVerdict v = verdictOf(TextKind::DamagedUtf8);
    v.badBytes = badBytes_;
    v.firstBadOffset = firstBad_;
    return v;
  }

  TextVerdict v = verdictOf(TextKind::Cp866);
  const std::string answer = detectorAnswer(sample_);
  if (answer.empty() || answer == "IBM866") return v;
  if (answer == "CP1251" && readsAsRussian(sample_, unicodeOfWindows1251)) {
    v.kind = TextKind::Windows1251;
    return v;
  }
  if (answer == "KOI8-R" && readsAsRussian(sample_, unicodeOfKoi8r)) {
    v.kind = TextKind::Koi8r;
    return v;
  }
  v.detectorSaid = answer;
  return v;
}

const char* nameOf(TextKind kind) {
  switch (kind) {
    case TextKind::Utf8:
      return "UTF-8";
    case TextKind::DamagedUtf8:
      return "damaged UTF-8";
    case TextKind::Utf16Le:
      return "UTF-16LE";
    case TextKind::Utf16Be:
      return "UTF-16BE";
    case TextKind::Windows1251:
      return "Windows-1251";
    case TextKind::Koi8r:
      return "KOI8-R";
    case TextKind::Cp866:
      return "CP866";
    case TextKind::NotText:
      break;
  }
  return "not a text";
}

TextVerdict classifyText(const unsigned char* bytes, size_t n, int64_t textStart,
                         bool wordProcessorText) {
  TextSniffer sniffer(textStart, wordProcessorText);
  sniffer.take(bytes, n);
  return sniffer.finish();
}

}  // namespace qlt
