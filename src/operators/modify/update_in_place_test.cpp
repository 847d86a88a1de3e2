// Update and UpdateRid through the factory of a data server of this
// process: only qualifying rows change, with their index entries; variable
// parts grow, shrink and become null where they lie; a row that cannot grow
// on its page is made again once after the scan; a text's word entries
// move; one row by its object id, from a processor or explicit values.
#include "modify/update_in_place.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "adt_key.h"
#include "array_types.h"
#include "ascii_reader.h"
#include "error_table.h"
#include "file_in_stream.h"
#include "hang_guard.h"
#include "indexed_relations.h"
#include "integer_adt.h"
#include "interface/scan_index.h"
#include "interface/sm.h"
#include "large_stores.h"
#include "local.h"
#include "local/local_ops.h"
#include "local/operator_factory.h"
#include "mem_access.h"
#include "modify/update_delayed.h"
#include "n_array_adt.h"
#include "pred_expr.h"
#include "probe_operators.h"
#include "relation_world.h"
#include "rid_element.h"
#include "storage/dml_steps.h"
#include "string_adt.h"
#include "text_adt.h"
#include "text_types.h"
#include "tuple_processor.h"
#include "update_world.h"
#include "valise.h"
#include "w_endian.h"

namespace {

using operators_testing::placementOf;
using operators_testing::RecordBytes;
using operators_testing::RelationWorld;
using update_testing::inSession;
using update_testing::Row;
using update_testing::text;
using update_testing::UpdateTest;

// where c = 5: the two matching rows get b + 1 and a + 100 (indexed), each
// where it lies; the others keep every byte and their entries.
TEST_F(UpdateTest, OnlyTheMatchingRowsChangeWithTheirIndexEntries) {
  RelationWorld w(1, 1);
  w.session.catObj = &rels;
  // A Row lists a, v, b, w, c, so attribute 0 is a, 2 is b and 4 is c. Rows 1 and 3 have c = 5 and
  // qualify; row 3 also has a null b to add to.
  const std::vector<Row> rows = {{1, "x", 10, "y", 5},
                                 {2, "x", 20, std::nullopt, 1},
                                 {3, std::nullopt, std::nullopt, "z", 5},
                                 {4, "x", 40, "y", 7}};
  makeR(w, rows);
  std::vector<Assignment> set;
  set.emplace_back("a", plus(0, 100));
  set.emplace_back("b", plus(2, 1));
  auto op = updateOf(*compare(4, AdtInfo::_eq, 5), std::move(set));
  const Statistics s = run(w, *op);
  EXPECT_EQ(s._objCnt, 2);
  // Both assigned attributes are of fixed size, so no record changes its length and the growth is
  // 0.
  EXPECT_EQ(s._bytesLoaded, 0);
  const Contents c = contents(w);
  const std::vector<AttrRec> at = plain();
  ASSERT_EQ(c.records.size(), 4u);
  EXPECT_EQ(c.of(101, at), bytesOf({101, "x", 11, "y", 5}));
  // A null b stays null: null + 1 is null.
  EXPECT_EQ(c.of(103, at), bytesOf({103, std::nullopt, std::nullopt, "z", 5}));
  EXPECT_EQ(c.of(2, at), bytesOf(rows[1]));
  EXPECT_EQ(c.of(4, at), bytesOf(rows[3]));
  // rids holds the ids in the order the rows were made, so rids[0] is the row that began with a =
  // 1 and now has a = 101.
  EXPECT_EQ(c.ridOf(101, at), rids[0]) << "changed where it lies";
  EXPECT_EQ(c.ridOf(103, at), rids[2]);
  // Keys 1 and 3 have to be replaced, not joined, by 101 and 103: an old entry left behind would
  // show up as a fifth key.
  EXPECT_EQ(c.keys, (std::vector<int32_t>{2, 4, 101, 103}));
  EXPECT_EQ(c.dangling, 0);
  EXPECT_EQ(c.stale, 0);
}

// One row per case, picked by its a: its record afterwards is exactly the
// record of its new values, at the same id, and the growth is the change of
// its length.
TEST_F(UpdateTest, VariablePartsGrowShrinkAndBecomeNullWhereTheyLie) {
  struct Case {
    const char* what;
    Row before;
    // A function and not a ready list, because the assignments are moved into the operator. They
    // are built from the fixture when the case runs.
    std::function<std::vector<Assignment>(UpdateTest&)> set;
    Row after;
  };
  // Two lengths far enough apart that replacing one with the other must move whatever is stored
  // behind it in the record.
  const std::string s4 = text(4, 's'), l40 = text(40, 'L');
  const std::vector<Case> cases = {
      {"the first variable value grows; the one after it moves",
       {1, s4, 1, "tail", 0},
       [&](UpdateTest& t) {
         std::vector<Assignment> v;
         v.emplace_back("v", t.str(l40));
         return v;
       },
       {1, l40, 1, "tail", 0}},
      {"the first shrinks",
       {2, l40, 1, "tail", 0},
       [&](UpdateTest& t) {
         std::vector<Assignment> v;
         v.emplace_back("v", t.str(s4));
         return v;
       },
       {2, s4, 1, "tail", 0}},
      {"the last grows, the one before stays",
       {3, s4, 1, s4, 0},
       [&](UpdateTest& t) {
         std::vector<Assignment> v;
         v.emplace_back("w", t.str(l40));
         return v;
       },
       {3, s4, 1, l40, 0}},
      {"the same size: rewritten, no growth",
       {4, "abcd", 1, "tail", 0},
       [&](UpdateTest& t) {
         std::vector<Assignment> v;
         v.emplace_back("v", t.str("wxyz"));
         return v;
       },
       {4, "wxyz", 1, "tail", 0}},
      {"set v = null beside a null w",
       {5, l40, 1, std::nullopt, 0},
       [&](UpdateTest& t) {
         std::vector<Assignment> v;
         v.emplace_back("v", t.str(std::nullopt));
         return v;
       },
       {5, std::nullopt, 1, std::nullopt, 0}},
      {"a null first value gets one; the null after it stays null",
       {6, std::nullopt, 1, std::nullopt, 0},
       [&](UpdateTest& t) {
         std::vector<Assignment> v;
         v.emplace_back("v", t.str(s4));
         return v;
       },
       {6, s4, 1, std::nullopt, 0}},
      {"a null first value gets one; the value after it moves",
       {7, std::nullopt, 1, l40, 0},
       [&](UpdateTest& t) {
         std::vector<Assignment> v;
         v.emplace_back("v", t.str(s4));
         return v;
       },
       {7, s4, 1, l40, 0}},
      {"both, and a fixed one between them",
       {8, s4, 1, l40, 0},
       [&](UpdateTest& t) {
         // Three assignments in one update: v grows from 4 to 40 characters, b takes a new fixed
         // value and w goes from 40 characters to null. The net growth is still the difference
         // between the two whole records.
         std::vector<Assignment> v;
         v.emplace_back("v", t.str(l40));
         v.emplace_back("b", t.num(9));
         v.emplace_back("w", t.str(std::nullopt));
         return v;
       },
       {8, l40, 9, std::nullopt, 0}},
      {"a null fixed value gets one",
       {9, s4, std::nullopt, s4, 0},
       [&](UpdateTest& t) {
         std::vector<Assignment> v;
         v.emplace_back("b", t.num(3));
         return v;
       },
       {9, s4, 3, s4, 0}},
  };
  RelationWorld w(1, 1);
  w.session.catObj = &rels;
  std::vector<Row> rows;
  // All the rows share one relation and stand in the order of the cases, so rids[i] is the row of
  // cases[i], and an update that strayed to another row would spoil that row's bytes.
  for (const Case& c : cases) rows.push_back(c.before);
  makeR(w, rows);
  const std::vector<AttrRec> at = plain();
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    // The a values run from 1 to 9 without repeats and no case assigns a, so the predicate picks
    // exactly one row and a still finds it afterwards.
    auto op = updateOf(*compare(0, AdtInfo::_eq, c.before.a), c.set(*this));
    const Statistics s = run(w, *op);
    EXPECT_EQ(s._objCnt, 1) << c.what;
    const RecordBytes want = bytesOf(c.after);
    // The sizes are unsigned, so each is made signed before the subtraction. A case that shrinks,
    // such as v going from 40 to 4 characters, must come out negative.
    EXPECT_EQ(s._bytesLoaded,
              static_cast<int32_t>(want.size()) - static_cast<int32_t>(bytesOf(c.before).size()))
        << c.what;
    const Contents now = contents(w);
    EXPECT_EQ(now.of(c.before.a, at), want) << c.what;
    EXPECT_EQ(now.ridOf(c.before.a, at), rids[i]) << c.what;
  }
  // Every other row kept its bytes through all the cases.
  const Contents end = contents(w);
  EXPECT_EQ(end.records.size(), cases.size());
  EXPECT_EQ(end.dangling, 0);
  EXPECT_EQ(end.stale, 0);
}

