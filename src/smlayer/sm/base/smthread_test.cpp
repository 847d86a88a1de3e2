// Tests of the storage-manager thread: the block-and-wake protocol with its
// result code and time-out, the statistics record of a thread, and attaching
// and detaching transactions.
#include "base/smthread.h"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>

#include "base/sm_base.h"
#include "base/sm_stats_info.h"
#include "vtable_info.h"
#include "xct/xct.h"

namespace {

// Runs a callable as the body of a storage-manager thread. The bodies below mostly capture locals
// of the test by reference, so each such test waits for the thread before it reads those locals or
// lets them go out of scope.
class fn_smthread : public smthread_t {
 public:
  // The thread is not auto-deleting: tests keep it on the stack and look at it after it has ended.
  // Column 1 of the threads view test expects the name given here.
  explicit fn_smthread(std::function<void(fn_smthread&)> body)
      : smthread_t(t_regular, false, false, "fn_sm", WAIT_FOREVER), _body(std::move(body)) {}

 protected:
  void run() override { _body(*this); }

 private:
  std::function<void(fn_smthread&)> _body;
};

TEST(Smthread, IsItsOwnSmthreadWithAControlBlock) {
  fn_smthread t([](fn_smthread&) {});
  EXPECT_EQ(t.dynamic_cast_to_smthread(), &t);
  EXPECT_EQ(t.lock_timeout(), WAIT_FOREVER);
  EXPECT_EQ(t.xct(), nullptr);
  EXPECT_EQ(t.stack_size(), 65536u);
  EXPECT_EQ(t.thread_stats().log_records_generated, 0u);
  t.lock_timeout(250);
  EXPECT_EQ(t.lock_timeout(), 250);
  // A plain thread (the main thread here) is not one.
  EXPECT_EQ(sthread_t::me()->dynamic_cast_to_smthread(), nullptr);
}

// The test and the thread take turns by yielding. The thread arms and yields, the test wakes it,
// and the thread reaches block only during wait.
TEST(Smthread, WakeBeforeBlockIsKeptWithItsCode) {
  w_rc_t got;
  fn_smthread t([&](fn_smthread& self) {
    // Arming clears the wake flag, so it has to come before the yield. Done after it, it would
    // wipe out the wake already delivered, and the block without time-out would have nothing left
    // to end it.
    self.prepare_to_block();
    sthread_t::yield();  // the waker runs before this thread blocks
    got = self.block(WAIT_FOREVER, nullptr, "test", nullptr);
  });
  ASSERT_FALSE(t.fork().is_error());
  sthread_t::yield();
  // Capture starts before the early wake, because waking a thread that is not yet waiting succeeds
  // but writes a warning to stderr.
  testing::internal::CaptureStderr();
  EXPECT_FALSE(t.unblock(RC(fcFULL)).is_error());
  EXPECT_NE(testing::internal::GetCapturedStderr().find(
                "Warning: smthread_t::unblock(): async thread unblock!"),
            std::string::npos);
  ASSERT_FALSE(t.wait().is_error());
  EXPECT_EQ(got.err_num(), fcFULL);
}

TEST(Smthread, WakeWithoutCodeGivesSuccess) {
  // Starts out as an error, so that the success checked at the end must come from block.
  w_rc_t got = RC(fcINTERNAL);
  fn_smthread t([&](fn_smthread& self) {
    self.prepare_to_block();
    got = self.block(WAIT_FOREVER, nullptr, "test", nullptr);
  });
  ASSERT_FALSE(t.fork().is_error());
  // Lets the thread run until it blocks, so this wake finds it waiting, unlike the early wake in
  // the test above.
  sthread_t::yield();
  EXPECT_TRUE(t.is_waiting());
  EXPECT_FALSE(t.unblock().is_error());
  ASSERT_FALSE(t.wait().is_error());
  EXPECT_FALSE(got.is_error());
}

TEST(Smthread, BlockTimesOut) {
  w_rc_t got;
  // Starts as true, so the final check also proves that the body ran on past the time-out.
  bool waiting_after = true;
  fn_smthread t([&](fn_smthread& self) {
    self.prepare_to_block();
    // No one calls unblock here, so the 20 ms time-out is what ends the wait.
    got = self.block(20, nullptr, "test", nullptr);
    waiting_after = self.is_waiting();
  });
  ASSERT_FALSE(t.fork().is_error());
  ASSERT_FALSE(t.wait().is_error());
  EXPECT_EQ(got.err_num(), stTIMEOUT);
  EXPECT_FALSE(waiting_after);
}

TEST(Smthread, CountersGoToTheSummaryWhenTheThreadEnds) {
  // The summary is shared by the whole process, so the test compares against its value beforehand
  // rather than against zero.
  const uint32_t before = smlevel_0::stats->summary_thread.log_bytes_generated;
  {
    // The 77 reaches the summary when the control block is destroyed with the thread object, not
    // when the body returns. The inner scope therefore closes before the check.
    fn_smthread t([](fn_smthread& self) { self.thread_stats().log_bytes_generated += 77; });
    ASSERT_FALSE(t.fork().is_error());
    ASSERT_FALSE(t.wait().is_error());
  }
  EXPECT_EQ(smlevel_0::stats->summary_thread.log_bytes_generated, before + 77);
}

// A program that lent a record of its own and took it back (set the record
// to null) leaves the process's record in its place: a thread that ends
// afterwards counts into that one.
TEST(Smthread, ThreadEndingAfterALentRecordWasTakenBackCountsIntoTheProcesssRecord) {
  sm_stats_info_t* const process = smlevel_0::stats;
  const uint32_t before = process->summary_thread.log_bytes_generated;
  {
    fn_smthread t([](fn_smthread& self) { self.thread_stats().log_bytes_generated += 5; });
    ASSERT_FALSE(t.fork().is_error());
    ASSERT_FALSE(t.wait().is_error());
    // Declared after the thread, so destroyed before it. The pointer must be off this record by
    // the end of the scope, because the thread's destructor then adds its 5 to whichever record is
    // current.
    sm_stats_info_t lent;
    smlevel_0::stats = &lent;
    EXPECT_EQ(static_cast<sm_stats_info_t*>(smlevel_0::stats), &lent);
    smlevel_0::stats = nullptr;
  }
  EXPECT_EQ(static_cast<sm_stats_info_t*>(smlevel_0::stats), process);
  EXPECT_EQ(process->summary_thread.log_bytes_generated, before + 5);
}

TEST(Smthread, RunningStatsOfAPlainThreadAreShared) {
  smthread_stats_t& a = smthread_t::running_stats();
  smthread_stats_t& b = smthread_t::running_stats();
  EXPECT_EQ(&a, &b);
  smthread_stats_t* inside = nullptr;
  fn_smthread t([&](fn_smthread&) { inside = &smthread_t::running_stats(); });
  ASSERT_FALSE(t.fork().is_error());
  ASSERT_FALSE(t.wait().is_error());
  // Compared while the thread object still exists, since its destructor frees the record.
  EXPECT_EQ(inside, &t.thread_stats());
}

TEST(Smthread, ForEachSeesOnlyStorageManagerThreads) {
  struct count_t : public SmthreadFunc {
    void operator()(const smthread_t& t) override {
      ++n;
      last = &t;
    }
    int n = 0;
    const smthread_t* last = nullptr;
  } count;
  // The walk runs inside the thread, which is therefore among the live threads visited.
  fn_smthread t([&](fn_smthread&) { smthread_t::for_each_smthread(count); });
  ASSERT_FALSE(t.fork().is_error());
  ASSERT_FALSE(t.wait().is_error());
  EXPECT_EQ(count.n, 1);  // not the main or idle thread
  EXPECT_EQ(count.last, &t);
}

// The thread is never forked: a row can be collected from the object alone. The two counters set
// are those shown in the first and last counter columns, 8 and 128.
TEST(Smthread, ThreadsViewRow) {
  fn_smthread t([](fn_smthread&) {});
  t.thread_stats().rec_pin_cnt = 5;
  t.thread_stats().log_bytes_generated = 9;
  vtable_info_array_t rows;
  ASSERT_EQ(rows.init(1, 140), 0);
  t.vtable_collect(rows[0]);
  EXPECT_STREQ(rows[0][1], "fn_sm");
  EXPECT_STREQ(rows[0][7], "");
  EXPECT_STREQ(rows[0][8], "5");
  EXPECT_STREQ(rows[0][128], "9");
}

TEST(SmthreadStats, AddCounterByCounter) {
  smthread_stats_t a, b;
  a.rec_pin_cnt = 1;
  a.log_bytes_generated = 10;
  b.rec_pin_cnt = 2;
  b.log_bytes_generated = 5;
  // This member is not a counter, so the addition must leave it alone: the 9 here does not reach
  // the 0 in the other record.
  b._dummy_before_stats = 9;
  a += b;
  EXPECT_EQ(a.rec_pin_cnt, 3u);
  EXPECT_EQ(a.log_bytes_generated, 15u);
  EXPECT_EQ(a._dummy_before_stats, 0u);
}

}  // namespace

