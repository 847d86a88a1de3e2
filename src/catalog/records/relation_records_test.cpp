// The relations record: its printed forms, nulls through copy, adopted
// arrays, dates, a tuple that fails at its third column, the shared schema
// of a session, and the 41 built-in relation rows.
#include "records/relation_records.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "fake_catalog_session.h"
#include "record_fixture.h"
#include "records/catalog_tables.h"
#include "w_endian.h"

namespace {

using catalog_testing::internalText;

using catalog_testing::eachRow;
using catalog_testing::imageRows;

// Takes catalog records through one cycle: columns are set, printed with written, molded into a
// Tuple by CreateTuple and loaded into a second record whose columns or print are compared. The
// tests of built-in rows render a class's image as text, split it with imageRows to check the raw
// tokens, then read it back with eachRow, which refills one record per row. Counts and names found
// there are compared with catalogRelations(), so the relation list and the images have to change
// together. Tests that make a load fail call resetErrors before they go on.
class RelationsRecord : public RecordTest {};

// A fresh record holds null pointers in its text, array and date columns and prints them as
// (null), while numbers and flags print 0. InitNullFields swaps each null for an empty value that
// can be printed.
TEST_F(RelationsRecord, NewRecordPrintsNullsAndInitNullFieldsEmpties) {
  CrelationsInfo r;
  EXPECT_EQ(written(r),
            "Class CrelationsInfo\n\tname: (null)\n\trelId: 0\n\ttypeId: 0\n\townerId: (null)\n"
            "\tisSystem: 0\n\tnumPages: 0\n\tnumTuples: 0\n\tcategory: 0\n\tviewPlan: (null)\n"
            "\tviewOp: (null)\n\tviewSource: (null)\n\tnumArgs: 0\n\targTypes: (null)\n"
            "\tcrTime: (null)\n\tstTime: (null)\n\tschemaId: 0\n\tkeys: (null)\n"
            "\tisGlobal: 0\n\tremarks: (null)\n");
  r.InitNullFields();
  const std::string w = written(r);
  EXPECT_NE(w.find("\tname: \n"), std::string::npos) << w;
  EXPECT_NE(w.find("\targTypes: 0;<>\n"), std::string::npos) << w;
  EXPECT_NE(w.find("\tkeys: 0;<>\n"), std::string::npos) << w;
  // One search over the whole print covers the columns not looked at singly, such as viewPlan,
  // ownerId and remarks.
  EXPECT_EQ(w.find("(null)"), std::string::npos) << w;
  // The empty date is an object whose numeric value is 0, not a null pointer, so the pointer is
  // asserted before it is used.
  ASSERT_NE(r.get_crTime(), nullptr);
  EXPECT_EQ(r.get_crTime()->getNumericValue(), 0);
}

TEST_F(RelationsRecord, CopyKeepsNullColumnsNullAndNeverSetsTheFlag) {
  CrelationsInfo empty;
  CrelationsInfo r;
  // Both records below take their keys from this array, each through its own InitInt4OneDArray
  // call, because a record adopts the array it is given.
  const int keys[] = {0, 2};
  ASSERT_EQ(r.set("EMP", 1001, 1002, "ALICE", false, 3.5, 10, 0, "", "", "", -1,
                  BaseCatalogInfo::InitInt4OneDArray(0, nullptr), "2000-1-2", "2000-1-2", 0,
                  BaseCatalogInfo::InitInt4OneDArray(2, keys), false, "staff"),
            0);
  EXPECT_TRUE(r.wasSet());
  // Copying the empty record over a full one leaves its pointer columns
  // null, not empty.
  ASSERT_EQ(r.copy(empty), 0);
  EXPECT_EQ(r.get_name(), nullptr);
  EXPECT_EQ(r.get_keys(), nullptr);
  EXPECT_EQ(r.get_crTime(), nullptr);
  EXPECT_EQ(r.get_remarks(), nullptr);
  EXPECT_EQ(r.get_relId(), 0);
  // The flag that set() raised survives the copy, although the source never had it: copy moves
  // column values and leaves the target's flag alone.
  EXPECT_TRUE(r.wasSet());

  CrelationsInfo full;
  full.set_name("DEPT");
  full.set_keys(BaseCatalogInfo::InitInt4OneDArray(2, keys));
  ASSERT_EQ(full.set_crTime("1999-2-9"), 0);
  CrelationsInfo c;
  c = full;
  // Filling a record through its single setters and then assigning it leaves the target's flag
  // false.
  EXPECT_FALSE(c.wasSet());
  EXPECT_STREQ(c.get_name(), "DEPT");
  // Equal text at a different address shows a deep copy. If the two records shared the pointer,
  // both would own the same memory and release it twice.
  EXPECT_NE(c.get_name(), full.get_name());
  ASSERT_NE(c.get_keys(), nullptr);
  EXPECT_NE(c.get_keys(), full.get_keys());
  EXPECT_EQ(text(c.get_keys()), "2;<0, 2>");
  EXPECT_NE(written(c).find("\tcrTime: 1999-2-9\n"), std::string::npos) << written(c);
}

TEST_F(RelationsRecord, ArraysAreAdoptedAndDatesReadFromText) {
  // Baseline for the check after the inner scope. That scope ends while the record still owns the
  // array given to set_keys, so its destructor has something to release.
  const int live = BaseCatalogInfo::liveCount();
  {
    CrelationsInfo r;
    Int4OneDArray* a = BaseCatalogInfo::InitInt4OneDArray(1, std::vector<int>{7}.data());
    r.set_argTypes(a);
    EXPECT_EQ(r.get_argTypes(), a);  // adopted, not copied
    r.set_argTypes(nullptr);
    EXPECT_EQ(r.get_argTypes(), nullptr);
    // Null text is accepted as a null date and reported as success, unlike InitNullFields, which
    // leaves a date of value 0.
    EXPECT_EQ(r.set_crTime(nullptr), 0);
    EXPECT_EQ(r.get_crTime(), nullptr);
    ASSERT_EQ(r.set_crTime("1999-2-9"), 0);
    EXPECT_NE(written(r).find("\tcrTime: 1999-2-9\n"), std::string::npos);
    // The vector is a temporary that dies at the end of this statement, so the array has to hold
    // its own copy of the elements.
    r.set_keys(BaseCatalogInfo::InitInt4OneDArray(1, std::vector<int>{3}.data()));
  }
  // The sanitizer build shows an adopted array that is not released.
  EXPECT_EQ(BaseCatalogInfo::liveCount(), live);
}

// Saves a full row and reads it back, then damages the same bytes in two ways: a column count that
// is too small, and a body cut at several lengths.
TEST_F(RelationsRecord, RoundTripsAndAFailingThirdColumnStopsMold) {
  CrelationsInfo r;
  const int args[] = {0, 3};
  ASSERT_EQ(r.set("F", 1010, 1003, "BOB", false, 12.25, 77, eRelationCategory::View, "plan", "op",
                  "select 1", 2, BaseCatalogInfo::InitInt4OneDArray(2, args), "2001-5-6",
                  "2001-5-7", 4, nullptr, false, "a \"quoted\" \\ remark"),
            0);
  // KEYS was passed as null. Filling it with the empty array makes this record print like the
  // loaded one, which gets 0;<> from the tuple.
  r.InitNullFields();
  Tuple t;
  ASSERT_EQ(r.CreateTuple(t), 0) << internalText();
  CrelationsInfo back;
  ASSERT_EQ(back.load(t), 0) << internalText();
  std::string a = written(r), b = written(back);
  EXPECT_EQ(a.substr(a.find('\n')), b.substr(b.find('\n')));
  EXPECT_DOUBLE_EQ(back.get_numPages(), 12.25);
  EXPECT_EQ(back.get_category(), 1);
  // Offset 8 is the slot of NAME, after the column count and the null bitmap. Its value is the
  // length of the fixed part: 8 bytes of header, eighteen slots of 4 bytes and 8 bytes for
  // numPages, 8 + 72 + 8 = 88.
  EXPECT_EQ(w_be::load32(t.body() + 8), 88u);  // the first appended value follows the slots

  // The same row claiming two columns: NAME and RELID are read, TYPEID
  // is refused and the rest keep their values.
  std::vector<unsigned char> bytes(t.body(), t.body() + t.length());
  // The first word of the body is the column count, big-endian. It is overwritten in a copy,
  // because the intact bytes of t are cut short further down.
  w_be::store32(bytes.data(), 2);
  Tuple bad;
  bad.setData(bytes.data(), static_cast<uint32_t>(bytes.size()));
  CrelationsInfo m;
  // Marker values for two columns beyond the claimed count. If load cleared the record first or
  // went on after the error, -5 and "old" would be gone.
  m.set_typeId(-5);
  m.set_viewSource("old");
  EXPECT_NE(m.load(bad), 0);
  EXPECT_STREQ(m.get_name(), "F");
  EXPECT_EQ(m.get_relId(), 1010);
  EXPECT_EQ(m.get_typeId(), -5);
  EXPECT_STREQ(m.get_viewSource(), "old");
  // The refusal also leaves an error text behind, which is cleared next so that it isn't taken for
  // the result of a later step.
  EXPECT_NE(internalText(), "");
  catalog_testing::resetErrors();

  // Cut short anywhere, a row is an error, never a read past its end.
  for (uint32_t len : {0u, 3u, 8u, 20u, 87u, t.length() - 1}) {
    // Length 0 has no count word and 3 cuts it, 8 stops before the first slot, 20 ends among the
    // slots, 87 is one byte short of the 88-byte fixed part, and the last length drops the final
    // byte of the appended values.
    SCOPED_TRACE(len);
    Tuple cut;
    cut.setData(t.body(), len);
    CrelationsInfo c;
    EXPECT_NE(c.load(cut), 0);
    catalog_testing::resetErrors();
  }
}

TEST_F(RelationsRecord, AMoldedArrayLeavesTheSharedSchemaAsDeclared) {
  // Molding a row whose array has two elements must not make the class's
  // schema expect two elements: rows of other counts still build, mold
  // and load from an image afterwards.
  auto array = [](std::vector<int> v) {
    // The vector is the lambda's own parameter and is gone when it returns; the result stays
    // usable because the elements are copied into the array.
    return BaseCatalogInfo::InitInt4OneDArray(static_cast<int>(v.size()), v.data());
  };
  CrelationsInfo two;
  two.InitNullFields();
  two.set_argTypes(array({0, 3}));
  Tuple t;
  ASSERT_EQ(two.CreateTuple(t), 0) << internalText();
  CrelationsInfo back;
  ASSERT_EQ(back.load(t), 0) << internalText();
  EXPECT_EQ(text(back.get_argTypes()), "2;<0, 3>");

  CrelationsInfo three;
  three.InitNullFields();
  three.set_argTypes(array({5, 6, 7}));
  three.set_keys(array({1}));
  // The tuple and the loaded record are reused on purpose: both last held a two-element array and
  // must now take three elements, and one in KEYS.
  ASSERT_EQ(three.CreateTuple(t), 0) << internalText();
  ASSERT_EQ(back.load(t), 0) << internalText();
  EXPECT_EQ(text(back.get_argTypes()), "3;<5, 6, 7>");
  EXPECT_EQ(text(back.get_keys()), "1;<1>");
  // Elements are appended after the slots, so the fixed length stays 88 whatever the arrays hold.
  EXPECT_EQ(back.fixedLen(), 88);
  int rows = 0;
  // Loading the built-in rows into the same record shows that neither earlier count, 2 or 3, has
  // stuck to the schema.
  EXPECT_EQ(eachRow(back, loadImageText(back), [&] { ++rows; }), 0) << internalText();
  EXPECT_EQ(rows, 41);
}

TEST_F(RelationsRecord, ASecondTupleOfOneRecordHoldsItsNewValues) {
  // CreateTuple keeps the record's values between calls: each call must
  // still write what the members hold then.
  CrelationsInfo r;
  r.InitNullFields();
  Tuple t;
  ASSERT_EQ(r.CreateTuple(t), 0) << internalText();
  // Length of the row while its text and arrays are still empty, the lower bound for the longer
  // row below.
  const uint32_t first = t.length();
  const int args[] = {1, 2, 3};
  r.set_name("A_MUCH_LONGER_NAME_THAN_BEFORE");
  r.set_argTypes(BaseCatalogInfo::InitInt4OneDArray(3, args));
  // numPages and isGlobal have a fixed width, so they change bytes inside the slots, while the
  // name and the array change what is appended.
  r.set_numPages(2.5);
  r.set_isGlobal(true);
  ASSERT_EQ(r.set_crTime("2003-4-5"), 0);
  ASSERT_EQ(r.CreateTuple(t), 0) << internalText();
  EXPECT_GT(t.length(), first);
  CrelationsInfo back;
  ASSERT_EQ(back.load(t), 0) << internalText();
  std::string a = written(r), b = written(back);
  EXPECT_EQ(a, b);
  // Now the values shrink again. Nothing of the long name or the three elements may remain in the
  // reused tuple or in the reused record.
  r.set_name("");
  r.set_argTypes(nullptr);  // a null array is written as the empty one
  ASSERT_EQ(r.CreateTuple(t), 0) << internalText();
  ASSERT_EQ(back.load(t), 0) << internalText();
  EXPECT_STREQ(back.get_name(), "");
  EXPECT_EQ(text(back.get_argTypes()), "0;<>");
  // The flag was set before the previous tuple and not touched since, so it must be written a
  // second time too.
  EXPECT_TRUE(back.get_isGlobal());
}

// Checks the image twice, first as raw tokens and then through the record, and compares the result
// with the list of relations.
TEST_F(RelationsRecord, FortyOneBuiltInRowsOneForEachRelationAndView) {
  CrelationsInfo r;
  const std::string image = loadImageText(r);
  const auto rows = imageRows(image);
  ASSERT_EQ(rows.size(), 41u);
  // Nineteen columns make 25 tokens, since each of the two array columns is split into four: "<",
  // "0;", "<>" and ">". That is 17 + 2 * 4.
  for (const auto& row : rows) EXPECT_EQ(row.size(), 25u);
  // Every row ends with a blank line, the last included.
  EXPECT_EQ(image.substr(image.size() - 2), "\n\n");
  // The second and third tokens are the relation id and its type id, 970 and 963. The difference
  // of 7 is what the loop below expects of each row.
  EXPECT_EQ(rows[0], (std::vector<std::string>{"\"SYS_REFCOUNTS\"",
                                               "970",
                                               "963",
                                               "\"_SYSTEM\"",
                                               "true",
                                               "0.000000",
                                               "0",
                                               "0",
                                               "\"\"",
                                               "\"\"",
                                               "\"\"",
                                               "-1",
                                               "<",
                                               "0;",
                                               "<>",
                                               ">",
                                               "1999-2-9",
                                               "1999-2-9",
                                               "0",
                                               "<",
                                               "0;",
                                               "<>",
                                               ">",
                                               "false",
                                               "\"Object reference counts\""}));

  struct Row {
    int relId, numTuples;
    bool isGlobal;
    // A copy of the text, since the record's own string is replaced when the next row is loaded.
    std::string remarks;
  };
  std::map<std::string, Row> byName;
  // The map sorts by name and would hide a repeated one, so the order of the rows is kept
  // separately.
  std::vector<std::string> order;
  ASSERT_EQ(eachRow(r, image,
                    [&] {
                      order.push_back(r.get_name());
                      byName[r.get_name()] = {r.get_relId(), r.get_numTuples(), r.get_isGlobal(),
                                              r.get_remarks()};
                      EXPECT_EQ(r.get_typeId(), r.get_relId() - 7);
                      EXPECT_STREQ(r.get_ownerId(), "_SYSTEM");
                      EXPECT_TRUE(r.get_isSystem());
                      EXPECT_EQ(r.get_numArgs(), -1);
                      EXPECT_EQ(text(r.get_keys()), "0;<>");
                    }),
            0)
      << internalText();
  // With 41 rows read, 41 distinct keys mean that no name occurs twice. This has to come before
  // the loop below, whose byName[...] would add an empty entry for a missing name.
  ASSERT_EQ(byName.size(), 41u);
  EXPECT_EQ(order.front(), "SYS_REFCOUNTS");
  EXPECT_EQ(order[22], "SYS_RELATIONS");
  EXPECT_EQ(order.back(), "SYS_ATTRIBUTE_STORES");
  for (const CatalogRelation& rel : catalogRelations()) {
    SCOPED_TRACE(rel.name);
    const Row& row = byName[rel.name];
    EXPECT_EQ(row.relId, rel.relId);
    EXPECT_EQ(row.isGlobal, rel.isGlobal);
    // SYS_RELATIONS is the one row with a tuple count, and it counts the rows of this very image;
    // the other relations start at 0.
    EXPECT_EQ(row.numTuples, std::strcmp(rel.name, "SYS_RELATIONS") == 0 ? 41 : 0);
    // Tables carry a remark and views have none, so an empty remark is expected exactly when
    // isView() is true.
    EXPECT_EQ(row.remarks.empty(), rel.isView());
  }
  const std::map<std::string, std::string> remarks = {
      {"SYS_DATABASES", "List of all datbases in the system"},
      {"SYS_PRIVILEGES", "List of privileges held by roles and users"},
      {"SYS_VDEVICES", "Virtual device table"},
      {"SYS_RELATIONS", "List of all relations in a database"},
      {"SYS_ATTRIBUTE_STORES", "List of stores for attribute data"},
      {"SYS_QUERY_LOG", "List of queries"},
  };
  // The texts are compared exactly, so a changed remark in the image needs the same change here.
  // Within this loop the name text means the remark, not the helper that prints arrays.
  for (const auto& [name, text] : remarks) EXPECT_EQ(byName[name].remarks, text) << name;
}

// Ten array columns with two stores each, numbered 0 and 1, give the 20 rows.
TEST_F(RelationsRecord, TwentyAttributeStoreRowsTwoPerArrayColumn) {
  Cattribute_storesInfo a;
  const std::string image = loadImageText(a);
  const auto rows = imageRows(image);
  ASSERT_EQ(rows.size(), 20u);
  EXPECT_EQ(rows[0], (std::vector<std::string>{"\"SYS_FUNCTIONS%ARGTYPES.0\"", "991", "991",
                                               "\"ARGTYPES\""}));
  std::vector<std::string> keys;
  ASSERT_EQ(eachRow(a, image,
                    [&] {
                      keys.push_back(a.get_relAttr());
                      EXPECT_EQ(a.get_storeId(), a.get_relId());
                      // The key is the relation's name, "%", the column and a store.
                      std::string relation;
                      // Finds the relation's name from its id. If no id matches, the name stays
                      // empty and the prefix check below fails, because the key would have to
                      // begin with "%".
                      for (const CatalogRelation& r : catalogRelations())
                        if (r.relId == a.get_relId()) relation = r.name;
                      // Calling rfind with position 0 tests whether the key starts with the
                      // prefix. For the first row that is "SYS_FUNCTIONS%ARGTYPES."; the store
                      // number after the dot is checked by the full list below.
                      EXPECT_EQ(std::string(a.get_relAttr())
                                    .rfind(relation + "%" + a.get_attribute_name() + ".", 0),
                                0u)
                          << a.get_relAttr();
                    }),
            0)
      << internalText();
  const std::vector<std::string> expected = {
      "SYS_FUNCTIONS%ARGTYPES.0",  "SYS_FUNCTIONS%ARGTYPES.1", "SYS_AGGREGATES%ARGTYPES.0",
      "SYS_AGGREGATES%ARGTYPES.1", "SYS_TRIGGERS%ATTRS.0",     "SYS_TRIGGERS%ATTRS.1",
      "SYS_VDEVICES%PARTS.0",      "SYS_VDEVICES%PARTS.1",     "SYS_VDEVICES%LOCATION.0",
      "SYS_VDEVICES%LOCATION.1",   "SYS_RELATIONS%ARGTYPES.0", "SYS_RELATIONS%ARGTYPES.1",
      "SYS_RELATIONS%KEYS.0",      "SYS_RELATIONS%KEYS.1",     "SYS_PARTITIONS%ATTRSEQ.0",
      "SYS_PARTITIONS%ATTRSEQ.1",  "SYS_ORDERING%COLLATION.0", "SYS_ORDERING%COLLATION.1",
      "SYS_INDICES%ATTRS.0",       "SYS_INDICES%ATTRS.1"};
  // Comparing whole vectors also fixes the order of the rows, which an image reader would
  // otherwise not notice.
  EXPECT_EQ(keys, expected);
  EXPECT_EQ(written(Cattribute_storesInfo()),
            "Class Cattribute_storesInfo\n\trelAttr: (null)\n\tstoreId: 0\n\trelId: 0\n"
            "\tattribute_name: (null)\n");
}

TEST_F(RelationsRecord, PublicReadsTheCatalogButNotOtherSessionsStateNorPasswords) {
  CprivilegesInfo p;
  const char* const* img = privilegesImage();
  // The image is an array of pieces ended by a null pointer, so its pieces are counted by walking
  // up to that null.
  int n = 0;
  while (img[n] != nullptr) ++n;
  EXPECT_EQ(n, 4);
  const std::string image = loadImageText(p);
  // 41 relations less the 12 withheld ones listed below leave 29 grants.
  EXPECT_EQ(imageRows(image).size(), 29u);
  EXPECT_EQ(imageRows(image)[0],
            (std::vector<std::string>{"\"PUBLIC\"", "\"_SYSTEM\"", "\"SYS_USERS\"", "\"SELECT\"",
                                      "false"}));
  std::set<std::string> tables;
  ASSERT_EQ(eachRow(p, image,
                    [&] {
                      // insert reports false for a name already in the set, so a table granted
                      // twice fails here.
                      EXPECT_TRUE(tables.insert(p.get_table_name()).second);
                      EXPECT_STREQ(p.get_grantee(), "PUBLIC");
                      EXPECT_STREQ(p.get_grantor(), "_SYSTEM");
                      EXPECT_STREQ(p.get_privilege_type(), "SELECT");
                      EXPECT_FALSE(p.get_grantOption());
                      EXPECT_NE(findCatalogRelation(p.get_table_name()), nullptr);
                    }),
            0)
      << internalText();
  const std::set<std::string> withheld = {
      "SYS_AUTHENTICATE",  "SYS_QUERY_LOG",     "SYS_V_LOCKS",         "SYS_V_TRANSACTIONS",
      "SYS_V_THREADS",     "SYS_V_VOLUMES",     "SYS_V_STORES",        "SYS_V_EXTENTS",
      "SYS_V_DIRECTORIES", "SYS_V_STORE_STATS", "SYS_V_BP_STATISTICS", "SYS_V_FAILPOINT"};
  // Walks the relations rather than the grants, so a newly added relation fails until it is either
  // granted in the image or named in the withheld list.
  for (const CatalogRelation& r : catalogRelations())
    EXPECT_EQ(tables.count(r.name), withheld.count(r.name) ? 0u : 1u) << r.name;
  EXPECT_EQ(written(CprivilegesInfo()),
            "Class CprivilegesInfo\n\tgrantee: (null)\n\tgrantor: (null)\n\ttable_name: (null)\n"
            "\tprivilege_type: (null)\n\tgrantOption: 0\n");
}

TEST_F(RelationsRecord, SmallRecordsPrintTheirColumnsAndHaveNoRows) {
  struct Case {
    // Held through the base class, so the print, the name and the global flag are reached in the
    // same way for each record type.
    std::unique_ptr<BaseCatalogInfo> rec;
    std::string text;
    bool global;
  };
  Case cases[] = {
      {std::make_unique<CrefcountsInfo>(), "Class CrefcountsInfo\n\toid: 0\n\tcount: 0\n", false},
      {std::make_unique<CerrorsInfo>(), "Class CerrorsInfo\n\terrorId: 0\n", true},
      {std::make_unique<Cquery_logInfo>(),
       "Class Cquery_logInfo\n\ttransaction_id: (null)\n\tsocket: 0\n\tauthId: (null)\n"
       "\tquery: (null)\n\tresult_code: 0\n\tsqlstate: (null)\n\tcommitted: 0\n\trun_time: 0\n"
       "\texecution_time: 0\n\toptimization_time: 0\n",
       false},
      {std::make_unique<CvdevicesInfo>(),
       "Class CvdevicesInfo\n\tname: (null)\n\tvdId: 0\n\tsubCount: 0\n\tstrategy: (null)\n"
       "\tparts: (null)\n\tlocation: (null)\n",
       true},
      {std::make_unique<CorderingInfo>(),
       "Class CorderingInfo\n\trelId: 0\n\tattrSeq: 0\n\tnumSortAttr: 0\n"
       "\tattributeName: (null)\n\tcollation: (null)\n\tbaseRelId: 0\n\tbaseRelName: (null)\n",
       false},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.rec->relname());
    std::ostringstream o;
    c.rec->write(o);
    EXPECT_EQ(o.str(), c.text);
    EXPECT_EQ(c.rec->IsGlobal(), c.global);
    // No first piece means that the class has no built-in rows.
    EXPECT_EQ(c.rec->GetLoadImage(0), nullptr);
  }
  // A node whose disks sit at offsets 0 and 8 stores one word for both.
  CvdevicesInfo v;
  const int parts[] = {1, 2};
  const int location[] = {16842752};
  // The two arrays may differ in length: here there are two parts but a single location word. All
  // six columns are given, so the tuple can be built without InitNullFields.
  ASSERT_EQ(v.set("D", 10005, 2, "HORIZONTAL", BaseCatalogInfo::InitInt4OneDArray(2, parts),
                  BaseCatalogInfo::InitInt4OneDArray(1, location)),
            0);
  EXPECT_NE(written(v).find("\tlocation: 1;<16842752>\n"), std::string::npos) << written(v);
  Tuple t;
  ASSERT_EQ(v.CreateTuple(t), 0) << internalText();
  CvdevicesInfo back;
  ASSERT_EQ(back.load(t), 0) << internalText();
  EXPECT_EQ(written(back), written(v));
}

