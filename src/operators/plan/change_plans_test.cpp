// The plans LOAD TABLE and INSERT ... VALUES write, read by the plan nodes
// on a scratch catalog holding their relation L: the load builds the
// LoadFile of L's files in statement order under the final result, the
// clustering plan a sort of L in place on its clustered attribute keeping
// duplicates, and the insert one Insert of its three values.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sql/plan/testing/change_plans.h"
#include "error_table.h"
#include "load/load_file.h"
#include "modify/insert.h"
#include "plan_session.h"
#include "sortagg/tarv_sort.h"

namespace {

using catalog_testing::internalText;

class ChangePlans : public operators_testing::PlanSession {
 protected:
  // L (ID INT4, X REAL, DAY DATE), placed as R is.
  void relationL(SessionCatalog& f) {
    std::vector<AttrDesc> d = {catalog_testing::attrDesc("ID", AdtInfo::_Int4Adt, 4, false),
                               catalog_testing::attrDesc("X", AdtInfo::_RealAdt, 8, false),
                               catalog_testing::attrDesc("DAY", AdtInfo::_DateAdt, 4, false)};
    ASSERT_EQ(f.createExtent("L", 3, d.data(), false), 0) << internalText();
    PartRec rec = PartRec::null;
    ASSERT_TRUE(rec.init(tarv_op_t::HASH, "ID"));
    rec.numParts = 1;
    rec.partMap[1].set(1);
    rec.vdId = kDevice;
    ASSERT_EQ(f.setPartitionInfo("L", rec), 0) << internalText();
  }
};

TEST_F(ChangePlans, TheLoadPlanBuildsTheLoadOfTheFilesInOrder) {
  onSession([&](SessionCatalog& f) {
    relationL(f);
    NewScheduler s;
    ASSERT_EQ(schedule(s, change_plans::kLoad), 0) << internalText();
    ASSERT_EQ(s.pending.Length(), 1);
    RealOperator* top = s.pending.FirstElement();
    EXPECT_EQ(top->myOpCode(), tarv_op_t::FINAL_RESULT);
    auto* load = dynamic_cast<LoadFile*>(top->input(0));
    ASSERT_NE(load, nullptr);
    EXPECT_STREQ(load->outputName, "L");
    EXPECT_TRUE(names(s.tmpNames).empty());
    EXPECT_EQ(s.reset(), 0);
  });
}

TEST_F(ChangePlans, TheClusteringPlanSortsTheRelationInPlaceOnItsAttribute) {
  onSession([&](SessionCatalog& f) {
    relationL(f);
    NewScheduler s;
    ASSERT_EQ(schedule(s, change_plans::kClusteringSort), 0) << internalText();
    ASSERT_EQ(s.pending.Length(), 1);
    auto* sort = dynamic_cast<TarvSort*>(s.pending.FirstElement());
    ASSERT_NE(sort, nullptr);
    EXPECT_STREQ(sort->outputName, "L");
    EXPECT_TRUE(sort->inPlace);
    EXPECT_FALSE(sort->eliminateDuplicates);
    EXPECT_FALSE(sort->tempOutput);
    EXPECT_STREQ(sort->sortAttrNames[0], "X");
    EXPECT_TRUE(names(s.tmpNames).empty());
    EXPECT_EQ(s.reset(), 0);
  });
}

TEST_F(ChangePlans, TheInsertPlanBuildsOneInsertOfItsValues) {
  onSession([&](SessionCatalog& f) {
    relationL(f);
    NewScheduler s;
    // A one-node plan runs as a whole plan of that node alone.
    ASSERT_EQ(schedule(s, std::string("EMPTY_HEADER\n") + change_plans::kInsertValues +
                              "END_OF_PLAN\n"),
              0)
        << internalText();
    ASSERT_EQ(s.pending.Length(), 1);
    auto* insert = dynamic_cast<Insert*>(s.pending.FirstElement());
    ASSERT_NE(insert, nullptr);
    EXPECT_STREQ(insert->outputName, "L");
    EXPECT_EQ(s.reset(), 0);
  });
}

}  // namespace
