// Tuple processors over UPDATE target lists and aggregates: new tuples and
// new values, count pairs, the state exchange array's slots, accumulation
// per group with the state switched in and out, and result tuples.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <optional>
#include <typeinfo>
#include <vector>

#include "count_approx.h"
#include "hist_adt.h"
#include "large_stores.h"
#include "pred_tree.h"
#include "proj_list.h"
#include "relation_fixture.h"
#include "tuple_processor.h"
#include "value_array.h"
#include "w_endian.h"

namespace {

class AggTest : public RelationTest {
 protected:
  // An aggregate f of result type ret over attribute `over` of R (null: no
  // operand), its state a counter of 0 and an empty result.
  static std::unique_ptr<PredExpr> agg(const char* name, AdtInfo::FuncId f, AdtInfo::_AttrType ret,
                                       const AttrRec* over) {
    auto* entry = new PredFuncEntry;
    const int n = over != nullptr ? 3 : 2;
    EXPECT_EQ(entry->init(name, 1, f, n, PredFuncEntry::_aggregate, AdtInfo::AttrType(ret)), 0);
    PredExpr* args = entry->getArgs();
    int at = 0;
    if (over != nullptr) args[at++].copy(*attrExpr(*over));
    auto zero = intV(0);
    EXPECT_EQ(args[at++].put(zero.get()), 0);
    auto empty = make(ret);
    EXPECT_EQ(args[at].put(empty.get()), 0);
    auto e = std::make_unique<PredExpr>();
    EXPECT_EQ(e->put(entry), 0);
    e->setName(name);
    return e;
  }
  const AttrRec& rAttr(int i) { return rels.attrsOf("R")[static_cast<size_t>(i)]; }
  // N: COUNT of the INT constant 1 (NULL when null), as COUNT(*) is
  // planned, its state a counter of 0 and an empty result.
  static std::unique_ptr<PredExpr> countOf(bool null) {
    auto* entry = new PredFuncEntry;
    EXPECT_EQ(entry->init("N", 1, T::_count_agg, 3, PredFuncEntry::_aggregate,
                          AdtInfo::AttrType(T::_Int4Adt)),
              0);
    auto one = null ? nullOf(T::_Int4Adt) : intV(1);
    auto zero = intV(0);
    auto empty = make(T::_Int4Adt);
    EXPECT_EQ(entry->getArgs()[0].put(one.get()), 0);
    EXPECT_EQ(entry->getArgs()[1].put(zero.get()), 0);
    EXPECT_EQ(entry->getArgs()[2].put(empty.get()), 0);
    auto e = std::make_unique<PredExpr>();
    EXPECT_EQ(e->put(entry), 0);
    e->setName("N");
    return e;
  }

  // A processor over R of the given expressions, in order.
  void build(TupleProcessor& p, std::vector<std::unique_ptr<PredExpr>> exprs,
             PredTreeNode* pred = nullptr) {
    ProjList l;
    l.initialize(static_cast<int>(exprs.size()));
    for (auto& e : exprs) {
      const std::string name = e->attrName();
      ASSERT_EQ(l.put(name.c_str(), e.release(), NullStoreName), 0);
    }
    ASSERT_EQ(p.init(PredTreeNode(), l, rels.rec("R"), nullExtRec), 0) << internal();
    if (pred != nullptr) {
      ASSERT_EQ(p.init(pred), 0);
    }
  }
  // A processor of SUM(a) and a second aggregate of a, its state moved out
  // into state.
  void sumAnd(TupleProcessor& p, const char* name, AdtInfo::FuncId f, AdtInfo::_AttrType ret,
              AdtPtrArray& state) {
    std::vector<std::unique_ptr<PredExpr>> exprs;
    exprs.push_back(agg("S", T::_sum_agg_integers, T::_Int4Adt, &rAttr(0)));
    exprs.push_back(agg(name, f, ret, &rAttr(0)));
    build(p, std::move(exprs));
    ASSERT_EQ(p.getAggAdts(state, true), 0);
  }
  // A processor of the one aggregate f over a; the same aggregate alone,
  // to evaluate the full way beside it.
  std::unique_ptr<PredExpr> single(TupleProcessor& p, AdtInfo::FuncId f, AdtInfo::_AttrType ret) {
    std::vector<std::unique_ptr<PredExpr>> exprs;
    exprs.push_back(agg("X", f, ret, &rAttr(0)));
    build(p, std::move(exprs));
    return agg("X", f, ret, &rAttr(0));
  }
  Tuple row(int32_t a, double d) {
    Tuple t;
    auto av = intV(a), bv = strV("s"), cv = smallV(1), dv = realV(d);
    EXPECT_EQ(buildWorked(t, av.get(), bv.get(), cv.get(), dv.get()), 0);
    return t;
  }
  // Attribute i of an output record whose slots are described by recs.
  static std::unique_ptr<baseAdt> field(const Tuple& t, const AttrRec& rec) {
    auto v = make(rec.type.baseType());
    const AttrPredExpr loc(rec.offset, rec.length, static_cast<uint32_t>(rec.attrId),
                           rec.length == -1, true);
    EXPECT_EQ(t.getAttribute(v.get(), loc, false), 0);
    return v;
  }
};

TEST_F(AggTest, SumCountAvgWithoutGroupingReadOutAsATuple) {
  TupleProcessor p;
  std::vector<std::unique_ptr<PredExpr>> exprs;
  exprs.push_back(agg("S", T::_sum_agg_integers, T::_Int4Adt, &rAttr(0)));
  exprs.push_back(agg("C", T::_count_agg, T::_Int4Adt, &rAttr(0)));
  exprs.push_back(agg("A", T::_avg_agg_integers, T::_RealAdt, &rAttr(0)));
  exprs.push_back(attrExpr(rAttr(3)));
  build(p, std::move(exprs));
  PredTreeNode::SQLBool res;
  Tuple out;
  for (int32_t a : {4, -1, 9}) {
    Tuple t = row(a, a * 0.5);
    ASSERT_EQ(p.evaluate(res, out, t, Tuple::null, true), 0) << internal();
    ASSERT_EQ(res, PredTreeNode::SQLtrue);
  }
  Tuple last = row(9, 2.25);
  ASSERT_EQ(p.getAggregateRes(out, last), 0) << internal();
  // S INT at 8, C INT at 12, A REAL at 16, d REAL at 24.
  EXPECT_EQ(p.outputLength(), 32);
  EXPECT_EQ(intOf(field(out, attr("S", T::_Int4Adt, 4, 8, 0)).get()), 12);
  EXPECT_EQ(intOf(field(out, attr("C", T::_Int4Adt, 4, 12, 1)).get()), 3);
  EXPECT_DOUBLE_EQ(
      dynamic_cast<RealAdt&>(*field(out, attr("A", T::_RealAdt, 8, 16, 2))).getRealVal(), 4.0);
  // A plain attribute is read from the tuple given.
  EXPECT_DOUBLE_EQ(
      dynamic_cast<RealAdt&>(*field(out, attr("d", T::_RealAdt, 8, 24, 3))).getRealVal(), 2.25);
}

TEST_F(AggTest, StateMovesThroughTheArraySlotsAndBack) {
  TupleProcessor p;
  std::vector<std::unique_ptr<PredExpr>> exprs;
  exprs.push_back(agg("S", T::_sum_agg_integers, T::_Int4Adt, &rAttr(0)));
  exprs.push_back(attrExpr(rAttr(0)));
  exprs.push_back(agg("MN", T::_min_agg_integers, T::_Int4Adt, &rAttr(0)));
  exprs.push_back(constExpr(intV(5)));
  exprs.push_back(agg("C", T::_count_agg, T::_Int4Adt, nullptr));
  build(p, std::move(exprs));
  PredExpr* e = p.projExprs();
  const int aggs[3] = {0, 2, 4};
  baseAdt* counters[3];
  baseAdt* results[3];
  for (int k = 0; k < 3; ++k) {
    counters[k] = e[aggs[k]].getFuncPtr()->getAggCounter();
    results[k] = e[aggs[k]].getFuncPtr()->getAggResult();
    ASSERT_NE(counters[k], nullptr);
    ASSERT_NE(results[k], nullptr);
  }
  AdtPtrArray state;
  ASSERT_EQ(p.getAggAdts(state, true), 0);
  ASSERT_EQ(state.size(), 6);
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(state[2 * k], counters[k]) << k;
    EXPECT_EQ(state[2 * k + 1], results[k]) << k;
    EXPECT_EQ(e[aggs[k]].getValue(), nullptr);
    EXPECT_EQ(e[aggs[k]].getFuncPtr()->getAggCounter(), nullptr);
    EXPECT_EQ(e[aggs[k]].getFuncPtr()->getAggResult(), nullptr);
  }
  // The plain expressions keep their values.
  EXPECT_NE(e[1].getValue(), nullptr);
  EXPECT_EQ(intOf(e[3].getValue()), 5);
  // With the state moved out there is no result to write.
  Tuple out;
  EXPECT_NE(p.getAggregateRes(out, Tuple::null), 0);

