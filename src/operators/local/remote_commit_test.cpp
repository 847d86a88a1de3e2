// The commit of a record that a data server makes on another node: two data
// servers of their own processes, this process the coordinator with its
// commit coordinator, and a session whose plan runs one operator on node 0
// alone, which creates a record on node 1 through the record access. The
// session commits; after node 1 restarts the record is there. An abort of
// the same work leaves no record behind.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "client_desc.h"
#include "cluster_test_util.h"
#include "error_manager.h"
#include "framework/operator_placement.h"
#include "hang_guard.h"
#include "local/access_server.h"
#include "process_cluster.h"
#include "remote_record_op.h"
#include "schedule/exec_plan.h"
#include "schedule/op_exec_comm.h"
#include "service_handles.h"
#include "session_fakes.h"
#include "tarvthread.h"
#include "testing/sm_test_env.h"
#include "testing/twopc_node_util.h"
#include "valise.h"

namespace {
namespace remote_commit_tests {

using operators_testing::HangGuard;
using operators_testing::ProcessCluster;
using operators_testing::RemoteRecordMaker;

std::string internalText() {
  BaseErrorManager* em = BaseErrorManager::MyErrorManager();
  return em != nullptr ? em->GetInternalErrorString() : "";
}

// The data servers build the test operator; set before their processes
// start, since they inherit this process's environment.
struct TestOperators {
  TestOperators() { ::setenv(RemoteRecordMaker::kEnvVar, "1", 1); }
  ~TestOperators() { ::unsetenv(RemoteRecordMaker::kEnvVar); }
};

class RemoteCommit : public testing::Test {
 protected:
  void SetUp() override {
    env.start();
    env.make_volume();
    ASSERT_TRUE(c.ok);
    twopc_handle_t* h = PComm::twopc_handle();
    env.run([&] {
      SM_EXPECT_OK(h->start_coord(presumed_abort, env.lvid, c.coord->comm->_ep_2pc, 5000));
    });
    listener = cluster_test::commit_listener(c.coord->comm->_ep_2pc);
  }
  void TearDown() override {
    listener.reset();
    (void)c.shutdown();
    env.run([&] { PComm::twopc_handle()->end_coord(); });
  }

  // body on a session thread of the coordinator with fresh endpoints, in a
  // new global transaction of the commit coordinator with no node marked.
  void inSession(const std::function<void(tarvthread_t&)>& body) {
    session_testing::run_session(desc, [&](tarvthread_t& s) {
      s.epSelf = cluster_test::port();
      s.epControl = cluster_test::port();
      SM_EXPECT_OK(tarvthread_t::commit_service().new_tid(desc.xct_id));
      desc.clear_2pc();
      body(s);
      W_COERCE(s.epSelf.destroy());
      W_COERCE(s.epControl.destroy());
      s.epSelf = s.epControl = Endpoint();
    });
  }

  // The plan of one operator: RemoteRecordMaker on disk 0 of node 0, which
  // makes a record of bytes in file (of node 1). The record's id.
  TV_Oid makeThroughNode0(tarvthread_t& s, const TV_Fid& file, const std::string& bytes) {
    RemoteRecordMaker op;
    op.initialize(file, bytes.data(), static_cast<uint32_t>(bytes.size()));
    Placement where;
    EXPECT_EQ(where.initOneDisk(0, 0), 0);
    op.setPlacement(where);
    exec_op_t record(&op, nullptr);
    record.opId = 1;
    record.numConsumers = 1;
    EXPECT_EQ(op.pack(record.body), 0);
    EXPECT_EQ(op_exec_comm_t::send(record, s.epSelf, s.epSelf, &s.epSelf), 0) << internalText();
    Buffer* kept = nullptr;
    EXPECT_EQ(op_exec_comm_t::wait(record, s.epSelf, 0, true, 1, &kept), 0) << internalText();
    TV_Oid made = TV_Oid::null;
    if (kept == nullptr) return made;
    Valise v(kept->start() + svr_msg_header_t::wire_size,
             static_cast<uint32_t>(kept->size()) - svr_msg_header_t::wire_size,
             Valise::Source::received);
    int32_t code = 0;
    v.unpackAnInt(code);
    v.unpackATVOid(made);
    EXPECT_EQ(v.error(), 0);
    EXPECT_EQ(code, RemoteRecordMaker::kCode);
    delete kept;
    return made;
  }

  // The record's bytes as node 1 holds them in a transaction of its own;
  // the read's result in result.
  std::string readOnNode1(const TV_Oid& oid, int& result) {
    std::vector<char> back(4096, '#');
    unsigned long length = 0;
    inSession([&](tarvthread_t& s) {
      DsAccessServer access;
      result = access.remoteGetRecord(oid, back.data(), back.size(), length, false, nullptr, 0);
      (void)s.abort_xct();
    });
    return result == 0 ? std::string(back.data(), length) : std::string();
  }

  TestOperators operators;
  cluster_test::server_errors errors;
  sm_testing::sm_env env;
  ProcessCluster c{2};
  std::unique_ptr<twopc_node_util::port_listener> listener;
  ClientDesc desc{9};
};

TEST_F(RemoteCommit, ARecordMadeOnAnotherNodeByADataServerCommitsAndAbortsWithTheSession) {
  // A branch left open on node 1 would hold its record's lock: the reads
  // below would wait for it.
  HangGuard guard("the remote commit test", 60);
  // The file on node 1, made and committed first: the session itself
  // ships the lookup there, so node 1 is its participant already.
  TV_Fid file;
  inSession([&](tarvthread_t& s) {
    DsAccessServer access;
    ASSERT_EQ(access.getRemoteFid("db.LOBS", 1, 0, file), 0) << internalText();
    SM_EXPECT_OK(s.commit_xct());
  });
  ASSERT_EQ(file.disk.node, 1);

  // The plan runs on node 0 alone; node 0's worker starts node 1's branch.
  const std::string kept = "committed through node 0";
  TV_Oid committed = TV_Oid::null;
  inSession([&](tarvthread_t& s) {
    committed = makeThroughNode0(s, file, kept);
    EXPECT_TRUE(desc.is_2pc(1)) << "node 0's reply names node 1";
    SM_EXPECT_OK(s.commit_xct());
  });
  ASSERT_EQ(committed.file, file);

  const std::string dropped = "aborted through node 0";
  TV_Oid aborted = TV_Oid::null;
  inSession([&](tarvthread_t& s) {
    aborted = makeThroughNode0(s, file, dropped);
    (void)s.abort_xct();
  });
  ASSERT_EQ(aborted.file, file);

  // Another transaction finds the one and not the other: node 1's branch of
  // the abort ended, no lock of it is left.
  int result = -1;
  EXPECT_EQ(readOnNode1(committed, result), kept);
  EXPECT_EQ(result, 0) << internalText();
  EXPECT_EQ(readOnNode1(aborted, result), "");
  EXPECT_NE(result, 0) << "the aborted record is gone";

  // Node 1 starts again from its log: only decided work is there.
  ASSERT_TRUE(c.kill(1));
  ASSERT_TRUE(c.restart(1));
  EXPECT_EQ(readOnNode1(committed, result), kept);
  EXPECT_EQ(result, 0) << internalText();
  EXPECT_EQ(readOnNode1(aborted, result), "");
  EXPECT_NE(result, 0) << "the aborted record is gone";
}

}  // namespace remote_commit_tests
}  // namespace
