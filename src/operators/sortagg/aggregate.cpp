// Aggregate: the set-up on the coordinator with the projection rewrite,
// memory, splits and the message, and the start on a data server that runs
// the aggregation engine between its streams.
#include "sortagg/aggregate.h"

#include <cmath>
#include <limits>
#include <vector>

#include "adt_error.h"
#include "aptree.h"
#include "ascii_reader.h"
#include "client_desc.h"
#include "error.h"
#include "file_out_stream.h"
#include "framework/called.h"
#include "framework/counts.h"
#include "framework/session_access.h"
#include "in_stream.h"
#include "integer_adt.h"
#include "interface/sm.h"
#include "large_stores.h"
#include "local/local_ops.h"
#include "out_stream.h"
#include "pred_expr.h"
#include "pred_text.h"
#include "proj_list.h"
#include "save_error.h"
#include "session/catalog.h"
#include "tuple_processor.h"
#include "valise.h"

namespace {

// A literal tree node holding v, which it owns.
Aptree_t literal(baseAdt* v) {
  Aptree_t t;
  t.init(new Aliteral_t(v->myType(), v), 0, nullptr);
  return t;
}

// A new empty value of type into v; a data-type error reported.
int emptyValue(const AdtInfo::AttrType& type, baseAdt*& v, int line) {
  // Nulling v first makes the delete below harmless when getInstance fails without having made a
  // value; after a failure the caller holds null and has nothing to free.
  v = nullptr;
  if (int e = tarvAdtInfo.getInstance(type, v)) {
    delete v;
    v = nullptr;
    return adtFailed(e, line);
  }
  return 0;
}

// agg(a1 ... an) as agg(a1 | INT, counter 0, empty result, a2 ... an).
int withState(const Aptree_t& t, const Af_apply_t& r, Aptree_t& out) {
  // A negative argument count is read as none. The new count m is the larger of n and 1, plus 2: a
  // call of no argument and a call of one both end with 3, a call of two with 4.
  const int n = t.nargs < 0 ? 0 : t.nargs;
  const int m = (n > 0 ? n : 1) + 2;
  std::vector<Aptree_t> args(static_cast<size_t>(m));
  // built is the number of leading slots of args that hold a tree. It is raised after a state slot
  // is filled, so fail frees just the trees made so far and leaves the unfilled slots alone.
  int built = 0;
  auto fail = [&](int e) {
    for (int i = 0; i < built; ++i) args[static_cast<size_t>(i)].delete_tree();
    return e;
  };
  if (n > 0) {
    args[0] = r.copy_tree(t.args[0]);
  } else {
    baseAdt* first = nullptr;
    if (int e = emptyValue(AdtInfo::AttrType(AdtInfo::_Int4Adt), first, __LINE__)) return fail(e);
    args[0] = literal(first);
  }
  built = 1;
  baseAdt* counter = nullptr;
  if (int e = emptyValue(AdtInfo::AttrType(AdtInfo::_Int4Adt), counter, __LINE__)) return fail(e);
  // The value comes from emptyValue without a number, so the text 0 is read into it through the
  // type's own parser; the count then starts at a real zero and not at a null.
  AsciiReader zero("0");
  if (int e = counter->asciiToMem(zero)) {
    // The counter is not in args yet, so fail would miss it; it has to be freed here.
    delete counter;
    return fail(adtFailed(e, __LINE__));
  }
  args[1] = literal(counter);
  built = 2;
  // The type is resolved against the original call t, before the state arguments are added, and
  // serves both the result holder and the rewritten function.
  const AdtInfo::AttrType ret = r.return_type(t);
  baseAdt* result = nullptr;
  if (int e = emptyValue(ret, result, __LINE__)) return fail(e);
  args[2] = literal(result);
  built = 3;
  // The remaining operands move up by two places to make room for the state: t.args[1] lands in
  // args[3].
  for (int i = 1; i < n; ++i) args[static_cast<size_t>(i + 2)] = r.copy_tree(t.args[i]);
  built = m;
  out.init(new Af_apply_t(r.getFuncReg(), r.funcid(), AdtInfo::funcAggregate, ret, r.name()), m,
           args.data());
  return 0;
}

}  // namespace