  ASSERT_EQ(p.setAggAdts(state), 0);
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(e[aggs[k]].getFuncPtr()->getAggCounter(), counters[k]);
    EXPECT_EQ(e[aggs[k]].getFuncPtr()->getAggResult(), results[k]);
    EXPECT_EQ(e[aggs[k]].getValue(), results[k]);
  }
  // Moved out again without allocating: the same slots are filled.
  ASSERT_EQ(p.getAggAdts(state, false), 0);
  EXPECT_EQ(state[0], counters[0]);
  // An array too small is refused, nothing moved.
  AdtPtrArray small;
  small.allocate(4);
  EXPECT_EQ(p.setAggAdts(small), tarvCORRUPT_PROJ_TREE);
  EXPECT_EQ(e[0].getFuncPtr()->getAggCounter(), nullptr);
}

TEST_F(AggTest, GroupsAccumulateWithTheirOwnState) {
  TupleProcessor p;
  std::vector<std::unique_ptr<PredExpr>> exprs;
  exprs.push_back(agg("S", T::_sum_agg_integers, T::_Int4Adt, &rAttr(0)));
  exprs.push_back(agg("MX", T::_max_agg_integers, T::_Int4Adt, &rAttr(0)));
  exprs.push_back(agg("C", T::_count_agg, T::_Int4Adt, nullptr));
  build(p, std::move(exprs));
  // Two groups, their arrays shaped like the state.
  AdtPtrArray g[2];
  ASSERT_EQ(p.getAggAdts(g[0], true), 0);
  g[1].allocate(6);
  for (unsigned i = 0; i < 6; ++i) g[1].setElement(i, g[0][i]->clone());
  PredTreeNode::SQLBool res;
  Tuple out;
  const std::pair<int, int32_t> rows[] = {{0, 3}, {1, 10}, {0, 8}, {1, -2}, {0, 1}};
  for (const auto& [group, a] : rows) {
    Tuple t = row(a, 0);
    ASSERT_EQ(p.setAggAdts(g[group]), 0);
    ASSERT_EQ(p.evaluate(res, out, t, Tuple::null, true), 0) << internal();
    ASSERT_EQ(p.getAggAdts(g[group], false), 0);
  }
  const int32_t want[2][3] = {{12, 8, 3}, {8, 10, 2}};
  for (int group = 0; group < 2; ++group) {
    ASSERT_EQ(p.setAggAdts(g[group]), 0);
    ASSERT_EQ(p.getAggregateRes(out, Tuple::null), 0) << internal();
    for (int k = 0; k < 3; ++k)
      EXPECT_EQ(intOf(field(out, attr("x", T::_Int4Adt, 4, 8 + 4 * k, k)).get()), want[group][k])
          << group << " " << k;
    ASSERT_EQ(p.getAggAdts(g[group], false), 0);
  }
}

// A state array that keeps its entries itself, as a derived array may: a
// processor reaches them only through the array's own accessors.
class OwnSlots : public AdtPtrArray {
 public:
  explicit OwnSlots(size_t n) : v(n, nullptr) {}
  OwnSlots(const OwnSlots&) = delete;
  ~OwnSlots() override {
    for (baseAdt* x : v) delete x;
  }
  void setElement(unsigned i, baseAdt* x) override { v.at(i) = x; }
  baseAdt* operator[](unsigned i) const override { return v.at(i); }
  int size() const override { return static_cast<int>(v.size()); }
  std::vector<baseAdt*> v;
};

TEST_F(AggTest, GroupStatesInADerivedArrayAndOfAnotherTypeAreFoldedAsTheFullWayFoldsThem) {
  // SUM(a) and AVG(a) over three groups switched per row: group 0 in a
  // plain array, group 1 in a derived one, group 2 with a BIGINT sum
  // state, which no fold serves. Each group's state ends as that of the
  // same aggregates evaluated alone over the group's rows.
  TupleProcessor p;
  AdtPtrArray plain;
  sumAnd(p, "A", T::_avg_agg_integers, T::_RealAdt, plain);
  OwnSlots own(4);
  AdtPtrArray wide;
  wide.allocate(4);
  for (unsigned i = 0; i < 4; ++i) {
    own.setElement(i, plain[i]->clone());
    wide.setElement(i, i == 1 ? make(T::_Int8Adt).release() : plain[i]->clone());
  }
  AdtPtrArray* groups[3] = {&plain, &own, &wide};
  // The same aggregates alone, per group, with the group's state types.
  std::vector<std::unique_ptr<PredExpr>> alone[3];
  for (int g = 0; g < 3; ++g) {
    alone[g].push_back(agg("S", T::_sum_agg_integers, T::_Int4Adt, &rAttr(0)));
    alone[g].push_back(agg("A", T::_avg_agg_integers, T::_RealAdt, &rAttr(0)));
  }
  // The result state replaced, the one it was built with released.
  alone[2][0]->getFuncPtr()->getArgs()[2].setValue(make(T::_Int8Adt).release(), true);
  PredTreeNode::SQLBool res;
  Tuple out;
  const std::pair<int, int32_t> rows[] = {{0, 3},  {1, 10}, {2, 4}, {0, 8},
                                          {1, -2}, {2, 6},  {1, 5}, {0, 1}};
  for (const auto& [g, a] : rows) {
    SCOPED_TRACE(g);
    Tuple t = row(a, 0);
    ASSERT_EQ(p.setAggAdts(*groups[g]), 0);
    const int inLine = p.evaluate(res, out, t, Tuple::null, true);
    ASSERT_EQ(p.getAggAdts(*groups[g], false), 0);
    int full = 0;
    for (auto& e : alone[g])
      if (full == 0) full = e->evaluate(t, Tuple::null);
    EXPECT_EQ(inLine != 0, full != 0);
  }
  for (int g = 0; g < 3; ++g) {
    SCOPED_TRACE(g);
    const AdtPtrArray& s = *groups[g];
    for (unsigned k = 0; k < 2; ++k) {
      const PredFuncEntry* a = alone[g][k]->getFuncPtr();
      EXPECT_EQ(intOf(s[2 * k]), intOf(a->getAggCounter())) << k;
      EXPECT_EQ(typeid(*s[2 * k + 1]), typeid(*a->getAggResult())) << k;
      EXPECT_FALSE(s[2 * k + 1]->notEqual(*a->getAggResult())) << k;
    }
  }
  // The derived array's entries moved through its own accessors.
  EXPECT_EQ(intOf(own.v[0]), 3);
  EXPECT_EQ(intOf(own.v[1]), 13);
}

TEST_F(AggTest, CountPairsAndCounterReset) {
  const struct {
    const char* what;
    std::vector<int> kinds;  // 0 count aggregate, 1 sum aggregate, 2 attribute
    bool want;
  } cases[] = {
      {"one count", {0}, false},
      {"count then sum", {0, 1}, false},
      {"two counts", {0, 0}, true},
      {"the pair at positions 2 and 3", {1, 2, 0, 0}, true},
      {"counts at 1 and 2 are no pair", {1, 0, 0}, false},
      {"a last unpaired count", {1, 1, 0}, false},
  };
  for (const auto& c : cases) {
    std::vector<std::unique_ptr<PredExpr>> exprs;
    for (int k : c.kinds)
      exprs.push_back(k == 0   ? agg("C", T::_count_agg, T::_Int4Adt, nullptr)
                      : k == 1 ? agg("S", T::_sum_agg_integers, T::_Int4Adt, &rAttr(0))
                               : attrExpr(rAttr(0)));
    TupleProcessor p;
    build(p, std::move(exprs));
    EXPECT_EQ(p.containsCountAggr(), c.want) << c.what;
  }
  TupleProcessor p;
  std::vector<std::unique_ptr<PredExpr>> exprs;
  exprs.push_back(agg("C", T::_count_agg, T::_Int4Adt, &rAttr(0)));
  build(p, std::move(exprs));
  auto& counter = dynamic_cast<Int4Adt&>(*p.projExprs()[0].getFuncPtr()->getAggCounter());
  for (bool null : {false, true}) {
    counter.setIntVal(7);
    counter.setNullFlag(null);
    ASSERT_EQ(p.resetAggregateCounter(), 0);
    EXPECT_EQ(counter.getIntVal(), 0);
    EXPECT_EQ(counter.isNull(), null);
  }
}

