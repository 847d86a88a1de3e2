// The aggregation nodes read from plan text on a scratch catalog: the phase
// table (one Aggregate or a local and a global one), the two-phase tree
// with T and the output named in that order and the global operator
// standing for the node, DISTINCT grouping on every projected attribute,
// and the bodies refused.
#include "aggregate_nodes.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "aptree.h"
#include "error_table.h"
#include "fn_table.h"
#include "framework/plan_placeholders.h"
#include "large_stores.h"
#include "plan_session.h"
#include "sortagg/aggregate.h"

namespace {

using catalog_testing::internalText;

// Fixture whose helpers write whole plan texts over R, from the header and heap scan down to
// END_OF_PLAN, with one aggregation node on top. The refusal cases edit these texts by searching
// for fragments, so a change of spacing or order in a helper can leave such a search without its
// match.
class AggregateNodes : public operators_testing::PlanSession {
 protected:
  // SUM(A) as the plan writer gives it, under the name S.
  static std::string sumA() {
    // An empty entry for findFunEntry to fill. The function number is taken from the catalog's
    // table, so the text stays right if the functions are renumbered.
    FnEntry e(nullptr, AdtInfo::AttrType(), AdtInfo::funcAggregate, false, AdtInfo::AttrType(), 0,
              nullptr, 0, nullptr);
    const AdtInfo::AttrType arg(AdtInfo::_Int4Adt);
    // EXPECT rather than ASSERT: a fatal assertion returns without a value, which a function
    // returning a string does not allow.
    EXPECT_EQ(
        tarvAdtInfo.findFunEntry(AdtInfo::_sum_agg_integers, AdtInfo::funcAggregate, 1, &arg, e),
        0);
    return "S $NULL aggregate sum " + std::to_string(e.funcNum()) + " " +
           std::to_string(AdtInfo::_sum_agg_integers) + " INT 1 attribute A relation $1\n";
  }
  // AGGRALGO over R into out: the grouping attributes projected first, then
  // SUM(A); pred the predicate text; e0 and e3 the estimates that choose.
  static std::string aggralgo(const std::string& out, const std::vector<std::string>& groups,
                              unsigned e0, unsigned e3, const std::string& pred = "EMPTY INT 0") {
    // The projection count is the grouping attributes plus one for the sum: groups {A, B} give 3
    // elements.
    std::string body = std::to_string(groups.size() + 1) + "\n";
    for (const std::string& g : groups) body += g + " $NULL attribute " + g + " relation $1\n";
    // The grouping list follows the predicate on a line of its own: "2 A B" for two groups, a bare
    // "0" for none.
    body += sumA() + pred + "\n" + std::to_string(groups.size());
    for (const std::string& g : groups) body += " " + g;
    // The estimates are eleven numbers, e0 the first and e3 the fourth; the others are the same
    // for all callers.
    return "EMPTY_HEADER heapfile R aggralgo " + out + " temporary yes R\n" + body +
           "\noptional partitioning HASH B\noptional estimates " + std::to_string(e0) + " 1 8 " +
           std::to_string(e3) + " 3 8 0 0 0 0 0\nEND_OF_PLAN\n";
  }
  // DISTINCTALGO over R into out, with attrs projected under their own names. The text of count
  // goes where the grouping list stands, so a caller can pass "1 A" to give the body groups it
  // must not have. The fixed estimates give 1000 / 5 = 200, well past the ratio of 10 that keeps a
  // grouped AGGRALGO in one phase.
  static std::string distinct(const std::string& out, const std::vector<std::string>& attrs,
                              const std::string& count = "0") {
    std::string body = std::to_string(attrs.size()) + "\n";
    for (const std::string& a : attrs) body += a + " $NULL attribute " + a + " relation $1\n";
    return "EMPTY_HEADER heapfile R distinctalgo " + out + " temporary yes R\n" + body +
           "EMPTY INT 0\n" + count +
           "\noptional partitioning HASH B\noptional estimates 5 1 8 1000 3 8 0 0 0 0 0\n"
           "END_OF_PLAN\n";
  }
  // The attribute expression of relation.attr, as a grouping one is made.
  static void attrExpr(SessionCatalog& f, const char* relation, const char* attr, PredExpr& e) {
    // A failed ASSERT here leaves this helper but not the test that called it, which goes on with
    // e not set up.
    AttrRec rec;
    ASSERT_EQ(f.getAttrRec(relation, attr, rec), 0) << relation << "." << attr;
    ASSERT_EQ(e.initAttrExpr(rec), 0);
  }
};

// Runs the rows through the scheduler and counts the Aggregates stacked over the heap scan.
TEST_F(AggregateNodes, ThePhaseTable) {
  onSession([&](SessionCatalog&) {
    // The ratio is an integer division, so 109 / 10 gives 10 and stays in one phase while 110 / 10
    // gives 11 and splits. Without grouping the ratio has no say: only e0 = 0 keeps one phase. R
    // is hashed on B, which keeps the last two rows in one phase even at 100000 / 10.
    const struct {
      const char* what;
      std::vector<std::string> groups;
      unsigned e0, e3;
      int phases;
    } cases[] = {
        {"no grouping, groups estimated", {}, 5, 1000, 2},
        {"no grouping, no group estimated", {}, 0, 1000, 1},
        {"grouped, 109 / 10 = 10", {"A"}, 10, 109, 1},
        {"grouped, 110 / 10 = 11", {"A"}, 10, 110, 2},
        {"grouped, no group estimated", {"A"}, 0, 110, 1},
        {"grouped on the attribute the input is hashed on", {"B"}, 10, 110, 1},
        {"hashed on the second grouping attribute", {"A", "B"}, 10, 100000, 1},
    };
    // The rows share one session, so each takes an output name of its own, from __QTMPF_800 up;
    // otherwise a later row would find the relation an earlier one made.
    int made = 0;
    for (const auto& c : cases) {
      SCOPED_TRACE(c.what);
      NewScheduler s;
      const std::string out = "__QTMPF_" + std::to_string(800 + made++);
      ASSERT_EQ(schedule(s, aggralgo(out, c.groups, c.e0, c.e3)), 0) << internalText();
      ASSERT_EQ(s.pending.Length(), 1);
      auto* top = dynamic_cast<Aggregate*>(s.pending.FirstElement());
      ASSERT_NE(top, nullptr);
      EXPECT_STREQ(top->outputName, out.c_str());
      EXPECT_TRUE(top->global);
      EXPECT_EQ(top->numGroupExprs, static_cast<int>(c.groups.size()));
      RealOperator* below = top->input(0);
      ASSERT_NE(below, nullptr);
      // In one phase the input of the top operator is the heap scan itself; in two it is the local
      // Aggregate, with the scan one step further down.
      const bool two = below->myOpCode() == tarv_op_t::AGGREGATE;
      EXPECT_EQ(two ? 2 : 1, c.phases);
      EXPECT_EQ((two ? below->input(0) : below)->myOpCode(), tarv_op_t::HEAP_FILE);
    }
  });
}

// A groups and R is hashed on B, so 1000 / 10 = 100 forces the split. The operators are then
// checked from the top down: the global Aggregate, the local one, the scan of R.
TEST_F(AggregateNodes, TwoPhasesNameTBeforeTheOutputAndLeaveTheGlobalOperatorLast) {
  onSession([&](SessionCatalog& f) {
    NewScheduler s;
    const std::string pred = "> 0 0 BOOL 2 attribute A relation $1 literal INT '0'";
    ASSERT_EQ(schedule(s, aggralgo(kTmp, {"A"}, 10, 1000, pred)), 0) << internalText();
    ASSERT_EQ(s.pending.Length(), 1);
    auto* global = dynamic_cast<Aggregate*>(s.pending.FirstElement());
    ASSERT_NE(global, nullptr);
    auto* local = dynamic_cast<Aggregate*>(global->input(0));
    ASSERT_NE(local, nullptr);
    // The global operator fills the output (and its stores): the node's
    // last operator is it, not the local one.
    EXPECT_EQ(s.prevOp, global);
    EXPECT_TRUE(global->global);
    EXPECT_FALSE(local->global);
    EXPECT_FALSE(local->distinct);
    // The node picks T's name itself, so the test reads it from the local operator and checks just
    // the prefix of temporary relations.
    const std::string t = local->outputName.data;
    EXPECT_TRUE(t.starts_with("__QTMPF_")) << t;
    EXPECT_TRUE(local->tempOutput);
    EXPECT_STREQ(global->outputName, kTmp);
    ASSERT_NE(local->input(0), nullptr);
    EXPECT_STREQ(local->input(0)->outputName, "R");
    // The order matters as well as the content: T is listed before the output that is computed
    // from it.
    EXPECT_EQ(names(s.tmpNames), (std::vector<std::string>{t, kTmp}));
    EXPECT_EQ(names(local->storeNames), std::vector<std::string>{t});
    EXPECT_EQ(names(global->storeNames), std::vector<std::string>{kTmp});
    // Local groups over R, global over T.
    ASSERT_EQ(local->numGroupExprs, 1);
    ASSERT_EQ(global->numGroupExprs, 1);
    // The same attribute name gives two different expressions, one for each relation. The second
    // lookup also shows that T keeps the grouping attribute under the name A.
    PredExpr overR, overT;
    attrExpr(f, "R", "A", overR);
    attrExpr(f, t.c_str(), "A", overT);
    EXPECT_TRUE(local->groupExprs[0].equals(overR));
    EXPECT_TRUE(global->groupExprs[0].equals(overT));
    // The predicate is the input's: the local phase applies it, the global
    // one reads T, whose attributes lie elsewhere.
    EXPECT_FALSE(local->predicate.isEmpty());
    EXPECT_TRUE(global->predicate.isEmpty());
    AttrRec a;
    // Both projected names must reach the output's catalog entry, the aggregate S as well as the
    // grouping attribute A.
    EXPECT_EQ(f.getAttrRec(kTmp, "S", a), 0) << internalText();
    EXPECT_EQ(f.getAttrRec(kTmp, "A", a), 0) << internalText();
  });
}

TEST_F(AggregateNodes, ADistinctGroupsOnEveryProjectedAttributeInOnePhase) {
  onSession([&](SessionCatalog& f) {
    NewScheduler s;
    ASSERT_EQ(schedule(s, distinct(kTmp, {"A", "B"})), 0) << internalText();
    ASSERT_EQ(s.pending.Length(), 1);
    auto* op = dynamic_cast<Aggregate*>(s.pending.FirstElement());
    ASSERT_NE(op, nullptr);
    EXPECT_EQ(op->input(0)->myOpCode(), tarv_op_t::HEAP_FILE);
    EXPECT_TRUE(op->distinct);
    EXPECT_TRUE(op->global);
    // The body gives a grouping count of 0, so these two come from the projection, in its order.
    ASSERT_EQ(op->numGroupExprs, 2);
    PredExpr a, b;
    attrExpr(f, "R", "A", a);
    attrExpr(f, "R", "B", b);
    EXPECT_TRUE(op->groupExprs[0].equals(a));
    EXPECT_TRUE(op->groupExprs[1].equals(b));
    EXPECT_EQ(names(s.tmpNames), std::vector<std::string>{kTmp});
  });
}

// The text gives HASH B in all the cases, so the SELF rows show that the node replaces what it
// read. {B} alone is the hash attribute and becomes SELF, as does an empty list; {A, B} contains B
// but not alone, so it keeps HASH on B.
TEST_F(AggregateNodes, ADistinctTakesItsInputsPartitioningUnlessItGroupsOnTheHashAttributeAlone) {
  onSession([&](SessionCatalog&) {
    const struct {
      std::vector<std::string> attrs;
      tarv_op_t::part_flag_t strategy;
      const char* attr;
    } cases[] = {
        {{"B"}, tarv_op_t::SELF, ""},
        {{}, tarv_op_t::SELF, ""},
        {{"A"}, tarv_op_t::HASH, "B"},
        {{"A", "B"}, tarv_op_t::HASH, "B"},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.attrs.size());
      // The node is driven without the scheduler, to reach partition() before any expansion. The
      // scan is declared ahead of the node, so it is still alive when the node is destroyed.
      HeapFile heap;
      ASSERT_EQ(heap.initialize(char_array_t("R", nullptr)), 0) << internalText();
      RealOperator* in[1] = {&heap};
      // The body after the keyword (the text's second line on).
      std::string text = distinct(kTmp, c.attrs);
      // Cuts the header, the scan and the keyword, which the scheduler would have consumed. The
      // output name, flag and file name were on that same line, so they are put back in front.
      text = text.substr(text.find('\n') + 1);
      std::istringstream plan(kTmp + std::string(" temporary yes R\n") + text);
      VirtualDistinct node;
      ASSERT_EQ(node.initialize(plan, 1, in), 0) << internalText();
      EXPECT_EQ(node.numGroups, static_cast<int>(c.attrs.size()));
      EXPECT_EQ(node.partition().partStrategy, c.strategy);
      EXPECT_STREQ(node.partition().partAttrName, c.attr);
    }
  });
}

