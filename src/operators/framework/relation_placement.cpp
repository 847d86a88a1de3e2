// RealOperator's ties between placements and stored relations: a relation's
// placement and output split read from the session's catalog, and the
// registration of an operator's new stores with its placement.
#include "core/new_catalog.h"
#include "error.h"
#include "facade/session_catalog.h"
#include "framework/real_operator.h"
#include "framework/session_access.h"
#include "save_error.h"

namespace {

// The relation's partitioning, read into a record that starts as SELF on no
// attribute with no partitions on device 0. 0, 13 without a catalog, or
// the catalog's error with a trace.
int partitioningOf(const char_array_t& relation, PartRec& rec) {
  Catalog* cat = threadCatalog();
  if (cat == nullptr) return saveError(tarvDB_NOT_OPEN, __FILE_NAME__, __LINE__);
  rec.init(tarv_op_t::SELF, "");
  rec.numParts = 0;
  rec.vdId = 0;
  if (int e = cat->getPartitionInfo(relation, rec)) {
    Error(e) << "called " << ELoc(__FILE_NAME__, __LINE__);
    return e;
  }
  return 0;
}

}  // namespace

int RealOperator::setPlacementUsingRelation(Placement& p, const char_array_t& relation) {
  PartRec rec;
  if (int e = partitioningOf(relation, rec)) return e;
  p.init(rec);
  return 0;
}

int RealOperator::determineOutputSplitUsingRelation(const char_array_t& relation) {
  PartRec rec;
  if (int e = partitioningOf(relation, rec)) return e;
  if (int e = naturalSplit.init(rec, outputName)) {
    Error(e) << "called " << ELoc(__FILE_NAME__, __LINE__);
    return e;
  }
  return 0;
}

int RealOperator::placeStores() {
  if (storeNames.IsEmpty()) return 0;
  SessionCatalog* cat = sessionCatalog();
  if (cat == nullptr) return saveError(tarvDB_NOT_OPEN, __FILE_NAME__, __LINE__);
  PartRec rec(tarv_op_t::SELF, "");
  rec.numParts = static_cast<int32_t>(placement.count);
  rec.partMap = placement.map;
  rec.vdId = placement.vdId;
  if (rec.vdId == -1) {
    // The catalog keeps a store's disks as its virtual device alone: the
    // device recorded must be one whose disks are the placement's, or the
    // store's readers would look for it on disks that never held it.
    bool found = false;
    NewCatalog* c = cat->GetNewCatalog();
    if (int e = c->GetVDevIdForMap(placement.map, rec.vdId, found)) {
      Error(e) << "called " << ELoc(__FILE_NAME__, __LINE__);
      return e;
    }
    // The lookup compares the stored form over the cluster's nodes: the
    // device's disks are checked against the placement's themselves.
    partition_map_t disks(Placement::kNodes);
    if (found && (c->GetDevMap(rec.vdId, disks, false) != 0 || disks != placement.map)) {
      clearError();
      found = false;
    }
    if (!found) rec.vdId = NewCatalog::ALL_VDID;
  }
  while (char_array_t* name = storeNames.FirstElement()) {
    if (int e = cat->setPartitionInfo(*name, rec)) {
      Error(e) << "called " << ELoc(__FILE_NAME__, __LINE__);
      return e;
    }
    delete storeNames.PopFirstElement();
  }
  return 0;
}
