// The query graph: lookups, the attribute added for a partitioning, and
// init, which derives the classes, sets and flags the search reads from what
// the conversion of the statement filled in.
#include "sql/optimize/aquery.h"

#include <cstring>
#include <new>

#include "client_desc.h"
#include "kel_check.h"
#include "sql/catalog/acat.h"
#include "sql/optimize/aexpr.h"
#include "sql/parse/parser_commands.h"
#include "sthread.h"

namespace {

// Allocates without throwing and checks the result, so callers can use the set without a test for
// null.
template <typename T>
Aset_t<T>* new_set() {
  auto* s = new (std::nothrow) Aset_t<T>();
  ACHECK(s != nullptr);
  return s;
}

// Takes the pointer by reference and nulls it. Dropping twice is therefore harmless, which
// update_sets and release rely on, as they may find sets already dropped or not yet made.
template <typename T>
void drop(T*& p) {
  delete p;
  p = nullptr;
}

Aquery_t& graph() {
  Aquery_t* q = Aquery_t::current();
  // Sets are made and walked only while their graph is the statement's.
  ACHECK(q != nullptr);
  return *q;
}

// A null relation and a failed catalog lookup both count as not being a catalog relation.
bool is_catalog_relation(const Arel_t* r) {
  bool answer = false;
  return r != nullptr && Acat_t::is_catalog_relation(r->extent.name, answer) == 0 && answer;
}

}  // namespace

// --- numbering ---

int Arel_t::TotalNumber() { return graph().num_rels; }
// The index is not checked here. Element n is also slot n of its array, so a pointer from here is
// good only as long as that array is; add_attr replaces the one of the attributes.
Arel_t* Arel_t::NthElement(int i) { return &graph().rels[i]; }
int Aattr_t::TotalNumber() { return graph().num_attrs; }
Aattr_t* Aattr_t::NthElement(int i) { return &graph().attrs[i]; }
int Apred_t::TotalNumber() { return graph().num_preds; }
Apred_t* Apred_t::NthElement(int i) { return &graph().preds[i]; }

// The graph is the session's, in its query globals; while a scope has
// installed one, the running thread's user slot points at those globals too,
// so that the sets, which ask for the graph at every operation, reach it
// without finding the session's descriptor each time.
Aquery_t* Aquery_t::current() {
  // The user slot is cast unchecked, so whatever is put there must be the query globals. With an
  // empty slot the session's descriptor is asked instead, and the answer is null if there is none.
  if (const sthread_t* t = sthread_t::me(); t != nullptr && t->user() != nullptr)
    return static_cast<Aquery_t*>(static_cast<Aglob_vars_t*>(t->user())->query);
  ClientDesc* d = Bsession_desc();
  return d != nullptr && d->qprocGlobVars != nullptr
             ? static_cast<Aquery_t*>(d->qprocGlobVars->query)
             : nullptr;
}

// Borrows q: the destructor puts back pointers and deletes nothing, so the graph must outlive the
// scope. Both old values are saved, so scopes may nest as long as the inner one ends first.
Aquery_scope::Aquery_scope(Aquery_t* q) {
  ClientDesc* d = Bsession_desc();
  // A graph belongs to the session thread that optimizes its statement.
  ACHECK(d != nullptr && d->qprocGlobVars != nullptr);
  _globals = d->qprocGlobVars;
  _before = _globals->query;
  _globals->query = q;
  _before_user = sthread_t::me()->user();
  sthread_t::me()->set_user(_globals);
  Ainstall_oid_reader();
}

// Must run on the thread that built the scope, since it resets the user slot of whichever thread
// is running.
Aquery_scope::~Aquery_scope() {
  _globals->query = _before;
  sthread_t::me()->set_user(_before_user);
}

// --- elements ---

Aattr_t::Aattr_t() {
  rec.length = -1;
  rec.type = AdtInfo::AttrType();
  rec.offset = -1;
}

bool Aattr_t::force_index_scans() const {
  return rec.idx.type != IndexRec::NoIndex && is_catalog_relation(rel);
}

