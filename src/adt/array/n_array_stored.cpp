// NArrayAdt<T>: the array record, written into tuples and messages and read
// back (layout in n_array_adt.h). Every read is bounded by the bytes the
// caller has; a record is checked whole before the value takes any of it.
#include <cstring>
#include <new>

#include "array_check.h"
#include "n_array_adt.h"
#include "w_endian.h"

namespace {

constexpr uint32_t roundUp4(uint32_t n) { return (n + 3) & ~3u; }

}  // namespace

template <typename T>
uint32_t NArrayAdt<T>::_dbSize() const {
  uint64_t n = 4 * arrRank + 5;
  if (islocal()) {
    if (!isEmpty()) n += elementCount() * sizeof(T);
  } else if (flags & kExternal) {
    n += std::strlen(dataFile) + 1;
  } else {
    n += 8 * arrRank + 52;
  }
  // Only a shape that holds no elements can be this long; writing refuses it.
  return n > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(n);
}

template <typename T>
int NArrayAdt<T>::checkWritable() const {
  if (arrRank < 1 || arrRank > kMaxRank) return ADT_SAVE_ERROR(adtINVALID_CALL);
  if (islocal()) {
    // A shape from the type parameters alone has no elements to write.
    if (!isEmpty() && !localChunkFits()) return ADT_SAVE_ERROR(adtINVALID_CALL);
  } else if (!(flags & kExternal)) {
    if (chunkMgr == nullptr || chunkMgr->rank() != arrRank) return ADT_SAVE_ERROR(adtINVALID_CALL);
  }
  return 0;
}

template <typename T>
int NArrayAdt<T>::intMemToDb(char*& cursor) {
  if (int rc = checkWritable()) return ADT_TRACE(rc);
  w_be::store32(cursor, arrRank);
  cursor += 4;
  for (uint32_t i = 0; i < arrRank; ++i, cursor += 4) w_be::store32(cursor, arrDimSzs[i]);
  *cursor++ = static_cast<char>(flags);
  if (islocal()) {
    if (isEmpty()) return 0;
    if (int rc = localChunk->memToDb(cursor)) return ADT_TRACE(rc);
    return 0;
  }
  if (flags & kExternal) {
    const size_t n = std::strlen(dataFile) + 1;
    std::memcpy(cursor, dataFile, n);
    cursor += n;
    return 0;
  }
  // The manager flushes its dirty chunks and the directory first.
  if (int rc = chunkMgr->memToDb(cursor)) return ADT_TRACE(rc);
  return 0;
}

template <typename T>
int NArrayAdt<T>::memToDb(char* buf, int& len) {
  if (int rc = checkWritable()) return ADT_TRACE(rc);
  const uint32_t n = roundUp4(_dbSize());
  len = static_cast<int>(n);
  char* cursor = buf;
  if (int rc = intMemToDb(cursor)) return ADT_TRACE(rc);
  // The pad carries nothing, and no earlier bytes of the buffer.
  std::memset(cursor, 0, static_cast<size_t>(buf + n - cursor));
  return 0;
}

template <typename T>
int NArrayAdt<T>::memToDb() {
  // Checked before the buffer is sized: a shape without elements could ask
  // for gigabytes.
  if (int rc = checkWritable()) return ADT_TRACE(rc);
  allocate(roundUp4(_dbSize()));
  int len = 0;
  if (int rc = memToDb(_data, len)) return ADT_TRACE(rc);
  return 0;
}

template <typename T>
int NArrayAdt<T>::intDbToMem(const char* record, uint32_t avail, bool copy) {
  if (record == nullptr) return ADT_SAVE_ERROR(adtBAD_DATA_PTR);
  if (avail < 4) return ADT_SAVE_ERROR(adtCORRUPT_ADT_DATA);
  const uint32_t r = w_be::load32(record);
  if (r < 1 || r > kMaxRank) return ADT_SAVE_ERROR(adtCORRUPT_ADT_DATA);
  const uint32_t head = 4 * r + 5;
  if (avail < head) return ADT_SAVE_ERROR(adtCORRUPT_ADT_DATA);
  uint32_t dims[kMaxRank] = {};
  for (uint32_t i = 0; i < r; ++i) dims[i] = w_be::load32(record + 4 + 4 * i);
  const uint64_t count = countOf(dims, r);
  if (count * sizeof(T) > UINT32_MAX) return ADT_SAVE_ERROR(adtINVALID_DIMS);
  const uint8_t f = static_cast<uint8_t>(record[4 + 4 * r]);
  if (f & ~(kLocal | kUnlimited | kExternal)) return ADT_SAVE_ERROR(adtCORRUPT_ADT_DATA);
  const char* body = record + head;
  const uint32_t left = avail - head;

  // The body is checked before the value takes the header.
  const uint32_t bytes = static_cast<uint32_t>(count * sizeof(T));
  uint32_t nameLen = 0;
  if (f & kLocal) {
    if (dims[0] != 0 && (bytes > kMaxLocalBytes || bytes > left))
      return ADT_SAVE_ERROR(adtCORRUPT_ADT_DATA);
  } else if (f & kExternal) {
    const uint32_t room = left < kDataFileSize ? left : kDataFileSize;
    nameLen = static_cast<uint32_t>(strnlen(body, room));
    if (nameLen == room) return ADT_SAVE_ERROR(adtCORRUPT_ADT_DATA);
  }

  arrRank = r;
  for (uint32_t i = 0; i < kMaxRank; ++i) arrDimSzs[i] = dims[i];
  flags = f;
  if (f & kLocal) {
    if (localChunk == nullptr) {
      localChunk = new (std::nothrow) NChunk<T>;
      ARRAY_CHECK(localChunk != nullptr);
    }
    if (int rc = localChunk->init(arrRank, allZeros, arrDimSzs)) return ADT_TRACE(rc);
    if (!isEmpty()) localChunk->dbToMem(body);
    return 0;
  }
  if (f & kExternal) {
    std::memcpy(dataFile, body, nameLen + 1);
    return 0;
  }
  if (int rc = allocChunkMgr()) return ADT_TRACE(rc);
  chunkMgr->init(arrRank, arrDimSzs);
  if (int rc = chunkMgr->dbToMem(body, left, copy)) return ADT_TRACE(rc);
  // The value has just become chunked: its policy holds for this cache too.
  if (cp._initialized) {
    if (int rc = setCachePolicy()) return ADT_TRACE(rc);
  }
  return 0;
}

