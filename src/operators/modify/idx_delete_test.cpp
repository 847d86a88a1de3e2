// IdxDelete through the factory of a data server of this process: a
// B+-tree range or single bound and an R-tree's overlapping boxes delete
// exactly the tuples the whole condition holds for, each with its entries;
// an empty range deletes nothing and leaves no file behind; names that
// share a 40-byte key prefix are told apart; an attribute without an index
// and two bounds on a spatial one are refused when packed.
#include "modify/idx_delete.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/sm_du_stats.h"
#include "circle_adt.h"
#include "error_table.h"
#include "interface/sm.h"
#include "modify_fixture.h"
#include "string_adt.h"

namespace {

using operators_testing::inSession;
using operators_testing::ModifyTest;
using operators_testing::placementOf;
using operators_testing::RecordBytes;
using operators_testing::RelationWorld;

class IdxDeleteTest : public ModifyTest {
 protected:
  void SetUp() override {
    ModifyTest::SetUp();
    using T = AdtInfo;
    rels.add("G", {{"id", T::_Int4Adt, true}, {"p", T::_CircleAdt, true}}, 5);
    rels.add("N", {{"id", T::_Int4Adt, true}, {"name", T::_StringAdt, true}}, 6);
    rels.indexes[{"G", "p"}] = "G_P";
    rels.indexes[{"N", "name"}] = "N_NAME";
  }

