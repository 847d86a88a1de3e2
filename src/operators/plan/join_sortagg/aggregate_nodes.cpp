// The aggregation nodes: their bodies, the choice between one and two
// phases, and the Aggregate operators of each.
#include "aggregate_nodes.h"

#include <cstring>

#include "aptree.h"
#include "facade/session_catalog.h"
#include "framework/session_access.h"
#include "large_stores.h"
#include "plan_build.h"
#include "plan_read.h"
#include "sortagg/aggregate.h"

using plan_build::dropBuilt;

VirtualAggregate::VirtualAggregate() {
  projection.initialize(-1);
  predicate.reset();
}

VirtualAggregate::~VirtualAggregate() {
  predicate.purge();
  projection.purge();
}

void VirtualAggregate::reset() {
  groupNames.clear();
  groupExprs.reset();
  numGroups = 0;
  distinct = false;
  plan_build::emptyProjection(projection);
  resetOwn();
}

// Resolves groupNames against the catalog entry of relation and fills the caller's array, leaving
// the node unchanged. The relation is a parameter because the same names are resolved twice in a
// two-phase plan: against the input for the local phase and against the temporary for the global
// one. With no groups the array is null.
int VirtualAggregate::makeGroupExprs(const char* relation,
                                     std::unique_ptr<PredExpr[]>& exprs) const {
  Catalog* cat = threadCatalog();
  if (cat == nullptr) return saveError(tarvDB_NOT_OPEN, __FILE_NAME__, __LINE__);
  exprs.reset(numGroups > 0 ? new PredExpr[static_cast<size_t>(numGroups)] : nullptr);
  for (int32_t i = 0; i < numGroups; ++i) {
    AttrRec rec;
    if (const int rc = cat->getAttrRec(relation, groupNames[static_cast<size_t>(i)], rec))
      return PLAN_CALLED(rc);
    if (const int rc = exprs[i].initAttrExpr(rec)) return PLAN_CALLED(rc);
    exprs[i].setName(groupNames[static_cast<size_t>(i)]);
  }
  return 0;
}

int VirtualAggregate::initialize(std::istream& plan, int count, RealOperator** inputs) {
  if (const int rc = initializeInputs(count, inputs)) return PLAN_CALLED(rc);
  if (const int rc = readPlanName(plan, outRelName)) return PLAN_CALLED(rc);
  if (const int rc = read_flag(plan, outRelTemp, "TEMPORARY")) return PLAN_CALLED(rc);
  if (const int rc = read_vestigial_left_filename(plan)) return PLAN_CALLED(rc);
  const char* in = input(0)->outputName;
  if (const int rc = projection.read(plan, in, nullptr)) return PLAN_CALLED(rc);
  if (const int rc = predicate.read(plan, in, nullptr)) return PLAN_CALLED(rc);
  // No grouping beyond the input's attributes: the count from the text
  // never sizes more than the relation backs.
  Catalog* cat = threadCatalog();
  if (cat == nullptr) return saveError(tarvDB_NOT_OPEN, __FILE_NAME__, __LINE__);
  ExtentRec rel;
  if (const int rc = cat->getExtentRec(in, rel)) return PLAN_CALLED(rc);
  char_array_t word;
  if (const int rc = readPlanName(plan, word)) return PLAN_CALLED(rc);
  uint32_t g = 0;
  // A negative attrCnt is taken as 0 before the cast, since -1 would otherwise become a limit of
  // 4294967295.
  if (!plan_build::parseCount(word, static_cast<uint32_t>(rel.attrCnt > 0 ? rel.attrCnt : 0), g))
    return saveError(tarvCORRUPT_ASCII_PLAN, __FILE_NAME__, __LINE__);
  numGroups = static_cast<int32_t>(g);
  // groupNames gets its numGroups entries before the names are read, as makeGroupExprs indexes it
  // up to that count.
  groupNames.assign(g, char_array_t());
  for (char_array_t& name : groupNames)
    if (const int rc = readPlanName(plan, name)) return PLAN_CALLED(rc);
  if (const int rc = makeGroupExprs(in, groupExprs)) return PLAN_CALLED(rc);
  if (const int rc = read_optional(plan, "PARTITIONING")) return PLAN_CALLED(rc);
  if (const int rc = plan_build::readPartitioning(plan, partitioning)) return PLAN_CALLED(rc);
  if (const int rc = read_optional(plan, "ESTIMATES")) return PLAN_CALLED(rc);
  if (const int rc = estimates.read(plan)) return PLAN_CALLED(rc);
  return 0;
}

