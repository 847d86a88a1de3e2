// Tests of the HybridJoin operator on the coordinator: the join attributes
// found in the inputs' relations and the splits they give, a REAL key
// refused, the memory needs and grants, copies, and the message as packed.
#include "join/hybrid_join.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstring>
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

// Database "db": R (a INT, b INT), S (x INT, y INT), Q (r REAL, s INT), each
// spread round-robin over disk 0 of node 0.
class JoinCatalog : public FakeRelations {
 public:
  using FakeRelations::FakeRelations;
  const char* name() const override { return "db"; }
  int getPartitionInfo(const char* rel, PartRec& rec) override {
    ExtentRec e;
    if (int err = getExtentRec(rel, e)) return err;
    rec.init(tarv_op_t::RR, "");
    rec.partMap = operators_testing::placementOf({{0}}).map;
    rec.numParts = 1;
    return 0;
  }
};

class HybridJoinTest : public TupleTest {
 protected:
  void SetUp() override {
    TupleTest::SetUp();
    rels.add("R", {{"a", AdtInfo::_Int4Adt}, {"b", AdtInfo::_Int4Adt}}, 1);
    rels.add("S", {{"x", AdtInfo::_Int4Adt}, {"y", AdtInfo::_Int4Adt}}, 2);
    rels.add("Q", {{"r", AdtInfo::_RealAdt}, {"s", AdtInfo::_Int4Adt}}, 3);
    // The join's output, for the split stated over it.
    rels.add("J", {{"a", AdtInfo::_Int4Adt}, {"y", AdtInfo::_Int4Adt}, {"k", AdtInfo::_Int4Adt}},
             4);
  }
  const AttrRec& attrOf(const char* rel, int i) {
    return rels.attrsOf(rel)[static_cast<size_t>(i)];
  }
  HeapFile* heap(const char* rel) {
    auto* h = new HeapFile;
    EXPECT_EQ(h->initialize(char_array_t(rel, "")), 0);
    return h;
  }
  // R.b = S.x (or the given attributes), projecting R.a and S.y, and with
  // projectKey input 0's join attribute as k too.
  int make(HybridJoin& j, const char* r0, int a0, const char* r1, int a1,
           const OptimizerEstimates& est = OptimizerEstimates(), bool projectKey = false) {
    PredTreeNode pred, none;
    EXPECT_EQ(pred.setPredicate(AdtInfo::_eq, attrExpr(attrOf(r0, a0), true),
                                attrExpr(attrOf(r1, a1), false)),
              0);
    ProjList proj;
    proj.initialize(projectKey ? 3 : 2);
    EXPECT_EQ(proj.put("a", attrExpr(attrOf(r0, 0), true).release(), ""), 0);
    EXPECT_EQ(proj.put("y", attrExpr(attrOf(r1, 1), false).release(), ""), 0);
    if (projectKey) {
      EXPECT_EQ(proj.put("k", attrExpr(attrOf(r0, a0), true).release(), ""), 0);
    }
    return j.initialize(heap(r0), heap(r1), pred, none, "J", true, proj, est);
  }

  // body on a session thread whose catalog is the test's.
  void onSession(const std::function<void()>& body) {
    ClientDesc d(-1);
    d.catObj = &rels;
    session_testing::run_session(d, [&](tarvthread_t&) { body(); });
    for (stats_entry_t* e : d.stats_queue) delete e;
    d.stats_queue.clear();
    d.catObj = nullptr;
  }

  FakeCatalog types;
  JoinCatalog rels{types};
};

