// ChunkMgr<T>: shape rule, numbering, directory, stored form, chunk access,
// walks, flush and drop (chunk_mgr.h).
#include "chunk_mgr.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "adt_error.h"
#include "array_check.h"
#include "large_stores.h"
#include "w_endian.h"

namespace {

// Adds the remainder test after dividing instead of computing a + b - 1, which would wrap for the
// saturated product in estCksPDim. b must not be 0. Example: 10 by 4 gives 2 + 1 = 3.
uint64_t ceilDiv(uint64_t a, uint64_t b) { return a / b + (a % b != 0); }

// The flags word of a directory entry.
constexpr uint32_t kCompressedFlag = 1;
// The two bits combine, so a compressed chunk in a borrowed record carries 3, the highest value
// getMasterData accepts.
constexpr uint32_t kBorrowedFlag = 2;

}  // namespace

template <typename T>
ChunkMgr<T>::ChunkMgr(AdtAccess* access)
    : _dimSzs(nullptr), _masterData(nullptr), _masterDataSz(0), _access(access) {
  // The cache must exist before reset runs, because reset calls into it.
  _cache = new (std::nothrow) ChunkCache<T>(access);
  ARRAY_CHECK(_cache != nullptr);
  reset();
}

template <typename T>
ChunkMgr<T>::~ChunkMgr() {
  delete[] _masterData;
  delete _cache;
}

// Keeps the allocated directory array for reuse and nulls its entries; allocMasterData replaces it
// when a larger shape needs more. The dimension array is merely forgotten, not freed, as it
// belongs to the caller.
template <typename T>
void ChunkMgr<T>::reset() {
  _rank = 0;
  for (uint32_t i = 0; i < kMaxChunkRank; ++i) _extents[i] = _chunksPerDim[i] = 0;
  _numChunks = 0;
  _dimSzs = nullptr;
  _masterDirty = _masterLoaded = _wholeWrites = false;
  _maxChunk = _storedMaxChunk = kNone;
  _masterOid.reset();
  _masterFid.reset();
  _dataFid.reset();
  _cache->reset();
  for (uint32_t i = 0; i < _masterDataSz; ++i) _masterData[i] = MasterEntry{TV_Oid::null, 0, false};
}

// Sets rank and dimensions without computing a shape, which is what dbToMem needs beforehand,
// since the stored form carries neither. The pointer is kept, so the caller's array must outlive
// its use here, and later changes to it are seen by growFirstDim.
template <typename T>
void ChunkMgr<T>::init(uint32_t rank, uint32_t* dimSzs) {
  _rank = rank;
  _dimSzs = dimSzs;
}

// The product of the bounded sizes saturates instead of wrapping: the rule
// refuses arrays past 32 bits, and an estimate for one stays large.
template <typename T>
void ChunkMgr<T>::estCksPDim(uint32_t rank, char unlimited, const uint32_t* dimSzs,
                             uint32_t& chunksNeeded, uint32_t& perDim) {
  // An unlimited first dimension stays out of the estimate, so the bounded dimensions alone decide
  // the split. With rank 1 nothing else is left to split, and the array is treated as bounded.
  const uint32_t f = unlimited != 0 && rank > 1 ? 1 : 0;
  uint64_t p = 1;
  for (uint32_t i = f; i < rank; ++i)
    p = dimSzs[i] != 0 && p > UINT64_MAX / dimSzs[i] ? UINT64_MAX : p * dimSzs[i];
  const uint64_t n = ceilDiv(p, kTarget);
  chunksNeeded = n > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(n);
  const uint32_t k = rank - f;
  // The k-th root rounded to the nearest integer: 10 chunks over 2 dimensions give 3.16, so 3. A
  // dimension of size 0 would yield 0 here; dimFromSize refuses such sizes before it divides by
  // this result.
  perDim = k == 0
               ? 1
               : static_cast<uint32_t>(std::pow(static_cast<double>(chunksNeeded), 1.0 / k) + 0.5);
}

template <typename T>
int ChunkMgr<T>::initChunking(uint32_t rank, uint32_t* dimSzs, char unlimited, bool) {
  _rank = rank;
  _dimSzs = dimSzs;
  return dimFromSize(unlimited);
}

