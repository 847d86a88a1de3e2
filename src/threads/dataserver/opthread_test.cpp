// Tests of the workers in a data server of this process (ds_world): the
// replies of an operator run (endpoint reply, statistics, codes and text),
// failing and unknown operators, commands, the disk a clone serves, the
// node's branch of a global transaction (begun once, attached again, aborted
// on request, aborted when its last operator leaves it), commit protocol
// messages handed to the subordinate, the second-phase endpoints and the
// temporary store.
#include "opthread.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "dist/participant.h"
#include "ds_world.h"
#include "error_table.h"
#include "fake_operators.h"
#include "file_out_stream.h"
#include "interface/sm.h"
#include "local.h"
#include "net_page.h"
#include "net_stream.h"
#include "pcomm.h"
#include "split_policy.h"
#include "split_stream.h"
#include "statement_stop.h"

namespace {

using ds_testing::ds_world;
using ds_testing::op_msg;
using ds_testing::queued;
using ds_testing::take;
using ds_testing::taken_t;
using fake_ops::seen;

std::string row_text(int n) { return InternalErrorMap::table[n].message; }

// One data server of `disks` disks with `ops` operator workers and one
// system worker, the fake operators installed, and two ports of the test:
// the coordinator's control and data endpoints.
class Worker : public testing::Test {
 protected:
  void start(int disks = 1, int ops = 1) {
    w = std::make_unique<ds_world>(disks, ops, 1);
    ASSERT_EQ(w->start_result, 0);
    w->start();
    control = w->port();
    data = w->port();
  }
  void TearDown() override { w.reset(); }
  // Sends m from a server thread of the test.
  void send(const op_msg& m) {
    w->run([&](bpthread_t& t) { w->send_op(t, m, control, data); });
  }
  // Waits for the next message at ep.
  taken_t next(const Endpoint& ep) {
    taken_t got;
    w->run([&](bpthread_t&) { got = take(ep); });
    return got;
  }
  // Lets the data server's threads run until it has nothing left to do.
  void settle() {
    w->run([&](bpthread_t&) {
      for (int i = 0; i < 20; ++i) sthread_t::me()->sleep(1);
    });
  }
  bool mapped(const gtid_t& g, tid_t* t = nullptr) {
    tid_t got;
    const bool found = !w->rt.tids.gtid2tid(g, got).is_error();
    if (t != nullptr) *t = got;
    return found;
  }
  // Runs a SELECT of transaction g to its reply; the branch it began.
  tid_t branch(const gtid_t& g) {
    op_msg m;
    m.args = {1};
    m.xct = g;
    send(m);
    EXPECT_EQ(next(data).err1(), 0);
    tid_t t;
    EXPECT_TRUE(mapped(g, &t));
    return t;
  }
  // An ABORT of g from the coordinator, run to its end.
  void abort(const gtid_t& g) {
    op_msg m;
    m.code = tarv_op_t::ABORT;
    m.xct = g;
    send(m);
    settle();
  }

  fake_ops::installed fakes;
  std::unique_ptr<ds_world> w;
  Endpoint control, data;
};

TEST_F(Worker, OperatorWithoutEndpointReturnAnswersOnceWithItsStatistics) {
  start();
  op_msg m;
  m.args = {41};
  m.xct = gtid_t("g1");
  send(m);
  const taken_t r = next(data);
  EXPECT_EQ(r.type(), NORMAL_REPLY);
  EXPECT_EQ(r.op_id(), 7);
  EXPECT_EQ(r.err1(), 0);
  EXPECT_EQ(r.err2(), 0);
  EXPECT_EQ(r.text(), "");
  // The body: what the operator's end packed (41), then the text block.
  EXPECT_EQ(r.i32(24), 41);
  ASSERT_EQ(r.slots.size(), 1u) << "the worker's own endpoint in slot 0";
  EXPECT_EQ(seen().starts, 1);
  EXPECT_EQ(seen().ends, 1);
  EXPECT_EQ(seen().deletes, 1);
  EXPECT_TRUE(seen().had_xct);
  settle();
  EXPECT_EQ(queued(control), 0) << "no endpoint reply was asked for";
  EXPECT_EQ(queued(data), 0);
}

// The nodes an operator's run made participants (by shipping operators of
// its own there) reach the coordinator in the final reply, and only that
// run's: the next message on the same worker names none.
TEST_F(Worker, TheFinalReplyCarriesTheNodesTheRunMadeParticipants) {
  start();
  const struct {
    int32_t number;
    uint32_t nodes;
  } cases[] = {{1003, 1u << 3}, {41, 0}, {1023, 1u << 23}, {1000, 1u}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.number);
    op_msg m;
    m.args = {c.number};
    m.xct = gtid_t("g1");
    send(m);
    const taken_t r = next(data);
    ASSERT_EQ(r.type(), NORMAL_REPLY);
    EXPECT_EQ(r.err1(), 0);
    EXPECT_EQ(r.participants(), c.nodes);
    EXPECT_EQ(r.i32(24), c.number) << "the operator's own reply stays in front";
  }
}

