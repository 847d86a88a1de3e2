// The relation table and the rows derived from it.
#include "records/catalog_tables.h"

#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The rows of a load-file text whose values are one line each.
std::vector<std::vector<std::string>> rowsOf(const std::string& text) {
  // One row is open from the start, and each blank line closes it by opening the next.
  std::vector<std::vector<std::string>> rows(1);
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty()) {
      rows.emplace_back();
      continue;
    }
    rows.back().push_back(line);
  }
  // The images end with a blank line, which leaves an empty row open at the end; without this step
  // 41 stores would count as 42 rows.
  if (rows.back().empty()) rows.pop_back();
  return rows;
}

TEST(CatalogTables, FortyOneRelationsWithIdsFrom960To1000AndTheSevenGlobals) {
  const auto& all = catalogRelations();
  ASSERT_EQ(all.size(), 41u);
  std::set<int> ids;
  size_t columns = 0;
  std::set<std::string> globals;
  for (const CatalogRelation& r : all) {
    ids.insert(r.relId);
    columns += r.columns.size();
    if (r.isGlobal) globals.insert(r.name);
    EXPECT_EQ(std::string(r.name).rfind("SYS_", 0), 0u) << r.name;
  }
  // There are exactly 41 integers from 960 to 1000, so 41 distinct ids with these two ends leave
  // no gap and no duplicate.
  EXPECT_EQ(ids.size(), 41u);
  EXPECT_EQ(*ids.begin(), 960);
  EXPECT_EQ(*ids.rbegin(), 1000);
  EXPECT_EQ(columns, 319u);
  EXPECT_EQ(globals,
            (std::set<std::string>{"SYS_AUTHENTICATE", "SYS_DATABASES", "SYS_DEVICES", "SYS_ERRORS",
                                   "SYS_NODES", "SYS_USERS", "SYS_VDEVICES"}));
  EXPECT_EQ(findCatalogRelation("SYS_INDICES")->relId, 994);
  EXPECT_EQ(findCatalogRelation("SYS_INDICES")->typeId(), 987);
  // The trailing space shows that the lookup neither trims the name nor accepts a prefix match.
  EXPECT_EQ(findCatalogRelation("SYS_INDICES "), nullptr);
  EXPECT_TRUE(findCatalogRelation("SYS_V_LOCKS")->isView());
  EXPECT_FALSE(findCatalogRelation("SYS_VDEVICES")->isView());
}

// The cases list each enumerator of ColumnKind once, so a new kind needs a row here as well as a
// branch in both switches.
TEST(CatalogTables, KindsGiveTypesAndSlotWidths) {
  struct Case {
    ColumnKind k;
    AdtInfo::_AttrType type;
    int len;
  } cases[] = {
      {ColumnKind::Int, AdtInfo::_Int4Adt, 4},
      {ColumnKind::Real, AdtInfo::_RealAdt, 8},
      {ColumnKind::Bool, AdtInfo::_BoolAdt, 4},
      {ColumnKind::String, AdtInfo::_StringAdt, -1},
      {ColumnKind::Rectangle, AdtInfo::_RectangleAdt, 16},
      {ColumnKind::Int4Array, AdtInfo::_Int4OneDArray, -1},
      {ColumnKind::Date, AdtInfo::_DateAdt, 4},
      {ColumnKind::Hist, AdtInfo::_HistAdt, -1},
      {ColumnKind::Timestamp, AdtInfo::_TimestampAdt, 8},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(columnType(c.k), c.type);
    EXPECT_EQ(columnLength(c.k), c.len);
  }
  // attributesLoadImage writes type codes as plain numbers, so renumbering the enum would change
  // the stored text even though the symbolic checks above still passed.
  EXPECT_EQ(static_cast<int>(AdtInfo::_Int4OneDArray), 15);
  EXPECT_EQ(static_cast<int>(AdtInfo::_TimestampAdt), 39);
}

