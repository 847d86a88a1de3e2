// The two-phase split of aggregate lists: the local and global lists of
// the worked example, counts, grouping attributes, what is left out, and
// the split's result equal to the one-phase aggregate over partitions.
#include <gtest/gtest.h>

#include <cstdio>

#include "fn_table.h"
#include "large_stores.h"
#include "proj_list.h"
#include "relation_fixture.h"
#include "tuple_processor.h"
#include "value_array.h"

namespace {

using F = Afunc_t;

class SplitTest : public RelationTest {
 protected:
  // The registration number of the aggregate running id over the operand
  // types.
  static long regOf(AdtInfo::FuncId id, std::vector<AdtInfo::AttrType> args) {
    // The entry starts blank and findFunEntry fills it in when it finds a match. Tests take the
    // number from here instead of writing it down, so they hold no fixed entry numbers. EXPECT is
    // used because the method returns a value and a gtest ASSERT needs a void function.
    FnEntry e(nullptr, AdtInfo::AttrType(), AdtInfo::funcAggregate, false, AdtInfo::AttrType(), 0,
              nullptr, 0, nullptr);
    EXPECT_EQ(tarvAdtInfo.findFunEntry(id, AdtInfo::funcAggregate, static_cast<short>(args.size()),
                                       args.data(), e),
              0)
        << id;
    // Guards against a lookup that reports success but fills in another function's entry.
    EXPECT_EQ(e.defn(0).funcId(), id);
    return e.funcNum();
  }
  // The registration number is passed apart from the function id, so a test can build a tree whose
  // number and function disagree.
  static Aptree_t aggTree(const char* name, AdtInfo::FuncId id, AdtInfo::_AttrType ret,
                          std::initializer_list<Aptree_t> ops, long reg) {
    return node(new Af_apply_t(reg, id, AdtInfo::funcAggregate, AdtInfo::AttrType(ret), name), ops);
  }
  Aptree_t avgA(long reg) {
    return aggTree("AVG", T::_avg_agg_integers, T::_RealAdt, {attribute("$1", "a", "R")}, reg);
  }
  Aptree_t countAll() {
    return aggTree("COUNT", T::_count_agg, T::_Int4Adt, {}, regOf(T::_count_agg, {}));
  }
  // The element's tree: root function id and its operands' attribute
  // names ("" for an operand that is no attribute).
  struct Shape {
    std::string name;
    // -2 marks a root that is neither an attribute nor a function application, such as a literal;
    // attrs then stays empty.
    int funcId;  // -1: an attribute, named by attr
    std::vector<std::string> attrs;
    // Memberwise equality lets EXPECT_EQ compare whole vectors of shapes, order included.
    bool operator==(const Shape&) const = default;
  };
  // Reduces a list to names, function ids and operand names, so an expected list can be written as
  // a literal. Each element must hold a tree, because ptree is dereferenced without a test.
  static std::vector<Shape> shapes(const ProjList& l) {
    std::vector<Shape> out;
    for (int i = 0; i < l.count(); ++i) {
      const Aptree_t& t = *l.elem(i).ptree;
      Shape s{l.elem(i).name, -1, {}};
      if (const auto* a = dynamic_cast<const Arelattr_t*>(t.func)) {
        s.attrs.push_back(std::string(a->relname()) + "." + a->attrname());
      } else if (const auto* f = dynamic_cast<const Af_apply_t*>(t.func)) {
        s.funcId = f->funcid();
        // With no operands the loop does not run, so COUNT() gives an empty attrs and not one
        // empty string.
        for (int k = 0; k < t.nargs; ++k) {
          const auto* a = dynamic_cast<const Arelattr_t*>(t.args[k].func);
          s.attrs.push_back(a != nullptr ? std::string(a->relname()) + "." + a->attrname() : "");
        }
      } else {
        s.funcId = -2;
      }
      out.push_back(s);
    }
    return out;
  }
};

// Splits the list (c, AVG(a)) grouped by c. The grouping attribute goes to both lists, while the
// average becomes two local elements and one global element that combines them.
TEST_F(SplitTest, AverageGroupedByAnAttribute) {
  ProjList l;
  l.initialize(2);
  ASSERT_EQ(l.put("c", new Aptree_t(attribute("$1", "c", "R")), NullStoreName), 0);
  const long reg = regOf(T::_avg_agg_integers, {AdtInfo::AttrType(T::_Int4Adt)});
  ASSERT_EQ(l.put("A", new Aptree_t(avgA(reg)), "st"), 0);
  // Grouping attributes are given by name, with their number passed separately to the split.
  const char_array_t groups[] = {char_array_t("c", nullptr)};
  ProjList local, global;
  ExtentRec rel = rels.rec("R");
  ASSERT_EQ(l.splitAggProjlist(1, groups, local, global, rel), 0) << internal();
  const std::vector<Shape> wantLocal = {
      {"c", -1, {"$1.c"}},
      {"A_PHASE11", T::_avg_agg_integers, {"$1.a"}},
      // The count that weighs the partial average is of the operand's values.
      {"A_PHASE12", T::_count_agg, {"$1.a"}},
  };
  // The global trees read the local phase's output as $1, so their attribute names are the local
  // element names. The count is needed as a weight: partial averages 3 over 3 rows and 16.5 over 2
  // rows give (9 + 33) / 5 = 8.4, where their plain mean would be 9.75.
  const std::vector<Shape> wantGlobal = {
      {"c", -1, {"$1.c"}},
      {"A", T::_avg_agg_reals, {"$1.A_PHASE11", "$1.A_PHASE12"}},
  };
  EXPECT_EQ(shapes(local), wantLocal);
  EXPECT_EQ(shapes(global), wantGlobal);
  // The local list has room for the one grouping name plus two phases for each of the two source
  // elements, 5 slots, of which 3 are filled here. The global list needs one slot for each source
  // element.
  EXPECT_EQ(local.capacity(), 1 + 2 * 2);
  EXPECT_EQ(global.capacity(), 2);
  // Phase 1 takes the element's store, phase 2 (a small count) none.
  EXPECT_STREQ(local.elem(1).storeName, "st");
  EXPECT_STREQ(local.elem(2).storeName, NullStoreName);
  EXPECT_STREQ(global.elem(1).storeName, NullStoreName);
  // The new trees carry the entry's number, result types and kind.
  for (const Aptree_t* t : {local.elem(1).ptree, local.elem(2).ptree, global.elem(1).ptree}) {
    // All three trees must carry the number of the integer average's entry, even the partial count
    // and the combining function, whose own function ids differ. The number therefore names the
    // entry the split came from, not the function at the root.
    const auto* f = dynamic_cast<const Af_apply_t*>(t->func);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->getFuncReg(), reg);
    EXPECT_TRUE(f->is_aggregate());
  }
  // The partial average is already real although its operand is an integer, so no fraction is lost
  // between the phases.
  EXPECT_EQ(local.elem(1).ptree->func->return_type(*local.elem(1).ptree).baseType(), T::_RealAdt);
  EXPECT_EQ(local.elem(2).ptree->func->return_type(*local.elem(2).ptree).baseType(), T::_Int4Adt);
  EXPECT_EQ(global.elem(1).ptree->func->return_type(*global.elem(1).ptree).baseType(), T::_RealAdt);
  // The list split keeps its own trees.
  EXPECT_EQ(shapes(l)[1].attrs, std::vector<std::string>{"$1.a"});
}

