// Reference counting, death and death notices of meta-endpoints; the Endpoint
// handle's forwarding operations and the endpoint boxes' reference walks.
#include "meta_endpoint.h"

#include <cstdio>
#include <iostream>
#include <new>

#include "comm_errors.h"
#include "node.h"

// Gives the list head's message reference something to bind to; the head is a list anchor and is
// not sent.
Buffer MetaEndpoint::null_buffer;

// The head of the notice list is itself a DeathNotice naming this endpoint. The count starts at 1
// without a call to tell_node, so the node hears nothing of that first reference from here.
MetaEndpoint::MetaEndpoint(CommSystem& system, Node& node)
    : notices(*this, null_buffer), _node_info(this), _system(system), _node(node) {}

// Notices still on the list are dropped unsent, but each holds a reference to its watcher that
// must be given back. No lock is taken, so nobody else may be using the endpoint by now.
MetaEndpoint::~MetaEndpoint() {
  while (notices.next != &notices) {
    DeathNotice* n = notices.next;
    detach_notice(n);
    W_COERCE(n->endpoint.release());
    delete n;
  }
}

void MetaEndpoint::tell_node(bool acquired) { _node.change(*this, acquired, _dead); }

w_rc_t MetaEndpoint::acquire() {
  W_COERCE(lock.acquire());
  // Only the step from 0 to 1 is news for the node; going from 2 to 3 stays quiet. The decision is
  // made under the lock and the node is told after it is released.
  const bool first = _refs++ == 0;
  lock.release();
  if (first) tell_node(true);
  return RCOK;
}

// The last reference is refused with ocommINUSE while death notices are pending, and the count
// stays 1; stop_notify or drop_notices has to clear them first. A count of 0 gives ocommUNUSABLE
// instead of going negative.
w_rc_t MetaEndpoint::release() {
  W_COERCE(lock.acquire());
  w_rc_t rc;
  bool last = false;
  if (_refs == 0)
    rc = RC(ocommUNUSABLE);
  else if (_refs == 1 && num_notices != 0)
    rc = RC(ocommINUSE);
  else
    last = --_refs == 0;
  lock.release();
  if (rc.is_error()) {
    std::cerr << "RELEASE error:" << std::endl << rc << std::endl;
    return rc;
  }
  if (last) tell_node(false);
  return RCOK;
}

// The caller holds the lock and must call tell_node itself if last comes back true. The endpoint
// dies whatever the count: with 3 references it is dead and 2 remain for their holders to give
// back. On a dead endpoint this just drops one reference.
w_rc_t MetaEndpoint::_destroy(bool& last) {
  last = false;
  if (_refs == 0) return RC(ocommUNUSABLE);
  // Dies before the count drops, so the caller's reference still stands while obituary lets go of
  // the lock to send.
  if (!_dead) die();
  last = --_refs == 0;
  return RCOK;
}

w_rc_t MetaEndpoint::destroy() {
  W_COERCE(lock.acquire());
  bool last;
  w_rc_t rc = _destroy(last);
  lock.release();
  // _destroy sets last on its error path too, so a refused call does not reach the node.
  if (last) tell_node(false);
  return rc;
}

uint32_t MetaEndpoint::refs() {
  W_COERCE(lock.acquire());
  const uint32_t r = static_cast<uint32_t>(_refs);
  lock.release();
  return r;
}

bool MetaEndpoint::isDead() {
  W_COERCE(lock.acquire());
  const bool d = _dead || _node.unreachable();
  lock.release();
  return d;
}

bool MetaEndpoint::canAcquire() {
  W_COERCE(lock.acquire());
  // The test and the increment happen under one hold of the lock, so the endpoint cannot die
  // between them.
  const bool ok = !_dead;
  if (ok) ++_refs;
  lock.release();
  return ok;
}

// Runs the subclass hook without marking the endpoint dead or sending notices.
void MetaEndpoint::abort(int err) {
  W_COERCE(lock.acquire());
  _abort(err);
  lock.release();
}

