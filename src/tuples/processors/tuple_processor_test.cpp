// Tuple processors: selection with and without a predicate, the projected
// record byte for byte, the pass-through conditions, the two flags of
// evaluate, object ids, NULL constants, and clones sharing or copying the
// predicate.
#include "tuple_processor.h"

#include <gtest/gtest.h>

#include "large_stores.h"
#include "pred_tree.h"
#include "proj_list.h"
#include "relation_fixture.h"
#include "w_bitmap.h"

namespace {

using F = Afunc_t;

class ProcessorTest : public RelationTest {
 protected:
  void SetUp() override {
    RelationTest::SetUp();
    auto a = intV(7), b = strV("abc"), c = smallV(2), d = realV(1.5);
    ASSERT_EQ(buildWorked(r, a.get(), b.get(), c.get(), d.get()), 0);
    auto a2 = intV(3);
    ASSERT_EQ(buildWorked(r2, a2.get(), nullptr, c.get(), d.get()), 0);
  }
  // a > 5, converted from its optimizer tree.
  Aptree_t aAbove5() { return compare(F::GT, attribute("$1", "a", "R"), literal(intV(5))); }
  // A list of the named attributes of relation rel, as trees of "$1".
  void attrs(ProjList& l, const char* rel, std::initializer_list<const char*> names) {
    l.initialize(static_cast<int>(names.size()));
    for (const char* n : names)
      ASSERT_EQ(l.put(n, new Aptree_t(attribute("$1", n, rel)), NullStoreName), 0);
  }

  // A processor that hands W's records on whole (the list p, q, r), and a
  // W record (1, "q", 3).
  struct PassThrough {
    ProjList l;
    TupleProcessor p;
    std::unique_ptr<baseAdt> pv = intV(1), qv = strV("q"), rv = smallV(3);
    baseAdt* vals[3] = {pv.get(), qv.get(), rv.get()};
    Tuple in;
  };
  void passThrough(PassThrough& t) {
    attrs(t.l, "W", {"p", "q", "r"});
    ASSERT_EQ(t.p.init(PredTreeNode(), t.l, rels.rec("W"), nullExtRec), 0);
    ASSERT_TRUE(t.p.wholeLeftTuple());
    ASSERT_EQ(t.in.buildTupleData(3, rels.attrsOf("W").data(), t.vals, 18, true), 0);
  }

