// op_exec_comm_t: the coordinator's messaging for one execution record. send
// appends the operator's common part to its packed body and starts it on
// every node and disk of its placement, one server message per node; wait
// collects the final replies of all its instances, watching for the death
// of their nodes. Everything lives in the record and the calling session
// thread (its endpoints, its descriptor's header and transaction id); the
// cluster is reached through ClusterPort.
//
// Start message: header = the descriptor's header with the operator's code;
// tail = op_id, num_split (the record's consumers), the node's first logical
// thread and volume map (set per node), num_thrds (the instances), ep_rt,
// the transaction id; body = the record's body; endpoint box = slot 0 the
// second endpoint given, slot 1 the first, slots 2.. the split endpoints.
#pragma once

class Buffer;
class Endpoint;
struct exec_op_t;

class op_exec_comm_t {
 public:
  // Starts every instance of a record that is not a second phase (a second
  // phase starts at the endpoints its first phase registered, which this
  // messaging does not keep: 5, tarvNOT_IMPLEMENTED). splitEps, when given,
  // holds record.numConsumers endpoints. 0 or the first failure, with a
  // trace: a common part that could not be packed sends nothing; a failed
  // start leaves runningPerNode with what was started.
  static int send(exec_op_t& record, Endpoint& first, Endpoint& second, Endpoint* splitEps);

  // Receives the final reply of every started instance on replyEp, with
  // death notices of node (-1: every node) for the call. A death of a node
  // with instances still running counts them finished and makes the result
  // 72 (tarvLOCAL_DIED); the first reply with an error code raises 57
  // (tarvLOCAL_SERVER_ERR) with the data server's text. A reply that is not
  // a well-formed final reply of a node with instances running is dropped
  // with a line on the standard error stream and counts nothing. With keep,
  // the first max reply buffers go to kept (the caller deletes them); the
  // others are freed. 0 or the error, with a trace.
  static int wait(exec_op_t& record, Endpoint& replyEp, int node, bool keep, int max,
                  Buffer** kept);
};
