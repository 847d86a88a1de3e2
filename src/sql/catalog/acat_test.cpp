// The facade's lookups and statistics on the fixture catalog: relations and
// attributes with the object-id pseudo-attribute and misses that leave the
// statement's errors alone, object counts per data disk, partitioning,
// clustered indexes, distinct keys, key bounds by type, function
// resolution, the stores of large attributes with their name lists, and the
// cluster's figures.
#include "sql/catalog/acat.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "sql/catalog/testing/acat_fixture.h"
#include "fn_table.h"

namespace {
namespace acat_tests {

using acat_testing::AcatTest;
using T = AdtInfo::AttrType;

// Adds nothing to the shared fixture; the separate class gives these tests their own suite name,
// as do the two further down.
class AcatLookups : public AcatTest {};

// relid and attrid return records by value and show a miss by an empty name, not by a code. That
// is why the test reads names for the result and looks at the error manager separately.
TEST_F(AcatLookups, ARelationItsAttributesAndTheObjectIdAttribute) {
  auto& emp = cat.relation("EMP", 3);
  emp.add("NAME", T(AdtInfo::_StringAdt), -1);
  emp.add("SALARY", T(AdtInfo::_Int4Adt));

  const ExtentRec rel = Acat_t::relid("EMP");
  EXPECT_STREQ(rel.name, "EMP");
  EXPECT_EQ(rel.attrCnt, 2);
  const AttrRec salary = Acat_t::attrid(rel, "SALARY");
  EXPECT_STREQ(salary.name, "SALARY");
  EXPECT_EQ(salary.type.baseType(), AdtInfo::_Int4Adt);
  // Ids follow the order of the add calls from 0: NAME is 0, SALARY is 1.
  EXPECT_EQ(salary.attrId, 1u);

  // Whatever the relation, one that does not exist included, and for any
  // name that begins with the pseudo-attribute's.
  ExtentRec nowhere;
  // Only the record's name is filled in; the fixture catalog has no such relation, so an answer
  // for it cannot come from a lookup.
  std::snprintf(nowhere.name, sizeof nowhere.name, "NOWHERE");
  for (const ExtentRec& r : {rel, nowhere}) {
    for (const char* name : {"__oid", "__oid_2"}) {
      SCOPED_TRACE(std::string(r.name) + " " + name);
      const AttrRec oid = Acat_t::attrid(r, name);
      // The answer carries the plain name even when "__oid_2" was asked for.
      EXPECT_STREQ(oid.name, "__oid");
      EXPECT_EQ(oid.type.baseType(), AdtInfo::_OidAdt);
      EXPECT_FALSE(oid.type.isParameterized());
      EXPECT_EQ(oid.length, 20);
      EXPECT_EQ(oid.offset, -2);
      EXPECT_EQ(oid.attrId, 0u);
      EXPECT_EQ(static_cast<int32_t>(oid.extentId), -1);
      EXPECT_FALSE(oid.isNotNull);
      EXPECT_EQ(oid.idx.type, IndexRec::NoIndex);
      EXPECT_STREQ(oid.idx.name, "");
    }
  }
  // One character short of the prefix, so this is looked up as an ordinary attribute and missed.
  // The null name and the unknown relation below take the same quiet way out.
  EXPECT_STREQ(Acat_t::attrid(rel, "__oi").name, "");
  EXPECT_STREQ(Acat_t::attrid(rel, "BONUS").name, "");
  EXPECT_STREQ(Acat_t::attrid(rel, nullptr).name, "");
  EXPECT_STREQ(Acat_t::attrid(nowhere, "SALARY").name, "");
  EXPECT_TRUE(Acat_t::relid("DEPT").empty());
  EXPECT_TRUE(Acat_t::relid("emp").empty()) << "names are exact";
  EXPECT_TRUE(Acat_t::relid(nullptr).empty());
  // Checked once after all the misses above: a single one that recorded an error would show here.
  EXPECT_EQ(code(), 0) << internal();
  EXPECT_EQ(internal(), "");
}

// The first error of a statement is the one it reports: a miss neither adds
// its own nor takes one away.
TEST_F(AcatLookups, AMissLeavesTheStatementsErrorsAsItFoundThem) {
  cat.relation("EMP").add("SALARY", T(AdtInfo::_Int4Adt));
  // Stands for an error from an earlier step of the statement. The whole text is compared later,
  // not the code alone, so an added trace line would be noticed too.
  saveError(tarvATTR_INVALID, "check", 7);
  const std::string before = internal();
  ASSERT_NE(before, "");
  EXPECT_TRUE(Acat_t::relid("DEPT").empty());
  EXPECT_STREQ(Acat_t::attrid(Acat_t::relid("EMP"), "BONUS").name, "");
  // A lookup that succeeds must not clear the earlier error either.
  EXPECT_STREQ(Acat_t::relid("EMP").name, "EMP");
  EXPECT_EQ(code(), tarvATTR_INVALID);
  EXPECT_EQ(internal(), before);
}

// 7 objects on 2 disks are 3.5 and count as 4; 10 on 4 are 2.5 and count as 3. The largest int on
// 3 disks gives 715827883, which guards against rounding up by adding disks - 1 in 32 bits, where
// the sum would overflow. A negative count, -3 on 4, comes back undivided.
TEST_F(AcatLookups, ObjectCountsArePerDataDiskRoundedUp) {
  struct Case {
    int objects;
    unsigned disks;
    int expected;
  };
  const Case cases[] = {
      {7, 2, 4},
      {0, 2, 0},
      {8, 8, 1},
      {10, 4, 3},
      {1, 4, 1},
      {10, 1, 10},
      {10, 3, 4},
      {-3, 4, -3},
      {2147483647, 3, 715827883},
      // No data disk known: the stored count, never a division by none.
      {5, 0, 5},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::to_string(k.objects) + " on " + std::to_string(k.disks));
    // The same name is registered in each round, so relid has to answer with the count of the
    // current case.
    cat.relation("R", k.objects);
    cat.disks = k.disks;
    EXPECT_EQ(Acat_t::relid("R").objCnt, k.expected);
  }
}

TEST_F(AcatLookups, PartitioningAndTheDefaultOfAFailedLookup) {
  auto& r = cat.relation("R");
  r.part.init(tarv_op_t::HASH, "A");
  r.part.numParts = 8;
  // The record comes back by value with no code beside it; a caller can tell a failure from a
  // default only by the error manager, as the second half shows.
  const PartRec p = Acat_t::partition_info(Acat_t::relid("R"));
  EXPECT_EQ(p.partStrategy, tarv_op_t::HASH);
  EXPECT_STREQ(p.partAttrName, "A");
  EXPECT_EQ(p.numParts, 8);
  EXPECT_EQ(code(), 0);

  // A name without a relation behind it makes the lookup fail. What is returned then must be a
  // complete default record, so that a caller who goes on with it meets no half-filled fields.
  ExtentRec unknown;
  std::snprintf(unknown.name, sizeof unknown.name, "UNKNOWN");
  const PartRec d = Acat_t::partition_info(unknown);
  EXPECT_EQ(d.partStrategy, tarv_op_t::SELF);
  EXPECT_STREQ(d.partAttrName, "");
  EXPECT_EQ(d.numParts, 0) << "not what the failed lookup left";
  EXPECT_EQ(d.vdId, 0);
  EXPECT_EQ(d.partMap.node_count(), 64);
  // The catalog's error stays, with the facade's place.
  EXPECT_EQ(code(), tarvFILE_NOT_FOUND);
  EXPECT_NE(internal().find("called "), std::string::npos) << internal();
}

TEST_F(AcatLookups, TheFirstAttributeWithAClusteredIndex) {
  // Fills the index part of an attribute in place and names the index after it, so that C gets
  // "I_C". Type and flag are set apart from each other to allow the odd pair given to B.
  auto index = [](AttrRec& a, IndexRec::IdxType type, bool clustered) {
    a.idx.type = type;
    a.idx.clustered = clustered;
    const std::string name = std::string("I_") + a.name;
    std::snprintf(a.idx.name, sizeof a.idx.name, "%s", name.c_str());
  };
  // The reference stays in use after relid has been called: later changes to r.attrs are what the
  // next lookup sees.
  auto& r = cat.relation("R");
  for (const char* n : {"A", "B", "C", "D"}) r.add(n, T(AdtInfo::_Int4Adt));
  index(r.attrs[0], IndexRec::BtreeIndex, false);
  index(r.attrs[1], IndexRec::NoIndex, true);  // a flag without an index counts not
  EXPECT_STREQ(Acat_t::clust_idx_attr(Acat_t::relid("R")).name, "") << "only unclustered ones";

  // C and D now both qualify, and the lower position has to win.
  index(r.attrs[2], IndexRec::BtreeIndex, true);
  index(r.attrs[3], IndexRec::RtreeIndex, true);
  const AttrRec c = Acat_t::clust_idx_attr(Acat_t::relid("R"));
  EXPECT_STREQ(c.name, "C");
  EXPECT_STREQ(c.idx.name, "I_C");
  EXPECT_EQ(code(), 0);

  // A position that fails counts as one without an index; its error stays.
  cat.failing_positions = {2};
  // Positions count from 0, so the failing one is C's. The search must go on to D at position 3
  // and not end at the failure.
  EXPECT_STREQ(Acat_t::clust_idx_attr(Acat_t::relid("R")).name, "D");
  EXPECT_EQ(code(), tarvATTR_NOT_FOUND);

  cat.relation("EMPTY");
  // With no attributes there is no position to ask, and the answer is the empty record.
  EXPECT_STREQ(Acat_t::clust_idx_attr(Acat_t::relid("EMPTY")).name, "");
}

TEST_F(AcatLookups, CatalogRelationsAndTheClustersFigures) {
  cat.relation("SYS_RELATIONS").catalog = true;
  cat.relation("EMP");
  bool answer = false;
  EXPECT_EQ(Acat_t::is_catalog_relation("SYS_RELATIONS", answer), 0);
  EXPECT_TRUE(answer);
  EXPECT_EQ(Acat_t::is_catalog_relation("EMP", answer), 0);
  EXPECT_FALSE(answer);
  // Set to true first, so that the false expected after the failure proves it was written and not
  // just left over.
  answer = true;
  EXPECT_EQ(Acat_t::is_catalog_relation("NOWHERE", answer), tarvEXT_NOT_FOUND);
  EXPECT_FALSE(answer);
  EXPECT_NE(internal().find("called "), std::string::npos);

  // The cost model asks the last data server's memory.
  cat.servers = 4;
  cat.memory = 250;
  EXPECT_EQ(Acat_t::num_nodes(), 4);
  EXPECT_EQ(Acat_t::local_mem(), 250u);
  // Nodes count from 0, so the last of 4 servers is node 3, and it is asked once.
  EXPECT_EQ(cat.memory_asked, std::vector<int>{3});
  // Before the cluster is known, one node of at least one page.
  cat.servers = 0;
  cat.memory = 0;
  EXPECT_EQ(Acat_t::num_nodes(), 1);
  EXPECT_EQ(Acat_t::local_mem(), 1u);
  // With no servers the node asked is 0 and not -1, and its memory of 0 is raised to 1.
  EXPECT_EQ(cat.memory_asked.back(), 0);
}

class AcatStatistics : public AcatTest {};

// The quotient is cut, not rounded up as object counts are: 3 keys on 4 servers give 0. Read as
// unsigned, -2 is 4294967294; on 2 servers that is 2147483647, while on 1 it no longer fits an int
// and the answer is 1. The -1 is kept for an attribute without an index.
TEST_F(AcatStatistics, DistinctKeysPerDataServer) {
  struct Case {
    IndexRec::IdxType type;
    int32_t keys;
    int servers;
    int expected;
  };
  const Case cases[] = {
      {IndexRec::NoIndex, 1000, 4, -1},
      {IndexRec::BtreeIndex, 1000, 4, 250},
      {IndexRec::BtreeIndex, 3, 4, 0},
      {IndexRec::RtreeIndex, 7, 1, 7},
      // A negative count divides as the unsigned number it is.
      {IndexRec::BtreeIndex, -2, 2, 2147483647},
      {IndexRec::BtreeIndex, -2, 1, 1},
      // No data server known yet: as one.
      {IndexRec::BtreeIndex, 12, 0, 12},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::to_string(k.keys) + " on " + std::to_string(k.servers));
    AttrRec a;
    a.idx.type = k.type;
    a.idx.numUniqKeys = k.keys;
    cat.servers = k.servers;
    EXPECT_EQ(Acat_t::uniq_keys(a), k.expected);
  }
}

