// The statistics run on a scratch catalog: the relevant attributes paired
// with their statistics records, the sub-plans' text read back by the plan
// reader onto the thread's current scheduler, the result tuple decoded with
// every offset checked, and RUNSTATS inside an outer plan, whose scheduler
// keeps its pending operators. The sub-plans are read and scheduled here,
// not executed on data servers: their result tuples are built by the test
// from values it computes, over the result relation the plan made.
#include "runstats_node.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "adt_error.h"
#include "aggregate_nodes.h"
#include "ascii_reader.h"
#include "core/new_catalog.h"
#include "count_approx.h"
#include "hist_adt.h"
#include "integer_adt.h"
#include "plan_session.h"
#include "real_adt.h"
#include "sortagg/aggregate.h"
#include "string_adt.h"
#include "tarvthread.h"
#include "tuple.h"

namespace {

using T = AdtInfo;
using catalog_testing::internalText;

// Attribute rows as a relation's lookup gives them: name, type, sequence.
void attributeRows(CatalogArray<CattributesInfo>& a,
                   const std::vector<std::tuple<const char*, int32_t, int32_t>>& rows) {
  // Each row carries 1001, the same number the tests pass to createInfoStatIndex and later expect
  // as the relation id of the statistics records.
  for (const auto& [name, type, seq] : rows) a.addNewRec().set(name, 1001, type, seq, 0, false);
}

// Builds records with recognizable contents: the minimum "b" later tells a record that was found
// from one that createInfoStatIndex added, whose minimum is empty.
void statisticsRows(CatalogArray<CstatisticsInfo>& s, const std::vector<int32_t>& seqs) {
  const HistAdt empty;
  for (int32_t seq : seqs) s.addNewRec().set(1001, seq, 7, 70 + seq, "a", "b", "c", empty, 1, 2);
}

// The type registry, which tells the large types.
class RelevantAttributes : public ::testing::Test {
 protected:
  // Runs once for the whole suite, before its first test. The tests share the registry and do not
  // change it.
  static void SetUpTestSuite() { tarvAdtInfo.init(); }
};

// Each wanted entry reads sequence number, row in the attributes, row in the statistics. With
// records for 3 and 1, attribute A (sequence 1) gives {1, 0, 1}: attribute row 0, statistics row
// 1. D has no record, so one is appended at row 2, giving {4, 3, 2}. The date attribute B gets no
// entry.
TEST_F(RelevantAttributes, PairEachWithItsStatisticsRecordInSequenceOrder) {
  const struct {
    const char* what;
    std::vector<std::tuple<const char*, int32_t, int32_t>> attrs;
    std::vector<int32_t> stats;
    std::vector<attrIndex> want;
    std::vector<int32_t> seqsAfter;  // ATTRSEQ of every statistics record after
  } cases[] = {
      {"no statistics yet",
       {{"A", T::_Int4Adt, 1}, {"B", T::_DateAdt, 2}, {"C", T::_StringAdt, 3},
        {"D", T::_BlobAdt, 4}},
       {},
       {{1, 0, 0}, {3, 2, 1}, {4, 3, 2}},
       {1, 3, 4}},
      {"records for 3 and 1, none for 4",
       {{"A", T::_Int4Adt, 1}, {"B", T::_DateAdt, 2}, {"C", T::_StringAdt, 3},
        {"D", T::_BlobAdt, 4}},
       {3, 1},
       {{1, 0, 1}, {3, 2, 0}, {4, 3, 2}},
       {3, 1, 4}},
      {"a record of an attribute that is not relevant stays",
       {{"A", T::_Int4Adt, 1}, {"B", T::_DateAdt, 2}, {"C", T::_StringAdt, 3}},
       {2, 3},
       {{1, 0, 2}, {3, 2, 1}},
       {2, 3, 1}},
      {"the attribute rows in another order",
       {{"C", T::_StringAdt, 3}, {"A", T::_Int4Adt, 1}, {"D", T::_BlobAdt, 4}},
       {},
       {{1, 1, 0}, {3, 0, 1}, {4, 2, 2}},
       {1, 3, 4}},
      {"REAL and sequence numbers far apart",
       {{"X", T::_RealAdt, 2147483647}, {"Y", T::_RealAdt, -2147483647}},
       {2147483647},
       {{-2147483647, 1, 1}, {2147483647, 0, 0}},
       {2147483647, -2147483647}},
  };
  // The index comes out sorted by sequence number whatever the order of the attribute rows. The
  // last case has -2147483647 and 2147483647, whose difference does not fit in 32 bits, so an
  // ordering by subtraction could go wrong there.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CatalogArray<CattributesInfo> attrs;
    CatalogArray<CstatisticsInfo> stats;
    attributeRows(attrs, c.attrs);
    statisticsRows(stats, c.stats);
    std::vector<attrIndex> index;
    ASSERT_EQ(VirtualRunStats::createInfoStatIndex(attrs, stats, index, 1001), 0);
    // The sizes are asserted, not just expected, because the loop below uses one count to index
    // both vectors.
    ASSERT_EQ(index.size(), c.want.size());
    for (size_t i = 0; i < index.size(); ++i) {
      EXPECT_EQ(index[i].seq, c.want[i].seq) << i;
      EXPECT_EQ(index[i].attrPos, c.want[i].attrPos) << i;
      EXPECT_EQ(index[i].statPos, c.want[i].statPos) << i;
    }
    // Records are only appended: those found keep their rows, and new ones follow in sequence
    // order. In the third case the records for 2 and 3 stay in front and the one for 1 comes last.
    ASSERT_EQ(stats.GetNumberElements(), static_cast<int32_t>(c.seqsAfter.size()));
    for (int32_t j = 0; j < stats.GetNumberElements(); ++j) {
      EXPECT_EQ(stats[j].get_attrSeq(), c.seqsAfter[j]) << j;
      EXPECT_EQ(stats[j].get_relId(), 1001) << j;
      // Rows from the original count onward were added by the call. With two records to begin
      // with, rows 0 and 1 were found and row 2 was made.
      const bool made = j >= static_cast<int32_t>(c.stats.size());
      // A record made here is empty; one found keeps its values.
      EXPECT_EQ(stats[j].get_numUnique(), made ? 0 : 70 + c.seqsAfter[j]) << j;
      EXPECT_STREQ(stats[j].get_minValue(), made ? "" : "b") << j;
      EXPECT_EQ(stats[j].get_histograms().nrValidRanges(), 0u) << j;
    }
  }
}

