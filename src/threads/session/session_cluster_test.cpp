// A session's transaction across a cluster of two data servers in one
// process, with nothing faked but the operators and node 1 (a port of the
// test): the coordinator's session begins under two-phase commit, sends an
// operator to the data server of its own node, whose worker joins the
// session's own local transaction, and commits through the real commit
// coordinator, whose requests reach the node's subordinate through the
// receiver and a worker.
#include <gtest/gtest.h>

#include <memory>

#include "cluster_test_util.h"
#include "ds_world.h"
#include "fake_operators.h"
#include "interface/sm.h"
#include "local.h"
#include "lpthread.h"
#include "server_msg.h"
#include "service_handles.h"
#include "session_fakes.h"
#include "tarvthread.h"
#include "testing/sm_test_env.h"
#include "testing/twopc_node_util.h"

namespace {

class SessionCluster : public testing::Test {
 protected:
  void SetUp() override {
    env.start();
    env.make_volume();
    BaseErrorManager::SetLookup(&bpthread_t::callers_error_manager);
    cluster_test::make_config(2, config);
    coord = std::make_unique<cluster_test::coordinator>(2, config);
    ds = std::make_unique<cluster_test::own_data_server>(*coord);
    node1 = std::make_unique<Endpoint>(cluster_test::port());
    coord->collect();
    ds->register_node();
    cluster_test::registration(coord->comm->master_ep, 1, *node1);
    coord->finish();
    ASSERT_EQ(ds->wait(), 0);
    ASSERT_EQ(coord->collect_result, 0);
    (void)cluster_test::take(*node1);  // its configuration answer

    // Node 0's data server: its runtime, pools and receiver.
    rt.num_disks = 1;
    rt.server_op_threads = 2;
    rt.server_sys_threads = 1;
    for (vid_t& v : rt.vols) v = env.vid;
    Local = &rt;
    ASSERT_EQ(rt.start_pools(), 0);
    receiver = std::make_unique<lpthread_t>();
    W_COERCE(receiver->fork());

    // The commit services: the coordinator with its listener, node 0's
    // subordinate on the node's endpoint.
    twopc_handle_t* h = PComm::twopc_handle();
    env.run([&] {
      SM_EXPECT_OK(h->start_coord(presumed_abort, env.lvid, coord->comm->_ep_2pc, 5000));
      SM_EXPECT_OK(h->start_subord(presumed_abort, &rt.tids, LocalPComm->my_ep));
    });
    listener = cluster_test::commit_listener(coord->comm->_ep_2pc);
  }
  void TearDown() override {
    listener.reset();
    if (node1 != nullptr) W_COERCE(node1->release());
    if (receiver != nullptr) {
      coord->run([&] { W_COERCE(LocalPComm->my_ep.send(shutdown_msg(), none)); });
      W_COERCE(receiver->wait());
      receiver.reset();
      rt.wait_pools();
    }
    ds.reset();
    coord.reset();
    Local = nullptr;
    BaseErrorManager::SetLookup(nullptr);
  }
  static Buffer& shutdown_msg() {
    static uint8_t code[4] = {0, 0, 0, tarv_op_t::SHUTDOWN};
    static Buffer b(code, 4, false);
    return b;
  }

  sm_testing::sm_env env;
  config_info_t config;
  local_t rt;
  std::unique_ptr<cluster_test::coordinator> coord;
  std::unique_ptr<cluster_test::own_data_server> ds;
  std::unique_ptr<Endpoint> node1;
  std::unique_ptr<lpthread_t> receiver;
  std::unique_ptr<twopc_node_util::port_listener> listener;
  EndpointBox none{16};
  fake_ops::installed fakes;
};

TEST_F(SessionCluster, AnOperatorJoinsTheSessionsBranchAndTheCommitReachesIt) {
  ASSERT_EQ(PComm::node_count(), 2);
  ClientDesc desc(9);
  stid_t file;
  tid_t tid;
  const Endpoint reply = cluster_test::port();
  session_testing::run_session(desc, [&](tarvthread_t& s) {
    SM_EXPECT_OK(s.begin_xct());
    ASSERT_NE(s.xct(), nullptr);
    tid = s.xct()->tid();
    EXPECT_TRUE(s.xct()->is_extern2pc());
    // Work of the session's own transaction, to be found committed.
    SM_EXPECT_OK(os_m::create_file(env.vid, file, smlevel_3::t_regular, serial_t::null, 0));
    // An operator on node 0's only volume, with the session's global id.
    Valise v;
    v.packAnInt(tarv_op_t::SELECT);
    v.packAnInt(5);
    svr_msg_header_t h;
    h._type = tarv_op_t::SELECT;
    server_msg_t msg;
    msg.prepare(h, v, reply, reply, 1, tarv_op_t::EP_NO_RETURN, 0, nullptr, 1);
    partition_map_t map(2);
    map[0].set(0);
    w_vector_t<int> threads(2);
    EXPECT_EQ(MasterPComm->startOp(msg, map, threads, false, nullptr, false), 0);
    msg.destroy();
    const cluster_test::received r = cluster_test::take(reply);
    EXPECT_EQ(r.err1(), 0) << r.text();
    SM_EXPECT_OK(s.commit_xct());
  });
  EXPECT_TRUE(fake_ops::seen().had_xct);
  EXPECT_EQ(fake_ops::seen().tid, tid) << "the worker ran in the session's own transaction";
  tid_t left;
  EXPECT_TRUE(rt.tids.gtid2tid(desc.xct_id, left).is_error()) << "the subordinate removed it";
  env.run([&] {
    EXPECT_EQ(os_m::tid_to_xct(tid), nullptr);
    SM_EXPECT_OK(os_m::begin_xct());
    smlevel_3::sm_store_property_t p;
    SM_EXPECT_OK(os_m::get_store_property(file, p));  // committed
    SM_EXPECT_OK(os_m::commit_xct());
  });
  EXPECT_EQ(cluster_test::queued(*node1), 0) << "node 1 took no part";
  W_COERCE(reply.release());
}

}  // namespace