// After set v = null, "v is null" holds for that row and for no other; its
// null neighbour w reads as null still.
TEST_F(UpdateTest, ANullAssignedIsFoundByIsNull) {
  RelationWorld w(1, 1);
  w.session.catObj = &rels;
  // Both rows start with a null w, so w is the control: assigning null to v in row 1 must leave
  // the null test on w true for both rows.
  makeR(w, {{1, "one", 1, std::nullopt, 0}, {2, "two", 2, std::nullopt, 0}});
  std::vector<Assignment> set;
  set.emplace_back("v", str(std::nullopt));
  auto op = updateOf(*compare(0, AdtInfo::_eq, 1), std::move(set));
  EXPECT_EQ(run(w, *op)._objCnt, 1);
  // Builds a new predicate for the attribute at each call. The check inside is an EXPECT because a
  // lambda that returns a value cannot use ASSERT.
  auto isNull = [&](int i) {
    auto p = std::make_unique<PredTreeNode>();
    EXPECT_EQ(p->setNullPredicate(AdtInfo::_isnull, attribute(i), nullptr), 0);
    return p;
  };
  std::vector<int32_t> vNull, wNull;
  const Contents c = contents(w);
  for (const auto& [rid, bytes] : c.records) {
    Tuple t;
    t.load(bytes.data(), static_cast<uint32_t>(bytes.size()));
    // Reads a straight from its fixed offset in the stored bytes, big-endian, so that each result
    // can be tied to its row without going through the predicate code.
    const auto a = static_cast<int32_t>(w_be::load32(bytes.data() + plain()[0].offset));
    PredTreeNode::SQLBool holds = PredTreeNode::SQLfalse;
    // The predicate has one operand from one tuple, so the second input is the null tuple.
    ASSERT_EQ(isNull(1)->evalPred(holds, t, Tuple::null), 0);
    if (holds == PredTreeNode::SQLtrue) vNull.push_back(a);
    ASSERT_EQ(isNull(3)->evalPred(holds, t, Tuple::null), 0);
    if (holds == PredTreeNode::SQLtrue) wNull.push_back(a);
  }
  // Sorted, so the comparison does not depend on the order in which contents returns the records.
  std::sort(vNull.begin(), vNull.end());
  std::sort(wNull.begin(), wNull.end());
  EXPECT_EQ(vNull, std::vector<int32_t>{1});
  EXPECT_EQ(wNull, (std::vector<int32_t>{1, 2}));

  // A fixed-size attribute the same way, the record's length kept.
  std::vector<Assignment> nullB;
  // The number only makes the entry with its name b. The expression is replaced just below by an
  // Int4 constant whose null flag is set.
  nullB.emplace_back("b", num(0));
  {
    Int4Adt none(0);
    none.setNullFlag(true);
    nullB.back().second = constant(none);
  }
  auto second = updateOf(*compare(0, AdtInfo::_eq, 2), std::move(nullB));
  const Statistics s = run(w, *second);
  EXPECT_EQ(s._objCnt, 1);
  // A null in a fixed-size attribute keeps its space in the record, so unlike a v set to null it
  // frees no bytes.
  EXPECT_EQ(s._bytesLoaded, 0);
  const Contents after = contents(w);
  const RecordBytes two = after.of(2, plain());
  ASSERT_FALSE(two.empty());
  Tuple t;
  t.load(two.data(), static_cast<uint32_t>(two.size()));
  PredTreeNode::SQLBool holds = PredTreeNode::SQLfalse;
  ASSERT_EQ(isNull(2)->evalPred(holds, t, Tuple::null), 0);
  EXPECT_EQ(holds, PredTreeNode::SQLtrue) << "b is null";
  EXPECT_EQ(two.size(), bytesOf({2, "two", 2, std::nullopt, 0}).size());
}

