// Fuzz target: what reaches a session's reply endpoints while it runs a plan
// of one segment, a consumer over a producer, each on two disks of nodes 0
// and 1 of a cluster of three, through a scripted cluster whose instances
// say nothing themselves. The input is a run of messages, each a flag byte
// (bit 0: to the endpoint replies' endpoint, else the final replies'; bit 1:
// a death notice of the node in the next byte; bits 2 and 3: an endpoint in
// slot 0, in slot 1), a big-endian 16-bit length and that many bytes; once
// they are used up the cluster has nothing more to deliver. The last four
// bytes of a message to the final replies' endpoint, where a final reply
// has its operation id, count from the plan's first one (the plan's
// generation is added), so that an input names the plan's operations
// whichever plan of the process it is. Whatever comes,
// the plan ends with a result, never a crash, a leak or a stop; a failure is
// recorded; every endpoint reference and death notice asked for is given
// back.
#include <memory>
#include <vector>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#include <sanitizer/lsan_interface.h>
#endif
#endif

#include "client_desc.h"
#include "fake_plan.h"
#include "fuzz_util.h"
#include "schedule/plan_executor.h"
#include "scripted_port.h"
#include "sthread.h"
#include "w_endian.h"

namespace {

using operators_testing::FakeOperator;
using operators_testing::placementOf;
using operators_testing::ScriptedWorld;

struct world {
  static world& get() {
    static world w;
    return w;
  }
  ScriptedWorld cluster{3, 2};
  Endpoint carried[2];

 private:
  world() {
    cluster.port->patience = 0;
    for (Endpoint& e : carried) W_COERCE(cluster.cs->make_endpoint(e));
    // The messaging's threads take their first turn here.
    sthread_t::me()->sleep(20);
  }
};

}  // namespace

// The cluster, made before the first input. The messaging's listener makes
// the transport of its next connection before it waits for one and keeps it
// on its own thread's stack, which the leak checker does not scan: what the
// cluster's threads make while it starts is left out of the leak checks.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
  __lsan::ScopedDisabler unseen;
#endif
#endif
  world::get();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  world& w = world::get();
  operators_testing::ScriptedPort& port = *w.cluster.port;
  port.recycle();
  port.scripts[tarv_op_t::SCAN].first.silent = true;
  port.scripts[tarv_op_t::SELECT].first.silent = true;
  struct message_t {
    bool control;
    std::vector<uint8_t> bytes;
    std::vector<Endpoint> slots;
    int dead;
  };
  std::vector<message_t> messages;
  fuzz_input input(data, size);
  for (int n = 0; n < 64 && input.left() >= 3; ++n) {
    const uint8_t flags = input.byte();
    const int dead = (flags & 2) != 0 ? input.byte() : -1;
    const size_t len = (static_cast<size_t>(input.byte()) << 8) | input.byte();
    const size_t take = len < input.left() ? len : input.left();
    std::vector<uint8_t> bytes(input.rest(), input.rest() + take);
    for (size_t i = 0; i < take; ++i) (void)input.byte();
    std::vector<Endpoint> slots;
    if ((flags & 12) != 0) slots.push_back((flags & 4) != 0 ? w.carried[0] : Endpoint());
    if ((flags & 8) != 0) slots.push_back(w.carried[1]);
    messages.push_back({(flags & 1) != 0, std::move(bytes), std::move(slots), dead});
  }
  ClientDesc session(-1);
  int result = -1;
  w.cluster.run(session, [&](tarvthread_t&) {
    auto* producer = new FakeOperator("P", tarv_op_t::SCAN);
    producer->setPlacement(placementOf({{0, 1}, {0, 1}}));
    FakeOperator consumer("C", tarv_op_t::SELECT, 1);
    (void)consumer.init(producer, nullptr);
    consumer.setPlacement(placementOf({{0, 1}, {0, 1}}));
    exec_plan_t plan(4);
    plan_executor_t executor;
    FUZZ_CHECK(executor.genExecPlan(&consumer, plan) == 0);
    for (message_t& m : messages) {
      const size_t n = m.bytes.size();
      if (!m.control && n >= 4) {
        uint8_t* id = m.bytes.data() + n - 4;
        w_be::store32(id, w_be::load32(id) + (static_cast<uint32_t>(plan.generation) << 16));
      }
      port.deliver(m.control ? w.cluster.control : w.cluster.self, std::move(m.bytes),
                   std::move(m.slots), m.dead);
    }
    result = executor.run(plan);
  });
  FUZZ_CHECK(result == 0 || session.GetErrMan()->GetInternalErrorCode() != 0);
  FUZZ_CHECK(port.watching() == 0);
  port.dropMessages();  // what the plan did not take
  FUZZ_CHECK(port.leakedReferences() == 0);
  for (const Endpoint& e : w.carried) FUZZ_CHECK(e.refs() == 1);
  return 0;
}
