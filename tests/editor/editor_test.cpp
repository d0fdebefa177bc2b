#include "editor.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace qlt {
namespace {

using test::cp;
using test::readFile;
using test::utf8;

// The lines of a pair, written in UTF-8 with its two words in brackets:
// "Он [ходил], [ходил]". '\n' ends a line; a line that begins with '~' is a
// later piece of the line before (it opens no file line).
class Pair {
 public:
  explicit Pair(const std::string& marked) {
    std::string line;
    int words = 0;
    auto endLine = [&] {
      const bool piece = !line.empty() && line[0] == '~';
      lines_.push_back(cp(piece ? line.substr(1) : line));
      opens_.push_back(!piece);
      line.clear();
    };
    for (char c : marked) {
      if (c == '\n') {
        endLine();
      } else if (c == '[' || c == ']') {
        const int index = static_cast<int>(lines_.size());
        const bool piece = !line.empty() && line[0] == '~';
        const auto at = static_cast<int32_t>(cp(line).size()) - (piece ? 1 : 0);
        PairText::Word& w = words == 0 ? text_.earlier : text_.later;
        if (c == '[') {
          w.line = index;
          w.start = at;
        } else {
          w.end = at;
          ++words;
        }
      } else {
        line.push_back(c);
      }
    }
    endLine();
    for (size_t i = 0; i < lines_.size(); ++i) {
      text_.lines[i] = lines_[i].c_str();
      text_.opensLine[i] = opens_[i];
    }
    text_.lineCount = static_cast<int>(lines_.size());
  }
  const PairText& text() const { return text_; }

