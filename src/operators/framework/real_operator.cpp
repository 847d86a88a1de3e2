// RealOperator on the coordinator: construction, copies and release, the
// inputs and the output, the predicate combination, placements and splits,
// memory offers and the diagnostic print.
#include "framework/real_operator.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <ostream>

#include "aptree.h"
#include "client_desc.h"
#include "error.h"
#include "framework/cluster_port.h"
#include "framework/session_access.h"
#include "local/operator_factory.h"
#include "pred_expr.h"
#include "save_error.h"

namespace {

// A per-node product of pages and instances, kept within 32 bits.
unsigned clampedProduct(unsigned pages, unsigned instances) {
  // Widened before multiplying: 70,000 pages times 70,000 instances is 4,900,000,000, which would
  // wrap to 605,032,704 in 32 bits; here it becomes 4,294,967,295.
  const uint64_t p = uint64_t{pages} * instances;
  return p > std::numeric_limits<unsigned>::max() ? std::numeric_limits<unsigned>::max()
                                                  : static_cast<unsigned>(p);
}

void copyProjection(const ProjList& from, ProjList& to) {
  // The target is emptied before the source is read, so the two must be different lists;
  // setProjection checks this for its callers.
  to.purge();
  to.initialize(from.count() > 0 ? from.count() : -1);
  for (int i = 0; i < from.count(); ++i) {
    const ProjList::ProjListElem& e = from.elem(i);
    // The names fit: they came from a list of the same fields.
    (void)to.put(e.name, e.expr != nullptr ? e.expr->clone() : nullptr, e.storeName);
    // put takes no tree, so it is attached afterwards. A tree whose func is null gets an empty
    // tree in the copy, so that the copy has a tree wherever the source has one.
    if (e.ptree != nullptr)
      to.elem(i).ptree =
          new Aptree_t(e.ptree->func != nullptr ? e.ptree->func->copy_tree(*e.ptree) : Aptree_t());
  }
}

}  // namespace

// Deleting an input runs this destructor for it in turn, which is how a whole tree goes with its
// root. Inputs that a copy merely refers to are left alone. An operator may therefore have only
// one owner, or it would be deleted twice.
BaseOperator::~BaseOperator() {
  for (int i = 0; i < 2; ++i)
    if (_ownsInput[i]) delete _inputs[i];
}

RealOperator::RealOperator() : _stats(new stats_entry_t) { projection.initialize(-1); }

// The base cannot be copied, so it starts out empty and copyFrom fills in its members too. _stats
// is null until copyFrom allocates the copy's own entry.
RealOperator::RealOperator(const RealOperator& o) : _stats(nullptr) {
  projection.initialize(-1);
  copyFrom(o);
}

RealOperator& RealOperator::operator=(const RealOperator& o) {
  // Without this check release would free the very members copyFrom is about to read.
  if (this == &o) return *this;
  release();
  copyFrom(o);
  return *this;
}

RealOperator::~RealOperator() { freeOwned(); }

// Shared by the destructor and release. It leaves null pointers and empty lists behind, so a
// second call finds nothing to free. Inputs are not touched here: the base destructor or release
// sees to them.
void RealOperator::freeOwned() {
  delete _stats;
  _stats = nullptr;
  for (char_array_t* name = storeNames.PopFirstElement(); name != nullptr;
       name = storeNames.PopFirstElement())
    delete name;
  storeNames.DeleteList();
  while (fileList != nullptr) {
    // Read before the entry is deleted, since the link lies inside it.
    file_list_t* next = fileList->next;
    delete fileList;
    fileList = next;
  }
}

void RealOperator::release() {
  for (int i = 0; i < 2; ++i) {
    if (_ownsInput[i]) delete _inputs[i];
    // Pointer and flag are cleared together, so that the destructor does not delete the same input
    // again.
    _inputs[i] = nullptr;
    _ownsInput[i] = false;
  }
  freeOwned();
  predicate.purge();
  projection.purge();
  projection.initialize(-1);
}