TEST_F(AggTest, InLineFoldsGiveTheFullWaysState) {
  // Each aggregate run by a processor (which folds INT attributes in line)
  // and by its expression evaluated alone (the registry's step), row by
  // row over nulls and the ends of INT, sums overflowing included.
  const std::vector<std::optional<int32_t>> rows = {5,         std::nullopt, -3, INT32_MAX, 0,
                                                    INT32_MIN, std::nullopt, 7,  INT32_MAX, 1};
  const struct {
    AdtInfo::FuncId f;
    AdtInfo::_AttrType ret;
  } cases[] = {{T::_sum_agg_integers, T::_Int4Adt},
               {T::_count_agg, T::_Int4Adt},
               {T::_avg_agg_integers, T::_RealAdt},
               {T::_min_agg_integers, T::_Int4Adt},
               {T::_max_agg_integers, T::_Int4Adt}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.f);
    TupleProcessor p;
    auto alone = single(p, c.f, c.ret);
    PredTreeNode::SQLBool res;
    Tuple out;
    for (const auto& v : rows) {
      Tuple t;
      auto av = v ? intV(*v) : nullOf(T::_Int4Adt);
      auto dv = realV(0);
      ASSERT_EQ(buildWorked(t, av.get(), nullptr, nullptr, dv.get()), 0);
      const int full = alone->evaluate(t, Tuple::null);
      const int inLine = p.evaluate(res, out, t, Tuple::null, true);
      EXPECT_EQ(inLine != 0, full != 0) << (v ? *v : -1);
      const PredFuncEntry* a = alone->getFuncPtr();
      const PredFuncEntry* b = p.projExprs()[0].getFuncPtr();
      EXPECT_EQ(intOf(b->getAggCounter()), intOf(a->getAggCounter()));
      EXPECT_FALSE(b->getAggResult()->notEqual(*a->getAggResult()));
      EXPECT_EQ(p.projExprs()[0].getValue()->isNull(), alone->getValue()->isNull());
    }
  }
}

// A value's stored form, to compare states whose types order nothing.
std::vector<char> storedForm(baseAdt& v) {
  int size = 0;
  EXPECT_EQ(v.estDbSize(size), 0);
  std::vector<char> bytes(static_cast<size_t>(size > 0 ? size : 0));
  int len = size;
  EXPECT_EQ(v.memToDb(bytes.data(), len), 0);
  bytes.resize(static_cast<size_t>(len > 0 ? len : 0));
  return bytes;
}

TEST_F(AggTest, InLineDistinctCountsAndHistogramsGiveTheFullWaysState) {
  // COUNTAPPROX and HISTOGRAM of an INT attribute, folded in line beside
  // the same aggregate evaluated alone: nulls, repeats, the ends of INT,
  // and for the counter more distinct values than it counts exactly (the
  // histogram stays within the samples it keeps: beyond them each way
  // draws its own random positions). Then the counter of values set to
  // its limit stays there both ways.
  std::vector<std::optional<int32_t>> rows = {5, std::nullopt, 5, INT32_MAX, INT32_MIN, 0, -1};
  std::vector<std::optional<int32_t>> many = rows;
  for (int32_t i = 0; i < 2500; ++i) many.push_back(i * 7919 - 1000000);
  for (int32_t i = 0; i < 50; ++i) many.push_back(std::nullopt), many.push_back(i);
  std::vector<std::optional<int32_t>> some = rows;
  for (int32_t i = 0; i < 1500; ++i)
    some.push_back(i % 300 == 0 ? std::nullopt : std::optional<int32_t>(i % 97));
  const struct {
    AdtInfo::FuncId f;
    AdtInfo::_AttrType ret;
    const std::vector<std::optional<int32_t>>& rows;
  } cases[] = {{T::_countApprox_gather, T::_CountApproxAdt, rows},
               {T::_countApprox_gather, T::_CountApproxAdt, many},
               {T::_hist_gather, T::_HistAdt, rows},
               {T::_hist_gather, T::_HistAdt, some}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.f << " over " << c.rows.size());
    TupleProcessor p;
    auto alone = single(p, c.f, c.ret);
    PredTreeNode::SQLBool res;
    Tuple out;
    PredFuncEntry* a = alone->getFuncPtr();
    PredFuncEntry* b = p.projExprs()[0].getFuncPtr();
    auto fold = [&](std::optional<int32_t> v) {
      Tuple t;
      auto av = v ? intV(*v) : nullOf(T::_Int4Adt);
      auto dv = realV(0);
      ASSERT_EQ(buildWorked(t, av.get(), nullptr, nullptr, dv.get()), 0);
      ASSERT_EQ(alone->evaluate(t, Tuple::null), 0) << internal();
      ASSERT_EQ(p.evaluate(res, out, t, Tuple::null, true), 0) << internal();
      EXPECT_EQ(intOf(b->getAggCounter()), intOf(a->getAggCounter()));
      EXPECT_EQ(p.projExprs()[0].getValue()->isNull(), alone->getValue()->isNull());
    };
    for (const auto& v : c.rows) fold(v);
    EXPECT_EQ(intOf(b->getAggCounter()),
              std::count_if(c.rows.begin(), c.rows.end(), [](auto& v) { return v.has_value(); }));
    if (c.f == T::_countApprox_gather) {
      auto& x = dynamic_cast<CountApproxAdt&>(*a->getAggResult());
      auto& y = dynamic_cast<CountApproxAdt&>(*b->getAggResult());
      EXPECT_EQ(y.isExact(), c.rows.size() < 2000);
      EXPECT_EQ(y.estimatedNumberUnique(), x.estimatedNumberUnique());
    }
    for (PredFuncEntry* f : {a, b})
      dynamic_cast<Int4Adt&>(*f->getAggCounter()).setIntVal(INT32_MAX);
    fold(12);
    fold(std::nullopt);
    EXPECT_EQ(intOf(b->getAggCounter()), INT32_MAX);
    EXPECT_EQ(storedForm(*b->getAggResult()), storedForm(*a->getAggResult()));
  }
}

TEST_F(AggTest, ACountOfAConstantCountsRowsAsTheFullWayDoes) {
  // COUNT of an INT constant beside SUM of a (the constant's count folded
  // without reading the record), against both evaluated alone: every row
  // counts, a NULL a's too; a NULL constant counts none; at the ends of
  // its state the count goes the full way.
  const struct {
    bool null;
    int32_t counter;
    int32_t result;
  } cases[] = {{false, 0, 0}, {true, 0, 0}, {false, INT32_MAX, 2}, {false, 3, INT32_MAX}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.null << " " << c.counter << " " << c.result);
    TupleProcessor p;
    std::vector<std::unique_ptr<PredExpr>> exprs;
    exprs.push_back(countOf(c.null));
    exprs.push_back(agg("S", T::_sum_agg_integers, T::_Int4Adt, &rAttr(0)));
    build(p, std::move(exprs));
    auto alone = countOf(c.null);
    PredFuncEntry* a = alone->getFuncPtr();
    PredFuncEntry* b = p.projExprs()[0].getFuncPtr();
    PredTreeNode::SQLBool res;
    Tuple out;
    int32_t n = 0;
    for (const std::optional<int32_t> v : {std::optional<int32_t>(4), std::optional<int32_t>(),
                                           std::optional<int32_t>(-6), std::optional<int32_t>(9)}) {
      Tuple t;
      auto av = v ? intV(*v) : nullOf(T::_Int4Adt);
      auto dv = realV(0);
      ASSERT_EQ(buildWorked(t, av.get(), nullptr, nullptr, dv.get()), 0);
      const int full = alone->evaluate(t, Tuple::null);
      const int inLine = p.evaluate(res, out, t, Tuple::null, true);
      EXPECT_EQ(inLine != 0, full != 0);
      EXPECT_EQ(intOf(b->getAggCounter()), intOf(a->getAggCounter()));
      EXPECT_EQ(intOf(b->getAggResult()), intOf(a->getAggResult()));
      EXPECT_EQ(b->getAggResult()->isNull(), a->getAggResult()->isNull());
      EXPECT_EQ(p.projExprs()[0].getValue()->isNull(), alone->getValue()->isNull());
      if (++n == 1 && (c.counter != 0 || c.result != 0))
        for (PredFuncEntry* f : {a, b}) {
          dynamic_cast<Int4Adt&>(*f->getAggCounter()).setIntVal(c.counter);
          dynamic_cast<Int4Adt&>(*f->getAggResult()).setIntVal(c.result);
        }
    }
    if (c.counter == 0 && !c.null) {
      EXPECT_EQ(intOf(b->getAggResult()), 4);
    }
    if (c.null) {
      EXPECT_EQ(intOf(b->getAggCounter()), 0);
    }
  }
}

