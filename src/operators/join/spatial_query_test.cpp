// A spatial join run through the harness on a data server of this process
// with two disks, over stored relations R and S of boxes: one instance on
// one disk, and one instance on each of two disks that both hold all of R
// and S (more than routing over the consumers' tiles would give each), so
// that every pair is met twice and must be kept by one instance alone.
// The stored result holds what a nested loop finds, each pair once, NULL
// boxes taking no part and boxes outside the universe (or in a database
// without one) joining all the same, a residual predicate (beside the
// overlap or before it) keeping only the pairs it holds for; NO_JOIN_RID
// leaves it empty; the join's temporary files are gone and its permanent
// output is regular.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "client_desc.h"
#include "framework/plan_placeholders.h"
#include "integer_adt.h"
#include "join/spatial_join.h"
#include "pred_expr.h"
#include "probe_operators.h"
#include "query_world.h"
#include "rectangle_adt.h"
#include "relation_world.h"
#include "store_lookup.h"
#include "volume_look.h"

namespace {

using operators_testing::placementOf;
using operators_testing::RecordBytes;
using operators_testing::RelationWorld;
using operators_testing::TwoDiskRelations;

class SpatialRelations : public TwoDiskRelations {
 public:
  using TwoDiskRelations::TwoDiskRelations;
  int universe(TarvRectangle& box) override {
    box = space;
    return 0;
  }
  TarvRectangle space;
};

// NO_JOIN_RID set for the scope of a case.
struct NoJoinRid {
  explicit NoJoinRid(bool set) {
    if (set) setenv("NO_JOIN_RID", "", 1);
  }
  ~NoJoinRid() { unsetenv("NO_JOIN_RID"); }
};

class SpatialQuery : public TupleTest {
 protected:
  // Database "db": R (g RECTANGLE, a INT), S (h RECTANGLE, b INT) and the
  // result RES (a INT, b INT).
  void SetUp() override {
    TupleTest::SetUp();
    using T = AdtInfo;
    rels.add("R", {{"g", T::_RectangleAdt}, {"a", T::_Int4Adt, true}}, 1);
    rels.add("S", {{"h", T::_RectangleAdt}, {"b", T::_Int4Adt, true}}, 2);
    rels.add("RES", {{"a", T::_Int4Adt, true}, {"b", T::_Int4Adt, true}}, 3);
  }
  RecordBytes row(const char* rel, const std::optional<TarvRectangle>& box, int32_t n) {
    std::vector<AttrRec> attrs = rels.attrsOf(rel);
    RectangleAdt g(box.value_or(TarvRectangle(0, 0, 0, 0)));
    g.setNullFlag(!box.has_value());
    Int4Adt v(n);
    baseAdt* values[2] = {&g, &v};
    Tuple t;
    EXPECT_EQ(t.buildTupleData(2, attrs.data(), values, rels.rec(rel).fixedObjLen, true), 0);
    return RecordBytes(t.body(), t.body() + t.length());
  }
  RecordBytes result(int32_t a, int32_t b) {
    std::vector<AttrRec> attrs = rels.attrsOf("RES");
    Int4Adt va(a), vb(b);
    baseAdt* values[2] = {&va, &vb};
    Tuple t;
    EXPECT_EQ(t.buildTupleData(2, attrs.data(), values, rels.rec("RES").fixedObjLen, true), 0);
    return RecordBytes(t.body(), t.body() + t.length());
  }
  const AttrRec& attrOf(const char* rel, int i) {
    return rels.attrsOf(rel)[static_cast<size_t>(i)];
  }
  // R.g overlaps S.h.
  std::unique_ptr<PredTreeNode> overlapOf() {
    auto p = std::make_unique<PredTreeNode>();
    EXPECT_EQ(p->setPredicate(AdtInfo::_overlap, attrExpr(attrOf("R", 0), true),
                              attrExpr(attrOf("S", 0), false)),
              0);
    return p;
  }
  // S.b < n.
  std::unique_ptr<PredTreeNode> belowS(int32_t n) {
    auto p = std::make_unique<PredTreeNode>();
    auto bound = std::make_unique<PredExpr>();
    Int4Adt v(n);
    EXPECT_EQ(bound->put(&v), 0);
    EXPECT_EQ(p->setPredicate(AdtInfo::_lt, attrExpr(attrOf("S", 1), false), std::move(bound)), 0);
    return p;
  }

