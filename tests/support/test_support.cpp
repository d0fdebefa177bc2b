/*
 * Gives the tests their inputs, their recorders and their reference conversions. Bytes from a test
 * go through a temporary file into the reader, a sink then notes each finding with the reader's
 * state at that moment, and the note can be turned into one line of text for comparison. The text
 * converters share one small UTF-8 decoder and encoder, with Unicode code points as the form
 * between the encodings. The rest makes temporary files and directories, changes the current
 * directory for a scope, and makes up text from a seed.
 */
#include "support/test_support.h"

#include <iconv.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <stdexcept>
#include <utility>

#include "freq.h"
#include "score.h"
#include "text.h"

namespace qlt::test {

const char kUsageText[] =
    "  Usage: qlt <filename> [-{l<nn>|s<nn>|c<nn>|a|d|w[<nn>]|p|r{y|n}}]\n"
    "         qlt --format={gnu|json} [options] <filename>...\n"
    "\n"
    "    -l<nn>    length of context (default = 9, max = 30)\n"
    "    -s<nn>    sensitivity threshold (default = 600)\n"
    "    -c<nn>    coefficient of using wordcount information\n"
    "              (0..100, 0 = off, default = 50)\n"
    "    -a        output into log file (quillet.log) without queries\n"
    "    -d        dump wordcount into log file\n"
    "    -w[<nn>]  MS Word mode (default for *.doc)\n"
    "              nn: page width (characters, default = 70)\n"
    "    -p        do not exclude proper names\n"
    "    -ry       resume processing the file\n"
    "    -rn       process the file anew from the beginning\n"
    "    --encoding={utf-8|cp866|cp1251|koi8-r}\n"
    "              read the text in this encoding (default: detected;\n"
    "              also windows-1251, any case)\n"
    "    --input={text|markdown|html|fb2|docx|odt}\n"
    "              read the file as this (default: by its content,\n"
    "              then its name)\n"
    "    --format={gnu|json}\n"
    "              one line per finding on standard output, for editors\n"
    "              and tools; no questions, no log, several files\n"
    "    --editor[=FILTER,...]\n"
    "              the editor's mode: drops what a writer would not change\n"
    "              (filters: word-list, function-words, doubling, parallel,\n"
    "              dialogue, speech, attribution, echo, demonstrative,\n"
    "              comparison, sound-alikes, nearest; default all),\n"
    "              -l15 -c0 -s550\n"
    "    --no-filter=FILTER,...\n"
    "              turn these filters of the editor's mode off\n"
    "    --config=FILE\n"
    "              read the project file FILE (default in the editor's\n"
    "              mode: .quillet.toml in the text's folder or above)\n"
    "    --no-config\n"
    "              read no project file\n"
    "    -h, --help     print this text\n"
    "    -V, --version  print the version\n"
    "    --        end of options: a file name may begin with '-'\n";

// The reader keeps pointers to sibling members, so they hold while this object stays where it is;
// that is why copying is deleted.
TestRun::TestRun() {
  reader.counters = &counters;
  reader.interrupt = &interrupt;
}

TestRun::~TestRun() {
  if (file_ != nullptr) std::fclose(file_);
}

void TestRun::input(const std::string& bytes, int64_t start) {
  if (file_ != nullptr) std::fclose(file_);
  file_ = streamOf(bytes);
  // The reader gets the bare descriptor while `file_` keeps ownership, so the stream must stay
  // open for as long as the reader may read.
  setInput(reader, fileno(file_), start);
  startPass(reader);
}

// With 100 bytes and `failFrom` 70, a large read at 0 gives 64 bytes, one at 64 gives 6, and one
// at 70 gives -1 with errno set.
long FailingSource::readAt(int64_t offset, char* buffer, size_t n) {
  // Tested before the end of the text, so an offset at or past `failFrom` is an error even where
  // `bytes` is shorter than that.
  if (failing || offset >= failFrom) {
    errno = failWith;
    return -1;
  }
  const int64_t end = std::min<int64_t>(static_cast<int64_t>(bytes.size()), failFrom);
  // Zero means the end of the input. Returning here also keeps `end - offset` above zero for the
  // cast to an unsigned size below.
  if (offset >= end) return 0;
  const size_t take = std::min({n, size_t{64}, static_cast<size_t>(end - offset)});
  std::memcpy(buffer, bytes.data() + offset, take);
  return static_cast<long>(take);
}

// Everything is copied out of the window and the reader at once, because both change as the run
// goes on.
Verdict WatchingSink::onFinding(const Finding& finding) {
  SeenFinding out;
  out.finding = finding;
  out.earlier = window_.words[finding.slotIndex];
  out.later = reader_.currentWord.text;
  out.lineNumber = reader_.counters->lineNumber;
  out.breakAge = reader_.tokenizer.breakAge;
  // With `breakAge` 3, a finding with `wordsBack` 3 looks ahead, while one with `wordsBack` 2
  // leaves `following` without a value.
  if (out.breakAge != 0 && finding.wordsBack >= out.breakAge)
    out.following = followingFileLine(reader_);
  const LineStore& lines = reader_.lineStore;
  // As the log shows them.
  const TextEncoding& text = *reader_.options.encoding;
  for (int i = 0; i < kHistoryLines; ++i) {
    const char* line = lines.history[i];
    text.appendShown(out.keptLines, line, lines.historyLinePlace(i), 0,
                     static_cast<int32_t>(std::strlen(line)), text.logEncoding());
    out.keptLines += '\n';
  }
  // The current line comes after the kept ones and gets no line feed, so `keptLines` ends with its
  // last shown character.
  text.appendShown(out.keptLines, lines.currentLine, lines.currentLinePlace(), 0,
                   static_cast<int32_t>(std::strlen(lines.currentLine)), text.logEncoding());
  out.cursor = reader_.tokenizer.cursor;
  seen.push_back(std::move(out));
  // The count includes the finding just stored, so `endAt` 1 gives `verdict` for the very first
  // one. With the default `verdict` the answer is Continue either way.
  return static_cast<int>(seen.size()) >= endAt ? verdict : Verdict::Continue;
}

// The two words are stored as CP866 bytes and become UTF-8 here. A break age of 0 and an unset
// `following` each add nothing to the line.
std::string describe(const SeenFinding& seen) {
  const Finding& f = seen.finding;
  std::string out = "line " + std::to_string(seen.lineNumber) + ": " + utf8(seen.earlier) + " ~ " +
                    utf8(seen.later) + ", " + std::to_string(f.wordsBack) + " back: sim " +
                    std::to_string(f.sim) + ", dist " + std::to_string(f.dist) + ", badness " +
                    std::to_string(f.badness);
  if (seen.breakAge != 0) out += ", break " + std::to_string(seen.breakAge);
  if (seen.following.has_value()) {
    switch (*seen.following) {
      case FollowingLine::None:
        out += ", then the end";
        break;
      case FollowingLine::Empty:
        out += ", then an empty line";
        break;
      case FollowingLine::Text:
        out += ", then a line";
        break;
    }
  }
  return out;
}

// The result starts as well as ends with CR LF, and the 24 blanks and the double spaces between
// the fields are part of it.
std::string numbersLine(unsigned line, unsigned sim, unsigned dist, unsigned badness) {
  return "\r\n" + std::string(24, ' ') + "line " + std::to_string(line) +
         "   sim = " + std::to_string(sim) + "  dist = " + std::to_string(dist) +
         "  badness = " + std::to_string(badness) + "\r\n";
}

// The first byte gives the length and the top bits, and each further byte adds six bits. For ж,
// bytes D0 B6, 0xD0 leaves 0x10, and 0x10 shifted by six with 0x36 added is 0x0436. Nothing is
// validated, so the input must be well-formed.
std::u32string codePoints(const std::string& utf8Text) {
  std::u32string out;
  for (size_t i = 0; i < utf8Text.size();) {
    unsigned char c = static_cast<unsigned char>(utf8Text[i]);
    char32_t code = c;
    size_t len = 1;
    // Each test is a lower bound only, so the longest form has to be tried first.
    if (c >= 0xF0) {
      code = c & 0x07u;
      len = 4;
    } else if (c >= 0xE0) {
      code = c & 0x0Fu;
      len = 3;
    } else if (c >= 0xC0) {
      code = c & 0x1Fu;
      len = 2;
    }
    // The second bound stops at the end of the text when a sequence is cut short; `i += len` then
    // passes the end and the outer loop finishes.
    for (size_t k = 1; k < len && i + k < utf8Text.size(); ++k)
      code = (code << 6) | (static_cast<unsigned char>(utf8Text[i + k]) & 0x3Fu);
    out.push_back(code);
    i += len;
  }
  return out;
}

// Three bytes are the longest form written, hence the limit of U+FFFF. The dash U+2014 becomes E2
// 80 94.
std::string utf8Of(const std::u32string& text) {
  std::string out;
  for (char32_t u : text) {
    if (u < 0x80) {
      out.push_back(static_cast<char>(u));
    } else if (u < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (u >> 6)));
      out.push_back(static_cast<char>(0x80 | (u & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xE0 | (u >> 12)));
      out.push_back(static_cast<char>(0x80 | ((u >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (u & 0x3F)));
    }
  }
  return out;
}

std::string cp(const std::string& utf8Text) {
  std::string out;
  for (char32_t code : codePoints(utf8Text)) {
    // ASCII maps to itself without the table. A negative result from the table means that CP866
    // lacks the character, and the test text is refused rather than altered.
    int byte = code < 0x80 ? static_cast<int>(code) : cp866OfUnicode(code);
    if (byte < 0) throw std::invalid_argument("no CP866 form in test text: " + utf8Text);
    out.push_back(static_cast<char>(byte));
  }
  return out;
}

namespace {

// The toy code page's upper half beyond А..я, from 0xC0 on.
constexpr char32_t kToyExtras[] = {0x0401, 0x0451, 0x00AB, 0x00BB, 0x2014,
                                   0x2026, 0x00AD, 0x0301, 0x00A0, 0x4E2D};
constexpr unsigned char kToyNone = 0xFF;
// The ten extras take 0xC0 to 0xC9. The check keeps a longer table from reaching 0xFF, which
// toyForm needs as a byte without a character.
static_assert(0xC0 + std::size(kToyExtras) <= kToyNone);

// The 64 letters А..я are consecutive in Unicode, so one offset serves them: 0x80 gives U+0410 and
// 0xBF gives U+044F. Above them the table decides, so 0xC4 gives U+2014.
char32_t toyCharacter(unsigned char byte) {
  if (byte < 0x80) return byte;
  if (byte < 0xC0) return 0x0410 + (byte - 0x80u);
  if (byte - 0xC0u < std::size(kToyExtras)) return kToyExtras[byte - 0xC0];
  return kNoCharacter;
}

}  // namespace

// Built at the first call and the same object at every later one, so a ListedEncoding may hold a
// reference to it.
const TextEncoding& toyEncoding() {
  static const SingleByteEncoding toy("TOY-8", "toy-8 toy8", 0, toyCharacter);
  return toy;
}

std::string toyForm(const std::string& utf8Text) {
  std::string out;
  for (char32_t code : codePoints(utf8Text)) {
    // Taken before the search, so that U+FFFD becomes 0xFF whatever value stands for no character.
    if (code == 0xFFFD) {
      out.push_back(static_cast<char>(kToyNone));
      continue;
    }
    // The inverse is found by trying each byte in turn: ж, U+0436, is met at 0xA6. The counter is
    // an int so that it can reach 256, which means not found.
    int byte = 0;
    while (byte < 256 && toyCharacter(static_cast<unsigned char>(byte)) != code) ++byte;
    if (byte == 256) throw std::invalid_argument("no toy form in test text: " + utf8Text);
    out.push_back(static_cast<char>(byte));
  }
  return out;
}

std::string utf8(const std::string& cp866Bytes) {
  std::u32string text;
  for (char ch : cp866Bytes) {
    // Plain char may be signed, and a byte from 0x80 up would then compare as negative and pass
    // for ASCII.
    unsigned char b = static_cast<unsigned char>(ch);
    text.push_back(b < 0x80 ? b : unicodeOfCp866(b));
  }
  return utf8Of(text);
}

// "a\n\nb" gives "a", "" and "b", while "a\n" gives just "a" and an empty text gives no lines. A
// carriage return stays in its line.
std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  size_t at = 0;
  for (size_t next; (next = text.find('\n', at)) != std::string::npos; at = next + 1)
    lines.push_back(text.substr(at, next - at));
  if (at < text.size()) lines.push_back(text.substr(at));
  return lines;
}

// `from` and `to` are compared with the collapsed UTF-8 line, so they must be given in that form.
// The heading is part of the result and the `to` line is not. Without the heading the result is
// empty; without `to` it runs to the end of the text.
std::vector<std::string> chapterParagraphs(const std::string& cp866Text, const std::string& from,
                                           const std::string& to) {
  std::vector<std::string> paragraphs;
  bool inside = false;
  for (std::string line : linesOf(utf8(cp866Text))) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::string collapsed;
    for (char c : line) {
      const bool blank = c == ' ' || c == '\t';
      // Drops blanks at the start of the line and after another blank; a tab that is kept becomes
      // a space. So " a \t b" turns into "a b".
      if (blank && (collapsed.empty() || collapsed.back() == ' ')) continue;
      collapsed += blank ? ' ' : c;
    }
    while (!collapsed.empty() && collapsed.back() == ' ') collapsed.pop_back();
    if (collapsed == from) inside = true;
    // Looked at only once inside the chapter, so an earlier line equal to `to`, as in a table of
    // contents, does not end the search.
    if (inside && collapsed == to) break;
    if (inside && !collapsed.empty()) paragraphs.push_back(collapsed);
  }
  return paragraphs;
}

