// The maps the commit and deadlock services find their peers through.
// ep_map: participant numbers to endpoints. A participant's name
// (server_handle_t) is its number as 4 big-endian bytes; for the commit
// service numbers 0..n-1 are the data servers and n the coordinator's commit
// endpoint, for the deadlock service 0 is the deadlock server. tid_map: a
// node's global transaction ids to the local ids of their branches.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <vector>

#include "dist/participant.h"
#include "endpoint.h"
#include "sthread.h"
#include "tid_t.h"

class ep_map : public name_ep_map {
 public:
  static constexpr uint32_t initial_slots = 16;

  ep_map() : _endpoints(initial_slots) {}
  // Clears the map.
  ~ep_map() override;
  ep_map(const ep_map& o);
  ep_map& operator=(const ep_map& o);

  // The name of participant n.
  static server_handle_t name_of(int32_t n);

  // n must equal count(): numbers are added in order 0, 1, 2, ... The map
  // holds one reference on every endpoint it keeps. fcNOTFOUND otherwise.
  w_rc_t add(int32_t n, const Endpoint& ep);
  // Replaces the endpoint of a number below count() (a data server that
  // registered again); fcNOTFOUND otherwise.
  w_rc_t update(int32_t n, const Endpoint& ep);
  // With one more reference for the caller. fcNOTFOUND for a name that is
  // not 4 bytes, a number outside 0..count()-1 or an empty slot.
  w_rc_t name2endpoint(const server_handle_t& name, Endpoint& ep) override;
  // The lowest number holding ep; fcNOTFOUND (name of length 0) when none.
  w_rc_t endpoint2name(const Endpoint& ep, server_handle_t& name) override;
  // Warns on standard error about endpoints with more than 3 references,
  // then releases the map's references and empties it.
  void clear();
  int32_t count() const { return _count; }

 private:
  EndpointBox _endpoints;
  int32_t _count = 0;
};

// Every tid_map shares one table of 16 buckets (a process has one tid_map,
// made by its data-server runtime); each map's mutex guards add, remove and
// gtid2tid.
class tid_map : public tid_gtid_map {
 public:
  static constexpr uint32_t buckets = 16;

  tid_map() = default;
  // Reports and drops every entry still in the table.
  ~tid_map() override;
  tid_map(const tid_map&) = delete;
  tid_map& operator=(const tid_map&) = delete;

  // An id already present keeps its first local id.
  w_rc_t add(const gtid_t& g, const tid_t& t) override;
  // An id that is not present is no error; one mapped to another local id
  // is a broken invariant and stops the process.
  w_rc_t remove(const gtid_t& g, const tid_t& t) override;
  // fcNOTFOUND, t unchanged, for an id that is not present.
  w_rc_t gtid2tid(const gtid_t& g, tid_t& t) override;
  // "    <gtid> <--> <high>.<low>" per entry, bucket by bucket; no lock.
  void dump(std::ostream& o) const;
  // The global ids of every entry.
  std::vector<gtid_t> ids();

  // The exclusive-or of the id's bytes.
  static uint8_t hash(const gtid_t& g);

  struct _map {
    gtid_t gtid;
    tid_t tid;
    _map* link = nullptr;
  };

 private:
  static _map* __table[buckets];
  static bool equal(const gtid_t& a, const gtid_t& b);
  smutex_t _mutex;
};

// The process's tid_map (the data-server runtime's), which the session
// threads of a coordinator in the same process share with the node's
// commit subordinate; null while no runtime exists.
extern tid_map* shared_xct_table;
