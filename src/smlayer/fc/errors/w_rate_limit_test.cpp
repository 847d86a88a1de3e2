// Tests of the log-line rate limit: one line per key per interval with the
// count of what was held back, keys apart from each other, the shared entry
// of keys beyond the table, and the sweep that tells the counts of keys that
// fell quiet.
#include "w_rate_limit.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

namespace {

struct Report {
  std::string key;
  bool others;
  uint64_t held;
  bool operator==(const Report& o) const {
    return std::tie(key, others, held) == std::tie(o.key, o.others, o.held);
  }
};

// Key number i. Built by appending: GCC 12 at -O3 reports a prepended
// literal as an overlapping copy (-Wrestrict, a known false positive).
std::string key(int i) {
  std::string k(1, 'k');
  k.append(std::to_string(i));
  return k;
}

std::vector<Report> sweep(w_rate_limit_t& limit, int64_t now) {
  std::vector<Report> got;
  limit.sweep(now, [&](const std::string& key, bool others, uint64_t held) {
    got.push_back({key, others, held});
  });
  return got;
}

// Events of one key at given times, interval 1000 ms: which are written and
// with what count.
TEST(RateLimit, OneLinePerIntervalWithTheCountHeldBack) {
  struct Step {
    int64_t at;
    bool write;
    uint64_t held_back;
  };
  const struct {
    const char* what;
    std::vector<Step> steps;
  } cases[] = {
      {"the first event is written", {{0, true, 0}}},
      {"events within the interval are held back",
       {{0, true, 0}, {1, false, 0}, {500, false, 0}, {999, false, 0}}},
      {"the first event after the interval tells the count",
       {{0, true, 0}, {10, false, 0}, {20, false, 0}, {1000, true, 2}}},
      {"the new interval starts at that line",
       {{0, true, 0}, {1500, true, 0}, {2000, false, 0}, {2499, false, 0}, {2500, true, 2}}},
      {"a quiet key starts over with nothing to tell", {{0, true, 0}, {50000, true, 0}}},
  };
  for (const auto& c : cases) {
    w_rate_limit_t limit(1000, 8);
    for (const Step& s : c.steps) {
      const w_rate_limit_t::verdict_t v = limit.note("10.0.0.1", s.at);
      EXPECT_EQ(v.write, s.write) << c.what << " at " << s.at;
      EXPECT_EQ(v.held_back, s.held_back) << c.what << " at " << s.at;
      EXPECT_FALSE(v.others) << c.what;
    }
  }
}

TEST(RateLimit, KeysAreCountedApart) {
  w_rate_limit_t limit(1000, 8);
  EXPECT_TRUE(limit.note("a", 0).write);
  EXPECT_TRUE(limit.note("b", 1).write) << "another key's line is not held back";
  for (int i = 0; i < 5; ++i) EXPECT_FALSE(limit.note("a", 2 + i).write);
  EXPECT_FALSE(limit.note("b", 3).write);
  EXPECT_EQ(limit.note("a", 1000).held_back, 5u);
  EXPECT_EQ(limit.note("b", 1001).held_back, 1u);
}

// A flood from more keys than the table holds writes at most one more line
// an interval, for all of them together; memory stays bounded.
TEST(RateLimit, KeysBeyondTheTableShareOneLine) {
  w_rate_limit_t limit(1000, 4);
  int written = 0;
  for (int i = 0; i < 1000; ++i) {
    const w_rate_limit_t::verdict_t v = limit.note(key(i), i % 10);
    written += v.write ? 1 : 0;
    if (i >= 4) {
      EXPECT_TRUE(v.others) << i;
    }
  }
  EXPECT_EQ(written, 5) << "four keys of their own and one line for the others";
  EXPECT_EQ(limit.tracked(), 4u);
  for (int i = 0; i < 4; ++i) EXPECT_FALSE(limit.note(key(i), 9).write);
  const w_rate_limit_t::verdict_t others = limit.note("k5000", 1004);
  EXPECT_TRUE(others.others) << "every tracked key holds a count back";
  EXPECT_TRUE(others.write);
  EXPECT_EQ(others.held_back, 995u);
  EXPECT_EQ(sweep(limit, 2000).size(), 4u) << "each tracked key tells its one event";
  const w_rate_limit_t::verdict_t later = limit.note("k6000", 2000);
  EXPECT_TRUE(later.write);
  EXPECT_FALSE(later.others) << "the sweep made room";
}

// A key with events held back keeps its place, so its count is not lost.
TEST(RateLimit, AKeyWithEventsHeldBackKeepsItsPlace) {
  w_rate_limit_t limit(1000, 1);
  EXPECT_TRUE(limit.note("a", 0).write);
  EXPECT_FALSE(limit.note("a", 1).write);
  const w_rate_limit_t::verdict_t b = limit.note("b", 5000);
  EXPECT_TRUE(b.others);
  EXPECT_EQ(limit.note("a", 5001).held_back, 1u);
}

TEST(RateLimit, SweepTellsTheCountsOfQuietKeys) {
  w_rate_limit_t limit(1000, 8);
  limit.note("a", 0);
  limit.note("a", 10);
  limit.note("a", 20);
  limit.note("b", 0);  // nothing held back
  limit.note("c", 800);
  limit.note("c", 900);
  EXPECT_TRUE(sweep(limit, 500).empty()) << "no interval has ended";
  EXPECT_EQ(limit.tracked(), 3u);
  EXPECT_TRUE(sweep(limit, 1200).empty()) << "looked once an interval only";
  const std::vector<Report> got = sweep(limit, 1500);
  EXPECT_EQ(got, (std::vector<Report>{{"a", false, 2}}));
  EXPECT_EQ(limit.tracked(), 1u) << "a and b forgotten, c in its interval";
  EXPECT_EQ(sweep(limit, INT64_MAX), (std::vector<Report>{{"c", false, 1}}));
  EXPECT_EQ(limit.tracked(), 0u);
  const w_rate_limit_t::verdict_t again = limit.note("a", 3000);
  EXPECT_TRUE(again.write);
  EXPECT_EQ(again.held_back, 0u) << "a count is told once";
}

TEST(RateLimit, SweepTellsTheOthersCount) {
  w_rate_limit_t limit(1000, 1);
  limit.note("a", 0);
  limit.note("b", 0);
  limit.note("c", 1);
  limit.note("d", 2);
  EXPECT_EQ(sweep(limit, INT64_MAX), (std::vector<Report>{{"", true, 2}}));
  const w_rate_limit_t::verdict_t v = limit.note("e", 3000);
  EXPECT_TRUE(v.write);
  EXPECT_FALSE(v.others) << "the table had room again";
}

TEST(RateLimit, AnIntervalBelowOneMillisecondIsOne) {
  w_rate_limit_t limit(0, 0);
  EXPECT_TRUE(limit.note("a", 5).write);
  EXPECT_FALSE(limit.note("a", 5).write);
  EXPECT_EQ(limit.note("a", 6).held_back, 1u);
}

}  // namespace
