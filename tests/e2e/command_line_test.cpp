// The command line as a user meets it, against the real binary: for each
// row of arguments, standard output (the banner and what follows it),
// standard error and the exit status, and whether the run log was written.
//
// The fixed "!  " lines on standard output stay as they always were; the
// detail of each goes to standard error. Under --format standard output is
// left to the findings.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "e2e/e2e_support.h"
#include "support/process.h"
#include "support/test_support.h"

namespace qlt::test {
namespace {

enum class Banner { None, Cp866, Utf8 };

// The first line of the banner, in either encoding.
std::string bannerStart(Banner banner) {
  return banner == Banner::Utf8 ? "Quillet \u25C4/\u25BA Квиллет  v" QLT_VERSION "  "
                                : cp("Quillet \x11/\x10 Квиллет  v" QLT_VERSION "  ");
}

// The progress line of a -a -c0 run on kText: two words to a line and one
// finding at every second word.
std::string progress(Banner encoding) {
  std::string line;
  for (unsigned word = 1; word <= 8; ++word)
    line += "\rСлово " + std::to_string(word) + "   Срабатываний " + std::to_string((word - 1) / 2);
  return encoding == Banner::Utf8 ? line : cp(line);
}

// One byte over the longest name, 200 bytes.
const std::string kLongName(201, 'n');

struct ArgumentRow {
  const char* name;
  std::vector<std::string> args;
  Banner banner;       // the banner standard output begins with, if any
  std::string shown;   // standard output after the banner (all of it without one)
  std::string errors;  // standard error
  int status;
  // The file whose run the log's header names, in the banner's encoding;
  // empty: no run log is written.
  std::string logged = "";
};

void PrintTo(const ArgumentRow& row, std::ostream* os) {
  *os << row.name;
}

const std::string kBad = "!  Bad argument\n";
const std::string kCannotOpen = "!  Cannot open file\n";
const std::string kVersionLine = "qlt " QLT_VERSION "\n";

std::string detail(const std::string& text) {
  return "qlt: " + text + "\n";
}

class Arguments : public ::testing::TestWithParam<ArgumentRow> {};

TEST_P(Arguments, OutputErrorsAndStatus) {
  const ArgumentRow& row = GetParam();
  TempDir dir;
  writeFile(dir.file("text.txt"), cp(kText));
  // Valid UTF-8 without a single CP866 letter in its bytes: read either
  // way, it holds no word.
  writeFile(dir.file("signs.txt"), "\u00B0 \u00B1 \u00B0\n");
  writeFile(dir.file("-x"), cp(kText));
  std::filesystem::create_directory(dir.file("folder"));

  RunResult r = runQlt(dir, row.args);

  ASSERT_FALSE(r.timedOut);
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.status, row.status);
  EXPECT_EQ(r.errors, row.errors);
  if (row.banner == Banner::None) {
    EXPECT_EQ(r.output, row.shown);
  } else {
    EXPECT_EQ(r.output.rfind(bannerStart(row.banner), 0), 0u) << r.output.substr(0, 200);
    EXPECT_EQ(afterBanner(r.output), row.shown);
  }
  const std::string logPath = dir.file("quillet.log");
  if (row.logged.empty()) {
    EXPECT_FALSE(std::filesystem::exists(logPath));
  } else {
    const std::string label = "Файл: " + row.logged;
    EXPECT_NE(readFile(logPath).find(row.banner == Banner::Utf8 ? label : cp(label)),
              std::string::npos);
  }
}

INSTANTIATE_TEST_SUITE_P(
    CommandLine, Arguments,
    ::testing::Values(
        // Help and version.
        ArgumentRow{"NoArguments", {}, Banner::Cp866, kUsageText, "", 0},
        ArgumentRow{"QuestionMark", {"-?"}, Banner::Cp866, kUsageText, "", 0},
        ArgumentRow{"HelpLong", {"--help"}, Banner::Cp866, kUsageText, "", 0},
        ArgumentRow{"HelpShort", {"-h"}, Banner::Cp866, kUsageText, "", 0},
        ArgumentRow{
            "HelpAfterAFile", {"-a", "text.txt", "--help"}, Banner::Cp866, kUsageText, "", 0},
        ArgumentRow{"VersionLong", {"--version"}, Banner::None, kVersionLine, "", 0},
        ArgumentRow{"VersionShort", {"-V"}, Banner::None, kVersionLine, "", 0},
        ArgumentRow{"VersionAfterOptions",
                    {"-a", "-l5", "text.txt", "--version"},
                    Banner::None,
                    kVersionLine,
                    "",
                    0},
        // Options refused, each with its rule.
        ArgumentRow{"UnknownShortOption",
                    {"-x", "text.txt"},
                    Banner::Cp866,
                    kBad,
                    detail("-x: unknown option"),
                    1},
        // "-" alone names standard input: with a file name it is a second one.
        ArgumentRow{"LoneDashIsAFileName",
                    {"-", "text.txt"},
                    Banner::Cp866,
                    kBad,
                    detail("two file names given: -, text.txt"),
                    1},
        ArgumentRow{"UnknownLongOption",
                    {"--colour", "text.txt"},
                    Banner::Cp866,
                    kBad,
                    detail("--colour: unknown option"),
                    1},
        ArgumentRow{"LongOptionWithAValueItTakesNot",
                    {"--help=all"},
                    Banner::Cp866,
                    kBad,
                    detail("--help=all: option takes no value"),
                    1},
        ArgumentRow{"ContextLength0",
                    {"-l0", "text.txt"},
                    Banner::Cp866,
                    kBad,
                    detail("-l0: context length must be 1..30"),
                    1},
        ArgumentRow{"ContextLength31",
                    {"-l31", "text.txt"},
                    Banner::Cp866,
                    kBad,
                    detail("-l31: context length must be 1..30"),
                    1},
        ArgumentRow{"ThresholdZero",
                    {"-s0", "text.txt"},
                    Banner::Cp866,
                    kBad,
                    detail("-s0: threshold must not be 0"),
                    1},
        ArgumentRow{"NegativeCoefficient",
                    {"-c-1", "text.txt"},
                    Banner::Cp866,
                    kBad,
                    detail("-c-1: coefficient must be 0 or more"),
                    1},
        ArgumentRow{"PageWidth1",
                    {"-w1", "text.txt"},
                    Banner::Cp866,
                    kBad,
                    detail("-w1: page width must be 2..255"),
                    1},
        ArgumentRow{"PageWidth256",
                    {"-w256", "text.txt"},
                    Banner::Cp866,
                    kBad,
                    detail("-w256: page width must be 2..255"),
                    1},
        ArgumentRow{"PageWidthNoNumber",
                    {"-wx", "text.txt"},
                    Banner::Cp866,
                    kBad,
                    detail("-wx: page width must be 2..255"),
                    1},
        ArgumentRow{"ResumeNeitherYesNorNo",
                    {"-rx", "text.txt"},
                    Banner::Cp866,
                    kBad,
                    detail("-rx: must be -ry or -rn"),
                    1},
        ArgumentRow{"DumpWithoutWordcount",
                    {"-c0", "-d", "text.txt"},
                    Banner::Cp866,
                    kBad,
                    detail("-d: the wordcount dump needs the wordcount pass, which -c0 turns off"),
                    1},
        // File names.
        ArgumentRow{"TwoFileNames",
                    {"-a", "text.txt", "signs.txt"},
                    Banner::Cp866,
                    kBad,
                    detail("two file names given: text.txt, signs.txt"),
                    1},
        ArgumentRow{"FileNameTooLong",
                    {kLongName},
                    Banner::Cp866,
                    "!  File name too long\n",
                    detail(kLongName + ": file name longer than 200 bytes"),
                    1},
        ArgumentRow{"MissingFile",
                    {"missing.txt"},
                    Banner::Cp866,
                    kCannotOpen,
                    detail("missing.txt: No such file or directory"),
                    1},
        ArgumentRow{"Directory",
                    {"folder"},
                    Banner::Cp866,
                    kCannotOpen,
                    detail("folder: Is a directory"),
                    1},
        ArgumentRow{
            "NoFileName", {"-a"}, Banner::Cp866, kCannotOpen, detail("no file name given"), 1},
        ArgumentRow{
            "DashDashAlone", {"--"}, Banner::Cp866, kCannotOpen, detail("no file name given"), 1},
        ArgumentRow{"DashDashBeforeAFileNamedLikeAnOption",
                    {"-a", "-c0", "--", "-x"},
                    Banner::Cp866,
                    progress(Banner::Cp866),
                    "",
                    0,
                    "-x"},
        // --encoding: the reading it names, and before a text is read, the
        // encoding of the banner.
        ArgumentRow{"EncodingUnknown",
                    {"--encoding=koi8-u", "text.txt"},
                    Banner::Cp866,
                    kBad,
                    detail("--encoding=koi8-u: encoding must be utf-8, cp866, cp1251 or koi8-r"),
                    1},
        ArgumentRow{"EncodingWithoutValue",
                    {"--encoding", "text.txt"},
                    Banner::Cp866,
                    kBad,
                    detail("--encoding: encoding must be utf-8, cp866, cp1251 or koi8-r"),
                    1},
        ArgumentRow{"EncodingUtf8BeforeABadArgument",
                    {"--encoding=utf-8", "-x"},
                    Banner::Utf8,
                    kBad,
                    detail("-x: unknown option"),
                    1},
        ArgumentRow{"EncodingUtf8AfterABadArgument",
                    {"-l0", "--encoding=utf-8"},
                    Banner::Utf8,
                    kBad,
                    detail("-l0: context length must be 1..30"),
                    1},
        ArgumentRow{"EncodingUtf8WithAMissingFile",
                    {"--encoding=utf-8", "missing.txt"},
                    Banner::Utf8,
                    kCannotOpen,
                    detail("missing.txt: No such file or directory"),
                    1},
        ArgumentRow{"EncodingUtf8WithTheUsage",
                    {"--encoding=utf-8", "-?"},
                    Banner::Utf8,
                    kUsageText,
                    "",
                    0},
        ArgumentRow{"EncodingCp866BeforeABadArgument",
                    {"--encoding=cp866", "-x"},
                    Banner::Cp866,
                    kBad,
                    detail("-x: unknown option"),
                    1},
        ArgumentRow{
            "DetectedUtf8", {"-a", "-c0", "signs.txt"}, Banner::Utf8, "", "", 0, "signs.txt"},
        ArgumentRow{"ForcedCp866OnAUtf8Text",
                    {"--encoding=cp866", "-a", "-c0", "signs.txt"},
                    Banner::Cp866,
                    "",
                    "",
                    0,
                    "signs.txt"},
        // Every CP866 letter pair is an invalid or another script's UTF-8
        // sequence: a separator each, so no word.
        ArgumentRow{"ForcedUtf8OnACp866Text",
                    {"--encoding=utf-8", "-a", "-c0", "text.txt"},
                    Banner::Utf8,
                    "",
                    "",
                    0,
                    "text.txt"},
        ArgumentRow{"EncodingValueInCapitals",
                    {"-a", "-c0", "--encoding=UTF-8", "--", "-x"},
                    Banner::Utf8,
                    "",
                    "",
                    0,
                    "-x"},
        // --format: nothing but findings on standard output, every message
        // on standard error, wherever the option stands.
        ArgumentRow{"FormatUnknown",
                    {"--format=xml", "text.txt"},
                    Banner::Cp866,
                    kBad,
                    detail("--format=xml: format must be gnu or json"),
                    1},
        ArgumentRow{"FormatWithoutValue",
                    {"--format", "text.txt"},
                    Banner::Cp866,
                    kBad,
                    detail("--format: format must be gnu or json"),
                    1},
        // An error of a --format run is status 2, as linters give it.
        ArgumentRow{"FormatWithABadArgument",
                    {"--format=gnu", "-x", "text.txt"},
                    Banner::None,
                    "",
                    detail("-x: unknown option"),
                    2},
        ArgumentRow{"FormatAfterABadArgument",
                    {"-l31", "text.txt", "--format=json"},
                    Banner::None,
                    "",
                    detail("-l31: context length must be 1..30"),
                    2},
        ArgumentRow{
            "FormatWithTheUsage", {"--format=json", "--help"}, Banner::None, "", kUsageText, 0},
        ArgumentRow{
            "FormatWithTheVersion", {"--format=gnu", "-V"}, Banner::None, kVersionLine, "", 0},
        ArgumentRow{"FormatWithoutAFile",
                    {"--format=gnu", "-a"},
                    Banner::None,
                    "",
                    detail("no file name given"),
                    2},
        // Looked for like any other name: only the log's header limits one.
        ArgumentRow{"FormatWithANameOverTheLogsLimit",
                    {"--format=gnu", kLongName},
                    Banner::None,
                    "",
                    detail(kLongName + ": No such file or directory"),
                    2},
        ArgumentRow{"FormatWithUtf8AndABadArgument",
                    {"--format=gnu", "--encoding=utf-8", "-x"},
                    Banner::None,
                    "",
                    detail("-x: unknown option"),
                    2},
        ArgumentRow{"FormatAfterDashDashIsAFileName",
                    {"-a", "--", "--format=gnu"},
                    Banner::Cp866,
                    kCannotOpen,
                    detail("--format=gnu: No such file or directory"),
                    1},
        // Several file names under --format: each is checked, its findings
        // on standard output and nothing else (dist 5: each word is a
        // quarter of the text, which the wordcount weights stretch). With
        // findings the status is 1, without 0.
        ArgumentRow{"FormatTakesSeveralFiles",
                    {"--format=gnu", "text.txt", "signs.txt"},
                    Banner::None,
                    "text.txt:1:6: рама ~ рама (1:1) badness 742, sim 750, dist 5\n"
                    "text.txt:2:6: стол ~ стол (2:1) badness 649, sim 656, dist 5\n"
                    "text.txt:3:5: бег ~ бег (3:1) badness 766, sim 774, dist 5\n"
                    "text.txt:4:5: жук ~ жук (4:1) badness 873, sim 882, dist 5\n",
                    "",
                    1},
        ArgumentRow{
            "FormatWithoutFindings", {"--format=json", "signs.txt"}, Banner::None, "", "", 0},
        ArgumentRow{"FormatWithAMissingFile",
                    {"--format=gnu", "missing.txt", "signs.txt"},
                    Banner::None,
                    "",
                    detail("missing.txt: No such file or directory"),
                    2},
        // -q: neither the banner nor the progress line nor the messages of
        // the wordcount pass; the findings and the fixed lines stay.
        ArgumentRow{"Quiet", {"-q", "-a", "-c0", "text.txt"}, Banner::None, "", "", 0, "text.txt"},
        ArgumentRow{"QuietLongWithTheWordcount",
                    {"-a", "--quiet", "text.txt"},
                    Banner::None,
                    "",
                    "",
                    0,
                    "text.txt"},
        ArgumentRow{"QuietUsage", {"-Q", "--help"}, Banner::None, kUsageText, "", 0},
        ArgumentRow{"QuietWithABadArgument",
                    {"-l0", "text.txt", "-q"},
                    Banner::None,
                    kBad,
                    detail("-l0: context length must be 1..30"),
                    1},
        ArgumentRow{"QuietWithAMissingFile",
                    {"-q", "missing.txt"},
                    Banner::None,
                    kCannotOpen,
                    detail("missing.txt: No such file or directory"),
                    1},
        ArgumentRow{"QuietWithAValue",
                    {"--quiet=yes", "text.txt"},
                    Banner::Cp866,
                    kBad,
                    detail("--quiet=yes: option takes no value"),
                    1},
        // --lsp takes its settings and texts from the editor: beside it only
        // the usage and the version are asked for, and standard output is
        // left to the protocol.
        ArgumentRow{"LspWithAFile",
                    {"--lsp", "text.txt"},
                    Banner::None,
                    "",
                    detail("text.txt: --lsp takes no other argument: the editor sends the "
                           "settings and the texts"),
                    2},
        ArgumentRow{"LspAfterAnOption",
                    {"-s700", "--lsp"},
                    Banner::None,
                    "",
                    detail("-s700: --lsp takes no other argument: the editor sends the "
                           "settings and the texts"),
                    2},
        ArgumentRow{"LspWithAFileAfterDashDash",
                    {"--lsp", "--", "--lsp"},
                    Banner::None,
                    "",
                    detail("--lsp: --lsp takes no other argument: the editor sends the "
                           "settings and the texts"),
                    2},
        ArgumentRow{"LspWithTheUsage", {"--lsp", "-h"}, Banner::None, "", kUsageText, 0},
        ArgumentRow{"LspWithTheVersion", {"--version", "--lsp"}, Banner::None, kVersionLine, "", 0},
        ArgumentRow{"LspWithAValue",
                    {"--lsp=stdio"},
                    Banner::Cp866,
                    kBad,
                    detail("--lsp=stdio: option takes no value"),
                    1}),
    [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace qlt::test
