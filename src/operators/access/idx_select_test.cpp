// IdxSelect through the factory of a data server of this process: its
// message (one bound or a range of two; refusals of an attribute without
// an index and of two bounds on a spatial one), the same rows as a Select
// of the same predicate over a table of comparisons, and an index missing
// on the disk.
#include "access/idx_select.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "error_table.h"
#include "framework/plan_placeholders.h"
#include "integer_adt.h"
#include "local/local_ops.h"
#include "local/root_entry.h"
#include "point_adt.h"
#include "pred_expr.h"
#include "probe_operators.h"
#include "real_adt.h"
// The tuple layer's fixture, not the catalog's of the same name.
#include "../../tuples/testing/relation_fixture.h"
#include "relation_world.h"
#include "string_adt.h"
#include "tuple_processor.h"
#include "valise.h"
#include "w_endian.h"

namespace {

using operators_testing::placementOf;
using operators_testing::RecordBytes;
using operators_testing::RelationWorld;
using T = AdtInfo;

// The relations of database "db"; T's attributes i, r, s and p carry the
// indexes T_I, T_R, T_S (B+-trees) and T_P (an R-tree); n has none.
class IndexedRelations : public FakeRelations {
 public:
  using FakeRelations::FakeRelations;
  // The database name pack puts in the message; start joins it to the index and output names,
  // which is why makeT creates its stores as db.T and db.T_I.
  const char* name() const override { return "db"; }
  using FakeRelations::getAttrRec;
  // Takes the base record and adds the index to it, for T alone. An attribute the map does not
  // hold, such as n, keeps the index fields the base gave it, and that is what the refusal of an
  // unindexed attribute rests on.
  int getAttrRec(const char* relation, const char* attribute, AttrRec& rec) override {
    if (int e = FakeRelations::getAttrRec(relation, attribute, rec)) return e;
    const auto it = indexes.find(attribute);
    if (std::string(relation) == "T" && it != indexes.end()) {
      rec.idx.type =
          tarvAdtInfo.isSpatialAttr(rec.type) ? IndexRec::RtreeIndex : IndexRec::BtreeIndex;
      std::snprintf(rec.idx.name, sizeof rec.idx.name, "%s", it->second);
    }
    return 0;
  }
  // makeT creates its indexes from this same map, so the catalog and the disk agree on the names
  // unless a test leaves one out on purpose.
  std::map<std::string, const char*> indexes = {
      {"i", "T_I"}, {"r", "T_R"}, {"s", "T_S"}, {"p", "T_P"}};
};

// T's layout: i INT, r REAL, s STRING, p POINT, n INT.
struct Column {
  const char* name;
  AdtInfo::_AttrType type;
};
const Column kColumns[] = {{"i", T::_Int4Adt},
                           {"r", T::_RealAdt},
                           {"s", T::_StringAdt},
                           {"p", T::_PointAdt},
                           {"n", T::_Int4Adt}};

// Fixture that packs an IdxSelect and reads its message back, or runs it against a Select over the
// same rows. The fake catalog describes T, makeT stores it on disk 0, and the column n, which
// holds the row's number, tells which rows came out.
class IdxSelectTest : public TupleTest {
 protected:
  // The order of the columns matters: makeT lines its values up with attrs by position.
  void SetUp() override {
    TupleTest::SetUp();
    rels.add("T",
             {{"i", T::_Int4Adt},
              {"r", T::_RealAdt},
              {"s", T::_StringAdt},
              {"p", T::_PointAdt},
              {"n", T::_Int4Adt}},
             1);
    attrs = rels.attrsOf("T");
  }