// Looks the attribute up by range variable, not by catalog name: in FROM t x, t y each side gets
// its own.
Aattr_t* Arel_t::partition_attr() const {
  const PartRec part = Acat_t::partition_info(extent);
  if (part.partStrategy != tarv_op_t::HASH) return nullptr;
  const Aquery_t* q = Aquery_t::current();
  if (q == nullptr) return nullptr;
  return q->attr(name, part.partAttrName);
}

void Apred_t::init(int n, Aptree_t& t) {
  id = n;
  kind = UNCLASSIFIED;
  tree = t;
}

// Needs the equivalence classes to be complete, because eq_attrs is the closure of attrs over
// them. It may be called again after the tree changes, as the old sets are dropped first.
void Apred_t::update_sets() {
  drop(rels);
  drop(attrs);
  drop(eq_attrs);
  drop(left_attrs);
  drop(right_attrs);
  rels = new_set<Arel_t>();
  attrs = new_set<Aattr_t>();
  Aupdate_sets(tree, *rels, *attrs);
  // A condition that names no column (one the conversion left for no row)
  // is a selection of the first relation: a predicate of no relation would
  // be applied by no node of the plan.
  Aquery_t* q = Aquery_t::current();
  if (rels->Cardinality() == 0 && q != nullptr && q->num_rels > 0) rels->Insert(&q->rels[0]);
  eq_attrs = new Aset_t<Aattr_t>(Aget_eq_closure(*attrs));
  Aattr_t* a = nullptr;
  Aattr_t* b = nullptr;
  // The order of the tests decides the class. An object id selection has one relation and no
  // attribute, so it would pass for REL_SELECT if asked later. After that t.a = 5 has one
  // attribute, t.a = t.b has two of one relation, and t.a = u.a reaches the join tests.
  if (tree.func != nullptr && tree.func->type() == Afunc_t::OIDREF)
    kind = OID_SELECT;
  else if (attrs->Cardinality() == 1)
    kind = ATTR_SELECT;
  else if (rels->Cardinality() == 1)
    kind = REL_SELECT;
  else if (Ais_equijoin(tree, a, b))
    kind = EQUIJOIN;
  else if (Ais_spatialjoin(tree, a, b))
    kind = SPATIAL_JOIN;
  else
    kind = OTHER_PRED;
  if (tree.func != nullptr && tree.func->is_relop() && tree.nargs >= 2 &&
      (kind == EQUIJOIN || kind == SPATIAL_JOIN || kind == OTHER_PRED)) {
    // Aupdate_sets fills relations and attributes together; the relations are not wanted here. For
    // t.a = u.a the left set becomes {t.a} and the right set {u.a}. For other predicates both
    // pointers stay null.
    Aset_t<Arel_t> scratch;
    left_attrs = new_set<Aattr_t>();
    right_attrs = new_set<Aattr_t>();
    Aupdate_sets(tree.args[0], scratch, *left_attrs);
    Aupdate_sets(tree.args[1], scratch, *right_attrs);
  }
}

// Used by make_null and by the graph's destructor. It leaves id and kind alone.
void Apred_t::release() {
  tree.delete_tree();
  drop(rels);
  drop(attrs);
  drop(eq_attrs);
  drop(left_attrs);
  drop(right_attrs);
}

// The predicate keeps its slot and its id, so the numbering the sets depend on does not shift. The
// sets are empty rather than null because compute_conn_rels and others dereference them without a
// test.
void Apred_t::make_null() {
  release();
  auto* empty = new (std::nothrow) Afunc_t(Afunc_t::EMPTY);
  ACHECK(empty != nullptr);
  tree.func = empty;
  rels = new_set<Arel_t>();
  attrs = new_set<Aattr_t>();
  eq_attrs = new_set<Aattr_t>();
  left_attrs = new_set<Aattr_t>();
  right_attrs = new_set<Aattr_t>();
  kind = OTHER_PRED;
}

