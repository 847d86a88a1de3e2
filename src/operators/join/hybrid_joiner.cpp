// The hybrid hash join's passes: partitioning input 0 under the budget, the
// in-memory table, the phase change, partitioning and probing input 1, and
// the join of each spilled pair (split again while it outgrows the budget).
#include "join/hybrid_joiner.h"

#include <algorithm>
#include <cmath>

#include "adt_error.h"
#include "adt_key.h"
#include "base_adt.h"
#include "error.h"
#include "in_stream.h"
#include "out_stream.h"
#include "pred_expr.h"
#include "save_error.h"
#include "statement_stop.h"
#include "tuple.h"
#include "tuple_processor.h"

namespace {

int called(int e, int line) { return traceError(e, __FILE_NAME__, line); }

}  // namespace

// An entry of a table: the tuple of input 0, its key's hash, which
// decides a candidate before the predicate is asked, and with typed keys
// the key's bytes in the tuple's record.
struct JoinEntry {
  Tuple tuple;
  uint64_t hash = 0;
  JoinKeyBytes key;
};

struct HybridJoiner::Table {
  explicit Table(int buckets) : table(kLeavesData, buckets) {}
  HashTable<JoinEntry> table;
  std::deque<JoinEntry> entries;  // the table's entries, owned here
};

HybridJoiner::HybridJoiner(InputStream& inner, InputStream& outer, OutputStream& out,
                           PredExpr& innerKey, PredExpr& outerKey, TupleProcessor& proc,
                           const vid_t& vol, float size, int64_t budget, int perBudget,
                           PhaseChange phase)
    : numPartitions(calcNumPartitions(size, budget, perBudget)),
      innerStream(inner),
      outerStream(outer),
      outStream(out),
      joinExprs{&innerKey, &outerKey},
      tupleProc(proc),
      joinKey(innerKey, outerKey, proc.predicate().get()),
      volume(vol),
      buildSize(size),
      memBytes(budget),
      phaseChange(std::move(phase)),
      result(new Tuple) {
  for (auto& side : partitions)
    for (int i = 0; i < numPartitions; ++i) side.push_back(std::make_unique<VMIOStream>(volume));
}

HybridJoiner::~HybridJoiner() { delete result; }

int HybridJoiner::calcNumPartitions(float size, int64_t budget, int perBudget) {
  const float x = static_cast<float>(perBudget) * (size / static_cast<float>(budget));
  // Also catches not-a-number, which compares false.
  if (!(x >= 0.0f && x <= static_cast<float>(kMaxPartitions - kMinPartitions)))
    return kMaxPartitions;
  return static_cast<int>(x) + kMinPartitions;
}

int HybridJoiner::bucketsFor(int64_t tuples) const {
  if (tuples <= kMinBuckets - 1) return kMinBuckets;
  return tuples > INT32_MAX ? INT32_MAX : static_cast<int>(tuples);
}

int HybridJoiner::keyOf(int side, const Tuple& t, uint64_t seed, uint64_t& h, bool& isNull,
                        JoinKeyBytes& k) {
  k = JoinKeyBytes();
  if (joinKey.typed()) {
    JoinKey::Got got = JoinKey::Got::other;
    if (int e = joinKey.extract(side, t, k, got)) return called(e, __LINE__);
    isNull = got == JoinKey::Got::null;
    if (isNull) return 0;
    if (got == JoinKey::Got::value) {
      // The bytes the type's hash key gives: the same hash as below.
      h = keyHash64(k.at, static_cast<int>(k.len), seed);
      return 0;
    }
    k = JoinKeyBytes();
  }
  PredExpr& key = *joinExprs[side];
  if (int e = key.evaluate(t, Tuple::null)) return called(e, __LINE__);
  baseAdt* v = key.getValue();
  if (v == nullptr) {
    IntError(tarvCORRUPT_ARG_DATA)
        << "a join key without a value " << ELoc(__FILE_NAME__, __LINE__);
    return tarvCORRUPT_ARG_DATA;
  }
  isNull = v->isNull();
  if (isNull) return 0;
  AdtKey ak;
  if (int e = v->hashKey(ak)) {
    ADTError(e) << "In call  " << ELoc(__FILE_NAME__, __LINE__);
    return e;
  }
  h = keyHash64(ak.getValue(), ak.getLen(), seed);
  return 0;
}

