// The interface's transaction calls: the frame each demands, the cap on
// active transactions, the hand-back of statistics records through commit,
// abort and chain, save points and the lock level.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "base/sm_stats_info.h"
#include "interface/sm.h"
#include "lock/deadlock_events.h"
#include "lock/lock.h"
#include "lock/lock_core.h"
#include "log/log.h"
#include "log/log_io.h"
#include "sfile_handler.h"
#include "sthread_stats.h"
#include "testing/sm_test_thread.h"
#include "xct/logstub.h"

namespace {
namespace sm_xct_tests {

// A real log and lock manager under the transactions.
class OsmXct : public ::testing::Test {
 protected:
  // The log comes up before the lock manager, and both are installed in the smlevel_0 statics that
  // the transaction calls work through. Any failed ASSERT returns early, leaving the later steps
  // undone.
  void SetUp() override {
    // mkdtemp writes the chosen name over the X's, so the template has to be a writable array and
    // not a pointer to a literal.
    char templ[] = "/tmp/sm_xct_test.XXXXXX";
    ASSERT_NE(::mkdtemp(templ), nullptr);
    _dir = templ;
    const int bufsize = 1 << 20;
    // The byte count is turned into 8-byte words, and the extra word covers the remainder that the
    // division drops: 1001 bytes give 125 + 1 words, which is 1008 bytes. Using uint64_t elements
    // also keeps the buffer aligned for 8-byte access.
    _shm.resize(static_cast<size_t>(log_m::shm_needed(bufsize)) / 8 + 1);
    // Set before new_log_m, which takes the limit as an argument. The value is 8 MiB, eight times
    // the 1 MiB buffer.
    smlevel_0::max_logsz = uint64_t{8} << 20;
    smlevel_0::chkpt_displacement = 0x100000;
    log_m* log = nullptr;
    ASSERT_FALSE(log_m::new_log_m(log, _dir.c_str(), smlevel_0::max_logsz, bufsize, bufsize,
                                  reinterpret_cast<char*>(_shm.data()), false)
                     .is_error());
    smlevel_0::log = log;
    smlevel_0::lm = new lock_m(64);
  }
  // Each test has to end its own transactions, including those it detached, or the count here is
  // not zero. The log is deleted before its directory is removed, and the statics are nulled so
  // that no dangling manager stays behind.
  void TearDown() override {
    EXPECT_EQ(os_m::num_active_xcts(), 0u);
    delete smlevel_0::lm;
    smlevel_0::lm = nullptr;
    delete smlevel_0::log;
    smlevel_0::log = nullptr;
    std::filesystem::remove_all(_dir);
  }

