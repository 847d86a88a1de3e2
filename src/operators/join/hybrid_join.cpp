// HybridJoin: set-up and memory on the coordinator, the message, and the
// start on a data server that runs the join between its streams.
#include "join/hybrid_join.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <limits>
#include <memory>

#include "bpthread.h"
#include "client_desc.h"
#include "error.h"
#include "file_out_stream.h"
#include "framework/called.h"
#include "framework/counts.h"
#include "framework/session_access.h"
#include "in_stream.h"
#include "interface/sm.h"
#include "join/hybrid_joiner.h"
#include "join/join_inputs.h"
#include "local/local_ops.h"
#include "opthread.h"
#include "out_stream.h"
#include "save_error.h"
#include "session/catalog.h"
#include "tuple_processor.h"
#include "valise.h"

namespace {

// The environment variable name as a count from 0 to most, or -1 when it
// is unset or holds anything else (a sign, letters, an overflow).
int64_t envCount(const char* name, int64_t most) {
  const char* text = std::getenv(name);
  if (text == nullptr || *text < '0' || *text > '9') return -1;
  errno = 0;
  char* end = nullptr;
  const long long v = std::strtoll(text, &end, 10);
  if (errno != 0 || *end != '\0' || v < 0 || v > most) return -1;
  return v;
}

bool isReal(const AttrRec& a) { return a.type.baseType() == AdtInfo::_RealAdt; }

// Whether a projected attribute of the left record (input 0) is the one
// the join expression locates, whatever side that expression was made for.
bool sameAttribute(const AttrPredExpr& projected, const AttrPredExpr& join) {
  return projected.leftFlag() && projected.offset() == join.offset() &&
         projected.size() == join.size() && projected.attrNum() == join.attrNum() &&
         projected.chase() == join.chase();
}

}  // namespace

int HybridJoin::initialize(const RealOperator* input0, const RealOperator* input1,
                           const PredTreeNode& joinPred, const PredTreeNode& residual,
                           const char* name, bool temporary, const ProjList& proj,
                           const OptimizerEstimates& est) {
  if (int e = init(input0, input1)) return called(e, __LINE__);
  setProjection(proj);
  tempOutput = temporary;
  outputName = name;
  estimates = est;
  ExtentRec rel0, rel1;
  if (int e = joinInputRelations(*this, rel0, rel1)) return called(e, __LINE__);
  AttrRec attr0, attr1;
  if (int e = joinPred.processJoinPred(rel0, rel1, attr0, attr1)) return called(e, __LINE__);
  if (isReal(attr0) || isReal(attr1)) {
    IntError(tarvCORRUPT_ASCII_PLAN)
        << "a hash join on the REAL attribute " << (isReal(attr0) ? attr0.name : attr1.name)
        << ", whose equality no hash can serve " << ELoc(__FILE_NAME__, __LINE__);
    return tarvCORRUPT_ASCII_PLAN;
  }
  if (int e = conjunctPredicates(joinPred, residual)) return called(e, __LINE__);
  if (int e = joinExprs[kInner].initAttrExpr(attr0)) return called(e, __LINE__);
  if (int e = joinExprs[kOuter].initAttrExpr(attr1)) return called(e, __LINE__);
  const MemUseHint none;
  if (int e = predicate.getMemUse(none, predMemNeed)) return called(e, __LINE__);
  if (int e = projection.getMemUse(none, projMemNeed)) return called(e, __LINE__);
  if (int e = determineOutputSplit()) return called(e, __LINE__);
  return 0;
}

bool HybridJoin::inputRequiresSplit(int input, SplitPolicy& p) const {
  p.code = tarv_op_t::HASH;
  // A copy of an attribute expression makes only a new empty value; its
  // failure leaves the policy's expression, which the packing refuses.
  (void)p.expr.copy(joinExprs[input != 0 ? kOuter : kInner]);
  return true;
}

