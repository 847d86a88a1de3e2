// NArrayAdt<T>: the argument check and set-up every array function begins
// with, and READHYPERSLAB (n_array_adt.h). Arguments come from plans, which
// any process may send: each is checked for its type and length before a
// value of it is read.
#include <cmath>
#include <iostream>
#include <typeinfo>

#include "func_id.h"
#include "large_stores.h"
#include "mem_use.h"
#include "n_array_adt.h"
#include "scalar_shape.h"

template <typename T>
int NArrayAdt<T>::checkArgs(AdtInfo::FuncId f, baseAdt** args, int16_t n) const {
  switch (f) {
    case AdtInfo::_ascii_to_mem_II:
    case AdtInfo::_coerce_ascii_to_mem_II:
    case AdtInfo::_large_copy:
    case AdtInfo::_coerce_large_copy:
      return 0;
    default:
      break;
  }
  if (int rc = myCheckArgs(f, args, n)) return ADT_TRACE(rc);
  return 0;
}

template <typename T>
int NArrayAdt<T>::myCheckArgs(AdtInfo::FuncId f, baseAdt** args, int16_t n) const {
  if (f == AdtInfo::_avg_agg_array) return 0;
  if (f != AdtInfo::_read_hyperslab_array) return ADT_SAVE_ERROR(adtFUNC_NOT_FOUND);
  for (int a = 0; a < 3; ++a) {
    const baseAdt* v = a < n && args != nullptr ? args[a] : nullptr;
    if (v == nullptr) continue;  // not known yet
    const auto* list = dynamic_cast<const NArrayAdt<int>*>(v);
    if (list == nullptr) return ADT_WRONG_ARGUMENTS(f);
    if (!list->islocal()) return ADT_SAVE_ERROR(adtARRAY_TOO_LARGE);
    // Never read past the values the argument has.
    if (list->localElementCount() < arrRank) return ADT_SAVE_ERROR(adtBAD_NUM_VALUES);
    const int* values = list->localData();
    const int least = a == 0 ? 0 : 1;
    for (uint32_t i = 0; i < arrRank; ++i)
      if (values[i] < least) return ADT_SAVE_ERROR(adtBAD_HS_ARGS);
  }
  return 0;
}

namespace {

// A policy as the cache can take it: more chunks than its slots become all
// of its slots.
CachePolicy clamped(CachePolicy p) {
  if (p._numChunks > ChunkCache<int>::kSlots) p._numChunks = ChunkCache<int>::kSlots;
  return p;
}

}  // namespace

template <typename T>
int NArrayAdt<T>::startTarvFunction(AdtInfo::FuncId f, baseAdt** args, int16_t n, baseAdt& result,
                                    bool prepare) {
  if (int rc = checkArgs(f, args, n)) return ADT_TRACE(rc);
  if (!prepare) return 0;
  const LargeStoresAdt* stores =
      n > 0 && args != nullptr ? dynamic_cast<const LargeStoresAdt*>(args[n - 1]) : nullptr;
  auto* out = dynamic_cast<NArrayAdt<T>*>(&result);
  if (stores == nullptr || out == nullptr) return ADT_WRONG_ARGUMENTS(f);
  // A policy the planner did not set comes from the estimate, granting the
  // maximum.
  LargeStoresAdt scratch(2);
  scratch.reset();
  const bool both =
      stores->getOwnerCachePolicy()._initialized && stores->getResultCachePolicy()._initialized;
  if (!both) {
    MemUseHint hint;
    MemUseSpec spec;
    spec.max = true;
    if (int rc = setMemUse(f, args, n, hint, spec, &scratch)) return ADT_TRACE(rc);
  }
  const LargeStoresAdt& ownerFrom = stores->getOwnerCachePolicy()._initialized ? *stores : scratch;
  const LargeStoresAdt& resultFrom =
      stores->getResultCachePolicy()._initialized ? *stores : scratch;
  if (int rc = setCachePolicy(clamped(ownerFrom.getOwnerCachePolicy()))) return ADT_TRACE(rc);
  if (int rc = out->setCachePolicy(clamped(resultFrom.getResultCachePolicy())))
    return ADT_TRACE(rc);
  return 0;
}

