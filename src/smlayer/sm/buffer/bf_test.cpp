// Buffer manager: fixes, misses and hits, store flags, the write-ahead rule on
// a dirty victim and on runs, recovery LSNs, dirty accounting and kicks,
// conditional fixes, write-back runs, forces, discards and the checkpoint
// listing; the background cleaner threads. The volume and the log are small stand-ins kept here: a
// disk of page images and a log whose durable LSN every write is checked against.
#include "buffer/bf.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <vector>

#include "base/sm_stats_info.h"
#include "base/smthread.h"
#include "log/log.h"
#include "page/page.h"
#include "page/page_env.h"
#include "sthread_test_util.h"
#include "testing/bf_test_env.h"
#include "testing/vol_test_env.h"
#include "volume/io.h"
#include "w_testing.h"

namespace {
namespace bf_tests {

// The process's own statistics record, put back after a test used its own.
sm_stats_info_t* const process_stats = smlevel_0::stats;

using namespace bf_test;

// A cleaner that records its kicks; optionally cleans on a forced kick.
class test_cleaner_t : public bf_cleaner_i {
 public:
  explicit test_cleaner_t(vid_t v, std::vector<std::pair<vid_t, bool>>* kicks)
      : _vol(v), _kicks(kicks) {}
  vid_t vol() const override { return _vol; }
  void activate(bool force) override {
    _kicks->push_back({_vol, force});
    if (force && clean_on_force) bf_m::_ndirty = 0;
  }
  void retire() override {}
  bool clean_on_force = false;

 private:
  vid_t _vol;
  std::vector<std::pair<vid_t, bool>>* _kicks;
};

lpid_t pg(uint32_t page, uint32_t store = 5) { return lpid_t(kVol, store, page); }

class BfTest : public pool_test {
 protected:
  void SetUp() override { make_pool(4); }
  void TearDown() override { destroy_pool(); }

  page_s* fix(const lpid_t& pid, latch_mode_t mode = LATCH_SH, bool no_read = false,
              store_flag_t store_flags = smlevel_0::st_bad) {
    page_s* p = nullptr;
    store_flag_t flags = smlevel_0::st_bad;
    w_rc_t rc = bf_m::fix(p, pid, 0, mode, no_read, flags, false, store_flags);
    EXPECT_FALSE(rc.is_error()) << rc;
    return p;
  }
  void unfix(page_s* p, bool dirty = false) {
    const page_s* q = p;
    bf_m::unfix(q, dirty);
    EXPECT_EQ(q, nullptr);
  }
  // Fixes the page EX, stamps it with lsn and unfixes it dirty.
  void dirty_page(const lpid_t& pid, lsn_t lsn) {
    page_s* p = fix(pid, LATCH_EX);
    p->set_lsns(lsn);
    unfix(p, true);
  }
  bfcb_t* cb(const lpid_t& pid) {
    for (int i = 0; i < bf_m::npages(); ++i) {
      bfcb_t* b = bf_core_m::frame(i);
      if (bf_core_m::_in_htab(b) && b->pid == bfpid_t(pid)) return b;
    }
    return nullptr;
  }
  uint32_t nfree() {
    uint32_t nd, nc, nf, nx;
    bf_m::snapshot(nd, nc, nf, nx);
    return nf;
  }
};

// ---------------------------------------------------------------- fixing

TEST_F(BfTest, MissReadsThePageOnceAndHitsDoNot) {
  io.put(10, lsn_t(1, 10), 0x5A);
  page_s* p = fix(pg(10));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(io.reads, 1);
  EXPECT_EQ(p->bytes()[100], 0x5A);
  // Read from its volume: no longer virgin, marked written.
  EXPECT_EQ(p->page_flags(), uint32_t{page_p::t_written});
  EXPECT_EQ(p->store_flags(), smlevel_0::st_regular);
  EXPECT_TRUE(bf_m::is_bf_page(p));
  EXPECT_EQ(bf_m::latch_mode(p), LATCH_SH);
  EXPECT_TRUE(bf_m::fixed_by_me(p));
  EXPECT_EQ(bf_m::total_fix(), 1u);

  page_s* q = fix(pg(10));
  EXPECT_EQ(q, p);
  EXPECT_EQ(io.reads, 1);
  EXPECT_EQ(bf_m::total_fix(), 2u);
  EXPECT_EQ(cb(pg(10))->pin_cnt, 2);
  unfix(q);
  unfix(p);
  EXPECT_EQ(bf_m::total_fix(), 0u);
  EXPECT_EQ(cb(pg(10))->pin_cnt, 0);
  EXPECT_FALSE(bf_m::fixed_by_me(cb(pg(10))->frame));
  EXPECT_TRUE(bf_m::has_frame(pg(10)));
  EXPECT_FALSE(bf_m::has_frame(pg(11)));
}

// How the header's store flags come out of a fix, for misses and hits.
TEST_F(BfTest, StoreFlagsRecordedByFix) {
  struct case_t {
    const char* what;
    bool cached_first;      // the page is cached under store 5 before
    uint32_t store;         // store number asked for
    bool no_read;           //
    store_flag_t given;     // flags the caller passes
    store_flag_t expect;    // flags in the header afterwards
    bool expect_old_bytes;  // the frame keeps the bytes it held (no read)
  } cases[] = {
      {"insert-file page read from disk", false, 7, false, smlevel_0::st_bad, smlevel_0::st_regular,
       false},
      {"insert-file page being formatted keeps its flag", false, 7, true, smlevel_0::st_bad,
       smlevel_0::st_insert_file, true},
      {"cached page under another store takes its flags", true, 6, false, smlevel_0::st_bad,
       smlevel_0::st_tmp, false},
      {"cached page under an insert-file store gets regular", true, 7, false, smlevel_0::st_bad,
       smlevel_0::st_regular, false},
      {"no_read of a cached page takes the given flags", true, 5, true,
       smlevel_0::st_tmp | smlevel_0::st_insert_file, smlevel_0::st_tmp | smlevel_0::st_regular,
       false},
  };
  for (const case_t& c : cases) {
    SCOPED_TRACE(c.what);
    destroy_pool();
    make_pool(4);
    io.put(20, lsn_t(1, 10), 0x11, 5);
    if (c.cached_first) {
      page_s* p = fix(pg(20, 5));
      p->bytes()[100] = 0x22;  // differs from disk: a new read would show
      unfix(p);
    } else {
      // Leave recognisable bytes in the frame the miss will get.
      std::memset(pool.get()[0].bytes(), 0x33, page_s::page_sz);
    }
    const int reads = io.reads;
    page_s* p = fix(pg(20, c.store), LATCH_EX, c.no_read, c.given);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->store_flags(), c.expect);
    EXPECT_EQ(cb(pg(20))->pid.store(), c.store);
    if (c.cached_first) {
      EXPECT_EQ(p->bytes()[100], 0x22);
    }
    EXPECT_EQ(io.reads, reads + (c.cached_first || c.no_read ? 0 : 1));
    if (c.expect_old_bytes) {
      EXPECT_EQ(p->bytes()[200], 0x33);
    }
    unfix(p);
  }
}

TEST_F(BfTest, FailedReadReturnsTheFrameAndFixesNothing) {
  const uint32_t free_before = nfree();
  page_s* p = reinterpret_cast<page_s*>(1);
  store_flag_t flags;
  w_rc_t rc = bf_m::fix(p, lpid_t(vid_t(2), 5, 10), 0, LATCH_SH, false, flags);
  EXPECT_EQ(rc.err_num(), kBadVolume);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(nfree(), free_before);
  EXPECT_EQ(bf_m::total_fix(), 0u);
  EXPECT_FALSE(bf_m::has_frame(lpid_t(vid_t(2), 5, 10)));

  // A torn image (the two LSN copies differ) is refused the same way.
  io.put(11);
  page_s& img = io.disk[11];
  uint8_t* tail = img.bytes() + page_s::lsn2_off;
  tail[7] ^= 1;
  rc = bf_m::fix(p, pg(11), 0, LATCH_SH, false, flags);
  EXPECT_EQ(rc.err_num(), eBADPAGE);
  EXPECT_EQ(nfree(), free_before);
}

TEST_F(BfTest, StoreFlagsLookupFailureReleasesTheFrame) {
  io.put(30);
  page_s* p = nullptr;
  store_flag_t flags;
  // Miss: the frame goes back to the free list.
  EXPECT_EQ(bf_m::fix(p, pg(30, 99), 0, LATCH_SH, false, flags).err_num(), kBadStore);
  EXPECT_EQ(nfree(), 4u);
  // Hit under another store: the frame stays cached, unfixed.
  unfix(fix(pg(30)));
  EXPECT_EQ(bf_m::fix(p, pg(30, 99), 0, LATCH_EX, false, flags).err_num(), kBadStore);
  ASSERT_NE(cb(pg(30)), nullptr);
  EXPECT_EQ(cb(pg(30))->pin_cnt, 0);
  EXPECT_FALSE(cb(pg(30))->latch.is_locked());
  EXPECT_EQ(bf_m::total_fix(), 0u);
}

TEST_F(BfTest, FixIfCachedNeverReads) {
  page_s* p = reinterpret_cast<page_s*>(1);
  EXPECT_EQ(bf_m::fix_if_cached(p, pg(40), LATCH_SH).err_num(), fcNOTFOUND);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(io.reads, 0);
  unfix(fix(pg(40)));
  ASSERT_FALSE(bf_m::fix_if_cached(p, pg(40), LATCH_EX).is_error());
  EXPECT_EQ(p, cb(pg(40))->frame);
  EXPECT_EQ(io.reads, 1);
  // An exclusive fix gives a clean frame its recovery LSN.
  EXPECT_EQ(cb(pg(40))->rec_lsn, log.curr);
  EXPECT_EQ(bf_m::total_fix(), 1u);
  unfix(p);
}

// ---------------------------------------------------------------- reading ahead

TEST_F(BfTest, ReadAheadReadsEachRunOfUncachedPagesInOneRequestAndLeavesThemUnfixed) {
  destroy_pool();
  make_pool(16);
  for (uint32_t p = 10; p < 18; ++p) io.put(p, lsn_t(1, 10), static_cast<uint8_t>(p));
  unfix(fix(pg(13)));  // cached: splits the pages around it into two reads
  ASSERT_EQ(io.reads, 1);
  EXPECT_EQ(bf_m::read_ahead(pg(10), 8), 7);
  const std::vector<std::pair<uint32_t, int>> want = {{10, 3}, {14, 4}};
  EXPECT_EQ(io.read_requests, want);
  EXPECT_EQ(io.reads, 8);
  EXPECT_EQ(bf_m::total_fix(), 0u);
  for (uint32_t p = 10; p < 18; ++p) {
    SCOPED_TRACE(p);
    bfcb_t* b = cb(pg(p));
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->pin_cnt, 0);
    EXPECT_FALSE(b->latch.is_locked());
    EXPECT_FALSE(b->dirty);
    // Fixed now without a read, as a page the fix had read itself.
    page_s* f = fix(pg(p));
    EXPECT_EQ(f->bytes()[100], static_cast<uint8_t>(p));
    EXPECT_EQ(f->page_flags(), uint32_t{page_p::t_written});
    EXPECT_EQ(f->store_flags(), smlevel_0::st_regular);
    unfix(f);
  }
  EXPECT_EQ(io.reads, 8);
  // Everything cached: nothing more is read.
  EXPECT_EQ(bf_m::read_ahead(pg(10), 8), 0);
  EXPECT_EQ(io.read_requests.size(), 2u);
}

TEST_F(BfTest, ReadAheadThatFailsOrFindsNoFrameLeavesThePoolAsItWas) {
  // A torn page fails the request it is in: none of its pages stay, and
  // the fix that wants one reads it and sees the error.
  for (uint32_t p = 20; p < 24; ++p) io.put(p);
  io.disk[21].bytes()[page_s::lsn2_off + 7] ^= 1;
  EXPECT_EQ(bf_m::read_ahead(pg(20), 4), 0);
  EXPECT_EQ(nfree(), 4u);
  for (uint32_t p = 20; p < 24; ++p) EXPECT_FALSE(bf_m::has_frame(pg(p)));
  page_s* q = nullptr;
  store_flag_t flags;
  EXPECT_EQ(bf_m::fix(q, pg(21), 0, LATCH_SH, false, flags).err_num(), eBADPAGE);
  unfix(fix(pg(20)));

  // Every frame fixed: nothing to read into, and no wait.
  std::vector<page_s*> fixed;
  for (uint32_t p = 30; p < 34; ++p) {
    io.put(p);
    fixed.push_back(fix(pg(p)));
  }
  io.put(40);
  EXPECT_EQ(bf_m::read_ahead(pg(40), 1), 0);
  EXPECT_FALSE(bf_m::has_frame(pg(40)));
  for (page_s* f : fixed) unfix(f);
}

// A walk of a store's pages reads the run from its page on in one request:
// up to the first page of another store or none, at most the count asked;
// nothing when the pool holds the first page, even if the rest are out.
TEST_F(BfTest, ReadAheadInStoreReadsTheStoresRunFromAnUncachedPage) {
  destroy_pool();
  make_pool(32);
  for (uint32_t p = 60; p < 66; ++p) io.put(p);
  io.put(66, lsn_t(1, 10), 0, 6);  // another store's
  io.put(67);
  for (uint32_t p = 70; p < 80; ++p) io.put(p);
  struct Case {
    uint32_t first;
    int most;
    int read;  // pages read, all in one request when any
  } cases[] = {
      {60, 8, 6},  // stops before page 66 of store 6
      {67, 8, 1},  // page 68 is on no disk
      {70, 3, 3},  // the count asked
      {73, 8, 7},  // on to page 79, the last
      {70, 8, 0},  // page 70 is in the pool already
      {90, 8, 0},  // on no disk
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.first);
    const size_t requests = io.read_requests.size();
    EXPECT_EQ(bf_m::read_ahead_in_store(pg(c.first), c.most), c.read);
    ASSERT_EQ(io.read_requests.size(), requests + (c.read > 0 ? 1 : 0));
    if (c.read > 0) {
      EXPECT_EQ(io.read_requests.back(), std::make_pair(c.first, c.read));
      for (int i = 0; i < c.read; ++i) EXPECT_TRUE(bf_m::has_frame(pg(c.first + i)));
    }
  }
  EXPECT_FALSE(bf_m::has_frame(pg(66, 6)));
  EXPECT_EQ(bf_m::total_fix(), 0u);
}