  FakeCatalog types;
  SpatialRelations rels{types};
};

// Where a residual term stands: none, the join's other predicate, or
// before the overlap in the join predicate itself.
enum class Residual { kNone, kOther, kFirst };
// The residual keeps the pairs of S's first 75 rows.
constexpr int32_t kBelow = 1075;

TEST_F(SpatialQuery, TheStoredResultHoldsEachOverlappingPairOnce) {
  const struct {
    const char* what;
    std::vector<int> disks;
    TarvRectangle universe;
    bool noJoinRid;
    Residual residual = Residual::kNone;
  } cases[] = {
      {"one instance", {0}, TarvRectangle(0, 0, 1000, 1000), false},
      {"two instances", {0, 1}, TarvRectangle(0, 0, 1000, 1000), false},
      {"rows outside the universe", {0, 1}, TarvRectangle(300, 300, 700, 700), false},
      {"a database filled by INSERT alone", {0, 1}, TarvRectangle(), false},
      {"NO_JOIN_RID", {0, 1}, TarvRectangle(0, 0, 1000, 1000), true},
      {"a residual predicate", {0, 1}, TarvRectangle(0, 0, 1000, 1000), false, Residual::kOther},
      {"the overlap after a residual term",
       {0, 1},
       TarvRectangle(0, 0, 1000, 1000),
       false,
       Residual::kFirst},
  };
  std::mt19937 rng(5);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const NoJoinRid env(c.noJoinRid);
    rels.space = c.universe;
    RelationWorld w(2, 10);
    w.session.catObj = &rels;
    // Boxes over -100 .. 1100 on a step of 10, every ninth NULL: corners
    // and edges touch often.
    std::uniform_int_distribution<int> at(-10, 110), len(0, 6);
    std::vector<std::optional<TarvRectangle>> rb, sb;
    std::vector<RecordBytes> r, s;
    for (int i = 0; i < 150; ++i) {
      for (auto* boxes : {&rb, &sb}) {
        std::optional<TarvRectangle> b;
        if (i % 9 != 4) {
          const int x = at(rng) * 10, y = at(rng) * 10;
          b = TarvRectangle(x, y, x + 10 * len(rng), y + 10 * len(rng));
        }
        boxes->push_back(b);
      }
      r.push_back(row("R", rb.back(), i));
      s.push_back(row("S", sb.back(), 1000 + i));
    }
    for (int d : c.disks) {
      w.makeFile(d, "db.R", r);
      w.makeFile(d, "db.S", s);
    }
    const Placement p = placementOf({c.disks});
    const std::map<int, uint64_t> before = operators_testing::filesOn(w, p);
    ASSERT_EQ(before.size(), c.disks.size());

    int packed = -1;
    operators_testing::run_result_t ran;
    {
      PredTreeNode pred, other;
      std::unique_ptr<PredTreeNode> overlap = overlapOf();
      switch (c.residual) {
        case Residual::kNone:
          ASSERT_EQ(pred.copy(*overlap), 0);
          break;
        case Residual::kOther:
          ASSERT_EQ(pred.copy(*overlap), 0);
          ASSERT_EQ(other.copy(*belowS(kBelow)), 0);
          break;
        case Residual::kFirst:
          ASSERT_EQ(pred.setAnd(belowS(kBelow), std::move(overlap)), 0);
          break;
      }
      ProjList proj;
      proj.initialize(2);
      ASSERT_EQ(proj.put("a", attrExpr(attrOf("R", 1), true).release(), ""), 0);
      ASSERT_EQ(proj.put("b", attrExpr(attrOf("S", 1), false).release(), ""), 0);
      HeapFile* heaps[2] = {new HeapFile, new HeapFile};
      heaps[0]->outputName = "R";
      heaps[1]->outputName = "S";
      for (HeapFile* h : heaps) {
        h->setPlacement(p);
        h->setOutputInfo(SplitPolicy(), p, true);
      }
      OptimizerEstimates est;
      est.input0Tuples = 150;
      est.input1Tuples = 150;
      est.input0Pages = 2;
      est.input0TupleBytes = 28;
      est.outputTuples = 200;
      SpatialJoin join;
      session_testing::run_session(w.session, [&](tarvthread_t&) {
        packed = join.initialize(heaps[0], heaps[1], char_array_t("RES", ""), false, pred, other,
                                 proj, est);
      });
      ASSERT_EQ(packed, 0);
      join.setPlacement(p);
      join.setOutputInfo(SplitPolicy(), p, true);
      unsigned offer = 100;
      join.useMem(offer);
      ran = w.run(join);
      for (stats_entry_t* e : w.session.stats_queue) delete e;
      w.session.stats_queue.clear();
    }
    ASSERT_EQ(ran.send, 0) << ran.errorText;
    ASSERT_EQ(ran.wait, 0) << ran.errorText;

    std::vector<RecordBytes> want;
    for (size_t i = 0; i < rb.size(); ++i)
      for (size_t j = 0; j < sb.size(); ++j)
        if (!c.noJoinRid && rb[i] && sb[j] && (*rb[i] || *sb[j]) &&
            (c.residual == Residual::kNone || 1000 + static_cast<int32_t>(j) < kBelow))
          want.push_back(result(static_cast<int32_t>(i), 1000 + static_cast<int32_t>(j)));
    operators_testing::storesSeen().clear();
    operators_testing::recordsSeen().clear();
    {
      operators_testing::LendCode lend(tarv_op_t::SCAN);
      operators_testing::StoreLookup look;
      look.names = {"db.RES"};
      look.readRecords = true;
      look.setPlacement(p);
      ASSERT_EQ(w.run(look).wait, 0);
    }
    std::vector<RecordBytes> got;
    for (int d : c.disks) {
      const auto& part = operators_testing::recordsSeen()[{d, "db.RES"}];
      got.insert(got.end(), part.begin(), part.end());
      const auto seen = operators_testing::storesSeen().find({d, "db.RES"});
      ASSERT_NE(seen, operators_testing::storesSeen().end());
      EXPECT_EQ(seen->second.second, smlevel_3::t_regular) << "disk " << d;
    }
    if (!c.noJoinRid) {
      EXPECT_GT(want.size(), 20u);
    }
    EXPECT_EQ(got.size(), want.size());
    EXPECT_TRUE(operators_testing::sortedTexts(got) == operators_testing::sortedTexts(want));
    // Only the result's stores are new: one per instance (the world's
    // disks share one volume, so each disk counts them all).
    const std::map<int, uint64_t> after = operators_testing::filesOn(w, p);
    for (int d : c.disks) EXPECT_EQ(after.at(d), before.at(d) + c.disks.size()) << "disk " << d;
  }
}

