// The aggregation operator on the coordinator: the projection rewrite of
// aggregate calls, the refusal of what it cannot carry, memory needs and
// grants, and the splits and placement of the local and global phases.
#include "sortagg/aggregate.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "../../tuples/testing/relation_fixture.h"
#include "aptree.h"
#include "framework/plan_placeholders.h"
#include "integer_adt.h"
#include "large_stores.h"
#include "pred_expr.h"
#include "probe_operators.h"
#include "proj_list.h"
#include "relation_world.h"
#include "w_endian.h"

namespace {

using operators_testing::NetPageSeen;
using operators_testing::pageOf;
using operators_testing::placementOf;
using operators_testing::RecordBytes;
using operators_testing::RelationWorld;
using T = AdtInfo;

// Helpers that build projection lists and trees over the fixture's relation R. Nothing here starts
// an operator, so the tests that use this class directly look at the coordinator's side alone.
class AggregateTest : public RelationTest {
 protected:
  // A list of the given trees, named e0, e1, ...
  static void listOf(ProjList& l, std::initializer_list<Aptree_t> trees) {
    l.initialize(static_cast<int>(trees.size()));
    // The name by snprintf: GCC 12 at -O3 reports a false overlap in
    // "e" + std::to_string(i).
    int i = 0;
    // Room for the letter, the longest int of 11 characters and the terminator.
    char name[16];
    for (const Aptree_t& t : trees) {
      std::snprintf(name, sizeof name, "e%d", i++);
      // The store name is deliberately a real one: the rewrite has to replace it by NullStoreName,
      // which could not be seen if the input had none.
      ASSERT_EQ(l.put(name, new Aptree_t(t), "store"), 0);
    }
  }
  static Aptree_t aggregate(AdtInfo::FuncId id, AdtInfo::_AttrType ret,
                            std::initializer_list<Aptree_t> args) {
    // The 9 is the function's register number; the rewrite test looks for the same number in the
    // rewritten call.
    return node(new Af_apply_t(9, id, AdtInfo::funcAggregate, AdtInfo::AttrType(ret), "agg"), args);
  }
  // Null when the node is not a literal, so the callers assert on the result before they use it.
  static const Aliteral_t* lit(const Aptree_t& t) {
    return dynamic_cast<const Aliteral_t*>(t.func);
  }
  // The one-input operator over R.
  static HeapFile* inputR() {
    // Handed to initialize, which takes the operator over; the name is the one under which the
    // rewrite looks up the input relation in the catalog.
    auto* heap = new HeapFile;
    heap->outputName = "R";
    return heap;
  }
};

TEST_F(AggregateTest, AggregateCallsGainACounterAndAResultHolderAfterTheirFirstArgument) {
  ProjList in;
  // The list mixes an attribute and a literal, which are copied, with aggregate calls of none, one
  // and two arguments, so each way of building the argument list is run.
  listOf(in, {attribute("$1", "a", "R"), aggregate(T::_count_agg, T::_Int4Adt, {}),
              aggregate(T::_sum_agg_integers, T::_Int4Adt, {attribute("$1", "a", "R")}),
              aggregate(T::_max_agg_integers, T::_RealAdt,
                        {attribute("$1", "d", "R"), attribute("$1", "c", "R")}),
              literal(intV(5))});
  ProjList out;
  out.initialize(in.count());
  // Each flag starts as the opposite of the wanted value, so an element whose flag is not written
  // fails the comparison.
  bool flags[5] = {true, false, false, false, true};
  ASSERT_EQ(Aggregate::rewriteAggProjList("R", in, out, flags), 0) << internal();
  ASSERT_EQ(out.count(), 5);
  const bool wantFlags[5] = {false, true, true, true, false};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(flags[i], wantFlags[i]) << i;
    EXPECT_STREQ(out.elem(i).name, in.elem(i).name);
    EXPECT_STREQ(out.elem(i).storeName, NullStoreName) << i;
    EXPECT_NE(out.elem(i).expr, nullptr) << "converted " << i;
  }
  // Elements that are no aggregate are copied as they were.
  EXPECT_EQ(text(*out.elem(0).ptree), text(*in.elem(0).ptree));
  EXPECT_EQ(text(*out.elem(4).ptree), text(*in.elem(4).ptree));

