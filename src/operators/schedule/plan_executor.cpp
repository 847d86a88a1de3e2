// Cutting operator trees into segments, running a plan's segments on the
// data servers, and the final processing on the coordinator.
#include "schedule/plan_executor.h"

#include <memory>
#include <string>

#include "bpthread.h"
#include "buffer.h"
#include "client_desc.h"
#include "endpoint.h"
#include "error.h"
#include "framework/called.h"
#include "framework/cluster_port.h"
#include "framework/real_operator.h"
#include "monitor.h"
#include "monitor_event.h"
#include "save_error.h"
#include "schedule/op_exec_comm.h"
#include "schedule/reply_intake.h"
#include "server_msg.h"
#include "statement_stop.h"

namespace {

plan_executor_t::monitor_signal_t monitorSignal = nullptr;

// The room a record's body starts with. An operator with its predicates,
// projections and common part packs to several hundred bytes; grown from
// the smallest buffer step by step, each step would move the body, since
// the records packed before it lie beside it on the heap.
constexpr uint32_t kBodyRoom = 1024;

// The calling session thread's descriptor when a monitor follows its query.
ClientDesc* monitoredSession() {
  if (monitorSignal == nullptr) return nullptr;
  bpthread_t* me = bpthread_t::me();
  bpthread_t* session = me != nullptr ? me->as_pthread() : nullptr;
  auto* d = session != nullptr ? dynamic_cast<ClientDesc*>(session->cd) : nullptr;
  return d != nullptr && d->qevent != nullptr ? d : nullptr;
}

// The segment whose last record's replies carry the plan's statistics; -1
// when the only segment ends with the removal of files.
long statisticsSegment(const exec_plan_t& plan) {
  const long last = static_cast<long>(plan.segments.size()) - 1;
  const exec_op_t* end = plan.segments.back()->last();
  if (end != nullptr && end->op->myOpCode() == tarv_op_t::REMOVEFILE) return last - 1;
  return last;
}

// The senders the abort page for a waiting instance carries; the stream it
// reaches is the one its second phase would have read.
unsigned abortId(const exec_op_t& record) {
  return record.producer != nullptr ? record.producer->op->getNumInstances() : 0;
}

}  // namespace

// ---------------------------------------------------------------- plans

int plan_executor_t::genExecPlan(RealOperator* op, exec_plan_t& plan) {
  if (op == nullptr) return 0;
  const bool schedulable = op->isSchedulable();
  const bool twoPhase = schedulable && op->needs2phase();
  RealOperator* first = op->input(0);
  RealOperator* second = op->input(1);
  std::unique_ptr<exec_op_t> record;
  if (schedulable) {
    record = std::make_unique<exec_op_t>(op, nullptr);
    record->body.reserve(kBodyRoom);
    if (int e = op->pack(record->body)) return called(e, __LINE__);
    if ((first != nullptr && first->isSchedulable()) ||
        (second != nullptr && second->isSchedulable()) || twoPhase)
      record->epReturn = tarv_op_t::EP_RETURN;
  }
  if (first != nullptr)
    if (int e = genExecPlan(first, plan)) return called(e, __LINE__);
  const bool deferred = schedulable && second != nullptr && second->isSchedulable() &&
                        second->outFileType == tarv_op_t::DISK_FILE;
  const bool ends = op->outFileType == tarv_op_t::DISK_FILE || twoPhase;
  exec_op_t* phase1 = record.get();
  // A two-phase operator's first phase must run in an earlier segment than
  // its second, whose message goes to the endpoints the first phase's final
  // replies register: it is never deferred behind the second input.
  if (schedulable && (!deferred || twoPhase))
    if (int e = plan.add(record.release(), ends)) return called(e, __LINE__);
  if (second != nullptr)
    if (int e = genExecPlan(second, plan)) return called(e, __LINE__);
  if (twoPhase) {
    auto* phase2 = new exec_op_t(op, phase1);
    if (int e = plan.add(phase2, false)) return called(e, __LINE__);
    phase2->epReturn = tarv_op_t::EP_RETURN;
    phase2->phase = 2;
    phase1->phase = 1;
    phase1->partner = phase2;
  }
  if (record != nullptr)
    if (int e = plan.add(record.release(), ends)) return called(e, __LINE__);
  return 0;
}

