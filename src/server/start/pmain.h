// pmain_thread_t: the coordinator main thread. It brings the coordinator
// up (storage manager, catalog device, cluster communication, release of
// the in-process data server, the catalog's boot in one transaction while
// the data server registers, the commit coordinator, the client listener
// with its session pool), prints "(QC) KEL Ready", then sleeps until a
// shutdown is requested, waits until every client session has finished and
// takes the coordinator down in order: listener and sessions, commit
// coordinator, the data server (told to stop only now, and confirmed
// down), volumes, storage manager.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "bpthread.h"
#include "shutdown.h"

class CatalogBoot;
class listener_t;
class listener_2pc_t;
class listener_reg_t;
class monitor_listener_t;
struct ClusterNode;

// What the coordinator's start-up takes from the program's entry.
struct coordinator_config_t {
  int num_locals = 1;
  std::string cat_device;
  int cat_devid = 0;
  int cat_quota = 10000;
  std::string ns_addr;
  bool format = false;
  std::string password_file;  // the administrator's initial password (with format)
  // The marker of an unfinished installation (with format), removed once
  // the catalog is committed.
  std::string unfinished_marker;
  CatalogBoot* boot = nullptr;  // not owned
  // The cluster's node rows once the catalog booted (not owned): with
  // several data servers a registration and a down confirmation count only
  // from the process of the node's address. Null: no such check.
  const std::vector<ClusterNode>* nodes = nullptr;
};

class pmain_thread_t : public bpthread_t {
 public:
  explicit pmain_thread_t(const coordinator_config_t& config);
  ~pmain_thread_t() override;

  // "(Main T: <id>) ".
  void PrintThreadId(std::ostream& o) const override;
  thread_type_t myType() const override { return t_pmain; }
  PComm* myPComm() const override;

  // After the thread ended: 0 after an orderly shutdown; 1 when the start-up
  // failed (the reason on the standard error stream) and nothing was left
  // running.
  int result() const { return _result; }

 protected:
  void run() override;

 private:
  // The start-up, steps up to the ready line; 0 or 1 (said why).
  int start_up();
  void take_down();

  coordinator_config_t _config;
  listener_t* _listener = nullptr;
  listener_2pc_t* _listener_2pc = nullptr;  // with several data servers
  listener_reg_t* _listener_reg = nullptr;  // with several data servers
  monitor_listener_t* _monitor_listener = nullptr;  // with -M
  int _result = 1;
};