TEST_F(Worker, EndpointReturnSendsTheEndpointFirstToTheControlEndpoint) {
  start();
  op_msg m;
  m.args = {5};
  m.ep_rt = tarv_op_t::EP_RETURN;
  m.xct = gtid_t("g1");
  send(m);
  const taken_t ep = next(control);
  EXPECT_EQ(ep.type(), EP_REPLY);
  EXPECT_EQ(ep.bytes.size(), 24u) << "an empty body";
  ASSERT_EQ(ep.slots.size(), 1u);
  const taken_t r = next(data);
  EXPECT_EQ(r.type(), NORMAL_REPLY);
  ASSERT_EQ(r.slots.size(), 1u);
  EXPECT_TRUE(ep.slots[0] == r.slots[0]) << "both carry the worker's endpoint";
  EXPECT_EQ(queued(control), 0);
}

TEST_F(Worker, FailingAndUnknownOperatorsAreAnsweredWithTheirErrors) {
  start();
  struct Case {
    tarv_op_t::OpCode code;
    int err1;
    int deletes;  // the failing one is built and deleted without its end
  };
  const Case cases[] = {
      {tarv_op_t::SORT, tarvEXT_NOT_FOUND, 1},
      {tarv_op_t::PARTITION, tarvINVALID_OPCODE, 0},
      {tarv_op_t::COMMIT, tarvINVALID_OPCODE, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(tarv_op_t::name(c.code));
    seen() = fake_ops::seen_t();
    op_msg m;
    m.code = c.code;
    m.ep_rt = tarv_op_t::EP_RETURN;
    m.xct = gtid_t("g1");
    send(m);
    EXPECT_EQ(next(control).type(), EP_REPLY) << "sent before the operator is built";
    const taken_t r = next(data);
    EXPECT_EQ(r.err1(), c.err1);
    EXPECT_EQ(r.err2(), 0);
    EXPECT_NE(r.text().find(row_text(c.err1)), std::string::npos) << r.text();
    EXPECT_EQ(seen().ends, 0);
    EXPECT_EQ(seen().deletes, c.deletes);
  }
  // The next success on the same worker carries no text of the failures.
  op_msg ok;
  ok.args = {1};
  ok.xct = gtid_t("g1");
  send(ok);
  const taken_t r = next(data);
  EXPECT_EQ(r.err1(), 0);
  EXPECT_EQ(r.text(), "");
}

TEST_F(Worker, ABodyWithoutItsOperationCodeIsCorruptData) {
  start();
  w->run([&](bpthread_t& t) {
    t.cd->xct_id = gtid_t("g1");
    Valise empty;
    svr_msg_header_t h;
    h._type = tarv_op_t::SELECT;
    server_msg_t msg;
    msg.prepare(h, empty, data, control, 3, tarv_op_t::EP_NO_RETURN, 0, nullptr, 1);
    msg.setVidsInTail([] {
      vol_map_t v;
      v.set(0);
      return v;
    }());
    W_COERCE(LocalPComm->my_ep.send(*msg.bufMsg, *msg.pBox));
    msg.destroy();
  });
  const taken_t r = next(data);
  EXPECT_EQ(r.err1(), tarvCORRUPT_ARG_DATA);
  EXPECT_EQ(r.op_id(), 3);
  EXPECT_EQ(seen().starts, 0);
}

TEST_F(Worker, CommandsRunOutsideAnyTransactionWithoutEndpointReply) {
  start();
  op_msg m;
  m.code = tarv_op_t::CMDEXEC;
  m.ep_rt = tarv_op_t::EP_RETURN;
  m.xct = gtid_t("cmd");
  send(m);
  const taken_t r = next(data);
  // CMDEXEC has no fake operator: the factory answers 56, as for any code
  // without a class; what matters here is how it ran.
  EXPECT_EQ(r.err1(), tarvINVALID_OPCODE);
  settle();
  EXPECT_EQ(queued(control), 0);
  EXPECT_FALSE(mapped(gtid_t("cmd"))) << "no branch looked up or begun";
}

TEST_F(Worker, ACloneServesItsOwnDiskAndLogicalThread) {
  start(3, 2);
  op_msg m;
  m.args = {9};
  m.vols = vol_map_t::bit(2);
  m.first = 12;
  m.xct = gtid_t("g1");
  send(m);
  const taken_t r = next(data);
  EXPECT_EQ(r.from_disk(), 2);
  EXPECT_EQ(seen().disk, 2);
  EXPECT_EQ(seen().vol, w->env.vid);
  EXPECT_EQ(seen().logical_thread, 12);
  // Disks 0 and 1 of three: two instances, two replies.
  seen() = fake_ops::seen_t();
  m.vols = vol_map_t::bit(0) | vol_map_t::bit(1);
  send(m);
  const taken_t a = next(data);
  const taken_t b = next(data);
  EXPECT_EQ(a.from_disk() + b.from_disk(), 1);
  EXPECT_EQ(seen().starts, 2);
}

TEST_F(Worker, TwoOperatorsOfOneTransactionShareOneBranch) {
  start(1, 2);
  const gtid_t g("shared");
  op_msg m;
  m.args = {1};
  m.xct = g;
  send(m);
  (void)next(data);
  const tid_t first = seen().tid;
  tid_t t;
  ASSERT_TRUE(mapped(g, &t));
  EXPECT_EQ(t, first);
  send(m);
  (void)next(data);
  EXPECT_EQ(seen().starts, 2);
  EXPECT_EQ(seen().tid, first) << "the second attached the branch the first began";
  // And the branch is still there, detached, for the commit protocol.
  w->env.run([&] {
    xct_t* x = os_m::tid_to_xct(first);
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(x->num_threads(), 0);
  });
  // Another transaction gets a branch of its own.
  m.xct = gtid_t("other");
  send(m);
  (void)next(data);
  EXPECT_NE(seen().tid, first);
}

TEST_F(Worker, AbortEndsTheBranchAndForgetsIt) {
  start();
  const gtid_t g("to-abort");
  const tid_t t = branch(g);
  abort(g);
  EXPECT_FALSE(mapped(g));
  w->env.run([&] { EXPECT_EQ(os_m::tid_to_xct(t), nullptr); });
  EXPECT_EQ(queued(data) + queued(control), 0) << "an abort is not answered";
}

TEST_F(Worker, AbortOfAnUnknownTransactionChangesNothing) {
  start();
  const gtid_t kept("kept");
  const tid_t t = branch(kept);
  abort(gtid_t("never-seen"));
  EXPECT_TRUE(mapped(kept));
  EXPECT_FALSE(mapped(gtid_t("never-seen")));
  w->env.run([&] { EXPECT_NE(os_m::tid_to_xct(t), nullptr); });
  EXPECT_EQ(queued(data) + queued(control), 0);
}

// An abort from a process other than the coordinator's decides nothing.
TEST_F(Worker, AbortFromAnotherProcessIsDropped) {
  start();
  const gtid_t g("guarded");
  branch(g);
  testing::internal::CaptureStderr();
  w->run([&](bpthread_t& t) {
    t.cd->xct_id = g;
    svr_msg_header_t h;
    auto* msg = new server_msg_t;
    msg->xct_prepare(h, tarv_op_t::ABORT, 0);
    msg->from = Origin::peer(0x7f000002, 4242);
    W_COERCE(w->rt.opQueue.EnqItem(msg));
  });
  settle();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(mapped(g));
  EXPECT_NE(err.find("dropped an ABORT from "), std::string::npos) << err;
}

// An abort that comes while an operator of the transaction still runs on
// another worker (an abort with two threads attached would fail) dooms the
// branch: no new operator joins it, and the last one to leave aborts it. The
// doom outlives the branch, so that an operator of it sent before the abort
// and coming only now does not begin the branch again; the coordinator's
// abort of the transaction, which finds no branch, ends it.
TEST_F(Worker, AbortDuringAnOperatorEndsTheBranchWhenTheOperatorLeaves) {
  start(1, 3);
  const gtid_t g("busy");
  seen().gate_open = false;
  op_msg scan;
  scan.code = tarv_op_t::SCAN;
  scan.xct = g;
  send(scan);
  w->run([&](bpthread_t&) {
    while (seen().waiting == 0) sthread_t::me()->sleep(1);
  });
  tid_t t;
  ASSERT_TRUE(mapped(g, &t));
  abort(g);
  EXPECT_TRUE(mapped(g)) << "not aborted under the running operator";
  // A new operator of the doomed transaction is refused.
  op_msg late;
  late.args = {1};
  late.xct = g;
  send(late);
  const taken_t refused = next(data);
  EXPECT_EQ(refused.err1(), tarvSM_ERROR);
  EXPECT_NE(refused.text().find("no active transaction"), std::string::npos) << refused.text();
  seen().gate_open = true;
  const taken_t done = next(data);
  EXPECT_EQ(done.err1(), 0);
  settle();
  EXPECT_FALSE(mapped(g));
  w->env.run([&] { EXPECT_EQ(os_m::tid_to_xct(t), nullptr); });
  send(late);
  const taken_t after = next(data);
  EXPECT_EQ(after.err1(), tarvSM_ERROR) << "an operator that comes after the branch's end";
  settle();
  EXPECT_FALSE(mapped(g));
  EXPECT_TRUE(statement_stopped(g));
  abort(g);
  EXPECT_FALSE(w->rt.is_doomed(g));
  EXPECT_FALSE(statement_stopped(g));
}

TEST_F(Worker, NoOpAndMessagesWithoutReplyEndpointsAreReleasedSilently) {
  start();
  testing::internal::CaptureStderr();
  w->run([&](bpthread_t& t) {
    svr_msg_header_t h;
    server_msg_t noop;
    noop.prepare(h, tarv_op_t::NO_OP, 0);
    W_COERCE(LocalPComm->my_ep.send(*noop.bufMsg, *noop.pBox));
    noop.destroy();
    // An operator message whose box names no endpoint to answer.
    t.cd->xct_id = gtid_t("g1");
    Valise v;
    v.packAnInt(tarv_op_t::SELECT);
    v.packAnInt(1);
    svr_msg_header_t oh;
    oh._type = tarv_op_t::SELECT;
    server_msg_t op;
    op.prepare(oh, v, Endpoint(), Endpoint(), 1, tarv_op_t::EP_NO_RETURN, 0, nullptr, 1);
    vol_map_t vols;
    vols.set(0);
    op.setVidsInTail(vols);
    W_COERCE(LocalPComm->my_ep.send(*op.bufMsg, *op.pBox));
    op.destroy();
  });
  settle();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(seen().starts, 0);
  EXPECT_FALSE(mapped(gtid_t("g1")));
  EXPECT_NE(err.find("dropped SELECT message (operation 1) without the endpoints"),
            std::string::npos)
      << err;
  // The worker goes on.
  op_msg m;
  m.args = {2};
  m.xct = gtid_t("g1");
  send(m);
  EXPECT_EQ(next(data).i32(24), 2);
}

// ---------------------------------------------------------------- commit protocol

TEST_F(Worker, CommitProtocolMessagesGoToTheSubordinateEvenOnTheSystemQueue) {
  start();
  const Endpoint coord = w->port();
  w->start_subordinate(coord);
  w->run([&](bpthread_t&) {
    message_t m;
    m.clear();
    m.setType(smsg_prepare);
    m.put_tid(gtid_t("unknown-branch"));
    m.put_sender(ep_map::name_of(1));
    Buffer b(static_cast<int32_t>(message_t::wire_size));
    m.to_wire(b.start());
    w_be::store16(b.start() + 6, 200);  // as a header's priority: the system queue
    EndpointBox none(16);
    W_COERCE(LocalPComm->my_ep.send(b, none));
  });
  // The subordinate answers the coordinator: a vote for a branch it does
  // not know.
  const taken_t vote = next(coord);
  message_t got;
  ASSERT_FALSE(got.from_wire(vote.bytes.data(), vote.bytes.size()).is_error());
  EXPECT_EQ(got.type(), sreply_vote);
  EXPECT_EQ(got.tid(), gtid_t("unknown-branch"));
}

TEST_F(Worker, ARefusedCommitProtocolMessageIsLoggedNotFatal) {
  start();
  const Endpoint coord = w->port();
  testing::internal::CaptureStderr();
  // Without a subordinate, then with one that refuses a malformed message.
  for (bool with_subordinate : {false, true}) {
    if (with_subordinate) w->start_subordinate(coord);
    w->run([&](bpthread_t&) {
      Buffer b(40);
      std::fill(b.start(), b.start() + 40, uint8_t{0});
      w_be::store32(b.start(), 5);
      EndpointBox none(16);
      W_COERCE(LocalPComm->my_ep.send(b, none));
    });
    settle();
  }
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("this node runs no subordinate"), std::string::npos) << err;
  EXPECT_NE(err.find("two-phase-commit message refused"), std::string::npos) << err;
  op_msg m;
  m.args = {3};
  m.xct = gtid_t("after");
  send(m);
  EXPECT_EQ(next(data).i32(24), 3) << "the node goes on";
}

