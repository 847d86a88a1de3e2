// ChunkMgr<T>: the storage side of one chunked array value. It cuts the
// array into chunks by the shape rule, numbers them (row-major, last
// dimension fastest), keeps the chunk directory (per chunk the record id and
// compressed flag of its record) as one record in the array's master file
// while the chunks are records in its data file, owns the chunk cache and
// the chunk walk, and has a stored form of its own inside the array's record.
//
// Stored form, 8 * r + 52 bytes (r the rank, which the array's record holds
// before it), every field big-endian, starting at any byte position:
//   offset     size    field
//   0          4 * r   chunk extents, dimensions 0 to r - 1, u32 each
//   4 * r      4 * r   chunks per dimension, u32 each
//   8 * r      4       chunk count, u32
//   8 * r + 4  12      master file id (TV_Fid, tv_oid.h)
//   8 * r + 16 12      data file id (TV_Fid)
//   8 * r + 28 20      directory record id (TV_Oid)
//   8 * r + 48 4       highest chunk number written, u32; all ones for none
//
// Directory record: entries 0 to the highest chunk number stored, 24 bytes
// each, never compressed:
//   offset size field
//   0      20   the chunk record's id (TV_Oid); null for a chunk never written
//   20     4    flags, u32: bit 0 the record holds the compressed form; bit 1
//               the record is borrowed, another array's that this one reads
//               but never writes or destroys (a copy on write names the
//               records of the chunks it has not changed); other bits 0
// No two entries name one record, and none names the directory record.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "adt_error.h"
#include "cache_policy.h"
#include "chunk.h"
#include "chunk_cache.h"
#include "simple_iter.h"
#include "tv_oid.h"

class AdtAccess;
class LargeStoresAdt;

// One directory entry in memory; its record image is the 24 bytes above.
struct MasterEntry {
  TV_Oid oid;
  uint32_t compressed;
  bool borrowed;
};

// Results of type int are 0 or a data-type error number.
template <typename T>
class ChunkMgr {
 public:
  static constexpr uint32_t kNone = 0xFFFFFFFF;  // no chunk number
  static constexpr uint32_t kEntryBytes = 24;
  // Elements of one chunk the shape rule aims at: 128000 bytes.
  static constexpr uint32_t kTarget = 128000 / sizeof(T);

  explicit ChunkMgr(AdtAccess* access);
  // Writes nothing: the owner flushes first.
  ~ChunkMgr();
  ChunkMgr(const ChunkMgr&) = delete;
  ChunkMgr& operator=(const ChunkMgr&) = delete;

  // The empty state: no shape, no files, the cache back to one slot (the
  // owner applies its cache policy again), every directory entry null; the
  // directory's allocation stays. Changed chunks are dropped.
  void reset();
  // Rank and the array's dimension sizes (kept by reference), before
  // dbToMem.
  void init(uint32_t rank, uint32_t* dimSzs);
  // The shape for a new array; unlimited: the first dimension may grow.
  // adtOUT_OF_BOUNDS for a rank outside 1 to 5, a dimension of 0, or an
  // array or chunk grid beyond 2^32 - 1 elements or chunks.
  int initChunking(uint32_t rank, uint32_t* dimSzs, char unlimited, bool flag = false);
  int dimFromSize(char unlimited);
  // Steps 1 and 2 of the shape rule: chunks needed and chunks per bounded
  // dimension for E(T) elements each.
  static void estCksPDim(uint32_t rank, char unlimited, const uint32_t* dimSzs,
                         uint32_t& chunksNeeded, uint32_t& perDim);

