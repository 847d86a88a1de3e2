// NlJoin: set-up, placement and memory on the coordinator, the message, and
// on a data server the block nested loops over the two stored inputs.
#include "join/nl_join.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

#include "blk_file_in_stream.h"
#include "buffer/bf.h"
#include "client_desc.h"
#include "error.h"
#include "file_in_stream.h"
#include "framework/called.h"
#include "framework/counts.h"
#include "framework/session_access.h"
#include "in_stream.h"
#include "local/local_ops.h"
#include "opthread.h"
#include "out_stream.h"
#include "save_error.h"
#include "session/catalog.h"
#include "statement_stop.h"
#include "tuple_processor.h"
#include "valise.h"

namespace {

// The tuples of one block, copied once out of their pins: every pair then
// reads them in place, where a fetch by position would copy the record
// again for each inner tuple.
class BlockCopy {
 public:
  // Replaces the previous block's copy. count must be the number of tuples in the block that the
  // stream holds now. The Tuples handed out point into bytes_, so they are good only until the
  // next load.
  int load(BlkInputStream& in, unsigned count) {
    bytes_.clear();
    ends_.clear();
    Tuple t;
    for (unsigned i = 0; i < count; ++i) {
      if (int e = in.getTupleUsingIndex(static_cast<int>(i), t)) return called(e, __LINE__);
      bytes_.insert(bytes_.end(), t.body(), t.body() + t.length());
      ends_.push_back(bytes_.size());
    }
    // The Tuples are set in a second pass because bytes_ may move while it grows; only offsets
    // survive that. Bodies of 10 and 6 bytes give ends 10 and 16, so the second Tuple starts at
    // byte 10 with length 6.
    tuples_.resize(count);
    size_t begin = 0;
    for (unsigned i = 0; i < count; ++i) {
      // bytes_ stays empty when every body has length 0; no offset is then added to its data
      // pointer.
      unsigned char* at = bytes_.empty() ? nullptr : bytes_.data() + begin;
      tuples_[i].setData(at, static_cast<uint32_t>(ends_[i] - begin));
      begin = ends_[i];
    }
    return 0;
  }
  std::vector<Tuple>& tuples() { return tuples_; }

 private:
  std::vector<unsigned char> bytes_;
  // For each tuple, the offset in bytes_ just past its body; the next body begins there.
  std::vector<size_t> ends_;
  std::vector<Tuple> tuples_;
};

}  // namespace

// ---------------------------------------------------------------- NestedLoopsJoin

int NestedLoopsJoin::setUp(const RealOperator* input0, const RealOperator* input1,
                           const char_array_t& name, bool temporary, const PredTreeNode& pred,
                           const ProjList& proj, const OptimizerEstimates& est) {
  if (int e = init(input0, input1)) return called(e, __LINE__);
  outputName = name;
  tempOutput = temporary;
  if (int e = predicate.copy(pred)) return called(e, __LINE__);
  setProjection(proj);
  estimates = est;
  const MemUseHint none;
  predMemNeed = MemUseInfo();
  projMemNeed = MemUseInfo();
  if (int e = predicate.getMemUse(none, predMemNeed)) return called(e, __LINE__);
  if (int e = projection.getMemUse(none, projMemNeed)) return called(e, __LINE__);
  if (int e = determineOutputSplit()) return called(e, __LINE__);
  return 0;
}

// With the join placed where input 1 lies, the inner tuples need not move; only input 0 travels.
int NestedLoopsJoin::placementRequirement(bool& fixed, Placement& p) const {
  if (int e = RealOperator::placementRequirement(fixed, p)) return called(e, __LINE__);
  if (fixed) return 0;
  const RealOperator* inner = input(1);
  if (inner == nullptr) {
    IntError(tarvFAILURE) << "a nested-loops join without input 1 "
                          << ELoc(__FILE_NAME__, __LINE__);
    return tarvFAILURE;
  }
  fixed = true;
  p = inner->getPlacement();
  return 0;
}

// Input 1's parts stay where they are while every instance sees the whole of input 0, so a pair
// meets at the one instance that holds its inner tuple. That works for any predicate, where a
// split by value would serve only equality.
bool NestedLoopsJoin::inputRequiresSplit(int input, SplitPolicy& p) const {
  if (input != 0) return false;
  p.code = tarv_op_t::REPLICATE;
  return true;
}

