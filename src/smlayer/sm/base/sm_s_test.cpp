// Text forms of page, record and short record ids: writing them, and reading
// them back from text that comes from outside the process; LSN arithmetic,
// page-id order and hashing, and the conversions between the id types.
#include "base/sm_s.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace {
namespace sm_s_tests {

// Checks the text forms of the id types, the arithmetic and order of log positions, and the
// conversions between ids. Table-driven cases parse a string into a value preset with known
// numbers, then compare both the stream's state and the value. That way a field the reader left
// alone can be told from one it wrote. Writing is checked through a small helper that returns what
// operator<< prints.
template <typename T>
std::string text(const T& v) {
  std::ostringstream o;
  o << v;
  return o.str();
}

enum class state { good, bad, fail };

// fail() is also true when badbit is set, so bad() has to be asked first. The end-of-file bit
// alone still counts as good.
state state_of(const std::istream& is) {
  if (is.bad()) return state::bad;
  if (is.fail()) return state::fail;
  return state::good;
}

TEST(IdText, WrittenInDecimalWithoutPadding) {
  EXPECT_EQ(text(lpid_t(vid_t(1), 5, 120)), "p(1.5.120)");
  EXPECT_EQ(text(rid_t(lpid_t(vid_t(1), 5, 120), 3)), "r(1.5.120.3)");
  // The extremes of the fields: volume and store print unsigned, and only the slot carries a sign.
  EXPECT_EQ(text(rid_t(lpid_t(vid_t(65535), 4294967295u, 0), -32768)),
            "r(65535.4294967295.0.-32768)");
  EXPECT_EQ(text(extid_t(vid_t(1), 25)), "x(1.25)");
  // The constructor takes the page first, but the text puts store 5 before page 120.
  EXPECT_EQ(text(shrid_t{120, 5, 3}), "sr(5.120.3)");
}

TEST(IdText, PageIdReading) {
  struct {
    const char* in;
    state st;
    uint16_t vol;
    uint32_t store, page;
  } cases[] = {
      {"p(1.5.120)", state::good, 1, 5, 120},
      {"p( 1 . 5 . 120 )", state::good, 1, 5, 120},
      // Wrong punctuation: the numbers are taken, the stream goes bad.
      {"q(1.5.120)", state::bad, 1, 5, 120},
      {"p(1,5.120)", state::bad, 1, 5, 120},
      // A failure keeps what was read before it and leaves the rest alone.
      {"p(1.5.", state::fail, 1, 5, 9},
      {"p(70000.5.120)", state::fail, 7, 8, 9},
      {"p(1.-5.120)", state::fail, 1, 8, 9},
      {"p(1.5.4294967296)", state::fail, 1, 5, 9},
      {"", state::fail, 7, 8, 9},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    std::istringstream is(c.in);
    // None of the inputs contains 7, 8 or 9 as a field, so such a number in the result was never
    // overwritten. In "p(70000.5.120)" the volume exceeds 16 bits, and the failed stream then
    // leaves store and page alone too.
    lpid_t p(vid_t(7), 8, 9);
    is >> p;
    EXPECT_EQ(state_of(is), c.st);
    EXPECT_EQ(p, lpid_t(vid_t(c.vol), c.store, c.page));
  }
}

TEST(IdText, RecordIdReading) {
  struct {
    const char* in;
    state st;
    rid_t want;
  } cases[] = {
      {"r(1.5.120.3)", state::good, rid_t(lpid_t(vid_t(1), 5, 120), 3)},
      {"r(1.5.120.-32768)", state::good, rid_t(lpid_t(vid_t(1), 5, 120), -32768)},
      {"r(1.5.120.32767)", state::good, rid_t(lpid_t(vid_t(1), 5, 120), 32767)},
      {"r(1.5.120.32768)", state::fail, rid_t(lpid_t(vid_t(1), 5, 120), 4)},
      {"r(1.5.120.- 3)", state::fail, rid_t(lpid_t(vid_t(1), 5, 120), 4)},
      {"r(1.5.120:3)", state::bad, rid_t(lpid_t(vid_t(1), 5, 120), 3)},
      {"p(1.5.120.3)", state::bad, rid_t(lpid_t(vid_t(1), 5, 120), 3)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    std::istringstream is(c.in);
    // Slot 4 appears in no input. 32768 is accepted only behind a minus sign, so
    // "r(1.5.120.32768)" fails and keeps slot 4, while the page id before it has been replaced.
    rid_t r(lpid_t(vid_t(7), 8, 9), 4);
    is >> r;
    EXPECT_EQ(state_of(is), c.st);
    EXPECT_EQ(r, c.want);
  }
}

TEST(IdText, ShortRecordIdReadsStoreBeforePage) {
  std::istringstream is("sr(5.120.3) sr( 6 . 7 . -2 ) s(1.2.3)");
  shrid_t s;
  is >> s;
  EXPECT_EQ(state_of(is), state::good);
  EXPECT_EQ(s, (shrid_t{120, 5, 3}));
  EXPECT_EQ(text(s), "sr(5.120.3)");
  is >> s;
  EXPECT_EQ(state_of(is), state::good);
  EXPECT_EQ(s, (shrid_t{7, 6, -2}));
  // "s(" then "1" where '(' is due: the punctuation is wrong.
  is >> s;
  // The three punctuation reads take "s", "(" and "1", so the store number meets "." and fails.
  EXPECT_TRUE(is.fail());
}

TEST(Lsn, Distance) {
  const struct {
    lsn_t a, b;
    int32_t d;
  } cases[] = {
      {lsn_t(2, 100), lsn_t(2, 40), 60},  {lsn_t(2, 40), lsn_t(2, 100), -60},
      {lsn_t(2, 100), lsn_t(3, 40), 100},  // b in the next partition
      {lsn_t(3, 100), lsn_t(2, 40), -1},  {lsn_t(5, 100), lsn_t(2, 40), -1},
      {lsn_t(7, 0), lsn_t(7, 0), 0},
  };
  // Within a partition the offsets subtract modulo 2^32, so 40 - 100 comes out as -60. With b one
  // partition ahead, its offset 40 plays no part and the result is 100.
  for (const auto& c : cases) EXPECT_EQ(c.a - c.b, c.d) << c.a << " - " << c.b;
}

TEST(Lsn, IncrementCarriesAndAdvanceNeverDoes) {
  lsn_t l(1, 0xFFFFFFFF);
  l.increment();
  EXPECT_EQ(l, lsn_t(2, 0));
  l.increment();
  EXPECT_EQ(l, lsn_t(2, 1));
  lsn_t a(4, 0xFFFFFFF0);
  // 0xFFFFFFF0 + 0x20 wraps to 0x10 and the partition stays 4; stepping back by 0x11 wraps the
  // other way.
  a.advance(0x20);
  EXPECT_EQ(a, lsn_t(4, 0x10));
  a.advance(-0x11);
  EXPECT_EQ(a, lsn_t(4, 0xFFFFFFFF));
  // Only the partition number decides, so offset 5 in partition 0 is still unset.
  EXPECT_FALSE(static_cast<bool>(lsn_t(0, 5)));
  EXPECT_TRUE(static_cast<bool>(lsn_t(1, 0)));
  EXPECT_EQ(lsn_t::max, lsn_t(0x7FFFFFFF, 0x7FFFFFFF));
  EXPECT_LT(lsn_t(0x7FFFFFFF, 0x7FFFFFFE), lsn_t::max);
}

TEST(LsnDeathTest, IncrementIntoTheLastPartitionIsFatal) {
  // The offset wraps to 0 and the partition becomes 0xFFFFFFFF, the value increment() asserts
  // against.
  lsn_t l(0xFFFFFFFE, 0xFFFFFFFF);
  EXPECT_DEATH(l.increment(), "assertion failed");
}

TEST(Lsn, Reading) {
  const struct {
    const char* in;
    bool ok;
    lsn_t want;
  } cases[] = {
      {"3.8192", true, lsn_t(3, 8192)},
      {" 3 : 8192", true, lsn_t(3, 8192)},
      {"4294967295x4294967295", true, lsn_t(0xFFFFFFFF, 0xFFFFFFFF)},
      {"3.", false, lsn_t(9, 9)},
      {"4294967296.1", false, lsn_t(9, 9)},
      {"-1.2", false, lsn_t(9, 9)},
      {"", false, lsn_t(9, 9)},
  };
  for (const auto& c : cases) {
    std::istringstream is(c.in);
    // Unlike a page id, an lsn is assigned only after both numbers are read: "3." leaves 9.9
    // whole, without the 3.
    lsn_t l(9, 9);
    is >> l;
    EXPECT_EQ(!is.fail(), c.ok) << c.in;
    EXPECT_EQ(l, c.want) << c.in;
  }
  std::istringstream round(text(lsn_t(12, 34)));
  lsn_t back;
  round >> back;
  EXPECT_EQ(back, lsn_t(12, 34));
}

TEST(PageId, OrderOnlyWithinAStore) {
  const vid_t v(3);
  EXPECT_FALSE(lpid_t(v, 5, 10) <= lpid_t(v, 6, 20));
  EXPECT_FALSE(lpid_t(v, 5, 10) >= lpid_t(v, 6, 20));
  EXPECT_FALSE(lpid_t(v, 5, 10) <= lpid_t(vid_t(4), 5, 20));
  EXPECT_TRUE(lpid_t(v, 5, 10) <= lpid_t(v, 5, 10));
  EXPECT_TRUE(lpid_t(v, 5, 10) >= lpid_t(v, 5, 10));
  // Page numbers compare unsigned; as a signed number 0xFFFFFFFF would sort below 10.
  EXPECT_TRUE(lpid_t(v, 5, 10) <= lpid_t(v, 5, 0xFFFFFFFF));
  EXPECT_FALSE(lpid_t(v, 5, 0xFFFFFFFF) <= lpid_t(v, 5, 10));
  // All three hold the same value, so code that must tell eof from bof has to compare addresses.
  EXPECT_TRUE(lpid_t::null == lpid_t::eof);
  EXPECT_TRUE(lpid_t::bof == lpid_t::eof);
  EXPECT_FALSE(static_cast<bool>(lpid_t(vid_t(0), 7, 9)));
  EXPECT_TRUE(static_cast<bool>(lpid_t(vid_t(1), 0, 0)));
  EXPECT_TRUE(lpid_t(vid_t(0x8001), 1, 1).is_remote());
  EXPECT_FALSE(lpid_t(vid_t(0x7FFF), 1, 1).is_remote());
}

TEST(PageId, Hashes) {
  // 0 + 113 = 113, and 113 xor 1 = 112. In the next case 0xFFFFFFFF + 113 wraps to 112 before the
  // xor with 2.
  EXPECT_EQ(hash(lpid_t(vid_t(1), 7, 0)), 112u);
  EXPECT_EQ(hash(lpid_t(vid_t(2), 9, 0xFFFFFFFF)), 2u ^ 112u);  // the page wraps
  EXPECT_EQ(hash(vid_t(0x8005)), 0x8005u);
}

TEST(Ids, Conversions) {
  const vid_t v(6);
  const rid_t r(lpid_t(v, 40, 123), -7);
  const shrid_t sh(r);
  EXPECT_EQ(sh, shrid_t(123, 40, -7));
  EXPECT_EQ(rid_t(v, sh), r);
  EXPECT_EQ(spid_t(lpid_t(v, 40, 123)), spid_t(123, 40));
  const stpgid_t whole(stid_t(v, 40));
  EXPECT_TRUE(whole.is_stid());
  // A store converts with page 0, which is what marks it as a whole store.
  EXPECT_EQ(whole, stpgid_t(v, 40, 0));
  const stpgid_t one_page(lpid_t(v, 40, 123));
  EXPECT_FALSE(one_page.is_stid());
  EXPECT_EQ(one_page.store(), 40u);
  EXPECT_EQ(static_cast<stid_t>(one_page), stid_t(v, 40));
  EXPECT_EQ(one_page, stpgid_t(v, 40, 123));
  EXPECT_EQ(shrid_t(), shrid_t(0, 0, 0));
  EXPECT_EQ(spid_t(), spid_t(0, 0));
  EXPECT_EQ(rid_t::null, rid_t());
}

TEST(Ids, LogicalStoreIds) {
  const lstid_t d;
  EXPECT_EQ(d.lvid, lvid_t(0, 0));
  EXPECT_EQ(d.serial.data().high(), 1u);
  const lstid_t r(9, 8, 5, true);
  EXPECT_EQ(r.lvid, lvid_t(9, 8));
  EXPECT_EQ(r.serial.data().high() & 0x80000000u, 0x80000000u);
  // Counter 5 is held as 2 * 5 + 1 = 11 and the default serial as 1; the remote mark is the top
  // bit, masked off here.
  EXPECT_EQ(r.serial.data().high() & 0x7FFFFFFFu, 11u);
  EXPECT_EQ(lstid_t(9, 8, 5, false).serial.data().high(), 11u);
  EXPECT_EQ(lstid_t(lvid_t(9, 8), serial_t(5, false)), lstid_t(9, 8, 5, false));
}

}  // namespace sm_s_tests
}  // namespace
