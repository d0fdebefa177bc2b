/*
 * Checks how the arguments of qlt become a Settings value, a request for help or version, or a
 * refusal with its text. Tables of argument lists go through parse, which builds an argv as main
 * would get it and calls parseCommandLine on a fresh Settings for every row, so no row depends on
 * the one before. The table of refusals builds its own argv, because it also needs the ParseDetail
 * that refusalText turns into words. The last tests print usage, version and banner into a
 * FakeConsole, whose streams are compared one by one, and check the 32-bit number reader by
 * itself.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "driver.h"
#include "support/fake_console.h"
#include "support/test_support.h"

namespace qlt {

// GoogleTest finds this by argument-dependent lookup, so it must stand in qlt beside ParseResult;
// inside the unnamed namespace below it would not be found, and a failure would not show the
// result's name.
static void PrintTo(ParseResult result, std::ostream* os) {
  // Indexed by the enumerator's value, so the order must follow ParseResult from 0 on: value 3
  // prints "BadArgument". An enumerator added without a name here would shift the names or read
  // past the end.
  const char* const names[] = {"Run", "Usage", "Version", "BadArgument", "NameTooLong"};
  *os << names[static_cast<int>(result)];
}

namespace {

using test::cp;

// Runs parseCommandLine on "qlt" followed by `args`.
ParseResult parse(const std::vector<std::string>& args, Settings& settings) {
  // Copies of the arguments, since argv needs writable char pointers and args is const. They die
  // when parse returns, so Settings must hold its own copies of the names that the tests look at
  // afterwards.
  std::vector<std::string> owned{"qlt"};
  owned.insert(owned.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // The pointers are taken only after owned is complete: a later insertion could reallocate the
  // vector and leave them dangling.
  for (auto& a : owned) argv.push_back(a.data());
  // Like main's argv, the array ends with a null pointer that argc does not count: for {"-l", "5"}
  // argc is 3 and argv has four entries.
  argv.push_back(nullptr);
  return parseCommandLine(static_cast<int>(owned.size()), argv.data(), settings);
}

// For tests that look at the result alone; what was set is thrown away.
ParseResult parse(const std::vector<std::string>& args) {
  Settings settings;
  return parse(args, settings);
}

// Brackets show where an argument ends in a failure message: {"-l", "5"} gives "[-l][5]", while
// the single argument "-w 5" gives "[-w 5]".
std::string join(const std::vector<std::string>& args) {
  std::string s;
  for (const auto& a : args) s += "[" + a + "]";
  return s;
}

// A command line that must parse to Run, with the whole Settings it must leave, the untouched
// defaults included.
struct Accepted {
  std::vector<std::string> args;
  Settings expected;
};

// Starts from the defaults and applies one change, so a row names only what its arguments set and
// everything else compared is expected at its default. The parameter is a plain function pointer:
// a lambda passed here cannot capture anything.
Settings with(void (*change)(Settings&)) {
  Settings s;
  change(s);
  return s;
}

// Every row must give Run, even one without a file name such as "-l30"; only the empty command
// line asks for the usage, as a later table shows.
TEST(CommandLine, AcceptedArgumentsSetTheSettings) {
  // Numbers are read up to the first character that does not belong to them and wrap at 32 bits.
  // In the row "-c0", "-c50" the second option brings the coefficient back to its default, but the
  // wordcount pass stays off once -c0 has turned it off.
  const std::vector<Accepted> rows = {
      {{"a.txt"}, with([](Settings& s) { std::strcpy(s.fileName, "a.txt"); })},
      {{"-L12", "a"}, with([](Settings& s) {
         // The option letter may be in either case: -L12 does what -l12 does. The same holds for
         // -W255 and -RN below.
         s.contextLength = 12;
         std::strcpy(s.fileName, "a");
       })},
      {{"-l30"}, with([](Settings& s) { s.contextLength = 30; })},
      {{"-l1"}, with([](Settings& s) { s.contextLength = 1; })},
      {{"-l+7"}, with([](Settings& s) { s.contextLength = 7; })},
      {{"-l12abc"}, with([](Settings& s) { s.contextLength = 12; })},
      // 4294967305 wraps around to 9.
      {{"-l4294967305"}, with([](Settings& s) { s.contextLength = 9; })},
      {{"-s-5"}, with([](Settings& s) { s.threshold = -5; })},
      {{"-s-2147483648"}, with([](Settings& s) { s.threshold = INT32_MIN; })},
      {{"-s99999999999"}, with([](Settings& s) { s.threshold = 1215752191; })},
      {{"-c0"}, with([](Settings& s) {
         s.coefficient = 0;
         s.useWordCount = false;
       })},
      {{"-cx"}, with([](Settings& s) {
         // No digits read as 0, so -cx acts as -c0 and turns the pass off. It is accepted because
         // 0 is a valid coefficient; -lx also reads as 0 but is refused, 0 being out of range
         // there.
         s.coefficient = 0;
         s.useWordCount = false;
       })},
      {{"-c0", "-c50"}, with([](Settings& s) { s.useWordCount = false; })},
      {{"-c100", "-d"}, with([](Settings& s) {
         s.coefficient = 100;
         s.dumpWordCount = true;
       })},
      {{"-c1000"}, with([](Settings& s) { s.coefficient = 1000; })},
      {{"-w"}, with([](Settings& s) { s.wordMode = true; })},
      {{"-w65"}, with([](Settings& s) {
         s.wordMode = true;
         s.pageWidth = 65;
       })},
      {{"-w12x"}, with([](Settings& s) {
         s.wordMode = true;
         s.pageWidth = 12;
       })},
      {{"-w2"}, with([](Settings& s) {
         // 2 and 255 are the ends of the accepted page width; 1 and 256 are among the refused
         // arguments.
         s.wordMode = true;
         s.pageWidth = 2;
       })},
      {{"-W255"}, with([](Settings& s) {
         s.wordMode = true;
         s.pageWidth = 255;
       })},
      {{"-RN"}, with([](Settings& s) { s.forceAnew = true; })},
      {{"-ryes"}, with([](Settings& s) { s.forceResume = true; })},
      {{"-rn", "-ry"}, with([](Settings& s) {
         // The parser keeps both flags and does not let the later one win. The choice is left to
         // checkResume, where forceAnew goes first.
         s.forceAnew = true;
         s.forceResume = true;
       })},
      {{"-axyz", "-p", "-d"}, with([](Settings& s) {
         // Text behind an option that takes no value is ignored, so -axyz is -a.
         s.autoMode = true;
         s.keepProperNames = true;
         s.dumpWordCount = true;
       })},
      // After "--" every argument is a file name.
      {{"-a", "--", "-x"}, with([](Settings& s) {
         s.autoMode = true;
         std::strcpy(s.fileName, "-x");
       })},
      {{"--", "--"}, with([](Settings& s) { std::strcpy(s.fileName, "--"); })},
      {{"--", "-?"}, with([](Settings& s) { std::strcpy(s.fileName, "-?"); })},
      {{"TEXT.DOC"}, with([](Settings& s) {
         // A name ending in .doc, in any mix of cases, turns the word processor mode on without
         // -w. The dot is needed and nothing may follow: "doc", "a.docx" and "file.do" leave the
         // mode off.
         s.wordMode = true;
         std::strcpy(s.fileName, "TEXT.DOC");
       })},
      {{"x.Doc"}, with([](Settings& s) {
         s.wordMode = true;
         std::strcpy(s.fileName, "x.Doc");
       })},
      {{".doc"}, with([](Settings& s) {
         s.wordMode = true;
         std::strcpy(s.fileName, ".doc");
       })},
      {{"-w", "a.txt"}, with([](Settings& s) {
         s.wordMode = true;
         std::strcpy(s.fileName, "a.txt");
       })},
      {{"doc"}, with([](Settings& s) { std::strcpy(s.fileName, "doc"); })},
      {{"a.docx"}, with([](Settings& s) { std::strcpy(s.fileName, "a.docx"); })},
      {{"file.do"}, with([](Settings& s) { std::strcpy(s.fileName, "file.do"); })},
      // Standard input.
      {{"-a", "-"}, with([](Settings& s) {
         // A lone dash is kept as the file name "-" and is not taken for an option without a
         // letter.
         s.autoMode = true;
         std::strcpy(s.fileName, "-");
       })},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(join(row.args));
    Settings settings;
    // ASSERT leaves the whole test, not just this row: the settings of a refused command line
    // would only add misleading failures.
    ASSERT_EQ(parse(row.args, settings), ParseResult::Run);
    const Settings& e = row.expected;
    EXPECT_EQ(settings.contextLength, e.contextLength);
    EXPECT_EQ(settings.autoMode, e.autoMode);
    EXPECT_EQ(settings.useWordCount, e.useWordCount);
    EXPECT_EQ(settings.dumpWordCount, e.dumpWordCount);
    EXPECT_EQ(settings.coefficient, e.coefficient);
    EXPECT_EQ(settings.threshold, e.threshold);
    EXPECT_EQ(settings.wordMode, e.wordMode);
    EXPECT_EQ(settings.pageWidth, e.pageWidth);
    EXPECT_EQ(settings.forceAnew, e.forceAnew);
    EXPECT_EQ(settings.forceResume, e.forceResume);
    EXPECT_EQ(settings.keepProperNames, e.keepProperNames);
    EXPECT_STREQ(settings.fileName, e.fileName);
    // No row here gives --encoding or --format, so both must keep their defaults; a null encoding
    // means that none was asked for.
    EXPECT_EQ(settings.encoding, nullptr);
    EXPECT_EQ(settings.format, OutputFormat::Screen);
    // The expected list of names follows from the expected single name: empty for "-l30", one
    // entry for "a.txt". The size is asserted first, so that reading entry 0 is valid.
    const size_t names = e.fileName[0] == '\0' ? 0 : 1;
    ASSERT_EQ(settings.fileNames.size(), names);
    if (names == 1) {
      EXPECT_EQ(settings.fileNames[0], e.fileName);
    }
  }
}

// Values are matched without regard to case, utf8 is accepted for utf-8, and the options may stand
// before or after the file name.
TEST(CommandLine, EncodingAndFormatAreLongOptions) {
  const struct {
    std::vector<std::string> args;
    const TextEncoding* encoding;
    OutputFormat format;
  } rows[] = {
      {{"--encoding=utf-8", "a"}, &utf8Encoding(), OutputFormat::Screen},
      {{"--encoding=UTF-8", "a"}, &utf8Encoding(), OutputFormat::Screen},
      {{"--encoding=utf8", "a"}, &utf8Encoding(), OutputFormat::Screen},
      {{"a", "--encoding=cp866"}, &cp866Encoding(), OutputFormat::Screen},
      // The last one given stands.
      {{"--encoding=cp866", "--encoding=utf-8", "a"}, &utf8Encoding(), OutputFormat::Screen},
      {{"--format=gnu", "a"}, nullptr, OutputFormat::Gnu},
      {{"--format=JSON", "a"}, nullptr, OutputFormat::Json},
      {{"--format=json", "--format=gnu", "a"}, nullptr, OutputFormat::Gnu},
      {{"--format=gnu", "--encoding=utf-8", "a"}, &utf8Encoding(), OutputFormat::Gnu},
      // After "--" it is a file's name.
      {{"--", "--format=gnu"}, nullptr, OutputFormat::Screen},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(join(row.args));
    Settings settings;
    ASSERT_EQ(parse(row.args, settings), ParseResult::Run);
    // Compares addresses, not contents, so utf8Encoding and cp866Encoding must return the same
    // object on every call.
    EXPECT_EQ(settings.encoding, row.encoding);
    EXPECT_EQ(settings.format, row.format);
  }
}

TEST(CommandLine, InputNamesTheReading) {
  const struct {
    std::vector<std::string> args;
    std::optional<document::Format> input;
  } rows[] = {
      {{"a"}, std::nullopt},
      {{"--input=markdown", "a"}, document::Format::Markdown},
      {{"a", "--input=DOCX"}, document::Format::Docx},
      {{"--input=text", "a.md"}, document::Format::Text},
      {{"--input=html", "--input=fb2", "a"}, document::Format::FictionBook},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(join(row.args));
    Settings settings;
    ASSERT_EQ(parse(row.args, settings), ParseResult::Run);
    EXPECT_EQ(settings.input, row.input);
  }
}

// Under --format every file name is kept, in order; the run's own file is
// the first, and chooseFile moves on to the next with its own .doc rule.
TEST(CommandLine, TheEditorsModeAndItsFilters) {
  // A bare file name leaves the editor's mode off and the three Given flags false. The flags are
  // needed because the numbers have defaults: a value alone does not tell whether the user typed
  // it.
  Settings plain;
  ASSERT_EQ(parse({"a.txt"}, plain), ParseResult::Run);
  EXPECT_FALSE(plain.editorMode);
  EXPECT_FALSE(plain.contextLengthGiven || plain.thresholdGiven || plain.coefficientGiven);

  // Contradicting requests are all recorded and none is settled by the parser: sound-alikes ends
  // up both in filtersGiven and in filtersRemoved, and --config is kept beside --no-config.
  Settings s;
  ASSERT_EQ(parse({"--editor=doubling,sound-alikes", "--no-filter=sound-alikes,parallel", "-l12",
                   "-s700", "-c10", "--config=p.toml", "--no-config", "a.txt"},
                  s),
            ParseResult::Run);
  EXPECT_TRUE(s.editorMode);
  // Asserted before the set is read through the optional, which would be undefined if it were
  // empty.
  ASSERT_TRUE(s.filtersGiven.has_value());
  EXPECT_TRUE(s.filtersGiven->has(Filter::Doubling));
  EXPECT_TRUE(s.filtersGiven->has(Filter::SoundAlikes));
  EXPECT_FALSE(s.filtersGiven->has(Filter::Dialogue));
  EXPECT_TRUE(s.filtersRemoved.has(Filter::SoundAlikes));
  EXPECT_TRUE(s.filtersRemoved.has(Filter::Parallel));
  EXPECT_FALSE(s.filtersRemoved.has(Filter::Doubling));
  EXPECT_TRUE(s.contextLengthGiven && s.thresholdGiven && s.coefficientGiven);
  EXPECT_EQ(s.configFile, "p.toml");
  EXPECT_TRUE(s.noConfig);

  // --editor without a list turns the mode on but leaves filtersGiven empty, which tells it from a
  // list of named filters. "--editor=" with nothing after it is refused instead.
  Settings all;
  ASSERT_EQ(parse({"--editor", "a.txt"}, all), ParseResult::Run);
  EXPECT_TRUE(all.editorMode);
  EXPECT_FALSE(all.filtersGiven.has_value());
}

// Options may stand between the names, so -l5 still counts after a.doc, while "-c.txt" is a name
// because it follows "--".
TEST(CommandLine, FormatTakesSeveralFileNames) {
  Settings settings;
  ASSERT_EQ(parse({"--format=gnu", "a.doc", "-l5", "b.txt", "--", "-c.txt"}, settings),
            ParseResult::Run);
  EXPECT_EQ(settings.fileNames, (std::vector<std::string>{"a.doc", "b.txt", "-c.txt"}));
  EXPECT_STREQ(settings.fileName, "a.doc");
  EXPECT_TRUE(settings.wordMode);
  EXPECT_EQ(settings.contextLength, 5);
  // The word processor mode came from the .doc name of the first file, so moving on to b.txt must
  // switch it off again. Had it stayed on, the text file would be read by the wrong rules.
  chooseFile(settings, settings.fileNames[1]);
  EXPECT_STREQ(settings.fileName, "b.txt");
  EXPECT_FALSE(settings.wordMode);

  Settings asked;
  ASSERT_EQ(parse({"--format=json", "-w", "a.doc", "b.txt"}, asked), ParseResult::Run);
  chooseFile(asked, asked.fileNames[1]);
  EXPECT_TRUE(asked.wordMode) << "-w holds for every file";

  // Many names, each of the longest length.
  std::vector<std::string> args{"--format=gnu"};
  // 26 names of 200 bytes, 5200 bytes in all: neither the number of names nor their total length
  // may be limited by the room for a single one.
  for (char c = 'a'; c <= 'z'; ++c) args.push_back(std::string(kFileNameMax, c));
  Settings many;
  ASSERT_EQ(parse(args, many), ParseResult::Run);
  EXPECT_EQ(many.fileNames.size(), 26u);
  EXPECT_EQ(many.fileNames.back(), std::string(kFileNameMax, 'z'));
}

// The longest name accepted without --format. Reading it back as a C string also needs room for
// the closing zero, so fileName must hold at least kFileNameMax + 1 bytes.
TEST(CommandLine, FileNameUpTo200BytesIsKept) {
  std::string name(kFileNameMax, 'n');
  Settings settings;
  ASSERT_EQ(parse({name}, settings), ParseResult::Run);
  EXPECT_EQ(std::string(settings.fileName), name);
}

TEST(CommandLine, RefusedArgumentsSayWhichAndWhy) {
  // One byte over the limit, 201 in all: refused for a plain run, accepted in the last row under
  // --format.
  const std::string longName(kFileNameMax + 1, 'n');
  // The detail quotes the argument as typed, with its value. A value must be attached to its
  // letter: in "-l", "5" the -l is refused before the 5 is met. "-s4294967296" wraps to 0 and
  // falls under the rule for 0. "-w 5" is refused though readNumber skips leading blanks. The -d
  // rule looks at the whole command line, so -d and -c0 clash in either order. A -? does not stop
  // the parse, so a bad argument after it still wins.
  const struct {
    std::vector<std::string> args;
    ParseResult result;
    std::string detail;
  } rows[] = {
      {{"-l0"}, ParseResult::BadArgument, "-l0: context length must be 1..30"},
      {{"-l31"}, ParseResult::BadArgument, "-l31: context length must be 1..30"},
      {{"-l-1"}, ParseResult::BadArgument, "-l-1: context length must be 1..30"},
      {{"-lx"}, ParseResult::BadArgument, "-lx: context length must be 1..30"},
      {{"-l"}, ParseResult::BadArgument, "-l: context length must be 1..30"},
      {{"-l", "5"}, ParseResult::BadArgument, "-l: context length must be 1..30"},
      {{"-s0"}, ParseResult::BadArgument, "-s0: threshold must not be 0"},
      {{"-s"}, ParseResult::BadArgument, "-s: threshold must not be 0"},
      {{"-s4294967296"}, ParseResult::BadArgument, "-s4294967296: threshold must not be 0"},
      {{"-c0", "-d"},
       ParseResult::BadArgument,
       "-d: the wordcount dump needs the wordcount pass, which -c0 turns off"},
      {{"-d", "-c0"},
       ParseResult::BadArgument,
       "-d: the wordcount dump needs the wordcount pass, which -c0 turns off"},
      {{"-c-1"}, ParseResult::BadArgument, "-c-1: coefficient must be 0 or more"},
      {{"-c-2147483648"}, ParseResult::BadArgument, "-c-2147483648: coefficient must be 0 or more"},
      {{"-wx"}, ParseResult::BadArgument, "-wx: page width must be 2..255"},
      {{"-w-5"}, ParseResult::BadArgument, "-w-5: page width must be 2..255"},
      {{"-w1"}, ParseResult::BadArgument, "-w1: page width must be 2..255"},
      {{"-w0"}, ParseResult::BadArgument, "-w0: page width must be 2..255"},
      {{"-w256"}, ParseResult::BadArgument, "-w256: page width must be 2..255"},
      {{"-w 5"}, ParseResult::BadArgument, "-w 5: page width must be 2..255"},
      {{"-r"}, ParseResult::BadArgument, "-r: must be -ry or -rn"},
      {{"-rx"}, ParseResult::BadArgument, "-rx: must be -ry or -rn"},
      {{"-r1"}, ParseResult::BadArgument, "-r1: must be -ry or -rn"},
      {{"--input"},
       ParseResult::BadArgument,
       "--input: input must be text, markdown, html, fb2, docx or odt"},
      {{"--input=pdf", "a"},
       ParseResult::BadArgument,
       "--input=pdf: input must be text, markdown, html, fb2, docx or odt"},
      {{"-b"}, ParseResult::BadArgument, "-b: unknown option"},
      {{"-" + cp("д")}, ParseResult::BadArgument, "-" + cp("д") + ": unknown option"},
      {{"-?", "-x"}, ParseResult::BadArgument, "-x: unknown option"},
      // The first refused argument ends the parse, before a later -?.
      {{"-l0", "-?"}, ParseResult::BadArgument, "-l0: context length must be 1..30"},
      {{"--helpme"}, ParseResult::BadArgument, "--helpme: unknown option"},
      {{"--HELP"}, ParseResult::BadArgument, "--HELP: unknown option"},
      {{"--x=1"}, ParseResult::BadArgument, "--x=1: unknown option"},
      {{"---"}, ParseResult::BadArgument, "---: unknown option"},
      {{"--help=yes"}, ParseResult::BadArgument, "--help=yes: option takes no value"},
      {{"--version="}, ParseResult::BadArgument, "--version=: option takes no value"},
      {{"--encoding"},
       ParseResult::BadArgument,
       "--encoding: encoding must be utf-8, cp866, cp1251 or koi8-r"},
      {{"--encoding="},
       ParseResult::BadArgument,
       "--encoding=: encoding must be utf-8, cp866, cp1251 or koi8-r"},
      {{"--encoding=koi8-u"},
       ParseResult::BadArgument,
       "--encoding=koi8-u: encoding must be utf-8, cp866, cp1251 or koi8-r"},
      {{"--format"}, ParseResult::BadArgument, "--format: format must be gnu or json"},
      {{"--format=xml"}, ParseResult::BadArgument, "--format=xml: format must be gnu or json"},
      {{"--editor=rhyme"},
       ParseResult::BadArgument,
       "--editor=rhyme: the filters are word-list, function-words, doubling, parallel, "
       "dialogue, speech, attribution, echo, demonstrative, comparison, sound-alikes, nearest"},
      {{"--editor="},
       ParseResult::BadArgument,
       "--editor=: the filters are word-list, function-words, doubling, parallel, dialogue, "
       "speech, attribution, echo, demonstrative, comparison, sound-alikes, nearest"},
      {{"--no-filter=none"},
       ParseResult::BadArgument,
       "--no-filter=none: the filters are word-list, function-words, doubling, parallel, "
       "dialogue, speech, attribution, echo, demonstrative, comparison, sound-alikes, nearest"},
      {{"--no-filter"},
       ParseResult::BadArgument,
       "--no-filter: the filters are word-list, function-words, doubling, parallel, dialogue, "
       "speech, attribution, echo, demonstrative, comparison, sound-alikes, nearest"},
      {{"--config"}, ParseResult::BadArgument, "--config: needs a file name (--config=FILE)"},
      {{"--config="}, ParseResult::BadArgument, "--config=: needs a file name (--config=FILE)"},
      {{"--no-config=yes"}, ParseResult::BadArgument, "--no-config=yes: option takes no value"},
      // A second file would go unchecked.
      {{"a.txt", "b.txt"}, ParseResult::BadArgument, "two file names given: a.txt, b.txt"},
      {{"a.txt", "--", "-b"}, ParseResult::BadArgument, "two file names given: a.txt, -b"},
      {{"a.txt", "b.txt", "-?"}, ParseResult::BadArgument, "two file names given: a.txt, b.txt"},
      // Refused as it is met: the bad argument after it is not looked at.
      {{longName, "-l0"}, ParseResult::NameTooLong, longName + ": file name longer than 200 bytes"},
      // --format writes no log header, whose room limits a name.
      {{"--format=gnu", "a", longName}, ParseResult::Run, ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(join(row.args));
    // Fresh for every row: an accepted command line must leave it untouched, and refusalText then
    // gives an empty string.
    ParseDetail detail;
    Settings settings;
    std::vector<std::string> owned{"qlt"};
    owned.insert(owned.end(), row.args.begin(), row.args.end());
    // Built here and not through parse, which has no way to hand back the detail.
    std::vector<char*> argv;
    for (auto& a : owned) argv.push_back(a.data());
    argv.push_back(nullptr);
    EXPECT_EQ(parseCommandLine(static_cast<int>(owned.size()), argv.data(), settings, &detail),
              row.result);
    EXPECT_EQ(refusalText(detail), row.detail);
  }
}

// --format and --encoding decide how a refusal is written, so they count
// wherever they stand before a "--", also after the refused argument.
TEST(CommandLine, OutputOptionsCountBeforeARefusal) {
  Settings settings;
  ASSERT_EQ(parse({"-x", "--encoding=utf-8", "--format=json"}, settings), ParseResult::BadArgument);
  EXPECT_EQ(settings.format, OutputFormat::Json);
  EXPECT_EQ(settings.encoding, &utf8Encoding());

  // The last one stands, also when the parse stopped between them.
  Settings last;
  // gnu and cp866 are set before -x stops the parse; json and utf8 behind it must still replace
  // them.
  ASSERT_EQ(
      parse({"--format=gnu", "--encoding=cp866", "-x", "--format=json", "--encoding=utf8"}, last),
      ParseResult::BadArgument);
  EXPECT_EQ(last.format, OutputFormat::Json);
  EXPECT_EQ(last.encoding, &utf8Encoding());

  // Bad values behind the refused argument are passed over: the result stays BadArgument and both
  // settings keep their defaults.
  Settings invalid;
  ASSERT_EQ(parse({"-x", "--format=xml", "--encoding=koi8"}, invalid), ParseResult::BadArgument);
  EXPECT_EQ(invalid.format, OutputFormat::Screen);
  EXPECT_EQ(invalid.encoding, nullptr);

  // Behind "--" the text is a file name, also when looking for the output options after a refusal,
  // so the format stays Screen.
  Settings afterEnd;
  ASSERT_EQ(parse({"-x", "--", "--format=gnu"}, afterEnd), ParseResult::BadArgument);
  EXPECT_EQ(afterEnd.format, OutputFormat::Screen);
}

// Help and version win over file names and other valid options, and the first of the two asked for
// stands. The short forms ignore case and what follows the letter, so -help is -h; long names must
// match exactly, and --HELP is refused in the table above.
TEST(CommandLine, HelpAndVersionAreAskedForLikeTheUsage) {
  const struct {
    std::vector<std::string> args;
    ParseResult result;
  } rows[] = {
      {{}, ParseResult::Usage},
      {{"a.txt", "-l5", "-?", "-a"}, ParseResult::Usage},
      {{"-h"}, ParseResult::Usage},
      {{"-H"}, ParseResult::Usage},
      {{"-help"}, ParseResult::Usage},
      {{"--help"}, ParseResult::Usage},
      {{"a.txt", "--help"}, ParseResult::Usage},
      {{"-V"}, ParseResult::Version},
      {{"-v"}, ParseResult::Version},
      {{"--version"}, ParseResult::Version},
      {{"a.txt", "-a", "--version"}, ParseResult::Version},
      // The first one asked for wins.
      {{"--help", "--version"}, ParseResult::Usage},
      {{"-V", "-?"}, ParseResult::Version},
      // Asked for before the -d rule is applied.
      {{"-c0", "-d", "--version"}, ParseResult::Version},
      {{"--format=gnu", "--help"}, ParseResult::Usage},
  };
  // Rows are checked with EXPECT, so one failure does not hide the others. The row without
  // arguments prints an empty list.
  for (const auto& row : rows) EXPECT_EQ(parse(row.args), row.result) << join(row.args);
}

TEST(Usage, TextOnStandardOutputOrError) {
  test::FakeConsole console;
  printUsage(console);
  EXPECT_EQ(console.out, test::kUsageText);
  EXPECT_EQ(console.direct, "");
  EXPECT_EQ(console.err, "");
  // A second console, so that the text the first call wrote to standard output cannot hide a
  // mistake in the second.
  test::FakeConsole errors;
  printUsage(errors, true);
  EXPECT_EQ(errors.err, test::kUsageText);
  EXPECT_EQ(errors.out, "");
}

TEST(Version, OneLineFromTheProjectVersion) {
  test::FakeConsole console;
  printVersion(console);
  // QLT_VERSION must be a macro for a string literal: the compiler joins it with the literals on
  // both sides.
  EXPECT_EQ(console.out, "qlt " QLT_VERSION "\n");
}

TEST(Banner, FirstLineAndEmptyLineAfter) {
  test::FakeConsole console;
  writeBanner(console);
  EXPECT_EQ(console.direct, "");
  const std::string& out = console.out;
  // A hex escape runs on over every hex digit behind it. Here "/" and the blank end the two
  // escapes; a letter from a to f or a digit in their place would change the character.
  const std::string start = cp("Quillet \x11/\x10 Квиллет  v1.21  ");
  EXPECT_EQ(out.substr(0, start.size()), start);
  // Three line ends and a final "\n\n" together mean two lines of text and an empty one. Only the
  // start of the first line is compared, so the rest of the text may change without breaking the
  // test.
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 3) << "two lines, then an empty one";
  EXPECT_EQ(out.substr(out.size() - 2), "\n\n");
}

// Leading white space and one sign are taken, then digits up to the first other character; without
// digits the value is 0, so "+-3" and "- 3" give 0. Larger numbers keep their low 32 bits as a
// signed value: 2147483648 becomes INT32_MIN, and 99999999999 less 23 times 4294967296 leaves
// 1215752191, the value -s99999999999 must set too.
TEST(NumberReading, WrapsAroundIn32Bits) {
  const struct {
    const char* text;
    int32_t value;
  } rows[] = {
      {"12", 12},
      {"  +7", 7},
      {"-5", -5},
      {"", 0},
      {"x", 0},
      {" \t\n\v\f\r3", 3},
      {"12abc", 12},
      {"+-3", 0},
      {"- 3", 0},
      {"2147483647", INT32_MAX},
      {"2147483648", INT32_MIN},
      {"-2147483648", INT32_MIN},
      {"4294967295", -1},
      {"4294967296", 0},
      {"99999999999", 1215752191},
  };
  // The brackets make blanks and the empty text visible in a failure message.
  for (const auto& row : rows) EXPECT_EQ(readNumber(row.text), row.value) << "[" << row.text << "]";
}

}  // namespace
}  // namespace qlt
