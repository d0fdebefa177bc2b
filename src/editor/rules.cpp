#include <cstring>
#include <optional>
#include <string_view>

#include "editor.h"

namespace qlt {

namespace {

constexpr char kLineBreak = '\n';  // what a walk through the lines gives between two lines
constexpr int kNone = -1;          // before the first or after the last line

bool isBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == kNoBreakSpace;
}

bool letterAt(const char* line, int32_t i) {
  return i >= 0 && line[i] != '\0' && isLetter(line + i);
}

bool isSentenceEnd(char c) {
  return c == '.' || c == '!' || c == '?';
}

// A place in the pair's lines; the index may stand on a line's zero.
struct Place {
  int line;
  int32_t index;
};

class Walk {
 public:
  explicit Walk(const PairText& pair) : pair_(pair) {}

  // The character at a place: the line's byte, or kLineBreak at its end
  // (0 after the last line).
  char at(Place p) const {
    if (p.line < 0 || p.line >= pair_.lineCount) return '\0';
    const char c = pair_.lines[p.line][p.index];
    if (c != '\0') return c;
    return p.line + 1 < pair_.lineCount ? kLineBreak : '\0';
  }
  // The place after p; a line's end leads to the next line's start.
  Place next(Place p) const {
    if (pair_.lines[p.line][p.index] == '\0') return {p.line + 1, 0};
    return {p.line, p.index + 1};
  }
  // The place before p, or {kNone, 0} before the first line; a line's start
  // leads to the previous line's end (its zero, a kLineBreak).
  Place previous(Place p) const {
    if (p.index > 0) return {p.line, p.index - 1};
    if (p.line == 0) return {kNone, 0};
    return {p.line - 1, static_cast<int32_t>(std::strlen(pair_.lines[p.line - 1]))};
  }
  const char* lineOf(Place p) const { return pair_.lines[p.line]; }
  bool before(Place a, Place b) const {
    return a.line < b.line || (a.line == b.line && a.index < b.index);
  }

  // The nearest character before p that is no blank and no line break; 0
  // when there is none in the lines.
  char previousMark(Place p, Place* where = nullptr) const {
    for (p = previous(p); p.line != kNone; p = previous(p)) {
      const char c = at(p);
      if (!isBlank(c) && c != kLineBreak) {
        if (where != nullptr) *where = p;
        return c;
      }
    }
    return '\0';
  }

  // The word that ends right before p (blanks and punctuation between), in
  // lower case; empty when a line holds none before p.
  // With `start`, where its first letter stands.
  LowerWord wordBefore(Place p, Place* start = nullptr) const {
    for (p = previous(p); p.line != kNone; p = previous(p))
      if (letterAt(pair_.lines[p.line], p.index)) break;
    if (p.line == kNone) return {};
    int32_t first = p.index;
    const char* line = pair_.lines[p.line];
    while (letterAt(line, first - 1)) --first;
    if (start != nullptr) *start = {p.line, first};
    return lowerWordAt(pair_, {p.line, first, p.index + 1});
  }
  // The word before p with nothing but blanks between; empty when a mark
  // stands between or none is there.
  LowerWord wordRightBefore(Place p) const {
    Place q = previous(p);
    while (q.line != kNone && (isBlank(at(q)) || at(q) == kLineBreak)) q = previous(q);
    if (q.line == kNone || !letterAt(pair_.lines[q.line], q.index)) return {};
    return wordBefore(p);
  }
  // The word that begins after p, in lower case; empty when none follows.
  LowerWord wordAfter(Place p) const {
    for (; p.line < pair_.lineCount; p = next(p))
      if (letterAt(pair_.lines[p.line], p.index)) break;
    if (p.line >= pair_.lineCount) return {};
    int32_t end = p.index;
    const char* line = pair_.lines[p.line];
    while (letterAt(line, end)) ++end;
    return lowerWordAt(pair_, {p.line, p.index, end});
  }