// With no relevant attribute the call still returns 0 and changes neither array. The type codes
// 4000 and -7 are passed over like the dates and the other integer widths, not reported as errors.
TEST_F(RelevantAttributes, NoneAmongDatesAndBigIntsLeavesEverythingAlone) {
  CatalogArray<CattributesInfo> attrs;
  CatalogArray<CstatisticsInfo> stats;
  attributeRows(attrs, {{"D", T::_DateAdt, 1}, {"B", T::_Int8Adt, 2}, {"S", T::_Int2Adt, 3},
                        {"Q", 4000, 4}, {"N", -7, 5}});
  statisticsRows(stats, {1});
  // A marker entry, to show that the index is not even cleared when nothing is relevant. A caller
  // that reuses a vector would therefore still see its old entries.
  std::vector<attrIndex> index{{9, 9, 9}};
  ASSERT_EQ(VirtualRunStats::createInfoStatIndex(attrs, stats, index, 1001), 0);
  ASSERT_EQ(index.size(), 1u);
  EXPECT_EQ(index[0].seq, 9) << "left as it was";
  EXPECT_EQ(stats.GetNumberElements(), 1);
}

// The fourth to sixth numbers are tuples, whole pages and bytes per tuple. The expected sizes
// match pages times 8192 divided by tuples, using the page count before its fraction is cut: 30
// pages over 1000 tuples give 245, and 30.9 pages give 253 though 30 is printed. No tuples, or a
// negative count, gives 0 for both tuples and size, so nothing is divided by zero.
TEST(GatheringPlan, EstimatesFollowTheRelationsRecord) {
  const struct {
    int32_t tuples;
    double pages;
    const char* want;
  } cases[] = {
      {1000, 30.0, "1 1 4096 1000 30 245 0 0 0 1 1"},
      {1000, 30.9, "1 1 4096 1000 30 253 0 0 0 1 1"},
      {0, 30.0, "1 1 4096 0 30 0 0 0 0 1 1"},
      {-5, 2.0, "1 1 4096 0 2 0 0 0 0 1 1"},
      {3, 1e12, "1 1 4096 3 4294967295 1431655765 0 0 0 1 1"},
  };
  // The last case checks the upper limit: 1e12 pages are written as 4294967295, the largest 32-bit
  // unsigned value, and the size is that same limit divided by the 3 tuples, 1431655765.
  for (const auto& c : cases) {
    std::ostringstream out;
    ASSERT_EQ(VirtualRunStats::gatheringEstimates(c.tuples, c.pages).write(out), 0);
    EXPECT_EQ(out.str(), c.want) << c.tuples << " " << c.pages;
  }
}

