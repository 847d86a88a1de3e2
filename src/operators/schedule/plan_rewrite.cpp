// The rewriting of a plan's operator trees for the cluster: where each
// operator runs, how each output reaches its consumer, the scans and stores
// those decisions need, and the deleter of the plan's temporary relations.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "error.h"
#include "framework/real_operator.h"
#include "framework/session_access.h"
#include "local/operator_factory.h"
#include "relation_catalog.h"
#include "save_error.h"
#include "schedule/inserted_operators.h"
#include "schedule/new_scheduler.h"
#include "session/extent_rec.h"

namespace {

// op takes p, its estimates rescaled to p's instances, and registers its
// stores with it. An operator placed on no disk would never run: 2.
int placeWith(RealOperator* op, const Placement& p) {
  if (p.map.dev_set_count() == 0) {
    IntError(tarvFAILURE) << "operator " << tarv_op_t::name(op->myOpCode()) << " of \""
                          << op->outputName.data << "\" is placed on no disk "
                          << ELoc(__FILE_NAME__, __LINE__);
    return tarvFAILURE;
  }
  op->setPlacement(p);
  if (int e = op->placeStores()) return traceError(e, __FILE_NAME__, __LINE__);
  return 0;
}

// A new operator of code set up through the interface I; null with 56
// recorded when the factory has no class for the code, or one that does
// not answer to I.
template <typename I>
std::unique_ptr<RealOperator> makeInserted(tarv_op_t::OpCode code, I*& setup) {
  std::unique_ptr<RealOperator> op(makeOperator(code));
  setup = dynamic_cast<I*>(op.get());
  if (setup == nullptr) {
    IntError(tarvINVALID_OPCODE) << "no operator class to insert for " << tarv_op_t::name(code)
                                 << " " << ELoc(__FILE_NAME__, __LINE__);
    op.reset();
  }
  return op;
}

// Whether op reads input i's stored output c where it lies: it asks to, and
// each of its disks holds a part of the output.
bool readsInPlace(const RealOperator& op, int i, const RealOperator& c) {
  if (!op.readsInputInPlace(i)) return false;
  partition_map_t common = op.placement.map;
  common &= c.placement.map;
  return common == op.placement.map;
}

}  // namespace

int NewScheduler::modifyPlan() {
  for (bool done = trees.StartTraversal(); !done; done = trees.Advance()) {
    RealOperator* root = trees.Element();
    if (int e = treeTraversal(root, nullptr, &NewScheduler::doOperatorPlacementForOp))
      return traceError(e, __FILE_NAME__, __LINE__);
    if (int e = treeTraversal(root, nullptr, &NewScheduler::setRedeclusterInfoForOp))
      return traceError(e, __FILE_NAME__, __LINE__);
  }
  if (int e = insertTmpRelationDeleter()) return traceError(e, __FILE_NAME__, __LINE__);
  return 0;
}

int NewScheduler::doOperatorPlacementForOp(RealOperator* op) {
  Placement p;
  bool fixed = false;
  if (int e = op->placementRequirement(fixed, p)) return traceError(e, __FILE_NAME__, __LINE__);
  if (fixed) return placeWith(op, p);
  if (op->onePerSystem()) {
    if (int e = p.initOnePerSystem()) return traceError(e, __FILE_NAME__, __LINE__);
    return placeWith(op, p);
  }
  const int inputs = op->numOfInputs();
  for (int i = 0; i < inputs && i < 2; ++i) {
    const RealOperator* in = op->input(i);
    // Its stored output is read where it lies.
    if (in != nullptr && in->requiresOutputToDisk()) return placeWith(op, in->placement);
  }
  if (op->isOutputBaseRelation()) {
    if (int e = RealOperator::setPlacementUsingRelation(p, op->outputName))
      return traceError(e, __FILE_NAME__, __LINE__);
    return placeWith(op, p);
  }
  const RealOperator* first = inputs > 0 ? op->input(0) : nullptr;
  if (first == nullptr) {
    IntError(tarvFAILURE) << "operator " << tarv_op_t::name(op->myOpCode()) << " of \""
                          << op->outputName.data
                          << "\" has no input, no placement of its own and a temporary output "
                          << ELoc(__FILE_NAME__, __LINE__);
    return tarvFAILURE;
  }
  if (op->onePerNode()) {
    p.initOnePerNode(first->placement);
    return placeWith(op, p);
  }
  return placeWith(op, first->placement);
}