// Three rows of 2.5 KB fill a page: the one that grows by 1.5 KB cannot
// stay and is made again after the scan, once, under a new id with its
// index entry; the others stay where they are.
TEST_F(UpdateTest, ARowGrownPastItsPageIsMadeAgainOnceWithItsEntries) {
  RelationWorld w(1, 1);
  w.session.catObj = &rels;
  const std::string big = text(2500, 'b'), bigger = text(4000, 'B');
  makeR(w, {{1, big, 1, "w1", 0}, {2, big, 2, "w2", 0}, {3, big, 3, "w3", 0}});
  // The premise of the test. If the rows lay on different pages, row 2 might find room to grow
  // where it is and nothing would be made again.
  ASSERT_EQ(rids[0].pid, rids[2].pid) << "the three rows share a page";
  std::vector<Assignment> set;
  set.emplace_back("v", str(bigger));
  auto op = updateOf(*compare(0, AdtInfo::_eq, 2), std::move(set));
  const Statistics s = run(w, *op);
  EXPECT_EQ(s._objCnt, 1);
  // 4000 - 2500 = 1500: the growth is counted for a row that moves just as for one that stays.
  EXPECT_EQ(s._bytesLoaded, 1500);
  const Contents c = contents(w);
  const std::vector<AttrRec> at = plain();
  ASSERT_EQ(c.records.size(), 3u) << "made again once";
  EXPECT_EQ(c.of(2, at), bytesOf({2, bigger, 2, "w2", 0}));
  const rid_t moved = c.ridOf(2, at);
  EXPECT_FALSE(moved == rids[1]) << "a new id";
  EXPECT_EQ(c.ridOf(1, at), rids[0]);
  EXPECT_EQ(c.ridOf(3, at), rids[2]);
  // Key 2 must be there exactly once although its record has a new id. A missing entry or a
  // doubled one would both change this list.
  EXPECT_EQ(c.keys, (std::vector<int32_t>{1, 2, 3}));
  EXPECT_EQ(c.dangling, 0);
  EXPECT_EQ(c.stale, 0);

  // Every row at once: those that fit grow where they lie, the rest are
  // made again; each is counted and stored once.
  std::vector<Assignment> all;
  all.emplace_back("w", str(text(3000, 'W')));
  // The a values are 1, 2 and 3, so a >= 0 holds for all three rows.
  auto every = updateOf(*compare(0, AdtInfo::_ge, 0), std::move(all));
  const Statistics s2 = run(w, *every);
  EXPECT_EQ(s2._objCnt, 3);
  int32_t grew = 0;
  for (int a : {1, 2, 3}) {
    // Row 2 already carries the 4000-character v from the first update, the others still the
    // 2500-character one. Both the old and the new size of each row are built with the v it really
    // has.
    const std::string v = a == 2 ? bigger : big, was = "w" + std::to_string(a);
    grew += static_cast<int32_t>(bytesOf({a, v, a, text(3000, 'W'), 0}).size() -
                                 bytesOf({a, v, a, was, 0}).size());
  }
  EXPECT_EQ(s2._bytesLoaded, grew);
  // The ids are not compared this time, because which rows stay depends on the room left on their
  // pages. What must hold is three records, each with its new bytes, and one key apiece.
  const Contents c2 = contents(w);
  ASSERT_EQ(c2.records.size(), 3u);
  EXPECT_EQ(c2.of(1, at), bytesOf({1, big, 1, text(3000, 'W'), 0}));
  EXPECT_EQ(c2.of(2, at), bytesOf({2, bigger, 2, text(3000, 'W'), 0}));
  EXPECT_EQ(c2.of(3, at), bytesOf({3, big, 3, text(3000, 'W'), 0}));
  EXPECT_EQ(c2.keys, (std::vector<int32_t>{1, 2, 3}));
  EXPECT_EQ(c2.dangling, 0);
}

// No row qualifies (false, and unknown for a null c): nothing changes and
// the counts are 0.
TEST_F(UpdateTest, NoQualifyingRowChangesNothing) {
  RelationWorld w(1, 1);
  w.session.catObj = &rels;
  const std::vector<Row> rows = {{1, "x", 1, "y", 1}, {2, "x", 2, "y", std::nullopt}};
  makeR(w, rows);
  std::vector<Assignment> set;
  set.emplace_back("v", str("changed"));
  // The condition is c > 5: false for row 1, whose c is 1, and unknown for row 2, whose c is null.
  // Both outcomes must leave the row alone.
  auto op = updateOf(*compare(4, AdtInfo::_gt, 5), std::move(set));
  const Statistics s = run(w, *op);
  EXPECT_EQ(s._objCnt, 0);
  EXPECT_EQ(s._bytesLoaded, 0);
  const Contents c = contents(w);
  const std::vector<AttrRec> at = plain();
  EXPECT_EQ(c.of(1, at), bytesOf(rows[0]));
  EXPECT_EQ(c.of(2, at), bytesOf(rows[1]));
}

// The first read of the scan already reports the end, so the loop leaves with a count of 0 and
// nothing delayed, and the update still succeeds.
TEST_F(UpdateTest, AnEmptyRelationChangesNothing) {
  RelationWorld w(1, 1);
  w.session.catObj = &rels;
  makeR(w, {});
  std::vector<Assignment> set;
  set.emplace_back("v", str("changed"));
  auto op = updateOf(*compare(4, AdtInfo::_gt, 5), std::move(set));
  const Statistics s = run(w, *op);
  EXPECT_EQ(s._objCnt, 0);
  EXPECT_EQ(s._bytesLoaded, 0);
  EXPECT_TRUE(contents(w).records.empty());
}

