// The insert and delete nodes: their bodies, the partition an inserted
// tuple goes to, and the operators they build.
#include "modify_nodes.h"

#include "catalog.h"
#include "error.h"
#include "framework/session_access.h"
#include "modify/delete.h"
#include "modify/idx_delete.h"
#include "modify/insert.h"
#include "plan_build.h"
#include "plan_read.h"
#include "tv_oid.h"
#include "update_nodes.h"

using plan_build::build;

// ---- INSERTVALUES

VirtualInsert::VirtualInsert() { values.initialize(-1); }

VirtualInsert::~VirtualInsert() { values.purge(); }

// The list returns to the initialize(-1) state the constructor gives it, so values from an earlier
// text cannot mix with the next.
void VirtualInsert::reset() {
  plan_build::emptyProjection(values);
  resetOwn();
}

// The reads follow the order of the text. The target must come before the values, whose read is
// given its name.
int VirtualInsert::initialize(std::istream& plan, int count, RealOperator** inputs) {
  if (const int rc = initializeInputs(count, inputs)) return PLAN_CALLED(rc);
  if (const int rc = readPlanName(plan, target)) return PLAN_CALLED(rc);
  if (const int rc = values.read(plan, target, nullptr)) return PLAN_CALLED(rc);
  return 0;
}

int VirtualInsert::replaceOperator(RealOperator*& first, RealOperator*& last,
                                   Alist_t<char_array_t>&) {
  // Both are cleared first, so an early return hands the caller no operator.
  first = last = nullptr;
  outRelName = target;
  Catalog* cat = threadCatalog();
  if (cat == nullptr) return saveError(tarvDB_NOT_OPEN, __FILE_NAME__, __LINE__);
  PartRec part;
  if (const int rc = cat->getPartitionInfo(target, part)) return PLAN_CALLED(rc);
  // This check has to precede the modulo below: a count of 0 would divide by zero, and a negative
  // one would turn into a huge unsigned number.
  if (part.numParts < 1) {
    IntError(tarvBAD_PARAMS) << "an insert into " << target.data << ", which has " << part.numParts
                             << " partitions " << ELoc(__FILE_NAME__, __LINE__);
    return tarvBAD_PARAMS;
  }
  unsigned partition = 0;
  // Round robin with the counter at 5 and 4 partitions gives partition 1. Otherwise the key
  // decides: a hash of 21071 gives partition 3 of 4. The counter's number is taken before the
  // later steps, so an insert refused after this point has still used its turn.
  if (part.partStrategy == tarv_op_t::RR) {
    partition = takeRandomNum() % static_cast<unsigned>(part.numParts);
  } else if (const int rc =
                 findDiskForInsert(part.partAttrName, values, part.numParts, partition)) {
    return PLAN_CALLED(rc);
  }
  unsigned node = 0;
  unsigned disk = 0;
  // The partition is a logical number; the map turns it into a place. With two disks on each of
  // two nodes, partition 2 is disk 0 of node 1, while partition 7 has no disk and is refused here.
  if (const int rc = part.getNodeAndDiskFromLogDiskId(partition, node, disk))
    return PLAN_CALLED(rc);
  Insert* op = nullptr;
  if (const int rc = build(op, [&](Insert& o) { return o.initialize(values, target, node, disk); }))
    return PLAN_CALLED(rc);
  first = last = op;
  return 0;
}

// ---- SEQ_DELETE

VirtualDelete::VirtualDelete() { predicate.reset(); }

VirtualDelete::~VirtualDelete() { predicate.purge(); }

void VirtualDelete::reset() {
  plan_build::emptyPredicate(predicate);
  resetOwn();
}

int VirtualDelete::initialize(std::istream& plan, int count, RealOperator** inputs) {
  if (const int rc = initializeInputs(count, inputs)) return PLAN_CALLED(rc);
  if (const int rc = readPlanName(plan, target)) return PLAN_CALLED(rc);
  if (const int rc = predicate.read(plan, target, nullptr)) return PLAN_CALLED(rc);
  return 0;
}

// The predicate alone selects the operator; both kinds then leave through the same failure check
// and the same release of the input.
int VirtualDelete::replaceOperator(RealOperator*& first, RealOperator*& last,
                                   Alist_t<char_array_t>&) {
  first = last = nullptr;
  TV_Oid oid;
  oid.reset();
  RealOperator* op = nullptr;
  int rc = 0;
  // A match fills oid, and DeleteRid is built from it without the predicate: __oid =
  // '1.0.2.1024.77.3' names slot 3 of page 77. An empty predicate or a test on another attribute
  // takes the Delete branch.
  if (predicate.isOidLookup(oid)) {
    DeleteRid* d = nullptr;
    rc = build(d, [&](DeleteRid& o) { return o.initialize(oid, target); });
    op = d;
  } else {
    Delete* d = nullptr;
    rc = build(d, [&](Delete& o) { return o.initialize(predicate, target); });
    op = d;
  }
  if (rc != 0) return PLAN_CALLED(rc);
  first = last = op;
  // The input goes last, once no step can fail. Deleting it before a failed build would leave the
  // scheduler to delete the same tree again.
  plan_build::deleteTree(input(0));
  return 0;
}

// ---- IDX_DELETE

VirtualIndexDelete::VirtualIndexDelete() {
  indexPred.reset();
  residualPred.reset();
}

VirtualIndexDelete::~VirtualIndexDelete() {
  residualPred.purge();
  indexPred.purge();
}

void VirtualIndexDelete::reset() {
  plan_build::emptyPredicate(indexPred);
  plan_build::emptyPredicate(residualPred);
  resetOwn();
}

// Both predicates have the same form, so only their order tells them apart: the index condition
// first, then the residual. Swapping the reads would exchange them without an error.
int VirtualIndexDelete::initialize(std::istream& plan, int count, RealOperator** inputs) {
  if (const int rc = initializeInputs(count, inputs)) return PLAN_CALLED(rc);
  if (const int rc = readPlanName(plan, target)) return PLAN_CALLED(rc);
  if (const int rc = readPlanName(plan, indexAttr)) return PLAN_CALLED(rc);
  if (const int rc = indexPred.read(plan, target, nullptr)) return PLAN_CALLED(rc);
  if (const int rc = residualPred.read(plan, target, nullptr)) return PLAN_CALLED(rc);
  return 0;
}

int VirtualIndexDelete::replaceOperator(RealOperator*& first, RealOperator*& last,
                                        Alist_t<char_array_t>&) {
  first = last = nullptr;
  IdxDelete* op = nullptr;
  // There is no object id branch here: a comparison of __oid in the residual stays an ordinary
  // condition of the IdxDelete.
  if (const int rc = build(op, [&](IdxDelete& o) {
        return o.initialize(target, indexAttr, indexPred, residualPred);
      }))
    return PLAN_CALLED(rc);
  first = last = op;
  // As in VirtualDelete, this waits until the build has succeeded.
  plan_build::deleteTree(input(0));
  return 0;
}