bool Apred_t::index_scannable(const Aattr_t* a) const {
  const Afunc_t* root = tree.func;
  if (root == nullptr || root->type() == Afunc_t::EMPTY) return false;
  // Membership is asked of the closure, not of attrs: with t.a = u.a in the statement, the
  // predicate t.a = 5 can also be applied by an index on u.a.
  if (a == nullptr || kind != ATTR_SELECT || eq_attrs == nullptr || !eq_attrs->HasElement(a))
    return false;
  // Text attributes branch off before the comparison tests, so an ordinary a = 'x' on one is not
  // taken for an index selection.
  if (a->rec.type.baseType() == AdtInfo::_TextAdt) return text_index_scannable(a);
  if (root->is_relop() && tree.nargs == 2) {
    const Afunc_t* x = tree.args[0].func;
    const Afunc_t* y = tree.args[1].func;
    const bool attr_lit =
        x != nullptr && y != nullptr &&
        ((x->is_attref() && y->is_literal()) || (x->is_literal() && y->is_attref()));
    // Either operand order will do, so 5 > a qualifies like a < 5. An inequality does not, and a
    // catalog relation accepts equality alone.
    if (attr_lit) {
      if (is_catalog_relation(a->rel)) return root->type() == Afunc_t::EQ;
      return root->type() != Afunc_t::NE;
    }
  }
  // A catalog relation's indexes are read by equality only (their locking),
  // and a range is none.
  if (is_catalog_relation(a->rel)) return false;
  // Both bounds must be literals and the attribute must come first, as in a BETWEEN 1 AND 9.
  return root->type() == Afunc_t::BETWEEN && tree.nargs == 3 && tree.args[0].func != nullptr &&
         tree.args[0].func->is_attref() && tree.args[1].func != nullptr &&
         tree.args[1].func->is_literal() && tree.args[2].func != nullptr &&
         tree.args[2].func->is_literal();
}

// Accepts one shape, a _contains_word call compared for equality with a boolean literal, whichever
// side the literal is on. The literal's value is not looked at.
bool Apred_t::text_index_scannable(const Aattr_t*) const {
  const Afunc_t* root = tree.func;
  if (root == nullptr || root->type() != Afunc_t::EQ || tree.nargs != 2) return false;
  for (int i = 0; i < 2; ++i) {
    const Aptree_t& lit = tree.args[i];
    const Aptree_t& app = tree.args[1 - i];
    if (lit.func == nullptr || !lit.func->is_literal() ||
        static_cast<const Aliteral_t*>(lit.func)->adt_type().baseType() != AdtInfo::_BoolAdt)
      continue;
    // The cast yields null for a missing node as well as for another node type, so app.func needs
    // no test of its own.
    const auto* f = dynamic_cast<const Af_apply_t*>(app.func);
    if (f == nullptr || app.nargs != 2 || f->funcid() != AdtInfo::_contains_word) continue;
    const Afunc_t* x = app.args[0].func;
    const Afunc_t* y = app.args[1].func;
    // Tries the two arguments in both orders: an attribute with a string literal, or the literal
    // first.
    for (int k = 0; k < 2; ++k) {
      const Afunc_t* r = k == 0 ? x : y;
      const Afunc_t* l = k == 0 ? y : x;
      if (r != nullptr && l != nullptr && r->is_attref() && l->is_literal() &&
          static_cast<const Aliteral_t*>(l)->adt_type().baseType() == AdtInfo::_StringAdt)
        return true;
    }
  }
  return false;
}

// --- the graph ---

