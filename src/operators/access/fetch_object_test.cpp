// The delivery of one stored object to a client: a small record as one
// object data reply and the success message, a record larger than a network
// page as pieces the client's reader joins into the record, a client that
// closes during the transfer, ids of another node, disk or volume refused
// before anything is read, and the messages of both operators.
#include "access/fetch_object.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "closing_comm.h"
#include "error_table.h"
#include "fetch_batch.h"
#include "hang_guard.h"
#include "interface/sm.h"
#include "net_stream.h"
#include "probe_operators.h"
#include "qv_fetch.h"
#include "qv_manager.h"
#include "qv_test_util.h"
#include "valise.h"
#include "vec_t.h"

namespace {
namespace fetch_object_tests {

using operators_testing::HangGuard;
using operators_testing::patternedBytes;
using operators_testing::placementOf;
using operators_testing::RecordBytes;
using operators_testing::RelationWorld;
using operators_testing::runFetch;

// What the client's reader makes of what was sent.
struct Received {
  bool whole = false;  // the pieces and then the success message
  std::vector<RecordBytes> pieces;
  RecordBytes joined;
};

Received readObject(const std::string& sent) {
  Received r;
  mem_comm in(sent);
  QV_Manager_t manager(QV_Side::kClient);
  std::unique_ptr<QV_Data_t> m(RecvObjectFetchReply(in, manager));
  if (m == nullptr || m->GetPktType() != QV_FetchObjectReply_t::kPktType) return r;
  r.whole = in.at == sent.size();
  fetchReply* f = static_cast<QV_FetchObjectReply_t*>(m.get())->GetRecord();
  for (dataBlock* b = f->blocks; b != nullptr; b = b->next) {
    r.pieces.emplace_back(b->data, b->data + b->len);
    r.joined.insert(r.joined.end(), b->data, b->data + b->len);
  }
  EXPECT_EQ(f->totalLen, r.joined.size());
  return r;
}

class FetchObjectTest : public ::testing::Test {
 protected:
  // Records of db.R on disk 0 of node 0, their object ids.
  std::vector<TV_Oid> store(const std::vector<RecordBytes>& records) {
    std::vector<rid_t> rids;
    w.makeFile(0, "db.R", records, &rids);
    const LocalOps ops(w.harness.world.rt, 0);
    std::vector<TV_Oid> oids;
    for (const rid_t& rid : rids) {
      TV_Oid o;
      ops.rid2oid(rid, o);
      oids.push_back(o);
    }
    return oids;
  }

  // A FetchObject of oid shipped to disk 0 of node 0 (where its own id
  // may point elsewhere), its stream forwarded to client.
  operators_testing::FetchRun deliver(const TV_Oid& oid, QV_Comm_t& client, int& forwarded) {
    FetchObject fetch;
    EXPECT_EQ(fetch.initialize(oid, 0), 0);
    fetch.setPlacement(placementOf({{0}}));
    SplitPolicy rr;
    rr.code = tarv_op_t::RR;
    fetch.setOutputInfo(rr, placementOf({{0}}), false);
    HangGuard guard("an object fetch", 60);
    return runFetch(w, fetch, [&](const Endpoint& data, unsigned) {
      NetInputStream in(data, 1, 1);
      if (int e = in.openResult()) return e;
      forwarded = MasterFetchObject::execute(in, client);
      (void)in.close();
      return forwarded;
    });
  }