TEST_F(BfTest, ReadAheadWritesOutADirtyVictimUnderTheWriteAheadRule) {
  for (uint32_t p = 1; p <= 4; ++p) {
    io.put(p);
    dirty_page(pg(p), lsn_t(1, 100 + p));
  }
  for (uint32_t p = 50; p < 52; ++p) io.put(p, lsn_t(1, 10), 0x77);
  EXPECT_EQ(bf_m::read_ahead(pg(50), 2), 2);
  EXPECT_EQ(io.writes.size(), 2u);
  EXPECT_EQ(io.wal_violations, 0);
  EXPECT_EQ(io.image_violations, 0);
  EXPECT_TRUE(bf_m::has_frame(pg(50)));
  EXPECT_TRUE(bf_m::has_frame(pg(51)));
}

// ---------------------------------------------------------------- victims

TEST_F(BfTest, DirtyVictimForcesTheLogToItsLsnBeforeItIsWritten) {
  for (uint32_t i = 1; i <= 5; ++i) io.put(i, lsn_t(1, 10));
  dirty_page(pg(1), lsn_t(3, 500));
  for (uint32_t i = 2; i <= 4; ++i) unfix(fix(pg(i)));
  // Page 1 is the only dirty frame; the clock takes clean ones first, so age
  // everything to make page 1 the first choice of the second sweep.
  for (int i = 0; i < 4; ++i) bf_core_m::frame(i)->refbit = 0;
  cb(pg(2))->refbit = cb(pg(3))->refbit = cb(pg(4))->refbit = 3;

  page_s* p = fix(pg(5));
  EXPECT_EQ(stats.sm.bf_replaced_dirty, 1u);
  EXPECT_EQ(stats.sm.bf_kick_replacement, 1u);
  EXPECT_EQ(stats.sm.bf_log_flush_lsn, 1u);
  ASSERT_EQ(log.flushes.size(), 1u);
  EXPECT_EQ(log.flushes[0], lsn_t(3, 500));
  EXPECT_EQ(io.wal_violations, 0);
  EXPECT_EQ(io.write_pages(), (std::vector<std::vector<uint32_t>>{{1}}));
  EXPECT_EQ(stats.sm.bf_one_page_write, 1u);
  EXPECT_EQ(stats.sm.bf_replace_out, 1u);
  EXPECT_EQ(stats.sm.bf_write_out, 0u);
  EXPECT_EQ(io.disk[1].lsn1(), lsn_t(3, 500));
  EXPECT_FALSE(cb(pg(5))->dirty);
  EXPECT_EQ(cb(pg(5))->rec_lsn, lsn_t::null);
  EXPECT_FALSE(bf_m::has_frame(pg(1)));
  unfix(p);
}

TEST_F(BfTest, CleanVictimIsNotWritten) {
  for (uint32_t i = 1; i <= 5; ++i) {
    io.put(i);
    if (i <= 4) unfix(fix(pg(i)));
  }
  unfix(fix(pg(5)));
  EXPECT_EQ(stats.sm.bf_replaced_clean, 1u);
  EXPECT_TRUE(io.writes.empty());
  EXPECT_TRUE(log.flushes.empty());
}

TEST_F(BfTest, UnloggedVictimOfATemporaryStoreIsWrittenWithoutAForce) {
  io.put(1, lsn_t(0, 0), 0, 6);
  page_s* p = fix(pg(1, 6), LATCH_EX);
  EXPECT_EQ(p->store_flags(), smlevel_0::st_tmp);
  unfix(p, true);
  for (uint32_t i = 2; i <= 5; ++i) {
    io.put(i);
    unfix(fix(pg(i)));
  }
  EXPECT_EQ(io.write_pages(), (std::vector<std::vector<uint32_t>>{{1}}));
  EXPECT_TRUE(log.flushes.empty());
}

// ---------------------------------------------------------------- torn writes

// A power loss can tear a page write, and restart rebuilds a torn page only
// from a full image of it logged at or after where the page's redo starts
// (never after its recovery LSN). So a logged page reaches the disk only
// after such an image is durable, whether it goes out as a victim or by a
// force; a page of a temporary store is not recovered and needs none.
TEST_F(BfTest, LoggedPageIsWrittenOnlyAfterADurableImageFromItsRecoveryLsn) {
  for (const bool as_victim : {false, true}) {
    SCOPED_TRACE(as_victim ? "written as a victim" : "written by a force");
    destroy_pool();
    log = test_log_t();
    io.disk.clear();
    io.writes.clear();
    make_pool(as_victim ? 1 : 4);
    for (uint32_t i = 1; i <= 3; ++i) io.put(i, lsn_t(1, 10));
    io.put(6, lsn_t(0, 0), 0, 6);

    log.curr = lsn_t(1, 2000);
    page_s* p = fix(pg(1), LATCH_EX);
    const lsn_t rec_lsn = cb(pg(1))->rec_lsn;
    EXPECT_EQ(rec_lsn, lsn_t(1, 2000));
    p->set_lsns(lsn_t(1, 2000));
    unfix(p, true);
    log.curr = lsn_t(1, 2500);
    if (as_victim) {
      unfix(fix(pg(2)));  // the only frame: page 1 goes out
    } else {
      ASSERT_FALSE(bf_m::force_all().is_error());
    }
    ASSERT_EQ(log.images.size(), 1u);
    EXPECT_EQ(log.images[0].pid, pg(1));
    EXPECT_GE(log.images[0].lsn, rec_lsn);
    EXPECT_EQ(io.image_violations, 0) << "page 1 written before its image was durable";
    EXPECT_EQ(io.wal_violations, 0);
    ASSERT_EQ(io.writes.size(), 1u);

    // The temporary store's page goes out without an image.
    page_s* t = fix(pg(6, 6), LATCH_EX);
    unfix(t, true);
    if (as_victim) {
      unfix(fix(pg(3)));
    } else {
      ASSERT_FALSE(bf_m::force_all().is_error());
    }
    EXPECT_EQ(io.writes.size(), 2u);
    EXPECT_EQ(log.images.size(), 1u);
  }
}

// A page written and dirtied again leans on its image while no checkpoint
// has begun since: its recovery LSN goes back to the image, which redo
// reaches, and the next write logs no new one. A checkpoint begun after the
// image, or the page leaving the pool, ends that: restart may start the
// page's redo after the image, so the next write logs a new one.
TEST_F(BfTest, ImageServesLaterWritesUntilACheckpointBeginsAfterIt) {
  io.put(1, lsn_t(1, 10));
  const auto change = [&](lsn_t at) {
    log.curr = at;
    page_s* p = fix(pg(1), LATCH_EX);
    const lsn_t rec_lsn = cb(pg(1))->rec_lsn;
    p->set_lsns(at);
    unfix(p, true);
    log.curr = lsn_t(at.hi(), at.lo() + 100);
    EXPECT_FALSE(bf_m::force_all().is_error());
    return rec_lsn;
  };
  EXPECT_EQ(change(lsn_t(1, 2000)), lsn_t(1, 2000));
  ASSERT_EQ(log.images.size(), 1u);
  const lsn_t first = log.images[0].lsn;

  bf_m::checkpoint_began(first);  // not after the image: it still serves
  EXPECT_EQ(change(lsn_t(1, 30000)), first);
  EXPECT_EQ(change(lsn_t(1, 40000)), first);
  EXPECT_EQ(log.images.size(), 1u);

  bf_m::checkpoint_began(lsn_t(1, 45000));
  EXPECT_EQ(change(lsn_t(1, 50000)), lsn_t(1, 50000));
  ASSERT_EQ(log.images.size(), 2u);
  EXPECT_GE(log.images[1].lsn, lsn_t(1, 50000));

  // Read in again, the page has no image the pool knows of.
  ASSERT_FALSE(bf_m::force_page(pg(1), true).is_error());
  EXPECT_EQ(change(lsn_t(1, 60000)), lsn_t(1, 60000));
  ASSERT_EQ(log.images.size(), 3u);
  EXPECT_GE(log.images[2].lsn, lsn_t(1, 60000));
  EXPECT_EQ(io.image_violations, 0);
}

// A page that goes to another store (its extent given back and taken by
// the other) is formatted afresh: the image the log holds of it under the
// former store rebuilds nothing for the new one, so the new owner's
// changes start their recovery LSN at the log's end and take an image of
// their own before the page is written.
TEST_F(BfTest, PageTakenByAnotherStoreGetsAnImageOfItsOwn) {
  io.store_flags[8] = smlevel_0::st_regular;
  io.put(1, lsn_t(1, 10));
  log.curr = lsn_t(1, 2000);
  page_s* p = fix(pg(1, 5), LATCH_EX);
  p->set_lsns(lsn_t(1, 2000));
  unfix(p, true);
  log.curr = lsn_t(1, 2100);
  ASSERT_FALSE(bf_m::force_all().is_error());
  ASSERT_EQ(log.images.size(), 1u);

  log.curr = lsn_t(1, 30000);
  p = fix(pg(1, 8), LATCH_EX, true);  // formatted by store 8
  EXPECT_EQ(cb(pg(1, 8))->rec_lsn, lsn_t(1, 30000));
  p->set_lsns(lsn_t(1, 30000));
  unfix(p, true);
  log.curr = lsn_t(1, 30100);
  ASSERT_FALSE(bf_m::force_all().is_error());
  ASSERT_EQ(log.images.size(), 2u);
  EXPECT_GE(log.images[1].lsn, lsn_t(1, 30000));
  EXPECT_EQ(io.image_violations, 0);
}

// A fix through a stale hint (a file's remembered last page, since taken by
// another store) renames the frame for the hint's store, the pool being
// keyed by volume and page alone; the header still names the page's owner,
// whose change the frame holds. Dropping the hint's store (destroyed, or
// temporary) keeps that change, and forcing the owner's store writes it.
TEST_F(BfTest, StoreOfAStaleHintNeitherDropsNorHidesTheOwnersChange) {
  io.store_flags[8] = smlevel_0::st_regular;
  io.put(1);
  dirty_page(pg(1), lsn_t(2, 1));
  unfix(fix(pg(1, 8)));
  ASSERT_NE(cb(pg(1, 8)), nullptr);
  ASSERT_EQ(cb(pg(1, 8))->frame->pid(), pg(1));

  ASSERT_FALSE(bf_m::discard_store(stid_t(kVol, 8)).is_error());
  ASSERT_NE(cb(pg(1, 8)), nullptr) << "the owner's change was dropped with the hint's store";
  EXPECT_TRUE(cb(pg(1, 8))->dirty);
  ASSERT_FALSE(bf_m::force_store(stid_t(kVol, 5)).is_error());
  ASSERT_EQ(io.writes.size(), 1u) << "forcing the owner's store left its page unwritten";
  EXPECT_FALSE(cb(pg(1, 8))->dirty);

  // The owner's own store goes with its pages, whatever the frame names.
  dirty_page(pg(1, 8), lsn_t(2, 2));
  ASSERT_FALSE(bf_m::discard_store(stid_t(kVol, 5)).is_error());
  EXPECT_EQ(cb(pg(1, 8)), nullptr);
  EXPECT_EQ(io.writes.size(), 1u);
}

// A page fixed while its image still serves, whose checkpoint then begins
// before the page is written, takes a new image: that checkpoint's table may
// lack the page, and restart would start its redo past the old image.
TEST_F(BfTest, CheckpointBegunWhileAPageIsFixedStillGetsANewImage) {
  io.put(1, lsn_t(1, 10));
  log.curr = lsn_t(1, 2000);
  page_s* p = fix(pg(1), LATCH_EX);
  p->set_lsns(lsn_t(1, 2000));
  unfix(p, true);
  log.curr = lsn_t(1, 2100);
  ASSERT_FALSE(bf_m::force_all().is_error());
  ASSERT_EQ(log.images.size(), 1u);
  const lsn_t first = log.images[0].lsn;

  log.curr = lsn_t(1, 30000);
  p = fix(pg(1), LATCH_EX);
  EXPECT_EQ(cb(pg(1))->rec_lsn, first);  // the image serves as the fix is made
  bf_m::checkpoint_began(lsn_t(1, 35000));
  log.curr = lsn_t(1, 40000);
  p->set_lsns(lsn_t(1, 40000));
  unfix(p, true);
  log.curr = lsn_t(1, 40100);
  ASSERT_FALSE(bf_m::force_all().is_error());
  ASSERT_EQ(log.images.size(), 2u);
  EXPECT_GE(log.images[1].lsn, lsn_t(1, 35000));
  EXPECT_EQ(io.image_violations, 0);
}

// A checkpoint that begins while a batch is being written, after the
// batch's images were logged, lists the batch's pages dirty with their
// recovery LSNs: restart would start their redo before the images, which
// therefore still serve. Begun without listing them, it makes the pages not
// yet written log new images.
TEST_F(BfTest, CheckpointListingAPageOfABatchBeingWrittenKeepsItsImage) {
  for (const bool listed : {true, false}) {
    SCOPED_TRACE(listed ? "listed" : "not listed");
    destroy_pool();
    make_pool(160);  // room for both pages in one batch
    io.writes.clear();
    log.images.clear();
    log.curr = lsn_t(1, 2000);
    for (uint32_t p : {1u, 3u}) {
      io.put(p, lsn_t(1, 10));
      dirty_page(pg(p), lsn_t(1, 2000 + p));
    }
    log.curr = lsn_t(1, 3000);
    sevsem_t gate(0, "gate");
    io.write_gate = &gate;
    fn_thread_t cleaner([] {
      lpid_t pids[] = {pg(1), pg(3)};
      EXPECT_FALSE(bf_m::_clean_buf(8, 2, pids, WAIT_IMMEDIATE, nullptr).is_error());
    });
    ASSERT_FALSE(cleaner.fork().is_error());
    sthread_t::yield();  // the cleaner now waits inside the write of page 1
    ASSERT_EQ(log.images.size(), 2u);
    const lsn_t begin = log.curr;
    bf_m::checkpoint_began(begin);
    if (listed) {
      lpid_t pids[160];
      lsn_t rec_lsns[160];
      int n = 0;
      ASSERT_FALSE(bf_m::get_rec_lsn(0, 160, pids, rec_lsns, n).is_error());
      EXPECT_EQ(n, 2);
    }
    io.write_gate = nullptr;
    ASSERT_FALSE(gate.post().is_error());
    ASSERT_FALSE(cleaner.wait().is_error());
    EXPECT_EQ(io.write_pages(), (std::vector<std::vector<uint32_t>>{{1}, {3}}));
    EXPECT_EQ(log.images.size(), listed ? 2u : 3u);
    if (!listed) {
      EXPECT_GE(log.images[2].lsn, begin);
    }
    EXPECT_EQ(io.image_violations, 0);
    EXPECT_EQ(io.wal_violations, 0);
    bf_m::checkpoint_began(lsn_t::null);
  }
}

