// The coordinator's two listeners of a cluster of several data servers:
// listener_2pc_t, the one reader of the commit endpoint, which hands every
// commit-protocol message to the commit coordinator and every death notice
// of a data server to its `died`; listener_reg_t, on the registration
// endpoint once the start-up registrations are taken, which answers a data
// server that registers again with its configuration, makes the commit
// coordinator and every data server use its new endpoint, and counts the
// down confirmations at the end. Both run only when num_locals >= 2.
#pragma once

#include <iosfwd>
#include <vector>

#include "bpthread.h"
#include "tid_t.h"

class Origin;
struct ClusterNode;

class listener_2pc_t : public bpthread_t {
 public:
  listener_2pc_t();
  ~listener_2pc_t() override;
  void set_listener(const Endpoint& ep) { epSelf = ep; }
  // "(2pc Listener T: <id>) ".
  void PrintThreadId(std::ostream& o) const override;
  thread_type_t myType() const override { return t_2pc_listener; }
  PComm* myPComm() const override;

 protected:
  void run() override;
};

class listener_reg_t : public bpthread_t {
 public:
  listener_reg_t();
  ~listener_reg_t() override;
  void set_listener(const Endpoint& ep) { epSelf = ep; }
  // "(Reg Listener T: <id>) ".
  void PrintThreadId(std::ostream& o) const override;
  thread_type_t myType() const override { return t_reg_listener; }
  PComm* myPComm() const override;

 protected:
  void run() override;

 private:
  // Node k registered again: its configuration, its commit endpoint, the
  // commit coordinator and every data server told.
  void reregistered(int node, Endpoint& reply);
};

// The name the commit service gives node: 4 bytes, the number big-endian.
server_handle_t node_handle(int node);

// Whether `from` may speak for node: this process only for the
// coordinator's own node, another process only from an IPv4 address that
// node's row (of nodes) names, as a number or a host name.
bool peer_is_node(const std::vector<ClusterNode>& nodes, int master_node, int node,
                  const Origin& from);

// The body of the SHUTDOWN message the coordinator sends its commit
// listener at the end.
inline constexpr int32_t kListenerShutdown = 132;
