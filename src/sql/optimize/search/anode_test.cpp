// The search space over toy operators and algorithms whose costs and
// grouping the tests set: pruning against the memo, ties, plain and
// interesting nodes, dead nodes under their parents, and the plan hint's
// precedence over cost.
#include "sql/optimize/search/anode.h"

#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <vector>

#include "client_desc.h"
#include "sql/optimize/testing/graph_fixture.h"
#include "sql/parse/parser_commands.h"
#include "sql/optimize/search/aplanfrag.h"
#include "sql/optimize/search/asearch.h"
#include "sql/optimize/search/testing/fixed_props.h"

namespace {

// The memo and the search of one test, installed in the session's globals.
struct SearchScope {
  SearchScope() : g(Bsession_desc()->qprocGlobVars), memo(67) {
    g->hashtable = &memo;
    g->search = &search;
  }
  ~SearchScope() {
    search.CleanUp();
    g->hashtable = nullptr;
    g->search = nullptr;
    g->planfrag = nullptr;
  }
  Aglob_vars_t* g;
  Ahashtable_t memo;
  Asearch_t search;
};

// A leaf access whose node costs what it is told, grouped or not.
class ToyLeaf : public Aalgo_t {
 public:
  ToyLeaf(double c, int grouped, const char* name = "toyleaf")
      : Aalgo_t(name, 0), _cost(c), _grouped(grouped) {}
  Aalgo_t* Duplicate() const override { return new ToyLeaf(_cost, _grouped, GetName()); }
  int Arity() const override { return 0; }
  void MakePhyNodes(Alognode_t*) override {}
  Aphyprop_t* MakePhyProps(Aphynode_t*) override {
    auto* p = new Aphyprop_t();
    p->cost = _cost;
    p->grouped = _grouped;
    return p;
  }

 private:
  double _cost;
  int _grouped;
};

// A unary algorithm adding a fixed cost over its input.
class ToyUnary : public Aunaryalgo_t {
 public:
  explicit ToyUnary(double c) : Aunaryalgo_t("toyunary", 2), _cost(c) {}
  Aalgo_t* Duplicate() const override { return new ToyUnary(_cost); }
  Aphyprop_t* MakePhyProps(Aphynode_t* p) override {
    auto* out = new Aphyprop_t();
    out->cost = p->inputs[0]->cost() + _cost;
    return out;
  }

