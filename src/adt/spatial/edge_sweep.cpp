// The edge-intersection sweep of two polygon values: the segment test, the
// event sort and ClosedPolygonAdt::_lineXtion, a plane sweep from left to
// right with the 2-3 tree as the status of the sweep line. Each operand's
// edges form one set, and only edges of different sets are tested.
#include "edge_sweep.h"

#include <cmath>
#include <memory>

#include "closed_polygon_adt.h"
#include "spatial_shape.h"
#include "tree23.h"

namespace spatial {

namespace {

// v within [min(a, b), max(a, b)], either bound met within kEpsilon.
inline bool within(double v, double a, double b) {
  const double lo = a < b ? a : b, hi = a < b ? b : a;
  return v >= lo - kEpsilon && v <= hi + kEpsilon;
}

inline bool between(int32_t v, int32_t a, int32_t b) {
  return a < b ? a <= v && v <= b : b <= v && v <= a;
}

// a precedes b in sweep order.
inline bool precedes(const EventPoint& a, const EventPoint& b) {
  return a.x < b.x || (a.x == b.x && a.leftEnd == 0 && b.leftEnd != 0);
}

}  // namespace

int operator^(const LineSeg& s1, const LineSeg& s2) {
  // Left and right ends; a vertical segment keeps its first end as left.
  const bool swap1 = s1.x1 > s1.x2, swap2 = s2.x1 > s2.x2;
  const int32_t lx1 = swap1 ? s1.x2 : s1.x1, ly1 = swap1 ? s1.y2 : s1.y1;
  const int32_t rx1 = swap1 ? s1.x1 : s1.x2, ry1 = swap1 ? s1.y1 : s1.y2;
  const int32_t lx2 = swap2 ? s2.x2 : s2.x1, ly2 = swap2 ? s2.y2 : s2.y1;
  const int32_t rx2 = swap2 ? s2.x1 : s2.x2, ry2 = swap2 ? s2.y1 : s2.y2;
  const double dx1 = static_cast<double>(diff(rx1, lx1)), dy1 = static_cast<double>(diff(ry1, ly1));
  const double dx2 = static_cast<double>(diff(rx2, lx2)), dy2 = static_cast<double>(diff(ry2, ly2));
  const double d = dx1 * dy2 - dy1 * dx2;
  if (std::fabs(d) <= kEpsilon) {
    int32_t px, py;
    if (lx1 <= lx2 && lx2 <= rx1 && between(ly2, ly1, ry1)) {
      px = lx2;
      py = ly2;
    } else if (lx1 <= rx2 && rx2 <= rx1 && between(ry2, ly1, ry1)) {
      px = rx2;
      py = ry2;
    } else {
      return 0;
    }
    // On the line of s1, exactly: the differences take 33 bits.
    const __int128 a = static_cast<__int128>(diff(px, lx1)) * diff(ly1, ry1);
    const __int128 b = static_cast<__int128>(diff(py, ly1)) * diff(lx1, rx1);
    return a == b ? 1 : 0;
  }
  double cx, cy;
  if (rx1 == lx1) {
    const double m2 = dy2 / dx2, c2 = ly2 - m2 * lx2;
    cx = lx1;
    cy = m2 * lx1 + c2;
  } else if (rx2 == lx2) {
    const double m1 = dy1 / dx1, c1 = ly1 - m1 * lx1;
    cx = lx2;
    cy = m1 * lx2 + c1;
  } else {
    const double m1 = dy1 / dx1, c1 = ly1 - m1 * lx1;
    const double m2 = dy2 / dx2, c2 = ly2 - m2 * lx2;
    cx = (c1 - c2) / (m2 - m1);
    cy = m1 * cx + c1;
  }
  return within(cx, lx1, rx1) && within(cx, lx2, rx2) && within(cy, ly1, ry1) &&
                 within(cy, ly2, ry2)
             ? 1
             : 0;
}

void qksort(EventPoint* items, int count) { qksortBy(items, count, precedes); }

}  // namespace spatial

using spatial::EventPoint;
using spatial::LineSeg;
using spatial::Tree23;
using spatial::Tree23Key;