TEST_F(AcatStatistics, AnEmptyIndexIsReportedAboveVerboseLevelTwo) {
  AttrRec a;
  std::snprintf(a.name, sizeof a.name, "PRICE");
  a.idx.type = IndexRec::BtreeIndex;
  a.idx.numUniqKeys = -1;
  // The two levels on either side of the limit: 2 prints nothing, 3 prints the line. The answer is
  // 1 at both, since the level governs only the message.
  for (int verbose : {2, 3}) {
    cat.verbose = verbose;
    // gtest allows one capture of stdout at a time, so each round has to fetch its output before
    // the next begins.
    testing::internal::CaptureStdout();
    EXPECT_EQ(Acat_t::uniq_keys(a), 1);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, verbose > 2 ? "WARNING: index on <PRICE> is empty\n" : "") << verbose;
  }
}

// Integer and date types drop the fraction toward zero: 2.75 gives 2, -2.75 gives -2 and not -3,
// and 730120.9 gives 730120. Real and timestamp keep it, and an int bound of -3 is read as -3.0.
// Strings and _Int8Adt give 0 whatever is stored.
TEST_F(AcatStatistics, KeyBoundsAreReadByTheAttributesType) {
  struct Case {
    AdtInfo::_AttrType type;
    bool isDouble;
    double stored;
    double expected;
  };
  const Case cases[] = {
      {AdtInfo::_Int4Adt, false, 7, 7},         {AdtInfo::_Int4Adt, true, 2.75, 2.0},
      {AdtInfo::_Int4Adt, true, -2.75, -2.0},   {AdtInfo::_RealAdt, true, 2.75, 2.75},
      {AdtInfo::_RealAdt, false, -3, -3},       {AdtInfo::_DateAdt, true, 730120.9, 730120},
      {AdtInfo::_TimestampAdt, true, 5.5, 5.5}, {AdtInfo::_Int1Adt, true, 9.9, 9},
      {AdtInfo::_Int2Adt, false, -300, -300},   {AdtInfo::_StringAdt, true, 2.75, 0},
      {AdtInfo::_StringAdt, false, 4, 0},       {AdtInfo::_Int8Adt, false, 4, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::to_string(static_cast<int>(k.type)) + (k.isDouble ? " double " : " int ") +
                 std::to_string(k.stored));
    AttrRec a;
    a.type = T(k.type);
    MinMaxVal v;
    // The argument's type selects the overload of Set. Without the cast in the other branch
    // k.stored would be kept as a double, and the int cases would test nothing of their own.
    if (k.isDouble)
      v.Set(k.stored);
    else
      v.Set(static_cast<int>(k.stored));
    EXPECT_DOUBLE_EQ(Acat_t::get_mmval(v, a), k.expected);
  }
  // Only the code counts, not the parameters.
  StringArray p;
  // Gives the type a parameter; the bound must still be read as a real, 1.5 and not 1.
  p << "7";
  AttrRec a;
  a.type = T(AdtInfo::_RealAdt, p);
  MinMaxVal v;
  v.Set(1.5);
  EXPECT_DOUBLE_EQ(Acat_t::get_mmval(v, a), 1.5);
}

