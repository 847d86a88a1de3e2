// Conversion of optimizer trees into predicate trees and expressions: the
// operators and their operands' order, the range rewrite, attributes of
// either input, applications, the kinds refused, and result types.
#include <gtest/gtest.h>

#include "func_id.h"
#include "pred_tree.h"
#include "relation_fixture.h"

namespace {

using F = Afunc_t;

// Gives each test one filled tuple per relation, so a converted tree can be evaluated as well as
// inspected. The values differ between the relations (7 and "abc" against 40 and "zz"), so reading
// the wrong input shows up in the result.
class ConvertTest : public RelationTest {
 protected:
  // Tuples of R and S: (7, "abc", 2, 1.5) and (40, "zz").
  void SetUp() override {
    // The base set-up runs before anything is taken from rels or the value helpers.
    RelationTest::SetUp();
    auto a = intV(7), b = strV("abc"), c = smallV(2), d = realV(1.5);
    ASSERT_EQ(buildWorked(r, a.get(), b.get(), c.get(), d.get()), 0);
    auto x = intV(40), y = strV("zz");
    // vals holds plain pointers; x and y own the values and must outlive the buildTupleData call.
    baseAdt* vals[2] = {x.get(), y.get()};
    const auto& attrs = rels.attrsOf("S");
    ASSERT_EQ(s.buildTupleData(2, attrs.data(), vals, 16, true), 0);
  }
  const ExtentRec& R() { return rels.rec("R"); }
  const ExtentRec& S() { return rels.rec("S"); }

