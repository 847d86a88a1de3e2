// NArrayAdt<T>: creation at a shape, growth of an UNLIMITED first dimension
// (into chunks when the local form no longer holds it), and element and
// hyperslab access, to and from a caller's buffer or another array
// (n_array_adt.h). Every size product is formed in 64 bits and checked
// before anything is allocated, grown or copied.
#include <algorithm>
#include <cstring>
#include <new>

#include "array_check.h"
#include "large_stores.h"
#include "n_array_adt.h"

template <typename T>
int NArrayAdt<T>::createArray(uint32_t rank, const uint32_t* sizes, const LargeStoresAdt& stores) {
  if (rank < 1 || rank > kMaxRank || sizes == nullptr) return ADT_SAVE_ERROR(adtINVALID_DIMS);
  uint64_t count = 1;
  for (uint32_t i = 0; i < rank; ++i) count *= sizes[i];
  if (count * sizeof(T) > UINT32_MAX) return ADT_SAVE_ERROR(adtINVALID_DIMS);
  reset();
  arrRank = rank;
  for (uint32_t i = 0; i < kMaxRank; ++i) arrDimSzs[i] = i < rank ? sizes[i] : 0;
  if (count * sizeof(T) <= kMaxLocalBytes) {
    flags = kLocal;
    if (localChunk == nullptr) {
      localChunk = new (std::nothrow) NChunk<T>;
      ARRAY_CHECK(localChunk != nullptr);
    }
    if (int rc = localChunk->init(arrRank, allZeros, arrDimSzs)) return ADT_TRACE(rc);
    // A reused buffer keeps the elements of the value it held before.
    localChunk->fill(T());
    return 0;
  }
  flags = 0;
  int rc = allocChunkMgr();
  if (rc == 0) rc = chunkMgr->initChunking(arrRank, arrDimSzs, 0);
  // The value has just become chunked: its policy holds for the emptied
  // cache (and a cache-all policy must be in place before the files).
  if (rc == 0 && cp._initialized) rc = setCachePolicy();
  if (rc == 0) rc = chunkMgr->initFile(stores);
  if (rc != 0) {
    // No directory: the value answers every access with adtINVALID_CALL.
    if (chunkMgr != nullptr) chunkMgr->reset();
    return ADT_TRACE(rc);
  }
  return 0;
}

template <typename T>
int NArrayAdt<T>::checkAccess() const {
  if (isExternal()) return ADT_SAVE_ERROR(adtLARGE_UNLOADED);
  if (arrRank < 1 || arrRank > kMaxRank) return ADT_SAVE_ERROR(adtINVALID_CALL);
  if (islocal()) {
    if (!localChunkFits()) return ADT_SAVE_ERROR(adtINVALID_CALL);
  } else if (chunkMgr == nullptr || chunkMgr->rank() != arrRank) {
    return ADT_SAVE_ERROR(adtINVALID_CALL);
  }
  return 0;
}

template <typename T>
int NArrayAdt<T>::verifyExpand(const uint32_t* corner, const uint32_t* edges,
                               const uint32_t* strides, bool write, const LargeStoresAdt* stores) {
  for (uint32_t i = 0; i < arrRank; ++i) {
    const uint64_t last =
        static_cast<uint64_t>(corner[i]) + static_cast<uint64_t>(edges[i] - 1) * strides[i];
    if (last < arrDimSzs[i]) continue;
    if (i == 0 && write && unlimDim() && stores != nullptr) {
      const uint64_t grown =
          static_cast<uint64_t>(corner[0]) + static_cast<uint64_t>(edges[0]) * strides[0];
      // The grown shape must have a 32-bit element count and byte size too.
      uint64_t bytes = grown * sizeof(T);
      for (uint32_t d = 1; d < arrRank && bytes <= UINT32_MAX; ++d) bytes *= arrDimSzs[d];
      if (grown <= UINT32_MAX && bytes <= UINT32_MAX) {
        if (int rc = expandArray(corner, edges, strides, *stores)) return ADT_TRACE(rc);
        continue;
      }
    }
    return ADT_SAVE_ERROR(adtOUT_OF_BOUNDS);
  }
  return 0;
}

