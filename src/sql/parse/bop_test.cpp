// The operators: the 141 singletons with their classes and data, the
// default check, text and conjunct split, and the answers of the statement
// operators.
#include "sql/parse/bop.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <typeinfo>
#include <vector>

#include "client_desc.h"
#include "sql/parse/testing/parse_fixture.h"
#include "session_fakes.h"

namespace {

using B = Bastnode_t;

// Each row pairs an operator with the exact class its object must have. An operator added to the
// node type needs a row here and a higher count at the end of the test, since nothing in the loop
// notices a name that the table leaves out.
TEST(Operators, The141SingletonsAndTheirClasses) {
  const struct {
    Bop_t* op;
    // A reference, because std::type_info can't be copied; the objects that typeid yields live
    // until the program ends, so the rows may refer to them.
    const std::type_info& cls;
  } ops[] = {
      {B::bogus, typeid(Bop_t)},
      {B::utility, typeid(Bop_t)},
      {B::special, typeid(Bop_t)},
      {B::update, typeid(Bop_t)},
      {B::query, typeid(Bop_t)},
      {B::attr_assign, typeid(Bop_t)},
      {B::select_all, typeid(Bop_t)},
      {B::select_dist, typeid(Bop_t)},
      {B::relref, typeid(Bop_t)},
      {B::asc, typeid(Bop_t)},
      {B::dsc, typeid(Bop_t)},
      {B::asc_idx_attref, typeid(Bop_t)},
      {B::col_typename, typeid(Bop_t)},
      {B::base_type_name_list, typeid(Bop_t)},
      {B::parameter_list, typeid(Bop_t)},
      {B::dimension_list, typeid(Bop_t)},
      {B::parameter, typeid(Bop_t)},
      {B::dimension, typeid(Bop_t)},
      {B::clustered, typeid(Bop_t)},
      {B::all, typeid(Bop_t)},
      {B::distinct, typeid(Bop_t)},
      {B::attr_update_list, typeid(Bop_t)},
      {B::expr_list, typeid(Bop_t)},
      {B::arg_list, typeid(Bop_t)},
      {B::set_order_by_list, typeid(Bop_t)},
      {B::col_list, typeid(Bop_t)},
      {B::col_name, typeid(Bop_t)},
      {B::filename_list, typeid(Bop_t)},
      {B::filename_id, typeid(Bop_t)},
      {B::filename_str, typeid(Bop_t)},
      {B::idx_attr_list, typeid(Bop_t)},
      {B::col_typename_list, typeid(Bop_t)},
      {B::value_list, typeid(Bop_t)},
      {B::all_privileges, typeid(Bop_t)},
      {B::privilege_list, typeid(Bop_t)},
      {B::privilege_select, typeid(Bop_t)},
      {B::privilege_delete, typeid(Bop_t)},
      {B::privilege_insert, typeid(Bop_t)},
      {B::privilege_update, typeid(Bop_t)},
      {B::ident_list, typeid(Bop_t)},
      {B::with_grant, typeid(Bop_t)},
      {B::define_value, typeid(Bop_t)},
      {B::create_procedure, typeid(Bnot_implemented_op_t)},
      {B::insert_collist_query, typeid(Bnot_implemented_op_t)},
      {B::set_xsect, typeid(Bnot_implemented_op_t)},
      {B::set_minus, typeid(Bnot_implemented_op_t)},
      {B::set_union, typeid(Bnot_implemented_op_t)},
      {B::dsc_idx_attref, typeid(Bnot_implemented_op_t)},
      {B::col_number, typeid(Bnot_implemented_op_t)},
      {B::privilege_references, typeid(Bnot_implemented_op_t)},
      {B::privilege_usage, typeid(Bnot_implemented_op_t)},
      {B::empty, typeid(Bempty_op_t)},
      {B::drop_idx, typeid(Bdrop_idx_op_t)},
      {B::create_table, typeid(Bcreate_table_op_t)},
      {B::load_table, typeid(Bload_table_op_t)},
      {B::set_load_dir, typeid(Bset_load_dir_op_t)},
      {B::partition_table, typeid(Bpartition_table_op_t)},
      {B::partition_table_with_policy, typeid(Bpartition_table_with_policy_op_t)},
      {B::pdev_create, typeid(Bpdev_create_op_t)},
      {B::vdev_create, typeid(Bvdev_create_op_t)},
      {B::put_table, typeid(Bput_table_op_t)},
      {B::runstats, typeid(Brunstats_op_t)},
      {B::drop_table, typeid(Bdrop_table_op_t)},
      {B::drop_view, typeid(Bdrop_view_op_t)},
      {B::create_db, typeid(Bcreate_db_op_t)},
      {B::drop_db, typeid(Bdrop_db_op_t)},
      {B::open_db, typeid(Bopen_db_op_t)},
      {B::close_db, typeid(Bclose_db_op_t)},
      {B::delete_stmt, typeid(Bdelete_stmt_op_t)},
      {B::insert_values, typeid(Binsert_values_op_t)},
      {B::insert_query, typeid(Binsert_query_op_t)},
      {B::create_table_as, typeid(Bcreate_table_as_op_t)},
      {B::update_stmt, typeid(Bupdate_stmt_op_t)},
      {B::query_stmt, typeid(Bquery_stmt_op_t)},
      {B::select_star, typeid(Bselect_star_op_t)},
      {B::select_list, typeid(Bselect_list_op_t)},
      {B::identifier, typeid(Bidentifier_op_t)},
      {B::rel_var, typeid(Brel_var_op_t)},
      {B::rel_var_list, typeid(Brel_var_list_op_t)},
      {B::rel_name, typeid(Brel_name_op_t)},
      {B::oid_ref, typeid(Boid_ref_op_t)},
      {B::bool_expr, typeid(Bbool_expr_op_t)},
      {B::not_, typeid(Bnot_op_t)},
      {B::and_, typeid(Band_op_t)},
      {B::or_, typeid(Bor_op_t)},
      {B::literal, typeid(Bliteral_op_t)},
      {B::reference, typeid(Breference_op_t)},
      {B::invoke_method, typeid(Binvoke_method_op_t)},
      {B::func_call, typeid(Bfunc_call_op_t)},
      {B::builtin_func_call, typeid(Bbuiltin_func_call_op_t)},
      {B::attref, typeid(Battref_op_t)},
      {B::oid, typeid(Boid_op_t)},
      {B::rel_oid, typeid(Brel_oid_op_t)},
      {B::const_expr, typeid(Bconst_expr_op_t)},
      {B::from_list, typeid(Bfrom_list_op_t)},
      {B::attr_or_rel_name, typeid(Battr_or_rel_name_op_t)},
      {B::distinct_aggregate, typeid(Bdistinct_aggregate_op_t)},
      {B::groupby_list, typeid(Bgroupby_list_op_t)},
      {B::orderby_list, typeid(Borderby_list_op_t)},
      {B::tarv_literal, typeid(Btarv_literal_op_t)},
      {B::grant, typeid(Bgrant_op_t)},
      {B::revoke, typeid(Brevoke_op_t)},
      {B::create_idx, typeid(Bcreate_idx_op_t)},
      {B::create_clus_idx, typeid(Bcreate_idx_op_t)},
      {B::exec_plan, typeid(Bexec_plan_op_t)},
      {B::exec_plan_from_file, typeid(Bexec_plan_from_file_op_t)},
      {B::create_view, typeid(Bcreate_view_op_t)},
      {B::table_expression, typeid(Btable_expression_op_t)},
      {B::where_clause, typeid(Bwhere_clause_op_t)},
      {B::type_name, typeid(Btypename_op_t)},
      {B::begin_trans, typeid(Bbegin_trans_op_t)},
      {B::end_trans, typeid(Bend_trans_op_t)},
      {B::abort_trans, typeid(Babort_trans_op_t)},
      {B::create_user, typeid(Bcreate_user_op_t)},
      {B::alter_user, typeid(Balter_user_op_t)},
      {B::drop_user, typeid(Bdrop_user_op_t)},
      {B::null_expr, typeid(Bnull_expr_op_t)},
      {B::attr_null, typeid(Bnull_expr_op_t)},
      {B::between, typeid(Bbetween_op_t)},
      {B::not_between, typeid(Bbetween_op_t)},
      {B::is_null_predicate, typeid(Bis_null_predicate_op_t)},
      {B::is_not_null_predicate, typeid(Bis_not_null_predicate_op_t)},
      {B::equal, typeid(Bclosed_relop_op_t)},
      {B::not_equal, typeid(Bclosed_relop_op_t)},
      {B::less, typeid(Bopen_relop_op_t)},
      {B::less_equal, typeid(Bopen_relop_op_t)},
      {B::greater, typeid(Bopen_relop_op_t)},
      {B::greater_equal, typeid(Bopen_relop_op_t)},
      {B::overlaps, typeid(Boverlap_op_t)},
      {B::not_overlaps, typeid(Boverlap_op_t)},
      {B::unary_plus, typeid(Barith_op_t)},
      {B::unary_minus, typeid(Barith_op_t)},
      {B::plus, typeid(Barith_op_t)},
      {B::minus, typeid(Barith_op_t)},
      {B::times, typeid(Barith_op_t)},
      {B::div, typeid(Barith_op_t)},
      {B::integer, typeid(Bintlint_op_t)},
      {B::decimal, typeid(Bdeclit_op_t)},
      {B::real, typeid(Blitval_op_t)},
      {B::boolean, typeid(Blitval_op_t)},
      {B::string, typeid(Blitval_op_t)},
  };
  // Holds addresses, so two names for one object collapse into one entry and the size at the end
  // falls short.
  std::set<const Bop_t*> distinct;
  for (const auto& o : ops) {
    // Must come before the typeid below: typeid of a dereferenced null pointer throws
    // std::bad_typeid, while this ends the test with a plain failure.
    ASSERT_NE(o.op, nullptr);
    distinct.insert(o.op);
    // typeid gives the class of the object itself, so a base class doesn't match. B::integer, for
    // example, has to be listed as Bintlint_op_t, although it also casts to Blitval_op_t in the
    // next test.
    EXPECT_EQ(typeid(*o.op), o.cls) << o.op->name;
  }
  EXPECT_EQ(distinct.size(), 141u) << "each member names an object of its own";
}

// Checks the members that operators of one class differ by. Where several classes share a member,
// the cast goes to their common base, so one table can cover them all.
TEST(Operators, TheDataOfTheirClasses) {
  const struct {
    Bop_t* op;
    AdtInfo::Operators code;
  } relops[] = {{B::equal, AdtInfo::_eq},         {B::not_equal, AdtInfo::_neq},
                {B::less, AdtInfo::_lt},          {B::less_equal, AdtInfo::_le},
                {B::greater, AdtInfo::_gt},       {B::greater_equal, AdtInfo::_ge},
                {B::overlaps, AdtInfo::_overlap}, {B::not_overlaps, AdtInfo::_notoverlap}};
  // Brelop_op_t is the base here of three classes: equal is a Bclosed_relop_op_t, less a
  // Bopen_relop_op_t and overlaps a Boverlap_op_t, and the code is read the same way from each.
  for (const auto& r : relops) EXPECT_EQ(dynamic_cast<Brelop_op_t*>(r.op)->code, r.code);
  const struct {
    Bop_t* op;
    const char* symbol;
  } ariths[] = {{B::unary_plus, "+"}, {B::unary_minus, "-"}, {B::plus, "+"},
                {B::minus, "-"},      {B::times, "*"},       {B::div, "/"}};
  // Compares characters, not pointers. The unary and the binary plus are separate objects with the
  // same "+", so the symbol alone doesn't tell which of the two an operator is.
  for (const auto& a : ariths) EXPECT_STREQ(dynamic_cast<Barith_op_t*>(a.op)->symbol, a.symbol);
  const struct {
    Bop_t* op;
    AdtInfo::_AttrType type;
  } literals[] = {{B::integer, AdtInfo::_Int4Adt},
                  {B::decimal, AdtInfo::_DecAdt},
                  {B::real, AdtInfo::_RealAdt},
                  {B::boolean, AdtInfo::_BoolAdt},
                  {B::string, AdtInfo::_StringAdt}};
  for (const auto& l : literals)
    EXPECT_EQ(dynamic_cast<Blitval_op_t*>(l.op)->type.baseType(), l.type) << l.op->name;
  // The names that the not-implemented operators' check shows.
  const struct {
    // The same nine operators that the first test lists as Bnot_implemented_op_t. Some names are
    // wording for the user and not the member's name: dsc_idx_attref shows as "desc index".
    Bop_t* op;
    const char* name;
  } names[] = {{B::create_procedure, "create_procedure"},
               {B::insert_collist_query, "insert ... <col_list> query"},
               {B::set_xsect, "set intersect"},
               {B::set_minus, "set minus"},
               {B::set_union, "set union"},
               {B::dsc_idx_attref, "desc index"},
               {B::col_number, "column numbers"},
               {B::privilege_references, "privilege_references"},
               {B::privilege_usage, "privilege_usage"}};
  for (const auto& n : names) EXPECT_STREQ(n.op->name, n.name);
  EXPECT_FALSE(dynamic_cast<Bfunc_call_op_t*>(B::func_call)->isBuiltin());
  EXPECT_TRUE(dynamic_cast<Bfunc_call_op_t*>(B::builtin_func_call)->isBuiltin());
  // The distinct aggregate has a class of its own that still casts to Bfunc_call_op_t, and it
  // answers like an ordinary function call, not like a built-in one.
  EXPECT_FALSE(dynamic_cast<Bfunc_call_op_t*>(B::distinct_aggregate)->isBuiltin());
}

// An operator that records its check and its text, and sets the error flag
// when its node's line is 0.
class Probe : public Bop_t {
 public:
  Probe() : Bop_t("probe") {}
  // Records the node before it looks at the line, so the node that raises the error is itself in
  // the record. The error goes to the current parser state, so a test has to install one before it
  // runs the check.
  void typechk(Bastnode_t& n) override {
    checked.push_back(n.ext_text);
    if (n.line == 0) Bparser_state_t::current()->errstream.error = 1;
  }
  // Writes the bare text with no separator; blanks between the texts in a result come from the
  // operator of the list above.
  void unparse(Bastnode_t& n, std::ostream& out) override { out << n.ext_text; }
  std::vector<std::string> checked;
};

// Makes a leaf node with no arguments whose operator is p. The node keeps only p's address, so p
// must outlive it. A line of 0 makes the node fail its check, any other lets it pass.
B probe(Probe& p, const char* name, int line) {
  B n;
  n.re_init(B::k_expr, &p, 0, nullptr, line);
  n.set_text(name, nullptr);
  return n;
}

// Runs the check that a plain Bop_t list hands down to its arguments, first with a failing middle
// argument and then with none failing, and afterwards the default unparse and execute on the same
// node.
TEST(Operators, TheDefaultCheckStopsAtTheFirstError) {
  Probe p;
  const B args[] = {probe(p, "a", 1), probe(p, "b", 0), probe(p, "c", 1)};
  B n;
  n.re_init(B::k_expr_list, B::expr_list, 3, args, 1);
  Bparser_state_t state;
  ClientDesc desc(-1);
  // Connects the state to the session, where Probe's check finds it as the current one.
  desc.qprocGlobVars->parser_state = &state;
  session_testing::run_session(desc, [&](tarvthread_t&) { n.op->typechk(n); });
  // a passes, b is recorded and sets the error, and the list operator then stops before it reaches
  // c.
  EXPECT_EQ(p.checked, (std::vector<std::string>{"a", "b"}));
  // Both resets are needed before the second run: an error still set would cut it short, and the
  // old record would stand in front of the new one.
  state.errstream.clear_error();
  p.checked.clear();
  n.args[1].line = 1;
  session_testing::run_session(desc, [&](tarvthread_t&) { n.op->typechk(n); });
  EXPECT_EQ(p.checked, (std::vector<std::string>{"a", "b", "c"}));
  // Takes the local state out of the session's globals again. The calls below run outside a
  // session and work without it.
  desc.qprocGlobVars->parser_state = nullptr;
  std::ostringstream out;
  n.op->unparse(n, out);
  // The default text puts a blank after each argument, the last one included, hence the blank at
  // the end.
  EXPECT_EQ(out.str(), "a b c ");
  EXPECT_EQ(n.op->execute(n), 0);
  n.delete_tree();
}

// Splits a WHERE condition with nested ANDs into a flat list, whatever the brackets, and then
// splits a node that is no conjunction.
TEST(Operators, AConjunctionListsItsConjuncts) {
  Bparser_state_t state;
  ASSERT_EQ(state.ParseStatement("SELECT x FROM t WHERE a = 1 AND (b = 2 AND c = 3) AND (d OR e)"),
            0);
  // From the root: the statement, its WHERE clause as argument 2, and the condition in it.
  Bastnode_t& pred = state.root.args[0].args[2].args[0];
  Alist_t<Bastnode_t> list;
  pred.op->pred_to_list(pred, list);
  std::vector<const Bop_t*> ops;
  // StartTraversal and Advance return true once there is nothing left, so an empty list would skip
  // the body.
  for (bool done = list.StartTraversal(); !done; done = list.Advance())
    ops.push_back(list.Element()->op);
  // The bracketed AND is opened up, giving a = 1, b = 2 and c = 3, while the OR stays whole as the
  // fourth element. Comparing addresses is enough, as each operator is a single object.
  EXPECT_EQ(ops, (std::vector<const Bop_t*>{B::equal, B::equal, B::equal, B::or_}));
  // Empties the list for its second use, where a length of 1 is expected. The nodes stay in the
  // parse tree, which is read again just below.
  list.DeleteList();
  // Anything else is one element.
  Bastnode_t& first = pred.args[0].args[0].args[0];
  first.op->pred_to_list(first, list);
  EXPECT_EQ(list.Length(), 1);
  // The element is the tree's own node, not a copy, so it is usable only as long as the tree.
  EXPECT_EQ(list.FirstElement(), &first);
  list.DeleteList();
}

// Parses each statement and asks its operator what kind it is and which clauses it has. The
// operator holds no statement of its own, so the node is passed with every question.
TEST(Operators, TheStatementsAnswers) {
  const struct {
    const char* sql;
    bool update, del, star, select;
  } cases[] = {{"SELECT * FROM t", false, false, true, true},
               {"SELECT a FROM t GROUP BY a ORDER BY a", false, false, false, true},
               {"DELETE FROM t WHERE a = 1", false, true, false, false},
               {"UPDATE t SET a = 1", true, false, false, false}};
  for (const auto& c : cases) {
    // A new state for each case, so that no tree or error carries over from the statement before.
    Bparser_state_t state;
    ASSERT_EQ(state.ParseStatement(c.sql), 0) << c.sql;
    Bastnode_t& stmt = state.root.args[0];
    const auto* op = dynamic_cast<const Boptimizable_stmt_op_t*>(stmt.op);
    // Stops here if the operator is of another class, since the lines below dereference the
    // pointer.
    ASSERT_NE(op, nullptr) << c.sql;
    EXPECT_EQ(op->is_update_stmt(stmt), c.update) << c.sql;
    EXPECT_EQ(op->is_delete_stmt(stmt), c.del) << c.sql;
    EXPECT_EQ(op->is_select_star_statement(stmt), c.star) << c.sql;
    EXPECT_EQ(op->has_select_clause(stmt), c.select) << c.sql;
    // True for all four, though only the DELETE has a WHERE in its text: the answer doesn't tell
    // whether a condition was written.
    EXPECT_TRUE(op->has_where_clause(stmt)) << c.sql;
    // The clause accessors are asked only of statements that report a select clause.
    if (c.select) {
      // Equal addresses show that the accessor returns the node in the tree and not a copy.
      EXPECT_EQ(&op->select_clause(stmt), &stmt.args[0]);
      // Holds for SELECT * FROM t as well: without a GROUP BY or ORDER BY the clause's node still
      // carries its list operator, so the operator doesn't show that the clause was written.
      EXPECT_EQ(op->groupby_clause(stmt).op, B::groupby_list);
      EXPECT_EQ(op->orderby_clause(stmt).op, B::orderby_list);
    }
  }
}

}  // namespace
