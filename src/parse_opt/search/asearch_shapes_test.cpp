// The join graph the search walks is the graph of equivalence classes, not
// of the predicates as written: relations whose attributes share a class are
// joined through the implied equality, so a chain or a star over one shared
// attribute is searched as the clique it implies.
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "search/testing/search_fixture.h"

namespace {

struct Searched {
  std::set<std::string> join_sets;  // relation sets of the expanded joins
  int32_t lognodes = 0;
  int32_t phynodes = 0;
  std::string plan;
  std::string memo_faults;
};

class SearchShapes : public acat_testing::AcatTest {
 protected:
  void SetUp() override {
    AcatTest::SetUp();
    search_testing::add_relations(cat);
  }
  // Four range variables a0 .. a3 over A joined by where.
  Searched search(const std::string& where) {
    const std::string sql = "select a0.x from a a0, a a1, a a2, a a3 where " + where;
    Searched s;
    auto c = graph_testing::with_graph(desc, sql, [&](Aquery_t&) {
      search_testing::Statement st({}, nullptr);
      Aphynode_t* plan = st.search.Optimize();
      s.plan = search_testing::plan_text(plan);
      s.lognodes = st.search.lognodes.made;
      s.phynodes = st.search.phynodes.made;
      s.memo_faults = search_testing::check_memo(st.search, st.memo);
      std::vector<Alognode_t*> nodes;
      for (bool done = st.search.leaves.StartTraversal(); !done; done = st.search.leaves.Advance())
        search_testing::collect(st.search.leaves.Element(), nodes);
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

}  // namespace