// Derives extents and chunk counts from the dimension sizes. The bounded dimensions are split
// first; an unlimited first dimension then takes as many slices per chunk as the target size
// leaves room for.
template <typename T>
int ChunkMgr<T>::dimFromSize(char unlimited) {
  const uint32_t r = _rank;
  // A refused shape leaves rank and chunk count at 0, so getChunk and storeNew turn down any
  // number until a shape is set.
  const auto refuse = [&](const char* what) {
    _rank = 0;
    _numChunks = 0;
    for (uint32_t i = 0; i < kMaxChunkRank; ++i) _extents[i] = _chunksPerDim[i] = 0;
    return ADT_REPORT(adtOUT_OF_BOUNDS, what);
  };
  if (r == 0 || r > kMaxChunkRank || _dimSzs == nullptr) return refuse("an array of rank 1 to 5");
  const uint32_t f = unlimited != 0 && r > 1 ? 1 : 0;
  uint64_t p = 1;
  for (uint32_t i = 0; i < r; ++i) {
    if (_dimSzs[i] == 0) return refuse("an array dimension of size 0");
    // p is at most 32 bits wide before each multiplication, so the 64-bit product cannot wrap
    // before the next line tests it. An unlimited first dimension is not counted towards the
    // limit, though its size must still be non-zero.
    if (i >= f) p *= _dimSzs[i];
    if (p > UINT32_MAX) return refuse("an array of more than 4294967295 elements");
  }
  for (uint32_t i = r; i < kMaxChunkRank; ++i) _extents[i] = _chunksPerDim[i] = 0;
  uint32_t n, c;
  estCksPDim(r, unlimited, _dimSzs, n, c);
  uint64_t count = 1;
  // Provisional: with an extent of 1 here, chunkSize() below yields the size of one slice across
  // the bounded dimensions.
  if (f == 1) _extents[0] = 1;
  for (uint32_t i = f; i < r; ++i) {
    const uint32_t d = _dimSzs[i];
    // Rounding the extent down can give more chunks than estimated: size 100 split by 3 gives
    // extent 33, and covering 100 then takes 4 chunks. A dimension smaller than c gets extent 1,
    // since an extent of 0 would break the divisions that follow.
    _extents[i] = d / c != 0 ? d / c : 1;
    _chunksPerDim[i] = static_cast<uint32_t>(ceilDiv(d, _extents[i]));
    count *= _chunksPerDim[i];
  }
  if (f == 1) {
    _chunksPerDim[0] = _dimSzs[0];
    const uint32_t s = chunkSize();
    // Where at least two slices fit the target, several share a chunk. If a slice is a tenth of
    // kTarget, the extent becomes 10 and 25 rows need 3 chunks. Larger slices keep one row per
    // chunk.
    if (s < kTarget / 2) {
      _extents[0] = kTarget / s;
      _chunksPerDim[0] = static_cast<uint32_t>(ceilDiv(_dimSzs[0], _extents[0]));
    }
    count *= _chunksPerDim[0];
  }
  // The bounded dimensions cannot exceed this limit, as they have no more chunks than elements; it
  // takes an unlimited first dimension to get here.
  if (count > UINT32_MAX) return refuse("an array of more than 4294967295 chunks");
  _numChunks = static_cast<uint32_t>(count);
  return 0;
}

// Counts elements, not bytes. A chunk at the array's edge has the same size as the others, because
// the extents are not clipped to the dimensions.
template <typename T>
uint32_t ChunkMgr<T>::chunkSize() const {
  uint32_t n = 1;
  for (uint32_t i = 0; i < _rank; ++i) n *= _extents[i];
  return n;
}

template <typename T>
void ChunkMgr<T>::calcOffset(const uint32_t* point, uint32_t* offsets) const {
  // Position within the chunk, per dimension: coordinate 7 with extent 3 lies at offset 1. Extents
  // must be non-zero, so a shape has to be set first.
  for (uint32_t i = 0; i < _rank; ++i) offsets[i] = point[i] % _extents[i];
}

template <typename T>
void ChunkMgr<T>::cPtFromNum(uint32_t num, uint32_t* corner) const {
  chunkCorner(_rank, _extents, _chunksPerDim, num, corner);
}

// Store 0 receives the directory record and store 1 the chunks, so two stores are the minimum.
template <typename T>
int ChunkMgr<T>::takeFiles(const LargeStoresAdt& stores) {
  if (stores.storeCount() < 2)
    return ADT_REPORT(adtINVALID_CALL, "a chunked array's large stores: ", stores.storeCount());
  // Works on a copy because the caller's stores are const; the copy gets this manager's access if
  // it has none of its own.
  LargeStoresAdt local(stores);
  if (local.getAccessPtr() == nullptr) local.setAccessPtr(_access);
  // Data first: resolving store 0 also names every later store.
  _dataFid = local.fid(1);
  _masterFid = local.fid(0);
  _cache->setFid(_dataFid);
  return 0;
}

