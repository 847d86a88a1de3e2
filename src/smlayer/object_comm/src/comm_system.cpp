// The communication system: start-up with the TCP transport and the local
// node, local endpoints and their published ids, endpoint text forms,
// withdrawal of unreferenced endpoints, and shutdown in order.
#include "comm_system.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <new>

#include "comm_errors.h"
#include "local_endpoint.h"
#include "proxy_endpoint.h"
#include "tcp_control.h"
#include "wire.h"

// The costs belong to the class, so one value serves all transports of a kind. In this file just
// cost_tcp is changed, by init_transports().
int32_t MetaTransport::cost_tcp = 0;
int32_t MetaTransport::cost_udp = 0;
int32_t MetaTransport::cost_pvm = 0;
int32_t MetaTransport::cost_mpi = 0;

// The base class answers both connect calls with ocommNOTIMPL and leaves the out-parameters as
// they were, so a caller must test the result before using them.
w_rc_t MetaTransport::connect(Mepid&, Transport*&, Mepid*&) { return RC(ocommNOTIMPL); }

w_rc_t MetaTransport::connect_node(Mepid&, Transport*&, bool) { return RC(ocommNOTIMPL); }

void MetaTransport::print(std::ostream& o) const {
  char text[64];
  std::snprintf(text, sizeof text, "MetaTransport(%#lx, type=%d)",
                reinterpret_cast<unsigned long>(this), static_cast<int>(type()));
  o << text;
}

std::ostream& operator<<(std::ostream& o, const MetaTransport& mt) {
  mt.print(o);
  return o;
}

CommSystem::CommSystem(const CommOptions& options) : _options(options), lock("CommSystem") {}

// An empty OCOMM_TCP counts as unset and keeps the default address, while OCOMM_KEY_FILE is taken
// over even when it is empty.
CommOptions CommOptions::from_environment() {
  CommOptions o;
  const char* address = std::getenv("OCOMM_TCP");
  if (address != nullptr && *address != '\0') o.address = address;
  const char* key = std::getenv("OCOMM_KEY_FILE");
  if (key != nullptr) o.key_file = key;
  const char* peers = std::getenv("OCOMM_PEERS");
  // Splits at commas, blanks and tabs. For "a, b" the first span is "a"; the comma is skipped, the
  // blank gives an empty span that adds no peer, then "b" follows. The test before ++p keeps the
  // pointer from stepping over the terminating zero.
  for (const char* p = peers; p != nullptr && *p != '\0';) {
    const size_t n = std::strcspn(p, ", \t");
    if (n > 0) o.peers.emplace_back(p, n);
    p += n;
    if (*p != '\0') ++p;
  }
  return o;
}

// Frees the array of transport pointers, not the transports, which finish_transports() has shut
// down by then. The node list is circular, so it is empty when the head points to itself; a node
// still linked here is fatal.
CommSystem::~CommSystem() {
  delete[] controls;
  if (nodes.next != &nodes) W_FATAL(fcINTERNAL);
}

w_rc_t CommSystem::init_errors() {
  if (!comm_register_errors()) {
    std::cerr << "CommSystem::init_errors(): "
              << " cannot register error codes" << std::endl;
    return RC(fcINTERNAL);
  }
  return RCOK;
}

w_rc_t CommSystem::newCommSystem(CommSystem*& out) {
  return newCommSystem(out, CommOptions::from_environment());
}

// On failure the caller gets the error and a null out. The error codes are registered first,
// because the later steps return them.
w_rc_t CommSystem::newCommSystem(CommSystem*& out, const CommOptions& options) {
  out = nullptr;
  W_DO(init_errors());
  CommSystem* cs = new (std::nothrow) CommSystem(options);
  if (cs == nullptr) return RC(fcOUTOFMEMORY);
  // A failed start-up needs no delete of cs, since shutdown() ends by deleting the object.
  w_rc_t rc = cs->_startup();
  if (rc.is_error()) {
    // Whatever started (a transport kind, the local node) ends again.
    (void)cs->shutdown();
    return rc;
  }
  out = cs;
  return RCOK;
}

// The order matters: init_peers() and init_local_node() both look up the TCP transport that
// init_transports() attaches. The first error ends the sequence and goes to newCommSystem(), which
// undoes the part that was done.
w_rc_t CommSystem::_startup() {
  W_DO(init_transports());
  W_DO(init_peers());
  return init_local_node();
}

