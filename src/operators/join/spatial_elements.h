// What travels between the stages of the spatial join: the key-pointer
// element (a tuple's bounding box and record id), the candidate pair of an
// outer and an inner record id, the page part of a record id that orders
// the inner fetches, their stored forms and their sorts. The elements live
// in the growable array of the spatial types.
//
// Stored key-pointer element, 60 bytes, big-endian, unused bytes zero:
//
//   offset  size  field
//   0       16    x low, y low, x high, y high (int32 each)
//   16      16    0 (room for two more dimensions)
//   32      4     dimension, 2
//   36      8     0
//   44      16    record id in the layout of rid_element.h
//
// Stored candidate pair, 32 bytes: the outer record id, then the inner one,
// each in the layout of rid_element.h. Compared as bytes, stored pairs order
// by outer record id (volume, store, page, slot) and then by inner one.
#pragma once

#include <cstdint>
#include <limits>

#include "base/sm_s.h"
#include "edge_sweep.h"
#include "tarv_rectangle.h"

using spatial::w_array_t;

inline constexpr uint32_t kKPelemBytes = 60;
inline constexpr uint32_t kJoinElemBytes = 32;

// A box is closed: it holds its edges. A new element has the null box (low
// corner at the largest coordinate, high at the smallest), which meets
// nothing, and the null record id.
struct KPelem {
  int32_t xlo = std::numeric_limits<int32_t>::max();
  int32_t ylo = std::numeric_limits<int32_t>::max();
  int32_t xhi = std::numeric_limits<int32_t>::min();
  int32_t yhi = std::numeric_limits<int32_t>::min();
  rid_t rid;

  void setBox(const TarvRectangle& b) {
    xlo = b.xlo();
    ylo = b.ylo();
    xhi = b.xhi();
    yhi = b.yhi();
  }
  TarvRectangle box() const { return TarvRectangle(xlo, ylo, xhi, yhi); }
  bool isNullBox() const { return xlo > xhi || ylo > yhi; }

  void store(unsigned char* out) const;
  static KPelem load(const unsigned char* in);
};

// A candidate pair. Inside a refinement batch outer is the index of the
// pair's loaded outer tuple; it is never stored.
struct join_elem_t {
  rid_t rid1;  // outer record
  rid_t rid2;  // inner record
  uint32_t outer = 0;

  static constexpr uint32_t len() { return kJoinElemBytes; }
  void store(unsigned char* out) const;
  static join_elem_t load(const unsigned char* in);
};

// The page that holds a record: volume, store and page, each compared as an
// unsigned number in that order; the slot takes no part.
struct sRid {
  uint32_t vol = 0;
  uint32_t store = 0;
  uint32_t page = 0;
  static sRid of(const rid_t& r) {
    return sRid{static_cast<uint16_t>(r.vol()), r.pid.store(), r.pid.page};
  }
};
bool operator<(const sRid& a, const sRid& b);

// Ascending by low x (signed), and ascending by the inner record's page:
// the spatial types' randomized quicksort (qksortBy). Equal keys end in no
// particular order.
void qksort(KPelem* items, int n);
void qksort(join_elem_t* items, int n);
