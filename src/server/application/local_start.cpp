// local_t::start: a data server's whole life. Registration and its
// configuration, the storage manager of a data-server-only process, the
// devices and their name indexes, the commit and deadlock services, then the
// pools and the receiver, readiness, the wait for SHUTDOWN and the orderly
// stop with its confirmation to the coordinator.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <new>
#include <sstream>
#include <string>
#include <utility>

#include "admission.h"
#include "config_info.h"
#include "error.h"
#include "error_manager.h"
#include "interface/sm.h"
#include "lmain_thread.h"
#include "local.h"
#include "local/init_device.h"
#include "local/operator_factory.h"
#include "local/root_entry.h"
#include "lock/deadlock_events.h"
#include "lpthread.h"
#include "opthread.h"
#include "option.h"
#include "pcomm.h"
#include "process_roles.h"
#include "save_error.h"
#include "server_entry.h"
#include "service_handles.h"
#include "storage/catalog_ops.h"
#include "valise.h"
#include "w_endian.h"
#include "w_getopt.h"

namespace {

int sm_failed(const w_rc_t& rc, int line) {
  SMError(rc) << ELoc(__FILE_NAME__, line);
  return tarvSM_ERROR;
}

// A storage-manager setting from the node's record. The values come from
// the coordinator: one the option refuses (its reason on the standard error
// stream) is error 3, recorded, and the start-up ends there.
int set_option(option_group_t& options, const char* name, const std::string& value) {
  w_rc_t rc = options.set_value(name, false, value.c_str(), true, &std::cerr);
  if (rc.is_error()) {
    SMError(rc) << "setting " << name << " to \"" << value << "\" "
                << ELoc(__FILE_NAME__, __LINE__);
    return tarvSM_ERROR;
  }
  return 0;
}

}  // namespace

int local_t::threads_from_env(const char* name, int fallback, int& count) {
  const char* text = std::getenv(name);
  count = fallback;
  if (text == nullptr || *text == '\0') return 0;
  long long n = 0;
  if (!w_getopt::parse_number(text, 0, max_pool_threads, n)) {
    IntError(tarvBAD_PARAMS) << name << " is \"" << text << "\", not a number of threads from 0 to "
                             << max_pool_threads << ELoc(__FILE_NAME__, __LINE__);
    return tarvBAD_PARAMS;
  }
  count = static_cast<int>(n);
  return 0;
}

int local_t::check_config(const config_info_t& cfg) {
  if (cfg.num_nodes != 1 || cfg.node_info == nullptr) {
    IntError(tarvCORRUPT_ARG_DATA)
        << "a configuration without this node's record " << ELoc(__FILE_NAME__, __LINE__);
    return tarvCORRUPT_ARG_DATA;
  }
  const int32_t disks = cfg.node_info[0].dev_count;
  if (disks < 0 || disks > max_disks || (disks > 0 && cfg.dev_info[0] == nullptr)) {
    IntError(tarvCORRUPT_ARG_DATA) << "a configuration of " << disks << " devices; a node has 0 to "
                                   << max_disks << ELoc(__FILE_NAME__, __LINE__);
    return tarvCORRUPT_ARG_DATA;
  }
  for (int32_t i = 0; i < disks; ++i) {
    const config_dev_t& d = cfg.dev_info[0][i];
    // The offset indexes the disk tables; the volume number is 16 bits and
    // never 0 (no volume), so a larger one is not cut to another volume's.
    if (d.offset < 0 || d.offset >= max_disks) {
      IntError(tarvCORRUPT_ARG_DATA)
          << "device " << d.name << " at disk index " << d.offset << "; a node's disks are 0 to "
          << max_disks - 1 << ELoc(__FILE_NAME__, __LINE__);
      return tarvCORRUPT_ARG_DATA;
    }
    if (!d.is_catalog && (d.volid < 1 || d.volid > 0xffff)) {
      IntError(tarvCORRUPT_ARG_DATA)
          << "device " << d.name << " with volume number " << d.volid << "; volumes are 1 to 65535 "
          << ELoc(__FILE_NAME__, __LINE__);
      return tarvCORRUPT_ARG_DATA;
    }
    if (d.is_catalog && local_only != 0) {
      // The catalog lives only on the coordinator's node.
      IntError(tarvCORRUPT_ARG_DATA)
          << "the catalog device " << d.name << " given to a data server without a coordinator "
          << ELoc(__FILE_NAME__, __LINE__);
      return tarvCORRUPT_ARG_DATA;
    }
  }
  if (local_only != 0) {
    // The storage manager this process makes from the record stops the
    // process on a pool it cannot hold or a log directory it cannot open:
    // those are refused here, as bad input.
    const config_node_t& n = cfg.node_info[0];
    if (n.buf_size < min_pool_kb) {
      IntError(tarvCORRUPT_ARG_DATA) << "a buffer pool of " << n.buf_size << " KB; at least "
                                     << min_pool_kb << " KB " << ELoc(__FILE_NAME__, __LINE__);
      return tarvCORRUPT_ARG_DATA;
    }
    struct stat st;
    if (::stat(n.log_dir, &st) != 0 || !S_ISDIR(st.st_mode)) {
      IntError(tarvCORRUPT_ARG_DATA) << "the log directory \"" << n.log_dir << "\" is no directory "
                                     << ELoc(__FILE_NAME__, __LINE__);
      return tarvCORRUPT_ARG_DATA;
    }
  }
  return 0;
}

