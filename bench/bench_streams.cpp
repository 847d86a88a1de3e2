// Benchmarks of the tuple streams over stored files, each beside a yardstick
// in the same program: a file of 1,000,000 tuples of 100 bytes read through
// the file input stream and through the storage manager's file scan alone
// (warm pool, and cold: the pool emptied before each pass), appends through
// the file output stream and through the append iterator alone, ranges of
// 1,000 keys of an INT B+-tree, blocks of 1,000 bytes, and records of
// 20,000 bytes read whole. Allocations per tuple are counted.
#include <benchmark/benchmark.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "alloc_count.h"
#include "blk_file_in_stream.h"
#include "bpthread.h"
#include "error_manager.h"
#include "file_in_stream.h"
#include "file_out_stream.h"
#include "fn_bpthread.h"
#include "indexed_file_stream.h"
#include "integer_adt.h"
#include "interface/scan.h"
#include "interface/sm.h"
#include "rid_element.h"
#include "standard_types.h"
#include "testing/sm_test_env.h"
#include "xct/xct.h"

namespace {

constexpr int kTuples = 1000000;
constexpr int kIndexed = 100000;
constexpr int kRange = 1000;
constexpr int kBlockTuples = 100000;
constexpr int kLarge = 500;
constexpr uint32_t kLargeBytes = 20000;

std::string body(uint32_t len, uint32_t seed) {
  std::string b(len, '\0');
  for (uint32_t i = 0; i < len; ++i) b[i] = static_cast<char>(i * 31 + seed);
  return b;
}

// Runs fn on a server thread, as the streams expect.
void onThread(const std::function<void()>& fn) {
  run_in_bpthread([&](bpthread_t&) { fn(); });
}

// Appends n records of len bytes to a new file, without logging (building
// the file is not what is measured); with keys, also an INT B+-tree entry
// for record i under key i.
stid_t makeFile(vid_t vid, int n, uint32_t len, stid_t* index = nullptr) {
  stid_t fid;
  W_COERCE(os_m::begin_xct());
  W_COERCE(os_m::create_file(vid, fid, smlevel_3::t_regular, serial_t::null, 0));
  if (index != nullptr) {
    W_COERCE(os_m::create_index(vid, sinfo_s::t_btree, smlevel_3::t_regular, "i4",
                                smlevel_0::t_cc_kvl, *index));
  }
  W_COERCE(os_m::commit_xct());
  const std::string b = body(len, 1);
  for (int i = 0; i < n; i += 10000) {
    W_COERCE(os_m::begin_xct());
    {
      xct_log_switch_t off(xct_t::OFF);
      append_file_i app(fid);
      for (int j = i; j < n && j < i + 10000; ++j) {
        rid_t rid;
        W_COERCE(app.create_rec(cvec_t(), len, cvec_t(b.data(), b.size()), rid));
        if (index != nullptr) {
          unsigned char el[kRidElementBytes];
          storeRidElement(rid, el);
          const int32_t key = j;
          W_COERCE(os_m::create_assoc(*index, cvec_t(&key, sizeof key), cvec_t(el, sizeof el)));
        }
      }
    }
    W_COERCE(os_m::commit_xct());
  }
  return fid;
}

// One storage manager for the whole program: a pool that holds the big
// file, a log for the appends, and a volume large enough for all files.
struct World {
  sm_testing::sm_env env;
  vid_t vid;
  stid_t file, indexFile, index, blockFile, largeFile;

