// The coordinator main thread's start-up and orderly shutdown, and the
// shutdown request the "shutdown" command and SIGTERM make.
#include "pmain.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "catalog_boot.h"
#include "cluster_listeners.h"
#include "boot/cluster_description.h"
#include "error.h"
#include "error_manager.h"
#include "interface/sm.h"
#include "listener.h"
#include "local.h"
#include "local/init_device.h"
#include "monitor_port.h"
#include "option.h"
#include "pcomm.h"
#include "prelogin.h"
#include "process_roles.h"
#include "refusal_log.h"
#include "server_globals.h"
#include "server_stop.h"
#include "service_handles.h"
#include "session.h"
#include "statement_watch.h"
#include "storage/catalog_ops.h"
#include "tarvthread.h"
#include "w_endian.h"

namespace {

void lock(smutex_t& m, const char* what) {
  w_rc_t rc = m.acquire();
  if (rc.is_error()) fatal_rc(rc, what);
}

// What a failed start-up step says before the process ends: the step and
// the internal error text of the thread.
int failed(const char* step) {
  BaseErrorManager* em = BaseErrorManager::MyErrorManager();
  std::cerr << "(QC) " << step << " failed";
  if (em != nullptr && em->GetInternalErrorString()[0] != '\0') {
    std::cerr << ":" << std::endl << em->GetInternalErrorString();
  }
  std::cerr << std::endl;
  return 1;
}

// Removes the marker of an unfinished installation, durably.
bool finish_installation(const std::string& marker) {
  if (::unlink(marker.c_str()) != 0) return false;
  const int fd = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::fsync(fd) == 0;
  ::close(fd);
  return ok;
}

// How long the stop waits for the sessions before it says what it waits
// for, when no statement ran as it began, and between two such lines.
constexpr timeout_in_ms kFirstTellMs = 1000;
constexpr timeout_in_ms kRetellMs = 5000;

// Writes what the stop waits for: each statement still running, or, with
// always, the sessions still serving a client when none runs one. True when
// something was written.
bool tell_waiting(int sessions, bool always) {
  const std::vector<std::string> running = StatementWatch::running();
  if (!running.empty()) {
    std::cerr << "(QC) Waiting for " << running.size()
              << (running.size() == 1 ? " statement" : " statements")
              << " to give up:" << std::endl;
    for (const std::string& line : running) std::cerr << "(QC)   " << line << std::endl;
    return true;
  }
  if (!always || sessions == 0) return false;
  std::cerr << "(QC) Waiting for " << sessions << (sessions == 1 ? " session" : " sessions")
            << " to end" << std::endl;
  return true;
}

// What shutdown_server (shutdown.h) does in a process with a coordinator.
void stop_coordinator() {
  lock(down_mutex, "down_mutex");
  const bool again = shutdown_requested;
  shutdown_requested = true;
  down_mutex.release();
  if (again) return;  // the first request does the work; a second is no-one's
  // Running loads give up from here on.
  request_server_stop();
  std::cerr << "(QC) Shutting down query coordinator: " << std::endl
            << "(QC) Shutting down all  the data servers..." << std::endl;
  bpthread_t* me = bpthread_t::me();
  bpthread_t* p = me != nullptr ? me->as_pthread() : nullptr;
  // The asking session keeps its connection for its reply and ends after
  // it; every other session's wait for its client ends now.
  cltab.notifyShutdown(p != nullptr ? static_cast<tarvthread_t*>(p)->getFd() : -1);
  // Connections that have not logged in are closed, and no more come in.
  if (prelogin_stage != nullptr) prelogin_stage->stop();
  std::cerr << "(QC) Shutting down the tarvenal threads..." << std::endl;
  for (int i = 0; i < tarvthread_t::max_threads; ++i) {
    (void)tarvthread_t::work_q->EnqItem(nullptr);
  }
  if (session_thread_t::reserved_q != nullptr) (void)session_thread_t::reserved_q->EnqItem(nullptr);
  lock(down_mutex, "down_mutex");
  shutting_down.signal();
  down_mutex.release();
}

}  // namespace

pmain_thread_t::pmain_thread_t(const coordinator_config_t& config)
    : bpthread_t(1000, new BaseClientDesc(VERBOSE_LEVEL), t_regular, false, false, "pmain_thread",
                 WAIT_FOREVER),
      _config(config) {
  install_shutdown_action(stop_coordinator);
}

pmain_thread_t::~pmain_thread_t() = default;

void pmain_thread_t::PrintThreadId(std::ostream& o) const { o << "(Main T: " << thread_id << ") "; }

PComm* pmain_thread_t::myPComm() const { return MasterPComm; }