int plan_executor_t::run(exec_plan_t& plan) {
  if (plan.segments.empty()) return 0;
  if (monitoredSession() != nullptr)
    if (int e = monitorSignal(plan)) return called(e, __LINE__);
  const long stats = statisticsSegment(plan);
  seg_executor_t seg;
  for (size_t i = 0; i < plan.segments.size(); ++i) {
    if (int e = seg.run(*plan.segments[i], static_cast<long>(i) == stats)) {
      releaseWaitingPhases(plan, i, e);
      return called(e, __LINE__);
    }
    if (ClientDesc* d = monitoredSession()) {
      mevent_router_t::instance().Route(
          MonitorEventOpGroup(d->sock, d->qevent->queryId, static_cast<int32_t>(i + 1)));
    }
  }
  return 0;
}

int plan_executor_t::postProcess(exec_plan_t& plan) {
  seg_executor_t seg;
  for (auto& s : plan.segments)
    if (int e = seg.postProcess(*s)) return called(e, __LINE__);
  return 0;
}

void plan_executor_t::setMonitorSignal(monitor_signal_t signal) { monitorSignal = signal; }

void plan_executor_t::releaseWaitingPhases(exec_plan_t& plan, size_t from, int failure) {
  ClusterPort& port = ClusterPort::current();
  seg_executor_t seg;
  for (size_t i = from; i < plan.segments.size(); ++i) {
    segment_t& s = *plan.segments[i];
    per_node_counts_t waiting;
    zeroPerNode(waiting);
    for (auto& r : s.ops) {
      if (r->phase != 2 || r->started || r->partner == nullptr || !r->partner->started) continue;
      // The instances answer under their first phase's operation id, as a
      // second phase that ran would.
      r->opId = r->partner->opId;
      for (size_t k = 0; k < r->instEps.size(); ++k) {
        const int node = r->instNode[k];
        if (!r->instEps[k].isValid() || node < 0 ||
            static_cast<uint32_t>(node) >= waiting->vectorSize())
          continue;
        if (port.abortStream(r->instEps[k], abortId(*r)) == 0)
          ++(*waiting)[static_cast<uint32_t>(node)];
      }
    }
    if (waiting->sum() == 0) continue;
    s.runningPerNode.emplace(*waiting);
    (void)seg.drain(s, false, failure);
  }
}

// ---------------------------------------------------------------- segments

int seg_executor_t::run(segment_t& segment, bool collect) {
  if (int e = start(segment)) {
    (void)abort_exec(segment, -1);
    (void)drain(segment, collect, e);
    return called(e, __LINE__);
  }
  if (int e = finish(segment, collect)) return called(e, __LINE__);
  return 0;
}

int seg_executor_t::start(segment_t& segment) {
  zeroPerNode(segment.runningPerNode);
  w_vector_t<int>& running = *segment.runningPerNode;
  bpthread_t* me = bpthread_t::me();
  if (me == nullptr) {
    IntError(tarvFAILURE) << "a plan runs on a server thread " << ELoc(__FILE_NAME__, __LINE__);
    return tarvFAILURE;
  }
  for (size_t i = segment.ops.size(); i-- > 0;) {
    exec_op_t& r = *segment.ops[i];
    Endpoint* split = nullptr;
    if (i + 1 < segment.ops.size()) {
      exec_op_t& consumer = *segment.ops[i + 1];
      if (!consumer.instEps.empty()) {
        // The message names numConsumers endpoints, read from these.
        if (consumer.instEps.size() != static_cast<size_t>(r.numConsumers)) {
          IntError(tarvFAILURE) << "operation " << r.opId << " feeds " << r.numConsumers
                                << " consumers, which returned " << consumer.instEps.size()
                                << " endpoints " << ELoc(__FILE_NAME__, __LINE__);
          return tarvFAILURE;
        }
        split = consumer.instEps.data();
      }
    }
    const int sent = op_exec_comm_t::send(r, me->epSelf, me->epControl, split, *me);
    const int collected =
        sent == 0 && r.epReturn == tarv_op_t::EP_RETURN ? op_exec_comm_t::collect_ep(r, *me) : 0;
    // What started replies, whether or not the send went through; the
    // instances of a node that died while they returned their endpoints
    // count as finished.
    if (r.runningPerNode) running += *r.runningPerNode;
    if (sent != 0) return called(sent, __LINE__);
    if (collected != 0) return called(collected, __LINE__);
  }
  return 0;
}

