// A hash join query run through the coordinator's scheduler over three
// data-server processes of two disks each: R and S loaded on all six disks,
// Select over HeapFile R and over HeapFile S (or the stored relations
// themselves), both split on their join attributes, -> HybridJoin (one
// instance per node, two phases) -> FinalResult into RES; RES, fetched back,
// holds what a nested loop over the same rows finds, in memory and with
// every partition but the last spilled.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "access/select.h"
#include "client_desc.h"
#include "cluster_world.h"
#include "framework/plan_placeholders.h"
#include "hang_guard.h"
#include "integer_adt.h"
#include "join/hybrid_join.h"
#include "pred_expr.h"
#include "query_world.h"
#include "relation_world.h"
#include "schedule/new_scheduler.h"

namespace {

using operators_testing::ClusterWorld;
using operators_testing::RecordBytes;
using operators_testing::TwoDiskRelations;

constexpr int kNodes = 3;

// MEMORY and PARTITION for the data-server processes started in the scope
// of a case (they take the test's environment), unset after it. MEMORY 0
// spills every partition but the last; PARTITION 0 keeps them to 5.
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

using Pairs = std::vector<std::pair<int32_t, int32_t>>;

class JoinCluster : public TupleTest {
 protected:
  // Database "db": R (a, b), S (x, y) and the result RES (b, y), every
  // attribute INT NOT NULL, with the temporary outputs the plan names.
  void SetUp() override {
    TupleTest::SetUp();
    using T = AdtInfo;
    rels.add("R", {{"a", T::_Int4Adt, true}, {"b", T::_Int4Adt, true}}, 1);
    rels.add("S", {{"x", T::_Int4Adt, true}, {"y", T::_Int4Adt, true}}, 2);
    rels.add("RES", {{"b", T::_Int4Adt, true}, {"y", T::_Int4Adt, true}}, 3);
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
  static std::vector<std::string> loadTexts(const Pairs& rows) {
    std::vector<std::string> out;
    for (const auto& [a, b] : rows)
      out.push_back(std::to_string(a) + "\n" + std::to_string(b) + "\n");
    return out;
  }
  const AttrRec& attrOf(const char* rel, int i) {
    return rels.attrsOf(rel)[static_cast<size_t>(i)];
  }

  // SELECT R.b, S.y FROM R, S WHERE R.a = S.x into RES, on a session
  // thread: 0 or the plan's failure, its text into errors.
  int join(ClusterWorld& w, bool stored, std::string& errors) {
    int created = -1, queried = -1;
    w.inSession([&](tarvthread_t&) {
      NewScheduler sch;
      created = operators_testing::createStores(sch, "RES", errors);
      if (created != 0) return;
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
      RealOperator* in[2] = {hr, hs};
      const char* names[2] = {"R", "S"};
      const char* temps[2] = {"__QTMPF_R", "__QTMPF_S"};
      for (int i = 0; i < 2 && !stored; ++i) {
        ProjList all;
        all.initialize(2);
        for (int k = 0; k < 2; ++k)
          ASSERT_EQ(
              all.put(attrOf(names[i], k).name, attrExpr(attrOf(names[i], k), true).release(), ""),
              0);
        auto* s = new Select;
        PredTreeNode keepAll;
        ASSERT_EQ(s->initialize(static_cast<HeapFile*>(in[i]), char_array_t(temps[i], ""), true,
                                keepAll, all, OptimizerEstimates()),
                  0);
        in[i] = s;
      }
      auto* hj = new HybridJoin;
      ASSERT_EQ(hj->initialize(in[0], in[1], pred, none, "__QTMPF_J", true, proj, est), 0)
          << BaseErrorManager::MyErrorManager()->GetInternalErrorString();
      auto* final = new FinalResult;
      ASSERT_EQ(final->initialize(hj, char_array_t("RES", ""), false, true), 0);
      ASSERT_EQ(sch.addAnOperator(final, nullptr), 0);
      ASSERT_EQ(sch.completeOperatorTree(true), 0);
      queried = sch.executePlan();
      errors = BaseErrorManager::MyErrorManager()->GetInternalErrorString();
      ASSERT_EQ(sch.reset(), 0);
    });
    return created != 0 ? created : queried;
  }

  FakeCatalog types;
  TwoDiskRelations rels{types, kNodes};
};

TEST_F(JoinCluster, TheResultRelationOnThreeDataServersHoldsWhatANestedLoopFinds) {
  // Duplicates and a heavy key on both sides.
  Pairs rs, ss;
  for (int i = 0; i < 300; ++i) rs.emplace_back(i % 3 == 0 ? 7 : i % 41, i);
  for (int i = 0; i < 200; ++i) ss.emplace_back(i % 5 == 0 ? 7 : i % 53, 1000 + i);
  std::vector<RecordBytes> want;
  for (const auto& a : rs)
    for (const auto& b : ss)
      if (a.first == b.first) want.push_back(row("RES", a.second, b.second));
  ASSERT_FALSE(want.empty());

  for (const char* memory : {static_cast<const char*>(nullptr), "0"})
    for (const bool stored : {false, true}) {
      SCOPED_TRACE(std::string(stored ? "stored inputs, " : "selected inputs, ") +
                   (memory == nullptr ? "in memory" : "spilled"));
      // A plan whose second phase never gets its input would wait for ever.
      const operators_testing::HangGuard guard("the join on three data servers", 60);
      const MemoryVariable env(memory);
      ClusterWorld w(kNodes, rels);
      ASSERT_TRUE(w.cluster.ok);
      for (const auto& [rel, rows] : {std::pair{"R", &rs}, std::pair{"S", &ss}}) {
        const auto loaded = w.load(rel, loadTexts(*rows));
        ASSERT_EQ(loaded.send, 0) << loaded.errorText;
        ASSERT_EQ(loaded.wait, 0) << loaded.errorText;
      }
      // Every node's disks hold a share of what was loaded.
      std::vector<RecordBytes> stored_r;
      std::vector<int> from;
      std::string errors;
      ASSERT_EQ(w.fetch("R", stored_r, errors, &from), 0) << errors;
      std::vector<RecordBytes> want_r;
      for (const auto& [a, b] : rs) want_r.push_back(row("R", a, b));
      ASSERT_TRUE(operators_testing::sortedTexts(stored_r) ==
                  operators_testing::sortedTexts(want_r));
      for (int n = 0; n < kNodes; ++n)
        EXPECT_EQ(std::count(from.begin(), from.end(), n), 100) << "node " << n;

      ASSERT_EQ(join(w, stored, errors), 0) << errors;
      std::vector<RecordBytes> got;
      ASSERT_EQ(w.fetch("RES", got, errors), 0) << errors;
      EXPECT_EQ(got.size(), want.size());
      EXPECT_TRUE(operators_testing::sortedTexts(got) == operators_testing::sortedTexts(want));
      EXPECT_TRUE(w.stop()) << "every node stops in order";
    }
}

}  // namespace