  // The wanted argument counts are the larger of the original count and 1, plus 2: none gives 3,
  // one gives 3, two give 4.
  struct Want {
    int element;
    int args;
    const char* first;  // the first argument's text, or null for an INT literal
    AdtInfo::_AttrType result;
  } wants[] = {
      {1, 3, nullptr, T::_Int4Adt},
      {2, 3, "a", T::_Int4Adt},
      {3, 4, "d", T::_RealAdt},
  };
  for (const Want& w : wants) {
    const Aptree_t& t = *out.elem(w.element).ptree;
    const auto* root = dynamic_cast<const Af_apply_t*>(t.func);
    ASSERT_NE(root, nullptr) << w.element;
    EXPECT_TRUE(root->is_aggregate());
    EXPECT_EQ(root->funcid(),
              dynamic_cast<const Af_apply_t*>(in.elem(w.element).ptree->func)->funcid());
    EXPECT_EQ(root->getFuncReg(), 9);
    EXPECT_STREQ(root->name(), "agg");
    ASSERT_EQ(t.nargs, w.args) << w.element;
    if (w.first == nullptr) {
      // The count call had no argument, so its first slot must hold the INT placeholder that keeps
      // the counter at 1 and the result at 2.
      ASSERT_NE(lit(t.args[0]), nullptr);
      EXPECT_EQ(lit(t.args[0])->adt_type().baseType(), T::_Int4Adt);
    } else {
      EXPECT_EQ(text(t.args[0]), text(in.elem(w.element).ptree->args[0])) << w.element;
    }
    const Aliteral_t* counter = lit(t.args[1]);
    ASSERT_NE(counter, nullptr);
    ASSERT_EQ(counter->adt_type().baseType(), T::_Int4Adt);
    EXPECT_EQ(intOf(counter->adt()), 0);
    // Zero and null are different states: the counter must be a real number from the start.
    EXPECT_FALSE(counter->adt()->isNull());
    const Aliteral_t* holder = lit(t.args[2]);
    ASSERT_NE(holder, nullptr);
    // The node's declared type and the type of the value inside it are checked apart. The third
    // call returns a real, so a holder wrongly made as INT like the counter would show here.
    EXPECT_EQ(holder->adt_type().baseType(), w.result) << w.element;
    EXPECT_EQ(holder->adt()->myType().baseType(), w.result) << w.element;
  }
  // Operands after the first follow the state, in order.
  EXPECT_EQ(text(out.elem(3).ptree->args[3]), text(in.elem(3).ptree->args[1]));
}

TEST_F(AggregateTest, AFunctionThatIsNoAggregateIsRefusedWhereTheOperatorIsMade) {
  ProjList proj;
  // The count in front is accepted, so the refusal has to come from the second element, in the
  // middle of the rewrite.
  listOf(proj, {aggregate(T::_count_agg, T::_Int4Adt, {}),
                apply(T::_int_plus, AdtInfo::funcFunction, T::_Int4Adt,
                      {attribute("$1", "a", "R"), literal(intV(1))})});
  Aggregate op;
  const int rc = op.initialize(inputR(), PredTreeNode(), "OUT", true, proj, nullptr, 0, false,
                               OptimizerEstimates(), true);
  EXPECT_EQ(rc, tarvCORRUPT_PROJ_TREE);
  EXPECT_NE(internal().find("is a function that is no aggregate"), std::string::npos) << internal();
}

