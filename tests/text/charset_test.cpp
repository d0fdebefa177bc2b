// What a file holds: the encodings told apart, damaged UTF-8, the binary
// formats refused; and the code pages' decoders held to iconv.
#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <random>
#include <string>
#include <vector>

#include "support/test_support.h"
#include "text.h"

namespace qlt {
namespace {

using test::iconvConvert;

std::string describe(const TextVerdict& v) {
  std::string s = nameOf(v.kind);
  if (v.kind == TextKind::DamagedUtf8)
    s += ", " + std::to_string(v.badBytes) + " bad from " + std::to_string(v.firstBadOffset);
  if (!v.detectorSaid.empty()) s += ", the detector said " + v.detectorSaid;
  if (v.looksLike != nullptr) s += std::string(", ") + v.looksLike;
  return s;
}

TextVerdict classify(const std::string& bytes, int64_t start = 0, bool wordProcessor = false) {
  return classifyText(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), start,
                      wordProcessor);
}

std::string in(const std::string& utf8Text, const char* encoding) {
  std::optional<std::string> converted = iconvConvert(utf8Text, "UTF-8", encoding);
  if (!converted) throw std::runtime_error(std::string("no ") + encoding + " form");
  return *converted;
}

// Prose of our own, about 2.6 KB in a single-byte code page: long enough
// for the detector to be sure. No ё and no typographic signs, which not
// every code page has.
const std::string kProse =
    "Осенью в нашем городе рано темнеет, и фонари зажигают уже к пяти часам.\n"
    "Старый библиотекарь каждый вечер запирал тяжелую дверь, проверял окна\n"
    "и только потом шел домой по мокрой улице, где пахло листьями и дымом.\n"
    "Дома его ждал кот, недовольный тем, что ужин опять задержался на час.\n"
    "Библиотекарь ставил чайник, садился у окна и открывал тетрадь, в которую\n"
    "много лет записывал названия книг, которые у него просили и которых\n"
    "в библиотеке не было. Список давно перевалил за тысячу строк.\n"
    "Иногда он думал, что эта тетрадь и есть настоящий каталог города:\n"
    "в ней было видно, о чем люди мечтают, чего боятся и что хотят понять.\n"
    "Весной он решил отнести тетрадь в городской совет. Секретарь долго\n"
    "листал страницы, потом поднял глаза и спросил, сколько стоят все эти книги.\n"
    "Библиотекарь пожал плечами: он никогда не считал. Через месяц пришло\n"
    "письмо с отказом, вежливое и короткое, на плотной белой бумаге.\n"
    "Тогда он начал писать авторам и издателям, по одному письму в день.\n"
    "Ответили немногие, но к зиме на полках появилась первая сотня книг\n"
    "из тетради, и читатели стали приходить даже в самые темные вечера.\n"
    "Кот тоже привык к новым порядкам и спал теперь на стопке журналов\n"
    "у батареи, откуда было удобно следить за каждым посетителем.\n"
    "Однажды пришла девочка и попросила книгу, которой не было ни в тетради,\n"
    "ни в каталоге, ни в одном магазине. Библиотекарь записал название\n"
    "на новой странице и понял, что работа только начинается.\n";

// A mostly-Latin text with two Russian words.
const std::string kLatin =
    "The build needs CMake and a C++20 compiler. Run make test to build with the sanitizers;\n"
    "the binary then checks a text and writes its findings to the log. A reviewer wrote\n"
    "\"хорошо\" beside the second paragraph, and the word Москва stands in the sample.\n"
    "Options are case-insensitive and may come before or after the file name.\n";

std::string repeated(const std::string& text, size_t atLeast) {
  std::string out;
  while (out.size() < atLeast) out += text;
  return out;
}

// A zip entry's local header and its stored data.
std::string zipEntry(const std::string& name, const std::string& data) {
  auto le16 = [](size_t v) { return std::string{char(v & 0xFF), char(v >> 8 & 0xFF)}; };
  auto le32 = [&](size_t v) { return le16(v & 0xFFFF) + le16(v >> 16); };
  return "PK\x03\x04" + le16(20) + le16(0) + le16(0) + le32(0) + le32(0) + le32(data.size()) +
         le32(data.size()) + le16(name.size()) + le16(0) + name + data;
}

std::string utf16le(const std::string& ascii) {
  std::string out;
  for (char c : ascii) {
    out += c;
    out += '\0';
  }
  return out;
}

std::string randomBytes(size_t n, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(n, '\0');
  for (char& b : bytes) b = static_cast<char>(random() & 0xFF);
  return bytes;
}

// A text with `count` Cyrillic characters damaged, spread over it: the
// second byte of each becomes an 'x', so that its first is a bad byte.
// Returns the offset of the first.
int64_t damage(std::string& utf8Text, int count) {
  std::vector<size_t> leads;
  for (size_t i = 0; i + 1 < utf8Text.size(); ++i)
    if (utf8Text[i] == '\xD0' || utf8Text[i] == '\xD1') leads.push_back(i);
  int64_t first = -1;
  for (int k = 0; k < count; ++k) {
    const size_t at =
        leads[leads.size() / static_cast<size_t>(count + 1) * static_cast<size_t>(k + 1)];
    utf8Text[at + 1] = 'x';
    if (first < 0) first = static_cast<int64_t>(at);
  }
  return first;
}

struct Case {
  const char* name;
  std::string bytes;
  TextKind kind;
  const char* looksLike = nullptr;  // for NotText
};

void expectCases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    const TextVerdict v = classify(c.bytes);
    EXPECT_EQ(v.kind, c.kind) << c.name << ": " << describe(v);
    if (c.looksLike != nullptr && v.looksLike != nullptr)
      EXPECT_STREQ(v.looksLike, c.looksLike) << c.name;
    else
      EXPECT_EQ(v.looksLike, c.looksLike) << c.name << ": " << describe(v);
  }
}

