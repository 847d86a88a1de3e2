// NArrayAdt<T>: the large data of an array as a whole (n_array_adt.h): the
// second load phase, which moves an external array's elements from its data
// file into chunks; the unload of an array into a data file; the copy of a
// chunked array into records of its own; and the release of a deleted
// value's records.
//
// Data file: exactly N elements (N the product of the sizes), row-major,
// last dimension fastest, each big-endian in the element's width; no
// header, no padding. A load needs N elements and never reads beyond them;
// an unload writes exactly them. Both move blocks of at most 1 MiB, each
// whole rows of one dimension, so that a block is one hyperslab and one
// read or write.
#include <strings.h>

#include <cstring>
#include <memory>
#include <new>
#include <typeinfo>

#include "array_check.h"
#include "byte_order.h"
#include "data_source.h"
#include "func_id.h"
#include "large_stores.h"
#include "n_array_adt.h"

namespace {

template <typename T>
void swapBlock(T* p, uint32_t n) {
  if constexpr (sizeof(T) == 4) swapToFromBigEndian(reinterpret_cast<uint32_t*>(p), n);
  if constexpr (sizeof(T) == 2) swapToFromBigEndian(reinterpret_cast<uint16_t*>(p), n);
}

// The most a slab load holds in its buffers, in bytes.
constexpr uint64_t kStagingLimit = uint64_t{16} << 20;

}  // namespace

template <typename T>
uint32_t NArrayAdt<T>::invDimValSize(uint32_t dim) const {
  uint32_t n = 1;
  for (uint32_t i = 0; i < dim && i < arrRank; ++i) n *= arrDimSzs[i];
  return n;
}

template <typename T>
uint32_t NArrayAdt<T>::dimValSize(uint32_t dim) const {
  uint32_t n = 1;
  for (uint32_t i = dim + 1; i < arrRank; ++i) n *= arrDimSzs[i];
  return n;
}

template <typename T>
uint32_t NArrayAdt<T>::myDimSize(uint32_t dim) const {
  return arrDimSzs[dim] * dimValSize(dim);
}

template <typename T>
void NArrayAdt<T>::convert(uint32_t count, uint32_t offset, uint32_t* corner,
                           uint32_t* edges) const {
  const int r = static_cast<int>(arrRank);
  for (int k = 0; k < r; ++k) {
    const uint32_t row = dimValSize(static_cast<uint32_t>(k));
    corner[k] = offset / row;
    offset %= row;
  }
  int m = r - 1;
  while (m >= 0 && count > myDimSize(static_cast<uint32_t>(m))) --m;
  // The plan never asks for more than the array holds.
  if (m < 0) return;
  for (int k = 0; k < r; ++k)
    edges[k] = k < m ? 1 : (k == m ? count / dimValSize(static_cast<uint32_t>(m)) : arrDimSzs[k]);
}

template <typename T>
std::vector<typename NArrayAdt<T>::TransferBlock> NArrayAdt<T>::transferPlan() const {
  constexpr uint32_t kLimit = (1u << 20) / sizeof(T);
  std::vector<TransferBlock> plan;
  const uint32_t total = myDimSize(0);
  if (total == 0) return plan;
  const auto add = [&](uint32_t offset, uint32_t count) {
    TransferBlock b{offset, count, {}, {}};
    convert(count, offset, b.corner, b.edges);
    plan.push_back(b);
  };
  if (total < kLimit) {
    add(0, total);
    return plan;
  }
  // The first dimension whose row is below the limit; the last always is.
  uint32_t i = 0;
  while (dimValSize(i) >= kLimit) ++i;
  const uint32_t row = dimValSize(i);
  const uint32_t block = kLimit / row * row;
  const uint32_t per = myDimSize(i);
  const uint32_t full = per / block, rest = per % block;
  const uint32_t passes = invDimValSize(i);
  uint32_t offset = 0;
  for (uint32_t p = 0; p < passes; ++p) {
    for (uint32_t b = 0; b < full; ++b, offset += block) add(offset, block);
    if (rest != 0) {
      add(offset, rest);
      offset += rest;
    }
  }
  return plan;
}

