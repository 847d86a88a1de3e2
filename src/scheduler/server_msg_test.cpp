// Tests of server messages and replies: the exact bytes of an operation-code
// message and a normal reply, an operator message's tail and endpoint set,
// destroy with a shared counter, the checks of received buffers, and a reply
// sent through messaging.
#include "server_msg.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "comm_fixture.h"
#include "fn_bpthread.h"
#include "safe_counter.h"
#include "valise.h"

namespace {

using B = std::vector<uint8_t>;

// Copies the bytes out, so a test can still look at them after the message and its buffer are
// gone.
B bytes(const Buffer* b) { return {b->start(), b->start() + b->size()}; }

gtid_t gtid_of(const char* text) {
  gtid_t g;
  g.append(text, static_cast<uint32_t>(std::strlen(text)));
  return g;
}

// Compares the whole buffer, so a field that moves or a reserved byte that is not zero shows up as
// well.
TEST(ServerMsg, ShutdownMessageIsThreeHundredTwentyEightBytes) {
  svr_msg_header_t h;
  h._session = 5;
  server_msg_t m;
  // Runs without a server thread, which works because this form of prepare does not ask for the
  // caller's transaction id.
  m.prepare(h, tarv_op_t::SHUTDOWN, 0);
  EXPECT_EQ(h._type, 132u);
  ASSERT_EQ(m.bufMsg->size(), 328);
  // Starts from zeros, so everything not set below, including the split count and the transaction
  // id length, is expected to be zero.
  B want(328, 0);
  // Words are big-endian, so a small value shows in the last byte of its word: the type at 0..3
  // appears in byte 3, and ep_rt at 60..63 in byte 63.
  want[3] = 132;
  want[11] = 5;      // session
  want[40] = 0x01;   // volume 0
  want[63] = 1;      // EP_NO_RETURN
  want[327] = 0x84;  // the body: the code again
  EXPECT_EQ(bytes(m.bufMsg), want);
  EXPECT_TRUE(m.dealloc);
  EXPECT_EQ(m.type(), tarv_op_t::SHUTDOWN);
  EXPECT_EQ(m.getBodySize(), 4u);
  EXPECT_TRUE(m.getVids().isSet(0));
  EXPECT_EQ(m.getXctId().length(), 0u);
  // The set is created with 16 slots, but count() tells how many hold an endpoint, and this
  // message stores none.
  EXPECT_EQ(m.getPBox()->count(), 0u);
}

TEST(ServerMsg, XctControlMessageCarriesTheSessionsTransaction) {
  B buf;
  // xct_prepare() reads the transaction id from the calling thread's client descriptor, so the
  // test body has to run on a server thread with one.
  run_in_bpthread([&](bpthread_t& t) {
    t.cd->xct_id = gtid_of("g-17");
    svr_msg_header_t h;
    server_msg_t m;
    m.xct_prepare(h, tarv_op_t::ABORT, 2);
    // Taken while m is alive; the message ends with the lambda, and the raw bytes are examined
    // after it.
    buf = bytes(m.bufMsg);
    EXPECT_EQ(m.getXctId(), gtid_of("g-17"));
    // Tells this message apart from prepare(h, op, n), which would have set volume 0.
    EXPECT_TRUE(m.getVids().isAllReset());
    EXPECT_EQ(m.getNumLogicalThreads(), 2);
  });
  ASSERT_EQ(buf.size(), 328u);
  // The length word at 64 holds 4 for "g-17", and the id's bytes follow at 68.
  EXPECT_EQ(w_be::load32(&buf[64]), 4u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&buf[68]), 4), "g-17");
  EXPECT_EQ(server_msg_t::check(buf.data(), 328), 0);
}

using ServerMsgComm = CommFixture;

