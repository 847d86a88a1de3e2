// Foundation-class benchmarks: the cost of return codes on the storage layers'
// hot path, and of the fixed-size allocator behind frequently made objects.
#include <benchmark/benchmark.h>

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

}  // namespace
