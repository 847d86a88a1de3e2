// Incoming delivery and proxy creation: a message read from a peer reaches its
// destination port, and the ids that travel with it become endpoints of this
// process (its own ports, known proxies, or new proxies on the node of a
// process of the cluster description; an id of any other process arrives as
// an empty slot).
#include <iostream>
#include <new>

#include "comm_errors.h"
#include "comm_system.h"
#include "local_endpoint.h"
#include "proxy_endpoint.h"
#include "tcp_control.h"
#include "transport.h"
#include "wire.h"

namespace {

void drop(MepidBox* box) {
  if (box == nullptr) return;
  box->clean();
  delete box;
}

}  // namespace

w_rc_t CommSystem::deliver(Mepid* dest, Buffer& msg, MepidBox* box) {
  Arrival a;
  a.bytes = &msg;
  return deliver(dest, a, box);
}

w_rc_t CommSystem::deliver(Mepid* dest, Arrival& a, MepidBox* box) {
  const uint32_t n = box != nullptr ? box->size() : 0;
  EndpointBox delivered(n), fresh(n);
  W_COERCE(lock.acquire());
  ++_stats.receives;
  MetaEndpoint* mep = nullptr;
  w_rc_t rc = endpoints.lookup(dest, mep);
  // A node id names no port; only a port of this process takes messages.
  if (!rc.is_error() && (mep == nullptr || mep->isLocal() == nullptr)) rc = RC(fcNOTFOUND);
  if (rc.is_error()) {
    if (rc.err_num() == fcNOTFOUND) {
      ++_stats.no_destination;
      if (box != nullptr) ++_stats.no_dest_boxes;
      rc = RCOK;  // dropped silently
    }
    drop(box);
    lock.release();
    // Nobody will take it: its bytes go back to the sender at once.
    if (a.via != nullptr && dest->isLocal() != nullptr)
      a.via->consumed(*dest->isLocal(), a.cost, true);
    return rc;
  }
  // Keeps the destination from being withdrawn while the lock is not held.
  ++mep->commInfo().in_progress;
  if (box != nullptr) {
    ++_stats.boxes_received;
    transmogrify(*box, delivered, fresh);
    drop(box);
  }
  lock.release();

  rc = mep->isLocal()->arrive(a, delivered);

  W_COERCE(lock.acquire());
  --mep->commInfo().in_progress;
  for (uint32_t i = 0; i < delivered.size(); ++i) {
    MetaEndpoint* carried = nullptr;
    if (!delivered.snoop(i, carried).is_error()) --carried->commInfo().in_progress;
  }
  if (rc.is_error() && rc.err_num() == ocommDEAD) ++_stats.dead_destination;
  lock.release();
  // New proxies lose the reference they were made with: one the receiver did
  // not take goes away when its count reaches 0.
  (void)fresh.release();
  return rc;
}

void CommSystem::transmogrify(MepidBox& in, EndpointBox& delivered, EndpointBox& fresh) {
  uint32_t fresh_count = 0;
  for (uint32_t j = 0; j < in.size(); ++j) {
    Mepid* id = in.get(j);
    if (id == nullptr) continue;
    W_COERCE(in.set(j, nullptr));
    ++_stats.endpoints_received;
    // A process outside the cluster description gets no node here, and this
    // process never connects to it because a message named it.
    const Mepid* tcp = id->get_type(Mepid::IP_TCP);
    if (tcp != nullptr && *tcp != _local_node->id().id() &&
        !find_control(Mepid::IP_TCP)->isTcp()->is_member(*tcp->isTcp())) {
      ++_stats.foreign_endpoints;
      std::cerr << "CommSystem: an endpoint of " << *tcp
                << ", not of this cluster, arrived as an empty slot" << std::endl;
      delete id;
      continue;
    }
    MetaEndpoint* mep = nullptr;
    w_rc_t rc = init_proxy(id, mep);
    const bool is_new = !rc.is_error();
    if (rc.is_error()) {
      delete id;
      if (rc.err_num() != ocommEXISTS) {
        std::cerr << "CommSystem::transmogrify: get_proxy():" << std::endl << rc << std::endl;
        continue;
      }
    }
    ++mep->commInfo().in_progress;
    w_rc_t set = delivered.set(j, Endpoint(mep));
    if (set.is_error()) std::cerr << "EndpointBox::insert():" << std::endl << set << std::endl;
    if (is_new) {
      W_COERCE(fresh.set(fresh_count++, Endpoint(mep)));
      ++_stats.new_endpoints_received;
    }
  }
}

w_rc_t CommSystem::init_proxy(Mepid* id, MetaEndpoint*& mep) {
  mep = nullptr;
  Mepid* remote = nullptr;
  W_DO(RemoteMepid::newRemoteMepid(remote, *id));
  MetaEndpoint* found = nullptr;
  w_rc_t rc = endpoints.lookup(remote, found);
  if (!rc.is_error()) {
    delete remote;
    mep = found;
    return RC(ocommEXISTS);
  }
  if (rc.err_num() != fcNOTFOUND) {
    delete remote;
    return rc;
  }
  ProxyMetaEndpoint* proxy = nullptr;
  rc = _init_proxy(id, remote, proxy);
  if (rc.is_error()) {
    delete remote;
    return rc;
  }
  mep = proxy;
  return RCOK;
}

