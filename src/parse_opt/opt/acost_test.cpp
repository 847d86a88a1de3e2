// The cost model's estimates and formulas, and the sizes and comparisons of
// the properties they read, over graphs of checked statements.
#include "opt/acost.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "acat_fixture.h"
#include "graph_fixture.h"
#include "opt/aprop.h"

namespace {

TEST(CostEstimates, BufferMissesIndexPagesAndDistinctPages) {
  const struct {
    double a, d, b, misses;
  } misses[] = {
      {5, 10, 100, 5}, {30, 10, 10, 10}, {30, 10, 5, 20}, {30, 10, 1, 28}, {30, 0.5, 1, 1},
  };
  for (const auto& k : misses)
    EXPECT_EQ(Anum_buffer_misses(k.a, k.d, k.b), k.misses) << k.a << ' ' << k.d << ' ' << k.b;
  const struct { double u, pages; } idx[] = {{1, 0}, {0, 1}, {200, 1}, {201, 2}, {-3, 1}};
  for (const auto& k : idx) EXPECT_EQ(Anum_idx_pages(k.u), k.pages) << k.u;
  EXPECT_EQ(Anum_distinct_pages(0, 1), 1);
  EXPECT_EQ(Anum_distinct_pages(0, 5), 0);
  EXPECT_EQ(Anum_distinct_pages(1, 100), 1);
  EXPECT_EQ(Anum_distinct_pages(1000, 10), 10);
  EXPECT_EQ(Anum_distinct_pages(2, 2), 2);  // ceil(2 * 0.75)
}

TEST(CostEstimates, EveryPageCountIsAtLeastOne) {
  for (double card : {-5.0, 0.0, 0.2, 1.0}) EXPECT_EQ(Apages(card, 100), 1) << card;
  EXPECT_EQ(Apages(100, 0), 1);
  EXPECT_EQ(Apages(8193, 1), 2);
  EXPECT_EQ(Apages(100, 8192), 100);
}

class Cost : public graph_testing::GraphTest {
 protected:
  void SetUp() override {
    GraphTest::SetUp();
    cat.relations["T"].rec.objCnt = 10000;
    cat.relations["T"].rec.objLen = 100;
    cat.relations["U"].rec.objCnt = 100;
    cat.relations["U"].rec.objLen = 50;
  }
};

TEST_F(Cost, PropertiesOfScansSelectionsAndJoins) {
  cat.relations["R"].rec.objCnt = 0;
  with("SELECT t.b FROM t, u, r WHERE t.a = u.a AND t.b = 1", [](Aquery_t& q) {
    const Alogprop_t t = Alogprop_t::for_relation(q.rels[0]);
    EXPECT_EQ(t.cardinality, 10000);
    EXPECT_EQ(t.pages, std::ceil(10000 * 100 / 8192.0));
    // An empty relation counts one tuple on one page.
    const Alogprop_t r = Alogprop_t::for_relation(q.rels[2]);
    EXPECT_EQ(r.cardinality, 1);
    EXPECT_EQ(r.pages, 1);
    // t.b = 1 without statistics keeps a tenth.
    Aset_t<Apred_t> sel(*q.rels[0].selects);
    const Alogprop_t s = Alogprop_t::for_select(t, sel, nullptr);
    EXPECT_EQ(s.cardinality, 1000);
    EXPECT_TRUE(s.preds.IsEqualTo(sel));
    // A join without predicates multiplies, and its width is the sum.
    Aset_t<Apred_t> none;
    const Alogprop_t u = Alogprop_t::for_relation(q.rels[1]);
    const Alogprop_t j = Alogprop_t::for_join(t, u, none, nullptr);
    EXPECT_EQ(j.cardinality, 1000000);
    EXPECT_EQ(j.width, 150);
    EXPECT_EQ(j.rels.Cardinality(), 2);
    // Equal and unequal logical properties.
    EXPECT_TRUE(j.IsEqualTo(Alogprop_t::for_join(u, t, none, nullptr)));
    EXPECT_FALSE(j.IsEqualTo(Alogprop_t::for_distinct(j)));
    EXPECT_FALSE(j.IsEqualTo(Alogprop_t::for_aggregate(j)));
    EXPECT_EQ(j.Hash() + 1, Alogprop_t::for_distinct(j).Hash());
  });
}

TEST_F(Cost, AHashJoinNeedsTheJoinAttributeOnBothSides) {
  with("SELECT t.b FROM t, u, r WHERE t.a = u.a", [](Aquery_t& q) {
    const Alogprop_t t = Alogprop_t::for_relation(q.rels[0]);
    const Alogprop_t u = Alogprop_t::for_relation(q.rels[1]);
    const Alogprop_t r = Alogprop_t::for_relation(q.rels[2]);
    Aattr_t* a1 = nullptr;
    Aattr_t* a2 = nullptr;
    ASSERT_TRUE(q.preds[0].hash_joinable(&t, &u, a1, a2));
    EXPECT_EQ(a1, q.attr("T", "A"));
    EXPECT_EQ(a2, q.attr("U", "A"));
    EXPECT_FALSE(q.preds[0].hash_joinable(&t, &r, a1, a2));
  });
}

TEST_F(Cost, IndexAndSpatialJoins) {
  with("SELECT t.b FROM t, u, r WHERE t.a = u.a AND t.b < u.a AND t.b <> r.r1", [](Aquery_t& q) {
    // Predicate 0 is t.b <> r.r1, 1 is t.b < u.a, 2 the equijoin.
    const Alogprop_t t = Alogprop_t::for_relation(q.rels[0]);
    const Alogprop_t u = Alogprop_t::for_relation(q.rels[1]);
    const Alogprop_t r = Alogprop_t::for_relation(q.rels[2]);
    Aattr_t* ua = q.attr("U", "A");
    Aattr_t* ta = q.attr("T", "A");
    EXPECT_TRUE(q.preds[2].index_joinable(ua, &t));
    EXPECT_TRUE(q.preds[2].index_joinable(ta, &u));
    EXPECT_FALSE(q.preds[2].index_joinable(ua, &r));  // the outer lacks T.A
    EXPECT_TRUE(q.preds[1].index_joinable(ua, &t));
    EXPECT_FALSE(q.preds[0].index_joinable(q.attr("R", "R1"), &t));  // <>
    EXPECT_FALSE(q.preds[2].index_joinable(nullptr, &t));
    Aattr_t* a1 = nullptr;
    Aattr_t* a2 = nullptr;
    EXPECT_FALSE(q.preds[1].spatial_joinable(&t, &u, a1, a2));  // not spatial
  });
  cat.relations["U"].catalog = true;
  with("SELECT t.b FROM t, u WHERE t.b < u.a", [](Aquery_t& q) {
    Aattr_t* ua = q.attr("U", "A");
    ua->rec.idx.type = IndexRec::BtreeIndex;
    const Alogprop_t t = Alogprop_t::for_relation(q.rels[0]);
    EXPECT_FALSE(q.preds[0].index_joinable(ua, &t));
  });
}

TEST_F(Cost, ASpatialJoinEitherWayRound) {
  with("SELECT p.n FROM p, p q WHERE p.pt OVERLAPS q.pt", [](Aquery_t& q) {
    const Apred_t& p = q.preds[0];
    ASSERT_EQ(p.kind, Apred_t::SPATIAL_JOIN);
    EXPECT_EQ(Acpu_instrs(p.tree, nullptr), 200 + 200 + 50);
    EXPECT_DOUBLE_EQ(Aseldesc(p.tree, nullptr).sel, 0.1);
    const Alogprop_t left = Alogprop_t::for_relation(q.rels[0]);
    const Alogprop_t right = Alogprop_t::for_relation(q.rels[1]);
    Aattr_t* a1 = nullptr;
    Aattr_t* a2 = nullptr;
    ASSERT_TRUE(p.spatial_joinable(&left, &right, a1, a2));
    EXPECT_EQ(a1, q.attr("P", "PT"));
    EXPECT_EQ(a2, q.attr("Q", "PT"));
    ASSERT_TRUE(p.spatial_joinable(&right, &left, a1, a2));
    EXPECT_EQ(a1, q.attr("Q", "PT"));
    EXPECT_EQ(a2, q.attr("P", "PT"));
    EXPECT_FALSE(p.spatial_joinable(&left, &left, a1, a2));
    Aattr_t* x = nullptr;
    Aattr_t* y = nullptr;
    EXPECT_FALSE(p.hash_joinable(&left, &right, x, y));
  });
}

TEST_F(Cost, SortOrdersUpToEquivalence) {
  with("SELECT t.b FROM t, u WHERE t.a = u.a ORDER BY b", [](Aquery_t& q) {
    Aphyprop_t x, y, z, w;
    x.set_sortorder(q.attr("T", "A"), 1);
    y.set_sortorder(q.attr("U", "A"), 1);
    z.set_sortorder(q.attr("T", "A"), 0);
    EXPECT_TRUE(x.IsEqualTo(y));
    EXPECT_FALSE(x.IsEqualTo(z));
    EXPECT_FALSE(x.IsEqualTo(w));
    w.grouped = 1;
    const Alogprop_t t = Alogprop_t::for_relation(q.rels[0]);
    EXPECT_TRUE(w.IsInteresting(t));
    // The join predicate is still pending above the scan of T.
    EXPECT_TRUE(x.IsInteresting(t));
    // Above the join only the ORDER BY attribute is.
    Aset_t<Apred_t> all;
    all.Complement();
    const Alogprop_t j = Alogprop_t::for_join(t, Alogprop_t::for_relation(q.rels[1]), all, nullptr);
    EXPECT_FALSE(x.IsInteresting(j));
    Aphyprop_t b;
    b.set_sortorder(q.attr("T", "B"), 1);
    EXPECT_TRUE(b.IsInteresting(j));
  });
}

TEST_F(Cost, FormulasOfTheAlgorithms) {
  cat.memory = 100;
  with("SELECT t.b FROM t, u WHERE t.a = u.a", [&](Aquery_t& q) {
    const Alogprop_t t = Alogprop_t::for_relation(q.rels[0]);  // 123 pages
    const Alogprop_t u = Alogprop_t::for_relation(q.rels[1]);  // 1 page
    Aset_t<Apred_t> join;
    join.Complement();
    const Alogprop_t out = Alogprop_t::for_join(t, u, join, nullptr);
    const Apred_t& p = q.preds[0];
    Acluster_t one{1, 100};
    Acluster_t four{4, 100};
    // The block nested loops join reads its outer once per data server.
    const double l1 = Acost_t::loops_join({0, &t}, {0, &u}, out, join, nullptr, one);
    const double l4 = Acost_t::loops_join({0, &t}, {0, &u}, out, join, nullptr, four);
    EXPECT_NEAR(l4 - l1, 20.3 * 3 * (123 + 123) + 0.0003 * 55 * 3 * 10000 * 100, 1e-6);
    // A hash join whose build input fills memory reads its inputs three times.
    Acluster_t fits{1, 124};
    Acluster_t exact{1, 123};
    const double h1 = Acost_t::hash_join({0, &t}, {0, &u}, out, p, join, nullptr, fits);
    const double h3 = Acost_t::hash_join({0, &t}, {0, &u}, out, p, join, nullptr, exact);
    EXPECT_NEAR(h3 - h1, 20.3 * 2 * (123 + 1), 1e-6);
    EXPECT_NEAR(h1, 20.3 * (123 + 1 + out.pages) + 0.0003 * (100 * 10000 + 100 * 10000 + 200 * 100),
                1e-6);
    // A spatial join reads its inputs and writes and reads their entries
    // once, and sorts them; the predicate it joins on costs nothing more.
    EXPECT_NEAR(Acost_t::spatial_join({1, &u}, {1, &u}, out, p, join, nullptr),
                2 + 20.3 * (1 + 1 + 2 * 40 * 200 / 8192.0 + out.pages) +
                    0.0003 * (20 * 2 * 100 * std::log2(100) + 3 * 20 * 200 * std::log2(100)),
                1e-6);
    // Over two inputs of 10 000 tuples it costs less than the loops join,
    // which compares every pair.
    EXPECT_LT(Acost_t::spatial_join({0, &t}, {0, &t}, out, p, join, nullptr),
              Acost_t::loops_join({0, &t}, {0, &t}, out, join, nullptr, one));
    // A sort of one tuple or none costs no instructions.
    const Alogprop_t one_tuple = Alogprop_t::for_aggregate(u);
    Aattr_t* a = q.attr("T", "A");
    EXPECT_EQ(Acost_t::sort({2, &one_tuple}, one_tuple, 1, &a), 2 + 20.3 * (4 + 1));
    // A sequential update's cost leaves out its input's.
    EXPECT_EQ(Acost_t::seq_modify({500, &t}), 20.3 * 123);
    EXPECT_EQ(Acost_t::aggregate({7, &u}, one_tuple), 7 + 20.3 * 2);
    std::ostringstream s;
    Acost_t c;
    c.cost = 2.5;
    c.write(s);
    EXPECT_EQ(s.str(), "2.5");
  });
}

TEST_F(Cost, IndexScans) {
  IndexRec& i = cat.relations["T"].attrs[0].idx;
  i.type = IndexRec::BtreeIndex;
  i.numUniqKeys = 10000;
  i.minValue = 0;
  i.maxValue = 10000;
  with("SELECT b FROM t WHERE a = 3", [&](Aquery_t& q) {
    const Alogprop_t access = Alogprop_t::for_relation(q.rels[0]);
    Aset_t<Apred_t> preds(*q.rels[0].selects);
    const Alogprop_t out = Alogprop_t::for_select(access, preds, nullptr);
    Aattr_t* a = q.attr("T", "A");
    Acluster_t c{1, 100};
    // One tuple of 10000: one data page, ceil(51 * 1e-4) = 1 index page.
    const double cost = Acost_t::index_scan({0, &access}, out, a, q.preds[0], preds, nullptr, c);
    EXPECT_NEAR(cost, 20.3 * (1 + 1 + 1), 1e-9);
  });
  cat.relations["T"].catalog = true;
  with("SELECT b FROM t WHERE a = 3", [&](Aquery_t& q) {
    const Alogprop_t access = Alogprop_t::for_relation(q.rels[0]);
    Aset_t<Apred_t> preds(*q.rels[0].selects);
    Acluster_t c{1, 100};
    EXPECT_EQ(
        Acost_t::index_scan({4, &access}, access, q.attr("T", "A"), q.preds[0], preds, nullptr, c),
        4 + 0.0003);
  });
}

}  // namespace
