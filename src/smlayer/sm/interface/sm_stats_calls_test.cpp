// os_m's statistics gathering, the rows it gives the system views and the
// debugger dumps, over a whole storage manager.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <utility>

#include "base/sm_stats_info.h"
#include "buffer/bf.h"
#include "buffer/bf_core.h"
#include "interface/sm.h"
#include "lock/lock.h"
#include "sthread_stats.h"
#include "testing/sm_test_env.h"
#include "testing/sm_test_thread.h"
#include "vtable_info.h"

namespace {
namespace sm_stats_calls_tests {

// Compares the raw bytes of the whole record with a freshly built one, so every counter in it
// takes part, including those the tests never name.
bool all_zero(const sm_stats_info_t& s) {
  const sm_stats_info_t zero;
  return std::memcmp(&s, &zero, sizeof s) == 0;
}

// A whole storage manager; the process's statistics are put back after
// every test, so that the counts other tests take in the same process stay
// theirs.
class OsmStats : public ::testing::Test {
 protected:
  // The copies are taken before the storage manager starts, so whatever its start-up counts is
  // undone along with the test's own counts.
  void SetUp() override {
    _saved = *smlevel_0::stats;
    _saved_sthread = SthreadStats;
    env.start();
  }
  void TearDown() override {
    // The stop comes before the copies go back: anything shutdown counts lands in the live
    // statistics and is then overwritten.
    env.stop(true);
    *smlevel_0::stats = _saved;
    SthreadStats = _saved_sthread;
  }