// The peers the options name join the cluster description; a name that does
// not resolve stops the start-up.
w_rc_t CommSystem::init_peers() {
  // The lookup finds a transport because _startup() gets here just when init_transports() has
  // succeeded.
  TcpControl* tc = find_control(Mepid::IP_TCP)->isTcp();
  for (const std::string& name : _options.peers) {
    Mepid* id = nullptr;
    w_rc_t rc = tc->resolve_name(name.c_str(), id);
    if (rc.is_error()) {
      std::cerr << "Can't resolve cluster peer " << name << ":" << std::endl << rc << std::endl;
      return rc;
    }
    // The id made by resolve_name() belongs to this loop, which deletes it after the call.
    tc->add_member(*id->isTcp());
    delete id;
  }
  return RCOK;
}

// OCOMM_COST_TCP replaces the cost when it is set and not empty; atoi() turns text without a
// leading number into 0. A negative value such as -1 first becomes unreachable and then 2, so TCP
// does not stay marked unreachable.
w_rc_t CommSystem::init_transports() {
  const char* cost = std::getenv("OCOMM_COST_TCP");
  if (cost != nullptr && *cost != '\0') MetaTransport::cost_tcp = std::atoi(cost);
  if (MetaTransport::cost_tcp < 0) MetaTransport::cost_tcp = MetaTransport::unreachable;
  if (MetaTransport::cost_tcp == MetaTransport::unreachable) MetaTransport::cost_tcp = 2;
  w_rc_t rc = init_tcp_transport();
  if (rc.is_error()) std::cerr << "Can't start TCP transport:" << std::endl << rc << std::endl;
  return rc;
}

w_rc_t CommSystem::init_tcp_transport() {
  // Without a configured address the transport listens on the loopback address.
  const char* name = _options.address.empty() ? "127.0.0.1/any" : _options.address.c_str();
  TcpControl* tc = nullptr;
  W_DO(TcpControl::newTcpControl(tc, *this, name));
  W_COERCE(attach_control(tc));
  return RCOK;
}

// Builds the local node's id from the id of the TCP transport, then the node itself. Endpoints can
// be made once _local_node is set, as init_local() treats a missing node as fatal.
w_rc_t CommSystem::init_local_node() {
  MetaTransport* tcp = find_control(Mepid::IP_TCP);
  if (tcp == nullptr) {
    std::cerr << "ERROR: no Tcp Meta Transport!" << std::endl;
    return RC(fcINTERNAL);
  }
  Mepid* tcp_id = nullptr;
  if (tcp->get_mepid(tcp_id).is_error()) {
    std::cerr << "ERROR: no Tcp Mepid!" << std::endl;
    return RC(fcINTERNAL);
  }
  MepidSpec spec(10);
  W_COERCE(spec.add(tcp_id));
  Mepid* nid = nullptr;
  w_rc_t rc = NodeMepid::newNodeMepid(nid, spec);
  // The spec just borrows tcp_id, so it is emptied on success and failure alike before it goes out
  // of scope.
  spec.clear();
  if (rc.is_error()) {
    W_COERCE(tcp_id->destroy());
    return rc;
  }
  NodeMepid* node_id = nid->isNode();
  if (node_id == nullptr) W_FATAL(fcINTERNAL);
  Node* node = new (std::nothrow) Node(*this, *node_id);
  if (node == nullptr) {
    delete nid;
    return RC(fcOUTOFMEMORY);
  }
  // Node and id now refer to each other, and finish_local_node() has to take both apart.
  node_id->setNode(node);
  W_COERCE(attach_node(*node));
  _local_node = node;
  (void)endpoints.insert(node_id);
  return RCOK;
}

// ---- registries ----

Node* CommSystem::find_node(Mepid& id) {
  // The list is circular with nodes as its head, so the walk ends on coming back to the head. Ids
  // are compared with ==, not by address.
  for (CommNodeInfo* n = nodes.next; n != &nodes; n = n->next)
    if (n->me->id() == id) return n->me;
  return nullptr;
}

// Refusing a node that is already linked protects the list and keeps number_nodes equal to its
// length; detach_node() makes the matching test.
w_rc_t CommSystem::attach_node(Node& node) {
  if (node.commInfo().attached()) return RC(ocommINUSE);
  node.commInfo().attach(nodes);
  ++number_nodes;
  return RCOK;
}

