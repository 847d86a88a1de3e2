// The property constructors of the search's operators and algorithms: each
// makes itself its node's properties first, since the estimates it calls
// read the node, then takes its fields from the inputs and its cost from
// the formula of its kind.
#include <new>

#include "kel_check.h"
#include "sql/catalog/acat.h"
#include "sql/optimize/acost.h"
#include "sql/optimize/search/aops.h"

namespace {

// The helpers below go through this check, so they can use the current query without testing it
// for null.
Aquery_t& graph() {
  Aquery_t* q = Aquery_t::current();
  ACHECK(q != nullptr);
  return *q;
}

// Returns a reference into the input node, not a copy, so the input must have its logical
// properties before its parent's are built.
const Alogprop_t& child_props(const Alognode_t* ln, int i) { return *ln->children[i]->logprop; }

// The first GROUP BY attribute lies in a's class.
bool groups_on(const Aattr_t* a) {
  const Aquery_t& q = graph();
  if (a == nullptr || q.num_groupby <= 0 || q.groupby_attrs == nullptr) return false;
  const Aattr_t* g = q.groupby_attrs[0];
  // Without an equivalence class just a itself counts. With a's class {a, b}, GROUP BY b answers
  // true; with no class it answers false.
  return g != nullptr && (a->eq_attrs != nullptr ? a->eq_attrs->HasElement(g) : a == g);
}

// Tests plain membership of the first GROUP BY attribute in s, without widening to equivalence
// classes as groups_on does.
bool groups_in(const Aset_t<Aattr_t>& s) {
  const Aquery_t& q = graph();
  return q.num_groupby > 0 && q.groupby_attrs != nullptr && q.groupby_attrs[0] != nullptr &&
         s.HasElement(q.groupby_attrs[0]);
}

// Pairs the cost of input i with its logical properties, the form in which the formulas take their
// inputs. The input's physical properties must therefore be complete before p's are built.
Acost_input_t input(const Aphynode_t* p, int i) {
  return {p->inputs[i]->cost(), p->inputs[i]->lognode->logprop};
}

// Carries over the sort order alone; grouping, partitioning and cost stay as they are in the
// target.
void copy_order(Aphyprop_t& to, const Aphyprop_t& from) {
  to.set_sortorder(from.num_sort_attrs, from.sortorder, from.ascending);
}

// The attribute comes from the relation, but the kind is looked up in the catalog through the
// relation's extent.
void relation_partitioning(Aphyprop_t& to, const Arel_t& r) {
  to.partition_attr = r.partition_attr();
  to.partition_kind = Acat_t::partition_info(r.extent).partStrategy;
}

// The cast is unchecked, so p must belong to a logical node whose operator is a join.
Aset_t<Apred_t>& join_preds(Aphynode_t* p) {
  return static_cast<Ajoin_t*>(p->lognode->op)->preds();
}

}  // namespace

// --- logical properties ---

Alogprop_t::Alogprop_t(const Adbrel_t* op, Alognode_t* ln) {
  ln->logprop = this;
  *this = for_relation(*op->rel());
}

Alogprop_t::Alogprop_t(Aselect_t* op, Alognode_t* ln) {
  *this = child_props(ln, 0);
  // The input's properties were copied in before this point, so while for_select runs, anything
  // reading ln's properties finds the input's values. They are replaced only when its result is
  // assigned.
  ln->logprop = this;
  *this = for_select(child_props(ln, 0), op->preds(), ln);
}

Alogprop_t::Alogprop_t(Ajoin_t* op, Alognode_t* ln) {
  ln->logprop = this;
  // The join fills this object in place from both inputs, where the other constructors assign a
  // returned value.
  make_join(child_props(ln, 0), child_props(ln, 1), op->preds(), ln);
}

Alogprop_t::Alogprop_t(const Aaggrop_t*, Alognode_t* ln) {
  ln->logprop = this;
  *this = for_aggregate(child_props(ln, 0));
}

Alogprop_t::Alogprop_t(const Adistinctop_t*, Alognode_t* ln) {
  ln->logprop = this;
  *this = for_distinct(child_props(ln, 0));
}

Alogprop_t::Alogprop_t(const Aoutputop_t*, Alognode_t* ln) {
  ln->logprop = this;
  *this = for_output(child_props(ln, 0));
}

Alogprop_t::Alogprop_t(Amodifyop_t* op, Alognode_t* ln) {
  ln->logprop = this;
  *this = for_modify(child_props(ln, 0), op->preds());
}

