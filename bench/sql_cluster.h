// For the SQL benchmarks over a real session catalog: the cluster figures
// the facade reads (4 nodes with 2 data disks each) in a communication
// object installed as the master's while the benchmark runs.
#pragma once

#include "pcomm.h"
#include "pcomm_access.h"

namespace sql_bench {

class Cluster {
 public:
  static constexpr int kNodes = 4;
  static constexpr int kDisks = 2;

  Cluster() : _saved(MasterPComm) {
    for (int n = 0; n < kNodes; ++n) {
      comm.devMap[n].setN(kDisks);
      comm.datDevMap[n].setN(kDisks);
    }
    PCommTestAccess::setNodeCount(kNodes);
    MasterPComm = &comm;
  }
  ~Cluster() {
    MasterPComm = _saved;
    PCommTestAccess::setNodeCount(0);
  }
  Cluster(const Cluster&) = delete;
  Cluster& operator=(const Cluster&) = delete;

  PComm comm;

 private:
  PComm* _saved;
};

}  // namespace sql_bench
