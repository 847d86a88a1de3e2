// TarvSort through the factory of a data server of this process: every
// disk's part sorted on the single-key and the multi-key paths, directions
// and nulls, duplicates, an empty input, the refused key type, the result
// in place of the relation, a system view's copy, a broken message, and
// the memory bounds on the coordinator.
#include "sortagg/tarv_sort.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "framework/plan_placeholders.h"
#include "integer_adt.h"
#include "interface/sm.h"
#include "local/local_ops.h"
#include "local/operator_factory.h"
#include "probe_operators.h"
#include "real_adt.h"
// The tuple layer's fixture, not the catalog's of the same name.
#include "../../tuples/testing/relation_fixture.h"
#include "relation_world.h"
#include "store_lookup.h"
#include "string_adt.h"
#include "volume_look.h"

namespace {

using operators_testing::placementOf;
using operators_testing::RecordBytes;
using operators_testing::RelationWorld;
using T = AdtInfo;

// Builds tuples with row(), stores them per disk, sorts them and reads the results back to compare
// order, contents and store property. sortOf() prepares the operator, run() executes it in a
// RelationWorld, and read() looks at one disk's outcome under the full name, such as "db.OUT". The
// session's catObj has to point at this catalog before a sort runs or packs, since the attribute
// types come from here. Those types choose the path: a is not null and sorts on the single-key
// path, while b is nullable and sorts on the multi-key path even when it is the only key.
class SortRelations : public FakeRelations {
 public:
  using FakeRelations::FakeRelations;
  using FakeRelations::getAttrRec;
  // This name prefixes the stored files, hence "db.R", and is the first name in a packed sort
  // message.
  const char* name() const override { return "db"; }
  // Attribute t is laid out as a string but typed TEXT, a type with no
  // order of its own.
  int getAttrRec(const char* relation, const char* attribute, AttrRec& rec) override {
    // A failed lookup leaves before rec is touched, so an unknown attribute keeps its own error
    // code, which the pack test expects back.
    if (int e = FakeRelations::getAttrRec(relation, attribute, rec)) return e;
    if (std::string(attribute) == "t") rec.type = AdtInfo::AttrType(T::_TextAdt);
    return 0;
  }
};

class TarvSortTest : public TupleTest {
 protected:
  void SetUp() override {
    TupleTest::SetUp();
    // The flag after each type says not null. Attribute order matters: row() fills its array of
    // values by position in this list.
    rels.add("R",
             {{"a", T::_Int4Adt, true},
              {"b", T::_Int4Adt, false},
              {"s", T::_StringAdt, false},
              {"t", T::_StringAdt, true},
              {"r", T::_RealAdt, true}},
             1);
    // No test stores a file for this view; its row comes from the sort's own reading of the view.
    rels.add("SYS_V_NODE_TIME",
             {{"node_id", T::_Int4Adt, true},
              {"now", T::_TimestampAdt, true},
              {"notes", T::_StringAdt, true}},
             2);
  }
  // read() lends the SCAN code to a StoreLookup. Clearing that factory entry keeps a maker from
  // one test out of the next.
  void TearDown() override {
    (void)setOperatorMaker(tarv_op_t::SCAN, nullptr);
    TupleTest::TearDown();
  }

