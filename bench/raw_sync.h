// The floor of a commit on a disk: an 8 KB write and its fdatasync, in place
// in one file of a fresh folder, again and again. bench_log sets it beside
// the log's commit, bench_worker beside a global transaction's, each on the
// disk its log uses.
#pragma once

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

// The folder goes under parent and is removed at the end.
inline void raw_fdatasync_8k(benchmark::State& state, const std::filesystem::path& parent) {
  std::string folder = (parent / "raw_sync.XXXXXX").string();
  if (::mkdtemp(folder.data()) == nullptr) {
    state.SkipWithError("no folder for the file");
    return;
  }
  const std::string file = folder + "/raw";
  const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  std::vector<char> block(8192, 1);
  for (auto _ : state) {
    if (fd < 0 || ::pwrite(fd, block.data(), block.size(), 0) != 8192 || ::fdatasync(fd) != 0) {
      state.SkipWithError("write or sync failed");
      break;
    }
  }
  if (fd >= 0) ::close(fd);
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
  state.SetItemsProcessed(state.iterations());
}
