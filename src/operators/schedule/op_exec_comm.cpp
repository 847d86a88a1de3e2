// Sending an execution record's operator to its instances, collecting the
// endpoints they return and their final replies, and aborting the input
// streams of running consumers.
#include "schedule/op_exec_comm.h"

#include <memory>

#include "bpthread.h"
#include "buffer.h"
#include "endpoint.h"
#include "error.h"
#include "framework/called.h"
#include "framework/cluster_port.h"
#include "framework/real_operator.h"
#include "save_error.h"
#include "schedule/exec_plan.h"
#include "schedule/reply_intake.h"
#include "server_msg.h"

namespace {

// Internal error 2 recorded for a sender that is no server thread with a
// descriptor, whose header and transaction the messages would carry.
int noSender(int line) {
  IntError(tarvFAILURE) << "an operator is sent from a server thread with a descriptor "
                        << ELoc(__FILE_NAME__, line);
  return tarvFAILURE;
}

// The death of a node: internal error 72 with the node, recorded.
int nodeDied(int node, int line) {
  IntError(tarvLOCAL_DIED) << "the data server of node " << node << " died "
                           << ELoc(__FILE_NAME__, line);
  return tarvLOCAL_DIED;
}

// The senders an input stream of the consumer on `node` counts when producer
// feeds it: the producer's instances on that node for a split that stays on
// its node, one for a one-to-one split, all its instances otherwise.
unsigned sendersOn(const RealOperator& producer, int node) {
  // With two producer instances on each of four nodes, a SELF_HASH split gives a consumer 2
  // senders to count, ONE2ONE gives it 1, and any other split gives it all 8.
  switch (producer.consumerSplit.code) {
    case tarv_op_t::SELF_RR:
    case tarv_op_t::SELF_HASH:
      return producer.nodeOpCount(static_cast<unsigned>(node));
    case tarv_op_t::ONE2ONE:
      return 1;
    default:
      return producer.getNumInstances();
  }
}

// Prepares the start message of record with body; 0 or the failure traced.
int prepare(exec_op_t& record, bpthread_t& me, const Valise& body, Endpoint& first,
            Endpoint& second, int32_t numSplit, Endpoint* splitEps, server_msg_t& msg) {
  // The operator code is written into the calling thread's own descriptor header, which prepare
  // then receives, so the next message this thread prepares overwrites it.
  me.cd->header._type = record.op->myOpCode();
  if (int e = msg.prepare(me.cd->header, body, first, second, record.wireOpId(), record.epReturn,
                          numSplit, splitEps, record.numInstances, me.cd->xct_id))
    return called(e, __LINE__);
  return 0;
}

}  // namespace

// Finds the calling thread for the overload below, which also needs that thread's descriptor.
int op_exec_comm_t::send(exec_op_t& record, Endpoint& first, Endpoint& second, Endpoint* splitEps) {
  bpthread_t* me = bpthread_t::me();
  if (me == nullptr) return noSender(__LINE__);
  return send(record, first, second, splitEps, *me);
}