Aggregate::~Aggregate() = default;

int Aggregate::rewriteAggProjList(const char* inputRelation, const ProjList& in, ProjList& out,
                                  bool* aggregateFlags) {
  for (int i = 0; i < in.count(); ++i) {
    const ProjList::ProjListElem& el = in.elem(i);
    aggregateFlags[i] = false;
    if (el.ptree == nullptr || el.ptree->func == nullptr) {
      IntError(tarvCORRUPT_PROJ_TREE) << "aggregate list element " << el.name << " has no tree "
                                      << ELoc(__FILE_NAME__, __LINE__);
      return tarvCORRUPT_PROJ_TREE;
    }
    const Aptree_t& t = *el.ptree;
    // The cast gives null for an attribute or a literal, which then reaches the plain copy in the
    // last branch; an apply node that is no aggregate meets the refusal between the two.
    const auto* apply = dynamic_cast<const Af_apply_t*>(t.func);
    Aptree_t made;
    if (apply != nullptr && apply->is_aggregate()) {
      if (int e = withState(t, *apply, made)) return e;
      aggregateFlags[i] = true;
    } else if (t.func->type() == Afunc_t::FUNC_APPLY) {
      // A function over the group's rows has no one value per group, and
      // the list carries no group keys to compute it from.
      IntError(tarvCORRUPT_PROJ_TREE)
          << "aggregate list element " << el.name << " is a function that is no aggregate "
          << ELoc(__FILE_NAME__, __LINE__);
      return tarvCORRUPT_PROJ_TREE;
    } else {
      made = t.func->copy_tree(t);
    }
    // One put per input element keeps out's positions, and so the flags, in step with in. A
    // failure at a later element leaves the earlier ones in out.
    if (int e = out.put(el.name, new Aptree_t(made), NullStoreName)) return called(e, __LINE__);
  }
  Catalog* cat = predCatalog();
  if (cat == nullptr) return saveError(tarvDB_NOT_OPEN, __FILE_NAME__, __LINE__);
  ExtentRec rel;
  if (int e = cat->getExtentRec(inputRelation, rel)) return called(e, __LINE__);
  if (int e = out.PtreePredInterconvert(rel, nullExtRec)) return called(e, __LINE__);
  return 0;
}

int Aggregate::initialize(const RealOperator* input, const PredTreeNode& pred, const char* name,
                          bool temporary, const ProjList& proj, const PredExpr* groups,
                          int numGroups, bool distinctFlag, const OptimizerEstimates& est,
                          bool globalFlag) {
  if (input == nullptr) {
    IntError(tarvFAILURE) << "an aggregation without its input " << ELoc(__FILE_NAME__, __LINE__);
    return tarvFAILURE;
  }
  if (int e = init(input, nullptr)) return called(e, __LINE__);
  outputName = name;
  if (int e = predicate.copy(pred)) return called(e, __LINE__);
  tempOutput = temporary;
  estGroups = est.outputTuples;
  // A negative count is taken as zero, so groups may be null whenever there is nothing to copy.
  numGroupExprs = numGroups > 0 ? numGroups : 0;
  groupExprs.reset(numGroupExprs > 0 ? new PredExpr[static_cast<size_t>(numGroupExprs)] : nullptr);
  for (int i = 0; i < numGroupExprs; ++i)
    if (int e = groupExprs[i].copy(groups[i])) return called(e, __LINE__);
  distinct = distinctFlag;
  estimates = est;
  global = globalFlag;
  projection.purge();
  projection.initialize(proj.count());
  std::unique_ptr<bool[]> flags(new bool[static_cast<size_t>(proj.count() > 0 ? proj.count() : 1)]);
  if (int e = rewriteAggProjList(input->outputName, proj, projection, flags.get()))
    return called(e, __LINE__);
  const MemUseHint none;
  if (int e = predicate.getMemUse(none, predMemNeed)) return called(e, __LINE__);
  // Measured on the rewritten list and not on proj, so the need covers the counters and result
  // holders too; the rewrite therefore has to come first.
  if (int e = projection.getMemUse(none, projMemNeed)) return called(e, __LINE__);
  if (int e = determineOutputSplit()) return called(e, __LINE__);
  return 0;
}

