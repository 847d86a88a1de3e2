// The store and device nodes: their bodies, the catalog work of stores,
// virtual devices and relations laid on a device while the plan is read,
// and the AddDevice of a new disk.
#include "device_nodes.h"

#include <cstring>
#include <memory>

#include "core/new_catalog.h"
#include "facade/session_catalog.h"
#include "framework/add_device.h"
#include "framework/cluster_port.h"
#include "framework/session_access.h"
#include "plan_build.h"
#include "plan_read.h"

namespace {

// On a nonzero return cat is null, so callers leave before touching it. The error saved is
// tarvDB_NOT_OPEN.
int needCatalog(SessionCatalog*& cat) {
  cat = sessionCatalog();
  if (cat == nullptr) return saveError(tarvDB_NOT_OPEN, __FILE_NAME__, __LINE__);
  return 0;
}

// The disks a map sets on its first nodes nodes.
int32_t disksOn(const partition_map_t& map, int nodes) {
  // The walk ends at the smaller of nodes and the map's own node count, so a larger nodes never
  // indexes past the map. With disks 0 and 1 on node 0 and disk 1 on node 1, nodes = 2 gives 2 + 1
  // = 3 and nodes = 1 gives 2.
  int32_t n = 0;
  for (int node = 0; node < nodes && node < map.node_count(); ++node) n += map[node].count(32);
  return n;
}

}  // namespace

// ---- CREATEPERMSTORE

int VirtualCreatePermStore::initialize(std::istream& plan, int count, RealOperator** inputs) {
  // The reads consume the stream, so their order is the plan's format: relation, store, device.
  // The relation's name goes into the inherited outRelName.
  if (const int rc = initializeInputs(count, inputs)) return PLAN_CALLED(rc);
  if (const int rc = readPlanName(plan, outRelName)) return PLAN_CALLED(rc);
  if (const int rc = readPlanName(plan, storeName)) return PLAN_CALLED(rc);
  if (const int rc = readPlanName(plan, deviceName)) return PLAN_CALLED(rc);
  return 0;
}

int VirtualCreatePermStore::replaceOperator(RealOperator*& first, RealOperator*& last,
                                            Alist_t<char_array_t>&) {
  // Both stay null on success too: the work is done in the catalog right here, and no operator is
  // left to schedule.
  first = last = nullptr;
  SessionCatalog* cat = nullptr;
  if (const int rc = needCatalog(cat)) return rc;
  NewCatalog* nc = cat->GetNewCatalog();
  // The store is entered before its partitioning is worked out, so an error from any later step
  // returns with the store already in the catalog.
  if (const int rc = nc->CreateStore(outRelName, storeName)) return PLAN_CALLED(rc);
  PartRec rec = PartRec::null;
  // The relation's record is the starting point: its strategy and attribute carry over to the
  // store, and a device replaces only the map, the partition count and the device id.
  if (const int rc = cat->getPartitionInfo(outRelName, rec)) return PLAN_CALLED(rc);
  // "NULL" exactly, byte for byte: "null" names a device.
  if (std::strcmp(deviceName, "NULL") != 0) {
    int device = 0;
    if (const int rc = nc->GetDevMap(deviceName, rec.partMap, device, false))
      return PLAN_CALLED(rc);
    // Counts over the whole map, not just the cluster's nodes. A device with disk 1 on each of two
    // nodes gives 2 and is refused; disk 1 of node 1 alone gives 1 and passes.
    if (disksOn(rec.partMap, rec.partMap.node_count()) != 1)
      return saveError(tarvINVALID_DEV_TYPE, __FILE_NAME__, __LINE__);
    // One disk means one partition, whatever count came from the relation: a store of a relation
    // with two partitions still gets 1.
    rec.numParts = 1;
    rec.vdId = device;
  }
  // Written under the store's name, so the record of the relation itself stays as it was.
  if (const int rc = cat->setPartitionInfo(storeName, rec)) return PLAN_CALLED(rc);
  return 0;
}