template <typename T>
int NArrayAdt<T>::expandArray(const uint32_t* corner, const uint32_t* edges,
                              const uint32_t* strides, const LargeStoresAdt& stores) {
  const uint32_t n = corner[0] + edges[0] * strides[0];  // checked by verifyExpand
  if (islocal()) {
    // One row of the other dimensions times the new first size: no division
    // by a first extent that may be 0.
    uint64_t bytes = static_cast<uint64_t>(n) * sizeof(T);
    for (uint32_t d = 1; d < arrRank; ++d) bytes *= arrDimSzs[d];
    if (bytes <= kMaxLocalBytes) {
      if (int rc = localChunk->expand(corner, edges, strides)) return ADT_TRACE(rc);
      arrDimSzs[0] = localChunk->dimenSz()[0];
      return 0;
    }
    if (int rc = makeLarge(corner, edges, strides, stores)) return ADT_TRACE(rc);
    return 0;
  }
  const uint32_t old = arrDimSzs[0];
  arrDimSzs[0] = n;
  if (int rc = chunkMgr->growFirstDim()) {
    arrDimSzs[0] = old;
    return ADT_TRACE(rc);
  }
  return 0;
}

template <typename T>
int NArrayAdt<T>::makeLarge(const uint32_t* corner, const uint32_t* edges, const uint32_t* strides,
                            const LargeStoresAdt& stores) {
  const uint8_t oldFlags = flags;
  uint32_t old[kMaxRank];
  std::memcpy(old, arrDimSzs, sizeof old);
  flags &= kUnlimited;
  arrDimSzs[0] = corner[0] + edges[0] * strides[0];
  int rc = allocChunkMgr();
  if (rc == 0) rc = chunkMgr->initChunking(arrRank, arrDimSzs, unlimDim() ? 1 : 0);
  if (rc == 0 && cp._initialized) rc = setCachePolicy();
  if (rc == 0) rc = chunkMgr->initFile(stores);
  // An empty local array (a first size of 0) has no elements to move and
  // may have no element buffer at all.
  uint64_t held = 1;
  for (uint32_t i = 0; i < arrRank; ++i) held *= old[i];
  if (rc == 0 && held != 0)
    rc = readWriteHyperslab(allZeros, old, localChunk->locData(), true, allOnes, nullptr);
  if (rc != 0) {
    // Back to the local form, whose chunk still holds every element.
    flags = oldFlags;
    std::memcpy(arrDimSzs, old, sizeof old);
    chunkMgr->reset();
    return ADT_TRACE(rc);
  }
  delete localChunk;
  localChunk = nullptr;
  return 0;
}

template <typename T>
void NArrayAdt<T>::adjust(const uint32_t* corner, const uint32_t* extents,
                          const uint32_t* chunkCorner, const uint32_t* strides, uint32_t* first,
                          uint32_t* count) const {
  for (uint32_t i = 0; i < arrRank; ++i) {
    const uint64_t s = strides[i];
    const uint64_t f =
        chunkCorner[i] <= corner[i] ? 0 : (uint64_t{chunkCorner[i]} - corner[i] + s - 1) / s;
    uint64_t last = (uint64_t{chunkCorner[i]} + extents[i] - 1 - corner[i]) / s;
    if (last > arrDimSzs[i] - 1) last = arrDimSzs[i] - 1;
    first[i] = static_cast<uint32_t>(f);
    count[i] = static_cast<uint32_t>(last - f + 1);
  }
}

template <typename T>
int NArrayAdt<T>::chunkAt(const uint32_t* point, NChunk<T>*& chunk, uint32_t* rel) {
  // The chunk that holds the point, straight through the cache.
  const uint32_t* ext = chunkMgr->extents();
  uint32_t num = 0;
  for (uint32_t i = 0; i < arrRank; ++i) {
    num = num * chunkMgr->cksPDim(i) + point[i] / ext[i];
    rel[i] = point[i] % ext[i];
  }
  if (int rc = chunkMgr->getChunk(num, chunk)) return ADT_TRACE(rc);
  return 0;
}

