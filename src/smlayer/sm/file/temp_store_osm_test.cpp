// Temporary stores after a crash: their pages are written unlogged, so what
// a crash leaves of them is no data anyone may read. Restart removes every
// temporary store, whether the transaction that made it committed or was
// cut off, and the volume's space comes back to later stores.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "buffer/bf.h"
#include "interface/pin.h"
#include "interface/scan.h"
#include "interface/sm.h"
#include "log/log.h"
#include "testing/sm_test_env.h"
#include "vec_t.h"
#include "volume/io.h"
#include "xct/xct.h"

namespace {

using std::string;

#define OK(expr)                                                 \
  do {                                                           \
    const w_rc_t rc_ = (expr);                                   \
    ASSERT_FALSE(rc_.is_error()) << #expr << " failed: " << rc_; \
  } while (0)

std::vector<string> read_all(const stid_t& file) {
  std::vector<string> out;
  scan_file_i scan(file, smlevel_0::t_cc_file);
  for (;;) {
    pin_i* pin = nullptr;
    bool eof = false;
    const w_rc_t rc = scan.next(pin, 0, eof);
    EXPECT_FALSE(rc.is_error()) << rc;
    if (rc.is_error() || eof) return out;
    EXPECT_TRUE(pin->pinned_all());
    out.emplace_back(pin->body(), pin->length());
  }
}

// Fills a new temporary store through the own-file append path: many
// pages of records of varied lengths.
void fill_temp(const vid_t& vid, stid_t& store, int n) {
  OK(os_m::create_file(vid, store, smlevel_3::t_temporary, serial_t::null, 0));
  append_file_i app(store);
  for (int i = 0; i < n; ++i) {
    const string body(static_cast<size_t>(1 + i % 300), static_cast<char>('a' + i % 26));
    rid_t rid;
    OK(app.append_to_own_file(cvec_t(), 0, cvec_t(body.data(), body.size()), rid));
  }
}

TEST(TempStore, RestartAfterACrashRemovesTemporaryStores) {
  for (const bool forced : {false, true}) {
    SCOPED_TRACE(forced ? "pages forced to the volume" : "pages only in the pool");
    sm_testing::sm_env env;
    env.start();
    env.make_volume();
    stid_t kept_file, committed_tmp, cut_tmp;
    rid_t kept;
    env.run([&] {
      OK(os_m::begin_xct());
      OK(os_m::create_file(env.vid, kept_file, smlevel_3::t_regular, serial_t::null, 0));
      OK(os_m::create_rec(kept_file, vec_t(), 0, vec_t("kept", 4), kept, serial_t::null));
      // A statement's work file its transaction never destroyed.
      fill_temp(env.vid, committed_tmp, 3000);
      if (forced) OK(bf_m::force_store(committed_tmp, false));
      OK(os_m::commit_xct());

      // One whose transaction the crash cuts off.
      OK(os_m::begin_xct());
      xct_t* cut = xct_t::me();
      fill_temp(env.vid, cut_tmp, 3000);
      if (forced) OK(bf_m::force_store(cut_tmp, false));
      xct_t::detach_from_me(cut);
      // A later commit makes the log durable past both.
      OK(os_m::begin_xct());
      rid_t r;
      OK(os_m::create_rec(kept_file, vec_t(), 0, vec_t("late", 4), r, serial_t::null));
      OK(os_m::commit_xct());
    });
    env.crash_and_remount();
    env.run([&] {
      OK(os_m::begin_xct());
      EXPECT_EQ(read_all(kept_file), (std::vector<string>{"kept", "late"}));
      EXPECT_FALSE(io_m::is_valid_store(committed_tmp)) << "a committed temporary store is left";
      EXPECT_FALSE(io_m::is_valid_store(cut_tmp)) << "a cut-off temporary store is left";
      OK(os_m::commit_xct());

      // The space is the volume's again: a new temporary store on it fills
      // and reads back what it was given, nothing of the old ones.
      OK(os_m::begin_xct());
      stid_t fresh;
      fill_temp(env.vid, fresh, 3000);
      const std::vector<string> got = read_all(fresh);
      ASSERT_EQ(got.size(), 3000u);
      for (int i = 0; i < 3000; ++i) {
        ASSERT_EQ(got[static_cast<size_t>(i)],
                  string(static_cast<size_t>(1 + i % 300), static_cast<char>('a' + i % 26)))
            << "record " << i;
      }
      OK(os_m::destroy_file(fresh));
      OK(os_m::commit_xct());
    });
  }
}

// A two-phase branch that made only a temporary store and its name's entry
// in a regular index (as a data server's query does), forced to vote
// read-only: the prepare commits it without forcing the log. A crash then
// leaves none of its records, some of them (the log forced after the
// store's creation) or all (a later commit forced the log past them): each time
// restart removes the store, the entry stays only with the commit record,
// and the volume takes and reads back a new temporary store.
TEST(TempStore, AReadOnlyVoteLeavesNothingARestartTripsOver) {
  enum class Tail { none, part, all };
  for (const Tail tail : {Tail::none, Tail::part, Tail::all}) {
    SCOPED_TRACE(tail == Tail::none ? "none of its records" : tail == Tail::part ? "part" : "all");
    sm_testing::sm_env env;
    env.start();
    env.make_volume();
    stid_t names, other, tmp;
    const string key = "d.__QTMPF_1_2";
    env.run([&] {
      OK(os_m::begin_xct());
      OK(os_m::create_index(env.vid, os_m::t_uni_btree, smlevel_3::t_regular, "b*1000",
                            smlevel_0::t_cc_modkvl, names, serial_t::null));
      OK(os_m::create_file(env.vid, other, smlevel_3::t_regular, serial_t::null, 0));
      OK(os_m::commit_xct());

      OK(os_m::begin_xct());
      OK(os_m::enter_2pc(gtid_t("branch")));
      OK(os_m::force_vote_readonly());
      fill_temp(env.vid, tmp, 3000);
      const lsn_t made = xct_t::me()->last_lsn();
      // The store's creation durable, its name's entry not.
      if (tail == Tail::part) OK(smlevel_0::log->flush(made));
      OK(os_m::create_assoc(names, cvec_t(key.data(), key.size()), cvec_t(&tmp, sizeof tmp)));
      const lsn_t last = xct_t::me()->last_lsn();
      ASSERT_LT(made, last);
      vote_t vote = vote_bad;
      OK(os_m::prepare_xct(vote));
      EXPECT_EQ(vote, vote_readonly);
      EXPECT_EQ(xct_t::me(), nullptr) << "the read-only vote ends the branch";
      // Every byte below the durable LSN is on disk: the last record is not.
      EXPECT_LE(smlevel_0::log->durable_lsn(), last) << "the read-only commit forced the log";
      if (tail == Tail::all) {
        OK(os_m::begin_xct());
        rid_t r;
        OK(os_m::create_rec(other, vec_t(), 0, vec_t("late", 4), r, serial_t::null));
        OK(os_m::commit_xct());
        EXPECT_GT(smlevel_0::log->durable_lsn(), last);
      }
    });
    env.crash_and_remount();
    env.run([&] {
      OK(os_m::begin_xct());
      EXPECT_FALSE(io_m::is_valid_store(tmp)) << "the temporary store is left";
      stid_t value;
      uint32_t length = sizeof value;
      bool found = false;
      OK(os_m::find_assoc(names, cvec_t(key.data(), key.size()), &value, length, found));
      EXPECT_EQ(found, tail == Tail::all);
      OK(os_m::commit_xct());

      OK(os_m::begin_xct());
      stid_t fresh;
      fill_temp(env.vid, fresh, 3000);
      EXPECT_EQ(read_all(fresh).size(), 3000u);
      OK(os_m::destroy_file(fresh));
      OK(os_m::commit_xct());
    });
  }
}

}  // namespace
