// Select and SelectRid: set-up on the coordinator, the message, the start on
// a data server and the loops that read, evaluate and write.
#include "access/select.h"

#include <limits>
#include <memory>
#include <typeinfo>

#include "bpthread.h"
#include "client_desc.h"
#include "error.h"
#include "file_in_stream.h"
#include "file_out_stream.h"
#include "framework/called.h"
#include "framework/cluster_port.h"
#include "framework/no_tuple.h"
#include "framework/session_access.h"
#include "in_stream.h"
#include "interface/sm.h"
#include "local/local_ops.h"
#include "out_stream.h"
#include "save_error.h"
#include "session/catalog.h"
#include "tuple.h"
#include "tuple_processor.h"
#include "valise.h"

namespace {

unsigned saturatedPages(uint32_t a, uint32_t b) {
  const uint64_t s = uint64_t{a} + b + 2;
  return s > std::numeric_limits<unsigned>::max() ? std::numeric_limits<unsigned>::max()
                                                  : static_cast<unsigned>(s);
}

// The object id of the record rid read on this node's disk.
TV_Oid oidOf(uint16_t node, uint16_t disk, const rid_t& rid) {
  TV_Oid o;
  o.file.disk.node = node;
  o.file.disk.disk = disk;
  o.file.vol = static_cast<uint16_t>(rid.vol());
  o.file.store = rid.pid.store();
  o.page = rid.pid.page;
  o.slot = rid.slot;
  return o;
}

// The set-up both classes share.
int setUp(RealOperator& op, const RealOperator* input, const char_array_t& name, bool temporary,
          const PredTreeNode& pred, const ProjList& proj, const OptimizerEstimates& est) {
  if (int e = op.init(input, nullptr)) return called(e, __LINE__);
  op.outputName = name;
  op.tempOutput = temporary;
  if (int e = op.predicate.copy(pred)) return called(e, __LINE__);
  op.setProjection(proj);
  op.estimates = est;
  const MemUseHint none;
  if (int e = op.predicate.getMemUse(none, op.predMemNeed)) return called(e, __LINE__);
  if (int e = op.projection.getMemUse(none, op.projMemNeed)) return called(e, __LINE__);
  return 0;
}

// The fields both messages open with, and the processor built for them:
// the opcode, the database, input and output names. The statistics entry
// learns the opcode and the output. 0, 13 without a session catalog, or the
// first failure with a trace.
int packNames(RealOperator& op, Valise& v, TupleProcessor& proc) {
  Catalog* cat = threadCatalog();
  if (cat == nullptr) return saveError(tarvDB_NOT_OPEN, __FILE_NAME__, __LINE__);
  const RealOperator* input = op.input(0);
  if (input == nullptr) {
    IntError(tarvFAILURE) << "a selection without its input " << ELoc(__FILE_NAME__, __LINE__);
    return tarvFAILURE;
  }
  ExtentRec rel;
  if (int e = cat->getExtentRec(input->outputName, rel)) return called(e, __LINE__);
  if (int e = proc.init(op.predicate, op.projection, rel, nullExtRec)) return called(e, __LINE__);
  if (stats_entry_t* s = op.statsEntry()) {
    s->opcode = op.myOpCode();
    (void)s->setName(op.outputName);  // names of operators fit
  }
  v.packAnInt(op.myOpCode());
  v.packAString(cat->name());
  v.packAString(input->outputName);
  v.packAString(op.outputName);
  return 0;
}

// The full names of the input and the output as a data server reads them.
int unpackNames(Valise& v, StoreName& in, StoreName& out) {
  char_array_t db, input, output;
  for (char_array_t* n : {&db, &input, &output})
    if (int e = RealOperator::unpackName(v, *n)) return called(e, __LINE__);
  if (int e = storeName(db, input, in)) return called(e, __LINE__);
  if (int e = storeName(db, output, out)) return called(e, __LINE__);
  return 0;
}

// Whether an expression or a predicate may read a tuple's object id: an
// object id reference, an attribute at the object id's place, or any part
// this walk does not know.
bool mayReadOid(const PredExpr* e) {
  if (e == nullptr) return false;
  switch (e->kind()) {
    case PredExpr::_constant:
      return false;
    case PredExpr::_attribute:
      return e->attr() == nullptr || e->attr()->isOid();
    case PredExpr::_function: {
      const PredFuncEntry* f = e->getFuncPtr();
      if (f == nullptr) return true;
      for (int32_t i = 0; i < f->getNumArgs(); ++i)
        if (mayReadOid(f->getArgs() + i)) return true;
      return false;
    }
    default:
      return true;
  }
}

bool mayReadOid(const PredTreeNode* n) {
  if (n == nullptr) return false;
  switch (n->nodeType()) {
    case PredTreeNode::_and:
    case PredTreeNode::_or:
      return mayReadOid(n->leftTree()) || mayReadOid(n->rightTree());
    case PredTreeNode::_predicate:
    case PredTreeNode::_nullpredicate:
      return mayReadOid(n->leftExpr()) || mayReadOid(n->rightExpr());
    case PredTreeNode::_empty:
      return false;
    default:
      return true;
  }
}

// The right tuple of a selection: none.
// The next input tuple. A plain file stream's record is read where it
// lies on its page: each is evaluated and written before the scan moves.
template <bool kInPlace>
int nextInput(InputStream& in, Tuple& t, bool& eof) {
  if constexpr (kInPlace) return static_cast<FileInputStream&>(in).getNextTupleInPlace(t, eof);
  return in.getNextTuple(t, eof);
}

template <bool kSetOid, bool kInPlace>
int selectLoop(InputStream& in, OutputStream& out, TupleProcessor& proc, uint16_t node,
               uint16_t disk) {
  Tuple input, result;
  const Tuple& right = noTuple();
  for (;;) {
    bool eof = false;
    if (int e = nextInput<kInPlace>(in, input, eof)) return called(e, __LINE__);
    if (eof) return 0;
    if constexpr (kSetOid) input.setOid(oidOf(node, disk, in.getRid()));
    PredTreeNode::SQLBool holds = PredTreeNode::SQLfalse;
    if (int e = proc.evaluate(holds, result, input, right, false, false))
      return called(e, __LINE__);
    if (holds == PredTreeNode::SQLtrue) {
      if (int e = out.putTuple(result)) return called(e, __LINE__);
    }
  }
}

}  // namespace

