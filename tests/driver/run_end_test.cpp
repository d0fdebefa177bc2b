// What a run says when it ends with a fault, on the screen and on the
// streams of a --format run.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "driver.h"
#include "support/fake_console.h"

namespace qlt {
namespace {

// The rules of the two policies, a row each where they differ: the screen
// keeps the fixed line on standard output (on a line of its own once the
// run has begun), the editors' streams keep standard output for findings
// and name the text in every detail.
TEST(MessagesTest, EachPolicyWritesItsStreams) {
  struct Row {
    const char* name;
    Fault fault;
    int error;
    std::string given;
    std::string screenOut, screenErr;
    std::string editorErr;
  };
  const Row rows[] = {
      {"a read before the run began", Fault::CannotReadFile, EIO, "", "!  Cannot read file\n",
       "qlt: a.txt: Input/output error\n", "qlt: a.txt: Input/output error\n"},
      {"a read once the run has begun", Fault::CannotReadFileInRun, EIO, "",
       "\n!  Cannot read file\n", "qlt: a.txt: Input/output error\n",
       "qlt: a.txt: Input/output error\n"},
      {"no memory: one text on the screen, several for editors", Fault::NoMemoryForCount, ENOMEM,
       "", "!  Cannot allocate memory\n",
       "qlt: wordcount table of 60000 bytes: Cannot allocate memory\n",
       "qlt: a.txt: wordcount table of 60000 bytes: Cannot allocate memory\n"},
      {"no memory anywhere else, once the run may have begun", Fault::NoMemory, ENOMEM, "",
       "\n!  Cannot allocate memory\n", "qlt: Cannot allocate memory\n",
       "qlt: a.txt: Cannot allocate memory\n"},
      {"no detail", Fault::NoTerminalToAsk, 0, "", "\n!  No terminal to ask on: use -a\n", "", ""},
      {"the detail given", Fault::BadArgument, 0, "-x: unknown option", "!  Bad argument\n",
       "qlt: -x: unknown option\n", "qlt: -x: unknown option\n"},
      {"the log named", Fault::NotALogFile, 0, "", "!  Cannot open log file\n",
       "qlt: quillet.log: neither a regular file nor /dev/null\n",
       "qlt: quillet.log: neither a regular file nor /dev/null\n"},
      {"the log that cannot be read back", Fault::CannotReadLog, EACCES, "",
       "!  Cannot read log file\n", "qlt: quillet.log: Permission denied\n",
       "qlt: quillet.log: Permission denied\n"},
      {"the log replaced during the run", Fault::LogReplaced, 0, "", "\n!  Cannot write log file\n",
       "qlt: quillet.log: replaced during the run\n",
       "qlt: quillet.log: replaced during the run\n"},
      {"no fixed line", Fault::OutputLost, ENOSPC, "", "",
       "qlt: standard output: No space left on device\n",
       "qlt: standard output: No space left on device\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    test::FakeConsole screen;
    EXPECT_EQ(
        Messages(screen, MessageStreams::Screen).fail(row.fault, "a.txt", row.error, row.given), 1);
    EXPECT_EQ(screen.out, row.screenOut);
    EXPECT_EQ(screen.err, row.screenErr);
    test::FakeConsole editor;
    EXPECT_EQ(
        Messages(editor, MessageStreams::Editor).fail(row.fault, "a.txt", row.error, row.given),
        kEditorFailureStatus);
    EXPECT_EQ(editor.out, "");
    EXPECT_EQ(editor.err, row.editorErr);
  }
}

}  // namespace
}  // namespace qlt
