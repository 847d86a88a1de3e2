// What the search keeps for the length of a run instead of working it out
// again: the selectivities, instruction counts and closures of its
// estimates, the logical hash and equality key of a node, the interesting
// test of a physical node. Every kept value is checked against the value
// worked out anew.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sql/optimize/aexpr.h"
#include "sql/optimize/aselect.h"
#include "sql/optimize/search/asearch.h"
#include "sql/optimize/search/testing/fixed_props.h"
#include "sql/optimize/search/testing/search_fixture.h"

namespace {

class SearchEstimates : public acat_testing::AcatTest {
 protected:
  void SetUp() override {
    AcatTest::SetUp();
    search_testing::add_relations(cat);
  }
  void with(const std::string& sql, const std::function<void(Aquery_t&)>& fn) {
    auto c = graph_testing::with_graph(desc, sql, fn);
    ASSERT_EQ(c.error, "") << sql;
  }
  ClientDesc desc{-1};
};

Apred_t* equijoin(Aquery_t& q) {
  for (int i = 0; i < q.num_preds; ++i)
    if (q.preds[i].kind == Apred_t::EQUIJOIN) return &q.preds[i];
  return nullptr;
}

// A selectivity is kept per predicate and per set of attributes of the
// node: the same equality over EMP alone and over PROJ alone takes the
// statistics of another attribute of its class, and so another value.
TEST_F(SearchEstimates, SelectivityIsKeptPerPredicateAndAttributes) {
  with("select EMP.ENO from EMP, PROJ where EMP.ENO = PROJ.PNO", [&](Aquery_t& q) {
    const Apred_t* p = equijoin(q);
    ASSERT_NE(p, nullptr);
    search_testing::Statement st({}, nullptr);
    Alognode_t emp(new search_testing::Afixed_props_t(Alogprop_t::for_relation(q.rels[0])),
                   nullptr);
    Alognode_t proj(new search_testing::Afixed_props_t(Alogprop_t::for_relation(q.rels[1])),
                    nullptr);
    const double over_emp = Aseldesc(p->tree, &emp).sel;
    const double over_proj = Aseldesc(p->tree, &proj).sel;
    ASSERT_NE(over_emp, over_proj);
    Aestimate_cache_t cache;
    st.search.estimates = &cache;
    for (int round = 0; round < 2; ++round) {
      EXPECT_EQ(Apred_selectivity(*p, &emp), over_emp) << round;
      EXPECT_EQ(Apred_selectivity(*p, &proj), over_proj) << round;
      EXPECT_EQ(Apred_instrs(*p), Acpu_instrs(p->tree, &emp)) << round;
    }
    Aset_t<Aattr_t> attrs(emp.logprop->attrs);
    const Aset_t<Aattr_t> closure = Aget_eq_closure(attrs);
    EXPECT_TRUE(cache.eq_closure(attrs).IsEqualTo(closure));
    EXPECT_TRUE(cache.eq_closure(proj.logprop->attrs).IsEqualTo(
        Aget_eq_closure(proj.logprop->attrs)));
    EXPECT_TRUE(cache.eq_closure(attrs).IsEqualTo(closure));
    st.search.estimates = nullptr;
  });
}

// Every logical and physical node of the search's tree, from the leaves up.
void nodes_of(Asearch_t& s, std::vector<Alognode_t*>& out) {
  for (bool done = s.leaves.StartTraversal(); !done; done = s.leaves.Advance())
    search_testing::collect(s.leaves.Element(), out);
}

// After a whole search, each live node's properties are made again with
// nothing kept: the logical properties and the cost come out exactly as the
// search had them, and so do the hash, the equality key and the
// interesting test the nodes answered from what they kept.
TEST_F(SearchEstimates, KeptValuesEqualThoseWorkedOutAnew) {
  const char* const statements[] = {
      "select EMP.SAL from EMP, DEPT, PROJ where EMP.DNO = DEPT.DNO and DEPT.DNO = PROJ.DNO "
      "and EMP.ENO < 500",
      "select A.X from A, B, C where A.X = B.X and B.Y = C.Y and A.Y = C.X",
      "select ENO from EMP, PROJ, DEPT where ENO = PNO and EMP.DNO = DEPT.DNO2 order by ENO",
      "select SAL, count(ENO) from EMP, PROJ where ENO = PNO group by SAL",
      // One class of equal attributes over three relations: which of them
      // stands for the class, and so the statistics, differs by node.
      "select ENO from DEPT, PROJ, EMP where ENO = PNO and PNO = DEPT.DNO and DNO2 < 5",
      "select EMP.ENO from EMP, DEPT where EMP.SAL = DEPT.BUDGET and EMP.ENO > 10",
  };
  for (const char* sql : statements) {
    with(sql, [&](Aquery_t&) {
      search_testing::Statement st({}, nullptr);
      ASSERT_NE(st.search.Optimize(), nullptr) << sql << ": " << st.search.error;
      EXPECT_EQ(st.search.estimates, nullptr);
      std::vector<Alognode_t*> nodes;
      nodes_of(st.search, nodes);
      int checked = 0;
      for (Alognode_t* ln : nodes) {
        EXPECT_EQ(ln->LogicalHash(), ln->logprop->Hash()) << sql;
        EXPECT_EQ(ln->EqualityKey(), ln->logprop->EqualityKey()) << sql;
        if (ln->op->Arity() == 2) {
          // Made again as the join makes them, then the node's own put back.
          Alogprop_t* kept = ln->logprop;
          Alogprop_t* again = ln->op->MakeLogProps(ln);
          ln->logprop = kept;
          EXPECT_EQ(again->cardinality, kept->cardinality) << sql;
          EXPECT_EQ(again->pages, kept->pages) << sql;
          EXPECT_TRUE(again->eq_attrs.IsEqualTo(kept->eq_attrs)) << sql;
          EXPECT_TRUE(again->IsEqualTo(*kept)) << sql;
          delete again;
        }
        for (bool done = ln->phynodes.StartTraversal(); !done; done = ln->phynodes.Advance()) {
          Aphynode_t* p = ln->phynodes.Element();
          EXPECT_EQ(p->IsInteresting(), p->phyprop->IsInteresting(*ln->logprop)) << sql;
          Aphyprop_t* kept = p->phyprop;
          Aphyprop_t* again = p->algo->MakePhyProps(p);
          p->phyprop = kept;
          EXPECT_EQ(again->cost, kept->cost) << sql << ": " << p->algo->GetName();
          EXPECT_TRUE(again->IsEqualTo(*kept)) << sql << ": " << p->algo->GetName();
          delete again;
          ++checked;
        }
      }
      EXPECT_GT(checked, 3) << sql;
    });
  }
}

// Equal logical properties always share their equality key, which the memo
// compares before the properties: a distinct of 0 counts as equal to any
// but 1, so the key leaves the distinct flag out, where the hash has it.
TEST_F(SearchEstimates, EqualLogicalPropertiesShareTheirKey) {
  with("select EMP.ENO from EMP", [&](Aquery_t& q) {
    struct Case {
      int distinct_a, distinct_b, aggregated_b, output_b;
      bool equal;
    };
    const Case cases[] = {
        {0, 0, 0, 0, true}, {1, 1, 0, 0, true},  {0, 2, 0, 0, true},  {2, 3, 0, 0, true},
        {0, 1, 0, 0, false}, {0, 0, 1, 0, false}, {0, 0, 0, 1, false},
    };
    for (const Case& c : cases) {
      Alogprop_t a = Alogprop_t::for_relation(q.rels[0]);
      Alogprop_t b = a;
      a.distinct = c.distinct_a;
      b.distinct = c.distinct_b;
      b.aggregated = c.aggregated_b;
      b.output = c.output_b;
      EXPECT_EQ(a.IsEqualTo(b), c.equal) << c.distinct_a << ' ' << c.distinct_b;
      if (c.equal) {
        EXPECT_EQ(a.EqualityKey(), b.EqualityKey()) << c.distinct_a << ' ' << c.distinct_b;
      }
    }
  });
}

}  // namespace
