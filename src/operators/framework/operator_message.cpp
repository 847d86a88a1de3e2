// RealOperator's message: the common part written after a class's own
// fields and read back on a data server, the statistics reply, and the
// coordinator's sum of its instances' replies (layouts in real_operator.h).
#include <cstring>

#include "client_desc.h"
#include "error.h"
#include "framework/cluster_port.h"
#include "framework/real_operator.h"
#include "framework/session_access.h"
#include "save_error.h"
#include "valise.h"
#include "w_endian.h"

namespace {

// The nodes a per-node block holds: the cluster's, at most a map's.
uint32_t blockNodes() {
  // The cap keeps the fixed arrays of Placement::kNodes entries, here and in the packing methods,
  // from being overrun on a larger cluster.
  const int n = ClusterPort::current().numLocals();
  return static_cast<uint32_t>(n < Placement::kNodes ? n : Placement::kNodes);
}

// Written as a length and then big-endian words: counts 3 and 3 become 8, 3, 3. n must not exceed
// Placement::kNodes, the size of the stack block; with n of 0 an empty block is still written, so
// the reader finds an item in its place.
void packCounts(Valise& v, const uint32_t* counts, uint32_t n) {
  uint8_t block[4 * Placement::kNodes];
  for (uint32_t i = 0; i < n; ++i) w_be::store32(block + 4 * i, counts[i]);
  v.packAPointer(n > 0 ? block : nullptr, 4 * n);
}

void packGrant(Valise& v, const MemAlloc& g) {
  uint8_t block[8];
  w_be::store32(block, static_cast<uint32_t>(g.allocation));
  w_be::store32(block + 4, g.memAmount);
  v.packAPointer(block, sizeof block);
}

// What a peer sent that does not hold together: internal error 45 with the
// reason. A Valise that refused an item has recorded the error itself.
int corrupt(Valise& v, const char* what, int line) {
  // The Valise's own code goes first, so one failure is not reported a second time under another
  // reason.
  if (v.error() != 0) return v.error();
  IntError(tarvCORRUPT_ARG_DATA) << "operator message: " << what << " "
                                 << ELoc(__FILE_NAME__, line);
  return tarvCORRUPT_ARG_DATA;
}

// Takes the raw integer, so that a received value is tested before it is cast to the enum.
bool fileTypeKnown(int32_t t) {
  return t == tarv_op_t::NET_FILE || t == tarv_op_t::DISK_FILE || t == tarv_op_t::DONT_CARE;
}

// A block of one u32 per node of this cluster.
int unpackCounts(Valise& v, std::vector<uint32_t>& counts, const char* what, int line) {
  const void* p = nullptr;
  uint32_t n = 0;
  v.unpackAPointer(p, n);
  if (v.error() != 0) return v.error();
  // The length must match this node's own view of the cluster: with 3 nodes only 12 bytes pass.
  // Testing it before the resize keeps a wrong length from sizing the vector.
  if (n != 4 * blockNodes()) return corrupt(v, what, line);
  counts.resize(n / 4);
  const auto* b = static_cast<const uint8_t*>(p);
  for (uint32_t i = 0; i < n / 4; ++i) counts[i] = w_be::load32(b + 4 * i);
  return 0;
}

}  // namespace

// ---------------------------------------------------------------- coordinator

void RealOperator::packInputStreamsForChild(const RealOperator* child, Valise& v) {
  const uint32_t n = blockNodes();
  uint32_t producers[Placement::kNodes];
  const tarv_op_t::part_flag_t split = child->consumerSplit.code;
  // For a child with 2, 0 and 3 instances on three nodes, the SELF splits give 2, 0, 3, since each
  // node hears only its own instances; ONE2ONE gives 1, 1, 1; every other split gives 5, 5, 5,
  // since any instance may send to any node.
  for (uint32_t i = 0; i < n; ++i) {
    if (split == tarv_op_t::SELF_RR || split == tarv_op_t::SELF_HASH)
      producers[i] = child->nodeOpCount(i);
    else if (split == tarv_op_t::ONE2ONE)
      producers[i] = 1;
    else
      producers[i] = child->getNumInstances();
  }
  v.packAnInt(child->outFileType);
  packCounts(v, producers, n);
  v.packAnInt(static_cast<int32_t>(child->getNumInstances()));
}

