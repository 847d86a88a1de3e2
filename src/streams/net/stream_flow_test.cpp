// Tests of the credit flow control between one sender and its receiver, in
// one process: credit and grants, stops, death notices of the receiver and
// flow messages a peer could forge.
#include "stream_flow.h"

#include <gtest/gtest.h>

#include <cstring>

#include "comm_errors.h"
#include "comm_test_util.h"
#include "fn_bpthread.h"
#include "statement_stop.h"
#include "sthread_test_util.h"

namespace {

class FlowTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(comm_test::start_comm(cs).is_error()); }
  void TearDown() override { W_COERCE(cs->shutdown()); }
  Endpoint make() {
    Endpoint ep;
    W_COERCE(cs->make_endpoint(ep));
    return ep;
  }
  // Sends raw bytes to a flow endpoint, as a peer could.
  void sendRaw(const Endpoint& to, const uint8_t* bytes, int32_t n, EndpointBox& box) {
    Buffer b(const_cast<uint8_t*>(bytes), n, false);
    W_COERCE(to.send(b, box));
  }
  void grant(const Endpoint& flow, uint16_t credit, int16_t kind = flow_msg::kGrant) {
    uint8_t m[6];
    flow_msg::encode(m, kind, 7, credit);
    EndpointBox box(16);
    sendRaw(flow, m, 6, box);
  }
  // Whether ok() returns within a few yields: it blocks only without credit.
  bool okReturns(TransmitFlow& tf, w_rc_t& rc, fn_thread_t*& waiter) {
    done = false;
    waiter = new fn_thread_t([this, &tf, &rc] {
      rc = tf.ok();
      done = true;
    });
    W_COERCE(waiter->fork());
    for (int i = 0; i < 20 && !done; ++i) sthread_t::yield();
    return done;
  }

  CommSystem* cs = nullptr;
  bool done = false;
};

TEST_F(FlowTest, NoThirdPageWithoutAGrantAndAGrantOfTwoLetsExactlyTwoThrough) {
  Endpoint receiver = make();
  TransmitFlow tf(*cs, receiver);
  for (int page = 0; page < 2; ++page) {
    ASSERT_FALSE(tf.ok().is_error());
    tf.spend();
  }
  w_rc_t rc;
  fn_thread_t* waiter;
  EXPECT_FALSE(okReturns(tf, rc, waiter)) << "the third page waits for credit";
  grant(tf.flowEndpoint(), 2);
  W_COERCE(waiter->wait());
  delete waiter;
  EXPECT_FALSE(rc.is_error());
  EXPECT_EQ(tf.credit(), 2);
  for (int page = 0; page < 2; ++page) {
    ASSERT_FALSE(tf.ok().is_error());
    tf.spend();
  }
  EXPECT_FALSE(okReturns(tf, rc, waiter)) << "and the fifth";
  grant(tf.flowEndpoint(), 1);
  W_COERCE(waiter->wait());
  delete waiter;
  W_COERCE(receiver.release());
}

TEST_F(FlowTest, TheReceiverGrantsInPairs) {
  Endpoint flow = make();
  ReceiveFlow rf(flow, 3);
  EXPECT_EQ(flow.refs(), 2u) << "the flow holds a reference";
  rf.count();
  ASSERT_FALSE(rf.check().is_error());
  Buffer got(16);
  EndpointBox box(16);
  rf.count();
  ASSERT_FALSE(rf.check().is_error());
  EXPECT_EQ(rf.pending(), 0u);
  ASSERT_FALSE(flow.receive(got, box).is_error());
  ASSERT_EQ(got.size(), 6);
  EXPECT_EQ(comm_test::hex(got.start(), 6), "000100030002") << "one grant {1, 3, 2}";
  ASSERT_FALSE(rf.stop().is_error());
  ASSERT_FALSE(flow.receive(got, box).is_error());
  EXPECT_EQ(comm_test::hex(got.start(), 6), "000200030000");
  W_COERCE(flow.release());
}

TEST_F(FlowTest, AStopIsSeenOnlyOnceTheCreditIsUsedAndThenForEver) {
  Endpoint receiver = make();
  TransmitFlow tf(*cs, receiver);
  {
    ReceiveFlow rf(tf.flowEndpoint(), 0);
    ASSERT_FALSE(rf.stop().is_error());
  }
  for (int page = 0; page < 2; ++page) {
    ASSERT_FALSE(tf.ok().is_error()) << "credit left: the stop is not read yet";
    tf.spend();
  }
  EXPECT_EQ(tf.ok().err_num(), ocommDEAD);
  grant(tf.flowEndpoint(), 2);
  EXPECT_EQ(tf.ok().err_num(), ocommDEAD) << "dead for ever";
  EXPECT_TRUE(tf.dead());
  W_COERCE(receiver.release());
}

