// Array values: the record round trip of the largest local int array (266
// elements) beside a memcpy of its 1064 bytes with a byte-swap loop over
// the same elements, and the text of that array read by the array reader
// beside std::from_chars over the same numbers; element reads of a local
// and of a chunked array whose chunk is cached (counting allocations), and
// hyperslab reads out of a chunked 3000 x 3000 int array beside a memcpy of
// the same bytes. Chunk records go through the in-memory access object.
#include <benchmark/benchmark.h>

#include <charconv>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "alloc_count.h"
#include "ascii_reader.h"
#include "error_manager.h"
#include "func_id.h"
#include "large_stores.h"
#include "mem_access.h"
#include "mem_use.h"
#include "n_array_adt.h"
#include "udf_input.h"

namespace {

constexpr int kElements = 266;  // the most ints a local array holds

struct ThreadErrors {
  ThreadErrors() { BaseErrorManager::SetCurrent(&em); }
  ServerErrorManager em;
};

std::string arrayText() {
  std::string s = "<266>;<";
  for (int i = 0; i < kElements; ++i) s += (i ? ", " : "") + std::to_string(i * 7919 - 1000000);
  return s + ">";
}

void BM_Memcpy1064(benchmark::State& state) {
  std::vector<int> a(kElements), b(kElements);
  for (int i = 0; i < kElements; ++i) a[i] = i * 7919;
  for (auto _ : state) {
    std::memcpy(b.data(), a.data(), sizeof(int) * kElements);
    for (int& v : b) v = static_cast<int>(__builtin_bswap32(static_cast<uint32_t>(v)));
    benchmark::DoNotOptimize(b.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kElements);
}
BENCHMARK(BM_Memcpy1064);

// Written into a caller's buffer and read back into the same value, as a
// tuple attribute is.
void BM_ArrayRecord_Int266_RoundTrip(benchmark::State& state) {
  static ThreadErrors errors;
  Int4ArrayAdt v;
  const std::string text = arrayText();
  std::istringstream in(text);
  AsciiReader r(in);
  if (v.adtAsciiToMem(r) != 0 || !v.islocal()) {
    state.SkipWithError("the array was not read");
    return;
  }
  char buf[1200];
  for (auto _ : state) {
    int len = 0;
    if (v.memToDb(buf, len) != 0 || v.dbToMem(buf, len, false) != 0) {
      state.SkipWithError("round trip failed");
      return;
    }
    benchmark::DoNotOptimize(buf);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kElements);
}
BENCHMARK(BM_ArrayRecord_Int266_RoundTrip);

void BM_FromCharsInts266(benchmark::State& state) {
  const std::string text = arrayText();
  std::vector<int> out(kElements);
  for (auto _ : state) {
    const char* p = text.data() + 7;
    const char* end = text.data() + text.size();
    for (int i = 0; i < kElements; ++i) {
      while (p < end && (*p == ' ' || *p == ',')) ++p;
      p = std::from_chars(p, end, out[i]).ptr;
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * kElements);
}
BENCHMARK(BM_FromCharsInts266);

// A reader over the text made afresh each time, as a literal is read.
void BM_ArrayText_ParseInt266(benchmark::State& state) {
  static ThreadErrors errors;
  const std::string text = arrayText();
  Int4ArrayAdt v;
  for (auto _ : state) {
    AsciiReader r(text.c_str());
    if (v.adtAsciiToMem(r) != 0) {
      state.SkipWithError("the array was not read");
      return;
    }
    benchmark::DoNotOptimize(v.localData());
  }
  state.SetItemsProcessed(state.iterations() * kElements);
}
BENCHMARK(BM_ArrayText_ParseInt266);

struct Stores {
  Stores() {
    stores.setAccessPtr(&access);
    stores.set(MemAccess::file(10), 0);
    stores.set(MemAccess::file(11), 1);
  }
  MemAccess access;
  LargeStoresAdt stores;
};

// Points spread over the array, read in turn.
void readPoints(benchmark::State& state, Int4ArrayAdt& v, uint32_t d0, uint32_t d1) {
  uint32_t pts[64][2];
  for (int i = 0; i < 64; ++i) {
    pts[i][0] = static_cast<uint32_t>(i * 37) % d0;
    pts[i][1] = static_cast<uint32_t>(i * 101) % d1;
  }
  int sum = 0, i = 0;
  // The first read of a chunked array loads its directory and chunk.
  if (v.getVal(pts[0], sum) != 0) {
    state.SkipWithError("getVal failed");
    return;
  }
  const uint64_t before = alloc_count::allocations.load();
  for (auto _ : state) {
    int x = 0;
    if (v.getVal(pts[i++ & 63], x) != 0) {
      state.SkipWithError("getVal failed");
      return;
    }
    sum += x;
  }
  benchmark::DoNotOptimize(sum);
  state.counters["allocations"] =
      static_cast<double>(alloc_count::allocations.load() - before) / state.iterations();
  state.SetItemsProcessed(state.iterations());
}

void BM_GetVal_Local(benchmark::State& state) {
  static ThreadErrors errors;
  Stores s;
  Int4ArrayAdt v;
  const uint32_t dims[2] = {16, 16};
  if (v.createArray(2, dims, s.stores) != 0 || !v.islocal()) {
    state.SkipWithError("no local array");
    return;
  }
  readPoints(state, v, 16, 16);
}
BENCHMARK(BM_GetVal_Local);

// Every point in the one chunk the cache holds.
void BM_GetVal_ChunkedCached(benchmark::State& state) {
  static ThreadErrors errors;
  Stores s;
  s.access.logCalls = false;
  Int4ArrayAdt v;
  v.setAccessPtr(&s.access);
  const uint32_t dims[2] = {1000, 1000};
  if (v.createArray(2, dims, s.stores) != 0 || !v.isChunked()) {
    state.SkipWithError("no chunked array");
    return;
  }
  const uint32_t* ext = v.chunkManager()->extents();
  readPoints(state, v, ext[0], ext[1]);
}
BENCHMARK(BM_GetVal_ChunkedCached);

constexpr uint32_t kSide = 3000;

void BM_Memcpy(benchmark::State& state) {
  const size_t n = static_cast<size_t>(kSide) * kSide / (state.range(0) * state.range(0));
  std::vector<int> a(static_cast<size_t>(kSide) * kSide, 1), b(n);
  for (auto _ : state) {
    std::memcpy(b.data(), a.data(), n * sizeof(int));
    benchmark::DoNotOptimize(b.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * n * sizeof(int));
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_Memcpy)->Arg(1)->Arg(3)->Unit(benchmark::kMillisecond);

// The whole array (stride 1) or every third element in both dimensions
// (stride 3), out of a chunked array of 282 chunks through a cache of 200:
// every read evicts and reads chunk records again.
void BM_ReadHyperslab_Int4_3000sq(benchmark::State& state) {
  static ThreadErrors errors;
  Stores s;
  s.access.logCalls = false;
  s.access.compressWrites = false;
  Int4ArrayAdt v;
  v.setAccessPtr(&s.access);
  const uint32_t dims[2] = {kSide, kSide};
  CachePolicy all;
  all._numChunks = 200;
  all._initialized = true;
  if (v.setCachePolicy(all) != 0 || v.createArray(2, dims, s.stores) != 0 || !v.isChunked()) {
    state.SkipWithError("no chunked array");
    return;
  }
  std::vector<int> data(static_cast<size_t>(kSide) * kSide);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<int>(i);
  const uint32_t origin[2] = {0, 0};
  if (v.writeHyperslab(origin, dims, data.data(), nullptr) != 0) {
    state.SkipWithError("write failed");
    return;
  }
  const uint32_t st = static_cast<uint32_t>(state.range(0));
  const uint32_t strides[2] = {st, st};
  const uint32_t edges[2] = {(kSide + st - 1) / st, (kSide + st - 1) / st};
  const size_t n = static_cast<size_t>(edges[0]) * edges[1];
  std::vector<int> out(n);
  for (auto _ : state) {
    if (v.readHyperslab(origin, edges, out.data(), strides) != 0) {
      state.SkipWithError("read failed");
      return;
    }
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * n * sizeof(int));
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_ReadHyperslab_Int4_3000sq)->Arg(1)->Arg(3)->Unit(benchmark::kMillisecond);

// A local int list for READHYPERSLAB's arguments.
void intList(Int4ArrayAdt& v, std::initializer_list<int> values) {
  const uint32_t n = static_cast<uint32_t>(values.size());
  LargeStoresAdt none;
  v.createArray(1, &n, none);
  std::copy(values.begin(), values.end(), v.localData());
}

// READHYPERSLAB through the dispatch: the centre 750 x 750 of a chunked
// 1500 x 1500 int array into a new chunked result, both caches holding
// every chunk they need; the counter "extraChunks" is the memory the call
// allocates beyond the caches, in chunks.
void BM_ReadHyperslabFn_Chunked1500sq(benchmark::State& state) {
  static ThreadErrors errors;
  Stores s;
  s.access.logCalls = false;
  s.access.compressWrites = false;
  Int4ArrayAdt v;
  v.setAccessPtr(&s.access);
  const uint32_t dims[2] = {1500, 1500};
  std::vector<int> data(1500 * 1500);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<int>(i);
  const uint32_t origin[2] = {0, 0};
  if (v.createArray(2, dims, s.stores) != 0 ||
      v.writeHyperslab(origin, dims, data.data(), nullptr)) {
    state.SkipWithError("no source array");
    return;
  }
  Int4ArrayAdt corner, edges, strides;
  intList(corner, {375, 375});
  intList(edges, {750, 750});
  intList(strides, {1, 1});
  s.stores.setOwnerCachePolicy(200);
  s.stores.setResultCachePolicy(200, false);
  baseAdt* args[4] = {&corner, &edges, &strides, &s.stores};
  UdfInput in;
  in.init(&v, 4, args, AdtInfo::_read_hyperslab_array);
  UdfServices services;
  Int4ArrayAdt result;
  result.setAccessPtr(&s.access);
  // The first call sizes the result's caches and directory.
  if (tarvAdtInfo.dispatch(in, &result, services) != 0 || !result.isChunked()) {
    state.SkipWithError("READHYPERSLAB failed");
    return;
  }
  const uint64_t before = alloc_count::bytes.load();
  for (auto _ : state) {
    if (tarvAdtInfo.dispatch(in, &result, services) != 0) {
      state.SkipWithError("READHYPERSLAB failed");
      return;
    }
  }
  state.counters["extraChunks"] =
      static_cast<double>(alloc_count::bytes.load() - before) / state.iterations() / 128000;
  state.SetItemsProcessed(state.iterations() * 750 * 750);
}
BENCHMARK(BM_ReadHyperslabFn_Chunked1500sq)->Unit(benchmark::kMillisecond);

// The planner's question for READHYPERSLAB on a chunked array: no chunk is
// read (the access object's reads are counted).
void BM_GetMemUse_ReadHyperslab(benchmark::State& state) {
  static ThreadErrors errors;
  Stores s;
  s.access.logCalls = true;
  Int4ArrayAdt v;
  v.setAccessPtr(&s.access);
  const uint32_t dims[2] = {3000, 3000};
  if (v.createArray(2, dims, s.stores) != 0) {
    state.SkipWithError("no array");
    return;
  }
  Int4ArrayAdt edges;
  intList(edges, {300, 300});
  const baseAdt* args[4] = {nullptr, &edges, nullptr, &s.stores};
  MemUseHint hint;
  MemUseInfo info;
  s.access.clearLog();
  for (auto _ : state) {
    if (v.getMemUse(AdtInfo::_read_hyperslab_array, args, 4, hint, info) != 0) {
      state.SkipWithError("estimate failed");
      return;
    }
    benchmark::DoNotOptimize(info);
  }
  state.counters["chunkReads"] = s.access.count(MemAccess::kGet);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GetMemUse_ReadHyperslab);

}  // namespace

BENCHMARK_MAIN();