w_rc_t CommSystem::detach_node(Node& node) {
  if (!node.commInfo().attached()) return RC(ocommNOTEXIST);
  --number_nodes;
  node.commInfo().detach();
  return RCOK;
}

w_rc_t CommSystem::attach_control(MetaTransport* mt) {
  // A full array is replaced by one with ten more slots, say 20 for 10. The trailing () sets the
  // new slots to null, which finish_transports() relies on when it scans up to max_controls. If
  // memory runs out, the old array stays in use.
  if (number_controls == max_controls) {
    MetaTransport** grown = new (std::nothrow) MetaTransport*[max_controls + 10]();
    if (grown == nullptr) return RC(fcOUTOFMEMORY);
    for (int32_t i = 0; i < max_controls; ++i) grown[i] = controls[i];
    delete[] controls;
    controls = grown;
    max_controls += 10;
  }
  controls[number_controls++] = mt;
  return RCOK;
}

int32_t CommSystem::find_control(MetaTransport* mt) const {
  for (int32_t i = 0; i < number_controls; ++i)
    if (controls[i] == mt) return i;
  return -1;
}

// The last entry moves into the gap, which keeps the used slots contiguous but not their order:
// detaching A from A, B, C leaves C, B. Detaching the last entry just clears its slot.
w_rc_t CommSystem::detach_control(MetaTransport* mt) {
  const int32_t i = find_control(mt);
  if (i < 0) return RC(fcNOTFOUND);
  controls[i] = controls[number_controls - 1];
  controls[--number_controls] = nullptr;
  return RCOK;
}

// Returns the first attached transport of the type, or null if there is none.
MetaTransport* CommSystem::find_control(Mepid::MepidType t) const {
  for (int32_t i = 0; i < number_controls; ++i)
    if (controls[i]->type() == t) return controls[i];
  return nullptr;
}

// ---- local endpoints ----

w_rc_t CommSystem::make_endpoint(Endpoint& ep) {
  // The lock covers the counter, next_local_id, the endpoint table and the node's endpoints, all
  // of which change while an endpoint is made. endpoints_created also counts attempts that fail.
  W_COERCE(lock.acquire());
  ++_stats.endpoints_created;
  LocalMetaEndpoint* mep = nullptr;
  w_rc_t rc = init_local(mep);
  lock.release();
  // The result is checked after the release, because W_DO returns on error and would otherwise
  // leave the lock held.
  W_DO(rc);
  ep.set(mep);
  return RCOK;
}

// Runs with the lock held by make_endpoint(). The new endpoint gets its ids and table entries
// first, then joins the local node.
w_rc_t CommSystem::init_local(LocalMetaEndpoint*& mep) {
  if (_local_node == nullptr) {
    std::cerr << "ACK: local node doesn't exist!" << std::endl;
    W_FATAL(fcINTERNAL);
  }
  W_DO(LocalMetaEndpoint::newLocalMetaEndpoint(mep, *this, *_local_node, next_local_id));
  attach_local(*mep);
  W_COERCE(_local_node->attach_endpoint(*mep));
  // The number advances after success, so a failed creation does not use one up.
  ++next_local_id;
  return RCOK;
}

void CommSystem::init_transport_spec(MepidSpec& spec) {
  for (int32_t i = 0; i < number_controls; ++i) {
    Mepid* id = nullptr;
    w_rc_t rc = controls[i]->get_mepid(id);
    // A transport that answers ocommUNUSED is passed over in silence, and other errors are
    // printed. In both cases the endpoint is still made, without that transport's id.
    if (rc.is_error()) {
      if (rc.err_num() != ocommUNUSED)
        std::cerr << "MetaTransport::get_mepid():" << std::endl << rc << std::endl;
      continue;
    }
    W_COERCE(spec.add(id));
  }
}

// The MepidSpec borrows its members: the endpoint's own local id and each
// transport's id of this process.
w_rc_t CommSystem::create_spec(LocalMetaEndpoint& mep) {
  MepidSpec* spec = new (std::nothrow) MepidSpec(10);
  // A spec that did not get its ten slots is treated like a failed allocation; deleting a null
  // pointer does nothing.
  if (spec == nullptr || spec->max() != 10) {
    delete spec;
    return RC(fcOUTOFMEMORY);
  }
  W_COERCE(spec->add(&mep.mepid()));
  init_transport_spec(*spec);
  mep.setSpec(spec);
  Mepid* remote = nullptr;
  // The remote id is built from the spec, so the local id and the transport ids must all have been
  // added by now.
  w_rc_t rc = RemoteMepid::newRemoteMepid(remote, *spec);
  if (rc.is_error()) {
    std::cerr << "RemoteMepid::newRemoteMepid" << std::endl << rc << std::endl;
    return rc;
  }
  mep.setRemote(remote);
  return RCOK;
}

