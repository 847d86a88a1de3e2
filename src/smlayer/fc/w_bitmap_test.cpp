// Tests of the bit searches and counts and of the owning and wrapping bitmap.
#include "w_bitmap.h"

#include <gtest/gtest.h>

#include <sstream>
#include <vector>

namespace {

// Positions set in a map of `size` bits, found by testing every bit.
std::vector<int64_t> set_bits(const unsigned char* bm, uint64_t size) {
  // Slow but plain reference for count: it relies on is_set alone.
  std::vector<int64_t> v;
  for (uint64_t i = 0; i < size; ++i) {
    if (w_bits::is_set(bm, i)) v.push_back(static_cast<int64_t>(i));
  }
  return v;
}

TEST(WBits, BytesForBits) {
  struct Case {
    uint32_t bits, bytes;
  };
  // The last case needs the 64-bit sum in bytes_for: in 32 bits, 0xFFFFFFFF + 7 would wrap to 6
  // and give 0 bytes.
  for (Case c : {Case{0, 0}, Case{1, 1}, Case{8, 1}, Case{9, 2}, Case{20, 3},
                 Case{0xFFFFFFFFu, 0x20000000u}}) {
    EXPECT_EQ(w_bitmap_t::bytesForBits(c.bits), c.bytes) << c.bits;
  }
}

TEST(WBits, SearchesAgreeWithABitByBitScan) {
  // Every start and size over a pattern with set runs, clear runs and
  // single bits across byte boundaries.
  const unsigned char bm[5] = {0x81, 0x00, 0xF0, 0xFF, 0x02};
  for (uint64_t size = 0; size <= 40; ++size) {
    // Going to size + 1 covers a start at the end and one past it, where the search must return
    // -1.
    for (uint64_t start = 0; start <= size + 1; ++start) {
      int64_t want_set = -1, want_clr = -1;
      for (uint64_t i = start; i < size; ++i) {
        // The test for a negative value keeps the first hit; later matches leave it alone.
        if (want_set < 0 && w_bits::is_set(bm, i)) want_set = static_cast<int64_t>(i);
        if (want_clr < 0 && !w_bits::is_set(bm, i)) want_clr = static_cast<int64_t>(i);
      }
      ASSERT_EQ(w_bits::first(bm, size, start, true), want_set) << size << " " << start;
      ASSERT_EQ(w_bits::first(bm, size, start, false), want_clr) << size << " " << start;
    }
    ASSERT_EQ(w_bits::count(bm, size), set_bits(bm, size).size()) << size;
  }
  // last takes no size and reads the byte that holds start, so start must stay below the 40 bits
  // of bm.
  for (uint64_t start = 0; start < 40; ++start) {
    int64_t want_set = -1, want_clr = -1;
    // The index is signed so that the loop can end below 0; an unsigned one would wrap.
    for (int64_t i = static_cast<int64_t>(start); i >= 0; --i) {
      if (want_set < 0 && w_bits::is_set(bm, static_cast<uint64_t>(i))) want_set = i;
      if (want_clr < 0 && !w_bits::is_set(bm, static_cast<uint64_t>(i))) want_clr = i;
    }
    ASSERT_EQ(w_bits::last(bm, start, true), want_set) << start;
    ASSERT_EQ(w_bits::last(bm, start, false), want_clr) << start;
  }
}

TEST(WBitmap, OwningMapOfTwentyBits) {
  w_bitmap_t m(20);
  EXPECT_EQ(m.size(), 20u);
  ASSERT_NE(m.addr(), nullptr);
  // Owned bytes are not cleared when allocated, so they are filled or zeroed before a bit is read.
  m.fill();
  // fill sets all 24 bits of the three bytes, yet counts and searches must stop at bit 19.
  EXPECT_EQ(m.num_clr(), 0u);
  EXPECT_EQ(m.num_set(), 20u);
  EXPECT_EQ(m.first_clr(0), -1);
  m.zero();
  m.set(19);
  m.set(3);
  // Bit 19 is bit 3 of byte 2 (19 / 8 = 2, remainder 3), which has the value 8.
  EXPECT_EQ(m.addr()[2], 0x08);
  EXPECT_EQ(m.first_set(0), 3);
  EXPECT_EQ(m.first_set(4), 19);
  EXPECT_EQ(m.first_clr(3), 4);
  m.clr(3);
  EXPECT_TRUE(m.is_clr(3));
  EXPECT_TRUE(m.is_set(19));
  EXPECT_EQ(m.num_set(), 1u);
}

TEST(WBitmap, ZeroBitsTakeNoBytes) {
  w_bitmap_t m(0u);
  EXPECT_EQ(m.size(), 0u);
  // No bytes were allocated and the pointer is null, so these calls must not touch memory.
  m.zero();
  m.fill();
  EXPECT_EQ(m.num_set(), 0u);
  EXPECT_EQ(m.first_set(0), -1);
}

TEST(WBitmap, WrappedBytesAndCopiesShareTheCallersBytes) {
  unsigned char bytes[2] = {0xA5, 0x01};
  w_bitmap_t m(bytes, 9);
  // 0xA5 has four set bits, and bit 8 is the lowest bit of the second byte, which makes five.
  EXPECT_EQ(m.num_set(), 5u);
  w_bitmap_t copy(m);
  copy.clr(0);
  EXPECT_EQ(bytes[0], 0xA4);
  std::ostringstream o;
  o << m;
  // Bits print lowest first: 0xA4 gives 00100101, then bit 8 adds the final 1.
  EXPECT_EQ(o.str(), "001001011");
  unsigned char other[1] = {0xFF};
  // Repoints the copy alone; m still wraps bytes until the assignment below.
  copy.resetPtr(other, 3);
  EXPECT_EQ(copy.num_set(), 3u);
  EXPECT_EQ(copy.addr(), other);
  m = copy;
  EXPECT_EQ(m.size(), 3u);
}

TEST(WBitmapDeathTest, OwningMapIsNeverCopiedNorRepointed) {
  w_bitmap_t owner(16);
  unsigned char bytes[2] = {};
  w_bitmap_t wrap(bytes, 16);
  // A copy of an owner would free the same bytes a second time. Each refused statement dies in a
  // child process, so owner is intact for the next one and is freed once at the end.
  EXPECT_DEATH(w_bitmap_t copy(owner), "assertion failed");
  EXPECT_DEATH(wrap = owner, "assertion failed");
  EXPECT_DEATH(owner = wrap, "assertion failed");
  EXPECT_DEATH(owner.resetPtr(bytes, 16), "assertion failed");
}

}  // namespace
