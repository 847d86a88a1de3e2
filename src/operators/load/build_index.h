// BuildIndex (code 119): the indexes of a stored relation built from its
// tuples on every disk that holds a fragment of it. Each instance opens the
// fragment itself (its input is the relation's placeholder, never shipped),
// makes the index stores afresh and fills them from one scan
// (bulk::BuildIndex, the catalog's building step); the coordinator merges
// the instances' key statistics for the catalog.
//
// Operator message, after the opcode (Valise items, 4-byte big-endian):
//
//   database name          string
//   relation name          string
//   attribute count A      int
//   A attribute records    AttrRec form, with their index records
//   index count n          int
//   positions              block of n u32: 0-based attribute positions,
//                          strictly ascending
//   predicate, projection, operator grant: a block of 8 bytes each
//
// the grants standing for the whole common part (no stream is described).
// Reply: the opcode; per index its box (dimension, block of coordinates);
// a block of n u32, the distinct keys; per index its minimum and maximum
// (MinMaxVal form).
#pragma once

#include <cstdint>
#include <vector>

#include "framework/real_operator.h"
#include "session/attr_rec.h"
#include "tarv_rectangle.h"

class FileInputStream;

class BuildIndex : public RealOperator {
 public:
  // Input 0 is the relation's placeholder; indexSelector -1 builds every
  // index of the relation, else the index of the attribute at that
  // 0-based position. 0 or the first failure, with a trace.
  int initialize(const RealOperator* input, int indexSelector, const OptimizerEstimates& estimates);

  int numOfInputs() const override { return 1; }
  // The message above. 13 without an open database; 19 (tarvATTR_NOT_FOUND)
  // when the selector names no indexed attribute; nothing packed then.
  int pack(Valise& v) override;
  int packAdditionalInfo(Valise& v) override;
  int start(Valise& v) override;
  int end(Valise& reply) override;
  // Merges one instance's reply into the statistics entry: boxes joined,
  // distinct keys summed (64 bits, saturated), minima and maxima of the
  // numeric kinds compared, an instance without keys left out of them. 45
  // for a reply that does not read.
  int collectStats(Valise& reply, bool last) override;
  tarv_op_t::OpCode myOpCode() const override { return tarv_op_t::BUILDINDEX; }

  // Pages, P being the input's pages (input0Pages): at least
  // max(3, floor(sqrt(P)) + 1), at most max(3, P + 1).
  unsigned findMinMem() const override;
  unsigned findMaxMem() const override;
  // The maximum or more: P pages, mode MAX; less: every page offered, mode
  // HYBRID (also below the minimum: the sorts then run in what they get).
  void useMem(unsigned& offer) override;

  // The build itself (bulk::BuildIndex::execute); the four arrays below
  // hold its statistics afterwards.
  int execute(FileInputStream& input, unsigned numAttrs, const AttrRec* attrs,
              const stid_t* indexStores, unsigned numIndexes, const unsigned* positions,
              unsigned pages);

  std::vector<TarvRectangle> indexUnivs;
  std::vector<int32_t> indexUnis;
  std::vector<MinMaxVal> indexMins, indexMaxs;
  unsigned numIndexes = 0;
  int indexSelector = -1;

 private:
  // The distinct keys summed over the replies so far.
  std::vector<int64_t> _uniqueSums;
};