 private:
  std::vector<std::string> lines_;
  std::vector<bool> opens_;
  PairText text_;
};

struct Case {
  const char* text;
  bool expected;
};

void expectRule(const std::function<bool(const PairText&)>& rule, const std::vector<Case>& cases) {
  for (const Case& c : cases) EXPECT_EQ(rule(Pair(c.text).text()), c.expected) << c.text;
}

TEST(PairTextTest, TheMarkedWordsAreFound) {
  const Pair pair("Он [ходил],\n~и [ходил]");
  const PairText& t = pair.text();
  ASSERT_EQ(t.lineCount, 2);
  EXPECT_EQ(utf8(lowerWordAt(t, t.earlier).text), "ходил");
  EXPECT_EQ(utf8(lowerWordAt(t, t.later).text), "ходил");
  EXPECT_EQ(t.later.line, 1);
  EXPECT_FALSE(t.opensLine[1]);
}

TEST(RulesTest, AStutterIsTheSameWordWithOnlyBlanksBetween) {
  expectRule(isStutter, {
                            {"Ему показалось, [что] [что]-то не так", true},
                            {"[Что]   [что]", true},
                            {"и [что]\n[что] было", true},
                            {"[нет], [нет]", false},
                            {"[что] бы [что]", false},
                            {"[что] [чем]", false},
                        });
}

TEST(RulesTest, DoublingIsTheSameWordWithOnlyPunctuationBetween) {
  expectRule(isDoubling, {
                             {"Он [ходил], [ходил] и ходил", true},
                             {"[Нет], -- [нет]!", true},
                             {"[далеко]-[далеко]", true},
                             {"[Мел], [мел]...", true},
                             {"Он [шел] и [шел]", true},
                             {"[думал] да [думал]", true},
                             {"знал [его], и [его] знали", false},
                             {"[шел] и не [шел]", false},
                             {"[шел] или [шел]", false},
                             {"[шел] и [шла]", false},
                             {"[нет] [нет]", false},
                             {"[нет], не [нет]", false},
                             {"[нет] 5 [нет]", false},
                             {"[ходил], [ходила]", false},
                         });
}

TEST(RulesTest, ParallelSegmentsAndTheSameNeighbourAreDeliberate) {
  Stemmer stemmer;
  expectRule([&](const PairText& p) { return isParallel(p, stemmer); },
             {
                 // The same neighbour inside one sentence.
                 {"не [слишком] длинный, не [слишком] короткий", true},
                 {"Оно зависело от [двух] министерств и от [двух] евреев", true},
                 // Other forms of the word, and a neighbour in another form.
                 {"дерзкие [дива] природы, венчанные дерзкими [дивами] искусства", true},
                 {"о великом и [святом], о великом и [святой]", true},
                 {"лежал в [снегу] и бежал по [снегу]", false},
                 {"синий [дом] и синий [дым]",
                  false},  // no forms of one word
                           // Each heads a segment, after , ; : a dash ! ? or an ellipsis.
                 {"[Пусть] он уйдет... [пусть] уйдет", true},
                 {"Что же [делать]? что [делать]?", false},  // a neighbour across '?'
                 {"я ценю, [опять] поджались губы, [опять] запрыгал мускул", true},
                 {"[Барабан] привезу; [барабан] славный", true},
                 // A formula across a sentence end, or a line, is worth varying.
                 {"Он вышел в [коридор]. В [коридор] никто не входил", false},
                 {"Он [сказал] ей. Она ответила, и он [сказал] снова", false},
                 {"дерзкие [дива]. Дерзкими [дивами] стали", false},
                 {"дерзкие [дива]\nдерзкими [дивами] стали", false},
                 // Other forms, or nothing parallel around them.
                 {"оглядывая [коридор]. Но в [коридоре] не было", false},
                 {"и [лошади] пришло сомнение в ушах [лошади] и", false},
                 {"в тот [день] он узнал, что [день] был", false},
                 // The narration around the speech of dialogue lines.
                 {"-- Да, -- [сказал] он. -- Нет, -- [сказал] он.", false},
                 {"-- Да! -- [сказал] он.\n-- Нет, -- [сказал] он.", false},
             });
}

TEST(RulesTest, TheWordsOfTwoTurnsOfADialogue) {
  expectRule(inDifferentTurns,
             {
                 {"-- Как его [звали]? -- Его [звали] Петр.", true},
                 {"-- Как его [звали]?\n-- Его [звали] Петр.", true},
                 {"\"Куда [идти]?\"\n-- [Идти] некуда.", true},
                 {"-- Как его [звали]? Он\n~думал. -- Его [звали] Петр.", true},
                 // Speech and the narration around it are no two turns.
                 {"-- Я [сказал] тебе, -- [сказал] он.", false},
                 {"-- Нет! -- [сказал] он. -- Нет, -- [сказал] он.", false},
                 {"-- Да, -- сказал он, -- я [видел], и ты [видел].", false},
                 // A real repetition inside one line of dialogue.
                 {"-- Я [видел] его вчера и [видел] сегодня, -- сказал он.", false},
                 // Narration.
                 {"Он [шел] долго.\nОн [шел] быстро.", false},
                 {"Он шел -- и [шел] долго. -- Все [шел].", false},
             });
}

TEST(RulesTest, TheSameWordInOneTurnOfSpeech) {
  expectRule(repeatedInOneSpeech,
             {
                 {"-- Нет, [нет] и [нет]!", true},
                 {"-- Я [видел] его вчера и [видел] сегодня, -- сказал Петр.", true},
                 {"-- Нет, [нет], -- сказал он, -- [нет] и все.", true},
                 {"-- Это [орган]. Вот я тебе\n~покажу [орган] еще!", true},
                 // Two forms of one root in speech: the writer's slip.
                 {"-- Я [видел] его вчера и [вижу] сегодня.", false},
                 // Speech and its narration, two turns, two lines, narration.
                 {"-- Я [сказал] тебе, -- [сказал] он.", false},
                 {"-- Как его [звали]? -- Его [звали] Петр.", false},
                 {"-- Я [видел].\n-- Я [видел].", false},
                 {"Он [видел] его вчера и [видел] сегодня.", false},
                 {"-- Да, -- [сказал] он. -- Нет, -- [сказал] он.", false},
             });
}

TEST(RulesTest, TheNarrationOfTwoLinesOfDialogue) {
  expectRule(inNarrationOfTwoDialogueLines,
             {
                 {"-- Да, -- [сказал] он.\n-- Нет, -- [сказала] она.", true},
                 {"-- Да! -- [крикнул] он.\n-- Нет! -- [крикнул] Петр.", true},
                 // One speaker's line: the verb twice is heard.
                 {"-- Да, -- [сказал] он. -- Нет, -- [сказал] он.", false},
                 {"-- Да, -- [сказал] он и\n~долго молчал. -- Нет, -- [сказал] он.", false},
                 // Speech, or a line of narration, is no attribution.
                 {"-- Я [сказал] тебе.\n-- Нет, -- [сказал] он.", false},
                 {"-- Да, -- [сказал] он.\nОн [сказал] это тихо.", false},
             });
}

TEST(RulesTest, NarrationTakingUpTheSpeechBeforeIt) {
  expectRule(narrationTakesUpSpeech,
             {
                 {"-- Давай [поговорим].\nИ они [говорили] о том, о сем.", true},
                 {"-- Ведь муха [укусила]!\nИ в самом деле будто муха [укусила] его.", true},
                 // The attribution of its own line repeats the speech: a slip.
                 {"-- Я тебе [сказал]? -- [сказал] Чичиков.", false},
                 {"-- Давай [поговорим], -- сказал он и\n~долго [говорил].", false},
                 // A reply is the dialogue's; narration after narration is no echo.
                 {"-- Давай [поговорим].\n-- Мы [говорили] уже.", false},
                 {"Он [говорил] долго.\nИ они [говорили] о том.", false},
             });
}

TEST(RulesTest, ADemonstrativeInsideOneSentencePointsBack) {
  expectRule(isDemonstrativeReprise,
             {
                 {"Он говорил о [победе], о последствиях этой [победы]", true},
                 {"о таком [заборе] и от такого [забора]", true},
                 // Across a sentence end it names the subject of the one before.
                 {"Он был на [вечеринке]. К этой [вечеринке] готовился", false},
                 {"Он видел [дом]\nэтот [дом] стоял", false},
                 // Not right before the word.
                 {"о [победе] и об этой славной [победе]", false},
                 {"о [победе], и об этой, о [победе]", false},
                 {"о [победе] и о [победе]", false},
             });
}

TEST(RulesTest, ComparisonsAndAntitheses) {
  expectRule(isComparison,
             {
                 // A comparative and its positive.
                 {"Было [весело], а потом еще [веселее]", true},
                 {"[большой] дом и [больше] ничего", true},
                 {"он [поскорей] ушел, чтобы [поскорее] уйти", false},  // two comparatives
                                                                        // The two parts of a frame.
                 {"не [любил] ее, а [любил] другую", true},
                 {"не [хочу] доказывать, я просто [хочу] жить", false},
                 {"то [почтительное], но с улыбкою, то просто [почтительное]", true},
                 {"прежде он [одевался] для себя, теперь [одевался] для них", true},
                 {"чем [больше] думал, тем [больше] знал", true},
                 {"ни [дома], ни [дома] у соседей", true},
                 // No frame, a frame's parts the wrong way round, or too far.
                 {"он [любил] ее и [любил] другую", false},
                 {"а [любил] ее, не [любил] другую", false},
                 {"не думал он о том, что [любил], а [любил]", false},
             });
}

TEST(RulesTest, AThirdFormBetweenTheTwoWords) {
  Stemmer stemmer;
  expectRule(
      [&](const PairText& pair) { return formBetween(pair, stemmer); },
      {
          {"Лес [шумел], шумит и будет [шуметь].", true},
          {"в губернаторской [ложе] сидела губернаторская дочь, а ложа\n~[ложи] рядом", true},
          {"Он [шел], шел и [шел].", true},
          {"Он [называл] ее так, называла и\nона его, [называть] их", true},
          // Nothing of the word between: the pair is the repetition.
          {"оглядывая [коридор]. Но в [коридоре] не было", false},
          {"Он [шел] домой и [шел] долго.", false},
          // The same first letters, another root.
          {"Он [шел], шелест и [шел].", false},
          {"о [доме] и о добром [доме]", false},
          // A third form outside the pair.
          {"шумит лес, и [шумело] море, и [шумит] ветер", false},
      });
}

TEST(RulesTest, FunctionWordsAreOnTheList) {
  for (const char* word :
       {"его",   "была", "было", "когда", "тогда", "что",    "то",      "меня",  "для",   "который",
        "будет", "в",    "же",   "ее",    "очень", "теперь", "каждого", "одной", "много", "должен"})
    EXPECT_TRUE(isFunctionWord(cp(word))) << word;
  // The noun друг shares a form with другой; любим is a verb.
  for (const char* word : {"коридор", "сказал", "лошади", "нет", "другом", "любим", ""})
    EXPECT_FALSE(isFunctionWord(cp(word))) << word;
}

// Every word of the data file is read: a word the list cannot take (a Latin
// letter, a typo of the alphabet) would silently be missing from it.
TEST(RulesTest, EveryWordOfTheFunctionWordFileIsTaken) {
  const std::string text = readFile(std::string(QLT_SOURCE_DIR) + "/src/editor/function_words.txt");
  ASSERT_FALSE(text.empty());
  size_t checked = 0;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    at = end + 1;
    line = line.substr(0, line.find('#'));
    size_t i = 0;
    while (i < line.size()) {
      while (i < line.size() && line[i] == ' ') ++i;
      size_t j = line.find(' ', i);
      if (j == std::string::npos) j = line.size();
      if (j > i) {
        const std::string word = line.substr(i, j - i);
        const std::optional<LowerWord> lower = lowerWordOfUtf8(word);
        ASSERT_TRUE(lower.has_value()) << word;
        EXPECT_TRUE(isFunctionWord(lower->view())) << word;
        // The words one letter away from a listed one, most of them on no
        // list: the table answers as the search of the sorted list does.
        std::string near(lower->view());
        for (size_t k = 0; k < near.size(); ++k) {
          std::string dropped = near;
          dropped.erase(k, 1);
          std::string changed = near;
          changed[k] = cp("ы")[0];
          for (const std::string& other : {dropped, changed, near + cp("а")})
            EXPECT_EQ(isFunctionWord(other), isFunctionWordBySearch(other)) << utf8(other);
        }
        ++checked;
      }
      i = j;
    }
  }
  EXPECT_GT(checked, 0u);
}

