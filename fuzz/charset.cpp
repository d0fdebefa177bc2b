// What a file holds, and the decoders, on arbitrary bytes:
//   byte 0  the size of the pieces the classifier is handed (1..256, or the
//           whole at 0)
//   byte 1  odd: a word-processor text, starting behind its 128 bytes
//   then    the file.
// The Windows-1251, KOI8-R and UTF-8 decoders, and the entries that read
// the two code pages, are held to iconv: where it takes the bytes, the same
// characters; where it refuses them, a byte with no character. The
// classifier gives the same verdict in pieces as on the whole and read from
// a source, and each verdict stands on its own evidence.
#include <cstring>
#include <string>

#include "harness.h"
#include "text.h"

namespace {

using namespace qlt;

// The decoder, and the entry that reads the code page (named as --encoding
// names it), which must decode as the decoder does.
void checkCodePage(const std::string& bytes, const char* iconvName,
                   char32_t (*decode)(unsigned char)) {
  const TextEncoding* entry = encodingNamed(iconvName);
  QLT_FUZZ_CHECK(entry != nullptr);
  std::u32string ours;
  bool refused = false;
  for (char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    const char32_t code = decode(byte);
    const Character read = entry->decode(&byte, 1);
    QLT_FUZZ_CHECK(code == kNoCharacter ? read.length == 0 : read.length == 1 && read.code == code);
    refused = refused || code == kNoCharacter;
    ours += code;
  }
  const std::optional<std::string> ref = test::iconvConvert(bytes, iconvName, "UTF-32LE");
  QLT_FUZZ_CHECK(ref.has_value() == !refused);
  if (ref) QLT_FUZZ_CHECK(test::utf32Of(*ref) == ours);
}

void checkUtf8(const std::string& bytes) {
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::optional<std::u32string> ours = test::decodedUtf8(bytes);
  QLT_FUZZ_CHECK(ours.has_value() == (scanUtf8(data, bytes.size()).valid == bytes.size()));
  const std::optional<std::string> ref = test::iconvConvert(bytes, "UTF-8", "UTF-32LE");
  QLT_FUZZ_CHECK(ref.has_value() == ours.has_value());
  if (ref) QLT_FUZZ_CHECK(test::utf32Of(*ref) == *ours);
}

bool same(const TextVerdict& a, const TextVerdict& b) {
  return a.kind == b.kind && a.badBytes == b.badBytes && a.firstBadOffset == b.firstBadOffset &&
         a.detectorSaid == b.detectorSaid && a.looksLike == b.looksLike;
}

void checkVerdict(const std::string& file, size_t piece, int64_t start, bool wordProcessor) {
  const auto* data = reinterpret_cast<const unsigned char*>(file.data());
  const TextVerdict whole = classifyText(data, file.size(), start, wordProcessor);
  TextSniffer sniffer(start, wordProcessor);
  for (size_t at = 0; at < file.size(); at += piece)
    sniffer.take(data + at, std::min(piece, file.size() - at));
  QLT_FUZZ_CHECK(same(sniffer.finish(), whole));
  // Read from a source as a run reads its file, the same verdict.
  MemorySource source(file.data(), file.size());
  QLT_FUZZ_CHECK(same(classifyInput(source, start, wordProcessor), whole));

  const size_t textStart = std::min(file.size(), static_cast<size_t>(start));
  const unsigned char* text = data + textStart;
  const size_t n = file.size() - textStart;
  bool ascii = true;
  for (size_t i = 0; i < n; ++i) ascii = ascii && text[i] < 0x80;
  QLT_FUZZ_CHECK((whole.kind == TextKind::NotText) == (whole.looksLike != nullptr));
  switch (whole.kind) {
    case TextKind::Utf8: {
      const bool mark = n >= 3 && std::memcmp(text, kByteOrderMark, 3) == 0;
      const Utf8Scan scan = scanUtf8(text, n);
      QLT_FUZZ_CHECK(mark || (scan.valid == n && scan.beyondAscii));
      break;
    }
    case TextKind::DamagedUtf8: {
      // The bad bytes as a reading shows them: each that begins no
      // character, taken alone.
      int64_t bad = 0, first = -1;
      for (size_t i = 0; i < n;) {
        const Utf8Char c = decodeUtf8(text + i, n - i);
        if (c.length == 0) {
          if (first < 0) first = static_cast<int64_t>(textStart + i);
          ++bad;
          ++i;
        } else {
          i += static_cast<size_t>(c.length);
        }
      }
      QLT_FUZZ_CHECK(whole.badBytes == bad && whole.firstBadOffset == first);
      QLT_FUZZ_CHECK(bad >= 1 && bad * 1000 <= static_cast<int64_t>(n));
      break;
    }
    case TextKind::Utf16Le:
      QLT_FUZZ_CHECK(n >= 2 && text[0] == 0xFF && text[1] == 0xFE);
      break;
    case TextKind::Utf16Be:
      QLT_FUZZ_CHECK(n >= 2 && text[0] == 0xFE && text[1] == 0xFF);
      break;
    case TextKind::Windows1251:
    case TextKind::Koi8r:
      QLT_FUZZ_CHECK(!ascii);
      break;
    case TextKind::Cp866:
      if (ascii) QLT_FUZZ_CHECK(whole.detectorSaid.empty());
      break;
    case TextKind::NotText:
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::ByteReader in(data, size);
  const size_t pieceByte = in.byte();
  const bool wordProcessor = (in.byte() & 1) != 0;
  const std::string file(reinterpret_cast<const char*>(in.rest()), in.restSize());
  checkCodePage(file, "WINDOWS-1251", unicodeOfWindows1251);
  checkCodePage(file, "KOI8-R", unicodeOfKoi8r);
  checkUtf8(file);
  checkVerdict(file, pieceByte == 0 ? file.size() + 1 : pieceByte, wordProcessor ? 128 : 0,
               wordProcessor);
  return 0;
}
