// For tests: a committed scratch system catalog and a session's catalog
// object opened on it, in a transaction aborted at the end, with a plan-text
// catalog that knows every catalog relation.
#pragma once

#include <gtest/gtest.h>

#include <functional>

#include "catalog_fixture.h"
#include "new_catalog.h"
#include "new_catalog_access.h"
#include "scratch_catalog.h"

namespace catalog_testing {

class OpenCatalogTest : public CatalogTest {
 protected:
  void withCatalog(const std::function<void(NewCatalog&)>& body) {
    inXct([&] { ASSERT_EQ(bootstrapGlobal(ops, *session), 0) << internalText(); }, true);
    inXct([&] {
      FakePredCatalog plan;
      knowCatalogRelations(plan, *session);
      NewCatalog c(session.get());
      NewCatalogTestAccess::open(c, "GLOBAL");
      body(c);
      c.FlushCache(true);
    });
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
    NewCatalogTestAccess::relations(c).Add(CacheKey(name, relId), rel, true);
  }
};

}  // namespace catalog_testing