// A receiver that went away before it heard of the sender (its stream
// aborted before the sender's first page came) neither grants nor stops, and
// its endpoint on another node does not die: the stop of the sender's own
// statement ends the wait for credit as a stop would, also a stop that came
// before the wait began; another statement's stop leaves it waiting.
TEST_F(FlowTest, TheStopOfTheSendersStatementEndsItsWaitForCredit) {
  const struct {
    const char* what;
    const char* stopped;  // the statement stopped
    bool beforeTheWait;
    bool ends;
  } cases[] = {
      {"stopped while it waits", "sender.1", false, true},
      {"stopped before it waits", "sender.1", true, true},
      {"another statement stopped", "other.2", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Endpoint receiver = make();  // never read
    TransmitFlow tf(*cs, receiver);
    tf.spend();
    tf.spend();
    const gtid_t stopped(c.stopped);
    if (c.beforeTheWait) stop_statement(stopped, "its plan failed");
    auto* desc = new BaseClientDesc(0);
    desc->xct_id = gtid_t("sender.1");
    w_rc_t rc;
    bool returned = false;
    fn_bpthread sender(9, desc, [&] {
      rc = tf.ok();
      returned = true;
    });
    W_COERCE(sender.fork());
    for (int i = 0; i < 20 && !returned; ++i) sthread_t::yield();
    if (!c.beforeTheWait) {
      EXPECT_FALSE(returned) << "no credit: it waits";
      stop_statement(stopped, "its plan failed");
      for (int i = 0; i < 20 && !returned; ++i) sthread_t::yield();
    }
    EXPECT_EQ(returned, c.ends);
    // A sender still waiting is let go, so that the test ends.
    if (!returned) grant(tf.flowEndpoint(), 2);
    W_COERCE(sender.wait());
    if (c.ends) {
      EXPECT_EQ(rc.err_num(), ocommDEAD);
      EXPECT_TRUE(tf.dead());
      EXPECT_TRUE(tf.givenUp()) << "ended by the statement's stop, not the receiver's";
      EXPECT_EQ(tf.ok().err_num(), ocommDEAD) << "dead for ever";
    } else {
      EXPECT_FALSE(rc.is_error());
      EXPECT_FALSE(tf.givenUp());
    }
    release_statement(stopped);
    W_COERCE(receiver.release());
  }
}

TEST_F(FlowTest, AReceiverThatDiesIsSeenAtTheNextWait) {
  // Already dead when set as the far end, and dying later.
  for (bool deadFirst : {true, false}) {
    Endpoint receiver = make();
    Endpoint hold = receiver;
    W_COERCE(hold.acquire());
    if (deadFirst) W_COERCE(receiver.destroy());
    TransmitFlow tf(*cs);
    tf.setFarEnd(receiver);
    if (!deadFirst) W_COERCE(receiver.destroy());
    tf.spend();
    tf.spend();
    const uint32_t withNotice = hold.refs();
    EXPECT_EQ(tf.ok().err_num(), ocommDEAD) << deadFirst;
    EXPECT_EQ(hold.refs(), withNotice - 1) << deadFirst << ": the notice's reference went back";
    testing::internal::CaptureStderr();
    { TransmitFlow gone(*cs, receiver); }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "no warning for a dead far end";
    W_COERCE(hold.release());
  }
}

TEST_F(FlowTest, AStopToADeadSenderCountsAsSent) {
  Endpoint flow = make();
  Endpoint hold = flow;
  W_COERCE(hold.acquire());
  ReceiveFlow rf(flow, 1);
  W_COERCE(flow.destroy());
  EXPECT_FALSE(rf.stop().is_error());
  rf.count();
  rf.count();
  EXPECT_EQ(rf.check().err_num(), ocommDEAD) << "a grant is not";
  W_COERCE(hold.release());
}

TEST_F(FlowTest, ForgedFlowMessagesFailTheStreamOnly) {
  const struct {
    const char* what;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"too short", {0, 1, 0, 0, 0}},
      {"too long", {0, 1, 0, 0, 0, 2, 0}},
      {"unknown kind", {0, 3, 0, 0, 0, 2}},
      {"empty", {}},
  };
  for (const auto& c : cases) {
    Endpoint receiver = make();
    TransmitFlow tf(*cs, receiver);
    tf.spend();
    tf.spend();
    Endpoint carried = make();
    EndpointBox box(16);
    W_COERCE(box.set(2, carried));
    sendRaw(tf.flowEndpoint(), c.bytes.data(), static_cast<int32_t>(c.bytes.size()), box);
    EXPECT_EQ(tf.ok().err_num(), ocommREFUSED) << c.what;
    EXPECT_EQ(tf.ok().err_num(), ocommDEAD) << c.what;
    EXPECT_EQ(carried.refs(), 1u) << c.what << ": what the box brought went back";
    W_COERCE(carried.release());
    W_COERCE(receiver.release());
  }
}

}  // namespace