int NewScheduler::setRedeclusterInfoForOp(RealOperator* op) {
  for (int i = 0; i < op->numOfInputs() && i < 2; ++i) {
    RealOperator* c = op->input(i);
    if (c == nullptr) continue;
    SplitPolicy required;
    const bool splitAsked = op->inputRequiresSplit(i, required);
    bool sameNodes = false, sameDisks = false;
    op->placement.match(c->placement, sameNodes, sameDisks);
    SplitPolicy split;
    if (splitAsked) {
      // A replicating natural split describes how the producer's own input
      // reached it, not its output: it never stands for the split asked.
      const bool natural =
          c->naturalSplit.code != tarv_op_t::REPLICATE && required.match(c->naturalSplit);
      if (natural && sameNodes && sameDisks)
        split.code = tarv_op_t::ONE2ONE;
      else
        split = required;
    } else {
      split.code = sameDisks ? tarv_op_t::ONE2ONE : sameNodes ? tarv_op_t::SELF_RR : tarv_op_t::RR;
    }
    if (c->requiresOutputToDisk()) {
      c->setOutputInfo(SplitPolicy(), op->placement, true);
      // ONE2ONE: op runs exactly where the stored output lies and reads it
      // there; so does an operator that reads in place on some of those
      // disks.
      if (split.code != tarv_op_t::ONE2ONE && !readsInPlace(*op, i, *c))
        if (int e = insertScanAt(op, i, split, op->needsOid(i)))
          return traceError(e, __FILE_NAME__, __LINE__);
    } else {
      c->setOutputInfo(split, op->placement, false);
    }
    const RealOperator* now = op->input(i);
    if (op->requiresInputOnDisk(i) && now->outFileType != tarv_op_t::DISK_FILE) {
      char_array_t name;
      bool created = false;
      const int e = insertStoreAt(op, i, name, created);
      // A relation made is queued for removal whatever came after it.
      if (created) {
        (void)tmpNames.StartTraversal();
        tmpNames.Insert(name.clone());
      }
      if (e != 0) return traceError(e, __FILE_NAME__, __LINE__);
    }
  }
  return 0;
}

int NewScheduler::insertScanAt(RealOperator* op, int i, const SplitPolicy& split, bool needsOid) {
  RealOperator* c = op->input(i);
  InsertedScan* setup = nullptr;
  std::unique_ptr<RealOperator> scan = makeInserted(tarv_op_t::SCAN, setup);
  if (scan == nullptr) return traceError(tarvINVALID_OPCODE, __FILE_NAME__, __LINE__);
  if (int e = setup->initialize(c, c->outputName, c->tempOutput, needsOid)) {
    // Whatever the scan took of c is not its to delete.
    (void)scan->setInput(0, nullptr);
    return traceError(e, __FILE_NAME__, __LINE__);
  }
  (void)scan->setInput(0, c);
  (void)scan->setInput(1, nullptr);
  // It reads c's stored output where it lies: no catalog entry of its own.
  scan->setPlacement(c->placement);
  scan->setOutputInfo(split, op->placement, false);
  if (int e = op->setInput(i, scan.get())) {
    (void)scan->setInput(0, nullptr);
    return traceError(e, __FILE_NAME__, __LINE__);
  }
  (void)scan.release();
  return 0;
}

bool NewScheduler::storeUpdatesIndices(const char_array_t& name, RealOperator* producer) const {
  if (producer->myOpCode() == tarv_op_t::LOADFILE) return false;
  Catalog* cat = threadCatalog();
  bool temporary = false;
  if (cat == nullptr) {
    (void)saveError(tarvDB_NOT_OPEN, __FILE_NAME__, __LINE__);
    return true;
  }
  if (int e = cat->isTempExtent(name, temporary)) {
    (void)traceError(e, __FILE_NAME__, __LINE__);
    return true;
  }
  if (temporary) return false;
  AttributeIterator attrs(cat, name);
  AttrRec rec;
  while (attrs.Iter(rec) != 0)
    if (rec.idx.myType() != IndexRec::NoIndex) return true;
  // A walk that broke off cannot say there is no index.
  return attrs.error() != 0;
}

