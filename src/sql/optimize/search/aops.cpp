// The clone rules of the concrete operators and algorithms: which relation,
// predicates, index or join attributes each clone carries, and which inputs
// an algorithm accepts or requires.
#include "sql/optimize/search/aops.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <vector>

#include "kel_check.h"
#include "sql/optimize/aquery.h"
#include "sql/optimize/search/aopalgo.h"
#include "sql/optimize/search/asearch.h"

namespace {

Aquery_t& graph() {
  Aquery_t* q = Aquery_t::current();
  ACHECK(q != nullptr);
  return *q;
}

template <typename T>
T* checked(T* p) {
  ACHECK(p != nullptr);
  return p;
}

// Clones are put in front: a rule examining candidates in ascending number
// order returns them in descending order.
template <typename T>
void push_front(Alist_t<T>& l, T* e) {
  l.StartTraversal();
  l.Insert(e);
}

Arel_t* rel_of(const Alognode_t* input) { return static_cast<const Adbrel_t*>(input->op)->rel(); }

// Whether the two results hold a relation in common; asked of every pair
// the join enumeration meets.
bool share_a_relation(const Alogprop_t& a, const Alogprop_t& b) {
  return a.rels.FirstCommonBit(b.rels, Arel_t::TotalNumber()) >= 0;
}

// Whether the query has any predicate that is not emptied.
bool has_preds(const Aquery_t& q) { return q.num_preds > 0; }

// The predicates of the operator of ln that an index form applies.
Aset_t<Apred_t>* op_preds(Alognode_t* ln) {
  if (auto* s = dynamic_cast<Aselect_t*>(ln->op)) return &s->preds();
  if (auto* m = dynamic_cast<Amodifyop_t*>(ln->op)) return &m->preds();
  return nullptr;
}

}  // namespace

// --- logical operators ---

Aop_t* Adbrel_t::Duplicate() const {
  auto* d = checked(new (std::nothrow) Adbrel_t(GetListOfAlgorithms()));
  d->_rel = _rel;
  return d;
}

Alist_t<Aop_t> Adbrel_t::Clones(Alognode_t**) {
  Aquery_t& q = graph();
  Alist_t<Aop_t> out;
  for (int i = 0; i < q.num_rels; ++i) {
    auto* d = static_cast<Adbrel_t*>(Duplicate());
    d->_rel = &q.rels[i];
    push_front<Aop_t>(out, d);
  }
  return out;
}

void Adbrel_t::Apply(Alognode_t*) {
  Alist_t<Aop_t> clones = Clones(nullptr);
  while (Aop_t* c = clones.PopFirstElement())
    Acurrent_search()->NewNode(
        checked(new (std::nothrow) Alognode_t(c, static_cast<Alognode_t**>(nullptr))));
}

Alogprop_t* Adbrel_t::MakeLogProps(Alognode_t* ln) { return new Alogprop_t(this, ln); }

Aop_t* Aselect_t::Duplicate() const {
  auto* d = checked(new (std::nothrow) Aselect_t(GetListOfAlgorithms()));
  d->_rel = _rel;
  d->_preds = _preds;
  return d;
}

Alist_t<Aop_t> Aselect_t::UnaryClones(Alognode_t* input) {
  Arel_t* r = rel_of(input);
  const bool none = r->selects == nullptr || r->selects->IsEmpty();
  if (none && graph().simple_filescan_required == 0) return Alist_t<Aop_t>();
  auto* d = static_cast<Aselect_t*>(Duplicate());
  d->_rel = r;
  d->_preds.Clear();
  if (!none) d->_preds = *r->selects;
  return Alist_t<Aop_t>(d);
}

Alogprop_t* Aselect_t::MakeLogProps(Alognode_t* ln) { return new Alogprop_t(this, ln); }

Aop_t* Ajoin_t::Duplicate() const {
  auto* d = checked(new (std::nothrow) Ajoin_t(GetListOfAlgorithms()));
  d->_preds = _preds;
  d->_equijoin_attrs = _equijoin_attrs;
  return d;
}

bool Ajoin_t::explore_node(Alognode_t* node, Alognode_t* other) {
  if (Aopalgo_t::options().left_deep_only != 0 && other->op->Arity() > 1) return false;
  return !share_a_relation(*node->logprop, *other->logprop);
}