TEST(CharsetTest, TellsTheEncodingsOfOneTextApart) {
  const std::string bom = "\xEF\xBB\xBF";
  expectCases({
      {"UTF-8", kProse, TextKind::Utf8},
      {"UTF-8 with the byte order mark", bom + kProse, TextKind::Utf8},
      {"Windows-1251", in(kProse, "WINDOWS-1251"), TextKind::Windows1251},
      {"KOI8-R", in(kProse, "KOI8-R"), TextKind::Koi8r},
      {"CP866", in(kProse, "CP866"), TextKind::Cp866},
      {"UTF-16LE with its mark", "\xFF\xFE" + in(kProse, "UTF-16LE"), TextKind::Utf16Le},
      {"UTF-16BE with its mark", "\xFE\xFF" + in(kProse, "UTF-16BE"), TextKind::Utf16Be},
      {"mostly Latin, UTF-8", kLatin, TextKind::Utf8},
      {"mostly Latin, Windows-1251", in(kLatin, "WINDOWS-1251"), TextKind::Windows1251},
      {"mostly Latin, KOI8-R", in(kLatin, "KOI8-R"), TextKind::Koi8r},
      {"mostly Latin, CP866", in(kLatin, "CP866"), TextKind::Cp866},
      // Russian only far into an English text: the detector sees the lines
      // that hold it, wherever they are.
      {"Russian after 200 KB of English, KOI8-R",
       repeated("Plain English words and nothing else.\n", 200 << 10) + in(kProse, "KOI8-R"),
       TextKind::Koi8r},
  });
}

TEST(CharsetTest, WeakEvidenceIsReadAsCp866) {
  const std::string shortText = "Рама, рама и стол.\n";
  expectCases({
      {"empty", "", TextKind::Cp866},
      {"ASCII only", "Just ASCII.\r\n\tAnd more.\n", TextKind::Cp866},
      {"a short CP866 text", in(shortText, "CP866"), TextKind::Cp866},
      {"a short UTF-8 text", shortText, TextKind::Utf8},
      // "рад" is E0 A0 A4 in CP866, valid UTF-8 as a whole: the rule, as before.
      {"CP866 bytes that are valid UTF-8", in("рад", "CP866"), TextKind::Utf8},
  });
  // A short text in another code page is named when the detector is sure,
  // and read as CP866 when it is not; it is never taken for a third.
  for (const char* page : {"WINDOWS-1251", "KOI8-R"}) {
    for (size_t length = 4; length <= shortText.size(); ++length) {
      const std::string text = in(shortText.substr(0, shortText.find(' ', length)), page);
      const TextVerdict v = classify(text);
      const TextKind named = page[0] == 'W' ? TextKind::Windows1251 : TextKind::Koi8r;
      EXPECT_TRUE(v.kind == named || v.kind == TextKind::Cp866)
          << page << " " << length << ": " << describe(v);
    }
  }
  // A text in all capitals is no prose: what the detector says is named,
  // and the reading stays CP866.
  const std::string capitals = repeated("ПРОТОКОЛ ЗАСЕДАНИЯ СОВЕТА ГОРОДА О БИБЛИОТЕКЕ.\n", 3000);
  const TextVerdict v = classify(in(capitals, "WINDOWS-1251"));
  EXPECT_EQ(v.kind, TextKind::Cp866) << describe(v);
  EXPECT_FALSE(v.detectorSaid.empty()) << describe(v);
}

