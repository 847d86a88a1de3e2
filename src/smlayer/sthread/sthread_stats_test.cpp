// Tests of the package's counters and of resource traces: the printed form of
// fresh counters, the event-wait histograms, trace pushes and pops out of
// order, event numbering and the threads' statistics rows.
#include "sthread_stats.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "sfile_handler.h"
#include "sthread.h"
#include "sthread_test_util.h"

namespace {

// Checks the printed text of counters and resource traces against exact strings or fragments, and
// looks at the wait records and statistics rows of blocked threads. SthreadStats is shared by the
// whole process, so the test that needs exact global counts saves it, resets it and puts the copy
// back. The tests with threads fork them, yield so that they block on an unposted semaphore,
// inspect them from the main thread, then post and wait so that they have ended before they are
// destroyed.
std::string printed(const sthread_stats& s) {
  std::ostringstream o;
  o << s;
  return o.str();
}

TEST(SthreadStats, FreshCountersPrintZeroAndOmitTheHistograms) {
  const sthread_stats fresh;
  const std::string s = printed(fresh);
  // Searching backwards from position 0 can match only at the start of the text, so this is a
  // prefix check.
  EXPECT_EQ(s.rfind("STHREAD STATS:\n\tCTX switches: 0\n", 0), 0u) << s;
  EXPECT_EQ(s.find("#waited"), std::string::npos);
  EXPECT_EQ(s.find("#found"), std::string::npos);
  EXPECT_EQ(s.find(">four"), std::string::npos);
  EXPECT_NE(s.find("\tconcurrent: 0\n"), std::string::npos);
  const std::string waits = "\tI/Os waiting the given #waits:\n\t\n";
  EXPECT_EQ(s.substr(s.size() - waits.size()), waits) << "the line ends right after its label";
}

TEST(SthreadStats, EventWaitHistogramCountsBySize) {
  sthread_stats saved = SthreadStats;
  sthread_t::reset_stats();
  for (unsigned n : {0u, 2u, 7u}) {
    ++SthreadStats.selects;
    sfile_handler_t::stats_wait(n);
  }
  for (unsigned n : {1u, 0u, 9u}) {
    ++SthreadStats.selfound;
    sfile_handler_t::stats_found(n);
  }
  // The results are copied out first, so the running totals of the process are back in place
  // before the first check.
  const sthread_stats got = SthreadStats;
  SthreadStats = saved;
  EXPECT_EQ(got.ev_wait0, 1u);
  EXPECT_EQ(got.ev_wait2, 1u);
  EXPECT_EQ(got.ev_wait_more, 1u);
  EXPECT_EQ(got.ev_wait1 + got.ev_wait3 + got.ev_wait4, 0u);
  EXPECT_EQ(got.ev_found1, 1u);
  EXPECT_EQ(got.ev_found_more, 2u) << "0 and above 4 both count as >4";
  const std::string s = printed(got);
  EXPECT_NE(s.find("\t#waited:            zero: 1 two: 1 >4: 1\n"), std::string::npos) << s;
  EXPECT_NE(s.find("\t#found:             one: 1 >4: 2\n"), std::string::npos) << s;
}

TEST(SthreadStats, SumAddsEveryCounter) {
  sthread_stats a, b;
  a.idle_time = 1.5f;
  a.ctxsw = 3;
  a.ev_found_more = 4;
  b.idle_time = 0.5f;
  b.ctxsw = 2;
  b.ev_found_more = 1;
  // Set in b alone, so a sum that wrongly took this word in would leave 9 in a instead of 0.
  b.not_a_stat = 9;
  a += b;
  EXPECT_FLOAT_EQ(a.idle_time, 2.0f);
  EXPECT_EQ(a.ctxsw, 5u);
  EXPECT_EQ(a.ev_found_more, 5u);
  EXPECT_EQ(a.not_a_stat, 0) << "the leading word is not summed";
  EXPECT_STREQ(sthread_stats::stat_names[2], "Thread context switches");
  // The name table holds one entry past the last counter, so stat_count itself is a valid index.
  EXPECT_STREQ(sthread_stats::stat_names[sthread_stats::stat_count], "dummy stat code");
}

TEST(Strace, EmptyTracePrintsNoResources) {
  strace_t t(64);
  std::ostringstream o;
  o << t;
  EXPECT_EQ(o.str(), "--no resources held-- \n");
}

TEST(Strace, PopRemovesOutOfOrderAndReportsUnknownIds) {
  strace_t t(2);  // small blocks, so pushes need more than one
  int a, b, c;
  t.push("a", &a, false);
  t.push("b", &b, true);
  t.push("c", &c, false);
  // b lies between a and c, so the pop has to find it below the top instead of dropping the last
  // entry.
  t.pop(&b);
  ASSERT_NE(t.top(), nullptr);
  EXPECT_STREQ(t.top()->name, "c") << "the last pushed stays on top";
  testing::internal::CaptureStderr();
  t.pop(&b);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("not found!!"), std::string::npos);
  std::ostringstream o;
  o << t;
  EXPECT_EQ(o.str().rfind("resources held: (last .. first)\nc @ ", 0), 0u) << o.str();
  // b was the only entry pushed with true, so the latch mark must have gone with it.
  EXPECT_EQ(o.str().find("(latch)"), std::string::npos);
  t.pop(&c);
  t.pop(&a);
  testing::internal::CaptureStderr();
  // The trace is empty by now, which gives a different message from an unknown id among held
  // resources.
  t.pop(&a);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("invalid, continue"), std::string::npos);
}