int HybridJoiner::Start() {
  for (PredExpr* e : joinExprs) {
    if (e->myType().baseType() == AdtInfo::_RealAdt) {
      IntError(tarvCORRUPT_ASCII_PLAN)
          << "a hash join on a REAL key, whose equality no hash can serve "
          << ELoc(__FILE_NAME__, __LINE__);
      return tarvCORRUPT_ASCII_PLAN;
    }
  }
  memUsed = 0;
  if (int e = PartitionInner()) return called(e, __LINE__);
  int64_t buffered = 0;
  for (int i = lastFrozen + 1; i < numPartitions; ++i)
    buffered += partitions[0][i]->bufList.Count();
  numBuckets = bucketsFor(buffered);
  {
    Table table(numBuckets);
    for (int i = lastFrozen + 1; i < numPartitions; ++i)
      if (int e = BuildJoinTable(*partitions[0][i], 0, table)) return called(e, __LINE__);
    // A walk of every chain: only for who asks.
    if (countChains) chainHistogram = table.table.chainHistogram(kHistogramChains);
    // Input 1 is read only once the first phase has ended.
    if (int e = phaseChange()) return called(e, __LINE__);
    current = &table;
    const int e = PartitionOuter();
    current = nullptr;
    if (e != 0) return called(e, __LINE__);
  }
  // The table is gone; its tuples pointed into these buffers.
  for (int i = lastFrozen + 1; i < numPartitions; ++i) partitions[0][i]->FreeBuffers();
  for (int j = 0; j <= lastFrozen; ++j) {
    if (int e = joinSpilled(*partitions[0][j], *partitions[1][j], 0)) return called(e, __LINE__);
  }
  return 0;
}

int HybridJoiner::freeze(int p) {
  FreezableStream& in = *partitions[0][p];
  memUsed -= in.bufList.Size();
  if (int e = in.Freeze()) return called(e, __LINE__);
  memUsed += in.bufList.Size();
  if (int e = partitions[1][p]->Freeze()) return called(e, __LINE__);
  return 0;
}

int HybridJoiner::PartitionInner() {
  Tuple t;
  for (;;) {
    bool eof = false;
    if (int e = innerStream.getNextTuple(t, eof)) return called(e, __LINE__);
    // The budget is tested after each read and before the tuple is placed,
    // so once more at the end; the last partition never spills.
    while (memUsed > memBytes && lastFrozen < numPartitions - 2) {
      ++lastFrozen;
      if (int e = freeze(lastFrozen)) return called(e, __LINE__);
    }
    if (eof) return 0;
    uint64_t h = 0;
    bool isNull = false;
    JoinKeyBytes k;
    if (int e = keyOf(0, t, 0, h, isNull, k)) return called(e, __LINE__);
    if (isNull) continue;
    FreezableStream& part = *partitions[0][partitionOf(h)];
    memUsed -= part.bufList.Size();
    if (int e = part.putTuple(t)) return called(e, __LINE__);
    memUsed += part.bufList.Size();
  }
}

int HybridJoiner::BuildJoinTable(FreezableStream& s, uint64_t seed, Table& table) {
  // Each entry is inserted kAhead reads after its bucket was prefetched, in
  // read order all the same: a table of millions of entries misses the cache
  // on every bucket.
  constexpr int kAhead = 8;
  struct Pending {
    JoinEntry* entry;
    int bucket;
  };
  Pending pending[kAhead];
  int first = 0, count = 0;
  const auto insertFirst = [&] {
    const Pending& p = pending[first];
    table.table.InsertAt(p.bucket, p.entry->hash, p.entry);
    first = (first + 1) % kAhead;
    --count;
  };
  for (;;) {
    // A deque's entries stay where they are while others are added or the
    // last is taken back.
    JoinEntry& entry = table.entries.emplace_back();
    bool eof = false;
    if (int e = s.getNextTuple(entry.tuple, eof)) {
      table.entries.pop_back();
      return called(e, __LINE__);
    }
    bool isNull = false;
    if (!eof) {
      if (int e = keyOf(0, entry.tuple, seed, entry.hash, isNull, entry.key)) {
        table.entries.pop_back();
        return called(e, __LINE__);
      }
    }
    if (eof || isNull) {
      table.entries.pop_back();
      if (eof) break;
      continue;
    }
    const int b = table.table.BucketOf(entry.hash);
    table.table.PrefetchBucket(b);
    if (count == kAhead) insertFirst();
    pending[(first + count) % kAhead] = {&entry, b};
    ++count;
  }
  while (count > 0) insertFirst();
  return 0;
}