template <typename T>
int ChunkMgr<T>::initFile(const LargeStoresAdt& stores) {
  _maxChunk = _storedMaxChunk = kNone;
  _masterDirty = false;
  // When the cache holds everything, no record is created and the directory exists in memory
  // alone.
  if (_cache->cacheAll()) {
    _masterFid.reset();
    _dataFid.reset();
    _cache->setFid(_dataFid);
  } else {
    if (int rc = takeFiles(stores)) return ADT_TRACE(rc);
    // The directory record is created without content; the size passed is that of a full
    // directory. With _storedMaxChunk at kNone, the first flush appends entries from chunk 0.
    bool compressed = false;
    if (_access == nullptr ||
        _access->createRec(_masterFid, nullptr,
                           static_cast<unsigned long>(_numChunks) * kEntryBytes, _masterOid, false,
                           compressed, nullptr, 0) != 0)
      return ADT_SAVE_ERROR(adtSM_ERROR);
  }
  allocMasterData(true);
  _masterLoaded = true;
  return 0;
}

// Makes room for _numChunks entries and does not preserve old ones when it reallocates;
// expandMasterData does. Without clear, an array that is already large enough keeps stale entries,
// which the caller must overwrite.
template <typename T>
void ChunkMgr<T>::allocMasterData(bool clear) {
  if (_masterDataSz < _numChunks) {
    delete[] _masterData;
    _masterData = nullptr;
    _masterDataSz = 0;
    // Value-initialised: null ids, flags 0.
    _masterData = new (std::nothrow) MasterEntry[_numChunks]();
    ARRAY_CHECK(_masterData != nullptr);
    _masterDataSz = _numChunks;
  }
  if (clear)
    for (uint32_t i = 0; i < _numChunks; ++i) _masterData[i] = MasterEntry{TV_Oid::null, 0, false};
}

// With no directory allocated there is nothing to carry over; allocMasterData will size it from
// _numChunks later.
template <typename T>
void ChunkMgr<T>::expandMasterData(uint32_t n) {
  if (_masterData == nullptr || _masterDataSz >= n) return;
  MasterEntry* grown = new (std::nothrow) MasterEntry[n]();
  ARRAY_CHECK(grown != nullptr);
  for (uint32_t i = 0; i < _masterDataSz; ++i) grown[i] = _masterData[i];
  delete[] _masterData;
  _masterData = grown;
  _masterDataSz = n;
}

// Takes the record ids of written chunks into the directory and notes what flushCache must store:
// a raised _maxChunk leads to an append, _masterDirty to a rewrite.
template <typename T>
void ChunkMgr<T>::updateMasterData(const FlushInfo* list) {
  if (!_masterLoaded) return;
  for (const FlushInfo* f = list; f != nullptr; f = f->next) {
    const uint32_t n = f->chunkNum;
    // Every number the cache writes was checked below the count, which the
    // loaded directory holds.
    ARRAY_CHECK(n < _masterDataSz);
    MasterEntry& e = _masterData[n];
    const uint32_t flag = f->compressed ? 1 : 0;
    // Only entries already in the directory record call for a rewrite. With _storedMaxChunk 4, a
    // new record for chunk 3 sets the dirty flag, while chunk 6 just raises _maxChunk and entries
    // 5 and 6 are appended.
    if (_storedMaxChunk != kNone && n <= _storedMaxChunk &&
        (!(e.oid == f->oid) || e.compressed != flag || e.borrowed))
      _masterDirty = true;
    if (_maxChunk == kNone || _maxChunk < n) _maxChunk = n;
    // A written chunk has a record of its own, also where it had borrowed one.
    e = MasterEntry{f->oid, flag, false};
  }
}

template <typename T>
void ChunkMgr<T>::takeFlushed(FlushInfo* list) {
  updateMasterData(list);
  freeFlushList(list);
}

