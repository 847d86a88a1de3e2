// Room in the log for what restart leaves behind: a prepared transaction
// rebuilt by restart keeps the room its rollback needs while new work fills
// the log, and the checkpoints of every later restart still find room, so a
// store restarted once restarts again.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "interface/pin.h"
#include "interface/scan.h"
#include "interface/scan_index.h"
#include "interface/sm.h"
#include "log/log.h"
#include "recovery/chkpt.h"
#include "testing/file_test_util.h"
#include "testing/scan_test_util.h"
#include "testing/sm_test_env.h"
#include "vec_t.h"
#include "xct/xct.h"
#include "xct/xct_impl.h"

namespace {

using file_testing::pattern;
using scan_testing::vec;

gtid_t global_id(uint8_t n) {
  gtid_t g;
  g.set_length(1);
  *g.data_at_offset(0) = n;
  return g;
}

class LogRoomTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A 2 MB log (eight partitions of 256 KB): a prepared transaction's
    // rollback is a good part of it.
    env.options["sm_logsize"] = "2048";
    env.options["sm_bufpoolsize"] = pool_kb;
    env.start();
    env.make_volume();
  }

  // Files made and committed, one record in each.
  std::vector<stid_t> files(int n) {
    std::vector<stid_t> out(n);
    EXPECT_FALSE(os_m::begin_xct().is_error());
    for (stid_t& fid : out) {
      EXPECT_FALSE(
          os_m::create_file(env.vid, fid, smlevel_3::t_regular, serial_t::null, 0).is_error());
      rid_t rid;
      EXPECT_FALSE(create(fid, "kept", rid).is_error());
    }
    EXPECT_FALSE(os_m::commit_xct().is_error());
    return out;
  }

  // Records of 600 bytes made in turn in each of fids, n of them or, with
  // n 0, until the log refuses one; the number made.
  static int spread(const std::vector<stid_t>& fids, int n = 0) {
    int made = 0;
    for (;; ++made) {
      if (n != 0 && made == n) break;
      rid_t rid;
      const w_rc_t rc = create(fids[made % fids.size()], pattern(600, made), rid);
      if (rc.is_error()) {
        EXPECT_EQ(rc.err_num(), eOUTOFLOGSPACE) << rc;
        break;
      }
    }
    return made;
  }

  int64_t space_left() {
    smlevel_0::log->compute_space();
    return smlevel_0::log->space_left();
  }

  // A branch of global transaction id that does work, votes to commit and
  // is left prepared, its log forced, for a coordinator that never answers.
  static void prepared_branch(uint8_t id, const std::function<void()>& work) {
    ASSERT_FALSE(os_m::begin_xct().is_error());
    ASSERT_FALSE(os_m::enter_2pc(global_id(id)).is_error());
    server_handle_t coordinator;
    coordinator.set_length(1);
    ASSERT_FALSE(os_m::set_coordinator(coordinator).is_error());
    work();
    vote_t vote = vote_bad;
    ASSERT_FALSE(os_m::prepare_xct(vote).is_error());
    ASSERT_EQ(vote, vote_commit);
    xct_t::detach_from_me(xct_t::me());
    ASSERT_FALSE(os_m::sync_log().is_error());
  }

  // The coordinator's abort of the prepared branch of id.
  static void abort_prepared(uint8_t id) {
    tid_t tid;
    ASSERT_FALSE(os_m::recover_2pc(global_id(id), false, tid).is_error());
    const w_rc_t rc = os_m::abort_xct();
    ASSERT_FALSE(rc.is_error()) << rc;
  }

  // n crashes and restarts with one branch prepared throughout; after
  // each, then(restart) on a storage-manager thread.
  void restarts_prepared(int n, const std::function<void(int)>& then) {
    for (int restart = 0; restart < n; ++restart) {
      SCOPED_TRACE(restart);
      env.crash_and_remount();
      env.run([&] {
        int count = 0;
        ASSERT_FALSE(os_m::query_prepared_xct(count).is_error());
        ASSERT_EQ(count, 1);
        then(restart);
      });
    }
  }

  // Each of fids holds its record of files() alone.
  static void expect_kept(const std::vector<stid_t>& fids) {
    for (const stid_t& fid : fids) EXPECT_EQ(bodies(fid), std::vector<std::string>{"kept"});
  }

  static w_rc_t create(const stid_t& fid, const std::string& body, rid_t& rid) {
    return os_m::create_rec(fid, vec_t(), 0, vec_t(body.data(), body.size()), rid, serial_t::null);
  }

  // Commits transactions that each make and drop records (some 60 KB of
  // log) until the log refuses one (it is aborted) or `most` have
  // committed; the number committed.
  int fill_log(const stid_t& fid, int most = 2000) {
    int committed = 0;
    for (int t = 0; t < most; ++t) {
      EXPECT_FALSE(os_m::begin_xct().is_error());
      w_rc_t rc;
      for (int i = 0; i < 20 && !rc.is_error(); ++i) {
        rid_t rid;
        rc = create(fid, pattern(1500, i), rid);
        if (!rc.is_error()) rc = os_m::destroy_rec(rid);
      }
      if (rc.is_error()) {
        EXPECT_EQ(rc.err_num(), eOUTOFLOGSPACE) << rc;
        EXPECT_FALSE(os_m::abort_xct().is_error());
        return committed;
      }
      const w_rc_t c = os_m::commit_xct();
      if (c.is_error()) {
        EXPECT_EQ(c.err_num(), eOUTOFLOGSPACE) << c;
        EXPECT_FALSE(os_m::abort_xct().is_error());
        return committed;
      }
      ++committed;
    }
    if (most == 2000) ADD_FAILURE() << "the log never filled";
    return committed;
  }

  // The bodies of the file's records, in scan order.
  static std::vector<std::string> bodies(const stid_t& fid) {
    std::vector<std::string> out;
    W_COERCE(os_m::begin_xct());
    {
      scan_file_i scan(fid);
      for (;;) {
        pin_i* pin = nullptr;
        bool eof = false;
        W_COERCE(scan.next(pin, 0, eof));
        if (eof || pin == nullptr) break;
        out.emplace_back(pin->body(), pin->length());
      }
    }
    W_COERCE(os_m::commit_xct());
    return out;
  }

  sm_testing::sm_env env;
  const char* pool_kb = "1024";
};

