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
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "adt_error.h"
#include "aggregate_nodes.h"
#include "ascii_reader.h"
#include "core/new_catalog.h"
#include "count_approx.h"
#include "framework/plan_placeholders.h"
#include "hist_adt.h"
#include "integer_adt.h"
#include "plan_read.h"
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
  // Row i lands at array position i, which is what the attrPos values expected by the tests refer
  // to.
  for (const auto& [name, type, seq] : rows) a.addNewRec().set(name, 1001, type, seq, 0, false);
}

// Fills records with values that can be recognised later: a distinct count of 70 + seq % 100 and
// the minimum "b". A record that createInfoStatIndex found and kept can so be told from one it
// appended, which has 0 and "".
void statisticsRows(CatalogArray<CstatisticsInfo>& s, const std::vector<int32_t>& seqs) {
  const HistAdt empty;
  for (int32_t seq : seqs)
    s.addNewRec().set(1001, seq, 7, 70 + seq % 100, "a", "b", "c", empty, 1, 2);
}

// The type registry, which tells the large types.
class RelevantAttributes : public ::testing::Test {
 protected:
  // Runs once, before the first test of the suite: createInfoStatIndex needs the registry to see
  // that a BLOB is large and therefore relevant.
  static void SetUpTestSuite() { tarvAdtInfo.init(); }
};