// A lone or first-phase record packs its own body and goes out over its whole part map in one
// call. A second-phase record packs nothing: it borrows the first phase's identity and body and
// sends one message to each endpoint kept in instEps. Either way runningPerNode ends up with the
// instances whose replies collect_ep and wait will count.
int op_exec_comm_t::send(exec_op_t& record, Endpoint& first, Endpoint& second, Endpoint* splitEps,
                         bpthread_t& me) {
  if (me.cd == nullptr) return noSender(__LINE__);
  RealOperator& op = *record.op;
  ClusterPort& port = ClusterPort::current();
  const bool second_phase = record.phase == 2;
  // The partner must have been sent already, because its opId, generation and body are reused
  // below.
  if (second_phase && (record.partner == nullptr || !record.partner->started)) {
    IntError(tarvFAILURE) << "a second phase whose first phase has not run "
                          << ELoc(__FILE_NAME__, __LINE__);
    return tarvFAILURE;
  }
  // One instance runs per disk set in the part map, so two nodes with three disks each give 6. The
  // number must be known before the instance arrays are sized and the message is prepared.
  record.numInstances = op.getPartMap().dev_set_count();
  // A second phase makes no arrays here: its own were made when the first phase was sent, and
  // making them anew would lose the endpoints it is about to use.
  if (record.epReturn == tarv_op_t::EP_RETURN && !second_phase) {
    record.makeInstanceArrays(record.numInstances);
    // Where the first phase's instances wait for their second-phase message.
    if (record.phase == 1 && record.partner != nullptr)
      record.partner->makeInstanceArrays(record.numInstances);
  }
  // Counts restart from zero on each send, since wait loops until they come back to zero.
  zeroPerNode(record.runningPerNode);
  // The first phase's message carries the number of consumers of the second phase.
  if (record.phase == 1 && record.partner != nullptr)
    record.numConsumers = record.partner->numConsumers;
  const Valise* body = &record.body;
  if (second_phase) {
    record.opId = record.partner->opId;
    record.generation = record.partner->generation;
    body = &record.partner->body;
  } else {
    if (int e = op.packAdditionalInfo(record.body)) {
      // An incomplete message is never sent.
      return called(e, __LINE__);
    }
    if (record.generation == 0) record.generation = exec_op_t::nextGeneration();  // a lone one
  }
  server_msg_t msg;
  // Returning here leaves started false, so abort_exec passes over a record whose message never
  // went out.
  if (int e = prepare(record, me, *body, first, second, record.numConsumers, splitEps, msg)) {
    msg.destroy();
    return e;
  }
  // Set before the port is called: a start that fails halfway may leave instances running, and
  // abort_exec acts only on a started record.
  record.started = true;
  int r = 0;
  if (second_phase) {
    w_vector_t<int>& running = *record.runningPerNode;
    // Yields an instance's node only when its endpoint is valid and the node indexes the running
    // counts, else -1, so the callers can index without a further check.
    const auto nodeOf = [&](size_t k) {
      const int node = record.instNode[k];
      return record.instEps[k].isValid() && node >= 0 &&
                     static_cast<uint32_t>(node) < running.vectorSize()
                 ? node
                 : -1;
    };
    size_t k = 0;
    for (; k < record.instEps.size(); ++k) {
      const int node = nodeOf(k);
      if (node < 0) {
        IntError(tarvFAILURE) << "no endpoint for instance " << k << " of the second phase of "
                              << "operation " << record.opId << " "
                              << ELoc(__FILE_NAME__, __LINE__);
        r = tarvFAILURE;
        break;
      }
      msg.setTo(static_cast<uint16_t>(node));
      if ((r = port.startOpAtEp(msg, record.instEps[k], node)) != 0) break;
      // Counted only after the start succeeded, so that wait expects no reply from an instance
      // that was not reached.
      ++running[static_cast<uint32_t>(node)];
    }
    // The instances after a failed start still wait for their message: they
    // are told to give up, and count as running until they answer so.
    for (++k; r != 0 && k < record.instEps.size(); ++k) {
      // If five instances are to start and k = 2 fails, 0 and 1 are running, 2 is stepped over by
      // the ++k, and 3 and 4 are aborted here. An abort that fails is not counted, as no answer
      // can be expected from it.
      const int node = nodeOf(k);
      if (node >= 0 && port.abortStream(record.instEps[k], 0) == 0)
        ++running[static_cast<uint32_t>(node)];
    }
  } else {
    r = port.startOp(msg, op.getPartMap(), *record.runningPerNode);
  }
  msg.destroy();
  return r != 0 ? called(r, __LINE__) : 0;
}

// Sends an operator to a placement chosen by the caller. Node -1 means disk 0 of every node,
// whatever disk was given; a single node with disk -1 also means its disk 0. So node 2 with disk
// -1 starts one instance, on disk 0 of node 2.
int op_exec_comm_t::direct_send(exec_op_t& record, Endpoint& first, Endpoint& second, int node,
                                int disk) {
  bpthread_t* me = bpthread_t::me();
  if (me == nullptr || me->cd == nullptr) return noSender(__LINE__);
  RealOperator& op = *record.op;
  ClusterPort& port = ClusterPort::current();
  const int nodes = port.numLocals();
  // Both limits on node matter: it must exist in the cluster and also index the placement's map.
  if (node < -1 || node >= nodes || node >= Placement::kNodes || disk < -1 ||
      disk >= vol_map_t::max_vols) {
    IntError(tarvBAD_PARAMS) << "an operator sent to node " << node << " disk " << disk
                             << " of a cluster of " << nodes << " nodes "
                             << ELoc(__FILE_NAME__, __LINE__);
    return tarvBAD_PARAMS;
  }
  zeroPerNode(record.runningPerNode);
  if (node == -1) {
    record.numInstances = nodes;
    for (int n = 0; n < nodes; ++n) op.placement.map[n].set(0);
  } else {
    record.numInstances = 1;
    op.placement.map[node].set(disk == -1 ? 0 : disk);
  }
  // The count is taken again from the changed map, so that the two agree before the operator packs
  // its body.
  op.placement.count = static_cast<uint32_t>(op.placement.map.dev_set_count());
  if (int e = op.packAdditionalInfo(record.body)) return called(e, __LINE__);
  if (record.generation == 0) record.generation = exec_op_t::nextGeneration();
  server_msg_t msg;
  // The first endpoint is passed a second time as the single split endpoint.
  if (int e = prepare(record, *me, record.body, first, second, 1, &first, msg)) {
    msg.destroy();
    return e;
  }
  record.started = true;
  const int r = port.startOp(msg, op.getPartMap(), *record.runningPerNode);
  msg.destroy();
  return r != 0 ? called(r, __LINE__) : 0;
}

