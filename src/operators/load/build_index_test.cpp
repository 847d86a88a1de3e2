// BuildIndex: its memory from the input's pages, the message naming the
// indexed attributes, the merge of the instances' key statistics, and the
// build through the factory of a data server of this process, whose
// indexes hold what row-by-row upkeep gives them.
#include "load/build_index.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "ascii_reader.h"
#include "client_desc.h"
#include "data_source.h"
#include "framework/plan_placeholders.h"
#include "indexed_relations.h"
#include "integer_adt.h"
#include "interface/scan_index.h"
#include "load/load_file.h"
#include "local/local_ops.h"
#include "local/operator_factory.h"
#include "probe_operators.h"
#include "relation_world.h"
#include "session_fakes.h"
#include "text_adt.h"
#include "text_types.h"
#include "valise.h"
#include "w_endian.h"

namespace {

using operators_testing::IndexedRelations;
using operators_testing::placementOf;
using operators_testing::RelationWorld;

// Checks useMem on both sides of the maximum, and that what is granted and what is left of the
// offer add up to the offer.
TEST(BuildIndexMemory, PagesFollowTheInputsPages) {
  struct Case {
    uint32_t pages;
    unsigned min, max;
    unsigned offer;
    MemAlloc::AllocType mode;
    unsigned granted;
  };
  // With 100 pages the offers 101 and 100 sit on either side of the switch between the modes. 99
  // pages show the root cut down to 9, and 0 and 4 pages show the floor of 3.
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
    // useMem lowers its argument in place, so it works on a copy and the case keeps the offer for
    // the last comparison.
    unsigned offer = c.offer;
    op.useMem(offer);
    EXPECT_EQ(op.opGrant.allocation, c.mode);
    EXPECT_EQ(op.opGrant.memAmount, c.granted);
    EXPECT_EQ(op.getMemUsage(), c.granted);
    EXPECT_EQ(offer, c.offer - c.granted);
  }
}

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
    // Only b and d, at positions 1 and 3, have an index, so a position in the message cannot be
    // mistaken for a running number of the indexes, which would be 0 and 1.
    rels.indexes = {{{"R", "b"}, "R_B"}, {{"R", "d"}, "R_D"}};
    session.catObj = &rels;
  }
  // The message of a build with selector over R, from its opcode on.
  int packed(int selector, Valise& v, stats_entry_t& seen) {
    // A failed ASSERT leaves just the lambda; rc then stays -1, which matches none of the codes
    // the tests expect.
    int rc = -1;
    session_testing::run_session(session, [&](tarvthread_t&) {
      auto* heap = new HeapFile;
      heap->outputName = "R";
      BuildIndex op;
      ASSERT_EQ(op.initialize(heap, selector, OptimizerEstimates()), 0);
      EXPECT_STREQ(op.outputName, "R");
      rc = op.pack(v);
      // Copied while op is alive, because the entry is reached through the operator and op ends
      // with the lambda.
      if (rc == 0) seen = *op.statsEntry();
    });
    return rc;
  }

  FakeCatalog types;
  IndexedRelations rels{types};
  ClientDesc session{-1};
};

// Reads the message back item by item in the order pack writes it, and compares the statistics
// entry with the same positions.
TEST_F(BuildIndexMessage, EveryIndexOrTheSelectedOneIsNamedByItsPosition) {
  struct Case {
    int selector;
    std::vector<int32_t> positions;
  };
  // The selector is an attribute position, not the number of an index: 3 picks d, the second of
  // the two indexes.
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
      // The records of b and d both carry their index whatever the selector is; the choice is made
      // by the positions block alone.
      EXPECT_EQ(a.idx.myType() != IndexRec::NoIndex, i == 1 || i == 3) << i;
    }
    in.unpackAnInt(n);
    const void* p = nullptr;
    uint32_t bytes = 0;
    in.unpackAPointer(p, bytes);
    ASSERT_EQ(n, static_cast<int32_t>(c.positions.size()));
    // The loop below loads one value per expected position, so the block's size has to be asserted
    // before it.
    ASSERT_EQ(bytes, 4 * c.positions.size());
    for (size_t j = 0; j < c.positions.size(); ++j)
      EXPECT_EQ(static_cast<int32_t>(w_be::load32(static_cast<const uint8_t*>(p) + 4 * j)),
                c.positions[j]);
    EXPECT_EQ(in.error(), 0);
    // Nothing follows the positions here, as the grants are written by packAdditionalInfo and not
    // by pack.
    EXPECT_EQ(in.remaining(), 0u);
  }
}

