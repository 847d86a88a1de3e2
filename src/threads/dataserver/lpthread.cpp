// lpthread_t: the receive loop, the queueing and cloning of messages, and
// the shutdown fan-out.
#include "lpthread.h"

#include <algorithm>
#include <iostream>
#include <ostream>

#include "error.h"
#include "error_manager.h"
#include "local.h"
#include "pcomm.h"
#include "safe_counter.h"
#include "server_msg.h"
#include "w_endian.h"

lpthread_t::lpthread_t()
    : bpthread_t(1000, new BaseClientDesc(VERBOSE_LEVEL), t_regular, false, false, "lpthread",
                 WAIT_FOREVER) {}

PComm* lpthread_t::myPComm() const { return LocalPComm; }

void lpthread_t::PrintThreadId(std::ostream& o) const {
  o << "(L: " << (Local != nullptr ? Local->node_id : 0) << " T: " << thread_id << ") ";
}

void lpthread_t::run() {
  for (;;) {
    auto* box = new EndpointBox(server_msg_t::initial_slots);
    Buffer* buf = nullptr;
    Origin from;
    const int r = LocalPComm->receiveMyBuffer(buf, *box, &from);
    if (r != 0)
      FatalError(r) << "Fatal Error " << r << " occurred " << ELoc(__FILE_NAME__, __LINE__);
    if (dispatch(buf, box, from)) return;
  }
}

bool lpthread_t::dispatch(Buffer* buf, EndpointBox* box, const Origin& from) {
  const auto n = static_cast<uint32_t>(buf->size());
  ++cnet_read_cnt;
  cnet_read_size += n;
  const uint8_t* p = buf->start();
  // Of a shutdown only its type is read (the coordinator may send the bare
  // operation code); of anything else its header, and of an operator
  // message its tail too: the sizes are checked before any of it is read.
  const bool is_shutdown = n >= 4 && w_be::load32(p) == tarv_op_t::SHUTDOWN;
  if (!is_shutdown && server_msg_t::check(p, n) != 0) {
    std::cerr << "(DS: " << Local->node_id << ") dropped a malformed message of " << n
              << " bytes from " << from << std::endl;
    if (cd != nullptr) cd->em->Reset();  // the check's record; nobody reads it
    (void)box->release();
    delete box;
    delete buf;
    return false;
  }
  auto* msg = new server_msg_t(buf, box, nullptr);
  msg->from = from;
  if (is_shutdown) {
    shutdown(buf, box, msg);
    return true;
  }
  const uint16_t priority = w_be::load16(p + 6);
  work_queue_t<server_msg_t>& queue = priority > 99 ? Local->sysQueue : Local->opQueue;
  if (static_cast<int32_t>(msg->type()) <= 99) {
    // A commit protocol message: the subordinate's, never cloned.
    msg->logicalThreadId = 0;
    (void)queue.EnqItem(msg);
    return false;
  }
  const int32_t first = msg->getLogicalThreadIdFromTail();
  const int disks = std::min<int>(Local->num_disks, local_t::max_disks);
  if (disks <= 1) {
    msg->logicalThreadId = first;
    (void)queue.EnqItem(msg);
    return false;
  }
  const vol_map_t vols = msg->getVids();
  const int count = vols.count(disks);  // indexes past the node's disks are ignored
  auto* cnt = new safe_counter_t;
  W_COERCE(cnt->set_counter_value(count > 0 ? static_cast<uint32_t>(count) : 1u));
  msg->pCnt = cnt;
  if (count == 0) {
    msg->vid = 0;
    msg->logicalThreadId = first;
    (void)queue.EnqItem(msg);
    return false;
  }
  // The counter holds every clone before the first is queued, so a clone
  // that finishes early never counts it down to zero.
  int k = 0;
  for (int i = 0; i < disks; ++i) {
    if (!vols.isSet(i)) continue;
    server_msg_t* clone = k == 0 ? msg : new server_msg_t(buf, box, cnt);
    clone->from = from;
    clone->vid = i;
    clone->logicalThreadId = first + k;
    ++k;
    (void)queue.EnqItem(clone);
  }
  return false;
}

void lpthread_t::shutdown(Buffer* buf, EndpointBox* box, server_msg_t* msg) {
  const int32_t ops = Local->server_op_threads;
  const int32_t sys = Local->server_sys_threads;
  if (ops < 1) {
    // The pools' start refuses an operator pool of size zero: nobody would
    // take the share queued there and the wait would never end.
    Error(tarvFAILURE) << "shutdown without operator workers " << ELoc(__FILE_NAME__, __LINE__);
    msg->destroy();
    delete msg;
    return;
  }
  auto* cnt = new safe_counter_t;
  W_COERCE(cnt->set_counter_value(static_cast<uint32_t>(ops + sys)));
  W_COERCE(cnt->set_postpone(true));
  msg->pCnt = cnt;
  (void)Local->opQueue.EnqItem(msg);
  for (int32_t i = 1; i < ops; ++i) (void)Local->opQueue.EnqItem(new server_msg_t(buf, box, cnt));
  for (int32_t i = 0; i < sys; ++i) (void)Local->sysQueue.EnqItem(new server_msg_t(buf, box, cnt));
  W_COERCE(cnt->wait_until_zeroed());
  delete cnt;
  std::cout << "(DS: " << Local->node_id << ") data server shutdown ...\n";
}
