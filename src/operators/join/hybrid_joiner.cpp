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
#include "framework/called.h"
#include "in_stream.h"
#include "out_stream.h"
#include "pred_expr.h"
#include "save_error.h"
#include "sort/sort.h"
#include "statement_stop.h"
#include "tuple.h"
#include "tuple_processor.h"

// An entry of a table: an input 0 tuple's record, its key's hash, which
// decides a candidate before the predicate is asked, and with typed keys
// where the key's bytes lie in the record. Two entries to a cache line.
struct JoinSlot {
  uint64_t hash;
  unsigned char* data;  // null for a tuple without a record
  uint32_t length;
  uint32_t keyAt;   // the key's offset in the record
  uint32_t keyLen;  // JoinKeyBytes::kNone when the typed form did not read it
  uint32_t bucket;
};
static_assert(sizeof(JoinSlot) == 32);

// The table's arrays, of millions of entries for a large input 0, come from
// the sort's buffer memory: huge pages where they are granted, so that
// filling them faults rarely and reading them misses the TLB less.
template <class T>
using BigArray = std::vector<T, sort_buffer_allocator<T>>;

struct SlotsFree {
  size_t n;
  void operator()(JoinSlot* p) const { sort_buffer_free(p, n * sizeof(JoinSlot)); }
};

// The table: its entries gathered in read order while it is built, then
// laid out bucket by bucket (seal), each bucket newest first as a chain
// would hold it: bucket b's entries are slots[starts[b]] up to
// slots[starts[b + 1]]. A probe reads a key's entries side by side instead
// of walking a chain whose every node and entry misses the cache.
struct HybridJoiner::Table {
  // expected: the tuples the table will likely hold, reserved at once.
  Table(int buckets, int64_t expected)
      : numBuckets(static_cast<uint64_t>(buckets)),
        starts(static_cast<size_t>(buckets) + 1, 0) {
    if (expected > 0) built.reserve(static_cast<size_t>(expected));
  }
  // The low half of the hash, scaled to the buckets: the partition took the
  // high half, and a multiply costs less than a division per tuple.
  uint32_t bucketOf(uint64_t h) const {
    return static_cast<uint32_t>(((h & 0xFFFFFFFFu) * numBuckets) >> 32);
  }
  void seal();
  // The buckets holding each number of entries, the last count those with
  // longest or more; like HashTable::chainHistogram.
  std::vector<int64_t> chainHistogram(int longest) const;

  uint64_t numBuckets;
  BigArray<JoinSlot> built;  // read order, until sealed
  std::unique_ptr<JoinSlot[], SlotsFree> slots{nullptr, SlotsFree{0}};
  BigArray<uint32_t> starts;
  TList<TBuf> copies;  // the records read from a spill file
};

void HybridJoiner::Table::seal() {
  const size_t n = built.size();
  // A large table's counters and slots miss the cache: each is fetched a
  // few entries ahead of its use, a slot's place once its counter is near.
  constexpr size_t kAhead = 16, kNear = 8;
  for (size_t i = 0; i < n; ++i) {
    if (i + kAhead < n) __builtin_prefetch(&starts[built[i + kAhead].bucket], 1);
    ++starts[built[i].bucket];
  }
  // starts[b] becomes the end of bucket b; each entry is put at its
  // bucket's end, moving it down, so that the first read comes last and
  // starts[b] ends as the bucket's first.
  uint32_t sum = 0;
  for (uint64_t b = 0; b < numBuckets; ++b) {
    sum += starts[b];
    starts[b] = sum;
  }
  starts[numBuckets] = sum;
  slots = std::unique_ptr<JoinSlot[], SlotsFree>(
      static_cast<JoinSlot*>(sort_buffer_alloc(n * sizeof(JoinSlot))), SlotsFree{n});
  for (size_t i = 0; i < n; ++i) {
    if (i + kAhead < n) __builtin_prefetch(&starts[built[i + kAhead].bucket], 1);
    // The counter is the end of the bucket's free places, never 0 here.
    if (i + kNear < n) __builtin_prefetch(&slots[starts[built[i + kNear].bucket] - 1], 1);
    const JoinSlot& s = built[i];
    slots[--starts[s.bucket]] = s;
  }
  BigArray<JoinSlot>().swap(built);
}

