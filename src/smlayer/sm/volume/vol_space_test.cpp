// Tests of a volume's extent map and store table: extent chains across
// extent-link pages with their log records, freeing chains, buckets, the
// free-extent search, page allocation and freeing under locks, emptied
// extents, page walks, store entries and their operations, and statistics.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "errlog.h"
#include "testing/vol_test_env.h"
#include "volume/io.h"
#include "volume/vol.h"

using vol_testing::vol_world;

namespace {

constexpr uint16_t kVol = 2;

// A mounted volume of 1000 extents (three extent-link pages) with the
// stand-in lock manager, transaction and log.
class VolSpace : public ::testing::Test {
 protected:
  void SetUp() override {
    world.make_volume("v", 1000 * 8, vid_t(kVol), lvid_t(1, 1));
    world.xct.records.clear();
  }
  vol_t& v() { return *io_m::_find(vid_t(kVol)); }

  // Makes store snum with the given chain of extents (no pages).
  void make_store(uint32_t snum, std::vector<uint32_t> exts) {
    ASSERT_FALSE(v().alloc_store(snum, 100, smlevel_0::st_regular).is_error());
    ASSERT_FALSE(v().alloc_exts(snum, 0, static_cast<int>(exts.size()), exts.data()).is_error());
    world.xct.records.clear();
  }
  std::vector<uint32_t> chain(uint32_t snum) {
    std::vector<uint32_t> out;
    uint32_t x = 0;
    EXPECT_FALSE(v().first_ext(snum, x).is_error());
    extlink_i it(v().first_extlink_page());
    while (x != 0 && out.size() < 2000) {
      out.push_back(x);
      x = it.get(x).next;
    }
    return out;
  }
  extlink_t entry(uint32_t ext) {
    extlink_i it(v().first_extlink_page());
    return it.get(ext);
  }
  void set_pages(uint32_t ext, uint8_t bits) {
    extlink_i it(v().first_extlink_page());
    Pmap m;
    m.bits = bits;
    ASSERT_FALSE(it.set_bits(ext, m).is_error());
  }

  // Transaction tid takes a long lock on name; transaction 1 goes on.
  void lock_as(int tid, const lockid_t& name, lock_mode_t mode) {
    world.locks.current = tid;
    ASSERT_FALSE(
        world.locks.lock(name, mode, t_long, WAIT_IMMEDIATE, nullptr, nullptr, nullptr).is_error());
    world.locks.current = 1;
  }