TEST_F(SplitTest, CountsGroupsAndWhatIsLeftOut) {
  {
    // COUNT() alone: the pair of counts, and their sum.
    ProjList l;
    // One element and no grouping, so the group array may be null when its count is 0.
    l.initialize(1);
    ASSERT_EQ(l.put("C", new Aptree_t(countAll()), NullStoreName), 0);
    ProjList local, global;
    ExtentRec rel = rels.rec("R");
    ASSERT_EQ(l.splitAggProjlist(0, nullptr, local, global, rel), 0) << internal();
    // Both local elements are the same operand-free count; they differ in name alone.
    EXPECT_EQ(shapes(local), (std::vector<Shape>{{"C_PHASE11", T::_count_agg, {}},
                                                 {"C_PHASE12", T::_count_agg, {}}}));
    // Partial counts have to be added up, not counted again, so the combining function is the
    // integer sum.
    EXPECT_EQ(shapes(global),
              (std::vector<Shape>{{"C", T::_sum_agg_integers, {"$1.C_PHASE11", "$1.C_PHASE12"}}}));
  }
  // A non-grouping attribute and a plain function are left out; a literal
  // is computed locally and read globally; a grouping name absent from the
  // list is added once at the end of the local list.
  ProjList l;
  // Of the four elements, a and f vanish, k gives one element to each list, and C gives two local
  // elements and one global element.
  l.initialize(4);
  ASSERT_EQ(l.put("a", new Aptree_t(attribute("$1", "a", "R")), NullStoreName), 0);
  ASSERT_EQ(l.put("f",
                  new Aptree_t(apply(T::_int_plus, AdtInfo::funcFunction, T::_Int4Adt,
                                     {attribute("$1", "a", "R"), literal(intV(1))})),
                  NullStoreName),
            0);
  ASSERT_EQ(l.put("k", new Aptree_t(literal(intV(4))), NullStoreName), 0);
  ASSERT_EQ(l.put("C", new Aptree_t(countAll()), NullStoreName), 0);
  // The names stand in the order c, b, the reverse of their order in the relation, so the expected
  // local list shows that the added attributes follow this array.
  const char_array_t groups[] = {char_array_t("c", nullptr), char_array_t("b", nullptr)};
  ProjList local, global;
  ExtentRec rel = rels.rec("R");
  ASSERT_EQ(l.splitAggProjlist(2, groups, local, global, rel), 0) << internal();
  EXPECT_EQ(shapes(local), (std::vector<Shape>{{"k", -2, {}},
                                               {"C_PHASE11", T::_count_agg, {}},
                                               {"C_PHASE12", T::_count_agg, {}},
                                               {"c", -1, {"$1.c"}},
                                               {"b", -1, {"$1.b"}}}));
  // The added grouping attributes c and b reach the local list alone. Here k has turned from a
  // literal into an attribute of the local output, so the global phase reads the value and does
  // not compute it again.
  EXPECT_EQ(shapes(global),
            (std::vector<Shape>{{"k", -1, {"$1.k"}},
                                {"C", T::_sum_agg_integers, {"$1.C_PHASE11", "$1.C_PHASE12"}}}));
}