  RelationWorld w{2};
};

TEST_F(FetchObjectTest, ObjectsOfEverySizeReachTheClientWhole) {
  // pieces: the reader's blocks, -1 for more than one (an empty record's
  // one reply brings no block).
  struct Case {
    size_t size;
    int pieces;
  };
  const Case cases[] = {{0, 0}, {1, 1}, {100, 1}, {8000, 1}, {50000, -1}, {300000, -1}};
  std::vector<RecordBytes> records;
  for (size_t i = 0; i < std::size(cases); ++i)
    records.push_back(patternedBytes(cases[i].size, static_cast<unsigned>(i)));
  const std::vector<TV_Oid> oids = store(records);
  for (size_t i = 0; i < std::size(cases); ++i) {
    mem_comm client;
    int forwarded = -1;
    const auto run = deliver(oids[i], client, forwarded);
    EXPECT_EQ(run.send, 0) << run.errorText;
    EXPECT_EQ(run.wait, 0) << run.errorText;
    EXPECT_EQ(forwarded, 0) << run.errorText;
    const Received got = readObject(client.sent);
    ASSERT_TRUE(got.whole) << cases[i].size;
    EXPECT_EQ(got.joined, records[i]) << cases[i].size;
    if (cases[i].pieces < 0)
      EXPECT_GT(got.pieces.size(), 1u) << cases[i].size;
    else
      EXPECT_EQ(got.pieces.size(), static_cast<size_t>(cases[i].pieces)) << cases[i].size;
  }
}

TEST_F(FetchObjectTest, AClientThatClosesEndsTheForwardingWith62) {
  const std::vector<TV_Oid> oids = store({patternedBytes(60000, 3)});
  // The first piece is taken, the second write fails.
  operators_testing::ClosingComm client(1);
  const uint32_t before = bpthread_t::unet_write_cnt;
  int forwarded = -1;
  const auto run = deliver(oids[0], client, forwarded);
  EXPECT_EQ(forwarded, tarvSOCK_WRITE_ERROR);
  EXPECT_EQ(bpthread_t::unet_write_cnt - before, 1u);
  EXPECT_NE(run.errorText.find(InternalErrorMap::table[tarvSOCK_WRITE_ERROR].message),
            std::string::npos)
      << run.errorText;
  // No success message came: the reader does not take it for a whole object.
  EXPECT_FALSE(readObject(client.sent).whole);
}

TEST_F(FetchObjectTest, IdsOfAnotherNodeDiskOrVolumeAreRefusedBeforeAnythingIsRead) {
  const std::vector<TV_Oid> oids = store({patternedBytes(100, 1)});
  TV_Oid otherNode = oids[0], otherDisk = oids[0], otherVolume = oids[0], noVolume = oids[0];
  otherNode.file.disk.node = 1;
  otherDisk.file.disk.disk = 1;  // disk 1 exists, but the instance runs on disk 0
  otherVolume.file.vol = static_cast<uint16_t>(oids[0].file.vol + 7);
  noVolume.file.vol = TV_Fid::kNullVolume;
  for (const TV_Oid& id : {otherNode, otherDisk, otherVolume, noVolume}) {
    mem_comm client;
    int forwarded = -1;
    const auto run = deliver(id, client, forwarded);
    EXPECT_EQ(run.wait, tarvLOCAL_SERVER_ERR) << id;
    EXPECT_NE(run.errorText.find("is no record of this disk"), std::string::npos) << run.errorText;
    // The consumer learns of the failure as an abort, and the client got
    // nothing.
    EXPECT_EQ(forwarded, tarvINSTREAM_DIED) << id;
    EXPECT_TRUE(client.sent.empty()) << id;
  }
}

TEST_F(FetchObjectTest, ARecordOfAStoreNoNameStandsForIsNotRead) {
  // A store of the disk's volume that the name index does not hold.
  TV_Oid oid;
  w.inXct([&](bpthread_t&) {
    stid_t store;
    W_COERCE(os_m::create_file(w.harness.world.rt.vols[0], store, smlevel_3::t_regular,
                               serial_t::null, 0));
    const RecordBytes r = patternedBytes(50, 4);
    rid_t rid;
    W_COERCE(os_m::create_rec(store, vec_t(), 50, vec_t(r.data(), r.size()), rid, serial_t::null));
    LocalOps(w.harness.world.rt, 0).rid2oid(rid, oid);
  });
  mem_comm client;
  int forwarded = -1;
  const auto run = deliver(oid, client, forwarded);
  EXPECT_EQ(run.wait, tarvLOCAL_SERVER_ERR);
  EXPECT_NE(run.errorText.find("has no name on this disk"), std::string::npos) << run.errorText;
  EXPECT_EQ(forwarded, tarvINSTREAM_DIED);
  EXPECT_TRUE(client.sent.empty());
}

TEST_F(FetchObjectTest, ARecordThatIsNotThereFailsTheFetch) {
  std::vector<TV_Oid> oids = store({patternedBytes(100, 1)});
  oids[0].slot = static_cast<int16_t>(oids[0].slot + 40);
  mem_comm client;
  int forwarded = -1;
  const auto run = deliver(oids[0], client, forwarded);
  EXPECT_EQ(run.wait, tarvLOCAL_SERVER_ERR) << run.errorText;
  EXPECT_EQ(forwarded, tarvINSTREAM_DIED);
  EXPECT_TRUE(client.sent.empty());
}

TEST(FetchObjectMessage, CarriesTheIdAndTheSpareAndPlacesOnTheObjectsDisk) {
  TV_Oid oid;
  oid.file.disk.node = 2;
  oid.file.disk.disk = 1;
  oid.file.vol = 5;
  oid.file.store = 77;
  oid.page = 1234;
  oid.slot = 9;
  FetchObject fetch;
  EXPECT_EQ(fetch.initialize(oid, 42), 0);
  Valise v;
  ASSERT_EQ(fetch.pack(v), 0);
  ASSERT_EQ(v.size(), 4u + 4u + 20u + 4u);
  const auto* b = static_cast<const unsigned char*>(v.data());
  EXPECT_EQ(w_be::load32(b), 121u);
  EXPECT_EQ(w_be::load32(b + 4), 20u);
  TV_Oid back;
  back.fromBytes(b + 8);
  EXPECT_EQ(back, oid);
  // Both fillers travel as 0.
  EXPECT_EQ(w_be::load16(b + 8 + 6), 0u);
  EXPECT_EQ(w_be::load16(b + 8 + 18), 0u);
  EXPECT_EQ(static_cast<int32_t>(w_be::load32(b + 28)), 42);
  bool fixed = false;
  Placement p;
  operators_testing::FixedPort three(3, 3);
  ClusterPortScope scope(three);
  ASSERT_EQ(fetch.placementRequirement(fixed, p), 0);
  EXPECT_TRUE(fixed);
  EXPECT_EQ(p.count, 1u);
  EXPECT_TRUE(p.map[2].isSet(1));

  MasterFetchObject master;
  master.clientHandle = 7;
  master.clientGeneration = 3;
  Valise m;
  ASSERT_EQ(master.pack(m), 0);
  ASSERT_EQ(m.size(), 12u);
  const auto* c = static_cast<const unsigned char*>(m.data());
  EXPECT_EQ(w_be::load32(c), 146u);
  EXPECT_EQ(w_be::load32(c + 4), 7u);
  EXPECT_EQ(w_be::load32(c + 8), 3u);
}

}  // namespace fetch_object_tests
}  // namespace
