// The coordinator's admission managers, made when every data server has
// registered: MemManager holds the 8 KB pages of query memory each data
// server may still grant, ThreadManager its operator threads. A plan asks
// for its whole per-node need at once and waits, in queue order, until all
// of it fits on every node; it gives back exactly what it was granted.
//
// Invariants (each manager's mutex held across every read and change):
//   1. available(n) + what the admitted requests hold on n == budget(n).
//   2. The queue is first come, first served within a priority (higher
//      first): a request never overtakes one that waits, and a release
//      wakes only the head of the queue, which keeps its place until it is
//      admitted.
//   3. A request beyond a node's budget could never be granted: it is
//      refused at once with 2 (tarvFAILURE), never queued.
//   4. Waits block only the calling thread.
#pragma once

#include <cstdint>
#include <vector>

#include "sthread.h"
#include "w_autodel.h"
#include "w_list.h"

class PComm;

// Per node, indexed by node number.
using NodeCounts = w_vector_t<unsigned int>;

// What the two managers share: per-node budgets, what is free of them and
// the queue of waiting requests.
class AdmissionQueue {
 public:
  AdmissionQueue(const char* name, std::vector<uint32_t> budgets);
  virtual ~AdmissionQueue();
  AdmissionQueue(const AdmissionQueue&) = delete;
  AdmissionQueue& operator=(const AdmissionQueue&) = delete;

  int nodes() const { return static_cast<int>(_budget.size()); }
  // The node's budget and what is not held of it; 0 for a node outside
  // the table.
  uint32_t budget(int node) const;
  uint32_t available(int node) const;
  // Requests in the queue.
  int waiting() const { return static_cast<int>(_waiters.num_members()); }

  // Waits until every node has request's amount free and no earlier
  // request waits, then takes it. An entry for a node outside the table
  // counts against a budget of 0. 0; 2 (recorded) for a request beyond a
  // budget, nothing taken; 3 when the mutex cannot be had.
  int request(const NodeCounts& request, uint32_t priority);
  // Gives request back (never beyond a budget) and wakes the head of the
  // queue. 0, or 3 when the mutex cannot be had (nothing given back).
  int release(const NodeCounts& request);

  // Whether some node has less free than request asks; mutex held.
  bool cannotSatisfy(const NodeCounts& request) const;
  // Takes request off what is free; mutex held, request satisfiable.
  void reserve(const NodeCounts& request);

  smutex_t mutex;

 protected:
  // Records the refusal of a request of `need` on node, whose budget is
  // `budget`, and returns 2.
  virtual int refuse(int node, uint32_t need, uint32_t budget) const = 0;
  // A new budget for every node: what is free follows, what admitted
  // requests hold stays held. Mutex held or nothing admitted.
  void setBudgets(uint32_t perNode);

 private:
  // One waiting request; its condition lives with the waiting call.
  struct waiter_t {
    uint32_t priority;
    w_link_t link;
    scond_t* wakeup;
  };
  uint32_t need(const NodeCounts& request, int node) const;

  std::vector<uint32_t> _budget;
  std::vector<uint32_t> _free;
  w_descend_list_t<waiter_t, uint32_t> _waiters;
};

class MemManager : public AdmissionQueue {
 public:
  // One entry per data server of comm's cluster: comm.getLocalMem(node).
  explicit MemManager(const PComm& comm);
  // The given budgets, one per node.
  explicit MemManager(std::vector<uint32_t> budgets);

  // The node's budget of pages; 0 for a node outside the table.
  uint32_t pages(int node) const { return budget(node); }
  uint32_t freePages(int node) const { return available(node); }

  int requestMem(const NodeCounts& r, uint32_t priority = 100) { return request(r, priority); }
  int freeMem(const NodeCounts& r) { return release(r); }

 private:
  int refuse(int node, uint32_t need, uint32_t budget) const override;
};

class ThreadManager : public AdmissionQueue {
 public:
  static constexpr int32_t threads_per_node = 100;

  // Every node's budget is the coordinator's (coordinatorThreads()).
  explicit ThreadManager(int nodes);

  // The node's budget of threads; 0 for a node outside the table.
  int32_t threads(int node) const { return static_cast<int32_t>(budget(node)); }
  uint32_t availableThreads(int node) const { return available(node); }

  int requestThreads(const NodeCounts& r, uint32_t priority = 100) { return request(r, priority); }
  int freeThreads(const NodeCounts& r) { return release(r); }

  // The registration of a data server cannot carry its number of operator
  // threads, so every node is granted what the coordinator's own data
  // server runs: min(100, its SERVER_OP_THREADS). Set by that data server
  // when it starts (also after the manager was made, which then follows);
  // 100 until then.
  static void setCoordinatorThreads(int32_t threads);
  static uint32_t coordinatorThreads();

 private:
  int refuse(int node, uint32_t need, uint32_t budget) const override;
};
