// Network tuple streams: producers in netstream_peer processes sending to one
// consumer over loopback, beside 8192-byte writes on a plain loopback socket;
// the split stream's hash routing beside a memcpy of the tuple and the hash
// of its key; and the merge of sorted senders, with the queue memory one slow
// sender makes the others fill.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <sstream>
#include <thread>
#include <vector>

#include "alloc_count.h"
#include "comm_test_util.h"
#include "integer_adt.h"
#include "merge_stream.h"
#include "net_producer.h"
#include "net_stream.h"
#include "raw_tcp.h"
#include "split_stream.h"
#include "standard_registry.h"
#include "sthread_test_util.h"
#include "string_adt.h"

namespace {

CommSystem& comm() {
  static CommSystem* cs = [] {
    CommSystem* c = nullptr;
    if (comm_test::start_comm(c).is_error()) std::abort();
    return c;
  }();
  return *cs;
}

Endpoint newPort() {
  Endpoint e;
  W_COERCE(comm().make_endpoint(e));
  return e;
}

std::string textOf(const Endpoint& e) {
  std::ostringstream o;
  o << e;
  return o.str();
}

// About 32 MB in total from the producers.
void BM_NetStream(benchmark::State& state) {
  const auto producers = static_cast<unsigned>(state.range(0));
  const auto size = static_cast<uint32_t>(state.range(1));
  const uint32_t each = (32u << 20) / size / producers;
  Endpoint r = newPort();
  const std::string text = textOf(r);
  uint64_t bytes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<std::unique_ptr<net_test::Producer>> ps;
    for (unsigned i = 0; i < producers; ++i)
      ps.push_back(std::make_unique<net_test::Producer>(text, i, each, size, false));
    NetInputStream in(r, producers, producers);
    // A producer refused at open aborts the stream: the read below fails.
    (void)net_test::awaitOpened(ps, r);
    state.ResumeTiming();
    for (auto& p : ps) p->say("go");
    bool failed = false;
    for (;;) {
      Tuple t;
      bool eof = false;
      if (in.getNextTuple(t, eof) != 0) {
        failed = true;
        break;
      }
      if (eof) break;
      bytes += t.length();
    }
    state.PauseTiming();
    in.close();
    for (auto& p : ps) p->say("quit");
    for (auto& p : ps) p->wait();
    state.ResumeTiming();
    if (failed) {
      // Pages of this run may still wait at the port: no further run on it.
      state.SkipWithError("the network stream failed (a producer's stream died at open)");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
  state.SetItemsProcessed(static_cast<int64_t>(bytes / size));
  W_COERCE(r.release());
}
BENCHMARK(BM_NetStream)
    ->ArgsProduct({{1, 4}, {100, 8169}})
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The yardstick: 32 MB in 8192-byte writes from a thread to a reader on a
// loopback TCP connection.
void BM_RawTcpStream8K(benchmark::State& state) { raw_tcp::stream8K(state); }
BENCHMARK(BM_RawTcpStream8K)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

// Tuples of about 100 bytes: an INT key at 8 and a STRING.
struct Rows {
  Rows() {
    types();
    attrs[0].type = AdtInfo::AttrType(AdtInfo::_Int4Adt);
    attrs[0].length = 4;
    attrs[0].offset = 8;
    attrs[0].attrId = 0;
    attrs[1].type = AdtInfo::AttrType(AdtInfo::_StringAdt);
    attrs[1].length = -1;
    attrs[1].offset = 12;
    attrs[1].attrId = 1;
    const std::string pad(80, 'p');
    for (int i = 0; i < kCount; ++i) {
      Int4Adt k(i * 2654435761u % 1000003);
      StringAdt s(pad.c_str());
      baseAdt* vals[] = {&k, &s};
      if (rows[i].buildTupleData(2, attrs, vals, 16, true) != 0) std::abort();
    }
  }
  static constexpr int kCount = 1024;
  AttrRec attrs[2];
  Tuple rows[kCount];
};

Rows& rows() {
  static Rows r;
  return r;
}

// Drains the pages of one destination, granting a page for each.
class Drain {
 public:
  Drain() : port(newPort()), thread([this] { run(); }) { W_COERCE(thread.fork()); }
  ~Drain() {
    W_COERCE(thread.wait());
    W_COERCE(port.release());
  }
  Endpoint port;

 private:
  void run() {
    Endpoint flow;
    for (;;) {
      Buffer* b = nullptr;
      EndpointBox box(16);
      W_COERCE(port.receive_buffer(b, box));
      if (box.count() > 0) W_COERCE(box.get(0, flow));
      const int type = NetPage(b->start()).type();
      delete b;
      if (type == NetPage::kLast) break;
      uint8_t grant[6];
      flow_msg::encode(grant, flow_msg::kGrant, 0, 1);
      Buffer g(grant, 6, false);
      EndpointBox none(16);
      W_COERCE(flow.send(g, none));
    }
    if (flow.is_valid()) W_COERCE(flow.release());
  }
  fn_thread_t thread;
};

void BM_SplitHash(benchmark::State& state) {
  const auto n = static_cast<unsigned>(state.range(0));
  Rows& r = rows();
  SplitPolicy p;
  p.code = tarv_op_t::HASH;
  if (p.expr.initAttrExpr(r.attrs[0]) != 0) std::abort();
  std::vector<std::unique_ptr<Drain>> drains;
  std::vector<Endpoint> eps;
  for (unsigned i = 0; i < n; ++i) {
    drains.push_back(std::make_unique<Drain>());
    eps.push_back(drains.back()->port);
  }
  SplitStream ss(n, p, nullptr);
  ss.useCommSystem(&comm());
  if (ss.open(eps.data(), 0, false) != 0) std::abort();
  const uint64_t allocs = alloc_count::allocations.load();
  int i = 0;
  for (auto _ : state) {
    if (ss.putTuple(r.rows[i]) != 0) std::abort();
    i = (i + 1) & (Rows::kCount - 1);
  }
  state.counters["allocs_per_tuple"] =
      static_cast<double>(alloc_count::allocations.load() - allocs) /
      static_cast<double>(state.iterations());
  if (ss.close() != 0) std::abort();
  drains.clear();
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SplitHash)->Arg(1)->Arg(4)->Arg(16);

// The floor of routing one tuple: copying its bytes and hashing its key.
void BM_MemcpyAndHash(benchmark::State& state) {
  Rows& r = rows();
  std::vector<unsigned char> page(8192);
  uint32_t at = 0;
  int i = 0;
  unsigned sum = 0;
  for (auto _ : state) {
    const Tuple& t = r.rows[i];
    if (at + t.length() > page.size()) at = 0;
    std::memcpy(page.data() + at, t.body(), t.length());
    at += t.length();
    sum +=
        static_cast<unsigned>(genericHashFunc(t.body() + 8, 4, r.attrs[0].type, HashHints::null));
    benchmark::DoNotOptimize(sum);
    benchmark::ClobberMemory();
    i = (i + 1) & (Rows::kCount - 1);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MemcpyAndHash);

// Senders each send 20 000 tuples whose keys interleave, in key order, and
// an end marker; with slow set, sender 0 sleeps a millisecond every 500.
void BM_Merge(benchmark::State& state) {
  const auto senders = static_cast<unsigned>(state.range(0));
  const bool slow = state.range(1) != 0;
  constexpr uint32_t kEach = 20000;
  Rows& r = rows();
  const bool up[] = {true};
  uint64_t peak = 0, items = 0;
  for (auto _ : state) {
    Endpoint port = newPort();
    std::vector<std::unique_ptr<fn_thread_t>> threads;
    for (unsigned s = 0; s < senders; ++s) {
      threads.push_back(std::make_unique<fn_thread_t>([&, s] {
        NetOutputStream out(comm());
        if (out.open(port, s, false) != 0) std::abort();
        Tuple t = r.rows[0];
        for (uint32_t k = 0; k < kEach; ++k) {
          w_be::store32(t.body() + 8, k * senders + s);
          TV_Oid oid;
          oid.page = k;
          if (out.putTupleNoid(t, oid) != 0) std::abort();
          if (slow && s == 0 && k % 500 == 499) sthread_t::me()->sleep(1);
        }
        if (out.putTupleNoid(t, TV_Oid::null) != 0 || out.close() != 0) std::abort();
      }));
      W_COERCE(threads.back()->fork());
    }
    MergeStream m;
    if (m.open(port, senders, senders) != 0) std::abort();
    m.setSortingInfo(1, r.attrs, up);
    for (;;) {
      Tuple t;
      TV_Oid oid;
      bool eof = false;
      if (m.getNextTupleNoid(t, oid, eof) != 0) std::abort();
      if (eof) break;
      ++items;
    }
    m.close();
    for (auto& t : threads) W_COERCE(t->wait());
    peak = std::max(peak, m.peakQueuedBytes());
    W_COERCE(port.release());
  }
  state.SetItemsProcessed(static_cast<int64_t>(items));
  state.counters["peak_queue_KB"] = static_cast<double>(peak) / 1024.0;
}
BENCHMARK(BM_Merge)
    ->ArgsProduct({{2, 8, 32}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
