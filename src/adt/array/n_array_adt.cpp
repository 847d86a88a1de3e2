// NArrayAdt<T>: construction, emptying, type parameters, shape accessors,
// chunk access and cache policy (n_array_adt.h). The stored form is in
// n_array_stored.cpp, the text form in n_array_text.cpp.
#include "n_array_adt.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "array_check.h"
#include "string_array.h"

// Builds and empties an array value, turns its shape into type parameters and back, and hands out
// its chunks. The flags decide which of the two owned chunk objects counts, so numChunks,
// chunksPerDim and getChunk test the form before they touch localChunk or chunkMgr. setParams
// changes only shape and UNLIMITED mark, and localChunkFits tells afterwards whether the local
// chunk still matches. A cache policy is remembered in cp and reaches the manager only while the
// value is not local, which makes the order of flag changes matter.
template <typename T>
NArrayAdt<T>::NArrayAdt()
    : arrRank(1), arrDimSzs{}, flags(0), dataFile{}, localChunk(nullptr), chunkMgr(nullptr) {
  cp.reset();
  for (uint32_t i = 0; i < kMaxRank; ++i) {
    allOnes[i] = 1;
    allZeros[i] = 0;
  }
  NArrayAdt::reset();
  NArrayAdt::reset_params();
}

template <typename T>
NArrayAdt<T>::~NArrayAdt() {
  // Both chunk objects are still used by reset, so the deletes come last.
  NArrayAdt::reset();
  NArrayAdt::reset_params();
  delete chunkMgr;
  delete localChunk;
}

template <typename T>
baseAdt* NArrayAdt<T>::dupBaseType() {
  // The new value is empty: neither shape nor elements of this one are carried over.
  baseAdt* v = new (std::nothrow) NArrayAdt<T>;
  ARRAY_CHECK(v != nullptr);
  return v;
}

template <typename T>
void NArrayAdt<T>::reset() {
  // This must run while flags still show the old form: setCachePolicy does nothing for a local
  // value, so marking the value local first would leave a chunked array's policy unapplied.
  if (chunkMgr != nullptr) {
    chunkMgr->reset();
    // A failure to re-apply leaves the cache at one slot; reads still work.
    if (cp._initialized) setCachePolicy();
  }
  if (localChunk != nullptr) localChunk->reset();
  dataFile[0] = '\0';
  // Drops the external mark but keeps UNLIMITED: flags 6 (external, UNLIMITED) become 3 (local,
  // UNLIMITED).
  flags = unlimDim() ? kLocal | kUnlimited : kLocal;
}

template <typename T>
void NArrayAdt<T>::reset_params() {
  arrRank = 1;
  for (uint32_t i = 0; i < kMaxRank; ++i) arrDimSzs[i] = 0;
  flags = kLocal;
}

template <typename T>
void NArrayAdt<T>::deep_reset() {
  // Contents go first, because reset_params marks the value local and reset would then skip the
  // cache policy. Both calls are virtual, so a derived type's overrides run.
  reset();
  reset_params();
}

template <typename T>
AdtInfo::AttrType NArrayAdt<T>::typeWithParams(AdtInfo::_AttrType id) const {
  StringArray p;
  getParams(p);
  AdtInfo::AttrType t(id);
  if (p.GetCount() > 0) t.init(id, &p);
  return t;
}

template <typename T>
AdtInfo::AttrType NArrayAdt<T>::myType() const {
  return typeWithParams(ArrayElement<T>::kType);
}

template <typename T>
int NArrayAdt<T>::getParams(StringArray& p) const {
  p.SetSize(0);
  // Only the first size decides, so an UNLIMITED array whose first size is 0 also yields no
  // parameters.
  if (isEmpty()) return 0;
  for (uint32_t i = 0; i < arrRank; ++i) {
    if (i == 0 && unlimDim()) {
      // The current size is not given: sizes 300 and 7 yield "UNLIMITED", "7", and setParams would
      // start the first one at kUnlimitedInitialSize.
      p << "UNLIMITED";
      continue;
    }
    // Unsigned: every size below 2^32 reads back through setParams.
    char text[16];
    std::snprintf(text, sizeof text, "%u", arrDimSzs[i]);
    p << text;
  }
  return 0;
}

