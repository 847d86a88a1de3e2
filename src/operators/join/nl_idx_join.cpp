// NlIdxJoin: set-up, placement and memory on the coordinator, the message
// with the index predicate's analysis, and on a data server one index scan
// per tuple of the stored outer input.
#include "join/nl_idx_join.h"

#include <cstdint>
#include <limits>
#include <memory>

#include "access/idx_select.h"
#include "client_desc.h"
#include "error.h"
#include "file_in_stream.h"
#include "framework/called.h"
#include "framework/counts.h"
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

// Carries an index nested-loops join from the coordinator to the data servers. On the coordinator
// the operator takes its inputs and predicates, divides the memory offered, and packs the index
// predicate as a probe expression, a comparison operator and the name of an index. On a data
// server, start unpacks these in the order pack wrote them, so the two methods must change
// together. It then hands them to execute, which scans the index for each outer tuple whose probe
// value is not NULL and writes the pairs that pass the tuple processor.
int NlIdxJoin::initialize(const RealOperator* input0, const RealOperator* input1,
                          const char_array_t& name, bool temporary, const PredTreeNode& indexPred,
                          const PredTreeNode& residual, const ProjList& proj,
                          const OptimizerEstimates& est) {
  if (int e = setUp(input0, input1, name, temporary, indexPred, proj, est))
    return called(e, __LINE__);
  // Kept apart from the index predicate given to setUp, because pack decides later whether the
  // pairs are checked against one of the two or both.
  if (int e = residualPred.copy(residual)) return called(e, __LINE__);
  return 0;
}

unsigned NlIdxJoin::findMaxMem() const {
  // The sum is taken in 64 bits so that large page counts cannot wrap before they are saturated.
  // Maxima of 4 and 2 pages give 9.
  return saturated(uint64_t{predMemNeed._max_pages} + projMemNeed._max_pages + 3);
}

void NlIdxJoin::useMem(unsigned& offer) {
  // There is no grant between the extremes. With maxima of 4 and 2 and minima of 1 and 1, an offer
  // of 12 uses 9 and leaves 3, while an offer of 8 uses only 5 and also leaves 3.
  if (offer >= findMaxMem()) {
    predGrant = {MemAlloc::MAX, predMemNeed._max_pages};
    projGrant = {MemAlloc::MAX, projMemNeed._max_pages};
  } else {
    predGrant = {MemAlloc::MIN, predMemNeed._min_pages};
    projGrant = {MemAlloc::MIN, projMemNeed._min_pages};
  }
  const unsigned used = saturated(uint64_t{predGrant.memAmount} + projGrant.memAmount + 3);
  // An offer below findMinMem is the caller's fault: it is emptied, never
  // wrapped round.
  memInUse = used;
  offer = offer > used ? offer - used : 0;
}

int NlIdxJoin::pack(Valise& v) {
  Catalog* cat = nullptr;
  ExtentRec rel0, rel1;
  if (int e = inputRelations(cat, rel0, rel1)) return called(e, __LINE__);
  AttrRec probeAttr, indexed;
  PredExpr probe;
  AdtInfo::Operators op = AdtInfo::_noop;
  if (int e = predicate.processIdxPred(rel0, rel1, probeAttr, indexed, probe, op))
    return called(e, __LINE__);
  if (indexed.idx.type == IndexRec::NoIndex) {
    IntError(tarvATTR_NOT_INDEXED)
        << "the index join's attribute " << indexed.name << " of " << input(1)->outputName.data
        << " " << ELoc(__FILE_NAME__, __LINE__);
    return tarvATTR_NOT_INDEXED;
  }
  const bool spatial = tarvAdtInfo.isSpatialAttr(indexed.type);
  if (spatial && !tarvAdtInfo.isSpatialAttr(probeAttr.type)) {
    IntError(tarvINCOMPAT_JOIN_ATTR)
        << "the spatial attribute " << indexed.name << " probed by a value of another type "
        << ELoc(__FILE_NAME__, __LINE__);
    return tarvINCOMPAT_JOIN_ATTR;
  }
  // A B+-tree scan over whole keys decides the index predicate exactly;
  // overlapping boxes and shared prefixes are only candidates, checked on
  // the whole values.
  const bool recheck = spatial || !dml::keysAreWhole(indexed.type);
  // Three cases: the index predicate AND the residual, the index predicate alone when there is no
  // residual, or the residual alone, possibly empty, when the index decides exactly. setAnd takes
  // its operands over, so it is given copies and the operator keeps its own trees.
  PredTreeNode pairs;
  if (recheck && !residualPred.isEmpty()) {
    auto index = std::make_unique<PredTreeNode>();
    auto rest = std::make_unique<PredTreeNode>();
    if (int e = index->copy(predicate)) return called(e, __LINE__);
    if (int e = rest->copy(residualPred)) return called(e, __LINE__);
    if (int e = pairs.setAnd(std::move(index), std::move(rest))) return called(e, __LINE__);
  } else if (int e = pairs.copy(recheck ? predicate : residualPred)) {
    return called(e, __LINE__);
  }
  TupleProcessor proc;
  // Outer relation first: execute passes its tuples to evaluate in the same order.
  if (int e = proc.init(pairs, projection, rel0, rel1)) return called(e, __LINE__);
  if (stats_entry_t* s = statsEntry()) {
    s->opcode = myOpCode();
    (void)s->setName(outputName);  // names of operators fit
  }
  v.packAnInt(myOpCode());
  v.packAString(cat->name());
  v.packAString(input(0)->outputName);  // there: inputRelations found it
  v.packAString(indexed.idx.name);
  v.packAString(outputName);
  if (int e = probe.pack(v)) return called(e, __LINE__);
  v.packAnAttrType(indexed.type);
  v.packAnInt(op);
  v.packABool(spatial);
  if (int e = proc.pack(v)) return called(e, __LINE__);
  return 0;
}