// A record with nothing running returns 0 before a server thread is asked for.
int op_exec_comm_t::collect_ep(exec_op_t& record) {
  if (!record.runningPerNode || record.running() < 1) return 0;
  bpthread_t* me = bpthread_t::me();
  if (me == nullptr) return noSender(__LINE__);
  return collect_ep(record, *me);
}

// Waits on the thread's control endpoint for one endpoint reply per started instance. The running
// counts of living nodes are left alone, because the same instances still owe wait their final
// replies.
int op_exec_comm_t::collect_ep(exec_op_t& record, bpthread_t& me) {
  if (!record.runningPerNode || record.running() < 1) return 0;
  ClusterPort& port = ClusterPort::current();
  Endpoint& control = me.epControl;
  w_vector_t<int>& running = *record.runningPerNode;
  // The replies still expected per node, kept on the stack for any cluster
  // a placement can name.
  const uint32_t nodes = running.vectorSize();
  int onStack[Placement::kNodes];
  std::unique_ptr<int[]> onHeap;
  int* expected = nodes <= static_cast<uint32_t>(Placement::kNodes)
                      ? onStack
                      : (onHeap = std::make_unique<int[]>(nodes)).get();
  int left = 0;
  // Throughout, left is the sum of expected: running counts of 2, 0 and 3 give 5.
  for (uint32_t n = 0; n < nodes; ++n) left += expected[n] = running[n];
  // A node that dies before its instances returned their endpoints would
  // leave the wait without end: its death ends it.
  (void)port.notifyDeath(control, -1);
  int failure = 0;
  // Writes off what a dead node still owes: with left 5 and 3 expected from it, left becomes 2.
  // Its running count is cleared too, or wait would look for final replies that cannot come.
  const auto died = [&](int node) {
    left -= expected[node];
    expected[node] = 0;
    running[static_cast<uint32_t>(node)] = 0;
    if (failure == 0) failure = nodeDied(node, __LINE__);
  };
  // Asked after the death notice is requested, so a node that died earlier is found here. A node
  // reported both ways is written off once, since its expected count is then zero.
  for (uint32_t n = 0; n < nodes; ++n)
    if (expected[n] > 0 && port.nodeDead(static_cast<int>(n))) died(static_cast<int>(n));
  taken_reply_t t;
  while (left >= 1) {
    if (int e = takeReply(port, control, t)) {
      (void)port.stopNotifyDeath(control, -1);
      return called(e, __LINE__);
    }
    if (t.dead >= 0) {
      // A node that had already returned all its endpoints is passed over; wait asks about dead
      // nodes again when it starts.
      if (static_cast<uint32_t>(t.dead) < nodes && expected[t.dead] > 0) died(t.dead);
      continue;
    }
    if (!t.hasHeader || t.header._type != EP_REPLY) {
      dropReply(t, "a message that is no endpoint reply", record.opId);
      continue;
    }
    const uint16_t from = t.header._from_node;
    if (from >= nodes || expected[from] <= 0) {
      dropReply(t, "an endpoint reply from a node without instances to start", record.opId);
      continue;
    }
    // Counted before the endpoint is registered, so a failed registration does not prolong the
    // wait.
    --expected[from];
    --left;
    // The second phase was started through endpoints already held, so its replies are only
    // counted.
    if (record.phase == 2) continue;
    Endpoint ep = t.take(0);
    base_reply_msg_t reply(t.buf.get());
    const int e = record.registerEp(reply, ep);
    // The loop goes on after a failure, so that the remaining replies are taken off the control
    // endpoint; the first failure is the one returned.
    if (failure == 0) failure = e;
  }
  (void)port.stopNotifyDeath(control, -1);
  return failure != 0 ? called(failure, __LINE__) : 0;
}

