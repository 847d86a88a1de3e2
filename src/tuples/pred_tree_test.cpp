// Predicate trees: the three-valued truth tables with their short cuts,
// null operands, null tests, wrong operators, refused shapes, the empty tree
// and deep copies.
#include "pred_tree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <thread>

#include "base_adt.h"
#include "fail_point.h"
#include "pred_epoch.h"
#include "tuple_fixture.h"

namespace {

using B = PredTreeNode;

class PredTreeTest : public TupleTest {
 protected:
  void SetUp() override {
    TupleTest::SetUp();
    auto a = intV(7), b = strV("x"), c = smallV(2), d = realV(1.5);
    ASSERT_EQ(buildWorked(row, a.get(), b.get(), c.get(), d.get()), 0);
    ASSERT_EQ(buildWorked(nulls, nullptr, nullptr, nullptr, nullptr), 0);
  }

  static std::unique_ptr<B> compare(AdtInfo::Operators op, std::unique_ptr<PredExpr> l,
                                    std::unique_ptr<PredExpr> r) {
    auto n = std::make_unique<B>();
    EXPECT_EQ(n->setPredicate(op, std::move(l), std::move(r)), 0);
    return n;
  }
  static std::unique_ptr<B> boolean(B::NodeType kind, std::unique_ptr<B> l, std::unique_ptr<B> r) {
    auto n = std::make_unique<B>();
    EXPECT_EQ(kind == B::_and ? n->setAnd(std::move(l), std::move(r))
                              : n->setOr(std::move(l), std::move(r)),
              0);
    return n;
  }
  // A leaf of the given truth value: 1 = 1, 1 = 2, or NULL = 1.
  static std::unique_ptr<B> leaf(B::SQLBool v) {
    switch (v) {
      case B::SQLtrue:
        return compare(AdtInfo::_eq, constExpr(intV(1)), constExpr(intV(1)));
      case B::SQLfalse:
        return compare(AdtInfo::_eq, constExpr(intV(1)), constExpr(intV(2)));
      default:
        return compare(AdtInfo::_eq, constExpr(nullOf(T::_Int4Adt)), constExpr(intV(1)));
    }
  }
  // A leaf that fails: a comparison whose operator is a null test.
  static std::unique_ptr<B> failing() {
    return compare(AdtInfo::_isnull, constExpr(intV(1)), constExpr(intV(1)));
  }

  Tuple row, nulls;
};

TEST_F(PredTreeTest, AndOrTruthTablesWithTheirShortCuts) {
  const B::SQLBool T_ = B::SQLtrue, F_ = B::SQLfalse, U_ = B::SQLunknown;
  struct Case {
    B::NodeType kind;
    B::SQLBool left, right, want;
  };
  const Case cases[] = {
      {B::_and, T_, T_, T_}, {B::_and, T_, F_, F_}, {B::_and, T_, U_, U_}, {B::_and, F_, T_, F_},
      {B::_and, F_, F_, F_}, {B::_and, F_, U_, F_}, {B::_and, U_, T_, U_}, {B::_and, U_, F_, F_},
      {B::_and, U_, U_, U_}, {B::_or, T_, T_, T_},  {B::_or, T_, F_, T_},  {B::_or, T_, U_, T_},
      {B::_or, F_, T_, T_},  {B::_or, F_, F_, F_},  {B::_or, F_, U_, U_},  {B::_or, U_, T_, T_},
      {B::_or, U_, F_, U_},  {B::_or, U_, U_, U_},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << (c.kind == B::_and ? "and " : "or ") << c.left << ' ' << c.right);
    auto tree = boolean(c.kind, leaf(c.left), leaf(c.right));
    B::SQLBool got = B::SQLunknown;
    ASSERT_EQ(tree->evalPred(got, row, Tuple::null), 0) << internal();
    EXPECT_EQ(got, c.want);
    EXPECT_EQ(B::SQLIsTrue(got), c.want == T_);
    // A row that decides on its left does not look at its right subtree:
    // an error there is never reported.
    const bool decides = c.kind == B::_and ? c.left == F_ : c.left == T_;
    auto withError = boolean(c.kind, leaf(c.left), failing());
    em.Reset();
    const int rc = withError->evalPred(got, row, Tuple::null);
    if (decides) {
      EXPECT_EQ(rc, 0);
      EXPECT_EQ(got, c.want);
      EXPECT_EQ(em.GetInternalErrorCode(), 0);
    } else {
      EXPECT_EQ(rc, tarvBAD_CMP_OPERATOR);
      EXPECT_NE(internal().find("called "), std::string::npos) << internal();
    }
  }
}

TEST_F(PredTreeTest, ShortCutLeavesTheRightSubtreesValuesAlone) {
  const auto attrs = worked();
  auto readsA = attrExpr(attrs[0]);
  PredExpr* probe = readsA.get();
  auto right = compare(AdtInfo::_gt, std::move(readsA), constExpr(intV(0)));
  auto tree = boolean(B::_and, leaf(B::SQLfalse), std::move(right));
  B::SQLBool got;
  ASSERT_EQ(tree->evalPred(got, row, Tuple::null), 0);
  EXPECT_EQ(got, B::SQLfalse);
  EXPECT_EQ(intOf(probe->getValue()), 0);  // never read from the tuple
}

TEST_F(PredTreeTest, NullOperandsMakeAComparisonUnknown) {
  const auto attrs = worked();
  B::SQLBool got;
  auto lt = compare(AdtInfo::_lt, attrExpr(attrs[0]), constExpr(intV(100)));
  ASSERT_EQ(lt->evalPred(got, row, Tuple::null), 0);
  EXPECT_EQ(got, B::SQLtrue);
  ASSERT_EQ(lt->evalPred(got, nulls, Tuple::null), 0);
  EXPECT_EQ(got, B::SQLunknown);
  auto self = compare(AdtInfo::_eq, attrExpr(attrs[1]), attrExpr(attrs[1]));
  ASSERT_EQ(self->evalPred(got, row, Tuple::null), 0);
  EXPECT_EQ(got, B::SQLtrue);
  ASSERT_EQ(self->evalPred(got, nulls, Tuple::null), 0);
  EXPECT_EQ(got, B::SQLunknown);
  // A join predicate over both tuples.
  auto join = compare(AdtInfo::_eq, attrExpr(attrs[0]), attrExpr(attrs[0], false));
  ASSERT_EQ(join->evalPred(got, row, row), 0);
  EXPECT_EQ(got, B::SQLtrue);
  ASSERT_EQ(join->evalPred(got, row, nulls), 0);
  EXPECT_EQ(got, B::SQLunknown);
  em.Reset();
  EXPECT_EQ(join->evalPred(got, row, Tuple::null), tarvCORRUPT_ARG_DATA);
  EXPECT_NE(internal().find("called "), std::string::npos) << internal();
}

TEST_F(PredTreeTest, ComparisonsAreMadeByTheLeftOperand) {
  struct Case {
    AdtInfo::Operators op;
    int32_t l, r;
    B::SQLBool want;
  };
  const Case cases[] = {
      {AdtInfo::_gt, 3, 2, B::SQLtrue},   {AdtInfo::_gt, 2, 3, B::SQLfalse},
      {AdtInfo::_lt, 2, 3, B::SQLtrue},   {AdtInfo::_lt, 3, 2, B::SQLfalse},
      {AdtInfo::_ge, 3, 3, B::SQLtrue},   {AdtInfo::_le, 4, 3, B::SQLfalse},
      {AdtInfo::_neq, 3, 3, B::SQLfalse}, {AdtInfo::_eq, 3, 3, B::SQLtrue},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.l << ' ' << AdtInfo::relOpToString(c.op) << ' ' << c.r);
    auto n = compare(c.op, constExpr(intV(c.l)), constExpr(intV(c.r)));
    B::SQLBool got;
    ASSERT_EQ(n->evalPred(got, row, Tuple::null), 0);
    EXPECT_EQ(got, c.want);
  }
  // Overlap of two points: the value's own operation.
  auto p = std::make_unique<PointAdt>(1, 1), q = std::make_unique<PointAdt>(1, 1),
       far = std::make_unique<PointAdt>(5, 5);
  auto ov = compare(AdtInfo::_overlap, constExpr(std::move(p)), constExpr(std::move(q)));
  B::SQLBool got;
  ASSERT_EQ(ov->evalPred(got, row, Tuple::null), 0);
  EXPECT_EQ(got, B::SQLtrue);
  auto p2 = std::make_unique<PointAdt>(1, 1);
  auto nov = compare(AdtInfo::_notoverlap, constExpr(std::move(p2)), constExpr(std::move(far)));
  ASSERT_EQ(nov->evalPred(got, row, Tuple::null), 0);
  EXPECT_EQ(got, B::SQLtrue);
}

TEST_F(PredTreeTest, NullTestsAreNeverUnknownOnEitherSide) {
  const auto attrs = worked();
  for (bool inRight : {false, true}) {
    for (AdtInfo::Operators op : {AdtInfo::_isnull, AdtInfo::_isnotnull}) {
      SCOPED_TRACE(testing::Message() << inRight << ' ' << op);
      B n;
      auto e = attrExpr(attrs[1]);
      ASSERT_EQ(inRight ? n.setNullPredicate(op, nullptr, std::move(e))
                        : n.setNullPredicate(op, std::move(e), nullptr),
                0);
      B::SQLBool got;
      ASSERT_EQ(n.evalPred(got, nulls, Tuple::null), 0);
      EXPECT_EQ(got, op == AdtInfo::_isnull ? B::SQLtrue : B::SQLfalse);
      ASSERT_EQ(n.evalPred(got, row, Tuple::null), 0);
      EXPECT_EQ(got, op == AdtInfo::_isnull ? B::SQLfalse : B::SQLtrue);
    }
  }
}

