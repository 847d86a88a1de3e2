// Tests of checkpoints over a real log: the records of an idle system and of
// tables larger than one record, prepared transactions re-logged, the master
// and its minima, and the turns of the checkpoint thread.
#include "recovery/chkpt.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "interface/sm.h"
#include "recovery/chkpt_serial.h"
#include "testing/recovery_test_env.h"

// Record types print as numbers in failure messages.
void PrintTo(logrec_t::kind_t k, std::ostream* o);

namespace {
namespace chkpt_tests {

using namespace recovery_test;
using K = logrec_t::kind_t;

class ChkptTest : public ::testing::Test {
 protected:
  void SetUp() override {
    w = std::make_unique<world>(1300);
    start = smlevel_0::log->curr_lsn();
  }
  void TearDown() override {
    run_in_thread([this] {
      for (xct_t* x : xcts) {
        if (x->state() != xct_ended) {
          xct_t::attach_to_me(x);
          EXPECT_FALSE(x->dispose().is_error());
        }
        delete x;
      }
    });
    w.reset();
  }

  // A transaction that has written one record, detached from the thread.
  xct_t* writer(const char* text = "work") {
    xct_t* x = new xct_t(nullptr, WAIT_FOREVER);
    xcts.push_back(x);
    EXPECT_FALSE(log_comment(text).is_error());
    xct_t::detach_from_me(x);
    return x;
  }
  // Fixes pages first .. first + n - 1 exclusively and unfixes them dirty.
  void dirty(uint32_t first, int n) {
    for (int i = 0; i < n; ++i) {
      w->disk.put(first + i);
      page_s* p = nullptr;
      smlevel_0::store_flag_t f = smlevel_0::st_bad;
      W_COERCE(bf_m::fix(p, lpid_t(bf_test::kVol, 5, first + i), 0, LATCH_EX, false, f));
      p->set_lsns(smlevel_0::log->curr_lsn());
      const page_s* q = p;
      bf_m::unfix(q, true);
    }
  }
  std::vector<found_rec> chkpt_records() {
    std::vector<found_rec> out;
    for (const found_rec& r : w->records(start)) {
      if (r.type() != K::t_comment) out.push_back(r);
    }
    return out;
  }

