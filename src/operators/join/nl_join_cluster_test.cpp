// The nested-loops joins run through the coordinator's scheduler over three
// data-server processes of two disks each: R and S loaded on all six disks,
// S's B+-tree on S.x built on every disk; HeapFile R (replicated to every
// instance through the scan and the store the rewriting inserts, removed
// after the plan) and HeapFile S -> NlJoin or NlIdxJoin (two phases) ->
// FinalResult, a result relation per case, which, fetched back, holds what a
// nested loop over the same rows finds, for equality and range predicates.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "client_desc.h"
#include "cluster_world.h"
#include "error_table.h"
#include "framework/plan_placeholders.h"
#include "hang_guard.h"
#include "indexed_relations.h"
#include "integer_adt.h"
#include "join/nl_idx_join.h"
#include "join/nl_join.h"
#include "pred_expr.h"
#include "query_world.h"
#include "relation_world.h"
#include "schedule/new_scheduler.h"

namespace {

using operators_testing::ClusterWorld;
using operators_testing::RecordBytes;
using T = AdtInfo;

constexpr int kNodes = 3;

// Database "db" with every relation spread round robin over both disks of
// every node; S.x carries the index S_X. The rewriting's copy of input 0
// is always "__QTMPF_R0", made like R.
class NlClusterRelations : public operators_testing::IndexedRelations {
 public:
  explicit NlClusterRelations(FakeCatalog& types) : IndexedRelations(types) {
    indexes = {{{"S", "x"}, "S_X"}};
  }
  int getPartitionInfo(const char* rel, PartRec& rec) override {
    ExtentRec e;
    if (int err = getExtentRec(rel, e)) return err;
    const Placement all =
        operators_testing::placementOf(std::vector<std::vector<int>>(kNodes, {0, 1}));
    rec.init(tarv_op_t::RR, "");
    rec.partMap = all.map;
    rec.numParts = static_cast<int>(all.count);
    return 0;
  }
  int hasLargeAttr(const char*, bool& answer) override {
    answer = false;
    return 0;
  }
  int getTmpFileName(char* buffer, int length) override {
    std::snprintf(buffer, static_cast<size_t>(length), "__QTMPF_R0");
    return 0;
  }
  int createExtent(const char*, const char*, bool) override { return 0; }
};

using Pairs = std::vector<std::pair<int32_t, int32_t>>;  // (key, number)

class NlJoinCluster : public TupleTest {
 protected:
  void SetUp() override {
    TupleTest::SetUp();
    rels.add("R", {{"a", T::_Int4Adt, true}, {"n", T::_Int4Adt, true}}, 1);
    rels.add("__QTMPF_R0", {{"a", T::_Int4Adt, true}, {"n", T::_Int4Adt, true}}, 5);
    rels.add("S", {{"x", T::_Int4Adt, true}, {"n", T::_Int4Adt, true}}, 2);
    // One result relation per case: a relation's stores are made once.
    for (int i = 0; i < 6; ++i)
      rels.add("RES" + std::to_string(i), {{"rn", T::_Int4Adt, true}, {"sn", T::_Int4Adt, true}},
               10 + i);
    rels.add("__QTMPF_J", {{"rn", T::_Int4Adt, true}, {"sn", T::_Int4Adt, true}}, 4);
  }
  const AttrRec& attrOf(const char* rel, int i) {
    return rels.attrsOf(rel)[static_cast<size_t>(i)];
  }
  RecordBytes result(int32_t rn, int32_t sn) {
    Int4Adt a(rn), b(sn);
    baseAdt* values[2] = {&a, &b};
    std::vector<AttrRec> attrs = rels.attrsOf("RES0");
    Tuple t;
    EXPECT_EQ(t.buildTupleData(2, attrs.data(), values, rels.rec("RES0").fixedObjLen, true), 0);
    return RecordBytes(t.body(), t.body() + t.length());
  }
  static std::vector<std::string> loadTexts(const Pairs& rows) {
    std::vector<std::string> out;
    for (const auto& [k, n] : rows)
      out.push_back(std::to_string(k) + "\n" + std::to_string(n) + "\n");
    return out;
  }
  // count rows with repeated keys below keys, numbered from base.
  static Pairs rows(int count, int keys, int32_t base) {
    Pairs out;
    for (int i = 0; i < count; ++i) out.emplace_back((i * 7 + base) % keys, base + i);
    return out;
  }