TEST_F(AggTest, ARowCountAndARealSumFoldIntoGroupsAsTheFullWayFoldsThem) {
  // COUNT(*) and SUM(d) of the REAL d over two groups in plain arrays,
  // each row folded by foldGroup (the deferred load a hash aggregation
  // makes) and by the same aggregates evaluated alone per group: a null d,
  // fractions, signs, a sum to infinity and past it to NaN, a group's SUM
  // counter set to INT's maximum (where the type's step keeps it), and a
  // NULL constant that counts no row. Every state agrees bit for bit.
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    int group;
    std::optional<double> d;
  } rows[] = {{0, 0.25},  {1, -3.5}, {0, std::nullopt}, {0, 1e308}, {1, 2.75},
              {0, 1e308}, {1, 0.0},  {0, -inf},         {1, 1.5},   {1, std::nullopt}};
  for (const bool nullConstant : {false, true}) {
    SCOPED_TRACE(nullConstant ? "NULL constant" : "constant 1");
    TupleProcessor p;
    std::vector<std::unique_ptr<PredExpr>> exprs, alone[2];
    exprs.push_back(countOf(nullConstant));
    exprs.push_back(agg("S", T::_sum_agg_reals, T::_RealAdt, &rAttr(3)));
    for (auto& g : alone) {
      g.push_back(countOf(nullConstant));
      g.push_back(agg("S", T::_sum_agg_reals, T::_RealAdt, &rAttr(3)));
    }
    build(p, std::move(exprs));
    AdtPtrArray g[2];
    ASSERT_EQ(p.getAggAdts(g[0], true), 0);
    g[1].allocate(4);
    for (unsigned i = 0; i < 4; ++i) g[1].setElement(i, g[0][i]->clone());
    PredTreeNode::SQLBool res;
    Tuple out;
    int n = 0;
    for (const auto& r : rows) {
      SCOPED_TRACE(testing::Message() << "row " << n << " of group " << r.group);
      if (n++ == 6) {
        dynamic_cast<Int4Adt&>(*g[1][2]).setIntVal(INT32_MAX);
        dynamic_cast<Int4Adt&>(*alone[1][1]->getFuncPtr()->getAggCounter()).setIntVal(INT32_MAX);
      }
      Tuple t;
      auto av = intV(1);
      auto dv = r.d ? realV(*r.d) : nullOf(T::_RealAdt);
      ASSERT_EQ(buildWorked(t, av.get(), nullptr, nullptr, dv.get()), 0);
      ASSERT_EQ(p.foldGroup(res, g[r.group], t, out), 0) << internal();
      for (auto& e : alone[r.group]) ASSERT_EQ(e->evaluate(t, Tuple::null), 0) << internal();
      // The call's result, which a loaded state's result is: null after a
      // null d.
      EXPECT_EQ(g[r.group][3]->isNull(), alone[r.group][1]->getValue()->isNull());
      EXPECT_EQ(g[r.group][3]->isNull(), !r.d.has_value());
      for (int h = 0; h < 2; ++h) {
        SCOPED_TRACE(testing::Message() << "group " << h);
        const PredFuncEntry* count = alone[h][0]->getFuncPtr();
        const PredFuncEntry* sum = alone[h][1]->getFuncPtr();
        EXPECT_EQ(intOf(g[h][0]), intOf(count->getAggCounter()));
        EXPECT_EQ(intOf(g[h][1]), intOf(count->getAggResult()));
        EXPECT_EQ(intOf(g[h][2]), intOf(sum->getAggCounter()));
        EXPECT_EQ(
            std::bit_cast<uint64_t>(dynamic_cast<RealAdt&>(*g[h][3]).getRealVal()),
            std::bit_cast<uint64_t>(dynamic_cast<RealAdt&>(*sum->getAggResult()).getRealVal()));
      }
    }
    // Group 0 summed 0.25, 1e308 twice (infinity) and then -infinity.
    EXPECT_TRUE(std::isnan(dynamic_cast<RealAdt&>(*g[0][3]).getRealVal()));
    EXPECT_EQ(intOf(g[0][2]), 4);
    EXPECT_EQ(intOf(g[1][2]), INT32_MAX);
    EXPECT_EQ(dynamic_cast<RealAdt&>(*g[1][3]).getRealVal(), -3.5 + 2.75 + 0.0 + 1.5);
    EXPECT_EQ(intOf(g[0][0]), nullConstant ? 0 : 5);
    EXPECT_EQ(intOf(g[1][0]), nullConstant ? 0 : 5);
  }
}

TEST_F(AggTest, GroupsOfDistinctCountsAndHistogramsKeepTheirOwnState) {
  // A group's COUNTAPPROX and HISTOGRAM state switched in and out around
  // each row: each group's state is the one its own rows make alone.
  for (const auto& [f, ret] : {std::pair{T::_countApprox_gather, T::_CountApproxAdt},
                               std::pair{T::_hist_gather, T::_HistAdt}}) {
    SCOPED_TRACE(f);
    TupleProcessor p;
    AdtPtrArray g[2];
    sumAnd(p, "X", f, ret, g[0]);
    g[1].allocate(4);
    for (unsigned i = 0; i < 4; ++i) g[1].setElement(i, g[0][i]->clone());
    std::unique_ptr<PredExpr> alone[2] = {agg("X", f, ret, &rAttr(0)), agg("X", f, ret, &rAttr(0))};
    PredTreeNode::SQLBool res;
    Tuple out;
    const std::pair<int, int32_t> rows[] = {{0, 3}, {1, 10}, {0, 8}, {1, 10}, {0, 3}, {1, -2}};
    for (const auto& [group, v] : rows) {
      Tuple t = row(v, 0);
      ASSERT_EQ(p.setAggAdts(g[group]), 0);
      ASSERT_EQ(p.evaluate(res, out, t, Tuple::null, true), 0) << internal();
      ASSERT_EQ(p.getAggAdts(g[group], false), 0);
      ASSERT_EQ(alone[group]->evaluate(t, Tuple::null), 0) << internal();
    }
    for (int group = 0; group < 2; ++group) {
      const PredFuncEntry* a = alone[group]->getFuncPtr();
      EXPECT_EQ(intOf(g[group][2]), 3) << group;
      EXPECT_EQ(storedForm(*g[group][3]), storedForm(*a->getAggResult())) << group;
    }
    EXPECT_EQ(dynamic_cast<CountApproxAdt*>(g[0][3]) != nullptr, f == T::_countApprox_gather);
  }
}

TEST_F(AggTest, FoldsAtTheEndsOfTheirStateGiveTheFullWaysState) {
  // Each aggregate folds a row, then its counter (and result) is set in
  // place to an end of INT, and two more rows are folded; the processor's
  // state and return codes are those of the expression evaluated alone.
  const struct {
    AdtInfo::FuncId f;
    AdtInfo::_AttrType ret;
    int32_t counter;
    std::optional<int32_t> result;
  } cases[] = {{T::_sum_agg_integers, T::_Int4Adt, INT32_MAX, 5},
               {T::_sum_agg_integers, T::_Int4Adt, 4, INT32_MAX - 3},
               {T::_count_agg, T::_Int4Adt, INT32_MAX, 2},
               {T::_count_agg, T::_Int4Adt, 3, INT32_MAX},
               {T::_avg_agg_integers, T::_RealAdt, INT32_MAX, std::nullopt},
               {T::_min_agg_integers, T::_Int4Adt, INT32_MAX, 7},
               {T::_max_agg_integers, T::_Int4Adt, INT32_MAX, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.f << " " << c.counter);
    TupleProcessor p;
    auto alone = single(p, c.f, c.ret);
    PredTreeNode::SQLBool res;
    Tuple out;
    for (int32_t a : {6, 3, 4}) {
      Tuple t = row(a, 0);
      const int full = alone->evaluate(t, Tuple::null);
      const int inLine = p.evaluate(res, out, t, Tuple::null, true);
      EXPECT_EQ(inLine != 0, full != 0) << a;
      PredFuncEntry* fa = alone->getFuncPtr();
      PredFuncEntry* fb = p.projExprs()[0].getFuncPtr();
      EXPECT_EQ(intOf(fb->getAggCounter()), intOf(fa->getAggCounter())) << a;
      EXPECT_FALSE(fb->getAggResult()->notEqual(*fa->getAggResult())) << a;
      if (a != 6) continue;
      for (PredFuncEntry* f : {fa, fb}) {
        dynamic_cast<Int4Adt&>(*f->getAggCounter()).setIntVal(c.counter);
        if (c.result) dynamic_cast<Int4Adt&>(*f->getAggResult()).setIntVal(*c.result);
      }
    }
  }
}

TEST_F(AggTest, FoldsOfTwoAttributesOfOneRecordEachReadTheirOwn) {
  // Folds over x, y, x, y in turn (each reads its attribute from the
  // record after another fold read the other) against the same aggregates
  // evaluated alone, over rows with either one null.
  const AttrRec cols[2] = {attr("x", T::_Int4Adt, 4, 8, 0), attr("y", T::_Int4Adt, 4, 12, 1)};
  const struct {
    const char* name;
    AdtInfo::FuncId f;
    AdtInfo::_AttrType ret;
    int col;
  } aggs[] = {{"SX", T::_sum_agg_integers, T::_Int4Adt, 0},
              {"MY", T::_min_agg_integers, T::_Int4Adt, 1},
              {"CX", T::_count_agg, T::_Int4Adt, 0},
              {"AY", T::_avg_agg_integers, T::_RealAdt, 1}};
  TupleProcessor p;
  std::vector<std::unique_ptr<PredExpr>> exprs, alone;
  for (const auto& a : aggs) {
    exprs.push_back(agg(a.name, a.f, a.ret, &cols[a.col]));
    alone.push_back(agg(a.name, a.f, a.ret, &cols[a.col]));
  }
  build(p, std::move(exprs));
  const std::optional<int32_t> rows[][2] = {
      {3, 40}, {std::nullopt, 7}, {-5, std::nullopt}, {9, -1}, {std::nullopt, std::nullopt}};
  PredTreeNode::SQLBool res;
  Tuple out;
  for (const auto& r : rows) {
    std::unique_ptr<baseAdt> v[2];
    for (int k = 0; k < 2; ++k) v[k] = r[k] ? intV(*r[k]) : nullOf(T::_Int4Adt);
    baseAdt* values[2] = {v[0].get(), v[1].get()};
    Tuple t;
    ASSERT_EQ(t.buildTupleData(2, cols, values, 16, true), 0);
    ASSERT_EQ(p.evaluate(res, out, t, Tuple::null, true), 0) << internal();
    for (auto& e : alone) ASSERT_EQ(e->evaluate(t, Tuple::null), 0) << internal();
    for (size_t k = 0; k < alone.size(); ++k) {
      SCOPED_TRACE(aggs[k].name);
      const PredFuncEntry* a = alone[k]->getFuncPtr();
      const PredFuncEntry* b = p.projExprs()[k].getFuncPtr();
      EXPECT_EQ(intOf(b->getAggCounter()), intOf(a->getAggCounter()));
      EXPECT_FALSE(b->getAggResult()->notEqual(*a->getAggResult()));
      EXPECT_EQ(p.projExprs()[k].getValue()->isNull(), alone[k]->getValue()->isNull());
    }
  }
  // SUM(x) = 7 over three rows, MIN(y) = -1.
  EXPECT_EQ(intOf(p.projExprs()[0].getFuncPtr()->getAggResult()), 7);
  EXPECT_EQ(intOf(p.projExprs()[1].getFuncPtr()->getAggResult()), -1);
}

