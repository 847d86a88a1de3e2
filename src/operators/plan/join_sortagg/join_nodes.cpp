// The join nodes: their shared body and the hash join's expansion.
#include "join_nodes.h"

#include "join/hybrid_join.h"
#include "join/nl_idx_join.h"
#include "join/nl_join.h"
#include "join/spatial_join.h"
#include "plan_build.h"
#include "plan_read.h"

// The keyword pointer is kept, not copied, so it must outlive the node; the subclasses pass string
// literals.
JoinNode::JoinNode(const char* keyword, bool indexName, bool secondPredicate)
    : keyword(keyword), hasIndexName(indexName), hasSecondPred(secondPredicate) {
  projection.initialize(-1);
  firstPred.reset();
  secondPred.reset();
}

JoinNode::~JoinNode() {
  firstPred.purge();
  secondPred.purge();
  projection.purge();
}

// Empties what this class read, then leaves the state of the base to resetOwn().
void JoinNode::reset() {
  plan_build::emptyProjection(projection);
  plan_build::emptyPredicate(firstPred);
  plan_build::emptyPredicate(secondPred);
  resetOwn();
}

// Reads the body in the order of its grammar and stops at the first error, with the fields read so
// far already filled. The inputs are set first because the projection and predicates are resolved
// against their relation names.
int JoinNode::initialize(std::istream& plan, int count, RealOperator** inputs) {
  if (const int rc = initializeInputs(count, inputs)) return PLAN_CALLED(rc);
  if (const int rc = readPlanName(plan, outRelName)) return PLAN_CALLED(rc);
  if (const int rc = read_flag(plan, outRelTemp, "TEMPORARY")) return PLAN_CALLED(rc);
  if (const int rc = read_vestigial_left_filename(plan)) return PLAN_CALLED(rc);
  if (const int rc = read_vestigial_right_filename(plan)) return PLAN_CALLED(rc);
  if (hasIndexName) {
    // The operator finds the indexed attribute from the index predicate.
    char_array_t index;
    // The name is dropped but must still be consumed, or it would be taken for the start of the
    // projection.
    if (const int rc = readPlanName(plan, index)) return PLAN_CALLED(rc);
  }
  // The relations joined are the inputs' own, whatever the file names say.
  const char* left = input(0)->outputName;
  const char* right = input(1)->outputName;
  if (const int rc = projection.read(plan, left, right)) return PLAN_CALLED(rc);
  if (const int rc = firstPred.read(plan, left, right)) return PLAN_CALLED(rc);
  // In the one-predicate form secondPred stays empty, and a second predicate in the text is
  // refused by the next read, which expects OPTIONAL.
  if (hasSecondPred)
    if (const int rc = secondPred.read(plan, left, right)) return PLAN_CALLED(rc);
  if (const int rc = read_optional(plan, "PARTITIONING")) return PLAN_CALLED(rc);
  // Two records, that of input 0 first. Both must be present, since the section after them is
  // found by position.
  for (PartRec& part : inputPart)
    if (const int rc = plan_build::readPartitioning(plan, part)) return PLAN_CALLED(rc);
  if (const int rc = read_optional(plan, "ESTIMATES")) return PLAN_CALLED(rc);
  if (const int rc = estimates.read(plan)) return PLAN_CALLED(rc);
  return 0;
}

// The body is still read in full by initialize(); the refusal comes at expansion, with both
// pointers null so the caller is handed no operator.
int VirtualAggrFilterJoin::replaceOperator(RealOperator*& first, RealOperator*& last,
                                           Alist_t<char_array_t>&) {
  first = last = nullptr;
  return plan_build::refuseNoOperator(keyword);
}

int VirtualFilterDecluster::replaceOperator(RealOperator*& first, RealOperator*& last,
                                            Alist_t<char_array_t>&) {
  first = last = nullptr;
  return plan_build::refuseNoOperator(keyword);
}

int VirtualMergeJoin::replaceOperator(RealOperator*& first, RealOperator*& last,
                                      Alist_t<char_array_t>&) {
  first = last = nullptr;
  return plan_build::refuseNoOperator(keyword);
}

// Defined here and not in the header, so it can serve only the nodes whose expansions are in this
// file. The output relation is made first, then the operator. If the operator fails, the relation
// stays in the catalog but appears in no list, and first and last remain null.
template <class Op, class Init>
int JoinNode::expand(RealOperator*& first, RealOperator*& last, Alist_t<char_array_t>& names,
                     Init&& init) {
  first = last = nullptr;
  const char_array_t left = input(0)->outputName;
  const char_array_t right = input(1)->outputName;
  bool created = false;
  if (const int rc =
          createExtentIfNecessary(outRelName, outRelTemp, projection, left, right, created))
    return PLAN_CALLED(rc);
  Op* op = nullptr;
  if (const int rc = plan_build::build(op, init)) return PLAN_CALLED(rc);
  // Comes after the build, so a failed operator names nothing. An output that already existed
  // leaves created false and is not named either.
  if (created) plan_build::nameMade(outRelName, *op, names);
  // A join expands to a single operator, which is both ends of the chain.
  first = last = op;
  return 0;
}

int VirtualNLJoin::replaceOperator(RealOperator*& first, RealOperator*& last,
                                   Alist_t<char_array_t>& names) {
  // The lambda captures by reference, which is sound because expand() runs it before returning.
  return expand<NlJoin>(first, last, names, [&](NlJoin& j) {
    return j.initialize(input(0), input(1), outRelName, outRelTemp, firstPred, projection,
                        estimates);
  });
}

int VirtualNlIdxJoin::replaceOperator(RealOperator*& first, RealOperator*& last,
                                      Alist_t<char_array_t>& names) {
  // firstPred is the index predicate that drives the probe; secondPred becomes the operator's
  // residual and may be empty.
  return expand<NlIdxJoin>(first, last, names, [&](NlIdxJoin& j) {
    return j.initialize(input(0), input(1), outRelName, outRelTemp, firstPred, secondPred,
                        projection, estimates);
  });
}

int VirtualSpatialJoin::replaceOperator(RealOperator*& first, RealOperator*& last,
                                        Alist_t<char_array_t>& names) {
  // The overlap must be in firstPred: without a spatial attribute of each input there, the
  // operator refuses.
  return expand<SpatialJoin>(first, last, names, [&](SpatialJoin& j) {
    return j.initialize(input(0), input(1), outRelName, outRelTemp, firstPred, secondPred,
                        projection, estimates);
  });
}

int VirtualHybridJoin::replaceOperator(RealOperator*& first, RealOperator*& last,
                                       Alist_t<char_array_t>& names) {
  return expand<HybridJoin>(first, last, names, [&](HybridJoin& j) {
    // HybridJoin takes its predicates before the output name, unlike the other joins here.
    return j.initialize(input(0), input(1), firstPred, secondPred, outRelName, outRelTemp,
                        projection, estimates);
  });
}
