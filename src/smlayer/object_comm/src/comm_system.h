// The communication system of one server process: the id table, the
// registered transport kinds (TCP only), the nodes of the cluster and the
// delivery statistics. Every message one thread sends to another, here or on
// another node, goes to an endpoint this object made or learnt of. Lock order:
// proxy lock, node lock, then this object's lock; this lock is never held
// while a message is handed to a port or while a connection is opened.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "comm_link.h"
#include "endpoint.h"
#include "mepid_table.h"
#include "node.h"
#include "sthread.h"

class Transport;
class TcpControl;
class LocalMetaEndpoint;
class ProxyMetaEndpoint;
class MepidBox;

// A kind of transport. A kind frees itself in its shutdown().
class MetaTransport {
 public:
  // Cost of an id this kind cannot reach.
  static constexpr int32_t unreachable = 99999;
  static int32_t cost_tcp;
  static int32_t cost_udp;
  static int32_t cost_pvm;
  static int32_t cost_mpi;

  MetaTransport() = default;
  MetaTransport(const MetaTransport&) = delete;
  MetaTransport& operator=(const MetaTransport&) = delete;

  // This process's id on this transport; ocommUNUSED when the kind has none.
  virtual w_rc_t get_mepid(Mepid*& id) = 0;
  virtual w_rc_t shutdown() = 0;
  virtual w_rc_t resolve_name(const char* name, Mepid*& id) = 0;
  virtual int32_t cost(Mepid& id) = 0;
  virtual w_rc_t connect(Mepid& id, Transport*& t, Mepid*& out);
  // The connection to the process `id` names: one listed already, else, when
  // `dial`, a new one; ocommDEAD when there is none.
  virtual w_rc_t connect_node(Mepid& id, Transport*& t, bool dial);
  virtual Mepid::MepidType type() const = 0;
  virtual TcpControl* isTcp() { return nullptr; }
  virtual MetaTransport* isPvm() { return nullptr; }
  virtual void print(std::ostream&) const;

 protected:
  virtual ~MetaTransport() = default;
};

std::ostream& operator<<(std::ostream&, const MetaTransport&);

// How a process's messaging is set up. from_environment() reads the process's
// options: OCOMM_TCP (its own address, "host/service"; loopback at a port the
// system picks when unset or empty), OCOMM_KEY_FILE (the cluster key's file)
// and OCOMM_PEERS (the other processes of its cluster description, addresses
// separated by commas or blanks).
struct CommOptions {
  std::string address = "127.0.0.1/any";
  std::string key_file;
  std::vector<std::string> peers;
  // The whole handshake of a connection, either side.
  int32_t handshake_timeout_ms = 5000;
  // The hello, the first bytes a connecting peer sends, must have come whole
  // this long after the accept.
  int32_t hello_timeout_ms = 1000;
  // Accepted connections from one source address in their handshake at once;
  // one more drops the oldest of them. Room for the processes of a cluster on
  // one machine that all connect at start-up.
  int32_t handshakes_per_source = 16;
  // Each wait for more bytes of a message whose first block has come.
  int32_t frame_timeout_ms = 10000;
  // Bytes held for messages that have not come whole: on one connection (its
  // message's body, so also the largest body it takes; at most
  // TcpTransport::max_body, the largest message the system sends), and in
  // all. A connection whose message would pass either is closed.
  int64_t connection_unfinished_bytes = int64_t{64} << 20;
  int64_t process_unfinished_bytes = int64_t{256} << 20;
  // Refused handshakes are logged at most once per source address in this
  // interval, with the count of those held back.
  int32_t refusal_log_interval_ms = 60000;
  // After a failed connect a peer is not dialled again for this long, twice
  // as long after each further failure, at most the maximum.
  int32_t reconnect_backoff_ms = 200;
  int32_t reconnect_backoff_max_ms = 5000;

  static CommOptions from_environment();
};

class CommSystem {
 public:
  struct Stats {
    uint32_t no_destination = 0;
    uint32_t dead_destination = 0;
    uint32_t no_dest_boxes = 0;
    uint32_t receives = 0;
    uint32_t boxes_received = 0;
    uint32_t endpoints_received = 0;
    uint32_t new_endpoints_received = 0;
    uint32_t endpoints_created = 0;
    uint32_t ep_score_used = 0;
    // Ids in boxes that named a process outside the cluster description:
    // their slots arrive empty.
    uint32_t foreign_endpoints = 0;
    void print(std::ostream&) const;
  };

  // Creates and starts the system; `out` is null unless it succeeds. Without
  // options, from the process's options (CommOptions::from_environment).
  static w_rc_t newCommSystem(CommSystem*& out);
  static w_rc_t newCommSystem(CommSystem*& out, const CommOptions& options);
  // Finishes every endpoint, node and transport kind, then deletes the object.
  w_rc_t shutdown();