void Ajoin_t::Apply(Alognode_t* node) {
  if (node->logprop->rels.Cardinality() == 1) return Abinop_t::Apply(node);
  Asearch_t* s = Acurrent_search();
  // The work list holds nodes of the tree, which this walk does not change
  // (new nodes go to the open list), except that pruning may withdraw a
  // leaf; the leaves are copied first for that reason.
  int n = 0;
  Alognode_t** leaves = s->leaves.ListToArray(&n);
  // First in, first out: taken from `next`, appended at the end; one array
  // serves every leaf's walk.
  std::vector<Alognode_t*> work;
  for (int i = 0; i < n; ++i) {
    if (!explore_node(node, leaves[i])) continue;
    work.assign(1, leaves[i]);
    for (size_t next = 0; next < work.size(); ++next) {
      Alognode_t* f = work[next];
      for (Alist_t<Aop_t> c = BinaryClones(node, f); Aop_t* op = c.PopFirstElement();)
        s->NewNode(checked(new (std::nothrow) Alognode_t(static_cast<Abinop_t*>(op), node, f)));
      for (bool done = f->parents.StartTraversal(); !done; done = f->parents.Advance())
        if (explore_node(node, f->parents.Element())) work.push_back(f->parents.Element());
    }
  }
  delete[] leaves;
}

namespace {

// How many equalities of the class c a join of l and r still has to apply:
// its attributes on either side, less those the inputs' equalities already
// made equal, less one. An input's equalities of c each joined two apart
// groups of its attributes, so they leave |c ∩ attrs| - applied groups.
// Two attributes of one relation in a class start apart: no selection
// relates them, so the first join that meets the class applies one equality
// more for each of them.
int equalities_due(const Aset_t<Aattr_t>& c, const Alogprop_t& l, const Alogprop_t& r,
                   const Aset_t<Apred_t>& applied, int na, int np) {
  int due = -1;
  // Relations number at most Asearch_t::kMaxRelations, so one word holds
  // them. Without a relation of two attributes in c, each side holds its
  // attributes of c equal already, and one equality joins the two.
  uint32_t seen = 0;
  bool twice = false;
  for (int i = c.NextBit(0, na); i < na; i = c.NextBit(i + 1, na)) {
    const Aattr_t* a = Aattr_t::NthElement(i);
    const uint32_t bit = uint32_t{1} << (a->rel->id % 32);
    twice = twice || (seen & bit) != 0;
    seen |= bit;
    if (l.attrs.HasElement(a) || r.attrs.HasElement(a)) ++due;
  }
  if (!twice) return 1;
  for (int i = applied.NextBit(0, np); i < np; i = applied.NextBit(i + 1, np)) {
    const Apred_t* q = Apred_t::NthElement(i);
    if (q->kind == Apred_t::EQUIJOIN && q->eq_attrs != nullptr &&
        q->eq_attrs->Abitmap_t::IsEqualTo(c, na))
      --due;
  }
  return due;
}

}  // namespace

void Ajoin_t::find_applicable_preds(const Alogprop_t& left, const Alogprop_t& right) {
  const Aoptimizeroptions_t& o = Aopalgo_t::options();
  // Every join pair of the search comes here: the set operations below take
  // the universes asked once.
  const int na = Aattr_t::TotalNumber();
  const int np = Apred_t::TotalNumber();
  _preds.Clear();
  _equijoin_attrs = left.eq_attrs;
  _equijoin_attrs.Intersect(right.eq_attrs);
  Aset_t<Aattr_t> available(o.no_eq_closure != 0 ? left.attrs : left.eq_attrs);
  available.Or(o.no_eq_closure != 0 ? right.attrs : right.eq_attrs, na);
  Aset_t<Apred_t> applied(left.preds);
  applied.Or(right.preds, np);
  Aset_t<Apred_t> candidates(applied);
  candidates.Not(np);
  // Of the equalities of a class met on both sides, the first ones in
  // number order, as many as leave its attributes equal: so of a = b, b = c
  // and a = c the third is never applied, and with a.x = b.x and a.y = b.x
  // both are. Keyed by the class's lowest attribute.
  struct Due {
    int cls;
    int left;
  };
  std::vector<Due> due;
  for (int i = candidates.NextBit(0, np); i < np; i = candidates.NextBit(i + 1, np)) {
    Apred_t* p = Apred_t::NthElement(i);
    const Aset_t<Aattr_t>* a = o.no_eq_closure != 0 ? p->attrs : p->eq_attrs;
    if (a == nullptr) continue;
    if (p->kind == Apred_t::EQUIJOIN && o.no_eq_closure == 0) {
      if (!a->Abitmap_t::IsSubsetOf(_equijoin_attrs, na)) continue;
      const int cls = a->FirstBit(na);
      auto d = std::find_if(due.begin(), due.end(), [&](const Due& x) { return x.cls == cls; });
      if (d == due.end())
        d = due.insert(due.end(), {cls, equalities_due(*a, left, right, applied, na, np)});
      if (d->left <= 0) continue;
      --d->left;
      _preds.Insert(p);
    } else if (a->Abitmap_t::IsSubsetOf(available, na)) {
      _preds.Insert(p);
    }
  }
}