template <typename T>
int NArrayAdt<T>::setParams(const StringArray& p) {
  const int32_t n = p.GetCount();
  if (n == 0) return 0;
  // The whole list is checked first, so a refused one changes nothing.
  if (int rc = checkArrayDimensions(p, sizeof(T))) return ADT_TRACE(rc);
  arrRank = static_cast<uint32_t>(n);
  // Clears sizes left from a higher rank: going from 3 dimensions to 2 must leave the third at 0.
  for (uint32_t i = 0; i < kMaxRank; ++i) arrDimSzs[i] = 0;
  for (int32_t i = 0; i < n; ++i) {
    const char* s = p[i].String();
    if (i == 0 && std::strcmp(s, "UNLIMITED") == 0) {
      arrDimSzs[0] = kUnlimitedInitialSize;
      flags |= kUnlimited;
    } else {
      // Parsed in 64 bits, since sizes such as 4294967295 exceed a signed 32-bit integer.
      arrDimSzs[i] = static_cast<uint32_t>(std::strtoll(s, nullptr, 10));
    }
  }
  return 0;
}

template <typename T>
uint32_t NArrayAdt<T>::instanceSize() const {
  // Summed in 64 bits so that adding the chunk objects cannot wrap before the result is capped at
  // UINT32_MAX.
  uint64_t n = baseInstanceSize() - sizeof(baseAdt) + sizeof(*this);
  if (localChunk != nullptr) n += localChunk->instanceSize();
  if (chunkMgr != nullptr) n += chunkMgr->instanceSize();
  return n > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(n);
}

template <typename T>
char* NArrayAdt<T>::locData() const {
  return reinterpret_cast<char*>(localData());
}

template <typename T>
uint64_t NArrayAdt<T>::countOf(const uint32_t* dims, uint32_t rank) {
  uint64_t n = 1;
  for (uint32_t i = 0; i < rank; ++i) {
    const uint64_t p = n * dims[i];  // n <= 2^32: no wrap
    // 65536 * 65536 gives 2^32, and a third 65536 gives 2^48, which is cut back to 2^32. A later
    // size of 0 still brings the count to 0.
    n = p > UINT32_MAX ? uint64_t{UINT32_MAX} + 1 : p;
  }
  return n;
}

template <typename T>
bool NArrayAdt<T>::localChunkFits() const {
  // A chunk can exist with an outdated shape: after setParams turns 2 x 3 into 3 x 2, the extents
  // differ and the chunk is refused.
  if (localChunk == nullptr || localChunk->rank() != arrRank) return false;
  for (uint32_t i = 0; i < arrRank; ++i)
    if (localChunk->dimenSz()[i] != arrDimSzs[i] || localChunk->upperLeftPt()[i] != 0) return false;
  return true;
}

template <typename T>
uint64_t NArrayAdt<T>::localElementCount() const {
  return islocal() && localChunkFits() ? elementCount() : 0;
}

template <typename T>
uint32_t NArrayAdt<T>::numChunks() const {
  // Answers 1 even when there is no fitting local chunk; getChunk then refuses chunk 0.
  if (islocal()) return 1;
  if (isChunked() && chunkMgr != nullptr) return chunkMgr->numChunks();
  return 0;
}

template <typename T>
uint32_t NArrayAdt<T>::chunksPerDim(uint32_t d) const {
  if (islocal()) return 1;
  if (isChunked() && chunkMgr != nullptr && d < chunkMgr->rank()) return chunkMgr->cksPDim(d);
  return 0;
}

