// The function language: a call run through the call frame and dispatch beside
// the same addition through one virtual call, the parse-time resolution of
// "=", fetching an entry by its number, and building the whole registry with
// its 905-entry function table.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "adt_info.h"
#include "base_adt.h"
#include "error_manager.h"
#include "fn_table.h"
#include "test_adts.h"
#include "udf_input.h"

// Every allocation of the program is counted (operator new at the end of the
// file), so a benchmark can report how many its loop made.
namespace {
std::atomic<long> allocations{0};

void* countedAlloc(std::size_t n) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}
}  // namespace

namespace {

// The yardstick's interface: one virtual addition. Two classes override it
// and the object is hidden from the optimiser, so the call stays a call
// through the table of virtual functions.
class Adder {
 public:
  virtual ~Adder() = default;
  virtual int plus(const TestIntAdt& b, TestIntAdt& result) const = 0;
};

// INT values whose class serves the addition itself, as a type class serves
// its own identifiers before the built-in switch.
class BenchInt : public TestIntAdt, public Adder {
 public:
  explicit BenchInt(int32_t v = 0) : TestIntAdt(v) {}
  int invoke(UdfInput& in, baseAdt* result, UdfServices& services) override {
    if (in.funcId() != AdtInfo::_int_plus) return baseAdt::invoke(in, result, services);
    static_cast<TestIntAdt*>(result)->value = value + static_cast<TestIntAdt*>(in.arg(0))->value;
    return 0;
  }
  __attribute__((noinline)) int plus(const TestIntAdt& b, TestIntAdt& result) const override {
    result.value = value + b.value;
    return 0;
  }
};

class OtherAdder : public Adder {
 public:
  __attribute__((noinline)) int plus(const TestIntAdt& b, TestIntAdt& result) const override {
    result.value = b.value;
    return 0;
  }
};

struct TypeSystem {
  TypeSystem() {
    BaseErrorManager::SetCurrent(&em);
    initTypeSystem();
  }
  ServerErrorManager em;
};

TypeSystem& types() {
  static TypeSystem t;
  return t;
}

void reportAllocations(benchmark::State& state, long before) {
  state.counters["allocs_per_call"] =
      static_cast<double>(allocations.load() - before) / static_cast<double>(state.iterations());
  state.SetItemsProcessed(state.iterations());
}

// INT + INT: the frame filled, the null rule, the value's invoke.
void BM_DispatchIntPlus(benchmark::State& state) {
  types();
  BenchInt a(7), b(5);
  TestIntAdt result;
  UdfServices services;
  baseAdt* args[] = {&b};
  const long before = allocations.load();
  for (auto _ : state) {
    UdfInput in;
    in.init(&a, 1, args, AdtInfo::_int_plus);
    benchmark::DoNotOptimize(tarvAdtInfo.dispatch(in, &result, services));
    benchmark::DoNotOptimize(result.value);
    b.value ^= 1;
  }
  reportAllocations(state, before);
}
BENCHMARK(BM_DispatchIntPlus);

// The yardstick: the same addition through one virtual call.
void BM_VirtualPlus(benchmark::State& state) {
  BenchInt a(7), b(5);
  OtherAdder other;
  TestIntAdt result;
  volatile bool takeOther = false;  // never set: the object is a's
  const Adder* self = takeOther ? static_cast<const Adder*>(&other) : &a;
  benchmark::DoNotOptimize(self);
  const long before = allocations.load();
  for (auto _ : state) {
    benchmark::DoNotOptimize(self->plus(b, result));
    benchmark::DoNotOptimize(result.value);
    b.value ^= 1;
  }
  reportAllocations(state, before);
}
BENCHMARK(BM_VirtualPlus);

// "=" over (INT, SMALLINT): 63 entries of that name and count, filtered by
// the precedence lists and narrowed to the INT one.
void BM_ResolveEquals(benchmark::State& state) {
  types();
  const AdtInfo::AttrType args[] = {AdtInfo::AttrType(AdtInfo::_Int4Adt),
                                    AdtInfo::AttrType(AdtInfo::_Int2Adt)};
  const FnEntry asked("=", AdtInfo::AttrType(), AdtInfo::funcFunction, true, AdtInfo::AttrType(), 2,
                      args, 0, nullptr);
  FnEntry call(asked);
  for (auto _ : state) {
    call = asked;
    if (tarvAdtInfo.checkFunCall(call) != 0) state.SkipWithError("= does not resolve");
    benchmark::DoNotOptimize(call.funcNum());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ResolveEquals);

void BM_LookupByFuncId(benchmark::State& state) {
  types();
  FnEntry result("", AdtInfo::AttrType(), AdtInfo::funcFunction, true, AdtInfo::AttrType(), 0,
                 nullptr, 0, nullptr);
  short n = 0;
  for (auto _ : state) {
    if (tarvAdtInfo.getFunEntry(n, result) != 0) state.SkipWithError("entry missing");
    benchmark::DoNotOptimize(result.funcNum());
    n = static_cast<short>(n == 904 ? 0 : n + 1);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LookupByFuncId);

// The whole registry: names, sizes, prototypes, precedence lists and the
// 905 registrations.
void BM_InitTypeSystem(benchmark::State& state) {
  types();
  for (auto _ : state) initTypeSystem();
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_InitTypeSystem)->Unit(benchmark::kMillisecond);

}  // namespace

void* operator new(std::size_t n) { return countedAlloc(n); }
void* operator new[](std::size_t n) { return countedAlloc(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
