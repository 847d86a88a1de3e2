// The concrete logical operators (relation, selection, join, aggregation,
// distinct, output, update, delete) and physical algorithms (heap file and
// index access, file and index scan, the joins, aggregation, distinct,
// output, the updates and deletes, and the sort enforcer), each with the
// rules by which it clones itself for a node. The single instances of a
// statement are the table's (aopalgo.h); the search works on clones.
#pragma once

#include "sql/optimize/search/anode.h"

// Algorithm numbers the rules look at on an input.
constexpr AalgoNumber kHeapfileAlgo = 0;
constexpr AalgoNumber kIndexAlgo = 1;

// --- logical operators ---

class Adbrel_t : public Aop_t {
 public:
  explicit Adbrel_t(Alist_t<Aalgo_t> algos) : Aop_t("dbrel", 0, algos) {}
  Aop_t* Duplicate() const override;
  // One logical node per relation of the graph, handed to the search.
  void Apply(Alognode_t* ln) override;
  // One clone per relation, the highest number first.
  Alist_t<Aop_t> Clones(Alognode_t** children) override;
  int Arity() const override { return 0; }
  Alogprop_t* MakeLogProps(Alognode_t* ln) override;
  Arel_t* rel() const { return _rel; }

 private:
  Arel_t* _rel = nullptr;
};

class Aselect_t : public Aunaryop_t {
 public:
  explicit Aselect_t(Alist_t<Aalgo_t> algos) : Aunaryop_t("select", 1, algos) {}
  Aop_t* Duplicate() const override;
  Alist_t<Aop_t> UnaryClones(Alognode_t* input) override;
  Alogprop_t* MakeLogProps(Alognode_t* ln) override;
  Arel_t* rel() const { return _rel; }
  Aset_t<Apred_t>& preds() { return _preds; }

 private:
  Arel_t* _rel = nullptr;
  Aset_t<Apred_t> _preds;
};

class Ajoin_t : public Abinop_t {
 public:
  explicit Ajoin_t(Alist_t<Aalgo_t> algos) : Abinop_t("join", 2, algos) {}
  Aop_t* Duplicate() const override;
  void Apply(Alognode_t* ln) override;
  Alist_t<Aop_t> BinaryClones(Alognode_t* left, Alognode_t* right) override;
  Alogprop_t* MakeLogProps(Alognode_t* ln) override;
  Aset_t<Apred_t>& preds() { return _preds; }
  Aset_t<Aattr_t>& equijoin_attrs() { return _equijoin_attrs; }

  // The predicates a join of the two sides applies; of equalities linking
  // the same equivalent attributes only the first.
  void find_applicable_preds(const Alogprop_t& left, const Alogprop_t& right);
  static bool explore_node(Alognode_t* node, Alognode_t* other);

 private:
  Aset_t<Apred_t> _preds;
  Aset_t<Aattr_t> _equijoin_attrs;
};

class Aaggrop_t : public Aunaryop_t {
 public:
  explicit Aaggrop_t(Alist_t<Aalgo_t> algos) : Aunaryop_t("aggrop", 3, algos) {}
  Aop_t* Duplicate() const override { return new Aaggrop_t(GetListOfAlgorithms()); }
  Alist_t<Aop_t> UnaryClones(Alognode_t* input) override;
  Alogprop_t* MakeLogProps(Alognode_t* ln) override;
};

class Adistinctop_t : public Aunaryop_t {
 public:
  explicit Adistinctop_t(Alist_t<Aalgo_t> algos) : Aunaryop_t("distinctop", 4, algos) {}
  Aop_t* Duplicate() const override { return new Adistinctop_t(GetListOfAlgorithms()); }
  Alogprop_t* MakeLogProps(Alognode_t* ln) override;
};