namespace {

// Whether a join of l and r, applying preds, relates its inputs: one of
// preds needs both (an equality of a class met on both sides, or a
// predicate whose attributes neither side holds alone), or a predicate of
// three relations or more, not yet applicable, spans them and is joined in
// steps. A relation's selections, which a join over the bare relation takes
// among its predicates, need only that relation: such a join is a cross
// product, as it is over the selected relation.
bool relates_inputs(const Aset_t<Apred_t>& preds, const Alogprop_t& l, const Alogprop_t& r) {
  const bool closure = Aopalgo_t::options().no_eq_closure == 0;
  const int na = Aattr_t::TotalNumber();
  const int np = Apred_t::TotalNumber();
  const int nr = Arel_t::TotalNumber();
  const Aset_t<Aattr_t>& la = closure ? l.eq_attrs : l.attrs;
  const Aset_t<Aattr_t>& ra = closure ? r.eq_attrs : r.attrs;
  for (int i = preds.NextBit(0, np); i < np; i = preds.NextBit(i + 1, np)) {
    const Apred_t* p = Apred_t::NthElement(i);
    if (closure && p->kind == Apred_t::EQUIJOIN) return true;
    const Aset_t<Aattr_t>* a = closure ? p->eq_attrs : p->attrs;
    if (a != nullptr && !a->Abitmap_t::IsSubsetOf(la, na) && !a->Abitmap_t::IsSubsetOf(ra, na))
      return true;
  }
  Aset_t<Apred_t> pending(l.preds);
  pending.Or(r.preds, np);
  pending.Or(preds, np);
  pending.Not(np);
  for (int i = pending.NextBit(0, np); i < np; i = pending.NextBit(i + 1, np)) {
    const Aset_t<Arel_t>* pr = Apred_t::NthElement(i)->rels;
    if (pr != nullptr && pr->FirstCommonBit(l.rels, nr) >= 0 && pr->FirstCommonBit(r.rels, nr) >= 0)
      return true;
  }
  return false;
}

}  // namespace

Alist_t<Aop_t> Ajoin_t::BinaryClones(Alognode_t* left, Alognode_t* right) {
  const Aoptimizeroptions_t& o = Aopalgo_t::options();
  const Alogprop_t& l = *left->logprop;
  const Alogprop_t& r = *right->logprop;
  if (o.left_deep_only != 0 && r.rels.Cardinality() > 1) return Alist_t<Aop_t>();
  if (share_a_relation(l, r)) return Alist_t<Aop_t>();
  // The table's own operator keeps what it found for the pair examined
  // last; the clone carries its own copy.
  Ajoin_t* table = Aopalgo_t::current()->join;
  table->find_applicable_preds(l, r);
  if (o.avoid_cross_products != 0 && !l.conn_rels.IsEqualTo(l.rels) &&
      !relates_inputs(table->_preds, l, r))
    return Alist_t<Aop_t>();
  return Alist_t<Aop_t>(table->Duplicate());
}

Alogprop_t* Ajoin_t::MakeLogProps(Alognode_t* ln) { return new Alogprop_t(this, ln); }

