// The background page transfers of the buffer pool: a read ahead that a fix
// waits for instead of reading again, failed reads and writes, writes that
// pass over a page held EX, the bound on a client's requests, a full pool,
// and a drain that drops what is queued and waits for what is under way.
// The disk is the buffer manager tests' stand-in, with gates that hold a
// transfer until the test lets it go.
#include "buffer/bf_io_service.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "base/sm_errors.h"
#include "base/sm_stats_info.h"
#include "base/smthread.h"
#include "buffer/bf.h"
#include "testing/bf_test_env.h"

namespace {

using namespace bf_test;


lpid_t pg(uint32_t page, uint32_t store = 5) { return lpid_t(kVol, store, page); }

// Requests the hook saw, and a failure it gives the chosen write.
struct hook_record_t {
  int reads = 0;
  int writes = 0;
  int fail_write = 0;  // 1: the first write fails; 0: none
};
hook_record_t* hook_record = nullptr;

w_rc_t recording_hook(bool write, const lpid_t&, int) {
  if (!write) {
    ++hook_record->reads;
    return RCOK;
  }
  if (++hook_record->writes == hook_record->fail_write) return RC(eOUTOFSPACE);
  return RCOK;
}

class BfIoService : public pool_test {
 protected:
  void SetUp() override { make_pool(16); }
  void TearDown() override {
    bf_io_service_t::test_hook = nullptr;
    hook_record = nullptr;
    destroy_pool();  // the pool's end stops the service threads
    EXPECT_FALSE(bf_io_service_t::running());
  }
  void destroy_and_make_pool(int frames) {
    destroy_pool();
    make_pool(frames);
  }
  page_s* fix(const lpid_t& pid, latch_mode_t mode = LATCH_SH) {
    page_s* p = nullptr;
    store_flag_t flags = smlevel_0::st_bad;
    const w_rc_t rc = bf_m::fix(p, pid, 0, mode, false, flags);
    EXPECT_FALSE(rc.is_error()) << rc;
    return p;
  }
  void unfix(page_s* p, bool dirty = false) {
    const page_s* q = p;
    bf_m::unfix(q, dirty);
  }
  void dirty_page(const lpid_t& pid, lsn_t lsn) {
    page_s* p = fix(pid, LATCH_EX);
    p->set_lsns(lsn);
    unfix(p, true);
  }
  bool is_dirty(const lpid_t& pid) {
    page_s* p = fix(pid);
    const bool d = bf_m::is_dirty(p);
    unfix(p);
    return d;
  }
  void install_hook(hook_record_t& r) {
    hook_record = &r;
    bf_io_service_t::test_hook = recording_hook;
  }

};

TEST_F(BfIoService, FixOfAPageBeingReadAheadWaitsForThatReadAndReadsNothing) {
  for (uint32_t p = 10; p < 18; ++p) io.put(p, lsn_t(1, 10), static_cast<uint8_t>(p));
  sevsem_t gate;
  io.read_gate = &gate;
  bf_io_client_t c;
  ASSERT_TRUE(c.read_ahead(pg(10), 8));
  // The service thread has the frames (in transit, latched EX) and waits
  // at the gate inside the read.
  EXPECT_TRUE(bf_m::has_frame(pg(13)));
  EXPECT_EQ(c.outstanding(), 1);
  W_COERCE(gate.post());
  // Fixed while the read is under way or after: the one request serves.
  page_s* f = fix(pg(13));
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->bytes()[100], 13);
  unfix(f);
  EXPECT_FALSE(c.wait_all().is_error());
  io.read_gate = nullptr;
  for (uint32_t p = 10; p < 18; ++p) {
    f = fix(pg(p));
    EXPECT_EQ(f->bytes()[100], static_cast<uint8_t>(p));
    unfix(f);
  }
  const std::vector<std::pair<uint32_t, int>> want = {{10, 8}};
  EXPECT_EQ(io.read_requests, want);
  EXPECT_EQ(io.reads, 8);
  EXPECT_EQ(c.reads_done(), 1u);
  EXPECT_EQ(bf_m::total_fix(), 0u);
}

