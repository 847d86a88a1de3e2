// The scan and relation nodes and the factory of nodes by keyword code.
#include "plan_nodes.h"

#include <memory>

#include "access/select.h"
#include "aggregate_nodes.h"
#include "command_nodes.h"
#include "database_nodes.h"
#include "device_nodes.h"
#include "drop_nodes.h"
#include "error.h"
#include "error_table.h"
#include "facade/session_catalog.h"
#include "fetch_nodes.h"
#include "framework/plan_placeholders.h"
#include "framework/session_access.h"
#include "index_nodes.h"
#include "index_scan_node.h"
#include "join_nodes.h"
#include "load_nodes.h"
#include "modify_nodes.h"
#include "plan_build.h"
#include "plan_read.h"
#include "relation_catalog.h"
#include "runstats_node.h"
#include "save_error.h"
#include "sort_node.h"
#include "tmp_store_nodes.h"
#include "tv_oid.h"
#include "update_nodes.h"

using plan_build::Building;
using plan_build::dropBuilt;

// The caller owns the node returned. Nothing is read or set up here: the node gets its state later
// from initialize, and its operators from replaceOperator. Of the named codes only OPTIONAL and
// END_OF_PLAN reach the default and give null. The unused 43 does too, and so does the -1 of
// plan_keywords::lookup when cast to VOpCode, which the enum's fixed int32_t base makes a legal
// value. A caller has to test for null before using the node.
VirtualOperator* makePlanNode(plan_keywords::VOpCode code) {
  using namespace plan_keywords;
  switch (code) {
    case HEAPFILE:
      return new VirtualHeapFile;
    case INDEX:
      return new VirtualIndex;
    case OUTPUTALGO:
      return new VirtualFinalResult;
    case FILESCAN:
      return new VirtualSelect;
    case FRAGDECLUSTER:
      return new VirtualFragDecluster;
    case FETCHRELATION:
      return new VirtualFetchRelation;
    case FETCHOBJECT:
      return new VirtualFetchObject;
    case INDEXSCAN:
      return new VirtualIndexSelect;
    case LOOPSJOIN:
      return new VirtualNLJoin;
    case NLIDXJOIN:
      return new VirtualNlIdxJoin;
    case AGGRFILTERJOIN:
      return new VirtualAggrFilterJoin;
    case FILTERDECLUSTER:
      return new VirtualFilterDecluster;
    case SPATIALJOIN:
      return new VirtualSpatialJoin;
    case HASHJOIN:
      return new VirtualHybridJoin;
    case MERGEJOIN:
      return new VirtualMergeJoin;
    case SORT:
      return new VirtualSort;
    case CREATERELATION:
      return new VirtualCreateExtent;
    case LOADFILE:
      return new VirtualLoadFile;
    case SETLOADDIR:
      return new VirtualSetLoadDir;
    case AGGRALGO:
      return new VirtualAggregate;
    case DISTINCTALGO:
      return new VirtualDistinct;
    case SEQ_UPDATE:
      return new VirtualUpdate;
    case IDX_UPDATE:
      return new VirtualIndexUpdate;
    case INSERTVALUES:
      return new VirtualInsert;
    case SEQ_DELETE:
      return new VirtualDelete;
    case IDX_DELETE:
      return new VirtualIndexDelete;
    case DELETETMPFILE:
      return new VirtualDeleteTmpFile;
    case ASSOCIATETMPSTORE:
      return new VirtualAssociateTmpStore;
    case ASSOCIATETMPSTOREPARTITIONWITHPREVOP:
      return new VirtualAssociateTmpStoreWithPrevOp;
    case DELETEALLTMPSTORES:
      return new VirtualDeleteAllTmpStores;
    case DROPRELATION:
      return new VirtualDropRelation;
    case PARTITIONRELATION:
      return new VirtualPartitionRelation;
    case ASSOCIATESTOREWITHATTR:
      return new VirtualAssociateStoreWithAttr;
    case CREATEDB:
      return new VirtualCreateDb;
    case OPENDB:
      return new VirtualOpenDb;
    case CLOSEDB:
      return new VirtualCloseDb;
    case DROPDB:
      return new VirtualDropDb;
    case CREATEINDEX:
      return new VirtualCreateIndex;
    case DROPINDEX:
      return new VirtualDropIndex;
    case BUILDINDEX:
      return new VirtualBuildIndex;
    case CREATEPERMSTORE:
      return new VirtualCreatePermStore;
    case CREATEPHYSICALDEVICE:
      return new VirtualCreatePhysicalDevice;
    case CREATEVIRTUALDEVICE:
      return new VirtualCreateVirtualDevice;
    case PUTEXTENTONDEVICE:
      return new VirtualPutExtentOnDevice;
    case CMDEXEC:
      return new VirtualCmdExec;
    case RUNSTATS:
      return new VirtualRunStats;
    default:
      return nullptr;
  }
}