bool Aggregate::inputRequiresSplit(int, SplitPolicy& policy) const {
  // A local phase works on whatever partition it is given, and a global phase without grouping has
  // nothing to hash on; in both cases policy stays as the caller left it.
  if (!global || numGroupExprs == 0) return false;
  // The first expression is enough to keep groups whole: tuples that agree on every grouping
  // expression agree on the first, so they hash to the same partition. When grouping on c and a, c
  // alone decides.
  policy.code = tarv_op_t::HASH;
  (void)policy.expr.copy(groupExprs[0]);  // an attribute reference copies
  return true;
}

int Aggregate::determineOutputSplit() {
  if (!global || numGroupExprs == 0) return 0;
  naturalSplit.code = tarv_op_t::HASH;
  if (int e = naturalSplit.expr.copy(groupExprs[0])) return called(e, __LINE__);
  return 0;
}

unsigned Aggregate::findMinMem() const {
  // The root is capped while still a double and converted afterwards. 10 output pages give 3.16,
  // rounded up to 4.
  const double root = std::ceil(std::sqrt(static_cast<double>(estimates.outputPages)));
  const uint64_t s = root < 300 ? static_cast<uint64_t>(root) : 300;
  return saturated(uint64_t{predMemNeed._min_pages} + projMemNeed._min_pages + 2 + s);
}

unsigned Aggregate::findMaxMem() const {
  // The product is widened to 64 bits before it is clamped: 4,000,000,000 tuples at 2 pages make
  // 8,000,000,000, which a 32-bit product would have wrapped.
  return saturated(uint64_t{estimates.outputTuples} * projMemNeed._max_pages +
                   estimates.outputPages + predMemNeed._max_pages + 2);
}

void Aggregate::useMem(unsigned& offer) {
  const unsigned max = findMaxMem();
  unsigned taken = 0;
  if (offer >= max) {
    predGrant = {MemAlloc::MAX, predMemNeed._max_pages};
    projGrant = {MemAlloc::MAX, projMemNeed._max_pages};
    opGrant = {MemAlloc::MAX, saturated(uint64_t{estimates.outputTuples} * projMemNeed._max_pages +
                                        estimates.outputPages)};
    taken = max;
  } else {
    predGrant = {MemAlloc::MIN, predMemNeed._min_pages};
    projGrant = {MemAlloc::MIN, projMemNeed._min_pages};
    // The projection's minimum is not taken off; an offer below the
    // predicate's minimum and the streams' two still leaves the operator
    // one page, never a count that went below zero.
    const uint64_t reserved = uint64_t{predMemNeed._min_pages} + 2;
    opGrant = {MemAlloc::HYBRID, offer > reserved ? static_cast<uint32_t>(offer - reserved) : 1u};
    // Below the maximum the whole offer is consumed, even one smaller than findMinMem, so the
    // caller is left with 0.
    taken = offer;
  }
  memInUse = taken;
  offer -= taken;
}

int Aggregate::pack(Valise& v) {
  Catalog* cat = threadCatalog();
  if (cat == nullptr) return saveError(tarvDB_NOT_OPEN, __FILE_NAME__, __LINE__);
  const RealOperator* in = input(0);
  if (in == nullptr) {
    IntError(tarvFAILURE) << "an aggregation without its input " << ELoc(__FILE_NAME__, __LINE__);
    return tarvFAILURE;
  }
  ExtentRec rel;
  // The input's relation must be in the catalog by the time the message is packed; its record is
  // what the predicate and projection are bound to.
  if (int e = cat->getExtentRec(in->outputName, rel)) return called(e, __LINE__);
  TupleProcessor proc;
  if (int e = proc.init(predicate, projection, rel, nullExtRec)) return called(e, __LINE__);
  if (stats_entry_t* s = statsEntry()) {
    s->opcode = myOpCode();
    (void)s->setName(outputName);  // names of operators fit
  }
  // The items from here on go out in the order in which start reads them, so a change on one side
  // needs the same change on the other. start begins at the database name: the opcode has been
  // consumed before it runs.
  v.packAnInt(myOpCode());
  v.packAString(cat->name());
  v.packAString(in->outputName);
  v.packAString(outputName);
  v.packAnInt(numGroupExprs);
  for (int i = 0; i < numGroupExprs; ++i)
    if (int e = groupExprs[i].pack(v)) return called(e, __LINE__);
  v.packAChar(distinct ? 1 : 0);
  if (int e = proc.pack(v)) return called(e, __LINE__);
  v.packAUInt(estGroups);
  v.packAChar(global ? 1 : 0);
  return 0;
}

