// The aggregation nodes: "AGGRALGO out TEMPORARY yes|no file projection
// predicate g name^g OPTIONAL PARTITIONING part OPTIONAL ESTIMATES est" and
// DISTINCTALGO (the same body with g = 0, every projected attribute then a
// grouping one). One Aggregate, or a local phase into a temporary relation
// T where the input lies and a global phase over T into out.
#pragma once

#include <memory>
#include <vector>

#include "pred_expr.h"
#include "pred_tree.h"
#include "proj_list.h"
#include "schedule/virtual_operator.h"

class VirtualAggregate : public VirtualOperator {
 public:
  VirtualAggregate();
  ~VirtualAggregate() override;
  void reset() override;
  // g from 0 to the input relation's attribute count (23 otherwise); each
  // grouping name an attribute of the input.
  int initialize(std::istream& plan, int count, RealOperator** inputs) override;
  // One phase for DISTINCT, for e0 = 0, and for g > 0 when the input is
  // hashed on a grouping attribute or e3 / e0 <= 10; otherwise two. In two
  // phases the global operator stands for the node, first and last: it
  // fills the output and its stores.
  int replaceOperator(RealOperator*& first, RealOperator*& last,
                      Alist_t<char_array_t>& names) override;
  int numInputs() override { return 1; }

  // Whether the plan runs in one Aggregate.
  bool onePhase() const;
  // The stores the global list's elements name (the large results of its
  // aggregates), each recorded for relation once, a row the plan's own
  // line entered already being kept, and each once among the files op,
  // the global operator, writes.
  static int associateGlobalStores(const ProjList& global, const char* relation, RealOperator& op);
  // The partitioning the body gave (DISTINCTALGO: its input's).
  const PartRec& partition() const { return partitioning; }

  ProjList projection;
  PredTreeNode predicate;
  int32_t numGroups = 0;
  std::vector<char_array_t> groupNames;    // numGroups
  std::unique_ptr<PredExpr[]> groupExprs;  // numGroups, over the input
  bool distinct = false;

 protected:
  // The grouping expressions of groupNames over relation.
  int makeGroupExprs(const char* relation, std::unique_ptr<PredExpr[]>& exprs) const;

 private:
  int buildOnePhase(RealOperator*& first, RealOperator*& last, Alist_t<char_array_t>& names);
  int buildTwoPhases(RealOperator*& first, RealOperator*& last, Alist_t<char_array_t>& names);
};

class VirtualDistinct : public VirtualAggregate {
 public:
  VirtualDistinct() { distinct = true; }
  // The AGGRALGO body with g = 0 (23 otherwise) and only plain attributes
  // projected (23 otherwise); then every one groups, and the partitioning
  // becomes the input relation's (SELF when none or the one attribute is
  // the one the input is hashed on).
  int initialize(std::istream& plan, int count, RealOperator** inputs) override;
};