template <typename T>
int NArrayAdt<T>::writeStaged(const std::vector<TransferBlock>& plan, size_t end, uint64_t start,
                              T* staging) {
  for (size_t j = 0; j < end; ++j) {
    const uint64_t from = plan[j].offset, to = from + plan[j].count;
    if (to <= start) continue;
    // A block the last slab took in part leaves whole rows of its dimension
    // (a slab is whole rows of dimension 0), themselves one hyperslab.
    const uint64_t first = from > start ? from : start;
    const auto count = static_cast<uint32_t>(to - first);
    uint32_t corner[kMaxRank] = {}, edges[kMaxRank] = {};
    convert(count, static_cast<uint32_t>(first), corner, edges);
    T* part = staging + (first - start);
    swapBlock(part, count);
    if (int rc = readWriteHyperslab(corner, edges, part, true, allOnes, nullptr))
      return ADT_TRACE(rc);
  }
  return 0;
}

template <typename T>
uint64_t NArrayAdt<T>::slabChunks() const {
  uint64_t n = chunkMgr->extents()[0];
  for (uint32_t d = 1; d < arrRank; ++d)
    n *= uint64_t{chunkMgr->cksPDim(d)} * chunkMgr->extents()[d];
  return n;
}

template <typename T>
int NArrayAdt<T>::storeSlab(uint32_t k, const T* staging, T* scratch) {
  const uint32_t r = arrRank, last = r - 1;
  const uint32_t* ext = chunkMgr->extents();
  uint64_t chunkStep[kMaxRank];  // element strides of a chunk, last dimension 1
  chunkStep[last] = 1;
  for (uint32_t d = last; d > 0; --d) chunkStep[d - 1] = chunkStep[d] * ext[d];
  const uint64_t chunkLen = chunkStep[0] * ext[0];
  const uint32_t firstRow = k * ext[0];
  const uint32_t endRow = arrDimSzs[0] - firstRow < ext[0] ? arrDimSzs[0] : firstRow + ext[0];
  uint32_t per = 1;
  for (uint32_t d = 1; d < r; ++d) per *= chunkMgr->cksPDim(d);
  // An edge chunk reaches beyond the array: its elements there are 0.
  for (uint32_t i = 0; i < per; ++i) {
    uint32_t cPt[kMaxRank] = {};
    chunkMgr->cPtFromNum(k * per + i, cPt);
    bool whole = true;
    for (uint32_t d = 0; d < r; ++d) whole = whole && arrDimSzs[d] - cPt[d] >= ext[d];
    if (!whole) std::memset(scratch + i * chunkLen, 0, chunkLen * sizeof(T));
  }
  if (r == 1) {
    // The slab is its one chunk: the staging holds its stored form already,
    // unless the chunk reaches beyond the array.
    const uint32_t n = endRow - firstRow;
    const T* stored = staging;
    if (n < ext[0]) {
      std::memcpy(scratch, staging, n * sizeof(T));
      stored = scratch;
    }
    if (int rc = chunkMgr->storeNew(k, reinterpret_cast<const char*>(stored))) return ADT_TRACE(rc);
    return 0;
  }
  // The slab's rows of the last dimension in order, each cut at the chunks'
  // edges into the rows of its chunks, so the staging is read straight
  // through. The stored form is big-endian like the file: the bytes move as
  // they are.
  const uint32_t cols = chunkMgr->cksPDim(last), extLast = ext[last], size = arrDimSzs[last];
  uint32_t at[kMaxRank] = {};  // the row's coordinates; the last stays 0
  at[0] = firstRow;
  const T* from = staging;
  for (;;) {
    uint64_t chunk = 0, off = 0;  // the row's first chunk within the slab, its offset there
    for (uint32_t d = 0; d < last; ++d) {
      if (d > 0) chunk = chunk * chunkMgr->cksPDim(d) + at[d] / ext[d];
      off += (at[d] % ext[d]) * chunkStep[d];
    }
    chunk *= cols;
    for (uint32_t j = 0; j < cols; ++j) {
      const uint32_t col = j * extLast;
      const uint32_t n = size - col < extLast ? size - col : extLast;
      std::memcpy(scratch + (chunk + j) * chunkLen + off, from + col, n * sizeof(T));
    }
    from += size;
    int d = static_cast<int>(last) - 1;
    for (; d >= 0; --d) {
      if (++at[d] < (d == 0 ? endRow : arrDimSzs[d])) break;
      at[d] = d == 0 ? firstRow : 0;
    }
    if (d < 0) break;
  }
  for (uint32_t i = 0; i < per; ++i)
    if (int rc =
            chunkMgr->storeNew(k * per + i, reinterpret_cast<const char*>(scratch + i * chunkLen)))
      return ADT_TRACE(rc);
  return 0;
}