  // A stored tuple of R; b < 0 is a null b, s null a null s.
  RecordBytes row(int32_t a, int32_t b, const char* s = "s", double r = 0.0) {
    const std::vector<AttrRec>& attrs = rels.attrsOf("R");
    Int4Adt va(a), vb(b);
    StringAdt vs(s != nullptr ? s : ""), vt("t");
    RealAdt vr(r);
    auto nb = nullOf(T::_Int4Adt);
    auto ns = nullOf(T::_StringAdt);
    // A null is passed as a null object of the attribute's type, not as a null pointer. nb and ns
    // own those objects, so they must live until buildTupleData() has read them.
    baseAdt* values[5] = {&va, b < 0 ? nb.get() : &vb, s == nullptr ? ns.get() : &vs, &vt, &vr};
    Tuple t;
    EXPECT_EQ(t.buildTupleData(5, attrs.data(), values, rels.rec("R").fixedObjLen, true), 0);
    // The bytes are copied out because the tuple's body does not outlive t.
    return RecordBytes(t.body(), t.body() + t.length());
  }
  AttrRec attr(const char* relation, const char* name) {
    AttrRec a;
    EXPECT_EQ(rels.getAttrRec(relation, name, a), 0);
    return a;
  }
  std::string column(const RecordBytes& r, const char* name) {
    const AttrRec a = attr("R", name);
    // The tuple reads from this buffer, so the copy has to stay alive until the value has been
    // extracted.
    Bytes copy(r.begin(), r.end());
    Tuple t;
    t.setData(copy.data(), static_cast<uint32_t>(copy.size()));
    auto v = make(a.type.baseType());
    EXPECT_EQ(
        t.getAttribute(
            v.get(), AttrPredExpr(a.offset, a.length, a.attrId, a.length == -1, true, a.isNotNull),
            false),
        0);
    // Null is tested before any conversion, as a null has no value to print. After this, whatever
    // is not a string is read as an integer, so the helper serves a, b and s but not t or r.
    if (v->isNull()) return "null";
    if (a.type == T::_StringAdt) return strOf(v.get());
    return std::to_string(intOf(v.get()));
  }
  std::vector<std::string> columnOf(const std::vector<RecordBytes>& rows, const char* name) {
    std::vector<std::string> out;
    for (const RecordBytes& r : rows) out.push_back(column(r, name));
    return out;
  }