TEST_F(PredTreeTest, WrongOperatorsOfTheNodeKinds) {
  const auto attrs = worked();
  B::SQLBool got;
  for (AdtInfo::Operators op : {AdtInfo::_isnull, AdtInfo::_isnotnull, AdtInfo::_noop,
                                static_cast<AdtInfo::Operators>(42)}) {
    SCOPED_TRACE(op);
    auto rel = compare(op, attrExpr(attrs[0]), constExpr(intV(1)));
    em.Reset();
    EXPECT_EQ(rel->evalPred(got, row, Tuple::null), tarvBAD_CMP_OPERATOR);
    EXPECT_NE(user().find("Bad comparision operator."), std::string::npos) << user();
    // A null operand decides first.
    ASSERT_EQ(rel->evalPred(got, nulls, Tuple::null), 0);
    EXPECT_EQ(got, B::SQLunknown);
  }
  B isEq;
  ASSERT_EQ(isEq.setNullPredicate(AdtInfo::_eq, attrExpr(attrs[0]), nullptr), 0);
  em.Reset();
  EXPECT_EQ(isEq.evalPred(got, row, Tuple::null), tarvINVALID_OPCODE);
  EXPECT_NE(user().find("Trying to start unknown operator."), std::string::npos) << user();
}

TEST_F(PredTreeTest, EmptyTreeHoldsForEveryTuple) {
  B empty;
  EXPECT_TRUE(empty.isEmpty());
  EXPECT_EQ(empty.getOp(), AdtInfo::_noop);
  B::SQLBool got = B::SQLfalse;
  ASSERT_EQ(empty.evalPred(got, row, Tuple::null), 0);
  EXPECT_EQ(got, B::SQLtrue);
  ASSERT_EQ(empty.evalPred(got, Tuple::null, Tuple::null), 0);
  EXPECT_EQ(got, B::SQLtrue);
}

