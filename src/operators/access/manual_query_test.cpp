// The first query driven by hand, without plan text: on a data server of
// this process with two disks the session's scheduler runs a plan that
// creates the result relation's stores (CreateExtent), then HeapFile ->
// Select -> FinalResult, into which the rewriting inserts the Store; the
// result relation then holds on its disks what a filter written by hand
// keeps of the same stored tuples.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "access/select.h"
#include "admission.h"
#include "framework/plan_placeholders.h"
#include "integer_adt.h"
#include "load/create_stores.h"
#include "pred_expr.h"
#include "probe_operators.h"
#include "query_world.h"
#include "relation_world.h"
#include "schedule/new_scheduler.h"
#include "store_lookup.h"
#include "w_endian.h"

namespace {

using operators_testing::AdmissionScope;
using operators_testing::placementOf;
using operators_testing::RecordBytes;
using operators_testing::RelationWorld;
using operators_testing::TwoDiskRelations;

class ManualQuery : public TupleTest {
 protected:
  void SetUp() override {
    TupleTest::SetUp();
    for (const char* r : {"R", "RES"})
      rels.add(r, {{"a", AdtInfo::_Int4Adt, true}, {"b", AdtInfo::_Int4Adt, true}},
               std::strcmp(r, "R") == 0 ? 1 : 2);
  }
  RecordBytes row(int32_t a, int32_t b) {
    std::vector<AttrRec> attrs = rels.attrsOf("R");
    Int4Adt va(a), vb(b);
    baseAdt* values[2] = {&va, &vb};
    Tuple t;
    EXPECT_EQ(t.buildTupleData(2, attrs.data(), values, rels.rec("R").fixedObjLen, true), 0);
    return RecordBytes(t.body(), t.body() + t.length());
  }
  std::unique_ptr<PredExpr> attribute(int n) {
    const AttrRec& a = rels.attrsOf("R")[static_cast<size_t>(n)];
    auto e = std::make_unique<PredExpr>();
    EXPECT_EQ(e->put(a.type, a.offset, a.length, static_cast<uint32_t>(n), false, true, true), 0);
    return e;
  }

  FakeCatalog types;
  TwoDiskRelations rels{types};
  MemManager memory{{1000}};
  ThreadManager threads{1};
};

TEST_F(ManualQuery, TheResultRelationHoldsWhatAHandFilterKeeps) {
  // Four workers: the selections and the stores they feed run at once.
  RelationWorld w(2, 4);
  const AdmissionScope managers(memory, threads);
  w.session.catObj = &rels;
  std::vector<RecordBytes> stored[2];
  for (int i = 0; i < 40; ++i) stored[i % 2].push_back(row(i % 7, i));
  for (int d : {0, 1}) w.makeFile(d, "db.R", stored[d]);
  constexpr int32_t k = 3;

  int created = -1, queried = -1;
  char_array_t result;
  std::string errors;
  Endpoint self = w.harness.world.port();
  Endpoint control = w.harness.world.port();
  session_testing::run_session(w.session, [&](tarvthread_t& t) {
    operators_testing::useSessionPorts(t, self, control);
    NewScheduler s;
    // The stores of the result relation first, on every disk of its
    // partitioning.
    created = operators_testing::createStores(s, "RES", errors);
    if (created != 0) return;

    // SELECT a, b FROM R WHERE a > k into RES.
    auto* heap = new HeapFile;
    ASSERT_EQ(heap->initialize(char_array_t("R", "")), 0);
    auto c = std::make_unique<PredExpr>();
    Int4Adt kv(k);
    ASSERT_EQ(c->put(&kv), 0);
    PredTreeNode pred;
    ASSERT_EQ(pred.setPredicate(AdtInfo::_gt, attribute(0), std::move(c)), 0);
    ProjList proj;
    proj.initialize(2);
    ASSERT_EQ(proj.put("a", attribute(0).release(), ""), 0);
    ASSERT_EQ(proj.put("b", attribute(1).release(), ""), 0);
    auto* select = new Select;
    ASSERT_EQ(
        select->initialize(heap, char_array_t("RES", ""), false, pred, proj, OptimizerEstimates()),
        0);
    auto* final = new FinalResult;
    ASSERT_EQ(final->initialize(select, char_array_t("RES", ""), false, true), 0);
    ASSERT_EQ(s.addAnOperator(final, nullptr), 0);
    ASSERT_EQ(s.completeOperatorTree(true), 0);
    queried = s.executePlan();
    errors = BaseErrorManager::MyErrorManager()->GetInternalErrorString();
    EXPECT_EQ(s.getResultRelationName(result), 0);
    ASSERT_EQ(s.reset(), 0);
  });
  ASSERT_EQ(created, 0) << errors;
  ASSERT_EQ(queried, 0) << errors;
  EXPECT_STREQ(result, "RES");

  // The hand filter over the same stored tuples.
  std::vector<RecordBytes> want;
  for (const auto& part : stored)
    for (const RecordBytes& r : part)
      if (static_cast<int32_t>(w_be::load32(r.data() + 8)) > k) want.push_back(r);
  operators_testing::storesSeen().clear();
  operators_testing::recordsSeen().clear();
  operators_testing::LendCode lend(tarv_op_t::SCAN);
  operators_testing::StoreLookup look;
  look.names = {"db.RES"};
  look.readRecords = true;
  look.setPlacement(placementOf({{0, 1}}));
  ASSERT_EQ(w.run(look).wait, 0);
  std::vector<RecordBytes> got;
  for (int d : {0, 1}) {
    const std::pair<int, std::string> key(d, "db.RES");
    EXPECT_EQ(operators_testing::storesSeen()[key].second, smlevel_3::t_regular) << d;
    const auto& part = operators_testing::recordsSeen()[key];
    got.insert(got.end(), part.begin(), part.end());
  }
  EXPECT_FALSE(want.empty());
  EXPECT_EQ(operators_testing::sortedTexts(got), operators_testing::sortedTexts(want));
  for (stats_entry_t* e : w.session.stats_queue) delete e;
  w.session.stats_queue.clear();
}

}  // namespace
