// IdxSelect: set-up and message on the coordinator, and on each disk the
// index scan the selection runs over.
#include "access/idx_select.h"

#include <memory>

#include "bpthread.h"
#include "client_desc.h"
#include "error.h"
#include "framework/called.h"
#include "framework/session_access.h"
#include "in_stream.h"
#include "indexed_file_stream.h"
#include "local/local_ops.h"
#include "out_stream.h"
#include "save_error.h"
#include "session/catalog.h"
#include "storage/dml_steps.h"
#include "tuple_processor.h"
#include "valise.h"

// A key that keeps only a prefix of the value (a STRING's first bytes)
// cannot hold a strict bound: a value below the bound may share its key, so
// the scan takes the key itself too and the processor, which evaluates the
// index predicate again for such a key, keeps only what holds whole.
AdtInfo::Operators IdxSelect::keyBound(const AdtInfo::AttrType& type, int32_t op) {
  const auto o = static_cast<AdtInfo::Operators>(op);
  if (dml::keysAreWhole(type)) return o;
  // With keys of 40 bytes, the bound 40 P's + "_B" has the same key as the value 40 P's +
  // "_ALPHA", which lies below it. A key scan with _lt would drop that value; with _le it stays a
  // candidate.
  if (o == AdtInfo::_lt) return AdtInfo::_le;
  if (o == AdtInfo::_gt) return AdtInfo::_ge;
  return o;
}

// Returns at the first failure, so an operator whose initialize failed is only partly filled. Both
// predicates are copied and stay apart here; pack decides whether the index predicate is evaluated
// again on each tuple.
int IdxSelect::initialize(const RealOperator* input, const char_array_t& name, bool temporary,
                          const PredTreeNode& index, const PredTreeNode& residual,
                          const ProjList& proj, const char_array_t& attribute,
                          const OptimizerEstimates& est) {
  if (int e = init(input, nullptr)) return called(e, __LINE__);
  outputName = name;
  tempOutput = temporary;
  if (int e = indexPred.copy(index)) return called(e, __LINE__);
  if (int e = residualPred.copy(residual)) return called(e, __LINE__);
  setProjection(proj);
  indexAttr = attribute;
  estimates = est;
  const MemUseHint none;
  predMemNeed = MemUseInfo();
  projMemNeed = MemUseInfo();
  if (int e = residualPred.getMemUse(none, predMemNeed)) return called(e, __LINE__);
  if (int e = projection.getMemUse(none, projMemNeed)) return called(e, __LINE__);
  if (int e = determineOutputSplit()) return called(e, __LINE__);
  return 0;
}

int IdxSelect::placementRequirement(bool& fixed, Placement& p) const {
  if (int e = RealOperator::placementRequirement(fixed, p)) return called(e, __LINE__);
  // A placement the base class already fixed wins; otherwise the instances must run where the
  // input lies, since start looks the index up on its own disk.
  if (fixed) return 0;
  const RealOperator* in = input(0);
  if (in == nullptr) {
    IntError(tarvFAILURE) << "an index scan without its input " << ELoc(__FILE_NAME__, __LINE__);
    return tarvFAILURE;
  }
  fixed = true;
  p = in->getPlacement();
  return 0;
}