TEST_F(BuildIndexMessage, ASelectorWithoutAnIndexIsRefusedWithNothingPacked) {
  // Positions 0 and 2 exist but have no index, and 7 lies beyond the four attributes; pack treats
  // them alike, since none of them matches an indexed attribute.
  for (int selector : {0, 2, 7}) {
    Valise v;
    stats_entry_t seen;
    EXPECT_EQ(packed(selector, v, seen), tarvATTR_NOT_FOUND) << selector;
    EXPECT_EQ(v.size(), 0u);
  }
}

// The operator grant is the last of three blocks, so reading it back right also shows that
// packAdditionalInfo and unpackMemAllocation agree on the number and order of the grants.
TEST_F(BuildIndexMessage, TheGrantsStandForTheCommonPart) {
  BuildIndex op;
  op.estimates.input0Pages = 100;
  // One more than the 100 input pages, the smallest offer that is granted in mode MAX.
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
// Fills the four arrays by hand, as execute would after a build, and lets the real end write them,
// so the merge tests follow the reply format without spelling it out.
std::vector<uint8_t> replyOf(const Report& r) {
  BuildIndex op;
  op.numIndexes = static_cast<unsigned>(r.unique.size());
  op.indexUnivs = r.boxes;
  op.indexUnis = r.unique;
  op.indexMins = r.mins;
  op.indexMaxs = r.maxs;
  Valise v;
  EXPECT_EQ(op.end(v), 0);
  // The bytes are copied out because the Valise ends with this function.
  return std::vector<uint8_t>(v.data(), v.data() + v.size());
}
MinMaxVal integer(int v) {
  MinMaxVal m;
  m.Set(v);
  return m;
}
// The double argument makes this a value of kind eDouble, so real(0.0) and integer(0) differ in
// kind though both are zero.
MinMaxVal real(double v) {
  MinMaxVal m;
  m.Set(v);
  return m;
}

TEST(BuildIndexStats, TheInstancesMergeIntoTheEntry) {
  ClientDesc session(-1);
  session_testing::run_session(session, [&](tarvthread_t&) {
    BuildIndex op;
    // Four instances: collectStats compares its count of replies with this placement, queues at
    // the fourth and would refuse a fifth.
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
    // The INT minima 5, -2 and 9 merge to -2 and the maxima 8, 7 and 9 to 9. The second reply is
    // passed over for want of keys. In the last one the REAL index has no key, so its 0.0 must not
    // displace the minimum 0.25.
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
      // The flag is set on each call, yet the entry is queued once: the reply count has to reach
      // the placement's as well.
      ASSERT_EQ(op.collectStats(in, true), 0);
      EXPECT_EQ(in.remaining(), 0u);
    }
    ASSERT_EQ(session.stats_queue.size(), 1u);
    // Handing the entry over leaves the operator without one, so the merged values are read from
    // the queue.
    EXPECT_EQ(op.statsEntry(), nullptr);
    const stats_entry_t& e = *session.stats_queue.front();
    EXPECT_EQ(e.updateMins[0], integer(-2));
    EXPECT_EQ(e.updateMaxs[0], integer(9));
    EXPECT_EQ(e.updateMins[1], real(0.25));
    EXPECT_EQ(e.updateMaxs[1], real(2.5));
    // The first sum is 3 + 0 + 2147483647 + 1, beyond 32 bits and held at the top; the others are
    // 2 + 1, 5 + 4 + 2 and 1 + 2.
    EXPECT_EQ(e.updateUnis, (std::vector<int32_t>{INT32_MAX, 3, 11, 3}))
        << "summed, held at the top of the range";
    EXPECT_EQ(e.updateUnivs[3], TarvRectangle(-3, 0, 4, 9));
    // Nothing takes entries off the queue in this test, so it deletes the one it finds there.
    delete session.stats_queue.front();
    session.stats_queue.clear();
  });
}