TEST_F(AggregateTest, MemoryNeedsFollowTheEstimatesAndAGrantNeverGoesBelowOnePage) {
  // The minimum's square root is tried on both sides of its cap: 100000 pages give 317, cut to
  // 300; 90000 give exactly 300; 10 give 4; 0 adds nothing. In the last case 4000000000 x 2 does
  // not fit in 32 bits, so the maximum must saturate.
  struct Case {
    uint32_t e0, e1;
    uint32_t predMin, predMax, projMin, projMax;
    unsigned min, max;
  } cases[] = {
      {10, 100000, 1, 3, 2, 4, 1 + 2 + 2 + 300, 10 * 4 + 100000 + 3 + 2},
      {10, 90000, 1, 3, 2, 4, 1 + 2 + 2 + 300, 10 * 4 + 90000 + 3 + 2},
      {10, 0, 1, 3, 2, 4, 1 + 2 + 2, 10 * 4 + 0 + 3 + 2},
      {0, 10, 0, 0, 0, 0, 2 + 4, 10 + 2},
      {4000000000u, 7, 0, 0, 0, 2, 2 + 3, std::numeric_limits<unsigned>::max()},
  };
  for (const Case& c : cases) {
    // Estimates and needs are set directly, without initialize, so the formulas are tested with no
    // catalog or projection behind them.
    Aggregate op;
    op.estimates.outputTuples = c.e0;
    op.estimates.outputPages = c.e1;
    op.predMemNeed._min_pages = c.predMin;
    op.predMemNeed._max_pages = c.predMax;
    op.projMemNeed._min_pages = c.projMin;
    op.projMemNeed._max_pages = c.projMax;
    EXPECT_EQ(op.findMinMem(), c.min) << c.e1;
    EXPECT_EQ(op.findMaxMem(), c.max) << c.e1;
  }

  Aggregate op;
  op.estimates.outputTuples = 100;
  op.estimates.outputPages = 50;
  op.predMemNeed = {};
  op.predMemNeed._min_pages = 3;
  op.predMemNeed._max_pages = 5;
  op.projMemNeed._min_pages = 1;
  op.projMemNeed._max_pages = 2;
  const unsigned max = op.findMaxMem();  // 100 x 2 + 50 + 5 + 2
  ASSERT_EQ(max, 257u);
  // Ten pages above the maximum: the operator takes 257 and must hand the ten back through offer.
  unsigned offer = max + 10;
  op.useMem(offer);
  EXPECT_EQ(offer, 10u);
  EXPECT_EQ(op.getMemUsage(), max);
  EXPECT_EQ(op.opGrant.allocation, MemAlloc::MAX);
  // 100 x 2 + 50: the predicate's 5 pages and the streams' 2 are part of the 257 but not of the
  // operator's own grant.
  EXPECT_EQ(op.opGrant.memAmount, 250u);
  EXPECT_EQ(op.predGrant.memAmount, 5u);
  EXPECT_EQ(op.projGrant.memAmount, 2u);

  // One page short of the maximum is already enough to fall to the minimum grants; nothing is
  // handed back.
  offer = max - 1;
  op.useMem(offer);
  EXPECT_EQ(offer, 0u);
  EXPECT_EQ(op.getMemUsage(), max - 1);
  EXPECT_EQ(op.opGrant.allocation, MemAlloc::HYBRID);
  // 256 - 3 - 2 = 251. The projection's page is granted as well but not taken off.
  EXPECT_EQ(op.opGrant.memAmount, max - 1 - 3 - 2);
  EXPECT_EQ(op.predGrant.allocation, MemAlloc::MIN);
  EXPECT_EQ(op.predGrant.memAmount, 3u);
  EXPECT_EQ(op.projGrant.memAmount, 1u);

  // An offer that does not cover the predicate and the streams still
  // leaves the operator a page, never a count that wrapped.
  offer = 4;
  // The predicate's 3 pages and the streams' 2 exceed the 4 offered, so the lower bound of one
  // page applies.
  op.useMem(offer);
  EXPECT_EQ(op.opGrant.memAmount, 1u);
  EXPECT_EQ(offer, 0u);
}

