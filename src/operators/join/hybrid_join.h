// HybridJoin, the hash join of the plan keyword HASHJOIN (code 109): an
// equi-join of input 0 (inner, built) and input 1 (outer, probed), both
// hash-partitioned on their join attributes, one instance per node. On the
// coordinator it is set up and sized; on a data server start runs a
// HybridJoiner over its streams, connecting the output only at the phase
// change, so that nothing is written before input 0 is consumed.
//
// Operator message, after the opcode (Valise items, 4-byte big-endian):
//
//   database name           string
//   input 0 name            string
//   input 1 name            string
//   output name             string
//   input 0 join expression PredExpr
//   input 1 join expression PredExpr
//   tuple processor         TupleProcessor (predicate, projection, the two
//                           relations, input 0's first)
//   build size              4 bytes, the big-endian IEEE single pattern of
//                           input 0's estimated pages x 8192
//
// then the common part (real_operator.h).
#pragma once

#include <cstdint>

#include "framework/real_operator.h"
#include "pred_expr.h"

class TupleProcessor;

class HybridJoin : public RealOperator {
 public:
  enum JoinRel : int { kInner = 0, kOuter = 1 };
  // The partitions per budget's worth of input 0 when PARTITION is unset.
  static constexpr int kDefaultPartitions = 40;

  HybridJoin() = default;
  ~HybridJoin() override = default;

  // Takes both inputs (owned), copies the projection and the estimates,
  // finds the two join attributes of joinPred in the inputs' relations
  // (the session's catalog), makes the predicate joinPred and residual and
  // the join expressions, and computes the memory needs. A REAL join
  // attribute is refused with 23: its equality has a tolerance that no hash
  // serves. 0 or the first failure, with a trace.
  int initialize(const RealOperator* input0, const RealOperator* input1,
                 const PredTreeNode& joinPred, const PredTreeNode& residual, const char* name,
                 bool temporary, const ProjList& proj, const OptimizerEstimates& est);

  int numOfInputs() const override { return 2; }
  bool onePerNode() const override { return true; }
  // HASH on input i's join expression; true.
  bool inputRequiresSplit(int input, SplitPolicy& p) const override;
  // HASH on the output attribute that projects input 0's join attribute
  // (the output's records are what a consumer splits); none when no
  // attribute of the projection is that one alone.
  int determineOutputSplit() override;
  bool needs2phase() override { return true; }

  // The join's own pages: input 0's pages and 20 bytes a tuple, rounded up.
  unsigned opReq() const;
  unsigned findMinMem() const override;
  unsigned findMaxMem() const override;
  // Below findMaxMem: the predicate and the projection at their minimum and
  // the join HYBRID with what is left of the offer (less 2), the whole
  // offer taken; otherwise everything MAX and findMaxMem taken.
  void useMem(unsigned& offer) override;

  int pack(Valise& v) override;
  int start(Valise& v) override;
  tarv_op_t::OpCode myOpCode() const override { return tarv_op_t::HASHJOIN; }

  // A coordinator-side copy with its own statistics entry and join
  // expressions; null when an expression cannot be copied.
  HybridJoin* copy() const;

  // One join on a data server: the budget is MEMORY bytes when that holds
  // a valid count, else pages x 8192; the partitions per budget are
  // PARTITION when valid, else 40. Both are read once here.
  static int execute(InputStream& in0, InputStream& in1, OutputStream& out, PredExpr& expr0,
                     PredExpr& expr1, TupleProcessor& proc, float buildSize, unsigned pages);

  PredExpr joinExprs[2];
};