Aquery_t::~Aquery_t() {
  // The list holds heap-allocated trees, so the nodes go first and then the tree object itself.
  while (Aptree_t* t = target_list.PopFirstElement()) {
    t->delete_tree();
    delete t;
  }
  for (int i = 0; i < num_orderby && orderby_names != nullptr; ++i) delete[] orderby_names[i];
  // The sets hang off the elements and are freed before the arrays that hold the elements.
  for (int i = 0; i < num_rels; ++i) {
    drop(rels[i].attrs);
    drop(rels[i].selects);
    drop(rels[i].conn_rels);
  }
  delete[] rels;
  for (int i = 0; i < num_attrs; ++i) {
    drop(attrs[i].index_selects);
    drop(attrs[i].eq_attrs);
  }
  delete[] attrs;
  for (int i = 0; i < num_preds; ++i) preds[i].release();
  delete[] preds;
  // This array and orderby_attrs hold pointers into attrs, so the arrays are freed but not what
  // they point to.
  delete[] groupby_attrs;
  delete[] orderby_names;
  delete[] orderby_attrs;
  delete[] orderby_ascending;
  delete large_attrs;
  delete target_attrs;
  delete target_large_attrs;
}

// Compares the range variable, case included. For FROM t x the name X finds the relation and T
// does not.
Arel_t* Aquery_t::rel(const char* name) const {
  for (int i = 0; i < num_rels; ++i)
    if (std::strcmp(rels[i].name, name) == 0) return &rels[i];
  return nullptr;
}

Aattr_t* Aquery_t::attr(const Arel_t* r, const char* name) const {
  if (r == nullptr) return nullptr;
  for (int i = 0; i < num_attrs; ++i)
    if (attrs[i].rel != nullptr && attrs[i].rel->id == r->id &&
        std::strcmp(attrs[i].rec.name, name) == 0)
      return &attrs[i];
  return nullptr;
}

Aattr_t* Aquery_t::attr(const char* rel_name, const char* name) const {
  return attr(rel(rel_name), name);
}

Aattr_t* Aquery_t::attr(const char* name) const {
  Aattr_t* found = nullptr;
  for (int r = 0; r < num_rels; ++r)
    if (Aattr_t* a = attr(&rels[r], name)) {
      // A second relation with the same name makes the reference ambiguous, and the answer is null
      // rather than the first match.
      if (found != nullptr) return nullptr;
      found = a;
    }
  return found;
}

void Aquery_t::add_attr(Arel_t* r, const AttrRec& rec) {
  ACHECK(r != nullptr);
  // By the relation itself, not by its catalog name: two range variables
  // over one relation each keep their own attributes.
  if (attr(r, rec.name) != nullptr) return;
  // Grows by one element per call. Just id, rel and rec are carried over, since index_selects and
  // eq_attrs are not made until init.
  auto* grown = new (std::nothrow) Aattr_t[num_attrs + 1];
  ACHECK(grown != nullptr);
  for (int i = 0; i < num_attrs; ++i) {
    grown[i].id = attrs[i].id;
    grown[i].rel = attrs[i].rel;
    grown[i].rec = attrs[i].rec;
  }
  grown[num_attrs].id = num_attrs;
  grown[num_attrs].rel = r;
  grown[num_attrs].rec = rec;
  delete[] attrs;
  attrs = grown;
  ++num_attrs;
}

// The order of the steps matters, as each reads what earlier ones built. Names are bound before
// the classes are computed, the classes exist before update_sets takes closures, and duplicates
// are emptied before selections and connections are collected, so that an emptied predicate
// appears in none of them.
void Aquery_t::init() {
  ACHECK(current() == this);
  for (int i = 0; i < num_rels; ++i) rels[i].attrs = new_set<Aattr_t>();
  for (int i = 0; i < num_attrs; ++i) attrs[i].rel->attrs->Insert(&attrs[i]);
  for (int i = 0; i < num_preds; ++i) Areplace_relattrs(preds[i].tree);
  for (bool done = target_list.StartTraversal(); !done; done = target_list.Advance())
    Areplace_relattrs(*target_list.Element());
  compute_eqattrs();
  for (int i = 0; i < num_preds; ++i) preds[i].update_sets();
  if (Bswitch_value(Bswitch::keep_duplicate_preds) == 0) remove_duplicate_preds();
  compute_conn_rels();
  compute_rel_selects();
  compute_indexselects();
  compute_target_attrs();
  compute_simple_filescan_required();
  compute_orderby_attrs();
  compute_large_attrs();
}

