// Fuzz target: an operator message and a statistics reply as they come from
// another process, on a cluster of three nodes. The first byte chooses what
// the rest is (its low two bits; bits 2 and up the inputs, mod 3): the
// common part of an operator of 0, 1 or 2 inputs, a whole
// body of a probe operator rebuilt by the factory (its fields, then the
// common part), or a reply summed into an operator of two instances. Any
// bytes are read or refused with an error recorded, never a crash, a leak
// or an allocation the bytes do not back; what is read holds together, and
// a third reply is always refused.
#include <memory>
#include <vector>

#include "framework/cluster_port.h"
#include "framework/real_operator.h"
#include "fuzz_util.h"
#include "local/operator_factory.h"
#include "pred_world.h"
#include "probe_operators.h"
#include "valise.h"

namespace {

using operators_testing::FixedPort;
using operators_testing::ProbeOperator;

constexpr int kNodes = 3;

struct world {
  static world& get() {
    static world w;
    return w;
  }
  FixedPort port{kNodes, 6};

 private:
  world() {
    pred_world::get();
    ClusterPort::install(&port);
    (void)setOperatorMaker(tarv_op_t::SELECT, &operators_testing::makeProbe);
  }
};

void checkPart(const RealOperator::CommonPart& part) {
  for (int i = 0; i < part.numInputs; ++i) {
    FUZZ_CHECK(part.inputs[i].producers.size() == kNodes);
    FUZZ_CHECK(part.inputs[i].fileType >= tarv_op_t::NET_FILE &&
               part.inputs[i].fileType <= tarv_op_t::DONT_CARE);
  }
  const std::vector<uint32_t>& totals = part.output.consumerTotals;
  FUZZ_CHECK(totals.size() == kNodes);
  for (size_t i = 1; i < totals.size(); ++i) FUZZ_CHECK(totals[i] >= totals[i - 1]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  pred_world& pw = pred_world::get();
  world::get();
  pw.em.Reset();
  fuzz_input input(data, size);
  const uint8_t selector = input.byte();
  Valise in(input.rest(), static_cast<uint32_t>(input.left()), Valise::Source::received);
  switch (selector & 3) {
    case 0: {
      ProbeOperator op(tarv_op_t::SELECT, (selector >> 2) % 3);
      RealOperator::CommonPart part;
      const int r = op.unpackCommonPart(in, part);
      if (r != 0) {
        FUZZ_CHECK(pw.em.GetInternalErrorCode() != 0);
        FUZZ_CHECK(op.receivedOpGrant() == nullptr);
        return 0;
      }
      checkPart(part);
      FUZZ_CHECK(op.receivedOpGrant() != nullptr);
      FUZZ_CHECK(op.receivedOpGrant()->allocation <= MemAlloc::HYBRID);
      return 0;
    }
    case 1: {
      int32_t code = 0;
      in.unpackAnInt(code);
      // Only the probe starts here: a real operator's start needs a data
      // server's thread and storage manager (a command begins a transaction,
      // a removal destroys stores), which this process has not.
      if (code != tarv_op_t::SELECT) return 0;
      std::unique_ptr<RealOperator> op(makeOperator(static_cast<tarv_op_t::OpCode>(code)));
      if (op == nullptr) return 0;
      if (op->start(in) != 0) {
        FUZZ_CHECK(pw.em.GetInternalErrorCode() != 0);
        return 0;
      }
      checkPart(operators_testing::probeSeen().part);
      Valise reply;
      FUZZ_CHECK(op->end(reply) == 0);
      FUZZ_CHECK(reply.size() == 16);
      return 0;
    }
    default: {
      ProbeOperator op;
      op.placement = operators_testing::placementOf({{0, 1}});
      for (int i = 0; i < 3; ++i) {
        Valise again(input.rest(), static_cast<uint32_t>(input.left()), Valise::Source::received);
        const int r = op.collectStats(again, false);
        if (i == 2) FUZZ_CHECK(r == tarvCORRUPT_ARG_DATA);
        if (r != 0) FUZZ_CHECK(pw.em.GetInternalErrorCode() != 0);
      }
      FUZZ_CHECK(op.repliesReceived == 2);
      return 0;
    }
  }
}
