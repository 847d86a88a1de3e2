// Aggregate (code 128): aggregates with or without grouping, or duplicate
// elimination, over its one input. A plan runs it once, or as a local phase
// per input partition into a temporary relation and a global phase that
// combines the partial results. Each data server runs HashAggregation.
//
// Operator message, after the opcode (Valise items, 4-byte big-endian):
//
//   database name       string (empty: none open)
//   input name          string
//   output name         string
//   grouping count n    int
//   n grouping exprs    PredExpr packed form
//   distinct flag       character, 0 or 1
//   tuple processor     TupleProcessor
//   estimated groups    int
//   global flag         character, 0 or 1
//
// then the common part (real_operator.h). A flag above 1, or a grouping
// count below 0 or beyond the bytes left, is refused (45).
#pragma once

#include <memory>

#include "framework/real_operator.h"
#include "sortagg/hash_agg.h"

class Aggregate : public RealOperator {
 public:
  Aggregate() = default;
  ~Aggregate() override;

  // input as the one input (owned), the output's name and temporary flag,
  // copies of predicate, grouping expressions and estimates, and the
  // operator's own projection rewritten from proj. A list element that is
  // a function but no aggregate is refused (38): the rewrite could not
  // carry it. 0 or the first failure, with a trace.
  int initialize(const RealOperator* input, const PredTreeNode& pred, const char* name,
                 bool temporary, const ProjList& proj, const PredExpr* groupExprs,
                 int numGroupExprs, bool distinct, const OptimizerEstimates& est, bool global);

  // Every aggregate call of in, in order, gets its running state as two
  // more arguments after its first: a counter literal of INT 0 and an
  // empty result of its own type (an aggregate of no argument first gets
  // an empty INT literal); other elements are copied, each under its name
  // with no store. Each rewritten element's flag is set. The list is then
  // converted over the input relation of the session's catalog. out has
  // room for in's elements. A function that is no aggregate is refused
  // (38), nothing appended for it.
  static int rewriteAggProjList(const char* inputRelation, const ProjList& in, ProjList& out,
                                bool* aggregateFlags);

  int numOfInputs() const override { return 1; }
  tarv_op_t::OpCode myOpCode() const override { return tarv_op_t::AGGREGATE; }
  // One instance combines all partial results of a global phase without
  // grouping.
  bool onePerSystem() override { return global && numGroupExprs == 0; }
  // A global phase with grouping is hashed on its first grouping
  // expression, in and out.
  bool inputRequiresSplit(int input, SplitPolicy& policy) const override;
  int determineOutputSplit() override;

  // predMin + projMin + 2 + min(ceil(sqrt(e1)), 300).
  unsigned findMinMem() const override;
  // e0 x projMax + e1 + predMax + 2, saturated at 32 bits.
  unsigned findMaxMem() const override;
  // The maximum when the offer covers it; else the minimum grants and the
  // operator the rest of the offer after predMin and 2 (at least 1 page).
  void useMem(unsigned& offer) override;

  int pack(Valise& v) override;
  int start(Valise& v) override;

  uint32_t estGroups = 0;
  bool distinct = false;
  int numGroupExprs = 0;
  std::unique_ptr<PredExpr[]> groupExprs;  // numGroupExprs
  bool global = false;
  HashAggregation engine;
};
