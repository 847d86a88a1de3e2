// The session's scheduler: plan nodes into operator trees, the plan's result
// relation, walking and deleting trees.
#include "schedule/new_scheduler.h"

#include <cstring>
#include <memory>
#include <unordered_set>
#include <utility>
#include <vector>

#include "bpthread.h"
#include "error.h"
#include "framework/called.h"
#include "framework/cluster_port.h"
#include "framework/real_operator.h"
#include "pcomm.h"
#include "save_error.h"
#include "schedule/virtual_operator.h"

namespace {

template <typename T>
void pushFront(Alist_t<T>& list, T* e) {
  (void)list.StartTraversal();
  list.Insert(e);
}

// Every operator of the tree under op into seen.
void gather(RealOperator* op, std::unordered_set<RealOperator*>& seen) {
  if (op == nullptr || !seen.insert(op).second) return;
  gather(op->input(0), seen);
  gather(op->input(1), seen);
}

// Every operator of every tree.
std::unordered_set<RealOperator*> treeOperators(Alist_t<RealOperator>& trees) {
  std::unordered_set<RealOperator*> held;
  for (bool done = trees.StartTraversal(); !done; done = trees.Advance())
    gather(trees.Element(), held);
  return held;
}

// Deletes the n operators taken off the stack of pending ones, except any
// that held names (an operator of a tree, or one deleted already); an
// input held so is cut off before its holder deletes what it owns.
void deleteUnowned(RealOperator** ops, int n, std::unordered_set<RealOperator*> held) {
  for (int i = 0; i < n; ++i) {
    RealOperator* root = ops[i];
    if (root == nullptr || held.count(root) != 0) continue;
    std::vector<RealOperator*> walk{root};
    held.insert(root);
    while (!walk.empty()) {
      RealOperator* op = walk.back();
      walk.pop_back();
      for (int k = 0; k < 2; ++k) {
        RealOperator* in = op->input(k);
        if (in == nullptr) continue;
        if (held.count(in) != 0) {
          (void)op->setInput(k, nullptr);
        } else {
          held.insert(in);
          walk.push_back(in);
        }
      }
    }
    delete root;
  }
}

}  // namespace

NewScheduler::~NewScheduler() {
  (void)reset();
  while (char_array_t* name = tmpNames.PopFirstElement()) delete name;
}

int NewScheduler::reset() {
  std::unordered_set<RealOperator*> held = treeOperators(trees);
  while (RealOperator* root = trees.PopFirstElement()) (void)recursiveDelete(root);
  prevOp = nullptr;
  resultName = "";
  // Operators no node took as an input belong to no tree: they go too.
  int n = 0;
  RealOperator** left = pending.ListToArray(&n);
  pending.DeleteList();
  deleteUnowned(left, n, std::move(held));
  delete[] left;
  return 0;
}

int NewScheduler::addAnOperator(VirtualOperator* node, std::istream& plan) {
  const int n = node->numInputs();
  std::unique_ptr<RealOperator*[]> inputs(new RealOperator*[n > 0 ? n : 0]());
  for (int i = n - 1; i >= 0; --i) {
    inputs[static_cast<size_t>(i)] = pending.PopFirstElement();
    if (inputs[static_cast<size_t>(i)] == nullptr) {
      // The node cannot be built: what it took belongs to nobody now.
      deleteUnowned(inputs.get() + i + 1, n - i - 1, treeOperators(trees));
      IntError(tarvCORRUPT_ASCII_PLAN) << "a plan node of " << n << " inputs after " << n - i - 1
                                       << " operators " << ELoc(__FILE_NAME__, __LINE__);
      return tarvCORRUPT_ASCII_PLAN;
    }
  }
  // A node that fails keeps none of its inputs (a failed operator gives
  // them back): they belong to nobody but the scheduler, which deletes them.
  if (int e = node->initialize(plan, n, inputs.get())) {
    deleteUnowned(inputs.get(), n, treeOperators(trees));
    return called(e, __LINE__);
  }
  RealOperator* top = nullptr;
  RealOperator* prev = nullptr;
  Alist_t<char_array_t> names;
  const int built = node->replaceOperator(top, prev, names);
  // The names are the scheduler's whatever the node's outcome.
  while (char_array_t* name = names.PopFirstElement()) pushFront(tmpNames, name);
  if (built != 0) {
    deleteUnowned(inputs.get(), n, treeOperators(trees));
    return called(built, __LINE__);
  }
  if (int e = addAnOperator(top, prev)) return called(e, __LINE__);
  return 0;
}

int NewScheduler::addAnOperator(RealOperator* op, RealOperator* prev) {
  if (op != nullptr) pushFront(pending, op);
  if (prev != nullptr) prevOp = prev;
  return 0;
}

int NewScheduler::completeOperatorTree(bool recordResult) {
  RealOperator* root = pending.PopFirstElement();
  if (root == nullptr) return 0;
  if (recordResult)
    if (int e = setResultRelation(root)) return called(e, __LINE__);
  trees.InsertAtEnd(root);
  prevOp = nullptr;
  return 0;
}

int NewScheduler::setResultRelation(RealOperator* root) {
  if (root == nullptr || !root->producedOutput(resultName)) resultName = "";
  return 0;
}

int NewScheduler::getResultRelationName(char_array_t& name) const {
  name = resultName;
  return 0;
}

int NewScheduler::getResultRelationName(char* buffer, int n) const {
  if (buffer != nullptr && n > 0) std::strncpy(buffer, resultName, static_cast<size_t>(n));
  return 0;
}

int NewScheduler::nodeCount() const { return ClusterPort::current().numLocals(); }

int NewScheduler::devCount(int node) const {
  bpthread_t* me = bpthread_t::me();
  PComm* comm = me != nullptr ? me->myPComm() : nullptr;
  if (comm == nullptr) comm = MasterPComm;
  return comm != nullptr && node >= 0 ? comm->dev_count(node) : 0;
}

int NewScheduler::recursiveDelete(RealOperator* op) {
  if (op == nullptr) return 0;
  // Every input set goes, also one beyond what the class counts.
  RealOperator* first = op->input(0);
  RealOperator* second = op->input(1);
  (void)recursiveDelete(first);
  if (second != first) (void)recursiveDelete(second);
  (void)op->setInput(0, nullptr);
  (void)op->setInput(1, nullptr);
  delete op;
  return 0;
}

int NewScheduler::treeTraversal(RealOperator* op, Visit pre, Visit post) {
  if (op == nullptr) return 0;
  if (pre != nullptr)
    if (int e = (this->*pre)(op)) return called(e, __LINE__);
  for (int i = 0; i < op->numOfInputs() && i < 2; ++i)
    if (int e = treeTraversal(op->input(i), pre, post)) return called(e, __LINE__);
  if (post != nullptr)
    if (int e = (this->*post)(op)) return called(e, __LINE__);
  return 0;
}
