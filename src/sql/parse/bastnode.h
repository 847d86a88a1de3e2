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
  static Bop_t* const bogus;
  static Bop_t* const utility;
  static Bop_t* const special;
  static Bop_t* const update;
  static Bop_t* const query;
  static Bop_t* const attr_assign;
  static Bop_t* const select_all;
  static Bop_t* const select_dist;
  static Bop_t* const relref;
  static Bop_t* const asc;
  static Bop_t* const dsc;
  static Bop_t* const asc_idx_attref;
  static Bop_t* const col_typename;
  static Bop_t* const base_type_name_list;
  static Bop_t* const parameter_list;
  static Bop_t* const dimension_list;
  static Bop_t* const parameter;
  static Bop_t* const dimension;
  static Bop_t* const clustered;
  static Bop_t* const all;
  static Bop_t* const distinct;
  static Bop_t* const attr_update_list;
  static Bop_t* const expr_list;
  static Bop_t* const arg_list;
  static Bop_t* const set_order_by_list;
  static Bop_t* const col_list;
  static Bop_t* const col_name;
  static Bop_t* const filename_list;
  static Bop_t* const filename_id;
  static Bop_t* const filename_str;
  static Bop_t* const idx_attr_list;
  static Bop_t* const col_typename_list;
  static Bop_t* const value_list;
  static Bop_t* const all_privileges;
  static Bop_t* const privilege_list;
  static Bop_t* const privilege_select;
  static Bop_t* const privilege_delete;
  static Bop_t* const privilege_insert;
  static Bop_t* const privilege_update;
  static Bop_t* const ident_list;
  static Bop_t* const with_grant;
  static Bop_t* const define_value;
  // Not implemented: their check fails with their name.
  static Bop_t* const create_procedure;
  static Bop_t* const insert_collist_query;
  static Bop_t* const set_xsect;
  static Bop_t* const set_minus;
  static Bop_t* const set_union;
  static Bop_t* const dsc_idx_attref;
  static Bop_t* const col_number;
  static Bop_t* const privilege_references;
  static Bop_t* const privilege_usage;
  // One class each.
  static Bop_t* const empty;
  static Bop_t* const drop_idx;
  static Bop_t* const create_table;
  static Bop_t* const load_table;
  static Bop_t* const set_load_dir;
  static Bop_t* const partition_table;
  static Bop_t* const partition_table_with_policy;
  static Bop_t* const pdev_create;
  static Bop_t* const vdev_create;
  static Bop_t* const put_table;
  static Bop_t* const runstats;
  static Bop_t* const drop_table;
  static Bop_t* const drop_view;
  static Bop_t* const create_db;
  static Bop_t* const drop_db;
  static Bop_t* const open_db;
  static Bop_t* const close_db;
  static Bop_t* const delete_stmt;
  static Bop_t* const insert_values;
  static Bop_t* const insert_query;
  static Bop_t* const create_table_as;
  static Bop_t* const update_stmt;
  static Bop_t* const query_stmt;
  static Bop_t* const select_star;
  static Bop_t* const select_list;
  static Bop_t* const identifier;
  static Bop_t* const rel_var;
  static Bop_t* const rel_var_list;
  static Bop_t* const rel_name;
  static Bop_t* const oid_ref;
  static Bop_t* const bool_expr;
  // NOT, AND and OR (the words themselves are C++ operators).
  static Bop_t* const not_;
  static Bop_t* const and_;
  static Bop_t* const or_;
  static Bop_t* const literal;
  static Bop_t* const reference;
  static Bop_t* const invoke_method;
  static Bop_t* const func_call;
  static Bop_t* const builtin_func_call;
  static Bop_t* const attref;
  static Bop_t* const oid;
  static Bop_t* const rel_oid;
  static Bop_t* const const_expr;
  static Bop_t* const from_list;
  static Bop_t* const attr_or_rel_name;
  static Bop_t* const distinct_aggregate;
  static Bop_t* const groupby_list;
  static Bop_t* const orderby_list;
  static Bop_t* const tarv_literal;
  static Bop_t* const grant;
  static Bop_t* const revoke;
  // Of classes with other names.
  static Bop_t* const create_idx;
  static Bop_t* const create_clus_idx;
  static Bop_t* const exec_plan;
  static Bop_t* const exec_plan_from_file;
  static Bop_t* const create_view;
  static Bop_t* const table_expression;
  static Bop_t* const where_clause;
  static Bop_t* const type_name;
  static Bop_t* const begin_trans;
  static Bop_t* const end_trans;
  static Bop_t* const abort_trans;
  static Bop_t* const create_user;
  static Bop_t* const alter_user;
  static Bop_t* const drop_user;
  static Bop_t* const null_expr;
  static Bop_t* const attr_null;
  static Bop_t* const between;
  static Bop_t* const not_between;
  static Bop_t* const is_null_predicate;
  static Bop_t* const is_not_null_predicate;
  // Comparisons.
  static Bop_t* const equal;
  static Bop_t* const not_equal;
  static Bop_t* const less;
  static Bop_t* const less_equal;
  static Bop_t* const greater;
  static Bop_t* const greater_equal;
  static Bop_t* const overlaps;
  static Bop_t* const not_overlaps;
  // Arithmetic.
  static Bop_t* const unary_plus;
  static Bop_t* const unary_minus;
  static Bop_t* const plus;
  static Bop_t* const minus;
  static Bop_t* const times;
  static Bop_t* const div;
  // Literals.
  static Bop_t* const integer;
  static Bop_t* const decimal;
  static Bop_t* const real;
  static Bop_t* const boolean;
  static Bop_t* const string;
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