TEST_F(UpdateTest, TheMessageCarriesTheProcessorTheFixedLengthAndTheBlock) {
  RelationWorld w(1, 1);
  w.session.catObj = &rels;
  // pack looks the relation up in the session's catalog, so it has to run inside a session.
  session_testing::run_session(w.session, [&](tarvthread_t&) {
    std::vector<Assignment> set;
    set.emplace_back("b", num(1));
    auto op = updateOf(*compare(0, AdtInfo::_eq, 1), std::move(set));
    Valise packed;
    ASSERT_EQ(op->pack(packed), 0) << BaseErrorManager::MyErrorManager()->GetInternalErrorString();
    Valise v(packed.data(), packed.size(), Valise::Source::received);
    int32_t code = 0, fixed = 0;
    const char *db = nullptr, *rel = nullptr;
    v.unpackAnInt(code);
    v.unpackAString(db);
    v.unpackAString(rel);
    EXPECT_EQ(code, tarv_op_t::UPDATE);
    EXPECT_STREQ(db, "db");
    EXPECT_STREQ(rel, "R");
    TupleProcessor proc;
    ASSERT_EQ(proc.unpack(v), 0);
    EXPECT_EQ(proc.numProj(), 1u);
    // In this message the fixed length follows the processor, whereas UpdateRid sends it ahead of
    // the attribute block. Reading the two in the wrong order would misplace whatever comes after.
    v.unpackAnInt(fixed);
    EXPECT_EQ(fixed, rels.rec("R").fixedObjLen);
    // One entry for each of the five attributes, holding the index name or an empty string. Only a
    // is indexed, by R_A.
    EXPECT_EQ(readAttrBlock(v), (std::vector<std::string>{"R_A", "", "", "", ""}));
    EXPECT_EQ(v.error(), 0);
    // Nothing may be left over: pack writes the operator's own part and the block is its last
    // item.
    EXPECT_EQ(v.remaining(), 0u);
    EXPECT_EQ(op->statsEntry()->opcode, tarv_op_t::UPDATE);
    EXPECT_EQ(op->outputSplit().code, tarv_op_t::IN_PLACE);
  });
}

// Every cut of an update's message is refused on the data server, and no
// row changes.
TEST_F(UpdateTest, ACutMessageChangesNothing) {
  RelationWorld w(1, 1);
  w.session.catObj = &rels;
  const std::vector<Row> rows = {{1, "x", 10, "y", 5}, {2, "x", 20, "y", 5}};
  makeR(w, rows);
  const Contents before = contents(w);
  // Declared outside the session because the message is made in one session and replayed, cut
  // short, in another.
  Valise packed;
  session_testing::run_session(w.session, [&](tarvthread_t&) {
    std::vector<Assignment> set;
    set.emplace_back("b", plus(2, 1));
    auto op = updateOf(*compare(4, AdtInfo::_eq, 5), std::move(set));
    ASSERT_EQ(op->pack(packed), 0);
  });
  int cuts = 0, refused = 0;
  inSession(w, [&] {
    // The first 4 bytes are the opcode, which start does not read, so they are skipped. Cuts
    // advance by the 4-byte unit of the items, from an empty message up to one unit short of the
    // whole; the complete message is never tried.
    for (uint32_t cut = 4; cut < packed.size(); cut += 4, ++cuts) {
      Valise in(packed.data() + 4, cut - 4, Valise::Source::received);
      Update ds;
      refused += ds.start(in) != 0;
    }
  });
  // Makes sure the loop really ran: with no cuts at all, the equality of refused and cuts would
  // hold as 0 = 0.
  EXPECT_GT(cuts, 10);
  EXPECT_EQ(refused, cuts);
  const Contents after = contents(w);
  // Compares whole records and index keys with those taken before, so a refusal that came after a
  // first change would be noticed.
  EXPECT_EQ(after.records, before.records);
  EXPECT_EQ(after.keys, before.keys);
}

// ------------------------------------------------------- an indexed text

class TextUpdateTest : public UpdateTest {
 protected:
  void SetUp() override {
    useTextTypes();
    UpdateTest::SetUp();
    // The five-attribute R of the base fixture stays as it is. T is added beside it, with a key k
    // to pick rows by and a text whose words the index T_W covers.
    rels.add("T", {{"k", AdtInfo::_Int4Adt, true}, {"words", AdtInfo::_TextAdt, false}}, 3);
    rels.indexes = {{{"T", "words"}, "T_W"}};
    // A text is a large value: assigned, it is copied into T's stores.
    rels.stores["T/words.0"] = "T_W0";
    rels.stores["T/words.1"] = OperatorStoreName;
  }
  // Writes the string as the character list the text type reads: "zq a" becomes <z, q, \\040, a>,
  // the blank as an octal escape. The internal index is built after parsing, so the value has its
  // words ready for wordKeys.
  static void makeText(TextAdt& v, const std::string& s) {
    std::string list = "<";
    for (size_t i = 0; i < s.size(); ++i) {
      if (i > 0) list += ", ";
      list += s[i] == ' ' ? std::string("\\040") : std::string(1, s[i]);
    }
    list += ">";
    std::istringstream in(list);
    AsciiReader r(in);
    r.set_delimiter_scheme(&AsciiStream::tarv_string);
    ASSERT_EQ(v.adtAsciiToMem(r), 0) << list;
    ASSERT_EQ(v.BuildInternalIndex(), 0);
  }
  static std::vector<std::string> wordKeys(TextAdt& v) {
    AdtKey k;
    EXPECT_EQ(v.adt2key_array(k), 0);
    std::vector<std::string> out;
    // The keys come as one run of 4-byte pieces: 12 bytes give three keys, at offsets 0, 4 and 8.
    for (int i = 0; i + 4 <= k.getLen(); i += 4) out.emplace_back(k.getValue() + i, 4);
    std::sort(out.begin(), out.end());
    return out;
  }
  // The keys of T_W in order, and the ids their entries name.
  void entries(RelationWorld& w, std::vector<std::string>& keys, std::vector<rid_t>& named) {
    inSession(w, [&] {
      // Open at both ends, so the scan walks the whole index whatever words are in it.
      scan_index_i scan(textIndex, smlevel_0::ge, cvec_t::neg_inf, smlevel_0::le, cvec_t::pos_inf,
                        false, smlevel_0::t_cc_kvl);
      for (;;) {
        bool eof = false;
        ASSERT_FALSE(scan.next(eof).is_error());
        if (eof) break;
        char key[4] = {};
        unsigned char element[kRidElementBytes];
        vec_t k(key, sizeof key), el(element, sizeof element);
        // Both lengths go in as the room available and are set again for each entry, since curr is
        // handed them to change and a shorter one must not limit the next.
        uint32_t klen = sizeof key, elen = sizeof element;
        ASSERT_FALSE(scan.curr(&k, klen, &el, elen).is_error());
        keys.emplace_back(key, klen);
        named.push_back(loadRidElement(element));
      }
    });
  }
  stid_t textIndex;
};