namespace {

std::string dump_of(const smthread_t& t) {
  std::ostringstream o;
  t._dump(o);
  return o.str();
}

}  // namespace

TEST(SmthreadXct, AttachLendsCachesAndDetachHandsThemBack) {
  fn_smthread t([](fn_smthread& self) {
    // The constructor attaches the transaction to the running thread, so it has to be called
    // within the body of a storage-manager thread.
    xct_t* x = new xct_t(nullptr, WAIT_FOREVER);  // attaches to this thread
    EXPECT_EQ(self.xct(), x);
    EXPECT_NE(self.lock_hierarchy(), nullptr);
    EXPECT_NE(self.xct_log(), nullptr);
    EXPECT_EQ(x->num_threads(), 1);
    self.detach_xct(x);
    EXPECT_EQ(self.xct(), nullptr);
    EXPECT_EQ(self.lock_hierarchy(), nullptr);
    EXPECT_EQ(self.xct_log(), nullptr);
    EXPECT_EQ(x->num_threads(), 0);
    self.attach_xct(x);
    EXPECT_EQ(self.xct(), x);
    EXPECT_EQ(x->num_threads(), 1);
    self.detach_xct(x);
    delete x;
  });
  ASSERT_FALSE(t.fork().is_error());
  ASSERT_FALSE(t.wait().is_error());
}

