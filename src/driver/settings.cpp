#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "driver.h"

namespace qlt {

namespace {

const char* const kUsage[] = {
    "  Usage: qlt <filename> [-{l<nn>|s<nn>|c<nn>|a|d|w[<nn>]|p|q|r{y|n}}]",
    "         qlt --format={gnu|json} [options] <filename>...",
    "         qlt --lsp",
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
    "    -q, --quiet  no banner and no progress lines",
    "    -ry       resume processing the file",
    "    -rn       process the file anew from the beginning",
    "    --encoding={utf-8|cp866|cp1251|koi8-r}",
    "              read the text in this encoding (default: detected;",
    "              also windows-1251, any case)",
    "    --input={text|markdown|html|fb2|docx|odt}",
    "              read the file as this (default: by its content,",
    "              then its name)",
    "    --format={gnu|json}",
    "              one line per finding on standard output, for editors",
    "              and tools; no questions, no log, several files;",
    "              exit status 0 no findings, 1 findings, 2 an error",
    "    --editor[=FILTER,...]",
    "              the editor's mode: drops what a writer would not change",
    "              (filters: word-list, function-words, doubling, parallel,",
    "              dialogue, speech, attribution, echo, demonstrative,",
    "              comparison, sound-alikes, nearest; default all),",
    "              -l15 -c0 -s550",
    "    --no-filter=FILTER,...",
    "              turn these filters of the editor's mode off",
    "    --config=FILE",
    "              read the project file FILE (default in the editor's",
    "              mode: .quillet.toml in the text's folder or above)",
    "    --no-config",
    "              read no project file",
    "    --lsp     a language server on standard input and output",
    "    -h, --help     print this text",
    "    -V, --version  print the version",
    "    --        end of options: a file name may begin with '-'",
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

// What the arguments asked for instead of a run; the first one counts.
enum class Wanted { Run, Usage, Version };

void want(Wanted* wanted, Wanted what) {
  if (*wanted == Wanted::Run) *wanted = what;
}

bool refuse(ParseDetail* detail, Refusal refusal, const char* arg) {
  if (detail != nullptr) {
    detail->refusal = refusal;
    detail->argument = arg;
  }
  return false;
}

// One argument that begins with '-' and is no long option. Acts on the
// second byte (ASCII upper-cased); false when the argument is refused.
bool takeOption(const char* arg, Settings& settings, Wanted* wanted, ParseDetail* detail) {
  const char* rest = arg + 2;  // only read when arg[1] is not the terminator
  switch (asciiUpper(arg[1])) {
    case '?':
    case 'H':
      want(wanted, Wanted::Usage);
      return true;
    case 'V':
      want(wanted, Wanted::Version);
      return true;
    case 'A':
      settings.autoMode = true;
      return true;
    case 'C': {
      int32_t value = readNumber(rest);
      // The weight formula is built for coefficients of 0 and more.
      if (value < 0) return refuse(detail, Refusal::Coefficient, arg);
      settings.coefficient = value;
      settings.coefficientGiven = true;
      if (value == 0) settings.useWordCount = false;
      return true;
    }
    case 'D':
      settings.dumpWordCount = true;
      return true;
    case 'L': {
      int32_t value = readNumber(rest);
      if (value < 1 || value > 30) return refuse(detail, Refusal::ContextLength, arg);
      settings.contextLength = value;
      settings.contextLengthGiven = true;
      return true;
    }
    case 'P':
      settings.keepProperNames = true;
      return true;
    case 'Q':  // taken before the parse (takeOutputOptions)
      return true;
    case 'R':
      switch (asciiUpper(rest[0])) {
        case 'Y':
          settings.forceResume = true;
          return true;
        case 'N':
          settings.forceAnew = true;
          return true;
        default:
          return refuse(detail, Refusal::ResumeChoice, arg);
      }
    case 'S': {
      int32_t value = readNumber(rest);
      if (value == 0) return refuse(detail, Refusal::Threshold, arg);
      settings.threshold = value;
      settings.thresholdGiven = true;
      return true;
    }
    case 'W':
      settings.wordMode = true;
      settings.wordModeAsked = true;
      if (rest[0] != '\0') {
        if (rest[0] < '0' || rest[0] > '9') return refuse(detail, Refusal::PageWidth, arg);
        int32_t value = readNumber(rest);
        // A line read needs room for one byte and the zero, and a line
        // holds at most 254 bytes.
        if (value < 2 || value > 255) return refuse(detail, Refusal::PageWidth, arg);
        settings.pageWidth = value;
      }
      return true;
    default:
      return refuse(detail, Refusal::UnknownOption, arg);
  }
}

// ASCII letters compared without regard to case, as the short options are.
bool sameWord(const char* text, const char* word) {
  for (; *word != '\0'; ++text, ++word)
    if (asciiUpper(*text) != asciiUpper(*word)) return false;
  return *text == '\0';
}

// The names --encoding takes, as the refusal lists them: the first name of
// each encoding, "utf-8 or cp866".
std::string encodingChoices() {
  const std::span<const TextEncoding* const> encodings = textEncodings();
  std::string choices;
  for (size_t i = 0; i < encodings.size(); ++i) {
    if (i > 0) choices += i + 1 == encodings.size() ? " or " : ", ";
    choices += encodings[i]->firstName();
  }
  return choices;
}

std::optional<OutputFormat> formatNamed(const char* name) {
  if (sameWord(name, "gnu")) return OutputFormat::Gnu;
  if (sameWord(name, "json")) return OutputFormat::Json;
  return std::nullopt;
}

// "--name" or "--name=value": `name` is the option's name, and `value` what
// stands after the '=', or null without one.
// Nothing is allocated: takeOutputOptions runs when memory has run out.
struct LongOption {
  std::string_view name;
  const char* value = nullptr;
};

LongOption splitLong(const char* arg) {
  const char* equals = std::strchr(arg, '=');
  if (equals == nullptr) return {arg + 2, nullptr};
  return {std::string_view(arg + 2, static_cast<size_t>(equals - arg - 2)), equals + 1};
}

// --editor[=FILTER,...]
bool takeEditorOption(const LongOption& option, const char* arg, Settings& settings,
                      ParseDetail* detail) {
  settings.editorMode = true;
  if (option.value != nullptr) {
    std::optional<FilterSet> named = filtersNamed(option.value);
    if (!named) return refuse(detail, Refusal::FilterName, arg);
    settings.filtersGiven = named;
  }
  return true;
}

// --no-filter=FILTER,...
bool takeNoFilterOption(const LongOption& option, const char* arg, Settings& settings,
                        ParseDetail* detail) {
  std::optional<FilterSet> named = option.value ? filtersNamed(option.value) : std::nullopt;
  if (!named || *named == FilterSet::none()) return refuse(detail, Refusal::FilterName, arg);
  for (Filter f : kAllFilters)
    if (named->has(f)) settings.filtersRemoved.add(f);
  return true;
}

// --quiet, --lsp, --encoding and --format are taken before the parse
// (takeOutputOptions); here they are only checked.
bool isOutputOption(const LongOption& option) {
  return option.name == "quiet" || option.name == "lsp" || option.name == "encoding" ||
         option.name == "format";
}

bool checkOutputOption(const LongOption& option, const char* arg, ParseDetail* detail) {
  if (option.name == "quiet" || option.name == "lsp") {
    if (option.value != nullptr) return refuse(detail, Refusal::ValueNotAllowed, arg);
    return true;
  }
  if (option.name == "encoding") {
    if (option.value == nullptr || encodingNamed(option.value) == nullptr)
      return refuse(detail, Refusal::EncodingName, arg);
    return true;
  }
  if (option.value == nullptr || !formatNamed(option.value))
    return refuse(detail, Refusal::FormatName, arg);
  return true;
}

// One argument in the GNU long form, "--" and at least one byte more. The
// names are spelled as shown; a value is read without regard to case.
bool takeLongOption(const char* arg, Settings& settings, Wanted* wanted, ParseDetail* detail) {
  const LongOption option = splitLong(arg);
  if (option.name == "editor") return takeEditorOption(option, arg, settings, detail);
  if (option.name == "no-filter") return takeNoFilterOption(option, arg, settings, detail);
  if (option.name == "config") {
    if (option.value == nullptr || option.value[0] == '\0')
      return refuse(detail, Refusal::ConfigName, arg);
    settings.configFile = option.value;
    return true;
  }
  if (option.name == "no-config") {
    if (option.value != nullptr) return refuse(detail, Refusal::ValueNotAllowed, arg);
    settings.noConfig = true;
    return true;
  }
  if (option.name == "input") {
    const std::optional<document::Format> format =
        option.value != nullptr ? document::formatNamed(option.value) : std::nullopt;
    if (!format) return refuse(detail, Refusal::InputName, arg);
    settings.input = format;
    return true;
  }
  if (option.name == "help" || option.name == "version") {
    if (option.value != nullptr) return refuse(detail, Refusal::ValueNotAllowed, arg);
    want(wanted, option.name == "help" ? Wanted::Usage : Wanted::Version);
    return true;
  }
  if (isOutputOption(option)) return checkOutputOption(option, arg, detail);
  return refuse(detail, Refusal::UnknownOption, arg);
}

bool isEndOfOptions(const char* arg) {
  return std::strcmp(arg, "--") == 0;
}

bool isLongOption(const char* arg) {
  return arg[0] == '-' && arg[1] == '-' && arg[2] != '\0';
}

// What a language server takes beside --lsp: a request for the usage text
// or the version, and the end of the options. Its settings and its texts
// come from the editor.
bool takenWithLsp(const char* arg) {
  if (isEndOfOptions(arg)) return true;
  if (isLongOption(arg)) {
    const std::string_view name = splitLong(arg).name;
    return name == "lsp" || name == "help" || name == "version";
  }
  if (arg[0] != '-' || arg[1] == '\0') return false;  // a file name
  const char letter = asciiUpper(arg[1]);
  return letter == 'H' || letter == '?' || letter == 'V';
}

}  // namespace

// --format, --lsp, --encoding and -q decide where, in which encoding and
// whether under a banner every message is written, a refusal's too: they
// are taken from the whole command line (up to a "--") before anything
// else, each valid one in turn, so that the last one stands, even when the
// parse stops before it.
void takeOutputOptions(int argc, char** argv, Settings& settings) {
  for (int i = 1; i < argc && !isEndOfOptions(argv[i]); ++i) {
    const char* arg = argv[i];
    if (!isLongOption(arg)) {
      if (arg[0] == '-' && asciiUpper(arg[1]) == 'Q') settings.quiet = true;
      continue;
    }
    const LongOption option = splitLong(arg);
    if (option.value == nullptr) {
      if (option.name == "lsp") settings.languageServer = true;
      if (option.name == "quiet") settings.quiet = true;
      continue;
    }
    if (option.name == "encoding") {
      if (const TextEncoding* e = encodingNamed(option.value)) settings.encoding = e;
    } else if (option.name == "format") {
      if (std::optional<OutputFormat> f = formatNamed(option.value)) settings.format = *f;
    }
  }
}

const char* bannerText(Encoding encoding) {
  // ◄ and ► are the code page's glyphs of 0x11 and 0x10.
  constexpr Phrase kBanner{
      cp866<"Quillet \x11/\x10 Квиллет  v" QLT_VERSION "  (c) 2026 the Quillet developers\n"
            "Ищет близко стоящие похожие слова в русском тексте.\n">,
      "Quillet \u25C4/\u25BA Квиллет  v" QLT_VERSION
      "  (c) 2026 the Quillet developers\n"
      "Ищет близко стоящие похожие слова в русском тексте.\n"};
  return kBanner.in(encoding);
}

void writeBanner(Console& console) {
  stdoutWrite(console, bannerText(console.outputEncoding()));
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

void printUsage(Console& console, bool onStandardError) {
  for (const char* line : kUsage) {
    if (onStandardError)
      stderrPrintf(console, "%s\n", line);
    else
      stdoutPrintf(console, "%s\n", line);
  }
}

void printVersion(Console& console) {
  stdoutWrite(console, "qlt " QLT_VERSION "\n");
}

void chooseFile(Settings& settings, const std::string& name) {
  size_t n = std::min(name.size(), static_cast<size_t>(kPathNameMax));
  std::memcpy(settings.fileName, name.data(), n);
  settings.fileName[n] = '\0';
  settings.wordMode = settings.wordModeAsked || endsWithDoc(settings.fileName);
}

ParseResult parseCommandLine(int argc, char** argv, Settings& settings, ParseDetail* detail) {
  if (argc < 2) return ParseResult::Usage;
  takeOutputOptions(argc, argv, settings);
  Wanted wanted = Wanted::Run;
  bool optionsEnded = false;
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (settings.languageServer && (optionsEnded || !takenWithLsp(arg))) {
      refuse(detail, Refusal::NotWithLsp, arg);
      return ParseResult::BadArgument;
    }
    // "-" alone names standard input, as a file name names a file.
    if (optionsEnded || arg[0] != '-' || arg[1] == '\0') {
      // Only the run log's header limits a name; --format writes none.
      if (settings.format == OutputFormat::Screen &&
          std::strlen(arg) > static_cast<size_t>(kFileNameMax)) {
        refuse(detail, Refusal::NameTooLong, arg);
        return ParseResult::NameTooLong;
      }
      // A second file would go unchecked: only --format checks several.
      if (!settings.fileNames.empty() && settings.format == OutputFormat::Screen) {
        refuse(detail, Refusal::SecondFileName, arg);
        if (detail != nullptr) detail->firstName = settings.fileNames.front();
        return ParseResult::BadArgument;
      }
      settings.fileNames.emplace_back(arg);
    } else if (isEndOfOptions(arg)) {
      optionsEnded = true;
    } else if (isLongOption(arg) ? !takeLongOption(arg, settings, &wanted, detail)
                                 : !takeOption(arg, settings, &wanted, detail)) {
      return ParseResult::BadArgument;
    }
  }
  if (!settings.fileNames.empty()) chooseFile(settings, settings.fileNames.front());
  if (wanted == Wanted::Usage) return ParseResult::Usage;
  if (wanted == Wanted::Version) return ParseResult::Version;
  if (settings.dumpWordCount && !settings.useWordCount) {
    refuse(detail, Refusal::DumpWithoutCount, "-d");
    return ParseResult::BadArgument;
  }
  return ParseResult::Run;
}

std::string refusalText(const ParseDetail& detail) {
  const std::string& arg = detail.argument;
  switch (detail.refusal) {
    case Refusal::None:
      return "";
    case Refusal::UnknownOption:
      return arg + ": unknown option";
    case Refusal::ContextLength:
      return arg + ": context length must be 1..30";
    case Refusal::Threshold:
      return arg + ": threshold must not be 0";
    case Refusal::Coefficient:
      return arg + ": coefficient must be 0 or more";
    case Refusal::PageWidth:
      return arg + ": page width must be 2..255";
    case Refusal::ResumeChoice:
      return arg + ": must be -ry or -rn";
    case Refusal::DumpWithoutCount:
      return arg + ": the wordcount dump needs the wordcount pass, which -c0 turns off";
    case Refusal::ValueNotAllowed:
      return arg + ": option takes no value";
    case Refusal::EncodingName:
      return arg + ": encoding must be " + encodingChoices();
    case Refusal::FormatName:
      return arg + ": format must be gnu or json";
    case Refusal::SecondFileName:
      return "two file names given: " + detail.firstName + ", " + arg;
    case Refusal::NameTooLong:
      return arg + ": file name longer than " + std::to_string(kFileNameMax) + " bytes";
    case Refusal::FilterName:
      return arg + ": the filters are " + filterNames();
    case Refusal::ConfigName:
      return arg + ": needs a file name (--config=FILE)";
    case Refusal::InputName:
      return arg + ": input must be text, markdown, html, fb2, docx or odt";
    case Refusal::DumpInEditorMode:
      return arg + ": the wordcount dump needs the wordcount pass, which the editor's mode turns " +
             "off (give -c too)";
    case Refusal::NotWithLsp:
      return arg + ": --lsp takes no other argument: the editor sends the settings and the texts";
  }
  return "";
}

}  // namespace qlt
