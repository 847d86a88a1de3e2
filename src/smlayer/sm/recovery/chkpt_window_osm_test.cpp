// A checkpoint taken between the moment a change's record enters the log
// and the moment its page is unfixed (the histogram's update can wait there
// on the extent-map page) still lists the page, so the change, committed,
// comes back after a crash.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "base/fail_point.h"
#include "interface/pin.h"
#include "interface/sm.h"
#include "recovery/chkpt.h"
#include "testing/sm_test_env.h"
#include "vec_t.h"

namespace {
namespace chkpt_window_osm_tests {

// While set, the next change that passes "change_logged" has a checkpoint
// taken by another thread right there.
bool checkpoint_at_next_change = false;
int checkpoints_in_window = 0;

void on_point(const char* name) {
  if (!checkpoint_at_next_change || std::strcmp(name, "change_logged") != 0) return;
  checkpoint_at_next_change = false;
  run_in_smthread([] { smlevel_1::chkpt->take(); });
  ++checkpoints_in_window;
}

TEST(ChkptWindow, ChangeLoggedBeforeACheckpointAndCommittedSurvivesACrash) {
  sm_testing::sm_env env;
  env.start();
  env.make_volume();
  stid_t fid;
  rid_t rid;
  const std::string body = "a change a checkpoint met half done";
  env.run([&] {
    ASSERT_FALSE(os_m::begin_xct().is_error());
    ASSERT_FALSE(os_m::create_file(env.vid, fid, smlevel_3::t_regular, serial_t::null, 0)
                     .is_error());
    // The file's first page exists: the change below is one record on it.
    rid_t first;
    ASSERT_FALSE(
        os_m::create_rec(fid, vec_t(), 0, vec_t("first", 5), first, serial_t::null).is_error());
    ASSERT_FALSE(os_m::commit_xct().is_error());
    // Every page on disk, and a checkpoint with no dirty page: restart
    // starts its redo at the next one.
    ASSERT_FALSE(os_m::force_buffers().is_error());
    smlevel_1::chkpt->take();

    ASSERT_FALSE(os_m::begin_xct().is_error());
    fail_point::on_hit = on_point;
    fail_point::armed = true;
    checkpoint_at_next_change = true;
    const w_rc_t rc = os_m::create_rec(fid, vec_t(), 0, vec_t(body.data(), body.size()), rid,
                                       serial_t::null);
    fail_point::armed = false;
    fail_point::on_hit = nullptr;
    ASSERT_FALSE(rc.is_error()) << rc;
    ASSERT_EQ(checkpoints_in_window, 1);
    ASSERT_FALSE(os_m::commit_xct().is_error());
  });
  env.crash_and_remount();
  env.run([&] {
    ASSERT_FALSE(os_m::begin_xct().is_error());
    {
      pin_i pin;
      const w_rc_t rc = pin.pin(rid, 0);
      ASSERT_FALSE(rc.is_error()) << rc;
      EXPECT_EQ(std::string(pin.body(), pin.length()), body);
    }
    ASSERT_FALSE(os_m::commit_xct().is_error());
  });
}

}  // namespace chkpt_window_osm_tests
}  // namespace
