// The execution of SELECT, UPDATE and DELETE through the optimizer and the
// plan writer, and of CREATE VIEW, which stores the text its check kept.
#include <cstdio>
#include <vector>

#include "client_desc.h"
#include "error.h"
#include "sql/catalog/acat.h"
#include "sql/plan/aplan_writer.h"
#include "sql/optimize/aquery.h"
#include "sql/parse/bop.h"
#include "sql/parse/parser_commands.h"
#include "save_error.h"


int Bcreate_view_op_t::execute(Bastnode_t& n) {
  Bastnode_t& query = n.args[2];
  auto* q = dynamic_cast<Bquery_stmt_op_t*>(query.op);
  const Bastnode_t& columns = n.args[1];
  // The check kept the query's text in the node.
  if (q == nullptr || n.ext_text == nullptr || columns.nargs != q->num_target_exprs(query)) {
    Error(tarvFAILURE) << "CREATE VIEW executed unchecked " << ELoc(__FILE_NAME__, __LINE__);
    return tarvFAILURE;
  }
  const std::vector<AttrDesc> attrs = q->column_descriptions(query, columns);
  if (int e = Acat_t::create_view(n.args[0].int_text, columns.nargs, attrs.data(), n.ext_text))
    return traceError(e, __FILE__, __LINE__);
  return 0;
}
