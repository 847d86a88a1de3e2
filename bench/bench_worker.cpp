// Data-server worker benchmarks: the receiver's cloning of one operator
// message for the 32 disks of a node; an operator message to its reply
// through the receiver and a worker of a data server in this process; and
// the plan tokenizer, a plan text read token by token with getPlanToken into
// an 80-byte buffer against the same text read word by word with the
// standard extractor into a std::string, over the same kind of stream; and a
// one-node global transaction's begin and commit beside a raw sync.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <istream>
#include <streambuf>
#include <string>

#include "dist/coord.h"
#include "ds_round_trips.h"
#include "ds_world.h"
#include "fake_operators.h"
#include "fn_bpthread.h"
#include "local.h"
#include "lpthread.h"
#include "opthread.h"
#include "plan_token.h"
#include "raw_sync.h"
#include "server_msg.h"
#include "text_stream.h"
#include "w_endian.h"

namespace {

// A plan text of about 256 KB: headers with definitions, node keywords,
// names plain and quoted, numbers, predicates with quoted literals.
const std::string& plan_text() {
  static const std::string text = [] {
    const char* plan =
        "createTmpFile $$__tmpfile1\n"
        "createTmpStore $$__tmpstore2\n"
        "DEFINE $$limit 'O''Brien street, 12 (north)'\n"
        "END_OF_HEADER\n"
        "HEAPFILE employees 4 0 1 2 3\n"
        "FILESCAN \"employees\" 1 0 ((employees.salary > 50000) AND "
        "(employees.name = 'Smith\\tJones')) 2 employees.name employees.salary\n"
        "OPTIONAL parallel 8 memory 4096\n"
        "HEAPFILE \"dept list\" 2 0 1\n"
        "HASHJOIN $$__tmpfile1 employees.dept_id \"dept list\".id 16 1048576 "
        "(employees.dept_id = \"dept list\".id) 3 employees.name \"dept list\".title "
        "employees.salary\n"
        "SORT $$__tmpfile1 1 employees.salary DESC 65536\n"
        "OUTPUTALGO $$__tmpfile1 3 'result of query 17'\n"
        "END_OF_PLAN\n";
    std::string t;
    while (t.size() < 256 * 1024) t += plan;
    return t;
  }();
  return text;
}

// The number of tokens of the text, counted without asking past its end.
int64_t token_count(const std::string& text) {
  text_stream in(text);
  char token[kPlanTokenSize];
  int64_t n = 0;
  for (;;) {
    in >> std::ws;
    if (in.peek() == std::char_traits<char>::eof()) return n;
    if (getPlanToken(in, token, true) != 0) return -1;
    ++n;
  }
}

void BM_PlanTokens(benchmark::State& state) {
  const std::string& text = plan_text();
  const int64_t tokens = token_count(text);
  if (tokens <= 0) {
    state.SkipWithError("the plan text does not read as tokens");
    return;
  }
  char token[kPlanTokenSize];
  for (auto _ : state) {
    text_stream in(text);
    for (int64_t i = 0; i < tokens; ++i) {
      if (getPlanToken(in, token, true) != 0) {
        state.SkipWithError("a token failed");
        return;
      }
      benchmark::DoNotOptimize(token);
    }
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
  state.SetItemsProcessed(state.iterations() * tokens);
}
BENCHMARK(BM_PlanTokens);

void BM_IstreamWords(benchmark::State& state) { istream_words(state, plan_text()); }
BENCHMARK(BM_IstreamWords);

// One operator message for all 32 disks of a node, as the receiver queues
// it: 32 clones on the operator queue. Only the dispatch is timed; the
// clones are then released as the workers would release them.
void BM_ReceiverClone32(benchmark::State& state) {
  constexpr int kDisks = 32;
  local_t rt;
  rt.num_disks = kDisks;
  Local = &rt;
  const uint32_t n = server_msg_t::fixed_size + 64;
  run_in_bpthread([&](bpthread_t&) {
    lpthread_t receiver;
    opthread_t worker(0, sthread_t::t_regular);
    for (auto _ : state) {
      auto* buf = new Buffer(static_cast<int32_t>(n));
      std::fill(buf->start(), buf->start() + n, uint8_t{0});
      w_be::store32(buf->start(), tarv_op_t::SELECT);
      w_be::store32(buf->start() + server_msg_t::off_vol_map, 0xFFFFFFFFu);
      auto* box = new EndpointBox(server_msg_t::initial_slots);
      const auto t0 = std::chrono::steady_clock::now();
      receiver.dispatch(buf, box, Origin());
      const auto t1 = std::chrono::steady_clock::now();
      state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
      if (rt.opQueue.size() != kDisks) {
        state.SkipWithError("not one clone per disk");
        return;
      }
      while (rt.opQueue.size() != 0) {
        W_COERCE(rt.opQueue.DeqItem(worker.msg));
        worker.delMsg();
      }
    }
  });
  Local = nullptr;
  state.SetItemsProcessed(state.iterations() * kDisks);
  state.counters["ns_per_clone"] =
      benchmark::Counter(static_cast<double>(state.iterations() * kDisks),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ReceiverClone32)->UseManualTime();

// A no-op operator message sent to the node's endpoint of a data server in
// this process, to its reply at the coordinator's data endpoint: the
// receiver queues it, a worker attaches the transaction's branch (begun by
// the first message), runs the operator and answers.
void BM_NoopOperator(benchmark::State& state) {
  fake_ops::installed fakes;
  ds_testing::ds_world w(1, 1, 1);
  w.start();
  if (!roundTrips(w, state, tarv_op_t::LOADFILE)) state.SkipWithError("the operator failed");
  w.stop();
  if (fake_ops::seen().starts != static_cast<int>(state.iterations())) {
    state.SkipWithError("not one operator run per message");
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_NoopOperator);

// A statement's global transaction on a one-node cluster, begun and
// committed as a session does it: a new id from the node's commit
// coordinator, a local transaction that changes one record, and its
// durable commit (one node needs no two-phase commit). Ids come in blocks,
// so only the commit syncs the log; BM_RawFdatasync8K is its floor.
void BM_GlobalTxnBeginCommit(benchmark::State& state) {
  ds_testing::ds_world w(1, 1, 1);
  twopc_handle_t* h = PComm::twopc_handle();
  // The node is participant 0, the coordinator's endpoint participant 1.
  const Endpoint coord_ep = w.port();
  W_COERCE(h->twopc_ep_map()->add(0, LocalPComm->my_ep));
  W_COERCE(h->twopc_ep_map()->add(1, coord_ep));
  w.env.run([&] {
    W_COERCE(h->start_coord(presumed_abort, w.env.lvid, coord_ep, 5000));
    coordinator* c = h->coord();
    stid_t file;
    rid_t rid;
    const char body[100] = {};
    W_COERCE(os_m::begin_xct());
    W_COERCE(os_m::create_file(w.env.vid, file, smlevel_3::t_regular, serial_t::null, 0));
    W_COERCE(os_m::create_rec(file, vec_t(), 0, vec_t(body, sizeof body), rid, serial_t::null));
    W_COERCE(os_m::commit_xct());
    uint32_t n = 0;
    for (auto _ : state) {
      gtid_t id;
      W_COERCE(c->new_tid(id));
      W_COERCE(os_m::begin_xct());
      ++n;
      W_COERCE(os_m::update_rec(rid, 0, vec_t(&n, sizeof n)));
      W_COERCE(os_m::commit_xct());
    }
    h->end_coord();
  });
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GlobalTxnBeginCommit)->UseRealTime();

// One 8 KB write and its fdatasync where the world above keeps its log.
void BM_RawFdatasync8K(benchmark::State& state) {
  raw_fdatasync_8k(state, std::filesystem::temp_directory_path());
}
BENCHMARK(BM_RawFdatasync8K)->UseRealTime();

}  // namespace