// ---------------------------------------------------------------- second phase

class SecondPhase : public Worker {
 protected:
  // Starts the HASHJOIN fake on stream; returns the ready reply, whose slot
  // 1 is the endpoint the worker waits on.
  taken_t begin(OutputStream& stream,
                tarv_op_t::endpoint_return_t ep_rt = tarv_op_t::EP_NO_RETURN) {
    fake_ops::second_phase_stream() = &stream;
    op_msg m;
    m.code = tarv_op_t::HASHJOIN;
    m.first = 4;
    m.op_id = 21;
    m.ep_rt = ep_rt;
    m.xct = gtid_t("join");
    send(m);
    if (ep_rt == tarv_op_t::EP_RETURN) {
      EXPECT_EQ(next(control).type(), EP_REPLY);
    }
    taken_t ready = next(data);
    EXPECT_EQ(ready.type(), NORMAL_REPLY);
    EXPECT_EQ(ready.op_id(), 21);
    EXPECT_EQ(ready.err1(), 0);
    EXPECT_EQ(ready.slots.size(), 2u);
    return ready;
  }
  // A second-phase message to ep: ep_rt, num_split and the consumers in
  // slots 2 onwards, from another port of the test.
  void second(const Endpoint& ep, tarv_op_t::endpoint_return_t ep_rt, int32_t num_split,
              const std::vector<Endpoint>& consumers) {
    op_msg m;
    m.code = tarv_op_t::HASHJOIN;
    m.ep_rt = ep_rt;
    m.num_split = num_split;
    m.splits = consumers;
    m.xct = gtid_t("join");
    const Endpoint sender = w->port();
    w->run([&](bpthread_t& t) { w->send_op(t, m, sender, sender, &ep); });
  }
  // What a consumer reads of a network page: its type, its stream id and
  // its records, each a 4-byte big-endian number.
  struct page_t {
    int type = -1;
    int stream = -1;
    std::vector<uint32_t> records;
  };
  static page_t page(const taken_t& got) {
    page_t p;
    if (got.bytes.size() != NetPage::kSize) return p;
    std::vector<uint8_t> bytes = got.bytes;
    NetPage np(bytes.data());
    p.type = np.type();
    p.stream = np.stamp2();
    for (int i = 0; i < np.count(); ++i)
      p.records.push_back(np.slotLength(i) == 4 ? w_be::load32(np.record_address(i)) : ~0u);
    return p;
  }
  void raw(const Endpoint& ep, const std::vector<uint8_t>& bytes) {
    w->run([&](bpthread_t&) {
      Buffer b(static_cast<int32_t>(bytes.size()));
      std::copy(bytes.begin(), bytes.end(), b.start());
      EndpointBox none(16);
      W_COERCE(ep.send(b, none));
    });
  }
};