// Redo may fix a page of a store whose node page the crash tore, before the
// record that rebuilds the node page: the page read from disk keeps the
// flags it was written with. Outside redo the failure is the caller's, and
// the frame goes back.
TEST_F(BfTest, RedoKeepsAPagesOwnFlagsWhenItsStoreNodeIsTorn) {
  io.put(1);
  io.disk[1].set_store_flags(smlevel_0::st_tmp);  // the store says regular
  io.torn_store = 5;
  page_s* p = nullptr;
  store_flag_t flags = smlevel_0::st_bad;
  const w_rc_t rc = bf_m::fix(p, pg(1), 0, LATCH_EX, false, flags);
  EXPECT_EQ(rc.err_num(), eBADPAGE);
  EXPECT_FALSE(bf_m::has_frame(pg(1)));
  EXPECT_EQ(nfree(), 4u);

  bf_m::redo_lsn = lsn_t(1, 300);
  p = fix(pg(1), LATCH_EX);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->store_flags(), smlevel_0::st_tmp);
  unfix(p);
  bf_m::redo_lsn = lsn_t::null;
}

// While a dirty victim is written out, a fixer of the victim's page waits and
// then reads the new image, and a fixer of a cached page is not held up.
TEST_F(BfTest, MissBlocksOnlyItsOwnThread) {
  for (uint32_t i = 1; i <= 5; ++i) io.put(i, lsn_t(1, 10), uint8_t(i));
  dirty_page(pg(1), lsn_t(1, 20));
  cb(pg(1))->frame->bytes()[100] = 0x77;
  for (uint32_t i = 2; i <= 4; ++i) unfix(fix(pg(i)));
  for (int i = 0; i < 4; ++i) bf_core_m::frame(i)->refbit = 0;
  cb(pg(2))->refbit = cb(pg(3))->refbit = cb(pg(4))->refbit = 3;

  sevsem_t gate;
  io.write_gate = &gate;
  std::vector<std::string> order;
  fn_thread_t replacer([&] {
    page_s* p = fix(pg(5));
    order.push_back("replacer fixed 5");
    unfix(p);
  });
  fn_thread_t victim_reader([&] {
    page_s* p = fix(pg(1));
    order.push_back("victim reader got " + std::to_string(p->bytes()[100]));
    unfix(p);
  });
  fn_thread_t hit([&] {
    page_s* p = fix(pg(2));
    order.push_back("hit fixed 2");
    unfix(p);
  });
  ASSERT_FALSE(replacer.fork().is_error());
  sthread_t::yield();  // the replacer blocks in the victim's write
  ASSERT_FALSE(victim_reader.fork().is_error());
  ASSERT_FALSE(hit.fork().is_error());
  ASSERT_FALSE(hit.wait().is_error());
  sthread_t::yield();
  EXPECT_EQ(order, std::vector<std::string>{"hit fixed 2"});
  io.write_gate = nullptr;
  ASSERT_FALSE(gate.post().is_error());
  ASSERT_FALSE(replacer.wait().is_error());
  ASSERT_FALSE(victim_reader.wait().is_error());
  ASSERT_EQ(order.size(), 3u);
  EXPECT_EQ(order[1], "replacer fixed 5");
  // The victim's page is read again from disk, where the changed image went.
  EXPECT_EQ(order[2], "victim reader got 119");
}

// A checkpoint that lists the dirty frames while a dirty victim is being
// written out must list the victim: its write is not durable before the
// checkpoint's sync, and a restart from that checkpoint must still redo it.
TEST_F(BfTest, CheckpointListsADirtyVictimWhileItsWriteIsUnderWay) {
  for (uint32_t i = 1; i <= 5; ++i) io.put(i, lsn_t(1, 10));
  log.curr = lsn_t(1, 15);
  dirty_page(pg(1), lsn_t(1, 20));
  for (uint32_t i = 2; i <= 4; ++i) unfix(fix(pg(i)));
  for (int i = 0; i < 4; ++i) bf_core_m::frame(i)->refbit = 0;
  cb(pg(2))->refbit = cb(pg(3))->refbit = cb(pg(4))->refbit = 3;

  sevsem_t gate;
  io.write_gate = &gate;
  fn_thread_t replacer([&] { unfix(fix(pg(5))); });
  ASSERT_FALSE(replacer.fork().is_error());
  sthread_t::yield();  // the replacer blocks in the victim's write
  ASSERT_EQ(io.writes.size(), 0u);
  lpid_t pids[4];
  lsn_t lsns[4];
  int ret = -1;
  ASSERT_FALSE(bf_m::get_rec_lsn(0, 4, pids, lsns, ret).is_error());
  ASSERT_EQ(ret, 1);
  EXPECT_EQ(pids[0], pg(1)) << "the page being written, not the one the frame is taken for";
  EXPECT_EQ(lsns[0], lsn_t(1, 15));
  EXPECT_EQ(bf_m::min_rec_lsn(), lsn_t(1, 15));

  io.write_gate = nullptr;
  ASSERT_FALSE(gate.post().is_error());
  ASSERT_FALSE(replacer.wait().is_error());
  ASSERT_FALSE(bf_m::get_rec_lsn(0, 4, pids, lsns, ret).is_error());
  EXPECT_EQ(ret, 0) << "written: nothing is dirty";
}

// ---------------------------------------------------------------- recovery LSNs

TEST_F(BfTest, RecoveryLsnFollowsExclusiveFixesAndChanges) {
  io.put(1);
  // First exclusive fix: the log's current LSN.
  page_s* p = fix(pg(1), LATCH_EX);
  EXPECT_EQ(cb(pg(1))->rec_lsn, lsn_t(1, 1000));
  // Unfixed unchanged by the last fixer: dropped.
  unfix(p);
  EXPECT_EQ(cb(pg(1))->rec_lsn, lsn_t::null);

  // Shared fixes take none.
  unfix(fix(pg(1)));
  EXPECT_EQ(cb(pg(1))->rec_lsn, lsn_t::null);

  // Dirtied: kept; a later exclusive fix does not move it.
  dirty_page(pg(1), lsn_t(1, 1000));
  log.curr = lsn_t(1, 2000);
  p = fix(pg(1), LATCH_EX);
  EXPECT_EQ(cb(pg(1))->rec_lsn, lsn_t(1, 1000));
  unfix(p);
  EXPECT_EQ(cb(pg(1))->rec_lsn, lsn_t(1, 1000));
  EXPECT_TRUE(cb(pg(1))->dirty);

  // Without a log no recovery LSN is kept.
  log.on = false;
  io.put(2);
  p = fix(pg(2), LATCH_EX);
  EXPECT_EQ(cb(pg(2))->rec_lsn, lsn_t::null);
  unfix(p);
}

// The change count a scan trusts its copy of a leaf by: shared fixes leave
// it, the end of every exclusive fix (changed or not) and a discarded page
// move it; the pool's page services report the same number.
TEST_F(BfTest, ChangeCountMovesOnlyWhenAPageMayHaveChanged) {
  io.put(1);
  io.put(2);
  const uint64_t c0 = bf_m::change_count();
  page_s* a = fix(pg(1));
  page_s* b = fix(pg(2));
  unfix(a);
  unfix(b);
  EXPECT_EQ(bf_m::change_count(), c0);
  EXPECT_EQ(page_env::bf->change_count(), c0);

  page_s* p = fix(pg(1), LATCH_EX);
  // Held exclusively: a reader's copy taken before still stands until the
  // change is finished.
  EXPECT_EQ(bf_m::change_count(), c0);
  unfix(p);
  const uint64_t c1 = bf_m::change_count();
  EXPECT_GT(c1, c0);

  // An upgrade to exclusive counts when given up.
  p = fix(pg(2));
  bf_m::upgrade_latch(p, LATCH_EX);
  EXPECT_EQ(bf_m::change_count(), c1);
  unfix(p);
  const uint64_t c2 = bf_m::change_count();
  EXPECT_GT(c2, c1);

  // A discarded page is read again from its volume, perhaps older.
  const page_s* d = fix(pg(2));
  bf_m::discard_pinned_page(d);
  EXPECT_GT(bf_m::change_count(), c2);
}

// The mark a B+-tree tells a changed page by: every change moves it, on a
// page already dirty and on one whose LSN stays (a temporary store's), and
// so does a frame taking a page; fixes that change nothing leave it.
TEST_F(BfTest, VersionMovesWithEveryChangeAndWhenAFrameTakesAPage) {
  io.put(1);
  io.put(2);
  page_s* p = fix(pg(1));
  const uint64_t v0 = bf_m::version(p);
  EXPECT_EQ(page_env::bf->version(p), v0);
  unfix(p);
  p = fix(pg(1), LATCH_EX);
  unfix(p);  // latched for writing, left unchanged
  p = fix(pg(1));
  EXPECT_EQ(bf_m::version(p), v0);
  unfix(p);

  // Changes with the LSN left as it was: each one counts, dirty or not.
  p = fix(pg(1), LATCH_EX);
  p->set_store_flags(p->store_flags() | smlevel_0::st_tmp);
  const lsn_t lsn = p->lsn1();
  ASSERT_FALSE(bf_m::set_dirty(p).is_error());
  const uint64_t v1 = bf_m::version(p);
  EXPECT_NE(v1, v0);
  ASSERT_FALSE(bf_m::set_dirty(p).is_error());
  const uint64_t v2 = bf_m::version(p);
  EXPECT_NE(v2, v1);
  unfix(p, true);
  p = fix(pg(1));
  const uint64_t v3 = bf_m::version(p);
  EXPECT_NE(v3, v2);
  EXPECT_EQ(p->lsn1(), lsn);
  unfix(p);

  // Dropped and read again: the same page in a frame has a new mark, as
  // has another page in the frame it had.
  const page_s* q = fix(pg(1));
  bf_m::discard_pinned_page(q);
  page_s* other = fix(pg(2));
  const uint64_t v4 = bf_m::version(other);
  p = fix(pg(1));
  const uint64_t v5 = bf_m::version(p);
  for (uint64_t old : {v0, v1, v2, v3}) {
    EXPECT_NE(v4, old);
    EXPECT_NE(v5, old);
  }
  EXPECT_NE(v4, v5);
  unfix(p);
  unfix(other);

  // An image outside the pool has none.
  page_s outside;
  EXPECT_EQ(bf_m::version(&outside), 0u);
}

TEST_F(BfTest, UnchangedSinceHoldsOnlyForTheSamePageUnchangedAndNotLatchedForWriting) {
  io.put(1);
  io.put(2);
  page_s* p = fix(pg(1));
  const page_s* frame = p;
  const uint64_t v = bf_m::version(p);
  // Still fixed shared, then unfixed unchanged: what was read stands.
  EXPECT_TRUE(page_env::bf->unchanged_since(frame, pg(1), v));
  unfix(p);
  EXPECT_TRUE(page_env::bf->unchanged_since(frame, pg(1), v));
  EXPECT_FALSE(page_env::bf->unchanged_since(frame, pg(2), v));
  EXPECT_FALSE(page_env::bf->unchanged_since(frame, pg(1), v + 1));

  // Latched for writing: a change may be under way until the latch goes.
  p = fix(pg(1), LATCH_EX);
  EXPECT_FALSE(page_env::bf->unchanged_since(frame, pg(1), v));
  unfix(p);
  EXPECT_TRUE(page_env::bf->unchanged_since(frame, pg(1), v));

  // Changed.
  p = fix(pg(1), LATCH_EX);
  unfix(p, true);
  EXPECT_FALSE(page_env::bf->unchanged_since(frame, pg(1), v));

  // Dropped from the pool, the frame keeping its bytes, then read again.
  p = fix(pg(1));
  const uint64_t w = bf_m::version(p);
  const page_s* q = p;
  bf_m::discard_pinned_page(q);
  EXPECT_FALSE(page_env::bf->unchanged_since(frame, pg(1), w));
  p = fix(pg(1));
  EXPECT_FALSE(page_env::bf->unchanged_since(p, pg(1), w));
  unfix(p);

  page_s outside;
  EXPECT_FALSE(page_env::bf->unchanged_since(&outside, pg(1), 0));
}

TEST_F(BfTest, UnchangedFixDoesNotDropTheLsnWhileOthersHoldTheFrame) {
  io.put(1);
  page_s* p = fix(pg(1), LATCH_EX);
  const uint32_t refixes = smthread_t::running_stats().page_refix_cnt;
  ASSERT_FALSE(bf_m::refix(p, LATCH_EX).is_error());
  EXPECT_EQ(bf_m::total_fix(), 2u);
  EXPECT_EQ(smthread_t::running_stats().page_refix_cnt, refixes + 1);
  unfix(p);
  EXPECT_EQ(cb(pg(1))->rec_lsn, lsn_t(1, 1000));
  unfix(p);
  EXPECT_EQ(cb(pg(1))->rec_lsn, lsn_t::null);
}

// Restart's redo runs with logging off; the page it changes must still get a
// recovery LSN no later than the record being redone.
TEST_F(BfTest, RedoGivesTheRecordsLsnAsRecoveryLsn) {
  log.on = false;
  io.put(1);
  io.put(2);
  bf_m::redo_lsn = lsn_t(1, 300);
  page_s* p = fix(pg(1), LATCH_EX);
  EXPECT_EQ(cb(pg(1))->rec_lsn, lsn_t(1, 300));
  p->set_lsns(lsn_t(1, 300));
  unfix(p, true);
  // A later record keeps the earlier recovery LSN.
  bf_m::redo_lsn = lsn_t(1, 400);
  unfix(fix(pg(1), LATCH_EX), true);
  EXPECT_EQ(cb(pg(1))->rec_lsn, lsn_t(1, 300));
  // A frame that got a later recovery LSN is lowered to the record's.
  log.on = true;
  bf_m::redo_lsn = lsn_t::null;
  log.curr = lsn_t(1, 900);
  page_s* q = fix(pg(2), LATCH_EX);
  EXPECT_EQ(cb(pg(2))->rec_lsn, lsn_t(1, 900));
  bf_m::redo_lsn = lsn_t(1, 500);
  ASSERT_FALSE(bf_m::refix(q, LATCH_EX).is_error());
  EXPECT_EQ(cb(pg(2))->rec_lsn, lsn_t(1, 500));
  unfix(q, true);
  unfix(q);
  bf_m::redo_lsn = lsn_t::null;
  // A checkpoint now lists both pages from the records redone.
  lpid_t pids[4];
  lsn_t lsns[4];
  int ret = 0;
  ASSERT_FALSE(bf_m::get_rec_lsn(0, 4, pids, lsns, ret).is_error());
  ASSERT_EQ(ret, 2);
  EXPECT_EQ(bf_m::min_rec_lsn(), lsn_t(1, 300));
}