  std::unique_ptr<IdxDelete> idxDelete(const char* relation, const char* attribute,
                                       const PredTreeNode& indexPred,
                                       const PredTreeNode& residual) {
    auto op = std::make_unique<IdxDelete>();
    EXPECT_EQ(op->initialize(char_array_t(relation, ""), char_array_t(attribute, ""), indexPred,
                             residual),
              0);
    op->setPlacement(placementOf({{0}}));
    return op;
  }
  static std::unique_ptr<PredTreeNode> both(std::unique_ptr<PredTreeNode> a,
                                            std::unique_ptr<PredTreeNode> b) {
    auto p = std::make_unique<PredTreeNode>();
    EXPECT_EQ(p->setAnd(std::move(a), std::move(b)), 0);
    return p;
  }
  // relation on disk 0 with one row per list of values, and the index of
  // attribute i (as the catalog names it) holding each row's entry.
  void makeRelation(RelationWorld& w, const char* relation, int i,
                    const std::vector<std::vector<baseAdt*>>& rows) {
    const std::vector<AttrRec>& at = rels.attrsOf(relation);
    std::vector<RecordBytes> records;
    for (const auto& values : rows) {
      Tuple t;
      std::vector<baseAdt*> v = values;
      ASSERT_EQ(t.buildTupleData(static_cast<int>(v.size()), at.data(), v.data(),
                                 rels.rec(relation).fixedObjLen, true),
                0);
      records.emplace_back(t.body(), t.body() + t.length());
    }
    std::vector<rid_t> made;
    file = w.makeFile(0, (std::string("db.") + relation).c_str(), records, &made);
    AttrRec a;
    ASSERT_EQ(rels.getAttrRec(relation, i, a), 0);
    w.inXct([&](bpthread_t&) {
      const LocalOps ops(w.harness.world.rt, 0);
      ASSERT_EQ(ops.createIndex((std::string("db.") + a.idx.name).c_str(), a.type, index), 0);
      for (size_t r = 0; r < records.size(); ++r) {
        Tuple t;
        t.load(reinterpret_cast<const char*>(records[r].data()),
               static_cast<uint32_t>(records[r].size()));
        ASSERT_EQ(dml::indexEntry(true, index, a, t, made[r]), 0);
      }
    });
  }
  // The first attribute (an INT) of every record of the file, in order.
  std::vector<int32_t> idsLeft(RelationWorld& w, const char* relation) {
    std::vector<int32_t> ids;
    const int32_t at = rels.attrsOf(relation)[0].offset;
    for (const RecordBytes& r : recordsOf(w, file))
      ids.push_back(static_cast<int32_t>(w_be::load32(r.data() + at)));
    return ids;
  }
  // The files of the world's volume, counted in the session's transaction.
  uint64_t filesOnVolume(RelationWorld& w) {
    uint64_t n = 0;
    inSession(w, [&] {
      sm_du_stats_t du;
      ASSERT_FALSE(os_m::get_du_statistics(file.vol, du, false).is_error());
      n = du.file_cnt;
    });
    return n;
  }
  Statistics run(RelationWorld& w, IdxDelete& op) {
    const auto r = w.run(op);
    EXPECT_EQ(r.wait, 0) << r.errorText;
    return takeStats(w);
  }
};

// R's rows a = 1..8 with b = 10 a, b null for a = 5: each delete through
// the B+-tree on a takes the rows of its range the residual predicate
// holds for, and their entries.
TEST_F(IdxDeleteTest, ABtreeRangeDeletesTheRowsTheWholeConditionHoldsFor) {
  struct Case {
    const char* what;
    std::unique_ptr<PredTreeNode> index;
    std::unique_ptr<PredTreeNode> residual;  // null: none
    std::vector<int32_t> left;
  };
  Case cases[] = {
      {"a = 2", compare(0, AdtInfo::_eq, 2), nullptr, {1, 3, 4, 5, 6, 7, 8}},
      {"3 <= a < 7, b <> 40 (unknown for the null b)",
       both(compare(0, AdtInfo::_ge, 3), compare(0, AdtInfo::_lt, 7)),
       compare(1, AdtInfo::_neq, 40),
       {1, 2, 4, 5, 7, 8}},
      {"a > 6", compare(0, AdtInfo::_gt, 6), nullptr, {1, 2, 3, 4, 5, 6}},
      {"a >= 1, every row", compare(0, AdtInfo::_ge, 1), nullptr, {}},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    RelationWorld w(1, 1);
    w.session.catObj = &rels;
    std::vector<RecordBytes> rows;
    for (int32_t a = 1; a <= 8; ++a)
      rows.push_back(row(a, a == 5 ? std::nullopt : std::optional<int32_t>(10 * a)));
    makeR(w, rows);
    PredTreeNode none;
    auto op = idxDelete("R", "a", *c.index, c.residual != nullptr ? *c.residual : none);
    const Statistics s = run(w, *op);
    EXPECT_EQ(s._objCnt, -static_cast<int32_t>(8 - c.left.size()));
    EXPECT_EQ(s._bytesLoaded, static_cast<int32_t>((8 - c.left.size()) * rows[0].size()));
    const Contents after = contents(w);
    EXPECT_EQ(after.records, c.left);
    EXPECT_EQ(after.keys, c.left);
    EXPECT_EQ(after.dangling, 0);
  }
}

// A range without entries: nothing deleted, and the file of candidates is
// made and destroyed again.
TEST_F(IdxDeleteTest, AnEmptyRangeDeletesNothingAndLeavesNoFile) {
  RelationWorld w(1, 1);
  w.session.catObj = &rels;
  makeR(w, {row(1, 10), row(2, 20)});
  const uint64_t files = filesOnVolume(w);
  PredTreeNode none;
  auto op = idxDelete("R", "a", *compare(0, AdtInfo::_gt, 100), none);
  const Statistics s = run(w, *op);
  EXPECT_EQ(s._objCnt, 0);
  EXPECT_EQ(s._bytesLoaded, 0);
  EXPECT_EQ(filesOnVolume(w), files);
  EXPECT_EQ(contents(w).records, (std::vector<int32_t>{1, 2}));
}

// Circles about (0, 0), (3, 3) and (40, 40): the R-tree finds the first
// two for the first (their boxes overlap), and only the tuples the exact
// condition and the residual predicate hold for go.
TEST_F(IdxDeleteTest, AnRtreeDeletesOnlyTheTuplesTheExactConditionHoldsFor) {
  RelationWorld w(1, 1);
  w.session.catObj = &rels;
  Int4Adt one(1), two(2), three(3);
  CircleAdt c1(0, 0, 5), c2(3, 3, 5), c3(40, 40, 5);
  makeRelation(w, "G", 1, {{&one, &c1}, {&two, &c2}, {&three, &c3}});
  CircleAdt at(0, 0, 5);
  PredTreeNode none;
  auto op = idxDelete("G", "p", *compare(1, AdtInfo::_eq, at, "G"), none);
  EXPECT_EQ(run(w, *op)._objCnt, -1);
  EXPECT_EQ(idsLeft(w, "G"), (std::vector<int32_t>{2, 3}));

  // (40, 40) found, but id = 3 is not below 3.
  CircleAdt far(40, 40, 5);
  auto kept =
      idxDelete("G", "p", *compare(1, AdtInfo::_eq, far, "G"), *compare(0, AdtInfo::_lt, 3, "G"));
  EXPECT_EQ(run(w, *kept)._objCnt, 0);
  EXPECT_EQ(idsLeft(w, "G"), (std::vector<int32_t>{2, 3}));
}

// Two names that share their first 40 bytes share their key: only the row
// named whole is deleted.
TEST_F(IdxDeleteTest, NamesSharingAKeyPrefixAreToldApart) {
  RelationWorld w(1, 1);
  w.session.catObj = &rels;
  const std::string prefix(40, 'n');
  StringAdt first, second, other;
  first.setStrVal((prefix + "-first").c_str());
  second.setStrVal((prefix + "-second").c_str());
  other.setStrVal("short");
  Int4Adt one(1), two(2), three(3);
  makeRelation(w, "N", 1, {{&one, &first}, {&two, &second}, {&three, &other}});
  StringAdt named;
  named.setStrVal((prefix + "-second").c_str());
  PredTreeNode none;
  auto op = idxDelete("N", "name", *compare(1, AdtInfo::_eq, named, "N"), none);
  EXPECT_EQ(run(w, *op)._objCnt, -1);
  EXPECT_EQ(idsLeft(w, "N"), (std::vector<int32_t>{1, 3}));
}

TEST_F(IdxDeleteTest, PackRefusesAnUnindexedAttributeAndTwoSpatialBounds) {
  RelationWorld w(1, 1);
  w.session.catObj = &rels;
  CircleAdt a(1, 2, 1), b(3, 4, 1);
  struct Case {
    const char* what;
    const char* relation;
    const char* attribute;
    std::unique_ptr<PredTreeNode> pred;
    int rc;
  };
  Case cases[] = {
      {"no index", "R", "b", compare(1, AdtInfo::_eq, 1), tarvATTR_NOT_INDEXED},
      {"two bounds on a spatial attribute", "G", "p",
       both(compare(1, AdtInfo::_eq, a, "G"), compare(1, AdtInfo::_eq, b, "G")),
       tarvCORRUPT_PRED_TREE},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    PredTreeNode none;
    auto op = idxDelete(c.relation, c.attribute, *c.pred, none);
    Valise packed;
    int rc = -1;
    std::string why;
    session_testing::run_session(w.session, [&](tarvthread_t&) {
      rc = op->pack(packed);
      why = BaseErrorManager::MyErrorManager()->GetInternalErrorString();
    });
    EXPECT_EQ(rc, c.rc);
    EXPECT_NE(why.find(InternalErrorMap::table[c.rc].message), std::string::npos) << why;
    EXPECT_EQ(packed.size(), 0u);
  }
  EXPECT_STREQ(InternalErrorMap::table[tarvATTR_NOT_INDEXED].message,
               "There is no index on the Attribute.");
}

TEST_F(IdxDeleteTest, AnIndexMissingOnTheDiskDeletesNothing) {
  RelationWorld w(1, 1);
  w.session.catObj = &rels;
  file = w.makeFile(0, "db.R", {row(1, 1)});
  PredTreeNode none;
  auto op = idxDelete("R", "a", *compare(0, AdtInfo::_eq, 1), none);
  const auto r = w.run(*op);
  EXPECT_EQ(r.wait, tarvLOCAL_SERVER_ERR);
  EXPECT_NE(r.errorText.find(InternalErrorMap::table[tarvFILE_NOT_FOUND].message),
            std::string::npos)
      << r.errorText;
  dropStats(w);
  EXPECT_EQ(recordsOf(w, file).size(), 1u);
}

// Every cut of the message before its common part is refused on the data
// server, and nothing is deleted.
TEST_F(IdxDeleteTest, ACutMessageDeletesNothing) {
  RelationWorld w(1, 1);
  w.session.catObj = &rels;
  makeR(w, {row(1, 10), row(2, 20)});
  PredTreeNode none;
  auto op =
      idxDelete("R", "a", *both(compare(0, AdtInfo::_ge, 1), compare(0, AdtInfo::_le, 2)), none);
  int cuts = 0, refused = 0;
  startCuts<IdxDelete>(w, *op, cuts, refused);
  EXPECT_GT(cuts, 10);
  EXPECT_EQ(refused, cuts);
  const Contents c = contents(w);
  EXPECT_EQ(c.records, (std::vector<int32_t>{1, 2}));
  EXPECT_EQ(c.keys, (std::vector<int32_t>{1, 2}));
}

}  // namespace