  Tuple r, r2;
};

TEST_F(ProcessorTest, SelectsAndProjectsIntoTheRecordLayout) {
  Aptree_t pred = aAbove5();
  TreeGuard g(pred);
  ProjList l;
  attrs(l, "R", {"d", "b", "a"});
  TupleProcessor p;
  ASSERT_EQ(p.init(pred, l, rels.rec("R"), nullExtRec), 0) << internal();
  EXPECT_FALSE(p.wholeLeftTuple());
  // First slot 8, then d (8), b's offset (4), a (4).
  EXPECT_EQ(p.outputLength(), 24);

  PredTreeNode::SQLBool res;
  Tuple out;
  ASSERT_EQ(p.evaluate(res, out, r, Tuple::null), 0) << internal();
  ASSERT_EQ(res, PredTreeNode::SQLtrue);
  // The same record built from the values directly.
  const std::vector<AttrRec> want = {attr("d", T::_RealAdt, 8, 8, 0),
                                     attr("b", T::_StringAdt, -1, 16, 1),
                                     attr("a", T::_Int4Adt, 4, 20, 2)};
  auto dv = realV(1.5), bv = strV("abc"), av = intV(7);
  baseAdt* vals[3] = {dv.get(), bv.get(), av.get()};
  Tuple expected;
  ASSERT_EQ(expected.buildTupleData(3, want.data(), vals, 24, true), 0);
  EXPECT_EQ(bytesOf(out), bytesOf(expected));

  // A tuple that fails the predicate leaves out as it was.
  const Bytes before = bytesOf(out);
  ASSERT_EQ(p.evaluate(res, out, r2, Tuple::null), 0);
  EXPECT_EQ(res, PredTreeNode::SQLfalse);
  EXPECT_EQ(bytesOf(out), before);

  // Without a predicate every tuple passes; a null attribute is written
  // null.
  TupleProcessor all;
  ASSERT_EQ(all.init(Aptree_t{}, l, rels.rec("R"), nullExtRec), 0);
  EXPECT_FALSE(all.predicate());
  ASSERT_EQ(all.evaluate(res, out, r2, Tuple::null), 0);
  EXPECT_EQ(res, PredTreeNode::SQLtrue);
  EXPECT_TRUE(out.nullMap().bits().is_set(1));
  EXPECT_FALSE(out.nullMap().bits().is_set(2));
  // A null fixed-size attribute, copied or read, is null in the output, and
  // a non-null one after it is not.
  Tuple nullA;
  auto b = strV("q"), d = realV(2.5);
  ASSERT_EQ(buildWorked(nullA, nullptr, b.get(), nullptr, d.get()), 0);
  ASSERT_EQ(all.evaluate(res, out, nullA, Tuple::null), 0);
  EXPECT_TRUE(out.nullMap().bits().is_set(2));
  EXPECT_FALSE(out.nullMap().bits().is_set(0));
  ASSERT_EQ(all.evaluate(res, out, r, Tuple::null), 0);
  EXPECT_FALSE(out.nullMap().bits().is_set(2));
  EXPECT_EQ(bytesOf(out), bytesOf(expected));
}

// A record the straight copies cannot serve goes the full way, which
// refuses it; nothing is read outside the record. R's record: count 4, the
// bitmap, a at 8, b's offset at 12, c at 16, d at 18, "abc" at 26.
TEST_F(ProcessorTest, RecordsTheStraightCopiesRefuse) {
  ProjList l;
  attrs(l, "R", {"d", "b", "a"});
  TupleProcessor p;
  ASSERT_EQ(p.init(Aptree_t{}, l, rels.rec("R"), nullExtRec), 0) << internal();
  const Bytes good = bytesOf(r);
  ASSERT_EQ(good.size(), 30u);
  const auto with = [&](uint32_t at, uint32_t word) {
    Bytes b = good;
    w_be::store32(b.data() + at, word);
    return b;
  };
  const struct {
    const char* what;
    Bytes record;
  } cases[] = {
      {"two attributes counted", with(0, 2)},
      {"a negative count", with(0, 0xFFFFFFFF)},
      {"a count whose bitmap passes the end", with(0, 1000)},
      {"d's slot passes the end", Bytes(good.begin(), good.begin() + 24)},
      {"b's offset inside the header", with(12, 4)},
      {"b's offset past the end", with(12, 31)},
      {"b's text without its NUL", Bytes(good.begin(), good.end() - 1)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes copy = c.record;
    Tuple in;
    in.setData(copy.data(), static_cast<uint32_t>(copy.size()));
    PredTreeNode::SQLBool res;
    Tuple out;
    EXPECT_EQ(p.evaluate(res, out, in, Tuple::null), adtCORRUPT_ADT_DATA);
  }
  // The good record, and the same one once more after the refusals.
  Bytes copy = good;
  Tuple in;
  in.setData(copy.data(), static_cast<uint32_t>(copy.size()));
  PredTreeNode::SQLBool res;
  Tuple out, again;
  ASSERT_EQ(p.evaluate(res, out, in, Tuple::null), 0) << internal();
  ASSERT_EQ(p.evaluate(res, again, r, Tuple::null), 0) << internal();
  EXPECT_EQ(bytesOf(out), bytesOf(again));
}

TEST_F(ProcessorTest, PassThroughConditions) {
  const struct {
    const char* what;
    const char* rel;
    std::vector<const char*> names;
    bool twoInputs;
    bool want;
  } cases[] = {
      {"every attribute, in order, all NOT NULL", "W", {"p", "q", "r"}, false, true},
      {"two swapped", "W", {"q", "p", "r"}, false, false},
      {"one left out", "W", {"p", "q"}, false, false},
      {"a nullable attribute", "R", {"a", "b", "c", "d"}, false, false},
      {"a second input", "W", {"p", "q", "r"}, true, false},
  };
  for (const auto& c : cases) {
    ProjList l;
    l.initialize(static_cast<int>(c.names.size()));
    for (const char* n : c.names)
      ASSERT_EQ(l.put(n, new Aptree_t(attribute("$1", n, c.rel)), NullStoreName), 0);
    TupleProcessor p;
    ASSERT_EQ(p.init(PredTreeNode(), l, rels.rec(c.rel), c.twoInputs ? rels.rec("S") : nullExtRec),
              0)
        << c.what << internal();
    EXPECT_EQ(p.wholeLeftTuple(), c.want) << c.what;
  }
  // An element given as an expression alone is no attribute tree.
  ProjList l;
  l.initialize(3);
  for (const char* n : {"p", "q"})
    ASSERT_EQ(l.put(n, new Aptree_t(attribute("$1", n, "W")), NullStoreName), 0);
  ASSERT_EQ(l.put("r", attrExpr(rels.attrsOf("W")[2]).release(), NullStoreName), 0);
  TupleProcessor p;
  ASSERT_EQ(p.init(PredTreeNode(), l, rels.rec("W"), nullExtRec), 0);
  EXPECT_FALSE(p.wholeLeftTuple());
}

TEST_F(ProcessorTest, PassThroughHandsTheLeftRecordOnWithoutACopy) {
  PassThrough t;
  passThrough(t);
  if (HasFatalFailure()) return;
  TupleProcessor& p = t.p;
  const Tuple& in = t.in;
  Tuple out;
  PredTreeNode::SQLBool res;
  // noOutput does not stop the left record being handed on.
  ASSERT_EQ(p.evaluate(res, out, in, Tuple::null, true), 0);
  EXPECT_EQ(res, PredTreeNode::SQLtrue);
  EXPECT_EQ(out.body(), in.body());
  EXPECT_EQ(out.length(), in.length());
  EXPECT_EQ(out.nullMap().numBits(), in.body());
}

TEST_F(ProcessorTest, PassThroughHandsTheLeftRecordOnIntoATupleWithARecordOfItsOwn) {
  // out already holds a record in a buffer of its own (as after a
  // projection), with and without noOutput: the left record replaces it.
  PassThrough t;
  passThrough(t);
  if (HasFatalFailure()) return;
  TupleProcessor& p = t.p;
  const Tuple& in = t.in;
  for (bool noOutput : {true, false}) {
    Tuple out;
    ASSERT_EQ(out.buildTupleData(3, rels.attrsOf("W").data(), t.vals, 18, true), 0);
    PredTreeNode::SQLBool res;
    ASSERT_EQ(p.evaluate(res, out, in, Tuple::null, noOutput), 0);
    EXPECT_EQ(res, PredTreeNode::SQLtrue);
    EXPECT_EQ(out.body(), in.body()) << noOutput;
    EXPECT_EQ(out.length(), in.length()) << noOutput;
  }
}

TEST_F(ProcessorTest, EveryNullBitOfAWideRecordIsClearedForTheNext) {
  // n projections of b into one output: r2's null b sets every bit, r's
  // "abc" then clears them all, at and around a bitmap of one word.
  for (int n : {31, 32, 33, 40}) {
    SCOPED_TRACE(n);
    ProjList l;
    l.initialize(n);
    for (int i = 0; i < n; ++i)
      ASSERT_EQ(l.put("b", new Aptree_t(attribute("$1", "b", "R")), NullStoreName), 0);
    TupleProcessor p;
    ASSERT_EQ(p.init(PredTreeNode(), l, rels.rec("R"), nullExtRec), 0) << internal();
    PredTreeNode::SQLBool res;
    Tuple out;
    for (const Tuple* in : {&r2, &r}) {
      ASSERT_EQ(p.evaluate(res, out, *in, Tuple::null), 0) << internal();
      // b's texts follow the slots.
      ASSERT_GE(out.length(), static_cast<uint32_t>(p.outputLength()));
      int nulls = 0;
      for (int i = 0; i < n; ++i) nulls += w_bits::is_set(out.body() + 4, static_cast<uint32_t>(i));
      EXPECT_EQ(nulls, in == &r2 ? n : 0);
      // The padding after the bitmap is clear as well.
      for (uint32_t b = 4 + Tuple::bitmapBytes(static_cast<uint32_t>(n));
           b < Tuple::firstSlot(static_cast<uint32_t>(n)); ++b)
        EXPECT_EQ(out.body()[b], 0) << b;
    }
  }
}

TEST_F(ProcessorTest, NoOutputAndPredicateHolds) {
  // a + a as a function element, b as an attribute.
  ProjList l;
  l.initialize(2);
  ASSERT_EQ(l.put("s",
                  new Aptree_t(apply(AdtInfo::_int_plus, AdtInfo::funcFunction, T::_Int4Adt,
                                     {attribute("$1", "a", "R"), attribute("$1", "a", "R")})),
                  NullStoreName),
            0);
  ASSERT_EQ(l.put("b", new Aptree_t(attribute("$1", "b", "R")), NullStoreName), 0);
  TupleProcessor p;
  Aptree_t pred = aAbove5();
  TreeGuard g(pred);
  ASSERT_EQ(p.init(pred, l, rels.rec("R"), nullExtRec), 0) << internal();
  PredTreeNode::SQLBool res;
  Tuple out;
  // With noOutput only the function's value is computed: out stays empty.
  ASSERT_EQ(p.evaluate(res, out, r, Tuple::null, true), 0);
  EXPECT_EQ(res, PredTreeNode::SQLtrue);
  EXPECT_EQ(intOf(p.projExprs()[0].getValue()), 14);
  EXPECT_EQ(out.length(), p.outputLength());
  // predicateHolds: r2 fails the predicate but qualifies, and the function
  // keeps the value it had.
  ASSERT_EQ(p.evaluate(res, out, r2, Tuple::null, false, true), 0);
  EXPECT_EQ(res, PredTreeNode::SQLtrue);
  EXPECT_EQ(intOf(p.projExprs()[0].getValue()), 14);
  AttrPredExpr s(8, 4, 0, false, true);
  Int4Adt v;
  ASSERT_EQ(out.getAttribute(&v, s, false), 0);
  EXPECT_EQ(v.getIntVal(), 14);
}

// A text copied straight from its record keeps the type's stored form, its
// NUL and zeros up to a multiple of 4, whatever its length: the record is
// the one built from the values, and the value's own measure reads it.
TEST_F(ProcessorTest, ProjectedTextsKeepTheirStoredFormWhateverTheirLength) {
  ProjList l;
  attrs(l, "R", {"b", "a"});
  TupleProcessor p;
  ASSERT_EQ(p.init(Aptree_t{}, l, rels.rec("R"), nullExtRec), 0) << internal();
  const std::vector<AttrRec> want = {attr("b", T::_StringAdt, -1, 8, 0),
                                     attr("a", T::_Int4Adt, 4, 12, 1)};
  for (const char* text : {"", "x", "xy", "xyz", "wxyz", "vwxyz"}) {
    SCOPED_TRACE(text);
    auto a = intV(1), b = strV(text), c = smallV(2), d = realV(1.5);
    Tuple in;
    ASSERT_EQ(buildWorked(in, a.get(), b.get(), c.get(), d.get()), 0);
    PredTreeNode::SQLBool res;
    Tuple out;
    ASSERT_EQ(p.evaluate(res, out, in, Tuple::null), 0) << internal();
    baseAdt* vals[2] = {b.get(), a.get()};
    Tuple expected;
    ASSERT_EQ(expected.buildTupleData(2, want.data(), vals, 16, true), 0);
    EXPECT_EQ(bytesOf(out), bytesOf(expected));
    StringAdt measure;
    int size = 0;
    ASSERT_EQ(measure.estSize(reinterpret_cast<const char*>(out.body()) + 16,
                              static_cast<int>(out.length()) - 16, size),
              0);
    EXPECT_EQ(static_cast<uint32_t>(size), out.length() - 16);
  }
}

TEST_F(ProcessorTest, VariableLengthOutputsObjectIdsAndNullConstants) {
  r.tpOid()->page = 42;
  ProjList l;
  l.initialize(4);
  ASSERT_EQ(l.put("b", new Aptree_t(attribute("$1", "b", "R")), NullStoreName), 0);
  ASSERT_EQ(l.put("b2", new Aptree_t(attribute("$1", "b", "R")), NullStoreName), 0);
  ASSERT_EQ(l.put("__oid", new Aptree_t(attribute("$1", "__oid", "R")), NullStoreName), 0);
  ASSERT_EQ(l.put("n", constExpr(nullOf(T::_StringAdt)).release(), NullStoreName), 0);
  TupleProcessor p;
  ASSERT_EQ(p.init(PredTreeNode(), l, rels.rec("R"), nullExtRec), 0) << internal();
  EXPECT_TRUE(p.projHasOid());
  // First slot 8, three offsets of 4 around the 20-byte object id.
  EXPECT_EQ(p.outputLength(), 8 + 4 + 4 + 20 + 4);
  PredTreeNode::SQLBool res;
  Tuple out;
  ASSERT_EQ(p.evaluate(res, out, r, Tuple::null), 0) << internal();
  // The record grew by the two texts appended.
  EXPECT_EQ(out.length(), static_cast<uint32_t>(p.outputLength()) + 4 + 4);
  StringAdt s;
  ASSERT_EQ(out.getAttribute(&s, AttrPredExpr(12, -1, 1, true, true), false), 0);
  EXPECT_EQ(std::string(s.str()), "abc");
  StandInOidAdt id;
  ASSERT_EQ(out.getAttribute(&id, AttrPredExpr(16, 20, 2, false, true), false), 0);
  EXPECT_EQ(id.oid.page, 42u);
  // The NULL constant stays NULL tuple after tuple.
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(p.evaluate(res, out, r, Tuple::null), 0);
    EXPECT_TRUE(out.nullMap().bits().is_set(3)) << i;
  }
}

TEST_F(ProcessorTest, ClonesShareOrCopyThePredicate) {
  Aptree_t pred = aAbove5();
  TreeGuard g(pred);
  ProjList l;
  attrs(l, "R", {"a"});
  auto* p = new TupleProcessor;
  ASSERT_EQ(p->init(pred, l, rels.rec("R"), nullExtRec), 0);
  EXPECT_EQ(p->predicate().Count(), 1);
  std::unique_ptr<TupleProcessor> shallow(p->clone(false));
  std::unique_ptr<TupleProcessor> deep(p->clone(true));
  EXPECT_EQ(p->predicate().Count(), 2);
  EXPECT_TRUE(shallow->predicate().sameAs(p->predicate()));
  EXPECT_EQ(deep->predicate().Count(), 1);
  EXPECT_NE(deep->predicate().get(), p->predicate().get());
  EXPECT_EQ(shallow->outputLength(), p->outputLength());
  EXPECT_NE(shallow->projExprs(), p->projExprs());
  // The source goes; the shallow clone's tree lives on and evaluates.
  delete p;
  EXPECT_EQ(shallow->predicate().Count(), 1);
  for (TupleProcessor* c : {shallow.get(), deep.get()}) {
    PredTreeNode::SQLBool res;
    Tuple out;
    ASSERT_EQ(c->evaluate(res, out, r, Tuple::null), 0);
    EXPECT_EQ(res, PredTreeNode::SQLtrue);
    ASSERT_EQ(c->evaluate(res, out, r2, Tuple::null), 0);
    EXPECT_EQ(res, PredTreeNode::SQLfalse);
  }
  // Replacing the predicate alone.
  ASSERT_EQ(shallow->init(static_cast<PredTreeNode*>(nullptr)), 0);
  EXPECT_FALSE(shallow->predicate());
}

TEST_F(ProcessorTest, SetUpFailures) {
  ProjList l;
  attrs(l, "R", {"a"});
  TupleProcessor p;
  // A predicate that does not convert is returned before the projection.
  Aptree_t bad = compare(F::GT, attribute("$3", "a", "R"), literal(intV(5)));
  TreeGuard g(bad);
  EXPECT_EQ(p.init(bad, l, rels.rec("R"), nullExtRec), tarvCORRUPT_PRED_TREE);
  // A projection element that does not convert.
  ProjList m;
  attrs(m, "R", {"nope"});
  EXPECT_EQ(p.init(PredTreeNode(), m, rels.rec("R"), nullExtRec), tarvATTR_NOT_FOUND);
  // An element that computes nothing.
  ProjList n;
  n.initialize(1);
  ASSERT_EQ(n.put("u", new PredExpr, NullStoreName), 0);
  EXPECT_EQ(p.init(PredTreeNode(), n, rels.rec("R"), nullExtRec), tarvPROJ_LIST_CORRUPT);
}

TEST(RefCountPtr, LastReferenceDeletesTheObject) {
  struct Counted {
    explicit Counted(int* g) : gone(g) {}
    ~Counted() { ++*gone; }
    void purge() { ++purged; }
    int* gone;
    int purged = 0;
  };
  int gone = 0;
  {
    RefCountPtr<Counted> a(new Counted(&gone));
    EXPECT_EQ(a.Count(), 1);
    RefCountPtr<Counted> b(a);
    RefCountPtr<Counted> c;
    c = b;
    EXPECT_EQ(a.Count(), 3);
    RefCountPtr<Counted>& same = c;
    c = same;  // itself: no change
    EXPECT_EQ(a.Count(), 3);
    b.Unlink();
    EXPECT_FALSE(b);
    EXPECT_EQ(b.Count(), 0);
    EXPECT_EQ(b.operator->(), nullptr);
    a = new Counted(&gone);  // c alone holds the first
    EXPECT_EQ(c.Count(), 1);
    EXPECT_EQ(gone, 0);
    c.Unlink();
    EXPECT_EQ(gone, 1);
  }
  EXPECT_EQ(gone, 2);
}

}  // namespace
