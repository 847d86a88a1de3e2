// The interface's lock calls over a real log and lock manager: locking,
// querying and unlocking names for the calling transaction, directly and by
// logical id, escalation thresholds and the never-escalate mark, the
// lock-cache switch, the lock table dump, and the frame each call opens.
#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "btree/btree.h"
#include "interface/lid.h"
#include "interface/sm.h"
#include "lock/lock.h"
#include "testing/xct_vol_test_env.h"

namespace {

// The expression is evaluated once and its result kept, so a call with side effects can be passed
// in. A failure is recorded with the text of the call and the test goes on, unlike ASSERT_FALSE,
// which leaves the enclosing function. The do-while makes the macro a single statement.
#define EXPECT_OK(expr)                                   \
  do {                                                    \
    const w_rc_t rc_ = (expr);                            \
    EXPECT_FALSE(rc_.is_error()) << #expr << ": " << rc_; \
  } while (0)

// The names nest: rec(n) lies on kPage, page 20 of store 5, which lies in kStore on volume 1. The
// tests of intention, implied and escalated locks depend on this.
const lockid_t kStore(stid_t(1, 5));
// Used only by frame_calls, where each call is expected to be refused before the id is looked up,
// so it need not name a mounted volume.
const lvid_t kLvid(0x7f000001, 99);
const lockid_t kPage(lpid_t(1, 5, 20));
lockid_t rec(int16_t slot) { return lockid_t(rid_t(lpid_t(1, 5, 20), slot)); }

// Asks for the mode the thread's current transaction holds on n; with implicit set, a coarser lock
// that covers n counts too. The mode starts as EX, so a query that succeeds without writing it
// shows up wherever another mode is expected.
lock_mode_t held(const lockid_t& n, bool implicit = false) {
  lock_mode_t m = EX;
  EXPECT_FALSE(os_m::query_lock(n, m, implicit).is_error());
  return m;
}

using LockCalls = xct_vol_test;

TEST_F(LockCalls, LockQueryAndUnlockARecordForTheCallingTransaction) {
  run_in_smthread([] {
    ASSERT_FALSE(os_m::begin_xct().is_error());
    ASSERT_FALSE(os_m::lock(rec(3), SH, t_long, WAIT_SPECIFIED_BY_XCT).is_error());
    EXPECT_EQ(held(rec(3)), SH);
    // The lock manager took the intentions above it.
    EXPECT_EQ(held(kPage), IS);
    EXPECT_EQ(held(kStore), IS);
    // The IS on the page only announces a lock below it; it says nothing about a neighbouring
    // record, which stays at NL.
    EXPECT_EQ(held(rec(4)), NL);
    // Asking again for a stronger mode converts the lock already held: SH becomes EX.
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

// Runs one lock, query and unlock round for each kind of name: volume, store, page, record, key
// value and the four user levels. The locks are short because unlock would leave a long one in
// place and the final NL check would fail.
TEST_F(LockCalls, NamesOfEverySpaceAreLockedQueriedAndUnlocked) {
  run_in_smthread([] {
    const lockid_t names[] = {
        lockid_t(vid_t(1)),
        kStore,
        kPage,
        rec(7),
        lockid_t(kvl_t(stid_t(1, 5), cvec_t("key", 3), cvec_t("el", 2))),
        lockid_t(lockid_t::user1_t(3)),
        lockid_t(lockid_t::user2_t(3, 42)),
        lockid_t(lockid_t::user3_t(3, 42, 7)),
        lockid_t(lockid_t::user4_t(3, 42, 7, 9)),
    };
    ASSERT_FALSE(os_m::begin_xct().is_error());
    for (const lockid_t& n : names) {
      SCOPED_TRACE(::testing::PrintToString(n));
      ASSERT_FALSE(os_m::lock(n, EX, t_short, WAIT_SPECIFIED_BY_XCT).is_error());
      EXPECT_EQ(held(n), EX);
      ASSERT_FALSE(os_m::unlock(n).is_error());
      EXPECT_EQ(held(n), NL);
    }
    ASSERT_FALSE(os_m::commit_xct().is_error());
  });
}

// The SH on the store covers every record in it. Without the flag only a lock on the record itself
// counts, so the answer is NL; with it the store's SH is reported.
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
    // A second transaction can begin on this thread only once the first is detached. The holder
    // keeps its EX lock while it is detached.
    xct_t::detach_from_me(holder);

    ASSERT_FALSE(os_m::begin_xct().is_error());
    // The wait must be immediate: the holder can only be resumed by this same thread, so a longer
    // wait could not be ended by its commit.
    EXPECT_EQ(os_m::lock(rec(1), SH, t_long, WAIT_IMMEDIATE).err_num(), eLOCKTIMEOUT);
    // The query asks about the calling transaction only.
    EXPECT_EQ(held(rec(1)), NL);
    ASSERT_FALSE(os_m::commit_xct().is_error());

    // The second transaction has committed by now, which leaves the thread free to take the holder
    // back. Its EX lock is still there, and it must be attached to be committed.
    xct_t::attach_to_me(holder);
    EXPECT_EQ(held(rec(1)), EX);
    ASSERT_FALSE(os_m::commit_xct().is_error());
  });
}

TEST_F(LockCalls, EscalationThresholdsMinusOneLeavesAndZeroIsStored) {
  run_in_smthread([] {
    ASSERT_FALSE(os_m::begin_xct().is_error());
    // Zeros differ from the expected settings unless a default happens to be 0, so the checks
    // below show what the call wrote.
    int32_t page = 0, store = 0, volume = 0;
    ASSERT_FALSE(os_m::get_escalation_thresholds(page, store, volume).is_error());
    EXPECT_EQ(page, smlevel_0::defaultLockEscalateToPageThreshold);
    EXPECT_EQ(store, smlevel_0::defaultLockEscalateToStoreThreshold);
    EXPECT_EQ(volume, smlevel_0::defaultLockEscalateToVolumeThreshold);

    struct step {
      int32_t set[3];
      int32_t expect[3];
    };
    // The rows build on each other, as all run in one transaction. After 7, 8, 9 the row -1, 10,
    // -1 changes only the middle value, giving 7, 10, 9; then 0, -1, -1 stores a plain 0 for the
    // page and gives 0, 10, 9. Reordering the rows would change what each must expect.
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

TEST_F(LockCalls, PageThresholdEscalatesUnlessThePageIsMarked) {
  run_in_smthread([] {
    ASSERT_FALSE(os_m::begin_xct().is_error());
    // Only the page threshold is set; -1 keeps the other two.
    ASSERT_FALSE(os_m::set_escalation_thresholds(3, -1, -1).is_error());
    for (int16_t s = 1; s <= 2; ++s) {
      ASSERT_FALSE(os_m::lock(rec(s), EX, t_long, WAIT_SPECIFIED_BY_XCT).is_error());
    }
    // Two record locks are below the threshold of 3, so the page has just the intention IX. The
    // third request reaches it, and the page lock becomes EX.
    EXPECT_EQ(held(kPage), IX);
    ASSERT_FALSE(os_m::lock(rec(3), EX, t_long, WAIT_SPECIFIED_BY_XCT).is_error());
    EXPECT_EQ(held(kPage), EX);
    ASSERT_FALSE(os_m::commit_xct().is_error());

    // The same requests on a page kept from escalating.
    ASSERT_FALSE(os_m::begin_xct().is_error());
    // Thresholds belong to a transaction, so the new one has to set its own.
    ASSERT_FALSE(os_m::set_escalation_thresholds(3, -1, -1).is_error());
    // The mark is set before the first record lock, so it is in place when the count would reach
    // 3. Five locks then leave the page at IX. The flag is false here, and the page is still kept
    // from escalating.
    ASSERT_FALSE(os_m::dont_escalate(kPage, false).is_error());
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
    // Starts as false, so the first EXPECT_TRUE can only pass if the call wrote the value.
    bool on = false;
    ASSERT_FALSE(os_m::lock_cache_enabled(on).is_error());
    EXPECT_TRUE(on);
    ASSERT_FALSE(os_m::set_lock_cache_enable(false).is_error());
    ASSERT_FALSE(os_m::lock_cache_enabled(on).is_error());
    EXPECT_FALSE(on);
    // Reads the switch from the transaction object itself, to show that the interface call changed
    // the transaction and not some state of its own.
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
    // This dump runs before any transaction begins: it must succeed, and with no locks held it
    // prints nothing.
    std::ostringstream empty;
    ASSERT_FALSE(os_m::dump_locks(empty).is_error());
    EXPECT_EQ(empty.str(), "");
    ASSERT_FALSE(os_m::begin_xct().is_error());
    ASSERT_FALSE(os_m::lock(rec(3), SH, t_long, WAIT_SPECIFIED_BY_XCT).is_error());
    std::ostringstream out;
    ASSERT_FALSE(os_m::dump_locks(out).is_error());
    // A record prints as volume, store, page and slot, so rec(3) is 1.5.20.3. The page is looked
    // for as well, because locking the record also put an intention lock on it.
    EXPECT_NE(out.str().find("L(r(1.5.20.3))"), std::string::npos) << out.str();
    EXPECT_NE(out.str().find("L(p(1.5.20))"), std::string::npos) << out.str();
    ASSERT_FALSE(os_m::commit_xct().is_error());
  });
}

// Builds a global id of one byte. The length is set before the byte is written, so that the byte
// lies within the id.
gtid_t global_id(uint8_t n) {
  gtid_t g;
  g.set_length(1);
  *g.data_at_offset(0) = n;
  return g;
}

// Every lock call but the dump needs an active transaction.
std::vector<std::pair<const char*, std::function<w_rc_t()>>> frame_calls() {
  // These receive the results of the calls. They are static because the lambdas run after this
  // function has returned; locals captured by reference would be gone by then.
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
      {"lock by lid",
       [] { return os_m::lock(kLvid, serial_t(1, false), SH, t_long, WAIT_SPECIFIED_BY_XCT); }},
      {"lock volume", [] { return os_m::lock(kLvid, SH, t_long, WAIT_SPECIFIED_BY_XCT); }},
      {"unlock by lid", [] { return os_m::unlock(kLvid, serial_t(1, false)); }},
      {"dont_escalate by lid", [] { return os_m::dont_escalate(kLvid, serial_t(1, false), true); }},
      {"dont_escalate volume", [] { return os_m::dont_escalate(kLvid, true); }},
      {"query_lock by lid", [] { return os_m::query_lock(kLvid, serial_t(1, false), mode, true); }},
  };
}

TEST_F(LockCalls, WithoutATransactionEveryCallButTheDumpIsRefused) {
  run_in_smthread([] {
    // Each call must fail with eNOTRANS, the frame's answer when no transaction is attached. The
    // name identifies the call that did not.
    for (const auto& [name, call] : frame_calls()) EXPECT_EQ(call().err_num(), eNOTRANS) << name;
    std::ostringstream out;
    EXPECT_FALSE(os_m::dump_locks(out).is_error());
  });
}

TEST_F(LockCalls, PreparedTransactionRefusesEveryCall) {
  run_in_smthread([] {
    ASSERT_FALSE(os_m::begin_xct().is_error());
    // The steps to a prepared transaction come in order: join the two-phase commit under a global
    // id, do some work, name a coordinator, then prepare.
    ASSERT_FALSE(os_m::enter_2pc(global_id(4)).is_error());
    ASSERT_FALSE(os_m::lock(rec(1), EX, t_long, WAIT_SPECIFIED_BY_XCT).is_error());
    ASSERT_FALSE(log_comment("work").is_error());
    server_handle_t coordinator;
    coordinator.set_length(1);
    ASSERT_FALSE(os_m::set_coordinator(coordinator).is_error());
    vote_t vote = vote_bad;
    ASSERT_FALSE(os_m::prepare_xct(vote).is_error());
    // The assertion stops the test here unless the vote is to commit, so the loop does not run on
    // a transaction in some other state.
    ASSERT_EQ(vote, vote_commit);
    for (const auto& [name, call] : frame_calls()) {
      EXPECT_EQ(call().err_num(), eISPREPARED) << name;
    }
    // Nothing reached the lock manager (nor the logical-id manager, which
    // this test has none of): the prepared lock is as it was.
    lock_mode_t m = NL;
    // Asks the lock manager directly, since os_m::query_lock is itself refused with eISPREPARED in
    // this state.
    ASSERT_FALSE(smlevel_0::lm->query(rec(1), m, xct_t::me()->tid()).is_error());
    EXPECT_EQ(m, EX);
    ASSERT_FALSE(os_m::commit_xct().is_error());
  });
}

}  // namespace

// ------------------------------------------------------------ logical ids

// A volume whose logical ids name a record, a store, a page, a store
// through a page id of page 0, and a placeholder, in a logical-id manager
// of the test's own.
class LockCallsByLogicalId : public xct_vol_test {
 protected:
  // The base SetUp comes first, as the volume and its ids are used here. The manager must exist
  // before the volume is added to it, and the volume before any serial is associated with it.
  void SetUp() override {
    xct_vol_test::SetUp();
    run_in_smthread([&] {
      smlevel_4::lid = new lid_m(20, 100);
      ASSERT_FALSE(os_m::begin_xct().is_error());
      lpid_t roots[2];
      // add_local_volume takes two B-tree roots, and each tree gets a new store of its own.
      for (lpid_t& root : roots) W_COERCE(btree_m::create(stpgid_t(new_store()), root, false));
      lid_m& lid = *smlevel_4::lid;
      W_COERCE(lid.add_local_volume(vid, lvid, roots[0], roots[1]));
      W_COERCE(lid.associate(lvid, kRec, rid_t(lpid_t(vid, 9, 20), 3), false));
      W_COERCE(lid.associate(lvid, kFile, stid_t(vid, 9), false));
      W_COERCE(lid.associate(lvid, kPageId, stpgid_t(vid, 9, 30), false));
      // The last two entries are built by hand and go in through _associate: a page id whose page
      // is 0 in store 9, and one of type t_max, which names nothing that can be locked.
      W_COERCE(lid._associate(lvid, kPageZero, lid_m::lid_entry_t(spid_t(0, 9)), false));
      W_COERCE(lid._associate(lvid, kMax, lid_m::lid_entry_t(lid_m::t_max), false));
      ASSERT_FALSE(os_m::commit_xct().is_error());
    });
  }
  // The manager is deleted before the base class takes its environment down. Resetting the pointer
  // matters because it is shared by the whole process: the next SetUp stores a new manager there,
  // and the other fixture runs without one.
  void TearDown() override {
    run_in_smthread([] {
      delete smlevel_4::lid;
      smlevel_4::lid = nullptr;
    });
    xct_vol_test::TearDown();
  }

  // Each serial but kNone is associated in SetUp; kNone is left out so that a lookup of it fails.
  const serial_t kRec{10, false}, kFile{11, false}, kPageId{12, false}, kPageZero{13, false},
      kMax{14, false}, kNone{15, false};
};

TEST_F(LockCallsByLogicalId, EachKindOfIdLocksItsName) {
  run_in_smthread([&] {
    const vid_t v = vid;
    // Two error columns are needed because page ids are treated differently by the two pairs of
    // calls: lock and dont_escalate accept them, unlock and query_lock answer eBADLOGICALID. The
    // page 0 row expects a store name, the same as the store row.
    struct {
      const char* name;
      serial_t serial;
      uint32_t lock_err;    // lock and dont_escalate
      uint32_t unlock_err;  // unlock and query_lock
      lockid_t expect;
    } const cases[] = {
        {"record", kRec, 0, 0, lockid_t(rid_t(lpid_t(v, 9, 20), 3))},
        {"store", kFile, 0, 0, lockid_t(stid_t(v, 9))},
        {"page", kPageId, 0, eBADLOGICALID, lockid_t(lpid_t(v, 9, 30))},
        {"page 0", kPageZero, 0, eBADLOGICALID, lockid_t(stid_t(v, 9))},
        {"placeholder", kMax, eBADLOGICALID, eBADLOGICALID, lockid_t()},
        {"no such serial", kNone, eBADLOGICALID, eBADLOGICALID, lockid_t()},
    };
    for (const auto& t : cases) {
      SCOPED_TRACE(t.name);
      // Each case has its own transaction, so that no earlier lock can satisfy a check: the store
      // and page 0 rows both name store 9. The commit also releases the locks, which are long,
      // including the page's, which unlock refuses by id.
      EXPECT_OK(os_m::begin_xct());
      EXPECT_EQ(os_m::lock(lvid, t.serial, SH, t_long, WAIT_SPECIFIED_BY_XCT).err_num(),
                t.lock_err);
      EXPECT_EQ(os_m::dont_escalate(lvid, t.serial, true).err_num(), t.lock_err);
      // The rows that fail carry an empty name in expect, so the physical name is queried only
      // when the lock was granted.
      if (t.lock_err == 0) {
        EXPECT_EQ(held(t.expect), SH);
      }
      lock_mode_t m = EX;
      EXPECT_EQ(os_m::query_lock(lvid, t.serial, m, false).err_num(), t.unlock_err);
      if (t.unlock_err == 0) {
        EXPECT_EQ(m, SH);
      }
      EXPECT_EQ(os_m::unlock(lvid, t.serial).err_num(), t.unlock_err);
      EXPECT_OK(os_m::commit_xct());
    }
  });
}

TEST_F(LockCallsByLogicalId, ShortLockByLogicalIdIsReleasedByIt) {
  run_in_smthread([&] {
    EXPECT_OK(os_m::begin_xct());
    // Inside this test the constant hides the rec function above, and names the record that kRec
    // stands for.
    const lockid_t rec(rid_t(lpid_t(vid, 9, 20), 3));
    // The lock is short so that the unlock really releases it; a long one would still read EX
    // afterwards.
    EXPECT_OK(os_m::lock(lvid, kRec, EX, t_short, WAIT_SPECIFIED_BY_XCT));
    EXPECT_EQ(held(rec), EX);
    EXPECT_OK(os_m::unlock(lvid, kRec));
    EXPECT_EQ(held(rec), NL);
    // The query flag counts a lock the store implies.
    EXPECT_OK(os_m::lock(lvid, kFile, SH, t_long, WAIT_SPECIFIED_BY_XCT));
    lock_mode_t m = EX;
    // The record's own lock is gone and only the store is locked: the plain query gives NL, and
    // the one with the flag gives the store's SH.
    EXPECT_OK(os_m::query_lock(lvid, kRec, m, false));
    EXPECT_EQ(m, NL);
    EXPECT_OK(os_m::query_lock(lvid, kRec, m, true));
    EXPECT_EQ(m, SH);
    EXPECT_OK(os_m::commit_xct());
  });
}

TEST_F(LockCallsByLogicalId, VolumeFormsLockTheMountedVolume) {
  run_in_smthread([&] {
    EXPECT_OK(os_m::begin_xct());
    EXPECT_OK(os_m::lock(lvid, IX, t_long, WAIT_SPECIFIED_BY_XCT));
    EXPECT_EQ(held(lockid_t(vid)), IX);
    EXPECT_OK(os_m::dont_escalate(lvid, false));
    // Differs from the volume ids used here only in being unregistered, so the volume lookup is
    // what fails.
    const lvid_t unknown(0x7f000001, 4242);
    EXPECT_EQ(os_m::lock(unknown, IX, t_long, WAIT_SPECIFIED_BY_XCT).err_num(), eBADVOL);
    EXPECT_EQ(os_m::dont_escalate(unknown, true).err_num(), eBADVOL);
    // kRec exists on the mounted volume, yet the error is eBADVOL and not eBADLOGICALID: an
    // unknown volume fails before the serial can matter.
    EXPECT_EQ(os_m::lock(unknown, kRec, SH, t_long, WAIT_SPECIFIED_BY_XCT).err_num(), eBADVOL);
    EXPECT_OK(os_m::commit_xct());
  });
}

#undef EXPECT_OK