// set words = <new text> where k = 1, in place: the old words' entries go,
// the new ones come, under the row's own id; the other row keeps its own.
TEST_F(TextUpdateTest, TheNewWordsAreFoundAndTheOldOnesNot) {
  RelationWorld w(1, 1);
  w.session.catObj = &rels;
  const std::vector<AttrRec> at = rels.attrsOf("T");
  std::vector<AttrRec> indexed = at;
  // This copy marks words as indexed, which is how indexEntry gets to know it. The unmarked list
  // goes on serving to build the records.
  indexed[1].idx.type = IndexRec::BtreeIndex;
  TextAdt before, other, after;
  // The old and the new text share the word zqd. The update therefore has to remove zqb and zqc,
  // add zqh and zqj, and end with a single entry for zqd.
  makeText(before, "zqb zqc zqd");
  makeText(other, "zqm zqn");
  makeText(after, "zqd zqh zqj");
  // Stands in for the fixture's bytesOf inside this test, building records of T from a key and a
  // text.
  auto bytesOf = [&](int32_t k, TextAdt& words) {
    Int4Adt key(k);
    baseAdt* values[2] = {&key, &words};
    Tuple t;
    EXPECT_EQ(t.buildTupleData(2, at.data(), values, rels.rec("T").fixedObjLen, true), 0);
    return RecordBytes(t.body(), t.body() + t.length());
  };
  std::vector<rid_t> made;
  const std::vector<RecordBytes> rows = {bytesOf(1, before), bytesOf(2, other)};
  w.makeFile(0, "db.T", rows, &made);
  w.inXct([&](bpthread_t&) {
    const LocalOps ops(w.harness.world.rt, 0);
    ASSERT_EQ(ops.createIndex("db.T_W", AdtInfo::AttrType(AdtInfo::_TextAdt), textIndex), 0);
    // The file was written without index entries, so they are put in by hand. One indexEntry call
    // per row enters each word of its text under the id the row was given.
    for (size_t i = 0; i < rows.size(); ++i) {
      Tuple t;
      t.load(rows[i].data(), static_cast<uint32_t>(rows[i].size()));
      ASSERT_EQ(dml::indexEntry(true, textIndex, indexed[1], t, made[i]), 0);
    }
  });
  ProjList l;
  l.initialize(1);
  auto e = constant(after);
  // The name ties the expression to the attribute it assigns. release hands the expression over to
  // the list.
  e->setName("words");
  ASSERT_EQ(l.put("words", e.release(), NullStoreName), 0);
  Int4Adt one(1);
  auto pred = std::make_unique<PredTreeNode>();
  auto k = std::make_unique<PredExpr>();
  ASSERT_EQ(k->put(at[0].type, at[0].offset, 4, 0, false, true, false), 0);
  ASSERT_EQ(pred->setPredicate(AdtInfo::_eq, std::move(k), constant(one)), 0);
  Update op;
  ASSERT_EQ(op.initialize(*pred, l, char_array_t("T", "")), 0);
  op.setPlacement(placementOf({{0}}));
  const Statistics s = run(w, op);
  EXPECT_EQ(s._objCnt, 1);
  std::vector<std::string> keys;
  std::vector<rid_t> named;
  entries(w, keys, named);
  // The expected index is the three words of the new text plus the two of the other row, five keys
  // in all, sorted like the keys read back.
  std::vector<std::string> want = wordKeys(after);
  for (const std::string& key : wordKeys(other)) want.push_back(key);
  std::sort(want.begin(), want.end());
  std::sort(keys.begin(), keys.end());
  EXPECT_EQ(keys, want) << "the new words and the other row's";
  const std::vector<std::string> now = wordKeys(after);
  for (const std::string& old : wordKeys(before))
    if (std::find(now.begin(), now.end(), old) == now.end()) {
      EXPECT_EQ(std::count(keys.begin(), keys.end(), old), 0) << "an old word is gone";
    }
  // As long as before: the row changed where it lies, its three words
  // entered under its own id.
  EXPECT_EQ(s._bytesLoaded, 0);
  // The entries name the row by its id, so three under made[0] show that the row did not move and
  // that no old word still points at it.
  EXPECT_EQ(std::count(named.begin(), named.end(), made[0]), 3);
}

// ---------------------------------------------------------------- UpdateRid

class UpdateRidTest : public UpdateTest {
 protected:
  std::unique_ptr<UpdateRid> updateRid(const TV_Oid& id, std::vector<Assignment> set,
                                       const char* relation = "R") {
    ProjList l;
    assign(l, std::move(set));
    auto u = std::make_unique<UpdateRid>();
    EXPECT_EQ(u->initialize(id, l, char_array_t(relation, "")), 0);
    u->setPlacement(placementOf({{0}}));
    return u;
  }
  // The id of rid on disk 0 of node, through the world's own runtime.
  static TV_Oid oidOf(RelationWorld& w, const rid_t& rid, uint16_t node = 0) {
    // The node is set by hand after the conversion, which lets a test name a machine outside this
    // one-node world while the rest of the id stays true.
    TV_Oid o;
    LocalOps(w.harness.world.rt, 0).rid2oid(rid, o);
    o.file.disk.node = node;
    return o;
  }
  // The head of an UpdateRid message for R up to its value flag.
  void head(Valise& v) {
    // Lays the items down in the order start reads them: names, fixed length, then the block with
    // its count of 5. An index name follows an attribute only when it has an index.
    v.packAString("db");
    v.packAString("R");
    v.packAnInt(rels.rec("R").fixedObjLen);
    v.packAnInt(5);
    const std::vector<AttrRec> a = attrs();
    for (const AttrRec& r : a) {
      r.pack(v);
      if (r.idx.type != IndexRec::NoIndex) v.packAString(r.idx.name);
    }
  }
};

