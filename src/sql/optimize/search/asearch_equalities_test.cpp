// Every plan enforces every equality of an equivalence class, stated or
// implied, and none twice: the equalities its joins apply, taken as edges
// between the attributes they name, make a tree over each class.
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <string>
#include <vector>

#include "sql/optimize/search/testing/search_fixture.h"

namespace {

// The predicates applied anywhere in the winning tree.
void applied_preds(const Aphynode_t* p, std::vector<const Apred_t*>& out) {
  Aset_t<Apred_t>* s = nullptr;
  if (!p->enforced) {
    if (auto* j = dynamic_cast<Ajoin_t*>(p->lognode->op)) s = &j->preds();
    if (auto* sel = dynamic_cast<Aselect_t*>(p->lognode->op)) s = &sel->preds();
  }
  if (s != nullptr) {
    Aset_t<Apred_t> copy(*s);
    for (bool done = copy.StartTraversal(); !done; done = copy.Advance())
      out.push_back(copy.CurrentElement());
  }
  for (int i = 0; i < p->algo->Arity(); ++i) applied_preds(p->inputs[i], out);
}

struct Verdict {
  std::string faults;  // one line per class left apart or equality applied twice
  std::vector<int> preds;
  std::string plan;
};

// Union-find over the graph's attributes, the applied equalities as edges.
Verdict judge(Aquery_t& q, const Aphynode_t* plan) {
  Verdict v;
  v.plan = search_testing::plan_text(plan);
  std::vector<const Apred_t*> applied;
  applied_preds(plan, applied);
  std::vector<int> up(q.num_attrs);
  std::iota(up.begin(), up.end(), 0);
  auto find = [&](int a) {
    while (up[a] != a) a = up[a] = up[up[a]];
    return a;
  };
  for (const Apred_t* p : applied) {
    v.preds.push_back(p->id);
    if (p->kind != Apred_t::EQUIJOIN) continue;
    Aset_t<Aattr_t> attrs(*p->attrs);
    std::vector<int> ends;
    for (bool done = attrs.StartTraversal(); !done; done = attrs.Advance())
      ends.push_back(attrs.CurrentElement()->id);
    if (ends.size() != 2) continue;
    const int a = find(ends[0]), b = find(ends[1]);
    if (a == b) v.faults += "pred " + std::to_string(p->id) + " applied though already implied\n";
    up[a] = b;
  }
  for (int i = 0; i < q.num_attrs; ++i) {
    Aset_t<Aattr_t> cls(*q.attrs[i].eq_attrs);
    for (bool done = cls.StartTraversal(); !done; done = cls.Advance())
      if (find(cls.CurrentElement()->id) != find(i))
        v.faults += search_testing::attr_name(&q.attrs[i]) + " apart from " +
                    search_testing::attr_name(cls.CurrentElement()) + "\n";
  }
  return v;
}

class SearchEqualities : public acat_testing::AcatTest {
 protected:
  void SetUp() override {
    AcatTest::SetUp();
    search_testing::add_relations(cat);
  }
  Verdict optimize(const std::string& sql) {
    Verdict v;
    auto c = graph_testing::with_graph(desc, sql, [&](Aquery_t& q) {
      search_testing::Statement st({}, nullptr);
      Aphynode_t* plan = st.search.Optimize();
      if (plan == nullptr) {
        v.faults = "no plan: " + st.search.error;
        return;
      }
      v = judge(q, plan);
      v.faults += search_testing::check_memo(st.search, st.memo);
    });
    EXPECT_EQ(c.error, "") << sql;
    return v;
  }
  ClientDesc desc{-1};
};

TEST_F(SearchEqualities, EveryClassIsConnectedOnceInEveryPlan) {
  // never: a predicate the plan must not apply (-1 for none). Predicates
  // are numbered from the last conjunct. The selections change the costs,
  // and so the order of the joins.
  struct Case {
    const char* sql;
    int never;
  };
  const Case cases[] = {
      // Two attributes of one relation in a class: a.x = a.y is implied.
      {"select a.y from a, b where a.x = b.x and a.y = b.x", -1},
      {"select a.y from a, b where a.y = b.x and a.x = b.x", -1},
      {"select a.y from a, b where a.x = b.x and a.y = b.x and b.y < 3", -1},
      {"select a.y from a, b where a.x = b.x and a.y = b.x and a.x < 3", -1},
      // The triangle: a = c is implied by the other two.
      {"select a.x from a, b, c where a.x = c.x and b.x = c.x and a.x = b.x", 2},
      {"select a.x from a, b, c where a.x = c.x and b.x = c.x and a.x = b.x and a.y < 3 and "
       "c.y < 7",
       4},
      {"select a.x from a, b, c where a.x = c.x and b.x = c.x and a.x = b.x and b.y < 3", 3},
      // A class over three relations, two of its attributes in A.
      {"select a.x from a, b, c where a.x = b.x and b.x = c.x and a.y = c.x", -1},
      {"select a.x from a, b, c where a.y = c.x and a.x = b.x and b.x = c.x and c.y < 2", -1},
      {"select a.x from a, b, c where a.x = b.x and a.y = b.x and b.x = c.x and b.y < 2", -1},
      // A self-join, both attributes of one range variable in the class.
      {"select a1.x from a a1, a a2 where a1.x = a2.x and a1.y = a2.x", -1},
      {"select a1.x from a a1, a a2, b where a1.x = a2.x and a1.y = b.x and a2.x = b.x", -1},
  };
  for (const Case& c : cases) {
    Verdict v = optimize(c.sql);
    EXPECT_EQ(v.faults, "") << c.sql << '\n' << v.plan;
    if (c.never >= 0) {
      EXPECT_EQ(std::count(v.preds.begin(), v.preds.end(), c.never), 0) << c.sql << '\n' << v.plan;
    }
  }
}

}  // namespace