// A slab is the rows of dimension 0 that one chunk extent spans, across the
// whole array: exactly the chunks with one first chunk coordinate. The
// plan's blocks are read as they stand into a staging buffer, and each slab,
// once complete, goes into its chunks in one copy that turns the elements
// into the machine's order: every chunk is filled whole in one visit, so
// none is evicted half-filled and read back, and a chunk inside the array is
// not zero-filled before it is overwritten.
template <typename T>
int NArrayAdt<T>::loadBySlabs(tarv_uniform_data_input_t& source,
                              const std::vector<TransferBlock>& plan, uint64_t slab,
                              uint32_t most) {
  std::unique_ptr<T[]> staging(new (std::nothrow) T[slab + most]);
  std::unique_ptr<T[]> scratch(new (std::nothrow) T[slabChunks()]);
  ARRAY_CHECK(staging != nullptr && scratch != nullptr);
  const uint32_t ext0 = chunkMgr->extents()[0];
  const uint64_t row0 = dimValSize(0);
  uint64_t start = 0, filled = 0;  // the staging's first element and its count
  uint32_t k = 0;                  // the slab that starts at start
  for (size_t i = 0; i < plan.size(); ++i) {
    const int bytes = static_cast<int>(plan[i].count * sizeof(T));  // at most 1 MiB
    int got = 0;
    const int src = source.read(reinterpret_cast<char*>(staging.get() + filled), bytes, got);
    int rc = 0;
    if (got < bytes)
      rc = ADT_REPORT(adtINPUT_DATA_CORRUPT, "not enought data in datafile");
    else if (src == adtFILE_IO_FAILURE)
      rc = ADT_SAVE_ERROR(adtFILE_IO_FAILURE);
    if (rc != 0) {
      // The blocks read whole before this one are in the array, as always.
      if (int wrc = writeStaged(plan, i, start, staging.get())) return ADT_TRACE(wrc);
      return rc;
    }
    filled += plan[i].count;
    uint64_t used = 0;  // elements of the staging stored as slabs
    for (;;) {
      const uint64_t row = uint64_t{k} * ext0;
      if (row >= arrDimSzs[0]) break;
      const uint64_t rows = arrDimSzs[0] - row < ext0 ? arrDimSzs[0] - row : ext0;
      const uint64_t len = rows * row0;
      if (filled - used < len) break;
      if (int src2 = storeSlab(k, staging.get() + used, scratch.get())) return ADT_TRACE(src2);
      used += len;
      ++k;
    }
    // What the last block brought beyond the slabs starts the next one.
    if (used != 0 && filled > used)
      std::memmove(staging.get(), staging.get() + used, (filled - used) * sizeof(T));
    start += used;
    filled -= used;
  }
  return 0;
}

template <typename T>
int NArrayAdt<T>::loadUnloadData(const char* name, bool load) {
  tarv_uniform_data_input_t source;
  tarv_uniform_data_output_t sink;
  if (int rc = load ? source.open_tarv_URL(name) : sink.open_tarv_URL(name)) return ADT_TRACE(rc);
  const std::vector<TransferBlock> plan = transferPlan();
  uint32_t most = 0;
  for (const TransferBlock& b : plan) most = b.count > most ? b.count : most;
  if (load && !plan.empty() && !islocal() && chunkMgr != nullptr && !chunkMgr->cache().cacheAll()) {
    const uint32_t ext0 = chunkMgr->extents()[0];
    const uint64_t slab = uint64_t{ext0 < arrDimSzs[0] ? ext0 : arrDimSzs[0]} * dimValSize(0);
    // The staging and chunk buffers stay within a few blocks; a larger slab
    // (an array of many chunks per slab) goes block by block.
    if ((slab + most + slabChunks()) * sizeof(T) <= kStagingLimit) {
      const int rc = loadBySlabs(source, plan, slab, most);
      source.close();
      if (rc != 0) return ADT_SAVE_ERROR(rc);
      return 0;
    }
  }
  std::unique_ptr<T[]> buffer(new (std::nothrow) T[most == 0 ? 1 : most]);
  ARRAY_CHECK(buffer != nullptr);
  int rc = 0;
  for (const TransferBlock& b : plan) {
    const int bytes = static_cast<int>(b.count * sizeof(T));  // at most 1 MiB
    char* raw = reinterpret_cast<char*>(buffer.get());
    if (load) {
      int got = 0;
      const int src = source.read(raw, bytes, got);
      if (got < bytes) {
        rc = ADT_REPORT(adtINPUT_DATA_CORRUPT, "not enought data in datafile");
        break;
      }
      // The end of the file right after the block is no failure.
      if (src == adtFILE_IO_FAILURE) {
        rc = ADT_SAVE_ERROR(adtFILE_IO_FAILURE);
        break;
      }
      swapBlock(buffer.get(), b.count);
    }
    if ((rc = readWriteHyperslab(b.corner, b.edges, buffer.get(), load, allOnes, nullptr))) {
      ADT_TRACE(rc);
      break;
    }
    if (!load) {
      swapBlock(buffer.get(), b.count);
      if ((rc = sink.write(raw, bytes))) {
        ADT_TRACE(rc);
        break;
      }
    }
  }
  const int closed = load ? source.close() : sink.close();
  if (rc == 0 && !load) rc = closed;
  if (rc != 0) return ADT_SAVE_ERROR(rc);
  return 0;
}

