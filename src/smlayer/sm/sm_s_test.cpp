// Text forms of page, record and short record ids: writing them, and reading
// them back from text that comes from outside the process.
#include "sm_s.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace {

template <typename T>
std::string text(const T& v) {
  std::ostringstream o;
  o << v;
  return o.str();
}

enum class state { good, bad, fail };

state state_of(const std::istream& is) {
  if (is.bad()) return state::bad;
  if (is.fail()) return state::fail;
  return state::good;
}

TEST(IdText, WrittenInDecimalWithoutPadding) {
  EXPECT_EQ(text(lpid_t(vid_t(1), 5, 120)), "p(1.5.120)");
  EXPECT_EQ(text(rid_t(lpid_t(vid_t(1), 5, 120), 3)), "r(1.5.120.3)");
  EXPECT_EQ(text(rid_t(lpid_t(vid_t(65535), 4294967295u, 0), -32768)),
            "r(65535.4294967295.0.-32768)");
  EXPECT_EQ(text(extid_t(vid_t(1), 25)), "x(1.25)");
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
  EXPECT_TRUE(is.fail());
}

}  // namespace