 private:
  const PairText& pair_;
};

Place startOf(const PairText::Word& w) {
  return {w.line, w.start};
}
Place endOf(const PairText::Word& w) {
  return {w.line, w.end};
}

bool sameWord(const PairText& pair) {
  return earlierWordOf(pair).view() == laterWordOf(pair).view();
}

// What stands between the two words: blanks only, or blanks and marks that
// are no letter or digit, or anything else.
enum class Between { Blanks, Punctuation, Other };

Between between(const PairText& pair) {
  const Walk walk(pair);
  Between kind = Between::Blanks;
  for (Place p = endOf(pair.earlier); walk.before(p, startOf(pair.later)); p = walk.next(p)) {
    const unsigned char c = static_cast<unsigned char>(walk.at(p));
    if (isBlank(static_cast<char>(c)) || c == kLineBreak) continue;
    const bool mark = c < 0x80 && !(c >= '0' && c <= '9') && !(c >= 'a' && c <= 'z') &&
                      !(c >= 'A' && c <= 'Z') && c > ' ';
    if (!mark) return Between::Other;
    kind = Between::Punctuation;
  }
  return kind;
}

// A run of '-' is a dash, unless it joins two letters (a hyphen: «что-то»).
bool isDashAt(const char* line, int32_t i) {
  if (line[i] != '-') return false;
  int32_t first = i;
  while (first > 0 && line[first - 1] == '-') --first;
  int32_t last = i;
  while (line[last + 1] == '-') ++last;
  return !(letterAt(line, first - 1) && letterAt(line, last + 1));
}

bool opensAsDialogue(const char* line) {
  int32_t i = 0;
  while (isBlank(line[i])) ++i;
  return line[i] == '"' || (line[i] == '-' && isDashAt(line, i));
}

bool headsSegment(const Walk& walk, Place wordStart, bool sentenceStartCounts) {
  Place mark{};
  const char c = walk.previousMark(wordStart, &mark);
  switch (c) {
    case '\0':
      // The first word of the lines the rules can see: a line's start.
      return sentenceStartCounts;
    case ',':
    case ';':
    case ':':
    case '!':
    case '?':
      return true;
    case '-':
      return isDashAt(walk.lineOf(mark), mark.index);
    case '.': {
      // "..." is an ellipsis; a single full stop ends a sentence.
      const Place before = walk.previous(mark);
      return sentenceStartCounts || (before.line != kNone && walk.at(before) == '.');
    }
    default:
      return false;
  }
}

// Where the walk through a dialogue stands: the turn it is in, whether the
// words there are speech, and whether the turn opened as dialogue.
struct TurnWalk {
  int turn = 0;
  bool speech = false;
  bool dialogueLine = false;

