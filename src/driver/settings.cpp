#include <cstdlib>
#include <cstring>

#include "driver.h"

namespace qlt {

namespace {

const char* const kUsage[] = {
    "  Usage: qlt <filename> [-{l<nn>|s<nn>|c<nn>|a|d|w[<nn>]|p|r{y|n}}]",
    "",
    "    -l<nn>    length of context (default = 9, max = 30)",
    "    -s<nn>    sensitivity threshold (default = 600)",
    "    -c<nn>    coefficient of using wordcount information",
    "              (0..100, 0 = off, default = 50)",
    "    -a        output into log file (quillet.log) without queries",
    "    -d        dump wordcount into log file",
    "    -w[<nn>]  MS Word mode (default for *.doc)",
    "              nn: page width (characters, default = 70)",
    "    -p        do not exclude proper names",
    "    -ry       resume processing the file",
    "    -rn       process the file anew from the beginning",
};

bool isBlankByte(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

char asciiUpper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

bool endsWithDoc(const char* name) {
  size_t n = std::strlen(name);
  if (n < 4) return false;
  const char* tail = name + n - 4;
  return tail[0] == '.' && asciiUpper(tail[1]) == 'D' && asciiUpper(tail[2]) == 'O' &&
         asciiUpper(tail[3]) == 'C';
}

// One argument that begins with '-'. Acts on the second byte (ASCII
// upper-cased); false when the argument is refused.
bool takeOption(const char* arg, Settings& settings, bool* usageWanted) {
  const char* rest = arg + 2;  // only read when arg[1] is not the terminator
  switch (asciiUpper(arg[1])) {
    case '?':
      *usageWanted = true;
      return true;
    case 'A':
      settings.autoMode = 1;
      return true;
    case 'C': {
      int32_t value = readNumber(rest);
      // The weight formula is built for coefficients of 0 and more.
      if (value < 0) return false;
      settings.coefficient = value;
      if (value == 0) settings.useWordCount = 0;
      return true;
    }
    case 'D':
      settings.dumpWordCount = 1;
      return true;
    case 'L': {
      int32_t value = readNumber(rest);
      if (value < 1 || value > 30) return false;
      settings.contextLength = value;
      return true;
    }
    case 'P':
      settings.keepProperNames = 1;
      return true;
    case 'R':
      switch (asciiUpper(rest[0])) {
        case 'Y':
          settings.forceResume = 1;
          return true;
        case 'N':
          settings.forceAnew = 1;
          return true;
        default:
          return false;
      }
    case 'S': {
      int32_t value = readNumber(rest);
      if (value == 0) return false;
      settings.threshold = value;
      return true;
    }
    case 'W':
      settings.wordMode = 1;
      if (rest[0] != '\0') {
        if (rest[0] < '0' || rest[0] > '9') return false;
        int32_t value = readNumber(rest);
        // A line read needs room for one byte and the zero, and a line
        // holds at most 254 bytes.
        if (value < 2 || value > 255) return false;
        settings.pageWidth = value;
      }
      return true;
    default:
      return false;
  }
}

}  // namespace

void writeBanner(Console& console, Encoding encoding) {
  // ◄ and ► are the code page's glyphs of 0x11 and 0x10.
  constexpr const char* kCp866Banner =
      cp866<"Quillet \x11/\x10 Квиллет  v" QLT_VERSION
            "  (c) 2026 the Quillet developers\n"
            "Ищет близко стоящие похожие слова в русском тексте.\n">;
  constexpr const char* kUtf8Banner = "Quillet \u25C4/\u25BA Квиллет  v" QLT_VERSION
                                      "  (c) 2026 the Quillet developers\n"
                                      "Ищет близко стоящие похожие слова в русском тексте.\n";
  stdoutWrite(console, encoding == Encoding::Utf8 ? kUtf8Banner : kCp866Banner);
  stdoutWrite(console, "\n");
}

int32_t readNumber(const char* text) {
  const char* p = text;
  while (isBlankByte(*p)) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  // Unsigned, so that an overlong number wraps around instead of overflowing.
  uint32_t value = 0;
  for (; *p >= '0' && *p <= '9'; ++p) value = value * 10u + static_cast<uint32_t>(*p - '0');
  if (negative) value = 0u - value;
  return static_cast<int32_t>(value);
}

void printUsage(Console& console) {
  for (const char* line : kUsage) stdoutPrintf(console, "%s\n", line);
}

ParseResult parseCommandLine(int argc, char** argv, Settings& settings) {
  if (argc < 2) return ParseResult::Usage;
  bool usageWanted = false;
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    // "-" alone names standard input, as a file name does a file.
    if (arg[0] != '-' || arg[1] == '\0') {
      size_t n = std::strlen(arg);
      if (n > static_cast<size_t>(kFileNameMax)) return ParseResult::NameTooLong;
      std::memcpy(settings.fileName, arg, n + 1);
    } else if (!takeOption(arg, settings, &usageWanted)) {
      return ParseResult::BadArgument;
    }
  }
  if (usageWanted) return ParseResult::Usage;
  if (settings.dumpWordCount && !settings.useWordCount) return ParseResult::BadArgument;
  if (endsWithDoc(settings.fileName)) settings.wordMode = 1;
  return ParseResult::Run;
}

}  // namespace qlt