// Reads the same body as an aggregation but requires a group count of 0, then derives the grouping
// from the projection: two tuples are duplicates when they agree on each projected attribute. The
// partitioning read from the plan is replaced by one derived from the input's.
int VirtualDistinct::initialize(std::istream& plan, int count, RealOperator** inputs) {
  if (const int rc = VirtualAggregate::initialize(plan, count, inputs)) return PLAN_CALLED(rc);
  if (numGroups != 0) {
    IntError(tarvCORRUPT_ASCII_PLAN)
        << "DISTINCTALGO groups on its projection, not on " << numGroups << " named attributes "
        << ELoc(__FILE_NAME__, __LINE__);
    return tarvCORRUPT_ASCII_PLAN;
  }
  const int32_t g = projection.count();
  std::vector<char_array_t> names(static_cast<size_t>(g));
  for (int32_t i = 0; i < g; ++i) {
    const Aptree_t* tree = projection.elem(i).ptree;
    // The cast succeeds only for a plain attribute; a projected literal, for example, has no name
    // to group on and is refused.
    const auto* attr = tree != nullptr ? dynamic_cast<const Arelattr_t*>(tree->func) : nullptr;
    if (attr == nullptr) {
      IntError(tarvCORRUPT_ASCII_PLAN)
          << "DISTINCTALGO projects '" << projection.elem(i).name
          << "', which is no attribute of its input " << ELoc(__FILE_NAME__, __LINE__);
      return tarvCORRUPT_ASCII_PLAN;
    }
    // This is the attribute's name in the input, not its projected name: A projected as X groups
    // on A, because makeGroupExprs looks the name up in the input relation.
    names[static_cast<size_t>(i)] = attr->attrname();
  }
  // The names move into the node only after the whole projection has passed, so a refusal above
  // leaves the node without groups.
  groupNames = std::move(names);
  numGroups = g;
  const char* in = input(0)->outputName;
  if (const int rc = makeGroupExprs(in, groupExprs)) return PLAN_CALLED(rc);
  Catalog* cat = threadCatalog();
  if (cat == nullptr) return saveError(tarvDB_NOT_OPEN, __FILE_NAME__, __LINE__);
  if (const int rc = cat->getPartitionInfo(in, partitioning)) return PLAN_CALLED(rc);
  // When the input is already hashed on the single grouping attribute, equal values share a
  // partition and nothing has to move, so the strategy becomes SELF and the other fields are
  // cleared. An input hashed on A with only A projected takes this path; projecting A and B keeps
  // the input's partitioning.
  if (g == 0 || (g == 1 && partitioning.partStrategy == tarv_op_t::HASH &&
                 std::strcmp(partitioning.partAttrName, groupNames[0]) == 0)) {
    partitioning.partStrategy = tarv_op_t::SELF;
    partitioning.partAttrName[0] = '\0';
    partitioning.numParts = 0;
    partitioning.vdId = 0;
  }
  return 0;
}

// Chooses one phase when a local pass would gain little. If the input is split by the hash of a
// grouping attribute, the tuples of a group already arrive together, and one matching attribute is
// enough. Otherwise the estimated reduction decides, in integer division: 1099 tuples into 100
// groups gives 10 and one phase, 1100 into 100 gives 11 and two. Without groups, a nonzero output
// estimate means two phases unless distinct is set.
bool VirtualAggregate::onePhase() const {
  const SplitPolicy& split = input(0)->outputSplit();
  bool hashed = false;
  if (split.code == tarv_op_t::HASH)
    for (int32_t i = 0; i < numGroups && !hashed; ++i) hashed = groupExprs[i].equals(split.expr);
  const uint32_t e0 = estimates.outputTuples;
  const uint32_t e3 = estimates.input0Tuples;
  // e0 == 0 must be tested before the quotient, which would otherwise divide by zero.
  return distinct || e0 == 0 || (numGroups > 0 && (hashed || e3 / e0 <= 10));
}

int VirtualAggregate::replaceOperator(RealOperator*& first, RealOperator*& last,
                                      Alist_t<char_array_t>& names) {
  first = last = nullptr;
  if (onePhase()) return buildOnePhase(first, last, names);
  return buildTwoPhases(first, last, names);
}

int VirtualAggregate::buildOnePhase(RealOperator*& first, RealOperator*& last,
                                    Alist_t<char_array_t>& names) {
  const char_array_t in = input(0)->outputName;
  bool created = false;
  if (const int rc =
          createExtentIfNecessary(outRelName, outRelTemp, projection, in, char_array_t(), created))
    return PLAN_CALLED(rc);
  Aggregate* op = nullptr;
  // The final argument is true here and for the global operator, and false for the local one,
  // whose output is still to be aggregated again.
  if (const int rc = plan_build::build(op, [&](Aggregate& a) {
        return a.initialize(input(0), predicate, outRelName, outRelTemp, projection,
                            groupExprs.get(), numGroups, distinct, estimates, true);
      }))
    return PLAN_CALLED(rc);
  if (created) plan_build::nameMade(outRelName, *op, names);
  first = last = op;
  return 0;
}

namespace {

// Whether op writes to the store already (its list of files to write).
bool writes(const RealOperator& op, const char* store) {
  for (const file_list_t* f = op.fileList; f != nullptr; f = f->next)
    if (std::strcmp(f->name.get(), store) == 0) return true;
  return false;
}

}  // namespace