  // The dash at line[i], after lastMark: a new turn of speech when it
  // follows a sentence end and a capital comes next, the author's words when
  // no capital comes; in a dialogue line after a comma it switches between
  // speech and the author's words. Returns the index of the dash's last
  // byte.
  int32_t dash(const char* line, int32_t i, char lastMark) {
    while (line[i + 1] == '-') ++i;
    if (isSentenceEnd(lastMark)) {
      int32_t j = i + 1;
      while (line[j] != '\0' && !isLetter(line + j)) ++j;
      if (line[j] != '\0' && isUpper(line + j)) {
        ++turn;
        speech = true;
        dialogueLine = true;
      } else {
        speech = false;
      }
    } else if (dialogueLine && lastMark == ',') {
      speech = !speech;
    }
    return i;
  }
};

// Walks line l of the pair, noting the turns of its words; true once the
// later word is reached.
bool walkLine(const PairText& pair, int l, bool opensTurn, TurnWalk& walk, DialogueTurns& turns) {
  const char* line = pair.lines[l];
  if (opensTurn) {
    ++walk.turn;
    walk.dialogueLine = opensAsDialogue(line);
    walk.speech = walk.dialogueLine;
  }
  char lastMark = '\0';  // the latest character of the line that is no blank
  int32_t i = 0;
  if (walk.dialogueLine) {
    // The opening dash or quote is the turn's, not one inside it.
    while (isBlank(line[i])) ++i;
    while (line[i] == '-' || line[i] == '"') ++i;
  }
  for (; line[i] != '\0'; ++i) {
    if (l == pair.earlier.line && i == pair.earlier.start) {
      turns.turnOfEarlier = walk.turn;
      turns.earlierSpeech = walk.speech;
      turns.earlierInDialogueLine = walk.dialogueLine;
    }
    if (l == pair.later.line && i == pair.later.start) {
      turns.turnOfLater = walk.turn;
      turns.laterSpeech = walk.speech;
      turns.laterInDialogueLine = walk.dialogueLine;
      return true;
    }
    const char c = line[i];
    if (isBlank(c)) continue;
    if (c == '-' && isDashAt(line, i)) {
      i = walk.dash(line, i, lastMark);
      lastMark = '-';
      continue;
    }
    lastMark = isLetter(line + i) ? 'a' : c;
  }
  return false;
}

// Where the turns of a dialogue begin and which words are speech: walks
// from the first line that opens a file line at or before the earlier word's
// to the later word.
DialogueTurns walkTurns(const PairText& pair) {
  DialogueTurns turns;
  int first = pair.earlier.line;
  while (first > 0 && !pair.opensLine[first]) --first;
  TurnWalk walk;
  for (int l = first; l <= pair.later.line; ++l) {
    if (walkLine(pair, l, pair.opensLine[l] || l == first, walk, turns)) return turns;
  }
  return turns;
}

// Several filters ask: the walk is made once for a pair.
const DialogueTurns& turnsOf(const PairText& pair) {
  if (!pair.worked.turns) pair.worked.turns = walkTurns(pair);
  return *pair.worked.turns;
}

}  // namespace

const LowerWord& earlierWordOf(const PairText& pair) {
  if (!pair.worked.words) {
    pair.worked.earlier = lowerWordAt(pair, pair.earlier);
    pair.worked.later = lowerWordAt(pair, pair.later);
    pair.worked.words = true;
  }
  return pair.worked.earlier;
}

const LowerWord& laterWordOf(const PairText& pair) {
  earlierWordOf(pair);
  return pair.worked.later;
}

LowerWord lowerWordAt(const PairText& pair, const PairText::Word& word) {
  LowerWord out;
  const char* line = pair.lines[word.line];
  for (int32_t i = word.start; i < word.end && out.length < kMaxWordLetters; ++i) {
    char c = line[i];
    toLower(&c);
    out.text[out.length++] = c;
  }
  out.text[out.length] = '\0';
  return out;
}

bool isStutter(const PairText& pair) {
  return sameWord(pair) && between(pair) == Between::Blanks;
}

namespace {

// The only thing between the two is и or да, with blanks around it; after a
// mark the conjunction joins two clauses («знал его, и его знали»).
bool joinedByAConjunction(const PairText& pair) {
  const Walk walk(pair);
  const Place end = startOf(pair.later);
  int words = 0;
  bool conjunction = false;
  for (Place p = endOf(pair.earlier); walk.before(p, end);) {
    const char c = walk.at(p);
    if (letterAt(walk.lineOf(p), p.index)) {
      const LowerWord word = walk.wordAfter(p);
      ++words;
      conjunction = word.view() == cp866<"и"> || word.view() == cp866<"да">;
      p.index += word.length;
      continue;
    }
    if (!isBlank(c) && c != kLineBreak) return false;
    p = walk.next(p);
  }
  return words == 1 && conjunction;
}

}  // namespace

bool isDoubling(const PairText& pair) {
  if (!sameWord(pair)) return false;
  return between(pair) == Between::Punctuation || joinedByAConjunction(pair);
}

