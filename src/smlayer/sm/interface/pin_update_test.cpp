// Record changes through a pin: overwriting in place and through the record
// calls, appending across the small and large forms, truncating under a pin
// on a later piece, and a record with a logical id that must move to grow.
// The pin ends pinned exactly when it started pinned.
#include <gtest/gtest.h>

#include <string>

#include "interface/pin.h"
#include "testing/pin_test_env.h"

namespace {
namespace pin_update_tests {

using pin_testing::pattern;
using pin_testing::rec_world;

constexpr uint32_t kPiece = 8116;

class PinUpdate : public ::testing::Test {
 protected:
  void TearDown() override { EXPECT_EQ(rec_world::fixed_frames(), 0u); }

  // The whole body read through the pin, piece by piece, from its start.
  static std::string whole(pin_i& p) {
    std::string out;
    const rid_t rid = p.rid();
    W_COERCE(p.pin(rid, 0, SH));
    for (;;) {
      out.append(p.body(), p.length());
      bool eof = false;
      W_COERCE(p.next_bytes(eof));
      if (eof) return out;
    }
  }

  rec_world w;
};

TEST_F(PinUpdate, SmallRecordIsOverwrittenInPlace) {
  const rid_t rid = w.committed("h", pattern(100));
  w.in_xct([&] {
    pin_i p;
    ASSERT_FALSE(p.pin(rid, 0, SH).is_error());
    const char* before = p.body();
    ASSERT_FALSE(p.update_rec(10, vec_t("XYZ", 3)).is_error());
    EXPECT_TRUE(p.pinned());
    EXPECT_EQ(p.body(), before);
    EXPECT_EQ(p.lock_mode(), EX);
    EXPECT_EQ(w.held(lockid_t(rid)), EX);
    EXPECT_EQ(p._hdr_page().latch_mode(), LATCH_EX);
    std::string want = pattern(100);
    want.replace(10, 3, "XYZ");
    EXPECT_EQ(std::string(p.body(), p.length()), want);
    // Up to the last byte, and not past it.
    ASSERT_FALSE(p.update_rec(99, vec_t("!", 1)).is_error());
    EXPECT_EQ(p.update_rec(100, vec_t("!", 1)).err_num(), eBADSTART);
    EXPECT_EQ(p.update_rec(98, vec_t("!!!", 3)).err_num(), eRECUPDATESIZE);
    EXPECT_TRUE(p.pinned());
    want[99] = '!';
    EXPECT_EQ(w.body(rid), want);
  });
}

TEST_F(PinUpdate, UnpinnedPinStaysUnpinned) {
  const rid_t rid = w.committed("h", pattern(100));
  w.in_xct([&] {
    pin_i p;
    ASSERT_FALSE(p.pin(rid, 0, NL).is_error());
    p.unpin();
    ASSERT_FALSE(p.update_rec(0, vec_t("AB", 2)).is_error());
    EXPECT_FALSE(p.pinned());
    EXPECT_EQ(w.held(lockid_t(rid)), EX);
    ASSERT_FALSE(p.append_rec(vec_t("CD", 2)).is_error());
    EXPECT_FALSE(p.pinned());
    ASSERT_FALSE(p.truncate_rec(1).is_error());
    EXPECT_FALSE(p.pinned());
    std::string want = pattern(100);
    want.replace(0, 2, "AB");
    want += "C";
    EXPECT_EQ(w.body(rid), want);
  });
}

TEST_F(PinUpdate, LargeRecordPieceIsOverwrittenAndPinnedAgain) {
  const std::string body = pattern(3 * kPiece, 2);
  const rid_t rid = w.committed("h", body);
  w.in_xct([&] {
    pin_i p;
    ASSERT_FALSE(p.pin(rid, kPiece + 10, SH).is_error());
    const std::string patch = pattern(300, 9);
    ASSERT_FALSE(p.update_rec(2 * kPiece - 100, vec_t(patch.data(), patch.size())).is_error());
    EXPECT_TRUE(p.pinned());
    EXPECT_EQ(p.start_byte(), kPiece);
    EXPECT_EQ(p.lock_mode(), EX);
    std::string want = body;
    want.replace(2 * kPiece - 100, 300, patch);
    EXPECT_EQ(std::string(p.body(), p.length()), want.substr(kPiece, kPiece));
    EXPECT_EQ(w.body(rid), want);
    EXPECT_EQ(p.update_rec(3 * kPiece - 1, vec_t("ab", 2)).err_num(), eRECUPDATESIZE);
    EXPECT_TRUE(p.pinned());
  });
}

TEST_F(PinUpdate, AppendGrowsASmallRecordIntoALargeOne) {
  const rid_t rid = w.committed("h", pattern(8000, 3));
  w.in_xct([&] {
    pin_i p;
    ASSERT_FALSE(p.pin(rid, 0, SH).is_error());
    ASSERT_FALSE(p.append_rec(vec_t("tail", 4)).is_error());
    EXPECT_TRUE(p.pinned());
    EXPECT_TRUE(p.is_small());
    EXPECT_EQ(p.body_size(), 8004u);
    EXPECT_EQ(std::string(p.body() + 8000, 4), "tail");
    const std::string more = pattern(5000, 4);
    ASSERT_FALSE(p.append_rec(vec_t(more.data(), more.size())).is_error());
    EXPECT_TRUE(p.pinned());
    EXPECT_TRUE(p.is_large());
    EXPECT_EQ(p.rid(), rid);
    EXPECT_EQ(p.body_size(), 13004u);
    EXPECT_EQ(whole(p), pattern(8000, 3) + "tail" + more);
  });
}

// The pin's piece lies past the shortened body: the pin moves back to the
// body's last piece instead of failing to pin again.
TEST_F(PinUpdate, TruncateUnderAPinOnALaterPiece) {
  const std::string body = pattern(3 * kPiece, 5);
  const rid_t rid = w.committed("h", body);
  w.in_xct([&] {
    pin_i p;
    ASSERT_FALSE(p.pin(rid, 2 * kPiece, SH).is_error());
    ASSERT_FALSE(p.truncate_rec(kPiece + 100).is_error());
    ASSERT_TRUE(p.pinned());
    EXPECT_EQ(p.body_size(), 2 * kPiece - 100);
    EXPECT_EQ(p.start_byte(), kPiece);
    EXPECT_EQ(p.length(), kPiece - 100);
    EXPECT_EQ(std::string(p.body(), p.length()), body.substr(kPiece, kPiece - 100));
    // A truncation that leaves the piece in the body keeps it.
    ASSERT_FALSE(p.truncate_rec(50).is_error());
    EXPECT_EQ(p.start_byte(), kPiece);
    EXPECT_EQ(p.length(), kPiece - 150);
    // Too much: refused, and the pin is pinned again.
    EXPECT_TRUE(p.truncate_rec(3 * kPiece).is_error());
    EXPECT_TRUE(p.pinned());
    EXPECT_EQ(w.body(rid), body.substr(0, 2 * kPiece - 150));
  });
}

// A full page: a record without a logical id cannot grow there; one with a
// logical id moves, and the pin follows it with its start kept.
TEST_F(PinUpdate, AppendThatDoesNotFitMovesOnlyALogicalRecord) {
  rid_t plain;
  lid_t logical;
  w.in_xct([&] {
    plain = w.create("h", pattern(2000, 1));
    logical = w.create_logical("h", pattern(2000, 2));
    // Fill the rest of the page.
    for (int i = 0; i < 200; ++i) {
      const rid_t r = w.create("h", pattern(40, i));
      if (!(r.pid == plain.pid)) break;
    }
  });
  const std::string more = pattern(3000, 7);
  w.in_xct([&] {
    pin_i p;
    ASSERT_FALSE(p.pin(plain, 0, SH).is_error());
    EXPECT_EQ(p.append_rec(vec_t(more.data(), more.size())).err_num(), eRECWONTFIT);
    EXPECT_TRUE(p.pinned());
    EXPECT_EQ(p.rid(), plain);
    EXPECT_EQ(p.body_size(), 2000u);

    ASSERT_FALSE(p.pin(logical.lvid, logical.serial, 0, SH).is_error());
    const rid_t old = p.rid();
    const w_rc_t rc = p.append_rec(vec_t(more.data(), more.size()));
    ASSERT_FALSE(rc.is_error()) << rc;
    EXPECT_TRUE(p.pinned());
    EXPECT_NE(p.rid(), old);
    EXPECT_EQ(p.start_byte(), 0u);
    EXPECT_EQ(p.lvid(), logical.lvid);
    EXPECT_EQ(p.serial_no(), logical.serial);
    EXPECT_EQ(p.body_size(), 5000u);
    EXPECT_EQ(std::string(p.body(), p.length()), pattern(2000, 2) + more);
    // The logical id names the new place.
    lid_t l = logical;
    rid_t now;
    ASSERT_FALSE(w.lids.lookup(l, now).is_error());
    EXPECT_EQ(now, p.rid());
  });
}

TEST_F(PinUpdate, OutsideATransactionNothingChanges) {
  const rid_t rid = w.committed("h", pattern(100));
  run_in_smthread([&] {
    pin_i p;
    EXPECT_EQ(p.update_rec(0, vec_t("x", 1)).err_num(), eNOTRANS);
    EXPECT_EQ(p.append_rec(vec_t("x", 1)).err_num(), eNOTRANS);
    EXPECT_EQ(p.truncate_rec(1).err_num(), eNOTRANS);
    EXPECT_EQ(p.update_rec_hdr(0, vec_t("x", 1)).err_num(), eNOTRANS);
  });
  w.in_xct([&] { EXPECT_EQ(w.body(rid), pattern(100)); });
}

}  // namespace pin_update_tests
}  // namespace
