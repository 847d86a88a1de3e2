// Tests of the second-generation sort's building blocks that need no
// storage manager: the key space, run-record images, the Fibonacci
// distribution and the phase counts of the polyphase merge.
#include "sort/newsort.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "base/sm_errors.h"
#include "base/smthread.h"

namespace {

// One call's rounding must not depend on another's, so free space is read afresh before each
// request. The peak checked at the end is the sum of the rounded sizes, 8 + 8 + 16 = 32, not of
// the 18 bytes asked for.
TEST(LimitedSpace, RoundsRequestsToEightBytes) {
  limited_space sp(64);
  sp._create_buf();
  struct Case {
    uint32_t len;
    uint32_t taken;
  };
  for (const Case c : {Case{1, 8}, Case{8, 8}, Case{9, 16}}) {
    const uint32_t before = sp.free_bytes();
    char* p = nullptr;
    ASSERT_FALSE(sp.get_buf(c.len, p).is_error());
    EXPECT_EQ(before - sp.free_bytes(), c.taken) << c.len;
    EXPECT_EQ(sp.cur(), p + c.taken);
  }
  EXPECT_EQ(sp.max_used(), 32u);
}

// A request of 9 takes 16 of the 24 bytes and leaves 8. The second request of 9 would again need
// 16, so it must fail without moving cur() or the free count; that is why 8 bytes can still be had
// afterwards.
TEST(LimitedSpace, OverflowFailsAndChangesNothingExactFitSucceeds) {
  limited_space sp(24);
  sp._create_buf();
  char* p = nullptr;
  ASSERT_FALSE(sp.get_buf(9, p).is_error());
  char* const cur = sp.cur();
  char* q = nullptr;
  const w_rc_t rc = sp.get_buf(9, q);  // 16 more would pass 24
  ASSERT_TRUE(rc.is_error());
  EXPECT_EQ(rc.err_num(), static_cast<uint32_t>(eINSUFFICIENTMEM));
  EXPECT_EQ(sp.cur(), cur);
  EXPECT_EQ(sp.free_bytes(), 8u);
  ASSERT_FALSE(sp.get_buf(8, q).is_error());
  EXPECT_EQ(sp.free_bytes(), 0u);
  // keep_buf counts against the same capacity.
  EXPECT_EQ(sp.keep_buf(1, sp.cur()).err_num(), static_cast<uint32_t>(eINSUFFICIENTMEM));
}

// Requests of 10 and 3 take 16 and 8 bytes. give_buf gets the length originally asked for and
// frees the rounded 8, leaving 8192 - 16. The mark was set before the first request, so reset()
// goes back to a; max_used() keeps the peak of 24.
TEST(LimitedSpace, GiveBackInStackOrderAndResetToMark) {
  limited_space sp(8192);
  sp._create_buf();
  sp.set_mark();
  char* a = nullptr;
  char* b = nullptr;
  ASSERT_FALSE(sp.get_buf(10, a).is_error());
  ASSERT_FALSE(sp.get_buf(3, b).is_error());
  sp.give_buf(3, b);
  EXPECT_EQ(sp.cur(), b);
  EXPECT_EQ(sp.free_bytes(), 8192u - 16);
  sp.reset();
  EXPECT_EQ(sp.cur(), a);
  EXPECT_EQ(sp.free_bytes(), 8192u);
  EXPECT_EQ(sp.max_used(), 24u);
}

// The length passed for a is the right one, so only the order is wrong: b still lies above a.
TEST(LimitedSpaceDeathTest, GivingBackOutOfOrderIsFatal) {
  limited_space sp(64);
  sp._create_buf();
  char* a = nullptr;
  char* b = nullptr;
  ASSERT_FALSE(sp.get_buf(8, a).is_error());
  ASSERT_FALSE(sp.get_buf(8, b).is_error());
  EXPECT_DEATH(sp.give_buf(8, a), "");
}

TEST(SortAlloc, KeepsTheThreadsMallocStatistics) {
  smthread_stats_t& st = smthread_t::running_stats();
  const auto mallocs = st.mallocs;
  const auto bytes = st.malloc_bytes;
  const auto curr = st.malloc_curr;
  void* p = sort_alloc(1000);
  EXPECT_EQ(st.mallocs, mallocs + 1);
  EXPECT_EQ(st.malloc_bytes, bytes + 1000);
  EXPECT_EQ(st.malloc_curr, curr + 1000);
  // A lower bound, since the thread may have made a larger request earlier.
  EXPECT_GE(st.malloc_max, 1000u);
  EXPECT_GE(st.malloc_hiwat, st.malloc_curr);
  // The size must match the one allocated, or malloc_curr would not return to its starting value.
  sort_free(p, 1000);
  EXPECT_EQ(st.malloc_curr, curr);
}

TEST(MetaHeader, RunRecordImageLengthsAndRoundTrip) {
  // The two lengths fit 28 fixed bytes plus 12 per key: 28 + 12 = 40 and 28 + 60 = 88.
  EXPECT_EQ(meta_header_t::image_hdr_len(1), 40u);
  EXPECT_EQ(meta_header_t::image_hdr_len(5), 88u);

  char k0[] = "abc";
  meta_header_t h;
  h._page = 77;
  h._slot = 9;
  h.set_key(0, 3, 12, k0, false);
  h.set_key(1, 0, 0, nullptr, false);       // null key: no body bytes
  h.set_key(2, 20000, 100, nullptr, true);  // in pieces: left in the record
  h.mark_dup();
  EXPECT_EQ(h._nkeys, 3);
  EXPECT_EQ(h.image_body_len(), 3u);

  std::vector<char> img(meta_header_t::image_hdr_len(3));
  h.store_image(img.data());
  meta_header_t r;
  ASSERT_TRUE(r.load_image(img.data(), static_cast<uint32_t>(img.size())));
  EXPECT_EQ(r._page, 77u);
  EXPECT_EQ(r._slot, 9);
  EXPECT_EQ(r._nkeys, 3);
  EXPECT_TRUE(r.is_dup());
  EXPECT_FALSE(r.in_pieces(0));
  EXPECT_TRUE(r.in_pieces(2));
  EXPECT_EQ(r.len(0), 3u);
  EXPECT_EQ(r.off(0), 12u);
  EXPECT_EQ(r.len(2), 20000u);
  EXPECT_EQ(r.off(2), 100u);
  r.unmark_dup();
  r.unmark_pieces(2);
  EXPECT_FALSE(r.is_dup());
  EXPECT_FALSE(r.in_pieces(2));
}

TEST(MetaHeader, AllKeysInPiecesGiveAnEmptyBody) {
  meta_header_t h;
  h.set_key(0, 9000, 0, nullptr, true);
  h.set_key(1, 9000, 9000, nullptr, true);
  EXPECT_EQ(h.image_body_len(), 0u);
}

TEST(MetaHeader, ShortOrOversizedImagesAreRefused) {
  meta_header_t h;
  h.set_key(0, 4, 0, nullptr, false);
  h.set_key(1, 4, 4, nullptr, false);
  std::vector<char> img(meta_header_t::image_hdr_len(2));
  h.store_image(img.data());
  meta_header_t r;
  // The buffer itself stays whole; only the length passed is too short for its two keys.
  EXPECT_FALSE(r.load_image(img.data(), static_cast<uint32_t>(img.size()) - 20));
  img[6] = 6;  // more keys than a header holds
  EXPECT_FALSE(r.load_image(img.data(), static_cast<uint32_t>(img.size())));
}

// One expected distribution: n input tapes, nruns real runs, the level and total of the smallest
// perfect distribution that holds them, then the runs (a) and dummies (d) of each tape.
struct FibCase {
  int n;
  int nruns;
  int level;
  int total;
  std::vector<int> a;
  std::vector<int> d;
};

// Each level follows from the one below: a tape gets the first tape's count plus that of its right
// neighbour, the last tape just the first's count. So {4, 3, 2} gives {7, 6, 4}. Ten runs exceed 9
// and need total 17; the 7 dummies are spread as 3, 2, 2.
TEST(FibDistribution, LevelsTotalsAndDummies) {
  const std::vector<FibCase> cases = {
      {2, 2, 1, 2, {1, 1}, {0, 0}},         {2, 3, 2, 3, {2, 1}, {0, 0}},
      {2, 5, 3, 5, {3, 2}, {0, 0}},         {2, 8, 4, 8, {5, 3}, {0, 0}},
      {2, 6, 4, 8, {5, 3}, {1, 1}},         {2, 7, 4, 8, {5, 3}, {1, 0}},
      {3, 3, 1, 3, {1, 1, 1}, {0, 0, 0}},   {3, 5, 2, 5, {2, 2, 1}, {0, 0, 0}},
      {3, 7, 3, 9, {4, 3, 2}, {1, 1, 0}},   {3, 17, 4, 17, {7, 6, 4}, {0, 0, 0}},
      {3, 10, 4, 17, {7, 6, 4}, {3, 2, 2}},
  };
  for (const FibCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "n=" << c.n << " runs=" << c.nruns);
    fib_t f(c.n);
    EXPECT_EQ(f.size(), 20 + 8 * c.n);
    EXPECT_EQ(f.compute(c.nruns), c.total);
    EXPECT_EQ(f.level(), c.level);
    // Comes after compute(), whose total and level it builds on.
    EXPECT_EQ(f.compute_dummies(c.nruns), c.total - c.nruns);
    for (int i = 0; i < c.n; i++) {
      EXPECT_EQ(f.a(i), c.a[i]) << i;
      EXPECT_EQ(f.d(i), c.d[i]) << i;
    }
  }
}

