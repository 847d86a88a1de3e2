// The scheduler: a plan of eight operators of a selection's and a hash
// join's shape on four nodes of two disks each cut into its segment,
// shipped and its replies collected through a cluster port that answers at
// once, beside packing the same eight operators alone; a lone no-op
// operator shipped to the data server of this process and its final reply
// taken, beside one message each way over the same messaging.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <utility>
#include <vector>

#include "client_desc.h"
#include "ds_world.h"
#include "endpoint.h"
#include "fn_bpthread.h"
#include "framework/cluster_port.h"
#include "local_thread.h"
#include "lone_operator.h"
#include "operator_harness.h"
#include "operator_world.h"
#include "probe_operators.h"
#include "schedule/exec_plan.h"
#include "schedule/op_exec_comm.h"
#include "schedule/plan_executor.h"
#include "scripted_port.h"
#include "server_msg.h"
#include "session_fakes.h"
#include "valise.h"
#include "w_endian.h"

namespace {

using operator_world::kNodes;
using operators_testing::placementOf;

constexpr int kDisks = 2;

// A cluster port whose instances answer as soon as they are started: an
// endpoint reply to slot 0 when the message asks for one, then a clean final
// reply with its statistics to slot 1. The replies are made once; each
// delivery copies one and sets its operation id.
class AnsweringPort : public ClusterPort {
 public:
  explicit AnsweringPort(CommSystem& cs) {
    for (Endpoint& ep : _inputs) W_COERCE(cs.make_endpoint(ep));
    for (int n = 0; n < kNodes; ++n) {
      for (int d = 0; d < kDisks; ++d) {
        _epReply[n][d] = operators_testing::ScriptedPort::withHeader(EP_REPLY, n, d);
        Valise body;
        body.packAnInt(tarv_op_t::SELECT);
        const uint8_t stats[8] = {0, 0, 0, 1, 0, 0, 0, 100};
        body.packAPointer(stats, sizeof stats);
        reply_msg_t r;
        r.prepare(body, 0, 0, 0, nullptr);
        _final[n][d] = operators_testing::ScriptedPort::withHeader(NORMAL_REPLY, n, d, body);
      }
    }
  }
  ~AnsweringPort() override {
    for (Endpoint& ep : _inputs) W_COERCE(ep.destroy());
  }

  int numLocals() const override { return kNodes; }
  int numDatDevs() const override { return kNodes * kDisks; }
  int startOp(server_msg_t& msg, const partition_map_t& map, w_vector_t<int>& running) override {
    running = 0;
    const server_msg_tail_t tail = msg.getTail();
    Endpoint control, data;
    (void)msg.pBox->get(0, control);
    (void)msg.pBox->get(1, data);
    for (int n = 0; n < kNodes; ++n) {
      const vol_map_t* vols = map.node(n);
      if (vols == nullptr || vols->isAllReset()) continue;
      for (int d = 0; d < kDisks; ++d) {
        if (!vols->isSet(d)) continue;
        if (tail.ep_rt == tarv_op_t::EP_RETURN) queue(control, _epReply[n][d], -1, _inputs[d]);
        queue(data, _final[n][d], tail.op_id, Endpoint());
      }
      running[static_cast<uint32_t>(n)] = vols->count(vol_map_t::max_vols);
    }
    return 0;
  }
  int receive(const Endpoint& ep, Buffer*& buf, EndpointBox& box, int& deadNode) override {
    deadNode = -1;
    std::deque<queued_t>& q = queueOf(ep);
    if (q.empty()) return saveError(tarvSM_ERROR, __FILE_NAME__, __LINE__);
    const queued_t& m = q.front();
    const std::vector<uint8_t>& b = *m.bytes;
    buf = new Buffer(static_cast<int32_t>(b.size()));
    std::memcpy(buf->start(), b.data(), b.size());
    if (m.opId >= 0) w_be::store32(buf->start() + b.size() - 4, static_cast<uint32_t>(m.opId));
    if (m.slot.isValid()) W_COERCE(box.set(0, m.slot));
    q.pop_front();
    return 0;
  }
  int notifyDeath(Endpoint&, int) override { return 0; }
  int stopNotifyDeath(Endpoint&, int) override { return 0; }