// A session with the relations of the tests and the sub-plans read onto
// the thread's current scheduler.
class RunStats : public operators_testing::PlanSession {
 protected:
  // The three belong together: attrPos and statPos in index are positions in attrs and stats, and
  // mean nothing with other arrays.
  struct Index {
    CatalogArray<CattributesInfo> attrs;
    CatalogArray<CstatisticsInfo> stats;
    std::vector<attrIndex> index;
  };
  // Fills ix from the catalog, so the relation has to exist already. An ASSERT that fails in here
  // leaves only this helper; the calling test goes on with whatever ix holds.
  static void indexOf(NewCatalog& cat, const char* relation, Index& ix) {
    ASSERT_EQ(cat.getAttributesInfo(relation, ix.attrs), 0) << internalText();
    ASSERT_EQ(cat.GetAttributeStatistics(relation, ix.stats), 0) << internalText();
    ASSERT_EQ(VirtualRunStats::createInfoStatIndex(ix.attrs, ix.stats, ix.index, 1), 0);
  }
  // A relation whose STRING attributes are of variable length.
  static void strings(SessionCatalog& f, const char* name,
                      const std::vector<std::pair<const char*, AdtInfo::_AttrType>>& attrs) {
    std::vector<AttrDesc> d;
    // The length is 8 for a REAL and 4 for an INT; every other type gets -1, which makes a STRING
    // variable in length.
    for (const auto& [n, t] : attrs)
      d.push_back(catalog_testing::attrDesc(
          n, t, t == T::_RealAdt ? 8 : t == T::_Int4Adt ? 4 : -1, false));
    ASSERT_EQ(f.createExtent(name, static_cast<int>(d.size()), d.data(), false), 0)
        << internalText();
  }
  // The disk the system views' rows come from.
  static void viewDisk(SessionCatalog& f) {
    CdevicesInfo d;
    d.set_vol(0);
    d.set_name("DISK0");
    d.set_size(1024);
    d.set_deviceType(0);
    d.set_nodeId(1);
    d.set_offset(1);
    d.set_isCatalog(false);
    ASSERT_EQ(A::ops(*f.GetNewCatalog()).insert(d, GlobalCatName), 0) << internalText();
  }
  // getline drops the line ends, and a newline at the very end of the text adds no empty last
  // line, so an index here is the line's place in the plan.
  static std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
  }
  // A record of relation's layout holding values (owned by the caller).
  static void record(SessionCatalog& f, const char* relation, std::vector<baseAdt*> values,
                     Tuple& t) {
    ExtentRec rel;
    ASSERT_EQ(f.getExtentRec(relation, rel), 0) << internalText();
    ASSERT_EQ(rel.attrCnt, static_cast<int32_t>(values.size()));
    std::vector<AttrRec> recs(values.size());
    for (int i = 0; i < rel.attrCnt; ++i)
      ASSERT_EQ(f.getAttrRec(relation, i, recs[static_cast<size_t>(i)]), 0) << internalText();
    ASSERT_EQ(t.buildTupleData(rel.attrCnt, recs.data(), values.data(),
                               static_cast<uint32_t>(rel.fixedObjLen), true),
              0)
        << internalText();
  }
};