int HybridJoin::determineOutputSplit() {
  // A consumer compares this split with the one it asks for over the
  // join's output, whose records are laid out by the projection: input
  // 0's join expression locates the attribute in input 0's records, so it
  // is stated at the output attribute that projects it, or not at all.
  naturalSplit = SplitPolicy();
  Catalog* cat = threadCatalog();
  if (cat == nullptr) return 0;
  for (int32_t i = 0; i < projection.count(); ++i) {
    // The tuple layer's expression, over the left (input 0) and the right
    // record.
    const PredExpr* expr = projection.elem(i).expr;
    const bool projects = expr != nullptr && expr->isAttribute() &&
                          sameAttribute(*expr->attr(), *joinExprs[kInner].attr());
    if (!projects) continue;
    AttrRec out;
    if (cat->getAttrRec(outputName, projection.elem(i).name, out) != 0) return 0;
    if (int e = naturalSplit.expr.initAttrExpr(out)) return called(e, __LINE__);
    naturalSplit.code = tarv_op_t::HASH;
    return 0;
  }
  return 0;
}

unsigned HybridJoin::opReq() const {
  const double pages = std::ceil(static_cast<double>(estimates.input0Pages) +
                                 static_cast<double>(estimates.input0Tuples) * 20.0 / 8192.0);
  return pages >= static_cast<double>(std::numeric_limits<unsigned>::max())
             ? std::numeric_limits<unsigned>::max()
             : static_cast<unsigned>(pages);
}

unsigned HybridJoin::findMinMem() const {
  return saturated(uint64_t{opReq() / 10} + predMemNeed._min_pages + projMemNeed._min_pages + 2);
}

unsigned HybridJoin::findMaxMem() const {
  return saturated(uint64_t{opReq()} + predMemNeed._max_pages + projMemNeed._max_pages + 2);
}

void HybridJoin::useMem(unsigned& offer) {
  if (offer < findMaxMem()) {
    predGrant = {MemAlloc::MIN, predMemNeed._min_pages};
    projGrant = {MemAlloc::MIN, projMemNeed._min_pages};
    const uint64_t fixed = uint64_t{predMemNeed._min_pages} + projMemNeed._min_pages + 2;
    // An offer below the fixed part leaves the join no pages of its own.
    opGrant = {MemAlloc::HYBRID, offer > fixed ? static_cast<uint32_t>(offer - fixed) : 0};
    memInUse = offer;
  } else {
    predGrant = {MemAlloc::MAX, predMemNeed._max_pages};
    projGrant = {MemAlloc::MAX, projMemNeed._max_pages};
    opGrant = {MemAlloc::MAX, opReq()};
    memInUse = findMaxMem();
  }
  offer -= memInUse;
}

int HybridJoin::pack(Valise& v) {
  ExtentRec rel0, rel1;
  if (int e = joinInputRelations(*this, rel0, rel1)) return called(e, __LINE__);
  TupleProcessor proc;
  if (int e = proc.init(predicate, projection, rel0, rel1)) return called(e, __LINE__);
  // A probe input larger than the build input still runs; the optimizer
  // hears of it when verbose.
  const int64_t bytes0 = int64_t{rel0.avgObjLen} * rel0.objCnt;
  const int64_t bytes1 = int64_t{rel1.avgObjLen} * rel1.objCnt;
  if (rel0.objCnt != 0 && rel1.objCnt != 0 && bytes1 < bytes0) {
    const BaseClientDesc* cd = bpthread_t::me() != nullptr ? bpthread_t::me()->GetCd() : nullptr;
    if (cd != nullptr && cd->verboseLevel > 0)
      std::cerr << "Warning (file " << __FILE_NAME__ << " line " << __LINE__
                << "): Bad plan generated\n";
  }
  const float buildSize = static_cast<float>(estimates.input0Pages) * 8192.0f;
  if (stats_entry_t* s = statsEntry()) {
    s->opcode = myOpCode();
    (void)s->setName(outputName);  // names of operators fit
  }
  if (int e = packJoinHead(v, *this, joinExprs, proc)) return called(e, __LINE__);
  v.packAFloat(buildSize);
  return 0;
}