TEST_F(SecondPhase, ANetworkStreamOpensOnTheConsumerInSlotTwo) {
  start();
  std::unique_ptr<NetOutputStream> net;
  w->run([&](bpthread_t&) { net = std::make_unique<NetOutputStream>(*PComm::getCommSystem()); });
  const taken_t ready = begin(*net);
  const Endpoint consumer = w->port();
  second(ready.slots[1], tarv_op_t::EP_NO_RETURN, 0, {consumer});
  const taken_t done = next(data);
  EXPECT_EQ(done.err1(), 0) << done.text();
  EXPECT_EQ(seen().second_phase, 0);
  EXPECT_EQ(seen().second_phase_writes, 0);
  // The opening page at once, then the last page with the operator's
  // tuple, each stamped with the message's logical thread.
  const page_t opening = page(next(consumer));
  EXPECT_EQ(opening.type, NetPage::kOpening);
  EXPECT_EQ(opening.stream, 4) << "the message's logical thread";
  const page_t last = page(next(consumer));
  EXPECT_EQ(last.type, NetPage::kLast);
  EXPECT_EQ(last.records, (std::vector<uint32_t>{0}));
  EXPECT_EQ(last.stream, 4);
  settle();
  EXPECT_EQ(queued(control), 0) << "EP_NO_RETURN: no endpoint reply";
  EXPECT_EQ(queued(consumer), 0);
  w->run([&](bpthread_t&) { net.reset(); });
}

