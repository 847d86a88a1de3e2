// NArrayAdt<T>: equality, the hash key and the display forms (n_array_adt.h).
// None of them changes the array; equality of chunked arrays reads chunks
// through the caches, the display never does.
//
// Hash key, 4r + 12 bytes of a 50-byte buffer, big-endian (r the rank):
//   offset   size   field
//   0        4      rank, u32
//   4        4r     the sizes, dimension 0 first, u32 each
//   4 + 4r   8      the double 50.0 (IEEE bits 40 49 00 00 00 00 00 00)
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <typeinfo>
#include <vector>

#include "adt_key.h"
#include "array_check.h"
#include "n_array_adt.h"
#include "w_endian.h"

template <typename T>
int NArrayAdt<T>::intEqual(const baseAdt* other, bool& eq) const {
  eq = false;
  if (other == nullptr || typeid(*other) != typeid(*this)) return 0;
  const auto* o = static_cast<const NArrayAdt*>(other);
  if (o == this) {
    eq = true;
    return 0;
  }
  if (!compatible(o)) return 0;
  if (islocal()) {
    if (isEmpty()) {
      eq = o->isEmpty();
      return 0;
    }
    if (!localChunkFits() || !o->localChunkFits()) return ADT_SAVE_ERROR(adtINVALID_CALL);
    eq = localChunk->equal(*o->localChunk);
    return 0;
  }
  if (int rc = checkAccess()) return ADT_TRACE(rc);
  if (int rc = o->checkAccess()) return ADT_TRACE(rc);
  // Equality does not depend on the order of the chunks: those both caches
  // hold first, then the others in increasing order, so that a repeated
  // comparison of arrays larger than their caches reads only what did not
  // fit.
  ChunkMgr<T>& a = *chunkMgr;
  ChunkMgr<T>& b = *o->chunkMgr;
  std::vector<uint32_t> missed;
  const auto same = [&](uint32_t num, bool& equalChunk) {
    NChunk<T>* x = nullptr;
    NChunk<T>* y = nullptr;
    if (int rc = a.getChunk(num, x)) return ADT_TRACE(rc);
    if (int rc = b.getChunk(num, y)) return ADT_TRACE(rc);
    equalChunk = x->equal(*y);
    return 0;
  };
  const uint32_t n = a.numChunks();
  eq = true;
  for (uint32_t num = 0; num < n && eq; ++num) {
    uint32_t slot;
    if (!a.cache().chunkCached(num, slot) || !b.cache().chunkCached(num, slot)) {
      missed.push_back(num);
      continue;
    }
    if (int rc = same(num, eq)) {
      eq = false;
      return ADT_TRACE(rc);
    }
  }
  for (size_t i = 0; i < missed.size() && eq; ++i) {
    if (int rc = same(missed[i], eq)) {
      eq = false;
      return ADT_TRACE(rc);
    }
  }
  return 0;
}

template <typename T>
bool NArrayAdt<T>::equal(const baseAdt& o) const {
  bool eq = false;
  // A failure answers unequal; its error stays recorded.
  if (intEqual(&o, eq) != 0) return false;
  return eq;
}

template <typename T>
int NArrayAdt<T>::hashKey(AdtKey& key) {
  const uint32_t len = 4 * arrRank + 12;  // at most 32: the rank is at most 5
  char* bytes = static_cast<char*>(std::malloc(50));
  ARRAY_CHECK(bytes != nullptr);
  std::memset(bytes, 0, 50);
  w_be::store32(bytes, arrRank);
  for (uint32_t i = 0; i < arrRank; ++i) w_be::store32(bytes + 4 + 4 * i, arrDimSzs[i]);
  // The key is the shape alone, read from the header: the double is fixed,
  // so no chunk is read.
  const double fixed = 50.0;
  uint64_t bits;
  std::memcpy(&bits, &fixed, sizeof bits);
  w_be::store64(bytes + 4 + 4 * arrRank, bits);
  key.set(AdtKey::_ArrayKey, static_cast<int32_t>(len), bytes, true);
  return 0;
}

