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
#include "indexed_relations.h"
#include "integer_adt.h"
#include "interface/scan_index.h"
#include "interface/sm.h"
#include "local.h"
#include "local/local_ops.h"
#include "local/operator_factory.h"
#include "pred_expr.h"
#include "probe_operators.h"
#include "relation_world.h"
#include "rid_element.h"
#include "storage/dml_steps.h"
#include "valise.h"
#include "w_endian.h"

namespace {

using operators_testing::IndexedRelations;
using operators_testing::placementOf;
using operators_testing::RecordBytes;
using operators_testing::RelationWorld;

// SCAN lent: runs the test's body on the data server in the session's
// transaction, which holds the locks of what the operators changed.
std::function<void()>& peekBody() {
  static std::function<void()> body;
  return body;
}
class Peek : public RealOperator {
 public:
  int numOfInputs() const override { return 0; }
  tarv_op_t::OpCode myOpCode() const override { return tarv_op_t::SCAN; }
  int collectStats(Valise&, bool) override { return 0; }
  int pack(Valise& v) override {
    v.packAnInt(myOpCode());
    return 0;
  }
  int start(Valise&) override {
    peekBody()();
    return 0;
  }
};

void inSession(RelationWorld& w, const std::function<void()>& body) {
  peekBody() = body;
  const OperatorMaker before =
      setOperatorMaker(tarv_op_t::SCAN, [] { return static_cast<RealOperator*>(new Peek); });
  Peek p;
  p.setPlacement(placementOf({{0}}));
  EXPECT_EQ(w.run(p).wait, 0);
  (void)setOperatorMaker(tarv_op_t::SCAN, before);
}

class DeleteTest : public TupleTest {
 protected:
  void SetUp() override {
    TupleTest::SetUp();
    rels.add("R", {{"a", AdtInfo::_Int4Adt, true}, {"b", AdtInfo::_Int4Adt, false}}, 1);
    rels.add("S", {{"a", AdtInfo::_Int4Adt, true}, {"b", AdtInfo::_Int4Adt, false}}, 2);
    rels.indexes = {{{"R", "a"}, "R_A"}};
  }