Alist_t<Aop_t> Aaggrop_t::UnaryClones(Alognode_t* input) {
  if (graph().has_aggregates == 0 || input->logprop->aggregated != 0) return Alist_t<Aop_t>();
  return Alist_t<Aop_t>(Duplicate());
}

Alogprop_t* Aaggrop_t::MakeLogProps(Alognode_t* ln) { return new Alogprop_t(this, ln); }

Alogprop_t* Adistinctop_t::MakeLogProps(Alognode_t* ln) { return new Alogprop_t(this, ln); }

Alist_t<Aop_t> Aoutputop_t::UnaryClones(Alognode_t* input) {
  if (graph().has_aggregates != 0 && input->logprop->aggregated == 0) return Alist_t<Aop_t>();
  return Alist_t<Aop_t>(Duplicate());
}

Alogprop_t* Aoutputop_t::MakeLogProps(Alognode_t* ln) { return new Alogprop_t(this, ln); }

Alist_t<Aop_t> Amodifyop_t::UnaryClones(Alognode_t* input) {
  Aquery_t& q = graph();
  auto* d = static_cast<Amodifyop_t*>(Duplicate());
  d->_rel = rel_of(input);
  d->_preds.Clear();
  for (int i = 0; i < q.num_preds; ++i) d->_preds.Insert(&q.preds[i]);
  return Alist_t<Aop_t>(d);
}

Alogprop_t* Amodifyop_t::MakeLogProps(Alognode_t* ln) { return new Alogprop_t(this, ln); }

// --- physical algorithms ---

void Aheapfile_t::MakePhyNodes(Alognode_t* ln) {
  for (Alist_t<Aalgo_t> c = Clones(ln, nullptr); Aalgo_t* a = c.PopFirstElement();)
    checked(new (std::nothrow) Aphynode_t(ln, a, static_cast<Aphynode_t**>(nullptr)));
}

Aalgo_t* Aindex_t::Duplicate() const {
  auto* d = checked(new (std::nothrow) Aindex_t());
  d->_indexattr = _indexattr;
  return d;
}

Alist_t<Aalgo_t> Aindex_t::Clones(Alognode_t* ln, Aphynode_t**) {
  Alist_t<Aalgo_t> out;
  if (!has_preds(graph())) return out;
  const Arel_t* r = rel_of(ln);
  if (r->attrs == nullptr) return out;
  for (bool done = r->attrs->StartTraversal(); !done; done = r->attrs->Advance()) {
    Aattr_t* a = r->attrs->CurrentElement();
    if (a->rec.idx.type == IndexRec::NoIndex) continue;
    auto* d = static_cast<Aindex_t*>(Duplicate());
    d->_indexattr = a;
    push_front(out, static_cast<Aalgo_t*>(d));
  }
  return out;
}

void Aindex_t::MakePhyNodes(Alognode_t* ln) {
  for (Alist_t<Aalgo_t> c = Clones(ln, nullptr); Aalgo_t* a = c.PopFirstElement();)
    checked(new (std::nothrow) Aphynode_t(ln, a, static_cast<Aphynode_t**>(nullptr)));
}

Alist_t<Aalgo_t> Afilescan_t::UnaryClones(Alognode_t*, Aphynode_t* in) {
  if (in->algo->GetNumber() == kIndexAlgo) return Alist_t<Aalgo_t>();
  return Alist_t<Aalgo_t>(Duplicate());
}

Alist_t<Aalgo_t> Aindexalgo_t::UnaryClones(Alognode_t* ln, Aphynode_t* in) {
  Alist_t<Aalgo_t> out;
  if (in->algo->GetNumber() != kIndexAlgo) return out;
  const Aattr_t* ia = static_cast<const Aindex_t*>(in->algo)->indexattr();
  Aset_t<Apred_t>* preds = op_preds(ln);
  if (preds == nullptr) return out;
  for (bool done = preds->StartTraversal(); !done; done = preds->Advance()) {
    Apred_t* p = preds->CurrentElement();
    if (!p->index_scannable(ia)) continue;
    auto* d = static_cast<Aindexalgo_t*>(Duplicate());
    d->_indexpred = p;
    push_front(out, static_cast<Aalgo_t*>(d));
  }
  return out;
}