class Aoutputop_t : public Aunaryop_t {
 public:
  explicit Aoutputop_t(Alist_t<Aalgo_t> algos) : Aunaryop_t("outputop", 5, algos) {}
  Aop_t* Duplicate() const override { return new Aoutputop_t(GetListOfAlgorithms()); }
  Alist_t<Aop_t> UnaryClones(Alognode_t* input) override;
  Alogprop_t* MakeLogProps(Alognode_t* ln) override;
};

// Update and delete: the relation of the input and every predicate.
class Amodifyop_t : public Aunaryop_t {
 public:
  using Aunaryop_t::Aunaryop_t;
  Alist_t<Aop_t> UnaryClones(Alognode_t* input) override;
  Alogprop_t* MakeLogProps(Alognode_t* ln) override;
  Arel_t* rel() const { return _rel; }
  Aset_t<Apred_t>& preds() { return _preds; }

 protected:
  template <typename T>
  T* with_params(T* d) const {
    d->_rel = _rel;
    d->_preds = _preds;
    return d;
  }
  Arel_t* _rel = nullptr;
  Aset_t<Apred_t> _preds;
};

class Aupdate_t : public Amodifyop_t {
 public:
  explicit Aupdate_t(Alist_t<Aalgo_t> algos) : Amodifyop_t("update", 6, algos) {}
  Aop_t* Duplicate() const override { return with_params(new Aupdate_t(GetListOfAlgorithms())); }
};

class Adeletestmt_t : public Amodifyop_t {
 public:
  explicit Adeletestmt_t(Alist_t<Aalgo_t> algos) : Amodifyop_t("deletestmt", 7, algos) {}
  Aop_t* Duplicate() const override {
    return with_params(new Adeletestmt_t(GetListOfAlgorithms()));
  }
};

// --- physical algorithms ---

class Aheapfile_t : public Aalgo_t {
 public:
  Aheapfile_t() : Aalgo_t("heapfile", kHeapfileAlgo) {}
  Aalgo_t* Duplicate() const override { return new Aheapfile_t(); }
  int Arity() const override { return 0; }
  void MakePhyNodes(Alognode_t* ln) override;
  Aphyprop_t* MakePhyProps(Aphynode_t* p) override;
};

class Aindex_t : public Aalgo_t {
 public:
  Aindex_t() : Aalgo_t("index", kIndexAlgo) {}
  Aalgo_t* Duplicate() const override;
  int Arity() const override { return 0; }
  void MakePhyNodes(Alognode_t* ln) override;
  // One clone per indexed attribute of the relation; none in a query
  // without predicates.
  Alist_t<Aalgo_t> Clones(Alognode_t* ln, Aphynode_t** inputs) override;
  Aphyprop_t* MakePhyProps(Aphynode_t* p) override;
  Aattr_t* indexattr() const { return _indexattr; }
  void set_indexattr(Aattr_t* a) { _indexattr = a; }

 private:
  Aattr_t* _indexattr = nullptr;
};

class Afilescan_t : public Aunaryalgo_t {
 public:
  Afilescan_t() : Aunaryalgo_t("filescan", 2) {}
  Aalgo_t* Duplicate() const override { return new Afilescan_t(); }
  Alist_t<Aalgo_t> UnaryClones(Alognode_t* ln, Aphynode_t* in) override;
  Aphyprop_t* MakePhyProps(Aphynode_t* p) override;
};

// Index scan, index update and index delete: a predicate through the
// input's index. A duplicate keeps the predicate: each physical node owns a
// duplicate of the clone that made it.
class Aindexalgo_t : public Aunaryalgo_t {
 public:
  using Aunaryalgo_t::Aunaryalgo_t;
  Alist_t<Aalgo_t> UnaryClones(Alognode_t* ln, Aphynode_t* in) override;
  Apred_t* indexpred() const { return _indexpred; }

 protected:
  template <typename T>
  T* with_pred(T* d) const {
    d->_indexpred = _indexpred;
    return d;
  }
  Apred_t* _indexpred = nullptr;
};

