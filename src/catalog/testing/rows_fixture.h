// The fixture of the tests of the facade and of the catalog object's row
// members: a committed scratch system catalog, a facade opened on it in a
// transaction that is aborted at the end, and helpers that enter relation,
// attribute and type rows straight into the catalog.
#pragma once

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "catalog_fixture.h"
#include "facade/session_catalog.h"
#include "new_catalog_access.h"
#include "pred_catalog_fake.h"
#include "scratch_catalog.h"

namespace catalog_testing {

// prefix followed by n ("T1001"). Written through a buffer: GCC's -O3
// warns falsely about a literal concatenated with a std::string here.
inline std::string numbered(const char* prefix, int n) {
  char text[64];
  std::snprintf(text, sizeof text, "%s%d", prefix, n);
  return text;
}

class CatalogRowsTest : public CatalogTest {
 protected:
  using A = NewCatalogTestAccess;

  // Builds and commits the system catalog once per test.
  void bootstrap() {
    if (booted) return;
    inXct([&] { ASSERT_EQ(bootstrapGlobal(ops, *session), 0) << internalText(); }, true);
    root = CatalogOps::GetRootIndex();
    booted = true;
  }
  // As the base fixture's, but once the system catalog is committed its
  // root index outlives the aborted transactions.
  void inXct(const std::function<void()>& body, bool commit = false) {
    CatalogTest::inXct(body, commit);
    if (booted) CatalogOps::GetRootIndex() = root;
  }
  // Runs body with a facade opened on "GLOBAL", in a transaction aborted
  // at the end. The predicate texts of row removals are read against a
  // plan-text catalog that knows every catalog relation.
  void withFacade(const std::function<void(SessionCatalog&, NewCatalog&)>& body) {
    bootstrap();
    inXct([&] {
      FakePredCatalog plan;
      knowCatalogRelations(plan, *session);
      SessionCatalog f(session.get());
      ASSERT_EQ(f.openDb(GlobalCatName), 0) << internalText();
      body(f, *f.GetNewCatalog());
      f.FlushCache(true);
    });
  }
  // The same with a bare catalog object on "GLOBAL", opened as the test
  // access opens one.
  void withCatalog(const std::function<void(NewCatalog&)>& body) {
    bootstrap();
    inXct([&] {
      FakePredCatalog plan;
      knowCatalogRelations(plan, *session);
      NewCatalog c(session.get());
      A::open(c, GlobalCatName);
      body(c);
      c.FlushCache(true);
    });
  }

  // The sessions registered with db in the registry of open databases.
  static int users(const char* db) {
    Database probe;
    bool first = false;
    probe.Open(db, first);
    return probe.GetNumUsers() - 1;
  }

  // A temporary relation's row as the catalog holds it: in one dirty
  // relations-cache entry keyed by its name and id, nowhere stored.
  static void cacheOnlyRelation(NewCatalog& c, const char* name, int relId) {
    CatalogArray<CrelationsInfo> rel;
    CrelationsInfo& r = rel.addNewRec();
    r.set_name(name);
    r.set_relId(relId);
    r.set_typeId(relId);
    r.InitNullFields();
    A::relations(c).Add(CacheKey(name, relId), rel, true);
  }

  // A stored relation whose id (also its type id) the database's sequence
  // counts as used, so no store or relation made later is given it.
  static void permanent(NewCatalog& c, const char* name, int id) {
    A::database(c).MarkIdAsUsed(true, id);
    addRelation(c, name, id, id);
  }
  static void addRelation(NewCatalog& c, const char* name, int relId, int typeId, double pages = 0,
                          int tuples = 0) {
    CrelationsInfo r;
    r.set_name(name);
    r.set_relId(relId);
    r.set_typeId(typeId);
    r.set_numPages(pages);
    r.set_numTuples(tuples);
    r.InitNullFields();
    ASSERT_EQ(A::ops(c).insert(r, c.name()), 0) << internalText();
  }
  static void addAttribute(NewCatalog& c, const char* name, int tupleTypeId, int attrTypeId,
                           int seq, bool notNull) {
    CattributesInfo a;
    a.set_name(name);
    a.set_tupleTypeId(tupleTypeId);
    a.set_attrTypeId(attrTypeId);
    a.set_attrSeq(seq);
    a.set_offset(8 + 4 * seq);
    a.set_isNotNull(notNull);
    ASSERT_EQ(A::ops(c).insert(a, c.name()), 0) << internalText();
  }
  // The tuple type of a relation of numAttr 4-byte attributes after an
  // 8-byte header (the offsets addAttribute gives).
  static void addTupleType(NewCatalog& c, int typeId, int numAttr) {
    CtypesInfo t;
    t.set_name(numbered("T", typeId).c_str());
    t.set_typeId(typeId);
    t.set_length(8 + 4 * numAttr);
    t.set_numAttr(numAttr);
    t.InitNullFields();
    ASSERT_EQ(A::ops(c).insert(t, c.name()), 0) << internalText();
  }
  static void addType(NewCatalog& c, const char* name, int typeId, int category = 0,
                      int baseType = 0, const char* paraVal = "", bool indexable = true,
                      int parentId = 0) {
    CtypesInfo t;
    t.set_name(name);
    t.set_typeId(typeId);
    t.set_category(category);
    t.set_baseType(baseType);
    t.set_paraVal(paraVal);
    t.set_isIndexable(indexable);
    t.set_parentId(parentId);
    t.InitNullFields();
    ASSERT_EQ(A::ops(c).insert(t, c.name()), 0) << internalText();
  }

  // Copies of the system catalog's files for db and its database row in
  // the system catalog (rows of them), committed.
  void makeDatabase(const char* db, int rows = 1) {
    bootstrap();
    inXct(
        [&] {
          ASSERT_EQ(createDbFiles(ops, *session, db), 0) << internalText();
          session->setName(GlobalCatName);
          for (int i = 0; i < rows; ++i) {
            CdatabasesInfo d;
            d.set_dbName(db);
            d.set_owner("_SYSTEM");
            d.InitNullFields();
            ASSERT_EQ(ops.insert(d, GlobalCatName), 0) << internalText();
          }
        },
        true);
  }

  bool booted = false;
  stid_t root;
};

}  // namespace catalog_testing