namespace {

// A flag of one character slot: 0 or 1, anything else refused.
int unpackFlag(Valise& v, bool& flag, const char* what) {
  char c = 0;
  v.unpackAChar(c);
  // A failed read is reported before c is judged, since the preset 0 could otherwise pass for a
  // valid flag.
  if (v.error() != 0) return called(v.error(), __LINE__);
  if (c != 0 && c != 1) {
    IntError(tarvCORRUPT_ARG_DATA)
        << "an aggregation's " << what << " flag of "
        << static_cast<int>(static_cast<unsigned char>(c)) << " " << ELoc(__FILE_NAME__, __LINE__);
    return tarvCORRUPT_ARG_DATA;
  }
  flag = c == 1;
  return 0;
}

}  // namespace

int Aggregate::start(Valise& v) {
  char_array_t db, inRel, outRel;
  for (char_array_t* n : {&db, &inRel, &outRel})
    if (int e = unpackName(v, *n)) return called(e, __LINE__);
  StoreName inName, outName;
  if (int e = storeName(db, inRel, inName)) return called(e, __LINE__);
  if (int e = storeName(db, outRel, outName)) return called(e, __LINE__);
  int32_t n = 0;
  v.unpackAnInt(n);
  if (v.error() != 0) return called(v.error(), __LINE__);
  // Each packed expression takes at least 8 bytes.
  if (n < 0 || static_cast<uint32_t>(n) > v.remaining() / 8) {
    IntError(tarvCORRUPT_ARG_DATA)
        << "an aggregation of " << n << " grouping expressions " << ELoc(__FILE_NAME__, __LINE__);
    return tarvCORRUPT_ARG_DATA;
  }
  // The count is stored and the array allocated after the bound above: with 40 bytes left 5 passes
  // and 6 is refused, so a corrupt count cannot ask for a huge array.
  numGroupExprs = n;
  groupExprs.reset(n > 0 ? new PredExpr[static_cast<size_t>(n)] : nullptr);
  for (int i = 0; i < n; ++i)
    if (int e = groupExprs[i].unpack(v)) return called(e, __LINE__);
  if (int e = unpackFlag(v, distinct, "distinct")) return called(e, __LINE__);
  TupleProcessor proc;
  if (int e = proc.unpack(v)) return called(e, __LINE__);
  v.unpackAUInt(estGroups);
  if (v.error() != 0) return called(v.error(), __LINE__);
  if (int e = unpackFlag(v, global, "global")) return called(e, __LINE__);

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
  // The grants follow the stream descriptions in the message and must be read before the received
  // grants are used below.
  if (int e = unpackMemAllocation(v)) return called(e, __LINE__);
  if (int e = proc.setMemUse(receivedPredGrant(), receivedProjGrant())) return called(e, __LINE__);
  engine.overflowVolume = LocalOps::mine().volume();
  const unsigned pages = receivedOpGrant()->memAmount > 0 ? receivedOpGrant()->memAmount : 1;
  // The engine is lent the streams, the processor and the expressions, which all outlive the call.
  // The expression pointer is null when there is no grouping.
  if (int e = engine.execute(in.get(), out.get(), proc, numGroupExprs, groupExprs.get(), distinct,
                             estGroups, pages, global))
    return called(e, __LINE__);
  // Reached after the engine has succeeded; on an earlier error the streams are destroyed without
  // this step.
  if (int e = finishOutput(*out, outType, temporary)) return called(e, __LINE__);
  return 0;
}
