// The sort node read from plan text on a scratch catalog: a sort into a new
// relation makes T like the input and the output over T, in that order,
// names only the output for removal, gives both the input's counts and
// records the output as sorted on T; a sort in place touches no catalog
// row; key counts and names the catalog could not keep are refused.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "access/select.h"
#include "error_table.h"
#include "plan_session.h"
#include "records/sort_rec.h"
#include "sortagg/tarv_sort.h"

namespace {

using catalog_testing::internalText;

class SortNode : public operators_testing::PlanSession {
 protected:
  // A sort of R into out with the keys and the flags given.
  static std::string sort(const std::string& out, const std::string& keys,
                          const std::string& flags = "eliminate_duplicates yes in_place_flag no") {
    const bool temporary = out.starts_with("__QTMPF_");
    return "EMPTY_HEADER heapfile R sort " + out +
           (temporary ? " temporary yes" : " temporary no") + " R " + keys + " " + flags +
           "\n2\nX $NULL attribute A relation $1\nY $NULL attribute B relation $1\n"
           "optional partitioning HASH B\noptional estimates 1 2 3 4 5 6 7 8 9 0 0\nEND_OF_PLAN\n";
  }
  static int32_t pagesOf(SessionCatalog& f, const char* relation) {
    CatalogArray<CrelationsInfo> rows;
    EXPECT_EQ(f.GetNewCatalog()->getExtentInfo(relation, rows), 0) << internalText();
    EXPECT_EQ(rows.GetNumberElements(), 1) << relation;
    return rows.GetNumberElements() == 1 ? rows[0].get_numPages() : -1;
  }
  // The number a fresh temporary name carries ("__QTMPF_<n>_<time>").
  static long nextTmpNumber(SessionCatalog& f) {
    char name[80];
    EXPECT_EQ(f.getTmpFileName(name, sizeof name), 0);
    return std::strtol(name + std::strlen("__QTMPF_"), nullptr, 10);
  }
};

TEST_F(SortNode, ASortIntoANewRelationMakesTThenTheOutputRecordedAsSortedOnT) {
  onSession([&](SessionCatalog& f) {
    Statistics loaded;
    loaded.setObjCnt(2);
    loaded.setBytesLoaded(2 * 8192 * 5000);
    ASSERT_EQ(f.updateExtStats("R", loaded), 0) << internalText();
    ExtentRec r;
    ASSERT_EQ(f.getExtentRec("R", r), 0);
    ASSERT_GT(r.avgObjLen, 0);
    // What both relations must receive, applied to a relation of reference.
    Statistics want;
    want.setObjCnt(r.objCnt);
    want.setBytesLoaded(r.objCnt * r.avgObjLen);
    relation(f, "REF", {{"X", AdtInfo::_Int4Adt}});
    ASSERT_EQ(f.updateExtStats("REF", want), 0);

    NewScheduler s;
    ASSERT_EQ(schedule(s, sort(kTmp, "2 A a2 ascending yes B b2 Ascending NO")), 0)
        << internalText();
    ASSERT_EQ(s.pending.Length(), 1);
    auto* op = dynamic_cast<TarvSort*>(s.pending.FirstElement());
    ASSERT_NE(op, nullptr);
    EXPECT_EQ(s.prevOp, op);
    const std::string t = op->outputName.data;
    EXPECT_TRUE(t.starts_with("__QTMPF_")) << t;
    EXPECT_NE(t, kTmp);
    EXPECT_FALSE(op->inPlace);
    EXPECT_TRUE(op->eliminateDuplicates);
    EXPECT_TRUE(op->tempOutput);
    ASSERT_EQ(op->sortAttrNames.size(), 2u);
    EXPECT_STREQ(op->sortAttrNames[0], "A");
    EXPECT_STREQ(op->sortAttrNames[1], "B");
    EXPECT_EQ(op->ascending, (std::vector<bool>{true, false}));
    ASSERT_NE(op->input(0), nullptr);
    EXPECT_STREQ(op->input(0)->outputName, "R");

    // Only the output is removed after the plan; T and the output take
    // the sort's placement once it is placed.
    EXPECT_EQ(names(s.tmpNames), std::vector<std::string>{kTmp});
    EXPECT_EQ(names(op->storeNames), (std::vector<std::string>{t, kTmp}));

    // T is made first, like R (attributes and partitioning); the output
    // has the projection's attributes.
    ExtentRec te, oe;
    ASSERT_EQ(f.getExtentRec(t.c_str(), te), 0) << internalText();
    ASSERT_EQ(f.getExtentRec(kTmp, oe), 0) << internalText();
    // Temporary relations take their ids from a counter that descends.
    EXPECT_GT(te.extentId, oe.extentId);
    AttrRec a;
    EXPECT_EQ(f.getAttrRec(t.c_str(), "B", a), 0) << internalText();
    EXPECT_EQ(f.getAttrRec(kTmp, "Y", a), 0) << internalText();
    PartRec rp, tp;
    ASSERT_EQ(f.getPartitionInfo("R", rp), 0);
    ASSERT_EQ(f.getPartitionInfo(t.c_str(), tp), 0);
    EXPECT_EQ(tp.partStrategy, rp.partStrategy);
    EXPECT_STREQ(tp.partAttrName, rp.partAttrName);
    EXPECT_EQ(tp.vdId, rp.vdId);

    // Both carry R's tuple count and R's count times its average length.
    EXPECT_EQ(te.objCnt, r.objCnt);
    EXPECT_EQ(oe.objCnt, r.objCnt);
    const int32_t pages = pagesOf(f, "REF");
    EXPECT_GT(pages, 0);
    EXPECT_EQ(pagesOf(f, t.c_str()), pages);
    EXPECT_EQ(pagesOf(f, kTmp), pages);

    SortRec order;
    ASSERT_EQ(f.getSortInfo(kTmp, order), 0) << internalText();
    ASSERT_EQ(order.GetNumSortAttr(), 2);
    EXPECT_STREQ(order.GetSortAttrName(0), "A");
    EXPECT_EQ(order.GetSortStrategy(0), ASCENDING);
    EXPECT_STREQ(order.GetSortAttrName(1), "B");
    EXPECT_EQ(order.GetSortStrategy(1), DESCENDING);
    EXPECT_EQ(t, order.GetBaseRelName());
  });
}

TEST_F(SortNode, ASortInPlaceTouchesNoCatalogRow) {
  onSession([&](SessionCatalog& f) {
    ExtentRec before;
    ASSERT_EQ(f.getExtentRec("R", before), 0);
    const long tmpBefore = nextTmpNumber(f);
    NewScheduler s;
    ASSERT_EQ(
        schedule(s, sort("R", "1 A a ascending yes", "ELIMINATE_DUPLICATES NO IN_PLACE_FLAG YES")),
        0)
        << internalText();
    ASSERT_EQ(s.pending.Length(), 1);
    auto* op = dynamic_cast<TarvSort*>(s.pending.FirstElement());
    ASSERT_NE(op, nullptr);
    EXPECT_STREQ(op->outputName, "R");
    EXPECT_TRUE(op->inPlace);
    EXPECT_FALSE(op->eliminateDuplicates);
    EXPECT_TRUE(names(s.tmpNames).empty());
    // No temporary name drawn, no order and no counts written.
    EXPECT_EQ(nextTmpNumber(f), tmpBefore + 1);
    SortRec order;
    ASSERT_EQ(f.getSortInfo("R", order), 0);
    EXPECT_EQ(order.GetNumSortAttr(), 0);
    ExtentRec after;
    ASSERT_EQ(f.getExtentRec("R", after), 0);
    EXPECT_EQ(after.objCnt, before.objCnt);
    EXPECT_EQ(after.avgObjLen, before.avgObjLen);
  });
}

// A permanent output holds its tuples itself: the sort writes a temporary
// T (a permanent relation may not carry T's temporary mark), and a Select
// of the projection over T stores them into the output; T goes after the
// plan and no sort order points at it.
TEST_F(SortNode, ASortIntoAPermanentRelationStoresTheSortedTuplesIntoIt) {
  onSession([&](SessionCatalog& f) {
    NewScheduler s;
    ASSERT_EQ(schedule(s, sort("KEPT", "1 A a ascending yes")), 0) << internalText();
    ASSERT_EQ(s.pending.Length(), 1);
    auto* store = dynamic_cast<Select*>(s.pending.FirstElement());
    ASSERT_NE(store, nullptr);
    EXPECT_EQ(s.prevOp, store);
    EXPECT_STREQ(store->outputName, "KEPT");
    EXPECT_FALSE(store->tempOutput);
    auto* op = dynamic_cast<TarvSort*>(store->input(0));
    ASSERT_NE(op, nullptr);
    const std::string t = op->outputName.data;
    EXPECT_TRUE(t.starts_with("__QTMPF_")) << t;
    EXPECT_TRUE(op->tempOutput);
    EXPECT_FALSE(op->inPlace);
    EXPECT_STREQ(op->input(0)->outputName, "R");
    // T is placed with the sort, KEPT (made here) with the Select; both
    // are in the plan's list, which keeps its result.
    EXPECT_EQ(names(op->storeNames), std::vector<std::string>{t});
    EXPECT_EQ(names(store->storeNames), std::vector<std::string>{"KEPT"});
    EXPECT_EQ(names(s.tmpNames), (std::vector<std::string>{"KEPT", t}));
    bool temporary = false;
    ASSERT_EQ(f.isTempExtent(t.c_str(), temporary), 0);
    EXPECT_TRUE(temporary);
    ASSERT_EQ(f.isTempExtent("KEPT", temporary), 0);
    EXPECT_FALSE(temporary);
    ExtentRec kept;
    ASSERT_EQ(f.getExtentRec("KEPT", kept), 0) << internalText();
    EXPECT_EQ(kept.attrCnt, 2);
    SortRec order;
    ASSERT_EQ(f.getSortInfo("KEPT", order), 0);
    EXPECT_EQ(order.GetNumSortAttr(), 0);
  });
}

TEST_F(SortNode, KeyCountsAndNamesTheOrderCannotKeepAreRefused) {
  onSession([&](SessionCatalog&) {
    const std::string many = std::to_string(TarvSort::kMaxSortAttrs + 1);
    const struct {
      std::string what;
      std::string keys;
      int rc;
    } cases[] = {
        {"no key: the catalog work still runs", "0", 0},
        {"a key named with a blank", "1 'a b' x ascending yes", tarvCORRUPT_ASCII_PLAN},
        {"more keys than a sort takes", many + " A a ascending yes", tarvCORRUPT_ASCII_PLAN},
        {"a negative count", "-1 A a ascending yes", tarvCORRUPT_ASCII_PLAN},
        {"a count that is no number", "two A a ascending yes", tarvCORRUPT_ASCII_PLAN},
        {"a direction without its word", "1 A a yes", tarvCORRUPT_ASCII_PLAN},
        {"a direction that is no flag", "1 A a ascending up", tarvCORRUPT_ASCII_PLAN},
    };
    int made = 0;
    for (const auto& c : cases) {
      SCOPED_TRACE(c.what);
      NewScheduler s;
      const std::string out = "__QTMPF_" + std::to_string(900 + made++);
      EXPECT_EQ(schedule(s, sort(out, c.keys)), c.rc) << internalText();
      EXPECT_EQ(s.pending.Length(), c.rc == 0 ? 1 : 0);
      EXPECT_EQ(names(s.tmpNames).size(), c.rc == 0 ? 1u : 0u);
      catalog_testing::resetErrors();
    }
  });
}

}  // namespace
