// An insert file's pages are written unlogged while it is loaded; one the
// pool wrote out and read again before the load ended takes logged records
// from then on, after an image of it (without one, a record was redone after
// a lost write of the page onto a page without the unlogged records before
// it, and restart stopped). A crash then recovers, whether the load had
// committed or was cut off.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "buffer/bf.h"
#include "interface/pin.h"
#include "interface/scan.h"
#include "interface/sm.h"
#include "recovery/chkpt.h"
#include "testing/sm_test_env.h"
#include "testing/sm_test_thread.h"
#include "vec_t.h"
#include "volume/io.h"
#include "volume/vol.h"
#include "xct/xct.h"

namespace {

using std::string;

#define OK(expr)                                                 \
  do {                                                           \
    const w_rc_t rc_ = (expr);                                   \
    ASSERT_FALSE(rc_.is_error()) << #expr << " failed: " << rc_; \
  } while (0)

int count_records(const stid_t& file) {
  int n = 0;
  scan_file_i scan(file);
  for (;;) {
    pin_i* pin = nullptr;
    bool eof = false;
    const w_rc_t rc = scan.next(pin, 0, eof);
    EXPECT_FALSE(rc.is_error()) << rc;
    if (rc.is_error() || eof) return n;
    ++n;
  }
}

TEST(InsertFile, APageReadAgainWhileTheFileIsLoadedRecoversAfterACrash) {
  for (const bool commit : {true, false}) {
    SCOPED_TRACE(commit ? "load committed" : "load cut off by the crash");
    sm_testing::sm_env env;
    env.start();
    env.make_volume();
    stid_t into, other;
    rid_t kept, last;
    const string body(200, 'b');
    constexpr int kFirst = 30, kAfter = 5;  // the last page keeps room
    env.run([&] {
      OK(os_m::begin_xct());
      OK(os_m::create_file(env.vid, other, smlevel_3::t_regular, serial_t::null, 0));
      OK(os_m::commit_xct());

      OK(os_m::begin_xct());
      xct_t* loader = xct_t::me();
      OK(os_m::create_file(env.vid, into, smlevel_3::t_insert_file, serial_t::null, 0));
      {
        append_file_i app(into);
        for (int i = 0; i < kFirst; ++i)
          OK(app.create_rec(cvec_t(), 0, cvec_t(body.data(), body.size()), last));
      }
      // The pool writes the file's pages out and forgets them, as it does
      // with victims under pressure; the next records go onto the last page
      // read again.
      OK(bf_m::force_store(into, true));
      for (int i = 0; i < kAfter; ++i) {
        rid_t rid;
        OK(os_m::create_rec(into, vec_t(), 0, vec_t(body.data(), body.size()), rid,
                            serial_t::null));
        EXPECT_TRUE(rid.pid == last.pid) << rid << " is not on the page read again, " << last.pid;
      }
      if (commit) {
        OK(os_m::commit_xct());
      } else {
        xct_t::detach_from_me(loader);
      }
      // A later commit makes the log durable past the load's records.
      OK(os_m::begin_xct());
      OK(os_m::create_rec(other, vec_t(), 0, vec_t("kept", 4), kept, serial_t::null));
      OK(os_m::commit_xct());
    });
    env.stop(false);
    if (!commit) {
      // The write of the page read again is lost (a power loss after it
      // left the pool): the device holds the page as it was before the load.
      std::fstream dev(env.device, std::ios::in | std::ios::out | std::ios::binary);
      const std::string zeros(vol_layout_t::page_sz, '\0');
      dev.seekp(static_cast<std::streamoff>(last.pid.page) * vol_layout_t::page_sz);
      dev.write(zeros.data(), static_cast<std::streamsize>(zeros.size()));
      ASSERT_TRUE(dev.good());
    }
    env.start();
    env.run([&] { env.mount_device(); });
    env.run([&] {
      OK(os_m::begin_xct());
      EXPECT_EQ(count_records(other), 1);
      if (commit) {
        EXPECT_EQ(count_records(into), kFirst + kAfter);
      } else {
        EXPECT_FALSE(io_m::is_valid_store(into)) << "the cut-off load's file is still there";
      }
      OK(os_m::commit_xct());
    });
  }
}

// A load cut off by a crash whose page, written unlogged, the crash tore:
// restart rolls the load back without reading the page (nothing of it is
// taken back but its allocation) and starts, the load's file gone.
TEST(InsertFile, ALoadCutOffByACrashThatToreOneOfItsPagesIsRolledBack) {
  sm_testing::sm_env env;
  env.start();
  env.make_volume();
  stid_t into, other;
  rid_t last;
  const string body(200, 'b');
  env.run([&] {
    OK(os_m::begin_xct());
    OK(os_m::create_file(env.vid, other, smlevel_3::t_regular, serial_t::null, 0));
    OK(os_m::commit_xct());

    OK(os_m::begin_xct());
    xct_t* loader = xct_t::me();
    OK(os_m::create_file(env.vid, into, smlevel_3::t_insert_file, serial_t::null, 0));
    {
      append_file_i app(into);
      for (int i = 0; i < 100; ++i)
        OK(app.create_rec(cvec_t(), 0, cvec_t(body.data(), body.size()), last));
    }
    OK(bf_m::force_store(into, true));
    xct_t::detach_from_me(loader);
    // Past a checkpoint, restart's redo has nothing of the page to read.
    smlevel_1::chkpt->take();
    // A later commit makes the log durable past the load's records.
    OK(os_m::begin_xct());
    rid_t kept;
    OK(os_m::create_rec(other, vec_t(), 0, vec_t("kept", 4), kept, serial_t::null));
    OK(os_m::commit_xct());
  });
  env.stop(false);
  {
    // The last page's write was torn: its second LSN copy is not its first.
    std::fstream dev(env.device, std::ios::in | std::ios::out | std::ios::binary);
    dev.seekp(static_cast<std::streamoff>(last.pid.page) * vol_layout_t::page_sz +
              page_s::lsn2_off);
    const char other_lsn[8] = {0x7f, 0x7f, 0x7f, 0x7f, 0x7f, 0x7f, 0x7f, 0x7f};
    dev.write(other_lsn, sizeof other_lsn);
    ASSERT_TRUE(dev.good());
  }
  env.start();
  env.run([&] { env.mount_device(); });
  env.run([&] {
    OK(os_m::begin_xct());
    EXPECT_EQ(count_records(other), 1);
    EXPECT_FALSE(io_m::is_valid_store(into)) << "the cut-off load's file is still there";
    sm_du_stats_t du;
    OK(os_m::get_du_statistics(env.vid, du, true));
    OK(os_m::commit_xct());
  });
}

// The load's end (the file made regular) writes the file's pages and waits
// for their latches. A fixer of one of them may need the volume mutex while
// it holds the page (a page allocation under a page latch, as a split makes
// one): the wait is not made holding the mutex.
TEST(InsertFile, TheLoadsEndWaitsForItsPagesWithoutTheVolumeMutex) {
  sm_testing::sm_env env;
  env.start();
  env.make_volume();
  env.run([&] {
    stid_t into;
    rid_t rid;
    const string body(200, 'b');
    OK(os_m::begin_xct());
    OK(os_m::create_file(env.vid, into, smlevel_3::t_insert_file, serial_t::null, 0));
    {
      append_file_i app(into);
      OK(app.create_rec(cvec_t(), 0, cvec_t(body.data(), body.size()), rid));
    }
    bool fixed = false;
    w_rc_t mutex_rc;
    fn_smthread fixer(
        [&] {
          page_p page;
          smlevel_0::store_flag_t flags = smlevel_0::st_bad;
          W_COERCE(page.fix(rid.pid, page_p::t_file_p, LATCH_EX, 0, flags));
          fixed = true;
          // Once the load's end waits for the page, the fixer asks for the
          // volume mutex.
          EXPECT_TRUE(eventually(
              [&] { return bf_m::get_cb(&page.persistent_part())->latch.is_hot(); }));
          vol_t* v = io_m::_find(env.vid);
          mutex_rc = v->vol_mutex().acquire(3000);
          if (!mutex_rc.is_error()) v->release_mutex();
          page.unfix();
        },
        "fixer");
    W_COERCE(fixer.fork());
    EXPECT_TRUE(eventually([&] { return fixed; }));
    OK(os_m::set_store_property(into, smlevel_3::t_regular));
    W_COERCE(fixer.wait());
    EXPECT_FALSE(mutex_rc.is_error()) << "the volume mutex was held across the wait: " << mutex_rc;
    OK(os_m::commit_xct());
  });
}

}  // namespace