// The order of items is a contract with unpackCommonPart: inputs, output, grants. An absent input
// leaves no gap, so an operator with only its second input has it read back as input 0.
int RealOperator::packAdditionalInfo(Valise& v) {
  for (const RealOperator* in : _inputs)
    if (in != nullptr) packInputStreamsForChild(in, v);
  v.packABool(tempOutput);
  v.packAnInt(outFileType);
  if (int e = consumerSplit.pack(v)) {
    Error(e) << "called " << ELoc(__FILE_NAME__, __LINE__);
    return e;
  }
  const uint32_t n = blockNodes();
  uint32_t totals[Placement::kNodes];
  uint32_t sum = 0;
  // Consumers of 2, 0 and 3 instances give 2, 2, 5: a node's own count is the step from the entry
  // before it, and the last entry is the total.
  for (uint32_t i = 0; i < n; ++i) totals[i] = sum += consumerPlacement.nodeOpCount(i);
  packCounts(v, totals, n);
  // The grants carry no tag; the receiver tells them apart by this order alone.
  packGrant(v, predGrant);
  packGrant(v, projGrant);
  packGrant(v, opGrant);
  return 0;
}

int RealOperator::collectStats(Valise& reply, bool last) {
  if (repliesReceived >= placement.count) {
    IntError(tarvCORRUPT_ARG_DATA)
        << "statistics reply " << repliesReceived + 1 << " of an " << tarv_op_t::name(myOpCode())
        << " of " << placement.count << " instances " << ELoc(__FILE_NAME__, __LINE__);
    return tarvCORRUPT_ARG_DATA;
  }
  // Counted before it is read, so a damaged reply uses up one of the placement.count places as
  // well.
  ++repliesReceived;
  int32_t code = 0;
  reply.unpackAnInt(code);
  const void* p = nullptr;
  uint32_t n = 0;
  reply.unpackAPointer(p, n);
  if (reply.error() != 0 || n != 8) return corrupt(reply, "a statistics reply", __LINE__);
  const auto* b = static_cast<const uint8_t*>(p);
  const auto tuples = static_cast<int32_t>(w_be::load32(b));
  const auto bytes = static_cast<int32_t>(w_be::load32(b + 4));
  if (_stats == nullptr) return 0;  // handed over: the count is all that is kept
  Statistics& sum = _stats->updateStats;
  // The first reply clears whatever the entry held before the summing starts.
  if (repliesReceived == 1) sum = Statistics{};
  sum += Statistics{tuples, bytes};
  // Both conditions are needed: if the final reply comes with last false, the operator keeps its
  // entry.
  if (repliesReceived == placement.count && last) queueStats();
  return 0;
}

// Ownership moves to the session's queue, and clearing _stats keeps the entry from being queued
// twice. Without a session the operator keeps it.
void RealOperator::queueStats() {
  if (_stats == nullptr) return;
  if (ClientDesc* session = sessionDescriptor()) {
    session->stats_queue.push_back(_stats);
    _stats = nullptr;
  }
}

// ---------------------------------------------------------------- data server

int RealOperator::end(Valise& reply) {
  // collectStats reads these items in the same order. The casts to unsigned keep the bits, so a
  // count of -1 travels as 0xffffffff and comes back as -1.
  reply.packAnInt(static_cast<int32_t>(myOpCode()));
  uint8_t block[8];
  w_be::store32(block, static_cast<uint32_t>(outputStats._objCnt));
  w_be::store32(block + 4, static_cast<uint32_t>(outputStats._bytesLoaded));
  reply.packAPointer(block, sizeof block);
  return 0;
}

