// SpatialJoin: the partition-based spatial join of plan keyword SPATIALJOIN
// (code 110). Both inputs are routed over the consumers by a tile grid laid
// over the database's universe; on each data server the input's bounding
// boxes are cut into partitions over a finer grid, each partition pair is
// swept for overlapping boxes into candidate pairs of record ids, and the
// candidates are refined against the stored tuples into result tuples.
// Input 0 is the outer input, input 1 the inner one; a candidate names the
// outer record first.
//
// Operator message, after the opcode (Valise items, 4-byte big-endian):
//
//   database name            string
//   input 0 name             string
//   input 1 name             string
//   output name              string
//   input 0 join expression  PredExpr
//   input 1 join expression  PredExpr
//   tuple processor          TupleProcessor (predicate, projection, the two
//                            relations, input 0's first)
//   key-pointer bytes        float: (input 0 + input 1 tuples) x 60
//   input 0 tuple width      int
//   universe                 rectangle (dimension, then a block of corners)
//   consumers                int: the instances the inputs are routed over
//
// then the common part (real_operator.h).
#pragma once

#include <cstdint>
#include <span>

#include "framework/real_operator.h"
#include "join/spatial_elements.h"
#include "pred_expr.h"
#include "split_hash.h"
#include "vid_t.h"

class InputStream;
class OutputStream;
class TupleProcessor;

// Who keeps a pair of boxes that meet: among count owners over grid, the
// one whose number is index keeps the pairs whose intersection has its low
// corner in a tile of index's. A box reaches every owner of a tile it
// covers, so a pair is met by each owner of a tile both cover, and exactly
// one of them keeps it.
struct PairOwner {
  const HashHints* grid = nullptr;
  unsigned count = 1;
  unsigned index = 0;
  bool keeps(const KPelem& a, const KPelem& b) const {
    const int32_t x = a.xlo > b.xlo ? a.xlo : b.xlo;
    const int32_t y = a.ylo > b.ylo ? a.ylo : b.ylo;
    return tilePartition(tileOfPoint(x, y, *grid), count) == index;
  }
};

// Reads part to its end into elems (emptied first), in stored order. 0, 45
// for a record that is not a stored element, or the stream's error.
int scanPart(InputStream& part, w_array_t<KPelem>& elems);

// Writes one candidate pair for every outer and inner element whose closed
// boxes meet, and that every owner keeps. Both arrays must be sorted by low
// x (qksort). boxTests, when given, adds the box tests made. 0 or the
// candidate stream's error.
int array_spatial_join(const w_array_t<KPelem>& outer, const w_array_t<KPelem>& inner,
                       OutputStream& candidates, std::span<const PairOwner> owners = {},
                       uint64_t* boxTests = nullptr);

// The batch sizes of a refinement: an outer tuple is charged 1.2 times the
// estimated width, its slot (56 bytes) and the slots of the five pairs
// expected of it (32 bytes each). Arithmetic on the budget is 64-bit.
struct RefineBudget {
  uint64_t memory = 0;     // pages x 8192
  uint32_t maxTuples = 1;  // outer tuples a batch holds, at least 1
  uint32_t maxPairs = 5;   // candidate pairs a batch holds
  uint64_t fixed = 0;      // the slots' charge: maxTuples x 56 + maxPairs x 32
  static RefineBudget of(int avgLen, unsigned pages);
};

// What a data server's join is given beyond its streams and estimates.
struct SpatialJoinSetting {
  vid_t volume;            // where the temporary files go
  bool noJoinRid = false;  // refine nothing (NO_JOIN_RID)
  // When the inputs were routed over the consumers' tiles: the consumer
  // that keeps a pair found by several. Null for a single consumer.
  const PairOwner* routing = nullptr;
};

class SpatialJoin : public RealOperator {
 public:
  enum JoinRel : int { kOuter = 0, kInner = 1 };
  // Bytes reserved per byte of estimate, and candidate pairs per result.
  static constexpr float FudgeFactor = 1.2f;
  static constexpr float CandidateRatio = 5.0f;
  // The partitions one partitioning serves (its bitmap's bits).
  static constexpr unsigned kMaxPartitions = 832;

  SpatialJoin() = default;
  ~SpatialJoin() override = default;

  // Takes both inputs (owned), makes the predicate the conjunction of
  // joinPredicate and otherPredicates, copies the projection and the
  // estimates, finds the spatial attribute of each input's relation in the
  // join predicate (the session's catalog) and the memory needs. 0 or the
  // first failure, traced.
  int initialize(const RealOperator* input0, const RealOperator* input1,
                 const char_array_t& outputName, bool temporary, const PredTreeNode& joinPredicate,
                 const PredTreeNode& otherPredicates, const ProjList& projection,
                 const OptimizerEstimates& estimates);

