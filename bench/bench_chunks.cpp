// Chunked array storage: clipping a hyperslab out of a chunk beside a plain
// memcpy of the same bytes, a chunk's record round trip on the raw path and
// with zlib beside zlib's own one-call functions on the same bytes, and the
// chunk walk over dense and sparse hyperslabs; cache hits, a whole array
// read through its chunk manager beside memcpy, and a flush of changed
// chunks with their directory. Records go through the in-memory access
// object.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstring>
#include <random>
#include <vector>

#include "chunk.h"
#include "chunk_cache.h"
#include "chunk_mgr.h"
#include "large_stores.h"
#include "mem_access.h"
#include "simple_iter.h"

namespace {

constexpr uint32_t kChunkBytes = 128000;

void BM_Memcpy128K(benchmark::State& state) {
  std::vector<char> a(kChunkBytes, 1), b(kChunkBytes);
  for (auto _ : state) {
    std::memcpy(b.data(), a.data(), kChunkBytes);
    benchmark::DoNotOptimize(b.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * kChunkBytes);
  state.SetItemsProcessed(state.iterations() * (kChunkBytes / 4));
}
BENCHMARK(BM_Memcpy128K);

struct ClipCase {
  std::vector<uint32_t> dims, corner, edge, stride;
};

// Reads the hyperslab out of one int chunk of the case's shape.
void BM_ChunkClip(benchmark::State& state, ClipCase k) {
  NChunk<int> c;
  const std::vector<uint32_t> origin(k.dims.size(), 0);
  if (c.init(static_cast<uint32_t>(k.dims.size()), origin.data(), k.dims.data()) != 0) {
    state.SkipWithError("chunk shape refused");
    return;
  }
  for (uint32_t i = 0; i < c.dataLen(); ++i) c.locData()[i] = static_cast<int>(i);
  size_t n = 1;
  for (uint32_t e : k.edge) n *= e;
  std::vector<int> buf(n);
  for (auto _ : state) {
    if (c.clip(k.corner.data(), k.edge.data(), buf.data(), false, k.stride.data()) != 0) {
      state.SkipWithError("clip failed");
      break;
    }
    benchmark::DoNotOptimize(buf.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * n);
  state.SetBytesProcessed(state.iterations() * n * sizeof(int));
}
// The whole of a 160 x 200 int chunk (128000 bytes).
BENCHMARK_CAPTURE(BM_ChunkClip, full_128K, ClipCase{{160, 200}, {0, 0}, {160, 200}, {1, 1}});
// Every third element of each row.
BENCHMARK_CAPTURE(BM_ChunkClip, strided_3, ClipCase{{160, 200}, {0, 0}, {160, 67}, {1, 3}});
// Rank 5, runs of three elements.
BENCHMARK_CAPTURE(BM_ChunkClip, rank5_short,
                  ClipCase{{8, 8, 8, 8, 7}, {0, 0, 0, 0, 2}, {8, 8, 8, 8, 3}, {1, 1, 1, 1, 1}});

// Creates c's record, then rewrites and reads it back once per iteration;
// whether the record ended compressed.
template <typename T>
bool recordRoundTrips(benchmark::State& state, NChunk<T>& c, MemAccess& access) {
  char* buf = nullptr;
  unsigned int len = 0;
  TV_Oid oid;
  bool compressed = false;
  if (c.create(oid, MemAccess::file(1), &access, compressed, buf, len) != 0)
    state.SkipWithError("record creation failed");
  for (auto _ : state) {
    if (c.update(oid, &access, compressed, buf, len) != 0 ||
        c.fetch(oid, &access, compressed, buf, len) != 0) {
      state.SkipWithError("record I/O failed");
      break;
    }
    benchmark::DoNotOptimize(c.locData());
  }
  delete[] buf;
  return compressed;
}

// One write (the buffer turned to big-endian, handed over, turned back) and
// one read (the record copied in and turned to the machine's order) of a
// 128000-byte int chunk on the raw path.
void BM_ChunkRecordRaw(benchmark::State& state) {
  MemAccess access;
  access.logCalls = false;
  access.compressWrites = false;
  NChunk<int> c;
  const uint32_t origin[] = {0}, dims[] = {kChunkBytes / 4};
  c.init(1, origin, dims);
  std::mt19937 rng(1);
  for (uint32_t i = 0; i < c.dataLen(); ++i) c.locData()[i] = static_cast<int>(rng());
  recordRoundTrips(state, c, access);
  state.SetBytesProcessed(state.iterations() * 2 * kChunkBytes);
}
BENCHMARK(BM_ChunkRecordRaw)->Name("BM_ChunkRecordRaw/int_128K");

enum class Content { kZeros, kRaster, kRandom };

// 128000 bytes of the content in the stored (big-endian) order: an int
// chunk of zeros, an 8-bit raster of smooth gradients with a little noise,
// or random ints.
std::vector<unsigned char> contentBytes(Content k) {
  std::vector<unsigned char> b(kChunkBytes, 0);
  std::mt19937 rng(7);
  if (k == Content::kRaster) {
    for (uint32_t y = 0; y < 320; ++y)
      for (uint32_t x = 0; x < 400; ++x)
        b[y * 400 + x] = static_cast<unsigned char>((x / 3 + y / 2) + (rng() % 4));
  } else if (k == Content::kRandom) {
    for (auto& v : b) v = static_cast<unsigned char>(rng());
  }
  return b;
}

// The content as a chunk: int elements for zeros and random, 8-bit for the
// raster, whose stored form is exactly contentBytes.
template <typename T>
void zlibRoundTrip(benchmark::State& state, Content k) {
  MemAccess access;
  access.logCalls = false;
  const std::vector<unsigned char> bytes = contentBytes(k);
  NChunk<T> c;
  const uint32_t origin[] = {0}, dims[] = {kChunkBytes / static_cast<uint32_t>(sizeof(T))};
  c.init(1, origin, dims);
  c.dbToMem(reinterpret_cast<const char*>(bytes.data()));
  state.counters["compressed"] = recordRoundTrips(state, c, access);
  state.SetBytesProcessed(state.iterations() * kChunkBytes);
}

void BM_ChunkRecordZlib(benchmark::State& state, Content k) {
  if (k == Content::kRaster)
    zlibRoundTrip<unsigned char>(state, k);
  else
    zlibRoundTrip<int>(state, k);
}
BENCHMARK_CAPTURE(BM_ChunkRecordZlib, zeros, Content::kZeros);
BENCHMARK_CAPTURE(BM_ChunkRecordZlib, raster, Content::kRaster);
BENCHMARK_CAPTURE(BM_ChunkRecordZlib, random, Content::kRandom);

// zlib's compress and uncompress on the same bytes, into buffers of the
// sizes the chunk gives (1.2 times the raw form).
void BM_ZlibDirect(benchmark::State& state, Content k) {
  const std::vector<unsigned char> bytes = contentBytes(k);
  std::vector<unsigned char> z(kChunkBytes * 6 / 5), out(kChunkBytes);
  for (auto _ : state) {
    uLongf zl = z.size(), ol = out.size();
    if (compress2(z.data(), &zl, bytes.data(), bytes.size(), Z_DEFAULT_COMPRESSION) != Z_OK ||
        uncompress(out.data(), &ol, z.data(), zl) != Z_OK) {
      state.SkipWithError("zlib failed");
      break;
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(state.iterations() * kChunkBytes);
}
BENCHMARK_CAPTURE(BM_ZlibDirect, zeros, Content::kZeros);
BENCHMARK_CAPTURE(BM_ZlibDirect, raster, Content::kRaster);
BENCHMARK_CAPTURE(BM_ZlibDirect, random, Content::kRandom);

// A walk over a 100 x 100 x 100 grid of chunks: every chunk (dense), or a
// stride of 25 over extents of 10, which leaves 3 of every 5 candidates in
// each dimension without a selected coordinate (sparse). Items are the
// candidates the walk looks at.
void BM_SimpleIter(benchmark::State& state, bool sparse) {
  const uint32_t ext[] = {10, 10, 10}, dims[] = {1000, 1000, 1000}, per[] = {100, 100, 100};
  const uint32_t start[] = {0, 0, 0}, ones[] = {1, 1, 1}, all[] = {1000, 1000, 1000};
  const uint32_t stride[] = {25, 25, 25}, edge[] = {40, 40, 40};
  SimpleIter it(3, ext, dims, per);
  // The sparse box ends with the chunk of coordinate 975 (chunk 97): 98
  // candidates per dimension; the dense walk covers all 100.
  const uint64_t perWalk = sparse ? 98ull * 98 * 98 : 100ull * 100 * 100;
  uint64_t candidates = 0, delivered = 0;
  for (auto _ : state) {
    it.initAccess(start, sparse ? edge : all, sparse ? stride : ones);
    uint32_t n = 0, sum = 0;
    while (it.nextChunk(n) == 0) {
      sum += n;
      ++delivered;
    }
    benchmark::DoNotOptimize(sum);
    candidates += perWalk;
  }
  state.SetItemsProcessed(static_cast<int64_t>(candidates));
  state.counters["delivered"] =
      benchmark::Counter(static_cast<double>(delivered), benchmark::Counter::kAvgIterations);
}
BENCHMARK_CAPTURE(BM_SimpleIter, dense, false);
BENCHMARK_CAPTURE(BM_SimpleIter, sparse, true);

// Hits in a cache of 200 held chunks, the numbers taken in turn (the lookup
// scans half the slots on average).
void BM_CacheHit(benchmark::State& state) {
  const uint32_t slots = static_cast<uint32_t>(state.range(0));
  MemAccess access;
  ChunkCache<int> cache(&access);
  cache.setCacheSize(slots);
  chunkSpec spec{1, {16}, {0}};
  for (uint32_t n = 0; n < slots; ++n) {
    NChunk<int>* c = nullptr;
    FlushInfo* f = nullptr;
    spec._cPt[0] = 16 * n;
    if (cache.getChunk(n, c, TV_Oid::null, false, spec, f) != 0 || f != nullptr) {
      state.SkipWithError("filling the cache failed");
      return;
    }
  }
  uint32_t n = 0;
  for (auto _ : state) {
    NChunk<int>* c = nullptr;
    FlushInfo* f = nullptr;
    cache.getChunk(n, c, TV_Oid::null, false, spec, f);
    benchmark::DoNotOptimize(c);
    if (++n == slots) n = 0;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CacheHit)->Arg(200);

// An int 1000 x 1000 array (7 x 7 chunks of 166 x 166) of random elements,
// read whole into a buffer by a walk and a clip per chunk. Warm: every chunk
// held (200 slots). Cold: one slot, so every chunk is read from its record
// and turned to the machine's order on every walk; its records are raw.
// cold_zlib: the same with compression allowed, so the 13 edge chunks,
// mostly beyond the array and so mostly zeros, are stored compressed and
// inflated on every read.
struct Array1000 {
  MemAccess access;
  LargeStoresAdt stores;
  uint32_t dims[2] = {1000, 1000};
  ChunkMgr<int> m{&access};
  std::vector<int> buf = std::vector<int>(1000 * 1000);

  bool make(uint32_t slots, bool compress) {
    access.logCalls = false;
    access.compressWrites = compress;
    stores.set(MemAccess::file(10), 0);
    stores.set(MemAccess::file(11), 1);
    if (m.initChunking(2, dims, 0) != 0 || m.setCacheSize(slots) != 0 || m.initFile(stores) != 0)
      return false;
    std::mt19937 rng(5);
    for (int& v : buf) v = static_cast<int>(rng());
    return readOrWrite(true) && m.flushCache() == 0;
  }
  bool readOrWrite(bool write) {
    const uint32_t zero[] = {0, 0}, ones[] = {1, 1};
    if (m.beginAccess(zero, dims, ones) != 0) return false;
    for (;;) {
      NChunk<int>* c = nullptr;
      bool done = false;
      if (m.fetchChunk(c, done) != 0) return false;
      if (done) return true;
      if (c->clip(zero, dims, buf.data(), write, ones) != 0) return false;
    }
  }
};

enum class Reads { kWarm, kCold, kColdZlib };

void BM_ArrayHyperslab(benchmark::State& state, Reads k) {
  Array1000 a;
  if (!a.make(k == Reads::kWarm ? 200 : 1, k == Reads::kColdZlib)) {
    state.SkipWithError("making the array failed");
    return;
  }
  for (auto _ : state) {
    if (!a.readOrWrite(false)) {
      state.SkipWithError("reading the array failed");
      break;
    }
    benchmark::DoNotOptimize(a.buf.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * 4000000);
  state.SetItemsProcessed(state.iterations() * 1000000);
}
BENCHMARK_CAPTURE(BM_ArrayHyperslab, warm, Reads::kWarm)
    ->Name("BM_ArrayHyperslab/1000x1000_int/warm");
BENCHMARK_CAPTURE(BM_ArrayHyperslab, cold, Reads::kCold)
    ->Name("BM_ArrayHyperslab/1000x1000_int/cold");
BENCHMARK_CAPTURE(BM_ArrayHyperslab, cold_zlib, Reads::kColdZlib)
    ->Name("BM_ArrayHyperslab/1000x1000_int/cold_zlib");

// The same 4000000 bytes by memcpy.
void BM_Memcpy(benchmark::State& state) {
  std::vector<int> a(1000 * 1000, 1), b(1000 * 1000);
  for (auto _ : state) {
    std::memcpy(b.data(), a.data(), a.size() * sizeof(int));
    benchmark::DoNotOptimize(b.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * 4000000);
  state.SetItemsProcessed(state.iterations() * 1000000);
}
BENCHMARK(BM_Memcpy)->Name("BM_Memcpy/1000x1000_int");

// A new array of 1000 chunks (32000000 ints, chunks of 32000) whose every
// chunk is changed through a cache of 200 slots, then flushed: 800 chunks
// written by eviction, 200 by the flush, and the directory appended. Records
// stored raw; items are chunks.
void BM_FlushDirectory(benchmark::State& state) {
  const uint32_t chunks = static_cast<uint32_t>(state.range(0));
  MemAccess access;
  access.logCalls = false;
  access.compressWrites = false;
  LargeStoresAdt stores;
  stores.set(MemAccess::file(10), 0);
  stores.set(MemAccess::file(11), 1);
  uint32_t dims[] = {chunks * ChunkMgr<int>::kTarget};
  ChunkMgr<int> m(&access);
  const uint32_t origin[] = {0};
  for (auto _ : state) {
    state.PauseTiming();
    access.records.clear();
    m.reset();
    if (m.initChunking(1, dims, 0) != 0 || m.numChunks() != chunks || m.setCacheSize(200) != 0 ||
        m.initFile(stores) != 0) {
      state.SkipWithError("making the array failed");
      break;
    }
    state.ResumeTiming();
    bool ok = true;
    for (uint32_t n = 0; n < chunks && ok; ++n) {
      NChunk<int>* c = nullptr;
      ok = m.getChunk(n, c) == 0;
      if (ok) c->setVal(origin, static_cast<int>(n));
    }
    if (!ok || m.flushCache() != 0) {
      state.SkipWithError("writing the array failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * chunks);
}
BENCHMARK(BM_FlushDirectory)->Arg(1000)->Unit(benchmark::kMillisecond);

}  // namespace
