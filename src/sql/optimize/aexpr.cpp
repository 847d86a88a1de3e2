// The graph's node classes and the walks of whole trees the query graph, the
// selectivity and the cost model rely on. The walks recurse: trees reaching
// the optimizer are within kMaxTreeDepth (the checker and the plan reader
// refuse deeper ones), which a session thread's stack takes.
#include "sql/optimize/aexpr.h"

#include <algorithm>
#include <cstring>
#include <istream>
#include <new>
#include <string>

#include "base_adt.h"
#include "expr_catalog.h"
#include "kel_check.h"
#include "sql/catalog/acat.h"
#include "plan_token.h"
#include "quoted_string.h"
#include "save_error.h"

namespace {

// Takes null as empty text and keeps at most 79 characters, so the terminator fits. The field must
// have kNameSize bytes.
void copy_bounded(char* field, const char* text) {
  const char* t = text != nullptr ? text : "";
  const size_t n = std::min(std::strlen(t), static_cast<size_t>(Aoidref_t::kNameSize - 1));
  std::memcpy(field, t, n);
  field[n] = '\0';
}

// Compares only the prefix, so a longer name that begins with the object-id name counts too.
bool starts_with_oid(const char* name) {
  return std::strncmp(name, ParserOidAttributeName, std::strlen(ParserOidAttributeName)) == 0;
}

// Null for an empty node or one of another type. The type tag is what makes the downcast valid, so
// callers need test the result only.
const Aattref_t* as_attref(const Aptree_t& t) {
  return t.func != nullptr && t.func->type() == Afunc_t::ATTREF
             ? static_cast<const Aattref_t*>(t.func)
             : nullptr;
}

}  // namespace

// --- Aoidref_t ---

Aoidref_t::Aoidref_t(Arel_t* rel, const char* oid) : Afunc_t(OIDREF), _rel(rel) {
  // Without a relation the name stays empty, as the member initializer left it.
  if (rel != nullptr) copy_bounded(_relname, rel->extent.name);
  copy_bounded(_oid, oid);
}

Aoidref_t::Aoidref_t(const char* rel_name, const char* oid) : Afunc_t(OIDREF) {
  copy_bounded(_relname, rel_name);
  copy_bounded(_oid, oid);
  const Aquery_t* q = Aquery_t::current();
  // A name the graph does not know leaves the relation null while its text is kept in _relname.
  _rel = q != nullptr && rel_name != nullptr ? q->rel(rel_name) : nullptr;
}

Afunc_t* Aoidref_t::duplicate() const {
  // Copies both texts but shares the relation pointer, so the copy belongs to the same graph as
  // the original.
  auto* p = new (std::nothrow) Aoidref_t(*this);
  ACHECK(p != nullptr);
  return p;
}

int Aoidref_t::read_head(std::istream& in, int&, const Aread_names_t&, long& count) {
  count = 0;
  if (const int rc = getWholePlanToken(in, _relname, false))
    return traceError(rc, __FILE_NAME__, __LINE__);
  const Aquery_t* q = Aquery_t::current();
  // An unresolved name is not an error here: the node is read on with a null relation.
  _rel = q != nullptr ? q->rel(_relname) : nullptr;
  in >> std::ws;
  std::string text;
  if (const int rc = readQuotedString(in, text, '\''))
    return traceError(rc, __FILE_NAME__, __LINE__);
  // A text the end cut off, or one longer than the field, is never cut and
  // taken for another object id.
  if (in.fail() || text.size() >= sizeof _oid || text.find('\0') != std::string::npos)
    return saveError(tarvCORRUPT_ASCII_PLAN, __FILE_NAME__, __LINE__);
  // The check above leaves at most 79 characters and no embedded zero, so the text and its
  // terminator fit the field whole.
  std::memcpy(_oid, text.c_str(), text.size() + 1);
  return 0;
}

