// The relation drop, partitioning and attribute store nodes read from plan
// text on a scratch catalog: the one RemoveFile of DROPRELATION with the
// relation's indexes and sort base, the strategy and attribute that
// PARTITIONRELATION records (and the rest of the partitioning it keeps),
// its policy words and its refusal of a relation that holds tuples, and the
// attribute store ASSOCIATESTOREWITHATTR records.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "catalog.h"
#include "error_table.h"
#include "held_tuples.h"
#include "load/remove_stores.h"
#include "plan_session.h"
#include "records/sort_rec.h"

namespace {

using catalog_testing::internalText;

// The fixture holds no state of its own. Each test does its work inside one onSession call and
// makes a NewScheduler for each plan text, so a pending count speaks of that text alone.
class DropNodes : public operators_testing::PlanSession {
 protected:
  // Turns the operator's names into standard strings, so that one comparison checks their number,
  // spelling and order together.
  static std::vector<std::string> texts(const std::vector<char_array_t>& v) {
    return std::vector<std::string>(v.begin(), v.end());
  }
};

// S gets one index and a sort base, so a single operator must carry two relation names and one
// index name.
TEST_F(DropNodes, ADroppedRelationGoesWithItsIndexesAndSortBase) {
  onSession([&](SessionCatalog& f) {
    // BASE is a relation in its own right. The plan text names S alone, so BASE can reach the
    // operator only through the sort record of S.
    relation(f, "BASE", {{"A", AdtInfo::_Int4Adt}, {"B", AdtInfo::_Int4Adt}});
    // An index needs an attribute that is never NULL.
    const AttrDesc a = catalog_testing::attrDesc("A", AdtInfo::_Int4Adt, 4, true);
    ASSERT_EQ(f.createExtent("S", 1, &a, false), 0) << internalText();
    int pos = -1;
    AdtInfo::AttrType type;
    ASSERT_EQ(f.createIndex("S", "A", "S_A", false, pos, type), 0) << internalText();
    SortRec sort;
    sort.SetNumAttr(1);
    ASSERT_TRUE(sort.SetSortAttr(0, "A", ASCENDING));
    sort.SetBaseRelName("BASE");
    ASSERT_EQ(f.setSortInfo("S", sort), 0) << internalText();

    NewScheduler s;
    ASSERT_EQ(schedule(s, "EMPTY_HEADER dropRelation S END_OF_PLAN"), 0) << internalText();
    ASSERT_EQ(s.pending.Length(), 1);
    // The cast gives null for an operator of another type, and the check after it ends the test
    // before op is read.
    auto* op = dynamic_cast<RemoveFile*>(s.pending.FirstElement());
    ASSERT_NE(op, nullptr);
    EXPECT_EQ(s.prevOp, op);
    EXPECT_EQ(op->myOpCode(), tarv_op_t::REMOVEFILE);
    // The order counts here: the relation named in the plan comes first, then its sort base.
    EXPECT_EQ(texts(op->relationNames), (std::vector<std::string>{"S", "BASE"}));
    EXPECT_EQ(texts(op->indexNames), (std::vector<std::string>{"S_A"}));
    EXPECT_STREQ(op->database, "") << "the database itself stays";
    EXPECT_TRUE(names(s.tmpNames).empty());
    // Nothing is removed before the plan runs.
    ExtentRec rec;
    EXPECT_EQ(f.getExtentRec("S", rec), 0);
  });
}

// The failures fall into two groups: a name that reads well but is not in the catalog, and text
// from which no name can be read, because it ends too early or its quote is never closed.
TEST_F(DropNodes, DropsThatCannotBeBuiltBuildNothing) {
  onSession([&](SessionCatalog&) {
    const struct {
      const char* text;
      int rc;
    } cases[] = {
        {"EMPTY_HEADER droprelation NOSUCH END_OF_PLAN", tarvEXT_NOT_FOUND},
        {"EMPTY_HEADER droprelation", tarvCORRUPT_ASCII_PLAN},
        {"EMPTY_HEADER droprelation 'unended END_OF_PLAN", tarvCORRUPT_ASCII_PLAN},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.text);
      NewScheduler s;
      EXPECT_EQ(schedule(s, c.text), c.rc) << internalText();
      EXPECT_EQ(s.pending.Length(), 0);
      catalog_testing::resetErrors();
    }
  });
}