// The call fills the entry it is given: what it resolved to is read from defn(0) afterwards. The
// result is 0 or -1, not an error code; the reason for a -1 is in the error manager.
TEST_F(AcatStatistics, FunctionCallsResolveThroughTheRegistry) {
  const T ints[2] = {T(AdtInfo::_Int4Adt), T(AdtInfo::_Int4Adt)};
  FnEntry plus("+", T(), AdtInfo::funcFunction, true, T(), 2, ints, 0, nullptr);
  EXPECT_EQ(Acat_t::check_func_call(plus), 0) << internal();
  // An ASSERT and not an EXPECT, so the test ends here before defn(0) is read from an entry
  // without definitions.
  ASSERT_GE(plus.numDefns(), 1);
  EXPECT_EQ(plus.defn(0).funcId(), AdtInfo::_int_plus);
  EXPECT_EQ(plus.defn(0).retType().baseType(), AdtInfo::_Int4Adt);

  FnEntry none("NO_SUCH_FUNCTION", T(), AdtInfo::funcFunction, false, T(), 2, ints, 0, nullptr);
  EXPECT_EQ(Acat_t::check_func_call(none), -1);
  EXPECT_NE(code(), 0) << "the registry's error stays";
}

class AcatNames : public AcatTest {};

// A list is a space, the count, a space, then each name followed by a space. Even an empty list
// has its count, " 0 ", which sets it apart from an empty text.
TEST_F(AcatNames, NameListsAreWrittenAndReadBack) {
  Acat_t::Name names[2] = {"S0", "STORE_1"};
  char out[Acat_t::kStoreListSize];
  ASSERT_EQ(Acat_t::pack_names(names, 2, out, sizeof out), 0);
  EXPECT_STREQ(out, " 2 S0 STORE_1 ");
  ASSERT_EQ(Acat_t::pack_names(names, 1, out, sizeof out), 0);
  EXPECT_STREQ(out, " 1 S0 ");
  ASSERT_EQ(Acat_t::pack_names(names, 0, out, sizeof out), 0);
  EXPECT_STREQ(out, " 0 ");

  // Two names of 77 bytes fill 160 bytes with the terminator; one more
  // byte does not fit and leaves no text, never a cut one.
  Acat_t::Name longest[2];
  std::snprintf(longest[0], sizeof longest[0], "%s", std::string(77, 'a').c_str());
  std::snprintf(longest[1], sizeof longest[1], "%s", std::string(77, 'b').c_str());
  ASSERT_EQ(Acat_t::pack_names(longest, 2, out, sizeof out), 0) << internal();
  // 3 characters for " 2 " and twice 78 for a name with its space make 159, and the terminator is
  // the 160th byte. With one name of 78 the text is 160 long and would need 161.
  EXPECT_EQ(std::strlen(out), 159u);
  std::snprintf(longest[1], sizeof longest[1], "%s", std::string(78, 'b').c_str());
  EXPECT_EQ(Acat_t::pack_names(longest, 2, out, sizeof out), tarvINTERNAL_OVERFLOW);
  EXPECT_STREQ(out, "");

  Acat_t::Name back[2] = {};
  // Starts at a value no list can have, so the count checked below must have been written by the
  // call.
  int count = -1;
  const std::string text = " 2 A B ";
  // The length passed is that of the text without its terminator.
  ASSERT_EQ(Acat_t::unpack_names(back, count, text.c_str(), static_cast<int>(text.size())), 0);
  EXPECT_EQ(count, 2);
  EXPECT_STREQ(back[0], "A");
  EXPECT_STREQ(back[1], "B");
  // The same text that pack_names wrote above, so both directions are held to one format.
  const std::string written = " 2 S0 STORE_1 ";
  ASSERT_EQ(Acat_t::unpack_names(back, count, written.c_str(), static_cast<int>(written.size())),
            0);
  EXPECT_EQ(count, 2);
  EXPECT_STREQ(back[1], "STORE_1");
}

