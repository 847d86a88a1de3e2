// Benchmarks of the write-ahead log: appending small records, one thread's
// commit (insert and force) against the raw cost of an 8 KB write and
// fdatasync on the same disk, and group commit of many threads.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "log/log.h"
#include "log/log_io.h"
#include "log/logrec.h"
#include "scratch_root.h"
#include "raw_sync.h"
#include "sthread.h"

namespace {

// Benchmarks write into a folder under the scratch root ($TMPDIR): set it to
// the disk whose figures are wanted.
class bench_dir {
 public:
  bench_dir() {
    _path = make_scratch_folder("bench_log");
  }
  ~bench_dir() {
    std::error_code ec;
    std::filesystem::remove_all(_path, ec);
  }
  const std::string& path() const { return _path; }

 private:
  std::string _path;
};

class sized_rec : public logrec_t {
 public:
  explicit sized_rec(uint32_t len) {
    zero_header();
    std::memset(data(), 0x3C, len - min_len);
    set_type(t_comment, type_category(t_comment));
    fill(nullptr, 0, len - min_len);
  }
};

// A log in a fresh folder; partitions of partition_bytes, buffers of bufsize.
class bench_log {
 public:
  bench_log(uint64_t partition_bytes, int bufsize)
      : _shm(static_cast<size_t>(log_m::shm_needed(bufsize)) / 8 + 1) {
    smlevel_0::max_logsz = partition_bytes;
    smlevel_0::chkpt_displacement = std::min<uint64_t>(partition_bytes / 2, 0x100000);
    W_COERCE(log_m::new_log_m(_log, _dir.path().c_str(), partition_bytes, bufsize, bufsize,
                              reinterpret_cast<char*>(_shm.data()), false));
  }
  ~bench_log() { delete _log; }
  log_m& log() { return *_log; }
  // What a checkpoint does for the log: the partitions behind the current
  // one become free.
  void checkpoint() {
    const lsn_t at(_log->curr_lsn().hi(), 0);
    _log->set_master(at, at, at);
    W_COERCE(_log->scavenge(at, at));
  }

 private:
  bench_dir _dir;
  std::vector<uint64_t> _shm;
  log_m* _log = nullptr;
};

void BM_LogInsert100B(benchmark::State& state) {
  bench_log b(uint64_t{256} << 20, 4 << 20);
  auto r = std::make_unique<sized_rec>(100);
  uint32_t partition = b.log().curr_lsn().hi();
  for (auto _ : state) {
    W_COERCE(b.log().insert(*r, nullptr));
    if (b.log().curr_lsn().hi() != partition) {
      partition = b.log().curr_lsn().hi();
      b.checkpoint();
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LogInsert100B)->UseRealTime();

// The floor of a commit on this disk: an 8 KB write and its fdatasync.
void BM_RawFdatasync8K(benchmark::State& state) {
  raw_fdatasync_8k(state, scratch_root());
}
BENCHMARK(BM_RawFdatasync8K)->UseRealTime();

// One thread commits alone: insert a record and force the log to it.
void BM_LogCommit1(benchmark::State& state) {
  bench_log b(uint64_t{64} << 20, 1 << 20);
  auto r = std::make_unique<sized_rec>(100);
  for (auto _ : state) {
    lsn_t at;
    W_COERCE(b.log().insert(*r, &at));
    W_COERCE(b.log().flush(at));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LogCommit1)->UseRealTime();

class committer_t : public sthread_t {
 public:
  committer_t(log_m& log, int commits)
      : sthread_t(t_regular, false, false, "committer"), _log(log), _commits(commits) {}

 protected:
  void run() override {
    auto r = std::make_unique<sized_rec>(100);
    for (int i = 0; i < _commits; ++i) {
      lsn_t at;
      W_COERCE(_log.insert(*r, &at));
      W_COERCE(_log.flush(at));
    }
  }

 private:
  log_m& _log;
  int _commits;
};

// n threads each insert and force, again and again: threads that commit
// while a sync is in flight are satisfied together by the next one.
void BM_GroupCommit(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  constexpr int per_thread = 8;
  bench_log b(uint64_t{64} << 20, 1 << 20);
  const uint64_t syncs_before = log_io::sync_count();
  int64_t commits = 0;
  for (auto _ : state) {
    std::vector<std::unique_ptr<committer_t>> threads;
    for (int i = 0; i < n; ++i)
      threads.push_back(std::make_unique<committer_t>(b.log(), per_thread));
    for (auto& t : threads) W_COERCE(t->fork());
    for (auto& t : threads) W_COERCE(t->wait());
    commits += int64_t{n} * per_thread;
  }
  const uint64_t syncs = log_io::sync_count() - syncs_before;
  state.SetItemsProcessed(commits);
  state.counters["commits_per_fdatasync"] =
      syncs ? static_cast<double>(commits) / static_cast<double>(syncs) : 0.0;
}
BENCHMARK(BM_GroupCommit)->Arg(32)->UseRealTime();

}  // namespace
