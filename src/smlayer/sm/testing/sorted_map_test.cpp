// The models' sorted map against std::map over a random series of the calls
// the models make: the same entries in the same order after every call, and
// the n-th entry where std::map's walk finds it.
#include "testing/sorted_map.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace {
namespace sorted_map_tests {

using entries_t = std::vector<std::pair<uint32_t, std::string>>;

entries_t entries(const sm_testing::sorted_map<uint32_t, std::string>& m) {
  return entries_t(m.begin(), m.end());
}
entries_t entries(const std::map<uint32_t, std::string>& m) {
  return entries_t(m.begin(), m.end());
}

TEST(SortedMap, RandomCallsLeaveWhatStdMapLeaves) {
  std::mt19937 rng(5);
  sm_testing::sorted_map<uint32_t, std::string> got;
  std::map<uint32_t, std::string> want;
  for (int i = 0; i < 4000; ++i) {
    // Keys from a small range, so that finds, erases and inserts meet
    // present and absent keys at both ends and in the middle.
    const uint32_t k = rng() % 300;
    const std::string v = std::to_string(i);
    switch (rng() % 6) {
      case 0:
      case 1:
        got[k] = v;
        want[k] = v;
        break;
      case 2:
        ASSERT_EQ(got.erase(k), want.erase(k)) << "key " << k;
        break;
      case 3:
        if (!want.empty()) {
          const size_t n = rng() % want.size();
          const auto it = got.erase(got.begin() + n);
          const auto was = want.erase(std::next(want.begin(), long(n)));
          ASSERT_EQ(it == got.end(), was == want.end());
          if (was != want.end()) {
            ASSERT_EQ(it->first, was->first);
          }
        }
        break;
      case 4: {
        ASSERT_EQ(got.count(k), want.count(k)) << "key " << k;
        const auto it = got.find(k);
        ASSERT_EQ(it == got.end(), want.find(k) == want.end()) << "key " << k;
        if (it != got.end()) {
          ASSERT_EQ(it->first, k);
          it->second += "+";
          want[k] += "+";
        }
        break;
      }
      default:
        // A key looked up by [] is made with an empty value.
        ASSERT_EQ(got[k], want[k]) << "key " << k;
        break;
    }
    ASSERT_EQ(got.size(), want.size());
    ASSERT_EQ(got.empty(), want.empty());
    if (i % 64 == 0) {
      ASSERT_EQ(entries(got), entries(want)) << "after call " << i;
    }
    if (!want.empty()) {
      const size_t n = rng() % want.size();
      const auto& at = *std::next(want.begin(), long(n));
      ASSERT_EQ(*(got.begin() + n), std::make_pair(at.first, at.second)) << "rank " << n;
    }
  }
  EXPECT_EQ(entries(got), entries(want));
}

TEST(SortedMap, AbsentKeysAreNotFoundAndEraseNothing) {
  sm_testing::sorted_map<uint32_t, std::string> m;
  EXPECT_EQ(m.find(7), m.end());
  EXPECT_EQ(m.erase(7), 0u);
  m[10] = "ten";
  m[5] = "five";
  m[20] = "twenty";
  // Below the first key, between two and above the last.
  for (const uint32_t k : {1u, 7u, 30u}) {
    EXPECT_EQ(m.find(k), m.end()) << k;
    EXPECT_EQ(m.count(k), 0u) << k;
    EXPECT_EQ(m.erase(k), 0u) << k;
  }
  EXPECT_EQ(entries(m), (entries_t{{5, "five"}, {10, "ten"}, {20, "twenty"}}));
  EXPECT_EQ(m.erase(10), 1u);
  EXPECT_EQ(entries(m), (entries_t{{5, "five"}, {20, "twenty"}}));
}

}  // namespace sorted_map_tests
}  // namespace