template <typename T>
int NArrayAdt<T>::getVal(const uint32_t* point, T& value) {
  if (point == nullptr) return ADT_SAVE_ERROR(adtBAD_DATA_PTR);
  if (islocal() && localChunk != nullptr && localChunk->rank() == arrRank) {
    // The local chunk's extents are the sizes (its corner the origin), so
    // the point's row-major offset over the sizes is its element.
    const uint32_t* ext = localChunk->dimenSz();
    size_t off = 0;
    for (uint32_t i = 0; i < arrRank; ++i) {
      if (ext[i] != arrDimSzs[i]) return ADT_SAVE_ERROR(adtINVALID_CALL);
      if (point[i] >= arrDimSzs[i]) return ADT_SAVE_ERROR(adtOUT_OF_BOUNDS);
      off = off * ext[i] + point[i];
    }
    value = localChunk->locData()[off];
    return 0;
  }
  if (int rc = checkAccess()) return ADT_TRACE(rc);
  for (uint32_t i = 0; i < arrRank; ++i)
    if (point[i] >= arrDimSzs[i]) return ADT_SAVE_ERROR(adtOUT_OF_BOUNDS);
  if (islocal()) return localChunk->getVal(point, value);
  NChunk<T>* c = nullptr;
  uint32_t rel[kMaxRank];
  if (int rc = chunkAt(point, c, rel)) return ADT_TRACE(rc);
  return c->getVal(rel, value);
}

template <typename T>
int NArrayAdt<T>::setVal(const uint32_t* point, T value, const LargeStoresAdt& stores) {
  if (point == nullptr) return ADT_SAVE_ERROR(adtBAD_DATA_PTR);
  if (int rc = checkAccess()) return ADT_TRACE(rc);
  if (int rc = verifyExpand(point, allOnes, allOnes, true, &stores)) return ADT_TRACE(rc);
  if (islocal()) return localChunk->setVal(point, value);
  NChunk<T>* c = nullptr;
  uint32_t rel[kMaxRank];
  if (int rc = chunkAt(point, c, rel)) return ADT_TRACE(rc);
  return c->setVal(rel, value);
}

namespace {

// The hyperslab selects nothing: some edge is 0.
bool selectsNothing(uint32_t rank, const uint32_t* edges) {
  for (uint32_t i = 0; i < rank; ++i)
    if (edges[i] == 0) return true;
  return false;
}
bool hasZeroStride(uint32_t rank, const uint32_t* strides) {
  for (uint32_t i = 0; i < rank; ++i)
    if (strides[i] == 0) return true;
  return false;
}

}  // namespace

template <typename T>
int NArrayAdt<T>::readWriteHyperslab(const uint32_t* corner, const uint32_t* edges, T* buffer,
                                     bool write, const uint32_t* strides,
                                     const LargeStoresAdt* stores) {
  if (buffer == nullptr) return ADT_SAVE_ERROR(adtBAD_DATA_PTR);
  if (corner == nullptr || edges == nullptr) return ADT_SAVE_ERROR(adtBAD_DATA_PTR);
  if (strides == nullptr) strides = allOnes;
  if (int rc = checkAccess()) return ADT_TRACE(rc);
  if (selectsNothing(arrRank, edges)) return 0;
  if (hasZeroStride(arrRank, strides)) return ADT_SAVE_ERROR(adtBAD_HS_ARGS);
  if (write && stores == nullptr) {
    // A growth into chunks needs stores: null ones, which the access
    // object resolves, when the caller names none.
    LargeStoresAdt none(2);
    none.setAccessPtr(_access);
    if (int rc = verifyExpand(corner, edges, strides, true, &none)) return ADT_TRACE(rc);
  } else {
    if (int rc = verifyExpand(corner, edges, strides, write, stores)) return ADT_TRACE(rc);
  }
  if (islocal()) {
    if (int rc = localChunk->clip(corner, edges, buffer, write, strides)) return ADT_TRACE(rc);
    return 0;
  }
  if (int rc = chunkMgr->beginAccess(corner, edges, strides)) return ADT_TRACE(rc);
  // Each chunk takes or fills its own part of the buffer, so the order is
  // free: the chunks the cache holds first, which a pass over more chunks
  // than the cache holds (a load's blocks across a row of chunks) would
  // otherwise evict just before it asks for them.
  const int rc = chunkMgr->visitHeldFirst(
      [&](NChunk<T>& c) { return c.clip(corner, edges, buffer, write, strides); });
  if (rc != 0) return ADT_TRACE(rc);
  return 0;
}

