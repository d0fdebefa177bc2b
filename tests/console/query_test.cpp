/*
 * Drives the console's yes/no/all question with scripted keys and checks which Answer comes back.
 * FakeConsole keeps two queues, typedAhead for keys already waiting and typedLater for keys that
 * only a waiting read gets, so what is left in them shows what was flushed and what was read. Its
 * out, direct and screen strings show what was written, and in which order. Ctrl-C is an
 * InterruptFlag set to 1, which the called functions see through a pointer. The editor's question
 * is tested last, with its own key table and a loop that passes over keys that are no answer.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console.h"
#include "support/fake_console.h"
#include "support/test_support.h"

namespace qlt {
namespace {

using test::cp;

// GoogleTest builds a new fixture for each TEST_F, so queues, output and flag start fresh in every
// test but not between the passes of a loop inside one.
class QueryTest : public ::testing::Test {
 protected:
  test::FakeConsole fake;
  InterruptFlag interrupt = 0;
};

// One key code and the answer it must give. Letters are CP866 bytes: Д, U+0414, is 0x80 + 4 =
// 0x84. The name only labels a failure.
struct KeyRow {
  int key;
  Answer expected;
  const char* name;
};

// Н and н are Other here, although they share a key with the Latin y; only classifyEditorKey takes
// them as Yes.
TEST_F(QueryTest, TheKeyAfterTheQuestionIsClassified) {
  const KeyRow rows[] = {
      {'y', Answer::Yes, "y"},    {'Y', Answer::Yes, "Y"},
      {13, Answer::Yes, "Enter"}, {0x84, Answer::Yes, "Д"},
      {0xA4, Answer::Yes, "д"},   {'n', Answer::No, "n"},
      {'N', Answer::No, "N"},     {' ', Answer::No, "blank"},
      {27, Answer::Quit, "Esc"},  {'a', Answer::All, "a"},
      {'A', Answer::All, "A"},    {0x8D, Answer::Other, "Н"},
      {0xAD, Answer::Other, "н"}, {'0', Answer::Other, "0"},
      {'9', Answer::Other, "9"},  {'x', Answer::Other, "x"},
      {'Q', Answer::Other, "Q"},  {10, Answer::Other, "line feed"},
      {0, Answer::Other, "NUL"},  {kKeySpecial, Answer::Other, "cursor key"},
  };
  for (const KeyRow& row : rows) {
    // The assignment replaces the queue, so each row has exactly one key to read. The same row
    // then goes to classifyKey directly, which holds both functions to one table.
    fake.typedLater = {row.key};
    EXPECT_EQ(readAnswer(fake, &interrupt), row.expected) << row.name;
    EXPECT_EQ(classifyKey(row.key), row.expected) << row.name;
  }
  EXPECT_TRUE(fake.screen.empty()) << "readAnswer writes nothing";
}

// The early n, Esc and a would give No, Quit or All, so a Yes can only come from the key typed
// after the flush.
TEST_F(QueryTest, KeysTypedAheadDoNotAnswer) {
  fake.typedAhead = {'n', kKeySpecial, 27, 'a'};
  fake.typedLater = {'y', 'n'};
  EXPECT_EQ(askYesNoAll(fake, nullptr, &interrupt), Answer::Yes);
  EXPECT_TRUE(fake.typedAhead.empty());
  ASSERT_EQ(fake.typedLater.size(), 1u) << "only the answer is read after the flush";
}

// The keys typed ahead are dropped before the question is written: a key
// typed as soon as any of it shows is the answer, and the run must not wait
// for another.
TEST_F(QueryTest, AKeyTypedAsSoonAsTheQuestionShowsAnswersIt) {
  // The first text is part of the prompt and the second is the choices, so the key arrives once
  // during each of the two writes.
  for (const char* shown : {"Запомнить", "? (y/n/all) "}) {
    SCOPED_TRACE(shown);
    fake = test::FakeConsole{};
    fake.typedAhead = {'n'};
    fake.typedOnSight = cp(shown);
    fake.keyOnSight = 'y';
    // A sentinel: if a late flush dropped the y, the read would take kKeyNone, and both the answer
    // and the queue's size would be wrong.
    fake.typedLater = {kKeyNone};
    EXPECT_EQ(askYesNoAll(fake, cp("\rЗапомнить").c_str(), &interrupt), Answer::Yes);
    EXPECT_EQ(fake.typedLater.size(), 1u) << "no later key was waited for";
  }
}

TEST_F(QueryTest, FlushKeyboardDropsOnlyWaitingKeys) {
  fake.typedAhead = {'x', kKeySpecial, 27};
  fake.typedLater = {'y'};
  flushKeyboard(fake);
  EXPECT_TRUE(fake.typedAhead.empty());
  EXPECT_EQ(fake.typedLater.size(), 1u);
}

// Each call takes one key, whatever it is. With x and Esc waiting, the first call returns 0 and
// the Esc is only reported by the second.
TEST_F(QueryTest, EscPressedConsumesOneWaitingKey) {
  fake.typedAhead = {'x', 27};
  EXPECT_EQ(escPressed(fake), 0) << "x waiting";
  ASSERT_EQ(fake.typedAhead.size(), 1u) << "the x is consumed";
  EXPECT_EQ(escPressed(fake), 1) << "Esc waiting";
  EXPECT_TRUE(fake.typedAhead.empty());

  fake.typedAhead = {kKeySpecial};
  EXPECT_EQ(escPressed(fake), 0) << "a cursor key is no Esc";
  EXPECT_TRUE(fake.typedAhead.empty());
}

// The Esc in typedLater is bait: a call that waited for a key would return 1 and empty the queue.
TEST_F(QueryTest, EscPressedWithNothingWaitingNeitherWaitsNorReads) {
  fake.typedLater = {27};
  EXPECT_EQ(escPressed(fake), 0);
  EXPECT_EQ(fake.typedLater.size(), 1u);
}

TEST_F(QueryTest, QuestionWithoutPromptWritesOnlyTheChoices) {
  fake.typedLater = {'a'};
  EXPECT_EQ(askYesNoAll(fake, nullptr, &interrupt), Answer::All);
  EXPECT_EQ(fake.out, "? (y/n/all) ");
  EXPECT_EQ(fake.direct, "");
}

// The %s must come out unchanged, so the prompt cannot serve as a format string. The screen string
// joins both ways of writing, which is what proves that the prompt precedes the choices.
TEST_F(QueryTest, PromptGoesStraightToTheConsoleFirstAndAsItStands) {
  fake.typedAhead = {'y'};
  fake.typedLater = {27};
  std::string prompt = cp("\r100%s Запомнить");
  EXPECT_EQ(askYesNoAll(fake, prompt.c_str(), &interrupt), Answer::Quit);
  EXPECT_EQ(fake.direct, prompt);
  EXPECT_EQ(fake.out, "? (y/n/all) ");
  EXPECT_EQ(fake.screen, prompt + "? (y/n/all) ");
}

// A console whose keyboard is gone: every read fails at once.
class NoKeyboardConsole : public test::FakeConsole {
 public:
  // kKeyNone ends the question, unlike kKeyTimeout, after which the wait goes on.
  int readKey(int) override { return kKeyNone; }
};

TEST_F(QueryTest, AnswerWithoutKeyboardIsNoKeyboard) {
  NoKeyboardConsole none;
  EXPECT_EQ(readAnswer(none, &interrupt), Answer::NoKeyboard);
  EXPECT_EQ(askYesNoAll(none, nullptr, &interrupt), Answer::NoKeyboard);
  EXPECT_EQ(none.out, "? (y/n/all) ");
}

// The flag is already set at the call, yet the flush and the question still happen; only the read
// is skipped.
TEST_F(QueryTest, CtrlCBeforeAKeyIsInterrupted) {
  fake.typedAhead = {'y'};
  fake.typedLater = {'y'};
  interrupt = 1;
  EXPECT_EQ(askYesNoAll(fake, nullptr, &interrupt), Answer::Interrupted);
  EXPECT_TRUE(fake.typedAhead.empty()) << "keys typed ahead are still dropped";
  EXPECT_EQ(fake.typedLater.size(), 1u) << "no key is read once the flag is set";
  EXPECT_EQ(fake.out, "? (y/n/all) ");
}

// A keyboard slower than the wait: the first `timeouts` waits end without a
// key, as when the time is up or a signal came; Ctrl-C, when it comes, comes
// during the first of them.
class SlowConsole : public test::FakeConsole {
 public:
  int readKey(int timeoutMs) override {
    // The counter rises on every call, also on those passed to the fake. With timeouts at 3, calls
    // one to three time out and the fourth reads the key, so waits ends at 4.
    if (waits++ < timeouts) {
      if (ctrlC != nullptr) *ctrlC = 1;
      return kKeyTimeout;
    }
    return FakeConsole::readKey(timeoutMs);
  }
  int timeouts = 0;
  int waits = 0;
  InterruptFlag* ctrlC = nullptr;
};

TEST_F(QueryTest, AWaitWithoutAKeyGoesOnUntilAKeyOrCtrlC) {
  SlowConsole slow;
  slow.timeouts = 3;
  slow.typedLater = {'n'};
  EXPECT_EQ(readAnswer(slow, &interrupt), Answer::No);
  EXPECT_EQ(slow.waits, 4);

  // The same script, but the flag goes up during the first wait. One wait in all proves that the
  // flag is looked at after each timeout, before waiting again.
  SlowConsole interrupted;
  interrupted.timeouts = 3;
  interrupted.ctrlC = &interrupt;
  interrupted.typedLater = {'n'};
  EXPECT_EQ(readAnswer(interrupted, &interrupt), Answer::Interrupted);
  EXPECT_EQ(interrupted.waits, 1);
}

}  // namespace
}  // namespace qlt

namespace qlt {
namespace {

// Keys count by their place on the keyboard: Н lies on y, Т on n, Ф on a and Ш on i. The letter д
// is still Yes, as in classifyKey.
TEST(EditorQueryTest, TheRussianLayoutAnswersAsTheLatinKeysThere) {
  const KeyRow rows[] = {
      {'y', Answer::Yes, "y"},
      {0x8D, Answer::Yes, "Н"},
      {0xAD, Answer::Yes, "н"},
      {0xA4, Answer::Yes, "д"},
      {13, Answer::Yes, "Enter"},
      {'n', Answer::No, "n"},
      {0x92, Answer::No, "Т"},
      {0xE2, Answer::No, "т"},
      {' ', Answer::No, "blank"},
      {'a', Answer::All, "a"},
      {0x94, Answer::All, "Ф"},
      {0xE4, Answer::All, "ф"},
      {'i', Answer::NeverFlag, "i"},
      {'I', Answer::NeverFlag, "I"},
      {0x98, Answer::NeverFlag, "Ш"},
      {0xE8, Answer::NeverFlag, "ш"},
      {27, Answer::Quit, "Esc"},
      {'x', Answer::Other, "x"},
      {kKeySpecial, Answer::Other, "cursor key"},
  };
  for (const KeyRow& row : rows) EXPECT_EQ(classifyEditorKey(row.key), row.expected) << row.name;
  // Outside the editor's mode the keys keep the meaning they always had.
  EXPECT_EQ(classifyKey(0xE2), Answer::Other);
  EXPECT_EQ(classifyKey('i'), Answer::Other);
}

TEST(EditorQueryTest, AKeyThatIsNoAnswerAsksAgain) {
  InterruptFlag interrupt = 0;
  struct Script {
    std::vector<int> keys;
    Answer expected;
  };
  // Each script ends with its only answer, so an empty queue means that the keys before it were
  // read and passed over.
  for (const Script& s : std::vector<Script>{
           {{'x', kKeySpecial, '0', 0xE2}, Answer::No},
           {{kKeySpecial, 27}, Answer::Quit},
           {{'q', 'i'}, Answer::NeverFlag},
       }) {
    test::FakeConsole fake;
    fake.typedLater.assign(s.keys.begin(), s.keys.end());
    const std::string question = cp("\r\nЗапомнить? (y/n/a) ");
    EXPECT_EQ(askEditorQuestion(fake, question.c_str(), &interrupt), s.expected);
    EXPECT_TRUE(fake.typedLater.empty()) << "every key up to the answer is read";
    EXPECT_EQ(fake.screen, question) << "the question is written once";
  }
  test::FakeConsole none;
  none.typedLater = {'x'};
  // Set only now, as the scripts above share this flag and need it at 0.
  interrupt = 1;
  EXPECT_EQ(askEditorQuestion(none, "?", &interrupt), Answer::Interrupted);
}

}  // namespace
}  // namespace qlt