  std::unique_ptr<world> w;
  lsn_t start;
  std::vector<xct_t*> xcts;
  chkpt_m chkpt;
};

TEST_F(ChkptTest, IdleSystemWritesBeginEmptyTransactionTableAndEnd) {
  run_in_thread([this] { chkpt.take(); });
  const std::vector<found_rec> r = chkpt_records();
  ASSERT_EQ(r.size(), 4u);
  EXPECT_EQ(r[0].type(), K::t_chkpt_begin);
  EXPECT_EQ(r[1].type(), K::t_chkpt_xct_tab);
  EXPECT_EQ(static_cast<chkpt_xct_tab_log*>(r[1].rec.get())->count(), 0u);
  EXPECT_EQ(r[2].type(), K::t_chkpt_end);
  // The log's own copy of the master the checkpoint recorded, durable
  // before the scavenge that followed.
  EXPECT_EQ(r[3].type(), K::t_log_master);
  EXPECT_EQ(log_master_log::master(*r[3].rec), r[0].lsn);
  EXPECT_EQ(log_master_log::min(*r[3].rec), r[0].lsn);
  EXPECT_EQ(log_master_log::format(*r[3].rec), log_base::format);
  EXPECT_GT(smlevel_0::log->durable_lsn(), r[3].lsn);
  const auto* end = static_cast<chkpt_end_log*>(r[2].rec.get());
  EXPECT_EQ(end->master(), r[0].lsn);
  EXPECT_EQ(end->min_rec_lsn(), r[0].lsn);
  EXPECT_EQ(smlevel_0::log->master_lsn(), r[0].lsn);
  EXPECT_EQ(smlevel_0::log->min_chkpt_rec_lsn(), r[0].lsn);
  EXPECT_GT(smlevel_0::log->durable_lsn(), r[2].lsn);
  EXPECT_EQ(w->stats.sm.log_chkpt_cnt, 1u);
  EXPECT_FALSE(chkpt_serial_m::chkpt_mutex_is_mine());

  // The next checkpoint moves the master; the old one is remembered.
  run_in_thread([this] { chkpt.take(); });
  EXPECT_EQ(smlevel_0::log->old_master_lsn(), r[0].lsn);
  EXPECT_GT(smlevel_0::log->master_lsn(), r[2].lsn);
}

TEST_F(ChkptTest, DirtyPageTableSpillsIntoASecondRecordPastOneRecordsWorth) {
  struct {
    int pages;
    std::vector<uint32_t> counts;
  } const cases[] = {{1226, {1226}}, {1227, {1226, 1}}};
  for (const auto& c : cases) {
    w.reset();  // one world at a time: each installs itself process-wide
    w = std::make_unique<world>(1300);
    start = smlevel_0::log->curr_lsn();
    const lsn_t first_rec = smlevel_0::log->curr_lsn();
    dirty(10, c.pages);
    run_in_thread([this] { chkpt.take(); });
    std::vector<uint32_t> counts;
    lsn_t lowest = lsn_t::max;
    lsn_t min_rec;
    for (const found_rec& r : chkpt_records()) {
      if (r.type() == K::t_chkpt_bf_tab) {
        const auto* t = static_cast<chkpt_bf_tab_log*>(r.rec.get());
        counts.push_back(t->count());
        for (uint32_t i = 0; i < t->count(); ++i) lowest = std::min(lowest, t->rec_lsn(i));
      }
      if (r.type() == K::t_chkpt_end)
        min_rec = static_cast<chkpt_end_log*>(r.rec.get())->min_rec_lsn();
    }
    EXPECT_EQ(counts, c.counts) << c.pages;
    EXPECT_EQ(lowest, first_rec);
    EXPECT_EQ(min_rec, first_rec);
    EXPECT_EQ(smlevel_0::log->min_chkpt_rec_lsn(), first_rec);
  }
}

TEST_F(ChkptTest, FullTransactionTableIsFollowedByAnEmptyOne) {
  tid_t oldest;
  lsn_t oldest_first;
  run_in_thread([&] {
    for (int i = 0; i < 875; ++i) writer();
    oldest = xcts.front()->tid();
    oldest_first = xcts.front()->first_lsn();
    chkpt.take();
  });
  std::vector<uint32_t> counts;
  bool found_oldest = false;
  for (const found_rec& r : chkpt_records()) {
    if (r.type() != K::t_chkpt_xct_tab) continue;
    const auto* t = static_cast<chkpt_xct_tab_log*>(r.rec.get());
    counts.push_back(t->count());
    EXPECT_EQ(t->youngest(), xct_t::youngest_tid());
    for (uint32_t i = 0; i < t->count(); ++i) {
      EXPECT_EQ(t->state(i), xct_active);
      if (t->tid(i) == oldest) found_oldest = true;
    }
  }
  EXPECT_EQ(counts, (std::vector<uint32_t>{875, 0}));
  EXPECT_TRUE(found_oldest);
  // The log is kept from the oldest transaction's first record on.
  EXPECT_EQ(smlevel_0::log->global_min_lsn(), oldest_first);
}

TEST_F(ChkptTest, StatesOfTransactionsThatMayStillBeUndoneAreRecordedActive) {
  const xct_state_t states[] = {xct_active, xct_aborting, xct_committing, xct_chaining,
                                xct_freeing_space};
  std::map<tid_t, xct_state_t> set;
  run_in_thread([&] {
    for (xct_state_t s : states) {
      xct_t* x = writer();
      x->change_state(s);
      set[x->tid()] = s;
    }
    chkpt.take();
    // Back to a state the tear-down may dispose of.
    for (xct_t* x : xcts) x->change_state(xct_active);
  });
  int found = 0;
  for (const found_rec& r : chkpt_records()) {
    if (r.type() != K::t_chkpt_xct_tab) continue;
    const auto* t = static_cast<chkpt_xct_tab_log*>(r.rec.get());
    for (uint32_t i = 0; i < t->count(); ++i) {
      ++found;
      // Only a transaction whose commit record is in the log keeps its state.
      const xct_state_t expected =
          set[t->tid(i)] == xct_freeing_space ? xct_freeing_space : xct_active;
      EXPECT_EQ(t->state(i), expected) << set[t->tid(i)];
    }
  }
  EXPECT_EQ(found, 5);
}

TEST_F(ChkptTest, TransactionThatWroteNothingIsLeftOut) {
  lsn_t master;
  run_in_thread([&] {
    xct_t* x = new xct_t(nullptr, WAIT_FOREVER);
    xcts.push_back(x);
    xct_t::detach_from_me(x);
    chkpt.take();
    master = smlevel_0::log->master_lsn();
  });
  for (const found_rec& r : chkpt_records()) {
    if (r.type() == K::t_chkpt_xct_tab) {
      EXPECT_EQ(static_cast<chkpt_xct_tab_log*>(r.rec.get())->count(), 0u);
    }
  }
  EXPECT_EQ(smlevel_0::log->global_min_lsn(), master);
}

TEST_F(ChkptTest, PreparedTransactionIsListedActiveAndItsRecordsFollow) {
  tid_t prepared;
  run_in_thread([&] {
    xct_t* x = new xct_t(nullptr, WAIT_FOREVER);
    xcts.push_back(x);
    ASSERT_FALSE(x->enter2pc(gtid_t("g1")).is_error());
    x->set_coordinator(server_handle_t("coord"));
    ASSERT_FALSE(smlevel_0::lm->lock(lockid_t(rid_t(lpid_t(1, 5, 20), 1)), EX).is_error());
    ASSERT_FALSE(log_comment("work").is_error());
    ASSERT_FALSE(x->prepare().is_error());
    xct_t::detach_from_me(x);
    prepared = x->tid();
    start = smlevel_0::log->curr_lsn();
    chkpt.take();
    EXPECT_EQ(xct(), nullptr);
  });
  const std::vector<found_rec> r = chkpt_records();
  std::vector<K> t;
  for (const found_rec& f : r) t.push_back(f.type());
  EXPECT_EQ(t, (std::vector<K>{K::t_chkpt_begin, K::t_chkpt_xct_tab, K::t_xct_prepare_st,
                               K::t_xct_prepare_lk, K::t_xct_prepare_fi, K::t_chkpt_end,
                               K::t_log_master}));
  const auto* tab = static_cast<chkpt_xct_tab_log*>(r[1].rec.get());
  ASSERT_EQ(tab->count(), 1u);
  EXPECT_EQ(tab->tid(0), prepared);
  EXPECT_EQ(tab->state(0), xct_active);
  EXPECT_EQ(r[2].rec->tid(), prepared);
}

TEST(ChkptNoLogTest, NothingHappensWithoutALog) {
  sm_stats_info_t stats;
  sm_stats_info_t* const saved = smlevel_0::stats;
  smlevel_0::stats = &stats;
  ASSERT_EQ(smlevel_0::log, nullptr);
  chkpt_m c;
  c.take();
  c.spawn_chkpt_thread();
  EXPECT_EQ(c.thread(), nullptr);
  c.wakeup_and_take();
  c.retire_chkpt_thread();
  EXPECT_EQ(stats.sm.log_chkpt_cnt, 0u);
  smlevel_0::stats = saved;
}

TEST_F(ChkptTest, ThreadCheckpointsOnEvenTurnsAndLeavesPagesAloneWhileTheLogHasRoom) {
  chkpt.spawn_chkpt_thread();
  chkpt_thread_t* t = chkpt.thread();
  ASSERT_NE(t, nullptr);
  auto settle = [t](int turns) {
    wait_until([&] { return t->is_idle() && t->turns() == turns; });
    ASSERT_EQ(t->turns(), turns);
    ASSERT_TRUE(t->is_idle());
  };
  settle(0);
  // A cleaner of the pages' volume, to see any kick.
  ASSERT_FALSE(bf_m::enable_background_flushing(bf_test::kVol).is_error());
  const uint32_t signalled = w->stats.sm.bf_cleaner_signalled;
  dirty(10, 3);
  ASSERT_FALSE(chkpt_m::old_pages_due());
  // Five turns: two checkpoints, and the master before the latest is set
  // from the fourth on. With the log nearly empty no page is written and
  // no cleaner kicked: the pages wait for the cleaners' threshold.
  const uint32_t chkpts[] = {0, 1, 1, 2, 2};
  for (int turn = 1; turn <= 5; ++turn) {
    SCOPED_TRACE(turn);
    chkpt.wakeup_and_take();
    settle(turn);
    EXPECT_EQ(w->stats.sm.log_chkpt_cnt, chkpts[turn - 1]);
    EXPECT_TRUE(w->disk.writes.empty());
    EXPECT_EQ(w->stats.sm.bf_cleaner_signalled, signalled);
  }
  EXPECT_NE(smlevel_0::log->old_master_lsn(), lsn_t::null);
  EXPECT_EQ(t->write_backs(), 0);
  ASSERT_FALSE(bf_m::disable_background_flushing().is_error());
  chkpt.retire_chkpt_thread();
  EXPECT_EQ(chkpt.thread(), nullptr);
}

// A log of eight partitions of 256 KB, which old dirty pages can fill.
class ChkptSmallLogTest : public ChkptTest {
 protected:
  void SetUp() override {
    w = std::make_unique<world>(1300, 256 * 1024);
    start = smlevel_0::log->curr_lsn();
  }
  // 100 KB of log in one committed transaction.
  void commit_100k() {
    const std::string text(4000, 'x');
    run_in_thread([&] {
      std::unique_ptr<xct_t> x(new xct_t(nullptr, WAIT_FOREVER));
      for (int i = 0; i < 25; ++i) EXPECT_FALSE(log_comment(text.c_str()).is_error());
      EXPECT_FALSE(x->commit().is_error());
    });
  }
  int64_t capacity() const { return (int64_t{smlevel_0::log->limit()} - logrec_t::max_sz) * 8; }
};

TEST_F(ChkptSmallLogTest, OldPagesAreDueOnceHalfTheLogIsUsedEvenWithNoDirtyPage) {
  // No checkpoint: the log's first partition bounds its space. Nothing is
  // dirty, so only the space left can make write-back due.
  int chunks = 0;
  while (!chkpt_m::old_pages_due()) {
    ASSERT_LT(++chunks, 20) << "never due";
    commit_100k();
  }
  smlevel_0::log->compute_space();
  EXPECT_LT(smlevel_0::log->space_left(), capacity() / 2);
  // Due at the first 100 KB that took the space below half, not before.
  EXPECT_GE(smlevel_0::log->space_left() + 2 * 100 * 1024 + smlevel_0::log->limit(),
            capacity() / 2);
  EXPECT_EQ(bf_m::min_rec_lsn(), lsn_t::max);
}

TEST_F(ChkptSmallLogTest, ThreadWritesOldPagesOnceRestartsRedoGrowsLong) {
  chkpt.spawn_chkpt_thread();
  chkpt_thread_t* t = chkpt.thread();
  ASSERT_NE(t, nullptr);
  ASSERT_TRUE(wait_until([t] { return t->is_idle(); }));
  ASSERT_FALSE(bf_m::enable_background_flushing(bf_test::kVol).is_error());
  const uint32_t signalled = w->stats.sm.bf_cleaner_signalled;
  dirty(10, 3);
  const lsn_t oldest = bf_m::min_rec_lsn();
  ASSERT_NE(oldest, lsn_t::max);
  // Committed work fills the log 100 KB at a time; the thread wakes as it
  // grows (every 64 KB) and takes its checkpoints, whose minimum the dirty
  // pages hold at the log's start, so partitions stay held. While less
  // than a quarter of the log lies behind the oldest recovery LSN (and more
  // than half of it is free) the pages stay dirty.
  // The commit's log forces let the thread run in the middle of a chunk, so
  // it may find write-back due and do it before the chunk ends: that chunk
  // ends the filling too.
  int chunks = 0;
  while (!chkpt_m::old_pages_due() && t->write_backs() == 0) {
    ASSERT_LT(++chunks, 20) << "write-back never became due";
    commit_100k();
    ASSERT_TRUE(wait_until([t] { return t->is_idle(); }));
    if (!chkpt_m::old_pages_due() && t->write_backs() == 0) {
      EXPECT_TRUE(w->disk.writes.empty()) << "written while the log had room, chunk " << chunks;
      EXPECT_EQ(w->stats.sm.bf_cleaner_signalled, signalled);
    }
  }
  // Due through the length of restart's redo: half the log is still free.
  EXPECT_GE(chunks, capacity() / 4 / (100 * 1024));
  EXPECT_GT(smlevel_0::log->space_left(), capacity() / 2);
  EXPECT_GT(w->stats.sm.log_chkpt_cnt, 0u);
  if (t->write_backs() == 0) {
    EXPECT_EQ(bf_m::min_rec_lsn(), oldest);
  }
  // Due: the next turn writes the pages dirty since before the master
  // preceding the latest (an odd one kicks the cleaners as well).
  for (int i = 0; i < 2; ++i) {
    const int turns = t->turns();
    chkpt.wakeup_and_take();
    ASSERT_TRUE(wait_until([&] { return t->is_idle() && t->turns() == turns + 1; }));
  }
  std::vector<uint32_t> written;
  for (const auto& wr : w->disk.writes) {
    for (uint32_t p : wr.pages) written.push_back(p);
  }
  std::sort(written.begin(), written.end());
  EXPECT_EQ(written, (std::vector<uint32_t>{10, 11, 12}));
  EXPECT_EQ(w->disk.image_violations, 0);
  EXPECT_EQ(w->disk.wal_violations, 0);
  EXPECT_GE(t->write_backs(), 1);
  // Written back, the pages hold neither the log nor restart's start.
  EXPECT_EQ(bf_m::min_rec_lsn(), lsn_t::max);
  EXPECT_FALSE(chkpt_m::old_pages_due());
  ASSERT_FALSE(bf_m::disable_background_flushing().is_error());
  chkpt.retire_chkpt_thread();
}

// A transaction refused for log space wakes the thread: nothing else may
// grow the log any more (every writer is refused), and only its write-back
// and checkpoint give partitions back.
TEST_F(ChkptSmallLogTest, RefusalWakesTheThreadThatFreesTheLog) {
  chkpt.spawn_chkpt_thread();
  chkpt_thread_t* t = chkpt.thread();
  ASSERT_TRUE(wait_until([t] { return t->is_idle(); }));
  smlevel_1::chkpt = &chkpt;
  dirty(10, 3);
  xct_t* pin = nullptr;
  run_in_thread([&] { pin = writer("holds the log's first partition"); });
  const std::string text(4000, 'x');
  // One transaction of 100 KB, committed; false when the log refused it.
  const auto commit_some = [&] {
    bool logged = true;
    run_in_thread([&] {
      std::unique_ptr<xct_t> x(new xct_t(nullptr, WAIT_FOREVER));
      for (int i = 0; i < 25 && logged; ++i) logged = !log_comment(text.c_str()).is_error();
      EXPECT_FALSE(x->commit().is_error());
    });
    return logged;
  };
  testing::internal::CaptureStderr();
  int chunks = 0;
  while (commit_some()) {
    ASSERT_LT(++chunks, 40) << "never refused";
    ASSERT_TRUE(wait_until([t] { return t->is_idle(); }));
  }
  run_in_thread([&] {
    xct_t::attach_to_me(pin);
    EXPECT_FALSE(pin->commit().is_error());
  });
  // Refused until the thread, woken by the refusals, has freed the log.
  bool accepted = false;
  for (int tries = 0; tries < 10 && !accepted; ++tries) {
    const int turns = t->turns();
    accepted = commit_some();
    if (!accepted) {
      EXPECT_TRUE(wait_until([&] { return t->is_idle() && t->turns() > turns; }, 5000));
    }
  }
  testing::internal::GetCapturedStderr();
  EXPECT_TRUE(accepted);
  smlevel_1::chkpt = nullptr;
  chkpt.retire_chkpt_thread();
}

TEST_F(ChkptTest, InterfaceCallWakesTheThreadWithoutWaitingForIt) {
  // Without a checkpoint manager there is nobody to ask.
  ASSERT_EQ(smlevel_1::chkpt, nullptr);
  EXPECT_FALSE(os_m::checkpoint().is_error());

  chkpt.spawn_chkpt_thread();
  chkpt_thread_t* t = chkpt.thread();
  ASSERT_TRUE(wait_until([t] { return t->is_idle() && t->turns() == 0; }));
  smlevel_1::chkpt = &chkpt;
  EXPECT_FALSE(os_m::checkpoint().is_error());
  // The caller has not yielded, so the thread has not had its turn yet.
  EXPECT_EQ(t->turns(), 0);
  EXPECT_TRUE(wait_until([t] { return t->is_idle() && t->turns() == 1; }));
  smlevel_1::chkpt = nullptr;
  chkpt.retire_chkpt_thread();
}

TEST_F(ChkptTest, ThreadWakesAsTheLogGrows) {
  chkpt.spawn_chkpt_thread();
  chkpt_thread_t* t = chkpt.thread();
  ASSERT_TRUE(wait_until([t] { return t->is_idle(); }));
  // Half the displacement of log records wakes it for one turn.
  const std::string text(4000, 'x');
  run_in_thread([&] {
    xct_t* x = new xct_t(nullptr, WAIT_FOREVER);
    xcts.push_back(x);
    for (uint64_t n = 0; n < smlevel_0::chkpt_displacement / 2 / 4000 + 1; ++n) {
      ASSERT_FALSE(log_comment(text.c_str()).is_error());
    }
    xct_t::detach_from_me(x);
  });
  EXPECT_TRUE(wait_until([t] { return t->turns() == 1; }));
  chkpt.retire_chkpt_thread();
  // The retired thread's semaphore is gone: log growth after it must not
  // reach it (the sanitizer build sees a use after free otherwise).
  run_in_thread([&] {
    xct_t* x = new xct_t(nullptr, WAIT_FOREVER);
    xcts.push_back(x);
    for (uint64_t n = 0; n < smlevel_0::chkpt_displacement / 4000 + 1; ++n) {
      ASSERT_FALSE(log_comment(text.c_str()).is_error());
    }
    xct_t::detach_from_me(x);
  });
}

}  // namespace chkpt_tests
}  // namespace
