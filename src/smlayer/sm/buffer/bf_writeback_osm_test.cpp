// Write-back seen from a lone client of the whole storage manager: its
// one-record commits cost one log write and one sync each while few of the
// pool's frames are dirty, and past the cleaners' threshold the pages go out
// in batches, a batch of page images to one log force.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "base/sm_stats_info.h"
#include "buffer/bf.h"
#include "interface/sm.h"
#include "log/log.h"
#include "log/log_io.h"
#include "recovery/chkpt.h"
#include "testing/sm_test_env.h"
#include "vec_t.h"

namespace {

using sm_testing::sm_env;

// What a run of commits cost: the log's syncs, writes and hand-offs to a
// helper thread, the pages written, the cleaners' sweeps.
struct io_counts {
  io_counts()
      : syncs(log_io::sync_count()),
        handoffs(log_io::handoff_count()),
        log_writes(log_m::stats.writes),
        pages(smlevel_0::stats->sm.vol_blks_written),
        sweeps(smlevel_0::stats->sm.bf_cleaner_sweeps),
        whole_forces(smlevel_0::stats->sm.bf_log_flush_all),
        chkpts(smlevel_0::stats->sm.log_chkpt_cnt),
        partition(smlevel_0::log->curr_lsn().hi()) {}
  uint64_t syncs, handoffs;
  uint32_t log_writes;
  uint64_t pages;
  uint32_t sweeps, whole_forces, chkpts;
  uint32_t partition;  // of the log's end
};

// Lets the cleaners and the checkpoint thread finish what they were woken
// for, so that what follows is measured alone.
void settle_background() {
  const auto idle = [] {
    w_list_i<bf_cleaner_i> i(*bf_m::_cleaner_threads);
    while (bf_cleaner_i* c = i.next()) {
      auto* t = dynamic_cast<bf_cleaner_thread_t*>(c);
      if (t && !t->is_idle()) return false;
    }
    const chkpt_thread_t* k = smlevel_1::chkpt ? smlevel_1::chkpt->thread() : nullptr;
    return k == nullptr || k->is_idle();
  };
  // The cleaners write through the disk helper: wait in steps of 1 ms,
  // for at most 30 seconds.
  for (int i = 0; i < 30000 && !idle(); ++i) sthread_t::me()->sleep(1);
  ASSERT_TRUE(idle());
}

class BfWriteBack : public ::testing::Test {
 protected:
  void SetUp() override {
    env.options["sm_backgroundflush"] = "yes";
    // 128 frames: past 64 dirty ones the kicks start to gather, and 32 of
    // them wake the cleaner.
    env.options["sm_bufpoolsize"] = "1024";
    env.start();
    env.make_volume();
    // Records of 5000 bytes, one a page, each commit changes one of them.
    env.run([&] {
      ASSERT_FALSE(os_m::begin_xct().is_error());
      ASSERT_FALSE(
          os_m::create_file(env.vid, file, smlevel_3::t_regular, serial_t::null, 0).is_error());
      const std::string body(5000, 'r');
      std::set<uint32_t> pages;
      for (int i = 0; i < kRecords; ++i) {
        rid_t rid;
        ASSERT_FALSE(os_m::create_rec(file, vec_t("", 0), 0, vec_t(body.data(), body.size()), rid,
                                      serial_t::null)
                         .is_error());
        rids.push_back(rid);
        pages.insert(rid.pid.page);
      }
      ASSERT_EQ(pages.size(), rids.size()) << "one record a page";
      ASSERT_FALSE(os_m::commit_xct().is_error());
      ASSERT_FALSE(os_m::force_buffers().is_error());
      settle_background();
    });
  }

  // One transaction changing eight bytes of record i, committed.
  void commit_update(int i) {
    ASSERT_FALSE(os_m::begin_xct().is_error());
    const std::string v = "update" + std::to_string(i % 10) + "!";
    ASSERT_FALSE(os_m::update_rec(rids[i], 16, vec_t(v.data(), 8)).is_error());
    ASSERT_FALSE(os_m::commit_xct().is_error());
  }

