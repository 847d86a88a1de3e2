// Tests of how transactions end: commit, lazy commit, chain, abort, dispose,
// prepare and the prepare records, checked through the records found in a
// real log and the locks left in the lock table.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "base/smthread.h"
#include "lock/lock.h"
#include "lock/lock_core.h"
#include "log/log.h"
#include "recovery/chkpt_serial.h"
#include "testing/sm_test_thread.h"
#include "testing/vol_test_env.h"
#include "volume/io.h"
#include "w_testing.h"
#include "xct/logstub.h"
#include "xct/xct.h"

// Record types print as numbers in failure messages.
void PrintTo(logrec_t::kind_t k, std::ostream* o) { *o << int(k); }

namespace {
namespace xct_end_tests {

using K = logrec_t::kind_t;

// One record found in the log.
struct found_rec {
  logrec_t::kind_t type;
  tid_t tid;
  uint32_t count;  // lock or store count of the prepare records, else 0
};

// Tests of what needs only a log and a lock table. Both are real and installed in the smlevel_0
// globals that the code under test reads, so a test can compare the exact sequence of records a
// transaction leaves. No volume is mounted here.
class XctEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const int bufsize = 1 << 20;
    // The log gives its need in bytes and the vector holds 8-byte words, so the division is
    // followed by one word more to cover a remainder: 1001 bytes would give 125 + 1 words, which
    // is 1008 bytes. Words instead of chars also keep the buffer aligned to 8 bytes.
    _shm.resize(static_cast<size_t>(log_m::shm_needed(bufsize)) / 8 + 1);
    smlevel_0::max_logsz = uint64_t{8} << 20;
    smlevel_0::chkpt_displacement = 0x100000;
    log_m* log = nullptr;
    ASSERT_FALSE(log_m::new_log_m(log, _dir.path().string().c_str(), smlevel_0::max_logsz, bufsize,
                                  bufsize, reinterpret_cast<char*>(_shm.data()), false)
                     .is_error());
    smlevel_0::log = log;
    smlevel_0::lm = new lock_m(64);
    // Taken once the log exists, so that records() does not count anything written while the log
    // was being made.
    _start = log->curr_lsn();
  }
  void TearDown() override {
    // This is the check behind the tests that speak of released locks: a request left in the table
    // by a transaction that ended fails the test here, before the lock manager goes.
    EXPECT_EQ(smlevel_0::lm->core()->request_count(), 0);
    // The kept transactions are deleted while the lock manager and the log are still installed,
    // and on an smthread, as they were made.
    run_in_smthread([this] {
      for (xct_t* x : _ended) delete x;
    });
    delete smlevel_0::lm;
    smlevel_0::lm = nullptr;
    delete smlevel_0::log;
    smlevel_0::log = nullptr;
  }

  // The records written since the test began.
  std::vector<found_rec> records() {
    // Reads the log afresh from the start position at each call, so the result also holds records
    // that are not yet durable, such as the end record a commit writes after its force.
    std::vector<found_rec> out;
    log_i it(*smlevel_0::log, _start);
    lsn_t lsn;
    logrec_t* r;
    while (it.next(lsn, r)) {
      // Skip records are no step of a transaction, and would upset the exact sequences the tests
      // compare.
      if (r->is_skip()) continue;
      uint32_t count = 0;
      // The record type decides the cast: just these three kinds carry a count the tests look at,
      // and the others keep 0.
      if (r->type() == logrec_t::t_xct_prepare_lk) {
        count = static_cast<xct_prepare_lk_log*>(r)->count();
      } else if (r->type() == logrec_t::t_xct_prepare_alk) {
        count = static_cast<xct_prepare_alk_log*>(r)->count();
      } else if (r->type() == logrec_t::t_xct_prepare_stores) {
        count = static_cast<xct_prepare_stores_log*>(r)->count();
      }
      out.push_back({r->type(), r->tid(), count});
    }
    return out;
  }
  std::vector<logrec_t::kind_t> types() {
    std::vector<logrec_t::kind_t> t;
    for (const found_rec& r : records()) t.push_back(r.type);
    return t;
  }

