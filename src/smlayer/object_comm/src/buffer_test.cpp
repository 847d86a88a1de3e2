// Tests of message buffers: sizes stay within capacity, copies are cut to the
// receiver's capacity, and the owning and overlaid forms free what they own.
#include "buffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <set>
#include <vector>

namespace {

// Fills the whole capacity, not just the size, so a test can shrink the size afterwards and still
// know what lies past it. Values wrap at 256: with first 99, byte 8191 is 8290 mod 256, which is
// 98.
void fill_pattern(Buffer& b, uint8_t first) {
  for (int32_t i = 0; i < b.max(); ++i) b.start()[i] = static_cast<uint8_t>(first + i);
}

TEST(Buffer, ConstructorsSetCapacitySizeAndOwnership) {
  Buffer empty;
  EXPECT_EQ(empty.start(), nullptr);
  EXPECT_EQ(empty.max(), 0);
  EXPECT_EQ(empty.size(), 0);
  EXPECT_FALSE(empty.owns());

  Buffer owned(12);
  EXPECT_NE(owned.start(), nullptr);
  EXPECT_EQ(owned.max(), 12);
  EXPECT_EQ(owned.size(), 12);
  EXPECT_TRUE(owned.full());
  EXPECT_TRUE(owned.owns());

  uint8_t bytes[5] = {1, 2, 3, 4, 5};
  Buffer laid(bytes, 5, false);
  EXPECT_EQ(laid.start(), bytes);
  EXPECT_EQ(laid.size(), 5);
  EXPECT_EQ(laid.next(), bytes + 5);
  EXPECT_EQ(laid.remaining(), 0);
}

TEST(Buffer, SetAndAdjustStayWithinCapacity) {
  Buffer b(8);
  b.set(3);
  struct Case {
    const char* what;
    int32_t arg;
    bool adjust;
    int32_t want;
  } cases[] = {
      {"set(-1) keeps the size", -1, false, 3},
      {"set(max+1) keeps the size", 9, false, 3},
      {"set(max) takes it", 8, false, 8},
      {"set(0) takes it", 0, false, 0},
      {"adjust(-5) from 3 stops at 0", -5, true, 0},
      {"adjust(10) from 3 stops at 8", 10, true, 8},
      {"adjust(2) from 3 gives 5", 2, true, 5},
  };
  for (const Case& c : cases) {
    // Every case starts again from 3, because the case before it left its own size behind. set
    // ignores a value outside 0 to 8, while adjust clamps the sum: 3 - 5 = -2 becomes 0 and 3 + 10
    // = 13 becomes 8.
    b.set(3);
    EXPECT_EQ(c.adjust ? b.adjust(c.arg) : b.set(c.arg), c.want) << c.what;
    EXPECT_EQ(b.size(), c.want) << c.what;
  }
  b.set(3);
  EXPECT_EQ(b.reset(), 8);
  EXPECT_TRUE(b.full());
}

TEST(Buffer, CopiesAreCutToTheReceiversCapacity) {
  Buffer src(10);
  fill_pattern(src, 1);
  Buffer small(4);
  EXPECT_EQ(small.get(src), 4);
  EXPECT_EQ(small.size(), 4);
  EXPECT_EQ(std::memcmp(small.start(), src.start(), 4), 0);

  // Assignment copies the same way and never reallocates.
  uint8_t* before = small.start();
  // The assignment runs through get, which copies min(4, 10) bytes into the block the receiver
  // already has; pointer and capacity therefore stay as they were.
  small = src;
  EXPECT_EQ(small.start(), before);
  EXPECT_EQ(small.max(), 4);

  // deliver is the Message form of the same copy.
  Buffer into(6);
  ASSERT_FALSE(src.deliver(into).is_error());
  EXPECT_EQ(into.size(), 6);
  EXPECT_EQ(std::memcmp(into.start(), src.start(), 6), 0);
  EXPECT_EQ(src.mlength(), 10);

  uint8_t out[3] = {};
  EXPECT_EQ(src.put(out, 3), 3);
  EXPECT_EQ(out[2], 3);
  // The capacity is still 10 and bytes 2 to 9 are still there, but put stops at the size, so only
  // two of the three requested bytes are copied.
  src.set(2);
  EXPECT_EQ(src.put(out, 3), 2) << "put copies at most the buffer's size";
}

TEST(Buffer, AppendFillsTheFreeRoomOnly) {
  Buffer part(3);
  fill_pattern(part, 10);
  Buffer b(8);
  // Buffer(8) starts out full, with its size equal to its capacity. Without this reset to 0 the
  // first append would find no room and return 8.
  b.set(0);
  EXPECT_EQ(b.append(part), 3);
  EXPECT_EQ(b.append(part), 6);
  EXPECT_EQ(b.append(part), 8) << "only two bytes fit";
  // The third append starts at index 6 with room for two bytes, so it writes 10 and 11 and drops
  // 12.
  EXPECT_EQ(b.start()[7], 11);
  EXPECT_EQ(b.append(part), 8) << "a full buffer takes nothing";
}

TEST(Buffer, OverlayTakesAWindowOfAnotherBuffer) {
  Buffer other(10);
  fill_pattern(other, 0);
  other.set(7);
  // Default construction leaves the buffer owning nothing, which overlay asserts before it
  // replaces the pointer.
  Buffer view;
  view.overlay(other, 3);
  EXPECT_EQ(view.start(), other.start() + 3);
  // The window ends at the other buffer's size, not at its capacity of 10: 7 - 3 = 4.
  EXPECT_EQ(view.max(), 4);
  EXPECT_EQ(view.size(), 4);
  view.overlay(other, 8);
  EXPECT_EQ(view.max(), 0) << "an offset past the other's size gives capacity 0";
  EXPECT_EQ(view.size(), 0);
  uint8_t raw[2];
  view.overlay(raw, 2);
  EXPECT_EQ(view.start(), raw);
  EXPECT_EQ(view.size(), 2);
}

TEST(Buffer, NewBufferCopiesTheWholeCapacity) {
  Buffer other(16);
  fill_pattern(other, 100);
  other.set(5);
  Buffer* copy = nullptr;
  ASSERT_FALSE(Buffer::newBuffer(copy, other).is_error());
  std::unique_ptr<Buffer> hold(copy);
  EXPECT_TRUE(copy->owns());
  EXPECT_EQ(copy->max(), 16);
  EXPECT_EQ(copy->size(), 5);
  // All 16 bytes are compared although the size is 5, since the copy must also carry the bytes
  // that a later reset would bring back into view.
  EXPECT_EQ(std::memcmp(copy->start(), other.start(), 16), 0);

  Buffer plain(other);
  EXPECT_EQ(plain.max(), 16);
  EXPECT_EQ(plain.size(), 5);
  EXPECT_EQ(std::memcmp(plain.start(), other.start(), 16), 0);
  EXPECT_NE(plain.start(), other.start());
}

TEST(Buffer, NewBufferRefusesALengthItCannotCount) {
  // A marker that is not null shows that newBuffer clears the pointer even when it refuses; the
  // marker is never dereferenced.
  Buffer* b = reinterpret_cast<Buffer*>(1);
  w_rc_t rc = Buffer::newBuffer(b, 0x80000000u);
  EXPECT_EQ(rc.err_num(), fcOUTOFMEMORY);
  EXPECT_EQ(b, nullptr);
}

TEST(Buffer, PageSizedBlocksAreReusedButNeverShared) {
  // Rounds of 8 KiB buffers made in every way, filled, freed and made again
  // (more at once than are kept for reuse): every live buffer has bytes of
  // its own, and what it was filled with stays until it is freed.
  constexpr int kLive = 100;
  // Each round's buffers are freed together when live goes out of scope. Of those 100 blocks at
  // most 64 are kept, so the next round mixes reused blocks with new ones from the heap.
  for (int round = 0; round < 3; ++round) {
    std::vector<std::unique_ptr<Buffer>> live;
    for (int i = 0; i < kLive; ++i) {
      Buffer* b = nullptr;
      if (i % 3 == 0) {
        b = new Buffer(8192);
      } else if (i % 3 == 1) {
        ASSERT_FALSE(Buffer::newBuffer(b, 8192).is_error());
      } else {
        // The model dies at the end of this branch and gives its block back while b lives on, so a
        // later buffer of the same round can be handed that block.
        Buffer model(8192);
        fill_pattern(model, 0);
        b = new Buffer(model);
      }
      ASSERT_EQ(b->max(), 8192);
      fill_pattern(*b, static_cast<uint8_t>(i));
      live.emplace_back(b);
    }
    std::set<const uint8_t*> starts;
    for (int i = 0; i < kLive; ++i) {
      // insert reports false for an address already in the set. All 100 buffers are alive here, so
      // a repeat would mean that two of them share a block.
      EXPECT_TRUE(starts.insert(live[static_cast<size_t>(i)]->start()).second) << i;
      const uint8_t* p = live[static_cast<size_t>(i)]->start();
      EXPECT_EQ(p[0], static_cast<uint8_t>(i));
      EXPECT_EQ(p[8191], static_cast<uint8_t>(i + 8191));
    }
  }
}

TEST(BufferDeathTest, OverlayOnAnOwningBufferAborts) {
  Buffer owned(4);
  uint8_t raw[4];
  // The overlay runs in a child process, so the abort does not end the test run. The pattern is
  // the name that overlay passes to its assertion.
  EXPECT_DEATH(owned.overlay(raw, 4), "buffer");
}

}  // namespace