TEST_F(BfTest, PageFormattedOutsideATransactionIsNotWrittenBack) {
  struct case_t {
    uint32_t store;
    bool logging;
    bool stays_dirty;
  } cases[] = {{5, true, false}, {6, true, true}, {5, false, true}};
  for (const case_t& c : cases) {
    SCOPED_TRACE(testing::Message() << "store " << c.store << " logging " << c.logging);
    log.on = c.logging;
    io.put(1, lsn_t(0, 1), 0, c.store);
    page_s* p = fix(pg(1, c.store), LATCH_EX);
    unfix(p, true);
    p = fix(pg(1, c.store), LATCH_EX);
    unfix(p, false);
    EXPECT_EQ(cb(pg(1))->dirty, c.stays_dirty);
    if (!c.stays_dirty) {
      EXPECT_EQ(cb(pg(1))->rec_lsn, lsn_t::null);
    }
    ASSERT_FALSE(bf_m::discard_all().is_error());
  }
}

// ---------------------------------------------------------------- dirty accounting

TEST(BfThresholdTest, DirtyThresholdIsHalfTheFrames) {
  // No fixed cap: a large pool keeps as large a share of dirty pages before
  // its cleaners start writing.
  struct case_t {
    int frames;
    int threshold;
  } cases[] = {{4, 2}, {5, 2}, {16, 8}, {80, 40}, {799, 399}, {2400, 1200}, {113280, 56640}};
  sm_stats_info_t stats;
  smlevel_0::stats = &stats;
  for (const case_t& c : cases) {
    std::unique_ptr<page_s[]> pool(new page_s[c.frames]);
    bf_m bf(c.frames, reinterpret_cast<char*>(pool.get()), 0);
    EXPECT_EQ(bf_m::_dirty_threshhold, c.threshold) << c.frames;
    EXPECT_EQ(bf_m::npages(), c.frames);
    EXPECT_EQ(bf_m::shm_needed(c.frames), uint64_t(c.frames) * 8192);
  }
  smlevel_0::stats = process_stats;
}

TEST_F(BfTest, EleventhDirtyingOfTwentyFramesKicksTheVolumesCleaner) {
  destroy_pool();
  make_pool(20);
  std::vector<std::pair<vid_t, bool>> kicks;
  bf_m::_cleaner_threads->append(new test_cleaner_t(kVol, &kicks));
  bf_m::_cleaner_threads->append(new test_cleaner_t(vid_t(2), &kicks));
  for (uint32_t i = 1; i <= 10; ++i) dirty_page(pg(i), lsn_t(1, 10));
  EXPECT_EQ(bf_m::_ndirty, 10);
  EXPECT_TRUE(kicks.empty());
  // Dirtying a dirty frame again counts nothing.
  dirty_page(pg(1), lsn_t(1, 11));
  EXPECT_TRUE(kicks.empty());
  dirty_page(pg(11), lsn_t(1, 10));
  EXPECT_EQ(stats.sm.bf_kick_threshhold, 1u);
  ASSERT_EQ(kicks.size(), 1u);
  EXPECT_EQ(kicks[0], std::make_pair(kVol, false));
  // set_dirty kicks the same way.
  page_s* p = fix(pg(12), LATCH_EX);
  ASSERT_FALSE(bf_m::set_dirty(p).is_error());
  EXPECT_TRUE(bf_m::is_dirty(p));
  EXPECT_EQ(kicks.size(), 2u);
  unfix(p);
  EXPECT_EQ(bf_m::_ndirty, 12);
}

TEST_F(BfTest, DirtyCountFallsWhenAFrameIsCleanedWhoeverCleansIt) {
  // Ten dirty frames of twenty (the threshold), made clean by each way a
  // frame gets clean: ten other pages dirtied afterwards stay below the
  // threshold and kick nobody. A count lowered only by the cleaners' sweeps
  // would still hold the first ten and kick at every dirtying.
  struct clean_case {
    const char* how;
    std::function<void()> clean;
  };
  const auto each_first_page = [](const std::function<void(const lpid_t&)>& f) {
    for (uint32_t i = 1; i <= 10; ++i) f(pg(i));
  };
  const clean_case cases[] = {
      {"force_all", [] { ASSERT_FALSE(bf_m::force_all().is_error()); }},
      {"force_page",
       [&] {
         each_first_page([](const lpid_t& p) { ASSERT_FALSE(bf_m::force_page(p).is_error()); });
       }},
      {"clean list",
       [&] {
         std::vector<lpid_t> pids;
         each_first_page([&](const lpid_t& p) { pids.push_back(p); });
         ASSERT_FALSE(bf_m::_clean_buf(8, int(pids.size()), pids.data(), WAIT_IMMEDIATE, nullptr)
                          .is_error());
       }},
      {"set_clean", [&] { each_first_page([](const lpid_t& p) { bf_m::set_clean(p); }); }},
      {"discard_all", [] { ASSERT_FALSE(bf_m::discard_all().is_error()); }},
  };
  for (const clean_case& c : cases) {
    SCOPED_TRACE(c.how);
    destroy_pool();
    make_pool(20);
    std::vector<std::pair<vid_t, bool>> kicks;
    bf_m::_cleaner_threads->append(new test_cleaner_t(kVol, &kicks));
    for (uint32_t i = 1; i <= 20; ++i) io.put(i);
    for (uint32_t i = 1; i <= 10; ++i) dirty_page(pg(i), lsn_t(1, 10 + i));
    EXPECT_EQ(bf_m::_ndirty, 10);
    log.curr = lsn_t(1, 100);
    c.clean();
    EXPECT_EQ(bf_m::_ndirty, 0);
    for (uint32_t i = 11; i <= 20; ++i) dirty_page(pg(i), lsn_t(1, 100 + i));
    EXPECT_EQ(bf_m::_ndirty, 10);
    EXPECT_TRUE(kicks.empty());
    EXPECT_EQ(stats.sm.bf_kick_threshhold, 0u);
    // Past the threshold the kicks come as before.
    io.put(21);
    dirty_page(pg(21), lsn_t(1, 121));
    EXPECT_EQ(kicks.size(), 1u);
  }
  // A dirty victim written out to make room counts as cleaned too.
  destroy_pool();
  make_pool(4);
  for (uint32_t i = 1; i <= 5; ++i) io.put(i);
  for (uint32_t i = 1; i <= 4; ++i) dirty_page(pg(i), lsn_t(1, 10 + i));
  EXPECT_EQ(bf_m::_ndirty, 4);
  log.curr = lsn_t(1, 100);
  unfix(fix(pg(5)));
  EXPECT_EQ(stats.sm.bf_replaced_dirty, 1u);
  EXPECT_EQ(bf_m::_ndirty, 3);
}

TEST_F(BfTest, SetDirtyOutsideThePoolChangesNothing) {
  page_s outside{};
  EXPECT_FALSE(bf_m::set_dirty(&outside).is_error());
  EXPECT_FALSE(bf_m::is_bf_page(&outside));
  EXPECT_EQ(bf_m::get_cb(&outside), nullptr);
  EXPECT_EQ(bf_m::_ndirty, 0);
}

TEST_F(BfTest, SetCleanKeepsTheRecoveryLsn) {
  io.put(1);
  dirty_page(pg(1), lsn_t(1, 50));
  bf_m::set_clean(pg(1));
  EXPECT_FALSE(cb(pg(1))->dirty);
  EXPECT_EQ(cb(pg(1))->rec_lsn, lsn_t(1, 1000));
  bf_m::set_clean(pg(2));  // not cached: nothing
}

// When the dirty counter has reached the number of frames (or passed it: it
// is only an estimate), a missing fix wakes every cleaner and, if that did
// not help, sleeps once before it takes a victim.
TEST_F(BfTest, FullPoolKicksAllCleanersBeforeReplacing) {
  struct case_t {
    int ndirty;
    bool cleaner_cleans;
    uint32_t kick_full;
    uint32_t await_clean;
  } cases[] = {{3, false, 0, 0}, {4, false, 1, 1}, {9, false, 1, 1}, {4, true, 1, 0}};
  for (const case_t& c : cases) {
    SCOPED_TRACE(c.ndirty);
    destroy_pool();
    make_pool(4);
    std::vector<std::pair<vid_t, bool>> kicks;
    auto* a = new test_cleaner_t(kVol, &kicks);
    a->clean_on_force = c.cleaner_cleans;
    bf_m::_cleaner_threads->append(a);
    bf_m::_cleaner_threads->append(new test_cleaner_t(vid_t(2), &kicks));
    bf_m::_ndirty = c.ndirty;
    io.put(1);
    unfix(fix(pg(1)));
    EXPECT_EQ(stats.sm.bf_kick_full, c.kick_full);
    EXPECT_EQ(stats.sm.bf_await_clean, c.await_clean);
    EXPECT_EQ(kicks.size(), c.kick_full ? 2u : 0u);
    for (const auto& k : kicks) EXPECT_TRUE(k.second) << "a kick of all cleaners is forced";
    // A hit never kicks.
    unfix(fix(pg(1)));
    EXPECT_EQ(stats.sm.bf_kick_full, c.kick_full);
  }
  // Without cleaners nothing is kicked.
  destroy_pool();
  make_pool(4);
  bf_m::_ndirty = 4;
  io.put(1);
  unfix(fix(pg(1)));
  EXPECT_EQ(stats.sm.bf_kick_full, 0u);
}

TEST_F(BfTest, DiscardPinnedDirtyPageLosesItsChanges) {
  io.put(1, lsn_t(1, 10), 0x01);
  page_s* p = fix(pg(1), LATCH_EX);
  p->bytes()[100] = 0x02;
  ASSERT_FALSE(bf_m::set_dirty(p).is_error());
  const page_s* q = p;
  bf_m::discard_pinned_page(q);
  EXPECT_FALSE(bf_m::has_frame(pg(1)));
  EXPECT_EQ(nfree(), 4u);
  EXPECT_EQ(bf_m::total_fix(), 0u);
  EXPECT_TRUE(io.writes.empty());
  p = fix(pg(1));
  EXPECT_EQ(p->bytes()[100], 0x01);
  unfix(p);
}

TEST_F(BfTest, UnfixOrDiscardDropsOnlyASoleFixAndReusesItsFrameFirst) {
  io.put(1, lsn_t(1, 10), 0x01);
  io.put(2, lsn_t(1, 10), 0x02);
  io.put(3, lsn_t(1, 10), 0x03);
  // Fixed twice: the other fix keeps the page, which stays as it was.
  page_s* a = fix(pg(1), LATCH_SH);
  page_s* b = fix(pg(1), LATCH_SH);
  const page_s* q = b;
  bf_m::unfix_or_discard(q);
  EXPECT_EQ(q, nullptr);
  EXPECT_TRUE(bf_m::has_frame(pg(1)));
  EXPECT_EQ(cb(pg(1))->pin_cnt, 1);
  EXPECT_EQ(bf_m::total_fix(), 1u);
  EXPECT_EQ(a->bytes()[100], 0x01);
  // The last fix: the frame is freed unwritten, dirty or not (a page of a
  // temporary store: nothing recovers those), and no longer counts as dirty.
  a->set_store_flags(a->store_flags() | smlevel_0::st_tmp);
  a->bytes()[100] = 0x11;
  ASSERT_FALSE(bf_m::set_dirty(a).is_error());
  const int32_t dirty = bf_m::_ndirty;
  q = a;
  bf_m::unfix_or_discard(q);
  EXPECT_EQ(bf_m::_ndirty, dirty - 1);
  EXPECT_FALSE(bf_m::has_frame(pg(1)));
  EXPECT_EQ(nfree(), 4u);
  EXPECT_EQ(bf_m::total_fix(), 0u);
  EXPECT_TRUE(io.writes.empty());
  // The frame just freed is handed out before any never-used one.
  page_s* c = fix(pg(2));
  EXPECT_EQ(c, a);
  unfix(c);
  page_s* d = fix(pg(1));
  EXPECT_EQ(d->bytes()[100], 0x01);
  unfix(d);
}

TEST_F(BfTest, UnfixOrDiscardOnlyCleanKeepsADirtyImage) {
  io.put(1, lsn_t(1, 10), 0x01);
  io.put(2, lsn_t(1, 10), 0x02);
  page_s* p = fix(pg(1), LATCH_EX);
  p->bytes()[100] = 0x11;
  ASSERT_FALSE(bf_m::set_dirty(p).is_error());
  const page_s* q = p;
  bf_m::unfix_or_discard(q, true);
  EXPECT_EQ(q, nullptr);
  EXPECT_TRUE(bf_m::has_frame(pg(1)));
  EXPECT_EQ(bf_m::total_fix(), 0u);
  p = fix(pg(1));
  EXPECT_EQ(p->bytes()[100], 0x11);
  EXPECT_TRUE(bf_m::is_dirty(p));
  unfix(p);
  // A clean page goes.
  q = fix(pg(2));
  bf_m::unfix_or_discard(q, true);
  EXPECT_FALSE(bf_m::has_frame(pg(2)));
  EXPECT_TRUE(io.writes.empty());
}

// ---------------------------------------------------------------- latches

TEST_F(BfTest, ConditionalFixFailsOnAConflictingLatchWhereFixWaits) {
  io.put(1);
  page_s* held = fix(pg(1), LATCH_EX);
  std::vector<std::string> order;
  fn_thread_t other([&] {
    page_s* p = nullptr;
    store_flag_t flags;
    w_rc_t rc = bf_m::conditional_fix(p, pg(1), 0, LATCH_SH, false, flags);
    EXPECT_EQ(rc.err_num(), stTIMEOUT);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(cb(pg(1))->pin_cnt, 1);
    EXPECT_EQ(bf_m::total_fix(), 1u);
    order.push_back("conditional failed");
    p = fix(pg(1), LATCH_SH);
    order.push_back("fix waited");
    unfix(p);
  });
  ASSERT_FALSE(other.fork().is_error());
  sthread_t::yield();
  EXPECT_EQ(order, std::vector<std::string>{"conditional failed"});
  unfix(held);
  ASSERT_FALSE(other.wait().is_error());
  EXPECT_EQ(order.size(), 2u);
}

