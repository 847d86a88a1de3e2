// Tests of the SpatialJoin operator on the coordinator: the join attributes
// found in the inputs' relations, a non-spatial one refused, the splits over
// the routing grid, placement where input 1 runs, the memory needs and
// grants, copies, and the message as packed.
#include "join/spatial_join.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "client_desc.h"
#include "framework/plan_placeholders.h"
#include "pred_tree.h"
#include "probe_operators.h"
#include "proj_list.h"
#include "session_fakes.h"
#include "tuple_processor.h"
#include "valise.h"
#include "w_endian.h"
// The tuple layer's fixture, not the catalog's of the same name.
#include "../../tuples/testing/relation_fixture.h"

namespace {

// Database "db" of universe 0..1000: R (g POLYGON, a INT), S (h RECTANGLE,
// b INT), Q (x INT, y INT), each on disk 0 of node 0.
class SpatialCatalog : public FakeRelations {
 public:
  using FakeRelations::FakeRelations;
  const char* name() const override { return "db"; }
  // The extent lookup comes first so that a relation the fixture never added returns its error
  // instead of a made-up partition. The single partition matches the placement that placementOf
  // builds for one node holding disk 0.
  int getPartitionInfo(const char* rel, PartRec& rec) override {
    ExtentRec e;
    if (int err = getExtentRec(rel, e)) return err;
    rec.init(tarv_op_t::RR, "");
    rec.partMap = operators_testing::placementOf({{0}}).map;
    rec.numParts = 1;
    return 0;
  }
  int universe(TarvRectangle& box) override {
    box = space;
    return 0;
  }
  // Public and mutable so that a test can change the universe in mid-session. SpatialJoin asks the
  // catalog again at each inputRequiresSplit, so a new value shows in the next split without
  // another initialize.
  TarvRectangle space{0, 0, 1000, 1000};
};

class SpatialJoinTest : public TupleTest {
 protected:
  void SetUp() override {
    TupleTest::SetUp();
    // R and S have their spatial attribute at index 0 and an integer at index 1, while Q has
    // integers only. make() relies on this: it always projects index 1 of both relations.
    rels.add("R", {{"g", AdtInfo::_ClosedPolygonAdt}, {"a", AdtInfo::_Int4Adt}}, 1);
    rels.add("S", {{"h", AdtInfo::_RectangleAdt}, {"b", AdtInfo::_Int4Adt}}, 2);
    rels.add("Q", {{"x", AdtInfo::_Int4Adt}, {"y", AdtInfo::_Int4Adt}}, 3);
  }
  const AttrRec& attrOf(const char* rel, int i) {
    return rels.attrsOf(rel)[static_cast<size_t>(i)];
  }
  // The caller hands the returned operator to a join, whose initialize takes ownership of its
  // inputs; nothing here frees it.
  HeapFile* heap(const char* rel) {
    auto* h = new HeapFile;
    EXPECT_EQ(h->initialize(char_array_t(rel, "")), 0);
    return h;
  }
  // r0's attribute a0 OVERLAPS r1's a1, projecting both second attributes.
  int make(SpatialJoin& j, const char* r0, int a0, const char* r1, int a1,
           const OptimizerEstimates& est = OptimizerEstimates()) {
    PredTreeNode pred, none;
    // The flag marks the side: true for an attribute of input 0, false for one of input 1.
    // findJoinAttrs skips a comparison whose two attributes carry the same flag, so equal flags
    // here would end in tarvCORRUPT_PRED_TREE.
    EXPECT_EQ(pred.setPredicate(AdtInfo::_overlap, attrExpr(attrOf(r0, a0), true),
                                attrExpr(attrOf(r1, a1), false)),
              0);
    ProjList proj;
    proj.initialize(2);
    EXPECT_EQ(proj.put("a", attrExpr(attrOf(r0, 1), true).release(), ""), 0);
    EXPECT_EQ(proj.put("b", attrExpr(attrOf(r1, 1), false).release(), ""), 0);
    // The result is returned unchecked so that a test can expect a refusal as well as success. The
    // tree none stays empty, leaving the overlap term as the whole conjunction.
    return j.initialize(heap(r0), heap(r1), char_array_t("J", ""), true, pred, none, proj, est);
  }
  // Runs body as a session whose catalog is rels. The join needs this because readUniverse goes
  // through the thread's catalog and fails with tarvDB_NOT_OPEN when there is none. The queued
  // statistics entries are freed after the session ends, since joins inside body still write to
  // theirs, and catObj is cleared because rels belongs to the fixture.
  void onSession(const std::function<void()>& body) {
    ClientDesc d(-1);
    d.catObj = &rels;
    session_testing::run_session(d, [&](tarvthread_t&) { body(); });
    for (stats_entry_t* e : d.stats_queue) delete e;
    d.stats_queue.clear();
    d.catObj = nullptr;
  }

