// NewScheduler: the coordinator's scheduler of one client session, kept by
// the session thread (tarvthread_t::new_scheduler). The plan reader hands
// it the plan nodes of one plan in plan-text order (children before their
// parent); each node takes its inputs off the stack of pending operators
// and leaves the operator that stands for it there; the operator left on
// top becomes the root of a tree, and its relation the plan's result. The
// plan reader's order per plan: reset, addAnOperator per node,
// completeOperatorTree(true), the plan's execution, getResultRelationName,
// reset.
//
// Ownership: the scheduler owns every operator of its trees and every
// operator still pending, and deletes them at reset (a tree's children
// before their parent); it owns the copies of the names of temporary
// relations in tmpNames, which survive reset so that a plan that never ran
// leaves them to the session's next executed plan. prevOp is never owned
// on its own: it is pending or inside a tree.
#pragma once

#include <istream>

#include "alist.h"
#include "plan_token.h"
#include "schedule/plan_executor.h"

class RealOperator;
class SplitPolicy;
class VirtualOperator;

class NewScheduler {
 public:
  // A member-function step of a tree walk.
  using Visit = int (NewScheduler::*)(RealOperator*);

  NewScheduler() = default;
  // reset, then the names of tmpNames freed.
  ~NewScheduler();
  NewScheduler(const NewScheduler&) = delete;
  NewScheduler& operator=(const NewScheduler&) = delete;

  // Deletes every tree (first tree first) and every pending operator;
  // prevOp null, resultName empty; tmpNames stays. 0.
  int reset();
  // One plan node: its numInputs operators popped off pending (the last
  // built becomes its last input), its initialize on plan and the inputs,
  // its replaceOperator, its temporary names moved to the front of
  // tmpNames, its top pushed and its prev remembered. Too few pending
  // operators is internal error 23 (tarvCORRUPT_ASCII_PLAN): those popped
  // for the node are deleted and pending is left empty. A failure of the
  // node is returned with a trace.
  int addAnOperator(VirtualOperator* node, std::istream& plan);
  // Pushes op unless null; prevOp becomes prev unless null. 0.
  int addAnOperator(RealOperator* op, RealOperator* prev);
  // The operator on top of pending becomes the root of a new tree (and,
  // with recordResult, its relation the plan's result); prevOp null.
  // Nothing happens on an empty stack. 0.
  int completeOperatorTree(bool recordResult);
  // resultName becomes the relation root produces, empty when it produces
  // none or root is null. 0.
  int setResultRelation(RealOperator* root);
  int getResultRelationName(char_array_t& name) const;
  // At most n characters of the name, as strncpy copies them: no zero byte
  // when the name has n characters or more. 0.
  int getResultRelationName(char* buffer, int n) const;

  // The cluster's data-server nodes, and the disks node has in the
  // cluster's device map (0 for a node outside it or without a device map).
  int nodeCount() const;
  int devCount(int node) const;

  // Deletes the tree under op, children before their parent. 0.
  int recursiveDelete(RealOperator* op);
  // Walks the tree under op: pre on an operator, then its inputs in order
  // (their number asked again on every step), then post; either may be
  // null. The first failure stops the walk and is returned with a trace.
  int treeTraversal(RealOperator* op, Visit pre, Visit post);
  // Nothing to clean. 0.
  int cleanUp() { return 0; }

  // ---- rewriting for the cluster (plan_rewrite.cpp). Each returns 0 or
  // the first failure with a trace; what was decided before a failure
  // stays, and temporary relations made so far stay queued in tmpNames.

  // Every tree, first to last: each operator placed after its inputs, then
  // each operator's inputs redeclustered; then the deleter of the plan's
  // temporary relations appended as the last tree.
  int modifyPlan();
  // Decides op's placement: fixed by the operator, one in the system, an
  // input's that stores its output, the output relation's partitioning,
  // one per node of input 0's, or input 0's. An operator without input
  // that none of these place is internal error 2, as is a placement
  // without a disk.
  int doOperatorPlacementForOp(RealOperator* op);
  // For each input of op: the split of the input's output toward op, where
  // it goes and whether through disk; a scan where a stored output must go
  // elsewhere, a store where op reads from disk what arrives by network.
  int setRedeclusterInfoForOp(RealOperator* op);
  // A scan of input i's stored output between it and op, run where that
  // output lies and split toward op by split.
  int insertScanAt(RealOperator* op, int i, const SplitPolicy& split, bool needsOid);
  // Whether storing producer's output into relation name maintains indexes:
  // never for a bulk load or a temporary relation; for a permanent one
  // when an attribute has an index. A catalog that cannot tell answers yes.
  bool storeUpdatesIndices(const char_array_t& name, RealOperator* producer) const;
  // A store between input i and op, run where op runs: into a final
  // result's own relation, else into a new temporary relation made like
  // the input's, whose name goes into name with created set (set as soon as
  // the relation exists, also when a later step fails).
  int insertStoreAt(RealOperator* op, int i, char_array_t& name, bool& created);
  // Empties tmpNames into one REMOVEFILE tree, each name once and never the
  // plan's result relation; no tree when nothing is left to remove.
  int insertTmpRelationDeleter();

  // Runs the plan (plan_driver.cpp): rewriting, one execution plan of every
  // tree, memory then threads, the segments, final processing and the
  // session's statistics; threads then memory given back on every path. 0,
  // or the first failure with a trace. Trees stay until reset.
  int executePlan();

  // ---- user-defined functions (udf_distribution.cpp); n is not used.
  // Installs function from the tuples of relation: a tree HeapFile, then a
  // Select of every attribute, then a StoreUDF on every physical node,
  // appended to trees and run with executePlan (the trees already held run
  // in the same plan). 0 or the first failure, with a trace; the tree stays
  // until reset.
  int distributeUDF(const char_array_t& relation, int n, const char_array_t& function);
  // Ships a lone RemoveUDF to every physical node, placed before its plan
  // is built; trees, tmpNames and the result name are not touched. 0 or the
  // first failure, with a trace.
  int removeUDF(const char_array_t& relation, int n, const char_array_t& function);

  RealOperator* prevOp = nullptr;
  Alist_t<RealOperator> trees;
  Alist_t<RealOperator> pending;   // most recently pushed first
  Alist_t<char_array_t> tmpNames;  // most recently added first; owned copies
  char_array_t resultName;
  plan_executor_t planExecutor;
};
