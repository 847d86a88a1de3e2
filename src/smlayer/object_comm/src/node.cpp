// Nodes: endpoint status changes, sends through a peer's connection, the
// back-off after a failed connect, and the death of a peer with every
// endpoint on it.
#include "node.h"

#include <algorithm>
#include <cstdio>
#include <iostream>

#include "comm_errors.h"
#include "comm_system.h"
#include "proxy_endpoint.h"
#include "transport.h"

Node::Node(CommSystem& system, NodeMepid& id)
    : _system(system), lock("Node"), _id(&id), _comm_info(this) {}

Node::~Node() {
  drop_transport();
  if (num_endpoints != 0)
    std::fprintf(stderr, "Warning: Node(%#lx):  %d endpoints remain!\n",
                 reinterpret_cast<unsigned long>(this), num_endpoints);
  if (endpoints.attached()) W_FATAL(fcINTERNAL);
  if (_comm_info.attached()) W_FATAL(fcINTERNAL);
}

w_rc_t Node::attach_endpoint(MetaEndpoint& mep) {
  NodeEndpointInfo& link = mep.nodeInfo();
  if (link.attached()) W_FATAL(fcINTERNAL);
  link.status = NodeEndpointInfo::inuse;
  link.attach(endpoints);
  ++num_endpoints;
  return RCOK;
}

w_rc_t Node::detach_endpoint(MetaEndpoint& mep) {
  NodeEndpointInfo& link = mep.nodeInfo();
  if (!link.attached()) W_FATAL(fcINTERNAL);
  --num_endpoints;
  link.detach();
  return RCOK;
}

void Node::change(MetaEndpoint& mep, bool acquired, bool) {
  NodeEndpointInfo& link = mep.nodeInfo();
  W_COERCE(lock.acquire());
  switch (link.status) {
    case NodeEndpointInfo::cached:
      if (!acquired) W_FATAL(fcINTERNAL);
      link.status = NodeEndpointInfo::inuse;
      --num_cached;
      break;
    case NodeEndpointInfo::inuse: {
      link.status = NodeEndpointInfo::cached;
      ++num_cached;
      w_rc_t rc = _system.deactivate_endpoint(mep);
      if (rc.is_error()) {
        // A delivery to or with the endpoint is under way, or a thread took a
        // reference meanwhile: it stays cached and published.
        if (rc.err_num() != ocommINUSE) rc.fatal();
        break;
      }
      if (link.status != NodeEndpointInfo::cached) W_FATAL(fcINTERNAL);
      link.status = NodeEndpointInfo::unused;
      --num_cached;
      lock.release();
      mep.abort(ocommDEAD);
      W_COERCE(lock.acquire());
      _system.finish_endpoint(&mep);
      break;
    }
    default:  // unused: the endpoint was withdrawn already
      W_FATAL(fcINTERNAL);
  }
  lock.release();
}

void Node::change_notice(MetaEndpoint&, bool added) { num_notices += added ? 1 : -1; }

namespace {

uint64_t key_of(const LocalMepid& port) { return uint64_t{port.handle()} << 32 | port.serial(); }

}  // namespace

w_rc_t Node::reserve(const LocalMepid& port, int64_t cost) {
  W_COERCE(_credit_lock.acquire());
  for (;;) {
    if (_credit_closed) {
      _credit_lock.release();
      return RC(ocommDEAD);
    }
    int64_t& out = _out[key_of(port)];
    if (out < Transport::credit_step || out + cost <= Transport::window) {
      out += cost;
      _credit_lock.release();
      return RCOK;
    }
    W_COERCE(_credit_cond.wait(_credit_lock));
  }
}

void Node::unreserve(const LocalMepid& port, int64_t cost) {
  credit(port, static_cast<uint32_t>(cost));
}

void Node::credit(const LocalMepid& port, uint32_t bytes) {
  W_COERCE(_credit_lock.acquire());
  auto it = _out.find(key_of(port));
  if (it != _out.end()) {
    it->second -= bytes;
    if (it->second <= 0) _out.erase(it);
    _credit_cond.broadcast();
  }
  _credit_lock.release();
}

// The wait for credit comes before the node's lock: a send to a port whose
// receiver lags holds up neither the sends to the peer's other ports nor the
// death of the node.
w_rc_t Node::send(ProxyMetaEndpoint& proxy, Buffer& buffer, MepidBox* box) {
  const Mepid* local = proxy.spec()->get_type(Mepid::LOCAL);
  if (local == nullptr) return RC(ocommUNUSABLE);
  const LocalMepid& port = *local->isLocal();
  const int64_t cost = Transport::cost_of(buffer.size());
  W_DO(reserve(port, cost));
  W_COERCE(lock.acquire());
  if (_dead) {
    lock.release();
    unreserve(port, cost);
    return RC(ocommDEAD);
  }
  if (_transport == nullptr) {
    w_rc_t rc = open_connection(*proxy.spec());
    if (rc.is_error()) {
      lock.release();
      unreserve(port, cost);
      return rc;
    }
  }
  if (proxy.id() == nullptr) {
    connect_id = 1;
    Mepid* id = nullptr;
    w_rc_t rc = _transport->connect_id(*proxy.spec(), id);
    connect_id = 0;
    if (rc.is_error()) {
      lock.release();
      unreserve(port, cost);
      rc.push(__FILE__, __LINE__, ocommDEAD);
      return rc;
    }
    proxy.setId(id);
  }
  sending = 1;
  ++messages_sent;
  w_rc_t rc = _transport->send(proxy.id(), buffer, box);
  sending = 0;
  if (rc.is_error() && rc.err_num() == ocommDEAD) make_dead(&proxy);
  lock.release();
  if (rc.is_error()) unreserve(port, cost);
  return rc;
}

