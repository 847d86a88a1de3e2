// The facade's statistics after a statement on a scratch system catalog:
// load counts folded into a relation's row, the universe set, widened and
// read (and a database that lost its row failing the statement), index
// bounds, distinct keys and universes written and read back through the
// attribute's record, the type tests and the advisory cases that write
// nothing, and the refusals without an open database.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "core/catalog_predicate.h"
#include "error_table.h"
#include "records/catalog_enums.h"
#include "rows_fixture.h"

// The facade's attribute record from rows, to read written statistics back.
class StatisticsTestAccess {
 public:
  static int attr(SessionCatalog& f, const char* r, const char* a, AttrRec& rec) {
    return f.GetOldAttrRec(r, a, rec);
  }
};

namespace {

using catalog_testing::internalText;
using catalog_testing::resetErrors;
using A = NewCatalogTestAccess;

struct Box {
  int32_t xlo, ylo, xhi, yhi;
  bool operator==(const Box&) const = default;
};
std::ostream& operator<<(std::ostream& o, const Box& b) {
  return o << "(" << b.xlo << "," << b.ylo << ")-(" << b.xhi << "," << b.yhi << ")";
}
Box boxOf(const TarvRectangle& r) { return {r.xlo(), r.ylo(), r.xhi(), r.yhi()}; }

MinMaxVal intVal(int v) {
  MinMaxVal m;
  m.Set(v);
  return m;
}
MinMaxVal realVal(double v) {
  MinMaxVal m;
  m.Set(v);
  return m;
}

// What a SYS_INDICES row holds of the statistics.
struct Stored {
  std::string minValue, maxValue;
  int uniqKeys;
  Box universe;
  bool operator==(const Stored&) const = default;
};
std::ostream& operator<<(std::ostream& o, const Stored& s) {
  return o << "[" << s.minValue << ", " << s.maxValue << ", " << s.uniqKeys << ", " << s.universe
           << "]";
}

class StatisticsUpdates : public catalog_testing::CatalogRowsTest {
 protected:
  static void relationRow(NewCatalog& c, const char* name, int id, double pages, int tuples) {
    addRelation(c, name, id, id, pages, tuples);
  }
  static void indexRow(NewCatalog& c, const char* name, int relId, int leading, int kind,
                       const Stored& s) {
    CindicesInfo r;
    r.set_name(name);
    r.set_relId(relId);
    r.set_attrs(BaseCatalogInfo::InitInt4OneDArray(1, &leading));
    r.set_indexKind(kind);
    r.set_minValue(s.minValue.c_str());
    r.set_maxValue(s.maxValue.c_str());
    r.set_uniqKeys(s.uniqKeys);
    r.set_universe(RectangleAdt(
        TarvRectangle(s.universe.xlo, s.universe.ylo, s.universe.xhi, s.universe.yhi)));
    r.InitNullFields();
    ASSERT_EQ(A::ops(c).insert(r, c.name()), 0) << internalText();
  }
  // R (1001): A INT led by the B-tree R_A; B INT with no index; C RECTANGLE
  // led by the R-tree R_C; D INT led by both R_D1 and R_D2.
  static void relationR(NewCatalog& c) {
    relationRow(c, "R", 1001, 10, 2);
    addAttribute(c, "A", 1001, AdtInfo::_Int4Adt, 0, true);
    addAttribute(c, "B", 1001, AdtInfo::_Int4Adt, 1, true);
    addAttribute(c, "C", 1001, AdtInfo::_RectangleAdt, 2, true);
    addAttribute(c, "D", 1001, AdtInfo::_Int4Adt, 3, true);
    indexRow(c, "R_A", 1001, 0, eIndexKind::BTree, kStartA);
    indexRow(c, "R_C", 1001, 2, eIndexKind::RTree, kStartC);
    indexRow(c, "R_D1", 1001, 3, eIndexKind::BTree, kStartA);
    indexRow(c, "R_D2", 1001, 3, eIndexKind::BTree, kStartA);
  }
  static Stored stored(NewCatalog& c, const char* index) {
    CatalogArray<CindicesInfo> rows;
    EXPECT_EQ(c.getIndicesInfoByIndexName(index, rows), 0) << internalText();
    EXPECT_EQ(rows.GetNumberElements(), 1) << index;
    if (rows.GetNumberElements() != 1) return {};
    CindicesInfo& r = rows[0];
    return {r.get_minValue() != nullptr ? r.get_minValue() : "(null)",
            r.get_maxValue() != nullptr ? r.get_maxValue() : "(null)", r.get_uniqKeys(),
            boxOf(r.get_universe().box())};
  }
  static std::vector<Stored> storedOfR(NewCatalog& c) {
    std::vector<Stored> out;
    for (const char* index : {"R_A", "R_C", "R_D1", "R_D2"}) out.push_back(stored(c, index));
    return out;
  }
  static std::string failures() {
    const std::string text = internalText();
    resetErrors();
    return text;
  }