  sm_testing::sm_env env;
  sm_stats_info_t _saved;
  sthread_stats _saved_sthread;
};

// Both kinds of gathering are tried on known counts. The copy must hold the same values either
// way; the second argument decides whether the live counters survive it.
TEST_F(OsmStats, GatherCopiesAndResetClearsTheProcessCounters) {
  smlevel_0::stats->sm.bf_prefetches = 11;
  smlevel_0::stats->summary_thread.lock_deadlock_cnt = 2;
  smlevel_0::stats->summary_2pc.c_retrans = 4;
  SthreadStats.ctxsw = 9;
  sm_stats_info_t s;
  ASSERT_FALSE(os_m::gather_stats(s, false).is_error());
  EXPECT_EQ(s.sm.bf_prefetches, 11u);
  EXPECT_EQ(smlevel_0::stats->sm.bf_prefetches, 11u);
  EXPECT_EQ(SthreadStats.ctxsw, 9u);

  // With the reset asked for, the copy still carries the old counts (11, 2 and 4), and the live
  // record is cleared as a whole. The thread package's SthreadStats lies outside that record and
  // must be cleared with it.
  ASSERT_FALSE(os_m::gather_stats(s, true).is_error());
  EXPECT_EQ(s.sm.bf_prefetches, 11u);
  EXPECT_EQ(s.summary_thread.lock_deadlock_cnt, 2u);
  EXPECT_EQ(s.summary_2pc.c_retrans, 4u);
  EXPECT_TRUE(all_zero(*smlevel_0::stats));
  EXPECT_EQ(SthreadStats.ctxsw, 0u);

  // Only what is counted after the reset shows in the next copy.
  smlevel_0::stats->sm.log_chkpt_cnt += 1;
  smlevel_0::stats->summary_2pc.s_aborted += 5;
  sm_stats_info_t s2;
  ASSERT_FALSE(os_m::gather_stats(s2, false).is_error());
  sm_stats_info_t want;
  want.sm.log_chkpt_cnt = 1;
  want.summary_2pc.s_aborted = 5;
  // The whole record is compared, so a counter that survived the reset, or one that gathering
  // itself bumped, fails here too.
  EXPECT_EQ(std::memcmp(&s2, &want, sizeof want), 0);
}

TEST_F(OsmStats, GatherXctStatsAddsTheThreadsCountersToTheTransactionsRecord) {
  env.run([] {
    sm_stats_info_t out;
    // Without a transaction attached to the thread there is nothing to gather from, and the call
    // says so with an error.
    EXPECT_EQ(os_m::gather_xct_stats(out).err_num(), eNOTRANS);

    // The transaction counts into this record, which the caller allocates. The commit hands the
    // same pointer back through its argument, and the test then deletes it.
    auto* record = new sm_stats_info_t;
    ASSERT_FALSE(os_m::begin_xct(record, WAIT_FOREVER).is_error());
    smthread_t::me()->thread_stats().rec_pin_cnt += 6;
    ASSERT_FALSE(os_m::gather_xct_stats(out, false).is_error());
    EXPECT_EQ(out.summary_thread.rec_pin_cnt, 6u);
    // The counters moved: the thread starts again from zero.
    EXPECT_EQ(smthread_t::me()->thread_stats().rec_pin_cnt, 0u);
    EXPECT_EQ(record->summary_thread.rec_pin_cnt, 6u);

    // One more pin after the 6 already moved: gathering adds the thread's 1 to the record's 6, so
    // the copy shows 7. The reset clears the record only after the copy is made.
    smthread_t::me()->thread_stats().rec_pin_cnt += 1;
    ASSERT_FALSE(os_m::gather_xct_stats(out, true).is_error());
    EXPECT_EQ(out.summary_thread.rec_pin_cnt, 7u);
    EXPECT_TRUE(all_zero(*record));

    sm_stats_info_t* back = nullptr;
    ASSERT_FALSE(os_m::commit_xct(back).is_error());
    EXPECT_EQ(back, record);
    delete back;
  });
}

// A transaction begun without a statistics record has nowhere to add the thread's counters.
// Gathering then succeeds without writing to the output, even when a reset is asked for.
TEST_F(OsmStats, GatherXctStatsWithoutARecordLeavesTheCopyAlone) {
  env.run([] {
    ASSERT_FALSE(os_m::begin_xct().is_error());
    smthread_t::me()->thread_stats().rec_pin_cnt += 2;
    sm_stats_info_t out;
    // A marker value: had the call written a zeroed or gathered record over the output, 123 would
    // be gone.
    out.sm.vol_reads = 123;
    ASSERT_FALSE(os_m::gather_xct_stats(out, true).is_error());
    EXPECT_EQ(out.sm.vol_reads, 123u);
    EXPECT_EQ(out.summary_thread.rec_pin_cnt, 0u);
    ASSERT_FALSE(os_m::abort_xct().is_error());
  });
}

TEST_F(OsmStats, StatsRowHoldsTheProcessCountersInOrder) {
  // Every counter distinct, so each cell shows which counter it holds.
  smlevel_0::stats->sm = sm_stats_t();
  smlevel_0::stats->sm.bf_one_page_write = 17;
  smlevel_0::stats->sm.bf_two_page_write = 18;
  // Larger than a signed 32-bit integer can hold; printed as one, it would come out as -294967296.
  smlevel_0::stats->sm.vol_reads = 4000000000u;
  smlevel_0::stats->sm.log_chkpt_cnt = 3;
  vtable_info_array_t t;
  ASSERT_FALSE(os_m::stats_collect(t).is_error());
  ASSERT_EQ(t.quant(), 1);
  const vtable_info_t& row = t[0];
  ASSERT_EQ(row.n(), 56);
  EXPECT_STREQ(row[0], "17");
  EXPECT_STREQ(row[1], "18");
  // A counter that is zero prints as "0", unlike the cells past the last counter, which are empty
  // strings.
  EXPECT_STREQ(row[2], "0");
  EXPECT_STREQ(row[23], "4000000000");
  EXPECT_STREQ(row[31], "3");
  for (int i = 32; i < 56; ++i) EXPECT_STREQ(row[i], "") << i;
}

TEST_F(OsmStats, RowTablesOfTransactionsAndThreads) {
  env.run([] {
    ASSERT_FALSE(os_m::begin_xct().is_error());
    vtable_info_array_t xcts;
    ASSERT_FALSE(os_m::xct_collect(xcts).is_error());
    ASSERT_EQ(xcts.quant(), 1);
    EXPECT_EQ(xcts[0].n(), 6);
    EXPECT_STREQ(xcts[0][0], "1");  // threads attached

    vtable_info_array_t threads;
    ASSERT_FALSE(os_m::thread_collect(threads).is_error());
    ASSERT_GE(threads.quant(), 1);
    EXPECT_EQ(threads[0].n(), 140);

    vtable_info_array_t locks;
    ASSERT_FALSE(os_m::lock_collect(locks).is_error());
    // Beginning a transaction takes no lock, so the table is still empty. The volume lock that
    // follows adds exactly one row.
    EXPECT_EQ(locks.quant(), 0);
    ASSERT_FALSE(smlevel_0::lm->lock(lockid_t(vid_t(3)), SH, t_long, WAIT_FOREVER).is_error());
    ASSERT_FALSE(os_m::lock_collect(locks).is_error());
    ASSERT_EQ(locks.quant(), 1);
    EXPECT_EQ(locks[0].n(), 6);
    ASSERT_FALSE(os_m::abort_xct().is_error());
  });
}

TEST_F(OsmStats, RowTablesOfVolumesFramesAndFactories) {
  vtable_info_array_t vols;
  // An ASSERT inside the lambda returns from the lambda alone, so the checks after the run still
  // execute.
  env.run([&] { ASSERT_FALSE(os_m::io_collect(vols).is_error()); });
  EXPECT_EQ(vols.quant(), 0);
  env.make_volume();
  env.run([&] {
    ASSERT_FALSE(os_m::io_collect(vols).is_error());
    ASSERT_EQ(vols.quant(), 1);
    EXPECT_EQ(vols.filled_count(), 1);
    EXPECT_EQ(vols[0].n(), 5);
    EXPECT_EQ(vols[0][0], std::to_string(env.vid));

    vtable_info_array_t frames;
    ASSERT_FALSE(os_m::bp_collect(frames).is_error());
    ASSERT_GE(frames.quant(), 1);  // at least the new volume's pages
    EXPECT_EQ(frames[0].n(), 5);

    vtable_info_array_t factories, histograms;
    ASSERT_FALSE(os_m::class_factory_collect(factories).is_error());
    ASSERT_FALSE(os_m::class_factory_collect_histogram(histograms).is_error());
    ASSERT_GE(factories.quant(), 1);  // the totals row
    EXPECT_EQ(factories[0].n(), 16);
    EXPECT_EQ(histograms.quant(), factories.quant());
  });
}

TEST_F(OsmStats, DumpLocksPrintsTheTableOrSaysThereIsNone) {
  std::ostringstream want;
  // The expected text is taken straight from the lock manager. The table must not change between
  // this dump and the captured one.
  smlevel_0::lm->dump(want);
  testing::internal::CaptureStdout();
  sm_dumplocks();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), want.str());

