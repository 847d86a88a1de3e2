// NArrayAdt<T>: the mean of an array and the element-wise AVERAGE aggregate
// over a column of arrays (n_array_adt.h). Both go chunk by chunk, so a
// chunked array is never held whole in memory.
#include <typeinfo>

#include "func_id.h"
#include "integer_adt.h"
#include "large_stores.h"
#include "n_array_adt.h"
#include "scalar_shape.h"

// Averages integers in two ways. array_average adds up whole-number chunk sums and divides once at
// the end, so nothing is rounded before that division. aggr_avg checks its arguments and passes
// them to _aggr_avg, which merges this array into a running state value chunk by chunk. The
// caller's counter links the calls: zero makes the state afresh, and each successful merge then
// moves it on by the weight. An external array is refused on both routes.
template <typename T>
int NArrayAdt<T>::array_average(double& mean) const {
  if (isExternal()) return ADT_SAVE_ERROR(adtLARGE_UNLOADED);
  if (islocal()) {
    if (isEmpty()) return ADT_SAVE_ERROR(adtBAD_AVERAGE);
    if (!localChunkFits()) return ADT_SAVE_ERROR(adtINVALID_CALL);
    int64_t total = 0;
    uint32_t count = 0;
    if (int rc = localChunk->sum(total, count, arrDimSzs)) return ADT_TRACE(rc);
    if (count == 0) return ADT_SAVE_ERROR(adtBAD_AVERAGE);
    // The cast keeps the fraction: a total of 7 over 2 elements gives 3.5, where integer division
    // would give 3.
    mean = static_cast<double>(total) / count;
    return 0;
  }
  // From here on a failure leaves mean at 0.0, while the refusals above leave the caller's value
  // untouched.
  mean = 0.0;
  if (int rc = checkAccess()) return ADT_TRACE(rc);
  if (int rc = chunkMgr->beginAccessAll()) return ADT_TRACE(rc);
  // The sum is exact, so the order is free: chunks the cache holds first.
  int64_t total = 0;
  // Wider than the per-chunk k, because it adds up the counts of many chunks.
  uint64_t count = 0;
  const int rc = chunkMgr->visitHeldFirst([&](NChunk<T>& c) {
    int64_t s = 0;
    uint32_t k = 0;
    if (int crc = c.sum(s, k, arrDimSzs)) return crc;
    total += s;
    count += k;
    return 0;
  });
  if (rc != 0) return ADT_TRACE(rc);
  if (count == 0) return ADT_SAVE_ERROR(adtBAD_AVERAGE);
  mean = static_cast<double>(total) / static_cast<double>(count);
  return 0;
}

template <typename T>
int NArrayAdt<T>::aggr_avg(baseAdt** args, int16_t n, baseAdt& result) {
  const AdtInfo::FuncId f = AdtInfo::_avg_agg_array;
  if (n != 3 || args == nullptr) return ADT_WRONG_ARGUMENTS(f);
  auto* counter = asA<Int4Adt>(args[0]);
  const auto* weight = asA<Int4Adt>(args[1]);
  const auto* stores = asA<LargeStoresAdt>(args[2]);
  // The exact type match is what makes the static_cast of result below valid.
  if (counter == nullptr || weight == nullptr || stores == nullptr ||
      typeid(result) != typeid(*this))
    return ADT_WRONG_ARGUMENTS(f);
  if (int rc = startTarvFunction(f, args, n, result, true)) return ADT_TRACE(rc);
  if (int rc = _aggr_avg(counter, weight, stores, static_cast<NArrayAdt*>(&result)))
    return ADT_TRACE(rc);
  return 0;
}

template <typename T>
int NArrayAdt<T>::_aggr_avg(Int4Adt* counter, const Int4Adt* weight, const LargeStoresAdt* stores,
                            NArrayAdt* state) {
  if (counter == nullptr || weight == nullptr || stores == nullptr || state == nullptr)
    return ADT_SAVE_ERROR(adtBAD_DATA_PTR);
  // One walk per manager: the state must be another value.
  if (state == this) return ADT_SAVE_ERROR(adtINVALID_CALL);
  if (isExternal()) return ADT_SAVE_ERROR(adtLARGE_UNLOADED);
  // The first merge gives the state this array's shape; later calls reuse the state, so it must
  // still match.
  if (counter->getIntVal() == 0)
    if (int rc = state->createArray(arrRank, arrDimSzs, *stores)) return ADT_TRACE(rc);
  if (islocal()) {
    if (!state->islocal()) return ADT_SAVE_ERROR(adtCORRUPT_ADT_DATA);
    // An empty array merges nothing, yet the counter below still advances by the weight.
    if (!isEmpty()) {
      if (!localChunkFits() || !state->localChunkFits()) return ADT_SAVE_ERROR(adtCORRUPT_ADT_DATA);
      if (int rc = localChunk->aggr_avg(*counter, *state->localChunk, *weight))
        return ADT_TRACE(rc);
    }
  } else {
    if (!state->isChunked() || !compatible(state)) return ADT_SAVE_ERROR(adtCORRUPT_ADT_DATA);
    if (int rc = checkAccess()) return ADT_TRACE(rc);
    if (int rc = state->checkAccess()) return ADT_TRACE(rc);
    if (int rc = chunkMgr->beginAccessAll()) return ADT_TRACE(rc);
    if (int rc = state->chunkMgr->beginAccessAll()) return ADT_TRACE(rc);
    NChunk<T>* mine = nullptr;
    NChunk<T>* acc = nullptr;
    bool doneMine = false, doneAcc = false;
    if (int rc = chunkMgr->fetchChunk(mine, doneMine)) return ADT_TRACE(rc);
    if (int rc = state->chunkMgr->fetchChunk(acc, doneAcc)) return ADT_TRACE(rc);
    // Both walks advance in step, so each chunk merges into its counterpart; compatible() has
    // already compared shape and chunking.
    while (!doneMine && !doneAcc) {
      if (int rc = mine->aggr_avg(*counter, *acc, *weight)) return ADT_TRACE(rc);
      if (int rc = chunkMgr->fetchChunk(mine, doneMine)) return ADT_TRACE(rc);
      if (int rc = state->chunkMgr->fetchChunk(acc, doneAcc)) return ADT_TRACE(rc);
    }
    // One walk ending before the other means the chunks did not pair up, although earlier pairs
    // are already merged.
    if (doneMine != doneAcc) return ADT_SAVE_ERROR(adtCORRUPT_ADT_DATA);
  }
  // A count past 32 bits is not stored; the merge stands.
  const int64_t next = int64_t{counter->getIntVal()} + weight->getIntVal();
  // Updated last because every chunk merge needs the old count: with counter 4 and weight 1, all
  // chunks see 4 and the next call sees 5.
  if (next >= INT32_MIN && next <= INT32_MAX) counter->setIntVal(next);
  return 0;
}

#define NARRAY_AVERAGE_MEMBERS(T)                                    \
  template int NArrayAdt<T>::array_average(double&) const;           \
  template int NArrayAdt<T>::aggr_avg(baseAdt**, int16_t, baseAdt&); \
  template int NArrayAdt<T>::_aggr_avg(Int4Adt*, const Int4Adt*, const LargeStoresAdt*, NArrayAdt*);

// The member bodies live in this source file, so another element type needs its own line here to
// link.
NARRAY_AVERAGE_MEMBERS(char)
NARRAY_AVERAGE_MEMBERS(int)
NARRAY_AVERAGE_MEMBERS(unsigned short)
NARRAY_AVERAGE_MEMBERS(unsigned char)
