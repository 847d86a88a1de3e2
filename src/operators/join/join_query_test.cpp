// A hash join query run through the scheduler on a data server of this
// process with two disks, and through the coordinator's scheduler over three
// data-server processes of two disks each: Select over HeapFile R and over
// HeapFile S, both split on their join attributes, -> HybridJoin (one
// instance per node, two phases) -> FinalResult, before which the rewriting
// inserts the store; the result relation then holds what a nested loop over
// the same stored tuples finds, in memory and with every partition but the
// last spilled.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "access/select.h"
#include "admission.h"
#include "client_desc.h"
#include "cluster_world.h"
#include "framework/plan_placeholders.h"
#include "hang_guard.h"
#include "integer_adt.h"
#include "join/hybrid_join.h"
#include "join_plans.h"
#include "load/create_stores.h"
#include "pred_expr.h"
#include "probe_operators.h"
#include "query_world.h"
#include "relation_world.h"
#include "schedule/new_scheduler.h"
#include "store_lookup.h"
#include "string_array.h"
#include "w_endian.h"

namespace {

using operators_testing::AdmissionScope;
using operators_testing::placementOf;
using operators_testing::RecordBytes;
using operators_testing::RelationWorld;
using operators_testing::TwoDiskRelations;

// MEMORY set for the scope of a case, unset after it (data-server processes
// started in the scope take it from the test's environment). 4000 bytes
// hold about a third of R's 300 buffered tuples, so the lowest partitions
// spill; 0 spills every partition but the last; PARTITION 0 keeps them to 5,
// so that the spill files fit the test's small volume.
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
    // Duplicates and a heavy key on both sides.
    for (int i = 0; i < 300; ++i) rs.emplace_back(i % 3 == 0 ? 7 : i % 41, i);
    for (int i = 0; i < 200; ++i) ss.emplace_back(i % 5 == 0 ? 7 : i % 53, 1000 + i);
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
  // The load texts of rows of two INT attributes.
  static std::vector<std::string> loadTexts(const std::vector<std::pair<int32_t, int32_t>>& rows) {
    std::vector<std::string> out;
    for (const auto& [a, b] : rows)
      out.push_back(std::to_string(a) + "\n" + std::to_string(b) + "\n");
    return out;
  }

  // What a nested loop over R and S finds, as rows of RES.
  std::vector<RecordBytes> nestedLoop() {
    std::vector<RecordBytes> want;
    for (const auto& a : rs)
      for (const auto& b : ss)
        if (a.first == b.first) want.push_back(row("RES", a.second, b.second));
    return want;
  }
  // On a session thread: RES made, then SELECT R.b, S.y FROM R, S WHERE
  // R.a = S.x into RES, the join reading either selections over R and S or
  // the stored relations. 0 or the failure, the session's text into errors.
  int joinIntoRes(bool stored, std::string& errors) {
    NewScheduler sch;
    if (int e = operators_testing::createStores(sch, "RES", errors)) return e;
    int e = operators_testing::addHashJoin(sch, rels, stored, "RES");
    if (e == 0) {
      // The second phase's input must reach the join: a plan that waits
      // for it without end fails here.
      const operators_testing::HangGuard guard("the join query", 60);
      e = sch.executePlan();
    }
    errors = BaseErrorManager::MyErrorManager()->GetInternalErrorString();
    const int reset = sch.reset();
    return e != 0 ? e : reset;
  }
  // The same query on w's data servers, RES fetched back equal to want as
  // a multiset, then every node stopped.
  void expectJoinOnCluster(operators_testing::ClusterWorld& w, bool stored,
                           const std::vector<RecordBytes>& want) {
    std::string errors;
    int queried = -1;
    w.inSession([&](tarvthread_t&) { queried = joinIntoRes(stored, errors); });
    ASSERT_EQ(queried, 0) << errors;
    std::vector<RecordBytes> got;
    ASSERT_EQ(w.fetch("RES", got, errors), 0) << errors;
    EXPECT_EQ(got.size(), want.size());
    EXPECT_TRUE(operators_testing::sortedTexts(got) == operators_testing::sortedTexts(want));
    EXPECT_TRUE(w.stop()) << "every node stops in order";
  }

  std::vector<std::pair<int32_t, int32_t>> rs, ss;  // R's (a, b), S's (x, y)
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
      for (size_t i = 0; i < rs.size(); ++i)
        r[i % 2].push_back(row("R", rs[i].first, rs[i].second));
      for (size_t i = 0; i < ss.size(); ++i)
        s[i % 2].push_back(row("S", ss[i].first, ss[i].second));
      for (int d : {0, 1}) {
        w.makeFile(d, "db.R", r[d]);
        w.makeFile(d, "db.S", s[d]);
      }
      int queried = -1;
      std::string errors;
      Endpoint self = w.harness.world.port();
      Endpoint control = w.harness.world.port();
      session_testing::run_session(w.session, [&](tarvthread_t& t) {
        operators_testing::useSessionPorts(t, self, control);
        queried = joinIntoRes(stored, errors);
      });
      ASSERT_EQ(queried, 0) << errors;

