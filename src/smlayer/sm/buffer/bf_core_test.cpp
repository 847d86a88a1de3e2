// Buffer-pool core: frame hand-out order, the clock's three sweeps, the
// transit protocol seen by concurrent threads, latch time-outs, counters,
// the dump and the statistics rows.
#include "buffer/bf_core.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "page/page.h"

namespace {

class body_thread_t : public sthread_t {
 public:
  explicit body_thread_t(std::function<void()> body)
      : sthread_t(t_regular, false, false, "bf_test"), _body(std::move(body)) {}

 protected:
  void run() override { _body(); }

 private:
  std::function<void()> _body;
};

bfpid_t page(uint32_t n) { return lpid_t(vid_t(1), 5, n); }

class BfCoreTest : public ::testing::Test {
 protected:
  static constexpr int kFrames = 4;
  void SetUp() override {
    pool.reset(new page_s[kFrames]);
    core = std::make_unique<bf_core_m>(kFrames, reinterpret_cast<char*>(pool.get()), 0, "t");
  }
  void TearDown() override {
    drop_all();
    core.reset();
  }
  // Frees every cached frame (the core is destroyed empty).
  void drop_all() {
    for (int i = 0; i < kFrames; ++i) {
      bfcb_t* f = bf_core_m::frame(i);
      if (bf_core_m::_in_htab(f)) {
        while (f->pin_cnt > 0) {
          bfcb_t* g = f;
          bf_core_m::unpin(g);
        }
        ASSERT_FALSE(bf_core_m::pin(f, LATCH_EX).is_error());
        bfcb_t* g = f;
        ASSERT_FALSE(bf_core_m::remove(g).is_error());
      }
    }
  }

  // Grabs and publishes pid; returns its frame, pinned once in mode.
  bfcb_t* load(uint32_t n, latch_mode_t mode = LATCH_SH) {
    bfcb_t* f = nullptr;
    bool found, is_new;
    EXPECT_FALSE(bf_core_m::grab(f, page(n), found, is_new, mode, WAIT_FOREVER).is_error());
    if (!found) {
      if (!is_new) bf_core_m::publish_partial(f);
      bf_core_m::publish(f, false);
    }
    return f;
  }
  // Caches pages 0..kFrames-1, none pinned, refbit 0.
  void fill() {
    for (int i = 0; i < kFrames; ++i) {
      bfcb_t* f = load(100 + i);
      bf_core_m::unpin(f);
      bf_core_m::frame(i)->refbit = 0;
    }
  }
  int index_of(const bfcb_t* f) { return static_cast<int>(f - bf_core_m::frame(0)); }

