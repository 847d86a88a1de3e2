// PComm: registration with the name service and with the coordinator, the
// coordinator's collection of every data server and the configuration
// answer a data server reads.
#include <iostream>
#include <new>

#include "admission.h"
#include "comm_errors.h"
#include "comm_system.h"
#include "config_info.h"
#include "error.h"
#include "name_service.h"
#include "pcomm.h"
#include "save_error.h"
#include "service_handles.h"
#include "sthread.h"
#include "valise.h"
#include "w_endian.h"

namespace {

[[noreturn]] void fatal_result(int r, const char* file, int line) {
  FatalError(r) << "Fatal Error " << r << " occurred " << ELoc(file, line);
  // ~FatalError ends the process; this line is never reached.
  std::abort();
}

// An answer that refuses a registration: the code and no data servers.
void pack_refusal(Valise& v, ret_code code) {
  config_ret_t ret;
  ret.setErrVal(code);
  ret.setNumLocals(-1);
  ret.pack(v);
}

}  // namespace

bool PComm::is_wake_up(const Buffer& msg, const Origin& from) {
  if (!from.local() || msg.size() != static_cast<int32_t>(wake_up_size)) return false;
  for (int32_t i = 0; i < msg.size(); ++i)
    if (msg.start()[i] != 0) return false;
  return true;
}

int PComm::send_registration(const Endpoint& dest, int32_t node, const Endpoint& slot0) {
  uint8_t bytes[4];
  w_be::store32(bytes, static_cast<uint32_t>(node));
  Buffer body(bytes, 4, false);
  EndpointBox box(16);
  (void)box.set(0, slot0);
  return send_to(dest, body, box);
}

void PComm::set_aside(std::deque<early_t*>& q, Buffer* buf, EndpointBox& box, const Origin& from) {
  if (q.size() >= max_early) {
    std::cerr << "PComm: a message from " << from << " came before registration ended, dropped"
              << std::endl;
    delete buf;
    (void)box.release();
    return;
  }
  q.push_back(new early_t{buf, box, from});
  box.clear();  // the references are the set-aside copy's now
}

void PComm::drop_early(std::deque<early_t*>& q) {
  for (early_t* e : q) {
    delete e->buf;
    (void)e->box.release();
    delete e;
  }
  q.clear();
}

int PComm::register_my_ep(int& node) {
  const bool coordinator = node == -1;
  const Endpoint at = coordinator ? master_ep : my_ep;
  if (int r = send_registration(starter_ep, node, at); r != 0) return r;
  std::deque<early_t*>& early = coordinator ? _early_master : _early_mine;
  int failures = 0;
  int strays = 0;
  for (;;) {
    Buffer* buf = nullptr;
    EndpointBox box(16);
    Origin from;
    w_rc_t rc = at.receive_buffer(buf, box, &from);
    if (rc.is_error()) {
      std::cerr << "PComm: receive nodeId failed:\n" << rc << "\n";
      if (++failures >= receive_attempts) {
        SMError(rc) << ELoc(__FILE_NAME__, __LINE__);
        return tarvSM_ERROR;
      }
      sthread_t::me()->sleep(receive_retry_ms);
      continue;
    }
    if (!from.is_home_of(starter_ep) || buf->size() != 4) {
      // Not the name service's answer: on the coordinator a data server's
      // registration that came first, which the collection takes later.
      if (++strays > max_strays) {
        delete buf;
        (void)box.release();
        IntError(tarvREG_ERROR) << "no answer from the name service among " << max_strays
                                << " messages " << ELoc(__FILE_NAME__, __LINE__);
        return tarvREG_ERROR;
      }
      set_aside(early, buf, box, from);
      continue;
    }
    const int32_t got = static_cast<int32_t>(w_be::load32(buf->start()));
    delete buf;
    Endpoint coord;
    (void)box.get(1, coord);
    if (coordinator && got == name_service_t::coordinator_refused) {
      W_COERCE(box.release());
      std::cerr << "(QC) The name service already serves a coordinator that is running: stop "
                   "that one first, or start this one with a name service of its own (-ns_addr)."
                << std::endl;
      IntError(tarvREG_ERROR) << "the name service refused a second coordinator"
                              << ELoc(__FILE_NAME__, __LINE__);
      return tarvREG_ERROR;
    }
    // A name service that answers another number, or names another
    // registration endpoint than the coordinator's own, is not believed.
    if ((!coordinator && got != node) || (coordinator && coord != master_ep)) {
      std::cerr << "PComm: the name service answered node " << got << " to node " << node
                << ", refused" << std::endl;
      W_COERCE(box.release());
      IntError(tarvREG_ERROR) << "the name service answered node " << got << " to node " << node
                              << ELoc(__FILE_NAME__, __LINE__);
      return tarvREG_ERROR;
    }
    if (coordinator) {
      node = got;
    } else {
      if (master_ep.isValid()) (void)master_ep.release();
      master_ep = coord;
      if (master_ep.isValid()) W_COERCE(master_ep.acquire());
    }
    W_COERCE(box.release());
    return 0;
  }
}

