// The storage manager's start and stop as a whole: set-up from the options,
// clean and quick shutdown, restart after a quick one, the volume restart
// cannot mount again, and the set-up failures that stop the process.
#include "sm.h"

#include <gtest/gtest.h>

#include <string>

#include "bf.h"
#include "chkpt.h"
#include "dir.h"
#include "io.h"
#include "log.h"
#include "sm_test_env.h"
#include "xct.h"

namespace {

using sm_testing::sm_env;

TEST(SmStart, StartsAndStopsCleanly) {
  sm_env env;
  env.start();
  EXPECT_EQ(smlevel_4::OSM != nullptr, true);
  EXPECT_NE(smlevel_0::log, nullptr);
  EXPECT_NE(smlevel_3::dir, nullptr);
  EXPECT_EQ(smlevel_0::operating_mode, smlevel_0::t_forward_processing);
  EXPECT_EQ(os_m::_instance_cnt, 1);
  env.stop(true);
  EXPECT_EQ(os_m::_instance_cnt, 0);
  EXPECT_EQ(smlevel_0::log, nullptr);
  EXPECT_EQ(smlevel_4::OSM, nullptr);
}

}  // namespace