  // The attributes of R as a data server rebuilds them: a indexed.
  std::vector<AttrRec> attrs() {
    std::vector<AttrRec> a = rels.attrsOf("R");
    a[0].idx.type = IndexRec::BtreeIndex;
    std::snprintf(a[0].idx.name, sizeof a[0].idx.name, "R_A");
    return a;
  }
  RecordBytes row(int32_t a, std::optional<int32_t> b) {
    std::vector<AttrRec> at = rels.attrsOf("R");
    Int4Adt va(a), vb(b.value_or(0));
    vb.setNullFlag(!b.has_value());
    baseAdt* values[2] = {&va, &vb};
    Tuple t;
    EXPECT_EQ(t.buildTupleData(2, at.data(), values, rels.rec("R").fixedObjLen, true), 0);
    return RecordBytes(t.body(), t.body() + t.length());
  }
  // R on disk 0 with rows, and its index db.R_A holding each row's entry.
  void makeR(RelationWorld& w, const std::vector<RecordBytes>& rows) {
    std::vector<rid_t> made;
    file = w.makeFile(0, "db.R", rows, &made);
    rids = made;
    const std::vector<AttrRec> a = attrs();
    w.inXct([&](bpthread_t&) {
      const LocalOps ops(w.harness.world.rt, 0);
      ASSERT_EQ(ops.createIndex("db.R_A", AdtInfo::AttrType(AdtInfo::_Int4Adt), index), 0);
      for (size_t i = 0; i < rows.size(); ++i) {
        Tuple t;
        t.load(reinterpret_cast<const char*>(rows[i].data()),
               static_cast<uint32_t>(rows[i].size()));
        ASSERT_EQ(dml::indexEntry(true, index, a[0], t, made[i]), 0);
      }
    });
  }
  // The a of every record of R, and the keys of every entry of R_A whose
  // element names a record that exists, sorted.
  struct Contents {
    std::vector<int32_t> records;
    std::vector<int32_t> keys;
    int dangling = 0;  // entries naming no record
  };
  Contents contents(RelationWorld& w) {
    Contents c;
    const int32_t at = rels.attrsOf("R")[0].offset;
    inSession(w, [&] {
      FileInputStream in;
      ASSERT_EQ(in.open(file), 0);
      for (;;) {
        Tuple t;
        bool eof = false;
        ASSERT_EQ(in.getNextTuple(t, eof), 0);
        if (eof) break;
        c.records.push_back(static_cast<int32_t>(w_be::load32(t.body() + at)));
      }
      in.close();
      scan_index_i scan(index, smlevel_0::ge, cvec_t::neg_inf, smlevel_0::le, cvec_t::pos_inf,
                        false, smlevel_0::t_cc_kvl);
      for (;;) {
        bool eof = false;
        ASSERT_FALSE(scan.next(eof).is_error());
        if (eof) break;
        int32_t key = 0;
        unsigned char element[kRidElementBytes];
        vec_t k(&key, sizeof key), el(element, sizeof element);
        uint32_t klen = sizeof key, elen = sizeof element;
        ASSERT_FALSE(scan.curr(&k, klen, &el, elen).is_error());
        FileInputStream one;
        Tuple t;
        if (one.getTuple(loadRidElement(element), t, 0) != 0) {
          ++c.dangling;
          continue;
        }
        one.oidUnpin();
        c.keys.push_back(static_cast<int32_t>(w_be::load32(t.body() + at)));
      }
    });
    std::sort(c.records.begin(), c.records.end());
    std::sort(c.keys.begin(), c.keys.end());
    return c;
  }
  // A reference to attribute i of R.
  std::unique_ptr<PredExpr> attribute(int i) {
    const AttrRec& a = rels.attrsOf("R")[static_cast<size_t>(i)];
    auto e = std::make_unique<PredExpr>();
    EXPECT_EQ(e->put(a.type, a.offset, 4, i, false, true, false), 0);
    return e;
  }
  // attribute i op k.
  std::unique_ptr<PredTreeNode> compare(int i, AdtInfo::Operators op, int32_t k) {
    auto c = std::make_unique<PredExpr>();
    Int4Adt v(k);
    EXPECT_EQ(c->put(&v), 0);
    auto p = std::make_unique<PredTreeNode>();
    EXPECT_EQ(p->setPredicate(op, attribute(i), std::move(c)), 0);
    return p;
  }
  std::unique_ptr<Delete> deleteOf(const PredTreeNode& pred, const char* relation = "R") {
    auto d = std::make_unique<Delete>();
    EXPECT_EQ(d->initialize(pred, char_array_t(relation, "")), 0);
    d->setPlacement(placementOf({{0}}));
    return d;
  }
  // The summed statistics of the one operator run, dropped from the queue.
  Statistics takeStats(RelationWorld& w) {
    Statistics s;
    EXPECT_EQ(w.session.stats_queue.size(), 1u);
    if (!w.session.stats_queue.empty()) s = w.session.stats_queue.back()->updateStats;
    for (stats_entry_t* e : w.session.stats_queue) delete e;
    w.session.stats_queue.clear();
    return s;
  }

  FakeCatalog types;
  IndexedRelations rels{types};
  stid_t file, index;
  std::vector<rid_t> rids;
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
  ASSERT_EQ(op.placementRequirement(fixed, p), 0);
  EXPECT_TRUE(fixed);
  EXPECT_EQ(p.count, 1u);
  EXPECT_EQ(operators_testing::disksOf(p, 4), (std::vector<std::vector<int>>{{}, {}, {}, {5}}));
  EXPECT_EQ(op.outputSplit().code, tarv_op_t::IN_PLACE);
  EXPECT_EQ(op.numOfInputs(), 0);
}

}  // namespace
