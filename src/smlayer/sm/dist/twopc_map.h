// The maps the two-phase-commit roles are given while cluster communication
// is not part of the system: node names to the endpoints of their
// two-phase-commit ports (ep_map), and a node's global to local transaction
// ids (tid_map). Both implement the abstract maps of participant.h.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "dist/participant.h"
#include "sthread.h"

// A node's name is its number as a 4-byte server_handle_t, big-endian like
// everything that travels between nodes. The map holds one reference on
// every endpoint it keeps.
class ep_map : public name_ep_map {
 public:
  ep_map() = default;
  ~ep_map() override;
  ep_map(const ep_map&) = delete;
  ep_map& operator=(const ep_map&) = delete;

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
  smutex_t _mutex{"ep_map"};
  std::map<uint32_t, Endpoint> _eps;
};

// Under a mutex, so that the threads that join global transactions and the
// subordinate may use it side by side.
class tid_map : public tid_gtid_map {
 public:
  tid_map() = default;
  tid_map(const tid_map&) = delete;
  tid_map& operator=(const tid_map&) = delete;

  w_rc_t add(const gtid_t& g, const tid_t& t) override;
  // An unmapped id is no error; one mapped to another local id is
  // (fcINTERNAL) and stays mapped.
  w_rc_t remove(const gtid_t& g, const tid_t& t) override;
  w_rc_t gtid2tid(const gtid_t& g, tid_t& t) override;
  size_t size() const { return _tids.size(); }

 private:
  static std::string key_of(const gtid_t& g);

  smutex_t _mutex{"tid_map"};
  std::map<std::string, tid_t> _tids;
};