// --- physical properties ---

Aphyprop_t* Aphyprop_t::copy_of(const Aphyprop_t& o) {
  auto* c = new (std::nothrow) Aphyprop_t();
  ACHECK(c != nullptr);
  // The fields are copied one by one, so a field added to the class has to be added here too or
  // copies will lose it.
  c->cost = o.cost;
  copy_order(*c, o);
  c->grouped = o.grouped;
  c->partition_attr = o.partition_attr;
  c->partition_kind = o.partition_kind;
  return c;
}

Aphyprop_t::Aphyprop_t(const Aheapfile_t*, Aphynode_t* p) {
  p->phyprop = this;
  relation_partitioning(*this, *static_cast<const Adbrel_t*>(p->lognode->op)->rel());
  // Reading the file is charged to the scan above, whose formula receives this zero as its input
  // cost.
  cost = 0;
}

Aphyprop_t::Aphyprop_t(const Aindex_t* a, Aphynode_t* p) {
  p->phyprop = this;
  set_sortorder(a->indexattr(), 1);
  // An index delivers equal values of its attribute next to each other, so the rows count as
  // grouped when the first GROUP BY attribute is in that attribute's class.
  grouped = groups_on(a->indexattr());
  relation_partitioning(*this, *static_cast<const Adbrel_t*>(p->lognode->op)->rel());
  cost = 0;
}

// A unary algorithm keeping its input's order, grouping and partitioning.
static void inherit(Aphyprop_t& to, const Aphynode_t* p) {
  // Scans drop rows without moving the others, so these properties still hold for the output. The
  // cost is left to the caller.
  const Aphyprop_t& in = *p->inputs[0]->phyprop;
  copy_order(to, in);
  to.grouped = in.grouped;
  to.partition_attr = in.partition_attr;
  to.partition_kind = in.partition_kind;
}

Aphyprop_t::Aphyprop_t(const Afilescan_t*, Aphynode_t* p) {
  p->phyprop = this;
  inherit(*this, p);
  auto* sel = static_cast<Aselect_t*>(p->lognode->op);
  cost = Acost_t::file_scan(input(p, 0), *p->lognode->logprop, sel->preds(), p->lognode);
}

Aphyprop_t::Aphyprop_t(const Aindexscan_t* a, Aphynode_t* p) {
  p->phyprop = this;
  inherit(*this, p);
  auto* sel = static_cast<Aselect_t*>(p->lognode->op);
  // The input must be an index node, since its algorithm is cast without a check. The formula
  // needs the indexed attribute as well as the predicate that drives the index.
  const Aattr_t* ia = static_cast<const Aindex_t*>(p->inputs[0]->algo)->indexattr();
  cost = Acost_t::index_scan(input(p, 0), *p->lognode->logprop, ia, *a->indexpred(), sel->preds(),
                             p->lognode, Acluster_t::current());
}

Aphyprop_t::Aphyprop_t(const Aloopsjoin_t*, Aphynode_t* p) {
  p->phyprop = this;
  // The matches of one outer row come out together, so the order of the first input survives the
  // join; the order of the second does not.
  copy_order(*this, *p->inputs[0]->phyprop);
  auto* j = static_cast<Ajoin_t*>(p->lognode->op);
  grouped = groups_in(j->equijoin_attrs());
  cost = Acost_t::loops_join(input(p, 0), input(p, 1), *p->lognode->logprop, j->preds(), p->lognode,
                             Acluster_t::current());
}

Aphyprop_t::Aphyprop_t(const Anlidxjoin_t* a, Aphynode_t* p) {
  p->phyprop = this;
  copy_order(*this, *p->inputs[0]->phyprop);
  auto* j = static_cast<Ajoin_t*>(p->lognode->op);
  // Both conditions are needed: the outer rows must already arrive grouped, and the first GROUP BY
  // attribute must be among the equijoin attributes. A grouped outer input joined on other
  // attributes gives false.
  grouped = p->inputs[0]->phyprop->grouped != 0 && groups_in(j->equijoin_attrs());
  // The second input is the index that gets probed, so it has to be an index node for this cast to
  // hold.
  const Aattr_t* ia = static_cast<const Aindex_t*>(p->inputs[1]->algo)->indexattr();
  cost = Acost_t::nl_index_join(input(p, 0), input(p, 1), *p->lognode->logprop, ia, *a->pred(),
                                j->preds(), p->lognode, Acluster_t::current());
}

