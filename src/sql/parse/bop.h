// The operator classes of the parse tree. Every node points at one of the
// operator singletons of Bastnode_t; the operator's virtual operations do
// what the node does: check it, carry out its statement, write it as SQL
// text and split a predicate into its conjuncts. The classes are told apart
// by their overrides, which the checker, the executors and the writer of
// SQL text add; the singletons of one class differ by identity only.
//
// Invariants:
//   1. Operators are made once at program start and never freed or
//      changed, so every session thread reads them without a lock.
//   2. The default check checks the arguments in order and stops as soon as
//      the statement's error flag is set.
//   3. A class declares first the operation of the latest stage that
//      defines one of its operations (the driver's execute before the
//      check's typechk and SQL text, those before the parse stage's), so
//      that its virtual table, made where that operation is defined, names
//      no operation of a later stage than its own. A class whose type an
//      earlier stage asks (dynamic_cast) or that earlier stages' classes
//      derive from reaches the driver through Bstage_hooks instead.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <vector>

#include "adt_info.h"
#include "alist.h"
#include "attr_rec.h"
#include "sql/parse/bastnode.h"

// The runs of the driver stage that operators of the parse tree carry out:
// an optimizable statement's plan written and run, an UPDATE's, and a view
// read into a temporary relation by a nested statement. The driver installs
// them with the operators (sql/driver/operators.cpp), so that no class here
// names a function of a later stage.
struct Bstage_hooks_t {
  int (*run_optimizable)(Bastnode_t& n);
  int (*run_update)(Bastnode_t& n);
  void (*materialize_view)(Bastnode_t& n);
};
inline Bstage_hooks_t Bstage_hooks{};

class Bop_t {
 public:
  explicit constexpr Bop_t(const char* n) : name(n) {}

  // Checks the node; the default checks each argument with its own
  // operator, in order, until the error flag of the statement's parser
  // state is set.
  virtual void typechk(Bastnode_t& n);
  // Carries the node out: 0 or an error code. On the four statement
  // wrappers (utility, update, query, special) it sets the session's result
  // flag (0 for a utility statement) and executes the wrapped statement;
  // every other operator does nothing by default.
  virtual int execute(Bastnode_t& n);
  // Writes the node as SQL text: by default each argument followed by a
  // blank.
  virtual void unparse(Bastnode_t& n, std::ostream& out);
  // Appends the node to the list; a conjunction appends its conjuncts.
  virtual void pred_to_list(Bastnode_t& n, Alist_t<Bastnode_t>& list);

  // Checks n as a call of the built-in operator or function name on n's
  // own arguments (checked first when check_args): the registry resolves
  // it, the arguments are converted to the declared types, and a call on
  // literals alone becomes the literal it computes.
  void typechk_function(Bastnode_t& n, const char* name, bool check_args);

  // Writes a relation, range-variable, attribute or column name so that the
  // scanner reads it back as the same name: bare when it is a plain word in
  // upper case that is no keyword, else as a delimited identifier.
  static void unparse_name(const char* name, std::ostream& out);
  // Writes text as a string literal the scanner reads back unchanged.
  static void unparse_string(const char* text, std::ostream& out);

  const char* const name;

 protected:
  // Operators are never destroyed.
  ~Bop_t() = default;
};