TEST(StemTest, FormsOfOneWordOrRootShareARoot) {
  Stemmer stemmer;
  struct StemCase {
    const char* a;
    const char* b;
    bool related;
  };
  for (const StemCase& c : std::vector<StemCase>{
           {"коридор", "коридоре", true},
           {"замечал", "замечание", true},
           {"деревни", "деревне", true},
           {"бричку", "брички", true},
           {"анна", "анны", true},
           {"любовь", "любила", true},
           {"произнести", "произнес", true},
           // A letter that alternates, a fleeting vowel; any letter after a long stem.
           {"платок", "платком", true},
           {"ответ", "отвечал", true},
           {"шумело", "шуметь", true},
           {"тревожимая", "тревожно", true},
           // A verb under another prefix.
           {"вышел", "шел", true},
           {"уехал", "поехал", true},
           {"проживет", "живет", true},
           // An alternation in a verb's root.
           {"понял", "понимал", true},
           {"принять", "принимает", true},
           {"пойти", "пойдем", true},
           {"найти", "найдем", true},
           // Words that only share letters.
           {"прошло", "пришел", false},
           {"тебе", "теперь", false},
           {"никогда", "иногда", false},
           {"видна", "одна", false},
           {"елена", "лень", false},
           {"жена", "женщина", false},  // a short stem before a long suffix
           {"море", "морозный", false},
           {"оба", "обеда", false},
           {"больше", "больной", false},  // no alternation of a short stem
           {"колебля", "колени", false},
           {"сделал", "сделок", false},
           {"вдруг", "другого", false},  // a prefix of no verb
           {"наместо", "местами", false},
           {"разочарование", "очарование", false},
           {"спросил", "простит", false},  // not the same root once unprefixed
           {"понял", "поднимал", false},   // я and им, but another root before them
           {"пойти", "пояснит", false},
       }) {
    const Stem a = stemOf(stemmer, cp(c.a));
    const Stem b = stemOf(stemmer, cp(c.b));
    const std::string wordA = cp(c.a);
    const std::string wordB = cp(c.b);
    EXPECT_EQ(shareRoot({wordA, a.view()}, {wordB, b.view()}), c.related)
        << c.a << " " << utf8(a.text) << " / " << c.b << " " << utf8(b.text);
  }
  // The stems alone, as the stemmer might leave them.
  const std::string verb = cp("замечал");
  const std::string noun = cp("замечание");
  auto related = [](const std::string& wordA, const char* stemA, const std::string& wordB,
                    const char* stemB) {
    const std::string a = cp(stemA);
    const std::string b = cp(stemB);
    return shareRoot({wordA, a}, {wordB, b});
  };
  EXPECT_TRUE(related(verb, "замеча", noun, "замечан"));
  EXPECT_FALSE(related(verb, "", noun, "дом"));
  EXPECT_TRUE(related(verb, "платк", noun, "платок"));
  EXPECT_FALSE(related(verb, "теб", noun, "тепер"));
  EXPECT_FALSE(related(verb, "плак", noun, "платок"));
  EXPECT_TRUE(related(verb, "люб", noun, "любов"));
  EXPECT_FALSE(related(verb, "люб", noun, "любовн"));
  EXPECT_FALSE(related(verb, "об", noun, "обе"));
}

