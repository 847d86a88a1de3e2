// Expressions: attribute reads from either tuple, constants, function and
// method applications through the registry with the null rule, copies,
// equality and the kind tests.
#include "pred_expr.h"

#include <gtest/gtest.h>

#include "base_adt.h"
#include "func_id.h"
#include "tuple_fixture.h"

namespace {

// Two tuples give the tests opposite halves: row holds 7, "abc", 2 and 1.5 in its four attributes,
// while other holds 40 and nulls in the remaining three. Each can be passed to evaluate as the
// left or the right tuple, so one pair serves both reads and null cases.
class PredExprTest : public TupleTest {
 protected:
  void SetUp() override {
    TupleTest::SetUp();
    auto a = intV(7), b = strV("abc"), c = smallV(2), d = realV(1.5);
    ASSERT_EQ(buildWorked(row, a.get(), b.get(), c.get(), d.get()), 0);
    auto a2 = intV(40);
    // A null pointer in place of a value makes that attribute null; the null attribute test relies
    // on this for the string in other.
    ASSERT_EQ(buildWorked(other, a2.get(), nullptr, nullptr, nullptr), 0);
  }

  Tuple row, other;
};

// The second argument of attrExpr chooses the tuple: false reads the right one, true the left.
// Tuple::null stands for "no right tuple", which is an error for a right attribute but of no
// concern to a left one.
TEST_F(PredExprTest, RightTupleAttributeNeedsARightTuple) {
  const auto attrs = worked();
  auto right = attrExpr(attrs[0], false);
  // Drops messages of earlier steps, so that the text searched for below comes from this
  // evaluation.
  em.Reset();
  EXPECT_EQ(right->evaluate(row, Tuple::null), tarvCORRUPT_ARG_DATA);
  EXPECT_NE(user().find("argument data is corrupt"), std::string::npos) << user();
  // With a right tuple the same expression reads it.
  ASSERT_EQ(right->evaluate(row, other), 0);
  EXPECT_EQ(intOf(right->getValue()), 40);
  auto left = attrExpr(attrs[0], true);
  ASSERT_EQ(left->evaluate(row, Tuple::null), 0);
  EXPECT_EQ(intOf(left->getValue()), 7);
}

// One expression object is evaluated over several tuples in turn, as a scan would do, so a null
// seen in one tuple must not stick to the value read from the next.
TEST_F(PredExprTest, NullAttributeGivesANullValueAndANullResult) {
  const auto attrs = worked();
  auto s = attrExpr(attrs[1]);
  ASSERT_EQ(s->evaluate(other, Tuple::null), 0);
  EXPECT_TRUE(s->getValue()->isNull());
  ASSERT_EQ(s->evaluate(row, Tuple::null), 0);
  EXPECT_FALSE(s->getValue()->isNull());
  EXPECT_EQ(strOf(s->getValue()), "abc");

  // a + c's INT: INT + INT through the registry; a null argument gives a
  // null result, and the next tuple's non-null one a value again (the
  // evaluator clears the flag the registry set).
  auto sum = apply(AdtInfo::_int_plus, PredFuncEntry::_function, T::_Int4Adt,
                   list(attrExpr(attrs[0]), attrExpr(attrs[0], false)));
  // The first argument reads the left tuple and the second the right one: 7 from row plus 40 from
  // other gives 47.
  ASSERT_EQ(sum->evaluate(row, other), 0) << internal();
  EXPECT_FALSE(sum->getValue()->isNull());
  EXPECT_EQ(intOf(sum->getValue()), 47);
  Tuple nullA;
  ASSERT_EQ(buildWorked(nullA, nullptr, nullptr, nullptr, nullptr), 0);
  // A null operand is not a failure: the return code stays 0 and the null shows in the result's
  // flag.
  ASSERT_EQ(sum->evaluate(row, nullA), 0);
  EXPECT_TRUE(sum->getValue()->isNull());
  // The tuples change sides, so this is 40 + 7. The total is the same as before the null; the flag
  // is what has to change back.
  ASSERT_EQ(sum->evaluate(other, row), 0);
  EXPECT_FALSE(sum->getValue()->isNull());
  EXPECT_EQ(intOf(sum->getValue()), 47);
}

TEST_F(PredExprTest, MethodIsCalledOnItsFirstArgumentAndANullObjectGivesNull) {
  // SHIFT(point, dx, dy) as a method of the point.
  auto p = std::make_unique<PointAdt>(1, 2);
  // For a method, argument 0 is the object the call is made on and the others are its parameters:
  // (1, 2) shifted by 10 and 20 gives (11, 22).
  auto shift = apply(AdtInfo::_shift_point, PredFuncEntry::_method, T::_PointAdt,
                     list(constExpr(std::move(p)), constExpr(intV(10)), constExpr(intV(20))));
  ASSERT_EQ(shift->evaluate(row, Tuple::null), 0) << internal();
  const auto& moved = dynamic_cast<const PointAdt&>(*shift->getValue());
  EXPECT_EQ(moved.getX(), 11);
  EXPECT_EQ(moved.getY(), 22);
  auto nullPoint =
      apply(AdtInfo::_shift_point, PredFuncEntry::_method, T::_PointAdt,
            list(constExpr(nullOf(T::_PointAdt)), constExpr(intV(10)), constExpr(intV(20))));
  // Evaluating a method on a null object succeeds with a null result, as for a null operand of a
  // function.
  ASSERT_EQ(nullPoint->evaluate(row, Tuple::null), 0);
  EXPECT_TRUE(nullPoint->getValue()->isNull());
}

TEST_F(PredExprTest, FailuresArePassedUpWithTheirTraces) {
  const auto attrs = worked();
  // An argument that fails: its error with a "called " trace, and the
  // arguments after it are not evaluated.
  auto sum = apply(AdtInfo::_int_plus, PredFuncEntry::_function, T::_Int4Adt,
                   list(attrExpr(attrs[0], false), attrExpr(attrs[0])));
  em.Reset();
  // The sum returns the code its failing argument gave, unchanged, so a caller can still tell the
  // cause; the trace is added beside it.
  EXPECT_EQ(sum->evaluate(row, Tuple::null), tarvCORRUPT_ARG_DATA);
  EXPECT_NE(internal().find("called "), std::string::npos) << internal();
  // The second argument would read 7 from row. Its value still being 0 shows that evaluation
  // stopped at the first argument.
  EXPECT_EQ(intOf(sum->getFuncPtr()->getArgs()[1].getValue()), 0);
  // A call the registry refuses: its data-type error with "In call  ".
  auto max = std::make_unique<Int4Adt>(INT32_MAX);
  auto overflow = apply(AdtInfo::_int_plus, PredFuncEntry::_function, T::_Int4Adt,
                        list(constExpr(std::move(max)), constExpr(intV(1))));
  em.Reset();
  // INT32_MAX + 1 does not fit an INT. The registry's own code comes back from evaluate, not a
  // general one for a failed call.
  EXPECT_EQ(overflow->evaluate(row, Tuple::null), adtNUMERIC_OVERFLOW);
  EXPECT_NE(internal().find("In call  "), std::string::npos) << internal();
}

TEST_F(PredExprTest, UnknownApplicationKindSaysSoAndLeavesTheResult) {
  auto e = apply(AdtInfo::_int_plus, PredFuncEntry::_unknown, T::_Int4Adt,
                 list(constExpr(intV(1)), constExpr(intV(2))));
  // 99 is a marker: 1 + 2 would have stored 3, so finding 99 afterwards proves that the result was
  // not written.
  dynamic_cast<Int4Adt&>(*e->getValue()).setIntVal(99);
  // The message goes to the standard error stream and not to the error texts, so capturing has to
  // start before the evaluation.
  testing::internal::CaptureStderr();
  EXPECT_EQ(e->evaluate(row, Tuple::null), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "unknown type in applyFunc\n");
  EXPECT_EQ(intOf(e->getValue()), 99);
}

TEST_F(PredExprTest, ConstructionRefusesWhatCannotBeEvaluated) {
  PredExpr e;
  // Each row breaks the locator in one way: a negative offset, twice; chase set with size 4; and a
  // negative size.
  for (auto [offset, size, chase] : {std::tuple{-1, 4, false}, std::tuple{-5, 4, false},
                                     std::tuple{8, 4, true}, std::tuple{8, -1, false}}) {
    em.Reset();
    EXPECT_EQ(e.put(AdtInfo::AttrType(T::_Int4Adt), offset, size, 0, chase, true, false),
              tarvCORRUPT_ARG_DATA);
    // A refused put leaves the expression without kind or value, which is why the same object can
    // be used for every row and for the valid put after the loop.
    EXPECT_EQ(e.kind(), PredExpr::_unknown);
    EXPECT_EQ(e.getValue(), nullptr);
  }
  // The object id is a locator of its own.
  ASSERT_EQ(
      e.put(AdtInfo::AttrType(T::_OidAdt), AttrPredExpr::kOidOffset, 20, 0, false, true, true), 0);
  EXPECT_TRUE(e.isOidRef());
  PredFuncEntry entry;
  EXPECT_EQ(entry.init("f", 1, AdtInfo::_int_plus, 0, PredFuncEntry::_function,
                       AdtInfo::AttrType(T::_Int4Adt)),
            tarvCORRUPT_FUNC_TREE);
  EXPECT_EQ(e.put(new PredFuncEntry), tarvCORRUPT_FUNC_TREE);
  // A type the registry cannot make: the attribute keeps its locator and
  // has no value, and evaluating it is an error, not a crash.
  em.Reset();
  // Here the kind is set although put fails, unlike after a refused locator. A caller has to look
  // at the return code, as isAttribute alone does not tell that there is a value.
  EXPECT_NE(e.put(AdtInfo::AttrType(T::_VideoAdt), 8, 4, 0, false, true, false), 0);
  EXPECT_TRUE(e.isAttribute());
  EXPECT_EQ(e.getValue(), nullptr);
  EXPECT_EQ(e.evaluate(row, Tuple::null), tarvCORRUPT_ARG_DATA);
}

TEST_F(PredExprTest, ObjectIdReferenceReadsTheTuplesId) {
  TV_Oid id;
  id.page = 1234;
  row.setOid(id);
  PredExpr e;
  ASSERT_EQ(
      e.put(AdtInfo::AttrType(T::_OidAdt), AttrPredExpr::kOidOffset, 20, 0, false, false, true), 0);
  // The locator was put for the right tuple, so row, which carries page 1234, is passed second.
  ASSERT_EQ(e.evaluate(other, row), 0);
  EXPECT_EQ(dynamic_cast<StandInOidAdt&>(*e.getValue()).oid.page, 1234u);
}

TEST_F(PredExprTest, ConstantIsACopyAndCloneIsIndependent) {
  auto v = intV(5);
  PredExpr c;
  ASSERT_EQ(c.put(v.get()), 0);
  // Changing the source after put shows that the expression holds its own value: 5 stays 5.
  dynamic_cast<Int4Adt&>(*v).setIntVal(6);
  EXPECT_EQ(intOf(c.getValue()), 5);
  EXPECT_NE(c.getValue(), v.get());
  // A null constant stays null.
  auto n = nullOf(T::_StringAdt);
  PredExpr nc;
  ASSERT_EQ(nc.put(n.get()), 0);
  EXPECT_TRUE(nc.getValue()->isNull());
  std::unique_ptr<PredExpr> ncc(nc.clone());
  EXPECT_TRUE(ncc->getValue()->isNull());

  const auto attrs = worked();
  auto sum = apply(AdtInfo::_int_plus, PredFuncEntry::_function, T::_Int4Adt,
                   list(attrExpr(attrs[0]), constExpr(intV(100))));
  ASSERT_EQ(sum->evaluate(row, Tuple::null), 0);
  std::unique_ptr<PredExpr> copy(sum->clone());
  // The clone is evaluated over another tuple, 40 + 100 = 140, while the original must keep both
  // its result, 107, and its argument's value, 7. Sharing the entry or an argument's value would
  // overwrite one of them.
  ASSERT_EQ(copy->evaluate(other, Tuple::null), 0);
  EXPECT_EQ(intOf(copy->getValue()), 140);
  EXPECT_EQ(intOf(sum->getValue()), 107);
  EXPECT_EQ(intOf(sum->getFuncPtr()->getArgs()[0].getValue()), 7);
  EXPECT_NE(copy->getFuncPtr(), sum->getFuncPtr());
  // Equality concerns what the expressions compute and not their latest results, which are 140 and
  // 107 here.
  EXPECT_TRUE(copy->equals(*sum));
}

// A name is kept at its length, cut to 79 characters; renaming from the
// expression's own name (or a part of it) reads it before it is replaced,
// and clone, copy and cleanup keep the name as the kind is kept.
TEST_F(PredExprTest, NamesAreCutTo79AndSurviveRenamesAndCopies) {
  // The lengths lie on both sides of the limit: 79 is kept whole, 80 loses its last character, and
  // 300 is cut to its first 79.
  const std::string n79(79, 'n'), n80 = n79 + "x", n300(300, 'q');
  const struct {
    const char* name;
    std::string kept;
  } cases[] = {{nullptr, ""}, {"", ""}, {"a", "a"}, {"STORE_NAME", "STORE_NAME"},
               {n79.c_str(), n79}, {n80.c_str(), n79}, {n300.c_str(), n300.substr(0, 79)}};
  for (const auto& c : cases) {
    PredExpr e;
    // An earlier name makes the null and empty cases meaningful: both must clear it, not leave it
    // in place.
    e.setName("before");
    e.setName(c.name);
    EXPECT_EQ(e.attrName(), c.kept) << (c.name != nullptr ? c.name : "(null)");
  }

  PredExpr e;
  e.setName("TOTAL_ALLOCATED_PAGES");
  e.setName(e.attrName());
  EXPECT_STREQ(e.attrName(), "TOTAL_ALLOCATED_PAGES");
  // The source lies inside the name being replaced: skipping the six characters of "TOTAL_" leaves
  // "ALLOCATED_PAGES".
  e.setName(e.attrName() + 6);
  EXPECT_STREQ(e.attrName(), "ALLOCATED_PAGES");

  const auto attrs = worked();
  auto a = attrExpr(attrs[0]);
  a->setName("a$R");
  std::unique_ptr<PredExpr> cl(a->clone());
  PredExpr cp;
  cp.setName("old");
  cp.copy(*a);
  // Renaming and then destroying the original shows that the clone and the copy each keep the text
  // themselves, not a pointer into the original.
  a->setName("changed");
  EXPECT_STREQ(cl->attrName(), "a$R");
  EXPECT_STREQ(cp.attrName(), "a$R");
  a.reset();
  EXPECT_STREQ(cl->attrName(), "a$R");
  cl->cleanup();
  EXPECT_STREQ(cl->attrName(), "a$R");
}

TEST_F(PredExprTest, Equality) {
  const auto attrs = worked();
  auto one = constExpr(intV(1)), oneAgain = constExpr(intV(1)), two = constExpr(intV(2)),
       realOne = constExpr(realV(1.0));
  EXPECT_TRUE(one->equals(*oneAgain));
  EXPECT_FALSE(one->equals(*two));
  EXPECT_FALSE(one->equals(*realOne));  // INT 1 and REAL 1.0: other type ids

  PredExpr a, b;
  ASSERT_EQ(a.put(attrs[0].type, 8, 4, 0, false, true, false), 0);
  ASSERT_EQ(b.put(attrs[0].type, 8, 4, 0, false, true, true), 0);
  EXPECT_TRUE(a.equals(b));  // the not-null flag plays no part
  ASSERT_EQ(b.put(attrs[0].type, 8, 4, 0, false, false, false), 0);
  EXPECT_FALSE(a.equals(b));  // other tuple
  EXPECT_FALSE(a.equals(*one));

  // The other three each differ from f in a single point: g in the name, h in the registration
  // number, k in the constant argument. The name is a label and does not count.
  auto f = apply(AdtInfo::_int_plus, PredFuncEntry::_function, T::_Int4Adt,
                 list(attrExpr(attrs[0]), constExpr(intV(1))), "plus", 3);
  auto g = apply(AdtInfo::_int_plus, PredFuncEntry::_function, T::_Int4Adt,
                 list(attrExpr(attrs[0]), constExpr(intV(1))), "another name", 3);
  auto h = apply(AdtInfo::_int_plus, PredFuncEntry::_function, T::_Int4Adt,
                 list(attrExpr(attrs[0]), constExpr(intV(1))), "plus", 4);
  auto k = apply(AdtInfo::_int_plus, PredFuncEntry::_function, T::_Int4Adt,
                 list(attrExpr(attrs[0]), constExpr(intV(2))), "plus", 3);
  EXPECT_TRUE(f->equals(*g));
  EXPECT_FALSE(f->equals(*h));  // registration number
  EXPECT_FALSE(f->equals(*k));  // an argument
}

TEST_F(PredExprTest, KindTests) {
  struct Case {
    PredFuncEntry::FuncType kind;
    AdtInfo::FuncId id;
    bool aggregate, count;
  };
  // The function id alone does not make an aggregate: _count_agg applied as a function or a method
  // is neither an aggregate nor a count. Both the kind and the id have to match.
  for (const Case& c : {Case{PredFuncEntry::_aggregate, AdtInfo::_count_agg, true, true},
                        Case{PredFuncEntry::_aggregate, AdtInfo::_sum_agg_integers, true, false},
                        Case{PredFuncEntry::_function, AdtInfo::_count_agg, false, false},
                        Case{PredFuncEntry::_method, AdtInfo::_count_agg, false, false}}) {
    SCOPED_TRACE(c.id);
    auto e = apply(c.id, c.kind, T::_Int4Adt, list(constExpr(intV(1)), constExpr(intV(0))));
    EXPECT_EQ(e->isAggregate(), c.aggregate);
    EXPECT_EQ(e->isCountAggregate(), c.count);
    EXPECT_EQ(e->getFuncPtr()->isCountAggregate(), c.count);
    EXPECT_TRUE(e->isFunction());
    EXPECT_FALSE(e->isConstant() || e->isAttribute() || e->isOidRef());
  }
  // Pins the numeric value of the id, so that renumbering the function ids shows up here.
  EXPECT_EQ(AdtInfo::_count_agg, 40);
}

// flipOp gives the operator for swapped operands, not the negation: 3 < 5 is 5 > 3, so _lt becomes
// _gt and not _ge. Symmetric operators stay as they are, and null tests, having one operand, have
// no swapped form.
TEST(FlipOp, ComparisonsTurnAroundAndTheRestIsNoOperator) {
  using A = AdtInfo;
  const std::pair<A::Operators, A::Operators> cases[] = {
      {A::_eq, A::_eq},           {A::_neq, A::_neq},
      {A::_lt, A::_gt},           {A::_le, A::_ge},
      {A::_gt, A::_lt},           {A::_ge, A::_le},
      {A::_overlap, A::_overlap}, {A::_notoverlap, A::_notoverlap},
      {A::_isnull, A::_noop},     {A::_isnotnull, A::_noop},
      {A::_noop, A::_noop}};
  for (auto [op, want] : cases) EXPECT_EQ(flipOp(op), want) << op;
}

}  // namespace