  // A sort of relation in (stored on the given disks) on keys into out.
  std::unique_ptr<TarvSort> sortOf(const char* in,
                                   const std::vector<std::pair<const char*, bool>>& keys,
                                   const char* out, const std::vector<int>& disks,
                                   bool eliminate = false, bool inPlace = false,
                                   bool temporary = false) {
    // One inner list means one node, holding the given disks.
    const Placement p = placementOf({disks});
    auto* heap = new HeapFile;
    heap->outputName = in;
    heap->setPlacement(p);
    heap->setOutputInfo(SplitPolicy(), p, true);
    std::vector<char_array_t> names(keys.size());
    // A plain array is used because a vector<bool> cannot supply a bool pointer. The extra element
    // keeps it from being empty in the test that passes no keys.
    std::unique_ptr<bool[]> up(new bool[keys.size() + 1]);
    for (size_t i = 0; i < keys.size(); ++i) {
      names[i] = keys[i].first;
      up[i] = keys[i].second;
    }
    auto s = std::make_unique<TarvSort>();
    // Attribute names are not checked here: an unknown one still initializes with 0 and fails only
    // in pack().
    EXPECT_EQ(s->initialize(heap, names.data(), static_cast<unsigned>(keys.size()), up.get(),
                            eliminate, out, ProjList(), inPlace, temporary, OptimizerEstimates()),
              0);
    s->setPlacement(p);
    s->setOutputInfo(SplitPolicy(), p, true);
    // useMem() takes the offer by reference and subtracts what it grants itself, so a variable is
    // needed.
    unsigned offer = 8;
    s->useMem(offer);
    return s;
  }
  // Runs op; its statistics entries are dropped.
  operators_testing::run_result_t run(RelationWorld& w, RealOperator& op) {
    // The queue's entries belong to the caller and are deleted here. A test that wants to inspect
    // them calls w.run() directly instead.
    const auto r = w.run(op);
    for (stats_entry_t* s : w.session.stats_queue) delete s;
    w.session.stats_queue.clear();
    return r;
  }
  // The -1 defaults mean that no lookup was recorded, which stays distinct from 0 for a store that
  // was found and from an error code.
  struct FileSeen {
    int found = -1;
    int property = -1;
    std::vector<RecordBytes> records;
  };
  FileSeen read(RelationWorld& w, int disk, const char* name) {
    // Both logs are shared by all lookups, so they are emptied first; otherwise an earlier read of
    // the same disk and name could answer for this one.
    operators_testing::storesSeen().clear();
    operators_testing::recordsSeen().clear();
    // The lookup travels under SCAN's operation code, and the loan ends with this scope, after the
    // run.
    operators_testing::LendCode lend(tarv_op_t::SCAN);
    operators_testing::StoreLookup look;
    look.names = {name};
    look.readRecords = true;
    look.setPlacement(placementOf({{disk}}));
    EXPECT_EQ(w.run(look).wait, 0);
    FileSeen f;
    const auto it = operators_testing::storesSeen().find({disk, name});
    if (it != operators_testing::storesSeen().end()) {
      f.found = it->second.first;
      f.property = it->second.second;
    }
    // Indexing creates an empty entry when nothing was recorded, so a missing store yields no
    // records rather than a failure.
    f.records = operators_testing::recordsSeen()[{disk, name}];
    return f;
  }
  FakeCatalog types;
  SortRelations rels{types};
};

TEST(TarvSortMemory, BoundsAndGrantsFollowTheInputsEstimatedPages) {
  struct Case {
    uint32_t e4;
    unsigned min, max;
    unsigned offer;
    MemAlloc::AllocType kind;
    unsigned pages;
  };
  // The maximum is the estimate plus one and the minimum the whole part of its square root plus
  // one, neither below 3: 99 pages give 9 + 1 = 10 and 100. An offer that reaches the maximum is a
  // MAX grant but takes only the estimated pages, so 101 offered for 100 pages leaves 1. A smaller
  // offer is taken whole as HYBRID, even 0, which lies below the minimum.
  const Case cases[] = {
      {0, 3, 3, 10, MemAlloc::MAX, 0},         {1, 3, 3, 2, MemAlloc::HYBRID, 2},
      {2, 3, 3, 3, MemAlloc::MAX, 2},          {100, 11, 101, 50, MemAlloc::HYBRID, 50},
      {100, 11, 101, 101, MemAlloc::MAX, 100}, {100, 11, 101, 500, MemAlloc::MAX, 100},
      {99, 10, 100, 0, MemAlloc::HYBRID, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.e4 << " offered " << c.offer);
    TarvSort s;
    s.estimates.input0Pages = c.e4;
    EXPECT_EQ(s.findMinMem(), c.min);
    EXPECT_EQ(s.findMaxMem(), c.max);
    unsigned offer = c.offer;
    s.useMem(offer);
    EXPECT_EQ(s.opGrant.allocation, c.kind);
    EXPECT_EQ(s.opGrant.memAmount, c.pages);
    EXPECT_EQ(s.getMemUsage(), c.pages);
    EXPECT_EQ(offer, c.offer - c.pages);
  }
}

TEST_F(TarvSortTest, ANotNullIntSortsAscendingAndDescendingOnEveryDisk) {
  for (int disks : {1, 3}) {
    SCOPED_TRACE(disks);
    RelationWorld w(disks, 1);
    w.session.catObj = &rels;
    std::vector<int> all;
    std::vector<std::vector<RecordBytes>> parts(static_cast<size_t>(disks));
    for (int d = 0; d < disks; ++d) {
      all.push_back(d);
      // 37 and 23 share no factor, so the first 23 rows take every key from -5 to 17 once, out of
      // order, and the other 17 repeat some of them. For disk 0 the keys begin -5, 9, 0. The d *
      // 11 shifts the sequence per disk, and b = i keeps the rows of a disk distinct.
      for (int i = 0; i < 40; ++i) parts[d].push_back(row((i * 37 + d * 11) % 23 - 5, i));
      w.makeFile(d, "db.R", parts[d]);
    }
    // Both directions read the same stored input, so the first sort must leave it intact.
    for (bool up : {true, false}) {
      const char* out = up ? "UP" : "DOWN";
      auto op = sortOf("R", {{"a", up}}, out, all);
      const auto r = run(w, *op);
      ASSERT_EQ(r.wait, 0) << r.errorText;
      for (int d = 0; d < disks; ++d) {
        const FileSeen f = read(w, d, (std::string("db.") + out).c_str());
        EXPECT_EQ(f.found, 0);
        EXPECT_EQ(f.property, smlevel_3::t_regular);
        // Sorting both sides compares contents only and shows that no tuple was lost, repeated or
        // moved to another disk. The order is checked separately below.
        EXPECT_EQ(operators_testing::sortedTexts(f.records),
                  operators_testing::sortedTexts(parts[d]))
            << "each disk's own part";
        std::vector<int> keys;
        for (const RecordBytes& rec : f.records) keys.push_back(std::stoi(column(rec, "a")));
        if (up)
          EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
        else
          EXPECT_TRUE(std::is_sorted(keys.rbegin(), keys.rend()));
      }
    }
  }
}

TEST_F(TarvSortTest, TwoAttributesSortEachInItsDirectionWithNullsLastDescending) {
  RelationWorld w(1, 1);
  w.session.catObj = &rels;
  // The rows with a = 1 carry b values null, 5, 7, 5 and must come out as 7, 5, 5, null. Those
  // with a = 2 carry 1, null, 9 and become 9, 1, null. Null counts as the lowest value, so it ends
  // each descending group.
  w.makeFile(0, "db.R",
             {row(2, 1), row(1, -1), row(1, 5), row(2, -1), row(1, 7), row(2, 9), row(1, 5)});
  auto op = sortOf("R", {{"a", true}, {"b", false}}, "OUT", {0});
  const auto r = run(w, *op);
  ASSERT_EQ(r.wait, 0) << r.errorText;
  const FileSeen f = read(w, 0, "db.OUT");
  EXPECT_EQ(columnOf(f.records, "a"),
            (std::vector<std::string>{"1", "1", "1", "1", "2", "2", "2"}));
  EXPECT_EQ(columnOf(f.records, "b"),
            (std::vector<std::string>{"7", "5", "5", "null", "9", "1", "null"}));
  EXPECT_EQ(f.property, smlevel_3::t_regular);
}

TEST_F(TarvSortTest, DuplicatesGoOnBothPathsWhereverTheyLie) {
  RelationWorld w(1, 1);
  w.session.catObj = &rels;
  const std::vector<RecordBytes> rows = {row(3, 1), row(1, 1), row(3, 2), row(1, 1),
                                         row(3, 1), row(2, 1), row(3, 2)};
  w.makeFile(0, "db.R", rows);
  struct Case {
    const char* key;
    const char* out;
  };
  for (const Case& c : {Case{"a", "SINGLE"}, Case{"b", "MULTI"}}) {
    SCOPED_TRACE(c.key);
    auto op = sortOf("R", {{c.key, true}}, c.out, {0}, true);
    const auto r = run(w, *op);
    ASSERT_EQ(r.wait, 0) << r.errorText;
    const FileSeen f = read(w, 0, (std::string("db.") + c.out).c_str());
    // Whole tuples decide what a duplicate is, not the key: (3,1) and (3,2) both stay although a
    // is equal. Sorting on b is the harder case, since five rows share b = 1 and equal tuples need
    // not end up next to each other. Seven rows become four.
    std::vector<RecordBytes> distinct = {row(1, 1), row(2, 1), row(3, 1), row(3, 2)};
    EXPECT_EQ(operators_testing::sortedTexts(f.records), operators_testing::sortedTexts(distinct));
  }
}

TEST_F(TarvSortTest, TheSortReportsTheTuplesOfItsResultOverAllDisks) {
  // Its count is the statement's row count when the sort ends the plan.
  RelationWorld w(2, 1);
  w.session.catObj = &rels;
  w.makeFile(0, "db.R", {row(3, 1), row(1, 1), row(3, 1), row(2, 1)});
  w.makeFile(1, "db.R", {row(5, 2), row(5, 2), row(4, 2)});
  struct Case {
    const char* key;
    bool eliminate;
    int32_t tuples;
  } cases[] = {{"a", false, 7}, {"b", false, 7}, {"a", true, 5}, {"b", true, 5}};
  // Numbered outputs give each case a store of its own.
  int k = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key) + (c.eliminate ? " without duplicates" : ""));
    const std::string out = "S" + std::to_string(k++);
    auto op = sortOf("R", {{c.key, true}}, out.c_str(), {0, 1}, c.eliminate);
    // The world's own run is used because the fixture's run() would delete the statistics entry
    // checked below.
    const auto r = w.run(*op);
    ASSERT_EQ(r.wait, 0) << r.errorText;
    ASSERT_EQ(w.session.stats_queue.size(), 1u);
    stats_entry_t* e = w.session.stats_queue.front();
    EXPECT_EQ(e->opcode, tarv_op_t::SORT);
    // Disk 0 holds 4 tuples with one repeat and disk 1 holds 3 with one repeat: 4 + 3 = 7 when all
    // are kept, 3 + 2 = 5 without duplicates. One entry carries the sum for both disks.
    EXPECT_EQ(e->updateStats._objCnt, c.tuples);
    EXPECT_GT(e->updateStats._bytesLoaded, 0);
    for (stats_entry_t* s : w.session.stats_queue) delete s;
    w.session.stats_queue.clear();
  }
}

