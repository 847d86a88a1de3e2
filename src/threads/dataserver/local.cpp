// local_t: the data server's shared runtime and the start and end of its
// worker pools.
#include "local.h"

#include "error.h"
#include "interface/sm.h"
#include "lpthread.h"
#include "opthread.h"
#include "save_error.h"
#include "statement_stop.h"

// Runs the life of a data server's worker pools and the early end of its transaction branches.
// start_pools forks workers onto the two queues, and wait_pools, also called by the destructor,
// joins and deletes them. Doomed branches are kept as a set of id bytes, which stop_work fills for
// branches that operators still use, while it aborts idle active ones itself under join_mutex.
int32_t VERBOSE_LEVEL = 0;
local_t* Local = nullptr;

namespace {

std::string bytes_of(const gtid_t& g) {
  // The length is capped at the id's capacity so that the copy never reads past its bytes.
  const uint32_t n = g.length() <= gtid_t::capacity ? g.length() : gtid_t::capacity;
  return std::string(reinterpret_cast<const char*>(g.data_at_offset(0)), n);
}

}  // namespace

local_t::local_t() {
  for (vid_t& v : vols) v = vid_t::null;
  for (stid_t& s : root_index) s = stid_t::null;
  shared_xct_table = &tids;
}

local_t::~local_t() {
  wait_pools();
  if (receiver != nullptr) {
    W_COERCE(receiver->wait());
    delete receiver;
  }
  // Withdrawn only while it still points to this object's map, so a table published later by
  // another object stays.
  if (shared_xct_table == &tids) shared_xct_table = nullptr;
}

int local_t::start_pools() {
  if (server_op_threads < 1 || server_sys_threads < 0 || num_disks < 0 || num_disks > max_disks) {
    return saveError(tarvBAD_PARAMS, __FILE_NAME__, __LINE__);
  }
  auto start = [this](std::vector<opthread_t*>& pool, int n, bool system) -> int {
    for (int i = 0; i < n; ++i) {
      opthread_t* w = system ? new sys_opthread_t(i) : new opthread_t(i, sthread_t::t_regular);
      w->nodeId = static_cast<uint16_t>(node_id);
      // Node and queue are set before the fork, because the worker may run as soon as it is
      // forked.
      w->workQueue = system ? &sysQueue : &opQueue;
      w_rc_t rc = w->fork();
      if (rc.is_error()) {
        SMError(rc) << ELoc(__FILE_NAME__, __LINE__);
        delete w;
        return tarvSM_ERROR;
      }
      // Only forked workers enter the pool, so wait_pools never waits for one that did not start.
      // Those forked before a failure stay in the pool for it to collect.
      pool.push_back(w);
    }
    return 0;
  };
  if (int r = start(op_workers, server_op_threads, false); r != 0) return r;
  return start(sys_workers, server_sys_threads, true);
}

void local_t::wait_pools() {
  for (std::vector<opthread_t*>* pool : {&op_workers, &sys_workers}) {
    for (opthread_t* w : *pool) {
      W_COERCE(w->wait());
      delete w;
    }
    // Emptying the pool makes a second call, such as the destructor's, do nothing.
    pool->clear();
  }
}

bool local_t::is_doomed(const gtid_t& g) const { return _doomed.count(bytes_of(g)) != 0; }
// The operators still running in a doomed branch give up at their next
// check rather than run to their end before the abort.
void local_t::doom(const gtid_t& g) {
  _doomed.insert(bytes_of(g));
  stop_statement(g, "its transaction was aborted");
}
void local_t::stop_work(const std::string& reason) {
  // An empty reason is how stopping() reads "not stopping", so it cannot start a stop; a repeated
  // call keeps the first reason.
  if (reason.empty() || stopping()) return;
  _stop_reason = reason;
  W_COERCE(join_mutex.acquire());
  for (const gtid_t& g : tids.ids()) {
    tid_t t;
    if (tids.gtid2tid(g, t).is_error()) continue;
    xct_t* x = os_m::tid_to_xct(t);
    // A prepared branch is its coordinator's to decide.
    if (x == nullptr || x->state() != xct_active) continue;
    if (x->num_threads() > 0) {
      // Its operators give up, and the last to leave aborts it.
      stop_statement(g, reason);
      doom(g);
      continue;
    }
    // abort_xct takes no argument and ends the calling thread's transaction, so the branch is
    // attached first.
    smthread_t::me()->attach_xct(x);
    if (w_rc_t rc = os_m::abort_xct(); rc.is_error()) {
      SMError(rc) << ELoc(__FILE_NAME__, __LINE__);
      FatalError(tarvSM_ERROR) << "Fatal Error " << static_cast<int>(tarvSM_ERROR) << " occurred "
                               << ELoc(__FILE_NAME__, __LINE__);
    }
    (void)tids.remove(g, t);
  }
  join_mutex.release();
}
void local_t::undoom(const gtid_t& g) {
  _doomed.erase(bytes_of(g));
  release_statement(g);
}
