// The admission managers: the per-node tables, the queue of waiting
// requests and the refusals of requests no budget can grant.
#include "admission.h"

#include <algorithm>
#include <cstddef>
#include <utility>

#include "error.h"
#include "pcomm.h"

namespace {

// The budget every node's operator threads are counted against.
uint32_t coordinator_threads = ThreadManager::threads_per_node;

// Callers pass __LINE__ themselves, so the recorded location is that of the failed acquire and not
// of this helper. The result is the 3 that request and release return.
int mutexFailed(const w_rc_t& rc, int line) {
  SMError(rc) << ELoc(__FILE_NAME__, line);
  return tarvSM_ERROR;
}

// A node count below zero is taken as 0, which gives an empty table: every nonzero request is then
// beyond a budget.
std::vector<uint32_t> budgetsOf(const PComm& comm) {
  const int n = PComm::node_count() > 0 ? PComm::node_count() : 0;
  std::vector<uint32_t> pages;
  pages.reserve(static_cast<size_t>(n));
  for (int node = 0; node < n; ++node) pages.push_back(comm.getLocalMem(node));
  return pages;
}

}  // namespace

// _free starts as a copy of _budget, so everything is free at first. This relies on _budget being
// declared before _free, since members are initialised in declaration order.
AdmissionQueue::AdmissionQueue(const char* name, std::vector<uint32_t> budgets)
    : mutex(name),
      _budget(std::move(budgets)),
      _free(_budget),
      _waiters(offsetof(waiter_t, priority), offsetof(waiter_t, link)) {}

AdmissionQueue::~AdmissionQueue() {
  // A waiter's node lives in its own call; the list only forgets it.
  while (_waiters.pop() != nullptr) {
  }
}

uint32_t AdmissionQueue::budget(int node) const {
  return node >= 0 && node < nodes() ? _budget[static_cast<size_t>(node)] : 0;
}

uint32_t AdmissionQueue::available(int node) const {
  return node >= 0 && node < nodes() ? _free[static_cast<size_t>(node)] : 0;
}

// A request shorter than the table asks 0 of the nodes past its end. The cast would turn a
// negative node into a huge index, which also yields 0.
uint32_t AdmissionQueue::need(const NodeCounts& request, int node) const {
  return static_cast<uint32_t>(node) < request.vectorSize() ? request[static_cast<uint32_t>(node)]
                                                            : 0;
}

// The loop runs over the request's entries, not the table's nodes, so an entry for a node outside
// the table is compared with 0 free.
bool AdmissionQueue::cannotSatisfy(const NodeCounts& request) const {
  for (uint32_t n = 0; n < request.vectorSize(); ++n)
    if (request[n] > available(static_cast<int>(n))) return true;
  return false;
}

// The subtraction is unsigned: without a cannotSatisfy check under the same hold of the mutex it
// could wrap to a huge free count.
void AdmissionQueue::reserve(const NodeCounts& request) {
  for (int n = 0; n < nodes(); ++n) _free[static_cast<size_t>(n)] -= need(request, n);
}

int AdmissionQueue::request(const NodeCounts& request, uint32_t priority) {
  // Checked before anything waits: such a request would wait for ever.
  for (uint32_t n = 0; n < request.vectorSize(); ++n)
    if (request[n] > budget(static_cast<int>(n)))
      return refuse(static_cast<int>(n), request[n], budget(static_cast<int>(n)));
  if (w_rc_t rc = mutex.acquire(); rc.is_error()) return mutexFailed(rc, __LINE__);
  // A request that fits still queues when anyone waits; otherwise small requests could keep
  // overtaking a large one.
  if (!_waiters.is_empty() || cannotSatisfy(request)) {
    scond_t wakeup("admission");
    // The node and its condition live on this call's stack, so the node must be off the list
    // before the call returns.
    waiter_t me{priority, {}, &wakeup};
    _waiters.put_in_order(&me);
    // Only a release wakes the head; one that still does not fit sleeps
    // again in its place, holding back every request behind it.
    do {
      if (w_rc_t rc = wakeup.wait(mutex); rc.is_error())
        rc.add_trace_info(__FILE__, __LINE__).fatal();
    } while (_waiters.first() != &me || cannotSatisfy(request));
    // Leaving the queue signals nobody. The next waiter becomes the head and sleeps until a later
    // release.
    me.link.detach();
  }
  reserve(request);
  mutex.release();
  return 0;
}

int AdmissionQueue::release(const NodeCounts& request) {
  if (w_rc_t rc = mutex.acquire(); rc.is_error()) return mutexFailed(rc, __LINE__);
  for (int n = 0; n < nodes(); ++n) {
    const size_t i = static_cast<size_t>(n);
    // Both limits matter: need is cut to the budget before the addition, and the sum is cut again.
    // With budget 10 and 4 free, giving back 6 makes 10, and giving back 50 adds only 10 and also
    // ends at 10.
    _free[i] = std::min(_budget[i], _free[i] + std::min(need(request, n), _budget[i]));
  }
  if (waiter_t* head = _waiters.first()) head->wakeup->signal();
  mutex.release();
  return 0;
}

void AdmissionQueue::setBudgets(uint32_t perNode) {
  for (size_t i = 0; i < _budget.size(); ++i) {
    // What is held is derived, not stored. With budget 100 and 95 free, 5 are held; a new budget
    // of 7 leaves 2 free. The comparison below keeps the subtraction from wrapping when the new
    // budget is under what is held.
    const uint32_t held = _budget[i] - _free[i];
    _budget[i] = perNode;
    _free[i] = perNode > held ? perNode - held : 0;
  }
}

MemManager::MemManager(const PComm& comm) : MemManager(budgetsOf(comm)) {}

MemManager::MemManager(std::vector<uint32_t> budgets)
    : AdmissionQueue("MemManager", std::move(budgets)) {}

int MemManager::refuse(int node, uint32_t need, uint32_t budget) const {
  IntError(tarvFAILURE) << "a query asks for " << need << " pages of memory on node " << node
                        << ", more than its " << budget << " " << ELoc(__FILE_NAME__, __LINE__);
  return tarvFAILURE;
}

// The budget is read when the manager is made, so one made after setCoordinatorThreads(7) starts
// with 7 per node.
ThreadManager::ThreadManager(int nodes)
    : AdmissionQueue(
          "ThreadManager",
          std::vector<uint32_t>(static_cast<size_t>(nodes > 0 ? nodes : 0), coordinator_threads)) {}

int ThreadManager::refuse(int node, uint32_t need, uint32_t budget) const {
  IntError(tarvFAILURE) << "the plan needs " << need << " operator threads on node " << node
                        << ", which runs " << budget << " (SERVER_OP_THREADS) "
                        << ELoc(__FILE_NAME__, __LINE__);
  return tarvFAILURE;
}

void ThreadManager::setCoordinatorThreads(int32_t threads) {
  // The clamp comes before the cast, so -1 becomes 0 and not a huge unsigned count; 500 becomes
  // 100.
  coordinator_threads = static_cast<uint32_t>(std::clamp(threads, 0, threads_per_node));
  if (threadManager != nullptr) {
    if (threadManager->mutex.acquire().is_error()) return;
    threadManager->setBudgets(coordinator_threads);
    threadManager->mutex.release();
  }
}

uint32_t ThreadManager::coordinatorThreads() { return coordinator_threads; }