// Each entry is the record id followed by the big-endian flags word at byte 20, the layout
// getMasterData reads. Chunks never written are encoded with null ids, so an entry's position
// still gives its chunk number.
template <typename T>
std::unique_ptr<char[]> ChunkMgr<T>::encodeEntries(uint32_t first, uint32_t n) const {
  ARRAY_CHECK(static_cast<uint64_t>(first) + n <= _masterDataSz);
  std::unique_ptr<char[]> bytes(new (std::nothrow) char[static_cast<size_t>(n) * kEntryBytes]);
  ARRAY_CHECK(bytes != nullptr);
  for (uint32_t i = 0; i < n; ++i) {
    char* raw = bytes.get() + static_cast<size_t>(i) * kEntryBytes;
    const MasterEntry& e = _masterData[first + i];
    e.oid.toBytes(raw);
    w_be::store32(raw + 20,
                  (e.compressed != 0 ? kCompressedFlag : 0) | (e.borrowed ? kBorrowedFlag : 0));
  }
  return bytes;
}

template <typename T>
int ChunkMgr<T>::getMasterData() {
  if (_masterLoaded) return 0;
  // No entry was ever stored, so a directory of null ids is already correct and no read is needed.
  if (_storedMaxChunk == kNone) {
    allocMasterData(true);
    _masterLoaded = true;
    return 0;
  }
  // dbToMem took only a highest number below the count.
  ARRAY_CHECK(_storedMaxChunk < _numChunks);
  allocMasterData(false);
  // The record ends at the highest stored chunk, not at _numChunks: a highest number of 4 means 5
  // entries.
  const uint32_t n = _storedMaxChunk + 1;
  const unsigned long want = static_cast<unsigned long>(n) * kEntryBytes;
  std::unique_ptr<char[]> bytes(new (std::nothrow) char[want]);
  ARRAY_CHECK(bytes != nullptr);
  unsigned long got = 0;
  if (_access == nullptr ||
      _access->getRecord(_masterOid, bytes.get(), want, got, false, nullptr, 0) != 0)
    return ADT_SAVE_ERROR(adtSM_ERROR);
  if (got != want)
    return ADT_REPORT(adtCORRUPT_ADT_DATA, "a chunk directory of ", got, " bytes where ", want,
                      " belong");
  // Checked whole before any entry is taken. Two entries naming one record
  // would make a write to one chunk show in the other, and an entry naming
  // the directory record would write elements over it.
  std::vector<TV_Oid> named;
  named.reserve(n + 1);
  named.push_back(_masterOid);
  for (uint32_t i = 0; i < n; ++i) {
    const char* raw = bytes.get() + static_cast<size_t>(i) * kEntryBytes;
    const uint32_t flag = w_be::load32(raw + 20);
    if (flag > (kCompressedFlag | kBorrowedFlag))
      return ADT_REPORT(adtCORRUPT_ADT_DATA, "a chunk directory entry with flag ", flag);
    TV_Oid oid;
    oid.fromBytes(raw);
    if (oid.isEmpty()) {
      if (flag & kBorrowedFlag)
        return ADT_REPORT(adtCORRUPT_ADT_DATA, "chunk ", i, " borrows no record");
      continue;
    }
    named.push_back(oid);
  }
  // Sorting puts equal ids side by side, so one pass over neighbours finds any duplicate: 3, 7, 3
  // becomes 3, 3, 7. Null ids were left out above, as many chunks may lack a record.
  std::sort(named.begin(), named.end());
  if (std::adjacent_find(named.begin(), named.end()) != named.end())
    return ADT_REPORT(adtCORRUPT_ADT_DATA, "a chunk directory naming one record twice");
  // Entries are taken after every check has passed. A refusal above leaves _masterLoaded false, so
  // the next call reads the record again.
  for (uint32_t i = 0; i < n; ++i) {
    const char* raw = bytes.get() + static_cast<size_t>(i) * kEntryBytes;
    const uint32_t flag = w_be::load32(raw + 20);
    _masterData[i].oid.fromBytes(raw);
    _masterData[i].compressed = flag & kCompressedFlag;
    _masterData[i].borrowed = (flag & kBorrowedFlag) != 0;
  }
  // The array may be reused from an earlier shape, and allocMasterData was told not to clear it.
  for (uint32_t i = n; i < _numChunks; ++i) _masterData[i] = MasterEntry{TV_Oid::null, 0, false};
  _masterLoaded = true;
  return 0;
}

