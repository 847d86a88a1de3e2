// Tests of the communication object within one process: the coordinator's
// collection with data servers that are ports of the test (the answer's
// box and body, refused registrations, down confirmations, registering
// again), the second object of a process and the teardown order, the
// tables, the send forms, greetings, death notices and the start of an
// operator over a partition map.
#include "pcomm.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "admission.h"
#include "cluster_test_util.h"
#include "comm_errors.h"
#include "comm_system.h"
#include "error_manager.h"
#include "local_endpoint.h"
#include "meta_endpoint.h"
#include "name_service.h"
#include "server_msg.h"
#include "service_handles.h"
#include "valise.h"
#include "w_endian.h"

namespace {

using cluster_test::coordinator;
using cluster_test::port;
using cluster_test::queued;
using cluster_test::received;
using cluster_test::registration;
using cluster_test::take;
using cluster_test::test_cluster;
using Peer = CommSystemPeer;
using Bytes = std::vector<uint8_t>;

std::string hex(const Bytes& b) { return comm_test::hex(b.data(), b.size()); }

// ---------------------------------------------------------------- registration

TEST(PCommCollect, TheAnswerCarriesEveryEndpointAndTheNodesConfiguration) {
  // Capturing starts before the cluster is built, so the exact comparison below also covers
  // whatever its start and init print. The three registration lines appear in the order in which
  // the messages were queued, while master_collect answers from the highest node down to 0 without
  // printing.
  testing::internal::CaptureStdout();
  test_cluster t(3);
  ASSERT_EQ(t.c->start_result, 0);
  ASSERT_EQ(t.c->init_result, 0);
  EXPECT_EQ(PComm::master_node_id(), 0) << "the name service gives the coordinator node 0";
  t.register_ports(3);
  const std::string out = testing::internal::GetCapturedStdout();
  ASSERT_EQ(t.c->collect_result, 0);
  EXPECT_EQ(out,
            "(QC) waiting for 3 data servers...\n"
            "(QC) receiving registration from data server 0\n"
            "(QC) receiving registration from data server 1\n"
            "(QC) receiving registration from data server 2\n"
            "(QC) All data servers are up. \n");
  PComm& m = t.comm();
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const received& a = t.answers[i];
    // The head: reg_ok, three data servers, one node record.
    ASSERT_GE(a.bytes.size(), 12u);
    EXPECT_EQ(hex(Bytes(a.bytes.begin(), a.bytes.begin() + 12)), "000000000000000300000001");
    // The rest is the node's record and its devices, as packed from the
    // configuration; read back in checked mode it is the configuration.
    Valise want;
    // The expected body is built with the same steps reply_reg takes: the two head fields, a
    // record count of 1, then packConfigInfo for this node. Comparing all the bytes catches a
    // field added to one side only, which the field checks further down could let through.
    config_ret_t head;
    head.setErrVal(reg_ok);
    head.setNumLocals(3);
    head.pack(want);
    want.packAnInt(1);
    uint32_t kb = 0;
    ASSERT_EQ(t.c->table.packConfigInfo(i, want, kb), 0);
    EXPECT_EQ(a.bytes, Bytes(want.data(), want.data() + want.size()));
    Valise got(a.bytes.data(), static_cast<uint32_t>(a.bytes.size()), Valise::Source::received);
    config_ret_t r;
    ASSERT_EQ(r.unpack(got), 0);
    config_info_t cfg;
    got.unpackConfigInfo(cfg);
    ASSERT_EQ(got.error(), 0);
    ASSERT_EQ(cfg.num_nodes, 1);
    EXPECT_STREQ(cfg.node_info[0].name, t.own.node_info[i].name);
    // Each node has its own pool size (20480, 20481, 20482), so an answer that carried another
    // node's record would fail here even though the device counts are equal.
    EXPECT_EQ(cfg.node_info[0].buf_size, 20480 + i);
    ASSERT_EQ(cfg.node_info[0].dev_count, 2);
    EXPECT_STREQ(cfg.dev_info[0][1].name, t.own.dev_info[i][1].name);
    EXPECT_EQ(cfg.dev_info[0][0].is_catalog, i == 0);
    // The catalog flag is the last item of a device record: 0 or 1 in its
    // first byte.
    EXPECT_EQ(hex(Bytes(a.bytes.end() - 4, a.bytes.end())), "00000000");
    // Six slots: the coordinator, the three data servers, the commit
    // coordinator and the deadlock server.
    ASSERT_EQ(a.slots.size(), 6u);
    // These are the positions local_init reads: data server i from slot i + 1, the commit endpoint
    // from slot num_locals + 1 and the deadlock endpoint from num_locals + 2. With 3 data servers
    // that gives 1 to 3, 4 and 5. A change to the order of the slots has to be made on both sides.
    EXPECT_TRUE(a.slots[0] == m.my_ep);
    for (int n = 0; n < 3; ++n) EXPECT_TRUE(a.slots[1 + n] == t.ports[n]);
    EXPECT_TRUE(a.slots[4] == m._ep_2pc);
    EXPECT_TRUE(a.slots[5] == m._ep_dlk);
  }
  // The service maps: data servers 0..2 and the commit coordinator as 3;
  // the deadlock server as 0.
  ep_map* commit = PComm::twopc_handle()->twopc_ep_map();
  ASSERT_EQ(commit->count(), 4);
  for (int n = 0; n < 4; ++n) {
    Endpoint ep;
    ASSERT_FALSE(commit->name2endpoint(ep_map::name_of(n), ep).is_error());
    EXPECT_TRUE(ep == (n < 3 ? t.ports[n] : m._ep_2pc));
    // The reference obtained by the lookup is given back at once. Kept, it would raise the count
    // of port 1 above the 3 that the end of this test expects.
    W_COERCE(ep.release());
  }
  ASSERT_EQ(PComm::dlk_handle()->dlk_ep_map()->count(), 1);
  Endpoint dlk;
  ASSERT_FALSE(
      PComm::dlk_handle()->dlk_ep_map()->name2endpoint(ep_map::name_of(0), dlk).is_error());
  EXPECT_TRUE(dlk == m._ep_dlk);
  W_COERCE(dlk.release());
  // master_collect sets the count to 0 and does not raise it when data servers register. A data
  // server gets its own count in local_init, from the device count of its node record.
  EXPECT_EQ(m.num_devs, 0);
  EXPECT_EQ(t.ports[1].refs(), 3u) << "the test's, the table's and the commit map's";
}