TEST_F(BfTest, ConditionalFixWaitsForAPageBeingReadIn) {
  io.put(1, lsn_t(1, 10), 0x44);
  sevsem_t gate;
  io.read_gate = &gate;
  fn_thread_t reader([&] { unfix(fix(pg(1))); });
  int seen = -1;  // the byte the conditional fix saw; -1 while it waits
  fn_thread_t conditional([&] {
    page_s* got = nullptr;
    store_flag_t flags;
    ASSERT_FALSE(bf_m::conditional_fix(got, pg(1), 0, LATCH_SH, false, flags).is_error());
    seen = got->bytes()[100];
    unfix(got);
  });
  ASSERT_FALSE(reader.fork().is_error());
  sthread_t::yield();
  ASSERT_FALSE(conditional.fork().is_error());
  sthread_t::yield();
  EXPECT_EQ(seen, -1);
  io.read_gate = nullptr;
  ASSERT_FALSE(gate.post().is_error());
  ASSERT_FALSE(reader.wait().is_error());
  ASSERT_FALSE(conditional.wait().is_error());
  EXPECT_EQ(seen, 0x44);
  EXPECT_EQ(io.reads, 1);
}

TEST_F(BfTest, UpgradeLatchWithAndWithoutBlocking) {
  io.put(1);
  page_s* p = fix(pg(1), LATCH_SH);
  bool would_block = true;
  bf_m::upgrade_latch_if_not_block(p, would_block);
  EXPECT_FALSE(would_block);
  EXPECT_EQ(bf_m::latch_mode(p), LATCH_EX);
  unfix(p);

  // Two shared holders: the upgrade unfixes and fixes again, waiting for the
  // other holder to leave.
  p = fix(pg(1), LATCH_SH);
  page_s* other_page = nullptr;
  fn_thread_t other([&] {
    other_page = fix(pg(1), LATCH_SH);
    sthread_t::yield();
    unfix(other_page);
  });
  ASSERT_FALSE(other.fork().is_error());
  sthread_t::yield();
  ASSERT_NE(other_page, nullptr);
  bf_m::upgrade_latch_if_not_block(p, would_block);
  EXPECT_TRUE(would_block);
  bf_m::upgrade_latch(p, LATCH_EX);
  EXPECT_EQ(bf_m::latch_mode(p), LATCH_EX);
  EXPECT_EQ(cb(pg(1))->pin_cnt, 1);
  EXPECT_EQ(cb(pg(1))->rec_lsn, log.curr);
  EXPECT_EQ(bf_m::total_fix(), 1u);
  ASSERT_FALSE(other.wait().is_error());
  unfix(p);
}

// ---------------------------------------------------------------- write-back

class BfWriteTest : public BfTest {
 protected:
  void SetUp() override { make_pool(16); }
  // Caches the pages, dirtying those whose flag is set; returns their frames
  // fixed in LATCH_SH, in the order given.
  std::vector<bfcb_t*> fix_run(const std::vector<std::pair<uint32_t, bool>>& pages) {
    std::vector<bfcb_t*> run;
    for (const auto& [page, dirty] : pages) {
      io.put(page);
      if (dirty) dirty_page(pg(page), lsn_t(2, page));
      run.push_back(get_cb_fixed(pg(page)));
    }
    return run;
  }
  bfcb_t* get_cb_fixed(const lpid_t& pid) { return bf_m::get_cb(fix(pid)); }
  void unfix_all(std::vector<bfcb_t*>& run) {
    for (bfcb_t* b : run) unfix(b->frame);
  }
};

TEST_F(BfWriteTest, RunIsWrittenFromItsFirstToItsLastDirtyFrame) {
  struct case_t {
    std::vector<bool> dirty;
    std::vector<uint32_t> written;
  } cases[] = {
      {{true, false, true}, {10, 11, 12}},
      {{false, true, false}, {11}},
      {{false, false, false}, {}},
      {{true, true, true, true, true, true, true, true}, {10, 11, 12, 13, 14, 15, 16, 17}},
  };
  for (const case_t& c : cases) {
    destroy_pool();
    make_pool(16);
    io.writes.clear();
    std::vector<std::pair<uint32_t, bool>> pages;
    for (size_t i = 0; i < c.dirty.size(); ++i) pages.push_back({10 + uint32_t(i), c.dirty[i]});
    std::vector<bfcb_t*> run = fix_run(pages);
    bf_m::_write_out(run.data(), uint32_t(run.size()));
    if (c.written.empty()) {
      EXPECT_TRUE(io.writes.empty());
    } else {
      EXPECT_EQ(io.write_pages(), (std::vector<std::vector<uint32_t>>{c.written}));
    }
    EXPECT_EQ(io.wal_violations, 0);
    for (bfcb_t* b : run) {
      EXPECT_FALSE(b->dirty);
      EXPECT_EQ(b->rec_lsn, lsn_t::null);
    }
    const uint32_t counters[] = {stats.sm.bf_one_page_write,   stats.sm.bf_two_page_write,
                                 stats.sm.bf_three_page_write, stats.sm.bf_four_page_write,
                                 stats.sm.bf_five_page_write,  stats.sm.bf_six_page_write,
                                 stats.sm.bf_seven_page_write, stats.sm.bf_eight_page_write};
    for (size_t n = 1; n <= 8; ++n) {
      EXPECT_EQ(counters[n - 1], n == c.written.size() ? 1u : 0u) << n << "-page writes";
    }
    EXPECT_EQ(stats.sm.bf_write_out, c.written.size());
    unfix_all(run);
  }
}

TEST_F(BfWriteTest, RunForcesTheLogUpToTheHighestDirtyLsnFirst) {
  std::vector<bfcb_t*> run = fix_run({{20, true}, {21, true}, {22, false}, {23, true}});
  run[1]->frame->set_lsns(lsn_t(3, 5));
  bf_m::_write_out(run.data(), 4);
  EXPECT_EQ(io.wal_violations, 0);
  ASSERT_FALSE(log.flushes.empty());
  EXPECT_EQ(log.flushes.back(), lsn_t(3, 5));
  EXPECT_EQ(log.durable, lsn_t(3, 5));
  EXPECT_EQ(stats.sm.bf_log_flush_lsn, 3u);  // once per dirty frame
  unfix_all(run);
}

TEST_F(BfWriteTest, CleanListWritesRunsOfConsecutivePagesUnderOneForce) {
  // A dirty page that does not follow the run before it begins the next
  // run in the same batch: pages scattered over the volume go out under one
  // log force, not one force each.
  struct run_case {
    const char* what;
    std::vector<uint32_t> pages;  // dirtied, in this order
    std::vector<std::vector<uint32_t>> writes;
  };
  std::vector<uint32_t> scattered;
  std::vector<std::vector<uint32_t>> singly;
  for (uint32_t p = 2; p <= 40; p += 2) {
    scattered.push_back(p);
    singly.push_back({p});
  }
  const run_case cases[] = {
      {"two runs", {10, 9, 7, 6, 5}, {{5, 6, 7}, {9, 10}}},
      {"a run past eight", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, {{1, 2, 3, 4, 5, 6, 7, 8}, {9, 10}}},
      {"scattered", scattered, singly},
  };
  for (const run_case& c : cases) {
    SCOPED_TRACE(c.what);
    destroy_pool();
    make_pool(400);
    io.writes.clear();
    log.flushes.clear();
    log.images.clear();
    log.curr = lsn_t(1, 50);
    log.durable = lsn_t(1, 0);
    std::vector<lpid_t> pids;
    for (uint32_t p : c.pages) {
      io.put(p);
      dirty_page(pg(p), lsn_t(1, 100 + p));
      pids.push_back(pg(p));
    }
    log.curr = lsn_t(2, 0);
    ASSERT_FALSE(
        bf_m::_clean_buf(8, int(pids.size()), pids.data(), WAIT_IMMEDIATE, nullptr).is_error());
    EXPECT_EQ(io.write_pages(), c.writes);
    EXPECT_EQ(io.wal_violations, 0);
    EXPECT_EQ(io.image_violations, 0);
    size_t syncs = 0;
    lsn_t durable = lsn_t(1, 0);
    for (const lsn_t& l : log.flushes) {
      if (durable < l) {
        ++syncs;
        durable = l;
      }
    }
    EXPECT_EQ(syncs, 1u);
    for (uint32_t p : c.pages) EXPECT_FALSE(cb(pg(p))->dirty) << p;
    EXPECT_EQ(bf_m::_ndirty, 0);
  }
}

TEST_F(BfWriteTest, CleanListForcesTheLogOncePerBatchOfRuns) {
  // The first pass logs the images of up to 64 runs and forces the log once
  // for all of them (fewer when their frames would exceed an eighth of the
  // pool); the runs' own forces then find it durable. A lone run (or the
  // last one, alone in its batch) forces for itself.
  struct batch_case {
    uint32_t runs;    // runs of consecutive dirty pages
    uint32_t len;     // pages of each run; a clean cached page ends it
    uint32_t frames;  // of the pool
    size_t syncs;     // forces that moved the durable LSN
  };
  const lsn_t floor = bf_m::image_floor;
  bf_m::checkpoint_began(lsn_t(1, 0));
  // A pool of 520 frames lets a batch pin 8 runs of 8 pages (an eighth of
  // it, 65 frames); one of 144 frames 18 frames: two runs a batch; 4160
  // frames 64 runs of 8 pages, the most one holds. Lone pages (a load in
  // random order) share a sync 64 at a time in a pool large enough.
  for (const batch_case c :
       {batch_case{1, 8, 520, 1}, batch_case{3, 8, 520, 1}, batch_case{8, 8, 520, 1},
        batch_case{9, 8, 520, 2}, batch_case{17, 8, 520, 3}, batch_case{17, 8, 144, 9},
        batch_case{64, 8, 4160, 1}, batch_case{65, 8, 4160, 2}, batch_case{64, 1, 4096, 1},
        batch_case{65, 1, 4096, 2}, batch_case{130, 1, 4096, 3}, batch_case{64, 1, 520, 2}}) {
    SCOPED_TRACE(c.runs);
    SCOPED_TRACE(c.len);
    SCOPED_TRACE(c.frames);
    destroy_pool();
    make_pool(c.frames);
    io.writes.clear();
    log.flushes.clear();
    log.images.clear();
    log.curr = lsn_t(1, 1000);
    log.durable = lsn_t(1, 0);
    std::vector<lpid_t> pids;
    std::vector<std::vector<uint32_t>> runs;
    for (uint32_t r = 0; r < c.runs; ++r) {
      runs.emplace_back();
      const uint32_t first = 1 + (c.len + 1) * r;
      for (uint32_t p = first; p < first + c.len; ++p) {
        io.put(p);
        dirty_page(pg(p), lsn_t(2, p));
        pids.push_back(pg(p));
        runs.back().push_back(p);
      }
      if (c.len < 8) {
        io.put(first + c.len);
        unfix(fix(pg(first + c.len)));
        pids.push_back(pg(first + c.len));
      }
    }
    // Images are logged after the pages' last updates, as in the real log.
    log.curr = lsn_t(3, 0);
    const lsn_t durable_before = log.durable;
    ASSERT_FALSE(
        bf_m::_clean_buf(8, int(pids.size()), pids.data(), WAIT_IMMEDIATE, nullptr).is_error());
    EXPECT_EQ(io.write_pages(), runs);
    EXPECT_EQ(io.wal_violations, 0);
    EXPECT_EQ(log.images.size(), size_t{c.runs} * c.len) << "one image per dirty page";
    for (const auto& i : log.images) EXPECT_TRUE(log.has_durable_image(i.pid)) << i.pid;
    size_t syncs = 0;
    lsn_t durable = durable_before;
    for (const lsn_t& l : log.flushes) {
      if (durable < l) {
        ++syncs;
        durable = l;
      }
    }
    EXPECT_EQ(syncs, c.syncs);
  }
  bf_m::checkpoint_began(floor);
}

TEST_F(BfWriteTest, CleanListSortsByVolumeThenPageAndSkipsCleanAndUncached) {
  for (uint32_t p : {1u, 2u, 3u, 4u}) io.put(p);
  dirty_page(pg(1), lsn_t(2, 1));
  unfix(fix(pg(2)));  // clean: breaks the run
  dirty_page(pg(3), lsn_t(2, 3));
  // 4 is not cached.
  lpid_t pids[] = {pg(4), pg(3), pg(2), pg(1)};
  ASSERT_FALSE(bf_m::_clean_buf(1, 4, pids, WAIT_FOREVER, nullptr).is_error());
  EXPECT_EQ(io.write_pages(), (std::vector<std::vector<uint32_t>>{{1}, {3}}));
  EXPECT_EQ(io.reads, 3);

  EXPECT_LT(cmp_lpid(lpid_t(vid_t(1), 9, 50), lpid_t(vid_t(2), 1, 1)), 0);
  EXPECT_GT(cmp_lpid(lpid_t(vid_t(1), 1, 0x80000000u), lpid_t(vid_t(1), 9, 1)), 0);
  EXPECT_EQ(cmp_lpid(lpid_t(vid_t(1), 1, 7), lpid_t(vid_t(1), 2, 7)), 0);
}

TEST_F(BfWriteTest, ExclusivelyLatchedPageIsSkippedOrWaitedFor) {
  struct case_t {
    int32_t timeout;
    bool written;
  } cases[] = {{WAIT_IMMEDIATE, false}, {WAIT_FOREVER, true}};
  for (const case_t& c : cases) {
    SCOPED_TRACE(c.timeout);
    destroy_pool();
    make_pool(16);
    io.writes.clear();
    for (uint32_t p : {1u, 2u, 3u}) {
      io.put(p);
      dirty_page(pg(p), lsn_t(2, p));
    }
    page_s* held = fix(pg(2), LATCH_EX);
    fn_thread_t cleaner([&] {
      lpid_t pids[] = {pg(1), pg(2), pg(3)};
      ASSERT_FALSE(bf_m::_clean_buf(1, 3, pids, c.timeout, nullptr).is_error());
    });
    ASSERT_FALSE(cleaner.fork().is_error());
    sthread_t::yield();
    // First pass done: 1 and 3 written, 2 skipped.
    EXPECT_EQ(io.write_pages(), (std::vector<std::vector<uint32_t>>{{1}, {3}}));
    unfix(held);
    ASSERT_FALSE(cleaner.wait().is_error());
    EXPECT_EQ(io.writes.size(), c.written ? 3u : 2u);
    EXPECT_EQ(cb(pg(2))->dirty, !c.written);
  }
}

TEST_F(BfWriteTest, RetireStopsTheListCleaning) {
  for (uint32_t p : {1u, 3u}) {
    io.put(p);
    dirty_page(pg(p), lsn_t(2, p));
  }
  bool retire = true;
  lpid_t pids[] = {pg(1), pg(3)};
  ASSERT_FALSE(bf_m::_clean_buf(1, 2, pids, WAIT_IMMEDIATE, &retire).is_error());
  EXPECT_TRUE(io.writes.empty());
}