class Bempty_op_t : public Bop_t {
  using Bop_t::Bop_t;
};
// An operator the system does not implement: its check fails with its name.
class Bnot_implemented_op_t : public Bop_t {
 public:
  using Bop_t::Bop_t;
  void typechk(Bastnode_t& n) override;
  void unparse(Bastnode_t& n, std::ostream& out) override;
};
class Bnull_expr_op_t : public Bop_t {
 public:
  using Bop_t::Bop_t;
  void typechk(Bastnode_t& n) override;
};
// A column's type: its base words, parameters and dimensions; the check
// attaches the type in a fresh semantic record.
class Btypename_op_t : public Bop_t {
 public:
  using Bop_t::Bop_t;
  void typechk(Bastnode_t& n) override;
};
class Boid_op_t : public Bop_t {
 public:
  using Bop_t::Bop_t;
  void typechk(Bastnode_t& n) override;
};
class Brel_oid_op_t : public Bop_t {
 public:
  using Bop_t::Bop_t;
  void typechk(Bastnode_t& n) override;
};
class Brel_var_list_op_t : public Bop_t {
 public:
  using Bop_t::Bop_t;
  void typechk(Bastnode_t& n) override;
  void unparse(Bastnode_t& n, std::ostream& out) override;
};
class Btarv_literal_op_t : public Bop_t {
 public:
  using Bop_t::Bop_t;
  void typechk(Bastnode_t& n) override;
};
class Bidentifier_op_t : public Bop_t {
 public:
  using Bop_t::Bop_t;
  void unparse(Bastnode_t& n, std::ostream& out) override;
};
class Bnot_op_t : public Bop_t {
 public:
  using Bop_t::Bop_t;
  void unparse(Bastnode_t& n, std::ostream& out) override;
};
class Bor_op_t : public Bop_t {
 public:
  using Bop_t::Bop_t;
  void unparse(Bastnode_t& n, std::ostream& out) override;
};
class Bwhere_clause_op_t : public Bop_t {
 public:
  using Bop_t::Bop_t;
  void unparse(Bastnode_t& n, std::ostream& out) override;
};
class Band_op_t : public Bop_t {
 public:
  using Bop_t::Bop_t;
  void unparse(Bastnode_t& n, std::ostream& out) override;
  // Each argument's own pred_to_list, in order.
  void pred_to_list(Bastnode_t& n, Alist_t<Bastnode_t>& list) override;
};
class Boid_ref_op_t : public Bop_t {
 public:
  using Bop_t::Bop_t;
  void typechk(Bastnode_t& n) override;
  void unparse(Bastnode_t& n, std::ostream& out) override;
};
class Bbool_expr_op_t : public Bop_t {
 public:
  using Bop_t::Bop_t;
  void typechk(Bastnode_t& n) override;
};
class Bconst_expr_op_t : public Bop_t {
 public:
  using Bop_t::Bop_t;
  void typechk(Bastnode_t& n) override;
  void unparse(Bastnode_t& n, std::ostream& out) override;
};
class Bbetween_op_t : public Bop_t {
 public:
  using Bop_t::Bop_t;
  void typechk(Bastnode_t& n) override;
  void unparse(Bastnode_t& n, std::ostream& out) override;
};
class Bis_null_predicate_op_t : public Bop_t {
 public:
  using Bop_t::Bop_t;
  void unparse(Bastnode_t& n, std::ostream& out) override;
};
class Bis_not_null_predicate_op_t : public Bop_t {
 public:
  using Bop_t::Bop_t;
  void unparse(Bastnode_t& n, std::ostream& out) override;
};
class Battr_or_rel_name_op_t : public Bop_t {
 public:
  using Bop_t::Bop_t;
  void typechk(Bastnode_t& n) override;
  void unparse(Bastnode_t& n, std::ostream& out) override;
};
class Breference_op_t : public Bop_t {
 public:
  using Bop_t::Bop_t;
  void typechk(Bastnode_t& n) override;
  void unparse(Bastnode_t& n, std::ostream& out) override;
};
class Bfrom_list_op_t : public Bop_t {
 public:
  using Bop_t::Bop_t;
  void typechk(Bastnode_t& n) override;
  void unparse(Bastnode_t& n, std::ostream& out) override;
};
class Btable_expression_op_t : public Bop_t {
 public:
  using Bop_t::Bop_t;
  void typechk(Bastnode_t& n) override;
  void unparse(Bastnode_t& n, std::ostream& out) override;
};
class Bgroupby_list_op_t : public Bop_t {
 public:
  using Bop_t::Bop_t;
  void typechk(Bastnode_t& n) override;
  void unparse(Bastnode_t& n, std::ostream& out) override;
};
class Borderby_list_op_t : public Bop_t {
 public:
  using Bop_t::Bop_t;
  void typechk(Bastnode_t& n) override;
  void unparse(Bastnode_t& n, std::ostream& out) override;
};

// + - * / and the unary signs.
class Barith_op_t : public Bop_t {
 public:
  // symbol: at most two characters.
  constexpr Barith_op_t(const char* n, const char* s) : Bop_t(n), symbol{} {
    for (int i = 0; i < 2 && s[i] != '\0'; ++i) symbol[i] = s[i];
  }
  void typechk(Bastnode_t& n) override;
  char symbol[3];
  void unparse(Bastnode_t& n, std::ostream& out) override;
};