int Aoidref_t::write_head(std::ostream& out, const Aptree_t&, int& count, arg_layout&) const {
  count = 0;
  if (_rel != nullptr) {
    // Writes the relation's name in the graph, the one read_head looks up, and not _relname, which
    // the first constructor fills with the catalog name.
    if (const int rc = writePlanToken(out, _rel->name, false, '"')) return rc;
    out << ' ';
  }
  return writePlanToken(out, _oid, true, '\'');
}

// --- Aattref_t ---

Aattref_t::Aattref_t(Aattr_t* a) : Afunc_t(ATTREF), _attr(a) {
  // Must come before the next line reads through the pointer. The other methods rely on it and use
  // _attr untested.
  ACHECK(a != nullptr);
  set_return_type(a->rec.type);
}

Afunc_t* Aattref_t::duplicate() const {
  auto* p = new (std::nothrow) Aattref_t(*this);
  ACHECK(p != nullptr);
  return p;
}

bool Aattref_t::is_oidref() const { return starts_with_oid(_attr->rec.name); }

int Aattref_t::write_head(std::ostream& out, const Aptree_t&, int& count, arg_layout&) const {
  count = 0;
  if (const int rc = writePlanToken(out, _attr->rec.name, false, '"')) return rc;
  out << " relation ";
  // An attribute without a relation still writes an empty quoted name, so the token after
  // "relation" is there in either case.
  return writePlanToken(out, _attr->rel != nullptr ? _attr->rel->name : "", false, '"');
}

namespace {
// The cast picks the constructor: a bare nullptr would fit both the relation and the name
// overload. The node starts blank, and read_head fills it.
Afunc_t* make_oid_node() { return new (std::nothrow) Aoidref_t(static_cast<Arel_t*>(nullptr), ""); }
}  // namespace

void Ainstall_oid_reader() { Aset_oid_node_maker(&make_oid_node); }

// --- equivalence ---

namespace {

// Compares two nodes without their arguments. Equal type tags are established first, which the
// static casts below depend on.
bool nodes_equivalent(const Afunc_t* a, const Afunc_t* b) {
  if (a == nullptr || b == nullptr) return a == b;
  if (a->type() != b->type()) return false;
  switch (a->type()) {
    case Afunc_t::ATTREF: {
      const Aattr_t* x = static_cast<const Aattref_t*>(a)->attr();
      const Aattr_t* y = static_cast<const Aattref_t*>(b)->attr();
      if (x == nullptr || y == nullptr) return false;
      // Different attributes match when y is in x's equivalence set. With A and B in one set, A <
      // 5 and B < 5 are therefore equivalent trees. Without a set only the same attribute matches.
      return x->eq_attrs != nullptr ? x->eq_attrs->HasElement(y) : x == y;
    }
    case Afunc_t::OIDREF: {
      const auto* x = static_cast<const Aoidref_t*>(a);
      const auto* y = static_cast<const Aoidref_t*>(b);
      // Here -1 stands for no relation, so two tests without one match if their object-id texts
      // do.
      const int xr = x->rel() != nullptr ? x->rel()->id : -1;
      const int yr = y->rel() != nullptr ? y->rel()->id : -1;
      return xr == yr && std::strcmp(x->oidstr(), y->oidstr()) == 0;
    }
    case Afunc_t::LITERAL: {
      const auto* x = static_cast<const Aliteral_t*>(a);
      const auto* y = static_cast<const Aliteral_t*>(b);
      // Base types are compared before values, so an INT literal never matches a REAL one, and
      // equal() sees only values of one base type.
      if (x->adt_type().baseType() != y->adt_type().baseType()) return false;
      if (x->adt() == nullptr || y->adt() == nullptr) return x->adt() == y->adt();
      return x->adt()->equal(*y->adt());
    }
    case Afunc_t::ATTRIBUTE: {
      const auto* x = static_cast<const Arelattr_t*>(a);
      const auto* y = static_cast<const Arelattr_t*>(b);
      return std::strcmp(x->relname(), y->relname()) == 0 &&
             std::strcmp(x->attrname(), y->attrname()) == 0 &&
             std::strcmp(x->suffix(), y->suffix()) == 0;
    }
    default:
      break;
  }
  // One type tag can cover many functions, so the function ids decide. Nodes without ids match by
  // their type alone.
  const auto* x = dynamic_cast<const Afunc_id_t*>(a);
  const auto* y = dynamic_cast<const Afunc_id_t*>(b);
  if (x != nullptr && y != nullptr) return x->funcid() == y->funcid();
  return true;
}

}  // namespace