  std::string _dir;
  // Backs the log's buffers, so it has to outlive the log. As a member it is destroyed only after
  // TearDown has deleted the log.
  std::vector<uint64_t> _shm;
};

TEST_F(OsmXct, BeginAndCommitThroughTheFrame) {
  // The calls find their transaction through xct_t::me(), the one attached to the running thread,
  // so the whole body runs inside one smthread.
  run_in_smthread([] {
    EXPECT_EQ(os_m::commit_xct().err_num(), eNOTRANS);
    EXPECT_EQ(os_m::abort_xct().err_num(), eNOTRANS);
    tid_t tid;
    ASSERT_FALSE(os_m::begin_xct(tid).is_error());
    EXPECT_EQ(os_m::num_active_xcts(), 1u);
    xct_t* x = os_m::tid_to_xct(tid);
    ASSERT_EQ(x, xct_t::me());
    EXPECT_EQ(os_m::xct_to_tid(x), tid);
    EXPECT_EQ(os_m::state_xct(x), xct_active);
    // The frame refuses this before _begin_xct is reached, so the first transaction stays attached
    // and can still commit below.
    EXPECT_EQ(os_m::begin_xct().err_num(), eINTRANS);
    ASSERT_FALSE(os_m::commit_xct().is_error());
    EXPECT_EQ(xct_t::me(), nullptr);
    // _commit_xct deletes the transaction object, so x dangles from here on and only the id may
    // still be used for a lookup.
    EXPECT_EQ(os_m::tid_to_xct(tid), nullptr);
    ASSERT_FALSE(os_m::begin_xct().is_error());
    ASSERT_FALSE(os_m::abort_xct().is_error());
    EXPECT_EQ(xct_t::me(), nullptr);
  });
}

TEST_F(OsmXct, HundredActiveIsTheCap) {
  run_in_smthread([] {
    std::vector<xct_t*> held;
    for (uint32_t i = 0; i < os_m::max_active_xcts; ++i) {
      ASSERT_FALSE(os_m::begin_xct().is_error()) << i;
      held.push_back(xct_t::me());
      // begin_xct demands a thread without a transaction. Detaching leaves the transaction active
      // and counted while the thread becomes free to begin the next one.
      xct_t::detach_from_me(held.back());
    }
    // The cap is tested with >= before anything is built: the hundredth begin saw 99 and passed,
    // this one sees 100 and is refused. Nothing is constructed, so the thread stays without a
    // transaction.
    EXPECT_EQ(os_m::begin_xct().err_num(), eTOOMANYTRANS);
    EXPECT_EQ(xct_t::me(), nullptr);
    EXPECT_EQ(os_m::num_active_xcts(), 100u);
    // One ends: the next begins.
    xct_t::attach_to_me(held.back());
    // The commit below deletes this object, so its pointer has to leave the list or the closing
    // loop would attach freed memory.
    held.pop_back();
    ASSERT_FALSE(os_m::commit_xct().is_error());
    ASSERT_FALSE(os_m::begin_xct().is_error());
    // The count is back at the cap, but the thread also has a transaction, and the frame's check
    // comes first: the error is eINTRANS and not eTOOMANYTRANS.
    EXPECT_EQ(os_m::begin_xct().err_num(), eINTRANS);
    ASSERT_FALSE(os_m::abort_xct().is_error());
    for (xct_t* x : held) {
      xct_t::attach_to_me(x);
      ASSERT_FALSE(os_m::abort_xct().is_error());
    }
  });
}

TEST_F(OsmXct, StatisticsRecordsComeBackToTheCaller) {
  run_in_smthread([] {
    // Without a record, commit leaves the caller's pointer; abort nulls it.
    sm_stats_info_t* const mark = reinterpret_cast<sm_stats_info_t*>(0x1000);
    // The marker address is only compared, never followed or deleted. It differs from null, so a
    // pointer left alone can be told from one that was nulled.
    sm_stats_info_t* stats = mark;
    ASSERT_FALSE(os_m::begin_xct().is_error());
    // _commit_xct assigns stats only for an instrumented transaction, whereas _abort_xct assigns
    // whatever steal_stats returns, here null.
    ASSERT_FALSE(os_m::commit_xct(stats).is_error());
    EXPECT_EQ(stats, mark);
    ASSERT_FALSE(os_m::begin_xct().is_error());
    ASSERT_FALSE(os_m::abort_xct(stats).is_error());
    EXPECT_EQ(stats, nullptr);

    // A record given at begin comes back at commit and at abort.
    auto* a = new sm_stats_info_t();
    ASSERT_FALSE(os_m::begin_xct(a, WAIT_FOREVER).is_error());
    stats = nullptr;
    ASSERT_FALSE(os_m::commit_xct(stats).is_error());
    EXPECT_EQ(stats, a);
    // The same record can serve again because commit took it out of the transaction before
    // deleting that object. For the same reason the single delete at the end is the only one due.
    ASSERT_FALSE(os_m::begin_xct(a, WAIT_FOREVER).is_error());
    stats = nullptr;
    ASSERT_FALSE(os_m::abort_xct(stats).is_error());
    EXPECT_EQ(stats, a);
    delete a;
  });
}

TEST_F(OsmXct, ChainHandsBackOnlyTheFinishedRecord) {
  run_in_smthread([] {
    auto* a = new sm_stats_info_t();
    auto* b = new sm_stats_info_t();
    tid_t first;
    ASSERT_FALSE(os_m::begin_xct(a, WAIT_FOREVER).is_error());
    first = xct_t::me()->tid();
    // The argument works both ways: on entry it is the record for the next transaction, on return
    // that of the finished one. Here b goes in and a comes out.
    sm_stats_info_t* stats = b;
    ASSERT_FALSE(os_m::chain_xct(stats).is_error());
    EXPECT_EQ(stats, a);
    EXPECT_NE(xct_t::me()->tid(), first);
    EXPECT_EQ(os_m::state_xct(xct_t::me()), xct_active);

    // The new transaction has b and no record of its own finished: nothing
    // comes back, so the caller cannot free b from under it.
    ASSERT_FALSE(os_m::commit_xct(stats).is_error());
    EXPECT_EQ(stats, b);
    ASSERT_FALSE(os_m::begin_xct().is_error());
    // The reverse case: the finished transaction had no record, so null comes back while a now
    // belongs to the new one and returns only at its commit.
    stats = a;
    ASSERT_FALSE(os_m::chain_xct(stats).is_error());
    EXPECT_EQ(stats, nullptr);
    stats = nullptr;
    ASSERT_FALSE(os_m::commit_xct(stats).is_error());
    EXPECT_EQ(stats, a);

    // The short form frees the finished record and goes on without one.
    ASSERT_FALSE(os_m::begin_xct(b, WAIT_FOREVER).is_error());
    // The short form passes null as the next record and deletes the one that comes back, which is
    // b. That is why only a is deleted below.
    ASSERT_FALSE(os_m::chain_xct().is_error());
    EXPECT_FALSE(xct_t::me()->is_instrumented());
    ASSERT_FALSE(os_m::commit_xct().is_error());
    delete a;
    EXPECT_EQ(os_m::chain_xct().err_num(), eNOTRANS);
  });
}

TEST_F(OsmXct, SavePointsBelongToTheirTransaction) {
  run_in_smthread([] {
    sm_save_point_t fresh;
    EXPECT_EQ(fresh.tid(), tid_t());
    // The frame refuses before the save point is written, so a failed call leaves it as it was.
    EXPECT_EQ(os_m::save_work(fresh).err_num(), eNOTRANS);
    sm_save_point_t other;
    ASSERT_FALSE(os_m::begin_xct().is_error());
    ASSERT_FALSE(os_m::save_work(other).is_error());
    EXPECT_EQ(other.tid(), xct_t::me()->tid());
    ASSERT_FALSE(os_m::commit_xct().is_error());

    ASSERT_FALSE(os_m::begin_xct().is_error());
    // rollback_work compares the transaction ids before it touches the log position, since that
    // position means nothing to another transaction. The refusal undoes nothing, and the
    // transaction goes on to take a save point of its own.
    EXPECT_EQ(os_m::rollback_work(other).err_num(), eBADSAVEPOINT);
    sm_save_point_t mine;
    ASSERT_FALSE(os_m::save_work(mine).is_error());
    // Rolling back to a save point does not end the transaction; it stays active and still needs
    // its commit.
    EXPECT_FALSE(os_m::rollback_work(mine).is_error());
    EXPECT_EQ(os_m::state_xct(xct_t::me()), xct_active);
    ASSERT_FALSE(os_m::commit_xct().is_error());
  });
}

TEST_F(OsmXct, SyncLogForcesEverythingWritten) {
  run_in_smthread([] {
    ASSERT_FALSE(os_m::begin_xct().is_error());
    ASSERT_FALSE(log_comment("work").is_error());
    // Moves the transaction's record out of its own buffer into the log. Without this the log
    // might have nothing unforced, and the comparison after sync_log would prove nothing.
    xct_t::me()->flush_logbuf();
    EXPECT_LT(smlevel_0::log->durable_lsn(), smlevel_0::log->curr_lsn());
    ASSERT_FALSE(os_m::sync_log().is_error());
    EXPECT_EQ(smlevel_0::log->durable_lsn(), smlevel_0::log->curr_lsn());
    ASSERT_FALSE(os_m::abort_xct().is_error());
  });
}

TEST_F(OsmXct, LoneCommitIsOneLogWriteAndOneSyncOfItsOwn) {
  // A client alone commits with one write of the log and one sync, made on
  // its own thread (nobody else could run meanwhile); a transaction that
  // wrote nothing commits without touching the log.
  struct commit_case {
    bool writes;
    // Expected syncs per commit; the same number is expected for log writes.
    uint64_t syncs;
  };
  for (const commit_case c : {commit_case{true, 1}, commit_case{false, 0}}) {
    SCOPED_TRACE(c.writes ? "writing" : "read-only");
    run_in_smthread([&] {
      // The counters are sampled anew in each round, so every one of the five commits has to meet
      // the numbers by itself, not just their sum.
      for (int i = 0; i < 5; ++i) {
        ASSERT_FALSE(os_m::begin_xct().is_error());
        if (c.writes) {
          ASSERT_FALSE(log_comment("work").is_error());
          xct_t::me()->flush_logbuf();
        }
        // The end of the log before the commit. A durable position beyond it afterwards shows that
        // the force covered the work and something the commit itself added.
        const lsn_t written = smlevel_0::log->curr_lsn();
        const uint64_t syncs = log_io::sync_count();
        const uint64_t handoffs = log_io::handoff_count();
        const uint32_t writes = log_m::stats.writes;
        // Sampled just before the commit, so that looks and switches made by begin or by the
        // logging do not count.
        const uint32_t looks = SthreadStats.selects;
        const uint32_t switches = SthreadStats.ctxsw;
        ASSERT_FALSE(os_m::commit_xct().is_error());
        EXPECT_EQ(log_io::sync_count() - syncs, c.syncs);
        EXPECT_EQ(log_m::stats.writes - writes, uint32_t(c.syncs));
        EXPECT_EQ(log_io::handoff_count() - handoffs, 0u);
        // One look at the descriptors and timers per commit, whether the
        // sync's or the commit's own, and so one switch to the idle thread
        // and one back.
        EXPECT_EQ(SthreadStats.selects - looks, 1u);
        EXPECT_EQ(SthreadStats.ctxsw - switches, 2u);
        if (c.writes) {
          EXPECT_LT(written, smlevel_0::log->durable_lsn());
        }
      }
    });
  }
}

TEST_F(OsmXct, LoneCommitStillWakesAThreadWaitingOnADescriptor) {
  // The commit's one look at the descriptors must find a pipe that became
  // readable before it, whether the look is the sync's or the commit's own;
  // the woken thread then gets its turn at the next commit.
  for (const bool writes : {true, false}) {
    SCOPED_TRACE(writes ? "writing" : "read-only");
    int p[2];
    ASSERT_EQ(::pipe(p), 0);
    bool woke = false;
    run_in_smthread([&] {
      // Waits for readiness only and never reads the byte. The yield loop after the fork lets it
      // reach its blocked state, so the write below happens while it is really waiting.
      fn_smthread waiter([&] {
        sfile_read_hdl_t h(p[0]);
        woke = !h.wait(WAIT_FOREVER).is_error();
      });
      ASSERT_FALSE(waiter.fork().is_error());
      while (waiter.status() != sthread_t::t_blocked) sthread_t::yield();
      ASSERT_FALSE(os_m::begin_xct().is_error());
      if (writes) {
        ASSERT_FALSE(log_comment("work").is_error());
        xct_t::me()->flush_logbuf();
      }
      ASSERT_EQ(::write(p[1], "x", 1), 1);
      // Writing to the pipe wakes nobody by itself; the waiter stays blocked until some thread
      // looks at the descriptors, which the next commit has to bring about.
      EXPECT_EQ(waiter.status(), sthread_t::t_blocked);
      ASSERT_FALSE(os_m::commit_xct().is_error());
      // Only asks that the waiter is no longer blocked: it may be ready without having run yet.
      // The second commit yields when others are ready, so by its end the waiter has had its turn.
      EXPECT_NE(waiter.status(), sthread_t::t_blocked);
      ASSERT_FALSE(os_m::begin_xct().is_error());
      ASSERT_FALSE(os_m::commit_xct().is_error());
      EXPECT_TRUE(woke);
      ASSERT_FALSE(waiter.wait().is_error());
    });
    ::close(p[0]);
    ::close(p[1]);
  }
}

TEST_F(OsmXct, LockLevelOfTheThreadsTransaction) {
  run_in_smthread([] {
    ASSERT_FALSE(os_m::begin_xct().is_error());
    // The lock level calls have no frame that returns an error. They assert an attached
    // transaction, and the setter also asserts a record, page or file level, so they belong
    // between begin and commit.
    os_m::set_xct_lock_level(smlevel_0::t_cc_page);
    EXPECT_EQ(os_m::xct_lock_level(), smlevel_0::t_cc_page);
    os_m::set_xct_lock_level(smlevel_0::t_cc_file);
    EXPECT_EQ(os_m::xct_lock_level(), smlevel_0::t_cc_file);
    ASSERT_FALSE(os_m::commit_xct().is_error());
  });
}

TEST(SmXctText, SavePointWritesAndReadsBack) {
  sm_save_point_t sp;
  // The text has the constructor's arguments of the id in reverse: tid_t(12, 3) prints as 3.12.
  // Reading fills n with 3, 12, 1, 4096 and builds tid_t(n[1], n[0]) and lsn_t(n[2], n[3]), which
  // restores both values.
  sp._tid = tid_t(12, 3);
  sp.lsn = lsn_t(1, 4096);
  std::ostringstream o;
  o << sp;
  EXPECT_EQ(o.str(), "3.12:1.4096");
  std::istringstream is(o.str());
  sm_save_point_t back;
  is >> back;
  EXPECT_FALSE(is.fail());
  EXPECT_EQ(back.tid(), sp.tid());
  EXPECT_EQ(back.lsn, sp.lsn);
  // A number past 32 bits or a sign fails and leaves the save point alone.
  for (const char* bad : {"3.12:1.4294967296", "3.-12:1.4", "3.12:1"}) {
    SCOPED_TRACE(bad);
    // The first text holds 2^32, one more than a uint32_t can take; the last one ends after three
    // of the four numbers. The operator parses into locals and returns on failure before it
    // assigns, so the preset id has to survive.
    std::istringstream in(bad);
    sm_save_point_t kept;
    kept._tid = tid_t(5, 6);
    in >> kept;
    EXPECT_TRUE(in.fail());
    EXPECT_EQ(kept.tid(), tid_t(5, 6));
    EXPECT_EQ(kept.lsn, lsn_t());
  }
}

TEST(SmXctText, QuarkWritesItsTransaction) {
  sm_quark_t q;
  std::ostringstream o;
  o << q;
  EXPECT_EQ(o.str(), "q.0.0");
  std::istringstream is("q.0.0");
  is >> q;
  EXPECT_FALSE(is.fail());
  // A quark counts as open when its id is not the null one. Reading the null id therefore gives a
  // closed quark, and its destructor does not call close.
  EXPECT_FALSE(q);
  std::istringstream bad("q.x.1");
  bad >> q;
  EXPECT_TRUE(bad.fail());
  EXPECT_FALSE(q);
}

// Builds a global id of one byte, so different arguments give different ids.
gtid_t global_id(uint8_t n) {
  gtid_t g;
  g.set_length(1);
  *g.data_at_offset(0) = n;
  return g;
}

TEST_F(OsmXct, PrepareVotesAndEndsReadOnlyWork) {
  run_in_smthread([] {
    // Starts as a commit vote so that the reset shows: prepare_xct stores vote_bad before any
    // check, and a refused call leaves that value.
    vote_t vote = vote_commit;
    // Not in two-phase commit: refused, still active.
    ASSERT_FALSE(os_m::begin_xct().is_error());
    EXPECT_EQ(os_m::prepare_xct(vote).err_num(), eNOTEXTERN2PC);
    EXPECT_EQ(vote, vote_bad);
    EXPECT_EQ(os_m::state_xct(xct_t::me()), xct_active);
    // Nothing written: a read-only vote, and the transaction is gone.
    ASSERT_FALSE(os_m::enter_2pc(global_id(1)).is_error());
    EXPECT_EQ(os_m::enter_2pc(global_id(2)).err_num(), eEXTERN2PCTHREAD);
    // On a read-only vote _prepare_xct commits lazily and deletes the transaction at once. The
    // caller must not commit again, and a further prepare finds no transaction.
    ASSERT_FALSE(os_m::prepare_xct(vote).is_error());
    EXPECT_EQ(vote, vote_readonly);
    EXPECT_EQ(xct_t::me(), nullptr);
    EXPECT_EQ(os_m::prepare_xct(vote).err_num(), eNOTRANS);
  });
}

TEST_F(OsmXct, PreparedTransactionKeepsItsVoteAndIsTakenOver) {
  run_in_smthread([] {
    ASSERT_FALSE(os_m::begin_xct().is_error());
    ASSERT_FALSE(os_m::enter_2pc(global_id(7)).is_error());
    // The logged record is what makes this vote a commit; a transaction that wrote nothing would
    // vote read-only and end in prepare.
    ASSERT_FALSE(log_comment("work").is_error());
    // Writing the prepare records needs the coordinator's handle.
    vote_t refused = vote_commit;
    EXPECT_EQ(os_m::prepare_xct(refused).err_num(), eNOCOORD);
    // The failed prepare has to leave the transaction active, because set_coordinator demands an
    // active one and the retry depends on it.
    EXPECT_EQ(os_m::state_xct(xct_t::me()), xct_active);
    server_handle_t coordinator;
    coordinator.set_length(1);
    ASSERT_FALSE(os_m::set_coordinator(coordinator).is_error());
    vote_t vote = vote_bad;
    ASSERT_FALSE(os_m::prepare_xct(vote).is_error());
    EXPECT_EQ(vote, vote_commit);
    xct_t* x = xct_t::me();
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(os_m::state_xct(x), xct_prepared);
    vote = vote_bad;
    // A repeated prepare is answered by the first block of prepare_xct, which returns the stored
    // vote. Without it the second frame would refuse, since it demands an active transaction.
    ASSERT_FALSE(os_m::prepare_xct(vote).is_error());
    EXPECT_EQ(vote, vote_commit);
    // A prepared transaction refuses work that needs an active one.
    sm_save_point_t sp;
    EXPECT_EQ(os_m::save_work(sp).err_num(), eISPREPARED);

    // Another thread without a transaction takes it over by its global id.
    const tid_t tid = x->tid();
    // The test plays the other thread itself: once detached, this thread passes the outside_xct
    // frame that the query and recovery calls demand.
    xct_t::detach_from_me(x);
    int count = 0;
    ASSERT_FALSE(os_m::query_prepared_xct(count).is_error());
    EXPECT_EQ(count, 1);
    gtid_t none[1];
    // The count is the room in the list: none for one prepared transaction, so the call reports it
    // as full.
    EXPECT_EQ(os_m::query_prepared_xct(0, none).err_num(), fcFULL);
    tid_t got;
    // An unknown id returns before anything is attached, so the thread is still free for the
    // recovery that follows.
    EXPECT_EQ(os_m::recover_2pc(global_id(8), false, got).err_num(), eNOSUCHPTRANS);
    ASSERT_FALSE(os_m::recover_2pc(global_id(7), false, got).is_error());
    EXPECT_EQ(got, tid);
    EXPECT_EQ(xct_t::me(), x);
    // The frame for commit accepts a prepared transaction, unlike the in_active_xct frame that
    // refused save_work above.
    ASSERT_FALSE(os_m::commit_xct().is_error());
    EXPECT_EQ(xct_t::me(), nullptr);
  });
}

TEST_F(OsmXct, QuarkOpensOnceAndClosesOnlyByRelease) {
  run_in_smthread([] {
    sm_quark_t outside;
    EXPECT_EQ(outside.open().err_num(), eNOTRANS);
    ASSERT_FALSE(os_m::begin_xct().is_error());
    {
      sm_quark_t q;
      EXPECT_FALSE(q);
      EXPECT_EQ(q.close().err_num(), eNOQUARK);
      ASSERT_FALSE(q.open().is_error());
      EXPECT_TRUE(q);
      EXPECT_EQ(q.tid(), xct_t::me()->tid());
      EXPECT_EQ(q.open().err_num(), eTWOQUARK);
      // The release flag is checked before the quark's state, so the refusal changes nothing and
      // the quark stays open.
      EXPECT_EQ(q.close(false).err_num(), fcNOTIMPLEMENTED);
      EXPECT_TRUE(q);
      ASSERT_FALSE(q.close().is_error());
      EXPECT_FALSE(q);
      // Opened again so that the destructor has something to close. It coerces the result of
      // close, which demands an active transaction, so the scope has to end before the commit.
      ASSERT_FALSE(q.open().is_error());
      // Leaving the scope closes it.
    }
    // The lock manager has no quark open any more.
    EXPECT_EQ(smlevel_0::lm->close_quark(true).err_num(), eNOQUARK);
    ASSERT_FALSE(os_m::commit_xct().is_error());
  });
}

// Installed deadlock objects: each installation deletes the one before; the
// client's calls reach the installed client and fail without one.
class counted_client : public GlobalDeadlockClient {
 public:
  // The counter belongs to the test, so a deletion can still be seen after the object is gone. It
  // has to outlive the client.
  explicit counted_client(int& deleted) : _deleted(deleted) {}
  ~counted_client() override { _deleted++; }
  w_rc_t GlobalXctLockWait(lock_request_t*, const char*) override { return RCOK; }
  w_rc_t UnblockGlobalXct(const gtid_t& gtid) override {
    unblocked = gtid;
    // An error that unblock_global_xct_waiting_on_lock does not produce itself, so seeing it at
    // the caller proves that the client was reached.
    return RC(eDEADLOCK);
  }
  w_rc_t SendWaitForGraph() override {
    sent++;
    return RCOK;
  }
  gtid_t unblocked;
  int sent = 0;