// ---- HEAPFILE

int VirtualHeapFile::initialize(std::istream& plan, int count, RealOperator** inputs) {
  // The inputs are taken before the body is read. The readers consume the stream token by token,
  // so their calls must stand in the order in which the plan text gives the fields.
  if (const int rc = initializeInputs(count, inputs)) return PLAN_CALLED(rc);
  if (const int rc = readPlanName(plan, outRelName)) return PLAN_CALLED(rc);
  return 0;
}

// HEAPFILE expands to a single operator, so first and last name the same object. The list of names
// is left alone, since no relation is made here.
int VirtualHeapFile::replaceOperator(RealOperator*& first, RealOperator*& last,
                                     Alist_t<char_array_t>&) {
  auto op = std::make_unique<HeapFile>();
  if (const int rc = op->initialize(outRelName)) return PLAN_CALLED(rc);
  // Ownership is given up only after initialize has succeeded; on the failure path above, the
  // unique_ptr deletes the placeholder and first and last keep their old values.
  first = last = op.release();
  return 0;
}

// ---- INDEX

int VirtualIndex::initialize(std::istream& plan, int count, RealOperator** inputs) {
  if (const int rc = initializeInputs(count, inputs)) return PLAN_CALLED(rc);
  if (const int rc = readPlanName(plan, outRelName)) return PLAN_CALLED(rc);
  // The relation comes first and the attribute second. Both are plain name tokens, so swapping the
  // two reads would still parse and would silently exchange them.
  if (const int rc = readPlanName(plan, attrName)) return PLAN_CALLED(rc);
  return 0;
}

int VirtualIndex::replaceOperator(RealOperator*& first, RealOperator*& last,
                                  Alist_t<char_array_t>&) {
  auto op = std::make_unique<Index>();
  if (const int rc = op->initialize(outRelName, attrName)) return PLAN_CALLED(rc);
  first = last = op.release();
  return 0;
}

// ---- OUTPUTALGO

int VirtualFinalResult::initialize(std::istream& plan, int count, RealOperator** inputs) {
  if (const int rc = initializeInputs(count, inputs)) return PLAN_CALLED(rc);
  if (const int rc = readPlanName(plan, outRelName)) return PLAN_CALLED(rc);
  if (const int rc = read_flag(plan, outRelTemp, "TEMPORARY")) return PLAN_CALLED(rc);
  return 0;
}

int VirtualFinalResult::replaceOperator(RealOperator*& first, RealOperator*& last,
                                        Alist_t<char_array_t>&) {
  // Unlike the two placeholders above, this operator is handed its input by initialize, and a
  // failed one is given to dropBuilt instead of being deleted by a unique_ptr.
  auto* op = new FinalResult;
  if (const int rc = op->initialize(input(0), outRelName, outRelTemp, true)) {
    dropBuilt(op);
    return PLAN_CALLED(rc);
  }
  first = last = op;
  return 0;
}

// ---- FRAGDECLUSTER

