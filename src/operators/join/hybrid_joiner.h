// HybridJoiner: one hybrid hash join on a data server. Input 0 (inner) is
// hashed into partitions held in memory, the lowest spilled to temporary
// files when it outgrows the budget; a table over the partitions still in
// memory is probed by input 1 (outer), whose tuples of spilled partitions
// are spilled beside their input 0 parts; last each spilled pair is joined.
//
// Hashing: routing between nodes uses genericHashFunc's 15-bit number; inside
// an instance partitions and buckets use a 64-bit hash of the same key bytes
// (keyHash64), since the routing hash left only n / gcd(n, D) of n
// partitions in use and chains of a hundred and more. Only equal keys match,
// so the hash changes the order of the output and nothing else.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "framework/hash_table.h"
#include "join/join_key.h"
#include "join/spill_stream.h"
#include "vid_t.h"

class InputStream;
class OutputStream;
class PredExpr;
class TupleProcessor;
class Tuple;

class HybridJoiner {
 public:
  // Ends the first phase: connects the output to its consumers (the
  // worker's get2ndPhaseEp). 0 or its error.
  using PhaseChange = std::function<int()>;

  // The least and the most partitions, and the least buckets of a table.
  static constexpr int kMinPartitions = 5;
  static constexpr int kMaxPartitions = 300;
  static constexpr int kMinBuckets = 7597;
  // The longest chain the histogram counts apart.
  static constexpr int kHistogramChains = 16;

  // The join of inner and outer into out: keys are innerKey and outerKey
  // evaluated on a tuple of their input alone, pairs are decided and
  // projected by proc (input 0's tuple first); spill files go on volume;
  // buildSize is the estimated bytes of input 0, memBytes the budget and
  // perBudget the partitions per budget's worth of input 0. Every
  // argument must outlive the joiner.
  HybridJoiner(InputStream& inner, InputStream& outer, OutputStream& out, PredExpr& innerKey,
               PredExpr& outerKey, TupleProcessor& proc, const vid_t& volume, float buildSize,
               int64_t memBytes, int perBudget, PhaseChange phase);
  ~HybridJoiner();
  HybridJoiner(const HybridJoiner&) = delete;
  HybridJoiner& operator=(const HybridJoiner&) = delete;

  // The partitions for size bytes of input 0 over a budget of memBytes:
  // perBudget per budget's worth plus 5, at most 300; a result that is
  // negative, not a number or beyond 300 (a budget of 0 among them) gives
  // 300.
  static int calcNumPartitions(float size, int64_t memBytes, int perBudget);

  // Runs the whole join; 0 or the first failure, with a trace. A key of
  // type REAL is refused with 23 before anything is read: its equality has
  // a tolerance no hash can serve. When the predicate is the keys'
  // equality (and a residual) over one built-in type, a candidate pair is
  // decided by the keys' bytes and the residual alone (JoinKey); the
  // answers are the whole predicate's.
  int Start();
  // Whether the run decides its pairs by the typed keys.
  bool typedKeys() const { return joinKey.typed(); }

  // What the run did, for the operator's report and the benchmarks.
  int numPartitions;
  int lastFrozen = -1;                  // partitions 0 to lastFrozen spilled
  int numBuckets = 0;                   // of the in-memory table
  int repartitions = 0;                 // spilled pairs split again for the budget
  std::vector<int64_t> chainHistogram;  // of the in-memory table, when countChains
  bool countChains = false;             // set before Start

 private:
  struct Table;
  struct ProbeQueue;
  // The join value of t on input side's key, its hash under seed into h
  // and, with typed keys, its bytes into k (kNone where the typed form
  // does not read the record); isNull for a NULL value. 0 or the failure.
  int keyOf(int side, const Tuple& t, uint64_t seed, uint64_t& h, bool& isNull, JoinKeyBytes& k);
  int PartitionInner();
  int PartitionOuter();
  // Spills partition p's two parts.
  int freeze(int p);
  // Adds every tuple of s (input 0's part) hashed under seed to table,
  // which is sealed before it is probed.
  int BuildJoinTable(FreezableStream& s, uint64_t seed, Table& table);
  // Probes table with every tuple of s (input 1's part).
  int ProbePartition(FreezableStream& s, uint64_t seed, Table& table);
  // The matches of outer tuple t, of key k, in the bucket of hash h.
  int probe(const Table& table, uint64_t h, const Tuple& t, const JoinKeyBytes& k);
  // Joins a spilled pair: in memory when its input 0 part fits the budget,
  // else (at level 0 only) split again under the next seed, both parts
  // alike, and each sub-pair joined in turn.
  int joinSpilled(FreezableStream& inner, FreezableStream& outer, int level);
  int bucketsFor(int64_t tuples) const;
  // A first-level hash's partition: its high half, so that it and the
  // bucket (the low bits) do not follow each other.
  int partitionOf(uint64_t h) const {
    return static_cast<int>((h >> 32) % static_cast<uint64_t>(numPartitions));
  }

  InputStream& innerStream;
  InputStream& outerStream;
  OutputStream& outStream;
  PredExpr* joinExprs[2];
  TupleProcessor& tupleProc;
  JoinKey joinKey;
  vid_t volume;
  float buildSize;
  int64_t memBytes;
  int64_t memUsed = 0;
  PhaseChange phaseChange;
  std::vector<std::unique_ptr<VMIOStream>> partitions[2];
  Tuple* result;             // the projected pair, reused
  Tuple* matched;            // a probe's input 0 tuple, pointed at each entry
  Table* current = nullptr;  // the in-memory table while input 1 is read
};