TEST_F(AggregateTest, OnlyAGlobalPhaseIsHashedOrHeldToOneInstance) {
  struct Case {
    const char* what;
    bool global;
    int groups;
    bool split;
    bool one;
  } cases[] = {
      {"global, grouped", true, 2, true, false},
      {"global, scalar", true, 0, false, true},
      {"local, grouped", false, 2, false, false},
      {"local, scalar", false, 0, false, false},
  };
  for (const Case& c : cases) {
    ProjList proj;
    listOf(proj, {attribute("$1", "a", "R"), aggregate(T::_count_agg, T::_Int4Adt, {})});
    PredExpr groups[2];
    // Grouping starts with c, the third attribute, and not with the relation's first, so a split
    // on the wrong expression shows in the offsets compared below.
    ASSERT_EQ(groups[0].initAttrExpr(rels.attrsOf("R")[2]), 0);  // c
    ASSERT_EQ(groups[1].initAttrExpr(rels.attrsOf("R")[0]), 0);  // a
    Aggregate op;
    ASSERT_EQ(op.initialize(inputR(), PredTreeNode(), "OUT", true, proj, groups, c.groups, false,
                            OptimizerEstimates(), c.global),
              0)
        << internal();
    // A fresh policy for each case, so that after a false answer its code still shows the default.
    SplitPolicy policy;
    EXPECT_EQ(op.inputRequiresSplit(0, policy), c.split) << c.what;
    EXPECT_EQ(op.onePerSystem(), c.one) << c.what;
    if (c.split) {
      // Input and output are both hashed on the first expression alone.
      EXPECT_EQ(policy.code, tarv_op_t::HASH);
      ASSERT_NE(policy.expr.attr(), nullptr);
      EXPECT_EQ(policy.expr.attr()->offset(), rels.attrsOf("R")[2].offset);
      // This split was set inside initialize, by determineOutputSplit.
      EXPECT_EQ(op.outputSplit().code, tarv_op_t::HASH);
      ASSERT_NE(op.outputSplit().expr.attr(), nullptr);
      EXPECT_EQ(op.outputSplit().expr.attr()->offset(), rels.attrsOf("R")[2].offset);
    } else {
      EXPECT_EQ(policy.code, tarv_op_t::DONT_CARE_PARTITIONING) << c.what;
      EXPECT_NE(op.outputSplit().code, tarv_op_t::HASH) << c.what;
    }
  }
}

// The whole operator on a data server of this process: packed, started by
// the factory over R stored on its disk, its result sent to the test.
class AggregateRunTest : public AggregateTest {
 protected:
  // The values must stand in R's attribute order a, b, c, d; b and d are constants, since the
  // tests aggregate and group on a.
  RecordBytes row(int32_t a, int16_t c) {
    auto av = intV(a), bv = strV("s"), cv = smallV(c), dv = realV(0);
    baseAdt* vals[4] = {av.get(), bv.get(), cv.get(), dv.get()};
    Tuple t;
    EXPECT_EQ(t.buildTupleData(4, rels.attrsOf("R").data(), vals, rels.rec("R").fixedObjLen, true),
              0);
    // The bytes are copied out because the tuple ends with this function.
    return RecordBytes(t.body(), t.body() + t.length());
  }
  // Gathers records page by page up to the last page, whose own records count too. A page of
  // another type fails the test and ends the loop, so an error page does not leave it waiting for
  // more.
  std::vector<RecordBytes> consumed(RelationWorld& w, const Endpoint& port) {
    std::vector<RecordBytes> got;
    for (;;) {
      const NetPageSeen p = pageOf(w.next(port));
      EXPECT_TRUE(p.type == NetPage::kData || p.type == NetPage::kLast) << p.type;
      if (p.type != NetPage::kData && p.type != NetPage::kLast) break;
      got.insert(got.end(), p.records.begin(), p.records.end());
      if (p.type == NetPage::kLast) break;
    }
    return got;
  }
  // INT slot i of a result record of n slots; null as nullopt.
  static std::optional<int32_t> slot(const RecordBytes& r, int i, int n) {
    const uint32_t at = Tuple::firstSlot(static_cast<uint32_t>(n)) + 4 * static_cast<uint32_t>(i);
    // A record too short for the slot gives -999, which no test expects, and not null, which one
    // test does.
    if (r.size() < at + 4) return -999;
    // The null bits start at byte 4, one per slot from the lowest bit up, and a set bit means
    // null: slot 1 is bit 1 of byte 4.
    if ((r[4 + static_cast<size_t>(i) / 8] >> (i % 8)) & 1) return std::nullopt;
    return static_cast<int32_t>(w_be::load32(r.data() + at));
  }
  // The operator over R on disk 0, to the test's port.
  std::unique_ptr<Aggregate> make(const ProjList& proj, PredExpr* groups, int n) {
    auto op = std::make_unique<Aggregate>();
    auto* heap = inputR();
    heap->setPlacement(placementOf({{0}}));
    heap->setOutputInfo(SplitPolicy(), placementOf({{0}}), true);
    OptimizerEstimates est;
    est.outputTuples = 10;
    est.outputPages = 1;
    // The operator is made as a global phase. Without grouping it is the single instance that must
    // answer even for an empty input.
    EXPECT_EQ(op->initialize(heap, PredTreeNode(), "OUT", true, proj, groups, n, false, est, true),
              0)
        << internal();
    op->setPlacement(placementOf({{0}}));
    SplitPolicy rr;
    rr.code = tarv_op_t::RR;
    op->setOutputInfo(rr, placementOf({{0}}), false);
    unsigned offer = 1000;
    op->useMem(offer);
    return op;
  }
};

