// What the spatial value classes share beyond the scalar shape of
// adt_standard: 32-bit coordinate arithmetic that wraps without undefined
// behaviour, the 32-bit fields of the stored forms in either byte order,
// inclusive box tests on TarvRectangle, the kind of another value, and the
// consistency stop. README.md states the rules these serve.
#pragma once

#include <cstdint>
#include <cstring>
#include <typeinfo>

#include "base_adt.h"
#include "tarv_rectangle.h"
#include "w_endian.h"

class PointAdt;
class RectangleAdt;
class ClosedPolygonAdt;

namespace spatial {

// The tolerance of every floating-point comparison of the polygon tests.
constexpr double kEpsilon = 0.00001;

// a + b and a - b in 32-bit two's complement, as the coordinates wrap.
inline int32_t add32(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
inline int32_t sub32(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}
// |v| in 32 bits; the most negative value stays itself, as it wraps.
inline int32_t abs32(int32_t v) {
  return v < 0 ? static_cast<int32_t>(0u - static_cast<uint32_t>(v)) : v;
}
// The exact difference, which 64 bits always hold.
inline int64_t diff(int32_t a, int32_t b) { return int64_t{a} - b; }

// x cut toward zero to 32 bits: saturated outside the range, 0 for a NaN
// (the plain conversion of such a value is undefined).
int32_t truncate32(double x);

// The 32-bit fields of a stored form: big-endian, or least significant byte
// first when the sender was little-endian.
inline uint32_t loadU32(const char* p, bool littleSender) {
  if (!littleSender) return w_be::load32(p);
  const auto* b = reinterpret_cast<const unsigned char*>(p);
  return uint32_t{b[0]} | uint32_t{b[1]} << 8 | uint32_t{b[2]} << 16 | uint32_t{b[3]} << 24;
}
inline int32_t loadI32(const char* p, bool littleSender) {
  return static_cast<int32_t>(loadU32(p, littleSender));
}
inline void storeI32(char* p, int32_t v) { w_be::store32(p, static_cast<uint32_t>(v)); }

// n 32-bit big-endian fields at src into dst in machine order, and back;
// src and dst need no alignment and do not overlap.
void loadBigEndian32(const char* src, uint32_t* dst, size_t n);
void storeBigEndian32(char* dst, const uint32_t* src, size_t n);

// The inclusive tests of nbox_t for two-dimensional boxes, in line: a
// contains b (no low of a above b's, no high of a below b's); a and b share
// a point (touching counts).
inline bool boxContains(const TarvRectangle& a, const TarvRectangle& b) {
  return a.xlo() <= b.xlo() && a.ylo() <= b.ylo() && a.xhi() >= b.xhi() && a.yhi() >= b.yhi();
}
inline bool boxesOverlap(const TarvRectangle& a, const TarvRectangle& b) {
  return a.xlo() <= b.xhi() && b.xlo() <= a.xhi() && a.ylo() <= b.yhi() && b.ylo() <= a.yhi();
}
// Without branches, as RectangleAdt::pointInRect.
inline bool boxHolds(const TarvRectangle& a, int32_t x, int32_t y) {
  return (int(a.xlo() <= x) & int(x <= a.xhi()) & int(a.ylo() <= y) & int(y <= a.yhi())) != 0;
}
// The same coordinates (and dimension).
inline bool sameBox(const TarvRectangle& a, const TarvRectangle& b) { return a == b; }

// The spatial class a value is an object of. Each type identifier of this
// library has one class (README rule 1), so the class is the type; a value
// of any other class is kOther. A polyline is kPolyline, not kPolygon,
// though its class is built on the polygon's.
enum class Kind : uint8_t { kPoint, kRectangle, kPolygon, kPolyline, kCircle, kHoles, kOther };
Kind kindOf(const baseAdt& v);

// Whether v is an object of class C itself, by the address of the class's
// type_info alone: two loads. True means so; false may still be an object
// of C where a program holds two copies of the type_info, which is() then
// finds.
template <class C>
bool quickIs(const baseAdt& v) {
  return &typeid(v) == &typeid(C);
}
// Whether v is an object of class C itself.
template <class C>
bool is(const baseAdt& v) {
  return quickIs<C>(v) || typeid(v) == typeid(C);
}

// v as class C when it is a value of that class itself; else null.
template <class C>
const C* as(const baseAdt* v) {
  return v != nullptr && is<C>(*v) ? static_cast<const C*>(v) : nullptr;
}

// A condition the callers rule out failed (a value's own buffer could not
// be allocated): "KEL checking failed in" with the place, the thread's
// error, and the process stops.
[[noreturn]] void checkFailed(const char* file, int line);
#define SPATIAL_CHECK(cond) ((cond) ? (void)0 : spatial::checkFailed(__FILE_NAME__, __LINE__))

}  // namespace spatial
