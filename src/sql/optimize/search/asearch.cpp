// The search driver: seeding, expansion in creation order, the tree of
// expanded nodes, withdrawal by pruning, the clean-up and the budget.
#include "sql/optimize/search/asearch.h"

#include "kel_check.h"
#include "sql/optimize/aquery.h"
#include "sql/optimize/aselect.h"
#include "sql/optimize/search/anode.h"
#include "sql/optimize/search/aopalgo.h"

namespace {

template <typename T>
void push_front(Alist_t<T>& l, T* e) {
  l.StartTraversal();
  l.Insert(e);
}

// Whether ln covers the relations of a predicate it has not applied: a
// join applies every predicate its relations cover, but a relation's
// selection only a select over the relation itself, so a node over the
// bare relation never applies it. Predicates of no relation (emptied
// duplicates) are not selections of any.
bool skipped_a_predicate(const Alognode_t* ln) {
  const Aquery_t& q = *Aquery_t::current();
  for (int i = 0; i < q.num_preds; ++i) {
    const Apred_t& p = q.preds[i];
    if (p.rels != nullptr && !p.rels->IsEmpty() && !ln->logprop->preds.HasElement(&p) &&
        p.rels->IsSubsetOf(ln->logprop->rels))
      return true;
  }
  return false;
}

}  // namespace

Aphynode_t* Asearch_t::Optimize() {
  final = nullptr;
  lognodes.reset();
  phynodes.reset();
  budget_hit = false;
  error.clear();
  const Aquery_t* q = Aquery_t::current();
  ACHECK(q != nullptr && Aopalgo_t::current() != nullptr && Acurrent_memo() != nullptr);
  if (q->num_rels > kMaxRelations) {
    error = "the FROM list has " + std::to_string(q->num_rels) +
            " relations; a query may join at most " + std::to_string(kMaxRelations);
    return nullptr;
  }
  // The estimates are worked out once per run: the graph and its
  // statistics stay as they are until it returns.
  Aestimate_cache_t cache;
  estimates = &cache;
  struct Uninstall {
    Asearch_t* s;
    ~Uninstall() { s->estimates = nullptr; }
  } uninstall{this};
  MakeInitialTree();
  for (;;) {
    Alognode_t* ln = phynodes.made < node_budget ? open.PopFirstElement() : next_within_budget();
    if (ln == nullptr) break;
    ExpandNode(ln);
  }
  Aphynode_t* plan = final != nullptr ? final->phynodes.FirstElement() : nullptr;
  if (plan == nullptr) error = "the optimizer found no plan for the statement";
  return plan;
}

Alognode_t* Asearch_t::next_within_budget() {
  budget_hit = true;
  Alognode_t* best = nullptr;
  int most = -1;
  double cheapest = 0;
  for (bool done = open.StartTraversal(); !done; done = open.Advance()) {
    Alognode_t* ln = open.Element();
    // Of equal relations, a node that skipped a predicate of its relations
    // comes last: it can never apply it.
    const int n = (ln->logprop->rels.Cardinality() * 2 + (skipped_a_predicate(ln) ? 0 : 1)) * 4 +
                  ln->logprop->output * 2 + ln->logprop->aggregated;
    const double c = ln->phynodes.FirstElement()->cost();
    if (n > most || (n == most && c < cheapest)) {
      best = ln;
      most = n;
      cheapest = c;
    }
  }
  if (best == nullptr) return nullptr;
  open.FindAndDelete(best);
  // The others stay alive in the tree, so the clean-up finds them and the
  // memo's entries keep pointing at live nodes.
  while (Alognode_t* ln = open.PopFirstElement()) AddNodeToTree(ln);
  return best;
}

void Asearch_t::MakeInitialTree() {
  final = nullptr;
  Aopalgo_t::current()->dbrel->Apply(nullptr);
}

void Asearch_t::NewNode(Alognode_t* ln) {
  lognodes.add();
  if (ln->phynodes.Length() == 0) {
    delete ln;
    --lognodes.current;
    return;
  }
  open.InsertAtEnd(ln);
}

void Asearch_t::ExpandNode(Alognode_t* ln) {
  Alist_t<Aop_t> ops = GetListOfOperatorsToApply(ln);
  if (ops.IsEmpty()) final = ln;
  while (Aop_t* op = ops.PopFirstElement()) op->Apply(ln);
  AddNodeToTree(ln);
}

void Asearch_t::AddNodeToTree(Alognode_t* ln) {
  push_front(ln->op->Arity() != 0 ? ln->children[0]->parents : leaves, ln);
}

void Asearch_t::DeleteLogNode(Alognode_t* ln) {
  open.FindAndDelete(ln);
  leaves.FindAndDelete(ln);
  if (final == ln) final = nullptr;
  --lognodes.current;
}

void Asearch_t::CleanUp() {
  while (Alognode_t* ln = leaves.PopFirstElement()) ADeleteTree(ln);
  Ahashid_t::EmptyHashTable();
}

Alist_t<Aop_t> Asearch_t::apply_joins_etc(Alognode_t* ln, Alist_t<Aop_t> l) {
  const Aquery_t& q = *Aquery_t::current();
  Aopalgo_t& t = *Aopalgo_t::current();
  Aop_t* op = nullptr;
  if (ln->logprop->rels.Cardinality() < q.num_rels)
    op = t.join;
  else if (q.has_distinct_aggregate != 0)
    op = t.distinctop;
  else if (q.has_aggregates != 0)
    op = t.aggrop;
  else if (q.distinct != 0)
    op = t.distinctop;
  else
    op = t.outputop;
  l.Insert(op);
  return l;
}

Alist_t<Aop_t> Asearch_t::GetListOfOperatorsToApply(Alognode_t* ln) {
  const Aquery_t& q = *Aquery_t::current();
  Aopalgo_t& t = *Aopalgo_t::current();
  Alist_t<Aop_t> l;
  switch (ln->op->GetNumber()) {
    case 0:  // relation
      if (q.is_update != 0) return Alist_t<Aop_t>(t.update);
      if (q.is_delete != 0) return Alist_t<Aop_t>(t.deletestmt);
      l = Alist_t<Aop_t>(t.select);
      if (q.simple_filescan_required != 0) return l;
      return apply_joins_etc(ln, l);
    case 1:  // select
    case 2:  // join
      return apply_joins_etc(ln, l);
    case 3:  // aggregate
      return Alist_t<Aop_t>(q.distinct != 0 ? static_cast<Aop_t*>(t.distinctop) : t.outputop);
    case 4:  // distinct: output first
      l = Alist_t<Aop_t>(t.aggrop);
      push_front<Aop_t>(l, t.outputop);
      return l;
    default:
      return l;
  }
}
