// For the benchmarks that write to a real log: the log of smlevel_0, with
// 64 MB partitions, in a fresh folder under the scratch root that goes with
// it.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "log/log.h"
#include "scratch_root.h"
#include "w_rc.h"

class scratch_log {
 public:
  // prefix names the folder (prefix.XXXXXX); buf_bytes is the log buffer.
  scratch_log(const char* prefix, int buf_bytes)
      : _shm(static_cast<size_t>(log_m::shm_needed(buf_bytes)) / 8 + 1) {
    _dir = make_scratch_folder(prefix);
    smlevel_0::max_logsz = kPartition;
    smlevel_0::chkpt_displacement = 0x100000;
    W_COERCE(log_m::new_log_m(smlevel_0::log, _dir.c_str(), kPartition, buf_bytes, buf_bytes,
                              reinterpret_cast<char*>(_shm.data()), false));
  }
  ~scratch_log() {
    delete smlevel_0::log;
    smlevel_0::log = nullptr;
    std::error_code ec;
    std::filesystem::remove_all(_dir, ec);
  }
  scratch_log(const scratch_log&) = delete;
  scratch_log& operator=(const scratch_log&) = delete;

  // What a checkpoint does for the log: the partitions behind the current
  // one become free.
  void checkpoint() {
    const lsn_t at(smlevel_0::log->curr_lsn().hi(), 0);
    smlevel_0::log->set_master(at, at, at);
    W_COERCE(smlevel_0::log->scavenge(at, at));
  }

 private:
  static constexpr uint64_t kPartition = uint64_t{64} << 20;
  std::string _dir;
  std::vector<uint64_t> _shm;
};
