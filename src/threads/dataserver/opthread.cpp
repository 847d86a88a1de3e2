// opthread_t: the worker's loop and dispatch, its transactions, running an
// operator or a command with its replies, the second-phase endpoints and the
// temporary store.
#include "opthread.h"

#include <cstdlib>
#include <iostream>
#include <ostream>

#include "comm_system.h"
#include "dist/subord.h"
#include "error.h"
#include "error_manager.h"
#include "interface/sm.h"
#include "local.h"
#include "net_page.h"
#include "net_stream.h"
#include "pcomm.h"
#include "safe_counter.h"
#include "save_error.h"
#include "service_handles.h"
#include "split_stream.h"
#include "valise.h"
#include "w_endian.h"

namespace {

// A FatalError "Fatal Error <n> occurred <place>": the process stops.
[[noreturn]] void fatal(int n, const char* file, int line) {
  FatalError(n) << "Fatal Error " << n << " occurred " << ELoc(file, line);
  std::abort();  // not reached: the error stops the process as it ends
}

}  // namespace

opthread_t::opthread_t(int n, priority_t p)
    : bpthread_t(n, new BaseClientDesc(VERBOSE_LEVEL), p, false, false, "operator_thr",
                 WAIT_FOREVER),
      local(new LocalThread) {}

opthread_t::~opthread_t() {
  delete local;
  ep2 = Endpoint();
}

PComm* opthread_t::myPComm() const { return LocalPComm; }

opthread_t* opthread_t::me() { return dynamic_cast<opthread_t*>(sthread_t::me()); }

void opthread_t::PrintThreadId(std::ostream& o) const {
  o << "(N: " << nodeId << " D: " << diskId << " T: " << thread_id << ") ";
}

// ---------------------------------------------------------------- the loop

void opthread_t::run() {
  for (bool shut_down = false; !shut_down;) {
    W_COERCE(workQueue->DeqItem(msg));
    fillMsgHeader();
    // The first word, as a signed number: below 100 a commit protocol
    // message, otherwise an operation code.
    const auto type = static_cast<int32_t>(msg->type());
    if (type < static_cast<int32_t>(tarv_op_t::first_op)) {
      serve_commit_protocol();
    } else if (type == tarv_op_t::SHUTDOWN) {
      shut_down = true;
    } else if (type == tarv_op_t::ABORT) {
      serve_abort();
    } else if (type != tarv_op_t::NO_OP) {
      serve_request(type == tarv_op_t::CMDEXEC);
    }
    delMsg();
  }
}

void opthread_t::delMsg() {
  if (msg == nullptr) return;
  bool last = true;
  if (msg->pCnt != nullptr) {
    uint32_t left = 0;
    W_COERCE(msg->pCnt->down_counter(left));
    last = left == 0;
  }
  // Clones carry dealloc clear: deleting one that is not the last frees
  // nothing the others still read.
  if (last) msg->destroy();
  delete msg;
  msg = nullptr;
}

void opthread_t::serve_commit_protocol() {
  twopc_handle_t* h = PComm::twopc_handle();
  subordinate* s = h != nullptr ? h->subord() : nullptr;
  if (s == nullptr) {
    std::cerr << "worker: dropped a two-phase-commit message: this node runs no subordinate"
              << std::endl;
    return;
  }
  EndpointBox reply(server_msg_t::initial_slots);
  const w_rc_t rc = s->received(*msg->bufMsg, *msg->pBox, reply, msg->from);
  // A message the subordinate refuses came from a peer: it is logged and
  // dropped, never a reason to stop the node.
  if (rc.is_error()) {
    std::cerr << "worker: two-phase-commit message refused: " << rc << std::endl;
  }
}

void opthread_t::serve_abort() {
  // An abort decides a transaction: only the coordinator's process may send
  // it.
  if (LocalPComm == nullptr || !msg->from.is_home_of(LocalPComm->master_ep)) {
    std::cerr << "worker: dropped an ABORT from " << msg->from
              << ": only the coordinator's process ends transactions" << std::endl;
    return;
  }
  cd->xct_id = msg->getXctId();
  W_COERCE(Local->join_mutex.acquire());
  tid_t tid;
  if (Local->tids.gtid2tid(cd->xct_id, tid).is_error()) {
    // No branch of it on this node: the coordinator's abort of a
    // transaction doomed here before ends the doom.
    if (Local->is_doomed(cd->xct_id)) Local->undoom(cd->xct_id);
    Local->join_mutex.release();
    return;
  }
  xct_t* x = os_m::tid_to_xct(tid);
  if (x == nullptr) {
    std::cerr << "Xct invalid" << std::endl;
    (void)Local->tids.remove(cd->xct_id, tid);
  } else if (x->num_threads() > 0) {
    // Operators of it still run on other workers: the last to leave the
    // branch aborts it (an abort with other threads attached would fail).
    Local->doom(cd->xct_id);
  } else {
    abort_branch(x, cd->xct_id, tid);
  }
  Local->join_mutex.release();
}

