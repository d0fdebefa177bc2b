/*
 * Turns filter names into a FilterSet and back, and decides whether a pair of words is dropped as
 * a finding. The name functions all go through kAllFilters and filterName, so parsing accepts
 * exactly the names that are printed. EditorRules tries the chosen filters on a pair one at a
 * time; most hand over to a rule on the pair's text, while the word list and sound-alikes compare
 * stems from a small cache.
 */
#include "editor.h"

namespace qlt {

const char* filterName(Filter filter) {
  switch (filter) {
    case Filter::WordList:
      return "word-list";
    case Filter::FunctionWords:
      return "function-words";
    case Filter::Doubling:
      return "doubling";
    case Filter::Parallel:
      return "parallel";
    case Filter::Dialogue:
      return "dialogue";
    case Filter::Speech:
      return "speech";
    case Filter::Attribution:
      return "attribution";
    case Filter::Echo:
      return "echo";
    case Filter::Demonstrative:
      return "demonstrative";
    case Filter::Comparison:
      return "comparison";
    case Filter::SoundAlikes:
      return "sound-alikes";
    case Filter::Nearest:
      return "nearest";
  }
  return "";
}

std::string filterNames() {
  std::string names;
  for (Filter f : kAllFilters) {
    if (!names.empty()) names.append(", ");
    names.append(filterName(f));
  }
  return names;
}

std::optional<Filter> filterNamed(std::string_view name) {
  for (Filter f : kAllFilters)
    if (name == filterName(f)) return f;
  return std::nullopt;
}

// Names must match exactly, blanks included. "none" counts only as the whole string:
// "none,doubling" fails with "none" as the unknown name, and an empty string or a trailing comma
// fails with an empty one.
std::optional<FilterSet> filtersNamed(std::string_view names, std::string* unknown) {
  FilterSet set = FilterSet::none();
  if (names == "none") return set;
  while (true) {
    const size_t comma = names.find(',');
    const std::string_view name = names.substr(0, comma);
    const std::optional<Filter> f = filterNamed(name);
    if (!f) {
      if (unknown != nullptr) *unknown = name;
      return std::nullopt;
    }
    set.add(*f);
    if (comma == std::string_view::npos) return set;
    names.remove_prefix(comma + 1);
  }
}

std::optional<Filter> EditorRules::drops(const PairText& pair) {
  // A stutter returns before the loop, since Doubling or FunctionWords could otherwise drop it.
  if (isStutter(pair)) return std::nullopt;
  // The first match is reported, so a pair both Doubling and Parallel would drop counts as
  // doubling.
  for (Filter f : kAllFilters)
    if (filters_.has(f) && dropsBy(f, pair)) return f;
  return std::nullopt;
}

int EditorRules::keptStemOf(const LowerWord& word, int keep) {
  // An unused slot has length 0 and must not pass for a kept empty word.
  for (int i = 0; i < kKeptStems; ++i)
    if (kept_[i].word.length > 0 && kept_[i].word.view() == word.view()) return i;
  // The slots are refilled in turn. If the first word was found in slot 2 and slot 2 is next, the
  // second goes to slot 3; otherwise it would overwrite the stem stemsOf is about to return.
  if (nextKept_ == keep) nextKept_ = (nextKept_ + 1) % kKeptStems;
  const int i = nextKept_;
  nextKept_ = (nextKept_ + 1) % kKeptStems;
  kept_[i].word = word;
  kept_[i].stem = stemOf(stemmer_, word.view());
  return i;
}

std::pair<std::string_view, std::string_view> EditorRules::stemsOf(const LowerWord& a,
                                                                   const LowerWord& b) {
  const int i = keptStemOf(a, -1);
  const int j = keptStemOf(b, i);
  return {kept_[i].stem.view(), kept_[j].stem.view()};
}

// Checks neither filters_ nor the stutter rule; drops does that first.
bool EditorRules::dropsBy(Filter filter, const PairText& pair) {
  const LowerWord& earlier = earlierWordOf(pair);
  const LowerWord& later = laterWordOf(pair);
  switch (filter) {
    case Filter::WordList: {
      if (list_.empty()) return false;
      const auto [earlierStem, laterStem] = stemsOf(earlier, later);
      return list_.neverFlagged(earlierStem, laterStem);
    }
    case Filter::FunctionWords:
      return isFunctionWord(earlier.view()) || isFunctionWord(later.view());
    case Filter::Doubling:
      return isDoubling(pair);
    case Filter::Parallel:
      return isParallel(pair, stemmer_);
    case Filter::Dialogue:
      return inDifferentTurns(pair);
    case Filter::Speech:
      return repeatedInOneSpeech(pair);
    case Filter::Attribution:
      return inNarrationOfTwoDialogueLines(pair);
    case Filter::Echo:
      return narrationTakesUpSpeech(pair);
    case Filter::Demonstrative:
      return isDemonstrativeReprise(pair);
    case Filter::Comparison:
      return isComparison(pair);
    case Filter::SoundAlikes: {
      // A word shares its root with itself, so no stems are needed.
      if (earlier.view() == later.view()) return false;
      const auto [earlierStem, laterStem] = stemsOf(earlier, later);
      return !shareRoot({earlier.view(), earlierStem}, {later.view(), laterStem});
    }
    case Filter::Nearest:
      return formBetween(pair, stemmer_);
  }
  return false;
}

}  // namespace qlt
