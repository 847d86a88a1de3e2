// Tests of transaction ids: argument order, ordering, wrapping increment,
// the inverted bool conversion and the text forms.
#include "tid_t.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

TEST(TidT, ArgumentOrderAndOrdering) {
  tid_t t(7, 2);
  EXPECT_EQ(t.low, 7u);
  EXPECT_EQ(t.high, 2u);
  EXPECT_GT(t, tid_t(9, 1));
  EXPECT_LT(tid_t(9, 1), t);
  EXPECT_LT(tid_t(1, 0), tid_t(0xFFFFFFFF, 0));  // unsigned words
  EXPECT_LT(tid_t(0xFFFFFFFF, 0), tid_t(0, 1));
  EXPECT_LE(t, tid_t(7, 2));
  EXPECT_GE(t, tid_t(7, 2));
  EXPECT_NE(t, tid_t(2, 7));
  EXPECT_LT(tid_t::null, tid_t::Max);
  EXPECT_EQ(tid_t::Max.high, 0xFFFFFFFFu);
  EXPECT_EQ(tid_t::Max.low, 0xFFFFFFFFu);
}

TEST(TidT, IncrementWrapsLowOnly) {
  tid_t t(0xFFFFFFFF, 4);
  t.incr();
  EXPECT_EQ(t.low, 0u);
  EXPECT_EQ(t.high, 4u);
  t.incr();
  EXPECT_EQ(t, tid_t(1, 4));
}

TEST(TidT, BoolIsTrueExactlyForNull) {
  EXPECT_TRUE(static_cast<bool>(tid_t::null));
  EXPECT_TRUE(static_cast<bool>(tid_t()));
  EXPECT_FALSE(static_cast<bool>(tid_t(1, 0)));
  EXPECT_FALSE(static_cast<bool>(tid_t(0, 1)));
}

TEST(TidT, TextForm) {
  std::ostringstream os;
  os << tid_t(7, 2) << ' ' << tid_t(42, 0);
  EXPECT_EQ(os.str(), "2.7 0.42");

  tid_t t;
  std::istringstream in(" 2 . 7");
  in >> t;
  EXPECT_FALSE(in.fail());
  EXPECT_EQ(t, tid_t(7, 2));
  std::istringstream any("5:6");  // any one character separates
  any >> t;
  EXPECT_FALSE(any.fail());
  EXPECT_EQ(t, tid_t(6, 5));

  for (const char* bad : {"", "2.", "x.7", "2.-7", "4294967296.1"}) {
    tid_t u(1, 1);
    std::istringstream b(bad);
    b >> u;
    EXPECT_TRUE(b.fail()) << bad;
    EXPECT_EQ(u, tid_t(1, 1)) << bad;
  }
}

}  // namespace
