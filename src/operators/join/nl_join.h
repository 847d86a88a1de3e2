// NlJoin, the block nested-loops join of the plan keyword LOOPSJOIN (code
// 106): two inputs joined under any predicate. Input 0 (outer) is
// replicated to every instance and read from its stored copy in blocks as
// large as the grant; input 1 (inner) keeps its partitioning, the join runs
// where it lies, and its stored part is scanned once per block.
//
// Operator message, after the opcode (Valise items, 4-byte big-endian):
//
//   database name    string
//   input 0 name     string
//   input 1 name     string
//   output name      string
//   tuple processor  TupleProcessor (predicate, projection, the relations
//                    of input 0 and input 1, input 0's first)
//
// then the common part (real_operator.h), whose two inputs are stored
// files (45 for any other file type).
#pragma once

#include <functional>
#include <memory>

#include "framework/real_operator.h"

class BlkInputStream;
class FileInputStream;
struct StoreName;
class TupleProcessor;

// What the two nested-loops joins share: they run where input 1 lies (unless
// the base rule fixes them first), input 0 replicated to every instance,
// both inputs stored, in two phases.
class NestedLoopsJoin : public RealOperator {
 public:
  // Unless the base rule fixes it first: fixed, and input 1's placement.
  int placementRequirement(bool& fixed, Placement& p) const override;
  int numOfInputs() const override { return 2; }
  // Input 0 REPLICATE (true); input 1 as it comes (false, p untouched).
  bool inputRequiresSplit(int input, SplitPolicy& p) const override;
  bool requiresInputOnDisk(int) const override { return true; }
  bool needs2phase() override { return true; }
  // Predicate and projection minimum + 3.
  unsigned findMinMem() const override;

 protected:
  // Takes both inputs (owned); the output name and temporary flag; copies
  // of pred (as the predicate), the projection and the estimates; the
  // memory needs of the predicate and the projection. 0 or the first
  // failure, with a trace.
  int setUp(const RealOperator* input0, const RealOperator* input1, const char_array_t& name,
            bool temporary, const PredTreeNode& pred, const ProjList& proj,
            const OptimizerEstimates& est);
  // On the coordinator: the session's catalog and the relations of both
  // inputs. 0, 13 without a catalog, or the failure, with a trace.
  int inputRelations(Catalog*& cat, ExtentRec& rel0, ExtentRec& rel1) const;
  // On a data server, the head of the message: the database and three
  // names, the stores of the first two (input 0's file, then input 1's or
  // its index) on the worker's disk, and the output's full name.
  int readStores(Valise& v, stid_t& first, stid_t& second, StoreName& output);
  // After the class's own fields: the two input descriptions, which must
  // be stored files (45 otherwise; no stream is opened from them), the
  // output (a network output connected only at the phase change) and the
  // grants, which proc takes.
  int openOutput(Valise& v, const StoreName& output, TupleProcessor& proc,
                 std::unique_ptr<OutputStream>& out, tarv_op_t::file_type_t& type);
  // The phase change of the calling worker for out, at its second
  // endpoint; null off a worker (recorded).
  static std::function<int()> phaseChangeOf(OutputStream& out);
};

class NlJoin : public NestedLoopsJoin {
 public:
  NlJoin() = default;
  ~NlJoin() override = default;

  // Takes both inputs (owned); the output name and temporary flag; copies
  // of the predicate, the projection and the estimates; the memory needs of
  // the predicate and the projection. 0 or the first failure, with a trace.
  int initialize(const RealOperator* input0, const RealOperator* input1, const char_array_t& name,
                 bool temporary, const PredTreeNode& pred, const ProjList& proj,
                 const OptimizerEstimates& est);

  // Predicate and projection maximum + 2 + input 0's estimated pages (1
  // when the estimate is 0, so that the greatest need is never below the
  // least).
  unsigned findMaxMem() const override;
  // At least findMaxMem: everything MAX, the join those pages, and
  // findMaxMem taken. Below: the minima and the join HYBRID with the offer
  // less the minima and 2 (never below 0), the whole offer taken.
  void useMem(unsigned& offer) override;

  int pack(Valise& v) override;
  // Opens input 0's stored copy as blocks and input 1's stored part, runs
  // the join and makes a stored output regular, temporary or not.
  int start(Valise& v) override;
  tarv_op_t::OpCode myOpCode() const override { return tarv_op_t::NLJOIN; }

  // A coordinator-side copy with its own statistics entry.
  NlJoin* copy() const;

  // One instance's join on a data server: blocks of pages x 8192 bytes of
  // in0 (at least one tuple each), in1 scanned from its start per block.
  static int execute(BlkInputStream& in0, FileInputStream& in1, OutputStream& out,
                     TupleProcessor& proc, unsigned pages);

  // The join itself, over any block stream and inner input: the first
  // block is loaded, then phaseChange runs (once, even for an empty block);
  // per block, rewind restarts inner and every pair of an inner tuple and a
  // block tuple, the block's in order, that the processor holds for is
  // written. Nothing is written before phaseChange returns; its failure
  // ends the join.
  static int join(BlkInputStream& outer, InputStream& inner, const std::function<int()>& rewind,
                  OutputStream& out, TupleProcessor& proc, unsigned blockBytes,
                  const std::function<int()>& phaseChange);
};
