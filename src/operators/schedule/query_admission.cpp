// A plan's memory and thread needs, the division of its pages among its
// operators, and its requests to the admission managers.
#include "schedule/query_admission.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "error.h"
#include "framework/real_operator.h"
#include "save_error.h"
#include "tarvthread.h"

namespace {

// a - b per node, never below 0 (an operator that took less than its least
// leaves the difference to those after it).
void subtractClamped(NodeCounts& a, const NodeCounts& b) {
  // Clamping matters because the counts are unsigned: 3 - 5 would wrap to a huge page count, where
  // 0 is wanted. Nodes beyond the shorter vector stay as they are.
  for (uint32_t n = 0; n < a.vectorSize() && n < b.vectorSize(); ++n)
    a[n] = a[n] > b[n] ? a[n] - b[n] : 0;
}

// The operator's offer lowered to what it holds already: a second phase
// never gets more than its first phase took.
void capToGrant(const RealOperator& op, NodeCounts& offer) {
  // An operator with no grant yet keeps its whole offer; only one that has already been told its
  // pages is limited, node by node.
  if (!op.memHasBeenAllocated()) return;
  NodeCounts held(offer.vectorSize());
  op.getSystemMemUsage(held);
  offer.min(held);
}

// Summed in 64 bits so that large counts on several nodes cannot wrap and give a false sort key.
uint64_t sumOf(const NodeCounts& v) {
  uint64_t s = 0;
  for (uint32_t n = 0; n < v.vectorSize(); ++n) s += v[n];
  return s;
}

}  // namespace

uint32_t sessionPriority() {
  // The cast gives null for a thread of another type, which then counts as priority 100, the whole
  // budget.
  auto* t = dynamic_cast<tarvthread_t*>(bpthread_t::me());
  return t != nullptr ? t->priority : 100;
}

int findMinMaxMem(const exec_plan_t& plan, NodeCounts& min, NodeCounts& max) {
  const uint32_t nodes = min.vectorSize();
  min = 0u;
  max = 0u;
  NodeCounts segMin(nodes), segMax(nodes), opMin(nodes), opMax(nodes);
  for (const auto& segment : plan.segments) {
    segMin = 0u;
    segMax = 0u;
    for (const auto& record : segment->ops) {
      record->op->findSystemMinMem(opMin);
      record->op->findSystemMaxMem(opMax);
      for (uint32_t n = 0; n < nodes; ++n) {
        // Added in 64 bits and held at UINT32_MAX: a wrapped sum would make a huge need look
        // small.
        segMin[n] =
            static_cast<unsigned>(std::min<uint64_t>(uint64_t{segMin[n]} + opMin[n], UINT32_MAX));
        segMax[n] =
            static_cast<unsigned>(std::min<uint64_t>(uint64_t{segMax[n]} + opMax[n], UINT32_MAX));
      }
    }
    // The largest segment counts, not the sum, since a later segment reuses the pages of an
    // earlier one. Least and greatest are merged separately for each node, so they may come from
    // different segments.
    min.max(segMin);
    max.max(segMax);
  }
  for (uint32_t n = 0; n < nodes; ++n) {
    if (max[n] < min[n]) {
      IntError(tarvFAILURE) << "the plan's operators need at least " << min[n] << " pages on node "
                            << n << " but at most " << max[n]
                            << ": an operator's greatest need is below its least "
                            << ELoc(__FILE_NAME__, __LINE__);
      return tarvFAILURE;
    }
  }
  return 0;
}

void decideTotalMemAllocation(exec_plan_t& plan, const NodeCounts& min, const NodeCounts& max,
                              const MemManager& manager, uint32_t priority, bool& equal) {
  equal = false;
  for (uint32_t n = 0; n < plan.memPerNode.vectorSize(); ++n) {
    // Never beyond the budget, whatever the priority: such a request could
    // never be granted.
    const uint64_t budget = manager.pages(static_cast<int>(n));
    // The division rounds down: a budget of 10 at priority 15 gives 1 page. At priority 200 the
    // product is 20 and the budget of 10 holds.
    const uint64_t cap = std::min<uint64_t>(budget, budget * priority / 100);
    const uint64_t total = std::min<uint64_t>(max[n], cap);
    plan.memPerNode[n] = static_cast<unsigned>(total);
    // One short node is enough to switch the whole plan to the equal division.
    if (total < min[n]) equal = true;
  }
}