void Aquery_t::compute_eqattrs() {
  for (int i = 0; i < num_attrs; ++i) {
    attrs[i].eq_attrs = new_set<Aattr_t>();
    attrs[i].eq_attrs->Insert(&attrs[i]);
  }
  for (int p = 0; p < num_preds; ++p) {
    Aattr_t* a = nullptr;
    Aattr_t* b = nullptr;
    // Equating two attributes of one relation, as in t.a = t.b, is a selection and merges nothing.
    if (!Ais_equijoin(preds[p].tree, a, b) || a->rel->id == b->rel->id) continue;
    a->eq_attrs->Union(*b->eq_attrs);
    // Walks a copy because the loop assigns to the set of each member, a's own among them.
    Aset_t<Aattr_t> merged(*a->eq_attrs);
    for (bool done = merged.StartTraversal(); !done; done = merged.Advance())
      *merged.CurrentElement()->eq_attrs = merged;
  }
}

// Of two equivalent predicates the one with the lower number is emptied and the later one
// survives. num_preds does not change.
void Aquery_t::remove_duplicate_preds() {
  for (int i = 0; i < num_preds; ++i) {
    // Equivalence goes by class, so t.a = u.a and u.a = r.r1 would look alike once their
    // attributes share one class. Emptying either would lose a join condition.
    if (preds[i].kind == Apred_t::EQUIJOIN) continue;
    for (int j = i + 1; j < num_preds; ++j)
      if (Ais_equivalent(preds[i].tree, preds[j].tree)) {
        preds[i].make_null();
        break;
      }
  }
}

// Repeats until a full pass changes nothing, because one pass can miss a link. With predicate 0
// over U and R and predicate 1 over T and U, T gains U in the first pass and R in the second. It
// ends because a set can only grow, up to all the relations.
void Aquery_t::compute_conn_rels() {
  for (int r = 0; r < num_rels; ++r) {
    rels[r].conn_rels = new_set<Arel_t>();
    rels[r].conn_rels->Insert(&rels[r]);
  }
  for (bool changed = true; changed;) {
    changed = false;
    for (int r = 0; r < num_rels; ++r)
      for (int p = 0; p < num_preds; ++p) {
        Aset_t<Arel_t> x = ASetIntersect(*preds[p].rels, *rels[r].conn_rels);
        // An empty intersection means the predicate does not touch the group, which also skips
        // emptied predicates; an equal one means its relations are already in.
        if (x.IsEmpty() || x.IsEqualTo(*preds[p].rels)) continue;
        rels[r].conn_rels->Union(*preds[p].rels);
        changed = true;
      }
  }
}

void Aquery_t::compute_rel_selects() {
  for (int r = 0; r < num_rels; ++r) rels[r].selects = new_set<Apred_t>();
  for (int p = 0; p < num_preds; ++p) {
    Apred_t& pred = preds[p];
    if (pred.kind == Apred_t::ATTR_SELECT) {
      // Goes through the closure, so with t.a = u.a the predicate t.a = 5 becomes a selection of
      // both T and U.
      Aset_t<Aattr_t> eq(*pred.eq_attrs);
      for (bool done = eq.StartTraversal(); !done; done = eq.Advance())
        eq.CurrentElement()->rel->selects->Insert(&pred);
    } else if (pred.kind == Apred_t::REL_SELECT || pred.kind == Apred_t::OID_SELECT) {
      if (Arel_t* first = pred.rels->FirstElement()) first->selects->Insert(&pred);
    }
  }
}

void Aquery_t::compute_indexselects() {
  for (int a = 0; a < num_attrs; ++a) {
    attrs[a].index_selects = new_set<Apred_t>();
    // An attribute without an index keeps an empty set, not a null one.
    if (attrs[a].rec.idx.type == IndexRec::NoIndex) continue;
    for (int p = 0; p < num_preds; ++p)
      if (preds[p].index_scannable(&attrs[a])) attrs[a].index_selects->Insert(&preds[p]);
  }
}