class Battref_op_t : public Bop_t {
 public:
  using Bop_t::Bop_t;
  void typechk(Bastnode_t& n) override;
  void unparse(Bastnode_t& n, std::ostream& out) override;
};
class Bliteral_op_t : public Bop_t {
 public:
  using Bop_t::Bop_t;
  void typechk(Bastnode_t& n) override;
  void unparse(Bastnode_t& n, std::ostream& out) override;
};
class Binvoke_method_op_t : public Bop_t {
 public:
  using Bop_t::Bop_t;
  void typechk(Bastnode_t& n) override;
  void unparse(Bastnode_t& n, std::ostream& out) override;
};

// A comparison, with its code.
class Brelop_op_t : public Bop_t {
 public:
  constexpr Brelop_op_t(const char* n, AdtInfo::Operators c) : Bop_t(n), code(c) {}
  void typechk(Bastnode_t& n) override;
  const AdtInfo::Operators code;
  void unparse(Bastnode_t& n, std::ostream& out) override;
};
class Bopen_relop_op_t : public Brelop_op_t {
  using Brelop_op_t::Brelop_op_t;
};
class Bclosed_relop_op_t : public Brelop_op_t {
  using Brelop_op_t::Brelop_op_t;
};
class Boverlap_op_t : public Brelop_op_t {
  using Brelop_op_t::Brelop_op_t;
};

// A literal of one type.
class Blitval_op_t : public Bop_t {
 public:
  Blitval_op_t(const char* n, const AdtInfo::AttrType& t) : Bop_t(n), type(t) {}
  virtual ~Blitval_op_t() = default;
  void typechk(Bastnode_t& n) override;
  const AdtInfo::AttrType type;
};
class Bintlint_op_t : public Blitval_op_t {
 public:
  explicit Bintlint_op_t(const char* n) : Blitval_op_t(n, AdtInfo::_Int4Adt) {}
  void typechk(Bastnode_t& n) override;
};
class Bdeclit_op_t : public Blitval_op_t {
 public:
  explicit Bdeclit_op_t(const char* n) : Blitval_op_t(n, AdtInfo::_DecAdt) {}
  void typechk(Bastnode_t& n) override;
};

// A call of a function named by an identifier; the keyword-named functions
// (ABS, AVG, COUNT, ...) are built-in.
class Bfunc_call_op_t : public Bop_t {
 public:
  using Bop_t::Bop_t;
  virtual bool isBuiltin() const { return false; }
  void typechk(Bastnode_t& n) override;

 protected:
  // The check of the call n with the registry's built-in flag builtin.
  static void check_call(Bastnode_t& n, bool builtin);
  void unparse(Bastnode_t& n, std::ostream& out) override;
};
class Bbuiltin_func_call_op_t : public Bfunc_call_op_t {
 public:
  using Bfunc_call_op_t::Bfunc_call_op_t;
  bool isBuiltin() const override { return true; }
};
class Bdistinct_aggregate_op_t : public Bfunc_call_op_t {
 public:
  using Bfunc_call_op_t::Bfunc_call_op_t;
  void typechk(Bastnode_t& n) override;
  void unparse(Bastnode_t& n, std::ostream& out) override;
};

// A relation of the from list with its range variable; named alone, the
// relation's name is its range variable.
class Brel_var_op_t : public Bop_t {
 public:
  using Bop_t::Bop_t;
  void typechk(Bastnode_t& n) override;
  // Puts a temporary relation in the place of the view n names.
  virtual void materialize_view(Bastnode_t& n);
  void unparse(Bastnode_t& n, std::ostream& out) override;
};
class Brel_name_op_t : public Brel_var_op_t {
 public:
  using Brel_var_op_t::Brel_var_op_t;
  void unparse(Bastnode_t& n, std::ostream& out) override;
};