  // The work record first; the freeing-space and end records last (a
  // rollback may write compensations between them).
  void expect_work_then_end() {
    const std::vector<K> t = types();
    // With at least three records the first, the last but one and the last are different ones, so
    // the checks below cannot meet the same record twice or index before the start.
    ASSERT_GE(t.size(), 3u);
    EXPECT_EQ(t.front(), K::t_comment);
    EXPECT_EQ(t[t.size() - 2], K::t_xct_freeing_space);
    EXPECT_EQ(t.back(), K::t_xct_end);
  }

  // Transactions are deleted at the end of the test, so that tests can
  // look at them after they ended.
  void keep(xct_t* x) { _ended.push_back(x); }

  static lock_m& lm() { return *smlevel_0::lm; }
  // Names a record lock by page and slot, in store 5 of volume 1. The volume need not exist, since
  // the lock table works on names alone.
  static lockid_t rec(uint32_t page, int16_t slot) {
    return lockid_t(rid_t(lpid_t(1, 5, page), slot));
  }

  w_testing::temp_dir _dir{"tarv_xct_end"};
  std::vector<uint64_t> _shm;
  lsn_t _start;
  // Owned by the fixture: a test that passes a transaction to keep() must not delete it.
  std::vector<xct_t*> _ended;
};

// Taking a lock writes no record, so the last LSN is still null and the commit goes straight to
// the ended state, without the freeing-space record, the force or the checkpoint serialisation.
// That the lock went is checked in TearDown.
TEST_F(XctEndTest, ReadOnlyCommitWritesNothingAndReleasesLocks) {
  run_in_smthread([this] {
    xct_t* x = new xct_t(nullptr, WAIT_FOREVER);
    keep(x);
    ASSERT_FALSE(lm().lock(rec(20, 1), EX).is_error());
    // Compared as a difference, because the counter may already have been raised on this thread.
    const uint32_t commits = smthread_t::running_stats().commit_xct_cnt;
    ASSERT_FALSE(x->commit().is_error());
    EXPECT_EQ(x->state(), xct_ended);
    EXPECT_EQ(xct(), nullptr);
    EXPECT_EQ(smthread_t::running_stats().commit_xct_cnt, commits + 1);
  });
  EXPECT_TRUE(records().empty());
}

TEST_F(XctEndTest, WritingCommitLogsFreeingSpaceThenEndAndForces) {
  tid_t id;
  run_in_smthread([&] {
    xct_t* x = new xct_t(nullptr, WAIT_FOREVER);
    keep(x);
    id = x->tid();
    ASSERT_FALSE(lm().lock(rec(20, 1), EX).is_error());
    // One logged comment is enough to give the transaction a last LSN, which is what sends the
    // commit down the path that logs its end.
    ASSERT_FALSE(log_comment("work").is_error());
    ASSERT_FALSE(x->commit().is_error());
    EXPECT_EQ(x->state(), xct_ended);
    // Forced up to the freeing-space record, before the locks went.
    EXPECT_GT(smlevel_0::log->durable_lsn(), x->first_lsn());
  });
  const std::vector<found_rec> r = records();
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(r[0].type, K::t_comment);
  EXPECT_EQ(r[1].type, K::t_xct_freeing_space);
  EXPECT_EQ(r[2].type, K::t_xct_end);
  for (const found_rec& f : r) EXPECT_EQ(f.tid, id);
}