std::string markdownOf(const std::vector<std::string>& paragraphs) {
  std::string out;
  for (size_t i = 0; i < paragraphs.size(); ++i) {
    if (i == 0) out += "# ";
    for (char c : paragraphs[i]) {
      // Markdown takes a backslash before ASCII punctuation as the bare character, so "1.5" is
      // written "1\.5" and cannot be read as markup.
      if (std::ispunct(static_cast<unsigned char>(c)) != 0) out += '\\';
      out += c;
    }
    out += "\n\n";
  }
  return out;
}

FILE* streamOf(const std::string& bytes) {
  FILE* f = std::tmpfile();
  if (f == nullptr) throw std::runtime_error("tmpfile failed");
  if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size())
    throw std::runtime_error("tmpfile write failed");
  // Besides going back to the start, this flushes the buffered bytes to the file; a reader working
  // on the descriptor would miss them otherwise.
  std::rewind(f);
  return f;
}

std::string contentsOf(FILE* stream) {
  std::fflush(stream);
  // Also clears the end-of-file mark, so a stream already read to its end can be read again.
  std::rewind(stream);
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, stream)) > 0) out.append(buf, n);
  return out;
}

// True for a directory too. Any failure of stat counts as absent, including a folder on the way
// that may not be searched.
bool fileExists(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0;
}