// Writes 8 bytes per dimension plus 52, so 68 bytes for rank 2, and moves out past them. The
// caller must provide that much room; on failure out stays where it was.
template <typename T>
int ChunkMgr<T>::memToDb(char*& out) {
  if (_masterOid.isEmpty()) return ADT_REPORT(adtINVALID_CALL, "storing an array without files");
  // Flushing comes first because it can raise _maxChunk. Written earlier, the number could
  // disagree with the length of the directory record, which getMasterData checks.
  if (int rc = flushCache()) return ADT_TRACE(rc);
  char* p = out;
  for (uint32_t i = 0; i < _rank; ++i, p += 4) w_be::store32(p, _extents[i]);
  for (uint32_t i = 0; i < _rank; ++i, p += 4) w_be::store32(p, _chunksPerDim[i]);
  w_be::store32(p, _numChunks);
  _masterFid.toBytes(p + 4);
  _dataFid.toBytes(p + 16);
  _masterOid.toBytes(p + 28);
  w_be::store32(p + 48, _maxChunk);
  out = p + 52;
  return 0;
}

// Needs init beforehand for rank and dimensions. Values are read into locals and checked against
// the dimensions before any member changes, so refused input leaves the manager as it was.
template <typename T>
int ChunkMgr<T>::dbToMem(const char* in, uint32_t len, bool) {
  if (_dimSzs == nullptr)
    return ADT_REPORT(adtINVALID_CALL, "a chunk manager's stored form without dimensions");
  const uint32_t r = _rank;
  const auto corrupt = [](const char* what) { return ADT_REPORT(adtCORRUPT_ADT_DATA, what); };
  if (r == 0 || r > kMaxChunkRank) return corrupt("a chunked array of rank 0 or above 5");
  if (len < _dbSize()) return corrupt("a chunk manager's stored form cut short");
  uint32_t ext[kMaxChunkRank], per[kMaxChunkRank];
  // Starting at the element size makes the limit below apply to a chunk's bytes, not just its
  // elements. Both products are tested at each step, so neither can wrap in 64 bits.
  uint64_t product = 1, chunkBytes = sizeof(T);
  for (uint32_t i = 0; i < r; ++i) {
    ext[i] = w_be::load32(in + 4 * i);
    per[i] = w_be::load32(in + 4 * (r + i));
    if (ext[i] == 0) return corrupt("a chunk extent of 0");
    // Exactly the chunks that cover the dimension, so every element's chunk
    // number lies below the count.
    if (per[i] != ceilDiv(_dimSzs[i], ext[i]) || per[i] == 0)
      return corrupt("chunks per dimension that do not cover the array");
    product *= per[i];
    chunkBytes *= ext[i];
    if (product > UINT32_MAX || chunkBytes > UINT32_MAX)
      return corrupt("a chunk grid beyond 32 bits");
  }
  const char* p = in + 8 * r;
  const uint32_t count = w_be::load32(p);
  const uint32_t highest = w_be::load32(p + 48);
  if (count != product) return corrupt("a chunk count other than the grid's");
  // getMasterData relies on this bound when it sizes its read and fills the directory. kNone means
  // no chunk was ever written.
  if (highest != kNone && highest >= count) return corrupt("a highest chunk beyond the count");
  for (uint32_t i = 0; i < r; ++i) {
    _extents[i] = ext[i];
    _chunksPerDim[i] = per[i];
  }
  for (uint32_t i = r; i < kMaxChunkRank; ++i) _extents[i] = _chunksPerDim[i] = 0;
  _numChunks = count;
  _masterFid.fromBytes(p + 4);
  _dataFid.fromBytes(p + 16);
  _masterOid.fromBytes(p + 28);
  // The two are equal because the record holds entries up to exactly this chunk. The directory
  // itself is not read here; getMasterData does that on first use.
  _maxChunk = _storedMaxChunk = highest;
  _cache->setFid(_dataFid);
  return 0;
}

template <typename T>
uint32_t ChunkMgr<T>::instanceSize() const {
  // Counts the directory by its allocated length, which can exceed _numChunks after a larger
  // shape, and at the stored size of an entry.
  return static_cast<uint32_t>(sizeof(*this)) + kEntryBytes * _masterDataSz +
         _cache->instanceSize();
}

