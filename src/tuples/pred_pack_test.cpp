// Packed forms: the byte layout of small forms, round trips of expressions,
// trees and processors that evaluate alike afterwards, aggregates, a failed
// stored form while packing, and hostile buffers refused while the process
// lives.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "base_array_adt.h"
#include "expr_fixture.h"
#include "func_id.h"
#include "large_stores.h"
#include "pred_tree.h"
#include "proj_list.h"
#include "relation_fixture.h"
#include "tuple_processor.h"
#include "valise.h"

namespace {

using Tree = std::unique_ptr<PredTreeNode>;
using Expr = std::unique_ptr<PredExpr>;

Bytes packedBytes(const Valise& v) { return Bytes(v.data(), v.data() + v.size()); }

// Runs f on a thread whose stack is that of a server thread.
void onServerStack(const std::function<void()>& f) { on_stack_of(kThreadStack, f); }

class PackTest : public RelationTest {
 protected:
  static Tree cmp(AdtInfo::Operators op, Expr l, Expr r) {
    auto n = std::make_unique<PredTreeNode>();
    EXPECT_EQ(n->setPredicate(op, std::move(l), std::move(r)), 0);
    return n;
  }
  static Tree isNull(Expr e, bool null = true) {
    auto n = std::make_unique<PredTreeNode>();
    EXPECT_EQ(
        n->setNullPredicate(null ? AdtInfo::_isnull : AdtInfo::_isnotnull, std::move(e), nullptr),
        0);
    return n;
  }
  static Tree both(Tree l, Tree r, bool andNode = true) {
    auto n = std::make_unique<PredTreeNode>();
    EXPECT_EQ(
        andNode ? n->setAnd(std::move(l), std::move(r)) : n->setOr(std::move(l), std::move(r)), 0);
    return n;
  }
  Expr col(int i) { return attrExpr(rels.attrsOf("R")[static_cast<size_t>(i)]); }
  static Expr sum(Expr a, Expr b) {
    auto* f = new PredFuncEntry;
    EXPECT_EQ(f->init("plus", 3, AdtInfo::_int_plus, 2, PredFuncEntry::_function,
                      AdtInfo::AttrType(AdtInfo::_Int4Adt)),
              0);
    f->getArgs()[0].copy(*a);
    f->getArgs()[1].copy(*b);
    auto e = std::make_unique<PredExpr>();
    EXPECT_EQ(e->put(f), 0);
    return e;
  }

