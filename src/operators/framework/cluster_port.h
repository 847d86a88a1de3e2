// ClusterPort: what the operators and the shipping of operators ask of the
// cluster's communication object (PComm): the number of data-server nodes,
// the data devices of the cluster, starting an operator message on the nodes
// of a placement or at one endpoint, receiving its replies with death
// notices, and the abort page that ends a consumer's input stream. The
// process uses the port over the calling thread's PComm; a test installs its
// own.
#pragma once

#include <cstdint>

#include "w_autodel.h"

class Buffer;
class Endpoint;
class EndpointBox;
class partition_map_t;
class server_msg_t;

class ClusterPort {
 public:
  virtual ~ClusterPort() = default;

  // PComm::num_locals; 0 before the cluster is known.
  virtual int numLocals() const = 0;
  // The data devices of all nodes; 0 when the calling thread has no
  // communication object to ask.
  virtual int numDatDevs() const = 0;
  // One message per node with disks in map (its volume map and first
  // logical thread in the tail); running[n] becomes the instances started
  // on node n. Stops at the first failure: 0 or its error, recorded.
  virtual int startOp(server_msg_t& msg, const partition_map_t& map, w_vector_t<int>& running) = 0;
  // The next message at ep; the caller deletes buf. deadNode becomes the
  // node a death notice names when the message is one that this process's
  // messaging made, else -1. 0 or the error recorded.
  virtual int receive(const Endpoint& ep, Buffer*& buf, EndpointBox& box, int& deadNode) = 0;
  // Death notices of node (-1: every node) to replies, asked for and given
  // up. 0 or the error recorded.
  virtual int notifyDeath(Endpoint& replies, int node) = 0;
  virtual int stopNotifyDeath(Endpoint& replies, int node) = 0;
  // The message to one endpoint of node (a second phase's instance). 0 or
  // the error recorded; a port that cannot refuses with 5.
  virtual int startOpAtEp(server_msg_t& msg, const Endpoint& ep, int node);
  // The abort page carrying id to a consumer's input endpoint; a receiver
  // that is gone counts as reached. 0 or the error recorded; a port that
  // cannot refuses with 5.
  virtual int abortStream(Endpoint& consumer, unsigned id);
  // The calling thread's statement failed while instances of it still run
  // (running[n] on node n): they are told to end, also the producers whose
  // consumers were given up before they heard of them, which would wait for
  // ever for their credit. Each other node with instances is sent the
  // transaction's ABORT (its running operators give up, and the branch
  // takes no operator of it any more); this process's own instances are
  // stopped here. True when the statement was stopped in this process: the
  // caller releases it (release_statement) once its instances have
  // answered. A port that cannot does nothing and answers false.
  virtual bool stopStatement(const w_vector_t<int>& running);
  // Whether node's data server is known dead (no death notice can come for
  // it any more); false for a port that cannot tell.
  virtual bool nodeDead(int node) const;
  // Whether node (a node of the cluster) has a device at disk. A port that
  // does not know the nodes' devices answers true.
  virtual bool hasDisk(int node, int disk) const;

  // The installed port, or the one over the calling thread's PComm.
  static ClusterPort& current();
  // Installs port (not owned) for the process; null puts the PComm one back.
  static void install(ClusterPort* port);
};

// While it lives, port is the process's port; the one before comes back.
class ClusterPortScope {
 public:
  explicit ClusterPortScope(ClusterPort& port);
  ~ClusterPortScope();
  ClusterPortScope(const ClusterPortScope&) = delete;
  ClusterPortScope& operator=(const ClusterPortScope&) = delete;

 private:
  ClusterPort* _previous;
};
