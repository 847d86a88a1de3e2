// BuildIndex: its memory from the input's pages, the message naming the
// indexed attributes, the merge of the instances' key statistics, and the
// build through the factory of a data server of this process, whose
// indexes hold what row-by-row upkeep gives them.
#include "load/build_index.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "client_desc.h"
#include "framework/plan_placeholders.h"
#include "probe_operators.h"
// The tuple layer's fixture, not the catalog's of the same name.
#include "../../tuples/testing/relation_fixture.h"
#include "session_fakes.h"
#include "valise.h"
#include "w_endian.h"

namespace {

using operators_testing::placementOf;

TEST(BuildIndexMemory, PagesFollowTheInputsPages) {
  struct Case {
    uint32_t pages;
    unsigned min, max;
    unsigned offer;
    MemAlloc::AllocType mode;
    unsigned granted;
  };
  const Case cases[] = {
      {100, 11, 101, 101, MemAlloc::MAX, 100},
      {100, 11, 101, 500, MemAlloc::MAX, 100},
      {100, 11, 101, 100, MemAlloc::HYBRID, 100},
      // Below the minimum: granted as offered, never a stop.
      {100, 11, 101, 10, MemAlloc::HYBRID, 10},
      {0, 3, 3, 3, MemAlloc::MAX, 0},
      {4, 3, 5, 4, MemAlloc::HYBRID, 4},
      {99, 10, 100, 100, MemAlloc::MAX, 99},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.pages << " pages, offer " << c.offer);
    BuildIndex op;
    op.estimates.input0Pages = c.pages;
    op.estimates.outputPages = 7;  // not the one that counts
    EXPECT_EQ(op.findMinMem(), c.min);
    EXPECT_EQ(op.findMaxMem(), c.max);
    unsigned offer = c.offer;
    op.useMem(offer);
    EXPECT_EQ(op.opGrant.allocation, c.mode);
    EXPECT_EQ(op.opGrant.memAmount, c.granted);
    EXPECT_EQ(op.getMemUsage(), c.granted);
    EXPECT_EQ(offer, c.offer - c.granted);
  }
}

// Relations of database "db" with indexes on the attributes listed.
class IndexedRelations : public FakeRelations {
 public:
  using FakeRelations::FakeRelations;
  const char* name() const override { return "db"; }
  int isTempExtent(const char*, bool& answer) override {
    answer = false;
    return 0;
  }
  using FakeRelations::getAttrRec;
  int getAttrRec(const char* relation, int n, AttrRec& rec) override {
    if (int e = FakeRelations::getAttrRec(relation, n, rec)) return e;
    const auto it = indexes.find({relation, rec.name});
    if (it != indexes.end()) {
      rec.idx.type =
          tarvAdtInfo.isSpatialAttr(rec.type) ? IndexRec::RtreeIndex : IndexRec::BtreeIndex;
      std::snprintf(rec.idx.name, sizeof rec.idx.name, "%s", it->second.c_str());
    }
    return 0;
  }
  std::map<std::pair<std::string, std::string>, std::string> indexes;
};

class BuildIndexMessage : public TupleTest {
 protected:
  void SetUp() override {
    TupleTest::SetUp();
    using T = AdtInfo;
    rels.add("R",
             {{"a", T::_Int4Adt, true},
              {"b", T::_Int4Adt, true},
              {"c", T::_RealAdt, true},
              {"d", T::_StringAdt, true}},
             1);
    rels.indexes = {{{"R", "b"}, "R_B"}, {{"R", "d"}, "R_D"}};
    session.catObj = &rels;
  }
  // The message of a build with selector over R, from its opcode on.
  int packed(int selector, Valise& v, stats_entry_t& seen) {
    int rc = -1;
    session_testing::run_session(session, [&](tarvthread_t&) {
      auto* heap = new HeapFile;
      heap->outputName = "R";
      BuildIndex op;
      ASSERT_EQ(op.initialize(heap, selector, OptimizerEstimates()), 0);
      EXPECT_STREQ(op.outputName, "R");
      rc = op.pack(v);
      if (rc == 0) seen = *op.statsEntry();
    });
    return rc;
  }

  FakeCatalog types;
  IndexedRelations rels{types};
  ClientDesc session{-1};
};

