// DelayedUpdate and DelayedUpdateRid through the factory of a data server
// of this process: each qualifying row's new form goes to the temporary
// output once and the row leaves the relation with its index entry; a
// network output is refused before anything is read; one row by its
// object id. A moving update's whole plan, on two disks of this process's
// data server and on three data-server processes.
#include "modify/update_delayed.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "admission.h"
#include "adt_key.h"
#include "cluster_world.h"
#include "error_table.h"
#include "file_in_stream.h"
#include "framework/plan_placeholders.h"
#include "hang_guard.h"
#include "local/local_ops.h"
#include "probe_operators.h"
#include "query_world.h"
#include "schedule/new_scheduler.h"
#include "split_hash.h"
#include "store_lookup.h"
#include "update_world.h"
#include "valise.h"

namespace {

using operators_testing::placementOf;
using operators_testing::RecordBytes;
using operators_testing::RelationWorld;
using operators_testing::sortedTexts;
using update_testing::inSession;
using update_testing::Row;
using update_testing::UpdateTest;

constexpr const char* kMoved = "R__QTMPF_1";

class DelayedUpdateTest : public UpdateTest {
 protected:
  std::unique_ptr<DelayedUpdate> delayedOf(const PredTreeNode& pred, std::vector<Assignment> set,
                                           bool toDisk = true) {
    ProjList l;
    assign(l, std::move(set));
    auto u = std::make_unique<DelayedUpdate>();
    EXPECT_EQ(u->initialize(pred, l, char_array_t("R", ""), char_array_t(kMoved, "")), 0);
    u->setPlacement(placementOf({{0}}));
    u->tempOutput = true;
    u->setOutputInfo(SplitPolicy(), placementOf({{0}}), toDisk);
    return u;
  }
  // The records of the temporary output on disk 0 (none when it was never
  // made).
  std::vector<RecordBytes> moved(RelationWorld& w) {
    return fileRecords(w, std::string("db.") + kMoved);
  }
};

// set a = a + 1000 where c = 5: the two matching rows are in the output
// with their new a and every other value, and gone from R and R_A; a row
// whose c is null stays.
TEST_F(DelayedUpdateTest, MovesEachQualifyingRowOutOnce) {
  RelationWorld w(1, 1);
  w.session.catObj = &rels;
  const std::vector<Row> rows = {{1, "x", 10, "y", 5},
                                 {2, "x", 20, std::nullopt, std::nullopt},
                                 {3, std::nullopt, std::nullopt, "z", 5},
                                 {4, "x", 40, "y", 7}};
  makeR(w, rows);
  std::vector<Assignment> set;
  set.emplace_back("a", plus(0, 1000));
  auto op = delayedOf(*compare(4, AdtInfo::_eq, 5), std::move(set));
  const Statistics s = run(w, *op);
  EXPECT_EQ(s._objCnt, -2);
  EXPECT_EQ(s._bytesLoaded,
            -static_cast<int32_t>(bytesOf(rows[0]).size() + bytesOf(rows[2]).size()));
  EXPECT_EQ(sortedTexts(moved(w)),
            sortedTexts(
                bytesOfAll({{1001, "x", 10, "y", 5}, {1003, std::nullopt, std::nullopt, "z", 5}})));
  const Contents c = contents(w);
  EXPECT_EQ(sortedTexts(recordsOf(c)), sortedTexts(bytesOfAll({rows[1], rows[3]})));
  EXPECT_EQ(c.keys, (std::vector<int32_t>{2, 4}));
  EXPECT_EQ(c.dangling, 0);
}

// Every row of a file of several pages qualifies, the last one included:
// each is moved once, none is met again or skipped.
TEST_F(DelayedUpdateTest, EveryRowOfSeveralPagesIsMovedOnce) {
  RelationWorld w(1, 1);
  w.session.catObj = &rels;
  std::vector<Row> rows, want;
  const int n = 600;  // about 60 bytes each on 8 KB pages: five pages
  for (int i = 0; i < n; ++i) {
    rows.push_back({i, "vv", i, "ww", 5});
    want.push_back({i + 1000, "vv", i, "ww", 5});
  }
  makeR(w, rows);
  ASSERT_GE(rids.back().pid.page - rids.front().pid.page, 2u);
  std::vector<Assignment> set;
  set.emplace_back("a", plus(0, 1000));
  auto op = delayedOf(*compare(4, AdtInfo::_eq, 5), std::move(set));
  EXPECT_EQ(run(w, *op)._objCnt, -n);
  EXPECT_EQ(sortedTexts(moved(w)), sortedTexts(bytesOfAll(want)));
  const Contents c = contents(w);
  EXPECT_TRUE(c.records.empty());
  EXPECT_TRUE(c.keys.empty());
  EXPECT_EQ(c.dangling, 0);
}

// A partition with no qualifying row: its part of the output is made and
// empty, R is unchanged, the counts are 0.
TEST_F(DelayedUpdateTest, NoQualifyingRowMovesNothing) {
  RelationWorld w(1, 1);
  w.session.catObj = &rels;
  const std::vector<Row> rows = {{1, "x", 1, "y", 1}, {2, "x", 2, "y", std::nullopt}};
  makeR(w, rows);
  std::vector<Assignment> set;
  set.emplace_back("a", plus(0, 1000));
  auto op = delayedOf(*compare(4, AdtInfo::_gt, 5), std::move(set));
  const Statistics s = run(w, *op);
  EXPECT_EQ(s._objCnt, 0);
  EXPECT_EQ(s._bytesLoaded, 0);
  EXPECT_TRUE(moved(w).empty());
  const Contents c = contents(w);
  EXPECT_EQ(sortedTexts(recordsOf(c)), sortedTexts(bytesOfAll(rows)));
  EXPECT_EQ(c.keys, (std::vector<int32_t>{1, 2}));
}

// An output over the network is no place for moved rows: refused with 45
// before a row is read or deleted.
TEST_F(DelayedUpdateTest, ANetworkOutputIsRefusedWithNothingMoved) {
  RelationWorld w(1, 1);
  w.session.catObj = &rels;
  const std::vector<Row> rows = {{1, "x", 1, "y", 5}};
  makeR(w, rows);
  std::vector<Assignment> set;
  set.emplace_back("a", plus(0, 1000));
  auto op = delayedOf(*compare(4, AdtInfo::_eq, 5), std::move(set), false);
  const auto r = w.run(*op);
  EXPECT_EQ(r.wait, tarvLOCAL_SERVER_ERR);
  EXPECT_NE(r.errorText.find(InternalErrorMap::table[tarvCORRUPT_ARG_DATA].message),
            std::string::npos)
      << r.errorText;
  dropStats(w);
  const Contents c = contents(w);
  EXPECT_EQ(sortedTexts(recordsOf(c)), sortedTexts(bytesOfAll(rows)));
  EXPECT_TRUE(moved(w).empty());
}

TEST_F(DelayedUpdateTest, TheMessageNamesTheRelationThenTheOutputAndAsksForADisk) {
  RelationWorld w(1, 1);
  w.session.catObj = &rels;
  session_testing::run_session(w.session, [&](tarvthread_t&) {
    std::vector<Assignment> set;
    set.emplace_back("a", num(1));
    auto op = delayedOf(*compare(0, AdtInfo::_eq, 1), std::move(set));
    EXPECT_EQ(op->outputSplit().code, tarv_op_t::OUT_OF_FILE);
    EXPECT_TRUE(op->requiresOutputToDisk());
    Valise packed;
    ASSERT_EQ(op->pack(packed), 0) << BaseErrorManager::MyErrorManager()->GetInternalErrorString();
    Valise v(packed.data(), packed.size(), Valise::Source::received);
    int32_t code = 0, fixed = 0;
    const char *db = nullptr, *rel = nullptr, *out = nullptr;
    v.unpackAnInt(code);
    v.unpackAString(db);
    v.unpackAString(rel);
    EXPECT_EQ(code, tarv_op_t::DELAYED_UPDATE);
    EXPECT_STREQ(rel, "R");
    TupleProcessor proc;
    ASSERT_EQ(proc.unpack(v), 0);
    v.unpackAnInt(fixed);
    EXPECT_EQ(readAttrBlock(v), (std::vector<std::string>{"R_A", "", "", "", ""}));
    v.unpackAString(out);
    EXPECT_STREQ(out, kMoved);
    EXPECT_EQ(v.error(), 0);
    EXPECT_EQ(v.remaining(), 0u);
    EXPECT_STREQ(op->statsEntry()->resultExtentName, "R");
  });
}

// ---------------------------------------------------------- DelayedUpdateRid

class DelayedUpdateRidTest : public DelayedUpdateTest {
 protected:
  std::unique_ptr<DelayedUpdateRid> delayedRid(const TV_Oid& id, std::vector<Assignment> set) {
    ProjList l;
    assign(l, std::move(set));
    auto u = std::make_unique<DelayedUpdateRid>();
    EXPECT_EQ(u->initialize(id, l, char_array_t("R", ""), char_array_t(kMoved, "")), 0);
    u->setPlacement(placementOf({{0}}));
    u->tempOutput = true;
    u->setOutputInfo(SplitPolicy(), placementOf({{0}}), true);
    return u;
  }
  static TV_Oid oidOf(RelationWorld& w, const rid_t& rid) {
    TV_Oid o;
    LocalOps(w.harness.world.rt, 0).rid2oid(rid, o);
    return o;
  }
};

TEST_F(DelayedUpdateRidTest, MovesTheNamedRowAndRefusesAMissingOne) {
  RelationWorld w(1, 1);
  w.session.catObj = &rels;
  const std::vector<Row> rows = {{1, "x", 1, "y", 0}, {2, "x", 2, "y", 0}};
  makeR(w, rows);
  std::vector<Assignment> set;
  set.emplace_back("a", plus(0, 1000));
  auto op = delayedRid(oidOf(w, rids[1]), std::move(set));
  const Statistics s = run(w, *op);
  EXPECT_EQ(s._objCnt, 1);
  EXPECT_EQ(s._bytesLoaded, -static_cast<int32_t>(bytesOf(rows[1]).size()));
  EXPECT_EQ(moved(w), bytesOfAll({{1002, "x", 2, "y", 0}}));
  Contents c = contents(w);
  EXPECT_EQ(sortedTexts(recordsOf(c)), sortedTexts(bytesOfAll({rows[0]})));
  EXPECT_EQ(c.keys, std::vector<int32_t>{1});

  // Again: the record is gone; the run fails and nothing more moves.
  std::vector<Assignment> again;
  again.emplace_back("a", plus(0, 1000));
  auto second = delayedRid(oidOf(w, rids[1]), std::move(again));
  EXPECT_EQ(w.run(*second).wait, tarvLOCAL_SERVER_ERR);
  dropStats(w);
  EXPECT_EQ(moved(w).size(), 1u);
  c = contents(w);
  EXPECT_EQ(sortedTexts(recordsOf(c)), sortedTexts(bytesOfAll({rows[0]})));
}

TEST_F(DelayedUpdateRidTest, PlacesItsOneInstanceOnTheObjectsDisk) {
  TV_Oid id;
  id.file.disk.node = 1;
  id.file.disk.disk = 2;
  std::vector<Assignment> set;
  set.emplace_back("a", num(1));
  auto op = delayedRid(id, std::move(set));
  bool fixed = false;
  Placement p;
  operators_testing::FixedPort two(2, 2);
  ClusterPortScope scope(two);
  ASSERT_EQ(op->placementRequirement(fixed, p), 0);
  EXPECT_TRUE(fixed);
  EXPECT_EQ(operators_testing::disksOf(p, 2), (std::vector<std::vector<int>>{{}, {2}}));
  EXPECT_EQ(op->outputSplit().code, tarv_op_t::OUT_OF_FILE);
}

}  // namespace

