// The execution of the checked statements that change a relation's data:
// LOAD TABLE, carried out by the facade's load plans; INSERT ... VALUES,
// written as one INSERTVALUES node whose projection gives each attribute,
// by position, the value the check made of its type; UPDATE, INSERT ...
// SELECT and CREATE TABLE ... AS, planned by the optimizer with their
// relation as the plan's target.
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "error.h"
#include "sql/catalog/acat.h"
#include "sql/optimize/aconvert.h"
#include "sql/driver/bexecute.h"
#include "sql/parse/bop.h"
#include "sql/plan/aplan_writer.h"
#include "client_desc.h"
#include "sql/optimize/aquery.h"
#include "sql/parse/bsem_rec.h"
#include "sql/parse/parser_commands.h"
#include "sql/parse/parser_state.h"
#include "proj_list.h"
#include "save_error.h"

namespace {

const char* text(const Bastnode_t& n) { return n.int_text != nullptr ? n.int_text : ""; }
const char* file_name(const Bastnode_t& n) { return n.nargs > 0 ? text(n.args[0]) : text(n); }

int traced(int rc, int line) { return rc != 0 ? traceError(rc, __FILE_NAME__, line) : 0; }

// The statement's query globals, which the driver installed.
Aglob_vars_t* globals() {
  ClientDesc* d = Bsession_desc();
  return d != nullptr ? d->qprocGlobVars : nullptr;
}

// Names rel as the relation the statement's plan writes into: 0, or a
// failure recorded when the driver left no graph.
int set_target(const char* rel) {
  Aglob_vars_t* g = globals();
  auto* q = g != nullptr ? static_cast<Aquery_t*>(g->query) : nullptr;
  if (q == nullptr) {
    IntError(tarvFAILURE) << "a statement is planned on the session thread of its driver "
                          << ELoc(__FILE_NAME__, __LINE__);
    return tarvFAILURE;
  }
  std::snprintf(q->result_rel_name, sizeof q->result_rel_name, "%s", rel);
  return 0;
}

// An insert names no result relation, whatever its query stored.
void drop_result_name() {
  Aglob_vars_t* g = globals();
  auto* s = g != nullptr ? static_cast<Bparser_state_t*>(g->parser_state) : nullptr;
  if (s != nullptr) s->result_name[0] = '\0';
}

// The query of an insert run into rel.
int insert_into(const char* rel, Bastnode_t& query) {
  int rc = set_target(rel);
  if (rc == 0) rc = query.op->execute(query);
  drop_result_name();
  return traced(rc, __LINE__);
}

}  // namespace

int Bload_table_op_t::execute(Bastnode_t& n) {
  const Bastnode_t& list = n.args[1];
  std::vector<const char*> files;
  files.reserve(static_cast<size_t>(list.nargs));
  for (int i = 0; i < list.nargs; ++i) files.push_back(file_name(list.args[i]));
  return traced(Acat_t::load_rel(text(n.args[0]), list.nargs, files.data()), __LINE__);
}

int Binsert_values_op_t::execute(Bastnode_t& n) {
  Bastnode_t& rel = n.args[0];
  Bastnode_t& values = n.args[2];
  // The check attached the target's record and made the counts equal.
  if (rel.sem == nullptr || values.nargs != rel.sem->rel.attrCnt) {
    Error(tarvFAILURE) << "INSERT ... VALUES executed unchecked " << ELoc(__FILE_NAME__, __LINE__);
    return tarvFAILURE;
  }
  ExtentRec target = rel.sem->rel;
  ProjList proj;
  proj.initialize(values.nargs);
  for (int i = 0; i < values.nargs; ++i) {
    AttrRec a;
    if (int e = Acat_t::backend().nth_attribute(target, i, a)) return traced(e, __LINE__);
    auto* tree = new Aptree_t(Aast_to_ptree(values.args[i]));
    if (int e = proj.put(a.name, tree, "$NULL")) return traced(e, __LINE__);
  }
  if (!Acat_t::is_plan_token(target.name))
    return saveError(tarvCORRUPT_ASCII_PLAN, __FILE_NAME__, __LINE__);
  std::ostringstream plan;
  plan << "insertvalues " << target.name << '\n';
  ExtentRec none = nullExtRec;
  if (int e = proj.write(plan, target, none)) return traced(e, __LINE__);
  plan << '\n';
  return traced(Acat_t::backend().run_simple_plan(plan.str().c_str()), __LINE__);
}

int Bexecute_update(Bastnode_t& n) {
  if (int e = set_target(text(n.args[0]))) return traced(e, __LINE__);
  return Bexecute_optimizable(n);
}

int Binsert_query_op_t::execute(Bastnode_t& n) { return insert_into(text(n.args[0]), query_node(n)); }

std::vector<AttrDesc> Bquery_stmt_op_t::column_descriptions(Bastnode_t& n,
                                                            const Bastnode_t& names) const {
  std::vector<AttrDesc> attrs(static_cast<size_t>(names.nargs));
  for (int i = 0; i < names.nargs; ++i) {
    AttrDesc& a = attrs[static_cast<size_t>(i)];
    const Bastnode_t& col = names.args[i];
    std::snprintf(a.name, sizeof a.name, "%s", col.nargs > 0 ? text(col.args[0]) : text(col));
    a.type = nth_target_expr_type(n, i);
    a.length = a.type.isValid() ? a.type.getSize() : -1;
    a.isNotNull = false;
  }
  return attrs;
}

int Bcreate_table_as_op_t::execute(Bastnode_t& n) {
  Bastnode_t& query = query_node(n);
  auto* q = dynamic_cast<Bquery_stmt_op_t*>(query.op);
  const Bastnode_t& columns = n.args[1];
  if (q == nullptr || columns.nargs != q->num_target_exprs(query)) {
    Error(tarvFAILURE) << "CREATE TABLE ... AS executed unchecked " << ELoc(__FILE_NAME__, __LINE__);
    return tarvFAILURE;
  }
  const std::vector<AttrDesc> attrs = q->column_descriptions(query, columns);
  const char* rel = text(n.args[0]);
  // A derived table's relation has a temporary name, which the catalog
  // takes only for a temporary relation.
  if (int e = Acat_t::create_rel(rel, columns.nargs, attrs.data(), Acat_t::is_temporary_name(rel),
                                 nullptr, 0, nullptr, nullptr))
    return traced(e, __LINE__);
  const int rc = insert_into(rel, query);
  if (rc != 0) {
    // The relation goes with the query that was to fill it, also when the
    // client's own transaction outlives the statement.
    (void)traced(Acat_t::drop_rel(rel), __LINE__);
  }
  return rc;
}