// Enters the members that agree to be published, and the remote id, into the table, each leading
// to this endpoint. Insert errors are printed but not returned, and the endpoint is marked
// published regardless, so that detach_local() will later undo the work.
w_rc_t CommSystem::publish_spec(LocalMetaEndpoint& mep) {
  MepidSpec* spec = mep.spec() != nullptr ? mep.spec()->isSpec() : nullptr;
  if (spec == nullptr) W_FATAL(fcINTERNAL);
  for (uint32_t i = 0; i < spec->count(); ++i) {
    Mepid* member = spec->get(i);
    if (!member->publish()) continue;
    w_rc_t rc = endpoints.insert(member, &mep);
    if (rc.is_error()) std::cerr << "Can't MepidTable::insert():" << std::endl << rc << std::endl;
  }
  w_rc_t rc = endpoints.insert(mep.remote(), &mep);
  if (rc.is_error()) std::cerr << "Can't MepidTable::insert():" << std::endl << rc << std::endl;
  mep.commInfo().published = true;
  return RCOK;
}

// Mirrors publish_spec() with the same publish() test, so the entries removed are those that were
// entered. It has to run before destroy_spec(), while the ids still exist.
w_rc_t CommSystem::retract_spec(LocalMetaEndpoint& mep) {
  MepidSpec* spec = mep.spec()->isSpec();
  for (uint32_t i = 0; i < spec->count(); ++i) {
    Mepid* member = spec->get(i);
    if (!member->publish()) continue;
    w_rc_t rc = endpoints.remove(member);
    if (rc.is_error()) std::cerr << "Can't MepidTable::remove():" << std::endl << rc << std::endl;
  }
  w_rc_t rc = endpoints.remove(mep.remote());
  if (rc.is_error()) std::cerr << "Can't MepidTable::remove():" << std::endl << rc << std::endl;
  mep.commInfo().published = false;
  return RCOK;
}

// An id that cannot be destroyed is reported and the loop goes on with the rest. Clearing
// afterwards leaves no pointers to destroyed ids in the spec.
w_rc_t CommSystem::finish_transport_spec(MepidSpec& spec) {
  for (uint32_t i = 0; i < spec.count(); ++i) {
    w_rc_t rc = spec.get(i)->destroy();
    if (rc.is_error()) std::cerr << "Can't Destroy id:" << std::endl << rc << std::endl;
  }
  spec.clear();
  return RCOK;
}

w_rc_t CommSystem::destroy_spec(LocalMetaEndpoint& mep) {
  MepidSpec* spec = mep.spec() != nullptr ? mep.spec()->isSpec() : nullptr;
  if (spec == nullptr) W_FATAL(fcINTERNAL);
  // The remote id was made from the spec and goes before the spec's members do. The endpoint's
  // pointers are reset so that it keeps none to deleted objects.
  delete mep.remote();
  mep.setRemote(nullptr);
  W_COERCE(finish_transport_spec(*spec));
  mep.setSpec(nullptr);
  delete spec;
  return RCOK;
}

void CommSystem::attach_local(LocalMetaEndpoint& mep) {
  W_COERCE(create_spec(mep));
  W_COERCE(publish_spec(mep));
}

// The published flag lets this be called twice: after _deactivate_endpoint() has withdrawn the
// ids, the call from finish_local() returns at once instead of removing and destroying them again.
void CommSystem::detach_local(LocalMetaEndpoint& mep) {
  if (!mep.commInfo().published) return;
  W_COERCE(retract_spec(mep));
  W_COERCE(destroy_spec(mep));
}

// ---- text forms ----

w_rc_t CommSystem::make_endpoint(std::istream& in, Endpoint& ep) {
  Mepid* id = nullptr;
  W_DO(Mepid::scan(in, id));
  MetaEndpoint* mep = nullptr;
  if (const Mepid* tcp = id->get_type(Mepid::IP_TCP))
    find_control(Mepid::IP_TCP)->isTcp()->add_member(*tcp->isTcp());
  W_COERCE(lock.acquire());
  w_rc_t rc = init_proxy(id, mep);
  lock.release();
  // ocommEXISTS still counts as success: the freshly scanned id is dropped and ep is set to the
  // endpoint that init_proxy() handed back. When there is no error the id is kept, so it must not
  // be deleted here.
  if (rc.is_error()) {
    delete id;
    if (rc.err_num() != ocommEXISTS) return rc;
  }
  ep.set(mep);
  return RCOK;
}