  // (a > 5 AND b = 'x') OR (c <= 50 AND d IS NULL): ten nodes with their
  // expressions' forms.
  Tree predicate() {
    return both(both(cmp(AdtInfo::_gt, col(0), constExpr(intV(5))),
                     cmp(AdtInfo::_eq, col(1), constExpr(strV("x")))),
                both(cmp(AdtInfo::_le, col(2), constExpr(smallV(50))), isNull(col(3))), false);
  }
  // The processor over R: that predicate and the projection d, b, a + a, a.
  void processor(TupleProcessor& p) {
    ProjList proj;
    proj.initialize(4);
    ASSERT_EQ(proj.put("d", col(3).release(), NullStoreName), 0);
    ASSERT_EQ(proj.put("b", col(1).release(), NullStoreName), 0);
    ASSERT_EQ(proj.put("s", sum(col(0), col(0)).release(), NullStoreName), 0);
    ASSERT_EQ(proj.put("a", col(0).release(), NullStoreName), 0);
    ASSERT_EQ(p.init(*predicate(), proj, rels.rec("R"), nullExtRec), 0) << internal();
  }
  // Tuples of R: a from 0 to 9, b "x" or "y" or null, c rising by 7, d
  // 1.5 or null.
  std::vector<Tuple> table() {
    std::vector<Tuple> ts(30);
    for (int i = 0; i < 30; ++i) {
      auto a = intV(i % 10), b = strV(i % 3 == 0 ? "x" : "y"),
           c = smallV(static_cast<int16_t>(i * 7)), d = realV(1.5);
      EXPECT_EQ(buildWorked(ts[static_cast<size_t>(i)], a.get(), i % 5 == 4 ? nullptr : b.get(),
                            c.get(), i % 4 == 1 ? nullptr : d.get()),
                0);
    }
    return ts;
  }
};

TEST_F(PackTest, NullTestOnAnAttributeIsSixtyEightBytes) {
  auto x = std::make_unique<PredExpr>();
  ASSERT_EQ(x->put(AdtInfo::AttrType(AdtInfo::_Int4Adt), 8, 4, 1, false, true, false), 0);
  x->setName("x");
  Tree n = isNull(std::move(x));
  Valise v;
  ASSERT_EQ(n->pack(v), 0);
  const Bytes want = {
      0, 0, 0, 3, 0,   0, 0, 0,  // _nullpredicate, _isnull
      1, 0, 0, 0,                // lExpr present
      0, 0, 0, 2, 'x', 0, 0, 0,  // name block
      0, 0, 0, 2,                // _attribute
      0, 0, 0, 0, 0,   0, 0, 0,  // INT, no parameter text
      0, 0, 0, 8, 0,   0, 0, 4, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0,  // locator
      0, 0, 0, 0, 0,   0, 0, 0, 0, 0, 0, 0,  // rExpr, left, right absent
  };
  ASSERT_EQ(want.size(), 68u);
  EXPECT_EQ(packedBytes(v), want);
}

TEST_F(PackTest, EmptyNodeAndUnknownExpression) {
  PredTreeNode empty;
  Valise v;
  ASSERT_EQ(empty.pack(v), 0);
  EXPECT_EQ(packedBytes(v), (Bytes{0, 0, 0, 5, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0,
                                   0, 0, 0, 0, 0,    0,    0,    0,    0, 0, 0, 0}));
  PredExpr unknown;
  Valise w;
  ASSERT_EQ(unknown.pack(w), 0);
  EXPECT_EQ(packedBytes(w), (Bytes{0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0}));
  // Both read back as they were, and the reader stops at their ends.
  Valise r(v.data(), v.size(), Valise::Source::received);
  PredTreeNode back;
  ASSERT_EQ(back.unpack(r), 0);
  EXPECT_TRUE(back.isEmpty());
  EXPECT_EQ(r.remaining(), 0u);
  Valise r2(w.data(), w.size(), Valise::Source::received);
  PredExpr e;
  ASSERT_EQ(e.unpack(r2), 0);
  EXPECT_EQ(e.kind(), PredExpr::_unknown);
  EXPECT_EQ(r2.remaining(), 0u);
}

TEST_F(PackTest, ProcessorRoundTripEvaluatesAlike) {
  TupleProcessor p;
  processor(p);
  Valise v;
  ASSERT_EQ(p.pack(v), 0) << internal();
  v.packAnInt(0x5E17);  // what the operator packs next
  Valise r(v.data(), v.size(), Valise::Source::received);
  TupleProcessor q;
  ASSERT_EQ(q.unpack(r), 0) << internal();
  int32_t sentinel = 0;
  r.unpackAnInt(sentinel);
  EXPECT_EQ(sentinel, 0x5E17);
  EXPECT_EQ(r.remaining(), 0u);

  EXPECT_EQ(q.outputLength(), p.outputLength());
  EXPECT_EQ(q.numProj(), 4u);
  EXPECT_STREQ(q.leftRel().name, "R");
  EXPECT_EQ(q.leftRel().extentId, 1);
  EXPECT_TRUE(q.rightRel().empty());
  EXPECT_EQ(q.wholeLeftTuple(), p.wholeLeftTuple());
  ASSERT_TRUE(q.predicate());
  EXPECT_EQ(q.predicate().Count(), 1);

  int qualified = 0;
  for (const Tuple& t : table()) {
    PredTreeNode::SQLBool a, b;
    Tuple outP, outQ;
    ASSERT_EQ(p.evaluate(a, outP, t, Tuple::null), 0) << internal();
    ASSERT_EQ(q.evaluate(b, outQ, t, Tuple::null), 0) << internal();
    ASSERT_EQ(a, b);
    if (a != PredTreeNode::SQLtrue) continue;
    ++qualified;
    EXPECT_EQ(TupleTest::bytesOf(outP), TupleTest::bytesOf(outQ));
  }
  // Both sides of the or let tuples through, and not all of them.
  EXPECT_GT(qualified, 3);
  EXPECT_LT(qualified, 30);

  // Packed again, the processor gives the same bytes.
  Valise again;
  ASSERT_EQ(q.pack(again), 0);
  EXPECT_EQ(Bytes(again.data(), again.data() + again.size()),
            Bytes(v.data(), v.data() + v.size() - 4));
}

TEST_F(PackTest, AggregatesCarryTheirResultHolderAsItsTypeOnly) {
  // An aggregate of three arguments: the value, the counter, the result.
  auto* f = new PredFuncEntry;
  ASSERT_EQ(f->init("sum", 9, AdtInfo::_count_agg, 3, PredFuncEntry::_aggregate,
                    AdtInfo::AttrType(AdtInfo::_Int4Adt)),
            0);
  f->getArgs()[0].copy(*col(0));
  f->getArgs()[1].copy(*constExpr(intV(12)));
  f->getArgs()[2].copy(*constExpr(intV(99)));
  PredExpr agg;
  ASSERT_EQ(agg.put(f), 0);
  Valise v;
  ASSERT_EQ(agg.pack(v), 0);
  Valise r(v.data(), v.size(), Valise::Source::received);
  PredExpr back;
  ASSERT_EQ(back.unpack(r), 0) << internal();
  EXPECT_EQ(r.remaining(), 0u);
  EXPECT_TRUE(back.isAggregate());
  EXPECT_EQ(back.getValue(), nullptr);
  const PredFuncEntry* g = back.getFuncPtr();
  ASSERT_EQ(g->getNumArgs(), 3);
  EXPECT_EQ(g->getFuncId(), AdtInfo::_count_agg);
  EXPECT_TRUE(g->getArgs()[0].isAttribute());
  EXPECT_EQ(intOf(g->getArgs()[1].getValue()), 12);
  // The result: a constant holding an empty value of its type, not 99.
  const PredExpr& result = g->getArgs()[2];
  ASSERT_TRUE(result.isConstant());
  EXPECT_EQ(result.getValue()->myType().baseType(), AdtInfo::_Int4Adt);
  EXPECT_EQ(intOf(result.getValue()), 0);

  // Two arguments (counter and result) travel whole.
  auto* two = new PredFuncEntry;
  ASSERT_EQ(two->init("count", 9, AdtInfo::_count_agg, 2, PredFuncEntry::_aggregate,
                      AdtInfo::AttrType(AdtInfo::_Int4Adt)),
            0);
  two->getArgs()[0].copy(*constExpr(intV(4)));
  two->getArgs()[1].copy(*constExpr(intV(77)));
  PredExpr count;
  ASSERT_EQ(count.put(two), 0);
  Valise w;
  ASSERT_EQ(count.pack(w), 0);
  Valise r2(w.data(), w.size(), Valise::Source::received);
  PredExpr back2;
  ASSERT_EQ(back2.unpack(r2), 0);
  EXPECT_EQ(intOf(back2.getFuncPtr()->getArgs()[1].getValue()), 77);
  // An aggregate read from a Valise packs again from its entry's type.
  Valise again;
  EXPECT_EQ(back2.pack(again), 0);

  // An entry whose return type has no values: the aggregate would pack
  // that type as its own, which no receiver reads, so it is refused here.
  const Bytes whole = packedBytes(w);
  // name (8), kind (4), result type (8), then the entry: id, count, its
  // return type.
  const size_t retAt = 8 + 4 + 8 + 4 + 4;
  for (const auto& c : {std::pair<uint32_t, int>{AdtInfo::_Int4Adt, 0},
                        {0x7FFF, adtUNKNOWN_TYPE},
                        {static_cast<uint32_t>(AdtInfo::_dummyAdt), adtUNKNOWN_TYPE}}) {
    SCOPED_TRACE(c.first);
    Bytes b = whole;
    b[retAt] = static_cast<unsigned char>(c.first >> 24);
    b[retAt + 1] = static_cast<unsigned char>(c.first >> 16);
    b[retAt + 2] = static_cast<unsigned char>(c.first >> 8);
    b[retAt + 3] = static_cast<unsigned char>(c.first);
    em.Reset();
    Valise in(b.data(), static_cast<uint32_t>(b.size()), Valise::Source::received);
    PredExpr e;
    EXPECT_EQ(e.unpack(in), c.second);
  }
}

TEST_F(PackTest, ObjectIdReferenceFromAMessageProjectsTheIdOfItsInput) {
  // The form of an object-id reference (kind 4): an attribute's form with
  // its kind changed, the locator naming the right tuple.
  auto ref = std::make_unique<PredExpr>();
  ASSERT_EQ(ref->put(AdtInfo::AttrType(AdtInfo::_OidAdt), AttrPredExpr::kOidOffset, 20, 0, false,
                     false, true),
            0);
  Valise v;
  ASSERT_EQ(ref->pack(v), 0);
  Bytes b = packedBytes(v);
  ASSERT_EQ(b[11], PredExpr::_attribute);  // after the empty name's block
  b[11] = PredExpr::_oidref;
  Valise r(b.data(), static_cast<uint32_t>(b.size()), Valise::Source::received);
  auto oidRef = std::make_unique<PredExpr>();
  ASSERT_EQ(oidRef->unpack(r), 0) << internal();
  EXPECT_EQ(oidRef->kind(), PredExpr::_oidref);
  ProjList l;
  l.initialize(2);
  ASSERT_EQ(l.put("id", oidRef.release(), NullStoreName), 0);
  ASSERT_EQ(l.put("a", col(0).release(), NullStoreName), 0);
  TupleProcessor p;
  ASSERT_EQ(p.init(PredTreeNode(), l, rels.rec("R"), rels.rec("S")), 0) << internal();
  EXPECT_EQ(p.outputLength(), 8 + 20 + 4);
  Tuple left, right, out;
  auto a = intV(5);
  ASSERT_EQ(buildWorked(left, a.get(), nullptr, nullptr, nullptr), 0);
  left.tpOid()->page = 1;
  right.tpOid()->page = 77;
  PredTreeNode::SQLBool res;
  ASSERT_EQ(p.evaluate(res, out, left, right), 0) << internal();
  StandInOidAdt id;
  ASSERT_EQ(out.getAttribute(&id, AttrPredExpr(8, 20, 0, false, true), false), 0);
  EXPECT_EQ(id.oid.page, 77u);
  Int4Adt got;
  ASSERT_EQ(out.getAttribute(&got, AttrPredExpr(28, 4, 1, false, true), false), 0);
  EXPECT_EQ(got.getIntVal(), 5);
}

// A value whose stored form cannot be made.
class UnstorableOid : public StandInOidAdt {
 public:
  int memToDb() override { return ADT_SAVE_ERROR(adtCORRUPT_ADT_DATA); }
};

TEST_F(PackTest, StoredFormThatCannotBeMadeIsReturnedNotShipped) {
  auto bad = std::make_unique<PredExpr>();
  ASSERT_EQ(bad->put(intV(1).get()), 0);
  bad->setValue(new UnstorableOid, true);
  Tree n = cmp(AdtInfo::_eq, col(0), std::move(bad));
  Valise v;
  EXPECT_EQ(n->pack(v), adtCORRUPT_ADT_DATA);
  TupleProcessor p;
  ASSERT_EQ(p.init(n.release()), 0);
  Valise w;
  EXPECT_EQ(p.pack(w), adtCORRUPT_ADT_DATA);
}

// A large value (the BLOB slot) whose stored form is its text and whose
// second load phase records the store it was given and marks the result:
// what the reader of a large constant must run.
class StandInLarge : public baseArrayAdt {
 public:
  AdtInfo::AttrType myType() const override { return AdtInfo::AttrType(AdtInfo::_BlobAdt); }
  uint32_t instanceSize() const override { return baseInstanceSize(); }
  int memToDb() override {
    allocate(static_cast<unsigned>(text.size()));
    if (!text.empty()) std::memcpy(_data, text.data(), text.size());
    return 0;
  }
  int memToDb(char*, int&) override { return ADT_SAVE_ERROR(adtNOT_IMPLEMENTED); }
  int dbToMem(const char* bytes, int& len, bool) override {
    text.assign(bytes, static_cast<size_t>(len));
    return 0;
  }
  baseAdt* dupBaseType() override { return new StandInLarge; }
  bool equal(const baseAdt& o) const override {
    const auto* l = dynamic_cast<const StandInLarge*>(&o);
    return l != nullptr && l->text == text;
  }
  int adtAsciiToMemII(const baseAdt* const* args, int16_t n, baseAdt& result, bool) override {
    if (failPhase) return ADT_SAVE_ERROR(adtFAILURE);
    const auto* stores = n == 1 ? dynamic_cast<const LargeStoresAdt*>(args[0]) : nullptr;
    auto* r = dynamic_cast<StandInLarge*>(&result);
    if (stores == nullptr || r == nullptr) return ADT_SAVE_ERROR(adtFAILURE);
    r->text = text + " in " + stores->name(0);
    ++phases;
    return 0;
  }
  void reset() override {}
  int adtAsciiToMem(AsciiReader&) override { return no(); }
  int adtMemToAscii(AsciiWriter&, const char*) override { return no(); }
  int deLinearize(uint16_t, const char*, int&, bool) override { return no(); }
  int print(const char*) override { return no(); }
  int estSize(const char*, int, int&) override { return no(); }
  int estDbSize(int&) override { return no(); }
  int memToPGStr(char*, int32_t, bool) override { return no(); }
  int memToTVStr(char*, int32_t, coord_cl*, bool) override { return no(); }
  int intAdtAsciiToMemII(LargeStoresAdt&) override { return no(); }
  int large_copy(const baseAdt* const*, int16_t, baseAdt&, bool) override { return no(); }
  int dropLargeData() override { return no(); }
  int dumpToFile(const char*, bool) override { return no(); }
  void deep_reset() override {}
  uint32_t rank() const override { return 1; }
  bool unlimDim() const override { return false; }
  bool islocal() const override { return true; }
  uint32_t dimSz(uint32_t) const override { return 0; }
  char* locData() const override { return nullptr; }
  int aggr_avg(baseAdt**, int16_t, baseAdt&) override { return no(); }
  int readHyperslab(const uint32_t*, const uint32_t*, void*, const uint32_t*) override {
    return no();
  }
  int writeHyperslab(const uint32_t*, const uint32_t*, void*, const uint32_t*) override {
    return no();
  }
  int tarvReadHyperslab(baseAdt**, int16_t, baseAdt&) override { return no(); }