  uint32_t rank() const { return _rank; }
  uint32_t chunkSize() const;
  uint32_t numChunks() const { return _numChunks; }
  uint32_t cksPDim(uint32_t i) const { return _chunksPerDim[i]; }
  const uint32_t* extents() const { return _extents; }
  TV_Fid master_fid() const { return _masterFid; }
  TV_Fid data_fid() const { return _dataFid; }
  const TV_Oid& masterOid() const { return _masterOid; }
  uint32_t maxChunk() const { return _maxChunk; }
  uint32_t storedMaxChunk() const { return _storedMaxChunk; }
  bool masterLoaded() const { return _masterLoaded; }
  bool masterDirty() const { return _masterDirty; }
  // Entry i of the directory, i below the entries allocated.
  const MasterEntry& entry(uint32_t i) const { return _masterData[i]; }
  ChunkCache<T>& cache() { return *_cache; }

  void calcOffset(const uint32_t* point, uint32_t* offsets) const;
  void cPtFromNum(uint32_t num, uint32_t* corner) const;

  // A new array's files from stores 0 (master) and 1 (data), and its empty
  // directory record; no record and null files in cache-all mode.
  int initFile(const LargeStoresAdt& stores);
  void allocMasterData(bool clear);
  void expandMasterData(uint32_t n);
  void updateMasterData(const FlushInfo* list);
  // Loads the directory on first need. adtSM_ERROR when the record cannot
  // be read, adtCORRUPT_ADT_DATA when it is not exactly the entries the
  // stored form promises, with known flags, a borrowed entry naming no
  // record, two entries naming one record or one naming the directory
  // record; the directory then stays not loaded.
  int getMasterData();

  // Flushes, then writes the stored form at out and advances out. The flush's
  // error, or adtINVALID_CALL for a manager without a directory record (a
  // cache-all manager has no files), writes nothing.
  int memToDb(char*& out);
  // Reads the stored form from in, len bytes available; init first. The
  // form is checked whole before anything is taken: adtCORRUPT_ADT_DATA for
  // too few bytes, an extent or chunk count of 0, chunks per dimension other
  // than those covering the array, a count other than their product, chunks
  // beyond 2^32 - 1 bytes or a highest chunk number not below the count.
  int dbToMem(const char* in, uint32_t len, bool flag = false);
  uint32_t _dbSize() const { return 8 * _rank + 52; }
  uint32_t instanceSize() const;

  // Chunk access (the pointer stays valid until the next request that
  // misses the cache). adtBAD_CHUNK_REQ for a number not below the count.
  int getChunk(uint32_t num, NChunk<T>*& chunk);
  // While on, a chunk never written comes with only its rows past the
  // array zeroed (ChunkCache::getChunk and its caller's part): for a copy
  // that writes every element of the array, which leaves it on no longer.
  void setWholeWrites(bool on) { _wholeWrites = on; }
  // Writes chunk num's stored form (the extents' elements, big-endian) as
  // its first record and enters it into the directory, bypassing the cache.
  // adtINVALID_CALL for a chunk that has a record or is in the cache (whose
  // copy would then go stale), nothing written.
  int storeNew(uint32_t num, const char* stored);
  int setCacheSize(uint32_t n) { return _cache->setCacheSize(n); }
  void setCacheAll() { _cache->setCacheAll(); }
  // The array's cache policy, when it is set: cache-all or a slot count.
  int applyCachePolicy(const CachePolicy& policy);
  // A walk over the chunks a hyperslab touches, or over every chunk; it
  // replaces a walk in progress.
  int beginAccess(const uint32_t* start, const uint32_t* edge, const uint32_t* stride);
  int beginAccessAll();
  // The walk's next chunk, or done at its end.
  int fetchChunk(NChunk<T>*& chunk, bool& done);
  // Hands each chunk of the walk to visit once: first those the cache
  // holds, then the others in increasing order. A pass over more chunks
  // than the cache holds, repeated, then misses only the chunks that did
  // not fit, instead of evicting every chunk just before it is asked for
  // again. The visit must not depend on the order (each chunk's own part
  // of a buffer, read or written).
  template <typename Visit>
  int visitHeldFirst(Visit&& visit);
  // Writes every changed chunk and brings the directory record level with
  // the directory. A failure leaves in the directory what was written; the
  // next flush stores the rest. adtINVALID_CALL, writing nothing, when
  // chunks changed in a manager without a directory record.
  int flushCache();
  // Destroys the record of every chunk ever written, in chunk order, then
  // the directory record; the cache's chunks are dropped unwritten. A
  // borrowed record is another array's: it is left as it is. The directory
  // in memory stays, its entries null.
  int dropLargeData();

