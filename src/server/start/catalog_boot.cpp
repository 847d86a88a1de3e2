// The catalog's boot over the catalog core: the system catalog made or
// restarted, a facade on it for the start-up's device maps and placement,
// and the registration answers made from the node and device rows.
#include "catalog_boot.h"

#include <cstring>
#include <utility>

#include "bpthread.h"
#include "caches/catalog_array.h"
#include "config_info.h"
#include "facade/session_catalog.h"
#include "records/catalog_records.h"
#include "save_error.h"
#include "storage/catalog_ops.h"
#include "storage/table_catalog_session.h"
#include "valise.h"

// Runs the start-up's use of the catalog as one cycle: systemInit or restart prepares the system
// catalog, then both go through open, which installs a facade in the thread's client descriptor
// and reads the node and device rows into memory. getDevMaps and setCatPartInfo need that facade
// and fail with tarvDB_NOT_OPEN without it. packConfigInfo and addDevice work on the rows in
// memory alone, so they still serve after close.
CoreCatalogBoot::CoreCatalogBoot() = default;

CoreCatalogBoot::~CoreCatalogBoot() { close(); }

int CoreCatalogBoot::systemInit(const char* nodeFile, const char* deviceFile, int numLocals,
                                const char* passwordFile) {
  if (int r = SessionCatalog::initRootInfo(nodeFile, deviceFile,
                                           passwordFile != nullptr ? passwordFile : ""))
    return traceError(r, __FILE__, __LINE__);
  return open(numLocals);
}

int CoreCatalogBoot::restart(int numLocals) {
  if (int r = SessionCatalog::restart()) return traceError(r, __FILE__, __LINE__);
  return open(numLocals);
}

// Closing first lets restart be called again on the same object: otherwise _previous would be
// overwritten with this object's own facade, which is about to be destroyed. An error return
// further down leaves the new facade installed until close or the destructor.
int CoreCatalogBoot::open(int numLocals) {
  close();
  // The session comes first because the facade is built on a raw pointer to it.
  _schema = std::make_unique<TableCatalogSession>(GlobalCatName);
  _catalog = std::make_unique<SessionCatalog>(_schema.get());
  bpthread_t* self = bpthread_t::me();
  _cd = self != nullptr ? self->GetCd() : nullptr;
  if (_cd != nullptr) {
    _previous = _cd->catObj;
    _cd->catObj = _catalog.get();
  }
  if (int r = _catalog->openDb(GlobalCatName)) return traceError(r, __FILE__, __LINE__);

  CatalogOps ops;
  CatalogArray<CnodesInfo> nodes;
  CatalogArray<CdevicesInfo> devices;
  if (int r = ops.fillCache(nodes, *nodes.GetType(), GlobalCatName, 0, AdtInfo::_noop, nullptr))
    return traceError(r, __FILE__, __LINE__);
  if (int r = ops.fillCache(devices, *devices.GetType(), GlobalCatName, 0, AdtInfo::_noop, nullptr))
    return traceError(r, __FILE__, __LINE__);
  // The old rows are dropped only once both reads have succeeded, so a failed read keeps the
  // previous answers.
  _nodes.clear();
  _devices.clear();
  // Rows with a negative id are stored but no data server's: none is sent.
  for (int i = 0; i < nodes.GetNumberElements(); ++i)
    if (nodes[i].get_nodeId() >= 0) _nodes.push_back(clusterNodeOf(nodes[i]));
  for (int i = 0; i < devices.GetNumberElements(); ++i)
    if (devices[i].get_vol() >= 0) _devices.push_back(clusterDeviceOf(devices[i]));
  // What the catalog holds came from a file once and from a disk now: it
  // is checked again before a data server is answered from it.
  if (int r = checkClusterDescription(_nodes, _devices, numLocals, CnodesInfo::relName,
                                      CdevicesInfo::relName))
    return traceError(r, __FILE__, __LINE__);
  return 0;
}

void CoreCatalogBoot::close() {
  if (_catalog == nullptr) return;
  // The earlier catalog is put back only if the slot still holds this facade; a catalog installed
  // there since is left alone.
  if (_cd != nullptr && _cd->catObj == _catalog.get()) _cd->catObj = _previous;
  _cd = nullptr;
  _previous = nullptr;
  // Reverse order of open: the facade goes before the session it points to.
  _catalog.reset();
  _schema.reset();
}

int CoreCatalogBoot::getDevMaps(PComm& comm) {
  if (_catalog == nullptr) return saveError(tarvDB_NOT_OPEN, __FILE_NAME__, __LINE__);
  NewCatalog& c = *_catalog->GetNewCatalog();
  struct Standard {
    const char* name;
    partition_map_t& map;
    int32_t& id;
  } const standard[] = {{NewCatalog::ALL_VDEV_NAME, comm.devMap, NewCatalog::ALL_VDID},
                        {NewCatalog::CAT_VDEV_NAME, comm.catDevMap, NewCatalog::CAT_VDID},
                        {NewCatalog::DAT_VDEV_NAME, comm.datDevMap, NewCatalog::DAT_VDID}};
  for (const Standard& s : standard)
    if (int r = c.GetDevMap(s.name, s.map, s.id, false)) return traceError(r, __FILE__, __LINE__);
  return 0;
}

int CoreCatalogBoot::setCatPartInfo() {
  if (_catalog == nullptr) return saveError(tarvDB_NOT_OPEN, __FILE_NAME__, __LINE__);
  if (int r = _catalog->GetNewCatalog()->SetCatPartInfo()) return traceError(r, __FILE__, __LINE__);
  return 0;
}

namespace {

bool copy(char (&to)[config_node_t::text_size], const std::string& from) {
  // The terminating zero needs a place too: with a field of 256, 255 characters fit and 256 are
  // refused, leaving the field untouched.
  if (from.size() >= config_node_t::text_size) return false;
  std::memcpy(to, from.c_str(), from.size() + 1);
  return true;
}

}  // namespace

// Everything is gathered and checked before the first pack call, so an error return leaves both v
// and buf_size as they were.
int CoreCatalogBoot::packConfigInfo(int node, Valise& v, uint32_t& buf_size) {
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
  // Counted from the gathered records, not from a stored number: after addDevice gives a
  // one-device node another, this becomes 2.
  rec.dev_count = static_cast<int32_t>(devs.size());
  v.packNodeInfo(rec);
  for (const config_dev_t& d : devs) v.packDevInfo(d);
  // A negative size would wrap in the cast (-1 to 4294967295), so it is reported as 0; the packed
  // record keeps the stored value.
  buf_size = n->bufSize > 0 ? static_cast<uint32_t>(n->bufSize) : 0;
  return 0;
}

// Changes only the list in memory; the next successful read in open replaces it with the catalog's
// rows.
void CoreCatalogBoot::addDevice(const config_dev_t& d) {
  ClusterDevice dev;
  dev.vol = d.volid;
  dev.name = d.name;
  dev.size = d.size;
  dev.deviceType = d.type;
  dev.nodeId = d.node_id;
  dev.offset = d.offset;
  dev.isCatalog = d.is_catalog;
  _devices.push_back(std::move(dev));
}