TEST_F(BuildIndexMessage, EveryIndexOrTheSelectedOneIsNamedByItsPosition) {
  struct Case {
    int selector;
    std::vector<int32_t> positions;
  };
  const Case cases[] = {{-1, {1, 3}}, {3, {3}}, {1, {1}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.selector);
    Valise v;
    stats_entry_t seen;
    ASSERT_EQ(packed(c.selector, v, seen), 0);
    EXPECT_EQ(seen.opcode, tarv_op_t::BUILDINDEX);
    EXPECT_STREQ(seen.resultExtentName, "R");
    EXPECT_EQ(seen.numIndexedAttrs, c.positions.size());
    EXPECT_EQ(seen.indexedAttrs, c.positions);
    ASSERT_EQ(seen.indexedAttrType.size(), c.positions.size());
    Valise in(v.data(), v.size(), Valise::Source::received);
    int32_t code = 0, count = 0, n = 0;
    const char *db = nullptr, *rel = nullptr;
    in.unpackAnInt(code);
    in.unpackAString(db);
    in.unpackAString(rel);
    in.unpackAnInt(count);
    EXPECT_EQ(code, tarv_op_t::BUILDINDEX);
    EXPECT_STREQ(db, "db");
    EXPECT_STREQ(rel, "R");
    ASSERT_EQ(count, 4);
    for (int i = 0; i < count; ++i) {
      AttrRec a;
      ASSERT_EQ(a.unpack(in), 0);
      EXPECT_EQ(a.idx.myType() != IndexRec::NoIndex, i == 1 || i == 3) << i;
    }
    in.unpackAnInt(n);
    const void* p = nullptr;
    uint32_t bytes = 0;
    in.unpackAPointer(p, bytes);
    ASSERT_EQ(n, static_cast<int32_t>(c.positions.size()));
    ASSERT_EQ(bytes, 4 * c.positions.size());
    for (size_t j = 0; j < c.positions.size(); ++j)
      EXPECT_EQ(static_cast<int32_t>(w_be::load32(static_cast<const uint8_t*>(p) + 4 * j)),
                c.positions[j]);
    EXPECT_EQ(in.error(), 0);
    EXPECT_EQ(in.remaining(), 0u);
  }
}

TEST_F(BuildIndexMessage, ASelectorWithoutAnIndexIsRefusedWithNothingPacked) {
  for (int selector : {0, 2, 7}) {
    Valise v;
    stats_entry_t seen;
    EXPECT_EQ(packed(selector, v, seen), tarvATTR_NOT_FOUND) << selector;
    EXPECT_EQ(v.size(), 0u);
  }
}

TEST_F(BuildIndexMessage, TheGrantsStandForTheCommonPart) {
  BuildIndex op;
  op.estimates.input0Pages = 100;
  unsigned offer = 101;
  op.useMem(offer);
  Valise v;
  ASSERT_EQ(op.packAdditionalInfo(v), 0);
  Valise in(v.data(), v.size(), Valise::Source::received);
  BuildIndex ds;
  ASSERT_EQ(ds.unpackMemAllocation(in), 0);
  EXPECT_EQ(in.remaining(), 0u);
  EXPECT_EQ(ds.receivedOpGrant()->allocation, MemAlloc::MAX);
  EXPECT_EQ(ds.receivedOpGrant()->memAmount, 100u);
}

// One instance's reply over the indexes, as end writes it.
struct Report {
  std::vector<TarvRectangle> boxes;
  std::vector<int32_t> unique;
  std::vector<MinMaxVal> mins, maxs;
};
std::vector<uint8_t> replyOf(const Report& r) {
  BuildIndex op;
  op.numIndexes = static_cast<unsigned>(r.unique.size());
  op.indexUnivs = r.boxes;
  op.indexUnis = r.unique;
  op.indexMins = r.mins;
  op.indexMaxs = r.maxs;
  Valise v;
  EXPECT_EQ(op.end(v), 0);
  return std::vector<uint8_t>(v.data(), v.data() + v.size());
}
MinMaxVal integer(int v) {
  MinMaxVal m;
  m.Set(v);
  return m;
}
MinMaxVal real(double v) {
  MinMaxVal m;
  m.Set(v);
  return m;
}

