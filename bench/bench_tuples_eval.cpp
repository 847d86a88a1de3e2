// Tuples and predicates over records: a predicate tree evaluated over 1 M
// records of (INT, STRING, SMALLINT, REAL) beside the same test written
// directly over the same records, the same predicate in a tuple processor
// that projects the four attributes of each qualifying record in another
// order, building a record of four values, and reading one attribute.
// Allocations are counted while the evaluations run.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "alloc_count.h"
#include "error_manager.h"
#include "integer_adt.h"
#include "large_stores.h"
#include "pred_tree.h"
#include "proj_list.h"
#include "real_adt.h"
#include "session/attr_rec.h"
#include "standard_types.h"
#include "string_adt.h"
#include "tuple.h"
#include "tuple_processor.h"
#include "w_endian.h"

namespace {

constexpr int kRecords = 1 << 20;
constexpr uint32_t kFixed = 26;  // a INT at 8, s's offset at 12, c SMALLINT at 16, d REAL at 18

AttrRec attr(AdtInfo::_AttrType t, int32_t length, int32_t offset, int32_t id) {
  AttrRec r;
  r.type = AdtInfo::AttrType(t);
  r.length = length;
  r.offset = offset;
  r.attrId = id;
  return r;
}

struct World {
  World() {
    BaseErrorManager::SetCurrent(&em);
    useStandardTypes();
    initTypeSystem();
    // The real STRING, whichever other benchmark of this program built the
    // registry before.
    tarvAdtInfo.installPrototypes({new StringAdt});
    attrs = {attr(AdtInfo::_Int4Adt, 4, 8, 0), attr(AdtInfo::_StringAdt, -1, 12, 1),
             attr(AdtInfo::_Int2Adt, 2, 16, 2), attr(AdtInfo::_RealAdt, 8, 18, 3)};
    // 1 M records in one arena, as a scan sees them on its pages: a from
    // 0 to 9, s one of five texts, every 16th s null.
    const char* texts[] = {"x", "y", "xx", "a longer text", ""};
    Tuple t;
    Int4Adt a;
    StringAdt s, nullS;
    nullS.setNullFlag(true);
    Int2Adt c;
    RealAdt d;
    baseAdt* values[4] = {&a, &s, &c, &d};
    for (int i = 0; i < kRecords; ++i) {
      a.setIntVal(i % 10);
      s.setStrVal(texts[(i / 10) % 5]);
      values[1] = i % 16 == 15 ? static_cast<baseAdt*>(&nullS) : &s;
      c.setIntVal(i % 100);
      d.setRealVal(i * 0.5);
      if (t.buildTupleData(4, attrs.data(), values, kFixed, true) != 0) std::abort();
      offsets.push_back(static_cast<uint32_t>(arena.size()));
      lengths.push_back(t.length());
      arena.insert(arena.end(), t.body(), t.body() + t.length());
    }
  }

  // a > 5 AND s = 'x'.
  std::unique_ptr<PredTreeNode> predicate() const {
    auto attrExpr = [&](const AttrRec& r) {
      auto e = std::make_unique<PredExpr>();
      if (e->put(r.type, r.offset, r.length, static_cast<uint32_t>(r.attrId), r.length == -1, true,
                 false) != 0)
        std::abort();
      return e;
    };
    auto constExpr = [](baseAdt* v) {
      auto e = std::make_unique<PredExpr>();
      if (e->put(v) != 0) std::abort();
      return e;
    };
    Int4Adt five(5);
    StringAdt x("x");
    auto gt = std::make_unique<PredTreeNode>();
    auto eq = std::make_unique<PredTreeNode>();
    auto both = std::make_unique<PredTreeNode>();
    if (gt->setPredicate(AdtInfo::_gt, attrExpr(attrs[0]), constExpr(&five)) != 0 ||
        eq->setPredicate(AdtInfo::_eq, attrExpr(attrs[1]), constExpr(&x)) != 0 ||
        both->setAnd(std::move(gt), std::move(eq)) != 0)
      std::abort();
    return both;
  }

