// A hash join query run through the scheduler on a data server of this
// process with two disks: Select over HeapFile R and over HeapFile S, both
// split on their join attributes, -> HybridJoin (one instance, two phases)
// -> FinalResult, before which the rewriting inserts the store; the result
// relation then holds what a nested loop over the same stored tuples finds,
// in memory and with every partition but the last spilled.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "access/select.h"
#include "admission.h"
#include "client_desc.h"
#include "framework/plan_placeholders.h"
#include "hang_guard.h"
#include "integer_adt.h"
#include "join/hybrid_join.h"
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

// MEMORY set for the scope of a case, unset after it. 4000 bytes hold about
// a third of R's 300 buffered tuples, so the lowest partitions spill;
// PARTITION 0 keeps them to 5, so that the spill files fit the test's small
// volume.
struct MemoryVariable {
  explicit MemoryVariable(const char* value) {
    if (value == nullptr) return;
    setenv("MEMORY", value, 1);
    setenv("PARTITION", "0", 1);
  }
  ~MemoryVariable() {
    unsetenv("MEMORY");
    unsetenv("PARTITION");
  }
};

class JoinQuery : public TupleTest {
 protected:
  // Database "db": R (a, b), S (x, y) and the result RES (b, y), every
  // attribute INT NOT NULL, with the temporary outputs the plan names.
  void SetUp() override {
    TupleTest::SetUp();
    using T = AdtInfo;
    rels.add("R", {{"a", T::_Int4Adt, true}, {"b", T::_Int4Adt, true}}, 1);
    rels.add("S", {{"x", T::_Int4Adt, true}, {"y", T::_Int4Adt, true}}, 2);
    rels.add("RES", {{"b", T::_Int4Adt, true}, {"y", T::_Int4Adt, true}}, 3);
    // The join's own output, temporary: one instance per node.
    rels.add("__QTMPF_R", {{"a", T::_Int4Adt, true}, {"b", T::_Int4Adt, true}}, 5);
    rels.add("__QTMPF_S", {{"x", T::_Int4Adt, true}, {"y", T::_Int4Adt, true}}, 6);
    rels.add("__QTMPF_J", {{"b", T::_Int4Adt, true}, {"y", T::_Int4Adt, true}}, 4);
  }
  RecordBytes row(const char* rel, int32_t a, int32_t b) {
    std::vector<AttrRec> attrs = rels.attrsOf(rel);
    Int4Adt va(a), vb(b);
    baseAdt* values[2] = {&va, &vb};
    Tuple t;
    EXPECT_EQ(t.buildTupleData(2, attrs.data(), values, rels.rec(rel).fixedObjLen, true), 0);
    return RecordBytes(t.body(), t.body() + t.length());
  }
  const AttrRec& attrOf(const char* rel, int i) {
    return rels.attrsOf(rel)[static_cast<size_t>(i)];
  }

  FakeCatalog types;
  TwoDiskRelations rels{types};
  MemManager memory{{1000}};
  ThreadManager threads{1};
};