// Covers the case in which the first reply's zeros are never replaced, since no instance reports a
// key.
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
      // Each call lacks one of the two conditions for queueing: the first has the flag but is one
      // reply of two, the second completes the count without the flag.
      ASSERT_EQ(op.collectStats(in, i == 1 ? false : true), 0);
    }
    // The last flag not set: the entry stays.
    ASSERT_NE(op.statsEntry(), nullptr);
    EXPECT_TRUE(session.stats_queue.empty());
    EXPECT_EQ(s->updateMins[0], integer(0));
    EXPECT_EQ(s->updateMins[1], real(0.0));
    // The kind is checked on its own, so that a REAL index cannot end with an integer zero.
    EXPECT_EQ(s->updateMins[1].kind, MinMaxVal::eDouble);
    EXPECT_EQ(s->updateUnis, (std::vector<int32_t>{0, 0}));
    // Cut replies and one beyond the instances are refused.
    Valise extra(bytes.data(), static_cast<uint32_t>(bytes.size()), Valise::Source::received);
    // A third reply for two instances is turned away by the count before any of it is read,
    // although its bytes are well formed.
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
    // The cuts run from an empty reply to one that lacks its last 4 bytes; the whole reply is left
    // out because it would be accepted.
    for (size_t cut = 0; cut < bytes.size(); cut += 4) {
      Valise in(bytes.data(), static_cast<uint32_t>(cut), Valise::Source::received);
      EXPECT_NE(op.collectStats(in, true), 0) << cut;
      // Counting a cut reply would spoil the rounds that follow: with a single instance, the next
      // one would be refused for its number and not for its cut.
      EXPECT_EQ(op.repliesReceived, 0u);
    }
  });
}

// Every entry of the named indexes of disk 0 as its key and element bytes,
// sorted; "!" and the error for an index that cannot be read.
std::map<std::string, std::vector<std::string>>& entriesSeen() {
  // Shared by the test and by EntryLook::start, which can fill it because the data server runs in
  // this process.
  static std::map<std::string, std::vector<std::string>> s;
  return s;
}

// The R-trees are the polygon attribute's, whose names end in "_p".
int readEntries(const std::string& name, std::vector<std::string>& out) {
  stid_t index;
  if (int e = LocalOps::mine().fnameToFid(name.c_str(), index)) return e;
  char key[1100], el[64];
  // The length test keeps the subtraction in range. The R-tree needs a scan of its own, by overlap
  // with a box instead of by key range.
  if (name.size() > 2 && name.compare(name.size() - 2, 2, "_p") == 0) {
    // The box reaches 2 to the power 30 each way, so it overlaps the small triangles of addRows,
    // whose coordinates stay below 100.
    const TarvRectangle all(-(1 << 30), -(1 << 30), 1 << 30, 1 << 30);
    scan_rt_i scan(index, nbox_t::t_overlap, all, true, smlevel_0::t_cc_none);
    for (;;) {
      nbox_t box(2);
      // Passed in as the buffer's capacity and returned as the element's length, so it is set anew
      // each round; otherwise a short element would limit the next one.
      uint32_t elen = sizeof el;
      bool eof = false;
      if (scan.next(box, el, elen, eof).is_error()) return tarvSM_ERROR;
      if (eof) break;
      out.push_back(std::string(box.kval(), static_cast<size_t>(box.klen())) + "|" +
                    std::string(el, elen));
    }
  } else {
    // Both ends are open to infinity, so the scan visits the whole index.
    scan_index_i scan(index, smlevel_0::ge, cvec_t::neg_inf, smlevel_0::le, cvec_t::pos_inf, true,
                      smlevel_0::t_cc_none);
    for (;;) {
      bool eof = false;
      // next moves the cursor and curr reads at it, so the end has to be tested between the two.
      if (scan.next(eof).is_error()) return tarvSM_ERROR;
      if (eof) break;
      vec_t k(key, sizeof key), e(el, sizeof el);
      uint32_t klen = sizeof key, elen = sizeof el;
      if (scan.curr(&k, klen, &e, elen).is_error()) return tarvSM_ERROR;
      out.push_back(std::string(key, klen) + "|" + std::string(el, elen));
    }
  }
  // Sorted so that a comparison of two indexes depends on what they hold and not on the order in
  // which a scan meets it, which for an R-tree follows the tree's shape.
  std::sort(out.begin(), out.end());
  return 0;
}