int PComm::master_init(int n) {
  if (n < 0 || n > config_info_t::max_nodes) {
    IntError(tarvREG_ERROR) << "a cluster of " << n << " data servers; at most "
                            << config_info_t::max_nodes << ELoc(__FILE_NAME__, __LINE__);
    return tarvREG_ERROR;
  }
  num_locals = n;
  localMem = new uint32_t[static_cast<size_t>(n)]();
  _num_eps = n;
  if (int r = makeEndpoint(master_ep); r != 0) return r;
  master_node = -1;
  // A refused or failed registration ends the start (status 1), said once.
  if (int r = register_my_ep(master_node); r != 0) return r;
  // The data server of the coordinator's node registers under this number.
  if (master_node < 0 || (n > 0 && master_node >= n)) {
    IntError(tarvREG_ERROR) << "the name service gave the coordinator node " << master_node
                            << ELoc(__FILE_NAME__, __LINE__);
    return tarvREG_ERROR;
  }
  if (int r = makeEndpoint(_ep_2pc); r != 0) return r;
  if (int r = makeEndpoint(_ep_dlk); r != 0) return r;
  _made_service_eps = true;
  local_eps = new (std::nothrow) Endpoint[static_cast<size_t>(n)];
  _down = new (std::nothrow) bool[static_cast<size_t>(n)]();
  if (local_eps == nullptr || _down == nullptr) valiseCheckFailed(__FILE_NAME__, __LINE__);
  make_death_messages(n, true);
  return 0;
}

int PComm::refuse(const Endpoint& ep, ret_code code) {
  Valise v;
  pack_refusal(v, code);
  if (int r = send_config_msg(v, ep); r != 0) {
    Error(r) << "called " << ELoc(__FILE_NAME__, __LINE__);
    return r;
  }
  return tarvREG_ERROR;
}

int PComm::receive_reg(int& node) {
  Buffer* buf = nullptr;
  EndpointBox box(16);
  Origin from;
  if (int r = receive_at(master_ep, buf, box, &from); r != 0) return r;
  if (buf->size() != 4) {
    // A wake-up of the thread that takes registrations is no one's mistake.
    if (!is_wake_up(*buf, from))
      std::cerr << "Invalid registration msg of " << buf->size() << " bytes from " << from
                << ", dropped" << std::endl;
    delete buf;
    W_COERCE(box.release());
    return tarvREG_ERROR;
  }
  node = static_cast<int32_t>(w_be::load32(buf->start()));
  delete buf;
  Endpoint ep;
  w_rc_t got = box.get(0, ep);
  // The endpoint a registration names is its sender's own.
  const bool usable = !got.is_error() && ep.isValid() && from.is_home_of(ep);
  int result = tarvREG_ERROR;
  auto allowed = [&](int n) { return !_peer_check || _peer_check(n, from); };
  if (node == -1) {
    // A down confirmation counts once, from a data server that registered.
    const int at = usable ? node_of(ep) : -1;
    if (at >= 0 && !_down[at] && allowed(at)) {
      _down[at] = true;
      result = 0;
    } else {
      std::cerr << "Invalid down confirmation from " << from << ", dropped" << std::endl;
    }
  } else if (usable && node >= 0 && node < num_locals && !allowed(node)) {
    std::cerr << "Registration of node " << node << " from " << from
              << " refused: not that node's process" << std::endl;
    result = refuse(ep, invalid_loc_reg);
  } else if (usable && node >= 0 && node < num_locals && in_table(node) &&
             (!local_eps[node].isValid() || local_eps[node].isDead())) {
    // A node is taken again only after its earlier endpoint died.
    if (local_eps[node].isValid()) (void)local_eps[node].release();
    local_eps[node] = ep;
    W_COERCE(ep.acquire());
    _down[node] = false;
    std::cout << "(QC) receiving registration from data server " << node << std::endl;
    result = 0;
  } else if (usable) {
    std::cerr << "Invalid registration msg from node " << node << std::endl;
    const bool in_range = node >= 0 && node < num_locals;
    result = refuse(ep, in_range ? invalid_loc_reg : invalid_node_id);
  } else {
    std::cerr << "Invalid endpoint received from node: " << node << " Unable to send error message"
              << std::endl;
    if (got.is_error()) {
      SMError(got) << ELoc(__FILE_NAME__, __LINE__);
      result = tarvSM_ERROR;
    }
  }
  W_COERCE(box.release());
  return result;
}