TEST_F(SecondPhase, ASplitStreamOpensOnEverySplitEndpointInSlotOrder) {
  start();
  const unsigned counts[1] = {3};
  std::unique_ptr<SplitStream> split;
  w->run([&](bpthread_t&) { split = std::make_unique<SplitStream>(3, SplitPolicy(), counts); });
  const taken_t ready = begin(*split);
  const std::vector<Endpoint> c = {w->port(), w->port(), w->port()};
  second(ready.slots[1], tarv_op_t::EP_RETURN, 3, c);
  // The endpoint reply goes to the control endpoint of the operator's own
  // message, not to the second-phase message's sender.
  const taken_t ep = next(control);
  EXPECT_EQ(ep.type(), EP_REPLY);
  const taken_t done = next(data);
  EXPECT_EQ(done.err1(), 0) << done.text();
  EXPECT_EQ(seen().second_phase_writes, 0);
  // Consumer i got destination i's tuple on its one page, the last: no
  // opening page went out.
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const page_t last = page(next(c[i]));
    EXPECT_EQ(last.type, NetPage::kLast);
    EXPECT_EQ(last.records, (std::vector<uint32_t>{static_cast<uint32_t>(i)}));
    EXPECT_EQ(last.stream, 4);
  }
  settle();
  for (const Endpoint& e : c) EXPECT_EQ(queued(e), 0);
  w->run([&](bpthread_t&) { split.reset(); });
}

