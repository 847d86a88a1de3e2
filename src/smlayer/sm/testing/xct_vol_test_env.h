// Test-only: the logged volume of logged_volume_env.h (a real log and
// transaction layer over the volume stand-ins of vol_test_env) with a real
// lock manager beside it. The fixture of the interface tests that need
// transactions, locks and stores but not a whole storage manager.
#pragma once

#include <gtest/gtest.h>

#include "interface/sm.h"
#include "lock/lock.h"
#include "testing/logged_volume_env.h"

class xct_vol_test : public logged_volume::logged_volume_test {
 protected:
  void SetUp() override {
    logged_volume_test::SetUp();
    smlevel_0::lm = new lock_m(64);
  }
  void TearDown() override {
    EXPECT_EQ(os_m::num_active_xcts(), 0u);
    logged_volume_test::TearDown();
    delete smlevel_0::lm;
    smlevel_0::lm = nullptr;
  }

  const vid_t vid{kVol};
  const lvid_t lvid{3, 4};  // the logged volume's
};