void MetaEndpoint::node_died() {
  W_COERCE(lock.acquire());
  // The references stay as they are; their holders still have to release them.
  if (!_dead) die();
  lock.release();
}

// The node is unreachable already, so no notice is added meanwhile.
void MetaEndpoint::node_unreachable() {
  W_COERCE(lock.acquire());
  if (!_dead) {
    // The dead flag stays clear although the hook receives ocommDEAD. The notices are used up, so
    // a watcher must call notify again to hear of a later death.
    _abort(ocommDEAD);
    obituary();
  }
  lock.release();
}

void MetaEndpoint::make_dead(const char*) {
  if (!_dead) die();
}

void MetaEndpoint::die() {
  // Set before the notices go out: obituary releases the lock around each send, and during that
  // time notify and canAcquire must already refuse. Callers test the flag first, so an endpoint
  // dies once.
  _dead = true;
  _abort(ocommDEAD);
  obituary();
}

// Matches by the watcher's address, with the lock held by the caller. The list is circular, so
// coming back to the head means not found.
MetaEndpoint::DeathNotice* MetaEndpoint::find_notice(MetaEndpoint* who) {
  for (DeathNotice* n = notices.next; n != &notices; n = n->next)
    if (&n->endpoint == who) return n;
  return nullptr;
}

void MetaEndpoint::attach_notice(DeathNotice* n) {
  n->attach(notices);
  // The count must change together with the list, because release refuses the last reference by
  // looking at num_notices alone.
  ++num_notices;
}

void MetaEndpoint::detach_notice(DeathNotice* n) {
  n->detach();
  --num_notices;
}

w_rc_t MetaEndpoint::notify(MetaEndpoint& who, Buffer& msg) {
  // Only endpoints of this process can receive death notices.
  if (&who == this || who.isProxy() != nullptr) return RC(ocommBADGADGET);
  W_COERCE(lock.acquire());
  // An unreachable node's endpoints told their watchers already.
  if (_dead || _node.unreachable()) {
    lock.release();
    return RC(ocommDEAD);
  }
  // Takes the reference the notice will hold, so from here each failing path must give it back.
  // The watcher's lock is taken while this endpoint's lock is held, one reason why an endpoint
  // watching itself is refused above.
  if (!who.canAcquire()) {
    lock.release();
    return RC(ocommBADGADGET);
  }
  if (find_notice(&who) != nullptr) {
    lock.release();
    // Done after unlocking, since releasing a last reference makes the watcher tell its node.
    W_COERCE(who.release());
    return RC(ocommEXISTS);
  }
  // The nothrow form turns lack of memory into an error return, so the lock and the watcher's
  // reference can still be given back.
  DeathNotice* n = new (std::nothrow) DeathNotice(who, msg);
  if (n == nullptr) {
    lock.release();
    W_COERCE(who.release());
    return RC(fcOUTOFMEMORY);
  }
  attach_notice(n);
  lock.release();
  return RCOK;
}

w_rc_t MetaEndpoint::stop_notify(MetaEndpoint& who) {
  W_COERCE(lock.acquire());
  if (_dead) {
    lock.release();
    return RC(ocommDEAD);
  }
  DeathNotice* n = find_notice(&who);
  // Also the outcome when the node was unreachable and obituary has already taken the notice,
  // since the dead flag is clear in that case.
  if (n == nullptr) {
    lock.release();
    return RC(ocommNOTEXIST);
  }
  // Once off the list the notice belongs to this call alone, so the release and the delete can
  // follow without the lock.
  detach_notice(n);
  lock.release();
  W_COERCE(who.release());
  delete n;
  return RCOK;
}

void MetaEndpoint::drop_notices() {
  W_COERCE(lock.acquire());
  while (notices.next != &notices) {
    DeathNotice* n = notices.next;
    detach_notice(n);
    // The lock is let go because the watcher's release takes locks of its own. The loop starts
    // again from the head each time, so no saved position can go stale if the list changes
    // meanwhile.
    lock.release();
    W_COERCE(n->endpoint.release());
    delete n;
    W_COERCE(lock.acquire());
  }
  lock.release();
}

