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
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "client_desc.h"
#include "cluster_world.h"
#include "framework/plan_placeholders.h"
#include "hang_guard.h"
#include "integer_adt.h"
#include "join/spatial_join.h"
#include "join_plans.h"
#include "pred_expr.h"
#include "probe_operators.h"
#include "query_world.h"
#include "rectangle_adt.h"
#include "relation_world.h"
#include "schedule/new_scheduler.h"
#include "split_hash.h"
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
  // The copies of R and S the scheduler stores for the join: the names are
  // handed out in turn, each made like the relation it copies.
  int getTmpFileName(char* buffer, int length) override {
    std::snprintf(buffer, static_cast<size_t>(length), "__QTMPF_T%d", ++made);
    return 0;
  }
  int createExtent(const char* name, const char* like, bool) override {
    using T = AdtInfo;
    if (std::strcmp(like, "R") == 0)
      add(name, {{"g", T::_RectangleAdt}, {"a", T::_Int4Adt, true}}, 100 + made);
    else if (std::strcmp(like, "S") == 0)
      add(name, {{"h", T::_RectangleAdt}, {"b", T::_Int4Adt, true}}, 100 + made);
    else
      return tarvEXT_NOT_FOUND;
    return 0;
  }
  TarvRectangle space;
  int made = 0;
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
    rels.add("__QTMPF_J", {{"a", T::_Int4Adt, true}, {"b", T::_Int4Adt, true}}, 4);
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
  // Estimates of tuples rows on each side, two pages of 28-byte tuples of
  // R, and output result tuples.
  static OptimizerEstimates estimates(uint32_t tuples, uint32_t output) {
    OptimizerEstimates est;
    est.input0Tuples = tuples;
    est.input1Tuples = tuples;
    est.input0Pages = 2;
    est.input0TupleBytes = 28;
    est.outputTuples = output;
    return est;
  }
  // SELECT R.a, S.b FROM R, S WHERE R.g overlaps S.h [AND R.a < S.b] into
  // result: a SpatialJoin of HeapFiles R and S into "__QTMPF_J", then a
  // FinalResult.
  int addJoin(NewScheduler& sch, bool residual, const char* result) {
    auto* hr = new HeapFile;
    auto* hs = new HeapFile;
    if (hr->initialize(char_array_t("R", "")) != 0 || hs->initialize(char_array_t("S", "")) != 0) {
      delete hr;
      delete hs;
      return tarvFAILURE;
    }
    PredTreeNode other;
    if (residual) {
      EXPECT_EQ(other.setPredicate(AdtInfo::_lt, attrExpr(attrOf("R", 1), true),
                                   attrExpr(attrOf("S", 1), false)),
                0);
    }
    ProjList proj;
    operators_testing::projectPair(rels, result, 1, 1, proj);
    const OptimizerEstimates est = estimates(158, 300);
    auto join = std::make_unique<SpatialJoin>();
    if (int e = join->initialize(hr, hs, char_array_t("__QTMPF_J", ""), true, *overlapOf(), other,
                                 proj, est))
      return e;
    return operators_testing::finishPlan(sch, join.release(), result);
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
      const OptimizerEstimates est = estimates(150, 200);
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

// The same join planned on the coordinator over three data-server
// processes of two disks each: HeapFiles R and S, loaded over the six
// disks, routed over the tiles of the universe to the join's instances (one
// per disk where S lies) -> SpatialJoin -> FinalResult, with and without a
// residual comparing two INT attributes. Boxes touch at corners and edges,
// some are equal, some span many tiles or lie outside the universe, so that
// a pair reaches several instances and one alone keeps it: the result
// relation holds the nested loop's pairs, each once.
TEST_F(SpatialQuery, OnThreeDataServersTheResultHoldsEachOverlappingPairOnce) {
  constexpr int kNodes = 3;
  constexpr unsigned kInstances = 2 * kNodes;
  rels.nodes = kNodes;
  rels.space = TarvRectangle(0, 0, 1000, 1000);
  // Routing tiles are 11 wide and high: corners on multiples of 11 lie on
  // tile borders.
  const HashHints routing = SpatialJoin::routingGrid(rels.space);
  using Box = TarvRectangle;
  std::vector<std::pair<Box, Box>> fixed = {
      {Box(0, 0, 11, 11), Box(11, 11, 22, 22)},                  // corners on a tile's
      {Box(33, 33, 44, 44), Box(44, 22, 55, 33)},                // corners, the other way
      {Box(110, 110, 121, 132), Box(121, 110, 143, 121)},        // an edge
      {Box(200, 200, 233, 244), Box(200, 200, 233, 244)},        // equal, over tiles
      {Box(300, 300, 700, 700), Box(500, 100, 520, 900)},        // crossing, many tiles
      {Box(-50, -50, -20, -20), Box(-20, -20, -20, -20)},        // outside; a point
      {Box(990, 990, 1100, 1100), Box(1050, 1050, 1200, 1200)},  // beyond the top
      {Box(400, 600, 400, 650), Box(380, 620, 420, 620)},        // flat boxes crossing
  };
  std::vector<Box> rb, sb;
  for (const auto& [r, s] : fixed) {
    rb.push_back(r);
    sb.push_back(s);
  }
  std::mt19937 rng(17);
  std::uniform_int_distribution<int> at(-5, 95), len(0, 6);
  for (int i = 0; i < 150; ++i)
    for (auto* boxes : {&rb, &sb}) {
      const int x = at(rng) * 11, y = at(rng) * 11;
      boxes->push_back(Box(x, y, x + 11 * len(rng), y + 11 * len(rng)));
    }
  // a and b count the rows from 0: the residual R.a < S.b keeps about half.
  auto loadTexts = [](const std::vector<Box>& boxes) {
    std::vector<std::string> out;
    for (size_t i = 0; i < boxes.size(); ++i) {
      const Box& b = boxes[i];
      out.push_back("<" + std::to_string(b.xlo()) + " " + std::to_string(b.ylo()) + " " +
                    std::to_string(b.xhi()) + " " + std::to_string(b.yhi()) + ">\n" +
                    std::to_string(i) + "\n");
    }
    return out;
  };
  // Pairs that reach more than one instance: each is met on all of them.
  unsigned shared = 0;
  for (size_t i = 0; i < rb.size(); ++i)
    for (size_t j = 0; j < sb.size(); ++j) {
      if (!(rb[i] || sb[j])) continue;
      unsigned char to[2][1] = {};
      ASSERT_EQ(genericSpHashFunc(rb[i], routing, to[0], kInstances), 0);
      ASSERT_EQ(genericSpHashFunc(sb[j], routing, to[1], kInstances), 0);
      if (std::popcount(static_cast<unsigned>(to[0][0] & to[1][0])) > 1) ++shared;
    }
  EXPECT_GT(shared, 10u);

  const operators_testing::HangGuard guard("the spatial join on three data servers", 60);
  const operators_testing::RemoveScope remover(kNodes);
  operators_testing::ClusterWorld w(kNodes, rels);
  ASSERT_TRUE(w.cluster.ok);
  for (const auto& [rel, boxes] : {std::pair{"R", &rb}, std::pair{"S", &sb}}) {
    const auto loaded = w.load(rel, loadTexts(*boxes));
    ASSERT_EQ(loaded.send, 0) << loaded.errorText;
    ASSERT_EQ(loaded.wait, 0) << loaded.errorText;
  }
  for (const bool residual : {false, true}) {
    SCOPED_TRACE(residual ? "a residual" : "the overlap alone");
    // A relation's stores are made once: a result relation per case.
    const std::string res = residual ? "RES1" : "RES0";
    rels.add(res, {{"a", AdtInfo::_Int4Adt, true}, {"b", AdtInfo::_Int4Adt, true}},
             residual ? 11 : 10);
    int queried = -1;
    std::string errors;
    w.inSession([&](tarvthread_t&) {
      NewScheduler sch;
      if ((queried = operators_testing::createStores(sch, res.c_str(), errors)) != 0) return;
      queried = addJoin(sch, residual, res.c_str());
      if (queried == 0) queried = sch.executePlan();
      errors = BaseErrorManager::MyErrorManager()->GetInternalErrorString();
      const int reset = sch.reset();
      if (queried == 0) queried = reset;
    });
    ASSERT_EQ(queried, 0) << errors;
    std::vector<RecordBytes> got;
    ASSERT_EQ(w.fetch(res.c_str(), got, errors), 0) << errors;
    std::vector<RecordBytes> want;
    for (size_t i = 0; i < rb.size(); ++i)
      for (size_t j = 0; j < sb.size(); ++j)
        if ((rb[i] || sb[j]) && (!residual || i < j))
          want.push_back(result(static_cast<int32_t>(i), static_cast<int32_t>(j)));
    EXPECT_GT(want.size(), 50u);
    EXPECT_EQ(got.size(), want.size());
    EXPECT_TRUE(operators_testing::sortedTexts(got) == operators_testing::sortedTexts(want));
    // Each fixed pair, touching or equal, is paired; the residual drops
    // them all (their a and b are equal).
    const std::vector<std::string> texts = operators_testing::sortedTexts(got);
    for (int32_t k = 0; k < static_cast<int32_t>(fixed.size()); ++k)
      EXPECT_EQ(std::binary_search(texts.begin(), texts.end(),
                                   operators_testing::sortedTexts({result(k, k)})[0]),
                !residual)
          << "fixed pair " << k;
  }
  EXPECT_TRUE(w.stop()) << "every node stops in order";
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
