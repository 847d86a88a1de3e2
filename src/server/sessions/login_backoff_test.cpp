// The back-off of refused logins on a clock the tests turn: delays that
// double per source address and per user up to the cap, the wait a login
// has, what a success and a quiet time forget, and tables that stay bounded.
#include "login_backoff.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace {

using std::chrono::milliseconds;
using time_point = login_backoff_t::time_point;

const time_point t0 = time_point() + std::chrono::hours(1);

// prefix and the number k. Built by appending: GCC 12 at -O3 takes a
// literal prepended to a string for an overlapping copy (-Wrestrict, a
// known false positive).
std::string named(const char* prefix, size_t k) {
  std::string s(prefix);
  s.append(std::to_string(k));
  return s;
}

long long ms(time_point later, time_point earlier) {
  return std::chrono::duration_cast<milliseconds>(later - earlier).count();
}

// Each refusal answered when its delay is over, the next one coming right
// then: the delays double from 200 ms to the cap of 4 s, whether the
// refusals share the address, the user, or both.
TEST(LoginBackoff, DelaysDoublePerAddressAndPerUserUpToTheCap) {
  struct Case {
    const char* what;
    bool same_source;
    bool same_user;
  } cases[] = {
      {"one address, a new user each time", true, false},
      {"one user, a new address each time", false, true},
      {"one address and one user", true, true},
  };
  const std::vector<long long> expected = {200, 400, 800, 1600, 3200, 4000, 4000};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    login_backoff_t b;
    time_point now = t0;
    for (size_t k = 0; k < expected.size(); ++k) {
      const uint32_t source = c.same_source ? 0x7f000001 : 0x7f000100 + static_cast<uint32_t>(k);
      const std::string user = c.same_user ? std::string("_SYSTEM") : named("U", k);
      EXPECT_EQ(b.not_before(source, user, now), now) << "the last delay is over";
      const time_point answer = b.refused(source, user, now);
      EXPECT_EQ(ms(answer, now), expected[k]) << k;
      now = answer;
    }
  }
}

// A login waits for the later of its address's and its user's delays, and
// never longer than the cap after the last refusal, however many came.
TEST(LoginBackoff, ALoginWaitsForTheLaterDelayAndNeverBeyondTheCap) {
  login_backoff_t b;
  for (int k = 0; k < 50; ++k) (void)b.refused(0x7f000002, "_SYSTEM", t0);
  (void)b.refused(0x7f000003, "BOB", t0);
  EXPECT_EQ(ms(b.not_before(0x7f000001, "_SYSTEM", t0), t0), 4000) << "the user's, from anywhere";
  EXPECT_EQ(ms(b.not_before(0x7f000002, "ALICE", t0), t0), 4000) << "the address's, for anyone";
  EXPECT_EQ(ms(b.not_before(0x7f000003, "_SYSTEM", t0), t0), 4000) << "the later of the two";
  EXPECT_EQ(ms(b.not_before(0x7f000003, "ALICE", t0), t0), 200);
  EXPECT_EQ(b.not_before(0x7f000001, "ALICE", t0), t0) << "neither backs off";
  const time_point later = t0 + milliseconds(2500);
  EXPECT_EQ(ms(b.not_before(0x7f000001, "_SYSTEM", later), later), 1500);
  EXPECT_EQ(b.not_before(0x7f000003, "ALICE", later), later);
  // A name no account can have gets no entry: only the address backs off.
  (void)b.refused(0x7f000004, "", t0);
  EXPECT_EQ(b.users(), 2u);
  EXPECT_EQ(ms(b.not_before(0x7f000004, "", t0), t0), 200);
}

// While a login is checked, every other login of its address or of its user
// waits for the check's end, from any address, for any user; the delay of
// a refusal then follows as before.
TEST(LoginBackoff, AnAddressOrAUserHasOneLoginCheckedAtATime) {
  login_backoff_t b;
  const time_point never = time_point::max();
  b.checking(0x7f000001, "_SYSTEM");
  EXPECT_EQ(b.not_before(0x7f000002, "_SYSTEM", t0), never) << "the user, from elsewhere";
  EXPECT_EQ(b.not_before(0x7f000001, "ALICE", t0), never) << "the address, for another user";
  EXPECT_EQ(b.not_before(0x7f000002, "ALICE", t0), t0) << "neither";
  b.checking(0x7f000003, "");  // a name no account has: the address alone
  EXPECT_EQ(b.not_before(0x7f000004, "", t0), t0);
  EXPECT_EQ(b.not_before(0x7f000003, "BOB", t0), never);
  EXPECT_EQ(b.checks(), 2u);
  (void)b.refused(0x7f000001, "_SYSTEM", t0);
  b.checked(0x7f000001, "_SYSTEM");
  EXPECT_EQ(ms(b.not_before(0x7f000002, "_SYSTEM", t0), t0), 200) << "then the refusal's delay";
  b.checked(0x7f000003, "");
  EXPECT_EQ(b.not_before(0x7f000003, "BOB", t0), t0);
  EXPECT_EQ(b.checks(), 0u);
}

// A success clears its address and its user; a quiet minute after the last
// delay forgets them too, and the next refusal starts at 200 ms again.
TEST(LoginBackoff, ASuccessOrAQuietMinuteForgetsTheRefusals) {
  login_backoff_t b;
  for (int k = 0; k < 5; ++k) (void)b.refused(0x7f000001, "_SYSTEM", t0);
  (void)b.refused(0x7f000002, "BOB", t0);
  b.accepted(0x7f000001, "_SYSTEM");
  EXPECT_EQ(b.not_before(0x7f000001, "_SYSTEM", t0), t0);
  EXPECT_EQ(ms(b.refused(0x7f000001, "_SYSTEM", t0), t0), 200) << "counted from the start";

  const time_point until = t0 + milliseconds(200);  // BOB's delay
  const time_point quiet = until + login_backoff_t::forget_after;
  EXPECT_EQ(ms(b.refused(0x7f000002, "BOB", quiet - milliseconds(1)), quiet - milliseconds(1)), 400)
      << "not yet forgotten";
  login_backoff_t c;
  (void)c.refused(0x7f000002, "BOB", t0);
  (void)c.refused(0x7f000002, "BOB", t0 + milliseconds(200));
  const time_point after = t0 + milliseconds(600) + login_backoff_t::forget_after;
  EXPECT_EQ(c.not_before(0x7f000002, "BOB", after), after);
  EXPECT_EQ(ms(c.refused(0x7f000002, "BOB", after), after), 200);
  EXPECT_EQ(c.sources(), 1u);
}

// Refusals from ever new addresses for ever new names keep each table at
// its bound; the newest still back off.
TEST(LoginBackoff, TheTablesStayBounded) {
  login_backoff_t b;
  const size_t n = login_backoff_t::max_entries * 2 + 10;
  for (size_t k = 0; k < n; ++k) {
    (void)b.refused(0x0a000000 + static_cast<uint32_t>(k), named("U", k), t0 + milliseconds(k));
  }
  EXPECT_LE(b.sources(), login_backoff_t::max_entries);
  EXPECT_LE(b.users(), login_backoff_t::max_entries);
  const time_point last = t0 + milliseconds(n - 1);
  EXPECT_EQ(ms(b.not_before(0x0a000000 + static_cast<uint32_t>(n - 1), "X", last), last), 200);
  EXPECT_EQ(ms(b.not_before(1, named("U", n - 1), last), last), 200);
}

}  // namespace