namespace {

// A line of the file begins between the two words: a new paragraph, or a
// new line of dialogue.
bool fileLineBetween(const PairText& pair) {
  for (int l = pair.earlier.line + 1; l <= pair.later.line; ++l)
    if (pair.opensLine[l]) return true;
  return false;
}

// No sentence ends between the two words: no . ! ? and no new line of the
// file.
bool inOneSentence(const PairText& pair) {
  if (fileLineBetween(pair)) return false;
  const Walk walk(pair);
  for (Place p = endOf(pair.earlier); walk.before(p, startOf(pair.later)); p = walk.next(p))
    if (isSentenceEnd(walk.at(p))) return false;
  return true;
}

// The first letters that two forms of one word share; most other words
// differ in them, so only those that share them are stemmed.
constexpr size_t kSharedStart = 3;

// Two neighbours are one word, or two forms of one (дерзкие, дерзкими).
bool sameNeighbour(const LowerWord& a, const LowerWord& b, Stemmer& stemmer) {
  if (a.length == 0 || b.length == 0) return false;
  if (a.view() == b.view()) return true;
  if (a.view().size() < kSharedStart || b.view().size() < kSharedStart ||
      a.view().substr(0, kSharedStart) != b.view().substr(0, kSharedStart))
    return false;
  return stemOf(stemmer, a.view()).view() == stemOf(stemmer, b.view()).view();
}

bool pairSharesRoot(const PairText& pair, Stemmer& stemmer) {
  const LowerWord& a = earlierWordOf(pair);
  const LowerWord& b = laterWordOf(pair);
  if (a.view() == b.view()) return true;
  const Stem stemA = stemOf(stemmer, a.view());
  const Stem stemB = stemOf(stemmer, b.view());
  return shareRoot({a.view(), stemA.view()}, {b.view(), stemB.view()});
}

// The pattern of parallel segments, whoever speaks the two words.
bool parallelPlaces(const PairText& pair, Stemmer& stemmer) {
  const Walk walk(pair);
  const bool same = sameWord(pair);
  if (same && headsSegment(walk, startOf(pair.earlier), true) &&
      headsSegment(walk, startOf(pair.later), false))
    return true;
  // The same neighbour: a parallel inside one sentence. Across a sentence
  // end the same two words are as often a formula worth varying.
  if (!inOneSentence(pair)) return false;
  Place beforeLaterAt{};
  const LowerWord beforeLater = walk.wordBefore(startOf(pair.later), &beforeLaterAt);
  // Adjacent words have no neighbour of their own between them.
  if (beforeLater.length == 0 ||
      (beforeLaterAt.line == pair.earlier.line && beforeLaterAt.index == pair.earlier.start))
    return false;
  const bool neighbours =
      sameNeighbour(walk.wordBefore(startOf(pair.earlier)), beforeLater, stemmer) ||
      sameNeighbour(walk.wordAfter(endOf(pair.earlier)), walk.wordAfter(endOf(pair.later)),
                    stemmer);
  return neighbours && (same || pairSharesRoot(pair, stemmer));
}

// Nothing between the two words can begin a turn or lead out of one: no
// dash, no quote, no line of its own. Then both are in one turn.
bool oneStretchOfText(const PairText& pair) {
  if (pair.later.line != pair.earlier.line) return false;
  const char* line = pair.lines[pair.later.line];
  for (int32_t i = pair.earlier.end; i < pair.later.start; ++i)
    if (line[i] == '-' || line[i] == '"') return false;
  return true;
}

// One word of a pair, as the words between the two are held against it:
// its stem is worked out once, for the first word that needs it.
struct PairWordForms {
  std::string_view word;
  std::optional<Stem> stem;

  bool beginsLike(std::string_view w) const {
    return w.size() >= kSharedStart && w.substr(0, kSharedStart) == word.substr(0, kSharedStart);
  }
  bool formOf(std::string_view w, const Stem& wStem, Stemmer& stemmer) {
    if (!stem) stem = stemOf(stemmer, word);
    return w == word || shareRoot({w, wStem.view()}, {word, stem->view()});
  }
};

// Whether w is a form of either word of the pair. Only a word that begins as
// one of the two does is stemmed.
bool formOfEither(std::string_view w, PairWordForms& a, PairWordForms& b, Stemmer& stemmer) {
  const bool likeA = a.beginsLike(w);
  const bool likeB = b.beginsLike(w);
  if (!likeA && !likeB) return false;
  const Stem stem = stemOf(stemmer, w);
  if (likeA && a.formOf(w, stem, stemmer)) return true;
  return likeB && b.formOf(w, stem, stemmer);
}

}  // namespace

