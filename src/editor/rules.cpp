#include <cstring>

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
  LowerWord wordBefore(Place p) const {
    for (p = previous(p); p.line != kNone; p = previous(p))
      if (letterAt(pair_.lines[p.line], p.index)) break;
    if (p.line == kNone) return {};
    int32_t start = p.index;
    const char* line = pair_.lines[p.line];
    while (letterAt(line, start - 1)) --start;
    return lowerWordAt(pair_, {p.line, start, p.index + 1});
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
  return lowerWordAt(pair, pair.earlier).view() == lowerWordAt(pair, pair.later).view();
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

// Where the turns of a dialogue begin and which words are speech: walks
// from the first line that opens a file line at or before the earlier word's
// to the later word.
struct Turns {
  int turnOfEarlier = 0;
  int turnOfLater = 0;
  bool earlierSpeech = false;
  bool laterSpeech = false;
  bool earlierInDialogueLine = false;
  bool laterInDialogueLine = false;
};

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
bool walkLine(const PairText& pair, int l, bool opensTurn, TurnWalk& walk, Turns& turns) {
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

Turns turnsOf(const PairText& pair) {
  Turns turns;
  int first = pair.earlier.line;
  while (first > 0 && !pair.opensLine[first]) --first;
  TurnWalk walk;
  for (int l = first; l <= pair.later.line; ++l) {
    if (walkLine(pair, l, pair.opensLine[l] || l == first, walk, turns)) return turns;
  }
  return turns;
}

}  // namespace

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

bool isDoubling(const PairText& pair) {
  return sameWord(pair) && between(pair) == Between::Punctuation;
}

namespace {

// The pattern of parallel segments, whoever speaks the two words.
bool parallelPlaces(const PairText& pair) {
  const Walk walk(pair);
  if (headsSegment(walk, startOf(pair.earlier), true) &&
      headsSegment(walk, startOf(pair.later), false))
    return true;
  // The same neighbour: a parallel inside one sentence. Across a sentence
  // end the same two words are as often a formula worth varying.
  for (Place p = endOf(pair.earlier); walk.before(p, startOf(pair.later)); p = walk.next(p))
    if (isSentenceEnd(walk.at(p))) return false;
  const LowerWord beforeLater = walk.wordBefore(startOf(pair.later));
  const LowerWord afterEarlier = walk.wordAfter(endOf(pair.earlier));
  const LowerWord laterWord = lowerWordAt(pair, pair.later);
  // Adjacent words have no neighbour of their own between them.
  if (beforeLater.length == 0 || beforeLater.view() == laterWord.view()) return false;
  const LowerWord beforeEarlier = walk.wordBefore(startOf(pair.earlier));
  if (beforeEarlier.length > 0 && beforeEarlier.view() == beforeLater.view()) return true;
  const LowerWord afterLater = walk.wordAfter(endOf(pair.later));
  return afterLater.length > 0 && afterEarlier.view() == afterLater.view();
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

}  // namespace

bool isParallel(const PairText& pair) {
  if (!sameWord(pair) || !parallelPlaces(pair)) return false;
  const Turns turns = turnsOf(pair);
  const bool bothNarrationOfDialogue = turns.earlierInDialogueLine && turns.laterInDialogueLine &&
                                       !turns.earlierSpeech && !turns.laterSpeech;
  return !bothNarrationOfDialogue;
}

bool inDifferentTurns(const PairText& pair) {
  if (oneStretchOfText(pair)) return false;
  const Turns turns = turnsOf(pair);
  return turns.earlierSpeech && turns.laterSpeech && turns.turnOfEarlier != turns.turnOfLater;
}

}  // namespace qlt
