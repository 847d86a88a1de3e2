// For the operator tests and benchmarks: ProbeOperator, an operator whose
// answers the test sets (its code, inputs, memory figures, a fixed disk)
// and whose message carries its output name and the statistics each of its
// instances reports; what its data-server side read of its message; and
// FixedPort, a cluster port of a given size that ships nothing.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "error.h"
#include "framework/cluster_port.h"
#include "framework/real_operator.h"
#include "opthread.h"
#include "save_error.h"
#include "valise.h"

namespace operators_testing {

// What the last ProbeOperator started on a data server read, and how many
// probes were deleted. Threads are cooperative: plain fields do.
struct probe_seen_t {
  int starts = 0;
  int deletes = 0;
  int startResult = -1;
  char_array_t name;
  int32_t logicalThread = -1;
  RealOperator::CommonPart part;
  MemAlloc grants[3];
};

inline probe_seen_t& probeSeen() {
  static probe_seen_t s;
  return s;
}

class ProbeOperator : public RealOperator {
 public:
  ProbeOperator() = default;
  explicit ProbeOperator(tarv_op_t::OpCode c, int inputs = 1) : code(c), inputs(inputs) {}
  ~ProbeOperator() override { ++probeSeen().deletes; }

  int numOfInputs() const override { return inputs; }
  tarv_op_t::OpCode myOpCode() const override { return code; }
  unsigned findMinMem() const override { return minMem; }
  unsigned findMaxMem() const override { return maxMem; }
  void useMem(unsigned& offer) override {
    const unsigned t = take < offer ? take : offer;
    memInUse = t;
    opGrant = {t >= maxMem ? MemAlloc::MAX : MemAlloc::MIN, t};
    offer -= t;
  }
  bool isOneDiskOp(unsigned& node, unsigned& disk) const override {
    if (!oneDisk) return false;
    node = diskNode;
    disk = diskIndex;
    return true;
  }

  // The opcode, the output name, the number of inputs described in the
  // common part, then per instance its tuples and bytes.
  int pack(Valise& v) override {
    v.packAnInt(code);
    v.packAString(outputName);
    v.packAnInt((input(0) != nullptr) + (_inputs[1] != nullptr));
    v.packAnInt(static_cast<int32_t>(reports.size()));
    for (const auto& [tuples, bytes] : reports) {
      v.packAnInt(tuples);
      v.packAnInt(bytes);
    }
    return 0;
  }
  // Reads what pack wrote after the opcode and the common part; the
  // instance reports the pair of its logical thread.
  int start(Valise& v) override {
    probe_seen_t& s = probeSeen();
    ++s.starts;
    s.startResult = read(v);
    return s.startResult;
  }

  tarv_op_t::OpCode code = tarv_op_t::SELECT;
  int inputs = 1;
  unsigned minMem = 0;
  unsigned maxMem = 0;
  unsigned take = 0;
  bool oneDisk = false;
  unsigned diskNode = 0;
  unsigned diskIndex = 0;
  std::vector<std::pair<int32_t, int32_t>> reports;

 private:
  int read(Valise& v) {
    probe_seen_t& s = probeSeen();
    if (int e = unpackName(v, outputName)) return e;
    s.name = outputName;
    int32_t described = 0, n = 0;
    v.unpackAnInt(described);
    if (v.error() != 0) return v.error();
    if (described < 0 || described > 2) {
      IntError(tarvCORRUPT_ARG_DATA) << "a probe of " << described << " inputs";
      return tarvCORRUPT_ARG_DATA;
    }
    inputs = described;
    v.unpackAnInt(n);
    if (v.error() != 0) return v.error();
    // Each pair takes 8 bytes: a count the rest cannot hold is refused
    // before anything is made for it.
    if (n < 0 || static_cast<uint32_t>(n) > v.remaining() / 8) {
      IntError(tarvCORRUPT_ARG_DATA) << "a probe of " << n << " reports";
      return tarvCORRUPT_ARG_DATA;
    }
    reports.resize(static_cast<size_t>(n));
    for (auto& [tuples, bytes] : reports) {
      v.unpackAnInt(tuples);
      v.unpackAnInt(bytes);
    }
    if (v.error() != 0) return v.error();
    if (int e = unpackCommonPart(v, s.part)) return e;
    for (int i = 0; i < 3; ++i)
      s.grants[i] = *(i == 0   ? receivedPredGrant()
                      : i == 1 ? receivedProjGrant()
                               : receivedOpGrant());
    opthread_t* w = opthread_t::me();
    s.logicalThread = w != nullptr && w->msg != nullptr ? w->msg->getLogicalThreadId() : 0;
    const auto t = static_cast<size_t>(s.logicalThread);
    if (t < reports.size()) {
      outputStats._objCnt = reports[t].first;
      outputStats._bytesLoaded = reports[t].second;
    }
    return 0;
  }
};

// A ProbeOperator of code SELECT, as the factory makes one.
inline RealOperator* makeProbe() { return new ProbeOperator; }

// A cluster of `nodes` data servers with `devices` data devices that ships
// nothing: enough for placing, packing and reading messages.
class FixedPort : public ClusterPort {
 public:
  FixedPort(int nodes, int devices) : nodes(nodes), devices(devices) {}
  int numLocals() const override { return nodes; }
  int numDatDevs() const override { return devices; }
  int startOp(server_msg_t&, const partition_map_t&, w_vector_t<int>&) override { return refuse(); }
  int receive(const Endpoint&, Buffer*&, EndpointBox&, int&) override { return refuse(); }
  int notifyDeath(Endpoint&, int) override { return 0; }
  int stopNotifyDeath(Endpoint&, int) override { return 0; }

  int nodes;
  int devices;

 private:
  static int refuse() { return saveError(tarvNOT_IMPLEMENTED, __FILE_NAME__, __LINE__); }
};

// A placement of the given disks per node: disks[n] lists node n's.
inline Placement placementOf(const std::vector<std::vector<int>>& disks) {
  Placement p;
  for (size_t n = 0; n < disks.size(); ++n)
    for (int d : disks[n]) p.map[static_cast<int>(n)].set(d);
  p.count = static_cast<uint32_t>(p.map.dev_set_count());
  return p;
}

// The disks set per node of the first n nodes, as lists of disk numbers.
inline std::vector<std::vector<int>> disksOf(const Placement& p, int n) {
  std::vector<std::vector<int>> out(static_cast<size_t>(n));
  for (int node = 0; node < n; ++node)
    for (int d = 0; d < vol_map_t::max_vols; ++d)
      if (p.map[node].isSet(d)) out[static_cast<size_t>(node)].push_back(d);
  return out;
}

}  // namespace operators_testing
