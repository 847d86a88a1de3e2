// The facade's drops and index creation in a created database: system
// relations and the catalog's indexes kept from the drops, unknown and
// over-long names, the open tests, a temporary relation kept in the caches
// alone, and the position and type a new index's key attribute gets.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "error_manager.h"
#include "relation_fixture.h"
#include "string_adt.h"

namespace catalog_testing {
namespace {

using T = AdtInfo;

// Most tests take counts() or indexNames() before a call and compare them afterwards, so a row
// added or lost under another name shows too, not just a change to the relation or index named in
// the call.
class FacadeDrop : public RelationDefinitionTest {
 protected:
  // INT and STRING NOT NULL, a nullable REAL and a RECTANGLE NOT NULL.
  static std::vector<AttrDesc> fourAttributes() {
    // The order matters: the index tests expect K, S and BOX at positions 0, 1 and 3. D, at
    // position 2, is the nullable one that an index is refused on.
    return {attrDesc("K", T::_Int4Adt, 4, true), attrDesc("S", T::_StringAdt, -1, true),
            attrDesc("D", T::_RealAdt, 8), attrDesc("BOX", T::_RectangleAdt, 16, true)};
  }
  // Matches the name column for equality, so a relation whose name merely begins with the argument
  // is not counted.
  static int relationRows(NewCatalog& c, const char* name) {
    CatalogArray<CrelationsInfo> rows;
    StringAdt v(name);
    EXPECT_EQ(A::Select(c, rows, CrelationsInfo::e_name, AdtInfo::_eq, v), 0) << internalText();
    return rows.GetNumberElements();
  }
  // The _noop comparison puts no condition on the rows, and the value passed with it is only a
  // placeholder. The catalog's own indexes are therefore listed too, and the tests that compare
  // whole vectors also depend on the row order.
  static std::vector<std::string> indexNames(NewCatalog& c) {
    CatalogArray<CindicesInfo> rows;
    Int4Adt any(0);
    EXPECT_EQ(A::Select(c, rows, 0, AdtInfo::_noop, any), 0) << internalText();
    std::vector<std::string> out;
    for (int i = 0; i < rows.GetNumberElements(); ++i) out.emplace_back(rows[i].get_name());
    return out;
  }
  // One number for each of five catalog relations, in a fixed order, so a single comparison covers
  // them. Numbers alone do not say which row went; relationRows() and indexNames() do that.
  static std::vector<int> counts(NewCatalog& c) {
    return {countAll<CrelationsInfo>(c), countAll<CattributesInfo>(c), countAll<CtypesInfo>(c),
            countAll<CindicesInfo>(c), countAll<CprivilegesInfo>(c)};
  }
  // Reads through the error manager without a null test, so one must exist when this is called.
  static std::string explanation() { return BaseErrorManager::MyErrorManager()->GetExplanation(); }
};

// Both a user's database and the global catalog are tried. The drop returns 0 although nothing
// goes, so the explanation and the unchanged rows are what tell it from a real drop.
TEST_F(FacadeDrop, ASystemRelationIsNeverDroppedAndTheDropSaysSo) {
  for (const char* db : {kDb, GlobalCatName}) {
    SCOPED_TRACE(db);
    onFacade(
        [&](SessionCatalog& f, NewCatalog& c) {
          const std::vector<int> before = counts(c);
          for (const char* name : {"SYS_RELATIONS", "SYS_ATTRIBUTES", "SYS_INDICES"}) {
            SCOPED_TRACE(name);
            // Cleared for each name, so the explanation found below was written by this drop and
            // not by the one before.
            resetErrors();
            EXPECT_EQ(f.dropExtent(name, false), 0) << internalText();
            EXPECT_EQ(BaseErrorManager::MyErrorManager()->GetInternalErrorCode(), 0);
            EXPECT_NE(explanation().find(std::string(name) + " is never dropped"),
                      std::string::npos)
                << explanation();
            EXPECT_EQ(relationRows(c, name), 1);
          }
          EXPECT_EQ(counts(c), before);
          // The catalog still answers through its own relations.
          ExtentRec rec;
          EXPECT_EQ(f.getExtentRec("SYS_RELATIONS", rec), 0) << internalText();
        },
        db);
  }
}

// ORDERS and KEEP are built alike, each with an index on K, so that dropping one shows whether the
// other's rows are left alone.
TEST_F(FacadeDrop, ARelationGoesWithItsRowsAndItsNameIsFreeAtOnce) {
  onFacade([&](SessionCatalog& f, NewCatalog& c) {
    const std::vector<int> before = counts(c);
    ASSERT_EQ(create(c, "ORDERS", fourAttributes()), 0) << internalText();
    ASSERT_EQ(create(c, "KEEP", fourAttributes()), 0) << internalText();
    // createIndex sets a position from 0 up, or -1 when it does not find the key, so -9 stands for
    // "not written".
    int pos = -9;
    AdtInfo::AttrType type;
    ASSERT_EQ(f.createIndex("ORDERS", "K", "ORDERS_K", false, pos, type), 0) << internalText();
    ASSERT_EQ(f.createIndex("KEEP", "K", "KEEP_K", false, pos, type), 0) << internalText();

    resetErrors();
    ASSERT_EQ(f.dropExtent("ORDERS", true), 0) << internalText();
    // An empty explanation marks a real drop; a kept system relation also returns 0 but leaves a
    // text.
    EXPECT_EQ(explanation(), "");
    EXPECT_EQ(relationRows(c, "ORDERS"), 0);
    EXPECT_EQ(relationRows(c, "KEEP"), 1);
    std::vector<std::string> indexes = indexNames(c);
    EXPECT_EQ(std::count(indexes.begin(), indexes.end(), "ORDERS_K"), 0);
    EXPECT_EQ(std::count(indexes.begin(), indexes.end(), "KEEP_K"), 1);
    ExtentRec rec;
    resetErrors();
    EXPECT_EQ(f.getExtentRec("ORDERS", rec), tarvEXT_NOT_FOUND);

    // Creating the same name again would fail if anything still held it. The drops below pass
    // false where the first passed true.
    ASSERT_EQ(create(c, "ORDERS", fourAttributes()), 0) << internalText();
    ASSERT_EQ(f.dropExtent("ORDERS", false), 0) << internalText();
    ASSERT_EQ(f.dropExtent("KEEP", false), 0) << internalText();
    // KEEP_K was never dropped by name, so the counts return to their start only if its row went
    // with KEEP.
    EXPECT_EQ(counts(c), before);
  });
}

// Every case must give the same code and leave the counts as they were, wherever the lookup stops.
TEST_F(FacadeDrop, UnknownNamesAreTheCoresNotFoundAndChangeNothing) {
  const std::string longest(79, 'L');
  const std::string over(80, 'L');
  onFacade([&](SessionCatalog& f, NewCatalog& c) {
    // A relation whose name is a prefix of the over-long one: a lookup cut
    // to the buffer would find it.
    ASSERT_EQ(create(c, longest.c_str(), fourAttributes()), 0) << internalText();
    ASSERT_EQ(create(c, "OTHER", fourAttributes()), 0) << internalText();
    const std::vector<int> before = counts(c);
    struct Case {
      const char* what;
      const char* name;
    };
    // The facade answers the null name itself, before any lookup. SYS_NOTHING shows that the
    // prefix alone does not make a system relation: it is reported as not found, not kept with an
    // explanation and a 0.
    const Case cases[] = {
        {"a name no relation has", "MISSING"},
        {"a prefix of a relation's name", "OTHE"},
        {"a SYS_ name that is no relation", "SYS_NOTHING"},
        {"a name over 79 bytes", over.c_str()},
        {"no name", nullptr},
    };
    for (const Case& k : cases) {
      SCOPED_TRACE(k.what);
      resetErrors();
      EXPECT_EQ(f.dropExtent(k.name, false), tarvEXT_NOT_FOUND);
      EXPECT_NE(internalText().find("Extent not found."), std::string::npos) << internalText();
      EXPECT_EQ(counts(c), before);
    }
    EXPECT_EQ(relationRows(c, longest.c_str()), 1);
    EXPECT_EQ(relationRows(c, "OTHER"), 1);
  });
}

// The first block runs with a null database name, so the facade has nothing open; a second one
// then opens the database to look for traces.
TEST_F(FacadeDrop, WithoutAnOpenDatabaseDropsAndCreationsAreRefused) {
  onFacade(
      [&](SessionCatalog& f, NewCatalog&) {
        // A system name and an ordinary one get the same refusal, because dropExtent tests for an
        // open database before it asks what kind of relation the name is.
        for (const char* name : {"SYS_RELATIONS", "ORDERS"}) {
          SCOPED_TRACE(name);
          resetErrors();
          EXPECT_EQ(f.dropExtent(name, false), tarvDB_NOT_OPEN);
          EXPECT_NE(internalText().find("Database not open."), std::string::npos);
          // The first internal error is the session's user error too.
          EXPECT_EQ(BaseErrorManager::MyErrorManager()->GetUserErrorCode(), -1013);
        }
        resetErrors();
        int pos = -9;
        AdtInfo::AttrType type;
        EXPECT_EQ(f.createIndex("ORDERS", "K", "ORDERS_K", false, pos, type), tarvDB_NOT_OPEN);
        // The open test returns before the position is written, so the caller's value stays.
        EXPECT_EQ(pos, -9);
        // The index drop has no open test of its own: with no database its
        // catalog relations are not found, and nothing is removed.
        resetErrors();
        // dropIndex leaves its bool parameter unnamed and so cannot change it; the value set here
        // must come back.
        bool flag = true;
        EXPECT_EQ(f.dropIndex("ORDERS_K", flag), tarvFILE_NOT_FOUND);
        EXPECT_TRUE(flag);
      },
      nullptr);
  // Nothing reached the database.
  onFacade([&](SessionCatalog&, NewCatalog& c) {
    const std::vector<std::string> indexes = indexNames(c);
    EXPECT_EQ(std::count(indexes.begin(), indexes.end(), "ORDERS_K"), 0);
  });
}

// The relation is found and dropped through the facade, while the stored rows are counted at each
// stage to show that they do not move.
TEST_F(FacadeDrop, ATemporaryRelationKeptInTheCachesGoesWithoutTouchingTheCatalog) {
  onFacade([&](SessionCatalog& f, NewCatalog& c) {
    const std::vector<int> before = counts(c);
    char name[80];
    ASSERT_EQ(f.getTmpFileName(name, sizeof name), 0) << internalText();
    ASSERT_EQ(create(c, name, fourAttributes(), true), 0) << internalText();
    // Fatal on purpose: if creation had stored rows, the equal counts after the drop would no
    // longer show that the catalog was left alone.
    ASSERT_EQ(counts(c), before);
    bool temporary = false;
    ASSERT_EQ(f.isTempExtent(name, temporary), 0) << internalText();
    ASSERT_TRUE(temporary);

    ASSERT_EQ(f.dropExtent(name, false), 0) << internalText();
    EXPECT_EQ(counts(c), before);
    ExtentRec rec;
    resetErrors();
    // The name must be gone from the caches as well, or this lookup would still find it.
    EXPECT_EQ(f.getExtentRec(name, rec), tarvEXT_NOT_FOUND);
  });
}

// dropIndex returns 0 for every case here, so the list of index names is what tells a removal from
// a request that did nothing.
TEST_F(FacadeDrop, DropIndexRemovesOnlyItsRowsKeepsTheCatalogsAndLeavesTheFlag) {
  onFacade([&](SessionCatalog& f, NewCatalog& c) {
    ASSERT_EQ(create(c, "ORDERS", fourAttributes()), 0) << internalText();
    int pos = -1;
    AdtInfo::AttrType type;
    ASSERT_EQ(f.createIndex("ORDERS", "K", "ORDERS_K", false, pos, type), 0) << internalText();
    ASSERT_EQ(f.createIndex("ORDERS", "S", "ORDERS_S", false, pos, type), 0) << internalText();
    const std::vector<std::string> before = indexNames(c);
    // The catalog's index must be there at the start, or the case that tries to drop it would
    // prove nothing.
    ASSERT_EQ(std::count(before.begin(), before.end(), "SYS_INDICES_NAME"), 1);

    struct Case {
      const char* what;
      const char* index;
      bool flag;
      bool removed;  // ORDERS_K gone afterwards
    };
    // The order counts: ORDERS_K goes in the fifth case, and the sixth expects it still gone and
    // the second drop to succeed quietly. The flag takes both values, so a call that always set
    // the same one would be caught.
    const Case cases[] = {
        {"an unknown index", "NO_SUCH_INDEX", true, false},
        {"a prefix of an index's name", "ORDERS_", false, false},
        {"a catalog index", "SYS_INDICES_NAME", true, false},
        {"no name", nullptr, false, false},
        {"a user's index", "ORDERS_K", true, true},
        {"the same again", "ORDERS_K", false, true},
    };
    for (const Case& k : cases) {
      SCOPED_TRACE(k.what);
      resetErrors();
      bool flag = k.flag;
      EXPECT_EQ(f.dropIndex(k.index, flag), 0) << internalText();
      EXPECT_EQ(flag, k.flag);
      std::vector<std::string> expected = before;
      // The expected list is rebuilt from the first snapshot each time. The find cannot miss,
      // because ORDERS_K was created before that snapshot.
      if (k.removed) expected.erase(std::find(expected.begin(), expected.end(), "ORDERS_K"));
      EXPECT_EQ(indexNames(c), expected);
    }
    resetErrors();
    bool flag = false;
    ASSERT_EQ(f.dropIndex("SYS_RELATIONS_NAME", flag), 0) << internalText();
    // The text appears when a row of that index has a relation id from 0 to 1000, the range of the
    // catalog's own relations.
    EXPECT_NE(explanation().find("SYS_RELATIONS_NAME belongs to a catalog relation"),
              std::string::npos)
        << explanation();
    // The relation's index listing follows the rows.
    int count = -1;
    ASSERT_EQ(f.getNumIdx("ORDERS", count), 0) << internalText();
    // ORDERS_S is the one left of the two.
    EXPECT_EQ(count, 1);
  });
}

// The facade finds the position by name after the catalog object has made the index, searching
// from the last attribute down. For S it passes 3 and 2 and stops at 1.
TEST_F(FacadeDrop, CreateIndexGivesTheKeysPositionAndType) {
  onFacade([&](SessionCatalog& f, NewCatalog& c) {
    ASSERT_EQ(create(c, "ORDERS", fourAttributes()), 0) << internalText();
    struct Case {
      const char* attribute;
      const char* index;
      int position;
      int type;
      int kind;
    };
    // BOX gives 3 although it is only the third index, so the position counts the relation's
    // attributes, not its indexed ones. The rectangle also gets a different index kind from the
    // other two.
    const Case cases[] = {
        {"K", "ORDERS_K", 0, T::_Int4Adt, eIndexKind::BTree},
        {"S", "ORDERS_S", 1, T::_StringAdt, eIndexKind::BTree},
        {"BOX", "ORDERS_BOX", 3, T::_RectangleAdt, eIndexKind::RTree},
    };
    for (const Case& k : cases) {
      SCOPED_TRACE(k.attribute);
      int pos = -9;
      AdtInfo::AttrType type;
      ASSERT_EQ(f.createIndex("ORDERS", k.attribute, k.index, true, pos, type), 0)
          << internalText();
      EXPECT_EQ(pos, k.position);
      EXPECT_EQ(static_cast<int>(type.baseType()), k.type);
      CatalogArray<CindicesInfo> rows;
      ASSERT_EQ(c.getIndicesInfoByIndexName(k.index, rows), 0) << internalText();
      ASSERT_EQ(rows.GetNumberElements(), 1);
      EXPECT_EQ(rows[0].get_indexKind(), k.kind);
      EXPECT_TRUE(rows[0].get_isClustered());
    }
    int count = -1;
    ASSERT_EQ(f.getNumIdx("ORDERS", count), 0) << internalText();
    EXPECT_EQ(count, 3);
  });
}

// Each refusal must leave an error text, the position untouched and the index names as they were.
TEST_F(FacadeDrop, RefusedIndexesEnterNothing) {
  const std::string over(80, 'I');
  onFacade([&](SessionCatalog& f, NewCatalog& c) {
    ASSERT_EQ(create(c, "ORDERS", fourAttributes()), 0) << internalText();
    const std::vector<std::string> before = indexNames(c);
    struct Case {
      const char* what;
      const char* relation;
      const char* attribute;
      const char* index;
      int code;
    };
    // The first five fail on the index name in the facade, before the relation is looked at: SYS_
    // prefix, 80 bytes against a limit of 79, empty, null. The other names are acceptable, so
    // those codes come from the catalog object.
    const Case cases[] = {
        {"a catalog index's name", "ORDERS", "K", "SYS_RELATIONS_NAME", tarvBAD_PARAMS},
        {"a SYS_ name", "ORDERS", "K", "SYS_MINE", tarvBAD_PARAMS},
        {"an index name over 79 bytes", "ORDERS", "K", over.c_str(), tarvBAD_PARAMS},
        {"an empty index name", "ORDERS", "K", "", tarvBAD_PARAMS},
        {"no index name", "ORDERS", "K", nullptr, tarvBAD_PARAMS},
        {"an unknown relation", "NOWHERE", "K", "I1", tarvEXT_NOT_FOUND},
        {"an unknown attribute", "ORDERS", "Q", "I2", tarvATTR_NOT_FOUND},
        {"a nullable attribute", "ORDERS", "D", "I3", tarvNO_IDX_ON_NULLS},
        // The catalog's relations keep their built-in indexes alone: the
        // row of another could never be dropped.
        {"a catalog relation", "SYS_RELATIONS", "NAME", "I4", tarvBAD_PARAMS},
        {"a global catalog relation", "SYS_USERS", "AUTHID", "I5", tarvBAD_PARAMS},
    };
    for (const Case& k : cases) {
      SCOPED_TRACE(k.what);
      resetErrors();
      int pos = -9;
      AdtInfo::AttrType type;
      EXPECT_EQ(f.createIndex(k.relation, k.attribute, k.index, false, pos, type), k.code);
      EXPECT_NE(internalText(), "");
      // The position is written only after the index has been created, so a refused call leaves
      // -9.
      EXPECT_EQ(pos, -9);
      EXPECT_EQ(indexNames(c), before);
    }
  });
}

}  // namespace
}  // namespace catalog_testing