TEST_F(TarvSortTest, AnEmptyInputGivesAnEmptyResultThatStaysTemporary) {
  RelationWorld w(1, 1);
  w.session.catObj = &rels;
  w.makeFile(0, "db.R", {});
  // Key a covers the single-key path and b the multi-key path; each must create the store even
  // with no tuple to write.
  for (const char* key : {"a", "b"}) {
    SCOPED_TRACE(key);
    const std::string out = std::string("T_") + key;
    auto op = sortOf("R", {{key, true}}, out.c_str(), {0}, false, false, true);
    const auto r = run(w, *op);
    ASSERT_EQ(r.wait, 0) << r.errorText;
    const FileSeen f = read(w, 0, ("db." + out).c_str());
    EXPECT_EQ(f.found, 0);
    EXPECT_EQ(f.property, smlevel_3::t_temporary);
    EXPECT_TRUE(f.records.empty());
  }
}

TEST_F(TarvSortTest, ATemporaryOutputStaysTemporaryOnBothPathsAndAnotherBecomesRegular) {
  // A temporary result goes with a restart: neither path makes it regular
  // (which would force its pages).
  RelationWorld w(1, 1);
  w.session.catObj = &rels;
  w.makeFile(0, "db.R", {row(3, 1), row(1, 2), row(2, -1), row(5, 4)});
  struct Case {
    const char* key;
    bool temporary;
    int property;
    // The expected order is that of the key column alone. An ascending sort on b puts the null
    // first, the mirror of its last place when descending.
    std::vector<std::string> order;
  } cases[] = {
      {"a", true, smlevel_3::t_temporary, {"1", "2", "3", "5"}},
      {"b", true, smlevel_3::t_temporary, {"null", "1", "2", "4"}},
      {"a", false, smlevel_3::t_regular, {"1", "2", "3", "5"}},
      {"b", false, smlevel_3::t_regular, {"null", "1", "2", "4"}},
  };
  int k = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key) + (c.temporary ? " temporary" : " regular"));
    const std::string out = "P" + std::to_string(k++);
    auto op = sortOf("R", {{c.key, true}}, out.c_str(), {0}, false, false, c.temporary);
    const auto r = run(w, *op);
    ASSERT_EQ(r.wait, 0) << r.errorText;
    const FileSeen f = read(w, 0, ("db." + out).c_str());
    EXPECT_EQ(f.found, 0);
    EXPECT_EQ(f.property, c.property);
    EXPECT_EQ(columnOf(f.records, c.key), c.order);
  }
}

