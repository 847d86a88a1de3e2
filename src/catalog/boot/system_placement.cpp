// The placement of the system catalog's relations, once, when the system
// catalog is made: catalog relations one fragment on the catalog device,
// the per-node system views one fragment per node, the other system views
// one fragment per disk.
#include <cstring>
#include <string>

#include "bool_adt.h"
#include "bpthread.h"
#include "core/new_catalog.h"
#include "error.h"
#include "integer_adt.h"
#include "pcomm.h"
#include "save_error.h"

namespace {

// The system views whose producers run once on every node.
constexpr const char* kPerNodeViews[] = {
    "SYS_V_CPU_USAGE",    "SYS_V_DISK_USAGE",   "SYS_V_ENTITY_USAGE", "SYS_V_NET_USAGE",
    "SYS_V_CACHE_USAGE",  "SYS_V_NODE_TIME",    "SYS_V_THREADS",      "SYS_V_LOCKS",
    "SYS_V_TRANSACTIONS", "SYS_V_BP_STATISTICS"};

bool perNodeView(const char* name) {
  for (const char* v : kPerNodeViews)
    if (std::strcmp(name, v) == 0) return true;
  return false;
}

}  // namespace

int NewCatalog::SetCatPartInfo() {
  CrelationsInfo relation;
  int isSystem = 0;
  if (int e = GetAttrByName(relation, "ISSYSTEM", isSystem))
    return traceError(e, __FILE__, __LINE__);

  bpthread_t* self = bpthread_t::me();
  const PComm* comm = self != nullptr ? self->myPComm() : nullptr;
  if (comm == nullptr) comm = MasterPComm;
  if (comm == nullptr) {
    IntError(tarvFAILURE) << ELoc(__FILE_NAME__, __LINE__)
                          << "the system relations are placed only once the cluster is known";
    return tarvFAILURE;
  }
  const int nodes = PComm::node_count();
  const int disks = comm->numDevs();

  CatalogArray<CrelationsInfo> system;
  BoolAdt yes(true);
  if (int e = catops.fillCache(system, system.type(), GlobalCatName, isSystem, AdtInfo::_eq, &yes))
    return traceError(e, __FILE__, __LINE__);
  for (int r = 0; r < system.GetNumberElements(); ++r) {
    const int relId = system[r].get_relId();
    const char* name = system[r].get_name() != nullptr ? system[r].get_name() : "";
    CatalogArray<CpartitionsInfo> parts;
    Int4Adt id(relId);
    if (int e = catops.fillCache(parts, parts.type(), GlobalCatName, CpartitionsInfo::e_storeId,
                                 AdtInfo::_eq, &id))
      return traceError(e, __FILE__, __LINE__);
    if (parts.GetNumberElements() == 0) continue;

    CpartitionsInfo row;
    if (int e = row.copy(parts[0])) return traceError(e, __FILE__, __LINE__);
    if (std::strncmp(name, "SYS_V_", 6) != 0) {
      row.set_numFrags(1);
      row.set_vdId(CAT_VDID);
    } else if (perNodeView(name)) {
      row.set_numFrags(nodes);
      row.set_vdId(ALL_NODE_VDID);
    } else {
      row.set_numFrags(disks);
      row.set_vdId(ALL_VDID);
    }
    // Replaced through the STOREID index: no predicate text to read, so
    // the start-up's catalog needs no plan lookups for it.
    CatalogArray<CpartitionsInfo> old;
    if (int e = IndexUpdate(old, CpartitionsInfo::e_storeId, AdtInfo::_eq, id, row))
      return traceError(e, __FILE__, __LINE__);
  }
  return 0;
}
