// Selectivities of predicates of checked statements from the fixture's
// index statistics: T.A with 50 keys between 10 and 50, T.B with 5 keys,
// T.C (a string) with 20 keys, R.R1 whose minimum and maximum are both 7.
#include <gtest/gtest.h>

#include <string>

#include "sql/catalog/testing/acat_fixture.h"
#include "sql/optimize/testing/graph_fixture.h"
#include "sql/optimize/aprop.h"
#include "sql/optimize/search/anode.h"
#include "sql/optimize/search/testing/fixed_props.h"

namespace {

class Selectivity : public graph_testing::GraphTest {
 protected:
  void SetUp() override {
    GraphTest::SetUp();
    index("T", 0, 50, 10, 50);
    index("T", 1, 5, 0, 100);
    index("T", 2, 20, 0, 0);
    index("R", 0, 1, 7, 7);
    cat.relations["T"].rec.objCnt = 1000;
  }
  void index(const char* rel, int n, int keys, int lo, int hi) {
    IndexRec& i = cat.relations[rel].attrs[static_cast<size_t>(n)].idx;
    i.type = IndexRec::BtreeIndex;
    i.numUniqKeys = keys;
    i.minValue = lo;
    i.maxValue = hi;
  }
  // The selectivity of predicate 0, and of the set of all predicates.
  std::pair<double, double> sel(const std::string& sql) {
    std::pair<double, double> out{-1, -1};
    auto c = graph_testing::with_graph(desc, sql, [&](Aquery_t& q) {
      if (q.num_preds == 0) return;
      out.first = Aseldesc(q.preds[0].tree, nullptr).sel;
      Aset_t<Apred_t> all;
      all.Complement();
      out.second = Aselectivity(all, nullptr);
    });
    EXPECT_EQ(c.error, "") << sql;
    return out;
  }
};

TEST_F(Selectivity, OfEachPredicateKind) {
  const struct {
    const char* where;
    double expected;
  } cases[] = {
      {"a = 5", 1.0 / 50},
      {"a <> 5", 49.0 / 50},
      {"a < 30", 0.5},
      {"a > 60", 0},  // the literal is clamped to the maximum
      {"a < 5", 0},
      {"a <= 30", 0.5},
      {"a >= 40", 0.25},
      // A literal written first keeps the comparison's own kind.
      {"20 > a", 0.75},
      {"5 = a", 1.0 / 50},
      {"d = 5", 0.1},  // no index
      {"5 = d", 0.1},
      {"d < 5", 0.33},
      {"a = b", 1.0 / 50},  // the larger distinct count
      {"a BETWEEN 20 AND 40", 0.5},
      {"a BETWEEN 60 AND 70", 0},
      {"a NOT BETWEEN 20 AND 40", 0.5},
      {"d BETWEEN 1 AND 2", 0.25},  // no statistics
      {"d NOT BETWEEN 1 AND 2", 0.75},
      {"a IS NULL", 0.1},
      {"a IS NOT NULL", 0.9},
      {"a < 30 OR b = 7", 0.6},
      {"NOT (a < 30)", 0.5},
      // A string with an index: distinct keys for EQ, no interpolation.
      {"c = 'x'", 1.0 / 20},
      {"c < 'x'", 0.33},
  };
  for (const auto& k : cases)
    EXPECT_DOUBLE_EQ(sel(std::string("SELECT a FROM t WHERE ") + k.where).first, k.expected)
        << k.where;
}

TEST_F(Selectivity, AMinimumEqualToTheMaximum) {
  EXPECT_DOUBLE_EQ(sel("SELECT r1 FROM r WHERE r1 < 7").first, 1);
  EXPECT_DOUBLE_EQ(sel("SELECT r1 FROM r WHERE r1 < 8").first, 0);
}

TEST_F(Selectivity, PredicatesCombineAsIndependent) {
  // 0.5 and 0.2 (b = 7 over 5 keys).
  EXPECT_DOUBLE_EQ(sel("SELECT a FROM t WHERE a < 30 AND b = 7").second, 0.1);
  // A product below 1e-9 is 0 exactly.
  cat.relations["T"].attrs[0].idx.numUniqKeys = 100000;
  EXPECT_EQ(sel("SELECT a FROM t WHERE a = 1 AND a = 2").second, 0.0);
  // No predicate at all.
  graph_testing::with_graph(desc, "SELECT a FROM t", [](Aquery_t&) {
    Aset_t<Apred_t> none;
    EXPECT_EQ(Aselectivity(none, nullptr), 1.0);
  });
  // The AND node of a tree takes its first two arguments' product.
  graph_testing::with_graph(desc, "SELECT a FROM t WHERE a < 30 AND b = 7", [](Aquery_t& q) {
    Aptree_t both;
    both.func = new Aboolfunc_t(Afunc_t::AND);
    both.add_arg(q.preds[0].tree.func->copy_tree(q.preds[0].tree));
    both.add_arg(q.preds[1].tree.func->copy_tree(q.preds[1].tree));
    EXPECT_DOUBLE_EQ(Aseldesc(both, nullptr).sel, 0.1);
    both.delete_tree();
  });
}

TEST_F(Selectivity, AnObjectIdSelectsOneTupleOfTheRelation) {
  EXPECT_DOUBLE_EQ(sel("SELECT a FROM t x WHERE x->OID = '2.0.1.12.7.3'").first, 1.0 / 1000);
  EXPECT_DOUBLE_EQ(sel("SELECT a FROM t WHERE \"__oid\" = '2.0.1.12.7.3'").first, 1.0 / 1000);
  cat.relations["T"].rec.objCnt = 0;
  EXPECT_DOUBLE_EQ(sel("SELECT a FROM t x WHERE x->OID = '2.0.1.12.7.3'").first, 1);
}

TEST_F(Selectivity, AnAttributeIsReadThroughTheNodesEquivalentAttribute) {
  // u.a has no index; with t.a = u.a, a node carrying t.a only describes
  // u.a by t.a's statistics.
  graph_testing::with_graph(
      desc, "SELECT t.b FROM t, u WHERE t.a = u.a AND u.a = 5", [](Aquery_t& q) {
        const Apred_t& p = q.preds[0];
        ASSERT_EQ(p.kind, Apred_t::ATTR_SELECT);
        EXPECT_DOUBLE_EQ(Aseldesc(p.tree, nullptr).sel, 0.1);
        Alognode_t node(new search_testing::Afixed_props_t(Alogprop_t::for_relation(q.rels[0])),
                        nullptr);
        EXPECT_DOUBLE_EQ(Aseldesc(p.tree, &node).sel, 1.0 / 50);
      });
}

}  // namespace
