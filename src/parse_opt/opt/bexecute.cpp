// The execution of SELECT, UPDATE and DELETE through the optimizer and the
// plan writer, and of the statements whose executors are not part of the
// server yet: each of those answers internal error 5 with an explanation
// that names the statement, so a client is told plainly that nothing ran,
// never a success that did nothing. A statement's executor replaces its
// line here.
#include <cstdio>

#include "client_desc.h"
#include "error.h"
#include "opt/aplan_writer.h"
#include "opt/aquery.h"
#include "opt/bop.h"
#include "opt/parser_commands.h"
#include "save_error.h"

namespace {

int not_supported_yet(const char* statement, int line) {
  (void)saveError(tarvNOT_IMPLEMENTED, __FILE_NAME__, line);
  ExplainError() << statement << " statements are not supported yet";
  return tarvNOT_IMPLEMENTED;
}

}  // namespace

int Boptimizable_stmt_op_t::execute(Bastnode_t& n) { return Bexecute_optimizable(n); }

int Bcreate_view_op_t::execute(Bastnode_t&) { return not_supported_yet("CREATE VIEW", __LINE__); }
