// The first-generation file sort against its yardsticks: BM_SortFile sorts
// files of 100-byte records on a 4-byte integer key or a 10-byte string key
// through os_m::sort_file; BM_DiskRate times two reads and two writes of the
// same bytes with plain file calls, through one small buffer or from and into
// the data's own; BM_StdSort sorts (key, pointer) pairs.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "base/sm_stats_info.h"
#include "base/smthread.h"
#include "interface/sm.h"
#include "scratch_root.h"
#include "option.h"
#include "sort/sort.h"
#include "testing/sm_test_thread.h"
#include "volume/io.h"
#include "w_endian.h"

namespace {

constexpr uint32_t kRecLen = 100;

// A whole storage manager in a fresh folder under the scratch root,
// with one volume of size_kb.
class sort_world {
 public:
  explicit sort_world(int64_t size_kb) {
    _dir = make_scratch_folder("bench_sort");
    std::filesystem::create_directory(_dir + "/log");
    _group = std::make_unique<option_group_t>(1);
    W_COERCE(os_m::setup_options(_group.get()));
    // A log of 1 GB holds what a sort of 10 M records logs in its one
    // transaction (page and extent allocations of its files).
    const std::vector<std::pair<std::string, std::string>> opts = {
        {"sm_bufpoolsize", "262144"},  // 256 MB
        {"sm_logdir", _dir + "/log"},  {"sm_logsize", "1048576"},
        {"sm_logbufsize", "1024"},     {"sm_errlog", _dir + "/errlog"},
        {"sm_locktablesize", "64000"}, {"sm_backgroundflush", "no"},
#ifdef VEXLOR_PATH
        {"sm_vexlor", VEXLOR_PATH},
#endif
    };
    for (const auto& [name, value] : opts) {
      option_t* opt = nullptr;
      W_COERCE(_group->lookup(name.c_str(), true, opt));
      std::ostringstream err;
      W_COERCE(opt->set_value(value.c_str(), true, &err));
    }
    run_in_smthread([&] {
      _osm = std::make_unique<os_m>();
      const std::string dev = _dir + "/dev";
      W_COERCE(os_m::format_dev(dev.c_str(), size_kb, true));
      uint32_t count = 0;
      devid_t id;
      W_COERCE(os_m::mount_dev(dev.c_str(), count, id));
      const lvid_t lvid(0x7f000001, 1);
      W_COERCE(os_m::create_vol(dev.c_str(), lvid, size_kb));
      vid = io_m::get_vid(lvid);
    });
  }
  ~sort_world() {
    run_in_smthread([&] { _osm.reset(); });
    os_m::_options = nullptr;
    std::error_code ec;
    std::filesystem::remove_all(_dir, ec);
  }
  vid_t vid;

