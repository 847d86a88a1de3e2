// SpatialJoin: set-up, placement, splits and memory on the coordinator, the
// message, and the start on a data server that runs the whole join. Built
// without contraction: the memory minimum is single precision.
#include "join/spatial_join.h"

#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>
#include <vector>

#include "attr_pred_expr.h"
#include "client_desc.h"
#include "error.h"
#include "framework/called.h"
#include "framework/counts.h"
#include "framework/session_access.h"
#include "in_stream.h"
#include "join/join_inputs.h"
#include "local/local_ops.h"
#include "opthread.h"
#include "out_stream.h"
#include "save_error.h"
#include "session/catalog.h"
#include "tuple_processor.h"
#include "valise.h"

namespace {

bool usableUniverse(const TarvRectangle& u) {
  return u.dimension() == 2 && u.xlo() < u.xhi() && u.ylo() < u.yhi();
}

// The instance this worker runs among the consumers the inputs were routed
// over, as the split stream numbers them (node order).
unsigned consumerIndex() {
  const opthread_t* worker = opthread_t::me();
  const server_msg_t* msg = worker != nullptr ? worker->msg : nullptr;
  const int32_t id = msg != nullptr ? msg->getLogicalThreadId() : 0;
  return id > 0 ? static_cast<unsigned>(id) : 0u;
}

// The spatial attributes of input 0's and input 1's relation that the
// join's term compares: the first leaf of the conjunction pred that
// compares an attribute of each input, both spatial. The plan may put that
// term anywhere among the others, which stay the residual evaluated with
// it on every candidate pair. Leaves comparing only other attributes are
// tarvATTR_NOT_SPATIAL (the first such attribute named); no leaf comparing
// an attribute of each input is tarvCORRUPT_PRED_TREE.
int findJoinAttrs(const PredTreeNode& pred, ExtentRec& rel0, ExtentRec& rel1, AttrRec& a0,
                  AttrRec& a1) {
  std::vector<const PredTreeNode*> todo{&pred};
  bool compared = false;
  AttrRec first0, first1;
  while (!todo.empty()) {
    const PredTreeNode* n = todo.back();
    todo.pop_back();
    if (n->nodeType() == PredTreeNode::_and) {
      // The right subtree below the left one: leaves are met left to right.
      todo.push_back(n->rightTree());
      todo.push_back(n->leftTree());
      continue;
    }
    // A term under an or narrows nothing, and a null test compares nothing.
    if (n->nodeType() != PredTreeNode::_predicate) continue;
    const PredExpr* l = n->leftExpr();
    const PredExpr* r = n->rightExpr();
    if (!l->isAttribute() || !r->isAttribute() || l->attr()->leftFlag() == r->attr()->leftFlag())
      continue;
    AttrRec s0, s1;
    if (int e = n->processJoinPred(rel0, rel1, s0, s1)) return called(e, __LINE__);
    if (tarvAdtInfo.isSpatialAttr(s0.type) && tarvAdtInfo.isSpatialAttr(s1.type)) {
      a0 = s0;
      a1 = s1;
      return 0;
    }
    if (!compared) {
      first0 = s0;
      first1 = s1;
      compared = true;
    }
  }
  if (compared) {
    const AttrRec& other = tarvAdtInfo.isSpatialAttr(first0.type) ? first1 : first0;
    IntError(tarvATTR_NOT_SPATIAL)
        << "a spatial join on the attribute " << other.name << ELoc(__FILE_NAME__, __LINE__);
    return tarvATTR_NOT_SPATIAL;
  }
  IntError(tarvCORRUPT_PRED_TREE)
      << "a spatial join predicate comparing no attribute of one input with one of the other "
      << ELoc(__FILE_NAME__, __LINE__);
  return tarvCORRUPT_PRED_TREE;
}

}  // namespace

HashHints SpatialJoin::routingGrid(const TarvRectangle& universe) {
  HashHints grid;
  if (usableUniverse(universe))
    grid.set(universe);
  else
    grid.set(TarvRectangle(0, 0, 0, 0), 1, 1);
  return grid;
}

int SpatialJoin::readUniverse(TarvRectangle& universe) {
  Catalog* cat = threadCatalog();
  if (cat == nullptr) return saveError(tarvDB_NOT_OPEN, __FILE_NAME__, __LINE__);
  if (int e = cat->universe(universe)) return called(e, __LINE__);
  return 0;
}

