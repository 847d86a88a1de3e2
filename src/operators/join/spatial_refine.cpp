// The spatial join's refinement: candidate pairs of record ids, in outer
// order, become result tuples in memory-bounded batches. The budget's
// factors are single precision and this file is built without contraction,
// so that every node sizes the same batches.
#include <iostream>
#include <limits>
#include <memory>
#include <vector>

#include "bpthread.h"
#include "error.h"
#include "file_in_stream.h"
#include "framework/called.h"
#include "in_stream.h"
#include "join/spatial_join.h"
#include "out_stream.h"
#include "pred_tree.h"
#include "save_error.h"
#include "tuple.h"
#include "tuple_processor.h"

namespace {

constexpr uint32_t kTupleSlot = 56;
constexpr uint32_t kPairSlot = 32;

}  // namespace

RefineBudget RefineBudget::of(int avgLen, unsigned pages) {
  RefineBudget b;
  b.memory = uint64_t{pages} * 8192;
  const float width = static_cast<float>(avgLen > 0 ? avgLen : 0);
  const float charged = SpatialJoin::FudgeFactor * width + static_cast<float>(kTupleSlot) +
                        SpatialJoin::CandidateRatio * static_cast<float>(kPairSlot);
  const double tuples = static_cast<double>(b.memory) / static_cast<double>(charged);
  // Beyond this the pair count would not fit 32 bits.
  const double most = static_cast<double>(std::numeric_limits<uint32_t>::max() / 8);
  b.maxTuples = tuples < 1.0    ? 1u
                : tuples > most ? static_cast<uint32_t>(most)
                                : static_cast<uint32_t>(tuples);
  b.maxPairs = static_cast<uint32_t>(static_cast<float>(b.maxTuples) * SpatialJoin::CandidateRatio);
  if (b.maxPairs == 0) b.maxPairs = 1;
  b.fixed = uint64_t{b.maxTuples} * kTupleSlot + uint64_t{b.maxPairs} * kPairSlot;
  return b;
}

int SpatialJoin::joinRidPairs(InputStream& pairs, OutputStream& out, int avgLen, TupleProcessor& tp,
                              unsigned pages, bool noJoinRid) {
  if (noJoinRid) return 0;
  const RefineBudget budget = RefineBudget::of(avgLen, pages);
  // Slots grow with the batches that use them, never past the budget's
  // counts; they are kept from one batch to the next.
  w_array_t<join_elem_t> batch(budget.maxPairs < 1024 ? budget.maxPairs : 1024);
  std::vector<std::unique_ptr<Tuple>> loaded;
  uint32_t loadedCount = 0;
  uint64_t inUse = budget.fixed;
  rid_t lastOuter = rid_t::null;
  FileInputStream outerReader, innerReader;
  Tuple fetchedOuter, inner, result;
  join_elem_t previous;
  bool havePrevious = false;
  uint64_t pairsRead = 0, results = 0;

  const auto flush = [&]() -> int {
    qksort(batch.data(), static_cast<int>(batch.currSize()));
    for (size_t k = 0; k < batch.currSize(); ++k) {
      const join_elem_t& p = batch[k];
      if (int rc = innerReader.getTuple(p.rid2, inner, 0)) return called(rc, __LINE__);
      PredTreeNode::SQLBool holds = PredTreeNode::SQLunknown;
      if (int rc = tp.evaluate(holds, result, *loaded[p.outer], inner, false, false))
        return called(rc, __LINE__);
      if (holds != PredTreeNode::SQLtrue) continue;
      ++results;
      if (int rc = out.putTuple(result)) return called(rc, __LINE__);
    }
    batch.reset();
    loadedCount = 0;
    inUse = budget.fixed;
    lastOuter = rid_t::null;
    return 0;
  };

  Tuple record;
  for (;;) {
    bool eof = false;
    if (int rc = pairs.getNextTuple(record, eof)) return called(rc, __LINE__);
    join_elem_t pair;
    if (!eof) {
      if (record.length() < join_elem_t::len()) {
        IntError(tarvCORRUPT_ARG_DATA) << "a candidate pair of " << record.length() << " bytes "
                                       << ELoc(__FILE_NAME__, __LINE__);
        return tarvCORRUPT_ARG_DATA;
      }
      pair = join_elem_t::load(record.body());
      ++pairsRead;
      // One pair of boxes found twice lies twice in the sorted candidates,
      // side by side; it is refined once.
      if (havePrevious && (pair.rid1 == previous.rid1) && (pair.rid2 == previous.rid2)) continue;
      previous = pair;
      havePrevious = true;
      if (!(pair.rid1 == lastOuter))
        if (int rc = outerReader.getTuple(pair.rid1, fetchedOuter, 0)) return called(rc, __LINE__);
    }
    const bool full = inUse >= budget.memory || loadedCount == budget.maxTuples ||
                      batch.currSize() == budget.maxPairs;
    if ((eof || full) && batch.currSize() != 0)
      if (int rc = flush()) return called(rc, __LINE__);
    if (eof) break;
    if (!(pair.rid1 == lastOuter)) {
      if (loadedCount == loaded.size()) loaded.push_back(std::make_unique<Tuple>());
      Tuple& copy = *loaded[loadedCount];
      copy.load(fetchedOuter.body(), fetchedOuter.length());
      inUse += copy.bufferLen();
      ++loadedCount;
      lastOuter = pair.rid1;
    }
    pair.outer = loadedCount - 1;
    batch.add(pair);
  }
  const bpthread_t* me = bpthread_t::me();
  const BaseClientDesc* cd = me != nullptr ? me->GetCd() : nullptr;
  if (cd != nullptr && cd->verboseLevel > 2)
    std::cout << "JoinRidPairs: Out of " << pairsRead << " Input Tuples, " << results
              << " are in the result" << std::endl;
  return 0;
}