std::vector<int64_t> HybridJoiner::Table::chainHistogram(int longest) const {
  std::vector<int64_t> h(static_cast<size_t>(longest) + 1, 0);
  for (uint64_t b = 0; b < numBuckets; ++b) {
    const uint32_t len = starts[b + 1] - starts[b];
    ++h[std::min<size_t>(len, static_cast<size_t>(longest))];
  }
  return h;
}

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
      result(new Tuple),
      matched(new Tuple) {
  for (auto& side : partitions)
    for (int i = 0; i < numPartitions; ++i) side.push_back(std::make_unique<VMIOStream>(volume));
}

HybridJoiner::~HybridJoiner() {
  delete result;
  delete matched;
}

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
    if (int e = joinKey.extract(side, t, k, got)) return traceCall(e, __LINE__);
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
  if (int e = key.evaluate(t, Tuple::null)) return traceCall(e, __LINE__);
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
  if (int e = PartitionInner()) return traceCall(e, __LINE__);
  int64_t buffered = 0;
  for (int i = lastFrozen + 1; i < numPartitions; ++i)
    buffered += partitions[0][i]->bufList.Count();
  numBuckets = bucketsFor(buffered);
  {
    Table table(numBuckets, buffered);
    for (int i = lastFrozen + 1; i < numPartitions; ++i)
      if (int e = BuildJoinTable(*partitions[0][i], 0, table)) return traceCall(e, __LINE__);
    table.seal();
    // A walk of every bucket: only for who asks.
    if (countChains) chainHistogram = table.chainHistogram(kHistogramChains);
    // Input 1 is read only once the first phase has ended.
    if (int e = phaseChange()) return traceCall(e, __LINE__);
    current = &table;
    const int e = PartitionOuter();
    current = nullptr;
    if (e != 0) return traceCall(e, __LINE__);
  }
  // The table is gone; its tuples pointed into these buffers.
  for (int i = lastFrozen + 1; i < numPartitions; ++i) partitions[0][i]->FreeBuffers();
  for (int j = 0; j <= lastFrozen; ++j) {
    if (int e = joinSpilled(*partitions[0][j], *partitions[1][j], 0)) return traceCall(e, __LINE__);
  }
  return 0;
}

int HybridJoiner::freeze(int p) {
  FreezableStream& in = *partitions[0][p];
  memUsed -= in.bufList.Size();
  if (int e = in.Freeze()) return traceCall(e, __LINE__);
  memUsed += in.bufList.Size();
  if (int e = partitions[1][p]->Freeze()) return traceCall(e, __LINE__);
  return 0;
}

int HybridJoiner::PartitionInner() {
  Tuple t;
  for (;;) {
    bool eof = false;
    if (int e = innerStream.getNextTuple(t, eof)) return traceCall(e, __LINE__);
    // The budget is tested after each read and before the tuple is placed,
    // so once more at the end; the last partition never spills.
    while (memUsed > memBytes && lastFrozen < numPartitions - 2) {
      ++lastFrozen;
      if (int e = freeze(lastFrozen)) return traceCall(e, __LINE__);
    }
    if (eof) return 0;
    uint64_t h = 0;
    bool isNull = false;
    JoinKeyBytes k;
    if (int e = keyOf(0, t, 0, h, isNull, k)) return traceCall(e, __LINE__);
    if (isNull) continue;
    FreezableStream& part = *partitions[0][partitionOf(h)];
    memUsed -= part.bufList.Size();
    if (int e = part.putTuple(t)) return traceCall(e, __LINE__);
    memUsed += part.bufList.Size();
  }
}