TEST_F(RelevantAttributes, PairEachWithItsStatisticsRecordInSequenceOrder) {
  // Each entry of want is {sequence number, attribute position, statistics position}. In the
  // second case the records stand for 3 and 1: A (1) pairs with position 1 and C (3) with position
  // 0. D (4) has none and gets a new one at position 2, while the DATE attribute B is left out.
  const struct {
    const char* what;
    std::vector<std::tuple<const char*, int32_t, int32_t>> attrs;
    std::vector<int32_t> stats;
    std::vector<attrIndex> want;
    std::vector<int32_t> seqsAfter;  // ATTRSEQ of every statistics record after
  } cases[] = {
      {"no statistics yet",
       {{"A", T::_Int4Adt, 1},
        {"B", T::_DateAdt, 2},
        {"C", T::_StringAdt, 3},
        {"D", T::_BlobAdt, 4}},
       {},
       {{1, 0, 0}, {3, 2, 1}, {4, 3, 2}},
       {1, 3, 4}},
      {"records for 3 and 1, none for 4",
       {{"A", T::_Int4Adt, 1},
        {"B", T::_DateAdt, 2},
        {"C", T::_StringAdt, 3},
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
      {"two records of one number: the first by position pairs",
       {{"A", T::_Int4Adt, 1}, {"C", T::_StringAdt, 2}},
       {2, 1, 2},
       {{1, 0, 1}, {2, 1, 0}},
       {2, 1, 2}},
      {"records of numbers beyond the attributes' stay",
       {{"A", T::_Int4Adt, 5}, {"B", T::_Int4Adt, 6}},
       {4, 7, 6, -1},
       {{5, 0, 4}, {6, 1, 2}},
       {4, 7, 6, -1, 5}},
      {"two attributes of one number each get a record",
       {{"A", T::_Int4Adt, 1}, {"B", T::_Int4Adt, 1}, {"C", T::_Int4Adt, 2}},
       {1},
       {{1, 0, 0}, {1, 1, 1}, {2, 2, 2}},
       {1, 1, 2}},
      {"negative numbers close together",
       {{"X", T::_RealAdt, -1}, {"Y", T::_Int4Adt, -3}, {"Z", T::_StringAdt, 0}},
       {0, -3},
       {{-3, 1, 1}, {-1, 0, 2}, {0, 2, 0}},
       {0, -3, -1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CatalogArray<CattributesInfo> attrs;
    CatalogArray<CstatisticsInfo> stats;
    attributeRows(attrs, c.attrs);
    statisticsRows(stats, c.stats);
    std::vector<attrIndex> index;
    ASSERT_EQ(VirtualRunStats::createInfoStatIndex(attrs, stats, index, 1001), 0);
    // A fatal check, since the loop below uses the size of index to step through want.
    ASSERT_EQ(index.size(), c.want.size());
    for (size_t i = 0; i < index.size(); ++i) {
      EXPECT_EQ(index[i].seq, c.want[i].seq) << i;
      EXPECT_EQ(index[i].attrPos, c.want[i].attrPos) << i;
      EXPECT_EQ(index[i].statPos, c.want[i].statPos) << i;
    }
    // The exact count shows that no record was dropped and that none was appended for an attribute
    // that had one.
    ASSERT_EQ(stats.GetNumberElements(), static_cast<int32_t>(c.seqsAfter.size()));
    for (int32_t j = 0; j < stats.GetNumberElements(); ++j) {
      EXPECT_EQ(stats[j].get_attrSeq(), c.seqsAfter[j]) << j;
      EXPECT_EQ(stats[j].get_relId(), 1001) << j;
      // New records are appended behind the given ones, so the position alone tells them apart.
      // With records given for 3 and 1, positions 0 and 1 keep their counts 73 and 71, and
      // position 2 is new with count 0.
      const bool made = j >= static_cast<int32_t>(c.stats.size());
      // A record made here is empty; one found keeps its values.
      EXPECT_EQ(stats[j].get_numUnique(), made ? 0 : 70 + c.seqsAfter[j] % 100) << j;
      EXPECT_STREQ(stats[j].get_minValue(), made ? "" : "b") << j;
      EXPECT_EQ(stats[j].get_histograms().nrValidRanges(), 0u) << j;
    }
  }
}

// Numbers close together are paired through a table, numbers far apart by
// sorting: 400 shuffled attributes with records for some numbers (twice for
// a few), once numbered 0 to 399 and once the same spread 5 000 000 apart,
// pair the same positions in the same order and add the same records.
TEST_F(RelevantAttributes, NumbersCloseTogetherAndFarApartPairAlike) {
  // The kind follows from seq % 5, so 80 of the 400 attributes are DATEs and 320 remain relevant.
  const T::_AttrType kinds[] = {T::_Int4Adt, T::_DateAdt, T::_StringAdt, T::_RealAdt, T::_BlobAdt};
  std::vector<int32_t> order(400);
  for (int32_t i = 0; i < 400; ++i) order[static_cast<size_t>(i)] = i;
  // A fixed seed, so a failure comes back with the same order on the next run.
  std::mt19937 rng(129);
  std::shuffle(order.begin(), order.end(), rng);
  std::vector<int32_t> recordsOf;
  // 7 and 400 share no factor, so i * 7 % 400 hits each position once. Leaving out the 134
  // multiples of 3 gives 266 different numbers.
  for (int32_t i = 0; i < 400; ++i)
    if (i % 3 != 0) recordsOf.push_back(order[static_cast<size_t>((i * 7) % 400)]);
  // Adds 20 more records, of which 14 repeat a number already listed. These duplicates show
  // whether both ways of pairing choose the same one of two records. In all 286 records cover 272
  // numbers, which leaves 128 without a record, some of them DATEs.
  for (int32_t i = 0; i < 20; ++i) recordsOf.push_back(order[static_cast<size_t>(i)]);
  std::vector<std::vector<attrIndex>> indexes;
  std::vector<std::vector<int32_t>> added;
  for (const int32_t scale : {1, 5000000}) {
    // Centres the numbers on zero so that the wide spread fits 32 bits: at scale 5000000 they run
    // from -1000000000 to 995000000, at scale 1 from -200 to 199.
    const int32_t base = -200 * scale;
    CatalogArray<CattributesInfo> attrs;
    CatalogArray<CstatisticsInfo> stats;
    for (int32_t i = 0; i < 400; ++i) {
      const int32_t seq = order[static_cast<size_t>(i)];
      attrs.addNewRec().set("A", 1001, kinds[seq % 5], base + seq * scale, 0, false);
    }
    for (int32_t seq : recordsOf)
      stats.addNewRec().set(1001, base + seq * scale, 0, 0, "", "", "", HistAdt(), 0, 0);
    std::vector<attrIndex> index;
    ASSERT_EQ(VirtualRunStats::createInfoStatIndex(attrs, stats, index, 1001), 0);
    ASSERT_EQ(index.size(), 320u) << "every kind but DATE";
    // After checking that both positions lead to records of this number, the number is mapped back
    // to 0 to 399, so that the entries of the two rounds can be compared directly. The widest
    // difference, 1995000000, still fits an int32_t.
    for (attrIndex& e : index) {
      EXPECT_EQ(attrs[e.attrPos].get_attrSeq(), e.seq);
      EXPECT_EQ(stats[e.statPos].get_attrSeq(), e.seq);
      e.seq = (e.seq - base) / scale;
    }
    EXPECT_TRUE(
        std::is_sorted(index.begin(), index.end(),
                       [](const attrIndex& a, const attrIndex& b) { return a.seq < b.seq; }));
    // The appended records begin where the given ones end. Their mapped numbers are kept in the
    // order of appending, so a different order between the two rounds fails as well.
    std::vector<int32_t> made;
    for (int32_t j = static_cast<int32_t>(recordsOf.size()); j < stats.GetNumberElements(); ++j)
      made.push_back((stats[j].get_attrSeq() - base) / scale);
    // Two empty lists would compare equal below and prove nothing.
    EXPECT_FALSE(made.empty());
    indexes.push_back(index);
    added.push_back(made);
  }
  ASSERT_EQ(indexes[0].size(), indexes[1].size());
  for (size_t i = 0; i < indexes[0].size(); ++i) {
    EXPECT_EQ(indexes[0][i].seq, indexes[1][i].seq) << i;
    EXPECT_EQ(indexes[0][i].attrPos, indexes[1][i].attrPos) << i;
    // For a number with two records this holds only if both rounds settled on the same one of
    // them.
    EXPECT_EQ(indexes[0][i].statPos, indexes[1][i].statPos) << i;
  }
  EXPECT_EQ(added[0], added[1]);
}

TEST_F(RelevantAttributes, NoneAmongDatesAndBigIntsLeavesEverythingAlone) {
  CatalogArray<CattributesInfo> attrs;
  CatalogArray<CstatisticsInfo> stats;
  // Three known types that get no statistics, and two ids, 4000 and -7, that stand for no known
  // type.
  attributeRows(attrs, {{"D", T::_DateAdt, 1},
                        {"B", T::_Int8Adt, 2},
                        {"S", T::_Int2Adt, 3},
                        {"Q", 4000, 4},
                        {"N", -7, 5}});
  statisticsRows(stats, {1});
  // A recognisable entry put in beforehand: when no attribute is relevant, index must come back
  // untouched, not emptied.
  std::vector<attrIndex> index{{9, 9, 9}};
  ASSERT_EQ(VirtualRunStats::createInfoStatIndex(attrs, stats, index, 1001), 0);
  ASSERT_EQ(index.size(), 1u);
  EXPECT_EQ(index[0].seq, 9) << "left as it was";
  EXPECT_EQ(stats.GetNumberElements(), 1);
}

TEST(GatheringPlan, EstimatesFollowTheRelationsRecord) {
  // The fifth figure is the page count cut to a whole number. The sixth agrees with pages * 8192 /
  // tuples, cut as well: 245.76 gives 245. It is worked out from the uncut pages, since 30.9
  // prints as 30 yet raises it to 253. Zero or negative tuples give 0 there instead of a division.
  // In the last case both figures are held to 32 bits: 4294967295 / 3 is 1431655765.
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
  // The entries of index are positions in attrs and stats of the same object, so the three belong
  // together. decodeStatsTuple writes into stats, which is why a test that decodes several times
  // takes a new Index for each.
  struct Index {
    CatalogArray<CattributesInfo> attrs;
    CatalogArray<CstatisticsInfo> stats;
    std::vector<attrIndex> index;
  };
  // Follows the steps runStats takes before it plans. Records appended here exist in ix.stats
  // alone; the catalog gets none. A failed ASSERT leaves this helper only, and the calling test
  // goes on.
  static void indexOf(NewCatalog& cat, const char* relation, Index& ix) {
    ASSERT_EQ(cat.getAttributesInfo(relation, ix.attrs), 0) << internalText();
    ASSERT_EQ(cat.GetAttributeStatistics(relation, ix.stats), 0) << internalText();
    ASSERT_EQ(VirtualRunStats::createInfoStatIndex(ix.attrs, ix.stats, ix.index, 1), 0);
  }
  // A relation whose STRING attributes are of variable length.
  static void strings(SessionCatalog& f, const char* name,
                      const std::vector<std::pair<const char*, AdtInfo::_AttrType>>& attrs) {
    // REAL takes 8 bytes and INT 4. Any other type gets -1, variable length, which serves the
    // STRINGs and also the BLOB of S3.
    std::vector<AttrDesc> d;
    for (const auto& [n, t] : attrs)
      d.push_back(catalog_testing::attrDesc(n, t,
                                            t == T::_RealAdt   ? 8
                                            : t == T::_Int4Adt ? 4
                                                               : -1,
                                            false));
    ASSERT_EQ(f.createExtent(name, static_cast<int>(d.size()), d.data(), false), 0)
        << internalText();
  }
  // The disk the system views' rows come from.
  static void viewDisk(SessionCatalog& f) {
    // Goes straight into the global catalog as a disk of node 1. The tests that plan over the
    // system view call this first.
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
  // std::getline drops the line ends, and a final one yields no empty line, so "a\nb\n" gives two
  // entries and index i is line i of the plan.
  static std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
  }
  // A record of relation's layout holding values (owned by the caller).
  static void record(SessionCatalog& f, const char* relation, std::vector<baseAdt*> values,
                     Tuple& t) {
    // The layout comes from the catalog, so relation must exist already. For a sub-plan's result
    // that means its plan has been scheduled, which creates the relation. The values go in
    // attribute order, exactly one for each attribute.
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

TEST_F(RunStats, OneIntAttributeGivesSixItemsInOrderAndThePlanReadsBack) {
  onSession([&](SessionCatalog& f) {
    relation(f, "S1", {{"A", T::_Int4Adt}});
    Index ix;
    indexOf(*f.GetNewCatalog(), "S1", ix);
    ASSERT_EQ(ix.index.size(), 1u);
    // One item for the tuple count and five for the INT attribute: distinct count, average,
    // minimum, maximum and histogram.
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
                         "aggregate MIN ",   "aggregate MAX ",         "aggregate HISTOGRAM "};
    for (int i = 0; i < 6; ++i) {
      SCOPED_TRACE(l[4 + i]);
      EXPECT_TRUE(l[4 + i].starts_with(std::string(items[i]) + " $NULL " + fns[i]));
      // The tuple count takes no attribute, so item 0 is left out. In the quoted relation name
      // \044 is the octal form of the dollar sign, which makes it $1, the aggregation's input.
      if (i > 0) {
        EXPECT_TRUE(l[4 + i].ends_with("1 attribute A relation \"\\0441\""));
      }
    }
    EXPECT_EQ(l[10], "EMPTY INT 0");
    EXPECT_EQ(l[11], "0");
    EXPECT_EQ(l[12], "optional partitioning SELF NONE");
    // The 1000 tuples and 30 pages passed above, with 245 as in the first case of the estimates
    // test.
    EXPECT_EQ(l[13], "optional estimates 1 1 4096 1000 30 245 0 0 0 1 1");
    EXPECT_EQ(l[14], std::string("outputalgo ") + kTmp + " temporary yes");
    EXPECT_EQ(l[15], "END_OF_PLAN");

    // The plan reader takes it: a final result over an aggregation of S1
    // into T, whose attributes are the items' result types.
    NewScheduler s;
    ASSERT_EQ(schedule(s, text.str()), 0) << internalText() << "\n" << text.str();
    ASSERT_EQ(s.pending.Length(), 1);
    // The closing OUTPUTALGO becomes the root, so the aggregation is found one level down.
    auto* fin = dynamic_cast<FinalResult*>(s.pending.FirstElement());
    ASSERT_NE(fin, nullptr);
    auto* top = dynamic_cast<Aggregate*>(fin->input(0));
    ASSERT_NE(top, nullptr);
    EXPECT_STREQ(top->outputName, kTmp);
    const T::_AttrType types[] = {T::_Int4Adt, T::_CountApproxAdt, T::_RealAdt,
                                  T::_Int4Adt, T::_Int4Adt,        T::_HistAdt};
    // Reading the plan also created the result relation, one attribute per item. The order
    // matters: decodeStatsTuple finds the values by position, not by name.
    for (int i = 0; i < 6; ++i) {
      AttrRec a;
      ASSERT_EQ(f.getAttrRec(kTmp, i, a), 0) << internalText();
      EXPECT_EQ(a.type.baseType(), types[i]) << i;
      EXPECT_STREQ(a.name, items[i]);
    }
  });
}

TEST_F(RunStats, ARealAndAStringHashTheirDistinctCountsAndLeaveAFixedPartOf44Bytes) {
  onSession([&](SessionCatalog& f) {
    strings(f, "S2", {{"X", T::_RealAdt}, {"Y", T::_StringAdt}});
    Index ix;
    indexOf(*f.GetNewCatalog(), "S2", ix);
    // One tuple count, four items for the REAL and three for the STRING, which has no average. A
    // histogram is gathered for INT alone.
    EXPECT_EQ(VirtualRunStats::gatheringItemCount(ix.attrs, ix.index), 8);
    std::ostringstream text, progress;
    ASSERT_EQ(
        VirtualRunStats::writeGatheringPlan(text, "S2", kTmp, ix.attrs, ix.index, 0, 0, progress),
        0)
        << internalText();
    EXPECT_EQ(progress.str(), "Processing relevant attr 0\nProcessing relevant attr 1\n");
    const std::vector<std::string> l = lines(text.str());
    const std::vector<std::string> want = {"count-tuples", "X-count", "X-avg", "X-min",
                                           "X-max",        "Y-count", "Y-min", "Y-max"};
    for (size_t i = 0; i < want.size(); ++i)
      EXPECT_TRUE(l[4 + i].starts_with(want[i] + " ")) << l[4 + i];
    for (size_t i : {5u, 9u})
      EXPECT_NE(l[i].find("method_invoke hash "), std::string::npos) << l[i];
    EXPECT_EQ(l[12], "EMPTY INT 0");
    NewScheduler s;
    ASSERT_EQ(schedule(s, text.str()), 0) << internalText() << "\n" << text.str();
    ExtentRec t;
    ASSERT_EQ(f.getExtentRec(kTmp, t), 0) << internalText();
    ASSERT_EQ(t.attrCnt, 8);
    // The tuple count takes 4 bytes. X takes 4 for the offset of its distinct count and 3 * 8 for
    // average, minimum and maximum. Y takes three offsets, 12 bytes. That is 4 + 28 + 12 = 44
    // after the record's header.
    EXPECT_EQ(t.fixedObjLen - static_cast<int32_t>(Tuple::firstSlot(8)), 44);
  });
}

TEST_F(RunStats, ThePageCountPlanReadsBackWithTheStoreQuotedWhole) {
  onSession([&](SessionCatalog& f) {
    viewDisk(f);
    // The second name holds a quote, a blank and dollar signs. Written as it stands, the quote
    // would end the literal early and the rest would be read as further plan words.
    for (const char* store : {"db.R", "db.it's $$x"}) {
      SCOPED_TRACE(store);
      std::ostringstream text;
      ASSERT_EQ(VirtualRunStats::writePageCountPlan(text, "__QTMPF_91", store), 0);
      NewScheduler s;
      ASSERT_EQ(schedule(s, text.str()), 0) << internalText() << "\n" << text.str();
      ASSERT_EQ(s.pending.Length(), 1);
      auto* fin = dynamic_cast<FinalResult*>(s.pending.FirstElement());
      ASSERT_NE(fin, nullptr) << "a final result gives the aggregation a destination";
      auto* top = dynamic_cast<Aggregate*>(fin->input(0));
      ASSERT_NE(top, nullptr);
      EXPECT_STREQ(top->outputName, "__QTMPF_91");
      // The scan of the view below it, its result named for removal.
      ASSERT_NE(top->input(0), nullptr);
      // The plan has a scan between the view and the aggregation, and that scan's own temporary
      // output must be queued for removal.
      EXPECT_FALSE(names(s.tmpNames).empty());
    }
    // A name plan text cannot carry whole is refused, never cut.
    std::ostringstream text;
    // 90 characters are more than a plan word may have. A cut name would sum the pages of another
    // store, or of none.
    EXPECT_EQ(VirtualRunStats::writePageCountPlan(text, "__QTMPF_91", std::string(90, 'n').c_str()),
              tarvINTERNAL_OVERFLOW);
  });
}

// Reads each sub-plan onto the thread's current scheduler as the server's
// runner does, without executing it; answer makes the result tuple over
// the result relation the plan created.
class ReadSubPlans : public StatsSubPlans {
 public:
  using NumTuples = MultiplexFetchRelation::NumTuples;
  // Takes the place of the server's runner for the lifetime of the object and puts the previous
  // one back at the end. Several of these must therefore end in the reverse order of their making;
  // a local object per test does that.
  ReadSubPlans() { previous = StatsSubPlans::install(this); }
  ~ReadSubPlans() override { StatsSubPlans::install(previous); }

  int run(const char* plan, char* result, int length) override {
    NewScheduler* s = thread().new_scheduler;
    // Kept for comparing addresses only. The substitute is a local of the code under test and is
    // destroyed soon after this call, so the pointer must not be followed later.
    schedulers.push_back(s);
    texts.emplace_back(plan);
    // The text was added just before, so the size is the number of this run counted from 1. A
    // failAt of 0 therefore matches no run.
    if (failAt == static_cast<int>(texts.size())) {
      IntError(tarvFAILURE) << "the sub-plan failed";
      return tarvFAILURE;
    }
    if (s == nullptr) return tarvFAILURE;
    AsciiPlan reader;  // the thread's current scheduler, as the server's
    if (const int rc = s->reset()) return rc;
    std::istringstream in(plan);
    if (const int rc = reader.scheduleAsciiPlan(in)) return rc;
    // Stands where the server would go on to execute. The result relation exists by now but holds
    // no tuples, which is why answer has to make one.
    if (const int rc = s->completeOperatorTree(true)) return rc;
    // The page-count run passes a buffer for the name, the gathering run passes null.
    if (result != nullptr && length > 0) (void)s->getResultRelationName(result, length);
    return 0;
  }
  int fetchFirst(const char_array_t& relation, Tuple& first, NumTuples& count) override {
    // The last text is the plan whose result is fetched, as the code under test fetches right
    // after each run. answer uses it to tell the two kinds of plan apart.
    fetched.emplace_back(relation.data);
    return answer(relation.data, texts.back(), first, count);
  }
  static tarvthread_t& thread() {
    // The cast holds on a session thread, so this may be called inside onSession only.
    return *static_cast<tarvthread_t*>(bpthread_t::me()->as_pthread());
  }

  std::vector<NewScheduler*> schedulers;
  std::vector<std::string> texts, fetched;
  int failAt = 0;  // the run (from 1) that fails
  // Must be set before a run gets as far as a fetch: calling an empty std::function throws.
  std::function<int(const char*, const std::string&, Tuple&, NumTuples&)> answer;

 private:
  StatsSubPlans* previous = nullptr;
};

// The store a page-count plan sums, from its literal.
std::string storeOf(const std::string& plan) {
  // Takes the first STRING literal up to the next quote: "literal STRING 'db.S1'" gives db.S1. A
  // name that itself holds a quote would come back cut, so the answering tests use plain names. A
  // plan without such a literal gives "".
  const std::string mark = "literal STRING '";
  const size_t at = plan.find(mark);
  if (at == std::string::npos) return "";
  const size_t from = at + mark.size();
  return plan.substr(from, plan.find('\'', from) - from);
}

class RunStatsInAPlan : public RunStats {
 protected:
  using NumTuples = MultiplexFetchRelation::NumTuples;
  // The answers of a relation whose store pages are given per entered
  // store name and whose one INT attribute holds values; corrupt, when set,
  // spoils the gathering result's bytes.
  void answerWith(ReadSubPlans& sub, SessionCatalog& f, std::map<std::string, int> pages,
                  std::vector<int> values, NumTuples gathered = MultiplexFetchRelation::ONE_TUPLE,
                  std::function<void(Tuple&)> corrupt = nullptr) {
    // Everything but the catalog and the fixture is captured by value, so a test may change its
    // vectors afterwards and call answerWith again for a new set of answers. The catalog is held
    // by reference and must outlive sub's last fetch.
    sub.answer = [&f, pages, values, gathered, corrupt, this](
                     const char* t, const std::string& plan, Tuple& first, NumTuples& count) {
      if (plan.find("SYS_V_STORE_STATS") != std::string::npos) {
        const auto it = pages.find(storeOf(plan));
        // A store missing from the map is answered with no row, which getNrDiskPages takes as 0
        // pages.
        count = it == pages.end() ? MultiplexFetchRelation::NO_TUPLES
                                  : MultiplexFetchRelation::ONE_TUPLE;
        if (it == pages.end()) return 0;
        Int4Adt sum(it->second);
        record(f, t, {&sum}, first);
        return 0;
      }
      // The tuple is built below even when the answer claims none or many: runStats has to refuse
      // by the count, before it looks at the tuple.
      count = gathered;
      Int4Adt n(static_cast<int>(values.size()));
      CountApproxAdt distinct;
      distinct.setNullFlag(false);
      double total = 0;
      // values must not be empty, for the average divides by its size and the minimum and maximum
      // are read through iterators into it.
      for (int v : values) {
        (void)distinct.addValue(v);
        total += v;
      }
      RealAdt avg(total / static_cast<double>(values.size()));
      Int4Adt lo(*std::min_element(values.begin(), values.end()));
      Int4Adt hi(*std::max_element(values.begin(), values.end()));
      HistAdt hist;
      // A fixed histogram, not computed from values. Its figures can therefore be checked on their
      // own, such as the 100 tuples at the end of the text.
      AsciiReader r("2;50;<<1 3 40><20 5 60>>;0;<>;100");
      EXPECT_EQ(hist.asciiToMem(r), 0);
      hist.setNullFlag(false);
      // The order of the gathering plan's items for one INT attribute. A large attribute beside it
      // changes nothing, as it adds no item.
      record(f, t, {&n, &distinct, &avg, &lo, &hi, &hist}, first);
      if (corrupt) corrupt(first);
      return 0;
    };
  }
  static int statisticsRowsOf(NewCatalog& cat, const char* relation,
                              CatalogArray<CstatisticsInfo>& rows) {
    // Lets a test pass the same array twice and see only the rows of the latest read.
    rows.flush();
    return cat.GetAttributeStatistics(relation, rows);
  }
  static CrelationsInfo rowOf(NewCatalog& cat, const char* relation) {
    CatalogArray<CrelationsInfo> rel;
    EXPECT_EQ(cat.getExtentInfo(relation, rel), 0) << internalText();
    EXPECT_EQ(rel.GetNumberElements(), 1);
    // EXPECT_EQ does not leave the function, so an empty answer is turned into a default record
    // instead of reading element 0 of nothing.
    return rel.GetNumberElements() > 0 ? rel[0] : CrelationsInfo();
  }
  // Runs "runstats <relation>" as a node of an outer plan that has read a
  // HEAPFILE of R before it; the outer scheduler must hold that operator,
  // as its pending and previous one, afterwards.
  int runInPlan(const char* relation, NewScheduler& outer) {
    tarvthread_t& t = ReadSubPlans::thread();
    // Kept so that the thread can be given back its own scheduler: outer belongs to the caller and
    // may be gone before the session ends.
    NewScheduler* before = t.new_scheduler;
    t.new_scheduler = &outer;
    // outer is used for several runs, and each leaves its HEAPFILE pending. Without the reset a
    // second run would find two operators where one is expected.
    EXPECT_EQ(outer.reset(), 0);
    AsciiPlan reader(&outer);
    std::istringstream heapText("heapfile R\n");
    int end = 0;
    int rc = reader.processOneNode(heapText, end);
    EXPECT_EQ(rc, 0) << internalText();
    RealOperator* heap = outer.pending.Length() == 1 ? outer.pending.FirstElement() : nullptr;
    EXPECT_NE(heap, nullptr);
    // Set by hand to a known operator, so that a change by the runstats node or one of its
    // sub-plans shows up below.
    outer.prevOp = heap;
    std::istringstream body(std::string("runstats ") + relation + "\n");
    // The node takes no input, so it must leave the HEAPFILE on the list. A sub-plan read onto
    // outer by mistake would add to the list or clear it.
    rc = reader.processOneNode(body, end);
    EXPECT_EQ(t.new_scheduler, &outer) << "the session's scheduler is current again";
    EXPECT_EQ(outer.pending.Length(), 1);
    EXPECT_EQ(outer.pending.FirstElement(), heap);
    EXPECT_EQ(outer.prevOp, heap);
    t.new_scheduler = before;
    return rc;
  }
  // runInPlan with what the run wrote on the standard output in out.
  int runInPlan(const char* relation, NewScheduler& outer, std::string& out) {
    // The run reports on std::cout, hence the capture. Only one capture can be open at a time, so
    // it is ended before anything else is checked.
    testing::internal::CaptureStdout();
    const int rc = runInPlan(relation, outer);
    out = testing::internal::GetCapturedStdout();
    return rc;
  }
};

TEST_F(RunStatsInAPlan, ARelationOfOneIntAttributeGetsItsCountsAndStatistics) {
  onSession([&](SessionCatalog& f) {
    viewDisk(f);
    relation(f, "S1", {{"A", T::_Int4Adt}});
    NewCatalog& cat = *f.GetNewCatalog();
    const std::string db = cat.name();
    std::vector<int> values;
    // 250 different values, each four times, from 0 * 4 - 7 = -7 to 249 * 4 - 7 = 989. Their
    // average is 124.5 * 4 - 7 = 491. These are the figures expected in the statistics row.
    for (int i = 0; i < 1000; ++i) values.push_back(i % 250 * 4 - 7);
    ReadSubPlans sub;
    answerWith(sub, f, {{db + ".S1", 30}}, values);
    NewScheduler outer;
    std::string out;
    ASSERT_EQ(runInPlan("S1", outer, out), 0) << internalText();
    // There is no line about an attribute's pages, as those are written for large attributes only.
    EXPECT_EQ(out, "Gathering 6\nProcessing relevant attr 0\n");
    // Two sub-plans, each on a substitute of its own, never the session's.
    ASSERT_EQ(sub.texts.size(), 2u);
    for (NewScheduler* s : sub.schedulers) {
      EXPECT_NE(s, nullptr);
      EXPECT_NE(s, &outer);
    }
    EXPECT_EQ(storeOf(sub.texts[0]), db + ".S1");
    EXPECT_TRUE(sub.texts[1].starts_with("EMPTY_HEADER\nheapfile S1\naggralgo ")) << sub.texts[1];
    // Both results are removed after the outer plan.
    std::vector<std::string> removed = names(outer.tmpNames);
    std::sort(removed.begin(), removed.end());
    // The names fetched from are those of the result relations, so both lists must agree. They are
    // sorted first because the order on the scheduler's list is of no concern here.
    std::vector<std::string> results = sub.fetched;
    std::sort(results.begin(), results.end());
    EXPECT_EQ(removed, results);

    const CrelationsInfo rel = rowOf(cat, "S1");
    // The tuple count comes from the gathering result and the page count from the first sub-plan's
    // sum.
    EXPECT_EQ(rel.get_numTuples(), 1000);
    EXPECT_EQ(rel.get_numPages(), 30.0);
    CatalogArray<CstatisticsInfo> rows;
    ASSERT_EQ(statisticsRowsOf(cat, "S1", rows), 0) << internalText();
    ASSERT_EQ(rows.GetNumberElements(), 1);
    CatalogArray<CattributesInfo> attrs;
    ASSERT_EQ(cat.getAttributesInfo("S1", attrs), 0) << internalText();
    EXPECT_EQ(rows[0].get_attrSeq(), attrs[0].get_attrSeq());
    EXPECT_EQ(rows[0].get_relId(), rel.get_relId());
    EXPECT_EQ(rows[0].get_numUnique(), 250);
    EXPECT_STREQ(rows[0].get_avgValue(), "491");
    EXPECT_STREQ(rows[0].get_minValue(), "-7");
    EXPECT_STREQ(rows[0].get_maxValue(), "989");
    // The histogram as its stored form carries it.
    HistAdt sent;
    AsciiReader text("2;50;<<1 3 40><20 5 60>>;0;<>;100");
    ASSERT_EQ(sent.asciiToMem(text), 0);
    // The expected figures are read from a copy of the parsed histogram, not from the parsed one
    // itself.
    HistAdt shipped;
    ASSERT_EQ(shipped.copy(sent), 0);
    EXPECT_EQ(shipped.tuples(), 100u);
    EXPECT_EQ(rows[0].get_histograms().tuples(), shipped.tuples());
    EXPECT_EQ(rows[0].get_histograms().nrValidRanges(), shipped.nrValidRanges());

    // A second run plans with the first one's figures and rewrites the
    // same row.
    values.assign(10, 5);
    // The second set of answers: ten tuples of the single value 5 on two pages.
    answerWith(sub, f, {{db + ".S1", 2}}, values);
    ASSERT_EQ(runInPlan("S1", outer, out), 0) << internalText();
    ASSERT_EQ(sub.texts.size(), 4u);
    // texts[3] is the second run's gathering plan. It is planned with the row the first run
    // stored, 1000 tuples on 30 pages, since the new figures 10 and 2 are written only after the
    // plan has run.
    EXPECT_NE(sub.texts[3].find("optional estimates 1 1 4096 1000 30 245 0 0 0 1 1\n"),
              std::string::npos)
        << sub.texts[3];
    ASSERT_EQ(statisticsRowsOf(cat, "S1", rows), 0) << internalText();
    // Still one row: the record found by its sequence number was filled again instead of a second
    // one being appended.
    ASSERT_EQ(rows.GetNumberElements(), 1);
    EXPECT_EQ(rows[0].get_numUnique(), 1);
    EXPECT_STREQ(rows[0].get_minValue(), "5");
    EXPECT_EQ(rowOf(cat, "S1").get_numTuples(), 10);
    EXPECT_EQ(rowOf(cat, "S1").get_numPages(), 2.0);
  });
}

TEST_F(RunStatsInAPlan, AFailedRunLeavesTheRowsAsTheyWereAndTheOuterPlanUntouched) {
  // The name counts follow from when a result is listed. A page plan's result is listed after its
  // run, so a failure there leaves 0. The gathering result is listed before its run, so any later
  // failure leaves 2, the page result and its own.
  const struct {
    const char* what;
    int failAt;
    MultiplexFetchRelation::NumTuples gathered;
    bool corrupt;
    int rc;
    size_t names;  // on the outer plan's list
  } cases[] = {
      {"the page plan fails", 1, MultiplexFetchRelation::ONE_TUPLE, false, tarvFAILURE, 0},
      {"the gathering plan fails", 2, MultiplexFetchRelation::ONE_TUPLE, false, tarvFAILURE, 2},
      {"the gathering plan gives no tuple", 0, MultiplexFetchRelation::NO_TUPLES, false, adtFAILURE,
       2},
      {"the gathering plan gives many tuples", 0, MultiplexFetchRelation::MANY_TUPLES, false,
       adtFAILURE, 2},
      {"the result's histogram lies beyond the record", 0, MultiplexFetchRelation::ONE_TUPLE, true,
       adtCORRUPT_ADT_DATA, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets a session of its own, so S1 can be created again and starts without counts or
    // statistics.
    onSession([&](SessionCatalog& f) {
      viewDisk(f);
      relation(f, "S1", {{"A", T::_Int4Adt}});
      NewCatalog& cat = *f.GetNewCatalog();
      ReadSubPlans sub;
      sub.failAt = c.failAt;
      // The histogram's offset, the last slot, past the record's end.
      auto spoil = [](Tuple& t) { w_be::store32(t.body() + Tuple::firstSlot(6) + 24, t.length()); };
      // The spoiled slot lies 24 bytes into the fixed part, behind the tuple count (4), the
      // distinct count's offset (4), the average (8), the minimum (4) and the maximum (4).
      answerWith(sub, f, {{std::string(cat.name()) + ".S1", 30}}, {1, 2, 3}, c.gathered,
                 c.corrupt ? std::function<void(Tuple&)>(spoil) : nullptr);
      NewScheduler outer;
      std::string out;
      EXPECT_EQ(runInPlan("S1", outer, out), c.rc) << internalText();
      EXPECT_EQ(names(outer.tmpNames).size(), c.names);
      // From the second case on the 30 pages were already known when the run failed. They must not
      // have been stored alone: the relation's row and the statistics rows are written only after
      // the whole result has been decoded.
      EXPECT_EQ(rowOf(cat, "S1").get_numTuples(), 0);
      EXPECT_EQ(rowOf(cat, "S1").get_numPages(), 0.0);
      CatalogArray<CstatisticsInfo> rows;
      ASSERT_EQ(statisticsRowsOf(cat, "S1", rows), 0) << internalText();
      EXPECT_EQ(rows.GetNumberElements(), 0);
      catalog_testing::resetErrors();
    });
  }
}

TEST_F(RunStatsInAPlan, OnlyThePagesAreCountedWithoutARelevantAttributeAndAnUnknownRelationIs18) {
  onSession([&](SessionCatalog& f) {
    viewDisk(f);
    NewCatalog& cat = *f.GetNewCatalog();
    std::vector<AttrDesc> d = {catalog_testing::attrDesc("D", T::_DateAdt, 4),
                               catalog_testing::attrDesc("B", T::_Int8Adt, 8)};
    ASSERT_EQ(f.createExtent("DB8", 2, d.data(), false), 0) << internalText();
    ReadSubPlans sub;
    // The single value is a filler, as no gathering plan runs whose result would need it.
    answerWith(sub, f, {{std::string(cat.name()) + ".DB8", 4}}, {1});
    NewScheduler outer;
    std::string out;
    ASSERT_EQ(runInPlan("DB8", outer, out), 0) << internalText();
    EXPECT_EQ(out, "");
    EXPECT_EQ(sub.texts.size(), 1u) << "the page plan alone";
    // The sub-plan did report 4 pages, but without a relevant attribute the run ends before the
    // relation's row is updated.
    EXPECT_EQ(rowOf(cat, "DB8").get_numPages(), 0.0) << "nothing is written";
    CatalogArray<CstatisticsInfo> rows;
    ASSERT_EQ(statisticsRowsOf(cat, "DB8", rows), 0) << internalText();
    EXPECT_EQ(rows.GetNumberElements(), 0);

    // The relation is looked up before the first sub-plan, so the count of texts stays at 1 from
    // the run before.
    EXPECT_EQ(runInPlan("NOSUCH", outer, out), tarvEXT_NOT_FOUND);
    EXPECT_EQ(sub.texts.size(), 1u) << "no sub-plan for it";
    catalog_testing::resetErrors();
  });
}

TEST_F(RunStatsInAPlan, TheBodyIsTheRelationNameWithItsCaseKept) {
  onSession([&](SessionCatalog&) {
    for (const char* keyword : {"runstats", "RUNSTATS", "RunStats"}) {
      VirtualRunStats node;
      // The leading blank is skipped and the line end closes the name. Only keywords are
      // upper-cased; a relation name must keep its case to be found.
      std::istringstream plan(" Emp\n");
      ASSERT_EQ(node.initialize(plan, 0, nullptr), 0) << keyword;
      EXPECT_STREQ(node.outRel(), "Emp");
      // As the reader hands words over: upper-cased.
      std::istringstream text(keyword);
      char_array_t word;
      ASSERT_EQ(readPlanWord(text, word), 0);
      AsciiPlan::VOpCode code{};
      VirtualOperator* made = nullptr;
      // find makes a new node for the word and the caller owns it, hence the delete below.
      ASSERT_EQ(AsciiPlan::find(word, code, made), 0) << keyword;
      EXPECT_NE(dynamic_cast<VirtualRunStats*>(made), nullptr) << keyword;
      EXPECT_EQ(made->numInputs(), 0);
      delete made;
    }
    VirtualRunStats node;
    // Nothing but blanks up to the end of the text: a missing relation name is an error, not an
    // empty name.
    std::istringstream empty("  \n");
    EXPECT_EQ(node.initialize(empty, 0, nullptr), tarvCORRUPT_ASCII_PLAN);
    catalog_testing::resetErrors();
  });
}

TEST_F(RunStats, SubstitutesNestAndUnwindToTheSessionsScheduler) {
  onSession([&](SessionCatalog&) {
    tarvthread_t& t = ReadSubPlans::thread();
    NewScheduler* before = t.new_scheduler;
    NewScheduler own;
    // A known scheduler in the thread's slot gives the outermost substitute something to put back
    // that can be compared.
    t.new_scheduler = &own;
    {
      ReplaceScheduler first;
      EXPECT_EQ(t.new_scheduler, &first);
      // What a sub-plan leaves pending goes with its substitute.
      first.pending.Insert(new HeapFile);
      {
        ReplaceScheduler second;
        // Each substitute remembers what it found in the slot: first holds own, second holds
        // first. Leaving the blocks therefore puts them back one by one, in reverse order.
        EXPECT_EQ(t.new_scheduler, &second);
        second.pending.Insert(new HeapFile);
      }
      EXPECT_EQ(t.new_scheduler, &first);
      // The operator given to second is not here: each substitute has a pending list of its own.
      EXPECT_EQ(first.pending.Length(), 1);
    }
    EXPECT_EQ(t.new_scheduler, &own);
    EXPECT_EQ(own.pending.Length(), 0);
    // own is a local of this function, so the thread must not be left pointing to it.
    t.new_scheduler = before;
  });
}

TEST_F(RunStatsInAPlan, ALargeAttributeIsCountedOverBothItsStores) {
  onSession([&](SessionCatalog& f) {
    viewDisk(f);
    NewCatalog& cat = *f.GetNewCatalog();
    std::vector<AttrDesc> d = {catalog_testing::attrDesc("A", T::_Int4Adt, 4),
                               catalog_testing::attrDesc("PHOTO", T::_BlobAdt, -1)};
    ASSERT_EQ(f.createExtent("L", 2, d.data(), false), 0) << internalText();
    // The store names are free. The run finds them through the keys PHOTO.0 and PHOTO.1 associated
    // below, not by building a name.
    for (const char* s : {"L_PHOTO0", "L_PHOTO1"})
      ASSERT_EQ(cat.CreateStore("L", s), 0) << internalText();
    ASSERT_EQ(cat.AssociateStoreWithAttribute("L", "PHOTO.0", "L_PHOTO0"), 0) << internalText();
    ASSERT_EQ(cat.AssociateStoreWithAttribute("L", "PHOTO.1", "L_PHOTO1"), 0) << internalText();
    const std::string db = cat.name();
    ReadSubPlans sub;
    // Three different page counts, so that a mixed-up store shows in the sum. The two equal values
    // make a relation of 2 tuples.
    answerWith(sub, f, {{db + ".L", 9}, {db + ".L_PHOTO0", 7}, {db + ".L_PHOTO1", 5}}, {4, 4});
    NewScheduler outer;
    std::string out;
    ASSERT_EQ(runInPlan("L", outer, out), 0) << internalText();
    // 7 + 5 pages for the two stores. PHOTO adds nothing to the 6 items, yet it is an entry of the
    // index and so gets a progress line.
    EXPECT_EQ(out,
              "Attribute PHOTO has 12 pages.\nGathering 6\nProcessing relevant attr 0\n"
              "Processing relevant attr 1\n");
    // In order: the pages of L, the two stores of PHOTO, and the gathering plan. Each leaves one
    // result relation, which makes the 4 names below.
    ASSERT_EQ(sub.texts.size(), 4u);
    EXPECT_EQ(storeOf(sub.texts[1]), db + ".L_PHOTO0");
    EXPECT_EQ(storeOf(sub.texts[2]), db + ".L_PHOTO1");
    // The relation's own pages; the large values' are reported, not stored.
    EXPECT_EQ(rowOf(cat, "L").get_numPages(), 9.0);
    EXPECT_EQ(rowOf(cat, "L").get_numTuples(), 2);
    // Every sub-plan's result is removed after the outer plan.
    EXPECT_EQ(names(outer.tmpNames).size(), 4u);
    CatalogArray<CstatisticsInfo> rows;
    ASSERT_EQ(statisticsRowsOf(cat, "L", rows), 0) << internalText();
    // The record appended for PHOTO is written together with A's, although nothing was gathered
    // for it.
    ASSERT_EQ(rows.GetNumberElements(), 2) << "an empty row for PHOTO";
  });
}

// The result of the gathering plan over a REAL X and a STRING Y, made over
// the relation the plan creates, and the checks on its offsets.
TEST_F(RunStats, TheResultTupleIsDecodedWithEveryOffsetChecked) {
  onSession([&](SessionCatalog& f) {
    strings(f, "S2", {{"X", T::_RealAdt}, {"Y", T::_StringAdt}});
    std::ostringstream text, progress;
    Index ix;
    indexOf(*f.GetNewCatalog(), "S2", ix);
    ASSERT_EQ(
        VirtualRunStats::writeGatheringPlan(text, "S2", kTmp, ix.attrs, ix.index, 0, 0, progress),
        0);
    NewScheduler s;
    // Needed before the tuple can be built: reading the plan creates the result relation whose
    // layout record() looks up.
    ASSERT_EQ(schedule(s, text.str()), 0) << internalText();
    Int4Adt n(3);
    CountApproxAdt dx, dy;
    dx.setNullFlag(false);
    dy.setNullFlag(false);
    for (int v : {1, 2, 3}) (void)dx.addValue(v);
    // The same value twice counts once, so Y's distinct count is 1 against 3 for X.
    for (int v : {7, 7}) (void)dy.addValue(v);
    RealAdt avg(0.5), lo(-1.25), hi(2.75);
    StringAdt slo, shi;
    slo.setStrVal("apple");
    shi.setStrVal("pear tree");
    Tuple good;
    // Item order: the tuple count, X's distinct count, average, minimum and maximum, then Y's
    // distinct count, minimum and maximum.
    record(f, kTmp, {&n, &dx, &avg, &lo, &hi, &dy, &slo, &shi}, good);
    {
      Index fresh;
      indexOf(*f.GetNewCatalog(), "S2", fresh);
      ASSERT_EQ(VirtualRunStats::decodeStatsTuple(good, fresh.attrs, fresh.stats, fresh.index), 0)
          << internalText();
      CstatisticsInfo& x = fresh.stats[fresh.index[0].statPos];
      CstatisticsInfo& y = fresh.stats[fresh.index[1].statPos];
      EXPECT_EQ(x.get_numUnique(), 3);
      EXPECT_STREQ(x.get_avgValue(), "0.5");
      EXPECT_STREQ(x.get_minValue(), "-1.25");
      EXPECT_STREQ(x.get_maxValue(), "2.75");
      EXPECT_EQ(y.get_numUnique(), 1);
      EXPECT_STREQ(y.get_avgValue(), "") << "a STRING has no average";
      EXPECT_STREQ(y.get_minValue(), "apple");
      EXPECT_STREQ(y.get_maxValue(), "pear tree");
    }
    const uint32_t first = Tuple::firstSlot(8);
    // Offsets within the fixed part: tuple count 0, X's distinct count 4, average 8, minimum 16,
    // maximum 24, Y's distinct count 32, minimum 36, maximum 40, end 44. Variable values are
    // reached through an offset and lie behind that end.
    const uint32_t fixedEnd = first + 44;
    // Each case breaks one rule. An offset into the fixed part is below the record's length, so
    // comparing with the length alone would accept it. Offset 0xffffffff would wrap around in 32
    // bits if a length were added to it before comparing.
    const struct {
      const char* what;
      std::function<void(std::vector<unsigned char>&)> spoil;
    } cases[] = {
        {"another item count", [](auto& b) { w_be::store32(b.data(), 7); }},
        {"X's distinct count beyond the record",
         [&](auto& b) { w_be::store32(b.data() + first + 4, static_cast<uint32_t>(b.size())); }},
        {"Y's minimum inside the fixed part",
         [&](auto& b) { w_be::store32(b.data() + first + 36, fixedEnd - 4); }},
        {"Y's maximum at offset 0xffffffff",
         [&](auto& b) { w_be::store32(b.data() + first + 40, 0xffffffffu); }},
        {"the record cut inside its fixed part", [&](auto& b) { b.resize(fixedEnd - 1); }},
        {"the record cut inside Y's maximum", [&](auto& b) { b.resize(b.size() - 3); }},
        {"no record at all", [](auto& b) { b.clear(); }},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.what);
      // Each case spoils its own copy, so the sound tuple stays as it was for the next one.
      std::vector<unsigned char> bytes(good.body(), good.body() + good.length());
      c.spoil(bytes);
      Tuple bad;
      bad.setData(bytes.empty() ? nullptr : bytes.data(), static_cast<uint32_t>(bytes.size()));
      Index fresh;
      indexOf(*f.GetNewCatalog(), "S2", fresh);
      const int rc = VirtualRunStats::decodeStatsTuple(bad, fresh.attrs, fresh.stats, fresh.index);
      EXPECT_NE(rc, 0);
      // When the last value is cut short, its offset is still in order and the error is the one of
      // the value's type. There only a nonzero code is asked for.
      if (std::string(c.what) != "the record cut inside Y's maximum") {
        EXPECT_EQ(rc, adtCORRUPT_ADT_DATA) << internalText();
      }
      catalog_testing::resetErrors();
    }
  });
}

TEST_F(RunStats, ALargeAttributeBetweenTwoIntsTakesNoPlaceInTheResult) {
  onSession([&](SessionCatalog& f) {
    strings(f, "S3", {{"A", T::_Int4Adt}, {"D", T::_BlobAdt}, {"B", T::_Int4Adt}});
    Index ix;
    indexOf(*f.GetNewCatalog(), "S3", ix);
    ASSERT_EQ(ix.index.size(), 3u);
    // 1 + 5 + 5: the BLOB is an entry of the index but has no item.
    EXPECT_EQ(VirtualRunStats::gatheringItemCount(ix.attrs, ix.index), 11);
    std::ostringstream text, progress;
    ASSERT_EQ(
        VirtualRunStats::writeGatheringPlan(text, "S3", kTmp, ix.attrs, ix.index, 0, 0, progress),
        0);
    EXPECT_EQ(
        progress.str(),
        "Processing relevant attr 0\nProcessing relevant attr 1\nProcessing relevant attr 2\n");
    EXPECT_EQ(text.str().find("D-"), std::string::npos) << "no item for D";
    NewScheduler s;
    ASSERT_EQ(schedule(s, text.str()), 0) << internalText();
    ExtentRec t;
    ASSERT_EQ(f.getExtentRec(kTmp, t), 0) << internalText();
    // An INT attribute takes 24 bytes: offsets of 4 for its distinct count and its histogram, 8
    // for the average and 4 each for minimum and maximum. B's part therefore starts at byte 28,
    // right behind A's.
    EXPECT_EQ(t.fixedObjLen - static_cast<int32_t>(Tuple::firstSlot(11)), 4 + 24 + 24);
    // A and B share no figure, so reading B from A's slots, or one slot off because of D, would
    // give a wrong value below.
    Int4Adt n(2), aLo(-3), aHi(8), bLo(100), bHi(200);
    RealAdt aAvg(2.5), bAvg(150);
    CountApproxAdt aD, bD;
    aD.setNullFlag(false);
    bD.setNullFlag(false);
    (void)aD.addValue(-3);
    for (int v : {100, 150, 200}) (void)bD.addValue(v);
    HistAdt aH, bH;
    aH.setNullFlag(false);
    bH.setNullFlag(false);
    Tuple result;
    record(f, kTmp, {&n, &aD, &aAvg, &aLo, &aHi, &aH, &bD, &bAvg, &bLo, &bHi, &bH}, result);
    // The decoder has to pass over D without moving on in the tuple, while still moving on in the
    // index.
    ASSERT_EQ(VirtualRunStats::decodeStatsTuple(result, ix.attrs, ix.stats, ix.index), 0)
        << internalText();
    // The index is in sequence order, which here is the order of creation: A, D, B.
    CstatisticsInfo& a = ix.stats[ix.index[0].statPos];
    CstatisticsInfo& d = ix.stats[ix.index[1].statPos];
    CstatisticsInfo& b = ix.stats[ix.index[2].statPos];
    EXPECT_EQ(a.get_numUnique(), 1);
    EXPECT_STREQ(a.get_avgValue(), "2.5");
    EXPECT_STREQ(a.get_minValue(), "-3");
    EXPECT_STREQ(a.get_maxValue(), "8");
    EXPECT_EQ(b.get_numUnique(), 3);
    EXPECT_STREQ(b.get_avgValue(), "150");
    EXPECT_STREQ(b.get_minValue(), "100");
    EXPECT_STREQ(b.get_maxValue(), "200");
    EXPECT_EQ(d.get_numUnique(), 0) << "the large attribute's record is left empty";
    EXPECT_STREQ(d.get_minValue(), "");
  });
}

}  // namespace
