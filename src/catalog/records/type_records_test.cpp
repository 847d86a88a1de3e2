// The types, functions and aggregates records: their built-in rows against
// the pinned counts, texts and composite lengths, and their printed forms.
#include "records/type_records.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "fake_catalog_session.h"
#include "record_fixture.h"
#include "records/catalog_tables.h"

namespace {

using catalog_testing::internalText;

using catalog_testing::eachRow;
using catalog_testing::imageRows;

// Counts the entries ahead of the null pointer that ends a load image, so the terminator itself is
// not counted; an image holding only the terminator gives 0.
int pieces(const char* const* img) {
  int n = 0;
  while (img[n] != nullptr) ++n;
  return n;
}

class TypeRecords : public RecordTest {};

TEST_F(TypeRecords, NinetyOneTypesWithTheCompositeLengthsOfEveryRelation) {
  CtypesInfo t;
  // This pins how the text is split, apart from what it says: a change in the cutting of pieces
  // fails here even when every row stays the same.
  EXPECT_EQ(pieces(typesImage()), 13);
  const std::string image = loadImageText(t);
  const auto rows = imageRows(image);
  ASSERT_EQ(rows.size(), 91u);
  // One line per column, as this record has 17 columns and no array among them. ASSERT stops the
  // test at a malformed row, before rows are indexed and molded.
  for (const auto& row : rows) ASSERT_EQ(row.size(), 17u);
  // The values follow the order of TARV_TYPES_COLUMNS: type id 952, length 0, category 2
  // (Enumeration), alignment -1, storage 0, parent -1, base type 0. Reordering the column list
  // shifts them all.
  EXPECT_EQ(rows[0], (std::vector<std::string>{"\"DEFAULTUSERS\"", "\"_SYSTEM\"", "952", "0",
                                               "false", "2", "-1", "0", "-1", "0", "\"[0]\"", "-1",
                                               "false", "-1", "0", "false", "0"}));
  EXPECT_EQ(rows[90][0], "\"PARTITIONS\"");

  // A copy of the columns checked after the walk. The one record t is refilled for every row, so
  // its name has to be copied into a string of its own rather than kept as a pointer.
  struct Type {
    std::string name;
    int length;
    bool variable;
    int category, storage, baseType, numAttr;
    bool indexable;
  };
  std::map<int, Type> byId;
  std::set<std::string> names;
  // A row that can't be molded makes eachRow return non-zero, and ASSERT then ends the test before
  // the half-filled map is examined; internalText() supplies the recorded error.
  ASSERT_EQ(eachRow(t, image,
                    [&] {
                      // Must run before the assignment below, which would silently replace an
                      // earlier row with the same type id.
                      EXPECT_TRUE(byId.count(t.get_typeId()) == 0) << t.get_typeId();
                      byId[t.get_typeId()] = {
                          t.get_name(),     t.get_length(),     t.get_isVariableLength(),
                          t.get_category(), t.get_storage(),    t.get_baseType(),
                          t.get_numAttr(),  t.get_isIndexable()};
                      names.insert(t.get_name());
                      EXPECT_STREQ(t.get_ownerId(), "_SYSTEM");
                      EXPECT_STREQ(t.get_paraVal(), "[0]");
                      EXPECT_EQ(t.get_alignment(), -1);
                      EXPECT_EQ(t.get_parentId(), -1);
                      EXPECT_EQ(t.get_conType(), -1);
                      EXPECT_EQ(t.get_defFunc(), -1);
                      EXPECT_FALSE(t.get_hasDefault());
                      EXPECT_EQ(t.get_extentId(), 0);
                    }),
            0)
      << internalText();
  // The map has shown the ids to be unique; the set does the same for names, since a repeated name
  // would leave fewer than 91 entries.
  EXPECT_EQ(names.size(), 91u);
  int base = 0, composite = 0, enums = 0;
  for (const auto& [id, ty] : byId) {
    // Each category has its own rule for the base type: a base type names itself, an enumeration
    // has 0, and a composite, checked against the table further down, names itself but is not
    // indexable.
    if (ty.category == eTypeCategory::Base) {
      ++base;
      EXPECT_EQ(ty.baseType, id);
      EXPECT_TRUE(ty.indexable);
    } else if (ty.category == eTypeCategory::Enumeration) {
      ++enums;
      EXPECT_EQ(ty.length, 0);
      EXPECT_EQ(ty.baseType, 0);
      EXPECT_FALSE(ty.indexable);
    } else {
      ++composite;
    }
  }
  // The three counts add up to the whole image: 42 + 8 + 41 = 91. The 41 composites are the ids
  // 953 to 993, with no gap between them.
  EXPECT_EQ(base, 42);
  EXPECT_EQ(enums, 8);
  EXPECT_EQ(composite, 41);
  // No built-in type uses id 40, although its neighbours 39 and 42 are looked up below.
  EXPECT_EQ(byId.count(40), 0u);

  // The composite rows as the catalog's documentation pins them: type id,
  // name, slot total, variable, columns.
  const struct {
    int id;
    const char* name;
    int length;
    bool variable;
    int numAttr;
  } kComposites[] = {
      {953, "V_ENTITY_USAGE", 20, false, 4},
      {954, "V_CACHE_USAGE", 24, false, 5},
      {955, "V_NET_USAGE", 40, false, 9},
      {956, "V_DISK_USAGE", 36, false, 8},
      {957, "V_CPU_USAGE", 20, false, 4},
      {958, "V_DIRECTORIES", 56, true, 14},
      {959, "V_EXTENTS", 28, true, 7},
      {960, "V_STORES", 28, false, 7},
      {961, "V_VOLUMES", 56, true, 14},
      {962, "VDEVICES", 24, true, 6},
      {963, "REFCOUNTS", 8, false, 2},
      {964, "NODES", 32, true, 8},
      {965, "DEVICES", 28, true, 7},
      {966, "ERRORS", 4, false, 1},
      {967, "TRIGGERS", 24, true, 6},
      {968, "SQLSCHEMA", 12, true, 3},
      {969, "PRIVILEGES", 20, true, 5},
      {970, "AUTHENTICATE", 12, true, 3},
      {971, "USERS", 4, true, 1},
      {972, "V_BP_STATISTICS", 24, true, 6},
      {973, "V_TRANSACTIONS", 28, true, 7},
      {974, "V_LOCKS", 28, true, 7},
      {975, "V_THREADS", 68, true, 17},
      {976, "V_STORE_STATS", 36, true, 9},
      {977, "V_DISK_STATS", 32, false, 8},
      {978, "V_NODE_TIME", 16, true, 3},
      {979, "V_FAILPOINT", 36, true, 9},
      {980, "AGGREGATES", 52, true, 13},
      {981, "STORES", 16, true, 4},
      {982, "ATTRIBUTE_STORES", 16, true, 4},
      {983, "QUERY_LOG", 52, true, 10},
      {984, "FUNCTIONS", 100, true, 21},
      {985, "STATISTICS", 48, true, 10},
      {986, "DATABASES", 36, true, 6},
      {987, "INDICES", 60, true, 12},
      {988, "ORDERING", 28, true, 7},
      {989, "PARTITIONS", 28, true, 7},
      {990, "ATTRIBUTES", 24, true, 6},
      {991, "TYPES", 68, true, 17},
      {992, "RELATION_STATISTICS", 16, false, 3},
      {993, "RELATIONS", 80, true, 19},
  };
  // The length is the sum of the fixed slots: eight bytes for a Real or Timestamp column, four for
  // the others in these record lists. FUNCTIONS has 21 columns, four of them Real, so 17 * 4 + 4 *
  // 8 = 100; V_NODE_TIME gives 4 + 8 + 4 = 16.
  for (const auto& c : kComposites) {
    SCOPED_TRACE(c.name);
    // Needed before the lookup, because operator[] on a map would add a zeroed entry for a missing
    // id and hide the real cause behind several mismatches.
    ASSERT_EQ(byId.count(c.id), 1u);
    const Type& ty = byId[c.id];
    EXPECT_EQ(ty.name, c.name);
    EXPECT_EQ(ty.category, eTypeCategory::Composite);
    EXPECT_EQ(ty.length, c.length);
    EXPECT_EQ(ty.variable, c.variable);
    EXPECT_EQ(ty.numAttr, c.numAttr);
    EXPECT_EQ(ty.baseType, c.id);
    EXPECT_FALSE(ty.indexable);
  }
  // A few base rows: sizes, the DECIMAL marker, external storage.
  EXPECT_EQ(byId[38].name, "DECIMAL");
  // The lookups from here on have no presence check: a missing id yields a zeroed Type, whose
  // empty name or zero length then fails the comparison. The category counts are already taken, so
  // such an entry can't disturb them.
  EXPECT_EQ(byId[38].length, -2);
  EXPECT_EQ(byId[15].storage, eTypeStorage::External);
  EXPECT_TRUE(byId[15].variable);
  EXPECT_EQ(byId[39].length, 8);
  EXPECT_EQ(byId[42].name, "AGGREGATERETURNTYPE");
  EXPECT_EQ(byId[1000].name, "TYPESTORAGE");
}

TEST_F(TypeRecords, FiftySevenFunctionsInTwelvePiecesOf7191Characters) {
  CfunctionsInfo f;
  const char* const* img = functionsImage();
  ASSERT_EQ(pieces(img), 12);
  for (int i = 0; i < 12; ++i) {
    // The pieces need not be equal: 7191 characters over 12 pieces average about 599, and each
    // piece has to stay between 515 and 624.
    EXPECT_GE(std::strlen(img[i]), 515u) << i;
    EXPECT_LE(std::strlen(img[i]), 624u) << i;
  }
  const std::string image = loadImageText(f);
  EXPECT_EQ(image.size(), 7191u);
  const auto rows = imageRows(image);
  ASSERT_EQ(rows.size(), 57u);
  // Twenty columns take one line each and the array takes four (an opening mark, the count, the
  // elements and a closing mark), so 21 columns make 24 lines.
  for (const auto& row : rows) EXPECT_EQ(row.size(), 24u);
  EXPECT_EQ(
      rows[0],
      (std::vector<std::string>{
          "\"GETMEMBER\"", "73", "\"_SYSTEM\"", "0",    "false", "2",        "<",        "2;",
          "<0, 0>",        ">",  "3",           "true", "false", "0.000000", "0.000000", "0.000000",
          "0.000000",      "-1", "false",       "-1",   "-1",    "\"\"",     "\"\"",     "false"}));

  struct Fn {
    std::string name, args;
    int id, ret;
  };
  // A vector in row order, not a map by id, because ids and names repeat among the functions and
  // the checks below address rows by position.
  std::vector<Fn> fns;
  ASSERT_EQ(
      eachRow(
          f, image,
          [&] {
            fns.push_back({f.get_name(), text(f.get_argTypes()), f.get_funcId(), f.get_retType()});
            // The argument count is stored twice, as a column and as the dimension of the array,
            // and the two must agree in every row.
            EXPECT_EQ(static_cast<uint32_t>(f.get_numArgs()), f.get_argTypes()->dim());
            EXPECT_TRUE(f.get_isVolatile());
            EXPECT_EQ(f.get_lang(), -1);
            EXPECT_STREQ(f.get_source(), "");
          }),
      0)
      << internalText();
  ASSERT_EQ(fns.size(), 57u);
  // Rows 26, 27 and 30 share an id and name; rows 29 and 31 share types
  // under ids 47 and 49; no row has 48; the six CLIP rows share id 1.
  for (int r : {25, 26, 29}) {
    // These indexes count from zero, so 25, 26 and 29 are the rows 26, 27 and 30 named above. They
    // differ in argument types: row 26 takes type 9 and row 30 takes type 11.
    EXPECT_EQ(fns[r].name, "AVG.AGGR_ITER");
    EXPECT_EQ(fns[r].id, 17);
  }
  EXPECT_EQ(fns[25].args, "1;<9>");
  EXPECT_EQ(fns[29].args, "1;<11>");
  EXPECT_EQ(fns[28].args, fns[30].args);
  EXPECT_EQ(fns[28].args, "4;<13, 14, 14, 14>");
  EXPECT_EQ(fns[28].id, 47);
  EXPECT_EQ(fns[30].id, 49);
  int clips = 0;
  for (const Fn& fn : fns) {
    EXPECT_NE(fn.id, 48);
    if (fn.name == "CLIP") {
      ++clips;
      EXPECT_EQ(fn.id, 1);
    }
  }
  EXPECT_EQ(clips, 6);
  EXPECT_EQ(fns.back().name, "WRITESUBARRAY");
  EXPECT_EQ(fns.back().args, "4;<15, 0, 0, 0>");
  EXPECT_EQ(fns.back().ret, 15);
}

TEST_F(TypeRecords, NewRecordsPrintNullsAndEmptiesAfterInitNullFields) {
  CaggregatesInfo a;
  EXPECT_EQ(written(a),
            "Class CaggregatesInfo\n\tname: (null)\n\townerId: (null)\n\tschemaId: 0\n"
            "\tnumArgs: 0\n\targTypes: (null)\n\tretType: 0\n\tinitFunc: 0\n\titerFunc: 0\n"
            "\tfinalFunc: 0\n\ttwoPhase: 0\n\taggr1a: 0\n\taggr1b: 0\n\taggr2: 0\n");
  a.InitNullFields();
  EXPECT_NE(written(a).find("\tname: \n\townerId: \n"), std::string::npos);
  EXPECT_NE(written(a).find("\targTypes: 0;<>\n"), std::string::npos);
  // The record was declared with kNoCatalogRows, so even its first piece is null.
  EXPECT_EQ(a.GetLoadImage(0), nullptr);

  CtypesInfo t;
  const std::string w = written(t);
  // rfind with position 0 can match only at the very start, which makes this a "begins with" test.
  EXPECT_EQ(w.rfind("Class CtypesInfo\n\tname: (null)\n\townerId: (null)\n\ttypeId: 0\n", 0), 0u)
      << w;
  EXPECT_NE(w.find("\tparaVal: (null)\n"), std::string::npos);
  t.InitNullFields();
  EXPECT_NE(written(t).find("\tparaVal: \n"), std::string::npos);

  // A function row round trips with its adopted array and reals.
  CfunctionsInfo f;
  const int args[] = {15, 0};
  // The arguments follow TARV_FUNCTIONS_COLUMNS. The record takes over the new array, so the test
  // must not release it.
  ASSERT_EQ(f.set("F", 99, "U", 1, true, 2, BaseCatalogInfo::InitInt4OneDArray(2, args), 0, false,
                  true, 0.5, 0.25, 1e-3, 2.0, 7, true, 8, 3, "src", "bin", true),
            0);
  Tuple tuple;
  ASSERT_EQ(f.CreateTuple(tuple), 0) << internalText();
  CfunctionsInfo back;
  ASSERT_EQ(back.load(tuple), 0) << internalText();
  std::string x = written(f), y = written(back);
  EXPECT_EQ(x, y);
  // Compared as a number as well, since equal printed texts could still hide a difference lost in
  // rounding.
  EXPECT_DOUBLE_EQ(back.get_cpuPerByte(), 1e-3);
  // Eight bytes ahead of the slots plus the 100 bytes of slots; the two array elements and the
  // texts are appended behind them and don't count.
  EXPECT_EQ(back.fixedLen(), 108);
}

}  // namespace