int seg_executor_t::finish(segment_t& segment, bool collect) {
  if (int e = drain(segment, collect, 0)) return called(e, __LINE__);
  return 0;
}

int seg_executor_t::drain(segment_t& segment, bool collect, int failure) {
  ClusterPort& port = ClusterPort::current();
  bpthread_t* me = bpthread_t::me();
  Endpoint& self = me->epSelf;
  if (!segment.runningPerNode) zeroPerNode(segment.runningPerNode);
  w_vector_t<int>& running = *segment.runningPerNode;
  int left = running.sum();  // the replies still to come, over all nodes
  (void)port.notifyDeath(self, -1);
  const auto died = [&](int node) {
    if (failure == 0) {
      IntError(tarvLOCAL_DIED) << "the data server of node " << node << " died "
                               << ELoc(__FILE_NAME__, __LINE__);
      failure = tarvLOCAL_DIED;
    }
    if (node >= 0 && static_cast<uint32_t>(node) < running.vectorSize()) {
      left -= running[static_cast<uint32_t>(node)];
      running[static_cast<uint32_t>(node)] = 0;
    }
    (void)abort_exec(segment, node);
  };
  // A node that died before the watch began sends no notice.
  for (uint32_t n = 0; n < running.vectorSize(); ++n)
    if (running[n] > 0 && port.nodeDead(static_cast<int>(n))) died(static_cast<int>(n));
  const int32_t generation = segment.ops.empty() ? 0 : segment.ops.front()->generation;
  // For the lines of dropped messages, found once: the records lie apart
  // from what a reply touches.
  const int last = segment.ops.empty() ? -1 : segment.ops.back()->opId;
  // Once the segment has failed, the instances still running are told to
  // end: a producer whose consumer was given up before it heard of the
  // producer (a start that failed half way, a consumer aborted early) would
  // otherwise wait for credit, and this wait for its reply, for ever.
  bool stopped = false;
  bool stoppedHere = false;
  taken_reply_t t;
  while (left > 0) {
    if (failure != 0 && !stopped) {
      stopped = true;
      stoppedHere = port.stopStatement(running);
    }
    if (int e = takeReply(port, self, t)) {
      (void)port.stopNotifyDeath(self, -1);
      if (stoppedHere) release_statement(me->cd->xct_id);
      return called(e, __LINE__);
    }
    if (t.dead >= 0) {
      died(t.dead);
      continue;
    }
    if (!t.hasHeader || t.header._type != NORMAL_REPLY) {
      dropReply(t, "a message that is no final reply", last);
      continue;
    }
    const uint16_t from = t.header._from_node;
    if (from >= running.vectorSize() || running[from] <= 0) {
      dropReply(t, "a final reply from a node without running instances", last);
      continue;
    }
    // A reply that does not read cannot say whose it is: it counts for its
    // node, as the one reply its instance sends.
    if (int malformed = reply_msg_t::check(t.buf->start(), t.size())) {
      --running[from];
      --left;
      if (failure == 0) {
        failure = malformed;
        (void)abort_exec(segment, -1);
      }
      continue;
    }
    reply_msg_t msg(t.buf.get());
    const int32_t opId = msg.getOpId();
    // Another plan's (a data server that registered again answering an
    // earlier plan) is nothing of this one's.
    if (exec_op_t::generationOf(opId) != generation) {
      dropReply(t, "a final reply of another plan", last);
      continue;
    }
    exec_op_t* record = recordOf(segment, opId);
    // One of no operation of the segment is no instance's: it fails the
    // segment but counts nothing, so that the replies still to come are
    // all taken and none is left for the next segment.
    if (record == nullptr) {
      if (failure == 0) {
        IntError(tarvFAILURE) << "a final reply from node " << from << " for operation " << opId
                              << ", which the segment does not run "
                              << ELoc(__FILE_NAME__, __LINE__);
        failure = tarvFAILURE;
        (void)abort_exec(segment, -1);
      } else {
        dropReply(t, "a final reply for an operation the segment does not run", last);
      }
      continue;
    }
    --running[from];
    --left;
    // Taken whatever the reply says: a branch its instance started must be
    // decided with the transaction.
    const int marked = takeParticipants(msg, port.numLocals());
    const bool clean = marked == 0 && msg.getErr1() == 0 && msg.getErr2() == 0;
    if (failure != 0) {
      // Only counted; a first phase that finished still says where it
      // waits, so that it can be told to give up.
      if (clean && record->phase == 1 && record->partner != nullptr &&
          !record->partner->instEps.empty()) {
        Endpoint ep = t.take(1);
        (void)record->partner->registerEp(msg, ep);
      }
      continue;
    }
    if (marked != 0) {
      failure = marked;
      (void)abort_exec(segment, -1);
      continue;
    }
    if (!clean) {
      failure = msg.getErr1() != 0 ? msg.getErr1() : msg.getErr2();
      const std::string rule(49, '-');
      LocalError(failure) << "\n"
                          << "The following occurred on node " << static_cast<int>(msg.node())
                          << " disk " << static_cast<int>(msg.disk()) << "\n"
                          << rule << "\n"
                          << msg.getErrStr() << rule << "\n";
      (void)abort_exec(segment, -1);
      continue;
    }
    // Only a first phase's reply carries an endpoint worth keeping.
    Endpoint ep = record->phase == 1 ? t.take(1) : Endpoint();
    failure = collect_stats(segment, *record, t.buf.get(), msg, collect, ep);
  }
  (void)port.stopNotifyDeath(self, -1);
  if (stoppedHere) release_statement(me->cd->xct_id);
  if (failure != 0) {
    if (auto* d = dynamic_cast<ClientDesc*>(me->cd)) d->row_count = 0;
    return called(failure, __LINE__);
  }
  return 0;
}