  lock_m* lm = smlevel_0::lm;
  // The debugger entry point has to cope with a storage manager that is not up. The pointer is put
  // back below, so that TearDown stops the manager with its lock manager in place.
  smlevel_0::lm = nullptr;
  testing::internal::CaptureStdout();
  sm_dumplocks();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "no smlevel_0::lm\n");
  smlevel_0::lm = lm;
}

TEST_F(OsmStats, DumpEntryPointsPrintWhatTheDumpsWrite) {
  env.make_volume();
  env.run([&] {
    const int vid = env.vid;
    std::ostringstream exts, stores, xcts, buffers;
    ASSERT_FALSE(os_m::dump_exts(exts, env.vid, 0, 20).is_error());
    ASSERT_FALSE(os_m::dump_stores(stores, env.vid, 0, 5).is_error());
    xct_t::dump(xcts);
    bf_m::dump(buffers);
    // Guards against an empty match: if these dumps wrote nothing, the comparisons below would
    // pass without showing anything.
    ASSERT_FALSE(exts.str().empty());
    ASSERT_FALSE(stores.str().empty());
    const struct {
      std::function<void()> call;
      std::string want;
    } cases[] = {
        {[&] { sm_dumpexts(vid, 0, 20); }, exts.str()},
        {[&] { sm_dumpstores(vid, 0, 5); }, stores.str()},
        {[] { sm_dumpxcts(); }, xcts.str()},
        {[] { sm_dumpbuffers(); }, buffers.str()},
        // An error of the dump is dropped: an unmounted volume prints
        // nothing and returns.
        {[] { sm_dumpexts(99, 0, 20); }, ""},
    };
    for (const auto& c : cases) {
      testing::internal::CaptureStdout();
      c.call();
      EXPECT_EQ(testing::internal::GetCapturedStdout(), c.want);
    }
  });
}

TEST_F(OsmStats, BinaryRowsOfLocksAndFramesMatchTheTextRows) {
  env.make_volume();
  env.run([&] {
    ASSERT_FALSE(os_m::begin_xct().is_error());
    // Odd stores are locked SH and even ones EX, 15 of each, so the rows differ in mode as well as
    // in name.
    for (uint32_t s = 1; s <= 30; ++s) {
      ASSERT_FALSE(
          smlevel_0::lm->lock(lockid_t(stid_t(env.vid, s)), s % 2 ? SH : EX, t_medium, WAIT_FOREVER)
              .is_error());
    }
    vtable_info_array_t text;
    std::vector<lock_row_t> rows;
    ASSERT_FALSE(os_m::lock_collect(text).is_error());
    ASSERT_FALSE(os_m::lock_collect(rows).is_error());
    ASSERT_EQ(static_cast<int>(rows.size()), text.filled_count());
    // At least 30, not exactly: locks on the stores' ancestors may have rows of their own.
    ASSERT_GE(rows.size(), 30u);
    // Rows are paired by index, which needs both walks to go in the same order over an unchanged
    // table.
    for (size_t i = 0; i < rows.size(); ++i) {
      const vtable_info_t& c = text[static_cast<int>(i)];
      EXPECT_EQ(rows[i].name_text(), c[0]);
      EXPECT_STREQ(rows[i].mode_text(), c[1]);
      EXPECT_STREQ(rows[i].duration_text(), c[2]);
      EXPECT_EQ(std::to_string(rows[i].children), c[3]);
      EXPECT_EQ(std::to_string(rows[i].tid.high) + "." + std::to_string(rows[i].tid.low), c[4]);
      EXPECT_STREQ(rows[i].status_text(), c[5]);
    }

    vtable_info_array_t frameText;
    std::vector<bf_frame_row_t> frames;
    ASSERT_FALSE(os_m::bp_collect(frameText).is_error());
    ASSERT_FALSE(os_m::bp_collect(frames).is_error());
    ASSERT_EQ(static_cast<int>(frames.size()), frameText.filled_count());
    ASSERT_GE(frames.size(), 1u);
    for (size_t i = 0; i < frames.size(); ++i) {
      const vtable_info_t& c = frameText[static_cast<int>(i)];
      const bf_frame_row_t& f = frames[i];
      EXPECT_EQ("p(" + std::to_string(f.vol) + "." + std::to_string(f.store) + "." +
                    std::to_string(f.page) + ")",
                c[0]);
      EXPECT_EQ(std::to_string(f.pin_cnt), c[1]);
      EXPECT_STREQ(f.latch_text(), c[2]);
      EXPECT_STREQ(f.dirty ? "true" : "false", c[3]);
      EXPECT_STREQ(f.hot ? "true" : "false", c[4]);
    }
    ASSERT_FALSE(os_m::abort_xct().is_error());
  });
}

