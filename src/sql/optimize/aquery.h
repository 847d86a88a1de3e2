// The optimizer's query graph: one statement's relations, the attributes it
// uses and the conjuncts of its WHERE clause, numbered from 0, with what
// init() derives for the search (equivalence classes, predicate classes,
// connected relations, selections and index selections). The graph of the
// running statement is the `query` of the session's query globals; the sets
// of its objects (Aset_t) take their universe from it.
#pragma once

#include <cstdint>

#include "alist.h"
#include "aptree.h"
#include "aset.h"
#include "attr_rec.h"
#include "extent_rec.h"

class Aattr_t;
class Apred_t;
class Aquery_t;
class Alogprop_t;
struct Aglob_vars_t;

// One relation of the FROM list.
class Arel_t {
 public:
  static constexpr int name_size = 80;

  static int TotalNumber();
  static Arel_t* NthElement(int i);

  // The graph's attribute on which the relation is hash-partitioned, or null
  // (another strategy, or the graph lacks the attribute).
  Aattr_t* partition_attr() const;

  int32_t id = 0;
  ExtentRec extent;
  char name[name_size] = {};  // the range variable, or the relation's own name
  Aset_t<Aattr_t>* attrs = nullptr;
  Aset_t<Apred_t>* selects = nullptr;
  Aset_t<Arel_t>* conn_rels = nullptr;
};

// One attribute the statement uses.
class Aattr_t {
 public:
  Aattr_t();

  static int TotalNumber();
  static Aattr_t* NthElement(int i);

  // An indexed attribute of a catalog relation.
  bool force_index_scans() const;

  int32_t id = 0;
  Arel_t* rel = nullptr;
  AttrRec rec;
  Aset_t<Apred_t>* index_selects = nullptr;
  Aset_t<Aattr_t>* eq_attrs = nullptr;  // its equivalence class, itself included
};

// One conjunct of the WHERE clause.
class Apred_t {
 public:
  enum kind_t : int32_t {
    ATTR_SELECT = 0,
    REL_SELECT,
    EQUIJOIN,
    SPATIAL_JOIN,
    OID_SELECT,
    OTHER_PRED,
    UNCLASSIFIED,
  };

  static int TotalNumber();
  static Apred_t* NthElement(int i);

  // Number n, unclassified; takes the tree over.
  void init(int n, Aptree_t& t);
  // The five sets and the class, from the tree.
  void update_sets();
  // The empty predicate: an EMPTY tree, empty sets, OTHER_PRED.
  void make_null();
  // Frees the tree and the sets.
  void release();

  bool index_scannable(const Aattr_t* a) const;
  bool text_index_scannable(const Aattr_t* a) const;
  // A hash join can apply the predicate between inputs of the given
  // properties; a1 and a2 receive the attributes each side joins on.
  bool hash_joinable(const Alogprop_t* p1, const Alogprop_t* p2, Aattr_t*& a1, Aattr_t*& a2) const;
  // An index on a, the inner side, can apply the predicate for each tuple
  // of outer.
  bool index_joinable(const Aattr_t* a, const Alogprop_t* outer) const;
  // A spatial join can apply the predicate, either way round.
  bool spatial_joinable(const Alogprop_t* p1, const Alogprop_t* p2, Aattr_t*& a1,
                        Aattr_t*& a2) const;

  Aptree_t tree;
  kind_t kind = UNCLASSIFIED;
  int32_t id = 0;
  Aset_t<Arel_t>* rels = nullptr;
  Aset_t<Aattr_t>* attrs = nullptr;
  Aset_t<Aattr_t>* eq_attrs = nullptr;
  Aset_t<Aattr_t>* left_attrs = nullptr;   // join comparisons only
  Aset_t<Aattr_t>* right_attrs = nullptr;  // join comparisons only
};

class Aquery_t {
 public:
  static constexpr int name_size = 80;

  Aquery_t() = default;
  ~Aquery_t();
  Aquery_t(const Aquery_t&) = delete;
  Aquery_t& operator=(const Aquery_t&) = delete;

  // The graph of the running statement (the session's query globals), or
  // null outside one.
  static Aquery_t* current();

  Arel_t* rel(const char* name) const;
  Aattr_t* attr(const Arel_t* r, const char* name) const;
  Aattr_t* attr(const char* rel_name, const char* name) const;
  // The attribute of that name when exactly one relation has one.
  Aattr_t* attr(const char* name) const;
  // Appends an attribute of r unless r already has one of rec's name. Made
  // before init: the attributes move, so no pointer to one may be held.
  void add_attr(Arel_t* r, const AttrRec& rec);
  // Prepares the graph for the search, once, after the conversion. The
  // graph must be the current one.
  void init();

  int32_t num_rels = 0;
  Arel_t* rels = nullptr;
  int32_t num_attrs = 0;
  Aattr_t* attrs = nullptr;
  int32_t num_preds = 0;
  Apred_t* preds = nullptr;
  int32_t num_groupby = 0;
  Aattr_t** groupby_attrs = nullptr;
  int32_t num_orderby = 0;
  char** orderby_names = nullptr;
  Aattr_t** orderby_attrs = nullptr;
  int32_t* orderby_ascending = nullptr;
  Aset_t<Aattr_t>* target_attrs = nullptr;
  Alist_t<Aptree_t> target_list;  // owns its trees
  int32_t uses_large_attrs = 0;
  Aset_t<Aattr_t>* large_attrs = nullptr;
  Aset_t<Aattr_t>* target_large_attrs = nullptr;
  int32_t is_update = 0;
  int32_t is_delete = 0;
  int32_t select_star = 0;
  int32_t distinct = 0;
  int32_t has_aggregates = 0;
  int32_t has_distinct_aggregate = 0;
  int32_t simple_filescan_required = 0;
  char result_rel_name[name_size] = {};

 private:
  void compute_eqattrs();
  void remove_duplicate_preds();
  void compute_conn_rels();
  void compute_rel_selects();
  void compute_indexselects();
  void compute_target_attrs();
  void compute_simple_filescan_required();
  void compute_orderby_attrs();
  void compute_large_attrs();
};

// Installs a graph as the running statement's for a scope (the session's
// query globals, which the running thread's user slot then points at), and
// puts back what was there before.
class Aquery_scope {
 public:
  explicit Aquery_scope(Aquery_t* q);
  ~Aquery_scope();
  Aquery_scope(const Aquery_scope&) = delete;
  Aquery_scope& operator=(const Aquery_scope&) = delete;

 private:
  Aglob_vars_t* _globals;
  void* _before;
  void* _before_user;
};

// The union of the equivalence classes of the attributes, or of the
// predicates, in s.
Aset_t<Aattr_t> Aget_eq_closure(Aset_t<Aattr_t>& s);
Aset_t<Aattr_t> Aget_eq_closure(Aset_t<Apred_t>& s);
// The large attributes the predicates of s use, into out.
void Alarge_attrs_used(Aset_t<Apred_t>& s, Aset_t<Aattr_t>& out);