// A lazy commit writes the same records and releases its locks, but forces
// nothing: its records become durable with the next force, here a writer's
// commit after it.
TEST_F(XctEndTest, LazyCommitLogsItsEndWithoutAForce) {
  tid_t lazy_id, forced_id;
  run_in_smthread([&] {
    // Sampled before the transaction writes anything, so that finding the same value after the
    // commit shows that no force took place in between.
    const lsn_t durable = smlevel_0::log->durable_lsn();
    xct_t* x = new xct_t(nullptr, WAIT_FOREVER);
    keep(x);
    lazy_id = x->tid();
    ASSERT_FALSE(lm().lock(rec(20, 1), EX).is_error());
    ASSERT_FALSE(log_comment("work").is_error());
    ASSERT_FALSE(x->commit(true).is_error());
    EXPECT_EQ(x->state(), xct_ended);
    EXPECT_EQ(xct(), nullptr);
    EXPECT_EQ(smlevel_0::log->durable_lsn(), durable);
    EXPECT_LE(smlevel_0::log->durable_lsn(), x->first_lsn());

    // Its lock went at the commit: another transaction takes it at once.
    xct_t* y = new xct_t(nullptr, WAIT_FOREVER);
    keep(y);
    forced_id = y->tid();
    // With WAIT_IMMEDIATE a lock still held by the first transaction gives an error at once, where
    // a waiting request would hang the test.
    ASSERT_FALSE(lm().lock(rec(20, 1), EX, t_long, WAIT_IMMEDIATE).is_error());
    ASSERT_FALSE(log_comment("more").is_error());
    ASSERT_FALSE(y->commit().is_error());
    EXPECT_GT(smlevel_0::log->durable_lsn(), y->first_lsn());
    // The log is forced in order up to a point, so the second transaction's force also carries the
    // earlier records of the lazy one.
    EXPECT_GT(smlevel_0::log->durable_lsn(), x->first_lsn());
  });
  const std::vector<found_rec> r = records();
  ASSERT_EQ(r.size(), 6u);
  const K want[] = {K::t_comment, K::t_xct_freeing_space, K::t_xct_end,
                    K::t_comment, K::t_xct_freeing_space, K::t_xct_end};
  for (size_t i = 0; i < r.size(); ++i) {
    EXPECT_EQ(r[i].type, want[i]) << i;
    EXPECT_EQ(r[i].tid, i < 3 ? lazy_id : forced_id) << i;
  }
}

// Both calls look for an open quark before they convert load stores or change the state. The
// refused transaction therefore stays active and attached, and can commit normally once the quark
// is closed.
TEST_F(XctEndTest, CommitWithAQuarkOpenIsRefusedAndChangesNothing) {
  run_in_smthread([this] {
    xct_t* x = new xct_t(nullptr, WAIT_FOREVER);
    keep(x);
    ASSERT_FALSE(lm().open_quark().is_error());
    ASSERT_FALSE(lm().lock(rec(20, 1), SH).is_error());
    EXPECT_EQ(x->commit().err_num(), eINQUARK);
    EXPECT_EQ(x->prepare().err_num(), eINQUARK);
    EXPECT_EQ(x->state(), xct_active);
    EXPECT_EQ(xct(), x);
    ASSERT_FALSE(lm().close_quark(false).is_error());
    ASSERT_FALSE(x->commit().is_error());
  });
}

// A chained commit skips the release of locks, takes a new id, moves to its place in the
// transaction list under that id and sets its LSNs back to null. The transaction object and its
// attachment to the thread live on.
TEST_F(XctEndTest, ChainKeepsTheLocksUnderANewId) {
  run_in_smthread([this] {
    xct_t* x = new xct_t(nullptr, WAIT_FOREVER);
    keep(x);
    const tid_t old = x->tid();
    ASSERT_FALSE(lm().lock(rec(20, 1), EX).is_error());
    ASSERT_FALSE(log_comment("before chain").is_error());
    ASSERT_FALSE(x->chain().is_error());
    EXPECT_GT(x->tid(), old);
    EXPECT_EQ(x->state(), xct_active);
    EXPECT_EQ(x->first_lsn(), lsn_t::null);
    EXPECT_EQ(x->last_lsn(), lsn_t::null);
    EXPECT_EQ(xct(), x);
    EXPECT_EQ(xct_t::look_up(x->tid()), x);
    EXPECT_EQ(xct_t::look_up(old), nullptr);
    // Starts as NL so that the EX found below can only come from the query, which asks under the
    // new id.
    lock_mode_t m = NL;
    ASSERT_FALSE(lm().query(rec(20, 1), m, x->tid()).is_error());
    EXPECT_EQ(m, EX);
    ASSERT_FALSE(x->commit().is_error());
  });
  // The one set of end records comes from the chain. The final commit adds none, because the
  // chained transaction has logged nothing since its LSNs were reset.
  EXPECT_EQ(types(), (std::vector<K>{K::t_comment, K::t_xct_freeing_space, K::t_xct_end}));
}

