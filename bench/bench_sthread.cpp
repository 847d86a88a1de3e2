// Benchmarks of the cooperative thread package: the cost of a switch (beside
// a bare Boost.Context switch, the floor it is measured against), of an
// uncontended mutex and of handing an event from one thread to another.
#include <benchmark/benchmark.h>
#include <sys/mman.h>

#include <boost/context/detail/fcontext.hpp>
#include <cstddef>

#include "sthread.h"

namespace {

// A thread that yields until told to stop.
class yielder_t : public sthread_t {
 public:
  yielder_t() : sthread_t(t_regular, false, false, "yielder") {}
  bool stop = false;

 protected:
  void run() override {
    while (!stop) yield();
  }
};

// Items are switches: each yield of the benchmark thread switches to the
// partner and the partner's yield switches back.
void BM_YieldPingPong(benchmark::State& state) {
  yielder_t partner;
  W_COERCE(partner.fork());
  for (auto _ : state) sthread_t::yield();
  partner.stop = true;
  W_COERCE(partner.wait());
  state.SetItemsProcessed(state.iterations() * 2);
}
BENCHMARK(BM_YieldPingPong);

namespace bctx = boost::context::detail;

// The partner of the bare switch: jumps back at once, every time, until the
// data it is handed is null.
void bare_partner(bctx::transfer_t t) {
  while (t.data != nullptr) t = bctx::jump_fcontext(t.fctx, t.data);
  bctx::jump_fcontext(t.fctx, nullptr);
}

// Items are switches, counted as in BM_YieldPingPong: two fcontext jumps on
// an mmap'ed stack per iteration, and nothing else (no queue, no exception
// record, no status).
void BM_BareFiberSwitch(benchmark::State& state) {
  constexpr size_t kStack = 64 * 1024;
  void* stack = mmap(nullptr, kStack, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (stack == MAP_FAILED) {
    state.SkipWithError("no stack");
    return;
  }
  bctx::fcontext_t partner =
      bctx::make_fcontext(static_cast<char*>(stack) + kStack, kStack, bare_partner);
  int token = 0;
  long rounds = 0;
  for (auto _ : state) {
    bctx::transfer_t t = bctx::jump_fcontext(partner, &token);
    partner = t.fctx;
    rounds += t.data == &token;
  }
  bctx::jump_fcontext(partner, nullptr);  // the partner ends its loop
  munmap(stack, kStack);
  if (rounds != static_cast<long>(state.iterations())) state.SkipWithError("lost switches");
  state.SetItemsProcessed(state.iterations() * 2);
}
BENCHMARK(BM_BareFiberSwitch);

// The same two fcontext jumps, each made through an ordinary function that
// returns to its caller afterwards, as every thread switch is. fcontext
// resumes with an indirect jump, so the first return after a switch is
// predicted from the other stack and mispredicts: this is the floor of a
// switch made by a function call, whatever the thread package does around it.
bctx::fcontext_t through_call_peer;

[[gnu::noinline]] void switch_through_call(void* data) {
  bctx::transfer_t t = bctx::jump_fcontext(through_call_peer, data);
  through_call_peer = t.fctx;
  benchmark::ClobberMemory();
}

void through_call_partner(bctx::transfer_t t) {
  through_call_peer = t.fctx;
  for (;;) switch_through_call(nullptr);  // never resumed after the last round
}

void BM_BareFiberSwitchThroughCall(benchmark::State& state) {
  constexpr size_t kStack = 64 * 1024;
  void* stack = mmap(nullptr, kStack, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (stack == MAP_FAILED) {
    state.SkipWithError("no stack");
    return;
  }
  through_call_peer =
      bctx::make_fcontext(static_cast<char*>(stack) + kStack, kStack, through_call_partner);
  switch_through_call(nullptr);  // the partner starts and comes back
  for (auto _ : state) switch_through_call(nullptr);
  munmap(stack, kStack);  // the partner is parked in a jump and never resumed
  state.SetItemsProcessed(state.iterations() * 2);
}
BENCHMARK(BM_BareFiberSwitchThroughCall);

void BM_MutexUncontended(benchmark::State& state) {
  smutex_t m("bench");
  for (auto _ : state) {
    w_rc_t rc = m.acquire();
    benchmark::DoNotOptimize(rc.is_error());
    m.release();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MutexUncontended);

// A thread that waits on an event semaphore, resets it and counts.
class waiter_t : public sthread_t {
 public:
  explicit waiter_t(sevsem_t& sem) : sthread_t(t_regular, false, false, "waiter"), _sem(sem) {}
  bool stop = false;
  long handed = 0;

 protected:
  void run() override {
    while (!stop) {
      W_COERCE(_sem.wait());
      W_COERCE(_sem.reset());
      ++handed;
    }
  }

 private:
  sevsem_t& _sem;
};

// Items are hand-offs: a post wakes the waiting thread, which runs, resets
// the semaphore and waits again before the poster continues.
void BM_EventHandoff(benchmark::State& state) {
  sevsem_t sem(0, "handoff");
  waiter_t waiter(sem);
  W_COERCE(waiter.fork());
  sthread_t::yield();  // the waiter blocks on the semaphore
  for (auto _ : state) {
    W_COERCE(sem.post());
    sthread_t::yield();
  }
  waiter.stop = true;
  W_COERCE(sem.post());
  W_COERCE(waiter.wait());
  if (waiter.handed < static_cast<long>(state.iterations())) state.SkipWithError("lost hand-offs");
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EventHandoff);

}  // namespace