void Aquery_t::compute_target_attrs() {
  target_attrs = new_set<Aattr_t>();
  Aset_t<Arel_t> scratch;
  for (bool done = target_list.StartTraversal(); !done; done = target_list.Advance())
    Aupdate_sets(*target_list.Element(), scratch, *target_attrs);
}

void Aquery_t::compute_simple_filescan_required() {
  const bool no_groupby =
      groupby_attrs == nullptr || num_groupby == 0 || groupby_attrs[0] == nullptr;
  // SELECT * passes only when it is unordered and has a named result relation, so a plain SELECT *
  // FROM t gives 0 while SELECT a FROM t gives 1.
  const bool star_ok = select_star == 0 || (num_orderby == 0 && result_rel_name[0] != '\0');
  simple_filescan_required =
      num_rels <= 1 && num_preds == 0 && no_groupby && has_aggregates == 0 && star_ok ? 1 : 0;
}

void Aquery_t::compute_orderby_attrs() {
  if (num_orderby == 0) return;
  orderby_attrs = new (std::nothrow) Aattr_t*[num_orderby];
  ACHECK(orderby_attrs != nullptr);
  for (int i = 0; i < num_orderby; ++i) {
    orderby_attrs[i] = nullptr;
    // An empty target list, as SELECT * leaves it, means the name is looked up across all
    // relations. Otherwise the first plain column of that name in the list is taken and
    // expressions are passed over. An entry that finds nothing stays null.
    if (target_list.IsEmpty()) {
      orderby_attrs[i] = attr(orderby_names[i]);
      continue;
    }
    for (bool done = target_list.StartTraversal(); !done; done = target_list.Advance()) {
      const Afunc_t* f = target_list.Element()->func;
      if (f == nullptr || !f->is_attref()) continue;
      Aattr_t* a = static_cast<const Aattref_t*>(f)->attr();
      if (std::strcmp(a->rec.name, orderby_names[i]) == 0) {
        orderby_attrs[i] = a;
        break;
      }
    }
  }
}

void Aquery_t::compute_large_attrs() {
  large_attrs = new_set<Aattr_t>();
  target_large_attrs = new_set<Aattr_t>();
  for (bool done = target_list.StartTraversal(); !done; done = target_list.Advance())
    Alarge_attrs_used(*target_list.Element(), *target_large_attrs);
  // The target's large attributes are kept separately and also counted in the full set, to which
  // the predicates then add theirs.
  large_attrs->Union(*target_large_attrs);
  for (int p = 0; p < num_preds; ++p) Alarge_attrs_used(preds[p].tree, *large_attrs);
  uses_large_attrs = large_attrs->IsEmpty() ? 0 : 1;
}

// --- closures ---

Aset_t<Aattr_t> Aget_eq_closure(Aset_t<Aattr_t>& s) {
  Aset_t<Aattr_t> out;
  for (bool done = s.StartTraversal(); !done; done = s.Advance()) {
    const Aattr_t* a = s.CurrentElement();
    // Before compute_eqattrs has run an attribute has no class and stands for itself.
    if (a->eq_attrs != nullptr)
      out.Union(*a->eq_attrs);
    else
      out.Insert(s.CurrentElement());
  }
  return out;
}

Aset_t<Aattr_t> Aget_eq_closure(Aset_t<Apred_t>& s) {
  Aset_t<Aattr_t> out;
  for (bool done = s.StartTraversal(); !done; done = s.Advance())
    if (const Aset_t<Aattr_t>* eq = s.CurrentElement()->eq_attrs) out.Union(*eq);
  return out;
}

// Adds to out without clearing it, so results can be gathered over several calls.
void Alarge_attrs_used(Aset_t<Apred_t>& s, Aset_t<Aattr_t>& out) {
  for (bool done = s.StartTraversal(); !done; done = s.Advance())
    Alarge_attrs_used(s.CurrentElement()->tree, out);
}