TEST_F(AggTest, ARecordWithoutALaterFoldsSlotFoldsAsTheFullWayFoldsIt) {
  // SUM(x) then COUNT(y) over records whose x lies inside while y's slot
  // or attribute number may not (y null or not): after rows that folded,
  // the processor's state and return code are those of the two evaluated
  // alone in order up to the first that fails, its state held by the
  // processor or loaded from a plain array per row (a deferred load).
  const AttrRec cols[2] = {attr("x", T::_Int4Adt, 4, 8, 0), attr("y", T::_Int4Adt, 4, 12, 1)};
  const struct {
    const char* what;
    uint32_t length;
    uint32_t count;
    bool yNull;
    bool refused;
  } cases[] = {{"whole", 16, 2, false, false},
               {"y's slot cut", 12, 2, false, true},
               {"y's slot short by a byte", 15, 2, false, true},
               {"y null, its slot cut", 12, 2, true, false},
               {"a count without y", 16, 1, false, true},
               {"the bitmap cut", 4, 2, false, true}};
  for (bool deferred : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(testing::Message() << c.what << (deferred ? ", deferred" : ""));
      TupleProcessor p;
      std::vector<std::unique_ptr<PredExpr>> exprs, alone;
      for (auto* v : {&exprs, &alone}) {
        v->push_back(agg("SX", T::_sum_agg_integers, T::_Int4Adt, &cols[0]));
        v->push_back(agg("CY", T::_count_agg, T::_Int4Adt, &cols[1]));
      }
      build(p, std::move(exprs));
      AdtPtrArray state;
      if (deferred) {
        ASSERT_EQ(p.getAggAdts(state, true), 0);
      }
      PredTreeNode::SQLBool res;
      Tuple out;
      // Whole rows first, so that the list is folded as one run when the
      // case's record comes, and one after it.
      for (int r = 0; r < 4; ++r) {
        auto xv = intV(3 + r);
        auto yv = r == 2 && c.yNull ? nullOf(T::_Int4Adt) : intV(40);
        baseAdt* values[2] = {xv.get(), yv.get()};
        Tuple whole;
        ASSERT_EQ(whole.buildTupleData(2, cols, values, 16, true), 0);
        std::vector<unsigned char> bytes(whole.body(), whole.body() + whole.length());
        Tuple t;
        if (r == 2) {
          // y's bytes stay in memory past the record's end.
          w_be::store32(bytes.data(), c.count);
          t.setData(bytes.data(), c.length);
        } else {
          t.setData(bytes.data(), static_cast<uint32_t>(bytes.size()));
        }
        int full = 0;
        for (auto& e : alone)
          if (full == 0) full = e->evaluate(t, Tuple::null);
        EXPECT_EQ(full != 0, r == 2 && c.refused) << r;
        if (deferred) {
          ASSERT_EQ(p.setAggAdts(state), 0);
        }
        const int inLine = p.evaluate(res, out, t, Tuple::null, true);
        EXPECT_EQ(inLine != 0, full != 0) << r;
        if (deferred) {
          ASSERT_EQ(p.getAggAdts(state, false), 0);
        }
        for (unsigned k = 0; k < 2; ++k) {
          SCOPED_TRACE(testing::Message() << "aggregate " << k << ", row " << r);
          const PredFuncEntry* a = alone[k]->getFuncPtr();
          const baseAdt* counter =
              deferred ? state[2 * k] : p.projExprs()[k].getFuncPtr()->getAggCounter();
          const baseAdt* result =
              deferred ? state[2 * k + 1] : p.projExprs()[k].getFuncPtr()->getAggResult();
          EXPECT_EQ(intOf(counter), intOf(a->getAggCounter()));
          EXPECT_EQ(intOf(result), intOf(a->getAggResult()));
        }
      }
    }
  }
}

TEST_F(AggTest, AListOfFoldsStopsWhereTheFullWayMustTakeOver) {
  // COUNT, SUM, AVG and MIN of a and the attribute d, every row folded by
  // one processor, against the same aggregates evaluated alone in list
  // order up to the first that fails: a sum beyond INT met after rows that
  // folded, nulls, and a counter made null in place before a row, each
  // with the aggregates before it folded once and those after it not at
  // all.
  const struct {
    std::optional<int32_t> a;
    bool nullCounter;  // SUM's counter made null before the row
  } rows[] = {{5, false},         {-3, false}, {std::nullopt, false},
              {INT32_MAX, false}, {2, false},  {INT32_MIN, false},
              {7, true},          {4, false},  {std::nullopt, false},
              {1, false}};
  const struct {
    const char* name;
    AdtInfo::FuncId f;
    AdtInfo::_AttrType ret;
  } aggs[] = {{"C", T::_count_agg, T::_Int4Adt},
              {"S", T::_sum_agg_integers, T::_Int4Adt},
              {"A", T::_avg_agg_integers, T::_RealAdt},
              {"M", T::_min_agg_integers, T::_Int4Adt}};
  TupleProcessor p;
  std::vector<std::unique_ptr<PredExpr>> exprs, alone;
  for (const auto& a : aggs) {
    exprs.push_back(agg(a.name, a.f, a.ret, &rAttr(0)));
    alone.push_back(agg(a.name, a.f, a.ret, &rAttr(0)));
  }
  exprs.push_back(attrExpr(rAttr(3)));
  build(p, std::move(exprs));
  PredTreeNode::SQLBool res;
  Tuple out;
  int refused = 0;
  for (const auto& r : rows) {
    SCOPED_TRACE(r.a ? *r.a : -1);
    if (r.nullCounter) {
      p.projExprs()[1].getFuncPtr()->getAggCounter()->setNullFlag(true);
      alone[1]->getFuncPtr()->getAggCounter()->setNullFlag(true);
    }
    Tuple t;
    auto av = r.a ? intV(*r.a) : nullOf(T::_Int4Adt);
    auto dv = realV(0.5);
    ASSERT_EQ(buildWorked(t, av.get(), nullptr, nullptr, dv.get()), 0);
    int full = 0;
    for (auto& e : alone)
      if (full == 0) full = e->evaluate(t, Tuple::null);
    const int inLine = p.evaluate(res, out, t, Tuple::null, true);
    EXPECT_EQ(inLine != 0, full != 0);
    refused += full != 0 ? 1 : 0;
    for (size_t k = 0; k < alone.size(); ++k) {
      SCOPED_TRACE(aggs[k].name);
      const PredFuncEntry* a = alone[k]->getFuncPtr();
      const PredFuncEntry* b = p.projExprs()[k].getFuncPtr();
      EXPECT_EQ(intOf(b->getAggCounter()), intOf(a->getAggCounter()));
      EXPECT_EQ(b->getAggCounter()->isNull(), a->getAggCounter()->isNull());
      EXPECT_FALSE(b->getAggResult()->notEqual(*a->getAggResult()));
      EXPECT_EQ(p.projExprs()[k].getValue()->isNull(), alone[k]->getValue()->isNull());
    }
  }
  // The sums beyond INT were refused, the rows after them folded.
  EXPECT_GE(refused, 1);
  EXPECT_LT(refused, 4);
}