  const AttrRec& attr(const char* name) const {
    for (const AttrRec& a : attrs)
      if (std::string(a.name) == name) return a;
    // An unknown name fails the test but still yields a valid reference, so the caller does not
    // crash before the failure is reported.
    ADD_FAILURE() << name;
    return attrs[0];
  }
  // A reference to attribute name of T.
  std::unique_ptr<PredExpr> ref(const char* name) const {
    const AttrRec& a = attr(name);
    auto e = std::make_unique<PredExpr>();
    // A length of -1 marks a column of variable length, such as the STRING s, and is passed on as
    // a flag of its own.
    EXPECT_EQ(e->put(a.type, a.offset, a.length, static_cast<uint32_t>(a.attrId), a.length == -1,
                     true, false),
              0);
    return e;
  }
  static std::unique_ptr<PredExpr> constant(baseAdt&& v) {
    auto e = std::make_unique<PredExpr>();
    EXPECT_EQ(e->put(&v), 0);
    return e;
  }
  // name op value.
  std::unique_ptr<PredTreeNode> compare(const char* name, AdtInfo::Operators op,
                                        baseAdt&& value) const {
    auto p = std::make_unique<PredTreeNode>();
    EXPECT_EQ(p->setPredicate(op, ref(name), constant(std::move(value))), 0);
    return p;
  }
  static std::unique_ptr<PredTreeNode> both(std::unique_ptr<PredTreeNode> a,
                                            std::unique_ptr<PredTreeNode> b) {
    auto p = std::make_unique<PredTreeNode>();
    EXPECT_EQ(p->setAnd(std::move(a), std::move(b)), 0);
    return p;
  }
  // The projection (n): each row's number.
  std::unique_ptr<ProjList> numbers() const {
    // Projecting n alone makes a result comparable as a list of row numbers, whatever the other
    // columns hold. The released reference passes to the list.
    auto p = std::make_unique<ProjList>();
    p->initialize(1);
    EXPECT_EQ(p->put("n", ref("n").release(), ""), 0);
    return p;
  }
  static HeapFile* heapFile() {
    // A new input for each operator, since initialize takes ownership of it.
    auto* heap = new HeapFile;
    heap->outputName = "T";
    heap->setPlacement(placementOf({{0}}));
    heap->setOutputInfo(SplitPolicy(), placementOf({{0}}), true);
    return heap;
  }
  static SplitPolicy roundRobin() {
    // With a single consumer, round robin sends it the whole output, so one port sees all rows.
    SplitPolicy rr;
    rr.code = tarv_op_t::RR;
    return rr;
  }
  std::unique_ptr<IdxSelect> idxSelect(const char* attribute, const PredTreeNode& index,
                                       const PredTreeNode& residual) const {
    auto s = std::make_unique<IdxSelect>();
    EXPECT_EQ(s->initialize(heapFile(), char_array_t("OUT", ""), true, index, residual, *numbers(),
                            char_array_t(attribute, ""), OptimizerEstimates()),
              0);
    // The placement is asked for after initialize, as it comes from the input, and must be set
    // before the operator runs. The test takes the operator's own answer here instead of naming
    // the disk itself.
    bool fixed = false;
    Placement p;
    EXPECT_EQ(s->placementRequirement(fixed, p), 0);
    EXPECT_TRUE(fixed);
    EXPECT_EQ(p.count, 1u) << "the input's placement";
    s->setPlacement(p);
    s->setOutputInfo(roundRobin(), placementOf({{0}}), false);
    return s;
  }
  // The counterpart without an index: the same input, projection and output, with the whole
  // predicate evaluated on each tuple.
  std::unique_ptr<Select> select(const PredTreeNode& pred) const {
    auto s = std::make_unique<Select>();
    EXPECT_EQ(s->initialize(heapFile(), char_array_t("OUT", ""), true, pred, *numbers(),
                            OptimizerEstimates()),
              0);
    s->setPlacement(placementOf({{0}}));
    s->setOutputInfo(roundRobin(), placementOf({{0}}), false);
    return s;
  }