w_rc_t CommSystem::_init_proxy(Mepid* id, Mepid* remote, ProxyMetaEndpoint*& proxy) {
  proxy = nullptr;
  Node* node = nullptr;
  w_rc_t rc = init_proxy_node(id, node);
  if (rc.is_error() && rc.err_num() != ocommEXISTS) return rc;
  // An id of this process that is not in the table names a port that is gone:
  // a proxy for it would have this process connect to itself.
  if (node == _local_node) return RC(ocommDEAD);
  ProxyMetaEndpoint* p = nullptr;
  W_DO(ProxyMetaEndpoint::newProxyMetaEndpoint(p, *this, *node, id));
  p->setRemote(remote);
  rc = create_proxy_spec(*p);
  if (rc.is_error()) {
    // id and remote stay with the caller.
    p->setSpec(nullptr);
    p->setRemote(nullptr);
    delete p;
    return rc;
  }
  W_COERCE(node->attach_endpoint(*p));
  proxy = p;
  return RCOK;
}

w_rc_t CommSystem::init_proxy_node(Mepid* id, Node*& node) {
  node = nullptr;
  Mepid* nid = nullptr;
  w_rc_t rc = NodeMepid::newNodeMepid(nid, *id);
  if (rc.is_error()) {
    std::cerr << "can't create Node ID:" << std::endl << rc << std::endl;
    return rc;
  }
  Mepid* stored = nullptr;
  rc = endpoints.lookup(nid, stored);
  if (!rc.is_error()) {
    delete nid;
    if (stored->isNode() == nullptr) W_FATAL(fcINTERNAL);
    node = stored->isNode()->node();
    return RC(ocommEXISTS);
  }
  if (rc.err_num() != fcNOTFOUND) {
    delete nid;
    std::cerr << "Error Looking for node:" << std::endl << rc << std::endl;
    return rc;
  }
  NodeMepid* node_id = nid->isNode();
  if (node_id == nullptr) W_FATAL(fcINTERNAL);
  Node* fresh = new (std::nothrow) Node(*this, *node_id);
  if (fresh == nullptr) {
    delete nid;
    w_rc_t oom = RC(fcOUTOFMEMORY);
    std::cerr << "Can't alloc Node:" << std::endl << oom << std::endl;
    return oom;
  }
  node_id->setNode(fresh);
  (void)endpoints.insert(node_id);
  W_COERCE(attach_node(*fresh));
  node = fresh;
  return RCOK;
}

void CommSystem::unlist_node(Node& node) {
  Mepid* stored = nullptr;
  // Ids compare by address: a later node of the same address may be the one
  // listed now.
  if (!endpoints.lookup(&node.id(), stored).is_error() && stored->isNode() != nullptr &&
      stored->isNode()->node() == &node)
    (void)endpoints.remove(&node.id());
}

void CommSystem::withdraw_node(Node& node) {
  W_COERCE(lock.acquire());
  unlist_node(node);
  lock.release();
}

void CommSystem::finish_proxy_node(Node* node) {
  W_COERCE(detach_node(*node));
  unlist_node(*node);
  NodeMepid* id = &node->id();
  delete node;
  delete id;
}

w_rc_t CommSystem::create_proxy_spec(ProxyMetaEndpoint& proxy) {
  W_DO(endpoints.insert(proxy.remote(), &proxy));
  w_rc_t rc = endpoints.insert(&proxy.mepid(), &proxy);
  if (rc.is_error()) {
    (void)endpoints.remove(proxy.remote());
    return rc;
  }
  proxy.commInfo().published = true;
  return RCOK;
}

w_rc_t CommSystem::retract_proxy_spec(ProxyMetaEndpoint& proxy) {
  w_rc_t rc = endpoints.remove(&proxy.mepid());
  if (rc.is_error()) std::cerr << "Can't MepidTable::remove():" << std::endl << rc << std::endl;
  rc = endpoints.remove(proxy.remote());
  if (rc.is_error()) std::cerr << "Can't MepidTable::remove():" << std::endl << rc << std::endl;
  proxy.commInfo().published = false;
  return RCOK;
}

w_rc_t CommSystem::detach_proxy(ProxyMetaEndpoint& proxy) {
  if (proxy.commInfo().published) W_COERCE(retract_proxy_spec(proxy));
  return RCOK;
}

void CommSystem::finish_proxy(ProxyMetaEndpoint* proxy) {
  W_COERCE(proxy->node().detach_endpoint(*proxy));
  (void)detach_proxy(*proxy);
  delete proxy;
}

w_rc_t CommSystem::_get_metatransport(Mepid& id, MetaTransport*& mt) const {
  mt = nullptr;
  int32_t best = MetaTransport::unreachable;
  for (int32_t i = 0; i < number_controls; ++i) {
    const int32_t c = controls[i]->cost(id);
    if (c < best) {
      best = c;
      mt = controls[i];
    }
  }
  if (mt == nullptr) {
    std::cerr << "NO transports??? " << std::endl;
    return RC(fcNOTFOUND);
  }
  return RCOK;
}

// Called with the node's lock held, which keeps a second connect to the same
// peer out. The system's lock is not held while connecting: a slow or refused
// peer must not stall deliveries to every other one.
w_rc_t CommSystem::get_node_transport(Mepid& id, Node& node, bool dial) {
  W_COERCE(lock.acquire());
  MetaTransport* mt = nullptr;
  w_rc_t rc = _get_metatransport(id, mt);
  lock.release();
  W_DO(rc);
  Transport* t = nullptr;
  W_DO(mt->connect_node(id, t, dial));
  node.setTransport(t);
  t->setNode(&node);
  return RCOK;
}