// ------------------------------------------------- a moving update's plan

// R hash partitioned on a over disks 0 and 1 of each of nodes nodes, as
// its temporary relation of moved tuples is.
class HashRelations : public operators_testing::IndexedRelations {
 public:
  using IndexedRelations::IndexedRelations;
  int getPartitionInfo(const char* rel, PartRec& rec) override {
    ExtentRec e;
    if (int err = getExtentRec(rel, e)) return err;
    rec = PartRec::null;
    (void)rec.init(tarv_op_t::HASH, "a");
    const Placement all =
        placementOf(std::vector<std::vector<int>>(static_cast<size_t>(nodes), {0, 1}));
    rec.partMap = all.map;
    rec.numParts = static_cast<int>(all.count);
    return 0;
  }
  int nodes = 1;
  int hasLargeAttr(const char*, bool& answer) override {
    answer = false;
    return 0;
  }
};

class MovingPlanTest : public DelayedUpdateTest {
 protected:
  void SetUp() override {
    DelayedUpdateTest::SetUp();
    for (const char* r : {"R", kMoved})
      hashed.add(r,
                 {{"a", AdtInfo::_Int4Adt, true},
                  {"v", AdtInfo::_StringAdt, false},
                  {"b", AdtInfo::_Int4Adt, false},
                  {"w", AdtInfo::_StringAdt, false},
                  {"c", AdtInfo::_Int4Adt, false}},
                 std::strcmp(r, "R") == 0 ? 1 : 2);
  }
  // The partition among parts to which a split of a hash on a sends the
  // row whose key is a: the key's hash modulo parts.
  static int partitionOf(int32_t a, int parts) {
    Int4Adt key(a);
    AdtKey k;
    EXPECT_EQ(key.hashKey(k), 0);
    const auto h = static_cast<uint32_t>(genericHashFunc(
        k.getValue(), k.getLen(), AdtInfo::AttrType(AdtInfo::_Int4Adt), HashHints::null));
    return static_cast<int>(h % static_cast<uint32_t>(parts));
  }
  // On a session thread: UPDATE R SET a = a + 1000 WHERE pred as its
  // plan, the delayed update under the final result that brings the moved
  // rows back into R; with removeMoved the temporary relation of the moved rows is
  // the plan's to remove after it, as the plan node names it. 0 or the
  // failure, the session's text into errors.
  int moveRows(std::string& errors, const PredTreeNode& pred = PredTreeNode(),
               bool removeMoved = false) {
    NewScheduler s;
    if (removeMoved) s.tmpNames.InsertAtEnd(new char_array_t(kMoved, ""));
    std::vector<Assignment> set;
    set.emplace_back("a", plus(0, 1000));
    ProjList l;
    assign(l, std::move(set));
    auto* update = new DelayedUpdate;
    int e = update->initialize(pred, l, char_array_t("R", ""), char_array_t(kMoved, ""));
    if (e != 0) {
      delete update;
      return e;
    }
    update->tempOutput = true;
    auto* final = new FinalResult;
    if ((e = final->initialize(update, char_array_t("R", ""), false, false)) != 0) {
      delete final;
      return e;
    }
    if ((e = s.addAnOperator(final, nullptr)) == 0 && (e = s.completeOperatorTree(true)) == 0)
      e = s.executePlan();
    errors = BaseErrorManager::MyErrorManager()->GetInternalErrorString();
    const int reset = s.reset();
    return e != 0 ? e : reset;
  }
  FakeCatalog hashTypes;
  HashRelations hashed{hashTypes};
  MemManager memory{{1000}};
  ThreadManager threads{1};
};

