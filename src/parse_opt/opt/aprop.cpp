// Logical properties per operator, physical properties' orders, and the
// comparisons and hashes of both.
#include "opt/aprop.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "kel_check.h"
#include "opt/acat.h"
#include "opt/aselect.h"

// Estimates what each operator's result holds and how large it is, and compares, hashes and stores
// the sort orders results arrive in. A maker starts from its inputs' properties, changes sets,
// flags or cardinality, and calls resize() whenever the size changed, so that pages follows from
// cardinality and width. The join tests on Apred_t then read two inputs' eq_attrs to see whether a
// predicate spans them, and get_eq_attr() to name the attribute each input really holds.
// Aggregation and the sort-order test also read the current query graph, which must exist by then.
double Apages(double cardinality, int32_t width) {
  // The product is taken in double, so large cardinalities do not overflow an integer. 1000 tuples
  // of 100 bytes give 100000 / 8192 = 12.2, so 13 pages.
  const double p = std::ceil(cardinality * width / 8192.0);
  return p > 0 ? p : 1;
}

// A negative objLen marks tuples of variable length. With no tuples counted and a fixed part of 20
// bytes the answer is 20 + 64 = 84; a negative fixed part counts as 0.
int32_t Atuple_width(const ExtentRec& e) {
  if (e.objLen >= 0) return e.objLen;
  if (e.objCnt > 0 && e.avgObjLen > 0) return e.avgObjLen;
  return std::max(e.fixedObjLen, 0) + kUnmeasuredBytes;
}

namespace {

Aquery_t& graph() {
  Aquery_t* q = Aquery_t::current();
  ACHECK(q != nullptr);
  return *q;
}

void resize(Alogprop_t& p) { p.pages = Apages(p.cardinality, p.width); }

}  // namespace

Alogprop_t Alogprop_t::for_relation(const Arel_t& r) {
  Alogprop_t p;
  p.rels.Insert(const_cast<Arel_t*>(&r));
  if (r.attrs != nullptr) p.attrs = *r.attrs;
  p.eq_attrs = Aget_eq_closure(p.attrs);
  if (r.conn_rels != nullptr) p.conn_rels = *r.conn_rels;
  // An empty relation counts as one tuple, since a 0 here would make the estimate of every join
  // above it 0 too.
  p.cardinality = std::max(1, r.extent.objCnt);
  p.width = Atuple_width(r.extent);
  resize(p);
  return p;
}

Alogprop_t Alogprop_t::for_select(const Alogprop_t& in, Aset_t<Apred_t>& preds,
                                  const Alognode_t* node) {
  Alogprop_t p = in;
  p.preds = preds;
  // Rounding up keeps a small positive fraction at one tuple: 1000 tuples at a selectivity of
  // 0.0015 give 2. A selectivity of 0 gives 0 tuples, still on one page.
  p.cardinality = std::ceil(in.cardinality * Aselectivity(preds, node));
  resize(p);
  return p;
}

Alogprop_t Alogprop_t::for_join(const Alogprop_t& l, const Alogprop_t& r, Aset_t<Apred_t>& preds,
                                const Alognode_t* node) {
  Alogprop_t p;
  p.make_join(l, r, preds, node);
  return p;
}

// Overwrites this object member by member, so r must be another object: the first assignment would
// replace its rels before the union reads them.
void Alogprop_t::make_join(const Alogprop_t& l, const Alogprop_t& r, Aset_t<Apred_t>& jp,
                           const Alognode_t* node) {
  rels = l.rels;
  rels.Union(r.rels);
  attrs = l.attrs;
  attrs.Union(r.attrs);
  conn_rels = l.conn_rels;
  conn_rels.Union(r.conn_rels);
  if (Aestimate_cache_t* c = Acurrent_estimates())
    eq_attrs = c->eq_closure(attrs);
  else
    eq_attrs = Aget_eq_closure(attrs);
  preds = l.preds;
  preds.Union(r.preds);
  // The join's predicates are added to both inputs' own, so preds holds everything applied so far;
  // is_interesting_sortorder() takes the complement of it.
  preds.Union(jp);
  // Only the join's own predicates scale the product, because the inputs' cardinalities already
  // include theirs. 1000 and 500 tuples at 0.001 give 500.
  cardinality = std::ceil(l.cardinality * r.cardinality * Aselectivity(jp, node));
  width = l.width + r.width;
  aggregated = output = distinct = 0;
  resize(*this);
}