int NewScheduler::insertStoreAt(RealOperator* op, int i, char_array_t& name, bool& created) {
  created = false;
  RealOperator* c = op->input(i);
  char_array_t relation;
  bool temporary = true;
  if (op->myOpCode() == tarv_op_t::FINAL_RESULT) {
    relation = op->outputName;
    temporary = op->tempOutput;
    // An insert's target may be a temporary relation of the catalog (the
    // one a view or a derived table is read into): its store is written as
    // a temporary one, never made an insert file and forced at its end. A
    // catalog that cannot tell leaves the durable way.
    if (!temporary) {
      Catalog* cat = threadCatalog();
      bool inCatalog = false;
      if (cat != nullptr && cat->isTempExtent(relation, inCatalog) == 0) temporary = inCatalog;
    }
  } else {
    Catalog* cat = threadCatalog();
    if (cat == nullptr) return saveError(tarvDB_NOT_OPEN, __FILE_NAME__, __LINE__);
    char buffer[kPlanNameMax + 1] = {};
    if (int e = cat->getTmpFileName(buffer, static_cast<int>(sizeof buffer)))
      return traceError(e, __FILE_NAME__, __LINE__);
    if (int e = cat->createExtent(buffer, c->outputName, true))
      return traceError(e, __FILE_NAME__, __LINE__);
    relation = buffer;
    name = relation;
    created = true;
  }
  InsertedStore* setup = nullptr;
  std::unique_ptr<RealOperator> store = makeInserted(
      storeUpdatesIndices(relation, c) ? tarv_op_t::IDXSTORE : tarv_op_t::STORE, setup);
  if (store == nullptr) return traceError(tarvINVALID_OPCODE, __FILE_NAME__, __LINE__);
  if (int e = setup->initialize(c, relation, temporary, c->myOpCode())) {
    (void)store->setInput(0, nullptr);
    return traceError(e, __FILE_NAME__, __LINE__);
  }
  (void)store->setInput(0, c);
  (void)store->setInput(1, nullptr);
  // It writes on the disks where op runs.
  store->setPlacement(op->placement);
  store->setOutputInfo(SplitPolicy(), op->placement, true);
  if (int e = op->setInput(i, store.get())) {
    (void)store->setInput(0, nullptr);
    return traceError(e, __FILE_NAME__, __LINE__);
  }
  (void)store.release();
  return 0;
}

int NewScheduler::insertTmpRelationDeleter() {
  char_array_t result;
  (void)getResultRelationName(result);
  std::vector<char_array_t> names;
  std::vector<std::unique_ptr<char_array_t>> taken;
  Catalog* cat = threadCatalog();
  while (char_array_t* n = tmpNames.PopFirstElement()) {
    taken.emplace_back(n);
    if (std::strcmp(*n, result) == 0) continue;
    // A relation made by a plan that failed went with its transaction's
    // rollback: there is nothing left to remove, and its name would fail
    // every later plan's deleter.
    bool exists = true;
    ExtentRec rec;
    if (cat != nullptr && cat->extentExists(*n, exists, rec) == 0 && !exists) continue;
    bool seen = false;
    for (const char_array_t& k : names) seen = seen || std::strcmp(k, *n) == 0;
    if (!seen) names.push_back(*n);
  }
  if (names.empty()) return 0;
  // On a failure the names go back, to the next plan's deleter.
  auto giveBack = [&](int e, int line) {
    for (auto it = taken.rbegin(); it != taken.rend(); ++it) {
      (void)tmpNames.StartTraversal();
      tmpNames.Insert(it->release());
    }
    return traceError(e, __FILE_NAME__, line);
  };
  InsertedRemoveFile* setup = nullptr;
  std::unique_ptr<RealOperator> deleter = makeInserted(tarv_op_t::REMOVEFILE, setup);
  if (deleter == nullptr) return giveBack(tarvINVALID_OPCODE, __LINE__);
  if (int e = setup->initialize(names.data(), static_cast<unsigned>(names.size()), char_array_t()))
    return giveBack(e, __LINE__);
  Placement p;
  bool fixed = false;
  if (int e = deleter->placementRequirement(fixed, p)) return giveBack(e, __LINE__);
  // Wherever its relations lie, fixed or not; it has no input to redecluster.
  if (int e = placeWith(deleter.get(), p)) return giveBack(e, __LINE__);
  RealOperator* d = deleter.release();
  (void)addAnOperator(d, d);
  if (int e = completeOperatorTree(false)) return traceError(e, __FILE_NAME__, __LINE__);
  return 0;
}
