// The index nodes: their bodies, the catalog rows of an index entered or
// removed while the plan is read, and the operators that make, fill or
// remove the index's stores on the data servers.
#include "index_nodes.h"

#include <memory>

#include "core/new_catalog.h"
#include "facade/session_catalog.h"
#include "framework/plan_placeholders.h"
#include "framework/session_access.h"
#include "load/build_index.h"
#include "load/remove_stores.h"
#include "plan_build.h"
#include "plan_read.h"

namespace {

// The session's catalog facade with a database open, or 13 recorded.
int openCatalog(SessionCatalog*& cat) {
  cat = sessionCatalog();
  if (cat == nullptr || !cat->GetNewCatalog()->opened())
    return saveError(tarvDB_NOT_OPEN, __FILE_NAME__, __LINE__);
  return 0;
}

// The catalog's own relations keep their indexes as the catalog made them.
int refuseSystemRelation(SessionCatalog& cat, const char* relation, const char* what) {
  bool system = false;
  if (const int rc = cat.IsCatalogRelation(relation, system)) return PLAN_CALLED(rc);
  if (!system) return 0;
  IntError(tarvBAD_PARAMS) << what << " an index of the system relation " << relation << " "
                           << ELoc(__FILE_NAME__, __LINE__);
  return tarvBAD_PARAMS;
}

// A BuildIndex over a HeapFile of relation: selector -1 builds every index
// of the relation, else the one of that attribute position.
int buildOverRelation(const char_array_t& relation, int selector,
                      const OptimizerEstimates& estimates, RealOperator*& built) {
  built = nullptr;
  auto heap = std::make_unique<HeapFile>();
  if (const int rc = heap->initialize(relation)) return PLAN_CALLED(rc);
  auto op = std::make_unique<BuildIndex>();
  // The BuildIndex owns the HeapFile from here on, failed or not.
  const int rc = op->initialize(heap.release(), selector, estimates);
  if (rc != 0) return PLAN_CALLED(rc);
  built = op.release();
  return 0;
}

}  // namespace

// ---- CREATEINDEX

int VirtualCreateIndex::initialize(std::istream& plan, int count, RealOperator** inputs) {
  if (const int rc = initializeInputs(count, inputs)) return PLAN_CALLED(rc);
  if (const int rc = readPlanName(plan, outRelName)) return PLAN_CALLED(rc);
  if (const int rc = readPlanName(plan, attrName)) return PLAN_CALLED(rc);
  if (const int rc = read_flag(plan, clustered, "CLUSTERED")) return PLAN_CALLED(rc);
  if (const int rc = readPlanName(plan, indexName)) return PLAN_CALLED(rc);
  int32_t kind = 0;
  if (const int rc = readPlanInt(plan, INT32_MIN, INT32_MAX, kind)) return PLAN_CALLED(rc);
  if (const int rc = estimates.read(plan)) return PLAN_CALLED(rc);
  return 0;
}

int VirtualCreateIndex::replaceOperator(RealOperator*& first, RealOperator*& last,
                                        Alist_t<char_array_t>&) {
  first = last = nullptr;
  SessionCatalog* cat = nullptr;
  if (const int rc = openCatalog(cat)) return rc;
  CatalogArray<CrelationsInfo> rows;
  if (const int rc = cat->GetNewCatalog()->getExtentInfo(outRelName, rows)) return PLAN_CALLED(rc);
  if (rows.GetNumberElements() == 0) return saveError(tarvEXT_NOT_FOUND, __FILE_NAME__, __LINE__);
  if (const int rc = refuseSystemRelation(*cat, outRelName, "no node creates")) return rc;
  // The tuple count is the last statistics update's: rows inserted since
  // are not in it. A count of tuples refuses a clustered index; no count
  // proves the relation empty, so the index is always built over the rows
  // the data servers hold (none makes it empty).
  if (rows[0].get_numTuples() != 0 && clustered)
    return saveError(tarvEXT_HAS_DATA, __FILE_NAME__, __LINE__);
  int position = -1;
  AdtInfo::AttrType type;
  if (const int rc = cat->createIndex(outRelName, attrName, indexName, clustered, position, type))
    return PLAN_CALLED(rc);
  RealOperator* op = nullptr;
  if (const int rc = buildOverRelation(outRelName, position, estimates, op)) return PLAN_CALLED(rc);
  first = last = op;
  return 0;
}

// ---- DROPINDEX

int VirtualDropIndex::initialize(std::istream& plan, int count, RealOperator** inputs) {
  if (const int rc = initializeInputs(count, inputs)) return PLAN_CALLED(rc);
  if (const int rc = readPlanName(plan, outRelName)) return PLAN_CALLED(rc);
  return 0;
}

int VirtualDropIndex::replaceOperator(RealOperator*& first, RealOperator*& last,
                                      Alist_t<char_array_t>&) {
  first = last = nullptr;
  SessionCatalog* cat = nullptr;
  if (const int rc = openCatalog(cat)) return rc;
  NewCatalog* nc = cat->GetNewCatalog();
  CatalogArray<CindicesInfo> indexes;
  if (const int rc = nc->getIndicesInfoByIndexName(outRelName, indexes)) return PLAN_CALLED(rc);
  if (indexes.GetNumberElements() != 1)
    return saveError(tarvINDEX_DOESNT_EXIST, __FILE_NAME__, __LINE__);
  const bool rtree = indexes[0].get_indexKind() == static_cast<int>(eIndexKind::RTree);
  // The relation is found before the row goes: an index whose relation is
  // gone, or one of the catalog's own relations, is refused with its row
  // kept and no store removed.
  CatalogArray<CrelationsInfo> rows;
  if (const int rc = nc->getExtentInfo(indexes[0].get_relId(), rows)) return PLAN_CALLED(rc);
  if (rows.GetNumberElements() == 0) return saveError(tarvEXT_NOT_FOUND, __FILE_NAME__, __LINE__);
  const char_array_t relation(rows[0].get_name(), "");
  if (const int rc = refuseSystemRelation(*cat, relation, "no node drops")) return rc;
  bool unused = false;
  if (const int rc = cat->dropIndex(outRelName, unused)) return PLAN_CALLED(rc);
  auto op = std::make_unique<RemoveIndex>();
  if (const int rc = op->initialize(relation, outRelName, &outRelName, 1, &rtree))
    return PLAN_CALLED(rc);
  first = last = op.release();
  return 0;
}

// ---- BUILDINDEX

int VirtualBuildIndex::initialize(std::istream& plan, int count, RealOperator** inputs) {
  if (const int rc = initializeInputs(count, inputs)) return PLAN_CALLED(rc);
  if (const int rc = readPlanName(plan, outRelName)) return PLAN_CALLED(rc);
  if (const int rc = estimates.read(plan)) return PLAN_CALLED(rc);
  return 0;
}

int VirtualBuildIndex::replaceOperator(RealOperator*& first, RealOperator*& last,
                                       Alist_t<char_array_t>&) {
  first = last = nullptr;
  RealOperator* op = nullptr;
  if (const int rc = buildOverRelation(outRelName, -1, estimates, op)) return PLAN_CALLED(rc);
  first = last = op;
  return 0;
}
