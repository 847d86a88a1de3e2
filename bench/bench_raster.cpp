// Rasters: CLIP of a 1024 x 1024 window out of a chunked 4096 x 4096 RASTER8
// whose chunks are all cached, beside a memcpy of the window's bytes; the
// AVERAGE of that raster with its chunks cached and with every chunk read
// from its record, beside a plain sum of the same cells; LOWER_RES of it by
// 2. Chunk records go through the in-memory access object.
#include <benchmark/benchmark.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "array_types.h"
#include "ascii_reader.h"
#include "closed_polygon_adt.h"
#include "error_manager.h"
#include "integer_adt.h"
#include "large_stores.h"
#include "mem_access.h"
#include "multimedia_types.h"
#include "raster_adt.h"
#include "real_adt.h"
#include "spatial_types.h"
#include "standard_types.h"

namespace {

constexpr uint32_t kSide = 4096;
constexpr uint32_t kWindow = 1024;
constexpr uint64_t kCells = uint64_t{kSide} * kSide;

struct Setup {
  Setup() {
    BaseErrorManager::SetCurrent(&em);
    useStandardTypes();
    useSpatialTypes();
    useArrayTypes();
    useMultimediaTypes();
    initTypeSystem();
  }
  ServerErrorManager em;
};

Setup& setup() {
  static Setup s;
  return s;
}

unsigned char cellAt(uint64_t i) { return static_cast<unsigned char>(i * 2654435761u >> 24); }

struct Stores {
  Stores() {
    access.logCalls = false;
    access.compressWrites = false;
    stores.setAccessPtr(&access);
    stores.set(MemAccess::file(10), 0);
    stores.set(MemAccess::file(11), 1);
    stores.setOwnerCachePolicy(200);
    stores.setResultCachePolicy(200, false);
  }
  MemAccess access;
  LargeStoresAdt stores;
};

int readText(baseAdt& v, const std::string& text) {
  std::istringstream in(text);
  AsciiReader r(in);
  r.set_delimiter_scheme(&AsciiStream::tarv_string);
  return v.adtAsciiToMem(r);
}

// A chunked 4096 x 4096 RASTER8 over (0, 0)-(4096, 4096), its chunks in
// their records and, with a cache of `cache` chunks, as many in memory.
bool raster4096(Stores& s, Raster8bAdt& v, uint32_t cache) {
  setup();
  v.setAccessPtr(&s.access);
  if (readText(v, "<4096,4096>;<>;<0 0,4096 4096>") != 0) return false;
  if (v.intAdtAsciiToMemII(s.stores) != 0) return false;
  CachePolicy p;
  p._numChunks = cache;
  p._initialized = true;
  std::vector<unsigned char> data(kCells);
  for (uint64_t i = 0; i < kCells; ++i) data[i] = cellAt(i);
  const uint32_t origin[2] = {0, 0}, dims[2] = {kSide, kSide};
  return v.setCachePolicy(p) == 0 && v.writeHyperslab(origin, dims, data.data(), nullptr) == 0 &&
         v.memToDb() == 0;
}

void BM_Memcpy(benchmark::State& state) {
  const size_t n = size_t{kWindow} * kWindow;
  std::vector<unsigned char> a(n, 7), b(n);
  for (auto _ : state) {
    std::memcpy(b.data(), a.data(), n);
    benchmark::DoNotOptimize(b.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * n));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * n));
}
BENCHMARK(BM_Memcpy);

// The window (1024, 1024)-(2048, 2048): 1 MiB of cells crossing chunk
// boundaries, copied into a result chunked in the stores.
void BM_RasterClip1024(benchmark::State& state) {
  Stores s;
  Raster8bAdt v;
  if (!raster4096(s, v, 200)) {
    state.SkipWithError("no raster");
    return;
  }
  ClosedPolygonAdt region;
  if (readText(region, "1024 1024,2048 1024,2048 2048,1024 2048") != 0) {
    state.SkipWithError("no region");
    return;
  }
  baseAdt* args[2] = {&region, &s.stores};
  Raster8bAdt out;
  out.setAccessPtr(&s.access);
  for (auto _ : state) {
    if (v.clip(args, 2, out) != 0 || out.x_cells() != kWindow) {
      state.SkipWithError("clip failed");
      return;
    }
  }
  const int64_t bytes = static_cast<int64_t>(state.iterations()) * kWindow * kWindow;
  state.SetBytesProcessed(bytes);
  state.SetItemsProcessed(bytes);
}
BENCHMARK(BM_RasterClip1024)->Unit(benchmark::kMicrosecond);

void BM_PlainSum(benchmark::State& state) {
  std::vector<unsigned char> data(kCells);
  for (uint64_t i = 0; i < kCells; ++i) data[i] = cellAt(i);
  for (auto _ : state) {
    int64_t sum = 0;
    for (unsigned char x : data) sum += x;
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kCells));
}
BENCHMARK(BM_PlainSum)->Unit(benchmark::kMillisecond);

// Arg 0: every chunk cached (held in memory); arg 1: a cache of one chunk,
// so every chunk is read from its record for each mean.
void BM_RasterAverage4096(benchmark::State& state) {
  Stores s;
  Raster8bAdt v;
  if (!raster4096(s, v, state.range(0) == 0 ? 200 : 1)) {
    state.SkipWithError("no raster");
    return;
  }
  RealAdt mean;
  for (auto _ : state) {
    if (v.average(mean) != 0) {
      state.SkipWithError("average failed");
      return;
    }
    benchmark::DoNotOptimize(mean.getRealVal());
  }
  state.SetLabel(state.range(0) == 0 ? "cached" : "from records");
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kCells));
}
BENCHMARK(BM_RasterAverage4096)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_LowerRes(benchmark::State& state) {
  Stores s;
  Raster8bAdt v;
  if (!raster4096(s, v, 200)) {
    state.SkipWithError("no raster");
    return;
  }
  Int4Adt r(2);
  baseAdt* args[2] = {&r, &s.stores};
  Raster8bAdt out;
  out.setAccessPtr(&s.access);
  for (auto _ : state) {
    if (v.lower_res(args, 2, out) != 0 || out.x_cells() != kSide / 2) {
      state.SkipWithError("lower_res failed");
      return;
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kCells));
}
BENCHMARK(BM_LowerRes)->Name("BM_LowerRes/4096_r2")->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