Alogprop_t Alogprop_t::for_aggregate(const Alogprop_t& in) {
  Alogprop_t p = in;
  const Aquery_t& q = graph();
  if (q.num_groupby > 0 && q.groupby_attrs != nullptr && q.groupby_attrs[0] != nullptr) {
    const int u = Acat_t::uniq_keys(q.groupby_attrs[0]->rec);
    // A negative count means no statistics: 95 input tuples then give ceil(9.5) = 10 groups. Only
    // the first grouping attribute is counted, so further ones do not raise the estimate.
    p.cardinality = u < 0 ? std::ceil(in.cardinality * 0.1) : u;
  } else {
    p.cardinality = 1;
  }
  p.width = 15;
  p.aggregated = 1;
  p.distinct = 0;
  resize(p);
  return p;
}

// Sets the flag alone: cardinality, width and pages stay the input's, so no saving from dropped
// duplicates is estimated.
Alogprop_t Alogprop_t::for_distinct(const Alogprop_t& in) {
  Alogprop_t p = in;
  p.distinct = 1;
  return p;
}

Alogprop_t Alogprop_t::for_output(const Alogprop_t& in) {
  Alogprop_t p = in;
  p.output = 1;
  return p;
}

// The predicates replace the input's, but no selectivity is applied and the size estimate stays as
// it was.
Alogprop_t Alogprop_t::for_modify(const Alogprop_t& in, Aset_t<Apred_t>& preds) {
  Alogprop_t p = in;
  p.preds = preds;
  return p;
}

// Cardinality, width and pages are left out, so two derivations of the same result match even when
// their estimates differ.
bool Alogprop_t::IsEqualTo(const Alogprop_t& o) const {
  const bool same_distinct = distinct != 0 ? o.distinct != 0 : o.distinct != 1;
  return rels.IsEqualTo(o.rels) && attrs.IsEqualTo(o.attrs) && preds.IsEqualTo(o.preds) &&
         same_distinct && aggregated == o.aggregated && output == o.output;
}

int32_t Alogprop_t::Hash() const {
  return static_cast<int32_t>(static_cast<uint32_t>(EqualityKey()) + (distinct != 0));
}

int32_t Alogprop_t::EqualityKey() const {
  // The sums are unsigned, so that they wrap instead of overflowing a signed integer.
  uint32_t h = static_cast<uint32_t>(rels.Hash()) + static_cast<uint32_t>(attrs.Hash()) +
               static_cast<uint32_t>(preds.Hash());
  h += (aggregated != 0) + (output != 0);
  return static_cast<int32_t>(h);
}

// Only the leading attribute is looked at, and its direction is ignored. An attribute without an
// equivalence class can qualify only through a pending predicate.
bool Alogprop_t::is_interesting_sortorder(int n, Aattr_t* const* order, const int*) const {
  if (n <= 0) return false;
  Aquery_t& q = graph();
  Aset_t<Apred_t> pending(preds);
  pending.Complement();
  const Aset_t<Aattr_t> used = Aget_eq_closure(pending);
  if (used.HasElement(order[0])) return true;
  if (q.num_orderby > 0 && q.orderby_attrs != nullptr && q.orderby_attrs[0] != nullptr &&
      order[0]->eq_attrs != nullptr)
    return order[0]->eq_attrs->HasElement(q.orderby_attrs[0]);
  return false;
}

Aattr_t* Alogprop_t::get_eq_attr(const Aattr_t* a) const {
  if (a == nullptr) return nullptr;
  // An attribute without a class stands for itself alone, so it is returned only if this result
  // holds it.
  if (a->eq_attrs == nullptr) return attrs.HasElement(a) ? const_cast<Aattr_t*>(a) : nullptr;
  // Word by word, not through an intersection: every estimate of an
  // attribute asks this.
  const int i = a->eq_attrs->FirstCommonBit(attrs, Aattr_t::TotalNumber());
  return i < 0 ? nullptr : Aattr_t::NthElement(i);
}

bool Apred_t::hash_joinable(const Alogprop_t* p1, const Alogprop_t* p2, Aattr_t*& a1,
                            Aattr_t*& a2) const {
  if (kind != EQUIJOIN || left_attrs == nullptr || p1 == nullptr || p2 == nullptr) return false;
  const Aattr_t* x = left_attrs->FirstElement();
  if (x == nullptr || !p1->eq_attrs.HasElement(x) || !p2->eq_attrs.HasElement(x)) return false;
  a1 = p1->get_eq_attr(x);
  a2 = p2->get_eq_attr(x);
  // a1 and a2 are already written when this test fails, so they mean something only on a true
  // return.
  return a1 != nullptr && Acat_t::is_partitionable(a1->rec.type);
}