class Aindexscan_t : public Aindexalgo_t {
 public:
  Aindexscan_t() : Aindexalgo_t("indexscan", 3) {}
  Aalgo_t* Duplicate() const override { return with_pred(new Aindexscan_t()); }
  Aphyprop_t* MakePhyProps(Aphynode_t* p) override;
};

class Aloopsjoin_t : public Abinalgo_t {
 public:
  Aloopsjoin_t() : Abinalgo_t("loopsjoin", 4) {}
  Aalgo_t* Duplicate() const override { return new Aloopsjoin_t(); }
  Alist_t<Aalgo_t> BinaryClones(Alognode_t* ln, Aphynode_t* outer, Aphynode_t* inner) override;
  Aphyprop_t* MakePhyProps(Aphynode_t* p) override;
  static bool outer_input_has_large_attrs(Alognode_t* ln, Aphynode_t* outer, Aphynode_t* inner);
};

class Anlidxjoin_t : public Abinalgo_t {
 public:
  Anlidxjoin_t() : Abinalgo_t("nlidxjoin", 5) {}
  Aalgo_t* Duplicate() const override;
  Alist_t<Aalgo_t> BinaryClones(Alognode_t* ln, Aphynode_t* outer, Aphynode_t* inner) override;
  Aphyprop_t* MakePhyProps(Aphynode_t* p) override;
  Apred_t* pred() const { return _pred; }

 private:
  Apred_t* _pred = nullptr;
};

// Merge, hash and spatial join: one predicate and the attribute each side
// joins on.
class Apredjoin_t : public Abinalgo_t {
 public:
  using Abinalgo_t::Abinalgo_t;
  Apred_t* pred() const { return _pred; }
  Aattr_t* left_join_attr() const { return _left; }
  Aattr_t* right_join_attr() const { return _right; }

 protected:
  Alist_t<Aalgo_t> clones_for(Alognode_t* ln, Aphynode_t* l, Aphynode_t* r, bool spatial);
  template <typename T>
  T* copy_params(T* d) const {
    d->_pred = _pred;
    d->_left = _left;
    d->_right = _right;
    return d;
  }
  Apred_t* _pred = nullptr;
  Aattr_t* _left = nullptr;
  Aattr_t* _right = nullptr;
};

class Amergejoin_t : public Apredjoin_t {
 public:
  explicit Amergejoin_t(Alist_t<Aenforcer_t>* enforcers) : Apredjoin_t("mergejoin", 6, enforcers) {}
  Aalgo_t* Duplicate() const override { return copy_params(new Amergejoin_t(enforcers())); }
  Alist_t<Aalgo_t> BinaryClones(Alognode_t* ln, Aphynode_t* l, Aphynode_t* r) override {
    return clones_for(ln, l, r, false);
  }
  Aphyprop_t* Constraint(Alognode_t* ln, Aphynode_t* input, int n) override;
  Aphyprop_t* MakePhyProps(Aphynode_t* p) override;
};

class Ahashjoin_t : public Apredjoin_t {
 public:
  Ahashjoin_t() : Apredjoin_t("hashjoin", 7) {}
  Aalgo_t* Duplicate() const override { return copy_params(new Ahashjoin_t()); }
  // Never on REAL attributes, whose equality has a tolerance no hash keeps.
  Alist_t<Aalgo_t> BinaryClones(Alognode_t* ln, Aphynode_t* l, Aphynode_t* r) override {
    return clones_for(ln, l, r, false);
  }
  Aphyprop_t* MakePhyProps(Aphynode_t* p) override;
};

class Aspatialjoin_t : public Apredjoin_t {
 public:
  Aspatialjoin_t() : Apredjoin_t("spatialjoin", 8) {}
  Aalgo_t* Duplicate() const override { return copy_params(new Aspatialjoin_t()); }
  Alist_t<Aalgo_t> BinaryClones(Alognode_t* ln, Aphynode_t* l, Aphynode_t* r) override {
    return clones_for(ln, l, r, true);
  }
  Aphyprop_t* MakePhyProps(Aphynode_t* p) override;
};

