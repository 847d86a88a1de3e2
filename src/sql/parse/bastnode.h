// Bastnode_t: one node of an SQL statement's parse tree, a plain record that
// the parser copies by value between its value stack and a parent's
// argument array, and the 141 operator singletons (static members) whose
// identity gives a node its meaning. The operator classes are in bop.h.
//
// Invariants:
//   1. A node owns its argument array, its two texts, its value and its
//      semantic record. A copy of a node shares them: only one of the copies
//      is ever freed (delete_tree or shallow_delete). Texts are made by
//      Bcopy_text and freed by Bfree_text, never by delete.
//   2. Code tests what a node means by comparing op with a member such as
//      Bastnode_t::dsc, never by its kind, which only records the grammar
//      construct that built it.
//   3. Nothing walks a tree by recursion except the operators' own checks
//      and texts, over trees the parser keeps within kMaxTreeDepth;
//      delete_tree and flatten use loops, so a list not yet flattened (a
//      chain as long as the list) is freed without any depth of calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "adt_info.h"

class Bop_t;
class baseAdt;
struct Bsem_rec_t;

struct Bastnode_t {
  // The grammar construct that made the node.
  enum type_t : int32_t {
    k_token = 0,     // a token's value as the scanner delivers it
    k_optional = 1,  // an absent or keyword-only optional part
    k_command = 2,   // the root of every statement
    k_special = 3,   // EXECUTE PLAN
    k_utility = 4,   // a utility statement
    k_update = 5,    // DELETE, INSERT, CREATE TABLE AS, CREATE VIEW, UPDATE
    k_assign_list = 6,
    k_assign = 7,
    k_query = 8,  // the query statement
    k_select_clause = 9,
    k_expr_list = 10,
    k_from_list = 11,
    k_from_element = 12,
    k_where_clause = 13,
    k_predicate = 14,
    k_rel_var_list = 16,  // the range variables after FOR UPDATE
    k_expr = 17,
    k_group_attr = 18,  // an attribute reference in GROUP BY
    k_oid_ref = 19,
    k_arg_list = 20,
    k_literal = 21,
    k_typed_literal = 22,
    k_const_expr = 23,
    k_groupby_list = 24,
    k_orderby_list = 25,
    k_sort_key = 26,
    k_col_list = 28,
    k_col = 29,
    k_filename_list = 30,
    k_filename = 31,
    k_ident = 32,
    k_idx_attr_list = 33,
    k_idx_attr = 34,
    k_coldef_list = 35,  // column definitions
    k_coldef = 36,
    k_type_name = 37,
    k_base_types = 38,  // the base type names of a type name
    k_not_null = 39,    // the NOT NULL marker
    k_param_list = 40,  // type parameters, ON DEVICE, attribute placements
    k_dim_list = 41,
    k_value_list = 42,
    k_type_param = 43,
    k_dim = 44,
    k_all_distinct = 46,  // the ALL or DISTINCT marker
    k_relop = 47,         // a comparison operator
    k_sort_dir = 50,
    k_clustered = 53,  // the CLUSTERED marker
    k_integer = 55,
    k_decimal = 56,
    k_real = 57,
    k_string = 58,
    k_boolean = 59,
    k_privileges = 60,
    k_privilege = 61,  // a privilege action
    k_grantees = 62,   // a grantee list of two or more
    k_grant_option = 63,
    k_devnames = 64,      // a device name list
    k_ident_list = 65,    // an identifier list, also a grantee list of one
    k_define_value = 66,  // the value of DEFINE or SETENV
  };

  type_t type = k_token;
  Bop_t* op = bogus;
  int32_t nargs = 0;
  Bastnode_t* args = nullptr;  // nargs nodes, one block; null when nargs is 0
  // The source line (from 1) of the token that started the construct; -1 or
  // 0 on nodes made for absent optional parts.
  int32_t line = 0;
  char* ext_text = nullptr;  // as written, or null
  char* int_text = nullptr;  // upper case for plain words, else as ext_text
  baseAdt* value = nullptr;  // literals only, once checked
  Bsem_rec_t* sem = nullptr;