// Expects an operator with no store names, file list or statistics entry, as the copy constructor
// and release leave it: names are appended and the two pointers overwritten without freeing
// anything.
void RealOperator::copyFrom(const RealOperator& o) {
  outputName = o.outputName;
  tempOutput = o.tempOutput;
  _inputs[0] = o._inputs[0];
  _inputs[1] = o._inputs[1];
  // The source keeps its inputs: a copy only refers to them.
  _ownsInput[0] = _ownsInput[1] = false;
  Alist_t<char_array_t> names = o.storeNames;  // a view, walked only
  for (bool done = names.StartTraversal(); !done; done = names.Advance())
    storeNames.InsertAtEnd(names.Element()->clone());
  placement = o.placement;
  consumerPlacement = o.consumerPlacement;
  naturalSplit = o.naturalSplit;
  consumerSplit = o.consumerSplit;
  outFileType = o.outFileType;
  memAllocated = o.memAllocated;
  // tail points at the link to fill next, so the copy keeps the source's newest-first order;
  // inserting at the head would reverse it.
  file_list_t** tail = &fileList;
  for (const file_list_t* f = o.fileList; f != nullptr; f = f->next) {
    *tail = new file_list_t(*f);
    (*tail)->next = nullptr;
    tail = &(*tail)->next;
  }
  outputStats = o.outputStats;
  repliesReceived = o.repliesReceived;
  memInUse = o.memInUse;
  predMemNeed = o.predMemNeed;
  projMemNeed = o.projMemNeed;
  estimates = o.estimates;
  predGrant = o.predGrant;
  projGrant = o.projGrant;
  opGrant = o.opGrant;
  predicate.copy(o.predicate);
  copyProjection(o.projection, projection);
  // The source may already have handed its entry to the session; the copy then gets a new one, so
  // it has an entry in either case.
  _stats = o._stats != nullptr ? new stats_entry_t(*o._stats) : new stats_entry_t;
  std::copy(std::begin(o._received), std::end(o._received), std::begin(_received));
  _granted = o._granted;
}

// ---------------------------------------------------------------- inputs and output

int RealOperator::init(const RealOperator* first, const RealOperator* second) {
  (void)setInput(0, const_cast<RealOperator*>(first));
  (void)setInput(1, const_cast<RealOperator*>(second));
  // Both indexes are valid, so neither setInput call can fail.
  return 0;
}

int RealOperator::setInput(int i, RealOperator* in) {
  if (i != 0 && i != 1) {
    IntError(tarvFAILURE) << "no input " << i << " of an operator "
                          << ELoc(__FILE_NAME__, __LINE__);
    return tarvFAILURE;
  }
  _inputs[i] = in;
  // Ownership passes with the pointer: the caller must not delete in afterwards. A null input is
  // owned by nobody.
  _ownsInput[i] = in != nullptr;
  return 0;
}

bool RealOperator::producedOutput(char_array_t& name) const {
  name = outputName;
  return true;
}

bool RealOperator::isOutputBaseRelation() const {
  Catalog* cat = threadCatalog();
  bool temporary = false;
  // No session catalog counts the same as a failed lookup: the output is taken for permanent. A
  // FinalResult over an unknown relation thus still asks for a split.
  if (cat == nullptr || cat->isTempExtent(outputName, temporary) != 0) return true;
  return !temporary;
}

void RealOperator::associateStore(const char_array_t& store) {
  storeNames.InsertAtEnd(store.clone());
}

void RealOperator::associateStore(const char* store) {
  auto* f = new file_list_t;
  // Null is tested first, so set never sees it; a null name gets the same error as one that is too
  // long, and the new entry is freed.
  if (store == nullptr || !f->name.set(store)) {
    delete f;
    IntError(tarvBAD_PARAMS) << "a store name of more than 79 characters "
                             << ELoc(__FILE_NAME__, __LINE__);
    return;
  }
  // Entered at the head: after stores a and then b the list reads b, a.
  f->next = fileList;
  fileList = f;
}

int RealOperator::conjunctPredicates(const PredTreeNode& first, const PredTreeNode& second) {
  if (second.isEmpty()) {
    predicate.copy(first);
    return 0;
  }
  // The old predicate is dropped before the clones are made, so with a second predicate given,
  // neither argument may be this operator's own.
  predicate.purge();
  if (int e = predicate.readBooleanNode(first.clone(), second.clone(), PredTreeNode::_and)) {
    Error(e) << "called " << ELoc(__FILE_NAME__, __LINE__);
    return e;
  }
  return 0;
}

void RealOperator::setProjection(const ProjList& p) {
  if (&p != &projection) copyProjection(p, projection);
}

// ---------------------------------------------------------------- placement and splitting