// A one-to-one split needs the endpoint of its own destination alone: the
// others' slots may come empty, as the consumers of this process that
// their own producers fed to the end arrive (their ports are gone), while
// the producer of a further disk of the node is still told its consumers.
// An empty slot of its own destination fails it.
TEST_F(SecondPhase, AOneToOneSplitNeedsTheEndpointOfItsOwnDestinationAlone) {
  start();
  const unsigned counts[1] = {6};
  SplitPolicy oneToOne;
  oneToOne.code = tarv_op_t::ONE2ONE;
  for (const bool ownThere : {true, false}) {
    SCOPED_TRACE(ownThere ? "its own destination's endpoint there" : "its own slot empty");
    seen() = fake_ops::seen_t();
    std::unique_ptr<SplitStream> split;
    w->run([&](bpthread_t&) { split = std::make_unique<SplitStream>(6, oneToOne, counts); });
    const taken_t ready = begin(*split);
    // Producer 4 (the message's logical thread) feeds destination 4.
    std::vector<Endpoint> c(6);
    c[1] = w->port();
    const Endpoint own = w->port();
    if (ownThere) c[4] = own;
    second(ready.slots[1], tarv_op_t::EP_NO_RETURN, 6, c);
    const taken_t done = next(data);
    if (ownThere) {
      EXPECT_EQ(done.err1(), 0) << done.text();
      EXPECT_EQ(seen().second_phase, 0);
      EXPECT_EQ(seen().second_phase_writes, 0);
      // Only a stream that opened sends a page to wait for.
      if (done.err1() == 0) {
        const page_t last = page(next(own));
        EXPECT_EQ(last.type, NetPage::kLast);
        EXPECT_EQ(last.records, (std::vector<uint32_t>{4}));
      }
    } else {
      EXPECT_EQ(done.err1(), tarvCORRUPT_ARG_DATA);
      EXPECT_NE(done.text().find("second-phase message without consumer 4"), std::string::npos)
          << done.text();
      EXPECT_EQ(split->isOpen, 0) << "nothing opened";
    }
    settle();
    EXPECT_EQ(queued(c[1]), 0) << "another destination's consumer is sent nothing";
    EXPECT_EQ(queued(own), 0);
    w->run([&](bpthread_t&) { split.reset(); });
  }
}

