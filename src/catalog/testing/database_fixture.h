// The fixture of the tests of creating and dropping databases: a body run
// on a client session thread in one transaction over the committed scratch
// system catalog, and what those tests look at afterwards, the store a
// catalog file name is bound to and the rows in the list of databases.
#pragma once

#include <functional>
#include <string>

#include "client_desc.h"
#include "rows_fixture.h"
#include "session_fakes.h"

namespace catalog_testing {

class DatabaseTest : public CatalogRowsTest {
 protected:
  // body on a session thread of the client user, in one transaction
  // committed when commit is set (aborted otherwise). The predicate texts of
  // row removals are read against a plan-text catalog of every catalog
  // relation unless the body installs a catalog of the session's.
  void onSession(const std::function<void(ClientDesc&)>& body, bool commit = false,
                 const char* user = "DBA") {
    bootstrap();
    ClientDesc client(-1);
    ASSERT_TRUE(client.SetAuthId(user));
    session_testing::run_session(client, [&](tarvthread_t&) {
      SM_EXPECT_OK(os_m::begin_xct());
      {
        FakePredCatalog plan;
        knowCatalogRelations(plan, *session);
        body(client);
      }
      if (commit)
        SM_EXPECT_OK(os_m::commit_xct());
      else
        SM_EXPECT_OK(os_m::abort_xct());
    });
    CatalogOps::GetRootIndex() = root;
  }

  // The store the catalog file name is bound to; stid_t::null when none is.
  stid_t storeOf(const std::string& name) {
    stid_t fid = stid_t::null;
    if (ops.fnameToFid(name.c_str(), fid) != 0) {
      resetErrors();
      return stid_t::null;
    }
    return fid;
  }

  // The SYS_DATABASES rows of name, read in the system catalog.
  int databaseRows(const char* name) {
    NewCatalog c(session.get());
    CatalogArray<CdatabasesInfo> rows;
    EXPECT_EQ(c.getDatabasesInfo(name, rows), 0) << internalText();
    return rows.GetNumberElements();
  }
};

}  // namespace catalog_testing