int SpatialJoin::initialize(const RealOperator* input0, const RealOperator* input1,
                            const char_array_t& name, bool temporary,
                            const PredTreeNode& joinPredicate, const PredTreeNode& otherPredicates,
                            const ProjList& proj, const OptimizerEstimates& est) {
  if (int e = init(input0, input1)) return called(e, __LINE__);
  if (int e = conjunctPredicates(joinPredicate, otherPredicates)) return called(e, __LINE__);
  setProjection(proj);
  tempOutput = temporary;
  outputName = name;
  estimates = est;
  const MemUseHint none;
  if (int e = predicate.getMemUse(none, predMemNeed)) return called(e, __LINE__);
  if (int e = projection.getMemUse(none, projMemNeed)) return called(e, __LINE__);
  ExtentRec rel0, rel1;
  if (int e = joinInputRelations(*this, rel0, rel1)) return called(e, __LINE__);
  AttrRec attr0, attr1;
  if (int e = findJoinAttrs(predicate, rel0, rel1, attr0, attr1)) return called(e, __LINE__);
  if (int e = joinExprs[kOuter].initAttrExpr(attr0)) return called(e, __LINE__);
  if (int e = joinExprs[kInner].initAttrExpr(attr1)) return called(e, __LINE__);
  if (int e = determineOutputSplit()) return called(e, __LINE__);
  return 0;
}

int SpatialJoin::placementRequirement(bool& fixed, Placement& p) const {
  if (int e = RealOperator::placementRequirement(fixed, p)) return called(e, __LINE__);
  if (fixed) return 0;
  const RealOperator* in1 = input(1);
  if (in1 == nullptr) {
    IntError(tarvFAILURE) << "a spatial join without input 1 " << ELoc(__FILE_NAME__, __LINE__);
    return tarvFAILURE;
  }
  fixed = true;
  p = in1->getPlacement();
  return 0;
}

bool SpatialJoin::inputRequiresSplit(int input, SplitPolicy& p) const {
  p.code = tarv_op_t::REPLICATE;
  TarvRectangle universe;
  // Without a universe the grid is one tile: every tuple goes to one
  // consumer, and the join stays whole.
  if (readUniverse(universe) != 0) universe = TarvRectangle();
  p.hints = routingGrid(universe);
  // A copy of an attribute expression makes only a new empty value; its
  // failure leaves the policy's expression, which the packing refuses.
  (void)p.expr.copy(joinExprs[input != 0 ? kInner : kOuter]);
  return true;
}

int SpatialJoin::determineOutputSplit() {
  naturalSplit.code = tarv_op_t::REPLICATE;
  TarvRectangle universe;
  if (int e = readUniverse(universe)) return called(e, __LINE__);
  naturalSplit.hints = routingGrid(universe);
  if (int e = naturalSplit.expr.copy(joinExprs[kOuter])) return called(e, __LINE__);
  return 0;
}

unsigned SpatialJoin::elementPages() const {
  const uint64_t elements = uint64_t{estimates.input0Tuples} + estimates.input1Tuples;
  return saturated(elements * kKPelemBytes / 8192);
}

unsigned SpatialJoin::findMinMem() const {
  const float pairPages =
      static_cast<float>(estimates.outputTuples) * CandidateRatio * 32.0f / 8192.0f;
  const unsigned least =
      saturated(static_cast<uint64_t>(std::sqrt(static_cast<double>(pairPages))));
  // A large result over small inputs puts the root above the maximum; the
  // join never needs more than its maximum, and a least above it could
  // never be scheduled.
  return std::min(least, findMaxMem());
}

unsigned SpatialJoin::findMaxMem() const {
  const uint64_t own = std::max(estimates.input0Pages, elementPages());
  return saturated(own + predMemNeed._max_pages + projMemNeed._max_pages + 2);
}

void SpatialJoin::useMem(unsigned& offer) {
  const unsigned most = findMaxMem();
  if (offer >= most) {
    predGrant = {MemAlloc::MAX, predMemNeed._max_pages};
    projGrant = {MemAlloc::MAX, projMemNeed._max_pages};
    opGrant = {MemAlloc::MAX, std::max(estimates.input0Pages, elementPages())};
    memInUse = most;
  } else {
    predGrant = {MemAlloc::MIN, predMemNeed._min_pages};
    projGrant = {MemAlloc::MIN, projMemNeed._min_pages};
    const uint64_t fixed = uint64_t{predMemNeed._min_pages} + projMemNeed._min_pages + 2;
    // An offer below the fixed part leaves the join no pages of its own;
    // it then runs its batches one pair at a time.
    opGrant = {MemAlloc::HYBRID, offer > fixed ? static_cast<uint32_t>(offer - fixed) : 0};
    memInUse = offer;
  }
  offer -= memInUse;
}