// Sixteen frames: a transaction's changes spread over more pages than the
// pool holds, and its rollback writes the pages it changes again.
class LogRoomSmallPoolTest : public LogRoomTest {
 protected:
  LogRoomSmallPoolTest() { pool_kb = "128"; }
};

// The prepared branch's rollback (several hundred KB of log) waits through
// restarts, each followed by new work that fills the log to the brim; the
// coordinator's abort then finds its room, and the store still restarts.
TEST_F(LogRoomTest, PreparedBranchRebuiltByRestartsRollsBackAfterTheLogFilled) {
  // The new work goes to a file of its own: the prepared branch's locks
  // would hold it up in the branch's file.
  stid_t fid, work;
  std::vector<std::string> kept;
  env.run([&] {
    ASSERT_FALSE(os_m::begin_xct().is_error());
    ASSERT_FALSE(
        os_m::create_file(env.vid, fid, smlevel_3::t_regular, serial_t::null, 0).is_error());
    ASSERT_FALSE(
        os_m::create_file(env.vid, work, smlevel_3::t_regular, serial_t::null, 0).is_error());
    for (int i = 0; i < 4; ++i) {
      rid_t rid;
      kept.push_back(pattern(100, 1000 + i));
      ASSERT_FALSE(create(fid, kept.back(), rid).is_error());
    }
    ASSERT_FALSE(os_m::commit_xct().is_error());

    prepared_branch(9, [&] {
      for (int i = 0; i < 600; ++i) {
        rid_t rid;
        const w_rc_t rc = create(fid, pattern(600, i), rid);
        ASSERT_FALSE(rc.is_error()) << i << " " << rc;
      }
    });
  });

  restarts_prepared(8, [&](int restart) {
    // Only the first fill finds room: the branch holds the log's oldest
    // partition since, and fill_log checks that the log refused.
    const int committed = fill_log(work);
    if (restart == 0) {
      EXPECT_GT(committed, 0);
    }
    ASSERT_FALSE(os_m::sync_log().is_error());
  });

  env.run([&] {
    abort_prepared(9);
    EXPECT_EQ(bodies(fid), kept);
  });
  env.crash_and_remount();
  env.run([&] {
    int count = 0;
    ASSERT_FALSE(os_m::query_prepared_xct(count).is_error());
    EXPECT_EQ(count, 0);
    EXPECT_EQ(bodies(fid), kept);
    // The log has its room back: new work goes through again, at once or
    // once the checkpoint thread (woken by a refusal) has freed it, and
    // three times the log's size of it passes.
    int committed = 0;
    for (int i = 0; i < 100 && committed < 100; ++i) {
      committed += fill_log(work, 100 - committed);
      if (committed < 100) ::usleep(50 * 1000);
    }
    EXPECT_EQ(committed, 100) << smlevel_0::log->space_left();
  });
}