TEST_F(ServerMsgComm, OperatorMessageHasTailBodyAndEndpoints) {
  Endpoint control = make(), data = make();
  Endpoint splits[3] = {make(), make(), make()};
  // Taken before the message exists, so the later comparisons show just what the endpoint set adds
  // and gives back.
  const uint32_t refs_before = data.refs();
  run_in_bpthread([&](bpthread_t& t) {
    t.cd->xct_id = gtid_of("xct");
    svr_msg_header_t h;
    h._type = tarv_op_t::SCAN;
    Valise empty;
    server_msg_t m;
    ASSERT_EQ(m.prepare(h, empty, data, control, 9, tarv_op_t::EP_RETURN, 3, splits, 4), 0);
    // An empty Valise adds no bytes: header 24 plus tail 300.
    EXPECT_EQ(m.bufMsg->size(), 324);
    EXPECT_EQ(m.getBodySize(), 0u);
    EXPECT_EQ(m.getOpId(), 9);
    EXPECT_EQ(m.getNumSplits(), 3);
    EXPECT_EQ(m.getNumLogicalThreads(), 4);
    EXPECT_EQ(m.getEp_return(), tarv_op_t::EP_RETURN);
    EXPECT_EQ(m.getXctId(), gtid_of("xct"));
    // Control, data and three splits.
    EXPECT_EQ(m.getPBox()->count(), 5u);
    Endpoint got;
    ASSERT_FALSE(m.getEpControl(got).is_error());
    EXPECT_EQ(got, control);
    ASSERT_FALSE(m.getEpData(got).is_error());
    EXPECT_EQ(got, data);
    ASSERT_FALSE(m.getSplitEp(2, got).is_error());
    EXPECT_EQ(got, splits[2]);
    // Split 3 would be slot 5, one past the last slot filled (2 + 2 = 4), and must come back as an
    // error and not as some other endpoint.
    EXPECT_TRUE(m.getSplitEp(3, got).is_error());
    EXPECT_EQ(data.refs(), refs_before + 1);  // the set holds its own

    // Per destination: node, volumes, first logical thread.
    vol_map_t vols;
    vols.set(1);
    vols.set(8);
    // The three setters write into the prepared buffer, so the message is not built again for each
    // destination.
    m.setTo(2);
    m.setVidsInTail(vols);
    m.setLogicalThreadIdInTail(6);
    EXPECT_EQ(m.getHeader()._to, 2);
    // Each byte of the map word covers eight volumes, starting with the first byte: volume 1 is
    // bit 1 of byte 0 (0x02), volume 8 is bit 0 of byte 1 (0x01).
    EXPECT_EQ(w_be::load32(m.bufMsg->start() + 40), 0x02010000u);
    EXPECT_EQ(m.getLogicalThreadIdFromTail(), 6);
    const server_msg_tail_t tail = m.getTail();
    EXPECT_EQ(tail.vol_id, vols);
    m.destroy();
    EXPECT_EQ(m.bufMsg, nullptr);
    // destroy() released the set's reference, and the count is back where it started.
    EXPECT_EQ(data.refs(), refs_before);

    // With a null split array only slots 0 and 1.
    server_msg_t two;
    Valise body;
    body.packAnInt(tarv_op_t::SCAN);
    // Asks for three splits but passes no array, so the set gets two endpoints and the split count
    // does not lead to a read through the null pointer.
    two.prepare(h, body, data, control, 1, tarv_op_t::EP_NO_RETURN, 3, nullptr, 1);
    EXPECT_EQ(two.getPBox()->count(), 2u);
    EXPECT_EQ(two.getBodySize(), 4u);
    EXPECT_EQ(w_be::load32(two.getBody()), static_cast<uint32_t>(tarv_op_t::SCAN));
    two.destroy();
  });
  // The test made these five endpoints itself, so it destroys them itself; the messages gave back
  // only the references they had taken.
  for (Endpoint* e : {&control, &data, &splits[0], &splits[1], &splits[2]}) {
    W_COERCE(e->destroy());
  }
}

TEST(ServerMsg, DestroyLeavesAPostponedCounterToItsCreator) {
  auto* cnt = new safe_counter_t;
  // Marks the counter as one its creator still waits on, which is the case where destroy() must
  // leave it alive.
  ASSERT_FALSE(cnt->set_postpone(true).is_error());
  // Built with the wrapping constructor, so the buffer and set are heap objects outside the
  // optionals, and destroy() has to delete them.
  server_msg_t clone(new Buffer(328), new EndpointBox(16), cnt);
  clone.destroy();
  EXPECT_EQ(clone.pCnt, nullptr);
  // Reading the counter after destroy() is the point of the test: it is valid only if the object
  // was left alone.
  EXPECT_FALSE(cnt->postpone());  // cleared, still alive
  delete cnt;

  // Without postponement the last clone deletes the counter (the sanitizer
  // build shows it freed once).
  server_msg_t last(new Buffer(328), new EndpointBox(16), new safe_counter_t);
  // Here the postpone flag was not set, so destroy() takes the other branch and deletes the
  // counter along with buffer and set.
  last.destroy();
  EXPECT_EQ(last.pCnt, nullptr);
  EXPECT_EQ(last.pBox, nullptr);
}

