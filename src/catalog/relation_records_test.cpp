// The relations record: its printed forms, nulls through copy, adopted
// arrays, dates, a tuple that fails at its third column, the shared schema
// of a session, and the 41 built-in relation rows.
#include "relation_records.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "catalog_tables.h"
#include "fake_catalog_session.h"
#include "record_fixture.h"
#include "w_endian.h"

namespace {

using catalog_testing::internalText;

// Each row of text molded into rec, then handed to each.
int eachRow(BaseCatalogInfo& rec, const std::string& text, const std::function<void()>& each) {
  // The row callback is a plain function pointer with a void* argument, so the lambda captures
  // nothing and gets the std::function through that pointer. The const_cast only serves the void*
  // parameter: the lambda casts back to a const function before calling it.
  return forEachImageRow(
      rec, text, [](void* f) { (*static_cast<const std::function<void()>*>(f))(); },
      const_cast<std::function<void()>*>(&each));
}

// The lines of a load text, split into rows at the blank lines.
std::vector<std::vector<std::string>> imageRows(const std::string& text) {
  // Starts with one open row that lines are added to; each blank line opens the next.
  // "a\nb\n\nc\n\n" gives {a, b}, {c} and an empty row, which the end of the function drops,
  // leaving two.
  std::vector<std::vector<std::string>> rows(1);
  size_t at = 0;
  while (at < text.size()) {
    const size_t end = text.find('\n', at);
    const std::string line = text.substr(at, end - at);
    // Without the test for npos, end + 1 would wrap to 0 for a last line with no newline and the
    // loop would start over from the beginning.
    at = end == std::string::npos ? text.size() : end + 1;
    if (line.empty())
      rows.emplace_back();
    else
      rows.back().push_back(line);
  }
  // The blank line that ends the last row has opened one more. Empty text also ends here, with no
  // rows at all.
  if (rows.back().empty()) rows.pop_back();
  return rows;
}

class RelationsRecord : public RecordTest {};

TEST_F(RelationsRecord, NewRecordPrintsNullsAndInitNullFieldsEmpties) {
  CrelationsInfo r;
  // The whole text is compared, so this pins the order of the columns as well as the form: pointer
  // columns print (null), numbers and flags print 0.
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
  // No pointer column may be left out by InitNullFields: texts become empty, arrays get zero
  // elements and dates become real objects.
  EXPECT_EQ(w.find("(null)"), std::string::npos) << w;
  ASSERT_NE(r.get_crTime(), nullptr);
  EXPECT_EQ(r.get_crTime()->getNumericValue(), 0);
}

TEST_F(RelationsRecord, CopyKeepsNullColumnsNullAndNeverSetsTheFlag) {
  CrelationsInfo empty;
  CrelationsInfo r;
  const int keys[] = {0, 2};
  ASSERT_EQ(r.set("EMP", 1001, 1002, "ALICE", false, 3.5, 10, 0, "", "", "", -1,
                  BaseCatalogInfo::InitInt4OneDArray(0, nullptr), "2000-1-2", "2000-1-2", 0,
                  BaseCatalogInfo::InitInt4OneDArray(2, keys), false, "staff"),
            0);
  // The flag is checked first so that the same check after the copy means something: r was set,
  // the source never was, and the flag of r has to survive.
  EXPECT_TRUE(r.wasSet());
  // Copying the empty record over a full one leaves its pointer columns
  // null, not empty.
  ASSERT_EQ(r.copy(empty), 0);
  EXPECT_EQ(r.get_name(), nullptr);
  EXPECT_EQ(r.get_keys(), nullptr);
  EXPECT_EQ(r.get_crTime(), nullptr);
  EXPECT_EQ(r.get_remarks(), nullptr);
  EXPECT_EQ(r.get_relId(), 0);
  EXPECT_TRUE(r.wasSet());

  CrelationsInfo full;
  full.set_name("DEPT");
  full.set_keys(BaseCatalogInfo::InitInt4OneDArray(2, keys));
  ASSERT_EQ(full.set_crTime("1999-2-9"), 0);
  CrelationsInfo c;
  // Declared first and assigned afterwards so that the assignment operator runs; "CrelationsInfo c
  // = full" would use the copy constructor instead.
  c = full;
  EXPECT_FALSE(c.wasSet());
  EXPECT_STREQ(c.get_name(), "DEPT");
  // Equal text at a different address shows that the copy owns its own storage, and the array
  // below is held to the same rule. A record releases the arrays it holds, so a shared one would
  // be released twice.
  EXPECT_NE(c.get_name(), full.get_name());
  ASSERT_NE(c.get_keys(), nullptr);
  EXPECT_NE(c.get_keys(), full.get_keys());
  EXPECT_EQ(text(c.get_keys()), "2;<0, 2>");
  EXPECT_NE(written(c).find("\tcrTime: 1999-2-9\n"), std::string::npos) << written(c);
}

TEST_F(RelationsRecord, ArraysAreAdoptedAndDatesReadFromText) {
  // Taken before the block so that the comparison after it sees the effect of the destructor of r,
  // which runs at the closing brace.
  const int live = BaseCatalogInfo::liveCount();
  {
    CrelationsInfo r;
    Int4OneDArray* a = BaseCatalogInfo::InitInt4OneDArray(1, std::vector<int>{7}.data());
    r.set_argTypes(a);
    EXPECT_EQ(r.get_argTypes(), a);  // adopted, not copied
    r.set_argTypes(nullptr);
    EXPECT_EQ(r.get_argTypes(), nullptr);
    // A null date text is accepted and leaves the column null; it is not reported as a failed
    // conversion.
    EXPECT_EQ(r.set_crTime(nullptr), 0);
    EXPECT_EQ(r.get_crTime(), nullptr);
    ASSERT_EQ(r.set_crTime("1999-2-9"), 0);
    EXPECT_NE(written(r).find("\tcrTime: 1999-2-9\n"), std::string::npos);
    r.set_keys(BaseCatalogInfo::InitInt4OneDArray(1, std::vector<int>{3}.data()));
  }
  // The sanitizer build shows an adopted array that is not released.
  EXPECT_EQ(BaseCatalogInfo::liveCount(), live);
}

TEST_F(RelationsRecord, RoundTripsAndAFailingThirdColumnStopsMold) {
  CrelationsInfo r;
  const int args[] = {0, 3};
  // The keys argument is null here, and InitNullFields below turns it into an empty array before
  // the tuple is built. The remark holds quotes and a backslash to show that the tuple carries
  // them unchanged.
  ASSERT_EQ(r.set("F", 1010, 1003, "BOB", false, 12.25, 77, eRelationCategory::View, "plan", "op",
                  "select 1", 2, BaseCatalogInfo::InitInt4OneDArray(2, args), "2001-5-6",
                  "2001-5-7", 4, nullptr, false, "a \"quoted\" \\ remark"),
            0);
  r.InitNullFields();
  Tuple t;
  ASSERT_EQ(r.CreateTuple(t), 0) << internalText();
  CrelationsInfo back;
  ASSERT_EQ(back.load(t), 0) << internalText();
  std::string a = written(r), b = written(back);
  // Compares from the first newline on, which leaves out the line with the class name.
  EXPECT_EQ(a.substr(a.find('\n')), b.substr(b.find('\n')));
  EXPECT_DOUBLE_EQ(back.get_numPages(), 12.25);
  EXPECT_EQ(back.get_category(), 1);
  // The slot of NAME, at byte 8, holds the offset of its text. That offset is 8 + 80 = 88: the
  // slots are 18 columns of four bytes and eight bytes for NUMPAGES.
  EXPECT_EQ(w_be::load32(t.body() + 8), 88u);  // the first appended value follows the slots

  // The same row claiming two columns: NAME and RELID are read, TYPEID
  // is refused and the rest keep their values.
  std::vector<unsigned char> bytes(t.body(), t.body() + t.length());
  // The first four bytes of a tuple body hold its column count, in big-endian order.
  w_be::store32(bytes.data(), 2);
  Tuple bad;
  bad.setData(bytes.data(), static_cast<uint32_t>(bytes.size()));
  CrelationsInfo m;
  // Values the row doesn't contain (it has 1003 and "select 1"), so finding them afterwards proves
  // that the failed load never wrote these columns.
  m.set_typeId(-5);
  m.set_viewSource("old");
  EXPECT_NE(m.load(bad), 0);
  EXPECT_STREQ(m.get_name(), "F");
  EXPECT_EQ(m.get_relId(), 1010);
  EXPECT_EQ(m.get_typeId(), -5);
  EXPECT_STREQ(m.get_viewSource(), "old");
  EXPECT_NE(internalText(), "");
  // Clears the recorded error so that it isn't carried into the checks that follow.
  catalog_testing::resetErrors();

  // Cut short anywhere, a row is an error, never a read past its end.
  for (uint32_t len : {0u, 3u, 8u, 20u, 87u, t.length() - 1}) {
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
    // v is destroyed when the lambda returns, so this relies on InitInt4OneDArray keeping its own
    // copy of the elements.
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
  // The tuple and the record back are reused on purpose: anything left over from the two-element
  // row would show up in the three-element one.
  ASSERT_EQ(three.CreateTuple(t), 0) << internalText();
  ASSERT_EQ(back.load(t), 0) << internalText();
  EXPECT_EQ(text(back.get_argTypes()), "3;<5, 6, 7>");
  EXPECT_EQ(text(back.get_keys()), "1;<1>");
  // The same 8 + 80 bytes as for any other row, as array elements lie behind the slots.
  EXPECT_EQ(back.fixedLen(), 88);
  int rows = 0;
  // The built-in rows have empty arrays, so after counts of two, three and one this also takes the
  // same record back to zero elements.
  EXPECT_EQ(eachRow(back, loadImageText(back), [&] { ++rows; }), 0) << internalText();
  EXPECT_EQ(rows, 41);
}

TEST_F(RelationsRecord, FortyOneBuiltInRowsOneForEachRelationAndView) {
  CrelationsInfo r;
  const std::string image = loadImageText(r);
  const auto rows = imageRows(image);
  ASSERT_EQ(rows.size(), 41u);
  // Seventeen columns of one line each and two arrays of four lines each: 17 + 8 = 25.
  for (const auto& row : rows) EXPECT_EQ(row.size(), 25u);
  // Every row ends with a blank line, the last included.
  EXPECT_EQ(image.substr(image.size() - 2), "\n\n");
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
    std::string remarks;
  };
  std::map<std::string, Row> byName;
  // The map sorts by name and so loses the sequence of the rows; this vector keeps it for the
  // position checks below.
  std::vector<std::string> order;
  ASSERT_EQ(eachRow(r, image,
                    [&] {
                      order.push_back(r.get_name());
                      byName[r.get_name()] = {r.get_relId(), r.get_numTuples(), r.get_isGlobal(),
                                              r.get_remarks()};
                      // The composite type of a relation has the relation's id less 7 in all 41
                      // rows: SYS_REFCOUNTS is relation 970 and type 963.
                      EXPECT_EQ(r.get_typeId(), r.get_relId() - 7);
                      EXPECT_STREQ(r.get_ownerId(), "_SYSTEM");
                      EXPECT_TRUE(r.get_isSystem());
                      EXPECT_EQ(r.get_numArgs(), -1);
                      EXPECT_EQ(text(r.get_keys()), "0;<>");
                    }),
            0)
      << internalText();
  // A repeated name would have overwritten its earlier entry and left fewer than 41.
  ASSERT_EQ(byName.size(), 41u);
  EXPECT_EQ(order.front(), "SYS_REFCOUNTS");
  EXPECT_EQ(order[22], "SYS_RELATIONS");
  EXPECT_EQ(order.back(), "SYS_ATTRIBUTE_STORES");
  for (const CatalogRelation& rel : catalogRelations()) {
    SCOPED_TRACE(rel.name);
    // A relation without a row gets a zeroed entry here, and its id of 0 then fails the next check
    // under the traced name.
    const Row& row = byName[rel.name];
    EXPECT_EQ(row.relId, rel.relId);
    EXPECT_EQ(row.isGlobal, rel.isGlobal);
    EXPECT_EQ(row.numTuples, std::strcmp(rel.name, "SYS_RELATIONS") == 0 ? 41 : 0);
    // Ties the remarks to the table in both directions: a stored relation without a text fails,
    // and so does a view that has one.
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
  // Remarks are matched letter for letter, so a change to the wording in relation_records.cpp has
  // to be made here too.
  for (const auto& [name, text] : remarks) EXPECT_EQ(byName[name].remarks, text) << name;
}

}  // namespace
