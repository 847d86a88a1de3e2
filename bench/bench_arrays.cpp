// Array values: the record round trip of the largest local int array (266
// elements) beside a memcpy of its 1064 bytes with a byte-swap loop over
// the same elements, and the text of that array read by the array reader
// beside std::from_chars over the same numbers; element reads of a local
// and of a chunked array whose chunk is cached (counting allocations), and
// hyperslab reads out of a chunked 3000 x 3000 int array beside a memcpy of
// the same bytes; the second load phase of a 64 MiB int array from its data
// file beside read(2) of that file; the mean and the AVERAGE merge of a
// chunked 3000 x 3000 int array beside a plain sum; equality of two such
// arrays; an element read of a one-dimensional array. Chunk records go
// through the in-memory access object.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <malloc.h>
#include <stdlib.h>
#include <unistd.h>

#include <charconv>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "alloc_count.h"
#include "ascii_reader.h"
#include "data_source.h"
#include "error_manager.h"
#include "func_id.h"
#include "integer_adt.h"
#include "large_stores.h"
#include "mem_access.h"
#include "mem_use.h"
#include "n_array_adt.h"
#include "one_d_array_adt.h"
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

// A data root of its own holding one data file of big-endian ints, removed
// at the end.
struct DataFile {
  explicit DataFile(uint32_t n) {
    char tmpl[] = "/tmp/tarv_bench_arrays_XXXXXX";
    if (mkdtemp(tmpl) == nullptr) return;
    dir = tmpl;
    if (DataFiles::setRoot(dir.c_str()) != 0) return;
    std::vector<uint32_t> v(n);
    for (uint32_t i = 0; i < n; ++i) v[i] = __builtin_bswap32(i * 2654435761u);
    const int fd = ::open((dir + "/" + kName).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) return;
    const char* p = reinterpret_cast<const char*>(v.data());
    size_t left = v.size() * 4;
    while (left > 0) {
      const ssize_t w = ::write(fd, p, left);
      if (w <= 0) break;
      p += w;
      left -= static_cast<size_t>(w);
    }
    ::close(fd);
    ok = left == 0;
  }
  ~DataFile() {
    DataFiles::setRoot(nullptr);
    if (!dir.empty()) std::filesystem::remove_all(dir);
  }
  static constexpr const char* kName = "sp.dat";
  std::string dir;
  bool ok = false;
};

constexpr uint32_t kSide64 = 4096;  // 4096 x 4096 ints: 64 MiB
constexpr size_t kBytes64 = size_t{kSide64} * kSide64 * 4;

// The same file read with read(2) in blocks of 1 MiB, as the load reads it.
void BM_ReadFile64MiB(benchmark::State& state) {
  DataFile f(kSide64 * kSide64);
  if (!f.ok) {
    state.SkipWithError("no data file");
    return;
  }
  std::vector<char> buf(1 << 20);
  for (auto _ : state) {
    const int fd = ::open((f.dir + "/" + DataFile::kName).c_str(), O_RDONLY);
    size_t got = 0;
    for (ssize_t n; (n = ::read(fd, buf.data(), buf.size())) > 0;) got += static_cast<size_t>(n);
    ::close(fd);
    if (got != kBytes64) {
      state.SkipWithError("short read");
      return;
    }
    benchmark::DoNotOptimize(buf.data());
  }
  state.SetBytesProcessed(state.iterations() * kBytes64);
}
BENCHMARK(BM_ReadFile64MiB)->Unit(benchmark::kMillisecond)->UseRealTime();

