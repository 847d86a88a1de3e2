// Identifiers and large-store lists: an object id's 20 stored bytes written
// and read (the record, and a TVOID value) against a plain copy of 20 bytes,
// its comparison, its text form written and read, and a list of four stores
// read from its stored form.
#include <benchmark/benchmark.h>

#include <cstring>
#include <sstream>
#include <string>

#include "error_manager.h"
#include "id_adts.h"
#include "large_stores.h"
#include "tv_oid.h"

namespace {

TV_Oid sample() {
  TV_Oid o;
  o.file.disk.node = 2;
  o.file.disk.disk = 0;
  o.file.vol = 1;
  o.file.store = 12;
  o.page = 7;
  o.slot = 3;
  return o;
}

// The yardstick: copying the same 20 bytes.
void BM_Memcpy20(benchmark::State& state) {
  char from[20] = {0, 2, 0, 0, 0, 1, 0, 0, 0, 0, 0, 12, 0, 0, 0, 7, 0, 3, 0, 0};
  char to[20];
  for (auto _ : state) {
    benchmark::DoNotOptimize(from);
    std::memcpy(to, from, sizeof to);
    benchmark::DoNotOptimize(to);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Memcpy20);

void BM_OidRecordStore(benchmark::State& state) {
  TV_Oid o = sample();
  char to[TV_Oid::kStoredLen];
  for (auto _ : state) {
    benchmark::DoNotOptimize(o);
    o.toBytes(to);
    benchmark::DoNotOptimize(to);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_OidRecordStore);

void BM_OidRecordLoad(benchmark::State& state) {
  char from[TV_Oid::kStoredLen];
  sample().toBytes(from);
  TV_Oid o;
  for (auto _ : state) {
    benchmark::DoNotOptimize(from);
    o.fromBytes(from);
    benchmark::DoNotOptimize(o);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_OidRecordLoad);

// A TVOID value read from its stored form, as a scan reads each tuple's.
void BM_OidDbToMem(benchmark::State& state) {
  char from[TV_Oid::kStoredLen];
  sample().toBytes(from);
  OidAdt v;
  int failures = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(from);
    int len = sizeof from;
    failures += v.dbToMem(from, len, false) != 0;
    benchmark::DoNotOptimize(v);
  }
  if (failures != 0 || !(v.oid() == sample())) state.SkipWithError("stored form did not read back");
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_OidDbToMem);

// A TVOID value written into a tuple's buffer.
void BM_OidMemToDb(benchmark::State& state) {
  OidAdt v;
  v.set(sample());
  char to[TV_Oid::kStoredLen];
  int failures = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(v);
    int len = 0;
    failures += v.memToDb(to, len) != 0 || len != TV_Oid::kStoredLen;
    benchmark::DoNotOptimize(to);
  }
  char want[TV_Oid::kStoredLen];
  sample().toBytes(want);
  if (failures != 0 || std::memcmp(to, want, sizeof to) != 0)
    state.SkipWithError("stored form differs");
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_OidMemToDb);

// Two ids that differ only in the slot, so every field is looked at.
void BM_OidCompare(benchmark::State& state) {
  TV_Oid a = sample(), b = sample();
  b.slot = 4;
  for (auto _ : state) {
    benchmark::DoNotOptimize(a);
    benchmark::DoNotOptimize(b);
    bool lt = a < b;
    benchmark::DoNotOptimize(lt);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_OidCompare);

// "2.0.1.12.7.3" written and read back through streams kept across
// iterations, as a reader of many values keeps its stream.
void BM_OidText(benchmark::State& state) {
  const TV_Oid o = sample();
  std::ostringstream out;
  std::istringstream in;
  TV_Oid back;
  for (auto _ : state) {
    out.str(std::string());
    o.write(out);
    in.str(out.str());
    in.clear();
    back.read(in);
    benchmark::DoNotOptimize(back);
  }
  if (!(back == o)) state.SkipWithError("text did not read back");
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_OidText);

// The stored form of a list of n stores read into a list of the same count.
void BM_LargeStoresDbToMem(benchmark::State& state) {
  ServerErrorManager em;
  BaseErrorManager::SetCurrent(&em);
  const int n = static_cast<int>(state.range(0));
  LargeStoresAdt from(n);
  for (int i = 0; i < n; ++i) {
    std::string name = "store";
    name += std::to_string(i);
    from.set(name.c_str(), "db", i);
    TV_Fid f;
    f.disk.node = 1;
    f.disk.disk = 0;
    f.vol = 1;
    f.store = static_cast<uint32_t>(10 + i);
    from.set(f, i);
  }
  from.memToDb();
  const std::string bytes(from.data(), from.size());
  LargeStoresAdt to(n);
  for (auto _ : state) {
    int len = static_cast<int>(bytes.size());
    int rc = to.dbToMem(bytes.data(), len, false);
    benchmark::DoNotOptimize(rc);
    benchmark::DoNotOptimize(to);
  }
  if (!to.equal(from)) state.SkipWithError("stored form did not read back");
  BaseErrorManager::SetCurrent(nullptr);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LargeStoresDbToMem)->Arg(4);

}  // namespace