TEST_F(SecondPhase, BadSecondPhaseMessagesFailTheOperator) {
  start();
  struct Case {
    const char* what;
    int want;
  };
  const Case cases[] = {
      {"split count that does not match the stream", tarvCORRUPT_ARG_DATA},
      {"split count without its endpoints", tarvCORRUPT_ARG_DATA},
      {"network stream without its consumer", tarvCORRUPT_ARG_DATA},
      {"shorter than header and tail", tarvCORRUPT_ARG_DATA},
      {"a last page instead", tarvINSTREAM_DIED},
  };
  const unsigned counts[1] = {3};
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].what);
    seen() = fake_ops::seen_t();
    std::unique_ptr<SplitStream> split;
    std::unique_ptr<NetOutputStream> net;
    w->run([&](bpthread_t&) {
      split = std::make_unique<SplitStream>(3, SplitPolicy(), counts);
      net = std::make_unique<NetOutputStream>(*PComm::getCommSystem());
    });
    const bool is_net = i == 2;
    const taken_t ready = begin(is_net ? static_cast<OutputStream&>(*net) : *split);
    const Endpoint ep = ready.slots[1];
    switch (i) {
      case 0:
        second(ep, tarv_op_t::EP_NO_RETURN, 2, {w->port(), w->port()});
        break;
      case 1:
        second(ep, tarv_op_t::EP_NO_RETURN, 3, {w->port()});
        break;
      case 2:
        second(ep, tarv_op_t::EP_NO_RETURN, 0, {});
        break;
      case 3:
        raw(ep, std::vector<uint8_t>(100, 0));
        break;
      case 4: {
        std::vector<uint8_t> page(NetPage::kSize, 0);
        w_be::store16(page.data() + NetPage::kType, NetPage::kLast);
        raw(ep, page);
        break;
      }
    }
    const taken_t done = next(data);
    EXPECT_EQ(done.err1(), cases[i].want);
    EXPECT_EQ(seen().second_phase, cases[i].want);
    EXPECT_EQ(split->isOpen + net->isOpen, 0) << "nothing opened";
    // A refused message says so; a page in its place is reported as the
    // stream's death with a trace.
    EXPECT_NE(done.text().find(cases[i].want == tarvINSTREAM_DIED ? "called at opthread.cpp"
                                                                  : row_text(cases[i].want)),
              std::string::npos)
        << done.text();
    w->run([&](bpthread_t&) {
      split.reset();
      net.reset();
    });
  }
}