  vol_world world;
};

TEST_F(VolSpace, AppendAcrossLinkPagesWritesOneRecordPerRun) {
  make_store(1, {2});
  const uint32_t more[] = {3, 4, 900};
  ASSERT_FALSE(v().alloc_exts(1, 2, 3, more).is_error());
  // Run {900} on the third link page first, then run {3, 4} on the first,
  // whose record carries the link from 2 (same page).
  EXPECT_EQ(world.xct.records, (std::vector<std::string>{"create_ext_list 4 0 {900} @3",
                                                         "create_ext_list 2 900 {3 4} @1"}));
  EXPECT_EQ(chain(1), (std::vector<uint32_t>{2, 3, 4, 900}));
  EXPECT_EQ(entry(900).prev, 4u);
  EXPECT_EQ(entry(3).prev, 2u);
  EXPECT_EQ(entry(900).owner, 1u);
  EXPECT_EQ(world.pool.pinned(), 0);
}

TEST_F(VolSpace, AppendBehindExtentOnOtherPageLinksWithSetExtNext) {
  make_store(1, {10});
  const uint32_t more[] = {500};
  ASSERT_FALSE(v().alloc_exts(1, 10, 1, more).is_error());
  EXPECT_EQ(world.xct.records,
            (std::vector<std::string>{"create_ext_list 10 0 {500} @2", "set_ext_next 10 500 @1"}));
  EXPECT_EQ(chain(1), (std::vector<uint32_t>{10, 500}));
}

TEST_F(VolSpace, AppendBehindExtentOnHigherPageLatchesInPageOrder) {
  make_store(1, {900});
  const uint32_t more[] = {3};
  ASSERT_FALSE(v().alloc_exts(1, 900, 1, more).is_error());
  EXPECT_EQ(world.xct.records,
            (std::vector<std::string>{"create_ext_list 900 0 {3} @1", "set_ext_next 900 3 @3"}));
  EXPECT_EQ(chain(1), (std::vector<uint32_t>{900, 3}));
  EXPECT_EQ(world.pool.pinned(), 0);
}

TEST_F(VolSpace, AppendBehindStaleLastFollowsTheChain) {
  make_store(1, {2, 3, 4});
  const uint32_t more[] = {5};
  ASSERT_FALSE(v().alloc_exts(1, 3, 1, more).is_error());
  EXPECT_EQ(chain(1), (std::vector<uint32_t>{2, 3, 4, 5}));
  EXPECT_EQ(entry(5).prev, 4u);
}

TEST_F(VolSpace, FreeingChainWritesOneRecordPerRunAndKeepsNext) {
  make_store(1, {10, 11, 420, 12, 13});
  ASSERT_FALSE(v()._free_ext_list(10, 1).is_error());
  EXPECT_EQ(world.xct.records,
            (std::vector<std::string>{"free_ext_list 10 2 @1", "free_ext_list 420 1 @2",
                                      "free_ext_list 12 2 @1"}));
  const uint32_t nexts[][2] = {{10, 11}, {11, 420}, {420, 12}, {12, 13}, {13, 0}};
  for (const auto& n : nexts) {
    const extlink_t e = entry(n[0]);
    EXPECT_EQ(e.owner, 0u) << n[0];
    EXPECT_EQ(e.prev, 0u) << n[0];
    EXPECT_EQ(e.next, n[1]) << n[0];
    EXPECT_EQ(world.locks.held(1, lockid_t(extid_t{vid_t(kVol), n[0]})), EX) << n[0];
  }
}

TEST_F(VolSpace, BucketUpdatesAreUnloggedAndCountedAsTouches) {
  make_store(1, {7});
  extlink_i it(v().first_extlink_page());
  it.update_histo(7, 3, 15);  // already 15
  EXPECT_EQ(world.xct.stats.fm_ext_touch_nop, 1u);
  EXPECT_EQ(world.xct.stats.fm_ext_touch, 0u);
  it.update_histo(7, 3, 4);
  EXPECT_EQ(world.xct.stats.fm_ext_touch, 1u);
  EXPECT_EQ(it.get(7).bucket(3), 4);
  EXPECT_EQ(it.get(7).pspacemap, 0xFFFF4FFFu);
  EXPECT_TRUE(world.xct.records.empty());
}

TEST_F(VolSpace, DumpOfExtentsSevenToTwelve) {
  make_store(4, {8, 9});
  set_pages(8, 0x81);
  std::ostringstream o;
  ASSERT_FALSE(v().dump_exts(o, 7, 12).is_error());
  const std::string blank(22, ' ');
  EXPECT_EQ(o.str(), "    5:" + blank + blank + "    0<    0     0>00#" +
                         "    4<    0     9>81#    4<    8     0>00#\n" +
                         "   10:    0<    0     0>00#    0<    0     0>00#    0<    0     0>00#\n");
}

TEST_F(VolSpace, FreeExtentSearchFromTheHintAndAround) {
  uint32_t exts[3], found = 0;
  ASSERT_FALSE(v().find_free_exts(3, exts, found, 0).is_error());
  EXPECT_EQ(std::vector<uint32_t>(exts, exts + 3), (std::vector<uint32_t>{1, 2, 3}));
  EXPECT_EQ(v().free_ext_hint(), 4u);
  ASSERT_FALSE(v().find_free_exts(3, exts, found, 0).is_error());
  EXPECT_EQ(std::vector<uint32_t>(exts, exts + 3), (std::vector<uint32_t>{4, 5, 6}));
  // Another transaction's lock on a free extent makes it pass over.
  lock_as(2, lockid_t(extid_t{vid_t(kVol), 7}), IX);
  ASSERT_FALSE(v().find_free_exts(1, exts, found, 0).is_error());
  EXPECT_EQ(exts[0], 8u);
  // Everything else: the search wraps and fails with what it found.
  std::vector<uint32_t> all(1000);
  EXPECT_EQ(v().find_free_exts(1000, all.data(), found, 0).err_num(), eOUTOFSPACE);
  EXPECT_EQ(found, 1000u - 1 - 8);
  EXPECT_EQ(all[0], 9u);
  EXPECT_EQ(all[found - 1], 999u);
}

// A search told to keep extents free refuses when fewer are left beyond the
// ones it would take, and then takes none.
TEST_F(VolSpace, AnExtentSearchLeavesTheExtentsItMustKeep) {
  uint32_t exts[2], found = 0;
  const uint32_t free_now = 999;  // every extent but the header's
  ASSERT_FALSE(v().find_free_exts(1, exts, found, 0, free_now - 1).is_error());
  EXPECT_EQ(exts[0], 1u);
  EXPECT_EQ(v().find_free_exts(1, exts, found, 0, free_now - 1).err_num(), eOUTOFSPACE);
  EXPECT_EQ(v().find_free_exts(2, exts, found, 0, free_now - 2).err_num(), eOUTOFSPACE);
  // Nothing was taken by the refusals: the next search finds extent 2 free.
  ASSERT_FALSE(v().find_free_exts(2, exts, found, 0, free_now - 3).is_error());
  EXPECT_EQ(std::vector<uint32_t>(exts, exts + 2), (std::vector<uint32_t>{2, 3}));
  EXPECT_EQ(v().undo_reserve(), 999u / 64);
}

// The walk that counts the extents to keep counts twice as many, and the
// searches after it, while that count covers what they keep, look no further
// than the extents they take: they still pass over a locked one.
TEST_F(VolSpace, ExtentsToKeepAreCountedOnceForTheSearchesAfter) {
  uint32_t exts[2], found = 0;
  const uint32_t keep = 100;
  ASSERT_FALSE(v().find_free_exts(1, exts, found, 0, keep).is_error());
  EXPECT_EQ(exts[0], 1u);
  EXPECT_EQ(world.locks.queries, 1 + 2 * static_cast<int>(keep));
  lock_as(2, lockid_t(extid_t{vid_t(kVol), 4}), IX);
  std::vector<uint32_t> taken;
  world.locks.queries = 0;
  for (int n = 0; n < 20; n++) {
    ASSERT_FALSE(v().find_free_exts(2, exts, found, 0, keep).is_error()) << n;
    taken.insert(taken.end(), exts, exts + 2);
  }
  EXPECT_EQ(taken.size(), 40u);
  EXPECT_EQ(taken[0], 2u);
  EXPECT_EQ(taken[1], 3u);
  EXPECT_EQ(taken[2], 5u);  // 4 is locked
  EXPECT_EQ(taken.back(), 42u);
  // The 20 pairs walked extents 2 to 42, one of them locked; the count of
  // 200, less 40 taken, still covered 100 to keep.
  EXPECT_EQ(world.locks.queries, 41);
}

// Extents taken or given an owner after the count leave it: a search then
// counts again rather than take one of the extents it must keep.
TEST_F(VolSpace, ExtentsGivenAnOwnerAfterTheCountLeaveIt) {
  uint32_t exts[1], found = 0;
  ASSERT_FALSE(v().find_free_exts(1, exts, found, 0, 400).is_error());
  EXPECT_EQ(exts[0], 1u);
  // 600 extents go to a store without a search (as redo gives them): 398
  // stay free.
  std::vector<uint32_t> owned;
  for (uint32_t x = 300; x < 900; x++) owned.push_back(x);
  make_store(5, owned);
  EXPECT_EQ(v().find_free_exts(1, exts, found, 0, 400).err_num(), eOUTOFSPACE);
  EXPECT_EQ(v().find_free_exts(1, exts, found, 0, 398).err_num(), eOUTOFSPACE);
  ASSERT_FALSE(v().find_free_exts(1, exts, found, 0, 397).is_error());
  EXPECT_EQ(exts[0], 2u);
  // Freed extents join the free ones: a new count finds them.
  ASSERT_FALSE(v().free_store(5, true).is_error());
  ASSERT_FALSE(v().free_store_after_xct(5).is_error());
  world.locks.release_all(1);
  ASSERT_FALSE(v().find_free_exts(1, exts, found, 0, 900).is_error());
  EXPECT_EQ(exts[0], 3u);
}

TEST_F(VolSpace, PageAllocationInAnExtentTakesFreePagesUnderLocks) {
  make_store(1, {20});
  set_pages(20, 0x03);
  world.xct.records.clear();
  lpid_t pids[8];
  int allocated = 0, remaining = 0;
  bool is_last = false;
  ASSERT_FALSE(
      v().alloc_page_in_ext(false, 20, 100, 1, 3, pids, allocated, remaining, is_last, false, EX)
          .is_error());
  EXPECT_EQ(allocated, 3);
  EXPECT_EQ(remaining, 3);
  EXPECT_TRUE(is_last);
  for (int i = 0; i < 3; i++) EXPECT_EQ(pids[i], lpid_t(vid_t(kVol), 1, 162 + i));
  EXPECT_EQ(world.xct.records, (std::vector<std::string>{"alloc_pages_in_ext 20 1c @1"}));
  EXPECT_EQ(entry(20).pmap.bits, 0x1F);
  EXPECT_EQ(world.locks.held(1, lockid_t(pids[0])), EX);
  EXPECT_TRUE(world.locks.find(lockid_t(extid_t{vid_t(kVol), 20}))->ext_has_page_alloc());
  EXPECT_EQ(world.xct.alloced, 1);

  // A page locked by another transaction is passed over.
  lock_as(2, lockid_t(lpid_t(vid_t(kVol), 1, 165)), SH);
  ASSERT_FALSE(
      v().alloc_page_in_ext(false, 20, 100, 1, 1, pids, allocated, remaining, is_last, false, EX)
          .is_error());
  EXPECT_EQ(pids[0].page, 166u);
}

// Without page locks (NL: the caller's store lock covers the pages) the
// allocation takes no lock on its pages and is not kept off a page another
// transaction locked, but still passes over one its own transaction holds
// (it freed it and may roll back).
TEST_F(VolSpace, AllocationWithoutPageLocksSkipsOnlyPagesItsTransactionHolds) {
  make_store(1, {21});
  lock_as(2, lockid_t(lpid_t(vid_t(kVol), 1, 168)), SH);
  lock_as(1, lockid_t(lpid_t(vid_t(kVol), 1, 169)), EX);
  lpid_t pids[3];
  int allocated = 0, remaining = 0;
  bool is_last = false;
  ASSERT_FALSE(
      v().alloc_page_in_ext(false, 21, 100, 1, 3, pids, allocated, remaining, is_last, false, NL)
          .is_error());
  ASSERT_EQ(allocated, 3);
  EXPECT_EQ(pids[0].page, 168u);
  EXPECT_EQ(pids[1].page, 170u);
  EXPECT_EQ(pids[2].page, 171u);
  EXPECT_EQ(entry(21).pmap.bits, 0x0D);
  EXPECT_NE(world.locks.find(lockid_t(pids[0])), nullptr);  // the other transaction's lock
  EXPECT_EQ(world.locks.held(1, lockid_t(pids[0])), NL);
  EXPECT_EQ(world.locks.find(lockid_t(pids[1])), nullptr);
  EXPECT_EQ(world.locks.find(lockid_t(pids[2])), nullptr);
}

// The allocation search passes over full extents: they give nothing and
// their locks are not taken, while an extent with room is locked as before.
TEST_F(VolSpace, FullExtentIsPassedOverWithoutItsLock) {
  make_store(1, {22, 23});
  set_pages(22, 0xFF);
  set_pages(23, 0x7F);
  lpid_t pids[2];
  int allocated = -1, remaining = -1;
  bool is_last = false;
  ASSERT_FALSE(
      v().alloc_page_in_ext(false, 22, 100, 1, 1, pids, allocated, remaining, is_last, false, EX)
          .is_error());
  EXPECT_EQ(allocated, 0);
  EXPECT_EQ(remaining, 0);
  EXPECT_FALSE(is_last);
  EXPECT_EQ(world.locks.held(1, lockid_t(extid_t{vid_t(kVol), 22})), NL);
  EXPECT_EQ(entry(22).pmap.bits, 0xFF);
  ASSERT_FALSE(
      v().alloc_page_in_ext(false, 23, 100, 1, 2, pids, allocated, remaining, is_last, false, EX)
          .is_error());
  EXPECT_EQ(allocated, 1);
  EXPECT_EQ(remaining, 0);
  EXPECT_TRUE(is_last);
  EXPECT_EQ(pids[0], lpid_t(vid_t(kVol), 1, 23 * 8 + 7));
  EXPECT_EQ(world.locks.held(1, lockid_t(extid_t{vid_t(kVol), 23})), IX);
}

TEST_F(VolSpace, AppendOnlyAllocationStartsAfterHighestPage) {
  make_store(1, {30, 31});
  set_pages(30, 0x21);  // pages 0 and 5
  set_pages(31, 0x21);
  lpid_t pids[2];
  int allocated = 0, remaining = 0;
  bool is_last = true;
  ASSERT_FALSE(
      v().alloc_page_in_ext(true, 30, 100, 1, 1, pids, allocated, remaining, is_last, false, EX)
          .is_error());
  EXPECT_EQ(pids[0].page, 30u * 8 + 6);
  EXPECT_FALSE(is_last);
  ASSERT_FALSE(
      v().alloc_page_in_ext(false, 31, 100, 1, 1, pids, allocated, remaining, is_last, false, EX)
          .is_error());
  EXPECT_EQ(pids[0].page, 31u * 8 + 1);
}

TEST_F(VolSpace, FreeingLastPageClearsExtentFlag) {
  make_store(1, {40, 41});
  set_pages(40, 0x01);
  set_pages(41, 0x03);
  lockid_t* name = nullptr;
  for (uint32_t e : {40u, 41u}) {
    ASSERT_FALSE(world.locks
                     .lock(lockid_t(extid_t{vid_t(kVol), e}), IX, t_long, WAIT_IMMEDIATE, nullptr,
                           nullptr, &name)
                     .is_error());
    name->set_ext_has_page_alloc(true);
  }
  world.xct.records.clear();
  ASSERT_FALSE(v().free_page(lpid_t(vid_t(kVol), 1, 320)).is_error());
  ASSERT_FALSE(v().free_page(lpid_t(vid_t(kVol), 1, 328)).is_error());
  EXPECT_FALSE(world.locks.find(lockid_t(extid_t{vid_t(kVol), 40}))->ext_has_page_alloc());
  EXPECT_TRUE(world.locks.find(lockid_t(extid_t{vid_t(kVol), 41}))->ext_has_page_alloc());
  EXPECT_EQ(world.xct.records,
            (std::vector<std::string>{"free_pages_in_ext 40 01 @1", "free_pages_in_ext 41 01 @1"}));
  EXPECT_EQ(world.locks.held(1, lockid_t(lpid_t(vid_t(kVol), 1, 320))), EX);
  EXPECT_EQ(entry(40).owner, 1u);  // an emptied extent stays with its store
  EXPECT_EQ(world.xct.freed, 2);
}

TEST_F(VolSpace, RedoAndUndoOfPageBits) {
  make_store(1, {50});
  Pmap m;
  m.bits = 0x06;
  ASSERT_FALSE(v().recover_pages_in_ext(50, m, true).is_error());
  EXPECT_EQ(entry(50).pmap.bits, 0x06);
  EXPECT_TRUE(world.locks.find(lockid_t(extid_t{vid_t(kVol), 50}))->ext_has_page_alloc());
  ASSERT_FALSE(v().recover_pages_in_ext(50, m, false).is_error());
  EXPECT_EQ(entry(50).pmap.bits, 0);
  EXPECT_FALSE(world.locks.find(lockid_t(extid_t{vid_t(kVol), 50}))->ext_has_page_alloc());
}

TEST_F(VolSpace, EmptiedExtentsAreFreedAfterTheTransaction) {
  make_store(1, {60, 61, 62});
  uint32_t owner = 0;
  // A store keeps its first extent even when empty.
  ASSERT_FALSE(v().free_ext_after_xct(60, owner).is_error());
  EXPECT_EQ(entry(60).owner, 1u);
  EXPECT_EQ(owner, 0u);
  // An extent with pages stays.
  set_pages(62, 0x80);
  ASSERT_FALSE(v().free_ext_after_xct(62, owner).is_error());
  EXPECT_EQ(entry(62).owner, 1u);
  world.xct.records.clear();
  ASSERT_FALSE(v().free_ext_after_xct(61, owner).is_error());
  EXPECT_EQ(owner, 1u);
  EXPECT_EQ(chain(1), (std::vector<uint32_t>{60, 62}));
  EXPECT_EQ(entry(62).prev, 60u);
  EXPECT_EQ(entry(61).owner, 0u);
  EXPECT_EQ(world.xct.starting("page_splice").size(), 3u);
  // The splices are compensated: a rollback leaves them.
  EXPECT_EQ(world.xct.compensated_from, 0);
  EXPECT_EQ(world.xct.anchors, 0);
  EXPECT_TRUE(world.xct.logging_on);
  EXPECT_EQ(world.pool.pinned(), 0);
}

TEST_F(VolSpace, PageWalksInChainOrder) {
  make_store(1, {70, 410});  // the second extent on the second link page
  set_pages(70, 0x02);
  set_pages(410, 0x90);  // pages 4 and 7
  lpid_t pid;
  ASSERT_FALSE(v().first_page(1, pid, nullptr).is_error());
  EXPECT_EQ(pid, lpid_t(vid_t(kVol), 1, 561));
  bool allocated = true;
  ASSERT_FALSE(v().first_page(1, pid, &allocated).is_error());
  EXPECT_EQ(pid.page, 560u);
  EXPECT_FALSE(allocated);
  ASSERT_FALSE(v().last_page(1, pid, nullptr).is_error());
  EXPECT_EQ(pid.page, 410u * 8 + 7);
  pid.page = 561;
  ASSERT_FALSE(v().next_page(pid, nullptr).is_error());
  EXPECT_EQ(pid.page, 410u * 8 + 4);
  ASSERT_FALSE(v().next_page(pid, &allocated).is_error());
  EXPECT_EQ(pid.page, 410u * 8 + 5);
  EXPECT_FALSE(allocated);
  pid.page = 410 * 8 + 7;
  EXPECT_EQ(v().next_page(pid, nullptr).err_num(), eEOF);
  EXPECT_EQ(pid, lpid_t::null);
  uint32_t n = 0;
  ASSERT_FALSE(v().num_pages(1, n).is_error());
  EXPECT_EQ(n, 3u);
  ASSERT_FALSE(v().num_exts(1, n).is_error());
  EXPECT_EQ(n, 2u);
  // A store without extents has no pages to walk.
  ASSERT_FALSE(v().alloc_store(2, 100, smlevel_0::st_regular).is_error());
  EXPECT_EQ(v().first_page(2, pid, nullptr).err_num(), eBADSTID);
}

TEST_F(VolSpace, NextPageWithSpacePrefersAnExactBucket) {
  make_store(1, {80, 81});
  set_pages(80, 0x0F);
  set_pages(81, 0x01);
  extlink_i it(v().first_extlink_page());
  it.update_histo(80, 0, 2);
  it.update_histo(80, 1, 9);  // more space than asked, first met
  it.update_histo(80, 2, 1);  // less: passed over
  it.update_histo(80, 3, 5);  // exact
  it.update_histo(81, 0, 5);
  it.unfix();
  lpid_t pid(vid_t(kVol), 1, 640);
  ASSERT_FALSE(v().next_page_with_space(pid, 5).is_error());
  EXPECT_EQ(pid.page, 643u);
  pid.page = 643;
  ASSERT_FALSE(v().next_page_with_space(pid, 5).is_error());
  EXPECT_EQ(pid.page, 648u);
  pid.page = 643;
  ASSERT_FALSE(v().next_page_with_space(pid, 3).is_error());
  EXPECT_EQ(pid.page, 648u);  // bucket 5 > 3, remembered, chain ends
  pid.page = 648;
  EXPECT_EQ(v().next_page_with_space(pid, 0).err_num(), eEOF);
  EXPECT_EQ(pid, lpid_t::null);
}

TEST_F(VolSpace, NextPageWithSpaceStopsAtALinkPageBoundaryWithAUsablePage) {
  make_store(1, {404, 405});  // the last entry of page 1, the first of page 2
  set_pages(404, 0x03);
  set_pages(405, 0x01);
  extlink_i it(v().first_extlink_page());
  it.update_histo(404, 1, 9);
  it.update_histo(405, 0, 5);
  it.unfix();
  lpid_t pid(vid_t(kVol), 1, 404 * 8);
  ASSERT_FALSE(v().next_page_with_space(pid, 5).is_error());
  EXPECT_EQ(pid.page, 404u * 8 + 1);  // not the exact match behind the boundary
}

TEST_F(VolSpace, StoreHistogramCountsEveryPageAndFillsWhatFits) {
  make_store(1, {90, 91});
  set_pages(90, 0x03);
  set_pages(91, 0x01);
  extlink_i it(v().first_extlink_page());
  it.update_histo(90, 0, 2);
  it.unfix();
  store_histo_t h;
  pginfo_t pages[2];
  int n = 2;
  ASSERT_FALSE(v().init_histo(&h, 1, pages, n).is_error());
  EXPECT_EQ(n, 2);
  EXPECT_EQ(h.bucket[2], 1);
  EXPECT_EQ(h.bucket[15], 2);
  EXPECT_EQ(pages[0].page, 720u);
  EXPECT_EQ(pages[0].space, 1535u);
  EXPECT_EQ(pages[1].space, 8108u);
}

TEST_F(VolSpace, StoreEntriesAndTheirOperations) {
  struct Case {
    int eff, stored;
  } effs[] = {{19, 100}, {101, 100}, {20, 20}, {100, 100}, {5, 100}};
  uint32_t s = 1;
  for (const Case& c : effs) {
    ASSERT_FALSE(v().alloc_store(s, c.eff, smlevel_0::st_regular).is_error());
    EXPECT_EQ(v().fill_factor(s), c.stored) << c.eff;
    s++;
  }
  EXPECT_EQ(v().alloc_store(1000, 100, smlevel_0::st_regular).err_num(), eBADSTID);
  // Created but without extents: still free for the store table's tests.
  EXPECT_EQ(v().max_store_id_in_use(), 0u);
  EXPECT_FALSE(v().is_alloc_store(1));
  smlevel_0::store_flag_t flags = smlevel_0::st_empty;
  ASSERT_FALSE(v().get_store_flags(0, flags).is_error());
  EXPECT_EQ(flags, smlevel_0::st_bad);
  EXPECT_EQ(v().get_store_flags(1, flags).err_num(), eBADSTID);
  world.xct.restart = true;
  ASSERT_FALSE(v().get_store_flags(1, flags).is_error());
  EXPECT_EQ(flags, smlevel_0::st_regular);
  world.xct.restart = false;

  ASSERT_FALSE(v().set_store_first_ext(3, 17).is_error());
  EXPECT_EQ(v().max_store_id_in_use(), 3u);
  std::ostringstream o;
  ASSERT_FALSE(v().dump_stores(o, 3, 3).is_error());
  EXPECT_EQ(o.str(),
            "stnode_t(    3) = {head=17    eff= 20% deleting=not_deleting_store=0 "
            "flags=|regular|=1}\n");

  // Same flags: nothing logged. The entry's change forces nothing; the
  // force of a store made regular is a step of its own.
  world.xct.records.clear();
  const int forced = world.pool.forced_stores;
  ASSERT_FALSE(v().set_store_flags(3, smlevel_0::st_regular).is_error());
  EXPECT_TRUE(world.xct.records.empty());
  EXPECT_EQ(world.pool.forced_stores, forced);
  ASSERT_FALSE(v().force_regular_store(3, false).is_error());
  EXPECT_EQ(world.pool.forced_stores, forced + 1);
  ASSERT_FALSE(v().set_store_flags(3, smlevel_0::st_tmp).is_error());
  EXPECT_EQ(world.xct.records,
            (std::vector<std::string>{
                "store_operation snum=3, op=set_store_flags, newFlags=|tmp|, oldFlags=|regular| "
                "@4"}));
  EXPECT_EQ(world.pool.forced_stores, forced + 1);
  EXPECT_EQ(v().set_store_flags(0, smlevel_0::st_tmp).err_num(), eBADSTID);
}

TEST_F(VolSpace, FreeStoreNumbersSkipLockedOnes) {
  lock_as(2, lockid_t(stid_t(vid_t(kVol), 1)), EX);
  uint32_t snum = 0;
  ASSERT_FALSE(v().find_free_store(snum).is_error());
  EXPECT_EQ(snum, 2u);
  EXPECT_EQ(world.locks.held(1, lockid_t(vid_t(kVol))), IX);
  EXPECT_EQ(world.locks.held(1, lockid_t(stid_t(vid_t(kVol), 2))), EX);
}

// The search for a free store number starts where the last one ended;
// a number freed below it, or passed over while another transaction held
// it, is found again.
TEST_F(VolSpace, FreeStoreSearchFindsNumbersFreedOrReleasedBelowItsStart) {
  const auto next_free = [&] {
    uint32_t snum = 0;
    EXPECT_FALSE(v().find_free_store(snum).is_error());
    return snum;
  };
  for (uint32_t s = 1; s <= 4; ++s) {
    EXPECT_EQ(next_free(), s);
    make_store(s, {100 + s});
  }
  ASSERT_FALSE(v().free_store(2, true).is_error());
  EXPECT_EQ(next_free(), 5u) << "a number being deleted is not handed out";
  make_store(5, {109});
  ASSERT_FALSE(v().free_store_after_xct(2).is_error());
  EXPECT_EQ(next_free(), 2u);
  make_store(2, {110});
  lock_as(2, lockid_t(stid_t(vid_t(kVol), 6)), EX);
  EXPECT_EQ(next_free(), 7u);
  make_store(7, {111});
  world.locks.release_all(2);
  EXPECT_EQ(next_free(), 6u);
}

TEST_F(VolSpace, DestroyedStoreIsFreedAfterTheTransaction) {
  ASSERT_FALSE(v().alloc_store(5, 100, smlevel_0::st_regular).is_error());
  ASSERT_FALSE(v().free_store(5, true).is_error());  // no extents: nothing to do
  EXPECT_TRUE(world.xct.stores_to_free.empty());
  make_store(6, {100, 101});
  ASSERT_FALSE(v().free_store(6, true).is_error());
  EXPECT_EQ(world.xct.stores_to_free.size(), 1u);
  EXPECT_EQ(world.xct.records,
            (std::vector<std::string>{"store_operation snum=6, op=set_deleting, "
                                      "newValue=deleting_store, oldValue=not_deleting_store @4"}));
  EXPECT_TRUE(v().is_alloc_store(6));
  // Another transaction still holding the store keeps restart off it.
  world.locks.release_all(1);
  world.locks.current = 2;
  ASSERT_FALSE(world.locks
                   .lock(lockid_t(stid_t(vid_t(kVol), 6)), SH, t_long, WAIT_IMMEDIATE, nullptr,
                         nullptr, nullptr)
                   .is_error());
  ASSERT_FALSE(v().free_stores_during_recovery(smlevel_0::t_deleting_store).is_error());
  EXPECT_TRUE(v().is_alloc_store(6));
  world.locks.release_all(2);
  world.locks.current = 1;
  std::vector<uint32_t> exts;
  ASSERT_FALSE(v().store_exts(6, exts).is_error());
  EXPECT_EQ(exts, (std::vector<uint32_t>{100, 101}));
  ASSERT_FALSE(v().free_store_after_xct(6).is_error());
  EXPECT_FALSE(v().is_alloc_store(6));
  // The pool is told the extents as they were before the free, so that it
  // looks up their pages alone.
  EXPECT_EQ(world.pool.freed_exts, (std::vector<uint32_t>{100, 101}));
  EXPECT_EQ(v().store_exts(6, exts).err_num(), eBADSTID);
  EXPECT_EQ(entry(100).owner, 0u);
  EXPECT_EQ(entry(101).owner, 0u);
  EXPECT_EQ(v().free_ext_hint(), 1u);
}

// A store's first allocation writes one record per run of extents on a
// link page, the last run first, and then the record naming its first
// extent. Cut off in between (a crash losing the log's tail, a refused
// record), the store's entry has no first extent while it owns the runs
// written; destroying it, as the rollback of its creation does, gives them
// back after the transaction, by restart too.
struct CutOffCase {
  const char* name;
  std::vector<std::vector<uint32_t>> runs_written;  // in the order written
  std::vector<uint32_t> owned;                      // extents it owns
  std::vector<std::string> frees;                   // records of the free
  bool by_restart;
};

// Failures name the case, not its bytes.
void PrintTo(const CutOffCase& c, std::ostream* o) { *o << c.name; }

class VolSpaceCutOff : public VolSpace, public ::testing::WithParamInterface<CutOffCase> {};

TEST_P(VolSpaceCutOff, DestroyedStoreGivesBackTheExtentsItOwns) {
  const CutOffCase& c = GetParam();
  // A neighbour whose chain shares the link pages stays as it is.
  make_store(1, {2, 5, 901});
  constexpr uint32_t kStore = 6;
  ASSERT_FALSE(v().alloc_store(kStore, 100, smlevel_0::st_regular).is_error());
  uint32_t next = 0;
  for (const auto& run : c.runs_written) {
    // As the append writes them: each run's prev is the extent before it in
    // the whole list {3, 4, 900} (or {7}), none for the first.
    const uint32_t prev = run.front() == 900 ? 4 : 0;
    ASSERT_FALSE(v().create_ext_list_on_same_page(kStore, prev, next, static_cast<int>(run.size()),
                                                  run.data())
                     .is_error());
    next = run.front();
  }
  for (uint32_t x : c.owned) ASSERT_EQ(entry(x).owner, kStore) << x;
  world.xct.records.clear();

  ASSERT_FALSE(v().free_store(kStore, true).is_error());
  if (c.owned.empty()) {
    // Nothing owned: nothing to free and nothing logged.
    EXPECT_TRUE(world.xct.stores_to_free.empty());
    EXPECT_TRUE(world.xct.records.empty());
    return;
  }
  ASSERT_EQ(world.xct.stores_to_free.size(), 1u);
  EXPECT_EQ(world.xct.stores_to_free[0], stid_t(vid_t(kVol), kStore));
  // While it is being deleted its number is not handed out again, though
  // its entry has no first extent.
  uint32_t snum = 0;
  ASSERT_FALSE(v().find_free_store(snum).is_error());
  EXPECT_NE(snum, kStore);
  world.xct.records.clear();

  std::vector<uint32_t> listed;
  ASSERT_FALSE(v().store_exts(kStore, listed).is_error());
  std::sort(listed.begin(), listed.end());
  EXPECT_EQ(listed, c.owned) << "the unlinked runs are the store's extents";
  if (c.by_restart) {
    world.locks.release_all(1);
    ASSERT_FALSE(v().free_stores_during_recovery(smlevel_0::t_deleting_store).is_error());
  } else {
    ASSERT_FALSE(v().free_store_after_xct(kStore).is_error());
  }
  std::vector<std::string> frees;
  for (const std::string& r : world.xct.records) {
    if (r.rfind("free_ext_list", 0) == 0) frees.push_back(r);
  }
  EXPECT_EQ(frees, c.frees);
  ASSERT_TRUE(world.pool.freed_exts.has_value());
  std::vector<uint32_t> told = *world.pool.freed_exts;
  std::sort(told.begin(), told.end());
  EXPECT_EQ(told, c.owned);
  for (uint32_t x : c.owned) EXPECT_EQ(entry(x).owner, 0u) << x;
  std::ostringstream o;
  ASSERT_FALSE(v().dump_stores(o, kStore, kStore).is_error());
  EXPECT_EQ(o.str(),
            "stnode_t(    6) = {head=0     eff=  0% deleting=not_deleting_store=0 "
            "flags=|bad|=0}\n");
  EXPECT_EQ(chain(1), (std::vector<uint32_t>{2, 5, 901}));
  for (uint32_t x : {2u, 5u, 901u}) EXPECT_EQ(entry(x).owner, 1u) << x;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, VolSpaceCutOff,
    ::testing::Values(CutOffCase{"NoRunWritten", {}, {}, {}, false},
                      CutOffCase{"LastRunOnly", {{900}}, {900}, {"free_ext_list 900 1 @3"}, false},
                      CutOffCase{"EveryRun",
                                 {{900}, {3, 4}},
                                 {3, 4, 900},
                                 {"free_ext_list 3 2 @1", "free_ext_list 900 1 @3"},
                                 false},
                      CutOffCase{"OneExtentByRestart", {{7}}, {7}, {"free_ext_list 7 1 @1"}, true}),
    [](const ::testing::TestParamInfo<CutOffCase>& i) { return std::string(i.param.name); });

TEST_F(VolSpace, StatisticsOfStoresAndFiles) {
  make_store(1, {110, 111, 112});
  set_pages(110, 0xFF);
  set_pages(111, 0x1F);
  make_store(2, {113});
  set_pages(113, 0x01);
  SmStoreMetaStats s;
  ASSERT_FALSE(v().get_store_meta_stats(1, s).is_error());
  EXPECT_EQ(s.numReservedPages, 24u);
  EXPECT_EQ(s.numAllocatedPages, 13u);
  ASSERT_FALSE(v().get_store_meta_stats(1, s).is_error());
  EXPECT_EQ(s.numReservedPages, 48u);
  EXPECT_EQ(s.numAllocatedPages, 26u);
  EXPECT_EQ(v().get_store_meta_stats(3, s).err_num(), eBADSTID);

  SmFileMetaStats files[2];
  files[0].smallSnum = 1;
  files[1].smallSnum = 2;
  files[1].largeSnum = 1;
  files[0].largeStoreStats.numAllocatedPages = 77;
  ASSERT_FALSE(v().get_file_meta_stats(2, files).is_error());
  EXPECT_EQ(files[0].smallStoreStats.numAllocatedPages, 13u);
  EXPECT_EQ(files[0].largeStoreStats.numAllocatedPages, 77u);  // untouched
  EXPECT_EQ(files[1].smallStoreStats.numReservedPages, 8u);
  EXPECT_EQ(files[1].largeStoreStats.numAllocatedPages, 13u);

  SmStoreMetaStats one, two;
  SmStoreMetaStats* batch[3] = {nullptr, &one, &two};
  ASSERT_FALSE(v().get_file_meta_stats_batch(3, batch).is_error());
  EXPECT_EQ(one.numReservedPages, 24u);
  EXPECT_EQ(two.numAllocatedPages, 1u);

  SmVolumeMetaStats vs;
  ASSERT_FALSE(v().get_volume_meta_stats(vs).is_error());
  EXPECT_EQ(vs.numAllocatedStores, 2u);
  EXPECT_EQ(vs.numReservedPages, 32u);
  EXPECT_EQ(vs.numAllocatedPages, 14u);
}

TEST_F(VolSpace, DamagedChainIsReportedNotFollowedForever) {
  make_store(1, {120, 121});
  extlink_i it(v().first_extlink_page());
  extlink_t e = it.get(121);
  e.next = 120;  // a loop
  ASSERT_FALSE(it.put(121, e).is_error());
  it.unfix();
  uint32_t n = 0;
  EXPECT_EQ(v().num_pages(1, n).err_num(), eBADFORMAT);
  lpid_t pid;
  EXPECT_EQ(v().last_page(1, pid, nullptr).err_num(), eBADFORMAT);
}

TEST_F(VolSpace, CheckDiskReportsActiveStoresAndTheirExtents) {
  make_store(2, {11, 500, 12});
  const std::string path = world.path("check.log");
  auto log = std::make_unique<ErrLog>("vol_space_test", log_to_unix_file, path.c_str(), log_info);
  vol_env::errlog = log.get();
  ASSERT_FALSE(io_m::check_disk(vid_t(kVol)).is_error());
  vol_env::errlog = nullptr;
  log.reset();
  std::ifstream f(path);
  const std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text,
            "vol_t::check_disk()\n"
            "\tvolid      : 0.0.0.1:1\n"
            "\tnum_exts   : 1000\n"
            "\text_size   : 8\n"
            "\tstore 2 is active: [11] [500] [12] .\n\n");
}

