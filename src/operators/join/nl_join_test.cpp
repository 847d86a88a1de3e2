// Tests of the nested-loops joins on the coordinator (placement, splits,
// memory, the messages with the index predicate's analysis and its
// refusals) and of the block join's loops over a block stream and an inner
// input: blocks in order, input 1 restarted once per block, the phase
// change before anything is written, and a first tuple at least as large
// as the block.
#include "join/nl_join.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "blk_file_in_stream.h"
#include "circle_adt.h"
#include "client_desc.h"
#include "error_table.h"
#include "file_in_stream.h"
#include "framework/plan_placeholders.h"
#include "indexed_relations.h"
#include "integer_adt.h"
#include "join/nl_idx_join.h"
#include "memory_streams.h"
#include "pred_expr.h"
#include "probe_operators.h"
#include "relation_world.h"
#include "session_fakes.h"
#include "tuple_processor.h"
#include "valise.h"
// The tuple layer's fixture, not the catalog's of the same name.
#include "../../tuples/testing/relation_fixture.h"

namespace {

using operators_testing::MemoryInput;
using operators_testing::MemoryOutput;
using operators_testing::placementOf;
using operators_testing::Record;
using T = AdtInfo;

// R (a, s, c, n) and S (x, s, c, n) of database "db"; S's x, s and c carry
// the indexes S_X, S_S (B+-trees) and S_C (an R-tree); n has none.
class NlJoinTest : public TupleTest {
 protected:
  void SetUp() override {
    TupleTest::SetUp();
    rels.indexes = {{{"S", "x"}, "S_X"}, {{"S", "s"}, "S_S"}, {{"S", "c"}, "S_C"}};
    rels.add("R",
             {{"a", T::_Int4Adt}, {"s", T::_StringAdt}, {"c", T::_CircleAdt}, {"n", T::_Int4Adt}},
             1);
    rels.add("S",
             {{"x", T::_Int4Adt}, {"s", T::_StringAdt}, {"c", T::_CircleAdt}, {"n", T::_Int4Adt}},
             2);
    // The projection's layout.
    rels.add("OUT", {{"rn", T::_Int4Adt}, {"sn", T::_Int4Adt}}, 3);
  }
  const AttrRec& attrOf(const char* rel, int i) {
    return rels.attrsOf(rel)[static_cast<size_t>(i)];
  }
  static HeapFile* heap(const char* rel, const std::vector<std::vector<int>>& disks) {
    auto* h = new HeapFile;
    h->outputName = rel;
    h->setPlacement(placementOf(disks));
    return h;
  }
  // R's attribute i op S's attribute j (S's first when sFirst).
  std::unique_ptr<PredTreeNode> compare(int i, AdtInfo::Operators op, int j, bool sFirst = false) {
    auto p = std::make_unique<PredTreeNode>();
    auto r = attrExpr(attrOf("R", i), true);
    auto s = attrExpr(attrOf("S", j), false);
    EXPECT_EQ(sFirst ? p->setPredicate(op, std::move(s), std::move(r))
                     : p->setPredicate(op, std::move(r), std::move(s)),
              0);
    return p;
  }
  // (R.n, S.n).
  std::unique_ptr<ProjList> numbers() {
    auto p = std::make_unique<ProjList>();
    p->initialize(2);
    EXPECT_EQ(p->put("rn", attrExpr(attrOf("R", 3), true).release(), ""), 0);
    EXPECT_EQ(p->put("sn", attrExpr(attrOf("S", 3), false).release(), ""), 0);
    return p;
  }
  // A row of R or S; a null key when key is null.
  Record row(const char* rel, const int32_t* key, int32_t n) {
    Int4Adt k(key != nullptr ? *key : 0), number(n);
    if (key == nullptr) k.setNullFlag(true);
    StringAdt s;
    s.setStrVal("text");
    CircleAdt c(0, 0, 1);
    baseAdt* values[4] = {&k, &s, &c, &number};
    std::vector<AttrRec> attrs = rels.attrsOf(rel);
    Tuple t;
    EXPECT_EQ(t.buildTupleData(4, attrs.data(), values, rels.rec(rel).fixedObjLen, true), 0);
    return Record(t.body(), t.body() + t.length());
  }
  // The (R.n, S.n) pairs of output records, in their order.
  std::vector<std::pair<int32_t, int32_t>> pairsOf(const std::vector<Record>& records) {
    const std::vector<AttrRec>& attrs = rels.attrsOf("OUT");
    std::vector<std::pair<int32_t, int32_t>> out;
    for (const Record& r : records) {
      Tuple t;
      t.setData(const_cast<unsigned char*>(r.data()), static_cast<uint32_t>(r.size()));
      Int4Adt a, b;
      EXPECT_EQ(RealOperator::extractAttr(&attrs[0], t, &a), 0);
      EXPECT_EQ(RealOperator::extractAttr(&attrs[1], t, &b), 0);
      out.emplace_back(a.getIntVal(), b.getIntVal());
    }
    return out;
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
  operators_testing::IndexedRelations rels{types};
};

TEST_F(NlJoinTest, BothJoinsRunWhereInputOneLiesWithInputZeroReplicatedAndBothStored) {
  for (const bool indexed : {false, true}) {
    SCOPED_TRACE(indexed ? "NlIdxJoin" : "NlJoin");
    std::unique_ptr<RealOperator> j;
    if (indexed) {
      auto* k = new NlIdxJoin;
      j.reset(k);
      ASSERT_EQ(k->initialize(heap("R", {{0}}), heap("S", {{0, 1}, {1}}), char_array_t("J", ""),
                              true, *compare(0, AdtInfo::_eq, 0), *compare(3, AdtInfo::_lt, 3),
                              *numbers(), OptimizerEstimates()),
                0);
      // A copy's residual predicate is its own: the two are released apart.
      std::unique_ptr<NlIdxJoin> c(k->copy());
      ASSERT_NE(c, nullptr);
      ASSERT_NE(c->residualPred.leftExpr(), nullptr);
      EXPECT_NE(c->residualPred.leftExpr(), k->residualPred.leftExpr());
      EXPECT_TRUE(c->residualPred.leftExpr()->equals(*k->residualPred.leftExpr()));
      EXPECT_NE(c->statsEntry(), k->statsEntry());
    } else {
      auto* k = new NlJoin;
      j.reset(k);
      ASSERT_EQ(k->initialize(heap("R", {{0}}), heap("S", {{0, 1}, {1}}), char_array_t("J", ""),
                              true, *compare(0, AdtInfo::_lt, 0), *numbers(), OptimizerEstimates()),
                0);
    }
    EXPECT_EQ(j->numOfInputs(), 2);
    EXPECT_TRUE(j->needs2phase());
    EXPECT_TRUE(j->requiresInputOnDisk(0));
    EXPECT_TRUE(j->requiresInputOnDisk(1));
    EXPECT_EQ(j->myOpCode(), indexed ? tarv_op_t::NLIDXJOIN : tarv_op_t::NLJOIN);
    EXPECT_STREQ(j->outputName, "J");
    EXPECT_TRUE(j->tempOutput);
    bool fixed = false;
    Placement p;
    ASSERT_EQ(j->placementRequirement(fixed, p), 0);
    EXPECT_TRUE(fixed);
    EXPECT_EQ(p.count, 3u);
    EXPECT_TRUE(p.map == placementOf({{0, 1}, {1}}).map);
    SplitPolicy split;
    EXPECT_TRUE(j->inputRequiresSplit(0, split));
    EXPECT_EQ(split.code, tarv_op_t::REPLICATE);
    SplitPolicy untouched;
    untouched.code = tarv_op_t::RR;
    EXPECT_FALSE(j->inputRequiresSplit(1, untouched));
    EXPECT_EQ(untouched.code, tarv_op_t::RR);
  }
}

TEST_F(NlJoinTest, TheBlockJoinsMemoryIsItsBlockBesideThePredicateAndTheProjection) {
  for (const uint32_t pages : {40u, 0u}) {
    SCOPED_TRACE(pages);
    OptimizerEstimates est;
    est.input0Pages = pages;
    NlJoin j;
    ASSERT_EQ(j.initialize(heap("R", {{0}}), heap("S", {{0}}), char_array_t("J", ""), true,
                           *compare(0, AdtInfo::_lt, 0), *numbers(), est),
              0);
    const unsigned pmin = j.predMemNeed._min_pages, jmin = j.projMemNeed._min_pages;
    const unsigned pmax = j.predMemNeed._max_pages, jmax = j.projMemNeed._max_pages;
    // An estimate of 0 pages still gives a block of one page.
    const uint32_t block = pages == 0 ? 1 : pages;
    EXPECT_EQ(j.findMinMem(), pmin + jmin + 3);
    EXPECT_EQ(j.findMaxMem(), pmax + jmax + 2 + block);
    EXPECT_GE(j.findMaxMem(), j.findMinMem());
    const unsigned max = j.findMaxMem();
    const struct {
      unsigned offer;
      MemAlloc::AllocType kind;
      uint32_t opPages;
      unsigned used;
    } cases[] = {
        {max, MemAlloc::MAX, block, max},
        {max + 100, MemAlloc::MAX, block, max},
        {max - 1, MemAlloc::HYBRID, max - 1 - pmin - jmin - 2, max - 1},
        {j.findMinMem(), MemAlloc::HYBRID, 1, j.findMinMem()},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.offer);
      // Below the least, or with nothing between the least and the greatest.
      if (c.kind == MemAlloc::HYBRID && (c.offer < j.findMinMem() || c.offer >= max)) continue;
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
  }
}

TEST_F(NlJoinTest, TheIndexJoinTakesThreePagesBesideThePredicateAndTheProjection) {
  NlIdxJoin j;
  PredTreeNode none;
  ASSERT_EQ(j.initialize(heap("R", {{0}}), heap("S", {{0}}), char_array_t("J", ""), true,
                         *compare(0, AdtInfo::_eq, 0), none, *numbers(), OptimizerEstimates()),
            0);
  const unsigned pmin = j.predMemNeed._min_pages, jmin = j.projMemNeed._min_pages;
  const unsigned pmax = j.predMemNeed._max_pages, jmax = j.projMemNeed._max_pages;
  EXPECT_EQ(j.findMinMem(), pmin + jmin + 3);
  EXPECT_EQ(j.findMaxMem(), pmax + jmax + 3);
  const MemAlloc before = j.opGrant;
  for (const unsigned offer0 : {j.findMaxMem() + 50, j.findMaxMem(), j.findMinMem()}) {
    SCOPED_TRACE(offer0);
    unsigned offer = offer0;
    j.useMem(offer);
    const bool max = offer0 >= j.findMaxMem();
    EXPECT_EQ(j.predGrant.allocation, max ? MemAlloc::MAX : MemAlloc::MIN);
    EXPECT_EQ(j.getMemUsage(), (max ? pmax + jmax : pmin + jmin) + 3);
    EXPECT_EQ(offer, offer0 - j.getMemUsage());
    EXPECT_EQ(j.opGrant.allocation, before.allocation) << "the operator grant is not set";
    EXPECT_EQ(j.opGrant.memAmount, before.memAmount);
  }
}

TEST_F(NlJoinTest, TheBlockJoinsMessageCarriesTheNamesAndTheProcessor) {
  onSession([&] {
    NlJoin j;
    ASSERT_EQ(j.initialize(heap("R", {{0}}), heap("S", {{0}}), char_array_t("J", ""), true,
                           *compare(0, AdtInfo::_lt, 0), *numbers(), OptimizerEstimates()),
              0);
    Valise v;
    ASSERT_EQ(j.pack(v), 0);
    Valise in(v.data(), v.size(), Valise::Source::received);
    int32_t code = 0;
    in.unpackAnInt(code);
    EXPECT_EQ(code, tarv_op_t::NLJOIN);
    for (const char* want : {"db", "R", "S", "J"}) {
      const char* s = nullptr;
      in.unpackAString(s);
      EXPECT_STREQ(s, want);
    }
    TupleProcessor proc;
    ASSERT_EQ(proc.unpack(in), 0);
    EXPECT_EQ(proc.numProj(), 2u);
    EXPECT_NE(proc.predicate().get(), nullptr);
    EXPECT_EQ(in.error(), 0);
    EXPECT_EQ(in.remaining(), 0u);
    ASSERT_NE(j.statsEntry(), nullptr);
    EXPECT_EQ(j.statsEntry()->opcode, tarv_op_t::NLJOIN);
    std::unique_ptr<NlJoin> c(j.copy());
    ASSERT_NE(c, nullptr);
    EXPECT_NE(c->statsEntry(), j.statsEntry());
    EXPECT_EQ(c->estimates, j.estimates);
  });
}

// The index predicate's analysis as the message carries it: the indexed
// attribute on the operator's left, the probe over input 0, and the pairs'
// predicate with the index predicate only where the index is not exact.
TEST_F(NlJoinTest, TheIndexJoinsMessageCarriesTheProbeOrientedOnTheIndexedAttribute) {
  struct Case {
    const char* what;
    int attr;  // of R and S alike
    AdtInfo::Operators op;
    bool sFirst;
    const char* index;
    AdtInfo::Operators sent;
    bool spatial;
    bool pairsPredicate;
  };
  const Case cases[] = {
      {"R.a < S.x: S.x > the probe", 0, AdtInfo::_lt, false, "S_X", AdtInfo::_gt, false, false},
      {"R.a >= S.x", 0, AdtInfo::_ge, false, "S_X", AdtInfo::_le, false, false},
      {"S.x < R.a", 0, AdtInfo::_lt, true, "S_X", AdtInfo::_lt, false, false},
      {"R.a = S.x", 0, AdtInfo::_eq, false, "S_X", AdtInfo::_eq, false, false},
      {"R.s = S.s: a key of 40 bytes", 1, AdtInfo::_eq, false, "S_S", AdtInfo::_eq, false, true},
      {"R.c overlaps S.c", 2, AdtInfo::_overlap, false, "S_C", AdtInfo::_overlap, true, true},
  };
  onSession([&] {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      NlIdxJoin j;
      PredTreeNode none;
      ASSERT_EQ(j.initialize(heap("R", {{0}}), heap("S", {{0}}), char_array_t("J", ""), true,
                             *compare(c.attr, c.op, c.attr, c.sFirst), none, *numbers(),
                             OptimizerEstimates()),
                0);
      Valise v;
      ASSERT_EQ(j.pack(v), 0) << BaseErrorManager::MyErrorManager()->GetInternalErrorString();
      Valise in(v.data(), v.size(), Valise::Source::received);
      int32_t code = 0;
      in.unpackAnInt(code);
      EXPECT_EQ(code, tarv_op_t::NLIDXJOIN);
      for (const char* want : {"db", "R", c.index, "J"}) {
        const char* s = nullptr;
        in.unpackAString(s);
        EXPECT_STREQ(s, want);
      }
      PredExpr probe;
      ASSERT_EQ(probe.unpack(in), 0);
      ASSERT_TRUE(probe.isAttribute());
      EXPECT_TRUE(probe.attr()->leftFlag());
      EXPECT_EQ(probe.attr()->offset(), attrOf("R", c.attr).offset);
      AdtInfo::AttrType type;
      in.unpackAnAttrType(type);
      EXPECT_EQ(type.baseType(), attrOf("S", c.attr).type.baseType());
      int32_t op = -9;
      in.unpackAnInt(op);
      EXPECT_EQ(op, c.sent);
      bool spatial = !c.spatial;
      in.unpackABool(spatial);
      EXPECT_EQ(spatial, c.spatial);
      TupleProcessor proc;
      ASSERT_EQ(proc.unpack(in), 0);
      EXPECT_EQ(proc.predicate().get() != nullptr, c.pairsPredicate);
      EXPECT_EQ(proc.numProj(), 2u);
      EXPECT_EQ(in.error(), 0);
      EXPECT_EQ(in.remaining(), 0u);
      EXPECT_EQ(j.statsEntry()->opcode, tarv_op_t::NLIDXJOIN);
    }
  });
}

TEST_F(NlJoinTest, TheIndexJoinRefusesAnAttributeWithoutAnIndexAndAMismatchedProbe) {
  onSession([&] {
    struct Refusal {
      const char* what;
      std::unique_ptr<PredTreeNode> pred;
      int rc;
    } refusals[] = {
        {"S.n has no index", compare(3, AdtInfo::_eq, 3), tarvATTR_NOT_INDEXED},
        {"S.c probed by an INT", compare(0, AdtInfo::_overlap, 2), tarvINCOMPAT_JOIN_ATTR},
    };
    for (Refusal& r : refusals) {
      SCOPED_TRACE(r.what);
      NlIdxJoin j;
      PredTreeNode none;
      ASSERT_EQ(j.initialize(heap("R", {{0}}), heap("S", {{0}}), char_array_t("J", ""), true,
                             *r.pred, none, *numbers(), OptimizerEstimates()),
                0);
      Valise v;
      BaseErrorManager::MyErrorManager()->Reset();
      EXPECT_EQ(j.pack(v), r.rc);
      EXPECT_EQ(v.size(), 0u) << "nothing written";
      const std::string why = BaseErrorManager::MyErrorManager()->GetInternalErrorString();
      EXPECT_NE(why.find(InternalErrorMap::table[r.rc].message), std::string::npos) << why;
    }
    EXPECT_EQ(InternalErrorMap::table[tarvATTR_NOT_INDEXED].code, -1032);
    EXPECT_EQ(InternalErrorMap::table[tarvINCOMPAT_JOIN_ATTR].code, -1042);
  });
}

// A block stream over blocks the test lays out: it counts the blocks
// loaded while the last was still pinned.
class MemoryBlocks : public BlkInputStream {
 public:
  explicit MemoryBlocks(std::vector<std::vector<Record>> blocks) : _blocks(std::move(blocks)) {}
  int getNextBlock(unsigned& count, unsigned maxBytes) override {
    if (_pinned) ++loadedWhilePinned;
    sizes.push_back(maxBytes);
    _current = _next < _blocks.size() ? _next++ : _blocks.size();
    count = _current < _blocks.size() ? static_cast<unsigned>(_blocks[_current].size()) : 0;
    _pinned = count != 0;
    return 0;
  }
  int getTupleUsingIndex(int i, Tuple& t) override {
    Record& r = _blocks.at(_current).at(static_cast<size_t>(i));
    t.setData(r.data(), static_cast<uint32_t>(r.size()));
    return 0;
  }
  int freeBlock() override {
    _pinned = false;
    return 0;
  }
  bool pinned() const { return _pinned; }

