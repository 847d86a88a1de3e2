// The search on the fixture's relations: the winning physical tree of each
// case against its golden text, and the memo checked after every search.
#include "sql/optimize/search/asearch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>
#include <string>

#include "sql/optimize/testing/change_fixture.h"
#include "sql/optimize/search/testing/search_fixture.h"

namespace {

struct Result {
  std::string plan;
  std::string error;
  std::string memo_faults;
  bool budget_hit = false;
  int32_t phy_made = 0;
  // Over the winning tree: algorithms used, predicates applied by joins,
  // and the most relations any join's right input holds.
  std::set<std::string> algos;
  std::set<int> join_preds;
  int widest_right = 0;
  int rels = 0;
};

void walk(const Aphynode_t* p, Result& r) {
  r.algos.insert(p->algo->GetName());
  if (auto* j = dynamic_cast<const Ajoin_t*>(p->lognode->op); j != nullptr && !p->enforced) {
    Aset_t<Apred_t> preds(const_cast<Ajoin_t*>(j)->preds());
    for (bool done = preds.StartTraversal(); !done; done = preds.Advance())
      r.join_preds.insert(preds.CurrentElement()->id);
    r.widest_right = std::max(r.widest_right, p->inputs[1]->lognode->logprop->rels.Cardinality());
  }
  r.rels = std::max(r.rels, p->lognode->logprop->rels.Cardinality());
  for (int i = 0; i < p->algo->Arity(); ++i) walk(p->inputs[i], r);
}

class Search : public acat_testing::AcatTest {
 protected:
  void SetUp() override {
    AcatTest::SetUp();
    search_testing::add_relations(cat);
  }
  Result optimize(const std::string& sql, const char* hint = nullptr,
                  Aoptimizeroptions_t options = {}, int32_t budget = Asearch_t::kNodeBudget,
                  const std::function<void(Aquery_t&)>& tweak = nullptr) {
    Result r;
    auto c = graph_testing::with_graph(desc, sql, [&](Aquery_t& q) {
      if (tweak) tweak(q);
      search_testing::Statement st(options, hint);
      st.search.node_budget = budget;
      Aphynode_t* plan = st.search.Optimize();
      r.plan = search_testing::plan_text(plan);
      r.error = st.search.error;
      r.budget_hit = st.search.budget_hit;
      r.phy_made = st.search.phynodes.made;
      r.memo_faults = search_testing::check_memo(st.search, st.memo);
      if (plan != nullptr) walk(plan, r);
    });
    EXPECT_EQ(c.error, "") << sql;
    EXPECT_EQ(r.memo_faults, "") << sql;
    return r;
  }
  ClientDesc desc{-1};
};

// The winning tree of each case. Predicates are numbered from the last
// conjunct; "preds" lists what a selection or join applies.
TEST_F(Search, GoldenPlans) {
  struct Case {
    const char* sql;
    const char* plan;
  };
  const Case cases[] = {
      // An equi-join without an index: a hash join, partitioned on its
      // left join attribute.
      {"select emp.sal from emp, dept where emp.dno = dept.dno",
       "outputalgo | sort - | part ANY - | cost 17108.9\n"
       "  hashjoin pred 0 left EMP.DNO right DEPT.DNO preds 0 | sort - | part HASH EMP.DNO | cost "
       "17108.9\n"
       "    heapfile rel EMP | sort - | part HASH EMP.ENO | cost 0\n"
       "    heapfile rel DEPT | sort - | part OTHER - | cost 0\n"},
      // An indexed equality: the index scan, in index order.
      {"select emp.sal from emp where emp.eno = 5",
       "outputalgo | sort EMP.ENO asc | part ANY - | cost 60.9\n"
       "  indexscan pred 0 preds 0 | sort EMP.ENO asc | part HASH EMP.ENO | cost 60.9\n"
       "    index on EMP.ENO rel EMP | sort EMP.ENO asc | part HASH EMP.ENO | cost 0\n"},
      // No predicate: no index access at all.
      {"select emp.sal from emp",
       "outputalgo | sort - | part ANY - | cost 1624\n"
       "  filescan preds | sort - | part HASH EMP.ENO | cost 1624\n"
       "    heapfile rel EMP | sort - | part HASH EMP.ENO | cost 0\n"},
      // a=b (0), b=c (1), a=c (2): each join applies the first equality of
      // the class it can, and a=c never.
      {"select a.x from a, b, c where a.x = c.x and b.x = c.x and a.x = b.x",
       "outputalgo | sort - | part ANY - | cost 306764\n"
       "  hashjoin pred 1 left C.X right A.X preds 1 | sort - | part HASH C.X | cost 306764\n"
       "    hashjoin pred 0 left B.X right C.X preds 0 | sort - | part HASH B.X | cost 4109.8\n"
       "      heapfile rel B | sort - | part OTHER - | cost 0\n"
       "      heapfile rel C | sort - | part OTHER - | cost 0\n"
       "    heapfile rel A | sort - | part OTHER - | cost 0\n"},
      // ORDER BY sorts even an input already in that order.
      {"select eno from emp where eno < 100 order by eno",
       "outputalgo | sort EMP.ENO asc | part ANY - | cost 897.186\n"
       "  sort | sort EMP.ENO asc | part ANY - | cost 897.186\n"
       "    indexscan pred 0 preds 0 | sort EMP.ENO asc | part HASH EMP.ENO | cost 791.7\n"
       "      index on EMP.ENO rel EMP | sort EMP.ENO asc | part HASH EMP.ENO | cost 0\n"},
      {"select sal from emp order by sal",
       "outputalgo | sort EMP.SAL asc | part ANY - | cost 6481.26\n"
       "  sort | sort EMP.SAL asc | part ANY - | cost 6481.26\n"
       "    filescan preds | sort - | part HASH EMP.ENO | cost 1624\n"
       "      heapfile rel EMP | sort - | part HASH EMP.ENO | cost 0\n"},
      // An equi-join on REAL attributes: the loops join.
      {"select emp.sal from emp, dept where emp.sal = dept.budget",
       "outputalgo | sort - | part ANY - | cost 33206.9\n"
       "  loopsjoin preds 0 | sort - | part ANY - | cost 33206.9\n"
       "    heapfile rel DEPT | sort - | part OTHER - | cost 0\n"
       "    heapfile rel EMP | sort - | part HASH EMP.ENO | cost 0\n"},
      // An equi-join on the inner's index: the index nested-loops join.
      {"select emp.sal from emp, proj where emp.eno = proj.pno",
       "outputalgo | sort - | part ANY - | cost 1177.4\n"
       "  nlidxjoin pred 0 preds 0 | sort - | part ANY - | cost 1177.4\n"
       "    heapfile rel EMP | sort - | part HASH EMP.ENO | cost 0\n"
       "    index on PROJ.PNO rel PROJ | sort PROJ.PNO asc | part OTHER - | cost 0\n"},
      {"select distinct emp.dno from emp",
       "outputalgo | sort - | part ANY - | cost 3248\n"
       "  distinctalgo | sort - | part ANY - | cost 3248\n"
       "    filescan preds | sort - | part HASH EMP.ENO | cost 1624\n"
       "      heapfile rel EMP | sort - | part HASH EMP.ENO | cost 0\n"},
      {"select count(*) from emp",
       "outputalgo | sort - | part ANY - | cost 832.3\n"
       "  aggralgo | sort - | part ANY - | cost 832.3\n"
       "    heapfile rel EMP | sort - | part HASH EMP.ENO | cost 0\n"},
      // Three relations and a selection: left-deep, the selection first.
      {"select emp.sal from emp, dept, proj where emp.dno = dept.dno and proj.dno = dept.dno and "
       "emp.eno < 100",
       "outputalgo | sort - | part ANY - | cost 25149.1\n"
       "  hashjoin pred 2 left EMP.DNO right PROJ.DNO preds 2 | sort - | part HASH EMP.DNO | cost "
       "25149.1\n"
       "    hashjoin pred 1 left EMP.DNO right DEPT.DNO preds 1 | sort - | part HASH EMP.DNO | "
       "cost 1004.66\n"
       "      indexscan pred 0 preds 0 | sort EMP.ENO asc | part HASH EMP.ENO | cost 791.7\n"
       "        index on EMP.ENO rel EMP | sort EMP.ENO asc | part HASH EMP.ENO | cost 0\n"
       "      heapfile rel DEPT | sort - | part OTHER - | cost 0\n"
       "    heapfile rel PROJ | sort - | part OTHER - | cost 0\n"},
      // A cross product, allowed once the left side covers its component.
      {"select emp.sal from emp, dept",
       "outputalgo | sort - | part ANY - | cost 159436\n"
       "  loopsjoin preds | sort - | part ANY - | cost 159436\n"
       "    heapfile rel DEPT | sort - | part OTHER - | cost 0\n"
       "    heapfile rel EMP | sort - | part HASH EMP.ENO | cost 0\n"},
  };
  for (const Case& c : cases) {
    Result r = optimize(c.sql);
    EXPECT_EQ(r.plan, c.plan) << c.sql;
    EXPECT_EQ(r.error, "") << c.sql;
    EXPECT_EQ(r.algos.count("mergejoin"), 0u) << c.sql;
    EXPECT_LE(r.widest_right, 1) << c.sql;
  }
}

TEST_F(Search, TheThirdEqualityOfAClassIsNeverApplied) {
  // Whatever the costs, with a=b, b=c and a=c among three relations; the
  // number of a=c follows the selections written after it.
  struct Case {
    const char* sql;
    int a_eq_c;
  };
  const Case cases[] = {
      {"select a.x from a, b, c where a.x = c.x and b.x = c.x and a.x = b.x", 2},
      {"select a.x from a, b, c where a.x = c.x and b.x = c.x and a.x = b.x and a.y < 3 and "
       "c.y < 7",
       4},
      {"select a.x from a, b, c where a.x = c.x and b.x = c.x and a.x = b.x and b.y < 3", 3},
  };
  for (const Case& c : cases) {
    Result r = optimize(c.sql);
    EXPECT_EQ(r.join_preds.count(c.a_eq_c), 0u) << c.sql << '\n' << r.plan;
    EXPECT_EQ(r.join_preds.size(), 2u) << c.sql;
    EXPECT_EQ(r.rels, 3) << c.sql;
  }
}

TEST_F(Search, NoIndexAccessWithoutAPredicate) {
  Result r = optimize("select emp.eno from emp");
  EXPECT_EQ(r.algos.count("index"), 0u);
  EXPECT_EQ(r.algos.count("indexscan"), 0u);
  // With one, the index is offered and wins for an equality.
  EXPECT_EQ(optimize("select emp.eno from emp where emp.eno = 1").algos.count("index"), 1u);
}

TEST_F(Search, HintedLoopsJoinWinsOverACheaperPlan) {
  const char* sql = "select emp.sal from emp, dept where emp.dno = dept.dno";
  Result plain = optimize(sql);
  Result hinted = optimize(sql, "{ algorithm loopsjoin }");
  ASSERT_EQ(plain.algos.count("hashjoin"), 1u);
  EXPECT_EQ(hinted.algos.count("loopsjoin"), 1u) << hinted.plan;
  EXPECT_EQ(hinted.algos.count("hashjoin"), 0u);
  // Its cost is higher: the hint, not the cost, chose it.
  const auto cost = [](const std::string& plan) {
    return std::stod(plan.substr(plan.find("cost ") + 5));
  };
  EXPECT_GT(cost(hinted.plan), cost(plain.plan));
  // A hint of unknown words matches everything and changes nothing.
  EXPECT_EQ(optimize(sql, "{ frobnicate widely }").plan, plain.plan);
  // A hint naming a relation the query lacks matches nothing.
  EXPECT_EQ(optimize(sql, "{ relation nosuch algorithm loopsjoin }").plan, plain.plan);
}

TEST_F(Search, FromListOverSixteenRelationsIsRefused) {
  std::string from;
  for (int i = 1; i <= 17; ++i) from += (i > 1 ? ", a a" : "a a") + std::to_string(i);
  Result r = optimize("select a1.x from " + from);
  EXPECT_EQ(r.plan, "(no plan)\n");
  EXPECT_EQ(r.error, "the FROM list has 17 relations; a query may join at most 16");
  EXPECT_EQ(r.phy_made, 0);
  // Sixteen are searched, within the budget, to a plan over all of them.
  from.clear();
  for (int i = 1; i <= 16; ++i) from += (i > 1 ? ", a a" : "a a") + std::to_string(i);
  r = optimize("select a1.x from " + from);
  EXPECT_EQ(r.error, "");
  EXPECT_EQ(r.rels, 16);
}

// A clique of n relations of B: every pair joined on X.
std::string clique(int n) {
  std::string from, where;
  for (int i = 0; i < n; ++i) {
    from += (i > 0 ? ", b b" : "b b") + std::to_string(i);
    for (int j = 0; j < i; ++j)
      where += std::string(where.empty() ? "" : " and ") + "b" + std::to_string(j) + ".x = b" +
               std::to_string(i) + ".y";
  }
  return "select b0.x from " + from + " where " + where;
}

TEST_F(Search, CliqueHitsTheBudgetAndStillReturnsAPlan) {
  Result small = optimize(clique(3));
  EXPECT_FALSE(small.budget_hit);
  EXPECT_EQ(small.rels, 3);
  Result r = optimize(clique(8), nullptr, {}, 2000);
  EXPECT_TRUE(r.budget_hit);
  EXPECT_EQ(r.error, "");
  EXPECT_EQ(r.rels, 8) << r.plan;
  EXPECT_EQ(r.algos.count("outputalgo"), 1u);
  EXPECT_LE(r.widest_right, 1);
}

TEST_F(Search, UpdateAndDeleteTakeOnlyTheirOperator) {
  struct Case {
    bool update;
    const char* sql;
    const char* plan;
  };
  const Case cases[] = {
      {true, "select emp.sal from emp where emp.eno = 5",
       "idx_update pred 0 | sort - | part ANY - | cost 40.6\n"
       "  index on EMP.ENO rel EMP | sort EMP.ENO asc | part HASH EMP.ENO | cost 0\n"},
      {false, "select emp.sal from emp where emp.dno = 5",
       "seq_delete | sort - | part ANY - | cost 812\n"
       "  heapfile rel EMP | sort - | part HASH EMP.ENO | cost 0\n"},
  };
  for (const Case& c : cases) {
    Result r = optimize(c.sql, nullptr, {}, Asearch_t::kNodeBudget,
                        [&](Aquery_t& q) { (c.update ? q.is_update : q.is_delete) = 1; });
    EXPECT_EQ(r.plan, c.plan) << c.sql;
  }
}

TEST_F(Search, TableTriesAlgorithmsInItsOrder) {
  graph_testing::with_graph(desc, "select emp.sal from emp", [&](Aquery_t&) {
    const auto names = [](Alist_t<Aalgo_t> l) {
      std::string s;
      for (bool done = l.StartTraversal(); !done; done = l.Advance())
        s += std::string(s.empty() ? "" : " ") + l.Element()->GetName();
      return s;
    };
    {
      search_testing::Statement st({}, nullptr);
      EXPECT_EQ(names(st.table->join_algos), "spatialjoin hashjoin nlidxjoin loopsjoin");
      EXPECT_EQ(names(st.table->dbrel_algos), "index heapfile");
      EXPECT_EQ(names(st.table->select_algos), "indexscan filescan");
      EXPECT_EQ(names(st.table->update_algos), "idx_update seq_update");
      EXPECT_EQ(names(st.table->deletestmt_algos), "idx_delete seq_delete");
    }
    Aoptimizeroptions_t merge;
    merge.use_merge_join = 1;
    search_testing::Statement st(merge, nullptr);
    EXPECT_EQ(names(st.table->join_algos), "spatialjoin hashjoin mergejoin nlidxjoin loopsjoin");
  });
}

TEST_F(Search, MergeJoinSortsOnlyAnInputNotInItsOrder) {
  Aoptimizeroptions_t merge;
  merge.use_merge_join = 1;
  // Two unsorted inputs: both sorted on the join attribute.
  Result r = optimize("select emp.sal from emp, dept where emp.dno = dept.dno",
                      "{ algorithm mergejoin }", merge);
  EXPECT_EQ(
      r.plan,
      "outputalgo | sort EMP.DNO asc | part ANY - | cost 21669.6\n"
      "  mergejoin pred 0 left EMP.DNO right DEPT.DNO preds 0 | sort EMP.DNO asc | part ANY - "
      "| cost 21669.6\n"
      "    sort | sort EMP.DNO asc | part ANY - | cost 4857.26\n"
      "      heapfile rel EMP | sort - | part HASH EMP.ENO | cost 0\n"
      "    sort | sort EMP.DNO asc | part ANY - | cost 105.486\n"
      "      heapfile rel DEPT | sort - | part OTHER - | cost 0\n");
  // An input already ascending on the join attribute is taken as it is.
  Result sorted =
      optimize("select emp.sal from emp, proj where emp.eno = proj.pno and emp.eno < 50",
               "{ algorithm mergejoin }", merge);
  EXPECT_EQ(
      sorted.plan,
      "outputalgo | sort EMP.ENO asc | part ANY - | cost 751.1\n"
      "  mergejoin pred 1 left EMP.ENO right PROJ.PNO preds 1 | sort EMP.ENO asc | part ANY - "
      "| cost 751.1\n"
      "    indexscan pred 0 preds 0 | sort EMP.ENO asc | part HASH EMP.ENO | cost 629.3\n"
      "      index on EMP.ENO rel EMP | sort EMP.ENO asc | part HASH EMP.ENO | cost 0\n"
      "    index on PROJ.PNO rel PROJ | sort PROJ.PNO asc | part OTHER - | cost 0\n");
}

// Each node of a winning tree from the top, one line each: its algorithm,
// its grouped flag and its logical node's cardinality.
void write_grouping(const Aphynode_t* p, std::string& out) {
  out += std::string(p->algo->GetName()) + " grouped " + std::to_string(p->phyprop->grouped) +
         " card " + search_testing::cost_text(p->lognode->logprop->cardinality) + "\n";
  for (int i = 0; i < p->algo->Arity(); ++i) write_grouping(p->inputs[i], out);
}

// The winning tree of sql and its grouping lines; the memo is checked.
std::pair<std::string, std::string> grouping(ClientDesc& desc, const std::string& sql) {
  std::pair<std::string, std::string> out;
  auto c = graph_testing::with_graph(desc, sql, [&](Aquery_t&) {
    search_testing::Statement st({}, nullptr);
    Aphynode_t* plan = st.search.Optimize();
    out.first = search_testing::plan_text(plan);
    if (plan != nullptr) write_grouping(plan, out.second);
    EXPECT_EQ(search_testing::check_memo(st.search, st.memo), "") << sql;
  });
  EXPECT_EQ(c.error, "") << sql;
  return out;
}

// GROUP BY: the aggregation keeps its input's order; its cardinality is
// the first grouping attribute's distinct keys, or a tenth of its input
// without them; an index access on that attribute is grouped, and the
// aggregation's own result no longer is. ORDER BY names result columns.
TEST_F(Search, GroupByPlans) {
  struct Case {
    const char* sql;
    const char* plan;
    const char* grouping;
  };
  const Case cases[] = {
      // DNO has no statistics: 1000 groups of 10000 tuples, 2 pages.
      {"select dno, count(*) from emp group by dno",
       "outputalgo | sort - | part ANY - | cost 852.6\n"
       "  aggralgo | sort - | part ANY - | cost 852.6\n"
       "    heapfile rel EMP | sort - | part HASH EMP.ENO | cost 0\n",
       "outputalgo grouped 0 card 1000\n"
       "aggralgo grouped 0 card 1000\n"
       "heapfile grouped 0 card 10000\n"},
      // ENO's index: grouped and ascending, 10000 groups (its keys) over the
      // 100 tuples selected.
      {"select eno, count(*) from emp where eno < 100 group by eno",
       "outputalgo | sort EMP.ENO asc | part ANY - | cost 1197.7\n"
       "  aggralgo | sort EMP.ENO asc | part ANY - | cost 1197.7\n"
       "    indexscan pred 0 preds 0 | sort EMP.ENO asc | part HASH EMP.ENO | cost 791.7\n"
       "      index on EMP.ENO rel EMP | sort EMP.ENO asc | part HASH EMP.ENO | cost 0\n",
       "outputalgo grouped 0 card 10000\n"
       "aggralgo grouped 0 card 10000\n"
       "indexscan grouped 1 card 100\n"
       "index grouped 1 card 10000\n"},
      // Ordered by a result column: a sort above the aggregation.
      {"select dno, sum(sal) from emp group by dno order by dno",
       "outputalgo | sort EMP.DNO asc | part ANY - | cost 1115.39\n"
       "  sort | sort EMP.DNO asc | part ANY - | cost 1115.39\n"
       "    aggralgo | sort - | part ANY - | cost 852.6\n"
       "      heapfile rel EMP | sort - | part HASH EMP.ENO | cost 0\n",
       "outputalgo grouped 0 card 1000\n"
       "sort grouped 1 card 1000\n"
       "aggralgo grouped 0 card 1000\n"
       "heapfile grouped 0 card 10000\n"},
      // Over a join: the hash join partitions on its left join attribute.
      {"select emp.dno, count(*) from emp, dept where emp.dno = dept.dno group by emp.dno",
       "outputalgo | sort - | part ANY - | cost 33369.2\n"
       "  aggralgo | sort - | part ANY - | cost 33369.2\n"
       "    hashjoin pred 0 left EMP.DNO right DEPT.DNO preds 0 | sort - | part HASH EMP.DNO | "
       "cost 17108.9\n"
       "      heapfile rel EMP | sort - | part HASH EMP.ENO | cost 0\n"
       "      heapfile rel DEPT | sort - | part OTHER - | cost 0\n",
       "outputalgo grouped 0 card 10000\n"
       "aggralgo grouped 0 card 10000\n"
       "hashjoin grouped 0 card 100000\n"
       "heapfile grouped 0 card 10000\n"
       "heapfile grouped 0 card 100\n"},
      // Without GROUP BY: one tuple, and grouped needs nothing more.
      {"select count(*) from emp",
       "outputalgo | sort - | part ANY - | cost 832.3\n"
       "  aggralgo | sort - | part ANY - | cost 832.3\n"
       "    heapfile rel EMP | sort - | part HASH EMP.ENO | cost 0\n",
       "outputalgo grouped 1 card 1\n"
       "aggralgo grouped 1 card 1\n"
       "heapfile grouped 0 card 10000\n"},
  };
  for (const Case& c : cases) {
    auto [plan, grouped] = grouping(desc, c.sql);
    EXPECT_EQ(plan, c.plan) << c.sql;
    EXPECT_EQ(grouped, c.grouping) << c.sql;
  }
}

// DISTINCT: duplicates removed over the whole input, a sort above it for
// ORDER BY; a DISTINCT aggregate removes them before it aggregates.
TEST_F(Search, DistinctPlans) {
  struct Case {
    const char* sql;
    const char* plan;
  };
  const Case cases[] = {
      {"select distinct dno from emp order by dno",
       "outputalgo | sort EMP.DNO asc | part ANY - | cost 8105.26\n"
       "  sort | sort EMP.DNO asc | part ANY - | cost 8105.26\n"
       "    distinctalgo | sort - | part ANY - | cost 3248\n"
       "      filescan preds | sort - | part HASH EMP.ENO | cost 1624\n"
       "        heapfile rel EMP | sort - | part HASH EMP.ENO | cost 0\n"},
      {"select distinct eno from emp where eno < 100",
       "outputalgo | sort - | part ANY - | cost 832.3\n"
       "  distinctalgo | sort - | part ANY - | cost 832.3\n"
       "    indexscan pred 0 preds 0 | sort EMP.ENO asc | part HASH EMP.ENO | cost 791.7\n"
       "      index on EMP.ENO rel EMP | sort EMP.ENO asc | part HASH EMP.ENO | cost 0\n"},
      {"select count(distinct dno) from emp",
       "outputalgo | sort - | part ANY - | cost 2456.3\n"
       "  aggralgo | sort - | part ANY - | cost 2456.3\n"
       "    distinctalgo | sort - | part ANY - | cost 1624\n"
       "      heapfile rel EMP | sort - | part HASH EMP.ENO | cost 0\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(grouping(desc, c.sql).first, c.plan) << c.sql;
}

// UPDATE and DELETE statements, bound as their check binds them: only the
// statement's operator over the relation, through an index when a
// predicate can use one.
TEST_F(Search, UpdateAndDeleteStatements) {
  struct Case {
    const char* sql;
    const char* plan;
  };
  const Case cases[] = {
      {"UPDATE emp SET sal = sal * 2 WHERE eno = 5",
       "idx_update pred 0 | sort - | part ANY - | cost 40.6\n"
       "  index on EMP.ENO rel EMP | sort EMP.ENO asc | part HASH EMP.ENO | cost 0\n"},
      {"DELETE FROM emp WHERE dno = 5",
       "seq_delete | sort - | part ANY - | cost 812\n"
       "  heapfile rel EMP | sort - | part HASH EMP.ENO | cost 0\n"},
      {"DELETE FROM emp",
       "seq_delete | sort - | part ANY - | cost 812\n"
       "  heapfile rel EMP | sort - | part HASH EMP.ENO | cost 0\n"},
      // Ten tuples by the index touch 9 of EMP's 40 pages, and 1 index page.
      {"DELETE FROM emp WHERE eno < 10 AND dno = 2",
       "idx_delete pred 1 | sort - | part ANY - | cost 203\n"
       "  index on EMP.ENO rel EMP | sort EMP.ENO asc | part HASH EMP.ENO | cost 0\n"},
      // Ten by the index touch all 4 of PROJ's pages, and 1 index page: the
      // whole relation is cheaper.
      {"DELETE FROM proj WHERE dno = 2 AND pno < 10",
       "seq_delete | sort - | part ANY - | cost 81.2\n"
       "  heapfile rel PROJ | sort - | part OTHER - | cost 0\n"},
  };
  for (const Case& c : cases) {
    std::string plan;
    auto b = change_testing::with_change_graph(desc, c.sql, [&](Aquery_t& q) {
      search_testing::Statement st({}, nullptr);
      Aphynode_t* p = st.search.Optimize();
      plan = search_testing::plan_text(p);
      EXPECT_EQ(st.search.error, "") << c.sql;
      // Every predicate is the statement's, whichever access it takes.
      if (p != nullptr) {
        EXPECT_EQ(p->lognode->logprop->preds.Cardinality(), q.num_preds) << c.sql;
      }
      EXPECT_EQ(search_testing::check_memo(st.search, st.memo), "") << c.sql;
    });
    EXPECT_EQ(b.error, "") << c.sql;
    EXPECT_EQ(plan, c.plan) << c.sql;
  }
}

// Past the node budget the driver completes its most advanced node; a
// complete node over a relation whose selection it skipped can never
// apply that selection, so it must not win.
TEST_F(Search, PastTheBudgetThePlanStillAppliesEveryPredicate) {
  for (const char* sql :
       {"select emp.sal from emp where emp.eno = 5", "select emp.sal from emp where emp.dno = 5",
        "select emp.sal from emp where emp.dno = 5 and emp.dno = 5",
        "select eno, count(*) from emp where eno < 100 group by eno",
        "select distinct dno from emp where sal < 3",
        "select emp.sal from emp, dept where emp.dno = dept.dno and dept.budget < 3"}) {
    for (int32_t budget = 0; budget <= 12; ++budget) {
      graph_testing::with_graph(desc, sql, [&](Aquery_t& q) {
        search_testing::Statement st({}, nullptr);
        st.search.node_budget = budget;
        Aphynode_t* plan = st.search.Optimize();
        ASSERT_NE(plan, nullptr) << sql << " budget " << budget;
        // Every predicate but an emptied duplicate.
        std::string skipped;
        for (int i = 0; i < q.num_preds; ++i)
          if (q.preds[i].tree.func->type() != Afunc_t::EMPTY &&
              !plan->lognode->logprop->preds.HasElement(&q.preds[i]))
            skipped += " " + std::to_string(i);
        EXPECT_EQ(skipped, "") << sql << " budget " << budget << '\n'
                               << search_testing::plan_text(plan);
        EXPECT_EQ(plan->lognode->logprop->output, 1) << sql << " budget " << budget;
        EXPECT_EQ(search_testing::check_memo(st.search, st.memo), "") << sql;
      });
    }
  }
}

// A search that ends without a complete node is an error for the driver,
// never a null plan handed on: here a graph whose relations are withheld.
TEST_F(Search, ASearchWithoutAPlanIsAnError) {
  graph_testing::with_graph(desc, "select emp.sal from emp", [&](Aquery_t& q) {
    const int32_t rels = q.num_rels;
    q.num_rels = 0;
    {
      search_testing::Statement st({}, nullptr);
      EXPECT_EQ(st.search.Optimize(), nullptr);
      EXPECT_EQ(st.search.error, "the optimizer found no plan for the statement");
    }
    q.num_rels = rels;
    // The same search state then plans the whole graph, its error cleared.
    search_testing::Statement st({}, nullptr);
    EXPECT_NE(st.search.Optimize(), nullptr);
    EXPECT_EQ(st.search.error, "");
  });
}

// A hint only ranks nodes in pruning and never forbids one: whatever it
// names, in whatever shape, the search ends in a plan that applies every
// predicate, with a sound memo. No hint has been found that leaves the
// search without a plan.
TEST_F(Search, HintsOfEveryNameStillEndInAPlan) {
  const char* const sqls[] = {
      "select eno, count(*) from emp where eno < 100 group by eno",
      "select emp.sal from emp, dept where emp.dno = dept.dno and emp.eno < 100",
      "select emp.sal from emp, proj where emp.eno = proj.pno order by sal",
  };
  const char* const ops[] = {"", "dbrel", "select", "join", "aggregate", "distinct", "output"};
  const char* const algos[] = {"",          "heapfile",     "index",      "filescan",
                               "indexscan", "loopsjoin",    "nlidxjoin",  "hashjoin",
                               "aggralgo",  "distinctalgo", "outputalgo", "sort"};
  const char* const rels[] = {"", "EMP", "DEPT", "A"};
  int searches = 0;
  for (const char* sql : sqls)
    graph_testing::with_graph(desc, sql, [&](Aquery_t& q) {
      for (const char* o : ops)
        for (const char* a : algos)
          for (const char* r : rels)
            for (int shape = 0; shape < 4; ++shape) {
              const std::string names =
                  std::string(*o != 0 ? " operator " : "") + o + (*a != 0 ? " algorithm " : "") + a;
              const std::string inner = std::string("{ ") + (*r != 0 ? "relation " : "") + r + " }";
              const std::string hint = shape == 0   ? "{" + names + " }"
                                       : shape == 1 ? "{" + names + " input " + inner + " }"
                                       : shape == 2 ? "{" + names + " leftinput " + inner +
                                                          " rightinput { algorithm index } }"
                                                    : "{ input {" + names + " } }";
              search_testing::Statement st({}, hint.c_str());
              Aphynode_t* plan = st.search.Optimize();
              ++searches;
              ASSERT_NE(plan, nullptr) << sql << " hint " << hint << ": " << st.search.error;
              ASSERT_EQ(plan->lognode->logprop->preds.Cardinality(), q.num_preds)
                  << sql << " hint " << hint;
              ASSERT_EQ(search_testing::check_memo(st.search, st.memo), "")
                  << sql << " hint " << hint;
            }
    });
  EXPECT_EQ(searches, 3 * 7 * 12 * 4 * 4);
}

}  // namespace