// A message cut short, or naming no consumers, fails the instance with a
// clear error before it reads anything stored.
class CutJoin : public SpatialJoin {
 public:
  explicit CutJoin(bool noConsumers) : noConsumers(noConsumers) {}
  int pack(Valise& v) override {
    if (!noConsumers) {
      v.packAnInt(myOpCode());
      v.packAString("db");
      v.packAString("R");
      return 0;
    }
    // The whole message, written while the placement names no instance.
    const uint32_t count = placement.count;
    placement.count = 0;
    const int e = SpatialJoin::pack(v);
    placement.count = count;
    return e;
  }
  bool noConsumers;
};

TEST_F(SpatialQuery, AMessageThatDoesNotHoldTogetherFailsTheInstance) {
  for (const bool noConsumers : {false, true}) {
    RelationWorld w(2, 10);
    w.session.catObj = &rels;
    rels.space = TarvRectangle(0, 0, 1000, 1000);
    const Placement p = placementOf({{0}});
    PredTreeNode pred, none;
    ASSERT_EQ(pred.setPredicate(AdtInfo::_overlap, attrExpr(attrOf("R", 0), true),
                                attrExpr(attrOf("S", 0), false)),
              0);
    ProjList proj;
    proj.initialize(2);
    ASSERT_EQ(proj.put("a", attrExpr(attrOf("R", 1), true).release(), ""), 0);
    ASSERT_EQ(proj.put("b", attrExpr(attrOf("S", 1), false).release(), ""), 0);
    HeapFile* heaps[2] = {new HeapFile, new HeapFile};
    heaps[0]->outputName = "R";
    heaps[1]->outputName = "S";
    for (HeapFile* h : heaps) {
      h->setPlacement(p);
      h->setOutputInfo(SplitPolicy(), p, true);
    }
    CutJoin join(noConsumers);
    int made = -1;
    session_testing::run_session(w.session, [&](tarvthread_t&) {
      made = join.initialize(heaps[0], heaps[1], char_array_t("RES", ""), false, pred, none, proj,
                             OptimizerEstimates());
    });
    ASSERT_EQ(made, 0);
    join.setPlacement(p);
    join.setOutputInfo(SplitPolicy(), p, true);
    unsigned offer = 100;
    join.useMem(offer);
    const operators_testing::run_result_t ran = w.run(join);
    for (stats_entry_t* e : w.session.stats_queue) delete e;
    w.session.stats_queue.clear();
    EXPECT_EQ(ran.send, 0);
    EXPECT_NE(ran.wait, 0) << noConsumers;
    // Cut short, the expressions cannot be read (the value's own error);
    // no consumers is a message that does not hold together.
    EXPECT_NE(ran.errorText.find(noConsumers ? "-1045" : "-8006"), std::string::npos)
        << ran.errorText;
  }
}

}  // namespace