// Arguments are compared by position, so A = 1 and 1 = A are not equivalent.
bool Ais_equivalent(const Aptree_t& a, const Aptree_t& b) {
  if (!nodes_equivalent(a.func, b.func)) return false;
  // A negative argument count is taken as zero, so it matches a node with no arguments.
  const int na = a.nargs > 0 ? a.nargs : 0;
  const int nb = b.nargs > 0 ? b.nargs : 0;
  if (na != nb) return false;
  for (int i = 0; i < na; ++i)
    if (!Ais_equivalent(a.args[i], b.args[i])) return false;
  return true;
}

// --- classification ---

bool Ais_equijoin(const Aptree_t& t, Aattr_t*& a, Aattr_t*& b) {
  // a and b are set only when the result is true. Their relations are not compared, so T.A = T.B
  // passes as well.
  if (t.func == nullptr || t.func->type() != Afunc_t::EQ || t.nargs < 2) return false;
  const Aattref_t* x = as_attref(t.args[0]);
  const Aattref_t* y = as_attref(t.args[1]);
  if (x == nullptr || y == nullptr) return false;
  a = x->attr();
  b = y->attr();
  return true;
}

bool Ais_spatialjoin(const Aptree_t& t, Aattr_t*& a, Aattr_t*& b) {
  if (t.func == nullptr || !t.func->is_relop() || t.nargs < 2) return false;
  const Aattref_t* x = as_attref(t.args[0]);
  const Aattref_t* y = as_attref(t.args[1]);
  if (x == nullptr || y == nullptr) return false;
  // Only the left operand's type is tested. Any comparison operator will do, unlike in
  // Ais_equijoin.
  if (!tarvAdtInfo.isSpatialAttr(x->return_type(t.args[0]))) return false;
  a = x->attr();
  b = y->attr();
  return true;
}

bool Ais_oid_lookup(const Aptree_t& t) {
  if (t.func == nullptr || t.func->type() != Afunc_t::EQ || t.nargs < 2) return false;
  // The first round tries the attribute on the left, the second on the right. It looks for
  // ATTRIBUTE nodes, so a tree that Areplace_relattrs has already bound gives false.
  for (int i = 0; i < 2; ++i) {
    const Afunc_t* f = t.args[i].func;
    const Afunc_t* g = t.args[1 - i].func;
    if (f != nullptr && g != nullptr && f->type() == Afunc_t::ATTRIBUTE &&
        g->type() == Afunc_t::LITERAL && f->is_oidref())
      return true;
  }
  return false;
}

// --- collection and binding ---

void Aupdate_sets(const Aptree_t& t, Aset_t<Arel_t>& rels, Aset_t<Aattr_t>& attrs) {
  // Adds to the sets without emptying them, so a caller can gather several trees into one pair of
  // sets.
  if (const Aattref_t* r = as_attref(t)) {
    attrs.Insert(r->attr());
    if (r->attr()->rel != nullptr) rels.Insert(r->attr()->rel);
    return;
  }
  if (t.func != nullptr && t.func->type() == Afunc_t::OIDREF) {
    if (Arel_t* rel = static_cast<const Aoidref_t*>(t.func)->rel()) rels.Insert(rel);
    return;
  }
  for (int i = 0; i < t.nargs; ++i) Aupdate_sets(t.args[i], rels, attrs);
}