  World() {
    useStandardTypes();
    initTypeSystem();
    BaseErrorManager::SetLookup(&bpthread_t::callers_error_manager);
    env.options["sm_bufpoolsize"] = "393216";  // 384 MB
    env.options["sm_logsize"] = "524288";
    env.options["sm_logbufsize"] = "4096";
    env.options["sm_locktablesize"] = "65536";
    env.start();
    constexpr int64_t kDeviceKB = 1 << 20;  // 1 GB
    onThread([&] {
      const std::string dev = env.path("bench_dev");
      W_COERCE(os_m::format_dev(dev.c_str(), kDeviceKB, true));
      uint32_t count = 0;
      devid_t id;
      W_COERCE(os_m::mount_dev(dev.c_str(), count, id));
      const lvid_t lvid(0x7f000001, 99);
      W_COERCE(os_m::create_vol(dev.c_str(), lvid, kDeviceKB));
      vid = io_m::get_vid(lvid);
      file = makeFile(vid, kTuples, 100);
      indexFile = makeFile(vid, kIndexed, 100, &index);
      blockFile = makeFile(vid, kBlockTuples, 100);
      largeFile = makeFile(vid, kLarge, kLargeBytes);
    });
  }
};

// Made on first use and shut down cleanly at exit, which removes its
// folder and the volume in it.
World& world() {
  static World w;
  return w;
}

// Reports allocations of new per item since before.
void allocsPerItem(benchmark::State& state, uint64_t before, int64_t items) {
  state.counters["allocs/item"] =
      static_cast<double>(alloc_count::allocations.load() - before) / static_cast<double>(items);
}

void scanRaw(benchmark::State& state, bool cold) {
  World& w = world();
  int64_t seen = 0;
  uint64_t before = 0;
  onThread([&] {
    W_COERCE(os_m::begin_xct());
    int64_t sum = 0;
    before = alloc_count::allocations.load();
    for (auto _ : state) {
      if (cold) {
        state.PauseTiming();
        W_COERCE(os_m::force_buffers(true));
        state.ResumeTiming();
      }
      scan_file_i scan(w.file, smlevel_0::t_cc_file, false);
      for (;;) {
        pin_i* p = nullptr;
        bool eof = false;
        W_COERCE(scan.next(p, 0, eof));
        if (eof) break;
        sum += p->body()[99];
        ++seen;
      }
    }
    benchmark::DoNotOptimize(sum);
    W_COERCE(os_m::commit_xct());
  });
  if (seen != int64_t{kTuples} * state.iterations()) state.SkipWithError("tuples missing");
  allocsPerItem(state, before, seen);
  state.SetItemsProcessed(seen);
}

void scanStream(benchmark::State& state, bool cold) {
  World& w = world();
  int64_t seen = 0;
  uint64_t before = 0;
  onThread([&] {
    W_COERCE(os_m::begin_xct());
    int64_t sum = 0;
    before = alloc_count::allocations.load();
    for (auto _ : state) {
      if (cold) {
        state.PauseTiming();
        W_COERCE(os_m::force_buffers(true));
        state.ResumeTiming();
      }
      FileInputStream in;
      if (in.open(w.file) != 0) state.SkipWithError("open failed");
      Tuple t;
      for (;;) {
        bool eof = false;
        if (in.getNextTuple(t, eof) != 0) {
          state.SkipWithError("read failed");
          break;
        }
        if (eof) break;
        sum += t.body()[99];
        ++seen;
      }
    }
    benchmark::DoNotOptimize(sum);
    W_COERCE(os_m::commit_xct());
  });
  if (seen != int64_t{kTuples} * state.iterations()) state.SkipWithError("tuples missing");
  allocsPerItem(state, before, seen);
  state.SetItemsProcessed(seen);
}

void BM_ScanFileRaw(benchmark::State& state) { scanRaw(state, false); }
void BM_FileInputStream(benchmark::State& state) { scanStream(state, false); }
void BM_ScanFileRawCold(benchmark::State& state) { scanRaw(state, true); }
void BM_FileInputStreamCold(benchmark::State& state) { scanStream(state, true); }
BENCHMARK(BM_ScanFileRaw)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_FileInputStream)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_ScanFileRawCold)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_FileInputStreamCold)->Unit(benchmark::kMillisecond)->Iterations(3);

// Appends of 100-byte tuples to a new file in one transaction, rolled back
// at the end.
constexpr int kAppends = 300000;

void BM_AppendRaw(benchmark::State& state) {
  World& w = world();
  uint64_t before = 0;
  onThread([&] {
    W_COERCE(os_m::begin_xct());
    stid_t fid;
    W_COERCE(os_m::create_file(w.vid, fid, smlevel_3::t_regular, serial_t::null, 0));
    const std::string b = body(100, 2);
    {
      append_file_i app(fid);
      before = alloc_count::allocations.load();
      for (auto _ : state) {
        rid_t rid;
        W_COERCE(app.create_rec(cvec_t(), 100, cvec_t(b.data(), b.size()), rid));
      }
    }
    W_COERCE(os_m::abort_xct());
  });
  allocsPerItem(state, before, state.iterations());
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AppendRaw)->Iterations(kAppends);