void pmain_thread_t::run() {
  _result = start_up();
  if (_result != 0) {
    // The data server of this process may wait for a coordinator that will
    // not come; nothing of the start can be undone in order.
    if (port_file_path[0] != '\0') ::unlink(port_file_path);
    std::cout << std::flush;
    std::cerr << std::flush;
    ::_exit(1);
  }
  take_down();
}

int pmain_thread_t::start_up() {
  const coordinator_config_t& c = _config;
  sm = new os_m;
  VOLIDCAT = vid_t(static_cast<uint16_t>(c.cat_devid));
  if (initDevice(c.format, c.cat_device.c_str(), c.cat_quota, VOLIDCAT) != 0) {
    // One line that names the device and says what to do.
    const std::string why = initDeviceFailure(c.cat_device.c_str());
    if (why.rfind("The storage manager cannot start: ", 0) == 0) {
      std::cerr << why << std::endl;
    } else {
      std::cerr << "Catalog device initialization failed: " << why << std::endl;
    }
    if (smu == 0) return 1;
  }
  volId = VOLIDCAT;
  MasterPComm = new PComm;
  if (MasterPComm->start(c.ns_addr.c_str()) != 0) return failed("cluster communication");
  if (MasterPComm->master_init(c.num_locals) != 0) return failed("the coordinator's endpoints");
  MasterPComm->setConfigSource(&c.boot->configSource());
  mark_master_up();
  const bool cluster = c.num_locals > 1;
  if (cluster) {
    _listener_2pc = new listener_2pc_t;
    _listener_2pc->set_listener(MasterPComm->_ep_2pc);
    if (w_rc_t f = _listener_2pc->fork(); f.is_error())
      fatal_rc(f, "the commit listener cannot be started");
  }

  w_rc_t rc = os_m::begin_xct(WAIT_SPECIFIED_BY_THREAD);
  if (rc.is_error()) {
    SMError(rc) << ELoc(__FILE_NAME__, __LINE__);
    return failed("the catalog transaction");
  }
  CatalogOps::init(c.format);
  if (CatalogOps::GetRootIndex() == stid_t()) return failed("the catalog's root index");
  const int boot =
      c.format ? c.boot->systemInit(node_file, device_file, c.num_locals, c.password_file.c_str())
               : c.boot->restart(c.num_locals);
  if (boot != 0) return failed(c.format ? "system initialisation" : "the catalog's restart");
  if (c.boot->getDevMaps(*MasterPComm) != 0) return failed("the device maps");
  for (int k = 0; c.nodes != nullptr && k < c.num_locals; ++k) {
    // Registration would wait for ever for a node the description lacks.
    bool described = false;
    for (const ClusterNode& n : *c.nodes) described = described || n.nodeId == k;
    if (!described) {
      std::cerr << "(QC) num_locals is " << c.num_locals
                << ", but the cluster description has no node " << k << std::endl;
      return 1;
    }
  }
  if (cluster && c.nodes != nullptr) {
    const std::vector<ClusterNode>* nodes = c.nodes;
    MasterPComm->setPeerCheck([nodes](int node, const Origin& from) {
      return peer_is_node(*nodes, PComm::master_node_id(), node, from);
    });
  }
  if (MasterPComm->master_collect() != 0) return failed("the data servers' registration");
  if (c.format && c.boot->setCatPartInfo() != 0) return failed("the catalog's partitioning");
  c.boot->close();
  rc = os_m::commit_xct(false);
  if (rc.is_error()) {
    SMError(rc) << ELoc(__FILE_NAME__, __LINE__);
    return failed("the catalog transaction's commit");
  }
  // The commit forced the log: the installation is made, and says so.
  if (!c.unfinished_marker.empty() && !finish_installation(c.unfinished_marker)) {
    std::cerr << "(QC) Cannot remove " << c.unfinished_marker << ": " << std::strerror(errno)
              << std::endl;
    return 1;
  }
  lvid_t lvid;
  (void)os_m::vid_to_lvid(VOLIDCAT, lvid);
  // The storage manager holds sm_dcommit_timeout in milliseconds, as the
  // coordinator reads it.
  rc = PComm::twopc_handle()->start_coord(presumed_abort, lvid, MasterPComm->_ep_2pc,
                                          smlevel_0::dcommit_timeout);
  if (rc.is_error()) {
    SMError(rc) << ELoc(__FILE_NAME__, __LINE__);
    return failed("the commit coordinator");
  }
  if (cluster) {
    (void)MasterPComm->notifyAllDeath(MasterPComm->_ep_2pc);
    rc = PComm::dlk_handle()->start_server(PComm::getCommSystem());
    if (rc.is_error()) {
      SMError(rc) << ELoc(__FILE_NAME__, __LINE__);
      return failed("the global deadlock server");
    }
    _listener_reg = new listener_reg_t;
    _listener_reg->set_listener(MasterPComm->master_ep);
    rc = _listener_reg->fork();
    if (rc.is_error()) fatal_rc(rc, "the registration listener cannot be started");
  }
  _listener = new listener_t(QV_server_sock);
  rc = _listener->fork();
  if (rc.is_error()) fatal_rc(rc, "the client listener cannot be started");
  if (monitor_on != 0 && monitor_sock >= 0) {
    _monitor_listener = new monitor_listener_t(monitor_sock);
    rc = _monitor_listener->fork();
    if (rc.is_error()) fatal_rc(rc, "the monitor listener cannot be started");
  }
  std::cout << (smu != 0 ? "(QC) SMU Ready" : "(QC) KEL Ready") << std::endl;
  return 0;
}

