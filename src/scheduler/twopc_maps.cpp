// ep_map and tid_map.
#include "twopc_maps.h"

#include <cstring>
#include <iostream>

#include "w_base.h"
#include "w_endian.h"
#include "w_error.h"

// Keeps two lookups: participant numbers to endpoints, and global transaction ids to local ones.
// An ep_map fills its slots in order from 0, so a participant's number is its slot index; storing
// a valid endpoint takes a reference, which is given back when the slot is replaced or the map
// cleared. name2endpoint takes a further reference that the caller has to release. A tid_map
// hashes an id to one chain of a static table, and add, remove and gtid2tid walk that chain under
// the object's mutex.
server_handle_t ep_map::name_of(int32_t n) {
  server_handle_t name;
  uint8_t b[4];
  w_be::store32(b, static_cast<uint32_t>(n));
  name.append(b, 4);
  return name;
}

ep_map::~ep_map() { clear(); }

// The assignment begins with clear(), which relies on _count already being 0 from its in-class
// initializer.
ep_map::ep_map(const ep_map& o) : _endpoints(initial_slots) { *this = o; }

ep_map& ep_map::operator=(const ep_map& o) {
  // Self-assignment has to stop here, because clear() would empty the source before it is copied.
  if (this == &o) return *this;
  clear();
  for (int32_t i = 0; i < o._count; ++i) {
    Endpoint ep;
    (void)o._endpoints.get(static_cast<uint32_t>(i), ep);
    W_COERCE(_endpoints.set(static_cast<uint32_t>(i), ep));
    // The copy holds references of its own, so clearing one map leaves the other's endpoints held.
    if (ep.isValid()) W_COERCE(ep.acquire());
  }
  _count = o._count;
  return *this;
}

w_rc_t ep_map::add(int32_t n, const Endpoint& ep) {
  // With two endpoints stored only n = 2 is accepted, which keeps the numbers contiguous.
  if (n != _count) return RC(fcNOTFOUND);
  W_DO(_endpoints.set(static_cast<uint32_t>(n), ep));
  if (ep.isValid()) W_COERCE(ep.acquire());
  ++_count;
  return RCOK;
}

w_rc_t ep_map::update(int32_t n, const Endpoint& ep) {
  if (n < 0 || n >= _count) return RC(fcNOTFOUND);
  Endpoint old;
  (void)_endpoints.get(static_cast<uint32_t>(n), old);
  // The new reference is taken before the old one is dropped, so replacing an endpoint with itself
  // cannot bring its count to zero in between.
  if (ep.isValid()) W_COERCE(ep.acquire());
  W_DO(_endpoints.set(static_cast<uint32_t>(n), ep));
  if (old.isValid()) W_COERCE(old.release());
  return RCOK;
}

w_rc_t ep_map::name2endpoint(const server_handle_t& name, Endpoint& ep) {
  // Only a 4-byte name holds a number; reading 4 bytes of a shorter one
  // would take bytes past its length.
  if (name.length() != 4 || _count == 0) return RC(fcNOTFOUND);
  const int32_t n = static_cast<int32_t>(w_be::load32(name.data_at_offset(0)));
  // The lower bound matters too: the name bytes ff ff ff ff decode to -1.
  if (n < 0 || n >= _count) return RC(fcNOTFOUND);
  w_rc_t rc = _endpoints.get(static_cast<uint32_t>(n), ep);
  if (rc.is_error()) return rc.add_trace_info(__FILE__, __LINE__);
  W_COERCE(ep.acquire());
  return RCOK;
}

w_rc_t ep_map::endpoint2name(const Endpoint& ep, server_handle_t& name) {
  name.set_length(0);
  for (int32_t i = 0; i < _count; ++i) {
    Endpoint slot;
    if (_endpoints.get(static_cast<uint32_t>(i), slot).is_error()) continue;
    if (slot == ep) {
      name = name_of(i);
      return RCOK;
    }
  }
  return RC(fcNOTFOUND);
}