bool Aloopsjoin_t::outer_input_has_large_attrs(Alognode_t* ln, Aphynode_t* outer,
                                               Aphynode_t* inner) {
  Aquery_t& q = graph();
  if (q.uses_large_attrs == 0) return false;
  Aset_t<Aattr_t> large;
  Alarge_attrs_used(static_cast<Ajoin_t*>(ln->op)->preds(), large);
  Aset_t<Apred_t> all;
  for (int i = 0; i < q.num_preds; ++i) all.Insert(&q.preds[i]);
  if (all.IsSubsetOf(ln->logprop->preds) && q.target_large_attrs != nullptr)
    large.Union(*q.target_large_attrs);
  Aset_t<Aattr_t> o(outer->lognode->logprop->eq_attrs);
  Aset_t<Aattr_t> i(inner->lognode->logprop->eq_attrs);
  o.Intersect(large);
  i.Intersect(large);
  return !o.IsEmpty() && i.IsEmpty();
}

Alist_t<Aalgo_t> Aloopsjoin_t::BinaryClones(Alognode_t* ln, Aphynode_t* outer, Aphynode_t* inner) {
  if (inner->algo->GetNumber() != kHeapfileAlgo || outer_input_has_large_attrs(ln, outer, inner))
    return Alist_t<Aalgo_t>();
  return Alist_t<Aalgo_t>(Duplicate());
}

Aalgo_t* Anlidxjoin_t::Duplicate() const {
  auto* d = checked(new (std::nothrow) Anlidxjoin_t());
  d->_pred = _pred;
  return d;
}

Alist_t<Aalgo_t> Anlidxjoin_t::BinaryClones(Alognode_t* ln, Aphynode_t* outer, Aphynode_t* inner) {
  Alist_t<Aalgo_t> out;
  if (inner->algo->GetNumber() != kIndexAlgo) return out;
  const Aattr_t* ia = static_cast<const Aindex_t*>(inner->algo)->indexattr();
  Aset_t<Apred_t>& preds = static_cast<Ajoin_t*>(ln->op)->preds();
  for (bool done = preds.StartTraversal(); !done; done = preds.Advance()) {
    Apred_t* p = preds.CurrentElement();
    if (!p->index_joinable(ia, outer->lognode->logprop)) continue;
    auto* d = static_cast<Anlidxjoin_t*>(Duplicate());
    d->_pred = p;
    push_front(out, static_cast<Aalgo_t*>(d));
  }
  return out;
}

Alist_t<Aalgo_t> Apredjoin_t::clones_for(Alognode_t* ln, Aphynode_t* l, Aphynode_t* r,
                                         bool spatial) {
  Alist_t<Aalgo_t> out;
  Aset_t<Apred_t>& preds = static_cast<Ajoin_t*>(ln->op)->preds();
  const Alogprop_t* lp = l->lognode->logprop;
  const Alogprop_t* rp = r->lognode->logprop;
  for (bool done = preds.StartTraversal(); !done; done = preds.Advance()) {
    Apred_t* p = preds.CurrentElement();
    Aattr_t* a1 = nullptr;
    Aattr_t* a2 = nullptr;
    if (!(spatial ? p->spatial_joinable(lp, rp, a1, a2) : p->hash_joinable(lp, rp, a1, a2)))
      continue;
    // REAL equality has a tolerance, which neither hashing nor a merge on
    // exact order honours; the loops join compares as the predicate does.
    if (!spatial && (a1->rec.type == AdtInfo::_RealAdt || a2->rec.type == AdtInfo::_RealAdt))
      continue;
    auto* d = static_cast<Apredjoin_t*>(Duplicate());
    d->_pred = p;
    d->_left = a1;
    d->_right = a2;
    push_front(out, static_cast<Aalgo_t*>(d));
  }
  return out;
}