// ---- CREATEPHYSICALDEVICE

void VirtualCreatePhysicalDevice::reset() {
  deviceId = nodeId = -1;
  size = 0;
  resetOwn();
}

int VirtualCreatePhysicalDevice::initialize(std::istream& plan, int count, RealOperator** inputs) {
  if (const int rc = initializeInputs(count, inputs)) return PLAN_CALLED(rc);
  // The bounds let the whole signed 32-bit range through. The order in the text is id, virtual
  // device name, path, node, size, kind.
  if (const int rc = readPlanInt(plan, INT32_MIN, INT32_MAX, deviceId)) return PLAN_CALLED(rc);
  if (const int rc = readPlanName(plan, outRelName)) return PLAN_CALLED(rc);
  if (const int rc = readPlanName(plan, deviceName)) return PLAN_CALLED(rc);
  if (const int rc = readPlanInt(plan, INT32_MIN, INT32_MAX, nodeId)) return PLAN_CALLED(rc);
  // The size is unsigned and may pass INT32_MAX, so it is read as a word and parsed apart from the
  // signed numbers: 4294967295 is accepted, while 4294967296 and -10 make the plan corrupt.
  char_array_t word;
  if (const int rc = readPlanName(plan, word)) return PLAN_CALLED(rc);
  if (!plan_build::parseCount(word, UINT32_MAX, size))
    return saveError(tarvCORRUPT_ASCII_PLAN, __FILE_NAME__, __LINE__);
  if (const int rc = readPlanName(plan, kind)) return PLAN_CALLED(rc);
  return 0;
}

int VirtualCreatePhysicalDevice::replaceOperator(RealOperator*& first, RealOperator*& last,
                                                 Alist_t<char_array_t>&) {
  first = last = nullptr;
  if (const int rc = plan_build::refuseUnlessAdministrator("creates physical devices")) return rc;
  // The flag AddDevice takes: 1 for a tape, 0 for a disk. The comparison is exact, so "disk" is
  // refused.
  int tape = 0;
  if (std::strcmp(kind, "TAPE") == 0)
    tape = 1;
  else if (std::strcmp(kind, "DISK") != 0)
    return saveError(tarvINVALID_DEV_TYPE, __FILE_NAME__, __LINE__);
  // The empty path has a test of its own, so its refusal does not hang on what insideRoot answers
  // for it.
  if (deviceName.data[0] == '\0' || !plan_build::insideRoot(deviceName)) {
    IntError(tarvBAD_PARAMS) << "the device '" << deviceName.data
                             << "' is not a path inside the data directory "
                             << ELoc(__FILE_NAME__, __LINE__);
    return tarvBAD_PARAMS;
  }
  // The smart pointer owns the operator until initialize succeeds, so an error return frees it.
  auto op = std::make_unique<AddDevice>();
  // The node goes before the device id, the reverse of the plan's order. Both are int32_t, so a
  // swap would compile unnoticed. The final true asks for the device to be formatted.
  if (const int rc = op->initialize(nodeId, deviceId, deviceName, size, tape, outRelName, true))
    return PLAN_CALLED(rc);
  // Ownership passes to the caller; first and last name the same operator, a chain of one.
  first = last = op.release();
  return 0;
}

// ---- CREATEVIRTUALDEVICE

void VirtualCreateVirtualDevice::reset() {
  members.clear();
  resetOwn();
}

int VirtualCreateVirtualDevice::initialize(std::istream& plan, int count, RealOperator** inputs) {
  if (const int rc = initializeInputs(count, inputs)) return PLAN_CALLED(rc);
  if (const int rc = readPlanName(plan, outRelName)) return PLAN_CALLED(rc);
  int32_t n = 0;
  if (const int rc = readPlanInt(plan, 0, INT32_MAX, n)) return PLAN_CALLED(rc);
  // Emptied first, so that reading a second plan into the same node does not append to the old
  // names.
  members.clear();
  for (int32_t i = 0; i < n; ++i)
    if (const int rc = readPlanName(plan, members.emplace_back())) return PLAN_CALLED(rc);
  // With a count of 0 the loop takes nothing, and the token right after the count is the strategy.
  if (const int rc = readPlanName(plan, strategy)) return PLAN_CALLED(rc);
  return 0;
}