  std::vector<unsigned> sizes;
  int loadedWhilePinned = 0;

 private:
  std::vector<std::vector<Record>> _blocks;
  size_t _next = 0;
  size_t _current = 0;
  bool _pinned = false;
};

TEST_F(NlJoinTest, EachBlockScansInputOneOnceAfterThePhaseChange) {
  const int32_t k[] = {1, 2, 3, 4, 5, 6};
  // Input 0 in three blocks: rows 0 and 1, row 2, rows 3 and 4 (row 4's
  // key NULL); input 1's keys 3, 1, 5.
  const std::vector<std::vector<Record>> blocks = {{row("R", &k[0], 0), row("R", &k[1], 1)},
                                                   {row("R", &k[2], 2)},
                                                   {row("R", &k[3], 3), row("R", nullptr, 4)}};
  const std::vector<Record> inner = {row("S", &k[2], 10), row("S", &k[0], 11), row("S", &k[4], 12)};
  struct Case {
    const char* what;
    std::unique_ptr<PredTreeNode> pred;
    std::vector<std::pair<int32_t, int32_t>> want;  // in output order
  };
  Case cases[2] = {
      {"R.a < S.x",
       compare(0, AdtInfo::_lt, 0),
       // Per block, per inner tuple, the block's tuples in order; NULL
       // compares as unknown and gives nothing.
       {{0, 10}, {1, 10}, {0, 12}, {1, 12}, {2, 12}, {3, 12}}},
      {"no predicate: every pair",
       std::make_unique<PredTreeNode>(),
       {{0, 10},
        {1, 10},
        {0, 11},
        {1, 11},
        {0, 12},
        {1, 12},
        {2, 10},
        {2, 11},
        {2, 12},
        {3, 10},
        {4, 10},
        {3, 11},
        {4, 11},
        {3, 12},
        {4, 12}}},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    TupleProcessor proc;
    ASSERT_EQ(proc.init(*c.pred, *numbers(), rels.rec("R"), rels.rec("S")), 0);
    MemoryBlocks outer(blocks);
    MemoryInput in(inner);
    MemoryOutput out;
    int rewinds = 0, phases = 0, rewindsBeforePhase = -1;
    size_t writtenBeforePhase = 99;
    const int rc = NlJoin::join(
        outer, in,
        [&] {
          ++rewinds;
          in.rewind();
          return 0;
        },
        out, proc, 3 * 8192,
        [&] {
          ++phases;
          rewindsBeforePhase = rewinds;
          writtenBeforePhase = out.records.size();
          return 0;
        });
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(phases, 1);
    EXPECT_EQ(rewindsBeforePhase, 0) << "input 1 is read only after the phase change";
    EXPECT_EQ(writtenBeforePhase, 0u);
    EXPECT_EQ(rewinds, 3) << "input 1 scanned once per block";
    EXPECT_EQ(outer.loadedWhilePinned, 0) << "each block freed before the next";
    EXPECT_FALSE(outer.pinned());
    EXPECT_EQ(outer.sizes, (std::vector<unsigned>{3 * 8192, 3 * 8192, 3 * 8192, 3 * 8192}));
    EXPECT_EQ(pairsOf(out.records), c.want);
  }
}

TEST_F(NlJoinTest, AnEmptyInputZeroStillChangesPhaseAndNeverReadsInputOne) {
  const int32_t k = 1;
  TupleProcessor proc;
  PredTreeNode none;
  ASSERT_EQ(proc.init(none, *numbers(), rels.rec("R"), rels.rec("S")), 0);
  for (const int failure : {0, static_cast<int>(tarvINSTREAM_DIED)}) {
    SCOPED_TRACE(failure);
    MemoryBlocks outer(failure == 0 ? std::vector<std::vector<Record>>{}
                                    : std::vector<std::vector<Record>>{{row("R", &k, 0)}});
    MemoryInput in({row("S", &k, 10)});
    MemoryOutput out;
    int rewinds = 0, phases = 0;
    const int rc = NlJoin::join(
        outer, in,
        [&] {
          ++rewinds;
          return 0;
        },
        out, proc, 8192,
        [&] {
          ++phases;
          return failure;
        });
    // A failed phase change ends the join with its error, nothing written
    // and the block released.
    EXPECT_EQ(rc, failure);
    EXPECT_EQ(phases, 1);
    EXPECT_EQ(rewinds, 0);
    EXPECT_TRUE(out.records.empty());
    EXPECT_FALSE(outer.pinned());
  }
}

// Over the stored file's block stream: a block limit below every tuple's
// length makes each tuple a block of its own, which still joins (a block
// that took no tuple would read as the end of input 0).
TEST_F(NlJoinTest, AFirstTupleAtLeastTheBlockSizeStillJoins) {
  const int32_t k[] = {1, 2, 3};
  std::vector<Record> r = {row("R", &k[0], 0), row("R", &k[1], 1), row("R", &k[2], 2)};
  std::vector<Record> s = {row("S", &k[1], 10), row("S", &k[2], 11)};
  operators_testing::RelationWorld w(1, 1);
  const stid_t rs = w.makeFile(0, "db.R", r);
  const stid_t ss = w.makeFile(0, "db.S", s);
  for (const unsigned limit : {1u, static_cast<unsigned>(r[0].size())}) {
    SCOPED_TRACE(limit);
    int rc = -1, rewinds = 0;
    MemoryOutput out;
    w.inXct([&](bpthread_t&) {
      TupleProcessor proc;
      ASSERT_EQ(proc.init(*compare(0, AdtInfo::_lt, 0), *numbers(), rels.rec("R"), rels.rec("S")),
                0);
      BlkFileInputStream outer;
      ASSERT_EQ(outer.open(rs), 0);
      FileInputStream inner;
      ASSERT_EQ(inner.open(ss), 0);
      rc = NlJoin::join(
          outer, inner,
          [&] {
            ++rewinds;
            return inner.reopen();
          },
          out, proc, limit, [] { return 0; });
      (void)inner.close();
      (void)outer.close();
    });
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(rewinds, 3) << "one block per tuple";
    EXPECT_EQ(pairsOf(out.records),
              (std::vector<std::pair<int32_t, int32_t>>{{0, 10}, {0, 11}, {1, 11}}));
  }
}

}  // namespace