TEST(CharsetTest, DamagedUtf8IsCountedAndLocated) {
  const std::string text = repeated(kProse, 110 << 10);  // 100 bad bytes still under 1 in 1,000
  for (int count : {1, 10, 100}) {
    std::string damaged = text;
    const int64_t first = damage(damaged, count);
    const TextVerdict v = classify(damaged);
    EXPECT_EQ(v.kind, TextKind::DamagedUtf8) << count << ": " << describe(v);
    EXPECT_EQ(v.badBytes, count);
    EXPECT_EQ(v.firstBadOffset, first);
  }
  // A stray byte, and a character cut off at the very end.
  std::string stray = text;
  stray.insert(5000, "\xFF");
  TextVerdict v = classify(stray);
  EXPECT_EQ(v.kind, TextKind::DamagedUtf8) << describe(v);
  EXPECT_EQ(v.firstBadOffset, 5000);
  v = classify(text + "\xD0");
  EXPECT_EQ(v.kind, TextKind::DamagedUtf8) << describe(v);
  EXPECT_EQ(v.firstBadOffset, static_cast<int64_t>(text.size()));
  // Behind a word-processor header, the offset is still the file's.
  v = classify(std::string(128, '\0') + stray, 128, true);
  EXPECT_EQ(v.kind, TextKind::DamagedUtf8) << describe(v);
  EXPECT_EQ(v.firstBadOffset, 5128);

  // What is not damage: more than 1 bad byte in 1,000, a short text with
  // any, and a word in a Cyrillic code page among UTF-8.
  std::string tooMany = text;
  damage(tooMany, static_cast<int>(text.size() / 1000) + 1);
  std::string codePageWord = text;
  codePageWord.insert(5000, in(" слово ", "WINDOWS-1251"));
  std::string shortOne = kLatin;
  shortOne.insert(10, "\xFF");
  for (const std::string* bytes : {&tooMany, &codePageWord, &shortOne}) {
    v = classify(*bytes);
    EXPECT_EQ(v.kind, TextKind::Cp866) << describe(v);
  }
}

TEST(CharsetTest, NamesWhatIsNoText) {
  std::string compound =
      std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + std::string(1016, '\0');
  compound += utf16le("Root Entry") + std::string(54, '\0') + utf16le("WordDocument");
  std::string pe = "MZ" + std::string(0x3A, '\0') + std::string("\x80\0\0\0", 4);
  pe += std::string(0x80 - pe.size(), '\0') + std::string("PE\0\0", 4) + std::string(64, '\0');
  const std::string elf = std::string(
                              "\x7F"
                              "ELF\x02\x01\x01\0",
                              8) +
                          randomBytes(2000, 3);
  expectCases({
      {"a Word document",
       zipEntry("[Content_Types].xml", "<Types/>") + zipEntry("word/document.xml", "<w:document/>"),
       TextKind::NotText, "a Word document (zip)"},
      {"an OpenDocument text",
       zipEntry("mimetype", "application/vnd.oasis.opendocument.text") +
           zipEntry("content.xml", "<office:document-content/>"),
       TextKind::NotText, "an OpenDocument text (zip)"},
      {"an EPUB book", zipEntry("mimetype", "application/epub+zip"), TextKind::NotText,
       "an EPUB book (zip)"},
      {"another zip", zipEntry("notes.txt", "Plain notes.\n"), TextKind::NotText, "a zip archive"},
      {"an empty zip", "PK\x05\x06" + std::string(18, '\0'), TextKind::NotText, "a zip archive"},
      {"a PDF", "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n1 0 obj\n<< /Type /Catalog >>\nendobj\n",
       TextKind::NotText, "a PDF document"},
      {"an RTF document", "{\\rtf1\\ansi\\deff0 {\\fonttbl {\\f0 Times;}}\\f0 Hello.}\n",
       TextKind::NotText, "an RTF document"},
      {"a Word 97-2003 document", compound, TextKind::NotText, "a Word 97-2003 document"},
      {"another compound file", compound.substr(0, 1024), TextKind::NotText,
       "an Office 97-2003 document (compound file)"},
      {"gzip", "\x1F\x8B\x08\x00" + randomBytes(500, 1), TextKind::NotText, "a gzip archive"},
      {"an ELF program", elf, TextKind::NotText, "a program (ELF)"},
      {"a Windows program", pe, TextKind::NotText, "a Windows program"},
      {"random bytes", randomBytes(4096, 2), TextKind::NotText, "a binary file"},
      {"NULs", std::string(4096, '\0'), TextKind::NotText, "a binary file"},
      {"UTF-16LE without its mark", in(kProse, "UTF-16LE"), TextKind::NotText,
       "a UTF-16 text without a byte order mark"},
      {"UTF-16BE without its mark", in(kLatin, "UTF-16BE"), TextKind::NotText,
       "a UTF-16 text without a byte order mark"},
      // Near misses that are texts.
      {"MZ in prose", "MZ is what the files begin with.\n", TextKind::Cp866},
      {"\"яю\" in Windows-1251, not a UTF-16 mark", in("яю " + kProse, "WINDOWS-1251"),
       TextKind::Windows1251},
  });
}

