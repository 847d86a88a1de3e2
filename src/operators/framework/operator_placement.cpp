// Placement: building placements from partitioning records, from the
// catalog's standard virtual devices and from other placements, and
// comparing and merging them.
#include "framework/operator_placement.h"

#include "core/new_catalog.h"
#include "error.h"
#include "facade/session_catalog.h"
#include "framework/cluster_port.h"
#include "framework/session_access.h"
#include "save_error.h"
#include "session/extent_rec.h"

namespace {

// The nodes of the cluster that a placement's map can hold.
int clusterNodes() {
  const int n = ClusterPort::current().numLocals();
  // The cap keeps every loop over cluster nodes inside a placement's map: a cluster of 100 nodes
  // counts as 64 here, one of 4 as 4.
  return n < Placement::kNodes ? n : Placement::kNodes;
}

// The disks of virtual device vdId from the session's catalog into a fresh
// map; 0, 13 without a catalog, or the catalog's error with a trace.
int deviceMap(int vdId, partition_map_t& map) {
  SessionCatalog* cat = sessionCatalog();
  if (cat == nullptr) return saveError(tarvDB_NOT_OPEN, __FILE_NAME__, __LINE__);
  map.init(Placement::kNodes);
  if (int e = cat->GetNewCatalog()->GetDevMap(vdId, map, false)) {
    Error(e) << "the disks of virtual device " << vdId << " " << ELoc(__FILE_NAME__, __LINE__);
    return e;
  }
  return 0;
}

}  // namespace

void Placement::init(const PartRec& rec) {
  // Starting from a fresh 64-node map drops the disks set before and fixes the size whatever the
  // record's map has, so a record with a 2-node map still yields 64 nodes.
  map.init(kNodes);
  map |= rec.partMap;
  // The count is the record's own figure and is not derived from the disks in the map.
  count = static_cast<uint32_t>(rec.numParts);
  vdId = rec.vdId;
}

int Placement::initFromDevice(int device) {
  // The device is read into a local map, so a failed lookup leaves map, count and vdId as they
  // were.
  partition_map_t m;
  if (int e = deviceMap(device, m)) return e;
  map = m;
  count = static_cast<uint32_t>(map.dev_set_count());
  vdId = device;
  return 0;
}

int Placement::initOnePerPhyNode() { return initFromDevice(NewCatalog::ALL_PHY_NODE_VDID); }

int Placement::initOnePerDisk() { return initFromDevice(NewCatalog::DAT_VDID); }

int Placement::initOnePerNode() {
  // Only a missing catalog leads to the fallback below; an error from a catalog that is present is
  // returned to the caller.
  if (sessionCatalog() != nullptr) return initFromDevice(NewCatalog::ALL_NODE_VDID);
  const int n = clusterNodes();
  map.init(kNodes);
  for (int i = 0; i < n; ++i) map[i].set(0);
  count = static_cast<uint32_t>(n);
  vdId = NewCatalog::ALL_NODE_VDID;
  return 0;
}

void Placement::initOnePerNode(const Placement& other) {
  const int n = clusterNodes();
  for (int i = 0; i < n; ++i) {
    const vol_map_t* theirs = other.map.node(i);
    // A node outside other's map gives null and an unused one an empty set; both are skipped, so
    // the search for the first set bit below has one to find.
    if (theirs == nullptr || theirs->isAllReset()) continue;
    // With disk 3 of node 1 already held and a count of 1, an other using disk 9 of node 0 and
    // disks 2 and 4 of node 3 adds disks 9 and 2, for a count of 3.
    map[i].set(theirs->findIndexOfNthSetBit(0));
    ++count;
  }
}

int Placement::initOnePerSystem() {
  partition_map_t data;
  if (int e = deviceMap(NewCatalog::DAT_VDID, data)) return e;
  for (int node = 0; node < data.node_count(); ++node) {
    // The first node with a disk ends the scan through one of the returns below, so the error
    // after the loop is reached only when every node is empty.
    if (data[node].isAllReset()) continue;
    const int disk = data[node].findIndexOfNthSetBit(0);
    if (int e = initOneDisk(static_cast<unsigned>(node), static_cast<unsigned>(disk))) {
      Error(e) << "called " << ELoc(__FILE_NAME__, __LINE__);
      return e;
    }
    return 0;
  }
  IntError(tarvDEV_NOT_FOUND) << "the data device has no disk to place one instance on "
                              << ELoc(__FILE_NAME__, __LINE__);
  return tarvDEV_NOT_FOUND;
}

