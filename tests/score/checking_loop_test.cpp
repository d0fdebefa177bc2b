#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "driver/driver.h"
#include "report/report.h"
#include "score/score.h"
#include "support/fake_console.h"
#include "support/test_support.h"
#include "text/text.h"

namespace qlt {
namespace {

using test::cp;

std::string numbers(const std::string& text) {
  return "\r\n" + std::string(24, ' ') + text + "\r\n";
}

// The tokenizer, the context window and the report over a small text, as the
// checking loop of a run drives them. Only рама against рама and стол against
// стол score above 0 here (similarity 750 and 656); every other pair of
// words shares no letter or is и against и.
TEST(CheckingLoopTest, RunLogOfASmallText) {
  test::resetAllState();
  test::ScopedFakeConsole console;
  settings.autoMode = 1;
  settings.useWordCount = 0;
  inputStream =
      test::streamOf(cp("рама и стол, стол и рама\n"  // line 1
                        "\tрама\n"                    // line 2
                        "\n"                          // line 3
                        "стол.\n"                     // line 4: a new paragraph
                        "рама и рама\n"               // line 5
                        "\n"                          // line 6
                        "рама\n"));                   // line 7: a new paragraph, the last line
  logStream = std::tmpfile();

  startPass();
  while (nextWord()) {
    ASSERT_EQ(checkWord(), 0);
    shiftWindow();
  }

  const std::string expected =
      // The second стол, gap ", " of 3.
      "\r\nрама и стол, стол и рама\r\n       ^^^^  ^^^^" +
      numbers("line 1   sim = 656  dist = 3  badness = 653") +
      // The two рама of line 1: the gaps 1, 1, 3, 1 and 1, and the four words
      // between worth 1 + 2 + 2 + 1.
      "\r\nрама и стол, стол и рама\r\n^^^^                ^^^^" +
      numbers("line 1   sim = 750  dist = 13  badness = 702") +
      // рама of line 2, after a line change of weight 0 and a tab: first
      // against the oldest рама, then against the one right before it.
      "\r\nрама и стол, стол и рама\r\n^^^^\r\n\tрама\r\n\t^^^^" +
      numbers("line 2   sim = 750  dist = 16  badness = 679") +
      "\r\nрама и стол, стол и рама\r\n                    ^^^^\r\n\tрама\r\n\t^^^^" +
      numbers("line 2   sim = 750  dist = 1  badness = 749") +
      // стол of line 4 scores 594 and 553 against those of line 1: below 600.
      // On line 5 the pairs across the break are dropped: those with a рама
      // of line 1 (the first line of the pass, with the empty line before
      // it), and those with рама of line 2, as line 5 is followed by an
      // empty line. The pair within line 5 stays.
      "\r\nрама и рама\r\n^^^^   ^^^^" + numbers("line 5   sim = 750  dist = 3  badness = 747") +
      // Line 7 stands after a break and is the end of the input: both pairs
      // with line 5 are kept, the empty line 6 shown between.
      "\r\nрама и рама\r\n^^^^\r\n\r\nрама\r\n^^^^" +
      numbers("line 7   sim = 750  dist = 13  badness = 702") +
      "\r\nрама и рама\r\n       ^^^^\r\n\r\nрама\r\n^^^^" +
      numbers("line 7   sim = 750  dist = 8  badness = 731");
  EXPECT_EQ(test::utf8(test::contentsOf(logStream)), expected);
  EXPECT_EQ(counters.findings, 7);
  EXPECT_EQ(counters.written, 7);
  EXPECT_EQ(console.fake.direct, "") << "the report shows nothing in autoMode";

  std::fclose(inputStream);
  std::fclose(logStream);
  test::resetAllState();
}

}  // namespace
}  // namespace qlt