TEST_F(AggTest, AStateReplacedAfterRowsFoldedIsTheOneFoldedNext) {
  // SUM(a) and COUNT(a) fold rows 1 and 2, then the state is replaced as
  // the case says, and row 4 folds into the new state only: the objects
  // replaced keep what the first rows gave them.
  enum class How { setters, loadOverLoaded };
  for (How how : {How::setters, How::loadOverLoaded}) {
    SCOPED_TRACE(static_cast<int>(how));
    TupleProcessor p;
    AdtPtrArray first;
    sumAnd(p, "C", T::_count_agg, T::_Int4Adt, first);
    // Two groups in derived arrays, loaded at once; the new one starts at
    // a counter of 10 and a sum of 100.
    OwnSlots g[2] = {OwnSlots(4), OwnSlots(4)};
    for (unsigned i = 0; i < 4; ++i) {
      g[0].setElement(i, first[i]->clone());
      g[1].setElement(i, first[i]->clone());
    }
    for (unsigned i : {0u, 2u}) dynamic_cast<Int4Adt&>(*g[1][i]).setIntVal(10);
    dynamic_cast<Int4Adt&>(*g[1][1]).setIntVal(100);
    dynamic_cast<Int4Adt&>(*g[1][3]).setIntVal(10);
    ASSERT_EQ(p.setAggAdts(g[0]), 0);
    PredTreeNode::SQLBool res;
    Tuple out;
    for (int32_t a : {1, 2}) {
      Tuple t = row(a, 0);
      ASSERT_EQ(p.evaluate(res, out, t, Tuple::null, true), 0) << internal();
    }
    // The state set through the entries' setters lends group 1's objects
    // as a load does; group 0's are set back before the move out.
    const auto lend = [&](OwnSlots& from) {
      for (unsigned k = 0; k < 2; ++k) {
        PredFuncEntry* f = p.projExprs()[k].getFuncPtr();
        f->setAggCounter(from[2 * k]);
        f->setAggResult(from[2 * k + 1]);
      }
    };
    if (how == How::setters)
      lend(g[1]);
    else
      ASSERT_EQ(p.setAggAdts(g[1]), 0);
    Tuple t = row(4, 0);
    ASSERT_EQ(p.evaluate(res, out, t, Tuple::null, true), 0) << internal();
    if (how == How::setters) {
      lend(g[0]);
      ASSERT_EQ(p.getAggAdts(g[0], false), 0);
    } else {
      ASSERT_EQ(p.getAggAdts(g[1], false), 0);
    }
    // SUM: counter, sum; COUNT: counter, count.
    EXPECT_EQ(intOf(g[0][0]), 2);
    EXPECT_EQ(intOf(g[0][1]), 3);
    EXPECT_EQ(intOf(g[0][3]), 2);
    EXPECT_EQ(intOf(g[1][0]), 11);
    EXPECT_EQ(intOf(g[1][1]), 104);
    EXPECT_EQ(intOf(g[1][3]), 11);
  }
}

TEST_F(AggTest, DeferredLoadsFoldUpToWhereTheFullWayMustTakeOver) {
  // COUNT, SUM and MIN of a over two groups in plain arrays (whose loads
  // are deferred), switched per row, against the same aggregates evaluated
  // alone per group in list order up to the first that fails: a sum
  // beyond INT after rows that folded, a group's SUM counter made null in
  // its array, and a group key substituted for a and restored.
  enum class Before { none, nullCounter, substitute, restore };
  const struct {
    int group;
    std::optional<int32_t> a;
    Before before;
  } rows[] = {{0, 5, Before::none},         {1, 2, Before::none},
              {0, INT32_MAX, Before::none}, {1, std::nullopt, Before::none},
              {0, -7, Before::none},        {0, 4, Before::nullCounter},
              {0, 3, Before::substitute},   {1, 6, Before::none},
              {0, 1, Before::restore},      {1, 9, Before::none}};
  const struct {
    const char* name;
    AdtInfo::FuncId f;
  } aggs[] = {{"C", T::_count_agg}, {"S", T::_sum_agg_integers}, {"M", T::_min_agg_integers}};
  TupleProcessor p;
  std::vector<std::unique_ptr<PredExpr>> exprs, alone[2];
  for (const auto& a : aggs) {
    exprs.push_back(agg(a.name, a.f, T::_Int4Adt, &rAttr(0)));
    for (auto& g : alone) g.push_back(agg(a.name, a.f, T::_Int4Adt, &rAttr(0)));
  }
  build(p, std::move(exprs));
  AdtPtrArray g[2];
  ASSERT_EQ(p.getAggAdts(g[0], true), 0);
  g[1].allocate(6);
  for (unsigned i = 0; i < 6; ++i) g[1].setElement(i, g[0][i]->clone());
  auto key = intV(100);
  auto pattern = attrExpr(rAttr(0));
  PredTreeNode::SQLBool res;
  Tuple out;
  int refused = 0;
  for (const auto& r : rows) {
    SCOPED_TRACE(testing::Message() << r.group << " " << (r.a ? *r.a : -1));
    switch (r.before) {
      case Before::none:
        break;
      case Before::nullCounter:
        g[r.group][2]->setNullFlag(true);
        alone[r.group][1]->getFuncPtr()->getAggCounter()->setNullFlag(true);
        break;
      case Before::substitute:
        ASSERT_EQ(p.substitute(*pattern, key.get()), 0) << internal();
        for (auto& e : alone[0]) ASSERT_EQ(e->substitute(*pattern, key.get()), 0);
        for (auto& e : alone[1]) ASSERT_EQ(e->substitute(*pattern, key.get()), 0);
        break;
      case Before::restore:
        ASSERT_EQ(p.substitute(key.get()), 0) << internal();
        for (auto& e : alone[0]) ASSERT_EQ(e->substitute(key.get()), 0);
        for (auto& e : alone[1]) ASSERT_EQ(e->substitute(key.get()), 0);
        break;
    }
    Tuple t;
    auto av = r.a ? intV(*r.a) : nullOf(T::_Int4Adt);
    auto dv = realV(0);
    ASSERT_EQ(buildWorked(t, av.get(), nullptr, nullptr, dv.get()), 0);
    ASSERT_EQ(p.setAggAdts(g[r.group]), 0);
    const int inLine = p.evaluate(res, out, t, Tuple::null, true);
    ASSERT_EQ(p.getAggAdts(g[r.group], false), 0);
    int full = 0;
    for (auto& e : alone[r.group])
      if (full == 0) full = e->evaluate(t, Tuple::null);
    EXPECT_EQ(inLine != 0, full != 0);
    refused += full != 0 ? 1 : 0;
    for (int h = 0; h < 2; ++h)
      for (unsigned k = 0; k < 3; ++k) {
        SCOPED_TRACE(testing::Message() << "group " << h << " " << aggs[k].name);
        const PredFuncEntry* a = alone[h][k]->getFuncPtr();
        EXPECT_EQ(intOf(g[h][2 * k]), intOf(a->getAggCounter()));
        EXPECT_EQ(g[h][2 * k]->isNull(), a->getAggCounter()->isNull());
        EXPECT_FALSE(g[h][2 * k + 1]->notEqual(*a->getAggResult()));
      }
  }
  EXPECT_GE(refused, 1);
  EXPECT_LT(refused, 4);
}

TEST_F(AggTest, AStateMovedOutIsNotFoldedInto) {
  // SUM(a) and AVG(a) fold two rows into a group's state (a derived array,
  // loaded at once), the state moves out again, and a row evaluated then,
  // with nothing loaded, leaves the group's state as it was.
  TupleProcessor p;
  AdtPtrArray first;
  sumAnd(p, "A", T::_avg_agg_integers, T::_RealAdt, first);
  OwnSlots g(4);
  for (unsigned i = 0; i < 4; ++i) g.setElement(i, first[i]->clone());
  ASSERT_EQ(p.setAggAdts(g), 0);
  PredTreeNode::SQLBool res;
  Tuple out;
  for (int32_t a : {1, 2}) {
    Tuple t = row(a, 0);
    ASSERT_EQ(p.evaluate(res, out, t, Tuple::null, true), 0) << internal();
  }
  ASSERT_EQ(p.getAggAdts(g, false), 0);
  Tuple t = row(4, 0);
  (void)p.evaluate(res, out, t, Tuple::null, true);
  EXPECT_EQ(intOf(g[0]), 2);
  EXPECT_EQ(intOf(g[1]), 3);
  EXPECT_EQ(intOf(g[2]), 2);
  EXPECT_DOUBLE_EQ(dynamic_cast<RealAdt&>(*g[3]).getRealVal(), 1.5);
}

// An INT value that counts the objects of its class alive.
class CountedInt : public Int4Adt {
 public:
  CountedInt() { ++live; }
  ~CountedInt() override { --live; }
  static inline int live = 0;
};

TEST_F(AggTest, ALoadBeforeTheFirstMoveOutReleasesTheProcessorsOwnState) {
  // The state a processor is built with is its own: a group's state loaded
  // over it, before any move out, releases it; a second load over a loaded
  // state releases nothing, since that state is the first array's.
  for (bool twice : {false, true}) {
    SCOPED_TRACE(twice ? "loaded twice" : "loaded once");
    {
      TupleProcessor p;
      std::vector<std::unique_ptr<PredExpr>> exprs;
      exprs.push_back(agg("S", T::_sum_agg_integers, T::_Int4Adt, &rAttr(0)));
      build(p, std::move(exprs));
      PredExpr* args = p.projExprs()[0].getFuncPtr()->getArgs();
      args[1].setValue(new CountedInt, true);
      args[2].setValue(new CountedInt, true);
      ASSERT_EQ(CountedInt::live, 2);
      AdtPtrArray first, second;
      first.allocate(2, std::vector<AdtInfo::AttrType>(2, AdtInfo::AttrType(T::_Int4Adt)).data());
      second.allocate(2, std::vector<AdtInfo::AttrType>(2, AdtInfo::AttrType(T::_Int4Adt)).data());
      ASSERT_EQ(p.setAggAdts(first), 0) << internal();
      EXPECT_EQ(CountedInt::live, 0);
      if (twice) {
        ASSERT_EQ(p.setAggAdts(second), 0) << internal();
        // The first array's values are still its own and alive.
        EXPECT_EQ(intOf(first[0]), 0);
        EXPECT_EQ(intOf(first[1]), 0);
      }
      PredTreeNode::SQLBool res;
      Tuple out, t = row(5, 0);
      ASSERT_EQ(p.evaluate(res, out, t, Tuple::null, true), 0) << internal();
      ASSERT_EQ(p.getAggAdts(twice ? second : first, false), 0) << internal();
      AdtPtrArray& folded = twice ? second : first;
      EXPECT_EQ(intOf(folded[0]), 1);
      EXPECT_EQ(intOf(folded[1]), 5);
    }
    EXPECT_EQ(CountedInt::live, 0);
  }
}

