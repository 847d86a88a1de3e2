// RECTANGLE: its constructors, measures, forms and relations.
#include "rectangle_adt.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "adt_key.h"
#include "ascii_reader.h"
#include "ascii_writer.h"
#include "closed_polygon_adt.h"
#include "integer_adt.h"
#include "point_adt.h"
#include "real_adt.h"
#include "scalar_shape.h"
#include "spatial_calls.h"
#include "spatial_shape.h"
#include "string_adt.h"

using spatial::Kind;
using spatial::kindOf;

// Holds one box and answers everything from its four corners. Two rectangles are compared box
// against box, a point is compared directly for equality and overlap, and other spatial kinds go
// through a temporary four-point polygon whose own relation gives the answer. Constructor calls
// sort the corners, while text is stored as written, so the measures have to cope with a high
// corner below the low one. The dispatch at the end wraps each method around a typed result.
RectangleAdt& RectangleAdt::operator=(const RectangleAdt& o) {
  // Needed for the buffer copy below, where allocate would otherwise act on the same buffer that
  // memcpy reads.
  if (&o == this) return *this;
  bBox = o.bBox;
  _access = o._access;
  if (o._data != nullptr) {
    // This value gets a buffer of its own with o's capacity, so the two do not share stored bytes.
    // It must be in place before the copy.
    allocate(o._maxSize);
    std::memcpy(_data, o._data, o._maxSize);
    _size = o._size;
  }
  return *this;
}

void RectangleAdt::SetNormal(int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  // Each axis is sorted by itself, so any two opposite corners work: (10, 0) and (0, 20) give low
  // (0, 0) and high (10, 20). Equal coordinates give a side of length 0.
  bBox = TarvRectangle(x1 < x2 ? x1 : x2, y1 < y2 ? y1 : y2, x1 < x2 ? x2 : x1, y1 < y2 ? y2 : y1);
}

int RectangleAdt::construct(const PointAdt& a, const PointAdt& b) {
  SetNormal(a.getX(), a.getY(), b.getX(), b.getY());
  return 0;
}

int RectangleAdt::construct(const Int4Adt& x1, const Int4Adt& y1, const Int4Adt& x2,
                            const Int4Adt& y2) {
  SetNormal(x1.getIntVal(), y1.getIntVal(), x2.getIntVal(), y2.getIntVal());
  return 0;
}

int RectangleAdt::area(RealAdt& out) const {
  const double w = static_cast<double>(spatial::diff(bBox.xhi(), bBox.xlo()));
  const double h = static_cast<double>(spatial::diff(bBox.yhi(), bBox.ylo()));
  // The absolute value covers corners read in reverse order: sides of -10 and 20 give 200.
  out.setRealVal(std::fabs(w * h));
  return 0;
}

int RectangleAdt::width(Int4Adt& out) const {
  // The subtraction wraps in 32 bits and the sign is dropped afterwards: 0 - 10 gives 10. A box
  // over the whole integer range has the difference 4294967295, which wraps to -1 and gives 1.
  out.setIntVal(spatial::abs32(spatial::sub32(bBox.xhi(), bBox.xlo())));
  return 0;
}

int RectangleAdt::height(Int4Adt& out) const {
  out.setIntVal(spatial::abs32(spatial::sub32(bBox.yhi(), bBox.ylo())));
  return 0;
}

int RectangleAdt::adtAsciiToMem(AsciiReader& r) {
  TextBracket bracket(r, kSuffix);
  int x1, y1, x2, y2;
  if (int rc = r.read_open_list_delimiter()) return ADT_TRACE(rc);
  if (int rc = r.read_integer_pair(x1, y1, AsciiStream::space, AsciiStream::space, false))
    return ADT_TRACE(rc);
  // The second pair is given the closing delimiter as its terminator, so no separate read of that
  // delimiter follows.
  if (int rc = r.read_integer_pair(x2, y2, AsciiStream::space, r.close_list_delimiter(), false))
    return ADT_TRACE(rc);
  // Assigned only after both pairs were read, so a failed read leaves the old box in place.
  bBox = TarvRectangle(x1, y1, x2, y2);
  return 0;
}

