// FixedWidthAdt<T>, the base of the value classes whose value is one number
// of w = sizeof(T) bytes (INT and the other integers, BOOL, REAL, DATE, TIME,
// TIMESTAMP). It serves their stored and client forms, sizes, display
// string through the class's own, and keys:
//
//   stored form   w bytes, the value big-endian (two's complement or IEEE
//                 754), no header and no null marker; tuples are unaligned,
//                 so it is read and written only through the helpers below.
//   client form   the same bytes; deLinearize with a non-zero flag reads
//                 them from a little-endian sender, least significant first.
//   index key     the value itself in machine order (the B+-tree's "iN" and
//                 "fN" key types compare machine-order numbers).
//   hash key      the stored bytes, so hashes agree on every machine.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "adt_key.h"
#include "base_adt.h"
#include "scalar_shape.h"
#include "w_endian.h"

namespace scalar_bytes {

// The unsigned integer of T's width, whose bytes are T's.
template <typename T>
using Bits =
    std::conditional_t<sizeof(T) == 1, uint8_t,
                       std::conditional_t<sizeof(T) == 2, uint16_t,
                                          std::conditional_t<sizeof(T) == 4, uint32_t, uint64_t>>>;

template <typename U>
inline U reversed(U v) {
  if constexpr (sizeof(U) == 1) return v;
  if constexpr (sizeof(U) == 2) return __builtin_bswap16(v);
  if constexpr (sizeof(U) == 4) return __builtin_bswap32(v);
  if constexpr (sizeof(U) == 8) return __builtin_bswap64(v);
}

template <typename T>
inline void storeBig(char* p, T v) {
  w_be::store<Bits<T>>(p, std::bit_cast<Bits<T>>(v));
}
template <typename T>
inline T loadBig(const char* p) {
  return std::bit_cast<T>(w_be::load<Bits<T>>(p));
}
template <typename T>
inline T loadLittle(const char* p) {
  Bits<T> b;
  std::memcpy(&b, p, sizeof b);
  if constexpr (std::endian::native == std::endian::big) b = reversed(b);
  return std::bit_cast<T>(b);
}

}  // namespace scalar_bytes

template <typename T>
class FixedWidthAdt : public baseAdt {
 public:
  static_assert(std::is_integral_v<T> || std::is_same_v<T, double> || std::is_same_v<T, float>);
  static constexpr int32_t kWidth = sizeof(T);
  static constexpr AdtKey::AdtKeyType kKeyType =
      std::is_floating_point_v<T> ? AdtKey::_RealKey : AdtKey::_IntKey;
  // The index type text is the key letter and the width ("i4", "f8"); a
  // caller's buffer shorter than this is refused.
  static constexpr char kIndexLetter = std::is_floating_point_v<T> ? 'f' : 'i';
  static constexpr int32_t kIndexTypeMinBuf = std::is_floating_point_v<T> ? 6 : 5;

  // The value, for the classes that compare with this one.
  T raw() const { return value; }

  uint32_t instanceSize() const override { return baseInstanceSize() + kWidth; }
  int getInternalSize(float& size) override {
    size = kWidth;
    return 0;
  }
  int estSize(const char*, int, int& size) override {
    size = kWidth;
    return 0;
  }
  int estDbSize(int& size) override {
    size = kWidth;
    return 0;
  }

  int memToDb() override {
    allocate(kWidth);
    scalar_bytes::storeBig(_data, value);
    return 0;
  }
  // buf must hold kWidth bytes.
  int memToDb(char* buf, int& len) override {
    len = kWidth;
    scalar_bytes::storeBig(buf, value);
    return 0;
  }
  // Exactly kWidth bytes holding a number the type may hold, else
  // adtCORRUPT_ADT_DATA and the value unchanged.
  int dbToMem(const char* bytes, int& len, bool) override {
    if (len != kWidth) return ADT_SAVE_ERROR(adtCORRUPT_ADT_DATA);
    return take(scalar_bytes::loadBig<T>(bytes));
  }
  int deLinearize(uint16_t littleEndianSender, const char* bytes, int& len, bool share) override {
    if (littleEndianSender == 0) {
      if (int rc = dbToMem(bytes, len, share)) return ADT_TRACE(rc);
      return 0;
    }
    if (len != kWidth) return ADT_SAVE_ERROR(adtCORRUPT_ADT_DATA);
    return take(scalar_bytes::loadLittle<T>(bytes));
  }

  // The six comparisons are one relation each, which the class decides
  // from the other value's type; the types it does not compare with make
  // all six false, "not equal" included.
  bool equal(const baseAdt& o) const override { return relate(o, Relation::eq); }
  bool notEqual(const baseAdt& o) const override { return relate(o, Relation::ne); }
  bool lessThan(const baseAdt& o) const override { return relate(o, Relation::lt); }
  bool lessOrEqual(const baseAdt& o) const override { return relate(o, Relation::le); }
  bool greaterThan(const baseAdt& o) const override { return relate(o, Relation::gt); }
  bool greaterOrEqual(const baseAdt& o) const override { return relate(o, Relation::ge); }
  // No fixed-width value overlaps another.
  bool overlap(const baseAdt&) const override { return false; }

  int memToTVStr(char* buf, int32_t len, coord_cl*, bool flag) override {
    if (int rc = memToPGStr(buf, len, flag)) return ADT_TRACE(rc);
    return 0;
  }

  bool isBTreeIndexable() const override { return true; }
  bool isHashable() const override { return true; }
  bool isSortable() const override { return true; }
  int getIndexType(char* buf, int32_t len) const override {
    if (buf == nullptr || len < kIndexTypeMinBuf) return ADT_SAVE_ERROR(adtFAILURE);
    buf[0] = kIndexLetter;
    buf[1] = static_cast<char>('0' + kWidth);
    buf[2] = '\0';
    return 0;
  }
  // Points at the value: no copy, nothing to release.
  int indexKey(AdtKey& key) const override {
    key.set(kKeyType, kWidth, &value, false);
    return 0;
  }
  // Points at the stored form, made afresh in the value's buffer.
  int hashKey(AdtKey& key) override {
    FixedWidthAdt::memToDb();
    key.set(kKeyType, kWidth, _data, false);
    return 0;
  }

 protected:
  explicit FixedWidthAdt(T v) : value(v) {}

  // Whether this value stands in relation r to o.
  virtual bool relate(const baseAdt& o, Relation r) const = 0;
  // Whether a stored number is one a value of the type can hold; any other
  // is damaged data, refused before anything reads it as a value.
  virtual bool holdable(T) const { return true; }

  int take(T v) {
    if (!holdable(v)) return ADT_SAVE_ERROR(adtCORRUPT_ADT_DATA);
    value = v;
    return 0;
  }

  T value;
};