// Each watcher receives its own buffer with this endpoint in slot 0; the
// watcher's send takes the reference the receiver will own. Each notice is
// off the list before its send: no notice is added meanwhile (notify refuses
// a dead or unreachable endpoint), and one that stop_notify looks for then is
// gone already.
void MetaEndpoint::obituary() {
  EndpointBox box(16);
  W_COERCE(box.set(0, Endpoint(this)));
  while (notices.next != &notices) {
    DeathNotice* n = notices.next;
    detach_notice(n);
    // The send takes a reference to this endpoint for the receiver, which needs this same lock;
    // holding it here would block the send on itself.
    lock.release();
    w_rc_t rc = n->endpoint.send(n->message, box);
    // Taken back before the list is looked at again; the callers also expect to hold it when this
    // returns.
    W_COERCE(lock.acquire());
    if (rc.is_error() && rc.err_num() == ocommDEAD)
      std::fprintf(stderr, "Error: MetaEndpoint(%#lx): notify endpoint %#lx is dead!\n",
                   reinterpret_cast<unsigned long>(this),
                   reinterpret_cast<unsigned long>(&n->endpoint));
    W_COERCE(n->endpoint.release());
    delete n;
  }
  box.clear();
}

// Reads the fields without locking. A dead endpoint with 2 references, no notices and a cached,
// detached node entry prints its address followed by ", 2 refs, dead, cached".
void MetaEndpoint::_print(std::ostream& o) const {
  char text[64];
  std::snprintf(text, sizeof text, "%#lx, %d refs", reinterpret_cast<unsigned long>(this), _refs);
  o << text;
  if (_dead) o << ", dead";
  if (num_notices != 0) o << ", " << num_notices << " notices";
  _comm_info.print(o);
  _node_info.print(o);
}

void MetaEndpoint::print(std::ostream& o) const {
  o << "MetaEndpoint(";
  _print(o);
  o << ")";
}

std::ostream& operator<<(std::ostream& o, const MetaEndpoint& m) {
  m.print(o);
  return o;
}

void CommEndpointInfo::print(std::ostream& o) const {
  if (in_progress != 0) o << ", " << in_progress << " in_progress";
  if (published) o << ", pub";
}

void NodeEndpointInfo::print(std::ostream& o) const {
  if (attached()) o << ", att";
  // Indexed by Status, so the order must follow the enum's values 0, 1 and 2; a new status needs
  // its name here.
  static const char* const names[] = {", unused", ", cached", ", inuse"};
  o << names[status];
}

// ---- Endpoint handles ----

w_rc_t Endpoint::send(Buffer& buf, EndpointBox& box) const {
  if (_mep == nullptr) return RC(ocommUNUSABLE);
  return _mep->send(buf, box);
}

w_rc_t Endpoint::send_buffer(Buffer*& buf, EndpointBox& box) const {
  if (_mep == nullptr) return RC(ocommUNUSABLE);
  // Returns at once on an error, leaving buf with the caller. It is set to null only after
  // success, when the buffer has been handed over.
  W_DO(_mep->send_buffer(buf, box));
  buf = nullptr;
  return RCOK;
}

w_rc_t Endpoint::receive(Buffer& buf, EndpointBox& box, Origin* from) const {
  if (_mep == nullptr) return RC(ocommUNUSABLE);
  return _mep->receive(buf, box, from);
}

w_rc_t Endpoint::receive_buffer(Buffer*& buf, EndpointBox& box, Origin* from) const {
  if (_mep == nullptr) return RC(ocommUNUSABLE);
  return _mep->receive_buffer(buf, box, from);
}

w_rc_t Endpoint::acquire() const {
  if (_mep == nullptr) return RC(ocommUNUSABLE);
  return _mep->acquire();
}

