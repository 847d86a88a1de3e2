// The aggregation's execution engine on a data server: a scalar aggregate
// over a whole tuple stream, and grouped aggregation or duplicate
// elimination through an in-memory hash table of groups within a byte
// budget, the groups that do not fit spilled tuple by tuple into temporary
// overflow files that later passes aggregate with the same code.
#pragma once

#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <vector>

#include "attr_pred_expr.h"
#include "framework/hash_table.h"
#include "value_array.h"
#include "vid_t.h"

class AdtAccess;
class FileIOStream;
class baseAdt;
class InputStream;
class OutputStream;
class PredExpr;
class Tuple;
class TupleProcessor;

// One group held in memory: its grouping values (owned copies, for the
// result's substitution), the bytes it is compared by (their hash is its
// table node's), and its aggregate state (two values per aggregate, counter
// then result; none when eliminating duplicates).
struct aggEntry {
  std::unique_ptr<AdtPtrArray> values;
  std::unique_ptr<AdtPtrArray> state;
  // A key of up to 16 bytes lies in the entry, read with its length by
  // the probe that finds the entry; a longer one in key.
  static constexpr uint32_t kInlineKey = 16;
  std::unique_ptr<uint8_t[]> key;
  uint32_t keyLen = 0;
  uint8_t inlineKey[kInlineKey];

  const uint8_t* keyBytes() const { return keyLen <= kInlineKey ? inlineKey : key.get(); }
  void setKey(const uint8_t* bytes, uint32_t len) {
    keyLen = len;
    uint8_t* to = inlineKey;
    if (len > kInlineKey) {
      key.reset(new uint8_t[len]);
      to = key.get();
    }
    if (len != 0) std::memcpy(to, bytes, len);
  }
};

// The distinct keys of one duplicate-eliminating pass, found through an
// open-addressing table of their 64-bit hashes that doubles at half full;
// short keys lie in the table, longer ones once each in one arena. Keys
// are never removed one by one.
class GroupKeySet {
 public:
  // Whether the len bytes at key (of hash) are held.
  bool contains(uint64_t hash, const uint8_t* key, uint32_t len) const;
  // Holds the key; it must not be held yet.
  void insert(uint64_t hash, const uint8_t* key, uint32_t len);
  size_t size() const { return _count; }
  // Starts the fetch of the slot a probe for hash begins at.
  void prefetch(uint64_t hash) const {
    if (!_slots.empty()) __builtin_prefetch(&_slots[static_cast<size_t>(hash) & (_slots.size() - 1)]);
  }

 private:
  // A key of at most kInline bytes lies in its slot, so that a probe that
  // finds it reads no other memory; a longer one in the arena.
  static constexpr uint32_t kInline = 12;
  struct Slot {
    uint64_t hash;
    uint32_t len;  // the key's length plus 1; 0: an empty slot
    uint8_t bytes[kInline];  // the key, or its 8-byte offset in the arena
  };
  const uint8_t* bytesOf(const Slot& s) const;
  void grow();
  std::vector<Slot> _slots;
  std::vector<uint8_t> _arena;
  size_t _count = 0;
};

// What one grouped execution did, for tests and benchmarks.
struct AggRunCounts {
  uint32_t passes = 0;
  uint32_t overflowFiles = 0;   // files created over the whole execution
  uint32_t filesDestroyed = 0;  // of those, destroyed once aggregated
  uint32_t warnings = 0;        // passes whose budget an entry raised
};

class HashAggregation {
 public:
  HashAggregation();
  ~HashAggregation();
  HashAggregation(const HashAggregation&) = delete;
  HashAggregation& operator=(const HashAggregation&) = delete;

  // Consumes in and writes the results to out: grouped with numGroupExprs
  // above 0, else scalar. global: the last phase (of two, or the only one),
  // whose scalar result is written even for an empty input and whose AVG
  // over DECIMAL divides its sum by its count; a local phase writes the sum.
  // 0 or the first failure, with a trace.
  int execute(InputStream* in, OutputStream* out, TupleProcessor& tp, int numGroupExprs,
              PredExpr* groupExprs, bool distinct, unsigned estGroups, unsigned memPages,
              bool global);

  // One row of the processor's aggregates over every tuple its predicate
  // holds for: written when a tuple was read, the processor counts, or
  // global is set.
  int SimpleAggregate(InputStream* in, OutputStream* out, TupleProcessor& tp, bool global);

  int PartitionAggregate(unsigned memPages, unsigned numGroupExprs, PredExpr* groupExprs,
                         bool distinct, InputStream* in, OutputStream* out, TupleProcessor& tp,
                         unsigned estGroups, bool global);

