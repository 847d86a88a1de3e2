// Substitution of group key values for attributes in trees and tuple
// processors, and its undo by the identity of the value.
#include <gtest/gtest.h>

#include "large_stores.h"
#include "pred_tree.h"
#include "proj_list.h"
#include "relation_fixture.h"
#include "tuple_processor.h"

namespace {

class SubstituteTest : public RelationTest {
 protected:
  const AttrRec& r(int i) { return rels.attrsOf("R")[static_cast<size_t>(i)]; }
  // f(x, y) = x + y over two INT expressions.
  static std::unique_ptr<PredExpr> plus(std::unique_ptr<PredExpr> x, std::unique_ptr<PredExpr> y) {
    auto* f = new PredFuncEntry;
    EXPECT_EQ(f->init("+", 1, AdtInfo::_int_plus, 2, PredFuncEntry::_function,
                      AdtInfo::AttrType(AdtInfo::_Int4Adt)),
              0);
    f->getArgs()[0].copy(*x);
    f->getArgs()[1].copy(*y);
    auto e = std::make_unique<PredExpr>();
    EXPECT_EQ(e->put(f), 0);
    return e;
  }
  // A processor over R: predicate a = 7, projection a + a, c, 100.
  void build(TupleProcessor& p) {
    ProjList l;
    l.initialize(3);
    ASSERT_EQ(l.put("s", plus(attrExpr(r(0)), attrExpr(r(0))).release(), NullStoreName), 0);
    ASSERT_EQ(l.put("c", attrExpr(r(2)).release(), NullStoreName), 0);
    ASSERT_EQ(l.put("k", constExpr(intV(100)).release(), NullStoreName), 0);
    auto pred = std::make_unique<PredTreeNode>();
    ASSERT_EQ(pred->setPredicate(AdtInfo::_eq, attrExpr(r(0)), constExpr(intV(7))), 0);
    ASSERT_EQ(p.init(*pred, l, rels.rec("R"), nullExtRec), 0) << internal();
  }
  Tuple row(int32_t a, int16_t c) {
    Tuple t;
    auto av = intV(a), bv = strV("s"), cv = smallV(c), dv = realV(0);
    EXPECT_EQ(buildWorked(t, av.get(), bv.get(), cv.get(), dv.get()), 0);
    return t;
  }
  // The result of the projection a + a, c on t, or -1 when the predicate
  // fails.
  std::pair<int32_t, int32_t> run(TupleProcessor& p, const Tuple& t) {
    PredTreeNode::SQLBool res;
    Tuple out;
    EXPECT_EQ(p.evaluate(res, out, t, Tuple::null), 0) << internal();
    if (res != PredTreeNode::SQLtrue) return {-1, -1};
    auto s = make(T::_Int4Adt);
    auto c = make(T::_Int2Adt);
    EXPECT_EQ(out.getAttribute(s.get(), AttrPredExpr(8, 4, 0, false, true), false), 0);
    EXPECT_EQ(out.getAttribute(c.get(), AttrPredExpr(12, 2, 1, false, true), false), 0);
    return {intOf(s.get()), dynamic_cast<Int2Adt&>(*c).getIntVal()};
  }
};

TEST_F(SubstituteTest, KeysReplaceAttributesAndUndoInAnyOrder) {
  TupleProcessor p;
  build(p);
  PredExpr* e = p.projExprs();
  PredExpr* sum = e[0].getFuncPtr()->getArgs();
  baseAdt* holders[3] = {sum[0].getValue(), sum[1].getValue(), e[1].getValue()};
  baseAdt* predHolder = p.predicate()->leftExpr()->getValue();
  Tuple t = row(7, 4);
  ASSERT_EQ(run(p, t), std::make_pair(14, 4));

  Int4Adt keyA(7);
  auto keyC = smallV(9);
  // A reference marked not null matches the pattern that is not.
  auto patA = attrExpr(r(0));
  auto patC = attrExpr(r(2));
  ASSERT_EQ(p.substitute(*patA, &keyA), 0) << internal();
  ASSERT_EQ(p.substitute(*patC, keyC.get()), 0) << internal();
  // Both references in the one function, and the predicate's, are the key.
  EXPECT_TRUE(sum[0].isConstant());
  EXPECT_EQ(sum[0].getValue(), &keyA);
  EXPECT_EQ(sum[1].getValue(), &keyA);
  EXPECT_EQ(p.predicate()->leftExpr()->getValue(), &keyA);
  EXPECT_EQ(e[1].getValue(), keyC.get());
  // Evaluation yields the keys whatever the tuple holds.
  Tuple other = row(-3, 1);
  EXPECT_EQ(run(p, other), std::make_pair(14, 9));
  // A key that fails the predicate fails it for every tuple.
  keyA.setIntVal(8);
  EXPECT_EQ(run(p, t).first, -1);
  keyA.setIntVal(7);

  // Undo c before a: every holder comes back, each to its own place.
  ASSERT_EQ(p.substitute(keyC.get()), 0);
  EXPECT_EQ(e[1].getValue(), holders[2]);
  EXPECT_TRUE(e[1].isAttribute());
  EXPECT_EQ(sum[0].getValue(), &keyA);
  ASSERT_EQ(p.substitute(&keyA), 0);
  EXPECT_EQ(sum[0].getValue(), holders[0]);
  EXPECT_EQ(sum[1].getValue(), holders[1]);
  EXPECT_TRUE(sum[0].isAttribute() && sum[1].isAttribute());
  EXPECT_EQ(p.predicate()->leftExpr()->getValue(), predHolder);
  EXPECT_EQ(run(p, t), std::make_pair(14, 4));
  EXPECT_EQ(run(p, other).first, -1);
  // The keys are the caller's still.
  EXPECT_EQ(keyA.getIntVal(), 7);
}

TEST_F(SubstituteTest, EqualValuesAndSecondSubstitutionsAreLeftAlone) {
  TupleProcessor p;
  build(p);
  PredExpr* e = p.projExprs();
  baseAdt* constant = e[2].getValue();
  // The constant 100 is equal to this key but another object: an undo of
  // the key leaves it a constant.
  Int4Adt key(100);
  auto pat = attrExpr(r(0));
  ASSERT_EQ(p.substitute(*pat, &key), 0);
  Int4Adt again(5);
  // The references are constants now and match no more.
  ASSERT_EQ(p.substitute(*pat, &again), 0);
  EXPECT_EQ(p.predicate()->leftExpr()->getValue(), &key);
  ASSERT_EQ(p.substitute(&again), 0);
  EXPECT_EQ(p.predicate()->leftExpr()->getValue(), &key);
  ASSERT_EQ(p.substitute(&key), 0);
  EXPECT_TRUE(e[2].isConstant());
  EXPECT_EQ(e[2].getValue(), constant);
  EXPECT_TRUE(p.predicate()->leftExpr()->isAttribute());
  // An undo of the constant's own value object makes nothing of it: it was
  // never a reference.
  EXPECT_FALSE(e[2].isSubstituted());
  // A reference of the right tuple at the same place is another attribute.
  auto right = attrExpr(r(0), false);
  Int4Adt k2(1);
  ASSERT_EQ(p.substitute(*right, &k2), 0);
  EXPECT_TRUE(p.predicate()->leftExpr()->isAttribute());
  // Two attributes substituted by equal keys, distinct objects: the undo of
  // one leaves the other substituted.
  PredTreeNode tree;
  auto l = std::make_unique<PredTreeNode>(), rt = std::make_unique<PredTreeNode>();
  ASSERT_EQ(l->setPredicate(AdtInfo::_eq, attrExpr(r(0)), constExpr(intV(7))), 0);
  ASSERT_EQ(rt->setPredicate(AdtInfo::_eq, attrExpr(r(0), false), constExpr(intV(7))), 0);
  ASSERT_EQ(tree.setAnd(std::move(l), std::move(rt)), 0);
  Int4Adt k5(5), other5(5);
  ASSERT_EQ(tree.substitute(*pat, &k5), 0);
  ASSERT_EQ(tree.substitute(*right, &other5), 0);
  ASSERT_EQ(tree.substitute(&k5), 0);
  EXPECT_TRUE(tree.leftTree()->leftExpr()->isAttribute());
  EXPECT_TRUE(tree.rightTree()->leftExpr()->isConstant());
  EXPECT_EQ(tree.rightTree()->leftExpr()->getValue(), &other5);
  ASSERT_EQ(tree.substitute(&other5), 0);
  EXPECT_TRUE(tree.rightTree()->leftExpr()->isAttribute());
  // An empty tree and an empty processor make no check.
  PredTreeNode empty;
  Int2Adt wrongType;
  EXPECT_EQ(empty.substitute(*pat, &wrongType), 0);
  TupleProcessor none;
  EXPECT_EQ(none.substitute(*pat, &wrongType), 0);
  EXPECT_EQ(none.substitute(&wrongType), 0);
}

TEST_F(SubstituteTest, AValueOfAnotherTypeStopsTheProcess) {
  TupleProcessor p;
  build(p);
  auto pat = attrExpr(r(0));
  auto wrong = smallV(1);
  EXPECT_DEATH(p.substitute(*pat, wrong.get()), "KEL checking failed");
}

}  // namespace

namespace {

// A substitution changes what a planned tree reads even when nothing else
// happened since the plan was made: the pattern and the key exist before the
// first evaluation, so only the substitution itself can tell the plan.
TEST_F(SubstituteTest, APlannedPredicateSeesTheSubstitutionAndItsUndo) {
  auto patA = attrExpr(r(0));
  Int4Adt keyA(7);
  TupleProcessor p;
  build(p);
  Tuple t = row(7, 4), other = row(-3, 1);
  ASSERT_EQ(run(p, t), std::make_pair(14, 4));
  ASSERT_EQ(run(p, other).first, -1);
  ASSERT_EQ(p.substitute(*patA, &keyA), 0) << internal();
  EXPECT_EQ(run(p, other).first, 14) << "the key, not the tuple's a, meets the predicate";
  ASSERT_EQ(p.substitute(&keyA), 0);
  EXPECT_EQ(run(p, other).first, -1) << "the tuple's a again";
  EXPECT_EQ(run(p, t).first, 14);
}

}  // namespace