class Aaggralgo_t : public Aunaryalgo_t {
 public:
  explicit Aaggralgo_t(Alist_t<Aenforcer_t>* enforcers) : Aunaryalgo_t("aggralgo", 9, enforcers) {}
  Aalgo_t* Duplicate() const override { return new Aaggralgo_t(enforcers()); }
  Aphyprop_t* MakePhyProps(Aphynode_t* p) override;
};

class Adistinctalgo_t : public Aunaryalgo_t {
 public:
  Adistinctalgo_t() : Aunaryalgo_t("distinctalgo", 10) {}
  Aalgo_t* Duplicate() const override { return new Adistinctalgo_t(); }
  Aphyprop_t* MakePhyProps(Aphynode_t* p) override;
};

class Aoutputalgo_t : public Aunaryalgo_t {
 public:
  explicit Aoutputalgo_t(Alist_t<Aenforcer_t>* enforcers)
      : Aunaryalgo_t("outputalgo", 11, enforcers) {}
  Aalgo_t* Duplicate() const override { return new Aoutputalgo_t(enforcers()); }
  // The ORDER BY, always enforced by a sort when there is one.
  Aphyprop_t* Constraint(Alognode_t* ln, Aphynode_t* input, int n) override;
  Aphyprop_t* MakePhyProps(Aphynode_t* p) override;
};

class Aseq_modify_t : public Aunaryalgo_t {
 public:
  using Aunaryalgo_t::Aunaryalgo_t;
  Alist_t<Aalgo_t> UnaryClones(Alognode_t* ln, Aphynode_t* in) override;
  Aphyprop_t* MakePhyProps(Aphynode_t* p) override;
};

class Aseq_update_t : public Aseq_modify_t {
 public:
  Aseq_update_t() : Aseq_modify_t("seq_update", 12) {}
  Aalgo_t* Duplicate() const override { return new Aseq_update_t(); }
};

class Aseq_delete_t : public Aseq_modify_t {
 public:
  Aseq_delete_t() : Aseq_modify_t("seq_delete", 14) {}
  Aalgo_t* Duplicate() const override { return new Aseq_delete_t(); }
};

class Aidx_modify_t : public Aindexalgo_t {
 public:
  using Aindexalgo_t::Aindexalgo_t;
  Aphyprop_t* MakePhyProps(Aphynode_t* p) override;
};

class Aidx_update_t : public Aidx_modify_t {
 public:
  Aidx_update_t() : Aidx_modify_t("idx_update", 13) {}
  Aalgo_t* Duplicate() const override { return with_pred(new Aidx_update_t()); }
};

class Aidx_delete_t : public Aidx_modify_t {
 public:
  Aidx_delete_t() : Aidx_modify_t("idx_delete", 15) {}
  Aalgo_t* Duplicate() const override { return with_pred(new Aidx_delete_t()); }
};

class Asort_t : public Aenforcer_t {
 public:
  Asort_t() : Aenforcer_t("sort", 16) {}
  Aalgo_t* Duplicate() const override;
  // One sort node over in in the required order.
  Alist_t<Aphynode_t> Enforce(Aphynode_t* in, Aphyprop_t* required) override;
  Aphyprop_t* MakePhyProps(Aphynode_t* p) override;

  void set_sortorder(int n, Aattr_t* const* attrs, const int32_t* asc) {
    _order.set_sortorder(n, attrs, asc);
  }
  void set_sortorder(Aattr_t* a, int asc) { _order.set_sortorder(a, asc); }
  int num_sort_attrs() const { return _order.num_sort_attrs; }
  Aattr_t* sortorder(int i) const {
    return _order.sortorder != nullptr ? _order.sortorder[i] : nullptr;
  }
  int ascending(int i) const { return _order.ascending != nullptr ? _order.ascending[i] : 0; }
  Aattr_t* const* sortorder_array() const { return _order.sortorder; }
  const int32_t* ascending_array() const { return _order.ascending; }

 private:
  // Only the order counts.
  Aphyprop_t _order;
};