// The count of 6 is one item for the tuples plus five for an INT attribute: distinct count,
// average, minimum, maximum and histogram. The test checks the text first and then what the plan
// reader makes of it.
TEST_F(RunStats, OneIntAttributeGivesSixItemsInOrderAndThePlanReadsBack) {
  onSession([&](SessionCatalog& f) {
    relation(f, "S1", {{"A", T::_Int4Adt}});
    Index ix;
    indexOf(*f.GetNewCatalog(), "S1", ix);
    ASSERT_EQ(ix.index.size(), 1u);
    EXPECT_EQ(VirtualRunStats::gatheringItemCount(ix.attrs, ix.index), 6);
    std::ostringstream text, progress;
    ASSERT_EQ(VirtualRunStats::writeGatheringPlan(text, "S1", kTmp, ix.attrs, ix.index, 1000, 30.0,
                                                  progress),
              0)
        << internalText();
    EXPECT_EQ(progress.str(), "Processing relevant attr 0\n");
    const std::vector<std::string> l = lines(text.str());
    ASSERT_GE(l.size(), 11u) << text.str();
    EXPECT_EQ(l[0], "EMPTY_HEADER");
    EXPECT_EQ(l[1], "heapfile S1");
    EXPECT_EQ(l[2], std::string("aggralgo ") + kTmp + " temporary yes S1");
    EXPECT_EQ(l[3], "6");
    const char* items[] = {"count-tuples", "A-count", "A-avg", "A-min", "A-max", "A-hist"};
    const char* fns[] = {"aggregate COUNT ", "aggregate COUNTAPPROX ", "aggregate AVG ",
                         "aggregate MIN ", "aggregate MAX ", "aggregate HISTOGRAM "};
    for (int i = 0; i < 6; ++i) {
      SCOPED_TRACE(l[4 + i]);
      EXPECT_TRUE(l[4 + i].starts_with(std::string(items[i]) + " $NULL " + fns[i]));
      // The first item counts tuples and names no attribute, so only the later ones are checked
      // for the reference to A.
      if (i > 0) {
        EXPECT_TRUE(l[4 + i].ends_with("1 attribute A relation \"\\0441\""));
      }
    }
    EXPECT_EQ(l[10], "EMPTY INT 0");
    EXPECT_EQ(l[11], "0");
    EXPECT_EQ(l[12], "optional partitioning SELF NONE");
    // These are the figures of the first GatheringPlan case, since the plan was written for the
    // same 1000 tuples and 30 pages.
    EXPECT_EQ(l[13], "optional estimates 1 1 4096 1000 30 245 0 0 0 1 1");
    EXPECT_EQ(l[14], "END_OF_PLAN");

    // The plan reader takes it: an aggregation over S1 into T, whose
    // attributes are the items' result types.
    NewScheduler s;
    // Reading the plan also creates its result relation, which is why the attributes of kTmp can
    // be looked up in the catalog below.
    ASSERT_EQ(schedule(s, text.str()), 0) << internalText() << "\n" << text.str();
    ASSERT_EQ(s.pending.Length(), 1);
    // The cast gives null for any other kind of operator, so it is asserted before top is used.
    auto* top = dynamic_cast<Aggregate*>(s.pending.FirstElement());
    ASSERT_NE(top, nullptr);
    EXPECT_STREQ(top->outputName, kTmp);
    // The result types follow the aggregate and not always the attribute: the average of an INT is
    // a REAL, while its minimum and maximum stay INT.
    const T::_AttrType types[] = {T::_Int4Adt, T::_CountApproxAdt, T::_RealAdt,
                                  T::_Int4Adt, T::_Int4Adt,        T::_HistAdt};
    for (int i = 0; i < 6; ++i) {
      AttrRec a;
      ASSERT_EQ(f.getAttrRec(kTmp, i, a), 0) << internalText();
      EXPECT_EQ(a.type.baseType(), types[i]) << i;
      EXPECT_STREQ(a.name, items[i]);
    }
  });
}