  // T on disk 0 with its rows, stored with their index entries; index
  // names in `without` are not made.
  void makeT(RelationWorld& w, const std::vector<std::string>& without = {}) {
    struct Row {
      int32_t i;
      double r;
      std::string s;
      int32_t x, y;
    };
    // As long as the part of a STRING that the key keeps. Rows 0 to 3 begin with these 40
    // characters, so their keys cannot tell them apart; row 5 is one character shorter.
    const std::string prefix(40, 'P');
    // The position in this table is the row number the tests expect. Rows 4 and 5 share i = 3 and
    // r = 2.5, to cover duplicate keys; the negative, zero and very large values check that the
    // key order follows the value order.
    const Row rows[] = {{-2000000000, -1.5, prefix + "_ALPHA", 1, 1},
                        {-7, -0.25, prefix + "_BETA", 5, 5},
                        {-1, 0.0, prefix, -3, 4},
                        {0, 0.125, prefix + "_ALPHA_TOO", 10, 10},
                        {3, 2.5, "short", 7, -2},
                        {3, 2.5, prefix.substr(0, 39), 7, 8},
                        {2000000000, 1e300, "", 100, 100}};
    w.inXct([&](bpthread_t&) {
      const LocalOps ops(w.harness.world.rt, 0);
      stid_t file;
      ASSERT_EQ(ops.createFile("db.T", file, false, false), 0);
      // Both vectors run parallel to attrs. A slot without an index keeps the null store id, and
      // the copy of the attributes leaves attrs itself unchanged.
      std::vector<stid_t> indexes(attrs.size(), stid_t::null);
      std::vector<AttrRec> indexed = attrs;
      for (size_t k = 0; k < attrs.size(); ++k) {
        const auto it = rels.indexes.find(attrs[k].name);
        if (it == rels.indexes.end()) continue;
        const std::string name = std::string("db.") + it->second;
        // The catalog goes on naming the skipped index, so pack still succeeds for it.
        if (std::find(without.begin(), without.end(), name) != without.end()) continue;
        ASSERT_EQ(ops.createIndex(name.c_str(), attrs[k].type, indexes[k]), 0);
        // Marked only once the index exists, so a slot marked as indexed also has a store id when
        // the tuples are inserted.
        indexed[k].idx.type = IndexRec::BtreeIndex;
      }
      int32_t n = 0;
      for (const Row& row : rows) {
        // number counts from 0 to 6 over the rows and is stored in n.
        Int4Adt i(row.i), number(n++);
        RealAdt r(row.r);
        StringAdt s;
        s.setStrVal(row.s.c_str());
        PointAdt p(row.x, row.y);
        // In the order of T's columns: i, r, s, p, n.
        baseAdt* values[5] = {&i, &r, &s, &p, &number};
        Tuple t;
        ASSERT_EQ(t.buildTupleData(5, indexed.data(), values, rels.rec("T").fixedObjLen, true), 0);
        ASSERT_EQ(RealOperator::insertTuple(file, 5, indexed.data(), indexes.data(), t), 0)
            << BaseErrorManager::MyErrorManager()->GetInternalErrorString();
      }
    });
  }
  // The row numbers a consumer port received, sorted.
  std::vector<int32_t> consumed(RelationWorld& w, const Endpoint& port) {
    std::vector<int32_t> got;
    for (;;) {
      const operators_testing::NetPageSeen p = operators_testing::pageOf(w.next(port));
      EXPECT_TRUE(p.type == NetPage::kData || p.type == NetPage::kLast) << p.type;
      // An unexpected page has failed the check above; leaving the loop keeps the test from
      // waiting for a last page that may not come.
      if (p.type != NetPage::kData && p.type != NetPage::kLast) break;
      for (const RecordBytes& t : p.records)
        got.push_back(static_cast<int32_t>(w_be::load32(t.data() + t.size() - 4)));
      // Tested after the records are taken, since the last page can carry tuples too.
      if (p.type == NetPage::kLast) break;
    }
    // An index scan and a file scan deliver the rows in different orders; sorted, they can be
    // compared.
    std::sort(got.begin(), got.end());
    return got;
  }
  // Frees the entries as well as the queue's slots. Without it the next run would find old
  // entries, and the check for exactly one would fail.
  static void dropStats(RelationWorld& w) {
    for (stats_entry_t* s : w.session.stats_queue) delete s;
    w.session.stats_queue.clear();
  }
  // The message's fields after the tuple processor.
  struct Bounds {
    // The numbers start at -1, so a field the message did not carry can be told from one that was
    // read.
    bool spatial = false;
    int32_t type = -1;
    bool range = false;
    int32_t op1 = -1, op2 = -1;
    std::unique_ptr<baseAdt> v1, v2;
  };
  // Packs on a session thread, where the operator finds its catalog, and reads the bytes back as a
  // data server would. When pack fails its code is returned and b keeps its defaults.
  int pack(RelationWorld& w, IdxSelect& op, Bounds& b, std::string* why = nullptr) {
    Valise packed;
    int rc = -1;
    session_testing::run_session(w.session, [&](tarvthread_t&) {
      rc = op.pack(packed);
      // Fetched inside the session, on the thread whose error manager pack reported to.
      if (why != nullptr) *why = BaseErrorManager::MyErrorManager()->GetInternalErrorString();
    });
    if (rc != 0) return rc;
    Valise v(packed.data(), packed.size(), Valise::Source::received);
    int32_t code = 0;
    v.unpackAnInt(code);
    EXPECT_EQ(code, tarv_op_t::IDXSELECT);
    for (const char* want : {"db", "", "OUT"}) {
      const char* s = nullptr;
      v.unpackAString(s);
      // A name expected as empty text is read past without being compared.
      if (want[0] != '\0') {
        EXPECT_STREQ(s, want);
      }
    }
    TupleProcessor proc;
    // Unpacked for its position as well: the bounds begin where the processor's form ends.
    EXPECT_EQ(proc.unpack(v), 0);
    v.unpackABool(b.spatial);
    AdtInfo::AttrType t;
    v.unpackAnAttrType(t);
    b.type = t.baseType();
    baseAdt* raw = nullptr;
    if (b.spatial) {
      v.unpackAnInt(b.op1);
      EXPECT_EQ(v.unpackAnAdt(raw), 0);
      b.v1.reset(raw);
    } else {
      // The same order as packIndexRange: the flag, the operators, then the values.
      v.unpackABool(b.range);
      v.unpackAnInt(b.op1);
      if (b.range) v.unpackAnInt(b.op2);
      EXPECT_EQ(v.unpackAnAdt(raw), 0);
      b.v1.reset(raw);
      if (b.range) {
        EXPECT_EQ(v.unpackAnAdt(raw), 0);
        b.v2.reset(raw);
      }
    }
    EXPECT_EQ(v.error(), 0);
    // Nothing may follow the bounds, as pack leaves the common part to its caller.
    EXPECT_EQ(v.remaining(), 0u);
    return 0;
  }