// SELECT * or SELECT with a list.
class Bselect_clause_op_t : public Bop_t {
 public:
  using Bop_t::Bop_t;
  // The clause carries DISTINCT.
  virtual bool is_distinct(Bastnode_t& n) const = 0;
  virtual bool is_select_star_statement(Bastnode_t& n) const = 0;
  // How many result columns are called name; type receives the type of the
  // last of them and is left alone when there is none.
  virtual int contains_column(Bastnode_t& n, const char* name, AdtInfo::AttrType& type) const = 0;
};
class Bselect_star_op_t : public Bselect_clause_op_t {
 public:
  using Bselect_clause_op_t::Bselect_clause_op_t;
  void typechk(Bastnode_t& n) override;
  bool is_distinct(Bastnode_t& n) const override;
  bool is_select_star_statement(Bastnode_t&) const override { return true; }
  int contains_column(Bastnode_t& n, const char* name, AdtInfo::AttrType& type) const override;
  // Turns the star into a list of references to every attribute of the
  // from list's relations, in from-list and attribute order.
  void expandProjList(Bastnode_t& n);
  void unparse(Bastnode_t& n, std::ostream& out) override;
};
class Bselect_list_op_t : public Bselect_clause_op_t {
 public:
  using Bselect_clause_op_t::Bselect_clause_op_t;
  void typechk(Bastnode_t& n) override;
  bool is_distinct(Bastnode_t& n) const override;
  bool is_select_star_statement(Bastnode_t&) const override { return false; }
  int contains_column(Bastnode_t& n, const char* name, AdtInfo::AttrType& type) const override;
  // Appends the object-id column of each relation FOR UPDATE names.
  void add_oids_to_select_list(Bastnode_t& n);
  void unparse(Bastnode_t& n, std::ostream& out) override;
};

// INSERT ... query and CREATE TABLE ... AS query.
class Binsert_query_op_t : public Bop_t {
 public:
  using Bop_t::Bop_t;
  int execute(Bastnode_t& n) override;
  void typechk(Bastnode_t& n) override;
  // Matches the query's result columns with the target relation's
  // attributes, converting each into its attribute's type; a select star
  // whose columns differ in type becomes its list first.
  virtual void match_attr_types(Bastnode_t& n);
  // The second argument.
  virtual Bastnode_t& query_node(Bastnode_t& n) const { return n.args[1]; }
};
class Bcreate_table_as_op_t : public Binsert_query_op_t {
 public:
  using Binsert_query_op_t::Binsert_query_op_t;
  // Creates the relation, then fills it as an insert of the query; a
  // query that fails takes the relation with it.
  int execute(Bastnode_t& n) override;
  void typechk(Bastnode_t& n) override;
  // The third argument.
  Bastnode_t& query_node(Bastnode_t& n) const override { return n.args[2]; }
};

