// The coordinator's execution records: exec_op_t, one shipped operator with
// its packed body, its instances' endpoints and its running instances;
// segment_t, operators started together, in the order added; exec_plan_t,
// the segments of a query in running order with the operation ids they hand
// out. The plan owns its segments, a segment its records, a record its
// body, arrays, counters and the endpoints its instances returned; the
// operators belong to the scheduler's tree and outlive the plan.
//
// Instances of an operator are numbered from 0 over its placement, nodes
// ascending and disks ascending within a node: instance k is the k-th
// (node, disk) pair set. instEps, instNode and the split endpoints of the
// operator that feeds a record all use this order.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <optional>
#include <vector>

#include "endpoint.h"
#include "placement.h"
#include "valise.h"
#include "w_autodel.h"

class Buffer;
class RealOperator;
class base_reply_msg_t;
struct PartRec;

// Per node of the cluster, a count; none until made. Held in place: a
// record and a segment each make one for every run.
using per_node_counts_t = std::optional<w_vector_t<int>>;
// Makes counts one 0 per node of the cluster (ClusterPort::numLocals),
// whatever they held.
void zeroPerNode(per_node_counts_t& counts);

struct exec_op_t {
  // A record of op (not owned) with the given partner (null for most):
  // phase 0, EP_NO_RETURN, an empty owning body, every count 0.
  exec_op_t(RealOperator* op, exec_op_t* partner);
  // Releases every endpoint an instance returned; a failure to release
  // stops the process (the reference is this process's own).
  ~exec_op_t();
  exec_op_t(const exec_op_t&) = delete;
  exec_op_t& operator=(const exec_op_t&) = delete;

  // The final replies still expected over all nodes.
  int running() const;
  // Null endpoints and node 0 for n instances, dropping what was there.
  void makeInstanceArrays(int n);
  // The instance that runs on node's disk: its number, or -1 when the
  // placement sets no such disk.
  int instanceOf(int node, int disk);
  // Takes ep (and the reference it carries) as the endpoint of the instance
  // that sent reply. 0, or 45 (tarvCORRUPT_ARG_DATA, recorded, ep released)
  // for a sender that runs no instance of this record, an instance that
  // returned an endpoint already, a null endpoint or a record without
  // instance arrays.
  int registerEp(base_reply_msg_t& reply, Endpoint& ep);
  // The operation id the start messages carry and the final replies echo:
  // the generation in bits 16 to 30, opId below (ids within a plan repeat
  // after 65536 records).
  int32_t wireOpId() const { return (generation << 16) | (opId & 0xffff); }
  // The generation a wire operation id names.
  static int32_t generationOf(int32_t wireOpId) { return wireOpId >> 16; }
  // The next generation of the process: 1 to 32767 in turn, taken by every
  // plan and by every record sent outside one.
  static int32_t nextGeneration();

  RealOperator* op;
  // Per instance, the endpoint it returned (null until then) and its node.
  std::vector<Endpoint> instEps;
  std::vector<int32_t> instNode;
  int32_t numInstances = 0;  // (node, disk) pairs of the operator's placement
  bool started = false;
  // Per node, instances started that have not sent their final reply; made
  // by the send.
  per_node_counts_t runningPerNode;
  exec_op_t* partner;
  int32_t phase = 0;  // 0 one phase; 1 and 2 the phases of a two-phase operator
  tarv_op_t::endpoint_return_t epReturn = tarv_op_t::EP_NO_RETURN;
  int32_t opId = 0;
  // The plan the record was added to (exec_plan_t::generation); outside a
  // plan 0 until the first send gives the record one of its own. Start
  // messages carry it above the operation id and final replies bring it
  // back, so that a reply counts only for the plan or lone operator it
  // belongs to: a data server that lost its connection and registered
  // again may still answer an earlier one's operation.
  int32_t generation = 0;
  int32_t numConsumers = 0;  // instances of the consumer in the same segment
  // A copy of the placement, made on the first registered endpoint: the
  // instance numbers of replying instances are counted on it.
  std::unique_ptr<PartRec> epMap;
  exec_op_t* producer = nullptr;
  Valise body;  // the operator packed, then its common part

 private:
  // The last node instanceOf counted up to, and its first instance's number
  // on epMap (-1: none yet).
  int _countedNode = -1;
  int _countedFirst = 0;
};

struct segment_t {
  explicit segment_t(int capacity) { ops.reserve(capacity > 0 ? capacity : 0); }

  // Takes record: its instance count from its operator's placement; the
  // record before it becomes its producer and takes its instance count as
  // its consumers. 0.
  int add(exec_op_t* record);
  // The last record added, whose replies carry the segment's statistics;
  // null for an empty segment.
  exec_op_t* last() const { return ops.empty() ? nullptr : ops.back().get(); }

  std::vector<std::unique_ptr<exec_op_t>> ops;
  // Per node, instances of the started records still to reply; made when
  // the segment starts.
  per_node_counts_t runningPerNode;
};

struct exec_plan_t {
  explicit exec_plan_t(int capacity);

  // Takes segment, after the others. 0.
  int add(segment_t* segment);
  // Takes record into the last segment (a new one when there is none or the
  // last record ended it) under the next operation id; endsSegment makes
  // the next record open a new segment. 0.
  int add(exec_op_t* record, bool endsSegment);

  std::vector<std::unique_ptr<segment_t>> segments;
  // Per node: the pages granted to the query, the operator threads it needs
  // (set by the admission of memory and threads; not cleared here).
  w_vector_t<unsigned int> memPerNode;
  w_vector_t<unsigned int> threadsPerNode;
  bool newSegment = false;
  int32_t nextOpId = 0;
  // 1 to 32767, the plans of the process taking them in turn; every record
  // added takes it.
  const int32_t generation;
};

// Sums a final reply of the segment's last operator into that operator's
// statistics (collectStats, last set): reply is the received buffer, whose
// body after the 24-byte header is read in checked mode. A reply of fewer
// bytes than the header is refused with 45. 0 or collectStats' error.
int collectReplyStats(exec_op_t& record, const Buffer& reply);

// For diagnostics: " type <opcode> <instances> <phase> "; per record i
// "op (i) : <address>", " --> " between records and a line end after the
// last; and to the standard error stream a line "\tNode <n>: opers left
// <count>" for every node whose count is positive.
std::ostream& operator<<(std::ostream& o, const exec_op_t& record);
std::ostream& operator<<(std::ostream& o, const segment_t& segment);
void print_maps(w_vector_t<int>& running);