// Treats the registration number in a tree as a hint. When it does not lead to a matching entry,
// the split must find one from the function id and the operand type, or refuse.
TEST_F(SplitTest, AnEntryNumberNotCarriedIsResolvedOrRefused) {
  const long reg = regOf(T::_avg_agg_integers, {AdtInfo::AttrType(T::_Int4Adt)});
  const long sumReg = regOf(T::_sum_agg_integers, {AdtInfo::AttrType(T::_Int4Adt)});
  // The last two members have defaults, so the rows that resolve spell out four values and mean
  // AVG over the integer attribute a.
  const struct {
    const char* what;
    long reg;
    const char* name;
    bool resolves;
    AdtInfo::FuncId id = T::_avg_agg_integers;
    const char* operand = "a";
  } cases[] = {
      {"its own number", reg, "AVG", true},
      {"a number of another aggregate", sumReg, "AVG", true},
      {"a number beyond the table", 30000, "AVG", true},
      {"a negative number", -4, "AVG", true},
      {"a name of nothing: the function decides", 30000, "NOSUCH", true},
      {"no aggregate over a STRING", 30000, "AVG", false, T::_avg_agg_integers, "b"},
      {"a function that is no aggregate", 30000, "AVG", false, T::_int_plus, "a"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Aptree_t t = aggTree(c.name, c.id, T::_RealAdt, {attribute("$1", c.operand, "R")}, c.reg);
    // The guard is given the source tree, so the early continue below needs no cleanup of its own;
    // the three result trees are deleted by hand.
    TreeGuard g(t);
    Aptree_t p1, p2, comb;
    char store[80] = "$NULL";
    // Refused rows leave errors on the manager, so each row has to start with it cleared or the
    // zero checks below would see the row before.
    em.Reset();
    const int rc =
        ProjList::splitSingleAggPtree("A", t, p1, "A_PHASE11", p2, "A_PHASE12", comb, store);
    if (!c.resolves) {
      // A refusal must report an internal error and leave p1 and comb without a root, which is why
      // this branch has nothing to delete.
      EXPECT_NE(rc, 0);
      EXPECT_NE(em.GetInternalErrorCode(), 0);
      EXPECT_EQ(p1.func, nullptr);
      EXPECT_EQ(comb.func, nullptr);
      continue;
    }
    ASSERT_EQ(rc, 0) << internal();
    // A split that succeeds leaves nothing on the thread's manager, also
    // when its number found no entry first.
    EXPECT_EQ(em.GetInternalErrorCode(), 0);
    EXPECT_EQ(em.GetUserErrorCode(), 0);
    EXPECT_STREQ(em.GetInternalErrorString(), "");
    // Whatever number the row began with, the result is the same: the combining tree runs the real
    // average and carries the number of the right entry. The row given sumReg must therefore end
    // with reg.
    EXPECT_EQ(dynamic_cast<const Af_apply_t*>(comb.func)->funcid(), T::_avg_agg_reals);
    EXPECT_EQ(dynamic_cast<const Af_apply_t*>(comb.func)->getFuncReg(), reg);
    // The split hands its three trees to the caller, who has to release them.
    p1.delete_tree();
    p2.delete_tree();
    comb.delete_tree();
  }
}

// The two phases over partitions give the one-phase result.
class SplitEquivalenceTest : public SplitTest {
 protected:
  // An executable aggregate of the tree's function over its converted
  // operands, with its state placed as evaluation takes it: the counter and
  // result after the first operand (alone when there is none).
  std::unique_ptr<PredExpr> executable(const Aptree_t& t, const ExtentRec& rel) {
    const auto* f = dynamic_cast<const Af_apply_t*>(t.func);
    EXPECT_NE(f, nullptr);
    // A negative operand count is treated as none.
    const int ops = t.nargs < 0 ? 0 : t.nargs;
    auto* e = new PredFuncEntry;
    EXPECT_EQ(e->init("agg", 1, f->funcid(), ops + 2, PredFuncEntry::_aggregate, f->return_type(t)),
              0);
    // The function gets two slots more than it has operands. With two operands the order is first
    // operand, counter, result, second operand; with none it is counter, result. For the global
    // AVG that is A_PHASE11's counterpart X_PHASE11, 0, the empty result, X_PHASE12.
    PredExpr* args = e->getArgs();
    int at = 0;
    // Converts operand k against rel and moves on to the next slot, so the order of the calls
    // below fixes the layout.
    auto operand = [&](int k) {
      EXPECT_EQ(args[at++].transform("", t.args[k], rel, nullExtRec), 0) << internal();
    };
    if (ops > 0) operand(0);
    auto zero = intV(0);
    EXPECT_EQ(args[at++].put(zero.get()), 0);
    // The result slot takes the function's return type, not the operand's: a real for AVG over
    // integers.
    auto empty = make(f->return_type(t).baseType());
    EXPECT_EQ(args[at++].put(empty.get()), 0);
    // The remaining operands come after the state, starting at 1 because operand 0 is already
    // placed.
    for (int k = 1; k < ops; ++k) operand(k);
    auto x = std::make_unique<PredExpr>();
    EXPECT_EQ(x->put(e), 0);
    return x;
  }
  // Returns a raw pointer that the caller must own; the callers below wrap it in a unique_ptr. The
  // expressions are moved in and released to the list.
  TupleProcessor* processor(std::vector<std::unique_ptr<PredExpr>> exprs, const ExtentRec& rel) {
    ProjList l;
    l.initialize(static_cast<int>(exprs.size()));
    int i = 0;
    for (auto& e : exprs) {
      char n[16];
      std::snprintf(n, sizeof n, "e%d", i++);
      EXPECT_EQ(l.put(n, e.release(), NullStoreName), 0);
    }
    // The list l is local to this method, so the processor goes on working after its list is gone.
    // The default predicate tree filters nothing: every row counts.
    auto* p = new TupleProcessor;
    EXPECT_EQ(p->init(PredTreeNode(), l, rel, nullExtRec), 0) << internal();
    return p;
  }
  Tuple row(int32_t a) {
    Tuple t;
    // Only a varies, because the aggregates under test read no other attribute.
    auto av = intV(a), bv = strV("s"), cv = smallV(1), dv = realV(0);
    EXPECT_EQ(buildWorked(t, av.get(), bv.get(), cv.get(), dv.get()), 0);
    return t;
  }
  // Brings integer and real results to one type for comparison. A value of any other type makes
  // the reference cast throw std::bad_cast, which fails the test.
  static double number(const baseAdt* v) {
    if (const auto* r = dynamic_cast<const RealAdt*>(v)) return r->getRealVal();
    return dynamic_cast<const Int4Adt&>(*v).getIntVal();
  }
};

TEST_F(SplitEquivalenceTest, PartitionsWithAnEmptyOneGiveTheOnePhaseResult) {
  // Five rows in three partitions, unequal in size so that an unweighted average would show, with
  // an empty one in the middle.
  const std::vector<std::vector<int32_t>> parts = {{4, -7, 12}, {}, {3, 30}};
  const struct {
    const char* name;
    AdtInfo::FuncId id;
    // ret is the type of the final result, partial the type of the first local element, needed to
    // declare the local output relation.
    AdtInfo::_AttrType ret, partial;
    bool operand;
  } cases[] = {
      {"SUM", T::_sum_agg_integers, T::_Int4Adt, T::_Int4Adt, true},
      {"AVG", T::_avg_agg_integers, T::_RealAdt, T::_RealAdt, true},
      {"COUNT", T::_count_agg, T::_Int4Adt, T::_Int4Adt, false},
      {"MIN", T::_min_agg_integers, T::_Int4Adt, T::_Int4Adt, true},
      {"MAX", T::_max_agg_integers, T::_Int4Adt, T::_Int4Adt, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<AdtInfo::AttrType> argTypes;
    if (c.operand) argTypes.push_back(AdtInfo::AttrType(T::_Int4Adt));
    const long reg = regOf(c.id, argTypes);
    // COUNT takes no operand, so its tree and its entry lookup both use an empty list.
    Aptree_t one = c.operand ? aggTree(c.name, c.id, c.ret, {attribute("$1", "a", "R")}, reg)
                             : aggTree(c.name, c.id, c.ret, {}, reg);
    ProjList l;
    l.initialize(1);
    ASSERT_EQ(l.put("X", new Aptree_t(one), NullStoreName), 0);
    ProjList local, global;
    ExtentRec rel = rels.rec("R");
    ASSERT_EQ(l.splitAggProjlist(0, nullptr, local, global, rel), 0) << internal();
    ASSERT_EQ(local.count(), 2);
    ASSERT_EQ(global.count(), 1);
    // The local phase's output relation.
    const ExtentRec& mid = rels.add(std::string("L") + c.name,
                                    {{"X_PHASE11", c.partial}, {"X_PHASE12", T::_Int4Adt}}, 20);

    // One phase over every row.
    std::vector<std::unique_ptr<PredExpr>> oneExprs;
    // The split is already done, and the source list's tree is still used here for the one-phase
    // run.
    oneExprs.push_back(executable(*l.elem(0).ptree, rel));
    std::unique_ptr<TupleProcessor> onePhase(processor(std::move(oneExprs), rel));
    PredTreeNode::SQLBool res;
    Tuple out;
    for (const auto& part : parts)
      for (int32_t a : part) ASSERT_EQ(onePhase->evaluate(res, out, row(a), Tuple::null, true), 0);
    Tuple want;
    ASSERT_EQ(onePhase->getAggregateRes(want, Tuple::null), 0) << internal();

    // Two phases: each partition aggregated alone, its tuple emitted when
    // it had rows or the list counts, then the global phase over them.
    std::vector<std::unique_ptr<PredExpr>> gExprs;
    // These operands are resolved against the local output relation, not R, so its attribute names
    // must be exactly the names the split gave to the local elements.
    gExprs.push_back(executable(*global.elem(0).ptree, mid));
    std::unique_ptr<TupleProcessor> g(processor(std::move(gExprs), mid));
    int emitted = 0;
    for (const auto& part : parts) {
      std::vector<std::unique_ptr<PredExpr>> lExprs;
      lExprs.push_back(executable(*local.elem(0).ptree, rel));
      lExprs.push_back(executable(*local.elem(1).ptree, rel));
      // Each partition gets a new processor with its own counter and result, so nothing carries
      // over from the partition before.
      std::unique_ptr<TupleProcessor> p(processor(std::move(lExprs), rel));
      for (int32_t a : part) ASSERT_EQ(p->evaluate(res, out, row(a), Tuple::null, true), 0);
      // Only COUNT() makes this true. The local list of AVG also holds a count, but one of its
      // operand's values, and that does not qualify.
      EXPECT_EQ(p->containsCountAggr(), !c.operand);
      // An empty partition has no sum, average or extreme to pass on, so it sends no tuple. COUNT
      // must still send its tuple, since zero rows is a real answer.
      if (part.empty() && !p->containsCountAggr()) continue;
      Tuple partial;
      ASSERT_EQ(p->getAggregateRes(partial, Tuple::null), 0) << internal();
      // The local result tuple is the global phase's input row.
      ASSERT_EQ(g->evaluate(res, out, partial, Tuple::null, true), 0) << internal();
      ++emitted;
    }
    // Partitions 1 and 3 send tuples in the cases with an operand; for COUNT the empty one does
    // too.
    EXPECT_EQ(emitted, c.operand ? 2 : 3);
    Tuple got;
    ASSERT_EQ(g->getAggregateRes(got, Tuple::null), 0) << internal();
    auto wv = make(c.ret), gv = make(c.ret);
    const int32_t size = AdtInfo::AttrType(c.ret).getSize();
    // Both result tuples hold a single value, read at offset 8 with the size of the final type.
    const AttrPredExpr at(8, size, 0, false, true);
    ASSERT_EQ(want.getAttribute(wv.get(), at, false), 0);
    ASSERT_EQ(got.getAttribute(gv.get(), at, false), 0);
    // Checked first, since a null result has no number worth comparing.
    EXPECT_FALSE(gv->isNull());
    EXPECT_DOUBLE_EQ(number(gv.get()), number(wv.get()));
    // Fixed values catch an error that both ways of computing would share: 4 - 7 + 12 + 3 + 30 =
    // 42, and 42 / 5 = 8.4.
    std::map<std::string, double> expected = {
        {"SUM", 42}, {"AVG", 8.4}, {"COUNT", 5}, {"MIN", -7}, {"MAX", 30}};
    EXPECT_DOUBLE_EQ(number(gv.get()), expected[c.name]);
  }
}

}  // namespace
