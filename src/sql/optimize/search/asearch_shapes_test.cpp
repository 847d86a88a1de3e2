// The join graph the search walks is the graph of equivalence classes, not
// of the predicates as written: relations whose attributes share a class are
// joined through the implied equality, so a chain or a star over one shared
// attribute is searched as the clique it implies. A relation's selections
// join it to nothing, and a predicate over three relations joins them.
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "sql/optimize/search/testing/search_fixture.h"

namespace {

struct Searched {
  std::set<std::string> join_sets;  // relation sets of the expanded joins
  int32_t lognodes = 0;
  int32_t phynodes = 0;
  std::string plan;
  int rels = 0;  // of the winning plan
  std::string memo_faults;
};

class SearchShapes : public acat_testing::AcatTest {
 protected:
  void SetUp() override {
    AcatTest::SetUp();
    search_testing::add_relations(cat);
  }
  // Four range variables a0 .. a3 over A joined by where.
  Searched search(const std::string& where, Aoptimizeroptions_t options = {}) {
    const std::string sql = "select a0.x from a a0, a a1, a a2, a a3 where " + where;
    Searched s;
    auto c = graph_testing::with_graph(desc, sql, [&](Aquery_t&) {
      search_testing::Statement st(options, nullptr);
      Aphynode_t* plan = st.search.Optimize();
      s.plan = search_testing::plan_text(plan);
      s.lognodes = st.search.lognodes.made;
      s.phynodes = st.search.phynodes.made;
      s.memo_faults = search_testing::check_memo(st.search, st.memo);
      std::vector<Alognode_t*> nodes;
      for (bool done = st.search.leaves.StartTraversal(); !done; done = st.search.leaves.Advance())
        search_testing::collect(st.search.leaves.Element(), nodes);
      s.rels = plan != nullptr ? plan->lognode->logprop->rels.Cardinality() : 0;
      for (Alognode_t* ln : nodes) {
        if (dynamic_cast<Ajoin_t*>(ln->op) == nullptr) continue;
        std::ostringstream set;
        Bprintset(set, ln->logprop->rels);
        s.join_sets.insert(set.str());
      }
    });
    EXPECT_EQ(c.error, "") << sql;
    EXPECT_EQ(s.memo_faults, "") << sql;
    return s;
  }
  ClientDesc desc{-1};
};

const std::set<std::string> kEveryJoin = {" 0 1",   " 0 2",   " 0 3",   " 1 2",   " 1 3",    " 2 3",
                                          " 0 1 2", " 0 1 3", " 0 2 3", " 1 2 3", " 0 1 2 3"};

TEST_F(SearchShapes, OneSharedAttributeMakesEveryShapeAClique) {
  const Searched clique = search(
      "a0.x = a1.x and a0.x = a2.x and a0.x = a3.x and a1.x = a2.x and a1.x = a3.x and "
      "a2.x = a3.x");
  EXPECT_EQ(clique.join_sets, kEveryJoin) << clique.plan;
  // A chain and a star over the one attribute X: every pair shares X's
  // class, so the same joins are built, node for node.
  for (const char* where : {"a0.x = a1.x and a1.x = a2.x and a2.x = a3.x",
                            "a0.x = a1.x and a0.x = a2.x and a0.x = a3.x"}) {
    const Searched s = search(where);
    EXPECT_EQ(s.join_sets, kEveryJoin) << where << '\n' << s.plan;
    EXPECT_EQ(s.lognodes, clique.lognodes) << where;
    EXPECT_EQ(s.phynodes, clique.phynodes) << where;
  }
}

TEST_F(SearchShapes, SeparateClassesKeepTheShapeWritten) {
  // Each link its own class (a(i).y = a(i+1).x): only connected sets are
  // joined, the cross products are avoided.
  const Searched chain = search("a0.y = a1.x and a1.y = a2.x and a2.y = a3.x");
  EXPECT_EQ(chain.join_sets,
            (std::set<std::string>{" 0 1", " 1 2", " 2 3", " 0 1 2", " 1 2 3", " 0 1 2 3"}))
      << chain.plan;
  // A star whose spokes join the hub's two attributes: a1 and a2 share
  // a0.x's class and join each other; a3 joins a0.y only.
  const Searched star = search("a0.x = a1.x and a0.x = a2.x and a0.y = a3.x");
  EXPECT_EQ(star.join_sets, (std::set<std::string>{" 0 1", " 0 2", " 0 3", " 1 2", " 0 1 2",
                                                   " 0 1 3", " 0 2 3", " 0 1 2 3"}))
      << star.plan;
  EXPECT_LT(chain.lognodes, star.lognodes);
}

const std::set<std::string> kChainJoins = {" 0 1", " 1 2", " 2 3", " 0 1 2", " 1 2 3", " 0 1 2 3"};

TEST_F(SearchShapes, SelectionsJoinNothing) {
  // A join over a relation not yet selected takes its selections among its
  // predicates; they still join the relation to nothing, so the chain stays
  // a chain, with or without the equivalence closure.
  Aoptimizeroptions_t plain_attrs;
  plain_attrs.no_eq_closure = 1;
  const std::string links = "a0.y = a1.x and a1.y = a2.x and a2.y = a3.x";
  for (const std::string& sels :
       {std::string(" and a0.x < 3 and a1.x < 4 and a2.x < 5 and a3.x < 6"),
        std::string(" and a2.y < 7"), std::string(" and a3.x < 1")})
    for (const Aoptimizeroptions_t& o : {Aoptimizeroptions_t{}, plain_attrs}) {
      const Searched s = search(links + sels, o);
      EXPECT_EQ(s.join_sets, kChainJoins) << sels << " closure " << (o.no_eq_closure == 0) << '\n'
                                          << s.plan;
      EXPECT_EQ(s.rels, 4) << sels;
    }
  // A cross product joins a left side that covers its component, with or
  // without selections on either side.
  const Searched apart = search("a0.x = a1.x and a2.x = a3.x and a1.y < 3 and a3.y < 4");
  EXPECT_EQ(apart.rels, 4) << apart.plan;
  EXPECT_EQ(apart.join_sets.count(" 0 2"), 0u) << apart.plan;
  EXPECT_EQ(apart.join_sets.count(" 0 1 2 3"), 1u) << apart.plan;
}

TEST_F(SearchShapes, APredicateOverThreeRelationsJoinsThemInSteps) {
  // a0.x + a1.x = a2.x is applicable only once all three are joined: the
  // join of two of them, which applies no predicate, is its first step.
  for (const char* where :
       {"a0.x + a1.x = a2.x and a3.x = a0.y", "a0.x + a1.x = a2.x and a3.x = a0.y and a1.y < 3",
        "a0.x + a1.x = a2.x and a0.y = a3.x and a1.y = a3.y"}) {
    const Searched s = search(where);
    EXPECT_EQ(s.rels, 4) << where << '\n' << s.plan;
    // Never a join of a3 with a relation it is not joined to by a
    // predicate: a1 and a2 reach it only through a0.
    EXPECT_EQ(s.join_sets.count(" 2 3"), 0u) << where << '\n' << s.plan;
  }
}

}  // namespace