template <typename T>
int NArrayAdt<T>::adtAsciiToMemII(const baseAdt* const* args, int16_t n, baseAdt& result,
                                  bool coerceFirst) {
  const AdtInfo::FuncId f =
      coerceFirst ? AdtInfo::_coerce_ascii_to_mem_II : AdtInfo::_ascii_to_mem_II;
  if (coerceFirst)
    if (int rc = coerce(result.myType())) return ADT_TRACE(rc);
  auto* out = dynamic_cast<baseArrayAdt*>(&result);
  if (out == nullptr) return ADT_SAVE_ERROR(adtFAILURE);
  out->deep_reset();
  baseAdt** list = const_cast<baseAdt**>(args);
  if (int rc = startTarvFunction(f, list, n, result, true)) return ADT_TRACE(rc);
  auto* stores = n > 0 ? dynamic_cast<LargeStoresAdt*>(list[0]) : nullptr;
  if (stores == nullptr) return ADT_SAVE_ERROR(adtFAILURE);
  if (int rc = cloneIntoInstance(result)) return ADT_TRACE(rc);
  if (int rc = out->intAdtAsciiToMemII(*stores)) return ADT_TRACE(rc);
  return 0;
}

template <typename T>
int NArrayAdt<T>::intAdtAsciiToMemII(LargeStoresAdt& stores) {
  if (!isExternal()) {
    if (islocal()) return 0;
    return ADT_SAVE_ERROR(adtINVALID_CALL);
  }
  // Both stores are needed; refused before the value changes.
  if (stores.storeCount() < 2)
    return ADT_REPORT(adtBAD_PARAMS, "an array's large stores: ", stores.storeCount());
  char name[kDataFileSize];
  std::memcpy(name, dataFile, sizeof name);
  // From here on the value is chunked, whatever follows.
  flags = static_cast<uint8_t>(flags & ~kExternal);
  if (int rc = allocChunkMgr()) return ADT_TRACE(rc);
  if (int rc = chunkMgr->initChunking(arrRank, arrDimSzs, unlimDim() ? 1 : 0, true))
    return ADT_TRACE(rc);
  if (cp._initialized)
    if (int rc = setCachePolicy()) return ADT_TRACE(rc);
  if (int rc = chunkMgr->initFile(stores)) return ADT_TRACE(rc);
  if (strcasecmp(name, kNoData) == 0) return 0;
  if (int rc = loadUnloadData(name, true)) return ADT_TRACE(rc);
  return 0;
}

template <typename T>
int NArrayAdt<T>::dumpToFile(const char* name, bool) {
  // A local array's buffer and a chunked array's blocks are the same bytes.
  if (int rc = intAdtMemToAscii(name)) return ADT_TRACE(rc);
  return 0;
}

template <typename T>
int NArrayAdt<T>::largeCopyInto(NArrayAdt& result, const LargeStoresAdt& stores) {
  if (int rc = copyInto(result, stores, false)) return ADT_TRACE(rc);
  return 0;
}

template <typename T>
int NArrayAdt<T>::writableCopyInto(NArrayAdt& result, const LargeStoresAdt& stores) {
  if (int rc = copyInto(result, stores, true)) return ADT_TRACE(rc);
  return 0;
}