// set a = a + 1000 on R hash partitioned on a over two disks: the update
// moves every row out, the plan's store brings each new form into the disk
// its new key hashes to; every row is there once, the statement counts
// the rows moved.
TEST_F(MovingPlanTest, EachRowLandsOnceWhereItsNewKeyHashesTo) {
  RelationWorld w(2, 4);
  const operators_testing::AdmissionScope managers(memory, threads);
  w.session.catObj = &hashed;
  std::vector<Row> want;
  std::vector<RecordBytes> parts[2];
  constexpr int kRows = 60;
  for (int32_t a = 0; a < kRows; ++a) {
    parts[a % 2].push_back(bytesOf({a, "v", a, "w", 0}));
    want.push_back({a + 1000, "v", a, "w", 0});
  }
  for (int d : {0, 1}) w.makeFile(d, "db.R", parts[d]);
  int moved = -1;
  std::string errors;
  Endpoint self = w.harness.world.port();
  Endpoint control = w.harness.world.port();
  session_testing::run_session(w.session, [&](tarvthread_t& t) {
    operators_testing::useSessionPorts(t, self, control);
    moved = moveRows(errors);
  });
  ASSERT_EQ(moved, 0) << errors;
  EXPECT_EQ(w.session.row_count, static_cast<uint32_t>(kRows));
  operators_testing::storesSeen().clear();
  operators_testing::recordsSeen().clear();
  operators_testing::LendCode lend(tarv_op_t::SCAN);
  operators_testing::StoreLookup look;
  look.names = {"db.R"};
  look.readRecords = true;
  look.setPlacement(placementOf({{0, 1}}));
  ASSERT_EQ(w.run(look).wait, 0);
  // Where the split of a hash on a sends each new row: its key's hash
  // among the two disks.
  std::vector<RecordBytes> onDisk[2];
  for (const Row& r : want) onDisk[partitionOf(r.a, 2)].push_back(bytesOf(r));
  for (int d : {0, 1}) {
    const auto& part = operators_testing::recordsSeen()[{d, "db.R"}];
    EXPECT_FALSE(part.empty()) << "disk " << d << " has its share";
    EXPECT_EQ(sortedTexts(part), sortedTexts(onDisk[d])) << "disk " << d;
  }
  dropStats(w);
}