w_rc_t Endpoint::release() const {
  if (_mep == nullptr) return RC(ocommUNUSABLE);
  return _mep->release();
}

w_rc_t Endpoint::destroy() {
  if (_mep == nullptr) return RC(ocommUNUSABLE);
  // The handle keeps its pointer afterwards, so the caller must not use it again if that was the
  // last reference.
  return _mep->destroy();
}

// An empty handle counts as having no references, and isDead below reports it as dead, so neither
// query needs a check first.
uint32_t Endpoint::refs() const { return _mep == nullptr ? 0 : _mep->refs(); }

bool Endpoint::isDead() const { return _mep == nullptr || _mep->isDead(); }

w_rc_t Endpoint::notify(Endpoint& who, Buffer& msg) {
  if (_mep == nullptr) return RC(ocommUNUSABLE);
  // The codes tell the two empty handles apart: ocommUNUSABLE for the watched one, ocommNOTEXIST
  // for the watcher.
  if (who._mep == nullptr) return RC(ocommNOTEXIST);
  return _mep->notify(*who._mep, msg);
}

w_rc_t Endpoint::stop_notify(Endpoint& who) {
  if (_mep == nullptr) return RC(ocommUNUSABLE);
  if (who._mep == nullptr) return RC(ocommNOTEXIST);
  return _mep->stop_notify(*who._mep);
}

void Endpoint::print(std::ostream& o) const {
  if (_mep == nullptr || _mep->spec() == nullptr)
    o << "[empty endpoint]";
  else
    o << *_mep->spec();
}

std::ostream& operator<<(std::ostream& o, const Endpoint& ep) {
  ep.print(o);
  return o;
}

// ---- origins ----

bool Origin::is_home_of(const Endpoint& ep) const {
  MetaEndpoint* mep = ep._mep;
  if (mep == nullptr) return false;
  // An origin in this process matches an endpoint that is local. A remote one matches a proxy
  // whose node has the same address and the same port, so two processes on one host stay distinct.
  if (!_remote) return mep->isLocal() != nullptr;
  if (mep->isProxy() == nullptr) return false;
  const TcpMepid& home = mep->node().id().id();
  return home.address() == _address && home.port() == _port;
}

void Origin::print(std::ostream& o) const {
  if (!_remote) {
    o << "[this process]";
    return;
  }
  o << TcpMepid(_address, _port);
}

std::ostream& operator<<(std::ostream& o, const Origin& from) {
  from.print(o);
  return o;
}

// ---- endpoint boxes' reference walks ----

template <typename Op>
w_rc_t EndpointBox::walk(const char* what, Op op) const {
  // A failure does not stop the walk or undo earlier steps: if slot 1 of three fails, slots 0 and
  // 2 have still been changed. The single errors go to stderr and the caller gets one
  // ocommBADGADGET. Empty slots are skipped.
  bool failed = false;
  for (uint32_t i = 0; i < _size; ++i) {
    if (!_points[i].isValid()) continue;
    w_rc_t rc = op(_points[i]);
    if (rc.is_error()) {
      std::fprintf(stderr, "Warning: EndpointBox::%s #%d:\n", what, static_cast<int>(i));
      std::cerr << rc << std::endl;
      failed = true;
    }
  }
  return failed ? RC(ocommBADGADGET) : RCOK;
}

w_rc_t EndpointBox::acquire() const {
  return walk("acquire", [](const Endpoint& ep) { return ep.acquire(); });
}

w_rc_t EndpointBox::release() const {
  return walk("release", [](const Endpoint& ep) { return ep.release(); });
}

w_rc_t EndpointBox::destroy() const {
  return walk("destroy", [](const Endpoint& ep) {
    // Endpoint::destroy is not const while the walk passes const handles; the copy refers to the
    // same meta-endpoint, so the call still reaches the shared object.
    Endpoint copy = ep;
    return copy.destroy();
  });
}