int VirtualCreateVirtualDevice::replaceOperator(RealOperator*& first, RealOperator*& last,
                                                Alist_t<char_array_t>&) {
  first = last = nullptr;
  if (const int rc = plan_build::refuseUnlessAdministrator("creates virtual devices")) return rc;
  // A terminal device takes the id it is given: only AddDevice, which
  // gives it its disk's, makes one.
  if (std::strcmp(strategy, "TERMINAL") == 0) {
    IntError(tarvBAD_PARAMS) << "a TERMINAL virtual device comes only with its physical device "
                             << ELoc(__FILE_NAME__, __LINE__);
    return tarvBAD_PARAMS;
  }
  SessionCatalog* cat = nullptr;
  if (const int rc = needCatalog(cat)) return rc;
  // Receives the id of the new device, which this node does not use further.
  int id = -1;
  if (const int rc = cat->GetNewCatalog()->AddVDevice(
          outRelName, id, static_cast<int>(members.size()), members.data(), strategy))
    return PLAN_CALLED(rc);
  return 0;
}

// ---- PUTEXTENTONDEVICE

int VirtualPutExtentOnDevice::initialize(std::istream& plan, int count, RealOperator** inputs) {
  if (const int rc = initializeInputs(count, inputs)) return PLAN_CALLED(rc);
  if (const int rc = readPlanName(plan, outRelName)) return PLAN_CALLED(rc);
  if (const int rc = readPlanName(plan, deviceName)) return PLAN_CALLED(rc);
  return 0;
}

int VirtualPutExtentOnDevice::replaceOperator(RealOperator*& first, RealOperator*& last,
                                              Alist_t<char_array_t>&) {
  first = last = nullptr;
  if (const int rc = plan_build::refuseUnlessAdministrator("puts relations on devices")) return rc;
  SessionCatalog* cat = nullptr;
  if (const int rc = needCatalog(cat)) return rc;
  ExtentRec extent;
  // Only the return code matters here: an unknown relation ends with this lookup's error, before
  // its stores are asked for tuples.
  if (const int rc = cat->getExtentRec(outRelName, extent)) return PLAN_CALLED(rc);
  if (const int rc = plan_build::refuseCatalogRelation(outRelName, "moves")) return rc;
  bool holds = false;
  if (const int rc = plan_build::storesHoldTuples(outRelName, holds)) return PLAN_CALLED(rc);
  if (holds) {
    IntError(tarvBAD_PARAMS) << "the relation " << outRelName.data
                             << " holds tuples and stays where it lies "
                             << ELoc(__FILE_NAME__, __LINE__);
    return tarvBAD_PARAMS;
  }
  PartRec rec = PartRec::null;
  // The old record is read first so that strategy and attribute survive; just the map, the device
  // id and the partition count are replaced below.
  if (const int rc = cat->getPartitionInfo(outRelName, rec)) return PLAN_CALLED(rc);
  if (const int rc = cat->GetNewCatalog()->GetDevMap(deviceName, rec.partMap, rec.vdId, false))
    return PLAN_CALLED(rc);
  // Counts the disks on the cluster's own nodes, though the stored map keeps the bits of the
  // others. A device with two disks on node 0 and one on node 1 gives 3 partitions on two nodes
  // and 2 on one.
  rec.numParts = disksOn(rec.partMap, ClusterPort::current().numLocals());
  if (const int rc = cat->setPartitionInfo(outRelName, rec)) return PLAN_CALLED(rc);
  return 0;
}