void BM_FileOutputStream(benchmark::State& state) {
  World& w = world();
  uint64_t before = 0;
  onThread([&] {
    W_COERCE(os_m::begin_xct());
    stid_t fid;
    W_COERCE(os_m::create_file(w.vid, fid, smlevel_3::t_regular, serial_t::null, 0));
    std::string b = body(100, 2);
    Tuple t;
    t.setData(reinterpret_cast<unsigned char*>(b.data()), 100);
    {
      FileOutputStream out(fid);
      before = alloc_count::allocations.load();
      for (auto _ : state) {
        if (out.putTuple(t) != 0) state.SkipWithError("write failed");
      }
    }
    W_COERCE(os_m::abort_xct());
  });
  allocsPerItem(state, before, state.iterations());
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FileOutputStream)->Iterations(kAppends);

// Ranges of 1,000 consecutive keys of an INT B+-tree over 100,000 records,
// each range opened afresh as an index nested-loops join would.
void BM_IndexStreamRange(benchmark::State& state) {
  World& w = world();
  int64_t seen = 0;
  onThread([&] {
    W_COERCE(os_m::begin_xct());
    int32_t lo = 0;
    for (auto _ : state) {
      IndexedFileStream s;
      const Int4Adt low(lo), high(lo + kRange - 1);
      if (s.open(w.index, AdtInfo::AttrType(AdtInfo::_Int4Adt), AdtInfo::_ge, AdtInfo::_le, low,
                 high) != 0) {
        state.SkipWithError("open failed");
        break;
      }
      Tuple t;
      for (;;) {
        bool eof = false;
        if (s.getNextTuple(t, eof) != 0) {
          state.SkipWithError("read failed");
          break;
        }
        if (eof) break;
        ++seen;
      }
      lo = (lo + 7919) % (kIndexed - kRange);
    }
    W_COERCE(os_m::commit_xct());
  });
  if (seen != int64_t{kRange} * state.iterations()) state.SkipWithError("tuples missing");
  state.SetItemsProcessed(seen);
}
BENCHMARK(BM_IndexStreamRange)->Unit(benchmark::kMicrosecond);

// Blocks of at most 1,000 bytes over 100,000 tuples of 100 bytes, every
// tuple of a block read by position.
void BM_BlockStream(benchmark::State& state) {
  World& w = world();
  int64_t seen = 0;
  uint64_t before = 0;
  onThread([&] {
    W_COERCE(os_m::begin_xct());
    int64_t sum = 0;
    before = alloc_count::allocations.load();
    for (auto _ : state) {
      BlkFileInputStream s(w.blockFile);
      Tuple t;
      for (;;) {
        unsigned count = 0;
        if (s.getNextBlock(count, 1000) != 0) {
          state.SkipWithError("block failed");
          break;
        }
        if (count == 0) break;
        for (unsigned i = 0; i < count; ++i) {
          if (s.getTupleUsingIndex(static_cast<int>(i), t) != 0) state.SkipWithError("read");
          sum += t.body()[99];
        }
        seen += count;
        s.freeBlock();
      }
    }
    benchmark::DoNotOptimize(sum);
    W_COERCE(os_m::commit_xct());
  });
  if (seen != int64_t{kBlockTuples} * state.iterations()) state.SkipWithError("tuples missing");
  allocsPerItem(state, before, seen);
  state.SetItemsProcessed(seen);
}
BENCHMARK(BM_BlockStream)->Unit(benchmark::kMillisecond);

// Records of 20,000 bytes (three pieces each) read whole.
void BM_LargeRecord(benchmark::State& state) {
  World& w = world();
  int64_t seen = 0;
  uint64_t before = 0;
  onThread([&] {
    W_COERCE(os_m::begin_xct());
    int64_t sum = 0;
    before = alloc_count::allocations.load();
    for (auto _ : state) {
      FileInputStream in(w.largeFile);
      Tuple t;
      for (;;) {
        bool eof = false;
        if (in.getNextTuple(t, eof) != 0) {
          state.SkipWithError("read failed");
          break;
        }
        if (eof) break;
        if (t.length() != kLargeBytes) state.SkipWithError("short record");
        sum += t.body()[kLargeBytes - 1];
        ++seen;
      }
    }
    benchmark::DoNotOptimize(sum);
    W_COERCE(os_m::commit_xct());
  });
  if (seen != int64_t{kLarge} * state.iterations()) state.SkipWithError("records missing");
  allocsPerItem(state, before, seen);
  state.SetItemsProcessed(seen);
  state.SetBytesProcessed(seen * kLargeBytes);
}
BENCHMARK(BM_LargeRecord)->Unit(benchmark::kMillisecond);

}  // namespace