// Each text breaks one rule: no count, a negative one, one that disagrees with the slots or the
// names, a name of 80 letters that does not fit its slot, or a number too large even for 64 bits.
// With a length of 5 only " 2 A " is seen of " 2 A B ", one name where two are announced.
TEST_F(AcatNames, ATextThatIsNoListIsRefused) {
  struct Case {
    std::string text;
    int length;  // -1: the text's own
  };
  const Case cases[] = {
      {"", -1},
      {"   ", -1},
      {"x", -1},
      {"-1 A", -1},
      {" 3 A B C ", -1},  // more names than slots
      {" 2 A", -1},       // fewer names than its count
      {" 1 " + std::string(80, 'n') + " ", -1},
      {" 2 A B ", 5},  // the length cuts the second name off
      {" 99999999999999999999 ", -1},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.text);
    Acat_t::Name back[2] = {};
    int count = -1;
    const int length = k.length < 0 ? static_cast<int>(k.text.size()) : k.length;
    EXPECT_EQ(Acat_t::unpack_names(back, count, k.text.c_str(), length), tarvCORRUPT_ASCII_PLAN);
    // The count is 0 after a refusal, so a caller that loops over it reads none of the slots,
    // whatever was put there before the fault was found.
    EXPECT_EQ(count, 0);
  }
}

