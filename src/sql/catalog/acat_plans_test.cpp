// The one-node plans the facade writes for the data-definition statements,
// as the fixture backend's simple-plan runner receives them: their texts,
// the refusal of names that are no single plan token before anything runs,
// the index estimates, and a relation's large-attribute stores.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "sql/catalog/testing/acat_fixture.h"
#include "sql/catalog/acat.h"
#include "relation_fixture.h"

namespace {
namespace acat_plans_tests {

using Strings = std::vector<std::string>;

// Base of the tests that read back what the facade sent: cat.simple_plans collects the one-node
// texts in order, cat.fail_on and cat.fail_code make a chosen call fail, and em holds the recorded
// errors.
class Plans : public acat_testing::AcatTest {
 protected:
  // Shortens the attribute lists below; an attribute may be null unless the last argument says
  // otherwise.
  static AttrDesc desc(const char* name, AdtInfo::_AttrType t, int length, bool notNull = false) {
    return catalog_testing::attrDesc(name, t, length, notNull);
  }
};

// Each row pairs a call with the exact text it must send, line ends included, since the order of
// the fields is the whole contract with the plan's reader.
TEST_F(Plans, OneNodeTextsOfTheSimpleStatements) {
  // Declared outside the table because the virtual-device row captures it by reference and runs in
  // the loop further down.
  const char* devices[] = {"d1", "d2", "d3"};
  const struct {
    std::function<int()> call;
    const char* text;
  } cases[] = {
      {[] { return Acat_t::create_db("D1"); }, "createDb D1\n"},
      {[] { return Acat_t::open_db("D1"); }, "openDb D1\n"},
      {[] { return Acat_t::close_db("D1"); }, "closeDb D1\n"},
      {[] { return Acat_t::drop_db("D1"); }, "dropDb D1\n"},
      {[] { return Acat_t::drop_idx("I"); }, "dropIndex I\n"},
      {[] { return Acat_t::drop_rel("T"); }, "dropRelation T\n"},
      // A view goes as a relation does.
      {[] { return Acat_t::drop_view("V"); }, "dropRelation V\n"},
      {[] { return Acat_t::runstats_rel("T"); }, "runStats T\n"},
      {[] { return Acat_t::set_load_dir("data/x"); }, "setLoadDir data/x\n"},
      {[] { return Acat_t::put_rel_on_device("T", "d1"); }, "putExtentOnDevice T d1\n"},
      {[] { return Acat_t::partition_rel("T", "A"); },
       "partitionRelation T A\npartition_policy no\n"},
      {[] { return Acat_t::partition_rel("T", "A", "HASH"); },
       "partitionRelation T A\npartition_policy yes hash\n"},
      {[] { return Acat_t::create_physical_device(3, "d3", "/dev/x", 1, -5, "UNIX_FILE"); },
       "createPhysicalDevice 3 d3 /dev/x 1 -5 UNIX_FILE\n"},
      {[&] { return Acat_t::create_virtual_device("v", 3, devices, "RR"); },
       "createVirtualDevice v 3\nd1\nd2\nd3\nRR\n"},
      {[] { return Acat_t::create_perm_store("T", "S", nullptr); }, "createPermStore T S NULL\n"},
      {[] { return Acat_t::create_perm_store("T", "S", "d1"); }, "createPermStore T S d1\n"},
      // The store comes first, the relation last.
      {[] { return Acat_t::associate_store_with_attr("T", "A.0", "S"); },
       "associateStoreWithAttr S A.0 T\n"},
  };
  for (const auto& c : cases) {
    // Cleared for each row, so comparing with a list of one text also proves that the call ran
    // exactly one plan.
    cat.simple_plans.clear();
    EXPECT_EQ(c.call(), 0) << c.text;
    EXPECT_EQ(cat.simple_plans, Strings{c.text});
  }
}

// Covers both ways out of a failed run: the runner's own code coming back with a trace in the
// internal text, and the extra explanation for a node that is not implemented.
TEST_F(Plans, ARunnerFailureComesBackWithTheFacadesTrace) {
  cat.fail_on = "run_simple_plan dropDb";
  cat.fail_code = tarvEXT_NOT_FOUND;
  EXPECT_EQ(Acat_t::drop_db("D1"), tarvEXT_NOT_FOUND);
  EXPECT_NE(internal().find("called"), std::string::npos) << internal();
  // A node the reader does not build yet is named to the client.
  em.Reset();
  cat.fail_on = "run_simple_plan createIndex";
  // This code alone makes the facade write an explanation; the dropDb failure above goes through
  // the trace alone.
  cat.fail_code = tarvNOT_IMPLEMENTED;
  cat.relation("R").add("A", AdtInfo::AttrType(AdtInfo::_Int4Adt));
  EXPECT_EQ(Acat_t::create_idx("I", "R", "A", 0, IndexRec::BtreeIndex), tarvNOT_IMPLEMENTED);
  // The explanation names the keyword, cut at the plan's first blank, and not the rest of the
  // node.
  EXPECT_NE(std::string(em.GetExplanation()).find("The plan node createIndex is not supported yet"),
            std::string::npos)
      << em.GetExplanation();
}

// Tries each kind of bad name in different positions: database, device, attribute, relation and a
// relation's device. The lengths 79 and 80 stand on either side of the limit.
TEST_F(Plans, ANameThatIsNoPlanTokenRunsNothing) {
  const std::string long80(80, 'x');
  const std::string long79(79, 'x');
  for (const std::string& bad : {std::string(""), std::string("a b"), std::string("a\nb"),
                                 std::string("'a"), std::string("\"a"), long80}) {
    // Cleared once per name and not between the calls, so the check at the end of the round covers
    // all five of them.
    cat.simple_plans.clear();
    em.Reset();
    EXPECT_EQ(Acat_t::create_db(bad.c_str()), tarvCORRUPT_ASCII_PLAN) << bad;
    EXPECT_EQ(Acat_t::put_rel_on_device("T", bad.c_str()), tarvCORRUPT_ASCII_PLAN) << bad;
    EXPECT_EQ(Acat_t::create_idx("I", "T", bad.c_str(), 0, IndexRec::BtreeIndex),
              tarvCORRUPT_ASCII_PLAN);
    // The attribute itself is valid, so the two refusals that follow can come from the relation's
    // name and the device alone.
    AttrDesc a = desc("A", AdtInfo::_Int4Adt, 4);
    EXPECT_EQ(Acat_t::create_rel(bad.c_str(), 1, &a, false, nullptr, 0, nullptr, nullptr),
              tarvCORRUPT_ASCII_PLAN);
    EXPECT_EQ(Acat_t::create_rel("T", 1, &a, false, bad.c_str(), 0, nullptr, nullptr),
              tarvCORRUPT_ASCII_PLAN);
    EXPECT_TRUE(cat.simple_plans.empty()) << bad;
  }
  // Quotes and "%" inside a name are the name's own.
  EXPECT_EQ(Acat_t::create_db(long79.c_str()), 0);
  // The same quote is refused in first place by the loop above.
  EXPECT_EQ(Acat_t::create_db("a'b"), 0);
}

// Follows the estimate from the catalog's count to the plan's numbers: the count per disk, times
// 500 for text, then 32 bytes an entry rounded up to pages of 8192.
TEST_F(Plans, IndexEstimatesFromTheTuplesPerDisk) {
  // A relation with no tuples is still estimated as one tuple: one entry for A, 500 entries for
  // TX.
  auto& r = cat.relation("R", 0);
  r.add("A", AdtInfo::AttrType(AdtInfo::_Int4Adt));
  r.add("TX", AdtInfo::AttrType(AdtInfo::_TextAdt), -1);
  auto& big = cat.relation("BIG", 1000);
  big.add("TX", AdtInfo::AttrType(AdtInfo::_TextAdt), -1);
  big.add("N", AdtInfo::AttrType(AdtInfo::_Int4Adt));
  // Over four disks the relation's count is a quarter per disk.
  auto& spread = cat.relation("SPREAD", 10000);
  spread.add("N", AdtInfo::AttrType(AdtInfo::_Int4Adt));
  cat.disks = 4;
  // With four disks BIG counts 250 tuples. On N that is 8000 bytes and one page; on TX it is
  // 125000 entries, or 488.3 pages, written as 489. SPREAD counts 2500 and fills 9.8 pages,
  // written as 10. The 1 after the index name is the value of BtreeIndex.
  const struct {
    const char* rel;
    const char* attr;
    int clustered;
    const char* text;
  } cases[] = {
      {"R", "A", 1, "createIndex R A clustered yes I 1\n1 1 32 1 1 32 0 0 0 0 0\n"},
      {"R", "TX", 0, "createIndex R TX clustered no I 1\n500 2 32 500 2 32 0 0 0 0 0\n"},
      {"BIG", "TX", 0,
       "createIndex BIG TX clustered no I 1\n125000 489 32 125000 489 32 0 0 0 0 0\n"},
      {"BIG", "N", 0, "createIndex BIG N clustered no I 1\n250 1 32 250 1 32 0 0 0 0 0\n"},
      {"SPREAD", "N", 1,
       "createIndex SPREAD N clustered yes I 1\n2500 10 32 2500 10 32 0 0 0 0 0\n"},
  };
  for (const auto& c : cases) {
    cat.simple_plans.clear();
    EXPECT_EQ(Acat_t::create_idx("I", c.rel, c.attr, c.clustered, IndexRec::BtreeIndex), 0);
    EXPECT_EQ(cat.simple_plans, Strings{c.text});
  }
  // One disk: 1000 text tuples make 500000 entries on 1954 pages.
  cat.disks = 1;
  cat.simple_plans.clear();
  EXPECT_EQ(Acat_t::create_idx("I", "BIG", "TX", 0, IndexRec::BtreeIndex), 0);
  // The same relation and attribute as in the table give four times the entries once the count is
  // no longer divided: 16000000 bytes are 1953.1 pages, rounded up.
  EXPECT_EQ(
      cat.simple_plans,
      Strings{"createIndex BIG TX clustered no I 1\n500000 1954 32 500000 1954 32 0 0 0 0 0\n"});
}

// Checks the text in pieces, around the packed type that stands between an attribute's length and
// its isNotNull, so the test does not depend on how a type is written.
TEST_F(Plans, ARelationWithoutLargeAttributesIsOnePlan) {
  AttrDesc attrs[] = {desc("A", AdtInfo::_Int4Adt, 4, true), desc("B", AdtInfo::_StringAdt, -1)};
  ASSERT_EQ(Acat_t::create_rel("T", 2, attrs, false, nullptr, 0, nullptr, nullptr), 0);
  ASSERT_EQ(cat.simple_plans.size(), 1u);
  const std::string& p = cat.simple_plans[0];
  // Searching backwards from position 0 can match at the start alone, which makes this a test of
  // the prefix.
  EXPECT_EQ(p.rfind("createrelation T temporary no\n2\nA 4 ", 0), 0u) << p;
  EXPECT_NE(p.find(" isNotNull yes\nB -1 "), std::string::npos) << p;
  // Without a device the last line keeps its blank.
  EXPECT_EQ(p.substr(p.size() - 12), "\ndevice no \n") << p;

  cat.simple_plans.clear();
  // A count of 1 takes the first of the two attributes, and this time the relation is temporary
  // and on a device.
  ASSERT_EQ(Acat_t::create_rel("T", 1, attrs, true, "d1", 0, nullptr, nullptr), 0);
  ASSERT_EQ(cat.simple_plans.size(), 1u);
  EXPECT_EQ(cat.simple_plans[0].rfind("createrelation T temporary yes\n1\n", 0), 0u);
  const std::string& q = cat.simple_plans[0];
  EXPECT_EQ(q.substr(q.size() - 15), "\ndevice yes d1\n") << q;
}

// A relation shaped like another (a view's temporary relation) is made by
// the same plan as a table of those attributes: the relation's own node,
// which lays it on the data disks with a store on each. A source the
// catalog does not know runs no plan.
TEST_F(Plans, ARelationLikeAnotherIsMadeByTheRelationsPlan) {
  // The source relation gets the same two attributes as the list written by hand below, including
  // the not-null flag, so the two plans can be compared as whole texts.
  acat_testing::FixtureCatalog::Relation& v = cat.relation("V");
  v.add("A", AdtInfo::AttrType(AdtInfo::_Int4Adt)).isNotNull = true;
  v.add("S", AdtInfo::AttrType(AdtInfo::_StringAdt), -1);
  AttrDesc same[] = {desc("A", AdtInfo::_Int4Adt, 4, true), desc("S", AdtInfo::_StringAdt, -1)};
  ASSERT_EQ(Acat_t::create_rel("__QTMPF_1_1", 2, same, true, nullptr, 0, nullptr, nullptr), 0);
  ASSERT_EQ(cat.simple_plans.size(), 1u);
  // Kept as a copy, because the list it comes from is cleared before the second call.
  const std::string expected = cat.simple_plans[0];
  EXPECT_EQ(expected.rfind("createrelation __QTMPF_1_1 temporary yes\n2\nA 4 ", 0), 0u) << expected;

  cat.simple_plans.clear();
  // Uses the same new name as the first call; with another name the texts would differ in their
  // first line.
  ASSERT_EQ(Acat_t::create_rel_as("__QTMPF_1_1", "V", true), 0) << internal();
  EXPECT_EQ(cat.simple_plans, Strings{expected});

  cat.simple_plans.clear();
  em.Reset();
  // The lookup of the source fails first, so its error is returned and the runner is not reached.
  EXPECT_EQ(Acat_t::create_rel_as("__QTMPF_1_2", "NOSUCH", true), tarvEXT_NOT_FOUND);
  EXPECT_TRUE(cat.simple_plans.empty());
}

// Fixes the order of the nodes: for each large attribute in turn, store 0 and its association,
// then store 1 and its association.
TEST_F(Plans, ALargeAttributeGetsTwoStoresAndTheirAssociations) {
  AttrDesc attrs[] = {desc("N", AdtInfo::_Int4Adt, 4), desc("DOC", AdtInfo::_ClobAdt, -1),
                      desc("PIC", AdtInfo::_BlobAdt, -1)};
  ASSERT_TRUE(Acat_t::is_large(attrs[1].type));
  // N is not large and its pairing counts for nothing; DOC's first pairing
  // counts.
  const char* on_attr[] = {"N", "DOC", "DOC"};
  // The pairs are read by position: N with dn, DOC with d1 and DOC with d2. Neither dn nor d2 may
  // turn up in a plan, and PIC, which has no pair, gets NULL for both stores.
  const char* on_dev[] = {"dn", "d1", "d2"};
  ASSERT_EQ(Acat_t::create_rel("R", 3, attrs, false, nullptr, 3, on_attr, on_dev), 0);
  // One node for the relation, and two stores with two nodes each for both DOC and PIC: 1 + 2 * 2
  // * 2 = 9.
  ASSERT_EQ(cat.simple_plans.size(), 9u);
  const Strings rest(cat.simple_plans.begin() + 1, cat.simple_plans.end());
  EXPECT_EQ(rest, (Strings{
                      "createPermStore R DOC%R.0 NULL\n",
                      "associateStoreWithAttr DOC%R.0 DOC.0 R\n",
                      "createPermStore R DOC%R.1 d1\n",
                      "associateStoreWithAttr DOC%R.1 DOC.1 R\n",
                      "createPermStore R PIC%R.0 NULL\n",
                      "associateStoreWithAttr PIC%R.0 PIC.0 R\n",
                      "createPermStore R PIC%R.1 NULL\n",
                      "associateStoreWithAttr PIC%R.1 PIC.1 R\n",
                  }));
}

// A failed store costs its association and nothing more: the other store is still tried, and
// create_rel reports success.
TEST_F(Plans, AStoreThatCannotBeMadeLeavesNoAssociationAndTheRelationStands) {
  AttrDesc attrs[] = {desc("DOC", AdtInfo::_ClobAdt, -1)};
  cat.fail_on = "run_simple_plan createPermStore";
  EXPECT_EQ(Acat_t::create_rel("R", 1, attrs, false, nullptr, 0, nullptr, nullptr), 0);
  // The relation's node and the two store attempts; the fixture lists a plan that failed as well.
  EXPECT_EQ(cat.simple_plans.size(), 3u);
  for (const std::string& p : cat.simple_plans)
    EXPECT_EQ(p.find("associateStoreWithAttr"), std::string::npos) << p;
  // Its error stays recorded.
  EXPECT_EQ(code(), tarvFAILURE);
}

TEST_F(Plans, AStoreNameOverEightyCharactersStopsAfterTheRelation) {
  // Attribute and relation names of 75 characters together fit, 76 do not.
  const std::string rel(40, 'r');
  // With the relation's 40 characters and the 5 that create_rel adds, 35 gives 80 and still fits,
  // while 36 gives 81.
  for (const int attr_len : {35, 36}) {
    cat.simple_plans.clear();
    em.Reset();
    AttrDesc a =
        desc(std::string(static_cast<size_t>(attr_len), 'a').c_str(), AdtInfo::_ClobAdt, -1);
    const int rc = Acat_t::create_rel(rel.c_str(), 1, &a, false, nullptr, 0, nullptr, nullptr);
    if (attr_len == 35) {
      EXPECT_EQ(rc, 0);
      // The relation's node, then a store and an association for each of the two stores.
      EXPECT_EQ(cat.simple_plans.size(), 5u);
    } else {
      EXPECT_EQ(rc, tarvINTERNAL_OVERFLOW);
      // The length is tested before store 0 is made, so the relation's node is the one plan that
      // ran.
      EXPECT_EQ(cat.simple_plans.size(), 1u);
    }
  }
}

// A runner of whole plans alone, as the server's is: one-node plans reach
// it as a whole plan of that node.
class WholePlans : public AplanRunner {
 public:
  // Stands in for running a plan: it keeps the text even when it is set to fail, and returns the
  // code the test chose. The other entry points are inherited from AplanRunner and end up here.
  int runAsciiPlan(const char* text) override {
    texts.emplace_back(text);
    return code;
  }
  Strings texts;
  int code = 0;
};

// Checks what the base class does around the one method a runner supplies: wrapping a single node,
// emptying the result buffer and passing a failure on.
TEST(PlanRunner, AOneNodePlanRunsAsAWholePlanOfThatNode) {
  WholePlans r;
  EXPECT_EQ(r.runSimpleAsciiPlan("createDb D1\n"), 0);
  EXPECT_EQ(r.runSimpleAsciiPlan("dropDb D1"), 0);
  // The first node came with a line end and the second without, yet each stands on exactly one
  // line between the header and the end mark.
  EXPECT_EQ(r.texts, (Strings{"EMPTY_HEADER\ncreateDb D1\nEND_OF_PLAN\n",
                              "EMPTY_HEADER\ndropDb D1\nEND_OF_PLAN\n"}));
  // Filled beforehand, so the empty string afterwards shows that the buffer was cleared and not
  // merely left alone.
  char result[80] = "stale";
  EXPECT_EQ(r.runPlanWithResult("EMPTY_HEADER\nEND_OF_PLAN\n", result, sizeof result), 0);
  EXPECT_STREQ(result, "");
  // A failure of the whole plan must come back through the one-node call with its code unchanged.
  r.code = tarvCORRUPT_ASCII_PLAN;
  EXPECT_EQ(r.runSimpleAsciiPlan("createDb D1\n"), tarvCORRUPT_ASCII_PLAN);
}

}  // namespace acat_plans_tests
}  // namespace
