// The operator singletons, made at program start and never freed. Their
// classes carry the operations of every stage (the check's typechk, the
// driver's execute, the SQL text), so they are made here, in the stage that
// links every other, and installed in the parse tree's slots.
#include "sql/driver/bexecute.h"
#include "sql/parse/bop.h"
#include "sql/plan/aplan_writer.h"

namespace {

// Fills the stage hooks and the parse tree's operator slots, once, from the static initializer
// below. A node refers to its operator through op, and the driver checks, prints and executes a
// statement by calling through that pointer. Operators are also recognized by address, so a slot
// must keep the one object made for it here. Generic operators come first, then the unimplemented
// ones, then those with classes of their own, and last the families that share a class and differ
// in their arguments.
void Binstall_operators() {
  // Through these pointers other stages reach the driver's functions without naming them.
  // Bmaterialize_view, for one, runs a view as a nested statement while the outer statement is
  // still being checked.
  Bstage_hooks.run_optimizable = Bexecute_optimizable;
  Bstage_hooks.run_update = Bexecute_update;
  Bstage_hooks.materialize_view = Bmaterialize_view;

  // The generic operators.
  Bastnode_t::bogus = new Bop_t("bogus");
  // Stands at the root of a utility statement, whose first argument carries the particular
  // operator. Query::Do looks for this pair to recognize BEGIN and END, and durable_statement to
  // recognize DROP TABLE.
  Bastnode_t::utility = new Bop_t("utility");
  Bastnode_t::special = new Bop_t("special");
  Bastnode_t::update = new Bop_t("update");
  // A root with this operator makes durable_statement return false, so the query's implicit
  // transaction commits without forcing the log.
  Bastnode_t::query = new Bop_t("query");
  Bastnode_t::attr_assign = new Bop_t("attr_assign");
  Bastnode_t::select_all = new Bop_t("select_all");
  Bastnode_t::select_dist = new Bop_t("select_dist");
  Bastnode_t::relref = new Bop_t("relref");
  Bastnode_t::asc = new Bop_t("asc");
  Bastnode_t::dsc = new Bop_t("dsc");
  Bastnode_t::asc_idx_attref = new Bop_t("asc_idx_attref");
  Bastnode_t::col_typename = new Bop_t("col_typename");
  Bastnode_t::base_type_name_list = new Bop_t("base_type_name_list");
  Bastnode_t::parameter_list = new Bop_t("parameter_list");
  Bastnode_t::dimension_list = new Bop_t("dimension_list");
  Bastnode_t::parameter = new Bop_t("parameter");
  Bastnode_t::dimension = new Bop_t("dimension");
  Bastnode_t::clustered = new Bop_t("clustered");
  Bastnode_t::all = new Bop_t("all");
  Bastnode_t::distinct = new Bop_t("distinct");
  Bastnode_t::attr_update_list = new Bop_t("attr_update_list");
  Bastnode_t::expr_list = new Bop_t("expr_list");
  Bastnode_t::arg_list = new Bop_t("arg_list");
  Bastnode_t::set_order_by_list = new Bop_t("set_order_by_list");
  Bastnode_t::col_list = new Bop_t("col_list");
  Bastnode_t::col_name = new Bop_t("col_name");
  Bastnode_t::filename_list = new Bop_t("filename_list");
  Bastnode_t::filename_id = new Bop_t("filename_id");
  Bastnode_t::filename_str = new Bop_t("filename_str");
  Bastnode_t::idx_attr_list = new Bop_t("idx_attr_list");
  Bastnode_t::col_typename_list = new Bop_t("col_typename_list");
  Bastnode_t::value_list = new Bop_t("value_list");
  Bastnode_t::all_privileges = new Bop_t("all_privileges");
  Bastnode_t::privilege_list = new Bop_t("privilege_list");
  Bastnode_t::privilege_select = new Bop_t("privilege_select");
  // The privilege's name in the catalog is _DELETE, not the name given here.
  Bastnode_t::privilege_delete = new Bop_t("privilege_delete");
  Bastnode_t::privilege_insert = new Bop_t("privilege_insert");
  Bastnode_t::privilege_update = new Bop_t("privilege_update");
  Bastnode_t::ident_list = new Bop_t("ident_list");
  Bastnode_t::with_grant = new Bop_t("with_grant");
  Bastnode_t::define_value = new Bop_t("define_value");
  // Not implemented; their names are what their check reports.
  Bastnode_t::create_procedure = new Bnot_implemented_op_t("create_procedure");
  // This name is wording for a message and not the slot's identifier, as are the set operators'
  // names below, so editing it changes what the user reads.
  Bastnode_t::insert_collist_query =
      new Bnot_implemented_op_t("insert ... <col_list> query");
  Bastnode_t::set_xsect = new Bnot_implemented_op_t("set intersect");
  Bastnode_t::set_minus = new Bnot_implemented_op_t("set minus");
  Bastnode_t::set_union = new Bnot_implemented_op_t("set union");
  Bastnode_t::dsc_idx_attref = new Bnot_implemented_op_t("desc index");
  Bastnode_t::col_number = new Bnot_implemented_op_t("column numbers");
  Bastnode_t::privilege_references = new Bnot_implemented_op_t("privilege_references");
  Bastnode_t::privilege_usage = new Bnot_implemented_op_t("privilege_usage");
  // One class each.
  Bastnode_t::empty = new Bempty_op_t("empty");
  Bastnode_t::drop_idx = new Bdrop_idx_op_t("drop_idx");
  Bastnode_t::create_table = new Bcreate_table_op_t("create_table");
  Bastnode_t::load_table = new Bload_table_op_t("load_table");
  Bastnode_t::set_load_dir = new Bset_load_dir_op_t("set_load_dir");
  Bastnode_t::partition_table = new Bpartition_table_op_t("partition_table");
  // Partitioning WITH a policy has its own operator; the plain form writes "partition_policy no"
  // into its plan, this one "yes" and the policy's name.
  Bastnode_t::partition_table_with_policy =
      new Bpartition_table_with_policy_op_t("partition_table_with_policy");
  Bastnode_t::pdev_create = new Bpdev_create_op_t("pdev_create");
  Bastnode_t::vdev_create = new Bvdev_create_op_t("vdev_create");
  Bastnode_t::put_table = new Bput_table_op_t("put_table");
  Bastnode_t::runstats = new Brunstats_op_t("runstats");
  // durable_statement compares against this pointer and then asks whether the dropped name is a
  // temporary one. Only such a drop commits unforced.
  Bastnode_t::drop_table = new Bdrop_table_op_t("drop_table");
  // A slot apart from drop_table, although both run a dropRelation plan: durable_statement does
  // not look for it, so a view's drop commits with the log forced.
  Bastnode_t::drop_view = new Bdrop_view_op_t("drop_view");
  Bastnode_t::create_db = new Bcreate_db_op_t("create_db");
  Bastnode_t::drop_db = new Bdrop_db_op_t("drop_db");
  Bastnode_t::open_db = new Bopen_db_op_t("open_db");
  Bastnode_t::close_db = new Bclose_db_op_t("close_db");
  Bastnode_t::delete_stmt = new Bdelete_stmt_op_t("delete_stmt");
  Bastnode_t::insert_values = new Binsert_values_op_t("insert_values");
  // Reading a view depends on this operator: Bmaterialize_view runs "insert into", the temporary
  // relation's name and the view's source. That text has no column list, a form that is not
  // implemented above.
  Bastnode_t::insert_query = new Binsert_query_op_t("insert_query");
  // A derived table in a from list depends on this one, since it is run as CREATE TABLE ... AS
  // into a fresh temporary relation.
  Bastnode_t::create_table_as = new Bcreate_table_as_op_t("create_table_as");
  Bastnode_t::update_stmt = new Bupdate_stmt_op_t("update_stmt");
  Bastnode_t::query_stmt = new Bquery_stmt_op_t("query_stmt");
  Bastnode_t::select_star = new Bselect_star_op_t("select_star");
  Bastnode_t::select_list = new Bselect_list_op_t("select_list");
  Bastnode_t::identifier = new Bidentifier_op_t("identifier");
  // Views and derived tables end up here as well: rewrite_as_rel_var turns their node into a
  // rel_var with two identifier children, the relation and the variable, and checks it again
  // through this operator.
  Bastnode_t::rel_var = new Brel_var_op_t("rel_var");
  Bastnode_t::rel_var_list = new Brel_var_list_op_t("rel_var_list");
  Bastnode_t::rel_name = new Brel_name_op_t("rel_name");
  Bastnode_t::oid_ref = new Boid_ref_op_t("oid_ref");
  Bastnode_t::bool_expr = new Bbool_expr_op_t("bool_expr");
  // The slot has a trailing underscore because not, and and or are reserved as operator spellings
  // in C++; the operator's own name does not need it.
  Bastnode_t::not_ = new Bnot_op_t("not");
  Bastnode_t::and_ = new Band_op_t("and");
  Bastnode_t::or_ = new Bor_op_t("or");
  Bastnode_t::literal = new Bliteral_op_t("literal");
  Bastnode_t::reference = new Breference_op_t("reference");
  Bastnode_t::invoke_method = new Binvoke_method_op_t("invoke_method");
  Bastnode_t::func_call = new Bfunc_call_op_t("func_call");
  Bastnode_t::builtin_func_call = new Bbuiltin_func_call_op_t("builtin_func_call");
  Bastnode_t::attref = new Battref_op_t("attref");
  Bastnode_t::oid = new Boid_op_t("oid");
  Bastnode_t::rel_oid = new Brel_oid_op_t("rel_oid");
  Bastnode_t::const_expr = new Bconst_expr_op_t("const_expr");
  Bastnode_t::from_list = new Bfrom_list_op_t("from_list");
  Bastnode_t::attr_or_rel_name = new Battr_or_rel_name_op_t("attr_or_rel_name");
  Bastnode_t::distinct_aggregate = new Bdistinct_aggregate_op_t("distinct_aggregate");
  Bastnode_t::groupby_list = new Bgroupby_list_op_t("groupby_list");
  Bastnode_t::orderby_list = new Borderby_list_op_t("orderby_list");
  Bastnode_t::tarv_literal = new Btarv_literal_op_t("tarv_literal");
  Bastnode_t::grant = new Bgrant_op_t("grant");
  Bastnode_t::revoke = new Brevoke_op_t("revoke");
  // Of classes with other names.
  Bastnode_t::create_idx = new Bcreate_idx_op_t("create_idx");
  // One class serves both kinds of index. The two objects keep them apart, and the resulting plans
  // differ in "clustered yes" or "clustered no".
  Bastnode_t::create_clus_idx = new Bcreate_idx_op_t("create_clus_idx");
  // Takes the plan's text from the statement itself; the operator after it reads the text from a
  // file under the data root.
  Bastnode_t::exec_plan = new Bexec_plan_op_t("exec_plan");
  Bastnode_t::exec_plan_from_file = new Bexec_plan_from_file_op_t("exec_plan_from_file");
  Bastnode_t::create_view = new Bcreate_view_op_t("create_view");
  // One operator for two uses, which its typechk tells apart by the node's shape: a from element
  // with three arguments is a derived table, an expression with one argument is a scalar
  // sub-query. Any other shape is reported as improper use.
  Bastnode_t::table_expression = new Btable_expression_op_t("table_expression");
  Bastnode_t::where_clause = new Bwhere_clause_op_t("where_clause");
  Bastnode_t::type_name = new Btypename_op_t("type_name");
  // Query::Do compares with this slot and end_trans by address, and begins no implicit transaction
  // for either. With another object in the slot, BEGIN would run inside a transaction the driver
  // had just begun.
  Bastnode_t::begin_trans = new Bbegin_trans_op_t("begin_trans");
  Bastnode_t::end_trans = new Bend_trans_op_t("end_trans");
  Bastnode_t::abort_trans = new Babort_trans_op_t("abort_trans");
  Bastnode_t::create_user = new Bcreate_user_op_t("create_user");
  Bastnode_t::alter_user = new Balter_user_op_t("alter_user");
  Bastnode_t::drop_user = new Bdrop_user_op_t("drop_user");
  Bastnode_t::null_expr = new Bnull_expr_op_t("null_expr");
  // Shares its class with null_expr; only the name and the slot's address differ.
  Bastnode_t::attr_null = new Bnull_expr_op_t("attr_null");
  Bastnode_t::between = new Bbetween_op_t("between");
  // The negated form is the same class under another name, whereas the two null predicates below
  // have a class each.
  Bastnode_t::not_between = new Bbetween_op_t("not_between");
  Bastnode_t::is_null_predicate = new Bis_null_predicate_op_t("is_null_predicate");
  Bastnode_t::is_not_null_predicate =
      new Bis_not_null_predicate_op_t("is_not_null_predicate");
  // Comparisons with their codes.
  Bastnode_t::equal = new Bclosed_relop_op_t("equal", AdtInfo::_eq);
  Bastnode_t::not_equal = new Bclosed_relop_op_t("not_equal", AdtInfo::_neq);
  // The four order comparisons share a class and differ in name and code, while equal and
  // not_equal use the closed one. A code paired with the wrong slot would still compile and would
  // change what the comparison means.
  Bastnode_t::less = new Bopen_relop_op_t("less", AdtInfo::_lt);
  Bastnode_t::less_equal = new Bopen_relop_op_t("less_equal", AdtInfo::_le);
  Bastnode_t::greater = new Bopen_relop_op_t("greater", AdtInfo::_gt);
  Bastnode_t::greater_equal = new Bopen_relop_op_t("greater_equal", AdtInfo::_ge);
  // The overlap tests have a class of their own, with the negation given by its code and not by a
  // wrapping not.
  Bastnode_t::overlaps = new Boverlap_op_t("overlaps", AdtInfo::_overlap);
  Bastnode_t::not_overlaps = new Boverlap_op_t("not_overlaps", AdtInfo::_notoverlap);
  // Arithmetic with its symbols.
  Bastnode_t::unary_plus = new Barith_op_t("unary_plus", "+");
  // The symbol alone does not identify an operator: "-" belongs to both unary_minus and minus, and
  // "+" to both unary_plus and plus. The name and the slot tell them apart.
  Bastnode_t::unary_minus = new Barith_op_t("unary_minus", "-");
  Bastnode_t::plus = new Barith_op_t("plus", "+");
  Bastnode_t::minus = new Barith_op_t("minus", "-");
  Bastnode_t::times = new Barith_op_t("times", "*");
  Bastnode_t::div = new Barith_op_t("div", "/");
  // Literals with their types.
  Bastnode_t::integer = new Bintlint_op_t("integer");
  Bastnode_t::decimal = new Bdeclit_op_t("decimal");
  // Real, boolean and string literals share a class and are told their type here. The integer and
  // decimal classes above receive only a name, so no type is chosen for them at this point.
  Bastnode_t::real = new Blitval_op_t("real", AdtInfo::_RealAdt);
  Bastnode_t::boolean = new Blitval_op_t("boolean", AdtInfo::_BoolAdt);
  Bastnode_t::string = new Blitval_op_t("string", AdtInfo::_StringAdt);
}

// The comma expression calls the installer for its effect and then yields true, so initializing
// this constant is what fills the slots. C++ leaves the order of such initializers between source
// files open, so a static object elsewhere must not count on the operators being there yet.
const bool kInstalled = (Binstall_operators(), true);

}  // namespace

// Named to the linker by the driver's library (CMakeLists.txt), so that every
// program that links the driver takes this file, which no call reaches.
extern "C" const bool tarv_sql_operators = kInstalled;
