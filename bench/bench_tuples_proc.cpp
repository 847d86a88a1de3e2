// Tuple processors over records of eight attributes: four of them projected
// into a new record, beside the pass-through of the whole record and a plain
// copy of the bytes the projection writes; and a processor packed into an
// operator message and unpacked from it.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "aptree.h"
#include "error_manager.h"
#include "expr_catalog.h"
#include "fake_catalog.h"
#include "integer_adt.h"
#include "large_stores.h"
#include "pred_catalog_fake.h"
#include "pred_tree.h"
#include "proj_list.h"
#include "real_adt.h"
#include "standard_types.h"
#include "string_adt.h"
#include "tuple.h"
#include "tuple_processor.h"
#include "valise.h"

namespace {

constexpr int kRecords = 1 << 16;
constexpr uint32_t kFixed = 50;

struct Column {
  const char* name;
  AdtInfo::_AttrType type;
  int32_t length;
  int32_t offset;
};
// Every attribute NOT NULL, so that the whole relation passes through.
constexpr Column kColumns[8] = {
    {"c0", AdtInfo::_Int4Adt, 4, 8},  {"c1", AdtInfo::_StringAdt, -1, 12},
    {"c2", AdtInfo::_Int2Adt, 2, 16}, {"c3", AdtInfo::_RealAdt, 8, 18},
    {"c4", AdtInfo::_Int4Adt, 4, 26}, {"c5", AdtInfo::_StringAdt, -1, 30},
    {"c6", AdtInfo::_Int8Adt, 8, 34}, {"c7", AdtInfo::_RealAdt, 8, 42},
};

struct World {
  World() {
    BaseErrorManager::SetCurrent(&em);
    useStandardTypes();
    initTypeSystem();
    tarvAdtInfo.installPrototypes({new StringAdt});
    for (int i = 0; i < 8; ++i) {
      AttrRec a;
      std::snprintf(a.name, sizeof a.name, "%s", kColumns[i].name);
      a.type = AdtInfo::AttrType(kColumns[i].type);
      a.length = kColumns[i].length;
      a.offset = kColumns[i].offset;
      a.attrId = i;
      a.isNotNull = true;
      attrs.push_back(a);
      types.add("EIGHT", a.name, a.type);
    }
    rel = cat.add("EIGHT", attrs).rec;
    const char* texts[] = {"x", "y", "a longer text", "", "zz"};
    Int4Adt i4, j4;
    StringAdt s1, s2;
    Int2Adt i2;
    RealAdt r1, r2;
    Int8Adt i8;
    baseAdt* values[8] = {&i4, &s1, &i2, &r1, &j4, &s2, &i8, &r2};
    Tuple t;
    for (int i = 0; i < kRecords; ++i) {
      i4.setIntVal(i % 10);
      s1.setStrVal(texts[i % 5]);
      i2.setIntVal(static_cast<int16_t>(i % 100));
      r1.setRealVal(i * 0.5);
      j4.setIntVal(i);
      s2.setStrVal(texts[(i / 5) % 5]);
      i8.setIntVal(i * 1000);
      r2.setRealVal(-i * 0.25);
      if (t.buildTupleData(8, attrs.data(), values, kFixed, true) != 0) std::abort();
      offsets.push_back(static_cast<uint32_t>(arena.size()));
      lengths.push_back(t.length());
      arena.insert(arena.end(), t.body(), t.body() + t.length());
    }
  }

  // The list of the named columns as trees of "$1".
  void list(ProjList& l, std::initializer_list<int> cols) const {
    l.initialize(static_cast<int>(cols.size()));
    for (int c : cols) {
      auto* t = new Aptree_t;
      t->init(new Arelattr_t(ParserLeftExtentName, kColumns[c].name, "", "EIGHT"), 0, nullptr);
      if (l.put(kColumns[c].name, t, NullStoreName) != 0) std::abort();
    }
  }
  std::unique_ptr<PredExpr> col(int c) const {
    auto e = std::make_unique<PredExpr>();
    if (e->initAttrExpr(attrs[static_cast<size_t>(c)]) != 0) std::abort();
    return e;
  }
  static std::unique_ptr<PredExpr> constant(baseAdt&& v) {
    auto e = std::make_unique<PredExpr>();
    if (e->put(&v) != 0) std::abort();
    return e;
  }
  static std::unique_ptr<PredTreeNode> cmp(AdtInfo::Operators op, std::unique_ptr<PredExpr> l,
                                           std::unique_ptr<PredExpr> r) {
    auto n = std::make_unique<PredTreeNode>();
    if (n->setPredicate(op, std::move(l), std::move(r)) != 0) std::abort();
    return n;
  }
  static std::unique_ptr<PredTreeNode> join(bool isAnd, std::unique_ptr<PredTreeNode> l,
                                            std::unique_ptr<PredTreeNode> r) {
    auto n = std::make_unique<PredTreeNode>();
    if ((isAnd ? n->setAnd(std::move(l), std::move(r)) : n->setOr(std::move(l), std::move(r))) != 0)
      std::abort();
    return n;
  }
  // ((c0 > 5 AND c1 = 'x') OR (c2 <= 50 AND c4 != 3)) AND (c5 = 'y' OR
  // c7 < 0): eleven nodes.
  std::unique_ptr<PredTreeNode> predicate() const {
    Int2Adt fifty;
    fifty.setIntVal(50);
    RealAdt zero;
    zero.setRealVal(0);
    return join(true,
                join(false,
                     join(true, cmp(AdtInfo::_gt, col(0), constant(Int4Adt(5))),
                          cmp(AdtInfo::_eq, col(1), constant(StringAdt("x")))),
                     join(true, cmp(AdtInfo::_le, col(2), constant(std::move(fifty))),
                          cmp(AdtInfo::_neq, col(4), constant(Int4Adt(3))))),
                join(false, cmp(AdtInfo::_eq, col(5), constant(StringAdt("y"))),
                     cmp(AdtInfo::_lt, col(7), constant(std::move(zero)))));
  }

