// op_exec_comm_t: the coordinator's messaging for one execution record. send
// appends the operator's common part to its packed body and starts it on
// every node and disk of its placement, one server message per node (a
// second phase: one message per endpoint its first phase registered);
// collect_ep receives the endpoints starting instances return; wait
// collects the final replies of an operator that runs alone; abort_exec
// ends the input streams of running consumers. Everything lives in the
// record and the calling session thread (its endpoints epSelf and
// epControl, its descriptor's header and transaction id); the cluster is
// reached through ClusterPort.
//
// Start message: header = the descriptor's header with the operator's code;
// tail = op_id (the record's wireOpId: its plan's generation, or a lone
// record's own, above its operation id), num_split (the record's
// consumers), the node's first logical thread and volume map (set per node;
// a second phase keeps 0 and none), num_thrds (the instances), ep_rt, the
// transaction id; body = the record's body (a second phase's: its first
// phase's); endpoint box (16 slots) = slot 0 the second endpoint given,
// slot 1 the first, slots 2.. the split endpoints, the consumer's instances
// in instance order.
//
// Replies are read only as far as they hold together: a message shorter
// than its header, of another kind than the one awaited, or from a node
// without an instance still to answer is dropped with a line on the
// standard error stream and counts nothing; a death notice counts only when
// this process's messaging made it.
#pragma once

class Buffer;
class Endpoint;
class bpthread_t;
struct exec_op_t;

class op_exec_comm_t {
 public:
  // Starts every instance: through the nodes of the placement, or for a
  // second phase at the endpoints its first phase registered (its partner's
  // operation id and body, nothing packed again). splitEps, when given,
  // holds record.numConsumers endpoints. 0 or the first failure, with a
  // trace: a common part that could not be packed sends nothing; a failed
  // start leaves runningPerNode with what was started.
  static int send(exec_op_t& record, Endpoint& first, Endpoint& second, Endpoint* splitEps);
  // As send, from me, the calling server thread, which a caller that sends
  // many records finds once.
  static int send(exec_op_t& record, Endpoint& first, Endpoint& second, Endpoint* splitEps,
                  bpthread_t& me);

  // Places the operator on disk `disk` (0 for -1) of node `node`, or on
  // disk 0 of every node for node -1, and starts it there with first as
  // its one split endpoint. 71 (tarvBAD_PARAMS) for a node or disk outside
  // the cluster; otherwise as send.
  static int direct_send(exec_op_t& record, Endpoint& first, Endpoint& second, int node, int disk);

  // Receives one endpoint reply from every started instance on the calling
  // thread's epControl and registers each endpoint at its instance's number
  // (a second phase only counts them), with death notices of every node for
  // the call. A node that dies (or is dead) before all its instances
  // replied counts them answered, its endpoints stay null, and the result
  // is 72 (tarvLOCAL_DIED): no consumer is left waiting for its input.
  // An endpoint that cannot be registered makes the result 45. Every
  // expected reply is received before the call returns, unless a receive
  // fails (its error, returned at once).
  static int collect_ep(exec_op_t& record);
  // As collect_ep, on the epControl of me, the calling server thread.
  static int collect_ep(exec_op_t& record, bpthread_t& me);

  // Receives the final reply of every started instance on replyEp, with
  // death notices of node (-1: every node) for the call. A death of a node
  // with instances still running counts them finished and makes the result
  // 72 (tarvLOCAL_DIED); the first reply with an error code raises 57
  // (tarvLOCAL_SERVER_ERR) with the data server's text. A final reply for
  // another operation (of an earlier plan, say) is dropped with a line and
  // counts nothing. With keep, the first max reply buffers go to kept (the
  // caller deletes them); the others are freed. 0 or the error, with a
  // trace.
  static int wait(exec_op_t& record, Endpoint& replyEp, int node, bool keep, int max,
                  Buffer** kept);

  // send, then wait on first for every node, keeping nothing.
  static int run(exec_op_t& record, Endpoint& first, Endpoint& second, Endpoint* splitEps);

  // Sends an abort page to the input endpoint of every instance of a started
  // consumer (a record that returned endpoints and has a producer in its
  // segment) whose node is not excludedNode and still has instances
  // running. The page carries the number of senders the instance's input
  // stream counts (from the producer's split), which the stream reads as
  // its abort. Failures to send are ignored. 0.
  static int abort_exec(exec_op_t& record, int excludedNode);
};
