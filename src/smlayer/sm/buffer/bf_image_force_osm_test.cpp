// A page goes to disk only once the image it leans on is durable, also when
// the image is one another thread logged for its own write of the page and
// has not forced yet: a power loss could otherwise tear the page and take
// the image with the log's unsynced tail, and restart could rebuild it from
// nothing.
#include <gtest/gtest.h>

#include <cstring>

#include "base/fail_point.h"
#include "buffer/bf.h"
#include "interface/sm.h"
#include "log/log.h"
#include "recovery/chkpt.h"
#include "testing/sm_test_env.h"
#include "vec_t.h"

namespace {

// While set, the next log force another thread has a second writer of page
// run first, right after the first writer logged the page's image.
lpid_t second_writer_page;
bool second_writer_armed = false;
bool second_writer_ran = false;
lsn_t log_end_at_force;
lsn_t durable_after_second_write;
uint64_t pages_written_by_second = 0;

void on_point(const char* name) {
  if (!second_writer_armed || std::strcmp(name, "log_force") != 0) return;
  second_writer_armed = false;
  // The image is the last record: the end of the log is past it.
  log_end_at_force = smlevel_0::log->curr_lsn();
  const uint64_t before = smlevel_0::stats->sm.vol_blks_written;
  run_in_smthread([] { EXPECT_FALSE(bf_m::force_page(second_writer_page).is_error()); });
  pages_written_by_second = smlevel_0::stats->sm.vol_blks_written - before;
  durable_after_second_write = smlevel_0::log->durable_lsn();
  second_writer_ran = true;
}

TEST(BfImageForce, WriteLeaningOnAnImageAnotherThreadLoggedForcesItFirst) {
  sm_testing::sm_env env;
  env.start();
  env.make_volume();
  env.run([&] {
    stid_t fid;
    rid_t first, second;
    ASSERT_FALSE(os_m::begin_xct().is_error());
    ASSERT_FALSE(
        os_m::create_file(env.vid, fid, smlevel_3::t_regular, serial_t::null, 0).is_error());
    ASSERT_FALSE(
        os_m::create_rec(fid, vec_t(), 0, vec_t("first", 5), first, serial_t::null).is_error());
    ASSERT_FALSE(os_m::commit_xct().is_error());
    // The page on disk, then a checkpoint: the image its write logged no
    // longer serves, and the next write of the page logs a new one.
    ASSERT_FALSE(os_m::force_buffers().is_error());
    smlevel_1::chkpt->take();
    ASSERT_FALSE(os_m::begin_xct().is_error());
    ASSERT_FALSE(
        os_m::create_rec(fid, vec_t(), 0, vec_t("second", 6), second, serial_t::null).is_error());
    // The commit makes the change durable: only the image is left to force.
    ASSERT_FALSE(os_m::commit_xct().is_error());
    ASSERT_EQ(second.pid, first.pid);

    second_writer_page = first.pid;
    fail_point::on_hit = on_point;
    fail_point::armed = true;
    second_writer_armed = true;
    const w_rc_t rc = bf_m::force_page(first.pid);
    fail_point::armed = false;
    fail_point::on_hit = nullptr;
    ASSERT_FALSE(rc.is_error()) << rc;
    ASSERT_TRUE(second_writer_ran);
    EXPECT_EQ(pages_written_by_second, 1u);
    // The second write leant on the first writer's image: it went out only
    // once the log held the image durably.
    EXPECT_FALSE(durable_after_second_write < log_end_at_force)
        << "page written with the log durable to " << durable_after_second_write
        << ", its image ending at " << log_end_at_force;
  });
}

}  // namespace