// Returns 0 or an error code. The producer counts are stored as soon as they pass, the type and
// instance count only at the end, so the caller may use the result only after a 0.
int RealOperator::unpackInputDesc(Valise& v, InputDesc& in) {
  int32_t type = 0, instances = 0;
  v.unpackAnInt(type);
  if (v.error() != 0 || !fileTypeKnown(type)) return corrupt(v, "an input's file type", __LINE__);
  if (int e = unpackCounts(v, in.producers, "an input's producer counts", __LINE__)) return e;
  v.unpackAnInt(instances);
  if (v.error() != 0 || instances < 0) return corrupt(v, "an input's instance count", __LINE__);
  in.fileType = static_cast<tarv_op_t::file_type_t>(type);
  in.instances = static_cast<uint32_t>(instances);
  return 0;
}

int RealOperator::unpackOutputDesc(Valise& v, OutputDesc& out) {
  bool temporary = false;
  int32_t type = 0;
  v.unpackABool(temporary);
  v.unpackAnInt(type);
  if (v.error() != 0 || !fileTypeKnown(type)) return corrupt(v, "the output file type", __LINE__);
  if (int e = out.split.unpack(v)) {
    Error(e) << "called " << ELoc(__FILE_NAME__, __LINE__);
    return e;
  }
  if (int e = unpackCounts(v, out.consumerTotals, "the consumer totals", __LINE__)) return e;
  // Equal neighbours are valid, for a node without consumers: 1, 3, 3 passes, while 1, 0, 3 is
  // refused, because the unsigned step between two entries would wrap.
  for (size_t i = 1; i < out.consumerTotals.size(); ++i)
    if (out.consumerTotals[i] < out.consumerTotals[i - 1])
      return corrupt(v, "consumer totals that are no running sum", __LINE__);
  out.temporary = temporary;
  out.fileType = static_cast<tarv_op_t::file_type_t>(type);
  return 0;
}

int RealOperator::unpackMemAllocation(Valise& v) {
  // Collected locally first, so that a bad second or third grant leaves _received and _granted as
  // they were.
  MemAlloc got[3];
  for (MemAlloc& g : got) {
    const void* p = nullptr;
    uint32_t n = 0;
    v.unpackAPointer(p, n);
    if (v.error() != 0 || n != 8) return corrupt(v, "a memory grant", __LINE__);
    const auto* b = static_cast<const uint8_t*>(p);
    const uint32_t kind = w_be::load32(b);
    // The comparison is unsigned, so it also refuses what would be a negative kind; HYBRID, 2, is
    // the highest accepted.
    if (kind > MemAlloc::HYBRID) return corrupt(v, "a memory grant's kind", __LINE__);
    g.allocation = static_cast<MemAlloc::AllocType>(kind);
    g.memAmount = w_be::load32(b + 4);
  }
  std::copy(std::begin(got), std::end(got), std::begin(_received));
  _granted = true;
  return 0;
}

int RealOperator::unpackCommonPart(Valise& v, CommonPart& part) {
  const int inputs = numOfInputs();
  // Checked before the loop, which uses the count to index part.inputs.
  if (inputs < 0 || inputs > 2) return corrupt(v, "an operator of more than two inputs", __LINE__);
  part.numInputs = inputs;
  for (int i = 0; i < inputs; ++i)
    if (int e = unpackInputDesc(v, part.inputs[i])) return e;
  if (int e = unpackOutputDesc(v, part.output)) return e;
  return unpackMemAllocation(v);
}

int RealOperator::unpackName(Valise& v, char_array_t& name) {
  const char* s = nullptr;
  v.unpackAString(s);
  // Emptied before any check, so a failed read and a null string both leave the empty name.
  name = "";
  if (v.error() != 0) return v.error();
  if (s == nullptr) return 0;
  if (std::strlen(s) > static_cast<size_t>(kPlanNameMax))
    return corrupt(v, "a name of more than 79 characters", __LINE__);
  name = s;
  return 0;
}
