// NChunk<T>: shape, element buffer, stored form and record I/O (chunk.h).
#include "chunk.h"

#include <cstring>
#include <new>
#include <type_traits>

#include "adt_error.h"
#include "array_check.h"
#include "base_adt.h"
#include "byte_order.h"
#include "w_endian.h"

// Holds a block of elements in one heap buffer and converts it between machine order and the
// big-endian form that records carry. init checks the shape and then has allocData provide the
// buffer; fetch and dbToMem take their byte count from that shape, so init comes first. _allocLen
// is the buffer's capacity and may exceed dataLen(), because a chunk object is reused for blocks
// of different sizes. fetch, create, update and writeOut clear _dirty only when they succeed.
template <typename T>
NChunk<T>::NChunk() : _data(nullptr), _allocLen(0) {
  reset();
}

template <typename T>
NChunk<T>::~NChunk() {
  delete[] _data;
}

template <typename T>
void NChunk<T>::reset() {
  _rank = 0;
  for (uint32_t i = 0; i < kMaxChunkRank; ++i) _dimSzs[i] = _cPt[i] = 0;
  _dirty = 0;
}

// Keeps the 32-bit products in dataLen() and _dbSize() from wrapping. The product here is tested
// after each factor, so it is below 2^32 before the next multiplication and cannot overflow 64
// bits. For int, 70000 x 70000 gives 280000, then 19600000000, and is refused.
template <typename T>
int NChunk<T>::checkShape(uint32_t rank, const uint32_t* dimSzs) {
  if (rank > kMaxChunkRank)
    return ADT_REPORT(adtOUT_OF_BOUNDS, "a chunk of rank ", rank, " (at most 5)");
  uint64_t bytes = sizeof(T);
  for (uint32_t i = 0; i < rank; ++i) {
    bytes *= dimSzs[i];
    if (bytes > UINT32_MAX)
      return ADT_REPORT(adtOUT_OF_BOUNDS, "a chunk of more than 4294967295 bytes");
  }
  return 0;
}

template <typename T>
int NChunk<T>::init(const chunkSpec& spec) {
  return init(spec._rank, spec._cPt, spec._dimSzs);
}

template <typename T>
int NChunk<T>::init(unsigned int rank, const unsigned int* cPt, const unsigned int* dimSzs) {
  // Resetting first means a refused shape leaves an empty, clean chunk, not the previous one.
  // Elements of an earlier use stay in a kept buffer until the caller fills or reads over them.
  reset();
  if (int rc = checkShape(rank, dimSzs)) return rc;
  _rank = rank;
  for (uint32_t i = 0; i < rank; ++i) {
    _dimSzs[i] = dimSzs[i];
    _cPt[i] = cPt[i];
  }
  allocData();
  return 0;
}

template <typename T>
void NChunk<T>::allocData() {
  const uint32_t n = dataLen();
  // A buffer of 100 elements serves a later chunk of 60 unchanged. Rank 0 counts as one element,
  // while a dimension of 0 needs none and may leave _data null, hence the length tests before each
  // memcpy. Growing discards the old elements.
  if (_allocLen >= n) return;
  delete[] _data;
  _data = nullptr;
  _allocLen = 0;
  // Value-initialised: a new buffer is all zeros, so no element of an edge
  // chunk beyond the array is ever undefined when the chunk is written whole.
  _data = new (std::nothrow) T[n]();
  ARRAY_CHECK(_data != nullptr);
  _allocLen = n;
}

template <typename T>
DataType NChunk<T>::myType() const {
  if constexpr (std::is_same_v<T, unsigned char>) return AdtInfo::_u8bit;
  if constexpr (std::is_same_v<T, char>) return AdtInfo::_s8bit;
  if constexpr (std::is_same_v<T, unsigned short>) return AdtInfo::_u16bit;
  // Reached for int, the one instantiated type not tested above.
  return AdtInfo::_s32bit;
}

// Its own inverse: a second call restores the order. One-byte types need no swap.
template <typename T>
void NChunk<T>::swapElements(T* p, uint32_t n) const {
  if constexpr (sizeof(T) == 2)
    swapToFromBigEndian(reinterpret_cast<uint16_t*>(p), n);
  else if constexpr (sizeof(T) == 4)
    swapToFromBigEndian(reinterpret_cast<uint32_t*>(p), n);
}

template <typename T>
int NChunk<T>::memToDb(char*& out) const {
  const uint32_t n = dataLen();
  if constexpr (sizeof(T) == 1) {
    if (n != 0) std::memcpy(out, _data, n);
  } else {
    copySwapped(out, reinterpret_cast<const char*>(_data), n, sizeof(T));
  }
  // Moves the caller's pointer past the elements, so that further data can be appended; out needs
  // room for _dbSize() bytes.
  out += _dbSize();
  return 0;
}

template <typename T>
int NChunk<T>::dbToMem(const char* in) {
  allocData();
  const uint32_t n = dataLen();
  if constexpr (sizeof(T) == 1) {
    if (n != 0) std::memcpy(_data, in, n);
  } else {
    copySwapped(reinterpret_cast<char*>(_data), in, n, sizeof(T));
  }
  return 0;
}

template <typename T>
int NChunk<T>::loadData(T* src, bool copy) {
  if (copy) {
    allocData();
    if (dataLen() != 0) std::memcpy(_data, src, dataLen() * sizeof(T));
  } else {
    // Takes ownership: src must come from new[] and hold at least dataLen() elements, and the
    // caller must not free it.
    delete[] _data;
    _data = src;
    _allocLen = dataLen();
  }
  return 0;
}

