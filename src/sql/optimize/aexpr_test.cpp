// The expression trees of a query graph: instruction counts, the nodes that
// point into the graph (copied, compared, written), the "OID" node of plan
// text read once a graph is there, and equivalence up to attribute classes.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "sql/catalog/testing/acat_fixture.h"
#include "sql/optimize/testing/graph_fixture.h"

namespace {

using graph_testing::tree_text;

using Expr = graph_testing::GraphTest;

// Dispatches on the root node, so t must have a func. The result is a tree of its own that the
// caller frees with delete_tree.
Aptree_t copy(const Aptree_t& t) { return t.func->copy_tree(t); }

TEST_F(Expr, InstructionsOfAConjunction) {
  // x < 5 AND y = z: 5 + (20 + 0 + 10) + (20 + 20 + 10).
  with("SELECT a FROM t WHERE b = a AND a < 5", [](Aquery_t& q) {
    // The last conjunct is numbered first: preds[0] is a < 5, at 30 instructions, and preds[1] is
    // b = a, at 50. The AND node above them adds the remaining 5 of the 85.
    ASSERT_EQ(q.num_preds, 2);
    Aptree_t both;
    both.func = new Aboolfunc_t(Afunc_t::AND);
    both.add_arg(copy(q.preds[0].tree));
    both.add_arg(copy(q.preds[1].tree));
    EXPECT_EQ(Acpu_instrs(both, nullptr), 85);
    both.delete_tree();
    // A set adds 5 per predicate.
    Aset_t<Apred_t> all;
    // Complementing the empty set gives the graph's whole universe, here both predicates, so the
    // sum is (30 + 5) + (50 + 5) = 90.
    all.Complement();
    EXPECT_EQ(Acpu_instrs(all, nullptr), 30 + 5 + 50 + 5);
    Aset_t<Apred_t> none;
    EXPECT_EQ(Acpu_instrs(none, nullptr), 0);
  });
  const struct {
    const char* where;
    double instrs;
  } cases[] = {
      {"a IS NULL", 30},
      {"NOT (a < 5)", 31},
      {"a BETWEEN 1 AND 5", 40},
      {"a + 1 = 3", 20 + 0 + 300 + 0 + 10},
  };
  for (const auto& k : cases)
    with(std::string("SELECT a FROM t WHERE ") + k.where, [&](Aquery_t& q) {
      EXPECT_EQ(Acpu_instrs(q.preds[0].tree, nullptr), k.instrs) << k.where;
    });
  with("SELECT pt FROM p", [](Aquery_t& q) {
    // Comparing two points is priced by the attribute's type at 1000, while merely referring to
    // the point costs 200 instead of the 20 of an integer column.
    EXPECT_EQ(Acpu_instrs_for_comparison(q.attr("P", "PT")), 1000);
    Aptree_t ref;
    ref.func = new Aattref_t(q.attr("P", "PT"));
    EXPECT_EQ(Acpu_instrs(ref, nullptr), 200);
    ref.delete_tree();
  });
}

TEST_F(Expr, GraphNodesAreCopiedComparedAndWritten) {
  with("SELECT x.b FROM t x, u WHERE x.a = u.a AND x.b = 2", [](Aquery_t& q) {
    Aattr_t* xa = q.attr("X", "A");
    Aattr_t* ua = q.attr("U", "A");
    Aattr_t* xb = q.attr("X", "B");
    Aptree_t a;
    a.func = new Aattref_t(xa);
    Aptree_t a2 = copy(a);
    // The node is new but still points at the same Aattr_t: copying a tree never copies the
    // graph's attributes.
    EXPECT_NE(a2.func, a.func);
    EXPECT_EQ(static_cast<Aattref_t*>(a2.func)->attr(), xa);
    EXPECT_EQ(tree_text(a2), "attref A relation X");
    EXPECT_TRUE(Ais_equivalent(a, a2));
    // An attribute of the same class is equivalent, another is not.
    Aptree_t u;
    u.func = new Aattref_t(ua);
    Aptree_t b;
    b.func = new Aattref_t(xb);
    // The conjunct x.a = u.a put both attributes into one class during init. The conjunct x.b = 2
    // joins no attributes, so B stays in a class by itself.
    EXPECT_TRUE(Ais_equivalent(a, u));
    EXPECT_FALSE(Ais_equivalent(a, b));

    Aptree_t o;
    o.func = new Aoidref_t(q.rel("X"), "2.0.1.12.7.3");
    // relname gives the catalog name T, whereas the written text below uses the range variable X.
    EXPECT_STREQ(static_cast<Aoidref_t*>(o.func)->relname(), "T");
    Aptree_t o2 = copy(o);
    EXPECT_EQ(static_cast<Aoidref_t*>(o2.func)->rel(), q.rel("X"));
    EXPECT_TRUE(Ais_equivalent(o, o2));
    EXPECT_EQ(tree_text(o2), "oidref X '2.0.1.12.7.3'");
    Aptree_t other;
    // Built from a name, the node finds its relation in the current graph. The object id equals
    // that of o, so the relation alone makes the two differ.
    other.func = new Aoidref_t("U", "2.0.1.12.7.3");
    EXPECT_EQ(static_cast<Aoidref_t*>(other.func)->rel(), q.rel("U"));
    EXPECT_FALSE(Ais_equivalent(o, other));
    Aptree_t nowhere;
    // A name the graph lacks leaves the relation null, and the text then omits it.
    nowhere.func = new Aoidref_t("NOPE", "1");
    EXPECT_EQ(static_cast<Aoidref_t*>(nowhere.func)->rel(), nullptr);
    EXPECT_EQ(tree_text(nowhere), "oidref '1'");
    for (Aptree_t* t : {&a, &a2, &u, &b, &o, &o2, &other, &nowhere}) t->delete_tree();
  });
}

TEST_F(Expr, AnOidNodeIsReadOnceTheGraphIsThere) {
  with("SELECT x.b FROM t x", [](Aquery_t& q) {
    Aptree_t t;
    // The keyword is accepted in lower case here and in upper case further down. X is resolved
    // through the current graph, which is why the read happens inside the callback.
    std::istringstream in("oid X '2.0.1.12.7.3'");
    ASSERT_EQ(t.read(in, "T", "T", nullptr, nullptr), 0);
    ASSERT_EQ(t.func->type(), Afunc_t::OIDREF);
    EXPECT_EQ(static_cast<Aoidref_t*>(t.func)->rel(), q.rel("X"));
    EXPECT_EQ(tree_text(t), "oidref X '2.0.1.12.7.3'");
    Aset_t<Arel_t> rels;
    Aset_t<Aattr_t> attrs;
    // An object id reference contributes its relation but no attribute, which is why update_sets
    // has to recognize such a predicate by its root node.
    Aupdate_sets(t, rels, attrs);
    EXPECT_TRUE(rels.HasElement(q.rel("X")));
    EXPECT_TRUE(attrs.IsEmpty());
    t.delete_tree();
    // An object id longer than its field, or cut off by the end, is refused.
    for (const char* text :
         {"OID X "
          "'12345678901234567890123456789012345678901234567890123456789012345678901234567890'",
          "OID X '2.0.1"}) {
      // The first text has a closing quote but too many characters, the second fits but never
      // closes its quote. Both give the same error, 23.
      std::istringstream bad(text);
      EXPECT_EQ(t.read(bad, "T", "T", nullptr, nullptr), 23) << text;
      t.delete_tree();
    }
  });
}

TEST_F(Expr, StructuralQueries) {
  with("SELECT p.n FROM p, p q WHERE p.pt = q.pt AND p.n = q.n", [](Aquery_t& q) {
    Aattr_t* x = nullptr;
    Aattr_t* y = nullptr;
    // x receives the attribute of the left operand and y that of the right. preds[0] is the last
    // conjunct, p.n = q.n.
    ASSERT_TRUE(Ais_equijoin(q.preds[0].tree, x, y));
    EXPECT_EQ(x, q.attr("P", "N"));
    EXPECT_EQ(y, q.attr("Q", "N"));
    EXPECT_FALSE(Ais_spatialjoin(q.preds[0].tree, x, y));
    // An equality of points satisfies both tests, so the class depends on which one update_sets
    // asks first.
    EXPECT_TRUE(Ais_spatialjoin(q.preds[1].tree, x, y));
    EXPECT_EQ(x, q.attr("P", "PT"));
    // The equality is tested first: an equijoin of points.
    EXPECT_EQ(q.preds[1].kind, Apred_t::EQUIJOIN);
    // A default-constructed tree has no func, and the query must answer false without looking into
    // it.
    Aptree_t empty;
    EXPECT_FALSE(Ais_equijoin(empty, x, y));
  });
}

TEST_F(Expr, AnOidLookupIsOnTheRelationAttributeBeforeBinding) {
  // The final false leaves init to the callback, so the tree can be looked at both before and
  // after its names are bound.
  graph_testing::with_graph(
      desc, "SELECT a FROM t WHERE \"__oid\" = '2.0.1.12.7.3'",
      [](Aquery_t& q) {
        EXPECT_TRUE(Ais_oid_lookup(q.preds[0].tree));
        // Binding rewrites the operand in place: args[0] becomes an object id reference, and the
        // lookup test, which recognizes the unbound form, stops matching.
        q.init();
        EXPECT_FALSE(Ais_oid_lookup(q.preds[0].tree));  // now an attribute reference
        EXPECT_TRUE(q.preds[0].tree.args[0].func->is_oidref());
      },
      false);
}

}  // namespace
