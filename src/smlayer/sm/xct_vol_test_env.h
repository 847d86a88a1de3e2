// Test-only: a real log, transaction layer and lock manager over the volume
// stand-ins of vol_test_env (buffer pool, devices), with one mounted volume.
// The fixture of the interface tests that need transactions and stores but
// not a whole storage manager.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "io.h"
#include "lock.h"
#include "log.h"
#include "logstub.h"
#include "sm.h"
#include "sm_test_thread.h"
#include "vol_test_env.h"
#include "w_testing.h"
#include "xct.h"

class xct_vol_test : public ::testing::Test {
 protected:
  static constexpr int kBuf = 65536;
  static constexpr uint32_t kLog = 1 << 22;

  void SetUp() override {
    _shm.assign(static_cast<size_t>(log_m::shm_needed(kBuf)) / 8 + 1, 0);
    smlevel_0::max_logsz = kLog;
    smlevel_0::chkpt_displacement = kLog;
    ASSERT_FALSE(log_m::new_log_m(smlevel_0::log, _dir.path().string().c_str(), kLog, kBuf, kBuf,
                                  reinterpret_cast<char*>(_shm.data()), false)
                     .is_error());
    xct_install_page_env();
    xct_install_vol_env();
    smlevel_0::operating_mode = smlevel_0::t_forward_processing;
    smlevel_0::lm = new lock_m(64);
    run_in_smthread([&] { world.make_volume("v", 1024, vid, lvid); });
  }
  void TearDown() override {
    EXPECT_EQ(os_m::num_active_xcts(), 0u);
    world.io.reset();
    delete smlevel_0::lm;
    smlevel_0::lm = nullptr;
    delete smlevel_0::log;
    smlevel_0::log = nullptr;
  }

  // A new store of the volume; in the calling thread's transaction.
  stid_t new_store() {
    stid_t s;
    W_COERCE(io_m::create_store(vid, 100, smlevel_0::st_regular, s, 0, 1));
    return s;
  }

  const vid_t vid{5};
  const lvid_t lvid{0x7f000001, 5};
  w_testing::temp_dir _dir{"tarv_xctvol"};
  std::vector<uint64_t> _shm;
  vol_testing::vol_world world{false};
};
