// The node-name and transaction-id maps of two-phase commit; see twopc_map.h.
#include "dist/twopc_map.h"

#include <algorithm>

#include "w_endian.h"
#include "w_error.h"

// Keeps two mutex-guarded maps, node numbers to endpoints and global to local transaction ids. The
// endpoint map owns one reference per entry: add takes it, and replacement, remove or destruction
// gives it back. name2endpoint takes a further one, which its caller must release. The destructor
// takes no lock, so no other thread may still be using the map.
node_ep_map::~node_ep_map() {
  for (auto& [node, ep] : _eps) W_COERCE(ep.release());
}

server_handle_t node_ep_map::name_of(uint32_t node) {
  uint8_t b[4];
  w_be::store32(b, node);
  server_handle_t name;
  name.append(b, sizeof b);
  return name;
}

bool node_ep_map::node_of(const server_handle_t& name, uint32_t& node) {
  // Checked first because load32 reads four bytes; on failure node keeps its old value.
  if (name.length() != 4) return false;
  node = w_be::load32(name.data_at_offset(0));
  return true;
}

w_rc_t node_ep_map::add(uint32_t node, const Endpoint& ep) {
  // Taken before the old reference is dropped, so adding the same endpoint again never lets the
  // count touch zero. A failure here leaves the map unchanged.
  W_DO(ep.acquire());
  W_COERCE(_mutex.acquire());
  // try_emplace leaves an existing entry alone, so the replaced endpoint can still be read from
  // it.
  auto [it, fresh] = _eps.try_emplace(node, ep);
  const Endpoint old = fresh ? Endpoint() : it->second;
  it->second = ep;
  _mutex.release();
  if (old.isValid()) W_COERCE(old.release());
  return RCOK;
}

w_rc_t node_ep_map::remove(uint32_t node) {
  W_COERCE(_mutex.acquire());
  auto it = _eps.find(node);
  if (it == _eps.end()) {
    _mutex.release();
    return RC(fcNOTFOUND);
  }
  // Copied out because erase destroys the entry that holds it.
  const Endpoint old = it->second;
  _eps.erase(it);
  _mutex.release();
  W_COERCE(old.release());
  return RCOK;
}

w_rc_t node_ep_map::name2endpoint(const server_handle_t& name, Endpoint& ep) {
  uint32_t node = 0;
  if (!node_of(name, node)) return RC(fcNOTFOUND);
  W_COERCE(_mutex.acquire());
  auto it = _eps.find(node);
  const Endpoint found = it == _eps.end() ? Endpoint() : it->second;
  _mutex.release();
  if (!found.isValid()) return RC(fcNOTFOUND);
  W_DO(found.acquire());
  ep = found;
  return RCOK;
}

w_rc_t node_ep_map::endpoint2name(const Endpoint& ep, server_handle_t& name) {
  W_COERCE(_mutex.acquire());
  // A linear scan in node order: an endpoint registered under 3 and 7 is named 3.
  auto it = std::find_if(_eps.begin(), _eps.end(), [&](const auto& e) { return e.second == ep; });
  const bool found = it != _eps.end();
  const uint32_t node = found ? it->first : 0;
  _mutex.release();
  if (!found || !ep.isValid()) return RC(fcNOTFOUND);
  name = name_of(node);
  return RCOK;
}

std::string node_tid_map::key_of(const gtid_t& g) {
  // The explicit length keeps zero bytes in the key and makes ids of different lengths differ.
  return std::string(reinterpret_cast<const char*>(g.data_at_offset(0)),
                     std::min(g.length(), gtid_t::capacity));
}

w_rc_t node_tid_map::add(const gtid_t& g, const tid_t& t) {
  W_COERCE(_mutex.acquire());
  // The first mapping wins: adding 6.0 where 5.0 is mapped keeps 5.0 and still reports success.
  _tids.try_emplace(key_of(g), t);
  _mutex.release();
  return RCOK;
}

w_rc_t node_tid_map::remove(const gtid_t& g, const tid_t& t) {
  W_COERCE(_mutex.acquire());
  w_rc_t rc;
  auto it = _tids.find(key_of(g));
  if (it != _tids.end()) {
    if (it->second == t) {
      _tids.erase(it);
    } else {
      rc = RC(fcINTERNAL);
    }
  }
  _mutex.release();
  return rc;
}

w_rc_t node_tid_map::gtid2tid(const gtid_t& g, tid_t& t) {
  W_COERCE(_mutex.acquire());
  auto it = _tids.find(key_of(g));
  const bool found = it != _tids.end();
  if (found) t = it->second;
  _mutex.release();
  return found ? RCOK : RC(fcNOTFOUND);
}