 private:
  int& _deleted;
};

class counted_callback : public DeadlockEventCallback {
 public:
  explicit counted_callback(int& deleted) : _deleted(deleted) {}
  ~counted_callback() override { _deleted++; }
  // The events do nothing here; only the deletion of the callback is under test.
  void LocalDeadlockDetected(w_list_t<XctWaitsForLockElem>&, const xct_t*, const xct_t*) override {}
  void KillingGlobalXct(const xct_t*, const lockid_t&) override {}
  void GlobalDeadlockDetected(w_list_t<GtidElem>&) override {}
  void GlobalDeadlockVictimSelected(const gtid_t&) override {}

 private:
  int& _deleted;
};

TEST_F(OsmXct, DeadlockClientAndCallbackAreReplacedAndReached) {
  run_in_smthread([] {
    int clients_deleted = 0, callbacks_deleted = 0;
    gtid_t g;
    EXPECT_EQ(os_m::unblock_global_xct_waiting_on_lock(g).err_num(), eNOGLOBALDEADLOCKCLIENT);
    EXPECT_EQ(os_m::send_wait_for_graph().err_num(), eNOGLOBALDEADLOCKCLIENT);

    auto* first = new counted_client(clients_deleted);
    // Installing hands over ownership: the next installation deletes this client, so the test
    // never does, and first must not be used after that.
    ASSERT_FALSE(os_m::set_global_deadlock_client(first).is_error());
    EXPECT_FALSE(os_m::send_wait_for_graph().is_error());
    EXPECT_EQ(first->sent, 1);
    // The client's own answer is the call's.
    EXPECT_EQ(os_m::unblock_global_xct_waiting_on_lock(g).err_num(), eDEADLOCK);

    auto* second = new counted_client(clients_deleted);
    ASSERT_FALSE(os_m::set_global_deadlock_client(second).is_error());
    EXPECT_EQ(clients_deleted, 1);
    EXPECT_EQ(smlevel_0::global_deadlock_client, second);

    // The client is installed only outside a transaction; a callback either way.
    ASSERT_FALSE(os_m::begin_xct().is_error());
    // The frame refuses before the old client is deleted, so the second one stays installed.
    EXPECT_EQ(os_m::set_global_deadlock_client(nullptr).err_num(), eINTRANS);
    EXPECT_EQ(clients_deleted, 1);
    ASSERT_FALSE(os_m::set_deadlock_event_callback(new counted_callback(callbacks_deleted))
                     .is_error());
    ASSERT_FALSE(os_m::set_deadlock_event_callback(nullptr).is_error());
    EXPECT_EQ(callbacks_deleted, 1);
    EXPECT_EQ(smlevel_0::deadlockEventCallback, nullptr);
    ASSERT_FALSE(os_m::commit_xct().is_error());

    // Installing null deletes the last client while the counter it refers to, a local of this
    // body, still exists.
    ASSERT_FALSE(os_m::set_global_deadlock_client(nullptr).is_error());
    EXPECT_EQ(clients_deleted, 2);
    EXPECT_EQ(os_m::send_wait_for_graph().err_num(), eNOGLOBALDEADLOCKCLIENT);
  });
}

TEST_F(OsmXct, DumpXctsListsTheActiveTransaction) {
  run_in_smthread([] {
    tid_t tid;
    ASSERT_FALSE(os_m::begin_xct(tid).is_error());
    std::ostringstream out;
    ASSERT_FALSE(os_m::dump_xcts(out).is_error());
    // The expected text comes from the id's own output operator, so the search does not depend on
    // how ids are formatted.
    std::ostringstream id;
    id << tid;
    EXPECT_NE(out.str().find(id.str()), std::string::npos) << out.str();
    ASSERT_FALSE(os_m::commit_xct().is_error());
  });
}

}  // namespace sm_xct_tests
}  // namespace
