// The commit listener and the registration listener of a coordinator with
// several data servers (see cluster_listeners.h).
#include "cluster_listeners.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>

#include "buffer.h"
#include "boot/cluster_description.h"
#include "error.h"
#include "framework/cmd_exec.h"
#include "interface/sm.h"
#include "local.h"
#include "pcomm.h"
#include "save_error.h"
#include "server_globals.h"
#include "service_handles.h"
#include "shutdown.h"
#include "twopc_maps.h"
#include "w_endian.h"

namespace {

[[noreturn]] void fatal_sm(const w_rc_t& rc, const char* file, int line) {
  SMError(rc) << ELoc(file, line);
  FatalError(tarvSM_ERROR) << "Fatal Error " << tarvSM_ERROR << " occurred " << ELoc(file, line);
  std::abort();  // not reached: the error stops the process as it ends
}

// The IPv4 addresses a node's address text names (a number, or a host name
// looked up), first octet most significant.
std::vector<uint32_t> addresses_of(const std::string& text) {
  std::vector<uint32_t> out;
  in_addr a{};
  if (::inet_pton(AF_INET, text.c_str(), &a) == 1) {
    out.push_back(ntohl(a.s_addr));
    return out;
  }
  addrinfo hints{};
  hints.ai_family = AF_INET;
  addrinfo* found = nullptr;
  if (::getaddrinfo(text.c_str(), nullptr, &hints, &found) != 0) return out;
  for (addrinfo* p = found; p != nullptr; p = p->ai_next) {
    out.push_back(ntohl(reinterpret_cast<sockaddr_in*>(p->ai_addr)->sin_addr.s_addr));
  }
  ::freeaddrinfo(found);
  return out;
}

}  // namespace

server_handle_t node_handle(int node) { return ep_map::name_of(node); }

bool peer_is_node(const std::vector<ClusterNode>& nodes, int master_node, int node,
                  const Origin& from) {
  if (from.local()) return node == master_node;
  for (const ClusterNode& n : nodes) {
    if (n.nodeId != node) continue;
    for (uint32_t a : addresses_of(n.ipaddr))
      if (a == from.address()) return true;
  }
  return false;
}

// Every node confirmed its stop or is dead.
bool all_down_or_dead() {
  for (int k = 0; k < PComm::node_count(); ++k) {
    const Endpoint* ep = MasterPComm->getLocalEp(k);
    if (!MasterPComm->downConfirmed(k) && ep != nullptr && ep->isValid() && !ep->isDead())
      return false;
  }
  return true;
}

// Every node confirmed its stop.
bool all_confirmed() {
  for (int k = 0; k < PComm::node_count(); ++k)
    if (!MasterPComm->downConfirmed(k)) return false;
  return true;
}

// ---------------------------------------------------------------- commit

listener_2pc_t::listener_2pc_t()
    : bpthread_t(1001, new BaseClientDesc(VERBOSE_LEVEL), t_regular, false, false, "listener_2pc_t",
                 WAIT_FOREVER) {}

// The endpoint is the coordinator's communication object's (_ep_2pc), which
// destroys it with itself.
listener_2pc_t::~listener_2pc_t() { epSelf = epControl = Endpoint(); }

void listener_2pc_t::PrintThreadId(std::ostream& o) const {
  o << "(2pc Listener T: " << thread_id << ") ";
}

PComm* listener_2pc_t::myPComm() const { return MasterPComm; }

void listener_2pc_t::run() {
  for (;;) {
    Buffer* buf = nullptr;
    EndpointBox box(16);
    EndpointBox reply(16);
    Origin from;
    w_rc_t rc = epSelf.receive_buffer(buf, box, &from);
    if (rc.is_error()) {
      std::cerr << "coord receive failed " << std::endl << rc << std::endl;
      // A dead endpoint answers every receive at once.
      if (epSelf.isDead()) return;
      continue;
    }
    int dead = -1;
    coordinator* coord =
        PComm::twopc_handle() != nullptr ? PComm::twopc_handle()->coord() : nullptr;
    if (PComm::deathNoticeNode(*buf, from, dead)) {
      // The notice belongs to the messaging, which sends it again.
      delete buf;
      (void)box.release();
      server_handle_t name = node_handle(dead);
      if (coord != nullptr) {
        if (w_rc_t d = coord->died(name); d.is_error()) fatal_sm(d, __FILE_NAME__, __LINE__);
      }
      continue;
    }
    // Only this process ends the listener.
    if (from.local() && buf->size() == 4 &&
        static_cast<int32_t>(w_be::load32(buf->start())) == kListenerShutdown) {
      delete buf;
      (void)box.release();
      return;
    }
    bpthread_t::cnet_read_cnt += 1;
    bpthread_t::cnet_read_size += static_cast<uint32_t>(buf->size());
    if (coord == nullptr) {
      // The coordinator starts after the listener; no client work, and so no
      // protocol message, comes before it.
      std::cerr << "coord receive failed " << std::endl
                << "a commit message before the commit coordinator runs, dropped" << std::endl;
    } else if (w_rc_t r = coord->received(*buf, box, reply, from);
               r.is_error() && r.err_num() != fcNOTFOUND) {
      std::cerr << "coord receive failed " << std::endl << r << std::endl;
    }
    delete buf;
    (void)box.release();
  }
}

