// The network streams between processes on loopback: producers in
// netstream_peer processes, this test process the consumer. A producer that
// ends sends every tuple; one that is killed mid-stream counts as ended once
// its connection dies, and the consumer keeps what it received; one refused
// at open has the stream aborted rather than waited for.
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "comm_test_util.h"
#include "net_producer.h"
#include "net_stream.h"
#include "sthread_test_util.h"

namespace {

using net_test::Producer;

class NetProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(comm_test::start_comm(cs).is_error());
    W_COERCE(cs->make_endpoint(r));
    std::ostringstream o;
    o << r;
    text = o.str();
  }
  void TearDown() override {
    W_COERCE(r.release());
    W_COERCE(cs->shutdown());
  }
  CommSystem* cs = nullptr;
  Endpoint r;
  std::string text;
};

uint32_t numberOf(const Tuple& t) { return t.length() >= 4 ? w_be::load32(t.body()) : ~0u; }

// Whether bytes 4 on of tuple k are the producer's pattern, (k + i) mod 256.
bool patternHolds(const Tuple& t, uint32_t k) {
  for (uint32_t i = 4; i < t.length(); ++i)
    if (t.body()[i] != static_cast<unsigned char>(k + i)) return false;
  return true;
}

TEST_F(NetProcessTest, TwoProducersSendEveryTupleAcrossProcesses) {
  Producer a(text, 0, 3000, 100, false), b(text, 1, 40, 8169, false);
  ASSERT_EQ(a.line(), "ready");
  ASSERT_EQ(b.line(), "ready");
  NetInputStream in(r, 2, 2);
  a.say("go");
  b.say("go");
  uint32_t next[2] = {0, 0};
  for (;;) {
    Tuple t;
    bool eof = false;
    ASSERT_EQ(in.getNextTuple(t, eof), 0);
    if (eof) break;
    const int s = in.lastSender;
    ASSERT_TRUE(s == 0 || s == 1);
    ASSERT_EQ(t.length(), s == 0 ? 100u : 8169u);
    ASSERT_EQ(numberOf(t), next[s]) << "each sender's tuples in order";
    ASSERT_TRUE(patternHolds(t, next[s])) << "tuple " << next[s] << " of sender " << s;
    ++next[s];
  }
  EXPECT_EQ(next[0], 3000u);
  EXPECT_EQ(next[1], 40u);
  EXPECT_EQ(in.close(), 0);
  a.say("quit");
  b.say("quit");
  EXPECT_EQ(a.wait(), 0);
  EXPECT_EQ(b.wait(), 0);
}

TEST_F(NetProcessTest, AKilledProducerCountsAsEndedWithWhatItSent) {
  auto p = std::make_unique<Producer>(text, 0, 2000, 100, true);
  ASSERT_EQ(p->line(), "ready");
  NetInputStream in(r, 1, 1);
  p->say("go");
  uint32_t got = 0;
  fn_thread_t killer([&] {
    // Once every tuple is written, only the last, partly filled page is
    // still with the producer; it dies without sending it.
    EXPECT_EQ(p->line(), "written");
    p.reset();  // kills it
  });
  W_COERCE(killer.fork());
  for (;;) {
    Tuple t;
    bool eof = false;
    ASSERT_EQ(in.getNextTuple(t, eof), 0);
    if (eof) break;
    ASSERT_EQ(numberOf(t), got);
    ++got;
  }
  W_COERCE(killer.wait());
  EXPECT_GT(got, 0u);
  EXPECT_LT(got, 2000u) << "the unsent page is lost with its producer";
  EXPECT_EQ(got % 78, 0u) << "whole pages of 78 tuples of 100 bytes arrived";
  EXPECT_EQ(in.status(0), NetInputStream::kDead);
  EXPECT_EQ(in.close(), 0);
}

// A producer that cannot reach this process (it lacks the cluster key) has
// its opening page refused: this process never learns of that sender, so
// waiting for it would never end. The producer says so, the stream is
// aborted and the consumer's read fails, while the other sender is served.
TEST_F(NetProcessTest, AProducerRefusedAtOpenEndsTheConsumersWaitWithAnError) {
  std::vector<std::unique_ptr<Producer>> ps;
  ps.push_back(std::make_unique<Producer>(
      text, 0, 10, 100, false,
      std::vector<std::string>{"OCOMM_KEY_FILE=" + comm_test::other_key_file()}));
  ps.push_back(std::make_unique<Producer>(text, 1, 10, 100, false));
  NetInputStream in(r, 2, 2);
  ASSERT_FALSE(net_test::awaitOpened(ps, r)) << "the refused producer said so";
  for (auto& p : ps) p->say("go");
  Tuple t;
  bool eof = false;
  int rc = 0;
  // The other sender's tuples may come before the abort page does.
  uint32_t got = 0;
  while ((rc = in.getNextTuple(t, eof)) == 0 && !eof) ++got;
  EXPECT_EQ(rc, 73) << "the read fails instead of waiting";
  EXPECT_FALSE(eof);
  EXPECT_TRUE(in.aborted());
  EXPECT_LE(got, 10u);
  EXPECT_EQ(in.close(), 0);
  EXPECT_EQ(ps[1]->line(), "written");
  EXPECT_EQ(ps[1]->line(), "closed");
  for (auto& p : ps) p->say("quit");
  EXPECT_EQ(ps[0]->wait(), 3) << "its stream was dead from the start";
  EXPECT_EQ(ps[1]->wait(), 0);
}

}  // namespace
