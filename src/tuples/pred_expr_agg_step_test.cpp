// The built-in aggregates whose step an application calls straight: over a
// table of aggregates and rows (null operands and a null state among them)
// the application folds exactly as the registry's call through a frame,
// the result's flag cleared first, does; with the state as the result too.
#include <gtest/gtest.h>

#include <sstream>

#include "ascii_writer.h"
#include "count_approx.h"
#include "hist_adt.h"
#include "pred_expr.h"
#include "tuple_fixture.h"
#include "udf_input.h"

namespace {

class AggStepTest : public TupleTest {
 protected:
  static std::string textOf(baseAdt* v) {
    if (v->isNull()) return "<null>";
    std::ostringstream s;
    {
      AsciiWriter w(s);
      if (v->memToAscii(w) != 0) return "<no text>";
    }
    return s.str();
  }
  // Operand value d of type t (an integer type its truncation, 77 beyond
  // its range; a STRING its text).
  static void setRow(baseAdt* v, AdtInfo::_AttrType t, double d, bool null) {
    const int32_t n = d > 1e4 ? 77 : static_cast<int32_t>(d);
    switch (t) {
      case T::_RealAdt:
        static_cast<RealAdt*>(v)->setRealVal(d);
        break;
      case T::_Int4Adt:
        static_cast<Int4Adt*>(v)->setIntVal(n);
        break;
      case T::_Int2Adt:
        ASSERT_EQ(static_cast<Int2Adt*>(v)->setIntVal(n), 0);
        break;
      default: {
        StringAdt s(std::to_string(d).c_str());
        ASSERT_EQ(v->copy(s), 0);
      }
    }
    v->setNullFlag(null);
  }
  static std::unique_ptr<baseAdt> stateOf(AdtInfo::_AttrType t, bool null) {
    if (t == T::_CountApproxAdt) {
      auto c = std::make_unique<CountApproxAdt>();
      c->setNullFlag(null);
      return c;
    }
    if (t == T::_HistAdt) {
      auto h = std::make_unique<HistAdt>();
      h->setNullFlag(null);
      return h;
    }
    auto v = make(t);
    v->setNullFlag(null);
    return v;
  }
};

struct Case {
  AdtInfo::FuncId f;
  AdtInfo::_AttrType operand;  // ignored for a COUNT of rows
  AdtInfo::_AttrType state;
  AdtInfo::_AttrType ret;
  bool rowCount;
};

TEST_F(AggStepTest, StraightStepFoldsAsTheRegistryCall) {
  using A = AdtInfo;
  const Case cases[] = {
      {A::_sum_agg_reals, T::_RealAdt, T::_RealAdt, T::_RealAdt, false},
      {A::_avg_agg_reals, T::_RealAdt, T::_RealAdt, T::_RealAdt, false},
      {A::_min_agg_reals, T::_RealAdt, T::_RealAdt, T::_RealAdt, false},
      {A::_max_agg_reals, T::_RealAdt, T::_RealAdt, T::_RealAdt, false},
      {A::_count_agg, T::_Int4Adt, T::_Int4Adt, T::_Int4Adt, false},
      {A::_count_agg, T::_RealAdt, T::_Int4Adt, T::_Int4Adt, false},
      {A::_count_agg, T::_StringAdt, T::_Int4Adt, T::_Int4Adt, false},
      // Another operand class goes the registry's way: the same answer.
      {A::_count_agg, T::_Int2Adt, T::_Int4Adt, T::_Int4Adt, false},
      {A::_count_agg, T::_Int4Adt, T::_Int4Adt, T::_Int4Adt, true},
      {A::_countApprox_gather, T::_Int4Adt, T::_CountApproxAdt, T::_CountApproxAdt, false},
      {A::_hist_gather, T::_Int4Adt, T::_HistAdt, T::_HistAdt, false},
      // Values of other classes than the step takes: refused either way.
      {A::_sum_agg_reals, T::_Int4Adt, T::_RealAdt, T::_RealAdt, false},
      {A::_hist_gather, T::_RealAdt, T::_HistAdt, T::_HistAdt, false},
  };
  // Operand rows: a null among them, and a value that ties.
  const double rows[] = {3.5, -1.0, 0.0, 1e300, 7.0, -1.0, 2.0};
  const bool nullRow[] = {false, false, true, false, false, false, true};
  for (const Case& c : cases) {
    for (const bool lent : {false, true}) {
      for (const bool nullState : {false, true}) {
        SCOPED_TRACE(testing::Message() << "function " << c.f << " operand " << c.operand
                                        << (lent ? " lent" : "") << (nullState ? " null" : ""));
        const bool rowCount = c.rowCount;
        std::vector<std::unique_ptr<PredExpr>> args;
        if (!rowCount) args.push_back(constExpr(make(c.operand)));
        args.push_back(constExpr(intV(0)));
        args.push_back(constExpr(stateOf(c.state, nullState)));
        auto e = apply(c.f, PredFuncEntry::_aggregate, c.ret, std::move(args));
        PredFuncEntry* entry = e->getFuncPtr();
        PredExpr* a = entry->getArgs();
        baseAdt* counter = entry->getAggCounter();
        baseAdt* state = entry->getAggResult();
        // The registry's call on copies of its own.
        std::unique_ptr<baseAdt> operand = rowCount ? nullptr : make(c.operand);
        auto refCounter = intV(0);
        auto refState = stateOf(c.state, nullState);
        std::unique_ptr<baseAdt> refOwn = make(c.ret);
        baseAdt* refResult = refOwn.get();
        // A lent state is the application's value as well.
        if (lent) {
          e->setValue(state, false);
          refResult = refState.get();
        }
        for (size_t r = 0; r < std::size(rows); ++r) {
          SCOPED_TRACE(r);
          if (!rowCount) {
            setRow(a[0].getValue(), c.operand, rows[r], nullRow[r]);
            setRow(operand.get(), c.operand, rows[r], nullRow[r]);
          }
          const int got = e->evaluate(Tuple::null, Tuple::null);
          baseAdt* frameArgs[2] = {refCounter.get(), refState.get()};
          UdfInput frame;
          frame.init(operand.get(), 2, frameArgs, c.f);
          UdfServices services;
          refResult->setNullFlag(false);
          const int want = tarvAdtInfo.dispatch(frame, refResult, services);
          ASSERT_EQ(got != 0, want != 0) << got << " " << want;
          if (want != 0) break;
          EXPECT_EQ(textOf(counter), textOf(refCounter.get()));
          EXPECT_EQ(textOf(state), textOf(refState.get()));
          EXPECT_EQ(e->getValue()->isNull(), refResult->isNull());
        }
        if (lent) e->setValue(nullptr, false);
      }
    }
  }
}

}  // namespace
