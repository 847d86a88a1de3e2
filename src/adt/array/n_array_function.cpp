// NArrayAdt<T>: the argument check and set-up every array function begins
// with, and READHYPERSLAB (n_array_adt.h). Arguments come from plans, which
// any process may send: each is checked for its type and length before a
// value of it is read.
#include <typeinfo>

#include "func_id.h"
#include "large_stores.h"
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
  // Only policies that were set are applied: the planner's estimate, which
  // fills in a missing one, is not made here.
  if (stores->getOwnerCachePolicy()._initialized) {
    if (int rc = setCachePolicy(clamped(stores->getOwnerCachePolicy()))) return ADT_TRACE(rc);
  }
  if (stores->getResultCachePolicy()._initialized) {
    if (int rc = out->setCachePolicy(clamped(stores->getResultCachePolicy()))) return ADT_TRACE(rc);
  }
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

#define NARRAY_FUNCTION_MEMBERS(T)                                                            \
  template int NArrayAdt<T>::checkArgs(AdtInfo::FuncId, baseAdt**, int16_t) const;            \
  template int NArrayAdt<T>::myCheckArgs(AdtInfo::FuncId, baseAdt**, int16_t) const;          \
  template int NArrayAdt<T>::startTarvFunction(AdtInfo::FuncId, baseAdt**, int16_t, baseAdt&, \
                                               bool);                                         \
  template int NArrayAdt<T>::tarvReadHyperslab(baseAdt**, int16_t, baseAdt&);

NARRAY_FUNCTION_MEMBERS(char)
NARRAY_FUNCTION_MEMBERS(int)
NARRAY_FUNCTION_MEMBERS(unsigned short)
NARRAY_FUNCTION_MEMBERS(unsigned char)