TEST_F(BfIoService, FailedReadAheadLeavesItsPagesOutForTheFixToSeeTheError) {
  for (uint32_t p = 20; p < 24; ++p) io.put(p);
  io.disk[21].bytes()[page_s::lsn2_off + 7] ^= 1;  // torn
  bf_io_client_t c;
  ASSERT_TRUE(c.read_ahead(pg(20), 4));
  // A read is advice: its failure is not the client's.
  EXPECT_FALSE(c.wait_all().is_error());
  EXPECT_EQ(c.reads_done(), 1u);
  for (uint32_t p = 20; p < 24; ++p) EXPECT_FALSE(bf_m::has_frame(pg(p))) << p;
  page_s* q = nullptr;
  store_flag_t flags;
  EXPECT_EQ(bf_m::fix(q, pg(21), 0, LATCH_SH, false, flags).err_num(), eBADPAGE);
  unfix(fix(pg(20)));
}

TEST_F(BfIoService, WriteBehindWritesTheDirtyPagesAndPassesOverOneHeldExclusive) {
  struct write_case {
    const char* what;
    int held;  // page the caller holds EX, 0 for none
    std::vector<std::vector<uint32_t>> writes;
  };
  const write_case cases[] = {
      {"none held", 0, {{1, 2, 3, 4}}},
      {"middle page held", 3, {{1, 2}, {4}}},
      {"first page held", 1, {{2, 3, 4}}},
  };
  for (const write_case& c : cases) {
    SCOPED_TRACE(c.what);
    io.writes.clear();
    for (uint32_t p = 1; p <= 4; ++p) {
      io.put(p);
      dirty_page(pg(p), lsn_t(1, 100 + p));
    }
    // A clean page in the range is left alone.
    io.put(5);
    unfix(fix(pg(5)));
    page_s* held = c.held ? fix(pg(c.held), LATCH_EX) : nullptr;
    {
      bf_io_client_t client;
      ASSERT_TRUE(client.write_behind(pg(1), 5, true));
      EXPECT_FALSE(client.wait_all().is_error());
      EXPECT_EQ(client.writes_done(), 1u);
    }
    EXPECT_EQ(io.write_pages(), c.writes);
    EXPECT_EQ(io.wal_violations, 0);
    if (held) unfix(held);
    for (uint32_t p = 1; p <= 4; ++p) EXPECT_EQ(is_dirty(pg(p)), p == uint32_t(c.held)) << p;
    ASSERT_FALSE(bf_m::force_all(true).is_error());
  }
}

TEST_F(BfIoService, LongWriteGoesOutAnExtentAtATimeAroundAHeldPage) {
  destroy_and_make_pool(32);
  for (uint32_t p = 1; p <= 20; ++p) {
    io.put(p);
    dirty_page(pg(p), lsn_t(1, 100 + p));
  }
  page_s* held = fix(pg(10), LATCH_EX);
  bf_io_client_t c;
  ASSERT_TRUE(c.write_behind(pg(1), 20, true));
  EXPECT_FALSE(c.wait_all().is_error());
  const std::vector<std::vector<uint32_t>> want = {
      {1, 2, 3, 4, 5, 6, 7, 8}, {9}, {11, 12, 13, 14, 15, 16}, {17, 18, 19, 20}};
  EXPECT_EQ(io.write_pages(), want);
  unfix(held);
  EXPECT_TRUE(is_dirty(pg(10)));
}

TEST_F(BfIoService, FailedWriteIsKeptUntilTheClientTakesIt) {
  hook_record_t r;
  r.fail_write = 1;
  install_hook(r);
  for (uint32_t p = 1; p <= 3; ++p) {
    io.put(p);
    dirty_page(pg(p), lsn_t(1, 100 + p));
  }
  bf_io_client_t c;
  ASSERT_TRUE(c.write_behind(pg(1), 1, true));
  ASSERT_TRUE(c.write_behind(pg(2), 2, true));
  const w_rc_t rc = c.drain();
  EXPECT_EQ(rc.err_num(), eOUTOFSPACE);
  // Taken once: the next drain has nothing to tell.
  EXPECT_FALSE(c.drain().is_error());
  EXPECT_EQ(r.writes, 2);
  // The failed request wrote nothing; the other did.
  const std::vector<std::vector<uint32_t>> want = {{2, 3}};
  EXPECT_EQ(io.write_pages(), want);
  EXPECT_TRUE(is_dirty(pg(1)));
}

