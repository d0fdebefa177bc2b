// The editor's mode: the rules that tell a repetition a writer would change
// from one an author made on purpose or one the language cannot avoid, the
// Russian stemmer behind them, the built-in function words and the user's
// word lists.
//
// Offers: PairText, the two words of a finding in the lines around them;
// the rules over it (isStutter, isDoubling, isParallel, inDifferentTurns,
// repeatedInOneSpeech, inNarrationOfTwoDialogueLines, narrationTakesUpSpeech,
// isDemonstrativeReprise, isComparison, formBetween, isFunctionWord, shareRoot); the filters by
// name (Filter, FilterSet); the Stemmer; WordList with its text form; EditorRules, which applies
// the chosen filters in order. Needs from its caller: the lines in the CP866 bytes the rules read
// (a UTF-8 text's lines as the reader maps them), and for the word list its text, which the caller
// reads from and writes to a file.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "text.h"

struct sb_stemmer;

namespace qlt {

class Stemmer;

// --- The pair in its lines -----------------------------------------------------

// A word of the pair in lower case (ё as е), at most kMaxWordLetters letters:
// a run of letters longer than a word of the tokenizer is cut as it cuts it.
struct LowerWord {
  char text[kMaxWordLetters + 1] = {};
  int32_t length = 0;
  std::string_view view() const { return {text, static_cast<size_t>(length)}; }
};

// Where the turns of a dialogue are around the two words of a pair: the
// turn each stands in (counted from the first line the rules can see) and
// whether it is speech, and whether that turn is a line of dialogue.
struct DialogueTurns {
  int turnOfEarlier = 0;
  int turnOfLater = 0;
  bool earlierSpeech = false;
  bool laterSpeech = false;
  bool earlierInDialogueLine = false;
  bool laterInDialogueLine = false;
};

// The lines around a finding, oldest first, as zero-terminated CP866 bytes,
// and where its two words stand in them. The lines reach from a line or two
// before the earlier word's to the line after the later word's, when the
// caller has them.
struct PairText {
  static constexpr int kMaxLines = 10;
  struct Word {
    int line = 0;       // index into lines
    int32_t start = 0;  // first letter
    int32_t end = 0;    // after the last letter
  };
  const char* lines[kMaxLines] = {};
  // The line opens a line of the file: it is no later piece of a long line,
  // so its first character is where a dialogue line shows its dash.
  bool opensLine[kMaxLines] = {};
  int lineCount = 0;
  Word earlier;
  Word later;

