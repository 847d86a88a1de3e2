// For tests: a committed system catalog with a session catalog opened on
// it, a cluster of nodes and disks written into SYS_NODES and SYS_DEVICES,
// virtual device rows written directly, and the process-wide device
// statics and node count put back after each test.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "catalog_fixture.h"
#include "core/new_catalog.h"
#include "integer_adt.h"
#include "new_catalog_access.h"
#include "pcomm.h"
#include "pcomm_access.h"
#include "pred_catalog_fake.h"
#include "records/int4_array.h"
#include "scratch_catalog.h"
#include "standard_devices.h"
#include "string_adt.h"

namespace catalog_testing {

class DeviceCatalogTest : public CatalogTest {
 protected:
  void SetUp() override {
    CatalogTest::SetUp();
    saved = SavedDeviceIds();
    inXct([&] { ASSERT_EQ(bootstrapGlobal(ops, *session), 0) << internalText(); }, true);
  }
  void TearDown() override {
    saved.restore();
    PCommTestAccess::setNodeCount(0);
    CatalogTest::TearDown();
  }

  // body with a catalog object open on the system catalog, in a
  // transaction aborted at the end unless commit, on a thread whose
  // communication object is comm (the fixture's own by default).
  void withCatalog(const std::function<void(NewCatalog&)>& body, bool commit = false,
                   PComm* on = nullptr) {
    // The root index is committed: an abort here does not take it.
    const stid_t root = CatalogOps::GetRootIndex();
    inXct(
        [&] {
          // Row removals read their predicate text against the session's
          // catalog, which knows every catalog relation.
          FakePredCatalog plan;
          for (const CatalogRelation& r : catalogRelations()) {
            std::vector<AttrRec> attrs;
            ASSERT_EQ(session->attributes(r.name, attrs), 0);
            plan.add(r.name, attrs).rec.fixedObjLen = catalogFixedLength(r);
          }
          NewCatalog c(session.get());
          NewCatalogTestAccess::open(c, GlobalCatName);
          body(c);
          c.FlushCache(true);
        },
        commit, on != nullptr ? on : &comm);
    CatalogOps::GetRootIndex() = root;
  }

  static void addNode(NewCatalog& c, int nodeId, const char* name, int devCount) {
    CnodesInfo n;
    n.set_name(name);
    n.set_nodeId(nodeId);
    n.set_ipaddr("127.0.0.1");
    n.set_bufSize(1024);
    n.set_devCount(devCount);
    n.set_logsize(1);
    n.set_logdir("/tmp");
    n.set_bindir("/tmp");
    ASSERT_EQ(NewCatalogTestAccess::ops(c).insert(n, GlobalCatName), 0) << internalText();
  }
  static void addDisk(NewCatalog& c, int vol, int nodeId, int offset, bool isCatalog = false) {
    CdevicesInfo d;
    d.set_vol(vol);
    d.set_name(("disk" + std::to_string(vol)).c_str());
    d.set_size(1000);
    d.set_deviceType(0);
    d.set_nodeId(nodeId);
    d.set_offset(offset);
    d.set_isCatalog(isCatalog);
    ASSERT_EQ(NewCatalogTestAccess::ops(c).insert(d, GlobalCatName), 0) << internalText();
  }
  static void addVDeviceRow(NewCatalog& c, const char* name, int id, const char* strategy,
                            const std::vector<int>& parts, const std::vector<int>& location,
                            int subCount = -1) {
    CvdevicesInfo v;
    v.set_name(name);
    v.set_vdId(id);
    v.set_subCount(subCount >= 0 ? subCount : static_cast<int>(parts.size()));
    v.set_strategy(strategy);
    v.set_parts(newInt4Array(static_cast<int>(parts.size()), parts.data()));
    v.set_location(newInt4Array(static_cast<int>(location.size()), location.data()));
    ASSERT_EQ(NewCatalogTestAccess::ops(c).insert(v, GlobalCatName), 0) << internalText();
  }

  struct Disk {
    int vol, node, offset;
    bool isCatalog;
  };
  struct Node {
    int id;
    const char* name;
  };
  // The nodes and disks as system initialisation enters them, each disk's
  // "PDISK<vol>" device and then the five standard virtual devices, in
  // their order, through AddVDevice.
  static void standardDevices(NewCatalog& c, const std::vector<Node>& nodes,
                              const std::vector<Disk>& disks) {
    for (const Node& n : nodes) {
      int count = 0;
      for (const Disk& d : disks) count += d.node == n.id;
      addNode(c, n.id, n.name, count);
    }
    for (const Disk& d : disks) addDisk(c, d.vol, d.node, d.offset, d.isCatalog);
    for (const Disk& d : disks) {
      int id = d.vol;
      ASSERT_EQ(c.AddVDevice(("PDISK" + std::to_string(d.vol)).c_str(), id, 1, &d.vol, "TERMINAL"),
                0)
          << internalText();
    }
    std::vector<int> cat, dat, all, perNode, perPhy;
    for (const Disk& d : disks) {
      all.push_back(d.vol);
      if (d.isCatalog)
        cat.assign(1, d.vol);
      else
        dat.push_back(d.vol);
    }
    if (disks.size() == 1) dat = all;
    std::vector<std::string> names;
    for (const Node& n : nodes) {
      int last = -1;
      for (const Disk& d : disks)
        if (d.node == n.id) last = d.vol;
      if (last < 0) continue;
      perNode.push_back(last);
      bool seen = false;
      for (const std::string& s : names) seen |= s == n.name;
      if (!seen) {
        names.emplace_back(n.name);
        perPhy.push_back(last);
      }
    }
    ASSERT_EQ(addStandardDevices(c, cat, dat, all, perNode, perPhy), 0) << internalText();
  }

  static std::vector<int> values(Int4OneDArray* a) {
    std::vector<int> out(a == nullptr ? 0 : a->dim());
    for (unsigned i = 0; i < out.size(); ++i) EXPECT_EQ(a->getVal(i, out[i]), 0);
    return out;
  }
  // The map's nodes as 32-bit transfer words.
  static std::vector<uint32_t> words(const partition_map_t& m) {
    std::vector<uint32_t> out;
    for (int i = 0; i < m.node_count(); ++i) out.push_back(m[i].word());
    return out;
  }
  template <class R>
  static void rowsWhere(NewCatalog& c, CatalogArray<R>& out, int attr, const baseAdt& v) {
    ASSERT_EQ(NewCatalogTestAccess::Select(c, out, attr, AdtInfo::_eq, v), 0) << internalText();
  }
  template <class R>
  static int countAll(NewCatalog& c) {
    CatalogArray<R> all;
    Int4Adt any(0);
    EXPECT_EQ(NewCatalogTestAccess::Select(c, all, 0, AdtInfo::_noop, any), 0) << internalText();
    return all.GetNumberElements();
  }

  PComm comm;
  SavedDeviceIds saved;
};

}  // namespace catalog_testing