// The cases run on the same R, and each replaces what the one before recorded: HASH on A, IDENTITY
// on B, HASH on A, HASH on B. Neighbours differ in strategy, attribute or both, so a node that
// recorded nothing could not pass them all.
TEST_F(DropNodes, APartitioningKeepsItsMapAndDeviceAndTakesTheNewStrategy) {
  onSession([&](SessionCatalog& f) {
    operators_testing::HeldTuples held({});  // R's stores are empty
    // Read once, before the first case: the number of partitions, the device and the map entries
    // must still match it after all four changes.
    PartRec before;
    ASSERT_EQ(f.getPartitionInfo("R", before), 0) << internalText();
    // Policy "no" records HASH, and "yes" takes the strategy from the word after it. The mixed
    // spellings show that partition_policy, yes and no are read in any case, and the last row that
    // a quoted relation name reads like a plain one.
    const struct {
      const char* body;
      tarv_op_t::part_flag_t strategy;
      const char* attr;
    } cases[] = {
        {"R A partition_policy no", tarv_op_t::HASH, "A"},
        {"R B PARTITION_POLICY yes identity", tarv_op_t::IDENTITY, "B"},
        {"R A Partition_Policy YES hash", tarv_op_t::HASH, "A"},
        {"\"R\" B partition_policy no", tarv_op_t::HASH, "B"},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.body);
      NewScheduler s;
      ASSERT_EQ(
          schedule(s, std::string("EMPTY_HEADER partitionRelation ") + c.body + " END_OF_PLAN"), 0)
          << internalText();
      // There is no operator to run: the new partitioning is in the catalog as soon as the plan
      // has been scheduled.
      EXPECT_EQ(s.pending.Length(), 0);
      PartRec after;
      ASSERT_EQ(f.getPartitionInfo("R", after), 0) << internalText();
      EXPECT_EQ(after.partStrategy, c.strategy);
      EXPECT_STREQ(after.partAttrName, c.attr);
      EXPECT_EQ(after.numParts, before.numParts);
      EXPECT_EQ(after.vdId, before.vdId);
      EXPECT_EQ(after.partMap[0].word(), before.partMap[0].word());
      EXPECT_EQ(after.partMap[1].word(), before.partMap[1].word());
    }
  });
}

// Each case compares the partitioning from just before the plan with the one after it, so a
// refusal that had already written something would show.
TEST_F(DropNodes, BadPoliciesUnknownNamesAndAFilledRelationLeaveThePartitioning) {
  onSession([&](SessionCatalog& f) {
    relation(f, "FULL", {{"A", AdtInfo::_Int4Adt}});
    // The stores are asked, not the catalog's count: R counts 3 tuples
    // its stores do not hold, FULL counts none and holds some.
    Statistics st;
    st.setObjCnt(3);
    st.setBytesLoaded(12);
    ASSERT_EQ(f.updateExtStats("R", st), 0) << internalText();
    // Names the relations reported as holding tuples. It also notes which relations were asked
    // about, which the check after the loop reads.
    operators_testing::HeldTuples held({"FULL"});
    // The strategy word keeps its case, unlike the words before it: "identity" is accepted in the
    // last row and gets as far as the tuple check, while "Identity" and "HASH" are invalid
    // policies.
    const struct {
      const char* body;
      int rc;
      const char* text;  // in the recorded error, when not null
    } cases[] = {
        {"R A partition_policy yes HASH", tarvCORRUPT_ASCII_PLAN, "Invalid partitioning policy."},
        {"R A partition_policy yes Identity", tarvCORRUPT_ASCII_PLAN,
         "Invalid partitioning policy."},
        {"R A partition_policy yes round_robin", tarvCORRUPT_ASCII_PLAN,
         "Invalid partitioning policy."},
        {"R A policy no", tarvCORRUPT_ASCII_PLAN, nullptr},
        {"R A partition_policy maybe", tarvCORRUPT_ASCII_PLAN, nullptr},
        {"R A partition_policy yes", tarvCORRUPT_ASCII_PLAN, nullptr},
        {"R NOSUCH partition_policy no", tarvATTR_NOT_FOUND, nullptr},
        {"NOSUCH A partition_policy no", tarvEXT_NOT_FOUND, nullptr},
        {"FULL A partition_policy yes identity", tarvEXT_HAS_DATA, "FULL holds tuples"},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.body);
      PartRec before;
      // The body that starts with FULL is checked against FULL, the others against R. That
      // includes the body naming NOSUCH, which has no partitioning to read.
      const char* rel = std::string(c.body).starts_with("FULL") ? "FULL" : "R";
      ASSERT_EQ(f.getPartitionInfo(rel, before), 0) << internalText();
      NewScheduler s;
      EXPECT_EQ(
          schedule(s, std::string("EMPTY_HEADER partitionrelation ") + c.body + " END_OF_PLAN"),
          c.rc)
          << internalText();
      if (c.text != nullptr) {
        EXPECT_NE(internalText().find(c.text), std::string::npos) << internalText();
      }
      PartRec after;
      ASSERT_EQ(f.getPartitionInfo(rel, after), 0) << internalText();
      EXPECT_EQ(after.partStrategy, before.partStrategy);
      EXPECT_STREQ(after.partAttrName, before.partAttrName);
      // Clears the recorded error, so that the text searched in the next case is its own.
      catalog_testing::resetErrors();
    }
    // FULL has no tuples by the catalog's count, so its refusal has to come from asking the
    // stores.
    EXPECT_EQ(held.asked.count("FULL"), 1u);
    // R's count is stale: its empty stores take a partitioning.
    NewScheduler s;
    ASSERT_EQ(schedule(s, "EMPTY_HEADER partitionrelation R B partition_policy no END_OF_PLAN"), 0)
        << internalText();
    PartRec after;
    ASSERT_EQ(f.getPartitionInfo("R", after), 0) << internalText();
    EXPECT_STREQ(after.partAttrName, "B");
  });
}

