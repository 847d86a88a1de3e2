// Memory estimates and grants over expressions, trees, projection lists
// and tuple processors, asked of the array type's own estimate: what is
// collected, what is added and what is written over, and which functions
// receive a grant.
#include <gtest/gtest.h>

#include "array_types.h"
#include "large_stores.h"
#include "pred_tree.h"
#include "proj_list.h"
#include "relation_fixture.h"
#include "tuple_processor.h"

namespace {

using Info = MemUseInfo;

std::vector<uint32_t> fields(const Info& i) {
  return {i._min[0], i._min[1], i._max[0], i._max[1], i._min_pages, i._max_pages};
}

class MemUseTest : public RelationTest {
 protected:
  void SetUp() override {
    useArrayTypes();
    RelationTest::SetUp();
    rels.add("A", {{"m", T::_Int4ArrayAdt}, {"n", T::_Int4Adt}, {"s", T::_StringAdt}}, 9);
  }
  const AttrRec& a(int i) { return rels.attrsOf("A")[static_cast<size_t>(i)]; }
  // An application of f of the given kind and result to the arguments.
  static std::unique_ptr<PredExpr> apply(AdtInfo::FuncId f, PredFuncEntry::FuncType kind,
                                         AdtInfo::_AttrType ret,
                                         std::vector<std::unique_ptr<PredExpr>> args) {
    auto* e = new PredFuncEntry;
    EXPECT_EQ(e->init("f", 1, f, static_cast<int32_t>(args.size()), kind, AdtInfo::AttrType(ret)),
              0);
    for (size_t i = 0; i < args.size(); ++i) e->getArgs()[i].copy(*args[i]);
    auto x = std::make_unique<PredExpr>();
    EXPECT_EQ(x->put(e), 0);
    return x;
  }
  template <class... E>
  static std::vector<std::unique_ptr<PredExpr>> list(E... e) {
    std::vector<std::unique_ptr<PredExpr>> v;
    (v.push_back(std::move(e)), ...);
    return v;
  }
  // avg_agg_array(m) as a plain function.
  std::unique_ptr<PredExpr> avgM() {
    return apply(AdtInfo::_avg_agg_array, PredFuncEntry::_function, T::_Int4ArrayAdt,
                 list(attrExpr(a(0))));
  }
  // What the array type estimates for avg_agg_array on an empty array.
  static Info arrayEstimate(bool resultIsArgument) {
    auto v = make(T::_Int4ArrayAdt);
    baseAdt* args[1] = {nullptr};
    MemUseHint h;
    h.resultIsArgument = resultIsArgument;
    Info i;
    EXPECT_EQ(v->getMemUse(AdtInfo::_avg_agg_array, args, 1, h, i), 0);
    return i;
  }
};

TEST_F(MemUseTest, NothingLargeAsksNothing) {
  const Info zero;
  // A predicate and a projection without functions.
  auto t = std::make_unique<PredTreeNode>();
  ASSERT_EQ(t->setPredicate(AdtInfo::_gt, attrExpr(a(1)), constExpr(intV(5))), 0);
  Info i;
  ASSERT_EQ(t->getMemUse(MemUseHint(), i), 0);
  EXPECT_EQ(fields(i), fields(zero));
  // A function of small arguments, one of them a function of the array
  // with a small result: the outer asks nothing, and the nested one is not
  // visited.
  auto small = apply(AdtInfo::_int_plus, PredFuncEntry::_function, T::_Int4Adt,
                     list(attrExpr(a(1)), apply(AdtInfo::_avg_agg_array, PredFuncEntry::_function,
                                                T::_Int4Adt, list(attrExpr(a(0))))));
  ASSERT_EQ(small->getMemUse(MemUseHint(), i), 0);
  EXPECT_EQ(fields(i), fields(zero));
  // The array type does estimate this call: the test above is not vacuous.
  EXPECT_NE(fields(arrayEstimate(false)), fields(zero));
}

TEST_F(MemUseTest, EstimatesAreWrittenAddedAndSummed) {
  const Info own = arrayEstimate(false), nested = arrayEstimate(true);
  ASSERT_NE(fields(own), fields(nested));
  // f(m, f(m)): the outer value writes its own, then the nested one (with
  // its result an argument) is added on.
  auto outer = apply(AdtInfo::_avg_agg_array, PredFuncEntry::_function, T::_Int4ArrayAdt,
                     list(attrExpr(a(0)), avgM()));
  Info i;
  ASSERT_EQ(outer->getMemUse(MemUseHint(), i), 0) << internal();
  Info want = own;
  want += nested;
  EXPECT_EQ(fields(i), fields(want));

  // An and node: exactly the sum of its two subtrees, whatever was held.
  auto l = std::make_unique<PredTreeNode>(), r = std::make_unique<PredTreeNode>();
  ASSERT_EQ(l->setPredicate(AdtInfo::_eq, avgM(), attrExpr(a(0))), 0);
  ASSERT_EQ(r->setNullPredicate(AdtInfo::_isnull, avgM(), nullptr), 0);
  PredTreeNode tree;
  ASSERT_EQ(tree.setAnd(std::move(l), std::move(r)), 0);
  Info held;
  held._min[0] = held._max_pages = 999;
  ASSERT_EQ(tree.getMemUse(MemUseHint(), held), 0);
  Info twice = own;
  twice += own;
  EXPECT_EQ(fields(held), fields(twice));

  // A processor: the predicate's estimate written into pred, each
  // projection expression's added onto proj.
  ProjList pl;
  pl.initialize(3);
  ASSERT_EQ(pl.put("x", avgM().release(), NullStoreName), 0);
  ASSERT_EQ(pl.put("n", attrExpr(a(1)).release(), NullStoreName), 0);
  ASSERT_EQ(pl.put("y", avgM().release(), NullStoreName), 0);
  TupleProcessor p;
  ASSERT_EQ(p.init(tree, pl, rels.rec("A"), nullExtRec), 0) << internal();
  Info pred, proj;
  pred._max[1] = 5;
  proj._min_pages = 7;
  ASSERT_EQ(p.getMemUse(pred, proj), 0);
  EXPECT_EQ(fields(pred), fields(twice));
  Info acc;
  acc._min_pages = 7;
  acc += own;
  acc += own;
  EXPECT_EQ(fields(proj), fields(acc));
  // The list itself adds the same.
  Info listed;
  ASSERT_EQ(pl.getMemUse(MemUseHint(), listed), 0);
  EXPECT_EQ(fields(listed), fields(twice));
}

TEST_F(MemUseTest, GrantsReachMethodsWithLargeResults) {
  // x.read_hyperslab(corner, edges, strides) into the stores given last.
  auto method = [&](PredFuncEntry::FuncType kind, AdtInfo::_AttrType ret,
                    std::unique_ptr<PredExpr> x) {
    LargeStoresAdt stores(2);
    auto st = std::make_unique<PredExpr>();
    EXPECT_EQ(st->put(&stores), 0);
    return apply(AdtInfo::_read_hyperslab_array, kind, ret,
                 list(std::move(x), attrExpr(a(0)), attrExpr(a(0)), attrExpr(a(0)), std::move(st)));
  };
  auto storesOf = [](const PredExpr& e) -> LargeStoresAdt& {
    return dynamic_cast<LargeStoresAdt&>(*e.getFuncPtr()->getArgs()[4].getValue());
  };
  // The policies the array sets for a grant of the maximum or the minimum.
  auto expected = [](bool max, bool nested) {
    auto v = make(T::_Int4ArrayAdt);
    baseAdt* args[4] = {nullptr, nullptr, nullptr, nullptr};
    LargeStoresAdt s(2);
    MemUseSpec spec;
    spec.max = max;
    MemUseHint hint;
    hint.resultIsArgument = nested;
    EXPECT_EQ(v->setMemUse(AdtInfo::_read_hyperslab_array, args, 4, hint, spec, &s), 0);
    return std::make_pair(s.getOwnerCachePolicy(), s.getResultCachePolicy());
  };
  // Nested in another method's first argument, the grant tells the maximum
  // from the minimum.
  ASSERT_FALSE(expected(true, true) == expected(false, true));
  const struct {
    const char* what;
    MemAlloc::AllocType grant;
    bool max;
  } cases[] = {
      {"MAX", MemAlloc::MAX, true},
      {"MIN", MemAlloc::MIN, false},
      {"HYBRID is the minimum", MemAlloc::HYBRID, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ProjList pl;
    pl.initialize(1);
    auto inner = method(PredFuncEntry::_method, T::_Int4ArrayAdt, attrExpr(a(0)));
    auto outer = method(PredFuncEntry::_method, T::_Int4ArrayAdt, std::move(inner));
    ASSERT_EQ(pl.put("h", outer.release(), NullStoreName), 0);
    TupleProcessor p;
    ASSERT_EQ(p.init(PredTreeNode(), pl, rels.rec("A"), nullExtRec), 0) << internal();
    MemAlloc none, grant;
    grant.allocation = c.grant;
    ASSERT_EQ(p.setMemUse(&none, &grant), 0) << internal();
    const PredExpr& top = p.projExprs()[0];
    const auto own = expected(c.max, false), nested = expected(c.max, true);
    EXPECT_TRUE(storesOf(top).getOwnerCachePolicy() == own.first);
    EXPECT_TRUE(storesOf(top).getResultCachePolicy() == own.second);
    const PredExpr& in = top.getFuncPtr()->getArgs()[0];
    EXPECT_TRUE(storesOf(in).getOwnerCachePolicy() == nested.first);
    EXPECT_TRUE(storesOf(in).getResultCachePolicy() == nested.second);
  }
  // A plain function, and a method whose result is small, get no grant, and
  // neither do the functions in their arguments.
  const CachePolicy untouched;
  for (auto [kind, ret] : {std::pair{PredFuncEntry::_function, T::_Int4ArrayAdt},
                           std::pair{PredFuncEntry::_method, T::_Int4Adt}}) {
    auto e = method(kind, ret, method(PredFuncEntry::_method, T::_Int4ArrayAdt, attrExpr(a(0))));
    MemUseSpec spec;
    spec.max = true;
    ASSERT_EQ(e->setMemUse(MemUseHint(), spec), 0);
    for (const PredExpr* x : {e.get(), &e->getFuncPtr()->getArgs()[0]}) {
      EXPECT_TRUE(storesOf(*x).getOwnerCachePolicy() == untouched);
      EXPECT_TRUE(storesOf(*x).getResultCachePolicy() == untouched);
    }
  }
}

}  // namespace