      const std::vector<RecordBytes> want = nestedLoop();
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

// The same on three data-server processes: R and S loaded over their six
// disks, the join's instances one per node, RES fetched back.
TEST_F(JoinQuery, OnThreeDataServersTheResultRelationHoldsWhatANestedLoopFinds) {
  constexpr int kNodes = 3;
  rels.nodes = kNodes;
  const std::vector<RecordBytes> want = nestedLoop();
  ASSERT_FALSE(want.empty());

  for (const char* memory : {static_cast<const char*>(nullptr), "0"})
    for (const bool stored : {false, true}) {
      SCOPED_TRACE(std::string(stored ? "stored inputs, " : "selected inputs, ") +
                   (memory == nullptr ? "in memory" : "spilled"));
      // Starting, loading and stopping the cluster have their bound too.
      const operators_testing::HangGuard guard("the join on three data servers", 60);
      const MemoryVariable env(memory);
      operators_testing::ClusterWorld w(kNodes, rels);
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
      expectJoinOnCluster(w, stored, want);
    }
}

// R's join attribute DECIMAL(5,1), S's DECIMAL(10,2): stored as 4 and 8
// bytes, so equal values written in the two precisions differ in every
// byte form and meet only where the key is hashed by its value.
class DecimalJoinQuery : public JoinQuery {
 protected:
  void SetUp() override {
    JoinQuery::SetUp();
    for (const char* rel : {"R", "__QTMPF_R"}) decimalKey(rel, "[2][1]5[1]1");
    for (const char* rel : {"S", "__QTMPF_S"}) decimalKey(rel, "[2][2]10[1]2");
  }
  // rel's first attribute retyped DECIMAL of params, its second laid out
  // after it. The fixture only builds relations of plain types; its records
  // are changed in place before anything reads them.
  void decimalKey(const char* rel, const char* params) {
    auto& attrs = const_cast<std::vector<AttrRec>&>(rels.attrsOf(rel));
    auto& rec = const_cast<ExtentRec&>(rels.rec(rel));
    attrs[0].type = AdtInfo::AttrType(AdtInfo::_DecAdt, StringArray(params));
    attrs[0].length = attrs[0].type.getSize();
    attrs[1].offset = attrs[0].offset + attrs[0].length;
    rec.fixedObjLen = attrs[1].offset + attrs[1].length;
    types.add(rel, attrs[0].name, attrs[0].type);
  }
};

TEST_F(DecimalJoinQuery, EqualValuesOfTwoPrecisionsMeetOnThreeDataServers) {
  constexpr int kNodes = 3;
  rels.nodes = kNodes;
  ASSERT_EQ(rels.attrsOf("R")[0].length, 4);
  ASSERT_EQ(rels.attrsOf("S")[0].length, 8);
  // Each key as loaded and its value in hundredths. Twelve values are in
  // both, written in each relation's precision: a hash of the stored bytes
  // would bring all twelve pairs together by chance once in half a million.
  struct Key {
    const char* text;
    int64_t hundredths;
  };
  const std::vector<Key> rKeys = {{"1.5", 150},   {"1.5", 150},     {"-2.0", -200},
                                  {"0", 0},       {"0.1", 10},      {"-0.5", -50},
                                  {"12.3", 1230}, {"999.9", 99990}, {"-1000.0", -100000},
                                  {"7.0", 700},   {"3.4", 340},     {"42.0", 4200},
                                  {"-0.1", -10},  {"2.5", 250},     {"9999.9", 999990}};
  const std::vector<Key> sKeys = {
      {"1.50", 150},         {"-2.00", -200}, {"-2.00", -200},   {"0.00", 0},
      {"0.10", 10},          {"-0.50", -50},  {"12.30", 1230},   {"999.90", 99990},
      {"-1000.00", -100000}, {"7.00", 700},   {"3.40", 340},     {"42.00", 4200},
      {"-0.10", -10},        {"1.51", 151},   {"1.49", 149},     {"0.01", 1},
      {"-0.01", -1},         {"2.05", 205},   {"-12.31", -1231}, {"99999999.99", 9999999999}};
  // R's b and S's y number the rows; the oracle compares values.
  std::vector<std::string> rTexts, sTexts;
  for (size_t i = 0; i < rKeys.size(); ++i)
    rTexts.push_back(std::string(rKeys[i].text) + "\n" + std::to_string(i) + "\n");
  for (size_t i = 0; i < sKeys.size(); ++i)
    sTexts.push_back(std::string(sKeys[i].text) + "\n" + std::to_string(1000 + i) + "\n");
  std::vector<RecordBytes> want;
  for (size_t i = 0; i < rKeys.size(); ++i)
    for (size_t j = 0; j < sKeys.size(); ++j)
      if (rKeys[i].hundredths == sKeys[j].hundredths)
        want.push_back(row("RES", static_cast<int32_t>(i), static_cast<int32_t>(1000 + j)));
  ASSERT_EQ(want.size(), 14u);

  // The join reads the stored relations, or selections over them: each
  // input split HASH on its key by the scans or by the Selects.
  for (const bool selected : {false, true}) {
    SCOPED_TRACE(selected ? "selected inputs" : "stored inputs");
    const operators_testing::HangGuard guard("the decimal join on three data servers", 60);
    operators_testing::ClusterWorld w(kNodes, rels);
    ASSERT_TRUE(w.cluster.ok);
    for (const auto& [rel, texts] : {std::pair{"R", &rTexts}, std::pair{"S", &sTexts}}) {
      const auto loaded = w.load(rel, *texts);
      ASSERT_EQ(loaded.send, 0) << loaded.errorText;
      ASSERT_EQ(loaded.wait, 0) << loaded.errorText;
    }
    // Every row was taken, in either precision.
    std::string errors;
    std::vector<RecordBytes> stored;
    ASSERT_EQ(w.fetch("R", stored, errors), 0) << errors;
    ASSERT_EQ(stored.size(), rKeys.size());
    ASSERT_EQ(w.fetch("S", stored, errors), 0) << errors;
    ASSERT_EQ(stored.size(), sKeys.size());
    expectJoinOnCluster(w, !selected, want);
  }
}

}  // namespace
