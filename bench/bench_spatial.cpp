// The spatial types: point in polygon, the overlap and containment tests of
// rectangles and points beside the same tests as plain loops over integer
// boxes, the edge pairs of two polygons' overlap, a polygon's stored form
// read beside a memcpy of the same bytes, its text read; a circle against a
// polygon, a point in a polygon with holes, a polyline's length, the edge
// sweep beside every edge pair tested, and the geographic conversion.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ascii_reader.h"
#include "circle_adt.h"
#include "closed_polygon_adt.h"
#include "edge_sweep.h"
#include "error_manager.h"
#include "map_projection.h"
#include "point_adt.h"
#include "polyline_adt.h"
#include "real_adt.h"
#include "rectangle_adt.h"
#include "spatial_types.h"
#include "standard_types.h"
#include "swiss_cheese_polygon_adt.h"

namespace {

struct TypeSystem {
  TypeSystem() {
    BaseErrorManager::SetCurrent(&em);
    useStandardTypes();
    useSpatialTypes();
    initTypeSystem();
  }
  ServerErrorManager em;
};
TypeSystem& types() {
  static TypeSystem t;
  return t;
}

// A fixed sequence, the same in every run.
uint32_t nextRandom() {
  static uint64_t s = 0x9E3779B97F4A7C15ull;
  s ^= s << 13;
  s ^= s >> 7;
  s ^= s << 17;
  return static_cast<uint32_t>(s);
}
int32_t randomIn(int32_t lo, int32_t hi) {
  return lo + static_cast<int32_t>(nextRandom() % static_cast<uint32_t>(hi - lo + 1));
}

// The regular polygon of n points around (cx, cy), the origin by default.
std::vector<int32_t> regularPoints(int n, double radius, double cx = 0, double cy = 0) {
  std::vector<int32_t> c;
  for (int i = 0; i < n; ++i) {
    const double a = 6.283185307179586 * i / n;
    c.push_back(static_cast<int32_t>(std::lround(cx + radius * std::cos(a))));
    c.push_back(static_cast<int32_t>(std::lround(cy + radius * std::sin(a))));
  }
  return c;
}
void regular(ClosedPolygonAdt& p, int n, double radius) {
  const std::vector<int32_t> c = regularPoints(n, radius);
  p.set(n, c.data());
}

constexpr int kQueries = 1024;
constexpr int kBoxes = 4096;

// Points in the polygon's box, about three quarters of them inside, tested
// as the relation "point < polygon" runs: through the value's virtual
// lessThan. Items are edge tests (every edge of the polygon per point).
void BM_PointInPolygon(benchmark::State& state) {
  types();
  const int n = static_cast<int>(state.range(0));
  ClosedPolygonAdt poly;
  regular(poly, n, 1000000);
  std::vector<PointAdt> points(kQueries);
  for (PointAdt& q : points) q.set(randomIn(-1000000, 1000000), randomIn(-1000000, 1000000));
  const baseAdt& p = poly;
  int64_t inside = 0;
  for (auto _ : state) {
    for (const PointAdt& q : points) inside += q.lessThan(p);
  }
  benchmark::DoNotOptimize(inside);
  state.SetItemsProcessed(state.iterations() * kQueries * n);
}
BENCHMARK(BM_PointInPolygon)->Arg(4)->Arg(32)->Arg(1024);

// kBoxes boxes of sides up to 200 in a square of side 10000, and as many
// points, as values (one array each, as an operator's values lie) and as
// plain integer boxes.
struct Box {
  int32_t xlo, ylo, xhi, yhi;
};
struct Boxes {
  Boxes() : values(new RectangleAdt[kBoxes]), pointValues(new PointAdt[kBoxes]) {
    for (int i = 0; i < kBoxes; ++i) {
      const int32_t x = randomIn(0, 10000), y = randomIn(0, 10000);
      const Box b{x, y, x + randomIn(0, 200), y + randomIn(0, 200)};
      plain.push_back(b);
      values[i].set(TarvRectangle(b.xlo, b.ylo, b.xhi, b.yhi));
      const Box q{randomIn(0, 10000), randomIn(0, 10000), 0, 0};
      points.push_back(q);
      pointValues[i].set(q.xlo, q.ylo);
    }
  }
  // The values as the executor sees them.
  const baseAdt& value(int i) const { return values[i]; }
  const baseAdt& point(int i) const { return pointValues[i]; }

