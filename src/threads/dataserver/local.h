// local_t: what a data server's threads share: the operator queue
// "TarvLocalQ" and the system queue "TarvSysQ" that the receiver fills and
// the workers empty, the sizes of the two worker pools, the node's disks
// (each disk's volume and root name index), the node's map from global to
// local transaction ids, and the pools themselves. The server process's
// data-server start-up (registration, devices, services) fills it; until
// that exists, tests and benchmarks fill it by hand. Reached through the
// global Local.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "server_msg.h"
#include "sthread.h"
#include "twopc_maps.h"
#include "vid_t.h"
#include "work_queue.h"

class opthread_t;

// The server's verbose level (environment or -V), given to the descriptors
// of the receiver and the workers.
extern int32_t VERBOSE_LEVEL;

class local_t {
 public:
  static constexpr int max_disks = 32;

  // Publishes its tid_map as the process's shared_xct_table.
  local_t();
  // Waits for the pools (see wait_pools) and withdraws the tid_map.
  ~local_t();
  local_t(const local_t&) = delete;
  local_t& operator=(const local_t&) = delete;

  // Creates server_op_threads workers numbered from 0 at t_regular on the
  // operator queue and server_sys_threads system workers at t_time_critical
  // on the system queue, each with nodeId = node_id, and forks them. 0, or
  // tarvBAD_PARAMS (recorded) when there is no operator worker (a shutdown
  // would wait for ever) or more disks than max_disks, or tarvSM_ERROR when
  // a fork fails.
  int start_pools();
  // Waits for every worker of both pools to end and deletes them.
  void wait_pools();

  // ---- the node's branches of global transactions
  // A global id whose ABORT came while operators of it still ran on other
  // workers: the last of them aborts the branch when it leaves it. Both
  // under join_mutex.
  bool is_doomed(const gtid_t& g) const;
  void doom(const gtid_t& g);
  void undoom(const gtid_t& g);

  work_queue_t<server_msg_t> opQueue{"TarvLocalQ"};
  work_queue_t<server_msg_t> sysQueue{"TarvSysQ"};
  int32_t server_op_threads = 0;
  int32_t server_sys_threads = 0;
  int32_t num_disks = 0;
  int32_t node_id = 0;
  vid_t vols[max_disks];
  stid_t root_index[max_disks];
  tid_map tids;
  // Held from a worker's look-up of a global id in tids until the branch it
  // found, began or aborted is settled, so that two workers never begin two
  // branches of one transaction and an abort never ends a branch between
  // another worker's look-up and its attach.
  smutex_t join_mutex{"ds_join"};

  std::vector<opthread_t*> op_workers;
  std::vector<opthread_t*> sys_workers;

 private:
  std::set<std::string> _doomed;  // the ids' bytes
};

extern local_t* Local;
