// The coordinator's executors. plan_executor_t cuts an operator tree into
// the segments of an execution plan (genExecPlan), runs the plan's segments
// one after the other on the data servers (run) and lets every operator do
// its final work on the coordinator (postProcess); seg_executor_t runs one
// segment: its records started consumers first (last to first, each
// consumer's endpoints collected before its producer is sent), then every
// final reply received. Neither keeps state of its own: everything lives in
// the plan and in the calling session thread (epSelf for final replies,
// epControl for endpoint replies, its descriptor's row count).
//
// A segment fails on the first of: a start that fails, an error reply (57
// raised with the data server's text, the failure code the reply's), the
// death of any data server while the segment runs (72), a reply that does
// not hold together (45) or names no operation of the segment (2); a reply
// of another plan (its operation id's generation not the segment's) is
// dropped and counts nothing. The running consumers are then told to abort
// their input streams, every outstanding reply is still received, and the
// plan stops there. Instances of a first phase that finished and wait for
// their second phase are told to give up too, and their replies received,
// so no data-server worker is left waiting and nothing of a failed plan
// reaches the next one.
//
// Statistics are read only from the final replies of the last record of
// the statistics segment: the plan's last segment, or the one before it
// when the last one ends with a file removal (REMOVEFILE).
#pragma once

#include "schedule/exec_plan.h"

class Buffer;
class Endpoint;
class RealOperator;
class reply_msg_t;

class plan_executor_t {
 public:
  // Adds the records of the tree under root to plan: schedulable operators
  // packed once, in post-order of the first input, then the second input's
  // subtree, then a second phase; a segment ends after an operator that
  // writes to disk or has two phases. An operator whose second input writes
  // to disk is added after that input's subtree; a two-phase one's first
  // phase stays after its first input. 0 or the first pack failure, with a
  // trace (the plan keeps the records added so far).
  int genExecPlan(RealOperator* root, exec_plan_t& plan);
  // Runs the segments in order, collecting statistics in the statistics
  // segment only. 0 or the first failing segment's failure, with a trace.
  int run(exec_plan_t& plan);
  // doFinalProcessing of every record: segments first to last, records of
  // a segment last to first (a two-phase operator is asked twice). 0 or
  // the first failure, with a trace.
  int postProcess(exec_plan_t& plan);

  // Told of each plan before its first segment runs, while a monitor
  // watches the server; installed by the server, none by default. With it
  // installed, a session thread whose query the monitor follows (its
  // descriptor has a query event) also reports each segment finished.
  // A non-zero answer fails the plan before anything runs.
  using monitor_signal_t = int (*)(exec_plan_t& plan);
  static void setMonitorSignal(monitor_signal_t signal);

 private:
  // The second phases in segments from `from` on that never started while
  // their first phase's instances wait for them: each waiting instance is
  // sent an abort page and its final reply received. Replies only count.
  static void releaseWaitingPhases(exec_plan_t& plan, size_t from, int failure);
};

class seg_executor_t {
 public:
  // start, then finish. A failed start aborts the consumers started, drains
  // the replies of the instances started and returns the start's failure.
  int run(segment_t& segment, bool collect);
  // Sends every record, last to first, each with the endpoints of the
  // record after it as split endpoints; collects the endpoints of the
  // records that return them. The segment's runningPerNode counts every
  // instance started, also on failure. 0 or the failure, with a trace.
  int start(segment_t& segment);
  // Receives every final reply of the segment; 0 or the segment's failure
  // code (the client's row count then 0).
  int finish(segment_t& segment, bool collect);
  // One error-free final reply: statistics of the segment's last record
  // (when collect), a first phase's second-phase endpoint (ep, whose
  // reference is taken or released) registered in its partner. 0, 2 for an
  // operation the segment does not run, or the failure, with a trace.
  int collect_stats(segment_t& segment, Buffer* reply, reply_msg_t& msg, bool collect,
                    Endpoint& ep);
  // op_exec_comm_t::abort_exec for every record. 0.
  int abort_exec(segment_t& segment, int excludedNode);
  // doFinalProcessing of the records, last to first.
  int postProcess(segment_t& segment);

  // finish with a failure already set (`failure`, 0 for none): replies are
  // then only counted, but first phases still register where they wait.
  int drain(segment_t& segment, bool collect, int failure);

 private:
  // The first record of the segment whose start messages carry wireOpId;
  // null when none does.
  static exec_op_t* recordOf(segment_t& segment, int32_t wireOpId);
  // collect_stats for the reply's record, found already.
  int collect_stats(segment_t& segment, exec_op_t& record, Buffer* reply, reply_msg_t& msg,
                    bool collect, Endpoint& ep);
};