TEST_F(UpdateRidTest, ChangesTheNamedRowOnly) {
  RelationWorld w(1, 1);
  w.session.catObj = &rels;
  const std::vector<Row> rows = {{1, "x", 1, "y", 0}, {2, "x", 2, "y", 0}};
  makeR(w, rows);
  std::vector<Assignment> set;
  set.emplace_back("a", plus(0, 50));
  set.emplace_back("w", str("longer than before"));
  // rids[1] is the row with a = 2, so a + 50 gives 52 and its index key moves from 2 to 52. The
  // growth comes from w alone, since a is of fixed size.
  auto op = updateRid(oidOf(w, rids[1]), std::move(set));
  const Statistics s = run(w, *op);
  EXPECT_EQ(s._objCnt, 1);
  EXPECT_EQ(s._bytesLoaded,
            static_cast<int32_t>(bytesOf({52, "x", 2, "longer than before", 0}).size() -
                                 bytesOf(rows[1]).size()));
  const Contents c = contents(w);
  const std::vector<AttrRec> at = plain();
  EXPECT_EQ(c.of(1, at), bytesOf(rows[0]));
  EXPECT_EQ(c.of(52, at), bytesOf({52, "x", 2, "longer than before", 0}));
  EXPECT_EQ(c.keys, (std::vector<int32_t>{1, 52}));
  EXPECT_EQ(c.stale, 0);
}

// A record that is not there (deleted in the session), an id of S's
// store and one of another node: an error each, R unchanged.
TEST_F(UpdateRidTest, AMissingOrForeignObjectIsAnErrorWithNothingChanged) {
  operators_testing::HangGuard guard("UpdateRid of a missing record", 30);
  RelationWorld w(1, 1);
  w.session.catObj = &rels;
  const std::vector<Row> rows = {{1, "x", 1, "y", 0}, {2, "x", 2, "y", 0}};
  makeR(w, rows);
  std::vector<rid_t> sRids;
  // S holds the same bytes as R's first row, so the record itself gives no hint; only the store in
  // the object id tells the two apart.
  w.makeFile(0, "db.S", {bytesOf(rows[0])}, &sRids);
  // A record id one past R's last slot names no record.
  rid_t missing = rids[1];
  missing.slot = static_cast<uint16_t>(missing.slot + 5);
  struct Case {
    const char* what;
    TV_Oid id;
    int error;  // the message's error text, 0 for any
  };
  // The ids fail at different points: the last two are turned down by localRecord before anything
  // is read, while the missing slot gets as far as reading the record, so no particular text is
  // expected for it.
  const Case cases[] = {{"no record there", oidOf(w, missing), 0},
                        {"a record of S", oidOf(w, sRids[0]), tarvFILE_NOT_FOUND},
                        {"another node", oidOf(w, rids[0], 7), tarvFILE_NOT_FOUND}};
  for (const Case& c : cases) {
    std::vector<Assignment> set;
    set.emplace_back("b", num(99));
    auto op = updateRid(c.id, std::move(set));
    const auto r = w.run(*op);
    // The coordinator reports the same code whatever went wrong on the data server. The actual
    // cause has to be looked for in the error text.
    EXPECT_EQ(r.wait, tarvLOCAL_SERVER_ERR) << c.what;
    if (c.error != 0) {
      EXPECT_NE(r.errorText.find(InternalErrorMap::table[c.error].message), std::string::npos)
          << c.what << ": " << r.errorText;
    }
    dropStats(w);
  }
  const Contents c = contents(w);
  const std::vector<AttrRec> at = plain();
  EXPECT_EQ(c.of(1, at), bytesOf(rows[0]));
  EXPECT_EQ(c.of(2, at), bytesOf(rows[1]));
}

// The explicit-value form of the message (value flag 1): the stored forms
// become the values of the attributes they name; a position outside the
// block, positions out of order or a form its type refuses are refused with
// nothing changed.
TEST_F(UpdateRidTest, ExplicitValuesReachTheValueForm) {
  RelationWorld w(1, 1);
  w.session.catObj = &rels;
  const std::vector<Row> rows = {{1, "x", 1, "y", 0}};
  makeR(w, rows);
  const TV_Oid id = oidOf(w, rids[0]);
  auto storedForm = [](baseAdt& v) {
    // memToDb has to run before the bytes are taken, because it brings the value into its stored
    // form, the one the message carries.
    EXPECT_EQ(v.memToDb(), 0);
    return std::string(v.data(), v.size());
  };
  Int4Adt b(77);
  StringAdt vv;
  vv.setStrVal("explicit");
  const std::string bForm = storedForm(b), vForm = storedForm(vv);
  struct Case {
    const char* what;
    std::vector<std::pair<int32_t, std::string>> values;
    // -1 stands for some error other than tarvCORRUPT_ARG_DATA; other numbers are the exact result
    // of start.
    int result;
  };
  // Positions count from 0 in the block of five: 1 is v, 2 is b, and 5 is the first one outside.
  // The valid case comes last, so the refused ones meet an unchanged row.
  const Case cases[] = {
      {"position beyond the block", {{5, bForm}}, tarvCORRUPT_ARG_DATA},
      {"positions out of order", {{2, bForm}, {1, vForm}}, tarvCORRUPT_ARG_DATA},
      // The type's reader refuses it: a data-type error, whichever.
      {"an INT4 of two bytes", {{2, bForm.substr(0, 2)}}, -1},
      {"v and b", {{1, vForm}, {2, bForm}}, 0},
  };
  for (const Case& c : cases) {
    Valise msg;
    head(msg);
    // The flag says that explicit values follow and no processor: first their count, then a
    // position and a stored form for each.
    msg.packABool(true);
    msg.packAnInt(static_cast<int32_t>(c.values.size()));
    for (const auto& [at, form] : c.values) {
      msg.packAnInt(at);
      msg.packAPointer(form.data(), static_cast<uint32_t>(form.size()));
    }
    msg.packATVOid(id);
    int result = -1;
    Statistics stats;
    inSession(w, [&] {
      // The message was begun without an opcode, just as start expects it. The operator is never
      // initialized, since all it needs arrives in the message.
      Valise in(msg.data(), msg.size(), Valise::Source::received);
      UpdateRid op;
      result = op.start(in);
      stats = op.outputStats;
    });
    if (c.result == -1) {
      EXPECT_NE(result, 0) << c.what;
      EXPECT_NE(result, tarvCORRUPT_ARG_DATA) << c.what;
    } else {
      EXPECT_EQ(result, c.result) << c.what;
    }
    if (c.result == 0) {
      EXPECT_EQ(stats._objCnt, 1) << c.what;
    }
  }
  const Contents c = contents(w);
  // The values 77 and "explicit" have reached b and v by position, while a, w and c, which the
  // message did not name, are as they were.
  EXPECT_EQ(c.of(1, plain()), bytesOf({1, "explicit", 77, "y", 0}));
}

