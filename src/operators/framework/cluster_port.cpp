// The process's cluster port: the calling thread's PComm (the coordinator's
// MasterPComm for a thread without one of its own), or the port installed.
#include "framework/cluster_port.h"

#include <iostream>

#include "bpthread.h"
#include "buffer.h"
#include "endpoint.h"
#include "error.h"
#include "msg_header.h"
#include "net_stream.h"
#include "pcomm.h"
#include "save_error.h"
#include "server_msg.h"
#include "statement_stop.h"

namespace {

// The calling thread's communication object, else the coordinator's.
PComm* callersComm() {
  bpthread_t* t = bpthread_t::me();
  PComm* c = t != nullptr ? t->myPComm() : nullptr;
  return c != nullptr ? c : MasterPComm;
}

int noComm(int line) {
  IntError(tarvSM_ERROR) << "no communication object on this thread " << ELoc(__FILE_NAME__, line);
  return tarvSM_ERROR;
}

class PCommPort : public ClusterPort {
 public:
  int numLocals() const override { return PComm::node_count() > 0 ? PComm::node_count() : 0; }
  int numDatDevs() const override {
    const PComm* c = callersComm();
    return c != nullptr ? c->numDatDevs() : 0;
  }
  int startOp(server_msg_t& msg, const partition_map_t& map, w_vector_t<int>& running) override {
    PComm* c = callersComm();
    if (c == nullptr) return noComm(__LINE__);
    return c->startOp(msg, map, running, false, nullptr, false);
  }
  // Hands over death notices of this process's messaging and messages whose
  // header names a node whose registered data server lives in the process
  // that sent them; anything else is dropped with a line, and the wait goes
  // on, so no other process can speak for a node.
  int receive(const Endpoint& ep, Buffer*& buf, EndpointBox& box, int& deadNode) override {
    deadNode = -1;
    PComm* c = callersComm();
    if (c == nullptr) return noComm(__LINE__);
    for (;;) {
      Origin from;
      if (int e = c->receiveExt(ep, buf, box, &from)) return e;
      int node = -1;
      if (PComm::deathNoticeNode(*buf, from, node)) {
        // A notice of an endpoint the node no longer has (a data server
        // registered for it since) tells nothing of the node now.
        Endpoint dead;
        const Endpoint* now = c->getLocalEp(node);
        if (box.get(0, dead).is_error() || now == nullptr || dead == *now) {
          deadNode = node;
          return 0;
        }
        std::cerr << "coordinator: dropped a death notice of an earlier data server of node "
                  << node << std::endl;
        delete buf;
        buf = nullptr;
        W_COERCE(box.release());
        box.clear();
        continue;
      }
      const auto size = static_cast<uint32_t>(buf->size());
      if (size >= svr_msg_header_t::wire_size) {
        const Endpoint* home = c->getLocalEp(svr_msg_header_t::from_wire(buf->start())._from_node);
        if (home != nullptr && from.is_home_of(*home)) return 0;
      }
      std::cerr << "coordinator: dropped a message of " << size << " bytes from " << from
                << ", which is not the data server of the node it names" << std::endl;
      delete buf;
      buf = nullptr;
      W_COERCE(box.release());
      box.clear();
    }
  }
  int notifyDeath(Endpoint& replies, int node) override {
    PComm* c = callersComm();
    if (c == nullptr) return noComm(__LINE__);
    return node < 0 ? c->notifyAllDeath(replies) : c->notifyDeath(replies, node);
  }
  int stopNotifyDeath(Endpoint& replies, int node) override {
    PComm* c = callersComm();
    if (c == nullptr) return noComm(__LINE__);
    return node < 0 ? c->stopNotifyAllDeath(replies) : c->stopNotifyDeath(replies, node);
  }
  int startOpAtEp(server_msg_t& msg, const Endpoint& ep, int node) override {
    PComm* c = callersComm();
    if (c == nullptr) return noComm(__LINE__);
    return c->startOpAtEp(msg, ep, false, nullptr, node);
  }
  int abortStream(Endpoint& consumer, unsigned id) override {
    return NetStream::abort_stream(consumer, id);
  }
  bool stopStatement(const w_vector_t<int>& running) override {
    bpthread_t* me = bpthread_t::me();
    PComm* c = callersComm();
    // Only the coordinator's process ends branches on other nodes (a data
    // server drops an ABORT from anywhere else).
    if (c == nullptr || c != MasterPComm || me == nullptr || me->cd == nullptr ||
        me->cd->xct_id.length() == 0)
      return false;
    const int nodes = PComm::node_count();
    const int here = PComm::master_node_id();
    const auto runs = [&](int n) {
      return n >= 0 && static_cast<uint32_t>(n) < running.vectorSize() &&
             running[static_cast<uint32_t>(n)] > 0;
    };
    partition_map_t map(nodes);
    bool any = false;
    for (int n = 0; n < nodes; ++n) {
      if (n == here || !runs(n)) continue;
      map[n].set(0);
      any = true;
    }
    if (any) {
      // The session's header is left as it is: its type names the
      // operator of its next start.
      svr_msg_header_t h = me->cd->header;
      server_msg_t msg;
      msg.xct_prepare(h, tarv_op_t::ABORT, 0);
      w_vector_t<int> threads(static_cast<uint32_t>(nodes));
      // A dead node is passed over: its death ended its instances.
      (void)c->startOp(msg, map, threads, false, nullptr, true);
      msg.destroy();
    }
    return runs(here) && stop_statement(me->cd->xct_id, "its plan failed");
  }
  bool nodeDead(int node) const override {
    PComm* c = callersComm();
    const Endpoint* ep = c != nullptr ? c->getLocalEp(node) : nullptr;
    return ep != nullptr && ep->isValid() && ep->isDead();
  }
  // The devices the catalog gave the coordinator at its start (and those
  // added since); a process that was given none knows of no device.
  bool hasDisk(int node, int disk) const override {
    const PComm* c = callersComm();
    if (c == nullptr || c->devMap.dev_set_count() == 0) return true;
    const vol_map_t* v = c->devMap.node(node);
    return v != nullptr && v->isSet(disk);
  }
};

PCommPort pcommPort;
ClusterPort* installedPort = nullptr;

}  // namespace

int ClusterPort::startOpAtEp(server_msg_t&, const Endpoint&, int) {
  return saveError(tarvNOT_IMPLEMENTED, __FILE_NAME__, __LINE__);
}

int ClusterPort::abortStream(Endpoint&, unsigned) {
  return saveError(tarvNOT_IMPLEMENTED, __FILE_NAME__, __LINE__);
}

bool ClusterPort::stopStatement(const w_vector_t<int>&) { return false; }

bool ClusterPort::nodeDead(int) const { return false; }

bool ClusterPort::hasDisk(int, int) const { return true; }

ClusterPort& ClusterPort::current() {
  return installedPort != nullptr ? *installedPort : pcommPort;
}

void ClusterPort::install(ClusterPort* port) { installedPort = port; }

ClusterPortScope::ClusterPortScope(ClusterPort& port) : _previous(installedPort) {
  installedPort = &port;
}

ClusterPortScope::~ClusterPortScope() { installedPort = _previous; }
