// Store directory records and store descriptors: the stored 144-byte record,
// the descriptor's derived ids and histogram reference, and the growth and
// reuse of the per-transaction descriptor cache.
#include "file/dir.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "file/histo.h"
#include "testing/vol_test_env.h"

namespace {
namespace dir_tests {

// Pins the store record byte for byte, then works up through the descriptor made from it to the
// cache that hands descriptors out. The record tests turn a record into a string through bytes()
// and compare slices by offset, with key_t supplying the key components. The cache tests name
// stores through sid(), all on volume 1, and judge the cache by its bucket counts and by whether
// the same pointer comes back.
struct key_t {
  char type;
  char variable;
  uint16_t length;
};

std::string bytes(const sinfo_s& s) {
  uint8_t b[sinfo_s::size];
  s.store_to(b);
  return std::string(reinterpret_cast<char*>(b), sizeof b);
}

TEST(StoreRecord, FieldsAndKeyDescriptorsAreStoredBigEndianAtTheirOffsets) {
  const key_t keys[2] = {{'u', 0, 4}, {'B', 1, 0x0102}};
  sinfo_s s(0x01020304, sinfo_s::t_index, 100, 2, 7, 0x0A0B0C0D, serial_t(5, false), 2, keys);
  s.set_large_store(0x11223344);
  const std::string b = bytes(s);
  ASSERT_EQ(b.size(), 144u);
  // The length is spelled out because the literal holds zero bytes, where a plain C string would
  // end. The third argument, 100, lands at byte 7 as 0x64, behind 2 and 7, and serial 5 is stored
  // as 0x0B, 5 * 2 + 1.
  const std::string head(
      "\x01\x02\x03\x04\x01\x02\x07\x64\x11\x22\x33\x44\x0A\x0B\x0C\x0D"
      "\x00\x00\x00\x0B\x00\x00\x00\x02",
      24);
  EXPECT_EQ(b.substr(0, 24), head);
  // A key descriptor takes 6 bytes. The variable-length key has '*' in its second byte and 1 in
  // its fifth, where the fixed one has zeros.
  EXPECT_EQ(b.substr(24, 12), std::string("u\0\0\x04\0\0B*\x01\x02\x01\0", 12));
  EXPECT_EQ(b.substr(36), std::string(108, '\0'));

  const sinfo_s back = sinfo_s::load(reinterpret_cast<const uint8_t*>(b.data()));
  EXPECT_EQ(bytes(back), b);
  EXPECT_EQ(back.root, 0x0A0B0C0Du);
  EXPECT_EQ(back.logical_id, serial_t(5, false));
}

TEST(StoreRecord, ZeroOrNineteenKeyComponentsLeaveTheRestZero) {
  const sinfo_s none(3, sinfo_s::t_file, 100, 0, 2, 9, serial_t::null);
  EXPECT_EQ(bytes(none).substr(24), std::string(120, '\0'));
  std::vector<key_t> keys(19, key_t{'i', 0, 8});
  const sinfo_s many(3, sinfo_s::t_index, 100, 1, 2, 9, serial_t::null, 19, keys.data());
  const std::string b = bytes(many);
  // The last key starts at 24 + 18 * 6 = 132, which leaves 6 of the 144 bytes unused behind it.
  EXPECT_EQ(b.substr(24 + 18 * 6, 6), std::string("i\0\0\x08\0\0", 6));
  EXPECT_EQ(b.substr(24 + 19 * 6), std::string(6, '\0'));
}

TEST(StoreDescriptor, IdsFollowTheRecordAndInvalidationFreesIt) {
  sdesc_t d;
  EXPECT_FALSE(d.is_valid());
  sinfo_s s(7, sinfo_s::t_file, 100, 0, 2, 33, serial_t::null);
  d.init(stpgid_t(stid_t(vid_t(4), 7)), s);
  EXPECT_TRUE(d.is_valid());
  EXPECT_EQ(d.root(), lpid_t(vid_t(4), 7, 33));
  EXPECT_EQ(d.large_stid(), stid_t::null);
  s.set_large_store(8);
  d.invalidate();
  d.init(stpgid_t(stid_t(vid_t(4), 7)), s);
  EXPECT_EQ(d.large_stid(), stid_t(vid_t(4), 8));
  d.set_last_pid(12);
  d.invalidate();
  EXPECT_FALSE(d.is_valid());
  EXPECT_EQ(d.hog_last_pid(), 12u);  // the hint outlives invalidation
}

stpgid_t sid(uint32_t n) { return stpgid_t(stid_t(vid_t(1), n)); }

TEST(DescriptorCache, BucketsDoubleInSizeAndTheArrayDoublesAtTheNinthBucket) {
  sdesc_cache_t c;
  const sinfo_s s;
  EXPECT_EQ(c._num_buckets(), 1);
  EXPECT_EQ(c._num_allocated_buckets(), 8);
  std::vector<sdesc_t*> got;
  // The first bucket holds 4 descriptors and each later one twice as many as the one before, so
  // the totals are 4, 12 and 28: adds 5, 13 and 29 each open a bucket.
  for (uint32_t i = 1; i <= 4; i++) got.push_back(c.add(sid(i), s));
  EXPECT_EQ(c._num_buckets(), 1);
  got.push_back(c.add(sid(5), s));
  EXPECT_EQ(c._num_buckets(), 2);
  for (uint32_t i = 6; i <= 12; i++) got.push_back(c.add(sid(i), s));
  EXPECT_EQ(c._num_buckets(), 2);
  got.push_back(c.add(sid(13), s));
  EXPECT_EQ(c._num_buckets(), 3);
  for (uint32_t i = 14; i <= 29; i++) got.push_back(c.add(sid(i), s));
  EXPECT_EQ(c._num_buckets(), 4);
  // Buckets 4 .. 8: 4 * (2^8 - 1) = 1020 descriptors fill eight buckets.
  for (uint32_t i = 30; i <= 1020; i++) c.add(sid(i), s);
  EXPECT_EQ(c._num_buckets(), 8);
  EXPECT_EQ(c._num_allocated_buckets(), 8);
  c.add(sid(1021), s);
  EXPECT_EQ(c._num_buckets(), 9);
  EXPECT_EQ(c._num_allocated_buckets(), 16);
  // Descriptors never move.
  for (uint32_t i = 1; i <= 29; i++) EXPECT_EQ(c.lookup(sid(i)), got[i - 1]) << i;
  EXPECT_EQ(c.lookup(sid(5000)), nullptr);
}

TEST(DescriptorCache, RemovedDescriptorIsReusedAndRemoveAllEmptiesIt) {
  sdesc_cache_t c;
  const sinfo_s s;
  sdesc_t* a = c.add(sid(1), s);
  sdesc_t* b = c.add(sid(2), s);
  c.add(sid(3), s);
  c.remove(sid(2));
  c.remove(sid(99));  // no such store: nothing happens
  EXPECT_EQ(c.lookup(sid(2)), nullptr);
  // The freed place is taken before a fresh one, so a pointer kept across remove() may come to
  // describe another store.
  EXPECT_EQ(c.add(sid(4), s), b);
  EXPECT_EQ(c.lookup(sid(1)), a);
  c.remove_all();
  EXPECT_EQ(c.lookup(sid(1)), nullptr);
  EXPECT_EQ(c.lookup(sid(4)), nullptr);
  // After remove_all() filling starts over at the first place, the one a had.
  EXPECT_EQ(c.add(sid(7), s), a);
}

}  // namespace dir_tests
}  // namespace