TEST(PCommCollect, GetLocalMemIsEightyPercentOfThePoolInPagesPlusOne) {
  // The expected pages follow from 8 KB to a page: 100000 KB are 12500 pages, 80 percent of that
  // is 10000, and one is added to give 10001. Fractions are dropped before the one is added: 1024
  // KB are 128 pages, 80 percent is 102.4, so the result is 103. The added page also means that a
  // node without a pool still reports 1.
  struct {
    int32_t kb;
    unsigned pages;
  } const cases[] = {
      {20480, 2049},                          // 2560 pages, 80% is 2048
      {0, 1},          {1, 1},  {1024, 103},  // 102.4 pages
      {100000, 10001}, {-5, 1},               // a size below 0 counts as none
  };
  const int n = static_cast<int>(std::size(cases));
  config_info_t cfg;
  cluster_test::make_config(n, cfg);
  // The sizes must be in the configuration before the cluster is built from it. They reach the
  // coordinator's localMem when reply_reg packs a node's answer, so getLocalMem can show them once
  // the collection has answered.
  for (int i = 0; i < n; ++i) cfg.node_info[i].buf_size = cases[i].kb;
  test_cluster t(n, &cfg);
  t.register_ports(n);
  ASSERT_EQ(t.c->collect_result, 0);
  // Both managers are made at the end of a successful master_collect. These are assertions, not
  // expectations, because the loop below dereferences the pointers.
  ASSERT_NE(memManager, nullptr);
  ASSERT_NE(threadManager, nullptr);
  for (int i = 0; i < n; ++i) {
    SCOPED_TRACE(cases[i].kb);
    EXPECT_EQ(t.comm().getLocalMem(i), cases[i].pages);
    EXPECT_EQ(memManager->pages(i), cases[i].pages);
    EXPECT_EQ(threadManager->threads(i), 100);
  }
  EXPECT_EQ(t.comm().getLocalMem(n), 1u) << "a node outside the table has no pool";
  EXPECT_EQ(memManager->nodes(), n);
}