int HybridJoiner::BuildJoinTable(FreezableStream& s, uint64_t seed, Table& table) {
  Tuple t;
  for (;;) {
    bool eof = false;
    if (int e = s.getNextTuple(t, eof)) return traceCall(e, __LINE__);
    if (eof) return 0;
    uint64_t h = 0;
    bool isNull = false;
    JoinKeyBytes k;
    if (int e = keyOf(0, t, seed, h, isNull, k)) return traceCall(e, __LINE__);
    if (isNull) continue;
    unsigned char* data = t.body();
    // A record read from memory stays in its partition's buffers; one read
    // from the file lies in t's buffer, which the next read overwrites.
    if (s.frozen && data != nullptr)
      data = table.copies.Add(data, static_cast<int>(t.length()))->data;
    const uint32_t keyAt =
        k.len == JoinKeyBytes::kNone ? 0 : static_cast<uint32_t>(k.at - t.body());
    table.built.push_back({h, data, t.length(), keyAt, k.len, table.bucketOf(h)});
  }
}

int HybridJoiner::probe(const Table& table, uint64_t h, const Tuple& t, const JoinKeyBytes& k) {
  // The bucket's entries in order, each entry's record fetched kAhead
  // entries before it is decided: input 0's records lie in read order, a
  // key's far apart. Equal keys hash alike: another hash cannot satisfy
  // the join equality the predicate holds.
  constexpr int kAhead = 16;
  const uint32_t b = table.bucketOf(h);
  const JoinSlot* const begin = table.slots.get() + table.starts[b];
  const JoinSlot* const end = table.slots.get() + table.starts[b + 1];
  const auto fetch = [](const JoinSlot* s) { __builtin_prefetch(s->data + s->keyAt); };
  const JoinSlot* const first = end - begin > kAhead ? begin + kAhead : end;
  for (const JoinSlot* s = begin; s != first; ++s) fetch(s);
  Tuple& in = *matched;
  for (const JoinSlot* s = begin; s != end; ++s) {
    if (end - s > kAhead) fetch(s + kAhead);
    if (s->hash != h) continue;
    // One key may stand for most of input 0.
    if (int e = statement_check()) return traceCall(e, __LINE__);
    in.setData(s->data, s->length);
    PredTreeNode::SQLBool holds = PredTreeNode::SQLfalse;
    if (s->keyLen != JoinKeyBytes::kNone && k.len != JoinKeyBytes::kNone) {
      // The equality decided on the keys: what remains is the residual's.
      if (!joinKey.equal({s->data + s->keyAt, s->keyLen}, k)) continue;
      if (int e = tupleProc.evaluateUnder(joinKey.residual(), holds, *result, in, t))
        return traceCall(e, __LINE__);
    } else if (int e = tupleProc.evaluate(holds, *result, in, t, false, false)) {
      return traceCall(e, __LINE__);
    }
    if (holds == PredTreeNode::SQLtrue) {
      if (int e = outStream.putTuple(*result)) return traceCall(e, __LINE__);
    }
  }
  return 0;
}

// Input 1's tuples probed a few reads behind, in read order all the same:
// meanwhile each one's bucket bounds and then its first entries are
// fetched, which miss the cache in a large table. A tuple is held as a
// copy: the stream's delivery is gone at its next read.
struct HybridJoiner::ProbeQueue {
  static constexpr int kAhead = 8, kFirstRecords = 4;
  struct Held {
    Tuple t;
    uint64_t h = 0;
    JoinKeyBytes k;
    uint32_t bucket = 0;
  };
  ProbeQueue(HybridJoiner& j, const Table& t) : joiner(j), table(t) {}

  int put(const Tuple& t, uint64_t h, const JoinKeyBytes& k) {
    if (count == kAhead) {
      if (int e = probeFirst()) return e;
    }
    Held& x = held[(first + count) % kAhead];
    ++count;
    x.t = t;
    x.t.setOid(*t.tpOid());
    x.h = h;
    x.k = k;
    if (k.len != JoinKeyBytes::kNone) x.k.at = x.t.body() + (k.at - t.body());
    x.bucket = table.bucketOf(h);
    __builtin_prefetch(&table.starts[x.bucket]);
    return 0;
  }
  int drain() {
    while (count > 0)
      if (int e = probeFirst()) return e;
    return 0;
  }