 private:
  std::string _dir;
  std::unique_ptr<option_group_t> _group;
  std::unique_ptr<os_m> _osm;
};

uint32_t next_rand(uint64_t& x) {
  x = x * 6364136223846793005ull + 1442695040888963407ull;
  return static_cast<uint32_t>(x >> 33);
}

// Sorts n records of 100 bytes on a 4-byte integer key (arg 1 = 0) or a
// 10-byte string key (arg 1 = 1) at body offset 0; temporary files, so the
// data is not logged.
void BM_SortFile(benchmark::State& state) {
  const int64_t n = state.range(0);
  const bool string_key = state.range(1) != 0;
  const int64_t data_kb = n * (kRecLen + 16) / 1024;
  // Input, result and the run files of up to three passes: the stores of
  // a pass's run file go only when the transaction ends.
  sort_world world(data_kb * 6 + 64 * 1024);
  // The whole sort, and its two parts: the sort call, and the writing of
  // what it left dirty in the pool.
  double seconds = 0, sort_seconds = 0, force_seconds = 0;
  uint32_t cmps = 0, runs = 0, passes = 0, pages_per_run = 0;
  run_in_smthread([&] {
    W_COERCE(os_m::begin_xct());
    stid_t in;
    W_COERCE(os_m::_create_file(world.vid, in, smlevel_3::t_temporary, serial_t::null, 0));
    uint64_t x = 42;
    char body[kRecLen];
    std::memset(body, 'r', sizeof body);
    for (int64_t i = 0; i < n; ++i) {
      if (string_key) {
        for (int j = 0; j < 10; ++j) body[j] = static_cast<char>('a' + next_rand(x) % 26);
      } else {
        w_be::store32(reinterpret_cast<uint8_t*>(body), next_rand(x));
      }
      rid_t rid;
      W_COERCE(
          os_m::_create_rec(in, vec_t(), kRecLen, vec_t(body, kRecLen), rid, serial_t::null, true));
      // The filling is not measured: it commits now and then, so that its
      // record locks do not pile up in the lock table.
      if ((i + 1) % 100000 == 0) {
        W_COERCE(os_m::commit_xct());
        W_COERCE(os_m::begin_xct());
      }
    }
    W_COERCE(os_m::force_buffers());
    // The sort runs in a transaction of its own: the input's record locks
    // are gone.
    W_COERCE(os_m::commit_xct());
    W_COERCE(os_m::begin_xct());
    key_info_t key;
    key.type = string_key ? sortorder::kt_b : sortorder::kt_i4;
    key.length = string_key ? 10 : 4;
    // 0 leaves the run size to the sort (runs sized from the buffer pool);
    // BENCH_SORT_RUN_SIZE=10 measures the short runs callers used to pass.
    const char* env_run = std::getenv("BENCH_SORT_RUN_SIZE");
    const int run_size = env_run ? std::atoi(env_run) : 0;
    for (auto _ : state) {
      smthread_stats_t& st = smthread_t::running_stats();
      const uint32_t cmp0 = st.keycmp_cnt;
      st.runs = 0;  // set by a merge alone: a single run leaves it 0
      const auto t0 = std::chrono::steady_clock::now();
      stid_t out;
      W_COERCE(os_m::sort_file(in, world.vid, out, smlevel_3::t_temporary, key, run_size, false,
                               false, serial_t::null, false));
      const auto t1 = std::chrono::steady_clock::now();
      W_COERCE(os_m::force_buffers());
      const auto t2 = std::chrono::steady_clock::now();
      seconds += std::chrono::duration<double>(t2 - t0).count();
      sort_seconds += std::chrono::duration<double>(t1 - t0).count();
      force_seconds += std::chrono::duration<double>(t2 - t1).count();
      cmps = st.keycmp_cnt - cmp0;
      runs = st.runs;
      pages_per_run = st.run_size;
      sort_parm_t p;
      p.run_size = static_cast<uint16_t>(pages_per_run);
      const uint32_t fan = sort_stream_i::fan_in(p);
      passes = 1;  // runs written, then the merge while the result is written
      for (uint32_t r = runs; r > fan; r = (r + fan - 1) / fan) ++passes;
      passes += runs > 1;
      W_COERCE(os_m::_destroy_file(out));
    }
    W_COERCE(os_m::commit_xct());
  });
  state.counters["records_per_s"] =
      benchmark::Counter(static_cast<double>(n) * state.iterations() / seconds);
  state.counters["passes"] = passes;
  state.counters["sort_s"] = sort_seconds / state.iterations();
  state.counters["force_s"] = force_seconds / state.iterations();
  state.counters["comparisons"] = cmps;
  state.counters["runs"] = runs;
  state.counters["run_pages"] = pages_per_run;
  state.SetItemsProcessed(n * state.iterations());
}
BENCHMARK(BM_SortFile)
    ->ArgsProduct({{100000, 1000000, 10000000}, {0, 1}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Two writes and two reads of n records' bytes in 1 MB pieces, each write
// forced to disk: the floor a sort that reads and writes the data twice
// cannot beat. Arg 1 = 0 moves one 1 MB buffer over and over, which stays in
// the processor's cache; arg 1 = 1 moves a buffer that holds all n records,
// as a sort must, so that memory is read and written as well.
void BM_DiskRate(benchmark::State& state) {
  const int64_t bytes = state.range(0) * kRecLen;
  const bool whole = state.range(1) != 0;
  const std::string path = (scratch_root() / "bench_sort_disk.tmp").string();
  constexpr int64_t piece = 1 << 20;
  std::vector<char> buf(whole ? bytes : piece, 'd');
  for (auto _ : state) {
    for (int pass = 0; pass < 2; ++pass) {
      const int fd = ::open(path.c_str(), O_CREAT | O_TRUNC | O_RDWR, 0600);
      if (fd < 0) std::abort();
      for (int64_t off = 0; off < bytes; off += piece) {
        const size_t len = std::min(piece, bytes - off);
        char* at = buf.data() + (whole ? off : 0);
        if (::pwrite(fd, at, len, off) != static_cast<ssize_t>(len)) std::abort();
      }
      ::fdatasync(fd);
      for (int64_t off = 0; off < bytes; off += piece) {
        const size_t len = std::min(piece, bytes - off);
        char* at = buf.data() + (whole ? off : 0);
        if (::pread(fd, at, len, off) != static_cast<ssize_t>(len)) std::abort();
      }
      ::close(fd);
    }
  }
  ::unlink(path.c_str());
  state.SetBytesProcessed(bytes * 2 * state.iterations());
  state.SetItemsProcessed(state.range(0) * state.iterations());
}
BENCHMARK(BM_DiskRate)
    ->ArgsProduct({{100000, 1000000, 10000000}, {0, 1}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// std::sort over (key, pointer) pairs of n records in memory.
void BM_StdSort(benchmark::State& state) {
  const int64_t n = state.range(0);
  std::vector<char> data(static_cast<size_t>(n) * kRecLen);
  std::vector<std::pair<uint32_t, const char*>> pairs(static_cast<size_t>(n));
  for (auto _ : state) {
    state.PauseTiming();
    uint64_t x = 42;
    for (int64_t i = 0; i < n; ++i) pairs[i] = {next_rand(x), &data[i * kRecLen]};
    state.ResumeTiming();
    std::sort(pairs.begin(), pairs.end());
    benchmark::DoNotOptimize(pairs.data());
  }
  state.SetItemsProcessed(n * state.iterations());
}
BENCHMARK(BM_StdSort)->Arg(100000)->Arg(1000000)->Arg(10000000)->Unit(benchmark::kMillisecond);

// The sort stream's in-memory sort over the same records as BM_StdSort:
// the keys of entries pointing at 4-byte big-endian keys, ordered as a
// kt_i4 stream.
void BM_SortEntries(benchmark::State& state) {
  const int64_t n = state.range(0);
  std::vector<uint8_t> data(static_cast<size_t>(n) * kRecLen);
  std::vector<sort_entry_t> entries(static_cast<size_t>(n));
  std::vector<sort_key_t> keys(static_cast<size_t>(n));
  key_info_t key;
  sort_order_t order;
  order.init(key, true, false, true, 0);
  for (auto _ : state) {
    state.PauseTiming();
    uint64_t x = 42;
    for (int64_t i = 0; i < n; ++i) {
      uint8_t* rec = &data[i * kRecLen];
      w_be::store32(rec, next_rand(x));
      sort_rec_t r;
      r.area = rec;
      r.area_len = 4;
      r.body = rec + 4;
      r.body_len = kRecLen - 4;
      r.full_len = kRecLen - 4;
      entries[i] = sort_entry_t{order.prefix(r), r};
    }
    state.ResumeTiming();
    // As a run is sorted: the entries' keys, then the keys.
    for (int64_t i = 0; i < n; ++i)
      keys[i] = sort_key_t{entries[i].prefix, static_cast<uint32_t>(i)};
    sort_keys(keys.data(), static_cast<int>(n), entries.data(), order);
    benchmark::DoNotOptimize(keys.data());
  }
  state.counters["comparisons"] = static_cast<double>(order.take_count()) / state.iterations();
  state.SetItemsProcessed(n * state.iterations());
}
BENCHMARK(BM_SortEntries)->Arg(100000)->Arg(1000000)->Arg(10000000)->Unit(benchmark::kMillisecond);

}  // namespace
