// The join nodes read from plan text on a scratch catalog: the HybridJoin a
// HASHJOIN yields over its two inputs, its predicate with and without a
// residual, the NlJoin, NlIdxJoin and SpatialJoin of LOOPSJOIN, NLIDXJOIN
// and SPATIALJOIN, the output relation made and named once (or found and
// left alone), and the bodies and keywords refused.
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "error_table.h"
#include "join/hybrid_join.h"
#include "join/nl_idx_join.h"
#include "plan_session.h"

namespace {

using catalog_testing::internalText;

class JoinNodes : public operators_testing::PlanSession {
 protected:
  // R (A, B) and S (C, D), all 4-byte integers.
  void onJoinSession(const std::function<void(SessionCatalog&)>& body) {
    onSession([&](SessionCatalog& f) {
      relation(f, "S", {{"C", AdtInfo::_Int4Adt}, {"D", AdtInfo::_Int4Adt}});
      body(f);
    });
  }
  static constexpr const char* kJoinPred =
      "= 0 0 BOOL 2 attribute B relation $1 attribute C relation $2";
  static constexpr const char* kResidual =
      "< 0 0 BOOL 2 attribute A relation $1 attribute D relation $2";
  // keyword over R and S into out: X = R.A, Y = S.D, then preds (one or
  // two predicate texts) and both sections.
  static std::string join(const std::string& keyword, const std::string& out,
                          const std::string& preds, const std::string& files = "R S",
                          const std::string& part = "HASH B HASH C") {
    // A temporary relation's name carries the catalog's mark.
    const bool temporary = out.starts_with("__QTMPF_");
    return "EMPTY_HEADER heapfile R heapfile S " + keyword + " " + out +
           (temporary ? " temporary yes " : " temporary no ") + files +
           "\n2\nX $NULL attribute A relation $1\nY $NULL attribute D relation $2\n" + preds +
           "\noptional partitioning " + part +
           "\noptional estimates 10 2 8 100 3 8 50 2 8 0 0\nEND_OF_PLAN\n";
  }
};

TEST_F(JoinNodes, AHashJoinBuildsOverItsInputsIntoANewOutputNamedOnce) {
  onJoinSession([&](SessionCatalog& f) {
    NewScheduler s;
    // The file names are anything: the relations are the inputs' own.
    ASSERT_EQ(schedule(s, join("hashjoin", kTmp, std::string(kJoinPred) + "\nEMPTY INT 0",
                               "NOSUCH1 NOSUCH2")),
              0)
        << internalText();
    ASSERT_EQ(s.pending.Length(), 1);
    auto* op = dynamic_cast<HybridJoin*>(s.pending.FirstElement());
    ASSERT_NE(op, nullptr);
    EXPECT_EQ(op->myOpCode(), tarv_op_t::HASHJOIN);
    EXPECT_STREQ(op->outputName, kTmp);
    EXPECT_TRUE(op->tempOutput);
    bool temporary = false;
    ASSERT_EQ(f.isTempExtent(kTmp, temporary), 0);
    EXPECT_TRUE(temporary);
    ASSERT_NE(op->input(0), nullptr);
    ASSERT_NE(op->input(1), nullptr);
    EXPECT_STREQ(op->input(0)->outputName, "R");
    EXPECT_STREQ(op->input(1)->outputName, "S");
    EXPECT_EQ(s.prevOp, op);
    OptimizerEstimates want;
    want.set(10, 2, 8, 100, 3, 8, 50, 2, 8, 0, 0);
    EXPECT_EQ(op->estimates, want);
    // Built from R on B, probed by S on C; the predicate is the join
    // predicate alone.
    AttrRec b, c;
    ASSERT_EQ(f.getAttrRec("R", "B", b), 0);
    ASSERT_EQ(f.getAttrRec("S", "C", c), 0);
    PredExpr wantB, wantC;
    ASSERT_EQ(wantB.initAttrExpr(b), 0);
    ASSERT_EQ(wantC.initAttrExpr(c), 0);
    EXPECT_TRUE(op->joinExprs[HybridJoin::kInner].equals(wantB));
    EXPECT_TRUE(op->joinExprs[HybridJoin::kOuter].equals(wantC));
    EXPECT_EQ(op->predicate.nodeType(), PredTreeNode::_predicate);
    EXPECT_EQ(op->projection.count(), 2);
    EXPECT_EQ(names(s.tmpNames), std::vector<std::string>{kTmp});
    EXPECT_EQ(names(op->storeNames), std::vector<std::string>{kTmp});
    AttrRec x, y;
    ASSERT_EQ(f.getAttrRec(kTmp, "X", x), 0) << internalText();
    ASSERT_EQ(f.getAttrRec(kTmp, "Y", y), 0) << internalText();
    EXPECT_EQ(x.myType().baseType(), AdtInfo::_Int4Adt);
    EXPECT_EQ(y.myType().baseType(), AdtInfo::_Int4Adt);
  });
}

TEST_F(JoinNodes, AResidualPredicateIsConjoinedAndAnExistingOutputKept) {
  onJoinSession([&](SessionCatalog& f) {
    relation(f, "J", {{"X", AdtInfo::_Int4Adt}, {"Y", AdtInfo::_Int4Adt}});
    NewScheduler s;
    ASSERT_EQ(schedule(s, join("HashJoin", "J", std::string(kJoinPred) + "\n" + kResidual)), 0)
        << internalText();
    ASSERT_EQ(s.pending.Length(), 1);
    RealOperator* op = s.pending.FirstElement();
    EXPECT_EQ(op->myOpCode(), tarv_op_t::HASHJOIN);
    EXPECT_EQ(op->predicate.nodeType(), PredTreeNode::_and);
    EXPECT_TRUE(names(s.tmpNames).empty());
    EXPECT_TRUE(names(op->storeNames).empty());
  });
}

TEST_F(JoinNodes, AJoinPredicateWithoutAnAttributeOfEachInputLeavesItsOutputUnnamed) {
  onJoinSession([&](SessionCatalog& f) {
    NewScheduler s;
    const int rc =
        schedule(s, join("hashjoin", "J2",
                         "= 0 0 BOOL 2 attribute B relation $1 literal INT '3'\nEMPTY INT 0"));
    EXPECT_NE(rc, 0);
    EXPECT_NE(rc, tarvCORRUPT_ASCII_PLAN) << internalText();
    EXPECT_EQ(s.pending.Length(), 0);
    EXPECT_TRUE(names(s.tmpNames).empty());
    // The relation made before the operator failed stays, for the
    // transaction to keep or undo.
    bool exists = false;
    ExtentRec rec;
    ASSERT_EQ(f.extentExists("J2", exists, rec), 0);
    EXPECT_TRUE(exists);
  });
}

TEST_F(JoinNodes, TheNestedLoopJoinsBuildTheirOperatorsOverTheirInputs) {
  onJoinSession([&](SessionCatalog& f) {
    const struct {
      const char* keyword;
      std::string preds;
      const char* files;
      tarv_op_t::OpCode code;
      const char* out;
    } cases[] = {
        {"LoopsJoin", kJoinPred, "R S", tarv_op_t::NLJOIN, "__QTMPF_601"},
        {"nlidxjoin", std::string(kJoinPred) + "\n" + kResidual, "R S S_C_IDX",
         tarv_op_t::NLIDXJOIN, "__QTMPF_602"},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.keyword);
      NewScheduler s;
      ASSERT_EQ(schedule(s, join(c.keyword, c.out, c.preds, c.files)), 0) << internalText();
      ASSERT_EQ(s.pending.Length(), 1);
      RealOperator* op = s.pending.FirstElement();
      EXPECT_EQ(op->myOpCode(), c.code);
      EXPECT_EQ(s.prevOp, op);
      EXPECT_STREQ(op->outputName, c.out);
      EXPECT_TRUE(op->tempOutput);
      ASSERT_NE(op->input(0), nullptr);
      ASSERT_NE(op->input(1), nullptr);
      EXPECT_STREQ(op->input(0)->outputName, "R");
      EXPECT_STREQ(op->input(1)->outputName, "S");
      // The join predicate (the index predicate) is the operator's own.
      EXPECT_EQ(op->predicate.nodeType(), PredTreeNode::_predicate);
      EXPECT_EQ(op->projection.count(), 2);
      EXPECT_EQ(names(s.tmpNames), std::vector<std::string>{c.out});
      EXPECT_EQ(names(op->storeNames), std::vector<std::string>{c.out});
      if (auto* idx = dynamic_cast<NlIdxJoin*>(op)) {
        EXPECT_FALSE(idx->residualPred.isEmpty());
      }
      AttrRec y;
      EXPECT_EQ(f.getAttrRec(c.out, "Y", y), 0) << internalText();
    }
  });
}