TEST_F(AggregateNodes, AGlobalStoreIsRecordedOnceAndWrittenByTheGlobalOperator) {
  onSession([&](SessionCatalog& f) {
    relation(f, "OUT", {{"S", AdtInfo::_Int4Adt}, {"M", AdtInfo::_Int4Adt}});
    // The global list as the split leaves it: M's large result goes to the
    // store BIG, S's to none.
    ProjList global;
    // Two elements, put in order: S is element 0 and M element 1, the one renamed further down.
    global.initialize(2);
    std::istringstream a("attribute S relation $1"), b("attribute M relation $1");
    auto* ta = new Aptree_t;
    auto* tb = new Aptree_t;
    ASSERT_EQ(ta->read(a, "OUT", "", "", ""), 0);
    ASSERT_EQ(tb->read(b, "OUT", "", "", ""), 0);
    ASSERT_EQ(global.put("S", ta, NullStoreName), 0);
    ASSERT_EQ(global.put("M", tb, "BIG"), 0);
    auto written = [](const RealOperator& op) {
      std::vector<std::string> out;
      for (const file_list_t* l = op.fileList; l != nullptr; l = l->next)
        out.emplace_back(l->name.get());
      return out;
    };
    // The names are copied out before the array is freed. count and held start at 0 and null, so a
    // call that sets neither yields an empty list.
    auto storesOf = [&](const char* relation) {
      int count = 0;
      char_array_t* held = nullptr;
      EXPECT_EQ(f.getExtentStoreNames(relation, count, held), 0) << internalText();
      std::vector<std::string> out;
      for (int i = 0; i < count; ++i) out.emplace_back(held[i]);
      delete[] held;
      return out;
    };
    {
      // The node alone records it, once however often it is asked.
      Aggregate op;
      ASSERT_EQ(VirtualAggregate::associateGlobalStores(global, "OUT", op), 0) << internalText();
      // The second call must find both the catalog row and the operator's file entry in place and
      // add neither again.
      ASSERT_EQ(VirtualAggregate::associateGlobalStores(global, "OUT", op), 0) << internalText();
      EXPECT_EQ(storesOf("OUT"), std::vector<std::string>{"BIG"});
      EXPECT_EQ(written(op), std::vector<std::string>{"BIG"});
    }
    // A second relation and a fresh operator, so nothing recorded for OUT can satisfy these
    // checks.
    relation(f, "OUT2", {{"S", AdtInfo::_Int4Adt}, {"M", AdtInfo::_Int4Adt}});
    // The plan's own line entered the row first: it is kept, not doubled
    // (a second row of the name would be refused, failing the plan).
    global.elem(1).storeName[2] = '2';  // "BI2"
    ASSERT_EQ(f.associateStoreWithExtent("BI2", "OUT2"), 0) << internalText();
    Aggregate op;
    ASSERT_EQ(VirtualAggregate::associateGlobalStores(global, "OUT2", op), 0) << internalText();
    EXPECT_EQ(storesOf("OUT2"), std::vector<std::string>{"BI2"});
    EXPECT_EQ(written(op), std::vector<std::string>{"BI2"});
  });
}