// The rollback of a transaction whose records lie in turn on 24 pages, in a
// pool of 16 frames: each page it changes again was written since it last
// came to it, and goes out again. It logs one image of each page (the pool
// keeps a page's latest image after its frame goes), which the reserve
// counts; an image for each time the page went out took the log past its
// end ("out of log space" in the abort, the store stopped).
TEST_F(LogRoomSmallPoolTest, RollbackOfChangesSpreadOverMorePagesThanThePoolFindsItsRoom) {
  std::vector<stid_t> fids;
  env.run([&] {
    fids = files(24);
    ASSERT_FALSE(os_m::begin_xct().is_error());
    EXPECT_GT(spread(fids), 24 * 4);
    const w_rc_t rc = os_m::abort_xct();
    ASSERT_FALSE(rc.is_error()) << rc;
    expect_kept(fids);
  });
  env.crash_and_remount();
  env.run([&] {
    expect_kept(fids);
    // And the log has room for new work again.
    ASSERT_FALSE(os_m::begin_xct().is_error());
    EXPECT_EQ(spread(fids, 100), 100);
    ASSERT_FALSE(os_m::commit_xct().is_error());
  });
}

// A prepared branch whose pages the small pool wrote (each with its image)
// holds the log's oldest partition, new work has filled the log, and the
// store restarts again and again before the coordinator answers. Each
// restart rebuilds those pages from their images and writes them out; the
// images they were rebuilt from still serve, so a restart logs no new ones.
// Logging them anew took the log's room restart after restart, until a
// restart itself stopped on "out of log space".
TEST_F(LogRoomSmallPoolTest, RestartsWhileAPreparedBranchHoldsAFullLogLogNoImagesAgain) {
  std::vector<stid_t> fids;
  stid_t work;
  env.run([&] {
    fids = files(8);
    ASSERT_FALSE(os_m::begin_xct().is_error());
    ASSERT_FALSE(
        os_m::create_file(env.vid, work, smlevel_3::t_regular, serial_t::null, 0).is_error());
    ASSERT_FALSE(os_m::commit_xct().is_error());
    prepared_branch(7, [&] { ASSERT_EQ(spread(fids, 400), 400); });
  });
  env.crash_and_remount();
  env.run([&] {
    fill_log(work);
    ASSERT_FALSE(os_m::sync_log().is_error());
  });
  int64_t before = 0;
  restarts_prepared(8, [&](int restart) {
    // The first restart may still write pages the fill left dirty.
    const int64_t left = space_left();
    if (restart > 0) {
      EXPECT_LT(before - left, 4 * int64_t{xct_impl::image_bytes});
    }
    before = left;
  });
  env.run([&] {
    abort_prepared(7);
    expect_kept(fids);
  });
  env.crash_and_remount();
  env.run([&] { expect_kept(fids); });
}