// ASCIIII of a 4096 x 4096 int array in external form: its data file read
// into chunks and every chunk written to its record (the result's stored
// form), without compression (0) or with zlib (1). The result's cache is
// the estimate's (arg 1 = 0) or that many chunks.
void BM_SecondPhase_Int4_64MiB(benchmark::State& state) {
  static ThreadErrors errors;
  DataFile f(kSide64 * kSide64);
  if (!f.ok) {
    state.SkipWithError("no data file");
    return;
  }
  Stores s;
  s.access.logCalls = false;
  s.access.compressWrites = state.range(0) != 0;
  if (state.range(1) != 0) {
    s.stores.setOwnerCachePolicy(1);
    s.stores.setResultCachePolicy(static_cast<unsigned>(state.range(1)), false);
  }
  Int4ArrayAdt source;
  source.setAccessPtr(&s.access);
  const std::string text = "<4096, 4096>;\"" + std::string(DataFile::kName) + "\"";
  AsciiReader r(text.c_str());
  if (source.adtAsciiToMem(r) != 0 || !source.isExternal()) {
    state.SkipWithError("no external array");
    return;
  }
  const baseAdt* args[1] = {&s.stores};
  // The records stand in for resident buffer-pool pages: freed record
  // memory is kept for the next round instead of going back to the kernel
  // and being faulted in again.
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  mallopt(M_MMAP_THRESHOLD, 1 << 30);
  for (auto _ : state) {
    Int4ArrayAdt result;
    result.setAccessPtr(&s.access);
    if (source.adtAsciiToMemII(args, 1, result, false) != 0 || result.memToDb() != 0) {
      state.SkipWithError("second phase failed");
      return;
    }
    state.PauseTiming();
    s.access.records.clear();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(state.iterations() * kBytes64);
}
BENCHMARK(BM_SecondPhase_Int4_64MiB)
    ->Args({0, 0})
    ->Args({0, 48})
    ->Args({1, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

constexpr size_t kElems9M = size_t{kSide} * kSide;

// A chunked 3000 x 3000 int array (282 chunks) whose chunks are all in
// their records, with a cache of `cache` chunks.
bool chunked9M(Stores& s, Int4ArrayAdt& v, int salt, uint32_t cache) {
  s.access.logCalls = false;
  s.access.compressWrites = false;
  v.setAccessPtr(&s.access);
  CachePolicy p;
  p._numChunks = cache;
  p._initialized = true;
  const uint32_t dims[2] = {kSide, kSide}, origin[2] = {0, 0};
  std::vector<int> data(kElems9M);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<int>(i * 7 + salt) % 100000;
  return v.setCachePolicy(p) == 0 && v.createArray(2, dims, s.stores) == 0 &&
         v.writeHyperslab(origin, dims, data.data(), nullptr) == 0 && v.memToDb() == 0;
}

void BM_PlainSum(benchmark::State& state) {
  std::vector<int> data(kElems9M);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<int>(i * 7) % 100000;
  for (auto _ : state) {
    int64_t sum = 0;
    for (int x : data) sum += x;
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kElems9M);
}
BENCHMARK(BM_PlainSum)->Unit(benchmark::kMillisecond);

// The mean, with the array's cache of 200 chunks (held chunks first).
void BM_ArrayAverage_Int4_9M(benchmark::State& state) {
  static ThreadErrors errors;
  Stores s;
  Int4ArrayAdt v;
  if (!chunked9M(s, v, 0, 200)) {
    state.SkipWithError("no chunked array");
    return;
  }
  for (auto _ : state) {
    double mean = 0;
    if (v.array_average(mean) != 0) {
      state.SkipWithError("mean failed");
      return;
    }
    benchmark::DoNotOptimize(mean);
  }
  state.SetItemsProcessed(state.iterations() * kElems9M);
}
BENCHMARK(BM_ArrayAverage_Int4_9M)->Unit(benchmark::kMillisecond);

// One AVERAGE merge of a chunked 3000 x 3000 value into a chunked state of
// the same shape, through the dispatch, both caches at 200 chunks.
void BM_AggrAvgMerge_Int4_9M(benchmark::State& state) {
  static ThreadErrors errors;
  Stores s;
  Int4ArrayAdt value, state9M;
  if (!chunked9M(s, value, 3, 200)) {
    state.SkipWithError("no chunked array");
    return;
  }
  state9M.setAccessPtr(&s.access);
  s.stores.setOwnerCachePolicy(200);
  s.stores.setResultCachePolicy(200, false);
  Int4Adt counter(0), weight(1);
  baseAdt* args[4] = {&counter, &state9M, &weight, &s.stores};
  UdfInput in;
  in.init(&value, 4, args, AdtInfo::_avg_agg_array);
  UdfServices services;
  Int4ArrayAdt unused;
  // The first merge makes the state.
  if (value.invoke(in, &unused, services) != 0 || !state9M.isChunked()) {
    state.SkipWithError("first merge failed");
    return;
  }
  for (auto _ : state) {
    counter.setIntVal(1);
    if (value.invoke(in, &unused, services) != 0) {
      state.SkipWithError("merge failed");
      return;
    }
  }
  state.SetItemsProcessed(state.iterations() * kElems9M);
}
BENCHMARK(BM_AggrAvgMerge_Int4_9M)->Unit(benchmark::kMillisecond);

// Two equal chunked 3000 x 3000 int arrays (36 MB each), caches of 200.
void BM_Equal_Chunked_36MB(benchmark::State& state) {
  static ThreadErrors errors;
  Stores s;
  Int4ArrayAdt a, b;
  if (!chunked9M(s, a, 0, 200) || !chunked9M(s, b, 0, 200)) {
    state.SkipWithError("no chunked arrays");
    return;
  }
  for (auto _ : state) {
    if (!a.equal(b)) {
      state.SkipWithError("not equal");
      return;
    }
  }
  state.SetBytesProcessed(state.iterations() * kElems9M * sizeof(int));
}
BENCHMARK(BM_Equal_Chunked_36MB)->Unit(benchmark::kMillisecond);

// Element reads of a local one-dimensional int array.
void BM_GetVal_OneD(benchmark::State& state) {
  static ThreadErrors errors;
  std::vector<int> values(kElements);
  for (int i = 0; i < kElements; ++i) values[i] = i * 3;
  Int4OneDArray v(kElements, values.data());
  unsigned i = 0;
  int64_t sum = 0;
  for (auto _ : state) {
    int x = 0;
    if (v.getVal(i, x) != 0) {
      state.SkipWithError("getVal failed");
      return;
    }
    sum += x;
    i = i + 1 == kElements ? 0 : i + 1;
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GetVal_OneD);

}  // namespace

BENCHMARK_MAIN();