// Pairs each limit of check() with an accepted and a rejected input: 324 and 323 bytes, an id
// length of 256 and 257, a commit message of 24 and 20 bytes.
TEST(ServerMsg, ReceivedBuffersAreCheckedBeforeUse) {
  struct Case {
    const char* what;
    B bytes;
    int want;
  };
  B full(324, 0);
  // Type 100 is the lowest operator code, so these 324 bytes are the smallest operator message
  // check() accepts.
  full[3] = 100;
  B long_xct = full;
  // One above the capacity. Only the length word changes, so nothing but the id length can be the
  // cause of the rejection.
  w_be::store32(&long_xct[64], 257);
  B max_xct = full;
  w_be::store32(&max_xct[64], 256);
  B commit_msg(24, 0);
  commit_msg[3] = 3;  // a commit-protocol message: below 100
  const Case cases[] = {
      {"empty", {}, tarvCORRUPT_ARG_DATA},
      {"three bytes", {0, 0, 0}, tarvCORRUPT_ARG_DATA},
      {"header only of an operator", B(full.begin(), full.begin() + 24), tarvCORRUPT_ARG_DATA},
      {"one short of the tail", B(full.begin(), full.end() - 1), tarvCORRUPT_ARG_DATA},
      {"transaction id of 257", long_xct, tarvCORRUPT_ARG_DATA},
      {"transaction id of 256", max_xct, 0},
      {"operator with no body", full, 0},
      {"short commit message", B(commit_msg.begin(), commit_msg.begin() + 20),
       tarvCORRUPT_ARG_DATA},
      {"commit message", commit_msg, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Rejected input is recorded through saveError(), so standard error is captured around the
    // call to keep the expected messages out of the test's output.
    testing::internal::CaptureStderr();
    EXPECT_EQ(server_msg_t::check(c.bytes.data(), static_cast<uint32_t>(c.bytes.size())), c.want);
    testing::internal::GetCapturedStderr();
  }
}

TEST(ReplyMsg, NormalReplyTrailerAfterStatistics) {
  Valise v;
  // Two words stand in front of the trailer, showing that prepare() appends to what the Valise
  // already holds.
  v.packAnInt(0x11111111);  // 8 bytes of statistics
  v.packAnInt(0x22222222);
  reply_msg_t r;
  // Nodes 1 and 17 took part through the replying thread.
  ASSERT_EQ(r.prepare(v, 7, 0, -1, "nine char", (1u << 17) | 2u), 0);
  EXPECT_EQ(r.type(), NORMAL_REPLY);
  const B body(v.data(), v.data() + v.size());
  // In order: 8 bytes of statistics, the block length 10 (nine characters and the NUL), the text
  // padded to 12 bytes, participants 0x00020002 for nodes 17 and 1, text length 9, then the codes
  // 0 and -1 and the operation id 7.
  const B want = {0x11, 0x11, 0x11, 0x11, 0x22, 0x22, 0x22, 0x22, 0, 0, 0, 10, 'n', 'i',
                  'n',  'e',  ' ',  'c',  'h',  'a',  'r',  0,    0, 0, 0, 2,  0,   2,
                  0,    0,    0,    9,    0,    0,    0,    0,    0xFF, 0xFF, 0xFF, 0xFF, 0, 0,
                  0,    7};
  EXPECT_EQ(body, want);

  // As received: header and body; the readers find the text at length - 32.
  Buffer received(static_cast<int32_t>(24 + body.size()));
  svr_msg_header_t h;
  h._type = NORMAL_REPLY;
  h._from_node = 4;
  h._from_disk = 1;
  h.to_wire(received.start());
  // The received form is the 24-byte header followed directly by the packed body, as send() lays
  // it out: 24 + 44 = 68 bytes.
  std::memcpy(received.start() + 24, body.data(), body.size());
  ASSERT_EQ(reply_msg_t::check(received.start(), static_cast<uint32_t>(received.size())), 0);
  reply_msg_t in(&received);
  EXPECT_EQ(in.getOpId(), 7);
  EXPECT_EQ(in.getErr1(), 0);
  EXPECT_EQ(in.getErr2(), -1);
  EXPECT_EQ(in.getErrStrLen(), 9);
  EXPECT_STREQ(in.getErrStr(), "nine char");
  // Text length 9 gives 24 + 4 * 2 = 32 bytes back from the end. That is offset 36 of 68, just
  // after the header, the statistics and the block's length word.
  EXPECT_EQ(in.getErrStr(), reinterpret_cast<const char*>(received.next() - 32));
  EXPECT_EQ(in.getParticipants(), (1u << 17) | 2u);
  EXPECT_EQ(in.node(), 4);
  EXPECT_EQ(in.disk(), 1);
}

TEST(ReplyMsg, NullTextAndBadTrailersOfReceivedReplies) {
  Valise v;
  reply_msg_t r;
  r.prepare(v, 3, -1005, 0, nullptr);
  // The empty text block is a lone zero length word of 4 bytes, and the five trailing words add
  // 20.
  EXPECT_EQ(v.size(), 24u);
  // With its zeroed header the reply has 48 bytes, exactly min_size, so this also covers the
  // smallest length check() accepts.
  B ok(24 + v.size(), 0);
  std::memcpy(ok.data() + 24, v.data(), v.size());
  ASSERT_EQ(reply_msg_t::check(ok.data(), static_cast<uint32_t>(ok.size())), 0);
  Buffer b(ok.data(), static_cast<int32_t>(ok.size()), false);
  reply_msg_t in(&b);
  // There are no text bytes; the pointer lands on the zero length word, whose first byte serves as
  // the NUL.
  EXPECT_STREQ(in.getErrStr(), "");
  EXPECT_EQ(in.getErr1(), -1005);
  EXPECT_EQ(in.getParticipants(), 0u);

  struct Case {
    const char* what;
    uint32_t len;     // text length word
    uint32_t size;    // bytes in the buffer
    bool nul = true;  // the NUL at the text's end
    uint32_t nodes = 0;  // the participant word
  };
  // At 64 bytes, 16 are left beyond min_size. A length of 20 needs 4 * 5 = 20 and is refused,
  // while lengths 0 and 3 fit, so those cases get as far as the NUL or the participant test.
  const Case cases[] = {
      {"shorter than 48 bytes", 0, 47},
      {"negative text length", 0xFFFFFFFF, 64},
      {"text would start in the header", 20, 64},
      {"huge text length", 0x7FFFFFF0, 64},
      {"text without its NUL", 3, 64, false},
      {"a participant beyond node 23", 0, 64, true, 1u << 24},
      {"the participant word's top bit", 0, 64, true, 0x80000001},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The filler is not zero, so a NUL is found only where the test puts one. In the case without
    // it, byte 43 stays 'x'.
    B buf(c.size, 'x');
    if (c.size >= 20) {
      w_be::store32(&buf[c.size - 16], c.len);
      w_be::store32(&buf[c.size - 20], c.nodes);
    }
    // Places the NUL where check() will look for it, for lengths that fit. The bound on len also
    // keeps the negative and huge lengths from indexing outside buf.
    if (c.nul && c.size >= 48 && c.len < 16) buf[c.size - 24 - 4 * (c.len / 4) + c.len] = 0;
    testing::internal::CaptureStderr();
    EXPECT_EQ(reply_msg_t::check(buf.data(), c.size), tarvCORRUPT_ARG_DATA);
    testing::internal::GetCapturedStderr();
  }
}

TEST_F(ServerMsgComm, ReplyTravelsToItsDestination) {
  Endpoint dest = make();
  // The counter is static and other tests may have raised it, so the test compares against its
  // value at the start.
  const uint32_t writes = bpthread_t::cnet_write_cnt;
  run_in_bpthread([&](bpthread_t& t) {
    Valise v;
    reply_msg_t r;
    r.prepare(v, 11, 0, 0, "done");
    t.nodeId = 2;
    // Called after nodeId is set; the receiving side below expects node 2 in the header.
    t.fillMsgHeader();
    EndpointBox box(0);
    ASSERT_EQ(r.send(v, t.cd->header, dest, box), 0);
    // send() wrote the reply's type into the thread's own header, which the next send reuses and
    // overwrites.
    EXPECT_EQ(t.cd->header._type, static_cast<uint32_t>(NORMAL_REPLY));

    Buffer* got = nullptr;
    EndpointBox from(0);
    ASSERT_FALSE(dest.receive_buffer(got, from).is_error());
    ASSERT_EQ(reply_msg_t::check(got->start(), static_cast<uint32_t>(got->size())), 0);
    reply_msg_t in(got);
    EXPECT_EQ(in.getHeader()._type, static_cast<uint32_t>(NORMAL_REPLY));
    EXPECT_EQ(in.node(), 2);
    EXPECT_EQ(in.getOpId(), 11);
    EXPECT_STREQ(in.getErrStr(), "done");
    // A reply wrapped around a received buffer does not free it, so the receiver deletes it, after
    // the last getter.
    delete got;

    // A destination that cannot be reached: internal error 3.
    Endpoint gone;  // the empty endpoint: every send fails
    Valise w;
    ep_reply_msg_t e;
    e.prepare();
    testing::internal::CaptureStderr();  // no manager here: the error is written
    EXPECT_EQ(e.send(w, t.cd->header, gone, box), tarvSM_ERROR);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("-1003: KEL Error \"Error in call to storage manager.\""), std::string::npos)
        << err;
    // The type is set before anything is sent, so the header shows EP_REPLY even though the send
    // failed.
    EXPECT_EQ(t.cd->header._type, static_cast<uint32_t>(EP_REPLY));
  });
  // Two sends were made but one failed, and a failed send is not counted.
  EXPECT_EQ(bpthread_t::cnet_write_cnt, writes + 1);
  W_COERCE(dest.destroy());
}

}  // namespace