namespace {

int64_t now_ms() { return sthread_t::clock_now().msecs(); }

}  // namespace

bool Node::unreachable() const {
  return !_dead && _transport == nullptr && _retry_at != 0 && now_ms() < _retry_at;
}

// A connect that fails says only that the peer cannot be reached now (it is
// flooded, stopped, or not started yet): its endpoints' watchers are told, and
// the next send after the back-off tries again, so that a short outage does
// not outlast itself. A connection the peer made to this process meanwhile is
// taken at once.
w_rc_t Node::open_connection(Mepid& spec) {
  const bool dial = now_ms() >= _retry_at;
  connecting = 1;
  w_rc_t rc = _system.get_node_transport(spec, *this, dial);
  connecting = 0;
  if (!rc.is_error()) {
    _failures = 0;
    _retry_at = 0;
    return RCOK;
  }
  if (!dial) return rc;
  const CommOptions& o = _system.options();
  const int64_t most = std::max<int64_t>(o.reconnect_backoff_max_ms, 1);
  int64_t wait = std::clamp<int64_t>(o.reconnect_backoff_ms, 1, most);
  for (uint32_t i = 0; i < _failures && wait < most; ++i) wait = std::min(most, wait * 2);
  ++_failures;
  _retry_at = now_ms() + wait;
  notify_endpoints(nullptr, false);
  return rc;
}

void Node::setTransport(Transport* t) {
  _transport = t;
  t->hold();
}

void Node::drop_transport() {
  if (_transport == nullptr) return;
  _transport->setNode(nullptr);
  _transport->let_go();
  _transport = nullptr;
}

void Node::make_dead(MetaEndpoint* except) {
  if (_dead) return;
  _dead = true;
  // A dead node sends nothing more: its connection may be freed.
  drop_transport();
  // Senders waiting for credit learn of the death first: one of them may
  // hold a lock that telling the endpoints needs.
  W_COERCE(_credit_lock.acquire());
  _credit_closed = true;
  _out.clear();
  _credit_cond.broadcast();
  _credit_lock.release();
  if (this != _system.local_node()) _system.withdraw_node(*this);
  notify_endpoints(except, true);
}

// Each endpoint takes its own lock and may send death notices, so the node's
// lock is released meanwhile. The list does not change underneath: endpoints
// leave a node only through finish_endpoint, after their last release.
void Node::notify_endpoints(MetaEndpoint* except, bool for_good) {
  lock.release();
  for (NodeEndpointInfo* e = endpoints.next; e != &endpoints;) {
    NodeEndpointInfo* next = e->next;
    if (e->me != except) {
      if (for_good)
        e->me->node_died();
      else
        e->me->node_unreachable();
    }
    e = next;
  }
  W_COERCE(lock.acquire());
}

void Node::transport_died() {
  W_COERCE(lock.acquire());
  make_dead(nullptr);
  lock.release();
}

void Node::print(std::ostream& o) const {
  char text[64];
  std::snprintf(text, sizeof text, "Node(%#lx, %s", reinterpret_cast<unsigned long>(this),
                _dead ? "dead" : (unreachable() ? "unreachable" : "alive"));
  o << text;
  if (num_endpoints != 0) o << ", " << num_endpoints << " endpoints";
  if (num_cached != 0) o << ", " << num_cached << " cached";
  if (num_notices != 0) o << ", " << num_notices << " notices";
  if (sending) o << ", sending";
  if (connecting) o << ", connecting";
  if (connect_id) o << ", connect_id";
  if (messages_sent != 0) o << ", " << messages_sent << " messages_sent";
  o << ", " << *_id;
  if (_transport != nullptr) {
    std::snprintf(text, sizeof text, ", transport=%#lx",
                  reinterpret_cast<unsigned long>(_transport));
    o << text;
  }
  o << ")";
}

void Node::print_endpoints(std::ostream& o) const {
  int i = 0;
  for (const NodeEndpointInfo* e = endpoints.next; e != &endpoints; e = e->next, ++i)
    o << "    " << i << ": " << *e->me << std::endl;
}

std::ostream& operator<<(std::ostream& o, const Node& n) {
  n.print(o);
  return o;
}