// A statement the optimizer plans: SELECT, DELETE, UPDATE. The answers take
// the statement node; the constant ones ignore it.
class Boptimizable_stmt_op_t : public Bop_t {
 public:
  using Bop_t::Bop_t;
  int execute(Bastnode_t& n) override;
  virtual bool is_update_stmt(Bastnode_t& n) const = 0;
  virtual bool is_delete_stmt(Bastnode_t& n) const = 0;
  virtual bool is_select_star_statement(Bastnode_t& n) const = 0;
  virtual bool has_select_clause(Bastnode_t&) const { return false; }
  // The first argument.
  virtual Bastnode_t& select_clause(Bastnode_t& n) const { return n.args[0]; }
  virtual bool has_where_clause(Bastnode_t&) const { return true; }
  // The fourth and fifth arguments.
  virtual Bastnode_t& groupby_clause(Bastnode_t& n) const { return n.args[3]; }
  virtual Bastnode_t& orderby_clause(Bastnode_t& n) const { return n.args[4]; }
};
class Bquery_stmt_op_t : public Boptimizable_stmt_op_t {
 public:
  using Boptimizable_stmt_op_t::Boptimizable_stmt_op_t;
  void typechk(Bastnode_t& n) override;
  bool is_update_stmt(Bastnode_t&) const override { return false; }
  bool is_delete_stmt(Bastnode_t&) const override { return false; }
  // Asks the select clause's operator.
  bool is_select_star_statement(Bastnode_t& n) const override;
  bool has_select_clause(Bastnode_t&) const override { return true; }
  // The result columns of a checked statement: a star counts every
  // attribute of the from list's relations.
  int num_target_exprs(Bastnode_t& n) const;
  Bastnode_t& nth_target_expr(Bastnode_t& n, int i) const { return n.args[0].args[0].args[i]; }
  // The invalid type for a column that is not there.
  AdtInfo::AttrType nth_target_expr_type(Bastnode_t& n, int i) const;
  // The columns of a relation made of the checked query n (CREATE TABLE
  // ... AS, CREATE VIEW): one per target, named by the column list names
  // (each element's name node), of the target's type, nullable.
  std::vector<AttrDesc> column_descriptions(Bastnode_t& n, const Bastnode_t& names) const;
  Bastnode_t& where_clause(Bastnode_t& n) const { return n.args[2]; }
  bool has_groupby_clause(Bastnode_t& n) const { return n.args[3].nargs > 0; }
  bool has_orderby_clause(Bastnode_t& n) const { return n.args[4].nargs > 0; }
};
class Bdelete_stmt_op_t : public Boptimizable_stmt_op_t {
 public:
  using Boptimizable_stmt_op_t::Boptimizable_stmt_op_t;
  void typechk(Bastnode_t& n) override;
  bool is_update_stmt(Bastnode_t&) const override { return false; }
  bool is_delete_stmt(Bastnode_t&) const override { return true; }
  bool is_select_star_statement(Bastnode_t&) const override { return false; }
  // The statement itself: a delete has no target expressions of its own.
  Bastnode_t& nth_target_expr(Bastnode_t& n, int) const { return n; }
  Bastnode_t& where_clause(Bastnode_t& n) const { return n.args[1]; }
};
class Bupdate_stmt_op_t : public Boptimizable_stmt_op_t {
 public:
  using Boptimizable_stmt_op_t::Boptimizable_stmt_op_t;
  void typechk(Bastnode_t& n) override;
  // Names the updated relation as the plan's target, then plans it.
  int execute(Bastnode_t& n) override;
  bool is_update_stmt(Bastnode_t&) const override { return true; }
  bool is_delete_stmt(Bastnode_t&) const override { return false; }
  bool is_select_star_statement(Bastnode_t&) const override { return false; }
  // The assignments.
  int num_target_exprs(Bastnode_t& n) const { return n.args[1].nargs; }
  // The value of the i-th assignment; an assignment of NULL, which has
  // none, is itself.
  Bastnode_t& nth_target_expr(Bastnode_t& n, int i) const {
    Bastnode_t& a = n.args[1].args[i];
    return a.nargs > 1 ? a.args[1] : a;
  }
  Bastnode_t& where_clause(Bastnode_t& n) const { return n.args[2]; }
};

