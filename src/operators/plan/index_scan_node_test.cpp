// The index scan node read from plan text on a scratch catalog: the
// IdxSelect over the input relation's index with both predicates, its
// output made and named once or found and left alone, and the bodies
// refused.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "access/idx_select.h"
#include "error_table.h"
#include "plan_session.h"

namespace {

using catalog_testing::internalText;

class IndexScanNode : public operators_testing::PlanSession {
 protected:
  // The index predicate is B >= 3 and the residual A < 9: the index the plan names is on B, so the
  // condition on A has to travel separately.
  static constexpr const char* kIndexPred = ">= 0 0 BOOL 2 attribute B relation $1 literal INT '3'";
  static constexpr const char* kResidual = "< 0 0 BOOL 2 attribute A relation $1 literal INT '9'";
  static constexpr const char* kSections =
      "optional partitioning HASH B\noptional estimates 4 1 8 100 3 8 0 0 0 0 0\n";
  // Builds a whole plan around one index scan of R into out, projecting A as X and B as Y. The
  // TEMPORARY flag follows from the name: a prefix of __QTMPF_ gives YES, while "OUT" gives no.
  // Passing other sections lets a test damage the tail of the body without rewriting the rest.
  static std::string indexscan(const std::string& out, const std::string& preds,
                               const std::string& sections = kSections) {
    const bool temporary = out.starts_with("__QTMPF_");
    return "EMPTY_HEADER index R B indexscan " + out +
           (temporary ? " temporary YES" : " temporary no") +
           " R B\n2\nX $NULL attribute A relation $1\nY $NULL attribute B relation $1\n" + preds +
           "\n" + sections + "END_OF_PLAN\n";
  }
};

TEST_F(IndexScanNode, AnIndexScanBuildsAnIdxSelectIntoANewOutputNamedOnce) {
  onSession([&](SessionCatalog& f) {
    NewScheduler s;
    ASSERT_EQ(schedule(s, indexscan(kTmp, std::string(kIndexPred) + "\n" + kResidual)), 0)
        << internalText();
    ASSERT_EQ(s.pending.Length(), 1);
    auto* op = dynamic_cast<IdxSelect*>(s.pending.FirstElement());
    ASSERT_NE(op, nullptr);
    EXPECT_EQ(op->myOpCode(), tarv_op_t::IDXSELECT);
    EXPECT_EQ(s.prevOp, op);
    EXPECT_STREQ(op->outputName, kTmp);
    EXPECT_TRUE(op->tempOutput);
    EXPECT_STREQ(op->indexAttr, "B");
    EXPECT_FALSE(op->indexPred.isEmpty());
    EXPECT_FALSE(op->residualPred.isEmpty());
    ASSERT_NE(op->input(0), nullptr);
    EXPECT_EQ(op->input(0)->myOpCode(), tarv_op_t::INDEX);
    EXPECT_STREQ(op->input(0)->outputName, "R");
    // These are the eleven numbers of kSections in the same order, so a field read out of turn
    // shows up as a difference.
    OptimizerEstimates want;
    want.set(4, 1, 8, 100, 3, 8, 0, 0, 0, 0, 0);
    EXPECT_EQ(op->estimates, want);
    // The new name must appear exactly once in the scheduler's list and once in the operator's
    // own; comparing whole vectors catches a duplicate as well as a missing entry.
    EXPECT_EQ(names(s.tmpNames), std::vector<std::string>{kTmp});
    EXPECT_EQ(names(op->storeNames), std::vector<std::string>{kTmp});
    // Y is projected from B, so the created relation must give it B's integer type under the new
    // name.
    AttrRec y;
    ASSERT_EQ(f.getAttrRec(kTmp, "Y", y), 0) << internalText();
    EXPECT_EQ(y.myType().baseType(), AdtInfo::_Int4Adt);
    // Placed where R lies (disk 1 of node 1, one partition), not over
    // every data disk: a fetch of it waits for the senders its map names.
    PartRec in, out;
    ASSERT_EQ(f.getPartitionInfo("R", in), 0);
    ASSERT_EQ(f.getPartitionInfo(kTmp, out), 0);
    for (int n = 0; n < 2; ++n) EXPECT_EQ(out.partMap[n].word(), in.partMap[n].word()) << n;
    EXPECT_EQ(out.vdId, kDevice);
    EXPECT_EQ(out.numParts, in.numParts);
  });
}

TEST_F(IndexScanNode, AnExistingOutputIsKeptAndAnEmptyResidualAccepted) {
  onSession([&](SessionCatalog& f) {
    // The output exists before the plan is read, with the column names the projection produces, so
    // the node has nothing to create.
    relation(f, "OUT", {{"X", AdtInfo::_Int4Adt}, {"Y", AdtInfo::_Int4Adt}});
    NewScheduler s;
    // "EMPTY INT 0" stands where the residual predicate is read; the place must be filled even
    // when there is no condition.
    ASSERT_EQ(schedule(s, indexscan("OUT", std::string(kIndexPred) + "\nEMPTY INT 0")), 0)
        << internalText();
    ASSERT_EQ(s.pending.Length(), 1);
    auto* op = dynamic_cast<IdxSelect*>(s.pending.FirstElement());
    ASSERT_NE(op, nullptr);
    EXPECT_TRUE(op->residualPred.isEmpty());
    // Both lists stay empty because only an output made by this plan is named in them.
    EXPECT_TRUE(names(s.tmpNames).empty());
    EXPECT_TRUE(names(op->storeNames).empty());
  });
}

TEST_F(IndexScanNode, SectionsOutOfPlaceAreRefused) {
  onSession([&](SessionCatalog&) {
    const std::string preds = std::string(kIndexPred) + "\n" + kResidual;
    // Each text breaks the fixed order at a different read. Without a residual predicate, for
    // instance, the word "optional" arrives where that predicate is expected. The last text can
    // stop early because the flag is refused before the later fields are read.
    const struct {
      const char* what;
      std::string text;
    } cases[] = {
        {"estimates before the partitioning",
         indexscan(kTmp, preds,
                   "optional estimates 4 1 8 100 3 8 0 0 0 0 0\noptional partitioning HASH B\n")},
        {"a body that ends after the residual predicate", indexscan(kTmp, preds, "")},
        {"no residual predicate", indexscan(kTmp, kIndexPred)},
        {"a flag other than yes or no",
         "EMPTY_HEADER index R B indexscan " + std::string(kTmp) + " temporary maybe R B\n"},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.what);
      NewScheduler s;
      EXPECT_EQ(schedule(s, c.text), tarvCORRUPT_ASCII_PLAN) << internalText();
      EXPECT_EQ(s.pending.Length(), 0);
      EXPECT_TRUE(names(s.tmpNames).empty());
      // Clears the errors saved by this case so that they do not carry over into the next.
      catalog_testing::resetErrors();
    }
  });
}

}  // namespace