template <typename T>
int NArrayAdt<T>::readHyperslab(const uint32_t* corner, const uint32_t* edges, void* buffer,
                                const uint32_t* strides) {
  if (int rc = readWriteHyperslab(corner, edges, static_cast<T*>(buffer), false, strides, nullptr))
    return ADT_TRACE(rc);
  return 0;
}

template <typename T>
int NArrayAdt<T>::writeHyperslab(const uint32_t* corner, const uint32_t* edges, void* buffer,
                                 const uint32_t* strides) {
  if (int rc = readWriteHyperslab(corner, edges, static_cast<T*>(buffer), true, strides, nullptr))
    return ADT_TRACE(rc);
  return 0;
}

template <typename T>
int NArrayAdt<T>::copyWithChunks(NChunk<T>& c, const uint32_t* corner, NArrayAdt& other, bool write,
                                 const uint32_t* strides) {
  const uint32_t r = arrRank;
  uint32_t first[kMaxRank], count[kMaxRank];
  other.adjust(corner, c.dimenSz(), c.upperLeftPt(), strides, first, count);
  if (int rc = other.chunkMgr->beginAccess(first, count, allOnes)) return ADT_TRACE(rc);
  for (;;) {
    NChunk<T>* d = nullptr;
    bool done = false;
    if (int rc = other.chunkMgr->fetchChunk(d, done)) return ADT_TRACE(rc);
    if (done) return 0;
    // Hyperslab indices k in both D (inside the other array's sizes) and
    // the range that lies in C.
    uint32_t lo[kMaxRank] = {}, hi[kMaxRank] = {};  // [lo, hi)
    bool any = true;
    for (uint32_t i = 0; i < r; ++i) {
      // adjust caps the count at the other array's sizes (the edges), so
      // the part of an upper-edge D past them is never in the range.
      const uint64_t dLo = d->upperLeftPt()[i];
      const uint64_t dHi = dLo + d->dimenSz()[i];
      const uint64_t a = dLo > first[i] ? dLo : first[i];
      uint64_t b = uint64_t{first[i]} + count[i];
      if (b > dHi) b = dHi;
      any = any && a < b;
      lo[i] = static_cast<uint32_t>(a);
      hi[i] = static_cast<uint32_t>(any ? b : a);
    }
    if (!any) continue;
    // Element offsets of the index box in D and in C, row by row; the last
    // dimension moves as one block when its stride is 1. The offsets of the
    // box's first row are computed once; each dimension then adds its own
    // step per index and takes back its whole run when it wraps.
    T* dData = d->locData();
    T* cData = c.locData();
    const uint32_t* dExt = d->dimenSz();
    const uint32_t* cExt = c.dimenSz();
    const uint32_t* dCorner = d->upperLeftPt();
    const uint32_t* cCorner = c.upperLeftPt();
    uint64_t dStep[kMaxRank], cStep[kMaxRank];
    uint64_t dOff = 0, cOff = 0, dSpan = 1, cSpan = 1;
    for (int i = static_cast<int>(r) - 1; i >= 0; --i) {
      dOff += (lo[i] - dCorner[i]) * dSpan;
      const uint64_t pos = uint64_t{corner[i]} + uint64_t{lo[i]} * strides[i];
      cOff += (pos - cCorner[i]) * cSpan;
      dStep[i] = dSpan;
      cStep[i] = cSpan * strides[i];
      dSpan *= dExt[i];
      cSpan *= cExt[i];
    }
    uint32_t k[kMaxRank];
    std::memcpy(k, lo, sizeof k);
    const uint32_t len = hi[r - 1] - lo[r - 1];
    const uint64_t step = strides[r - 1];
    // A read fills other whole, and its fresh chunks come with only their
    // rows past the array zeroed (tarvRWHyperslab): a row that ends at the
    // array's last column zeroes the rest of D's row, while it is at hand.
    const uint64_t dEnd = uint64_t{dCorner[r - 1]} + dExt[r - 1];
    const uint32_t tail =
        !write && hi[r - 1] == other.arrDimSzs[r - 1] ? static_cast<uint32_t>(dEnd - hi[r - 1]) : 0;
    // The rows along dimension r - 2 (one row at rank 1) in a loop of their
    // own; the dimensions before it step as an odometer.
    const uint32_t rows = r >= 2 ? hi[r - 2] - lo[r - 2] : 1;
    const uint64_t dRow = r >= 2 ? dStep[r - 2] : 0, cRow = r >= 2 ? cStep[r - 2] : 0;
    for (;;) {
      T* dp = dData + dOff;
      T* cp = cData + cOff;
      for (uint32_t n = 0; n < rows; ++n, dp += dRow, cp += cRow) {
        if (step == 1) {
          if (write)
            std::memcpy(cp, dp, len * sizeof(T));
          else
            std::memcpy(dp, cp, len * sizeof(T));
        } else {
          for (uint32_t j = 0; j < len; ++j) {
            if (write)
              cp[j * step] = dp[j];
            else
              dp[j] = cp[j * step];
          }
        }
        if (tail != 0) std::fill_n(dp + len, tail, T());
      }
      int i = static_cast<int>(r) - 3;
      for (; i >= 0; --i) {
        if (++k[i] < hi[i]) {
          dOff += dStep[i];
          cOff += cStep[i];
          break;
        }
        const uint64_t run = hi[i] - 1 - lo[i];
        dOff -= run * dStep[i];
        cOff -= run * cStep[i];
        k[i] = lo[i];
      }
      if (i < 0) break;
    }
    (write ? c : *d).markDirty();
  }
}