int HybridJoiner::probe(const Table& table, uint64_t h, const Tuple& t, const JoinKeyBytes& k) {
  // The chain's entries of hash h, a batch at a time: each entry is fetched
  // as it is met, then the batch's records, then its pairs in chain order.
  // A key of many entries otherwise waits on its node, its entry and its
  // record in turn for each one. Equal keys hash alike: another hash cannot
  // satisfy the join equality the predicate holds.
  constexpr int kBatch = 32;
  const JoinEntry* batch[kBatch];
  for (HashNode<JoinEntry>* n = table.table.Search(h); n != nullptr;) {
    int m = 0;
    for (; n != nullptr && m < kBatch; n = n->GetNext()) {
      if (n->GetHash() != h) continue;
      __builtin_prefetch(n->GetData());
      batch[m++] = n->GetData();
    }
    for (int i = 0; i < m; ++i)
      if (batch[i]->key.len != JoinKeyBytes::kNone) __builtin_prefetch(batch[i]->key.at);
    for (int i = 0; i < m; ++i) {
      // One key may stand for most of input 0.
      if (int e = statement_check()) return called(e, __LINE__);
      const JoinEntry& in = *batch[i];
      PredTreeNode::SQLBool holds = PredTreeNode::SQLfalse;
      if (in.key.len != JoinKeyBytes::kNone && k.len != JoinKeyBytes::kNone) {
        // The equality decided on the keys: what remains is the residual's.
        if (!joinKey.equal(in.key, k)) continue;
        if (int e = tupleProc.evaluateUnder(joinKey.residual(), holds, *result, in.tuple, t))
          return called(e, __LINE__);
      } else if (int e = tupleProc.evaluate(holds, *result, in.tuple, t, false, false)) {
        return called(e, __LINE__);
      }
      if (holds == PredTreeNode::SQLtrue) {
        if (int e = outStream.putTuple(*result)) return called(e, __LINE__);
      }
    }
  }
  return 0;
}

int HybridJoiner::PartitionOuter() {
  Tuple t;
  for (;;) {
    bool eof = false;
    if (int e = outerStream.getNextTuple(t, eof)) return called(e, __LINE__);
    if (eof) return 0;
    uint64_t h = 0;
    bool isNull = false;
    JoinKeyBytes k;
    if (int e = keyOf(1, t, 0, h, isNull, k)) return called(e, __LINE__);
    if (isNull) continue;
    const int p = partitionOf(h);
    if (p > lastFrozen) {
      if (int e = probe(*current, h, t, k)) return called(e, __LINE__);
    } else if (int e = partitions[1][p]->putTuple(t)) {
      return called(e, __LINE__);
    }
  }
}

int HybridJoiner::ProbePartition(FreezableStream& s, uint64_t seed, Table& table) {
  Tuple t;
  for (;;) {
    bool eof = false;
    if (int e = s.getNextTuple(t, eof)) return called(e, __LINE__);
    if (eof) return 0;
    uint64_t h = 0;
    bool isNull = false;
    JoinKeyBytes k;
    if (int e = keyOf(1, t, seed, h, isNull, k)) return called(e, __LINE__);
    if (isNull) continue;
    if (int e = probe(table, h, t, k)) return called(e, __LINE__);
  }
}

int HybridJoiner::joinSpilled(FreezableStream& inner, FreezableStream& outer, int level) {
  const uint64_t seed = static_cast<uint64_t>(level);
  // A pair is split again once, and only under a budget (MEMORY=0 builds
  // every spilled pair whole): the split's files stay bounded.
  if (level > 0 || memBytes <= 0 || inner.fileBytes <= memBytes) {
    Table table(bucketsFor(inner.fileTuples));
    if (int e = BuildJoinTable(inner, seed, table)) return called(e, __LINE__);
    if (int e = ProbePartition(outer, seed, table)) return called(e, __LINE__);
    return 0;
  }
  // The pair outgrows the budget: both parts are split alike under the
  // next seed into twice the budgets it holds, every sub-part spilled, and
  // each sub-pair joined whole. Only a key with more duplicates than the
  // budget holds still outgrows it then, and no hash divides that.
  ++repartitions;
  const int64_t budgets = (inner.fileBytes + memBytes - 1) / memBytes;
  const int n = static_cast<int>(std::min<int64_t>(2 * budgets, kMaxPartitions));
  std::vector<std::unique_ptr<VMIOStream>> parts[2];
  for (auto& side : parts)
    for (int i = 0; i < n; ++i) {
      side.push_back(std::make_unique<VMIOStream>(volume));
      if (int e = side.back()->Freeze()) return called(e, __LINE__);
    }
  const uint64_t next = seed + 1;
  FreezableStream* from[2] = {&inner, &outer};
  Tuple t;
  for (int rel = 0; rel < 2; ++rel) {
    for (;;) {
      bool eof = false;
      if (int e = from[rel]->getNextTuple(t, eof)) return called(e, __LINE__);
      if (eof) break;
      uint64_t h = 0;
      bool isNull = false;
      JoinKeyBytes k;
      if (int e = keyOf(rel, t, next, h, isNull, k)) return called(e, __LINE__);
      if (isNull) continue;
      const auto p = static_cast<size_t>((h >> 32) % static_cast<uint64_t>(n));
      if (int e = parts[rel][p]->putTuple(t)) return called(e, __LINE__);
    }
  }
  for (int i = 0; i < n; ++i) {
    if (int e = joinSpilled(*parts[0][i], *parts[1][i], level + 1)) return called(e, __LINE__);
  }
  return 0;
}