// SCAN lent: reads the entries of the named indexes in the session's
// transaction.
class EntryLook : public RealOperator {
 public:
  int numOfInputs() const override { return 0; }
  tarv_op_t::OpCode myOpCode() const override { return tarv_op_t::SCAN; }
  int collectStats(Valise&, bool) override { return 0; }
  // Only the names travel in the message; the entries come back through entriesSeen and not
  // through the reply, which collectStats ignores.
  int pack(Valise& v) override {
    v.packAnInt(myOpCode());
    v.packAnInt(static_cast<int32_t>(names.size()));
    for (const std::string& n : names) v.packAString(n.c_str());
    return 0;
  }
  // Reads from after the opcode, as BuildIndex::start does.
  int start(Valise& v) override {
    int32_t n = 0;
    v.unpackAnInt(n);
    for (int32_t i = 0; i < n; ++i) {
      const char* name = nullptr;
      v.unpackAString(name);
      // The count is taken from the message unchecked, so a missing name is what ends the loop
      // when the message is too short.
      if (name == nullptr) return tarvCORRUPT_ARG_DATA;
      std::vector<std::string>& out = entriesSeen()[name];
      out.clear();
      // The marker replaces whatever was read before the failure, so a scan that broke off cannot
      // pass for a shorter index.
      if (int e = readEntries(name, out)) out = {"!" + std::to_string(e)};
    }
    return 0;
  }
  std::vector<std::string> names;
};

class BuildIndexRun : public TupleTest {
 protected:
  void SetUp() override {
    useTextTypes();
    TupleTest::SetUp();
    using T = AdtInfo;
    rels.add("T",
             {{"i", T::_Int4Adt, true},
              {"r", T::_RealAdt, true},
              {"s", T::_StringAdt, true},
              {"p", T::_ClosedPolygonAdt, true},
              {"w", T::_TextAdt, true},
              {"n", T::_Int4Adt, true}},
             1);
    // Five of the six attributes are indexed; n stays without an index, so the build has an
    // attribute to pass over.
    for (const char* a : {"i", "r", "s", "p", "w"}) rels.indexes[{"T", a}] = std::string("T_") + a;
    for (AttrRec a : rels.attrsOf("T")) {
      // The loop variable is a copy that getAttrRec fills again by name; addRows later decides by
      // the index record kept in it.
      ASSERT_EQ(rels.getAttrRec("T", a.attrId, a), 0);
      attrs.push_back(a);
    }
  }