template <typename T>
int NArrayAdt<T>::tarvRWHyperslab(const uint32_t* corner, const uint32_t* edges, NArrayAdt& other,
                                  bool write, const uint32_t* strides,
                                  const LargeStoresAdt& stores) {
  // Two walks over one manager would interleave.
  if (&other == this) return ADT_SAVE_ERROR(adtINVALID_CALL);
  if (corner == nullptr || edges == nullptr) return ADT_SAVE_ERROR(adtBAD_DATA_PTR);
  if (int rc = checkAccess()) return ADT_TRACE(rc);
  if (!write) {
    if (int rc = other.createArray(arrRank, edges, stores)) return ADT_TRACE(rc);
  } else {
    bool shaped = other.arrRank == arrRank;
    for (uint32_t i = 0; shaped && i < arrRank; ++i) shaped = other.arrDimSzs[i] == edges[i];
    if (!shaped) return ADT_SAVE_ERROR(adtBAD_NUM_VALUES);
  }
  if (int rc = other.checkAccess()) return ADT_TRACE(rc);
  if (strides == nullptr) strides = allOnes;
  if (selectsNothing(arrRank, edges)) return 0;
  if (hasZeroStride(arrRank, strides)) return ADT_SAVE_ERROR(adtBAD_HS_ARGS);
  if (int rc = verifyExpand(corner, edges, strides, write, &stores)) return ADT_TRACE(rc);

  if (islocal() && other.islocal()) {
    if (int rc = localChunk->clip(corner, edges, other.localData(), write, strides))
      return ADT_TRACE(rc);
    return 0;
  }
  if (islocal()) {
    // This array holds at most 1064 bytes, so the slab does too: it goes
    // through a buffer of that size, never one as large as a slab.
    T buf[kMaxLocalBytes / sizeof(T)];
    if (write) {
      if (int rc = other.readWriteHyperslab(allZeros, edges, buf, false, allOnes, nullptr))
        return ADT_TRACE(rc);
      if (int rc = localChunk->clip(corner, edges, buf, true, strides)) return ADT_TRACE(rc);
    } else {
      if (int rc = localChunk->clip(corner, edges, buf, false, strides)) return ADT_TRACE(rc);
      if (int rc = other.readWriteHyperslab(allZeros, edges, buf, true, allOnes, nullptr))
        return ADT_TRACE(rc);
    }
    return 0;
  }
  if (int rc = chunkMgr->beginAccess(corner, edges, strides)) return ADT_TRACE(rc);
  // A read fills the new array other whole, every element of it once, so
  // its fresh chunks need no zero fill first: their cache zeroes only the
  // rows past the array, copyWithChunks the rest of each row it ends at the
  // last column. A failed copy leaves elements no write set: other's
  // records are destroyed and it is left without a directory, as a failed
  // creation leaves it, so nothing reads them.
  const bool whole = !write && !other.islocal();
  if (whole) other.chunkMgr->setWholeWrites(true);
  int rc = 0;
  for (;;) {
    NChunk<T>* c = nullptr;
    bool done = false;
    if ((rc = chunkMgr->fetchChunk(c, done)) != 0 || done) break;
    // A local other array's buffer is the slab itself.
    rc = other.islocal() ? c->clip(corner, edges, other.localData(), write, strides)
                         : copyWithChunks(*c, corner, other, write, strides);
    if (rc != 0) break;
  }
  if (whole) {
    other.chunkMgr->setWholeWrites(false);
    if (rc != 0) {
      // Its own failure is recorded; the copy's is the one returned.
      (void)other.chunkMgr->dropLargeData();
      other.chunkMgr->reset();
    }
  }
  if (rc != 0) return ADT_TRACE(rc);
  return 0;
}