template <typename T>
int NArrayAdt<T>::copyInto(NArrayAdt& result, const LargeStoresAdt& stores, bool share) {
  if (isExternal()) return ADT_SAVE_ERROR(adtLARGE_UNLOADED);
  const bool named = stores.storeCount() >= 1 && std::strcmp(stores.name(0), NullStoreName) != 0;
  if (named && stores.storeCount() < 2)
    return ADT_REPORT(adtBAD_PARAMS, "an array's large stores: ", stores.storeCount());
  if (int rc = cloneIntoInstance(result)) return ADT_TRACE(rc);
  if (islocal()) return 0;
  if (result.chunkMgr == nullptr || chunkMgr == nullptr) return ADT_SAVE_ERROR(adtINVALID_CALL);
  LargeStoresAdt target(2);
  if (named) {
    target = stores;
  } else {
    // This array's own stores: new records beside its own.
    target.set(chunkMgr->master_fid(), 0);
    target.set(chunkMgr->data_fid(), 1);
  }
  if (target.getAccessPtr() == nullptr) target.setAccessPtr(_access);
  // The clone's flush left every chunk in a record, which a share borrows.
  const int rc = share ? result.chunkMgr->shareChunksFrom(*chunkMgr, target)
                       : result.chunkMgr->copyChunksFrom(*chunkMgr, target);
  if (rc != 0) return ADT_TRACE(rc);
  return 0;
}

template <typename T>
int NArrayAdt<T>::large_copy(const baseAdt* const* args, int16_t n, baseAdt& result, bool coerce) {
  const AdtInfo::FuncId f = coerce ? AdtInfo::_coerce_large_copy : AdtInfo::_large_copy;
  if (coerce)
    if (int rc = this->coerce(result.myType())) return ADT_TRACE(rc);
  auto* out = dynamic_cast<baseArrayAdt*>(&result);
  if (out == nullptr) return ADT_SAVE_ERROR(adtFAILURE);
  out->deep_reset();
  baseAdt** list = const_cast<baseAdt**>(args);
  if (int rc = startTarvFunction(f, list, n, result, true)) return ADT_TRACE(rc);
  if (typeid(result) != typeid(*this)) return ADT_SAVE_ERROR(adtFAILURE);
  // startTarvFunction found the stores as the last argument.
  const auto& stores = static_cast<const LargeStoresAdt&>(*list[n - 1]);
  if (int rc = largeCopyInto(static_cast<NArrayAdt&>(result), stores)) return ADT_TRACE(rc);
  return 0;
}

template <typename T>
int NArrayAdt<T>::dropLargeData() {
  if (islocal() || isExternal()) return 0;
  flags |= kExternal;
  if (chunkMgr == nullptr) return ADT_SAVE_ERROR(adtINVALID_CALL);
  if (int rc = chunkMgr->dropLargeData()) return ADT_TRACE(rc);
  return 0;
}

#define NARRAY_LARGE_MEMBERS(T)                                                                   \
  template uint32_t NArrayAdt<T>::invDimValSize(uint32_t) const;                                  \
  template uint32_t NArrayAdt<T>::dimValSize(uint32_t) const;                                     \
  template uint32_t NArrayAdt<T>::myDimSize(uint32_t) const;                                      \
  template void NArrayAdt<T>::convert(uint32_t, uint32_t, uint32_t*, uint32_t*) const;            \
  template std::vector<NArrayAdt<T>::TransferBlock> NArrayAdt<T>::transferPlan() const;           \
  template int NArrayAdt<T>::loadUnloadData(const char*, bool);                                   \
  template int NArrayAdt<T>::loadBySlabs(tarv_uniform_data_input_t&,                              \
                                         const std::vector<NArrayAdt<T>::TransferBlock>&,         \
                                         uint64_t, uint32_t);                                     \
  template int NArrayAdt<T>::storeSlab(uint32_t, const T*, T*);                                   \
  template uint64_t NArrayAdt<T>::slabChunks() const;                                             \
  template int NArrayAdt<T>::writeStaged(const std::vector<NArrayAdt<T>::TransferBlock>&, size_t, \
                                         uint64_t, T*);                                           \
  template int NArrayAdt<T>::adtAsciiToMemII(const baseAdt* const*, int16_t, baseAdt&, bool);     \
  template int NArrayAdt<T>::intAdtAsciiToMemII(LargeStoresAdt&);                                 \
  template int NArrayAdt<T>::dumpToFile(const char*, bool);                                       \
  template int NArrayAdt<T>::largeCopyInto(NArrayAdt&, const LargeStoresAdt&);                    \
  template int NArrayAdt<T>::writableCopyInto(NArrayAdt&, const LargeStoresAdt&);                 \
  template int NArrayAdt<T>::copyInto(NArrayAdt&, const LargeStoresAdt&, bool);                   \
  template int NArrayAdt<T>::large_copy(const baseAdt* const*, int16_t, baseAdt&, bool);          \
  template int NArrayAdt<T>::dropLargeData();

NARRAY_LARGE_MEMBERS(char)
NARRAY_LARGE_MEMBERS(int)
NARRAY_LARGE_MEMBERS(unsigned short)
NARRAY_LARGE_MEMBERS(unsigned char)
