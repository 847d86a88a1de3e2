// Views, derived tables and scalar sub-queries, read while the statement
// that names them is checked: each runs as a nested statement of the same
// session and transaction, a view or a derived table into a fresh
// temporary relation that takes its place in the from list, a scalar
// sub-query into the literal of its one value. The temporary relations go
// in the statement's list, which the query driver drops.
#include <iostream>
#include <memory>
#include <sstream>
#include <string>

#include "attr_pred_expr.h"
#include "base_adt.h"
#include "client_desc.h"
#include "error_manager.h"
#include "sql/catalog/acat.h"
#include "sql/driver/bexecute.h"
#include "sql/parse/bop.h"
#include "sql/parse/bsem_rec.h"
#include "sql/check/btypechk.h"
#include "sql/parse/parser_commands.h"
#include "sql/driver/query.h"
#include "tuple.h"

namespace {

// ": " and the first line of what the failed nested statement explained,
// so that the outer message says why; empty when it explained nothing.
std::string nested_reason() {
  BaseErrorManager* em = BaseErrorManager::MyErrorManager();
  if (em == nullptr) return "";
  std::string why = em->GetExplanation();
  if (why.empty()) why = em->GetInternalErrorString();
  const size_t end = why.find('\n');
  if (end != std::string::npos) why.resize(end);
  return why.empty() ? "" : ": " + why;
}

// Runs text as a nested statement; 0 or its error, with result (when given)
// the name of its result relation.
// A failure of the storage manager or of a data server (a deadlock among
// them) is kept for the statement around it, which fails as that failure.
int run_nested(const std::string& text, bool relax, std::string* result = nullptr) {
  Query q(text.c_str(), relax);
  const int rc = q.Execute();
  if (rc == 0 && result != nullptr) *result = q.GetResultFileName();
  Bparser_state_t& outer = Bchecked_state();
  BaseErrorManager* em = BaseErrorManager::MyErrorManager();
  if ((rc == tarvSM_ERROR || rc == tarvLOCAL_SERVER_ERR) && outer.nested_failure == 0 &&
      em != nullptr) {
    outer.nested_failure = rc;
    outer.nested_errors = em->Save();
  }
  return rc;
}

bool security_relaxed() {
  ClientDesc* d = Bsession_desc();
  return d != nullptr && d->qprocGlobVars != nullptr && d->qprocGlobVars->relax_security != 0;
}

std::string unparsed(Bastnode_t& query) {
  std::ostringstream out;
  query.op->unparse(query, out);
  return out.str();
}

std::string quoted_name(const char* name) {
  std::ostringstream out;
  Bop_t::unparse_name(name, out);
  return out.str();
}

// A fresh temporary relation name into name; false when the catalog gives
// none (its error recorded).
bool temporary_name(char (&name)[Bsem_rec_t::name_size]) {
  return Acat_t::temporary_name(name, static_cast<int>(sizeof name)) == 0 && name[0] != '\0';
}

// The node becomes the range variable var over relation rel and is checked
// as one (the rewrite of a view and of a derived table).
void rewrite_as_rel_var(Bastnode_t& n, const char* rel, const char* var) {
  const std::string r = rel;
  const std::string v = var;
  for (int i = 0; i < n.nargs; ++i) n.args[i].delete_tree();
  n.shallow_delete();
  n.sem = nullptr;
  Bastnode_t ids[2];
  ids[0].re_init(Bastnode_t::k_ident, Bastnode_t::identifier, 0, nullptr, n.line);
  ids[0].set_text(r.c_str(), r.c_str());
  ids[1].re_init(Bastnode_t::k_ident, Bastnode_t::identifier, 0, nullptr, n.line);
  ids[1].set_text(v.c_str(), v.c_str());
  n.re_init(Bastnode_t::k_from_element, Bastnode_t::rel_var, 2, ids, n.line);
  n.op->typechk(n);
  if (Bcheck_failed()) Breport(n.line, "Internal KEL error");
}

struct AdtDeleter {
  void operator()(baseAdt* v) const { delete v; }
};

}  // namespace