// The rollback has nothing to undo and the last LSN stays null, so the abort ends without records,
// like the commit of a reader, but counts as an abort.
TEST_F(XctEndTest, AbortOfAReaderReleasesLocksWithoutRecords) {
  run_in_smthread([this] {
    xct_t* x = new xct_t(nullptr, WAIT_FOREVER);
    keep(x);
    ASSERT_FALSE(lm().lock(rec(20, 1), EX).is_error());
    const uint32_t aborts = smthread_t::running_stats().abort_xct_cnt;
    ASSERT_FALSE(x->abort().is_error());
    EXPECT_EQ(x->state(), xct_ended);
    EXPECT_EQ(xct(), nullptr);
    EXPECT_EQ(smthread_t::running_stats().abort_xct_cnt, aborts + 1);
  });
  EXPECT_TRUE(records().empty());
}

TEST_F(XctEndTest, AbortOfAWriterLogsFreeingSpaceAndEnd) {
  run_in_smthread([this] {
    xct_t* x = new xct_t(nullptr, WAIT_FOREVER);
    keep(x);
    ASSERT_FALSE(log_comment("work").is_error());
    ASSERT_FALSE(x->abort().is_error());
  });
  expect_work_then_end();
}

TEST_F(XctEndTest, PrepareOfAReaderVotesReadOnlyAndLogsNothing) {
  run_in_smthread([this] {
    xct_t* x = new xct_t(nullptr, WAIT_FOREVER);
    keep(x);
    // A global id alone does not lead to prepare records: the null first LSN makes prepare() vote
    // read-only and return before the coordinator is needed, so none is set here.
    ASSERT_FALSE(x->enter2pc(gtid_t("g1")).is_error());
    ASSERT_FALSE(lm().lock(rec(20, 1), SH).is_error());
    ASSERT_FALSE(x->prepare().is_error());
    EXPECT_EQ(x->vote(), vote_readonly);
    EXPECT_EQ(x->state(), xct_prepared);
    // With a global id the commit demands the prepared state, so a read-only voter must go through
    // prepare() as well.
    ASSERT_FALSE(x->commit().is_error());
  });
  EXPECT_TRUE(records().empty());
}

// The forced vote only spares the prepare records. The commit still logs its end, because that
// depends on the last LSN and not on the vote.
TEST_F(XctEndTest, ForcedReadOnlyVotesReadOnlyEvenAfterLogging) {
  run_in_smthread([this] {
    xct_t* x = new xct_t(nullptr, WAIT_FOREVER);
    keep(x);
    ASSERT_FALSE(log_comment("work").is_error());
    x->force_readonly();
    ASSERT_FALSE(x->prepare().is_error());
    EXPECT_EQ(x->vote(), vote_readonly);
    ASSERT_FALSE(x->commit().is_error());
  });
  EXPECT_EQ(types(), (std::vector<K>{K::t_comment, K::t_xct_freeing_space, K::t_xct_end}));
}