bool formBetween(const PairText& pair, Stemmer& stemmer) {
  const LowerWord& a = earlierWordOf(pair);
  const LowerWord& b = laterWordOf(pair);
  if (a.length < static_cast<int32_t>(kSharedStart) ||
      b.length < static_cast<int32_t>(kSharedStart))
    return false;
  PairWordForms formA{a.view(), std::nullopt};
  PairWordForms formB{b.view(), std::nullopt};
  for (int l = pair.earlier.line; l <= pair.later.line; ++l) {
    const char* line = pair.lines[l];
    int32_t i = l == pair.earlier.line ? pair.earlier.end : 0;
    const int32_t end =
        l == pair.later.line ? pair.later.start : static_cast<int32_t>(std::strlen(line));
    while (i < end) {
      if (!letterAt(line, i)) {
        ++i;
        continue;
      }
      int32_t last = i;
      while (last < end && letterAt(line, last)) ++last;
      const LowerWord word = lowerWordAt(pair, {l, i, last});
      i = last;
      if (formOfEither(word.view(), formA, formB, stemmer)) return true;
    }
  }
  return false;
}

bool isParallel(const PairText& pair, Stemmer& stemmer) {
  if (!parallelPlaces(pair, stemmer)) return false;
  const DialogueTurns& turns = turnsOf(pair);
  const bool bothNarrationOfDialogue = turns.earlierInDialogueLine && turns.laterInDialogueLine &&
                                       !turns.earlierSpeech && !turns.laterSpeech;
  return !bothNarrationOfDialogue;
}

bool inDifferentTurns(const PairText& pair) {
  if (oneStretchOfText(pair)) return false;
  const DialogueTurns& turns = turnsOf(pair);
  return turns.earlierSpeech && turns.laterSpeech && turns.turnOfEarlier != turns.turnOfLater;
}

bool repeatedInOneSpeech(const PairText& pair) {
  if (!sameWord(pair)) return false;
  const DialogueTurns& turns = turnsOf(pair);
  return turns.earlierSpeech && turns.laterSpeech && turns.turnOfEarlier == turns.turnOfLater;
}

bool inNarrationOfTwoDialogueLines(const PairText& pair) {
  if (!fileLineBetween(pair)) return false;
  const DialogueTurns& turns = turnsOf(pair);
  return turns.earlierInDialogueLine && turns.laterInDialogueLine && !turns.earlierSpeech &&
         !turns.laterSpeech;
}

bool narrationTakesUpSpeech(const PairText& pair) {
  if (!fileLineBetween(pair)) return false;
  const DialogueTurns& turns = turnsOf(pair);
  return turns.earlierSpeech && !turns.laterInDialogueLine;
}

namespace {

// `words` lists words, each with a blank before and after it.
bool listed(std::string_view words, std::string_view word) {
  if (word.empty()) return false;
  for (size_t at = words.find(word); at != std::string_view::npos; at = words.find(word, at + 1))
    if (at > 0 && words[at - 1] == ' ' && at + word.size() < words.size() &&
        words[at + word.size()] == ' ')
      return true;
  return false;
}

constexpr const char* kDemonstratives = cp866<
    " этот эта это эти этого этой этому этим этих этими этом эту этою "
    "такой такая такое такие такого такому таким таких такими таком такую такою ">;

}  // namespace

bool isDemonstrativeReprise(const PairText& pair) {
  if (!inOneSentence(pair)) return false;
  return listed(kDemonstratives, Walk(pair).wordRightBefore(startOf(pair.later)).view());
}