TEST_F(AggregateRunTest, AScalarAggregateOfAnEmptyRelationAnswersCountZeroAndMaxNull) {
  RelationWorld w(1, 1);
  w.session.catObj = &rels;
  // R exists on the disk but holds no record.
  w.makeFile(0, ".R", {});
  ProjList proj;
  listOf(proj, {aggregate(T::_count_agg, T::_Int4Adt, {}),
                aggregate(T::_max_agg_integers, T::_Int4Adt, {attribute("$1", "a", "R")})});
  auto op = make(proj, nullptr, 0);
  const std::vector<Endpoint> consumer = {w.harness.world.port()};
  const auto r = w.run(*op, consumer);
  ASSERT_EQ(r.wait, 0) << r.errorText;
  const std::vector<RecordBytes> got = consumed(w, consumer[0]);
  // One record must come out although none went in; count is then 0 and max, having seen no value,
  // is null.
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(slot(got[0], 0, 2), 0);
  EXPECT_EQ(slot(got[0], 1, 2), std::nullopt);
  // The queue holds plain pointers, so the test deletes the entries before it clears the queue.
  for (stats_entry_t* s : w.session.stats_queue) delete s;
  w.session.stats_queue.clear();
}

TEST_F(AggregateRunTest, GroupsOfTheStoredRelationReachTheConsumerWithTheirCounts) {
  RelationWorld w(1, 1);
  w.session.catObj = &rels;
  // By a, the six rows fall into three groups: 1 three times with sum 3, 2 once with sum 2, and 3
  // twice with sum 6. Rows of a group are not adjacent, so merging neighbours would not be enough.
  w.makeFile(0, ".R", {row(1, 5), row(2, 6), row(1, 7), row(3, 8), row(1, 9), row(3, 1)});
  ProjList proj;
  listOf(proj, {attribute("$1", "a", "R"), aggregate(T::_count_agg, T::_Int4Adt, {}),
                aggregate(T::_sum_agg_integers, T::_Int4Adt, {attribute("$1", "a", "R")})});
  PredExpr group;
  ASSERT_EQ(group.initAttrExpr(rels.attrsOf("R")[0]), 0);
  auto op = make(proj, &group, 1);
  const std::vector<Endpoint> consumer = {w.harness.world.port()};
  const auto r = w.run(*op, consumer);
  ASSERT_EQ(r.wait, 0) << r.errorText;
  // A map, because the order in which groups arrive is not part of what is tested.
  std::map<int32_t, std::pair<int32_t, int32_t>> got;
  for (const RecordBytes& t : consumed(w, consumer[0]))
    got[slot(t, 0, 3).value_or(-1)] = {slot(t, 1, 3).value_or(-1), slot(t, 2, 3).value_or(-1)};
  const std::map<int32_t, std::pair<int32_t, int32_t>> want = {
      {1, {3, 3}}, {2, {1, 2}}, {3, {2, 6}}};
  EXPECT_EQ(got, want);
  ASSERT_EQ(w.session.stats_queue.size(), 1u);
  stats_entry_t* s = w.session.stats_queue.back();
  EXPECT_EQ(s->opcode, tarv_op_t::AGGREGATE);
  // Three records written for three groups. The map above would hide a group sent twice; this
  // count would not.
  EXPECT_EQ(s->updateStats._objCnt, 3);
  delete s;
  w.session.stats_queue.clear();
}

}  // namespace