void ep_map::clear() {
  for (int32_t i = 0; i < _count; ++i) {
    Endpoint ep;
    if (_endpoints.get(static_cast<uint32_t>(i), ep).is_error()) continue;
    if (ep.refs() > 3) std::cerr << "WARNING: clearing map with #refs>3: " << ep << "\n";
    W_COERCE(ep.release());
  }
  _endpoints.clear();
  _count = 0;
}

// ---------------------------------------------------------------- tid_map

tid_map::_map* tid_map::__table[tid_map::buckets] = {};
tid_map* shared_xct_table = nullptr;

uint8_t tid_map::hash(const gtid_t& g) {
  uint8_t h = 0;
  // The clamp keeps the loop inside the id's storage when its length is larger than capacity.
  const uint32_t n = g.length() <= gtid_t::capacity ? g.length() : gtid_t::capacity;
  for (uint32_t i = 0; i < n; ++i) h ^= *g.data_at_offset(i);
  return h;
}

bool tid_map::equal(const gtid_t& a, const gtid_t& b) {
  return a.length() == b.length() && a.length() <= gtid_t::capacity &&
         std::memcmp(a.data_at_offset(0), b.data_at_offset(0), a.length()) == 0;
}

w_rc_t tid_map::add(const gtid_t& g, const tid_t& t) {
  W_COERCE(_mutex.acquire());
  // The mask selects a bucket only because buckets is a power of two: hash 0x56 & 15 is bucket 6.
  _map*& head = __table[hash(g) & (buckets - 1)];
  bool found = false;
  // Search and insertion share one hold of the mutex, so two adds of the same id through this map
  // cannot both miss it.
  for (_map* e = head; e != nullptr; e = e->link) found = found || equal(e->gtid, g);
  if (!found) {
    auto* e = new _map;
    e->gtid = g;
    e->tid = t;
    e->link = head;
    head = e;
  }
  _mutex.release();
  return RCOK;
}

w_rc_t tid_map::remove(const gtid_t& g, const tid_t& t) {
  W_COERCE(_mutex.acquire());
  _map* found = nullptr;
  // p addresses the link leading to an entry, so the bucket head and a later entry are unlinked by
  // the same assignment.
  for (_map** p = &__table[hash(g) & (buckets - 1)]; *p != nullptr; p = &(*p)->link) {
    if (equal((*p)->gtid, g)) {
      found = *p;
      *p = found->link;
      break;
    }
  }
  _mutex.release();
  // The entry is already off its chain, so the mutex is not held for the check and the delete.
  if (found != nullptr) {
    w_assert(found->tid == t);
    delete found;
  }
  return RCOK;
}

w_rc_t tid_map::gtid2tid(const gtid_t& g, tid_t& t) {
  W_COERCE(_mutex.acquire());
  for (const _map* e = __table[hash(g) & (buckets - 1)]; e != nullptr; e = e->link) {
    if (equal(e->gtid, g)) {
      t = e->tid;
      _mutex.release();
      return RCOK;
    }
  }
  _mutex.release();
  return RC(fcNOTFOUND);
}

std::vector<gtid_t> tid_map::ids() {
  std::vector<gtid_t> out;
  // The ids are copied out, so the caller can walk the result, and remove entries meanwhile,
  // without holding the mutex.
  W_COERCE(_mutex.acquire());
  for (const _map* head : __table)
    for (const _map* e = head; e != nullptr; e = e->link) out.push_back(e->gtid);
  _mutex.release();
  return out;
}

void tid_map::dump(std::ostream& o) const {
  for (const _map* head : __table) {
    for (const _map* e = head; e != nullptr; e = e->link) {
      o << "    ";
      e->gtid.print(o);
      o << " <--> " << e->tid.high << "." << e->tid.low << "\n";
    }
  }
}

tid_map::~tid_map() {
  // head is a reference, so the loop empties the static table itself and leaves each bucket null
  // for a later tid_map.
  for (_map*& head : __table) {
    while (head != nullptr) {
      _map* e = head;
      head = e->link;
      std::cerr << " unexpected remaining entry ";
      e->gtid.print(std::cerr);
      std::cerr << "\n";
      delete e;
    }
  }
}
