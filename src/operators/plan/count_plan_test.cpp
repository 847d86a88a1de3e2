// A count as a plan over a relation loaded on three data-server processes:
// LoadFile fills T from one data file per disk, and an AGGRALGO COUNT(a)
// over T, grouped on an attribute every row holds alike, stores one row
// holding the number of rows the load stored.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ascii_plan.h"
#include "cluster_world.h"
#include "fn_table.h"
#include "hang_guard.h"
#include "integer_adt.h"
#include "query_world.h"
#include "relation_world.h"
#include "schedule/new_scheduler.h"

namespace {

using operators_testing::RecordBytes;

// T and C on both disks of every node; whether a relation exists is asked
// of the relations given.
class PlanRelations : public operators_testing::TwoDiskRelations {
 public:
  using TwoDiskRelations::TwoDiskRelations;
  int extentExists(const char* relation, bool& exists, ExtentRec& rec) override {
    // A missing relation is the answer, not an error.
    BaseErrorManager* em = BaseErrorManager::MyErrorManager();
    const BaseErrorManager::Saved before = em->Save();
    exists = getExtentRec(relation, rec) == 0;
    em->Restore(before);
    return 0;
  }
};

class CountPlan : public TupleTest {
 protected:
  void SetUp() override {
    TupleTest::SetUp();
    rels.add("T",
             {{"a", AdtInfo::_Int4Adt, true},
              {"b", AdtInfo::_Int4Adt, true},
              {"g", AdtInfo::_Int4Adt, true}},
             1);
    rels.add("C", {{"g", AdtInfo::_Int4Adt, true}, {"n", AdtInfo::_Int4Adt, true}}, 2);
  }
  // COUNT(a) as the plan writer gives it, under the name N.
  static std::string count() {
    FnEntry e(nullptr, AdtInfo::AttrType(), AdtInfo::funcAggregate, false, AdtInfo::AttrType(), 0,
              nullptr, 0, nullptr);
    // COUNT takes a value of any type.
    const AdtInfo::AttrType arg(AdtInfo::_AnyAdt);
    EXPECT_EQ(tarvAdtInfo.findFunEntry(AdtInfo::_count_agg, AdtInfo::funcAggregate, 1, &arg, e), 0);
    return "N $NULL aggregate count " + std::to_string(e.funcNum()) + " " +
           std::to_string(AdtInfo::_count_agg) + " INT 1 attribute a relation $1\n";
  }

  FakeCatalog types;
  PlanRelations rels{types, 3};
};

TEST_F(CountPlan, ACountOfALoadedRelationIsTheNumberOfRowsLoaded) {
  const operators_testing::HangGuard guard("a load and a count on three data servers", 60);
  const operators_testing::RemoveScope remover(3);
  operators_testing::ClusterWorld w(3, rels);
  ASSERT_TRUE(w.cluster.ok);
  constexpr int kRows = 3000;
  std::vector<std::string> rows;
  for (int i = 0; i < kRows; ++i)
    rows.push_back(std::to_string(i - 1000) + "\n" + std::to_string(i) + "\n7\n");
  const auto loaded = w.load("T", rows);
  ASSERT_EQ(loaded.send, 0) << loaded.errorText;
  ASSERT_EQ(loaded.wait, 0) << loaded.errorText;

  int stored = -1, counted = -1;
  std::string errors;
  w.inSession([&](tarvthread_t&) {
    NewScheduler creating;
    if ((stored = operators_testing::createStores(creating, "C", errors)) != 0) return;
    // Grouped on g, which every row holds as 7: one group, counted where
    // its rows meet.
    NewScheduler s;
    AsciiPlan reader(&s);
    const std::string plan =
        "EMPTY_HEADER heapfile T aggralgo C temporary no T\n2\n"
        "g $NULL attribute g relation $1\n" +
        count() +
        "EMPTY INT 0\n1 g\noptional partitioning HASH g\n"
        "optional estimates 0 1 8 1 3 8 0 0 0 0 0\noutputalgo C temporary no\nEND_OF_PLAN\n";
    counted = reader.runAsciiPlan(plan.c_str(), nullptr, 0, 0);
    errors = BaseErrorManager::MyErrorManager()->GetInternalErrorString();
  });
  ASSERT_EQ(stored, 0) << errors;
  ASSERT_EQ(counted, 0) << errors;

  std::vector<RecordBytes> got;
  ASSERT_EQ(w.fetch("C", got, errors), 0) << errors;
  // The one row of the count: 7, N.
  Int4Adt g(7), n(kRows);
  baseAdt* values[2] = {&g, &n};
  std::vector<AttrRec> attrs = rels.attrsOf("C");
  Tuple want;
  ASSERT_EQ(want.buildTupleData(2, attrs.data(), values, rels.rec("C").fixedObjLen, true), 0);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_TRUE(got[0] == RecordBytes(want.body(), want.body() + want.length()));
  EXPECT_TRUE(w.stop()) << "every node stops in order";
}

}  // namespace
