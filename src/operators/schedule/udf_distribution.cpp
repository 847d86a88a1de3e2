// The scheduler's installation and removal of a user-defined function on
// every physical node.
#include <memory>

#include "access/select.h"
#include "access/udf_install.h"
#include "error.h"
#include "framework/called.h"
#include "framework/plan_placeholders.h"
#include "schedule/exec_plan.h"
#include "schedule/new_scheduler.h"

int NewScheduler::distributeUDF(const char_array_t& relation, int, const char_array_t& function) {
  // The name is checked before anything is built.
  if (!validFunctionName(function))
    return called(StoreUDF().initialize(nullptr, function), __LINE__);
  auto heap = std::make_unique<HeapFile>();
  if (int e = heap->initialize(relation)) return called(e, __LINE__);
  ProjList every;
  every.initialize(-1);
  if (int e = every.initialize(relation)) return called(e, __LINE__);
  const PredTreeNode none;
  const OptimizerEstimates zero;
  auto select = std::make_unique<Select>();
  if (int e = select->initialize(heap.release(), relation, false, none, every, zero))
    return called(e, __LINE__);
  auto store = std::make_unique<StoreUDF>();
  if (int e = store->initialize(select.release(), function)) return called(e, __LINE__);
  trees.InsertAtEnd(store.release());
  if (int e = executePlan()) return called(e, __LINE__);
  return 0;
}

int NewScheduler::removeUDF(const char_array_t&, int, const char_array_t& function) {
  RemoveUDF op;
  if (int e = op.initialize(nullptr, function)) return called(e, __LINE__);
  // Without a placement the operator would have no instance in the plan:
  // its own rule places it before the plan is built.
  bool fixed = false;
  Placement where;
  if (int e = op.placementRequirement(fixed, where)) return called(e, __LINE__);
  op.setPlacement(where);
  exec_plan_t plan(4);
  if (int e = planExecutor.genExecPlan(&op, plan)) return called(e, __LINE__);
  if (int e = planExecutor.run(plan)) return called(e, __LINE__);
  return 0;
}
