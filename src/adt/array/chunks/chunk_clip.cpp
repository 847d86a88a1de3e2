// NChunk<T>: hyperslab clipping and the element operations (chunk.h): point
// access, fill, equality, the in-array sum, the running element-wise average
// and growth of the first dimension.
#include <algorithm>
#include <cstring>
#include <new>
#include <type_traits>

#include "adt_error.h"
#include "array_check.h"
#include "chunk.h"
#include "integer_adt.h"

namespace {

// Short runs (high-rank hyperslabs with narrow last edges) are cheaper as a
// loop than as a library call.
template <typename T>
inline void copyRun(T* dst, const T* src, uint32_t n) {
  if (n * sizeof(T) < 32) {
    for (uint32_t k = 0; k < n; ++k) dst[k] = src[k];
  } else {
    std::memcpy(dst, src, n * sizeof(T));
  }
}

// The odometer step from dimension `from` down: true when it stepped, false
// when every dimension was at its last value (all rewound).
inline bool stepFrom(clipSpec& s, int from) {
  for (int d = from; d >= 0; --d) {
    if (s._cur[d] != s._last[d]) {
      ++s._cur[d];
      s._bufOff += s._bufStep[d];
      s._chunkOff += s._chunkStep[d];
      return true;
    }
    s._bufOff -= s._bufBack[d];
    s._chunkOff -= s._chunkBack[d];
    s._cur[d] = 0;
  }
  return false;
}

// An element as the element operations compute with it: char
// sign-extended (whatever the machine's char), the unsigned types
// zero-extended.
template <typename T>
inline int32_t widen(T v) {
  if constexpr (std::is_same_v<T, char>)
    return static_cast<int32_t>(static_cast<signed char>(v));
  else
    return static_cast<int32_t>(v);
}

}  // namespace

template <typename T>
bool NChunk<T>::initSpec(clipSpec& spec, const uint32_t* corner, const uint32_t* edge,
                         const uint32_t* stride) const {
  spec._bufOff = 0;
  spec._chunkOff = 0;
  // 64-bit throughout: the caller has checked that the hyperslab's element
  // count and last coordinates fit 32 bits, and the chunk's own extent does.
  uint64_t b = 1, a = 1, bufOff = 0, chunkOff = 0;
  bool selects = true;
  for (int i = static_cast<int>(_rank) - 1; i >= 0; --i) {
    const uint64_t s = corner[i], e = edge[i], t = stride[i], c = _cPt[i], d = _dimSzs[i];
    const uint64_t bufStep = b, chunkStride = a;
    b *= e;
    a *= d;
    const uint64_t j = s >= c ? 0 : (c - s + t - 1) / t;
    uint64_t h = e;
    if (s + e * t > c + d) h = s >= c + d ? 0 : (c + d - s + t - 1) / t;
    if (j >= h) {
      selects = false;  // no selected coordinate of dimension i in the chunk
      continue;
    }
    const uint64_t last = h - j - 1;
    const uint64_t q = s < c ? j * t + s - c : s - c;
    bufOff += j * bufStep;
    chunkOff += q * chunkStride;
    // Each value below fits 32 bits: buffer quantities stay under the
    // hyperslab's element count, chunk quantities under the chunk's. A step
    // of a dimension with one selected coordinate is never taken.
    const uint64_t chunkStep = last == 0 ? 0 : chunkStride * t;
    spec._bufStep[i] = static_cast<uint32_t>(bufStep);
    spec._chunkStride[i] = static_cast<uint32_t>(chunkStride);
    spec._chunkStep[i] = static_cast<uint32_t>(chunkStep);
    spec._last[i] = static_cast<uint32_t>(last);
    spec._cur[i] = 0;
    spec._bufBack[i] = static_cast<uint32_t>(last * bufStep);
    spec._chunkBack[i] = static_cast<uint32_t>(last * chunkStep);
  }
  spec._bufOff = static_cast<uint32_t>(bufOff);
  spec._chunkOff = static_cast<uint32_t>(chunkOff);
  return selects;
}

template <typename T>
int NChunk<T>::incrOffsets(clipSpec& spec) const {
  return stepFrom(spec, static_cast<int>(_rank) - 1) ? 0 : -1;
}

