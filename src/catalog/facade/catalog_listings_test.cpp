// The facade's listings on a scratch system catalog: relation names (user
// relations only, stored ones only), index names with their kinds and
// counts, the view test and a view's stored texts, the refusals without an
// open database (outputs untouched), and stored names too long for a name
// buffer refused rather than cut.
#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "error_table.h"
#include "plan_token.h"
#include "records/catalog_enums.h"
#include "rows_fixture.h"

namespace catalog_testing {
namespace {

std::vector<std::string> namesOf(const char_array_t* names, int count) {
  std::vector<std::string> out;
  for (int i = 0; i < count; ++i) out.emplace_back(names[i]);
  return out;
}

class CatalogListings : public CatalogRowsTest {
 protected:
  static void indexRow(NewCatalog& c, const char* name, int relId, int kind) {
    CindicesInfo r;
    r.set_name(name);
    r.set_relId(relId);
    const int leading = 0;
    r.set_attrs(BaseCatalogInfo::InitInt4OneDArray(1, &leading));
    r.set_indexKind(kind);
    r.InitNullFields();
    ASSERT_EQ(A::ops(c).insert(r, c.name()), 0) << internalText();
  }
  // A relation row of the category with its three view texts.
  static void viewRow(NewCatalog& c, const char* name, int relId, int category,
                      const char* source = "", const char* op = "", const char* plan = "") {
    CrelationsInfo r;
    r.set_name(name);
    r.set_relId(relId);
    r.set_typeId(relId);
    r.set_category(category);
    r.set_viewSource(source);
    r.set_viewOp(op);
    r.set_viewPlan(plan);
    r.InitNullFields();
    ASSERT_EQ(A::ops(c).insert(r, c.name()), 0) << internalText();
    addTupleType(c, relId, 0);
  }
  static int lastError() {
    BaseErrorManager* em = BaseErrorManager::MyErrorManager();
    return em == nullptr ? 0 : em->GetInternalErrorCode();
  }
  // Every listing of relation rel (getExtNames too when withExtNames) fails
  // with code, recorded, and leaves each output as it found it.
  static void expectRefusals(SessionCatalog& f, const char* rel, int code, bool withExtNames) {
    char_array_t marker;
    char_array_t* const namesBefore = &marker;
    bool* const flagsBefore = reinterpret_cast<bool*>(&marker);
    int count = -7;
    char_array_t* names = namesBefore;
    bool* flags = flagsBefore;
    std::ostringstream out;
    std::vector<std::pair<const char*, std::function<int()>>> calls = {
        {"getIdxNames", [&] { return f.getIdxNames(rel, count, names, flags); }},
        {"getNumIdx", [&] { return f.getNumIdx(rel, count); }},
        {"isView", [&] { return f.isView(rel); }},
        {"getViewSource", [&] { return f.getViewSource(rel, out); }},
        {"getViewPlan", [&] { return f.getViewPlan(rel, out); }},
    };
    if (withExtNames)
      calls.emplace_back("getExtNames", [&] { return f.getExtNames(rel, count, names); });
    for (const auto& [what, call] : calls) {
      resetErrors();
      EXPECT_EQ(call(), code) << what;
      EXPECT_EQ(lastError(), code) << what << internalText();
      EXPECT_EQ(count, -7) << what;
      EXPECT_EQ(names, namesBefore) << what;
      EXPECT_EQ(flags, flagsBefore) << what;
      EXPECT_EQ(out.str(), "") << what;
    }
    resetErrors();
  }
};

TEST_F(CatalogListings, RelationNamesAreTheStoredUserRelations) {
  withFacade([&](SessionCatalog& f, NewCatalog& c) {
    // The system catalog alone: no user relation, yet an array to delete.
    int count = -1;
    char_array_t* names = nullptr;
    ASSERT_EQ(f.getExtNames("ignored", count, names), 0) << internalText();
    EXPECT_EQ(count, 0);
    EXPECT_NE(names, nullptr);
    delete[] names;

    addRelation(c, "R", 1001, 1001);
    addRelation(c, "S", 1002, 1002);
    // A relation only in the cache is not stored.
    cacheOnlyRelation(c, "__QTMPF_1_0", -1);
    names = nullptr;
    ASSERT_EQ(f.getExtNames("ignored", count, names), 0) << internalText();
    EXPECT_EQ(namesOf(names, count), (std::vector<std::string>{"R", "S"}));
    delete[] names;
  });
}

TEST_F(CatalogListings, IndexNamesComeWithTheirKinds) {
  withFacade([&](SessionCatalog& f, NewCatalog& c) {
    addRelation(c, "BARE", 1001, 1001);
    addRelation(c, "R", 1002, 1002);
    indexRow(c, "I1", 1002, eIndexKind::BTree);
    indexRow(c, "I2", 1002, eIndexKind::RTree);
    indexRow(c, "I3", 1002, eIndexKind::BTreeModKvl);
    indexRow(c, "I4", 1002, eIndexKind::NoIndex);
    indexRow(c, "OTHER", 1001 + 100, eIndexKind::BTree);

    int count = -1;
    char_array_t* names = reinterpret_cast<char_array_t*>(&count);
    bool* flags = reinterpret_cast<bool*>(&count);
    ASSERT_EQ(f.getIdxNames("BARE", count, names, flags), 0) << internalText();
    EXPECT_EQ(count, 0);
    EXPECT_EQ(names, nullptr);
    EXPECT_EQ(flags, nullptr);
    ASSERT_EQ(f.getNumIdx("BARE", count), 0) << internalText();
    EXPECT_EQ(count, 0);

    ASSERT_EQ(f.getIdxNames("R", count, names, flags), 0) << internalText();
    ASSERT_EQ(count, 4);
    EXPECT_EQ(namesOf(names, count), (std::vector<std::string>{"I1", "I2", "I3", "I4"}));
    EXPECT_EQ(std::vector<bool>(flags, flags + count),
              (std::vector<bool>{false, true, true, true}));
    delete[] names;
    delete[] flags;
    count = -1;
    ASSERT_EQ(f.getNumIdx("R", count), 0) << internalText();
    EXPECT_EQ(count, 4);
  });
}

TEST_F(CatalogListings, UnknownRelationsAreRefusedWithOutputsUntouched) {
  withFacade([&](SessionCatalog& f, NewCatalog&) {
    // getExtNames is asked of no relation.
    expectRefusals(f, "NOSUCH", tarvEXT_NOT_FOUND, false);
  });
}

TEST_F(CatalogListings, ViewsAndTheirStoredTexts) {
  // Texts with a quote, a backslash and line ends, written exactly as stored.
  const char* source = "create view V as\nselect 'it''s' from R\\n";
  withFacade([&](SessionCatalog& f, NewCatalog& c) {
    viewRow(c, "PLAIN", 1001, 0);
    viewRow(c, "V", 1002, 1, source, "the operator", "the plan\n");
    viewRow(c, "UV", 1003, 2, "u source", "", "u plan");
    viewRow(c, "PROC", 1004, 3, "p source", "", "p plan");
    struct Case {
      const char* name;
      int isView;
      std::string source, plan;
    };
    const Case cases[] = {
        {"PLAIN", 0, "", ""},
        {"V", 1, source, "the plan\n"},
        {"UV", 1, "u source", "u plan"},
        {"PROC", 0, "p source", "p plan"},
    };
    for (const Case& k : cases) {
      EXPECT_EQ(f.isView(k.name), k.isView) << k.name << internalText();
      std::ostringstream src, plan;
      ASSERT_EQ(f.getViewSource(k.name, src), 0) << k.name << internalText();
      ASSERT_EQ(f.getViewPlan(k.name, plan), 0) << k.name << internalText();
      EXPECT_EQ(src.str(), k.source) << k.name;
      EXPECT_EQ(plan.str(), k.plan) << k.name;
    }
  });
}

// Without an open database every listing refuses with 13 and sets nothing:
// on a facade never opened, and on one whose opening failed (its catalog
// object then names the system catalog, whose rows would answer wrongly).
TEST_F(CatalogListings, ListingsNeedAnOpenDatabase) {
  bootstrap();
  inXct([&] {
    FakePredCatalog plan;
    knowCatalogRelations(plan, *session);
    SessionCatalog never(session.get());
    SessionCatalog failed(session.get());
    EXPECT_EQ(failed.openDb("NOSUCHDB"), tarvDB_NOT_FOUND);
    for (SessionCatalog* f : {&never, &failed})
      expectRefusals(*f, "SYS_RELATIONS", tarvDB_NOT_OPEN, true);
    resetErrors();
  });
}

// A stored name longer than a name buffer holds is damage: refused whole,
// the outputs untouched, never handed out cut (the cut name may be
// another relation's). 79 bytes still fit.
TEST_F(CatalogListings, StoredNamesTooLongForTheBufferAreRefused) {
  const std::string fits(kPlanNameMax, 'F');
  const std::string tooLong(kPlanNameMax + 1, 'L');
  withFacade([&](SessionCatalog& f, NewCatalog& c) {
    addRelation(c, fits.c_str(), 1001, 1001);
    indexRow(c, fits.c_str(), 1001, eIndexKind::BTree);
    int count = -7;
    char_array_t* names = nullptr;
    bool* flags = nullptr;
    ASSERT_EQ(f.getExtNames("", count, names), 0) << internalText();
    EXPECT_EQ(namesOf(names, count), std::vector<std::string>{fits});
    delete[] names;
    ASSERT_EQ(f.getIdxNames(fits.c_str(), count, names, flags), 0) << internalText();
    EXPECT_EQ(namesOf(names, count), std::vector<std::string>{fits});
    delete[] names;
    delete[] flags;

    addRelation(c, tooLong.c_str(), 1002, 1002);
    indexRow(c, tooLong.c_str(), 1001, eIndexKind::RTree);
    f.FlushCache(false);
    count = -7;
    names = nullptr;
    flags = nullptr;
    resetErrors();
    EXPECT_EQ(f.getExtNames("", count, names), tarvEXT_CAT_CORRUPT);
    EXPECT_EQ(f.getIdxNames(fits.c_str(), count, names, flags), tarvEXT_CAT_CORRUPT);
    EXPECT_EQ(count, -7);
    EXPECT_EQ(names, nullptr);
    EXPECT_EQ(flags, nullptr);
    EXPECT_NE(internalText().find(std::to_string(kPlanNameMax + 1) + " bytes"), std::string::npos)
        << internalText();
    resetErrors();
  });
}

}  // namespace
}  // namespace catalog_testing