// Brings a chunk into the cache through its directory entry. Making room may write out other
// chunks, whose new record ids must enter the directory before anything else happens.
template <typename T>
int ChunkMgr<T>::getChunk(uint32_t num, NChunk<T>*& chunk) {
  if (num >= _numChunks) return ADT_REPORT(adtBAD_CHUNK_REQ, "chunk ", num, " of ", _numChunks);
  if (!_masterLoaded)
    if (int rc = getMasterData()) return ADT_TRACE(rc);
  chunkSpec spec{_rank, {}, {}};
  for (uint32_t i = 0; i < _rank; ++i) spec._dimSzs[i] = _extents[i];
  cPtFromNum(num, spec._cPt);
  FlushInfo* flushed = nullptr;
  const MasterEntry& e = _masterData[num];
  // Copied before the cache call, since takeFlushed may rewrite directory entries. The entry
  // itself stays marked as borrowed until a write reports a new record through updateMasterData.
  const bool borrowed = e.borrowed;
  const int rc = _cache->getChunk(num, chunk, e.oid, e.compressed != 0, spec, flushed,
                                  _wholeWrites ? _dimSzs : nullptr);
  // A chunk an eviction wrote keeps its record id also when the read failed.
  takeFlushed(flushed);
  if (rc != 0) return ADT_TRACE(rc);
  // Another array's record is never written: a change goes to a new one.
  if (borrowed) _cache->detachRecord(num);
  return 0;
}

// Writes a whole chunk straight to a record, bypassing the cache. The chunk may have neither a
// record nor a cached copy: the first would be orphaned, and the second could later replace what
// is written here.
template <typename T>
int ChunkMgr<T>::storeNew(uint32_t num, const char* stored) {
  if (num >= _numChunks) return ADT_REPORT(adtBAD_CHUNK_REQ, "chunk ", num, " of ", _numChunks);
  if (!_masterLoaded)
    if (int rc = getMasterData()) return ADT_TRACE(rc);
  uint32_t slot = 0;
  if (!_masterData[num].oid.isEmpty() || _cache->chunkCached(num, slot))
    return ADT_REPORT(adtINVALID_CALL, "chunk ", num, " stored anew");
  uint64_t bytes = sizeof(T);
  for (uint32_t i = 0; i < _rank; ++i) bytes *= _extents[i];
  FlushInfo f{num, TV_Oid::null, false, nullptr};
  if (int rc = _cache->writeStored(stored, static_cast<uint32_t>(bytes), f.oid, f.compressed))
    return ADT_TRACE(rc);
  // The one-element list lives on the stack, so it goes to updateMasterData directly and not
  // through takeFlushed, which would free it.
  updateMasterData(&f);
  return 0;
}

template <typename T>
int ChunkMgr<T>::applyCachePolicy(const CachePolicy& policy) {
  // An uninitialised policy leaves the cache settings alone, and caching everything takes
  // precedence over a chunk count.
  if (!policy._initialized) return 0;
  if (policy._cacheAll) {
    setCacheAll();
    return 0;
  }
  if (int rc = setCacheSize(policy._numChunks)) return ADT_TRACE(rc);
  return 0;
}

template <typename T>
int ChunkMgr<T>::beginAccess(const uint32_t* start, const uint32_t* edge, const uint32_t* stride) {
  _iter.init(_rank, _extents, _dimSzs, _chunksPerDim);
  if (int rc = _iter.initAccess(start, edge, stride)) return ADT_TRACE(rc);
  return 0;
}

template <typename T>
int ChunkMgr<T>::beginAccessAll() {
  // The rank is checked before the fixed-size arrays below are filled. Resetting the iterator
  // keeps a failed start from continuing an earlier walk.
  if (_rank == 0 || _rank > kMaxChunkRank || _dimSzs == nullptr) {
    _iter.reset();
    return ADT_SAVE_ERROR(adtINVALID_CALL);
  }
  uint32_t zeros[kMaxChunkRank] = {}, ones[kMaxChunkRank];
  for (uint32_t i = 0; i < _rank; ++i) ones[i] = 1;
  if (int rc = beginAccess(zeros, _dimSzs, ones)) return ADT_TRACE(rc);
  return 0;
}

// Returns the next chunk of the walk begun by beginAccess or beginAccessAll. The end is not an
// error: it returns 0 with done set and leaves chunk untouched, so callers must test done before
// using it.
template <typename T>
int ChunkMgr<T>::fetchChunk(NChunk<T>*& chunk, bool& done) {
  done = false;
  uint32_t num = 0;
  const int rc = _iter.nextChunk(num);
  if (rc == adtNO_MORE_CHUNKS) {
    done = true;
    return 0;
  }
  if (rc != 0) return ADT_SAVE_ERROR(rc);
  if (int grc = getChunk(num, chunk)) return ADT_TRACE(grc);
  return 0;
}

