// The checks of DELETE and UPDATE: the target relation looked up and made
// the statement's only range, an UPDATE's assigned values converted to
// their columns' types, the WHERE clause checked, and the statement's
// right asked of the current user. The query-graph builder reads what they
// leave: the target's record, the range and the assignment list.
#include <cstdio>

#include "kel_check.h"
#include "opt/acat.h"
#include "opt/bop.h"
#include "opt/bsem_rec.h"
#include "opt/btypechk.h"

namespace {

const char* text(const Bastnode_t& n) { return n.int_text != nullptr ? n.int_text : ""; }

// The catalog test, the lookup and the registration of the target: a fresh
// record on its name node, that node alone the statement's range, so that
// the statement's columns resolve against it. False with the error
// reported.
bool register_target(Bastnode_t& stmt, Bastnode_t& target) {
  if (!Acat_t::catalog_open()) {
    Breport(stmt.line, "No catalog is open");
    return false;
  }
  const ExtentRec r = Acat_t::relid(text(target));
  if (r.name[0] == '\0') {
    Breport(target.line, "relation '", text(target), "' not found");
    return false;
  }
  Bsem_rec_t& sem = Bfresh_sem(target);
  sem.rel = r;
  std::snprintf(sem.var_name, sizeof sem.var_name, "%s", text(target));
  Bparser_state_t& s = Bchecked_state();
  s.from_list = &target;
  s.from_count = 1;
  return true;
}

// Asked also under relaxed security: a statement run on another's behalf
// still needs the right to change the relation.
void ask_privilege(const Bastnode_t& stmt, const char* rel, ePrivilegeType p, const char* failure,
                   const char* refusal) {
  bool has = false;
  if (Acat_t::current_user_has_privilege(rel, p, has) != 0)
    Breport(stmt.line, failure, rel, "'");
  else if (!has)
    Breport(stmt.line, refusal, rel, "'");
}

}  // namespace

void Bdelete_stmt_op_t::typechk(Bastnode_t& n) {
  // The grammar gives a DELETE its relation and its WHERE clause.
  ACHECK(n.nargs == 2);
  Bastnode_t& target = n.args[0];
  if (!register_target(n, target)) return;
  Bastnode_t& where = where_clause(n);
  where.op->typechk(where);
  if (Bcheck_failed()) return;
  ask_privilege(n, target.sem->rel.name, ePrivilegeType::_DELETE,
                "Security check failure on DELETE from relation '",
                "No permission to DELETE from relation '");
}

void Bupdate_stmt_op_t::typechk(Bastnode_t& n) {
  // The grammar gives an UPDATE its relation, assignments and WHERE clause.
  ACHECK(n.nargs == 3);
  Bastnode_t& target = n.args[0];
  if (!register_target(n, target)) return;
  Bparser_state_t& s = Bchecked_state();
  Bastnode_t& list = n.args[1];
  s.update_assignments = &list;
  list.op->typechk(list);
  if (Bcheck_failed()) return;
  const ExtentRec& rel = target.sem->rel;
  for (int i = 0; i < list.nargs; ++i) {
    Bastnode_t& a = list.args[i];
    Bastnode_t& col = a.args[0];
    const char* name = col.nargs > 0 ? text(col.args[0]) : text(col);
    const AttrRec attr = Acat_t::attrid(rel, name);
    if (attr.name[0] == '\0') {
      Breport(col.line, "attribute '", name, "' not found in relation '", rel.name, "'");
      return;
    }
    Bsem_rec_t& c = Bfresh_sem(col);
    c.attr = attr;
    c.type = attr.type;
    if (resolveTypes(c.type, a.args[1]) != 1) return;
  }
  Bastnode_t& where = where_clause(n);
  where.op->typechk(where);
  if (Bcheck_failed()) return;
  ask_privilege(n, rel.name, ePrivilegeType::UPDATE,
                "Security check failure on UPDATE the relation '",
                "No permission to UPDATE the relation '");
}
