// Meta-endpoints: the shared object behind every Endpoint handle. The base
// carries what local ports and proxies share: the ids under which the
// communication system publishes the endpoint, its reference count, its dead
// flag and its death notices. Lock order: an endpoint's lock is released
// before its node is told of a count change (the node takes its own lock).
#pragma once

#include <cstdint>
#include <iosfwd>

#include "buffer.h"
#include "comm_link.h"
#include "endpoint.h"
#include "mepid.h"
#include "sthread.h"

class CommSystem;
class Node;
class LocalMetaEndpoint;
class ProxyMetaEndpoint;
class Transport;

// A message read whole from a connection, on its way to its port.
struct Arrival {
  // The body. With `own` it is the reader's heap buffer, which the port may
  // keep (and then clears `own`); else the port copies what it keeps.
  Buffer* bytes = nullptr;
  bool own = false;
  // The connection it came on; null for one made in this process (tests).
  Transport* via = nullptr;
  // What its receipt gives back to the sender (TcpTransport::cost_of).
  int64_t cost = 0;
};

// The communication system's bookkeeping inside an endpoint.
struct CommEndpointInfo {
  // Deliveries to or with this endpoint under way: while not 0 the endpoint
  // is not withdrawn.
  uint32_t in_progress = 0;
  // The endpoint's ids are in the id table.
  bool published = false;
  void print(std::ostream&) const;
};

// An endpoint's link on its node's list and its status there.
class NodeEndpointInfo : public comm_link_t<NodeEndpointInfo> {
 public:
  enum Status { unused = 0, cached = 1, inuse = 2 };
  explicit NodeEndpointInfo(MetaEndpoint* m = nullptr) : me(m) {}
  void print(std::ostream&) const;

  Status status = unused;
  MetaEndpoint* me;
};

class MetaEndpoint {
 public:
  // A promise: when this endpoint dies, `endpoint` is sent `message` (the
  // caller's buffer, not a copy). The notice holds one reference to it.
  struct DeathNotice : comm_link_t<DeathNotice> {
    DeathNotice(MetaEndpoint& e, Buffer& m) : endpoint(e), message(m) {}
    MetaEndpoint& endpoint;
    Buffer& message;
  };

  static Buffer null_buffer;

  // One reference, owned by whoever made the endpoint.
  MetaEndpoint(CommSystem& system, Node& node);
  virtual ~MetaEndpoint();
  MetaEndpoint(const MetaEndpoint&) = delete;
  MetaEndpoint& operator=(const MetaEndpoint&) = delete;

  virtual w_rc_t send(Message& msg, const EndpointBox& box) = 0;
  virtual w_rc_t send_buffer(Buffer* buf, const EndpointBox& box) = 0;
  virtual w_rc_t receive(Buffer& buf, EndpointBox& box, Origin* from) = 0;
  virtual w_rc_t receive_buffer(Buffer*& buf, EndpointBox& box, Origin* from) = 0;
  virtual uint32_t hash() const = 0;
  virtual ProxyMetaEndpoint* isProxy() { return nullptr; }
  virtual LocalMetaEndpoint* isLocal() { return nullptr; }
  virtual void print(std::ostream&) const;

  w_rc_t acquire();
  // The caller must not touch the endpoint after its last release.
  w_rc_t release();
  w_rc_t destroy();
  uint32_t refs();
  // Dead, or on a node that is unreachable for now (a proxy whose peer could
  // not be reached, within the back-off).
  bool isDead();
  // Takes a reference unless the endpoint is dead; does not tell the node.
  bool canAcquire();
  w_rc_t notify(MetaEndpoint& who, Buffer& msg);
  w_rc_t stop_notify(MetaEndpoint& who);
  // Removes every death notice without sending it, giving each watcher's
  // reference back.
  void drop_notices();
  void abort(int err);
  // The endpoint's node was found dead.
  void node_died();
  // A connect to the endpoint's node failed: the death notices go out, but
  // the endpoint stays, for a later send to try the peer again.
  void node_unreachable();

  Mepid* spec() const { return _spec; }
  void setSpec(Mepid* s) { _spec = s; }
  Mepid* remote() const { return _remote; }
  void setRemote(Mepid* r) { _remote = r; }
  CommSystem& system() const { return _system; }
  Node& node() const { return _node; }
  NodeEndpointInfo& nodeInfo() { return _node_info; }
  CommEndpointInfo& commInfo() { return _comm_info; }
  uint32_t notice_count() const { return num_notices; }
  void _print(std::ostream&) const;

 protected:
  // Runs with the lock held when the endpoint dies or is withdrawn.
  virtual void _abort(int /*err*/) {}
  // The caller holds the lock.
  void make_dead(const char* why);
  bool _is_dead() const { return _dead; }
  w_rc_t _destroy(bool& last);
  void tell_node(bool acquired);

  smutex_t lock;

 private:
  DeathNotice* find_notice(MetaEndpoint* who);
  void attach_notice(DeathNotice* n);
  void detach_notice(DeathNotice* n);
  // Sets the dead flag, aborts and sends the death notices; lock held.
  void die();
  void obituary();

  Mepid* _spec = nullptr;
  Mepid* _remote = nullptr;
  DeathNotice notices;
  uint32_t num_notices = 0;
  NodeEndpointInfo _node_info;
  CommEndpointInfo _comm_info;
  int32_t _refs = 1;
  bool _dead = false;
  CommSystem& _system;
  Node& _node;
};

std::ostream& operator<<(std::ostream&, const MetaEndpoint&);