template <typename T>
int NArrayAdt<T>::tarvReadHyperslab(baseAdt** args, int16_t n, baseAdt& result) {
  const AdtInfo::FuncId f = AdtInfo::_read_hyperslab_array;
  // The result is a value of this array's own type.
  if (typeid(result) != typeid(*this)) return ADT_WRONG_ARGUMENTS(f);
  auto& out = static_cast<NArrayAdt<T>&>(result);
  out.deep_reset();
  if (n != 4 || args == nullptr) return ADT_WRONG_ARGUMENTS(f);
  for (int i = 0; i < 4; ++i)
    if (args[i] == nullptr) return ADT_WRONG_ARGUMENTS(f);
  if (int rc = startTarvFunction(f, args, n, result, true)) return ADT_TRACE(rc);
  // Checked: local int arrays of at least rank values, corner >= 0, the
  // others >= 1.
  uint32_t corner[kMaxRank], edges[kMaxRank], strides[kMaxRank];
  uint32_t* dst[3] = {corner, edges, strides};
  for (int a = 0; a < 3; ++a) {
    const int* v = static_cast<const NArrayAdt<int>*>(args[a])->localData();
    for (uint32_t i = 0; i < arrRank; ++i) dst[a][i] = static_cast<uint32_t>(v[i]);
  }
  const auto& stores = static_cast<const LargeStoresAdt&>(*args[3]);
  if (int rc = tarvRWHyperslab(corner, edges, out, false, strides, stores)) return ADT_TRACE(rc);
  return 0;
}

template <typename T>
int NArrayAdt<T>::getMemUse(AdtInfo::FuncId f, const baseAdt* const* args, int32_t n,
                            const MemUseHint& hint, MemUseInfo& info) {
  const int16_t count = n > INT16_MAX ? INT16_MAX : static_cast<int16_t>(n < 0 ? 0 : n);
  if (int rc = checkArgs(f, const_cast<baseAdt**>(args), count)) return ADT_TRACE(rc);
  info.reset();
  // The shape the estimate works on: an empty array is taken as 3000 x 3000.
  uint32_t rank = arrRank;
  uint32_t dims[kMaxRank] = {};
  bool local = islocal();
  if (isEmpty()) {
    rank = 2;
    dims[0] = dims[1] = kUnlimitedInitialSize;
    local = false;
  } else {
    for (uint32_t i = 0; i < rank; ++i) dims[i] = arrDimSzs[i];
  }
  if (local) {
    info._min[0] = info._min[1] = info._max[0] = info._max[1] = 1;
    return 0;
  }
  // The chunking by the shape rule, on a manager of its own: the array's
  // own manager, whose directory may already hold chunks, is never
  // chunked again.
  // One manager per thread serves every estimate: its shape is all it is
  // asked for, and it keeps no pointer that a later estimate would use.
  static thread_local ChunkMgr<T> shape(nullptr);
  if (int rc = shape.initChunking(rank, dims, unlimDim() ? 1 : 0)) return ADT_TRACE(rc);
  switch (f) {
    case AdtInfo::_ascii_to_mem_II:
    case AdtInfo::_coerce_ascii_to_mem_II:
      info._min[1] = info._max[1] = 14;
      break;
    case AdtInfo::_large_copy:
    case AdtInfo::_coerce_large_copy:
      info._min[0] = info._min[1] = info._max[0] = info._max[1] = 1;
      break;
    default:
      if (int rc = myGetMemUse(f, args, n, hint, info, shape)) return ADT_TRACE(rc);
  }
  const uint64_t bytes = uint64_t{shape.chunkSize()} * sizeof(T);
  const auto pages = [bytes](const uint32_t* c) {
    const uint64_t p = (uint64_t{c[0]} + c[1]) * bytes / 8192 + 1;
    return p > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(p);
  };
  info._min_pages = pages(info._min);
  info._max_pages = pages(info._max);
  return 0;
}

