// The fixture of the tests that create and drop relations: a cluster of two
// nodes with one data disk each, a catalog object open on the committed
// scratch system catalog on a client session thread, and the attribute
// descriptions and stored-row reads those tests share.
#pragma once

#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

#include "client_desc.h"
#include "integer_adt.h"
#include "pcomm.h"
#include "pcomm_access.h"
#include "rows_fixture.h"
#include "session_fakes.h"
#include "string_array.h"

namespace catalog_testing {

// The owner of the relations the fixture's session creates.
constexpr const char* kRelationOwner = "ALICE";

inline AttrDesc attrDesc(const char* name, AdtInfo::_AttrType type, int length,
                         bool notNull = false) {
  AttrDesc a;
  std::snprintf(a.name, sizeof a.name, "%s", name);
  a.type = AdtInfo::AttrType(type);
  a.length = length;
  a.isNotNull = notNull;
  return a;
}

// A DECIMAL(10, 2) attribute: a parameterized type, so the relation gets a
// template type of its own.
inline AttrDesc decimalDesc(const char* name) {
  StringArray params;
  params << "10"
         << "2";
  AttrDesc a;
  std::snprintf(a.name, sizeof a.name, "%s", name);
  a.type = AdtInfo::AttrType(AdtInfo::_DecAdt, params);
  a.length = a.type.getSize();
  return a;
}

class RelationDefinitionTest : public CatalogRowsTest {
 protected:
  void SetUp() override {
    CatalogRowsTest::SetUp();
    // Two nodes of two disks each, the second disk of each a data disk.
    PCommTestAccess::setNodeCount(2);
    for (int n = 0; n < 2; ++n) {
      comm.devMap[n].setN(2);
      comm.datDevMap[n].set(1);
    }
    savedMaster = MasterPComm;
    MasterPComm = &comm;
  }
  void TearDown() override {
    MasterPComm = savedMaster;
    PCommTestAccess::setNodeCount(0);
    CatalogRowsTest::TearDown();
  }

  // body on a session thread of the client kRelationOwner, with a catalog
  // object open on db (a database made once, committed), in a transaction
  // aborted at the end.
  void onSession(const std::function<void(NewCatalog&)>& body, const char* db = kDb) {
    inSession(db, [&] {
      NewCatalog c(session.get());
      ASSERT_EQ(c.openDb(db), 0) << internalText();
      body(c);
      c.FlushCache(true);
    });
  }
  // The same through a facade open on db; a null db opens nothing (the
  // catalog object is then kDb's, unopened).
  void onFacade(const std::function<void(SessionCatalog&, NewCatalog&)>& body,
                const char* db = kDb) {
    inSession(db != nullptr ? db : kDb, [&] {
      SessionCatalog f(session.get());
      if (db != nullptr) {
        ASSERT_EQ(f.openDb(db), 0) << internalText();
      }
      body(f, *f.GetNewCatalog());
      f.FlushCache(true);
    });
  }
  void inSession(const char* db, const std::function<void()>& body) {
    bootstrap();
    if (std::strcmp(db, GlobalCatName) != 0 && !made) {
      makeDatabase(db);
      made = true;
    }
    ClientDesc client(-1);
    ASSERT_TRUE(client.SetAuthId(kRelationOwner));
    session_testing::run_session(client, [&](tarvthread_t&) {
      SM_EXPECT_OK(os_m::begin_xct());
      {
        FakePredCatalog plan;
        knowCatalogRelations(plan, *session);
        body();
      }
      SM_EXPECT_OK(os_m::abort_xct());
    });
    CatalogOps::GetRootIndex() = root;
  }

  static int create(NewCatalog& c, const char* name, const std::vector<AttrDesc>& attrs,
                    bool temporary = false) {
    return c.createExtent(name, static_cast<int>(attrs.size()), attrs.data(), temporary);
  }

  // The stored rows whose INT attribute attr is value, by a scan.
  template <class R>
  static void stored(NewCatalog& c, CatalogArray<R>& out, int attr, int value) {
    Int4Adt v(value);
    ASSERT_EQ(A::Select(c, out, attr, AdtInfo::_eq, v), 0) << internalText();
  }
  template <class R>
  static int countAll(NewCatalog& c) {
    CatalogArray<R> all;
    Int4Adt any(0);
    EXPECT_EQ(A::Select(c, all, 0, AdtInfo::_noop, any), 0) << internalText();
    return all.GetNumberElements();
  }

  static constexpr const char* kDb = "SALES";
  PComm comm;
  PComm* savedMaster = nullptr;
  bool made = false;
};

}  // namespace catalog_testing