TEST(SmthreadXct, DetachMovesCountersOnlyIntoATransactionsOwnRecord) {
  fn_smthread t([](fn_smthread& self) {
    // Without a statistics record the thread keeps counting.
    xct_t* plain = new xct_t(nullptr, WAIT_FOREVER);
    self.thread_stats().rec_pin_cnt = 3;
    self.detach_xct(plain);
    EXPECT_EQ(self.thread_stats().rec_pin_cnt, 3u);
    delete plain;

    sm_stats_info_t* record = new sm_stats_info_t;
    xct_t* counted = new xct_t(record, WAIT_FOREVER);
    // Assigned rather than added, which replaces the 3 left from the first half. Exactly 5 then
    // moves to the transaction, leaving 0 in the thread.
    self.thread_stats().rec_pin_cnt = 5;
    self.detach_xct(counted);
    EXPECT_EQ(self.thread_stats().rec_pin_cnt, 0u);
    EXPECT_EQ(counted->const_stats_ref().summary_thread.rec_pin_cnt, 5u);
    // The record is taken out of the transaction and freed here, while the transaction still
    // exists to hand it over.
    delete counted->steal_stats();
    delete counted;
  });
  ASSERT_FALSE(t.fork().is_error());
  ASSERT_FALSE(t.wait().is_error());
}

TEST(SmthreadXct, DumpRowAndPrinterNameTheAttachedTransaction) {
  fn_smthread t([](fn_smthread& self) {
    EXPECT_EQ(dump_of(self).find("xct "), std::string::npos);
    xct_t* x = new xct_t(nullptr, WAIT_FOREVER);
    std::ostringstream id;
    id << x->tid();
    EXPECT_NE(dump_of(self).find("xct " + id.str() + "\n"), std::string::npos) << dump_of(self);

    vtable_info_array_t rows;
    ASSERT_EQ(rows.init(1, 140), 0);
    self.vtable_collect(rows[0]);
    EXPECT_EQ(std::string(rows[0][7]), id.str());

    std::ostringstream listed;
    PrintSmthreadsOfXct print(listed, x);
    smthread_t::for_each_smthread(print);
    // Searching backwards from position 0 can match only at the start, so this checks that the
    // dashes come first.
    EXPECT_EQ(listed.str().rfind("--------------------\n", 0), 0u) << listed.str();
    std::ostringstream none;
    PrintSmthreadsOfXct other(none, nullptr);
    // Detached before the second walk: the printer built with null matches threads without a
    // transaction, and this thread would otherwise not be listed.
    self.detach_xct(x);
    smthread_t::for_each_smthread(other);  // this thread, now without a transaction
    EXPECT_NE(none.str().find("--------------------"), std::string::npos);
    delete x;
  });
  ASSERT_FALSE(t.fork().is_error());
  ASSERT_FALSE(t.wait().is_error());
}

// The statement runs in a child process, so the failed assertion ends that process and not the
// test program. The wait is needed to let the forked thread run its body.
TEST(SmthreadXctDeathTest, NewXctWithoutATransactionIsFatal) {
  EXPECT_DEATH(
      {
        fn_smthread t([](fn_smthread& self) { self.new_xct(nullptr); });
        (void)t.fork();
        (void)t.wait();
      },
      "assertion failed");
}