  // Must stay declared before rels, which is constructed from it; members are built in declaration
  // order and destroyed in reverse.
  FakeCatalog types;
  SpatialCatalog rels{types};
};

TEST_F(SpatialJoinTest, InputsAreRoutedOverTheTilesOfTheirOwnAttributeAndTheOutputLikeInputZero) {
  onSession([&] {
    SpatialJoin j;
    ASSERT_EQ(make(j, "R", 0, "S", 0), 0)
        << BaseErrorManager::MyErrorManager()->GetInternalErrorString();
    EXPECT_EQ(j.numOfInputs(), 2);
    EXPECT_FALSE(j.needs2phase());
    EXPECT_TRUE(j.requiresInputOnDisk(0));
    EXPECT_TRUE(j.requiresInputOnDisk(1));
    EXPECT_EQ(j.myOpCode(), tarv_op_t::REPLSPATIALJOIN);
    EXPECT_EQ(static_cast<int>(j.myOpCode()), 110);
    const struct {
      int input;
      int32_t offset;
      AdtInfo::_AttrType type;
    } cases[] = {{0, attrOf("R", 0).offset, AdtInfo::_ClosedPolygonAdt},
                 {1, attrOf("S", 0).offset, AdtInfo::_RectangleAdt}};
    for (const auto& c : cases) {
      SplitPolicy p;
      EXPECT_TRUE(j.inputRequiresSplit(c.input, p));
      EXPECT_EQ(p.code, tarv_op_t::REPLICATE);
      ASSERT_TRUE(p.expr.isAttribute());
      EXPECT_EQ(p.expr.attr()->offset(), c.offset) << c.input;
      EXPECT_EQ(p.expr.getExprType().baseType(), c.type) << c.input;
      // The routing grid: (1000 - 0) / 100 + 1 = 11 units a tile.
      EXPECT_EQ(p.hints._xlen, 11);
      EXPECT_EQ(p.hints._ylen, 11);
    }
    // initialize has already called determineOutputSplit, so the output split is ready here
    // without a separate call. It uses the outer expression, hence R's offset.
    EXPECT_EQ(j.outputSplit().code, tarv_op_t::REPLICATE);
    ASSERT_TRUE(j.outputSplit().expr.isAttribute());
    EXPECT_EQ(j.outputSplit().expr.attr()->offset(), attrOf("R", 0).offset);
    EXPECT_EQ(j.outputSplit().hints._xlen, 11);
    EXPECT_EQ(std::string(j.outputName), "J");

    std::unique_ptr<SpatialJoin> c(j.copy());
    ASSERT_NE(c, nullptr);
    EXPECT_TRUE(c->joinExprs[1].equals(j.joinExprs[1]));
    // The expressions are equal but their value buffers must differ, otherwise evaluating the copy
    // would overwrite the original's value.
    EXPECT_NE(c->joinExprs[1].getValue(), j.joinExprs[1].getValue());
    EXPECT_NE(c->statsEntry(), j.statsEntry());

    // A universe of less than 100 units gives tiles 1 wide; none is one tile.
    rels.space = TarvRectangle(0, 0, 50, 50);
    SplitPolicy p;
    j.inputRequiresSplit(0, p);
    EXPECT_EQ(p.hints._xlen, 1);
    // A default rectangle fails usableUniverse, so routingGrid sets a grid of one row and one
    // column, and every tuple is routed to the same consumer.
    rels.space = TarvRectangle();
    j.inputRequiresSplit(0, p);
    EXPECT_EQ(p.hints._numRows * p.hints._numCols, 1);
  });
}

TEST_F(SpatialJoinTest, AJoinAttributeThatIsNotSpatialIsRefused) {
  onSession([&] {
    SpatialJoin j;
    // The overlap term itself is accepted when the tree is built. The refusal comes from
    // findJoinAttrs: R's g is spatial but Q's x is not, so the search ends with a compared pair
    // and no spatial one.
    EXPECT_EQ(make(j, "R", 0, "Q", 0), tarvATTR_NOT_SPATIAL);
  });
}

TEST_F(SpatialJoinTest, ItRunsWhereInputOneRuns) {
  onSession([&] {
    SpatialJoin j;
    ASSERT_EQ(make(j, "R", 0, "S", 0), 0);
    // Differs from the default placement of the inputs, with two disks on the first node and one
    // on the second, so a match below can come only from input 1.
    Placement p1 = operators_testing::placementOf({{0, 1}, {1}});
    const_cast<RealOperator*>(j.input(1))->setPlacement(p1);
    bool fixed = false;
    Placement got;
    ASSERT_EQ(j.placementRequirement(fixed, got), 0);
    EXPECT_TRUE(fixed);
    EXPECT_EQ(got.count, p1.count);
    EXPECT_TRUE(got.map == p1.map);
  });
}

TEST_F(SpatialJoinTest, MemoryNeedsAndGrants) {
  onSession([&] {
    // The root of the candidate pages, cut to the maximum where that is
    // less: over empty inputs the maximum is the fixed part alone, below
    // the roots of 1024 and of 1 000 000 results' pairs.
    const struct {
      // Worked roots: 1024 results give 1024 x 5 x 32 / 8192 = 20 pages, root 4.47, cut to 4;
      // 1000000 give 19531.25 pages, root 139.75, cut to 139; 100 give 1.95 pages, root 1.39, cut
      // to 1.
      uint32_t result, input0Pages;
      unsigned root;
      bool cut;
    } minima[] = {{0, 1000, 0, false}, {1024, 1000, 4, false}, {1000000, 1000, 139, false},
                  {100, 0, 1, false},  {1024, 0, 4, true},     {1000000, 0, 139, true}};
    for (const auto& c : minima) {
      SCOPED_TRACE(testing::Message() << c.result << " results, " << c.input0Pages << " pages");
      OptimizerEstimates est;
      est.outputTuples = c.result;
      est.input0Pages = c.input0Pages;
      SpatialJoin j;
      ASSERT_EQ(make(j, "R", 0, "S", 0, est), 0);
      // Checks that the row exercises the branch it claims to: cut is true just where the maximum
      // lies below the root, so findMinMem must return the maximum.
      EXPECT_EQ(j.findMaxMem() < c.root, c.cut);
      EXPECT_EQ(j.findMinMem(), std::min(c.root, j.findMaxMem()));
    }
    OptimizerEstimates est;
    est.input0Pages = 10;
    est.input0Tuples = 100;
    est.input1Tuples = 100;
    SpatialJoin j;
    ASSERT_EQ(make(j, "R", 0, "S", 0, est), 0);
    // Pinned to one page each so the figures below do not depend on what the expressions ask for.
    // The maximum is then max(10, 1) + 1 + 1 + 2 = 14.
    j.predMemNeed._min_pages = j.predMemNeed._max_pages = 1;
    j.projMemNeed._min_pages = j.projMemNeed._max_pages = 1;
    EXPECT_EQ(j.elementPages(), 1u);  // 12000 / 8192
    EXPECT_EQ(j.findMaxMem(), 14u);
    const struct {
      unsigned offer;
      MemAlloc::AllocType kind;
      uint32_t opPages;
      unsigned used;
    } cases[] = {
        {14, MemAlloc::MAX, 10, 14}, {20, MemAlloc::MAX, 10, 14}, {13, MemAlloc::HYBRID, 9, 13},
        {4, MemAlloc::HYBRID, 0, 4}, {2, MemAlloc::HYBRID, 0, 2},  // below the fixed part: no pages
                                                                   // of its own
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.offer);
      unsigned offer = c.offer;
      // Below 14 pages the fixed part is 1 + 1 + 2 = 4, so an offer of 13 leaves the join 9, and
      // offers of 4 and 2 leave 0 rather than wrapping around. An offer of 20 is taken only up to
      // 14, and 6 remain in offer.
      j.useMem(offer);
      EXPECT_EQ(j.opGrant.allocation, c.kind);
      EXPECT_EQ(j.opGrant.memAmount, c.opPages);
      // HYBRID applies to the join's own grant alone; the predicate and the projection then get
      // their minimum.
      const auto side = c.kind == MemAlloc::MAX ? MemAlloc::MAX : MemAlloc::MIN;
      EXPECT_EQ(j.predGrant.allocation, side);
      EXPECT_EQ(j.projGrant.allocation, side);
      EXPECT_EQ(j.getMemUsage(), c.used);
      EXPECT_EQ(offer, c.offer - c.used);
    }
    // Element pages of large inputs are summed in 64 bits.
    est.input0Tuples = est.input1Tuples = 4000000000u;
    SpatialJoin big;
    ASSERT_EQ(make(big, "R", 0, "S", 0, est), 0);
    EXPECT_EQ(big.elementPages(), 58593750u);  // 8e9 x 60 / 8192
  });
}