// A fresh volume of 1600 extents with one header extent.
TEST(VolStatistics, FreshVolume) {
  vol_world world(false);
  world.make_volume("fresh", 12800, vid_t(4), lvid_t(9, 9));
  vol_t& v = *io_m::_find(vid_t(4));
  uint32_t n = 0;
  ASSERT_FALSE(v.num_free_exts(n).is_error());
  EXPECT_EQ(n, 1599u);
  ASSERT_FALSE(v.num_used_exts(n).is_error());
  EXPECT_EQ(n, 1u);
  volume_hdr_stats_t du;
  ASSERT_FALSE(io_m::get_du_statistics(vid_t(4), du, true).is_error());
  EXPECT_EQ(du.hdr_ext_cnt, 1u);
  EXPECT_EQ(du.alloc_ext_cnt, 0u);
  EXPECT_EQ(du.unalloc_ext_cnt, 1599u);
  EXPECT_EQ(du.extent_size, 8u);
  SmVolumeMetaStats s;
  ASSERT_FALSE(io_m::get_volume_meta_stats(vid_t(4), s).is_error());
  EXPECT_EQ(s.numPages, 12800u);
  EXPECT_EQ(s.numSystemPages, 8u);
  EXPECT_EQ(s.numReservedPages, 0u);
  EXPECT_EQ(s.numAllocatedPages, 0u);
  EXPECT_EQ(s.numStores, 1600u);
  EXPECT_EQ(s.numAllocatedStores, 0u);
  int64_t quota = 0, used = 0;
  uint32_t ext_used = 0;
  ASSERT_FALSE(io_m::get_volume_quota(vid_t(4), quota, used, ext_used).is_error());
  EXPECT_EQ(quota, 1600 * 64);
  EXPECT_EQ(used, 64);
  EXPECT_EQ(ext_used, 1u);
}

}  // namespace
