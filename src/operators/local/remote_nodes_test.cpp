// The record access between processes: two data servers of their own
// processes, reached from the coordinator's thread of the test: a store
// found by its name on node 1 (made once, found again), a record larger than
// one message created in it and read back whole, and a store-list literal of
// the predicate notation that names a relation's store on node 1 resolved
// through the same lookup.
#include <gtest/gtest.h>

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

}  // namespace remote_nodes_tests
}  // namespace
