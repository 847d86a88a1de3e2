// Scan through the factory of a data server of this process: every tuple of
// a stored relation sent from each disk to the consumer as it is stored,
// with or without the object id of its record, an empty relation, the
// statistics entry that keeps zero counts, and a session without a
// database.
#include "access/scan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "framework/plan_placeholders.h"
#include "integer_adt.h"
#include "probe_operators.h"
#include "relation_world.h"
#include "session_fakes.h"
#include "store_lookup.h"
#include "tuple_fixture.h"

namespace {

using operators_testing::NetPageSeen;
using operators_testing::pageOf;
using operators_testing::placementOf;
using operators_testing::RecordBytes;
using operators_testing::RelationWorld;

using operators_testing::NamedCatalog;

class ScanTest : public TupleTest {
 protected:
  // A stored tuple of one INT attribute at offset 8.
  static RecordBytes row(int32_t a) {
    AttrRec attr = TupleTest::attr("a", AdtInfo::_Int4Adt, 4, 8, 0);
    Int4Adt v(a);
    baseAdt* values[1] = {&v};
    Tuple t;
    EXPECT_EQ(t.buildTupleData(1, &attr, values, 12, true), 0);
    return RecordBytes(t.body(), t.body() + t.length());
  }
  // A Scan of R stored on the disks named, to one consumer.
  static std::unique_ptr<Scan> scan(const Placement& where, bool needOid) {
    auto* heap = new HeapFile;
    heap->outputName = "R";
    heap->setPlacement(where);
    heap->setOutputInfo(SplitPolicy(), where, true);
    auto s = std::make_unique<Scan>();
    EXPECT_EQ(s->initialize(heap, char_array_t("R", ""), false, needOid), 0);
    s->setPlacement(where);
    SplitPolicy rr;
    rr.code = tarv_op_t::RR;
    s->setOutputInfo(rr, placementOf({{0}}), false);
    return s;
  }
  // The records a consumer port received from `senders` producers, up to
  // each one's last page.
  static std::vector<RecordBytes> consumed(RelationWorld& w, const Endpoint& port, int senders) {
    std::vector<RecordBytes> got;
    for (int ended = 0; ended < senders;) {
      const NetPageSeen p = pageOf(w.next(port));
      EXPECT_GE(p.type, 0) << "a network page";
      if (p.type < 0) break;
      got.insert(got.end(), p.records.begin(), p.records.end());
      if (p.type == NetPage::kLast) ++ended;
    }
    return got;
  }
};

TEST_F(ScanTest, EveryTupleOfEachDiskGoesToTheConsumerAsStored) {
  RelationWorld w(2, 2);
  NamedCatalog cat("db");
  w.session.catObj = &cat;
  std::vector<rid_t> rids[2];
  const std::vector<RecordBytes> stored[2] = {{row(1), row(2), row(3)}, {row(4)}};
  for (int d : {0, 1}) w.makeFile(d, "db.R", stored[d], &rids[d]);
  const std::vector<Endpoint> consumer = {w.harness.world.port()};
  for (bool needOid : {false, true}) {
    SCOPED_TRACE(needOid ? "with object ids" : "without object ids");
    w.session.stats_queue.clear();
    auto op = scan(placementOf({{0, 1}}), needOid);
    const auto r = w.run(*op, consumer);
    ASSERT_EQ(r.wait, 0) << r.errorText;
    std::vector<RecordBytes> got = consumed(w, consumer[0], 2);
    ASSERT_EQ(got.size(), 4u);
    std::vector<RecordBytes> bodies;
    for (const RecordBytes& rec : got) {
      if (!needOid) {
        bodies.push_back(rec);
        continue;
      }
      ASSERT_GT(rec.size(), static_cast<size_t>(TV_Oid::kStoredLen));
      TV_Oid id;
      id.fromBytes(rec.data());
      const RecordBytes body(rec.begin() + TV_Oid::kStoredLen, rec.end());
      bodies.push_back(body);
      // The id names the record this body was read from.
      const int disk = id.getDisk();
      ASSERT_TRUE(disk == 0 || disk == 1) << disk;
      EXPECT_EQ(id.getNode(), 0);
      const auto at = std::find(stored[disk].begin(), stored[disk].end(), body);
      ASSERT_NE(at, stored[disk].end()) << "a tuple of disk " << disk;
      const rid_t& rid = rids[disk][static_cast<size_t>(at - stored[disk].begin())];
      EXPECT_EQ(id.file.store, rid.pid.store());
      EXPECT_EQ(id.page, rid.pid.page);
      EXPECT_EQ(id.slot, rid.slot);
    }
    EXPECT_EQ(operators_testing::sortedTexts(bodies),
              operators_testing::sortedTexts({row(1), row(2), row(3), row(4)}))
        << "byte for byte as stored";
    // The entry names the scanned relation and keeps zero counts.
    ASSERT_EQ(w.session.stats_queue.size(), 1u);
    stats_entry_t* s = w.session.stats_queue.back();
    EXPECT_EQ(s->opcode, tarv_op_t::SCAN);
    EXPECT_STREQ(s->resultExtentName, "R");
    EXPECT_EQ(s->updateStats._objCnt, 0);
    EXPECT_EQ(s->updateStats._bytesLoaded, 0);
    delete s;
    w.session.stats_queue.clear();
  }
}

TEST_F(ScanTest, AnEmptyRelationSendsOnlyTheEndOfItsStream) {
  RelationWorld w(1, 1);
  NamedCatalog cat("db");
  w.session.catObj = &cat;
  w.makeFile(0, "db.R", {});
  const std::vector<Endpoint> consumer = {w.harness.world.port()};
  auto op = scan(placementOf({{0}}), true);
  const auto r = w.run(*op, consumer);
  ASSERT_EQ(r.wait, 0) << r.errorText;
  EXPECT_TRUE(consumed(w, consumer[0], 1).empty());
  for (stats_entry_t* s : w.session.stats_queue) delete s;
  w.session.stats_queue.clear();
}

// A scan moves a stored relation onto the network and nothing else: a
// message whose input is not the stored file, or whose output is not a
// network stream, is refused before a tuple moves.
TEST_F(ScanTest, AnInputOrOutputOfAnotherFileTypeIsRefused) {
  RelationWorld w(1, 1);
  NamedCatalog cat("db");
  w.session.catObj = &cat;
  w.makeFile(0, "db.R", {row(1), row(2)});
  struct Case {
    const char* what;
    bool inputStored;
    bool outputToDisk;
    const char* refusal;
  };
  // A scan names no file for its output: the stream set-up refuses a stored
  // one before the scan's own check.
  const Case cases[] = {{"input", false, false, "a scan whose input has file type"},
                        {"output", true, true, "a stored output without a file name"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto op = scan(placementOf({{0}}), false);
    op->input(0)->setOutputInfo(SplitPolicy(), placementOf({{0}}), c.inputStored);
    SplitPolicy rr;
    rr.code = tarv_op_t::RR;
    op->setOutputInfo(rr, placementOf({{0}}), c.outputToDisk);
    const std::vector<Endpoint> consumer = {w.harness.world.port()};
    const auto r = w.run(*op, consumer);
    EXPECT_EQ(r.wait, tarvLOCAL_SERVER_ERR);
    EXPECT_NE(r.errorText.find(InternalErrorMap::table[tarvCORRUPT_ARG_DATA].message),
              std::string::npos)
        << r.errorText;
    EXPECT_NE(r.errorText.find(c.refusal), std::string::npos) << r.errorText;
    EXPECT_EQ(w.queued(consumer[0]), 0) << "nothing sent";
    for (stats_entry_t* s : w.session.stats_queue) delete s;
    w.session.stats_queue.clear();
  }
}

TEST_F(ScanTest, WithoutAnOpenDatabaseNothingIsSent) {
  RelationWorld w(1, 1);
  NamedCatalog cat("");
  w.session.catObj = &cat;
  auto op = scan(placementOf({{0}}), false);
  const std::vector<Endpoint> consumer = {w.harness.world.port()};
  const auto r = w.run(*op, consumer);
  EXPECT_EQ(r.send, tarvDB_NOT_OPEN);
  EXPECT_EQ(w.harness.port.sent, 0);
  EXPECT_EQ(w.queued(consumer[0]), 0);
}

TEST_F(ScanTest, NoPlacementOfItsOwnAndRepliesBeyondItsInstancesRefused) {
  Scan op;
  bool fixed = false;
  Placement p = placementOf({{1}});
  EXPECT_EQ(op.placementRequirement(fixed, p), 0);
  EXPECT_FALSE(fixed);
  EXPECT_EQ(operators_testing::disksOf(p, 1), (std::vector<std::vector<int>>{{1}}));
  op.setPlacement(placementOf({{0}}));
  Valise reply;
  EXPECT_EQ(op.collectStats(reply, false), 0);
  EXPECT_EQ(op.collectStats(reply, false), tarvCORRUPT_ARG_DATA);
}

}  // namespace