int RectangleAdt::adtMemToAscii(AsciiWriter& w, const char*) {
  TextBracket bracket(w, kSuffix);
  if (int rc = w.write_open_list_delimiter()) return ADT_TRACE(rc);
  // Low corner first, x before y: the order in which the reader takes the numbers back.
  const int32_t v[] = {bBox.xlo(), bBox.ylo(), bBox.xhi(), bBox.yhi()};
  for (int i = 0; i < 4; ++i) {
    // Separators go between numbers only; one before the first or after the last would not match
    // the text form.
    if (i > 0) w.write_space();
    if (int rc = w.write_integer(v[i])) return ADT_TRACE(rc);
  }
  if (int rc = w.write_close_list_delimiter()) return ADT_TRACE(rc);
  return 0;
}

int RectangleAdt::print(const char* label) {
  if (label != nullptr) std::printf("%s :", label);
  std::printf("<%d %d,%d %d>\n", bBox.xlo(), bBox.ylo(), bBox.xhi(), bBox.yhi());
  return 0;
}

int RectangleAdt::memToPGStr(char* buf, int32_t len, bool) {
  char text[64];
  // Four numbers of at most 11 characters and 6 of punctuation make 50, plus the terminator, so 64
  // is enough and n is the true length of the text.
  const int n = std::snprintf(text, sizeof text, "(%d %d, %d %d)", bBox.xlo(), bBox.ylo(),
                              bBox.xhi(), bBox.yhi());
  return putDisplayString(buf, len, text, static_cast<size_t>(n));
}

int RectangleAdt::memToTVStr(char* buf, int32_t len, coord_cl*, bool) {
  char text[64];
  const int n = std::snprintf(text, sizeof text, "%d %d, %d %d", bBox.xlo(), bBox.ylo(), bBox.xhi(),
                              bBox.yhi());
  return putDisplayString(buf, len, text, static_cast<size_t>(n));
}

int RectangleAdt::memToTVScr(double*& out, int& count, const coord_cl& view, int tolerance) const {
  const ClosedPolygonAdt poly(*this);
  if (int rc = poly.memToTVScr(out, count, view, tolerance)) return ADT_TRACE(rc);
  return 0;
}

// Lets every relation share one conversion: the caller names the polygon's method and it runs on a
// polygon made from this box. Values of no spatial kind are answered first, which spares building
// the polygon for them.
bool RectangleAdt::asPolygonDoes(bool (ClosedPolygonAdt::*test)(const baseAdt&) const,
                                 const baseAdt& o) const {
  if (kindOf(o) == Kind::kOther) return false;
  const ClosedPolygonAdt poly(*this);
  return (poly.*test)(o);
}

bool RectangleAdt::equal(const baseAdt& o) const {
  switch (kindOf(o)) {
    case Kind::kRectangle:
      return spatial::sameBox(bBox, static_cast<const RectangleAdt&>(o).bBox);
    case Kind::kPoint: {
      const auto& p = static_cast<const PointAdt&>(o);
      // A rectangle equals a point only when both corners are that point, that is, when both sides
      // have length 0.
      return bBox.xlo() == p.getX() && bBox.xhi() == p.getX() && bBox.ylo() == p.getY() &&
             bBox.yhi() == p.getY();
    }
    default:
      return asPolygonDoes(&ClosedPolygonAdt::equal, o);
  }
}

// The orderings and the overlap take a rectangle first: the test of the
// operation in the plans that reach it most.
bool RectangleAdt::lessThan(const baseAdt& o) const {
  if (spatial::is<RectangleAdt>(o))
    return spatial::boxContains(static_cast<const RectangleAdt&>(o).bBox, bBox);
  return asPolygonDoes(&ClosedPolygonAdt::lessThan, o);
}

bool RectangleAdt::lessOrEqual(const baseAdt& o) const {
  if (spatial::is<RectangleAdt>(o)) {
    const TarvRectangle& b = static_cast<const RectangleAdt&>(o).bBox;
    // Asking for the same box as well makes equal boxes satisfy this ordering whatever boxContains
    // answers for them.
    return spatial::boxContains(b, bBox) || spatial::sameBox(b, bBox);
  }
  return asPolygonDoes(&ClosedPolygonAdt::lessOrEqual, o);
}

bool RectangleAdt::greaterThan(const baseAdt& o) const {
  if (spatial::is<RectangleAdt>(o))
    return spatial::boxContains(bBox, static_cast<const RectangleAdt&>(o).bBox);
  return asPolygonDoes(&ClosedPolygonAdt::greaterThan, o);
}