TEST_F(AggregateNodes, BodiesThatCannotGroupAreRefused) {
  onSession([&](SessionCatalog&) {
    std::string noAttr = aggralgo("__QTMPF_701", {"A"}, 10, 110);
    // The last " A" before a line end is the one in the grouping list; in the projection the name
    // is followed by "relation".
    noAttr.replace(noAttr.rfind(" A\n"), 3, " Z\n");
    std::string tooMany = aggralgo("__QTMPF_702", {"A"}, 10, 110);
    // Three names against R's two attributes. Each name exists in R, so it is the count that gets
    // the body refused.
    tooMany.replace(tooMany.rfind("1 A\n"), 4, "3 A B A\n");
    std::string negative = aggralgo("__QTMPF_703", {}, 10, 110);
    // Without groups the list is a bare 0 just before the partitioning section, which makes this
    // match unique.
    negative.replace(negative.rfind("0\noptional"), 2, "-1\n");
    std::string aggregateDistinct = distinct("__QTMPF_704", {});
    // Turns the empty projection into one holding SUM(A). The grouping count stays 0, so the
    // aggregate is the reason for the refusal.
    aggregateDistinct.replace(aggregateDistinct.find("0\nEMPTY"), 2, "1\n" + sumA());
    const struct {
      const char* what;
      std::string text;
      int rc;
    } cases[] = {
        {"a grouping attribute the input lacks", noAttr, tarvATTR_NOT_FOUND},
        {"more grouping attributes than the input has", tooMany, tarvCORRUPT_ASCII_PLAN},
        {"a negative grouping count", negative, tarvCORRUPT_ASCII_PLAN},
        {"a distinct with named groups", distinct("__QTMPF_705", {"A"}, "1 A"),
         tarvCORRUPT_ASCII_PLAN},
        {"a distinct of an aggregate", aggregateDistinct, tarvCORRUPT_ASCII_PLAN},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.what);
      NewScheduler s;
      EXPECT_EQ(schedule(s, c.text), c.rc) << internalText();
      // A refused plan must leave no operator pending and no relation named for cleanup.
      EXPECT_EQ(s.pending.Length(), 0);
      EXPECT_TRUE(names(s.tmpNames).empty());
      catalog_testing::resetErrors();
    }
  });
}

}  // namespace