  // R.a op S.x over HeapFiles R and S into res by an NlIdxJoin over S_X or
  // an NlJoin: 0 or the plan's failure, its text into errors.
  int join(ClusterWorld& w, const char* res, bool indexed, AdtInfo::Operators op, uint32_t pages,
           std::string& errors) {
    int created = -1, queried = -1;
    w.inSession([&](tarvthread_t&) {
      NewScheduler sch;
      created = operators_testing::createStores(sch, res, errors);
      if (created != 0) return;
      auto* hr = new HeapFile;
      ASSERT_EQ(hr->initialize(char_array_t("R", "")), 0);
      auto* hs = new HeapFile;
      ASSERT_EQ(hs->initialize(char_array_t("S", "")), 0);
      PredTreeNode pred, none;
      ASSERT_EQ(
          pred.setPredicate(op, attrExpr(attrOf("R", 0), true), attrExpr(attrOf("S", 0), false)),
          0);
      ProjList proj;
      proj.initialize(2);
      ASSERT_EQ(proj.put("rn", attrExpr(attrOf("R", 1), true).release(), ""), 0);
      ASSERT_EQ(proj.put("sn", attrExpr(attrOf("S", 1), false).release(), ""), 0);
      OptimizerEstimates est;
      est.input0Pages = pages;
      std::unique_ptr<RealOperator> j;
      int made = -1;
      if (indexed) {
        auto* nl = new NlIdxJoin;
        j.reset(nl);
        made = nl->initialize(hr, hs, char_array_t("__QTMPF_J", ""), true, pred, none, proj, est);
      } else {
        auto* nl = new NlJoin;
        j.reset(nl);
        made = nl->initialize(hr, hs, char_array_t("__QTMPF_J", ""), true, pred, proj, est);
      }
      ASSERT_EQ(made, 0) << BaseErrorManager::MyErrorManager()->GetInternalErrorString();
      auto* final = new FinalResult;
      ASSERT_EQ(final->initialize(j.release(), char_array_t(res, ""), false, true), 0);
      ASSERT_EQ(sch.addAnOperator(final, nullptr), 0);
      ASSERT_EQ(sch.completeOperatorTree(true), 0)
          << BaseErrorManager::MyErrorManager()->GetInternalErrorString();
      queried = sch.executePlan();
      errors = BaseErrorManager::MyErrorManager()->GetInternalErrorString();
      ASSERT_EQ(sch.reset(), 0);
    });
    return created != 0 ? created : queried;
  }

  FakeCatalog types;
  NlClusterRelations rels{types};
};

TEST_F(NlJoinCluster, BothJoinsOnThreeDataServersFindWhatANestedLoopFinds) {
  // A block join of input 0's estimate of 0 pages takes blocks of one page,
  // of which R's 300 tuples fill more than one on each node.
  const Pairs r = rows(300, 9, 0), s = rows(40, 11, 1000);
  struct Case {
    const char* what;
    AdtInfo::Operators op;
    bool (*holds)(int32_t, int32_t);
  };
  const Case cases[] = {
      {"R.a = S.x", AdtInfo::_eq, [](int32_t a, int32_t x) { return a == x; }},
      {"R.a < S.x", AdtInfo::_lt, [](int32_t a, int32_t x) { return a < x; }},
      {"R.a > S.x", AdtInfo::_gt, [](int32_t a, int32_t x) { return a > x; }},
  };
  const operators_testing::HangGuard guard("the nested-loops joins on three data servers", 60);
  const operators_testing::RemoveScope remover(kNodes);
  ClusterWorld w(kNodes, rels);
  ASSERT_TRUE(w.cluster.ok);
  for (const auto& [rel, rows] : {std::pair{"R", &r}, std::pair{"S", &s}}) {
    const auto loaded = w.load(rel, loadTexts(*rows));
    ASSERT_EQ(loaded.wait, 0) << loaded.errorText;
  }
  const auto built = w.buildIndexes("S");
  ASSERT_EQ(built.send, 0) << built.errorText;
  ASSERT_EQ(built.wait, 0) << built.errorText;

  int k = 0;
  for (const bool indexed : {false, true})
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(indexed ? "index join, " : "block join, ") + c.what);
      const std::string res = "RES" + std::to_string(k++);
      std::string errors;
      ASSERT_EQ(join(w, res.c_str(), indexed, c.op, 0, errors), 0) << errors;
      std::vector<RecordBytes> got, want;
      ASSERT_EQ(w.fetch(res.c_str(), got, errors), 0) << errors;
      for (const auto& [a, rn] : r)
        for (const auto& [x, sn] : s)
          if (c.holds(a, x)) want.push_back(result(rn, sn));
      EXPECT_FALSE(want.empty());
      EXPECT_EQ(got.size(), want.size());
      EXPECT_TRUE(operators_testing::sortedTexts(got) == operators_testing::sortedTexts(want));
    }
  // The rewriting's copy of input 0 went with each plan, from every disk.
  std::vector<RecordBytes> left;
  std::string errors;
  EXPECT_EQ(w.fetch("__QTMPF_R0", left, errors), tarvLOCAL_SERVER_ERR);
  EXPECT_NE(errors.find("File (extent or index) not found."), std::string::npos) << errors;
  EXPECT_NE(errors.find("db.__QTMPF_R0"), std::string::npos) << errors;
  EXPECT_EQ(w.fetch("R", left, errors), 0) << errors;
  EXPECT_EQ(left.size(), r.size());
  EXPECT_TRUE(w.stop()) << "every node stops in order";
}

}  // namespace
