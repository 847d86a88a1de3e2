// Tests of the prefetch thread over a small pool whose disk is a stand-in:
// reads ahead that make the scan's fix a hit, a fetch that overtakes the
// read, read errors, retiring and the impossible state changes.
#include "buffer/bf_prefetch.h"

#include <gtest/gtest.h>

#include <memory>

#include "base/sm_stats_info.h"
#include "buffer/bf.h"
#include "sthread_test_util.h"
#include "testing/bf_test_env.h"

namespace {
namespace bf_prefetch_tests {

using namespace bf_test;
using pf = bf_prefetch_thread_t;

lpid_t pg(uint32_t page, vid_t vol = kVol) { return lpid_t(vol, 5, page); }

class PrefetchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_stats = smlevel_0::stats;
    smlevel_0::stats = &stats;
    saved_io = bf_m::io;
    saved_log = bf_m::log;
    bf_m::io = &io;
    bf_m::log = &log;
    area.reset(new page_s[16]);
    bf = std::make_unique<bf_m>(16, reinterpret_cast<char*>(area.get()), 0);
    for (uint32_t p = 10; p < 20; ++p) io.put(p, lsn_t(1, 10), static_cast<uint8_t>(p));
  }
  void TearDown() override {
    if (t) {
      t->retire();
      delete t;
    }
    bf.reset();
    bf_m::io = saved_io;
    bf_m::log = saved_log;
    smlevel_0::stats = saved_stats;
  }

  void start(int n = 1) {
    t = new pf(n);
    W_COERCE(t->fork());
    sthread_t::yield();
  }
  // Lets the thread run until it waits for the next request.
  void settle() {
    for (int i = 0; i < 1000 && !t->is_idle(); ++i) sthread_t::yield();
    ASSERT_TRUE(t->is_idle());
  }
  bool cached(const lpid_t& pid) { return bf_m::has_frame(pid); }

  sm_stats_info_t stats;
  sm_stats_info_t* saved_stats = nullptr;
  test_log_t log;
  test_io_t io;
  bf_io_i* saved_io = nullptr;
  bf_log_i* saved_log = nullptr;
  std::unique_ptr<page_s[]> area;
  std::unique_ptr<bf_m> bf;
  pf* t = nullptr;
};

TEST_F(PrefetchTest, ReadAheadMakesTheFetchAHit) {
  start();
  ASSERT_FALSE(t->request(pg(10), LATCH_SH).is_error());
  settle();
  EXPECT_EQ(io.reads, 1);
  EXPECT_EQ(t->state(0), pf::pf_read);
  // The thread let go of the page at once; it stays in the pool.
  EXPECT_TRUE(cached(pg(10)));
  EXPECT_EQ(bf_m::total_fix(), 0u);

  page_p page;
  ASSERT_FALSE(t->fetch(pg(10), page).is_error());
  EXPECT_EQ(io.reads, 1);
  EXPECT_EQ(page.persistent_part().bytes()[100], 10);
  EXPECT_EQ(page.latch_mode(), LATCH_SH);
  EXPECT_EQ(t->state(0), pf::pf_free);
  EXPECT_EQ(t->current(), 0);

  ASSERT_FALSE(t->request(pg(11), LATCH_EX).is_error());  // the same slot again
  settle();
  EXPECT_EQ(t->state(0), pf::pf_read);
  ASSERT_FALSE(t->fetch(pg(11), page).is_error());
  EXPECT_EQ(page.latch_mode(), LATCH_EX);
  EXPECT_EQ(io.reads, 2);
  EXPECT_EQ(stats.sm.bf_prefetch_requests, 2u);
  EXPECT_EQ(stats.sm.bf_prefetches, 2u);
  page.unfix();
}

TEST_F(PrefetchTest, FetchDuringTheReadWaitsForItInsteadOfReadingAgain) {
  sevsem_t gate(0, "gate");
  io.read_gate = &gate;
  start();
  ASSERT_FALSE(t->request(pg(12), LATCH_SH).is_error());
  ASSERT_EQ(t->state(0), pf::pf_reading);
  // Opens the disk once the scan waits for the page in transit.
  fn_thread_t* opener = new fn_thread_t([&gate] { W_COERCE(gate.post()); });
  W_COERCE(opener->fork());
  page_p page;
  ASSERT_FALSE(t->fetch(pg(12), page).is_error());
  EXPECT_EQ(t->current(), 1);
  settle();
  W_COERCE(opener->wait());
  delete opener;
  io.read_gate = nullptr;
  EXPECT_EQ(io.reads, 1);
  EXPECT_EQ(t->state(0), pf::pf_free);
  EXPECT_EQ(page.persistent_part().bytes()[100], 12);
  EXPECT_EQ(bf_m::total_fix(), 1u);  // only the scan's fix is left
  page.unfix();

  // The next request goes to the other slot.
  ASSERT_FALSE(t->request(pg(13), LATCH_SH).is_error());
  settle();
  EXPECT_EQ(t->state(1), pf::pf_read);
}

