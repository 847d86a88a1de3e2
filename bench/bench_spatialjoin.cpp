// Benchmarks of the spatial join, each beside a yardstick in the same
// program: 100,000 x 100,000 uniform boxes (sides up to 1,000 in a square of
// 1,000,000) sorted and swept as one partition by the join's elements, sort
// and sweep, beside std::sort by low x and the same forward sweep over plain
// arrays of the same boxes; and a whole join of the same boxes stored in two
// relations on one data server's volume (partitioning, sweep, candidate
// sort and refinement). items_per_second counts box tests for the sweeps and
// input tuples for the stored join.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "attr_rec.h"
#include "bpthread.h"
#include "error_manager.h"
#include "file_in_stream.h"
#include "fn_bpthread.h"
#include "integer_adt.h"
#include "interface/sm.h"
#include "join/spatial_join.h"
#include "memory_streams.h"
#include "pred_expr.h"
#include "pred_tree.h"
#include "proj_list.h"
#include "rectangle_adt.h"
#include "spatial_types.h"
#include "standard_types.h"
#include "testing/sm_test_env.h"
#include "tuple.h"
#include "tuple_processor.h"

namespace {

bool smoke() { return std::getenv("TARV_BENCH_SMOKE") != nullptr; }
int boxes() { return smoke() ? 5000 : 100000; }

constexpr int32_t kSpace = 1000000;
constexpr int32_t kSide = 1000;

struct Box {
  int32_t xlo, ylo, xhi, yhi;
  uint32_t id;
};

std::vector<Box> uniformBoxes(std::mt19937& rng, int n) {
  std::uniform_int_distribution<int32_t> at(0, kSpace - kSide), side(0, kSide);
  std::vector<Box> v(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    const int32_t x = at(rng), y = at(rng);
    v[static_cast<size_t>(i)] = {x, y, x + side(rng), y + side(rng), static_cast<uint32_t>(i)};
  }
  return v;
}

// Both sets of boxes, made once.
struct Boxes {
  std::vector<Box> outer, inner;
  Boxes() {
    std::mt19937 rng(123);
    outer = uniformBoxes(rng, boxes());
    inner = uniformBoxes(rng, boxes());
  }
};

const Boxes& theBoxes() {
  static const Boxes b;
  return b;
}

std::vector<KPelem> elementsOf(const std::vector<Box>& v, uint32_t store) {
  std::vector<KPelem> e(v.size());
  for (size_t i = 0; i < v.size(); ++i) {
    e[i].setBox(TarvRectangle(v[i].xlo, v[i].ylo, v[i].xhi, v[i].yhi));
    e[i].rid = rid_t(lpid_t(vid_t(1), store, v[i].id / 100), static_cast<int16_t>(v[i].id % 100));
  }
  return e;
}

// The join's elements, sorted and swept into a stream that counts pairs.
void BM_PlaneSweep(benchmark::State& state) {
  const std::vector<KPelem> outer = elementsOf(theBoxes().outer, 10);
  const std::vector<KPelem> inner = elementsOf(theBoxes().inner, 11);
  w_array_t<KPelem> o(outer.size()), i(inner.size());
  uint64_t tests = 0, pairs = 0;
  for (auto _ : state) {
    o.reset();
    i.reset();
    for (const KPelem& e : outer) o.add(e);
    for (const KPelem& e : inner) i.add(e);
    o.sort();
    i.sort();
    operators_testing::MemoryOutput out;
    out.keep = false;
    uint64_t t = 0;
    if (array_spatial_join(o, i, out, {}, &t) != 0) state.SkipWithError("the sweep failed");
    tests += t;
    pairs = out.tupleCount;
  }
  state.SetItemsProcessed(static_cast<int64_t>(tests));
  state.counters["pairs"] = static_cast<double>(pairs);
  state.counters["tests"] = static_cast<double>(tests / std::max<uint64_t>(state.iterations(), 1));
}
BENCHMARK(BM_PlaneSweep)->Unit(benchmark::kMillisecond);

// The yardstick: plain arrays of the same boxes, std::sort by low x, the
// same forward sweep, each pair's two ids copied into a vector.
void BM_HandSweep(benchmark::State& state) {
  std::vector<Box> o = theBoxes().outer, in = theBoxes().inner;
  std::vector<std::pair<uint32_t, uint32_t>> found;
  found.reserve(1 << 16);
  uint64_t tests = 0;
  for (auto _ : state) {
    o = theBoxes().outer;
    in = theBoxes().inner;
    const auto byX = [](const Box& a, const Box& b) { return a.xlo < b.xlo; };
    std::sort(o.begin(), o.end(), byX);
    std::sort(in.begin(), in.end(), byX);
    found.clear();
    size_t i = 0, j = 0;
    while (i < o.size() && j < in.size()) {
      if (o[i].xlo < in[j].xlo) {
        const Box& c = o[i++];
        size_t k = j;
        for (; k < in.size() && in[k].xlo <= c.xhi; ++k)
          if (in[k].ylo <= c.yhi && in[k].yhi >= c.ylo) found.emplace_back(c.id, in[k].id);
        tests += k - j;
      } else {
        const Box& c = in[j++];
        size_t k = i;
        for (; k < o.size() && o[k].xlo <= c.xhi; ++k)
          if (o[k].ylo <= c.yhi && o[k].yhi >= c.ylo) found.emplace_back(o[k].id, c.id);
        tests += k - i;
      }
    }
    benchmark::DoNotOptimize(found.data());
  }
  state.SetItemsProcessed(static_cast<int64_t>(tests));
  state.counters["pairs"] = static_cast<double>(found.size());
}
BENCHMARK(BM_HandSweep)->Unit(benchmark::kMillisecond);

// R (g RECTANGLE, id INT) and S alike: g at 8, id at 24.
std::vector<AttrRec> attrs() {
  std::vector<AttrRec> a(2);
  a[0].type = AdtInfo::AttrType(AdtInfo::_RectangleAdt);
  a[0].length = 16;
  a[0].offset = 8;
  a[0].attrId = 0;
  a[1].type = AdtInfo::AttrType(AdtInfo::_Int4Adt);
  a[1].length = 4;
  a[1].offset = 24;
  a[1].attrId = 1;
  a[1].isNotNull = true;
  return a;
}

std::unique_ptr<PredExpr> attribute(const AttrRec& a, bool left) {
  auto e = std::make_unique<PredExpr>();
  if (e->put(a.type, a.offset, a.length, static_cast<uint32_t>(a.attrId), false, left, true) != 0)
    std::abort();
  return e;
}

// One data server's storage with both sets of boxes stored.
struct World {
  sm_testing::sm_env env;
  vid_t vid;
  stid_t outerFile, innerFile;