TEST(PCommCollect, BadRegistrationsAreRefusedWhileTheCoordinatorWaits) {
  test_cluster t(2);
  Endpoint a = port(), dup = port(), stray = port(), d = port(), far = port();
  t.c->collect();
  testing::internal::CaptureStderr();
  // Everything below is queued before the collection reads its first
  // message: registrations that come early are taken.
  registration(t.master_ep(), 7, far);         // out of range: "invalid node id"
  // This registration finds an empty table entry and fills it, so taken becomes 1 of the 2 the
  // collection waits for. The one for dup then meets a valid endpoint that is not dead, falls
  // through to the usable branch of receive_reg and is refused with invalid_loc_reg, since node 0
  // is within range.
  registration(t.master_ep(), 0, a);           // taken
  registration(t.master_ep(), 0, dup);         // node 0 has a live endpoint
  registration(t.master_ep(), -1, stray);      // a down confirmation of nobody
  registration(t.master_ep(), 1, Endpoint());  // no endpoint to answer
  Buffer two(2);
  EndpointBox none(16);
  W_COERCE(t.master_ep().send(two, none));  // not a node number
  // This has to be the last message queued. It raises taken to 2, and master_collect then stops
  // reading, so a bad message placed after it would stay in the queue and its text would be
  // missing from the captured output. The refused messages before it leave the count as it was.
  registration(t.master_ep(), 1, d);        // taken: the collection ends
  t.c->finish();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(t.c->collect_result, 0);
  EXPECT_NE(err.find("Invalid registration msg from node 7\n"), std::string::npos) << err;
  EXPECT_NE(err.find("Invalid registration msg from node 0\n"), std::string::npos) << err;
  EXPECT_NE(err.find("Invalid down confirmation"), std::string::npos) << err;
  EXPECT_NE(err.find("Invalid endpoint received from node: 1 Unable to send error message\n"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("Invalid registration msg of 2 bytes"), std::string::npos) << err;
  // The refusals: the code and -1 data servers, nothing else.
  ASSERT_EQ(queued(far), 1);
  EXPECT_EQ(hex(take(far).bytes), "00000001ffffffff");
  ASSERT_EQ(queued(dup), 1);
  EXPECT_EQ(hex(take(dup).bytes), "00000003ffffffff");
  // A down confirmation that does not count is reported on stderr and gets no refusal, although
  // its endpoint could be answered: that branch of receive_reg never calls refuse.
  EXPECT_EQ(queued(stray), 0);
  // The duplicate did not replace node 0's endpoint.
  EXPECT_TRUE(*t.comm().getLocalEp(0) == a);
  EXPECT_TRUE(*t.comm().getLocalEp(1) == d);
  ASSERT_EQ(queued(a), 1);
  // Sixteen hex digits are the first two packed fields: reg_ok, then two data servers. The node's
  // configuration follows them and is not compared here.
  EXPECT_EQ(hex(Bytes(take(a).bytes)).substr(0, 16), "0000000000000002");

  // After the collection: a down confirmation counts once, and only from
  // a registered endpoint; a node whose endpoint died registers again.
  testing::internal::CaptureStderr();
  // The four messages are read in this order by the four receive_reg calls below. The first sets
  // the down mark of node 0, so the second finds it set and is dropped; stray has no entry in the
  // table; d is found as node 1 and counts.
  registration(t.master_ep(), -1, a);
  registration(t.master_ep(), -1, a);
  registration(t.master_ep(), -1, stray);
  registration(t.master_ep(), -1, d);
  t.c->run([&] {
    // The starting value is no number that was sent, so the -1 checked after the first call must
    // have come from the message.
    int node = 5;
    EXPECT_EQ(t.comm().receive_reg(node), 0);
    EXPECT_EQ(node, -1);
    EXPECT_EQ(t.comm().receive_reg(node), tarvREG_ERROR) << "a second confirmation of node 0";
    EXPECT_EQ(t.comm().receive_reg(node), tarvREG_ERROR) << "stray never registered";
    EXPECT_EQ(t.comm().receive_reg(node), 0);
  });
  (void)testing::internal::GetCapturedStderr();
  Endpoint again = port();
  // Destroying the endpoint makes the table entry for node 0 dead, which is the condition under
  // which receive_reg replaces an entry that is still valid. Taking the node again also clears its
  // down mark, so a later confirmation from the new endpoint can count.
  W_COERCE(a.destroy());
  registration(t.master_ep(), 0, again);
  t.c->run([&] {
    int node = -2;
    EXPECT_EQ(t.comm().receive_reg(node), 0);
    EXPECT_EQ(node, 0);
    EXPECT_TRUE(*t.comm().getLocalEp(0) == again);
    // receive_reg just records the endpoint. Within a collection the answers go out after every
    // expected message has been counted; for a node that returns afterwards, reply_reg has to be
    // called separately.
    EXPECT_EQ(t.comm().reply_reg(0, true), 0);
  });
  ASSERT_EQ(queued(again), 1);
  EXPECT_EQ(hex(Bytes(take(again).bytes)).substr(0, 16), "0000000000000002");
  // Endpoint a is not in this list because it was destroyed above, not merely released.
  for (Endpoint* e : {&dup, &stray, &d, &far, &again}) W_COERCE(e->release());
}

// The down confirmation of a registered data server counts during the
// collection too; a node that never registered gets no answer.
TEST(PCommCollect, ADownConfirmationDuringTheCollectionCounts) {
  test_cluster t(2);
  Endpoint a = port();
  t.c->collect();
  registration(t.master_ep(), 0, a);
  // receive_reg returns 0 for an accepted down confirmation just as it does for a registration,
  // and master_collect adds one to taken for each 0. The registration and this confirmation
  // therefore make 2 of 2, and the collection ends with the entry for node 1 still empty.
  // reply_reg passes over an empty entry and returns 0, so the collection itself succeeds.
  registration(t.master_ep(), -1, a);
  t.c->finish(2000);
  EXPECT_EQ(t.c->collect_result, 0);
  EXPECT_FALSE(t.comm().getLocalEp(1)->isValid());
  ASSERT_EQ(queued(a), 1);
  EXPECT_EQ(hex(take(a).bytes).substr(0, 16), "0000000000000002");
  W_COERCE(a.release());
}

// With a count of 0 the loops over data servers do not run, yet master_collect adds the service
// endpoints to the maps before it checks for fewer than one data server. The commit coordinator is
// entered under the number num_locals, which is 0 here, hence the lookup of name 0. The error
// return comes before the managers are made, so memManager stays null.
TEST(PCommCollect, WithoutDataServersNothingIsCollected) {
  test_cluster t(0);
  ASSERT_EQ(t.c->init_result, 0);
  testing::internal::CaptureStdout();
  t.c->collect();
  t.c->finish();
  (void)testing::internal::GetCapturedStdout();
  EXPECT_EQ(t.c->collect_result, tarvREG_ERROR);
  // Only the two service endpoints went into the maps.
  ASSERT_EQ(PComm::twopc_handle()->twopc_ep_map()->count(), 1);
  Endpoint ep;
  ASSERT_FALSE(
      PComm::twopc_handle()->twopc_ep_map()->name2endpoint(ep_map::name_of(0), ep).is_error());
  EXPECT_TRUE(ep == t.comm()._ep_2pc);
  W_COERCE(ep.release());
  EXPECT_EQ(PComm::dlk_handle()->dlk_ep_map()->count(), 1);
  EXPECT_EQ(memManager, nullptr);
}

TEST(PCommCollect, AClusterLargerThanATransactionCanSpanIsRefused) {
  config_info_t cfg;
  cluster_test::make_config(1, cfg);
  // The configuration describes one node; it is the count alone that master_init turns down,
  // before it allocates any table or makes an endpoint. start has no such limit, so it succeeds
  // first.
  coordinator c(config_info_t::max_nodes + 1, cfg);
  EXPECT_EQ(c.start_result, 0);
  EXPECT_EQ(c.init_result, tarvREG_ERROR);
}

// ---------------------------------------------------------------- objects

// The second object of a process makes only its own endpoint; the first
// destroyed leaves the shared state, the second ends it, whichever it is.
TEST(PCommObjects, TwoObjectsShareOneSystemUntilTheLastGoes) {
  comm_test::cluster_key_file();
  for (bool coordinator_first : {true, false}) {
    SCOPED_TRACE(coordinator_first);
    auto* first = new PComm;
    auto* second = new PComm;
    run_in_bpthread([&](bpthread_t&) {
      ASSERT_EQ(first->start(nullptr), 0);
      CommSystem* cs = PComm::getCommSystem();
      name_service_t* ns = PComm::nameService();
      twopc_handle_t* h2 = PComm::twopc_handle();
      dlk_handle_t* hd = PComm::dlk_handle();
      ASSERT_NE(cs, nullptr);
      ASSERT_NE(ns, nullptr);
      // A text that names nothing: the second object does not read it.
      ASSERT_EQ(second->start("not an endpoint"), 0);
      EXPECT_EQ(PComm::getCommSystem(), cs);
      EXPECT_EQ(PComm::nameService(), ns);
      EXPECT_EQ(PComm::twopc_handle(), h2);
      EXPECT_EQ(PComm::dlk_handle(), hd);
      EXPECT_TRUE(first->my_ep.isValid());
      EXPECT_TRUE(second->my_ep.isValid());
      EXPECT_FALSE(first->my_ep == second->my_ep);
      // master_init also builds the death messages. They belong to the state shared by both
      // objects: deathMsg(1) must still be there after the first object, which made them, has been
      // deleted.
      ASSERT_EQ(first->master_init(2), 0);
      EXPECT_NE(PComm::deathMsg(1), nullptr);
    });
    // No collection runs in this test, so the managers master_collect would make are made by hand.
    // They are needed to show that the end of either object deletes them, while the communication
    // system and the handles stay until the second one goes.
    memManager = new MemManager(*first);
    threadManager = new ThreadManager(2);
    PComm* gone = coordinator_first ? first : second;
    PComm* stays = coordinator_first ? second : first;
    delete gone;
    EXPECT_EQ(PComm::objects(), 1);
    EXPECT_NE(PComm::getCommSystem(), nullptr);
    EXPECT_NE(PComm::twopc_handle(), nullptr);
    EXPECT_NE(PComm::dlk_handle(), nullptr);
    EXPECT_NE(PComm::deathMsg(1), nullptr);
    EXPECT_EQ(memManager, nullptr) << "any object's end deletes the managers";
    EXPECT_EQ(threadManager, nullptr);
    delete stays;
    EXPECT_EQ(PComm::objects(), 0);
    EXPECT_EQ(PComm::getCommSystem(), nullptr);
    EXPECT_EQ(PComm::nameService(), nullptr);
    EXPECT_EQ(PComm::twopc_handle(), nullptr);
    EXPECT_EQ(PComm::dlk_handle(), nullptr);
    EXPECT_EQ(PComm::deathMsg(0), nullptr);
    EXPECT_EQ(PComm::master_node_id(), -1);
  }
}

TEST(PCommObjects, AThirdObjectIsRefused) {
  comm_test::cluster_key_file();
  cluster_test::server_errors recorded;
  PComm a, b;
  run_in_bpthread([&](bpthread_t& t) {
    EXPECT_EQ(a.start(nullptr), 0);
    EXPECT_EQ(b.start(nullptr), 0);
    // The third object lives inside the lambda and is destroyed when it returns, so the count of 2
    // checked after the thread has ended covers a and b.
    PComm c;
    EXPECT_EQ(c.start(nullptr), tarvSM_ERROR);
    EXPECT_NE(std::string(t.GetErrMan()->GetInternalErrorString()).find("at most two"),
              std::string::npos);
    EXPECT_FALSE(c.my_ep.isValid());
  });
  EXPECT_EQ(PComm::objects(), 2);
}

TEST(PCommObjects, ABadNameServiceTextIsAnError) {
  comm_test::cluster_key_file();
  cluster_test::server_errors recorded;
  PComm a;
  run_in_bpthread([&](bpthread_t& t) {
    // The text is read here because this is the first object of the process to start. In the test
    // with two objects the second start is given an unusable text as well and succeeds, since the
    // shared state exists by then.
    EXPECT_EQ(a.start("[spec(2) nothing]"), tarvSM_ERROR);
    EXPECT_NE(std::string(t.GetErrMan()->GetInternalErrorString()).find("name service"),
              std::string::npos);
  });
}

TEST(PCommTables, DeviceCountsTakeTheCallersMapForEachNodesCount) {
  test_cluster t(3);
  PComm& m = t.comm();
  // The lists give nodes 0, 1 and 2 two, one and three devices, 6 together. Of the data devices,
  // node 0 has device 1 and node 2 has devices 1 and 2, which makes 3; device 5, added to node 1
  // below, lies beyond that node's count of 1.
  const std::vector<std::vector<int>> devs = {{0, 1}, {0}, {0, 1, 2}};
  const std::vector<std::vector<int>> dat = {{1}, {}, {1, 2}};
  for (int n = 0; n < 3; ++n) {
    for (int v : devs[n]) m.devMap[n].set(v);
    for (int v : dat[n]) m.datDevMap[n].set(v);
  }
  // A device numbered beyond its node's count is not counted.
  m.datDevMap[1].set(5);
  t.c->run([&] {
    EXPECT_EQ(m.numDevs(), 6);
    EXPECT_EQ(m.numDatDevs(), 3);
    EXPECT_EQ(m.dev_count(2), 3);
    EXPECT_EQ(m.dev_count(70), 0);
  });
  // Seen from a thread whose object knows one device per node, only each
  // node's first device counts.
  PComm other;
  // This object is never started; it merely supplies the device map of the calling thread. With
  // one device per node, the maps of m are examined at device 0 alone: all three nodes have it,
  // giving 3, and none has it as a data device, giving 0.
  for (int n = 0; n < 3; ++n) other.devMap[n].set(0);
  run_in_bpthread(
      [&](bpthread_t&) {
        EXPECT_EQ(m.numDevs(), 3);
        EXPECT_EQ(m.numDatDevs(), 0);
      },
      0, &other);
}

// ---------------------------------------------------------------- sending

TEST(PCommSend, ConfigRetPacksItsTwoFields) {
  struct {
    int32_t err, locals;
    const char* bytes;
  } const cases[] = {{0, 4, "0000000000000004"}, {1, -1, "00000001ffffffff"}};
  for (const auto& c : cases) {
    // In the second row nothing is set, so its values are those a new config_ret_t starts with:
    // code 1 and -1 data servers. An answer that is packed without being filled in thus reads as a
    // refusal, not as reg_ok.
    config_ret_t r;
    if (c.err == 0) {
      r.setErrVal(reg_ok);
      r.setNumLocals(c.locals);
    }
    Valise v;
    EXPECT_EQ(r.pack(v), 0);
    EXPECT_EQ(comm_test::hex(v.data(), v.size()), c.bytes);
    config_ret_t back;
    Valise in(v.data(), v.size(), Valise::Source::received);
    EXPECT_EQ(back.unpack(in), 0);
    EXPECT_EQ(back.err_val, c.err);
    EXPECT_EQ(back.num_locals, c.locals);
  }
  // A received record cut short is an error, not a stop.
  run_in_bpthread([](bpthread_t&) {
    // Six bytes hold the first field whole and two of the four bytes of the second, so unpack
    // fails in the middle of the record and not at its start.
    const uint8_t short_one[6] = {0, 0, 0, 0, 0, 0};
    Valise in(short_one, sizeof short_one, Valise::Source::received);
    config_ret_t r;
    EXPECT_EQ(r.unpack(in), tarvCORRUPT_ARG_DATA);
  });
  EXPECT_STREQ(config_msg_t::text(invalid_node_id), "invalid node id");
  EXPECT_STREQ(config_msg_t::text(99), "unknown registration answer");
}

TEST(PCommSend, BareCodesAndServerMessagesCarryTheSendersEndpoint) {
  test_cluster t(3);
  t.register_ports(3);
  PComm& m = t.comm();
  t.c->run([&] {
    EXPECT_EQ(m.send_msg(tarv_op_t::SHUTDOWN, 1), 0);
    server_msg_t msg;
    svr_msg_header_t h;
    msg.prepare(h, tarv_op_t::NO_OP, 0);
    // The 77 is a marker. send_msg writes the destination node into the tail, so finding 2
    // afterwards shows that the value was replaced. It is set again before the send to the dead
    // node, where a tail of 0 shows that the write comes before the failure.
    msg.setLogicalThreadIdInTail(77);
    EXPECT_EQ(m.send_msg(msg, 2), 0);
    EXPECT_EQ(msg.getLogicalThreadIdFromTail(), 2);
    // A dead destination: 3, and the tail holds the node all the same.
    t.kill_port(0);
    msg.setLogicalThreadIdInTail(77);
    EXPECT_EQ(m.send_msg(msg, 0), tarvSM_ERROR);
    EXPECT_EQ(msg.getLogicalThreadIdFromTail(), 0);
    EXPECT_EQ(m.send_msg(tarv_op_t::SHUTDOWN, 9), tarvSM_ERROR) << "no such node";
    msg.destroy();
  });
  received code = take(t.ports[1]);
  EXPECT_EQ(hex(code.bytes), "00000084");
  ASSERT_EQ(code.slots.size(), 1u);
  EXPECT_TRUE(code.slots[0] == m.my_ep);
  received op = take(t.ports[2]);
  ASSERT_EQ(op.bytes.size(), server_msg_t::fixed_size + 4);
  // The check above looked at the sender's message; this one looks at the bytes that arrived,
  // which shows that the node number was in place before the message left.
  EXPECT_EQ(w_be::load32(op.bytes.data() + server_msg_t::off_log_first_thr), 2u);
  ASSERT_EQ(op.slots.size(), 1u);
  EXPECT_TRUE(op.slots[0] == m.my_ep);
}

// Node 0 runs in the coordinator's process as a second object: it
// registers under the coordinator's node number, learns the others from
// the answer without filling the shared maps again, and greets the data
// servers above it in order.
TEST(PCommGreetings, TheCoordinatorsOwnDataServerGreetsTheOthers) {
  test_cluster t(4);
  // Node 0 is the data server running in this process, so the ports stand for nodes 1 to 3 and
  // node i is at index i - 1 throughout this test.
  for (int i = 1; i < 4; ++i) t.ports.push_back(port());
  cluster_test::own_data_server own(*t.c);
  ASSERT_EQ(own.start_result, 0);
  t.c->collect();
  testing::internal::CaptureStdout();
  own.register_node();
  // These must be sent before the wait below. master_collect answers nobody until four messages
  // have counted, so local_init of node 0 stays blocked until the other three nodes have
  // registered too.
  for (int i = 1; i < 4; ++i) registration(t.master_ep(), i, t.ports[i - 1]);
  const int init_result = own.wait();
  t.c->finish();
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("(DS: 0) registering data server \n"), std::string::npos) << out;
  ASSERT_EQ(init_result, 0);
  ASSERT_EQ(t.c->collect_result, 0);
  // The configuration answers are removed here so that the queue lengths checked below count
  // nothing but greetings.
  for (int i = 1; i < 4; ++i) (void)take(t.ports[i - 1]);
  PComm& l = *LocalPComm;
  EXPECT_EQ(own.cfg.node_info[0].node_id, 0);
  EXPECT_EQ(l.myLocalMem, 20480u);
  EXPECT_EQ(l.num_devs, 2);
  EXPECT_TRUE(*l.getLocalEp(0) == l.my_ep);
  for (int i = 1; i < 4; ++i) EXPECT_TRUE(*l.getLocalEp(i) == t.ports[i - 1]);
  EXPECT_TRUE(l._ep_2pc == t.comm()._ep_2pc);
  EXPECT_TRUE(l.master_ep == t.comm().master_ep);
  EXPECT_EQ(PComm::twopc_handle()->twopc_ep_map()->count(), 5) << "filled once, by the collection";

  // A greeting goes to the nodes numbered above the given one: from 0 to nodes 1, 2 and 3, from 2
  // to node 3 alone, and from 3 to nobody, which still returns 0. Each case takes what it finds,
  // so the next one starts with empty queues.
  struct {
    int from;
    std::vector<int> greeted;
  } const cases[] = {{0, {1, 2, 3}}, {2, {3}}, {3, {}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.from);
    run_in_bpthread([&](bpthread_t&) { EXPECT_EQ(l.greetings(c.from), 0); }, 0, LocalPComm);
    for (int i = 1; i < 4; ++i) {
      const bool want = std::find(c.greeted.begin(), c.greeted.end(), i) != c.greeted.end();
      ASSERT_EQ(queued(t.ports[i - 1]), want ? 1 : 0) << i;
      if (!want) continue;
      received r = take(t.ports[i - 1]);
      server_msg_t m(nullptr, nullptr, nullptr);
      Buffer b(r.bytes.data(), static_cast<int32_t>(r.bytes.size()), false);
      m.bufMsg = &b;
      EXPECT_EQ(m.type(), tarv_op_t::NO_OP);
      EXPECT_EQ(m.getLogicalThreadIdFromTail(), i);
      EXPECT_EQ(m.getVids().word(), vol_map_t::bit(0));
      ASSERT_EQ(r.slots.size(), 1u);
      EXPECT_TRUE(r.slots[0] == l.my_ep);
      // The buffer is declared after the message and is therefore destroyed first. Clearing the
      // pointer keeps the message from holding the address of a buffer that no longer exists when
      // its own turn comes.
      m.bufMsg = nullptr;
    }
  }
}

