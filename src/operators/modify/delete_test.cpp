// Delete and DeleteRid through the factory of a data server of this
// process: qualifying tuples go with their index entries, each once, over a
// file of several pages; unknown and false keep a tuple; one record by its
// object id, again, and another relation's id.
#include "modify/delete.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "error_table.h"
#include "file_in_stream.h"
#include "hang_guard.h"
#include "integer_adt.h"
#include "interface/scan_index.h"
#include "interface/sm.h"
#include "local.h"
#include "local/local_ops.h"
#include "local/operator_factory.h"
#include "modify_fixture.h"
#include "pred_expr.h"
#include "probe_operators.h"
#include "relation_world.h"
#include "rid_element.h"
#include "storage/dml_steps.h"
#include "valise.h"
#include "w_endian.h"

namespace {

using operators_testing::inSession;
using operators_testing::ModifyTest;
using operators_testing::placementOf;
using operators_testing::RecordBytes;
using operators_testing::RelationWorld;

class DeleteTest : public ModifyTest {
 protected:
  std::unique_ptr<Delete> deleteOf(const PredTreeNode& pred, const char* relation = "R") {
    auto d = std::make_unique<Delete>();
    EXPECT_EQ(d->initialize(pred, char_array_t(relation, "")), 0);
    d->setPlacement(placementOf({{0}}));
    return d;
  }
};

TEST_F(DeleteTest, RemovesTheQualifyingTuplesWithTheirEntries) {
  RelationWorld w(1, 1);
  w.session.catObj = &rels;
  makeR(w, {row(1, 10), row(2, 20), row(1, 30)});
  auto op = deleteOf(*compare(0, AdtInfo::_eq, 1));
  const auto r = w.run(*op);
  ASSERT_EQ(r.wait, 0) << r.errorText;
  const Statistics s = takeStats(w);
  EXPECT_EQ(s._objCnt, -2);
  EXPECT_EQ(s._bytesLoaded, static_cast<int32_t>(2 * row(1, 10).size()));
  const Contents c = contents(w);
  EXPECT_EQ(c.records, std::vector<int32_t>{2});
  EXPECT_EQ(c.keys, std::vector<int32_t>{2});
  EXPECT_EQ(c.dangling, 0);

  // Again: nothing qualifies any more.
  auto again = deleteOf(*compare(0, AdtInfo::_eq, 1));
  ASSERT_EQ(w.run(*again).wait, 0);
  EXPECT_EQ(takeStats(w)._objCnt, 0);
  EXPECT_EQ(contents(w).records, std::vector<int32_t>{2});
}

// Every tuple of a file of three pages and more qualifies: each is deleted
// once, none is skipped, the index ends empty.
TEST_F(DeleteTest, EveryTupleOfAFileOfSeveralPagesIsDeletedOnce) {
  RelationWorld w(1, 1);
  w.session.catObj = &rels;
  std::vector<RecordBytes> rows;
  const int n = 1500;  // about 24 bytes each on 8 KB pages: five pages
  for (int i = 0; i < n; ++i) rows.push_back(row(i, i));
  makeR(w, rows);
  ASSERT_GE(rids.back().pid.page - rids.front().pid.page, 2u);
  auto op = deleteOf(*compare(0, AdtInfo::_ge, 0));
  const auto r = w.run(*op);
  ASSERT_EQ(r.wait, 0) << r.errorText;
  EXPECT_EQ(takeStats(w)._objCnt, -n);
  const Contents c = contents(w);
  EXPECT_TRUE(c.records.empty());
  EXPECT_TRUE(c.keys.empty());
  EXPECT_EQ(c.dangling, 0);
}

// A key range of an index with duplicates, rows of it on every page: the
// range's leaves are emptied whole and the leaves at its end in part,
// each page keeps its other rows; every row outside the range is left
// with its entry.
TEST_F(DeleteTest, AKeyRangeOnEveryPageLeavesEachOtherRowWithItsEntry) {
  RelationWorld w(1, 1);
  w.session.catObj = &rels;
  std::vector<RecordBytes> rows;
  std::vector<int32_t> kept;
  const int n = 6000;
  for (int i = 0; i < n; ++i) {
    rows.push_back(row(i % 500, i));
    if (i % 500 >= 100) kept.push_back(i % 500);
  }
  std::sort(kept.begin(), kept.end());
  makeR(w, rows);
  auto op = deleteOf(*compare(0, AdtInfo::_lt, 100));
  const auto r = w.run(*op);
  ASSERT_EQ(r.wait, 0) << r.errorText;
  EXPECT_EQ(takeStats(w)._objCnt, -(n - static_cast<int>(kept.size())));
  const Contents c = contents(w);
  EXPECT_EQ(c.records, kept);
  EXPECT_EQ(c.keys, kept);
  EXPECT_EQ(c.dangling, 0);
}

// b > 5 is unknown for a null b and false for b = 1: both rows stay.
TEST_F(DeleteTest, UnknownAndFalseKeepTheTuple) {
  RelationWorld w(1, 1);
  w.session.catObj = &rels;
  makeR(w, {row(1, std::nullopt), row(2, 1), row(3, 9)});
  auto op = deleteOf(*compare(1, AdtInfo::_gt, 5));
  ASSERT_EQ(w.run(*op).wait, 0);
  EXPECT_EQ(takeStats(w)._objCnt, -1);
  const Contents c = contents(w);
  EXPECT_EQ(c.records, (std::vector<int32_t>{1, 2}));
  EXPECT_EQ(c.keys, (std::vector<int32_t>{1, 2}));
}

TEST_F(DeleteTest, TheMessageCarriesTheIndexNameOfTheIndexedAttributeOnly) {
  RelationWorld w(1, 1);
  w.session.catObj = &rels;
  session_testing::run_session(w.session, [&](tarvthread_t&) {
    auto op = deleteOf(*compare(0, AdtInfo::_eq, 1));
    Valise packed;
    ASSERT_EQ(op->pack(packed), 0) << BaseErrorManager::MyErrorManager()->GetInternalErrorString();
    Valise v(packed.data(), packed.size(), Valise::Source::received);
    int32_t code = 0, n = 0;
    const char *db = nullptr, *rel = nullptr;
    v.unpackAnInt(code);
    v.unpackAString(db);
    v.unpackAString(rel);
    EXPECT_EQ(code, tarv_op_t::REMOVE);
    EXPECT_STREQ(db, "db");
    EXPECT_STREQ(rel, "R");
    TupleProcessor proc;
    ASSERT_EQ(proc.unpack(v), 0);
    v.unpackAnInt(n);
    ASSERT_EQ(n, 2);
    AttrRec a;
    ASSERT_EQ(a.unpack(v), 0);
    EXPECT_EQ(a.idx.type, IndexRec::BtreeIndex);
    const char* index = nullptr;
    v.unpackAString(index);
    EXPECT_STREQ(index, "R_A");
    ASSERT_EQ(a.unpack(v), 0);
    EXPECT_EQ(a.idx.type, IndexRec::NoIndex);
    EXPECT_EQ(v.error(), 0);
    EXPECT_EQ(v.remaining(), 0u);
    EXPECT_EQ(op->statsEntry()->opcode, tarv_op_t::REMOVE);
  });
}

TEST_F(DeleteTest, AnIndexMissingOnTheDiskDeletesNothing) {
  RelationWorld w(1, 1);
  w.session.catObj = &rels;
  file = w.makeFile(0, "db.R", {row(1, 1)});
  auto op = deleteOf(*compare(0, AdtInfo::_eq, 1));
  const auto r = w.run(*op);
  EXPECT_EQ(r.wait, tarvLOCAL_SERVER_ERR);
  EXPECT_NE(r.errorText.find(InternalErrorMap::table[tarvFILE_NOT_FOUND].message),
            std::string::npos)
      << r.errorText;
  for (stats_entry_t* e : w.session.stats_queue) delete e;
  w.session.stats_queue.clear();
  int left = 0;
  inSession(w, [&] {
    FileInputStream in;
    ASSERT_EQ(in.open(file), 0);
    for (bool eof = false;;) {
      Tuple t;
      ASSERT_EQ(in.getNextTuple(t, eof), 0);
      if (eof) break;
      ++left;
    }
    in.close();
  });
  EXPECT_EQ(left, 1);
}

// ---------------------------------------------------------------- DeleteRid

class DeleteRidTest : public DeleteTest {
 protected:
  std::unique_ptr<DeleteRid> deleteRid(const TV_Oid& id, const char* relation = "R") {
    auto d = std::make_unique<DeleteRid>();
    EXPECT_EQ(d->initialize(id, char_array_t(relation, "")), 0);
    d->setPlacement(placementOf({{0}}));
    return d;
  }
  // The id of rid on disk 0 of node, through the world's own runtime: a
  // second local_t would share the process's one transaction map and, at
  // its end, drop the session's branch from it.
  static TV_Oid oidOf(RelationWorld& w, const rid_t& rid, uint16_t node = 0) {
    TV_Oid o;
    LocalOps(w.harness.world.rt, 0).rid2oid(rid, o);
    o.file.disk.node = node;
    return o;
  }
};

TEST_F(DeleteRidTest, DeletesTheNamedRecordOnceAndRefusesItAgain) {
  // The second run waits for ever if it is not served in the first run's
  // branch: it would then wait for that branch's lock on the record.
  operators_testing::HangGuard guard("a second DeleteRid of one record", 30);
  RelationWorld w(1, 1);
  w.session.catObj = &rels;
  makeR(w, {row(1, 10), row(2, 20)});
  auto op = deleteRid(oidOf(w, rids[0]));
  const auto r = w.run(*op);
  ASSERT_EQ(r.wait, 0) << r.errorText;
  const Statistics s = takeStats(w);
  EXPECT_EQ(s._objCnt, -1);
  EXPECT_EQ(s._bytesLoaded, static_cast<int32_t>(row(1, 10).size()));
  Contents c = contents(w);
  EXPECT_EQ(c.records, std::vector<int32_t>{2});
  EXPECT_EQ(c.keys, std::vector<int32_t>{2});
  EXPECT_EQ(c.dangling, 0);

  // Again, in the same transaction, as a second run: the record is gone,
  // the pin fails and the run comes back with nothing collected.
  auto second = deleteRid(oidOf(w, rids[0]));
  const auto r2 = w.run(*second);
  EXPECT_EQ(r2.wait, tarvLOCAL_SERVER_ERR) << r2.errorText;
  EXPECT_TRUE(r2.collected.empty());
  for (stats_entry_t* e : w.session.stats_queue) delete e;
  w.session.stats_queue.clear();

  // The step itself: the pin's error, statistics untouched.
  int again = -1;
  Statistics kept{5, 5};
  const std::vector<AttrRec> a = attrs();
  const stid_t stores[2] = {index, stid_t::null};
  inSession(w, [&] { again = DeleteRid::execute(rids[0], 2, a.data(), stores, kept); });
  EXPECT_TRUE(again == tarvSM_ERROR || again == tarvRECORD_NOT_PINNED) << again;
  EXPECT_EQ(kept._objCnt, 5) << "statistics untouched";
  EXPECT_EQ(kept._bytesLoaded, 5);
  c = contents(w);
  EXPECT_EQ(c.records, std::vector<int32_t>{2});
  EXPECT_EQ(c.keys, std::vector<int32_t>{2});
}

// An id of S's store, or of another node, names no record of R here: 21,
// and R keeps every row.
TEST_F(DeleteRidTest, AnIdOfAnotherRelationOrNodeIsRefusedBeforeAnythingIsRead) {
  RelationWorld w(1, 1);
  w.session.catObj = &rels;
  makeR(w, {row(1, 10)});
  std::vector<rid_t> sRids;
  w.makeFile(0, "db.S", {row(5, 5)}, &sRids);
  const TV_Oid otherNode = oidOf(w, rids[0], 7);
  for (const TV_Oid& id : {oidOf(w, sRids[0]), otherNode}) {
    auto op = deleteRid(id);
    op->setPlacement(placementOf({{0}}));
    const auto r = w.run(*op);
    EXPECT_EQ(r.wait, tarvLOCAL_SERVER_ERR);
    EXPECT_NE(r.errorText.find(InternalErrorMap::table[tarvFILE_NOT_FOUND].message),
              std::string::npos)
        << r.errorText;
    for (stats_entry_t* e : w.session.stats_queue) delete e;
    w.session.stats_queue.clear();
  }
  const Contents c = contents(w);
  EXPECT_EQ(c.records, std::vector<int32_t>{1});
  EXPECT_EQ(c.keys, std::vector<int32_t>{1});
}

TEST_F(DeleteRidTest, PlacesItsOneInstanceOnTheObjectsNodeAndDisk) {
  TV_Oid id;
  id.file.disk.node = 3;
  id.file.disk.disk = 5;
  DeleteRid op;
  ASSERT_EQ(op.initialize(id, char_array_t("R", "")), 0);
  bool fixed = false;
  Placement p;
  operators_testing::FixedPort four(4, 4);
  ClusterPortScope scope(four);
  ASSERT_EQ(op.placementRequirement(fixed, p), 0);
  EXPECT_TRUE(fixed);
  EXPECT_EQ(p.count, 1u);
  EXPECT_EQ(operators_testing::disksOf(p, 4), (std::vector<std::vector<int>>{{}, {}, {}, {5}}));
  EXPECT_EQ(op.outputSplit().code, tarv_op_t::IN_PLACE);
  EXPECT_EQ(op.numOfInputs(), 0);
}

}  // namespace