namespace {

// The element piece of the display string by the value's own type: 'u'
// " %hu,", 'd' " %d,", 0 none.
char elementFormat(AdtInfo::_AttrType t) {
  switch (t) {
    case AdtInfo::_UInt1ArrayAdt:
    case AdtInfo::_UInt2ArrayAdt:
      return 'u';
    case AdtInfo::_Int4ArrayAdt:
    case AdtInfo::_Int4OneDArray:
    case AdtInfo::_CharOneDArray:
    case AdtInfo::_GifAdt:
    case AdtInfo::_TextAdt:
    case AdtInfo::_AudioAdt:
    case AdtInfo::_ClobAdt:
    case AdtInfo::_BlobAdt:
      return 'd';
    default:
      return 0;
  }
}

// int as the element's type widens it: unsigned types zero-extended, char
// and int sign-extended.
template <typename T>
int widened(T v) {
  return static_cast<int>(v);
}

}  // namespace

template <typename T>
int NArrayAdt<T>::memToPGStr(char* buf, int32_t len, bool) {
  if (buf == nullptr || len < 0) return ADT_SAVE_ERROR(adtPGSTR_BUF_OVERFLOW);
  char* p = buf;
  char* const end = buf + len;
  char piece[64];
  // Sizes and rank are unsigned: a dimension of 2^31 or more shows as it is.
  int n = std::snprintf(piece, sizeof piece, "(Rank: %u, ", arrRank);
  if (end - p - n < 2) return ADT_SAVE_ERROR(adtPGSTR_BUF_OVERFLOW);
  std::memcpy(p, piece, static_cast<size_t>(n));
  p += n;
  int last = 0;
  for (uint32_t i = 0; i < arrRank; ++i) {
    last = std::snprintf(piece, sizeof piece, i + 1 == arrRank ? "D%u: %u  Values:" : "D%u: %u, ",
                         i + 1, arrDimSzs[i]);
    if (end - p < last + 3) break;
    std::memcpy(p, piece, static_cast<size_t>(last));
    p += last;
  }
  const char format = elementFormat(myType().baseType());
  if (islocal() && !isEmpty() && localChunkFits() && format != 0 && end - p >= last + 3) {
    const T* e = localChunk->locData();
    const uint32_t count = localChunk->dataLen();
    for (uint32_t k = 0; k < count; ++k) {
      const int v = widened(e[k]);
      n = format == 'u'
              ? std::snprintf(piece, sizeof piece, " %hu,", static_cast<unsigned short>(v))
              : std::snprintf(piece, sizeof piece, " %d,", v);
      if (end - p < n + 3) break;
      std::memcpy(p, piece, static_cast<size_t>(n));
      p += n;
    }
  }
  *p++ = ')';
  *p = '\0';
  return 0;
}

template <typename T>
int NArrayAdt<T>::memToTVStr(char* buf, int32_t len, coord_cl*, bool flag) {
  if (int rc = memToPGStr(buf, len, flag)) return ADT_TRACE(rc);
  return 0;
}

template <typename T>
int NArrayAdt<T>::memToTVScr(double*&, int&, coord_cl&, int) {
  return 0;
}

template <typename T>
int NArrayAdt<T>::print(const char* name) {
  const char* label = name != nullptr ? name : "";
  std::ostream& o = std::cout;
  if (islocal() && isEmpty()) {
    o << label << "Empty Array" << std::endl;
    return 0;
  }
  if (islocal() && localChunkFits()) {
    localChunk->print(name, nullptr);
    return 0;
  }
  o << label << '\n' << "Rank:  " << arrRank << '\n';
  for (uint32_t i = 0; i < arrRank; ++i) o << 'D' << i << "  " << arrDimSzs[i] << '\n';
  o << "Data is remote" << std::endl;
  return 0;
}

#define NARRAY_COMPARE_MEMBERS(T)                                         \
  template int NArrayAdt<T>::intEqual(const baseAdt*, bool&) const;       \
  template bool NArrayAdt<T>::equal(const baseAdt&) const;                \
  template int NArrayAdt<T>::hashKey(AdtKey&);                            \
  template int NArrayAdt<T>::memToPGStr(char*, int32_t, bool);            \
  template int NArrayAdt<T>::memToTVStr(char*, int32_t, coord_cl*, bool); \
  template int NArrayAdt<T>::memToTVScr(double*&, int&, coord_cl&, int);  \
  template int NArrayAdt<T>::print(const char*);

NARRAY_COMPARE_MEMBERS(char)
NARRAY_COMPARE_MEMBERS(int)
NARRAY_COMPARE_MEMBERS(unsigned short)
NARRAY_COMPARE_MEMBERS(unsigned char)
