// Tests of the network page: the trailer's bytes, record placement and
// alignment, the exact fill, stamps, clearing and the check of pages that
// come from outside the process.
#include "net_page.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <vector>

#include "error_table.h"

namespace {

// A page over its own buffer, filled with 0xAB so that bytes the page never wrote can be told from
// zeroed ones. The alignment is set by hand because clear leaves that field as it finds it, here
// 0xABAB.
struct Page {
  Page() : bytes(NetPage::kSize, 0xAB), page(bytes.data()) {
    page.setAlignment(4);
    page.clear();
  }
  // Has to stay declared before page, whose constructor takes the address of these bytes. A copied
  // Page would still view the buffer of the one it was copied from.
  std::vector<uint8_t> bytes;
  NetPage page;
};

// write only reserves the space, so the record's bytes are filled here; tests that compare whole
// buffers rely on this known content. When write refuses, nothing is touched and its error is
// returned.
int put(NetPage& p, unsigned len, unsigned s1 = 0, unsigned s2 = 0) {
  void* at = nullptr;
  const int rc = p.write(at, len, s1, s2);
  if (rc == 0) std::memset(at, 0x11, len);
  return rc;
}

TEST(NetPage, TrailerBytesAreBigEndianAndTheUnusedOnesZero) {
  Page p;
  p.page.setType(NetPage::kLast);
  void* at = nullptr;
  ASSERT_EQ(p.page.write(at, 5, 0x01020304, 40000), 0);
  const std::vector<uint8_t> want = {
      0x00, 0x00, 0x00, 0x05,  // slot 0: offset 0, length 5
      0x00, 0x05,              // end
      0x00, 0x01,              // count
      0x00, 0x00,              // read position
      0x00, 0x04,              // alignment
      0x00, 0x01,              // type
      0x00, 0x00,              // unused
      0x01, 0x02, 0x03, 0x04,  // first stamp
      0x9C, 0x40,              // second stamp: 40000's low 16 bits
      0x00, 0x00,              // unused
  };
  // The last 24 bytes are slot 0 and the trailer, so a field that moved or changed its byte order
  // shows up here.
  EXPECT_EQ(std::vector<uint8_t>(p.bytes.begin() + 8168, p.bytes.end()), want);
  EXPECT_EQ(at, p.bytes.data());
}

TEST(NetPage, AnEmptyPageHasNothingToRead) {
  Page p;
  EXPECT_EQ(p.page.records(), 0);
  void* at;
  unsigned len, s1, s2;
  EXPECT_EQ(p.page.read(at, len, s1, s2), tarvNET_READ_ERROR);
  // The failed read returns before it advances the read position, so records() stays 0 and does
  // not turn negative.
  EXPECT_EQ(p.page.readPos(), 0);
  int start = -1;
  EXPECT_EQ(p.page.data_region(start), 8168);
  EXPECT_EQ(start, 0);
  EXPECT_EQ(p.page.stamp2(), -1);
}

TEST(NetPage, RecordsStartAligned) {
  Page p;
  ASSERT_EQ(put(p.page, 5), 0);
  ASSERT_EQ(put(p.page, 4), 0);  // starts at 8
  ASSERT_EQ(put(p.page, 3), 0);  // 12 is aligned already
  EXPECT_EQ(p.page.slotOffset(1), 8);
  EXPECT_EQ(p.page.slotOffset(2), 12);
  EXPECT_EQ(p.page.end(), 15);
  int start;
  // Three slots take 12 bytes and the end, 15, rounds up to 16, which leaves 8140. The slot of the
  // next record needs no extra deduction, since slot 0 lies outside the 8168 data bytes.
  EXPECT_EQ(p.page.data_region(start), 8168 - 12 - 16);
  EXPECT_EQ(start, 16);
}

TEST(NetPage, AnExactFillLeavesNoRoomEvenForAnEmptyRecord) {
  // One record, and one after a small one: both fill the data region to
  // the byte the next slot would need.
  for (unsigned first : {0u, 10u}) {
    // With a first record of 10 bytes the end rounds up to 12 and the room is 8168 - 4 - 12 =
    // 8152. The second record then ends at 8164, exactly where slot 1 begins.
    Page p;
    if (first > 0) {
      ASSERT_EQ(put(p.page, first), 0);
    }
    int start = 0;
    const int free = p.page.data_region(start);
    ASSERT_EQ(put(p.page, static_cast<unsigned>(free)), 0) << first;
    EXPECT_FALSE(p.page.canWrite(0));
    // The last record used the bytes that one more slot would take, so the free space is negative:
    // 8168 - 8 - 8164 = -4 in the two-record case. This is why even a length of 0 is refused.
    EXPECT_LE(p.page.data_region(start), -4);
    const std::vector<uint8_t> before = p.bytes;
    for (unsigned len : {0u, 1u, 100u}) {
      void* at = nullptr;
      EXPECT_EQ(p.page.write(at, len, 1, 1), tarvTUPLE_TOO_LONG);
      EXPECT_EQ(p.bytes, before) << "a refused write changes nothing";
    }
    // A full page sits right on wellFormed's limit for the end, 8168 - 4 * (count - 1), and must
    // still pass.
    EXPECT_TRUE(p.page.wellFormed());
  }
  Page p;
  EXPECT_EQ(put(p.page, 8169), tarvTUPLE_TOO_LONG);
  EXPECT_EQ(put(p.page, 8168), 0);
}

TEST(NetPage, AppendBuildsThePageWriteBuilds) {
  // Odd lengths leave alignment gaps; when the next length does not fit,
  // one byte more than the room is refused with the page unchanged, the
  // room itself fills the page to the last byte, and then even an empty
  // record is refused.
  for (int16_t align : {1, 4, 8}) {
    Page viaWrite, viaAppend;
    viaWrite.page.setAlignment(align);
    viaAppend.page.setAlignment(align);
    // A split piece's first stamp, which a whole record resets to 0.
    ASSERT_EQ(put(viaWrite.page, 5, 9000, 3), 0);
    ASSERT_EQ(put(viaAppend.page, 5, 9000, 3), 0);
    // Gives both pages the same record, one through append and one through write, and requires the
    // same outcome and the same 8192 bytes. Returns whether the record fitted, which ends the loop
    // below.
    auto both = [&](unsigned len) {
      const std::vector<uint8_t> before = viaAppend.bytes;
      uint8_t* at = viaAppend.page.append(len, 7);
      const int rc = put(viaWrite.page, len, 0, 7);
      if (rc != 0) {
        EXPECT_EQ(at, nullptr) << align << " " << len;
        EXPECT_EQ(viaAppend.bytes, before) << "a refused append changes nothing";
        return false;
      }
      EXPECT_NE(at, nullptr) << align << " " << len;
      if (at != nullptr) std::memset(at, 0x11, len);
      EXPECT_EQ(viaAppend.bytes, viaWrite.bytes) << align << " " << len;
      return true;
    };
    // Lengths run 1, 7, 49, 343, 562, 256 and so on. As 613 is prime, the remainder never becomes
    // 0 and the lengths stay between 1 and 612, so the page fills up and the loop ends.
    for (unsigned len = 1; both(len); len = len * 7 % 613) {
    }
    int start = 0;
    const int free = viaWrite.page.data_region(start);
    // Has to hold before the cast below, which would turn a negative room into a huge length.
    ASSERT_GE(free, 0) << align;
    const auto room = static_cast<unsigned>(free);
    EXPECT_FALSE(both(room + 1));
    EXPECT_TRUE(both(room));
    EXPECT_FALSE(both(0));
    EXPECT_EQ(viaAppend.page.stamp1(), 0u);
    EXPECT_EQ(viaAppend.page.stamp2(), 7);
    EXPECT_TRUE(viaAppend.page.wellFormed());
  }
}

TEST(NetPage, EveryRecordReadsBackWithThePagesLastStamps) {
  Page p;
  ASSERT_EQ(put(p.page, 3, 5, 1), 0);
  ASSERT_EQ(put(p.page, 7, 0, 1), 0);
  ASSERT_EQ(put(p.page, 1, 7, 2), 0);
  // The trailer holds a single pair of stamps that each write replaces, so all three records come
  // back with the last pair, 7 and 2, and only the lengths differ.
  const unsigned lens[] = {3, 7, 1};
  for (int round = 0; round < 2; ++round) {
    for (unsigned want : lens) {
      void* at;
      unsigned len, s1, s2;
      ASSERT_EQ(p.page.read(at, len, s1, s2), 0);
      EXPECT_EQ(len, want);
      EXPECT_EQ(s1, 7u);
      EXPECT_EQ(s2, 2u);
    }
    EXPECT_EQ(p.page.records(), 0);
    p.page.reset();
    EXPECT_EQ(p.page.records(), 3) << "reset reads the same records again";
  }
}

TEST(NetPage, TheSecondStampHoldsSixteenSignedBits) {
  const struct {
    unsigned given;
    int read;
  } cases[] = {{static_cast<unsigned>(-1), -1}, {40000, -25536}, {32767, 32767}, {65536 + 3, 3}};
  // Only the low 16 bits are stored and they are read back signed: 40000 becomes 40000 - 65536 =
  // -25536, and 65539 becomes 3.
  for (const auto& c : cases) {
    Page p;
    ASSERT_EQ(put(p.page, 1, 0, c.given), 0);
    void* at;
    unsigned len, s1, s2;
    ASSERT_EQ(p.page.read(at, len, s1, s2), 0);
    EXPECT_EQ(static_cast<int>(s2), c.read) << c.given;
    EXPECT_EQ(p.page.stamp2(), c.read);
  }
}

TEST(NetPage, ClearKeepsTheAlignmentAndClearPayloadTheTypeAndStamps) {
  Page p;
  p.page.setType(NetPage::kAbort);
  ASSERT_EQ(put(p.page, 9, 77, 3), 0);
  p.page.clear_payload();
  EXPECT_EQ(p.page.count(), 0);
  EXPECT_EQ(p.page.end(), 0);
  EXPECT_EQ(p.page.type(), NetPage::kAbort);
  EXPECT_EQ(p.page.stamp1(), 77u);
  EXPECT_EQ(p.page.stamp2(), 3);
  // An alignment other than the fixture's 4 shows that clear keeps the value and does not set a
  // default.
  p.page.setAlignment(8);
  p.page.clear();
  EXPECT_EQ(p.page.alignment(), 8);
  EXPECT_EQ(p.page.type(), NetPage::kData);
  EXPECT_EQ(p.page.stamp1(), 0u);
  EXPECT_EQ(p.page.stamp2(), -1);
}

TEST(NetPage, PrintListsTheRecords) {
  Page p;
  ASSERT_EQ(put(p.page, 5), 0);
  ASSERT_EQ(put(p.page, 2), 0);
  p.page.setAlignment(16);  // makes record 1, at 8, unaligned
  std::ostringstream o;
  p.page.print(o);
  // The type prints as a plain 0 because %#x adds no 0x to zero. The two spaces before "length"
  // are what remains when the alignment warning is empty.
  EXPECT_EQ(o.str(),
            "[NetPage 8192 bytes, 2 records, align=16, type=0\n"
            "\trid 0 @ 0, data @ 0,  length 5\n"
            "\trid 1 @ 8, data @ 8, NOT ALIGNED,  length 2\n"
            "]\n");
}

TEST(NetPage, RecordsReadBackWhereverTheirGapsFall) {
  // Pages filled to their last bytes through every end the alignment can
  // leave, closed by empty records whose gaps reach their own slot: each
  // record reads back at its aligned offset with its own bytes.
  for (int16_t align : {1, 4, 8}) {
    for (unsigned last = 0; last < 12; ++last) {
      SCOPED_TRACE(testing::Message() << align << " " << last);
      Page p;
      p.page.setAlignment(align);
      std::vector<unsigned> lens;
      std::vector<long> offsets;
      const auto add = [&](unsigned len) {
        uint8_t* at = p.page.append(len, 7);
        if (at == nullptr) return false;
        // The fill value follows from the record's index, 1 to 200 and then again from 1, so a
        // record overwritten by a neighbour's bytes is noticed when it is read back.
        std::memset(at, static_cast<int>(lens.size() % 200 + 1), len);
        lens.push_back(len);
        offsets.push_back(at - p.bytes.data());
        return true;
      };
      // Lengths go from 97 to 100 and then cycle through 61 to 65, so that records end at varying
      // distances from the next aligned offset.
      for (unsigned len = 97; add(len); len = len % 5 == 0 ? 61 : len + 1) {
      }
      int start = 0;
      const int room = p.page.data_region(start);
      if (room >= static_cast<int>(last)) {
        // Leaves last bytes of the room, from which the next record's slot and any gap still have
        // to come. The one-byte record after it may be refused, and that is fine.
        ASSERT_TRUE(add(static_cast<unsigned>(room) - last));
        add(1);
      }
      // Each empty record still costs a 4-byte slot, so the loop ends. When the room is exactly 0,
      // the record starts where its own slot begins, and a gap zeroed by a whole word spills into
      // that slot; the slot must be written after the gap to survive.
      while (add(0)) {
      }
      ASSERT_EQ(p.page.count(), static_cast<int16_t>(lens.size()));
      ASSERT_TRUE(p.page.wellFormed());
      for (size_t i = 0; i < lens.size(); ++i) {
        const int off = p.page.slotOffset(static_cast<int>(i));
        ASSERT_EQ(off, offsets[i]) << i;
        ASSERT_EQ(p.page.slotLength(static_cast<int>(i)), static_cast<int16_t>(lens[i])) << i;
        EXPECT_EQ(off % align, 0) << i;
        for (unsigned k = 0; k < lens[i]; ++k)
          ASSERT_EQ(p.bytes[static_cast<size_t>(off) + k], i % 200 + 1) << i << " " << k;
      }
    }
  }
}

TEST(NetPage, NothingButWhatWasWrittenLeavesThePage) {
  Page p;  // its bytes start as 0xAB, like memory never cleared
  ASSERT_EQ(put(p.page, 5), 0);
  ASSERT_EQ(put(p.page, 9), 0);
  ASSERT_EQ(put(p.page, 2), 0);
  // write has already zeroed the gaps at 5 to 7 and 17 to 19. This call clears the rest, from the
  // end at 22 up to the lowest slot at 8160.
  p.page.zeroFree();
  std::vector<bool> written(NetPage::kSize, false);
  for (int i = 0; i < p.page.count(); ++i)
    for (int k = 0; k < p.page.slotLength(i); ++k) written[p.page.slotOffset(i) + k] = true;
  // Slots and trailer count as written as well; with three records the lowest slot starts at 8168
  // - 8 = 8160.
  for (int at = 8168 - 4 * (p.page.count() - 1); at < NetPage::kSize; ++at) written[at] = true;
  int stray = 0;
  for (int at = 0; at < NetPage::kSize; ++at)
    if (!written[at] && p.bytes[at] != 0) ++stray;
  EXPECT_EQ(stray, 0) << "gaps and free bytes are zero";
  for (int at = 8168 - 4 * (p.page.count() - 1); at < 8168; ++at)
    EXPECT_NE(p.bytes[at], 0xAB) << at << ": slots are written";
}

TEST(NetPage, HostileTrailersAreRefused) {
  struct Case {
    const char* what;
    int32_t at;
    uint16_t value;
  };
  // Each case overwrites one 16-bit field of a valid page whose only record has offset 0, length
  // 100 and end 100. A count of 2043 needs 8172 bytes of slots, just over 8168. An offset of
  // 0xFFF0 is read unsigned as 65520, so its record ends far past 100.
  const Case cases[] = {
      {"alignment 0", NetPage::kAlign, 0},
      {"alignment 3", NetPage::kAlign, 3},
      {"type 5", NetPage::kType, 5},
      {"type -1", NetPage::kType, 0xFFFF},
      {"negative count", NetPage::kCount, 0xFFFF},
      {"count beyond the page", NetPage::kCount, 2043},
      {"end beyond the data", NetPage::kEnd, 8169},
      {"negative end", NetPage::kEnd, 0x8000},
      {"record past the end", NetPage::kSlot0 + 2, 200},
      {"negative record offset", NetPage::kSlot0, 0xFFF0},
      {"negative record length", NetPage::kSlot0 + 2, 0xFFFF},
  };
  for (const Case& c : cases) {
    Page p;
    ASSERT_EQ(put(p.page, 100), 0);
    // Shows that the page was accepted beforehand, so the refusal below comes from the one changed
    // field.
    ASSERT_TRUE(p.page.wellFormed());
    w_be::store16(p.bytes.data() + c.at, c.value);
    EXPECT_FALSE(p.page.wellFormed()) << c.what;
  }
  // A record that overlaps a later slot.
  Page p;
  ASSERT_EQ(put(p.page, 4), 0);
  ASSERT_EQ(put(p.page, 4), 0);
  // Record 0 now claims bytes 8160 to 8167, which stops short of its own slot at 8168 but covers
  // slot 1 at 8164.
  w_be::store16(p.bytes.data() + NetPage::kSlot0, 8160);
  w_be::store16(p.bytes.data() + NetPage::kSlot0 + 2, 8);
  // The end agrees with the moved record, so the record check alone would pass. With two records
  // the end may be at most 8168 - 4 = 8164, and that limit refuses the page.
  w_be::store16(p.bytes.data() + NetPage::kEnd, 8168);
  EXPECT_FALSE(p.page.wellFormed());
}

}  // namespace
