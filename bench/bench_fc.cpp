// Foundation-class benchmarks: the cost of return codes on the storage layers'
// hot path, and of the fixed-size allocator behind frequently made objects.
#include <benchmark/benchmark.h>

#include "w_factory.h"
#include "w_rc.h"

namespace {

__attribute__((noinline)) w_rc_t succeed(int x) {
  benchmark::DoNotOptimize(x);
  return RCOK;
}

__attribute__((noinline)) w_rc_t pass_up(int x) {
  W_DO(succeed(x));
  return RCOK;
}

// Return and check a success code through two calls: must not allocate.
void BM_RcSuccess(benchmark::State& state) {
  int i = 0;
  for (auto _ : state) {
    w_rc_t rc = pass_up(i++);
    benchmark::DoNotOptimize(rc.is_error());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RcSuccess);

__attribute__((noinline)) w_rc_t fail(int x) {
  benchmark::DoNotOptimize(x);
  return RC(fcNOTFOUND);
}

__attribute__((noinline)) w_rc_t fail_up(int x) {
  W_DO(fail(x));
  return RCOK;
}

// Make an error, add a trace on the way up, release it.
void BM_RcErrorChain(benchmark::State& state) {
  int i = 0;
  for (auto _ : state) {
    w_rc_t rc = fail_up(i++);
    benchmark::DoNotOptimize(rc.err_num());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RcErrorChain);

w_fastnew_t& record_factory();

// A frequently made object, served by its class's own factory.
struct Record {
  W_FACTORY_OPERATORS(Record, record_factory())
  uint64_t words[8];
};

w_fastnew_t& record_factory() {
  static w_fastnew_t factory(sizeof(Record), 32, "bench_record", __LINE__, __FILE__);
  return factory;
}

// Allocate and free one object through a w_fastnew_t: a pop and a push on its
// free list, with the factory's counters.
void BM_FastNew(benchmark::State& state) {
  for (auto _ : state) {
    Record* r = new Record;
    benchmark::DoNotOptimize(r);
    delete r;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FastNew);

}  // namespace