// Records each named store of the global projection in two places: with the relation in the
// catalog, and in the operator's list of files to write. Each is checked separately first, so a
// store already known to one is still added to the other and never entered twice by this method.
int VirtualAggregate::associateGlobalStores(const ProjList& global, const char* relation,
                                            RealOperator& op) {
  for (int i = 0; i < global.count(); ++i) {
    const char* store = global.elem(i).storeName;
    // Elements with an empty name or one of the two reserved names have no store of their own to
    // record.
    if (store[0] == '\0' || std::strcmp(store, NullStoreName) == 0 ||
        std::strcmp(store, OperatorStoreName) == 0)
      continue;
    // The rows of a relation's stores are the facade's.
    SessionCatalog* facade = sessionCatalog();
    if (facade == nullptr) return saveError(tarvDB_NOT_OPEN, __FILE_NAME__, __LINE__);
    SessionCatalog& cat = *facade;
    int count = 0;
    char_array_t* held = nullptr;
    if (const int rc = cat.getExtentStoreNames(relation, count, held)) return PLAN_CALLED(rc);
    // Takes over the returned array when there is one, so that it is freed on the error returns
    // and at the end of each round.
    std::unique_ptr<char_array_t[]> own(count > 0 ? held : nullptr);
    bool recorded = false;
    for (int k = 0; k < count && !recorded; ++k) recorded = std::strcmp(own[k], store) == 0;
    if (!recorded)
      if (const int rc = cat.associateStoreWithExtent(store, relation)) return PLAN_CALLED(rc);
    // As a projection's store names reach the operator being built.
    if (!writes(op, store)) op.associateStore(store);
  }
  return 0;
}

// Builds a local Aggregate from the input into a temporary T and a global one from T into
// outRelName. The order matters: T must exist before the local operator is built, and the global
// groups, output and operator all depend on T.
int VirtualAggregate::buildTwoPhases(RealOperator*& first, RealOperator*& last,
                                     Alist_t<char_array_t>& names) {
  Catalog* cat = threadCatalog();
  if (cat == nullptr) return saveError(tarvDB_NOT_OPEN, __FILE_NAME__, __LINE__);
  const char_array_t in = input(0)->outputName;
  ExtentRec rel;
  if (const int rc = cat->getExtentRec(in, rel)) return PLAN_CALLED(rc);
  ProjList local, global;
  // Splits the projection in two: local describes the partial results stored in T, global how they
  // are combined into the final columns.
  if (const int rc = projection.splitAggProjlist(numGroups, groupNames.data(), local, global, rel))
    return PLAN_CALLED(rc);
  char tmp[kPlanTokenSize] = {};
  if (const int rc = cat->getTmpFileName(tmp, sizeof tmp)) return PLAN_CALLED(rc);
  const char_array_t t(tmp, nullptr);
  bool tCreated = false;
  if (const int rc = createExtentIfNecessary(t, true, local, in, char_array_t(), tCreated))
    return PLAN_CALLED(rc);

  Aggregate* localOp = nullptr;
  if (const int rc = plan_build::build(localOp, [&](Aggregate& a) {
        // The local phase applies the predicate and groups on the input's attributes. It is passed
        // false for distinct; onePhase has already taken the distinct case when control comes
        // through replaceOperator.
        return a.initialize(input(0), predicate, t, true, local, groupExprs.get(), numGroups, false,
                            estimates, false);
      }))
    return PLAN_CALLED(rc);
  if (tCreated) plan_build::nameMade(t, *localOp, names);
  // From here a failure gives the input back through the local operator.
  Aggregate* globalOp = nullptr;
  // globalOp is captured by reference, so the same cleanup serves before and after it is set. The
  // global operator lets go of the local one before it is deleted, because dropBuilt still has to
  // work on localOp.
  auto fail = [&](int code) {
    if (globalOp != nullptr) {
      (void)globalOp->setInput(0, nullptr);
      delete globalOp;
    }
    dropBuilt(localOp);
    return PLAN_CALLED(code);
  };
  // The lists are the operators' own copies from here: each rewrote its
  // list into executable form itself. Converting the node's copies as
  // well would only refuse a count phase of no argument (SUM, AVG), which
  // the operator's rewrite gives an argument.
  bool outCreated = false;
  if (const int e =
          createExtentIfNecessary(outRelName, outRelTemp, global, t, char_array_t(), outCreated))
    return fail(e);
  std::unique_ptr<PredExpr[]> globalGroups;
  // The group names are looked up again in T, so the split has to keep the grouping attributes
  // there under their input names.
  if (const int e = makeGroupExprs(t, globalGroups)) return fail(e);
  // The local phase has applied the predicate: its attributes are the
  // input's, not T's, and would read T's tuples at the input's places.
  PredTreeNode none;
  none.reset();
  if (const int e = plan_build::build(globalOp, [&](Aggregate& a) {
        return a.initialize(localOp, none, outRelName, outRelTemp, global, globalGroups.get(),
                            numGroups, distinct, estimates, true);
      }))
    return fail(e);
  if (outCreated) plan_build::nameMade(outRelName, *globalOp, names);
  // This needs the finished operator, whose file list tells which stores it already writes.
  if (const int e = associateGlobalStores(global, outRelName, *globalOp)) return fail(e);
  // Only the global operator is handed back; the local one is reached as its input.
  first = last = globalOp;
  return 0;
}