void growComprBuffer(char*& buf, unsigned int& len, uint32_t bytes) {
  const auto need = static_cast<unsigned int>(static_cast<double>(bytes) * 1.2);
  if (len >= need) return;
  // The old contents are scratch data and are not carried over. For 1000 bytes the buffer grows to
  // 1200.
  delete[] buf;
  buf = new (std::nothrow) char[need];
  ARRAY_CHECK(buf != nullptr);
  len = need;
}

template <typename T>
void NChunk<T>::allocComprData(char*& buf, unsigned int& len) const {
  growComprBuffer(buf, len, _dbSize());
}

template <typename T>
int NChunk<T>::fetch(const TV_Oid& oid, AdtAccess* access, bool compressed, char*& buf,
                     unsigned int& len) {
  if (access == nullptr) return ADT_REPORT(adtINVALID_CALL, "a chunk read without record access");
  allocData();
  unsigned long got = 0;
  char* const dst = reinterpret_cast<char*>(_data);
  // The room offered is the whole buffer, not this chunk's size, so a record that is too long can
  // still arrive. With room for 100 ints (400 bytes) and a chunk of 60, a 400-byte record fits but
  // fails the test for 240 below.
  const unsigned long room = static_cast<unsigned long>(_allocLen) * sizeof(T);
  int rc;
  if (compressed) {
    allocComprData(buf, len);
    rc = access->getRecord(oid, dst, room, got, true, buf, len);
  } else {
    rc = access->getRecord(oid, dst, room, got, false, nullptr, 0);
  }
  if (rc != 0) return ADT_SAVE_ERROR(adtSM_ERROR);
  // A record of any other length is not this chunk: the buffer's tail would
  // still hold whatever chunk the object held before.
  if (got != _dbSize())
    return ADT_REPORT(adtCORRUPT_ADT_DATA, "a chunk record of ", got, " bytes where ", _dbSize(),
                      " belong");
  swapElements(_data, dataLen());
  _dirty = 0;
  return 0;
}

template <typename T>
int NChunk<T>::writeNew(TV_Oid& oid, const TV_Fid& fid, AdtAccess* access, bool& compressed,
                        char*& buf, unsigned int& len) {
  if (access == nullptr) return ADT_REPORT(adtINVALID_CALL, "a chunk write without record access");
  allocComprData(buf, len);
  // The record takes the big-endian form: the buffer is turned around for
  // the call and back after it, so the chunk allocates nothing.
  swapElements(_data, dataLen());
  const int rc = access->createRec(fid, reinterpret_cast<const char*>(_data), _dbSize(), oid, true,
                                   compressed, buf, len);
  // Comes before the test of rc, so that the elements are back in machine order after a failed
  // write too.
  swapElements(_data, dataLen());
  if (rc != 0) return ADT_SAVE_ERROR(adtSM_ERROR);
  return 0;
}

template <typename T>
int NChunk<T>::create(TV_Oid& oid, const TV_Fid& fid, AdtAccess* access, bool& compressed,
                      char*& buf, unsigned int& len) {
  const int rc = writeNew(oid, fid, access, compressed, buf, len);
  // After a failure the chunk stays dirty, and a later flush tries it again.
  if (rc == 0) _dirty = 0;
  return rc;
}

template <typename T>
int NChunk<T>::update(TV_Oid& oid, AdtAccess* access, bool& compressed, char*& buf,
                      unsigned int& len) {
  if (access == nullptr) return ADT_REPORT(adtINVALID_CALL, "a chunk write without record access");
  allocComprData(buf, len);
  swapElements(_data, dataLen());
  const int rc = access->updateRec(oid, reinterpret_cast<const char*>(_data), _dbSize(), true,
                                   compressed, buf, len);
  swapElements(_data, dataLen());
  if (rc != 0) return ADT_SAVE_ERROR(adtSM_ERROR);
  _dirty = 0;
  return 0;
}

template <typename T>
int NChunk<T>::writeOut(TV_Oid& oid, const TV_Fid& fid, AdtAccess* access, bool& compressed,
                        char*& buf, unsigned int& len) {
  if (access == nullptr) return ADT_REPORT(adtINVALID_CALL, "a chunk write without record access");
  allocComprData(buf, len);
  swapElements(_data, dataLen());
  const char* data = reinterpret_cast<const char*>(_data);
  // An empty oid means the chunk has no record yet; createRec then supplies the identifier through
  // oid.
  const int rc = oid.isEmpty()
                     ? access->createRec(fid, data, _dbSize(), oid, true, compressed, buf, len)
                     : access->updateRec(oid, data, _dbSize(), true, compressed, buf, len);
  // Only a failure turns the buffer back, since the chunk then stays in its slot and is still
  // read. After success the elements are left in stored order and must not be used until the
  // buffer is filled anew; this saves one pass over the chunk.
  if (rc != 0) {
    swapElements(_data, dataLen());
    return ADT_SAVE_ERROR(adtSM_ERROR);
  }
  _dirty = 0;
  return 0;
}

// These match the extern declarations in the header. Another element type needs a line in both
// places, and myType and swapElements must handle it.
template class NChunk<char>;
template class NChunk<int>;
template class NChunk<unsigned short>;
template class NChunk<unsigned char>;