template <typename T>
int NArrayAdt<T>::myGetMemUse(AdtInfo::FuncId f, const baseAdt* const* args, int32_t n,
                              const MemUseHint& hint, MemUseInfo& info,
                              const ChunkMgr<T>& shape) const {
  if (f == AdtInfo::_avg_agg_array) {
    info._min[0] = info._min[1] = info._max[0] = info._max[1] = 1;
    if (hint.resultIsArgument) info._max[1] = shape.numChunks();
    return 0;
  }
  if (f != AdtInfo::_read_hyperslab_array) return ADT_SAVE_ERROR(adtFUNC_NOT_FOUND);
  const uint32_t r = shape.rank();
  // The edges given (checked: a local list of at least r values, each >= 1),
  // else a tenth of each dimension of the shape estimated.
  const auto* edges =
      n > 1 && args != nullptr ? static_cast<const NArrayAdt<int>*>(args[1]) : nullptr;
  uint64_t elements = 1;
  for (uint32_t i = 0; i < r; ++i) {
    const uint32_t d = isEmpty() ? kUnlimitedInitialSize : arrDimSzs[i];
    const uint64_t e = edges != nullptr ? static_cast<uint32_t>(edges->localData()[i])
                                        : static_cast<uint64_t>(std::ceil(d * 0.1));
    elements *= e;
    if (elements > UINT32_MAX) elements = UINT32_MAX;
  }
  // The chunks a result of those extents would have, and per dimension.
  const uint64_t chunks = (elements + ChunkMgr<T>::kTarget - 1) / ChunkMgr<T>::kTarget;
  const uint32_t c =
      static_cast<uint32_t>(std::floor(std::pow(static_cast<double>(chunks), 1.0 / r) + 0.5));
  const uint32_t m =
      2 * static_cast<uint32_t>(std::pow(static_cast<double>(c), static_cast<double>(r) - 1));
  info._min[0] = 1;
  info._min[1] = 2 * c;
  info._max[0] = 1;
  info._max[1] = m;
  if (m < 2 * c) std::cout << "Temp " << m << "  rowChunks " << c << std::endl;
  if (hint.resultIsArgument) info._max[1] = m + static_cast<uint32_t>(chunks);
  return 0;
}

template <typename T>
int NArrayAdt<T>::setMemUse(AdtInfo::FuncId f, baseAdt** args, int32_t n, const MemUseHint& hint,
                            const MemUseSpec& spec, LargeStoresAdt* stores) {
  if (stores == nullptr) return ADT_SAVE_ERROR(adtBAD_DATA_PTR);
  MemUseInfo info;
  if (int rc = getMemUse(f, args, n, hint, info)) return ADT_TRACE(rc);
  const uint32_t* counts = spec.max ? info._max : info._min;
  stores->setOwnerCachePolicy(counts[0]);
  stores->setResultCachePolicy(counts[1], false);
  return 0;
}

#define NARRAY_FUNCTION_MEMBERS(T)                                                             \
  template int NArrayAdt<T>::checkArgs(AdtInfo::FuncId, baseAdt**, int16_t) const;             \
  template int NArrayAdt<T>::myCheckArgs(AdtInfo::FuncId, baseAdt**, int16_t) const;           \
  template int NArrayAdt<T>::startTarvFunction(AdtInfo::FuncId, baseAdt**, int16_t, baseAdt&,  \
                                               bool);                                          \
  template int NArrayAdt<T>::tarvReadHyperslab(baseAdt**, int16_t, baseAdt&);                  \
  template int NArrayAdt<T>::getMemUse(AdtInfo::FuncId, const baseAdt* const*, int32_t,        \
                                       const MemUseHint&, MemUseInfo&);                        \
  template int NArrayAdt<T>::myGetMemUse(AdtInfo::FuncId, const baseAdt* const*, int32_t,      \
                                         const MemUseHint&, MemUseInfo&, const ChunkMgr<T>&)   \
      const;                                                                                   \
  template int NArrayAdt<T>::setMemUse(AdtInfo::FuncId, baseAdt**, int32_t, const MemUseHint&, \
                                       const MemUseSpec&, LargeStoresAdt*);

NARRAY_FUNCTION_MEMBERS(char)
NARRAY_FUNCTION_MEMBERS(int)
NARRAY_FUNCTION_MEMBERS(unsigned short)
NARRAY_FUNCTION_MEMBERS(unsigned char)
