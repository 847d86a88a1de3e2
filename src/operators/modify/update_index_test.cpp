// IdxUpdate through the factory of a data server of this process: the rows
// an index range names change in place, or, when the indexed attribute is
// assigned, move out once each even when their new keys lie further along
// the range; the residual conditions keep rows; an empty range changes
// nothing in either manner.
#include "modify/update_index.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "error_table.h"
#include "file_in_stream.h"
#include "interface/scan_index.h"
#include "local/local_ops.h"
#include "point_adt.h"
#include "rid_element.h"
#include "storage/dml_steps.h"
#include "update_world.h"
#include "valise.h"

namespace {
namespace update_index_tests {

using operators_testing::placementOf;
using operators_testing::RecordBytes;
using operators_testing::RelationWorld;
using operators_testing::sortedTexts;
using update_testing::inSession;
using update_testing::Row;
using update_testing::UpdateTest;

// The relation a delayed update writes its new forms to; moved() finds its stored file under "db."
// followed by this name.
constexpr const char* kMoved = "R__QTMPF_2";

// Updates of R through the index of a. A test passes a range and a residual condition to
// idxUpdate(), runs the operator on a world of one disk, then checks R through contents() and the
// output through moved(). In the rows used here a is attribute 0, b attribute 2 and c attribute 4;
// compare() and plus() take these positions.
class IdxUpdateTest : public UpdateTest {
 protected:
  // lo <= a <= hi.
  std::unique_ptr<PredTreeNode> between(int32_t lo, int32_t hi) {
    // Both ends are included. The AND of the two comparisons becomes one range in the message:
    // between(3, 9) travels as _ge with 3 and _le with 9.
    auto p = std::make_unique<PredTreeNode>();
    EXPECT_EQ(p->setAnd(compare(0, AdtInfo::_ge, lo), compare(0, AdtInfo::_le, hi)), 0);
    return p;
  }
  std::unique_ptr<IdxUpdate> idxUpdate(const PredTreeNode& range, const PredTreeNode& residual,
                                       std::vector<Assignment> set, bool delayed) {
    ProjList l;
    assign(l, std::move(set));
    auto u = std::make_unique<IdxUpdate>();
    // Only the first delay flag follows the argument. The output name has to agree with it: the
    // temporary relation when delayed, R itself in place.
    EXPECT_EQ(u->initialize(char_array_t("a", ""), range, residual, l, delayed, false,
                            char_array_t("R", ""), char_array_t(delayed ? kMoved : "R", "")),
              0);
    u->setPlacement(placementOf({{0}}));
    // Only a delayed update writes a stored output, so only then is one described. In place the
    // output split keeps its default, which the in-place test checks.
    if (delayed) {
      u->tempOutput = true;
      u->setOutputInfo(SplitPolicy(), placementOf({{0}}), true);
    }
    return u;
  }
  // The records of the temporary output on disk 0.
  std::vector<RecordBytes> moved(RelationWorld& w) {
    return fileRecords(w, std::string("db.") + kMoved);
  }
  // b starts equal to a, and c is 1 for an odd a and 0 for an even one, so a test can work out a
  // row from its key: rowOf(13) is {13, "v", 13, "w", 1}. Only integers differ between rows, so
  // they all have the same length.
  static Row rowOf(int32_t a) { return {a, "v", a, "w", a % 2}; }
};

// Indexed a of 1..200, set a = a + 10 where a between 1 and 100: delayed,
// exactly the hundred rows move out, once each, though the new keys 11..100
// lie in the range the scan still walks.
TEST_F(IdxUpdateTest, AssigningTheIndexedAttributeMovesEachRowOnce) {
  RelationWorld w(1, 1);
  // pack() looks the relation and its index up in the session's catalog and fails with 13 when
  // there is none.
  w.session.catObj = &rels;
  std::vector<Row> rows, stay, want;
  for (int32_t a = 1; a <= 200; ++a) {
    rows.push_back(rowOf(a));
    if (a <= 100) {
      // Only a changes: row 1 leaves with a = 11 and b still 1, row 100 with a = 110 and b still
      // 100.
      Row r = rowOf(a);
      r.a = a + 10;
      want.push_back(r);
    } else {
      stay.push_back(rowOf(a));
    }
  }
  makeR(w, rows);
  std::vector<Assignment> set;
  set.emplace_back("a", plus(0, 10));
  auto op = idxUpdate(*between(1, 100), PredTreeNode(), std::move(set), true);
  EXPECT_EQ(op->outputSplit().code, tarv_op_t::OUT_OF_FILE);
  EXPECT_TRUE(op->requiresOutputToDisk());
  const Statistics s = run(w, *op);
  // A delayed run counts what left R, hence the minus signs. A row met a second time under its new
  // key would show as a count below -100 or as an extra record in the output.
  EXPECT_EQ(s._objCnt, -100);
  EXPECT_EQ(s._bytesLoaded, -100 * static_cast<int32_t>(bytesOf(rowOf(1)).size()));
  EXPECT_EQ(sortedTexts(moved(w)), sortedTexts(bytesOfAll(want)));
  const Contents c = contents(w);
  EXPECT_EQ(sortedTexts(recordsOf(c)), sortedTexts(bytesOfAll(stay)));
  // The new forms exist only in the output, so R's index must hold none of their keys, not even
  // 101..110 a second time. What stays is one entry for each of 101..200, and no entry names a
  // deleted record.
  std::vector<int32_t> keys;
  for (int32_t a = 101; a <= 200; ++a) keys.push_back(a);
  EXPECT_EQ(c.keys, keys);
  EXPECT_EQ(c.dangling, 0);
}

// In place through the index: the rows of the range whose residual
// condition holds get b + 1 where they lie; those it is false or unknown
// for, and those outside the range, keep every byte.
TEST_F(IdxUpdateTest, InPlaceChangesTheRangesRowsTheResidualKeeps) {
  RelationWorld w(1, 1);
  w.session.catObj = &rels;
  std::vector<Row> rows;
  for (int32_t a = 1; a <= 30; ++a) rows.push_back(rowOf(a));
  // 15 is odd and would otherwise pass the residual c = 1. With c null the comparison is unknown,
  // which counts as not holding.
  rows[14].c = std::nullopt;  // a = 15: unknown
  makeR(w, rows);
  std::vector<Assignment> set;
  set.emplace_back("b", plus(2, 1000));
  // The index supplies the ten rows 10..19. The residual c = 1 then leaves the odd keys 11, 13,
  // 15, 17 and 19, and the null c takes 15 out.
  auto op = idxUpdate(*between(10, 19), *compare(4, AdtInfo::_eq, 1), std::move(set), false);
  EXPECT_EQ(op->outputSplit().code, tarv_op_t::DONT_CARE_PARTITIONING) << "left as it was";
  EXPECT_FALSE(op->requiresOutputToDisk());
  const Statistics s = run(w, *op);
  EXPECT_EQ(s._objCnt, 4) << "11, 13, 17 and 19";
  // An integer replaces an integer of the same width, so the tuples do not grow.
  EXPECT_EQ(s._bytesLoaded, 0);
  const Contents c = contents(w);
  const std::vector<AttrRec> at = plain();
  for (int32_t a = 1; a <= 30; ++a) {
    Row r = rows[static_cast<size_t>(a - 1)];
    if (a >= 10 && a <= 19 && a % 2 == 1 && a != 15) r.b = a + 1000;
    EXPECT_EQ(c.of(a, at), bytesOf(r)) << a;
    // The record ids are still those from makeR, so the rows were rewritten where they lay and not
    // deleted and made again.
    EXPECT_EQ(c.ridOf(a, at), rids[static_cast<size_t>(a - 1)]) << a;
  }
  EXPECT_EQ(c.keys.size(), 30u);
  EXPECT_EQ(c.stale, 0);
  EXPECT_TRUE(moved(w).empty()) << "no output in place";
}

// A range no entry lies in: nothing changes, in either manner, and the
// counts are 0.
TEST_F(IdxUpdateTest, AnEmptyRangeChangesNothingInEitherManner) {
  RelationWorld w(1, 1);
  w.session.catObj = &rels;
  const std::vector<Row> rows = {rowOf(1), rowOf(2), rowOf(3)};
  makeR(w, rows);
  // Both manners run against the same R. The second starts from the original rows because the
  // first must have left them alone.
  for (bool delayed : {false, true}) {
    std::vector<Assignment> set;
    // In place the assignment goes to b (attribute 2), since one to a would be refused at the
    // start. The delayed run assigns a (attribute 0), the case the delay is for.
    set.emplace_back(delayed ? "a" : "b", plus(delayed ? 0 : 2, 10));
    auto op = idxUpdate(*between(50, 60), PredTreeNode(), std::move(set), delayed);
    const Statistics s = run(w, *op);
    EXPECT_EQ(s._objCnt, 0) << delayed;
    EXPECT_EQ(s._bytesLoaded, 0) << delayed;
    EXPECT_TRUE(moved(w).empty()) << delayed;
    const Contents c = contents(w);
    EXPECT_EQ(sortedTexts(recordsOf(c)), sortedTexts(bytesOfAll(rows))) << delayed;
    EXPECT_EQ(c.keys, (std::vector<int32_t>{1, 2, 3})) << delayed;
  }
}

// An in-place message that assigns the scanned index's attribute would let
// the scan meet moved entries again: refused, nothing changed.
TEST_F(IdxUpdateTest, AnInPlaceUpdateOfTheIndexedAttributeIsRefused) {
  RelationWorld w(1, 1);
  w.session.catObj = &rels;
  const std::vector<Row> rows = {rowOf(1), rowOf(2)};
  makeR(w, rows);
  std::vector<Assignment> set;
  set.emplace_back("a", plus(0, 1));
  // initialize() accepts this combination, as idxUpdate() expects 0 from it; the refusal comes
  // only when the data server starts the message.
  auto op = idxUpdate(*between(1, 2), PredTreeNode(), std::move(set), false);
  const auto r = w.run(*op);
  // The coordinator sees the general code for a failure on a data server. The cause is in the
  // error text alone, so that is searched for the message of tarvCORRUPT_ARG_DATA.
  EXPECT_EQ(r.wait, tarvLOCAL_SERVER_ERR);
  EXPECT_NE(r.errorText.find(InternalErrorMap::table[tarvCORRUPT_ARG_DATA].message),
            std::string::npos)
      << r.errorText;
  dropStats(w);
  EXPECT_EQ(sortedTexts(recordsOf(contents(w))), sortedTexts(bytesOfAll(rows)));
}

// A STRING index keeps the first 40 bytes of a value: two values that
// share them share a key, and the scan for one finds both. The whole
// predicate decides: only the row that holds the value changes.
TEST_F(IdxUpdateTest, AStringKeyOfAPrefixChangesOnlyTheRowThatHoldsTheValue) {
  // The catalog entry lets pack() find the index by relation and attribute. The store itself is
  // created below as "db.R_V" and must carry the same name.
  rels.indexes[{"R", "v"}] = "R_V";
  RelationWorld w(1, 1);
  w.session.catObj = &rels;
  // The strings first differ at byte 46, past the 40 bytes a key keeps, so both rows are entered
  // under the same forty letters.
  const std::string one = std::string(45, 'p') + "1", two = std::string(45, 'p') + "2";
  const std::vector<Row> rows = {{1, one, 1, "w", 0}, {2, two, 2, "w", 0}};
  makeR(w, rows);
  std::vector<AttrRec> at = attrs();
  // indexEntry() is handed this attribute record, so the record has to describe a B-tree before
  // the entries are made.
  at[1].idx.type = IndexRec::BtreeIndex;
  stid_t strings;
  w.inXct([&](bpthread_t&) {
    const LocalOps ops(w.harness.world.rt, 0);
    ASSERT_EQ(ops.createIndex("db.R_V", AdtInfo::AttrType(AdtInfo::_StringAdt), strings), 0);
    for (size_t i = 0; i < rows.size(); ++i) {
      const RecordBytes b = bytesOf(rows[i]);
      Tuple t;
      t.load(b.data(), static_cast<uint32_t>(b.size()));
      // Entry i names rids[i], the record makeR stored for row i; the two lists run in the same
      // order.
      ASSERT_EQ(dml::indexEntry(true, strings, at[1], t, rids[i]), 0);
    }
  });
  auto eqOne = std::make_unique<PredTreeNode>();
  ASSERT_EQ(eqOne->setPredicate(AdtInfo::_eq, attribute(1), str(one)), 0);
  std::vector<Assignment> set;
  set.emplace_back("b", num(99));
  ProjList l;
  assign(l, std::move(set));
  IdxUpdate op;
  ASSERT_EQ(op.initialize(char_array_t("v", ""), *eqOne, PredTreeNode(), l, false, false,
                          char_array_t("R", ""), char_array_t("R", "")),
            0);
  op.setPlacement(placementOf({{0}}));
  // The scan names both records, and the predicate v = one turns the second away: one update, not
  // two. Row 1 gets b = 99 and row 2 keeps b = 2.
  EXPECT_EQ(run(w, op)._objCnt, 1);
  const Contents c = contents(w);
  const std::vector<AttrRec> plainAt = plain();
  EXPECT_EQ(c.of(1, plainAt), bytesOf({1, one, 99, "w", 0}));
  EXPECT_EQ(c.of(2, plainAt), bytesOf(rows[1]));
}

// pack() is called directly, so its own code is seen and not the general one of a failed run. It
// runs inside a session because it needs the session's catalog.
TEST_F(IdxUpdateTest, AnAttributeWithoutAnIndexIsRefusedInPack) {
  RelationWorld w(1, 1);
  w.session.catObj = &rels;
  session_testing::run_session(w.session, [&](tarvthread_t&) {
    std::vector<Assignment> set;
    set.emplace_back("b", num(1));
    ProjList l;
    assign(l, std::move(set));
    IdxUpdate op;
    ASSERT_EQ(op.initialize(char_array_t("c", ""), *compare(4, AdtInfo::_eq, 1), PredTreeNode(), l,
                            false, false, char_array_t("R", ""), char_array_t("R", "")),
              0);
    Valise packed;
    EXPECT_EQ(op.pack(packed), tarvATTR_NOT_INDEXED);
    EXPECT_EQ(packed.size(), 0u) << "nothing written";
  });
}

// Reads the packed message back field by field in the order a data server has to take it. A field
// added, dropped or moved in pack() shifts what follows and shows up as a wrong value, an error or
// bytes left over.
TEST_F(IdxUpdateTest, TheMessageNamesTheIndexAndCarriesTheBoundsAndFlags) {
  RelationWorld w(1, 1);
  w.session.catObj = &rels;
  session_testing::run_session(w.session, [&](tarvthread_t&) {
    std::vector<Assignment> set;
    set.emplace_back("a", num(1));
    auto op = idxUpdate(*between(3, 9), PredTreeNode(), std::move(set), true);
    Valise packed;
    ASSERT_EQ(op->pack(packed), 0) << BaseErrorManager::MyErrorManager()->GetInternalErrorString();
    Valise v(packed.data(), packed.size(), Valise::Source::received);
    int32_t code = 0, fixed = 0, op1 = 0, op2 = 0;
    const char *db = nullptr, *index = nullptr, *out = nullptr;
    v.unpackAnInt(code);
    v.unpackAString(db);
    v.unpackAString(index);
    v.unpackAString(out);
    EXPECT_EQ(code, tarv_op_t::IDXUPDATE);
    EXPECT_STREQ(index, "R_A");
    EXPECT_STREQ(out, kMoved);
    TupleProcessor proc;
    ASSERT_EQ(proc.unpack(v), 0);
    EXPECT_NE(proc.predicate().get(), nullptr) << "the whole predicate";
    v.unpackAnInt(fixed);
    // The block gives one index name for each attribute of R, empty where there is none; only a,
    // the first, has an index.
    EXPECT_EQ(readAttrBlock(v), (std::vector<std::string>{"R_A", "", "", "", ""}));
    // Each flag starts as the opposite of the value expected, so one that unpacking leaves
    // untouched fails its check.
    bool spatial = true, range = false, first = false, second = true;
    AdtInfo::AttrType type;
    v.unpackABool(spatial);
    v.unpackAnAttrType(type);
    // A range flag comes first, then both operators, and only then both bounds, not operator and
    // bound in pairs.
    v.unpackABool(range);
    v.unpackAnInt(op1);
    v.unpackAnInt(op2);
    EXPECT_FALSE(spatial);
    EXPECT_TRUE(range);
    EXPECT_EQ(op1, AdtInfo::_ge);
    EXPECT_EQ(op2, AdtInfo::_le);
    baseAdt *lo = nullptr, *hi = nullptr;
    ASSERT_EQ(v.unpackAnAdt(lo), 0);
    ASSERT_EQ(v.unpackAnAdt(hi), 0);
    // The unpacked bounds are new objects that the reader has to free.
    std::unique_ptr<baseAdt> l(lo), h(hi);
    EXPECT_EQ(dynamic_cast<Int4Adt&>(*l).getIntVal(), 3);
    EXPECT_EQ(dynamic_cast<Int4Adt&>(*h).getIntVal(), 9);
    v.unpackABool(first);
    v.unpackABool(second);
    EXPECT_TRUE(first);
    EXPECT_FALSE(second);
    EXPECT_EQ(v.error(), 0);
    // pack() writes only the operator's own part, so the second delay flag is the last thing in
    // the message.
    EXPECT_EQ(v.remaining(), 0u);
    EXPECT_EQ(op->statsEntry()->opcode, tarv_op_t::IDXUPDATE);
  });
}

// ------------------------------------------------------- a spatial index

class SpatialUpdateTest : public UpdateTest {
 protected:
  // Adds a relation P of an integer k and a point at. Only the point is indexed, under the name
  // makeP() gives the store it creates.
  void SetUp() override {
    UpdateTest::SetUp();
    rels.add("P", {{"k", AdtInfo::_Int4Adt, true}, {"at", AdtInfo::_PointAdt, true}}, 4);
    rels.indexes[{"P", "at"}] = "P_AT";
  }
  // The tuple is built from pointers to two local values, and its bytes are copied into the result
  // before those go away.
  RecordBytes pointRow(int32_t k, int32_t x, int32_t y) {
    Int4Adt key(k);
    PointAdt at(x, y);
    baseAdt* values[2] = {&key, &at};
    Tuple t;
    EXPECT_EQ(
        t.buildTupleData(2, rels.attrsOf("P").data(), values, rels.rec("P").fixedObjLen, true), 0);
    return RecordBytes(t.body(), t.body() + t.length());
  }
  // P on disk 0 with its R-tree P_AT.
  void makeP(RelationWorld& w, const std::vector<RecordBytes>& rows) {
    pFile = w.makeFile(0, "db.P", rows, &pRids);
    std::vector<AttrRec> at = rels.attrsOf("P");
    // Set on a copy of the attributes, so that indexEntry() enters each point as a box in an
    // R-tree.
    at[1].idx.type = IndexRec::RtreeIndex;
    w.inXct([&](bpthread_t&) {
      const LocalOps ops(w.harness.world.rt, 0);
      ASSERT_EQ(ops.createIndex("db.P_AT", AdtInfo::AttrType(AdtInfo::_PointAdt), boxes), 0);
      for (size_t i = 0; i < rows.size(); ++i) {
        Tuple t;
        t.load(rows[i].data(), static_cast<uint32_t>(rows[i].size()));
        ASSERT_EQ(dml::indexEntry(true, boxes, at[1], t, pRids[i]), 0);
      }
    });
  }
  // Every entry of P_AT: its box's low corner and the k of the record it
  // names (-1 for none).
  std::vector<std::pair<std::pair<int32_t, int32_t>, int32_t>> entries(RelationWorld& w) {
    std::vector<std::pair<std::pair<int32_t, int32_t>, int32_t>> out;
    const int32_t kAt = rels.attrsOf("P")[0].offset;
    inSession(w, [&] {
      // A rectangle just inside the integer limits overlaps each point these tests use, so the
      // overlap scan returns the whole index.
      const TarvRectangle everywhere(INT32_MIN + 1, INT32_MIN + 1, INT32_MAX - 1, INT32_MAX - 1);
      scan_rt_i scan(boxes, nbox_t::t_overlap, everywhere, false, smlevel_0::t_cc_page);
      for (;;) {
        TarvRectangle box;
        unsigned char element[kRidElementBytes];
        uint32_t elen = sizeof element;
        bool eof = false;
        ASSERT_FALSE(scan.next(box, element, elen, eof).is_error());
        if (eof) break;
        FileInputStream one;
        Tuple t;
        // k stays -1 when the record cannot be read, so an entry left behind for a deleted record
        // appears in the result instead of being passed over.
        int32_t k = -1;
        if (one.getTuple(loadRidElement(element), t, 0) == 0) {
          // k is read before the unpin, while the record the tuple looks into is still held.
          k = static_cast<int32_t>(w_be::load32(t.body() + kAt));
          one.oidUnpin();
        }
        out.push_back({{box.xlo(), box.ylo()}, k});
      }
    });
    // An R-tree scan has no key order to rely on; sorting by corner and then by k gives the tests
    // a fixed list to compare with.
    std::sort(out.begin(), out.end());
    return out;
  }
  std::unique_ptr<PredExpr> pAttr(int i) {
    const AttrRec& a = rels.attrsOf("P")[static_cast<size_t>(i)];
    auto e = std::make_unique<PredExpr>();
    EXPECT_EQ(e->put(a.type, a.offset, a.length, static_cast<uint32_t>(i), false, true, true), 0);
    return e;
  }
  stid_t pFile, boxes;
  std::vector<rid_t> pRids;
};

// set at = (20, 20) where k = 1: the old box's entry goes, the new one's
// comes under the same record; the others stay.
TEST_F(SpatialUpdateTest, AnAssignedPointMovesItsOneBoxEntry) {
  RelationWorld w(1, 1);
  w.session.catObj = &rels;
  makeP(w, {pointRow(1, 10, 10), pointRow(2, 50, 50), pointRow(3, 90, 90)});
  PointAdt moved(20, 20);
  ProjList l;
  l.initialize(1);
  auto e = constant(moved);
  // The expression carries the attribute's name as well as the list element does;
  // update_msg::ownRecords, for one, matches by the name in the expression.
  e->setName("at");
  ASSERT_EQ(l.put("at", e.release(), NullStoreName), 0);
  Int4Adt one(1);
  PredTreeNode pred;
  ASSERT_EQ(pred.setPredicate(AdtInfo::_eq, pAttr(0), constant(one)), 0);
  // A plain Update by k = 1, not one driven by an index: what is tested here is the upkeep of the
  // R-tree.
  Update op;
  ASSERT_EQ(op.initialize(pred, l, char_array_t("P", "")), 0);
  op.setPlacement(placementOf({{0}}));
  EXPECT_EQ(run(w, op)._objCnt, 1);
  using E = std::vector<std::pair<std::pair<int32_t, int32_t>, int32_t>>;
  // An old entry left in place would show as a fourth pair, {{10, 10}, 1}.
  EXPECT_EQ(entries(w), (E{{{20, 20}, 1}, {{50, 50}, 2}, {{90, 90}, 3}}));
}

// Through the R-tree: k + 100 for the rows whose point overlaps (50, 50),
// in place; the others keep theirs.
TEST_F(SpatialUpdateTest, AnOverlapScanDrivesAnUpdateInPlace) {
  RelationWorld w(1, 1);
  w.session.catObj = &rels;
  makeP(w, {pointRow(1, 10, 10), pointRow(2, 50, 50), pointRow(3, 90, 90)});
  PointAdt probe(50, 50);
  PredTreeNode overlap;
  ASSERT_EQ(overlap.setPredicate(AdtInfo::_overlap, pAttr(1), constant(probe)), 0);
  auto* entry = new PredFuncEntry;
  ASSERT_EQ(entry->init("+", 1, AdtInfo::_int_plus, 2, PredFuncEntry::_function,
                        AdtInfo::AttrType(AdtInfo::_Int4Adt)),
            0);
  // The argument expressions are temporaries that end with their statement, so the function entry
  // has to take copies.
  entry->getArgs()[0].copy(*pAttr(0));
  Int4Adt hundred(100);
  entry->getArgs()[1].copy(*constant(hundred));
  auto plusK = std::make_unique<PredExpr>();
  ASSERT_EQ(plusK->put(entry), 0);
  plusK->setName("k");
  ProjList l;
  l.initialize(1);
  ASSERT_EQ(l.put("k", plusK.release(), NullStoreName), 0);
  IdxUpdate op;
  // Both delay flags may be false here because k is assigned while the scan runs over the index of
  // at.
  ASSERT_EQ(op.initialize(char_array_t("at", ""), overlap, PredTreeNode(), l, false, false,
                          char_array_t("P", ""), char_array_t("P", "")),
            0);
  op.setPlacement(placementOf({{0}}));
  EXPECT_EQ(run(w, op)._objCnt, 1);
  using E = std::vector<std::pair<std::pair<int32_t, int32_t>, int32_t>>;
  // k is read through the index entries, so 2 + 100 = 102 under the unchanged box (50, 50) shows
  // that the entry still names the updated record.
  EXPECT_EQ(entries(w), (E{{{10, 10}, 1}, {{50, 50}, 102}, {{90, 90}, 3}}));
}

}  // namespace update_index_tests
}  // namespace
