// Aggregation through tuple processors: SUM, COUNT and AVG over an INT
// column beside the same three aggregates written as a plain loop, the
// per-group state switched in and out for every tuple, the substitution
// of a group key and its undo, and the bounds of an index scan.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <vector>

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
#include "value_array.h"
#include "w_bitmap.h"
#include "w_endian.h"

namespace {

// The generator in World computes i * 7919 in int. The largest product, 262143 * 7919 =
// 2075910417, still fits, but doubling the record count would overflow.
constexpr int kRecords = 1 << 18;
// Neither column has variable length, so every record has this size and record i starts at i * 16
// in the arena.
constexpr uint32_t kFixed = 16;  // x INT at 8, g INT at 12

AttrRec attr(const char* name, int32_t offset, int32_t id) {
  AttrRec r;
  std::snprintf(r.name, sizeof r.name, "%s", name);
  r.type = AdtInfo::AttrType(AdtInfo::_Int4Adt);
  r.length = 4;
  r.offset = offset;
  r.attrId = id;
  return r;
}

// The constructor registers the types and builds all the records once; the benchmarks then share
// them and draw their expressions and aggregates from the helper methods.
struct World {
  World() {
    BaseErrorManager::SetCurrent(&em);
    useStandardTypes();
    initTypeSystem();
    tarvAdtInfo.installPrototypes({new StringAdt});
    attrs = {attr("x", 8, 0), attr("g", 12, 1)};
    rel.attrCnt = 2;
    Tuple t;
    Int4Adt x, g;
    baseAdt* values[2] = {&x, &g};
    for (int i = 0; i < kRecords; ++i) {
      // x runs from -300 to 699; record 1 gets 7919 % 1000 - 300 = 619. SUM(x) over all records is
      // about 52 million, well inside an INT.
      x.setIntVal((i * 7919) % 1000 - 300);
      // 31 and 1000 share no factor, so any 1000 successive records hit each of the 1000 group
      // keys once, and neighbouring records never share a group.
      g.setIntVal((i * 31) % 1000);
      if (t.buildTupleData(2, attrs.data(), values, kFixed, true) != 0) std::abort();
      // The bytes are copied out because t is reused for the next record.
      arena.insert(arena.end(), t.body(), t.body() + t.length());
    }
  }
  void at(Tuple& t, int i) const {
    // Record addresses come straight from the arena, so it must not grow after construction. The
    // cast is needed because this method is const and setData takes a pointer to mutable bytes.
    t.setData(const_cast<unsigned char*>(arena.data()) + size_t{kFixed} * static_cast<size_t>(i),
              kFixed);
  }
  std::unique_ptr<PredExpr> col(int c) const {
    auto e = std::make_unique<PredExpr>();
    if (e->initAttrExpr(attrs[static_cast<size_t>(c)]) != 0) std::abort();
    return e;
  }
  // An aggregate f over column x with its counter and result.
  std::unique_ptr<PredExpr> agg(AdtInfo::FuncId f, AdtInfo::_AttrType ret) const {
    auto* entry = new PredFuncEntry;
    if (entry->init("agg", 1, f, 3, PredFuncEntry::_aggregate, AdtInfo::AttrType(ret)) != 0)
      std::abort();
    // The three arguments are, in order, the input column, the counter starting at 0, and an empty
    // value of the result type. COUNT and SUM use an INT result, AVG a REAL one.
    entry->getArgs()[0].copy(*col(0));
    Int4Adt zero(0);
    baseAdt* empty = nullptr;
    if (entry->getArgs()[1].put(&zero) != 0 ||
        tarvAdtInfo.getInstance(AdtInfo::AttrType(ret), empty) != 0 ||
        entry->getArgs()[2].put(empty) != 0)
      std::abort();
    delete empty;
    auto e = std::make_unique<PredExpr>();
    // The entry is handed over to the expression here and is not deleted by this function.
    if (e->put(entry) != 0) std::abort();
    return e;
  }
  // SUM(x), COUNT(x), AVG(x).
  void sumCountAvg(TupleProcessor& p) const {
    ProjList l;
    l.initialize(3);
    // put returns non-zero on failure, so the chain stops there and builds no further expressions.
    // release gives up the unique_ptr's ownership as each expression is passed in. The empty
    // PredTreeNode means that no condition is set.
    if (l.put("S", agg(AdtInfo::_sum_agg_integers, AdtInfo::_Int4Adt).release(), NullStoreName) ||
        l.put("C", agg(AdtInfo::_count_agg, AdtInfo::_Int4Adt).release(), NullStoreName) ||
        l.put("A", agg(AdtInfo::_avg_agg_integers, AdtInfo::_RealAdt).release(), NullStoreName) ||
        p.init(PredTreeNode(), l, rel, nullExtRec) != 0)
      std::abort();
  }

