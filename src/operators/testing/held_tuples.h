// What the data servers answer, in a plan-node test without them, when a
// node asks whether a relation's stores hold tuples: the relations named
// hold some, every other holds none. Installed for the object's life.
#pragma once

#include <set>
#include <string>
#include <utility>

#include "runstats_node.h"

namespace operators_testing {

class HeldTuples : public StatsSubPlans {
 public:
  explicit HeldTuples(std::set<std::string> holding) : holding(std::move(holding)) {
    previous = StatsSubPlans::install(this);
  }
  ~HeldTuples() override { StatsSubPlans::install(previous); }
  HeldTuples(const HeldTuples&) = delete;
  HeldTuples& operator=(const HeldTuples&) = delete;

  int fetchFirst(const char_array_t& relation, Tuple&,
                 MultiplexFetchRelation::NumTuples& count) override {
    asked.insert(relation.data);
    count = holding.count(relation.data) != 0 ? MultiplexFetchRelation::MANY_TUPLES
                                              : MultiplexFetchRelation::NO_TUPLES;
    return 0;
  }

  std::set<std::string> holding;
  std::set<std::string> asked;  // every relation a node asked about

 private:
  StatsSubPlans* previous = nullptr;
};

}  // namespace operators_testing