TEST_F(TarvSortTest, ANotNullTextKeyIsRefusedAndNothingIsNamed) {
  RelationWorld w(1, 1);
  w.session.catObj = &rels;
  w.makeFile(0, "db.R", {row(1, 1)});
  for (bool up : {true, false}) {
    // Both passes use the name OUT, which works only because a refused sort leaves no store under
    // it.
    auto op = sortOf("R", {{"t", up}}, "OUT", {0});
    const auto r = run(w, *op);
    EXPECT_EQ(r.wait, tarvLOCAL_SERVER_ERR);
    EXPECT_NE(r.errorText.find("Can not sort on this attribute."), std::string::npos)
        << r.errorText;
    EXPECT_EQ(read(w, 0, "db.OUT").found, tarvFILE_NOT_FOUND);
  }
}

TEST_F(TarvSortTest, InPlaceTheNameDenotesTheSortedFileAndTheOldStoreIsGone) {
  RelationWorld w(1, 1);
  w.session.catObj = &rels;
  w.makeFile(0, "db.R", {row(3, 1), row(1, 2), row(2, 3)});
  // The count taken here already includes the unsorted file, so an unchanged count at the end
  // means each new file replaced one old file.
  const uint64_t files = operators_testing::filesOn(w, placementOf({{0}}))[0];
  // The second pass sorts what the first one left under the name R. Both a and b have 3 as their
  // largest value, so one expectation fits both keys.
  for (const char* key : {"a", "b"}) {
    SCOPED_TRACE(key);
    auto op = sortOf("R", {{key, false}}, "R", {0}, false, true);
    const auto r = run(w, *op);
    ASSERT_EQ(r.wait, 0) << r.errorText;
    const FileSeen f = read(w, 0, "db.R");
    EXPECT_EQ(f.property, smlevel_3::t_regular);
    EXPECT_EQ(columnOf(f.records, key).front(), "3") << "descending";
    EXPECT_EQ(f.records.size(), 3u);
  }
  // Each sort made a file; the store the name denoted before went with it.
  EXPECT_EQ(operators_testing::filesOn(w, placementOf({{0}}))[0], files)
      << "the unsorted stores are gone";
}

