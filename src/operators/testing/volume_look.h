// For tests that check what an operator leaves on its disks: a look at
// each worker's volume that counts its files (those not marked for
// deletion), run through RelationWorld on the disks a placement names.
#pragma once

#include <cstdint>
#include <map>

#include "base/sm_du_stats.h"
#include "framework/real_operator.h"
#include "interface/sm.h"
#include "local/local_ops.h"
#include "local/operator_factory.h"
#include "relation_world.h"

namespace operators_testing {

// Files per disk, as the last look saw them.
inline std::map<int, uint64_t>& filesSeen() {
  static std::map<int, uint64_t> s;
  return s;
}

class VolumeLook : public RealOperator {
 public:
  int numOfInputs() const override { return 0; }
  tarv_op_t::OpCode myOpCode() const override { return tarv_op_t::SCAN; }
  int collectStats(Valise&, bool) override { return 0; }
  int pack(Valise& v) override {
    v.packAnInt(myOpCode());
    return 0;
  }
  int start(Valise&) override {
    const LocalOps here = LocalOps::mine();
    sm_du_stats_t du;
    W_COERCE(os_m::get_du_statistics(here.volume(), du, false));
    filesSeen()[here.disk()] = du.file_cnt;
    return 0;
  }
};

// The files on every disk of p, by disk.
inline std::map<int, uint64_t> filesOn(RelationWorld& w, const Placement& p) {
  filesSeen().clear();
  const OperatorMaker before =
      setOperatorMaker(tarv_op_t::SCAN, [] { return static_cast<RealOperator*>(new VolumeLook); });
  VolumeLook v;
  v.setPlacement(p);
  const int rc = w.run(v).wait;
  (void)setOperatorMaker(tarv_op_t::SCAN, before);
  if (rc != 0) filesSeen().clear();
  return filesSeen();
}

}  // namespace operators_testing
