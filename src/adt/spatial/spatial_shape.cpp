// The shared helpers of the spatial classes: saturating truncation, the kind
// of a value and the consistency stop.
#include "spatial_shape.h"

#include <bit>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <typeinfo>

#include "circle_adt.h"
#include "closed_polygon_adt.h"
#include "point_adt.h"
#include "polyline_adt.h"
#include "rectangle_adt.h"
#include "save_error.h"
#include "swiss_cheese_polygon_adt.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace spatial {

int32_t truncate32(double x) {
  if (std::isnan(x)) return 0;
  const double t = std::trunc(x);
  if (t >= 2147483647.0) return INT32_MAX;
  if (t <= -2147483648.0) return INT32_MIN;
  return static_cast<int32_t>(t);
}

namespace {

#if defined(__SSE2__)
// The bytes of each 32-bit lane reversed: those of each 16-bit word, then
// the two words (the baseline x86-64 has no byte shuffle).
inline __m128i reversed32(__m128i v) {
  v = _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8));
  v = _mm_shufflelo_epi16(v, _MM_SHUFFLE(2, 3, 0, 1));
  return _mm_shufflehi_epi16(v, _MM_SHUFFLE(2, 3, 0, 1));
}
#endif

// Copies n fields, reversing the bytes of each on a little-endian machine.
void copyBigEndian32(const char* src, char* dst, size_t n) {
  if constexpr (std::endian::native == std::endian::big) {
    if (n > 0) std::memcpy(dst, src, 4 * n);
    return;
  }
  size_t i = 0;
#if defined(__SSE2__)
  for (; i + 4 <= n; i += 4) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 4 * i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 4 * i), reversed32(v));
  }
#endif
  for (; i < n; ++i) {
    uint32_t v;
    std::memcpy(&v, src + 4 * i, 4);
    v = __builtin_bswap32(v);
    std::memcpy(dst + 4 * i, &v, 4);
  }
}

}  // namespace

void loadBigEndian32(const char* src, uint32_t* dst, size_t n) {
  copyBigEndian32(src, reinterpret_cast<char*>(dst), n);
}

void storeBigEndian32(char* dst, const uint32_t* src, size_t n) {
  copyBigEndian32(reinterpret_cast<const char*>(src), dst, n);
}

Kind kindOf(const baseAdt& v) {
  const std::type_info& t = typeid(v);
  // The addresses first: two loads where the program holds one copy of each
  // type_info, as it does unless libraries are loaded twice.
  if (&t == &typeid(ClosedPolygonAdt)) return Kind::kPolygon;
  if (&t == &typeid(PointAdt)) return Kind::kPoint;
  if (&t == &typeid(RectangleAdt)) return Kind::kRectangle;
  if (&t == &typeid(CircleAdt)) return Kind::kCircle;
  if (&t == &typeid(PolyLineAdt)) return Kind::kPolyline;
  if (&t == &typeid(SwCheesePolyAdt)) return Kind::kHoles;
  if (t == typeid(ClosedPolygonAdt)) return Kind::kPolygon;
  if (t == typeid(PointAdt)) return Kind::kPoint;
  if (t == typeid(RectangleAdt)) return Kind::kRectangle;
  if (t == typeid(CircleAdt)) return Kind::kCircle;
  if (t == typeid(PolyLineAdt)) return Kind::kPolyline;
  if (t == typeid(SwCheesePolyAdt)) return Kind::kHoles;
  return Kind::kOther;
}

void checkFailed(const char* file, int line) {
  std::cerr << "KEL checking failed in \"" << file << ' ' << line << "\"\n";
  printError(nullptr);
  std::abort();
}

}  // namespace spatial