TEST_F(BfWriteTest, ForceAndDiscardByFilter) {
  // Store 5: pages 1-3 (1, 2 dirty); store 8 on the same volume: page 4
  // (dirty); store 6 (temporary): page 5 (dirty, never logged).
  io.store_flags[8] = smlevel_0::st_regular;
  for (uint32_t p : {1u, 2u, 3u}) io.put(p, lsn_t(1, 10), 0x10);
  io.put(4, lsn_t(1, 10), 0x10, 8);
  io.put(5, lsn_t(0, 0), 0x10, 6);
  auto change = [&](const lpid_t& pid, lsn_t l) {
    page_s* p = fix(pid, LATCH_EX);
    p->bytes()[100] = 0x20;
    if (l.hi()) p->set_lsns(l);
    unfix(p, true);
  };
  change(pg(1), lsn_t(2, 1));
  change(pg(2), lsn_t(2, 2));
  unfix(fix(pg(3)));
  change(pg(4, 8), lsn_t(2, 4));
  change(pg(5, 6), lsn_t::null);

  struct step_t {
    const char* what;
    std::function<w_rc_t()> op;
    std::vector<std::vector<uint32_t>> writes;
    std::vector<uint32_t> cached;  // pages still in the pool afterwards
  } steps[] = {
      {"discard_store drops store 8 unwritten",
       [] { return bf_m::discard_store(stid_t(kVol, 8)); },
       {},
       {1, 2, 3, 5}},
      {"force_store writes store 5's dirty run",
       [] { return bf_m::force_store(stid_t(kVol, 5)); },
       {{1, 2}},
       {1, 2, 3, 5}},
      {"force_store of the temporary store needs no log",
       [] { return bf_m::force_store(stid_t(kVol, 6), true); },
       {{1, 2}, {5}},
       {1, 2, 3}},
      {"force_all with invalidate empties the pool",
       [] { return bf_m::force_all(true); },
       {{1, 2}, {5}},
       {}},
  };
  for (const step_t& s : steps) {
    SCOPED_TRACE(s.what);
    ASSERT_FALSE(s.op().is_error());
    EXPECT_EQ(io.write_pages(), s.writes);
    for (uint32_t p = 1; p <= 5; ++p) {
      const bool expect = std::find(s.cached.begin(), s.cached.end(), p) != s.cached.end();
      EXPECT_EQ(bf_m::has_frame(pg(p)), expect) << p;
    }
  }
  EXPECT_EQ(nfree(), 16u);
  EXPECT_EQ(io.wal_violations, 0);
  EXPECT_EQ(io.disk[4].bytes()[100], 0x10) << "discarded page's disk copy unchanged";
  EXPECT_EQ(io.disk[1].bytes()[100], 0x20);
  EXPECT_EQ(io.disk[5].bytes()[100], 0x20);
  // Each writing scan forces the whole log once; the pages' own forces reach
  // only logged LSNs.
  EXPECT_EQ(stats.sm.bf_log_flush_all, 3u);
  for (const lsn_t& l : log.flushes) EXPECT_NE(l.hi(), 0u);
}

// Dropping a store takes the frames of the pages whose headers name it,
// unwritten, and no frame of another store's page, whether the pool looks
// up the pages of the store's extents or, not knowing them (or given more
// than it has frames), looks at every frame. A frame named for the store by
// a stale hint holds another store's change and stays; one of the store's
// pages named for another goes. discard_freed_store passes over a page
// someone holds. A page number taken by a new store afterwards is read
// from its volume. Only a scan finds a page of an extent the store gave back
// earlier: the lookup knows the extents the store owns now. A page of its
// extent whose header names another store (as a former owner left it) stays.
TEST_F(BfWriteTest, DroppedStoreLeavesNoFrameOfItsPagesAndTakesNoOtherStores) {
  const stid_t tmp(kVol, 6);  // temporary: extents 1 and 3 (pages 8-15, 24-31)
  static const std::vector<uint32_t> owned = {1, 3};
  static const std::vector<uint32_t> too_many = {1, 3, 6, 7, 8};  // 40 pages, 32 frames
  struct case_t {
    const char* name;
    std::optional<std::vector<uint32_t>> listed;  // what store_exts tells
    bool freed;                                   // discard_freed_store, else discard_store
    bool given;                                   // discard_freed_store is given the list
    bool scans;
  } cases[] = {
      {"discard_store, extents listed", owned, false, false, false},
      {"discard_store, extents unknown", std::nullopt, false, false, true},
      {"discard_store, more extents than frames", too_many, false, false, true},
      {"discard_freed_store, extents given", std::nullopt, true, true, false},
      {"discard_freed_store, none given", std::nullopt, true, false, true},
  };
  for (const case_t& c : cases) {
    SCOPED_TRACE(c.name);
    destroy_pool();
    io = test_io_t();
    log = test_log_t();
    make_pool(32);
    if (c.listed) io.exts[6] = *c.listed;
    auto change = [&](const lpid_t& pid, lsn_t l) {
      page_s* p = fix(pid, LATCH_EX);
      p->bytes()[100] = 0x20;
      if (l.hi()) p->set_lsns(l);
      unfix(p, true);
    };
    for (uint32_t p : {8u, 9u, 11u, 12u, 25u, 40u}) io.put(p, lsn_t(0, 0), 0x10, 6);
    for (uint32_t p : {16u, 17u}) io.put(p, lsn_t(1, 10), 0x10, 5);
    io.put(10, lsn_t(1, 10), 0x10, 8);
    io.store_flags[8] = smlevel_0::st_regular;
    unfix(fix(pg(8, 6)));            // clean
    change(pg(9, 6), lsn_t::null);   // dirty, never logged
    change(pg(25, 6), lsn_t::null);  // in the second extent
    unfix(fix(pg(11, 6)));           // the store's page, then through a stale hint
    unfix(fix(pg(11, 5)));           //   of store 5
    change(pg(16), lsn_t(2, 16));    // store 5's change
    change(pg(17), lsn_t(2, 17));    // store 5's change, then through a stale hint
    unfix(fix(pg(17, 6)));           //   of the dropped store
    unfix(fix(pg(40, 6)));           // of an extent given back earlier
    unfix(fix(pg(10, 8)));           // in the store's extent, as a former owner left it
    unfix(fix(pg(12, 6)));
    // For the free, another thread (a scan elsewhere) holds page 12.
    bool holding = false, release = false;
    std::unique_ptr<fn_thread_t> holder;
    if (c.freed) {
      holder = std::make_unique<fn_thread_t>([&] {
        page_s* h = fix(pg(12, 6));
        holding = true;
        while (!release) sthread_t::yield();
        unfix(h);
      });
      ASSERT_FALSE(holder->fork().is_error());
      while (!holding) sthread_t::yield();
    }
    ASSERT_EQ(cb(pg(11))->pid.store(), 5u);
    ASSERT_EQ(cb(pg(17))->pid.store(), 6u);

    const w_rc_t rc = c.freed ? bf_m::discard_freed_store(tmp, c.given ? &owned : nullptr)
                              : bf_m::discard_store(tmp);
    release = true;
    if (holder) {
      ASSERT_FALSE(holder->wait().is_error());
    }
    ASSERT_FALSE(rc.is_error()) << rc;

    for (uint32_t p : {8u, 9u, 11u, 25u}) EXPECT_FALSE(bf_m::has_frame(pg(p))) << p;
    EXPECT_EQ(bf_m::has_frame(pg(12)), c.freed) << "a held page is passed over by the free alone";
    EXPECT_EQ(bf_m::has_frame(pg(40)), !c.scans);
    EXPECT_TRUE(bf_m::has_frame(pg(10))) << "a page whose header names another store went";
    for (uint32_t p : {16u, 17u}) {
      ASSERT_TRUE(bf_m::has_frame(pg(p))) << p;
      EXPECT_TRUE(cb(pg(p))->dirty) << p;
      EXPECT_EQ(cb(pg(p))->frame->bytes()[100], 0x20) << p;
    }
    EXPECT_TRUE(io.writes.empty()) << "a dropped page was written";

    // Pages 9 and 11 taken by store 7 and written there: read anew, not
    // found in a frame of the dropped store.
    for (uint32_t p : {9u, 11u}) {
      io.put(p, lsn_t(1, 20), 0x77, 7);
      const int reads = io.reads;
      page_s* q = fix(pg(p, 7));
      EXPECT_EQ(io.reads, reads + 1) << p;
      EXPECT_EQ(q->bytes()[100], 0x77) << p;
      EXPECT_EQ(q->pid().store(), 7u) << p;
      unfix(q);
    }
  }
}

TEST_F(BfWriteTest, ForceVolumeAndDiscardVolume) {
  for (uint32_t p : {1u, 2u}) {
    io.put(p);
    dirty_page(pg(p), lsn_t(2, p));
  }
  ASSERT_FALSE(bf_m::force_volume(vid_t(2)).is_error());
  EXPECT_TRUE(io.writes.empty());
  ASSERT_FALSE(bf_m::force_volume(kVol).is_error());
  EXPECT_EQ(io.write_pages(), (std::vector<std::vector<uint32_t>>{{1, 2}}));
  EXPECT_TRUE(bf_m::has_frame(pg(1)));
  dirty_page(pg(1), lsn_t(2, 9));
  ASSERT_FALSE(bf_m::discard_volume(kVol).is_error());
  EXPECT_EQ(io.writes.size(), 1u);
  EXPECT_EQ(nfree(), 16u);
}

TEST_F(BfWriteTest, ForceUntilLsnTakesRecoveryLsnsAtOrBeforeIt) {
  struct page_t {
    uint32_t page;
    lsn_t rec_lsn;  // null: clean
    bool written;
  } pages[] = {{1, lsn_t(1, 100), true},
               {3, lsn_t(1, 200), true},  // equal to the bound
               {5, lsn_t(1, 300), false},
               {7, lsn_t::null, false}};
  for (const page_t& p : pages) {
    io.put(p.page);
    if (p.rec_lsn == lsn_t::null) {
      unfix(fix(pg(p.page)));
      continue;
    }
    log.curr = p.rec_lsn;
    dirty_page(pg(p.page), p.rec_lsn);
    EXPECT_EQ(cb(pg(p.page))->rec_lsn, p.rec_lsn);
  }
  // A dirty frame without a recovery LSN (changed without a log) is not
  // selected either.
  io.put(9);
  log.on = false;
  dirty_page(pg(9), lsn_t(1, 50));
  log.on = true;
  ASSERT_FALSE(bf_m::force_until_lsn(lsn_t(1, 200)).is_error());
  EXPECT_EQ(io.write_pages(), (std::vector<std::vector<uint32_t>>{{1}, {3}}));
  EXPECT_TRUE(cb(pg(5))->dirty);
  EXPECT_TRUE(cb(pg(9))->dirty);
}

TEST_F(BfWriteTest, ForcePage) {
  page_s* p = nullptr;
  EXPECT_EQ(bf_m::force_page(pg(1)).err_num(), fcNOTFOUND);
  io.put(1);
  dirty_page(pg(1), lsn_t(2, 1));
  ASSERT_FALSE(bf_m::force_page(pg(1)).is_error());
  EXPECT_EQ(io.write_pages(), (std::vector<std::vector<uint32_t>>{{1}}));
  ASSERT_FALSE(bf_m::force_page(pg(1)).is_error());  // clean now: nothing
  EXPECT_EQ(io.writes.size(), 1u);
  ASSERT_FALSE(bf_m::force_page(pg(1), true).is_error());
  EXPECT_FALSE(bf_m::has_frame(pg(1)));
  (void)p;
}

TEST_F(BfWriteTest, RecoveryLsnListingForCheckpoints) {
  EXPECT_EQ(bf_m::min_rec_lsn(), lsn_t::max);
  for (uint32_t p = 1; p <= 6; ++p) {
    io.put(p);
    log.curr = lsn_t(1, 1000 - p);
    if (p % 2) {
      dirty_page(pg(p), lsn_t(2, p));
    } else {
      unfix(fix(pg(p)));
    }
  }
  lpid_t pids[16];
  lsn_t lsns[16];
  int ret = -1;
  ASSERT_FALSE(bf_m::get_rec_lsn(0, 16, pids, lsns, ret).is_error());
  ASSERT_EQ(ret, 3);
  for (int i = 0; i < ret; ++i) EXPECT_EQ(lsns[i], lsn_t(1, 1000 - pids[i].page));
  EXPECT_EQ(bf_m::min_rec_lsn(), lsn_t(1, 995));
  // In chunks: frames 0-1 hold pages 1-2, frames 2-5 pages 3-6.
  ASSERT_FALSE(bf_m::get_rec_lsn(0, 2, pids, lsns, ret).is_error());
  EXPECT_EQ(ret, 1);
  ASSERT_FALSE(bf_m::get_rec_lsn(2, 2, pids, lsns, ret).is_error());
  EXPECT_EQ(ret, 1);
  ASSERT_FALSE(bf_m::get_rec_lsn(16, 16, pids, lsns, ret).is_error());
  EXPECT_EQ(ret, 0);
}

TEST(BfCheckpointChunkTest, ChunksOf1226CoverAPoolOf1000Frames) {
  sm_stats_info_t stats;
  smlevel_0::stats = &stats;
  smlevel_0::shutdown_clean = false;
  test_log_t log;
  test_io_t io;
  bf_io_i* saved_io = bf_m::io;
  bf_m::io = &io;
  bf_log_i* saved_log = bf_m::log;
  bf_m::log = &log;
  {
    std::unique_ptr<page_s[]> pool(new page_s[1000]);
    bf_m bf(1000, reinterpret_cast<char*>(pool.get()), 0);
    for (uint32_t p = 1; p <= 1000; ++p) {
      page_s* f = nullptr;
      store_flag_t flags;
      ASSERT_FALSE(bf_m::fix(f, pg(p), 0, LATCH_EX, false, flags).is_error());
      const page_s* q = f;
      bf_m::unfix(q, true);
    }
    std::vector<lpid_t> pids(1226);
    std::vector<lsn_t> lsns(1226);
    int ret = 0;
    ASSERT_FALSE(bf_m::get_rec_lsn(0, 1226, pids.data(), lsns.data(), ret).is_error());
    EXPECT_EQ(ret, 1000);
    ASSERT_FALSE(bf_m::get_rec_lsn(1226, 1226, pids.data(), lsns.data(), ret).is_error());
    EXPECT_EQ(ret, 0);
  }
  bf_m::io = saved_io;
  bf_m::log = saved_log;
  smlevel_0::stats = process_stats;
}

TEST_F(BfTest, ShutdownWritesDirtyPagesOnlyWhenClean) {
  for (bool clean : {false, true}) {
    SCOPED_TRACE(clean);
    io.writes.clear();
    io.put(1);
    dirty_page(pg(1), lsn_t(2, 1));
    smlevel_0::shutdown_clean = clean;
    destroy_pool();
    EXPECT_EQ(io.writes.size(), clean ? 1u : 0u);
    make_pool(4);
  }
}

