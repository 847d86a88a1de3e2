// ChunkCache<T>: up to 200 chunks of one chunked array held in memory. The
// chunk manager asks for every chunk through getChunk, passing its record id
// and compressed flag from the chunk directory; a miss loads the record (or
// hands out zeros for a chunk never written) into the lowest free slot, or
// else into the slot the cyclic hand points at, after writing that slot's
// chunk back when it changed. Every write reports the chunk's record id and
// form in a FlushInfo, which the caller enters into its directory and frees.
#pragma once

#include <cstdint>

#include "chunk.h"
#include "tv_oid.h"

class AdtAccess;

// One chunk written: its number, record id after the write (new when the
// record was created) and whether the record holds the compressed form. In
// memory only; allocated with new, owned and freed by whoever receives it.
struct FlushInfo {
  uint32_t chunkNum;
  TV_Oid oid;
  bool compressed;
  FlushInfo* next;
};

// Frees every record of a list.
void freeFlushList(FlushInfo* list);

// One slot: its chunk object (made on first use, reused for every chunk the
// slot holds, deleted with the slot), the id of the record the held chunk is
// written to (null when the chunk has none of its own yet) and its number,
// and whether it holds a chunk.
template <typename T>
class CacheEntry {
 public:
  CacheEntry() : _chunk(nullptr), _oid(TV_Oid::null) { reset(); }
  ~CacheEntry() { delete _chunk; }
  CacheEntry(const CacheEntry&) = delete;
  CacheEntry& operator=(const CacheEntry&) = delete;
  // The chunk object is reset, not freed.
  void reset() {
    if (_chunk != nullptr) _chunk->reset();
    _chunkNum = 0;
    _valid = false;
  }

  NChunk<T>* _chunk;
  TV_Oid _oid;
  uint32_t _chunkNum;
  bool _valid;
};

// Results are 0 or a data-type error number. The FlushInfo argument of every
// operation is set to null first (except on a getChunk hit, which leaves it);
// what it returns belongs to the caller, also when the result is an error.
template <typename T>
class ChunkCache {
 public:
  static constexpr uint32_t kSlots = 200;

  explicit ChunkCache(AdtAccess* access);
  // Changed chunks are not written: the owner flushes first.
  ~ChunkCache();
  ChunkCache(const ChunkCache&) = delete;
  ChunkCache& operator=(const ChunkCache&) = delete;

  // One slot, normal mode, no data file; changed chunks are dropped. Chunk
  // objects and the work buffer stay.
  void reset();
  // Every slot free, changed chunks dropped; size, mode and file stay.
  void dropAll();
  // The file in which chunks without a record get one.
  void setFid(const TV_Fid& fid) { _dataFid = fid; }
  uint32_t cacheSize() const { return _cacheSize; }
  // At most 200 (else adtINVALID_CACHE_SZ, nothing changed); the slot count
  // only grows.
  int setCacheSize(uint32_t n);
  // Every slot in use, no eviction: running out of slots is
  // adtCACHE_OVERFLOW.
  void setCacheAll() {
    _cacheAll = true;
    _cacheSize = kSlots;
  }
  bool cacheAll() const { return _cacheAll; }
  bool chunkCached(uint32_t chunkNum, uint32_t& slot) const;
  // Whether a held chunk differs from its record.
  bool anyDirty() const;
  int chooseReplace(uint32_t& slot);
  // A free slot with a chunk object, evicting (and writing) one if need be.
  int getCacheSlot(uint32_t& slot, FlushInfo*& flushed);
  // Writes the slot's chunk when it is held and changed; it stays held.
  int flushChunk(uint32_t slot, FlushInfo*& flushed) { return writeSlot(slot, flushed, false); }
  // Writes every changed chunk; the list runs from the highest slot down.
  int flushCache(FlushInfo*& flushed);
  // The chunk numbered chunkNum. The pointer stays valid until the next miss,
  // reset or destruction. A chunk whose read fails is not kept. A chunk
  // never written comes as zeros; with wholeWithin (the array's sizes) only
  // its rows past the array are zeroed, for a caller that writes every
  // element inside the array and zeroes the rest of each row it ends at the
  // array's last column, before anything reads them.
  int getChunk(uint32_t chunkNum, NChunk<T>*& chunk, const TV_Oid& oid, bool compressed,
               const chunkSpec& spec, FlushInfo*& flushed, const uint32_t* wholeWithin = nullptr);
  // The held chunk chunkNum was read from a record it must not write (a
  // borrowed one): once changed, it is written as a new record.
  void detachRecord(uint32_t chunkNum);
  // Writes c as a new record in the data file with this cache's work
  // buffer, leaving c's dirty flag as it was.
  int writeNew(NChunk<T>& c, TV_Oid& oid, bool& compressed);
  // Writes bytes of a chunk's stored form as a new record in the data file
  // with this cache's work buffer (adtSM_ERROR when the access object
  // fails).
  int writeStored(const char* stored, uint32_t bytes, TV_Oid& oid, bool& compressed);
  uint32_t instanceSize() const;

 private:
  static constexpr uint32_t kNoChunk = 0xFFFFFFFF;

  // flushChunk; leaving: the chunk is being evicted, so its buffer need not
  // hold its elements after a successful write.
  int writeSlot(uint32_t slot, FlushInfo*& flushed, bool leaving);

  CacheEntry<T> _entries[kSlots];
  // Each slot's chunk number while it is valid, else kNoChunk: the lookup
  // scans these 800 bytes instead of the entries. Chunk numbers are below the
  // chunk count, itself at most 2^32 - 1.
  uint32_t _held[kSlots];
  uint32_t _nextVictim;
  uint32_t _cacheSize;
  bool _cacheAll;
  char* _comprBuf;  // owned, new[]
  uint32_t _comprBufLen;
  TV_Fid _dataFid;
  AdtAccess* _access;  // not owned
};

extern template class ChunkCache<char>;
extern template class ChunkCache<int>;
extern template class ChunkCache<unsigned short>;
extern template class ChunkCache<unsigned char>;
