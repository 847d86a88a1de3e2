// The cost model: a physical node's cost as page transfers and machine
// instructions, accumulated bottom-up from its inputs, with the estimates of
// index pages, distinct pages and buffer misses behind the index paths. The
// search's algorithms call the formula of their kind when their physical
// properties are made; costs are compared only with each other.
#pragma once

#include <iosfwd>

#include "aprop.h"

// Index pages for u distinct keys.
double Anum_idx_pages(double u);
// Distinct pages touched fetching k tuples at random from p pages.
double Anum_distinct_pages(double k, double p);
// Page faults of a accesses to d distinct pages through a buffer of b pages.
double Anum_buffer_misses(double a, double d, double b);

// One input of a physical node: its cost and its logical properties.
struct Acost_input_t {
  double cost;
  const Alogprop_t* props;
};

// The figures of the cluster a cost depends on: data servers, and the memory
// of the last one in 8192-byte pages.
struct Acluster_t {
  int servers;
  double memory_pages;
  // As the catalog facade reports them now.
  static Acluster_t current();
};

class Acost_t {
 public:
  static constexpr double kPageCost = 20.3;
  static constexpr double kInstrCost = 0.0003;

  // The formulas; out is the node's own logical properties, node its
  // logical node (for the estimates of the predicates).
  static double file_scan(Acost_input_t in, const Alogprop_t& out, Aset_t<Apred_t>& preds,
                          const Alognode_t* node);
  // in is the index access on attribute a, pred the index predicate, rel
  // the selected relation; preds the selection's predicates.
  static double index_scan(Acost_input_t in, const Alogprop_t& out, const Aattr_t* a,
                           const Apred_t& pred, Aset_t<Apred_t>& preds, const Alognode_t* node,
                           const Acluster_t& cluster);
  static double loops_join(Acost_input_t l, Acost_input_t r, const Alogprop_t& out,
                           Aset_t<Apred_t>& preds, const Alognode_t* node,
                           const Acluster_t& cluster);
  // r is the index access on attribute a of the inner relation.
  static double nl_index_join(Acost_input_t l, Acost_input_t r, const Alogprop_t& out,
                              const Aattr_t* a, const Apred_t& pred, Aset_t<Apred_t>& preds,
                              const Alognode_t* node, const Acluster_t& cluster);
  static double merge_join(Acost_input_t l, Acost_input_t r, const Alogprop_t& out,
                           const Apred_t& pred, Aset_t<Apred_t>& preds, const Alognode_t* node);
  // l builds, r probes.
  static double hash_join(Acost_input_t l, Acost_input_t r, const Alogprop_t& out,
                          const Apred_t& pred, Aset_t<Apred_t>& preds, const Alognode_t* node,
                          const Acluster_t& cluster);
  static double spatial_join(Acost_input_t l, Acost_input_t r, const Alogprop_t& out,
                             const Apred_t& pred, Aset_t<Apred_t>& preds, const Alognode_t* node);
  static double sort(Acost_input_t in, const Alogprop_t& out, int n, Aattr_t* const* attrs);
  // Aggregation and duplicate removal.
  static double aggregate(Acost_input_t in, const Alogprop_t& out);
  static double output(Acost_input_t in) { return in.cost; }
  // Sequential update and delete: the input's cost does not count.
  static double seq_modify(Acost_input_t in);
  // Index update and delete of relation rel through attribute a.
  static double idx_modify(const Arel_t& rel, const Aattr_t* a, const Apred_t& pred,
                           const Alognode_t* node, const Acluster_t& cluster);

  // The cost with the stream's default formatting.
  void write(std::ostream& out) const;

  double cost = -1;
};
