// Room in the log for what restart leaves behind: a prepared transaction
// rebuilt by restart keeps the room its rollback needs while new work fills
// the log, and the checkpoints of every later restart still find room, so a
// store restarted once restarts again.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "base/sm_du_stats.h"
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
    env.options["sm_logsize"] = log_kb;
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

  static std::string index_key(int i) {
    char k[16];
    std::snprintf(k, sizeof k, "k%06d", i);
    return k;
  }

  // A unique index made of keys (in their order), each with elem, in
  // transactions of 50; one the log refuses is tried again once the
  // checkpoint thread (woken by the refusal) has freed room. Then the
  // pages are written and a checkpoint taken: the log holds nothing older
  // than what follows.
  void load_index(stid_t& index, smlevel_0::concurrency_t cc, const std::vector<std::string>& keys,
                  const std::string& elem) {
    load_index(index, cc, keys, [&](const std::string&) { return elem; });
  }
  void load_index(stid_t& index, smlevel_0::concurrency_t cc, const std::vector<std::string>& keys,
                  const std::function<std::string(const std::string&)>& elem_of) {
    ASSERT_FALSE(os_m::begin_xct().is_error());
    ASSERT_FALSE(
        os_m::create_index(env.vid, os_m::t_uni_btree, smlevel_3::t_regular, "b16", cc, index)
            .is_error());
    ASSERT_FALSE(os_m::commit_xct().is_error());
    const int n = static_cast<int>(keys.size());
    for (int at = 0, tries = 0; at < n && tries < 2000; ++tries) {
      ASSERT_FALSE(os_m::begin_xct().is_error());
      w_rc_t rc;
      for (int i = at; i < std::min(n, at + 50) && !rc.is_error(); ++i) {
        rc = os_m::create_assoc(index, vec(keys[i]), vec(elem_of(keys[i])));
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
    ASSERT_FALSE(os_m::force_buffers().is_error());
    smlevel_1::chkpt->take();
  }

  // Whether a scan of the index is refused because it is marked damaged.
  static bool refused_as_damaged(const stid_t& index) {
    W_COERCE(os_m::begin_xct());
    bool refused = false;
    {
      scan_index_i scan(index, smlevel_0::ge, cvec_t::neg_inf, smlevel_0::le, cvec_t::pos_inf,
                        false, smlevel_0::t_cc_file);
      bool eof = false;
      refused = scan.next(eof).err_num() == eBADINDEX;
    }
    W_COERCE(os_m::commit_xct());
    return refused;
  }

  // The index's keys, in scan order, each with its element checked; a
  // scan the index refuses (damaged) fails the test.
  static std::vector<std::string> index_keys(const stid_t& index, const std::string& elem) {
    return index_keys(index, [&](const std::string&) { return elem; });
  }
  static std::vector<std::string> index_keys(
      const stid_t& index, const std::function<std::string(const std::string&)>& elem_of) {
    std::vector<std::string> out;
    W_COERCE(os_m::begin_xct());
    {
      scan_index_i scan(index, smlevel_0::ge, cvec_t::neg_inf, smlevel_0::le, cvec_t::pos_inf,
                        false, smlevel_0::t_cc_file);
      for (;;) {
        bool eof = false;
        const w_rc_t rc = scan.next(eof);
        EXPECT_FALSE(rc.is_error()) << rc;
        if (rc.is_error() || eof) break;
        char k[16], e[4096];
        vec_t kv(k, sizeof k), ev(e, sizeof e);
        uint32_t kl = 0, el = 0;
        W_COERCE(scan.curr(&kv, kl, &ev, el));
        out.emplace_back(k, kl);
        EXPECT_EQ(std::string(e, el), elem_of(out.back()));
      }
    }
    W_COERCE(os_m::commit_xct());
    return out;
  }

  sm_testing::sm_env env;
  const char* pool_kb = "1024";
  const char* log_kb = "2048";
};

// Sixteen frames: a transaction's changes spread over more pages than the
// pool holds, and its rollback writes the pages it changes again.
class LogRoomSmallPoolTest : public LogRoomTest {
 protected:
  LogRoomSmallPoolTest() { pool_kb = "128"; }
};

// The same pool with an 8 MB log: room for a transaction's work and for
// others' after it.
class LogRoomLargeLogTest : public LogRoomSmallPoolTest {
 protected:
  LogRoomLargeLogTest() { log_kb = "8192"; }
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
  std::vector<std::string> all;
  for (int i = 0; i < n; ++i) all.push_back(index_key(i));
  stid_t index;
  env.run([&] {
    load_index(index, smlevel_0::t_cc_kvl, all, elem);
    ASSERT_EQ(index_keys(index, elem), all);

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
    EXPECT_EQ(index_keys(index, elem), all);
  });
  env.crash_and_remount();
  env.run([&] { EXPECT_EQ(index_keys(index, elem), all); });
}

// T1 removes one entry in four of an index (their elements large), its key
// locks leaving the gaps before every fourth entry open; T2, in
// transactions that commit, puts small entries there until the log refuses
// one, filling and splitting the leaves T1 removed from (t_cc_none takes
// no locks at all). T1's abort puts its entries back into leaves others
// filled, which split: new pages, and records of the entries they move,
// that T1's records never counted. Each leaf T1 removes from first keeps
// the room for one split, which the abort's splits use: it completes, and
// the store restarts, with every entry of both there or, where a leaf
// needed more splits than kept and the log had no room for them, the
// index refused as damaged.
TEST_F(LogRoomLargeLogTest, AbortPuttingEntriesBackIntoLeavesOthersFilledKeepsWithinTheLog) {
  constexpr int n = 2400;
  // T1's entries take a good part of a leaf each: put back into a leaf
  // T2 filled, one often splits it.
  const std::string big = pattern(1500), small = pattern(200);
  std::vector<std::string> all;
  for (int i = 0; i < n; ++i) all.push_back(index_key(100 * i));
  std::set<std::string> bigs;
  for (int i = 0; i < n; i += 4) bigs.insert(all[i]);
  const auto elem_of = [&](const std::string& k) { return bigs.count(k) ? big : small; };
  for (const smlevel_0::concurrency_t cc : {smlevel_0::t_cc_kvl, smlevel_0::t_cc_none}) {
    SCOPED_TRACE(cc);
    stid_t index;
    std::vector<std::string> want = all;
    bool damaged = false;
    env.run([&] {
      load_index(index, cc, all, elem_of);
      ASSERT_FALSE(os_m::begin_xct().is_error());
      xct_t* t1 = xct_t::me();
      // Its key locks stay key locks: escalated to the index's store, they
      // would keep T2 out.
      t1->SetEscalationThresholds(xct_t::dontEscalate, xct_t::dontEscalate,
                                  xct_t::dontEscalate);
      // A part of the log: T2 has the rest to fill.
      constexpr int most = 60;
      int removed = 0;
      for (int i = 0; i < n && removed < most; i += 4, ++removed) {
        const w_rc_t rc = os_m::destroy_assoc(index, vec(all[i]), vec(big));
        if (rc.is_error()) {
          EXPECT_EQ(rc.err_num(), eOUTOFLOGSPACE) << rc;
          break;
        }
      }
      EXPECT_EQ(removed, most);
      xct_t::detach_from_me(t1);
      // Into the gap after each entry 4i + 2 of those T1 removed among, in
      // rounds across them.
      int added = 0;
      bool refused = false;
      for (int round = 1; round < 100 && !refused; ++round) {
        for (int i = 2; i < 4 * removed && !refused; i += 200) {
          ASSERT_FALSE(os_m::begin_xct().is_error());
          std::vector<std::string> mine;
          w_rc_t rc;
          for (int j = i; j < std::min(4 * removed, i + 200) && !rc.is_error(); j += 4) {
            mine.push_back(index_key(100 * j + round));
            rc = os_m::create_assoc(index, vec(mine.back()), vec(small));
          }
          if (!rc.is_error()) rc = os_m::commit_xct();
          if (rc.is_error()) {
            ASSERT_EQ(rc.err_num(), eOUTOFLOGSPACE) << rc;
            ASSERT_FALSE(os_m::abort_xct().is_error());
            refused = true;
            break;
          }
          want.insert(want.end(), mine.begin(), mine.end());
          added += static_cast<int>(mine.size());
        }
      }
      EXPECT_TRUE(refused) << "the log never refused the inserts";
      EXPECT_GT(added, removed);
      std::sort(want.begin(), want.end());
      xct_t::attach_to_me(t1);
      // The put-backs split leaves T2 filled: most runs some tens of them,
      // but how many T2 left full depends on the insert at which the log
      // refused it, which the checkpoint thread's timing moves by a
      // transaction or two (in a run where T2 got furthest, none).
      const w_rc_t rc = os_m::abort_xct();
      ASSERT_FALSE(rc.is_error()) << rc;
      // Whole, or refused as damaged: where the put-backs into one leaf
      // needed more than the one split kept for it (T2 filling the gaps
      // further, as the checkpoint thread's timing lets it) and the log
      // had no room beyond the others' reserve, the put-back was refused
      // and the index marked, never left half put back, the store up.
      damaged = refused_as_damaged(index);
      if (!damaged) {
        EXPECT_EQ(index_keys(index, elem_of), want);
      }
    });
    env.crash_and_remount();
    env.run([&] {
      EXPECT_EQ(refused_as_damaged(index), damaged);
      if (!damaged) {
        EXPECT_EQ(index_keys(index, elem_of), want);
      }
      // The log's room comes back for the next case.
      ASSERT_FALSE(os_m::force_buffers().is_error());
      smlevel_1::chkpt->take();
    });
  }
}

// A prepared branch removed the first entries of an index, emptying and
// unlinking leaf after leaf, each unlink keeping room for the splits its
// rollback's put-backs make. Restart rebuilds the branch from its records,
// the room kept with them, so the new work after each restart, filling the
// log to the brim, leaves it: the coordinator's abort then puts every
// entry back, the index whole (not damaged for want of room to split), and
// the store restarts.
TEST_F(LogRoomSmallPoolTest, PreparedBranchKeepsTheRoomOfItsUnlinksAcrossRestarts) {
  constexpr int n = 1200, removed = 160;
  const std::string elem = pattern(200);
  std::vector<std::string> all;
  for (int i = 0; i < n; ++i) all.push_back(index_key(i));
  stid_t index, work;
  env.run([&] {
    load_index(index, smlevel_0::t_cc_kvl, all, elem);
    ASSERT_FALSE(os_m::begin_xct().is_error());
    ASSERT_FALSE(
        os_m::create_file(env.vid, work, smlevel_3::t_regular, serial_t::null, 0).is_error());
    ASSERT_FALSE(os_m::commit_xct().is_error());
    prepared_branch(9, [&] {
      for (int i = 0; i < removed; ++i) {
        const w_rc_t rc = os_m::destroy_assoc(index, vec(all[i]), vec(elem));
        ASSERT_FALSE(rc.is_error()) << i << " " << rc;
      }
    });
  });
  // Only the first fill finds room: the branch holds the log's oldest
  // partition since.
  restarts_prepared(2, [&](int restart) {
    const int committed = fill_log(work);
    if (restart == 0) {
      EXPECT_GT(committed, 0);
    }
  });
  env.run([&] {
    abort_prepared(9);
    EXPECT_EQ(index_keys(index, elem), all);
  });
  env.crash_and_remount();
  env.run([&] { EXPECT_EQ(index_keys(index, elem), all); });
}

}  // namespace