TEST_F(JoinQuery, TheResultRelationHoldsWhatANestedLoopFinds) {
  // The join reads either selections over R and S, one instance on the node,
  // or the stored relations themselves through the scans the rewriting
  // inserts, then placed where input 0 lies: an instance per disk, each
  // with its share of both inputs' hash.
  for (const bool stored : {false, true})
    for (const char* memory : {static_cast<const char*>(nullptr), "4000"}) {
      SCOPED_TRACE(std::string(stored ? "stored inputs, " : "selected inputs, ") +
                   (memory == nullptr ? "in memory" : "spilled"));
      const MemoryVariable env(memory);
      RelationWorld w(2, 10);
      const AdmissionScope managers(this->memory, threads);
      w.session.catObj = &rels;
      std::vector<RecordBytes> r[2], s[2];
      std::vector<std::pair<int32_t, int32_t>> rs, ss;
      for (int i = 0; i < 300; ++i) {
        const int32_t k = i % 3 == 0 ? 7 : i % 41;  // duplicates and a heavy key
        rs.emplace_back(k, i);
        r[i % 2].push_back(row("R", k, i));
      }
      for (int i = 0; i < 200; ++i) {
        const int32_t k = i % 5 == 0 ? 7 : i % 53;
        ss.emplace_back(k, 1000 + i);
        s[i % 2].push_back(row("S", k, 1000 + i));
      }
      for (int d : {0, 1}) {
        w.makeFile(d, "db.R", r[d]);
        w.makeFile(d, "db.S", s[d]);
      }
      int created = -1, queried = -1;
      std::string errors;
      Endpoint self = w.harness.world.port();
      Endpoint control = w.harness.world.port();
      session_testing::run_session(w.session, [&](tarvthread_t& t) {
        operators_testing::useSessionPorts(t, self, control);
        NewScheduler sch;
        created = operators_testing::createStores(sch, "RES", errors);
        if (created != 0) return;

        // SELECT R.b, S.y FROM R, S WHERE R.a = S.x into RES.
        auto* hr = new HeapFile;
        ASSERT_EQ(hr->initialize(char_array_t("R", "")), 0);
        auto* hs = new HeapFile;
        ASSERT_EQ(hs->initialize(char_array_t("S", "")), 0);
        PredTreeNode pred, none;
        ASSERT_EQ(pred.setPredicate(AdtInfo::_eq, attrExpr(attrOf("R", 0), true),
                                    attrExpr(attrOf("S", 0), false)),
                  0);
        ProjList proj;
        proj.initialize(2);
        ASSERT_EQ(proj.put("b", attrExpr(attrOf("R", 1), true).release(), ""), 0);
        ASSERT_EQ(proj.put("y", attrExpr(attrOf("S", 1), false).release(), ""), 0);
        OptimizerEstimates est;
        est.input0Tuples = 300;
        est.input0Pages = 2;
        // Each input read on every disk by a selection that keeps every tuple,
        // or stored.
        RealOperator* sel[2] = {nullptr, nullptr};
        HeapFile* heaps[2] = {hr, hs};
        const char* names[2] = {"R", "S"};
        const char* temps[2] = {"__QTMPF_R", "__QTMPF_S"};
        for (int i = 0; i < 2 && !stored; ++i) {
          ProjList all;
          all.initialize(2);
          for (int k = 0; k < 2; ++k)
            ASSERT_EQ(all.put(attrOf(names[i], k).name,
                              attrExpr(attrOf(names[i], k), true).release(), ""),
                      0);
          auto* s = new Select;
          PredTreeNode keepAll;
          ASSERT_EQ(s->initialize(heaps[i], char_array_t(temps[i], ""), true, keepAll, all,
                                  OptimizerEstimates()),
                    0);
          sel[i] = s;
        }
        auto* join = new HybridJoin;
        RealOperator* in0 = stored ? static_cast<RealOperator*>(hr) : sel[0];
        RealOperator* in1 = stored ? static_cast<RealOperator*>(hs) : sel[1];
        ASSERT_EQ(join->initialize(in0, in1, pred, none, "__QTMPF_J", true, proj, est), 0)
            << BaseErrorManager::MyErrorManager()->GetInternalErrorString();
        auto* final = new FinalResult;
        ASSERT_EQ(final->initialize(join, char_array_t("RES", ""), false, true), 0);
        ASSERT_EQ(sch.addAnOperator(final, nullptr), 0);
        ASSERT_EQ(sch.completeOperatorTree(true), 0);
        // The second phase's input must reach the join: a plan that waits
        // for it without end fails here.
        const operators_testing::HangGuard guard("the join query", 60);
        queried = sch.executePlan();
        errors = BaseErrorManager::MyErrorManager()->GetInternalErrorString();
        ASSERT_EQ(sch.reset(), 0);
      });
      ASSERT_EQ(created, 0) << errors;
      ASSERT_EQ(queried, 0) << errors;

      std::vector<RecordBytes> want;
      for (const auto& a : rs)
        for (const auto& b : ss)
          if (a.first == b.first) want.push_back(row("RES", a.second, b.second));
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
        const auto& part = operators_testing::recordsSeen()[{d, "db.RES"}];
        got.insert(got.end(), part.begin(), part.end());
      }
      EXPECT_FALSE(want.empty());
      EXPECT_EQ(got.size(), want.size());
      EXPECT_TRUE(operators_testing::sortedTexts(got) == operators_testing::sortedTexts(want));
      for (stats_entry_t* e : w.session.stats_queue) delete e;
      w.session.stats_queue.clear();
    }
}

}  // namespace