int SpatialJoin::pack(Valise& v) {
  ExtentRec rel0, rel1;
  if (int e = joinInputRelations(*this, rel0, rel1)) return called(e, __LINE__);
  TupleProcessor proc;
  if (int e = proc.init(predicate, projection, rel0, rel1)) return called(e, __LINE__);
  TarvRectangle universe;
  if (int e = readUniverse(universe)) return called(e, __LINE__);
  if (stats_entry_t* s = statsEntry()) {
    s->opcode = myOpCode();
    (void)s->setName(outputName);  // names of operators fit
  }
  const uint64_t elements = uint64_t{estimates.input0Tuples} + estimates.input1Tuples;
  if (int e = packJoinHead(v, *this, joinExprs, proc)) return called(e, __LINE__);
  v.packAFloat(static_cast<float>(elements * kKPelemBytes));
  v.packAnInt(static_cast<int32_t>(
      std::min<uint32_t>(estimates.input0TupleBytes, std::numeric_limits<int32_t>::max())));
  v.packATarvRectangle(universe);
  v.packAnInt(static_cast<int32_t>(getNumInstances()));
  return 0;
}

int SpatialJoin::start(Valise& v) {
  StoreName full0, full1, fullOut;
  PredExpr exprs[2];
  TupleProcessor proc;
  if (int e = unpackJoinHead(v, full0, full1, fullOut, exprs, proc)) return called(e, __LINE__);
  float size = 0;
  int32_t avgLen = 0, consumers = 0;
  TarvRectangle universe;
  v.unpackAFloat(size);
  v.unpackAnInt(avgLen);
  v.unpackATarvRectangle(universe);
  v.unpackAnInt(consumers);
  if (v.error() != 0) return called(v.error(), __LINE__);
  if (consumers < 1 || !(size >= 0.0f)) {
    IntError(tarvCORRUPT_ARG_DATA)
        << "a spatial join message for " << consumers << " consumers and " << size
        << " element bytes " << ELoc(__FILE_NAME__, __LINE__);
    return tarvCORRUPT_ARG_DATA;
  }
  tarv_op_t::file_type_t type0 = tarv_op_t::DONT_CARE, type1 = tarv_op_t::DONT_CARE,
                         outType = tarv_op_t::DONT_CARE;
  InputStream* raw = nullptr;
  if (int e = setInStream(v, type0, raw, false, full0.text, rid_t::null, false))
    return called(e, __LINE__);
  std::unique_ptr<InputStream> in0(raw);
  raw = nullptr;
  if (int e = setInStream2(v, type1, raw, false, full1.text, rid_t::null, false))
    return called(e, __LINE__);
  std::unique_ptr<InputStream> in1(raw);
  bool temporary = false;
  OutputStream* rawOut = nullptr;
  if (int e = setOutStream(v, temporary, outType, rawOut, fullOut.text, true))
    return called(e, __LINE__);
  std::unique_ptr<OutputStream> out(rawOut);
  if (int e = unpackMemAllocation(v)) return called(e, __LINE__);
  if (int e = proc.setMemUse(receivedPredGrant(), receivedProjGrant())) return called(e, __LINE__);

  const opthread_t* worker = opthread_t::me();
  SpatialJoinSetting setting;
  setting.volume = worker != nullptr ? worker->volId : LocalOps::mine().volume();
  setting.noJoinRid = std::getenv("NO_JOIN_RID") != nullptr;
  const HashHints routing = routingGrid(universe);
  const PairOwner owner{&routing, static_cast<unsigned>(consumers), consumerIndex()};
  if (consumers > 1) setting.routing = &owner;
  if (int e = execute(*in0, *in1, *out, exprs[kOuter], exprs[kInner], proc, size, universe, avgLen,
                      receivedOpGrant()->memAmount, setting))
    return called(e, __LINE__);
  if (int e = finishOutput(*out, outType, temporary)) return called(e, __LINE__);
  return 0;
}

SpatialJoin* SpatialJoin::copy() const {
  auto c = std::make_unique<SpatialJoin>();
  static_cast<RealOperator&>(*c) = *this;
  for (int i = 0; i < 2; ++i)
    if (c->joinExprs[i].copy(joinExprs[i]) != 0) return nullptr;
  return c.release();
}
