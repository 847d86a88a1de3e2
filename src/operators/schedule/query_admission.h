// A plan's admission on the coordinator: what its operators need of memory
// pages and operator threads on every node, the share of the granted pages
// each operator learns before it is shipped, and the requests to the
// coordinator's managers (memManager, threadManager) that wait until the
// plan fits. Memory is always taken before threads and given back after
// them (the driver's order), so the two waits never block each other.
#pragma once

#include "admission.h"
#include "schedule/exec_plan.h"

// ---- memory
// The plan's least and greatest pages per node: those of its most
// demanding segment (segments run one after another). 0, or 2 (recorded)
// when the greatest falls below the least on a node: no division could
// give every operator its least.
int findMinMaxMem(const exec_plan_t& plan, NodeCounts& min, NodeCounts& max);
// memPerNode becomes, per node, the smaller of the plan's greatest need and
// priority percent of the node's budget (never more than the budget). equal
// is set when that total is below the plan's least on some node (the equal
// division then applies).
void decideTotalMemAllocation(exec_plan_t& plan, const NodeCounts& min, const NodeCounts& max,
                              const MemManager& manager, uint32_t priority, bool& equal);
// One segment's operators given their share of total. Smallest-first:
// every operator its least, what is left to those of the smallest greatest
// need first (equal needs in segment order). Equal: total over the
// operators with instances on each node, what one leaves going to those
// after it. A second phase is never offered more than its first took.
void decideOpMemAllocationSmall(segment_t& segment, const NodeCounts& total);
void decideOpMemAllocationEqual(segment_t& segment, const NodeCounts& total);
// Every segment divides memPerNode afresh, in running order.
void decideQueryMemAllocation(exec_plan_t& plan, const NodeCounts& total, bool equal);
// The plan's need, total and division, then the wait for the pages. 0 or
// the failure with a trace; on failure nothing is held.
int allocateMemoryToQuery(MemManager& manager, exec_plan_t& plan);
// Gives back memPerNode. 0 or the failure with a trace.
int freeMemoryFromQuery(MemManager& manager, exec_plan_t& plan);

// ---- operator threads
// threadsPerNode becomes one thread per instance per node, summed over
// every record of every segment (a two-phase operator counts twice).
void findThreadReq(exec_plan_t& plan);
// findThreadReq, then the wait for the threads. 0 or the failure with a
// trace: 2 at once for a need beyond a node's threads.
int allocateThreadsToQuery(ThreadManager& manager, exec_plan_t& plan);
int freeThreadsFromQuery(ThreadManager& manager, exec_plan_t& plan);

// The priority of the calling session thread (100 for any other thread):
// its place in the queues and the percentage of a budget its plans ask.
uint32_t sessionPriority();
