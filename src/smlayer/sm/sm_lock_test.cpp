// The interface's lock calls over a real log and lock manager: locking,
// querying and unlocking names for the calling transaction, escalation
// thresholds and the never-escalate mark, the lock-cache switch, the lock
// table dump, and the frame each call opens.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "lock.h"
#include "log.h"
#include "logstub.h"
#include "sm.h"
#include "sm_test_thread.h"

namespace {

// The three names form one chain in volume 1: store 5, page 20 in it, and the records on that
// page. A lock on a record therefore shows up as an intention lock on kPage and kStore, which the
// tests check.
const lockid_t kStore(stid_t(1, 5));
const lockid_t kPage(lpid_t(1, 5, 20));
lockid_t rec(int16_t slot) { return lockid_t(rid_t(lpid_t(1, 5, 20), slot)); }

// The mode the calling transaction holds on n, NL for none. m starts as EX so that a query that
// wrote nothing cannot pass for NL. The check is an EXPECT because an ASSERT can only stand in a
// function returning void.
lock_mode_t held(const lockid_t& n, bool implicit = false) {
  lock_mode_t m = EX;
  EXPECT_FALSE(os_m::query_lock(n, m, implicit).is_error());
  return m;
}

// Gives each test a new log in its own temporary directory and an empty lock manager, both
// installed in the globals of smlevel_0 that the os_m calls work through.
class LockCalls : public ::testing::Test {
 protected:
  void SetUp() override {
    char templ[] = "/tmp/sm_lock_test.XXXXXX";
    // mkdtemp writes the chosen name over the X characters, so templ has to be a writable array
    // and not a pointer to a literal.
    ASSERT_NE(::mkdtemp(templ), nullptr);
    _dir = templ;
    const int bufsize = 1 << 20;
    // Counted in 8-byte words, which also aligns the buffer for the log. The division rounds down
    // and the extra word makes up for it: 1001 bytes would give 125 + 1 words, or 1008 bytes.
    _shm.resize(static_cast<size_t>(log_m::shm_needed(bufsize)) / 8 + 1);
    smlevel_0::max_logsz = uint64_t{8} << 20;
    smlevel_0::chkpt_displacement = 0x100000;
    log_m* log = nullptr;
    ASSERT_FALSE(log_m::new_log_m(log, _dir.c_str(), smlevel_0::max_logsz, bufsize, bufsize,
                                  reinterpret_cast<char*>(_shm.data()), false)
                     .is_error());
    smlevel_0::log = log;
    smlevel_0::lm = new lock_m(64);
  }
  void TearDown() override {
    // A failed ASSERT inside a test's lambda leaves only the lambda and skips its commit; the
    // transaction left behind is reported here as well.
    EXPECT_EQ(os_m::num_active_xcts(), 0u);
    // Taken down in the reverse order of SetUp. The log's buffer _shm is a member, so it outlives
    // the log deleted here.
    delete smlevel_0::lm;
    smlevel_0::lm = nullptr;
    delete smlevel_0::log;
    smlevel_0::log = nullptr;
    std::filesystem::remove_all(_dir);
  }