TEST_F(SpatialJoinTest, TheMessageCarriesNamesExpressionsProcessorSizesAndTheUniverse) {
  onSession([&] {
    OptimizerEstimates est;
    est.input0Tuples = 300;
    est.input1Tuples = 200;
    est.input0TupleBytes = 77;
    SpatialJoin j;
    ASSERT_EQ(make(j, "R", 0, "S", 0, est), 0);
    // Two disks on one node and one on the other make three instances, the consumer count expected
    // at the end of the message.
    j.setPlacement(operators_testing::placementOf({{0, 1}, {0}}));
    Valise v;
    ASSERT_EQ(j.pack(v), 0);
    Valise in(v.data(), v.size(), Valise::Source::received);
    int32_t code = 0;
    in.unpackAnInt(code);
    EXPECT_EQ(code, 110);
    for (const char* want : {"db", "R", "S", "J"}) {
      const char* s = nullptr;
      in.unpackAString(s);
      EXPECT_STREQ(s, want);
    }
    PredExpr e0, e1;
    ASSERT_EQ(e0.unpack(in), 0);
    ASSERT_EQ(e1.unpack(in), 0);
    EXPECT_TRUE(e0.equals(j.joinExprs[0]));
    EXPECT_TRUE(e1.equals(j.joinExprs[1]));
    TupleProcessor proc;
    ASSERT_EQ(proc.unpack(in), 0);
    EXPECT_EQ(proc.numProj(), 2u);
    float size = 0;
    in.unpackAFloat(size);
    // (300 + 200) tuples x 60 bytes, a value that a float holds exactly.
    EXPECT_EQ(size, 30000.0f);
    int32_t width = 0, consumers = 0;
    in.unpackAnInt(width);
    EXPECT_EQ(width, 77);
    TarvRectangle universe;
    in.unpackATarvRectangle(universe);
    EXPECT_TRUE(universe == TarvRectangle(0, 0, 1000, 1000));
    in.unpackAnInt(consumers);
    EXPECT_EQ(consumers, 3);
    EXPECT_EQ(in.error(), 0);
    // pack stops after the consumer count. The streams and the memory grant that start reads next
    // are not part of what it writes.
    EXPECT_EQ(in.remaining(), 0u);
    EXPECT_EQ(j.statsEntry()->opcode, tarv_op_t::REPLSPATIALJOIN);
  });
}

}  // namespace
