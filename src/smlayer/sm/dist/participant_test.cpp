// Tests of the two-phase-commit message: the wire layout, the round trip,
// and the refusal of every malformed message a peer may send.
#include "dist/participant.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <vector>

#include "base/sm_errors.h"
#include "base/sm_stats_info.h"
#include "comm_errors.h"
#include "w_endian.h"

namespace {

// Builds one valid vote message, and most tests here encode it, damage or vary it, and check what
// comes back. The wire tests pass it through to_wire and from_wire; the accept tests go on to the
// per-side counters and the count of dropped messages. The order in this function matters: put_tid
// empties the sender and put_sender needs a global id, so the id goes in first. The field values
// have distinct bytes, so a swapped or misplaced field shows up.
message_t sample() {
  message_t m;
  m.clear();
  m.put_tid(gtid_t("global-1"));
  m.put_sender(server_handle_t("node7"));
  m.setType(sreply_vote);
  m.error_num = 0;
  m.sequence = 0x01020304;
  m.stamp = {0xA1A2A3A4, 0xB1B2B3B4};
  m._u = vote_commit;
  return m;
}

// The buffer starts as 0xEE, not zero, so a byte that to_wire leaves unwritten stays visible to
// the zero-padding checks.
std::vector<uint8_t> wire(const message_t& m) {
  std::vector<uint8_t> b(message_t::wire_size, 0xEE);
  m.to_wire(b.data());
  return b;
}

TEST(TwoPcMessage, WireLayoutIsBigEndianAtFixedOffsets) {
  std::vector<uint8_t> b = wire(sample());
  // The type word sits at offset 0, and the sequence 0x01020304 takes bytes 8 to 11, so byte 8
  // holds 0x01 and byte 11 holds 0x04.
  EXPECT_EQ(w_be::load32(&b[0]), uint32_t{sreply_vote});
  EXPECT_EQ(b[8], 0x01);  // most significant byte first
  EXPECT_EQ(b[11], 0x04);
  EXPECT_EQ(w_be::load32(&b[12]), 0xA1A2A3A4u);
  EXPECT_EQ(w_be::load32(&b[16]), 0xB1B2B3B4u);
  EXPECT_EQ(w_be::load32(&b[20]), uint32_t{vote_commit});
  // Lengths count the characters without a terminating zero: 8 for "global-1", 5 for "node7". The
  // id has 256 bytes, from 28 up to 284, and the sender 100, from 288 up to 388.
  EXPECT_EQ(w_be::load32(&b[24]), 8u);
  EXPECT_EQ(std::memcmp(&b[28], "global-1", 8), 0);
  EXPECT_EQ(w_be::load32(&b[284]), 5u);
  EXPECT_EQ(std::memcmp(&b[288], "node7", 5), 0);
  // Past the lengths nothing of this process's memory leaves it.
  for (size_t i = 28 + 8; i < 284; ++i) ASSERT_EQ(b[i], 0) << i;
  for (size_t i = 288 + 5; i < 388; ++i) ASSERT_EQ(b[i], 0) << i;
}

TEST(TwoPcMessage, RoundTripRestoresEveryFieldAndOpaqueBytes) {
  message_t in = sample();
  // Opaque bytes that a byte swap would visibly reorder.
  gtid_t g;
  const uint8_t raw[4] = {1, 2, 3, 4};
  g.append(raw, 4);
  in.put_tid(g);
  // Putting the new id has emptied the sender, so it must be put again before the message is
  // encoded.
  in.put_sender(server_handle_t("n"));
  std::vector<uint8_t> b = wire(in);
  message_t out;
  out.clear();
  ASSERT_FALSE(out.from_wire(b.data(), b.size()).is_error());
  EXPECT_EQ(out._typ, in._typ);
  EXPECT_EQ(out.sequence, in.sequence);
  EXPECT_EQ(out.stamp.sec, in.stamp.sec);
  EXPECT_EQ(out.stamp.usec, in.stamp.usec);
  EXPECT_EQ(out._u, in._u);
  // This has to stop the test on a mismatch, because the comparison after it reads four bytes of
  // the id.
  ASSERT_EQ(out.tid().length(), 4u);
  EXPECT_EQ(std::memcmp(out.tid().data_at_offset(0), raw, 4), 0);
  EXPECT_EQ(out.sender().length(), 1u);
}

// Each row damages a good message in one way; every one must be refused
// with its error and leave the target message untouched.
TEST(TwoPcMessage, MalformedMessagesAreRefused) {
  struct Case {
    const char* what;
    size_t len;
    size_t offset;  // word to overwrite (ignored when == SIZE_MAX)
    uint32_t value;
    uint32_t err;
  };
  // Zero cannot mean "no overwrite", since offset 0 is the type word that several rows damage.
  const size_t none = SIZE_MAX;
  // The length rows sit at the edges: 257 is one more than the 256 id bytes, 101 one more than the
  // 100 sender bytes. "vote 4" works because the sample is a vote reply, so the word at 20 is
  // checked as a vote.
  const Case cases[] = {
      {"387 bytes", 387, none, 0, ocommBADSIZE},
      {"389 bytes", 389, none, 0, ocommBADSIZE},
      {"empty", 0, none, 0, ocommBADSIZE},
      {"type 0", 388, 0, 0, ePROTOCOL},
      {"type 7", 388, 0, 7, ePROTOCOL},
      {"type huge", 388, 0, 0xFFFFFFFF, ePROTOCOL},
      {"empty gtid", 388, 24, 0, ePROTOCOL},
      {"gtid 257", 388, 24, 257, ePROTOCOL},
      {"gtid huge", 388, 24, 0x80000000, ePROTOCOL},
      {"empty sender", 388, 284, 0, ePROTOCOL},
      {"sender 101", 388, 284, 101, ePROTOCOL},
      {"vote 4", 388, 20, 4, ePROTOCOL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> b = wire(sample());
    // At least one byte is kept so the buffer is never empty; the parser is still told the row's
    // own length, 0 included. Rows that overwrite a word all use the full 388 bytes, so the store
    // stays in bounds.
    b.resize(std::max<size_t>(c.len, 1));
    if (c.offset != none) w_be::store32(&b[c.offset], c.value);
    message_t out;
    out.clear();
    const char* why = nullptr;
    w_rc_t rc = out.from_wire(b.data(), c.len, &why);
    ASSERT_TRUE(rc.is_error());
    EXPECT_EQ(rc.err_num(), c.err);
    EXPECT_NE(why, nullptr);
    // A cleared message has type smsg_bad and an empty id; finding both still there shows that the
    // refused input did not leak into the target.
    EXPECT_EQ(out._typ, uint32_t{smsg_bad});
    EXPECT_EQ(out.tid().length(), 0u);
  }
}

TEST(TwoPcMessage, AcknowledgementMustNameCommitOrAbort) {
  const struct {
    uint32_t acked;
    uint32_t err_num;
    bool ok;
  } cases[] = {{smsg_abort, 0, true},
               {smsg_commit, 0, true},
               {smsg_prepare, 0, false},
               {0, 0, false},
               {9, 0, false},
               // An error reply carries no verdict to check.
               {0, 65541, true}};
  for (const auto& c : cases) {
    // Id, sender and type are valid in each row, so only the acknowledged verdict and the error
    // number decide the result.
    message_t m = sample();
    m.setType(sreply_ack);
    m._u = c.acked;
    m.error_num = c.err_num;
    std::vector<uint8_t> b = wire(m);
    message_t out;
    w_rc_t rc = out.from_wire(b.data(), b.size());
    EXPECT_EQ(!rc.is_error(), c.ok) << c.acked << " " << c.err_num;
  }
}

// Whoever replaces the id of a complete message must put the sender again before sending it.
TEST(TwoPcMessage, PutTidEmptiesSender) {
  message_t m = sample();
  m.put_tid(gtid_t("other"));
  EXPECT_EQ(m.sender().length(), 0u);
}

// The microseconds are not padded: 12 and 345 print as "12.345", not "12.000345", so the text is
// two numbers and not a decimal fraction.
TEST(TwoPcMessage, StampPrintsSecondsDotMicroseconds) {
  std::ostringstream o;
  o << message_t::stamp_t{12, 345};
  EXPECT_EQ(o.str(), "12.345");
}

TEST(TwoPcMessage, ThreadKindNames) {
  EXPECT_STREQ(coord_thread_kind_name(coord_commit_handler), "coord commit 1 tx");
  EXPECT_STREQ(coord_thread_kind_name(subord_message_handler), "subord msg handler");
  // Values outside the known kinds, above or below, give a fixed name.
  EXPECT_STREQ(coord_thread_kind_name(8), "bad");
  EXPECT_STREQ(coord_thread_kind_name(-1), "bad");
}

TEST(TwoPcMessageDeathTest, SenderNeedsGlobalId) {
  message_t m;
  m.clear();
  // EXPECT_DEATH runs its statement in a child process, so m still has no id when the second check
  // encodes it. The empty pattern accepts whatever is printed on death.
  EXPECT_DEATH(m.put_sender(server_handle_t("x")), "");
  EXPECT_DEATH(m.to_wire(std::vector<uint8_t>(388).data()), "");
}

}  // namespace

namespace {

TEST(TwoPcAccept, CountsBySideAndRefusesTheWrongSide) {
  struct Case {
    coord_thread_kind kind;
    message_type_t type;
    uint32_t err_num;
    bool ok;
    // A member pointer lets each row name the one counter it expects; rows that must be refused
    // hold null, which is read only when ok is true.
    uint32_t sm2pc_stats_t::*counter;
  };
  const Case cases[] = {
      {subord_message_handler, smsg_prepare, 0, true, &sm2pc_stats_t::s_prepare_recd},
      {subord_message_handler, smsg_commit, 0, true, &sm2pc_stats_t::s_commit_recd},
      {subord_message_handler, smsg_abort, 0, true, &sm2pc_stats_t::s_abort_recd},
      {coord_message_handler, sreply_vote, 0, true, &sm2pc_stats_t::c_votes_recd},
      {coord_message_handler, sreply_status, 0, true, &sm2pc_stats_t::c_status_recd},
      {coord_message_handler, sreply_ack, 0, true, &sm2pc_stats_t::c_acks_recd},
      // An error vote counts as an error, not as a vote.
      {coord_message_handler, sreply_vote, 65541, true, &sm2pc_stats_t::c_errors_recd},
      {coord_message_handler, smsg_prepare, 0, false, nullptr},
      {subord_message_handler, sreply_vote, 0, false, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.kind << " " << c.type);
    message_t m = sample();
    m.setType(c.type);
    // An acknowledgement must name commit or abort, or it would be refused for its content before
    // its side could be tested.
    m._u = c.type == sreply_ack ? uint32_t{smsg_commit} : uint32_t{vote_commit};
    m.error_num = c.err_num;
    std::vector<uint8_t> b = wire(m);
    sm2pc_stats_t stats;
    uint32_t dropped = 0;
    message_t out;
    out.clear();
    w_rc_t rc = twopc_accept(c.kind, b.data(), b.size(), out, stats, &dropped);
    EXPECT_EQ(!rc.is_error(), c.ok);
    sm2pc_stats_t zero;
    if (c.ok) {
      EXPECT_EQ(stats.*c.counter, 1u);
      EXPECT_EQ(out._typ, uint32_t{c.type});
      EXPECT_EQ(dropped, 0u);
      // Taking the expected count back out lets one comparison with a fresh object prove that no
      // other counter moved, for accepted and refused messages alike.
      stats.*c.counter = 0;
    } else {
      EXPECT_EQ(rc.err_num(), uint32_t{ePROTOCOL});
      EXPECT_EQ(dropped, 1u);
      EXPECT_EQ(out._typ, uint32_t{smsg_bad});
    }
    // Nothing else was counted.
    EXPECT_EQ(std::memcmp(&stats, &zero, sizeof stats), 0);
  }
}

TEST(TwoPcAccept, WrongSizeIsDroppedUncounted) {
  std::vector<uint8_t> b = wire(sample());
  sm2pc_stats_t stats, zero;
  uint32_t dropped = 0;
  message_t out;
  // The buffer holds a complete message that this side would accept; only the stated length, one
  // byte short of 388, causes the refusal.
  w_rc_t rc = twopc_accept(coord_message_handler, b.data(), 387, out, stats, &dropped);
  ASSERT_TRUE(rc.is_error());
  EXPECT_EQ(rc.err_num(), uint32_t{ocommBADSIZE});
  EXPECT_EQ(dropped, 1u);
  EXPECT_EQ(std::memcmp(&stats, &zero, sizeof stats), 0);
}

TEST(TwoPcAccept, SentCounters) {
  const struct {
    coord_thread_kind kind;
    message_type_t type;
    uint32_t err_num;
    uint32_t sm2pc_stats_t::*counter;
  } cases[] = {
      {coord_commit_handler, smsg_prepare, 0, &sm2pc_stats_t::c_prepare_sent},
      {coord_commit_handler, smsg_commit, 0, &sm2pc_stats_t::c_commit_sent},
      {coord_recovery_handler, smsg_abort, 0, &sm2pc_stats_t::c_abort_sent},
      {subord_message_handler, sreply_ack, 0, &sm2pc_stats_t::s_acks_sent},
      {subord_message_handler, sreply_vote, 0, &sm2pc_stats_t::s_votes_sent},
      {subord_recovery_handler, sreply_status, 0, &sm2pc_stats_t::s_status_sent},
      {subord_message_handler, sreply_vote, 65541, &sm2pc_stats_t::s_errors_sent},
      {coord_commit_handler, smsg_prepare, 5, &sm2pc_stats_t::c_errors_sent},
  };
  for (const auto& c : cases) {
    message_t m = sample();
    m.setType(c.type);
    // A non-zero error number outranks the type: the message counts as an error on the sender's
    // side, even for a prepare. The message is counted without being parsed, so the vote left in
    // _u does not matter for the other types.
    m.error_num = c.err_num;
    sm2pc_stats_t stats;
    twopc_count_sent(c.kind, m, stats);
    EXPECT_EQ(stats.*c.counter, 1u) << c.kind << " " << c.type;
  }
}

}  // namespace