// 1533 EX locks need two lock records (1532 and 1); two extent locks one
// pair record; the totals close the sequence.
TEST_F(XctEndTest, PrepareOfAWriterSplitsItsLocksIntoRecords) {
  run_in_smthread([this] {
    xct_t* x = new xct_t(nullptr, WAIT_FOREVER);
    keep(x);
    ASSERT_FALSE(x->enter2pc(gtid_t("g2")).is_error());
    x->set_coordinator(server_handle_t("coord"));
    // Spreads the locks over pages of 500 slots: i = 1532, the last, falls on page 20 + 3 = 23,
    // slot 32.
    for (int i = 0; i < 1533; i++) {
      ASSERT_FALSE(lm().lock(rec(20 + i / 500, int16_t(i % 500)), EX).is_error());
    }
    // Extent locks are collected whatever their mode, so this IX lock and the EX one below both go
    // into the record of lock and mode pairs. Only the EX one is also among the exclusive locks,
    // making 1533 + 1 = 1534, split as 1532 + 2.
    ASSERT_FALSE(lm().lock(lockid_t(extid_t(1, 7)), IX).is_error());
    ASSERT_FALSE(lm().lock(lockid_t(extid_t(1, 8)), EX).is_error());
    ASSERT_FALSE(log_comment("work").is_error());
    const uint32_t prepared = smthread_t::running_stats().s_prepared;
    ASSERT_FALSE(x->prepare().is_error());
    EXPECT_EQ(x->vote(), vote_commit);
    EXPECT_EQ(x->state(), xct_prepared);
    EXPECT_EQ(smthread_t::running_stats().s_prepared, prepared + 1);
    // The serialisation is held while the prepare records are written and must be free once
    // prepare() returns, or the next checkpoint would wait for good.
    EXPECT_FALSE(chkpt_serial_m::chkpt_mutex_is_mine());
    // Dispose drops the locks without logging an end, so the sequence below stops at the prepare
    // records while TearDown still finds the lock table empty.
    ASSERT_FALSE(x->dispose().is_error());
  });
  const std::vector<found_rec> r = records();
  ASSERT_EQ(r.size(), 6u);
  EXPECT_EQ(r[0].type, K::t_comment);
  EXPECT_EQ(r[1].type, K::t_xct_prepare_st);
  EXPECT_EQ(r[2].type, K::t_xct_prepare_lk);
  EXPECT_EQ(r[2].count, 1532u);
  EXPECT_EQ(r[3].type, K::t_xct_prepare_lk);
  EXPECT_EQ(r[3].count, 2u);  // the EX extent lock is an EX lock too
  EXPECT_EQ(r[4].type, K::t_xct_prepare_alk);
  EXPECT_EQ(r[4].count, 2u);
  EXPECT_EQ(r[5].type, K::t_xct_prepare_fi);
}

TEST_F(XctEndTest, PrepareRecordsOfNoExclusiveLockAndManyStores) {
  run_in_smthread([this] {
    xct_t* x = new xct_t(nullptr, WAIT_FOREVER);
    keep(x);
    ASSERT_FALSE(x->enter2pc(gtid_t("g3")).is_error());
    x->set_coordinator(server_handle_t("coord"));
    // One store more than a record holds: the buffer is written out when it reaches 3066, and the
    // one left over goes into a second record after the loop.
    for (uint32_t s = 1; s <= 3067; s++) x->AddStoreToFree(stid_t(1, s));
    ASSERT_FALSE(log_comment("work").is_error());
    ASSERT_FALSE(x->prepare().is_error());
    // Dropped without freeing the stores: they are still prepared in the log.
    ASSERT_FALSE(x->dispose().is_error());
  });
  const std::vector<found_rec> r = records();
  ASSERT_EQ(r.size(), 6u);
  EXPECT_EQ(r[2].type, K::t_xct_prepare_lk);
  // The exclusive lock record is written even when there is nothing to list, with count 0. The
  // pair record has no such rule: without extent locks it is left out, and the store records
  // follow directly.
  EXPECT_EQ(r[2].count, 0u);
  EXPECT_EQ(r[3].type, K::t_xct_prepare_stores);
  EXPECT_EQ(r[3].count, 3066u);
  EXPECT_EQ(r[4].type, K::t_xct_prepare_stores);
  EXPECT_EQ(r[4].count, 1u);
  EXPECT_EQ(r[5].type, K::t_xct_prepare_fi);
}

