// Cluster packing benchmarks: packing and checked unpacking of ints in a
// Valise, packing a megabyte of 4-byte items with growth beside the same
// with the room reserved and beside a memcpy of the same bytes (the
// yardsticks), and preparing a server message with a 1 KB body.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bpthread.h"
#include "server_msg.h"
#include "valise.h"

namespace {

constexpr int kInts = 4096;
constexpr uint32_t kMB = 1 << 20;
constexpr int kMBInts = kMB / 4;

void BM_ValisePackInts(benchmark::State& state) {
  for (auto _ : state) {
    Valise v;
    for (int i = 0; i < kInts; ++i) v.packAnInt(i);
    benchmark::DoNotOptimize(v.data());
  }
  state.SetItemsProcessed(state.iterations() * kInts);
}
BENCHMARK(BM_ValisePackInts);

void BM_ValiseUnpackIntsChecked(benchmark::State& state) {
  Valise src;
  for (int i = 0; i < kInts; ++i) src.packAnInt(i);
  for (auto _ : state) {
    Valise r(src.data(), src.size(), Valise::Source::received);
    int64_t sum = 0;
    for (int i = 0; i < kInts; ++i) {
      int32_t x;
      r.unpackAnInt(x);
      sum += x;
    }
    if (r.error() != 0) state.SkipWithError("refused");
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kInts);
}
BENCHMARK(BM_ValiseUnpackIntsChecked);

void BM_ValisePack1MB(benchmark::State& state) {
  for (auto _ : state) {
    Valise v;
    for (int i = 0; i < kMBInts; ++i) v.packAnInt(i);
    benchmark::DoNotOptimize(v.data());
  }
  state.SetItemsProcessed(state.iterations() * kMBInts);
  state.SetBytesProcessed(state.iterations() * kMB);
}
BENCHMARK(BM_ValisePack1MB);

void BM_ValisePackReserved(benchmark::State& state) {
  for (auto _ : state) {
    Valise v;
    v.reserve(kMB);
    for (int i = 0; i < kMBInts; ++i) v.packAnInt(i);
    benchmark::DoNotOptimize(v.data());
  }
  state.SetItemsProcessed(state.iterations() * kMBInts);
  state.SetBytesProcessed(state.iterations() * kMB);
}
BENCHMARK(BM_ValisePackReserved);

// The yardstick: the same megabyte copied into a buffer allocated for it,
// as a packed Valise ends up holding it.
void BM_Memcpy1MB(benchmark::State& state) {
  std::vector<uint8_t> src(kMB);
  for (uint32_t i = 0; i < kMB; ++i) src[i] = static_cast<uint8_t>(i);
  for (auto _ : state) {
    auto* dst = static_cast<uint8_t*>(std::malloc(kMB));
    std::memcpy(dst, src.data(), kMB);
    benchmark::DoNotOptimize(dst);
    benchmark::ClobberMemory();
    std::free(dst);
  }
  state.SetItemsProcessed(state.iterations() * kMBInts);
  state.SetBytesProcessed(state.iterations() * kMB);
}
BENCHMARK(BM_Memcpy1MB);

// Runs the benchmark loop on a server thread with a client descriptor, as
// the coordinator's session threads prepare their messages.
class bench_thread : public bpthread_t {
 public:
  explicit bench_thread(benchmark::State& state)
      : bpthread_t(1, new BaseClientDesc(0), t_regular, false, false, "bench", WAIT_FOREVER),
        _state(state) {}

 protected:
  void run() override {
    cd->xct_id.append("global-transaction-17", 21);
    Valise body;
    std::vector<char> kb(1024, 'b');
    body.packBlock(kb.data(), static_cast<uint32_t>(kb.size()));
    svr_msg_header_t h;
    h._type = 133;
    Endpoint none;
    for (auto _ : _state) {
      server_msg_t m;
      m.prepare(h, body, none, none, 3, tarv_op_t::EP_RETURN, 0, nullptr, 4);
      benchmark::DoNotOptimize(m.bufMsg);
      m.destroy();
    }
    _state.SetItemsProcessed(_state.iterations());
  }

 private:
  benchmark::State& _state;
};

void BM_PrepareServerMessage1K(benchmark::State& state) {
  bench_thread t(state);
  if (t.fork().is_error() || t.wait().is_error()) state.SkipWithError("thread");
}
BENCHMARK(BM_PrepareServerMessage1K);

}  // namespace