  // A new local port; the one reference it carries is the caller's.
  w_rc_t make_endpoint(Endpoint& ep);
  // The endpoint an id text names: one of this process's, or a proxy. No
  // reference is taken. The text is configuration, never what a message
  // said: the process it names joins this process's cluster description.
  w_rc_t make_endpoint(std::istream& in, Endpoint& ep);
  // Writes a local endpoint's id text; a proxy or an empty handle is refused.
  w_rc_t get_spec(Endpoint ep, std::ostream& out);
  // Hands a message from a peer, read whole, to its destination; takes over
  // `box`. A message nobody takes gives its credit back at once.
  w_rc_t deliver(Mepid* dest, Arrival& a, MepidBox* box);
  // The same for a message made in this process (tests).
  w_rc_t deliver(Mepid* dest, Buffer& msg, MepidBox* box);
  // Opens the connection of `node` through the cheapest transport kind; only
  // a connection there already unless `dial`.
  w_rc_t get_node_transport(Mepid& id, Node& node, bool dial);
  void finish_endpoint(MetaEndpoint* mep);
  // A peer's node died: its id no longer names it, so an id of that address
  // met later (a new process may have bound it) gets a node and a connection
  // of its own, while the dead node's endpoints stay dead. Takes the lock.
  void withdraw_node(Node& node);
  // Withdraws an unreferenced endpoint's ids; ocommINUSE while it is used.
  w_rc_t deactivate_endpoint(MetaEndpoint& mep);
  static w_rc_t init_errors();

  const Stats& stats() const { return _stats; }
  Node* local_node() const { return _local_node; }
  // The registered kind of that type, for its statistics; null when none.
  MetaTransport* control_of(Mepid::MepidType t) const { return find_control(t); }
  uint32_t node_count() const { return number_nodes; }
  const CommOptions& options() const { return _options; }
  void print(std::ostream&) const;

 private:
  friend class CommSystemPeer;  // tests

  explicit CommSystem(const CommOptions& options);
  ~CommSystem();
  CommSystem(const CommSystem&) = delete;
  CommSystem& operator=(const CommSystem&) = delete;

  w_rc_t _startup();
  w_rc_t init_transports();
  w_rc_t init_tcp_transport();
  w_rc_t init_peers();
  w_rc_t init_local_node();

  Node* find_node(Mepid& id);
  w_rc_t attach_node(Node& node);
  w_rc_t detach_node(Node& node);
  w_rc_t attach_control(MetaTransport* mt);
  w_rc_t detach_control(MetaTransport* mt);
  int32_t find_control(MetaTransport* mt) const;
  MetaTransport* find_control(Mepid::MepidType t) const;

  w_rc_t create_spec(LocalMetaEndpoint& mep);
  w_rc_t destroy_spec(LocalMetaEndpoint& mep);
  w_rc_t publish_spec(LocalMetaEndpoint& mep);
  w_rc_t retract_spec(LocalMetaEndpoint& mep);
  void init_transport_spec(MepidSpec& spec);
  w_rc_t finish_transport_spec(MepidSpec& spec);
  void attach_local(LocalMetaEndpoint& mep);
  void detach_local(LocalMetaEndpoint& mep);
  w_rc_t init_local(LocalMetaEndpoint*& mep);
  void finish_local(LocalMetaEndpoint* mep);
  w_rc_t _deactivate_endpoint(MetaEndpoint& mep);

  void drop_pending();
  void finish_endpoints();
  void finish_nodes();
  void finish_transports();
  void finish_local_node(Node* node);

  // Incoming delivery and proxies.
  void transmogrify(MepidBox& in, EndpointBox& delivered, EndpointBox& fresh);
  w_rc_t init_proxy(Mepid* id, MetaEndpoint*& mep);
  w_rc_t _init_proxy(Mepid* id, Mepid* remote, ProxyMetaEndpoint*& proxy);
  w_rc_t init_proxy_node(Mepid* id, Node*& node);
  void finish_proxy_node(Node* node);
  // Removes the node's id from the table when it still names this node.
  void unlist_node(Node& node);
  w_rc_t create_proxy_spec(ProxyMetaEndpoint& proxy);
  w_rc_t retract_proxy_spec(ProxyMetaEndpoint& proxy);
  w_rc_t detach_proxy(ProxyMetaEndpoint& proxy);
  void finish_proxy(ProxyMetaEndpoint* proxy);
  w_rc_t _get_metatransport(Mepid& id, MetaTransport*& mt) const;

  CommOptions _options;
  MepidTable endpoints;
  smutex_t lock;
  int32_t number_controls = 0;
  int32_t max_controls = 0;
  MetaTransport** controls = nullptr;
  CommNodeInfo nodes;
  uint32_t number_nodes = 0;
  Node* _local_node = nullptr;
  uint32_t next_local_id = 0;
  Stats _stats;
};

std::ostream& operator<<(std::ostream&, const CommSystem&);