// ---------------------------------------------------------------- Select

int Select::initialize(const RealOperator* input, const char_array_t& name, bool temporary,
                       const PredTreeNode& pred, const ProjList& proj,
                       const OptimizerEstimates& est) {
  if (int e = setUp(*this, input, name, temporary, pred, proj, est)) return called(e, __LINE__);
  if (int e = determineOutputSplit()) return called(e, __LINE__);
  return 0;
}

unsigned Select::findMinMem() const {
  return saturatedPages(predMemNeed._min_pages, projMemNeed._min_pages);
}

unsigned Select::findMaxMem() const {
  return saturatedPages(predMemNeed._max_pages, projMemNeed._max_pages);
}

void Select::useMem(unsigned& offer) {
  if (offer >= findMaxMem()) {
    predGrant = {MemAlloc::MAX, predMemNeed._max_pages};
    projGrant = {MemAlloc::MAX, projMemNeed._max_pages};
    memInUse = findMaxMem();
  } else {
    // What lies between the minimum and the offer is not spread over the
    // two: both run at their minimum.
    predGrant = {MemAlloc::MIN, predMemNeed._min_pages};
    projGrant = {MemAlloc::MIN, projMemNeed._min_pages};
    memInUse = findMinMem();
  }
  offer = offer > memInUse ? offer - memInUse : 0;
}

int Select::pack(Valise& v) {
  TupleProcessor proc;
  if (int e = packNames(*this, v, proc)) return called(e, __LINE__);
  if (int e = proc.pack(v)) return called(e, __LINE__);
  return 0;
}

int Select::start(Valise& v) {
  StoreName inName, outName;
  if (int e = unpackNames(v, inName, outName)) return called(e, __LINE__);
  TupleProcessor proc;
  if (int e = proc.unpack(v)) return called(e, __LINE__);
  tarv_op_t::file_type_t inType = tarv_op_t::DONT_CARE, outType = tarv_op_t::DONT_CARE;
  InputStream* rawIn = nullptr;
  if (int e = setInStream(v, inType, rawIn, false, inName.text, rid_t::null, false))
    return called(e, __LINE__);
  std::unique_ptr<InputStream> in(rawIn);
  bool temporary = false;
  OutputStream* rawOut = nullptr;
  if (int e = setOutStream(v, temporary, outType, rawOut, outName.text, true))
    return called(e, __LINE__);
  std::unique_ptr<OutputStream> out(rawOut);
  if (int e = unpackMemAllocation(v)) return called(e, __LINE__);
  if (int e = proc.setMemUse(receivedPredGrant(), receivedProjGrant())) return called(e, __LINE__);
  if (int e = execute(*in, *out, proc, bpthread_t::myNodeId(), bpthread_t::myDiskId()))
    return called(e, __LINE__);
  if (int e = finishOutput(*out, outType, temporary)) return called(e, __LINE__);
  return 0;
}

int Select::execute(InputStream& in, OutputStream& out, TupleProcessor& proc, uint16_t node,
                    uint16_t disk) {
  // A predicate may compare the object id ("__oid = ... AND ..."), so the
  // tuple carries its id whenever one may be tested as well as when one is
  // projected: without it the comparison sees the null id and no row holds.
  const bool oid = proc.projHasOid() || mayReadOid(proc.predicate().get());
  // A derived file stream reads its own way.
  if (typeid(in) == typeid(FileInputStream))
    return oid ? selectLoop<true, true>(in, out, proc, node, disk)
               : selectLoop<false, true>(in, out, proc, node, disk);
  return oid ? selectLoop<true, false>(in, out, proc, node, disk)
             : selectLoop<false, false>(in, out, proc, node, disk);
}