void opthread_t::abort_branch(xct_t* x, const gtid_t& g, const tid_t& t) {
  attach_xct(x);
  w_rc_t rc = os_m::abort_xct();
  if (rc.is_error()) {
    SMError(rc) << ELoc(__FILE_NAME__, __LINE__);
    fatal(tarvSM_ERROR, __FILE_NAME__, __LINE__);
  }
  (void)Local->tids.remove(g, t);
}

void opthread_t::make_endpoint(Endpoint& ep) {
  ep = Endpoint();
  CommSystem* cs = PComm::getCommSystem();
  if (cs == nullptr) {
    IntError(tarvSM_ERROR) << "no communication system " << ELoc(__FILE_NAME__, __LINE__);
    return;
  }
  w_rc_t rc = cs->make_endpoint(ep);
  if (rc.is_error()) SMError(rc) << ELoc(__FILE_NAME__, __LINE__);
}

void opthread_t::destroy_endpoint(Endpoint& ep) {
  if (!ep.isValid()) return;
  w_rc_t rc = ep.destroy();
  if (rc.is_error()) {
    SMError(rc) << ELoc(__FILE_NAME__, __LINE__);
    fatal(tarvSM_ERROR, __FILE_NAME__, __LINE__);
  }
  ep = Endpoint();
}

void opthread_t::serve_request(bool command) {
  // The replies go to the endpoints the message carries: one without them
  // cannot be answered and is not run.
  Endpoint data, control;
  const bool has_data = !msg->getEpData(data).is_error();
  const bool needs_control = !command && msg->getEp_return() == tarv_op_t::EP_RETURN;
  if (!has_data || (needs_control && msg->getEpControl(control).is_error())) {
    std::cerr << "worker: dropped " << tarv_op_t::name(msg->type()) << " message (operation "
              << msg->getOpId() << ") without the endpoints to answer it" << std::endl;
    return;
  }
  setQueryInfo(msg->getHeader());
  make_endpoint(epSelf);
  make_endpoint(ep2);
  if (command) {
    utility_ops();
  } else {
    normal_ops();
  }
  destroy_endpoint(epSelf);
  destroy_endpoint(ep2);
  destroy_endpoint(epControl);
}

// ---------------------------------------------------------------- transactions

int opthread_t::join_xct() {
  cd->xct_id = msg->getXctId();
  W_COERCE(Local->join_mutex.acquire());
  int result = 0;
  tid_t tid;
  const w_rc_t found = Local->tids.gtid2tid(cd->xct_id, tid);
  if (Local->is_doomed(cd->xct_id)) {
    // Aborted while other operators of it still ran: no new work joins it.
    SMError(RC(eNOTRANS)) << ELoc(__FILE_NAME__, __LINE__);
    result = tarvSM_ERROR;
  } else if (found.is_error() && Local->stopping()) {
    // A data server that stops begins no branch.
    IntError(tarvFAILURE) << "the statement was given up: " << Local->stop_reason() << " "
                          << ELoc(__FILE_NAME__, __LINE__);
    result = tarvFAILURE;
  } else if (found.is_error()) {
    // The first operator of the transaction on this node begins its branch.
    w_rc_t rc = os_m::begin_xct(WAIT_SPECIFIED_BY_THREAD);
    if (!rc.is_error()) {
      rc = os_m::enter_2pc(cd->xct_id);
      // Read-only until an operator changes what outlives the statement
      // (LocalThread::startOperator, LocalOps::noteStoreChange): a query's
      // branch then commits at its prepare without forcing the log.
      if (!rc.is_error()) rc = os_m::force_vote_readonly();
      if (rc.is_error()) (void)os_m::abort_xct();
    }
    if (rc.is_error()) {
      SMError(rc) << ELoc(__FILE_NAME__, __LINE__);
      result = tarvSM_ERROR;
    } else {
      (void)Local->tids.add(cd->xct_id, os_m::xct_to_tid(xct()));
    }
  } else if (xct() == nullptr) {
    xct_t* x = os_m::tid_to_xct(tid);
    if (x == nullptr) {
      // The map names a branch that no longer exists (it ended meanwhile):
      // nothing is attached that does not exist.
      SMError(RC(eNOTRANS)) << ELoc(__FILE_NAME__, __LINE__);
      result = tarvSM_ERROR;
    } else {
      attach_xct(x);
    }
  }
  Local->join_mutex.release();
  return result;
}