  int numOfInputs() const override { return 2; }
  // The framework's rule; when that leaves it free, where input 1 runs.
  int placementRequirement(bool& fixed, Placement& p) const override;
  // REPLICATE over the routing grid on input i's join expression; true.
  bool inputRequiresSplit(int input, SplitPolicy& p) const override;
  // REPLICATE over the routing grid on input 0's join expression.
  int determineOutputSplit() override;
  bool requiresInputOnDisk(int) const override { return true; }
  bool needs2phase() override { return false; }

  // The pages of the key-pointer elements of both inputs.
  unsigned elementPages() const;
  // The square root of the pages the result's candidate pairs fill, at
  // most findMaxMem.
  unsigned findMinMem() const override;
  // max(input 0 pages, element pages), the predicate's and the
  // projection's maxima and 2.
  unsigned findMaxMem() const override;
  // From findMaxMem on, everything at its maximum and findMaxMem taken;
  // below it, the predicate and the projection at their minimum and the
  // join HYBRID with what is left (less 2, never below 0), the whole offer
  // taken.
  void useMem(unsigned& offer) override;

  int pack(Valise& v) override;
  int start(Valise& v) override;
  tarv_op_t::OpCode myOpCode() const override { return tarv_op_t::REPLSPATIALJOIN; }

  // A coordinator-side copy with its own statistics entry and join
  // expressions, referring to this one's inputs without owning them
  // (the operator README's rule 3); null when an expression cannot be
  // copied.
  SpatialJoin* copy() const;

  // The grid the inputs are routed over: tiles of a hundredth of the
  // universe's sides plus 1; a null universe, or one without width or
  // height, is one tile.
  static HashHints routingGrid(const TarvRectangle& universe);

  // Reads in to its end and writes each tuple's element (the box of expr's
  // value and the tuple's record id) to every partition of parts that
  // hashFn marks over grid. A tuple whose value is null, or whose box is
  // null, goes nowhere. 0, 2 for nParts of 0 or over kMaxPartitions, or the
  // first failure (a stream's, the expression's, the box's or hashFn's),
  // traced; elements written stay written.
  static int spPartition(InputStream& in, OutputStream** parts, SpHashFunc hashFn, unsigned nParts,
                         PredExpr& expr, const HashHints& grid);

  // Refines the candidate pairs (32-byte records, sorted by outer and then
  // inner record id) into result tuples on out: in batches of the budget
  // of pages and the outer width avgLen, each outer tuple fetched once and
  // held while its pairs are in the batch, the inner tuples of a batch
  // fetched in page order, and tp (predicate and projection, the outer
  // tuple left) evaluated on each pair. A pair equal to the one before is
  // dropped. With noJoinRid nothing is read or written. 0 or the first
  // failure, traced; result tuples written stay written.
  // The number of partitions for size bytes of elements and a grant of
  // pages: about 1.2 x size / (pages x 8192) rounded up, at least 1 and at
  // most kMaxPartitions; no pages count as one.
  static unsigned partitionCount(float size, unsigned pages);
  // The local tile grid: about 100 tiles along each axis of the universe,
  // a tile at least 1 wide and high; a null universe, or one without width
  // or height, is one tile.
  static HashHints localGrid(const TarvRectangle& universe);

  // One join on a data server, from both stored inputs to out: each input
  // partitioned into temporary files (closed once read), each partition
  // pair swept into a temporary file of candidates, the candidates sorted
  // and refined. size is the estimated element bytes of both inputs,
  // avgLen the width of an outer tuple, pages the grant. An input that is
  // not a stored file is refused (2). Every temporary file is gone when it
  // returns, on failure too; out is not closed. 0 or the first failure,
  // traced (3 for the storage manager's).
  static int execute(InputStream& outerIn, InputStream& innerIn, OutputStream& out,
                     PredExpr& outerExpr, PredExpr& innerExpr, TupleProcessor& tp, float size,
                     const TarvRectangle& universe, int avgLen, unsigned pages,
                     const SpatialJoinSetting& setting);

  static int joinRidPairs(InputStream& pairs, OutputStream& out, int avgLen, TupleProcessor& tp,
                          unsigned pages, bool noJoinRid);

  PredExpr joinExprs[2];

 private:
  // The database's universe from the session's catalog.
  static int readUniverse(TarvRectangle& universe);
};