int PComm::reply_reg(int node, bool accept, bool) {
  if (!in_table(node) || !local_eps[node].isValid()) return 0;
  Valise v;
  if (accept) {
    if (_config_source == nullptr) {
      IntError(tarvREG_ERROR) << "no configuration to answer data server " << node << " with"
                              << ELoc(__FILE_NAME__, __LINE__);
      return tarvREG_ERROR;
    }
    config_ret_t ret;
    ret.setErrVal(reg_ok);
    ret.setNumLocals(num_locals);
    ret.pack(v);
    v.packAnInt(1);
    uint32_t kb = 0;
    if (int r = _config_source->packConfigInfo(node, v, kb); r != 0) return r;
    localMem[node] = kb;
  } else {
    pack_refusal(v, invalid_loc_reg);
  }
  if (int r = send_config_msg(v, node); r != 0) {
    Error(r) << "called " << ELoc(__FILE_NAME__, __LINE__);
    return r;
  }
  return 0;
}

int PComm::master_collect() {
  std::cout << "(QC) waiting for " << num_locals << " data servers...\n" << std::flush;
  num_devs = 0;
  for (int taken = 0; taken < num_locals;) {
    int node = -1;
    const int r = receive_reg(node);
    if (r == 0) {
      ++taken;
    } else if (master_ep.isDead()) {
      // Nothing can arrive any more: waiting on would spin for ever.
      return r;
    }
  }
  for (int node = num_locals - 1; node >= 0; --node) {
    if (int r = reply_reg(node, true); r != 0) fatal_result(r, __FILE_NAME__, __LINE__);
  }
  // Results are not examined: a map filled before keeps its entries.
  ep_map* commit = _2pc_handle->twopc_ep_map();
  for (int i = 0; i < num_locals; ++i) (void)commit->add(i, local_eps[i]);
  (void)commit->add(num_locals, _ep_2pc);
  (void)_dlk_handle->dlk_ep_map()->add(0, _ep_dlk);
  if (num_locals < 1) return saveError(tarvREG_ERROR, __FILE_NAME__, __LINE__);
  delete memManager;
  memManager = new MemManager(*this);
  delete threadManager;
  threadManager = new ThreadManager(num_locals);
  std::cout << "(QC) All data servers are up. \n" << std::flush;
  return 0;
}

int PComm::readConfigAnswer(const uint8_t* p, uint32_t n, int node, config_ret_t& ret,
                            config_info_t& cfg, const char*& what) {
  cfg.clear();
  what = nullptr;
  Valise v(p, n, Valise::Source::received);
  if (ret.unpack(v) != 0) {
    what = "too short";
  } else if (ret.err_val != reg_ok) {
    return 0;  // a refusal carries nothing more
  } else if (ret.num_locals < 1 || ret.num_locals > config_info_t::max_nodes || node < 0 ||
             node >= ret.num_locals) {
    // The table sizes come from the answer: bounded before anything is made.
    what = "with a cluster size that does not fit";
  } else {
    v.unpackConfigInfo(cfg);
    if (v.error() != 0) {
      what = "with a malformed configuration";
    } else if (cfg.num_nodes != 1) {
      what = "without its one node record";
    } else {
      return 0;
    }
  }
  cfg.clear();
  // A refused item was recorded by the Valise already.
  if (v.error() == 0) {
    IntError(tarvCORRUPT_ARG_DATA)
        << "configuration answer " << what << ELoc(__FILE_NAME__, __LINE__);
  }
  return tarvCORRUPT_ARG_DATA;
}

