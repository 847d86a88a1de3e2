// For the join query tests: the plans they run through the session's
// scheduler, built over the test's fake relations. R and S have their join
// attribute first; a result relation and the join's temporary output
// "__QTMPF_J" take one attribute of each side.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "access/select.h"
#include "error_manager.h"
#include "framework/plan_placeholders.h"
#include "join/hybrid_join.h"
#include "join/nl_idx_join.h"
#include "join/nl_join.h"
#include "pred_expr.h"
#include "schedule/new_scheduler.h"
// The tuple layer's fixture, not the catalog's of the same name.
#include "../../tuples/testing/relation_fixture.h"

namespace operators_testing {

// The attribute expression of rels' relation's attribute i, of the left or
// the right input.
inline std::unique_ptr<PredExpr> attrOf(FakeRelations& rels, const char* relation, int i,
                                        bool left) {
  return TupleTest::attrExpr(rels.attrsOf(relation)[static_cast<size_t>(i)], left);
}

// The projection of R's attribute r and S's attribute s, named as result's.
inline void projectPair(FakeRelations& rels, const char* result, int r, int s, ProjList& proj) {
  proj.initialize(2);
  const std::vector<AttrRec>& names = rels.attrsOf(result);
  EXPECT_EQ(proj.put(names[0].name, attrOf(rels, "R", r, true).release(), ""), 0);
  EXPECT_EQ(proj.put(names[1].name, attrOf(rels, "S", s, false).release(), ""), 0);
}

// The last operator of a plan into result added to sch and the tree
// completed: 0 or the failure, with the session's text.
inline int finishPlan(NewScheduler& sch, RealOperator* last, const char* result) {
  auto* final = new FinalResult;
  if (int e = final->initialize(last, char_array_t(result, ""), false, true)) {
    delete final;
    return e;
  }
  if (int e = sch.addAnOperator(final, nullptr)) return e;
  return sch.completeOperatorTree(true);
}

// SELECT R.b, S.y FROM R, S WHERE R.a = S.x into result, by a HybridJoin of
// the stored relations, or of Selects over each that keep every tuple (into
// "__QTMPF_R" and "__QTMPF_S").
inline int addHashJoin(NewScheduler& sch, FakeRelations& rels, bool stored, const char* result) {
  auto* hr = new HeapFile;
  auto* hs = new HeapFile;
  RealOperator* in[2] = {hr, hs};
  if (hr->initialize(char_array_t("R", "")) != 0 || hs->initialize(char_array_t("S", "")) != 0) {
    delete hr;
    delete hs;
    return tarvFAILURE;
  }
  const char* names[2] = {"R", "S"};
  const char* temps[2] = {"__QTMPF_R", "__QTMPF_S"};
  for (int i = 0; i < 2 && !stored; ++i) {
    ProjList all;
    all.initialize(2);
    for (int k = 0; k < 2; ++k)
      EXPECT_EQ(all.put(rels.attrsOf(names[i])[static_cast<size_t>(k)].name,
                        attrOf(rels, names[i], k, true).release(), ""),
                0);
    auto* s = new Select;
    PredTreeNode keepAll;
    if (int e = s->initialize(static_cast<HeapFile*>(in[i]), char_array_t(temps[i], ""), true,
                              keepAll, all, OptimizerEstimates())) {
      delete s;
      return e;
    }
    in[i] = s;
  }
  PredTreeNode pred, none;
  EXPECT_EQ(
      pred.setPredicate(AdtInfo::_eq, attrOf(rels, "R", 0, true), attrOf(rels, "S", 0, false)), 0);
  ProjList proj;
  projectPair(rels, result, 1, 1, proj);
  OptimizerEstimates est;
  est.input0Tuples = 300;
  est.input0Pages = 2;
  auto* join = new HybridJoin;
  if (int e = join->initialize(in[0], in[1], pred, none, "__QTMPF_J", true, proj, est)) {
    delete join;
    return e;
  }
  return finishPlan(sch, join, result);
}

// R and S joined by pred into result, projecting R's attribute r and S's
// attribute s: an NlIdxJoin over S's index with the residual predicate, or
// an NlJoin, input 0 estimated at pages pages.
inline int addNlJoin(NewScheduler& sch, FakeRelations& rels, bool indexed, const PredTreeNode& pred,
                     const PredTreeNode& residual, uint32_t pages, int r, int s,
                     const char* result) {
  auto* hr = new HeapFile;
  auto* hs = new HeapFile;
  if (hr->initialize(char_array_t("R", "")) != 0 || hs->initialize(char_array_t("S", "")) != 0) {
    delete hr;
    delete hs;
    return tarvFAILURE;
  }
  ProjList proj;
  projectPair(rels, result, r, s, proj);
  OptimizerEstimates est;
  est.input0Pages = pages;
  std::unique_ptr<RealOperator> join;
  int made = -1;
  if (indexed) {
    auto* j = new NlIdxJoin;
    join.reset(j);
    made = j->initialize(hr, hs, char_array_t("__QTMPF_J", ""), true, pred, residual, proj, est);
  } else {
    auto* j = new NlJoin;
    join.reset(j);
    made = j->initialize(hr, hs, char_array_t("__QTMPF_J", ""), true, pred, proj, est);
  }
  if (made != 0) return made;
  return finishPlan(sch, join.release(), result);
}

}  // namespace operators_testing