w_rc_t CommSystem::get_spec(Endpoint ep, std::ostream& out) {
  MetaEndpoint* mep = ep.mep();
  ep.clear();
  // Just a local endpoint that still has its spec can be written out; an empty handle, a proxy or
  // a withdrawn endpoint gets ocommBADGADGET.
  if (mep == nullptr || mep->isLocal() == nullptr || mep->spec() == nullptr)
    return RC(ocommBADGADGET);
  out << *mep->spec();
  if (!out.good()) return RC(ocommUNREADABLE);
  return RCOK;
}

// ---- withdrawal and finishing ----

w_rc_t CommSystem::deactivate_endpoint(MetaEndpoint& mep) {
  W_COERCE(lock.acquire());
  w_rc_t rc = _deactivate_endpoint(mep);
  lock.release();
  return rc;
}

// Withdraws an endpoint's ids from the table but does not delete the endpoint; finish_endpoint()
// does the finishing. The caller holds the lock.
w_rc_t CommSystem::_deactivate_endpoint(MetaEndpoint& mep) {
  // An operation in progress keeps the endpoint alive even at zero references. This refusal is
  // counted in ep_score_used, the one for remaining references is not.
  if (mep.commInfo().in_progress != 0) {
    ++_stats.ep_score_used;
    return RC(ocommINUSE);
  }
  if (mep.refs() != 0) return RC(ocommINUSE);
  if (LocalMetaEndpoint* local = mep.isLocal()) {
    detach_local(*local);
  } else if (ProxyMetaEndpoint* proxy = mep.isProxy()) {
    if (mep.commInfo().published) W_COERCE(retract_proxy_spec(*proxy));
  } else {
    std::cerr << "Warning: ignore deactivation of unknown endpoint type!" << std::endl;
    return RC(fcINTERNAL);
  }
  return RCOK;
}

// A local endpoint is deleted here, so the caller must not use the pointer afterwards.
void CommSystem::finish_endpoint(MetaEndpoint* mep) {
  W_COERCE(lock.acquire());
  if (LocalMetaEndpoint* local = mep->isLocal())
    finish_local(local);
  else if (ProxyMetaEndpoint* proxy = mep->isProxy())
    finish_proxy(proxy);
  else
    std::cerr << "Warning: ignore finish of unknown endpoint type!" << std::endl;
  lock.release();
}

void CommSystem::finish_local(LocalMetaEndpoint* mep) {
  if (_local_node == nullptr) {
    std::cerr << "ACK: local node doesn't exist!" << std::endl;
    W_FATAL(fcINTERNAL);
  }
  // The endpoint leaves the node's list and the table before it is deleted, so neither keeps a
  // pointer to it.
  W_COERCE(_local_node->detach_endpoint(*mep));
  detach_local(*mep);
  delete mep;
}

// Finishing changes the table, so each scan starts again from the top. The
// system's lock is not held: a finished endpoint releases the watchers of its
// death notices, whose withdrawal takes that lock.
void CommSystem::finish_endpoints() {
  // Local endpoints are finished in the first pass, proxies in the second. A pass ends when a
  // whole scan finds no match, which depends on finishing an endpoint taking its entry out of the
  // table.
  for (bool local_pass : {true, false}) {
    for (;;) {
      MetaEndpoint* victim = nullptr;
      MepidTable_i it(endpoints);
      Mepid* id;
      MetaEndpoint* mep;
      while (it.next(id, mep)) {
        // Entries can lack an endpoint: init_local_node() inserts the node's id without one.
        if (mep != nullptr && (local_pass ? id->isLocal() != nullptr : id->isProxy() != nullptr)) {
          victim = mep;
          break;
        }
      }
      if (victim == nullptr) break;
      if (local_pass)
        finish_local(victim->isLocal());
      else
        finish_proxy(victim->isProxy());
    }
  }
}