  FakeCatalog types;
  // Built from types, so it must stay declared after it.
  IndexedRelations rels{types};
  std::vector<AttrRec> attrs;
};

TEST_F(IdxSelectTest, TheMessageSendsOneBoundOrARangeAndRefusesWhatNoIndexServes) {
  RelationWorld w(1, 1);
  // pack fails with tarvDB_NOT_OPEN unless the session has a catalog.
  w.session.catObj = &rels;
  PredTreeNode none;
  {
    Bounds b;
    auto op = idxSelect("i", *compare("i", AdtInfo::_eq, Int4Adt(-7)), none);
    ASSERT_EQ(pack(w, *op, b), 0);
    EXPECT_FALSE(b.spatial);
    EXPECT_EQ(b.type, T::_Int4Adt);
    EXPECT_FALSE(b.range);
    EXPECT_EQ(b.op1, AdtInfo::_eq);
    ASSERT_NE(b.v1, nullptr);
    EXPECT_EQ(dynamic_cast<Int4Adt&>(*b.v1).raw(), -7);
    ASSERT_NE(op->statsEntry(), nullptr);
    EXPECT_EQ(op->statsEntry()->opcode, tarv_op_t::IDXSELECT);
  }
  {
    Bounds b;
    auto op = idxSelect(
        "r",
        *both(compare("r", AdtInfo::_ge, RealAdt(-1.0)), compare("r", AdtInfo::_lt, RealAdt(2.5))),
        none);
    // REAL keys are whole, yet that plays no part here: pack sends the operators of the predicate
    // as they are.
    ASSERT_EQ(pack(w, *op, b), 0);
    EXPECT_TRUE(b.range);
    EXPECT_EQ(b.op1, AdtInfo::_ge);
    EXPECT_EQ(b.op2, AdtInfo::_lt);
    ASSERT_NE(b.v1, nullptr);
    ASSERT_NE(b.v2, nullptr);
    EXPECT_EQ(dynamic_cast<RealAdt&>(*b.v1).raw(), -1.0);
    EXPECT_EQ(dynamic_cast<RealAdt&>(*b.v2).raw(), 2.5);
  }
  {
    Bounds b;
    auto op = idxSelect("p", *compare("p", AdtInfo::_eq, PointAdt(1, 2)), none);
    ASSERT_EQ(pack(w, *op, b), 0);
    EXPECT_TRUE(b.spatial);
    EXPECT_EQ(b.type, T::_PointAdt);
    EXPECT_EQ(b.op1, AdtInfo::_eq);
    ASSERT_NE(b.v1, nullptr);
  }
  struct Refusal {
    const char* what;
    const char* attribute;
    std::unique_ptr<PredTreeNode> pred;
    int rc;
  };
  // The two are refused at different points: the unindexed attribute before anything is packed,
  // the two spatial bounds only in packIndexRange, when the names and the processor are already in
  // the message.
  Refusal refusals[] = {
      {"no index", "n", compare("n", AdtInfo::_eq, Int4Adt(1)), tarvATTR_NOT_INDEXED},
      {"two bounds on a spatial attribute", "p",
       both(compare("p", AdtInfo::_eq, PointAdt(1, 2)), compare("p", AdtInfo::_eq, PointAdt(3, 4))),
       tarvCORRUPT_PRED_TREE},
  };
  for (Refusal& r : refusals) {
    SCOPED_TRACE(r.what);
    Bounds b;
    std::string why;
    auto op = idxSelect(r.attribute, *r.pred, none);
    EXPECT_EQ(pack(w, *op, b, &why), r.rc);
    EXPECT_NE(why.find(InternalErrorMap::table[r.rc].message), std::string::npos) << why;
  }
  EXPECT_EQ(InternalErrorMap::table[tarvATTR_NOT_INDEXED].code, -1032);
  EXPECT_EQ(InternalErrorMap::table[tarvCORRUPT_PRED_TREE].code, -1037);
}

// Each predicate as the index predicate of an IdxSelect and as the
// predicate of a Select: the same rows.
TEST_F(IdxSelectTest, TheIndexFindsTheRowsTheScanFinds) {
  RelationWorld w(1, 1);
  w.session.catObj = &rels;
  makeT(w);
  const std::string prefix(40, 'P');
  struct Case {
    const char* what;
    const char* attribute;
    std::unique_ptr<PredTreeNode> pred;
    std::vector<int32_t> want;  // row numbers
  };
  std::vector<Case> cases;
  cases.push_back({"i = -7", "i", compare("i", AdtInfo::_eq, Int4Adt(-7)), {1}});
  // Rows 0, 1 and 2 hold -2000000000, -7 and -1, so an index that compared its keys as unsigned
  // numbers would miss them.
  cases.push_back({"i < 0", "i", compare("i", AdtInfo::_lt, Int4Adt(0)), {0, 1, 2}});
  cases.push_back({"i >= -1", "i", compare("i", AdtInfo::_ge, Int4Adt(-1)), {2, 3, 4, 5, 6}});
  cases.push_back(
      {"-7 <= i < 3",
       "i",
       both(compare("i", AdtInfo::_ge, Int4Adt(-7)), compare("i", AdtInfo::_lt, Int4Adt(3))),
       {1, 2, 3}});
  cases.push_back({"i = 4: none", "i", compare("i", AdtInfo::_eq, Int4Adt(4)), {}});
  cases.push_back({"r <= 0", "r", compare("r", AdtInfo::_le, RealAdt(0.0)), {0, 1, 2}});
  cases.push_back({"r > 0", "r", compare("r", AdtInfo::_gt, RealAdt(0.0)), {3, 4, 5, 6}});
  // Row 1 with -0.25 is the first above the strict bound, and rows 4 and 5 lie exactly on the
  // inclusive one; row 0 with -1.5 and row 6 with 1e300 fall outside.
  cases.push_back(
      {"-0.5 < r <= 2.5",
       "r",
       both(compare("r", AdtInfo::_gt, RealAdt(-0.5)), compare("r", AdtInfo::_le, RealAdt(2.5))),
       {1, 2, 3, 4, 5}});
  {
    StringAdt v;
    v.setStrVal((prefix + "_ALPHA").c_str());
    // Rows 1 and 3 begin with the same 40 characters as the value, so the index offers more than
    // row 0; evaluating the comparison again leaves that one.
    cases.push_back({"s = prefix_ALPHA (the key of three rows)",
                     "s",
                     compare("s", AdtInfo::_eq, std::move(v)),
                     {0}});
  }
  {
    StringAdt v;
    v.setStrVal(prefix.c_str());
    cases.push_back({"s = the prefix alone", "s", compare("s", AdtInfo::_eq, std::move(v)), {2}});
  }
  {
    StringAdt v;
    v.setStrVal((prefix + "_B").c_str());
    // The bound's key is that of rows 0, 2 and 3, which a strict key scan would lose. Row 1 shares
    // it too, but "_BETA" lies above "_B" and the processor drops it; row 4 is out because 's'
    // sorts after 'P'.
    cases.push_back(
        {"s < prefix_B", "s", compare("s", AdtInfo::_lt, std::move(v)), {0, 2, 3, 5, 6}});
  }
  {
    StringAdt lo, hi;
    lo.setStrVal((prefix + "_ALPHA_").c_str());
    hi.setStrVal((prefix + "_BETA").c_str());
    // Both bounds have the same 40-byte key, so with the upper one left strict the key range would
    // be empty. Row 0 lacks the final underscore and lies below the lower bound; row 1 equals the
    // excluded upper one.
    cases.push_back(
        {"prefix_ALPHA_ <= s < prefix_BETA",
         "s",
         both(compare("s", AdtInfo::_ge, std::move(lo)), compare("s", AdtInfo::_lt, std::move(hi))),
         {3}});
  }
  // Through the R-tree: the candidates whose boxes overlap the point's,
  // each checked against the comparison again.
  cases.push_back({"p = (5, 5)", "p", compare("p", AdtInfo::_eq, PointAdt(5, 5)), {1}});
  cases.push_back({"p = (7, 8)", "p", compare("p", AdtInfo::_eq, PointAdt(7, 8)), {5}});
  cases.push_back({"p = (0, 0): none", "p", compare("p", AdtInfo::_eq, PointAdt(0, 0)), {}});
  // One port serves all the runs, so consumed has to read each run through to its last page before
  // the next begins.
  const std::vector<Endpoint> consumer = {w.harness.world.port()};
  PredTreeNode none;
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The plain scan runs first and is held to the same list, so a wrong expectation shows up as a
    // failure of the scan and not of the index.
    auto scan = select(*c.pred);
    auto r = w.run(*scan, consumer);
    ASSERT_EQ(r.wait, 0) << r.errorText;
    EXPECT_EQ(consumed(w, consumer[0]), c.want) << "the scan";
    dropStats(w);
    auto index = idxSelect(c.attribute, *c.pred, none);
    r = w.run(*index, consumer);
    // Asserted before the port is read: a failed run might never send the last page that consumed
    // waits for.
    ASSERT_EQ(r.wait, 0) << r.errorText;
    EXPECT_EQ(consumed(w, consumer[0]), c.want) << "the index";
    ASSERT_EQ(w.session.stats_queue.size(), 1u);
    // The count is of rows written, not of candidates: for p = (0, 0) it is 0, whatever boxes the
    // R-tree offered.
    EXPECT_EQ(w.session.stats_queue.back()->updateStats._objCnt,
              static_cast<int32_t>(c.want.size()));
    dropStats(w);
  }
  // The residual predicate holds for some of what the index finds.
  auto op = idxSelect("i", *compare("i", AdtInfo::_le, Int4Adt(3)),
                      *compare("r", AdtInfo::_gt, RealAdt(-1.0)));
  // i <= 3 finds rows 0 to 5, and r > -1.0 then removes row 0, whose r is -1.5.
  const auto r = w.run(*op, consumer);
  ASSERT_EQ(r.wait, 0) << r.errorText;
  EXPECT_EQ(consumed(w, consumer[0]), (std::vector<int32_t>{1, 2, 3, 4, 5}));
  dropStats(w);
}

