// The session catalog's device maps: a physical disk or a virtual device
// turned into the partition map of the disks it covers, a virtual device
// found by name, and the physical device at a node's disk index. Every
// lookup is a scan of a small relation of the system catalog; virtual
// devices by id are kept in the virtual-device cache, whose rows never go
// stale (a changed device is a new row with a new id).
#include <cstring>
#include <vector>

#include "boot/device_rows.h"
#include "core/new_catalog.h"
#include "error.h"
#include "integer_adt.h"
#include "pcomm.h"
#include "save_error.h"
#include "string_adt.h"

namespace {

// Membership is acyclic when every row was written by this catalog; a
// damaged relation could still name a device inside itself.
constexpr int kMaxMemberDepth = 64;

// The stored LOCATION over the nodes it covers; a row covering nodes the
// map lacks is refused before anything is copied.
int copyLocation(CvdevicesInfo& vd, int devId, partition_map_t& map) {
  Int4OneDArray* location = vd.get_location();
  const int n = device_rows::entries(location);
  // Read in place from the local chunk; copied out element by element only
  // for an array held elsewhere.
  const int* words = nullptr;
  std::vector<int> copied;
  if (n > 0 && location->localElementCount() >= static_cast<uint64_t>(n) &&
      location->localData() != nullptr) {
    words = location->localData();
  } else {
    copied.resize(static_cast<size_t>(n));
    if (int e = device_rows::firstEntries(location, n, copied.data(), __FILE_NAME__, __LINE__))
      return e;
    words = copied.data();
  }
  for (int i = map.node_count(); i < n; ++i) {
    if (words[i] != 0) {
      IntError(tarvPART_CAT_CORRUPT)
          << ELoc(__FILE_NAME__, __LINE__) << "Virtual device " << devId << " covers node " << i
          << ", outside a map of " << map.node_count() << " nodes";
      return tarvPART_CAT_CORRUPT;
    }
  }
  for (int i = 0; i < n && i < map.node_count(); ++i) map[i].import(words[i]);
  return 0;
}

}  // namespace

// Not traced here: a virtual id without its row is 81 with the error
// manager untouched, for the caller to report.
int NewCatalog::GetDevMap(int devId, partition_map_t& map, bool expand) {
  return devMapAt(devId, map, expand, 0);
}

int NewCatalog::devMapAt(int devId, partition_map_t& map, bool expand, int depth) {
  if (devId <= 9999) {
    CatalogArray<CdevicesInfo> dev;
    Int4Adt id(devId);
    if (int e = Select(dev, CdevicesInfo::e_vol, AdtInfo::_eq, id))
      return traceError(e, __FILE__, __LINE__);
    if (dev.GetNumberElements() != 1) {
      IntError(tarvDEV_NOT_FOUND) << ELoc(__FILE_NAME__, __LINE__) << "Physical device " << devId;
      return tarvDEV_NOT_FOUND;
    }
    const int node = dev[0].get_nodeId();
    const int offset = dev[0].get_offset();
    vol_map_t* v = map.node(node);
    // The map has no place for such a disk: refused, never written beside it.
    if (v == nullptr || offset < 0 || offset >= vol_map_t::max_vols) {
      IntError(tarvPART_CAT_CORRUPT)
          << ELoc(__FILE_NAME__, __LINE__) << "Physical device " << devId << " lies on node "
          << node << " at disk " << offset << ", outside a map of " << map.node_count()
          << " nodes of 32 disks";
      return tarvPART_CAT_CORRUPT;
    }
    v->set(offset);
    return 0;
  }

  // The usual answer: a cached row's stored location, read in place.
  if (!expand) {
    if (CatalogArray<CvdevicesInfo>* hit = vdevicesCache.Peek(CacheKey(devId))) {
      if (hit->GetNumberElements() != 1) return tarvVDEV_NOT_FOUND;
      return copyLocation((*hit)[0], devId, map);
    }
  }
  CatalogArray<CvdevicesInfo> row;
  if (!vdevicesCache.Find(CacheKey(devId), row)) {
    Int4Adt id(devId);
    if (int e = Select(row, CvdevicesInfo::e_vdId, AdtInfo::_eq, id))
      return traceError(e, __FILE__, __LINE__);
    if (row.GetNumberElements() != 1) return tarvVDEV_NOT_FOUND;
    vdevicesCache.Add(CacheKey(devId), row, false);
  } else if (row.GetNumberElements() != 1) {
    return tarvVDEV_NOT_FOUND;
  }
  CvdevicesInfo& vd = row[0];
  if (!expand) return copyLocation(vd, devId, map);

  if (depth >= kMaxMemberDepth) {
    IntError(tarvPART_CAT_CORRUPT)
        << ELoc(__FILE_NAME__, __LINE__) << "Virtual device " << devId
        << " has members nested more than " << kMaxMemberDepth << " deep";
    return tarvPART_CAT_CORRUPT;
  }
  // The row stays alive through the recursion: this array shares its block.
  Int4OneDArray* parts = vd.get_parts();
  const int members = vd.get_subCount();
  for (int i = 0; i < members; ++i) {
    int member = 0;
    if (int e = device_rows::entry(parts, i, member, __FILE_NAME__, __LINE__)) return e;
    if (int e = devMapAt(member, map, true, depth + 1)) return traceError(e, __FILE__, __LINE__);
  }
  return 0;
}

