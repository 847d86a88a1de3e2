// Record pins over a real volume, buffer pool, lock manager and log: small
// records and the pieces of large ones, start offsets, lock and latch modes,
// re-pins, conditional pins, and changes made through a pin. Every test
// ends with no page left fixed.
#include "interface/pin.h"

#include <gtest/gtest.h>

#include <string>

#include "testing/pin_test_env.h"

namespace {
namespace pin_tests {

using pin_testing::pattern;
using pin_testing::rec_world;

constexpr uint32_t kPiece = 8116;

class Pin : public ::testing::Test {
 protected:
  void TearDown() override { EXPECT_EQ(rec_world::fixed_frames(), 0u); }

  // Runs body in a transaction of its own, whose lock requests time out
  // after 20 ms, while another transaction holds held locked SH, and with
  // keep_pinned also pinned, so its page stays latched.
  static void beside_a_share_holder(const rid_t& held, bool keep_pinned,
                                    const std::function<void()>& body) {
    bool holder_ready = false, body_done = false;
    fn_smthread holder([&] {
      W_COERCE(os_m::begin_xct());
      {
        pin_i p;
        W_COERCE(p.pin(held, 0, SH));
        if (!keep_pinned) p.unpin();
        holder_ready = true;
        while (!body_done) sthread_t::yield();
      }
      W_COERCE(os_m::commit_xct());
    });
    fn_smthread other([&] {
      while (!holder_ready) sthread_t::yield();
      W_COERCE(os_m::begin_xct(timeout_in_ms(20)));
      body();
      body_done = true;
      W_COERCE(os_m::commit_xct());
    });
    run_together({&holder, &other});
  }
  std::string piece(pin_i& p) {
    const char* b = p.body();
    return b ? std::string(b, p.length()) : std::string();
  }