TEST_F(BfTest, SnapshotDumpAndRows) {
  for (uint32_t p : {1u, 2u, 3u}) io.put(p);
  dirty_page(pg(1), lsn_t(2, 1));
  unfix(fix(pg(2)));
  page_s* held = fix(pg(3));
  uint32_t ndirty, nclean, nfree, nfixed;
  bf_m::snapshot(ndirty, nclean, nfree, nfixed);
  EXPECT_EQ(ndirty, 1u);
  EXPECT_EQ(nclean, 2u);
  EXPECT_EQ(nfree, 1u);
  EXPECT_EQ(nfixed, 1u);

  bf_m::_histogram[0] = 4;
  bf_m::_histogram[3] = 2;
  std::ostringstream o;
  bf_m::dump(o);
  EXPECT_NE(o.str().find("number of frames: 4\n"), std::string::npos);
  EXPECT_NE(o.str().find("\n0 pages: 4 sweeps\n3 pages: 2 sweeps\n"), std::string::npos);
  EXPECT_EQ(o.str().find("1 pages:"), std::string::npos);

  vtable_info_array_t rows;
  ASSERT_EQ(bf_m::collect(rows), 0);
  EXPECT_STREQ(rows[0][0], "p(1.5.1)");
  EXPECT_STREQ(rows[0][3], "true");
  EXPECT_STREQ(rows[2][2], "SH");
  unfix(held);
}

// Unless replaced, the buffer manager logs through the storage manager's log:
// without one, logging is off and no recovery LSN is kept.
TEST_F(BfTest, DefaultLogIsTheStorageManagersLog) {
  bf_m::log = saved_log;
  ASSERT_EQ(smlevel_0::log, nullptr);
  io.put(1, lsn_t(0, 1));
  page_s* p = fix(pg(1), LATCH_EX);
  EXPECT_EQ(cb(pg(1))->rec_lsn, lsn_t::null);
  unfix(p, true);
  // Without a log a page formatted outside a transaction stays dirty.
  unfix(fix(pg(1), LATCH_EX), false);
  EXPECT_TRUE(cb(pg(1))->dirty);
}

// ---------------------------------------------------------------- page layer

TEST_F(BfTest, PageHandlesFixThroughTheBufferManager) {
  ASSERT_NE(page_env::bf, nullptr);
  io.put(1, lsn_t(1, 10), 0x66);
  page_p h;
  store_flag_t flags = smlevel_0::st_bad;
  ASSERT_FALSE(h.fix(pg(1), page_p::t_any_p, LATCH_SH, 0, flags).is_error());
  EXPECT_EQ(flags, smlevel_0::st_regular);
  EXPECT_EQ(bf_m::total_fix(), 1u);
  {
    page_p copy;
    copy = h;
    EXPECT_EQ(bf_m::total_fix(), 2u);
  }
  EXPECT_EQ(bf_m::total_fix(), 1u);
  h.destructor();
  EXPECT_EQ(bf_m::total_fix(), 0u);
}

// ---------------------------------------------------------------- real log

// The default log is the storage manager's log_m: a dirty victim and a run
// are written only once the log is durable past their page LSNs (the log's
// own check, an LSN equal to the durable one not counting as durable).
TEST(BfLogTest, PagesAreWrittenOnlyAfterTheLogIsDurablePastTheirLsns) {
  constexpr int kBuf = 65536;
  sm_stats_info_t stats;
  smlevel_0::stats = &stats;
  smlevel_0::shutdown_clean = false;
  const uint64_t saved_max = smlevel_0::max_logsz;
  const uint64_t saved_disp = smlevel_0::chkpt_displacement;
  smlevel_0::max_logsz = 65536;
  smlevel_0::chkpt_displacement = 65536;
  w_testing::temp_dir dir("tarv_bf_log");
  std::vector<uint64_t> shm(size_t(log_m::shm_needed(kBuf)) / 8 + 1, 0);
  log_m* log = nullptr;
  ASSERT_FALSE(log_m::new_log_m(log, dir.path().string().c_str(), 65536, kBuf, kBuf,
                                reinterpret_cast<char*>(shm.data()), false)
                   .is_error());
  smlevel_0::log = log;

  // The stand-in disk asks the log itself whether each image may be written.
  class wal_io_t : public test_io_t {
   public:
    void write_many_pages(page_s** pages, int n) override {
      for (int i = 0; i < n; ++i) smlevel_0::log->check_wal(pages[i]->lsn1());
      test_io_t::write_many_pages(pages, n);
    }
  } io;
  bf_io_i* saved_io = bf_m::io;
  bf_m::io = &io;
  // A record without a body, as the page writers' records begin.
  class empty_rec_t : public logrec_t {
   public:
    empty_rec_t() {
      zero_header();
      set_type(t_page_insert, type_category(t_page_insert));
      fill(nullptr, 0, 0);
    }
  };
  auto insert = [&] {
    empty_rec_t r;
    lsn_t at;
    EXPECT_FALSE(log->insert(r, &at).is_error());
    return at;
  };
  {
    std::unique_ptr<page_s[]> pool(new page_s[4]);
    bf_m bf(4, reinterpret_cast<char*>(pool.get()), 0);
    for (uint32_t p = 1; p <= 7; ++p) io.put(p, lsn_t(0, 0));
    auto change = [&](uint32_t n) {
      page_s* p = nullptr;
      store_flag_t flags;
      ASSERT_FALSE(bf_m::fix(p, pg(n), 0, LATCH_EX, false, flags).is_error());
      EXPECT_EQ(bf_m::get_cb(p)->rec_lsn, log->curr_lsn());
      p->set_lsns(insert());
      const page_s* q = p;
      bf_m::unfix(q, true);
    };
    // A run of two dirty pages.
    change(1);
    change(2);
    EXPECT_LE(log->durable_lsn(), bf_core_m::frame(1)->frame->lsn1());
    ASSERT_FALSE(bf_m::force_until_lsn(log->curr_lsn()).is_error());
    EXPECT_EQ(io.write_pages(), (std::vector<std::vector<uint32_t>>{{1, 2}}));
    // A dirty victim: every other frame hot, page 3 the only choice.
    ASSERT_FALSE(bf_m::discard_all().is_error());
    change(3);
    for (uint32_t n : {4u, 5u, 6u}) {
      page_s* p = nullptr;
      store_flag_t flags;
      ASSERT_FALSE(bf_m::fix(p, pg(n), 0, LATCH_SH, false, flags).is_error());
      const page_s* q = p;
      bf_m::unfix(q, false, 3);
    }
    for (int i = 0; i < 4; ++i) {
      if (bf_core_m::frame(i)->pid.page == 3) bf_core_m::frame(i)->refbit = 0;
    }
    page_s* p = nullptr;
    store_flag_t flags;
    ASSERT_FALSE(bf_m::fix(p, pg(7), 0, LATCH_SH, false, flags).is_error());
    const page_s* q = p;
    bf_m::unfix(q);
    EXPECT_EQ(io.write_pages().back(), std::vector<uint32_t>{3});
    EXPECT_EQ(stats.sm.bf_replaced_dirty, 1u);
  }
  smlevel_0::log = nullptr;
  delete log;
  bf_m::io = saved_io;
  smlevel_0::max_logsz = saved_max;
  smlevel_0::chkpt_displacement = saved_disp;
  smlevel_0::stats = process_stats;
}

// ---------------------------------------------------------------- volumes

// A buffer manager over a real volume (3, in the world's file "v").
class BfVolumeTest : public ::testing::Test {
 protected:
  static constexpr vid_t vol = 3;
  void SetUp() override {
    smlevel_0::stats = &stats;
    smlevel_0::shutdown_clean = false;
    bf = std::make_unique<bf_m>(vol_testing::kFrames, vol_testing::shared_buffer(), 0);
    world.make_volume("v", 64 * 8, vol, lvid_t(3, 4));
  }
  void TearDown() override {
    bf.reset();
    smlevel_0::stats = process_stats;
  }

  sm_stats_info_t stats;
  vol_testing::vol_world world;
  std::unique_ptr<bf_m> bf;
};

// The buffer manager over a real volume: pages go to and from the volume file
// through the I/O manager and its disk helper, and the volume layer's forces
// and discards reach the buffer manager.
TEST_F(BfVolumeTest, PagesReachTheVolumeThroughTheIoManager) {
  stid_t stid;
  ASSERT_FALSE(io_m::create_store(vol, 100, smlevel_0::st_regular, stid, 0, 1).is_error());
  lpid_t pids[2];
  ASSERT_FALSE(io_m::alloc_pages(stid, lpid_t::eof, 2, pids).is_error());

  // Format a page, write it back, drop it and read it again.
  page_s* p = nullptr;
  store_flag_t flags;
  ASSERT_FALSE(bf_m::fix(p, pids[0], 0, LATCH_EX, true, flags).is_error());
  EXPECT_EQ(flags, smlevel_0::st_regular);
  std::memset(p->bytes(), 0, page_s::page_sz);
  p->set_tag(page_p::t_lgdata_p);  // an empty slotted page, as the read check wants
  p->space().init(page_s::data_sz, false);
  p->set_pid(pids[0]);
  p->set_lsns(lsn_t::null);
  p->bytes()[200] = 0xAB;
  const page_s* q = p;
  bf_m::unfix(q, true);
  const uint32_t writes = io_m::disk_writes();
  ASSERT_FALSE(bf_m::force_volume(vol).is_error());
  EXPECT_GT(io_m::disk_writes(), writes);
  ASSERT_FALSE(bf_m::discard_store(stid).is_error());
  EXPECT_FALSE(bf_m::has_frame(pids[0]));
  const uint32_t reads = io_m::disk_reads();
  ASSERT_FALSE(bf_m::fix(p, pids[0], 0, LATCH_SH, false, flags).is_error());
  EXPECT_EQ(io_m::disk_reads(), reads + 1);
  EXPECT_EQ(p->bytes()[200], 0xAB);
  q = p;
  bf_m::unfix(q);

  // A miss waits for the disk helper without holding up a thread whose page
  // is cached: the hit finishes first although it started second.
  ASSERT_FALSE(bf_m::discard_store(stid).is_error());
  std::vector<std::string> order;
  fn_thread_t miss([&] {
    page_s* m = nullptr;
    store_flag_t f;
    ASSERT_FALSE(bf_m::fix(m, pids[0], 0, LATCH_SH, false, f).is_error());
    order.push_back("miss");
    const page_s* c = m;
    bf_m::unfix(c);
  });
  fn_thread_t hit([&] {
    page_s* h = nullptr;
    store_flag_t f;
    ASSERT_FALSE(bf_m::fix(h, lpid_t(vol, 0, 1), 0, LATCH_SH, false, f).is_error());
    order.push_back("hit");
    const page_s* c = h;
    bf_m::unfix(c);
  });
  ASSERT_TRUE(bf_m::has_frame(lpid_t(vol, 0, 1)));
  ASSERT_FALSE(miss.fork().is_error());
  ASSERT_FALSE(hit.fork().is_error());
  ASSERT_FALSE(miss.wait().is_error());
  ASSERT_FALSE(hit.wait().is_error());
  EXPECT_EQ(order, (std::vector<std::string>{"hit", "miss"}));

  // A page of a store the volume does not have: the store lookup's error.
  EXPECT_EQ(bf_m::fix(p, lpid_t(vol, 77, pids[1].page), 0, LATCH_SH, false, flags).err_num(),
            uint32_t{eBADSTID});

  // Dismounting writes the volume's dirty pages and drops them.
  ASSERT_FALSE(bf_m::fix(p, pids[1], 0, LATCH_EX, true, flags).is_error());
  p->set_pid(pids[1]);
  p->set_lsns(lsn_t::null);
  p->bytes()[300] = 0xCD;
  q = p;
  bf_m::unfix(q, true);
  ASSERT_FALSE(io_m::dismount(vol, true).is_error());
  EXPECT_FALSE(bf_m::has_frame(pids[1]));
  uint32_t nd, nc, nf, nx;
  bf_m::snapshot(nd, nc, nf, nx);
  EXPECT_EQ(nd, 0u);
  std::ifstream f(world.path("v"), std::ios::binary);
  f.seekg(std::streamoff(pids[1].page) * page_s::page_sz + 300);
  EXPECT_EQ(f.get(), 0xCD);
}

// Over a real volume: a destroyed temporary store's extents come from the
// I/O manager, and the frames of their pages go, unwritten, while another
// store's page stays; the free after the transaction finds none left, and
// the store no longer lists extents.
TEST_F(BfVolumeTest, DestroyedStoreDropsTheFramesOfItsExtentsPages) {
  stid_t tmp, other;
  ASSERT_FALSE(io_m::create_store(vol, 100, smlevel_0::st_tmp, tmp, 0, 2).is_error());
  ASSERT_FALSE(io_m::create_store(vol, 100, smlevel_0::st_regular, other, 0, 1).is_error());
  std::vector<uint32_t> exts;
  ASSERT_FALSE(io_m::get_store_exts(tmp, exts).is_error());
  ASSERT_EQ(exts.size(), 2u);
  // A formatted page, changed and left dirty.
  auto make = [&](const lpid_t& pid) {
    page_s* p = nullptr;
    store_flag_t flags;
    ASSERT_FALSE(bf_m::fix(p, pid, 0, LATCH_EX, true, flags).is_error());
    std::memset(p->bytes(), 0, page_s::page_sz);
    p->set_tag(page_p::t_lgdata_p);
    p->space().init(page_s::data_sz, false);
    p->set_pid(pid);
    p->set_lsns(lsn_t::null);
    p->bytes()[200] = 0xAB;
    const page_s* q = p;
    bf_m::unfix(q, true);
  };
  std::vector<lpid_t> pages;
  for (uint32_t x : exts) {
    for (uint32_t i = 0; i < vol_layout_t::ext_sz; ++i) {
      pages.push_back(lpid_t(vol, tmp.store, x * vol_layout_t::ext_sz + i));
    }
  }
  for (const lpid_t& pid : pages) make(pid);
  lpid_t kept[1];
  ASSERT_FALSE(io_m::alloc_pages(other, lpid_t::eof, 1, kept).is_error());
  make(kept[0]);
  const uint32_t writes = io_m::disk_writes();

  ASSERT_FALSE(io_m::destroy_store(tmp, false).is_error());
  ASSERT_FALSE(bf_m::discard_store(tmp).is_error());
  for (const lpid_t& pid : pages) EXPECT_FALSE(bf_m::has_frame(pid)) << pid.page;
  EXPECT_TRUE(bf_m::has_frame(kept[0]));
  EXPECT_EQ(io_m::disk_writes(), writes);

  world.locks.release_all(1);
  ASSERT_FALSE(io_m::free_store_after_xct(tmp).is_error());
  EXPECT_EQ(io_m::get_store_exts(tmp, exts).err_num(), uint32_t{eBADSTID});
  EXPECT_TRUE(bf_m::has_frame(kept[0]));
}