// The 3 is the 2 pages that useMem sets aside plus one page for the block. The sum is formed in 64
// bits so that large needs cannot wrap before it is narrowed.
unsigned NestedLoopsJoin::findMinMem() const {
  return saturated(uint64_t{predMemNeed._min_pages} + projMemNeed._min_pages + 3);
}

// The relations are looked up by the inputs' output names, so both must be known to the catalog by
// the time the message is packed.
int NestedLoopsJoin::inputRelations(Catalog*& cat, ExtentRec& rel0, ExtentRec& rel1) const {
  cat = threadCatalog();
  if (cat == nullptr) return saveError(tarvDB_NOT_OPEN, __FILE_NAME__, __LINE__);
  const RealOperator* in0 = input(0);
  const RealOperator* in1 = input(1);
  if (in0 == nullptr || in1 == nullptr) {
    IntError(tarvFAILURE) << "a nested-loops join without two inputs "
                          << ELoc(__FILE_NAME__, __LINE__);
    return tarvFAILURE;
  }
  if (int e = cat->getExtentRec(in0->outputName, rel0)) return called(e, __LINE__);
  if (int e = cat->getExtentRec(in1->outputName, rel1)) return called(e, __LINE__);
  return 0;
}

int NestedLoopsJoin::readStores(Valise& v, stid_t& first, stid_t& second, StoreName& output) {
  char_array_t db, name0, name1, nameOut;
  // The order of this list is the order in which pack writes the names; change both together.
  for (char_array_t* n : {&db, &name0, &name1, &nameOut})
    if (int e = unpackName(v, *n)) return called(e, __LINE__);
  StoreName full0, full1;
  if (int e = storeName(db, name0, full0)) return called(e, __LINE__);
  if (int e = storeName(db, name1, full1)) return called(e, __LINE__);
  if (int e = storeName(db, nameOut, output)) return called(e, __LINE__);
  const LocalOps here = LocalOps::mine();
  if (int e = here.fnameToFid(full0.text, first)) return called(e, __LINE__);
  if (int e = here.fnameToFid(full1.text, second)) return called(e, __LINE__);
  return 0;
}

// Reads on from where the tuple processor ended in the message, so proc must be unpacked before
// this call. The reads below follow the message's order as well.
int NestedLoopsJoin::openOutput(Valise& v, const StoreName& output, TupleProcessor& proc,
                                std::unique_ptr<OutputStream>& out, tarv_op_t::file_type_t& type) {
  tarv_op_t::file_type_t type0 = tarv_op_t::DONT_CARE, type1 = tarv_op_t::DONT_CARE;
  InputStream* none = nullptr;
  if (int e = setInStream(v, type0, none, true, nullptr, rid_t::null, false))
    return called(e, __LINE__);
  // The descriptions are read only to move through the message and learn the file types; the join
  // reads the streams that start opened. Deleting a null pointer does nothing.
  delete none;
  none = nullptr;
  if (int e = setInStream2(v, type1, none, true, nullptr, rid_t::null, false))
    return called(e, __LINE__);
  delete none;
  if (type0 != tarv_op_t::DISK_FILE || type1 != tarv_op_t::DISK_FILE) {
    IntError(tarvCORRUPT_ARG_DATA)
        << "a nested-loops join whose inputs are not stored " << ELoc(__FILE_NAME__, __LINE__);
    return tarvCORRUPT_ARG_DATA;
  }
  bool temporary = false;
  OutputStream* raw = nullptr;
  if (int e = setOutStream(v, temporary, type, raw, output.text, false)) return called(e, __LINE__);
  // Ownership passes to out at once, so a failure in the grants below still releases the stream.
  out.reset(raw);
  // The grants must be unpacked before proc takes them, and before start reads the operator's own.
  if (int e = unpackMemAllocation(v)) return called(e, __LINE__);
  if (int e = proc.setMemUse(receivedPredGrant(), receivedProjGrant())) return called(e, __LINE__);
  return 0;
}

std::function<int()> NestedLoopsJoin::phaseChangeOf(OutputStream& out) {
  opthread_t* worker = opthread_t::me();
  if (worker == nullptr) {
    IntError(tarvFAILURE) << "a nested-loops join outside a data server's worker "
                          << ELoc(__FILE_NAME__, __LINE__);
    return nullptr;
  }
  // The function keeps a reference to out and the worker found above, so it must not be called
  // after out is gone.
  return [&out, worker] { return worker->get2ndPhaseEp(out, worker->ep2); };
}