  std::string text;
  static inline int phases = 0;
  static inline bool failPhase = false;

 private:
  static int no() { return ADT_SAVE_ERROR(adtNOT_IMPLEMENTED); }
};

TEST_F(PackTest, LargeConstantMovesIntoTheOperatorsStore) {
  ASSERT_EQ(tarvAdtInfo.installPrototypes({new StandInLarge}), 0);
  StandInLarge big;
  big.text = "frames";
  PredExpr c;
  ASSERT_EQ(c.put(&big), 0) << internal();
  Valise v;
  ASSERT_EQ(c.pack(v), 0);
  StandInLarge::phases = 0;
  Valise r(v.data(), v.size(), Valise::Source::received);
  PredExpr back;
  ASSERT_EQ(back.unpack(r), 0) << internal();
  EXPECT_EQ(StandInLarge::phases, 1);
  ASSERT_TRUE(back.isConstant());
  EXPECT_EQ(dynamic_cast<const StandInLarge&>(*back.getValue()).text, "frames in $OperatorStore");
  // A second phase that fails is returned; the value read stays.
  StandInLarge::failPhase = true;
  Valise r2(v.data(), v.size(), Valise::Source::received);
  PredExpr failed;
  EXPECT_EQ(failed.unpack(r2), adtFAILURE);
  StandInLarge::failPhase = false;
  ASSERT_NE(failed.getValue(), nullptr);
  EXPECT_EQ(dynamic_cast<const StandInLarge&>(*failed.getValue()).text, "frames");
}

// Hostile buffers: each is refused with the corrupt-data error, and this
// process goes on.
class HostileTest : public PackTest {
 protected:
  // Reads bytes as a processor, a tree or an expression from another
  // process.
  int asProcessor(const Bytes& b) {
    Valise r(b.data(), static_cast<uint32_t>(b.size()), Valise::Source::received);
    TupleProcessor p;
    return p.unpack(r);
  }
  int asTree(const Bytes& b) {
    Valise r(b.data(), static_cast<uint32_t>(b.size()), Valise::Source::received);
    PredTreeNode n;
    const int rc = n.unpack(r);
    // Nothing of a refused form is kept.
    if (rc != 0) {
      EXPECT_TRUE(n.isEmpty());
    }
    return rc;
  }
  int asExpr(const Bytes& b) {
    Valise r(b.data(), static_cast<uint32_t>(b.size()), Valise::Source::received);
    PredExpr e;
    return e.unpack(r);
  }
  static void put32(Bytes& b, size_t at, uint32_t v) {
    b[at] = static_cast<unsigned char>(v >> 24);
    b[at + 1] = static_cast<unsigned char>(v >> 16);
    b[at + 2] = static_cast<unsigned char>(v >> 8);
    b[at + 3] = static_cast<unsigned char>(v);
  }
  Bytes packed(const PredTreeNode& n) {
    Valise v;
    EXPECT_EQ(n.pack(v), 0);
    return packedBytes(v);
  }
};

TEST_F(HostileTest, EveryTruncationOfAProcessorIsRefused) {
  TupleProcessor p;
  processor(p);
  Valise v;
  ASSERT_EQ(p.pack(v), 0);
  const Bytes whole = packedBytes(v);
  ASSERT_EQ(asProcessor(whole), 0);
  for (size_t n = 0; n < whole.size(); ++n) {
    em.Reset();
    EXPECT_EQ(asProcessor(Bytes(whole.begin(), whole.begin() + static_cast<long>(n))),
              tarvCORRUPT_ARG_DATA)
        << n << " of " << whole.size();
  }
}

TEST_F(HostileTest, BadFlagsKindsOperatorsShapesAndCounts) {
  // The null test of the sixty-eight bytes, spoiled word by word.
  auto x = std::make_unique<PredExpr>();
  ASSERT_EQ(x->put(AdtInfo::AttrType(AdtInfo::_Int4Adt), 8, 4, 1, false, true, false), 0);
  const Bytes nullTest = packed(*isNull(std::move(x)));
  const struct {
    const char* what;
    size_t word;
    uint32_t value;
  } spoiled[] = {
      {"node type 9", 0, 9},
      {"a projection node", 0, 4},
      {"node type -1", 0, 0xFFFFFFFF},
      {"a null test with a comparison's operator", 1, AdtInfo::_eq},
      {"an operator outside the table", 1, 77},
      {"flag 2", 2, 0x02000000},
      {"expression kind 7", 5, 7},
      {"a chased fixed slot", 11, 0x01000000},
      {"a negative offset", 8, 0xFFFFFFF0},
      {"a name block longer than the bytes", 3, 0x7FFFFFFF},
      {"a second expression flag 3", 14, 0x03000000},
      {"a left subtree on a null test", 15, 0x01000000},
  };
  for (const auto& s : spoiled) {
    Bytes b = nullTest;
    put32(b, s.word * 4, s.value);
    em.Reset();
    EXPECT_EQ(asTree(b), tarvCORRUPT_ARG_DATA) << s.what;
  }

  // An application claiming 0x7FFFFFFF arguments, and none.
  PredExpr app;
  const Expr plus = sum(col(0), col(0));
  ASSERT_EQ(app.put(plus->getFuncPtr()->clone()), 0);
  Valise v;
  ASSERT_EQ(app.pack(v), 0);
  Bytes b = packedBytes(v);
  // name (8), kind (4), result type (8), then the entry: id, count.
  const size_t countAt = 8 + 4 + 8 + 4;
  ASSERT_EQ(asExpr(b), 0);
  for (uint32_t count : {0x7FFFFFFFu, 0u, 0x80000000u, 1000u}) {
    Bytes c = b;
    put32(c, countAt, count);
    em.Reset();
    EXPECT_EQ(asExpr(c), tarvCORRUPT_ARG_DATA) << count;
  }
  // An unknown application kind (after the count and the result type).
  Bytes k = b;
  put32(k, countAt + 4 + 8, 9);
  EXPECT_EQ(asExpr(k), tarvCORRUPT_ARG_DATA);

  // A processor claiming more projection expressions than its bytes hold,
  // and one whose output length is not its projection's.
  TupleProcessor p;
  processor(p);
  Valise w;
  ASSERT_EQ(p.pack(w), 0);
  const Bytes proc = packedBytes(w);
  TupleProcessor none;
  ProjList empty;
  empty.initialize(0);
  ASSERT_EQ(none.init(PredTreeNode(), empty, rels.rec("S"), nullExtRec), 0);
  Valise z;
  ASSERT_EQ(none.pack(z), 0);
  Bytes small = packedBytes(z);
  // flag, length, two relation records, count, two flags.
  const size_t countWord = small.size() / 4 - 3;
  put32(small, countWord * 4, 0x7FFFFFFF);
  EXPECT_EQ(asProcessor(small), tarvCORRUPT_ARG_DATA);
  Bytes longer = packedBytes(z);
  put32(longer, 4, 0x7FFFFFFF);
  EXPECT_EQ(asProcessor(longer), tarvCORRUPT_ARG_DATA);
  EXPECT_EQ(asProcessor(proc), 0);
}

TEST_F(HostileTest, TreesDeeperThanTheCapAreRefusedWithoutRunningOutOfStack) {
  // A left-deep chain of and nodes d deep, each with an empty right side.
  const auto chain = [](int d) {
    Valise v;
    for (int i = 0; i < d; ++i) {
      v.packAnInt(PredTreeNode::_and);
      v.packAnInt(AdtInfo::_noop);
      v.packABool(false);
      v.packABool(false);
      v.packABool(true);
    }
    for (int i = 0; i <= d; ++i) {
      if (i > 0) v.packABool(true);
      v.packAnInt(PredTreeNode::_empty);
      v.packAnInt(AdtInfo::_noop);
      for (int f = 0; f < 4; ++f) v.packABool(false);
    }
    return Bytes(v.data(), v.data() + v.size());
  };
  // The nodes above are filled in after their subtrees: the chain of depth
  // d puts each right subtree after the left one it follows.
  const Bytes deep = chain(kMaxPredDepth);
  const Bytes within = chain(kMaxPredDepth - 1);
  onServerStack([&] {
    BaseErrorManager::SetCurrent(&em);
    EXPECT_EQ(asTree(deep), tarvCORRUPT_ARG_DATA);
    EXPECT_EQ(asTree(within), 0);
    BaseErrorManager::SetCurrent(nullptr);
  });
}

// A sum nested as deep as the coordinator's trees may be (a + a + ... of
// the parser's cap) is read back on a server thread's stack: a function's
// entry stands at its expression's level, as the text reader counts it (it
// counted as a level of its own, and a sum half as deep was refused).
TEST_F(HostileTest, ASumAsDeepAsTheCoordinatorsCapIsReadBack) {
  Expr e = col(0);
  for (int i = 1; i < kMaxTreeDepth; ++i) e = sum(std::move(e), col(0));
  Tree t = cmp(AdtInfo::_gt, std::move(e), constExpr(intV(0)));
  Valise v;
  ASSERT_EQ(t->pack(v), 0);
  const Bytes b = packedBytes(v);
  onServerStack([&] {
    BaseErrorManager::SetCurrent(&em);
    EXPECT_EQ(asTree(b), 0) << internal();
    BaseErrorManager::SetCurrent(nullptr);
  });
}

}  // namespace
