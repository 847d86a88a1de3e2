// Temporary relation names (their numbers shared by the sessions of one
// database, the masked time, the buffer check) and their recognition, the
// session's list of them, attribute bitmaps, row insertion into a global
// relation, and the replacement of a relation's attribute statistics.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "error_table.h"
#include "record_fixture.h"
#include "rows_fixture.h"
#include "string_adt.h"
#include "string_array.h"

namespace {

using catalog_testing::internalText;
using catalog_testing::resetErrors;
using A = NewCatalogTestAccess;

// Checks temporary names on catalog objects opened directly under a database name, and bitmaps,
// statistics and inserts on a scratch system catalog through withFacade or a session's own
// catalogs. Expected names are computed from Database::FirstTempFileNumber(), so the order and
// count of draws within a test matter. Tests that provoke an error call resetErrors afterwards.
class TempNames : public RecordTest {};

// a and b are open on one database and draw from one counter, so their four draws get the first
// number and the three after it. The draw by other falls between them and takes none of theirs.
TEST_F(TempNames, NumbersAreSharedByTheDatabasesSessionsAndTheTimeIsMasked) {
  NewCatalog a;
  NewCatalog b;
  NewCatalog other;
  A::open(a, "TMPNAMES");
  A::open(b, "TMPNAMES");
  A::open(other, "TMPNAMES_OTHER");
  char buf[80];
  const std::string n0 = std::to_string(Database::FirstTempFileNumber());
  const auto number = [](int i) { return std::to_string(Database::FirstTempFileNumber() + i); };
  // 0x12340000 has no bits in its low 16, and 9029 is below 65536, so the mask leaves exactly
  // 9029.
  ASSERT_EQ(A::tempFileName(a, buf, sizeof(buf), 0x12340000L + 9029), 0);
  EXPECT_EQ(std::string(buf), "__QTMPF_" + n0 + "_9029");
  ASSERT_EQ(A::tempFileName(b, buf, sizeof(buf), 0xffff), 0);
  EXPECT_EQ(std::string(buf), "__QTMPF_" + number(1) + "_65535");
  ASSERT_EQ(A::tempFileName(a, buf, sizeof(buf), 0x10000), 0);
  EXPECT_EQ(std::string(buf), "__QTMPF_" + number(2) + "_0");
  // Another database counts on its own.
  ASSERT_EQ(A::tempFileName(other, buf, sizeof(buf), 7), 0);
  EXPECT_EQ(std::string(buf), "__QTMPF_" + n0 + "_7");
  // At the clock: the mark, a number, the time within 0..65535.
  ASSERT_EQ(a.GetTempFileName(buf, sizeof(buf)), 0);
  const std::string name = buf;
  const std::string prefix = "__QTMPF_" + number(3) + "_";
  ASSERT_EQ(name.rfind(prefix, 0), 0u) << name;
  const long t = std::stol(name.substr(prefix.size()));
  EXPECT_GE(t, 0);
  EXPECT_LE(t, 0xffff);
}

// The exact boundary of the length check: a buffer of name.size() + 1 bytes is accepted, the last
// byte taking the NUL.
TEST_F(TempNames, ABufferOfTheNamesLengthAndItsNulIsEnough) {
  NewCatalog c;
  A::open(c, "TMPFIT");
  const std::string name = "__QTMPF_" + std::to_string(Database::FirstTempFileNumber()) + "_9029";
  std::vector<char> buf(name.size() + 1);
  ASSERT_EQ(A::tempFileName(c, buf.data(), static_cast<int>(buf.size()), 9029), 0);
  EXPECT_EQ(std::string(buf.data()), name);
}

TEST_F(TempNames, ABufferOneByteShortStopsTheProcess) {
  // In this style the child process runs the test again from its start, so the name is computed
  // and the number drawn there afresh.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  NewCatalog c;
  A::open(c, "TMPSHORT");
  const std::string name = "__QTMPF_" + std::to_string(Database::FirstTempFileNumber()) + "_9029";
  // Room for the characters but not for the NUL, so length equals n and the check must fail.
  std::vector<char> buf(name.size());
  EXPECT_DEATH(A::tempFileName(c, buf.data(), static_cast<int>(buf.size()), 9029),
               "KEL checking failed in \"temp_names.cpp [0-9]+\"");
}

TEST_F(TempNames, NoNameWithoutAnOpenDatabase) {
  NewCatalog c;
  char buf[80] = "untouched";
  // The buffer's old text must survive, as the refusal comes before anything is formatted or
  // copied.
  EXPECT_EQ(c.GetTempFileName(buf, sizeof(buf)), tarvDB_NOT_OPEN);
  EXPECT_STREQ(buf, "untouched");
  resetErrors();
}

// The mark counts at the start, in the middle or at the end of a name. Lower case, a missing last
// underscore or a missing first one make it no mark.
TEST_F(TempNames, TheMarkAnywhereByteForByte) {
  struct Case {
    const char* name;
    bool temp;
  };
  for (const Case& k : {Case{"__QTMPF_0_9029", true}, Case{"RESULT__QTMPF_X", true},
                        Case{"A__QTMPF_", true}, Case{"__qtmpf_0_9029", false},
                        Case{"__QTMPF0_1", false}, Case{"_QTMPF_", false}, Case{"", false}}) {
    // Starts as the opposite of the expected answer, so a call that left it unwritten would fail
    // the test.
    bool temp = !k.temp;
    EXPECT_EQ(NewCatalog::IsTempExtent(k.name, temp), 0);
    EXPECT_EQ(temp, k.temp) << k.name;
  }
}

TEST_F(TempNames, TheListHoldsTheCachedTemporaryNamesAfterWhatItHeld) {
  NewCatalog c;
  A::open(c, "TMPLIST");
  StringArray names;
  names << "KEEP";
  EXPECT_EQ(c.GetAllTempFileNames(names), 0);
  ASSERT_EQ(names.GetCount(), 1);
  CatalogArray<CrelationsInfo> rows;
  // The entries have empty rows and mixed dirty flags: only the key's text decides. "PERMANENT"
  // and the lower-case name must be left out, and "KEEP" must stay first.
  A::relations(c).Add(CacheKey("__QTMPF_0_1", -1), rows, true);
  A::relations(c).Add(CacheKey("PERMANENT", 1001), rows, false);
  A::relations(c).Add(CacheKey("X__QTMPF_1_2", -2), rows, false);
  A::relations(c).Add(CacheKey("__qtmpf_lower", -3), rows, true);
  EXPECT_EQ(c.GetAllTempFileNames(names), 0);
  std::vector<std::string> got;
  for (int i = 0; i < names.GetCount(); ++i) got.emplace_back(names[i].String());
  EXPECT_EQ(got, (std::vector<std::string>{"KEEP", "X__QTMPF_1_2", "__QTMPF_0_1"}));
  // The flush drops dirty entries, which can print warnings; the capture keeps them out of the
  // test's output.
  testing::internal::CaptureStdout();
  c.FlushCache(true);
  testing::internal::GetCapturedStdout();
}

class SessionRows : public catalog_testing::CatalogRowsTest {
 protected:
  static std::vector<int> elements(Int4OneDArray* a) {
    std::vector<int> out;
    for (unsigned i = 0; i < a->dim(); ++i) {
      // Starts at -1, which no bitmap holds, so a failed read cannot pass for a 0 or a 1.
      int v = -1;
      EXPECT_EQ(a->getVal(i, v), 0);
      out.push_back(v);
    }
    return out;
  }
  // Only fills the array; nothing is stored until the test calls SetAttributeStatistics. The
  // unique count is derived from the sequence, so sequence 2 gives 20.
  static void addStatistics(NewCatalog& c, CatalogArray<CstatisticsInfo>& rows, int relId, int seq,
                            const char* minValue) {
    CstatisticsInfo& s = rows.addNewRec();
    s.set_relId(relId);
    s.set_attrSeq(seq);
    s.set_numUnique(10 * seq);
    s.set_minValue(minValue);
    s.InitNullFields();
    (void)c;
  }
  // Reads through GetAttributeStatistics and writes each row as relation id, sequence, unique
  // count and least value, as in "1001:2:20:new2". Sorting makes the comparison independent of the
  // order in which rows come back.
  static std::vector<std::string> statistics(NewCatalog& c, const char* relation) {
    CatalogArray<CstatisticsInfo> got;
    EXPECT_EQ(c.GetAttributeStatistics(relation, got), 0) << internalText();
    std::vector<std::string> out;
    for (int i = 0; i < got.GetNumberElements(); ++i)
      out.push_back(std::to_string(got[i].get_relId()) + ":" +
                    std::to_string(got[i].get_attrSeq()) + ":" +
                    std::to_string(got[i].get_numUnique()) + ":" + got[i].get_minValue());
    std::sort(out.begin(), out.end());
    return out;
  }
};

TEST_F(SessionRows, AttributeBitmapsFollowTheAttributeRows) {
  withFacade([&](SessionCatalog&, NewCatalog& c) {
    addRelation(c, "ABC", 1001, 1001);
    addAttribute(c, "A", 1001, 0, 0, true);
    addAttribute(c, "B", 1001, 0, 1, true);
    addAttribute(c, "C", 1001, 0, 2, true);
    addRelation(c, "NONE", 1002, 1002);
    struct Case {
      const char* relation;
      const char* names;
      std::vector<int> bits;
    };
    // "  A A\tc " sets A once for both mentions and nothing for the lower-case c. "AB" is one
    // word, not A and B. A relation without attributes yields an array of no elements, not a null
    // pointer.
    for (const Case& k : {Case{"ABC", "C  B", {0, 1, 1}}, Case{"ABC", "X", {0, 0, 0}},
                          Case{"ABC", "  A A\tc ", {1, 0, 0}}, Case{"ABC", "", {0, 0, 0}},
                          Case{"ABC", "AB", {0, 0, 0}}, Case{"NONE", "A", {}}}) {
      Int4OneDArray* out = nullptr;
      ASSERT_EQ(c.GetAttrSeqBitmap(k.relation, k.names, out), 0) << internalText();
      ASSERT_NE(out, nullptr);
      EXPECT_EQ(elements(out), k.bits) << k.relation << " '" << k.names << "'";
      delete out;
    }
    // A pointer that is never followed: it shows that a failed call leaves out alone and does not
    // even set it to null.
    auto* sentinel = reinterpret_cast<Int4OneDArray*>(0x1);
    Int4OneDArray* out = sentinel;
    EXPECT_EQ(c.GetAttrSeqBitmap("MISSING", "A", out), tarvEXT_NOT_FOUND);
    EXPECT_EQ(out, sentinel);
    resetErrors();
  });
}

TEST_F(SessionRows, StatisticsOfAnUnknownRelationAreRefusedAndEmpty) {
  withFacade([&](SessionCatalog&, NewCatalog& c) {
    CatalogArray<CstatisticsInfo> got;
    // A row left from earlier use must be gone after the failed call, because the output is
    // flushed before the relation is looked up.
    addStatistics(c, got, 1, 1, "stale");
    EXPECT_EQ(c.GetAttributeStatistics("MISSING", got), tarvEXT_NOT_FOUND);
    EXPECT_EQ(got.GetNumberElements(), 0);
    EXPECT_NE(internalText().find("Extent not found."), std::string::npos);
    resetErrors();
    // A known relation without statistics is no error: the call returns 0 with no rows.
    addRelation(c, "BARE", 1003, 1003);
    EXPECT_TRUE(statistics(c, "BARE").empty());
  });
}

TEST_F(SessionRows, SettingStatisticsReplacesOnlyTheFirstRowsRelation) {
  withFacade([&](SessionCatalog&, NewCatalog& c) {
    addRelation(c, "R", 1001, 1001);
    addRelation(c, "S", 1002, 1002);
    CatalogArray<CstatisticsInfo> old;
    addStatistics(c, old, 1001, 0, "old0");
    // The quote and backslash must come back unchanged from the stored row.
    addStatistics(c, old, 1001, 1, "it's\\old");
    // A row of a second relation in the same call is stored too, though only the old rows of 1001
    // are removed.
    addStatistics(c, old, 1002, 0, "s0");
    ASSERT_EQ(c.SetAttributeStatistics(old), 0) << internalText();
    EXPECT_EQ(statistics(c, "R"),
              (std::vector<std::string>{"1001:0:0:old0", "1001:1:10:it's\\old"}));
    EXPECT_EQ(statistics(c, "S"), (std::vector<std::string>{"1002:0:0:s0"}));

    // Three rows take the place of two. Nothing here names 1002, so the row of S must remain.
    CatalogArray<CstatisticsInfo> fresh;
    addStatistics(c, fresh, 1001, 0, "new0");
    addStatistics(c, fresh, 1001, 1, "new1");
    addStatistics(c, fresh, 1001, 2, "new2");
    ASSERT_EQ(c.SetAttributeStatistics(fresh), 0) << internalText();
    EXPECT_EQ(statistics(c, "R"),
              (std::vector<std::string>{"1001:0:0:new0", "1001:1:10:new1", "1001:2:20:new2"}));
    EXPECT_EQ(statistics(c, "S"), (std::vector<std::string>{"1002:0:0:s0"}));

    // No rows: nothing replaced.
    CatalogArray<CstatisticsInfo> none;
    EXPECT_EQ(c.SetAttributeStatistics(none), 0);
    EXPECT_EQ(statistics(c, "R").size(), 3u);
  });
}

TEST_F(SessionRows, SettingStatisticsWithIndexUseOffFailsAndAddsNothing) {
  withFacade([&](SessionCatalog&, NewCatalog& c) {
    addRelation(c, "R", 1001, 1001);
    CatalogArray<CstatisticsInfo> rows;
    addStatistics(c, rows, 1001, 0, "x");
    // The removal inside SetAttributeStatistics needs an index, so the call fails before its first
    // insert.
    A::UseIndices(c, false);
    testing::internal::CaptureStdout();
    EXPECT_EQ(c.SetAttributeStatistics(rows), tarvINDEX_DOESNT_EXIST);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "ERROR NEED INDICES\n");
    resetErrors();
    // Turned on again before the check, since GetAttributeStatistics reads the stored rows through
    // an index as well.
    A::UseIndices(c, true);
    EXPECT_TRUE(statistics(c, "R").empty());
  });
}