  std::vector<Box> plain, points;
  std::unique_ptr<RectangleAdt[]> values;
  std::unique_ptr<PointAdt[]> pointValues;
};
const Boxes& boxes() {
  static const Boxes b;
  return b;
}

// Each box against the next, as OVERLAPS runs: the value's virtual overlap.
void BM_RectOverlap(benchmark::State& state) {
  types();
  const Boxes& b = boxes();
  int64_t hits = 0;
  for (auto _ : state) {
    for (int i = 0; i < kBoxes; ++i) hits += b.value(i).overlap(b.value((i + 1) & (kBoxes - 1)));
  }
  benchmark::DoNotOptimize(hits);
  state.SetItemsProcessed(state.iterations() * kBoxes);
}
BENCHMARK(BM_RectOverlap);

// The same tests as a plain loop over integer boxes.
void BM_PlainBoxLoop(benchmark::State& state) {
  const Boxes& b = boxes();
  int64_t hits = 0;
  for (auto _ : state) {
    for (int i = 0; i < kBoxes; ++i) {
      const Box& x = b.plain[i];
      const Box& y = b.plain[(i + 1) & (kBoxes - 1)];
      hits += x.xlo <= y.xhi && y.xlo <= x.xhi && x.ylo <= y.yhi && y.ylo <= x.yhi;
    }
    benchmark::ClobberMemory();
  }
  benchmark::DoNotOptimize(hits);
  state.SetItemsProcessed(state.iterations() * kBoxes);
}
BENCHMARK(BM_PlainBoxLoop);

// Each point against a box, as "point < rectangle" runs.
void BM_PointInRect(benchmark::State& state) {
  types();
  const Boxes& b = boxes();
  int64_t hits = 0;
  for (auto _ : state) {
    for (int i = 0; i < kBoxes; ++i) hits += b.point(i).lessThan(b.value(i));
  }
  benchmark::DoNotOptimize(hits);
  state.SetItemsProcessed(state.iterations() * kBoxes);
}
BENCHMARK(BM_PointInRect);

// The same tests as a plain loop.
void BM_PlainPointInBoxLoop(benchmark::State& state) {
  const Boxes& b = boxes();
  int64_t hits = 0;
  for (auto _ : state) {
    for (int i = 0; i < kBoxes; ++i) {
      const Box& p = b.points[i];
      const Box& x = b.plain[i];
      hits += x.xlo <= p.xlo && p.xlo <= x.xhi && x.ylo <= p.ylo && p.ylo <= x.yhi;
    }
    benchmark::ClobberMemory();
  }
  benchmark::DoNotOptimize(hits);
  state.SetItemsProcessed(state.iterations() * kBoxes);
}
BENCHMARK(BM_PlainPointInBoxLoop);

// Two regular polygons, one inside the other: their boxes overlap and no
// edges meet, so OVERLAPS tests every pair of edges before it finds the
// inner one's points inside. Items are edge pairs.
void BM_PolygonOverlap(benchmark::State& state) {
  types();
  const int n = static_cast<int>(state.range(0));
  ClosedPolygonAdt outer, inner;
  regular(outer, n, 1000000);
  regular(inner, n, 500000);
  const baseAdt& other = inner;
  int64_t hits = 0;
  for (auto _ : state) hits += outer.overlap(other);
  if (hits != state.iterations()) state.SkipWithError("the polygons must overlap");
  state.SetItemsProcessed(state.iterations() * n * n);
  state.SetLabel(std::to_string(n) + "x" + std::to_string(n));
}
BENCHMARK(BM_PolygonOverlap)->Arg(32);

// The stored form of a polygon of n points (20 + 8n bytes), from an odd
// address as tuple fields lie, read into one value again and again.
struct StoredPolygon {
  explicit StoredPolygon(int n) {
    ClosedPolygonAdt p;
    regular(p, n, 1000000);
    p.estDbSize(len);
    bytes.assign(static_cast<size_t>(len) + 1, 0);
    p.memToDb(bytes.data() + 1, len);
  }
  const char* at() const { return bytes.data() + 1; }
  std::vector<char> bytes;
  int len;
};

void BM_PolygonDbToMem(benchmark::State& state) {
  types();
  const StoredPolygon s(static_cast<int>(state.range(0)));
  ClosedPolygonAdt p;
  for (auto _ : state) {
    int len = s.len;
    if (p.dbToMem(s.at(), len, false) != 0) state.SkipWithError("dbToMem failed");
    benchmark::DoNotOptimize(p.endPts());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * s.len);
}
BENCHMARK(BM_PolygonDbToMem)->Arg(1024);

// memcpy of the same bytes into a buffer of the same size.
void BM_Memcpy(benchmark::State& state) {
  const StoredPolygon s(static_cast<int>(state.range(0)));
  std::vector<char> out(s.len);
  for (auto _ : state) {
    std::memcpy(out.data(), s.at(), s.len);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * s.len);
}
BENCHMARK(BM_Memcpy)->Arg(1024);

// The text of a polygon of 1024 points (coordinates of up to seven digits)
// read in the string scheme, as the CLOSEDPOLYGON constructor reads it.
void BM_PolygonText(benchmark::State& state) {
  types();
  std::string text;
  for (int i = 0; i < 1024; ++i) {
    if (i > 0) text += ',';
    text += std::to_string(randomIn(-1000000, 1000000)) + ' ' +
            std::to_string(randomIn(-1000000, 1000000));
  }
  ClosedPolygonAdt p;
  for (auto _ : state) {
    AsciiReader r(text.c_str());
    if (p.asciiToMem(r) != 0 || p.numPts() != 1024) state.SkipWithError("text read failed");
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_PolygonText);

// A circle inside a regular polygon, touching no edge, as "circle OVERLAPS
// polygon" runs: the polygon tests every edge against the circle, then
// finds the circle inside. Items are calls.
void BM_CircleOverlapPolygon(benchmark::State& state) {
  types();
  const int n = static_cast<int>(state.range(0));
  ClosedPolygonAdt poly;
  regular(poly, n, 1000000);
  const CircleAdt c(20000, -30000, 500000);
  const baseAdt& other = poly;
  int64_t hits = 0;
  for (auto _ : state) hits += c.overlap(other);
  if (hits != state.iterations()) state.SkipWithError("the circle must overlap");
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CircleOverlapPolygon)->Arg(32);

// Points in the box of a polygon with holes, an outline of 1024 points and
// four holes of 1024 points, tested as "point < value" runs. Items are the
// edges the test walks: the outline's, and those of each hole whose box
// holds the point until one holds it inside.
void BM_HolePolygonContainsPoint(benchmark::State& state) {
  types();
  const int n = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  std::string text;
  auto ring = [&](double r, double cx, double cy) {
    const std::vector<int32_t> c = regularPoints(n, r, cx, cy);
    text += "<";
    for (size_t i = 0; i < c.size(); i += 2) {
      if (i > 0) text += ',';
      text += std::to_string(c[i]);
      text += ' ';
      text += std::to_string(c[i + 1]);
    }
    text += ">";
  };
  ring(1000000, 0, 0);
  const double centres[][2] = {{400000, 0}, {-400000, 0}, {0, 400000}, {0, -400000}};
  for (int k = 0; k < h; ++k) {
    text += ", ";
    ring(250000, centres[k % 4][0], centres[k % 4][1]);
  }
  SwCheesePolyAdt v;
  AsciiReader r(text.c_str());
  if (v.asciiToMem(r) != 0 || static_cast<int>(v.numHls()) != h) {
    state.SkipWithError("the value must read");
    return;
  }
  std::vector<PointAdt> points(kQueries);
  int64_t edges = 0;
  for (PointAdt& q : points) {
    q.set(randomIn(-1000000, 1000000), randomIn(-1000000, 1000000));
    edges += n;
    if (!v.enclosePoly()->contains(&q)) continue;
    for (uint32_t k = 0; k < v.numHls(); ++k) {
      if (!spatial::boxHolds(v.hole(k)->bbox(), q.getX(), q.getY())) continue;
      edges += n;
      if (v.hole(k)->strictlyContainsPoint(&q)) break;
    }
  }
  const baseAdt& value = v;
  int64_t inside = 0;
  for (auto _ : state) {
    for (const PointAdt& q : points) inside += q.lessThan(value);
  }
  benchmark::DoNotOptimize(inside);
  state.SetItemsProcessed(state.iterations() * edges);
  state.SetLabel(std::to_string(n) + "x" + std::to_string(h));
}
BENCHMARK(BM_HolePolygonContainsPoint)->Args({1024, 4});

// LENGTH of a polyline of n segments. Items are segments.
void BM_PolylineLength(benchmark::State& state) {
  types();
  const int n = static_cast<int>(state.range(0));
  std::vector<int32_t> c;
  for (int i = 0; i <= n; ++i) {
    c.push_back(randomIn(-1000000, 1000000));
    c.push_back(randomIn(-1000000, 1000000));
  }
  PolyLineAdt l;
  l.set(n + 1, c.data());
  RealAdt out;
  double sum = 0;
  for (auto _ : state) {
    l.length(out);
    sum += out.getRealVal();
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_PolylineLength)->Arg(1024);

// Two polygons of n edges whose boxes overlap over their whole width and
// whose edges do not meet: interleaved saw teeth, A's pointing up into B's
// pointing down, every tooth edge inside the common box. Both benchmarks
// answer false; items are the edge pairs that every pair tested would test.
void sawPolygons(int n, ClosedPolygonAdt& a, ClosedPolygonAdt& b) {
  const int teeth = n - 2;
  const int32_t d = 1000, tall = 100000, gap = 20000;
  std::vector<int32_t> pa, pb;
  for (int j = 0; j < teeth; ++j) {
    pa.push_back(j * d);
    pa.push_back(j % 2 == 1 ? tall : 0);
  }
  pa.insert(pa.end(), {(teeth - 1) * d, -tall, 0, -tall});
  for (int j = teeth - 1; j >= 0; --j) {
    pb.push_back(j * d);
    pb.push_back(j % 2 == 0 ? tall / 2 : tall + gap);
  }
  pb.insert(pb.end(), {0, 3 * tall, (teeth - 1) * d, 3 * tall});
  a.set(n, pa.data());
  b.set(n, pb.data());
}

void BM_SweepIntersect(benchmark::State& state) {
  types();
  const int n = static_cast<int>(state.range(0));
  ClosedPolygonAdt a, b;
  sawPolygons(n, a, b);
  int64_t meet = 0;
  bool failed = false;
  for (auto _ : state) meet += a._lineXtion(&b, failed);
  if (meet != 0 || failed) state.SkipWithError("the polygons must not meet");
  state.SetItemsProcessed(state.iterations() * int64_t{n} * n);
  state.SetLabel(std::to_string(n) + "x" + std::to_string(n));
}
BENCHMARK(BM_SweepIntersect)->Args({1024, 1024});

void BM_BruteForceEdges(benchmark::State& state) {
  types();
  const int n = static_cast<int>(state.range(0));
  ClosedPolygonAdt a, b;
  sawPolygons(n, a, b);
  std::vector<spatial::LineSeg> ea, eb;
  for (int i = 0; i < n; ++i) {
    const int j = (i + 1) % n;
    ea.push_back({a.x(i), a.y(i), a.x(j), a.y(j)});
    eb.push_back({b.x(i), b.y(i), b.x(j), b.y(j)});
  }
  int64_t meet = 0;
  for (auto _ : state) {
    bool any = false;
    for (const spatial::LineSeg& s : ea) {
      for (const spatial::LineSeg& t : eb) {
        if ((s ^ t) == 1) {
          any = true;
          break;
        }
      }
      if (any) break;
    }
    meet += any;
  }
  if (meet != 0) state.SkipWithError("the polygons must not meet");
  state.SetItemsProcessed(state.iterations() * int64_t{n} * n);
  state.SetLabel(std::to_string(n) + "x" + std::to_string(n));
}
BENCHMARK(BM_BruteForceEdges)->Args({1024, 1024});

// A point's geographic display conversion: the projection built, then its
// inverse, as the display does for each value. Items are conversions.
void BM_ProjectInverse(benchmark::State& state) {
  std::vector<std::pair<double, double>> xy;
  for (int i = 0; i < kQueries; ++i)
    xy.emplace_back(randomIn(-3000000, 3000000), randomIn(-2000000, 2000000));
  double sum = 0;
  for (auto _ : state) {
    for (const auto& p : xy) {
      const spatial::laea_proj_t proj(-100, 45, "clrk66");
      double lon, lat;
      proj.inverse(p.first, p.second, lon, lat);
      sum += lon + lat;
    }
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations() * kQueries);
}
BENCHMARK(BM_ProjectInverse);

}  // namespace