  // The array's first dimension (unlimited) has grown to the size now in
  // its dimension sizes: more chunks along it, existing numbers unchanged.
  // adtOUT_OF_BOUNDS when the count would pass 2^32 - 1; a size that needs
  // no more chunks changes nothing.
  int growFirstDim();
  // This manager, of the same shape as src, takes the files of stores 0 and
  // 1 with a new directory record and a new record for each of src's
  // chunks; the next flush stores the directory.
  int copyChunksFrom(ChunkMgr& src, const LargeStoresAdt& stores);
  // As copyChunksFrom, but copying on write: the new directory borrows src's
  // records, and a chunk gets a record of its own (in the data file of
  // stores 1) only when it is written. src must hold its chunks in records:
  // adtINVALID_CALL for one without a directory record or with changed
  // chunks in its cache. Nothing of src is written.
  int shareChunksFrom(ChunkMgr& src, const LargeStoresAdt& stores);

 private:
  // Directory entries [first, first + n) as record bytes.
  std::unique_ptr<char[]> encodeEntries(uint32_t first, uint32_t n) const;
  // Takes the master and data files of stores 0 and 1 (a copy) and points
  // the cache at the data file.
  int takeFiles(const LargeStoresAdt& stores);
  // The start of a copy from src: the same shape (adtINVALID_CALL
  // otherwise), the files of stores, a new empty directory record.
  int beginCopyFrom(ChunkMgr& src, const LargeStoresAdt& stores);
  // Enters and frees a list from the cache.
  void takeFlushed(FlushInfo* list);

  uint32_t _rank;
  uint32_t _extents[kMaxChunkRank];
  uint32_t _chunksPerDim[kMaxChunkRank];
  uint32_t _numChunks;
  uint32_t* _dimSzs;         // the array's, not owned
  MasterEntry* _masterData;  // owned, new[]
  uint32_t _masterDataSz;
  TV_Oid _masterOid;
  TV_Fid _masterFid;
  TV_Fid _dataFid;
  bool _masterDirty;
  bool _masterLoaded;
  bool _wholeWrites = false;
  uint32_t _maxChunk;
  uint32_t _storedMaxChunk;
  ChunkCache<T>* _cache;  // owned
  AdtAccess* _access;     // not owned
  SimpleIter _iter;
};

template <typename T>
template <typename Visit>
int ChunkMgr<T>::visitHeldFirst(Visit&& visit) {
  // Nothing is evicted while only held chunks are fetched, so what the
  // first loop finds not held stays not held until the second fetches it.
  std::vector<uint32_t> missed;
  for (;;) {
    uint32_t num = 0;
    const int rc = _iter.nextChunk(num);
    if (rc == adtNO_MORE_CHUNKS) break;
    if (rc != 0) return ADT_SAVE_ERROR(rc);
    uint32_t slot;
    if (!_cache->chunkCached(num, slot)) {
      missed.push_back(num);
      continue;
    }
    NChunk<T>* c = nullptr;
    if (int grc = getChunk(num, c)) return ADT_TRACE(grc);
    if (int vrc = visit(*c)) return ADT_TRACE(vrc);
  }
  for (uint32_t num : missed) {
    NChunk<T>* c = nullptr;
    if (int grc = getChunk(num, c)) return ADT_TRACE(grc);
    if (int vrc = visit(*c)) return ADT_TRACE(vrc);
  }
  return 0;
}

extern template class ChunkMgr<char>;
extern template class ChunkMgr<int>;
extern template class ChunkMgr<unsigned short>;
extern template class ChunkMgr<unsigned char>;
