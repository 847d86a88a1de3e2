// The operator singletons and the operations every operator shares.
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

// The 141 operators, made at program start and never freed.
// The generic operators.
Bop_t* const Bastnode_t::bogus = new Bop_t("bogus");
Bop_t* const Bastnode_t::utility = new Bop_t("utility");
Bop_t* const Bastnode_t::special = new Bop_t("special");
Bop_t* const Bastnode_t::update = new Bop_t("update");
Bop_t* const Bastnode_t::query = new Bop_t("query");
Bop_t* const Bastnode_t::attr_assign = new Bop_t("attr_assign");
Bop_t* const Bastnode_t::select_all = new Bop_t("select_all");
Bop_t* const Bastnode_t::select_dist = new Bop_t("select_dist");
Bop_t* const Bastnode_t::relref = new Bop_t("relref");
Bop_t* const Bastnode_t::asc = new Bop_t("asc");
Bop_t* const Bastnode_t::dsc = new Bop_t("dsc");
Bop_t* const Bastnode_t::asc_idx_attref = new Bop_t("asc_idx_attref");
Bop_t* const Bastnode_t::col_typename = new Bop_t("col_typename");
Bop_t* const Bastnode_t::base_type_name_list = new Bop_t("base_type_name_list");
Bop_t* const Bastnode_t::parameter_list = new Bop_t("parameter_list");
Bop_t* const Bastnode_t::dimension_list = new Bop_t("dimension_list");
Bop_t* const Bastnode_t::parameter = new Bop_t("parameter");
Bop_t* const Bastnode_t::dimension = new Bop_t("dimension");
Bop_t* const Bastnode_t::clustered = new Bop_t("clustered");
Bop_t* const Bastnode_t::all = new Bop_t("all");
Bop_t* const Bastnode_t::distinct = new Bop_t("distinct");
Bop_t* const Bastnode_t::attr_update_list = new Bop_t("attr_update_list");
Bop_t* const Bastnode_t::expr_list = new Bop_t("expr_list");
Bop_t* const Bastnode_t::arg_list = new Bop_t("arg_list");
Bop_t* const Bastnode_t::set_order_by_list = new Bop_t("set_order_by_list");
Bop_t* const Bastnode_t::col_list = new Bop_t("col_list");
Bop_t* const Bastnode_t::col_name = new Bop_t("col_name");
Bop_t* const Bastnode_t::filename_list = new Bop_t("filename_list");
Bop_t* const Bastnode_t::filename_id = new Bop_t("filename_id");
Bop_t* const Bastnode_t::filename_str = new Bop_t("filename_str");
Bop_t* const Bastnode_t::idx_attr_list = new Bop_t("idx_attr_list");
Bop_t* const Bastnode_t::col_typename_list = new Bop_t("col_typename_list");
Bop_t* const Bastnode_t::value_list = new Bop_t("value_list");
Bop_t* const Bastnode_t::all_privileges = new Bop_t("all_privileges");
Bop_t* const Bastnode_t::privilege_list = new Bop_t("privilege_list");
Bop_t* const Bastnode_t::privilege_select = new Bop_t("privilege_select");
Bop_t* const Bastnode_t::privilege_delete = new Bop_t("privilege_delete");
Bop_t* const Bastnode_t::privilege_insert = new Bop_t("privilege_insert");
Bop_t* const Bastnode_t::privilege_update = new Bop_t("privilege_update");
Bop_t* const Bastnode_t::ident_list = new Bop_t("ident_list");
Bop_t* const Bastnode_t::with_grant = new Bop_t("with_grant");
Bop_t* const Bastnode_t::define_value = new Bop_t("define_value");
// Not implemented; their names are what their check reports.
Bop_t* const Bastnode_t::create_procedure = new Bnot_implemented_op_t("create_procedure");
Bop_t* const Bastnode_t::insert_collist_query =
    new Bnot_implemented_op_t("insert ... <col_list> query");
