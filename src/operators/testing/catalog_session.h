// For the operator tests on a scratch system catalog: the coordinator's
// device maps of a cluster of given disks, and a session whose catalog is a
// facade open on "GLOBAL" (the calling thread's catalog while a body runs),
// in a transaction aborted at the end.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "device_fixture.h"
#include "facade/session_catalog.h"

namespace operators_testing {

class CatalogSessionTest : public catalog_testing::DeviceCatalogTest {
 protected:
  // The cluster's node count and the maps the coordinator loaded at its
  // start from disks.
  void useCluster(int nodes, const std::vector<Disk>& disks) {
    PCommTestAccess::setNodeCount(nodes);
    for (const Disk& d : disks) {
      comm.devMap[d.node].set(d.offset);
      (d.isCatalog ? comm.catDevMap : comm.datDevMap)[d.node].set(d.offset);
    }
  }

  void onSession(const std::function<void(SessionCatalog&, NewCatalog&)>& body) {
    const stid_t root = CatalogOps::GetRootIndex();
    inXct(
        [&] {
          FakePredCatalog plan;
          catalog_testing::knowCatalogRelations(plan, *session);
          SessionCatalog facade(session.get());
          ASSERT_EQ(facade.openDb(GlobalCatName), 0) << catalog_testing::internalText();
          bpthread_t::me()->cd->catObj = &facade;
          body(facade, *facade.GetNewCatalog());
          bpthread_t::me()->cd->catObj = nullptr;
          facade.FlushCache(true);
        },
        false, &comm);
    CatalogOps::GetRootIndex() = root;
  }
};

}  // namespace operators_testing