bool Apred_t::index_joinable(const Aattr_t* a, const Alogprop_t* outer) const {
  const Afunc_t* root = tree.func;
  if (a == nullptr || outer == nullptr || left_attrs == nullptr || right_attrs == nullptr ||
      root == nullptr || root->type() == Afunc_t::EMPTY || root->type() == Afunc_t::NE ||
      tree.nargs < 2)
    return false;
  // Only an equality reaches a catalog relation's index.
  if (root->type() != Afunc_t::EQ && a->force_index_scans()) return false;
  // Equality runs through a's class when it has one, otherwise only a itself matches.
  const auto equivalent = [a](const Aattr_t* x) {
    return x != nullptr && (a->eq_attrs != nullptr ? a->eq_attrs->HasElement(x) : a == x);
  };
  const Afunc_t* first = tree.args[0].func;
  const Afunc_t* second = tree.args[1].func;
  // One side must be a bare attribute of a's class and the other computable from the outer input.
  // For x = y + 1 with a being x, an outer that supplies y qualifies; the return below tries the
  // mirrored form.
  if (first != nullptr && first->is_attref() && equivalent(left_attrs->FirstElement()) &&
      right_attrs->IsSubsetOf(outer->eq_attrs))
    return true;
  return second != nullptr && second->is_attref() && equivalent(right_attrs->FirstElement()) &&
         left_attrs->IsSubsetOf(outer->eq_attrs);
}

bool Apred_t::spatial_joinable(const Alogprop_t* p1, const Alogprop_t* p2, Aattr_t*& a1,
                               Aattr_t*& a2) const {
  if (kind != SPATIAL_JOIN || left_attrs == nullptr || right_attrs == nullptr || p1 == nullptr ||
      p2 == nullptr)
    return false;
  const Aattr_t* x = left_attrs->FirstElement();
  const Aattr_t* y = right_attrs->FirstElement();
  if (x == nullptr || y == nullptr) return false;
  const bool straight = p1->eq_attrs.HasElement(x) && p2->eq_attrs.HasElement(y);
  const bool crossed = p1->eq_attrs.HasElement(y) && p2->eq_attrs.HasElement(x);
  if (!straight && !crossed) return false;
  a1 = p1->get_eq_attr(x);
  a2 = p2->get_eq_attr(y);
  // A null for x from p1 means the predicate's sides lie the other way round, so both attributes
  // are fetched again with x and y exchanged.
  if (a1 == nullptr) {
    a1 = p1->get_eq_attr(y);
    a2 = p2->get_eq_attr(x);
  }
  return true;
}

// --- physical properties ---

Aphyprop_t::~Aphyprop_t() { drop_order(); }

// The inline arrays are members and must not be deleted. One pointer comparison decides for both
// arrays, so sortorder and ascending have to move between inline and heap together. num_sort_attrs
// is left to the caller.
void Aphyprop_t::drop_order() {
  if (sortorder != _inline_order) {
    delete[] sortorder;
    delete[] ascending;
  }
  sortorder = nullptr;
  ascending = nullptr;
}

// The old arrays are released before the new order is copied, so attrs and asc must not point at
// this object's own heap arrays.
void Aphyprop_t::set_sortorder(int n, Aattr_t* const* attrs, const int* asc) {
  drop_order();
  num_sort_attrs = n < 1 ? 0 : n;
  if (n < 1) return;
  if (n <= kInlineOrder) {
    sortorder = _inline_order;
    ascending = _inline_ascending;
  } else {
    sortorder = new (std::nothrow) Aattr_t*[n];
    ascending = new (std::nothrow) int32_t[n];
    ACHECK(sortorder != nullptr && ascending != nullptr);
  }
  for (int i = 0; i < n; ++i) {
    sortorder[i] = attrs[i];
    ascending[i] = asc != nullptr ? asc[i] : 1;
  }
}

void Aphyprop_t::set_sortorder(Aattr_t* a, int asc) { set_sortorder(1, &a, &asc); }

bool Aphyprop_t::IsEqualTo(const Aphyprop_t& o) const {
  if (num_sort_attrs != o.num_sort_attrs) return false;
  for (int i = 0; i < num_sort_attrs; ++i) {
    const Aattr_t* a = sortorder[i];
    const Aattr_t* b = o.sortorder[i];
    if (a == nullptr || b == nullptr) return false;
    if (a->eq_attrs != nullptr ? !a->eq_attrs->HasElement(b) : a != b) return false;
    const bool same_dir = ascending[i] != 0 ? o.ascending[i] != 0 : o.ascending[i] != 1;
    if (!same_dir) return false;
  }
  return grouped == o.grouped;
}

int32_t Aphyprop_t::HashWith(int32_t logical_hash) const {
  uint32_t h = static_cast<uint32_t>(logical_hash);
  // Only the number of sort attributes enters the hash: orders naming different attributes of one
  // class are equal and must hash alike.
  h += (grouped != 0) + static_cast<uint32_t>(num_sort_attrs);
  return static_cast<int32_t>(h);
}

bool Aphyprop_t::IsInteresting(const Alogprop_t& logprops) const {
  return grouped != 0 || logprops.is_interesting_sortorder(num_sort_attrs, sortorder, ascending);
}
