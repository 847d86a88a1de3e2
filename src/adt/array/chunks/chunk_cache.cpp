// ChunkCache<T>: lookup, cyclic eviction with write-back, flushes
// (chunk_cache.h).
#include "chunk_cache.h"

#include <new>

#include "adt_error.h"
#include "array_check.h"
#include "base_adt.h"

// Keeps recently used chunks in a fixed set of slots and writes changed ones back when they are
// evicted or flushed. getChunk searches _held; on a miss, getCacheSlot frees a slot, writing its
// old chunk through writeSlot, and the new chunk is then read or zeroed. A write can change a
// chunk's record and compressed flag, so each one yields a FlushInfo that the caller must enter in
// its chunk directory and release with freeFlushList. One compression buffer serves all reads and
// writes.
void freeFlushList(FlushInfo* list) {
  while (list != nullptr) {
    FlushInfo* next = list->next;
    delete list;
    list = next;
  }
}

template <typename T>
ChunkCache<T>::ChunkCache(AdtAccess* access)
    : _comprBuf(nullptr), _comprBufLen(0), _access(access) {
  reset();
}

template <typename T>
ChunkCache<T>::~ChunkCache() {
  // Nothing is written back here; changed chunks must be flushed before the cache goes away.
  delete[] _comprBuf;
}

template <typename T>
void ChunkCache<T>::reset() {
  _dataFid.reset();
  _cacheSize = 1;
  _cacheAll = false;
  _nextVictim = 0;
  dropAll();
}

// Drops changed chunks unwritten, so flush first if they matter. It covers all kSlots, not just
// the _cacheSize in use.
template <typename T>
void ChunkCache<T>::dropAll() {
  for (uint32_t i = 0; i < kSlots; ++i) {
    _entries[i].reset();
    _held[i] = kNoChunk;
  }
}

template <typename T>
int ChunkCache<T>::setCacheSize(uint32_t n) {
  if (n > kSlots) return ADT_SAVE_ERROR(adtINVALID_CACHE_SZ);
  // The size only grows: with 4 slots in use, a request for 2 succeeds and keeps 4. Shrinking
  // would leave held chunks outside the range the loops search. It also stays at least 1, which
  // chooseReplace needs for its modulo.
  if (n > _cacheSize) _cacheSize = n;
  return 0;
}

template <typename T>
bool ChunkCache<T>::chunkCached(uint32_t chunkNum, uint32_t& slot) const {
  for (uint32_t i = 0; i < _cacheSize; ++i)
    if (_held[i] == chunkNum) {
      slot = i;
      return true;
    }
  return false;
}

template <typename T>
bool ChunkCache<T>::anyDirty() const {
  for (uint32_t i = 0; i < _cacheSize; ++i)
    if (_entries[i]._valid && _entries[i]._chunk->dirty()) return true;
  return false;
}

template <typename T>
int ChunkCache<T>::chooseReplace(uint32_t& slot) {
  slot = _nextVictim;
  // With three slots the victims are 0, 1, 2, 0. The cursor moves on even if the victim's write
  // then fails, so the next attempt tries another slot.
  _nextVictim = (_nextVictim + 1) % _cacheSize;
  return 0;
}

template <typename T>
int ChunkCache<T>::getCacheSlot(uint32_t& slot, FlushInfo*& flushed) {
  flushed = nullptr;
  uint32_t s = 0;
  while (s < _cacheSize && _entries[s]._valid) ++s;
  if (s == _cacheSize) {
    // In this mode nothing may be evicted, so a full cache is an error.
    if (_cacheAll) return ADT_SAVE_ERROR(adtCACHE_OVERFLOW);
    chooseReplace(s);
    // A victim that cannot be written stays held and changed.
    if (int rc = writeSlot(s, flushed, true)) return ADT_TRACE(rc);
  }
  CacheEntry<T>& e = _entries[s];
  e.reset();
  // The slot counts as free until getChunk marks it valid, so a failure in between leaves no
  // half-loaded chunk to be found.
  _held[s] = kNoChunk;
  if (e._chunk == nullptr) {
    e._chunk = new (std::nothrow) NChunk<T>();
    ARRAY_CHECK(e._chunk != nullptr);
  }
  slot = s;
  return 0;
}