namespace {

// The edges of p that touch the common box, as events of set s: two for a
// non-vertical edge, one in verticals for a vertical one; zero-length edges
// are left out, and a polyline's closing edge.
void collect(const ClosedPolygonAdt& p, int32_t s, const TarvRectangle& common,
             spatial::w_array_t<EventPoint>& events, spatial::w_array_t<EventPoint>& verticals) {
  const uint32_t n = p.numPts();
  const bool open = spatial::kindOf(p) == spatial::Kind::kPolyline;
  const uint32_t edges = open ? (n < 2 ? 0 : n - 1) : n;
  for (uint32_t k = 0; k < edges; ++k) {
    const uint32_t j = k + 1 == n ? 0 : k + 1;
    const int32_t px = p.x(k), py = p.y(k), qx = p.x(j), qy = p.y(j);
    const TarvRectangle box(px < qx ? px : qx, py < qy ? py : qy, px < qx ? qx : px,
                            py < qy ? qy : py);
    if (!spatial::boxesOverlap(box, common)) continue;
    if (px == qx && py == qy) continue;
    EventPoint e;
    e.set = s;
    if (px == qx) {
      e.x = px, e.y = py, e.otherX = qx, e.otherY = qy, e.leftEnd = 0;
      verticals.add(e);
      continue;
    }
    e.x = px, e.y = py, e.otherX = qx, e.otherY = qy, e.leftEnd = px < qx ? 1 : 0;
    events.add(e);
    e.x = qx, e.y = qy, e.otherX = px, e.otherY = py, e.leftEnd = px < qx ? 0 : 1;
    events.add(e);
  }
}

LineSeg segmentOf(const Tree23Key& k) { return LineSeg{k.x1, k.y1, k.x2, k.y2}; }

// Owns the sweep's root, whatever it becomes, and frees it on every exit.
struct Root {
  Tree23* node = new Tree23;
  ~Root() { delete node; }
};

}  // namespace

bool ClosedPolygonAdt::_lineXtion(const ClosedPolygonAdt* other, bool& failed) const {
  failed = false;
  if (other == nullptr || !spatial::boxesOverlap(bBox, other->bBox)) return false;
  const TarvRectangle common(bBox.xlo() > other->bBox.xlo() ? bBox.xlo() : other->bBox.xlo(),
                             bBox.ylo() > other->bBox.ylo() ? bBox.ylo() : other->bBox.ylo(),
                             bBox.xhi() < other->bBox.xhi() ? bBox.xhi() : other->bBox.xhi(),
                             bBox.yhi() < other->bBox.yhi() ? bBox.yhi() : other->bBox.yhi());
  spatial::w_array_t<EventPoint> events(200), verticalA(100), verticalB(100);
  collect(*this, 0, common, events, verticalA);
  collect(*other, 1, common, events, verticalB);

  // Vertical edges never enter the tree: each is tested against every
  // event of the other set here, before the sort.
  for (const spatial::w_array_t<EventPoint>* verticals : {&verticalB, &verticalA})
    for (size_t i = 0; i < events.currSize(); ++i)
      for (size_t v = 0; v < verticals->currSize(); ++v) {
        const EventPoint& e = events[i];
        const EventPoint& w = (*verticals)[v];
        if (e.set != w.set && (e.segment() ^ w.segment()) == 1) return true;
      }

  events.sort();
  Root root;
  for (size_t i = 0; i < events.currSize(); ++i) {
    const EventPoint& e = events[i];
    Tree23Key key;
    key.sweepX = e.x;
    key.set = e.set;
    int pos;
    if (e.leftEnd != 0) {
      key.x1 = e.x, key.y1 = e.y, key.x2 = e.otherX, key.y2 = e.otherY;
      key.sweepY = e.y + (static_cast<double>(int64_t{e.otherY} - e.y) /
                          static_cast<double>(int64_t{e.otherX} - e.x)) *
                             0.0;
      root.node = root.node->insert(key);
      Tree23* n = root.node->search(key, pos);
      if (n == nullptr) {
        failed = true;
        return false;
      }
      int at;
      const Tree23* up = n->above(key, at);
      if (up != nullptr && up->value(at).set != e.set &&
          (segmentOf(up->value(at)) ^ e.segment()) == 1)
        return true;
      const Tree23* down = n->below(key, at);
      if (down != nullptr && down->value(at).set != e.set &&
          (segmentOf(down->value(at)) ^ e.segment()) == 1)
        return true;
    } else {
      if (e.x < e.otherX) {
        failed = true;
        return false;
      }
      key.x1 = e.otherX, key.y1 = e.otherY, key.x2 = e.x, key.y2 = e.y;
      const double run = static_cast<double>(int64_t{e.x} - e.otherX);
      key.sweepY = e.otherY + (static_cast<double>(int64_t{e.y} - e.otherY) / run) * run;
      Tree23* n = root.node->search(key, pos);
      if (n == nullptr) {
        failed = true;
        return false;
      }
      int a, b;
      const Tree23* up = n->above(key, a);
      const Tree23* down = n->below(key, b);
      if (up != nullptr && down != nullptr && up->value(a).set != down->value(b).set &&
          (segmentOf(up->value(a)) ^ segmentOf(down->value(b))) == 1)
        return true;
      root.node = root.node->remove(key);
      if (root.node == nullptr) root.node = new Tree23;
    }
  }
  // Two closed polygons meet also when one holds the other.
  if (spatial::kindOf(*this) == spatial::Kind::kPolygon &&
      spatial::kindOf(*other) == spatial::Kind::kPolygon)
    return lessOrEqual(*other) || greaterOrEqual(*other);
  return false;
}
