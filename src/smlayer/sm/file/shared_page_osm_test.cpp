// Pages a transaction adds to a file take other transactions' records at
// once; the rollback of the adding transaction leaves those records where
// they are.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "buffer/bf.h"
#include "interface/pin.h"
#include "interface/scan.h"
#include "interface/sm.h"
#include "testing/sm_test_env.h"
#include "volume/io.h"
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
      // A scan returns every record: the first, the committed one and the
      // 40 (a record put in the header's slot of a page would be missed).
      int scanned = 0;
      {
        scan_file_i scan(file);
        for (;;) {
          pin_i* pin = nullptr;
          bool eof = false;
          OK(scan.next(pin, 0, eof));
          if (eof) break;
          ++scanned;
        }
      }
      EXPECT_EQ(scanned, 42);
      // The volume's map and the file's pages agree.
      sm_du_stats_t du;
      OK(os_m::get_du_statistics(env.vid, du, true));
      OK(os_m::commit_xct());
    });
  }
}

// A page whose allocation is rolled back before anything was written on it
// goes back free, whatever an earlier file under the same store number left
// on it: only a record written after the allocation keeps a page.
TEST(SharedNewPage, APageAllocatedAndRolledBackUnwrittenIsFreedWhateverAnEarlierFileLeftOnIt) {
  sm_testing::sm_env env;
  env.options["sm_backgroundflush"] = "no";
  env.start();
  env.make_volume();
  env.run([&] {
    const string body(1000, 'o');
    stid_t old;
    std::vector<lpid_t> old_pages;
    OK(os_m::begin_xct());
    OK(os_m::create_file(env.vid, old, smlevel_3::t_regular, serial_t::null, 0));
    for (int i = 0; i < 30; ++i) {
      rid_t rid;
      OK(os_m::create_rec(old, vec_t(), 0, vec_t(body.data(), body.size()), rid, serial_t::null));
      if (old_pages.empty() || !(old_pages.back() == rid.pid)) old_pages.push_back(rid.pid);
    }
    OK(os_m::commit_xct());
    // The pages reach the disk with their records, and the file goes.
    OK(bf_m::force_all());
    OK(os_m::begin_xct());
    OK(os_m::destroy_file(old));
    OK(os_m::commit_xct());

    stid_t file;
    OK(os_m::begin_xct());
    for (int i = 0; i < 8 && file.store != old.store; ++i) {
      OK(os_m::create_file(env.vid, file, smlevel_3::t_regular, serial_t::null, 0));
    }
    OK(os_m::commit_xct());
    ASSERT_EQ(file.store, old.store) << "no file took the dropped file's store number";

    // Pages allocated to the new file and rolled back before their format.
    OK(os_m::begin_xct());
    lpid_t pids[4];
    OK(io_m::alloc_pages(file, lpid_t(env.vid, file.store, 0), 4, pids, false, IX));
    bool on_old = false;
    for (const lpid_t& p : pids) {
      for (const lpid_t& o : old_pages) on_old |= p == o;
    }
    ASSERT_TRUE(on_old) << "the allocation took none of the dropped file's pages";
    OK(os_m::abort_xct());

    // Nothing stayed allocated: the new file holds no record of the old
    // one, and the volume's map and the file's pages agree.
    OK(os_m::begin_xct());
    int scanned = 0;
    {
      scan_file_i scan(file);
      for (;;) {
        pin_i* pin = nullptr;
        bool eof = false;
        OK(scan.next(pin, 0, eof));
        if (eof) break;
        ++scanned;
      }
    }
    EXPECT_EQ(scanned, 0) << "records of the dropped file came back in the new one";
    sm_du_stats_t du;
    OK(os_m::get_du_statistics(env.vid, du, true));
    EXPECT_EQ(du.file.file_pg_cnt, 1u) << "pages besides the new file's first stayed allocated";
    OK(os_m::commit_xct());
  });
}

}  // namespace