  void at(Tuple& t, int i) const {
    t.setData(const_cast<unsigned char*>(arena.data()) + offsets[static_cast<size_t>(i)],
              lengths[static_cast<size_t>(i)]);
  }

  ServerErrorManager em;
  FakeCatalog types;
  FakePredCatalog cat;
  ExtentRec rel;
  std::vector<AttrRec> attrs;
  std::vector<unsigned char> arena;
  std::vector<uint32_t> offsets, lengths;
};

World& world() {
  static World w;
  return w;
}

// Runs the processor over every record, once per iteration.
void runOverRecords(benchmark::State& state, TupleProcessor& p) {
  World& w = world();
  Tuple in, out;
  for (auto _ : state) {
    for (int i = 0; i < kRecords; ++i) {
      w.at(in, i);
      PredTreeNode::SQLBool result;
      if (p.evaluate(result, out, in, Tuple::null) != 0) {
        state.SkipWithError("the processor failed");
        return;
      }
      benchmark::DoNotOptimize(out.body());
    }
  }
  state.SetItemsProcessed(state.iterations() * kRecords);
}

void BM_Project4(benchmark::State& state) {
  World& w = world();
  ProjList l;
  w.list(l, {0, 1, 3, 6});
  TupleProcessor p;
  if (p.init(PredTreeNode(), l, w.rel, nullExtRec) != 0 || p.wholeLeftTuple()) {
    state.SkipWithError("set-up failed");
    return;
  }
  runOverRecords(state, p);
}
BENCHMARK(BM_Project4)->Unit(benchmark::kMillisecond);

void BM_PassThrough(benchmark::State& state) {
  World& w = world();
  ProjList l;
  w.list(l, {0, 1, 2, 3, 4, 5, 6, 7});
  TupleProcessor p;
  if (p.init(PredTreeNode(), l, w.rel, nullExtRec) != 0 || !p.wholeLeftTuple()) {
    state.SkipWithError("the processor does not pass the record through");
    return;
  }
  runOverRecords(state, p);
}
BENCHMARK(BM_PassThrough)->Unit(benchmark::kMillisecond);

// The bytes BM_Project4 writes per record, copied as one block each.
void BM_Memcpy(benchmark::State& state) {
  World& w = world();
  ProjList l;
  w.list(l, {0, 1, 3, 6});
  TupleProcessor p;
  if (p.init(PredTreeNode(), l, w.rel, nullExtRec) != 0) {
    state.SkipWithError("set-up failed");
    return;
  }
  std::vector<uint32_t> sizes;
  Tuple in, out;
  for (int i = 0; i < kRecords; ++i) {
    w.at(in, i);
    PredTreeNode::SQLBool result;
    if (p.evaluate(result, out, in, Tuple::null) != 0) std::abort();
    sizes.push_back(out.length());
  }
  std::vector<unsigned char> to(4096);
  for (auto _ : state) {
    for (int i = 0; i < kRecords; ++i) {
      std::memcpy(to.data(), w.arena.data() + w.offsets[static_cast<size_t>(i)],
                  sizes[static_cast<size_t>(i)]);
      benchmark::DoNotOptimize(to.data());
    }
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kRecords);
}
BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond);

// The eleven-node predicate and four projected columns.
std::unique_ptr<TupleProcessor> shipped() {
  World& w = world();
  ProjList l;
  w.list(l, {0, 1, 3, 6});
  auto p = std::make_unique<TupleProcessor>();
  if (p->init(*w.predicate(), l, w.rel, nullExtRec) != 0) std::abort();
  return p;
}

void BM_PackProcessor(benchmark::State& state) {
  std::unique_ptr<TupleProcessor> p = shipped();
  uint32_t bytes = 0;
  for (auto _ : state) {
    Valise v;
    if (p->pack(v) != 0) {
      state.SkipWithError("pack failed");
      return;
    }
    bytes = v.size();
    benchmark::DoNotOptimize(v.data());
  }
  state.counters["bytes"] = bytes;
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PackProcessor);

void BM_UnpackProcessor(benchmark::State& state) {
  std::unique_ptr<TupleProcessor> p = shipped();
  Valise v;
  if (p->pack(v) != 0) std::abort();
  for (auto _ : state) {
    Valise r(v.data(), v.size(), Valise::Source::received);
    TupleProcessor q;
    if (q.unpack(r) != 0) {
      state.SkipWithError("unpack failed");
      return;
    }
    benchmark::DoNotOptimize(q.numProj());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_UnpackProcessor);

}  // namespace