TEST_F(JoinNodes, ASpatialJoinBuildsOnTheOverlapOfItsInputsAttributes) {
  onJoinSession([&](SessionCatalog& f) {
    // P (G RECTANGLE, A INT) and Q (H RECTANGLE, B INT).
    for (const auto& [rel, box, other] : {std::tuple{"P", "G", "A"}, std::tuple{"Q", "H", "B"}}) {
      const AttrDesc d[2] = {
          catalog_testing::attrDesc(box, AdtInfo::_RectangleAdt,
                                    AdtInfo::AttrType(AdtInfo::_RectangleAdt).getSize(), false),
          catalog_testing::attrDesc(other, AdtInfo::_Int4Adt, 4, false)};
      ASSERT_EQ(f.createExtent(rel, 2, d, false), 0) << internalText();
    }
    auto spatial = [](const std::string& out, const std::string& preds) {
      return "EMPTY_HEADER heapfile P heapfile Q spatialjoin " + out +
             " temporary yes P Q\n2\nX $NULL attribute A relation $1\n"
             "Y $NULL attribute B relation $2\n" +
             preds +
             "\noptional partitioning REPLICATE G HASH H\n"
             "optional estimates 10 2 8 100 3 8 50 2 8 0 0\nEND_OF_PLAN\n";
    };
    const std::string overlap =
        "overlaps 0 0 BOOL 2 attribute G relation $1 attribute H relation $2";
    const struct {
      std::string preds;
      PredTreeNode::NodeType shape;
      const char* out;
    } cases[] = {
        {overlap + "\nEMPTY INT 0", PredTreeNode::_predicate, "__QTMPF_611"},
        // A residual: the overlap found inside the conjunction.
        {overlap + "\n< 0 0 BOOL 2 attribute A relation $1 attribute B relation $2",
         PredTreeNode::_and, "__QTMPF_612"},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.out);
      NewScheduler s;
      ASSERT_EQ(schedule(s, spatial(c.out, c.preds)), 0) << internalText();
      ASSERT_EQ(s.pending.Length(), 1);
      RealOperator* op = s.pending.FirstElement();
      EXPECT_EQ(op->myOpCode(), tarv_op_t::REPLSPATIALJOIN);
      EXPECT_EQ(s.prevOp, op);
      EXPECT_STREQ(op->outputName, c.out);
      ASSERT_NE(op->input(1), nullptr);
      EXPECT_STREQ(op->input(0)->outputName, "P");
      EXPECT_STREQ(op->input(1)->outputName, "Q");
      EXPECT_EQ(op->predicate.nodeType(), c.shape);
      EXPECT_EQ(names(s.tmpNames), std::vector<std::string>{c.out});
      EXPECT_EQ(names(op->storeNames), std::vector<std::string>{c.out});
    }
    // No spatial attribute of each input in the join predicate: the
    // operator refuses, the output made stays and is named nowhere.
    NewScheduler s;
    EXPECT_EQ(schedule(s, spatial("__QTMPF_613",
                                  "< 0 0 BOOL 2 attribute A relation $1 attribute B relation $2\n"
                                  "EMPTY INT 0")),
              tarvATTR_NOT_SPATIAL)
        << internalText();
    EXPECT_EQ(s.pending.Length(), 0);
    EXPECT_TRUE(names(s.tmpNames).empty());
    bool exists = false;
    ExtentRec rec;
    ASSERT_EQ(f.extentExists("__QTMPF_613", exists, rec), 0);
    EXPECT_TRUE(exists);
    catalog_testing::resetErrors();
  });
}