TEST(FibDistributionDeathTest, FewerThanTwoInputTapesIsFatal) { EXPECT_DEATH(fib_t f(1), ""); }

// Replays the phase counts of a whole merge: every phase must merge _min
// runs per tape, and the last phase must see one run on each tape.
TEST(PhaseMgr, FiveRunsOnTwoInputTapes) {
  auto* f = new fib_t(2);
  f->compute(5);
  f->compute_dummies(5);
  phase_mgr pm(f);
  EXPECT_EQ(pm.size(), 52 + 16);
  EXPECT_EQ(pm.level(), 3);
  EXPECT_EQ(pm.cnt(0), 3);
  EXPECT_EQ(pm.cnt(1), 2);
  EXPECT_EQ(pm.cnt(2), 0);
  // Until here cnt() holds real runs only. Five runs are a perfect distribution, so no dummy is
  // added and the sum stays 5.
  pm.add_dummies();
  EXPECT_EQ(pm.fib(), nullptr);
  EXPECT_EQ(pm.out(), 2);
  EXPECT_EQ(pm.min(), 2);
  EXPECT_EQ(pm.max(), 3);
  EXPECT_EQ(pm.sum(), 5);
  EXPECT_EQ(pm.nonempty(), 2);

  // A phase takes min() runs from each input tape: 3 - 2 = 1 and 2 - 2 = 0. The emptied tape 1
  // becomes the next output, and min() passes over its zero count.
  pm.end_phase();  // 2 steps into tape 2
  EXPECT_EQ(pm.cnt(0), 1);
  EXPECT_EQ(pm.cnt(1), 0);
  EXPECT_EQ(pm.cnt(2), 2);
  EXPECT_EQ(pm.out(), 1);
  EXPECT_EQ(pm.min(), 1);

  pm.end_phase();  // 1 step into tape 1
  EXPECT_EQ(pm.cnt(0), 0);
  EXPECT_EQ(pm.cnt(1), 1);
  EXPECT_EQ(pm.cnt(2), 1);
  EXPECT_EQ(pm.out(), 0);
  EXPECT_EQ(pm.max(), 1);  // the final phase

  pm.end_phase();
  EXPECT_EQ(pm.nonempty(), 1);
  EXPECT_EQ(pm.cnt(0), 1);
  EXPECT_EQ(pm.level(), 0);
}