// ---------------------------------------------------------------- death notices

TEST(PCommDeath, AWatcherIsToldOnceWhichNodeDied) {
  test_cluster t(4);
  t.register_ports(4);
  PComm& m = t.comm();
  Endpoint e = port(), f = port();
  auto notices = [&](int node) { return Peer::mep(t.ports[node])->notice_count(); };
  t.c->run([&] {
    EXPECT_EQ(m.notifyDeath(e, 1), 0);
    EXPECT_EQ(m.notifyDeath(e, 1), 0) << "a notice that exists already is no error";
    EXPECT_EQ(notices(1), 1u);
    EXPECT_EQ(m.stopNotifyDeath(e, 1), 0);
    EXPECT_EQ(notices(1), 0u);
    EXPECT_EQ(m.stopNotifyDeath(e, 1), 0) << "none left: no error either";
    t.kill_port(2);
    // A dead node is passed over when all nodes are watched, and the call succeeds. Asking for a
    // notice on that same node by number, as is done just below, returns an error.
    EXPECT_EQ(m.notifyAllDeath(e), 0);
    for (int n : {0, 1, 3}) EXPECT_EQ(notices(n), 1u) << n;
    EXPECT_EQ(m.notifyDeath(e, 2), tarvSM_ERROR) << "node 2 is dead";
    EXPECT_EQ(m.notifyDeath(t.ports[0], &t.ports[0], PComm::deathMsg(0)), tarvSM_ERROR)
        << "an endpoint watching itself";
    EXPECT_EQ(m.notifyAllDeath(f), 0);
    // One notice belongs to e and one to f. The kill that follows fires both, so each watcher
    // finds exactly one message, although e asked twice for node 1 earlier and withdrew that
    // request before asking again.
    EXPECT_EQ(notices(1), 2u);
    t.kill_port(1);
  });
  for (const Endpoint* watcher : {&e, &f}) {
    ASSERT_EQ(queued(*watcher), 1);
    received r = take(*watcher);
    // This is the coordinator's form, six big-endian words: 2 marks a death, and the fourth and
    // fifth words both hold the dead node, 1 here. deathNoticeNode reads the node back from these
    // words without looking at the slots.
    EXPECT_EQ(hex(r.bytes), "000000020000000000000000000000010000000100000000");
    ASSERT_GE(r.slots.size(), 1u);
    EXPECT_TRUE(r.slots[0] == t.ports[1]) << "the dead endpoint";
    Buffer b(r.bytes.data(), static_cast<int32_t>(r.bytes.size()), false);
    int node = -1;
    EXPECT_TRUE(PComm::deathNoticeNode(b, Origin(), node));
    EXPECT_EQ(node, 1);
  }
  t.c->run([&] {
    EXPECT_EQ(m.stopNotifyDeath(e, 1), 0) << "the notice has fired";
    EXPECT_EQ(m.stopNotifyAllDeath(e), 0);
    EXPECT_EQ(m.stopNotifyAllDeath(f), 0);
  });
  for (int n : {0, 3}) EXPECT_EQ(notices(n), 0u);
  W_COERCE(e.release());
  W_COERCE(f.release());
}