TEST(WordListTest, AListedWordStandsForItsOtherForms) {
  Stemmer stemmer;
  WordList list;
  WordListError error;
  ASSERT_TRUE(
      readWordList("# names of the novel\n"
                   "Анна   # the heroine\n"
                   "\n"
                   "  Вронский\n"
                   "друг другу\n",
                   stemmer, list, &error))
      << error.line << ": " << error.reason;
  auto flagged = [&](const char* a, const char* b) {
    return list.neverFlagged(stemOf(stemmer, cp(a)).view(), stemOf(stemmer, cp(b)).view());
  };
  EXPECT_TRUE(flagged("анны", "анне"));
  EXPECT_TRUE(flagged("дом", "анну"));
  EXPECT_TRUE(flagged("вронского", "вронский"));
  EXPECT_TRUE(flagged("другу", "друг"));
  EXPECT_TRUE(flagged("друга", "другу"));
  EXPECT_FALSE(flagged("друг", "дорога"));
  EXPECT_FALSE(flagged("дом", "дома"));
}

TEST(WordListTest, ALineThatIsNoEntryIsNamed) {
  Stemmer stemmer;
  struct Bad {
    const char* text;
    int line;
    const char* reason;
  };
  for (const Bad& b : std::vector<Bad>{
           {"Анна\nAnna\n", 2, "not a Russian word: Anna"},
           {"# one\nдруг другу друга\n", 2, "a line holds one word, or the two words of a pair"},
           {"дом-музей\n", 1, "not a Russian word: дом-музей"},
       }) {
    WordList list;
    WordListError error;
    EXPECT_FALSE(readWordList(b.text, stemmer, list, &error)) << b.text;
    EXPECT_EQ(error.line, b.line) << b.text;
    EXPECT_EQ(error.reason, b.reason) << b.text;
  }
}