// The missing coordinator is found before the first prepare record is written, and the error
// leaves prepare() before the state changes. The vote was set to abort beforehand, so a failed
// prepare never shows a vote to commit.
TEST_F(XctEndTest, PrepareWithoutCoordinatorFailsAndLeavesTheCheckpointFree) {
  run_in_smthread([this] {
    xct_t* x = new xct_t(nullptr, WAIT_FOREVER);
    keep(x);
    ASSERT_FALSE(x->enter2pc(gtid_t("g4")).is_error());
    ASSERT_FALSE(log_comment("work").is_error());
    EXPECT_EQ(x->prepare().err_num(), eNOCOORD);
    EXPECT_EQ(x->vote(), vote_abort);
    EXPECT_EQ(x->state(), xct_active);
    EXPECT_FALSE(chkpt_serial_m::chkpt_mutex_is_mine());
    // The failed prepare left the transaction active, which the abort requires of one that is not
    // prepared.
    ASSERT_FALSE(x->abort().is_error());
  });
  expect_work_then_end();
}

// Prepare records are written only for a transaction with a global id. Without one the state and
// the vote change all the same, and no coordinator is asked for.
TEST_F(XctEndTest, PrepareWithoutGlobalIdLogsNothingButVotesCommit) {
  run_in_smthread([this] {
    xct_t* x = new xct_t(nullptr, WAIT_FOREVER);
    keep(x);
    ASSERT_FALSE(log_comment("work").is_error());
    ASSERT_FALSE(x->prepare().is_error());
    EXPECT_EQ(x->vote(), vote_commit);
    ASSERT_FALSE(x->commit().is_error());
  });
  EXPECT_EQ(types(), (std::vector<K>{K::t_comment, K::t_xct_freeing_space, K::t_xct_end}));
}

// A transaction that commits while a checkpoint holds the serialisation
// writes its freeing-space and end records after the checkpoint's records.
TEST_F(XctEndTest, CommitWaitsForACheckpointInProgress) {
  bool holding = false;
  fn_smthread checkpoint([&] {
    chkpt_serial_m::chkpt_mutex_acquire();
    holding = true;
    // Gives the committer turns to write its work and reach the serialisation while it is still
    // held here.
    for (int i = 0; i < 5; i++) sthread_t::yield();
    xct_t* x = new xct_t(nullptr, WAIT_FOREVER);  // stands for the checkpoint's records
    ASSERT_FALSE(log_comment("checkpoint end").is_error());
    // This transaction is never ended, only detached and later deleted, so it adds a single
    // comment to the log and no end records of its own.
    xct_t::detach_from_me(x);
    keep(x);
    chkpt_serial_m::chkpt_mutex_release();
  });
  fn_smthread committer([&] {
    while (!holding) sthread_t::yield();
    xct_t* x = new xct_t(nullptr, WAIT_FOREVER);
    keep(x);
    ASSERT_FALSE(log_comment("work").is_error());
    ASSERT_FALSE(x->commit().is_error());
  });
  run_together({&checkpoint, &committer});
  // The two comments may come in either order, since writing work does not need the serialisation.
  // What the test fixes is that the freeing-space record comes after both.
  EXPECT_EQ(types(),
            (std::vector<K>{K::t_comment, K::t_comment, K::t_xct_freeing_space, K::t_xct_end}));
}