  std::unique_ptr<page_s[]> pool;
  std::unique_ptr<bf_core_m> core;
};

TEST_F(BfCoreTest, FramesAreHandedOutInOrderAndFreedFramesFirst) {
  bfcb_t* a = load(1);
  bfcb_t* b = load(2);
  bfcb_t* c = load(3);
  EXPECT_EQ(index_of(a), 0);
  EXPECT_EQ(index_of(b), 1);
  EXPECT_EQ(index_of(c), 2);
  EXPECT_EQ(reinterpret_cast<char*>(b->frame), reinterpret_cast<char*>(pool.get()) + 8192);
  EXPECT_EQ(b->pid, page(2));
  EXPECT_EQ(b->pin_cnt, 1);
  EXPECT_EQ(b->latch.mode(), LATCH_SH);

  ASSERT_FALSE(bf_core_m::remove(b).is_error());
  EXPECT_EQ(b, nullptr);
  bfcb_t* d = load(4);
  EXPECT_EQ(index_of(d), 1);
  bfcb_t* found = nullptr;
  EXPECT_EQ(bf_core_m::find(found, page(2), LATCH_SH, WAIT_FOREVER).err_num(), fcNOTFOUND);
}

TEST_F(BfCoreTest, GrabOfACachedPageCountsAHitAndPinsAgain) {
  bfcb_t* a = load(7);
  bfcb_t* again = nullptr;
  bool found = false, is_new = true;
  const uint32_t refs = bf_core_m::ref_cnt, hits = bf_core_m::hit_cnt;
  ASSERT_FALSE(bf_core_m::grab(again, page(7), found, is_new, LATCH_SH, WAIT_FOREVER).is_error());
  EXPECT_TRUE(found);
  EXPECT_EQ(again, a);
  EXPECT_EQ(a->pin_cnt, 2);
  EXPECT_EQ(a->latch.lock_cnt(), 2);
  // The store number is not part of a frame's page id.
  bfcb_t* other_store = nullptr;
  ASSERT_FALSE(bf_core_m::find(other_store, lpid_t(vid_t(1), 99, 7), LATCH_SH, 0).is_error());
  EXPECT_EQ(other_store, a);
  EXPECT_EQ(bf_core_m::ref_cnt, refs + 2);
  EXPECT_EQ(bf_core_m::hit_cnt, hits + 2);
}

TEST_F(BfCoreTest, AllFramesPinnedGrabFailsAndLowersRefbits) {
  std::vector<bfcb_t*> pinned;
  for (int i = 0; i < kFrames; ++i) pinned.push_back(load(10 + i));
  pinned[0]->refbit = 5;
  pinned[1]->refbit = 2;
  testing::internal::CaptureStderr();
  bfcb_t* f = nullptr;
  bool found, is_new;
  w_rc_t rc = bf_core_m::grab(f, page(99), found, is_new, LATCH_SH, WAIT_FOREVER);
  std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(rc.is_error());
  EXPECT_EQ(rc.err_num(), fcFULL);
  EXPECT_EQ(f, nullptr);
  EXPECT_EQ(err.rfind("bf_core_m: cannot find free resource\npid\t\tdirty?", 0), 0u) << err;
  EXPECT_NE(err.find("number of frames in the HASH TABLE: 4\n"), std::string::npos);
  EXPECT_EQ(pinned[0]->refbit, 2);
  EXPECT_EQ(pinned[1]->refbit, 0);
  EXPECT_EQ(pinned[2]->refbit, 0);
  for (bfcb_t* p : pinned) EXPECT_EQ(p->pin_cnt, 1);
}

TEST_F(BfCoreTest, ClockSweepsTakeCleanColdFramesFirst) {
  struct {
    const char* what;
    int refbit[kFrames];
    bool dirty[kFrames];
    int hot[kFrames];
    int victim;
  } cases[] = {
      {"first clean cold frame", {1, 0, 0, 0}, {false, true, false, false}, {0, 0, 0, 0}, 2},
      {"dirty cold frame when none is clean",
       {0, 0, 0, 0},
       {true, true, true, true},
       {0, 1, 0, 0},
       0},
      {"hot frame spared", {0, 0, 0, 0}, {false, false, false, false}, {1, 0, 0, 0}, 1},
      {"refbit 2 only in sweep 3", {2, 2, 2, 2}, {false, false, false, false}, {0, 0, 0, 0}, 0},
      {"refbit 1 lowered in sweep 1, taken in sweep 2",
       {1, 1, 3, 3},
       {false, false, false, false},
       {0, 0, 0, 0},
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    fill();
    for (int i = 0; i < kFrames; ++i) {
      bf_core_m::frame(i)->refbit = c.refbit[i];
      bf_core_m::frame(i)->dirty = c.dirty[i];
      bf_core_m::frame(i)->hot = c.hot[i];
    }
    bfcb_t* f = nullptr;
    bool found, is_new;
    ASSERT_FALSE(bf_core_m::grab(f, page(500), found, is_new, LATCH_EX, 0).is_error());
    EXPECT_FALSE(found);
    EXPECT_FALSE(is_new);
    EXPECT_EQ(index_of(f), c.victim);
    EXPECT_TRUE(f->old_pid_valid);
    EXPECT_EQ(f->old_pid, page(100 + c.victim));
    EXPECT_TRUE(bf_core_m::_in_transit(f));
    bf_core_m::publish_partial(f);
    EXPECT_FALSE(f->old_pid_valid);
    f->dirty = false;
    f->hot = 0;
    bf_core_m::publish(f, false);
    EXPECT_TRUE(bf_core_m::_in_htab(f));
  }
}

TEST_F(BfCoreTest, ReplacementResumesAfterTheLastVictim) {
  fill();
  bfcb_t* f = nullptr;
  bool found, is_new;
  ASSERT_FALSE(bf_core_m::grab(f, page(1), found, is_new, LATCH_EX, 0).is_error());
  EXPECT_EQ(index_of(f), 0);
  bf_core_m::publish(f, false);
  bf_core_m::unpin(f);
  bf_core_m::frame(0)->refbit = 0;
  ASSERT_FALSE(bf_core_m::grab(f, page(2), found, is_new, LATCH_EX, 0).is_error());
  EXPECT_EQ(index_of(f), 1);
  bf_core_m::publish(f, false);
  bf_core_m::unpin(f);
}

TEST_F(BfCoreTest, FindWaitsForAPageBeingReadAndSeesTheOutcome) {
  for (bool read_fails : {false, true}) {
    SCOPED_TRACE(read_fails ? "read fails" : "read succeeds");
    bfcb_t* reader_frame = nullptr;
    bool found, is_new;
    const bfpid_t pid = page(read_fails ? 61 : 60);
    // The page was cached, found and dropped before: the frame it was last
    // found in, which it is now read into again, is not taken as holding it.
    bfcb_t* before = load(pid.page);
    bf_core_m::unpin(before);
    ASSERT_FALSE(bf_core_m::find(before, pid, LATCH_EX, 0).is_error());
    ASSERT_FALSE(bf_core_m::remove(before).is_error());
    ASSERT_FALSE(bf_core_m::grab(reader_frame, pid, found, is_new, LATCH_EX, 0).is_error());
    ASSERT_FALSE(found);
    bfcb_t* const frame = reader_frame;

    bool done = false;
    w_rc_t finder_rc;
    bfpid_t seen_pid;
    int seen_pins = -1;
    auto* finder = new body_thread_t([&] {
      bfcb_t* f = nullptr;
      finder_rc = bf_core_m::find(f, pid, LATCH_SH, WAIT_FOREVER);
      if (f) {
        seen_pid = f->pid;
        seen_pins = f->pin_cnt;
        bf_core_m::unpin(f);
      }
      done = true;
    });
    ASSERT_FALSE(finder->fork().is_error());
    const uint32_t refs = bf_core_m::ref_cnt, hits = bf_core_m::hit_cnt;
    sthread_t::yield();
    EXPECT_FALSE(done);  // blocked while the page is in transit
    bf_core_m::publish(reader_frame, read_fails);
    if (!read_fails) bf_core_m::unpin(reader_frame);
    ASSERT_FALSE(finder->wait().is_error());
    delete finder;
    ASSERT_TRUE(done);
    // The lookup before the wait and the one after it both count; only a
    // lookup that finds the page cached is a hit.
    EXPECT_EQ(bf_core_m::ref_cnt, refs + 2);
    EXPECT_EQ(bf_core_m::hit_cnt, hits + (read_fails ? 0 : 1));
    if (read_fails) {
      EXPECT_EQ(finder_rc.err_num(), fcNOTFOUND);
      EXPECT_EQ(frame->pin_cnt, 0);
      EXPECT_EQ(frame->latch.mode(), LATCH_NL);
      EXPECT_EQ(frame->pid, bfpid_t::null);
      EXPECT_FALSE(bf_core_m::_in_htab(frame));
    } else {
      ASSERT_FALSE(finder_rc.is_error());
      EXPECT_EQ(seen_pid, pid);
      EXPECT_EQ(seen_pins, 1);
    }
  }
}

// Pages 100, 108 and 116 share an entry of the frame hint (eight entries
// for four frames): each lookup must still get its own frame, and none a
// frame that was freed or now holds another page.
TEST_F(BfCoreTest, FindGetsTheFrameHoldingThePageWhateverTheHintSays) {
  auto find = [](uint32_t n, bfcb_t*& f) {
    f = nullptr;
    return bf_core_m::find(f, page(n), LATCH_SH, WAIT_FOREVER);
  };
  bfcb_t* const a = load(100);
  bfcb_t* const b = load(108);
  for (bfcb_t* f : {a, b}) bf_core_m::unpin(f);  // unpin clears its argument
  for (uint32_t n : {100u, 108u, 100u, 100u, 108u}) {
    SCOPED_TRACE(n);
    bfcb_t* f = nullptr;
    ASSERT_FALSE(find(n, f).is_error());
    EXPECT_EQ(f, n == 100 ? a : b);
    EXPECT_EQ(f->pid, page(n));
    bf_core_m::unpin(f);
  }

  // Page 100 was found last; its frame is freed, then reused for 116.
  bfcb_t* f = nullptr;
  ASSERT_FALSE(find(100, f).is_error());
  ASSERT_EQ(f, a);
  ASSERT_FALSE(bf_core_m::remove(f).is_error());
  EXPECT_EQ(find(100, f).err_num(), fcNOTFOUND);
  bfcb_t* const c = load(116);
  EXPECT_EQ(c, a);  // the freed frame is handed out first
  f = c;
  bf_core_m::unpin(f);
  EXPECT_EQ(find(100, f).err_num(), fcNOTFOUND);
  ASSERT_FALSE(find(116, f).is_error());
  EXPECT_EQ(f, c);
  bf_core_m::unpin(f);
  ASSERT_FALSE(find(108, f).is_error());
  EXPECT_EQ(f, b);
  bf_core_m::unpin(f);
}

TEST_F(BfCoreTest, OldPageBeingWrittenOutIsReadAgainAfterPublishPartial) {
  fill();
  bfcb_t* f = nullptr;
  bool found, is_new;
  // Replacement takes frame 0, whose old page 100 is being written out.
  ASSERT_FALSE(bf_core_m::grab(f, page(900), found, is_new, LATCH_EX, 0).is_error());
  ASSERT_EQ(f->old_pid, page(100));

  bool done = false;
  bool other_found = true;
  bfcb_t* other = nullptr;
  auto* t = new body_thread_t([&] {
    bool n;
    W_COERCE(bf_core_m::grab(other, page(100), other_found, n, LATCH_EX, WAIT_FOREVER));
    bf_core_m::publish(other, false);
    bf_core_m::unpin(other);
    done = true;
  });
  ASSERT_FALSE(t->fork().is_error());
  sthread_t::yield();
  EXPECT_FALSE(done);
  bf_core_m::publish_partial(f);
  ASSERT_FALSE(t->wait().is_error());
  delete t;
  EXPECT_TRUE(done);
  EXPECT_FALSE(other_found);  // read again, into another frame
  EXPECT_NE(other, f);
  bf_core_m::publish(f, false);
  bf_core_m::unpin(f);
}

// A thread holding a mutex waits for page 100's latch (a table
// transaction holding the volume mutex, fixing an extent-map page). The
// latch's holder gives the page up (and, in one case, drops it) and, before
// the waiter runs, fixes a page not cached and then waits for that mutex
// (an index's leaf split asking for a page). The waiter's frame is not the
// one taken for the new page: its latch would then be the new page's, held
// by the thread that waits for the waiter's mutex, and neither would go on.
TEST_F(BfCoreTest, AFrameWithALatchWaiterIsNotTakenForAnotherPage) {
  for (bool dropped : {false, true}) {
    SCOPED_TRACE(dropped ? "page dropped" : "page given up");
    drop_all();
    fill();
    // Pages 102 and 103 stay fixed: page 100's frame or page 101's is the
    // victim, 100's first (101's frame is dirty, which the first sweep
    // passes over).
    bfcb_t* pinned[2] = {nullptr, nullptr};
    for (int i = 0; i < 2; ++i) {
      ASSERT_FALSE(bf_core_m::find(pinned[i], page(102 + i), LATCH_SH, 0).is_error());
    }
    bfcb_t* spare = nullptr;
    ASSERT_FALSE(bf_core_m::find(spare, page(101), LATCH_NL, 0).is_error());
    bfcb_t* const frame1 = spare;
    bf_core_m::unpin(spare);
    frame1->dirty = true;
    bfcb_t* held = nullptr;
    ASSERT_FALSE(bf_core_m::find(held, page(100), LATCH_EX, 0).is_error());
    bfcb_t* const frame0 = held;

    smutex_t mutex("t:vol");
    w_rc_t waiter_rc;
    bfpid_t waiter_pid;
    auto* waiter = new body_thread_t([&] {
      W_COERCE(mutex.acquire());
      bfcb_t* f = nullptr;
      waiter_rc = bf_core_m::find(f, page(100), LATCH_SH, WAIT_FOREVER);
      if (f) {
        waiter_pid = f->pid;
        bf_core_m::unpin(f);
      }
      mutex.release();
    });
    ASSERT_FALSE(waiter->fork().is_error());
    sthread_t::yield();  // the waiter takes the mutex and waits for the latch
    ASSERT_TRUE(frame0->latch.is_hot());

    bf_core_m::unpin(held);  // wakes the waiter, which has not run yet
    if (dropped) {
      bfcb_t* again = nullptr;
      ASSERT_FALSE(bf_core_m::find(again, page(100), LATCH_EX, WAIT_IMMEDIATE).is_error());
      ASSERT_FALSE(bf_core_m::remove(again).is_error());
    }
    bfcb_t* fresh = nullptr;
    bool found = true, is_new = true;
    ASSERT_FALSE(bf_core_m::grab(fresh, page(900), found, is_new, LATCH_EX, 0).is_error());
    ASSERT_FALSE(found);
    EXPECT_NE(fresh, frame0);
    EXPECT_EQ(fresh, frame1);
    if (!is_new) bf_core_m::publish_partial(fresh);
    bf_core_m::publish(fresh, false);

    // Holding the new page, wait for the mutex; a cycle runs out here.
    const w_rc_t got = mutex.acquire(3000);
    EXPECT_FALSE(got.is_error()) << "the waiter waits for the new page's latch";
    if (!got.is_error()) mutex.release();
    bf_core_m::unpin(fresh);
    ASSERT_FALSE(waiter->wait().is_error());
    delete waiter;
    // Given up, the page is still cached when the waiter runs; dropped, the
    // waiter finds it gone (and would read it again).
    if (dropped) {
      EXPECT_EQ(waiter_rc.err_num(), fcNOTFOUND);
    } else {
      EXPECT_FALSE(waiter_rc.is_error()) << waiter_rc;
      EXPECT_EQ(waiter_pid, page(100));
    }
    for (bfcb_t*& p : pinned) bf_core_m::unpin(p);
  }
}

// A cleaner holds page 40 latched in its batch and looks, without waiting,
// at page 41, which a reader has in transit; the reader, before it
// publishes, waits for page 40 (a page read in waits for its store's node
// page, which the batch holds). The look passes over page 41 at once, or
// the two would wait for each other.
TEST_F(BfCoreTest, FindWithoutWaitPassesOverAPageInTransit) {
  bfcb_t* batch = load(40, LATCH_SH);
  bfcb_t* reading = nullptr;
  bool found = true, is_new = false;
  ASSERT_FALSE(bf_core_m::grab(reading, page(41), found, is_new, LATCH_EX, 0).is_error());
  ASSERT_FALSE(found);
  w_rc_t reader_rc;
  auto* reader = new body_thread_t([&] {
    bfcb_t* f = nullptr;
    reader_rc = bf_core_m::find(f, page(40), LATCH_EX, 3000);
    if (f) bf_core_m::unpin(f);
    bf_core_m::publish(reading, false);
    bf_core_m::unpin(reading);
  });
  ASSERT_FALSE(reader->fork().is_error());
  sthread_t::yield();  // the reader waits for page 40
  bfcb_t* f = nullptr;
  const w_rc_t rc = bf_core_m::find(f, page(41), LATCH_SH, WAIT_IMMEDIATE);
  EXPECT_EQ(rc.err_num(), static_cast<uint32_t>(stTIMEOUT));
  if (f) bf_core_m::unpin(f);
  bf_core_m::unpin(batch);
  ASSERT_FALSE(reader->wait().is_error());
  delete reader;
  EXPECT_FALSE(reader_rc.is_error()) << "the reader waited out its time: " << reader_rc;
  // Published, the page is found again.
  ASSERT_FALSE(bf_core_m::find(f, page(41), LATCH_SH, WAIT_IMMEDIATE).is_error());
  bf_core_m::unpin(f);
}

TEST_F(BfCoreTest, FindWithoutWaitFailsOnAConflictingLatch) {
  bfcb_t* held = load(70, LATCH_EX);
  bool release = false;
  w_rc_t rc;
  int pins = -1;
  auto* t = new body_thread_t([&] {
    bfcb_t* f = nullptr;
    rc = bf_core_m::find(f, page(70), LATCH_SH, WAIT_IMMEDIATE);
    pins = bf_core_m::frame(0)->pin_cnt;
    release = true;
  });
  ASSERT_FALSE(t->fork().is_error());
  ASSERT_FALSE(t->wait().is_error());
  delete t;
  ASSERT_TRUE(release);
  ASSERT_TRUE(rc.is_error());
  EXPECT_EQ(rc.err_num(), static_cast<uint32_t>(stTIMEOUT));
  EXPECT_EQ(pins, 1);
  EXPECT_EQ(held->pin_cnt, 1);
  EXPECT_TRUE(bf_core_m::_in_htab(held));
}

TEST_F(BfCoreTest, UpgradeOnlyWithoutBlocking) {
  bfcb_t* a = load(80, LATCH_SH);
  bool would_block = true;
  bf_core_m::upgrade_latch_if_not_block(a, would_block);
  EXPECT_FALSE(would_block);
  EXPECT_TRUE(bf_core_m::is_mine(a));
  bfcb_t* b = nullptr;
  ASSERT_FALSE(bf_core_m::pin(a, LATCH_SH).is_error());
  b = a;
  EXPECT_EQ(a->pin_cnt, 2);
  bf_core_m::unpin(b, 3);
  EXPECT_EQ(a->refbit, 3);
  EXPECT_EQ(b, nullptr);
}

TEST_F(BfCoreTest, SnapshotsCountPinnedFreeAndMine) {
  bfcb_t* a = load(1, LATCH_SH);
  bfcb_t* b = load(2, LATCH_EX);
  bfcb_t* c = load(3, LATCH_SH);
  bf_core_m::unpin(c);
  bfcb_t* a2 = nullptr;
  ASSERT_FALSE(bf_core_m::pin(a, LATCH_SH).is_error());
  a2 = a;
  uint32_t npinned, nfree;
  bf_core_m::snapshot(npinned, nfree);
  EXPECT_EQ(npinned, 2u);
  EXPECT_EQ(nfree, 1u);
  uint32_t nsh, nex, nframes;
  bf_core_m::snapshot_me(nsh, nex, nframes);
  EXPECT_EQ(nframes, 2u);
  EXPECT_EQ(nsh, 2u);
  EXPECT_EQ(nex, 1u);
  EXPECT_TRUE(bf_core_m::latched_by_me(b));
  (void)a2;
}

TEST_F(BfCoreTest, DumpAndStatisticsRows) {
  bfcb_t* a = load(1, LATCH_EX);
  a->dirty = true;
  a->rec_lsn = lsn_t(3, 400);
  a->refbit = 2;
  bfcb_t* t = nullptr;
  bool found, is_new;
  ASSERT_FALSE(bf_core_m::grab(t, page(2), found, is_new, LATCH_EX, 0).is_error());
  bf_core_m::_total_fix = 17;
  std::ostringstream o;
  o << *core;
  std::ostringstream latch_id;
  latch_id << a->latch.id();
  EXPECT_EQ(o.str(),
            "pid\t\tdirty?\trec_lsn\tpin_cnt\tl_mode\tl_cnt\tl_hot\trefbit\tl_id\n"
            "p(1.5.1)\tX\t3.400\t1\tEX\t1\t0\t2\t" +
                latch_id.str() +
                "\n"
                "p(1.5.2)\t InTransit p(0.0.0)\n"
                "number of frames: 4\n"
                "number of frames in the HASH TABLE: 1\n"
                "number of frames in TRANSIT: 1\n"
                "total_fix: 17\n\n");

  vtable_info_array_t v;
  ASSERT_EQ(bf_core_m::collect(v), 0);
  EXPECT_STREQ(v[0][0], "p(1.5.1)");
  EXPECT_STREQ(v[0][1], "1");
  EXPECT_STREQ(v[0][2], "EX");
  EXPECT_STREQ(v[0][3], "true");
  EXPECT_STREQ(v[0][4], "false");
  EXPECT_STREQ(v[1][0], "p(1.5.2)");
  EXPECT_STREQ(v[1][3], "false");
  bf_core_m::publish(t, true);
}

using BfCoreDeathTest = BfCoreTest;

TEST_F(BfCoreDeathTest, RemovingAFramePinnedTwiceIsFatal) {
  bfcb_t* a = load(1);
  ASSERT_FALSE(bf_core_m::pin(a, LATCH_SH).is_error());
  EXPECT_DEATH((void)bf_core_m::remove(a), "Internal error");
}

}  // namespace