  rec_world w;
};

TEST_F(Pin, SmallRecordIsReadInPlace) {
  const std::string body = pattern(100);
  const rid_t rid = w.committed("hdr", body);
  w.in_xct([&] {
    const uint64_t pins = smthread_t::running_stats().rec_pin_cnt;
    pin_i p;
    EXPECT_FALSE(p.pinned());
    EXPECT_EQ(p.body(), nullptr);
    EXPECT_EQ(p.hdr(), nullptr);
    EXPECT_EQ(p.hdr_page_data(), nullptr);
    ASSERT_FALSE(p.pin(rid, 0, SH).is_error());
    EXPECT_EQ(smthread_t::running_stats().rec_pin_cnt, pins + 1);
    EXPECT_TRUE(p.pinned());
    EXPECT_TRUE(p.pinned_all());
    EXPECT_TRUE(p.is_small());
    EXPECT_FALSE(p.is_large());
    EXPECT_EQ(p.large_impl(), -1);
    EXPECT_EQ(p.rid(), rid);
    EXPECT_EQ(p.hdr_size(), 3u);
    EXPECT_EQ(std::string(p.hdr(), 3), "hdr");
    EXPECT_EQ(p.body_size(), 100u);
    EXPECT_EQ(p.start_byte(), 0u);
    EXPECT_EQ(p.length(), 100u);
    EXPECT_EQ(piece(p), body);
    EXPECT_EQ(p.body_cond(), p.body());
    // In place: the body lies on the header page's frame.
    const char* frame = p.hdr_page_data();
    ASSERT_NE(frame, nullptr);
    EXPECT_GT(p.body(), frame);
    EXPECT_LT(p.body(), frame + 8192);
    uint32_t first = 7;
    EXPECT_EQ(p.page_containing(50, first), rid.pid);
    EXPECT_EQ(first, 0u);
    EXPECT_EQ(p.lock_mode(), SH);
    EXPECT_EQ(w.held(lockid_t(rid)), SH);
    EXPECT_EQ(p._hdr_page().latch_mode(), LATCH_SH);

    const uint64_t unpins = smthread_t::running_stats().rec_unpin_cnt;
    p.unpin();
    EXPECT_EQ(smthread_t::running_stats().rec_unpin_cnt, unpins + 1);
    EXPECT_FALSE(p.pinned());
    EXPECT_EQ(p.body(), nullptr);
    // What repin needs survives.
    EXPECT_EQ(p.rid(), rid);
    EXPECT_EQ(p.lock_mode(), SH);
    p.unpin();  // nothing pinned: nothing counted
    EXPECT_EQ(smthread_t::running_stats().rec_unpin_cnt, unpins + 1);
  });
}

TEST_F(Pin, LargeRecordIsExposedOnePieceAtATime) {
  w.in_xct([&] {
    const std::string body = pattern(3 * kPiece + 100, 1);
    const rid_t rid = w.create("h", body);
    struct {
      uint32_t start, want_start, want_len;
    } cases[] = {
        {0, 0, kPiece},
        {1, 0, kPiece},
        {kPiece - 1, 0, kPiece},
        {kPiece, kPiece, kPiece},
        {10000, kPiece, kPiece},
        {3 * kPiece, 3 * kPiece, 100},
        {3 * kPiece + 99, 3 * kPiece, 100},
    };
    pin_i p;
    for (const auto& c : cases) {
      SCOPED_TRACE(c.start);
      ASSERT_FALSE(p.pin(rid, c.start, SH).is_error());
      EXPECT_TRUE(p.is_large());
      EXPECT_EQ(p.large_impl(), 0);
      EXPECT_EQ(p.body_size(), body.size());
      EXPECT_EQ(p.start_byte(), c.want_start);
      EXPECT_EQ(p.length(), c.want_len);
      EXPECT_EQ(p.pinned_all(), false);
      EXPECT_EQ(piece(p), body.substr(c.want_start, c.want_len));
      EXPECT_TRUE(p.flags() & pin_i::pin_lg_data_pinned);
    }
    // Walk from 10000 to the end.
    ASSERT_FALSE(p.pin(rid, 10000, SH).is_error());
    bool eof = true;
    ASSERT_FALSE(p.next_bytes(eof).is_error());
    EXPECT_FALSE(eof);
    EXPECT_EQ(p.start_byte(), 2 * kPiece);
    EXPECT_EQ(p.length(), kPiece);
    // The new piece's page is fixed only when asked for.
    EXPECT_FALSE(p.flags() & pin_i::pin_lg_data_pinned);
    EXPECT_EQ(piece(p), body.substr(2 * kPiece, kPiece));
    ASSERT_FALSE(p.next_bytes(eof).is_error());
    EXPECT_FALSE(eof);
    EXPECT_EQ(p.start_byte(), 3 * kPiece);
    EXPECT_EQ(p.length(), 100u);
    EXPECT_EQ(piece(p), body.substr(3 * kPiece));
    ASSERT_FALSE(p.next_bytes(eof).is_error());
    EXPECT_TRUE(eof);
    EXPECT_EQ(p.start_byte(), 3 * kPiece);
    EXPECT_EQ(p.length(), 100u);
    EXPECT_EQ(piece(p), body.substr(3 * kPiece));

    uint32_t first = 0;
    const lpid_t data_page = p.page_containing(kPiece + 5, first);
    EXPECT_EQ(first, kPiece);
    EXPECT_EQ(data_page.store(), w.lgid.store);
  });
}

TEST_F(Pin, RecordOfExactlyTwoPiecesEndsAfterTheSecond) {
  w.in_xct([&] {
    const std::string body = pattern(2 * kPiece, 2);
    const rid_t rid = w.create("", body);
    pin_i p;
    ASSERT_FALSE(p.pin(rid, 0, SH).is_error());
    EXPECT_EQ(p.length(), kPiece);
    bool eof = true;
    ASSERT_FALSE(p.next_bytes(eof).is_error());
    EXPECT_FALSE(eof);
    EXPECT_EQ(p.start_byte(), kPiece);
    EXPECT_EQ(p.length(), kPiece);
    EXPECT_EQ(piece(p), body.substr(kPiece));
    ASSERT_FALSE(p.next_bytes(eof).is_error());
    EXPECT_TRUE(eof);
  });
}

// Slot 0 holds the file page's own header: pinned, it holds the page but
// exposes no body.
TEST_F(Pin, PageHeaderSlotIsPinnedHeaderOnly) {
  const rid_t rid = w.committed("h", pattern(40));
  w.in_xct([&] {
    pin_i p;
    ASSERT_FALSE(p.pin(rid_t(rid.pid, 0), 0, NL).is_error());
    EXPECT_TRUE(p.pinned());
    EXPECT_TRUE(p.flags() & pin_i::pin_hdr_only);
    EXPECT_EQ(p.body(), nullptr);
    EXPECT_EQ(p.body_cond(), nullptr);
    EXPECT_EQ(p.length(), 0u);
    EXPECT_NE(p.hdr_page_data(), nullptr);
    // The record beside it on the same page, without a lock, keeps the page.
    const uint64_t pins = smthread_t::me()->thread_stats().rec_pin_cnt;
    ASSERT_FALSE(p.pin(rid, 0, NL).is_error());
    EXPECT_EQ(smthread_t::me()->thread_stats().rec_pin_cnt, pins);
    EXPECT_FALSE(p.flags() & pin_i::pin_hdr_only);
    EXPECT_EQ(piece(p), pattern(40));
  });
}

TEST_F(Pin, StartAtOrPastTheBodyIsRefusedAndLeavesThePinEmpty) {
  w.in_xct([&] {
    const rid_t small = w.create("h", pattern(100));
    const rid_t empty = w.create("h", "");
    const rid_t large = w.create("h", pattern(kPiece + 10));
    pin_i p;
    ASSERT_FALSE(p.pin(small, 0, SH).is_error());
    EXPECT_EQ(p.pin(small, 100, SH).err_num(), eBADSTART);
    EXPECT_FALSE(p.pinned());
    EXPECT_EQ(p.pin(small, 5000, SH).err_num(), eBADSTART);
    EXPECT_EQ(p.pin(large, kPiece + 10, SH).err_num(), eBADSTART);
    EXPECT_FALSE(p.pinned());
    EXPECT_FALSE(p.pin(small, 99, SH).is_error());
    ASSERT_FALSE(p.pin(empty, 0, SH).is_error());
    EXPECT_TRUE(p.pinned_all());
    EXPECT_EQ(p.length(), 0u);
    // A slot that holds no record.
    rid_t gone = small;
    gone.slot = 40;
    EXPECT_EQ(p.pin(gone, 0, SH).err_num(), eBADSLOTNUMBER);
    EXPECT_FALSE(p.pinned());
    // Pages that are not the store's, or no pages at all, are refused
    // before anything is read.
    for (uint32_t page : {1u, 100000u}) {
      rid_t nowhere = small;
      nowhere.pid.page = page;
      EXPECT_EQ(p.pin(nowhere, 0, SH).err_num(), eBADPID) << page;
      EXPECT_FALSE(p.pinned());
    }
    rid_t other_store = small;
    other_store.pid._stid.store = w.lgid.store;
    EXPECT_EQ(p.pin(other_store, 0, SH).err_num(), eBADPID);
  });
}

TEST_F(Pin, ModesOutsideTheAcceptedSetAreRefusedWithNothingChanged) {
  w.in_xct([&] {
    const rid_t rid = w.create("h", pattern(40));
    pin_i p;
    ASSERT_FALSE(p.pin(rid, 0, SH).is_error());
    for (lock_mode_t m : {IS, IX, SIX}) {
      EXPECT_EQ(p.pin(rid, 0, m).err_num(), eBADLOCKMODE);
      EXPECT_TRUE(p.pinned());
      EXPECT_EQ(p.repin(m).err_num(), eBADLOCKMODE);
    }
    EXPECT_EQ(p.repin(NL).err_num(), eBADLOCKMODE);
    EXPECT_TRUE(p.pinned());
    bool pinned = true;
    EXPECT_EQ(p.pin_cond(rid, 0, pinned, false, NL).err_num(), eBADLOCKMODE);
    EXPECT_EQ(p.lock_mode(), SH);
  });
}

TEST_F(Pin, LockModesAndTheLatchesTheyBring) {
  const rid_t a = w.committed("h", pattern(40));
  const rid_t b = w.committed("h", pattern(40));
  const rid_t c = w.committed("h", pattern(40));
  w.in_xct([&] {
    pin_i p;
    ASSERT_FALSE(p.pin(a, 0, UD).is_error());
    EXPECT_EQ(w.held(lockid_t(a)), UD);
    EXPECT_EQ(p._hdr_page().latch_mode(), LATCH_SH);
    ASSERT_FALSE(p.pin(b, 0, EX).is_error());
    EXPECT_EQ(w.held(lockid_t(b)), EX);
    EXPECT_EQ(p.lock_mode(), EX);
    EXPECT_EQ(p._hdr_page().latch_mode(), LATCH_EX);
    // Without a lock: the record is not locked, and the pin knows it.
    ASSERT_FALSE(p.pin(c, 0, NL).is_error());
    EXPECT_EQ(w.held(lockid_t(c)), NL);
    EXPECT_EQ(p.lock_mode(), NL);
    // So a share re-pin takes the lock.
    ASSERT_FALSE(p.repin(SH).is_error());
    EXPECT_EQ(w.held(lockid_t(c)), SH);
    EXPECT_EQ(p.lock_mode(), SH);
    EXPECT_TRUE(p.pinned());
    // Upgrading in place: still pinned, now latched EX.
    ASSERT_FALSE(p.repin(EX).is_error());
    EXPECT_EQ(w.held(lockid_t(c)), EX);
    EXPECT_EQ(p._hdr_page().latch_mode(), LATCH_EX);
    EXPECT_TRUE(p.pinned());
    // A weaker re-pin keeps what is held.
    ASSERT_FALSE(p.repin(SH).is_error());
    EXPECT_EQ(p.lock_mode(), EX);
    // An unpinned pin is pinned again by repin.
    p.unpin();
    ASSERT_FALSE(p.repin(SH).is_error());
    EXPECT_TRUE(p.pinned());
    EXPECT_EQ(p.rid(), c);
    EXPECT_EQ(p.body_size(), 40u);
  });
}

TEST_F(Pin, UnlockedPinOfTheSameRecordKeepsTheModeKnownForIt) {
  const rid_t a = w.committed("h", pattern(40));
  const rid_t b = w.committed("h", pattern(40));
  w.in_xct([&] {
    pin_i p;
    ASSERT_FALSE(p.pin(a, 0, EX).is_error());
    ASSERT_FALSE(p.pin(a, 0, NL).is_error());
    EXPECT_EQ(p.lock_mode(), EX);
    // Another record pinned without a lock is not taken as locked EX.
    ASSERT_FALSE(p.pin(b, 0, NL).is_error());
    EXPECT_EQ(p.lock_mode(), NL);
    ASSERT_FALSE(p.repin(EX).is_error());
    EXPECT_EQ(w.held(lockid_t(b)), EX);
  });
}

TEST_F(Pin, UnlockedPinOnTheSamePageKeepsThePageFixed) {
  w.in_xct([&] {
    const rid_t a = w.create("h", pattern(40));
    const rid_t b = w.create("h", pattern(40));
    ASSERT_EQ(a.pid, b.pid);
    pin_i p;
    ASSERT_FALSE(p.pin(a, 0, SH).is_error());
    const uint64_t pins = smthread_t::running_stats().rec_pin_cnt;
    const uint64_t unpins = smthread_t::running_stats().rec_unpin_cnt;
    ASSERT_FALSE(p.pin(b, 0, NL).is_error());
    EXPECT_EQ(smthread_t::running_stats().rec_pin_cnt, pins);
    EXPECT_EQ(smthread_t::running_stats().rec_unpin_cnt, unpins);
    EXPECT_EQ(p.rid(), b);
    // A locking pin lets go of the page first, so it never waits under a
    // latch.
    ASSERT_FALSE(p.pin(a, 0, SH).is_error());
    EXPECT_EQ(smthread_t::running_stats().rec_pin_cnt, pins + 1);
    EXPECT_EQ(smthread_t::running_stats().rec_unpin_cnt, unpins + 1);
  });
}

TEST_F(Pin, OutsideATransactionTheFrameRefuses) {
  const rid_t rid = w.committed("h", pattern(40));
  run_in_smthread([&] {
    pin_i p;
    EXPECT_EQ(p.pin(rid, 0, SH).err_num(), eNOTRANS);
    EXPECT_FALSE(p.pinned());
    bool eof = false;
    EXPECT_EQ(p.next_bytes(eof).err_num(), eNOTRANS);
  });
}

TEST_F(Pin, ConditionalPinOnlyIfCachedNeverReadsAPage) {
  const rid_t rid = w.committed("h", pattern(40));
  run_in_smthread([&] {
    W_COERCE(bf_m::force_all(true));
    ASSERT_FALSE(bf_m::has_frame(rid.pid));
    ASSERT_FALSE(os_m::begin_xct().is_error());
    pin_i p;
    bool pinned = true;
    ASSERT_FALSE(p.pin_cond(rid, 0, pinned, true, SH).is_error());
    EXPECT_FALSE(pinned);
    EXPECT_FALSE(p.pinned());
    EXPECT_FALSE(bf_m::has_frame(rid.pid));
    EXPECT_EQ(rec_world::fixed_frames(), 0u);
    // Without the condition the page is read.
    ASSERT_FALSE(p.pin_cond(rid, 0, pinned, false, SH).is_error());
    EXPECT_TRUE(pinned);
    EXPECT_EQ(rec_world::fixed_frames(), 1u);
    p.unpin();
    ASSERT_FALSE(p.pin_cond(rid, 0, pinned, true, EX).is_error());
    EXPECT_TRUE(pinned);
    EXPECT_EQ(w.held(lockid_t(rid)), EX);
    // Only the pin's own fix is left.
    EXPECT_EQ(rec_world::fixed_frames(), 1u);
    p.unpin();
    ASSERT_FALSE(os_m::commit_xct().is_error());
  });
}

TEST_F(Pin, ConditionalPinBySerialFindsTheRecordOnItsPage) {
  w.in_xct([&] {
    const serial_t s1(11, false), s2(12, false), other(13, false);
    const lvid_t lvid(9, 3);
    w.create("h", pattern(40), 0, s1);
    const rid_t r2 = w.create("h", pattern(50), 0, s2);
    pin_i p;
    bool pinned = false;
    ASSERT_FALSE(p.pin_cond(lvid, s2, 0, r2.pid, pinned, false, SH).is_error());
    EXPECT_TRUE(pinned);
    EXPECT_EQ(p.rid(), r2);
    EXPECT_EQ(p.body_size(), 50u);
    EXPECT_EQ(p.lvid(), lvid);
    EXPECT_EQ(p.serial_no(), s2);
    EXPECT_EQ(p.pin_cond(lvid, other, 0, r2.pid, pinned, false, SH).err_num(), eBADLOGICALID);
    EXPECT_FALSE(pinned);
    // A page that is no file page is refused, not fatal.
    const rid_t large = w.create("h", pattern(kPiece));
    uint32_t first = 0;
    ASSERT_FALSE(p.pin(large, 0, SH).is_error());
    const lpid_t data_page = p.page_containing(0, first);
    p.unpin();
    EXPECT_TRUE(p.pin_cond(lvid, s2, 0, data_page, pinned, false, SH).is_error());
    EXPECT_FALSE(pinned);
    // Pinning by record id forgets the logical id.
    ASSERT_FALSE(p.pin(r2, 0, SH).is_error());
    EXPECT_EQ(p.lvid(), lvid_t::null);
  });
}

TEST_F(Pin, BodyCondOfAPieceNotInThePoolIsNull) {
  const std::string body = pattern(2 * kPiece, 3);
  const rid_t rid = w.committed("h", body);
  run_in_smthread([&] {
    W_COERCE(bf_m::force_all(true));
    ASSERT_FALSE(os_m::begin_xct().is_error());
    {
      pin_i p;
      ASSERT_FALSE(p.pin(rid, kPiece, SH).is_error());
      EXPECT_EQ(p.body_cond(), nullptr);
      EXPECT_EQ(rec_world::fixed_frames(), 1u);
      const char* b = p.body();
      ASSERT_NE(b, nullptr);
      EXPECT_EQ(std::string(b, p.length()), body.substr(kPiece));
      EXPECT_EQ(p.body_cond(), b);
      p.unpin();
      ASSERT_FALSE(p.pin(rid, kPiece, SH).is_error());
      // Cached now: body_cond fixes it for the pin, and its probe is gone.
      EXPECT_NE(p.body_cond(), nullptr);
      EXPECT_EQ(rec_world::fixed_frames(), 2u);
    }
    ASSERT_FALSE(os_m::commit_xct().is_error());
  });
}

TEST_F(Pin, HeaderUpdateThroughThePin) {
  const rid_t rid = w.committed("abcdef", pattern(40));
  w.in_xct([&] {
    {
      pin_i p;
      ASSERT_FALSE(p.pin(rid, 0, SH).is_error());
      ASSERT_FALSE(p.update_rec_hdr(2, vec_t("XY", 2)).is_error());
      EXPECT_TRUE(p.pinned());
      EXPECT_EQ(std::string(p.hdr(), 6), "abXYef");
      EXPECT_EQ(w.held(lockid_t(rid)), EX);
      // The bytes must lie in the header.
      EXPECT_EQ(p.update_rec_hdr(5, vec_t("XY", 2)).err_num(), eRECUPDATESIZE);
      EXPECT_TRUE(p.pinned());
      EXPECT_EQ(std::string(p.hdr(), 6), "abXYef");
    }
    pin_i q;
    q.unpin();
    // An unpinned pin stays unpinned.
    ASSERT_FALSE(q.pin(rid, 0, SH).is_error());
    q.unpin();
    ASSERT_FALSE(q.update_rec_hdr(0, vec_t("Z", 1)).is_error());
    EXPECT_FALSE(q.pinned());
    ASSERT_FALSE(q.pin(rid, 0, SH).is_error());
    EXPECT_EQ(std::string(q.hdr(), 6), "ZbXYef");
  });
}

// A second transaction holds a share lock on the record while this one
// asks to upgrade through its pin: the request is tried without waiting,
// then waited for with no latch held, and times out.
TEST_F(Pin, RepinThatMustWaitForALockLetsGoOfThePage) {
  const rid_t rid = w.committed("h", pattern(40));
  beside_a_share_holder(rid, false, [&] {
    pin_i p;
    EXPECT_FALSE(p.pin(rid, 0, SH).is_error());
    EXPECT_TRUE(p.pinned());
    EXPECT_EQ(p.repin(EX).err_num(), eLOCKTIMEOUT);
    EXPECT_FALSE(p.pinned());
    EXPECT_EQ(p.lock_mode(), SH);
  });
}

TEST_F(Pin, ByLogicalId) {
  lid_t lid;
  rid_t rid;
  w.in_xct([&] {
    lid = w.create_logical("h", pattern(60, 5));
    ASSERT_FALSE(w.lids.lookup(lid, rid).is_error());
  });
  w.in_xct([&] {
    pin_i p;
    ASSERT_FALSE(p.pin(lid.lvid, lid.serial, 0, SH).is_error());
    EXPECT_EQ(p.rid(), rid);
    EXPECT_EQ(p.lvid(), lid.lvid);
    EXPECT_EQ(p.serial_no(), lid.serial);
    EXPECT_EQ(piece(p), pattern(60, 5));
    EXPECT_EQ(w.held(lockid_t(rid)), SH);
    EXPECT_EQ(p.pin(lid.lvid, lid.serial, 0, IX).err_num(), eBADLOCKMODE);
    EXPECT_TRUE(p.pinned());
    const serial_t unknown(777777, false);
    // An id that does not translate leaves the pin as it was.
    EXPECT_EQ(p.pin(lid.lvid, unknown, 0, SH).err_num(), eBADLOGICALID);
    EXPECT_EQ(p.rid(), rid);
    EXPECT_EQ(p.serial_no(), lid.serial);
  });
}

// The record moved while the logical-id cache still names its old place:
// the pin fails there, drops the cache entry and finds the new place.
TEST_F(Pin, StaleCachedLogicalIdIsLookedUpAfresh) {
  lid_t lid;
  rid_t old_rid, new_rid;
  w.in_xct([&] {
    w.create("h", pattern(30));  // keeps the page in use
    lid = w.create_logical("h", pattern(60, 5));
    lid_t l = lid;
    ASSERT_FALSE(w.lids.lookup(l, old_rid).is_error());
  });
  w.in_xct([&] {
    pin_i p;
    ASSERT_FALSE(p.pin(lid.lvid, lid.serial, 0, SH).is_error());
  });
  w.in_xct([&] {
    new_rid = w.create("h", pattern(70, 6), 0, lid.serial);
    ASSERT_FALSE(file_m::destroy_rec(old_rid, lid.serial).is_error());
    w.repoint_behind_cache(lid.serial, new_rid);
    // The cache still names the old place.
    lid_t l = lid;
    rid_t cached;
    ASSERT_FALSE(w.lids.lookup(l, cached).is_error());
    EXPECT_EQ(cached, old_rid);
  });
  w.in_xct([&] {
    pin_i p;
    const w_rc_t rc = p.pin(lid.lvid, lid.serial, 0, SH);
    ASSERT_FALSE(rc.is_error()) << rc;
    EXPECT_EQ(p.rid(), new_rid);
    EXPECT_EQ(piece(p), pattern(70, 6));
  });
}

// Another transaction's thread holds the page latched while this one asks
// to upgrade its record to EX: the latch upgrade would block, so the pin
// lets go of the page and waits on the page lock instead, counted as a
// conversion; the other transaction's intention lock on the page makes
// that wait time out.
TEST_F(Pin, RepinWhoseLatchUpgradeWouldBlockWaitsOnThePageLock) {
  const rid_t a = w.committed("h", pattern(40));
  const rid_t b = w.committed("h", pattern(40));
  ASSERT_EQ(a.pid, b.pid);
  beside_a_share_holder(a, true, [&] {
    pin_i p;
    EXPECT_FALSE(p.pin(b, 0, SH).is_error());
    const uint64_t cvt = smthread_t::me()->thread_stats().rec_repin_cvt;
    EXPECT_EQ(p.repin(EX).err_num(), eLOCKTIMEOUT);
    EXPECT_EQ(smthread_t::me()->thread_stats().rec_repin_cvt, cvt + 1);
    EXPECT_FALSE(p.pinned());
    // The record lock itself was granted.
    EXPECT_EQ(w.held(lockid_t(b)), EX);
  });
}

TEST(PinDeathTest, IntentionModesHaveNoLatch) {
  EXPECT_EQ(lock_to_latch(NL), LATCH_SH);
  EXPECT_EQ(lock_to_latch(SH), LATCH_SH);
  EXPECT_EQ(lock_to_latch(UD), LATCH_SH);
  EXPECT_EQ(lock_to_latch(EX), LATCH_EX);
  for (lock_mode_t m : {IS, IX, SIX}) {
    EXPECT_DEATH((void)lock_to_latch(m), "Feature is not implemented");
  }
}

// A large record's descriptor is read from the volume: a data page that is
// not the large-record store's makes body yield nothing rather than ask
// the volume for it.
TEST_F(Pin, CorruptDescriptorYieldsNoBody) {
  const rid_t rid = w.committed("h", pattern(2 * kPiece, 8));
  w.in_xct([&] {
    pin_i p;
    ASSERT_FALSE(p.pin(rid, kPiece, EX).is_error());
    ASSERT_EQ(p.large_impl(), 0);
    // First run's first page, in the page-run descriptor (byte 8).
    uint8_t* desc = p.rec()->body();
    const uint32_t saved = w_be::load32(desc + 8);
    w_be::store32(desc + 8, 100000);
    EXPECT_EQ(p.body(), nullptr);
    EXPECT_EQ(p.body_cond(), nullptr);
    w_be::store32(desc + 8, saved);
    EXPECT_NE(p.body(), nullptr);
  });
}

}  // namespace pin_tests
}  // namespace
