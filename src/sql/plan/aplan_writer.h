// The plan writer: the optimizer's cheapest physical tree of a SELECT,
// UPDATE or DELETE written as plan text (a header of temporary relations and
// stores, one node line per algorithm, inputs before their consumer), the
// text the plan reader reads back into plan nodes. One writer record per
// physical node works out its output name, projection, predicates,
// partitioning and estimates while its line is written.
#pragma once

#include <cstdint>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "aset.h"
#include "sql/optimize/aquery.h"
#include "proj_list.h"

class Aalgo_t;
class Aop_t;
class Aphynode_t;
class Arelattr_t;

// The texts of one plan while it is written.
struct Bplan_text_t {
  std::ostringstream header;
  std::ostringstream body;
  // The first name that could not be written (internal error 22), which
  // ends the plan: a name is never cut.
  int error = 0;
  // The whole plan: header, END_OF_HEADER, body, END_OF_PLAN.
  std::string text() const;
};

// The number the next temporary name carries: one counter for the
// process, shared by relations and stores, never reset, so no two names
// made in the life of the process are equal.
uint64_t Bnext_tmp_number();

class Bexec_info_t {
 public:
  Bexec_info_t() = default;
  ~Bexec_info_t();
  Bexec_info_t(const Bexec_info_t&) = delete;
  Bexec_info_t& operator=(const Bexec_info_t&) = delete;

  // Prepares the record of node, whose parent needs `required` of it.
  void init(Bplan_text_t* plan, Aphynode_t* node, const Aset_t<Aattr_t>& required, int isRoot,
            int projectTarget);
  // The output is the statement's target relation when this is the root
  // and the statement names one, else a new temporary relation.
  void set_output_filename();
  // A new temporary name, declared in the header.
  std::string create_tmp_file();
  std::string create_tmp_store();

  // A reference to attr in the input that produces it, or null.
  Arelattr_t* make_relattr(const Aattr_t* attr) const;
  // The lowest-numbered attribute of attr's class that an input produces.
  Aattr_t* find_equivalent_attr_in_inputs(const Aattr_t* attr) const;
  // The name under which this node reads attr from input k: the plain name
  // when the input is attr's base relation, else the name, "$" and its
  // relation's range name.
  std::string input_name(const Aattr_t* attr, int k) const;
  // One tree of the predicates, those on large attributes last.
  Aptree_t set_to_ptree(Aset_t<Apred_t> preds) const;
  // A copy of pred's tree in terms of this node's inputs.
  Aptree_t rewrite(const Apred_t& pred) const;
  void make_projlist();
  void make_opt_ests();
  // The stores of the large column item i carries: its store name, and the
  // association lines they need.
  void large_column_stores(int i);
  // Tells every function of t with a large result where to write it (a
  // last argument naming its stores) and item pos (-1: a predicate) which
  // stores its value lies in. At the root of an item (top) a column keeps
  // its relation's stores; a function writes into the target relation's
  // stores, or into a new temporary store the output owns; anywhere else
  // into the operator's own store.
  void rewrite_large_funcs(Aptree_t& t, int pos, bool top);
  // The association lines of the node's output: each store of the
  // relation, of the producing operator's partitions, and of an attribute.
  void make_store_associations();

  Bplan_text_t* plan = nullptr;
  Aphynode_t* phynode = nullptr;
  Aalgo_t* algo = nullptr;
  Aop_t* logop = nullptr;
  // Clamped to the unsigned 32-bit range the plan reader takes.
  uint32_t ests[9] = {};
  Aset_t<Aattr_t> req_attrs;
  ProjList projlist;
  int is_root = 0;
  int project_target = 0;
  std::string out_name;
  int is_temporary = 0;
  int num_inputs = 0;
  Bexec_info_t* inputs = nullptr;  // new[]; freed by the destructor
  // Packed store lists, and (packed list, attribute) pairs, each once.
  std::vector<std::string> tmp_stores;
  std::vector<std::string> part_stores;
  std::vector<std::pair<std::string, std::string>> store_attrs;
};

// The name of the i-th target expression t: into a named relation its
// attribute at position i; else an attribute's name, "$" and its range
// name, "<function>%i^FUNC", "<aggregate>%i^AGGR",
// "<attribute>.<method>^FUNC$<range>%i", "EXPR.<method>%i^FUNC" for a
// method of anything else, and "ANONYMOUS%i" for every other expression.
std::string Bgenerate_name(const Aptree_t& t, int i);

// Writes the plan of the tree under root: 0, or internal error 22 for a
// name that does not fit a plan token, 23 for a predicate the notation
// cannot carry. `plan` holds what was written.
int Bwrite_plan(Aphynode_t* root, Bplan_text_t& plan);

// Writes the plan of root, prints it under PRINT_ORIGINAL_PLAN, and, unless
// DONT_EXECUTE, runs it through the plan reader into the statement's
// result name (emptied when the run fails or nothing runs). 0, or the
// writer's or the run's error.
int Bexecute_plan(Aphynode_t* root);

// The execution of a checked SELECT on its session thread: the statement
// made into the query graph, optimized, and its plan written and run. A
// search that finds no plan is an error the client is told, never a plan
// of nothing.
struct Bastnode_t;
int Bexecute_optimizable(Bastnode_t& stmt);

// Rewrites a predicate tree into the forms the plan nodes read, in place:
// NOT pushed down to the comparisons it negates (De Morgan over AND and OR,
// a comparison replaced by its negation, BETWEEN by NOT_BETWEEN), AND and
// OR of more or fewer than two arguments made binary, left-deep. Answers 0,
// or 23 for a NOT the notation cannot express (of a value that is no
// comparison, range, null test, AND or OR).
int Bnormalize_predicate(Aptree_t& t);