int HybridJoin::start(Valise& v) {
  StoreName full0, full1, fullOut;
  PredExpr exprs[2];
  TupleProcessor proc;
  if (int e = unpackJoinHead(v, full0, full1, fullOut, exprs, proc)) return called(e, __LINE__);
  float buildSize = 0;
  v.unpackAFloat(buildSize);
  if (v.error() != 0) return called(v.error(), __LINE__);
  tarv_op_t::file_type_t type0 = tarv_op_t::DONT_CARE, type1 = tarv_op_t::DONT_CARE,
                         outType = tarv_op_t::DONT_CARE;
  InputStream* raw = nullptr;
  if (int e = setInStream(v, type0, raw, false, full0.text, rid_t::null, false))
    return called(e, __LINE__);
  std::unique_ptr<InputStream> in0(raw);
  raw = nullptr;
  // Input 1 is read in the second phase, at the worker's second endpoint:
  // there the phase change waits, and there the coordinator points input
  // 1's producers. The thread's own endpoint still takes the death notices
  // of input 0's senders, which no read of input 1 may meet.
  opthread_t* worker = opthread_t::me();
  if (worker == nullptr) {
    IntError(tarvFAILURE) << "a hash join outside a data server's worker "
                          << ELoc(__FILE_NAME__, __LINE__);
    return tarvFAILURE;
  }
  if (int e = setInStream2At(v, type1, raw, full1.text, worker->ep2)) return called(e, __LINE__);
  std::unique_ptr<InputStream> in1(raw);
  bool temporary = false;
  OutputStream* rawOut = nullptr;
  // A network output is connected at the phase change.
  if (int e = setOutStream(v, temporary, outType, rawOut, fullOut.text, false))
    return called(e, __LINE__);
  std::unique_ptr<OutputStream> out(rawOut);
  if (int e = unpackMemAllocation(v)) return called(e, __LINE__);
  if (int e = proc.setMemUse(receivedPredGrant(), receivedProjGrant())) return called(e, __LINE__);
  if (int e = execute(*in0, *in1, *out, exprs[kInner], exprs[kOuter], proc, buildSize,
                      receivedOpGrant()->memAmount))
    return called(e, __LINE__);
  outputStats._objCnt = countOf(out->tupleCount);
  outputStats._bytesLoaded = countOf(out->byteCount);
  if (outType != tarv_op_t::DISK_FILE || temporary) {
    if (int e = out->close()) return called(e, __LINE__);
    return 0;
  }
  auto* file = dynamic_cast<FileOutputStream*>(out.get());
  const stid_t store = file != nullptr ? file->fileId() : stid_t::null;
  if (int e = out->close()) return called(e, __LINE__);
  if (store == stid_t::null) return 0;
  w_rc_t rc = os_m::set_store_property(store, smlevel_3::t_regular);
  if (rc.is_error()) {
    SMError(rc) << ELoc(__FILE_NAME__, __LINE__);
    return tarvSM_ERROR;
  }
  return 0;
}

int HybridJoin::execute(InputStream& in0, InputStream& in1, OutputStream& out, PredExpr& expr0,
                        PredExpr& expr1, TupleProcessor& proc, float buildSize, unsigned pages) {
  const int64_t memory = envCount("MEMORY", std::numeric_limits<int64_t>::max() / 2);
  const int64_t budget = memory >= 0 ? memory : int64_t{pages} * 8192;
  const int64_t perBudget = envCount("PARTITION", HybridJoiner::kMaxPartitions);
  opthread_t* worker = opthread_t::me();
  if (worker == nullptr) {
    IntError(tarvFAILURE) << "a hash join outside a data server's worker "
                          << ELoc(__FILE_NAME__, __LINE__);
    return tarvFAILURE;
  }
  HybridJoiner joiner(in0, in1, out, expr0, expr1, proc, worker->volId, buildSize, budget,
                      perBudget >= 0 ? static_cast<int>(perBudget) : kDefaultPartitions,
                      [&out, worker] { return worker->get2ndPhaseEp(out, worker->ep2); });
  if (int e = joiner.Start()) return called(e, __LINE__);
  return 0;
}

HybridJoin* HybridJoin::copy() const {
  auto c = std::make_unique<HybridJoin>();
  static_cast<RealOperator&>(*c) = *this;
  for (int i = 0; i < 2; ++i)
    if (c->joinExprs[i].copy(joinExprs[i]) != 0) return nullptr;
  return c.release();
}