// The first pass sets every least aside and notes the sort key; the second hands out the excess.
// This relies on total covering the leasts, because the clamped subtraction would hide a shortage.
// With total 12 and three leasts of 2 the excess is 6, so the first operator served is offered 8.
void decideOpMemAllocationSmall(segment_t& segment, const NodeCounts& total) {
  const uint32_t nodes = total.vectorSize();
  NodeCounts excess(total), opMin(nodes), opMax(nodes), offer(nodes), grant(nodes);
  struct op_node_t {
    uint64_t maxPagesTotal;
    RealOperator* op;
  };
  std::vector<op_node_t> order;
  order.reserve(segment.ops.size());
  for (const auto& record : segment.ops) {
    record->op->findSystemMinMem(opMin);
    subtractClamped(excess, opMin);
    record->op->findSystemMaxMem(opMax);
    order.push_back({sumOf(opMax), record->op});
  }
  std::stable_sort(order.begin(), order.end(), [](const op_node_t& a, const op_node_t& b) {
    return a.maxPagesTotal < b.maxPagesTotal;
  });
  for (const op_node_t& o : order) {
    // Asked again because opMin still holds the least of the last operator visited.
    o.op->findSystemMinMem(opMin);
    offer = opMin;
    offer += excess;
    capToGrant(*o.op, offer);
    o.op->systemUseMem(offer);
    // The operator may take less than its offer, so the excess is charged with what it reports,
    // not with what was offered.
    o.op->getSystemMemUsage(grant);
    // What the operator took beyond its least comes out of the excess.
    subtractClamped(grant, opMin);
    subtractClamped(excess, grant);
  }
}

void decideOpMemAllocationEqual(segment_t& segment, const NodeCounts& total) {
  const uint32_t nodes = total.vectorSize();
  NodeCounts count(nodes), remaining(total), share(nodes), grant(nodes);
  count = 0u;
  // Counts operators, not instances: one with two instances on a node still adds 1 there.
  for (const auto& record : segment.ops)
    for (uint32_t n = 0; n < nodes; ++n)
      if (record->op->nodeOpCount(n) != 0) ++count[n];
  for (const auto& record : segment.ops) {
    RealOperator& op = *record->op;
    // A node with no operators left to serve has count 0, and the 1 avoids dividing by zero. With
    // 9 pages and two operators the first is offered 4; if it takes them, the second is offered
    // the remaining 5.
    for (uint32_t n = 0; n < nodes; ++n) share[n] = remaining[n] / std::max(count[n], 1u);
    capToGrant(op, share);
    op.systemUseMem(share);
    op.getSystemMemUsage(grant);
    subtractClamped(remaining, grant);
    for (uint32_t n = 0; n < nodes; ++n)
      if (op.nodeOpCount(n) != 0 && count[n] > 0) --count[n];
  }
}

// Running order matters: an operator's grant in an earlier segment is the cap on its offer in a
// later one.
void decideQueryMemAllocation(exec_plan_t& plan, const NodeCounts& total, bool equal) {
  for (const auto& segment : plan.segments) {
    if (equal)
      decideOpMemAllocationEqual(*segment, total);
    else
      decideOpMemAllocationSmall(*segment, total);
  }
}

int allocateMemoryToQuery(MemManager& manager, exec_plan_t& plan) {
  const uint32_t nodes = plan.memPerNode.vectorSize();
  NodeCounts min(nodes), max(nodes);
  // Checked before any operator is told a share, so a refused plan leaves its operators untouched.
  if (int e = findMinMaxMem(plan, min, max)) return traceError(e, __FILE_NAME__, __LINE__);
  const uint32_t priority = sessionPriority();
  bool equal = false;
  decideTotalMemAllocation(plan, min, max, manager, priority, equal);
  decideQueryMemAllocation(plan, plan.memPerNode, equal);
  // The request is the last step that can fail, so no error path here has to give pages back.
  if (int e = manager.requestMem(plan.memPerNode, priority))
    return traceError(e, __FILE_NAME__, __LINE__);
  return 0;
}

int freeMemoryFromQuery(MemManager& manager, exec_plan_t& plan) {
  // Returns the counts recorded in the plan, so memPerNode must not change between the request and
  // this call.
  if (int e = manager.freeMem(plan.memPerNode)) return traceError(e, __FILE_NAME__, __LINE__);
  return 0;
}

void findThreadReq(exec_plan_t& plan) {
  NodeCounts& need = plan.threadsPerNode;
  // Cleared first so that a repeated call does not add to the old counts. Unlike pages, threads
  // add up over segments: two segments with 3 instances each on a node need 6.
  need = 0u;
  for (const auto& segment : plan.segments)
    for (const auto& record : segment->ops)
      for (uint32_t n = 0; n < need.vectorSize(); ++n) need[n] += record->op->nodeOpCount(n);
}

int allocateThreadsToQuery(ThreadManager& manager, exec_plan_t& plan) {
  findThreadReq(plan);
  if (int e = manager.requestThreads(plan.threadsPerNode, sessionPriority()))
    return traceError(e, __FILE_NAME__, __LINE__);
  return 0;
}

int freeThreadsFromQuery(ThreadManager& manager, exec_plan_t& plan) {
  // Gives back the recorded counts without counting again, so they match what was requested.
  if (int e = manager.freeThreads(plan.threadsPerNode))
    return traceError(e, __FILE_NAME__, __LINE__);
  return 0;
}
