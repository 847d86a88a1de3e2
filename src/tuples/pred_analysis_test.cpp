// Predicate analysis: index bounds (single, ranges in both orders, word
// lookups), index-join sides and their orientation, join attributes, and
// object-id lookups.
#include <gtest/gtest.h>

#include <functional>

#include "ascii_reader.h"
#include "bool_adt.h"
#include "id_adts.h"
#include "pred_tree.h"
#include "relation_fixture.h"
#include "text_adt.h"
#include "tv_oid.h"

namespace {

using Ops = AdtInfo::Operators;

// Builds predicate trees by hand from relation R as the left tuple and S as the right one. The
// left flag set here is what processIdxPred later reads to tell the probing side from the indexed
// side, so swapping the flags of ra and sa would turn the join cases around.
class AnalysisTest : public RelationTest {
 protected:
  const AttrRec& r(int i) { return rels.attrsOf("R")[static_cast<size_t>(i)]; }
  const AttrRec& s(int i) { return rels.attrsOf("S")[static_cast<size_t>(i)]; }
  // R's attribute i (of the left tuple) or S's (of the right one).
  std::unique_ptr<PredExpr> ra(int i) { return attrExpr(r(i), true); }
  std::unique_ptr<PredExpr> sa(int i) { return attrExpr(s(i), false); }
  static std::unique_ptr<PredExpr> k(int32_t n) { return constExpr(intV(n)); }
  // The setters are checked with EXPECT because gtest's ASSERT macros return without a value and
  // cannot stand in a function that returns a tree. The same holds for both() and word().
  static std::unique_ptr<PredTreeNode> cmp(Ops op, std::unique_ptr<PredExpr> a,
                                           std::unique_ptr<PredExpr> b) {
    auto t = std::make_unique<PredTreeNode>();
    EXPECT_EQ(t->setPredicate(op, std::move(a), std::move(b)), 0);
    return t;
  }
  // getIndexValue reads such a node as a range only when both children are plain comparisons; a
  // null test or a nested and below it is refused.
  static std::unique_ptr<PredTreeNode> both(std::unique_ptr<PredTreeNode> a,
                                            std::unique_ptr<PredTreeNode> b) {
    auto t = std::make_unique<PredTreeNode>();
    EXPECT_EQ(t->setAnd(std::move(a), std::move(b)), 0);
    return t;
  }
  // contains_word(b, word) = true.
  std::unique_ptr<PredTreeNode> word(const char* w) {
    // The shape matters: is_method_index_lookup wants a function with the id _contains_word and at
    // least two arguments on the left, a constant word as argument 1, and a true constant on the
    // right. Argument 0, the searched attribute, is not looked at there.
    auto* f = new PredFuncEntry;
    EXPECT_EQ(f->init("contains_word", 1, AdtInfo::_contains_word, 2, PredFuncEntry::_function,
                      AdtInfo::AttrType(AdtInfo::_BoolAdt)),
              0);
    f->getArgs()[0].copy(*ra(1));
    f->getArgs()[1].copy(*constExpr(strV(w)));
    auto app = std::make_unique<PredExpr>();
    EXPECT_EQ(app->put(f), 0);
    BoolAdt yes;
    yes.set(true);
    auto t = std::make_unique<PredExpr>();
    EXPECT_EQ(t->put(&yes), 0);
    // The order is fixed. Only the right expression is tested for the true constant, so with the
    // sides swapped the leaf would no longer count as a word lookup.
    return cmp(AdtInfo::_eq, std::move(app), std::move(t));
  }
};

TEST_F(AnalysisTest, IndexBounds) {
  // op1 and v1 are the expected bound with the attribute on the left: 5 < a has its constant
  // first, so flipOp makes it a > 5. In a range, a first child written with < or <= goes to op2.
  // For 5 < a and a < 10 the first child is written with <, so its flipped bound > 5 lands in op2
  // and < 10 in op1.
  const struct {
    const char* what;
    std::function<std::unique_ptr<PredTreeNode>()> tree;
    bool range;
    Ops op1;
    int32_t v1;
    Ops op2;
    int32_t v2;
  } cases[] = {
      {"a = 5", [&] { return cmp(AdtInfo::_eq, ra(0), k(5)); }, false, AdtInfo::_eq, 5,
       AdtInfo::_noop, 0},
      {"5 < a", [&] { return cmp(AdtInfo::_lt, k(5), ra(0)); }, false, AdtInfo::_gt, 5,
       AdtInfo::_noop, 0},
      {"a != 5", [&] { return cmp(AdtInfo::_neq, ra(0), k(5)); }, false, AdtInfo::_neq, 5,
       AdtInfo::_noop, 0},
      {"a > 5 and a < 10",
       [&] { return both(cmp(AdtInfo::_gt, ra(0), k(5)), cmp(AdtInfo::_lt, ra(0), k(10))); }, true,
       AdtInfo::_gt, 5, AdtInfo::_lt, 10},
      {"a < 10 and a > 5",
       [&] { return both(cmp(AdtInfo::_lt, ra(0), k(10)), cmp(AdtInfo::_gt, ra(0), k(5))); }, true,
       AdtInfo::_gt, 5, AdtInfo::_lt, 10},
      {"a >= 1 and a >= 2 keep the children's order",
       [&] { return both(cmp(AdtInfo::_ge, ra(0), k(1)), cmp(AdtInfo::_ge, ra(0), k(2))); }, true,
       AdtInfo::_ge, 1, AdtInfo::_ge, 2},
      {"5 < a and a < 10 ordered by the operator as written",
       [&] { return both(cmp(AdtInfo::_lt, k(5), ra(0)), cmp(AdtInfo::_lt, ra(0), k(10))); }, true,
       AdtInfo::_lt, 10, AdtInfo::_gt, 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto t = c.tree();
    // Starts as the opposite of the expected answer, so a call that forgets to set it fails the
    // check.
    bool isRange = !c.range;
    // A single comparison writes only the first operator and value. These presets let the else
    // branch below show that the second pair was left alone.
    Ops op1 = AdtInfo::_noop, op2 = AdtInfo::_noop;
    baseAdt *v1 = nullptr, *v2 = nullptr;
    ASSERT_EQ(t->getIndexValue(isRange, op1, v1, op2, v2), 0) << internal();
    EXPECT_EQ(isRange, c.range);
    EXPECT_EQ(op1, c.op1);
    ASSERT_NE(v1, nullptr);
    EXPECT_EQ(intOf(v1), c.v1);
    if (c.range) {
      EXPECT_EQ(op2, c.op2);
      ASSERT_NE(v2, nullptr);
      EXPECT_EQ(intOf(v2), c.v2);
    } else {
      EXPECT_EQ(op2, AdtInfo::_noop);
      EXPECT_EQ(v2, nullptr);
    }
  }
  // The bound is the predicate's own value holder, not a copy.
  auto t = cmp(AdtInfo::_eq, ra(0), k(5));
  bool isRange;
  Ops op1, op2;
  baseAdt *v1 = nullptr, *v2 = nullptr;
  ASSERT_EQ(t->getIndexValue(isRange, op1, v1, op2, v2), 0);
  // The pointer belongs to the tree, so a caller must not delete it nor use it after the tree is
  // gone. The key of a word lookup is the exception, since it is allocated for the caller.
  EXPECT_EQ(v1, t->rightExpr()->getValue());

  // Shapes that bound no index scan.
  auto twoAttrs = cmp(AdtInfo::_eq, ra(0), ra(2));
  // With an attribute on the left, leafBound demands a constant on the right. The refusal comes
  // before op1 and v1 are written, but isRange has already been set to false.
  EXPECT_EQ(twoAttrs->getIndexValue(isRange, op1, v1, op2, v2), tarvCORRUPT_PRED_TREE);
  auto nullTest = std::make_unique<PredTreeNode>();
  ASSERT_EQ(nullTest->setNullPredicate(AdtInfo::_isnull, ra(0), nullptr), 0);
  auto withNull = both(cmp(AdtInfo::_gt, ra(0), k(5)), std::move(nullTest));
  // The null test is not a _predicate node, so the and is refused by its children's types before
  // either bound is read, although a > 5 alone would be a good one.
  EXPECT_EQ(withNull->getIndexValue(isRange, op1, v1, op2, v2), tarvCORRUPT_PRED_TREE);
  auto constants = cmp(AdtInfo::_eq, k(1), k(5));
  // A constant on the left must face an attribute; 1 = 5 has none and so bounds nothing.
  EXPECT_EQ(constants->getIndexValue(isRange, op1, v1, op2, v2), tarvCORRUPT_PRED_TREE);
}

TEST_F(AnalysisTest, WordLookups) {
  auto river = word("river");
  bool isRange;
  Ops op1 = AdtInfo::_noop, op2;
  baseAdt *v1 = nullptr, *v2 = nullptr;
  ASSERT_EQ(river->getIndexValue(isRange, op1, v1, op2, v2), 0) << internal();
  // The lookup made this value with new and the tree keeps no pointer to it, so the caller has to
  // free it.
  std::unique_ptr<baseAdt> key(v1);
  EXPECT_FALSE(isRange);
  EXPECT_EQ(op1, AdtInfo::_eq);
  // The caller's own INT, holding the word's key: (h * 131 + c) mod 1004797.
  ASSERT_NE(dynamic_cast<Int4Adt*>(key.get()), nullptr);
  // Starting from 0 with the codes of r, i, v, e, r (114, 105, 118, 101, 114), the key goes 114,
  // 15039, 965430, 871806, 664639. A change to the multiplier, the modulus or the stem of this
  // word shows up here.
  EXPECT_EQ(intOf(key.get()), 664639);
  EXPECT_NE(key.get(), river->rightExpr()->getValue());
  // Letters are keyed lower-cased.
  auto upper = word("RiVer");
  // A separate pointer takes the second key, because v1 still names the object that key owns.
  baseAdt* u = nullptr;
  ASSERT_EQ(upper->getIndexValue(isRange, op1, u, op2, v2), 0);
  std::unique_ptr<baseAdt> ukey(u);
  EXPECT_EQ(intOf(u), 664639);
  // The key is the stem's: the forms of one word share it, and it is the
  // key the text index gives the stem.
  const auto keyOf = [&](const char* w) {
    // The tree lives to the end of the call and the key is freed by own after its number has been
    // read, so only the plain integer leaves the lambda.
    auto t = word(w);
    baseAdt* k = nullptr;
    EXPECT_EQ(t->getIndexValue(isRange, op1, k, op2, v2), 0) << w << internal();
    std::unique_ptr<baseAdt> own(k);
    return k != nullptr ? intOf(k) : -1;
  };
  // text_hash is given the stem itself, which ties the lookup to the index's own hash function
  // rather than to a number written in this test.
  EXPECT_EQ(keyOf("running"), static_cast<int32_t>(text_hash("run")));
  EXPECT_EQ(keyOf("RUNS"), keyOf("running"));
  EXPECT_EQ(keyOf("rivers"), keyOf("river"));
  for (const char* bad : {"big river", "9lives", "", "river!"}) {
    auto t = word(bad);
    // The word is refused before a key is allocated, so v1 keeps its old address, which key still
    // owns, and there is nothing new to free.
    EXPECT_EQ(t->getIndexValue(isRange, op1, v1, op2, v2), tarvTEXT_BAD_WORD) << bad;
  }
  // Compared with false it is no word lookup, nor a bound.
  auto f = std::make_unique<PredExpr>();
  BoolAdt no;
  no.set(false);
  ASSERT_EQ(f->put(&no), 0);
  auto notWord = cmp(AdtInfo::_eq, ra(0), std::move(f));
  bool found = true;
  baseAdt* none = nullptr;
  // Not being a word lookup is no error: the call returns 0 and answers through found, which it
  // clears first. Here the false constant on the right ends it before the left side, a plain
  // attribute, is examined.
  ASSERT_EQ(notWord->is_method_index_lookup(none, op1, found), 0);
  EXPECT_FALSE(found);
  EXPECT_EQ(none, nullptr);
}

TEST_F(AnalysisTest, IndexJoinSides) {
  ExtentRec first = rels.rec("R"), second = rels.rec("S");
  // op is expected as seen from the indexed attribute of S. In first.a < second.x the probe stands
  // on the left, so the operator is flipped to x > a; in second.x < first.a the indexed side is
  // already on the left and < stays.
  const struct {
    const char* what;
    std::function<std::unique_ptr<PredTreeNode>()> tree;
    Ops op;
    bool probeIsA;  // else the constant 5
  } cases[] = {
      {"first.a = second.x", [&] { return cmp(AdtInfo::_eq, ra(0), sa(0)); }, AdtInfo::_eq, true},
      {"first.a < second.x", [&] { return cmp(AdtInfo::_lt, ra(0), sa(0)); }, AdtInfo::_gt, true},
      {"second.x < first.a", [&] { return cmp(AdtInfo::_lt, sa(0), ra(0)); }, AdtInfo::_lt, true},
      {"second.x <= 5", [&] { return cmp(AdtInfo::_le, sa(0), k(5)); }, AdtInfo::_le, false},
      {"5 <= second.x", [&] { return cmp(AdtInfo::_le, k(5), sa(0)); }, AdtInfo::_ge, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto t = c.tree();
    AttrRec fr, sr;
    // A constant probe has no attribute record, so processIdxPred must blank the name. The stale
    // text makes a missed reset visible.
    std::snprintf(fr.name, sizeof fr.name, "stale");
    PredExpr probe;
    Ops op = AdtInfo::_noop;
    ASSERT_EQ(t->processIdxPred(first, second, fr, sr, probe, op), 0) << internal();
    EXPECT_EQ(op, c.op);
    EXPECT_STREQ(sr.name, "x");
    if (c.probeIsA) {
      EXPECT_TRUE(probe.equals(*ra(0)));
      EXPECT_STREQ(fr.name, "a");
    } else {
      EXPECT_TRUE(probe.isConstant());
      EXPECT_EQ(intOf(probe.getValue()), 5);
      EXPECT_STREQ(fr.name, "");
      EXPECT_EQ(fr.type.baseType(), AdtInfo::_Int4Adt);
    }
    // The probe is a copy of its own.
    EXPECT_NE(probe.getValue(), t->leftExpr()->getValue());
    EXPECT_NE(probe.getValue(), t->rightExpr()->getValue());
    AttrRec jf, js;
    // The join form runs the same analysis with a scratch probe and drops the operator, so its two
    // records must agree with those found above.
    ASSERT_EQ(t->processJoinPred(first, second, jf, js), 0);
    EXPECT_STREQ(js.name, "x");
  }
  // No attribute of the second relation: 19 recorded, 37 returned.
  auto noIndexed = cmp(AdtInfo::_eq, ra(0), k(5));
  AttrRec fr, sr;
  PredExpr probe;
  Ops op;
  // Emptied first, so that the text searched below comes from this call.
  em.Reset();
  EXPECT_EQ(noIndexed->processIdxPred(first, second, fr, sr, probe, op), tarvCORRUPT_PRED_TREE);
  EXPECT_NE(internal().find("-1019"), std::string::npos) << internal();
  // Both attributes of the first relation, and not a comparison at all.
  auto bothFirst = cmp(AdtInfo::_eq, ra(0), ra(2));
  // A new probe is used because the node's method copies the probe side before it checks the
  // indexed one; a refused call can therefore leave its probe filled.
  PredExpr p2;
  EXPECT_EQ(bothFirst->processIdxPred(first, second, fr, sr, p2, op), tarvCORRUPT_PRED_TREE);
  auto range = both(cmp(AdtInfo::_eq, ra(0), sa(0)), cmp(AdtInfo::_eq, ra(2), sa(0)));
  PredExpr p3;
  // The node is an and, so the type check at the start refuses it before a record is written.
  EXPECT_EQ(range->processJoinPred(first, second, fr, sr), tarvCORRUPT_PRED_TREE);
}

TEST_F(AnalysisTest, IndexJoinSidesOfOptimizerComparisons) {
  using F = Afunc_t;
  ExtentRec first = rels.rec("R"), second = rels.rec("S");
  const struct {
    const char* what;
    std::function<Aptree_t()> tree;
    Ops op;
    bool probeIsA;  // else the constant 5
  } cases[] = {
      {"$1.a = $2.x",
       [] { return compare(F::EQ, attribute("$1", "a", "R"), attribute("$2", "x", "S")); },
       AdtInfo::_eq, true},
      {"$1.a < $2.x",
       [] { return compare(F::LT, attribute("$1", "a", "R"), attribute("$2", "x", "S")); },
       AdtInfo::_gt, true},
      {"$2.x < $1.a",
       [] { return compare(F::LT, attribute("$2", "x", "S"), attribute("$1", "a", "R")); },
       AdtInfo::_lt, true},
      {"$2.x <= 5", [] { return compare(F::LE, attribute("$2", "x", "S"), literal(intV(5))); },
       AdtInfo::_le, false},
      {"5 <= $2.x", [] { return compare(F::LE, literal(intV(5)), attribute("$2", "x", "S")); },
       AdtInfo::_ge, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Aptree_t tree = c.tree();
    // Declared right after the tree, so its destructor runs even when an ASSERT leaves the test in
    // the middle of a case.
    TreeGuard g(tree);
    AttrRec fr, sr;
    std::snprintf(fr.name, sizeof fr.name, "stale");
    PredExpr probe, indexed;
    Ops op = AdtInfo::_noop;
    // This overload takes the optimizer's tree instead of a predicate node and also hands out the
    // indexed side as an expression. The expected operators and sides are the same as for the
    // hand-built trees.
    ASSERT_EQ(PredTreeNode::processIdxPred(tree, first, second, fr, sr, probe, indexed, op), 0)
        << internal();
    EXPECT_EQ(op, c.op);
    EXPECT_STREQ(sr.name, "x");
    ASSERT_TRUE(indexed.isAttribute());
    EXPECT_FALSE(indexed.attr()->leftFlag());
    if (c.probeIsA) {
      ASSERT_TRUE(probe.isAttribute());
      EXPECT_TRUE(probe.attr()->leftFlag());
      EXPECT_STREQ(fr.name, "a");
    } else {
      ASSERT_TRUE(probe.isConstant());
      EXPECT_EQ(intOf(probe.getValue()), 5);
      EXPECT_STREQ(fr.name, "");
      EXPECT_EQ(fr.type.baseType(), AdtInfo::_Int4Adt);
    }
    probe.cleanup();
    indexed.cleanup();
    AttrRec jf, js;
    ASSERT_EQ(PredTreeNode::processJoinPred(tree, first, second, jf, js), 0);
    EXPECT_STREQ(js.name, "x");
    EXPECT_STREQ(jf.name, c.probeIsA ? "a" : "");
  }
  const struct {
    const char* what;
    std::function<Aptree_t()> tree;
    // The value -1 asks for some non-zero code without fixing which one.
    int error;
  } refused[] = {
      {"no attribute of the second relation",
       [] { return compare(F::EQ, attribute("$1", "a", "R"), literal(intV(5))); },
       tarvCORRUPT_PRED_TREE},
      {"both attributes of the first relation",
       [] { return compare(F::EQ, attribute("$1", "a", "R"), attribute("$1", "c", "R")); },
       tarvCORRUPT_PRED_TREE},
      {"both attributes of the second relation",
       [] { return compare(F::EQ, attribute("$2", "x", "S"), attribute("$2", "x", "S")); },
       tarvCORRUPT_PRED_TREE},
      {"no attribute at all", [] { return compare(F::EQ, literal(intV(1)), literal(intV(5))); },
       tarvCORRUPT_PRED_TREE},
      {"not a comparison",
       [] {
         return boolean(F::AND,
                        {compare(F::EQ, attribute("$1", "a", "R"), attribute("$2", "x", "S")),
                         compare(F::EQ, attribute("$1", "c", "R"), attribute("$2", "x", "S"))});
       },
       tarvCORRUPT_PRED_TREE},
      {"a comparison kind without an operator",
       [] { return compare(F::NOT_BETWEEN, attribute("$1", "b", "R"), attribute("$2", "y", "S")); },
       tarvBAD_CMP_OPERATOR},
      {"an attribute the catalog does not know",
       [] { return compare(F::EQ, attribute("$1", "a", "R"), attribute("$2", "nope", "S")); }, -1},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.what);
    Aptree_t tree = c.tree();
    TreeGuard g(tree);
    AttrRec fr, sr;
    PredExpr probe, indexed;
    Ops op;
    em.Reset();
    const int rc = PredTreeNode::processIdxPred(tree, first, second, fr, sr, probe, indexed, op);
    if (c.error == -1)
      EXPECT_NE(rc, 0);
    else
      EXPECT_EQ(rc, c.error) << internal();
    probe.cleanup();
    indexed.cleanup();
    AttrRec jf, js;
    // The join form must pass on the very code the index form gave, not merely fail too.
    EXPECT_EQ(PredTreeNode::processJoinPred(tree, first, second, jf, js), rc);
  }
}

TEST_F(AnalysisTest, ObjectIdLookups) {
  // Offset -2 is AttrPredExpr::kOidOffset, the mark by which a locator is known as the object id
  // instead of a slot in the record.
  const AttrRec oid = attr("__oid", T::_OidAdt, 20, -2, 0);
  auto oidE = [&] { return attrExpr(oid); };
  auto text = [](const char* s) { return constExpr(strV(s)); };
  // An object-id value, as the plan writer writes the test.
  auto value = [](const char* s) {
    auto v = std::make_unique<OidAdt>();
    AsciiReader r(s);
    EXPECT_EQ(v->asciiToMem(r), 0);
    return constExpr(std::move(v));
  };
  const struct {
    const char* what;
    std::function<std::unique_ptr<PredTreeNode>()> tree;
    bool want;
  } cases[] = {
      {"oid = text", [&] { return cmp(AdtInfo::_eq, oidE(), text("1.0.2.1024.77.3")); }, true},
      {"text = oid", [&] { return cmp(AdtInfo::_eq, text(" 1.0.2.1024.77.3"), oidE()); }, true},
      {"oid = id", [&] { return cmp(AdtInfo::_eq, oidE(), value("1.0.2.1024.77.3")); }, true},
      {"id = oid", [&] { return cmp(AdtInfo::_eq, value("1.0.2.1024.77.3"), oidE()); }, true},
      {"oid != id", [&] { return cmp(AdtInfo::_neq, oidE(), value("1.0.2.1024.77.3")); }, false},
      {"oid != text", [&] { return cmp(AdtInfo::_neq, oidE(), text("1.0.2.1024.77.3")); }, false},
      {"another attribute", [&] { return cmp(AdtInfo::_eq, ra(1), text("1.0.2.1024.77.3")); },
       false},
      {"two ids", [&] { return cmp(AdtInfo::_eq, oidE(), oidE()); }, false},
      {"an and",
       [&] {
         return both(cmp(AdtInfo::_eq, oidE(), text("1.0.2.1024.77.3")),
                     cmp(AdtInfo::_eq, ra(0), k(1)));
       },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto t = c.tree();
    TV_Oid id;
    EXPECT_EQ(t->isOidLookup(id), c.want);
    if (!c.want) {
      // The node type, the operator and the two sides are examined before the id is touched, so
      // these refusals leave it empty.
      EXPECT_TRUE(id.isEmpty());
      continue;
    }
    // The text 1.0.2.1024.77.3 fills node, disk, volume, store, page and slot in that order. White
    // space before a number is skipped, which is why the case with a leading blank gives the same
    // id.
    EXPECT_EQ(id.file.disk.node, 1);
    EXPECT_EQ(id.file.disk.disk, 0);
    EXPECT_EQ(id.file.vol, 2);
    EXPECT_EQ(id.file.store, 1024u);
    EXPECT_EQ(id.page, 77u);
    EXPECT_EQ(id.slot, 3);
  }
  // A text cut short fills what it has; the rest stays as it was.
  auto part = cmp(AdtInfo::_eq, oidE(), text("4.5"));
  TV_Oid id;
  // Node 4 and disk 5 are read, then the volume finds the end of the text and the chain stops. The
  // answer is still true, so true alone does not mean that all six fields were given; the others
  // keep what the caller put there.
  EXPECT_TRUE(part->isOidLookup(id));
  EXPECT_EQ(id.file.disk.node, 4);
  EXPECT_EQ(id.file.disk.disk, 5);
  EXPECT_EQ(id.page, TV_Oid::kNullPage);
  // A null test of the id answers true and leaves the id alone.
  auto isNull = std::make_unique<PredTreeNode>();
  ASSERT_EQ(isNull->setNullPredicate(AdtInfo::_isnull, oidE(), nullptr), 0);
  TV_Oid untouched;
  // Here true says only that the tested expression is the object id. The null test returns before
  // the operator or a constant is read, so a caller cannot take an id from it.
  EXPECT_TRUE(isNull->isOidLookup(untouched));
  EXPECT_TRUE(untouched.isEmpty());
}

}  // namespace