  // Rows first..first+count-1 of T: negative INTs, REALs, 50-byte
  // STRINGs, triangles, and texts of repeated words. With upkeep, each row
  // is stored with its entries in the indexes "db.M_<attribute>".
  void addRows(RelationWorld& w, int first, int count, bool upkeep) {
    w.inXct([&](bpthread_t&) {
      const LocalOps ops(w.harness.world.rt, 0);
      stid_t file;
      // The relation's file is made by the first call that finds none, so a further call adds its
      // rows to the same file.
      if (ops.fnameToFid("db.T", file) != 0) {
        ASSERT_EQ(ops.createFile("db.T", file, false, false), 0);
      }
      // An attribute without an index keeps the null store id, so the array stays parallel to
      // attrs.
      std::vector<stid_t> indexes(attrs.size(), stid_t::null);
      std::vector<AttrRec> used = attrs;
      for (size_t k = 0; k < attrs.size(); ++k) {
        if (attrs[k].idx.myType() == IndexRec::NoIndex) continue;
        if (!upkeep) {
          // Blanked in the copy alone: insertTuple then sees no index to keep up, while attrs
          // still tells which attributes are indexed.
          used[k].idx.type = IndexRec::NoIndex;
          continue;
        }
        // The indexes kept row by row have names of their own, so the build, which removes and
        // makes the T_ stores, leaves them alone for the comparison.
        const std::string name = std::string("db.M_") + attrs[k].name;
        if (ops.fnameToFid(name.c_str(), indexes[k]) != 0) {
          ASSERT_EQ(ops.createIndex(name.c_str(), attrs[k].type, indexes[k]), 0);
        }
      }
      const char* const words[] = {"apple", "pear", "plum", "fig"};
      for (int n = first; n < first + count; ++n) {
        // Row 39 gives -39007, 16.25, a string ending in 100039 and the triangle (39,0), (44,0),
        // (39,5). The strings share their first 44 characters, so their order rests on the last
        // six.
        const std::string texts[] = {
            std::to_string(-1000 * n - 7),
            std::to_string(n * 0.5 - 3.25),
            "\"" + std::string(44, 'x') + std::to_string(100000 + n) + "\"",
            std::to_string(n) + " 0," + std::to_string(n + 5) + " 0," + std::to_string(n) + " " +
                std::to_string(n % 7 + 1),
            std::string(words[n % 4]) + " " + words[(n + 1) % 4] + " " + words[n % 4],
            std::to_string(n)};
        // values owns the attributes until the row is stored; raw lists the same objects as plain
        // pointers for buildTupleData.
        std::vector<std::unique_ptr<baseAdt>> values;
        std::vector<baseAdt*> raw;
        for (size_t k = 0; k < attrs.size(); ++k) {
          baseAdt* v = nullptr;
          ASSERT_EQ(tarvAdtInfo.getInstance(attrs[k].type, v), 0);
          values.emplace_back(v);
          auto* text = dynamic_cast<TextAdt*>(v);
          if (text == nullptr) {
            AsciiReader reader(texts[k].c_str());
            ASSERT_EQ(v->adtAsciiToMem(reader), 0) << texts[k];
          } else {
            // A text is read as the list of its characters.
            std::string list = "<";
            // The word fig becomes the list <f, i, g>; a blank is written as its octal code 040,
            // which is 32.
            for (size_t i = 0; i < texts[k].size(); ++i) {
              if (i > 0) list += ", ";
              list += texts[k][i] == ' ' ? std::string("\\040") : std::string(1, texts[k][i]);
            }
            list += ">";
            std::istringstream in(list);
            AsciiReader reader(in);
            reader.set_delimiter_scheme(&AsciiStream::tarv_string);
            ASSERT_EQ(v->adtAsciiToMem(reader), 0) << list;
            // The distinct words are worked out here, so this precedes elementCount. Row 0 reads
            // apple pear apple: three words, two of them distinct.
            ASSERT_EQ(text->BuildInternalIndex(), 0);
            ASSERT_EQ(text->elementCount(), 2u) << texts[k];
          }
          raw.push_back(v);
        }
        Tuple t;
        ASSERT_EQ(t.buildTupleData(static_cast<int32_t>(attrs.size()), used.data(), raw.data(),
                                   rels.rec("T").fixedObjLen, true),
                  0);
        // Stores the row and, where the records in used still name an index, adds its entries to
        // the stores listed in indexes.
        ASSERT_EQ(RealOperator::insertTuple(file, static_cast<int>(attrs.size()), used.data(),
                                            indexes.data(), t),
                  0)
            << BaseErrorManager::MyErrorManager()->GetInternalErrorString();
      }
    });
  }
  operators_testing::run_result_t build(RelationWorld& w, int selector) {
    auto* heap = new HeapFile;
    heap->outputName = "T";
    heap->setPlacement(placementOf({{0}}));
    heap->setOutputInfo(SplitPolicy(), placementOf({{0}}), true);
    BuildIndex op;
    OptimizerEstimates e;
    // 16 pages put the maximum at 17, so the offer of 100 below is granted as MAX with 16 pages.
    e.input0Pages = 16;
    // EXPECT and not ASSERT, because an ASSERT cannot return from a function that has a result.
    EXPECT_EQ(op.initialize(heap, selector, e), 0);
    op.setPlacement(placementOf({{0}}));
    unsigned offer = 100;
    op.useMem(offer);
    return w.run(op);
  }
  std::map<std::string, std::vector<std::string>> entries(RelationWorld& w,
                                                          std::vector<std::string> names) {
    entriesSeen().clear();
    // Lends the SCAN opcode to EntryLook for this one run; the maker found before is put back
    // afterwards, so that later plans get the usual operator.
    const OperatorMaker before =
        setOperatorMaker(tarv_op_t::SCAN, [] { return static_cast<RealOperator*>(new EntryLook); });
    EntryLook look;
    look.names = std::move(names);
    look.setPlacement(placementOf({{0}}));
    // An EXPECT lets a failed run go on to the line that restores the maker.
    EXPECT_EQ(w.run(look).wait, 0);
    (void)setOperatorMaker(tarv_op_t::SCAN, before);
    return entriesSeen();
  }