Bop_t* const Bastnode_t::set_xsect = new Bnot_implemented_op_t("set intersect");
Bop_t* const Bastnode_t::set_minus = new Bnot_implemented_op_t("set minus");
Bop_t* const Bastnode_t::set_union = new Bnot_implemented_op_t("set union");
Bop_t* const Bastnode_t::dsc_idx_attref = new Bnot_implemented_op_t("desc index");
Bop_t* const Bastnode_t::col_number = new Bnot_implemented_op_t("column numbers");
Bop_t* const Bastnode_t::privilege_references = new Bnot_implemented_op_t("privilege_references");
Bop_t* const Bastnode_t::privilege_usage = new Bnot_implemented_op_t("privilege_usage");
// One class each.
Bop_t* const Bastnode_t::empty = new Bempty_op_t("empty");
Bop_t* const Bastnode_t::drop_idx = new Bdrop_idx_op_t("drop_idx");
Bop_t* const Bastnode_t::create_table = new Bcreate_table_op_t("create_table");
Bop_t* const Bastnode_t::load_table = new Bload_table_op_t("load_table");
Bop_t* const Bastnode_t::set_load_dir = new Bset_load_dir_op_t("set_load_dir");
Bop_t* const Bastnode_t::partition_table = new Bpartition_table_op_t("partition_table");
Bop_t* const Bastnode_t::partition_table_with_policy =
    new Bpartition_table_with_policy_op_t("partition_table_with_policy");
Bop_t* const Bastnode_t::pdev_create = new Bpdev_create_op_t("pdev_create");
Bop_t* const Bastnode_t::vdev_create = new Bvdev_create_op_t("vdev_create");
Bop_t* const Bastnode_t::put_table = new Bput_table_op_t("put_table");
Bop_t* const Bastnode_t::runstats = new Brunstats_op_t("runstats");
Bop_t* const Bastnode_t::drop_table = new Bdrop_table_op_t("drop_table");
Bop_t* const Bastnode_t::drop_view = new Bdrop_view_op_t("drop_view");
Bop_t* const Bastnode_t::create_db = new Bcreate_db_op_t("create_db");
Bop_t* const Bastnode_t::drop_db = new Bdrop_db_op_t("drop_db");
Bop_t* const Bastnode_t::open_db = new Bopen_db_op_t("open_db");
Bop_t* const Bastnode_t::close_db = new Bclose_db_op_t("close_db");
Bop_t* const Bastnode_t::delete_stmt = new Bdelete_stmt_op_t("delete_stmt");
Bop_t* const Bastnode_t::insert_values = new Binsert_values_op_t("insert_values");
Bop_t* const Bastnode_t::insert_query = new Binsert_query_op_t("insert_query");
Bop_t* const Bastnode_t::create_table_as = new Bcreate_table_as_op_t("create_table_as");
Bop_t* const Bastnode_t::update_stmt = new Bupdate_stmt_op_t("update_stmt");
Bop_t* const Bastnode_t::query_stmt = new Bquery_stmt_op_t("query_stmt");
Bop_t* const Bastnode_t::select_star = new Bselect_star_op_t("select_star");
Bop_t* const Bastnode_t::select_list = new Bselect_list_op_t("select_list");
Bop_t* const Bastnode_t::identifier = new Bidentifier_op_t("identifier");
Bop_t* const Bastnode_t::rel_var = new Brel_var_op_t("rel_var");
Bop_t* const Bastnode_t::rel_var_list = new Brel_var_list_op_t("rel_var_list");
Bop_t* const Bastnode_t::rel_name = new Brel_name_op_t("rel_name");
Bop_t* const Bastnode_t::oid_ref = new Boid_ref_op_t("oid_ref");
Bop_t* const Bastnode_t::bool_expr = new Bbool_expr_op_t("bool_expr");
Bop_t* const Bastnode_t::not_ = new Bnot_op_t("not");
Bop_t* const Bastnode_t::and_ = new Band_op_t("and");
Bop_t* const Bastnode_t::or_ = new Bor_op_t("or");
Bop_t* const Bastnode_t::literal = new Bliteral_op_t("literal");
Bop_t* const Bastnode_t::reference = new Breference_op_t("reference");
Bop_t* const Bastnode_t::invoke_method = new Binvoke_method_op_t("invoke_method");
Bop_t* const Bastnode_t::func_call = new Bfunc_call_op_t("func_call");
Bop_t* const Bastnode_t::builtin_func_call = new Bbuiltin_func_call_op_t("builtin_func_call");
Bop_t* const Bastnode_t::attref = new Battref_op_t("attref");
Bop_t* const Bastnode_t::oid = new Boid_op_t("oid");
Bop_t* const Bastnode_t::rel_oid = new Brel_oid_op_t("rel_oid");
Bop_t* const Bastnode_t::const_expr = new Bconst_expr_op_t("const_expr");
Bop_t* const Bastnode_t::from_list = new Bfrom_list_op_t("from_list");
Bop_t* const Bastnode_t::attr_or_rel_name = new Battr_or_rel_name_op_t("attr_or_rel_name");
Bop_t* const Bastnode_t::distinct_aggregate = new Bdistinct_aggregate_op_t("distinct_aggregate");
Bop_t* const Bastnode_t::groupby_list = new Bgroupby_list_op_t("groupby_list");
Bop_t* const Bastnode_t::orderby_list = new Borderby_list_op_t("orderby_list");
Bop_t* const Bastnode_t::tarv_literal = new Btarv_literal_op_t("tarv_literal");
Bop_t* const Bastnode_t::grant = new Bgrant_op_t("grant");
Bop_t* const Bastnode_t::revoke = new Brevoke_op_t("revoke");
// Of classes with other names.
Bop_t* const Bastnode_t::create_idx = new Bcreate_idx_op_t("create_idx");
Bop_t* const Bastnode_t::create_clus_idx = new Bcreate_idx_op_t("create_clus_idx");
Bop_t* const Bastnode_t::exec_plan = new Bexec_plan_op_t("exec_plan");
Bop_t* const Bastnode_t::exec_plan_from_file = new Bexec_plan_from_file_op_t("exec_plan_from_file");
Bop_t* const Bastnode_t::create_view = new Bcreate_view_op_t("create_view");
Bop_t* const Bastnode_t::table_expression = new Btable_expression_op_t("table_expression");
Bop_t* const Bastnode_t::where_clause = new Bwhere_clause_op_t("where_clause");
Bop_t* const Bastnode_t::type_name = new Btypename_op_t("type_name");
Bop_t* const Bastnode_t::begin_trans = new Bbegin_trans_op_t("begin_trans");
Bop_t* const Bastnode_t::end_trans = new Bend_trans_op_t("end_trans");
Bop_t* const Bastnode_t::abort_trans = new Babort_trans_op_t("abort_trans");
Bop_t* const Bastnode_t::create_user = new Bcreate_user_op_t("create_user");
Bop_t* const Bastnode_t::alter_user = new Balter_user_op_t("alter_user");
Bop_t* const Bastnode_t::drop_user = new Bdrop_user_op_t("drop_user");
Bop_t* const Bastnode_t::null_expr = new Bnull_expr_op_t("null_expr");
Bop_t* const Bastnode_t::attr_null = new Bnull_expr_op_t("attr_null");
Bop_t* const Bastnode_t::between = new Bbetween_op_t("between");
Bop_t* const Bastnode_t::not_between = new Bbetween_op_t("not_between");
Bop_t* const Bastnode_t::is_null_predicate = new Bis_null_predicate_op_t("is_null_predicate");
Bop_t* const Bastnode_t::is_not_null_predicate =
    new Bis_not_null_predicate_op_t("is_not_null_predicate");