TEST_F(PredTreeTest, BuildersRefuseShapesTheEvaluatorCannotServe) {
  const auto attrs = worked();
  auto noValue = [] { return std::make_unique<PredExpr>(); };
  struct Case {
    const char* what;
    std::function<int(B&)> build;
  };
  const std::vector<Case> cases = {
      {"and without a right subtree", [&](B& n) { return n.setAnd(leaf(B::SQLtrue), nullptr); }},
      {"or without a left subtree", [&](B& n) { return n.setOr(nullptr, leaf(B::SQLtrue)); }},
      {"comparison without its right expression",
       [&](B& n) { return n.setPredicate(AdtInfo::_eq, attrExpr(attrs[0]), nullptr); }},
      {"comparison of an expression without a value",
       [&](B& n) { return n.setPredicate(AdtInfo::_eq, noValue(), attrExpr(attrs[0])); }},
      {"null test of both expressions",
       [&](B& n) {
         return n.setNullPredicate(AdtInfo::_isnull, attrExpr(attrs[0]), attrExpr(attrs[1]));
       }},
      {"null test of no expression",
       [&](B& n) { return n.setNullPredicate(AdtInfo::_isnull, nullptr, nullptr); }},
      {"null test of an expression without a value",
       [&](B& n) { return n.setNullPredicate(AdtInfo::_isnull, nullptr, noValue()); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The node stays what it was: here a true leaf.
    std::unique_ptr<B> n = leaf(B::SQLtrue);
    em.Reset();
    EXPECT_EQ(c.build(*n), tarvPRED_TREE_CORRUPT);
    EXPECT_EQ(n->nodeType(), B::_predicate);
    B::SQLBool got;
    ASSERT_EQ(n->evalPred(got, row, Tuple::null), 0);
    EXPECT_EQ(got, B::SQLtrue);
  }
}

TEST_F(PredTreeTest, CloneIsIndependentAndCopyReplaces) {
  const auto attrs = worked();
  auto cmp = compare(AdtInfo::_gt, attrExpr(attrs[0]), constExpr(intV(5)));
  PredExpr* original = cmp->leftExpr();
  B isNull;
  ASSERT_EQ(isNull.setNullPredicate(AdtInfo::_isnotnull, attrExpr(attrs[1]), nullptr), 0);
  auto tree = boolean(B::_and, std::move(cmp), std::unique_ptr<B>(isNull.clone()));
  std::unique_ptr<B> copy(tree->clone());
  B::SQLBool got;
  ASSERT_EQ(copy->evalPred(got, row, Tuple::null), 0);
  EXPECT_EQ(got, B::SQLtrue);
  EXPECT_EQ(intOf(original->getValue()), 0);  // the original was not read
  EXPECT_NE(copy->leftTree()->leftExpr(), original);
  ASSERT_EQ(tree->evalPred(got, nulls, Tuple::null), 0);
  EXPECT_EQ(got, B::SQLfalse);  // unknown and false
  ASSERT_EQ(tree->evalPred(got, row, Tuple::null), 0);
  EXPECT_EQ(got, B::SQLtrue);

  B target;
  ASSERT_EQ(target.setOr(leaf(B::SQLfalse), leaf(B::SQLfalse)), 0);
  target.copy(*copy);
  EXPECT_EQ(target.nodeType(), B::_and);
  ASSERT_EQ(target.evalPred(got, row, Tuple::null), 0);
  EXPECT_EQ(got, B::SQLtrue);
  target.purge();
  EXPECT_TRUE(target.isEmpty());
  EXPECT_EQ(target.leftTree(), nullptr);
}

// A tree is evaluated by its plan, which decides comparisons of a left-tuple
// attribute with a constant of its own built-in type from the record's
// bytes; the same comparisons over the right tuple go the full way through
// the type framework. Random trees over random records of every such type,
// nulls, failing applications and damaged records included, must give the
// same results, errors and values both ways and as a walk of the tree node
// by node, written here from the evaluator's rules.
class ShortcutTest : public PredTreeTest {
 protected:
  // Attribute i's value in the groups' records, made anew for each use: a
  // = 7, s = 'xy', and a non-null random value of every other attribute.
  static std::unique_ptr<baseAdt> groupRecordValue(int i) {
    if (i == 0) return intV(7);
    if (i == 1) return strV("xy");
    std::mt19937 g(static_cast<uint32_t>(i));
    std::unique_ptr<baseAdt> v;
    do v = randomValue(i, g);
    while (v->isNull());
    return v;
  }

  // The reference walk: and/or left before right, the right skipped when
  // the left decides; a comparison evaluates both expressions, then a null
  // makes it unknown, then the left value's own operation decides.
  static int walk(const B& n, B::SQLBool& out, const Tuple& l, const Tuple& r) {
    out = B::SQLfalse;
    switch (n.nodeType()) {
      case B::_empty:
        out = B::SQLtrue;
        return 0;
      case B::_and:
      case B::_or: {
        const B::SQLBool decides = n.nodeType() == B::_and ? B::SQLfalse : B::SQLtrue;
        B::SQLBool a, b;
        if (int rc = walk(*n.leftTree(), a, l, r)) return rc;
        if (a == decides) {
          out = decides;
          return 0;
        }
        if (int rc = walk(*n.rightTree(), b, l, r)) return rc;
        out = b == decides ? decides : a == b ? a : B::SQLunknown;
        return 0;
      }
      case B::_nullpredicate: {
        PredExpr* e = n.leftExpr() != nullptr ? n.leftExpr() : n.rightExpr();
        if (int rc = e->evaluate(l, r)) return rc;
        if (n.getOp() != AdtInfo::_isnull && n.getOp() != AdtInfo::_isnotnull)
          return tarvINVALID_OPCODE;
        out = e->getValue()->isNull() == (n.getOp() == AdtInfo::_isnull) ? B::SQLtrue : B::SQLfalse;
        return 0;
      }
      default: {
        if (int rc = n.leftExpr()->evaluate(l, r)) return rc;
        if (int rc = n.rightExpr()->evaluate(l, r)) return rc;
        const baseAdt& a = *n.leftExpr()->getValue();
        const baseAdt& b = *n.rightExpr()->getValue();
        if (a.isNull() || b.isNull()) {
          out = B::SQLunknown;
          return 0;
        }
        bool holds;
        switch (n.getOp()) {
          case AdtInfo::_eq:
            holds = a.equal(b);
            break;
          case AdtInfo::_neq:
            holds = a.notEqual(b);
            break;
          case AdtInfo::_lt:
            holds = a.lessThan(b);
            break;
          case AdtInfo::_le:
            holds = a.lessOrEqual(b);
            break;
          case AdtInfo::_gt:
            holds = a.greaterThan(b);
            break;
          case AdtInfo::_ge:
            holds = a.greaterOrEqual(b);
            break;
          case AdtInfo::_overlap:
            holds = a.overlap(b);
            break;
          default:
            return tarvBAD_CMP_OPERATOR;
        }
        out = holds ? B::SQLtrue : B::SQLfalse;
        return 0;
      }
    }
  }

  // (a INT, s STRING, c SMALLINT, d REAL, e TINYINT, f BIGINT): one bitmap
  // byte, so the slots start at 8.
  static constexpr uint32_t kFixed = 35;
  static std::vector<AttrRec> relation() {
    return {attr("a", T::_Int4Adt, 4, 8, 0),  attr("s", T::_StringAdt, -1, 12, 1),
            attr("c", T::_Int2Adt, 2, 16, 2), attr("d", T::_RealAdt, 8, 18, 3),
            attr("e", T::_Int1Adt, 1, 26, 4), attr("f", T::_Int8Adt, 8, 27, 5)};
  }
  // Builds t over relation() from the values pick(i, g) gives attribute i
  // (g seeded with i); vals keeps them.
  template <class Pick>
  static void buildRecord(Tuple& t, const std::vector<AttrRec>& rel,
                          std::vector<std::unique_ptr<baseAdt>>& vals, Pick pick) {
    std::vector<baseAdt*> ptrs;
    for (int i = 0; i < 6; ++i) {
      std::mt19937 g(static_cast<uint32_t>(i));
      vals.push_back(pick(i, g));
      ptrs.push_back(vals.back().get());
    }
    ASSERT_EQ(t.buildTupleData(6, rel.data(), ptrs.data(), kFixed, true), 0);
  }

  // a > 5 over a record with a = 7 and c = 9 (SMALLINT), the rest random.
  struct AOverFive {
    AOverFive() {
      buildRecord(t, rel, vals, [](int i, std::mt19937& g) {
        return i == 0 ? intV(7) : i == 2 ? smallV(9) : randomValue(i, g);
      });
    }
    std::vector<AttrRec> rel = relation();
    std::unique_ptr<B> node = compare(AdtInfo::_gt, attrExpr(rel[0]), constExpr(intV(5)));
    std::vector<std::unique_ptr<baseAdt>> vals;
    Tuple t;
  };

  // A value of attribute i's type from a few that meet often: equal and
  // near-equal reals (inside the tolerance), texts equal up to trailing
  // blanks; one in five is null.
  static std::unique_ptr<baseAdt> randomValue(int i, std::mt19937& g) {
    const AdtInfo::_AttrType types[] = {T::_Int4Adt, T::_StringAdt, T::_Int2Adt,
                                        T::_RealAdt, T::_Int1Adt,   T::_Int8Adt};
    if (g() % 5 == 0) return nullOf(types[i]);
    const int pick = static_cast<int>(g() % 5);
    switch (types[i]) {
      case T::_StringAdt: {
        const char* texts[] = {"", "x", "x  ", "xy", "a"};
        return strV(texts[pick]);
      }
      case T::_RealAdt: {
        const double reals[] = {-1.5, 0.0, 0.5, 0.5 + 1e-7, 2.0};
        return realV(reals[pick]);
      }
      case T::_Int8Adt: {
        auto v = make(T::_Int8Adt);
        EXPECT_EQ(static_cast<Int8Adt&>(*v).setIntVal((int64_t{1} << 40) * (pick - 2)), 0);
        return v;
      }
      case T::_Int1Adt: {
        auto v = make(T::_Int1Adt);
        EXPECT_EQ(static_cast<Int1Adt&>(*v).setIntVal(pick - 2), 0);
        return v;
      }
      case T::_Int2Adt:
        return smallV(static_cast<int16_t>(pick - 2));
      default:
        return intV(pick - 2);
    }
  }

  // A random tree; g is drawn from in the same order whichever tuple the
  // attributes belong to, so two generators of one seed give the same
  // tree over the left and over the right tuple.
  static std::unique_ptr<B> randomTree(std::mt19937& g, bool left, int depth) {
    const std::vector<AttrRec> rel = relation();
    const int kind = static_cast<int>(g() % (depth > 0 ? 6 : 4));
    if (kind >= 4) {
      auto l = randomTree(g, left, depth - 1);
      auto r = randomTree(g, left, depth - 1);
      return boolean(kind == 4 ? B::_and : B::_or, std::move(l), std::move(r));
    }
    const int i = static_cast<int>(g() % rel.size());
    auto a = attrExpr(rel[static_cast<size_t>(i)], left);
    if (g() % 8 == 0) {
      // a + k against a constant: an application, null for a null a and a
      // value again for the next tuple's; with a large k it overflows, an
      // error an and/or above may hide.
      const int32_t k = g() % 3 == 0 ? INT32_MAX - 1 : static_cast<int32_t>(g() % 3);
      auto sum = apply(AdtInfo::_int_plus, PredFuncEntry::_function, T::_Int4Adt,
                       list(attrExpr(rel[0], left), constExpr(intV(k))));
      return compare(g() % 2 ? AdtInfo::_gt : AdtInfo::_eq, std::move(sum),
                     constExpr(intV(static_cast<int32_t>(g() % 4))));
    }
    if (kind == 3) {
      auto n = std::make_unique<B>();
      EXPECT_EQ(n->setNullPredicate(g() % 2 ? AdtInfo::_isnull : AdtInfo::_isnotnull, std::move(a),
                                    nullptr),
                0);
      return n;
    }
    // The six comparisons, and now and then an overlap or an operator that
    // is no comparison (an error the and/or above may hide).
    const AdtInfo::Operators ops[] = {AdtInfo::_eq,      AdtInfo::_neq,   AdtInfo::_lt,
                                      AdtInfo::_le,      AdtInfo::_gt,    AdtInfo::_ge,
                                      AdtInfo::_overlap, AdtInfo::_isnull};
    const AdtInfo::Operators op = ops[g() % (g() % 8 == 0 ? 8 : 6)];
    std::unique_ptr<PredExpr> other;
    if (kind == 2)
      other = attrExpr(rel[g() % rel.size()], left);  // two attributes
    else
      other = constExpr(randomValue(i, g));
    return kind == 1 ? compare(op, std::move(other), std::move(a))
                     : compare(op, std::move(a), std::move(other));
  }

  // A record of the relation, attribute i's value valueOf(i).
  static Tuple recordOf(const std::function<std::unique_ptr<baseAdt>(int)>& valueOf) {
    std::vector<std::unique_ptr<baseAdt>> vals;
    std::vector<baseAdt*> ptrs;
    for (int i = 0; i < 6; ++i) {
      vals.push_back(valueOf(i));
      ptrs.push_back(vals.back().get());
    }
    const std::vector<AttrRec> rel = relation();
    Tuple t;
    EXPECT_EQ(t.buildTupleData(6, rel.data(), ptrs.data(), kFixed, true), 0);
    return t;
  }

  // Every attribute's and application's value, in tree order.
  static void values(const B& n, std::vector<const baseAdt*>& out) {
    for (const PredExpr* e : {n.leftExpr(), n.rightExpr()})
      if (e != nullptr && !e->isConstant()) out.push_back(e->getValue());
    if (n.leftTree() != nullptr) values(*n.leftTree(), out);
    if (n.rightTree() != nullptr) values(*n.rightTree(), out);
  }
};

TEST_F(ShortcutTest, GivesTheAnswersOfTheFullWay) {
  const std::vector<AttrRec> rel = relation();
  std::mt19937 g(20261219);
  int decided = 0, failed = 0;
  for (int round = 0; round < 300; ++round) {
    const uint32_t seed = g();
    std::mt19937 gl(seed), gr(seed);
    const std::unique_ptr<B> fast = randomTree(gl, true, 3);
    const std::unique_ptr<B> full = randomTree(gr, false, 3);
    const std::unique_ptr<B> walked(fast->clone());
    // Values read with sharing point into their records; a leaf skipped by
    // a short cut still points into an earlier one, so the round's records
    // are all kept.
    std::vector<Bytes> kept;
    for (int n = 0; n < 40; ++n) {
      std::vector<std::unique_ptr<baseAdt>> vals;
      std::vector<baseAdt*> ptrs;
      for (int i = 0; i < 6; ++i) {
        vals.push_back(randomValue(i, g));
        ptrs.push_back(vals.back().get());
      }
      Tuple built;
      ASSERT_EQ(built.buildTupleData(6, rel.data(), ptrs.data(), kFixed, true), 0);
      kept.push_back(bytesOf(built));
      Bytes& rec = kept.back();
      // One record in eight is damaged: cut short, or one byte changed.
      uint32_t len = static_cast<uint32_t>(rec.size());
      if (g() % 8 == 0) {
        if (g() % 2 == 0)
          len = static_cast<uint32_t>(g() % (len + 1));
        else
          rec[g() % rec.size()] = static_cast<unsigned char>(g());
      }
      Tuple t;
      t.setData(rec.data(), len);
      B::SQLBool a = B::SQLfalse, b = B::SQLfalse, w = B::SQLfalse;
      const int ra = fast->evalPred(a, t, Tuple::null);
      const int rb = full->evalPred(b, Tuple::null, t);
      const int rw = walk(*walked, w, t, Tuple::null);
      ASSERT_EQ(ra, rb) << "round " << round << " record " << n;
      ASSERT_EQ(ra, rw) << "round " << round << " record " << n;
      if (ra != 0) {
        ++failed;
        continue;
      }
      ++decided;
      ASSERT_EQ(a, b) << "round " << round << " record " << n;
      ASSERT_EQ(a, w) << "round " << round << " record " << n;
      std::vector<const baseAdt*> va, vb, vw;
      values(*fast, va);
      values(*full, vb);
      values(*walked, vw);
      ASSERT_EQ(va.size(), vb.size());
      ASSERT_EQ(va.size(), vw.size());
      for (size_t k = 0; k < va.size(); ++k) {
        for (const baseAdt* other : {vb[k], vw[k]}) {
          ASSERT_EQ(va[k]->isNull(), other->isNull()) << "round " << round << " value " << k;
          if (!va[k]->isNull()) {
            ASSERT_FALSE(va[k]->notEqual(*other)) << "round " << round << " value " << k;
          }
        }
      }
    }
  }
  // Both outcomes were met often.
  EXPECT_GT(decided, 5000);
  EXPECT_GT(failed, 100);
}

// The short cut follows its expressions: a constant changed in place, a
// value substituted and a locator moved are all seen by the next tuple.
TEST_F(ShortcutTest, FollowsChangedExpressions) {
  AOverFive c;
  if (HasFatalFailure()) return;
  const std::vector<AttrRec>& rel = c.rel;
  std::unique_ptr<B>& node = c.node;
  const Tuple& t = c.t;
  B::SQLBool res;
  ASSERT_EQ(node->evalPred(res, t, Tuple::null), 0);
  EXPECT_EQ(res, B::SQLtrue);
  ASSERT_EQ(static_cast<Int4Adt*>(node->rightExpr()->getValue())->setIntVal(8), 0);
  ASSERT_EQ(node->evalPred(res, t, Tuple::null), 0);
  EXPECT_EQ(res, B::SQLfalse);
  node->rightExpr()->getValue()->setNullFlag(true);
  ASSERT_EQ(node->evalPred(res, t, Tuple::null), 0);
  EXPECT_EQ(res, B::SQLunknown);
  Int4Adt six(6);
  node->rightExpr()->setValue(&six, false);
  ASSERT_EQ(node->evalPred(res, t, Tuple::null), 0);
  EXPECT_EQ(res, B::SQLtrue);
  // Now the SMALLINT c (9) against a SMALLINT constant.
  ASSERT_EQ(node->leftExpr()->put(rel[2].type, rel[2].offset, rel[2].length, 2, false, true, false),
            0);
  ASSERT_EQ(node->rightExpr()->put(smallV(10).get()), 0);
  ASSERT_EQ(node->evalPred(res, t, Tuple::null), 0);
  EXPECT_EQ(res, B::SQLfalse);
  EXPECT_EQ(static_cast<Int2Adt*>(node->leftExpr()->getValue())->getIntVal(), 9);
}

// The shape epoch: noting it again while nothing changed keeps it, and
// every change after a note (on this thread, or on another once the note
// is handed over) moves it off every value noted before, also when changes
// with no note between them left it where it was.
TEST(ShapeEpoch, EveryChangeLeavesTheValuesNotedBeforeIt) {
  pred_epoch::changed();
  const uint64_t a = pred_epoch::note();
  EXPECT_EQ(pred_epoch::now(), a);
  EXPECT_EQ(pred_epoch::note(), a);
  pred_epoch::changed();
  EXPECT_NE(pred_epoch::now(), a);
  pred_epoch::changed();
  EXPECT_NE(pred_epoch::now(), a);
  const uint64_t b = pred_epoch::note();
  EXPECT_GT(b, a);
  pred_epoch::changed();
  EXPECT_NE(pred_epoch::now(), b);
  uint64_t c = 0;
  std::thread([&c] { c = pred_epoch::note(); }).join();
  pred_epoch::changed();
  EXPECT_NE(pred_epoch::now(), c);
}

// A tree planned while the epoch stood unnoted (changes elsewhere before
// it, none noted since) still sees its own next change.
TEST_F(ShortcutTest, FollowsAChangeAfterChangesNotedByNoPlan) {
  AOverFive c;
  if (HasFatalFailure()) return;
  std::unique_ptr<B>& node = c.node;
  const Tuple& t = c.t;
  Int4Adt eight(8), six(6);
  for (Int4Adt* v : {&eight, &six}) {
    pred_epoch::changed();
    B::SQLBool res;
    ASSERT_EQ(node->evalPred(res, t, Tuple::null), 0);
    node->rightExpr()->setValue(v, false);
    ASSERT_EQ(node->evalPred(res, t, Tuple::null), 0);
    EXPECT_EQ(res, v == &eight ? B::SQLfalse : B::SQLtrue);
  }
}

// The plan is made of the whole tree: a subtree rebuilt, copied over or
// emptied after the root was evaluated is seen by the root's next tuple, and
// a subtree evaluated by itself answers as a tree of its own.
TEST_F(ShortcutTest, FollowsChangedSubtrees) {
  const std::vector<AttrRec> rel = relation();
  std::vector<std::unique_ptr<baseAdt>> vals;
  Tuple t;
  buildRecord(t, rel, vals, [](int i, std::mt19937& g) {
    return i == 0 ? intV(7) : i == 1 ? strV("x") : randomValue(i, g);
  });
  if (HasFatalFailure()) return;
  // a > 5 AND s = 'x'.
  auto tree = boolean(B::_and, compare(AdtInfo::_gt, attrExpr(rel[0]), constExpr(intV(5))),
                      compare(AdtInfo::_eq, attrExpr(rel[1]), constExpr(strV("x"))));
  B::SQLBool res;
  ASSERT_EQ(tree->evalPred(res, t, Tuple::null), 0);
  EXPECT_EQ(res, B::SQLtrue);
  // The right subtree becomes s = 'y'.
  ASSERT_EQ(tree->rightTree()->setPredicate(AdtInfo::_eq, attrExpr(rel[1]), constExpr(strV("y"))),
            0);
  ASSERT_EQ(tree->evalPred(res, t, Tuple::null), 0);
  EXPECT_EQ(res, B::SQLfalse);
  // The left subtree becomes (a < 5 OR s IS NOT NULL) AND NULL = 1 (unknown).
  ASSERT_EQ(tree->rightTree()->setPredicate(AdtInfo::_eq, attrExpr(rel[1]), constExpr(strV("x"))),
            0);
  ASSERT_EQ(tree->leftTree()->setAnd(
                boolean(B::_or, compare(AdtInfo::_lt, attrExpr(rel[0]), constExpr(intV(5))),
                        [&] {
                          auto n = std::make_unique<B>();
                          EXPECT_EQ(
                              n->setNullPredicate(AdtInfo::_isnotnull, attrExpr(rel[1]), nullptr),
                              0);
                          return n;
                        }()),
                leaf(B::SQLunknown)),
            0);
  ASSERT_EQ(tree->evalPred(res, t, Tuple::null), 0);
  EXPECT_EQ(res, B::SQLunknown);
  // A copy over a subtree, and a subtree emptied: empty holds.
  tree->leftTree()->copy(*leaf(B::SQLfalse));
  ASSERT_EQ(tree->evalPred(res, t, Tuple::null), 0);
  EXPECT_EQ(res, B::SQLfalse);
  tree->leftTree()->purge();
  ASSERT_EQ(tree->evalPred(res, t, Tuple::null), 0);
  EXPECT_EQ(res, B::SQLtrue);
  // The right subtree by itself, then the root again.
  ASSERT_EQ(tree->rightTree()->evalPred(res, t, Tuple::null), 0);
  EXPECT_EQ(res, B::SQLtrue);
  ASSERT_EQ(tree->rightTree()->rightExpr()->put(strV("xy").get()), 0);
  ASSERT_EQ(tree->evalPred(res, t, Tuple::null), 0);
  EXPECT_EQ(res, B::SQLfalse);
  // The root itself emptied.
  tree->purge();
  ASSERT_EQ(tree->evalPred(res, t, Tuple::null), 0);
  EXPECT_EQ(res, B::SQLtrue);
}

// Damaged records through a comparison of each attribute with a constant
// of its type: read in line over the left tuple, the full way over the
// right, the same refusal (or the same answer where the damage leaves the
// attribute readable).
TEST_F(ShortcutTest, DamagedRecordsAreRefusedAsTheFullWayRefusesThem) {
  const std::vector<AttrRec> rel = relation();
  std::vector<std::unique_ptr<baseAdt>> vals;
  std::vector<baseAdt*> ptrs;
  for (int i = 0; i < 6; ++i) {
    vals.push_back(i == 0 ? intV(7) : i == 1 ? strV("xy") : i == 2 ? smallV(3) : nullptr);
    if (vals.back() == nullptr) {
      std::mt19937 g(static_cast<uint32_t>(i));
      do vals.back() = randomValue(i, g);
      while (vals.back()->isNull());
    }
    ptrs.push_back(vals.back().get());
  }
  Tuple built;
  ASSERT_EQ(built.buildTupleData(6, rel.data(), ptrs.data(), kFixed, true), 0);
  const Bytes good = bytesOf(built);
  const auto offsetTo = [](Bytes& b, uint32_t at) {
    b[12] = static_cast<unsigned char>(at >> 24);
    b[13] = static_cast<unsigned char>(at >> 16);
    b[14] = static_cast<unsigned char>(at >> 8);
    b[15] = static_cast<unsigned char>(at);
  };
  constexpr unsigned kAll = 0x3f;
  struct Case {
    const char* what;
    std::function<void(Bytes&)> damage;
    unsigned refused;  // bit i: attribute i is refused (adtCORRUPT_ADT_DATA)
  };
  const std::vector<Case> cases = {
      {"text offset into the header", [&](Bytes& b) { offsetTo(b, 4); }, 1u << 1},
      {"text offset past the end",
       [&](Bytes& b) { offsetTo(b, static_cast<uint32_t>(b.size()) + 1); }, 1u << 1},
      {"text without its zero byte", [&](Bytes& b) { std::fill(b.begin() + kFixed, b.end(), 'x'); },
       1u << 1},
      // The text lies after the fixed part.
      {"record cut inside the last slot", [&](Bytes& b) { b.resize(kFixed - 3); },
       1u << 1 | 1u << 5},
      {"negative count", [&](Bytes& b) { b[0] = 0x80; }, kAll},
      {"count of two", [&](Bytes& b) { b[3] = 2; }, kAll & ~3u},
      {"record of its count word only", [&](Bytes& b) { b.resize(4); }, kAll},
      {"count of 65542: the bitmap past the end", [&](Bytes& b) { b[1] = 1; }, kAll},
      // 262 attributes: a first slot at 40, after the text's offset.
      {"count of 262: the text inside the header", [&](Bytes& b) { b[2] = 1; }, 1u << 1},
      {"undamaged", [&](Bytes&) {}, 0},
  };
  for (const Case& c : cases) {
    Bytes rec = good;
    c.damage(rec);
    Tuple t;
    t.setData(rec.data(), static_cast<uint32_t>(rec.size()));
    for (int i = 0; i < 6; ++i) {
      SCOPED_TRACE(testing::Message() << c.what << ", attribute " << i);
      const bool refused = (c.refused >> i & 1) != 0;
      std::mt19937 g(static_cast<uint32_t>(i));
      std::unique_ptr<baseAdt> k;
      do k = randomValue(i, g);
      while (k->isNull());
      auto fast =
          compare(AdtInfo::_le, attrExpr(rel[static_cast<size_t>(i)]), constExpr(std::move(k)));
      std::unique_ptr<B> full = std::make_unique<B>();
      ASSERT_EQ(full->setPredicate(AdtInfo::_le, attrExpr(rel[static_cast<size_t>(i)], false),
                                   std::unique_ptr<PredExpr>(fast->rightExpr()->clone())),
                0);
      B::SQLBool a = B::SQLfalse, b = B::SQLfalse;
      em.Reset();
      const int ra = fast->evalPred(a, t, Tuple::null);
      const std::string fastReport = internal();
      em.Reset();
      const int rb = full->evalPred(b, Tuple::null, t);
      EXPECT_EQ(ra, rb);
      // The same report entry by entry: the reader's error, then its trace.
      const std::string fullReport = internal();
      EXPECT_EQ(std::count(fastReport.begin(), fastReport.end(), '\n'),
                std::count(fullReport.begin(), fullReport.end(), '\n'))
          << fastReport << "\n--\n"
          << fullReport;
      EXPECT_EQ(ra, refused ? adtCORRUPT_ADT_DATA : 0);
      if (ra == 0 && rb == 0) {
        EXPECT_EQ(a, b);
      }
    }
  }
}

// A text read in line honours its reader's fail point, as the full way does:
// the armed check fails the comparison with the reader's error, once.
TEST_F(ShortcutTest, TextReadInLineHonoursTheReadersFailPoint) {
  const std::vector<AttrRec> rel = relation();
  std::vector<std::unique_ptr<baseAdt>> vals;
  std::vector<baseAdt*> ptrs;
  for (int i = 0; i < 6; ++i) {
    std::mt19937 g(static_cast<uint32_t>(i));
    vals.push_back(i == 1 ? strV("x") : randomValue(i, g));
    ptrs.push_back(vals.back().get());
  }
  Tuple t;
  ASSERT_EQ(t.buildTupleData(6, rel.data(), ptrs.data(), kFixed, true), 0);
  for (bool left : {true, false}) {
    SCOPED_TRACE(left ? "left" : "right");
    auto node = compare(AdtInfo::_eq, attrExpr(rel[1], left), constExpr(strV("x")));
    const Tuple& l = left ? t : Tuple::null;
    const Tuple& r = left ? Tuple::null : t;
    FailPoint& fp = StringAdt::corruptStringFailPoint();
    const int32_t tested = fp.testCount();
    B::SQLBool res;
    ASSERT_EQ(node->evalPred(res, l, r), 0);
    EXPECT_EQ(res, B::SQLtrue);
    EXPECT_EQ(fp.testCount(), tested + 1);
    fp.Set(1);
    em.Reset();
    EXPECT_EQ(node->evalPred(res, l, r), adtCORRUPT_ADT_DATA);
    EXPECT_NE(internal().find("In call  "), std::string::npos) << internal();
    ASSERT_EQ(node->evalPred(res, l, r), 0);
    EXPECT_EQ(res, B::SQLtrue);
  }
}

// The leaves of and and or nodes over typed comparisons are run as one
// group, whatever the nodes' shape: a damaged record, a refused text and
// the reader's fail point must fail a group exactly as the full way fails
// the same tree over the right tuple, its report traced through as many
// and/or nodes, and an undamaged record give the same answer.
TEST_F(ShortcutTest, GroupsFailAndAnswerAsTheirNodes) {
  const std::vector<AttrRec> rel = relation();
  const auto valueOf = groupRecordValue;
  std::vector<std::unique_ptr<baseAdt>> vals;
  std::vector<baseAdt*> ptrs;
  for (int i = 0; i < 6; ++i) {
    vals.push_back(valueOf(i));
    ptrs.push_back(vals.back().get());
  }
  Tuple built;
  ASSERT_EQ(built.buildTupleData(6, rel.data(), ptrs.data(), kFixed, true), 0);
  const Bytes good = bytesOf(built);
  // Leaf i compares attribute i with its own value: every leaf of an and
  // holds and every leaf of an or fails, so each is reached.
  const auto leafOf = [&](int i, bool left, AdtInfo::Operators op) {
    return compare(op, attrExpr(rel[static_cast<size_t>(i)], left), constExpr(valueOf(i)));
  };
  using Shape = std::function<std::unique_ptr<B>(B::NodeType, bool, AdtInfo::Operators)>;
  const std::vector<std::pair<const char*, Shape>> shapes = {
      {"left-deep",
       [&](B::NodeType t, bool left, AdtInfo::Operators op) {
         auto n = leafOf(0, left, op);
         for (int i = 1; i < 6; ++i) n = boolean(t, std::move(n), leafOf(i, left, op));
         return n;
       }},
      {"right-deep",
       [&](B::NodeType t, bool left, AdtInfo::Operators op) {
         auto n = leafOf(5, left, op);
         for (int i = 4; i >= 0; --i) n = boolean(t, leafOf(i, left, op), std::move(n));
         return n;
       }},
      {"balanced",
       [&](B::NodeType t, bool left, AdtInfo::Operators op) {
         return boolean(
             t,
             boolean(t, boolean(t, leafOf(0, left, op), leafOf(1, left, op)), leafOf(2, left, op)),
             boolean(t, leafOf(3, left, op), boolean(t, leafOf(4, left, op), leafOf(5, left, op))));
       }},
  };
  const auto offsetTo = [](Bytes& b, uint32_t at) {
    for (int k = 0; k < 4; ++k) b[12 + k] = static_cast<unsigned char>(at >> (24 - 8 * k));
  };
  struct Damage {
    const char* what;
    std::function<void(Bytes&)> damage;
    bool fails;
  };
  const std::vector<Damage> damages = {
      {"undamaged", [](Bytes&) {}, false},
      {"text offset into the header", [&](Bytes& b) { offsetTo(b, 4); }, true},
      {"text without its zero byte", [&](Bytes& b) { std::fill(b.begin() + kFixed, b.end(), 'x'); },
       true},
      {"record cut inside the last slot", [&](Bytes& b) { b.resize(kFixed - 3); }, true},
      {"negative count", [&](Bytes& b) { b[0] = 0x80; }, true},
      // Its bitmap's length wraps to none when figured in 32 bits.
      {"count of -1", [&](Bytes& b) { std::fill(b.begin(), b.begin() + 4, 0xff); }, true},
      {"count of two", [&](Bytes& b) { b[3] = 2; }, true},
      {"count of 65542: the bitmap past the end", [&](Bytes& b) { b[1] = 1; }, true},
      {"bytes after the text", [&](Bytes& b) { b.insert(b.end(), 11, 'z'); }, false},
  };
  FailPoint& fp = StringAdt::corruptStringFailPoint();
  for (const auto& [shapeName, shape] : shapes) {
    for (B::NodeType t : {B::_and, B::_or}) {
      const AdtInfo::Operators op = t == B::_and ? AdtInfo::_eq : AdtInfo::_neq;
      const std::unique_ptr<B> fast = shape(t, true, op);
      const std::unique_ptr<B> full = shape(t, false, op);
      for (const Damage& d : damages) {
        for (bool armed : {false, true}) {
          SCOPED_TRACE(testing::Message() << shapeName << (t == B::_and ? " and, " : " or, ")
                                          << d.what << (armed ? ", fail point armed" : ""));
          Bytes rec = good;
          d.damage(rec);
          Tuple tp;
          tp.setData(rec.data(), static_cast<uint32_t>(rec.size()));
          B::SQLBool a = B::SQLunknown, b = B::SQLunknown;
          em.Reset();
          if (armed) fp.Set(1);
          const int ra = fast->evalPred(a, tp, Tuple::null);
          const std::string fastReport = internal();
          em.Reset();
          if (armed) fp.Set(1);
          const int rb = full->evalPred(b, Tuple::null, tp);
          const std::string fullReport = internal();
          fp.Set(0);
          EXPECT_EQ(ra, rb);
          EXPECT_EQ(ra != 0, d.fails || armed) << ra;
          EXPECT_EQ(std::count(fastReport.begin(), fastReport.end(), '\n'),
                    std::count(fullReport.begin(), fullReport.end(), '\n'))
              << fastReport << "\n--\n"
              << fullReport;
          if (ra == 0 && rb == 0) {
            EXPECT_EQ(a, t == B::_and ? B::SQLtrue : B::SQLfalse);
            EXPECT_EQ(a, b);
          }
        }
      }
    }
  }
}

// Texts are found and ordered a word at a time when they are short: texts
// and constants on both sides of eight bytes, with trailing blanks and bytes
// above 127 (which sort below every ASCII byte), at the record's end and
// followed by more bytes, in a group and alone, against the full way.
TEST_F(ShortcutTest, TextsAroundAWordCollateAsTheFullWay) {
  const std::vector<AttrRec> rel = relation();
  const std::vector<std::string> texts = {
      "",           "x",         "x ",   "xy",    "abcdefg", "abcdefg ", "abcdefgh",
      "abcdefgh  ", "abcdefghi", "\x80", "a\xff", "abc\x7f", "       ",  "abcdefghijklmnopq"};
  const AdtInfo::Operators ops[] = {AdtInfo::_eq, AdtInfo::_neq, AdtInfo::_lt,
                                    AdtInfo::_le, AdtInfo::_gt,  AdtInfo::_ge};
  int decided = 0;
  for (const std::string& text : texts) {
    std::vector<std::unique_ptr<baseAdt>> vals;
    std::vector<baseAdt*> ptrs;
    for (int i = 0; i < 6; ++i) {
      std::mt19937 g(static_cast<uint32_t>(i));
      vals.push_back(i == 0 ? intV(7) : i == 1 ? strV(text.c_str()) : randomValue(i, g));
      ptrs.push_back(vals.back().get());
    }
    Tuple built;
    ASSERT_EQ(built.buildTupleData(6, rel.data(), ptrs.data(), kFixed, true), 0);
    for (size_t more : {size_t{0}, size_t{3}, size_t{12}}) {
      Bytes rec = bytesOf(built);
      rec.insert(rec.end(), more, 'q');
      Tuple tp;
      tp.setData(rec.data(), static_cast<uint32_t>(rec.size()));
      for (const std::string& k : texts) {
        for (AdtInfo::Operators op : ops) {
          for (bool grouped : {false, true}) {
            SCOPED_TRACE(testing::Message()
                         << "'" << text << "' " << op << " '" << k << "', " << more
                         << " bytes after, " << (grouped ? "grouped" : "alone"));
            const auto tree = [&](bool left) {
              auto n = compare(op, attrExpr(rel[1], left), constExpr(strV(k.c_str())));
              if (grouped)
                n = boolean(B::_and,
                            compare(AdtInfo::_eq, attrExpr(rel[0], left), constExpr(intV(7))),
                            std::move(n));
              return n;
            };
            const auto fast = tree(true), full = tree(false);
            B::SQLBool a = B::SQLunknown, b = B::SQLunknown;
            ASSERT_EQ(fast->evalPred(a, tp, Tuple::null), 0);
            ASSERT_EQ(full->evalPred(b, Tuple::null, tp), 0);
            ASSERT_EQ(a, b);
            const auto* va = static_cast<const StringAdt*>(
                (grouped ? fast->rightTree() : fast.get())->leftExpr()->getValue());
            ASSERT_EQ(std::string(va->str(), va->GetLength()), text);
            ++decided;
          }
        }
      }
    }
  }
  EXPECT_EQ(decided, 14 * 3 * 14 * 6 * 2);
}

// A locator whose attribute number no record reaches, next to one it does,
// in a group: refused as the full way refuses it, nothing read past the
// bitmap.
TEST_F(ShortcutTest, AttributesPastEveryCountAreRefusedInAGroup) {
  const std::vector<AttrRec> rel = relation();
  std::vector<std::unique_ptr<baseAdt>> vals;
  std::vector<baseAdt*> ptrs;
  for (int i = 0; i < 6; ++i) {
    std::mt19937 g(static_cast<uint32_t>(i));
    vals.push_back(i == 0 ? intV(7) : randomValue(i, g));
    ptrs.push_back(vals.back().get());
  }
  Tuple t;
  ASSERT_EQ(t.buildTupleData(6, rel.data(), ptrs.data(), kFixed, true), 0);
  for (uint32_t attrNum : {6u, 0x7ffffffeu, 0x7fffffffu, 0xffffffffu}) {
    SCOPED_TRACE(attrNum);
    const auto tree = [&](bool left) {
      auto far = std::make_unique<PredExpr>();
      EXPECT_EQ(far->put(T::_Int4Adt, 8, 4, attrNum, false, left, false), 0);
      return boolean(B::_and, compare(AdtInfo::_eq, attrExpr(rel[0], left), constExpr(intV(7))),
                     compare(AdtInfo::_eq, std::move(far), constExpr(intV(7))));
    };
    const auto fast = tree(true), full = tree(false);
    B::SQLBool a = B::SQLunknown, b = B::SQLunknown;
    const int ra = fast->evalPred(a, t, Tuple::null);
    EXPECT_EQ(ra, full->evalPred(b, Tuple::null, t));
    EXPECT_EQ(ra, adtCORRUPT_ADT_DATA);
  }
}

// Every comparison a probe serves, at the limits of each class and across
// REAL's specials, with nulls on either side, is the full way's: as a lone
// comparison (run by evalPred's entry), as the last leaf of a group, and as
// a plan step beside a null test; a constant of another class than its
// attribute is converted by the full way, never read in line.
TEST_F(ShortcutTest, LimitsNullsAndEveryOperatorAsTheFullWay) {
  const std::vector<AttrRec> rel = relation();
  const auto int8V = [](int64_t n) {
    auto v = make(T::_Int8Adt);
    EXPECT_EQ(static_cast<Int8Adt&>(*v).setIntVal(n), 0);
    return v;
  };
  const auto int1V = [](int8_t n) {
    auto v = make(T::_Int1Adt);
    EXPECT_EQ(static_cast<Int1Adt&>(*v).setIntVal(n), 0);
    return v;
  };
  const double inf = std::numeric_limits<double>::infinity();
  using Make = std::function<std::unique_ptr<baseAdt>()>;
  // Attribute i's values; nullptr makes a null one.
  std::vector<std::vector<Make>> values(6);
  for (int32_t n : {INT32_MIN, INT32_MIN + 1, -1, 0, 1, INT32_MAX - 1, INT32_MAX})
    values[0].push_back([n] { return intV(n); });
  for (const char* t : {"", "x", "xy"}) values[1].push_back([t] { return strV(t); });
  for (int n : {INT16_MIN, -1, 0, 1, INT16_MAX})
    values[2].push_back([n] { return smallV(static_cast<int16_t>(n)); });
  for (double d : {-inf, -std::numeric_limits<double>::max(), -1.5, -0.0, 0.0, 0.5, 0.5 + 1e-7,
                   std::numeric_limits<double>::max(), inf, std::nan("")})
    values[3].push_back([d] { return realV(d); });
  for (int n : {INT8_MIN, -1, 0, 1, INT8_MAX})
    values[4].push_back([&int1V, n] { return int1V(static_cast<int8_t>(n)); });
  for (int64_t n : {INT64_MIN, int64_t{-1}, int64_t{0}, int64_t{1}, INT64_MAX})
    values[5].push_back([&int8V, n] { return int8V(n); });
  const AdtInfo::_AttrType types[] = {T::_Int4Adt, T::_StringAdt, T::_Int2Adt,
                                      T::_RealAdt, T::_Int1Adt,   T::_Int8Adt};
  for (int i = 0; i < 6; ++i) values[static_cast<size_t>(i)].push_back(nullptr);
  // A constant of another class: SMALLINT against INT and INT against
  // SMALLINT, REAL against INT.
  struct Mixed {
    int attr;
    Make constant;
  };
  const std::vector<Mixed> mixed = {{2, [] { return intV(1); }},
                                    {2, [] { return intV(INT32_MAX); }},
                                    {0, [] { return smallV(-1); }},
                                    {3, [] { return intV(0); }}};
  const AdtInfo::Operators ops[] = {AdtInfo::_eq, AdtInfo::_neq, AdtInfo::_lt,
                                    AdtInfo::_le, AdtInfo::_gt,  AdtInfo::_ge};
  const auto valueOf = [&](int i, const Make& m) { return m ? m() : nullOf(types[i]); };
  int compared = 0;
  const auto check = [&](int i, const Make& v, const Make& k) {
    const Tuple t = recordOf([&](int j) {
      return j == i ? valueOf(j, v) : j == 0 ? intV(7) : valueOf(j, values[j][1]);
    });
    for (AdtInfo::Operators op : ops) {
      for (int shape = 0; shape < 3; ++shape) {
        // alone; grouped after a = 7; beside a null test of s in an or.
        const auto tree = [&](bool left) {
          auto n =
              compare(op, attrExpr(rel[static_cast<size_t>(i)], left), constExpr(valueOf(i, k)));
          if (shape == 1)
            return boolean(B::_and,
                           compare(AdtInfo::_eq, attrExpr(rel[0], left), constExpr(intV(7))),
                           std::move(n));
          if (shape == 2) {
            auto isNull = std::make_unique<B>();
            EXPECT_EQ(isNull->setNullPredicate(AdtInfo::_isnull, attrExpr(rel[1], left), nullptr),
                      0);
            return boolean(B::_or, std::move(n), std::move(isNull));
          }
          return n;
        };
        SCOPED_TRACE(testing::Message()
                     << "attribute " << i << ", operator " << op << ", shape " << shape);
        const auto fast = tree(true), full = tree(false);
        B::SQLBool a = B::SQLfalse, b = B::SQLfalse, w = B::SQLfalse;
        // Twice: the plan's steps, then evalPred's entry (shapes 0 and 1).
        B::SQLBool again = B::SQLfalse;
        ASSERT_EQ(fast->evalPred(again, t, Tuple::null), 0);
        ASSERT_EQ(fast->evalPred(a, t, Tuple::null), 0);
        ASSERT_EQ(again, a);
        ASSERT_EQ(full->evalPred(b, Tuple::null, t), 0);
        ASSERT_EQ(walk(*fast, w, t, Tuple::null), 0);
        ASSERT_EQ(a, b);
        ASSERT_EQ(a, w);
        // The attribute's value is refreshed as the full way refreshes it.
        const B* leafOf = shape == 1   ? fast->rightTree()
                          : shape == 2 ? fast->leftTree()
                                       : fast.get();
        const B* fullLeaf = shape == 1   ? full->rightTree()
                            : shape == 2 ? full->leftTree()
                                         : full.get();
        const baseAdt* va = leafOf->leftExpr()->getValue();
        const baseAdt* vb = fullLeaf->leftExpr()->getValue();
        ASSERT_EQ(va->isNull(), vb->isNull());
        // (A NaN equals nothing, itself included.)
        const auto* real = dynamic_cast<const RealAdt*>(va);
        if (!va->isNull() && (real == nullptr || !std::isnan(real->getRealVal()))) {
          ASSERT_FALSE(va->notEqual(*vb));
        }
        ++compared;
      }
    }
  };
  for (int i = 0; i < 6; ++i)
    for (const Make& v : values[static_cast<size_t>(i)])
      for (const Make& k : values[static_cast<size_t>(i)]) check(i, v, k);
  for (const Mixed& m : mixed)
    for (const Make& v : values[static_cast<size_t>(m.attr)]) check(m.attr, v, m.constant);
  // Every pair of each class and every mixed case, six operators, three shapes.
  size_t pairs = 0;
  for (const auto& v : values) pairs += v.size() * v.size();
  for (const Mixed& m : mixed) pairs += values[static_cast<size_t>(m.attr)].size();
  EXPECT_EQ(static_cast<size_t>(compared), pairs * 6 * 3);
}

// A group whose first leaf is a number of an integer class is entered with
// that leaf's comparison made for its operator and the group's kind: every
// class and operator, an and and an or, the attribute below, at and above
// the constant or null, a null constant, the second leaf true and false.
TEST_F(ShortcutTest, IntegerFirstLeavesDecideTheirGroupsAsTheFullWay) {
  const std::vector<AttrRec> rel = relation();
  const auto int8V = [](int64_t n) {
    auto v = make(T::_Int8Adt);
    EXPECT_EQ(static_cast<Int8Adt&>(*v).setIntVal(n), 0);
    return v;
  };
  const auto int1V = [](int64_t n) {
    auto v = make(T::_Int1Adt);
    EXPECT_EQ(static_cast<Int1Adt&>(*v).setIntVal(static_cast<int8_t>(n)), 0);
    return v;
  };
  struct Class {
    int attr;
    AdtInfo::_AttrType type;
    std::function<std::unique_ptr<baseAdt>(int64_t)> value;
  };
  const std::vector<Class> classes = {
      {0, T::_Int4Adt, [](int64_t n) { return intV(static_cast<int32_t>(n)); }},
      {2, T::_Int2Adt, [](int64_t n) { return smallV(static_cast<int16_t>(n)); }},
      {4, T::_Int1Adt, int1V},
      {5, T::_Int8Adt, int8V}};
  const AdtInfo::Operators ops[] = {AdtInfo::_eq, AdtInfo::_neq, AdtInfo::_lt,
                                    AdtInfo::_le, AdtInfo::_gt,  AdtInfo::_ge};
  // The attribute below, at and above the constant 2; 0 makes it null.
  const std::vector<int64_t> around = {0, 1, 2, 3};
  int compared = 0;
  for (const Class& c : classes) {
    const Tuple nulls =
        recordOf([&](int j) { return j == c.attr ? nullOf(c.type) : groupRecordValue(j); });
    for (int64_t at : around) {
      const Tuple t = recordOf([&](int j) {
        if (j == c.attr) return at == 0 ? nullOf(c.type) : c.value(at);
        return groupRecordValue(j);
      });
      for (bool nullConstant : {false, true}) {
        for (AdtInfo::Operators op : ops) {
          for (B::NodeType kind : {B::_and, B::_or}) {
            for (const char* second : {"xy", "x"}) {
              SCOPED_TRACE(testing::Message()
                           << "attribute " << c.attr << " = " << at
                           << (nullConstant ? ", null" : "") << ", operator " << op
                           << (kind == B::_and ? ", and" : ", or") << ", s = '" << second << "'");
              const auto tree = [&](bool left) {
                return boolean(
                    kind,
                    compare(op, attrExpr(rel[static_cast<size_t>(c.attr)], left),
                            constExpr(nullConstant ? nullOf(c.type) : c.value(2))),
                    compare(AdtInfo::_eq, attrExpr(rel[1], left), constExpr(strV(second))));
              };
              const auto fast = tree(true), full = tree(false);
              B::SQLBool once = B::SQLfalse, a = B::SQLfalse, b = B::SQLfalse, w = B::SQLfalse;
              // After a null of the attribute, twice: the plan's steps, then
              // the entry.
              ASSERT_EQ(fast->evalPred(once, nulls, Tuple::null), 0);
              ASSERT_EQ(fast->evalPred(once, t, Tuple::null), 0);
              ASSERT_EQ(fast->evalPred(a, t, Tuple::null), 0);
              ASSERT_EQ(full->evalPred(b, Tuple::null, t), 0);
              // The attribute's value is refreshed as the full way's.
              const baseAdt* va = fast->leftTree()->leftExpr()->getValue();
              const baseAdt* vb = full->leftTree()->leftExpr()->getValue();
              ASSERT_EQ(va->isNull(), at == 0);
              if (at != 0) {
                ASSERT_TRUE(va->equal(*vb));
              }
              ASSERT_EQ(walk(*fast, w, t, Tuple::null), 0);
              ASSERT_EQ(once, a);
              ASSERT_EQ(a, b);
              ASSERT_EQ(a, w);
              ++compared;
            }
          }
        }
      }
    }
  }
  EXPECT_EQ(compared, 4 * 4 * 2 * 6 * 2 * 2);
}

// Texts a word apart in their last byte or their length, against constants
// of every length below a word whose bytes the constant owns or only lends
// (read then by two loads within its text and zero byte), with an attribute
// value that owns a buffer before it is read: the full way's answers and
// values.
TEST_F(ShortcutTest, TextsDifferingAtTheirEndsAndLentConstantsAsTheFullWay) {
  const std::vector<AttrRec> rel = relation();
  const std::vector<std::string> texts = {
      "",         "a",         "b",           "ab",        "abc",      "abcd",
      "abcdef",   "abcdefg",   "abcdefh",     "abcdef ",   "abcdefg ", "abcdefgh",
      "abcdefgi", "abcdefghi", "abcdefg\x80", "abcdefg  ", "abcdefg z"};
  const AdtInfo::Operators ops[] = {AdtInfo::_eq, AdtInfo::_neq, AdtInfo::_lt,
                                    AdtInfo::_le, AdtInfo::_gt,  AdtInfo::_ge};
  int compared = 0;
  for (const std::string& text : texts) {
    const Tuple t = recordOf([&](int i) {
      std::mt19937 g(static_cast<uint32_t>(i));
      return i == 0 ? intV(7) : i == 1 ? strV(text.c_str()) : randomValue(i, g);
    });
    for (const std::string& k : texts) {
      // The constant's bytes, kept alive while a constant lends them.
      const std::string lent = k;
      for (bool lends : {false, true}) {
        for (bool owns : {false, true}) {
          for (AdtInfo::Operators op : ops) {
            SCOPED_TRACE(testing::Message()
                         << "'" << text << "' " << op << " '" << k << "'"
                         << (lends ? ", lent constant" : "") << (owns ? ", owning value" : ""));
            const auto tree = [&](bool left) {
              auto n = boolean(B::_and,
                               compare(AdtInfo::_eq, attrExpr(rel[0], left), constExpr(intV(7))),
                               compare(op, attrExpr(rel[1], left), constExpr(strV(k.c_str()))));
              auto* leaf = n->rightTree();
              if (lends)
                static_cast<StringAdt*>(leaf->rightExpr()->getValue())
                    ->shareText(lent.c_str(), static_cast<uint32_t>(lent.size()));
              if (owns)
                static_cast<StringAdt*>(leaf->leftExpr()->getValue())->setStrVal("owned before");
              return n;
            };
            const auto fast = tree(true), full = tree(false);
            const auto* kv =
                static_cast<const StringAdt*>(fast->rightTree()->rightExpr()->getValue());
            ASSERT_EQ(kv->GetReserved() == 0, lends || k.empty());
            B::SQLBool a = B::SQLunknown, b = B::SQLunknown;
            // Twice: the plan's steps, then evalPred's entry.
            B::SQLBool again = B::SQLunknown;
            ASSERT_EQ(fast->evalPred(again, t, Tuple::null), 0);
            ASSERT_EQ(fast->evalPred(a, t, Tuple::null), 0);
            ASSERT_EQ(again, a);
            ASSERT_EQ(full->evalPred(b, Tuple::null, t), 0);
            ASSERT_EQ(a, b);
            const auto* va =
                static_cast<const StringAdt*>(fast->rightTree()->leftExpr()->getValue());
            ASSERT_EQ(std::string(va->str(), va->GetLength()), text);
            ++compared;
          }
        }
      }
    }
  }
  EXPECT_EQ(compared, 17 * 17 * 2 * 2 * 6);
}

// A group of more leaves than a chain runs at once pauses and goes on: and
// and or groups of every length around the pauses, decided by each leaf in
// turn or by none, a record one leaf after a pause hands on, and a text one
// refuses, all as the full way and the walk answer, values included.
TEST_F(ShortcutTest, LongGroupsGoOnPastTheirPauses) {
  const std::vector<AttrRec> rel = relation();
  const Bytes good = bytesOf(recordOf(groupRecordValue));
  // Leaf j: a = 7 (holds), a = 8 (fails) where it decides, or s = 'xy'
  // every third leaf; the leaf at unknownAt compares a null constant.
  const auto leafOf = [&](int j, bool left, bool decides, B::NodeType t, bool unknown) {
    const bool holds = t == B::_and ? !decides : decides;
    if (unknown)
      return compare(AdtInfo::_eq, attrExpr(rel[0], left), constExpr(nullOf(T::_Int4Adt)));
    if (j % 3 == 2)
      return compare(holds ? AdtInfo::_eq : AdtInfo::_neq, attrExpr(rel[1], left),
                     constExpr(strV("xy")));
    return compare(AdtInfo::_eq, attrExpr(rel[0], left), constExpr(intV(holds ? 7 : 8)));
  };
  struct Record {
    const char* what;
    std::function<void(Bytes&)> damage;
  };
  const std::vector<Record> records = {
      {"undamaged", [](Bytes&) {}},
      // s's offset into the header: its probe hands the record on.
      {"text offset into the header", [](Bytes& b) { b[15] = 4; }},
      {"text without its zero byte", [](Bytes& b) { std::fill(b.begin() + kFixed, b.end(), 'x'); }},
      {"record cut inside the last slot", [](Bytes& b) { b.resize(kFixed - 3); }},
  };
  int runs = 0;
  // Values read with sharing point into their records, and a leaf a short
  // cut skips keeps an earlier one's: every record is kept.
  std::vector<Bytes> kept;
  for (int leaves : {15, 16, 17, 32, 33, 40}) {
    for (B::NodeType t : {B::_and, B::_or}) {
      // -1: no leaf decides.
      for (int decider : {-1, 0, 15, 16, 17, 32, 39}) {
        if (decider >= leaves) continue;
        for (int unknownAt : {-1, 3, 16, 17}) {
          if (unknownAt >= leaves || unknownAt == decider) continue;
          const auto tree = [&](bool left) {
            auto n = leafOf(0, left, decider == 0, t, unknownAt == 0);
            for (int j = 1; j < leaves; ++j)
              n = boolean(t, std::move(n), leafOf(j, left, decider == j, t, unknownAt == j));
            return n;
          };
          const auto fast = tree(true), full = tree(false);
          for (const Record& rc : records) {
            SCOPED_TRACE(testing::Message()
                         << leaves << (t == B::_and ? " and" : " or") << ", decided by " << decider
                         << ", unknown at " << unknownAt << ", " << rc.what);
            kept.push_back(good);
            Bytes& rec = kept.back();
            rc.damage(rec);
            Tuple tp;
            tp.setData(rec.data(), static_cast<uint32_t>(rec.size()));
            B::SQLBool a = B::SQLfalse, b = B::SQLfalse, w = B::SQLfalse;
            em.Reset();
            // Twice: the first evaluation after the trees were built checks the
            // plan and runs its steps, the next runs the sole group's entry;
            // the same answer and report.
            const int ra = fast->evalPred(a, tp, Tuple::null);
            const std::string fastReport = internal();
            em.Reset();
            B::SQLBool again = B::SQLfalse;
            ASSERT_EQ(fast->evalPred(again, tp, Tuple::null), ra);
            ASSERT_EQ(internal(), fastReport);
            if (ra == 0) {
              ASSERT_EQ(again, a);
            }
            em.Reset();
            const int rb = full->evalPred(b, Tuple::null, tp);
            const std::string fullReport = internal();
            const int rw = walk(*fast, w, tp, Tuple::null);
            ASSERT_EQ(ra, rb);
            ASSERT_EQ(ra, rw);
            ASSERT_EQ(std::count(fastReport.begin(), fastReport.end(), '\n'),
                      std::count(fullReport.begin(), fullReport.end(), '\n'))
                << fastReport << "\n--\n"
                << fullReport;
            if (ra == 0) {
              ASSERT_EQ(a, b);
              ASSERT_EQ(a, w);
              // The decider decides whatever came before it; without one an
              // unknown leaf makes the group unknown.
              const B::SQLBool decides = t == B::_and ? B::SQLfalse : B::SQLtrue;
              const B::SQLBool none = t == B::_and ? B::SQLtrue : B::SQLfalse;
              ASSERT_EQ(a, decider >= 0 ? decides : unknownAt >= 0 ? B::SQLunknown : none);
            }
            std::vector<const baseAdt*> va, vw;
            values(*fast, va);
            values(*full, vw);
            ASSERT_EQ(va.size(), vw.size());
            for (size_t k = 0; k < va.size(); ++k) {
              ASSERT_EQ(va[k]->isNull(), vw[k]->isNull()) << "value " << k;
              if (!va[k]->isNull()) {
                ASSERT_FALSE(va[k]->notEqual(*vw[k])) << "value " << k;
              }
            }
            ++runs;
          }
        }
      }
    }
  }
  EXPECT_GT(runs, 500);
}

// The sole group's entry keeps the count of the last record that held it:
// records of other counts in turn, valid ones among them, are each checked
// anew, never read by another count's header.
TEST_F(ShortcutTest, RecordsOfOtherCountsInTurnAreCheckedAnew) {
  const Bytes good = bytesOf(recordOf([](int i) {
    std::mt19937 g(static_cast<uint32_t>(i));
    return i == 0 ? intV(7) : i == 1 ? strV("xy") : randomValue(i, g);
  }));
  const auto countOf = [&](uint32_t n) {
    Bytes b = good;
    for (int k = 0; k < 4; ++k)
      b[static_cast<size_t>(k)] = static_cast<unsigned char>(n >> (24 - 8 * k));
    return b;
  };
  struct Case {
    const char* what;
    Bytes rec;
    bool refused, refusedByOr;
  };
  // 7 and 8 attributes keep the bitmap's byte and the slots; 262 puts the
  // first slot at 40, past the text's offset; 1 holds a but not s; 100
  // attributes have a bitmap of 13 bytes over the slots (a's null bit
  // stays), the text after it, so such a record of 16 bytes is refused.
  Bytes cut = countOf(100);
  cut.resize(16);
  const std::vector<Case> cases = {
      {"six", good, false, false},          {"seven", countOf(7), false, false},
      {"262", countOf(262), true, false},   {"eight", countOf(8), false, false},
      {"one", countOf(1), true, false},     {"100", countOf(100), false, false},
      {"100 in 16 bytes", cut, true, true}, {"six again", good, false, false}};
  const std::vector<AttrRec> rel = relation();
  for (B::NodeType t : {B::_and, B::_or}) {
    const auto tree = [&](bool left) {
      return boolean(t, compare(AdtInfo::_eq, attrExpr(rel[0], left), constExpr(intV(7))),
                     compare(AdtInfo::_eq, attrExpr(rel[1], left), constExpr(strV("xy"))));
    };
    const auto fast = tree(true), full = tree(false);
    for (int round = 0; round < 3; ++round) {
      for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << (t == B::_and ? "and, " : "or, ") << c.what << ", round " << round);
        Tuple tp;
        tp.setData(const_cast<unsigned char*>(c.rec.data()), static_cast<uint32_t>(c.rec.size()));
        B::SQLBool a = B::SQLunknown, b = B::SQLunknown;
        const int ra = fast->evalPred(a, tp, Tuple::null);
        ASSERT_EQ(ra, full->evalPred(b, Tuple::null, tp));
        // An or decided by a = 7 never reads the text.
        ASSERT_EQ(ra, c.refused && (t == B::_and || c.refusedByOr) ? adtCORRUPT_ADT_DATA : 0);
        if (ra == 0) {
          ASSERT_EQ(a, b);
          ASSERT_EQ(a, B::SQLtrue);
        }
      }
    }
  }
}

}  // namespace