  static constexpr int kRecords = 200;
  sm_env env;
  stid_t file;
  std::vector<rid_t> rids;
};

TEST_F(BfWriteBack, LoneCommitsBelowTheDirtyThresholdWriteNoPage) {
  // The load dirtied far more pages than the threshold and they were all
  // written since: the pool counts its dirty frames afresh, and 60 commits
  // dirtying 60 pages of 128 frames (under the threshold of half the pool,
  // far past an eighth of it) leave them in the pool. Every commit is one
  // log write and one sync, made on the committing thread.
  env.run([&] {
    constexpr int commits = 60;
    const io_counts before;
    for (int i = 0; i < commits; ++i) commit_update(2 * i);
    const io_counts after;
    EXPECT_EQ(after.pages - before.pages, 0u);
    // A checkpoint taken meanwhile (on a loaded machine the background may
    // still be settling) brings its own log writes and syncs, at most two
    // each, and may find a thread ready to hand its sync to.
    const uint32_t chkpts = after.chkpts - before.chkpts;
    const uint64_t syncs = after.syncs - before.syncs;
    const uint32_t writes = after.log_writes - before.log_writes;
    EXPECT_GE(syncs, uint64_t{commits});
    EXPECT_LE(syncs, uint64_t{commits} + 2 * chkpts) << chkpts << " checkpoints";
    EXPECT_GE(writes, uint32_t{commits});
    EXPECT_LE(writes, uint32_t{commits} + 2 * chkpts) << chkpts << " checkpoints";
    EXPECT_LE(after.handoffs - before.handoffs, uint64_t{chkpts});
    uint32_t ndirty = 0, nclean = 0, nfree = 0, nfixed = 0;
    ASSERT_FALSE(os_m::snapshot_buffers(ndirty, nclean, nfree, nfixed).is_error());
    EXPECT_EQ(ndirty, uint32_t{commits});
  });
}

TEST_F(BfWriteBack, PastTheThresholdPagesGoOutInBatchesUnderOneForceEach) {
  // 100 commits, each dirtying a page two pages from the last one's: past
  // 64 dirty frames the kicks gather, and 32 of them wake the cleaner. Each
  // write-back (a sweep, or the checkpoint thread's write of old pages)
  // forces the whole log once, then writes the scattered pages in batches,
  // each batch's images made durable by one force; a batch holds at most an
  // eighth of the pool (16 frames) less one run's room: 9 single pages. A
  // page the first pass finds latched (the committer's) is written alone in
  // the second, forcing for itself: one more force a write-back is allowed.
  // The commits' own syncs come on top, one each; a checkpoint the images'
  // bytes bring on forces the log twice (its end record, the scavenge), and
  // moving to the log's next partition once. Writing the scattered pages
  // one force each would cost about one sync a page.
  env.run([&] {
    constexpr int commits = 100;
    const io_counts before;
    for (int i = 0; i < commits; ++i) commit_update(2 * i);
    settle_background();
    const io_counts after;
    const uint64_t pages = after.pages - before.pages;
    const uint32_t sweeps = after.sweeps - before.sweeps;
    const uint32_t chkpts = after.chkpts - before.chkpts;
    const uint32_t write_backs = after.whole_forces - before.whole_forces;
    const uint32_t switches = after.partition - before.partition;
    EXPECT_GE(pages, 32u);
    EXPECT_GE(sweeps, 1u);
    const uint64_t syncs = after.syncs - before.syncs;
    ASSERT_GE(syncs, uint64_t{commits});
    EXPECT_LE(syncs - commits, 2 * write_backs + (pages + 8) / 9 + 2 * chkpts + switches)
        << pages << " pages in " << write_backs << " write-backs, " << chkpts << " checkpoints, "
        << switches << " partition switches";
  });
}

}  // namespace