#define NARRAY_ACCESS_MEMBERS(T)                                                                   \
  template int NArrayAdt<T>::createArray(uint32_t, const uint32_t*, const LargeStoresAdt&);        \
  template int NArrayAdt<T>::checkAccess() const;                                                  \
  template int NArrayAdt<T>::verifyExpand(const uint32_t*, const uint32_t*, const uint32_t*, bool, \
                                          const LargeStoresAdt*);                                  \
  template int NArrayAdt<T>::expandArray(const uint32_t*, const uint32_t*, const uint32_t*,        \
                                         const LargeStoresAdt&);                                   \
  template int NArrayAdt<T>::makeLarge(const uint32_t*, const uint32_t*, const uint32_t*,          \
                                       const LargeStoresAdt&);                                     \
  template void NArrayAdt<T>::adjust(const uint32_t*, const uint32_t*, const uint32_t*,            \
                                     const uint32_t*, uint32_t*, uint32_t*) const;                 \
  template int NArrayAdt<T>::chunkAt(const uint32_t*, NChunk<T>*&, uint32_t*);                     \
  template int NArrayAdt<T>::getVal(const uint32_t*, T&);                                          \
  template int NArrayAdt<T>::setVal(const uint32_t*, T, const LargeStoresAdt&);                    \
  template int NArrayAdt<T>::readWriteHyperslab(const uint32_t*, const uint32_t*, T*, bool,        \
                                                const uint32_t*, const LargeStoresAdt*);           \
  template int NArrayAdt<T>::readHyperslab(const uint32_t*, const uint32_t*, void*,                \
                                           const uint32_t*);                                       \
  template int NArrayAdt<T>::writeHyperslab(const uint32_t*, const uint32_t*, void*,               \
                                            const uint32_t*);                                      \
  template int NArrayAdt<T>::copyWithChunks(NChunk<T>&, const uint32_t*, NArrayAdt&, bool,         \
                                            const uint32_t*);                                      \
  template int NArrayAdt<T>::tarvRWHyperslab(const uint32_t*, const uint32_t*, NArrayAdt&, bool,   \
                                             const uint32_t*, const LargeStoresAdt&);

NARRAY_ACCESS_MEMBERS(char)
NARRAY_ACCESS_MEMBERS(int)
NARRAY_ACCESS_MEMBERS(unsigned short)
NARRAY_ACCESS_MEMBERS(unsigned char)