  World() {
    useStandardTypes();
    useSpatialTypes();
    initTypeSystem();
    BaseErrorManager::SetLookup(&bpthread_t::callers_error_manager);
    env.options["sm_bufpoolsize"] = "131072";  // 128 MB
    env.options["sm_logsize"] = "262144";
    env.options["sm_logbufsize"] = "4096";
    env.options["sm_locktablesize"] = "65536";
    env.start();
    const int64_t kDeviceKB = smoke() ? 64 << 10 : 512 << 10;
    run_in_bpthread([&](bpthread_t&) {
      const std::string dev = env.path("bench_dev");
      W_COERCE(os_m::format_dev(dev.c_str(), kDeviceKB, true));
      uint32_t count = 0;
      devid_t id;
      W_COERCE(os_m::mount_dev(dev.c_str(), count, id));
      const lvid_t lvid(0x7f000001, 123);
      W_COERCE(os_m::create_vol(dev.c_str(), lvid, kDeviceKB));
      vid = io_m::get_vid(lvid);
      W_COERCE(os_m::begin_xct());
      outerFile = store(theBoxes().outer);
      innerFile = store(theBoxes().inner);
      W_COERCE(os_m::commit_xct());
    });
  }
  stid_t store(const std::vector<Box>& v) {
    stid_t fid;
    W_COERCE(os_m::create_file(vid, fid, smlevel_3::t_regular, serial_t::null, 0));
    const std::vector<AttrRec> a = attrs();
    Tuple t;
    for (const Box& b : v) {
      RectangleAdt g(TarvRectangle(b.xlo, b.ylo, b.xhi, b.yhi));
      Int4Adt id(static_cast<int32_t>(b.id));
      baseAdt* values[2] = {&g, &id};
      if (t.buildTupleData(2, a.data(), values, 28, true) != 0) std::abort();
      rid_t rid;
      W_COERCE(os_m::create_rec(fid, vec_t(), t.length(), vec_t(t.body(), t.length()), rid,
                                serial_t::null));
    }
    return fid;
  }
};

// Made by the first stored benchmark and ended by main before the
// program's statics go: the storage manager's shutdown uses statics made
// after it.
std::unique_ptr<World> theWorld;

World& world() {
  if (!theWorld) theWorld = std::make_unique<World>();
  return *theWorld;
}

// The whole join of the stored boxes on one data server, with a grant of
// 1,000 pages; the result tuples are counted.
void BM_SpatialJoinStored(benchmark::State& state) {
  World& w = world();
  const std::vector<AttrRec> a = attrs();
  PredTreeNode pred;
  if (pred.setPredicate(AdtInfo::_overlap, attribute(a[0], true), attribute(a[0], false)) != 0)
    std::abort();
  ProjList proj;
  proj.initialize(2);
  if (proj.put("r", attribute(a[1], true).release(), "") != 0 ||
      proj.put("s", attribute(a[1], false).release(), "") != 0)
    std::abort();
  ExtentRec left, right;
  for (ExtentRec* e : {&left, &right}) {
    e->attrCnt = 2;
    e->fixedObjLen = 28;
  }
  const float size = static_cast<float>(2 * boxes()) * kKPelemBytes;
  uint64_t results = 0;
  for (auto _ : state) {
    run_in_bpthread([&](bpthread_t&) {
      TupleProcessor proc;
      if (proc.init(pred, proj, left, right) != 0) std::abort();
      W_COERCE(os_m::begin_xct());
      FileInputStream outerIn(w.outerFile), innerIn(w.innerFile);
      PredExpr outerExpr, innerExpr;
      if (outerExpr.initAttrExpr(a[0]) != 0 || innerExpr.initAttrExpr(a[0]) != 0) std::abort();
      operators_testing::MemoryOutput out;
      out.keep = false;
      SpatialJoinSetting setting;
      setting.volume = w.vid;
      if (SpatialJoin::execute(outerIn, innerIn, out, outerExpr, innerExpr, proc, size,
                               TarvRectangle(0, 0, kSpace, kSpace), 28, 1000, setting) != 0)
        state.SkipWithError(bpthread_t::me()->GetErrMan()->GetInternalErrorString());
      results = out.tupleCount;
      W_COERCE(os_m::abort_xct());
    });
  }
  state.SetItemsProcessed(state.iterations() * 2 * boxes());
  state.counters["results"] = static_cast<double>(results);
}
BENCHMARK(BM_SpatialJoinStored)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  theWorld.reset();
  return 0;
}
