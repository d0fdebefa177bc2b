#include <memory>
#include <vector>

#include "pair.h"
#include "report.h"

namespace qlt {

namespace {

// The kept lines in order, oldest first, and the line read ahead when there
// is one, with where the two words of the pair stand in them.
void describePair(const TextReader& reader, const Pair& pair, PairText& text) {
  const LineStore& lines = reader.lineStore;
  text.lineCount = 0;
  for (int position = 0; position <= kCurrentPosition; ++position) {
    text.lines[text.lineCount] = lineAt(lines, position);
    text.opensLine[text.lineCount] = !placeAt(lines, position).piece;
    ++text.lineCount;
  }
  if (lines.lookAheadState == LookAhead::Held) {
    text.lines[text.lineCount] = lines.lookAhead;
    text.opensLine[text.lineCount] = !lines.places[lines.lookAheadPlace].piece;
    ++text.lineCount;
  }
  text.earlier = {pair.earlier.position, pair.earlier.start, pair.earlierEnd};
  text.later = {kCurrentPosition, pair.currentStart, pair.currentEnd};
}

// One filter: drops the pairs its rule tells and hands on the rest.
class FilterStage final : public FindingSink {
 public:
  FilterStage(Filter filter, EditorRules& rules, const PairText& pair, FindingSink& next)
      : filter_(filter), rules_(rules), pair_(pair), next_(next) {}

  Verdict onFinding(const Finding& finding) override {
    if (rules_.dropsBy(filter_, pair_)) {
      ++dropped_;
      return Verdict::Continue;
    }
    return next_.onFinding(finding);
  }
  Filter filter() const { return filter_; }
  int64_t dropped() const { return dropped_; }

 private:
  Filter filter_;
  EditorRules& rules_;
  const PairText& pair_;  // the pair of the finding handed down, located by the chain
  FindingSink& next_;
  int64_t dropped_ = 0;
};

}  // namespace

struct EditorFilterChain::Stages {
  Stages(TextReader& r, FilterSet filters, const WordList& list, FindingSink& to)
      : reader(r), report(to), rules(filters, list) {}
  TextReader& reader;
  FindingSink& report;
  EditorRules rules;
  PairText pair;
  std::vector<std::unique_ptr<FilterStage>> stages;  // the last one hands on to the report
  FindingSink* first = nullptr;
};

EditorFilterChain::EditorFilterChain(TextReader& reader, FilterSet filters, const WordList& list,
                                     FindingSink& report)
    : stages_(std::make_unique<Stages>(reader, filters, list, report)) {
  Stages& s = *stages_;
  FindingSink* next = &report;
  for (auto f = kAllFilters.rbegin(); f != kAllFilters.rend(); ++f) {
    if (!filters.has(*f)) continue;
    s.stages.push_back(std::make_unique<FilterStage>(*f, s.rules, s.pair, *next));
    next = s.stages.back().get();
  }
  s.first = next;
}

EditorFilterChain::~EditorFilterChain() = default;

Verdict EditorFilterChain::onFinding(const Finding& finding) {
  Stages& s = *stages_;
  Pair located{};
  // A pair the report drops by its own rules is the report's to drop.
  if (!locatePair(s.reader, finding, &located)) return s.report.onFinding(finding);
  describePair(s.reader, located, s.pair);
  if (isStutter(s.pair)) return s.report.onFinding(finding);
  return s.first->onFinding(finding);
}

int64_t EditorFilterChain::dropped(Filter filter) const {
  for (const auto& stage : stages_->stages)
    if (stage->filter() == filter) return stage->dropped();
  return 0;
}

}  // namespace qlt
