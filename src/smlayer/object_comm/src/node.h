// Nodes: one server process of the cluster, this one or a peer. A node knows
// the endpoints that live on it and their status (in use, cached, unused),
// the connection to a peer, whether the peer is dead (its connection ended)
// or unreachable for a while (a connect failed). An endpoint's count reaching
// 0 turns here into its withdrawal and deletion. Lock order: proxy lock, then
// node lock, then the communication system's lock.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <map>

#include "comm_link.h"
#include "mepid.h"
#include "meta_endpoint.h"
#include "sthread.h"

class Transport;
class ProxyMetaEndpoint;
class MepidBox;

// A node's link on the communication system's node list.
class CommNodeInfo : public comm_link_t<CommNodeInfo> {
 public:
  explicit CommNodeInfo(Node* m = nullptr) : me(m) {}
  Node* me;
};

class Node {
 public:
  Node(CommSystem& system, NodeMepid& id);
  ~Node();
  Node(const Node&) = delete;
  Node& operator=(const Node&) = delete;

  // Called with the system's lock held; they take no lock of their own.
  w_rc_t attach_endpoint(MetaEndpoint& mep);
  w_rc_t detach_endpoint(MetaEndpoint& mep);
  // The endpoint's count went from 0 to 1 (`acquired`) or from 1 to 0.
  void change(MetaEndpoint& mep, bool acquired, bool dead);
  void change_notice(MetaEndpoint& mep, bool added);
  // Opens the connection on first use and obtains the proxy's id on its
  // first send; a send that finds the connection ended kills the node. A
  // connect that fails makes the peer unreachable for a back-off, after which
  // the next send tries again.
  w_rc_t send(ProxyMetaEndpoint& proxy, Buffer& buffer, MepidBox* box);
  // The connection was lost.
  void transport_died();
  // The peer returned `bytes` of the messages sent to its port `port`.
  void credit(const LocalMepid& port, uint32_t bytes);

  NodeMepid& id() const { return *_id; }
  Transport* transport() const { return _transport; }
  // The node's connection, which it holds until the node dies.
  void setTransport(Transport* t);
  bool isDead() const { return _dead; }
  // Not dead, but the last connect failed less than the back-off ago: its
  // endpoints count as dead meanwhile and sends to them fail at once.
  bool unreachable() const;
  CommNodeInfo& commInfo() { return _comm_info; }
  int32_t endpoint_count() const { return num_endpoints; }
  int32_t cached_count() const { return num_cached; }
  uint32_t sent() const { return messages_sent; }

  void print(std::ostream&) const;
  void print_endpoints(std::ostream&) const;

 private:
  // Lock held on entry and on return; released while endpoints are told.
  void make_dead(MetaEndpoint* except);
  void drop_transport();
  // Finds or makes the connection, within the back-off only one the peer
  // made; a failed connect starts the next back-off and tells the endpoints.
  // Lock held on entry and on return.
  w_rc_t open_connection(Mepid& spec);
  // Waits, without the node's lock, until `cost` more bytes may be out to
  // `port`, and counts them; ocommDEAD once the node is dead.
  w_rc_t reserve(const LocalMepid& port, int64_t cost);
  void unreserve(const LocalMepid& port, int64_t cost);
  // Tells every endpoint but `except` that the node died (`for_good`) or is
  // unreachable for now.
  void notify_endpoints(MetaEndpoint* except, bool for_good);

  CommSystem& _system;
  smutex_t lock;
  NodeMepid* _id;
  bool _dead = false;
  Transport* _transport = nullptr;
  CommNodeInfo _comm_info;
  NodeEndpointInfo endpoints;
  int32_t num_endpoints = 0;
  int32_t num_cached = 0;
  int32_t num_notices = 0;
  int32_t sending = 0;
  int32_t connecting = 0;
  int32_t connect_id = 0;
  uint32_t messages_sent = 0;
  // Connects that failed in a row, and the clock millisecond before which no
  // new one is tried (0 after a connect that worked).
  uint32_t _failures = 0;
  int64_t _retry_at = 0;
  // Bytes out and not yet returned, by port of the peer; under _credit_lock,
  // which is taken last and never held while waiting for anything else.
  smutex_t _credit_lock{"Node credit"};
  scond_t _credit_cond{"Node credit"};
  bool _credit_closed = false;
  std::map<uint64_t, int64_t> _out;
};

std::ostream& operator<<(std::ostream&, const Node&);