// Chunks are written before the directory, because writing them produces the record ids it stores.
// New entries are then appended, and changed old ones cause a rewrite of the whole directory.
template <typename T>
int ChunkMgr<T>::flushCache() {
  if (_masterOid.isEmpty()) {
    // No files to write to: changed chunks would be lost.
    if (_cache->anyDirty())
      return ADT_REPORT(adtINVALID_CALL, "changed chunks of an array without files");
    return 0;
  }
  if (_access == nullptr) return ADT_REPORT(adtINVALID_CALL, "a flush without record access");
  FlushInfo* list = nullptr;
  const int rc = _cache->flushCache(list);
  // Taken even if the flush failed part way: chunks written before the failure may have new
  // records that the directory must name.
  takeFlushed(list);
  if (rc != 0) return ADT_TRACE(rc);
  if (_maxChunk != kNone && (_storedMaxChunk == kNone || _maxChunk > _storedMaxChunk)) {
    // Starts right after the last stored entry, so the record has no gaps. With 4 stored and a new
    // highest of 6, n is 2 and entries 5 and 6 are appended, 5 with a null id if it was never
    // written.
    const uint32_t first = _storedMaxChunk == kNone ? 0 : _storedMaxChunk + 1;
    const uint32_t n = _maxChunk - first + 1;
    const std::unique_ptr<char[]> bytes = encodeEntries(first, n);
    const int arc =
        _access->appendRec(_masterOid, bytes.get(), static_cast<unsigned long>(n) * kEntryBytes);
    if (arc != 0) return ADT_SAVE_ERROR(adtSM_ERROR);
    _storedMaxChunk = _maxChunk;
  }
  if (_masterDirty) {
    // Uses the number the append may just have raised, so the rewrite includes the appended
    // entries and does not shorten the record. The dirty flag is set only when entries are stored,
    // so this is not kNone here.
    const uint32_t n = _storedMaxChunk + 1;
    const std::unique_ptr<char[]> bytes = encodeEntries(0, n);
    bool compressed = false;
    const int urc =
        _access->updateRec(_masterOid, bytes.get(), static_cast<unsigned long>(n) * kEntryBytes,
                           false, compressed, nullptr, 0);
    if (urc != 0) return ADT_SAVE_ERROR(adtSM_ERROR);
    // Cleared after success only, so a failed rewrite is tried again by the next flush.
    _masterDirty = false;
  }
  return 0;
}

template <typename T>
int ChunkMgr<T>::dropLargeData() {
  // The directory is the only list of the chunk records, so it must be in memory before they can
  // be destroyed.
  if (!_masterLoaded)
    if (int rc = getMasterData()) return ADT_TRACE(rc);
  if (_access == nullptr) return ADT_REPORT(adtINVALID_CALL, "a drop without record access");
  // Nothing held for the records may be written back over them later.
  _cache->dropAll();
  for (uint32_t i = 0; i < _numChunks; ++i) {
    MasterEntry& e = _masterData[i];
    // A chunk never written has no record to destroy; a borrowed record
    // still belongs to the array that lent it.
    if (!e.oid.isEmpty() && !e.borrowed && _access->destroyRecord(e.oid) != 0)
      return ADT_SAVE_ERROR(adtSM_ERROR);
    // Destroyed: a repeated drop after a failure skips it.
    e = MasterEntry{TV_Oid::null, 0, false};
  }
  // The directory record goes last, so a failure among the chunks leaves it in place. Its id is
  // then cleared, and flushCache treats the array as one without files.
  if (!_masterOid.isEmpty()) {
    if (_access->destroyRecord(_masterOid) != 0) return ADT_SAVE_ERROR(adtSM_ERROR);
    _masterOid.reset();
  }
  return 0;
}

// Call after the caller has raised the first dimension in its own array. With extent 4, going from
// 10 to 17 rows raises 3 chunks to 5; at 2 chunks per step, the total goes from 6 to 6 / 3 * 5 =
// 10.
template <typename T>
int ChunkMgr<T>::growFirstDim() {
  if (_rank == 0 || _dimSzs == nullptr)
    return ADT_REPORT(adtINVALID_CALL, "growing an array without shape");
  const uint64_t per = ceilDiv(_dimSzs[0], _extents[0]);
  // Growth that still fits the last chunk needs no new ones, and a smaller size does not reduce
  // the grid.
  if (per <= _chunksPerDim[0]) return 0;
  const uint64_t count = static_cast<uint64_t>(_numChunks) / _chunksPerDim[0] * per;
  if (count > UINT32_MAX)
    return ADT_REPORT(adtOUT_OF_BOUNDS, "an array of more than 4294967295 chunks");
  _chunksPerDim[0] = static_cast<uint32_t>(per);
  _numChunks = static_cast<uint32_t>(count);
  expandMasterData(_numChunks);
  return 0;
}