// The same on three data-server processes: R hash partitioned on a over
// both disks of every node, each row loaded where its key hashes to; after
// the plan every row is in R once, a moved one with its new key on the
// node and disk that key hashes to and on no other, one left alone where
// it was; the statement counts the rows moved, and the temporary relation
// of the moved rows went with the plan. Every row, or those with c = 5.
TEST_F(MovingPlanTest, OnThreeDataServersEachRowLandsOnceWhereItsNewKeyHashesTo) {
  constexpr int kNodes = 3;
  constexpr int kParts = 2 * kNodes;
  constexpr size_t kPerPart = 20;
  hashed.nodes = kNodes;
  const operators_testing::HangGuard guard("a moving update on three data servers", 60);
  const operators_testing::RemoveScope remover(kNodes);
  // The first kPerPart keys of each partition; load text i goes to the
  // instance of partition i % kParts, so each row starts where its key
  // hashes to. A third of the rows have c = 5.
  std::vector<std::vector<int32_t>> keys(kParts);
  for (int32_t a = 0;
       std::any_of(keys.begin(), keys.end(), [](auto& k) { return k.size() < kPerPart; }); ++a) {
    std::vector<int32_t>& k = keys[static_cast<size_t>(partitionOf(a, kParts))];
    if (k.size() < kPerPart) k.push_back(a);
  }
  for (const bool everyRow : {true, false}) {
    SCOPED_TRACE(everyRow ? "every row" : "where c = 5");
    std::vector<std::string> texts;
    std::vector<RecordBytes> before[kParts], after[kParts];
    int moving = 0, changePartition = 0;
    for (size_t i = 0; i < kPerPart; ++i)
      for (int p = 0; p < kParts; ++p) {
        const int32_t a = keys[static_cast<size_t>(p)][i];
        const int32_t c = a % 3 == 0 ? 5 : 0;
        // By snprintf: GCC 12 at -O3 reports a false overlap in "v" + std::to_string(a).
        char vText[16], row[64];
        std::snprintf(vText, sizeof vText, "v%d", a);
        const std::string v = vText;
        std::snprintf(row, sizeof row, "%d\n\"%s\"\n%d\n\"w\"\n%d\n", a, vText, a, c);
        texts.push_back(row);
        before[p].push_back(bytesOf({a, v, a, "w", c}));
        if (!everyRow && c != 5) {
          after[p].push_back(bytesOf({a, v, a, "w", c}));
          continue;
        }
        const int to = partitionOf(a + 1000, kParts);
        after[to].push_back(bytesOf({a + 1000, v, a, "w", c}));
        ++moving;
        changePartition += to != p;
      }
    // Some moved rows change partition, some keep theirs.
    EXPECT_GT(changePartition, 0);
    EXPECT_LT(changePartition, moving);
    operators_testing::ClusterWorld w(kNodes, hashed);
    ASSERT_TRUE(w.cluster.ok);
    const auto loaded = w.load("R", texts);
    ASSERT_EQ(loaded.send, 0) << loaded.errorText;
    ASSERT_EQ(loaded.wait, 0) << loaded.errorText;

    // The rows of R on each partition (node by node, disks in order).
    const auto partitions = [&](std::vector<RecordBytes>(&out)[kParts]) {
      std::vector<RecordBytes> rows;
      std::vector<int> nodesOf, disksOf;
      std::string errors;
      EXPECT_EQ(w.fetch("R", rows, errors, &nodesOf, &disksOf), 0) << errors;
      for (size_t i = 0; i < rows.size(); ++i) out[nodesOf[i] * 2 + disksOf[i]].push_back(rows[i]);
      return rows.size();
    };
    std::vector<RecordBytes> stored[kParts];
    ASSERT_EQ(partitions(stored), texts.size());
    for (int p = 0; p < kParts; ++p)
      ASSERT_TRUE(sortedTexts(stored[p]) == sortedTexts(before[p]))
          << "partition " << p << " loaded";

    int moved = -1;
    std::string errors;
    w.session.row_count = 0;
    const std::unique_ptr<PredTreeNode> pred =
        everyRow ? std::make_unique<PredTreeNode>() : compare(4, AdtInfo::_eq, 5);
    w.inSession([&](tarvthread_t&) { moved = moveRows(errors, *pred, true); });
    ASSERT_EQ(moved, 0) << errors;
    EXPECT_EQ(w.session.row_count, static_cast<uint32_t>(moving));

    std::vector<RecordBytes> updated[kParts];
    EXPECT_EQ(partitions(updated), texts.size()) << "one copy of each row";
    for (int p = 0; p < kParts; ++p) {
      EXPECT_FALSE(updated[p].empty()) << "partition " << p << " has its share";
      EXPECT_TRUE(sortedTexts(updated[p]) == sortedTexts(after[p]))
          << "partition " << p << ": " << updated[p].size() << " rows, " << after[p].size()
          << " belong there";
    }
    std::vector<RecordBytes> left;
    EXPECT_NE(w.fetch(kMoved, left, errors), 0) << left.size() << " rows left in " << kMoved;
    EXPECT_NE(errors.find("File (extent or index) not found."), std::string::npos) << errors;
    EXPECT_TRUE(w.stop()) << "every node stops in order";
  }
}