template <typename T>
int NChunk<T>::clip(const uint32_t* corner, const uint32_t* edge, T* buffer, bool toChunk,
                    const uint32_t* stride) {
  if (_rank == 0 || _data == nullptr)
    return ADT_REPORT(adtINVALID_CALL, "clipping a chunk without shape");
  uint64_t count = 1;
  for (uint32_t i = 0; i < _rank; ++i) {
    if (edge[i] == 0 || stride[i] == 0)
      return ADT_REPORT(adtBAD_HS_ARGS, "a hyperslab edge or stride of 0");
    count *= edge[i];
    if (count > UINT32_MAX ||
        corner[i] + static_cast<uint64_t>(edge[i] - 1) * stride[i] > UINT32_MAX)
      return ADT_REPORT(adtOUT_OF_BOUNDS, "a hyperslab beyond 32-bit coordinates");
  }
  clipSpec sp;
  if (!initSpec(sp, corner, edge, stride)) return 0;
  const int r = static_cast<int>(_rank);
  if (stride[r - 1] == 1) {
    // Whole runs of the last dimension; lower dimensions whose rows follow
    // each other both in the chunk and in the buffer join the run.
    uint32_t run = sp._last[r - 1] + 1;
    int top = r - 1;
    while (top > 0 && sp._chunkStep[top - 1] == run && sp._bufStep[top - 1] == run) {
      --top;
      run *= sp._last[top] + 1;
    }
    do {
      if (toChunk)
        copyRun(_data + sp._chunkOff, buffer + sp._bufOff, run);
      else
        copyRun(buffer + sp._bufOff, _data + sp._chunkOff, run);
    } while (stepFrom(sp, top - 1));
  } else {
    const uint32_t n = sp._last[r - 1] + 1;
    const size_t t = stride[r - 1];
    const size_t span = (n - 1) * t + 1;
    constexpr size_t kLine = 64 / sizeof(T);
    do {
      T* c = _data + sp._chunkOff;
      T* b = buffer + sp._bufOff;
      // The strided loads of a row stall on memory; ask for the next row of
      // the chunk while this one is copied (it lies inside the chunk).
      if (r >= 2 && sp._cur[r - 2] != sp._last[r - 2]) {
        const T* next = c + sp._chunkStep[r - 2];
        for (size_t k = 0; k < span; k += kLine) __builtin_prefetch(next + k);
      }
      if (toChunk)
        for (uint32_t k = 0; k < n; ++k) c[k * t] = b[k];
      else
        for (uint32_t k = 0; k < n; ++k) b[k] = c[k * t];
    } while (stepFrom(sp, r - 2));
  }
  if (toChunk) _dirty = 1;
  return 0;
}

template <typename T>
int NChunk<T>::getVal(const uint32_t* point, T& value) const {
  size_t x = 0, c = 1;
  for (int i = static_cast<int>(_rank) - 1; i >= 0; --i) {
    x += point[i] * c;
    c *= _dimSzs[i];
  }
  value = _data[x];
  return 0;
}

template <typename T>
int NChunk<T>::setVal(const uint32_t* point, T value) {
  size_t x = 0, c = 1;
  for (int i = static_cast<int>(_rank) - 1; i >= 0; --i) {
    x += point[i] * c;
    c *= _dimSzs[i];
  }
  _data[x] = value;
  _dirty = 1;
  return 0;
}

template <typename T>
void NChunk<T>::fill(T value) {
  // Through a local pointer: a store of a char may alias the member, which
  // would keep a loop over _data[i] from being vectorized.
  T* const data = _data;
  std::fill_n(data, dataLen(), value);
}

template <typename T>
bool NChunk<T>::equal(const NChunk& other) const {
  for (uint32_t i = 0; i < _rank; ++i)
    if (_dimSzs[i] != other._dimSzs[i]) return false;
  const uint32_t n = dataLen();
  // Another rank with the same leading sizes may hold another count.
  if (other.dataLen() != n) return false;
  return n == 0 || std::memcmp(_data, other._data, n * sizeof(T)) == 0;
}