  // The volume overflow files are created on (the worker's own).
  vid_t overflowVolume;
  // The record access every group's state of a large type (AVERAGE over
  // arrays) keeps its chunks through: the data server's by default. Such a
  // state without one is refused before a tuple is read.
  AdtAccess* recordAccess;
  AggRunCounts counts;

  // The bucket count of a table for estGroups groups: 1 024 to 10 000.
  static uint32_t bucketCount(unsigned estGroups);
  // The fan-out of a pass over an overflow file of t tuples.
  static uint32_t fanOut(uint64_t t, uint32_t buckets);

 private:
  struct Overflow {
    FileIOStream* file = nullptr;  // owned
    uint64_t tuples = 0;
    uint32_t level = 0;  // the pass depth that will read it
  };
  struct Pass {
    uint32_t level = 0;
    uint32_t fanOut = 20;
    std::vector<Overflow> files;  // by file number; null where none yet
  };

  // One pass over in into table; spilled tuples go to pass.files.
  // With distinct the groups are only their keys, held in keys.
  int BuildHashTable(InputStream& in, HashTable<aggEntry>& table, GroupKeySet& keys, Pass& pass,
                     unsigned memPages,
                     unsigned numGroupExprs, PredExpr* groupExprs, bool distinct,
                     TupleProcessor& tp, OutputStream* out);
  int EmitHashTable(HashTable<aggEntry>& table, TupleProcessor& tp, int numGroupExprs,
                    PredExpr* groupExprs, OutputStream* out, bool global);
  // Group key bytes of the expressions' current values into _key (_keyLen),
  // and their hash. An error of a type without a hash key is returned.
  int groupKey(unsigned n, PredExpr* exprs, uint64_t& hash);
  // A grouping expression whose key bytes are read from the record: an
  // attribute of the left tuple of TINYINT, SMALLINT, INT, BIGINT or REAL
  // in a slot of its width (width), or of STRING (width 0).
  struct KeyPart {
    AttrPredExpr at;
    uint32_t width = 0;
    bool real = false;  // its zeros and NaNs made one, as appendGroupKey
  };
  // Plans _parts when every expression is such an attribute; else none.
  void planRecordKey(unsigned n, const PredExpr* exprs);
  // The bytes groupKey gives of the expressions' values for t, read from
  // t's record into _key (_keyLen), and their hash; served false for a record the
  // plan does not read (the expressions read it then). A text checks its
  // reader's fail point, whose failure is adtCORRUPT_ADT_DATA, reported.
  int recordKey(const Tuple& t, uint64_t& hash, bool& served);
  // recordKey of a plan of numbers alone whose key fits in 16 bytes: the
  // bytes gathered in two words, zero past the key, into words (the
  // length into _keyLen) and hashed from them, not from their stores.
  int shortRecordKey(const Tuple& t, uint64_t* words, uint64_t& hash, bool& served);
  int spill(Pass& pass, uint64_t hash, const Tuple& t);
  // The memory a new duplicate-eliminating group is counted at: its values'
  // copies as the grouped path makes them, plus 4 bytes.
  int distinctSize(const Tuple& t, bool fromRecord, unsigned n, PredExpr* exprs, uint64_t& size);
  // The positions of the template's values of large types into
  // _largeSlots; adtSM_ERROR when there are any and no record access.
  int findLargeStates();
  void dropPending();

  // The processor's initial aggregate values; each new group's state is a
  // fresh shape copy of it.
  AdtPtrArray _template;
  std::vector<unsigned> _largeSlots;
  std::vector<uint8_t> _key;
  size_t _keyLen = 0;  // the current key's bytes at the front of _key
  // A batch's keys read ahead from their records, one after another.
  std::vector<uint8_t> _ahead;
  std::vector<KeyPart> _parts;  // empty: the key from the values
  bool _shortKey = false;       // _parts numbers alone, their key at most 16 bytes
  uint64_t _fixedSize = 0;      // a group of numbers' counted size, once known
  std::deque<Overflow> _pending;  // first in, first out
};

// Appends the bytes value v is grouped by: a null flag, then its hash key's
// length and bytes. Groups are equal exactly when these bytes are, so a REAL
// groups by exact value (0.0 with -0.0, every NaN together) and a DECIMAL
// by value whatever its precision and scale. A type without a hash key is
// its data-type error, reported.
int appendGroupKey(baseAdt* v, std::vector<uint8_t>& key);