// ---------------------------------------------------------------- SelectRid

int SelectRid::initialize(const RealOperator* input, const char_array_t& name, bool temporary,
                          const TV_Oid& id, const PredTreeNode& pred, const ProjList& proj,
                          const OptimizerEstimates& est) {
  if (int e = setUp(*this, input, name, temporary, pred, proj, est)) return called(e, __LINE__);
  oid = id;
  if (int e = determineOutputSplit()) return called(e, __LINE__);
  return 0;
}

int SelectRid::placementRequirement(bool& fixed, Placement& p) const {
  fixed = true;
  // A stored relation has records only on the disks of its parts.
  const RealOperator* in = input(0);
  const int e =
      in != nullptr && in->requiresOutputToDisk()
          ? p.initOneDiskOf(oid.getNode(), oid.getDisk(), in->placement, in->outputName.data)
          : p.initOneClusterDisk(oid.getNode(), oid.getDisk());
  if (e != 0) return called(e, __LINE__);
  return 0;
}

int SelectRid::pack(Valise& v) {
  TupleProcessor proc;
  if (int e = packNames(*this, v, proc)) return called(e, __LINE__);
  v.packABool(tempOutput);
  v.packATVOid(oid);
  if (int e = proc.pack(v)) return called(e, __LINE__);
  return 0;
}

int SelectRid::start(Valise& v) {
  StoreName inName, outName;
  if (int e = unpackNames(v, inName, outName)) return called(e, __LINE__);
  const LocalOps here = LocalOps::mine();
  stid_t inStore;
  if (int e = here.fnameToFid(inName.text, inStore)) return called(e, __LINE__);
  bool temporary = false;
  v.unpackABool(temporary);
  v.unpackATVOid(oid);
  if (v.error() != 0) return called(v.error(), __LINE__);
  rid_t rid;
  here.oid2rid(oid, rid);
  TupleProcessor proc;
  if (int e = proc.unpack(v)) return called(e, __LINE__);
  tarv_op_t::file_type_t inType = tarv_op_t::DONT_CARE, outType = tarv_op_t::DONT_CARE;
  InputStream* none = nullptr;
  if (int e = setInStream(v, inType, none, true, nullptr, rid_t::null, false))
    return called(e, __LINE__);
  // The input is always the stored relation; a message that says otherwise
  // does not come from this system's coordinator.
  if (inType != tarv_op_t::DISK_FILE) {
    IntError(tarvCORRUPT_ARG_DATA) << "a selection by object id of an input of file type " << inType
                                   << " " << ELoc(__FILE_NAME__, __LINE__);
    return tarvCORRUPT_ARG_DATA;
  }
  // Only a record of the input relation's store on this disk of this node
  // is read: any other id would read another relation's record, or another
  // node's or disk's under this one's name.
  const int nodes = ClusterPort::current().numLocals();
  if (!(rid.stid() == inStore) || oid.getNode() >= nodes || !here.oidLocal(oid) ||
      oid.getDisk() != here.disk()) {
    IntError(tarvFILE_NOT_FOUND) << "object " << oid << " is no record of " << inName.text
                                 << " on this disk " << ELoc(__FILE_NAME__, __LINE__);
    return tarvFILE_NOT_FOUND;
  }
  OutputStream* rawOut = nullptr;
  if (int e = setOutStream(v, temporary, outType, rawOut, outName.text, true))
    return called(e, __LINE__);
  std::unique_ptr<OutputStream> out(rawOut);
  if (int e = execute(rid, *out, proc, bpthread_t::myNodeId(), bpthread_t::myDiskId()))
    return called(e, __LINE__);
  if (int e = finishOutput(*out, outType, temporary)) return called(e, __LINE__);
  return 0;
}

int SelectRid::execute(const rid_t& rid, OutputStream& out, TupleProcessor& proc, uint16_t node,
                       uint16_t disk) {
  FileInputStream reader;
  Tuple input, result;
  // The record stays pinned until it is projected and written: a body that
  // lies whole on its page is read where it lies.
  if (int e = reader.getTupleInPlace(rid, input)) return called(e, __LINE__);
  input.setOid(oidOf(node, disk, rid));
  PredTreeNode::SQLBool holds = PredTreeNode::SQLfalse;
  int e = proc.evaluate(holds, result, input, noTuple(), false, true);
  if (e == 0 && holds == PredTreeNode::SQLtrue) e = out.putTuple(result);
  reader.oidUnpin();
  if (e != 0) return called(e, __LINE__);
  return 0;
}