TEST(Strace, EventNumbersOfConsecutiveWaitsIncreaseByOne) {
  sevsem_t go;
  auto waiter = [&] { W_COERCE(go.wait()); };
  fn_thread_t a(waiter), b(waiter);
  W_COERCE(a.fork());
  W_COERCE(b.fork());
  // Both threads are ready in fork order, so this yield lets a block first and take the lower
  // event number, and b the next one.
  sthread_t::yield();
  ASSERT_EQ(a.status(), sthread_t::t_blocked);
  ASSERT_EQ(b.status(), sthread_t::t_blocked);
  EXPECT_EQ(b.blocked_on()->event, a.blocked_on()->event + 1);
  // The semaphore waits through its condition, which passes its own address to block as the id.
  EXPECT_EQ(a.blocked_on()->id, &go.cond());
  W_COERCE(go.post());
  W_COERCE(a.wait());
  W_COERCE(b.wait());
}

TEST(SthreadStatsRows, CollectFillsOneRowPerThreadInForkOrder) {
  sevsem_t go;
  std::vector<fn_thread_t*> threads;
  const char* names[] = {"one", "two", "three"};
  for (const char* n : names) {
    threads.push_back(new fn_thread_t([&] { W_COERCE(go.wait()); }, sthread_t::t_regular, n));
    W_COERCE(threads.back()->fork());
  }
  sthread_t::yield();
  vtable_info_array_t table;
  ASSERT_EQ(sthread_t::collect(table), 0);
  ASSERT_EQ(table.size(), 5) << "main, idle and the three forked";
  EXPECT_STREQ(table[0][0], "0");
  EXPECT_STREQ(table[0][1], "main_thread");
  EXPECT_STREQ(table[0][2], "running");
  EXPECT_STREQ(table[1][1], "idle_thread");
  for (int i = 0; i < 3; ++i) {
    // Rows 0 and 1 belong to the main and idle threads, so forked thread i is found in row 2 + i.
    EXPECT_EQ(std::string(table[2 + i][0]), std::to_string(threads[i]->id()));
    EXPECT_STREQ(table[2 + i][1], names[i]);
    EXPECT_STREQ(table[2 + i][2], "blocked");
    EXPECT_STREQ(table[2 + i][3], "0");
    EXPECT_STREQ(table[2 + i][6], "0");
  }
  W_COERCE(go.post());
  for (auto* t : threads) {
    W_COERCE(t->wait());
    delete t;
  }
}

}  // namespace