Aphyprop_t* Amergejoin_t::Constraint(Alognode_t*, Aphynode_t* input, int) {
  Aattr_t* a =
      _pred != nullptr && _pred->eq_attrs != nullptr ? _pred->eq_attrs->FirstElement() : nullptr;
  const Aphyprop_t& in = *input->phyprop;
  if (in.num_sort_attrs > 0 && in.sortorder[0] != nullptr && in.ascending[0] != 0 && a != nullptr &&
      in.sortorder[0]->eq_attrs != nullptr && in.sortorder[0]->eq_attrs->HasElement(a))
    return nullptr;
  Aphyprop_t* c = Aphyprop_t::copy_of(in);
  c->set_sortorder(a, 1);
  return c;
}

Aphyprop_t* Aoutputalgo_t::Constraint(Alognode_t*, Aphynode_t* input, int) {
  Aquery_t& q = graph();
  if (q.num_groupby > 0 && q.has_aggregates == 0) {
    std::fputs("Query has group by but no aggregates. I cant handle this\n", stderr);
    std::exit(1);
  }
  if (q.num_orderby <= 0 || q.orderby_attrs == nullptr) return nullptr;
  Aphyprop_t* c = Aphyprop_t::copy_of(*input->phyprop);
  c->set_sortorder(q.num_orderby, q.orderby_attrs, q.orderby_ascending);
  return c;
}

Alist_t<Aalgo_t> Aseq_modify_t::UnaryClones(Alognode_t*, Aphynode_t* in) {
  if (in->algo->GetNumber() == kIndexAlgo) return Alist_t<Aalgo_t>();
  return Alist_t<Aalgo_t>(Duplicate());
}

Aalgo_t* Asort_t::Duplicate() const {
  auto* d = checked(new (std::nothrow) Asort_t());
  d->set_sortorder(num_sort_attrs(), sortorder_array(), ascending_array());
  return d;
}

Alist_t<Aphynode_t> Asort_t::Enforce(Aphynode_t* in, Aphyprop_t* required) {
  auto* d = checked(new (std::nothrow) Asort_t());
  const int n = required->num_sort_attrs;
  d->set_sortorder(n, required->sortorder, required->ascending);
  if (n > 0 && required->ascending == nullptr)
    for (int i = 0; i < n; ++i) d->_order.ascending[i] = 0;
  return Alist_t<Aphynode_t>(
      checked(new (std::nothrow) Aphynode_t(in->lognode, static_cast<Aenforcer_t*>(d), in)));
}

Aphyprop_t* Aheapfile_t::MakePhyProps(Aphynode_t* p) { return new Aphyprop_t(this, p); }
Aphyprop_t* Aindex_t::MakePhyProps(Aphynode_t* p) { return new Aphyprop_t(this, p); }
Aphyprop_t* Afilescan_t::MakePhyProps(Aphynode_t* p) { return new Aphyprop_t(this, p); }
Aphyprop_t* Aindexscan_t::MakePhyProps(Aphynode_t* p) { return new Aphyprop_t(this, p); }
Aphyprop_t* Aloopsjoin_t::MakePhyProps(Aphynode_t* p) { return new Aphyprop_t(this, p); }
Aphyprop_t* Anlidxjoin_t::MakePhyProps(Aphynode_t* p) { return new Aphyprop_t(this, p); }
Aphyprop_t* Amergejoin_t::MakePhyProps(Aphynode_t* p) { return new Aphyprop_t(this, p); }
Aphyprop_t* Ahashjoin_t::MakePhyProps(Aphynode_t* p) { return new Aphyprop_t(this, p); }
Aphyprop_t* Aspatialjoin_t::MakePhyProps(Aphynode_t* p) { return new Aphyprop_t(this, p); }
Aphyprop_t* Aaggralgo_t::MakePhyProps(Aphynode_t* p) { return new Aphyprop_t(this, p); }
Aphyprop_t* Adistinctalgo_t::MakePhyProps(Aphynode_t* p) { return new Aphyprop_t(this, p); }
Aphyprop_t* Aoutputalgo_t::MakePhyProps(Aphynode_t* p) { return new Aphyprop_t(this, p); }
Aphyprop_t* Aseq_modify_t::MakePhyProps(Aphynode_t* p) { return new Aphyprop_t(this, p); }
Aphyprop_t* Aidx_modify_t::MakePhyProps(Aphynode_t* p) { return new Aphyprop_t(this, p); }
Aphyprop_t* Asort_t::MakePhyProps(Aphynode_t* p) { return new Aphyprop_t(this, p); }