TEST_F(UpdateRidTest, PlacesItsOneInstanceOnTheObjectsDiskAndPacksValueFlagZero) {
  TV_Oid id;
  id.file.disk.node = 2;
  id.file.disk.disk = 3;
  std::vector<Assignment> set;
  set.emplace_back("b", num(1));
  auto op = updateRid(id, std::move(set));
  bool fixed = false;
  Placement p;
  operators_testing::FixedPort three(3, 3);
  ClusterPortScope scope(three);
  ASSERT_EQ(op->placementRequirement(fixed, p), 0);
  EXPECT_TRUE(fixed);
  // Disks are listed per node for three nodes. The id names node 2 and disk 3, so the third list
  // holds 3 and the other two stay empty.
  EXPECT_EQ(operators_testing::disksOf(p, 3), (std::vector<std::vector<int>>{{}, {}, {3}}));
  EXPECT_EQ(op->outputSplit().code, tarv_op_t::IN_PLACE);

  // Placement needed only the object id and the cluster's port. Packing needs the catalog, so the
  // world and its session are made here.
  RelationWorld w(1, 1);
  w.session.catObj = &rels;
  session_testing::run_session(w.session, [&](tarvthread_t&) {
    Valise packed;
    ASSERT_EQ(op->pack(packed), 0) << BaseErrorManager::MyErrorManager()->GetInternalErrorString();
    Valise v(packed.data(), packed.size(), Valise::Source::received);
    int32_t code = 0, fixedLength = 0;
    const char *db = nullptr, *rel = nullptr;
    v.unpackAnInt(code);
    EXPECT_EQ(code, tarv_op_t::UPDATERID);
    v.unpackAString(db);
    v.unpackAString(rel);
    v.unpackAnInt(fixedLength);
    EXPECT_EQ(fixedLength, rels.rec("R").fixedObjLen);
    EXPECT_EQ(readAttrBlock(v), (std::vector<std::string>{"R_A", "", "", "", ""}));
    // Starts as true so that the later check can pass only if a 0 was really read from the
    // message.
    bool flag = true;
    v.unpackABool(flag);
    EXPECT_FALSE(flag);
    TupleProcessor proc;
    ASSERT_EQ(proc.unpack(v), 0);
    TV_Oid back;
    v.unpackATVOid(back);
    // The id comes back from behind the processor with its node and disk intact, and nothing
    // follows it.
    EXPECT_EQ(back.getNode(), 2);
    EXPECT_EQ(back.getDisk(), 3);
    EXPECT_EQ(v.error(), 0);
    EXPECT_EQ(v.remaining(), 0u);
  });
}

// ------------------------------------------------------- a large value

class LargeUpdateTest : public UpdateTest {
 protected:
  void SetUp() override {
    useArrayTypes();
    UpdateTest::SetUp();
    // From here on the type information and the source value work on records held in memory.
    // Stores 10 and 11 are the source's, which sets its records apart from those written to L's
    // own stores.
    tarvAdtInfo.setAccessPtr(&access);
    source.setAccessPtr(&access);
    source.set(MemAccess::file(10), 0);
    source.set(MemAccess::file(11), 1);
    rels.add("L", {{"a", AdtInfo::_Int4Adt, true}, {"t", AdtInfo::_Int4ArrayAdt, true}}, 5);
    rels.stores["L/t.0"] = "L_T0";
    rels.stores["L/t.1"] = "L_T1";
  }
  void TearDown() override {
    // The pointer is global while the access object belongs to the fixture, so it is cleared
    // before the fixture goes; later tests would otherwise reach a destroyed object.
    tarvAdtInfo.setAccessPtr(nullptr);
    UpdateTest::TearDown();
  }
  // A chunked 400 x 300 array in the source's stores: element (i, i) of rows
  // 0, 200 and 399 set to i + 1.
  void chunked(Int4ArrayAdt& v) {
    v.setAccessPtr(&access);
    const uint32_t dims[] = {400, 300};
    ASSERT_EQ(v.createArray(2, dims, source), 0);
    for (uint32_t i : {0u, 200u, 399u}) {
      // The column wraps at 300, so row 399 uses column 99. The three elements are (0, 0) = 1,
      // (200, 200) = 201 and (399, 99) = 400.
      const uint32_t p[] = {i, i % 300};
      ASSERT_EQ(v.setVal(p, static_cast<int>(i) + 1, source), 0);
    }
    ASSERT_EQ(v.memToDb(), 0);
    // The tests need a value whose data lies in records of its own. An array that was not chunked
    // would leave nothing to copy or drop.
    ASSERT_TRUE(v.isChunked());
  }
  size_t sourceRecords() const {
    size_t n = 0;
    // Counts records in the two source stores only. The copies that the update makes lie in other
    // stores and do not disturb the number.
    for (const auto& [oid, rec] : access.records) n += oid.file.store == 10 || oid.file.store == 11;
    return n;
  }
  MemAccess access;
  LargeStoresAdt source;
};