// ---------------------------------------------------------------- NlJoin

int NlJoin::initialize(const RealOperator* input0, const RealOperator* input1,
                       const char_array_t& name, bool temporary, const PredTreeNode& pred,
                       const ProjList& proj, const OptimizerEstimates& est) {
  if (int e = setUp(input0, input1, name, temporary, pred, proj, est)) return called(e, __LINE__);
  return 0;
}

// The block's pages: input 0's estimate, but never less than one page. An
// estimate of 0 pages would put the greatest need (2 pages beside the
// predicate's and the projection's) below the least (3), and the plan
// would be refused.
static uint32_t blockPages(const OptimizerEstimates& est) {
  return est.input0Pages > 0 ? est.input0Pages : 1;
}

// With maxima of 4 and 1 pages and an estimate of 10, this is 4 + 1 + 2 + 10 = 17.
unsigned NlJoin::findMaxMem() const {
  return saturated(uint64_t{predMemNeed._max_pages} + projMemNeed._max_pages + 2 +
                   blockPages(estimates));
}

// offer is both input and output: on return it holds what is left for others. An offer of 20
// against a greatest need of 17 leaves 3; one below the greatest need leaves 0.
void NlJoin::useMem(unsigned& offer) {
  if (offer >= findMaxMem()) {
    predGrant = {MemAlloc::MAX, predMemNeed._max_pages};
    projGrant = {MemAlloc::MAX, projMemNeed._max_pages};
    opGrant = {MemAlloc::MAX, blockPages(estimates)};
    memInUse = findMaxMem();
  } else {
    predGrant = {MemAlloc::MIN, predMemNeed._min_pages};
    projGrant = {MemAlloc::MIN, projMemNeed._min_pages};
    // Everything above the minima goes to the block, since larger blocks mean fewer scans of input
    // 1. With minima of 1 and 1, fixed is 4, and an offer of 9 gives the block 5 pages.
    const uint64_t fixed = uint64_t{predMemNeed._min_pages} + projMemNeed._min_pages + 2;
    // An offer below findMinMem is the caller's fault; the block still
    // takes one tuple at a time.
    opGrant = {MemAlloc::HYBRID, offer > fixed ? static_cast<uint32_t>(offer - fixed) : 0};
    memInUse = offer;
  }
  offer -= memInUse;
}

int NlJoin::pack(Valise& v) {
  Catalog* cat = nullptr;
  ExtentRec rel0, rel1;
  if (int e = inputRelations(cat, rel0, rel1)) return called(e, __LINE__);
  // This processor exists only to be packed. Input 0's relation goes first, matching the outer
  // tuple that join passes first to evaluate.
  TupleProcessor proc;
  if (int e = proc.init(predicate, projection, rel0, rel1)) return called(e, __LINE__);
  if (stats_entry_t* s = statsEntry()) {
    s->opcode = myOpCode();
    (void)s->setName(outputName);  // names of operators fit
  }
  v.packAnInt(myOpCode());
  v.packAString(cat->name());
  v.packAString(input(0)->outputName);  // there: inputRelations found them
  v.packAString(input(1)->outputName);
  v.packAString(outputName);
  if (int e = proc.pack(v)) return called(e, __LINE__);
  return 0;
}

// The message is read strictly in sequence: names, tuple processor, then the common part in
// openOutput. The inputs are opened in between but take nothing from it.
int NlJoin::start(Valise& v) {
  stid_t store0, store1;
  StoreName output;
  if (int e = readStores(v, store0, store1, output)) return called(e, __LINE__);
  BlkFileInputStream in0;
  if (int e = in0.open(store0)) return called(e, __LINE__);
  FileInputStream in1;
  if (int e = in1.open(store1)) return called(e, __LINE__);
  TupleProcessor proc;
  if (int e = proc.unpack(v)) return called(e, __LINE__);
  std::unique_ptr<OutputStream> out;
  tarv_op_t::file_type_t outType = tarv_op_t::DONT_CARE;
  if (int e = openOutput(v, output, proc, out, outType)) return called(e, __LINE__);
  // The operator's grant is known only once openOutput has unpacked it.
  if (int e = execute(in0, in1, *out, proc, receivedOpGrant()->memAmount))
    return called(e, __LINE__);
  // A stored output is made regular whether or not it is temporary.
  if (int e = finishOutput(*out, outType, false)) return called(e, __LINE__);
  (void)in1.close();
  (void)in0.close();
  return 0;
}