 private:
  int probeFirst() {
    // Half-way through the queue a tuple's bounds have arrived.
    if (count > kAhead / 2) {
      const Held& mid = held[(first + kAhead / 2) % kAhead];
      __builtin_prefetch(table.slots.get() + table.starts[mid.bucket]);
    }
    const Held& x = held[first];
    first = (first + 1) % kAhead;
    --count;
    // The next tuple's entries have arrived: its first records are fetched
    // while this one is probed.
    if (count > 0) {
      const uint32_t b = held[first].bucket;
      const JoinSlot* s = table.slots.get() + table.starts[b];
      const JoinSlot* const end = table.slots.get() + table.starts[b + 1];
      for (int i = 0; i < kFirstRecords && s != end; ++i, ++s)
        __builtin_prefetch(s->data + s->keyAt);
    }
    return joiner.probe(table, x.h, x.t, x.k);
  }

  HybridJoiner& joiner;
  const Table& table;
  Held held[kAhead];
  int first = 0, count = 0;
};

int HybridJoiner::PartitionOuter() {
  ProbeQueue queue(*this, *current);
  Tuple t;
  for (;;) {
    bool eof = false;
    if (int e = outerStream.getNextTuple(t, eof)) return traceCall(e, __LINE__);
    if (eof) break;
    uint64_t h = 0;
    bool isNull = false;
    JoinKeyBytes k;
    if (int e = keyOf(1, t, 0, h, isNull, k)) return traceCall(e, __LINE__);
    if (isNull) continue;
    const int p = partitionOf(h);
    if (p > lastFrozen) {
      if (int e = queue.put(t, h, k)) return traceCall(e, __LINE__);
    } else if (int e = partitions[1][p]->putTuple(t)) {
      return traceCall(e, __LINE__);
    }
  }
  if (int e = queue.drain()) return traceCall(e, __LINE__);
  return 0;
}

int HybridJoiner::ProbePartition(FreezableStream& s, uint64_t seed, Table& table) {
  ProbeQueue queue(*this, table);
  Tuple t;
  for (;;) {
    bool eof = false;
    if (int e = s.getNextTuple(t, eof)) return traceCall(e, __LINE__);
    if (eof) break;
    uint64_t h = 0;
    bool isNull = false;
    JoinKeyBytes k;
    if (int e = keyOf(1, t, seed, h, isNull, k)) return traceCall(e, __LINE__);
    if (isNull) continue;
    if (int e = queue.put(t, h, k)) return traceCall(e, __LINE__);
  }
  if (int e = queue.drain()) return traceCall(e, __LINE__);
  return 0;
}

int HybridJoiner::joinSpilled(FreezableStream& inner, FreezableStream& outer, int level) {
  const uint64_t seed = static_cast<uint64_t>(level);
  // A pair is split again once, and only under a budget (MEMORY=0 builds
  // every spilled pair whole): the split's files stay bounded.
  if (level > 0 || memBytes <= 0 || inner.fileBytes <= memBytes) {
    Table table(bucketsFor(inner.fileTuples), inner.fileTuples);
    if (int e = BuildJoinTable(inner, seed, table)) return traceCall(e, __LINE__);
    table.seal();
    if (int e = ProbePartition(outer, seed, table)) return traceCall(e, __LINE__);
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
      if (int e = side.back()->Freeze()) return traceCall(e, __LINE__);
    }
  const uint64_t next = seed + 1;
  FreezableStream* from[2] = {&inner, &outer};
  Tuple t;
  for (int rel = 0; rel < 2; ++rel) {
    for (;;) {
      bool eof = false;
      if (int e = from[rel]->getNextTuple(t, eof)) return traceCall(e, __LINE__);
      if (eof) break;
      uint64_t h = 0;
      bool isNull = false;
      JoinKeyBytes k;
      if (int e = keyOf(rel, t, next, h, isNull, k)) return traceCall(e, __LINE__);
      if (isNull) continue;
      const auto p = static_cast<size_t>((h >> 32) % static_cast<uint64_t>(n));
      if (int e = parts[rel][p]->putTuple(t)) return traceCall(e, __LINE__);
    }
  }
  for (int i = 0; i < n; ++i) {
    if (int e = joinSpilled(*parts[0][i], *parts[1][i], level + 1)) return traceCall(e, __LINE__);
  }
  return 0;
}