TEST(PCommDeath, OnlyAWellFormedNoticeOfThisProcessNamesANode) {
  // No port registers in this test. The cluster's master_init has already made the death messages
  // for three nodes, and that is enough for node 9 to be refused as outside the cluster.
  test_cluster t(3);
  const Origin here;
  const Origin peer = Origin::peer(0x7f000001, 4000);
  struct {
    const char* what;
    Bytes bytes;
    const Origin* from;
    int node;  // -1: no notice
  } const cases[] = {
      {"coordinator's form",
       {0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 2, 0, 0, 0, 0},
       &here,
       2},
      {"data server's form", {0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0, 1}, &here, 1},
      {"from a peer", {0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0, 1}, &peer, -1},
      {"the short form's nodes differ", {0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0, 2}, &here, -1},
      {"a reply, not a death",
       {0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0},
       &here,
       -1},
      {"twenty bytes", Bytes(20, 0), &here, -1},
      {"a node outside the cluster", {0, 0, 0, 2, 0, 0, 0, 9, 0, 0, 0, 9}, &here, -1},
      {"nothing", {}, &here, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes copy = c.bytes;
    Buffer b(copy.data(), static_cast<int32_t>(copy.size()), false);
    // The starting value 7 appears in no case, so the -1 expected for a refused message shows that
    // deathNoticeNode overwrites the caller's variable even when it returns false.
    int node = 7;
    EXPECT_EQ(PComm::deathNoticeNode(b, *c.from, node), c.node >= 0);
    EXPECT_EQ(node, c.node);
  }
}

// ---------------------------------------------------------------- starting operators

// An operator message for the tests: SELECT with operation id 5 and the
// control endpoint `control` in slot 0.
void prepare_select(server_msg_t& msg, const Endpoint& control) {
  Valise body;
  body.packAnInt(tarv_op_t::SELECT);
  svr_msg_header_t h;
  h._type = tarv_op_t::SELECT;
  msg.prepare(h, body, Endpoint(), control, 5, tarv_op_t::EP_RETURN, 0, nullptr, 9);
}

// A map of n nodes selecting the volumes listed for each.
partition_map_t map_of(int n, const std::vector<std::vector<int>>& vols) {
  // The list may be shorter than n, and the nodes left out then select nothing: {{0, 5, 31}, {1}}
  // with n = 3 leaves node 2 empty. It must not be longer, because each of its entries is used as
  // an index into the map.
  partition_map_t map(n);
  for (size_t node = 0; node < vols.size(); ++node)
    for (int v : vols[node]) map[static_cast<int>(node)].set(v);
  return map;
}

// These are the values startOp sets separately for each node: the node number in the header, the
// selected volumes as a bit word, and the number of the node's first thread in the tail.
struct sent_op {
  uint16_t to;
  uint32_t vols;
  int32_t first;
};

sent_op read_op(const received& r) {
  // Buffer takes a pointer to writable bytes, hence the cast; nothing is written through it here.
  // The three values are copied into the result, so a caller may pass a temporary, as the second
  // half of the next test does.
  Buffer b(const_cast<uint8_t*>(r.bytes.data()), static_cast<int32_t>(r.bytes.size()), false);
  server_msg_t m(&b, nullptr, nullptr);
  return {m.getHeader()._to, m.getVids().word(), m.getLogicalThreadIdFromTail()};
}

TEST(PCommStartOp, EachSelectedNodeGetsItsVolumesAndFirstThread) {
  test_cluster t(3);
  t.register_ports(3);
  PComm& m = t.comm();
  Endpoint control = port();
  t.c->run([&] {
    BaseClientDesc& cd = *bpthread_t::me()->cd;
    server_msg_t msg;
    prepare_select(msg, control);
    w_vector_t<int> threads(3);
    // Nothing selected: nothing sent, counted or marked.
    EXPECT_EQ(m.startOp(msg, map_of(3, {}), threads, false, nullptr, false), 0);
    for (int n = 0; n < 3; ++n) EXPECT_EQ(threads[n], 0);
    for (int n = 0; n < 3; ++n) EXPECT_EQ(queued(t.ports[n]), 0);
    EXPECT_FALSE(cd.is_2pc(0) || cd.is_2pc(1) || cd.is_2pc(2));
    EXPECT_EQ(m.startOp(msg, map_of(3, {{0, 1}, {}, {0, 2, 3}}), threads, false, nullptr, false),
              0);
    // Each selected volume is one thread, and the first thread of a node is the sum over the nodes
    // before it. Node 0 has volumes 0 and 1 and starts at 0; node 1 adds none; node 2 therefore
    // starts at 2 and has three.
    EXPECT_EQ(threads[0], 2);
    EXPECT_EQ(threads[1], 0);
    EXPECT_EQ(threads[2], 3);
    EXPECT_TRUE(cd.is_2pc(0));
    EXPECT_FALSE(cd.is_2pc(1));
    EXPECT_TRUE(cd.is_2pc(2));
    // The message holds the last node's values.
    EXPECT_EQ(msg.getHeader()._to, 2);
    EXPECT_EQ(msg.getLogicalThreadIdFromTail(), 2);
    msg.destroy();
  });
  ASSERT_EQ(queued(t.ports[0]), 1);
  EXPECT_EQ(queued(t.ports[1]), 0);
  ASSERT_EQ(queued(t.ports[2]), 1);
  // One message object is rewritten for each node in turn, and at the end it holds the values of
  // node 2. That the message at port 0 still says node 0 and first thread 0 shows that each send
  // delivers the contents of that moment.
  received r0 = take(t.ports[0]), r2 = take(t.ports[2]);
  const sent_op o0 = read_op(r0), o2 = read_op(r2);
  EXPECT_EQ(o0.to, 0);
  EXPECT_EQ(o0.vols, vol_map_t::bit(0) | vol_map_t::bit(1));
  EXPECT_EQ(o0.first, 0);
  EXPECT_EQ(o2.to, 2);
  EXPECT_EQ(o2.vols, vol_map_t::bit(0) | vol_map_t::bit(2) | vol_map_t::bit(3));
  EXPECT_EQ(o2.first, 2);
  // The message's own box travels: the control endpoint in slot 0.
  ASSERT_GE(r0.slots.size(), 1u);
  EXPECT_TRUE(r0.slots[0] == control);
  EXPECT_EQ(w_be::load32(r0.bytes.data() + server_msg_t::off_op_id), 5u);
  // Volumes 0, 5 and 31 are three instances: the next node starts at 3.
  t.c->run([&] {
    server_msg_t msg;
    prepare_select(msg, control);
    w_vector_t<int> threads(3);
    // The count is the number of volumes set and not the highest volume number: volume 31, the top
    // bit of the 32-bit word, adds one thread like any other.
    EXPECT_EQ(m.startOp(msg, map_of(3, {{0, 5, 31}, {1}}), threads, false, nullptr, false), 0);
    EXPECT_EQ(threads[0], 3);
    EXPECT_EQ(threads[1], 1);
    msg.destroy();
  });
  EXPECT_EQ(read_op(take(t.ports[0])).first, 0);
  EXPECT_EQ(read_op(take(t.ports[1])).first, 3);
  W_COERCE(control.release());
}

TEST(PCommStartOp, ADeadNodeStopsTheStartBeforeAnySendOrIsPassedOver) {
  cluster_test::server_errors recorded;
  test_cluster t(3);
  t.register_ports(3);
  PComm& m = t.comm();
  Endpoint control = port();
  t.kill_port(1);
  // A start that stops at a failure sends nothing when a node it names is
  // dead already; one that keeps going sends to every other node.
  struct {
    // Both ways return an error, but they leave different traces. Without keepGoing the dead node
    // is found before the first send, so there are no thread counts, no marks and no messages.
    // With it, nodes 0 and 2 get their messages, and the dead node 1 is still counted with its one
    // volume and marked, so a set mark does not prove that the node received the operator.
    bool keepGoing;
    std::vector<int> threads;
    std::vector<bool> marked;
    std::vector<int> received;
    const char* recorded;
  } const cases[] = {
      {false, {0, 0, 0}, {false, false, false}, {0, 0, 0}, "node/endpoint is dead"},
      {true, {2, 1, 1}, {true, true, true}, {1, 0, 1}, "called"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.keepGoing);
    t.c->run([&] {
      BaseClientDesc& cd = *bpthread_t::me()->cd;
      server_msg_t msg;
      prepare_select(msg, control);
      w_vector_t<int> threads(3);
      EXPECT_EQ(m.startOp(msg, map_of(3, {{0, 1}, {4}, {7}}), threads, false, nullptr, c.keepGoing),
                tarvSM_ERROR);
      for (int n = 0; n < 3; ++n) {
        EXPECT_EQ(threads[n], c.threads[n]) << n;
        EXPECT_EQ(cd.is_2pc(n), c.marked[n]) << n;
      }
      const std::string text = bpthread_t::me()->GetErrMan()->GetInternalErrorString();
      EXPECT_NE(text.find(c.recorded), std::string::npos) << text;
      msg.destroy();
    });
    for (int n : {0, 2}) {
      EXPECT_EQ(queued(t.ports[n]), c.received[n]) << n;
      if (queued(t.ports[n]) == 1) (void)take(t.ports[n]);
    }
  }
  W_COERCE(control.release());
}

TEST(PCommStartOp, ANoticeIsAskedOnceAndAPlainSendChangesNothing) {
  test_cluster t(2);
  t.register_ports(2);
  PComm& m = t.comm();
  Endpoint control = port(), reply = port();
  t.c->run([&] {
    server_msg_t msg;
    prepare_select(msg, control);
    // The copy is taken before the send so that the message can be compared with itself
    // afterwards. startOp rewrites the header and the tail for each node; startOpAtEp has to leave
    // every byte as it was and, when not asked for a notice, add none.
    const Bytes before(msg.bufMsg->start(), msg.bufMsg->start() + msg.bufMsg->size());
    EXPECT_EQ(m.startOpAtEp(msg, t.ports[1], false, nullptr, 1), 0);
    EXPECT_EQ(Bytes(msg.bufMsg->start(), msg.bufMsg->start() + msg.bufMsg->size()), before);
    EXPECT_EQ(Peer::mep(t.ports[1])->notice_count(), 0u);
    received r = take(t.ports[1]);
    EXPECT_EQ(r.bytes, before);

    w_vector_t<int> threads(2);
    const partition_map_t map = map_of(2, {{0}});
    // The second round asks for a notice that exists already. That is not an error, and the count
    // stays at 1, so an operator started repeatedly with the same reply endpoint does not pile up
    // notices.
    for (int round = 0; round < 2; ++round) {
      EXPECT_EQ(m.startOp(msg, map, threads, true, &reply, false), 0) << round;
      EXPECT_EQ(Peer::mep(t.ports[0])->notice_count(), 1u) << round;
      (void)take(t.ports[0]);
    }
    EXPECT_EQ(m.stopNotifyDeath(reply, 0), 0);
    // A send that fails asks for no notice.
    t.kill_port(1);
    EXPECT_EQ(m.startOpAtEp(msg, t.ports[1], true, &reply, 1), tarvSM_ERROR);
    msg.destroy();
  });
  EXPECT_EQ(queued(reply), 0);
  W_COERCE(control.release());
  W_COERCE(reply.release());
}

// ---------------------------------------------------------------- local_init

// A data server reads the configuration answer in checked mode: whatever
// is wrong with it is refused with the corrupt-data error, and nothing is
// kept.
TEST(PCommLocalInit, AMalformedConfigurationAnswerIsRefused) {
  comm_test::cluster_key_file();
  config_info_t one;
  cluster_test::make_config(1, one);
  config_table_t table(one);
  // The answer of a cluster of `locals`, with `nodes` as the record count,
  // then the node's record; `patch` changes the bytes at the end.
  auto answer = [&](int32_t locals, int32_t nodes, int cut, uint32_t flag_word) {
    // The parts are packed in the order readConfigAnswer takes them. The flag is changed before
    // the end is cut off, because its position is counted from the full length; a flag_word of 0
    // leaves the packed flag alone.
    Valise v;
    config_ret_t head;
    head.setErrVal(reg_ok);
    head.setNumLocals(locals);
    head.pack(v);
    v.packAnInt(nodes);
    uint32_t kb = 0;
    (void)table.packConfigInfo(0, v, kb);
    Bytes b(v.data(), v.data() + v.size());
    if (flag_word != 0) w_be::store32(b.data() + b.size() - 4, flag_word);
    b.resize(b.size() - static_cast<size_t>(cut));
    return b;
  };
  // The four-byte case is long enough, and its code low enough, for local_init to accept it as the
  // configuration answer, so it fails in readConfigAnswer when the second field is missing.
  // Cluster sizes 0 and 1000 are refused before the node record is read. The flag word 0x02000000
  // is stored big-endian, which puts the 2 in the first byte of the flag.
  struct {
    const char* what;
    Bytes bytes;
    int result;
  } const cases[] = {
      {"the answer as it should be", answer(1, 1, 0, 0), 0},
      {"only the code", {0, 0, 0, 0}, tarvCORRUPT_ARG_DATA},
      {"no data servers", answer(0, 1, 0, 0), tarvCORRUPT_ARG_DATA},
      {"a thousand data servers", answer(1000, 1, 0, 0), tarvCORRUPT_ARG_DATA},
      {"two node records announced", answer(1, 2, 0, 0), tarvCORRUPT_ARG_DATA},
      {"no node record", answer(1, 0, 0, 0), tarvCORRUPT_ARG_DATA},
      {"the last device cut short", answer(1, 1, 8, 0), tarvCORRUPT_ARG_DATA},
      {"a catalog flag of 2", answer(1, 1, 0, 0x02000000), tarvCORRUPT_ARG_DATA},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    cluster_test::server_errors recorded;
    // Every case gets a new object, deleted at the end of the round, so no endpoint table or
    // set-aside message carries over into the next one.
    auto* ds = new PComm;
    int result = -1;
    std::string errors;
    config_info_t cfg;
    run_in_bpthread([&](bpthread_t&) { ASSERT_EQ(ds->start(nullptr), 0); }, 0, ds);
    // This test plays the coordinator at `fake`.
    Endpoint fake = port();
    // The name service has to know a coordinator before local_init runs, because register_my_ep
    // takes the coordinator's endpoint from slot 1 of its answer. It answers this registration
    // too, which is why two messages are awaited at the port below and the first is thrown away.
    registration(PComm::nameService()->endpoint(), -1, fake);
    // local_init blocks until the configuration answer arrives, so it needs a thread of its own
    // while the test sends that answer. The error text is read inside the same thread, through
    // that thread's error manager.
    fn_bpthread t(
        0, new BaseClientDesc(0),
        [&] {
          result = ds->local_init(0, cfg);
          errors = bpthread_t::me()->GetErrMan()->GetInternalErrorString();
        },
        ds);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    W_COERCE(t.fork());
    // The port is polled every 2 ms for up to 10000 ms of sleep, and each sleep lets the other
    // thread get on with registering. The assertion that follows turns a registration that never
    // came into a failure instead of an endless wait.
    for (int waited = 0; queued(fake) < 2 && waited < 10000; waited += 2) sthread_t::me()->sleep(2);
    ASSERT_EQ(queued(fake), 2) << "the name service's answer and the registration";
    (void)take(fake);
    const received reg = take(fake);
    EXPECT_EQ(hex(reg.bytes), "00000000");
    Bytes body = c.bytes;
    Buffer b(body.data(), static_cast<int32_t>(body.size()), false);
    EndpointBox box(16);
    W_COERCE(box.set(0, fake));
    // Slot 1 is where local_init looks for data server 0. In a cluster of one it does not read the
    // commit and deadlock slots, so they can stay empty.
    W_COERCE(box.set(1, ds->my_ep));
    // send_registration put the data server's own endpoint in slot 0 of its message, so this
    // reaches the port on which local_init is waiting. The answer is accepted as the coordinator's
    // because the port playing that part lives in the sending process.
    W_COERCE(reg.slots[0].send(b, box));
    W_COERCE(t.wait());
    (void)testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(result, c.result) << err;
    if (c.result != 0) {
      EXPECT_NE(errors.find("The argument data is corrupt."), std::string::npos) << errors;
      // readConfigAnswer clears the configuration on every error path, so a caller finds no nodes
      // in it even when part of the record had been unpacked before the mistake was met.
      EXPECT_EQ(cfg.num_nodes, 0);
      EXPECT_NE(err.find("configuration answer"), std::string::npos) << err;
    } else {
      EXPECT_EQ(cfg.num_nodes, 1);
      EXPECT_TRUE(*ds->getLocalEp(0) == ds->my_ep);
    }
    W_COERCE(fake.release());
    delete ds;
  }
}

}  // namespace
