// The facade's partitionings and sort orders: a relation's or store's
// partitioning written to and read from its SYS_PARTITIONS row (keyed by
// the store id the name stands for), and a relation's sort order through
// its SYS_ORDERING row. Reads come from the session's caches once warm.
#include <cstring>
#include <string>

#include "error.h"
#include "facade/session_catalog.h"
#include "save_error.h"

namespace {

int requireOpen(NewCatalog& c, const char* what, const char* name, int line) {
  if (c.opened()) return 0;
  IntError(tarvDB_NOT_OPEN) << "no database is open for the " << what << " of "
                            << (name != nullptr ? name : "") << ' ' << ELoc(__FILE_NAME__, line);
  return tarvDB_NOT_OPEN;
}

// The one SYS_RELATIONS row of the relation name stands for: its own
// (own set, store untouched) or the relation holding the named store
// (store its SYS_STORES row).
int relationRowOf(NewCatalog& c, const char* name, CatalogArray<CrelationsInfo>& rels,
                  CstoresInfo& store, bool& own) {
  if (name == nullptr) return saveError(tarvEXT_NOT_FOUND, __FILE_NAME__, __LINE__);
  if (int e = c.getExtentInfo(name, rels)) return traceError(e, __FILE__, __LINE__);
  own = rels.GetNumberElements() == 1;
  if (own) return 0;
  if (int e = c.GetStoreByStoreName(name, store)) return traceError(e, __FILE__, __LINE__);
  if (int e = c.getExtentInfo(store.get_relId(), rels)) return traceError(e, __FILE__, __LINE__);
  if (rels.GetNumberElements() != 1) return saveError(tarvEXT_NOT_FOUND, __FILE_NAME__, __LINE__);
  return 0;
}

}  // namespace

int SessionCatalog::GetExtentNameAndStoreId(const char* name, std::string& extentName,
                                            int& storeId) {
  CatalogArray<CrelationsInfo> rels;
  CstoresInfo store;
  bool own = false;
  if (int e = relationRowOf(*newCatalog, name, rels, store, own))
    return traceError(e, __FILE__, __LINE__);
  extentName = own ? name : (rels[0].get_name() != nullptr ? rels[0].get_name() : "");
  storeId = own ? rels[0].get_relId() : store.get_storeId();
  return 0;
}

int SessionCatalog::relationOfStore(const char* name, std::string& relation, int& relId,
                                    bool& own) {
  if (int e = requireOpen(*newCatalog, "relation", name, __LINE__)) return e;
  CatalogArray<CrelationsInfo> rels;
  CstoresInfo store;
  if (int e = relationRowOf(*newCatalog, name, rels, store, own))
    return traceError(e, __FILE__, __LINE__);
  relation = rels[0].get_name() != nullptr ? rels[0].get_name() : "";
  relId = rels[0].get_relId();
  return 0;
}

int SessionCatalog::setPartitionInfo(const char* name, const PartRec& part) {
  if (int e = requireOpen(*newCatalog, "partitioning", name, __LINE__)) return e;
  std::string extentName;
  int storeId = 0;
  if (int e = GetExtentNameAndStoreId(name, extentName, storeId))
    return traceError(e, __FILE__, __LINE__);
  if (int e = InternalSetPartitionInfo(extentName.c_str(), storeId, part))
    return traceError(e, __FILE__, __LINE__);
  return 0;
}

int SessionCatalog::InternalSetPartitionInfo(const char* extentName, int storeId,
                                             const PartRec& part) {
  CatalogArray<CpartitionsInfo> rows;
  if (int e = newCatalog->getPartitionsInfo(storeId, rows))
    return traceError(e, __FILE__, __LINE__);
  // The store's row is the start, so that its HINTS survive.
  CpartitionsInfo row;
  if (rows.GetNumberElements() == 1) {
    if (int e = row.copy(rows[0])) return traceError(e, __FILE__, __LINE__);
  } else {
    row.InitNullFields();
  }
  CatalogArray<CrelationsInfo> rels;
  if (int e = newCatalog->getExtentInfo(extentName, rels)) return traceError(e, __FILE__, __LINE__);
  if (rels.GetNumberElements() == 0) return saveError(tarvEXT_NOT_FOUND, __FILE_NAME__, __LINE__);
  row.set_storeId(storeId);
  row.set_funcId(0);
  row.set_strategy(part.partStrategy);
  row.set_numFrags(static_cast<int>(part.numParts));
  row.set_vdId(part.vdId);

  CatalogArray<CattributesInfo> attrs;
  if (int e = newCatalog->getAttributesInfo(extentName, attrs))
    return traceError(e, __FILE__, __LINE__);
  // The record's name field need not hold its terminator.
  const std::string attr(part.partAttrName, strnlen(part.partAttrName, sizeof part.partAttrName));
  if (attr.empty()) {
    row.set_attrSeq(BaseCatalogInfo::InitInt4OneDArray(0, nullptr));
  } else {
    int a = 0;
    const int n = attrs.GetNumberElements();
    while (a < n && (attrs[a].get_name() == nullptr || attr != attrs[a].get_name())) ++a;
    if (a == n) {
      IntError(tarvATTR_NOT_FOUND) << ELoc(__FILE_NAME__, __LINE__) << "The relation " << extentName
                                   << " has no attribute " << attr << " to be partitioned on";
      return tarvATTR_NOT_FOUND;
    }
    int seq = attrs[a].get_attrSeq();
    row.set_attrSeq(BaseCatalogInfo::InitInt4OneDArray(1, &seq));
  }
  if (int e = newCatalog->setPartitionsInfo(row)) return traceError(e, __FILE__, __LINE__);
  return 0;
}

int SessionCatalog::getPartitionInfo(const char* name, PartRec& rec) {
  if (int e = requireOpen(*newCatalog, "partitioning", name, __LINE__)) return e;
  std::string extentName;
  int storeId = 0;
  if (int e = GetExtentNameAndStoreId(name, extentName, storeId))
    return traceError(e, __FILE__, __LINE__);
  // A new record's map has no nodes, and a disk outside the map is refused:
  // give it the nodes a partitioning may span, keeping what it holds.
  const int nodes = PartRec::null.partMap.node_count();
  if (rec.partMap.node_count() == 0) {
    rec.partMap.init(nodes);
  } else if (rec.partMap.node_count() < nodes) {
    partition_map_t wide(nodes);
    wide |= rec.partMap;
    rec.partMap = wide;
  }
  if (int e = GetOldPartRec(extentName.c_str(), storeId, rec))
    return traceError(e, __FILE__, __LINE__);
  return 0;
}

int SessionCatalog::setSortInfo(const char* relName, const SortRec& sort) {
  if (int e = requireOpen(*newCatalog, "sort order", relName, __LINE__)) return e;
  CorderingInfo row;
  row.InitNullFields();
  if (int e = MakeOrderingInfo(relName, row, sort)) return traceError(e, __FILE__, __LINE__);
  if (int e = newCatalog->setOrderingInfo(row)) return traceError(e, __FILE__, __LINE__);
  return 0;
}

int SessionCatalog::getSortInfo(const char* relName, SortRec& sort) {
  if (int e = requireOpen(*newCatalog, "sort order", relName, __LINE__)) return e;
  return GetOldSortRec(relName, sort);
}
