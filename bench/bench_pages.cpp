// The result page list and the compression wrapper: storing 100-byte and
// 20000-byte objects as the server does (taking each page as it completes),
// reading every object of received pages in order, beside memcpy of the
// same bytes; compressing and decompressing 8 KB beside zlib's own calls;
// counting distinct integers approximately.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "comp_mgr.h"
#include "count_approx.h"
#include "error_manager.h"
#include "page_list.h"

namespace {

std::string object(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i * 7 + 1);
  return s;
}

void store(benchmark::State& state, size_t len) {
  const std::string obj = object(len);
  tp_page_lst l;
  for (auto _ : state) {
    const int ready = l.pstore_obj(obj.data(), static_cast<int>(len));
    for (int k = 0; k < ready; ++k) delete l.pget_page();  // sent
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(len));
}

void BM_PageListStore100B(benchmark::State& state) { store(state, 100); }
BENCHMARK(BM_PageListStore100B);

void BM_PageListStore20K(benchmark::State& state) { store(state, 20000); }
BENCHMARK(BM_PageListStore20K);

void BM_Memcpy20K(benchmark::State& state) {
  const std::string obj = object(20000);
  std::vector<char> dst(20000);
  for (auto _ : state) {
    std::memcpy(dst.data(), obj.data(), obj.size());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * 20000);
}
BENCHMARK(BM_Memcpy20K);

// Reads every object of a reply of about 256 KB (32 pages), in order, as the
// client does. Taking the pages in is not timed: the reads are timed on the
// monotonic clock, which costs far less to ask than pausing the timers.
void BM_PageGetObj(benchmark::State& state) {
  const auto len = static_cast<size_t>(state.range(0));
  const int objects = static_cast<int>((256 << 10) / len);
  const std::string obj = object(len);
  std::vector<std::unique_ptr<tp_page_t>> sent;
  {
    tp_page_lst server;
    for (int i = 0; i < objects; ++i) server.store_obj(obj.data(), static_cast<int>(len));
    while (tp_page_t* p = server.pget_page()) sent.emplace_back(p);
  }
  tp_page_lst client;
  int64_t bytes = 0;
  for (auto _ : state) {
    client.reset();
    for (auto& p : sent) client.add_page(p->bytes());
    client.set_obj_count(objects);
    const auto start = std::chrono::steady_clock::now();
    for (int n = 0; n < objects; ++n) {
      char* data;
      int got, large;
      client.get_obj(n, data, got, large);
      benchmark::DoNotOptimize(data[got - 1]);
      bytes += got;
    }
    state.SetIterationTime(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  state.SetItemsProcessed(state.iterations() * objects);
  state.SetBytesProcessed(bytes);
}
BENCHMARK(BM_PageGetObj)->Arg(100)->Arg(20000)->UseManualTime();

// 8 KB of text like a large value's: words and numbers, some repeated.
const std::string& text8K() {
  static const std::string t = [] {
    std::string s;
    uint64_t x = 0x9E3779B97F4A7C15ull;
    const char* words[] = {"raster ", "chunk ", "of ", "the ", "array ", "value ", "tile "};
    while (s.size() < 8192) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      s += words[x % 7];
      s += std::to_string(x % 1000) + ' ';
    }
    s.resize(8192);
    return s;
  }();
  return t;
}

constexpr int kLevel = 3;  // the client descriptors' level

std::vector<char> packed8K() {
  std::vector<char> out(compressBound(8192));
  uLongf len = out.size();
  compress2(reinterpret_cast<Bytef*>(out.data()), &len,
            reinterpret_cast<const Bytef*>(text8K().data()), 8192, kLevel);
  out.resize(len);
  return out;
}

void BM_Compress8K(benchmark::State& state) {
  BaseErrorManager::SetCurrent(nullptr);
  comp_mgr_t c(kLevel);
  std::vector<char> out(compressBound(8192));
  for (auto _ : state) {
    unsigned long len = out.size();
    if (c.compr(text8K().data(), 8192, out.data(), len) != 0) state.SkipWithError("compr failed");
    benchmark::DoNotOptimize(len);
  }
  state.SetBytesProcessed(state.iterations() * 8192);
}
BENCHMARK(BM_Compress8K);

void BM_Uncompress8K(benchmark::State& state) {
  comp_mgr_t c(kLevel);
  const std::vector<char> in = packed8K();
  std::vector<char> out(8192);
  for (auto _ : state) {
    unsigned long len = out.size();
    if (c.uncompr(in.data(), in.size(), out.data(), len) != 0)
      state.SkipWithError("uncompr failed");
    benchmark::DoNotOptimize(len);
  }
  state.SetBytesProcessed(state.iterations() * 8192);
}
BENCHMARK(BM_Uncompress8K);

void BM_ZlibDirect8K(benchmark::State& state, bool compressing) {
  const std::vector<char> in = packed8K();
  std::vector<char> out(compressBound(8192));
  for (auto _ : state) {
    uLongf len = compressing ? out.size() : 8192;
    const int rc = compressing
                       ? compress2(reinterpret_cast<Bytef*>(out.data()), &len,
                                   reinterpret_cast<const Bytef*>(text8K().data()), 8192, kLevel)
                       : uncompress(reinterpret_cast<Bytef*>(out.data()), &len,
                                    reinterpret_cast<const Bytef*>(in.data()), in.size());
    if (rc != Z_OK) state.SkipWithError("zlib failed");
    benchmark::DoNotOptimize(len);
  }
  state.SetBytesProcessed(state.iterations() * 8192);
}
BENCHMARK_CAPTURE(BM_ZlibDirect8K, compress, true);
BENCHMARK_CAPTURE(BM_ZlibDirect8K, uncompress, false);

// Counts n distinct hashed integers into a new counter each round, as
// COUNTAPPROX's local step does for one group: n = 2000 stays exact (every
// integer looked up and entered in the table), larger n switch after 2000
// and estimate the rest. The hashes are made beforehand.
void BM_CountApproxAdd(benchmark::State& state) {
  const auto n = static_cast<size_t>(state.range(0));
  std::vector<int> values(n);
  for (size_t i = 0; i < n; ++i) {
    uint32_t h = static_cast<uint32_t>(i) * 0x9E3779B1u;
    h ^= h >> 15;
    h *= 0x85ebca6bu;
    h ^= h >> 13;
    values[i] = static_cast<int>(h);
  }
  for (auto _ : state) {
    CountApproxAdt c;
    for (int v : values) c.addValue(v);
    benchmark::DoNotOptimize(c.uniqueCount());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(n));
}
BENCHMARK(BM_CountApproxAdd)->Arg(2000)->Arg(1 << 20);

}  // namespace