std::optional<std::string> iconvConvert(const std::string& bytes, const char* from,
                                        const char* to) {
  // iconv_open takes the target encoding first, the reverse of this function's own order.
  iconv_t cd = iconv_open(to, from);
  // An unknown encoding name is a mistake in the test and throws; bytes that do not convert are a
  // result and give nullopt.
  if (cd == reinterpret_cast<iconv_t>(-1)) throw std::runtime_error("iconv has no such encoding");
  // Four bytes of UTF-32 for each byte taken at most, and a byte order mark.
  std::string out(bytes.size() * 4 + 4, '\0');
  // iconv wants a pointer to non-const input, hence the copy.
  std::string in = bytes;
  char* inAt = in.data();
  size_t inLeft = in.size();
  char* outAt = out.data();
  size_t outLeft = out.size();
  const size_t done = iconv(cd, &inAt, &inLeft, &outAt, &outLeft);
  iconv_close(cd);
  if (done == static_cast<size_t>(-1)) return std::nullopt;
  // `outLeft` is the unused room. Three CP866 bytes to UTF-32LE have a buffer of 16, use 12 and
  // leave 4, so 12 remain.
  out.resize(out.size() - outLeft);
  return out;
}

// The bytes are copied as they lie, which fits a little-endian machine. One to three bytes left
// over at the end are dropped.
std::u32string utf32Of(const std::string& utf32le) {
  std::u32string out(utf32le.size() / 4, U'\0');
  std::memcpy(out.data(), utf32le.data(), out.size() * 4);
  return out;
}

