// The record array sorts: the order of attribute and relation records by
// unsigned ids, whole records moving with their keys, and arrays of every
// small size and of many equal keys.
#include "caches/record_sort.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <random>
#include <tuple>
#include <vector>

namespace {

AttrRec attr(uint32_t extent, uint32_t id, uint8_t tag = 0) {
  AttrRec a;
  a.extentId = extent;
  a.attrId = id;
  a.status = tag;  // not a key: it must travel with its record
  std::snprintf(a.name, sizeof a.name, "e%u.a%u", extent, id);
  return a;
}

std::vector<std::pair<uint32_t, uint32_t>> keys(const std::vector<AttrRec>& v) {
  std::vector<std::pair<uint32_t, uint32_t>> k;
  for (const AttrRec& a : v) k.emplace_back(a.extentId, a.attrId);
  return k;
}

TEST(RecordSort, AttributesByRelationThenNumberWithTheTopBitLast) {
  std::vector<AttrRec> v = {attr(5, 2), attr(3, 9), attr(5, 1)};
  qksort(v.data(), static_cast<int>(v.size()));
  EXPECT_EQ(keys(v), (std::vector<std::pair<uint32_t, uint32_t>>{{3, 9}, {5, 1}, {5, 2}}));
  std::vector<AttrRec> w = {attr(0x80000000u, 0), attr(7, 0), attr(0xFFFFFFFFu, 3),
                            attr(0x7FFFFFFFu, 1)};
  qksort(w.data(), static_cast<int>(w.size()));
  EXPECT_EQ(keys(w), (std::vector<std::pair<uint32_t, uint32_t>>{
                         {7, 0}, {0x7FFFFFFFu, 1}, {0x80000000u, 0}, {0xFFFFFFFFu, 3}}));
  // Attribute numbers are unsigned too.
  std::vector<AttrRec> u = {attr(1, 0x90000000u), attr(1, 4)};
  qksort(u.data(), 2);
  EXPECT_EQ(u[0].attrId, 4u);
}

TEST(RecordSort, RelationsByUnsignedExtentId) {
  std::vector<ExtentRec> v(4);
  const int32_t ids[] = {-1, 1001, 5, INT32_MIN};
  for (int i = 0; i < 4; ++i) {
    v[static_cast<size_t>(i)].extentId = ids[i];
    v[static_cast<size_t>(i)].objCnt = 100 + i;  // travels with its record
  }
  qksort(v.data(), 4);
  std::vector<std::pair<int32_t, int32_t>> got;
  for (const ExtentRec& r : v) got.emplace_back(r.extentId, r.objCnt);
  EXPECT_EQ(got, (std::vector<std::pair<int32_t, int32_t>>{
                     {5, 102}, {1001, 101}, {INT32_MIN, 103}, {-1, 100}}));
}

// Every size up to 40 and some large ones, with few distinct keys (long
// runs of equal ones) and with all distinct: sorted, and each record
// still whole (its name and its tag belong to its key).
TEST(RecordSort, AnyArrayEndsSortedWithEveryRecordWhole) {
  std::mt19937 rng(7);
  std::vector<int> sizes;
  for (int n = 0; n <= 40; ++n) sizes.push_back(n);
  for (int n : {257, 1000, 4096}) sizes.push_back(n);
  for (int n : sizes) {
    for (uint32_t spread : {3u, 1000000u}) {
      std::vector<AttrRec> v;
      for (int i = 0; i < n; ++i) {
        const uint32_t e = rng() % spread, a = rng() % spread;
        v.push_back(attr(e, a, static_cast<uint8_t>((e * 31 + a) & 0xff)));
      }
      std::vector<std::pair<uint32_t, uint32_t>> want = keys(v);
      std::sort(want.begin(), want.end());
      qksort(v.data(), n);
      ASSERT_EQ(keys(v), want) << n << " " << spread;
      for (const AttrRec& a : v) {
        char name[80];
        std::snprintf(name, sizeof name, "e%u.a%u", a.extentId, a.attrId);
        ASSERT_STREQ(a.name, name);
        ASSERT_EQ(a.status, static_cast<uint8_t>((a.extentId * 31 + a.attrId) & 0xff));
      }
    }
  }
  // Already sorted and reversed arrays.
  std::vector<AttrRec> up, down;
  for (uint32_t i = 0; i < 500; ++i) {
    up.push_back(attr(i, 0));
    down.push_back(attr(499 - i, 0));
  }
  qksort(up.data(), 500);
  qksort(down.data(), 500);
  const auto upKeys = keys(up);
  EXPECT_EQ(upKeys, keys(down));
  EXPECT_TRUE(std::is_sorted(upKeys.begin(), upKeys.end()));
  qksort(static_cast<AttrRec*>(nullptr), 5);  // nothing to sort
}

}  // namespace