// Gives this array new files and an empty, loaded directory ahead of a copy or share. Shapes must
// match exactly, because the callers carry chunk numbers over unchanged.
template <typename T>
int ChunkMgr<T>::beginCopyFrom(ChunkMgr& src, const LargeStoresAdt& stores) {
  bool same = &src != this && src._rank == _rank && src._numChunks == _numChunks;
  for (uint32_t i = 0; same && i < _rank; ++i)
    same = src._extents[i] == _extents[i] && src._chunksPerDim[i] == _chunksPerDim[i];
  if (!same) return ADT_REPORT(adtINVALID_CALL, "copying chunks between arrays of other shapes");
  // Chunks held for the old files must never be written to them now.
  _cache->dropAll();
  if (int rc = takeFiles(stores)) return ADT_TRACE(rc);
  // Sized for at least 1000 entries, even when the array has fewer chunks now.
  const unsigned long hint =
      static_cast<unsigned long>(_numChunks > 1000 ? _numChunks : 1000) * kEntryBytes;
  bool compressed = false;
  if (_access == nullptr ||
      _access->createRec(_masterFid, nullptr, hint, _masterOid, false, compressed, nullptr, 0) != 0)
    return ADT_SAVE_ERROR(adtSM_ERROR);
  allocMasterData(true);
  _masterLoaded = true;
  _masterDirty = false;
  _maxChunk = _storedMaxChunk = kNone;
  return 0;
}

template <typename T>
int ChunkMgr<T>::shareChunksFrom(ChunkMgr& src, const LargeStoresAdt& stores) {
  // Chunks held only in src's cache have no record to borrow.
  if (src._masterOid.isEmpty() || src._cache->anyDirty())
    return ADT_REPORT(adtINVALID_CALL, "sharing chunks that are not all in records");
  if (!src._masterLoaded)
    if (int rc = src.getMasterData()) return ADT_TRACE(rc);
  if (int rc = beginCopyFrom(src, stores)) return ADT_TRACE(rc);
  // kNone is a marker, not a chunk number, and must not become the loop's bound.
  if (src._maxChunk == kNone) return 0;
  for (uint32_t num = 0; num <= src._maxChunk; ++num) {
    const MasterEntry& e = src._masterData[num];
    if (e.oid.isEmpty()) continue;
    // Takes the id but not the ownership: dropLargeData skips such a record, and getChunk detaches
    // it so that changes go to a new one. The lender's records must therefore stay in place while
    // they are borrowed.
    _masterData[num] = MasterEntry{e.oid, e.compressed, true};
    _maxChunk = num;
  }
  return 0;
}

// Gives every chunk a record of its own, including chunks src never wrote. Reading through src's
// cache may evict and write src's changed chunks. The new directory entries reach their record at
// the next flush.
template <typename T>
int ChunkMgr<T>::copyChunksFrom(ChunkMgr& src, const LargeStoresAdt& stores) {
  if (int rc = beginCopyFrom(src, stores)) return ADT_TRACE(rc);
  bool compressed = false;
  for (uint32_t num = 0; num < _numChunks; ++num) {
    NChunk<T>* chunk = nullptr;
    if (int rc = src.getChunk(num, chunk)) return ADT_TRACE(rc);
    TV_Oid oid;
    if (int rc = _cache->writeNew(*chunk, oid, compressed)) return ADT_TRACE(rc);
    // Entered chunk by chunk, so after a failure the directory still names the records written so
    // far and dropLargeData can destroy them.
    _masterData[num] = MasterEntry{oid, compressed ? 1u : 0u, false};
    _maxChunk = num;
  }
  return 0;
}

// The member definitions live in this source file, so a further element type needs its own line
// here or its users will not link.
template class ChunkMgr<char>;
template class ChunkMgr<int>;
template class ChunkMgr<unsigned short>;
template class ChunkMgr<unsigned char>;
