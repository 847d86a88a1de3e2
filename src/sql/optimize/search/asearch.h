// The search driver: seeds the search with one logical node per relation,
// expands logical nodes in the order they were made, keeps the expanded
// ones in a tree through which joins find their partners, and returns the
// first physical node of the last complete node. It also counts the nodes
// made and alive, which the driver reports per statement.
#pragma once

#include <cstdint>
#include <string>

#include "alist.h"

class Aestimate_cache_t;
class Alognode_t;
class Aop_t;
class Aphynode_t;

struct Anodecounter_t {
  void reset() { made = current = maximum = 0; }
  void add() {
    ++made;
    ++current;
    if (current > maximum) maximum = current;
  }
  int32_t made = 0;
  int32_t current = 0;
  int32_t maximum = 0;
};

class Asearch_t {
 public:
  // The widest FROM list searched; the search space grows exponentially.
  static constexpr int kMaxRelations = 16;
  // Physical nodes made before the search narrows to completing its most
  // advanced node.
  static constexpr int32_t kNodeBudget = 20000;

  void Initialize() {}
  // The cheapest plan of the statement's graph (the query globals' graph,
  // operator table, memo and hint), or null with error set: a FROM list
  // over kMaxRelations, or a search that found no complete plan.
  Aphynode_t* Optimize();
  void MakeInitialTree();
  // Queues ln for expansion, or destroys it when it has no physical node.
  void NewNode(Alognode_t* ln);
  void ExpandNode(Alognode_t* ln);
  // Places an expanded node in the tree: a leaf, or a parent of its first
  // child.
  void AddNodeToTree(Alognode_t* ln);
  // Withdraws ln, whose last live physical node pruning took.
  void DeleteLogNode(Alognode_t* ln);
  // Destroys every node of the tree and empties the memo.
  void CleanUp();
  // The operators that follow ln, in the order they are applied (a new
  // list of the table's instances).
  Alist_t<Aop_t> GetListOfOperatorsToApply(Alognode_t* ln);
  Alist_t<Aop_t> apply_joins_etc(Alognode_t* ln, Alist_t<Aop_t> l);

  Alist_t<Alognode_t> open;
  Alist_t<Alognode_t> leaves;
  Alognode_t* final = nullptr;
  Anodecounter_t lognodes;
  Anodecounter_t phynodes;
  int32_t node_budget = kNodeBudget;
  bool budget_hit = false;
  std::string error;
  // The estimates of the run under way (Optimize's own), null outside one.
  Aestimate_cache_t* estimates = nullptr;

 private:
  // Past the budget: the open node of most relations (the cheapest of
  // those) is expanded, the others join the tree unexpanded.
  Alognode_t* next_within_budget();
};
