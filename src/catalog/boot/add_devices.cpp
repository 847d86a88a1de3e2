// The session catalog's device writers: a disk added to a node and to the
// growing standard virtual devices, virtual devices created from members
// or extended by one, the highest virtual device id, and the virtual
// device covering exactly a map.
//
// Invariants:
//   1. A virtual device row is never rewritten: an extension is a new row
//      of the same name with a fresh id, and the newest row is current.
//   2. AddDevice holds SYS_DEVICES exclusively to the end of its
//      transaction, so adding disks is serialised across sessions, and
//      the standard ids and the cluster's maps move only when that
//      transaction commits; after an abort they are as they were.
#include <algorithm>
#include <cstring>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "bpthread.h"
#include "boot/device_rows.h"
#include "core/new_catalog.h"
#include "error.h"
#include "extent_rec.h"
#include "integer_adt.h"
#include "interface/sm.h"
#include "pcomm.h"
#include "plan_token.h"
#include "save_error.h"
#include "string_adt.h"
#include "xct/xct.h"

namespace {

constexpr const char* kTerminal = "TERMINAL";
constexpr int kMaxPhysicalId = 9999;

// What a committed AddDevice changes outside the catalog: the ids of the
// newest SYS_ALL_DEV and SYS_DATA_DEV rows and the disk's bit in the
// cluster's maps. It follows its transaction and goes with its end.
class DeviceCommit : public xct_dependent_t {
 public:
  DeviceCommit(xct_t* x, PComm* comm, int node, int offset, int allId, int datId)
      : xct_dependent_t(x),
        _comm(comm),
        _node(node),
        _offset(offset),
        _allId(allId),
        _datId(datId) {}

  void xct_state_changed(xct_state_t, xct_state_t now) override {
    if (now == xct_committing || now == xct_chaining) _committing = true;
    // A commit whose record could not be written turns into an abort.
    if (now == xct_aborting) _committing = false;
    if (now != xct_ended) return;
    if (_committing) apply();
    // The transaction's walk steps past its current dependent before
    // calling it, so this one may leave the list here.
    delete this;
  }

 private:
  void apply() const {
    // Ids only grow; several devices added in one transaction report in
    // any order.
    NewCatalog::ALL_VDID = std::max(NewCatalog::ALL_VDID, _allId);
    NewCatalog::DAT_VDID = std::max(NewCatalog::DAT_VDID, _datId);
    if (_comm == nullptr) return;
    if (vol_map_t* v = _comm->devMap.node(_node)) v->set(_offset);
    if (vol_map_t* v = _comm->datDevMap.node(_node)) v->set(_offset);
  }

  PComm* _comm;
  int _node;
  int _offset;
  int _allId;
  int _datId;
  bool _committing = false;
};

PComm* callersComm() {
  bpthread_t* t = bpthread_t::me();
  return t != nullptr ? t->myPComm() : nullptr;
}

int lockDevices(CatalogOps& ops) {
  stid_t devices;
  const std::string name = std::string(GlobalCatName) + "." + CdevicesInfo::relName;
  if (int e = ops.fnameToFid(name.c_str(), devices)) return traceError(e, __FILE__, __LINE__);
  w_rc_t rc = os_m::lock(lockid_t(devices), EX, t_long, WAIT_SPECIFIED_BY_XCT);
  if (rc.is_error()) {
    SMError(rc) << ELoc(__FILE_NAME__, __LINE__);
    return tarvSM_ERROR;
  }
  return 0;
}

int badArgument(const char* what, int line) {
  IntError(tarvBAD_PARAMS) << ELoc(__FILE_NAME__, line) << what;
  return tarvBAD_PARAMS;
}

}  // namespace

