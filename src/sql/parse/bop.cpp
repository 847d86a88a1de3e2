// The operations every operator shares.
#include "sql/parse/bop.h"

#include <ostream>

#include "client_desc.h"
#include "kel_check.h"
#include "sql/parse/parser_commands.h"
#include "sql/parse/parser_state.h"
#include "save_error.h"

void Bop_t::typechk(Bastnode_t& n) {
  Bparser_state_t* state = Bparser_state_t::current();
  // Checks run only inside a statement, whose driver installed its state.
  ACHECK(state != nullptr);
  for (int i = 0; i < n.nargs && state->errstream.error == 0; ++i) n.args[i].op->typechk(n.args[i]);
}

int Bop_t::execute(Bastnode_t& n) {
  using B = Bastnode_t;
  if (this != B::utility && this != B::update && this != B::query && this != B::special) return 0;
  // The reply tells the client whether the statement is one that yields no
  // result.
  if (ClientDesc* d = Bsession_desc()) d->has_result = this != B::utility;
  // The grammar gives every statement wrapper its statement.
  ACHECK(n.nargs > 0);
  Bastnode_t& statement = n.args[0];
  if (int e = statement.op->execute(statement)) return traceError(e, __FILE__, __LINE__);
  return 0;
}

void Bop_t::unparse(Bastnode_t& n, std::ostream& out) {
  for (int i = 0; i < n.nargs; ++i) {
    n.args[i].op->unparse(n.args[i], out);
    out << ' ';
  }
}

int Boptimizable_stmt_op_t::execute(Bastnode_t& n) { return Bstage_hooks.run_optimizable(n); }

int Bupdate_stmt_op_t::execute(Bastnode_t& n) { return Bstage_hooks.run_update(n); }

void Brel_var_op_t::materialize_view(Bastnode_t& n) { Bstage_hooks.materialize_view(n); }

void Bop_t::pred_to_list(Bastnode_t& n, Alist_t<Bastnode_t>& list) { list.InsertAtEnd(&n); }

void Band_op_t::pred_to_list(Bastnode_t& n, Alist_t<Bastnode_t>& list) {
  for (int i = 0; i < n.nargs; ++i) n.args[i].op->pred_to_list(n.args[i], list);
}

bool Bquery_stmt_op_t::is_select_star_statement(Bastnode_t& n) const {
  Bastnode_t& clause = select_clause(n);
  const auto* op = dynamic_cast<const Bselect_clause_op_t*>(clause.op);
  // The grammar gives every query a select clause of one of the two kinds.
  ACHECK(op != nullptr);
  return op->is_select_star_statement(clause);
}