std::optional<std::u32string> decodedUtf8(const std::string& bytes) {
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  std::u32string out;
  for (size_t i = 0; i < bytes.size();) {
    const Utf8Char c = decodeUtf8(data + i, bytes.size() - i);
    // A length of 0 marks an invalid sequence. It has to end the loop, since `i` would not move
    // on.
    if (c.length == 0) return std::nullopt;
    out += c.code;
    i += static_cast<size_t>(c.length);
  }
  return out;
}

// A file that cannot be opened reads as an empty string, with no exception, unlike in writeFile.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "qlt-test-XXXXXX").string();
  // mkdtemp writes the name it chose over the X's in place, so `pattern` must be writable and
  // holds the real path afterwards.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // The overload with an error code is used because an exception must not leave a destructor.
  std::filesystem::remove_all(path_, ignored);
}

// If either call fails the constructor throws, the destructor does not run, and the current
// directory is still the old one.
ScopedCurrentDir::ScopedCurrentDir(const std::string& dir) {
  char buf[PATH_MAX];
  if (getcwd(buf, sizeof buf) == nullptr) throw std::runtime_error("getcwd failed");
  previous_ = buf;
  if (chdir(dir.c_str()) != 0) throw std::runtime_error("chdir failed: " + dir);
}

ScopedCurrentDir::~ScopedCurrentDir() {
  // A destructor cannot report the failure by throwing, and going on would leave later code in the
  // wrong directory.
  if (chdir(previous_.c_str()) != 0) std::abort();
}