int NewCatalog::AddDevice(const char* name, int devId, int nodeId, int size, int deviceType) {
  if (name == nullptr) return badArgument("a device needs a name", __LINE__);
  // Ids above the physical range name virtual devices: such a disk could
  // never be found again.
  if (devId < 0 || devId > kMaxPhysicalId) {
    IntError(tarvBAD_PARAMS) << ELoc(__FILE_NAME__, __LINE__) << "Physical device id " << devId
                             << " outside 0 to " << kMaxPhysicalId;
    return tarvBAD_PARAMS;
  }
  if (int e = lockDevices(catops)) return traceError(e, __FILE__, __LINE__);

  CatalogArray<CnodesInfo> nodes;
  Int4Adt nodeValue(nodeId);
  if (int e = Select(nodes, CnodesInfo::e_nodeId, AdtInfo::_eq, nodeValue))
    return traceError(e, __FILE__, __LINE__);
  if (nodes.GetNumberElements() != 1) {
    IntError(tarvNODE_NOT_FOUND) << ELoc(__FILE_NAME__, __LINE__) << "Node " << nodeId;
    return tarvNODE_NOT_FOUND;
  }
  const int offset = nodes[0].get_devCount();
  if (offset >= vol_map_t::max_vols) {
    IntError(tarvINTERNAL_OVERFLOW) << ELoc(__FILE_NAME__, __LINE__) << "Node " << nodeId << " has "
                                    << offset << " disks, the most a node holds";
    return tarvINTERNAL_OVERFLOW;
  }
  if (offset < 0) {
    IntError(tarvPART_CAT_CORRUPT)
        << ELoc(__FILE_NAME__, __LINE__) << "Node " << nodeId << " counts " << offset << " disks";
    return tarvPART_CAT_CORRUPT;
  }

  CatalogArray<CdevicesInfo> existing;
  Int4Adt devValue(devId);
  if (int e = Select(existing, CdevicesInfo::e_vol, AdtInfo::_eq, devValue))
    return traceError(e, __FILE__, __LINE__);
  if (existing.GetNumberElements() > 0) {
    IntError(tarvDEV_EXISTS) << ELoc(__FILE_NAME__, __LINE__) << "Physical device id" << devId;
    return tarvDEV_EXISTS;
  }

  CdevicesInfo dev;
  dev.set_vol(devId);
  dev.set_name(name);
  dev.set_size(size);
  dev.set_deviceType(deviceType);
  dev.set_nodeId(nodeId);
  dev.set_offset(offset);
  dev.set_isCatalog(false);
  if (int e = catops.insert(dev, GlobalCatName)) return traceError(e, __FILE__, __LINE__);

  CnodesInfo node;
  if (int e = node.copy(nodes[0])) return traceError(e, __FILE__, __LINE__);
  node.set_devCount(offset + 1);
  const std::string pred = "= 0 0 BOOL 2 attribute NODEID relation $1 literal INT '" +
                           std::to_string(node.get_nodeId()) + "'\n";
  std::istringstream predicate(pred);
  if (int e = catops.remove(node, dbName, predicate)) return traceError(e, __FILE__, __LINE__);
  if (int e = catops.insert(node, dbName)) return traceError(e, __FILE__, __LINE__);

  // Extended from their newest rows, which the statics follow once
  // committed: a second disk in the same transaction extends the first's
  // rows, not the older ones.
  int allId = ALL_VDID;
  int datId = DAT_VDID;
  for (auto [standard, id] : {std::pair<const char*, int*>{ALL_VDEV_NAME, &allId},
                              std::pair<const char*, int*>{DAT_VDEV_NAME, &datId}}) {
    CatalogArray<CvdevicesInfo> rows;
    StringAdt value(standard);
    if (int e = Select(rows, CvdevicesInfo::e_name, AdtInfo::_eq, value))
      return traceError(e, __FILE__, __LINE__);
    for (int i = 0; i < rows.GetNumberElements(); ++i) *id = std::max(*id, rows[i].get_vdId());
    if (int e = AddSubVDevice(standard, *id, devId)) return traceError(e, __FILE__, __LINE__);
  }

  xct_t* x = xct();
  if (x == nullptr) {
    IntError(tarvFAILURE) << ELoc(__FILE_NAME__, __LINE__)
                          << "a device added outside a transaction";
    return tarvFAILURE;
  }
  new DeviceCommit(x, callersComm(), nodeId, offset, allId, datId);
  return 0;
}

int NewCatalog::AddSubVDevice(const char* name, int& vdId, int devId) {
  CatalogArray<CvdevicesInfo> rows;
  Int4Adt value(vdId);
  if (int e = Select(rows, CvdevicesInfo::e_vdId, AdtInfo::_eq, value))
    return traceError(e, __FILE__, __LINE__);
  if (rows.GetNumberElements() != 1) {
    IntError(tarvVDEV_NOT_FOUND) << ELoc(__FILE_NAME__, __LINE__) << "Virtual device " << name;
    return tarvVDEV_NOT_FOUND;
  }
  CvdevicesInfo& row = rows[0];
  const int n = std::max(row.get_subCount(), 0);
  std::vector<int> ids(static_cast<size_t>(n) + 1);
  if (int e = device_rows::firstEntries(row.get_parts(), n, ids.data(), __FILE_NAME__, __LINE__))
    return e;
  ids[static_cast<size_t>(n)] = devId;
  const std::string strategy = row.get_strategy() != nullptr ? row.get_strategy() : "";
  if (int e = AddVDevice(name, vdId, n + 1, ids.data(), strategy.c_str()))
    return traceError(e, __FILE__, __LINE__);
  return 0;
}

