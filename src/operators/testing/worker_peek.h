// For tests that look at what their operators left, in the session's
// transaction: a SCAN lent to run a body on a worker of the relation world's
// data server, which holds the locks of what the operators changed.
#pragma once

#include <gtest/gtest.h>

#include <functional>

#include "framework/real_operator.h"
#include "local/operator_factory.h"
#include "relation_world.h"
#include "valise.h"

namespace operators_testing {

// SCAN lent: runs a body on the data server in the session's transaction,
// which holds the locks of what the operators changed.
inline std::function<void()>& peekBody() {
  static std::function<void()> body;
  return body;
}
class Peek : public RealOperator {
 public:
  int numOfInputs() const override { return 0; }
  tarv_op_t::OpCode myOpCode() const override { return tarv_op_t::SCAN; }
  int collectStats(Valise&, bool) override { return 0; }
  int pack(Valise& v) override {
    v.packAnInt(myOpCode());
    return 0;
  }
  int start(Valise&) override {
    peekBody()();
    return 0;
  }
};

inline void inSession(RelationWorld& w, const std::function<void()>& body) {
  peekBody() = body;
  const OperatorMaker before =
      setOperatorMaker(tarv_op_t::SCAN, [] { return static_cast<RealOperator*>(new Peek); });
  Peek p;
  p.setPlacement(placementOf({{0}}));
  EXPECT_EQ(w.run(p).wait, 0);
  (void)setOperatorMaker(tarv_op_t::SCAN, before);
}

}  // namespace operators_testing