TEST(BuildIndexStats, TheInstancesMergeIntoTheEntry) {
  ClientDesc session(-1);
  session_testing::run_session(session, [&](tarvthread_t&) {
    BuildIndex op;
    op.placement = placementOf({{0}, {0}, {0}, {0}});
    stats_entry_t* s = op.statsEntry();
    ASSERT_NE(s, nullptr);
    // INT, REAL, STRING and polygon indexes.
    s->numIndexedAttrs = 4;
    s->indexedAttrs = {0, 1, 2, 3};
    s->indexedAttrType = {
        AdtInfo::AttrType(AdtInfo::_Int4Adt), AdtInfo::AttrType(AdtInfo::_RealAdt),
        AdtInfo::AttrType(AdtInfo::_StringAdt), AdtInfo::AttrType(AdtInfo::_ClosedPolygonAdt)};
    const TarvRectangle none;
    const Report reports[] = {
        {{none, none, none, TarvRectangle(0, 0, 4, 4)},
         {3, 2, 5, 1},
         {integer(5), real(1.5), MinMaxVal(), MinMaxVal()},
         {integer(8), real(2.5), MinMaxVal(), MinMaxVal()}},
        // An instance without keys: its zeros are no bounds.
        {{none, none, none, none},
         {0, 0, 0, 0},
         {integer(0), real(0.0), MinMaxVal(), MinMaxVal()},
         {integer(0), real(0.0), MinMaxVal(), MinMaxVal()}},
        {{none, none, none, TarvRectangle(-3, 2, 1, 9)},
         {INT32_MAX, 1, 4, 2},
         {integer(-2), real(0.25), MinMaxVal(), MinMaxVal()},
         {integer(7), real(0.25), MinMaxVal(), MinMaxVal()}},
        {{none, none, none, none},
         {1, 0, 2, 0},
         {integer(9), real(0.0), MinMaxVal(), MinMaxVal()},
         {integer(9), real(0.0), MinMaxVal(), MinMaxVal()}},
    };
    for (const Report& r : reports) {
      const std::vector<uint8_t> bytes = replyOf(r);
      Valise in(bytes.data(), static_cast<uint32_t>(bytes.size()), Valise::Source::received);
      ASSERT_EQ(op.collectStats(in, true), 0);
      EXPECT_EQ(in.remaining(), 0u);
    }
    ASSERT_EQ(session.stats_queue.size(), 1u);
    EXPECT_EQ(op.statsEntry(), nullptr);
    const stats_entry_t& e = *session.stats_queue.front();
    EXPECT_EQ(e.updateMins[0], integer(-2));
    EXPECT_EQ(e.updateMaxs[0], integer(9));
    EXPECT_EQ(e.updateMins[1], real(0.25));
    EXPECT_EQ(e.updateMaxs[1], real(2.5));
    EXPECT_EQ(e.updateUnis, (std::vector<int32_t>{INT32_MAX, 3, 11, 3}))
        << "summed, held at the top of the range";
    EXPECT_EQ(e.updateUnivs[3], TarvRectangle(-3, 0, 4, 9));
    delete session.stats_queue.front();
    session.stats_queue.clear();
  });
}

TEST(BuildIndexStats, WithoutKeysAnywhereTheBoundsAreZerosOfTheirKind) {
  ClientDesc session(-1);
  session_testing::run_session(session, [&](tarvthread_t&) {
    BuildIndex op;
    op.placement = placementOf({{0}, {0}});
    stats_entry_t* s = op.statsEntry();
    s->numIndexedAttrs = 2;
    s->indexedAttrs = {0, 1};
    s->indexedAttrType = {AdtInfo::AttrType(AdtInfo::_Int4Adt),
                          AdtInfo::AttrType(AdtInfo::_RealAdt)};
    const Report empty{{TarvRectangle(), TarvRectangle()},
                       {0, 0},
                       {integer(0), real(0.0)},
                       {integer(0), real(0.0)}};
    const std::vector<uint8_t> bytes = replyOf(empty);
    for (int i = 0; i < 2; ++i) {
      Valise in(bytes.data(), static_cast<uint32_t>(bytes.size()), Valise::Source::received);
      ASSERT_EQ(op.collectStats(in, i == 1 ? false : true), 0);
    }
    // The last flag not set: the entry stays.
    ASSERT_NE(op.statsEntry(), nullptr);
    EXPECT_TRUE(session.stats_queue.empty());
    EXPECT_EQ(s->updateMins[0], integer(0));
    EXPECT_EQ(s->updateMins[1], real(0.0));
    EXPECT_EQ(s->updateMins[1].kind, MinMaxVal::eDouble);
    EXPECT_EQ(s->updateUnis, (std::vector<int32_t>{0, 0}));
    // Cut replies and one beyond the instances are refused.
    Valise extra(bytes.data(), static_cast<uint32_t>(bytes.size()), Valise::Source::received);
    EXPECT_EQ(op.collectStats(extra, true), tarvCORRUPT_ARG_DATA);
  });
}

TEST(BuildIndexStats, ACutReplyIsRefusedAndNotCounted) {
  ClientDesc session(-1);
  session_testing::run_session(session, [&](tarvthread_t&) {
    BuildIndex op;
    op.placement = placementOf({{0}});
    stats_entry_t* s = op.statsEntry();
    s->numIndexedAttrs = 1;
    s->indexedAttrs = {0};
    s->indexedAttrType = {AdtInfo::AttrType(AdtInfo::_Int4Adt)};
    const std::vector<uint8_t> bytes =
        replyOf({{TarvRectangle()}, {1}, {integer(1)}, {integer(1)}});
    for (size_t cut = 0; cut < bytes.size(); cut += 4) {
      Valise in(bytes.data(), static_cast<uint32_t>(cut), Valise::Source::received);
      EXPECT_NE(op.collectStats(in, true), 0) << cut;
      EXPECT_EQ(op.repliesReceived, 0u);
    }
  });
}

}  // namespace