int PComm::local_init(int node, config_info_t& cfg) {
  cfg.clear();
  while (register_my_ep(node) != 0) {
    std::cerr << "KEL query coordinator not found. Retry in 5 seconds.\n" << std::flush;
    // The failure has been answered by retrying; its text would only grow.
    clearError();
    // Only this thread waits: the process's other threads go on.
    sthread_t::me()->sleep(ns_retry_ms);
  }
  std::cout << "(DS: " << node << ") registering data server " << std::endl;
  if (int r = send_registration(master_ep, node, my_ep); r != 0) return r;

  // The answer comes from the coordinator's process and is no operator
  // message; an operator message that came first (a greeting of a data
  // server already answered) waits for the receiver thread.
  Buffer* buf = nullptr;
  EndpointBox box(16);
  for (int strays = 0;;) {
    Origin from;
    w_rc_t rc = my_ep.receive_buffer(buf, box, &from);
    if (rc.is_error()) {
      SMError(rc) << ELoc(__FILE_NAME__, __LINE__);
      Error(tarvSM_ERROR) << "called " << ELoc(__FILE_NAME__, __LINE__);
      return tarvSM_ERROR;
    }
    if (from.is_home_of(master_ep) && buf->size() >= 4 &&
        w_be::load32(buf->start()) < tarv_op_t::first_op) {
      break;
    }
    if (++strays > max_strays) {
      delete buf;
      (void)box.release();
      IntError(tarvREG_ERROR) << "no configuration answer among " << max_strays << " messages "
                              << ELoc(__FILE_NAME__, __LINE__);
      return tarvREG_ERROR;
    }
    set_aside(_early_mine, buf, box, from);
  }

  config_ret_t ret;
  const char* what = nullptr;
  const int r =
      readConfigAnswer(buf->start(), static_cast<uint32_t>(buf->size()), node, ret, cfg, what);
  delete buf;
  buf = nullptr;
  if (r != 0) {
    std::cerr << "PComm: configuration answer " << what << ", dropped" << std::endl;
    (void)box.release();
    return r;
  }
  if (ret.err_val != reg_ok) {
    std::cerr << "Error: " << config_msg_t::text(ret.err_val) << "\n" << std::flush;
    (void)box.release();
    W_FATAL(fcINTERNAL);
  }
  myLocalMem = static_cast<uint32_t>(cfg.node_info[0].buf_size);
  num_devs = cfg.node_info[0].dev_count;
  num_locals = ret.num_locals;

  if (local_eps != nullptr) {
    for (int32_t i = 0; i < _num_eps; ++i)
      if (local_eps[i].isValid()) (void)local_eps[i].release();
    delete[] local_eps;
  }
  local_eps = new (std::nothrow) Endpoint[static_cast<size_t>(num_locals)];
  if (local_eps == nullptr) valiseCheckFailed(__FILE_NAME__, __LINE__);
  _num_eps = num_locals;
  // A slot that is missing (or that named a process outside this one's
  // cluster description, which arrives empty) ends the registration.
  auto take = [&](uint32_t slot, Endpoint& into) {
    Endpoint ep;
    w_rc_t rc = box.get(slot, ep);
    if (rc.is_error()) {
      SMError(rc) << "configuration answer slot " << static_cast<int>(slot)
                  << ELoc(__FILE_NAME__, __LINE__);
      return false;
    }
    into = ep;
    W_COERCE(into.acquire());
    return true;
  };
  for (int i = 0; i < num_locals; ++i) {
    if (!take(static_cast<uint32_t>(i) + 1, local_eps[i])) {
      (void)box.release();
      return tarvSM_ERROR;
    }
  }
  make_death_messages(num_locals, false);
  if (num_locals > 1) {
    const bool own_maps = node != master_node;
    if (!take(static_cast<uint32_t>(num_locals) + 1, _ep_2pc)) {
      (void)box.release();
      return tarvSM_ERROR;
    }
    if (own_maps) {
      ep_map* commit = _2pc_handle->twopc_ep_map();
      for (int j = 0; j < num_locals; ++j) (void)commit->add(j, local_eps[j]);
      (void)commit->add(num_locals, _ep_2pc);
    }
    if (!take(static_cast<uint32_t>(num_locals) + 2, _ep_dlk)) {
      (void)box.release();
      return tarvSM_ERROR;
    }
    if (own_maps) (void)_dlk_handle->dlk_ep_map()->add(0, _ep_dlk);
  }
  W_COERCE(box.release());
  return 0;
}