  // Kind, operator, line, and a new array holding copies of args[0] to
  // args[n-1], whose contents the node takes over (args itself is not
  // freed); no array when n < 1. value and the texts become null, sem stays:
  // for nodes that hold none of them.
  void re_init(type_t kind, Bop_t* oper, int n, const Bastnode_t* a, int ln);
  // ext_text := copy of ext; int_text := copy of internal, or of ext when
  // internal is null. For nodes without texts.
  void set_text(const char* ext, const char* internal);
  // The whole tree: every argument's tree, then shallow_delete.
  void delete_tree();
  // The argument array (not what the arguments hold), the value, the
  // semantic record and the texts; kind, operator and line stay.
  void shallow_delete();
  // The node becomes a checked literal in place: its subtrees freed, a new
  // semantic record of the given type, kind 17, operator literal, no
  // arguments, its own line, and value (taken over).
  void rewrite_as_literal(baseAdt* v, const AdtInfo::AttrType& t);
  // Merges the left-deep chain of nodes under this one that have its
  // operator into this node, their other arguments in source order; returns
  // the node. A node without arguments is left as it is.
  Bastnode_t& flatten();
  // Every argument has a value (true without arguments).
  bool are_args_literal() const;

  // Argument arrays of one and of two nodes, which a tree has by the
  // thousand, come from free lists kept per OS thread; any other size from
  // the general allocator.
  static void* operator new[](std::size_t bytes);
  static void operator delete[](void* p) noexcept;