TEST_F(TarvSortTest, ASystemViewIsSortedFromACopyThatIsDestroyed) {
  RelationWorld w(1, 1);
  w.session.catObj = &rels;
  // Nothing has been stored for the view, so a leftover copy would show as before + 2 instead of
  // before + 1.
  const uint64_t before = operators_testing::filesOn(w, placementOf({{0}}))[0];
  auto op = sortOf("SYS_V_NODE_TIME", {{"node_id", true}}, "TIMES", {0});
  const auto r = run(w, *op);
  ASSERT_EQ(r.wait, 0) << r.errorText;
  const FileSeen f = read(w, 0, "db.TIMES");
  ASSERT_EQ(f.records.size(), 1u) << "the view's one row";
  EXPECT_EQ(f.property, smlevel_3::t_regular);
  EXPECT_EQ(operators_testing::filesOn(w, placementOf({{0}}))[0], before + 1)
      << "only the sorted result stays";
}

TEST_F(TarvSortTest, AMessageWithoutSortAttributesIsRefused) {
  RelationWorld w(1, 1);
  w.session.catObj = &rels;
  w.makeFile(0, "db.R", {row(1, 1)});
  // With no keys initialize() still returns 0; the refusal comes back as the result of the run,
  // with its text.
  auto op = sortOf("R", {}, "OUT", {0});
  const auto r = run(w, *op);
  EXPECT_EQ(r.wait, tarvLOCAL_SERVER_ERR);
  EXPECT_NE(r.errorText.find("a count of sort attributes out of range"), std::string::npos)
      << r.errorText;
  EXPECT_EQ(read(w, 0, "db.OUT").found, tarvFILE_NOT_FOUND);
}

TEST_F(TarvSortTest, PackNamesTheResultAndRefusesAnUnknownAttribute) {
  RelationWorld w(1, 1);
  w.session.catObj = &rels;
  // Packing looks up attributes in the session's catalog, so it has to happen on a thread that
  // serves the session.
  session_testing::run_session(w.session, [&](tarvthread_t&) {
    auto op = sortOf("R", {{"nope", true}}, "OUT", {0});
    Valise v;
    EXPECT_EQ(op->pack(v), tarvATTR_NOT_FOUND);
    auto good = sortOf("R", {{"a", true}, {"s", false}}, "OUT", {0});
    Valise m;
    ASSERT_EQ(good->pack(m), 0);
    ASSERT_EQ(good->packAdditionalInfo(m), 0);
    EXPECT_EQ(good->statsEntry()->opcode, tarv_op_t::SORT);
    EXPECT_STREQ(good->statsEntry()->resultExtentName, "OUT");
    // The opcode, three names, the count, then the first attribute's record.
    Valise in(m.data(), m.size(), Valise::Source::received);
    int32_t code = 0, n = 0;
    const char* s = nullptr;
    // Values must be unpacked in exactly the order they were packed; skipping one would misread
    // all that follow.
    in.unpackAnInt(code);
    EXPECT_EQ(code, tarv_op_t::SORT);
    for (const char* want : {"db", "R", "OUT"}) {
      in.unpackAString(s);
      EXPECT_STREQ(s, want);
    }
    in.unpackAnInt(n);
    EXPECT_EQ(n, 2);
    AttrRec a;
    ASSERT_EQ(a.unpack(in), 0);
    EXPECT_STREQ(a.name, "a");
  });
}

}  // namespace
