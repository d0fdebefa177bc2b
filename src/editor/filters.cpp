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
    case Filter::SoundAlikes:
      return "sound-alikes";
  }
  return "";
}

std::optional<Filter> filterNamed(std::string_view name) {
  for (Filter f : kAllFilters)
    if (name == filterName(f)) return f;
  return std::nullopt;
}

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
  if (isStutter(pair)) return std::nullopt;
  const LowerWord earlier = lowerWordAt(pair, pair.earlier);
  const LowerWord later = lowerWordAt(pair, pair.later);
  // The stems are looked up only when a filter needs them, once.
  Stem earlierStem;
  Stem laterStem;
  bool stemmed = false;
  auto stem = [&] {
    if (stemmed) return;
    earlierStem = stemOf(stemmer_, earlier.view());
    laterStem = stemOf(stemmer_, later.view());
    stemmed = true;
  };
  for (Filter f : kAllFilters) {
    if (!filters_.has(f)) continue;
    bool dropped = false;
    switch (f) {
      case Filter::WordList:
        if (!list_.empty()) {
          stem();
          dropped = list_.neverFlagged(earlierStem.view(), laterStem.view());
        }
        break;
      case Filter::FunctionWords:
        dropped = isFunctionWord(earlier.view()) || isFunctionWord(later.view());
        break;
      case Filter::Doubling:
        dropped = isDoubling(pair);
        break;
      case Filter::Parallel:
        dropped = isParallel(pair);
        break;
      case Filter::Dialogue:
        dropped = inDifferentTurns(pair);
        break;
      case Filter::SoundAlikes:
        if (earlier.view() != later.view()) {
          stem();
          dropped = !stemsRelated(earlierStem.view(), laterStem.view());
        }
        break;
    }
    if (dropped) return f;
  }
  return std::nullopt;
}

}  // namespace qlt