bool RectangleAdt::greaterOrEqual(const baseAdt& o) const {
  if (spatial::is<RectangleAdt>(o)) {
    const TarvRectangle& b = static_cast<const RectangleAdt&>(o).bBox;
    return spatial::boxContains(bBox, b) || spatial::sameBox(b, bBox);
  }
  return asPolygonDoes(&ClosedPolygonAdt::greaterOrEqual, o);
}

bool RectangleAdt::overlap(const baseAdt& o) const {
  // Without a call or a frame of its own on the way to the box test.
  if (spatial::quickIs<RectangleAdt>(o)) [[likely]]
    return spatial::boxesOverlap(bBox, static_cast<const RectangleAdt&>(o).bBox);
  return overlapOther(o);
}

bool RectangleAdt::overlapOther(const baseAdt& o) const {
  // Asked again because the quick test in overlap may pass over a value that this fuller one still
  // recognises as a rectangle.
  if (spatial::is<RectangleAdt>(o))
    return spatial::boxesOverlap(bBox, static_cast<const RectangleAdt&>(o).bBox);
  if (kindOf(o) == Kind::kPoint) {
    const auto& p = static_cast<const PointAdt&>(o);
    // Four comparisons replace the polygon here, and a point on the border counts as overlapping.
    return pointInRect(p.getX(), p.getY());
  }
  return asPolygonDoes(&ClosedPolygonAdt::overlap, o);
}

int RectangleAdt::construct(UdfInput& in) {
  if (in.numArgs() == 1) {
    // RECTANGLE('x1 y1 x2 y2'): the rectangle's own text form, as the other
    // constructors from a text read theirs.
    if (const StringAdt* text = argOf<StringAdt>(in, 0)) {
      // Corners from a text are kept in the order written, unlike those of the other two forms,
      // which SetNormal sorts.
      if (int rc = readValueFromText(text->str(), *this)) return ADT_TRACE(rc);
      return 0;
    }
  }
  if (in.numArgs() == 2) {
    const PointAdt* a = argOf<PointAdt>(in, 0);
    const PointAdt* b = argOf<PointAdt>(in, 1);
    if (a != nullptr && b != nullptr) return construct(*a, *b);
  }
  if (in.numArgs() == 4) {
    const Int4Adt* v[4];
    bool ints = true;
    // The assignment stands left of && so that it runs for every i; with ints first, one wrong
    // argument would leave the later pointers unset.
    for (int i = 0; i < 4; ++i) ints = (v[i] = argOf<Int4Adt>(in, i)) != nullptr && ints;
    if (ints) return construct(*v[0], *v[1], *v[2], *v[3]);
  }
  // Reached for any other argument count and also when the count fits but a type does not, since
  // each block above falls through on a mismatch.
  return ADT_WRONG_ARGUMENTS(in.funcId());
}

int RectangleAdt::invoke(UdfInput& in, baseAdt* result, UdfServices& services) {
  using spatial::withResult;
  const AdtInfo::FuncId f = in.funcId();
  switch (f) {
    case AdtInfo::_rectangle_constructor:
      // The switch hands the constructor to the result, the value it makes.
      return withResult<RectangleAdt>(result, f, [&](RectangleAdt& r) { return r.construct(in); });
    case AdtInfo::_mbr_rectangle:
      return withResult<RectangleAdt>(result, f, [&](RectangleAdt& r) { return box(r); });
    case AdtInfo::_area_rectangle:
      return withResult<RealAdt>(result, f, [&](RealAdt& r) { return area(r); });
    case AdtInfo::_width_rectangle:
      return withResult<Int4Adt>(result, f, [&](Int4Adt& r) { return width(r); });
    case AdtInfo::_height_rectangle:
      return withResult<Int4Adt>(result, f, [&](Int4Adt& r) { return height(r); });
    default:
      return baseAdt::invoke(in, result, services);
  }
}

int RectangleAdt::hashKey(AdtKey& key) {
  // The key takes the corners as held, without sorting, so the same area written with reversed
  // corners gives different key bytes.
  key.copy(AdtKey::_BoundingBoxKey, kStoredSize, bBox.kval());
  return 0;
}

int RectangleAdt::mbr(TarvRectangle& b) const {
  // Skips the copy when the caller passes this rectangle's own box.
  if (&b != &bBox) b = bBox;
  return 0;
}