TEST_F(PrefetchTest, ReadErrorIsReturnedByTheNextFetchOrRequest) {
  start();
  // A page of a volume the disk does not know: the thread's read fails, and
  // request returns the error met during its yield, leaving it pending.
  EXPECT_EQ(t->request(pg(10, vid_t(2)), LATCH_SH).err_num(), kBadVolume);
  settle();
  EXPECT_EQ(t->state(0), pf::pf_failed);
  EXPECT_TRUE(t->get_error());
  EXPECT_TRUE(t->get_error());  // stays pending
  EXPECT_EQ(t->state(0), pf::pf_free);
  page_p page;
  EXPECT_EQ(t->fetch(pg(10), page).err_num(), kBadVolume);
  EXPECT_FALSE(page.is_fixed());
  EXPECT_FALSE(t->get_error());

  // Through request: the error is returned and the new request dropped.
  EXPECT_EQ(t->request(pg(10, vid_t(2)), LATCH_SH).err_num(), kBadVolume);
  settle();
  EXPECT_EQ(t->request(pg(11), LATCH_SH).err_num(), kBadVolume);
  EXPECT_EQ(t->state(0), pf::pf_free);
  EXPECT_EQ(stats.sm.bf_prefetch_requests, 2u);
  ASSERT_FALSE(t->request(pg(11), LATCH_SH).is_error());
  settle();
  ASSERT_FALSE(t->fetch(pg(11), page).is_error());
  page.unfix();
}

TEST_F(PrefetchTest, FailedFetchOfAFreedSlotIsOnlyReturned) {
  start();
  ASSERT_FALSE(t->request(pg(10), LATCH_SH).is_error());
  settle();
  // The slot was read for another page; the caller's own fix fails.
  page_p page;
  EXPECT_EQ(t->fetch(pg(10, vid_t(2)), page).err_num(), kBadVolume);
  EXPECT_EQ(t->state(0), pf::pf_free);
  EXPECT_FALSE(t->get_error());
}

TEST_F(PrefetchTest, ScanWhoseRequestsAreNeverStartedReadsEveryPageItself) {
  // The thread is never forked, as when it is slower than the scan: every
  // fetch finds its request not started, withdraws it and reads the page
  // itself, and the slots stay usable for the whole scan.
  t = new pf(1);
  page_p page;
  for (uint32_t p = 10; p < 16; ++p) {
    ASSERT_FALSE(t->request(pg(p), LATCH_SH).is_error());
    ASSERT_FALSE(t->fetch(pg(p), page).is_error());
    EXPECT_EQ(page.persistent_part().bytes()[100], p);
    EXPECT_EQ(t->state(0), pf::pf_free);
    EXPECT_EQ(t->state(1), pf::pf_free);
  }
  page.unfix();
  EXPECT_EQ(io.reads, 6);
  delete t;
  t = nullptr;
}

TEST_F(PrefetchTest, RetireWhileReadingWaitsForTheRead) {
  sevsem_t gate(0, "gate");
  io.read_gate = &gate;
  start();
  ASSERT_FALSE(t->request(pg(14), LATCH_SH).is_error());
  ASSERT_EQ(t->state(0), pf::pf_reading);
  fn_thread_t* opener = new fn_thread_t([&gate] { W_COERCE(gate.post()); });
  W_COERCE(opener->fork());
  t->retire();
  W_COERCE(opener->wait());
  delete opener;
  io.read_gate = nullptr;
  EXPECT_EQ(t->state(0), pf::pf_read);
  EXPECT_TRUE(cached(pg(14)));
  EXPECT_EQ(bf_m::total_fix(), 0u);
  delete t;
  t = nullptr;
}

TEST_F(PrefetchTest, SlotsAreTheArgumentPlusOne) {
  start(3);
  EXPECT_EQ(t->nslots(), 4);
  page_p page;
  for (uint32_t p = 10; p < 14; ++p) {
    ASSERT_FALSE(t->request(pg(p), LATCH_SH).is_error());
    settle();
    ASSERT_FALSE(t->fetch(pg(p), page).is_error());
  }
  page.unfix();
  EXPECT_EQ(t->state(2), pf::pf_free);
  EXPECT_EQ(t->state(3), pf::pf_free);
}

TEST(PrefetchTable, ImpossibleChanges) {
  // Requests on a slot being read, read or taken; a start without a
  // request; a fetch of a free slot.
  EXPECT_EQ(pf::_table[pf::pf_reading][pf::pf_request], pf::pf_bad);
  EXPECT_EQ(pf::_table[pf::pf_read][pf::pf_request], pf::pf_bad);
  EXPECT_EQ(pf::_table[pf::pf_taken][pf::pf_request], pf::pf_bad);
  EXPECT_EQ(pf::_table[pf::pf_free][pf::pf_start], pf::pf_bad);
  EXPECT_EQ(pf::_table[pf::pf_free][pf::pf_fetch], pf::pf_bad);
  for (int e = 0; e < pf::num_events; ++e) EXPECT_EQ(pf::_table[pf::pf_bad][e], pf::pf_bad);
}

using PrefetchDeathTest = PrefetchTest;

TEST_F(PrefetchDeathTest, FetchWithoutRequestStops) {
  EXPECT_DEATH(
      {
        pf* p = new pf(1);
        page_p page;
        (void)p->fetch(pg(10), page);
      },
      "Bad transition for state 0 and event 4");
}

}  // namespace bf_prefetch_tests
}  // namespace