  // The operator singletons, made at program start and never freed.
  // Generic operators.
  static inline Bop_t* bogus{};
  static inline Bop_t* utility{};
  static inline Bop_t* special{};
  static inline Bop_t* update{};
  static inline Bop_t* query{};
  static inline Bop_t* attr_assign{};
  static inline Bop_t* select_all{};
  static inline Bop_t* select_dist{};
  static inline Bop_t* relref{};
  static inline Bop_t* asc{};
  static inline Bop_t* dsc{};
  static inline Bop_t* asc_idx_attref{};
  static inline Bop_t* col_typename{};
  static inline Bop_t* base_type_name_list{};
  static inline Bop_t* parameter_list{};
  static inline Bop_t* dimension_list{};
  static inline Bop_t* parameter{};
  static inline Bop_t* dimension{};
  static inline Bop_t* clustered{};
  static inline Bop_t* all{};
  static inline Bop_t* distinct{};
  static inline Bop_t* attr_update_list{};
  static inline Bop_t* expr_list{};
  static inline Bop_t* arg_list{};
  static inline Bop_t* set_order_by_list{};
  static inline Bop_t* col_list{};
  static inline Bop_t* col_name{};
  static inline Bop_t* filename_list{};
  static inline Bop_t* filename_id{};
  static inline Bop_t* filename_str{};
  static inline Bop_t* idx_attr_list{};
  static inline Bop_t* col_typename_list{};
  static inline Bop_t* value_list{};
  static inline Bop_t* all_privileges{};
  static inline Bop_t* privilege_list{};
  static inline Bop_t* privilege_select{};
  static inline Bop_t* privilege_delete{};
  static inline Bop_t* privilege_insert{};
  static inline Bop_t* privilege_update{};
  static inline Bop_t* ident_list{};
  static inline Bop_t* with_grant{};
  static inline Bop_t* define_value{};
  // Not implemented: their check fails with their name.
  static inline Bop_t* create_procedure{};
  static inline Bop_t* insert_collist_query{};
  static inline Bop_t* set_xsect{};
  static inline Bop_t* set_minus{};
  static inline Bop_t* set_union{};
  static inline Bop_t* dsc_idx_attref{};
  static inline Bop_t* col_number{};
  static inline Bop_t* privilege_references{};
  static inline Bop_t* privilege_usage{};
  // One class each.
  static inline Bop_t* empty{};
  static inline Bop_t* drop_idx{};
  static inline Bop_t* create_table{};
  static inline Bop_t* load_table{};
  static inline Bop_t* set_load_dir{};
  static inline Bop_t* partition_table{};
  static inline Bop_t* partition_table_with_policy{};
  static inline Bop_t* pdev_create{};
  static inline Bop_t* vdev_create{};
  static inline Bop_t* put_table{};
  static inline Bop_t* runstats{};
  static inline Bop_t* drop_table{};
  static inline Bop_t* drop_view{};
  static inline Bop_t* create_db{};
  static inline Bop_t* drop_db{};
  static inline Bop_t* open_db{};
  static inline Bop_t* close_db{};
  static inline Bop_t* delete_stmt{};
  static inline Bop_t* insert_values{};
  static inline Bop_t* insert_query{};
  static inline Bop_t* create_table_as{};
  static inline Bop_t* update_stmt{};
  static inline Bop_t* query_stmt{};
  static inline Bop_t* select_star{};
  static inline Bop_t* select_list{};
  static inline Bop_t* identifier{};
  static inline Bop_t* rel_var{};
  static inline Bop_t* rel_var_list{};
  static inline Bop_t* rel_name{};
  static inline Bop_t* oid_ref{};
  static inline Bop_t* bool_expr{};
  // NOT, AND and OR (the words themselves are C++ operators).
  static inline Bop_t* not_{};
  static inline Bop_t* and_{};
  static inline Bop_t* or_{};
  static inline Bop_t* literal{};
  static inline Bop_t* reference{};
  static inline Bop_t* invoke_method{};
  static inline Bop_t* func_call{};
  static inline Bop_t* builtin_func_call{};
  static inline Bop_t* attref{};
  static inline Bop_t* oid{};
  static inline Bop_t* rel_oid{};
  static inline Bop_t* const_expr{};
  static inline Bop_t* from_list{};
  static inline Bop_t* attr_or_rel_name{};
  static inline Bop_t* distinct_aggregate{};
  static inline Bop_t* groupby_list{};
  static inline Bop_t* orderby_list{};
  static inline Bop_t* tarv_literal{};
  static inline Bop_t* grant{};
  static inline Bop_t* revoke{};
  // Of classes with other names.
  static inline Bop_t* create_idx{};
  static inline Bop_t* create_clus_idx{};
  static inline Bop_t* exec_plan{};
  static inline Bop_t* exec_plan_from_file{};
  static inline Bop_t* create_view{};
  static inline Bop_t* table_expression{};
  static inline Bop_t* where_clause{};
  static inline Bop_t* type_name{};
  static inline Bop_t* begin_trans{};
  static inline Bop_t* end_trans{};
  static inline Bop_t* abort_trans{};
  static inline Bop_t* create_user{};
  static inline Bop_t* alter_user{};
  static inline Bop_t* drop_user{};
  static inline Bop_t* null_expr{};
  static inline Bop_t* attr_null{};
  static inline Bop_t* between{};
  static inline Bop_t* not_between{};
  static inline Bop_t* is_null_predicate{};
  static inline Bop_t* is_not_null_predicate{};
  // Comparisons.
  static inline Bop_t* equal{};
  static inline Bop_t* not_equal{};
  static inline Bop_t* less{};
  static inline Bop_t* less_equal{};
  static inline Bop_t* greater{};
  static inline Bop_t* greater_equal{};
  static inline Bop_t* overlaps{};
  static inline Bop_t* not_overlaps{};
  // Arithmetic.
  static inline Bop_t* unary_plus{};
  static inline Bop_t* unary_minus{};
  static inline Bop_t* plus{};
  static inline Bop_t* minus{};
  static inline Bop_t* times{};
  static inline Bop_t* div{};
  // Literals.
  static inline Bop_t* integer{};
  static inline Bop_t* decimal{};
  static inline Bop_t* real{};
  static inline Bop_t* boolean{};
  static inline Bop_t* string{};
};

// The parser's stacks grow by copying their bytes.
static_assert(std::is_trivially_copyable_v<Bastnode_t>);

// A new copy of text (null for null), freed only by Bfree_text: the short
// texts a tree has by the thousand come from free lists kept per OS thread.
// A failed allocation is a consistency failure.
char* Bcopy_text(const char* text);
void Bfree_text(char* text);
// A new array of n fresh nodes (n > 0), freed with delete[].
Bastnode_t* Bnew_nodes(int n);
// Bnew_nodes(1) with the node's line: the block in which the parser keeps a
// node until its parent takes it, as its array when it is the only argument.
Bastnode_t* Bnew_node(int line);
