// Proxy endpoints and their ids; the id box built from an endpoint box for
// the wire.
#include "proxy_endpoint.h"

#include <cstdio>
#include <iostream>
#include <new>

#include "comm_errors.h"
#include "node.h"
#include "transport.h"
#include "wire.h"

void ProxyMepid::print(std::ostream& o) const {
  char text[40];
  std::snprintf(text, sizeof text, "[proxy:%#lx]", reinterpret_cast<unsigned long>(_proxy));
  o << text;
}

ProxyMetaEndpoint::ProxyMetaEndpoint(CommSystem& system, Node& node, Mepid* id)
    : MetaEndpoint(system, node), _mepid(this) {
  setSpec(id);
}

ProxyMetaEndpoint::~ProxyMetaEndpoint() {
  delete remote();
  delete spec();
}

w_rc_t ProxyMetaEndpoint::newProxyMetaEndpoint(ProxyMetaEndpoint*& out, CommSystem& system,
                                               Node& node, Mepid* id) {
  out = new (std::nothrow) ProxyMetaEndpoint(system, node, id);
  return out ? RCOK : RC(fcOUTOFMEMORY);
}

w_rc_t ProxyMetaEndpoint::send(Message& msg, const EndpointBox& box) {
  Buffer* buffer = dynamic_cast<Buffer*>(&msg);
  // Forwarding a message still on another connection is not defined.
  if (buffer == nullptr) return RC(ocommBADGADGET);
  // Held so that no carried endpoint goes away while its id is taken; no
  // reference travels to the peer, which makes its own proxies.
  W_COERCE(box.acquire());
  MepidBox* ids = nullptr;
  if (box.count() != 0) {
    ids = new (std::nothrow) MepidBox(box);
    if (ids == nullptr || ids->size() != box.size()) {
      delete ids;
      W_COERCE(box.release());
      return RC(fcOUTOFMEMORY);
    }
  }
  W_COERCE(box.release());
  W_COERCE(lock.acquire());
  if (_is_dead()) {
    lock.release();
    delete ids;
    return RC(ocommDEAD);
  }
  ++messages_sent;
  lock.release();
  // The proxy's lock is not held while the send waits for credit or for the
  // socket: a reader handing on a message that carries this proxy takes it.
  w_rc_t rc = node().send(*this, *buffer, ids);
  // A peer only unreachable for now is tried again by a later send.
  if (rc.is_error() && rc.err_num() == ocommDEAD && node().isDead()) {
    W_COERCE(lock.acquire());
    make_dead("peer dead");
    lock.release();
  }
  delete ids;
  return rc;
}

w_rc_t ProxyMetaEndpoint::send_buffer(Buffer* buf, const EndpointBox& box) {
  W_DO(send(*buf, box));
  delete buf;
  return RCOK;
}

w_rc_t ProxyMetaEndpoint::receive(Buffer&, EndpointBox&, Origin*) { return RC(ocommUNUSABLE); }

w_rc_t ProxyMetaEndpoint::receive_buffer(Buffer*&, EndpointBox&, Origin*) {
  return RC(ocommUNUSABLE);
}

void ProxyMetaEndpoint::print(std::ostream& o) const {
  o << "ProxyEndpoint(";
  _print(o);
  if (messages_sent != 0) o << ", " << messages_sent << " messages_sent";
  o << ")";
}

// Each slot names the carried endpoint's own id, not a copy.
MepidBox::MepidBox(const EndpointBox& box) : MepidBox(box.size()) {
  for (uint32_t i = 0; i < _size; ++i) {
    MetaEndpoint* mep = nullptr;
    w_rc_t rc = box.snoop(i, mep);
    if (!rc.is_error()) {
      _lists[i] = mep->spec();
    } else if (rc.err_num() != fcNOTFOUND) {
      std::cerr << "Box::snoop(0):" << std::endl << rc << std::endl;
    }
  }
}

w_rc_t Transport::connect_id(Mepid&, Mepid*&) { return RCOK; }

void Transport::print(std::ostream& o) const {
  char text[40];
  std::snprintf(text, sizeof text, "Transport(%#lx)", reinterpret_cast<unsigned long>(this));
  o << text;
}

void Transport::tell_node() {
  if (_node != nullptr) _node->transport_died();
}

std::ostream& operator<<(std::ostream& o, const Transport& t) {
  t.print(o);
  return o;
}