// The plan gives the store, then the attribute, then the relation.
TEST_F(DropNodes, AnAttributeKeepsItsLargeValuesInTheStoreNamedFirst) {
  onSession([&](SessionCatalog& f) {
    // The store must belong to the relation first. NOSTORE, which was never associated, is refused
    // below.
    ASSERT_EQ(f.associateStoreWithExtent("R_BIG", "R"), 0) << internalText();
    NewCatalog& core = *f.GetNewCatalog();
    Cattribute_storesInfo row;
    // Shows that B has no row beforehand, so the lookup after the plan can only find what the node
    // recorded. The failed lookup leaves an error behind, which is cleared next.
    ASSERT_NE(core.GetAttributeStore("R", "B", row), 0);
    catalog_testing::resetErrors();
    NewScheduler s;
    ASSERT_EQ(schedule(s, "EMPTY_HEADER associateStoreWithAttr R_BIG B R END_OF_PLAN"), 0)
        << internalText();
    EXPECT_EQ(s.pending.Length(), 0);
    EXPECT_EQ(core.GetAttributeStore("R", "B", row), 0) << internalText();
    EXPECT_NE(core.GetAttributeStore("R", "A", row), 0) << "only the attribute named";
    catalog_testing::resetErrors();
    // As a relation's creation names a large attribute's stores: by the
    // attribute and the store's number.
    NewScheduler keyed;
    ASSERT_EQ(schedule(keyed, "EMPTY_HEADER associateStoreWithAttr R_BIG A.1 R END_OF_PLAN"), 0)
        << internalText();
    // The row is kept under the whole text "A.1". A lookup of plain "A" still finds nothing, as
    // the last check of this test relies on.
    EXPECT_EQ(core.GetAttributeStore("R", "A.1", row), 0) << internalText();
    catalog_testing::resetErrors();

    // NOSUCH.0 fails just as NOSUCH does, while A.1 was accepted: the part before the dot must be
    // an attribute of the relation. Each body brings its own END_OF_PLAN, because the last one has
    // to stop without it.
    const struct {
      const char* body;
      int rc;
    } cases[] = {
        {"NOSTORE A R END_OF_PLAN", tarvFILE_NOT_FOUND},
        {"R_BIG NOSUCH R END_OF_PLAN", tarvATTR_NOT_FOUND},
        {"R_BIG NOSUCH.0 R END_OF_PLAN", tarvATTR_NOT_FOUND},
        {"R_BIG A NOSUCH END_OF_PLAN", tarvEXT_NOT_FOUND},
        // The names in the other order: "R_BIG" is no relation.
        {"R A R_BIG END_OF_PLAN", tarvEXT_NOT_FOUND},
        // The text ends before the relation's name.
        {"R_BIG A", tarvCORRUPT_ASCII_PLAN},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.body);
      NewScheduler bad;
      EXPECT_EQ(schedule(bad, std::string("EMPTY_HEADER associatestorewithattr ") + c.body), c.rc)
          << internalText();
      catalog_testing::resetErrors();
    }
    // A is the attribute to look up, as the bodies with a missing store, an unknown relation,
    // swapped names and cut-off text all name it.
    EXPECT_NE(core.GetAttributeStore("R", "A", row), 0) << "no failed body recorded a row";
  });
}

}  // namespace
