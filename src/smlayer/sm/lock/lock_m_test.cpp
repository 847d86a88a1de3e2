// Tests of the lock table and the lock manager: granting, conversions and
// waits in queue order, immediate and timed failures, release by count and
// by duration, extents to free, quarks, hierarchical locking with the lock
// cache, implicit locks, escalation, queries, statistics rows, and the
// local deadlock search with its victim and its printed report.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "base/smthread.h"
#include "btree/btree_util.h"
#include "kvl_t.h"
#include "lock/deadlock_events.h"
#include "lock/lock.h"
#include "lock/lock_core.h"
#include "testing/sm_test_thread.h"
#include "volume/io.h"
#include "volume/vol_env.h"
#include "vtable_info.h"
#include "xct/xct.h"

namespace {
namespace lock_m_tests {

// Lets the other threads run until cond holds; after a while it sleeps, so
// that threads in a timed wait get their turn too.
void yield_until(const std::function<bool()>& cond) {
  for (int i = 0; i < 20000 && !cond(); i++) {
    if (i < 1000) {
      sthread_t::yield();
    } else {
      sthread_t::me()->sleep(1);
    }
  }
  ASSERT_TRUE(cond());
}

// Transactions ended in a test, deleted when the test ends so that their
// ids stay readable until then.
std::vector<xct_t*> ended;

xct_t* begin() { return new xct_t(nullptr, WAIT_FOREVER); }

// Releases every lock of the calling thread's transaction and detaches it.
void end(xct_t* x) {
  EXPECT_FALSE(smlevel_0::lm->unlock_duration(t_very_long, true, true).is_error());
  xct_t::detach_from_me(x);
  ended.push_back(x);
}

// Runs body on a storage-manager thread with a new transaction attached,
// which is ended afterwards unless body stopped at a failed assertion.
void in_xct(const std::function<void(xct_t*)>& body) {
  run_in_smthread([&] {
    xct_t* x = begin();
    body(x);
    if (::testing::Test::HasFatalFailure()) return;
    end(x);
  });
}

std::string tid_text(const xct_t* x) {
  char b[80];
  std::snprintf(b, sizeof b, "%u.%u", x->tid().high, x->tid().low);
  return b;
}

const lockid_t kVol(vid_t(1));
const lockid_t kStore(stid_t(1, 5));
const lockid_t kPage(lpid_t(1, 5, 20));
lockid_t rec(int16_t slot) { return lockid_t(rid_t(lpid_t(1, 5, 20), slot)); }
lockid_t user(uint16_t n) { return lockid_t(lockid_t::user1_t(n)); }

class LockTest : public ::testing::Test {
 protected:
  void SetUp() override { smlevel_0::lm = new lock_m(64); }
  void TearDown() override {
    EXPECT_EQ(core()->request_count(), 0) << "a test left requests behind";
    run_in_smthread([] {
      for (xct_t* x : ended) delete x;
    });
    ended.clear();
    delete smlevel_0::lm;
    smlevel_0::lm = nullptr;
    EXPECT_EQ(vol_env::lock, nullptr);
    delete smlevel_0::deadlockEventCallback;
    smlevel_0::deadlockEventCallback = nullptr;
  }
  static lock_m& lm() { return *smlevel_0::lm; }
  static lock_core_m* core() { return smlevel_0::lm->core(); }
  // The group mode of a lock over all holders.
  static lock_mode_t group(const lockid_t& n) {
    lock_mode_t m = EX;
    EXPECT_FALSE(lm().query(n, m).is_error());
    return m;
  }
  static lock_mode_t held(const lockid_t& n, const xct_t* x) {
    lock_mode_t m = EX;
    EXPECT_FALSE(lm().query(n, m, x->tid()).is_error());
    return m;
  }
  static int holders(const lockid_t& n) {
    int count = -1;
    locker_mode_t* l = nullptr;
    EXPECT_FALSE(lm().query_lockers(n, count, l).is_error());
    delete[] l;
    return count;
  }
};

TEST_F(LockTest, TableSizesArePrimesBelowThePowerOfTwo) {
  struct Case {
    int requested;
    uint32_t buckets;
  } cases[] = {{64000, 65521}, {64, 61}, {65, 127}, {1, 61}, {8388608, 8388593}, {8388609, 0}};
  for (const Case& c : cases) {
    EXPECT_EQ(lock_core_m::table_size_for(c.requested), c.buckets) << c.requested;
    EXPECT_EQ(lock_m::table_size_ok(c.requested), c.buckets != 0) << c.requested;
  }
  EXPECT_EQ(core()->table_size(), 61u);
}

TEST_F(LockTest, VolumeLayerLocksThroughTheLockManager) {
  ASSERT_NE(vol_env::lock, nullptr);
  in_xct([&](xct_t* x) {
    lockid_t ext{extid_t(1, 3)};
    ASSERT_FALSE(
        vol_env::lock->lock(ext, IX, t_long, WAIT_IMMEDIATE, nullptr, nullptr, nullptr).is_error());
    lock_mode_t m = NL;
    ASSERT_FALSE(vol_env::lock->query(ext, m, tid_t::null, false).is_error());
    EXPECT_EQ(m, IX);
    EXPECT_EQ(held(ext, x), IX);
  });
}

TEST_F(LockTest, WithoutTransactionNothingIsLocked) {
  run_in_smthread([] {
    lock_mode_t prev = EX, prev_pg = EX;
    EXPECT_FALSE(lm().lock(rec(1), EX, t_long, WAIT_FOREVER, &prev, &prev_pg).is_error());
    EXPECT_EQ(prev, NL);
    EXPECT_EQ(prev_pg, NL);
    EXPECT_FALSE(lm().unlock(rec(1)).is_error());
    EXPECT_EQ(lm().dont_escalate(kStore).err_num(), eNOTRANS);
  });
  EXPECT_EQ(core()->request_count(), 0);
  EXPECT_EQ(group(rec(1)), NL);
}

TEST_F(LockTest, RecordLockTakesIntentionsAndTheNextRecordCostsOneRequest) {
  in_xct([&](xct_t*) {
    const smthread_stats_t& st = smthread_t::running_stats();
    const uint32_t hits0 = st.lock_cache_hit_cnt;
    const uint32_t calls0 = st.lock_request_cnt;
    const uint32_t made0 = st.lock_request_t_cnt;
    const uint32_t acquired0 = st.lock_acquire_cnt;
    ASSERT_FALSE(lm().lock(rec(1), EX).is_error());
    EXPECT_EQ(group(kVol), IX);
    EXPECT_EQ(group(kStore), IX);
    EXPECT_EQ(group(kPage), IX);
    EXPECT_EQ(group(rec(1)), EX);
    EXPECT_EQ(core()->request_count(), 4);
    // One call, four levels acquired, four requests made.
    EXPECT_EQ(st.lock_request_cnt, calls0 + 1);
    EXPECT_EQ(st.lock_acquire_cnt, acquired0 + 4);
    EXPECT_EQ(st.lock_request_t_cnt, made0 + 4);

    lock_mode_t prev = EX, prev_pg = EX;
    ASSERT_FALSE(lm().lock(rec(2), EX, t_long, WAIT_FOREVER, &prev, &prev_pg).is_error());
    EXPECT_EQ(core()->request_count(), 5);
    EXPECT_EQ(prev, NL);
    EXPECT_EQ(prev_pg, IX);
    EXPECT_EQ(st.lock_cache_hit_cnt, hits0 + 1);
    EXPECT_EQ(st.lock_request_cnt, calls0 + 2);
    EXPECT_EQ(st.lock_acquire_cnt, acquired0 + 5);
    EXPECT_EQ(st.lock_request_t_cnt, made0 + 5);
    // A page in the cache with a covering mode answers by itself.
    ASSERT_FALSE(lm().lock(kPage, IS, t_long, WAIT_FOREVER, &prev, &prev_pg).is_error());
    EXPECT_EQ(prev, IX);
    EXPECT_EQ(prev_pg, IX);
    EXPECT_EQ(core()->request_count(), 5);
  });
}

TEST_F(LockTest, CoveringAncestorImpliesTheNameUnlessForced) {
  in_xct([&](xct_t* x) {
    ASSERT_FALSE(lm().lock(kStore, SH).is_error());
    const int before = core()->request_count();
    lock_mode_t prev = NL, prev_pg = NL;
    lockid_t* in_head = nullptr;
    ASSERT_FALSE(lm().lock(rec(3), SH, t_long, WAIT_FOREVER, &prev, &prev_pg, &in_head).is_error());
    EXPECT_EQ(prev, SH);
    EXPECT_EQ(prev_pg, SH);
    EXPECT_EQ(core()->request_count(), before);
    ASSERT_NE(in_head, nullptr);
    EXPECT_EQ(*in_head, kStore);

    ASSERT_FALSE(lm().lock_force(rec(3), SH).is_error());
    EXPECT_EQ(held(kPage, x), IS);
    EXPECT_EQ(held(rec(3), x), SH);
  });
}

// The ancestors lock calls climb are built from a name's words; they are
// the names get_parent gives, level by level, in every space.
TEST(LockName, WordsGiveTheNameAndItsAncestorsAsGetParentDoes) {
  const lockid_t names[] = {
      kVol,
      kStore,
      kPage,
      rec(3),
      rec(-2),
      lockid_t(rid_t(lpid_t(65535, 0xFFFFFFFF, 0xFFFFFFFF), 32767)),
      lockid_t(kvl_t(stid_t(7, 9), cvec_t("key", 3))),
      lockid_t(extid_t(1, 3)),
      user(4),
      lockid_t(lockid_t::user4_t(1, 2, 3, 4)),
  };
  for (const lockid_t& n : names) {
    uint64_t a, b, fa, fb;
    n.as_words(a, b);
    n.field_words(fa, fb);
    EXPECT_EQ(fa, a) << n;
    EXPECT_EQ(fb, b) << n;
    EXPECT_EQ(lockid_t::from_words(a, b), n) << n;
  }
  // Built field by field and read back as words, a record's page keeps its
  // volume, store and page and nothing of the slot.
  const lockid_t r(rid_t(lpid_t(3, 0x01020304, 0x0A0B0C0D), 7));
  lockid_t page;
  ASSERT_TRUE(lock_m::get_parent(r, page));
  uint64_t a, b;
  page.as_words(a, b);
  EXPECT_EQ(lockid_t::from_words(a, b), lockid_t(lpid_t(3, 0x01020304, 0x0A0B0C0D)));
}

// Each level a lock call acquires, and what it reports, for the names of
// every space with fixed ancestors: the same levels as get_parent names.
TEST_F(LockTest, EveryLevelOfANameIsAcquiredInItsParentMode) {
  in_xct([&](xct_t* x) {
    const lockid_t key(kvl_t(stid_t(1, 6), cvec_t("k", 1)));
    ASSERT_FALSE(lm().lock(key, EX).is_error());
    EXPECT_EQ(held(key, x), EX);
    EXPECT_EQ(held(lockid_t(stid_t(1, 6)), x), IX);
    EXPECT_EQ(held(kVol, x), IX);
    const lockid_t other_vol_page(lpid_t(2, 8, 30));
    ASSERT_FALSE(lm().lock(other_vol_page, SH).is_error());
    EXPECT_EQ(held(other_vol_page, x), SH);
    EXPECT_EQ(held(lockid_t(stid_t(2, 8)), x), IS);
    EXPECT_EQ(held(lockid_t(vid_t(2)), x), IS);
    // Every byte of the fields counts, the slot only in the record.
    const lpid_t far(65535, 0xFFFFFFF0, 0xFFFFFFFE);
    const lockid_t r(rid_t(far, -1));
    ASSERT_FALSE(lm().lock(r, EX).is_error());
    EXPECT_EQ(held(r, x), EX);
    EXPECT_EQ(held(lockid_t(far), x), IX);
    EXPECT_EQ(held(lockid_t(stid_t(65535, 0xFFFFFFF0)), x), IX);
    EXPECT_EQ(held(lockid_t(vid_t(65535)), x), IX);
    EXPECT_EQ(core()->request_count(), 10);
    // The second record of that page costs one request, under the cached
    // page.
    lock_mode_t prev = EX, prev_pg = EX;
    ASSERT_FALSE(
        lm().lock(lockid_t(rid_t(far, 1)), EX, t_long, WAIT_IMMEDIATE, &prev, &prev_pg).is_error());
    EXPECT_EQ(prev, NL);
    EXPECT_EQ(prev_pg, IX);
    EXPECT_EQ(core()->request_count(), 11);
  });
}

// What a file lock covers. A transaction holding a file in SH (a scan) or
// EX (a load) reads or creates its records without a request of their own,
// each call answered from the file's cache entry; below IS or IX the record
// locks are taken as always.
TEST_F(LockTest, FileLockCoversItsRecordsOnlyInShareOrExclusiveMode) {
  struct Case {
    lock_mode_t file;    // held on the store first
    lock_mode_t record;  // then asked on two records of one page
    bool covered;        // answered without a request
    lock_mode_t page;    // what the page is held in afterwards
    lock_mode_t store;   // and the store
  } cases[] = {
      {SH, SH, true, NL, SH},  {EX, EX, true, NL, EX},   {EX, SH, true, NL, EX},
      {UD, SH, true, NL, UD},  {SIX, SH, true, NL, SIX}, {IS, SH, false, IS, IS},
      {IX, EX, false, IX, IX}, {IX, SH, false, IS, IX},  {SIX, EX, false, IX, SIX},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << lock_base_t::mode_str[c.file] << " file, "
                                    << lock_base_t::mode_str[c.record] << " records");
    in_xct([&](xct_t* x) {
      ASSERT_FALSE(lm().lock(kStore, c.file).is_error());
      const int before = core()->request_count();
      const smthread_stats_t& st = smthread_t::running_stats();
      const uint32_t calls0 = st.lock_request_cnt, acquired0 = st.lock_acquire_cnt;
      for (int16_t s = 1; s <= 2; s++) {
        lock_mode_t prev = EX, prev_pg = EX;
        ASSERT_FALSE(
            lm().lock(rec(s), c.record, t_long, WAIT_IMMEDIATE, &prev, &prev_pg).is_error());
        EXPECT_EQ(prev, c.covered ? (c.file == SIX ? SH : c.file) : NL) << s;
      }
      EXPECT_EQ(st.lock_request_cnt, calls0 + 2);
      if (c.covered) {
        EXPECT_EQ(core()->request_count(), before);
        EXPECT_EQ(st.lock_acquire_cnt, acquired0);
        EXPECT_EQ(held(rec(1), x), NL);
        lock_mode_t implied = NL;
        ASSERT_FALSE(lm().query(rec(2), implied, x->tid(), true).is_error());
        EXPECT_TRUE(lock_base_t::covers(implied, c.record));
      } else {
        // The page once and each record.
        EXPECT_EQ(core()->request_count(), before + 3);
        EXPECT_EQ(held(rec(1), x), c.record);
        EXPECT_EQ(held(rec(2), x), c.record);
      }
      EXPECT_EQ(held(kPage, x), c.page);
      EXPECT_EQ(held(kStore, x), c.store);
    });
  }
}

// A reader holding the file in SH keeps out a writer of any of its records,
// and a writer's record lock keeps out a reader of that record and of the
// whole file, exactly as when the reader's records were each locked.
TEST_F(LockTest, CoveredReaderAndWritersElsewhereStillConflict) {
  run_in_smthread([] {
    xct_t* reader = begin();
    ASSERT_FALSE(lm().lock(kStore, SH).is_error());
    ASSERT_FALSE(lm().lock(rec(1), SH).is_error());  // covered: no request
    xct_t::detach_from_me(reader);

    xct_t* writer = begin();
    const int before = core()->request_count();
    EXPECT_EQ(lm().lock(rec(1), EX, t_long, WAIT_IMMEDIATE).err_num(), eLOCKTIMEOUT);
    EXPECT_EQ(lm().lock(rec(9), EX, t_long, WAIT_IMMEDIATE).err_num(), eLOCKTIMEOUT);
    EXPECT_EQ(lm().lock(lockid_t(rid_t(lpid_t(1, 5, 77), 1)), EX, t_long, WAIT_IMMEDIATE).err_num(),
              eLOCKTIMEOUT);
    // The volume's IX was granted before the store refused; nothing else.
    EXPECT_EQ(held(kStore, writer), NL);
    EXPECT_EQ(held(kPage, writer), NL);
    EXPECT_EQ(core()->request_count(), before + 1);
    // Another file is free to write, and reading the same records is too.
    ASSERT_FALSE(
        lm().lock(lockid_t(rid_t(lpid_t(1, 6, 20), 1)), EX, t_long, WAIT_IMMEDIATE).is_error());
    ASSERT_FALSE(lm().lock(rec(1), SH, t_long, WAIT_IMMEDIATE).is_error());
    EXPECT_EQ(held(rec(1), writer), SH);
    end(writer);

    // Once the reader is gone the writer's record lock under IX keeps a
    // new reader from that record and from the file, not from the page's
    // other records.
    xct_t::attach_to_me(reader);
    end(reader);
    xct_t* w2 = begin();
    ASSERT_FALSE(lm().lock(rec(1), EX, t_long, WAIT_IMMEDIATE).is_error());
    EXPECT_EQ(held(kStore, w2), IX);
    xct_t::detach_from_me(w2);
    xct_t* r2 = begin();
    EXPECT_EQ(lm().lock(rec(1), SH, t_long, WAIT_IMMEDIATE).err_num(), eLOCKTIMEOUT);
    EXPECT_EQ(lm().lock(kStore, SH, t_long, WAIT_IMMEDIATE).err_num(), eLOCKTIMEOUT);
    EXPECT_EQ(held(kStore, r2), IS);
    ASSERT_FALSE(lm().lock(rec(2), SH, t_long, WAIT_IMMEDIATE).is_error());
    EXPECT_EQ(held(rec(2), r2), SH);
    end(r2);
    xct_t::attach_to_me(w2);
    end(w2);
  });
}

// From a covered state a stronger request goes the long way: an EX record
// under a store held SH turns the store into SIX and locks the page IX and
// the record EX; the file's other records stay covered for reading. A
// store raised to EX then covers writing too.
TEST_F(LockTest, UpgradeFromACoveredRecordLocksWhatTheFileNoLongerCovers) {
  in_xct([&](xct_t* x) {
    ASSERT_FALSE(lm().lock(kStore, SH).is_error());
    ASSERT_FALSE(lm().lock(rec(1), SH).is_error());
    EXPECT_EQ(held(rec(1), x), NL);
    lock_mode_t prev = EX, prev_pg = EX;
    ASSERT_FALSE(lm().lock(rec(1), EX, t_long, WAIT_IMMEDIATE, &prev, &prev_pg).is_error());
    EXPECT_EQ(prev, NL);
    EXPECT_EQ(held(kStore, x), SIX);
    EXPECT_EQ(held(kPage, x), IX);
    EXPECT_EQ(held(rec(1), x), EX);
    const int before = core()->request_count();
    ASSERT_FALSE(lm().lock(rec(2), SH, t_long, WAIT_IMMEDIATE, &prev, &prev_pg).is_error());
    EXPECT_EQ(prev, SH);
    EXPECT_EQ(core()->request_count(), before);
    // Asked again, the record held EX answers with its own mode.
    ASSERT_FALSE(lm().lock(rec(1), SH, t_long, WAIT_IMMEDIATE, &prev, &prev_pg).is_error());
    EXPECT_EQ(prev, EX);

    ASSERT_FALSE(lm().lock(kStore, EX).is_error());
    EXPECT_EQ(held(kStore, x), EX);
    const int after = core()->request_count();
    ASSERT_FALSE(lm().lock(rec(3), EX, t_long, WAIT_IMMEDIATE, &prev, &prev_pg).is_error());
    EXPECT_EQ(prev, EX);
    EXPECT_EQ(prev_pg, EX);
    EXPECT_EQ(core()->request_count(), after);
  });
}

// A file lock taken inside a quark covers its records until the quark
// closes; after that the records are locked one by one again.
TEST_F(LockTest, FileLockReleasedByItsQuarkCoversNoMore) {
  in_xct([&](xct_t* x) {
    ASSERT_FALSE(lm().open_quark().is_error());
    ASSERT_FALSE(lm().lock(kStore, SH).is_error());
    const int before = core()->request_count();
    ASSERT_FALSE(lm().lock(rec(1), SH).is_error());
    EXPECT_EQ(core()->request_count(), before);
    ASSERT_FALSE(lm().close_quark(true).is_error());
    EXPECT_EQ(held(kStore, x), NL);
    lock_mode_t prev = EX;
    ASSERT_FALSE(lm().lock(rec(1), SH, t_long, WAIT_IMMEDIATE, &prev).is_error());
    EXPECT_EQ(prev, NL);
    EXPECT_EQ(held(rec(1), x), SH);
    EXPECT_EQ(held(kPage, x), IS);
    EXPECT_EQ(held(kStore, x), IS);
  });
}

TEST_F(LockTest, LockLevelPageLocksThePageInsteadOfTheRecord) {
  in_xct([&](xct_t* x) {
    x->lock_info()->lock_level = lockid_t::t_page;
    ASSERT_FALSE(lm().lock(rec(1), EX).is_error());
    EXPECT_EQ(group(kVol), IX);
    EXPECT_EQ(group(kStore), IX);
    EXPECT_EQ(group(kPage), EX);
    EXPECT_EQ(holders(rec(1)), 0);
  });
}

TEST_F(LockTest, PageEscalatesToExclusiveAtTheThreshold) {
  in_xct([&](xct_t* x) {
    x->GetEscalationThresholdsArray()[lockid_t::t_page] = 5;
    const uint32_t esc0 = smthread_t::running_stats().lock_esc_to_page;
    for (int16_t s = 1; s <= 4; s++) ASSERT_FALSE(lm().lock(rec(s), EX).is_error());
    EXPECT_EQ(group(kPage), IX);
    ASSERT_FALSE(lm().lock(rec(5), EX).is_error());
    EXPECT_EQ(group(kPage), EX);
    EXPECT_EQ(smthread_t::running_stats().lock_esc_to_page, esc0 + 1);
    ASSERT_NE(x->lock_info()->cache_of(kPage)->search(kPage), nullptr);
    EXPECT_EQ(x->lock_info()->cache_of(kPage)->search(kPage)->mode, EX);

    const int before = core()->request_count();
    lock_mode_t prev = NL;
    ASSERT_FALSE(lm().lock(rec(6), EX, t_long, WAIT_FOREVER, &prev).is_error());
    EXPECT_EQ(prev, EX);
    EXPECT_EQ(core()->request_count(), before);
    EXPECT_EQ(holders(rec(6)), 0);
  });
}

// New transactions start with the thresholds the options set; key-value
// locks of an index count as children of its store, so a transaction
// inserting many keys ends up holding the store instead of each key.
TEST_F(LockTest, NewTransactionsTakeTheDefaultThresholdsAndKeysEscalateToTheStore) {
  run_in_smthread([] {
    // Put back however the test ends: later tests start transactions too.
    struct restore_defaults {
      int32_t saved[3] = {smlevel_0::defaultLockEscalateToVolumeThreshold,
                          smlevel_0::defaultLockEscalateToStoreThreshold,
                          smlevel_0::defaultLockEscalateToPageThreshold};
      ~restore_defaults() {
        smlevel_0::defaultLockEscalateToVolumeThreshold = saved[0];
        smlevel_0::defaultLockEscalateToStoreThreshold = saved[1];
        smlevel_0::defaultLockEscalateToPageThreshold = saved[2];
      }
    } restore;
    smlevel_0::defaultLockEscalateToVolumeThreshold = smlevel_0::never_escalate;
    smlevel_0::defaultLockEscalateToStoreThreshold = 3;
    smlevel_0::defaultLockEscalateToPageThreshold = 5;
    xct_t* x = begin();
    const int32_t* t = x->GetEscalationThresholdsArray();
    EXPECT_EQ(t[lockid_t::t_vol], smlevel_0::never_escalate);
    EXPECT_EQ(t[lockid_t::t_store], 3);
    EXPECT_EQ(t[lockid_t::t_page], 5);

    const uint32_t esc0 = smthread_t::running_stats().lock_esc_to_store;
    auto key = [](const char* k) {
      return lockid_t(kvl_t(stid_t(1, 5), cvec_t(k, std::strlen(k))));
    };
    ASSERT_FALSE(lm().lock(key("a"), EX).is_error());
    ASSERT_FALSE(lm().lock(key("b"), EX).is_error());
    EXPECT_EQ(group(kStore), IX);
    ASSERT_FALSE(lm().lock(key("c"), EX).is_error());
    EXPECT_EQ(group(kStore), EX);
    EXPECT_EQ(smthread_t::running_stats().lock_esc_to_store, esc0 + 1);
    const int before = core()->request_count();
    ASSERT_FALSE(lm().lock(key("d"), EX).is_error());
    EXPECT_EQ(core()->request_count(), before);
    EXPECT_EQ(holders(key("d")), 0);
    end(x);
  });
}

TEST_F(LockTest, EscalationThatConflictsFailsSilently) {
  xct_t* other = nullptr;
  bool reader_holds = false, done = false;
  fn_smthread reader([&] {
    other = begin();
    ASSERT_FALSE(lm().lock(rec(100), SH).is_error());
    reader_holds = true;
    yield_until([&] { return done; });
    end(other);
  });
  ASSERT_FALSE(reader.fork().is_error());
  run_in_smthread([&] {
    yield_until([&] { return reader_holds; });
    xct_t* x = begin();
    x->GetEscalationThresholdsArray()[lockid_t::t_page] = 2;
    for (int16_t s = 1; s <= 3; s++) ASSERT_FALSE(lm().lock(rec(s), EX).is_error());
    EXPECT_EQ(held(kPage, x), IX);
    EXPECT_EQ(held(rec(3), x), EX);
    end(x);
    done = true;
  });
  ASSERT_FALSE(reader.wait().is_error());
}

TEST_F(LockTest, DontEscalateWithPassOnKeepsStoreAndPagesFromEscalation) {
  in_xct([&](xct_t* x) {
    int32_t* t = x->GetEscalationThresholdsArray();
    t[lockid_t::t_page] = 2;
    t[lockid_t::t_store] = 1;
    ASSERT_FALSE(lm().dont_escalate(kStore, true).is_error());
    for (int16_t s = 1; s <= 3; s++) ASSERT_FALSE(lm().lock(rec(s), EX).is_error());
    EXPECT_EQ(group(kStore), IX);
    EXPECT_EQ(group(kPage), IX);
  });
}

TEST_F(LockTest, InstantLockLeavesNoRequest) {
  in_xct([&](xct_t*) {
    ASSERT_FALSE(lm().lock(rec(1), SH, t_instant).is_error());
    EXPECT_EQ(core()->request_count(), 0);
    EXPECT_EQ(group(rec(1)), NL);
    EXPECT_EQ(group(kVol), NL);
  });
}

// An instant request on a name the transaction holds already is met by the
// held request, which keeps its mode, duration and count afterwards.
TEST_F(LockTest, InstantLockOnAHeldNameLeavesTheHeldRequestAsItWas) {
  struct Case {
    lock_mode_t held;
    lock_duration_t duration;
    lock_mode_t instant;
  } cases[] = {{EX, t_long, IX}, {EX, t_long, SH}, {SH, t_short, IS}, {IX, t_medium, IS}};
  const lockid_t key(kvl_t(stid_t(1, 5), cvec_t("key", 3)));
  run_in_smthread([&] {
    for (const Case& c : cases) {
      SCOPED_TRACE(lock_base_t::mode_str[c.held]);
      xct_t* x = begin();
      ASSERT_FALSE(lm().lock(key, c.held, c.duration).is_error());
      const int requests = core()->request_count();
      for (int i = 0; i < 3; i++) ASSERT_FALSE(lm().lock(key, c.instant, t_instant).is_error());
      EXPECT_EQ(core()->request_count(), requests);
      lock_head_t* h = core()->find_lock(key, false);
      ASSERT_NE(h, nullptr);
      const lock_request_t* r = h->find_request(x);
      ASSERT_NE(r, nullptr);
      EXPECT_EQ(r->mode, c.held);
      EXPECT_EQ(r->duration, c.duration);
      EXPECT_EQ(r->count, 1);
      EXPECT_EQ(h->granted_mode, c.held);
      h->mutex.release();
      // Held once: one unlock ends a short one, a longer one stays.
      ASSERT_FALSE(lm().unlock(key).is_error());
      EXPECT_EQ(held(key, x), c.duration <= t_medium ? NL : c.held);
      end(x);
    }
  });
}

// An instant request granted beside another transaction's lock goes again at
// once and leaves the other's request alone.
TEST_F(LockTest, InstantLockBesideAnotherHolderLeavesOnlyThatHolder) {
  run_in_smthread([] {
    xct_t* a = begin();
    ASSERT_FALSE(lm().lock(rec(1), SH, t_long).is_error());
    xct_t::detach_from_me(a);
    xct_t* b = begin();
    const int requests = core()->request_count();
    ASSERT_FALSE(lm().lock(rec(1), IS, t_instant).is_error());
    ASSERT_FALSE(lm().lock(rec(1), SH, t_instant).is_error());
    EXPECT_EQ(core()->request_count(), requests);
    EXPECT_EQ(holders(rec(1)), 1);
    EXPECT_EQ(held(rec(1), a), SH);
    EXPECT_EQ(held(rec(1), b), NL);
    // A conflicting instant request is refused at once and leaves nothing.
    EXPECT_EQ(lm().lock(rec(1), EX, t_instant, WAIT_IMMEDIATE).err_num(), eLOCKTIMEOUT);
    EXPECT_EQ(holders(rec(1)), 1);
    end(b);
    xct_t::attach_to_me(a);
    EXPECT_EQ(held(rec(1), a), SH);
    end(a);
  });
}

TEST_F(LockTest, QuarkReleasesReadLocksTakenInsideIt) {
  in_xct([&](xct_t* x) {
    EXPECT_EQ(lm().close_quark(true).err_num(), eNOQUARK);
    ASSERT_FALSE(lm().lock(rec(1), SH).is_error());
    ASSERT_FALSE(lm().open_quark().is_error());
    EXPECT_TRUE(x->lock_info()->in_quark_scope());
    ASSERT_FALSE(lm().lock(rec(2), SH).is_error());
    ASSERT_FALSE(lm().lock(rec(3), EX).is_error());
    lockid_t ext{extid_t(1, 9)};
    ASSERT_FALSE(lm().lock(ext, EX).is_error());
    // Held as t_short inside the quark, extents aside.
    for (auto [name, dur] : {std::pair{rec(3), t_short}, std::pair{ext, t_long}}) {
      lock_head_t* h = core()->find_lock(name, false);
      ASSERT_NE(h, nullptr);
      EXPECT_EQ(h->find_request(x)->duration, dur) << name;
      h->mutex.release();
    }

    ASSERT_FALSE(lm().close_quark(true).is_error());
    EXPECT_FALSE(x->lock_info()->in_quark_scope());
    EXPECT_EQ(held(rec(1), x), SH);
    EXPECT_EQ(held(rec(2), x), NL);
    EXPECT_EQ(held(rec(3), x), EX);
    EXPECT_EQ(lm().close_quark(true).err_num(), eNOQUARK);
  });
}

// A release by duration empties the lists it names, whatever lies in them:
// a quark marker between locks (the quark ends with it) and many locks, and
// leaves the locks of other durations held.
TEST_F(LockTest, ReleaseByDurationPassesQuarkMarkersAndLongLists) {
  in_xct([&](xct_t* x) {
    ASSERT_FALSE(lm().lock(rec(1), SH, t_short).is_error());
    ASSERT_FALSE(lm().open_quark().is_error());
    ASSERT_FALSE(lm().lock(rec(2), SH).is_error());
    ASSERT_FALSE(lm().lock(rec(3), SH, t_short).is_error());
    ASSERT_FALSE(lm().unlock_duration(t_short, true).is_error());
    EXPECT_FALSE(x->lock_info()->in_quark_scope());
    EXPECT_EQ(lm().close_quark(true).err_num(), eNOQUARK);
    for (int16_t s : {1, 2, 3}) EXPECT_EQ(held(rec(s), x), NL) << s;

    for (int16_t s = 1; s <= 50; s++) ASSERT_FALSE(lm().lock(rec(s), SH, t_long).is_error());
    ASSERT_FALSE(lm().lock(rec(51), EX, t_medium).is_error());
    ASSERT_FALSE(lm().unlock_duration(t_long, false).is_error());
    for (int16_t s = 1; s <= 50; s++) ASSERT_EQ(held(rec(s), x), NL) << s;
    EXPECT_EQ(held(rec(51), x), EX);
  });
}

TEST_F(LockTest, UnlockOfANameNotHeldChangesNothing) {
  in_xct([&](xct_t* x) {
    ASSERT_FALSE(lm().lock(user(1), SH).is_error());
    EXPECT_FALSE(lm().unlock(user(2)).is_error());
    EXPECT_EQ(held(user(1), x), SH);
  });
}

TEST_F(LockTest, ShortLocksGoWithTheirLastUnlockLongOnesStay) {
  in_xct([&](xct_t* x) {
    ASSERT_FALSE(lm().lock(user(1), SH, t_short).is_error());
    ASSERT_FALSE(lm().lock(user(1), SH, t_short).is_error());  // extraneous: count 2
    ASSERT_FALSE(lm().unlock(user(1)).is_error());
    EXPECT_EQ(held(user(1), x), SH);
    ASSERT_FALSE(lm().unlock(user(1)).is_error());
    EXPECT_EQ(held(user(1), x), NL);

    ASSERT_FALSE(lm().lock(user(2), SH, t_long).is_error());
    ASSERT_FALSE(lm().unlock(user(2)).is_error());
    EXPECT_EQ(held(user(2), x), SH);
    ASSERT_FALSE(lm().unlock_duration(t_long, true, true).is_error());
    EXPECT_EQ(held(user(2), x), NL);
  });
}

TEST_F(LockTest, ReleasedHeadGoesToThePoolAndIsReused) {
  in_xct([&](xct_t*) {
    ASSERT_FALSE(lm().lock(user(1), EX, t_short).is_error());
    const uint32_t pooled = core()->free_head_count();
    ASSERT_FALSE(lm().unlock(user(1)).is_error());
    EXPECT_EQ(core()->free_head_count(), pooled + 1);
    lock_head_t* h = core()->find_lock(user(2), true);
    EXPECT_EQ(h->granted_mode, NL);
    EXPECT_EQ(h->name, user(2));
    h->mutex.release();
    EXPECT_EQ(core()->free_head_count(), pooled);
  });
}

// A deleted request waits in the table's pool and is taken again for the
// next request, of any transaction, name, mode and duration, with nothing of
// its past: no children counted (a kept "don't escalate" would stop
// escalation), no count, no conversion, no waiting thread, in the list of its
// new duration only.
TEST_F(LockTest, ReleasedRequestIsReusedWithNothingOfItsPast) {
  in_xct([&](xct_t* x) {
    ASSERT_FALSE(lm().lock(user(1), EX, t_long).is_error());
    ASSERT_FALSE(lm().dont_escalate(user(1), true).is_error());
    lock_head_t* h = core()->find_lock(user(1), false);
    ASSERT_NE(h, nullptr);
    lock_request_t* old = h->find_request(x);
    h->mutex.release();
    ASSERT_NE(old, nullptr);
    ASSERT_EQ(old->num_children, lock_m::dontEscalate);
    ASSERT_EQ(old->count, 2);
    ASSERT_FALSE(core()->release(x, user(1), nullptr, nullptr, true).is_error());
    EXPECT_EQ(core()->request_count(), 0);

    ASSERT_FALSE(lm().lock(user(2), IS, t_medium).is_error());
    h = core()->find_lock(user(2), false);
    ASSERT_NE(h, nullptr);
    lock_request_t* r = h->find_request(x);
    h->mutex.release();
    ASSERT_EQ(r, old) << "the pooled request is taken first";
    EXPECT_EQ(r->get_xct(), x);
    EXPECT_EQ(r->mode, IS);
    EXPECT_EQ(r->convert_mode, NL);
    EXPECT_EQ(r->status, lock_base_t::t_granted);
    EXPECT_EQ(r->count, 1);
    EXPECT_EQ(r->num_children, 0);
    EXPECT_EQ(r->duration, t_medium);
    EXPECT_EQ(r->thread, nullptr);
    EXPECT_EQ(r->get_lock_head(), h);
    EXPECT_EQ(x->lock_info()->list[t_medium].num_members(), 1u);
    EXPECT_EQ(x->lock_info()->list[t_long].num_members(), 0u);
    EXPECT_EQ(core()->request_count(), 1);
    ASSERT_FALSE(lm().unlock(user(2)).is_error());
  });
}

// The index of heads against a plain set: names inserted and erased in a
// scrambled order, through several doublings, every name asked for after
// each step of a sample. Erasing from the middle of a probe run must leave
// every later name of the run findable.
TEST(LockHeadIndex, FindsExactlyTheNamesInsertedAndNotErased) {
  run_in_smthread([] {
    constexpr uint32_t kNames = 5000;
    std::vector<std::unique_ptr<lock_head_t>> heads;
    for (uint32_t i = 0; i < kNames; i++) {
      // Names of every kind, many of them alike but for one word.
      const lockid_t n = i % 3 == 0   ? lockid_t(extid_t(1, i))
                         : i % 3 == 1 ? lockid_t(rid_t(lpid_t(1, 5, i / 40), int16_t(i % 40)))
                                      : lockid_t(stid_t(1, i));
      heads.push_back(std::make_unique<lock_head_t>(n));
    }
    lock_head_index_t index;
    std::vector<bool> in(kNames, false);
    const auto check_all = [&] {
      for (uint32_t i = 0; i < kNames; i++) {
        ASSERT_EQ(index.find(heads[i]->name), in[i] ? heads[i].get() : nullptr) << i;
      }
    };
    uint32_t step = 0;
    for (uint32_t k = 0; k < kNames; k++) {
      // A permutation: the multiplier is coprime with kNames.
      const uint32_t i = static_cast<uint32_t>(uint64_t{k} * 2654435761u % kNames);
      index.insert(heads[i].get());
      in[i] = true;
      if (++step % 500 == 0) check_all();
    }
    EXPECT_EQ(index.size(), kNames);
    EXPECT_LE(2 * index.size(), index.capacity());
    check_all();
    for (uint32_t k = 0; k < kNames; k++) {
      const uint32_t i = (k * 40503u + 17) % kNames;
      index.erase(heads[i].get());
      in[i] = false;
      if (++step % 97 == 0) check_all();
      if (k == kNames / 2) {
        // Half gone: insert again what was erased first, and go on.
        for (uint32_t j = 0; j < 100; j++) {
          const uint32_t back = (j * 40503u + 17) % kNames;
          index.insert(heads[back].get());
          in[back] = true;
        }
        check_all();
        for (uint32_t j = 0; j < 100; j++) {
          const uint32_t back = (j * 40503u + 17) % kNames;
          index.erase(heads[back].get());
          in[back] = false;
        }
      }
    }
    EXPECT_EQ(index.size(), 0u);
    check_all();
  });
}

// An index key leaves out the flag byte; names that differ only in the low
// three bits of word 8 (eight neighbouring pages, key hashes) share every
// other bit of their keys and keep those three as the low bits, so they lie
// in one run of slots; a difference in any other field of the name moves
// the rest of the key.
TEST(LockHeadIndex, KeysLeaveOutTheFlagAndKeepNeighboursInOneRun) {
  using K = lock_head_index_t;
  const auto kvl = [](uint32_t h, uint32_t g) {
    kvl_t k;
    k.stid = stid_t(1, 5);
    k.h = h;
    k.g = g;
    return lockid_t(k);
  };
  lockid_t ext(extid_t(1, 7));
  lockid_t flagged = ext;
  flagged.set_ext_has_page_alloc(true);
  EXPECT_EQ(K::key_of(flagged), K::key_of(ext));

  const uint32_t first = K::key_of(lockid_t(lpid_t(1, 5, 16)));
  for (uint32_t p = 16; p < 24; p++) {
    const uint32_t k = K::key_of(lockid_t(lpid_t(1, 5, p)));
    EXPECT_EQ(k >> 3, first >> 3) << p;
    EXPECT_EQ(k & 7, p & 7) << p;
  }

  struct Case {
    const char* what;
    lockid_t a, b;
  } cases[] = {
      {"volume", lockid_t(vid_t(1)), lockid_t(vid_t(2))},
      {"space", lockid_t(stid_t(1, 5)), lockid_t(extid_t(1, 5))},
      {"store", lockid_t(stid_t(1, 5)), lockid_t(stid_t(1, 6))},
      {"page past the run", lockid_t(lpid_t(1, 5, 16)), lockid_t(lpid_t(1, 5, 24))},
      {"record slot", lockid_t(rid_t(lpid_t(1, 5, 20), 1)), lockid_t(rid_t(lpid_t(1, 5, 20), 2))},
      {"key value", kvl(77, 1), kvl(77, 2)},
      {"user word 4", lockid_t(lockid_t::user4_t(1, 2, 3, 4)),
       lockid_t(lockid_t::user4_t(1, 2, 3, 5))},
  };
  for (const Case& c : cases) EXPECT_NE(K::key_of(c.a) >> 3, K::key_of(c.b) >> 3) << c.what;
}

// A find that misses names the free slot where its probe ended; a head put
// there is found by every later probe, also when the insertion doubles the
// index, and the slot left by an erase is reused the same way.
TEST(LockHeadIndex, HeadGoesIntoTheSlotItsMissedFindEndedAt) {
  run_in_smthread([] {
    constexpr uint32_t kNames = 3000;  // three doublings of 1024 slots
    std::vector<std::unique_ptr<lock_head_t>> heads;
    for (uint32_t i = 0; i < kNames; i++) {
      heads.push_back(
          std::make_unique<lock_head_t>(lockid_t(rid_t(lpid_t(1, 5, i / 8), int16_t(i % 8)))));
    }
    lock_head_index_t index;
    const auto put = [&](uint32_t i) {
      const uint32_t key = lock_head_index_t::key_of(heads[i]->name);
      uint32_t slot = ~0u;
      ASSERT_EQ(index.find(heads[i]->name, key, slot), nullptr) << i;
      ASSERT_LT(slot, index.capacity()) << i;
      index.insert_at(heads[i].get(), key, slot);
      ASSERT_EQ(index.find(heads[i]->name), heads[i].get()) << i;
    };
    for (uint32_t i = 0; i < kNames; i++) put(i);
    EXPECT_EQ(index.size(), kNames);
    EXPECT_EQ(index.capacity(), 8192u);
    for (uint32_t i = 0; i < kNames; i += 3) index.erase(heads[i].get());
    for (uint32_t i = 0; i < kNames; i += 3) put(i);
    for (uint32_t i = 0; i < kNames; i++) {
      ASSERT_EQ(index.find(heads[i]->name), heads[i].get()) << i;
    }
    for (uint32_t i = 0; i < kNames; i++) index.erase(heads[i].get());
    EXPECT_EQ(index.size(), 0u);
  });
}

// All extent names of a volume share one bucket (their hash leaves the
// extent number out); each still gets a head of its own, found, released
// and found again apart from the others, and the dump lists them all under
// that one bucket.
TEST_F(LockTest, NamesSharingABucketAreFoundApart) {
  constexpr uint32_t kExtents = 3000;
  in_xct([&](xct_t* x) {
    // A name of another bucket; with its volume, two heads besides the
    // extents.
    const lockid_t other(stid_t(1, 5));
    ASSERT_FALSE(lm().lock(other, IX, t_long, WAIT_IMMEDIATE).is_error());
    for (uint32_t e = 1; e <= kExtents; e++) {
      ASSERT_FALSE(
          lm().lock(lockid_t(extid_t(1, e)), e % 2 ? IX : EX, t_long, WAIT_IMMEDIATE).is_error())
          << e;
    }
    EXPECT_EQ(core()->head_count(), kExtents + 2);
    // Release every third extent, in an order that leaves holes all over
    // the runs of the index, then ask for every name.
    for (uint32_t e = 3; e <= kExtents; e += 3) {
      lockid_t n(extid_t(1, e));
      n.set_ext_has_page_alloc(true);  // the same lock
      ASSERT_FALSE(core()->release(x, n, nullptr, nullptr, true).is_error());
    }
    EXPECT_EQ(core()->head_count(), kExtents + 2 - kExtents / 3);
    for (uint32_t e = 1; e <= kExtents; e++) {
      const lock_mode_t want = e % 3 == 0 ? NL : e % 2 ? IX : EX;
      ASSERT_EQ(held(lockid_t(extid_t(1, e)), x), want) << e;
    }
    EXPECT_EQ(held(other, x), IX);
    EXPECT_EQ(held(lockid_t(extid_t(2, 1)), x), NL);  // another volume

    // The dump shows them where the hash puts them: (space ^ volume) mod 61.
    std::ostringstream d;
    lm().dump(d);
    const std::string text = d.str();
    const size_t at = text.find("\n4: ");
    ASSERT_NE(at, std::string::npos) << text.substr(0, 400);
    const size_t next = text.find(": \t", at + 4);
    const std::string bucket4 = text.substr(at, next == std::string::npos ? next : next - at);
    size_t listed = 0;
    for (size_t p = bucket4.find("L(x(1."); p != std::string::npos;
         p = bucket4.find("L(x(1.", p + 1)) {
      listed++;
    }
    EXPECT_EQ(listed, kExtents - kExtents / 3);
    // Newest first: the last extent still locked heads the bucket.
    EXPECT_EQ(bucket4.find("L(x(1."), bucket4.find("L(x(1.2999)"));
  });
  EXPECT_EQ(core()->head_count(), 0u);
}

// A head lies in the bucket of its name's hash modulo the table size, for
// hashes across the whole 32-bit range (the low words, the top bit, the
// largest value, multiples of the size and their neighbours), in tables of
// several sizes; the dump shows each head under its bucket.
TEST_F(LockTest, HeadsLieInTheBucketOfTheirHashModuloTheTableSize) {
  // A user4 name hashes to its space ^ u1 ^ u2 ^ u3 ^ u4: u4 chooses it.
  auto name_of_hash = [](uint32_t h) {
    const uint32_t base = lockid_t(lockid_t::user4_t(0, 0, 0, 0)).hash();
    return lockid_t(lockid_t::user4_t(0, 0, 0, h ^ base));
  };
  run_in_smthread([&] {
    for (int requested : {64, 65536, 1 << 20}) {
      lock_core_m table(requested);
      const uint32_t size = table.table_size();
      const uint32_t hashes[] = {0u,           1u,        size - 1,    size,
                                 size + 1,     2 * size,  0x7FFFFFFFu, 0x80000000u,
                                 0xFFFFFFFFu,  0xFFFFFFFEu, (0xFFFFFFFFu / size) * size,
                                 (0xFFFFFFFFu / size) * size - 1, 0x9E3779B9u, 123456789u};
      for (uint32_t h : hashes) {
        lockid_t n = name_of_hash(h);
        ASSERT_EQ(n.hash(), h);
        lock_head_t* head = table.find_lock(n, true);
        ASSERT_NE(head, nullptr);
        head->mutex.release();
      }
      std::ostringstream d;
      table.dump(d);
      const std::string text = "\n" + d.str();
      for (uint32_t h : hashes) {
        std::ostringstream nt;
        nt << name_of_hash(h);
        const size_t at = text.find("\t " + nt.str() + " ");
        ASSERT_NE(at, std::string::npos) << nt.str();
        // The bucket line this head is listed under.
        size_t line = text.rfind("\n", at);
        while (line != std::string::npos && text[line + 1] == '\t') {
          line = text.rfind("\n", line - 1);
        }
        ASSERT_NE(line, std::string::npos);
        const uint32_t bucket =
            static_cast<uint32_t>(std::stoul(text.substr(line + 1, text.find(':', line) - line)));
        EXPECT_EQ(bucket, h % size) << "hash " << h << " in " << size << " buckets";
      }
    }
  });
}

TEST_F(LockTest, ExtentHeldAloneWithoutPagesIsReportedForFreeing) {
  in_xct([&](xct_t* x) {
    lockid_t ext{extid_t(1, 9)};
    ASSERT_FALSE(lm().lock(ext, IX).is_error());
    extid_t out;
    w_rc_t rc = core()->release_duration(x, t_long, true, &out);
    EXPECT_EQ(rc.err_num(), eFOUNDEXTTOFREE);
    EXPECT_EQ(out, extid_t(1, 9));
    EXPECT_EQ(held(ext, x), EX);

    // With pages allocated the extent stays; the lock is just released.
    lockid_t ext2{extid_t(1, 10)};
    ext2.set_ext_has_page_alloc(true);
    ASSERT_FALSE(core()->release(x, ext, nullptr, nullptr, true).is_error());
    ASSERT_FALSE(lm().lock(ext2, IX).is_error());
    EXPECT_FALSE(core()->release_duration(x, t_long, true, &out).is_error());
    EXPECT_EQ(held(ext2, x), NL);
  });
}

TEST_F(LockTest, UnlockDurationFreesTheExtentThroughTheVolumeLayer) {
  static extid_t freed;
  lock_m::free_ext_after_xct = [](const extid_t& e) {
    freed = e;
    return RCOK;
  };
  run_in_smthread([] {
    xct_t* x = begin();
    ASSERT_FALSE(lm().lock(lockid_t(extid_t(2, 4)), IX).is_error());
    ASSERT_FALSE(lm().unlock_duration(t_long, true, false).is_error());
    EXPECT_EQ(freed, extid_t(2, 4));
    EXPECT_EQ(core()->request_count(), 0);
    end(x);
  });
  lock_m::free_ext_after_xct = &io_m::free_ext_after_xct;
}

TEST_F(LockTest, ImplicitQueryUnderASixStoreAnswersShared) {
  run_in_smthread([] {
    xct_t* x = begin();
    ASSERT_FALSE(lm().lock(kStore, SIX).is_error());
    lock_mode_t m = NL;
    ASSERT_FALSE(lm().query(rec(4), m, x->tid(), true).is_error());
    EXPECT_EQ(m, SH);
    // The same through the table when the cache is off.
    x->set_lock_cache_enable(false);
    m = NL;
    ASSERT_FALSE(lm().query(rec(4), m, x->tid(), true).is_error());
    EXPECT_EQ(m, SH);
    x->set_lock_cache_enable(true);
    // An SH request under the SIX store is implied, without a request.
    const int before = core()->request_count();
    lock_mode_t prev = NL, prev_pg = NL;
    ASSERT_FALSE(lm().lock(rec(4), SH, t_long, WAIT_FOREVER, &prev, &prev_pg).is_error());
    EXPECT_EQ(prev, SH);
    EXPECT_EQ(prev_pg, SH);
    EXPECT_EQ(core()->request_count(), before);
    end(x);
  });
}

// A cache switched off while a lock was released must not answer for it
// once switched on again.
TEST_F(LockTest, CacheSwitchedOffGivesNoStaleHitLater) {
  in_xct([&](xct_t* x) {
    ASSERT_FALSE(lm().lock(rec(1), EX).is_error());
    x->set_lock_cache_enable(false);
    ASSERT_FALSE(lm().unlock_duration(t_long, true, true).is_error());
    EXPECT_EQ(group(kPage), NL);
    x->set_lock_cache_enable(true);
    ASSERT_FALSE(lm().lock(rec(1), EX).is_error());
    EXPECT_EQ(group(kPage), IX);
    EXPECT_EQ(group(kStore), IX);
  });
}

// Commit releases up to t_long; a t_very_long lock stays until the
// transaction itself goes, never longer.
TEST_F(LockTest, VeryLongLockOutlivesCommitButNotItsTransaction) {
  run_in_smthread([] {
    xct_t* x = begin();
    ASSERT_FALSE(lm().lock(user(1), SH, t_very_long).is_error());
    ASSERT_FALSE(lm().lock(user(2), SH, t_long).is_error());
    ASSERT_FALSE(x->commit().is_error());
    EXPECT_EQ(held(user(1), x), SH);
    EXPECT_EQ(held(user(2), x), NL);
    EXPECT_EQ(core()->request_count(), 1);
    delete x;
    EXPECT_EQ(core()->request_count(), 0);
    EXPECT_EQ(group(user(1)), NL);
  });
}

// Runs one transaction per thread through scripted steps.
struct Party {
  xct_t* x = nullptr;
  int step = 0;
  w_rc_t rc;
};

// Closing a quark hands its read locks on: a waiter for one of them is
// granted by the close, a name another transaction also holds keeps its
// head with that holder alone, and the heads of names only the quark held
// go back to the pool.
TEST_F(LockTest, QuarkCloseGrantsWaitersAndPoolsTheHeadsItEmptied) {
  Party a, b;
  fn_smthread ta([&] {
    a.x = begin();
    ASSERT_FALSE(lm().open_quark().is_error());
    ASSERT_FALSE(lm().lock(rec(1), SH).is_error());
    ASSERT_FALSE(lm().lock(rec(2), SH).is_error());
    ASSERT_FALSE(lm().lock(user(1), SH).is_error());
    a.step = 1;
    yield_until([&] { return b.step == 1; });
    // B waits for rec(1) in EX behind the quark's SH and shares user(1).
    lock_head_t* h = core()->find_lock(rec(1), false);
    ASSERT_NE(h, nullptr);
    EXPECT_TRUE(h->waiting);
    h->mutex.release();
    const uint32_t heads = core()->head_count();
    const uint32_t pooled = core()->free_head_count();
    ASSERT_FALSE(lm().close_quark(true).is_error());
    // rec(2) went (rec(1) and user(1) stay with B; the page, store and
    // volume intentions stay with B's EX on rec(1)).
    EXPECT_EQ(core()->head_count(), heads - 1);
    EXPECT_EQ(core()->free_head_count(), pooled + 1);
    EXPECT_EQ(held(rec(2), a.x), NL);
    EXPECT_EQ(held(user(1), a.x), NL);
    EXPECT_EQ(held(kPage, a.x), NL);
    EXPECT_EQ(holders(user(1)), 1);
    a.step = 2;
    yield_until([&] { return b.step == 2; });
    end(a.x);
  });
  fn_smthread tb([&] {
    yield_until([&] { return a.step == 1; });
    b.x = begin();
    ASSERT_FALSE(lm().lock(user(1), SH).is_error());
    b.step = 1;
    b.rc = lm().lock(rec(1), EX);
    EXPECT_FALSE(b.rc.is_error());
    EXPECT_EQ(a.step, 2) << "granted before the quark closed";
    EXPECT_EQ(held(rec(1), b.x), EX);
    EXPECT_EQ(group(kPage), IX);
    yield_until([&] { return a.step == 2; });
    b.step = 2;
    end(b.x);
  });
  run_together({&ta, &tb});
}

// ------------------------------------------------- repeated calls in a quark

// One call of a sequence run against the lock manager.
struct LockOp {
  enum Kind { kLock, kForce, kUnlock } kind;
  lockid_t name;
  lock_mode_t mode = NL;
  lock_duration_t duration = t_short;  // t_short or t_instant
};

// The transaction's requests (name, mode, count, duration, children,
// status) in name order, quark markers left out.
std::string requests_of(const xct_t* x) {
  std::vector<std::string> rows;
  for (const auto& l : x->lock_info()->list) {
    w_list_i<lock_request_t> i(l);
    while (lock_request_t* r = i.next()) {
      if (r->is_quark_marker()) continue;
      std::ostringstream o;
      o << r->get_lock_head()->name << ' ' << lock_base_t::mode_str[r->mode] << " cnt " << r->count
        << " dur " << r->duration << " ch " << r->num_children << " st " << r->status;
      rows.push_back(o.str());
    }
  }
  std::sort(rows.begin(), rows.end());
  std::string s;
  for (const std::string& r : rows) s += r + "\n";
  return s;
}

// Every statistics counter that moved between two snapshots, with its move.
std::string moved(const smthread_stats_t& a, const smthread_stats_t& b) {
  std::ostringstream o;
#define X(name, desc) \
  if (a.name != b.name) o << #name << '+' << (b.name - a.name) << ' ';
  SMTHREAD_STATS_COUNTERS(X)
#undef X
  return o.str();
}

// What one call gave back and left behind.
struct LockStep {
  uint32_t err = 0;
  lock_mode_t prev = NL, prev_pg = NL;
  std::string in_head, requests, stats;
  int table_requests = 0;
};

// Runs `ops` in a new transaction with a page escalation threshold of
// `page_threshold`: inside a quark, where a lock's t_short is asked for as
// the usual t_long and cut by the quark, or outside one with t_short
// itself, so that every level goes to the table.
std::vector<LockStep> run_ops(const std::vector<LockOp>& ops, bool quark, int32_t page_threshold) {
  std::vector<LockStep> steps;
  run_in_smthread([&] {
    xct_t* x = begin();
    x->GetEscalationThresholdsArray()[lockid_t::t_page] = page_threshold;
    if (quark) {
      ASSERT_FALSE(smlevel_0::lm->open_quark().is_error());
    }
    for (const LockOp& op : ops) {
      LockStep s;
      const smthread_stats_t before = smthread_t::running_stats();
      lockid_t* in_head = nullptr;
      const lock_duration_t d = quark && op.duration == t_short ? t_long : op.duration;
      w_rc_t rc;
      switch (op.kind) {
        case LockOp::kLock:
          rc = smlevel_0::lm->lock(op.name, op.mode, d, WAIT_IMMEDIATE, &s.prev, &s.prev_pg,
                                   &in_head);
          break;
        case LockOp::kForce:
          rc = smlevel_0::lm->lock_force(op.name, op.mode, d, WAIT_IMMEDIATE, &s.prev, &s.prev_pg,
                                         &in_head);
          break;
        case LockOp::kUnlock:
          rc = smlevel_0::lm->unlock(op.name);
          break;
      }
      s.err = rc.is_error() ? rc.err_num() : 0;
      if (in_head) {
        std::ostringstream o;
        o << *in_head;
        s.in_head = o.str();
      }
      s.requests = requests_of(x);
      s.stats = moved(before, smthread_t::running_stats());
      s.table_requests = smlevel_0::lm->core()->request_count() - (quark ? 1 : 0);
      steps.push_back(s);
    }
    if (quark) {
      ASSERT_FALSE(smlevel_0::lm->close_quark(true).is_error());
      // Every lock of the sequence was a read lock: the quark took them all.
      EXPECT_EQ(smlevel_0::lm->core()->request_count(), 0);
      EXPECT_EQ(requests_of(x), "");
    }
    end(x);
  });
  return steps;
}

// Inside a quark every call asks again for the ancestors an earlier call
// acquired. Whatever shortcut the quark takes to them, each call must
// leave the transaction's requests (modes, counts, durations, children),
// the table and the statistics as the same calls with t_short outside a
// quark do, and give back the same previous modes.
TEST_F(LockTest, CallsInAQuarkLeaveWhatTheSameShortCallsLeave) {
  const lockid_t kPage2(lpid_t(1, 5, 21));
  const lockid_t kStore2(stid_t(1, 6));
  auto rec_on = [](uint32_t store, uint32_t page, int16_t slot) {
    return lockid_t(rid_t(lpid_t(1, store, page), slot));
  };
  auto key = [](const char* k) { return lockid_t(kvl_t(stid_t(1, 5), cvec_t(k, std::strlen(k)))); };
  using K = LockOp::Kind;
  struct Case {
    const char* what;
    std::vector<LockOp> ops;
    int32_t page_threshold = lock_m::dontEscalate;
  } cases[] = {
      {"two records of a page, one asked twice, one unlocked",
       {{K::kLock, rec(1), SH},
        {K::kLock, rec(2), SH},
        {K::kLock, rec(1), SH},
        {K::kUnlock, rec(2)},
        {K::kUnlock, rec(1)},
        {K::kLock, rec(3), SH}}},
      {"a store, then its keys and records",
       {{K::kLock, kStore, IS},
        {K::kLock, key("a"), SH},
        {K::kLock, key("b"), SH},
        {K::kLock, rec(1), SH},
        {K::kLock, key("a"), SH}}},
      {"an ancestor released and locked again",
       {{K::kLock, kStore, IS},
        {K::kUnlock, kStore},
        {K::kLock, rec(1), SH},
        {K::kUnlock, rec(1)},
        {K::kLock, rec(2), SH},
        {K::kLock, kPage, IS}}},
      {"a stronger ancestor mode converts the held request",
       {{K::kLock, rec(1), IS},
        {K::kLock, kStore, SH},
        {K::kLock, rec(2), SH},
        {K::kLock, kPage2, IS}}},
      {"instant locks beside held ones",
       {{K::kLock, rec(1), SH},
        {K::kLock, rec(2), SH, t_instant},
        {K::kLock, kPage2, SH, t_instant},
        {K::kLock, rec(3), SH}}},
      {"records of many pages and stores, some asked again",
       {{K::kLock, rec_on(5, 20, 1), SH},
        {K::kLock, rec_on(5, 21, 1), SH},
        {K::kLock, rec_on(6, 30, 1), SH},
        {K::kLock, rec_on(6, 31, 1), SH},
        {K::kLock, rec_on(7, 40, 1), SH},
        {K::kLock, rec_on(5, 20, 2), SH},
        {K::kLock, rec_on(6, 31, 2), SH},
        {K::kLock, kStore2, IS},
        {K::kUnlock, kPage2},
        {K::kLock, rec_on(5, 21, 2), SH}}},
      {"forced records under a shared page",
       {{K::kLock, kPage, SH},
        {K::kForce, rec(1), SH},
        {K::kLock, rec(2), SH},
        {K::kForce, rec(2), SH}}},
      {"escalation of a page to shared",
       {{K::kLock, rec(1), SH},
        {K::kLock, rec(2), SH},
        {K::kLock, rec(3), SH},
        {K::kLock, rec(4), SH},
        {K::kLock, kPage2, IS},
        {K::kLock, rec_on(5, 21, 1), SH}},
       3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Once before, so that both runs find the heads they need in the pool.
    run_ops(c.ops, false, c.page_threshold);
    const std::vector<LockStep> short_calls = run_ops(c.ops, false, c.page_threshold);
    const std::vector<LockStep> in_quark = run_ops(c.ops, true, c.page_threshold);
    ASSERT_EQ(in_quark.size(), c.ops.size());
    ASSERT_EQ(short_calls.size(), c.ops.size());
    for (size_t i = 0; i < c.ops.size(); i++) {
      SCOPED_TRACE("call " + std::to_string(i));
      const LockStep& a = short_calls[i];
      const LockStep& b = in_quark[i];
      EXPECT_EQ(b.err, a.err);
      EXPECT_EQ(b.prev, a.prev);
      EXPECT_EQ(b.prev_pg, a.prev_pg);
      EXPECT_EQ(b.in_head, a.in_head);
      EXPECT_EQ(b.requests, a.requests);
      EXPECT_EQ(b.stats, a.stats);
      EXPECT_EQ(b.table_requests, a.table_requests);
    }
  }
}

// The count of a store's request in a quark: one hold for each call through
// it, so unlocking one of two records leaves the store, page and volume
// held for the other, and unlocking that one too frees them.
TEST_F(LockTest, QuarkCountsEveryCallThroughAStore) {
  in_xct([&](xct_t* x) {
    ASSERT_FALSE(lm().open_quark().is_error());
    ASSERT_FALSE(lm().lock(rec(1), SH).is_error());
    ASSERT_FALSE(lm().lock(rec(2), SH).is_error());
    for (const lockid_t& n : {kVol, kStore, kPage}) {
      lock_head_t* h = core()->find_lock(n, false);
      ASSERT_NE(h, nullptr) << n;
      EXPECT_EQ(h->find_request(x)->count, 2) << n;
      h->mutex.release();
    }
    ASSERT_FALSE(lm().unlock(rec(2)).is_error());
    EXPECT_EQ(held(rec(2), x), NL);
    EXPECT_EQ(held(rec(1), x), SH);
    EXPECT_EQ(held(kPage, x), IS);
    EXPECT_EQ(held(kStore, x), IS);
    EXPECT_EQ(held(kVol, x), IS);
    ASSERT_FALSE(lm().unlock(rec(1)).is_error());
    for (const lockid_t& n : {kVol, kStore, kPage, rec(1)}) EXPECT_EQ(holders(n), 0) << n;
    // Only the marker is left; a record locked now takes its ancestors anew.
    EXPECT_EQ(core()->request_count(), 1);
    ASSERT_FALSE(lm().lock(rec(3), SH).is_error());
    EXPECT_EQ(core()->request_count(), 5);
    EXPECT_EQ(held(kStore, x), IS);
    ASSERT_FALSE(lm().close_quark(true).is_error());
    EXPECT_EQ(core()->request_count(), 0);
  });
}

// A quark closed and another opened: the names the first one released are
// acquired in the table again, and another transaction sees them held; a
// quark whose locks were all released by duration leaves nothing either.
TEST_F(LockTest, NextQuarkAcquiresAgainWhatTheLastOneReleased) {
  in_xct([&](xct_t* x) {
    ASSERT_FALSE(lm().open_quark().is_error());
    ASSERT_FALSE(lm().lock(rec(1), SH).is_error());
    ASSERT_FALSE(lm().close_quark(true).is_error());
    EXPECT_EQ(core()->request_count(), 0);

    ASSERT_FALSE(lm().open_quark().is_error());
    ASSERT_FALSE(lm().lock(rec(2), SH).is_error());
    EXPECT_EQ(core()->request_count(), 5);
    for (const lockid_t& n : {kVol, kStore, kPage}) {
      EXPECT_EQ(holders(n), 1) << n;
      EXPECT_EQ(group(n), IS) << n;
    }
    ASSERT_FALSE(lm().unlock_duration(t_short, true).is_error());
    EXPECT_FALSE(x->lock_info()->in_quark_scope());
    ASSERT_FALSE(lm().open_quark().is_error());
    ASSERT_FALSE(lm().lock(rec(3), SH).is_error());
    EXPECT_EQ(holders(kStore), 1);
    EXPECT_EQ(group(kPage), IS);
    ASSERT_FALSE(lm().close_quark(true).is_error());
    EXPECT_EQ(core()->request_count(), 0);
  });
}

// A second thread of the transaction locks in the quark while the first
// waits for a record another transaction holds: both count on the same
// ancestor requests, and the close releases them all.
TEST_F(LockTest, TwoThreadsOfOneTransactionShareTheQuarksAncestors) {
  xct_t* x = nullptr;
  Party y;
  bool second_done = false;
  fn_smthread holder([&] {
    y.x = begin();
    ASSERT_FALSE(lm().lock(rec(9), EX).is_error());
    y.step = 1;
    yield_until([&] { return second_done; });
    end(y.x);
  });
  fn_smthread first([&] {
    yield_until([&] { return y.step == 1; });
    x = begin();
    ASSERT_FALSE(lm().open_quark().is_error());
    ASSERT_FALSE(lm().lock(rec(1), SH).is_error());
    ASSERT_FALSE(lm().lock(rec(9), SH).is_error());  // waits for the holder
    for (const lockid_t& n : {kVol, kStore, kPage}) {
      lock_head_t* h = core()->find_lock(n, false);
      ASSERT_NE(h, nullptr) << n;
      EXPECT_EQ(h->find_request(x)->count, 4) << n;
      h->mutex.release();
    }
    ASSERT_FALSE(lm().close_quark(true).is_error());
    for (const lockid_t& n : {kVol, kStore, kPage, rec(1), rec(2), rec(3)}) {
      EXPECT_EQ(held(n, x), NL) << n;
    }
    EXPECT_EQ(holders(kPage), 0);
    end(x);
  });
  fn_smthread second([&] {
    yield_until([&] { return x != nullptr && x->lock_info()->waiting() != nullptr; });
    xct_t::attach_to_me(x);
    ASSERT_FALSE(lm().lock(rec(2), SH).is_error());
    ASSERT_FALSE(lm().lock(rec(3), SH).is_error());
    ASSERT_FALSE(lm().unlock(rec(3)).is_error());
    ASSERT_FALSE(lm().lock(rec(3), SH).is_error());
    EXPECT_EQ(held(kStore, x), IS);
    xct_t::detach_from_me(x);
    second_done = true;
  });
  run_together({&holder, &first, &second});
}

TEST_F(LockTest, ImmediateConflictLeavesNoRequestBehind) {
  Party a, b;
  fn_smthread ta([&] {
    a.x = begin();
    ASSERT_FALSE(lm().lock(user(1), EX).is_error());
    ASSERT_FALSE(lm().lock(user(2), SH).is_error());
    a.step = 1;
    yield_until([&] { return b.step == 1; });
    // A conversion that cannot be granted at once keeps the old mode.
    EXPECT_EQ(lm().lock(user(2), EX, t_long, WAIT_IMMEDIATE).err_num(), eLOCKTIMEOUT);
    EXPECT_EQ(held(user(2), a.x), SH);
    a.step = 2;
    yield_until([&] { return b.step == 2; });
    end(a.x);
  });
  fn_smthread tb([&] {
    yield_until([&] { return a.step == 1; });
    b.x = begin();
    const int before = core()->request_count();
    EXPECT_EQ(lm().lock(user(1), SH, t_long, WAIT_IMMEDIATE).err_num(), eLOCKTIMEOUT);
    EXPECT_EQ(core()->request_count(), before);
    EXPECT_EQ(holders(user(1)), 1);
    lock_head_t* h = core()->find_lock(user(1), false);
    EXPECT_FALSE(h->waiting);
    EXPECT_EQ(h->queue.num_members(), 1u);
    h->mutex.release();
    ASSERT_FALSE(lm().lock(user(2), SH).is_error());
    b.step = 1;
    yield_until([&] { return a.step == 2; });
    // A timed wait ends with the same error and takes its request away.
    EXPECT_EQ(lm().lock(user(1), SH, t_long, 20).err_num(), eLOCKTIMEOUT);
    EXPECT_EQ(holders(user(1)), 1);
    b.step = 2;
    end(b.x);
  });
  run_together({&ta, &tb});
}

// acquire_at_once grants, as acquire does, a new request that needs no wait
// and a request already held in a covering mode; a conversion or a request
// that would wait it leaves to acquire, with the table as it was.
TEST_F(LockTest, AcquireAtOnceGrantsWhatNeedsNoWaitAndLeavesTheRestAsItWas) {
  Party a, b;
  fn_smthread ta([&] {
    a.x = begin();
    smthread_stats_t& st = smthread_t::me()->thread_stats();
    const smthread_stats_t st0 = st;
    lock_mode_t prev = EX;
    lock_request_t* r = core()->acquire_at_once(a.x, user(1), IS, t_short, prev, st);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(prev, NL);
    EXPECT_EQ(r->mode, IS);
    EXPECT_EQ(r->status, lock_base_t::t_granted);
    EXPECT_EQ(r->count, 1);
    EXPECT_EQ(group(user(1)), IS);
    EXPECT_EQ(st.lock_request_t_cnt, st0.lock_request_t_cnt + 1);

    // Again in a mode the request covers, for longer: the same request,
    // counted twice, moved to the longer duration's list.
    prev = EX;
    EXPECT_EQ(core()->acquire_at_once(a.x, user(1), IS, t_long, prev, st), r);
    EXPECT_EQ(prev, IS);
    EXPECT_EQ(r->count, 2);
    EXPECT_EQ(r->duration, t_long);
    EXPECT_EQ(a.x->lock_info()->list[t_short].num_members(), 0u);
    EXPECT_EQ(a.x->lock_info()->list[t_long].num_members(), 1u);
    EXPECT_EQ(st.lock_extraneous_req_cnt, st0.lock_extraneous_req_cnt + 1);
    EXPECT_EQ(st.lock_request_t_cnt, st0.lock_request_t_cnt + 1);
    EXPECT_EQ(st.lock_acquire_cnt, st0.lock_acquire_cnt + 2);

    // A stronger mode is a conversion: refused, nothing counted or changed.
    EXPECT_EQ(core()->acquire_at_once(a.x, user(1), IX, t_long, prev, st), nullptr);
    EXPECT_EQ(r->mode, IS);
    EXPECT_EQ(r->count, 2);
    EXPECT_EQ(group(user(1)), IS);
    EXPECT_EQ(st.lock_conversion_cnt, st0.lock_conversion_cnt);
    EXPECT_EQ(st.lock_acquire_cnt, st0.lock_acquire_cnt + 2);
    // acquire converts it.
    lock_mode_t granted = NL;
    ASSERT_FALSE(core()
                     ->acquire(a.x, user(1), nullptr, IX, prev, t_long, WAIT_FOREVER, granted, st)
                     .is_error());
    EXPECT_EQ(prev, IS);
    EXPECT_EQ(granted, IX);
    EXPECT_EQ(st.lock_conversion_cnt, st0.lock_conversion_cnt + 1);
    a.step = 1;
    yield_until([&] { return b.step == 1; });
    end(a.x);
  });
  fn_smthread tb([&] {
    yield_until([&] { return a.step == 1; });
    b.x = begin();
    smthread_stats_t& st = smthread_t::me()->thread_stats();
    const int before = core()->request_count();
    lock_mode_t prev = EX;
    // SH beside IX would wait: no request is made and no head is marked.
    EXPECT_EQ(core()->acquire_at_once(b.x, user(1), SH, t_long, prev, st), nullptr);
    EXPECT_EQ(core()->request_count(), before);
    EXPECT_EQ(holders(user(1)), 1);
    lock_head_t* h = core()->find_lock(user(1), false);
    ASSERT_NE(h, nullptr);
    EXPECT_FALSE(h->waiting);
    EXPECT_EQ(h->granted_mode, IX);
    h->mutex.release();
    // IS beside IX is granted.
    lock_request_t* r = core()->acquire_at_once(b.x, user(1), IS, t_long, prev, st);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(prev, NL);
    EXPECT_EQ(holders(user(1)), 2);
    EXPECT_EQ(group(user(1)), IX);
    b.step = 1;
    end(b.x);
  });
  run_together({&ta, &tb});
}

// Each acquire counts once in all and once in its name's space.
TEST_F(LockTest, AcquiresCountInTheSpaceOfTheirName) {
  using counter = uint32_t smthread_stats_t::*;
  const counter spaces[] = {
      &smthread_stats_t::lk_vol_acq,   &smthread_stats_t::lk_store_acq,
      &smthread_stats_t::lk_page_acq,  &smthread_stats_t::lk_kvl_acq,
      &smthread_stats_t::lk_rec_acq,   &smthread_stats_t::lk_ext_acq,
      &smthread_stats_t::lk_user1_acq, &smthread_stats_t::lk_user2_acq,
      &smthread_stats_t::lk_user3_acq, &smthread_stats_t::lk_user4_acq,
  };
  const struct {
    lockid_t name;
    counter count;
  } cases[] = {
      {kVol, &smthread_stats_t::lk_vol_acq},
      {kStore, &smthread_stats_t::lk_store_acq},
      {kPage, &smthread_stats_t::lk_page_acq},
      {lockid_t(kvl_t(stid_t(1, 5), cvec_t("key", 3))), &smthread_stats_t::lk_kvl_acq},
      {rec(1), &smthread_stats_t::lk_rec_acq},
      {lockid_t(extid_t(1, 3)), &smthread_stats_t::lk_ext_acq},
      {user(7), &smthread_stats_t::lk_user1_acq},
      {lockid_t(lockid_t::user2_t(1, 2)), &smthread_stats_t::lk_user2_acq},
      {lockid_t(lockid_t::user3_t(1, 2, 3)), &smthread_stats_t::lk_user3_acq},
      {lockid_t(lockid_t::user4_t(1, 2, 3, 4)), &smthread_stats_t::lk_user4_acq},
  };
  in_xct([&](xct_t* x) {
    smthread_stats_t& st = smthread_t::me()->thread_stats();
    for (const auto& c : cases) {
      const smthread_stats_t st0 = st;
      lock_mode_t prev, granted;
      ASSERT_FALSE(core()
                       ->acquire(x, c.name, nullptr, IS, prev, t_long, WAIT_FOREVER, granted, st)
                       .is_error());
      EXPECT_EQ(st.lock_acquire_cnt, st0.lock_acquire_cnt + 1) << c.name;
      for (counter k : spaces) EXPECT_EQ(st.*k, st0.*k + (k == c.count ? 1u : 0u)) << c.name;
    }
  });
}

// A holds SH, B is granted UD beside it; A's conversion to EX waits until B
// releases, and a new SH request from C queues behind.
TEST_F(LockTest, UpdateBesideSharedThenConversionWaitsAndNewcomersQueue) {
  Party a, b, c;
  std::string order;
  fn_smthread ta([&] {
    a.x = begin();
    ASSERT_FALSE(lm().lock(user(1), SH).is_error());
    a.step = 1;
    yield_until([&] { return b.step == 1; });
    a.step = 2;
    ASSERT_FALSE(lm().lock(user(1), EX).is_error());  // waits for B
    order += "A ";
    EXPECT_EQ(held(user(1), a.x), EX);
    end(a.x);
  });
  fn_smthread tb([&] {
    yield_until([&] { return a.step == 1; });
    b.x = begin();
    ASSERT_FALSE(lm().lock(user(1), UD).is_error());
    b.step = 1;
    yield_until([&] { return c.step == 1; });
    lock_head_t* h = core()->find_lock(user(1), false);
    EXPECT_EQ(h->find_request(a.x)->status, lock_base_t::t_converting);
    EXPECT_EQ(h->find_request(c.x)->status, lock_base_t::t_waiting);
    EXPECT_TRUE(h->waiting);
    h->mutex.release();
    EXPECT_EQ(holders(user(1)), 2);
    order += "B ";
    end(b.x);
  });
  fn_smthread tc([&] {
    yield_until([&] { return a.step == 2 && a.x->lock_info()->waiting() != nullptr; });
    c.x = begin();
    c.step = 1;
    ASSERT_FALSE(lm().lock(user(1), SH).is_error());
    order += "C ";
    end(c.x);
  });
  run_together({&ta, &tb, &tc});
  EXPECT_EQ(order, "B A C ");
}

// Two transactions that each had to wait for an instant lock on one name
// (behind a third's) and start again after every wait, as the B+-tree's
// changes do: each gets through within a few rounds. The first granted
// must not find the second's fresh grant in its way on its next try, and
// the second then the first's, round after round.
TEST_F(LockTest, InstantWaitersStartingAgainAfterTheirWaitsBothGetThrough) {
  Party h, a, b;
  int rounds[2] = {0, 0};
  fn_smthread th([&] {
    h.x = begin();
    ASSERT_FALSE(lm().lock(user(1), EX).is_error());
    h.step = 1;
    yield_until([&] {
      return a.x && b.x && a.x->lock_info()->waiting() != nullptr &&
             b.x->lock_info()->waiting() != nullptr;
    });
    end(h.x);
  });
  auto restarting = [&](Party& p, const Party* after, lock_mode_t mode, int& n) {
    yield_until([&] { return h.step == 1 && (after == nullptr || after->step == 1); });
    p.x = begin();
    p.step = 1;
    bool waited = true;
    while (waited && n < 100) {
      ++n;
      ASSERT_FALSE(
          btree_util::lock_or_wait(user(1), mode, t_instant, waited, [] {}).is_error());
    }
    end(p.x);
  };
  fn_smthread ta([&] { restarting(a, nullptr, IX, rounds[0]); });
  fn_smthread tb([&] { restarting(b, &a, EX, rounds[1]); });
  run_together({&th, &ta, &tb});
  EXPECT_LE(rounds[0], 3);
  EXPECT_LE(rounds[1], 3);
}

// A holder's conversion compatible with the other holders is granted past
// a waiter; the waiter gets the lock when the holder leaves.
TEST_F(LockTest, ConversionPassesAWaiter) {
  Party a, b;
  fn_smthread ta([&] {
    a.x = begin();
    ASSERT_FALSE(lm().lock(user(1), SH).is_error());
    a.step = 1;
    yield_until([&] { return b.x && b.x->lock_info()->waiting() != nullptr; });
    ASSERT_FALSE(lm().lock(user(1), EX, t_long, WAIT_IMMEDIATE).is_error());
    EXPECT_EQ(held(user(1), a.x), EX);
    end(a.x);
  });
  fn_smthread tb([&] {
    yield_until([&] { return a.step == 1; });
    b.x = begin();
    ASSERT_FALSE(lm().lock(user(1), EX, t_long, WAIT_FOREVER).is_error());
    EXPECT_EQ(holders(user(1)), 1);
    end(b.x);
  });
  run_together({&ta, &tb});
}

TEST_F(LockTest, ConversionToSixPassesIntentionSharedAndBlocksIntentionExclusive) {
  Party a, b;
  fn_smthread ta([&] {
    a.x = begin();
    ASSERT_FALSE(lm().lock(user(1), IX).is_error());
    a.step = 1;
    yield_until([&] { return b.step == 1; });
    ASSERT_FALSE(lm().lock(user(1), SIX, t_long, WAIT_IMMEDIATE).is_error());
    EXPECT_EQ(held(user(1), a.x), SIX);
    a.step = 2;
    yield_until([&] { return b.step == 2; });
    end(a.x);
  });
  fn_smthread tb([&] {
    yield_until([&] { return a.step == 1; });
    b.x = begin();
    ASSERT_FALSE(lm().lock(user(1), IS).is_error());
    b.step = 1;
    yield_until([&] { return a.step == 2; });
    EXPECT_EQ(lm().lock(user(1), IX, t_long, WAIT_IMMEDIATE).err_num(), eLOCKTIMEOUT);
    EXPECT_EQ(held(user(1), b.x), IS);
    b.step = 2;
    end(b.x);
  });
  run_together({&ta, &tb});
}

TEST_F(LockTest, LockersStopAtTheFirstWaiterAndRowsFitTheRequestCount) {
  Party a, b, c;
  fn_smthread ta([&] {
    a.x = begin();
    ASSERT_FALSE(lm().lock(user(1), SH).is_error());
    a.step = 1;
    yield_until([&] { return c.step == 1; });
    int n = 0;
    locker_mode_t* l = nullptr;
    ASSERT_FALSE(lm().query_lockers(user(1), n, l).is_error());
    ASSERT_EQ(n, 2);
    EXPECT_EQ(l[0].tid, a.x->tid());
    EXPECT_EQ(l[1].tid, b.x->tid());
    EXPECT_EQ(l[1].mode, SH);
    delete[] l;

    vtable_info_array_t rows;
    ASSERT_EQ(lm().collect(rows), 0);
    EXPECT_EQ(rows.size(), core()->request_count());
    EXPECT_STREQ(rows[0][0], "L(u1(1))");
    EXPECT_STREQ(rows[0][1], "SH");
    EXPECT_STREQ(rows[0][2], "LONG");
    EXPECT_STREQ(rows[0][3], "0");
    EXPECT_EQ(rows[0][4], tid_text(a.x));
    EXPECT_STREQ(rows[0][5], "G");
    EXPECT_STREQ(rows[2][5], "W");

    std::ostringstream d;
    lm().dump(d);
    EXPECT_NE(d.str().find("\t L(u1(1)) SH W\n\t\txct:" + tid_text(a.x) +
                           " mode:SH cnt:1 numChildren:0 dur:LONG stat:G\n"),
              std::string::npos)
        << d.str();
    a.step = 2;
    end(a.x);
  });
  fn_smthread tb([&] {
    yield_until([&] { return a.step == 1; });
    b.x = begin();
    ASSERT_FALSE(lm().lock(user(1), SH).is_error());
    b.step = 1;
    yield_until([&] { return a.step == 2; });
    end(b.x);
  });
  fn_smthread tc([&] {
    yield_until([&] { return b.step == 1; });
    c.x = begin();
    c.step = 1;
    ASSERT_FALSE(lm().lock(user(1), EX).is_error());
    end(c.x);
  });
  run_together({&ta, &tb, &tc});
}

// Two threads of one transaction: while one waits in the table, the other
// waits on the transaction and then asks again; an immediate request on the
// lock the first one waits for fails without touching its request.
TEST_F(LockTest, SecondThreadOfAWaitingTransactionWaitsOnTheTransaction) {
  xct_t* x = nullptr;
  Party y;
  bool second_asking = false, second_done = false;
  fn_smthread holder([&] {
    y.x = begin();
    ASSERT_FALSE(lm().lock(user(1), EX).is_error());
    y.step = 1;
    yield_until([&] { return second_asking; });
    for (int i = 0; i < 5; i++) sthread_t::yield();
    end(y.x);
  });
  fn_smthread first([&] {
    yield_until([&] { return y.step == 1; });
    x = begin();
    ASSERT_FALSE(lm().lock(user(1), EX).is_error());
    yield_until([&] { return second_done; });
    end(x);
  });
  fn_smthread second([&] {
    yield_until([&] { return x != nullptr && x->lock_info()->waiting() != nullptr; });
    xct_t::attach_to_me(x);
    lock_request_t* waiting = x->lock_info()->waiting();
    EXPECT_EQ(lm().lock(user(1), SH, t_long, WAIT_IMMEDIATE).err_num(), eLOCKTIMEOUT);
    EXPECT_EQ(x->lock_info()->waiting(), waiting);
    EXPECT_EQ(waiting->status, lock_base_t::t_waiting);
    EXPECT_EQ(waiting->mode, EX);
    second_asking = true;
    ASSERT_FALSE(lm().lock(user(2), EX).is_error());
    EXPECT_EQ(held(user(2), x), EX);
    EXPECT_EQ(held(user(1), x), EX);
    xct_t::detach_from_me(x);
    second_done = true;
  });
  run_together({&holder, &first, &second});
}

// A transaction in external two-phase commit that waits without limit waits
// through the global deadlock client, which may end the wait as a victim.
class fake_global_client : public GlobalDeadlockClient {
 public:
  w_rc_t GlobalXctLockWait(lock_request_t* req, const char* name) override {
    calls++;
    wait_name = name;
    req->status = req->status == lock_base_t::t_converting ? lock_base_t::t_aborted_convert
                                                           : lock_base_t::t_aborted;
    return RC(eDEADLOCK);
  }
  w_rc_t UnblockGlobalXct(const gtid_t&) override { return RCOK; }
  w_rc_t SendWaitForGraph() override { return RCOK; }
  int calls = 0;
  std::string wait_name;
};

TEST_F(LockTest, ExternalTwoPhaseCommitWaitsThroughTheGlobalClient) {
  fake_global_client client;
  smlevel_0::global_deadlock_client = &client;
  Party a, b;
  fn_smthread ta([&] {
    a.x = begin();
    ASSERT_FALSE(lm().lock(user(1), EX).is_error());
    a.step = 1;
    yield_until([&] { return b.step == 1; });
    end(a.x);
  });
  fn_smthread tb([&] {
    yield_until([&] { return a.step == 1; });
    b.x = begin();
    ASSERT_FALSE(b.x->enter2pc(gtid_t("g")).is_error());
    const uint32_t victims = smthread_t::running_stats().lock_deadlock_cnt;
    EXPECT_EQ(lm().lock(user(1), SH, t_long, WAIT_FOREVER).err_num(), eDEADLOCK);
    EXPECT_EQ(smthread_t::running_stats().lock_deadlock_cnt, victims + 1);
    EXPECT_EQ(b.x->lock_info()->waiting(), nullptr);
    EXPECT_EQ(holders(user(1)), 1);
    lock_head_t* h = core()->find_lock(user(1), false);
    EXPECT_EQ(h->queue.num_members(), 1u);
    EXPECT_FALSE(h->waiting);
    h->mutex.release();
    b.step = 1;
    end(b.x);
  });
  run_together({&ta, &tb});
  smlevel_0::global_deadlock_client = nullptr;
  EXPECT_EQ(client.calls, 1);
  EXPECT_EQ(client.wait_name, "gxct-lock");
}

TEST_F(LockTest, LockInformationTotalsListsAndTexts) {
  run_in_smthread([] {
    xct_t* x = begin();
    ASSERT_FALSE(lm().lock(rec(1), EX).is_error());
    ASSERT_FALSE(lm().lock(rec(2), EX, t_medium).is_error());
    ASSERT_FALSE(lm().lock(lockid_t(extid_t(1, 7)), IX).is_error());
    ASSERT_FALSE(lm().lock(user(1), SIX, t_short).is_error());
    xct_lock_info_t* info = x->lock_info();
    int ex = -1, ix = -1, six = -1, extents = -1;
    info->get_lock_totals(ex, ix, six, extents);
    EXPECT_EQ(ex, 2);
    EXPECT_EQ(ix, 4);  // volume, store, page and the extent
    EXPECT_EQ(six, 1);
    EXPECT_EQ(extents, 1);

    lockid_t names[4];
    lock_mode_t modes[4] = {NL, NL, NL, NL};
    EXPECT_EQ(info->get_locks(EX, 4, names, nullptr, false), 2);
    EXPECT_EQ(names[0], rec(2));  // shorter durations first, newest first
    EXPECT_EQ(names[1], rec(1));
    EXPECT_EQ(info->get_locks(EX, 1, names, nullptr, false), 1);
    EXPECT_EQ(info->get_locks(NL, 4, names, modes, true), 1);
    EXPECT_EQ(names[0], lockid_t(extid_t(1, 7)));
    EXPECT_EQ(modes[0], IX);

    std::ostringstream d;
    info->dump_locks(d);
    EXPECT_EQ(d.str(),
              "***Duration 0\n***Duration 1\nLock: L(u1(1)) Mode: 4 State: 1\n"
              "***Duration 2\nLock: L(r(1.5.20.2)) Mode: 6 State: 1\n***Duration 3\n"
              "Lock: L(x(1.7)[NoPageAllocs]) Mode: 2 State: 1\n"
              "Lock: L(r(1.5.20.1)) Mode: 6 State: 1\nLock: L(p(1.5.20)) Mode: 2 State: 1\n"
              "Lock: L(s(1.5)) Mode: 2 State: 1\nLock: L(1) Mode: 2 State: 1\n"
              "***Duration 4\n");
    std::ostringstream idle;
    idle << *info;
    EXPECT_EQ(idle.str(), "");
    end(x);
  });
}

TEST_F(LockTest, WaitingTransactionPrintsItsRequest) {
  Party a, b;
  std::string text;
  fn_smthread ta([&] {
    a.x = begin();
    ASSERT_FALSE(lm().lock(user(1), EX).is_error());
    a.step = 1;
    yield_until([&] { return b.x && b.x->lock_info()->waiting() != nullptr; });
    std::ostringstream o;
    o << *b.x->lock_info();
    text = o.str();
    end(a.x);
  });
  fn_smthread tb([&] {
    yield_until([&] { return a.step == 1; });
    b.x = begin();
    ASSERT_FALSE(lm().lock(user(1), SH).is_error());
    end(b.x);
  });
  run_together({&ta, &tb});
  EXPECT_EQ(text, " wait: xct:" + tid_text(b.x) + " mode:SH cnt:0 numChildren:0 dur:LONG stat:W");
}

TEST_F(LockTest, RequestTextOfEveryState) {
  in_xct([&](xct_t* x) {
    lock_request_t r(x, IX, t_medium);
    r._xlink.detach();  // a request only to print, in no list of the transaction
    const std::string head = "xct:" + tid_text(x) + " mode:IX cnt:0 numChildren:0 dur:MEDIUM stat:";
    struct Case {
      uint32_t status;
      lock_mode_t convert;
      const char* text;
    } cases[] = {
        {lock_base_t::t_granted, NL, "G"},          {lock_base_t::t_converting, SIX, "USIX"},
        {lock_base_t::t_waiting, NL, "W"},          {lock_base_t::t_aborted, NL, "A"},
        {lock_base_t::t_aborted_convert, NL, "AU"}, {3, NL, "BAD STATE (3)"}};
    for (const Case& c : cases) {
      r.status = c.status;
      r.convert_mode = c.convert;
      std::ostringstream o;
      o << r;
      EXPECT_EQ(o.str(), head + c.text);
    }
  });
}

using LockDeathTest = LockTest;

TEST_F(LockDeathTest, DurationOutOfRangeAndSecondQuarkStop) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(run_in_smthread([] {
                 xct_t* x = begin();
                 lock_mode_t prev, granted;
                 (void)core()->acquire(x, user(1), nullptr, SH, prev,
                                       static_cast<lock_duration_t>(5), WAIT_FOREVER, granted);
               }),
               "Internal error");
  EXPECT_DEATH(run_in_smthread([] {
                 begin();
                 (void)lm().open_quark();
                 (void)lm().open_quark();
               }),
               "Internal error");
}

// ------------------------------------------------------------ deadlocks

std::string cycle_line(bool first, const xct_t* x, const lockid_t& l) {
  char b[128];
  std::snprintf(b, sizeof b, "  %7s%15s waits for ", first ? "" : "held by", tid_text(x).c_str());
  std::ostringstream o;
  o << b << l << "\n";
  return o.str();
}

class DeadlockTest : public LockTest {
 protected:
  std::ostringstream report;
  void install_printer() { smlevel_0::deadlockEventCallback = new DeadlockEventPrinter(report); }
};

TEST_F(DeadlockTest, TwoPartyCycleAbortsTheYoungerRequesterAtOnceAndReportsIt) {
  install_printer();
  // T1 (older) holds L1 and waits for L2; T2 (younger) holds L2 and asks
  // for L1: T2's own request fails at once.
  w_rc_t rc1, rc2;
  xct_t *x1 = nullptr, *x2 = nullptr;
  int step = 0;
  fn_smthread t1([&] {
    x1 = begin();
    ASSERT_FALSE(lm().lock(user(1), EX).is_error());
    step = 1;
    yield_until([&] { return step == 2; });
    rc1 = lm().lock(user(2), EX);
    end(x1);
  });
  fn_smthread t2([&] {
    yield_until([&] { return step == 1; });
    x2 = begin();
    ASSERT_FALSE(lm().lock(user(2), EX).is_error());
    step = 2;
    yield_until([&] { return x1->lock_info()->waiting() != nullptr; });
    rc2 = lm().lock(user(1), EX);
    EXPECT_EQ(rc2.err_num(), eDEADLOCK);
    // T1 still waits until T2 gives L2 up.
    EXPECT_NE(x1->lock_info()->waiting(), nullptr);
    end(x2);
  });
  run_together({&t1, &t2});
  EXPECT_FALSE(rc1.is_error());
  EXPECT_EQ(rc2.err_num(), eDEADLOCK);
  // The search started at T2 and closed the cycle at T2.
  EXPECT_EQ(report.str(), "LOCAL DEADLOCK DETECTED:\n CYCLE:\n" + cycle_line(true, x2, user(1)) +
                              cycle_line(false, x1, user(2)) + " XCT WHICH CAUSED CYCLE:  " +
                              tid_text(x2) + "\n SELECTED VICTIM:         " + tid_text(x2) + "\n");
}

TEST_F(DeadlockTest, YoungerWaiterIsWokenAsVictimAndTheRequesterWaitsOn) {
  install_printer();
  // T1 (younger) holds L1 and waits for L2; T2 (older) holds L2 and asks
  // for L1: T1's wait ends with the error, T2 is granted once T1 releases.
  int step = 0;
  xct_t *x1 = nullptr, *x2 = nullptr;
  w_rc_t rc1, rc2;
  fn_smthread t2([&] {
    x2 = begin();
    yield_until([&] { return step == 1; });
    ASSERT_FALSE(lm().lock(user(2), EX).is_error());
    step = 2;
    yield_until([&] { return x1->lock_info()->waiting() != nullptr; });
    rc2 = lm().lock(user(1), EX);
    EXPECT_EQ(held(user(1), x2), EX);
    end(x2);
  });
  fn_smthread t1([&] {
    yield_until([&] { return x2 != nullptr; });
    x1 = begin();
    ASSERT_FALSE(lm().lock(user(1), EX).is_error());
    step = 1;
    yield_until([&] { return step == 2; });
    rc1 = lm().lock(user(2), EX);
    EXPECT_EQ(held(user(2), x1), NL);
    // T2 still waits for L1 until T1 gives it up.
    EXPECT_NE(x2->lock_info()->waiting(), nullptr);
    EXPECT_EQ(holders(user(1)), 1);
    end(x1);
  });
  run_together({&t2, &t1});
  EXPECT_EQ(rc1.err_num(), eDEADLOCK);
  EXPECT_FALSE(rc2.is_error());
  EXPECT_EQ(report.str(), "LOCAL DEADLOCK DETECTED:\n CYCLE:\n" + cycle_line(true, x2, user(1)) +
                              cycle_line(false, x1, user(2)) + " XCT WHICH CAUSED CYCLE:  " +
                              tid_text(x2) + "\n SELECTED VICTIM:         " + tid_text(x1) + "\n");
}

TEST_F(DeadlockTest, ThreePartyCycleIsReportedWithThreeSteps) {
  install_printer();
  xct_t* x[3] = {nullptr, nullptr, nullptr};
  w_rc_t rc[3];
  int holding = 0;
  std::unique_ptr<fn_smthread> t[3];
  for (int i = 0; i < 3; i++) {
    t[i] = std::make_unique<fn_smthread>([&, i] {
      yield_until([&] { return i == 0 || x[i - 1] != nullptr; });
      x[i] = begin();
      ASSERT_FALSE(lm().lock(user(uint16_t(i + 1)), EX).is_error());
      holding++;
      yield_until([&] { return holding == 3; });
      // T1 and T2 wait in order; T3 closes the cycle.
      if (i > 0) yield_until([&] { return x[i - 1]->lock_info()->waiting() != nullptr; });
      rc[i] = lm().lock(user(uint16_t((i + 1) % 3 + 1)), EX);
      end(x[i]);
    });
    ASSERT_FALSE(t[i]->fork().is_error());
  }
  for (auto& th : t) ASSERT_FALSE(th->wait().is_error());
  EXPECT_FALSE(rc[0].is_error());
  EXPECT_FALSE(rc[1].is_error());
  EXPECT_EQ(rc[2].err_num(), eDEADLOCK);
  EXPECT_EQ(report.str(), "LOCAL DEADLOCK DETECTED:\n CYCLE:\n" + cycle_line(true, x[2], user(1)) +
                              cycle_line(false, x[0], user(2)) + cycle_line(false, x[1], user(3)) +
                              " XCT WHICH CAUSED CYCLE:  " + tid_text(x[2]) +
                              "\n SELECTED VICTIM:         " + tid_text(x[2]) + "\n");
}

// T1 holds UD, T2 waits for SH on it (an SH request is blocked by a granted
// UD); when T1 then waits for a lock T2 holds, T1's check finds the cycle.
TEST_F(DeadlockTest, SharedRequestBlockedByUpdateCloses) {
  xct_t *x1 = nullptr, *x2 = nullptr;
  w_rc_t rc1, rc2;
  int step = 0;
  fn_smthread t1([&] {
    x1 = begin();
    ASSERT_FALSE(lm().lock(user(1), UD).is_error());
    step = 1;
    yield_until([&] { return step == 2 && x2->lock_info()->waiting() != nullptr; });
    rc1 = lm().lock(user(2), EX);
    end(x1);
  });
  fn_smthread t2([&] {
    yield_until([&] { return step == 1; });
    x2 = begin();
    ASSERT_FALSE(lm().lock(user(2), EX).is_error());
    step = 2;
    rc2 = lm().lock(user(1), SH);
    end(x2);
  });
  run_together({&t1, &t2});
  // T2 is younger: woken as the victim; T1 then gets L2.
  EXPECT_EQ(rc2.err_num(), eDEADLOCK);
  EXPECT_FALSE(rc1.is_error());
}

// Two SH holders both ask for EX: the second conversion closes the cycle;
// without a callback nothing is reported and the younger converter loses.
TEST_F(DeadlockTest, TwoConversionsWithoutCallback) {
  xct_t *x1 = nullptr, *x2 = nullptr;
  w_rc_t rc1, rc2;
  int step = 0;
  fn_smthread t1([&] {
    x1 = begin();
    ASSERT_FALSE(lm().lock(user(1), SH).is_error());
    step = 1;
    yield_until([&] { return step == 2; });
    rc1 = lm().lock(user(1), EX);
    EXPECT_EQ(held(user(1), x1), EX);
    end(x1);
    step = 3;
  });
  fn_smthread t2([&] {
    yield_until([&] { return step == 1; });
    x2 = begin();
    ASSERT_FALSE(lm().lock(user(1), SH).is_error());
    step = 2;
    yield_until([&] { return x1->lock_info()->waiting() != nullptr; });
    rc2 = lm().lock(user(1), EX);
    // A converting victim keeps its old mode.
    EXPECT_EQ(held(user(1), x2), SH);
    end(x2);
  });
  run_together({&t1, &t2});
  EXPECT_EQ(rc2.err_num(), eDEADLOCK);
  EXPECT_FALSE(rc1.is_error());
  EXPECT_EQ(smlevel_0::deadlockEventCallback, nullptr);
}

// ------------------------------------------------------------- printer

TEST_F(LockTest, PrinterTellsOfAKilledGlobalTransaction) {
  std::ostringstream o;
  DeadlockEventPrinter p(o);
  in_xct([&](xct_t* x) {
    ASSERT_FALSE(x->enter2pc(gtid_t("g7")).is_error());
    p.KillingGlobalXct(x, user(1));
    std::ostringstream g;
    x->gtid()->print(g);
    EXPECT_EQ(o.str(), "GLOBAL DEADLOCK DETECTED:\n KILLING local xct " + tid_text(x) +
                           " (global id " + g.str() + " was holding lock L(u1(1))\n");
  });
}

TEST(DeadlockEventPrinter, GlobalEvents) {
  std::ostringstream o;
  DeadlockEventPrinter p(o);
  w_list_t<GtidElem> none(GtidElem::link_offset());
  p.GlobalDeadlockDetected(none);
  EXPECT_EQ(o.str(), "GLOBAL DEADLOCK DETECTED:\n PARTICIPANT LIST:\n");

  o.str("");
  gtid_t g;
  std::memcpy(g.data_at_offset(0), "ab", 2);
  g.set_length(2);
  w_list_t<GtidElem> two(GtidElem::link_offset());
  two.append(new GtidElem(g));
  two.append(new GtidElem(g));
  p.GlobalDeadlockDetected(two);
  EXPECT_TRUE(two.is_empty());
  std::ostringstream gt;
  g.print(gt);
  EXPECT_EQ(o.str(), "GLOBAL DEADLOCK DETECTED:\n PARTICIPANT LIST:\n  " + gt.str() + "\n  " +
                         gt.str() + "\n");

  o.str("");
  p.GlobalDeadlockVictimSelected(g);
  EXPECT_EQ(o.str(), "GLOBAL DEADLOCK DETECTED:\n SELECTING VICTIM: " + gt.str() + "\n");
}

}  // namespace lock_m_tests
}  // namespace
