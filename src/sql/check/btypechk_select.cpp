// The checking of select lists: DISTINCT, the expansion of a star into the
// from list's attributes, the object-id columns FOR UPDATE needs, and the
// result columns an ORDER BY name finds.
#include <cstring>

#include "expr_catalog.h"
#include "sql/catalog/acat.h"
#include "sql/parse/bop.h"
#include "sql/parse/bsem_rec.h"
#include "sql/check/btypechk.h"

namespace {

// A checked attribute reference at line: attr of the from element's
// relation under the range variable var.
Bastnode_t attref(const Bastnode_t& element, const AttrRec& attr, const char* var, int line) {
  Bastnode_t n;
  n.re_init(Bastnode_t::k_expr, Bastnode_t::attref, 0, nullptr, line);
  Bsem_rec_t& sem = Bfresh_sem(n);
  sem.rel = element.sem->rel;
  sem.attr = attr;
  std::strncpy(sem.var_name, var, sizeof sem.var_name - 1);
  sem.type = attr.type;
  Bchecked_state().add_uniq_attr(&n);
  return n;
}

// list becomes a list node of its own kind and operator with the old list
// and item as its two arguments; flatten merges the chain once at the end.
void append(Bastnode_t& list, const Bastnode_t& item) {
  const Bastnode_t two[2] = {list, item};
  list.sem = nullptr;
  list.re_init(list.type, list.op, 2, two, list.line);
}

bool marker_is_distinct(const Bastnode_t& marker) { return marker.op == Bastnode_t::distinct; }

bool has_for_update(const Bparser_state_t& s) {
  return s.for_update_clause != nullptr && s.for_update_clause->op != Bastnode_t::empty;
}

}  // namespace

bool Bselect_star_op_t::is_distinct(Bastnode_t& n) const { return marker_is_distinct(n.args[0]); }

bool Bselect_list_op_t::is_distinct(Bastnode_t& n) const { return marker_is_distinct(n.args[1]); }

void Bselect_star_op_t::typechk(Bastnode_t& n) {
  Bparser_state_t& s = Bchecked_state();
  if (is_distinct(n)) s.select_distinct = 1;
  if (has_for_update(s)) {
    expandProjList(n);
    static_cast<Bselect_list_op_t*>(Bastnode_t::select_list)->add_oids_to_select_list(n);
  }
  s.select_clause_node = &n;
}

void Bselect_star_op_t::expandProjList(Bastnode_t& n) {
  const Bparser_state_t& s = Bchecked_state();
  Bastnode_t list;
  list.re_init(Bastnode_t::k_expr_list, Bastnode_t::expr_list, 0, nullptr, n.line);
  for (int k = 0; k < s.from_count; ++k) {
    const Bastnode_t& element = s.from_list[k];
    ExtentRec rel = element.sem->rel;
    for (int i = 0; i < rel.attrCnt; ++i) {
      AttrRec attr;
      // An attribute whose record cannot be read keeps its place, nameless.
      if (Acat_t::backend().nth_attribute(rel, i, attr) != 0) attr.name[0] = '\0';
      append(list, attref(element, attr, element.sem->var_name, n.line));
    }
  }
  list.flatten();
  const Bastnode_t two[2] = {list, n.args[0]};
  delete[] n.args;
  n.re_init(n.type, Bastnode_t::select_list, 2, two, n.line);
}

void Bselect_list_op_t::typechk(Bastnode_t& n) {
  Bparser_state_t& s = Bchecked_state();
  Bop_t::typechk(n);
  if (Bcheck_failed()) return;
  if (is_distinct(n)) s.select_distinct = 1;
  if (has_for_update(s)) {
    add_oids_to_select_list(n);
    if (Bcheck_failed()) return;
  }
  s.select_clause_node = &n;
}

void Bselect_list_op_t::add_oids_to_select_list(Bastnode_t& n) {
  const Bparser_state_t& s = Bchecked_state();
  Bastnode_t list = n.args[0];
  const Bastnode_t& names = *s.for_update_clause;
  for (int i = 0; i < names.nargs; ++i) {
    const char* var = names.args[i].int_text;
    for (int k = 0; k < s.from_count; ++k) {
      const Bastnode_t& element = s.from_list[k];
      if (std::strcmp(element.sem->var_name, var) != 0) continue;
      const AttrRec oid = Acat_t::attrid(element.sem->rel, ParserOidAttributeName);
      append(list, attref(element, oid, var, n.line));
    }
  }
  list.flatten();
  const Bastnode_t two[2] = {list, n.args[1]};
  delete[] n.args;
  n.re_init(n.type, n.op, 2, two, n.line);
}

int Bselect_star_op_t::contains_column(Bastnode_t&, const char* name,
                                       AdtInfo::AttrType& type) const {
  const Bparser_state_t& s = Bchecked_state();
  int found = 0;
  for (int k = 0; k < s.from_count; ++k) {
    const AttrRec a = Acat_t::attrid(s.from_list[k].sem->rel, name);
    if (a.name[0] == '\0') continue;
    ++found;
    type = a.type;
  }
  return found;
}

int Bselect_list_op_t::contains_column(Bastnode_t& n, const char* name,
                                       AdtInfo::AttrType& type) const {
  const Bastnode_t& list = n.args[0];
  int found = 0;
  for (int i = 0; i < list.nargs; ++i) {
    const Bastnode_t& e = list.args[i];
    if (e.op != Bastnode_t::attref || e.sem == nullptr || std::strcmp(e.sem->attr.name, name) != 0)
      continue;
    ++found;
    type = e.sem->type;
  }
  return found;
}