// set t = t in place: the value is copied into L's own stores, and the old
// value's records, which nothing names any more, are dropped; the stored
// value reads back whole from its new records.
TEST_F(LargeUpdateTest, AnAssignedLargeValueGetsRecordsOfItsOwnAndTheOldOnesGo) {
  RelationWorld w(1, 1);
  w.session.catObj = &rels;
  const std::vector<AttrRec> at = rels.attrsOf("L");
  Int4ArrayAdt v;
  ASSERT_NO_FATAL_FAILURE(chunked(v));
  Int4Adt a(7);
  baseAdt* values[2] = {&a, &v};
  Tuple row;
  // The row carries the array's stored form, which names the chunk records in the source's stores.
  // Those are the old value's records that the update must drop.
  ASSERT_EQ(row.buildTupleData(2, at.data(), values, rels.rec("L").fixedObjLen, true), 0);
  std::vector<rid_t> made;
  const stid_t file =
      w.makeFile(0, "db.L", {RecordBytes(row.body(), row.body() + row.length())}, &made);
  const size_t before = sourceRecords();
  // Without records at the start, finding 0 of them after the update would prove nothing.
  ASSERT_GT(before, 0u);

  auto self = std::make_unique<PredExpr>();
  ASSERT_EQ(self->put(at[1].type, at[1].offset, -1, 1, true, true, false), 0);
  self->setName("t");
  ProjList l;
  l.initialize(1);
  ASSERT_EQ(l.put("t", self.release(), NullStoreName), 0);
  Update op;
  // An empty predicate lets every tuple through, and L has just the one.
  ASSERT_EQ(op.initialize(PredTreeNode(), l, char_array_t("L", "")), 0);
  op.setPlacement(placementOf({{0}}));
  EXPECT_EQ(run(w, op)._objCnt, 1);
  EXPECT_EQ(sourceRecords(), 0u) << "the old value's records are gone";

  RecordBytes stored;
  inSession(w, [&] {
    FileInputStream in;
    ASSERT_EQ(in.open(file), 0);
    Tuple t;
    bool eof = false;
    ASSERT_EQ(in.getNextTuple(t, eof), 0);
    ASSERT_FALSE(eof);
    // Copied out while the scan is open, so the record can be taken apart after the session has
    // ended.
    stored.assign(t.body(), t.body() + t.length());
    in.close();
  });
  Tuple t;
  t.load(stored.data(), static_cast<uint32_t>(stored.size()));
  Int4ArrayAdt back;
  back.setAccessPtr(&access);
  ASSERT_EQ(RealOperator::extractAttr(&at[1], t, &back), 0);
  ASSERT_TRUE(back.isChunked());
  // Element (1, 1) was never set and must read 0. The others must give 1, 201 and 400, which shows
  // that chunks from the beginning, the middle and the end were copied.
  for (uint32_t i : {0u, 1u, 200u, 399u}) {
    const uint32_t p[] = {i, i % 300};
    int x = -1;
    ASSERT_EQ(back.getVal(p, x), 0) << i;
    EXPECT_EQ(x, i == 1 ? 0 : static_cast<int>(i) + 1) << i;
  }
}

// In place the assignment of a large attribute is shipped handed to its
// type's COPY into the relation's stores; a moving update ships it as it is
// (the store that brings its tuples in copies them), and a temporary
// relation's values keep their stores.
TEST_F(LargeUpdateTest, OnlyAnInPlaceUpdateOfAPermanentRelationShipsTheCopy) {
  // Has the same attributes as L, so the permanent and the temporary case differ only in the
  // relation that is changed.
  rels.add("L__QTMPF_1", {{"a", AdtInfo::_Int4Adt, true}, {"t", AdtInfo::_Int4ArrayAdt, true}}, 6);
  RelationWorld w(1, 1);
  w.session.catObj = &rels;
  const std::vector<AttrRec> at = rels.attrsOf("L");
  auto assignments = [&](ProjList& l) {
    auto self = std::make_unique<PredExpr>();
    ASSERT_EQ(self->put(at[1].type, at[1].offset, -1, 1, true, true, false), 0);
    self->setName("t");
    l.initialize(1);
    ASSERT_EQ(l.put("t", self.release(), NullStoreName), 0);
  };
  // Whether the shipped processor's expression for t is the COPY.
  auto shipsCopy = [&](RealOperator& op, int skipStrings) {
    bool copy = false;
    session_testing::run_session(w.session, [&](tarvthread_t&) {
      Valise packed;
      ASSERT_EQ(op.pack(packed), 0) << BaseErrorManager::MyErrorManager()->GetInternalErrorString();
      Valise v(packed.data(), packed.size(), Valise::Source::received);
      int32_t code = 0;
      v.unpackAnInt(code);
      for (int i = 0; i < skipStrings; ++i) {
        const char* s = nullptr;
        v.unpackAString(s);
      }
      TupleProcessor proc;
      ASSERT_EQ(proc.unpack(v), 0);
      ASSERT_EQ(proc.numProj(), 1u);
      const PredExpr& e = proc.projExprs()[0];
      copy = e.isFunction() && e.getFuncPtr()->getFuncId() == AdtInfo::_large_copy;
    });
    return copy;
  };
  // One list serves all three operators: the assignments are copied at initialize, so a COPY put
  // around one operator's expression does not show up in the next.
  ProjList l;
  assignments(l);
  Update inPlace;
  ASSERT_EQ(inPlace.initialize(PredTreeNode(), l, char_array_t("L", "")), 0);
  EXPECT_TRUE(shipsCopy(inPlace, 2));
  Update temporary;
  ASSERT_EQ(temporary.initialize(PredTreeNode(), l, char_array_t("L__QTMPF_1", "")), 0);
  EXPECT_FALSE(shipsCopy(temporary, 2));
  // Changes the same permanent L with the same assignment as the first case, so a missing COPY can
  // only come from the kind of operator.
  DelayedUpdate moving;
  ASSERT_EQ(
      moving.initialize(PredTreeNode(), l, char_array_t("L", ""), char_array_t("L__QTMPF_1", "")),
      0);
  EXPECT_FALSE(shipsCopy(moving, 2));
}

}  // namespace