// Writes the opcode and the items up to the bounds, in the order start reads them. The catalog
// lookups and the set-up of the tuple processor come before the first packed item, so a missing
// index leaves v untouched; a later failure leaves a partial message in it.
int IdxSelect::pack(Valise& v) {
  Catalog* cat = threadCatalog();
  if (cat == nullptr) return saveError(tarvDB_NOT_OPEN, __FILE_NAME__, __LINE__);
  const RealOperator* in = input(0);
  if (in == nullptr) {
    IntError(tarvFAILURE) << "an index scan without its input " << ELoc(__FILE_NAME__, __LINE__);
    return tarvFAILURE;
  }
  ExtentRec rel;
  if (int e = cat->getExtentRec(in->outputName, rel)) return called(e, __LINE__);
  AttrRec attr;
  if (int e = cat->getAttrRec(in->outputName, indexAttr, attr)) return called(e, __LINE__);
  if (attr.idx.type == IndexRec::NoIndex) {
    IntError(tarvATTR_NOT_INDEXED) << "the index scan's attribute " << indexAttr.data << " of "
                                   << in->outputName.data << " " << ELoc(__FILE_NAME__, __LINE__);
    return tarvATTR_NOT_INDEXED;
  }
  TupleProcessor proc;
  // An exact index has settled its comparison by the range alone, so i = -7 on an INT leaves only
  // the residual to evaluate. For a STRING or a POINT both predicates go into the one the
  // processor is initialized with.
  if (indexApproximates(attr.type)) {
    if (int e = conjunctPredicates(indexPred, residualPred)) return called(e, __LINE__);
  } else if (int e = predicate.copy(residualPred)) {
    return called(e, __LINE__);
  }
  if (int e = proc.init(predicate, projection, rel, nullExtRec)) return called(e, __LINE__);
  // Without a statistics entry the message is still packed; only the naming of the entry is
  // skipped.
  if (stats_entry_t* s = statsEntry()) {
    s->opcode = myOpCode();
    (void)s->setName(outputName);  // names of operators fit
  }
  v.packAnInt(myOpCode());
  v.packAString(cat->name());
  v.packAString(attr.idx.name);
  v.packAString(outputName);
  if (int e = proc.pack(v)) return called(e, __LINE__);
  if (int e = packIndexRange(v, attr, indexPred)) return called(e, __LINE__);
  return 0;
}

// Reads what pack wrote from the database name on, the opcode being consumed already, and then the
// common part. The items carry no tags, so a read added, dropped or moved here must be matched in
// pack.
int IdxSelect::start(Valise& v) {
  char_array_t db, index, output;
  for (char_array_t* n : {&db, &index, &output})
    if (int e = unpackName(v, *n)) return called(e, __LINE__);
  // The names on the disk are qualified by the database: db and T_I stand for the store db.T_I.
  StoreName indexFull, outFull;
  if (int e = storeName(db, index, indexFull)) return called(e, __LINE__);
  if (int e = storeName(db, output, outFull)) return called(e, __LINE__);
  stid_t indexStore;
  // The lookup comes before the output is set up, so a missing index ends the operator with no
  // output opened.
  if (int e = LocalOps::mine().fnameToFid(indexFull.text, indexStore)) return called(e, __LINE__);
  TupleProcessor proc;
  if (int e = proc.unpack(v)) return called(e, __LINE__);
  IndexedFileStream scan;
  if (int e = openIndexRange(v, indexStore, scan)) return called(e, __LINE__);
  tarv_op_t::file_type_t inType = tarv_op_t::DONT_CARE, outType = tarv_op_t::DONT_CARE;
  // The input's description has to be read even though the tuples come through the index, because
  // the output's description follows it in v. A stream handed back here has no use and is released
  // at once.
  InputStream* none = nullptr;
  if (int e = setInStream(v, inType, none, true, nullptr, rid_t::null, false))
    return called(e, __LINE__);
  delete none;
  // The scan is already open on the index, so the type read here only confirms that the message
  // describes a stored relation.
  if (inType != tarv_op_t::DISK_FILE)
    return corrupt("an index scan whose input is not the stored relation", __LINE__);
  bool temporary = false;
  OutputStream* rawOut = nullptr;
  if (int e = setOutStream(v, temporary, outType, rawOut, outFull.text, true))
    return called(e, __LINE__);
  // From here on the output is released on each return, also when the grants or the selection
  // fail.
  std::unique_ptr<OutputStream> out(rawOut);
  if (int e = unpackMemAllocation(v)) return called(e, __LINE__);
  // The grants are known only once unpackMemAllocation has read them, and the processor needs them
  // before the first tuple.
  if (int e = proc.setMemUse(receivedPredGrant(), receivedProjGrant())) return called(e, __LINE__);
  if (int e = execute(scan, *out, proc, bpthread_t::myNodeId(), bpthread_t::myDiskId()))
    return called(e, __LINE__);
  // Reached only when the selection succeeded, with the file type and the temporary flag that
  // setOutStream read.
  if (int e = finishOutput(*out, outType, temporary)) return called(e, __LINE__);
  return 0;
}

bool indexApproximates(const AdtInfo::AttrType& type) {
  // An R-tree finds the candidates whose boxes overlap, and a key of a
  // prefix those that share it. A whole key's range is exact.
  return tarvAdtInfo.isSpatialAttr(type) || !dml::keysAreWhole(type);
}