int Placement::initOneDisk(unsigned node, unsigned disk) {
  // Both parameters are unsigned, so a negative number converted by a caller arrives as a huge one
  // and is refused here, before it can index the map.
  if (node >= static_cast<unsigned>(kNodes) || disk >= static_cast<unsigned>(vol_map_t::max_vols)) {
    IntError(tarvBAD_PARAMS) << "no disk " << disk << " of node " << node << " in a placement "
                             << ELoc(__FILE_NAME__, __LINE__);
    return tarvBAD_PARAMS;
  }
  // The device is settled in a local before the map is touched, so a catalog error leaves the
  // placement unchanged.
  int device = vdId;
  if (SessionCatalog* cat = sessionCatalog()) {
    int id = 0;
    bool found = false;
    if (int e = cat->GetNewCatalog()->GetVDevIdForDev(static_cast<int>(node),
                                                      static_cast<int>(disk), id, found)) {
      Error(e) << "called " << ELoc(__FILE_NAME__, __LINE__);
      return e;
    }
    if (found) device = id;
  }
  map[static_cast<int>(node)].set(static_cast<int>(disk));
  count = 1;
  vdId = device;
  return 0;
}

int Placement::checkClusterDisk(unsigned node, unsigned disk) {
  const int nodes = clusterNodes();
  if (node >= static_cast<unsigned>(nodes)) {
    IntError(tarvNODE_NOT_FOUND) << "no node " << node << " in a cluster of " << nodes << " nodes "
                                 << ELoc(__FILE_NAME__, __LINE__);
    return tarvNODE_NOT_FOUND;
  }
  // The range is tested first, so hasDisk() is asked only about disks below max_vols on a node the
  // check above accepted.
  if (disk >= static_cast<unsigned>(vol_map_t::max_vols) ||
      !ClusterPort::current().hasDisk(static_cast<int>(node), static_cast<int>(disk))) {
    IntError(tarvDEV_NOT_FOUND) << "no disk " << disk << " on node " << node << " "
                                << ELoc(__FILE_NAME__, __LINE__);
    return tarvDEV_NOT_FOUND;
  }
  return 0;
}

int Placement::initOneClusterDisk(unsigned node, unsigned disk) {
  if (int e = checkClusterDisk(node, disk)) return e;
  if (int e = initOneDisk(node, disk)) {
    Error(e) << "called " << ELoc(__FILE_NAME__, __LINE__);
    return e;
  }
  return 0;
}

int Placement::initOneDiskOf(unsigned node, unsigned disk, const Placement& relation,
                             const char* name) {
  // Checking the cluster first decides which error is reported: a node beyond it gives
  // tarvNODE_NOT_FOUND, not tarvFILE_NOT_FOUND.
  if (int e = checkClusterDisk(node, disk)) return e;
  const vol_map_t* lies = relation.map.node(static_cast<int>(node));
  if (lies == nullptr || !lies->isSet(static_cast<int>(disk))) {
    IntError(tarvFILE_NOT_FOUND) << "disk " << disk << " of node " << node << " holds no part of "
                                 << name << " " << ELoc(__FILE_NAME__, __LINE__);
    return tarvFILE_NOT_FOUND;
  }
  if (int e = initOneDisk(node, disk)) {
    Error(e) << "called " << ELoc(__FILE_NAME__, __LINE__);
    return e;
  }
  return 0;
}

void Placement::match(const Placement& other, bool& sameNodes, bool& sameDisks) const {
  // Differences only clear these flags, so two placements without disks match in both.
  sameNodes = sameDisks = true;
  const int n = clusterNodes();
  for (int i = 0; i < n; ++i) {
    const bool mine = map.is_node_set(i);
    const bool theirs = other.map.is_node_set(i);
    if (mine != theirs) {
      sameNodes = sameDisks = false;
      return;
    }
    // The loop goes on after a disk mismatch because a later node may still clear sameNodes. Disks
    // {0}, {1, 2} against {3}, {1} differ at node 0 yet end with sameNodes true.
    if (sameDisks && mine && map[i] != other.map[i]) sameDisks = false;
  }
}

Placement& Placement::operator|=(const Placement& other) {
  map |= other.map;
  // Recounting the merged map keeps shared disks from counting twice: disks 0 and 1 of node 0
  // merged with disk 1 of node 0 and disk 0 of node 2 give 3, not 4.
  count = static_cast<uint32_t>(map.dev_set_count());
  return *this;
}

unsigned Placement::nodeOpCount(unsigned node) const {
  const vol_map_t* v = map.node(static_cast<int>(node));
  return v != nullptr ? static_cast<unsigned>(v->count(vol_map_t::max_vols)) : 0;
}