namespace {

// The comparatives that are no positive form with -ее.
constexpr const char* kIrregularComparatives = cp866<
    " больше меньше лучше хуже выше ниже дальше ближе дороже дешевле легче тише громче "
    "глубже короче шире старше младше позже раньше чаще реже проще слаще строже жарче "
    "ярче ">;
// The endings of an adjective's or an adverb's positive degree.
constexpr const char* kPositiveEndings[] = {
    cp866<"о">,   cp866<"ый">,  cp866<"ий">,  cp866<"ой">,  cp866<"ая">,  cp866<"яя">,
    cp866<"ое">,  cp866<"ые">,  cp866<"ие">,  cp866<"ого">, cp866<"его">, cp866<"ому">,
    cp866<"ему">, cp866<"ым">,  cp866<"им">,  cp866<"ых">,  cp866<"их">,  cp866<"ую">,
    cp866<"юю">,  cp866<"ыми">, cp866<"ими">, cp866<"ом">,  cp866<"ем">,  cp866<"ен">,
    cp866<"на">,  cp866<"но">,  cp866<"ны">,  cp866<"ы">,   cp866<"а">,
};
// A comparative in -ее is longer than a word whose ending it only looks
// like (все, нее).
constexpr size_t kShortestComparative = 5;

bool isComparative(std::string_view word) {
  return (word.size() >= kShortestComparative && word.ends_with(cp866<"ее">)) ||
         listed(kIrregularComparatives, word);
}

bool isPositive(std::string_view word) {
  for (const char* ending : kPositiveEndings)
    if (word.ends_with(ending)) return true;
  return false;
}

// The two parts of a frame: the word of the first part before the earlier
// word of the pair, the word of the second before the later.
struct Frame {
  const char* first;
  const char* second;
};
constexpr Frame kFrames[] = {
    {cp866<" не ">, cp866<" а но ">},
    {cp866<" прежде раньше тогда ">, cp866<" теперь сейчас нынче ">},
    {cp866<" такой такая такое такие такого такому таким таких такими таком такую такою ">,
     cp866<" какой какая какое какие какого какому каким каких какими каком какую какою ">},
    {cp866<" чем ">, cp866<" тем ">},
    {cp866<" то ">, cp866<" то ">},
    {cp866<" ни ">, cp866<" ни ">},
    {cp866<" или ">, cp866<" или ">},
    {cp866<" либо ">, cp866<" либо ">},
    {cp866<" сколько ">, cp866<" столько ">},
};
// How far before its word of the pair a part of a frame may begin.
constexpr int kFrameReach = 3;

}  // namespace

bool isComparison(const PairText& pair) {
  const LowerWord& earlier = earlierWordOf(pair);
  const LowerWord& later = laterWordOf(pair);
  const bool earlierComparative = isComparative(earlier.view());
  if (earlierComparative != isComparative(later.view()) &&
      isPositive(earlierComparative ? later.view() : earlier.view()))
    return true;
  // The words between the two, and those before the earlier word: these
  // only when one of those can begin the second part of a frame.
  const Walk walk(pair);
  LowerWord between[kFrameReach];
  Place p = startOf(pair.later);
  for (LowerWord& w : between) {
    w = walk.wordBefore(p, &p);
    if (w.length == 0 || !walk.before(startOf(pair.earlier), p)) {
      w = {};
      break;
    }
  }
  auto anyListed = [](const LowerWord(&words)[kFrameReach], const char* list) {
    for (const LowerWord& w : words)
      if (listed(list, w.view())) return true;
    return false;
  };
  bool secondPart = false;
  for (const Frame& frame : kFrames) secondPart = secondPart || anyListed(between, frame.second);
  if (!secondPart) return false;
  LowerWord before[kFrameReach];
  p = startOf(pair.earlier);
  for (LowerWord& w : before)
    if ((w = walk.wordBefore(p, &p)).length == 0) break;
  for (const Frame& frame : kFrames)
    if (anyListed(before, frame.first) && anyListed(between, frame.second)) return true;
  return false;
}

}  // namespace qlt
