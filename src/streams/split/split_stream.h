// SplitStream: the output stream of a producer instance whose consumer runs
// as several instances. It owns one network output stream per destination
// it may feed and routes every tuple by its split policy: by hash, round
// robin, replication (to all, or over the spatial tiles a value covers),
// within the producer's own node, or to one fixed destination.
//
// Destinations are numbered 0 to n - 1 in node order; nodeCounts[k] is the
// number of destinations on nodes 0 to k (the caller's array, which must
// outlive the stream).
//
// Invariants: the stream copies no tuple itself, and its bitmap, box and
// destination array are allocated once, never per tuple. A tuple routed m
// times adds m to tupleCount and m times its length to byteCount, after a
// successful step only.
#pragma once

#include <cstdint>
#include <vector>

#include "net_stream.h"
#include "out_stream.h"
#include "split_policy.h"

class CommSystem;

class SplitStream : public OutputStream {
 public:
  SplitStream(unsigned n, const SplitPolicy& policy, const unsigned* nodeCounts);
  // The same, then open(endpoints, id, false); the result in openResult().
  SplitStream(const Endpoint* endpoints, unsigned n, const SplitPolicy& policy,
              const unsigned* nodeCounts, unsigned id);
  ~SplitStream() override;

  // Opens a network output stream on endpoints[i] for every destination i
  // this producer may use, on the process's communication system (the
  // node's PComm's unless one was given). SELF_RR and SELF_HASH use the
  // destinations of the current thread's node; ONE2ONE only destination
  // id. 50 when open already; 43 for an ONE2ONE id of n or more, a node
  // without destinations for SELF_* or no communication system.
  int open(const Endpoint* endpoints, unsigned id, bool sendOpening);
  // The destinations first .. end - 1 that open gives producer id: all of
  // them, or for a self-declustering policy those open names above; only
  // they need an endpoint. open's codes for a producer without any.
  int destinations(unsigned id, unsigned& first, unsigned& end) const;
  // The communication system open uses; set before open.
  void useCommSystem(CommSystem* cs) { _cs = cs; }
  // The node open takes for SELF_*; by default the current thread's.
  void useNode(int node) { _node = node; }

  int putTuple(const Tuple& t) override;
  int putTuple(const Tuple& t, bool flag) override;
  // Bypasses the policy; 43 for dest of n or more.
  int putTuple(const Tuple& t, unsigned dest) override;
  int putTupleNoid(const Tuple& t, const TV_Oid& oid) override;
  // Closes the destinations in ascending order; the first failure stops
  // the loop and is returned. isOpen stays set.
  int close() override;

  // 43 unless count equals the number of destinations.
  int check(unsigned count) const;
  const HashHints& hints() const { return policy.hints; }
  bool selfDeclustering() const {
    return policy.code == tarv_op_t::SELF_RR || policy.code == tarv_op_t::SELF_HASH ||
           policy.code == tarv_op_t::ONE2ONE;
  }
  NetOutputStream* output(unsigned i) const { return i < outputs.size() ? outputs[i] : nullptr; }
  int openResult() const { return _openResult; }

  std::vector<NetOutputStream*> outputs;
  unsigned numOutputs;
  SplitPolicy policy;
  unsigned rrNext = 0;
  std::vector<unsigned char> tileMap;
  TarvRectangle tileBox;
  const unsigned* nodeCounts;
  unsigned localCount = 0;
  unsigned localFirst = 0;

 private:
  // Out of line: putTuple's common case reaches it only by a jump.
  [[gnu::noinline]] int route(const Tuple& t, const TV_Oid* oid);
  int send(unsigned dest, const Tuple& t, const TV_Oid* oid);
  // The hash number of the policy expression's value on t, or the null
  // hash value; 0 or the failure.
  int hashOf(const Tuple& t, uint32_t& h, bool& isNull);
  // The key of a stream with _keyInSlot read where it lies: its hash into h
  // when found; other when the record is not one the slot read serves.
  enum class Slot : uint8_t { found, null, other };
  Slot slotKey(const Tuple& t, uint32_t& h) const;
  // hashOf through the expression's value: every key but a stored integer.
  int hashOfValue(const Tuple& t, uint32_t& h, bool& isNull);
  // The next round-robin position among count, from cursor and c, the
  // tuple count before this tuple.
  static unsigned advance(unsigned cursor, uint32_t c, unsigned count);
  unsigned rangeFirst() const;
  unsigned rangeEnd() const;

  // x mod d without a division, for d of 1 or more (Lemire's method):
  // m = floor((2^64 - 1) / d) + 1.
  static uint64_t reciprocal(uint32_t d) { return UINT64_C(0xFFFFFFFFFFFFFFFF) / d + 1; }
  static uint32_t fastMod(uint32_t x, uint64_t m, uint32_t d) {
    return static_cast<uint32_t>((static_cast<unsigned __int128>(m * x) * d) >> 64);
  }
  // A hash's destination among all of them: a mask when their number is a
  // power of two, else fastMod.
  unsigned destOf(uint32_t h) const {
    return _allPow2 ? h & _allMask : fastMod(h, _modAll, numOutputs);
  }

  AdtInfo::AttrType _keyType;
  // An integer attribute's hash key is its stored form and every stored
  // pattern is a value, so such a key is hashed where it lies in the tuple:
  // its width (2, 4 or 8; 0 for every other key) while the expression keeps
  // the revision it had at open.
  int _storedKeyWidth = 0;
  uint32_t _keyRevision = 0;
  // Such a key in an unchased slot of its width: the slot, read in line.
  bool _keyInSlot = false;
  uint32_t _keyAttrNum = 0;
  uint32_t _keyOffset = 0;
  // Reciprocals of numOutputs and localCount for the hash's remainder.
  uint64_t _modAll = 0;
  uint64_t _modLocal = 0;
  // Whether numOutputs is a power of two; then numOutputs - 1.
  bool _allPow2 = false;
  uint32_t _allMask = 0;
  CommSystem* _cs = nullptr;
  int _node = -1;
  int _openResult = 0;
  // The round-robin cursor within the local range.
  unsigned _localNext = 0;
};