Aphyprop_t::Aphyprop_t(const Amergejoin_t* a, Aphynode_t* p) {
  p->phyprop = this;
  // The first attribute of the join predicate becomes the output order. If the predicate has no
  // attributes, first is null, no order is set and groups_on answers false.
  Aattr_t* first = a->pred()->attrs != nullptr ? a->pred()->attrs->FirstElement() : nullptr;
  if (first != nullptr) set_sortorder(first, 1);
  grouped = groups_on(first);
  cost = Acost_t::merge_join(input(p, 0), input(p, 1), *p->lognode->logprop, *a->pred(),
                             join_preds(p), p->lognode);
}

Aphyprop_t::Aphyprop_t(const Ahashjoin_t* a, Aphynode_t* p) {
  p->phyprop = this;
  // Hashing places rows by the left join attribute, which becomes the output's partitioning. No
  // sort order is taken from either input.
  partition_attr = a->left_join_attr();
  partition_kind = tarv_op_t::HASH;
  cost = Acost_t::hash_join(input(p, 0), input(p, 1), *p->lognode->logprop, *a->pred(),
                            join_preds(p), p->lognode, Acluster_t::current());
}

Aphyprop_t::Aphyprop_t(const Aspatialjoin_t* a, Aphynode_t* p) {
  p->phyprop = this;
  partition_attr = a->left_join_attr();
  // Partitioned on the left join attribute like a hash join, but marked with a different kind, so
  // the two are told apart by partition_kind.
  partition_kind = tarv_op_t::REPL_ATTR;
  cost = Acost_t::spatial_join(input(p, 0), input(p, 1), *p->lognode->logprop, *a->pred(),
                               join_preds(p), p->lognode);
}

Aphyprop_t::Aphyprop_t(const Aaggralgo_t*, Aphynode_t* p) {
  p->phyprop = this;
  copy_order(*this, *p->inputs[0]->phyprop);
  // Depends on the query alone, not on the input's flag: with no GROUP BY it is true, with two
  // GROUP BY attributes it is false.
  grouped = graph().num_groupby <= 0;
  cost = Acost_t::aggregate(input(p, 0), *p->lognode->logprop);
}

Aphyprop_t::Aphyprop_t(const Adistinctalgo_t*, Aphynode_t* p) {
  p->phyprop = this;
  // Removing duplicates is priced with the aggregation formula, but unlike aggregation it passes
  // on no sort order.
  cost = Acost_t::aggregate(input(p, 0), *p->lognode->logprop);
}

Aphyprop_t::Aphyprop_t(const Aoutputalgo_t*, Aphynode_t* p) {
  p->phyprop = this;
  copy_order(*this, *p->inputs[0]->phyprop);
  grouped = graph().num_groupby <= 0;
  cost = Acost_t::output(input(p, 0));
}

Aphyprop_t::Aphyprop_t(const Aseq_modify_t*, Aphynode_t* p) {
  p->phyprop = this;
  // Only the cost is set, as a modification claims no order or grouping.
  cost = Acost_t::seq_modify(input(p, 0));
}

Aphyprop_t::Aphyprop_t(const Aidx_modify_t* a, Aphynode_t* p) {
  p->phyprop = this;
  auto* op = static_cast<Amodifyop_t*>(p->lognode->op);
  const Aattr_t* ia = static_cast<const Aindex_t*>(p->inputs[0]->algo)->indexattr();
  // The input's cost is not passed on. The input is an index, whose own cost is set to zero, so
  // the formula works from the relation, the indexed attribute and the index predicate.
  cost = Acost_t::idx_modify(*op->rel(), ia, *a->indexpred(), p->lognode, Acluster_t::current());
}

Aphyprop_t::Aphyprop_t(const Asort_t* a, Aphynode_t* p) {
  p->phyprop = this;
  // The order must be set before the cost is worked out, because the sort formula below is given
  // num_sort_attrs and sortorder from this object.
  set_sortorder(a->num_sort_attrs(), a->sortorder_array(), a->ascending_array());
  // Only the leading sort attribute counts. Sorting on (b, a) with GROUP BY a is grouped only if a
  // is in b's class, since equal values of a may otherwise lie apart.
  grouped = groups_on(a->sortorder(0));
  cost = Acost_t::sort(input(p, 0), *p->lognode->logprop, num_sort_attrs, sortorder);
}