  // What the rules work out of the pair for several filters, kept the first
  // time one asks; a PairText made anew for the next pair has none of it.
  struct Worked {
    bool words = false;
    LowerWord earlier;
    LowerWord later;
    std::optional<DialogueTurns> turns;
  };
  mutable Worked worked;
};

// The two words of the pair in lower case, worked out once.
const LowerWord& earlierWordOf(const PairText& pair);
const LowerWord& laterWordOf(const PairText& pair);
// A word of the pair's lines in lower case.
LowerWord lowerWordAt(const PairText& pair, const PairText::Word& word);

// --- The rules -------------------------------------------------------------------

// The same word twice with nothing but blanks (a line end among them)
// between: a slip of the pen, whatever the word («что что-то»). Kept before
// every filter looks at it.
bool isStutter(const PairText& pair);
// The same word twice with punctuation and blanks only between («нет, нет»,
// «далеко-далеко»), or joined by a bare и or да («шел и шел», «думал да
// думал»): doubling for emphasis or for duration.
bool isDoubling(const PairText& pair);
// A parallel: the same word in the same place of two parallel segments,
// each heading a segment (it stands after , ; : a dash … ! or ?, the
// earlier word also at the start of a sentence or a line); or, inside one
// sentence, two forms of one word with the same word, or forms of one word,
// beside them on the same side («не слишком длинный, не слишком короткий»;
// «дерзкие дива …, венчанные дерзкими дивами»; «великие и святые …, великое и
// святое»). Not when both words stand in the narration around the
// speech of dialogue lines: «— сказал он … — сказал он» is the slip of a
// draft, not a device. The stemmer compares the neighbours.
bool isParallel(const PairText& pair, Stemmer& stemmer);
// Both words are speech, in two different turns of a dialogue. A turn
// begins at a line that opens with a dash or a quote, and at a dash after a
// sentence end inside a line; a dash after a comma, or after a sentence end
// but before a lower-case word, leads into the narration around the speech
// («— Да, — сказал он. — Нет.» is speech, narration, speech).
bool inDifferentTurns(const PairText& pair);
// The same word twice in one turn of speech, whatever narration stands
// between («— Нет, — сказал он, — нет и нет»; «Это орган … Вот я тебе
// покажу орган»): people say a word again as they talk, and a character's
// speech is the character's voice, which an editor leaves alone. Two forms
// of one root in it are kept: those are the slips of the writer.
bool repeatedInOneSpeech(const PairText& pair);
// Both words are narration around the speech of two different lines of
// dialogue: the attribution of two speakers' turns («— …, — сказал он. /
// — …, — сказала она»), which a reader does not hear. Inside one line the
// same speaker's verb twice is heard, and kept.
bool inNarrationOfTwoDialogueLines(const PairText& pair);
// The earlier word is speech and the later stands in a line of narration
// after its line: the narration takes up the speaker's word («— Поговорим.
// / И они говорили о том …»).
bool narrationTakesUpSpeech(const PairText& pair);
// Inside one sentence, a demonstrative (этот, такой) right before the later
// word points back at the earlier on purpose («последствия этой победы»).
// Across a sentence end it is how a sentence names the subject of the one
// before, where a pronoun would often serve as well («… на вечеринке. К
// этой вечеринке …»): no sign of a device there.
bool isDemonstrativeReprise(const PairText& pair);
// A comparison or an antithesis: one word is a comparative and the other a
// form of the positive degree («весело …, то еще веселее»); or the two words
// stand in the two parts of a frame, each part's word among the three words
// before its word of the pair: не … а, не … но, прежде (раньше, тогда) …
// теперь (сейчас, нынче), такой … какой, чем … тем, то … то, ни … ни, или
// … или, либо … либо, сколько … столько.
bool isComparison(const PairText& pair);

// A third form of the word, or of its root, stands between the two words,
// beginning with the same three letters as one of them («шумело … шумит …
// шуметь»): the two pairs of neighbours show the repetition, and the pair
// of the outer two says nothing more. The stemmer compares the forms.
bool formBetween(const PairText& pair, Stemmer& stemmer);

// On the built-in list of Russian function words (pronouns, prepositions,
// conjunctions, particles, the forms of быть): lower-case CP866, ё as е.
bool isFunctionWord(std::string_view lowerWord);
// The same answer by a search of the sorted list: the plain version that
// isFunctionWord's table must agree with.
bool isFunctionWordBySearch(std::string_view lowerWord);

// --- Stems -------------------------------------------------------------------------

// The Snowball Russian stemmer. Not for two threads at once.
class Stemmer {
 public:
  Stemmer();
  ~Stemmer();
  Stemmer(const Stemmer&) = delete;
  Stemmer& operator=(const Stemmer&) = delete;

  // The stem of a lower-case CP866 word (ё as е), in CP866. The view lasts
  // until the next call.
  std::string_view stem(std::string_view lowerWord);

 private:
  sb_stemmer* stemmer_;
  char utf8_[4 * kMaxWordLetters + 1] = {};
  char stem_[4 * kMaxWordLetters + 1] = {};
};

// A word of a pair in lower case (ё as е) and its stem.
struct StemmedWord {
  std::string_view word;
  std::string_view stem;
};

// Two words of one word or of one root, by their stems: the same stem; or
// one stem begins the other («коридор» and «коридор» of «коридоре»;
// «замеча» of «замечал» and «замечан» of «замечание»), a short stem of three
// or four letters only before a suffix of one or two («люб» of «любила»,
// «любов» of «любовь»; not «жен» and «женщин»); or a stem of five letters or
// more begins the other but for its last letter, which alternates between
// the forms («платк» of «платком» and «платок», «ответ» and «отвеча»), any
// letter once the stem has seven («тревожн», «тревожим»). Or both are forms
// of a verb and their stems are the same once a verb's prefix is taken off
// one or both, leaving three letters or more («вышел» and «шел», «уеха» and
// «поеха»), or differ by an alternation in the root of a verb: я against
// им («понял», «понимал»), т of -йти against д («пойти», «пойдем»); a noun
// or an adverb under a prefix is another word («вдруг», «друг»).
bool shareRoot(const StemmedWord& a, const StemmedWord& b);

// A stem kept beside its word, for the filters that compare stems.
struct Stem {
  char text[4 * kMaxWordLetters + 1] = {};
  int32_t length = 0;
  std::string_view view() const { return {text, static_cast<size_t>(length)}; }
};
Stem stemOf(Stemmer& stemmer, std::string_view lowerWord);

// --- The user's word list -----------------------------------------------------------

// Words never to flag (a character's name, a term) and pairs never to flag.
// A listed word stands for every word of its stem («Анна» for «Анны»,
// «Анне»); a pair, for either order.
class WordList {
 public:
  // A word as the user wrote it, in UTF-8, in any case; false when it is no
  // Russian word (letters of the Russian alphabet only).
  bool addWord(Stemmer& stemmer, std::string_view utf8Word);
  bool addPair(Stemmer& stemmer, std::string_view utf8First, std::string_view utf8Second);

