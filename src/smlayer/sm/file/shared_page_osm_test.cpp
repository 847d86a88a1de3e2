// Pages a transaction adds to a file take other transactions' records at
// once; the rollback of the adding transaction leaves those records where
// they are.
#include <gtest/gtest.h>

#include <string>

#include "interface/pin.h"
#include "interface/sm.h"
#include "testing/sm_test_env.h"
#include "vec_t.h"
#include "xct/xct.h"

namespace {

using std::string;

#define OK(expr)                                                 \
  do {                                                           \
    const w_rc_t rc_ = (expr);                                   \
    ASSERT_FALSE(rc_.is_error()) << #expr << " failed: " << rc_; \
  } while (0)

// A transaction adds a page to a file and is rolled back, by an abort or
// by restart after a crash, after another transaction put a record on that
// page and committed: the page stays the file's with the committed record
// on it, and the record's id is not given to a later record.
TEST(SharedNewPage, RecordCommittedOnAPageAnotherTransactionAddedSurvivesItsRollback) {
  for (const bool crash : {false, true}) {
    SCOPED_TRACE(crash ? "rolled back by restart" : "aborted");
    sm_testing::sm_env env;
    env.start();
    env.make_volume();
    stid_t file;
    rid_t committed;
    const string body(300, 'a');
    const string mine = "committed by the second transaction";
    env.run([&] {
      OK(os_m::begin_xct());
      OK(os_m::create_file(env.vid, file, smlevel_3::t_regular, serial_t::null, 0));
      rid_t first;
      OK(os_m::create_rec(file, vec_t(), 0, vec_t(body.data(), body.size()), first,
                          serial_t::null));
      OK(os_m::commit_xct());

      // The first transaction fills the last page and adds one.
      OK(os_m::begin_xct());
      xct_t* adder = xct_t::me();
      rid_t on_new;
      do {
        OK(os_m::create_rec(file, vec_t(), 0, vec_t(body.data(), body.size()), on_new,
                            serial_t::null));
      } while (on_new.pid == first.pid);
      xct_t::detach_from_me(adder);

      OK(os_m::begin_xct());
      OK(os_m::create_rec(file, vec_t(), 0, vec_t(mine.data(), mine.size()), committed,
                          serial_t::null));
      OK(os_m::commit_xct());
      ASSERT_TRUE(committed.pid == on_new.pid)
          << "the second record went elsewhere: " << committed << ", the new page's " << on_new;
      if (crash) {
        OK(os_m::sync_log());
        return;  // the adder is left running for restart to roll back
      }
      xct_t::attach_to_me(adder);
      OK(os_m::abort_xct());
    });
    if (crash) env.crash_and_remount();
    env.run([&] {
      OK(os_m::begin_xct());
      for (int i = 0; i < 40; ++i) {
        // Records made after it get ids of their own.
        rid_t later;
        OK(os_m::create_rec(file, vec_t(), 0, vec_t(body.data(), body.size()), later,
                            serial_t::null));
        EXPECT_FALSE(later == committed) << "the committed record's id was given again";
      }
      {
        pin_i pin;
        const w_rc_t rc = pin.pin(committed, 0);
        EXPECT_FALSE(rc.is_error()) << "the committed record " << committed << ": " << rc;
        if (!rc.is_error()) {
          EXPECT_EQ(string(pin.body(), pin.length()), mine);
        }
      }
      // The volume's map and the file's pages agree.
      sm_du_stats_t du;
      OK(os_m::get_du_statistics(env.vid, du, true));
      OK(os_m::commit_xct());
    });
  }
}

}  // namespace