// The data-definition, database, device, load, user, privilege,
// transaction and plan statements.
class Bcreate_idx_op_t : public Bop_t {
 public:
  using Bop_t::Bop_t;
  int execute(Bastnode_t& n) override;
  void typechk(Bastnode_t& n) override;
};
class Bdrop_idx_op_t : public Bop_t {
 public:
  using Bop_t::Bop_t;
  int execute(Bastnode_t& n) override;
  void typechk(Bastnode_t& n) override;
};
class Bcreate_table_op_t : public Bop_t {
 public:
  using Bop_t::Bop_t;
  int execute(Bastnode_t& n) override;
  void typechk(Bastnode_t& n) override;
};
class Bload_table_op_t : public Bop_t {
 public:
  using Bop_t::Bop_t;
  int execute(Bastnode_t& n) override;
  void typechk(Bastnode_t& n) override;
};
class Bset_load_dir_op_t : public Bop_t {
 public:
  using Bop_t::Bop_t;
  int execute(Bastnode_t& n) override;
  void typechk(Bastnode_t& n) override;
};
class Bpartition_table_op_t : public Bop_t {
 public:
  using Bop_t::Bop_t;
  int execute(Bastnode_t& n) override;
  void typechk(Bastnode_t& n) override;
};
class Bpartition_table_with_policy_op_t : public Bop_t {
 public:
  using Bop_t::Bop_t;
  int execute(Bastnode_t& n) override;
  void typechk(Bastnode_t& n) override;
};
class Bpdev_create_op_t : public Bop_t {
 public:
  using Bop_t::Bop_t;
  int execute(Bastnode_t& n) override;
  void typechk(Bastnode_t& n) override;
};
class Bvdev_create_op_t : public Bop_t {
 public:
  using Bop_t::Bop_t;
  int execute(Bastnode_t& n) override;
  void typechk(Bastnode_t& n) override;
};
class Bput_table_op_t : public Bop_t {
 public:
  using Bop_t::Bop_t;
  int execute(Bastnode_t& n) override;
  void typechk(Bastnode_t& n) override;
};
class Brunstats_op_t : public Bop_t {
 public:
  using Bop_t::Bop_t;
  int execute(Bastnode_t& n) override;
  void typechk(Bastnode_t& n) override;
};
class Bdrop_table_op_t : public Bop_t {
 public:
  using Bop_t::Bop_t;
  int execute(Bastnode_t& n) override;
  void typechk(Bastnode_t& n) override;
};
class Bdrop_view_op_t : public Bop_t {
 public:
  using Bop_t::Bop_t;
  int execute(Bastnode_t& n) override;
  void typechk(Bastnode_t& n) override;
};
class Bcreate_view_op_t : public Bop_t {
 public:
  using Bop_t::Bop_t;
  int execute(Bastnode_t& n) override;
  void typechk(Bastnode_t& n) override;
};
class Bcreate_db_op_t : public Bop_t {
 public:
  using Bop_t::Bop_t;
  int execute(Bastnode_t& n) override;
  void typechk(Bastnode_t& n) override;
};
class Bdrop_db_op_t : public Bop_t {
 public:
  using Bop_t::Bop_t;
  int execute(Bastnode_t& n) override;
  void typechk(Bastnode_t& n) override;
};
class Bopen_db_op_t : public Bop_t {
 public:
  using Bop_t::Bop_t;
  int execute(Bastnode_t& n) override;
  void typechk(Bastnode_t& n) override;
};
class Bclose_db_op_t : public Bop_t {
 public:
  using Bop_t::Bop_t;
  int execute(Bastnode_t& n) override;
  void typechk(Bastnode_t& n) override;
};
class Bbegin_trans_op_t : public Bop_t {
 public:
  using Bop_t::Bop_t;
  int execute(Bastnode_t& n) override;
  void typechk(Bastnode_t& n) override;
};
class Bend_trans_op_t : public Bop_t {
 public:
  using Bop_t::Bop_t;
  int execute(Bastnode_t& n) override;
  void typechk(Bastnode_t& n) override;
};
class Babort_trans_op_t : public Bop_t {
 public:
  using Bop_t::Bop_t;
  int execute(Bastnode_t& n) override;
  void typechk(Bastnode_t& n) override;
};
class Binsert_values_op_t : public Bop_t {
 public:
  using Bop_t::Bop_t;
  int execute(Bastnode_t& n) override;
  void typechk(Bastnode_t& n) override;
};
class Bcreate_user_op_t : public Bop_t {
 public:
  using Bop_t::Bop_t;
  int execute(Bastnode_t& n) override;
  void typechk(Bastnode_t& n) override;
  void unparse(Bastnode_t& n, std::ostream& out) override;
};
class Balter_user_op_t : public Bop_t {
 public:
  using Bop_t::Bop_t;
  int execute(Bastnode_t& n) override;
  void typechk(Bastnode_t& n) override;
  void unparse(Bastnode_t& n, std::ostream& out) override;
};
class Bdrop_user_op_t : public Bop_t {
 public:
  using Bop_t::Bop_t;
  int execute(Bastnode_t& n) override;
  void typechk(Bastnode_t& n) override;
};
class Bgrant_op_t : public Bop_t {
 public:
  using Bop_t::Bop_t;
  int execute(Bastnode_t& n) override;
  void typechk(Bastnode_t& n) override;
};
class Brevoke_op_t : public Bop_t {
 public:
  using Bop_t::Bop_t;
  int execute(Bastnode_t& n) override;
  void typechk(Bastnode_t& n) override;
};
class Bexec_plan_op_t : public Bop_t {
 public:
  using Bop_t::Bop_t;
  int execute(Bastnode_t& n) override;
  void typechk(Bastnode_t& n) override;
};
class Bexec_plan_from_file_op_t : public Bop_t {
 public:
  using Bop_t::Bop_t;
  int execute(Bastnode_t& n) override;
  void typechk(Bastnode_t& n) override;
};
