// The record access between processes: two data servers of their own
// processes, reached from the coordinator's thread of the test: a store
// found by its name on node 1 (made once, found again), a record larger than
// one message created in it and read back whole, and a store-list literal of
// the predicate notation that names a relation's store on node 1 resolved
// through the same lookup; the nodes' output kept, and their ports held
// from other tests until the cluster ends.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include "error_manager.h"
#include "large_stores.h"
#include "local/access_server.h"
#include "pred_catalog_fake.h"
#include "pred_tree.h"
#include "process_cluster.h"
#include "tuple_fixture.h"

namespace {
namespace remote_nodes_tests {

using operators_testing::ProcessCluster;

std::string internalText() {
  BaseErrorManager* em = BaseErrorManager::MyErrorManager();
  return em != nullptr ? em->GetInternalErrorString() : "";
}

class RemoteNodes : public TupleTest {};

TEST_F(RemoteNodes, StoresAndRecordsOfAnotherDataServer) {
  ProcessCluster c(2);
  ASSERT_TRUE(c.ok);
  // The lines the start read are kept for a failure's message.
  const std::string out = c.outputs();
  for (int node = 0; node < 2; ++node) {
    EXPECT_NE(out.find("--- data server " + std::to_string(node) + " (start 0)\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find(ProcessCluster::readyLine(node)), std::string::npos) << out;
  }
  std::vector<char> data(300000);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>((i * 7) % 251);
  c.run([&] {
    DsAccessServer access;
    TV_Fid first, second;
    ASSERT_EQ(access.getRemoteFid("db.LOBS", 1, 1, first), 0) << internalText();
    ASSERT_EQ(access.getRemoteFid("db.LOBS", 1, 1, second), 0) << internalText();
    EXPECT_EQ(first, second);
    EXPECT_EQ(first.disk.node, 1);
    EXPECT_EQ(first.disk.disk, 1);

    TV_Oid oid;
    ASSERT_EQ(access.createRemoteRec(first, data.data(), data.size(), oid), 0) << internalText();
    EXPECT_EQ(oid.file, first);
    std::vector<char> back(data.size() + 1, '#');
    unsigned long length = 0;
    ASSERT_EQ(access.remoteGetRecord(oid, back.data(), back.size(), length, false, nullptr, 0), 0)
        << internalText();
    ASSERT_EQ(length, data.size());
    EXPECT_TRUE(std::equal(data.begin(), data.end(), back.begin()));

    // The literal's store 1 names REL1, of one partition on disk 1 of
    // node 1: the reader asks node 1 for the store's file.
    FakePredCatalog cat;
    auto& rel = cat.add("REL1", {});
    rel.parts.partMap.init(2);
    rel.parts.partMap[1].set(1);
    tarvAdtInfo.setAccessPtr(&access);
    LargeStoresAdt stores(2);
    stores.set("$NULL", "db", 0);
    stores.set("REL1", "db", 1);
    ExtentRec none;
    auto literal = constExpr(std::unique_ptr<baseAdt>(stores.clone()));
    std::ostringstream out;
    ASSERT_EQ(literal->write(out, none, none), 0);
    std::istringstream in(out.str());
    PredExpr e;
    EXPECT_EQ(e.read(in, none, none), 0) << internalText();
    tarvAdtInfo.setAccessPtr(nullptr);
    auto* v = dynamic_cast<LargeStoresAdt*>(e.getValue());
    ASSERT_NE(v, nullptr);
    const TV_Fid resolved = v->fid(1);
    EXPECT_EQ(resolved.disk.node, 1);
    EXPECT_EQ(resolved.disk.disk, 1);
    TV_Fid again;
    ASSERT_EQ(access.getRemoteFid("db.REL1", 1, 1, again), 0) << internalText();
    EXPECT_EQ(resolved, again);
  });
}

// A node whose process is gone before the call: a creation, a lookup and a
// read of its records fail at once on its dead endpoint (3) instead of
// waiting for it. (A death during the wait is 72: remote_access_test.cpp.)
TEST_F(RemoteNodes, ACallToANodeThatDiedEndsWithAnError) {
  ProcessCluster c(2);
  ASSERT_TRUE(c.ok);
  TV_Fid fid;
  TV_Oid oid;
  c.run([&] {
    DsAccessServer access;
    ASSERT_EQ(access.getRemoteFid("db.LOBS", 1, 0, fid), 0) << internalText();
    ASSERT_EQ(access.createRemoteRec(fid, "abc", 3, oid), 0) << internalText();
  });
  ASSERT_TRUE(c.kill(1));
  c.run([&] {
    DsAccessServer access;
    TV_Oid made = TV_Oid::null;
    EXPECT_EQ(access.createRemoteRec(fid, "abc", 3, made), tarvSM_ERROR);
    EXPECT_NE(internalText().find("is dead"), std::string::npos) << internalText();
    EXPECT_EQ(made, TV_Oid::null);
    TV_Fid found;
    EXPECT_EQ(access.getRemoteFid("db.LOBS", 1, 0, found), tarvSM_ERROR) << internalText();
    EXPECT_EQ(found, TV_Fid());
    char out[16];
    unsigned long length = 0;
    EXPECT_EQ(access.remoteGetRecord(oid, out, sizeof out, length, false, nullptr, 0), tarvSM_ERROR)
        << internalText();
  });
}

// A loopback socket bound to port, as freePorts probes one; with listen,
// as the listener of a node's process takes it (reusing the address).
// -1 when the bind is refused.
int boundTo(uint16_t port, bool listen) {
  const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int one = 1;
  if (listen) (void)::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      (listen && ::listen(s, 1) != 0)) {
    ::close(s);
    return -1;
  }
  return s;
}

// The ports of a cluster are held from its start on: another caller of
// freePorts (a test beside it) cannot be handed one before the node's
// process binds it, while that process's listener still binds and listens
// there; once the hold ends they are free again. Without a hold a port is
// free at once, as before.
TEST(ProcessClusterPorts, AHeldPortIsRefusedToOtherCallersButNotToItsListener) {
  std::vector<uint16_t> ports;
  {
    ProcessCluster::PortHold hold;
    ports = ProcessCluster::freePorts(3, &hold);
    ASSERT_EQ(ports.size(), 3u);
    EXPECT_EQ(hold.fds.size(), 3u);
    for (uint16_t p : ports) {
      EXPECT_EQ(boundTo(p, false), -1) << "port " << p << " was handed out again";
      const int l = boundTo(p, true);
      EXPECT_GE(l, 0) << "the listener of port " << p << " was refused";
      if (l >= 0) ::close(l);
    }
  }
  for (uint16_t p : ports) {
    const int s = boundTo(p, false);
    EXPECT_GE(s, 0) << "port " << p << " is still held";
    if (s >= 0) ::close(s);
  }
  const uint16_t unheld = ProcessCluster::freePorts(1)[0];
  const int s = boundTo(unheld, false);
  EXPECT_GE(s, 0);
  if (s >= 0) ::close(s);
}

}  // namespace remote_nodes_tests
}  // namespace