  // The stems of the two words of a pair.
  bool neverFlagged(std::string_view stemA, std::string_view stemB) const;
  bool empty() const { return words_.empty() && pairs_.empty(); }

 private:
  std::vector<std::string> words_;  // stems, sorted
  std::vector<std::pair<std::string, std::string>> pairs_;
};

// The lower-case CP866 form of a word given in UTF-8; nullopt when it holds
// anything but Russian letters or is longer than a word of the tokenizer.
std::optional<LowerWord> lowerWordOfUtf8(std::string_view utf8Word);

// The text form of a word list, as a user keeps it in a file: one entry a
// line, a word or two words (a pair) separated by blanks; '#' begins a
// comment, and empty lines are skipped. Adds every entry to `list`; false
// on the first line that is none, with its number and what is wrong.
struct WordListError {
  int line = 0;
  std::string reason;
};
bool readWordList(std::string_view text, Stemmer& stemmer, WordList& list, WordListError* error);

// --- The filters ------------------------------------------------------------------------

// Each filter drops a kind of finding; the user names them to turn one off.
enum class Filter : uint8_t {
  WordList,       // "word-list": the user's words and pairs
  FunctionWords,  // "function-words"
  Doubling,       // "doubling"
  Parallel,       // "parallel"
  Dialogue,       // "dialogue": two turns of a dialogue
  Speech,         // "speech": the same word in one turn of speech
  Attribution,    // "attribution": the narration of two lines of dialogue
  Echo,           // "echo": narration taking up the speech before it
  Demonstrative,  // "demonstrative"
  Comparison,     // "comparison": comparisons and antitheses
  SoundAlikes,    // "sound-alikes": different words that share no root
  Nearest,        // "nearest": a third form between, whose nearer pairs show it
};
constexpr int kFilterCount = 12;
constexpr std::array<Filter, kFilterCount> kAllFilters = {
    Filter::WordList,      Filter::FunctionWords, Filter::Doubling,    Filter::Parallel,
    Filter::Dialogue,      Filter::Speech,        Filter::Attribution, Filter::Echo,
    Filter::Demonstrative, Filter::Comparison,    Filter::SoundAlikes, Filter::Nearest};

const char* filterName(Filter filter);
std::optional<Filter> filterNamed(std::string_view name);
// Every filter's name in order, joined by ", ", as messages list them.
std::string filterNames();

class FilterSet {
 public:
  static FilterSet all() { return FilterSet((1u << kFilterCount) - 1); }
  static FilterSet none() { return FilterSet(0); }
  bool has(Filter f) const { return (bits_ & bit(f)) != 0; }
  void add(Filter f) { bits_ |= bit(f); }
  void remove(Filter f) { bits_ &= ~bit(f); }
  bool operator==(const FilterSet&) const = default;

 private:
  explicit FilterSet(uint32_t bits) : bits_(bits) {}
  static uint32_t bit(Filter f) { return 1u << static_cast<unsigned>(f); }
  uint32_t bits_;
};

// "doubling,parallel" (or "none"): the filters named; nullopt, and the name
// that is no filter in *unknown, when one is not.
std::optional<FilterSet> filtersNamed(std::string_view names, std::string* unknown = nullptr);

// The chosen filters in their order, after the stutter rule: what drops a
// pair, or nothing when it is kept. The word list is the caller's and may
// grow between two pairs.
class EditorRules {
 public:
  EditorRules(FilterSet filters, const WordList& userList) : filters_(filters), list_(userList) {}
  std::optional<Filter> drops(const PairText& pair);
  // One filter alone, as drops applies it after the stutter rule.
  bool dropsBy(Filter filter, const PairText& pair);
  const FilterSet& filters() const { return filters_; }

 private:
  // The stems of the pair's two words, valid until the next call. The
  // filters of one pair ask for the same two words, and the next pair
  // shares one of them more often than not, so the last few are kept.
  std::pair<std::string_view, std::string_view> stemsOf(const LowerWord& a, const LowerWord& b);
  // The kept entry of a word's stem, made in a slot other than `keep`.
  int keptStemOf(const LowerWord& word, int keep);

  FilterSet filters_;
  const WordList& list_;
  Stemmer stemmer_;
  static constexpr int kKeptStems = 4;
  struct KeptStem {
    LowerWord word;
    Stem stem;
  };
  KeptStem kept_[kKeptStems];
  int nextKept_ = 0;
};

}  // namespace qlt