TEST(PhaseMgr, EveryDistributionMergesDownToOneRun) {
  for (int n = 2; n <= 5; n++) {
    for (int runs = 2; runs <= 60; runs++) {
      auto* f = new fib_t(n);
      f->compute(runs);
      f->compute_dummies(runs);
      phase_mgr pm(f);
      int real = 0;
      for (int i = 0; i < n; i++) real += pm.cnt(i);
      ASSERT_EQ(real, runs) << n << " " << runs;
      // The run tables are sized from the distribution: a phase must never
      // write more runs to its output tape than that tape's table holds.
      std::vector<int> cap(n + 1);
      // Read before add_dummies(), after which the phase manager no longer holds the distribution.
      int least = f->a(0);
      for (int i = 0; i < n; i++) {
        cap[i] = f->a(i);
        least = std::min(least, f->a(i));
      }
      // The first phase writes as many runs as the shortest input tape holds, so the extra tape
      // needs that much room. For 5 runs on two tapes the capacities are 3, 2 and 2.
      cap[n] = least;
      pm.add_dummies();
      int phases = 0;
      while (pm.nonempty() > 1) {
        // Checked before end_phase(), which changes both min() and out(). When max() is 1 the
        // coming phase is the last, and its result is not held to a run table.
        if (pm.max() > 1) {
          EXPECT_LE(pm.min(), cap[pm.out()]) << n << " " << runs;
        }
        pm.end_phase();
        phases++;
      }
      EXPECT_EQ(pm.sum(), 1) << n << " " << runs;
      EXPECT_EQ(pm.level(), 0) << n << " " << runs;
      EXPECT_GE(phases, 1);
    }
  }
}

}  // namespace