// Each random choice draws from one generator in a fixed order, so adding, removing or moving a
// draw changes the text that follows for every seed. The distributions are not fixed by the C++
// standard, so another standard library may give another text.
std::string madeUpText(int words, uint32_t seed) {
  std::mt19937 rng(seed);
  const std::vector<std::string> stems = {
      "рам",   "стол",  "дом",  "вод",   "рук",   "глаз", "слов",  "дел",  "врем",  "жизн",
      "люд",   "сил",   "мест", "лиц",   "друг",  "ден",  "ноч",   "земл", "город", "мысл",
      "кон",   "дорог", "нов",  "хорош", "больш", "стар", "молод", "бел",  "черн",  "красн",
      "говор", "смотр", "пис",  "ход",   "бег",   "жук",  "лес",   "пух",  "сад",   "кит"};
  const std::vector<std::string> endings = {"",   "а",   "ы",  "е",   "у",   "ом",  "ой", "ами",
                                            "ах", "ить", "ил", "ала", "ого", "ему", "ыми"};
  const std::vector<std::string> small = {"и",   "в",   "не", "на", "что", "он",  "она", "бы",
                                          "как", "так", "то", "но", "ни",  "уже", "даже"};
  std::string text;
  int inLine = 0;
  bool sentenceStart = true;
  for (int w = 0; w < words; ++w) {
    std::string word;
    // Out of 100 values, 30 give a small word, 68 a stem with an ending, one the overlong word and
    // one a number.
    const int kind = std::uniform_int_distribution<int>(0, 99)(rng);
    if (kind < 30) {
      word = small[std::uniform_int_distribution<size_t>(0, small.size() - 1)(rng)];
    } else if (kind < 98) {
      // Squaring favours the front of the list: 0.5 becomes 0.25, which is index 10 of 40, so
      // about half the draws fall on the first ten stems. The draw stays below 1, which keeps the
      // index in range.
      const double u = std::uniform_real_distribution<double>(0, 1)(rng);
      word = stems[static_cast<size_t>(u * u * static_cast<double>(stems.size()))] +
             endings[std::uniform_int_distribution<size_t>(0, endings.size() - 1)(rng)];
    } else if (kind == 98) {
      word = "сверхпереработанностьнаиважнейшегодела";
    } else {
      word = std::to_string(w);
    }
    // The range 0 to 40 has 41 values, so about one word in 41 is capitalised as a name. It is
    // drawn at a sentence start as well.
    const bool name = std::uniform_int_distribution<int>(0, 40)(rng) == 0;
    if ((sentenceStart || name) && word[0] != '0' && (word[0] & 0x80) != 0) {
      // The capital of the first letter, in UTF-8.
      std::string first = word.substr(0, 2);
      // Both alphabets hold two-byte letters in the same order, so an offset in one fits the
      // other: в is at byte 4, and so is В.
      const std::string lower = "абвгдежзийклмнопрстуфхцчшщъыьэюя";
      const std::string upper = "АБВГДЕЖЗИЙКЛМНОПРСТУФХЦЧШЩЪЫЬЭЮЯ";
      const size_t at = lower.find(first);
      if (at != std::string::npos) word = upper.substr(at, 2) + word.substr(2);
    }
    // Cleared even when the word was a number, so the word after that number does not get the
    // capital.
    sentenceStart = false;
    text += word;
    const int after = std::uniform_int_distribution<int>(0, 99)(rng);
    if (after < 8) {
      text += ". ";
      sentenceStart = true;
    } else if (after < 14) {
      text += ", ";
    } else if (after < 16) {
      text += " - ";
    } else if (after < 17) {
      text += "-";
    } else if (after < 18) {
      text += " \"";
    } else if (after < 19) {
      text += "\t";
    } else if (after < 20) {
      text += "! \"";
      sentenceStart = true;
    } else {
      text += " ";
    }
    // The limit is drawn anew after each word, so a line ends after 7 words at the earliest and 15
    // at the latest.
    if (++inLine > std::uniform_int_distribution<int>(6, 14)(rng)) {
      inLine = 0;
      const int end = std::uniform_int_distribution<int>(0, 99)(rng);
      // One break in ten makes an empty line, and one in a hundred puts 300 blanks before the line
      // feed. `sentenceStart` carries over the break.
      text += end < 10 ? "\n\n" : end < 11 ? std::string(300, ' ') + "\n" : "\n";
    }
  }
  return text + "\n";
}

}  // namespace qlt::test