  static inline const Stored kStartA{"1", "2", 9, {1, 2, 3, 4}};
  static inline const Stored kStartC{"4", "1.5", 3, {0, 0, 10, 10}};
};

TEST_F(StatisticsUpdates, LoadCountsFoldIntoTheRelationRow) {
  struct Case {
    double pages;
    int tuples;
    Statistics add;
    double wantPages;
    int wantTuples;
  };
  const Case cases[] = {
      {3, 0, {0, 81920}, 15, 0},  // 3 + 1.2 x 10 pages of bytes
      {0, 0, {1, 40}, 48.0 / 8192, 1},
      {3.7, 40, {7, 0}, 3.7, 47},  // tuples only: the pages stay
      {5, 40, {-50, 0}, 5, -10},
      {0, INT_MAX - 1, {5, 0}, 0, INT_MAX},  // held at the end, not wrapped
      {3.7, 40, {0, 0}, 3.7, 40},            // nothing to add: the row is not rewritten
  };
  withFacade([&](SessionCatalog& f, NewCatalog& c) {
    Catalog& session = f;  // as the session thread calls it
    int id = 1100;
    for (const Case& k : cases) {
      // Built by appending: GCC 12 at -O3 misreads "L" + to_string(id) as an
      // overlapping copy (-Wrestrict).
      std::string rel = "L";
      rel += std::to_string(id);
      relationRow(c, rel.c_str(), id++, k.pages, k.tuples);
      ASSERT_EQ(session.updateExtStats(rel.c_str(), k.add), 0) << internalText();
      CatalogArray<CrelationsInfo> rows;
      ASSERT_EQ(c.getExtentInfo(rel.c_str(), rows), 0) << internalText();
      ASSERT_EQ(rows.GetNumberElements(), 1) << rel;
      EXPECT_DOUBLE_EQ(rows[0].get_numPages(), k.wantPages)
          << k.pages << " + " << k.add._bytesLoaded;
      EXPECT_EQ(rows[0].get_numTuples(), k.wantTuples) << k.tuples << " + " << k.add._objCnt;
    }
    // An unknown relation: refused with counts, not even looked for without.
    EXPECT_EQ(session.updateExtStats("NOPE", Statistics{1, 0}), tarvEXT_NOT_FOUND);
    EXPECT_NE(failures().find("Extent not found."), std::string::npos);
    EXPECT_EQ(session.updateExtStats("NOPE", Statistics{0, 0}), 0);
    EXPECT_EQ(internalText(), "");
  });
}

TEST_F(StatisticsUpdates, UniverseIsSetWidenedAndRead) {
  withFacade([&](SessionCatalog& f, NewCatalog&) {
    Catalog& session = f;
    TarvRectangle u;
    ASSERT_EQ(f.universe(u), 0) << internalText();
    EXPECT_EQ(boxOf(u), (Box{1, 1, 1, 1})) << "the system catalog's row as built";

    struct Step {
      bool set;  // setUniverse, else addToUniverse
      Box box, want;
    };
    const Box null{INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN};
    const Step steps[] = {
        {true, {0, 0, 100, 50}, {0, 0, 100, 50}},
        {false, {90, 40, 200, 60}, {0, 0, 200, 60}},
        {false, {10, 10, 20, 20}, {0, 0, 200, 60}},  // inside already
        {false, {-5, -7, -1, -2}, {-5, -7, 200, 60}},
        {true, {30, 30, 5, 5}, {30, 30, 5, 5}},  // stored as given, no order check
        {true, null, null},
        {false, {3, 4, 5, 6}, {3, 4, 5, 6}},  // the null box becomes the added one
    };
    for (const Step& s : steps) {
      const Box& b = s.box;
      const int rc = s.set ? f.setUniverse(b.xlo, b.ylo, b.xhi, b.yhi)
                           : session.addToUniverse(TarvRectangle(b.xlo, b.ylo, b.xhi, b.yhi));
      ASSERT_EQ(rc, 0) << internalText();
      ASSERT_EQ(f.universe(u), 0) << internalText();
      EXPECT_EQ(boxOf(u), s.want) << (s.set ? "set " : "add ") << b;
    }
  });
}

TEST_F(StatisticsUpdates, ADatabaseThatLostItsRowFailsTheStatementOnly) {
  withFacade([&](SessionCatalog& f, NewCatalog& c) {
    std::string text;
    ASSERT_EQ(equalityPredicate("DBNAME", GlobalCatName, text), 0);
    std::istringstream predicate(text);
    CdatabasesInfo row;
    ASSERT_EQ(A::ops(c).remove(row, GlobalCatName, predicate), 0) << internalText();

    TarvRectangle u(7, 8, 9, 10);
    EXPECT_EQ(f.universe(u), tarvDB_NOT_FOUND);
    EXPECT_EQ(boxOf(u), (Box{7, 8, 9, 10}));
    EXPECT_NE(failures().find("GLOBAL"), std::string::npos);
    EXPECT_EQ(f.setUniverse(0, 0, 1, 1), tarvDB_NOT_FOUND);
    resetErrors();
    // Widening a universe that is not there changes nothing.
    EXPECT_EQ(f.addToUniverse(TarvRectangle(0, 0, 1, 1)), 0);
    CatalogArray<CdatabasesInfo> rows;
    ASSERT_EQ(c.getDatabasesInfo(rows), 0);
    EXPECT_EQ(rows.GetNumberElements(), 0);
  });
}

TEST_F(StatisticsUpdates, BoundsOfALinearIndexAreWrittenAsTextAndReadBack) {
  struct Case {
    MinMaxVal min, max;
    int unique;
    std::string minText, maxText;
    int wantUnique;
    MinMaxVal minBack, maxBack;  // as the attribute's record reads the texts
  };
  const Case cases[] = {
      {intVal(3), intVal(17), 5, "3", "17", 5, intVal(3), intVal(17)},
      {intVal(INT_MIN), intVal(INT_MAX), 0, "-2147483648", "2147483647", 0, intVal(INT_MIN),
       intVal(INT_MAX)},
      // -1: no count came; the stored one stays.
      {intVal(-4), intVal(4), -1, "-4", "4", kStartA.uniqKeys, intVal(-4), intVal(4)},
      // Doubles in fixed point, six decimals, however long.
      {realVal(2.5), realVal(1e30), 7, "2.500000", "1000000000000000019884624838656.000000", 7,
       realVal(2.5), realVal(1e30)},
      {realVal(-0.1234567), realVal(-1e-7), 1, "-0.123457", "-0.000000", 1, realVal(-0.123457),
       realVal(0)},
      // A whole double stays a double.
      {realVal(4), realVal(-8), 2, "4.000000", "-8.000000", 2, realVal(4), realVal(-8)},
  };
  for (const Case& k : cases) {
    withFacade([&](SessionCatalog& f, NewCatalog& c) {
      relationR(c);
      Catalog& session = f;
      ASSERT_EQ(session.updateIndexStats("R", "A", k.min, k.max, k.unique), 0) << internalText();
      const Stored want{k.minText, k.maxText, k.wantUnique, kStartA.universe};
      EXPECT_EQ(stored(c, "R_A"), want);

      AttrRec a;
      ASSERT_EQ(StatisticsTestAccess::attr(f, "R", "A", a), 0) << internalText();
      EXPECT_STREQ(a.idx.name, "R_A");
      EXPECT_TRUE(a.idx.minValue == k.minBack)
          << k.minText << " read back as " << a.idx.minValue.GetDouble();
      EXPECT_TRUE(a.idx.maxValue == k.maxBack)
          << k.maxText << " read back as " << a.idx.maxValue.GetDouble();
      EXPECT_EQ(a.idx.numUniqKeys, k.wantUnique);
      EXPECT_EQ(boxOf(a.idx.universe), kStartA.universe);
      // The other indexes of the relation are untouched.
      EXPECT_EQ(stored(c, "R_C"), kStartC);
    });
  }
}

TEST_F(StatisticsUpdates, CountAndUniverseFormsKeepTheOtherStatistics) {
  withFacade([&](SessionCatalog& f, NewCatalog& c) {
    relationR(c);
    Catalog& session = f;
    // The universe of the spatial index; its bounds come back through the
    // attribute's record, the double one rewritten in fixed point.
    ASSERT_EQ(session.updateIndexStats("R", "C", TarvRectangle(-5, 6, 70, 80)), 0)
        << internalText();
    EXPECT_EQ(stored(c, "R_C"), (Stored{"4", "1.500000", 3, {-5, 6, 70, 80}}));
    AttrRec cr;
    ASSERT_EQ(StatisticsTestAccess::attr(f, "R", "C", cr), 0) << internalText();
    EXPECT_EQ(boxOf(cr.idx.universe), (Box{-5, 6, 70, 80}));
    EXPECT_EQ(cr.idx.numUniqKeys, 3);

    // The count form has no type test and writes -1 as it is.
    ASSERT_EQ(session.updateIndexStats("R", "C", 12), 0) << internalText();
    EXPECT_EQ(stored(c, "R_C"), (Stored{"4", "1.500000", 12, {-5, 6, 70, 80}}));
    ASSERT_EQ(session.updateIndexStats("R", "A", -1), 0) << internalText();
    EXPECT_EQ(stored(c, "R_A"), (Stored{"1", "2", -1, kStartA.universe}));
    AttrRec a;
    ASSERT_EQ(StatisticsTestAccess::attr(f, "R", "A", a), 0) << internalText();
    EXPECT_EQ(a.idx.numUniqKeys, -1);

    // The full form writes all four, -1 included.
    ASSERT_EQ(f.updateIndexStats("R", "A", TarvRectangle(9, 9, 9, 9), -1, intVal(0), realVal(0.5)),
              0)
        << internalText();
    EXPECT_EQ(stored(c, "R_A"), (Stored{"0", "0.500000", -1, {9, 9, 9, 9}}));
  });
}

TEST_F(StatisticsUpdates, TypeTestsAndAmbiguousOrMissingIndexesWriteNothing) {
  withFacade([&](SessionCatalog& f, NewCatalog& c) {
    relationR(c);
    const std::vector<Stored> before = storedOfR(c);
    struct Case {
      const char* what;
      std::function<int()> call;
      int rc;
      const char* text;
    };
    const TarvRectangle box(0, 0, 5, 5);
    const Case cases[] = {
        {"universe of INT", [&] { return f.updateIndexStats("R", "A", box); }, tarvATTR_NOT_SPATIAL,
         "The attribute is not of spatial type."},
        {"bounds of RECTANGLE",
         [&] { return f.updateIndexStats("R", "C", intVal(1), intVal(2), 3); }, tarvATTR_NOT_LINEAR,
         "The attribute is of spatial type (expecting a linear)."},
        // No index on B, two led by D: advisory, nothing to do.
        {"bounds of B", [&] { return f.updateIndexStats("R", "B", intVal(1), intVal(2), 3); }, 0,
         nullptr},
        {"count of B", [&] { return f.updateIndexStats("R", "B", 3); }, 0, nullptr},
        {"full of B", [&] { return f.updateIndexStats("R", "B", box, 3, intVal(1), intVal(2)); }, 0,
         nullptr},
        {"bounds of D", [&] { return f.updateIndexStats("R", "D", intVal(1), intVal(2), 3); }, 0,
         nullptr},
        {"count of D", [&] { return f.updateIndexStats("R", "D", 3); }, 0, nullptr},
        {"full of D", [&] { return f.updateIndexStats("R", "D", box, 3, intVal(1), intVal(2)); }, 0,
         nullptr},
        // The full form looks for an index, not for the attribute.
        {"full of Z", [&] { return f.updateIndexStats("R", "Z", box, 3, intVal(1), intVal(2)); }, 0,
         nullptr},
        {"universe of Z", [&] { return f.updateIndexStats("R", "Z", box); }, tarvATTR_NOT_FOUND,
         "Attribute not found."},
        {"bounds of Z", [&] { return f.updateIndexStats("R", "Z", intVal(1), intVal(2), 3); },
         tarvATTR_NOT_FOUND, "Attribute not found."},
        {"count of Z", [&] { return f.updateIndexStats("R", "Z", 3); }, tarvATTR_NOT_FOUND,
         "Attribute not found."},
        {"count of a", [&] { return f.updateIndexStats("R", "a", 3); }, tarvATTR_NOT_FOUND,
         "Attribute not found."},
        {"universe of NOPE", [&] { return f.updateIndexStats("NOPE", "A", box); },
         tarvEXT_NOT_FOUND, "Extent not found."},
        {"bounds of NOPE", [&] { return f.updateIndexStats("NOPE", "A", intVal(1), intVal(2), 3); },
         tarvEXT_NOT_FOUND, "Extent not found."},
        {"count of NOPE", [&] { return f.updateIndexStats("NOPE", "A", 3); }, tarvEXT_NOT_FOUND,
         "Extent not found."},
        {"full of NOPE",
         [&] { return f.updateIndexStats("NOPE", "A", box, 3, intVal(1), intVal(2)); },
         tarvEXT_NOT_FOUND, "Extent not found."},
    };
    for (const Case& k : cases) {
      EXPECT_EQ(k.call(), k.rc) << k.what;
      const std::string text = failures();
      if (k.text != nullptr) {
        EXPECT_NE(text.find(k.text), std::string::npos) << k.what << ": " << text;
        // Raised here or passed up with this file's trace.
        EXPECT_NE(text.find("statistics_updates.cpp"), std::string::npos) << k.what << ": " << text;
      } else {
        EXPECT_EQ(text, "") << k.what;
      }
      EXPECT_EQ(storedOfR(c), before) << k.what;
    }
  });
}

TEST_F(StatisticsUpdates, DatabaseNameIsTheOpenedOne) {
  makeDatabase("SALES");
  inXct([&] {
    for (const char* db : {"SALES", GlobalCatName}) {
      SessionCatalog f(session.get());
      ASSERT_EQ(f.openDb(db), 0) << internalText();
      char name[80];
      std::memset(name, 'x', sizeof name);
      ASSERT_EQ(f.getDbName(name), 0);
      EXPECT_STREQ(name, db);
      EXPECT_EQ(f.printDb(), 0);
      EXPECT_EQ(f.printExtent("R"), 0);
      EXPECT_EQ(f.printAttr("R", "A"), 0);
    }
  });
}

TEST_F(StatisticsUpdates, WithoutAnOpenDatabaseEveryMemberRefusesAndWritesNothing) {
  bootstrap();
  inXct([&] {
    SessionCatalog f(session.get());
    char name[80] = "kept";
    TarvRectangle u(1, 2, 3, 4);
    const TarvRectangle box(0, 0, 5, 5);
    struct Case {
      const char* what;
      std::function<int()> call;
    };
    const Case cases[] = {
        {"getDbName", [&] { return f.getDbName(name); }},
        {"universe", [&] { return f.universe(u); }},
        {"setUniverse", [&] { return f.setUniverse(0, 0, 1, 1); }},
        {"addToUniverse", [&] { return f.addToUniverse(box); }},
        {"updateExtStats",
         [&] {
           return f.updateExtStats("SYS_INDICES", Statistics{1, 1});
         }},
        {"updateExtStats zero", [&] { return f.updateExtStats("SYS_INDICES", Statistics{}); }},
        {"full", [&] { return f.updateIndexStats("R", "A", box, 1, intVal(1), intVal(2)); }},
        {"bounds", [&] { return f.updateIndexStats("R", "A", intVal(1), intVal(2), 1); }},
        {"count", [&] { return f.updateIndexStats("R", "A", 1); }},
        {"universe form", [&] { return f.updateIndexStats("R", "A", box); }},
        {"printDb", [&] { return f.printDb(); }},
    };
    for (const Case& k : cases) {
      EXPECT_EQ(k.call(), tarvDB_NOT_OPEN) << k.what;
      EXPECT_NE(failures().find("Database not open."), std::string::npos) << k.what;
    }
    EXPECT_STREQ(name, "kept");
    EXPECT_EQ(boxOf(u), (Box{1, 2, 3, 4}));
    EXPECT_EQ(f.printExtent("R"), 0);
    EXPECT_EQ(f.printAttr("R", "A"), 0);

    // Nothing reached the system catalog's row.
    SessionCatalog g(session.get());
    ASSERT_EQ(g.openDb(GlobalCatName), 0) << internalText();
    ASSERT_EQ(g.universe(u), 0) << internalText();
    EXPECT_EQ(boxOf(u), (Box{1, 1, 1, 1}));
  });
}

}  // namespace