TEST(CatalogTables, HeaderAndOffsetsFollowTheLayoutRule) {
  // The sizes sit on both sides of a step: 32 columns fill 4 bitmap bytes and give 8, while the
  // 33rd needs a fifth byte and gives 12. The same happens between 64 and 65.
  for (auto [n, h] :
       std::vector<std::pair<int, int>>{{1, 8}, {8, 8}, {32, 8}, {33, 12}, {64, 12}, {65, 16}}) {
    EXPECT_EQ(catalogHeaderSize(n), h) << n;
  }
  const CatalogRelation& idx = *findCatalogRelation("SYS_INDICES");
  // Offsets rise by 4 throughout because the one wider column, the rectangle, comes last: 52 + 16
  // = 68.
  const int expected[] = {8, 12, 16, 20, 24, 28, 32, 36, 40, 44, 48, 52};
  for (int i = 0; i < 12; ++i) EXPECT_EQ(columnOffset(idx, i), expected[i]) << i;
  EXPECT_EQ(catalogFixedLength(idx), 68);
}

// Works backwards from the text: the type id in each row leads to its relation, and the sequence
// number to the column whose name, type and offset must agree.
TEST(CatalogTables, AttributesImageHasOneRowPerColumnAtItsOffset) {
  const auto rows = rowsOf(attributesLoadImage());
  ASSERT_EQ(rows.size(), 319u);
  std::set<std::pair<int, int>> seen;
  for (const auto& row : rows) {
    ASSERT_EQ(row.size(), 6u);
    const int type = std::stoi(row[1]);
    const int seq = std::stoi(row[3]);
    const CatalogRelation* owner = nullptr;
    for (const CatalogRelation& r : catalogRelations())
      if (r.typeId() == type) owner = &r;
    ASSERT_NE(owner, nullptr) << type;
    ASSERT_LT(seq, static_cast<int>(owner->columns.size()));
    EXPECT_EQ(row[0], std::string("\"") + owner->columns[seq].name + "\"");
    EXPECT_EQ(std::stoi(row[2]), static_cast<int>(columnType(owner->columns[seq].kind)));
    EXPECT_EQ(std::stoi(row[4]), columnOffset(*owner, seq));
    EXPECT_EQ(row[5], "true");
    // The insert fails on a repeated pair. With 319 rows, each in range, and 319 columns in the
    // table, no column can be missing.
    EXPECT_TRUE(seen.insert({type, seq}).second);
  }
  // The example rows: SYS_INDICES's NAME at 8 and UNIVERSE at 52.
  EXPECT_TRUE(seen.count({987, 0}) && seen.count({987, 11}));
}

// Reads both images side by side, so a partition row must carry the same id as the store row at
// its position.
TEST(CatalogTables, StoresAndPartitionsImagesCoverEveryRelationOnce) {
  const auto stores = rowsOf(storesLoadImage());
  const auto parts = rowsOf(partitionsLoadImage());
  ASSERT_EQ(stores.size(), 41u);
  ASSERT_EQ(parts.size(), 41u);
  std::set<int> ids;
  for (size_t i = 0; i < stores.size(); ++i) {
    ASSERT_EQ(stores[i].size(), 4u);
    const int id = std::stoi(stores[i][1]);
    EXPECT_EQ(stores[i][2], stores[i][1]);
    EXPECT_EQ(stores[i][3], "1");
    const CatalogRelation* r = nullptr;
    for (const CatalogRelation& c : catalogRelations())
      if (c.relId == id) r = &c;
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(stores[i][0], std::string("\"") + (r->name + 4) + "\"");
    ids.insert(id);
    // Partition rows come in the stores' order: id, the empty array over
    // four lines, -1, strategy 1 ("RR"), 0 fragments, no hints, device 0.
    EXPECT_EQ(parts[i], (std::vector<std::string>{std::to_string(id), "<", "0;", "<>", ">", "-1",
                                                  "1", "0", "\"\"", "0"}));
  }
  // Each id was matched to a relation above, so 41 distinct ids cover the whole table.
  EXPECT_EQ(ids.size(), 41u);
  // The order starts with 970 and ends with 989; these names pin both ends, which a check on the
  // set of ids alone would not.
  EXPECT_EQ(stores[0][0], "\"REFCOUNTS\"");
  EXPECT_EQ(stores[40][0], "\"ATTRIBUTE_STORES\"");
}

}  // namespace
