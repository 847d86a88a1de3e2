// The index scan node: its body and the IdxSelect it builds.
#include "index_scan_node.h"

#include "access/idx_select.h"
#include "plan_build.h"
#include "plan_read.h"

VirtualIndexSelect::VirtualIndexSelect() {
  projection.initialize(-1);
  indexPred.reset();
  residualPred.reset();
}

VirtualIndexSelect::~VirtualIndexSelect() {
  indexPred.purge();
  residualPred.purge();
  projection.purge();
}

// indexAttr keeps its old text here; initialize overwrites it from the plan.
void VirtualIndexSelect::reset() {
  plan_build::emptyProjection(projection);
  plan_build::emptyPredicate(indexPred);
  plan_build::emptyPredicate(residualPred);
  resetOwn();
}

// Fields are read in the order the plan text gives them, so a section out of place fails at the
// read that meets it. The input is taken first because the projection and both predicates are
// resolved against its output name.
int VirtualIndexSelect::initialize(std::istream& plan, int count, RealOperator** inputs) {
  if (const int rc = initializeInputs(count, inputs)) return PLAN_CALLED(rc);
  if (const int rc = readPlanName(plan, outRelName)) return PLAN_CALLED(rc);
  if (const int rc = read_flag(plan, outRelTemp, "TEMPORARY")) return PLAN_CALLED(rc);
  if (const int rc = read_vestigial_left_filename(plan)) return PLAN_CALLED(rc);
  if (const int rc = readPlanName(plan, indexAttr)) return PLAN_CALLED(rc);
  const char* in = input(0)->outputName;
  if (const int rc = projection.read(plan, in, nullptr)) return PLAN_CALLED(rc);
  if (const int rc = indexPred.read(plan, in, nullptr)) return PLAN_CALLED(rc);
  if (const int rc = residualPred.read(plan, in, nullptr)) return PLAN_CALLED(rc);
  if (const int rc = read_optional(plan, "PARTITIONING")) return PLAN_CALLED(rc);
  if (const int rc = plan_build::readPartitioning(plan, partitioning)) return PLAN_CALLED(rc);
  if (const int rc = read_optional(plan, "ESTIMATES")) return PLAN_CALLED(rc);
  if (const int rc = estimates.read(plan)) return PLAN_CALLED(rc);
  return 0;
}

int VirtualIndexSelect::replaceOperator(RealOperator*& first, RealOperator*& last,
                                        Alist_t<char_array_t>& names) {
  first = last = nullptr;
  const char_array_t in = input(0)->outputName;
  bool created = false;
  if (const int rc =
          createExtentIfNecessary(outRelName, outRelTemp, projection, in, char_array_t(), created))
    return PLAN_CALLED(rc);
  // created stays false when outRelName already exists, and then neither its placement nor the
  // list of names is touched. A new output is placed on the partitions of the input's relation
  // before the operator that writes it is built.
  if (created)
    if (const int rc = plan_build::placeLikeInput(in, outRelName)) return PLAN_CALLED(rc);
  IdxSelect* op = nullptr;
  if (const int rc = plan_build::build(op, [&](IdxSelect& s) {
        return s.initialize(input(0), outRelName, outRelTemp, indexPred, residualPred, projection,
                            indexAttr, estimates);
      }))
    return PLAN_CALLED(rc);
  // This waits for the build because the name is recorded with the operator as well as in names.
  if (created) plan_build::nameMade(outRelName, *op, names);
  // One operator does the whole scan, so it is both ends of the chain.
  first = last = op;
  return 0;
}
