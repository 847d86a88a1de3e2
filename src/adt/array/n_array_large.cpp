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
int NArrayAdt<T>::loadUnloadData(const char* name, bool load) {
  tarv_uniform_data_input_t source;
  tarv_uniform_data_output_t sink;
  if (int rc = load ? source.open_tarv_URL(name) : sink.open_tarv_URL(name)) return ADT_TRACE(rc);
  const std::vector<TransferBlock> plan = transferPlan();
  uint32_t most = 0;
  for (const TransferBlock& b : plan) most = b.count > most ? b.count : most;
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
  if (int rc = result.chunkMgr->copyChunksFrom(*chunkMgr, target)) return ADT_TRACE(rc);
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

#define NARRAY_LARGE_MEMBERS(T)                                                               \
  template uint32_t NArrayAdt<T>::invDimValSize(uint32_t) const;                              \
  template uint32_t NArrayAdt<T>::dimValSize(uint32_t) const;                                 \
  template uint32_t NArrayAdt<T>::myDimSize(uint32_t) const;                                  \
  template void NArrayAdt<T>::convert(uint32_t, uint32_t, uint32_t*, uint32_t*) const;        \
  template std::vector<NArrayAdt<T>::TransferBlock> NArrayAdt<T>::transferPlan() const;       \
  template int NArrayAdt<T>::loadUnloadData(const char*, bool);                               \
  template int NArrayAdt<T>::adtAsciiToMemII(const baseAdt* const*, int16_t, baseAdt&, bool); \
  template int NArrayAdt<T>::intAdtAsciiToMemII(LargeStoresAdt&);                             \
  template int NArrayAdt<T>::dumpToFile(const char*, bool);                                   \
  template int NArrayAdt<T>::largeCopyInto(NArrayAdt&, const LargeStoresAdt&);                \
  template int NArrayAdt<T>::large_copy(const baseAdt* const*, int16_t, baseAdt&, bool);      \
  template int NArrayAdt<T>::dropLargeData();

NARRAY_LARGE_MEMBERS(char)
NARRAY_LARGE_MEMBERS(int)
NARRAY_LARGE_MEMBERS(unsigned short)
NARRAY_LARGE_MEMBERS(unsigned char)