  FakeCatalog types;
  IndexedRelations rels{types};
  std::vector<AttrRec> attrs;
};

TEST_F(BuildIndexRun, TheBuiltIndexesHoldWhatRowByRowUpkeepGivesThem) {
  RelationWorld w(1, 1);
  w.session.catObj = &rels;
  // With upkeep the rows fill the M_ indexes only; the T_ indexes come from the build alone.
  addRows(w, 0, 40, true);
  const auto r = build(w, -1);
  ASSERT_EQ(r.wait, 0) << r.errorText;
  for (const char* a : {"i", "r", "s", "p", "w"}) {
    SCOPED_TRACE(a);
    const std::string built = std::string("db.T_") + a, kept = std::string("db.M_") + a;
    const auto seen = entries(w, {built, kept});
    ASSERT_EQ(seen.count(built), 1u);
    // Two empty indexes would compare equal, so the built one must hold something first.
    EXPECT_FALSE(seen.at(built).empty());
    EXPECT_EQ(seen.at(built), seen.at(kept));
    // One entry per row; the text one per distinct word (two) of each row.
    EXPECT_EQ(seen.at(built).size(), std::strcmp(a, "w") == 0 ? 80u : 40u);
  }
  ASSERT_EQ(w.session.stats_queue.size(), 1u);
  const stats_entry_t& s = *w.session.stats_queue.front();
  // Position 5, the attribute n, is absent because it has no index.
  EXPECT_EQ(s.indexedAttrs, (std::vector<int32_t>{0, 1, 2, 3, 4}));
  // The smallest value is row 39's, -1000 * 39 - 7, and the largest is row 0's, -7.
  EXPECT_EQ(s.updateMins[0], integer(-39007));
  EXPECT_EQ(s.updateMaxs[0], integer(-7));
  EXPECT_EQ(s.updateMins[1], real(-3.25));
  // Row 39 gives 39 * 0.5 - 3.25 = 16.25; row 0 gives the minimum -3.25.
  EXPECT_EQ(s.updateMaxs[1], real(16.25));
  EXPECT_EQ(s.updateUnis[0], 40);
  EXPECT_EQ(s.updateUnis[4], 4) << "four distinct words";
  // The boxes of the 40 triangles joined: x runs from 0 to 39 + 5 = 44, and y from 0 to the
  // greatest height, 6 + 1 = 7.
  EXPECT_EQ(s.updateUnivs[3], TarvRectangle(0, 0, 44, 7));
  for (stats_entry_t* e : w.session.stats_queue) delete e;
  w.session.stats_queue.clear();
}