 private:
  struct queued_t {
    const std::vector<uint8_t>* bytes;
    int32_t opId;
    Endpoint slot;  // with a reference for the receiver
  };
  void queue(const Endpoint& to, const std::vector<uint8_t>& bytes, int32_t opId,
             const Endpoint& slot) {
    if (slot.isValid()) W_COERCE(slot.acquire());
    queueOf(to).push_back({&bytes, opId, slot});
  }
  // The messages waiting at ep, in order (a session uses two endpoints).
  std::deque<queued_t>& queueOf(const Endpoint& ep) {
    for (auto& [at, q] : _queues)
      if (at == ep) return q;
    _queues.emplace_back(ep, std::deque<queued_t>());
    return _queues.back().second;
  }

  Endpoint _inputs[kDisks];
  std::vector<uint8_t> _epReply[kNodes][kDisks];
  std::vector<uint8_t> _final[kNodes][kDisks];
  std::vector<std::pair<Endpoint, std::deque<queued_t>>> _queues;
};

// A placeholder for a stored relation: the selections' input.
class StoredRelation : public operators_testing::ProbeOperator {
 public:
  explicit StoredRelation(const char* name) : ProbeOperator(tarv_op_t::HEAP_FILE, 0) {
    outputName = name;
  }
  bool isSchedulable() const override { return false; }
};

// The eight operators: four selections over stored relations joined in a
// left-deep tree of three hash joins, under a selection that stores the
// result; every one on all eight disks, its output split by hashing.
std::unique_ptr<RealOperator> planTree() {
  const auto placed = [](RealOperator* op, const char* name) {
    op->outputName = name;
    op->setPlacement(placementOf({{0, 1}, {0, 1}, {0, 1}, {0, 1}}));
    SplitPolicy hash;
    hash.code = tarv_op_t::HASH;
    op->setOutputInfo(hash, placementOf({{0, 1}, {0, 1}, {0, 1}, {0, 1}}), false);
    op->opGrant = {MemAlloc::MAX, 64};
    return op;
  };
  const auto select = [&](const char* relation, const char* name) {
    RealOperator* s = operator_world::makeSelect();
    (void)s->init(new StoredRelation(relation), nullptr);
    return placed(s, name);
  };
  const auto join = [&](RealOperator* l, RealOperator* r, const char* name) {
    RealOperator* j = operator_world::makeJoin();
    (void)j->init(l, r);
    j->estimates.input0Pages = 100;
    return placed(j, name);
  };
  RealOperator* j1 = join(select("R", "S1"), select("S", "S2"), "J1");
  RealOperator* j2 = join(j1, select("R", "S3"), "J2");
  RealOperator* j3 = join(j2, select("S", "S4"), "J3");
  RealOperator* top = operator_world::makeSelect();
  (void)top->init(j3, nullptr);
  placed(top, "RESULT");
  top->outFileType = tarv_op_t::DISK_FILE;
  return std::unique_ptr<RealOperator>(top);
}

// The schedulable operators of a tree, in the order the plan packs them.
void schedulable(RealOperator* op, std::vector<RealOperator*>& out) {
  if (op == nullptr) return;
  schedulable(op->input(0), out);
  if (op->isSchedulable()) out.push_back(op);
  schedulable(op->input(1), out);
}

// A session thread of its own descriptor runs body.
void onSession(const std::function<void(tarvthread_t&)>& body) {
  ClientDesc session(-1);
  session_testing::run_session(session, body);
}

// The plan built from the tree, run on the cluster and destroyed; the
// statistics the last operator's replies bring are dropped each time.
void BM_ExecutePlanFakePort(benchmark::State& state) {
  operator_world::world();
  CommSystem* cs = nullptr;
  W_COERCE(comm_test::start_comm(cs));
  {
    AnsweringPort port(*cs);
    ClusterPortScope scope(port);
    onSession([&](tarvthread_t& t) {
      W_COERCE(cs->make_endpoint(t.epSelf));
      W_COERCE(cs->make_endpoint(t.epControl));
      auto* session = static_cast<ClientDesc*>(t.cd);
      std::unique_ptr<RealOperator> tree = planTree();
      std::vector<RealOperator*> ops;
      schedulable(tree.get(), ops);
      for (auto _ : state) {
        // The same tree again: its operators count their replies afresh
        // (the statistics entry went to the session after the first run).
        for (RealOperator* op : ops) op->repliesReceived = 0;
        exec_plan_t plan(4);
        plan_executor_t executor;
        if (executor.genExecPlan(tree.get(), plan) != 0 || executor.run(plan) != 0) {
          state.SkipWithError("the plan failed");
          break;
        }
      }
      for (stats_entry_t* e : session->stats_queue) delete e;
      session->stats_queue.clear();
      W_COERCE(t.epSelf.destroy());
      W_COERCE(t.epControl.destroy());
      t.epSelf = t.epControl = Endpoint();
    });
  }
  W_COERCE(cs->shutdown());
  state.SetItemsProcessed(state.iterations() * 8);
}
BENCHMARK(BM_ExecutePlanFakePort);

// The yardstick: the same eight operators packed with their common part,
// each into a body of its own, as the plan packs them.
void BM_RawPack(benchmark::State& state) {
  operator_world::world();
  std::unique_ptr<RealOperator> tree = planTree();
  std::vector<RealOperator*> ops;
  schedulable(tree.get(), ops);
  if (ops.size() != 8) {
    state.SkipWithError("not eight operators");
    return;
  }
  for (auto _ : state) {
    for (RealOperator* op : ops) {
      Valise v;
      if (op->pack(v) != 0 || op->packAdditionalInfo(v) != 0) {
        state.SkipWithError("pack failed");
        return;
      }
      benchmark::DoNotOptimize(v.data());
    }
  }
  state.SetItemsProcessed(state.iterations() * 8);
}
BENCHMARK(BM_RawPack);

// A lone no-op operator to the data server of this process: packed, its
// message sent to the node, run by a worker through the factory, its final
// reply taken.
void BM_ShipRoundTrip(benchmark::State& state) { lone_operator::noopRoundTrip(state); }
BENCHMARK(BM_ShipRoundTrip);

// The yardstick: a message of the start message's size to a thread of this
// process, which answers with a reply of a final reply's size.
void BM_RawMessageRoundTrip(benchmark::State& state) {
  CommSystem* cs = nullptr;
  W_COERCE(comm_test::start_comm(cs));
  Endpoint server, client;
  W_COERCE(cs->make_endpoint(server));
  W_COERCE(cs->make_endpoint(client));
  bool stop = false;
  fn_bpthread echo(9, nullptr, [&] {
    while (!stop) {
      Buffer* b = nullptr;
      EndpointBox box(16);
      if (server.receive_buffer(b, box).is_error()) return;
      Endpoint to;
      (void)box.get(0, to);
      Buffer reply(reply_msg_t::min_size);
      EndpointBox none(16);
      (void)to.send(reply, none);
      delete b;
      W_COERCE(box.release());
    }
  });
  W_COERCE(echo.fork());
  run_in_bpthread([&](bpthread_t&) {
    Buffer msg(server_msg_t::fixed_size + 64);
    std::memset(msg.start(), 0, static_cast<size_t>(msg.size()));
    for (auto _ : state) {
      EndpointBox box(16);
      W_COERCE(box.set(0, client));
      W_COERCE(box.acquire());
      if (server.send(msg, box).is_error()) {
        state.SkipWithError("no send");
        break;
      }
      Buffer* got = nullptr;
      EndpointBox back(16);
      if (client.receive_buffer(got, back).is_error()) {
        state.SkipWithError("no reply");
        break;
      }
      delete got;
      W_COERCE(back.release());
      W_COERCE(box.release());
    }
    stop = true;
    // One last message wakes the echo so that it sees the stop.
    EndpointBox box(16);
    W_COERCE(box.set(0, client));
    W_COERCE(box.acquire());
    (void)server.send(msg, box);
    W_COERCE(box.release());
  });
  W_COERCE(echo.wait());
  Buffer* left = nullptr;
  EndpointBox back(16);
  if (!client.receive_buffer(left, back).is_error()) {
    delete left;
    W_COERCE(back.release());
  }
  W_COERCE(server.destroy());
  W_COERCE(client.destroy());
  W_COERCE(cs->shutdown());
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RawMessageRoundTrip)->UseRealTime();

}  // namespace