template <typename T>
uint32_t NChunk<T>::insideArray(const uint32_t* arrayDims, uint32_t* ext) const {
  uint32_t count = 1;
  for (uint32_t i = 0; i < _rank; ++i) {
    const uint64_t end = static_cast<uint64_t>(_cPt[i]) + _dimSzs[i];
    ext[i] =
        end <= arrayDims[i] ? _dimSzs[i] : (_cPt[i] < arrayDims[i] ? arrayDims[i] - _cPt[i] : 0);
    count *= ext[i];
  }
  return count;
}

namespace {

// Fills the part of the block at data (sizes dims[d..rank-1], row-major)
// that lies past ext in dimension d or in a later one before the last: the
// slabs past ext[d] as one run, then the same within each slab inside it.
template <typename T>
void fillPast(T* data, uint32_t rank, const uint32_t* dims, const uint32_t* ext, uint32_t d,
              T value) {
  if (d + 1 >= rank) return;
  size_t slab = 1;
  for (uint32_t i = d + 1; i < rank; ++i) slab *= dims[i];
  std::fill(data + ext[d] * slab, data + dims[d] * slab, value);
  if (d + 2 < rank)
    for (uint32_t p = 0; p < ext[d]; ++p) fillPast(data + p * slab, rank, dims, ext, d + 1, value);
}

}  // namespace

template <typename T>
void NChunk<T>::fillRowsBeyond(const uint32_t* arrayDims, T value) {
  uint32_t ext[kMaxChunkRank];
  if (_rank < 2 || insideArray(arrayDims, ext) == dataLen()) return;
  fillPast(_data, _rank, _dimSzs, ext, 0, value);
}

template <typename T>
int NChunk<T>::sum(int64_t& total, uint32_t& count, const uint32_t* arrayDims) const {
  uint32_t ext[kMaxChunkRank];
  count = insideArray(arrayDims, ext);
  total = 0;
  if (count == 0 || _rank == 0) return 0;
  // Rows of the last dimension, inside the array. A chunk holds fewer than
  // 2^32 elements of at most 2^31 each: the sum is exact in 64 bits.
  const uint32_t len = ext[_rank - 1];
  forEachRow(ext, nullptr, [&](const uint32_t*, size_t base) {
    const T* row = _data + base;
    int64_t s = 0;
    for (uint32_t k = 0; k < len; ++k) s += widen(row[k]);
    total += s;
  });
  return 0;
}

template <typename T>
int NChunk<T>::average(double& sum, uint32_t& count, const uint32_t* arrayDims) const {
  int64_t total = 0;
  if (int rc = this->sum(total, count, arrayDims)) return ADT_TRACE(rc);
  sum = static_cast<double>(total);
  return 0;
}

template <typename T>
int NChunk<T>::aggr_avg(const Int4Adt& count, NChunk& acc, const Int4Adt& weight) const {
  if (acc._rank != _rank) return ADT_SAVE_ERROR(adtCORRUPT_ADT_DATA);
  for (uint32_t i = 0; i < _rank; ++i)
    if (_dimSzs[i] != acc._dimSzs[i]) return ADT_SAVE_ERROR(adtCORRUPT_ADT_DATA);
  const uint32_t n = dataLen();
  if (n != 0 && (_data == nullptr || acc._data == nullptr))
    return ADT_REPORT(adtINVALID_CALL, "averaging a chunk without elements");
  const int64_t N = count.getIntVal(), W = weight.getIntVal();
  if (N > 0) {
    const int64_t div = N + W;
    if (div <= 0) return ADT_REPORT(adtINVALID_CALL, "an average over ", div, " values");
    // (acc * N + value * W) / (N + W) in 64 bits, truncated toward zero:
    // |acc * N| + |value * W| < 2^63 for 32-bit elements and counts. While
    // it stays below 2^52 (elements of magnitude at most 2^b, N + W below
    // 2^(52 - b), W not negative) doubles hold every product
    // and sum exactly, and the correctly rounded quotient of two exact
    // integers truncates to the integer quotient: the quotient's error is
    // below 1 / (2 * div), its distance to the next integer at least
    // 1 / div. Its result lies between the two elements, so it fits T.
    constexpr int kBits = 8 * sizeof(T) - (std::is_signed_v<T> ? 1 : 0);
    constexpr int64_t kExact = int64_t{1} << (52 - kBits);
    T* const out = acc._data;
    const T* const in = _data;
    if (W >= 0 && div < kExact) {
      const double dn = static_cast<double>(N), dw = static_cast<double>(W);
      const double dd = static_cast<double>(div);
      for (uint32_t x = 0; x < n; ++x) {
        const double num =
            static_cast<double>(widen(out[x])) * dn + static_cast<double>(widen(in[x])) * dw;
        out[x] = static_cast<T>(static_cast<int32_t>(num / dd));
      }
    } else {
      for (uint32_t x = 0; x < n; ++x) {
        const int64_t num = int64_t{widen(out[x])} * N + int64_t{widen(in[x])} * W;
        out[x] = static_cast<T>(num / div);
      }
    }
  } else {
    if (n != 0) std::memcpy(acc._data, _data, n * sizeof(T));
  }
  acc._dirty = 1;
  return 0;
}

