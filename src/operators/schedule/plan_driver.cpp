// The execution of one plan: its trees rewritten for the cluster, cut into
// one execution plan, admitted (memory, then threads), run segment after
// segment, finished on the coordinator and its statistics applied; the
// grants given back on every path, threads before memory.
#include <iostream>

#include "error.h"
#include "pcomm.h"
#include "save_error.h"
#include "schedule/new_scheduler.h"
#include "schedule/query_admission.h"
#include "tarvthread.h"

int NewScheduler::executePlan() {
  if (trees.IsEmpty()) return 0;
  if (int e = modifyPlan()) return traceError(e, __FILE_NAME__, __LINE__);
  exec_plan_t plan(4);
  for (bool done = trees.StartTraversal(); !done; done = trees.Advance()) {
    if (int e = planExecutor.genExecPlan(trees.Element(), plan))
      return traceError(e, __FILE_NAME__, __LINE__);
    // A tree's root feeds no operator of the next tree: the next tree
    // starts a segment of its own, after this one has finished everywhere
    // (a deleter never runs beside the plan that reads its relations).
    plan.newSegment = true;
  }
  MemManager* memory = memManager;
  ThreadManager* threads = threadManager;
  if (memory == nullptr || threads == nullptr) {
    // Made once every data server registered: without them no plan runs.
    IntError(tarvFAILURE) << "no plan runs before every data server has registered "
                          << ELoc(__FILE_NAME__, __LINE__);
    return tarvFAILURE;
  }

  bool memoryGranted = false;
  bool threadsGranted = false;
  int failure = allocateMemoryToQuery(*memory, plan);
  if (failure == 0) {
    memoryGranted = true;
    failure = allocateThreadsToQuery(*threads, plan);
  }
  if (failure == 0) {
    threadsGranted = true;
    failure = planExecutor.run(plan);
  }
  if (failure == 0) failure = planExecutor.postProcess(plan);
  auto* session = dynamic_cast<tarvthread_t*>(bpthread_t::me());
  if (failure == 0 && session != nullptr) failure = session->update_stats();
  if (failure != 0) {
    (void)traceError(failure, __FILE_NAME__, __LINE__);
    // Entries a failed run queued (a load's before its store failed) name
    // work the statement does not keep.
    if (session != nullptr) session->drop_stats();
  }

  // The release changes neither the outcome nor what follows it.
  if (threadsGranted && freeThreadsFromQuery(*threads, plan) != 0)
    std::cerr << "Free threads failed upon error return" << std::endl;
  if (memoryGranted && freeMemoryFromQuery(*memory, plan) != 0)
    std::cerr << "Free memory failed upon error return" << std::endl;
  return failure;
}