void opthread_t::leave_xct() {
  xct_t* x = xct();
  if (x == nullptr) return;
  const tid_t tid = x->tid();
  detach_xct(x);
  W_COERCE(Local->join_mutex.acquire());
  // Looked up again: while this worker waited for the mutex an ABORT may
  // have found the branch free and ended it. The doom outlives the branch:
  // an operator of the transaction that comes later (sent before the abort,
  // still on its way to its join) must not begin the branch again.
  if (Local->is_doomed(cd->xct_id)) {
    xct_t* still = os_m::tid_to_xct(tid);
    if (still != nullptr && still->num_threads() == 0) abort_branch(still, cd->xct_id, tid);
  }
  Local->join_mutex.release();
}

// ---------------------------------------------------------------- operators

void opthread_t::normal_ops() { run_message(true); }
void opthread_t::utility_ops() { run_message(false); }

void opthread_t::send_reply(base_reply_msg_t& r, const Valise& body, const Endpoint& to,
                            const char* what) {
  EndpointBox box(server_msg_t::initial_slots);
  (void)box.set(0, epSelf);
  if (r.send(body, cd->header, to, box) != 0) {
    // The coordinator's process is gone or unreachable: nobody waits for
    // this reply any more. The send recorded the messaging error.
    std::cerr << "worker: could not send the " << what << " of operation " << msg->getOpId()
              << std::endl;
  }
}

void opthread_t::run_message(bool operator_message) {
  diskId = static_cast<uint16_t>(msg->vid);
  volId = msg->vid >= 0 && msg->vid < local_t::max_disks ? Local->vols[msg->vid] : vid_t::null;
  cd->header._from_disk = diskId;

  if (operator_message && msg->getEp_return() == tarv_op_t::EP_RETURN) {
    Endpoint control;
    W_COERCE(msg->getEpControl(control));  // checked before the run
    ep_reply_msg_t r;
    r.prepare();
    Valise empty;
    send_reply(r, empty, control, "endpoint reply");
  }

  Valise body(msg->getBody(), msg->getBodySize(), Valise::Source::received);
  Valise reply;
  local->init();
  cd->em->Reset();  // the reply carries only what this run raises
  // The nodes this run ships operators to (a record made on another node's
  // disk) take part in the transaction from then on; only the final reply
  // tells the coordinator, whose map the commit walks.
  cd->clear_2pc();

  int started = operator_message ? join_xct() : 0;
  if (started == 0) started = local->startOperator(body);
  int ended = 0;
  if (started != 0) {
    local->cleanupOperator();
  } else {
    ended = local->endOperator(reply);
  }
  if (operator_message) leave_xct();

  reply_msg_t r;
  r.prepare(reply, msg->getOpId(), started, ended, cd->em->GetInternalErrorString(),
            cd->nodes_2pc());
  Endpoint data;
  W_COERCE(msg->getEpData(data));  // checked before the run
  send_reply(r, reply, data, "operator reply");
}

// ---------------------------------------------------------------- second phase