int local_t::start(const char* ns_addr, option_group_t& options, bool format) {
  if (local_only == 0) {
    wait_master_up();
    node_id = PComm::master_node_id();
  }
  std::cout << "(DS: " << node_id << ") Process ID : " << ::getpid() << std::endl;

  LocalPComm = new (std::nothrow) PComm;
  if (LocalPComm == nullptr) {
    std::cerr << "KEL checking failed in \"" << __FILE_NAME__ << ' ' << __LINE__ << "\""
              << std::endl;
    std::abort();
  }
  if (local_only != 0) MasterPComm = LocalPComm;
  if (int r = LocalPComm->start(ns_addr); r != 0) return traceError(r, __FILE_NAME__, __LINE__);

  config_info_t cfg;
  if (int r = LocalPComm->local_init(node_id, cfg); r != 0)
    return traceError(r, __FILE_NAME__, __LINE__);
  if (int r = check_config(cfg); r != 0) return r;

  const config_node_t& me = cfg.node_info[0];
  num_disks = me.dev_count;
  if (int r = threads_from_env("SERVER_OP_THREADS", std::max(9 * num_disks + 6, 100),
                               server_op_threads);
      r != 0)
    return r;
  // The coordinator grants every node's plans the operator threads its own
  // data server runs (a registration cannot tell it another node's).
  if (local_only == 0) ThreadManager::setCoordinatorThreads(server_op_threads);
  if (int r = threads_from_env("SERVER_SYS_THREADS", 3 * num_disks + 2, server_sys_threads); r != 0)
    return r;
  std::cout << "(DS: " << node_id << ") Start data server with " << num_disks << " disks and "
            << server_op_threads << " worker threads and " << server_sys_threads
            << " system threads " << std::endl;

  if (local_only != 0) {
    const std::pair<const char*, std::string> settings[] = {
        {"sm_bufpoolsize", std::to_string(me.buf_size)},
        {"sm_logsize", std::to_string(me.log_size)},
        {"sm_logdir", me.log_dir},
        {"sm_vexlor", local_parms.helper_path},
        {"sm_reformat_log", format ? "yes" : ""},
        {"sm_errlog", "./err_log.local." + std::to_string(node_id)},
        {"sm_errlog_level", "error"},
    };
    for (const auto& [name, value] : settings) {
      if (value.empty()) continue;  // the log is reformatted only with -f
      if (int r = set_option(options, name, value); r != 0) return r;
    }
    sm = new (std::nothrow) os_m;
    if (sm == nullptr) {
      std::cerr << "KEL checking failed in \"" << __FILE_NAME__ << ' ' << __LINE__ << "\""
                << std::endl;
      std::abort();
    }
  }

  w_rc_t rc = os_m::set_deadlock_event_callback(new DeadlockEventPrinter(std::cout));
  if (rc.is_error()) return sm_failed(rc, __LINE__);

  for (int32_t i = 0; i < num_disks; ++i) {
    const config_dev_t& d = cfg.dev_info[0][i];
    const int k = d.offset;
    if (d.is_catalog) {
      // Mounted by the coordinator thread of this process.
      vols[k] = VOLIDCAT;
    } else {
      vols[k] = vid_t(static_cast<uint16_t>(d.volid));
      if (initDevice(format, d.name, d.size, vols[k]) != 0) {
        const std::string why = initDeviceFailure(d.name);
        if (why.rfind("The storage manager cannot start: ", 0) == 0) {
          std::cerr << why << std::endl;
        } else {
          std::cerr << "Device initialization failed for " << d.name << ": " << why << std::endl;
        }
        std::cout.flush();
        std::_Exit(5);
      }
    }
    rc = os_m::begin_xct(WAIT_SPECIFIED_BY_THREAD);
    if (rc.is_error()) return sm_failed(rc, __LINE__);
    const int disk = d.is_catalog ? -1 : k;
    if (int r = create_root_entry(vols[k], root_index[k], disk, format && !d.is_catalog); r != 0) {
      // No data server without its name indexes; the transaction dies with
      // the process and restart undoes it.
      std::cerr << "(DS: " << node_id << ") Fatal Error " << r << " occurred: the name index of "
                << d.name << " (disk " << disk << ")" << std::endl;
      return traceError(r, __FILE_NAME__, __LINE__);
    }
    rc = os_m::commit_xct(false);
    if (rc.is_error()) return sm_failed(rc, __LINE__);
  }

  if (PComm::node_count() > 1) {
    rc = PComm::twopc_handle()->start_subord(presumed_abort, &tids, LocalPComm->my_ep);
    if (rc.is_error()) return sm_failed(rc, __LINE__);
    rc = PComm::dlk_handle()->start_client(dlk_handle_t::lock_timeout_from_env(),
                                           dlk_handle_t::msg_timeout_from_env(),
                                           PComm::getCommSystem());
    if (rc.is_error()) return sm_failed(rc, __LINE__);
  }

  if (int r = run_pools(); r != 0) return r;

  if (PComm::node_count() > 1) PComm::twopc_handle()->end_subord();
  if (local_only != 0) {
    rc = os_m::dismount_all();
    if (rc.is_error()) return sm_failed(rc, __LINE__);
    delete sm;
    sm = nullptr;
  }
  if (int r = confirm_down(); r != 0) return r;
  if (node_id != PComm::master_node_id()) {
    if (MasterPComm == LocalPComm) MasterPComm = nullptr;
    delete LocalPComm;
    LocalPComm = nullptr;
  }
  std::cout << "(DS: " << node_id << ") Shutdown complete\n" << std::flush;
  return 0;
}