TEST_F(BuildIndexRun, ALoadAndBuildTwiceInOneTransactionIndexesEveryRow) {
  rels.add("U", {{"a", AdtInfo::_Int4Adt, true}, {"b", AdtInfo::_Int4Adt, true}}, 2);
  rels.indexes[{"U", "a"}] = "U_A";
  // The data root, removed however the test ends.
  struct Root {
    // mkdtemp writes the name it chose over the X's; on failure the path stays empty, which the
    // assertion after the declaration catches.
    Root() {
      char pattern[] = "/tmp/tarv_buildindex_XXXXXX";
      if (mkdtemp(pattern) != nullptr) path = pattern;
    }
    // The data root is unset before its directory goes. The object is declared ahead of the world
    // w, so it is destroyed after it and the directory outlasts the servers' work.
    ~Root() {
      (void)DataFiles::setRoot(nullptr);
      if (!path.empty()) std::filesystem::remove_all(path);
    }
    std::string path;
  } made;
  ASSERT_FALSE(made.path.empty());
  const std::string& root = made.path;
  ASSERT_EQ(DataFiles::setRoot(root.c_str()), 0);
  constexpr int kRows = 25;
  {
    std::ofstream f(root + "/rows");
    // Each row is two lines, -n for a and n for b, and a blank line ends it.
    for (int n = 0; n < kRows; ++n) f << -n << "\n" << n << "\n\n";
  }
  RelationWorld w(1, 1);
  w.session.catObj = &rels;
  // The second round loads the same file again, so U holds 50 rows when its index is built for the
  // second time, with the store of the first build already there.
  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE(round);
    const char_array_t files[] = {char_array_t("rows", "")};
    LoadFile load;
    ASSERT_EQ(load.initialize(char_array_t("U", ""), 1, files), 0);
    load.setPlacement(placementOf({{0}}));
    load.setOutputInfo(SplitPolicy(), placementOf({{0}}), true);
    const auto l = w.run(load);
    ASSERT_EQ(l.wait, 0) << l.errorText;
    auto* heap = new HeapFile;
    heap->outputName = "U";
    BuildIndex op;
    // With default estimates the build depends on no particular page count from the catalog.
    ASSERT_EQ(op.initialize(heap, -1, OptimizerEstimates()), 0);
    op.setPlacement(placementOf({{0}}));
    unsigned offer = 10;
    op.useMem(offer);
    const auto r = w.run(op);
    ASSERT_EQ(r.wait, 0) << r.errorText;
    // 25 entries and then 50: more in the second round would mean that entries of the first build
    // were left in the index, and fewer that rows were missed.
    EXPECT_EQ(entries(w, {"db.U_A"}).at("db.U_A").size(), static_cast<size_t>(round * kRows));
  }
  // The queue is not emptied between the rounds, so whatever both of them left is deleted here.
  for (stats_entry_t* e : w.session.stats_queue) delete e;
  w.session.stats_queue.clear();
}

// No rows are added, so the file db.T does not exist and start fails at its lookup. The
// coordinator sees the general server error, and the store's name comes through in the text.
TEST_F(BuildIndexRun, AMissingRelationFailsTheInstance) {
  RelationWorld w(1, 1);
  w.session.catObj = &rels;
  const auto r = build(w, -1);
  EXPECT_EQ(r.wait, tarvLOCAL_SERVER_ERR);
  EXPECT_NE(r.errorText.find("db.T"), std::string::npos) << r.errorText;
}

}  // namespace

namespace {

// Every cut of a message before its grants is refused with 45, before any
// store is looked at.
TEST_F(BuildIndexMessage, ACutMessageIsRefusedBeforeAnythingIsDone) {
  Valise v;
  stats_entry_t seen;
  ASSERT_EQ(packed(-1, v, seen), 0);
  session_testing::run_session(session, [&](tarvthread_t&) {
    // start is given the message without its 4-byte opcode, so the first cut leaves it nothing at
    // all and the last lacks the final 4 bytes of the positions.
    for (uint32_t cut = 4; cut < v.size(); cut += 4) {
      Valise in(v.data() + 4, cut - 4, Valise::Source::received);
      // A new operator for each cut, so nothing unpacked from a shorter message carries over to
      // the next.
      BuildIndex op;
      EXPECT_EQ(op.start(in), tarvCORRUPT_ARG_DATA) << cut;
    }
  });
}

}  // namespace