  Tuple r, s;
};

TEST_F(ConvertTest, ComparisonsKeepTheirOperandsAndMapToTheirOperators) {
  // The expected results rely on the operand order: 5 < 7 is true, while swapped operands would
  // give 7 < 5, false. The four ordering kinds would therefore expose a swap that EQ and NE
  // cannot.
  const struct {
    F::type_t kind;
    AdtInfo::Operators op;
    PredTreeNode::SQLBool fiveAgainstSeven;  // 5 op a, a being 7
  } cases[] = {
      {F::LT, AdtInfo::_lt, PredTreeNode::SQLtrue},  {F::GT, AdtInfo::_gt, PredTreeNode::SQLfalse},
      {F::LE, AdtInfo::_le, PredTreeNode::SQLtrue},  {F::GE, AdtInfo::_ge, PredTreeNode::SQLfalse},
      {F::EQ, AdtInfo::_eq, PredTreeNode::SQLfalse}, {F::NE, AdtInfo::_neq, PredTreeNode::SQLtrue},
  };
  for (const auto& c : cases) {
    // The constant stands on the left and stays there.
    Aptree_t tree = compare(c.kind, literal(intV(5)), attribute("$1", "a", "R"));
    TreeGuard g(tree);
    PredTreeNode node;
    // The tree names only $1, so an empty second relation is enough here, and a null second tuple
    // is enough for evalPred below.
    ASSERT_EQ(node.transform(tree, R(), nullExtRec), 0) << c.kind << internal();
    EXPECT_EQ(node.nodeType(), PredTreeNode::_predicate);
    EXPECT_EQ(node.getOp(), c.op);
    ASSERT_TRUE(node.leftExpr()->isConstant());
    EXPECT_EQ(intOf(node.leftExpr()->getValue()), 5);
    EXPECT_TRUE(node.rightExpr()->isAttribute());
    PredTreeNode::SQLBool b;
    ASSERT_EQ(node.evalPred(b, r, Tuple::null), 0);
    EXPECT_EQ(b, c.fiveAgainstSeven) << c.kind;
  }
  // The overlap tests map too.
  for (auto [kind, op] : {std::pair{F::OVERLAPS, AdtInfo::_overlap},
                          std::pair{F::NOT_OVERLAPS, AdtInfo::_notoverlap}}) {
    // Only the mapping is checked for these two; the node is not evaluated, integers being mere
    // fillers for the operands.
    Aptree_t tree = compare(kind, literal(intV(5)), attribute("$1", "a", "R"));
    TreeGuard g(tree);
    PredTreeNode node;
    ASSERT_EQ(node.transform(tree, R(), nullExtRec), 0);
    EXPECT_EQ(node.getOp(), op);
  }
}

TEST_F(ConvertTest, BetweenBecomesAndOfGreaterOrEqualAndLessOrEqual) {
  Aptree_t tree = node(new Arange_t(F::BETWEEN),
                       {attribute("$1", "a", "R"), literal(intV(1)), literal(intV(10))});
  TreeGuard g(tree);
  // The text is taken before the conversion and compared afterwards, which shows that the
  // optimizer tree is only read.
  const std::string before = text(tree);
  PredTreeNode n;
  ASSERT_EQ(n.transform(tree, R(), nullExtRec), 0) << internal();
  ASSERT_EQ(n.nodeType(), PredTreeNode::_and);
  const PredTreeNode* ge = n.leftTree();
  const PredTreeNode* le = n.rightTree();
  EXPECT_EQ(ge->getOp(), AdtInfo::_ge);
  EXPECT_EQ(le->getOp(), AdtInfo::_le);
  EXPECT_TRUE(ge->leftExpr()->isAttribute());
  EXPECT_EQ(intOf(ge->rightExpr()->getValue()), 1);
  EXPECT_TRUE(le->leftExpr()->isAttribute());
  EXPECT_EQ(intOf(le->rightExpr()->getValue()), 10);
  // The two comparisons read a of their own.
  EXPECT_NE(ge->leftExpr(), le->leftExpr());
  EXPECT_EQ(text(tree), before);
  PredTreeNode::SQLBool b;
  // The value of a is 7, so 7 >= 1 and 7 <= 10 both hold and the conjunction is true.
  ASSERT_EQ(n.evalPred(b, r, Tuple::null), 0);
  EXPECT_EQ(b, PredTreeNode::SQLtrue);

  // A failing side leaves the optimizer tree as it was.
  Aptree_t bad = node(new Arange_t(F::BETWEEN),
                      {attribute("$1", "a", "R"), literal(intV(1)), attribute("$3", "a", "R")});
  TreeGuard g2(bad);
  const std::string badText = text(bad);
  PredTreeNode m;
  // The upper bound names $3, which is neither input. The lower comparison has already been built
  // by then, so this covers giving up halfway through the rewrite.
  EXPECT_EQ(m.transform(bad, R(), nullExtRec), tarvCORRUPT_PRED_TREE);
  EXPECT_EQ(text(bad), badText);
}

TEST_F(ConvertTest, AndOrConvertBothSidesAndRefuseAnotherArgumentCount) {
  Aptree_t tree = boolean(F::OR, {compare(F::EQ, attribute("$1", "a", "R"), literal(intV(8))),
                                  compare(F::EQ, attribute("$2", "x", "S"), literal(intV(40)))});
  TreeGuard g(tree);
  PredTreeNode n;
  ASSERT_EQ(n.transform(tree, R(), S()), 0) << internal();
  EXPECT_EQ(n.nodeType(), PredTreeNode::_or);
  EXPECT_EQ(n.getOp(), AdtInfo::_noop);
  PredTreeNode::SQLBool b;
  // With a = 7 and x = 40, a = 8 is false and x = 40 is true. The disjunction can be true only if
  // its right side was converted and reads the second tuple.
  ASSERT_EQ(n.evalPred(b, r, s), 0);
  EXPECT_EQ(b, PredTreeNode::SQLtrue);

  // Three arguments: refused with an error, never read past two.
  Aptree_t three = boolean(F::AND, {compare(F::EQ, attribute("$1", "a", "R"), literal(intV(8))),
                                    compare(F::EQ, attribute("$1", "a", "R"), literal(intV(8))),
                                    compare(F::EQ, attribute("$1", "a", "R"), literal(intV(8)))});
  TreeGuard g3(three);
  PredTreeNode m;
  // The count is checked before a child is built, so m is still empty after each refusal and can
  // serve the next case.
  EXPECT_EQ(m.transform(three, R(), nullExtRec), tarvCORRUPT_PRED_TREE);
  Aptree_t one = boolean(F::AND, {compare(F::EQ, attribute("$1", "a", "R"), literal(intV(8)))});
  TreeGuard g1(one);
  EXPECT_EQ(m.transform(one, R(), nullExtRec), tarvCORRUPT_PRED_TREE);
  // A comparison of one operand.
  Aptree_t lone = compare(F::EQ, attribute("$1", "a", "R"), literal(intV(8)));
  TreeGuard gl(lone);
  // Lowering the count makes a comparison with one operand out of a well-formed tree.
  lone.nargs = 1;
  EXPECT_EQ(m.transform(lone, R(), nullExtRec), tarvCORRUPT_PRED_TREE);
  // The count is put back before gl leaves scope, so the guard sees the tree as it was built.
  lone.nargs = 2;
}

TEST_F(ConvertTest, KindsTheTreeConversionDoesNotTakeAreRefused) {
  // Each call makes a new attribute node, so no two trees share one and each can be deleted by
  // itself.
  const auto a = [] { return attribute("$1", "a", "R"); };
  // Besides the unsupported forms, the list holds a bare attribute and a bare literal: both are
  // valid expressions, but a predicate node needs a comparison or a connective at its top. The
  // last entry has no function at all.
  Aptree_t trees[] = {
      node(new Arange_t(F::NOT_BETWEEN), {a(), literal(intV(1)), literal(intV(2))}),
      node(new Anot_t, {compare(F::EQ, a(), literal(intV(1)))}),
      node(new Aisnull_t(F::ISNULL), {a()}),
      node(new Aisnull_t(F::NOTNULL), {a()}),
      a(),
      literal(intV(1)),
      Aptree_t{},
  };
  for (Aptree_t& t : trees) {
    PredTreeNode n;
    // Clears the errors of the previous round, so each refusal is judged from a fresh state.
    em.Reset();
    EXPECT_EQ(n.transform(t, R(), nullExtRec), tarvCORRUPT_PRED_TREE) << text(t);
    // A refused tree must leave nothing behind in the node.
    EXPECT_TRUE(n.isEmpty());
    // The trees sit in an array without guards, so each is deleted at the end of its round.
    t.delete_tree();
  }
}

TEST_F(ConvertTest, AttributesResolveAgainstTheirInput) {
  // $1 reads the left tuple, $2 the right one.
  Aptree_t left = attribute("$1", "b", "R");
  Aptree_t right = attribute("$2", "x", "S");
  Aptree_t other = attribute("$3", "x", "S");
  Aptree_t unknown = attribute("$1", "nope", "R");
  TreeGuard g1(left), g2(right), g3(other), g4(unknown);
  PredExpr e;
  // The name "B" comes from the caller while the attribute is b, which shows that the expression's
  // name is separate from the attribute it reads.
  ASSERT_EQ(e.transform("B", left, R(), S()), 0) << internal();
  EXPECT_STREQ(e.attrName(), "B");
  ASSERT_TRUE(e.isAttribute());
  EXPECT_TRUE(e.attr()->leftFlag());
  // A variable-length attribute is chased; the locator is not-null even
  // though the catalog allows nulls.
  EXPECT_TRUE(e.attr()->chase());
  EXPECT_EQ(e.attr()->size(), -1);
  EXPECT_EQ(e.attr()->offset(), 12);
  EXPECT_TRUE(e.attr()->isNotNull());
  ASSERT_EQ(e.evaluate(r, s), 0);
  EXPECT_EQ(strOf(e.getValue()), "abc");

  PredExpr f;
  ASSERT_EQ(f.transform("", right, R(), S()), 0);
  EXPECT_FALSE(f.attr()->leftFlag());
  ASSERT_EQ(f.evaluate(r, s), 0);
  // Reading 40 shows that $2 went to the second tuple; the first one holds 7 in its integer
  // attribute a.
  EXPECT_EQ(intOf(f.getValue()), 40);

  PredExpr g;
  // $3 matches neither placeholder, so it is refused before any catalog lookup. The next two cases
  // do reach the catalog and keep its error codes.
  EXPECT_EQ(g.transform("", other, R(), S()), tarvCORRUPT_PRED_TREE);
  // "$2" over no second relation fails in the catalog.
  EXPECT_EQ(g.transform("", right, R(), nullExtRec), tarvEXT_NOT_FOUND);
  EXPECT_EQ(g.transform("", unknown, R(), S()), tarvATTR_NOT_FOUND);

  AttrRec rec;
  bool leftFlag = false;
  EXPECT_EQ(PredExpr::interpSuffixTree(right, R(), S(), rec, leftFlag), 0);
  EXPECT_FALSE(leftFlag);
  EXPECT_STREQ(rec.name, "x");
  Aptree_t lit = literal(intV(1));
  TreeGuard g5(lit);
  // A literal is not an attribute node, so the function refuses it before comparing relation
  // names.
  EXPECT_EQ(PredExpr::interpSuffixTree(lit, R(), S(), rec, leftFlag), tarvCORRUPT_PRED_TREE);
}

TEST_F(ConvertTest, ObjectIdAttributeReadsTheIdOfItsInput) {
  // Different page numbers tell the two object ids apart after evaluation.
  r.tpOid()->page = 11;
  s.tpOid()->page = 22;
  for (auto [rel, page] : {std::pair{"$1", 11u}, std::pair{"$2", 22u}}) {
    // The last argument is "R" in both rounds. The side must follow from the placeholder alone, or
    // the $2 round would not read page 22.
    Aptree_t t = attribute(rel, "__oid", "R");
    TreeGuard g(t);
    const int lookups = rels.lookups;
    PredExpr e;
    ASSERT_EQ(e.transform("", t, R(), S()), 0) << internal();
    EXPECT_EQ(rels.lookups, lookups);  // no catalog question
    EXPECT_TRUE(e.isOidRef());
    EXPECT_EQ(e.getExprType().baseType(), AdtInfo::_OidAdt);
    ASSERT_EQ(e.evaluate(r, s), 0) << internal();
    // The cast is to a reference, so a value of another type throws and fails the test instead of
    // being misread.
    EXPECT_EQ(dynamic_cast<const StandInOidAdt&>(*e.getValue()).oid.page, page);
  }
}

TEST_F(ConvertTest, ApplicationsConvertTheirArgumentsAndKind) {
  // a + x over both inputs: a function of two arguments.
  Aptree_t sum = apply(AdtInfo::_int_plus, AdtInfo::funcFunction, T::_Int4Adt,
                       {attribute("$1", "a", "R"), attribute("$2", "x", "S")});
  TreeGuard g(sum);
  PredExpr e;
  // "total" names the expression and does not pass down: the entry's own name is expected to be
  // empty below.
  ASSERT_EQ(e.transform("total", sum, R(), S()), 0) << internal();
  ASSERT_TRUE(e.isFunction());
  const PredFuncEntry* f = e.getFuncPtr();
  EXPECT_EQ(f->kind(), PredFuncEntry::_function);
  EXPECT_EQ(f->getNumArgs(), 2);
  EXPECT_EQ(f->getFuncId(), AdtInfo::_int_plus);
  EXPECT_EQ(f->reg(), 7);
  EXPECT_STREQ(f->name(), "");
  EXPECT_EQ(f->funcRetType().baseType(), AdtInfo::_Int4Adt);
  // Asked before evaluate, so the result value must already have its type once the conversion is
  // done.
  EXPECT_EQ(e.getValue()->myType().baseType(), AdtInfo::_Int4Adt);
  ASSERT_EQ(e.evaluate(r, s), 0);
  // 7 from the first tuple plus 40 from the second is 47, so each argument was resolved against
  // its own input.
  EXPECT_EQ(intOf(e.getValue()), 47);

  // SHIFT as a method of three arguments; the same node as an aggregate.
  for (auto [kind, want] : {std::pair{AdtInfo::funcMethod, PredFuncEntry::_method},
                            std::pair{AdtInfo::funcAggregate, PredFuncEntry::_aggregate}}) {
    // Only the kind changes between the rounds; arguments, function and return type stay the same.
    // That ties the entry's kind to the flag in the node.
    Aptree_t m =
        apply(AdtInfo::_shift_point, kind, T::_PointAdt,
              {literal(std::make_unique<PointAdt>(1, 2)), literal(intV(10)), literal(intV(20))});
    TreeGuard gm(m);
    PredExpr x;
    ASSERT_EQ(x.transform("", m, R(), S()), 0) << internal();
    EXPECT_EQ(x.getFuncPtr()->kind(), want);
    EXPECT_EQ(x.getFuncPtr()->getNumArgs(), 3);
    EXPECT_EQ(x.getExprType().baseType(), AdtInfo::_PointAdt);
  }

  // The first argument that fails ends the conversion with its error.
  Aptree_t bad = apply(AdtInfo::_int_plus, AdtInfo::funcFunction, T::_Int4Adt,
                       {attribute("$1", "a", "R"), attribute("$1", "missing", "R")});
  TreeGuard gb(bad);
  PredExpr y;
  // The first argument converts and the second does not. The catalog's own error comes through,
  // not the general one for a corrupt tree.
  EXPECT_EQ(y.transform("", bad, R(), S()), tarvATTR_NOT_FOUND);
  // An entry of a node that is no application.
  PredFuncEntry entry;
  AdtInfo::AttrType t;
  Aptree_t lit = literal(intV(3));
  TreeGuard gl(lit);
  // The entry itself checks the node's kind, with a code that differs from the predicate
  // conversion's.
  EXPECT_EQ(entry.transform(lit, t, R(), S()), tarvCORRUPT_FUNC_TREE);
}

TEST_F(ConvertTest, ExpressionKindsOutsideTheTableAreRefused) {
  // Comparisons and connectives are predicates, not values, so they are refused here though
  // PredTreeNode accepts them.
  Aptree_t trees[] = {
      compare(F::EQ, attribute("$1", "a", "R"), literal(intV(1))),
      boolean(F::AND, {compare(F::EQ, attribute("$1", "a", "R"), literal(intV(1))),
                       compare(F::EQ, attribute("$1", "a", "R"), literal(intV(1)))}),
      node(new Afunc_t(F::UNKNOWN)),
      Aptree_t{},
  };
  for (Aptree_t& t : trees) {
    PredExpr e;
    EXPECT_EQ(e.transform("n", t, R(), S()), tarvCORRUPT_PRED_TREE) << text(t);
    t.delete_tree();
  }
}

TEST_F(ConvertTest, ResultTypesOfOptimizerExpressions) {
  // Starting from a type other than the expected one proves that the empty tree overwrites t
  // rather than leaving it alone.
  AdtInfo::AttrType t(AdtInfo::_BoolAdt);
  ASSERT_EQ(PredTreeNode::getExprType(Aptree_t{}, t, "R", nullptr), 0);
  EXPECT_EQ(t.baseType(), AdtInfo::_dummyAdt);

  Aptree_t oid = attribute("$1", "__oid_of_it", "R");
  Aptree_t lit = literal(realV(2.5));
  Aptree_t b = attribute("$1", "b", "R");
  Aptree_t x = attribute("$2", "x", "S");
  // An application without arguments still has a type, as it is read from the node and not from
  // its arguments.
  Aptree_t f = apply(AdtInfo::_int_plus, AdtInfo::funcFunction, T::_Int8Adt, {});
  Aptree_t cmp = compare(F::EQ, literal(intV(1)), literal(intV(1)));
  TreeGuard g1(oid), g2(lit), g3(b), g4(x), g5(f), g6(cmp);
  const int lookups = rels.lookups;
  // Neither relation exists, yet the call succeeds and the lookup count stays the same: an object
  // id is answered before the names are used.
  ASSERT_EQ(PredTreeNode::getExprType(oid, t, "nowhere", "nowhere"), 0);
  EXPECT_EQ(t.baseType(), AdtInfo::_OidAdt);
  EXPECT_EQ(rels.lookups, lookups);
  ASSERT_EQ(PredTreeNode::getExprType(lit, t, nullptr, nullptr), 0);
  EXPECT_EQ(t.baseType(), AdtInfo::_RealAdt);
  // An empty second name counts as none, just like the null pointer in the cases around it.
  ASSERT_EQ(PredTreeNode::getExprType(b, t, "R", ""), 0);
  EXPECT_EQ(t.baseType(), AdtInfo::_StringAdt);
  ASSERT_EQ(PredTreeNode::getExprType(x, t, "R", "S"), 0);
  EXPECT_EQ(t.baseType(), AdtInfo::_Int4Adt);
  // x belongs to the second input, which has no name here, so the lookup of its attribute fails.
  // In the next case the named relation itself is unknown.
  EXPECT_EQ(PredTreeNode::getExprType(x, t, "R", nullptr), tarvEXT_NOT_FOUND);
  EXPECT_EQ(PredTreeNode::getExprType(b, t, "nowhere", nullptr), tarvEXT_NOT_FOUND);
  ASSERT_EQ(PredTreeNode::getExprType(f, t, nullptr, nullptr), 0);
  EXPECT_EQ(t.baseType(), AdtInfo::_Int8Adt);
  EXPECT_EQ(PredTreeNode::getExprType(cmp, t, nullptr, nullptr), tarvCORRUPT_PROJ_TREE);

  // A converted expression answers for itself.
  PredExpr e;
  // The name passed must be that of the attribute, because getAttrRec below searches R by it.
  ASSERT_EQ(e.transform("b", b, R(), S()), 0);
  EXPECT_EQ(e.getExprType().baseType(), AdtInfo::_StringAdt);
  AttrRec rec;
  ASSERT_EQ(e.getAttrRec("R", rec), 0);
  EXPECT_EQ(rec.offset, 12);
  PredExpr unnamed;
  // An expression that was never converted has neither a type nor a name: it gives the default
  // type, and its lookup finds nothing.
  EXPECT_EQ(unnamed.getExprType().baseType(), AdtInfo::_dummyAdt);
  EXPECT_EQ(unnamed.getAttrRec("R", rec), tarvATTR_NOT_FOUND);
}

}  // namespace