TEST(CharsetTest, ControlBytesOverOnePercentAreBinary) {
  const std::string text = std::string(99, 'a');
  const std::string allowed = "\t\n\f\r\x1A";
  expectCases({
      {"one control byte in 100", text + '\x01', TextKind::Cp866},
      {"two in 100", std::string(98, 'a') + "\x01\x02", TextKind::NotText, "a binary file"},
      {"a NUL in 100", text + '\0', TextKind::Cp866},
      {"tabs, line ends, form feeds and 0x1A", repeated(allowed + "a", 1000), TextKind::Cp866},
      {"0x1F outside word-processor mode", repeated("ab\x1F", 300), TextKind::NotText,
       "a binary file"},
      // Only the first 64 KB count.
      {"control bytes after 64 KB", std::string(64 << 10, 'a') + std::string(2000, '\x01'),
       TextKind::Cp866},
  });
  // In word-processor mode the header's bytes do not count, and 0x1F is a
  // byte that mode drops.
  const std::string header(128, '\0');
  TextVerdict v = classify(header + repeated("ab\x1F", 300), 128, true);
  EXPECT_EQ(v.kind, TextKind::Cp866) << describe(v);
  v = classify(header + in(kProse, "CP866"), 128, true);
  EXPECT_EQ(v.kind, TextKind::Cp866) << describe(v);
  v = classify(header + kProse, 128, true);
  EXPECT_EQ(v.kind, TextKind::Utf8) << describe(v);
  // A compound file is one whatever the mode: its signature is at byte 0.
  v = classify(std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + std::string(1000, '\0'), 128,
               true);
  EXPECT_EQ(v.kind, TextKind::NotText) << describe(v);
}

// In pieces of any size the verdict is the one on the whole, and a reader
// may stop once it is decided.
TEST(CharsetTest, PiecesGiveTheVerdictOfTheWhole) {
  std::string damaged = repeated(kProse, 20000);
  damage(damaged, 3);
  const std::string long1251 = in(repeated(kProse, 200 << 10), "WINDOWS-1251");
  const std::string texts[] = {kProse,
                               in(kProse, "KOI8-R"),
                               damaged,
                               long1251,
                               zipEntry("word/document.xml", "<w:document/>"),
                               std::string(100, 'a') + "\xD0\xB4"};
  for (const std::string& text : texts) {
    const TextVerdict whole = classify(text);
    for (size_t piece : std::initializer_list<size_t>{1, 3, 4096, 70000}) {
      TextSniffer sniffer;
      const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
      for (size_t at = 0; at < text.size(); at += piece)
        sniffer.take(bytes + at, std::min(piece, text.size() - at));
      const TextVerdict v = sniffer.finish();
      EXPECT_EQ(describe(v), describe(whole)) << "pieces of " << piece;
    }
  }
  // A code page's text is decided once the detector's sample is full.
  TextSniffer sniffer;
  size_t read = 0;
  while (read < long1251.size() && !sniffer.decided()) {
    const size_t n = std::min<size_t>(4096, long1251.size() - read);
    sniffer.take(reinterpret_cast<const unsigned char*>(long1251.data()) + read, n);
    read += n;
  }
  EXPECT_LT(read, 100u << 10);
  EXPECT_EQ(sniffer.finish().kind, TextKind::Windows1251);
}