// What happens to a group's state between its load and its move out.
enum class Between {
  fold,          // the row folded, nothing else
  readResult,    // the result tuple read out, then the row folded
  readArgs,      // the counter read through the expressions
  withOutput,    // the row evaluated with an output record
  resetCounter,  // the counters set to 0
  reload,        // the other group loaded, then this one again
  refused,       // a load from an array too small refused
  movedAway,     // the state moved into another array and loaded from it
};

TEST_F(AggTest, ADeferredLoadGivesWhatAnImmediateLoadGives) {
  // SUM(a) and AVG(a), both folded in line, over two groups: once in plain
  // arrays (whose loads are deferred) and once in derived arrays (loaded at
  // once). Each step loads a group, does what `between` says, and moves the
  // state out again; every value read, every return code and each group's
  // final state agree between the two.
  const struct {
    int group;
    std::optional<int32_t> a;
    Between between;
  } steps[] = {{0, 3, Between::fold},
               {1, 10, Between::readResult},
               {0, std::nullopt, Between::readArgs},
               {1, -4, Between::withOutput},
               {0, 8, Between::resetCounter},
               {1, 6, Between::reload},
               {0, 1, Between::refused},
               {1, 2, Between::movedAway},
               {0, INT32_MAX, Between::fold},
               {0, INT32_MAX, Between::readResult},
               {1, 5, Between::fold}};
  struct Run {
    TupleProcessor p;
    AdtPtrArray* g[2] = {};
    std::vector<double> seen;
    std::vector<int> codes;
  };
  Run runs[2];
  AdtPtrArray plain[2];
  OwnSlots own[2] = {OwnSlots(4), OwnSlots(4)};
  for (int r = 0; r < 2; ++r) {
    std::vector<std::unique_ptr<PredExpr>> exprs;
    exprs.push_back(agg("S", T::_sum_agg_integers, T::_Int4Adt, &rAttr(0)));
    exprs.push_back(agg("A", T::_avg_agg_integers, T::_RealAdt, &rAttr(0)));
    build(runs[r].p, std::move(exprs));
  }
  ASSERT_EQ(runs[0].p.getAggAdts(plain[0], true), 0);
  AdtPtrArray first;
  ASSERT_EQ(runs[1].p.getAggAdts(first, true), 0);
  plain[1].allocate(4);
  for (unsigned i = 0; i < 4; ++i) {
    plain[1].setElement(i, plain[0][i]->clone());
    own[0].setElement(i, first[i]->clone());
    own[1].setElement(i, first[i]->clone());
  }
  runs[0].g[0] = &plain[0];
  runs[0].g[1] = &plain[1];
  runs[1].g[0] = &own[0];
  runs[1].g[1] = &own[1];
  const auto readOut = [&](Run& run, const Tuple& out) {
    run.seen.push_back(intOf(field(out, attr("S", T::_Int4Adt, 4, 8, 0)).get()));
    run.seen.push_back(
        dynamic_cast<RealAdt&>(*field(out, attr("A", T::_RealAdt, 8, 12, 1))).getRealVal());
  };
  for (Run& run : runs) {
    TupleProcessor& p = run.p;
    PredTreeNode::SQLBool res;
    Tuple out;
    for (const auto& step : steps) {
      AdtPtrArray& g = *run.g[step.group];
      Tuple t;
      auto av = step.a ? intV(*step.a) : nullOf(T::_Int4Adt);
      auto dv = realV(0);
      ASSERT_EQ(buildWorked(t, av.get(), nullptr, nullptr, dv.get()), 0);
      AdtPtrArray other;
      other.allocate(4);
      ASSERT_EQ(p.setAggAdts(g), 0);
      bool noOutput = true;
      switch (step.between) {
        case Between::fold:
          break;
        case Between::readResult:
          run.codes.push_back(p.getAggregateRes(out, Tuple::null));
          readOut(run, out);
          break;
        case Between::readArgs: {
          const baseAdt* counter = p.projExprs()[0].getFuncPtr()->getAggCounter();
          ASSERT_NE(counter, nullptr);
          run.seen.push_back(intOf(counter));
          break;
        }
        case Between::withOutput:
          noOutput = false;
          break;
        case Between::resetCounter:
          run.codes.push_back(p.resetAggregateCounter());
          break;
        case Between::reload:
          ASSERT_EQ(p.setAggAdts(*run.g[1 - step.group]), 0);
          ASSERT_EQ(p.setAggAdts(g), 0);
          break;
        case Between::refused: {
          AdtPtrArray small;
          small.allocate(3);
          run.codes.push_back(p.setAggAdts(small));
          break;
        }
        case Between::movedAway:
          ASSERT_EQ(p.getAggAdts(other, false), 0);
          ASSERT_EQ(p.setAggAdts(other), 0);
          break;
      }
      run.codes.push_back(p.evaluate(res, out, t, Tuple::null, noOutput));
      if (!noOutput) readOut(run, out);
      ASSERT_EQ(p.getAggAdts(g, false), 0);
      // The state is g's again.
      for (unsigned i = 0; i < 4; ++i) other.setElement(i, nullptr);
    }
    for (AdtPtrArray* g : run.g) {
      ASSERT_EQ(p.setAggAdts(*g), 0);
      run.codes.push_back(p.getAggregateRes(out, Tuple::null));
      readOut(run, out);
      ASSERT_EQ(p.getAggAdts(*g, false), 0);
    }
  }
  EXPECT_EQ(runs[0].codes, runs[1].codes);
  EXPECT_EQ(runs[0].seen, runs[1].seen);
  // The sum beyond INT was refused both ways.
  EXPECT_NE(std::count(runs[0].codes.begin(), runs[0].codes.end(), 0),
            static_cast<long>(runs[0].codes.size()));
  for (int k = 0; k < 2; ++k)
    for (unsigned i = 0; i < 4; ++i) {
      SCOPED_TRACE(testing::Message() << k << " " << i);
      EXPECT_EQ(typeid(*plain[k][i]), typeid(*own[k][i]));
      EXPECT_FALSE(plain[k][i]->notEqual(*own[k][i]));
      EXPECT_EQ(plain[k][i]->isNull(), own[k][i]->isNull());
    }
}