void pmain_thread_t::take_down() {
  lock(down_mutex, "down_mutex");
  while (!shutdown_requested) {
    w_rc_t rc = shutting_down.wait(down_mutex);
    if (rc.is_error()) fatal_rc(rc, "shutting_down");
  }
  down_mutex.release();
  lock(quiesce_mutex, "quiesce_mutex");
  // The statements still running were told to give up; the stop says what
  // it waits for at once, and again while sessions remain.
  bool told = tell_waiting(active_client_threads, false);
  while (active_client_threads > 0) {
    w_rc_t rc = quiesce_clients.wait(quiesce_mutex, told ? kRetellMs : kFirstTellMs);
    if (rc.is_error() && rc.err_num() == stTIMEOUT) {
      told = tell_waiting(active_client_threads, true);
      continue;
    }
    if (rc.is_error()) fatal_rc(rc, "quiesce_clients");
  }
  quiesce_mutex.release();
  _listener->shutdown();
  w_rc_t rc = _listener->wait();
  if (rc.is_error()) fatal_rc(rc, "the client listener");
  delete _listener;  // waits for every session thread
  _listener = nullptr;
  StatementWatch::endMessenger();
  if (_monitor_listener != nullptr) {
    // The monitor sessions end with the clients' sessions they watch.
    _monitor_listener->shutdown();
    rc = _monitor_listener->wait();
    if (rc.is_error()) fatal_rc(rc, "the monitor listener");
    delete _monitor_listener;  // waits for every monitor worker
    _monitor_listener = nullptr;
    monitor_sock = -1;  // closed with the listener's file handle
  }
  // No refusal comes any more: the counts held back are told.
  login_refusals().flush();
  tls_refusals().flush();
  PComm::twopc_handle()->end_coord();
  if (_listener_2pc != nullptr) {
    uint8_t body[4];
    w_be::store32(body, static_cast<uint32_t>(kListenerShutdown));
    Buffer msg(body, 4, false);
    EndpointBox box(16);
    (void)box.set(0, MasterPComm->my_ep);
    if (!MasterPComm->_ep_2pc.send(msg, box).is_error()) {
      bpthread_t::cnet_write_cnt += 1;
      bpthread_t::cnet_write_size += 4;
    }
    rc = _listener_2pc->wait();
    if (rc.is_error()) fatal_rc(rc, "the commit listener");
    (void)MasterPComm->stopNotifyAllDeath(MasterPComm->_ep_2pc);
    delete _listener_2pc;
    _listener_2pc = nullptr;
    PComm::dlk_handle()->end_server();
  }
  // The data servers stop only now that no session can send them work.
  for (int i = 0; i < PComm::node_count(); ++i) (void)MasterPComm->send_msg(tarv_op_t::SHUTDOWN, i);
  if (_listener_reg != nullptr) {
    // It ends once every data server confirmed its stop, and says so; while
    // it waits it is woken each second to see whether the nodes that have
    // not confirmed are dead.
    while ((rc = _listener_reg->wait(1000)).is_error() && rc.err_num() == stTIMEOUT) {
      uint8_t wake[PComm::wake_up_size] = {};
      Buffer msg(wake, sizeof wake, false);
      EndpointBox box(16);
      (void)MasterPComm->master_ep.send(msg, box);
    }
    if (rc.is_error()) fatal_rc(rc, "the registration listener");
    delete _listener_reg;
    _listener_reg = nullptr;
  } else {
    int node = 0;
    const int r = MasterPComm->receive_reg(node);
    std::cout << (r != 0 || node != -1 ? "(QC) DSs reported error during shutdown"
                                       : "(QC) All DSs are confirmed down")
              << std::endl;
  }
  delete MasterPComm;
  MasterPComm = nullptr;
  rc = os_m::dismount_all();
  if (rc.is_error()) {
    SMError(rc) << ELoc(__FILE_NAME__, __LINE__);
    BaseErrorManager::FatalError("Fatal Error 3 occurred ");
  }
  delete sm;
  sm = nullptr;
}