TEST_F(SessionRows, InsertedRowsOfGlobalRelationsLandInTheSystemCatalog) {
  makeDatabase("SALES");
  inXct([&] {
    SessionCatalog sales(session.get());
    ASSERT_EQ(sales.openDb("SALES"), 0) << internalText();
    // Both rows are inserted through the SALES catalog, but they end up in different places: the
    // user row is found through the global catalog, the relation row only through SALES.
    CusersInfo u;
    u.set_authId("NEWUSER");
    ASSERT_EQ(sales.GetNewCatalog()->Insert(u), 0) << internalText();
    CrelationsInfo r;
    r.set_name("LOCAL");
    r.set_relId(1001);
    r.set_typeId(1001);
    r.InitNullFields();
    ASSERT_EQ(sales.GetNewCatalog()->Insert(r), 0) << internalText();

    SessionCatalog global(session.get());
    ASSERT_EQ(global.openDb(GlobalCatName), 0) << internalText();
    NewCatalog& g = *global.GetNewCatalog();
    CatalogArray<CusersInfo> users;
    StringAdt name("NEWUSER");
    ASSERT_EQ(A::Select(g, users, CusersInfo::e_authId, AdtInfo::_eq, name), 0);
    EXPECT_EQ(users.GetNumberElements(), 1);
    CatalogArray<CrelationsInfo> rel;
    // An unknown relation gives return code 0 and no rows here, so the count is what tells the two
    // catalogs apart.
    ASSERT_EQ(g.getExtentInfo("LOCAL", rel), 0);
    EXPECT_EQ(rel.GetNumberElements(), 0);
    ASSERT_EQ(sales.GetNewCatalog()->getExtentInfo("LOCAL", rel), 0);
    EXPECT_EQ(rel.GetNumberElements(), 1);
  });
}

// addRelation has already stored this name and id, so the second insert is refused. Finding
// temp_names.cpp in the error text shows that Insert added its own trace entry on the way up.
TEST_F(SessionRows, AFailedInsertIsPassedUpWithItsTrace) {
  withFacade([&](SessionCatalog&, NewCatalog& c) {
    addRelation(c, "TWICE", 1001, 1001);
    CrelationsInfo r;
    r.set_name("TWICE");
    r.set_relId(1001);
    r.set_typeId(1001);
    r.InitNullFields();
    EXPECT_EQ(c.Insert(r), tarvSM_ERROR);
    EXPECT_NE(internalText().find("temp_names.cpp"), std::string::npos);
    resetErrors();
  });
}

}  // namespace