template <typename T>
int NArrayAdt<T>::dbToMem(const char* bytes, int& len, bool share) {
  reset();
  if (len < -1) {
    deep_reset();
    return ADT_SAVE_ERROR(adtCORRUPT_ADT_DATA);
  }
  const uint32_t avail = len == -1 ? UINT32_MAX : static_cast<uint32_t>(len);
  if (int rc = intDbToMem(bytes, avail, share)) {
    // The caller discards the value; it is left empty, not half-read.
    deep_reset();
    return ADT_TRACE(rc);
  }
  const uint32_t n = _dbSize();
  if (len != -1 && static_cast<uint32_t>(len) < n) {
    deep_reset();
    return ADT_SAVE_ERROR(adtCORRUPT_ADT_DATA);
  }
  len = static_cast<int>(n);
  return 0;
}

template <typename T>
int NArrayAdt<T>::deLinearize(uint16_t swapByteOrder, const char* bytes, int& len, bool share) {
  // The elements and the manager's record would have to be turned around
  // field by field; no peer of ours sends them so.
  if (swapByteOrder != 0) return ADT_SAVE_ERROR(adtNOT_IMPLEMENTED);
  if (int rc = dbToMem(bytes, len, share)) return ADT_TRACE(rc);
  return 0;
}

template <typename T>
int NArrayAdt<T>::intEstSize(const char* record, uint32_t avail, int& length) const {
  if (record == nullptr) return ADT_SAVE_ERROR(adtBAD_DATA_PTR);
  if (avail < 4) return ADT_SAVE_ERROR(adtCORRUPT_ADT_DATA);
  const uint32_t r = w_be::load32(record);
  if (r < 1 || r > kMaxRank || avail < 4 * r + 5) return ADT_SAVE_ERROR(adtCORRUPT_ADT_DATA);
  uint32_t dims[kMaxRank] = {};
  for (uint32_t i = 0; i < r; ++i) dims[i] = w_be::load32(record + 4 + 4 * i);
  const uint64_t count = countOf(dims, r);
  const uint32_t first = dims[0];
  const uint8_t f = static_cast<uint8_t>(record[4 + 4 * r]);
  uint64_t n = 4 * r + 5;
  if (f & kLocal) {
    if (first != 0) n += count * sizeof(T);
  } else if (f & kExternal) {
    const uint32_t left = avail - (4 * r + 5);
    const uint32_t room = left < kDataFileSize ? left : kDataFileSize;
    const size_t name = strnlen(record + 4 * r + 5, room);
    if (name == room) return ADT_SAVE_ERROR(adtCORRUPT_ADT_DATA);
    n += name + 1;
  } else {
    n += 8 * r + 52;
  }
  if (n > INT32_MAX - 3) return ADT_SAVE_ERROR(adtINVALID_DIMS);
  length = static_cast<int>(n);
  return 0;
}

template <typename T>
int NArrayAdt<T>::estSize(const char* bytes, int len, int& size) {
  if (int rc = intEstSize(bytes, len > 0 ? static_cast<uint32_t>(len) : 0, size))
    return ADT_TRACE(rc);
  size = static_cast<int>(roundUp4(static_cast<uint32_t>(size)));
  return 0;
}

template <typename T>
int NArrayAdt<T>::estDbSize(int& size) {
  const uint32_t n = roundUp4(_dbSize());
  size = n > INT32_MAX ? INT32_MAX : static_cast<int>(n);
  return 0;
}

#define NARRAY_STORED_MEMBERS(T)                                             \
  template uint32_t NArrayAdt<T>::_dbSize() const;                           \
  template int NArrayAdt<T>::checkWritable() const;                          \
  template int NArrayAdt<T>::intMemToDb(char*&);                             \
  template int NArrayAdt<T>::memToDb(char*, int&);                           \
  template int NArrayAdt<T>::memToDb();                                      \
  template int NArrayAdt<T>::intDbToMem(const char*, uint32_t, bool);        \
  template int NArrayAdt<T>::dbToMem(const char*, int&, bool);               \
  template int NArrayAdt<T>::deLinearize(uint16_t, const char*, int&, bool); \
  template int NArrayAdt<T>::intEstSize(const char*, uint32_t, int&) const;  \
  template int NArrayAdt<T>::estSize(const char*, int, int&);                \
  template int NArrayAdt<T>::estDbSize(int&);

NARRAY_STORED_MEMBERS(char)
NARRAY_STORED_MEMBERS(int)
NARRAY_STORED_MEMBERS(unsigned short)
NARRAY_STORED_MEMBERS(unsigned char)