// The binary walk yields after a few thousand rows; locks taken meanwhile
// by another transaction land in buckets still to come and outgrow the
// rows' first capacity, which the walk doubles outside the mutexes,
// walking that bucket again: no request twice, none of the holder's lost.
TEST_F(OsmStats, TheBinaryLockWalkGrowsWhenLocksComeDuringItsYields) {
  env.run([&] {
    constexpr uint32_t kHeld = 5000;
    // Constructing the transaction attaches it to this thread, so the locks below are requested in
    // its name.
    xct_t* holder = new xct_t(nullptr, WAIT_FOREVER);
    for (uint32_t i = 0; i < kHeld; ++i) {
      ASSERT_FALSE(smlevel_0::lm->lock(lockid_t(lockid_t::user2_t(1, i)), SH, t_long, WAIT_FOREVER)
                       .is_error());
    }
    bool added = false;
    fn_smthread other([&] {
      xct_t* x = new xct_t(nullptr, WAIT_FOREVER);
      for (uint32_t i = 0; i < kHeld; ++i) {
        EXPECT_FALSE(
            smlevel_0::lm->lock(lockid_t(lockid_t::user2_t(2, i)), SH, t_long, WAIT_FOREVER)
                .is_error());
      }
      // Tells the main thread that all 5000 locks are in, then keeps this transaction alive,
      // yielding, until the checks are done and the flag is cleared.
      added = true;
      while (added) sthread_t::yield();
      // The locks go first, while the transaction is still attached; only then is it detached and
      // deleted. The holder is taken down in the same order.
      EXPECT_FALSE(smlevel_0::lm->unlock_duration(t_long, true, false).is_error());
      xct_t::detach_from_me(x);
      delete x;
    });
    ASSERT_FALSE(other.fork().is_error());
    std::vector<lock_row_t> rows;
    ASSERT_FALSE(os_m::lock_collect(rows).is_error());
    // The flag is set only after the other thread's last lock, so seeing it here shows that the
    // walk gave way long enough for all of them.
    EXPECT_TRUE(added);
    std::set<std::pair<std::string, uint32_t>> seen;
    size_t mine = 0;
    for (const lock_row_t& r : rows) {
      // A lock name may appear once per transaction, hence the pair. A bucket walked again without
      // dropping its first rows would fail to insert here.
      EXPECT_TRUE(seen.emplace(r.name_text(), r.tid.low).second) << r.name_text();
      // The holder's own locks (its intention lock on their parent aside).
      mine += r.tid == holder->tid() && r.name_text().rfind("L(u2(1,", 0) == 0;
    }
    EXPECT_EQ(mine, kHeld);
    // Some of the other transaction's locks fell in buckets the walk had
    // not reached: more rows than the first capacity held.
    EXPECT_GT(rows.size(), size_t{kHeld} + 16);
    // At most 10000 rows, though the two transactions hold 10000 locks and their intention locks
    // besides: some of the later locks fell in buckets already passed.
    EXPECT_LT(rows.size(), size_t{2 * kHeld} + 1);
    // Must come before the wait, since the other thread loops until the flag is cleared.
    added = false;
    ASSERT_FALSE(other.wait().is_error());
    ASSERT_FALSE(smlevel_0::lm->unlock_duration(t_long, true, false).is_error());
    xct_t::detach_from_me(holder);
    delete holder;
  });
}

}  // namespace sm_stats_calls_tests
}  // namespace