template <typename T>
int ChunkCache<T>::writeSlot(uint32_t slot, FlushInfo*& flushed, bool leaving) {
  flushed = nullptr;
  CacheEntry<T>& e = _entries[slot];
  if (!e._valid || e._chunk->dirty() != 1) return 0;
  bool wasCompressed = false;
  int rc;
  // writeOut leaves the buffer in stored order, which is acceptable only because getCacheSlot
  // empties the slot right afterwards. A chunk that stays must go through create or update.
  if (leaving)
    rc = e._chunk->writeOut(e._oid, _dataFid, _access, wasCompressed, _comprBuf, _comprBufLen);
  else if (e._oid.isEmpty())
    rc = e._chunk->create(e._oid, _dataFid, _access, wasCompressed, _comprBuf, _comprBufLen);
  else
    rc = e._chunk->update(e._oid, _access, wasCompressed, _comprBuf, _comprBufLen);
  if (rc != 0) return ADT_TRACE(rc);
  FlushInfo* f = new (std::nothrow) FlushInfo{e._chunkNum, TV_Oid::null, wasCompressed, nullptr};
  ARRAY_CHECK(f != nullptr);
  f->oid = e._oid;  // the members; the fillers stay zero
  flushed = f;
  return 0;
}

template <typename T>
int ChunkCache<T>::flushCache(FlushInfo*& flushed) {
  flushed = nullptr;
  for (uint32_t s = 0; s < _cacheSize; ++s) {
    FlushInfo* f = nullptr;
    // On failure, flushed already lists the slots written before this one; the caller must still
    // record and free those entries.
    if (int rc = flushChunk(s, f)) return ADT_TRACE(rc);
    if (f != nullptr) {
      // Entries are put in front, so writing slots 0 and 2 gives the list 2, 0.
      f->next = flushed;
      flushed = f;
    }
  }
  return 0;
}

template <typename T>
int ChunkCache<T>::getChunk(uint32_t chunkNum, NChunk<T>*& chunk, const TV_Oid& oid,
                            bool compressed, const chunkSpec& spec, FlushInfo*& flushed,
                            const uint32_t* wholeWithin) {
  uint32_t s;
  // A hit ignores oid, compressed and spec, and leaves flushed untouched, so the caller should
  // pass it in as null.
  if (chunkCached(chunkNum, s)) {
    chunk = _entries[s]._chunk;
    return 0;
  }
  if (int rc = getCacheSlot(s, flushed)) return ADT_TRACE(rc);
  CacheEntry<T>& e = _entries[s];
  e._chunkNum = chunkNum;
  e._oid = oid;
  // From here on a failure can still return an entry in flushed for the evicted chunk, whose
  // record has already been written.
  if (int rc = e._chunk->init(spec)) return ADT_TRACE(rc);
  if (!oid.isEmpty()) {
    // A chunk that could not be read is not kept: neither served from the
    // slot nor written back over its record.
    if (int rc = e._chunk->fetch(oid, _access, compressed, _comprBuf, _comprBufLen)) {
      e.reset();
      return ADT_TRACE(rc);
    }
  } else if (wholeWithin != nullptr) {
    // The caller is about to overwrite every row inside the array, so only the rows beyond it are
    // zeroed; otherwise they would keep elements of the slot's previous chunk.
    e._chunk->fillRowsBeyond(wholeWithin, T());
  } else {
    e._chunk->fill(T());
  }
  e._valid = true;
  _held[s] = chunkNum;
  // The pointer is good only while the chunk keeps its slot; a later miss may reuse the object for
  // another chunk.
  chunk = e._chunk;
  return 0;
}

template <typename T>
void ChunkCache<T>::detachRecord(uint32_t chunkNum) {
  uint32_t s;
  // With its oid cleared, the chunk's next write creates a new record and leaves the old one
  // alone. The chunk is not marked dirty, and one that is not cached is unaffected.
  if (chunkCached(chunkNum, s)) _entries[s]._oid = TV_Oid::null;
}

template <typename T>
int ChunkCache<T>::writeNew(NChunk<T>& c, TV_Oid& oid, bool& compressed) {
  return c.writeNew(oid, _dataFid, _access, compressed, _comprBuf, _comprBufLen);
}

template <typename T>
int ChunkCache<T>::writeStored(const char* stored, uint32_t bytes, TV_Oid& oid, bool& compressed) {
  if (_access == nullptr) return ADT_REPORT(adtINVALID_CALL, "a chunk write without record access");
  growComprBuffer(_comprBuf, _comprBufLen, bytes);
  // stored must already be in big-endian form; no swap happens here.
  if (_access->createRec(_dataFid, stored, bytes, oid, true, compressed, _comprBuf, _comprBufLen))
    return ADT_SAVE_ERROR(adtSM_ERROR);
  return 0;
}

template <typename T>
uint32_t ChunkCache<T>::instanceSize() const {
  uint32_t n = static_cast<uint32_t>(sizeof(*this)) + _comprBufLen;
  for (const CacheEntry<T>& e : _entries)
    if (e._chunk != nullptr) n += e._chunk->instanceSize();
  return n;
}

template class ChunkCache<char>;
template class ChunkCache<int>;
template class ChunkCache<unsigned short>;
template class ChunkCache<unsigned char>;
