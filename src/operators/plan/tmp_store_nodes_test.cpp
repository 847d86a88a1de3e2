// The temporary-store nodes read from plan text on a scratch catalog:
// relations named for removal gathered into one RemoveFile that spares the
// result, stores entered for a temporary relation once, a base relation's
// store only referred to (so a removal of the result lists it not and the
// base relation keeps it), a store handed to the operator before it, and
// the refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "error_table.h"
#include "load/remove_stores.h"
#include "plan_session.h"
#include "tarvthread.h"

namespace {

using catalog_testing::internalText;

class TmpStoreNodes : public operators_testing::PlanSession {
 protected:
  static std::vector<std::string> storesOf(SessionCatalog& f, const char* relation) {
    int n = 0;
    char_array_t* held = nullptr;
    EXPECT_EQ(f.getExtentStoreNames(relation, n, held), 0) << internalText();
    std::unique_ptr<char_array_t[]> own(n > 0 ? held : nullptr);
    std::vector<std::string> out;
    for (int i = 0; i < n; ++i) out.emplace_back(own[i].data);
    return out;
  }
  // The result __QTMPF_7 (a temporary name): R's A and B through a FILESCAN, the plan's result.
  static std::string intoResult(const std::string& lines) {
    return "EMPTY_HEADER heapfile R\n" + filescan("__QTMPF_7", "TEMPORARY YES") +
           "outputalgo __QTMPF_7 temporary yes\n" + lines + "END_OF_PLAN\n";
  }
  // The session thread drives the nodes through s.
  static void drivenBy(NewScheduler* s) {
    static_cast<tarvthread_t*>(bpthread_t::me()->as_pthread())->new_scheduler = s;
  }
};

TEST_F(TmpStoreNodes, TwoRelationsNamedForRemovalGoInOneRemoveFileThatSparesTheResult) {
  onSession([&](SessionCatalog& f) {
    relation(f, "T1", {{"A", AdtInfo::_Int4Adt}});
    relation(f, "T2", {{"A", AdtInfo::_Int4Adt}});
    NewScheduler s;
    ASSERT_EQ(schedule(s, intoResult("deleteTmpFile T1\n\ndeletetmpfile T2\n\n"
                                     "DELETETMPFILE __QTMPF_7\n")),
              0)
        << internalText();
    // The nodes hand back no operator: the result's tree is all there is.
    ASSERT_EQ(s.pending.Length(), 1);
    EXPECT_EQ(s.pending.FirstElement()->myOpCode(), tarv_op_t::FINAL_RESULT);
    ASSERT_EQ(s.completeOperatorTree(true), 0) << internalText();
    EXPECT_STREQ(s.resultName, "__QTMPF_7");
    ASSERT_EQ(s.insertTmpRelationDeleter(), 0) << internalText();
    ASSERT_EQ(s.trees.Length(), 2);
    RemoveFile* deleter = nullptr;
    for (bool done = s.trees.StartTraversal(); !done; done = s.trees.Advance())
      if (auto* d = dynamic_cast<RemoveFile*>(s.trees.Element())) {
        EXPECT_EQ(deleter, nullptr) << "one removal for both";
        deleter = d;
      }
    ASSERT_NE(deleter, nullptr);
    std::vector<std::string> removed;
    for (const char_array_t& n : deleter->relationNames) removed.emplace_back(n.data);
    std::sort(removed.begin(), removed.end());
    EXPECT_EQ(removed, (std::vector<std::string>{"T1", "T2"}));
    EXPECT_TRUE(names(s.tmpNames).empty());
    ExtentRec res;
    EXPECT_EQ(f.getExtentRec("__QTMPF_7", res), 0) << internalText();
  });
}

TEST_F(TmpStoreNodes, ABaseRelationsStoreIsOnlyReferredToAndOutlivesTheResult) {
  onSession([&](SessionCatalog& f) {
    // R's large values lie in R_PHOTO0; the plan reads them into __QTMPF_7.
    ASSERT_EQ(f.associateStoreWithExtent("R_PHOTO0", "R"), 0) << internalText();
    NewScheduler s;
    ASSERT_EQ(schedule(s, intoResult("associateTmpStore R_PHOTO0 __QTMPF_7\n\n"
                                     "associateTmpStore RES_OWN0 __QTMPF_7\n\n"
                                     "associateTmpStore RES_OWN0 __QTMPF_7\n\n")),
              0)
        << internalText();
    // __QTMPF_7 owns the store made for it, once; R's stays R's alone.
    EXPECT_EQ(storesOf(f, "__QTMPF_7"), std::vector<std::string>{"RES_OWN0"});
    EXPECT_EQ(storesOf(f, "R"), std::vector<std::string>{"R_PHOTO0"});

    // Dropping the result removes its own store and nothing of R's.
    RemoveFile drop;
    const char_array_t res("__QTMPF_7", nullptr);
    ASSERT_EQ(drop.initialize(&res, 1, char_array_t()), 0) << internalText();
    std::vector<std::string> removed;
    for (const char_array_t& n : drop.storeNames) removed.emplace_back(n.data);
    EXPECT_EQ(removed, std::vector<std::string>{"RES_OWN0"});
    ASSERT_EQ(drop.doFinalProcessing(), 0) << internalText();
    ExtentRec gone;
    EXPECT_EQ(f.getExtentRec("__QTMPF_7", gone), tarvEXT_NOT_FOUND);
    catalog_testing::resetErrors();
    EXPECT_EQ(storesOf(f, "R"), std::vector<std::string>{"R_PHOTO0"});
  });
}

TEST_F(TmpStoreNodes, AStoreIsHandedToTheOperatorTheLastBuildingNodeHandedBack) {
  onSession([&](SessionCatalog&) {
    NewScheduler s;
    drivenBy(&s);
    // DELETETMPFILE hands back nothing: S2 still goes to the FinalResult.
    const int rc =
        schedule(s, "EMPTY_HEADER heapfile R\n" + filescan("__QTMPF_7", "TEMPORARY YES") +
                        "associateTmpStorePartitionWithPrevOp S1\n\n"
                        "outputalgo __QTMPF_7 temporary yes\n"
                        "deleteTmpFile X\n\n"
                        "associateTmpStorePartitionWithPrevOp S2\n\nEND_OF_PLAN\n");
    drivenBy(nullptr);
    ASSERT_EQ(rc, 0) << internalText();
    ASSERT_EQ(s.pending.Length(), 1);
    RealOperator* top = s.pending.FirstElement();
    ASSERT_EQ(top->myOpCode(), tarv_op_t::FINAL_RESULT);
    EXPECT_EQ(names(top->storeNames), std::vector<std::string>{"S2"});
    RealOperator* sel = top->input(0);
    ASSERT_NE(sel, nullptr);
    EXPECT_EQ(names(sel->storeNames), (std::vector<std::string>{"__QTMPF_7", "S1"}));
  });
}

TEST_F(TmpStoreNodes, NodesWithNothingToActOnAreRefused) {
  onSession([&](SessionCatalog& f) {
    const struct {
      std::string text;
      int rc;
    } cases[] = {
        // No operator before it: the store would get no partitioning.
        {"EMPTY_HEADER associateTmpStorePartitionWithPrevOp S\n\nEND_OF_PLAN\n",
         tarvCORRUPT_ASCII_PLAN},
        {"EMPTY_HEADER deleteTmpFile T1\nassociateTmpStorePartitionWithPrevOp S\nEND_OF_PLAN\n",
         tarvCORRUPT_ASCII_PLAN},
        {"EMPTY_HEADER deleteAllTmpStores X\nEND_OF_PLAN\n", tarvCORRUPT_ASCII_PLAN},
        {"EMPTY_HEADER associateTmpStore S NOSUCH\nEND_OF_PLAN\n", tarvEXT_NOT_FOUND},
        // The text ends before the names.
        {"EMPTY_HEADER associateTmpStore S", tarvCORRUPT_ASCII_PLAN},
        {"EMPTY_HEADER deleteTmpFile", tarvCORRUPT_ASCII_PLAN},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.text);
      NewScheduler s;
      drivenBy(&s);
      EXPECT_EQ(schedule(s, c.text), c.rc) << internalText();
      drivenBy(nullptr);
      EXPECT_EQ(s.pending.Length(), 0);
      catalog_testing::resetErrors();
    }
    EXPECT_TRUE(storesOf(f, "R").empty());
  });
}

}  // namespace