int RealOperator::placementRequirement(bool& fixed, Placement& p) const {
  fixed = false;
  unsigned node = 0, disk = 0;
  // The base isOneDiskOp answers false, so an operator that does not override it stays free and p
  // is left untouched.
  if (!isOneDiskOp(node, disk)) return 0;
  fixed = true;
  if (int e = p.initOneDisk(node, disk)) {
    Error(e) << "called " << ELoc(__FILE_NAME__, __LINE__);
    return e;
  }
  return 0;
}

bool RealOperator::isOneDiskOp(unsigned&, unsigned&) const { return false; }

bool RealOperator::inputRequiresSplit(int, SplitPolicy&) const { return false; }

void RealOperator::setPlacement(const Placement& p) {
  placement = p;
  const int devices = ClusterPort::current().numDatDevs();
  // The placement is taken in any case; the return only avoids a division by zero or a scaling by
  // nothing.
  if (p.count == 0 || devices <= 0) return;
  // With 4 data devices and 2 instances the factor is 2. The casts matter: 4 devices over 3
  // instances would otherwise give 1.
  estimates.scale(static_cast<double>(devices) / static_cast<double>(p.count));
}

void RealOperator::setOutputInfo(const SplitPolicy& split, const Placement& consumer, bool toDisk) {
  consumerSplit = split;
  consumerPlacement = consumer;
  outFileType = toDisk ? tarv_op_t::DISK_FILE : tarv_op_t::NET_FILE;
}

// ---------------------------------------------------------------- memory

void RealOperator::findSystemMinMem(MemVector& v) const {
  const unsigned pages = findMinMem();
  // findMinMem is per instance: 10 pages with 3 instances on a node make 30, and a node without
  // instances gets 0. The caller sizes v, one element per node.
  for (uint32_t i = 0; i < v.vectorSize(); ++i) v[i] = clampedProduct(pages, nodeOpCount(i));
}

void RealOperator::findSystemMaxMem(MemVector& v) const {
  const unsigned pages = findMaxMem();
  for (uint32_t i = 0; i < v.vectorSize(); ++i) v[i] = clampedProduct(pages, nodeOpCount(i));
}

void RealOperator::getSystemMemUsage(MemVector& v) const {
  for (uint32_t i = 0; i < v.vectorSize(); ++i) v[i] = clampedProduct(memInUse, nodeOpCount(i));
}

// With free pages {100, 90} and instances {2, 3} the offer is the lesser of 50 and 30. If useMem
// leaves 10 of the 30, each instance took 20, and the free pages become {60, 30}.
void RealOperator::systemUseMem(MemVector& freePages) {
  unsigned offer = std::numeric_limits<unsigned>::max();
  // Nodes without instances are skipped, which also avoids dividing by zero. If every node is
  // skipped, the offer stays at the largest value and nothing is deducted below.
  for (uint32_t i = 0; i < freePages.vectorSize(); ++i)
    if (const unsigned n = nodeOpCount(i); n != 0) offer = std::min(offer, freePages[i] / n);
  // Kept because useMem changes offer in place; the difference is what one instance took.
  const unsigned offered = offer;
  useMem(offer);
  // A class never raises the offer; one that did would take nothing.
  const unsigned taken = offer <= offered ? offered - offer : 0;
  for (uint32_t i = 0; i < freePages.vectorSize(); ++i) {
    const unsigned used = clampedProduct(taken, nodeOpCount(i));
    freePages[i] = used < freePages[i] ? freePages[i] - used : 0;
  }
  // Set even when useMem took nothing, so the flag tells that the operator has had its turn, not
  // that it holds pages.
  memAllocated = true;
}

// Leaving the offer as it is means taking 0 pages, so systemUseMem lowers no node's count.
void RealOperator::useMem(unsigned&) {}

// ---------------------------------------------------------------- printing

std::ostream& operator<<(std::ostream& o, const RealOperator& op) {
  o << "Operator " << tarv_op_t::name(op.myOpCode()) << ":\n"
    << "Relations : ( ";
  // A missing input prints as nothing but the comma stays: one input R and output T give "( R, )
  // ==> T".
  if (const RealOperator* in = op.input(0)) o << in->outputName.data;
  o << ", ";
  if (const RealOperator* in = op.input(1)) o << in->outputName.data;
  o << ") ==> " << op.outputName.data << "\n" << std::string(45, '=') << std::endl;
  return o;
}

bool RealOperator::changesOnlyItsOutputs() const {
  const OperatorClass* c = operatorClass(myOpCode());
  // An opcode without a row in the table answers false.
  return c != nullptr && c->changesOnlyItsOutputs;
}
