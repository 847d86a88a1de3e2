// The scan and relation nodes read from plan text on a scratch catalog:
// the operator tree each plan yields, what the catalog gains (a FILESCAN's
// output relation placed like its input) and the names queued for removal;
// the refusals of bad bodies and of an existing output of other types.
#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "access/select.h"
#include "error_table.h"
#include "framework/plan_placeholders.h"
#include "plan_session.h"

namespace {

using catalog_testing::internalText;

using ScanNodes = operators_testing::PlanSession;

// The FILESCAN and the OUTPUTALGO of this plan both call the same relation temporary. The checks
// go in turn through the chain of operators, the name lists and the relation the catalog gained.
TEST_F(ScanNodes, AFilescanCreatesItsOutputLikeItsInputAndNamesItOnce) {
  onSession([&](SessionCatalog& f) {
    NewScheduler s;
    ASSERT_EQ(schedule(s, "EMPTY_HEADER\nheapfile R\n" + filescan(kTmp, "TEMPORARY YES") +
                              "outputalgo " + kTmp + " temporary yes\nEND_OF_PLAN\n"),
              0)
        << internalText();
    // Reading a node takes its input off the pending list and leaves the node in its place, so the
    // three chained nodes end as one root that reaches the others through input(0).
    ASSERT_EQ(s.pending.Length(), 1);
    RealOperator* top = s.pending.FirstElement();
    EXPECT_EQ(top->myOpCode(), tarv_op_t::FINAL_RESULT);
    EXPECT_STREQ(top->outputName, kTmp);
    RealOperator* sel = top->input(0);
    ASSERT_NE(sel, nullptr);
    EXPECT_EQ(sel->myOpCode(), tarv_op_t::SELECT);
    EXPECT_STREQ(sel->outputName, kTmp);
    EXPECT_TRUE(sel->tempOutput);
    ASSERT_NE(sel->input(0), nullptr);
    EXPECT_EQ(sel->input(0)->myOpCode(), tarv_op_t::HEAP_FILE);
    EXPECT_STREQ(sel->input(0)->outputName, "R");
    // The comparison with a one-element vector covers the length too: a second entry from the
    // OUTPUTALGO, which repeats "temporary yes", would fail here.
    EXPECT_EQ(names(s.tmpNames), std::vector<std::string>{kTmp});
    EXPECT_EQ(names(sel->storeNames), std::vector<std::string>{kTmp});
    // One attribute per element, named and typed as it.
    AttrRec x, y;
    ASSERT_EQ(f.getAttrRec(kTmp, "X", x), 0) << internalText();
    ASSERT_EQ(f.getAttrRec(kTmp, "Y", y), 0) << internalText();
    EXPECT_EQ(x.myType().baseType(), AdtInfo::_Int4Adt);
    EXPECT_EQ(y.myType().baseType(), AdtInfo::_Int4Adt);
    PartRec in, out;
    ASSERT_EQ(f.getPartitionInfo("R", in), 0);
    ASSERT_EQ(f.getPartitionInfo(kTmp, out), 0);
    EXPECT_EQ(out.partMap.node_count(), in.partMap.node_count());
    for (int n = 0; n < 2; ++n) EXPECT_EQ(out.partMap[n].word(), in.partMap[n].word()) << n;
    // Equality with R's map would also hold for two empty maps; the fixed value rules that out for
    // node 1.
    EXPECT_EQ(out.partMap[1].word(), vol_map_t::bit(1));
    EXPECT_EQ(out.vdId, kDevice);
    // The count goes with the map: a placement takes its instances from it.
    EXPECT_EQ(out.numParts, in.numParts);
    EXPECT_EQ(s.reset(), 0);
  });
}

TEST_F(ScanNodes, AnExistingOutputOfEqualTypesIsKeptAndOfOtherTypesRefused) {
  onSession([&](SessionCatalog& f) {
    // The scan yields two INTs named X and Y. SAME differs in the names alone and is accepted.
    // OTHER differs in its second type. WIDER agrees on the first two attributes but has one more,
    // so the number of attributes counts as well as their types.
    relation(f, "SAME", {{"P", AdtInfo::_Int4Adt}, {"Q", AdtInfo::_Int4Adt}});
    relation(f, "OTHER", {{"P", AdtInfo::_Int4Adt}, {"Q", AdtInfo::_RealAdt}});
    relation(f, "WIDER",
             {{"P", AdtInfo::_Int4Adt}, {"Q", AdtInfo::_Int4Adt}, {"Z", AdtInfo::_Int4Adt}});
    NewScheduler s;
    ASSERT_EQ(schedule(s, "EMPTY_HEADER heapfile R " + filescan("SAME") + "END_OF_PLAN"), 0)
        << internalText();
    ASSERT_EQ(s.pending.Length(), 1);
    EXPECT_EQ(s.pending.FirstElement()->myOpCode(), tarv_op_t::SELECT);
    // The output existed before the plan, so neither list may name it: a listed relation is queued
    // for removal.
    EXPECT_TRUE(names(s.tmpNames).empty());
    EXPECT_TRUE(names(s.pending.FirstElement()->storeNames).empty());
    for (const char* out : {"OTHER", "WIDER"}) {
      SCOPED_TRACE(out);
      NewScheduler t;
      EXPECT_EQ(
          schedule(t, std::string("EMPTY_HEADER heapfile R ") + filescan(out) + "END_OF_PLAN"),
          tarvATTR_INVALID);
      // The HEAPFILE was read without error before the scan failed; it must not stay behind as a
      // pending operator.
      EXPECT_EQ(t.pending.Length(), 0);
      EXPECT_TRUE(names(t.tmpNames).empty());
      catalog_testing::resetErrors();
    }
  });
}

TEST_F(ScanNodes, FlagWordsAndSectionsAreCheckedWordByWord) {
  onSession([&](SessionCatalog&) {
    // The first two bodies show that the flag word is taken in either case. "maybe" and "TRUE" are
    // no values for it, and "temp" is no short form. T6 leaves out the partitioning section, T7
    // names an unknown partitioning, T8 stops after the EMPTY section, and the last body has a
    // name of 80 characters.
    const struct {
      std::string text;
      int rc;
    } cases[] = {
        {filescan("__QTMPF_1", "temporary yes"), 0},
        {filescan("T2", "TEMPORARY no"), 0},
        {filescan("T3", "temporary maybe"), tarvCORRUPT_ASCII_PLAN},
        {filescan("T9", "temporary"), tarvCORRUPT_ASCII_PLAN},
        {filescan("T4", "temp yes"), tarvCORRUPT_ASCII_PLAN},
        {filescan("T5", "TEMPORARY TRUE"), tarvCORRUPT_ASCII_PLAN},
        {"filescan T6 TEMPORARY YES R\n1\nX $NULL attribute A relation $1\nEMPTY INT 0\n"
         "OPTIONAL ESTIMATES 1 2 3 4 5 6 7 8 9 1.5 2.5\n",
         tarvCORRUPT_ASCII_PLAN},
        {"filescan T7 TEMPORARY YES R\n1\nX $NULL attribute A relation $1\nEMPTY INT 0\n"
         "OPTIONAL PARTITIONING SIDEWAYS B\nOPTIONAL ESTIMATES 1 2 3 4 5 6 7 8 9 1.5 2.5\n",
         tarvCORRUPT_ASCII_PLAN},
        {"filescan T8 TEMPORARY YES R\n1\nX $NULL attribute A relation $1\nEMPTY INT 0\n",
         tarvCORRUPT_ASCII_PLAN},
        {"filescan " + std::string(80, 'N') + " TEMPORARY YES R\n", tarvCORRUPT_ASCII_PLAN},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.text);
      NewScheduler s;
      AsciiPlan reader(&s);
      // Nodes are handed over one at a time, so the text has no header and no END_OF_PLAN, and the
      // code compared below is the FILESCAN's own.
      std::istringstream in("heapfile R\n" + c.text);
      int end = 0;
      ASSERT_EQ(reader.processOneNode(in, end), 0) << internalText();
      EXPECT_EQ(reader.processOneNode(in, end), c.rc) << internalText();
      // An accepted scan stands on the list in place of the HEAPFILE, which makes 1. After a
      // refused one the list is empty, its input gone as well.
      EXPECT_EQ(s.pending.Length(), c.rc == 0 ? 1 : 0);
      catalog_testing::resetErrors();
    }
  });
}

