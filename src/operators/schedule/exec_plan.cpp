// Execution records, segments and plans: adding records, numbering them,
// registering the endpoints instances return, and passing a segment's final
// replies to its last operator's statistics.
#include "schedule/exec_plan.h"

#include <atomic>
#include <iostream>

#include "buffer.h"
#include "error.h"
#include "extent_rec.h"
#include "framework/cluster_port.h"
#include "framework/real_operator.h"
#include "msg_header.h"
#include "save_error.h"
#include "server_msg.h"

namespace {

uint32_t clusterNodes() {
  const int n = ClusterPort::current().numLocals();
  return n > 0 ? static_cast<uint32_t>(n) : 0;
}

}  // namespace

void zeroPerNode(per_node_counts_t& counts) { counts.emplace(clusterNodes()) = 0; }

// 1 to 32767, so that a wire operation id stays positive and a reply of one
// plan or lone operator passes for another's only when 32767 of them ran
// in between.
int32_t exec_op_t::nextGeneration() {
  static std::atomic<uint32_t> taken{0};
  return static_cast<int32_t>(taken.fetch_add(1) % 32767) + 1;
}

exec_op_t::exec_op_t(RealOperator* o, exec_op_t* p) : op(o), partner(p) {}

exec_op_t::~exec_op_t() {
  for (Endpoint& ep : instEps)
    if (ep.isValid()) W_COERCE(ep.release());
}

int exec_op_t::running() const {
  if (!runningPerNode) return 0;
  int n = 0;
  for (uint32_t i = 0; i < runningPerNode->vectorSize(); ++i) n += (*runningPerNode)[i];
  return n;
}

void exec_op_t::makeInstanceArrays(int n) {
  for (Endpoint& ep : instEps)
    if (ep.isValid()) W_COERCE(ep.release());
  const auto size = static_cast<size_t>(n > 0 ? n : 0);
  instEps.assign(size, Endpoint());
  instNode.assign(size, 0);
}

int exec_op_t::instanceOf(int node, int disk) {
  if (epMap == nullptr) {
    epMap = std::make_unique<PartRec>();
    epMap->partStrategy = tarv_op_t::SELF;
    epMap->numParts = numInstances;
    epMap->partMap = op->getPartMap();
    _countedNode = -1;
  }
  // Counted on the placement itself, so that a disk the placement does not
  // set never borrows the number of one it does. A node's first number is
  // counted on from the last node asked for when that one lies before it:
  // replies mostly come node after node, and a table of every node's first
  // number would cost more to make than a few nodes' replies cost to count.
  const partition_map_t& map = epMap->partMap;
  const vol_map_t* own = map.node(node);
  if (own == nullptr || !own->isSet(disk)) return -1;
  if (_countedNode < 0 || _countedNode > node) _countedNode = _countedFirst = 0;
  for (; _countedNode < node; ++_countedNode)
    if (!map[_countedNode].isAllReset())
      _countedFirst += map[_countedNode].count(vol_map_t::max_vols);
  return _countedFirst + own->count(disk + 1) - 1;
}

int exec_op_t::registerEp(base_reply_msg_t& reply, Endpoint& ep) {
  const int node = reply.node();
  const int disk = reply.disk();
  const int k = instanceOf(node, disk);
  const char* wrong = nullptr;
  if (k < 0 || static_cast<size_t>(k) >= instEps.size())
    wrong = "which runs no instance of the operator";
  else if (!ep.isValid())
    wrong = "without an endpoint";
  else if (instEps[static_cast<size_t>(k)].isValid())
    wrong = "whose instance returned its endpoint already";
  if (wrong != nullptr) {
    if (ep.isValid()) W_COERCE(ep.release());
    ep = Endpoint();
    IntError(tarvCORRUPT_ARG_DATA)
        << "an endpoint from node " << node << " disk " << disk << ", " << wrong << " (operation "
        << opId << ") " << ELoc(__FILE_NAME__, __LINE__);
    return tarvCORRUPT_ARG_DATA;
  }
  instEps[static_cast<size_t>(k)] = ep;
  instNode[static_cast<size_t>(k)] = node;
  return 0;
}

int segment_t::add(exec_op_t* record) {
  record->numInstances = record->op->getPartMap().dev_set_count();
  if (!ops.empty()) {
    ops.back()->numConsumers = record->numInstances;
    record->producer = ops.back().get();
  }
  ops.emplace_back(record);
  return 0;
}

exec_plan_t::exec_plan_t(int capacity)
    : memPerNode(clusterNodes()),
      threadsPerNode(clusterNodes()),
      generation(exec_op_t::nextGeneration()) {
  segments.reserve(capacity > 0 ? capacity : 0);
}

int exec_plan_t::add(segment_t* segment) {
  segments.emplace_back(segment);
  return 0;
}

int exec_plan_t::add(exec_op_t* record, bool endsSegment) {
  if (segments.empty() || newSegment) segments.emplace_back(new segment_t(4));
  if (int e = segments.back()->add(record)) {
    Error(e) << "called " << ELoc(__FILE_NAME__, __LINE__);
    return e;
  }
  record->opId = nextOpId++;
  record->generation = generation;
  newSegment = endsSegment;
  return 0;
}

int collectReplyStats(exec_op_t& record, const Buffer& reply) {
  const auto n = static_cast<uint32_t>(reply.size());
  if (n < svr_msg_header_t::wire_size) {
    IntError(tarvCORRUPT_ARG_DATA)
        << "a final reply of " << n << " bytes " << ELoc(__FILE_NAME__, __LINE__);
    return tarvCORRUPT_ARG_DATA;
  }
  Valise body(reply.start() + svr_msg_header_t::wire_size, n - svr_msg_header_t::wire_size,
              Valise::Source::received);
  if (int e = record.op->collectStats(body, true)) {
    Error(e) << "called " << ELoc(__FILE_NAME__, __LINE__);
    return e;
  }
  return 0;
}

std::ostream& operator<<(std::ostream& o, const exec_op_t& record) {
  return o << " type " << record.op->myOpCode() << " " << record.numInstances << " " << record.phase
           << " ";
}

std::ostream& operator<<(std::ostream& o, const segment_t& segment) {
  for (size_t i = 0; i < segment.ops.size(); ++i) {
    if (i > 0) o << " --> ";
    o << "op (" << i << ") : " << static_cast<const void*>(segment.ops[i].get());
  }
  return o << "\n";
}

void print_maps(w_vector_t<int>& running) {
  for (uint32_t n = 0; n < running.vectorSize(); ++n)
    if (running[n] > 0) std::cerr << "\tNode " << n << ": opers left " << running[n] << "\n";
}