int VirtualFragDecluster::initialize(std::istream& plan, int count, RealOperator** inputs) {
  if (const int rc = initializeInputs(count, inputs)) return PLAN_CALLED(rc);
  if (const int rc = readPlanName(plan, outRelName)) return PLAN_CALLED(rc);
  if (const int rc = read_flag(plan, outRelTemp, "TEMPORARY")) return PLAN_CALLED(rc);
  // The file token has to be consumed although its value is not kept, or the next read would take
  // it for otherName.
  if (const int rc = read_vestigial_left_filename(plan)) return PLAN_CALLED(rc);
  if (const int rc = readPlanName(plan, otherName)) return PLAN_CALLED(rc);
  return 0;
}

// The refusal comes at expansion and not in initialize, so the node's text is still read to its
// end. first and last are not touched.
int VirtualFragDecluster::replaceOperator(RealOperator*&, RealOperator*&, Alist_t<char_array_t>&) {
  return plan_build::refuseNoOperator("FRAGDECLUSTER");
}

// ---- FILESCAN

VirtualSelect::VirtualSelect() {
  projection.initialize(-1);
  predicate.reset();
}

VirtualSelect::~VirtualSelect() {
  predicate.purge();
  projection.purge();
}

void VirtualSelect::reset() {
  plan_build::emptyProjection(projection);
  plan_build::emptyPredicate(predicate);
  resetOwn();
}

int VirtualSelect::initialize(std::istream& plan, int count, RealOperator** inputs) {
  if (const int rc = initializeInputs(count, inputs)) return PLAN_CALLED(rc);
  if (const int rc = readPlanName(plan, outRelName)) return PLAN_CALLED(rc);
  if (const int rc = read_flag(plan, outRelTemp, "TEMPORARY")) return PLAN_CALLED(rc);
  if (const int rc = read_vestigial_left_filename(plan)) return PLAN_CALLED(rc);
  // Attribute references in the projection and the predicate are read against the input's output
  // name, so initializeInputs must have run by now. The scan has one input, hence the null in
  // place of a second name.
  const char* in = input(0)->outputName;
  if (const int rc = projection.read(plan, in, nullptr)) return PLAN_CALLED(rc);
  if (const int rc = predicate.read(plan, in, nullptr)) return PLAN_CALLED(rc);
  // In spite of the word OPTIONAL, both sections are read unconditionally and in this order,
  // PARTITIONING and then ESTIMATES.
  if (const int rc = read_optional(plan, "PARTITIONING")) return PLAN_CALLED(rc);
  if (const int rc = plan_build::readPartitioning(plan, partitioning)) return PLAN_CALLED(rc);
  if (const int rc = read_optional(plan, "ESTIMATES")) return PLAN_CALLED(rc);
  if (const int rc = estimates.read(plan)) return PLAN_CALLED(rc);
  return 0;
}

// Gives the relation out the placement of the relation in. Both records are read before anything
// is written, so a failed lookup leaves the catalog's record of out as it was.
int plan_build::placeLikeInput(const char* in, const char* out) {
  SessionCatalog* cat = sessionCatalog();
  if (cat == nullptr) return saveError(tarvDB_NOT_OPEN, __FILE_NAME__, __LINE__);
  PartRec from, to;
  if (const int rc = cat->getPartitionInfo(in, from)) return PLAN_CALLED(rc);
  // The record of out is read first because a whole record is written back below: the fields that
  // are not copied from the input keep their present values.
  if (const int rc = cat->getPartitionInfo(out, to)) return PLAN_CALLED(rc);
  // The catalog keeps a relation's nodes and disks as its virtual device:
  // the input's map is carried by the input's device. Its count goes with
  // it: a placement takes the count of instances from the record, and the
  // creation's count (every data disk) kept over one disk's map had a fetch
  // wait for senders that never ran.
  to.partMap = from.partMap;
  to.vdId = from.vdId;
  to.numParts = from.numParts;
  if (const int rc = cat->setPartitionInfo(out, to)) return PLAN_CALLED(rc);
  return 0;
}

