// Tests of the global-deadlock message: wire layout, round trips, refusal of
// malformed peer messages and the printed form.
#include "dist/sm_global_deadlock_msg.h"

#include <gtest/gtest.h>

#include <sstream>
#include <vector>

#include "w_endian.h"

namespace {

using L = DeadlockMsgLayout;

// Checks the message by encoding it, looking at single bytes and decoding it again, or by giving
// Decode bytes made by hand. The helper here fills its buffer with 0xAB before Encode runs, so a
// byte that Encode skips shows up as a value other than zero. Tests that build wire bytes take
// slot positions from the layout and so follow a change to it, while the literal sizes and header
// offsets pin it down.
std::vector<uint8_t> encode(const DeadlockMsg& m) {
  std::vector<uint8_t> out(L::size, 0xAB);
  m.Encode(out.data());
  return out;
}

TEST(DeadlockMsg, EmptyMessageFillsAllBytesBigEndian) {
  // Four different id bytes reveal the order: the high byte 1 must land at offset 4 and the low
  // byte 4 at offset 7.
  DeadlockMsg m(msgWaitForList, 0x01020304, true, 0);
  std::vector<uint8_t> w = encode(m);
  ASSERT_EQ(w.size(), 8328u);
  EXPECT_EQ(w[0], msgWaitForList);
  EXPECT_EQ(w[1], 1);
  EXPECT_EQ(w_be::load16(&w[2]), 0);
  EXPECT_EQ(w[4], 1);
  EXPECT_EQ(w[7], 4);
  for (uint32_t i = 0; i < 32; ++i) EXPECT_EQ(w_be::load32(&w[L::slot_offset(i)]), 0u) << i;
  for (uint32_t b = 8; b < L::size; ++b) ASSERT_EQ(w[b], 0) << b;
}

TEST(DeadlockMsg, RoundTripKeepsHeaderAndIds) {
  DeadlockMsg m(msgSelectVictim, DeadlockMsgHeader::noId, false, 0);
  gtid_t longest;
  longest.set_length(0);
  for (int i = 0; i < 256; ++i) {
    // The id holds each byte value once, zero included, so a copy that stopped at a zero byte
    // would be noticed.
    const uint8_t b = static_cast<uint8_t>(i);
    longest.append(&b, 1);
  }
  m.AddGtid(gtid_t("a"));
  m.AddGtid(longest);
  m.AddGtid(gtid_t(""));
  std::vector<uint8_t> w = encode(m);
  EXPECT_EQ(w_be::load32(&w[L::slot_offset(1)]), 256u);
  // Slot 1 starts at 8 + 260 = 268 and its bytes at 272, so this is offset 527, the last byte of
  // the slot.
  EXPECT_EQ(w[L::slot_offset(1) + 4 + 255], 255);

  DeadlockMsg back;
  const char* why = nullptr;
  ASSERT_TRUE(back.Decode(w.data(), L::size, why)) << why;
  EXPECT_EQ(back.MsgType(), msgSelectVictim);
  EXPECT_FALSE(back.IsComplete());
  EXPECT_EQ(back.ClientId(), DeadlockMsgHeader::noId);
  ASSERT_EQ(back.GtidCount(), 3);
  EXPECT_TRUE(back.Gtid(0) == gtid_t("a"));
  EXPECT_TRUE(back.Gtid(1) == longest);
  EXPECT_EQ(back.Gtid(2).length(), 0u);
  EXPECT_EQ(back.Gtid(3).length(), 0u);
}

TEST(DeadlockMsg, HeaderAloneIsADeathNotice) {
  // Exactly the header size, so Decode has no slot bytes to read here.
  uint8_t h[8];
  DeadlockMsgHeader(msgServerEndpointDied).EncodeHeader(h);
  EXPECT_EQ(h[0], 13);
  EXPECT_EQ(h[1], 1);
  EXPECT_EQ(w_be::load32(h + 4), 0xFFFFFFFFu);
  DeadlockMsg m;
  const char* why = nullptr;
  ASSERT_TRUE(m.Decode(h, 8, why)) << why;
  EXPECT_EQ(m.MsgType(), msgServerEndpointDied);
  EXPECT_EQ(m.GtidCount(), 0);
}

// Each row spoils one field of a valid message the way a broken or hostile
// peer could; every one is refused.
TEST(DeadlockMsg, DecodeRefusesMalformedMessages) {
  struct Case {
    const char* name;
    uint8_t type;
    uint8_t complete;
    uint16_t count;
    uint32_t slot0_len;
    uint32_t size;
  };
  // The bad sizes sit on both sides of 8328 and between the two accepted ones. The last row has a
  // count that suits its type, so it gets as far as the check for a header with ids.
  const Case cases[] = {
      {"short", msgWaitForList, 1, 0, 0, 8327},
      {"long", msgWaitForList, 1, 0, 0, 8329},
      {"between", msgRequestWaitFors, 1, 0, 0, 100},
      {"zero bytes", msgQuit, 1, 0, 0, 0},
      {"invalid type", msgInvalidType, 1, 0, 0, L::size},
      {"type beyond table", 15, 1, 0, 0, L::size},
      {"type 255", 255, 1, 0, 0, L::size},
      {"complete 2", msgWaitForList, 2, 0, 0, L::size},
      {"count 33", msgWaitForList, 1, 33, 0, L::size},
      {"count 65535", msgSelectVictim, 1, 65535, 0, L::size},
      {"odd pairs", msgWaitForList, 1, 3, 1, L::size},
      {"kill without id", msgKillGtid, 1, 0, 0, L::size},
      {"kill with two", msgKillGtid, 1, 2, 1, L::size},
      {"victim with none", msgVictimSelected, 1, 0, 0, L::size},
      {"select with none", msgSelectVictim, 1, 0, 0, L::size},
      {"check with ids", msgRequestDeadlockCheck, 1, 1, 1, L::size},
      {"slot too long", msgKillGtid, 1, 1, 257, L::size},
      {"slot huge", msgKillGtid, 1, 1, 0xFFFFFFFF, L::size},
      {"header with ids", msgKillGtid, 1, 1, 1, 8},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> w(L::size, 0);
    w[0] = c.type;
    w[1] = c.complete;
    w_be::store16(&w[2], c.count);
    w_be::store32(&w[4], 7);
    // Every slot starts with the valid length 1, so slot 0 alone can bring a bad one.
    for (uint32_t i = 0; i < 32; ++i) w_be::store32(&w[L::slot_offset(i)], 1);
    w_be::store32(&w[L::slot_offset(0)], c.slot0_len);
    DeadlockMsg m;
    const char* why = nullptr;
    EXPECT_FALSE(m.Decode(w.data(), c.size, why)) << c.name;
    // Decode clears why on entry, so a value here was set by this very call.
    EXPECT_NE(why, nullptr) << c.name;
  }
}

TEST(DeadlockMsg, StaleSlotsBeyondTheCountAreIgnored) {
  std::vector<uint8_t> w(L::size, 0);
  w[0] = msgWaitForList;
  w[1] = 1;
  w_be::store16(&w[2], 2);
  w_be::store32(&w[L::slot_offset(0)], 1);
  w[L::slot_offset(0) + 4] = 'x';
  w_be::store32(&w[L::slot_offset(1)], 1);
  w[L::slot_offset(1) + 4] = 'y';
  // Read as a length this would be refused, so success shows that Decode does not look at it.
  w_be::store32(&w[L::slot_offset(2)], 0xFFFFFFFF);  // stale, beyond the count
  DeadlockMsg m;
  const char* why = nullptr;
  ASSERT_TRUE(m.Decode(w.data(), L::size, why)) << why;
  EXPECT_TRUE(m.Gtid(1) == gtid_t("y"));
  EXPECT_EQ(m.Gtid(2).length(), 0u);
}

TEST(DeadlockMsgDeathTest, AddingAThirtyThirdIdIsFatal) {
  DeadlockMsg m(msgSelectVictim);
  for (int i = 0; i < 32; ++i) m.AddGtid(gtid_t("g"));
  EXPECT_EQ(m.GtidCount(), 32);
  // The death check runs the statement in a child process, and the empty pattern accepts any
  // output.
  EXPECT_DEATH(m.AddGtid(gtid_t("g")), "");
}

TEST(DeadlockMsg, AssignmentCopiesMeaningfulBytesAndResetKeepsSlots) {
  DeadlockMsg a(msgKillGtid, 3, true, 0);
  a.AddGtid(gtid_t("victim"));
  DeadlockMsg b;
  // b already exists, so this runs operator= and not the copy constructor.
  b = a;
  EXPECT_EQ(b.MsgType(), msgKillGtid);
  EXPECT_EQ(b.ClientId(), 3u);
  EXPECT_TRUE(b.Gtid(0) == gtid_t("victim"));
  b.ResetCount();
  EXPECT_EQ(b.GtidCount(), 0);
  EXPECT_EQ(b.MsgType(), msgKillGtid);
}

TEST(DeadlockMsg, PrintedForm) {
  struct Case {
    DeadlockMsg msg;
    const char* text;
  };
  DeadlockMsg two(msgWaitForList, 5, false, 0);
  two.AddGtid(gtid_t("a"));
  two.AddGtid(gtid_t("b"));
  const Case cases[] = {
      {DeadlockMsg(msgQuit),
       "  msgType:  msgQuit\n      clientId: noId\n      complete: yes\n"
       "      count:    0\n      gtids:    [ ]\n"},
      {two,
       "  msgType:  msgWaitForList\n      clientId: 5\n      complete: no\n"
       "      count:    2\n      gtids:    [ 0:opaque[1]\"a\" 1:opaque[1]\"b\" ]\n"},
  };
  for (const Case& c : cases) {
    std::ostringstream o;
    o << c.msg;
    EXPECT_EQ(o.str(), c.text);
  }
}

}  // namespace
