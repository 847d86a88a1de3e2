// local_t: what a data server's threads share: the operator queue
// "TarvLocalQ" and the system queue "TarvSysQ" that the receiver fills and
// the workers empty, the sizes of the two worker pools, the node's disks
// (each disk's volume and root name index), the node's map from global to
// local transaction ids, and the pools and the receiver themselves. The
// server program's data-server start-up (start) fills it; tests and
// benchmarks of the workers fill it by hand. Reached through the global
// Local.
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

class lpthread_t;
class opthread_t;
class option_group_t;
struct config_info_t;

// The server's verbose level (environment or -V), given to the descriptors
// of the receiver and the workers.
extern int32_t VERBOSE_LEVEL;

class local_t {
 public:
  static constexpr int max_disks = 32;
  // The most workers a pool size from the environment may ask for.
  static constexpr int max_pool_threads = 10000;
  // The smallest buffer pool a data server's own storage manager runs with
  // (10 pages of 8 KB).
  static constexpr int32_t min_pool_kb = 80;

  // Publishes its tid_map as the process's shared_xct_table.
  local_t();
  // Waits for the pools (see wait_pools), deletes an ended receiver and
  // withdraws the tid_map.
  ~local_t();
  local_t(const local_t&) = delete;
  local_t& operator=(const local_t&) = delete;

  // The data server's whole life, on the data-server main thread, with
  // node_id set (in a process with a coordinator it is taken from the
  // coordinator once it has released this thread): registration with the
  // coordinator at ns_addr and its configuration, the storage manager of a
  // data-server-only process (its options in options), the devices
  // (formatted with format) and their name indexes, the commit subordinate
  // and deadlock client of a cluster of several data servers, the pools and
  // the receiver, "Data server READY"; then the wait for SHUTDOWN and the
  // orderly stop, confirmed to the coordinator. 0 after the stop, else the
  // internal error number (recorded); the caller then ends the process. A
  // device that cannot be initialised ends the process at once (status 5).
  // Defined by the server program (src/server/application), which links
  // this library.
  int start(const char* ns_addr, option_group_t& options, bool format);
  // A clean-up hook; 0.
  int cleanUp() { return 0; }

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
  // The stop of a data server alone, on a storage-manager thread: from now
  // on no branch begins on this node (its operator is refused with reason);
  // a branch that is not prepared is aborted, at once when no operator of
  // it runs, else by the last of its operators to leave it, which give up
  // at their next check (statement_stop.h). A prepared branch is left to
  // its coordinator's decision.
  void stop_work(const std::string& reason);
  bool stopping() const { return !_stop_reason.empty(); }
  const std::string& stop_reason() const { return _stop_reason; }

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
  lpthread_t* receiver = nullptr;

 private:
  // The halves of start (server program).
  // count = the pool size from the environment variable name when set and
  // not empty, else fallback; tarvBAD_PARAMS (recorded) for a value that is
  // no number of threads.
  static int threads_from_env(const char* name, int fallback, int& count);
  // tarvCORRUPT_ARG_DATA (recorded) for a configuration this node cannot
  // run: disk indexes outside the disk tables, a volume number outside
  // 1..65535, more devices than max_disks, or the catalog device given to a
  // data server without a coordinator, which also refuses a buffer pool
  // below min_pool_kb and a log directory that is no directory.
  static int check_config(const config_info_t& cfg);
  // The pools, the receiver, the greetings and READY; returns after the
  // receiver and every worker have ended.
  int run_pools();
  // The down confirmation to the coordinator's registration endpoint.
  int confirm_down();

  std::set<std::string> _doomed;  // the ids' bytes
  std::string _stop_reason;       // empty while the node takes work
};

extern local_t* Local;
