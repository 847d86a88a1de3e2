// System initialisation: the system catalog of a fresh installation, made
// from the built-in load images and the cluster description files, with
// its catalog indexes, the administrator's password, a terminal virtual
// device per disk and the five standard virtual devices.
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "access/cat_users.h"
#include "bool_adt.h"
#include "config_info.h"
#include "boot/cluster_description.h"
#include "core/new_catalog.h"
#include "error.h"
#include "extent_rec.h"
#include "facade/temporary_catalog.h"
#include "integer_adt.h"
#include "pcomm.h"
#include "records/catalog_info_types.h"
#include "save_error.h"
#include "w_autodel.h"
#include "w_hash.h"

namespace {

const char* textOrEmpty(const char* s) { return s != nullptr ? s : ""; }

// The node table groups nodes by machine: a key is a node's NAME (not
// owned: it points into the selected SYS_NODES rows).
struct node_t {
  const char* name = nullptr;
  bool operator==(const node_t& o) const {
    return std::strcmp(textOrEmpty(name), textOrEmpty(o.name)) == 0;
  }
};

int hash(const node_t& n) { return ::hash(textOrEmpty(n.name)); }

// One per node, indexed by NODEID: vol is the last device in file order on
// the node.
struct node_entry_t {
  node_t node;
  int32_t vol = 0;
  w_link_t link;
};

using node_table_t = w_hash_t<node_entry_t, node_t>;

}  // namespace

void NewCatalog::openSystemCatalogForBoot() {
  // No catalog index may exist yet, and the system catalog is not entered
  // in the registry of open databases.
  UseIndices(false);
  std::snprintf(dbName, sizeof(dbName), "%s", GlobalCatName);
  isOpen = true;
}

int NewCatalog::buildCatalogIndices(CatalogOps& ops, bool bindGlobal) {
  CatalogArray<CrelationsInfo> relations;
  BoolAdt yes(true);
  if (int e = Select(relations, CrelationsInfo::e_isSystem, AdtInfo::_eq, yes))
    return traceError(e, __FILE__, __LINE__);
  for (int i = 0; i < relations.GetNumberElements(); ++i) {
    const char* name = textOrEmpty(relations[i].get_name());
    if (std::strncmp(name, "SYS_V_", 6) == 0) continue;
    if (int e = ops.BuildIndices(name, bindGlobal && relations[i].get_isGlobal()))
      return traceError(e, __FILE__, __LINE__);
  }
  return 0;
}