int opthread_t::get2ndPhaseEp(OutputStream& out, Endpoint& ep) {
  Endpoint data;
  W_COERCE(msg->getEpData(data));  // the run began only with it
  {
    EndpointBox box(server_msg_t::initial_slots);
    (void)box.set(0, epSelf);
    (void)box.set(1, ep);
    reply_msg_t ready;
    Valise none;
    ready.prepare(none, msg->getOpId(), 0, 0, "");
    if (ready.send(none, cd->header, data, box) != 0) {
      Error(tarvSM_ERROR) << "called " << ELoc(__FILE_NAME__, __LINE__);
      return tarvSM_ERROR;
    }
  }

  Buffer* buf = nullptr;
  EndpointBox got(server_msg_t::initial_slots);
  w_rc_t rc = ep.receive_buffer(buf, got);
  if (rc.is_error()) {
    // Nothing was received: there is nothing to read.
    SMError(rc) << ELoc(__FILE_NAME__, __LINE__);
    return tarvSM_ERROR;
  }
  ++cnet_read_cnt;
  cnet_read_size += static_cast<uint32_t>(buf->size());
  // The endpoints that came with it hold references; a stream that keeps
  // one takes its own.
  auto finish = [&](int result) {
    (void)got.release();
    delete buf;
    return result;
  };
  const uint8_t* p = buf->start();
  const auto n = static_cast<uint32_t>(buf->size());

  if (buf->size() == NetPage::kSize && w_be::load16(p + NetPage::kType) != NetPage::kData) {
    Error(tarvINSTREAM_DIED) << "called " << ELoc(__FILE_NAME__, __LINE__);
    return finish(tarvINSTREAM_DIED);
  }
  // The tail is read below whatever the type: a shorter buffer is no
  // second-phase message.
  const int bad = n < server_msg_t::fixed_size
                      ? saveError(tarvCORRUPT_ARG_DATA, __FILE_NAME__, __LINE__)
                      : server_msg_t::check(p, n);
  if (bad != 0) {
    Error(bad) << "second-phase message of " << n << " bytes " << ELoc(__FILE_NAME__, __LINE__);
    return finish(bad);
  }
  const auto ep_rt = static_cast<int32_t>(w_be::load32(p + server_msg_t::off_ep_rt));
  const auto num_split = static_cast<int32_t>(w_be::load32(p + server_msg_t::off_num_split));

  if (ep_rt == tarv_op_t::EP_RETURN) {
    Endpoint control;
    if (msg->getEpControl(control).is_error()) {
      IntError(tarvCORRUPT_ARG_DATA)
          << "no control endpoint to return the endpoint to " << ELoc(__FILE_NAME__, __LINE__);
      return finish(tarvCORRUPT_ARG_DATA);
    }
    EndpointBox box(server_msg_t::initial_slots);
    (void)box.set(0, epSelf);
    ep_reply_msg_t r;
    r.prepare();
    Valise empty;
    if (r.send(empty, cd->header, control, box) != 0) {
      Error(tarvSM_ERROR) << "called " << ELoc(__FILE_NAME__, __LINE__);
      return finish(tarvSM_ERROR);
    }
  }

  const auto producer = static_cast<uint32_t>(msg->getLogicalThreadId());
  int opened = 0;
  if (out.kind == OutputStream::kNetStream) {
    Endpoint consumer;
    if (got.get(2, consumer).is_error()) {
      IntError(tarvCORRUPT_ARG_DATA)
          << "second-phase message without its consumer " << ELoc(__FILE_NAME__, __LINE__);
      return finish(tarvCORRUPT_ARG_DATA);
    }
    opened = static_cast<NetOutputStream&>(out).open(consumer, producer, true);
  } else if (out.kind == OutputStream::kSplitStream) {
    auto& split = static_cast<SplitStream&>(out);
    // The count comes from the coordinator: it must match the stream and
    // name that many endpoints, or the message is refused.
    if (num_split < 0 || static_cast<uint32_t>(num_split) != split.numOutputs) {
      IntError(tarvCORRUPT_ARG_DATA)
          << "second-phase message names " << num_split << " consumers for a split of "
          << split.numOutputs << " " << ELoc(__FILE_NAME__, __LINE__);
      return finish(tarvCORRUPT_ARG_DATA);
    }
    // Only the destinations this producer feeds need their endpoint: a
    // consumer of this process that another producer alone fed (one to
    // one) may have ended, and its slot come empty.
    unsigned first = 0, end = 0;
    if (int e = split.destinations(producer, first, end)) {
      Error(e) << "called " << ELoc(__FILE_NAME__, __LINE__);
      return finish(e);
    }
    auto* consumers = new Endpoint[static_cast<size_t>(num_split) + 1];
    for (int32_t i = 0; i < num_split; ++i) {
      if (got.get(2 + static_cast<uint32_t>(i), consumers[i]).is_error() &&
          static_cast<uint32_t>(i) >= first && static_cast<uint32_t>(i) < end) {
        delete[] consumers;
        IntError(tarvCORRUPT_ARG_DATA) << "second-phase message without consumer " << i << " "
                                       << ELoc(__FILE_NAME__, __LINE__);
        return finish(tarvCORRUPT_ARG_DATA);
      }
    }
    opened = split.open(consumers, producer, false);
    delete[] consumers;
  }
  if (opened != 0) Error(opened) << "called " << ELoc(__FILE_NAME__, __LINE__);
  return finish(opened);
}

// ---------------------------------------------------------------- temporary store

stid_t& opthread_t::tmpStore() {
  if (tmpStid != stid_t::null) return tmpStid;
  w_rc_t rc = os_m::create_file(volId, tmpStid, smlevel_3::t_temporary, serial_t::null, 0);
  if (rc.is_error()) {
    SMError(rc) << ELoc(__FILE_NAME__, __LINE__);
    fatal(tarvSM_ERROR, __FILE_NAME__, __LINE__);
  }
  return tmpStid;
}

void opthread_t::dropTmpStore() {
  if (tmpStid == stid_t::null) return;
  w_rc_t rc = os_m::destroy_file(tmpStid);
  if (rc.is_error()) {
    SMError(rc) << ELoc(__FILE_NAME__, __LINE__);
    fatal(tarvSM_ERROR, __FILE_NAME__, __LINE__);
  }
  tmpStid = stid_t::null;
}
