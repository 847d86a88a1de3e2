// NlIdxJoin, the index nested-loops join of the plan keyword NLIDXJOIN
// (code 107): each tuple of input 0 (outer, replicated to every instance
// and stored there) probes the index of input 1 (inner) on the attribute
// its index predicate compares, with the value the predicate's other side
// gives; the residual predicate filters the pairs. One instance wherever
// input 1 lies, each probing the index of its own part.
//
// Operator message, after the opcode (Valise items, 4-byte big-endian):
//
//   database name      string
//   input 0 name       string
//   index name         string  the indexed attribute's index
//   output name        string
//   probe expression   PredExpr over input 0
//   key type           int, then its parameter text (string)
//   operator           int  AdtInfo::Operators, indexed attribute on its left
//   spatial            bool slot  1: an R-tree probe, 0: a B+-tree probe
//   tuple processor    TupleProcessor (the pairs' predicate and the
//                      projection, input 0's relation first)
//
// then the common part (real_operator.h), whose two inputs are stored.
#pragma once

#include <functional>

#include "join/nl_join.h"
#include "pred_expr.h"

class TupleProcessor;

class NlIdxJoin : public NestedLoopsJoin {
 public:
  NlIdxJoin() = default;
  ~NlIdxJoin() override = default;

  // Takes both inputs (owned); the output name and temporary flag; copies
  // of the index predicate (the predicate), the residual predicate, the
  // projection and the estimates; the memory needs of the index predicate
  // and the projection. 0 or the first failure, with a trace.
  int initialize(const RealOperator* input0, const RealOperator* input1, const char_array_t& name,
                 bool temporary, const PredTreeNode& indexPred, const PredTreeNode& residual,
                 const ProjList& proj, const OptimizerEstimates& est);

  // Predicate and projection maximum + 3 (the least is NestedLoopsJoin's).
  unsigned findMaxMem() const override;
  // At least findMaxMem: the two maxima; below: the two minima. The pages
  // in use are the two grants + 3; the operator grant is not set.
  void useMem(unsigned& offer) override;

  // The message above. The index predicate, analysed over the inputs'
  // relations, must compare an attribute of input 1 with an expression over
  // input 0: 32 (tarvATTR_NOT_INDEXED) when that attribute has no index,
  // 42 (tarvINCOMPAT_JOIN_ATTR) when it is spatial and the probe is not;
  // nothing is written then. The pairs' predicate is the residual one,
  // with the index predicate before it where the index only narrows the
  // candidates: an R-tree's overlapping boxes, a key that keeps a prefix of
  // its value (a STRING's first bytes).
  int pack(Valise& v) override;
  // Opens input 0's stored copy and this disk's index, runs the join and
  // makes a stored output regular, temporary or not.
  int start(Valise& v) override;
  tarv_op_t::OpCode myOpCode() const override { return tarv_op_t::NLIDXJOIN; }

  // A coordinator-side copy with its own statistics entry and residual
  // predicate.
  NlIdxJoin* copy() const;

  // One instance's join: phaseChange first; then per input 0 tuple the
  // probe's value opens a scan of index (an R-tree overlap when spatial,
  // else a B+-tree scan under op, widened to hold the key itself for a key
  // of a prefix), and every pair the processor holds for is written. A
  // NULL probe value finds nothing.
  static int execute(InputStream& in0, OutputStream& out, PredExpr& probe, const stid_t& index,
                     const AdtInfo::AttrType& keyType, AdtInfo::Operators op, bool spatial,
                     TupleProcessor& proc, const std::function<int()>& phaseChange);

  PredTreeNode residualPred;
};