// A checkpoint attaches itself to each prepared transaction to log its
// prepare records again, under the serialisation, and may wait for the log
// meanwhile. An abort of the transaction that comes then waits for the
// checkpoint instead of being refused for a second thread.
TEST_F(XctEndTest, AbortOfAPreparedTransactionWaitsForACheckpointLoggingIt) {
  xct_t* x = nullptr;
  run_in_smthread([&] {
    x = new xct_t(nullptr, WAIT_FOREVER);
    keep(x);
    ASSERT_FALSE(x->enter2pc(gtid_t("g-abort")).is_error());
    x->set_coordinator(server_handle_t("coord"));
    ASSERT_FALSE(log_comment("work").is_error());
    ASSERT_FALSE(x->prepare().is_error());
    // Leaves the prepared transaction with no thread attached, so that the two threads below
    // account for the whole count.
    xct_t::detach_from_me(x);
  });
  bool attached = false;
  fn_smthread checkpoint([&] {
    chkpt_serial_m::chkpt_mutex_acquire();
    xct_t::attach_to_me(x);
    attached = true;
    // With true the call expects the prepared state and does not take the serialisation itself,
    // because the caller already holds it. It also flushes without a force.
    ASSERT_FALSE(x->log_prepared(true).is_error());
    for (int i = 0; i < 5; i++) sthread_t::yield();  // as a wait for the log would
    // Must come before the release: the abort counts the attached threads as soon as it has the
    // serialisation, and would be refused with eTWOTRANS if this one were still among them.
    xct_t::detach_from_me(x);
    chkpt_serial_m::chkpt_mutex_release();
  });
  fn_smthread aborter([&] {
    while (!attached) sthread_t::yield();
    // Raises the count to two while the checkpoint is attached, the situation in which an abort
    // that did not wait would be refused.
    xct_t::attach_to_me(x);
    EXPECT_FALSE(x->abort().is_error());
    EXPECT_EQ(x->state(), xct_ended);
  });
  run_together({&checkpoint, &aborter});
  const std::vector<K> t = types();
  // One set of prepare records comes from prepare() and the other from the checkpoint, and each
  // closes with one such record.
  EXPECT_EQ(std::count(t.begin(), t.end(), K::t_xct_prepare_fi), 2);
  ASSERT_GE(t.size(), 2u);
  EXPECT_EQ(std::vector<K>(t.end() - 2, t.end()),
            (std::vector<K>{K::t_xct_freeing_space, K::t_xct_end}));
}

TEST_F(XctEndTest, SecondThreadAttachedRefusesAbortAndPrepare) {
  run_in_smthread([this] {
    xct_t* x = new xct_t(nullptr, WAIT_FOREVER);
    keep(x);
    // A second attachment, as far as the count goes; the caches it lends
    // are kept apart from this thread's own.
    tcb_t& c = smthread_t::me()->tcb();
    lockid_t* own_hierarchy = c.lock_hierarchy;
    xct_log_t* own_log = c.xct_log;
    c.lock_hierarchy = nullptr;
    c.xct_log = nullptr;
    // Brings the count to two, at which abort and prepare return before they touch the state. The
    // transaction is active, so the abort does not wait for the checkpoint serialisation first.
    x->attach_thread();
    EXPECT_EQ(x->abort().err_num(), eTWOTRANS);
    EXPECT_EQ(x->prepare().err_num(), eTWOTRANS);
    EXPECT_EQ(x->state(), xct_active);
    x->detach_thread();
    // The thread's own caches go back only after the extra attachment has ended, so the commit
    // below detaches with the ones the transaction began with.
    c.lock_hierarchy = own_hierarchy;
    c.xct_log = own_log;
    ASSERT_FALSE(x->commit().is_error());
  });
}

// ------------------------------------------------- with a mounted volume

// A mounted volume whose layer locks and logs through the real lock
// manager, transactions and log; the buffer pool and device table are the
// volume tests' stand-ins.
class XctEndVolumeTest : public ::testing::Test {
 protected:
  static constexpr int kBuf = 1 << 16;
  static constexpr uint16_t kVol = 6;