// Every text that qlt reads today keeps its reading: the fixtures and
// samples, and texts like those the end-to-end tests write.
TEST(CharsetTest, TheTextsOfTheTestsReadAsBefore) {
  std::vector<std::pair<std::string, std::string>> files;
  for (const std::string dir : {"/tests/e2e/fixtures", "/sample"}) {
    const std::string path = std::string(QLT_SOURCE_DIR) + dir;
    DIR* d = opendir(path.c_str());
    ASSERT_NE(d, nullptr) << path;
    while (dirent* e = readdir(d)) {
      const std::string name = e->d_name;
      if (name.ends_with(".txt") || name.ends_with(".doc"))
        files.emplace_back(name, test::readFile(path + "/" + name));
    }
    closedir(d);
  }
  ASSERT_GE(files.size(), 8u);
  const std::string inline_[] = {
      test::cp("рама рама\n"),
      test::cp("рама и в с рама\n"),
      test::cp("рама" + std::string(50, ',') + " рама\nстол стол\n"),
      test::cp("рама рама\rстол стол\r"),
      test::cp("\tрама\tрама\n  \t стол\tстол\r\n"),
      std::string(40, 'H') + "\n" + std::string(87, 'h') + test::cp(".pa.рама ра\x1Fма рама\r\n"),
      test::cp("Туман.\n\tстоял туман\n"),
      "\u00B0 \u00B1 \u00B0\n",
      "стол стол\n",
      test::cp(repeated("рама мама ", 30000)),
      repeated("«рама» — мама ё ", 3000),
  };
  for (const std::string& text : inline_) files.emplace_back(test::utf8(text), text);
  for (const auto& [name, bytes] : files) {
    const bool doc = name.ends_with(".doc");
    const int64_t start = doc ? 128 : 0;
    const TextVerdict v = classify(bytes, start, doc);
    std::unique_ptr<FILE, int (*)(FILE*)> file(test::streamOf(bytes), std::fclose);
    const TextEncoding& before = detectEncoding(fileno(file.get()), start);
    EXPECT_EQ(encodingFor(v.kind), &before) << name << ": " << describe(v);
    EXPECT_EQ(v.detectorSaid, "") << name;
  }
}

// The code pages' decoders against iconv, byte by byte: the same character,
// and no character exactly where iconv refuses the byte.
TEST(CharsetTest, CodePageDecodersAgreeWithIconv) {
  struct Page {
    const char* iconvName;
    char32_t (*decode)(unsigned char);
  } pages[] = {{"WINDOWS-1251", unicodeOfWindows1251}, {"KOI8-R", unicodeOfKoi8r}};
  for (const Page& page : pages) {
    int refused = 0;
    for (int byte = 0; byte < 256; ++byte) {
      const std::optional<std::string> ref =
          iconvConvert(std::string(1, static_cast<char>(byte)), page.iconvName, "UTF-32LE");
      const char32_t ours = page.decode(static_cast<unsigned char>(byte));
      if (!ref) {
        ++refused;
        EXPECT_EQ(ours, kNoCharacter) << page.iconvName << " byte " << byte;
        continue;
      }
      ASSERT_EQ(ref->size(), 4u);
      char32_t code = 0;
      std::memcpy(&code, ref->data(), 4);
      EXPECT_EQ(ours, code) << page.iconvName << " byte " << byte;
    }
    EXPECT_LE(refused, 1) << page.iconvName;
  }
}