 private:
  double _cost;
};

class ToyOutput : public Aunaryop_t {
 public:
  explicit ToyOutput(Alist_t<Aalgo_t> algos) : Aunaryop_t("outputop", 5, algos) {}
  Aop_t* Duplicate() const override { return new ToyOutput(GetListOfAlgorithms()); }
  Alogprop_t* MakeLogProps(Alognode_t* ln) override {
    return new Alogprop_t(Alogprop_t::for_output(*ln->children[0]->logprop));
  }
};

// A leaf node of relation r built under its logical node and pruned.
Aphynode_t* leaf(Alognode_t* ln, double cost, int grouped, const char* name = "toyleaf") {
  auto* p = new Aphynode_t(ln, static_cast<Aalgo_t*>(new ToyLeaf(cost, grouped, name)),
                           static_cast<Aphynode_t**>(nullptr));
  return p;
}

bool live(Alognode_t* ln, Aphynode_t* p) {
  for (bool done = ln->phynodes.StartTraversal(); !done; done = ln->phynodes.Advance())
    if (ln->phynodes.Element() == p) return true;
  return false;
}

class SearchSpace : public graph_testing::GraphTest {
 protected:
  // fn with a graph over T and U, a search and memo, and T's logical node
  // (no algorithms: the tests make its physical nodes).
  void run(const std::function<void(Aquery_t&, SearchScope&, Alognode_t*)>& fn) {
    with("select T.A from T, U where T.A = U.A", [&](Aquery_t& q) {
      SearchScope s;
      auto* ln =
          new Alognode_t(new search_testing::Afixed_props_t(Alogprop_t::for_relation(q.rels[0])),
                         static_cast<Alognode_t**>(nullptr));
      s.search.leaves.Insert(ln);
      fn(q, s, ln);
    });
  }
};

TEST_F(SearchSpace, EqualCostKeepsTheOlderNode) {
  run([](Aquery_t&, SearchScope& s, Alognode_t* ln) {
    Aphynode_t* first = Aalgo_t::Prune(leaf(ln, 10, 0));
    Aalgo_t::Prune(leaf(ln, 10, 0));
    EXPECT_EQ(ln->phynodes.Length(), 1);
    EXPECT_EQ(ln->phynodes.FirstElement(), first);
    Aphynode_t* cheaper = Aalgo_t::Prune(leaf(ln, 9, 0));
    EXPECT_EQ(ln->phynodes.Length(), 1);
    EXPECT_EQ(ln->phynodes.FirstElement(), cheaper);
    EXPECT_EQ(s.search.phynodes.made, 3);
    EXPECT_EQ(s.search.phynodes.current, 1);
    EXPECT_EQ(s.search.phynodes.maximum, 2);
  });
}

TEST_F(SearchSpace, PlainAndInterestingNodesReplaceEachOther) {
  run([](Aquery_t&, SearchScope& s, Alognode_t* ln) {
    // Interesting first; a dearer plain node dies on arrival, its entry
    // emptied.
    Aphynode_t* grouped = Aalgo_t::Prune(leaf(ln, 10, 1));
    Aalgo_t::Prune(leaf(ln, 12, 0));
    EXPECT_EQ(ln->phynodes.Length(), 1);
    EXPECT_EQ(ln->phynodes.FirstElement(), grouped);
    // A cheaper plain node survives beside it.
    Aphynode_t* plain = Aalgo_t::Prune(leaf(ln, 8, 0));
    EXPECT_EQ(ln->phynodes.Length(), 2);
    EXPECT_TRUE(live(ln, plain) && live(ln, grouped));
    // A cheaper interesting node of the same class replaces the grouped one
    // and, cheaper than the plain one, kills it.
    Aphynode_t* best = Aalgo_t::Prune(leaf(ln, 5, 1));
    EXPECT_EQ(ln->phynodes.Length(), 1);
    EXPECT_EQ(ln->phynodes.FirstElement(), best);
    EXPECT_EQ(s.search.phynodes.current, 1);
    // The plain entry stays, empty, with its replacer list: a plain
    // newcomer dearer than the interesting one still dies.
    Aalgo_t::Prune(leaf(ln, 6, 0));
    EXPECT_EQ(ln->phynodes.Length(), 1);
    Aphynode_t* cheap = Aalgo_t::Prune(leaf(ln, 4, 0));
    EXPECT_EQ(ln->phynodes.Length(), 2);
    EXPECT_TRUE(live(ln, cheap));
  });
}

TEST_F(SearchSpace, NodeDeletedUnderAParentIsDeadAndSkipped) {
  run([](Aquery_t&, SearchScope& s, Alognode_t* ln) {
    Aphynode_t* old = Aalgo_t::Prune(leaf(ln, 10, 0));
    ToyUnary unary(1);
    Alist_t<Aalgo_t> algos(&unary);
    auto* out = new Alognode_t(new ToyOutput(algos), ln);
    ASSERT_EQ(out->phynodes.Length(), 1);
    Aphynode_t* top = out->phynodes.FirstElement();
    EXPECT_EQ(top->inputs[0], old);
    EXPECT_EQ(old->refcount, 1);
    EXPECT_EQ(top->cost(), 11);
    // A cheaper access replaces the used one, which turns dead.
    Aphynode_t* fresh = Aalgo_t::Prune(leaf(ln, 3, 0));
    EXPECT_EQ(old->dead, 1);
    EXPECT_FALSE(live(ln, old));
    EXPECT_EQ(ln->dead_nodes.FirstElement(), old);
    // A second output node is built over the live one only, and beats the
    // first.
    out->MakePhyNodes();
    ASSERT_EQ(out->phynodes.Length(), 1);
    EXPECT_EQ(out->phynodes.FirstElement()->inputs[0], fresh);
    EXPECT_EQ(out->phynodes.FirstElement()->cost(), 4);
    // The first output node is gone, and so is its hold on the dead node.
    EXPECT_EQ(old->refcount, 0);
    s.search.AddNodeToTree(out);
    algos.DeleteList();
  });
}

TEST_F(SearchSpace, LogicalNodeWithoutPhysicalNodesIsDroppedByNewNode) {
  run([](Aquery_t&, SearchScope& s, Alognode_t* ln) {
    auto* empty = new Alognode_t(new ToyOutput(Alist_t<Aalgo_t>()), ln);
    s.search.NewNode(empty);  // destroyed: no physical node
    EXPECT_TRUE(s.search.open.IsEmpty());
    EXPECT_TRUE(ln->parents.IsEmpty());
    EXPECT_EQ(s.search.lognodes.made, 1);
    EXPECT_EQ(s.search.lognodes.current, 0);
  });
}

TEST_F(SearchSpace, HintedNodeBeatsCheaperUnhintedOne) {
  run([](Aquery_t&, SearchScope& s, Alognode_t* ln) {
    Aplanfrag_t hint("{ relation T algorithm wanted }");
    s.g->planfrag = &hint;
    Aphynode_t* hinted = Aalgo_t::Prune(leaf(ln, 50, 0, "wanted"));
    EXPECT_EQ(hinted->match_hint, &hint);
    Aalgo_t::Prune(leaf(ln, 1, 0, "other"));
    ASSERT_EQ(ln->phynodes.Length(), 1);
    EXPECT_EQ(ln->phynodes.FirstElement(), hinted);
    // A node over a hinted input carries the whole hint too.
    ToyUnary unary(1);
    Alist_t<Aalgo_t> algos(&unary);
    auto* out = new Alognode_t(new ToyOutput(algos), ln);
    ASSERT_EQ(out->phynodes.Length(), 1);
    EXPECT_EQ(out->phynodes.FirstElement()->match_hint, &hint);
    s.search.AddNodeToTree(out);
    algos.DeleteList();
  });
}

TEST(Memo, BucketOfTheLowestHashStaysInTheTable) {
  Ahashtable_t memo(67);
  EXPECT_EQ(memo.bucket(INT_MIN), 50);
  EXPECT_EQ(memo.bucket(-1), static_cast<int>(4294967295u % 67));
  EXPECT_EQ(memo.bucket(68), 1);
}

// A memo over buckets its caller keeps (a statement's block) files the
// pruned nodes there and at its end destroys its entries, leaving every
// bucket empty: the next memo over the same buckets must not meet the
// entries of nodes already deleted.
TEST_F(SearchSpace, MemoOverKeptBucketsLeavesThemEmptyForTheNext) {
  std::array<Alist_t<Ahashnode_t>, 5> kept;
  for (int round = 0; round < 2; ++round) {
    with("select T.A from T, U where T.A = U.A", [&](Aquery_t& q) {
      SearchScope s;
      {
        Ahashtable_t memo(kept.data(), static_cast<int>(kept.size()));
        s.g->hashtable = &memo;
        auto* ln = new Alognode_t(
            new search_testing::Afixed_props_t(Alogprop_t::for_relation(q.rels[0])),
            static_cast<Alognode_t**>(nullptr));
        s.search.leaves.Insert(ln);
        Aphynode_t* first = Aalgo_t::Prune(leaf(ln, 10, 0));
        Aalgo_t::Prune(leaf(ln, 12, 0));
        EXPECT_EQ(ln->phynodes.Length(), 1) << "round " << round;
        EXPECT_EQ(ln->phynodes.FirstElement(), first) << "round " << round;
        int filed = 0;
        for (auto& b : kept) filed += b.Length();
        EXPECT_GE(filed, 1) << "round " << round;
        while (Alognode_t* l = s.search.leaves.PopFirstElement()) ADeleteTree(l);
      }
      s.g->hashtable = &s.memo;
      for (auto& b : kept) EXPECT_TRUE(b.IsEmpty()) << "round " << round;
    });
  }
}

}  // namespace