TEST_F(AggTest, FoldingARowIntoAGroupGivesWhatLoadEvaluateAndMoveOutGive) {
  // SUM(a) and AVG(a) over two groups, each row folded once by foldGroup
  // and once by setAggAdts, evaluate and getAggAdts: in plain arrays (the
  // deferred way), in derived ones, and under a predicate a > 0. Rows hold
  // a null operand and a sum beyond INT (refused); every return code, what
  // the predicate said and each group's final state agree.
  const std::pair<int, std::optional<int32_t>> rows[] = {
      {0, 3}, {1, 10}, {0, std::nullopt}, {1, -4}, {0, INT32_MAX}, {0, 8}, {1, 6}, {0, -1}};
  const struct {
    const char* what;
    bool derived;
    bool predicate;
  } cases[] = {{"plain", false, false}, {"derived", true, false}, {"predicate", false, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    struct Run {
      TupleProcessor p;
      std::unique_ptr<AdtPtrArray> g[2];
      std::vector<int> codes;
      std::vector<double> seen;
    };
    Run runs[2];
    for (Run& run : runs) {
      std::vector<std::unique_ptr<PredExpr>> exprs;
      exprs.push_back(agg("S", T::_sum_agg_integers, T::_Int4Adt, &rAttr(0)));
      exprs.push_back(agg("A", T::_avg_agg_integers, T::_RealAdt, &rAttr(0)));
      PredTreeNode* pred = nullptr;
      if (c.predicate) {
        pred = new PredTreeNode;
        ASSERT_EQ(pred->setPredicate(AdtInfo::_gt, attrExpr(rAttr(0)), constExpr(intV(0))), 0);
      }
      build(run.p, std::move(exprs), pred);
      AdtPtrArray first;
      ASSERT_EQ(run.p.getAggAdts(first, true), 0);
      for (auto& g : run.g) {
        if (c.derived) {
          g = std::make_unique<OwnSlots>(4);
        } else {
          g = std::make_unique<AdtPtrArray>();
          g->allocate(4);
        }
        for (unsigned i = 0; i < 4; ++i) g->setElement(i, first[i]->clone());
      }
    }
    for (int r = 0; r < 2; ++r) {
      Run& run = runs[r];
      Tuple out;
      for (const auto& [group, a] : rows) {
        Tuple t;
        auto av = a ? intV(*a) : nullOf(T::_Int4Adt);
        auto dv = realV(0);
        ASSERT_EQ(buildWorked(t, av.get(), nullptr, nullptr, dv.get()), 0);
        AdtPtrArray& g = *run.g[group];
        PredTreeNode::SQLBool res = PredTreeNode::SQLunknown;
        if (r == 0) {
          run.codes.push_back(run.p.foldGroup(res, g, t, out));
        } else {
          ASSERT_EQ(run.p.setAggAdts(g), 0);
          const int e = run.p.evaluate(res, out, t, Tuple::null, true);
          const int back = run.p.getAggAdts(g, false);
          run.codes.push_back(e != 0 ? e : back);
        }
        run.codes.push_back(res);
      }
      for (auto& g : run.g) {
        ASSERT_EQ(run.p.setAggAdts(*g), 0);
        ASSERT_EQ(run.p.getAggregateRes(out, Tuple::null), 0) << internal();
        run.seen.push_back(intOf(field(out, attr("S", T::_Int4Adt, 4, 8, 0)).get()));
        run.seen.push_back(
            dynamic_cast<RealAdt&>(*field(out, attr("A", T::_RealAdt, 8, 12, 1))).getRealVal());
        ASSERT_EQ(run.p.getAggAdts(*g, false), 0);
      }
    }
    EXPECT_EQ(runs[0].codes, runs[1].codes);
    EXPECT_EQ(runs[0].seen, runs[1].seen);
    // The sum beyond INT was refused, and folding went on after it.
    EXPECT_NE(std::count(runs[0].codes.begin(), runs[0].codes.end(), 0),
              static_cast<long>(runs[0].codes.size()));
    EXPECT_EQ(runs[0].seen.size(), 4u);
  }
}

TEST_F(AggTest, AFoldedOperandSubstitutedAndRestoredIsReadAsItStands) {
  // SUM(a) folded in line from the records, then a group key substituted
  // for a: the constant is summed, not the record's a; after the undo the
  // record's a again.
  TupleProcessor p;
  std::vector<std::unique_ptr<PredExpr>> exprs;
  exprs.push_back(agg("S", T::_sum_agg_integers, T::_Int4Adt, &rAttr(0)));
  build(p, std::move(exprs));
  PredTreeNode::SQLBool res;
  Tuple out;
  const auto sumAfter = [&](int32_t a) {
    Tuple t = row(a, 0);
    EXPECT_EQ(p.evaluate(res, out, t, Tuple::null, true), 0) << internal();
    return intOf(p.projExprs()[0].getFuncPtr()->getAggResult());
  };
  EXPECT_EQ(sumAfter(4), 4);
  EXPECT_EQ(sumAfter(5), 9);
  auto key = intV(100);
  auto pattern = attrExpr(rAttr(0));
  ASSERT_EQ(p.substitute(*pattern, key.get()), 0) << internal();
  EXPECT_EQ(sumAfter(5), 109);
  ASSERT_EQ(p.substitute(key.get()), 0) << internal();
  EXPECT_EQ(sumAfter(7), 116);
}

class UpdateTest : public AggTest {
 protected:
  // a + 100 named as the attribute it assigns.
  static std::unique_ptr<PredExpr> plus(const char* name, const AttrRec& over, int32_t n) {
    auto* entry = new PredFuncEntry;
    EXPECT_EQ(entry->init("+", 1, AdtInfo::_int_plus, 2, PredFuncEntry::_function,
                          AdtInfo::AttrType(AdtInfo::_Int4Adt)),
              0);
    entry->getArgs()[0].copy(*attrExpr(over));
    entry->getArgs()[1].copy(*constExpr(intV(n)));
    auto e = std::make_unique<PredExpr>();
    EXPECT_EQ(e->put(entry), 0);
    e->setName(name);
    return e;
  }
  // a > 5 over R.
  static PredTreeNode* aAbove(const AttrRec& a, int32_t n) {
    auto* t = new PredTreeNode;
    EXPECT_EQ(t->setPredicate(AdtInfo::_gt, attrExpr(a), constExpr(intV(n))), 0);
    return t;
  }
};

TEST_F(UpdateTest, NewTuples) {
  const std::vector<AttrRec> attrs = rels.attrsOf("R");
  Tuple old;
  auto av = intV(7), dv = realV(1.5);
  ASSERT_EQ(buildWorked(old, av.get(), nullptr, nullptr, dv.get()), 0);
  PredTreeNode::SQLBool res;
  {
    // No target at all: the same content, null bits included.
    TupleProcessor p;
    build(p, {});
    Tuple fresh;
    ASSERT_EQ(p.update(4, attrs.data(), kWorkedFixed, fresh, old, res), 0) << internal();
    EXPECT_EQ(res, PredTreeNode::SQLtrue);
    EXPECT_EQ(bytesOf(fresh), bytesOf(old));
  }
  {
    // a := a + 100 and c := NULL; b stays null, d as it was.
    std::vector<std::unique_ptr<PredExpr>> exprs;
    exprs.push_back(plus("a", attrs[0], 100));
    auto nullC = constExpr(nullOf(T::_Int2Adt));
    nullC->setName("c");
    exprs.push_back(std::move(nullC));
    TupleProcessor p;
    build(p, std::move(exprs), aAbove(attrs[0], 5));
    Tuple fresh;
    ASSERT_EQ(p.update(4, attrs.data(), kWorkedFixed, fresh, old, res), 0) << internal();
    ASSERT_EQ(res, PredTreeNode::SQLtrue);
    Tuple want;
    auto a2 = intV(107);
    ASSERT_EQ(buildWorked(want, a2.get(), nullptr, nullptr, dv.get()), 0);
    EXPECT_EQ(bytesOf(fresh), bytesOf(want));
    // The predicate fails: the new tuple is left as it was.
    Tuple low;
    auto a3 = intV(2);
    ASSERT_EQ(buildWorked(low, a3.get(), nullptr, nullptr, dv.get()), 0);
    const Bytes before = bytesOf(fresh);
    ASSERT_EQ(p.update(4, attrs.data(), kWorkedFixed, fresh, low, res), 0);
    EXPECT_EQ(res, PredTreeNode::SQLfalse);
    EXPECT_EQ(bytesOf(fresh), before);
  }
  {
    // A value that is not of the attribute's type is refused.
    std::vector<std::unique_ptr<PredExpr>> exprs;
    auto s = constExpr(strV("x"));
    s->setName("a");
    exprs.push_back(std::move(s));
    TupleProcessor p;
    build(p, std::move(exprs));
    Tuple fresh;
    EXPECT_EQ(p.update(4, attrs.data(), kWorkedFixed, fresh, old, res), adtCANT_COERCE);
  }
}

TEST_F(UpdateTest, NewValues) {
  const std::vector<AttrRec> attrs = rels.attrsOf("R");
  Tuple old = row(7, 1.5);
  // Listed d before a: the values come out in attribute order.
  std::vector<std::unique_ptr<PredExpr>> exprs;
  auto d = constExpr(realV(9.5));
  d->setName("d");
  exprs.push_back(std::move(d));
  exprs.push_back(plus("a", attrs[0], 1));
  TupleProcessor p;
  build(p, std::move(exprs), aAbove(attrs[0], 5));
  baseAdt* values[2] = {nullptr, nullptr};
  int positions[2] = {-1, -1};
  PredTreeNode::SQLBool res;
  ASSERT_EQ(p.update(4, attrs.data(), values, positions, 2, old, res), 0) << internal();
  ASSERT_EQ(res, PredTreeNode::SQLtrue);
  EXPECT_EQ(positions[0], 0);
  EXPECT_EQ(positions[1], 3);
  EXPECT_EQ(intOf(values[0]), 8);
  EXPECT_DOUBLE_EQ(dynamic_cast<RealAdt&>(*values[1]).getRealVal(), 9.5);
  // The predicate fails: nothing is computed.
  baseAdt* none[2] = {nullptr, nullptr};
  Tuple low = row(1, 0);
  ASSERT_EQ(p.update(4, attrs.data(), none, positions, 2, low, res), 0);
  EXPECT_EQ(res, PredTreeNode::SQLfalse);
  EXPECT_EQ(none[0], nullptr);
  // A count other than the target list's is internal error 38.
  EXPECT_EQ(p.update(4, attrs.data(), values, positions, 3, old, res), tarvCORRUPT_PROJ_TREE);
  EXPECT_EQ(p.update(4, attrs.data(), values, positions, 1, old, res), tarvCORRUPT_PROJ_TREE);
  // A target that names no attribute is the same error, not a stop.
  std::vector<std::unique_ptr<PredExpr>> stray;
  auto z = constExpr(intV(1));
  z->setName("zz");
  stray.push_back(std::move(z));
  TupleProcessor q;
  build(q, std::move(stray));
  EXPECT_EQ(q.update(4, attrs.data(), values, positions, 1, old, res), tarvCORRUPT_PROJ_TREE);
}

}  // namespace