template <typename T>
int NChunk<T>::expand(const uint32_t* corner, const uint32_t* edge, const uint32_t* stride) {
  if (_rank == 0) return ADT_REPORT(adtINVALID_CALL, "growing a chunk without shape");
  const uint64_t d0 = corner[0] + static_cast<uint64_t>(edge[0]) * stride[0];
  if (d0 <= _dimSzs[0]) return 0;  // never shrinks: no element is dropped
  uint64_t bytes = d0 * sizeof(T);
  for (uint32_t i = 1; i < _rank && bytes <= UINT32_MAX; ++i) bytes *= _dimSzs[i];
  if (d0 > UINT32_MAX || bytes > UINT32_MAX)
    return ADT_REPORT(adtOUT_OF_BOUNDS, "a chunk grown beyond 4294967295 bytes");
  uint32_t oldDims[kMaxChunkRank], corner0[kMaxChunkRank], ones[kMaxChunkRank];
  for (uint32_t i = 0; i < _rank; ++i) {
    oldDims[i] = _dimSzs[i];
    corner0[i] = _cPt[i];  // the origin for a small array's chunk
    ones[i] = 1;
  }
  T* const old = _data;
  const uint32_t oldCount = dataLen();
  _dimSzs[0] = static_cast<uint32_t>(d0);
  const uint32_t n = static_cast<uint32_t>(bytes / sizeof(T));
  _data = new (std::nothrow) T[n]();
  ARRAY_CHECK(_data != nullptr);
  _allocLen = n;
  int rc = 0;
  if (oldCount != 0) rc = clip(corner0, oldDims, old, true, ones);
  _dirty = 1;
  delete[] old;
  return rc;
}

#define NCHUNK_CLIP_MEMBERS(T)                                                                    \
  template bool NChunk<T>::initSpec(clipSpec&, const uint32_t*, const uint32_t*, const uint32_t*) \
      const;                                                                                      \
  template int NChunk<T>::incrOffsets(clipSpec&) const;                                           \
  template int NChunk<T>::clip(const uint32_t*, const uint32_t*, T*, bool, const uint32_t*);      \
  template int NChunk<T>::getVal(const uint32_t*, T&) const;                                      \
  template int NChunk<T>::setVal(const uint32_t*, T);                                             \
  template void NChunk<T>::fill(T);                                                               \
  template bool NChunk<T>::equal(const NChunk&) const;                                            \
  template uint32_t NChunk<T>::insideArray(const uint32_t*, uint32_t*) const;                      \
  template void NChunk<T>::fillRowsBeyond(const uint32_t*, T);                                    \
  template int NChunk<T>::sum(int64_t&, uint32_t&, const uint32_t*) const;                        \
  template int NChunk<T>::average(double&, uint32_t&, const uint32_t*) const;                     \
  template int NChunk<T>::aggr_avg(const Int4Adt&, NChunk&, const Int4Adt&) const;                \
  template int NChunk<T>::expand(const uint32_t*, const uint32_t*, const uint32_t*);

NCHUNK_CLIP_MEMBERS(char)
NCHUNK_CLIP_MEMBERS(int)
NCHUNK_CLIP_MEMBERS(unsigned short)
NCHUNK_CLIP_MEMBERS(unsigned char)