TEST_F(HybridJoinTest, BothInputsAreSplitOnTheirJoinAttributesAndTheOutputOnItsProjectedKey) {
  onSession([&] {
    HybridJoin j;
    ASSERT_EQ(make(j, "R", 1, "S", 0), 0);
    EXPECT_EQ(j.numOfInputs(), 2);
    EXPECT_TRUE(j.onePerNode());
    EXPECT_TRUE(j.needs2phase());
    EXPECT_EQ(j.myOpCode(), tarv_op_t::HASHJOIN);
    const struct {
      int input;
      int32_t offset;  // of R.b and of S.x
    } cases[] = {{0, attrOf("R", 1).offset}, {1, attrOf("S", 0).offset}};
    for (const auto& c : cases) {
      SplitPolicy p;
      EXPECT_TRUE(j.inputRequiresSplit(c.input, p));
      EXPECT_EQ(p.code, tarv_op_t::HASH);
      ASSERT_TRUE(p.expr.isAttribute());
      EXPECT_EQ(p.expr.attr()->offset(), c.offset) << c.input;
    }
    // The output projects no join attribute: nothing says how its records
    // are split. (R.a of the output lies where R.b lies in R's records only
    // by chance of the layout; a consumer splitting on it must split anew.)
    EXPECT_EQ(j.outputSplit().code, tarv_op_t::DONT_CARE_PARTITIONING);
    EXPECT_EQ(std::string(j.outputName), "J");
    // Projected, input 0's join attribute states the split over the output's
    // own records: HASH on J.k, not on R.b's place in R.
    HybridJoin keyed;
    ASSERT_EQ(make(keyed, "R", 1, "S", 0, OptimizerEstimates(), true), 0);
    EXPECT_EQ(keyed.outputSplit().code, tarv_op_t::HASH);
    ASSERT_TRUE(keyed.outputSplit().expr.isAttribute());
    EXPECT_EQ(keyed.outputSplit().expr.attr()->offset(), attrOf("J", 2).offset);
    EXPECT_EQ(keyed.outputSplit().expr.attr()->attrNum(), attrOf("J", 2).attrId);

    // A copy has join expressions of its own.
    std::unique_ptr<HybridJoin> c(j.copy());
    ASSERT_NE(c, nullptr);
    EXPECT_TRUE(c->joinExprs[1].equals(j.joinExprs[1]));
    EXPECT_NE(c->joinExprs[1].getValue(), j.joinExprs[1].getValue());
    EXPECT_NE(c->statsEntry(), j.statsEntry());
  });
}

TEST_F(HybridJoinTest, ARealJoinAttributeIsRefusedWith23) {
  onSession([&] {
    for (bool realFirst : {true, false}) {
      HybridJoin j;
      const int e = realFirst ? make(j, "Q", 0, "S", 0) : make(j, "S", 0, "Q", 0);
      EXPECT_EQ(e, tarvCORRUPT_ASCII_PLAN) << realFirst;
    }
  });
}

TEST_F(HybridJoinTest, MemoryNeedsAndGrants) {
  onSession([&] {
    OptimizerEstimates est;
    est.input0Tuples = 81920;  // 200 pages of 20 bytes a tuple
    est.input0Pages = 1000;
    HybridJoin j;
    ASSERT_EQ(make(j, "R", 1, "S", 0, est), 0);
    ASSERT_EQ(j.opReq(), 1200u);
    const unsigned fixed = j.predMemNeed._min_pages + j.projMemNeed._min_pages + 2;
    EXPECT_EQ(j.findMinMem(), 120 + fixed);
    EXPECT_EQ(j.findMaxMem(), 1200 + j.predMemNeed._max_pages + j.projMemNeed._max_pages + 2);
    const unsigned max = j.findMaxMem();
    const struct {
      unsigned offer;
      MemAlloc::AllocType kind;
      uint32_t opPages;
      unsigned used;
    } cases[] = {
        {max - 1, MemAlloc::HYBRID, max - 1 - fixed, max - 1},  // the whole offer
        {j.findMinMem(), MemAlloc::HYBRID, j.findMinMem() - fixed, j.findMinMem()},
        {max, MemAlloc::MAX, 1200, max},
        {max + 500, MemAlloc::MAX, 1200, max},
        {1, MemAlloc::HYBRID, 0, 1},  // below the fixed part: no pages of its own
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.offer);
      unsigned offer = c.offer;
      j.useMem(offer);
      EXPECT_EQ(j.opGrant.allocation, c.kind);
      EXPECT_EQ(j.opGrant.memAmount, c.opPages);
      const auto side = c.kind == MemAlloc::MAX ? MemAlloc::MAX : MemAlloc::MIN;
      EXPECT_EQ(j.predGrant.allocation, side);
      EXPECT_EQ(j.projGrant.allocation, side);
      EXPECT_EQ(j.getMemUsage(), c.used);
      EXPECT_EQ(offer, c.offer - c.used);
    }
  });
}

TEST_F(HybridJoinTest, TheMessageCarriesNamesExpressionsProcessorAndABigEndianBuildSize) {
  onSession([&] {
    OptimizerEstimates est;
    est.input0Pages = 1000;
    HybridJoin j;
    ASSERT_EQ(make(j, "R", 1, "S", 0, est), 0);
    Valise v;
    ASSERT_EQ(j.pack(v), 0);
    Valise in(v.data(), v.size(), Valise::Source::received);
    int32_t code = 0;
    in.unpackAnInt(code);
    EXPECT_EQ(code, tarv_op_t::HASHJOIN);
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
    EXPECT_EQ(w_be::load32(v.data() + v.size() - 4), std::bit_cast<uint32_t>(8192000.0f));
    float size = 0;
    in.unpackAFloat(size);
    EXPECT_EQ(size, 8192000.0f);
    EXPECT_EQ(in.error(), 0);
    EXPECT_EQ(j.statsEntry()->opcode, tarv_op_t::HASHJOIN);
  });
}

}  // namespace