// The UTF-8 decoder against iconv on texts made of valid and broken
// pieces: iconv takes a text exactly when every byte of it begins a valid
// character, and then the characters are the same.
TEST(CharsetTest, Utf8DecoderAgreesWithIconv) {
  const std::string pieces[] = {
      "a", "\n", "д", "\xC2\x80", "\xDF\xBF", "\xE0\xA0\x80", "\xE2\x80\x94", "\xEF\xBF\xBF",
      "\xF0\x90\x80\x80", "\xF4\x8F\xBF\xBF",
      // never valid: overlong, surrogate, beyond U+10FFFF, cut off
      "\xC0\x80", "\xC1\xBF", "\xE0\x80\x80", "\xED\xA0\x80", "\xF0\x80\x80\x80",
      "\xF4\x90\x80\x80", "\xF5\x80\x80\x80", "\xFF", "\x80", "\xE2\x80", "\xD0"};
  constexpr size_t kValid = 10;
  std::mt19937 random(22);
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    const size_t count = 1 + random() % 12;
    for (size_t k = 0; k < count; ++k)
      text += pieces[random() % 8 == 0 ? random() % std::size(pieces) : random() % kValid];
    const std::optional<std::u32string> ours = test::decodedUtf8(text);
    const std::optional<std::string> ref = iconvConvert(text, "UTF-8", "UTF-32LE");
    ASSERT_EQ(ours.has_value(), ref.has_value()) << test::utf8(text);
    if (ref) {
      ASSERT_EQ(*ours, test::utf32Of(*ref));
    }
  }
}

// --- The shared corpus -------------------------------------------------------

std::string corpusDir() {
  return QLT_CORPUS_DIR;
}

// ё as е, which KOI8-R and CP866 place apart from the alphabet.
std::string withoutYo(std::string cp866Text) {
  std::replace(cp866Text.begin(), cp866Text.end(), '\xF1', '\xA5');
  std::replace(cp866Text.begin(), cp866Text.end(), '\xF0', '\x85');
  return cp866Text;
}

// Every text of the corpus in every encoding, whole, reduced and in slices,
// comes out as what it is; a slice under 2 KB may fall back to CP866, and
// to nothing else.
TEST(CharsetTest, TheCorpusInEveryEncoding) {
  DIR* d = opendir(corpusDir().c_str());
  if (d == nullptr) GTEST_SKIP() << "the shared corpus is not at " << corpusDir();
  std::vector<std::string> names;
  while (dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    if (name.ends_with(".txt") || name.ends_with(".doc")) names.push_back(name);
  }
  closedir(d);
  ASSERT_FALSE(names.empty());
  struct Form {
    const char* iconvName;  // nullptr: the CP866 bytes as they are
    TextKind kind;
  } forms[] = {{"UTF-8", TextKind::Utf8},
               {"WINDOWS-1251", TextKind::Windows1251},
               {"KOI8-R", TextKind::Koi8r},
               {nullptr, TextKind::Cp866}};
  for (const std::string& name : names) {
    const std::string file = test::readFile(corpusDir() + "/" + name);
    const bool doc = name.ends_with(".doc");
    if (doc) {
      const TextVerdict v = classify(file, 128, true);
      EXPECT_EQ(v.kind, TextKind::Cp866) << name << ": " << describe(v);
    }
    const std::string cp866Text = doc ? file.substr(128) : file;
    for (const Form& form : forms) {
      for (bool reduced : {false, true}) {
        const std::string source = reduced ? withoutYo(cp866Text) : cp866Text;
        const std::string text =
            form.iconvName == nullptr ? source : *iconvConvert(source, "CP866", form.iconvName);
        const std::string what = name + " in " + (form.iconvName ? form.iconvName : "CP866") +
                                 (reduced ? ", reduced" : "");
        TextVerdict v = classify(text);
        EXPECT_EQ(v.kind, form.kind) << what << ": " << describe(v);
        if (form.kind == TextKind::Utf8) {
          v = classify("\xEF\xBB\xBF" + text);
          EXPECT_EQ(v.kind, TextKind::Utf8) << what << " with the mark: " << describe(v);
        }
        if (!reduced) continue;
        for (size_t size : std::initializer_list<size_t>{2000, 500, 200}) {
          constexpr int kSlices = 40;
          for (int k = 0; k < kSlices && text.size() > size; ++k) {
            size_t start = (text.size() - size) * static_cast<size_t>(k) / (kSlices - 1);
            size_t end = start + size;
            auto boundary = [&](size_t& at) {
              while (form.kind == TextKind::Utf8 && at < text.size() &&
                     (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80)
                ++at;
            };
            boundary(start);
            boundary(end);
            const std::string slice = text.substr(start, end - start);
            if (std::all_of(slice.begin(), slice.end(),
                            [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
              continue;
            v = classify(slice);
            if (size >= 2000 || v.kind != TextKind::Cp866) {
              EXPECT_EQ(v.kind, form.kind)
                  << what << ", " << size << " bytes at " << start << ": " << describe(v);
            }
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace qlt
