// For the optimizer's tests of UPDATE and DELETE until the checker takes
// them: a parsed UPDATE or DELETE bound the way its check leaves it (the
// target relation's record on its name node, that node alone as the
// statement's range, the assignments' column records, every value
// converted to its column's type, the WHERE clause checked), built from
// the checker's own expression checks; then converted into a query graph.
// No privilege is asked: the conversion reads none.
#pragma once

#include <cstdio>
#include <functional>
#include <string>

#include "sql/check/testing/check_fixture.h"
#include "client_desc.h"
#include "sql/catalog/acat.h"
#include "sql/optimize/aconvert.h"
#include "sql/optimize/aquery.h"
#include "sql/parse/bop.h"
#include "sql/parse/bsem_rec.h"
#include "sql/check/btypechk.h"
#include "sql/parse/parser_state.h"
#include "session_fakes.h"

namespace change_testing {

// Binds the DELETE or UPDATE stmt of the installed parser state s; an error
// is left in s's error stream as the checks leave theirs.
inline void bind_change(Bparser_state_t& s, Bastnode_t& stmt) {
  const bool update = stmt.op == Bastnode_t::update_stmt;
  Bastnode_t& target = stmt.args[0];
  Bsem_rec_t& rel = Bfresh_sem(target);
  rel.rel = Acat_t::relid(target.int_text);
  if (rel.rel.name[0] == '\0') {
    Breport(target.line, "relation '", target.int_text, "' not found");
    return;
  }
  std::snprintf(rel.var_name, sizeof rel.var_name, "%s", target.int_text);
  // The statement's range: its target relation alone.
  s.from_list = &target;
  s.from_count = 1;
  if (update) {
    Bastnode_t& list = stmt.args[1];
    s.update_assignments = &list;
    list.op->typechk(list);
    if (Bcheck_failed(s)) return;
    for (int i = 0; i < list.nargs; ++i) {
      Bastnode_t& a = list.args[i];
      Bastnode_t& col = a.args[0];
      Bsem_rec_t& c = Bfresh_sem(col);
      c.attr = Acat_t::attrid(rel.rel, col.args[0].int_text);
      if (c.attr.name[0] == '\0') {
        Breport(col.line, "attribute '", col.args[0].int_text, "' not found");
        return;
      }
      c.type = c.attr.type;
      if (resolveTypes(c.type, a.args[1]) != 1) return;
    }
  }
  Bastnode_t& where = stmt.args[update ? 2 : 1];
  where.op->typechk(where);
}

struct bound {
  int parse_rc = -1;
  std::string error;  // the error stream's text
};

// Parses sql on a session thread of desc, binds it, and, when that passed,
// calls fn with its graph: converted, its result relation named for an
// UPDATE as the statement's execution names it, and prepared by init.
inline bound with_change_graph(ClientDesc& desc, const std::string& sql,
                               const std::function<void(Aquery_t&)>& fn) {
  bound b;
  session_testing::run_session(desc, [&](tarvthread_t&) {
    Bparser_state_t state;
    b.parse_rc = state.ParseStatement(sql.c_str());
    if (b.parse_rc != 0) {
      b.error = state.errstream.text();
      return;
    }
    void* before = desc.qprocGlobVars->parser_state;
    desc.qprocGlobVars->parser_state = &state;
    Bastnode_t& stmt = state.root.args[0];
    if (stmt.op == Bastnode_t::update_stmt || stmt.op == Bastnode_t::delete_stmt)
      bind_change(state, stmt);
    else
      Breport(stmt.line, "not an UPDATE or DELETE");
    b.error = state.errstream.text();
    if (state.errstream.error == 0) {
      Aquery_t q;
      Aquery_scope scope(&q);
      if (stmt.op == Bastnode_t::update_stmt)
        std::snprintf(q.result_rel_name, sizeof q.result_rel_name, "%s", stmt.args[0].int_text);
      Aconvert_statement(stmt, state, q);
      q.init();
      fn(q);
    }
    desc.qprocGlobVars->parser_state = before;
  });
  return b;
}

}  // namespace change_testing
