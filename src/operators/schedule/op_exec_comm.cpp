// Sending an execution record's operator to its instances and waiting for
// their final replies.
#include "schedule/op_exec_comm.h"

#include <iostream>

#include "bpthread.h"
#include "buffer.h"
#include "endpoint.h"
#include "error.h"
#include "framework/cluster_port.h"
#include "framework/real_operator.h"
#include "save_error.h"
#include "schedule/exec_plan.h"
#include "server_msg.h"

int op_exec_comm_t::send(exec_op_t& record, Endpoint& first, Endpoint& second, Endpoint* splitEps) {
  if (record.phase == 2) {
    IntError(tarvNOT_IMPLEMENTED) << "a second phase starts at the endpoints of its first phase "
                                  << ELoc(__FILE_NAME__, __LINE__);
    return tarvNOT_IMPLEMENTED;
  }
  bpthread_t* me = bpthread_t::me();
  if (me == nullptr || me->cd == nullptr) {
    IntError(tarvFAILURE) << "an operator is sent from a server thread with a descriptor "
                          << ELoc(__FILE_NAME__, __LINE__);
    return tarvFAILURE;
  }
  RealOperator& op = *record.op;
  ClusterPort& port = ClusterPort::current();
  record.numInstances = op.getPartMap().dev_set_count();
  const int nodes = port.numLocals();
  record.runningPerNode = std::make_unique<w_vector_t<int>>(static_cast<uint32_t>(nodes));
  *record.runningPerNode = 0;
  if (record.phase == 1 && record.partner != nullptr)
    record.numConsumers = record.partner->numConsumers;
  // The common part follows the class's fields once per record; an
  // incomplete message is never sent.
  if (int e = op.packAdditionalInfo(record.body)) {
    Error(e) << "called " << ELoc(__FILE_NAME__, __LINE__);
    return e;
  }
  me->cd->header._type = op.myOpCode();
  server_msg_t msg;
  if (int e = msg.prepare(me->cd->header, record.body, first, second, record.opId, record.epReturn,
                          record.numConsumers, splitEps, record.numInstances)) {
    msg.destroy();
    Error(e) << "called " << ELoc(__FILE_NAME__, __LINE__);
    return e;
  }
  record.started = true;
  const int r = port.startOp(msg, op.getPartMap(), *record.runningPerNode);
  msg.destroy();
  if (r != 0) {
    Error(r) << "called " << ELoc(__FILE_NAME__, __LINE__);
    return r;
  }
  return 0;
}

int op_exec_comm_t::wait(exec_op_t& record, Endpoint& replyEp, int node, bool keep, int max,
                         Buffer** kept) {
  ClusterPort& port = ClusterPort::current();
  if (int e = port.notifyDeath(replyEp, node)) {
    Error(e) << "called " << ELoc(__FILE_NAME__, __LINE__);
    return e;
  }
  w_vector_t<int>* running = record.runningPerNode.get();
  int failure = 0;
  int keptCount = 0;
  const auto stray = [&](const char* what, uint32_t size) {
    std::cerr << "coordinator: dropped " << what << " of " << size << " bytes for operation "
              << record.opId << std::endl;
  };
  while (record.running() > 0) {
    Buffer* buf = nullptr;
    EndpointBox box(server_msg_t::initial_slots);
    int dead = -1;
    if (int e = port.receive(replyEp, buf, box, dead)) {
      (void)port.stopNotifyDeath(replyEp, node);
      Error(e) << "called " << ELoc(__FILE_NAME__, __LINE__);
      return e;
    }
    // The endpoints that came with the message hold references; none is kept.
    W_COERCE(box.release());
    std::unique_ptr<Buffer> owned(buf);
    const auto size = static_cast<uint32_t>(buf->size());
    if (dead >= 0) {
      if (static_cast<uint32_t>(dead) < running->vectorSize() && (*running)[dead] > 0) {
        (*running)[dead] = 0;
        failure = tarvLOCAL_DIED;
      }
      continue;
    }
    if (size < reply_msg_t::min_size) {
      stray("a reply", size);
      continue;
    }
    reply_msg_t reply(buf);
    const uint16_t from = reply.node();
    if (reply.getHeader()._type != NORMAL_REPLY) {
      stray("a message that is no final reply", size);
      continue;
    }
    if (from >= running->vectorSize() || (*running)[from] <= 0) {
      stray("a final reply from a node without running instances", size);
      continue;
    }
    const int malformed = reply_msg_t::check(buf->start(), size);
    --(*running)[from];
    if (failure == 0) {
      if (malformed != 0) {
        failure = malformed;
      } else if (reply.getErr1() != 0 || reply.getErr2() != 0) {
        Error(tarvLOCAL_SERVER_ERR) << reply.getErrStr();
        failure = tarvLOCAL_SERVER_ERR;
      }
    }
    if (keep && keptCount < max && malformed == 0) kept[keptCount++] = owned.release();
  }
  (void)port.stopNotifyDeath(replyEp, node);
  if (failure != 0) {
    Error(failure) << "called " << ELoc(__FILE_NAME__, __LINE__);
    return failure;
  }
  return 0;
}
