// The cluster part of the catalog's boot: the description files loaded into
// SYS_NODES and SYS_DEVICES at -f, the rows read back and checked at every
// start, the device maps and the registration answers made from them.
#include "catalog_boot.h"

#include <cstring>

#include "cat_users.h"
#include "catalog_array.h"
#include "catalog_ops.h"
#include "catalog_records.h"
#include "config_info.h"
#include "save_error.h"
#include "table_catalog_session.h"
#include "valise.h"

int ClusterCatalogBoot::systemInit(const char* nodeFile, const char* deviceFile, int numLocals,
                                   const char* passwordFile) {
  // Checked whole before anything is loaded: a bad description leaves no
  // half-filled catalog behind it (the caller's transaction aborts anyway).
  std::vector<ClusterNode> nodes;
  std::vector<ClusterDevice> devices;
  if (int r = readClusterDescription(nodeFile, deviceFile, numLocals, nodes, devices); r != 0) {
    return traceError(r, __FILE_NAME__, __LINE__);
  }
  CatalogOps ops;
  CnodesInfo n;
  CdevicesInfo d;
  const char* nf[1] = {nodeFile};
  const char* df[1] = {deviceFile};
  if (int r = ops.loadFile(GlobalCatName, n, 1, nf); r != 0) {
    return traceError(r, __FILE_NAME__, __LINE__);
  }
  if (int r = ops.loadFile(GlobalCatName, d, 1, df); r != 0) {
    return traceError(r, __FILE_NAME__, __LINE__);
  }
  // The accounts: the built-in rows, their indexes, then the
  // administrator's password in its one-way form.
  TableCatalogSession session(GlobalCatName);
  CatalogOps users(&session);
  CusersInfo u;
  CauthenticateInfo a;
  for (BaseCatalogInfo* rec :
       {static_cast<BaseCatalogInfo*>(&u), static_cast<BaseCatalogInfo*>(&a)}) {
    if (int r = rec->InitLoad(users); r != 0) return traceError(r, __FILE_NAME__, __LINE__);
    if (int r = users.BuildIndices(rec->relname(), false); r != 0) {
      return traceError(r, __FILE_NAME__, __LINE__);
    }
  }
  if (int r = installAdministratorPassword(users, passwordFile); r != 0) {
    return traceError(r, __FILE_NAME__, __LINE__);
  }
  return read(numLocals);
}

int ClusterCatalogBoot::restart(int numLocals) { return read(numLocals); }

int ClusterCatalogBoot::read(int numLocals) {
  CatalogOps ops;
  CatalogArray<CnodesInfo> nodes;
  CatalogArray<CdevicesInfo> devices;
  if (int r = ops.fillCache(nodes, *nodes.GetType(), GlobalCatName, 0, AdtInfo::_noop, nullptr);
      r != 0) {
    return traceError(r, __FILE_NAME__, __LINE__);
  }
  if (int r = ops.fillCache(devices, *devices.GetType(), GlobalCatName, 0, AdtInfo::_noop, nullptr);
      r != 0) {
    return traceError(r, __FILE_NAME__, __LINE__);
  }
  _nodes.clear();
  _devices.clear();
  auto text = [](const char* s) { return std::string(s != nullptr ? s : ""); };
  for (int i = 0; i < nodes.GetNumberElements(); ++i) {
    CnodesInfo& r = nodes[i];
    ClusterNode n;
    n.name = text(r.get_name());
    n.nodeId = r.get_nodeId();
    n.ipaddr = text(r.get_ipaddr());
    n.bufSize = r.get_bufSize();
    n.devCount = r.get_devCount();
    n.logSize = r.get_logsize();
    n.logDir = text(r.get_logdir());
    n.binDir = text(r.get_bindir());
    _nodes.push_back(std::move(n));
  }
  for (int i = 0; i < devices.GetNumberElements(); ++i) {
    CdevicesInfo& r = devices[i];
    ClusterDevice d;
    d.vol = r.get_vol();
    d.name = text(r.get_name());
    d.size = r.get_size();
    d.deviceType = r.get_deviceType();
    d.nodeId = r.get_nodeId();
    d.offset = r.get_offset();
    d.isCatalog = r.get_isCatalog();
    _devices.push_back(std::move(d));
  }
  // What the catalog holds came from a file once and from a disk now: it
  // is checked again before a data server is answered from it.
  const int r = checkClusterDescription(_nodes, _devices, numLocals, "SYS_NODES", "SYS_DEVICES");
  return r != 0 ? traceError(r, __FILE_NAME__, __LINE__) : 0;
}

int ClusterCatalogBoot::getDevMaps(PComm& comm) {
  for (const ClusterDevice& d : _devices) {
    // The check bounded both: nodes below the cluster's, disks 0..31.
    comm.devMap[d.nodeId].set(d.offset);
    (d.isCatalog ? comm.catDevMap : comm.datDevMap)[d.nodeId].set(d.offset);
  }
  return 0;
}

namespace {

bool copy(char (&to)[config_node_t::text_size], const std::string& from) {
  if (from.size() >= config_node_t::text_size) return false;
  std::memcpy(to, from.c_str(), from.size() + 1);
  return true;
}

}  // namespace

int ClusterCatalogBoot::packConfigInfo(int node, Valise& v, uint32_t& buf_size) {
  const ClusterNode* n = nullptr;
  for (const ClusterNode& c : _nodes) {
    if (c.nodeId == node) n = &c;
  }
  if (n == nullptr) return saveError(tarvNODE_NOT_FOUND, __FILE_NAME__, __LINE__);
  config_node_t rec;
  std::vector<config_dev_t> devs;
  bool fits = copy(rec.name, n->name) && copy(rec.ipaddr, n->ipaddr) &&
              copy(rec.log_dir, n->logDir) && copy(rec.bin_dir, n->binDir);
  for (const ClusterDevice& d : _devices) {
    if (d.nodeId != node) continue;
    config_dev_t dev;
    dev.volid = d.vol;
    fits = fits && copy(dev.name, d.name);
    dev.size = d.size;
    dev.type = d.deviceType;
    dev.node_id = d.nodeId;
    dev.offset = d.offset;
    dev.is_catalog = d.isCatalog;
    devs.push_back(dev);
  }
  if (!fits) return saveError(tarvCORRUPT_ARG_DATA, __FILE_NAME__, __LINE__);
  rec.node_id = n->nodeId;
  rec.buf_size = n->bufSize;
  rec.log_size = n->logSize;
  rec.dev_count = static_cast<int32_t>(devs.size());
  v.packNodeInfo(rec);
  for (const config_dev_t& d : devs) v.packDevInfo(d);
  buf_size = n->bufSize > 0 ? static_cast<uint32_t>(n->bufSize) : 0;
  return 0;
}