// Takes final replies until no instance is running. Node -1 watches every node for death,
// otherwise only the given one. With keep, the first max well-formed replies go into kept in order
// of arrival, and their buffers then belong to the caller.
int op_exec_comm_t::wait(exec_op_t& record, Endpoint& replyEp, int node, bool keep, int max,
                         Buffer** kept) {
  ClusterPort& port = ClusterPort::current();
  // A node dead already takes no notice; it is counted below.
  if (int e = port.notifyDeath(replyEp, node); e != 0 && !(node >= 0 && port.nodeDead(node)))
    return called(e, __LINE__);
  // A record without counts gets zeros, so the loop below ends at once.
  if (!record.runningPerNode) zeroPerNode(record.runningPerNode);
  w_vector_t<int>& running = *record.runningPerNode;
  int failure = 0;
  int keptCount = 0;
  const auto watched = [&](int n) { return node < 0 || n == node; };
  for (uint32_t n = 0; n < running.vectorSize(); ++n) {
    if (running[n] > 0 && watched(static_cast<int>(n)) && port.nodeDead(static_cast<int>(n))) {
      running[n] = 0;
      failure = nodeDied(static_cast<int>(n), __LINE__);
    }
  }
  taken_reply_t t;
  while (record.running() > 0) {
    if (int e = takeReply(port, replyEp, t)) {
      (void)port.stopNotifyDeath(replyEp, node);
      return called(e, __LINE__);
    }
    if (t.dead >= 0) {
      const auto d = static_cast<uint32_t>(t.dead);
      if (d < running.vectorSize() && running[d] > 0 && watched(t.dead)) {
        running[d] = 0;
        // A death replaces a failure found earlier, while a failing reply is recorded only when
        // there is none yet.
        failure = nodeDied(t.dead, __LINE__);
      }
      continue;
    }
    if (!t.hasHeader || t.size() < reply_msg_t::min_size) {
      dropReply(t, "a reply too short for a final reply", record.opId);
      continue;
    }
    if (t.header._type != NORMAL_REPLY) {
      dropReply(t, "a message that is no final reply", record.opId);
      continue;
    }
    const uint16_t from = t.header._from_node;
    // Keeps a count from going below zero, and turns away late replies of a node already written
    // off as dead.
    if (from >= running.vectorSize() || running[from] <= 0) {
      dropReply(t, "a final reply from a node without running instances", record.opId);
      continue;
    }
    const int malformed = reply_msg_t::check(t.buf->start(), t.size());
    reply_msg_t reply(t.buf.get());
    // A reply that reads says whose it is: another operation's (an earlier
    // plan's, of a data server that registered again) counts nothing here.
    if (malformed == 0 && reply.getOpId() != record.wireOpId()) {
      dropReply(t, "a final reply of another plan or operation", record.opId);
      continue;
    }
    // A malformed reply counts as well: it cannot say whose it is, and its sender may send no
    // other.
    --running[from];
    // Participants are taken from each well-formed reply, even after a failure.
    const int marked = malformed == 0 ? takeParticipants(reply, port.numLocals()) : 0;
    if (failure == 0) {
      if (malformed != 0) {
        failure = malformed;
      } else if (marked != 0) {
        failure = marked;
      } else if (reply.getErr1() != 0 || reply.getErr2() != 0) {
        Error(tarvLOCAL_SERVER_ERR) << reply.getErrStr();
        failure = tarvLOCAL_SERVER_ERR;
      }
    }
    // This comes last because reply reads from the buffer that is given away here.
    if (keep && keptCount < max && malformed == 0) kept[keptCount++] = t.buf.release();
  }
  (void)port.stopNotifyDeath(replyEp, node);
  return failure != 0 ? called(failure, __LINE__) : 0;
}

// The first endpoint is also where the final replies are awaited. Endpoint replies are not
// collected in between.
int op_exec_comm_t::run(exec_op_t& record, Endpoint& first, Endpoint& second, Endpoint* splitEps) {
  if (int e = send(record, first, second, splitEps)) return called(e, __LINE__);
  if (int e = wait(record, first, -1, false, 0, nullptr)) return called(e, __LINE__);
  return 0;
}

// Tells the instances still running to give up their input stream, except those on excludedNode.
// It needs the endpoints they returned and the producer, whose split decides how many senders each
// stream counts. Failed aborts are ignored and the result is 0.
int op_exec_comm_t::abort_exec(exec_op_t& record, int excludedNode) {
  if (record.epReturn == tarv_op_t::EP_NO_RETURN || !record.started || record.instEps.empty() ||
      record.producer == nullptr || !record.runningPerNode)
    return 0;
  ClusterPort& port = ClusterPort::current();
  const w_vector_t<int>& running = *record.runningPerNode;
  for (size_t k = 0; k < record.instEps.size(); ++k) {
    const int node = record.instNode[k];
    if (node == excludedNode || node < 0 || static_cast<uint32_t>(node) >= running.vectorSize() ||
        running[static_cast<uint32_t>(node)] == 0 || !record.instEps[k].isValid())
      continue;
    (void)port.abortStream(record.instEps[k], sendersOn(*record.producer->op, node));
  }
  return 0;
}
