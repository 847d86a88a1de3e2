// The process's cluster port: the calling thread's PComm (the coordinator's
// MasterPComm for a thread without one of its own), or the port installed.
#include "framework/cluster_port.h"

#include "bpthread.h"
#include "buffer.h"
#include "endpoint.h"
#include "error.h"
#include "pcomm.h"
#include "save_error.h"
#include "server_msg.h"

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
  int receive(const Endpoint& ep, Buffer*& buf, EndpointBox& box, int& deadNode) override {
    deadNode = -1;
    PComm* c = callersComm();
    if (c == nullptr) return noComm(__LINE__);
    Origin from;
    if (int e = c->receiveExt(ep, buf, box, &from)) return e;
    int node = -1;
    if (PComm::deathNoticeNode(*buf, from, node)) deadNode = node;
    return 0;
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
};

PCommPort pcommPort;
ClusterPort* installedPort = nullptr;

}  // namespace

ClusterPort& ClusterPort::current() {
  return installedPort != nullptr ? *installedPort : pcommPort;
}

void ClusterPort::install(ClusterPort* port) { installedPort = port; }

ClusterPortScope::ClusterPortScope(ClusterPort& port) : _previous(installedPort) {
  installedPort = &port;
}

ClusterPortScope::~ClusterPortScope() { installedPort = _previous; }