// Tells whether a relation has at least one tuple by fetching only the first one, through a
// sub-plan, instead of counting them. The answer counts only when the return value is 0.
int plan_build::storesHoldTuples(const char_array_t& relation, bool& holds) {
  // Set before the first return, so that a caller never sees an old value after an error.
  holds = false;
  SessionCatalog* cat = sessionCatalog();
  if (cat == nullptr) return saveError(tarvDB_NOT_OPEN, __FILE_NAME__, __LINE__);
  PartRec part;
  if (const int rc = cat->getPartitionInfo(relation, part)) return PLAN_CALLED(rc);
  // A relation without parts has no store to fetch from. It is reported as empty, without an error
  // and without running the sub-plan.
  if (part.numParts == 0) return 0;
  Tuple first;
  MultiplexFetchRelation::NumTuples count = MultiplexFetchRelation::NO_TUPLES;
  if (const int rc = StatsSubPlans::current().fetchFirst(relation, first, count))
    return PLAN_CALLED(rc);
  // Anything but NO_TUPLES means that a tuple came back. The tuple itself is dropped.
  holds = count != MultiplexFetchRelation::NO_TUPLES;
  return 0;
}

// Returns 0 for an ordinary relation and tarvBAD_PARAMS for one of the catalog. A failed lookup
// returns its own code, so a caller must stop on any value other than 0. The argument what is a
// verb phrase that completes the message: "drops" gives "no statement drops the catalog relation
// R".
int plan_build::refuseCatalogRelation(const char* relation, const char* what) {
  SessionCatalog* cat = sessionCatalog();
  if (cat == nullptr) return saveError(tarvDB_NOT_OPEN, __FILE_NAME__, __LINE__);
  bool system = false;
  if (const int rc = cat->IsCatalogRelation(relation, system)) return PLAN_CALLED(rc);
  if (!system) return 0;
  IntError(tarvBAD_PARAMS) << "no statement " << what << " the catalog relation " << relation
                           << ": the catalog keeps it " << ELoc(__FILE_NAME__, __LINE__);
  return tarvBAD_PARAMS;
}

// Makes the output relation if it is missing, places it like the input, then builds one operator
// for the scan. first and last are set only once that operator is initialized, so after a failure
// both are null.
int VirtualSelect::replaceOperator(RealOperator*& first, RealOperator*& last,
                                   Alist_t<char_array_t>& names) {
  first = last = nullptr;
  const char_array_t inRel = input(0)->outputName;
  bool created = false;
  if (const int rc = createExtentIfNecessary(outRelName, outRelTemp, projection, inRel,
                                             char_array_t(), created))
    return PLAN_CALLED(rc);
  // Only a relation made just now is placed. One that existed before keeps its own placement,
  // which its stored tuples depend on.
  if (created)
    if (const int rc = plan_build::placeLikeInput(inRel, outRelName)) return PLAN_CALLED(rc);
  TV_Oid oid;
  oid.reset();
  RealOperator* built = nullptr;
  int rc = 0;
  // isOidLookup fills oid when the predicate picks out one object id, and that choice selects
  // SelectRid over Select. The whole predicate is still passed along with the id.
  if (predicate.isOidLookup(oid)) {
    auto* op = new SelectRid;
    built = op;
    Building b(op);
    rc = op->initialize(input(0), outRelName, outRelTemp, oid, predicate, projection, estimates);
  } else {
    auto* op = new Select;
    // built is set before initialize runs, so that the common failure path below can drop either
    // kind of operator. The inner braces end the life of the Building object before that path is
    // reached.
    built = op;
    Building b(op);
    rc = op->initialize(input(0), outRelName, outRelTemp, predicate, projection, estimates);
  }
  if (rc != 0) {
    dropBuilt(built);
    return PLAN_CALLED(rc);
  }
  first = last = built;
  // Only a relation made here is named for removal; naming one that was there before would have
  // the plan's clean-up remove it. Each list receives its own clone of the name.
  if (created) {
    names.Insert(outRelName.clone());
    built->storeNames.Insert(outRelName.clone());
  }
  return 0;
}