TEST_F(BfIoService, DrainDropsQueuedRequestsAndWaitsForThoseUnderWay) {
  for (uint32_t p = 1; p <= 8; ++p) {
    io.put(p);
    dirty_page(pg(p), lsn_t(1, 100 + p));
  }
  sevsem_t gate;
  io.write_gate = &gate;
  bf_io_client_t c;
  for (uint32_t p = 1; p <= 8; ++p) ASSERT_TRUE(c.write_behind(pg(p), 1, true));
  // One write per service thread is under way, held at the gate; the rest
  // wait in the queue.
  EXPECT_EQ(c.outstanding(), 8);
  W_COERCE(gate.post());
  EXPECT_FALSE(c.drain().is_error());
  EXPECT_EQ(c.outstanding(), 0);
  io.write_gate = nullptr;
  const size_t written = io.writes.size();
  EXPECT_EQ(written, static_cast<size_t>(bf_io_service_t::threads()));
  // Nothing dropped is written later: the pages stay dirty.
  sthread_t::me()->sleep(20, "test");
  EXPECT_EQ(io.writes.size(), written);
  int dirty = 0;
  for (uint32_t p = 1; p <= 8; ++p) dirty += is_dirty(pg(p));
  EXPECT_EQ(dirty, 8 - static_cast<int>(written));
}

TEST_F(BfIoService, AClientHasAtMostItsBoundOfRequestsOutstanding) {
  for (uint32_t p = 100; p < 100 + 8 * (bf_io_client_t::max_requests + 1); ++p) io.put(p);
  sevsem_t gate;
  io.read_gate = &gate;
  hook_record_t r;
  install_hook(r);
  bf_io_client_t c;
  for (int i = 0; i < bf_io_client_t::max_requests; ++i) {
    ASSERT_TRUE(c.read_ahead(pg(100 + 8 * i), 1)) << i;
  }
  EXPECT_EQ(c.outstanding(), bf_io_client_t::max_requests);
  // Over the bound: refused, nothing queued, for reads and for writes that
  // do not wait.
  EXPECT_FALSE(c.read_ahead(pg(100 + 8 * bf_io_client_t::max_requests), 1));
  EXPECT_FALSE(c.write_behind(pg(100), 1, false));
  EXPECT_EQ(c.outstanding(), bf_io_client_t::max_requests);
  // A second client has its own bound.
  bf_io_client_t other;
  EXPECT_TRUE(other.read_ahead(pg(100 + 8 * bf_io_client_t::max_requests), 1));
  W_COERCE(gate.post());
  EXPECT_FALSE(c.wait_all().is_error());
  EXPECT_FALSE(other.wait_all().is_error());
  io.read_gate = nullptr;
  EXPECT_EQ(r.reads, bf_io_client_t::max_requests + 1);
}

TEST_F(BfIoService, ReadAheadIntoAPoolOfFixedFramesReadsNothingAndDoesNotWait) {
  std::vector<page_s*> fixed;
  for (uint32_t p = 30; p < 46; ++p) {
    io.put(p);
    fixed.push_back(fix(pg(p)));
  }
  io.put(50);
  io.put(51);
  const int reads = io.reads;
  bf_io_client_t c;
  ASSERT_TRUE(c.read_ahead(pg(50), 2));
  EXPECT_FALSE(c.wait_all().is_error());
  EXPECT_EQ(io.reads, reads);
  EXPECT_FALSE(bf_m::has_frame(pg(50)));
  for (page_s* f : fixed) unfix(f);
  // Frames free again: the page comes in.
  ASSERT_TRUE(c.read_ahead(pg(50), 2));
  EXPECT_FALSE(c.wait_all().is_error());
  EXPECT_TRUE(bf_m::has_frame(pg(51)));
}

}  // namespace