int NlJoin::execute(BlkInputStream& in0, FileInputStream& in1, OutputStream& out,
                    TupleProcessor& proc, unsigned pages) {
  const std::function<int()> phaseChange = phaseChangeOf(out);
  // phaseChangeOf has already recorded the error, so only the code is returned.
  if (!phaseChange) return tarvFAILURE;
  // The outer block's records stay pinned while the inner input is read
  // again: its pages are at most a quarter of the buffer pool, whatever the
  // grant says (a grant past the pool pinned every frame, and the join
  // failed with "Container is full").
  const unsigned pool = static_cast<unsigned>(std::max(bf_m::npages() / 4, 1));
  // With 200 frames in the pool the cap is 50 pages, so a grant of 100 gives 50 * 8192 = 409600
  // bytes. A grant of 0 gives 0 bytes, and the stream still delivers a tuple at a time.
  const unsigned blockBytes = saturated(uint64_t{std::min(pages, pool)} * 8192);
  if (int e = join(
          in0, in1, [&in1] { return in1.reopen(); }, out, proc, blockBytes, phaseChange))
    return called(e, __LINE__);
  return 0;
}

// The inner input is scanned once per outer block, not once per outer tuple: 300 outer tuples in
// three blocks cost three scans. Results come out in inner order, and within one inner tuple in
// block order.
int NlJoin::join(BlkInputStream& outer, InputStream& inner, const std::function<int()>& rewind,
                 OutputStream& out, TupleProcessor& proc, unsigned blockBytes,
                 const std::function<int()>& phaseChange) {
  unsigned count = 0;
  if (int e = outer.getNextBlock(count, blockBytes)) {
    (void)outer.freeBlock();
    // The guard below does not exist yet, so this path frees the block itself.
    return called(e, __LINE__);
  }
  // Whatever ends the join from here leaves no block pinned.
  struct Unpin {
    BlkInputStream& in;
    // This also runs after a normal end, when the loop has already freed its last full block.
    ~Unpin() { (void)in.freeBlock(); }
  } unpin{outer};
  if (int e = phaseChange()) return called(e, __LINE__);
  BlockCopy block;
  Tuple result;
  while (count != 0) {
    // The copy is made while the block is still pinned, and before the inner scan that reads it
    // for each tuple.
    if (int e = block.load(outer, count)) return called(e, __LINE__);
    std::vector<Tuple>& tuples = block.tuples();
    // The first block rewinds too, so the inner input may arrive at any position.
    if (int e = rewind()) return called(e, __LINE__);
    for (;;) {
      Tuple t;
      bool eof = false;
      if (int e = inner.getNextTuple(t, eof)) return called(e, __LINE__);
      if (eof) break;
      for (const Tuple& b : tuples) {
        // A block against one inner tuple can be millions of pairs.
        if (int e = statement_check()) return called(e, __LINE__);
        PredTreeNode::SQLBool holds = PredTreeNode::SQLfalse;
        if (int e = proc.evaluate(holds, result, b, t, false, false)) return called(e, __LINE__);
        // Only a definite true passes. A comparison with NULL is not true, so such a pair is
        // dropped just like a false one.
        if (holds != PredTreeNode::SQLtrue) continue;
        if (int e = out.putTuple(result)) return called(e, __LINE__);
      }
    }
    // The old block is released before the next is fetched, so two blocks are never pinned
    // together and the cap on pages holds.
    if (int e = outer.freeBlock()) return called(e, __LINE__);
    if (int e = outer.getNextBlock(count, blockBytes)) return called(e, __LINE__);
  }
  return 0;
}

NlJoin* NlJoin::copy() const {
  auto c = std::make_unique<NlJoin>();
  // Neither NlJoin nor NestedLoopsJoin declares data of its own, so assigning the RealOperator
  // part copies the whole state. A field added to either class must be copied here as well. The
  // caller owns the result.
  static_cast<RealOperator&>(*c) = *this;
  return c.release();
}