  ServerErrorManager em;
  std::vector<AttrRec> attrs;
  std::vector<unsigned char> arena;
  std::vector<uint32_t> offsets, lengths;
};

World& world() {
  static World w;
  return w;
}

void BM_EvalPredicate(benchmark::State& state) {
  World& w = world();
  std::unique_ptr<PredTreeNode> tree = w.predicate();
  Tuple t;
  int64_t qualified = 0;
  // The records are found as the hand-written loop finds them, through
  // pointers held in registers: the call would otherwise make the loop load
  // them from the world again for every record.
  unsigned char* const arena = w.arena.data();
  const uint32_t* const offsets = w.offsets.data();
  const uint32_t* const lengths = w.lengths.data();
  const uint64_t before = alloc_count::allocations.load();
  for (auto _ : state) {
    for (int i = 0; i < kRecords; ++i) {
      t.setData(arena + offsets[i], lengths[i]);
      PredTreeNode::SQLBool result;
      if (tree->evalPred(result, t, Tuple::null) != 0) {
        state.SkipWithError("the predicate failed");
        return;
      }
      qualified += PredTreeNode::SQLIsTrue(result);
    }
  }
  state.counters["allocations"] = static_cast<double>(alloc_count::allocations.load() - before);
  state.counters["qualified_per_pass"] =
      static_cast<double>(qualified) / static_cast<double>(state.iterations());
  state.SetItemsProcessed(state.iterations() * kRecords);
}
BENCHMARK(BM_EvalPredicate)->Unit(benchmark::kMillisecond);

// The predicate in a tuple processor with the projection (d, c, s, a):
// every qualifying record is built anew.
void BM_SelectProject(benchmark::State& state) {
  World& w = world();
  std::unique_ptr<PredTreeNode> tree = w.predicate();
  ProjList proj;
  proj.initialize(4);
  for (int c : {3, 2, 1, 0}) {
    const AttrRec& r = w.attrs[static_cast<size_t>(c)];
    auto* e = new PredExpr;
    if (e->put(r.type, r.offset, r.length, static_cast<uint32_t>(r.attrId), r.length == -1, true,
               false) != 0 ||
        proj.put("x", e, NullStoreName) != 0)
      std::abort();
  }
  TupleProcessor p;
  if (p.init(*tree, proj, ExtentRec(), nullExtRec) != 0) {
    state.SkipWithError("set-up failed");
    return;
  }
  Tuple in, out;
  int64_t qualified = 0;
  // The output record's buffer grows on the first records only.
  for (int i = 0; i < 16; ++i) {
    in.setData(w.arena.data() + w.offsets[static_cast<size_t>(i)],
               w.lengths[static_cast<size_t>(i)]);
    PredTreeNode::SQLBool result;
    if (p.evaluate(result, out, in, Tuple::null) != 0) std::abort();
  }
  const uint64_t before = alloc_count::allocations.load();
  for (auto _ : state) {
    for (int i = 0; i < kRecords; ++i) {
      in.setData(w.arena.data() + w.offsets[static_cast<size_t>(i)],
                 w.lengths[static_cast<size_t>(i)]);
      PredTreeNode::SQLBool result;
      if (p.evaluate(result, out, in, Tuple::null) != 0) {
        state.SkipWithError("the processor failed");
        return;
      }
      qualified += PredTreeNode::SQLIsTrue(result);
      benchmark::DoNotOptimize(out.body());
    }
  }
  state.counters["allocations_per_tuple"] =
      static_cast<double>(alloc_count::allocations.load() - before) /
      static_cast<double>(state.iterations() * kRecords);
  state.counters["qualified_per_pass"] =
      static_cast<double>(qualified) / static_cast<double>(state.iterations());
  state.SetItemsProcessed(state.iterations() * kRecords);
}
BENCHMARK(BM_SelectProject)->Unit(benchmark::kMillisecond);

// The same test over the same records, written directly: the null bits,
// a's slot and s's text through its offset.
void BM_HandCodedFilter(benchmark::State& state) {
  World& w = world();
  int64_t qualified = 0;
  for (auto _ : state) {
    for (int i = 0; i < kRecords; ++i) {
      const unsigned char* rec = w.arena.data() + w.offsets[static_cast<size_t>(i)];
      const uint32_t len = w.lengths[static_cast<size_t>(i)];
      const unsigned char nulls = rec[4];
      if ((nulls & 1) != 0) continue;
      if (static_cast<int32_t>(w_be::load32(rec + 8)) <= 5) continue;
      if ((nulls & 2) != 0) continue;
      const uint32_t at = w_be::load32(rec + 12);
      if (at >= len) continue;
      const char* s = reinterpret_cast<const char*>(rec + at);
      qualified += s[0] == 'x' && s[1] == '\0';
    }
    benchmark::DoNotOptimize(qualified);
  }
  state.counters["qualified_per_pass"] =
      static_cast<double>(qualified) / static_cast<double>(state.iterations());
  state.SetItemsProcessed(state.iterations() * kRecords);
}
BENCHMARK(BM_HandCodedFilter)->Unit(benchmark::kMillisecond);

void BM_BuildTuple4(benchmark::State& state) {
  World& w = world();
  Int4Adt a(7);
  StringAdt s("abc");
  Int2Adt c;
  c.setIntVal(2);
  RealAdt d;
  d.setRealVal(1.5);
  baseAdt* values[4] = {&a, &s, &c, &d};
  Tuple t;
  const uint64_t before = alloc_count::allocations.load();
  for (auto _ : state) {
    if (t.buildTupleData(4, w.attrs.data(), values, kFixed, true) != 0) {
      state.SkipWithError("the record did not build");
      return;
    }
    benchmark::DoNotOptimize(t.body());
  }
  state.counters["allocations"] = static_cast<double>(alloc_count::allocations.load() - before);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BuildTuple4);

void BM_GetAttribute(benchmark::State& state) {
  World& w = world();
  Tuple t;
  t.setData(w.arena.data() + w.offsets[7], w.lengths[7]);
  const AttrPredExpr loc(8, 4, 0, false, true);
  Int4Adt v;
  for (auto _ : state) {
    if (t.getAttribute(&v, loc, true) != 0) {
      state.SkipWithError("the attribute did not read");
      return;
    }
    benchmark::DoNotOptimize(v.getIntVal());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GetAttribute);

}  // namespace