  std::string _dir;
  std::vector<uint64_t> _shm;
};

TEST_F(LockCalls, LockQueryAndUnlockARecordForTheCallingTransaction) {
  run_in_smthread([] {
    ASSERT_FALSE(os_m::begin_xct().is_error());
    ASSERT_FALSE(os_m::lock(rec(3), SH, t_long, WAIT_SPECIFIED_BY_XCT).is_error());
    EXPECT_EQ(held(rec(3)), SH);
    // The lock manager took the intentions above it.
    EXPECT_EQ(held(kPage), IS);
    EXPECT_EQ(held(kStore), IS);
    // The intention lock on the page says nothing about its other records, so a record nobody
    // asked for reads as NL.
    EXPECT_EQ(held(rec(4)), NL);
    // The same transaction asks again for a record it holds in SH; its own lock is no conflict and
    // is raised to EX.
    ASSERT_FALSE(os_m::lock(rec(3), EX, t_long, WAIT_SPECIFIED_BY_XCT).is_error());
    EXPECT_EQ(held(rec(3)), EX);
    // A long lock stays to the end of the transaction; a short one goes.
    ASSERT_FALSE(os_m::unlock(rec(3)).is_error());
    EXPECT_EQ(held(rec(3)), EX);
    ASSERT_FALSE(os_m::lock(rec(4), SH, t_short, WAIT_SPECIFIED_BY_XCT).is_error());
    EXPECT_EQ(held(rec(4)), SH);
    ASSERT_FALSE(os_m::unlock(rec(4)).is_error());
    EXPECT_EQ(held(rec(4)), NL);
    ASSERT_FALSE(os_m::commit_xct().is_error());
  });
}

// The record is never locked itself, only its store. The same query gives NL when it asks for
// explicit locks and SH when it also counts what the store's lock covers.
TEST_F(LockCalls, QueryFlagCountsALockImpliedByACoarserOne) {
  run_in_smthread([] {
    ASSERT_FALSE(os_m::begin_xct().is_error());
    ASSERT_FALSE(os_m::lock(kStore, SH, t_long, WAIT_SPECIFIED_BY_XCT).is_error());
    EXPECT_EQ(held(rec(9), false), NL);
    EXPECT_EQ(held(rec(9), true), SH);
    ASSERT_FALSE(os_m::commit_xct().is_error());
  });
}

TEST_F(LockCalls, ConflictIsTheLockManagersTimeOutAndTheHolderIsQueriedAsItself) {
  run_in_smthread([] {
    ASSERT_FALSE(os_m::begin_xct().is_error());
    xct_t* holder = xct_t::me();
    ASSERT_FALSE(os_m::lock(rec(1), EX, t_long, WAIT_SPECIFIED_BY_XCT).is_error());
    // Detaching frees the thread to begin a second transaction while the first stays active and
    // keeps its EX lock.
    xct_t::detach_from_me(holder);

    ASSERT_FALSE(os_m::begin_xct().is_error());
    // Both transactions run in this one thread, so a request that waited would wait for a holder
    // that cannot go on. WAIT_IMMEDIATE turns the conflict into an error at once.
    EXPECT_EQ(os_m::lock(rec(1), SH, t_long, WAIT_IMMEDIATE).err_num(), eLOCKTIMEOUT);
    // The query asks about the calling transaction only.
    EXPECT_EQ(held(rec(1)), NL);
    ASSERT_FALSE(os_m::commit_xct().is_error());

    xct_t::attach_to_me(holder);
    EXPECT_EQ(held(rec(1)), EX);
    ASSERT_FALSE(os_m::commit_xct().is_error());
  });
}

TEST_F(LockCalls, EscalationThresholdsMinusOneLeavesAndZeroIsStored) {
  run_in_smthread([] {
    ASSERT_FALSE(os_m::begin_xct().is_error());
    int32_t page = 0, store = 0, volume = 0;
    ASSERT_FALSE(os_m::get_escalation_thresholds(page, store, volume).is_error());
    EXPECT_EQ(page, smlevel_0::defaultLockEscalateToPageThreshold);
    EXPECT_EQ(store, smlevel_0::defaultLockEscalateToStoreThreshold);
    EXPECT_EQ(volume, smlevel_0::defaultLockEscalateToVolumeThreshold);

    struct step {
      int32_t set[3];
      int32_t expect[3];
    };
    // The rows build on each other, since all run in one transaction. After 7, 8, 9 the row -1,
    // 10, -1 changes only the store threshold and leaves 7, 10, 9; the next row stores 0 for the
    // page and keeps 10 and 9.
    const step steps[] = {
        {{7, 8, 9}, {7, 8, 9}},     {{-1, 10, -1}, {7, 10, 9}},
        {{0, -1, -1}, {0, 10, 9}},  {{-1, -1, 0}, {0, 10, 0}},
        {{-1, -1, -1}, {0, 10, 0}}, {{2147483646, 3, -1}, {2147483646, 3, 0}},
    };
    for (const step& s : steps) {
      ASSERT_FALSE(os_m::set_escalation_thresholds(s.set[0], s.set[1], s.set[2]).is_error());
      ASSERT_FALSE(os_m::get_escalation_thresholds(page, store, volume).is_error());
      EXPECT_EQ(page, s.expect[0]) << s.set[0] << " " << s.set[1] << " " << s.set[2];
      EXPECT_EQ(store, s.expect[1]) << s.set[0] << " " << s.set[1] << " " << s.set[2];
      EXPECT_EQ(volume, s.expect[2]) << s.set[0] << " " << s.set[1] << " " << s.set[2];
    }
    ASSERT_FALSE(os_m::commit_xct().is_error());
  });
}

// With a page threshold of 3, two record locks leave the page at IX and the third turns it into
// EX.
TEST_F(LockCalls, PageThresholdEscalatesUnlessThePageIsMarked) {
  run_in_smthread([] {
    ASSERT_FALSE(os_m::begin_xct().is_error());
    ASSERT_FALSE(os_m::set_escalation_thresholds(3, -1, -1).is_error());
    for (int16_t s = 1; s <= 2; ++s) {
      ASSERT_FALSE(os_m::lock(rec(s), EX, t_long, WAIT_SPECIFIED_BY_XCT).is_error());
    }
    EXPECT_EQ(held(kPage), IX);
    ASSERT_FALSE(os_m::lock(rec(3), EX, t_long, WAIT_SPECIFIED_BY_XCT).is_error());
    EXPECT_EQ(held(kPage), EX);
    ASSERT_FALSE(os_m::commit_xct().is_error());

    // The same requests on a page kept from escalating.
    ASSERT_FALSE(os_m::begin_xct().is_error());
    ASSERT_FALSE(os_m::set_escalation_thresholds(3, -1, -1).is_error());
    ASSERT_FALSE(os_m::dont_escalate(kPage, false).is_error());
    // Five requests go well past the threshold of 3, so a page still at IX is due to the mark and
    // not to too few locks.
    for (int16_t s = 1; s <= 5; ++s) {
      ASSERT_FALSE(os_m::lock(rec(s), EX, t_long, WAIT_SPECIFIED_BY_XCT).is_error());
    }
    EXPECT_EQ(held(kPage), IX);
    ASSERT_FALSE(os_m::commit_xct().is_error());
  });
}

TEST_F(LockCalls, LockCacheSwitchBelongsToTheTransaction) {
  run_in_smthread([] {
    ASSERT_FALSE(os_m::begin_xct().is_error());
    bool on = false;
    ASSERT_FALSE(os_m::lock_cache_enabled(on).is_error());
    EXPECT_TRUE(on);
    ASSERT_FALSE(os_m::set_lock_cache_enable(false).is_error());
    ASSERT_FALSE(os_m::lock_cache_enabled(on).is_error());
    EXPECT_FALSE(on);
    // Reads the switch from the transaction object too, to show that the interface call changed
    // that transaction's own setting.
    EXPECT_FALSE(xct_t::me()->lock_cache_enabled());
    // Locks still work with the cache off and are found in the table.
    ASSERT_FALSE(os_m::lock(rec(2), SH, t_long, WAIT_SPECIFIED_BY_XCT).is_error());
    EXPECT_EQ(held(rec(2)), SH);
    ASSERT_FALSE(os_m::set_lock_cache_enable(true).is_error());
    ASSERT_FALSE(os_m::lock_cache_enabled(on).is_error());
    EXPECT_TRUE(on);
    ASSERT_FALSE(os_m::commit_xct().is_error());
    // A new transaction starts with its cache on.
    ASSERT_FALSE(os_m::begin_xct().is_error());
    ASSERT_FALSE(os_m::lock_cache_enabled(on).is_error());
    EXPECT_TRUE(on);
    ASSERT_FALSE(os_m::commit_xct().is_error());
  });
}

TEST_F(LockCalls, DumpPrintsTheTableWithOrWithoutATransaction) {
  run_in_smthread([] {
    std::ostringstream empty;
    ASSERT_FALSE(os_m::dump_locks(empty).is_error());
    EXPECT_EQ(empty.str(), "");
    ASSERT_FALSE(os_m::begin_xct().is_error());
    ASSERT_FALSE(os_m::lock(rec(3), SH, t_long, WAIT_SPECIFIED_BY_XCT).is_error());
    std::ostringstream out;
    ASSERT_FALSE(os_m::dump_locks(out).is_error());
    // The name reads volume 1, store 5, page 20, slot 3. The page is looked for as well because
    // the record lock put an intention lock on it. Searching for the names leaves the rest of the
    // dump's layout open.
    EXPECT_NE(out.str().find("L(r(1.5.20.3))"), std::string::npos) << out.str();
    EXPECT_NE(out.str().find("L(p(1.5.20))"), std::string::npos) << out.str();
    ASSERT_FALSE(os_m::commit_xct().is_error());
  });
}

gtid_t global_id(uint8_t n) {
  gtid_t g;
  g.set_length(1);
  *g.data_at_offset(0) = n;
  return g;
}

// Every lock call but the dump needs an active transaction.
std::vector<std::pair<const char*, std::function<w_rc_t()>>> frame_calls() {
  // Static because the lambdas capture nothing and run after this function has returned; as plain
  // locals the variables would be gone by then.
  static lock_mode_t mode;
  static int32_t a, b, c;
  static bool on;
  return {
      {"lock", [] { return os_m::lock(rec(1), SH, t_long, WAIT_SPECIFIED_BY_XCT); }},
      {"unlock", [] { return os_m::unlock(rec(1)); }},
      {"dont_escalate", [] { return os_m::dont_escalate(kPage, true); }},
      {"query_lock", [] { return os_m::query_lock(rec(1), mode, false); }},
      {"get_escalation_thresholds", [] { return os_m::get_escalation_thresholds(a, b, c); }},
      {"set_escalation_thresholds", [] { return os_m::set_escalation_thresholds(1, 2, 3); }},
      {"set_lock_cache_enable", [] { return os_m::set_lock_cache_enable(false); }},
      {"lock_cache_enabled", [] { return os_m::lock_cache_enabled(on); }},
  };
}

TEST_F(LockCalls, WithoutATransactionEveryCallButTheDumpIsRefused) {
  run_in_smthread([] {
    for (const auto& [name, call] : frame_calls()) EXPECT_EQ(call().err_num(), eNOTRANS) << name;
    std::ostringstream out;
    EXPECT_FALSE(os_m::dump_locks(out).is_error());
  });
}

TEST_F(LockCalls, PreparedTransactionRefusesEveryCall) {
  run_in_smthread([] {
    ASSERT_FALSE(os_m::begin_xct().is_error());
    // Has to come before prepare_xct, which otherwise returns eNOTEXTERN2PC.
    ASSERT_FALSE(os_m::enter_2pc(global_id(4)).is_error());
    ASSERT_FALSE(os_m::lock(rec(1), EX, t_long, WAIT_SPECIFIED_BY_XCT).is_error());
    // A read-only vote would end the transaction at once, so it does some logged work before it is
    // asked to vote.
    ASSERT_FALSE(log_comment("work").is_error());
    server_handle_t coordinator;
    coordinator.set_length(1);
    ASSERT_FALSE(os_m::set_coordinator(coordinator).is_error());
    vote_t vote = vote_bad;
    ASSERT_FALSE(os_m::prepare_xct(vote).is_error());
    // Fatal, because after any other vote there would be no prepared transaction left for the
    // calls below to meet.
    ASSERT_EQ(vote, vote_commit);
    for (const auto& [name, call] : frame_calls()) {
      EXPECT_EQ(call().err_num(), eISPREPARED) << name;
    }
    // Nothing reached the lock manager: the prepared lock is as it was.
    lock_mode_t m = NL;
    // Asks the lock manager directly, since os_m::query_lock is itself among the refused calls. m
    // starts as NL, so EX must come from the query.
    ASSERT_FALSE(smlevel_0::lm->query(rec(1), m, xct_t::me()->tid()).is_error());
    EXPECT_EQ(m, EX);
    ASSERT_FALSE(os_m::commit_xct().is_error());
  });
}

}  // namespace