TEST_F(IdxSelectTest, AnIndexMissingOnTheDiskIsAFileNotFound) {
  RelationWorld w(1, 1);
  w.session.catObj = &rels;
  // The catalog still lists T_I, so the message is packed and sent; the failure arises in start,
  // when the disk looks the name up.
  makeT(w, {"db.T_I"});
  const std::vector<Endpoint> consumer = {w.harness.world.port()};
  PredTreeNode none;
  auto op = idxSelect("i", *compare("i", AdtInfo::_eq, Int4Adt(3)), none);
  const auto r = w.run(*op, consumer);
  // The coordinator gets the general code of a data server's error, and the cause is found only in
  // the error text.
  EXPECT_EQ(r.wait, tarvLOCAL_SERVER_ERR);
  EXPECT_NE(r.errorText.find(InternalErrorMap::table[tarvFILE_NOT_FOUND].message),
            std::string::npos)
      << r.errorText;
  dropStats(w);
}

// An index locked as the catalog's are (modified key-value locking) is read
// by equality only: a range on it is the stream's refusal (31).
TEST_F(IdxSelectTest, ACatalogStyleIndexTakesEqualityOnly) {
  RelationWorld w(1, 1);
  w.session.catObj = &rels;
  // The usual index is left out so that one with other locking can be made under the same name
  // below.
  makeT(w, {"db.T_I"});
  w.inXct([&](bpthread_t&) {
    const LocalOps ops(w.harness.world.rt, 0);
    // The size passed on is 15 of the 16 zeroed bytes, which keeps the last one as a terminator.
    char desc[16] = {};
    ASSERT_EQ(tarvAdtInfo.getIndexType(AdtInfo::AttrType(T::_Int4Adt), desc, 15), 0);
    stid_t index;
    W_COERCE(os_m::create_index(w.harness.world.rt.vols[0], os_m::t_btree, smlevel_3::t_regular,
                                desc, smlevel_0::t_cc_modkvl, index));
    // An index made directly in the storage layer has no name yet. Its store id is turned into
    // bytes and entered under db.T_I, where start will look for it; the length 6 leaves out the
    // terminating zero.
    unsigned char value[kStoreIdBytes];
    storeIdToBytes(index, value);
    ASSERT_EQ(ops.createAssoc(cvec_t("db.T_I", 6), cvec_t(value, kStoreIdBytes)), 0);
  });
  const std::vector<Endpoint> consumer = {w.harness.world.port()};
  PredTreeNode none;
  auto equal = idxSelect("i", *compare("i", AdtInfo::_eq, Int4Adt(3)), none);
  auto r = w.run(*equal, consumer);
  ASSERT_EQ(r.wait, 0) << r.errorText;
  // Rows 4 and 5 do hold i = 3, but they were inserted before this index existed, so an accepted
  // equality scan finds nothing.
  EXPECT_TRUE(consumed(w, consumer[0]).empty()) << "the index holds no entry";
  dropStats(w);
  // The same index and the same value as above; only the operator differs, so the refusal comes
  // from the range.
  auto below = idxSelect("i", *compare("i", AdtInfo::_lt, Int4Adt(3)), none);
  r = w.run(*below, consumer);
  EXPECT_EQ(r.wait, tarvLOCAL_SERVER_ERR);
  EXPECT_NE(r.errorText.find(InternalErrorMap::table[tarvBAD_CMP_OPERATOR].message),
            std::string::npos)
      << r.errorText;
  EXPECT_EQ(tarvBAD_CMP_OPERATOR, 31);
  dropStats(w);
}

}  // namespace