void Bmaterialize_view(Bastnode_t& n) {
  const std::string view = n.args[0].int_text;
  const std::string var = n.sem->var_name;
  if (!security_relaxed()) {
    bool has = false;
    if (Acat_t::current_user_has_privilege(view.c_str(), ePrivilegeType::SELECT, has) != 0) {
      Breport(n.line, "Security check failure on SELECT from view '", view, "'");
      return;
    }
    if (!has) {
      Breport(n.line, "No permissions to SELECT from view '", view, "'");
      return;
    }
  }
  // The relation record said "view"; the catalog's own answer confirms it,
  // and a lookup that fails is reported, never taken for a table.
  bool is_view = false;
  if (Acat_t::is_view(view.c_str(), is_view) != 0) {
    Breport(n.line, "View materailization failed for '", view, "'", nested_reason());
    return;
  }
  std::string source;
  if (!is_view || Acat_t::view_source(view.c_str(), source) != 0) {
    Breport(n.line, "View materailization failed for '", view, "'", nested_reason());
    return;
  }
  char tmp[Bsem_rec_t::name_size] = {};
  if (!temporary_name(tmp) || Acat_t::create_rel_as(tmp, view.c_str(), true) != 0) {
    Breport(n.line, "View materailization failed for '", view, "'", nested_reason());
    return;
  }
  Bchecked_state().temporaries.emplace_back(tmp);
  // The view's own relations are read with security relaxed: only the view
  // itself is asked for the SELECT right.
  if (run_nested("insert into " + quoted_name(tmp) + " " + source, true) != 0) {
    Breport(n.line, "View materailization failed for '", view, "'", nested_reason());
    return;
  }
  if (Acat_t::relid(tmp).name[0] == '\0') {
    Breport(n.line, "View materialization failed for '", view, "'");
    return;
  }
  rewrite_as_rel_var(n, tmp, var.c_str());
}

namespace {

void derived_table(Bastnode_t& n) {
  const std::string name = n.args[1].int_text != nullptr ? n.args[1].int_text : "";
  char tmp[Bsem_rec_t::name_size] = {};
  if (!temporary_name(tmp)) {
    Breport(n.line, "Query execution failed for table expression '", name, "'", nested_reason());
    return;
  }
  std::ostringstream text;
  text << "CREATE TABLE " << quoted_name(tmp);
  const Bastnode_t& cols = n.args[2];
  if (cols.nargs > 0) {
    text << " (";
    for (int i = 0; i < cols.nargs; ++i) {
      if (i > 0) text << ", ";
      const Bastnode_t& c = cols.args[i];
      Bop_t::unparse_name(c.nargs > 0 ? c.args[0].int_text : c.int_text, text);
    }
    text << ')';
  }
  text << " AS \n" << unparsed(n.args[0]);
  if (run_nested(text.str(), false) != 0) {
    Breport(n.line, "Query execution failed for table expression '", name, "'", nested_reason());
    return;
  }
  Bchecked_state().temporaries.emplace_back(tmp);
  if (Acat_t::relid(tmp).name[0] == '\0') {
    Breport(n.line, "Sub-query execution failed for '", name, "'");
    return;
  }
  rewrite_as_rel_var(n, tmp, name.c_str());
}

void scalar_sub_query(Bastnode_t& n) {
  const std::string text = unparsed(n.args[0]);
  std::cout << "The inner query is <" << text << ">" << std::endl;
  std::string result;
  if (run_nested(text, false, &result) != 0) {
    Breport(n.line, "Query execution failed for scalar sub-query expression", nested_reason());
    return;
  }
  if (result.empty()) {
    Breport(n.line, "No result produced by scalar sub-query expression");
    return;
  }
  Bchecked_state().temporaries.push_back(result);
  Tuple first;
  int count = 0;
  if (Acat_t::fetch_first_tuple(result.c_str(), first, count) != 0) {
    Breport(n.line, "Error fetching tuples of scalar sub-query expression");
    return;
  }
  if (count == 0) {
    Breport(n.line, "No tuples produced by scalar sub-query expression");
    return;
  }
  if (count > 1) {
    Breport(n.line, "Multiple tuples produced by scalar sub-query expression");
    return;
  }
  ExtentRec rel = Acat_t::relid(result.c_str());
  if (rel.attrCnt == 0) {
    Breport(n.line, "Scalar sub-query expression produced zero columns");
    return;
  }
  if (rel.attrCnt > 1) {
    Breport(n.line, "Scalar sub-query expression produced multiple columns");
    return;
  }
  AttrRec attr;
  std::unique_ptr<baseAdt, AdtDeleter> value;
  if (Acat_t::backend().nth_attribute(rel, 0, attr) == 0)
    value.reset(Acat_t::adt_instance(attr.type));
  const AttrPredExpr at(attr.offset, attr.length, attr.attrId, attr.length == -1, true);
  if (value == nullptr || first.getAttribute(value.get(), at, false) != 0) {
    Breport(n.line, "Couldn't extract column from scalar sub-query expression");
    return;
  }
  n.rewrite_as_literal(value.release(), attr.type);
}

}  // namespace

void Btable_expression_op_t::typechk(Bastnode_t& n) {
  if (n.type == Bastnode_t::k_from_element && n.nargs == 3)
    derived_table(n);
  else if (n.type == Bastnode_t::k_expr && n.nargs == 1)
    scalar_sub_query(n);
  else
    Breport(n.line, "Improper use of table expression");
}