// A transaction removes the entries of a B+-tree index in their order until
// the log refuses one, emptying and unlinking leaf after leaf. Its abort
// puts the entries back into the leaves beside the gap, which split about
// twice for each leaf unlinked: new pages, and records of the entries they
// move, that the entries' own records never counted. Without the room
// each unlink keeps for that, the abort took the log past its end ("out
// of log space", the store stopped). The tree is whole after the abort and
// after a crash.
TEST_F(LogRoomSmallPoolTest, AbortOfRemovalsThatEmptiedLeavesFindsRoomForItsSplits) {
  constexpr int n = 3000;
  const std::string elem = pattern(200);
  const auto key = [](int i) {
    char k[16];
    std::snprintf(k, sizeof k, "k%06d", i);
    return std::string(k);
  };
  // The index's keys, in scan order, each with its element checked.
  const auto keys = [&](const stid_t& index) {
    std::vector<std::string> out;
    W_COERCE(os_m::begin_xct());
    {
      scan_index_i scan(index, smlevel_0::ge, cvec_t::neg_inf, smlevel_0::le, cvec_t::pos_inf,
                        false, smlevel_0::t_cc_file);
      for (;;) {
        bool eof = false;
        W_COERCE(scan.next(eof));
        if (eof) break;
        char k[16], e[256];
        vec_t kv(k, sizeof k), ev(e, sizeof e);
        uint32_t kl = 0, el = 0;
        W_COERCE(scan.curr(&kv, kl, &ev, el));
        EXPECT_EQ(std::string(e, el), elem);
        out.emplace_back(k, kl);
      }
    }
    W_COERCE(os_m::commit_xct());
    return out;
  };
  std::vector<std::string> all;
  for (int i = 0; i < n; ++i) all.push_back(key(i));
  stid_t index;
  env.run([&] {
    ASSERT_FALSE(os_m::begin_xct().is_error());
    ASSERT_FALSE(os_m::create_index(env.vid, os_m::t_uni_btree, smlevel_3::t_regular, "b16", index)
                     .is_error());
    ASSERT_FALSE(os_m::commit_xct().is_error());
    // In transactions of 50; one the log refuses is tried again once the
    // checkpoint thread (woken by the refusal) has freed room.
    for (int at = 0, tries = 0; at < n && tries < 2000; ++tries) {
      ASSERT_FALSE(os_m::begin_xct().is_error());
      w_rc_t rc;
      for (int i = at; i < std::min(n, at + 50) && !rc.is_error(); ++i) {
        rc = os_m::create_assoc(index, vec(all[i]), vec(elem));
      }
      if (!rc.is_error()) rc = os_m::commit_xct();
      if (rc.is_error()) {
        ASSERT_EQ(rc.err_num(), eOUTOFLOGSPACE) << rc;
        ASSERT_FALSE(os_m::abort_xct().is_error());
        ::usleep(20 * 1000);
        continue;
      }
      at += 50;
    }
    ASSERT_EQ(keys(index), all);
    // The log holds nothing older than the removals: no checkpoint frees
    // room while their abort runs.
    ASSERT_FALSE(os_m::force_buffers().is_error());
    smlevel_1::chkpt->take();

    ASSERT_FALSE(os_m::begin_xct().is_error());
    int removed = 0;
    for (; removed < n; ++removed) {
      const w_rc_t rc = os_m::destroy_assoc(index, vec(all[removed]), vec(elem));
      if (rc.is_error()) {
        EXPECT_EQ(rc.err_num(), eOUTOFLOGSPACE) << rc;
        break;
      }
    }
    EXPECT_LT(removed, n) << "the log never refused a removal";
    // Leaves enough for the splits to matter: a leaf holds some twenty
    // (the inserts in key order left them half full).
    EXPECT_GT(removed, 200);
    const w_rc_t rc = os_m::abort_xct();
    ASSERT_FALSE(rc.is_error()) << rc;
    EXPECT_EQ(keys(index), all);
  });
  env.crash_and_remount();
  env.run([&] { EXPECT_EQ(keys(index), all); });
}

}  // namespace