// Comparisons with their codes.
Bop_t* const Bastnode_t::equal = new Bclosed_relop_op_t("equal", AdtInfo::_eq);
Bop_t* const Bastnode_t::not_equal = new Bclosed_relop_op_t("not_equal", AdtInfo::_neq);
Bop_t* const Bastnode_t::less = new Bopen_relop_op_t("less", AdtInfo::_lt);
Bop_t* const Bastnode_t::less_equal = new Bopen_relop_op_t("less_equal", AdtInfo::_le);
Bop_t* const Bastnode_t::greater = new Bopen_relop_op_t("greater", AdtInfo::_gt);
Bop_t* const Bastnode_t::greater_equal = new Bopen_relop_op_t("greater_equal", AdtInfo::_ge);
Bop_t* const Bastnode_t::overlaps = new Boverlap_op_t("overlaps", AdtInfo::_overlap);
Bop_t* const Bastnode_t::not_overlaps = new Boverlap_op_t("not_overlaps", AdtInfo::_notoverlap);
// Arithmetic with its symbols.
Bop_t* const Bastnode_t::unary_plus = new Barith_op_t("unary_plus", "+");
Bop_t* const Bastnode_t::unary_minus = new Barith_op_t("unary_minus", "-");
Bop_t* const Bastnode_t::plus = new Barith_op_t("plus", "+");
Bop_t* const Bastnode_t::minus = new Barith_op_t("minus", "-");
Bop_t* const Bastnode_t::times = new Barith_op_t("times", "*");
Bop_t* const Bastnode_t::div = new Barith_op_t("div", "/");
// Literals with their types.
Bop_t* const Bastnode_t::integer = new Bintlint_op_t("integer");
Bop_t* const Bastnode_t::decimal = new Bdeclit_op_t("decimal");
Bop_t* const Bastnode_t::real = new Blitval_op_t("real", AdtInfo::_RealAdt);
Bop_t* const Bastnode_t::boolean = new Blitval_op_t("boolean", AdtInfo::_BoolAdt);
Bop_t* const Bastnode_t::string = new Blitval_op_t("string", AdtInfo::_StringAdt);