void CommSystem::finish_nodes() {
  for (CommNodeInfo* n = nodes.next; n != &nodes;) {
    // The successor is read first, because finishing the node unlinks and deletes it.
    CommNodeInfo* next = n->next;
    if (n->me == _local_node)
      finish_local_node(n->me);
    else
      finish_proxy_node(n->me);
    n = next;
  }
}

void CommSystem::finish_local_node(Node* node) {
  W_COERCE(detach_node(*node));
  (void)endpoints.remove(&node->id());
  // The id's address is fetched while the node still exists. The id is deleted last, since the
  // node was constructed with a reference to it.
  NodeMepid* id = &node->id();
  delete node;
  delete id;
  _local_node = nullptr;
}

void CommSystem::finish_transports() {
  // Scans the whole array and skips empty slots. The result of shutdown() is ignored, so one
  // failing transport does not keep the others from ending. The array itself is left to the
  // destructor.
  for (int32_t i = 0; i < max_controls; ++i) {
    if (controls[i] == nullptr) continue;
    (void)controls[i]->shutdown();
    controls[i] = nullptr;
  }
  number_controls = 0;
}

// Messages nobody received and notices nobody cancelled hold references to
// endpoints, the port a message waits at included. They go while every
// endpoint is whole: finishing an endpoint that still held them would give
// references back to endpoints finished before it, or to itself. Dropping
// may finish endpoints (and change the table), so each scan starts again.
void CommSystem::drop_pending() {
  for (;;) {
    MetaEndpoint* victim = nullptr;
    MepidTable_i it(endpoints);
    Mepid* id;
    MetaEndpoint* mep;
    while (victim == nullptr && it.next(id, mep)) {
      if (mep == nullptr) continue;
      LocalMetaEndpoint* local = mep->isLocal();
      // Queued messages exist just at local endpoints, but notices are looked for at both kinds.
      if ((local != nullptr && local->queued() != 0) || mep->notice_count() != 0) victim = mep;
    }
    if (victim == nullptr) return;
    // Held meanwhile: what is dropped may carry its last reference.
    W_COERCE(victim->acquire());
    if (LocalMetaEndpoint* local = victim->isLocal()) local->drop_messages();
    victim->drop_notices();
    W_COERCE(victim->release());
  }
}

// Endpoints go before nodes because finish_local() needs the local node, and nodes go before the
// delete because the destructor insists on an empty list. The object must come from new, and the
// caller's pointer is invalid afterwards. It also works after a partial start-up, where some steps
// find nothing to do.
w_rc_t CommSystem::shutdown() {
  drop_pending();
  finish_endpoints();
  finish_nodes();
  finish_transports();
  delete this;
  return RCOK;
}

// ---- printing ----

void CommSystem::Stats::print(std::ostream& o) const {
  if (receives != 0) o << receives << " recv";
  const struct {
    uint32_t value;
    const char* label;
  } counters[] = {{no_destination, " no_dest"},       {dead_destination, " dead_dest"},
                  {no_dest_boxes, " no_dest_box"},    {boxes_received, " box_recv"},
                  {endpoints_received, " ep_recv"},   {new_endpoints_received, " new_ep_recv"},
                  {endpoints_created, " ep_created"}, {ep_score_used, " ep_score_hits"},
                  {foreign_endpoints, " foreign_ep"}};
  // Counters at zero are left out: 3 receives and 2 created endpoints print as "3 recv, 2
  // ep_created".
  for (const auto& c : counters)
    if (c.value != 0) o << ", " << c.value << c.label;
}

// Prints the totals, the endpoint table, the transports by array index, and then each node with
// its endpoints. It takes no lock itself.
void CommSystem::print(std::ostream& o) const {
  char text[96];
  std::snprintf(text, sizeof text, "CommSystem(%#lx, %d MetaTransports, %d Nodes, ",
                reinterpret_cast<unsigned long>(this), number_controls, number_nodes);
  o << text;
  _stats.print(o);
  o << std::endl << "  " << endpoints << std::endl;
  for (int32_t i = 0; i < number_controls; ++i) o << "  " << i << ": " << *controls[i] << std::endl;
  int i = 0;
  for (const CommNodeInfo* n = nodes.next; n != &nodes; n = n->next, ++i) {
    o << "  " << i << ": " << *n->me << std::endl;
    n->me->print_endpoints(o);
    o << std::endl;
  }
  o << ")";
}

std::ostream& operator<<(std::ostream& o, const CommSystem& cs) {
  cs.print(o);
  return o;
}
