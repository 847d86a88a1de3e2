// Protocol benchmarks: the error manager on a request's success path (which
// must build no error object and allocate nothing), recording an internal
// error and building its reply, and linearizing a text body against copying
// its bytes. Allocations are counted by the global operator new below.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "errlog.h"
#include "error_manager.h"
#include "qv_text.h"
#include "save_error.h"

namespace {

std::atomic<uint64_t> allocations{0};

void* counted_alloc(std::size_t n) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}

// Makes m the thread's manager, with a log that keeps nothing, for one run.
struct quiet_manager {
  quiet_manager() {
    ServerErrorManager::SetLog(&log);
    BaseErrorManager::SetCurrent(&m);
  }
  ~quiet_manager() {
    BaseErrorManager::SetCurrent(nullptr);
    ServerErrorManager::SetLog(nullptr);
  }
  ErrLog log{"bench_protocol", log_to_ether};
  ServerErrorManager m;
};

// Reports the allocations made since it was made, per item of the run.
uint64_t report_allocations(benchmark::State& state, uint64_t before) {
  const uint64_t made = allocations.load() - before;
  state.counters["allocs_per_item"] =
      static_cast<double>(made) / static_cast<double>(state.iterations());
  return made;
}

void BM_ErrorManagerReset(benchmark::State& state) {
  ServerErrorManager m;
  BaseErrorManager& base = m;
  for (auto _ : state) {
    base.Reset();
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ErrorManagerReset);

// A request that succeeds: its layers return 0 through saveError, the
// handler answers with a success message and resets the manager.
void BM_NoErrorPath(benchmark::State& state) {
  quiet_manager q;
  const uint64_t before = allocations.load();
  for (auto _ : state) {
    benchmark::DoNotOptimize(saveError(tarvNOERROR, __FILE__, __LINE__));
    QV_SuccessMsg_t ok;
    ok.Linearize();
    benchmark::DoNotOptimize(ok.data);
    benchmark::DoNotOptimize(ok.dataLen);
    q.m.Reset();
  }
  if (report_allocations(state, before) != 0) state.SkipWithError("the success path allocated");
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_NoErrorPath);

// A request that fails: one internal error, then its error reply.
void BM_SaveErrorAndReply(benchmark::State& state) {
  quiet_manager q;
  const uint64_t before = allocations.load();
  for (auto _ : state) {
    benchmark::DoNotOptimize(saveError(tarvCANT_OPEN_INPUT_FILE, __FILE__, __LINE__));
    QV_Data_t* reply = q.m.CreateResponse();
    benchmark::DoNotOptimize(reply->data);
    delete reply;
  }
  report_allocations(state, before);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SaveErrorAndReply);

// The 64 bytes of a text body with its NUL.
struct text64 {
  text64() {
    std::memset(text, 'q', sizeof text - 1);
    text[sizeof text - 1] = '\0';
  }
  char text[64];
  char out[64];
};

// A text body made over the caller's text, its one fragment produced through
// the base class and its bytes taken as the transport takes them (copied to
// the send buffer). The transport's stepping calls (NextLinearize,
// IsMoreData) belong to its send loop, not to linearizing. The text's length
// is known at run time only, as in BM_Memcpy64.
void BM_LinearizeTextBody64(benchmark::State& state) {
  text64 t;
  uint32_t len = sizeof t.text;
  for (auto _ : state) {
    benchmark::DoNotOptimize(len);
    QV_QueryExecData_t made(t.text, len, 1);
    // The transport sees only the base class: its calls stay virtual.
    QV_Data_t* body = &made;
    benchmark::DoNotOptimize(body);
    body->Linearize();
    std::memcpy(t.out, body->data, body->dataLen);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(sizeof t.text));
}
BENCHMARK(BM_LinearizeTextBody64);

// The yardstick: copying the same bytes, with the length known at run time
// as the transport knows it.
void BM_Memcpy64(benchmark::State& state) {
  text64 t;
  uint32_t len = sizeof t.text;
  for (auto _ : state) {
    benchmark::DoNotOptimize(len);
    std::memcpy(t.out, t.text, len);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(sizeof t.text));
}
BENCHMARK(BM_Memcpy64);

}  // namespace

void* operator new(std::size_t n) { return counted_alloc(n); }
void* operator new[](std::size_t n) { return counted_alloc(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