int NewCatalog::systemInit(const std::string& nodeFile, const std::string& deviceFile,
                           const std::string& passwordFile) {
  const int numLocals = PComm::node_count();
  // The files come from outside: refused whole before anything is made
  // from them.
  {
    std::vector<ClusterNode> nodes;
    std::vector<ClusterDevice> devices;
    if (int e =
            readClusterDescription(nodeFile.c_str(), deviceFile.c_str(), numLocals, nodes, devices))
      return traceError(e, __FILE__, __LINE__);
  }

  CatalogInfoTypes types;
  TableCatalogSession tableSchema(GlobalCatName);
  CatalogOps ops(&tableSchema);
  for (int i = 0; i < CatalogInfoTypes::GetNumberOfTypes(); ++i) {
    BaseCatalogInfo& rec = *types.Types[i];
    const char* name = rec.relname();
    int e = 0;
    if (std::strcmp(name, CnodesInfo::relName) == 0)
      e = BaseCatalogInfo::systemInitLoad(rec, ops, nodeFile.c_str());
    else if (std::strcmp(name, CdevicesInfo::relName) == 0)
      e = BaseCatalogInfo::systemInitLoad(rec, ops, deviceFile.c_str());
    else
      e = rec.InitLoad(ops);
    if (e != 0) return traceError(e, __FILE__, __LINE__);
  }

  TemporaryCatalog temporary;
  NewCatalog& cat = temporary.catalog();
  cat.openSystemCatalogForBoot();

  // The catalog indexes of every stored relation, filled from the rows
  // just loaded.
  if (int e = cat.buildCatalogIndices(cat.catops, false)) return traceError(e, __FILE__, __LINE__);
  if (int e = installAdministratorPassword(cat.catops, passwordFile.c_str()))
    return traceError(e, __FILE__, __LINE__);

  // The configuration read back: the rows that take part, in file order.
  CatalogArray<CnodesInfo> nodes;
  CatalogArray<CdevicesInfo> devices;
  Int4Adt zero(0);
  if (int e = cat.Select(nodes, CnodesInfo::e_nodeId, AdtInfo::_ge, zero))
    return traceError(e, __FILE__, __LINE__);
  if (int e = cat.Select(devices, CdevicesInfo::e_vol, AdtInfo::_ge, zero))
    return traceError(e, __FILE__, __LINE__);
  const int n = nodes.GetNumberElements();
  const int d = devices.GetNumberElements();
  {
    // The sets below are indexed by these rows: what was stored is checked
    // again, as the files were.
    std::vector<ClusterNode> stored;
    std::vector<ClusterDevice> storedDevices;
    for (int i = 0; i < n; ++i) stored.push_back(clusterNodeOf(nodes[i]));
    for (int i = 0; i < d; ++i) storedDevices.push_back(clusterDeviceOf(devices[i]));
    if (int e = checkClusterDescription(stored, storedDevices, numLocals, CnodesInfo::relName,
                                        CdevicesInfo::relName))
      return traceError(e, __FILE__, __LINE__);
  }

  int catalogDevice = 0;
  std::vector<int> data;
  std::vector<int> all(static_cast<size_t>(d));
  std::vector<int> perNode(static_cast<size_t>(n));
  std::vector<int> perMachine;
  auto* entries = new node_entry_t[static_cast<size_t>(n)];
  w_auto_delete_array_t<node_entry_t> entriesHolder(entries);

  for (int m = 0; m < d; ++m) {
    CdevicesInfo& dev = devices[m];
    const int vol = dev.get_vol();
    const int node = dev.get_nodeId();
    char name[32];
    std::snprintf(name, sizeof(name), "PDISK%d", vol);
    partition_map_t map;
    map.init(numLocals);
    map[node].set(dev.get_offset());
    Int4OneDArray* location = nullptr;
    if (int e = PartRec::MapToArray(map, numLocals, location))
      return traceError(e, __FILE__, __LINE__);
    CvdevicesInfo row;
    row.set(name, vol, 1, "TERMINAL", BaseCatalogInfo::InitInt4OneDArray(1, &vol), location);
    if (int e = cat.catops.insert(row, GlobalCatName)) return traceError(e, __FILE__, __LINE__);
    if (dev.get_isCatalog()) catalogDevice = vol;
    if (!dev.get_isCatalog() || d == 1) data.push_back(vol);
    all[static_cast<size_t>(m)] = vol;
    perNode[static_cast<size_t>(node)] = vol;
    entries[node].vol = vol;
  }

  // One device per machine, in the table's order: buckets ascending, each
  // front to back. Nothing can fail between filling the table and the walk
  // that empties it, as its destruction requires.
  {
    node_table_t table(static_cast<unsigned long>(n), offsetof(node_entry_t, node),
                       offsetof(node_entry_t, link));
    for (int i = 0; i < n; ++i) {
      node_entry_t& e = entries[nodes[i].get_nodeId()];
      e.node.name = nodes[i].get_name();
      // A name seen before keeps its first node; the lookup moves that
      // entry to the front of its bucket.
      if (table.lookup(e.node) == nullptr) table.push(&e);
    }
    w_hash_i<node_entry_t, node_t> it(table);
    while (node_entry_t* e = it.next()) {
      perMachine.push_back(e->vol);
      table.remove(e);
    }
  }

  struct Standard {
    const char* name;
    int32_t& id;
    const std::vector<int>* members;
  };
  const std::vector<int> catalogSet(1, catalogDevice);
  const Standard standard[] = {{CAT_VDEV_NAME, CAT_VDID, &catalogSet},
                               {DAT_VDEV_NAME, DAT_VDID, &data},
                               {ALL_VDEV_NAME, ALL_VDID, &all},
                               {ALL_NODE_VDEV_NAME, ALL_NODE_VDID, &perNode},
                               {ALL_PHY_NODE_VDEV_NAME, ALL_PHY_NODE_VDID, &perMachine}};
  for (const Standard& s : standard) {
    if (int e = cat.AddVDevice(s.name, s.id, static_cast<int>(s.members->size()), s.members->data(),
                               "HORIZONTAL"))
      return traceError(e, __FILE__, __LINE__);
  }
  return 0;
}