void Alarge_attrs_used(const Aptree_t& t, Aset_t<Aattr_t>& large) {
  if (const Aattref_t* r = as_attref(t)) {
    if (Acat_t::is_large(r->attr()->rec.type)) large.Insert(r->attr());
    return;
  }
  for (int i = 0; i < t.nargs; ++i) Alarge_attrs_used(t.args[i], large);
}

void Areplace_relattrs(Aptree_t& t) {
  if (t.func != nullptr && t.func->type() == Afunc_t::ATTRIBUTE) {
    const auto* ra = static_cast<const Arelattr_t*>(t.func);
    const Aquery_t* q = Aquery_t::current();
    ACHECK(q != nullptr);
    Aattr_t* a = q->attr(ra->relname(), ra->attrname());
    // The conversion enters every attribute a tree names into the graph.
    ACHECK(a != nullptr);
    auto* ref = new (std::nothrow) Aattref_t(a);
    ACHECK(ref != nullptr);
    // The old node goes only after the lookup, because ra and the names passed to it live inside
    // that node.
    delete t.func;
    t.func = ref;
    return;
  }
  for (int i = 0; i < t.nargs; ++i) Areplace_relattrs(t.args[i]);
}

// --- instructions ---

double Acpu_instrs(const Aptree_t& t, const Alognode_t* node) {
  if (t.func == nullptr) return 0;
  double sum = 0;
  // Leaves return here, before the arguments are walked. The second switch adds an operator's own
  // charge to the sum of its arguments.
  switch (t.func->type()) {
    case Afunc_t::LITERAL:
      return 0;
    case Afunc_t::OIDREF:
      return 10;
    case Afunc_t::ATTREF:
      return tarvAdtInfo.isSpatialAttr(static_cast<const Aattref_t*>(t.func)->attr()->rec.type)
                 ? 200
                 : 20;
    default:
      break;
  }
  // Every argument is charged in full, so AND and OR get no discount for operands that evaluation
  // might skip.
  for (int i = 0; i < t.nargs; ++i) sum += Acpu_instrs(t.args[i], node);
  switch (t.func->type()) {
    case Afunc_t::NOT:
      return sum + 1;
    case Afunc_t::AND:
    case Afunc_t::OR:
      return sum + 5;
    case Afunc_t::BETWEEN:
    case Afunc_t::NOT_BETWEEN:
      return sum + 20;
    case Afunc_t::ISNULL:
    case Afunc_t::NOTNULL:
      return sum + 10;
    // For A + 1 on a plain attribute this gives 20 + 0 + 300 = 320.
    case Afunc_t::FUNC_APPLY:
      return sum + 300;
    case Afunc_t::OVERLAPS:
    case Afunc_t::NOT_OVERLAPS:
      // The class decides: the reader makes the overlap tests as order
      // comparisons, which cost as such.
      return dynamic_cast<const Aovlp_t*>(t.func) != nullptr ? sum + 50 : sum + 10;
    default:
      // A comparison such as N < 5 on a plain attribute comes to 20 + 0 + 10 = 30. Other node
      // types add nothing of their own.
      return t.func->is_relop() ? sum + 10 : sum;
  }
}

// An empty set costs 0. A single predicate N < 5 costs 30 + 5 = 35.
double Acpu_instrs(Aset_t<Apred_t>& s, const Alognode_t* node) {
  double sum = 0;
  for (bool done = s.StartTraversal(); !done; done = s.Advance())
    sum += Acpu_instrs(s.CurrentElement()->tree, node) + 5;
  return sum;
}

double Acpu_instrs_for_comparison(const Aattr_t* a) {
  // A null attribute is charged like a plain one.
  return a != nullptr && tarvAdtInfo.isSpatialAttr(a->rec.type) ? 1000 : 20;
}