  void SetUp() override {
    _shm.assign(static_cast<size_t>(log_m::shm_needed(kBuf)) / 8 + 1, 0);
    smlevel_0::max_logsz = 1 << 20;
    smlevel_0::chkpt_displacement = 1 << 19;
    ASSERT_FALSE(log_m::new_log_m(smlevel_0::log, _dir.path().string().c_str(),
                                  smlevel_0::max_logsz, kBuf, kBuf,
                                  reinterpret_cast<char*>(_shm.data()), false)
                     .is_error());
    smlevel_0::lm = new lock_m(64);
    xct_install_page_env();
    xct_install_vol_env();
    smlevel_0::operating_mode = smlevel_0::t_forward_processing;
    world.make_volume("v", 64 * 8, vid_t(kVol), lvid_t(3, 4));
  }
  void TearDown() override {
    // The volume layer locks and logs through the two globals, so it is taken down while both are
    // still there.
    world.io.reset();
    delete smlevel_0::lm;
    smlevel_0::lm = nullptr;
    delete smlevel_0::log;
    smlevel_0::log = nullptr;
  }
  static smlevel_0::store_flag_t flags(const stid_t& s) {
    // Starts as a bad flag, so a failed call cannot pass for a regular store. The check does not
    // stop the test, as the fatal kind of assertion cannot be used in a function that returns a
    // value.
    smlevel_0::store_flag_t f = smlevel_0::st_bad;
    EXPECT_FALSE(io_m::get_store_flags(s, f).is_error());
    return f;
  }

  w_testing::temp_dir _dir{"tarv_xct_end"};
  std::vector<uint64_t> _shm;
  vol_testing::vol_world world{false};
};

// The first transaction shows the change of flags, which the commit makes before it leaves the
// active state. The second shows the freeing of a destroyed store, which waits until the commit
// record has been forced, so that a store is not given up for a transaction that may yet be
// undone.
TEST_F(XctEndVolumeTest, CommitMakesLoadStoresRegularAndFreesDestroyedStores) {
  run_in_smthread([] {
    xct_t* x = new xct_t(nullptr, WAIT_FOREVER);
    stid_t load, insert, gone;
    ASSERT_FALSE(
        io_m::create_store(vid_t(kVol), 100, smlevel_0::st_load_file, load, 0, 1).is_error());
    ASSERT_FALSE(
        io_m::create_store(vid_t(kVol), 100, smlevel_0::st_insert_file, insert, 0, 1).is_error());
    ASSERT_FALSE(
        io_m::create_store(vid_t(kVol), 100, smlevel_0::st_regular, gone, 0, 1).is_error());
    ASSERT_FALSE(x->commit().is_error());
    delete x;
    EXPECT_EQ(flags(load), smlevel_0::st_regular);
    EXPECT_EQ(flags(insert), smlevel_0::st_regular);

    x = new xct_t(nullptr, WAIT_FOREVER);
    ASSERT_FALSE(io_m::destroy_store(gone).is_error());
    // Until the end of the transaction the store is only marked.
    EXPECT_TRUE(io_m::is_valid_store(gone));
    ASSERT_FALSE(x->commit().is_error());
    delete x;
    EXPECT_FALSE(io_m::is_valid_store(gone));
    EXPECT_TRUE(io_m::is_valid_store(load));
    // Checked in the test itself, because this fixture's TearDown does not look at the lock table.
    EXPECT_EQ(smlevel_0::lm->core()->request_count(), 0);
  });
}

// The abort drops its list of load stores without making them regular, and leaves the store itself
// to the rollback, which undoes its creation from the log.
TEST_F(XctEndVolumeTest, AbortForgetsLoadStoresAndUndoesCreation) {
  run_in_smthread([] {
    xct_t* x = new xct_t(nullptr, WAIT_FOREVER);
    stid_t load;
    ASSERT_FALSE(
        io_m::create_store(vid_t(kVol), 100, smlevel_0::st_load_file, load, 0, 1).is_error());
    ASSERT_FALSE(x->abort().is_error());
    delete x;
    EXPECT_FALSE(io_m::is_valid_store(load));
    EXPECT_EQ(smlevel_0::lm->core()->request_count(), 0);
  });
}

}  // namespace xct_end_tests
}  // namespace