int NewCatalog::AddVDevice(const char* name, int& vdId, int count, const int* ids,
                           const char* strategy) {
  if (name == nullptr || strategy == nullptr)
    return badArgument("a virtual device needs a name and a strategy", __LINE__);
  if (count < 0 || (count > 0 && ids == nullptr))
    return badArgument("a virtual device's members are a count and as many ids", __LINE__);
  CatalogArray<CvdevicesInfo> same;
  StringAdt nameValue(name);
  if (int e = Select(same, CvdevicesInfo::e_name, AdtInfo::_eq, nameValue))
    return traceError(e, __FILE__, __LINE__);
  if (same.GetNumberElements() > 0 && !device_rows::isGrowingStandardName(name)) {
    IntError(tarvVDEV_EXISTS) << ELoc(__FILE_NAME__, __LINE__) << "Virtual device " << name;
    return tarvVDEV_EXISTS;
  }

  CvdevicesInfo row;
  Int4OneDArray* parts = BaseCatalogInfo::InitInt4OneDArray(count, ids);
  if (parts == nullptr) return traceError(tarvADT_ERROR, __FILE__, __LINE__);
  row.set_parts(parts);
  // Taken before the members are resolved; a failure below does not give
  // it back, so no id is ever handed out twice.
  if (std::strcmp(strategy, kTerminal) != 0) vdId = CUR_MAX_VDID++;

  partition_map_t map(PComm::node_count());
  for (int i = 0; i < count; ++i) {
    if (int e = GetDevMap(ids[i], map, true)) return traceError(e, __FILE__, __LINE__);
  }
  Int4OneDArray* location = nullptr;
  if (int e = PartRec::MapToArray(map, PComm::node_count(), location))
    return traceError(e, __FILE__, __LINE__);
  row.set_location(location);
  row.set_name(name);
  row.set_vdId(vdId);
  row.set_subCount(count);
  row.set_strategy(strategy);
  if (int e = catops.insert(row, GlobalCatName)) return traceError(e, __FILE__, __LINE__);
  return 0;
}

int NewCatalog::AddVDevice(const char* name, int& vdId, int count, const char_array_t* names,
                           const char* strategy) {
  if (count < 0 || (count > 0 && names == nullptr))
    return badArgument("a virtual device's members are a count and as many names", __LINE__);
  std::vector<int> ids(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    const char* member = names[i];
    CatalogArray<CvdevicesInfo> rows;
    StringAdt value(member);
    if (int e = Select(rows, CvdevicesInfo::e_name, AdtInfo::_eq, value))
      return traceError(e, __FILE__, __LINE__);
    // A standard name on several rows is refused: which one is meant is
    // not said.
    if (rows.GetNumberElements() != 1) {
      IntError(tarvVDEV_NOT_FOUND) << ELoc(__FILE_NAME__, __LINE__) << "Virtual device " << member;
      return tarvVDEV_NOT_FOUND;
    }
    ids[static_cast<size_t>(i)] = rows[0].get_vdId();
  }
  if (int e = AddVDevice(name, vdId, count, ids.data(), strategy))
    return traceError(e, __FILE__, __LINE__);
  return 0;
}

int NewCatalog::GetMaxVDid(int& maxId) {
  CatalogArray<CvdevicesInfo> rows;
  Int4Adt zero(0);
  if (int e = Select(rows, CvdevicesInfo::e_vdId, AdtInfo::_ge, zero))
    return traceError(e, __FILE__, __LINE__);
  if (rows.GetNumberElements() == 0) {
    IntError(tarvVDEV_NOT_FOUND) << ELoc(__FILE_NAME__, __LINE__) << "Empty device table ";
    return tarvVDEV_NOT_FOUND;
  }
  int id = rows[0].get_vdId();
  for (int i = 1; i < rows.GetNumberElements(); ++i) id = std::max(id, rows[i].get_vdId());
  maxId = id;
  return 0;
}

int NewCatalog::GetVDevIdForMap(const partition_map_t& map, int& vdId, bool& found) {
  found = false;
  Int4OneDArray* location = nullptr;
  if (int e = PartRec::MapToArray(map, PComm::node_count(), location))
    return traceError(e, __FILE__, __LINE__);
  CatalogArray<CvdevicesInfo> rows;
  const int e = Select(rows, CvdevicesInfo::e_location, AdtInfo::_eq, *location);
  delete location;
  if (e != 0) return traceError(e, __FILE__, __LINE__);
  if (rows.GetNumberElements() > 0) {
    vdId = rows[0].get_vdId();
    found = true;
  }
  return 0;
}

int NewCatalog::CreateVDevIdForMap(const partition_map_t&, int&, bool) { return 0; }