exec_op_t* seg_executor_t::recordOf(segment_t& segment, int32_t wireOpId) {
  if (segment.ops.empty()) return nullptr;
  // Ids are handed out in the order records are added, so the k-th record
  // mostly has the first one's id plus k; a second phase has its first
  // phase's.
  const int32_t k = wireOpId - segment.ops.front()->wireOpId();
  if (k >= 0 && static_cast<size_t>(k) < segment.ops.size() &&
      segment.ops[static_cast<size_t>(k)]->wireOpId() == wireOpId)
    return segment.ops[static_cast<size_t>(k)].get();
  for (auto& r : segment.ops)
    if (r->wireOpId() == wireOpId) return r.get();
  return nullptr;
}

int seg_executor_t::collect_stats(segment_t& segment, Buffer* reply, reply_msg_t& msg, bool collect,
                                  Endpoint& ep) {
  exec_op_t* record = recordOf(segment, msg.getOpId());
  if (record == nullptr) {
    if (ep.isValid()) W_COERCE(ep.release());
    ep = Endpoint();
    IntError(tarvFAILURE) << "a final reply for operation " << msg.getOpId()
                          << ", which the segment does not run " << ELoc(__FILE_NAME__, __LINE__);
    return tarvFAILURE;
  }
  return collect_stats(segment, *record, reply, msg, collect, ep);
}

int seg_executor_t::collect_stats(segment_t& segment, exec_op_t& record, Buffer* reply,
                                  reply_msg_t& msg, bool collect, Endpoint& ep) {
  const auto drop = [&] {
    if (ep.isValid()) W_COERCE(ep.release());
    ep = Endpoint();
  };
  // The segment's last record reports what the plan stored; a load that
  // feeds it also reports the box of the values it read, which only it
  // knows.
  if (collect && (&record == segment.last() || record.op->myOpCode() == tarv_op_t::LOADFILE)) {
    if (int e = collectReplyStats(record, *reply)) {
      drop();
      return called(e, __LINE__);
    }
  }
  if (record.phase == 1 && record.partner != nullptr) {
    if (int e = record.partner->registerEp(msg, ep)) return called(e, __LINE__);
    return 0;
  }
  drop();
  return 0;
}

int seg_executor_t::abort_exec(segment_t& segment, int excludedNode) {
  for (auto& r : segment.ops) (void)op_exec_comm_t::abort_exec(*r, excludedNode);
  return 0;
}

int seg_executor_t::postProcess(segment_t& segment) {
  for (size_t i = segment.ops.size(); i-- > 0;)
    if (int e = segment.ops[i]->op->doFinalProcessing()) return called(e, __LINE__);
  return 0;
}