  ServerErrorManager em;
  std::vector<AttrRec> attrs;
  ExtentRec rel;
  std::vector<unsigned char> arena;
};

World& world() {
  static World w;
  return w;
}

void BM_AggregateSumCountAvg(benchmark::State& state) {
  World& w = world();
  TupleProcessor p;
  w.sumCountAvg(p);
  Tuple in, out;
  PredTreeNode::SQLBool res;
  for (auto _ : state) {
    // Every pass has to start from fresh aggregates, or its sums would continue those of the pass
    // before. The results are fetched once, after the last record.
    p.resetAggregateCounter();
    for (int i = 0; i < kRecords; ++i) {
      w.at(in, i);
      if (p.evaluate(res, out, in, Tuple::null, true) != 0) std::abort();
    }
    if (p.getAggregateRes(out, Tuple::null) != 0) std::abort();
    benchmark::DoNotOptimize(out.body());
  }
  state.SetItemsProcessed(state.iterations() * kRecords);
}
BENCHMARK(BM_AggregateSumCountAvg)->Unit(benchmark::kMillisecond);

// The same three aggregates written directly over the records: the null
// bit and the INT read from the record bytes.
void BM_PlainAggLoop(benchmark::State& state) {
  World& w = world();
  for (auto _ : state) {
    int64_t sum = 0;
    int32_t count = 0, avgCount = 0;
    double avg = 0;
    for (int i = 0; i < kRecords; ++i) {
      const unsigned char* r = w.arena.data() + size_t{kFixed} * static_cast<size_t>(i);
      // The null bits start at byte 4 of the record, and bit 0 belongs to x. A null is left out of
      // all three aggregates, including both counts.
      if (w_bits::is_set(r + 4, 0)) continue;
      // load32 yields an unsigned word; the cast brings back the sign, as x can be as low as -300.
      const auto x = static_cast<int32_t>(w_be::load32(r + 8));
      sum += x;
      ++count;
      // The running average is weighted by the count before this value: 10 and then 20 give (0 * 0
      // + 10) / 1 = 10 and (10 * 1 + 20) / 2 = 15. avgCount must therefore be raised only
      // afterwards.
      avg = (avg * avgCount + x) / (avgCount + 1);
      ++avgCount;
    }
    benchmark::DoNotOptimize(sum);
    benchmark::DoNotOptimize(count);
    benchmark::DoNotOptimize(avg);
  }
  state.SetItemsProcessed(state.iterations() * kRecords);
}
BENCHMARK(BM_PlainAggLoop)->Unit(benchmark::kMillisecond);

// Hash aggregation's inner step: the group's state loaded, the tuple
// folded in, the state taken back, for every tuple.
void BM_AggregateGroups(benchmark::State& state) {
  World& w = world();
  const int groups = static_cast<int>(state.range(0));
  TupleProcessor p;
  w.sumCountAvg(p);
  std::vector<std::unique_ptr<AdtPtrArray>> states;
  auto first = std::make_unique<AdtPtrArray>();
  // The processor supplies the first set of states. The others are cloned from it before any tuple
  // is evaluated, so all groups start equal, and each owns separate objects so that their totals
  // cannot mix.
  if (p.getAggAdts(*first, true) != 0) std::abort();
  for (int g = 1; g < groups; ++g) {
    auto s = std::make_unique<AdtPtrArray>();
    s->allocate(first->size());
    for (int k = 0; k < first->size(); ++k)
      s->setElement(static_cast<unsigned>(k), (*first)[static_cast<unsigned>(k)]->clone());
    states.push_back(std::move(s));
  }
  // first joins the vector only now because the loop above still clones from it.
  states.insert(states.begin(), std::move(first));
  Tuple in, out;
  PredTreeNode::SQLBool res;
  for (auto _ : state) {
    for (int i = 0; i < kRecords; ++i) {
      w.at(in, i);
      // The key is read directly from g's slot at offset 12. With 1000 groups the remainder
      // changes nothing; with 10, a key of 31 would go to group 1.
      const auto g = static_cast<size_t>(w_be::load32(in.body() + 12)) % states.size();
      AdtPtrArray& s = *states[g];
      // The || operators fix the order: load the group's state, fold in the tuple, take the state
      // back. Without the last step the tuple's contribution would be lost when the next group's
      // state is loaded.
      if (p.setAggAdts(s) != 0 || p.evaluate(res, out, in, Tuple::null, true) != 0 ||
          p.getAggAdts(s, false) != 0)
        std::abort();
    }
  }
  state.SetItemsProcessed(state.iterations() * kRecords);
}
BENCHMARK(BM_AggregateGroups)->Arg(1000)->Unit(benchmark::kMillisecond);

// One group emitted: its key substituted for g in the predicate and the
// projection, then the substitution undone. Items are groups.
void BM_SubstituteUndo(benchmark::State& state) {
  World& w = world();
  ProjList l;
  l.initialize(3);
  auto pred = std::make_unique<PredTreeNode>();
  Int4Adt five(5);
  auto k = std::make_unique<PredExpr>();
  // The predicate is g > 5 and the projection is g, SUM(x), x, so the key has a place to go in
  // both.
  if (k->put(&five) != 0 || pred->setPredicate(AdtInfo::_gt, w.col(1), std::move(k)) != 0 ||
      l.put("g", w.col(1).release(), NullStoreName) ||
      l.put("S", w.agg(AdtInfo::_sum_agg_integers, AdtInfo::_Int4Adt).release(), NullStoreName) ||
      l.put("x", w.col(0).release(), NullStoreName))
    std::abort();
  TupleProcessor p;
  if (p.init(*pred, l, w.rel, nullExtRec) != 0) std::abort();
  auto pattern = w.col(1);
  Int4Adt key(0);
  for (auto _ : state) {
    // The key changes on every pass, so no substitution repeats the value of the one before.
    key.setIntVal(key.getIntVal() + 1);
    // The first call puts the key wherever the pattern g occurs, and the second, given the same
    // key, restores g. The next pass depends on that undo, since it looks for g again.
    if (p.substitute(*pattern, &key) != 0 || p.substitute(&key) != 0) std::abort();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SubstituteUndo);

// The bounds of x > 5 AND x < 10.
void BM_GetIndexValue(benchmark::State& state) {
  World& w = world();
  auto cmp = [&](AdtInfo::Operators op, int32_t n) {
    Int4Adt v(n);
    auto c = std::make_unique<PredExpr>();
    auto t = std::make_unique<PredTreeNode>();
    // The || makes put finish before c is moved into the comparison.
    if (c->put(&v) != 0 || t->setPredicate(op, w.col(0), std::move(c)) != 0) std::abort();
    return t;
  };
  PredTreeNode range;
  // The tree is built once, outside the timed loop, so only the derivation of the bounds is
  // measured.
  if (range.setAnd(cmp(AdtInfo::_gt, 5), cmp(AdtInfo::_lt, 10)) != 0) std::abort();
  for (auto _ : state) {
    bool isRange;
    AdtInfo::Operators op1, op2;
    // Both pointers start as null on each pass, so nothing from an earlier pass is handed in.
    baseAdt *v1 = nullptr, *v2 = nullptr;
    if (range.getIndexValue(isRange, op1, v1, op2, v2) != 0) std::abort();
    benchmark::DoNotOptimize(v1);
    benchmark::DoNotOptimize(v2);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GetIndexValue);

}  // namespace