TEST(FilterTest, FiltersAreNamed) {
  for (Filter f : kAllFilters) EXPECT_EQ(filterNamed(filterName(f)), f);
  std::string unknown;
  const std::optional<FilterSet> two = filtersNamed("doubling,sound-alikes", &unknown);
  ASSERT_TRUE(two.has_value());
  EXPECT_TRUE(two->has(Filter::Doubling));
  EXPECT_TRUE(two->has(Filter::SoundAlikes));
  EXPECT_FALSE(two->has(Filter::Parallel));
  EXPECT_EQ(filtersNamed("none"), FilterSet::none());
  EXPECT_FALSE(filtersNamed("doubling,rhyme", &unknown).has_value());
  EXPECT_EQ(unknown, "rhyme");
  EXPECT_FALSE(filtersNamed("", &unknown).has_value());
}

TEST(FilterTest, TheStutterComesBeforeEveryFilterAndEachFilterCanBeOff) {
  WordList list;
  Stemmer stemmer;
  list.addWord(stemmer, "Анна");
  struct RuleCase {
    const char* text;
    std::optional<Filter> all;  // what drops it with every filter on
  };
  for (const RuleCase& c : std::vector<RuleCase>{
           {"Ему показалось, [что] [что]-то не так", std::nullopt},
           {"[Анна] [Анна]", std::nullopt},
           {"[Анна] пришла, и [Анну] встретили", Filter::WordList},
           {"он знал [его], и [его] знали", Filter::FunctionWords},
           {"Он [ходил], [ходил]", Filter::Doubling},
           {"Оно зависело от [двух] министерств и от [двух] евреев", Filter::Parallel},
           {"-- Как его [звали]? -- Его [звали] Петр.", Filter::Dialogue},
           {"сказал [тебе] что [теперь] пора", Filter::FunctionWords},
           {"-- Да, -- [сказал] он.\n-- Нет, -- [сказала] она.", Filter::Attribution},
           {"-- Я [видел] его вчера и [видел] сегодня.", Filter::Speech},
           {"-- Давай [поговорим].\nИ они [говорили] о том.", Filter::Echo},
           {"Он говорил о [победе], о последствиях этой [победы]", Filter::Demonstrative},
           {"Было [весело], а потом еще [веселее]", Filter::Comparison},
           {"виден был [дом] и [дым] над ним", Filter::SoundAlikes},
           {"Он [понял] то, что понимал и прежде, [понимал] давно", Filter::Nearest},
           {"оглядывая [коридор]. Но в [коридоре] не было", std::nullopt},
           {"отыскал [дом]. Как раз против [дома] был", std::nullopt},
       }) {
    const Pair pair(c.text);
    EditorRules all(FilterSet::all(), list);
    EXPECT_EQ(all.drops(pair.text()), c.all) << c.text;
    if (!c.all) continue;
    FilterSet without = FilterSet::all();
    without.remove(*c.all);
    EditorRules rest(without, list);
    EXPECT_NE(rest.drops(pair.text()), c.all) << c.text;
    EditorRules none(FilterSet::none(), list);
    EXPECT_EQ(none.drops(pair.text()), std::nullopt) << c.text;
  }
}

}  // namespace
}  // namespace qlt