// Converts a sort order to a record and back, then tries orders that setSortOrder must reject and
// rows that sortOrderOf must reject.
TEST_F(RelationsRecord, SortOrdersRoundTripAndDamagedOnesAreRefused) {
  CorderingInfo rec;
  ASSERT_EQ(setSortOrder(rec, 1200, {{"A", "B"}, {0, 1}, "EMP"}), 0) << internalText();
  EXPECT_EQ(rec.get_numSortAttr(), 2);
  // The names share one text column, joined by a blank. The blank is therefore the separator, and
  // a name must not contain one.
  EXPECT_STREQ(rec.get_attributeName(), "A B");
  EXPECT_EQ(text(rec.get_collation()), "2;<0, 1>");
  // The base relation is given by name alone, so its id stays 0 although "EMP" is recorded.
  EXPECT_EQ(rec.get_baseRelId(), 0);
  rec.InitNullFields();
  Tuple t;
  ASSERT_EQ(rec.CreateTuple(t), 0) << internalText();
  CorderingInfo back;
  ASSERT_EQ(back.load(t), 0) << internalText();
  SortOrder o;
  ASSERT_TRUE(sortOrderOf(back, o));
  EXPECT_EQ(o.names, (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(o.directions, (std::vector<int>{0, 1}));
  EXPECT_EQ(o.baseRelName, "EMP");

  // Orders that would not read back as themselves are not recorded.
  const SortOrder refused[] = {
      {{"A B"}, {0}, ""}, {{""}, {0}, ""}, {{"A", "B"}, {0}, ""}, {{"A"}, {0, 1}, ""}};
  for (const SortOrder& r : refused) {
    catalog_testing::resetErrors();
    CorderingInfo c;
    // In turn: "A B" would come back as two names, an empty name would vanish between separators,
    // two names have one direction, and one name has two.
    EXPECT_EQ(setSortOrder(c, 1, r), tarvCORRUPT_ARG_DATA);
    // A refused order leaves the record as it was, with its name column still null.
    EXPECT_EQ(c.get_attributeName(), nullptr);
  }
  catalog_testing::resetErrors();

  // A row whose names or directions do not number NUMSORTATTR is ignored.
  struct Damaged {
    int num;
    const char* names;
    std::vector<int> dirs;
  } damaged[] = {{3, "A B", {0, 1}},  {2, "A B", {0, 1, 0}}, {2, "A  B", {0, 1}},
                 {2, "A B ", {0, 1}}, {1, "", {0}},          {-1, "", {}}};
  for (const Damaged& d : damaged) {
    SCOPED_TRACE(d.names);
    CorderingInfo c;
    // The cases are: a count of 3 for two names, a third direction, a doubled blank that makes an
    // empty middle name, a trailing blank that makes an empty last one, an empty text counted as
    // one name, and a negative count.
    c.set(1, 0, d.num, d.names,
          BaseCatalogInfo::InitInt4OneDArray(static_cast<int>(d.dirs.size()), d.dirs.data()), 0,
          "");
    // Marker values: a failed conversion must leave the caller's order alone rather than half
    // filled.
    SortOrder out{{"kept"}, {5}, "kept"};
    EXPECT_FALSE(sortOrderOf(c, out));
    EXPECT_EQ(out.baseRelName, "kept");
  }
  CorderingInfo none;
  SortOrder out;
  EXPECT_FALSE(sortOrderOf(none, out));  // null columns
}

}  // namespace