int NewCatalog::GetDevMap(const char* name, partition_map_t& map, int& vdId, bool expand) {
  if (name == nullptr) {
    IntError(tarvVDEV_NOT_FOUND) << ELoc(__FILE_NAME__, __LINE__)
                                 << "Virtual device without a name";
    return tarvVDEV_NOT_FOUND;
  }
  CatalogArray<CvdevicesInfo> rows;
  StringAdt value(name);
  if (int e = Select(rows, CvdevicesInfo::e_name, AdtInfo::_eq, value))
    return traceError(e, __FILE__, __LINE__);
  const int n = rows.GetNumberElements();
  if (n == 0) {
    IntError(tarvVDEV_NOT_FOUND) << ELoc(__FILE_NAME__, __LINE__) << "Virtual device " << name;
    return tarvVDEV_NOT_FOUND;
  }
  int id = rows[0].get_vdId();
  // A growing standard device's current row is its newest.
  if (device_rows::isGrowingStandardName(name)) {
    for (int i = 1; i < n; ++i)
      if (rows[i].get_vdId() > id) id = rows[i].get_vdId();
  }
  vdId = id;
  map.clear();
  if (int e = GetDevMap(id, map, expand)) return traceError(e, __FILE__, __LINE__);
  return 0;
}

int NewCatalog::IsAllDevicesRow(int vdId, bool& yes) {
  yes = false;
  CatalogArray<CvdevicesInfo> rows;
  Int4Adt value(vdId);
  if (int e = Select(rows, CvdevicesInfo::e_vdId, AdtInfo::_eq, value))
    return traceError(e, __FILE__, __LINE__);
  for (int i = 0; i < rows.GetNumberElements(); ++i) {
    const char* name = rows[i].get_name();
    if (name != nullptr && std::strcmp(name, ALL_VDEV_NAME) == 0) yes = true;
  }
  return 0;
}

int NewCatalog::GetVDevIdForDev(int node, int offset, int& devId, bool& found) {
  found = false;
  // Taken before the read: a change made while it runs leaves it unkept.
  const uint64_t since = catalogRowsGeneration().load();
  if (since != diskDevicesSince) diskDevices.clear();
  for (const DiskDevice& d : diskDevices) {
    if (d.node != node || d.offset != offset) continue;
    found = d.found;
    if (found) devId = d.devId;
    return 0;
  }
  CatalogArray<CdevicesInfo> devs;
  Int4Adt value(node);
  if (int e = Select(devs, CdevicesInfo::e_nodeId, AdtInfo::_eq, value))
    return traceError(e, __FILE__, __LINE__);
  DiskDevice answer{node, offset, 0, false};
  for (int i = devs.GetNumberElements() - 1; i >= 0; --i) {
    if (devs[i].get_offset() == offset) {
      answer.devId = devs[i].get_vol();
      answer.found = true;
      break;
    }
  }
  if (answer.found) devId = answer.devId;
  found = answer.found;
  diskDevicesSince = since;
  diskDevices.push_back(answer);
  return 0;
}