// The reader branches on the same two flags, spatial and range, so what is written under each must
// stay in step with openIndexRange.
int packIndexRange(Valise& v, const AttrRec& attr, PredTreeNode& indexPred) {
  const bool spatial = tarvAdtInfo.isSpatialAttr(attr.type);
  bool range = false;
  AdtInfo::Operators op1 = AdtInfo::_noop, op2 = AdtInfo::_noop;
  baseAdt *value1 = nullptr, *value2 = nullptr;
  // For r >= -1.0 and r < 2.5 this gives range true, _ge with -1.0 and _lt with 2.5. Without a
  // range, op2 and value2 are not used.
  if (int e = indexPred.getIndexValue(range, op1, value1, op2, value2)) return called(e, __LINE__);
  if (spatial && range) {
    IntError(tarvCORRUPT_PRED_TREE) << "two bounds on the spatial attribute " << attr.name << " "
                                    << ELoc(__FILE_NAME__, __LINE__);
    return tarvCORRUPT_PRED_TREE;
  }
  v.packABool(spatial);
  v.packAnAttrType(attr.type);
  // The spatial form carries no range flag, as two bounds were refused above.
  if (spatial) {
    v.packAnInt(op1);
    if (int e = v.packAnAdt(value1)) return called(e, __LINE__);
    return 0;
  }
  // Operators travel as the predicate has them, strict ones included; they are widened only where
  // the scan is opened. Both operators come before the first value.
  v.packABool(range);
  v.packAnInt(op1);
  if (range) v.packAnInt(op2);
  if (int e = v.packAnAdt(value1)) return called(e, __LINE__);
  if (range)
    if (int e = v.packAnAdt(value2)) return called(e, __LINE__);
  return 0;
}

// Takes the items of packIndexRange off v and leaves it at the common part. The bounds stay strict
// or inclusive as sent until keyBound adapts them to the key type.
int openIndexRange(Valise& v, const stid_t& index, IndexedFileStream& scan) {
  bool spatial = false;
  AdtInfo::AttrType type;
  v.unpackABool(spatial);
  v.unpackAnAttrType(type);
  // The two reads above report through v.error(), so it is checked before the flag and the type
  // choose a branch.
  if (v.error() != 0) return called(v.error(), __LINE__);
  // Each value is released once open returns: the scan keeps its keys.
  auto readValue = [&](std::unique_ptr<baseAdt>& out) {
    baseAdt* raw = nullptr;
    const int e = v.unpackAnAdt(raw);
    // Taken over before the error is looked at, so a value that came with a failure is released
    // too.
    out.reset(raw);
    if (e != 0) return e;
    if (out == nullptr) return corrupt("an index scan's bound without a value", __LINE__);
    return 0;
  };
  if (spatial) {
    int32_t op = 0;
    v.unpackAnInt(op);
    std::unique_ptr<baseAdt> value;
    if (int e = readValue(value)) return called(e, __LINE__);
    // The operator goes to the R-tree unchanged: keyBound widens bounds on ordered keys, and
    // overlapping boxes have no such order. The processor checks the candidates again.
    if (int e = scan.open(index, type, static_cast<AdtInfo::Operators>(op), *value,
                          IndexedFileStream::RTree))
      return called(e, __LINE__);
    return 0;
  }
  bool range = false;
  int32_t op1 = 0, op2 = 0;
  v.unpackABool(range);
  v.unpackAnInt(op1);
  if (range) v.unpackAnInt(op2);
  if (v.error() != 0) return called(v.error(), __LINE__);
  std::unique_ptr<baseAdt> value1, value2;
  if (int e = readValue(value1)) return called(e, __LINE__);
  if (range) {
    if (int e = readValue(value2)) return called(e, __LINE__);
    // Each bound is widened by itself: -0.5 < r <= 2.5 stays _gt and _le, as REAL keys are whole,
    // while the _lt of a STRING range becomes _le.
    if (int e = scan.open(index, type, IdxSelect::keyBound(type, op1),
                          IdxSelect::keyBound(type, op2), *value1, *value2))
      return called(e, __LINE__);
  } else if (int e = scan.open(index, type, IdxSelect::keyBound(type, op1), *value1,
                               IndexedFileStream::BTree)) {
    return called(e, __LINE__);
  }
  return 0;
}