// Stores are kept under the attribute's name, a dot and a number from 0. PIC has both numbers and
// DOC only the first, so the list has two names or one; NAME has neither, which is the error case.
TEST_F(AcatNames, TheStoresOfALargeAttribute) {
  auto& r = cat.relation("R");
  r.stores["PIC.0"] = "R_PIC_0";
  r.stores["PIC.1"] = "R_PIC_1";
  r.stores["DOC.0"] = "R_DOC_0";
  char out[Acat_t::kStoreListSize];
  ASSERT_EQ(Acat_t::get_attr_store("R", "PIC", out), 0) << internal();
  EXPECT_STREQ(out, " 2 R_PIC_0 R_PIC_1 ");

  // The second store's miss is no error, and takes none away.
  saveError(tarvATTR_INVALID, "check", 1);
  // Taken before the call, to show that the miss on "DOC.1" leaves the recorded text as it was.
  const std::string before = internal();
  ASSERT_EQ(Acat_t::get_attr_store("R", "DOC", out), 0);
  EXPECT_STREQ(out, " 1 R_DOC_0 ");
  EXPECT_EQ(internal(), before);
  EXPECT_EQ(code(), tarvATTR_INVALID);

  em.Reset();
  // A mark in the buffer: on failure the caller's text must stay, so the list may be written only
  // once a store has been found.
  std::snprintf(out, sizeof out, "untouched");
  EXPECT_EQ(Acat_t::get_attr_store("R", "NAME", out), tarvSTORE_NOT_FOUND);
  EXPECT_STREQ(out, "untouched");
  EXPECT_NE(internal().find("called "), std::string::npos);
}

}  // namespace acat_tests
}  // namespace