TEST_F(JoinNodes, BodiesAndKeywordsThatBuildNothingAreRefused) {
  onJoinSession([&](SessionCatalog&) {
    const std::string one = kJoinPred;
    const std::string two = one + "\n" + kResidual;
    const struct {
      std::string what;
      std::string text;
      int rc;
    } cases[] = {
        // The second predicate stands where OPTIONAL is due.
        {"LOOPSJOIN with a second predicate", join("loopsjoin", "T1", two), tarvCORRUPT_ASCII_PLAN},
        // Without its index name the body reads one token out of step.
        {"NLIDXJOIN without its index name", join("nlidxjoin", "T3", two), tarvCORRUPT_ASCII_PLAN},
        {"MERGEJOIN", join("mergejoin", "T5", two), tarvCORRUPT_ASCII_PLAN},
        {"AGGRFILTERJOIN", join("aggrfilterjoin", "T6", two, "R S R_B_IDX"),
         tarvCORRUPT_ASCII_PLAN},
        {"FILTERDECLUSTER", join("filterdecluster", "T7", two, "R S R_B_IDX"),
         tarvCORRUPT_ASCII_PLAN},
        {"HASHJOIN with one predicate", join("hashjoin", "T8", one), tarvCORRUPT_ASCII_PLAN},
        {"a strategy word in lower case", join("hashjoin", "T9", two, "R S", "replicate B HASH C"),
         tarvCORRUPT_ASCII_PLAN},
        {"one partitioning record", join("hashjoin", "T10", two, "R S", "HASH B"),
         tarvCORRUPT_ASCII_PLAN},
        {"one pending input", "EMPTY_HEADER heapfile R hashjoin T11 temporary yes R S\n",
         tarvCORRUPT_ASCII_PLAN},
        {"one pending input of a nested-loops join",
         "EMPTY_HEADER heapfile R loopsjoin T12 temporary yes R S\n", tarvCORRUPT_ASCII_PLAN},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.what);
      NewScheduler s;
      EXPECT_EQ(schedule(s, c.text), c.rc) << internalText();
      EXPECT_EQ(s.pending.Length(), 0);
      EXPECT_TRUE(names(s.tmpNames).empty());
      catalog_testing::resetErrors();
    }
  });
}

}  // namespace
