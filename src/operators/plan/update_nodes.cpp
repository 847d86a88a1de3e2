// The update nodes: their bodies, the choice between the in-place and the
// delayed form, the temporary relation of the delayed form and the
// operators each form builds.
#include "update_nodes.h"

#include <vector>

#include "catalog.h"
#include "facade/session_catalog.h"
#include "framework/plan_placeholders.h"
#include "framework/session_access.h"
#include "modify/update_delayed.h"
#include "modify/update_in_place.h"
#include "modify/update_index.h"
#include "plan_build.h"
#include "plan_read.h"
#include "tv_oid.h"

namespace plan_build {

void deleteTree(RealOperator* op) {
  if (op == nullptr) return;
  std::vector<RealOperator*> walk{op};
  while (!walk.empty()) {
    RealOperator* at = walk.back();
    walk.pop_back();
    RealOperator* first = at->input(0);
    RealOperator* second = at->input(1);
    if (first != nullptr) walk.push_back(first);
    if (second != nullptr && second != first) walk.push_back(second);
    (void)at->setInput(0, nullptr);
    (void)at->setInput(1, nullptr);
    delete at;
  }
}

int assigns(const ProjList& list, const char* attribute, bool& sets) {
  const Aptree_t* tree = nullptr;
  const int rc = list.get(attribute, tree);
  if (rc == 0) {
    sets = true;
    return 0;
  }
  if (rc != tarvATTR_NOT_FOUND) return PLAN_CALLED(rc);
  clearError();
  sets = false;
  return 0;
}

}  // namespace plan_build

namespace {

using plan_build::build;
using plan_build::dropBuilt;

// target's partitioning into part, and whether assignments set its
// partitioning attribute: never for round robin, which places a tuple
// whatever its values.
int setsPartitioning(const char_array_t& target, const ProjList& assignments, PartRec& part,
                     bool& sets) {
  Catalog* cat = threadCatalog();
  if (cat == nullptr) return saveError(tarvDB_NOT_OPEN, __FILE_NAME__, __LINE__);
  if (const int rc = cat->getPartitionInfo(target, part)) return PLAN_CALLED(rc);
  sets = false;
  if (part.partStrategy == tarv_op_t::RR) return 0;
  if (const int rc = plan_build::assigns(assignments, part.partAttrName, sets))
    return PLAN_CALLED(rc);
  return 0;
}

// A fresh temporary relation with target's attributes, lying on exactly
// target's nodes and disks, where the delayed operator that writes it is
// placed. part is target's partitioning; whole takes all of it, else the
// temporary keeps its own strategy and attribute.
int makeMovedTuplesRelation(SessionCatalog& cat, const char_array_t& target, const PartRec& part,
                            bool whole, char_array_t& tmp) {
  char name[kPlanTokenSize] = {};
  if (const int rc = cat.getTmpFileName(name, sizeof name)) return PLAN_CALLED(rc);
  name[kPlanNameMax] = '\0';
  tmp = name;
  if (const int rc = cat.createExtent(tmp, target, true)) return PLAN_CALLED(rc);
  PartRec to = part;
  if (!whole) {
    if (const int rc = cat.getPartitionInfo(tmp, to)) return PLAN_CALLED(rc);
    to.numParts = part.numParts;
    to.partMap = part.partMap;
    to.vdId = part.vdId;
  }
  if (const int rc = cat.setPartitionInfo(tmp, to)) return PLAN_CALLED(rc);
  return 0;
}

// first becomes a FinalResult over op that brings the moved tuples into
// target and reports no result relation; last is op. A failure deletes op.
int underFinalResult(RealOperator* op, const char_array_t& target, RealOperator*& first,
                     RealOperator*& last) {
  auto* result = new FinalResult;
  if (const int rc = result->initialize(op, target, true, false)) {
    dropBuilt(result);
    delete op;
    return PLAN_CALLED(rc);
  }
  first = result;
  last = op;
  return 0;
}

}  // namespace

// ---- SEQ_UPDATE

VirtualUpdate::VirtualUpdate() {
  assignments.initialize(-1);
  predicate.reset();
}

VirtualUpdate::~VirtualUpdate() {
  predicate.purge();
  assignments.purge();
}

void VirtualUpdate::reset() {
  plan_build::emptyProjection(assignments);
  plan_build::emptyPredicate(predicate);
  resetOwn();
}

int VirtualUpdate::initialize(std::istream& plan, int count, RealOperator** inputs) {
  if (const int rc = initializeInputs(count, inputs)) return PLAN_CALLED(rc);
  if (const int rc = readPlanName(plan, target)) return PLAN_CALLED(rc);
  if (const int rc = assignments.read(plan, target, nullptr)) return PLAN_CALLED(rc);
  if (const int rc = predicate.read(plan, target, nullptr)) return PLAN_CALLED(rc);
  return 0;
}

