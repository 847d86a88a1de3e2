// PComm: sends by node or endpoint (bare operation codes, server messages,
// configuration answers), receives, the greeting of the data servers with
// higher numbers, and the start of an operator on the nodes and volumes of
// a partition map.
#include <iostream>

#include "bpthread.h"
#include "comm_errors.h"
#include "error.h"
#include "pcomm.h"
#include "save_error.h"
#include "server_msg.h"
#include "valise.h"
#include "w_endian.h"

int PComm::send_to(const Endpoint& dest, Buffer& body, EndpointBox& box) {
  w_rc_t rc = dest.send(body, box);
  if (rc.is_error()) {
    SMError(rc) << ELoc(__FILE_NAME__, __LINE__);
    return tarvSM_ERROR;
  }
  ++bpthread_t::cnet_write_cnt;
  bpthread_t::cnet_write_size += static_cast<uint32_t>(body.size());
  return 0;
}

int PComm::send_msg_to_ep(tarv_op_t::OpCode op, const Endpoint& dest) {
  uint8_t code[4];
  w_be::store32(code, op);
  Buffer body(code, 4, false);
  EndpointBox box(16);
  (void)box.set(0, my_ep);
  return send_to(dest, body, box);
}

int PComm::send_msg(tarv_op_t::OpCode op, int node) { return send_msg_to_ep(op, ep_of(node)); }

int PComm::send_msg(server_msg_t& msg, int node) {
  msg.setLogicalThreadIdInTail(node);
  EndpointBox box(16);
  (void)box.set(0, my_ep);
  return send_to(ep_of(node), *msg.bufMsg, box);
}

int PComm::send_config_msg(Valise& v, const Endpoint& dest) {
  Buffer body(const_cast<uint8_t*>(v.data()), static_cast<int32_t>(v.size()), false);
  EndpointBox box(16);
  (void)box.set(0, my_ep);
  for (int i = 0; i < num_locals; ++i) (void)box.set(static_cast<uint32_t>(i) + 1, ep_of(i));
  (void)box.set(static_cast<uint32_t>(num_locals) + 1, _ep_2pc);
  (void)box.set(static_cast<uint32_t>(num_locals) + 2, _ep_dlk);
  return send_to(dest, body, box);
}

int PComm::send_config_msg(Valise& v, int node) {
  const int r = send_config_msg(v, ep_of(node));
  if (r != 0) return saveError(r, __FILE_NAME__, __LINE__);
  return 0;
}

std::deque<PComm::early_t*>* PComm::early_for(const Endpoint& ep) {
  if (!ep.isValid()) return nullptr;
  if (ep == my_ep) return &_early_mine;
  if (ep == master_ep) return &_early_master;
  return nullptr;
}

int PComm::receive_at(const Endpoint& ep, Buffer*& buf, EndpointBox& box, Origin* from) {
  // What came while a registration waited for its own answer is taken
  // first, in the order it came.
  if (std::deque<early_t*>* q = early_for(ep); q != nullptr && !q->empty()) {
    early_t* e = q->front();
    q->pop_front();
    buf = e->buf;
    box = e->box;
    if (from != nullptr) *from = e->from;
    delete e;
    return 0;
  }
  w_rc_t rc = ep.receive_buffer(buf, box, from);
  if (rc.is_error()) {
    SMError(rc) << ELoc(__FILE_NAME__, __LINE__);
    return tarvSM_ERROR;
  }
  return 0;
}

int PComm::receiveExt(const Endpoint& ep, Buffer*& buf, EndpointBox& box, Origin* from) {
  return receive_at(ep, buf, box, from);
}

int PComm::receiveMyBuffer(Buffer*& buf, EndpointBox& box, Origin* from) {
  return receive_at(my_ep, buf, box, from);
}

int PComm::greetings(int node) {
  for (int m = node + 1; m < num_locals; ++m) {
    server_msg_t msg;
    svr_msg_header_t h;
    msg.prepare(h, tarv_op_t::NO_OP, 0);
    // A failure is recorded in send_msg; the next node is greeted all the same.
    (void)send_msg(msg, m);
    msg.destroy();
  }
  return 0;
}

int PComm::startOpAtEp(server_msg_t& msg, const Endpoint& ep, bool notify, Endpoint* notifyTo,
                       int node) {
  EndpointBox none(0);
  EndpointBox& box = msg.pBox != nullptr ? *msg.pBox : none;
  if (int r = send_to(ep, *msg.bufMsg, box); r != 0) return r;
  if (!notify) return 0;
  Endpoint watched = ep;
  const int r = notifyDeath(watched, notifyTo, deathMsg(node));
  if (r == 0) return 0;
  // The operator has started on that node all the same.
  Error(r) << "called " << ELoc(__FILE_NAME__, __LINE__);
  return r;
}

int PComm::startOp(server_msg_t& msg, const partition_map_t& map, w_vector_t<int>& threads,
                   bool notify, Endpoint* notifyTo, bool keepGoing) {
  // The caller's broken promises, not anything a peer sent: a count
  // vector too short for the cluster, or a thread without the session's
  // descriptor, whose transaction the nodes would not be marked in.
  bpthread_t* me = bpthread_t::me();
  if (threads.vectorSize() < static_cast<uint32_t>(num_locals) || me == nullptr ||
      me->cd == nullptr) {
    valiseCheckFailed(__FILE_NAME__, __LINE__);
  }
  threads = 0;
  // A start that stops at its first failed send starts nothing when a node
  // it names is known dead: instances sent before the failure would feed
  // consumers that are then given up before the instances announce
  // themselves, and so would never be stopped.
  if (!keepGoing) {
    for (int n = 0; n < num_locals; ++n) {
      const vol_map_t* vols = map.node(n);
      if (vols == nullptr || vols->isAllReset()) continue;
      const Endpoint& ep = ep_of(n);
      if (ep.isValid() && ep.isDead()) {
        SMError(RC(ocommDEAD)) << ELoc(__FILE_NAME__, __LINE__);
        return tarvSM_ERROR;
      }
    }
  }
  int first = 0;
  int last_failure = 0;
  for (int n = 0; n < num_locals; ++n) {
    const vol_map_t* vols = map.node(n);
    if (vols == nullptr || vols->isAllReset()) continue;
    msg.setVidsInTail(*vols);
    msg.setLogicalThreadIdInTail(first);
    msg.setTo(static_cast<uint16_t>(n));
    if (int r = startOpAtEp(msg, ep_of(n), notify, notifyTo, n); r != 0) {
      if (!keepGoing) {
        Error(r) << "called " << ELoc(__FILE_NAME__, __LINE__);
        return r;
      }
      last_failure = r;
    }
    threads[static_cast<uint32_t>(n)] = vols->count(vol_map_t::max_vols);
    // num_locals is at most the map's 24 nodes (master_init, local_init).
    (void)me->cd->mark_2pc(n);
    first += threads[static_cast<uint32_t>(n)];
  }
  if (last_failure != 0) {
    Error(last_failure) << "called " << ELoc(__FILE_NAME__, __LINE__);
    return last_failure;
  }
  return 0;
}