// ---------------------------------------------------------------- registration

listener_reg_t::listener_reg_t()
    : bpthread_t(1001, new BaseClientDesc(VERBOSE_LEVEL), t_regular, false, false, "listener_reg_t",
                 WAIT_FOREVER) {}

listener_reg_t::~listener_reg_t() { epSelf = epControl = Endpoint(); }

void listener_reg_t::PrintThreadId(std::ostream& o) const {
  o << "(Reg Listener T: " << thread_id << ") ";
}

PComm* listener_reg_t::myPComm() const { return MasterPComm; }

void listener_reg_t::reregistered(int node, Endpoint& reply) {
  if (w_rc_t rc = os_m::begin_xct(WAIT_SPECIFIED_BY_THREAD); rc.is_error())
    fatal_sm(rc, __FILE_NAME__, __LINE__);
  (void)MasterPComm->reply_reg(node, true, false);
  if (w_rc_t rc = os_m::commit_xct(false); rc.is_error()) fatal_sm(rc, __FILE_NAME__, __LINE__);
  // The endpoint receive_reg took is the registering process's own: no one
  // but that node replaces its commit endpoint.
  const Endpoint* ep = MasterPComm->getLocalEp(node);
  if (ep == nullptr) return;
  (void)PComm::twopc_handle()->twopc_ep_map()->update(node, *ep);
  (void)MasterPComm->notifyDeath(MasterPComm->_ep_2pc, node);
  if (coordinator* coord = PComm::twopc_handle()->coord(); coord != nullptr) {
    server_handle_t name = node_handle(node);
    if (w_rc_t rc = coord->recovered(name); rc.is_error()) fatal_sm(rc, __FILE_NAME__, __LINE__);
  }
  std::ostringstream text;
  text << *ep;
  const int r = deliverUpdateEpCmd(node, text.str().c_str(), reply);
  if (r != 0) {
    std::cerr << "(QC) the data servers could not be told data server " << node
              << "'s new endpoint (internal error " << r << ")" << std::endl;
    clearError();
    return;
  }
  std::cout << "(QC) every data server knows data server " << node << "'s new endpoint"
            << std::endl;
}

void listener_reg_t::run() {
  Endpoint reply;
  if (MasterPComm->makeEndpoint(reply) != 0) {
    FatalError(tarvSM_ERROR) << "Fatal Error " << tarvSM_ERROR << " occurred "
                             << ELoc(__FILE_NAME__, __LINE__);
    return;
  }
  for (;;) {
    int node = 0;
    const int r = MasterPComm->receive_reg(node);
    if (node == -1 && r == 0) {
      // A data server alone may stop on its own (SIGTERM) before the
      // cluster does, and register again after its restart: each node's
      // last word counts, not the number of confirmations.
      if (all_confirmed()) break;
      continue;
    }
    if (r != 0) {
      // Nothing can arrive at a dead endpoint any more.
      if (MasterPComm->master_ep.isDead()) break;
      clearError();
      // A node that died after the stop began never confirms: once every
      // other one has, the wait is over (the coordinator wakes this thread
      // while it waits).
      if (shutdown_was_requested() && all_down_or_dead()) {
        for (int k = 0; k < PComm::node_count(); ++k) {
          if (MasterPComm->downConfirmed(k)) continue;
          std::cout << "(QC) data server " << k << " ended without confirming its shutdown"
                    << std::endl;
        }
        (void)reply.destroy();
        return;
      }
      continue;
    }
    reregistered(node, reply);
  }
  std::cout << "(QC) All locals are confirmed down" << std::endl;
  (void)reply.destroy();
}
