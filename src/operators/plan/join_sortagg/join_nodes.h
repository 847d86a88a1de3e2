// The join nodes: two inputs (input 0 the subplan that stands first) and one
// body, "out TEMPORARY yes|no left right [index] projection pred1 [pred2]
// OPTIONAL PARTITIONING part0 part1 OPTIONAL ESTIMATES est". HASHJOIN
// builds a HybridJoin, SPATIALJOIN a SpatialJoin, LOOPSJOIN an NlJoin and
// NLIDXJOIN an NlIdxJoin into out, made when it does not exist. MERGEJOIN,
// AGGRFILTERJOIN and FILTERDECLUSTER have no operator and are refused (23)
// rather than dropping their inputs.
#pragma once

#include "pred_tree.h"
#include "proj_list.h"
#include "schedule/virtual_operator.h"

class JoinNode : public VirtualOperator {
 public:
  // The body's shape: whether an index name stands after the file names
  // and whether a second predicate follows the first.
  JoinNode(const char* keyword, bool indexName, bool secondPredicate);
  ~JoinNode() override;
  void reset() override;
  int initialize(std::istream& plan, int count, RealOperator** inputs) override;
  int numInputs() override { return 2; }

  ProjList projection;
  PredTreeNode firstPred;
  PredTreeNode secondPred;  // empty in the one-predicate form
  // Read from the text and not used: each operator splits its own inputs.
  PartRec inputPart[2]{PartRec::null, PartRec::null};

 protected:
  // The join expansion: out made unless it exists (then its types must be
  // the projection's), an Op initialized through init, and out named once
  // in each list when the node made it.
  template <class Op, class Init>
  int expand(RealOperator*& first, RealOperator*& last, Alist_t<char_array_t>& names, Init&& init);

  const char* const keyword;

 private:
  const bool hasIndexName;
  const bool hasSecondPred;
};

// "LOOPSJOIN": one predicate, an NlJoin over input 0 (outer) and input 1.
class VirtualNLJoin : public JoinNode {
 public:
  VirtualNLJoin() : JoinNode("LOOPSJOIN", false, false) {}
  int replaceOperator(RealOperator*& first, RealOperator*& last,
                      Alist_t<char_array_t>& names) override;
};

// "NLIDXJOIN", "AGGRFILTERJOIN", "FILTERDECLUSTER": an index name (read
// and dropped: the operator finds the attribute from its index predicate)
// and two predicates. NLIDXJOIN builds an NlIdxJoin whose input 1's index
// each input 0 tuple probes.
class VirtualNlIdxJoin : public JoinNode {
 public:
  VirtualNlIdxJoin() : JoinNode("NLIDXJOIN", true, true) {}
  int replaceOperator(RealOperator*& first, RealOperator*& last,
                      Alist_t<char_array_t>& names) override;
};

class VirtualAggrFilterJoin : public JoinNode {
 public:
  VirtualAggrFilterJoin() : JoinNode("AGGRFILTERJOIN", true, true) {}
  int replaceOperator(RealOperator*& first, RealOperator*& last,
                      Alist_t<char_array_t>& names) override;
};

class VirtualFilterDecluster : public JoinNode {
 public:
  VirtualFilterDecluster() : JoinNode("FILTERDECLUSTER", true, true) {}
  int replaceOperator(RealOperator*& first, RealOperator*& last,
                      Alist_t<char_array_t>& names) override;
};

// "HASHJOIN", "SPATIALJOIN", "MERGEJOIN": two predicates, no index name.
class VirtualHybridJoin : public JoinNode {
 public:
  VirtualHybridJoin() : JoinNode("HASHJOIN", false, true) {}
  // The join predicate is the first predicate and the residual the second
  // (empty: the first alone); input 0 is built, input 1 probes.
  int replaceOperator(RealOperator*& first, RealOperator*& last,
                      Alist_t<char_array_t>& names) override;
};

class VirtualSpatialJoin : public JoinNode {
 public:
  VirtualSpatialJoin() : JoinNode("SPATIALJOIN", false, true) {}
  int replaceOperator(RealOperator*& first, RealOperator*& last,
                      Alist_t<char_array_t>& names) override;
};

class VirtualMergeJoin : public JoinNode {
 public:
  VirtualMergeJoin() : JoinNode("MERGEJOIN", false, true) {}
  int replaceOperator(RealOperator*& first, RealOperator*& last,
                      Alist_t<char_array_t>& names) override;
};