template <typename T>
int NArrayAdt<T>::getChunk(uint32_t n, NChunk<T>*& chunk) {
  chunk = nullptr;
  if (islocal()) {
    if (n != 0) return ADT_SAVE_ERROR(adtBAD_CHUNK_REQ);
    if (!localChunkFits()) return ADT_SAVE_ERROR(adtINVALID_CALL);
    // The caller gets the value's own chunk, not a copy, so it must not delete it.
    chunk = localChunk;
    return 0;
  }
  if (isExternal()) return ADT_SAVE_ERROR(adtLARGE_UNLOADED);
  // The chunked form is merely the absence of two flags and does not prove that a usable manager
  // exists.
  if (chunkMgr == nullptr || chunkMgr->rank() == 0) return ADT_SAVE_ERROR(adtINVALID_CALL);
  if (int rc = chunkMgr->getChunk(n, chunk)) return ADT_TRACE(rc);
  return 0;
}

template <typename T>
int NArrayAdt<T>::allocChunkMgr() {
  if (chunkMgr != nullptr) return 0;
  chunkMgr = new (std::nothrow) ChunkMgr<T>(_access);
  ARRAY_CHECK(chunkMgr != nullptr);
  // Applies a policy stored before there was a manager. The local flag must already be cleared, or
  // setCachePolicy returns without applying it.
  if (cp._initialized) {
    if (int rc = setCachePolicy()) return ADT_TRACE(rc);
  }
  return 0;
}

template <typename T>
int NArrayAdt<T>::flushCache() {
  if (chunkMgr == nullptr) return ADT_SAVE_ERROR(adtINVALID_CALL);
  if (int rc = chunkMgr->flushCache()) return ADT_TRACE(rc);
  return 0;
}

template <typename T>
int NArrayAdt<T>::setCachePolicy(const CachePolicy& policy) {
  cp = policy;
  if (chunkMgr != nullptr) {
    if (int rc = setCachePolicy()) return ADT_TRACE(rc);
  }
  return 0;
}

template <typename T>
int NArrayAdt<T>::setCachePolicy() {
  if (islocal() || chunkMgr == nullptr) return 0;
  // Caching everything takes precedence, and _numChunks is then ignored.
  if (cp._cacheAll) {
    chunkMgr->setCacheAll();
    return 0;
  }
  if (int rc = chunkMgr->setCacheSize(cp._numChunks)) return ADT_TRACE(rc);
  return 0;
}

template <typename T>
TV_Fid NArrayAdt<T>::getMasterFid() const {
  return chunkMgr != nullptr ? chunkMgr->master_fid() : TV_Fid();
}

template <typename T>
TV_Fid NArrayAdt<T>::getDataFid() const {
  return chunkMgr != nullptr ? chunkMgr->data_fid() : TV_Fid();
}

template <typename T>
bool NArrayAdt<T>::compatible(const NArrayAdt* other) const {
  if (other == nullptr) return false;
  if (islocal() != other->islocal()) return false;
  // Equal ranks let one bound serve both arrays in the loops below.
  if (arrRank != other->arrRank) return false;
  for (uint32_t i = 0; i < arrRank; ++i)
    if (arrDimSzs[i] != other->arrDimSzs[i]) return false;
  if (islocal()) return true;
  // Arrays in external form have no chunks to compare.
  if (!isChunked() || !other->isChunked()) return false;
  if (chunkMgr == nullptr || other->chunkMgr == nullptr) return false;
  // Equal chunk counts are not enough: a 300 x 300 array has 3 chunks with extents 100 x 300 and
  // also with 300 x 100.
  for (uint32_t i = 0; i < arrRank; ++i)
    if (chunkMgr->extents()[i] != other->chunkMgr->extents()[i]) return false;
  return chunkMgr->numChunks() == other->chunkMgr->numChunks();
}

// The header declares these instances extern, so the members defined above are generated here.
// Another element type needs a line in both lists and an ArrayElement specialization for myType.
template class NArrayAdt<char>;
template class NArrayAdt<int>;
template class NArrayAdt<unsigned short>;
template class NArrayAdt<unsigned char>;
