/*
 * Checks how one key press becomes an answer to the yes/no/all question, and how waiting keys are
 * dropped or polled for Esc. The fixture's tests script a fake keyboard with two queues:
 * typedAhead holds keys already waiting, typedLater those that come only to a read that waits.
 * What is left in the queues shows how many keys a call consumed, and the fake's output strings
 * show what was written and by which route.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "report/report.h"
#include "support/fake_console.h"
#include "support/test_support.h"

namespace qlt {
namespace {

using test::cp;

class QueryTest : public ::testing::Test {
 protected:
  void SetUp() override { test::resetAllState(); }
  test::ScopedFakeConsole console;
  // Bound to a part of console, so it must stay declared after it: members are initialized in
  // declaration order.
  test::FakeConsole& fake = console.fake;
};

struct KeyRow {
  int key;
  Answer expected;
  const char* name;
};

TEST_F(QueryTest, TheKeyAfterTheQuestionIsClassified) {
  // Cyrillic keys come as CP866 bytes: Д (0x84) is a yes, while Н (0x8D), unlike Latin n, is no
  // answer. Carriage return (13) is a yes, line feed (10) is not.
  const KeyRow rows[] = {
      {'y', Yes, "y"},    {'Y', Yes, "Y"},
      {13, Yes, "Enter"}, {0x84, Yes, "Д"},
      {0xA4, Yes, "д"},   {'n', No, "n"},
      {'N', No, "N"},     {' ', No, "blank"},
      {27, Quit, "Esc"},  {'a', All, "a"},
      {'A', All, "A"},    {0x8D, Other, "Н"},
      {0xAD, Other, "н"}, {'0', Other, "0"},
      {'9', Other, "9"},  {'x', Other, "x"},
      {'Q', Other, "Q"},  {10, Other, "line feed"},
      {0, Other, "NUL"},  {kKeySpecial, Other, "cursor key"},
  };
  for (const KeyRow& row : rows) {
    // With a single key queued, readAnswer must return Other for an unknown key instead of reading
    // on.
    fake.typedLater = {row.key};
    EXPECT_EQ(readAnswer(), row.expected) << row.name;
    EXPECT_EQ(classifyKey(row.key), row.expected) << row.name;
  }
  EXPECT_TRUE(fake.screen.empty()) << "readAnswer writes nothing";
}

TEST_F(QueryTest, KeysTypedAheadDoNotAnswer) {
  // Left unflushed, the n would answer No.
  fake.typedAhead = {'n', kKeySpecial, 27, 'a'};
  fake.typedLater = {'y', 'n'};
  EXPECT_EQ(readAnswer(), Yes);
  EXPECT_TRUE(fake.typedAhead.empty());
  ASSERT_EQ(fake.typedLater.size(), 1u) << "only the answer is read after the flush";
}

TEST_F(QueryTest, FlushKeyboardDropsOnlyWaitingKeys) {
  fake.typedAhead = {'x', kKeySpecial, 27};
  fake.typedLater = {'y'};
  flushKeyboard();
  EXPECT_TRUE(fake.typedAhead.empty());
  EXPECT_EQ(fake.typedLater.size(), 1u);
}

TEST_F(QueryTest, EscPressedConsumesOneWaitingKey) {
  fake.typedAhead = {'x', 27};
  EXPECT_EQ(escPressed(), 0) << "x waiting";
  ASSERT_EQ(fake.typedAhead.size(), 1u) << "the x is consumed";
  EXPECT_EQ(escPressed(), 1) << "Esc waiting";
  EXPECT_TRUE(fake.typedAhead.empty());

  fake.typedAhead = {kKeySpecial};
  EXPECT_EQ(escPressed(), 0) << "a cursor key is no Esc";
  EXPECT_TRUE(fake.typedAhead.empty());
}

TEST_F(QueryTest, EscPressedWithNothingWaitingNeitherWaitsNorReads) {
  fake.typedLater = {27};
  EXPECT_EQ(escPressed(), 0);
  EXPECT_EQ(fake.typedLater.size(), 1u);
}

TEST_F(QueryTest, QuestionWithoutPromptWritesOnlyTheChoices) {
  fake.typedLater = {'a'};
  EXPECT_EQ(askYesNoAll(nullptr), All);
  EXPECT_EQ(fake.out, "? (y/n/all) ");
  EXPECT_EQ(fake.direct, "");
}

TEST_F(QueryTest, PromptGoesStraightToTheConsoleFirstAndAsItStands) {
  fake.typedAhead = {'y'};
  fake.typedLater = {27};
  // A prompt used as a format string would lose its %s.
  std::string prompt = cp("\r100%s Запомнить");
  EXPECT_EQ(askYesNoAll(prompt.c_str()), Quit);
  EXPECT_EQ(fake.direct, prompt);
  EXPECT_EQ(fake.out, "? (y/n/all) ");
  EXPECT_EQ(fake.screen, prompt + "? (y/n/all) ");
}

// A console whose keyboard is gone: every read fails at once.
class NoKeyboardConsole : public test::FakeConsole {
 public:
  int readKey(int) override { return kKeyNone; }
};

TEST(QueryDeathTest, AnswerWithoutKeyboardEndsTheProcessWithStatusOne) {
  // The statement runs in a child process; if readAnswer returned, status 99 would fail the test.
  EXPECT_EXIT(
      {
        NoKeyboardConsole none;
        setConsole(&none);
        readAnswer();
        setConsole(nullptr);
        std::exit(99);
      },
      ::testing::ExitedWithCode(1), "");
}

}  // namespace
}  // namespace qlt