// The eight items are one for the tuples, four for the REAL, which has no histogram, and three for
// the STRING, which has neither average nor histogram.
TEST_F(RunStats, ARealAndAStringHashTheirDistinctCountsAndLeaveAFixedPartOf44Bytes) {
  onSession([&](SessionCatalog& f) {
    strings(f, "S2", {{"X", T::_RealAdt}, {"Y", T::_StringAdt}});
    Index ix;
    indexOf(*f.GetNewCatalog(), "S2", ix);
    EXPECT_EQ(VirtualRunStats::gatheringItemCount(ix.attrs, ix.index), 8);
    std::ostringstream text, progress;
    // Zero tuples and zero pages are accepted: a relation without figures still gets a complete
    // plan.
    ASSERT_EQ(VirtualRunStats::writeGatheringPlan(text, "S2", kTmp, ix.attrs, ix.index, 0, 0,
                                                  progress),
              0)
        << internalText();
    EXPECT_EQ(progress.str(), "Processing relevant attr 0\nProcessing relevant attr 1\n");
    const std::vector<std::string> l = lines(text.str());
    const std::vector<std::string> want = {"count-tuples", "X-count", "X-avg", "X-min",
                                           "X-max",        "Y-count", "Y-min", "Y-max"};
    for (size_t i = 0; i < want.size(); ++i) EXPECT_TRUE(l[4 + i].starts_with(want[i] + " ")) << l[4 + i];
    for (size_t i : {5u, 9u}) EXPECT_NE(l[i].find("method_invoke hash "), std::string::npos) << l[i];
    EXPECT_EQ(l[12], "EMPTY INT 0");
    NewScheduler s;
    ASSERT_EQ(schedule(s, text.str()), 0) << internalText() << "\n" << text.str();
    ExtentRec t;
    ASSERT_EQ(f.getExtentRec(kTmp, t), 0) << internalText();
    ASSERT_EQ(t.attrCnt, 8);
    // firstSlot(8) is taken off to leave the fixed part of the values alone. A change in the items
    // or in the size of a result type shows up here.
    EXPECT_EQ(t.fixedObjLen - static_cast<int32_t>(Tuple::firstSlot(8)), 44);
  });
}

TEST_F(RunStats, ThePageCountPlanReadsBackWithTheStoreQuotedWhole) {
  onSession([&](SessionCatalog& f) {
    // The view's rows come from this disk, so it is entered before any plan over the view is
    // scheduled.
    viewDisk(f);
    // The second name holds a quote, a space and two dollar signs, which plan text could mistake
    // for the end of the name or for markup unless the writer quotes them.
    for (const char* store : {"db.R", "db.it's $$x"}) {
      SCOPED_TRACE(store);
      std::ostringstream text;
      ASSERT_EQ(VirtualRunStats::writePageCountPlan(text, "__QTMPF_91", store), 0);
      // A new scheduler for each name, so that the single pending operator is the one from this
      // round's text.
      NewScheduler s;
      ASSERT_EQ(schedule(s, text.str()), 0) << internalText() << "\n" << text.str();
      ASSERT_EQ(s.pending.Length(), 1);
      auto* top = dynamic_cast<Aggregate*>(s.pending.FirstElement());
      ASSERT_NE(top, nullptr);
      EXPECT_STREQ(top->outputName, "__QTMPF_91");
      // The scan of the view below it, its result named for removal.
      ASSERT_NE(top->input(0), nullptr);
      EXPECT_FALSE(names(s.tmpNames).empty());
    }
    // A name plan text cannot carry whole is refused, never cut.
    std::ostringstream text;
    // At 90 characters the name is longer than the 79 a plan name can hold. The error comes from
    // the writer itself, before any text reaches the plan reader.
    EXPECT_EQ(VirtualRunStats::writePageCountPlan(text, "__QTMPF_91", std::string(90, 'n').c_str()),
              tarvINTERNAL_OVERFLOW);
  });
}

}  // namespace
