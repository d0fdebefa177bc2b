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
  for (Filter f : kAllFilters)
    if (filters_.has(f) && dropsBy(f, pair)) return f;
  return std::nullopt;
}

bool EditorRules::dropsBy(Filter filter, const PairText& pair) {
  const LowerWord earlier = lowerWordAt(pair, pair.earlier);
  const LowerWord later = lowerWordAt(pair, pair.later);
  switch (filter) {
    case Filter::WordList:
      return !list_.empty() && list_.neverFlagged(stemOf(stemmer_, earlier.view()).view(),
                                                  stemOf(stemmer_, later.view()).view());
    case Filter::FunctionWords:
      return isFunctionWord(earlier.view()) || isFunctionWord(later.view());
    case Filter::Doubling:
      return isDoubling(pair);
    case Filter::Parallel:
      return isParallel(pair);
    case Filter::Dialogue:
      return inDifferentTurns(pair);
    case Filter::SoundAlikes:
      return earlier.view() != later.view() &&
             !stemsRelated(stemOf(stemmer_, earlier.view()).view(),
                           stemOf(stemmer_, later.view()).view());
  }
  return false;
}

}  // namespace qlt