int VirtualUpdate::replaceOperator(RealOperator*& first, RealOperator*& last,
                                   Alist_t<char_array_t>& names) {
  first = last = nullptr;
  outRelName = target;
  PartRec part;
  bool moves = false;
  if (const int rc = setsPartitioning(target, assignments, part, moves)) return PLAN_CALLED(rc);
  TV_Oid oid;
  oid.reset();
  const bool byOid = predicate.isOidLookup(oid);
  if (!moves) {
    RealOperator* op = nullptr;
    int rc = 0;
    if (byOid) {
      UpdateRid* u = nullptr;
      rc = build(u, [&](UpdateRid& o) { return o.initialize(oid, assignments, target); });
      op = u;
    } else {
      Update* u = nullptr;
      rc = build(u, [&](Update& o) { return o.initialize(predicate, assignments, target); });
      op = u;
    }
    if (rc != 0) return PLAN_CALLED(rc);
    first = last = op;
  } else {
    // The temporary relation's partitioning is written through the facade.
    SessionCatalog* facade = sessionCatalog();
    if (facade == nullptr) return saveError(tarvDB_NOT_OPEN, __FILE_NAME__, __LINE__);
    char_array_t tmp;
    if (const int rc = makeMovedTuplesRelation(*facade, target, part, false, tmp))
      return PLAN_CALLED(rc);
    RealOperator* op = nullptr;
    int rc = 0;
    if (byOid) {
      DelayedUpdateRid* u = nullptr;
      rc = build(u,
                 [&](DelayedUpdateRid& o) { return o.initialize(oid, assignments, target, tmp); });
      op = u;
    } else {
      DelayedUpdate* u = nullptr;
      rc = build(
          u, [&](DelayedUpdate& o) { return o.initialize(predicate, assignments, target, tmp); });
      op = u;
    }
    if (rc != 0) return PLAN_CALLED(rc);
    names.Insert(tmp.clone());
    if (const int e = underFinalResult(op, target, first, last)) return PLAN_CALLED(e);
  }
  plan_build::deleteTree(input(0));
  return 0;
}

// ---- IDX_UPDATE

VirtualIndexUpdate::VirtualIndexUpdate() {
  assignments.initialize(-1);
  indexPred.reset();
  residualPred.reset();
}

VirtualIndexUpdate::~VirtualIndexUpdate() {
  residualPred.purge();
  indexPred.purge();
  assignments.purge();
}

void VirtualIndexUpdate::reset() {
  plan_build::emptyProjection(assignments);
  plan_build::emptyPredicate(indexPred);
  plan_build::emptyPredicate(residualPred);
  resetOwn();
}

int VirtualIndexUpdate::initialize(std::istream& plan, int count, RealOperator** inputs) {
  if (const int rc = initializeInputs(count, inputs)) return PLAN_CALLED(rc);
  if (const int rc = readPlanName(plan, target)) return PLAN_CALLED(rc);
  if (const int rc = readPlanName(plan, indexAttr)) return PLAN_CALLED(rc);
  if (const int rc = assignments.read(plan, target, nullptr)) return PLAN_CALLED(rc);
  if (const int rc = indexPred.read(plan, target, nullptr)) return PLAN_CALLED(rc);
  if (const int rc = residualPred.read(plan, target, nullptr)) return PLAN_CALLED(rc);
  return 0;
}

int VirtualIndexUpdate::replaceOperator(RealOperator*& first, RealOperator*& last,
                                        Alist_t<char_array_t>& names) {
  first = last = nullptr;
  outRelName = target;
  PartRec part;
  bool byPartition = false;
  if (const int rc = setsPartitioning(target, assignments, part, byPartition))
    return PLAN_CALLED(rc);
  // A changed index key would meet the scan again further on.
  bool byIndex = false;
  if (const int rc = plan_build::assigns(assignments, indexAttr, byIndex)) return PLAN_CALLED(rc);
  if (!byPartition && !byIndex) {
    IdxUpdate* op = nullptr;
    if (const int rc = build(op, [&](IdxUpdate& o) {
          return o.initialize(indexAttr, indexPred, residualPred, assignments, false, false, target,
                              target);
        }))
      return PLAN_CALLED(rc);
    first = last = op;
    plan_build::deleteTree(input(0));
    return 0;
  }
  // The moved tuples are whole tuples of the target: their relation has
  // the target's attributes (one made of the assignments alone would read
  // them wrongly) and all of its partitioning.
  SessionCatalog* facade = sessionCatalog();
  if (facade == nullptr) return saveError(tarvDB_NOT_OPEN, __FILE_NAME__, __LINE__);
  char_array_t tmp;
  if (const int rc = makeMovedTuplesRelation(*facade, target, part, true, tmp))
    return PLAN_CALLED(rc);
  IdxUpdate* op = nullptr;
  if (const int rc = build(op, [&](IdxUpdate& o) {
        return o.initialize(indexAttr, indexPred, residualPred, assignments, byIndex, byPartition,
                            target, tmp);
      }))
    return PLAN_CALLED(rc);
  plan_build::nameMade(tmp, *op, names);
  if (const int rc = underFinalResult(op, target, first, last)) return PLAN_CALLED(rc);
  plan_build::deleteTree(input(0));
  return 0;
}
