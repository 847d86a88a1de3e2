// Disk benchmarks of bench_sthread: 8 KB reads of a cached file through the
// in-process disk and through a vexlor helper, one item per read.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "cached_file.h"
#include "sthread.h"

namespace {

constexpr int block = 8192;
constexpr int blocks = 128;

// Both benchmarks time this one loop, so they differ only in how fd was opened and where buf lies;
// buf must have room for block bytes.
void read_blocks(benchmark::State& state, int fd, char* buf) {
  int64_t i = 0;
  for (auto _ : state) {
    // The offset wraps within the 128 blocks: i = 127 reads at 1040384, and i = 128 starts again
    // at 0.
    w_rc_t rc = sthread_t::pread(fd, buf, block, (i++ % blocks) * block);
    if (rc.is_error()) {
      state.SkipWithError("read failed");
      // SkipWithError does not leave the loop by itself.
      break;
    }
    benchmark::DoNotOptimize(buf[0]);
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * block);
}

void BM_DiskRead8K_InProcess(benchmark::State& state) {
  cached_file_t file(block, blocks, 'd');
  int fd = -1;
  W_COERCE(sthread_t::open(file.path(), sdisk_base_t::io_rdonly | sdisk_base_t::io_local, 0, fd));
  std::vector<char> buf(block);
  read_blocks(state, fd, buf.data());
  W_COERCE(sthread_t::close(fd));
}
BENCHMARK(BM_DiskRead8K_InProcess);

void BM_DiskRead8K_Helper(benchmark::State& state) {
  cached_file_t file(block, blocks, 'd');
  sthread_t::set_vexlor_name(VEXLOR_PATH);
  char* buf = nullptr;
  // buf is null until this call sets it, so it must come before the reads.
  W_COERCE(sthread_t::set_bufsize(block, buf));
  int fd = -1;
  // Without io_local, unlike the in-process benchmark.
  W_COERCE(sthread_t::open(file.path(), sdisk_base_t::io_rdonly, 0, fd));
  read_blocks(state, fd, buf);
  W_COERCE(sthread_t::close(fd));
  W_COERCE(sthread_t::set_bufsize(0, buf));
}
BENCHMARK(BM_DiskRead8K_Helper);

}  // namespace