TEST_F(SecondPhase, AWholePageOfTypeZeroIsReadAsTheMessage) {
  start();
  FileOutputStream file;
  const taken_t ready = begin(file);
  // A server message of exactly one page's size whose page-type bytes are 0.
  std::vector<uint8_t> msg(NetPage::kSize, 0);
  w_be::store32(msg.data(), tarv_op_t::HASHJOIN);
  w_be::store32(msg.data() + server_msg_t::off_ep_rt, tarv_op_t::EP_NO_RETURN);
  raw(ready.slots[1], msg);
  const taken_t done = next(data);
  EXPECT_EQ(done.err1(), 0) << done.text();
  EXPECT_EQ(seen().second_phase, 0);
  EXPECT_EQ(file.isOpen, 0) << "a file output is not the second phase's to open";
}

// ---------------------------------------------------------------- temporary store

TEST_F(Worker, TheTemporaryStoreLivesUntilTheOperatorStarted) {
  start();
  op_msg m;
  m.code = tarv_op_t::STORE;
  m.xct = gtid_t("store");
  send(m);
  EXPECT_EQ(next(data).err1(), 0);
  EXPECT_NE(seen().store, stid_t::null);
  EXPECT_EQ(seen().store, seen().store_again) << "asked twice, made once";
  EXPECT_EQ(seen().store.vol, w->env.vid);
  // Dropped after the successful start, before the operator's end.
  EXPECT_TRUE(seen().store_gone_at_end);
  for (opthread_t* worker : w->rt.op_workers) EXPECT_EQ(worker->tmpStid, stid_t::null);
}

TEST_F(Worker, ResetForgetsTheStoreAndTheNextAskMakesAnother) {
  start();
  w->env.run([&] {
    opthread_t worker(0, sthread_t::t_regular);
    worker.volId = w->env.vid;
    SM_EXPECT_OK(os_m::begin_xct());
    worker.dropTmpStore();  // none: nothing happens
    const stid_t first = worker.tmpStore();
    worker.resetTmpStore();
    EXPECT_EQ(worker.tmpStid, stid_t::null);
    const stid_t second = worker.tmpStore();
    EXPECT_NE(first, second);
    smlevel_3::sm_store_property_t p;
    SM_EXPECT_OK(os_m::get_store_property(first, p));
    EXPECT_EQ(p, smlevel_3::t_temporary);
    worker.dropTmpStore();
    EXPECT_EQ(worker.tmpStid, stid_t::null);
    sm_store_info_t info(0);
    EXPECT_TRUE(os_m::get_store_info(stpgid_t(second), info).is_error()) << "destroyed";
    SM_EXPECT_OK(os_m::get_store_info(stpgid_t(first), info));  // left in place by the reset
    SM_EXPECT_OK(os_m::destroy_file(first));
    SM_EXPECT_OK(os_m::commit_xct());
  });
}

TEST(WorkerThread, IdentityLine) {
  run_in_bpthread([](bpthread_t&) {
    opthread_t w(7, sthread_t::t_regular);
    w.nodeId = 2;
    w.diskId = 1;
    std::ostringstream o;
    w.PrintThreadId(o);
    EXPECT_EQ(o.str(), "(N: 2 D: 1 T: 7) ");
    EXPECT_EQ(w.myType(), t_opthread);
    sys_opthread_t s(3);
    EXPECT_EQ(s.priority(), sthread_t::t_time_critical);
    EXPECT_EQ(s.myType(), t_opthread);
  });
}

}  // namespace