int NlIdxJoin::start(Valise& v) {
  stid_t store0, indexStore;
  StoreName output;
  if (int e = readStores(v, store0, indexStore, output)) return called(e, __LINE__);
  FileInputStream in0;
  if (int e = in0.open(store0)) return called(e, __LINE__);
  PredExpr probe;
  if (int e = probe.unpack(v)) return called(e, __LINE__);
  AdtInfo::AttrType keyType;
  v.unpackAnAttrType(keyType);
  int32_t op = 0;
  v.unpackAnInt(op);
  bool spatial = false;
  v.unpackABool(spatial);
  // One check covers the unpacking calls above, whose results are not tested singly; it must
  // precede any use of op.
  if (v.error() != 0) return called(v.error(), __LINE__);
  // Checked as an integer before the cast to the enumeration; both end values are accepted.
  if (op < AdtInfo::_noop || op > AdtInfo::_notoverlap)
    return corrupt("an index join's comparison operator out of range", __LINE__);
  TupleProcessor proc;
  if (int e = proc.unpack(v)) return called(e, __LINE__);
  std::unique_ptr<OutputStream> out;
  tarv_op_t::file_type_t outType = tarv_op_t::DONT_CARE;
  // The common part follows the tuple processor in the message, so this can only come after
  // proc.unpack.
  if (int e = openOutput(v, output, proc, out, outType)) return called(e, __LINE__);
  const std::function<int()> phaseChange = phaseChangeOf(*out);
  // Calling an empty std::function would throw inside execute, so the join ends here instead.
  if (!phaseChange) return tarvFAILURE;
  if (int e = execute(in0, *out, probe, indexStore, keyType, static_cast<AdtInfo::Operators>(op),
                      spatial, proc, phaseChange))
    return called(e, __LINE__);
  // A stored output is made regular whether or not it is temporary.
  if (int e = finishOutput(*out, outType, false)) return called(e, __LINE__);
  (void)in0.close();
  return 0;
}

int NlIdxJoin::execute(InputStream& in0, OutputStream& out, PredExpr& probe, const stid_t& index,
                       const AdtInfo::AttrType& keyType, AdtInfo::Operators op, bool spatial,
                       TupleProcessor& proc, const std::function<int()>& phaseChange) {
  if (int e = phaseChange()) return called(e, __LINE__);
  // On a prefix key a strict comparison would lose matches: if keys kept four bytes, "abcdz" >
  // "abcda" holds although both have the key "abcd". The extra candidates this lets in are dropped
  // by the index predicate that pack added to the pairs' predicate.
  const AdtInfo::Operators bound = spatial ? op : IdxSelect::keyBound(keyType, op);
  const auto kind = spatial ? IndexedFileStream::RTree : IndexedFileStream::BTree;
  // One stream serves every probe; each scan is ended before the next opens.
  IndexedFileStream scan;
  Tuple result;
  for (;;) {
    Tuple outer;
    bool eof = false;
    if (int e = in0.getNextTuple(outer, eof)) return called(e, __LINE__);
    // The only successful way out of the outer loop; an empty outer input ends here at once, with
    // no scan opened.
    if (eof) return 0;
    if (int e = probe.evaluate(outer, Tuple::null)) return called(e, __LINE__);
    const baseAdt* value = probe.getValue();
    // A missing value object is an error, unlike a value that is present but NULL, which merely
    // skips the tuple.
    if (value == nullptr) return corrupt("an index join's probe without a value", __LINE__);
    // No comparison holds for a NULL: nothing to look for.
    if (value->isNull()) continue;
    if (int e = scan.open(index, keyType, bound, *value, kind)) return called(e, __LINE__);
    for (;;) {
      Tuple inner;
      bool end = false;
      // The scan is closed before leaving, and the result of close is ignored so that the first
      // error is the one reported.
      if (int e = scan.getNextTuple(inner, end)) {
        (void)scan.close();
        return called(e, __LINE__);
      }
      // An outer tuple without matches writes nothing, and one with three matching inner tuples
      // writes three rows. Equal outer tuples each probe again.
      if (end) break;
      PredTreeNode::SQLBool holds = PredTreeNode::SQLfalse;
      int e = proc.evaluate(holds, result, outer, inner, false, false);
      // A pair whose predicate is unknown because of a NULL is dropped like a false one. Failures
      // of evaluate and putTuple share the exit below, which closes the scan.
      if (e == 0 && holds == PredTreeNode::SQLtrue) e = out.putTuple(result);
      if (e != 0) {
        (void)scan.close();
        return called(e, __LINE__);
      }
    }
    (void)scan.close();
    scan.endScan();
  }
}

NlIdxJoin* NlIdxJoin::copy() const {
  auto c = std::make_unique<NlIdxJoin>();
  // Assigning through the base reference copies the RealOperator part alone, so residualPred needs
  // its own copy.
  static_cast<RealOperator&>(*c) = *this;
  // A copy of its own: the two operators' residual trees are purged apart.
  if (c->residualPred.copy(residualPred) != 0) return nullptr;
  // The caller owns the result; when copying the predicate fails, the unique_ptr frees the
  // half-made operator.
  return c.release();
}