// ---------------------------------------------------------------- fatal paths

using BfDeathTest = BfTest;

TEST_F(BfDeathTest, PointerThatIsNotAFixedFrameIsFatal) {
  io.put(1);
  page_s* p = fix(pg(1));
  const page_s* inside = reinterpret_cast<const page_s*>(p->bytes() + 8);
  EXPECT_DEATH(bf_m::unfix(inside), "assertion failed");
  page_s outside{};
  EXPECT_DEATH((void)bf_m::latch_mode(&outside), "assertion failed");
  unfix(p);
}

TEST_F(BfDeathTest, RunLongerThanEightPagesIsFatal) {
  destroy_pool();
  make_pool(16);
  std::vector<bfcb_t*> run;
  for (uint32_t p = 1; p <= 9; ++p) {
    io.put(p);
    if (p == 1 || p == 9) dirty_page(pg(p), lsn_t(2, p));
    run.push_back(bf_m::get_cb(fix(pg(p))));
  }
  EXPECT_DEATH(bf_m::_write_out(run.data(), 9), "assertion failed");
  for (bfcb_t* b : run) unfix(b->frame);
}

TEST_F(BfDeathTest, UnloggedDirtyVictimOutsideATemporaryStoreIsFatal) {
  io.put(1, lsn_t(0, 0));
  page_s* p = fix(pg(1), LATCH_EX);
  unfix(p, true);
  for (uint32_t i = 2; i <= 4; ++i) {
    io.put(i);
    unfix(fix(pg(i)));
  }
  for (int i = 0; i < 4; ++i) bf_core_m::frame(i)->refbit = 3;
  cb(pg(1))->refbit = 0;
  io.put(5);
  EXPECT_DEATH(fix(pg(5)), "assertion failed");
}

TEST_F(BfDeathTest, ReadingAPageOfAnAliasVolumeIsFatal) {
  page_s* p = nullptr;
  store_flag_t flags;
  EXPECT_DEATH((void)bf_m::fix(p, lpid_t(vid_t(0x8001), 5, 1), 0, LATCH_SH, false, flags),
               "Internal error");
}

TEST_F(BfDeathTest, DirtyFrameWhoseHeaderNamesAnotherPageIsFatalWhenWritten) {
  io.put(1);
  dirty_page(pg(1), lsn_t(2, 1));
  cb(pg(1))->frame->set_pid(pg(2));
  EXPECT_DEATH((void)bf_m::force_page(pg(1)), "header names p\\(1.5.2\\)");
  // A different store number alone is only noted.
  cb(pg(1))->frame->set_pid(pg(1, 9));
  testing::internal::CaptureStderr();
  ASSERT_FALSE(bf_m::force_page(pg(1)).is_error());
  const std::string noted = testing::internal::GetCapturedStderr();
  EXPECT_NE(noted.find("note: page p(1.5.1) is written from a frame whose header names p(1.9.1)"),
            std::string::npos)
      << noted;
  EXPECT_EQ(noted.find("assertion"), std::string::npos) << noted;
  EXPECT_EQ(io.writes.size(), 1u);
}

// ---------------------------------------------------------------- cleaners

// A pool with real cleaner threads. Every wait of the test is a yield loop
// bounded by a count, never by the clock. Four frames: a dirty threshold of
// 2 and a kick threshold of 1.
class BfCleanerTest : public BfTest {
 protected:
  void SetUp() override { make_pool(4); }
  void TearDown() override {
    bf_m::backgroundflush = true;
    destroy_pool();
  }

  bf_cleaner_thread_t* cleaner(vid_t v = kVol) {
    w_list_i<bf_cleaner_i> i(*bf_m::_cleaner_threads);
    while (bf_cleaner_i* c = i.next()) {
      if (c->vol() == v) return dynamic_cast<bf_cleaner_thread_t*>(c);
    }
    return nullptr;
  }
  // Lets the cleaners run until c waits for its next kick.
  void settle(bf_cleaner_thread_t* c) {
    for (int i = 0; i < 1000 && !c->is_idle(); ++i) sthread_t::yield();
    ASSERT_TRUE(c->is_idle());
  }
  bf_cleaner_thread_t* start(vid_t v = kVol) {
    EXPECT_FALSE(bf_m::enable_background_flushing(v).is_error());
    bf_cleaner_thread_t* c = cleaner(v);
    EXPECT_NE(c, nullptr);
    if (c) settle(c);
    return c;
  }
  void kick(vid_t v) { bf_m::activate_background_flushing(&v); }
  void kick_all() { bf_m::activate_background_flushing(nullptr); }
};

TEST(BfCleanerThresholdTest, KickThresholdIsHalfTheDirtyThreshold) {
  struct {
    int frames;
    int32_t dirty_threshold;
    int32_t kick_threshold;
  } const cases[] = {{16, 8, 4}, {800, 400, 200}, {4, 2, 1}, {2, 1, 1}, {2400, 1200, 600}};
  // A storage-manager thread adds its counters to the global ones when it
  // is deleted.
  sm_stats_info_t stats;
  smlevel_0::stats = &stats;
  for (const auto& c : cases) {
    std::unique_ptr<page_s[]> area(new page_s[c.frames]);
    bf_m pool(c.frames, reinterpret_cast<char*>(area.get()), 0);
    EXPECT_EQ(bf_m::_dirty_threshhold, c.dirty_threshold) << c.frames;
    // Constructed only: a thread that was never forked may be deleted.
    std::unique_ptr<bf_cleaner_thread_t> t(new bf_cleaner_thread_t(kVol));
    EXPECT_EQ(t->kick_threshold(), c.kick_threshold) << c.frames;
    EXPECT_TRUE(t->is_running());
    EXPECT_EQ(t->kick_cnt(), 0);
  }
  smlevel_0::stats = process_stats;
}

TEST_F(BfCleanerTest, WaitingCleanerWakesOnTheKickPastItsThreshold) {
  bf_cleaner_thread_t* c = start();
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(stats.sm.bf_cleaner_sweeps, 1u);
  kick(kVol);
  EXPECT_EQ(c->kick_cnt(), 1);
  EXPECT_EQ(stats.sm.bf_cleaner_signalled, 0u);
  EXPECT_EQ(stats.sm.bf_cleaner_sweeps, 1u);
  kick(kVol);
  settle(c);
  EXPECT_EQ(stats.sm.bf_cleaner_signalled, 1u);
  // It swept once, found nothing and went back to wait: an empty sweep
  // counts in the sweeps and in the histogram's bucket for 0.
  EXPECT_EQ(stats.sm.bf_cleaner_sweeps, 2u);
  EXPECT_EQ(bf_m::_histogram[0], 1u);
  EXPECT_EQ(c->kick_cnt(), 0);
}

TEST_F(BfCleanerTest, SweepWritesDirtyPagesOfItsVolumeAfterForcingTheLog) {
  bf_cleaner_thread_t* c = start();
  ASSERT_NE(c, nullptr);
  log.curr = lsn_t(1, 500);
  // The fourth dirtied page kicks past the threshold and wakes the cleaner;
  // the kick after it finds nothing more to write.
  for (uint32_t p : {10u, 11u, 12u, 20u}) {
    io.put(p);
    dirty_page(pg(p), lsn_t(1, 100 + p));
  }
  kick_all();
  settle(c);
  EXPECT_EQ(io.write_pages(), (std::vector<std::vector<uint32_t>>{{10, 11, 12}, {20}}));
  EXPECT_EQ(io.wal_violations, 0);
  ASSERT_FALSE(log.flushes.empty());
  EXPECT_EQ(log.flushes.front(), lsn_t(1, 500));
  EXPECT_EQ(stats.sm.bf_log_flush_all, 1u);
  EXPECT_EQ(bf_m::_histogram[4], 1u);
  for (uint32_t p : {10u, 11u, 12u, 20u}) EXPECT_FALSE(cb(pg(p))->dirty) << p;
}

TEST_F(BfCleanerTest, KickDuringASweepStartsTheNextWithoutWaiting) {
  bf_cleaner_thread_t* c = start();
  ASSERT_NE(c, nullptr);
  io.put(10);
  dirty_page(pg(10), lsn_t(1, 110));
  sevsem_t gate(0, "gate");
  io.write_gate = &gate;
  kick_all();  // the cleaner now waits inside its write
  ASSERT_FALSE(c->is_idle());
  EXPECT_EQ(stats.sm.bf_cleaner_signalled, 1u);
  kick(kVol);  // not waiting: only counted
  EXPECT_EQ(stats.sm.bf_cleaner_signalled, 1u);
  W_COERCE(gate.post());
  settle(c);
  io.write_gate = nullptr;
  EXPECT_EQ(io.writes.size(), 1u);
  // The remembered kick gave a second sweep (with nothing left to write)
  // without a signal.
  EXPECT_EQ(stats.sm.bf_cleaner_signalled, 1u);
  EXPECT_EQ(bf_m::_histogram[1], 1u);
  EXPECT_EQ(bf_m::_histogram[0], 1u);
  EXPECT_EQ(stats.sm.bf_cleaner_sweeps, 3u);
}

TEST_F(BfCleanerTest, KickWithoutVolumeSignalsEveryCleanerEvenWhenBusy) {
  bf_cleaner_thread_t* a = start(vid_t(1));
  bf_cleaner_thread_t* b = start(vid_t(2));
  ASSERT_TRUE(a && b);
  kick(vid_t(3));  // no cleaner: nothing happens
  EXPECT_EQ(a->kick_cnt() + b->kick_cnt(), 0);
  EXPECT_EQ(stats.sm.bf_cleaner_signalled, 0u);
  kick_all();
  settle(a);
  settle(b);
  EXPECT_EQ(stats.sm.bf_cleaner_signalled, 2u);
  EXPECT_EQ(stats.sm.bf_cleaner_sweeps, 4u);
  // Signalled while not waiting (its kick is then remembered).
  a->activate(true);
  EXPECT_EQ(stats.sm.bf_cleaner_signalled, 3u);
}

TEST_F(BfCleanerTest, HotPageIsWrittenOnlyOnEveryFourthSweep) {
  bf_cleaner_thread_t* c = start();
  ASSERT_NE(c, nullptr);
  io.put(30);
  {
    page_s* p = fix(pg(30), LATCH_EX);
    p->set_lsns(lsn_t(1, 130));
    const page_s* q = p;
    bf_m::unfix(q, true, 3);  // used a lot: hot for the cleaner
  }
  for (uint32_t sweep = 0; sweep < 4; ++sweep) {
    const uint32_t cold = 40 + 2 * sweep;  // never adjacent to another
    io.put(cold);
    dirty_page(pg(cold), lsn_t(1, 200 + sweep));
    kick_all();
    settle(c);
    EXPECT_FALSE(cb(pg(cold))->dirty) << sweep;
    EXPECT_EQ(cb(pg(30))->dirty, sweep < 3) << sweep;
    EXPECT_EQ(stats.sm.bf_sweep_page_hot, std::min(sweep + 1, 3u)) << sweep;
  }
}

TEST_F(BfCleanerTest, RetireWhileWaitingEndsAtOnce) {
  bf_cleaner_thread_t* c = start();
  ASSERT_NE(c, nullptr);
  ASSERT_FALSE(bf_m::disable_background_flushing(kVol).is_error());
  EXPECT_TRUE(bf_m::_cleaner_threads->is_empty());
  EXPECT_EQ(stats.sm.bf_cleaner_sweeps, 1u);
  // Stopping a volume without a cleaner succeeds too.
  EXPECT_FALSE(bf_m::disable_background_flushing(kVol).is_error());
}

TEST_F(BfCleanerTest, RetireDuringASweepEndsAfterTheCurrentRun) {
  bf_cleaner_thread_t* c = start();
  ASSERT_NE(c, nullptr);
  for (uint32_t p : {10u, 11u, 20u}) {
    io.put(p);
    dirty_page(pg(p), lsn_t(1, 100 + p));
  }
  sevsem_t gate(0, "gate");
  io.write_gate = &gate;
  kick_all();
  ASSERT_FALSE(c->is_idle());
  fn_thread_t* opener = new fn_thread_t([&gate] { W_COERCE(gate.post()); });
  W_COERCE(opener->fork());
  ASSERT_FALSE(bf_m::disable_background_flushing().is_error());
  W_COERCE(opener->wait());
  delete opener;
  io.write_gate = nullptr;
  EXPECT_TRUE(bf_m::_cleaner_threads->is_empty());
  EXPECT_EQ(io.write_pages(), (std::vector<std::vector<uint32_t>>{{10, 11}}));
  EXPECT_TRUE(cb(pg(20))->dirty);
}

TEST_F(BfCleanerTest, OneCleanerPerVolumeAndNoneWhenTurnedOff) {
  ASSERT_FALSE(bf_m::enable_background_flushing(kVol).is_error());
  ASSERT_FALSE(bf_m::enable_background_flushing(kVol).is_error());
  EXPECT_EQ(bf_m::_cleaner_threads->num_members(), 1u);
  ASSERT_FALSE(bf_m::disable_background_flushing().is_error());
  const uint32_t signalled = stats.sm.bf_cleaner_signalled;

  bf_m::backgroundflush = false;
  ASSERT_FALSE(bf_m::enable_background_flushing(kVol).is_error());
  EXPECT_TRUE(bf_m::_cleaner_threads->is_empty());
  io.put(10);
  dirty_page(pg(10), lsn_t(1, 110));
  kick_all();
  kick(kVol);
  EXPECT_TRUE(cb(pg(10))->dirty);
  EXPECT_EQ(stats.sm.bf_cleaner_signalled, signalled);
}

TEST_F(BfCleanerTest, DirtyingPastTheThresholdKicksTheRealCleaner) {
  bf_cleaner_thread_t* c = start();
  ASSERT_NE(c, nullptr);
  // _dirty_threshhold is 2 and the kick threshold 1: the third dirtied page
  // kicks once, the fourth kicks past the threshold and wakes the cleaner.
  for (uint32_t p = 10; p < 14; ++p) {
    io.put(p);
    dirty_page(pg(p), lsn_t(1, 100 + p));
  }
  settle(c);
  EXPECT_GE(stats.sm.bf_cleaner_signalled, 1u);
  EXPECT_FALSE(io.writes.empty());
  EXPECT_EQ(io.wal_violations, 0);
}

}  // namespace bf_tests
}  // namespace
