// Axis-aligned boxes of one to four dimensions with signed 32-bit coordinates:
// the key of the R-tree and the common currency of the spatial types. Boxes are
// combined, intersected, measured and ordered along a Hilbert curve.
#pragma once

#include <cstdint>
#include <iosfwd>

#include "w_endian.h"

// Stored form (the R-tree key), 8 * dim bytes, every field big-endian:
//
//   offset      size  field
//   0           4     low coordinate of dimension 0
//   4 * i       4     low coordinate of dimension i (i < dim)
//   4 * dim     4     high coordinate of dimension 0
//   4 * (dim+i) 4     high coordinate of dimension i
//
// Coordinates are kept in that form itself, so kval() is the key as written
// to disk, and every access goes through _get/_set. Entries 2 * dim and
// beyond are unused (zero).
//
// A box is ordinary when low <= high in every dimension. A nullified box has
// every low at max_int4 and every high at min_int4; it covers nothing and is
// the starting point of a bounding box accumulated with +=.
//
// Measures (side, area, margin, distance) are computed in 64 bits or in
// double, so wide boxes do not overflow. A nullified dimension counts a side
// of 1, so a nullified box has area 1 and is not empty.
class nbox_t {
 public:
  static constexpr int32_t max_int4 = 0x7FFFFFFF;
  static constexpr int32_t min_int4 = -max_int4 - 1;
  static constexpr int max_dim = 4;
  // Spatial comparison of a query box with an entry box, as R-tree searches
  // and their cursors store them.
  enum sob_cmp_t { t_exact = 1, t_overlap = 2, t_cover = 3, t_inside = 4, t_bad = 5 };
  // Dimension 0.
  static const nbox_t Null;

  // A nullified box; dim is 0 to 4.
  explicit nbox_t(int dim);
  // Low corner from coords[0 .. dim - 1], high from coords[dim .. 2 * dim - 1].
  nbox_t(int dim, const int* coords);
  // From the stored form: dim = len / 8. A length outside 0 to 32 bytes gives
  // the null box without reading anything.
  nbox_t(const char* bytes, int len);
  // From the short text form (see put); a null text gives a nullified box of
  // dimension 4.
  explicit nbox_t(const char* text);
  nbox_t(const nbox_t& r);
  nbox_t& operator=(const nbox_t& r);
  virtual ~nbox_t() = default;

  void bytes2box(const char* bytes, int len);
  // Reads "dim.lowx.lowy.highx.highy", for example 2.0.0.10.20. Anything but
  // five such numbers with dim 2 is an assertion failure.
  void put(const char* text);
  // The short text form in one static buffer shared by all boxes, overwritten
  // by the next call. Not for concurrent use.
  operator char*() const;

  const char* kval() const { return reinterpret_cast<const char*>(array); }
  const char* box() const { return kval(); }
  int klen() const { return 8 * dim; }
  int dimension() const { return dim; }
  bool is_Null() const { return dim == 0; }

  // Entry i of the coordinate array: a low coordinate for i < dim, a high
  // one after.
  int32_t bound(int i) const { return _get(i); }
  int64_t side(int i) const { return side_of(_get(i), _get(dim + i)); }
  int32_t center(int i) const;

  // -1.0 for dimension 0 or any negative side; 1.0 for a point; else the
  // product of the sides.
  double area() const;
  int64_t margin() const;
  bool empty() const { return area() < 0.0; }

  void nullify();
  // Swaps low and high in every dimension where low > high.
  void canonize();
  // Two dimensions only: widens the shorter side on both ends by half the
  // difference of the sides, so the box becomes (nearly) square.
  void squared();

  // Operations on two boxes of different dimensions are assertion failures,
  // except / and ==, which are false.
  nbox_t operator^(const nbox_t& r) const;  // intersection
  nbox_t operator+(const nbox_t& r) const;  // bounding box
  nbox_t& operator+=(const nbox_t& r);
  bool operator||(const nbox_t& r) const;  // overlap; touching counts
  bool operator/(const nbox_t& r) const;   // this contains r
  bool operator==(const nbox_t& r) const;
  // Order of the low corners, dimension by dimension.
  bool operator<(const nbox_t& r) const;
  bool operator>(const nbox_t& r) const;
  // Squared distance of the centres.
  double operator*(const nbox_t& r) const;

  // Hilbert value of the centre of a two-dimensional box within universe,
  // over `level` levels (0: as many as the universe's smaller side allows,
  // at most 14). It is the curve position minus (4^level - 1) / 3, so it can
  // be negative; it orders boxes as the curve does.
  int32_t hvalue(const nbox_t& universe, int level = 0) const;
  // Negative, 0 or positive as this box's centre comes before, with, or after
  // other's along the Hilbert curve.
  int hcmp(const nbox_t& other, const nbox_t& universe, int level = 0) const;

  // Diagnostic dumps of the R-tree.
  void print(std::ostream& o, int level) const;
  void draw(int level, std::ostream& o, const nbox_t& universe) const;

 protected:
  int32_t _get(int k) const { return static_cast<int32_t>(w_be::load32(&array[k])); }
  void _set(int k, int32_t v) { w_be::store32(&array[k], static_cast<uint32_t>(v)); }
  int32_t lo(int i) const { return _get(i); }
  int32_t hi(int i) const { return _get(dim + i); }
  static int64_t side_of(int32_t low, int32_t high) {
    if (low == max_int4 && high == min_int4) return 1;  // nullified dimension
    return static_cast<int64_t>(high) - low;
  }

  int32_t array[2 * max_dim];
  int32_t dim;
};

std::ostream& operator<<(std::ostream& o, const nbox_t& b);