TEST_F(ScanNodes, AnOidPredicateYieldsASelectRid) {
  onSession([&](SessionCatalog&) {
    NewScheduler s;
    // An equality of two operands, the __oid attribute and a literal. This form picks SELECTRID
    // where the scans checked above yield SELECT.
    const std::string pred =
        "= 0 0 BOOL 2 attribute __oid relation $1 literal STRING '1.0.2.1024.77.3'";
    ASSERT_EQ(schedule(s, "EMPTY_HEADER heapfile R " + filescan("T", "TEMPORARY NO", pred) +
                              "END_OF_PLAN"),
              0)
        << internalText();
    ASSERT_EQ(s.pending.Length(), 1);
    EXPECT_EQ(s.pending.FirstElement()->myOpCode(), tarv_op_t::SELECTRID);
  });
}

TEST_F(ScanNodes, PlaceholdersAndTheirRefusals) {
  onSession([&](SessionCatalog&) {
    NewScheduler s;
    ASSERT_EQ(schedule(s, "EMPTY_HEADER index R B END_OF_PLAN"), 0) << internalText();
    ASSERT_EQ(s.pending.Length(), 1);
    EXPECT_EQ(s.pending.FirstElement()->myOpCode(), tarv_op_t::INDEX);
    EXPECT_STREQ(static_cast<Index*>(s.pending.FirstElement())->indexName, "B");
    // The first body names a relation the catalog lacks, the second gives the OUTPUTALGO no
    // operator to take as input, and the third is refused although its HEAPFILE can be read.
    const struct {
      const char* text;
      int rc;
    } cases[] = {
        {"EMPTY_HEADER heapfile NOSUCH END_OF_PLAN", tarvEXT_NOT_FOUND},
        {"EMPTY_HEADER outputalgo T temporary yes END_OF_PLAN", tarvCORRUPT_ASCII_PLAN},
        {"EMPTY_HEADER heapfile R fragdecluster F temporary no R G END_OF_PLAN",
         tarvCORRUPT_ASCII_PLAN},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.text);
      NewScheduler t;
      EXPECT_EQ(schedule(t, c.text), c.rc);
      EXPECT_EQ(t.pending.Length(), 0);
      catalog_testing::resetErrors();
    }
  });
}

}  // namespace
