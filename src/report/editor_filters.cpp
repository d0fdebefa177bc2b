/*
 * Passes each finding through a chain of filter stages and hands on to the next output what no
 * stage drops. The chain first describes the finding in one PairText that the stages share, so
 * this must be filled before a stage runs. A stage asks the shared EditorRules about that pair,
 * then either counts a drop or calls its successor. A stutter bypasses the stages and goes
 * straight to the output.
 */
#include <memory>
#include <vector>

#include "report.h"

namespace qlt {

namespace {

// One filter: drops the findings its rule tells and hands on the rest.
class FilterStage final : public FindingOutput {
 public:
  FilterStage(Filter filter, EditorRules& rules, const PairText& pair, FindingOutput& next)
      : filter_(filter), rules_(rules), pair_(pair), next_(next) {}

  Verdict take(const LocatedFinding& finding) override {
    if (rules_.dropsBy(filter_, pair_)) {
      ++dropped_;
      return Verdict::Continue;
    }
    return next_.take(finding);
  }
  Filter filter() const { return filter_; }
  int64_t dropped() const { return dropped_; }

 private:
  Filter filter_;
  EditorRules& rules_;
  const PairText& pair_;  // the finding handed down, as the chain made it ready
  FindingOutput& next_;
  int64_t dropped_ = 0;
};

}  // namespace

PairText pairTextOf(const LocatedFinding& finding) {
  PairText text;
  for (int position = 0; position <= KeptLines::kCurrent; ++position) {
    text.lines[text.lineCount] = finding.lines.text(position);
    text.opensLine[text.lineCount] = !finding.lines.place(position).piece;
    ++text.lineCount;
  }
  text.earlier = {finding.earlier.position, finding.earlier.start, finding.earlier.end};
  text.later = {finding.current.position, finding.current.start, finding.current.end};
  return text;
}

// The stages hold references to `rules` and `pair`, so this object must stay at one address once
// they are built; the chain keeps it on the heap.
struct EditorFilterChain::Stages {
  Stages(FilterSet filters, const WordList& list, FindingOutput& to)
      : next(to), rules(filters, list) {}
  FindingOutput& next;
  EditorRules rules;
  PairText pair;
  std::vector<std::unique_ptr<FilterStage>> stages;  // the last one hands on to `next`
  FindingOutput* first = nullptr;
};

EditorFilterChain::EditorFilterChain(FilterSet filters, const WordList& list, FindingOutput& next)
    : stages_(std::make_unique<Stages>(filters, list, next)) {
  Stages& s = *stages_;
  FindingOutput* after = &next;
  // Built back to front, since a stage needs its successor at construction. With only two filters
  // enabled, the later one is made first and points to `next`, and the earlier one points to it.
  // With none, `first` is `next` itself.
  for (auto f = kAllFilters.rbegin(); f != kAllFilters.rend(); ++f) {
    if (!filters.has(*f)) continue;
    s.stages.push_back(std::make_unique<FilterStage>(*f, s.rules, s.pair, *after));
    after = s.stages.back().get();
  }
  s.first = after;
}

EditorFilterChain::~EditorFilterChain() = default;

Verdict EditorFilterChain::take(const LocatedFinding& finding) {
  Stages& s = *stages_;
  s.pair = pairTextOf(finding);
  if (isStutter(s.pair)) return s.next.take(finding);
  return s.first->take(finding);
}

// A filter that was not enabled has no stage and reports 0.
int64_t EditorFilterChain::dropped(Filter filter) const {
  for (const auto& stage : stages_->stages)
    if (stage->filter() == filter) return stage->dropped();
  return 0;
}

}  // namespace qlt
