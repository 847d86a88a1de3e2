// The storage manager's own maps for its tests, peer programs and
// benchmarks: node names to the endpoints of their two-phase-commit ports
// (node_ep_map), and a node's global to local transaction ids
// (node_tid_map). Both implement the abstract maps of participant.h. The
// server gives the roles the maps of cluster communication (src/scheduler).
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "dist/participant.h"
#include "sthread.h"

// A node's name is its number as a 4-byte server_handle_t, big-endian like
// everything that travels between nodes. The map holds one reference on
// every endpoint it keeps.
class node_ep_map : public name_ep_map {
 public:
  node_ep_map() = default;
  ~node_ep_map() override;
  node_ep_map(const node_ep_map&) = delete;
  node_ep_map& operator=(const node_ep_map&) = delete;

  static server_handle_t name_of(uint32_t node);
  // False for a name that is not 4 bytes long.
  static bool node_of(const server_handle_t& name, uint32_t& node);

  // Registers `ep` (taking a reference on it) under `node`, replacing and
  // releasing what was there.
  w_rc_t add(uint32_t node, const Endpoint& ep);
  // Forgets `node`; fcNOTFOUND when it has no endpoint.
  w_rc_t remove(uint32_t node);

  w_rc_t name2endpoint(const server_handle_t& name, Endpoint& ep) override;
  w_rc_t endpoint2name(const Endpoint& ep, server_handle_t& name) override;

 private:
  smutex_t _mutex{"node_ep_map"};
  std::map<uint32_t, Endpoint> _eps;
};

// Under a mutex, so that the threads that join global transactions and the
// subordinate may use it side by side.
class node_tid_map : public tid_gtid_map {
 public:
  node_tid_map() = default;
  node_tid_map(const node_tid_map&) = delete;
  node_tid_map& operator=(const node_tid_map&) = delete;

  w_rc_t add(const gtid_t& g, const tid_t& t) override;
  // An unmapped id is no error; one mapped to another local id is
  // (fcINTERNAL) and stays mapped.
  w_rc_t remove(const gtid_t& g, const tid_t& t) override;
  w_rc_t gtid2tid(const gtid_t& g, tid_t& t) override;
  size_t size() const { return _tids.size(); }

 private:
  static std::string key_of(const gtid_t& g);

  smutex_t _mutex{"node_tid_map"};
  std::map<std::string, tid_t> _tids;
};