namespace {

// How long a data server alone waits for its transactions at its stop, and
// how often it says that it does.
constexpr int kStopWaitMs = 60000;
constexpr int kStopTellMs = 5000;

// The stop of a data server alone, on the termination watch: no branch
// begins here any more and those not prepared are aborted (local_t::
// stop_work), their running statements given up; once the coordinator has
// decided the prepared ones, the data server sends itself the SHUTDOWN the
// coordinator would send. Transactions still open after kStopWaitMs end
// the process without the orderly stop: its next start recovers them.
void stop_alone() {
  local_t& l = *Local;
  std::cout << "(DS: " << l.node_id << ") Stopping: the statements running here are given up"
            << std::endl;
  l.stop_work("the data server is stopping");
  for (int waited = 0; os_m::num_active_xcts() > 0; waited += 100) {
    if (waited >= kStopWaitMs) {
      std::cerr << "(DS: " << l.node_id << ") " << os_m::num_active_xcts()
                << " transactions did not end within " << kStopWaitMs / 1000
                << " s: the data server ends without its orderly stop, and its next start "
                   "recovers them"
                << std::endl;
      std::cout.flush();
      std::_Exit(1);
    }
    if (waited % kStopTellMs == 0) {
      const uint32_t n = os_m::num_active_xcts();
      std::cout << "(DS: " << l.node_id << ") Waiting for " << n
                << (n == 1 ? " transaction" : " transactions") << " to end" << std::endl;
    }
    sthread_t::me()->sleep(100);
  }
  if (LocalPComm->send_msg_to_ep(tarv_op_t::SHUTDOWN, LocalPComm->my_ep) != 0) {
    std::cerr << "(DS: " << l.node_id << ") the data server cannot send itself its SHUTDOWN"
              << std::endl;
    std::cout.flush();
    std::_Exit(1);
  }
}

}  // namespace

int local_t::run_pools() {
  // The workers build operators through the operator table; the codes whose
  // classes are not built yet are named once, each answering 56 when sent.
  registerOperators();
  std::ostringstream wanting;
  if (verifyComplete(wanting) != 0) {
    std::istringstream lines(wanting.str());
    for (std::string line; std::getline(lines, line);)
      std::cerr << "(DS: " << node_id << ") " << line << '\n';
  }
  if (int r = start_pools(); r != 0) return r;
  receiver = new lpthread_t;
  receiver->nodeId = static_cast<uint16_t>(node_id);
  w_rc_t rc = receiver->fork();
  if (rc.is_error()) return sm_failed(rc, __LINE__);
  // The new threads run while this one sleeps.
  sthread_t::me()->sleep(1000);
  if (int r = LocalPComm->greetings(node_id); r != 0) return traceError(r, __FILE_NAME__, __LINE__);
  std::cout << "(DS: " << node_id << ") Data server READY" << std::endl;
  // A data server alone stops in order on SIGTERM or SIGINT, as on the
  // coordinator's SHUTDOWN; before it is ready either ends it at once.
  std::unique_ptr<termination_watch_t> watch;
  if (local_only != 0) {
    TarvSignalHandler_t::install_handlers();
    watch = std::make_unique<termination_watch_t>(stop_alone);
    rc = watch->fork();
    if (rc.is_error()) return sm_failed(rc, __LINE__);
  }

  // Receiver first (it has handed every worker its SHUTDOWN), then the
  // operator workers, then the system workers.
  rc = receiver->wait();
  if (rc.is_error()) return sm_failed(rc, __LINE__);
  if (watch != nullptr) {
    watch->stop();
    (void)watch->wait();
  }
  delete receiver;
  receiver = nullptr;
  wait_pools();
  return 0;
}

int local_t::confirm_down() {
  uint8_t body[4];
  w_be::store32(body, static_cast<uint32_t>(-1));
  Buffer msg(body, sizeof body, false);
  EndpointBox box(16);
  w_rc_t rc = box.set(0, LocalPComm->my_ep);
  if (!rc.is_error()) rc = LocalPComm->master_ep.send(msg, box);
  if (rc.is_error()) return sm_failed(rc, __LINE__);
  return 0;
}
